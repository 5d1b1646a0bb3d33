#include "ffmpeg/ffmpeg_records.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/utils_text.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

namespace qel {

// ---------------------------------------------------------------------------
// Error and log texts

std::string ffmpeg_error_text(int code) {
  if (code >= 0) return "SUCCESS";
  char buffer[1024];
  buffer[0] = 0;
  if (av_strerror(code, buffer, sizeof buffer) < 0) return std::string();
  return std::string(buffer);
}

const char* ffmpeg_error_cstr(int code) {
  thread_local char buffer[64];
  buffer[0] = 0;
  av_strerror(code, buffer, sizeof buffer);
  return buffer;
}

std::string ffmpeg_error_string(int code) { return std::string(ffmpeg_error_cstr(code)); }

void ffmpeg_log_text(void* context, int level, std::string_view text, bool add_line_feed) {
  std::string line(text);
  if (add_line_feed) line += '\n';
  av_log(context, level, "%s", line.c_str());
}

void ffmpeg_log_fmt(void* context, int level, std::string_view format, TFormatArgs args, bool add_line_feed) {
  ffmpeg_log_text(context, level, Format(format, args), add_line_feed);
}

// ---------------------------------------------------------------------------
// Time texts

std::string us_to_time_string(int64_t us) {
  if (us == AV_NOPTS_VALUE) return "[undefined]";
  const uint64_t a = us < 0 ? 0 - static_cast<uint64_t>(us) : static_cast<uint64_t>(us);
  const uint64_t whole_ms = (a / 1000000) * 1000;
  const uint64_t minutes = a / 60000000;
  const uint64_t seconds = a / 1000000 - 60 * minutes;
  char buffer[64];
  if (a / 1000 == whole_ms)
    std::snprintf(buffer, sizeof buffer, "%s%.2llu:%.2llu", us < 0 ? "-" : "",
                  static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(seconds));
  else
    std::snprintf(buffer, sizeof buffer, "%s%.2llu:%.2llu.%.3llu", us < 0 ? "-" : "",
                  static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(seconds),
                  static_cast<unsigned long long>(a / 1000 - whole_ms));
  return buffer;
}

namespace {

// A signed decimal 32-bit number with an optional sign; false otherwise.
bool read_int32(std::string_view text, int32_t& value) {
  if (text.empty()) return false;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > int64_t{2147483648}) return false;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) return false;
  value = static_cast<int32_t>(v);
  return true;
}

}  // namespace

// Up to four numeric fields separated by ":" or ","; a "." starts a field of
// milliseconds. Units go from the last field backwards (milliseconds or
// seconds, then minutes, then hours); empty fields between separators are
// skipped, so "1::2" reads as "1:2". The millisecond field is a whole number
// of milliseconds: "1:02.5" is 62.005 s.
bool parse_time_string(std::string_view text, int64_t& us) {
  std::array<std::string, 4> fields;
  std::array<bool, 4> is_ms{};
  size_t index = 0;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || c == '+' || c == '-') {
      fields[index] += c;
    } else if (c == ' ') {
      continue;
    } else if (c == ':' || c == ',') {
      if (index > 2 || is_ms[index]) break;
      if (!fields[index].empty()) ++index;
    } else if (c == '.') {
      if (index > 2) break;
      if (!fields[index].empty()) ++index;
      is_ms[index] = true;
    } else {
      return false;
    }
  }
  static constexpr int64_t unit_ms[4] = {1, 1000, 60000, 3600000};
  size_t unit = is_ms[index] ? 0 : 1;
  int64_t total_ms = 0;
  for (size_t i = index + 1; i-- > 0; ++unit) {
    if (unit > 3) return false;
    if (fields[i].empty()) continue;
    int32_t v = 0;
    if (!read_int32(fields[i], v) || v == -1000000) return false;
    total_ms += int64_t{v} * unit_ms[unit];
  }
  us = total_ms * 1000;
  return true;
}

std::string frames_to_timecode(int64_t frame, AVRational rate) {
  // A rate with a zero term, or one below one frame per second, has no frame
  // count to split the number by.
  if (rate.num == 0 || rate.den == 0) return std::string();
  int64_t fps = int64_t{rate.num} / rate.den;
  if (int64_t{rate.num} % rate.den != 0) ++fps;
  if (fps <= 0) return std::string();
  const int64_t ff = frame % fps;
  const double t = static_cast<double>(frame - ff) * rate.den / rate.num;
  if (!std::isfinite(t) || std::fabs(t) > 9.0e15) return std::string();
  const int64_t s = static_cast<int64_t>(std::trunc(t)) % 60;
  const double m_total = (t - static_cast<double>(s)) / 60.0;
  const int64_t m = static_cast<int64_t>(std::trunc(m_total)) % 60;
  const int64_t h = static_cast<int64_t>(std::trunc((m_total - static_cast<double>(m)) / 60.0));
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, fps > 100 ? "%lld:%.2lld:%.2lld.%.3lld" : "%lld:%.2lld:%.2lld.%.2lld",
                static_cast<long long>(h), static_cast<long long>(m), static_cast<long long>(s),
                static_cast<long long>(ff));
  return buffer;
}

