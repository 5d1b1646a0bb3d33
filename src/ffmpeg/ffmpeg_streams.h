// Helpers over an opened FFmpeg input (AVFormatContext) and its streams:
// walking the streams and the rects of a decoded subtitle, deciding whether a
// stream of a newly opened input can stand in for one of the previous input,
// the chapter at a time, whether the input has a decodable video stream,
// stream metadata, stream fields by name and the DVD subtitle sizing bits
// kept in a stream's disposition.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qel {

// The verdict of comparing two streams.
enum class AVstreamMatch : uint8_t {
  perfect_match = 0,           // same kind, same properties, same language
  compatible = 1,              // same kind and language, different properties
  lang_differ = 2,             // same kind and properties, different language
  compatible_lang_differ = 3,  // same kind, different properties and language
  incompatible = 4,            // different media types, or a kind that is not compared
  already_exists = 5,          // never produced by stream_match
};

// Walks the streams of a context it does not own; the context must outlive it.
class TAvStreamEnumerator {
 public:
  explicit TAvStreamEnumerator(const AVFormatContext* aCtx) : FCtx(aCtx) {}

  // Moves on; true while the position names a stream.
  bool MoveNext();
  // The stream at the position; null before the first step, past the end or without a context.
  AVStream* GetCurrent() const;
  void Reset() { FIndex = -1; }
  // {"FCtx": address or null, "FIndex": n}.
  nlohmann::ordered_json ToJson() const;

  const AVFormatContext* FCtx = nullptr;
  int32_t FIndex = -1;
};

// Walks the rects of a decoded subtitle it does not own.
class TAvSubtitleRectEnumerator {
 public:
  explicit TAvSubtitleRectEnumerator(const AVSubtitle* aCtx);

  bool MoveNext();
  // Valid only after MoveNext answered true.
  AVSubtitleRect* GetCurrent() const { return Frects[Findex]; }
  void Reset() { Findex = -1; }
  // {"Frects": address or null, "Fcount": n, "Findex": n}.
  nlohmann::ordered_json ToJson() const;

  AVSubtitleRect** Frects = nullptr;
  int32_t Fcount = 0;
  int32_t Findex = -1;
};

TAvStreamEnumerator streams_of(const AVFormatContext* context);
std::vector<AVStream*> format_streams(const AVFormatContext* context);
// NaN when the duration is unknown.
double format_duration_seconds(const AVFormatContext* context);
int32_t count_streams_of_type(const AVFormatContext* context, AVMediaType type);
// The chapter that holds the time (the first one for a time before it, the
// last one after the end); false and null without chapters.
bool chapter_at_seconds(const AVFormatContext* context, double seconds, AVChapter*& chapter);
// 0 no video stream, 1 video without a decoder, 2 video without a codec,
// 3 only an attached picture, 4 a decodable video stream.
uint8_t video_decode_status(const AVFormatContext* context);

AVstreamMatch stream_match(const AVStream* stream, const AVStream* other);

bool stream_metadata_get(const AVStream* stream, std::string_view key, std::string& value, int flags);
bool stream_metadata_set(AVStream* stream, std::string_view key, std::string_view value, int flags);

// Fields of AVStream and of its codec parameters by path ("index",
// "time_base.num", "codecpar.width", "codecpar-ch_layout-nb_channels"), as
// decimal text. False when the path names no field (or the text does not fit
// the field, for the setter).
bool stream_get_field_text(const AVStream* stream, std::string_view path, std::string& text);
bool stream_set_field_text(AVStream* stream, std::string_view path, std::string_view text);

// The four DVD subtitle sizing bits of the disposition (narrow, wide,
// letterbox, pan-scan) as one number 0..15.
uint8_t stream_dvdsub_format(const AVStream* stream);
void stream_set_dvdsub_format(AVStream* stream, uint8_t bits);

}  // namespace qel
