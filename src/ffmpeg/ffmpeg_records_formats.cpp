// Codec-id, sample-format and pixel-format names and look-ups. Tables that
// name formats are kept as FFmpeg's names and resolved once against the
// running FFmpeg, so a format that this build does not have simply drops out.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/utils_text.h"
#include "ffmpeg/ffmpeg_records.h"

namespace qel {

namespace {

// Trimmed, lowered, a leading "av_" removed, then the first of the prefixes
// that leads the rest.
std::string normalise_name(std::string_view name, std::initializer_list<std::string_view> prefixes) {
  std::string s = ansi_lower(ansi_trim(name));
  if (s.starts_with("av_")) s.erase(0, 3);
  for (std::string_view p : prefixes)
    if (s.starts_with(p)) s.erase(0, p.size());
  return s;
}

bool equal_cstr(const char* a, std::string_view b) { return a && std::string_view(a) == b; }

}  // namespace

// ---------------------------------------------------------------------------
// Codec ids

std::string codec_id_name(AVCodecID id) {
  const AVCodecDescriptor* d = avcodec_descriptor_get(id);
  return d && d->name ? std::string(d->name) : std::string("?");
}

AVCodecID codec_id_from_name(std::string_view name) {
  const std::string key = normalise_name(name, {"codec_id_"});
  for (const AVCodecDescriptor* d = avcodec_descriptor_next(nullptr); d; d = avcodec_descriptor_next(d))
    if (equal_cstr(d->name, key)) return d->id;
  for (const AVCodecDescriptor* d = avcodec_descriptor_next(nullptr); d; d = avcodec_descriptor_next(d))
    if (equal_cstr(d->long_name, key)) return d->id;
  return AV_CODEC_ID_NONE;
}

bool codec_id_is_image(AVCodecID id) {
  static const std::vector<AVCodecID> images = [] {
    static constexpr std::string_view names[] = {
        "mjpeg",  "mjpegb",    "ljpeg",       "jpegls", "png",   "ppm",   "pbm",       "pgm",
        "pgmyuv", "pam",       "bmp",         "jpeg2000", "targa", "tiff", "gif",      "sgi",
        "ptx",    "txd",       "pcx",         "sunrast", "dpx",  "wmv3image", "vc1image", "xwd",
        "xbm",    "webp",      "alias_pix",   "brender_pix", "exr", "dds", "xface",    "apng",
        "xpm",    "svg",       "fits",        "pfm",    "gem",   "vbn",   "jpegxl",    "qoi",
        "phm",    "radiance_hdr", "wbmp"};
    std::vector<AVCodecID> ids;
    for (std::string_view n : names)
      if (const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(std::string(n).c_str())) ids.push_back(d->id);
    return ids;
  }();
  return std::find(images.begin(), images.end(), id) != images.end();
}

int32_t audio_frame_samples(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3: return 1152;
    case AV_CODEC_ID_AAC: return 1024;
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_EAC3: return 1536;
    case AV_CODEC_ID_DTS: return 512;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Sample formats

std::string sample_fmt_name(AVSampleFormat fmt) {
  const char* n = av_get_sample_fmt_name(fmt);
  return n ? std::string(n) : std::string();
}

int32_t sample_fmt_bytes(AVSampleFormat fmt) { return av_get_bytes_per_sample(fmt); }
int32_t sample_fmt_bits(AVSampleFormat fmt) { return 8 * sample_fmt_bytes(fmt); }
bool sample_fmt_is_planar(AVSampleFormat fmt) { return av_sample_fmt_is_planar(fmt) != 0; }

AVSampleFormat sample_fmt_alt(AVSampleFormat fmt) {
  return av_get_alt_sample_fmt(fmt, sample_fmt_is_planar(fmt) ? 0 : 1);
}

TSampleFormatDescriptor sample_fmt_descriptor(AVSampleFormat fmt) {
  TSampleFormatDescriptor d;
  d.name = sample_fmt_name(fmt);
  d.bytes = static_cast<uint8_t>(sample_fmt_bytes(fmt));
  d.bits = static_cast<uint8_t>(sample_fmt_bits(fmt));
  d.planar = sample_fmt_is_planar(fmt);
  d.altform = sample_fmt_alt(fmt);
  return d;
}

AVSampleFormat sample_fmt_from_name(std::string_view name) {
  const std::string key = normalise_name(name, {"sample_fmt_"});
  for (int i = 0;; ++i) {
    const char* n = av_get_sample_fmt_name(static_cast<AVSampleFormat>(i));
    if (!n) return AV_SAMPLE_FMT_NONE;
    if (key == n) return static_cast<AVSampleFormat>(i);
  }
}

// ---------------------------------------------------------------------------
// Pixel formats

std::string pix_fmt_name(AVPixelFormat fmt) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
  return d && d->name ? std::string(d->name) : std::string();
}

const AVPixFmtDescriptor* pix_fmt_descriptor(AVPixelFormat fmt) {
  static const AVPixFmtDescriptor empty = [] {
    AVPixFmtDescriptor d;
    std::memset(&d, 0, sizeof d);
    d.name = "";
    return d;
  }();
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
  return d ? d : &empty;
}

bool pix_fmt_is_hwaccel(AVPixelFormat fmt) { return (pix_fmt_descriptor(fmt)->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0; }

AVColorRange pix_fmt_default_range(AVPixelFormat fmt) {
  switch (fmt) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUYV422:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUV410P:
    case AV_PIX_FMT_YUV411P:
    case AV_PIX_FMT_UYYVYY411:
    case AV_PIX_FMT_YUV440P:
    case AV_PIX_FMT_YUVA420P:
    case AV_PIX_FMT_YUVA422P:
    case AV_PIX_FMT_YUVA444P: return AVCOL_RANGE_MPEG;
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P: return AVCOL_RANGE_JPEG;
    default: break;
  }
  const uint64_t flags = pix_fmt_descriptor(fmt)->flags;
  if (flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_HWACCEL)) return AVCOL_RANGE_UNSPECIFIED;
  return AVCOL_RANGE_JPEG;
}

