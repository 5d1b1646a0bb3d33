// Small stateless helpers over FFmpeg's value types, one answer in one place:
// error texts, handing text to FFmpeg's log, time and time-code texts,
// disposition names, rationals, codec-id, sample-format and pixel-format
// names and look-ups, and option dictionaries to and from string lists.
// Texts are UTF-8 on both sides. Every helper may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/rtl_classes.h"
#include "core/rtl_format.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/pixdesc.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

namespace qel {

// ---------------------------------------------------------------------------
// Error and log texts

// "SUCCESS" for a code >= 0, else FFmpeg's text of the code; empty when FFmpeg
// has none.
std::string ffmpeg_error_text(int code);
// FFmpeg's text of the code in a 64-byte buffer of the calling thread, valid
// until that thread's next call.
const char* ffmpeg_error_cstr(int code);
std::string ffmpeg_error_string(int code);

// Hands text to FFmpeg's log as the argument of "%s", so a "%" in it is
// printed as it is.
void ffmpeg_log_text(void* context, int level, std::string_view text, bool add_line_feed);
// Expands format with the system's formatter, then as ffmpeg_log_text.
void ffmpeg_log_fmt(void* context, int level, std::string_view format, TFormatArgs args, bool add_line_feed);

// ---------------------------------------------------------------------------
// Time texts

// "mm:ss" or "mm:ss.zzz" (minutes not folded into hours), "-" in front of a
// negative time; "[undefined]" for AV_NOPTS_VALUE.
std::string us_to_time_string(int64_t us);
// Reads "[[[h:]m:]s][.ms]" with up to four fields (see the .cpp); false when
// the text does not read.
bool parse_time_string(std::string_view text, int64_t& us);
// "h:mm:ss.ff" (three frame digits above 100 frames per second); empty for a
// rate that gives no whole frames per second.
std::string frames_to_timecode(int64_t frame, AVRational rate);

// ---------------------------------------------------------------------------
// Dispositions

struct TDispositionDescriptor {
  int64_t id;                    // one bit of the stream disposition word
  std::string_view name;         // FFmpeg's short flag name
  std::string_view short_text;   // a short human wording
  std::string_view description;  // FFmpeg's explanation
};

inline constexpr size_t kDispositionCount = 23;
extern const std::array<TDispositionDescriptor, kDispositionCount> disposition_descriptors;

// Names (or short wordings) of every known bit set in the word, joined by separator.
std::string disposition_to_string(int64_t disposition, bool use_short, std::string_view separator);

// ---------------------------------------------------------------------------
// Rationals. Comparisons use 64-bit cross products, never a division.

inline AVRational make_rational(int32_t num, int32_t den) { return AVRational{num, den}; }
inline AVRational rational_zero() { return AVRational{0, 1}; }
inline AVRational rational_invert(AVRational r) { return AVRational{r.den, r.num}; }
inline bool rational_is_valid(AVRational r) { return r.num != 0 && r.den != 0; }
inline bool rational_is_null(AVRational r) { return r.num == 0 || r.den == 0; }
inline bool rational_den_is_zero(AVRational r) { return r.den == 0; }
inline bool rational_equal(AVRational a, AVRational b) {
  return int64_t{a.num} * b.den == int64_t{a.den} * b.num;
}
inline bool rational_not_equal(AVRational a, AVRational b) { return !rational_equal(a, b); }
inline bool rational_greater(AVRational a, AVRational b) { return int64_t{a.num} * b.den > int64_t{a.den} * b.num; }
inline bool rational_less(AVRational a, AVRational b) { return int64_t{a.num} * b.den < int64_t{a.den} * b.num; }

// num / den; an infinity of the numerator's sign for den 0, NaN for 0/0.
double rational_to_double(AVRational r);
inline double rational_value(AVRational r) { return rational_to_double(r); }
inline double rational_to_double_checked(AVRational r) { return rational_to_double(r); }

AVRational rational_mul(AVRational a, AVRational b);
AVRational rational_div(AVRational a, AVRational b);
AVRational rational_sub(AVRational a, AVRational b);

// The nearest rational with terms up to max. NaN gives 0/0 and a value beyond
// the 32-bit range +-1/0, as FFmpeg's av_d2q does.
AVRational double_to_rational(double x, int max);
inline AVRational rational_from_double(double x) { return double_to_rational(x, 2147483647); }
inline void set_rational_from_double(AVRational& r, double x) { r = rational_from_double(x); }

// "16:9", "29.97/1", "2,35", "25": see the .cpp; {-1, -1} for an empty or
// unreadable text.
AVRational rational_parse(std::string_view text);
inline AVRational rational_from_string(std::string_view text) { return rational_parse(text); }
inline AVRational string_to_rational(std::string_view text) { return rational_parse(text); }

// Empty for den 0, the numerator alone for den 1, else "num/den".
std::string rational_to_text(AVRational r);
// Empty when a term is 0; else num/den brought to terms up to max, written
// with the separator.
std::string ratio_to_string(AVRational r, std::string_view separator, int max);
// Display aspect of a picture with terms up to 1023; {1, 0} when a term is 0.
AVRational rational_display_aspect(AVRational sar, int width, int height);
// width x sar.num / height x sar.den reduced with terms up to 1,048,576 (as
// av_reduce gives it, {0, 1} for a zero term).
AVRational picture_display_aspect(int width, int height, AVRational sar);
// value * a / b rounded to nearest; AV_NOPTS_VALUE when the result has no
// 64-bit value (a zero term, an overflow).
int64_t rational_ratio_scale(AVRational a, int64_t value, AVRational b);

// A double rounded to nearest (ties to even), or cut toward zero, as a 64-bit
// number; AV_NOPTS_VALUE for NaN, the infinities and what has no 64-bit value.
int64_t round_to_int64(double x);
int64_t trunc_to_int64(double x);

// A time stamp from FFmpeg counts as known unless it is AV_NOPTS_VALUE or in
// the sentinel range at and above 0x7FFFFFFF00000000.
inline bool timestamp_known(int64_t t) { return t != AV_NOPTS_VALUE && t < int64_t(0x7FFFFFFF00000000LL); }
// NaN for AV_NOPTS_VALUE.
double timestamp_to_seconds(int64_t t, AVRational time_base);
// AV_NOPTS_VALUE for NaN, for the marker converted to double, and for a time
// that has no 64-bit time stamp in that base.
int64_t seconds_to_timestamp(double seconds, AVRational time_base);
double frames_to_seconds(int32_t count, AVRational rate);
// NaN for AV_NOPTS_VALUE.
double frames_to_seconds64(int64_t count, AVRational rate);

// ---------------------------------------------------------------------------
// Codec ids, sample formats, pixel formats

// FFmpeg's short name of the id; "?" when it has no descriptor.
std::string codec_id_name(AVCodecID id);
// From a short name, a long name or the constant's name ("AV_CODEC_ID_H264");
// AV_CODEC_ID_NONE when nothing matches.
AVCodecID codec_id_from_name(std::string_view name);
// A still-image codec (PNG, JPEG, BMP ...); MJPEG-like video ids included.
bool codec_id_is_image(AVCodecID id);
// Samples per coded frame of the common audio codecs; 0 for the others.
int32_t audio_frame_samples(AVCodecID id);

struct TSampleFormatDescriptor {
  std::string name;  // FFmpeg's name; empty for a format without one
  uint8_t bits = 0;
  uint8_t bytes = 0;
  bool planar = false;
  AVSampleFormat altform = AV_SAMPLE_FMT_NONE;  // the packed or planar sibling
};

std::string sample_fmt_name(AVSampleFormat fmt);
int32_t sample_fmt_bytes(AVSampleFormat fmt);
int32_t sample_fmt_bits(AVSampleFormat fmt);
bool sample_fmt_is_planar(AVSampleFormat fmt);
AVSampleFormat sample_fmt_alt(AVSampleFormat fmt);
TSampleFormatDescriptor sample_fmt_descriptor(AVSampleFormat fmt);
// From the name or the constant's name ("AV_SAMPLE_FMT_FLTP"); AV_SAMPLE_FMT_NONE when none matches.
AVSampleFormat sample_fmt_from_name(std::string_view name);

std::string pix_fmt_name(AVPixelFormat fmt);
// Never null: a format without descriptor gives one empty static descriptor.
const AVPixFmtDescriptor* pix_fmt_descriptor(AVPixelFormat fmt);
bool pix_fmt_is_hwaccel(AVPixelFormat fmt);
// The colour range a picture of that format has when nothing says otherwise.
AVColorRange pix_fmt_default_range(AVPixelFormat fmt);
// The same layout with an alpha plane: true and the format when there is one
// (a format with alpha or a palette gives itself); else false and AV_PIX_FMT_NONE.
bool pix_fmt_with_alpha(AVPixelFormat fmt, AVPixelFormat& with_alpha);
// From a name, an alias or the constant's name ("AV_PIX_FMT_YUV420P"); leaves
// fmt as the caller set it when nothing matches.
void pix_fmt_from_name(AVPixelFormat& fmt, std::string_view name);

// ---------------------------------------------------------------------------
// Option dictionaries

// Trimmed key and value at the first "="; without "=", the whole text and "".
std::pair<std::string, std::string> split_key_value(std::string_view text);

// A dictionary of the list's name=value lines (see the .cpp for objects and
// flags); null when nothing was set. The caller frees it with av_dict_free.
AVDictionary* strings_to_dict(const TStringList* list, bool objects_are_flags);
AVDictionary* pairs_to_dict(std::span<const std::pair<std::string, std::string>> pairs, bool keep_first,
                            bool match_case);
AVDictionary* texts_to_dict(std::span<const std::string> texts, bool keep_first, bool match_case);
// The entries into the list as name=value lines; dotted keys keep their
// integer value in the line's object slot (see dict_slot_value).
void dict_to_strings(const AVDictionary* dict, TStringList& list);
// "key=value" texts sorted in ordinal order; a null dictionary leaves texts as they are.
void dict_to_texts(const AVDictionary* dict, std::vector<std::string>& texts);

bool dict_get(const AVDictionary* dict, std::string_view key, std::string& value, int flags);
inline bool dict_get_utf8(const AVDictionary* dict, std::string_view key, std::string& value, int flags) {
  return dict_get(dict, key, value, flags);
}
std::string dict_get_text(const AVDictionary* dict, std::string_view key);
std::string dict_get_or_default(const AVDictionary* dict, std::string_view key, std::string_view default_value,
                                int flags);
AVDictionaryEntry* dict_find_entry(const AVDictionary* dict, std::string_view key, int flags);
bool dict_set(AVDictionary** dict, std::string_view key, std::string_view value, int flags);

// Option lists carry an integer in a line's object slot (the av_dict_set flags
// of a line, the value of a dotted option): these put it there and read it back.
TObject* dict_slot_object(int32_t value);
int32_t dict_slot_value(const TObject* slot);

}  // namespace qel
