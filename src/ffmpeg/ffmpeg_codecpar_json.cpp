#include "ffmpeg/ffmpeg_codecpar_json.h"

#include <climits>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/utils_codecs.h"
#include "core/utils_text.h"
#include "ffmpeg/ffmpeg_compat.h"
#include "ffmpeg/ffmpeg_names.h"
#include "ffmpeg/ffmpeg_packets.h"
#include "ffmpeg/ffmpeg_records.h"
#include "log/log_helpers.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace qel {

namespace {

using Json = nlohmann::ordered_json;

// A custom channel order keeps no channel map in JSON: it is read back as
// that many channels of unknown position, up to this many (far above any
// layout a codec takes); a larger count reads as an unspecified order.
constexpr int32_t kMaxCustomChannels = 512;

int32_t json_int32(const Json& o, std::string_view key) { return static_cast<int32_t>(json_int(o, key)); }

// A rational text. One that is empty or does not read is 0/0, FFmpeg's value
// of an unknown rate (the writer gives an empty text for a zero denominator),
// never the reader's -1/-1, which FFmpeg would take for a rate of 1.
AVRational rational_from_json(const Json& o, std::string_view key) {
  const AVRational r = rational_parse(json_string(o, key));
  return r.num == -1 && r.den == -1 ? AVRational{0, 0} : r;
}

AVMediaType media_type_from_text(std::string_view text) {
  static constexpr std::pair<std::string_view, AVMediaType> kWords[] = {
      {"video", AVMEDIA_TYPE_VIDEO},       {"audio", AVMEDIA_TYPE_AUDIO},
      {"data", AVMEDIA_TYPE_DATA},         {"subtitle", AVMEDIA_TYPE_SUBTITLE},
      {"attachment", AVMEDIA_TYPE_ATTACHMENT}};
  const std::string lower = ansi_lower(text);
  for (const auto& [word, type] : kWords)
    if (lower.find(word) != std::string::npos) return type;
  return AVMEDIA_TYPE_UNKNOWN;
}

Json layout_to_json(const AVChannelLayout& layout) {
  Json o = Json::object();
  o["order"] = channel_order_name(layout.order);
  o["nb_channels"] = layout.nb_channels;
  if (layout.order != AV_CHANNEL_ORDER_CUSTOM) o["mask"] = layout.u.mask;
  return o;
}

void layout_from_json(AVChannelLayout& layout, const Json& o) {
  av_channel_layout_uninit(&layout);
  AVChannelOrder order = channel_order_from_name(json_string(o, "order"));
  const int64_t count = json_int(o, "nb_channels");
  const int32_t channels = count < 0 || count > INT_MAX ? 0 : static_cast<int32_t>(count);
  if (order == AV_CHANNEL_ORDER_CUSTOM) {
    AVChannelCustom* map = nullptr;
    if (channels > 0 && channels <= kMaxCustomChannels)
      map = static_cast<AVChannelCustom*>(av_calloc(static_cast<size_t>(channels), sizeof(AVChannelCustom)));
    if (map) {
      for (int32_t i = 0; i < channels; ++i) map[i].id = AV_CHAN_UNKNOWN;
      layout.u.map = map;
    } else {
      order = AV_CHANNEL_ORDER_UNSPEC;
    }
  } else {
    layout.u.mask = static_cast<uint64_t>(json_int(o, "mask"));
  }
  layout.order = order;
  layout.nb_channels = channels;
}

void extradata_from_json(AVCodecParameters* par, const Json& o) {
  std::vector<uint8_t> bytes;
  if (!base64_decode_text(json_string(o, "extradata"), bytes)) return;
  av_freep(&par->extradata);
  par->extradata_size = 0;
  if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return;
  par->extradata = static_cast<uint8_t*>(av_malloc(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!par->extradata) return;
  std::memcpy(par->extradata, bytes.data(), bytes.size());
  std::memset(par->extradata + bytes.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
  par->extradata_size = static_cast<int>(bytes.size());
}

// Each element becomes one entry of its type and "size", filled from its
// data. An element that is no object, names no known type, has damaged data, or whose
// "size" is negative or more than its data holds, is skipped: its entry would
// be made of bytes nobody wrote.
void side_data_list_from_json(AVCodecParameters* par, AVStream* stream, const Json& list) {
  if (!list.is_array()) return;
  for (const Json& element : list) {
    if (!element.is_object()) continue;
    const AVPacketSideDataType type = side_data_type_from_name(json_string(element, "type"));
    if (type == AV_PKT_DATA_NB) continue;
    std::vector<uint8_t> bytes;
    if (!base64_decode_text(json_string(element, "data"), bytes)) continue;
    const int64_t size = json_int(element, "size");
    if (size < 0 || static_cast<uint64_t>(size) > bytes.size()) continue;
    AVPacketSideData* entry = ffcompat::new_coded_side_data(par, stream, type, static_cast<size_t>(size));
    if (entry) side_data_from_json(*entry, element);
  }
}

}  // namespace

bool codecpar_to_json(const AVCodecParameters* par, const AVStream* stream, Json& o) {
  if (!par || !(o.is_object() || o.is_null())) return false;
  o["codec_type"] = media_type_name(par->codec_type);
  o["codec_id"] = codec_id_name(par->codec_id);
  o["codec_tag"] = par->codec_tag;
  if (par->extradata && par->extradata_size > 0)
    o["extradata"] = base64_encode_buffer(par->extradata, static_cast<size_t>(par->extradata_size));
  const auto side_data = ffcompat::coded_side_data(par, stream);
  if (!side_data.empty()) {
    Json list = Json::array();
    for (const AVPacketSideData& entry : side_data) {
      Json element = Json::object();
      side_data_to_json(entry, element);
      list.push_back(std::move(element));
    }
    o["coded_side_data"] = std::move(list);
  }
  o["format"] = par->format;
  o["bit_rate"] = par->bit_rate;
  o["bits_per_coded_sample"] = par->bits_per_coded_sample;
  o["bits_per_raw_sample"] = par->bits_per_raw_sample;
  o["profile"] = par->profile;
  o["level"] = par->level;
  o["width"] = par->width;
  o["height"] = par->height;
  o["sample_aspect_ratio"] = rational_to_text(par->sample_aspect_ratio);
  o["framerate"] = rational_to_text(ffcompat::codecpar_framerate(par, stream));
  o["field_order"] = field_order_name(par->field_order);
  o["color_range"] = color_range_name(par->color_range);
  o["color_primaries"] = color_primaries_name(par->color_primaries);
  o["color_trc"] = color_trc_name(par->color_trc);
  o["color_space"] = color_space_name(par->color_space);
  o["chroma_location"] = chroma_location_name(par->chroma_location);
  o["video_delay"] = par->video_delay;
  o["ch_layout"] = layout_to_json(par->ch_layout);
  o["sample_rate"] = par->sample_rate;
  o["block_align"] = par->block_align;
  o["frame_size"] = par->frame_size;
  o["initial_padding"] = par->initial_padding;
  o["trailing_padding"] = par->trailing_padding;
  o["seek_preroll"] = par->seek_preroll;
  return true;
}

bool codecpar_from_json(AVCodecParameters* par, AVStream* stream, const Json& o) {
  if (!par || !o.is_object()) return false;
  par->codec_type = media_type_from_text(json_string(o, "codec_type"));
  par->codec_id = codec_id_from_name(json_string(o, "codec_id"));
  par->codec_tag = static_cast<uint32_t>(json_int(o, "codec_tag"));
  extradata_from_json(par, o);
  if (const Json* list = json_find(o, "coded_side_data")) side_data_list_from_json(par, stream, *list);
  par->format = json_int32(o, "format");
  par->bit_rate = json_int(o, "bit_rate");
  par->bits_per_coded_sample = json_int32(o, "bits_per_coded_sample");
  par->bits_per_raw_sample = json_int32(o, "bits_per_raw_sample");
  par->profile = json_int32(o, "profile");
  par->level = json_int32(o, "level");
  par->width = json_int32(o, "width");
  par->height = json_int32(o, "height");
  par->sample_aspect_ratio = rational_from_json(o, "sample_aspect_ratio");
  ffcompat::codecpar_set_framerate(par, stream, rational_from_json(o, "framerate"));
  par->field_order = field_order_from_name(json_string(o, "field_order"));
  par->color_range = color_range_from_name(json_string(o, "color_range"));
  par->color_primaries = color_primaries_from_name(json_string(o, "color_primaries"));
  par->color_trc = color_trc_from_name(json_string(o, "color_trc"));
  // "auto" (-1) is a choice for encoders, no colour space of a stream.
  const int32_t space = color_space_from_name(json_string(o, "color_space"));
  par->color_space = space < 0 ? AVCOL_SPC_UNSPECIFIED : static_cast<AVColorSpace>(space);
  par->chroma_location = chroma_location_from_name(json_string(o, "chroma_location"));
  par->video_delay = json_int32(o, "video_delay");
  if (const Json* layout = json_find(o, "ch_layout"); layout && layout->is_object()) {
    layout_from_json(par->ch_layout, *layout);
    ffcompat::codecpar_sync_old_channel_fields(par);
  }
  par->sample_rate = json_int32(o, "sample_rate");
  par->block_align = json_int32(o, "block_align");
  par->frame_size = json_int32(o, "frame_size");
  par->initial_padding = json_int32(o, "initial_padding");
  par->trailing_padding = json_int32(o, "trailing_padding");
  par->seek_preroll = json_int32(o, "seek_preroll");
  return true;
}

}  // namespace qel