namespace {

struct TAlphaPair {
  AVPixelFormat from;
  AVPixelFormat to;
};

// Formats that carry alpha (or a palette) map to themselves; the others to
// their sibling with an alpha plane.
const std::vector<TAlphaPair>& alpha_siblings() {
  static const std::vector<TAlphaPair> table = [] {
    std::vector<std::pair<std::string, std::string>> names;
    auto self = [&](const std::string& n) { names.emplace_back(n, n); };
    for (const char* n : {"pal8", "argb", "rgba", "abgr", "bgra", "ya8", "ya16be", "ya16le", "yuva420p", "yuva422p",
                          "yuva444p", "rgba64be", "rgba64le", "bgra64be", "bgra64le", "gbrap", "gbrap10be",
                          "gbrap10le", "gbrap12be", "gbrap12le", "gbrap14be", "gbrap14le", "gbrap16be", "gbrap16le",
                          "gbrapf32be", "gbrapf32le", "ayuv64le", "ayuv64be", "vuya", "rgbaf16be", "rgbaf16le",
                          "rgbaf32be", "rgbaf32le"})
      self(n);
    for (const char* base : {"yuva420p", "yuva422p", "yuva444p"})
      for (const char* bits : {"9", "10", "12", "16"})
        for (const char* endian : {"be", "le"}) self(std::string(base) + bits + endian);
    static constexpr std::pair<const char*, const char*> pairs[] = {
        {"yuv420p", "yuva420p"},         {"rgb24", "rgba"},
        {"bgr24", "bgra"},               {"yuv422p", "yuva422p"},
        {"yuv444p", "yuva444p"},         {"gray", "ya8"},
        {"gray16be", "ya16be"},          {"gray16le", "ya16le"},
        {"rgb48be", "rgba64be"},         {"rgb48le", "rgba64le"},
        {"yuv420p16le", "yuva420p16le"}, {"yuv420p16be", "yuva420p16be"},
        {"yuv422p16le", "yuva422p16le"}, {"yuv422p16be", "yuva422p16be"},
        {"yuv444p16le", "yuva444p16le"}, {"yuv444p16be", "yuva444p16be"},
        {"bgr48be", "bgra64be"},         {"bgr48le", "bgra64le"},
        {"yuv420p9be", "yuva420p9be"},   {"yuv420p9le", "yuva420p9le"},
        {"yuv420p10be", "yuva420p10be"}, {"yuv420p10le", "yuva420p10le"},
        {"yuv422p10be", "yuva422p10be"}, {"yuv422p10le", "yuva422p10le"},
        {"yuv444p9be", "yuva444p9be"},   {"yuv444p9le", "yuva444p9le"},
        {"yuv444p10be", "yuva444p10be"}, {"yuv444p10le", "yuva444p10le"},
        {"yuv422p9be", "yuva422p9be"},   {"yuv422p9le", "yuva422p9le"},
        {"gbrp", "gbrap"},               {"gbrp10be", "gbrap10be"},
        {"gbrp10le", "gbrap10le"},       {"gbrp16be", "gbrap16be"},
        {"gbrp16le", "gbrap16le"},       {"0rgb", "argb"},
        {"rgb0", "rgba"},                {"0bgr", "abgr"},
        {"bgr0", "bgra"},                {"yuv422p12be", "yuva422p12be"},
        {"yuv422p12le", "yuva422p12le"}, {"yuv444p12be", "yuva444p12be"},
        {"yuv444p12le", "yuva444p12le"}, {"gbrp12be", "gbrap12be"},
        {"gbrp12le", "gbrap12le"},       {"gbrp14be", "gbrap14be"},
        {"gbrp14le", "gbrap14le"},       {"gbrpf32be", "gbrapf32be"},
        {"gbrpf32le", "gbrapf32le"},     {"rgbf32be", "rgbaf32be"},
        {"rgbf32le", "rgbaf32le"}};
    for (const auto& [from, to] : pairs) names.emplace_back(from, to);
    std::vector<TAlphaPair> out;
    for (const auto& [from, to] : names) {
      const AVPixelFormat f = av_get_pix_fmt(from.c_str());
      const AVPixelFormat t = av_get_pix_fmt(to.c_str());
      if (f != AV_PIX_FMT_NONE && t != AV_PIX_FMT_NONE) out.push_back({f, t});
    }
    return out;
  }();
  return table;
}

}  // namespace

