#include "ffmpeg/ffmpeg_packets.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "core/utils_codecs.h"
#include "ffmpeg/ffmpeg_names.h"
#include "ffmpeg/ffmpeg_records.h"
#include "log/log_helpers.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/mem.h>
}

namespace qel {

// ---------------------------------------------------------------------------
// Frames

AVPixelFormat frame_pix_fmt(const AVFrame* frame) { return static_cast<AVPixelFormat>(frame->format); }

AVSampleFormat frame_sample_fmt(const AVFrame* frame) { return static_cast<AVSampleFormat>(frame->format); }

void frame_set_format(AVFrame* frame, AVPixelFormat format) { frame->format = format; }

void frame_set_sample_fmt(AVFrame* frame, AVSampleFormat format) { frame->format = format; }

AVRational frame_display_aspect(const AVFrame* frame) {
  return picture_display_aspect(frame->width, frame->height, frame->sample_aspect_ratio);
}

int32_t frame_audio_service_type(const AVFrame* frame) {
  const AVFrameSideData* sd = av_frame_get_side_data(frame, AV_FRAME_DATA_AUDIO_SERVICE_TYPE);
  if (!sd || !sd->data || sd->size < 4) return 0;
  int32_t value = 0;
  std::memcpy(&value, sd->data, 4);
  return value;
}

// ---------------------------------------------------------------------------
// Packets

namespace {

// Time stamps from files can be anything: sums wrap instead of overflowing.
int64_t wrapping_add(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrapping_sub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

double stamp_seconds(int64_t stamp, AVRational tb) {
  if (stamp == AV_NOPTS_VALUE || !rational_is_valid(tb)) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(stamp) * tb.num / tb.den;
}

}  // namespace

void packet_reset(AVPacket* p) {
  if (!p) return;
  p->pts = AV_NOPTS_VALUE;
  p->dts = AV_NOPTS_VALUE;
  p->pos = -1;
  p->duration = 0;
  p->flags = 0;
  p->stream_index = 0;
  p->buf = nullptr;
  p->side_data = nullptr;
  p->side_data_elems = 0;
  p->opaque = nullptr;
  p->opaque_ref = nullptr;
  p->time_base = AVRational{0, 1};
}

void packet_init(AVPacket* p) { packet_reset(p); }

int packet_ref(AVPacket* destination, const AVPacket* source) { return av_packet_ref(destination, source); }

int packet_from_data(AVPacket* p, uint8_t* data, int size) { return av_packet_from_data(p, data, size); }

uint8_t* packet_get_side_data(const AVPacket* p, AVPacketSideDataType type, size_t* size) {
  return av_packet_get_side_data(p, type, size);
}

int packet_grow(AVPacket* p, int grow_by) { return av_grow_packet(p, grow_by); }

bool packet_has_pts(const AVPacket* p) { return p->pts != AV_NOPTS_VALUE; }

bool packet_has_dts(const AVPacket* p) { return p->dts != AV_NOPTS_VALUE; }

bool packet_has_duration(const AVPacket* p) { return p->duration != AV_NOPTS_VALUE && p->duration != 0; }

bool packet_is_key(const AVPacket* p) { return (p->flags & AV_PKT_FLAG_KEY) != 0; }

double packet_pts_seconds(const AVPacket* p) { return stamp_seconds(p->pts, p->time_base); }

double packet_dts_seconds(const AVPacket* p) { return stamp_seconds(p->dts, p->time_base); }

bool packet_timestamp(const AVPacket* p, int64_t& t, uint8_t mode) {
  const bool has_pts = packet_has_pts(p);
  const bool has_dts = packet_has_dts(p);
  int64_t chosen = AV_NOPTS_VALUE;
  switch (mode) {
    case 0: chosen = p->pts; break;
    case 1: chosen = p->dts; break;
    case 2: chosen = has_pts ? p->pts : p->dts; break;
    case 3: chosen = has_dts ? p->dts : p->pts; break;
    case 4: chosen = has_pts && has_dts ? std::min(p->pts, p->dts) : (has_pts ? p->pts : p->dts); break;
    case 5: chosen = has_pts && has_dts ? std::max(p->pts, p->dts) : (has_pts ? p->pts : p->dts); break;
    default: return false;
  }
  if (chosen == AV_NOPTS_VALUE) return false;
  t = chosen;
  return true;
}

void packet_move_to_dts(AVPacket* p, int64_t t) {
  if (t == AV_NOPTS_VALUE) return;
  const bool has_pts = packet_has_pts(p);
  const bool has_dts = packet_has_dts(p);
  if (has_pts && has_dts) {
    p->pts = wrapping_add(p->pts, wrapping_sub(t, p->dts));
    p->dts = t;
  } else if (has_pts) {
    p->pts = t;
  } else if (has_dts) {
    p->dts = t;
  }
}

void packet_move_to_pts(AVPacket* p, int64_t t) {
  if (packet_has_pts(p) && packet_has_dts(p)) {
    p->dts = wrapping_sub(t, std::max<int64_t>(0, wrapping_sub(p->pts, p->dts)));
    p->pts = t;
    return;
  }
  p->pts = t;
  if (packet_has_dts(p)) p->dts = std::min(t, p->dts);
}

bool packet_shift_seconds(AVPacket* p, double x) {
  if (!rational_is_valid(p->time_base) || std::isnan(x)) return false;
  const int64_t delta = trunc_to_int64(x * p->time_base.den / p->time_base.num);
  if (delta == AV_NOPTS_VALUE) return false;
  if (packet_has_pts(p)) p->pts = wrapping_add(p->pts, delta);
  if (packet_has_dts(p)) p->dts = wrapping_add(p->dts, delta);
  return true;
}

// ---------------------------------------------------------------------------
// An interface in opaque_ref

namespace {

// The buffers packet_attach_interface makes carry this address as their
// opaque: a buffer that does not was attached by other code and holds no
// reference of ours.
const char kInterfaceBufferTag = 0;

void release_interface_buffer(void*, uint8_t* data) {
  auto* held = reinterpret_cast<IInterfacePtr*>(data);
  held->~IInterfacePtr();
  av_free(data);
}

}  // namespace

bool packet_attach_interface(AVPacket* p, IInterfacePtr object) {
  auto* data = static_cast<uint8_t*>(av_malloc(sizeof(IInterfacePtr)));
  if (!data) return false;
  new (data) IInterfacePtr(std::move(object));
  AVBufferRef* ref = av_buffer_create(data, sizeof(IInterfacePtr), release_interface_buffer,
                                      const_cast<char*>(&kInterfaceBufferTag), 0);
  if (!ref) {
    release_interface_buffer(nullptr, data);
    return false;
  }
  av_buffer_unref(&p->opaque_ref);
  p->opaque_ref = ref;
  return true;
}

bool packet_take_interface(AVPacket* p, IInterfacePtr& object) {
  object.reset();
  if (!p->opaque_ref) return false;
  AVBufferRef* ref = p->opaque_ref;
  if (av_buffer_get_opaque(ref) == &kInterfaceBufferTag && ref->size == sizeof(IInterfacePtr))
    object = *reinterpret_cast<const IInterfacePtr*>(ref->data);
  av_buffer_unref(&p->opaque_ref);
  return true;
}

IInterfacePtr packet_peek_interface(const AVPacket* p) {
  if (!p || !p->opaque_ref) return nullptr;
  const AVBufferRef* ref = p->opaque_ref;
  if (av_buffer_get_opaque(ref) != &kInterfaceBufferTag || ref->size != sizeof(IInterfacePtr)) return nullptr;
  return *reinterpret_cast<const IInterfacePtr*>(ref->data);
}

// ---------------------------------------------------------------------------
// Side data in JSON

void side_data_to_json(const AVPacketSideData& entry, nlohmann::ordered_json& o) {
  o["type"] = side_data_type_name(entry.type);
  o["size"] = static_cast<uint64_t>(entry.size);
  if (entry.data) o["data"] = base64_encode_buffer(entry.data, entry.size);
}

void side_data_from_json(AVPacketSideData& entry, const nlohmann::ordered_json& o) {
  entry.type = side_data_type_from_name(json_string(o, "type"));
  std::vector<uint8_t> bytes;
  if (!base64_decode_text(json_string(o, "data"), bytes)) return;
  const int64_t size = std::max<int64_t>(0, json_int(o, "size"));
  const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes.size(), static_cast<uint64_t>(size)));
  if (entry.data && entry.size >= n) {
    if (n > 0) std::memcpy(entry.data, bytes.data(), n);
    return;
  }
  av_freep(&entry.data);
  entry.size = 0;
}

}  // namespace qel