// ---------------------------------------------------------------------------
// Dispositions

const std::array<TDispositionDescriptor, kDispositionCount> disposition_descriptors = {{
    {0x1, "default", "default track",
     "The track should be chosen by default among other track of the same type, unless the user has explicitly "
     "specified otherwise."},
    {0x2, "dub", "dubbed language", "The track is not in original language."},
    {0x4, "original", "original language", "The track is in original language."},
    {0x8, "comment", "commentary track", "The track is a commentary track."},
    {0x10, "lyrics", "contains lyrics", "The track contains song lyrics."},
    {0x20, "karaoke", "contains karaoke", "The track contains karaoke audio."},
    {0x40, "forced", "forced display",
     "The track should be displayed by default even when user did not explicitly select it."},
    {0x80, "hearing_impaired", "for hearing impaired", "The track is intended for hearing impaired audiences."},
    {0x100, "visual_impaired", "for visual impaired", "The track is intended for visually impaired audiences."},
    {0x200, "clean_effects", "music and sound effects",
     "The audio track contains music and sound effects without voice."},
    {0x400, "attached_pic", "picture attached", "The track contains an attached picture or cover art."},
    {0x800, "timed_thumbnails", "contains thumbnails",
     "The track is sparse, and contains thumbnail images, often corresponding to chapter markers."},
    {0x1000, "non_diegetic", "non diegetic",
     "The track is intended to be mixed with a spatial audio track. It could be used for narration or stereo "
     "music, so may remain unchanged by listener head rotation."},
    {0x10000, "captions", "contains captions",
     "The subtitle track contains captions, providing a transcription and possibly a translation of audio. "
     "Typically intended for hearing-impaired audiences."},
    {0x20000, "descriptions", "contains description",
     "The subtitle track contains a textual description of the video content. Typically intended for "
     "visually-impaired audiences or for the cases where the video cannot be seen."},
    {0x40000, "metadata", "contains metadata",
     " * The subtitle track contains time-aligned metadata that is not intended to be directly presented to the "
     "audience."},
    {0x80000, "dependent", "mixed with another track",
     "The audio track is intended to be mixed with another track before presentation."},
    {0x100000, "still_image", "still image", "The video track contains still images."},
    {0x200000, "multilayer", "multilayer (3D)",
     "* The video stream contains multiple layers for 3D, e.g. stereoscopic views (cf. H.264 Annex G/H, or HEVC "
     "Annex F)."},
    {0x1000000, "dvdsub_narrow", "for 4:3", "The subtitle track is sized to play on a 4:3 (narrow) screen"},
    {0x2000000, "dvdsub_wide", "for 16:9", "The subtitle track is sized to play on a 16:9 (wide) screen"},
    {0x4000000, "dvdsub_letterbox", "for Letterbox",
     "The subtitle track is sized to play a 16:9 letterbox content on a 4:3 screen"},
    {0x8000000, "dvdsub_panscan", "for Pan-scan",
     "The subtitle track is sized to play a 16:9 pan-scan content on a 4:3 screen"},
}};

std::string disposition_to_string(int64_t disposition, bool use_short, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const TDispositionDescriptor& d : disposition_descriptors) {
    if ((disposition & d.id) != d.id) continue;
    if (!first) out += separator;
    out += use_short ? d.short_text : d.name;
    first = false;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Rationals

double rational_to_double(AVRational r) { return static_cast<double>(r.num) / static_cast<double>(r.den); }

AVRational rational_mul(AVRational a, AVRational b) {
  AVRational r{0, 1};
  av_reduce(&r.num, &r.den, int64_t{a.num} * b.num, int64_t{a.den} * b.den, std::numeric_limits<int64_t>::max());
  return r;
}

AVRational rational_div(AVRational a, AVRational b) { return av_div_q(a, b); }
AVRational rational_sub(AVRational a, AVRational b) { return av_sub_q(a, b); }

AVRational double_to_rational(double x, int max) {
  // Beyond these bounds the scaled numerator no longer fits 64 bits.
  if (std::isnan(x)) return AVRational{0, 0};
  if (std::fabs(x) > 2147483647.0 + 3.0) return AVRational{x < 0 ? -1 : 1, 0};
  int64_t e = static_cast<int64_t>(std::trunc(std::log2(std::fabs(x) + 1e-20)));
  if (e < 0) e = 0;
  const int64_t den = int64_t{1} << (61 - e);
  const int64_t num = static_cast<int64_t>(std::trunc(x * static_cast<double>(den) + 0.5));
  AVRational r{0, 1};
  av_reduce(&r.num, &r.den, num, den, max);
  return r;
}

namespace {

// A decimal number with "." as separator (optional sign, digits, fraction,
// exponent), whatever the user's locale; no "inf" or "nan".
bool read_invariant_double(std::string_view text, double& value) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  if (i != text.size()) return false;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  return res.ec == std::errc() || res.ec == std::errc::result_out_of_range;
}

// Digits after the "." of a part (0 without one), and the part without it.
size_t take_decimals(std::string& part) {
  const size_t dot = part.find('.');
  if (dot == std::string::npos) return 0;
  const size_t decimals = part.size() - dot - 1;
  part.erase(dot, 1);
  return decimals;
}

}  // namespace

