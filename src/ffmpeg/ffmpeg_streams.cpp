#include "ffmpeg/ffmpeg_streams.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/string_primitives.h"
#include "ffmpeg/ffmpeg_codecs.h"
#include "ffmpeg/ffmpeg_compat.h"
#include "ffmpeg/ffmpeg_records.h"
#include "ffmpeg/ffmpeg_stream_io.h"

namespace qel {

namespace {

nlohmann::ordered_json pointer_json(const void* p) {
  if (!p) return nullptr;
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

// ---------------------------------------------------------------------------
// Enumerators

bool TAvStreamEnumerator::MoveNext() {
  ++FIndex;
  return FCtx && FIndex < static_cast<int64_t>(FCtx->nb_streams);
}

AVStream* TAvStreamEnumerator::GetCurrent() const {
  if (!FCtx || FIndex < 0 || FIndex >= static_cast<int64_t>(FCtx->nb_streams)) return nullptr;
  return FCtx->streams[FIndex];
}

nlohmann::ordered_json TAvStreamEnumerator::ToJson() const {
  nlohmann::ordered_json j;
  j["FCtx"] = pointer_json(FCtx);
  j["FIndex"] = FIndex;
  return j;
}

TAvSubtitleRectEnumerator::TAvSubtitleRectEnumerator(const AVSubtitle* aCtx) {
  if (!aCtx) return;
  Frects = aCtx->rects;
  Fcount = static_cast<int32_t>(aCtx->num_rects);
  if (!Frects) Fcount = 0;
}

bool TAvSubtitleRectEnumerator::MoveNext() {
  if (Findex + 1 >= Fcount) return false;
  ++Findex;
  return true;
}

nlohmann::ordered_json TAvSubtitleRectEnumerator::ToJson() const {
  nlohmann::ordered_json j;
  j["Frects"] = pointer_json(Frects);
  j["Fcount"] = Fcount;
  j["Findex"] = Findex;
  return j;
}

// ---------------------------------------------------------------------------
// Format contexts

TAvStreamEnumerator streams_of(const AVFormatContext* context) { return TAvStreamEnumerator(context); }

std::vector<AVStream*> format_streams(const AVFormatContext* context) {
  if (!context || context->nb_streams == 0) return {};
  return std::vector<AVStream*>(context->streams, context->streams + context->nb_streams);
}

double format_duration_seconds(const AVFormatContext* context) {
  if (context->duration == AV_NOPTS_VALUE) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(context->duration) / 1e6;
}

int32_t count_streams_of_type(const AVFormatContext* context, AVMediaType type) {
  int32_t n = 0;
  for (AVStream* st : format_streams(context)) n += st->codecpar && st->codecpar->codec_type == type;
  return n;
}

// The answer is chapter i for the first i whose successor starts after the
// time; a successor whose start is unknown (NaN) never stops the walk.
bool chapter_at_seconds(const AVFormatContext* context, double seconds, AVChapter*& chapter) {
  chapter = nullptr;
  if (!context || context->nb_chapters == 0 || !context->chapters) return false;
  const unsigned n = context->nb_chapters;
  for (unsigned i = 0; i + 1 < n; ++i) {
    if (chapter_start_seconds(context->chapters[i + 1]) > seconds) {
      chapter = context->chapters[i];
      return true;
    }
  }
  chapter = context->chapters[n - 1];
  return true;
}

uint8_t video_decode_status(const AVFormatContext* context) {
  uint8_t answer = 0;
  for (AVStream* st : format_streams(context)) {
    const AVCodecParameters* par = st->codecpar;
    if (!par || par->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) {
      answer = 3;
      continue;
    }
    if (par->codec_id == AV_CODEC_ID_NONE) return 2;
    if (can_decode(*par)) return 4;
    answer = 1;
  }
  return answer;
}

// ---------------------------------------------------------------------------
// Matching two streams

namespace {

bool same_language(const AVStream* a, const AVStream* b) {
  std::string la;
  std::string lb;
  const bool has_a = dict_get_utf8(a->metadata, "language", la, 0);
  const bool has_b = dict_get_utf8(b->metadata, "language", lb, 0);
  if (!has_a && !has_b) return true;
  return has_a && has_b && ansi_lowercase(la) == ansi_lowercase(lb);
}

bool has_audio_service_type(const AVStream* st, int32_t& value) {
  size_t size = 0;
  if (!ffcompat::stream_side_data(st, AV_PKT_DATA_AUDIO_SERVICE_TYPE, &size) || size < 4) return false;
  value = codecpar_audio_service_type(st);
  return true;
}

}  // namespace

AVstreamMatch stream_match(const AVStream* stream, const AVStream* other) {
  if (stream == other) return AVstreamMatch::perfect_match;
  if (!stream || !other || !stream->codecpar || !other->codecpar ||
      stream->codecpar->codec_type != other->codecpar->codec_type)
    return AVstreamMatch::incompatible;
  const AVCodecParameters* a = stream->codecpar;
  const AVCodecParameters* b = other->codecpar;
  bool language = same_language(stream, other);
  bool properties = false;
  switch (a->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      properties = a->width == b->width && a->height == b->height && a->format == b->format &&
                   rational_equal(a->sample_aspect_ratio, b->sample_aspect_ratio);
      break;
    case AVMEDIA_TYPE_AUDIO: {
      int32_t ta = 0;
      int32_t tb = 0;
      language = language && has_audio_service_type(stream, ta) && has_audio_service_type(other, tb) && ta == tb;
      properties = a->sample_rate == b->sample_rate && a->format == b->format &&
                   a->ch_layout.nb_channels == b->ch_layout.nb_channels && a->ch_layout.order == b->ch_layout.order;
      break;
    }
    case AVMEDIA_TYPE_SUBTITLE:
      properties = a->codec_id == b->codec_id && a->width == b->width && a->height == b->height;
      break;
    case AVMEDIA_TYPE_ATTACHMENT: properties = true; break;
    default: return AVstreamMatch::incompatible;
  }
  if (properties && language) return AVstreamMatch::perfect_match;
  if (properties) return AVstreamMatch::lang_differ;
  if (language) return AVstreamMatch::compatible;
  return AVstreamMatch::compatible_lang_differ;
}

// ---------------------------------------------------------------------------
// Metadata

bool stream_metadata_get(const AVStream* stream, std::string_view key, std::string& value, int flags) {
  return dict_get(stream->metadata, key, value, flags);
}

bool stream_metadata_set(AVStream* stream, std::string_view key, std::string_view value, int flags) {
  return dict_set(&stream->metadata, key, value, flags);
}

// ---------------------------------------------------------------------------
// Fields by path

namespace {

enum class TFieldKind : uint8_t {
  i32,     // 32-bit integer
  u32,     // unsigned 32-bit integer
  i64,     // 64-bit integer
  enum32,  // an FFmpeg enumeration held in 32 bits: decimal or a Boolean text
};

struct TStreamField {
  std::string_view path;         // field names joined by "."
  TFieldKind kind;
  void* (*locate)(AVStream* st);  // the field in the stream; null when its record is missing
};

#define QEL_ST(name, kind, member) \
  TStreamField { name, TFieldKind::kind, [](AVStream* s) -> void* { return &s->member; } }
#define QEL_PAR(name, kind, member)                                                                  \
  TStreamField {                                                                                     \
    "codecpar." name, TFieldKind::kind, [](AVStream* s) -> void* {                                   \
      return s->codecpar ? static_cast<void*>(&s->codecpar->member) : nullptr;                       \
    }                                                                                                \
  }

// The fields of AVStream and AVCodecParameters that hold plain values.
const TStreamField stream_fields[] = {
    QEL_ST("index", i32, index),
    QEL_ST("id", i32, id),
    QEL_ST("time_base.num", i32, time_base.num),
    QEL_ST("time_base.den", i32, time_base.den),
    QEL_ST("start_time", i64, start_time),
    QEL_ST("duration", i64, duration),
    QEL_ST("nb_frames", i64, nb_frames),
    QEL_ST("disposition", i32, disposition),
    QEL_ST("discard", enum32, discard),
    QEL_ST("sample_aspect_ratio.num", i32, sample_aspect_ratio.num),
    QEL_ST("sample_aspect_ratio.den", i32, sample_aspect_ratio.den),
    QEL_ST("avg_frame_rate.num", i32, avg_frame_rate.num),
    QEL_ST("avg_frame_rate.den", i32, avg_frame_rate.den),
    QEL_ST("event_flags", i32, event_flags),
    QEL_ST("r_frame_rate.num", i32, r_frame_rate.num),
    QEL_ST("r_frame_rate.den", i32, r_frame_rate.den),
    QEL_ST("pts_wrap_bits", i32, pts_wrap_bits),
    QEL_PAR("codec_type", enum32, codec_type),
    QEL_PAR("codec_id", enum32, codec_id),
    QEL_PAR("codec_tag", u32, codec_tag),
    QEL_PAR("extradata_size", i32, extradata_size),
    QEL_PAR("format", i32, format),
    QEL_PAR("bit_rate", i64, bit_rate),
    QEL_PAR("bits_per_coded_sample", i32, bits_per_coded_sample),
    QEL_PAR("bits_per_raw_sample", i32, bits_per_raw_sample),
    QEL_PAR("profile", i32, profile),
    QEL_PAR("level", i32, level),
    QEL_PAR("width", i32, width),
    QEL_PAR("height", i32, height),
    QEL_PAR("sample_aspect_ratio.num", i32, sample_aspect_ratio.num),
    QEL_PAR("sample_aspect_ratio.den", i32, sample_aspect_ratio.den),
    QEL_PAR("field_order", enum32, field_order),
    QEL_PAR("color_range", enum32, color_range),
    QEL_PAR("color_primaries", enum32, color_primaries),
    QEL_PAR("color_trc", enum32, color_trc),
    QEL_PAR("color_space", enum32, color_space),
    QEL_PAR("chroma_location", enum32, chroma_location),
    QEL_PAR("video_delay", i32, video_delay),
    QEL_PAR("ch_layout.order", enum32, ch_layout.order),
    QEL_PAR("ch_layout.nb_channels", i32, ch_layout.nb_channels),
    QEL_PAR("sample_rate", i32, sample_rate),
    QEL_PAR("block_align", i32, block_align),
    QEL_PAR("frame_size", i32, frame_size),
    QEL_PAR("initial_padding", i32, initial_padding),
    QEL_PAR("trailing_padding", i32, trailing_padding),
    QEL_PAR("seek_preroll", i32, seek_preroll),
};

#undef QEL_ST
#undef QEL_PAR

static_assert(sizeof(AVMediaType) == 4 && sizeof(AVCodecID) == 4 && sizeof(AVDiscard) == 4 &&
              sizeof(AVChannelOrder) == 4 && sizeof(AVColorSpace) == 4);

// The path's names: "." and "-" both separate. Empty for a path that starts
// with a separator (a single name no field has).
std::vector<std::string_view> path_names(std::string_view path) {
  std::vector<std::string_view> names;
  if (path.empty() || path[0] == '.' || path[0] == '-') return names;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '.' || path[i] == '-') {
      names.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return names;
}

// The field the path names. Every name but the last must match exactly; the
// last is matched ignoring case when last_ignores_case.
const TStreamField* find_field(std::string_view path, bool last_ignores_case) {
  const std::vector<std::string_view> names = path_names(path);
  if (names.empty()) return nullptr;
  for (const TStreamField& f : stream_fields) {
    const std::vector<std::string_view> own = path_names(f.path);
    if (own.size() != names.size()) continue;
    bool same = true;
    for (size_t i = 0; i < own.size() && same; ++i) {
      const bool last = i + 1 == own.size();
      same = last && last_ignores_case ? ansi_lowercase(own[i]) == ansi_lowercase(names[i]) : own[i] == names[i];
    }
    if (same) return &f;
  }
  return nullptr;
}

bool read_int64(std::string_view text, int64_t& value) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

}  // namespace

bool stream_get_field_text(const AVStream* stream, std::string_view path, std::string& text) {
  text.clear();
  const TStreamField* f = stream ? find_field(path, false) : nullptr;
  if (!f) return false;
  const void* p = f->locate(const_cast<AVStream*>(stream));
  if (!p) return false;
  switch (f->kind) {
    case TFieldKind::i32:
    case TFieldKind::enum32: {
      int32_t v;
      std::memcpy(&v, p, 4);
      text = std::to_string(v);
      break;
    }
    case TFieldKind::u32: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      text = std::to_string(v);
      break;
    }
    case TFieldKind::i64: {
      int64_t v;
      std::memcpy(&v, p, 8);
      text = std::to_string(v);
      break;
    }
  }
  return true;
}

bool stream_set_field_text(AVStream* stream, std::string_view path, std::string_view text) {
  const TStreamField* f = stream ? find_field(path, true) : nullptr;
  if (!f) return false;
  void* p = f->locate(stream);
  if (!p) return false;
  int64_t v = 0;
  bool read = read_int64(text, v);
  if (!read && f->kind == TFieldKind::enum32) {
    const std::string lower = ansi_lowercase(text);
    read = lower == "true" || lower == "false";
    v = lower == "true" ? 1 : 0;
  }
  if (!read) return false;
  switch (f->kind) {
    case TFieldKind::i32:
    case TFieldKind::enum32: {
      if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
      const int32_t x = static_cast<int32_t>(v);
      std::memcpy(p, &x, 4);
      return true;
    }
    case TFieldKind::u32: {
      if (v < 0 || v > std::numeric_limits<uint32_t>::max()) return false;
      const uint32_t x = static_cast<uint32_t>(v);
      std::memcpy(p, &x, 4);
      return true;
    }
    case TFieldKind::i64: std::memcpy(p, &v, 8); return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// DVD subtitle sizing bits

uint8_t stream_dvdsub_format(const AVStream* stream) {
  return static_cast<uint8_t>((static_cast<uint32_t>(stream->disposition) >> 24) & 15);
}

void stream_set_dvdsub_format(AVStream* stream, uint8_t bits) {
  uint32_t d = static_cast<uint32_t>(stream->disposition);
  for (unsigned i = 0; i < 4; ++i) {
    const uint32_t bit = uint32_t{1} << (24 + i);
    d = (bits >> i) & 1 ? d | bit : d & ~bit;
  }
  stream->disposition = static_cast<int>(d);
}

}  // namespace qel