bool pix_fmt_with_alpha(AVPixelFormat fmt, AVPixelFormat& with_alpha) {
  with_alpha = AV_PIX_FMT_NONE;
  for (const TAlphaPair& p : alpha_siblings())
    if (p.from == fmt) {
      with_alpha = p.to;
      return true;
    }
  return false;
}

namespace {

// True when key stands in the comma-separated alias list followed by "," or
// by the end of the list (the character before it is not looked at).
bool alias_list_has(const char* aliases, std::string_view key) {
  const std::string_view list(aliases);
  for (size_t pos = list.find(key); pos != std::string_view::npos; pos = list.find(key, pos + 1)) {
    const size_t end = pos + key.size();
    if (end == list.size() || list[end] == ',') return true;
  }
  return false;
}

}  // namespace

void pix_fmt_from_name(AVPixelFormat& fmt, std::string_view name) {
  const std::string key = normalise_name(name, {"pix_fmt_", "pfmt_"});
  if (key.empty()) return;
  for (const AVPixFmtDescriptor* d = av_pix_fmt_desc_next(nullptr); d; d = av_pix_fmt_desc_next(d)) {
    if (equal_cstr(d->name, key) || (d->alias && alias_list_has(d->alias, key))) {
      fmt = av_pix_fmt_desc_get_id(d);
      return;
    }
  }
}

}  // namespace qel