// Without "/" the text is one decimal number; with "/" both sides are read
// as integers after moving their decimal points by the same amount
// ("29.97/1" is 2997/100, "1/1.5" is 10/15), without reduction. ":" stands
// for "/" and "," for ".".
AVRational rational_parse(std::string_view text) {
  if (text.empty()) return AVRational{-1, -1};
  std::string s(text);
  for (char& c : s)
    if (c == ',') c = '.';
  if (const size_t colon = s.find(':'); colon != std::string::npos) s[colon] = '/';
  const size_t slash = s.find('/');
  if (slash == std::string::npos) {
    double x = 0;
    if (!read_invariant_double(s, x) || x == -1.0) return AVRational{-1, -1};
    return double_to_rational(x, 2147483647);
  }
  std::string left = ansi_trim(std::string_view(s).substr(0, slash));
  std::string right = ansi_trim(std::string_view(s).substr(slash + 1));
  const size_t a = take_decimals(left);
  const size_t b = take_decimals(right);
  left.append(b, '0');
  right.append(a, '0');
  int32_t num = 0;
  int32_t den = 0;
  if (!read_int32(left, num)) num = 0;
  if (!read_int32(right, den)) den = 1;
  return AVRational{num, den};
}

std::string rational_to_text(AVRational r) {
  if (r.den == 0) return std::string();
  if (r.den == 1) return std::to_string(r.num);
  return std::to_string(r.num) + "/" + std::to_string(r.den);
}

std::string ratio_to_string(AVRational r, std::string_view separator, int max) {
  if (r.num == 0 || r.den == 0) return std::string();
  const AVRational q = double_to_rational(static_cast<double>(r.num) / r.den, max);
  std::string out = std::to_string(q.num);
  out += separator;
  out += std::to_string(q.den);
  return out;
}

AVRational picture_display_aspect(int width, int height, AVRational sar) {
  AVRational r{0, 1};
  av_reduce(&r.num, &r.den, int64_t{width} * sar.num, int64_t{height} * sar.den, 1048576);
  return r;
}

AVRational rational_display_aspect(AVRational sar, int width, int height) {
  if (width == 0 || height == 0 || sar.num == 0 || sar.den == 0) return AVRational{1, 0};
  AVRational r{0, 1};
  av_reduce(&r.num, &r.den, int64_t{width} * sar.num, int64_t{height} * sar.den, 1023);
  return r;
}

namespace {

// x already integral: its 64-bit value, or AV_NOPTS_VALUE.
int64_t integral_to_int64(double r) {
  if (!std::isfinite(r) || r >= 9223372036854775808.0 || r <= -9223372036854775808.0) return AV_NOPTS_VALUE;
  return static_cast<int64_t>(r);
}

}  // namespace

int64_t round_to_int64(double x) { return integral_to_int64(std::nearbyint(x)); }

int64_t trunc_to_int64(double x) { return integral_to_int64(std::trunc(x)); }

int64_t rational_ratio_scale(AVRational a, int64_t value, AVRational b) {
  return round_to_int64(static_cast<double>(value) * static_cast<double>(int64_t{a.num} * b.den) /
                        static_cast<double>(int64_t{a.den} * b.num));
}

double timestamp_to_seconds(int64_t t, AVRational time_base) {
  if (t == AV_NOPTS_VALUE) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(static_cast<__int128>(t) * time_base.num) / static_cast<double>(time_base.den);
}

int64_t seconds_to_timestamp(double seconds, AVRational time_base) {
  if (seconds == static_cast<double>(AV_NOPTS_VALUE)) return AV_NOPTS_VALUE;
  return round_to_int64(seconds * time_base.den / time_base.num);
}

double frames_to_seconds(int32_t count, AVRational rate) {
  return static_cast<double>(int64_t{count} * rate.den) / static_cast<double>(rate.num);
}

double frames_to_seconds64(int64_t count, AVRational rate) {
  if (count == AV_NOPTS_VALUE) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(static_cast<__int128>(count) * rate.den) / static_cast<double>(rate.num);
}

}  // namespace qel
