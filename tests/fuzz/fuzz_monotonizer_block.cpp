// Feeds arbitrary bytes as a "MONOTONIC SECTIONS" block (a cache file a user
// can swap) to a monotonizer bound to a fixed hand-made input: loading must
// end in true or false, never a crash, a read outside a buffer or an
// allocation sized by the block. A block that loads is then used: packets go
// through it (patches applied, slices checked), a seek is prepared and the
// block is written again.
//
// The seeds were saved from this same input, so the header passes the size
// and digest checks and the fuzzer works on what follows it.
//
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/rtl_stream.h"
#include "ffmpeg/FFmpeg_avpacket_utils.h"
#include "ffmpeg/ffmpeg_stream_io.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

using namespace qel;

namespace {

constexpr AVRational k90k{1, 90000};
constexpr int64_t kChangeTime = 1234567;

// 6000 bytes read through the layer's I/O context, a video and an audio stream.
struct TFixedInput {
  AVFormatContext* ctx = avformat_alloc_context();
  TFixedInput() {
    std::vector<uint8_t> bytes(6000);
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(k * 13 + 5);
    std::unique_ptr<TStream> s = std::make_unique<TMemoryStream>(bytes);
    ctx->pb = avio_open_stream(s, false, 4096);
    ctx->duration = 20000000;
    AVStream* v = avformat_new_stream(ctx, nullptr);
    v->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    v->codecpar->codec_id = AV_CODEC_ID_H264;
    v->time_base = k90k;
    v->avg_frame_rate = AVRational{25, 1};
    AVStream* a = avformat_new_stream(ctx, nullptr);
    a->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    a->codecpar->codec_id = AV_CODEC_ID_MP2;
    a->codecpar->sample_rate = 48000;
    a->codecpar->frame_size = 1152;
    a->time_base = k90k;
  }
};

AVPacket* packet(int index, int64_t ts, uint8_t fill) {
  AVPacket* p = av_packet_alloc();
  if (av_new_packet(p, 24) == 0)
    for (int k = 0; k < 24; ++k) p->data[k] = static_cast<uint8_t>(fill + k);
  p->stream_index = index;
  p->pts = p->dts = ts;
  p->duration = index == 0 ? 3600 : 2160;
  p->flags = AV_PKT_FLAG_KEY;
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFixedInput* input = [] {
    av_log_set_level(AV_LOG_QUIET);
    return new TFixedInput;
  }();
  TMonotonizer m;
  m.avinit(input->ctx, false, kChangeTime);
  TMemoryStream block(std::span<const uint8_t>(data, size));
  if (!m.LoadFromStream(block)) return 0;

  for (int k = 0; k < 60; ++k) {
    AVPacket* p = packet(k % 2, (k / 2) * 3600 + (k == 40 ? 9000000 : 0), static_cast<uint8_t>(k));
    m.handle_packet(p, 0, k % 5 == 0);
    AVPacket* out = nullptr;
    double offset = 0;
    while (m.pop_packet(out, offset)) {
    }
    av_packet_free(&out);
  }
  m.signal_end(input->ctx);
  int64_t seek_value = 0;
  m.perform_seek(3.0, 0, true, seek_value, 0.5f);
  if (m.slice_count() > 0 && m.slice(0).count() > 0) (void)m.getstream_start_ts(0);
  TMemoryStream again;
  m.SaveToStream(again);
  return 0;
}
