// Helpers over decoded subtitles (AVSubtitle and its rects): times in seconds,
// kinds of rects, bounds of the bitmaps, copies, clones, scaled and moved
// copies, nearest-neighbour resizing and freeing. Everything a subtitle or a
// rect owns is FFmpeg memory, so avsubtitle_free can release what these build.
// Results are FFmpeg codes where they can fail: -12 out of memory, -22 invalid
// argument. They hold no state and may run on any thread.
#pragma once

#include <cstdint>

#include "ffmpeg/ffmpeg_streams.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qel {

// What the copy operations count per rect and per subtitle, whatever the size
// of FFmpeg's records in this build: the stored byte counts stay comparable.
inline constexpr int32_t kSubtitleRectCountedBytes = 104;
inline constexpr int32_t kSubtitleCountedBytes = 32;

// end_display_time of a subtitle whose end is not known.
inline constexpr uint32_t kSubtitleNoEnd = 0xFFFFFFFF;

// ---------------------------------------------------------------------------
// Times. pts is in microseconds, the display times in milliseconds after it.

// NaN when pts is AV_NOPTS_VALUE.
double subtitle_start_seconds(const AVSubtitle* s);
// +infinity when the end is not known; NaN when pts is AV_NOPTS_VALUE.
double subtitle_end_seconds(const AVSubtitle* s);
// +infinity when the end is not known; negative for an end before the start.
double subtitle_duration_seconds(const AVSubtitle* s);
// pts + end_display_time in microseconds; AV_NOPTS_VALUE without pts or end.
int64_t subtitle_end_pts(const AVSubtitle* s);
bool subtitle_has_no_end(const AVSubtitle* s);
// pts = x; a known end becomes end - start (start when end < start); the
// start display time becomes 0.
void subtitle_set_start_seconds(AVSubtitle* s, double x);
// +infinity: no end; a time after the start: that end; else the end equals
// the start. Ends are clamped to 0 .. 4294967295 ms.
void subtitle_set_end_seconds(AVSubtitle* s, double x);
// An infinite d: no end; else start + d (clamped as above; NaN counts as 0).
void subtitle_set_duration_seconds(AVSubtitle* s, double d);
// pts from start (AV_NOPTS_VALUE for NaN), start display time 0, end from
// duration (infinite: no end), clamped as above.
void subtitle_set_times(AVSubtitle* s, double start, double duration);

// ---------------------------------------------------------------------------
// Kinds of rects

bool subtitle_is_empty(const AVSubtitle* s);
bool subtitle_has_bitmap(const AVSubtitle* s);
bool subtitle_has_text(const AVSubtitle* s);
bool subtitle_all_bitmap(const AVSubtitle* s);
bool subtitle_all_text(const AVSubtitle* s);
bool subtitle_has_forced_rect(const AVSubtitle* s);

// A rectangle of pixels: left and top inside, right and bottom just outside.
struct TSubtitleBounds {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const TSubtitleBounds&) const = default;
};

// The union of the non-empty bitmap rects; (0, 0, 0, 0) without bitmap rects,
// (2147483647, 2147483647, 0, 0) when every bitmap rect is empty.
TSubtitleBounds subtitle_bitmap_bounds(const AVSubtitle* s);

TAvSubtitleRectEnumerator subtitle_rects(const AVSubtitle* s);

// ---------------------------------------------------------------------------
// Building and copying

// Appends a zero-filled rect; null (the subtitle unchanged) when memory runs out.
AVSubtitleRect* subtitle_add_rect(AVSubtitle* s);
// Appends a copy of rect (copy set) or rect itself, which the subtitle then
// owns. The index of the new rect; -22 for a null rect, -12 when memory runs out.
int32_t subtitle_append_rect(AVSubtitle* s, AVSubtitleRect* rect, bool copy);
// The source's times, format and rects into destination (whose own rects are
// not freed: give an empty one). 104 per rect plus the bytes each rect copy
// reports; -12 with the destination's rects null when memory runs out.
int32_t subtitle_copy(const AVSubtitle* source, AVSubtitle* destination);
// A new subtitle holding a copy; null when memory runs out.
AVSubtitle* subtitle_clone(const AVSubtitle* source);
// As subtitle_clone; bytes receives the copy's count + 32, or the error.
AVSubtitle* subtitle_clone_sized(const AVSubtitle* source, int32_t& bytes);
// A copy in destination (made when null) whose bitmap rects are moved by dx,
// dy and resized by scale (nearest neighbour); plain copies when nothing
// changes. The sum of the rect copies' counts (0 for a resized rect), or the
// error, with the destination freed and null.
int32_t subtitle_copy_scaled(const AVSubtitle* source, AVSubtitle*& destination, float scale, int16_t dy, int16_t dx);
// Every rect down by round(dy).
void subtitle_move_rects(AVSubtitle* s, float dy);
// Frees every rect with its planes and texts, and the rect array.
void subtitle_clear(AVSubtitle* s);
// subtitle_clear, then the subtitle itself; *s becomes null.
void subtitle_free(AVSubtitle** s);
// FFmpeg's avsubtitle_free.
void subtitle_release(AVSubtitle* s);

// ---------------------------------------------------------------------------
// Rects

// w or h is 0, or there is no bitmap (linesize[0] 0 or no plane 0).
bool subtitle_rect_is_empty(const AVSubtitleRect* r);
bool subtitle_rect_is_forced(const AVSubtitleRect* r);
// Zero-fills the whole record (its buffers are not freed).
void subtitle_rect_clear(AVSubtitleRect* r);
// Frees planes 0 to 3 and the texts; the rect stays.
void subtitle_rect_release(AVSubtitleRect* r);
void subtitle_rect_move(AVSubtitleRect* r, float dx, float dy);
// Copies source into a zero-filled destination: position, size, colours,
// type and flags, then the bitmap and palette (a bitmap rect) or the text (a
// text or ASS rect). The bytes copied: bitmap + palette, or the text length.
int32_t subtitle_rect_copy(AVSubtitleRect* destination, const AVSubtitleRect* source);
// Scales position and size (each rounded up to an even number) and resizes
// the bitmap; a plain copy for 1 x 1. The result of the copy or resize.
int32_t subtitle_rect_scale(const AVSubtitleRect* source, AVSubtitleRect* destination, double sx, double sy);

// A view of one rect with the operations that take it as their source.
class AVSubtitleRectHelper {
 public:
  explicit AVSubtitleRectHelper(const AVSubtitleRect* self) : self_(self) {}

  // Fills destination (whose w and h are set) from this bitmap rect by nearest
  // neighbour: a bitmap of w x h (made when it has none; one it has must hold
  // h lines of linesize[0] >= w bytes), the palette, the texts, the flags.
  // A rect that is no bitmap is copied. 0, or -22 for sizes or a bitmap that
  // cannot be read, -12 when memory runs out.
  int32_t resize(AVSubtitleRect* destination) const;

 private:
  const AVSubtitleRect* self_;
};

}  // namespace qel
