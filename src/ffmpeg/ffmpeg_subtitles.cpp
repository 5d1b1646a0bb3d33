#include "ffmpeg/ffmpeg_subtitles.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "ffmpeg/ffmpeg_records.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace qel {

namespace {

constexpr int kPaletteBytes = 1024;  // 256 colours of 4 bytes: FFmpeg's palette plane

std::span<AVSubtitleRect*> rects_of(const AVSubtitle* s) {
  if (!s || !s->rects) return {};
  return {s->rects, s->num_rects};
}

// A display time in milliseconds as the 32-bit field holds it: NaN and
// negative times are 0, times past the field's range its largest value.
uint32_t display_ms(double ms) {
  if (std::isnan(ms) || ms <= 0) return 0;
  if (ms >= 4294967295.0) return 0xFFFFFFFF;
  return static_cast<uint32_t>(ms);
}

// A pixel offset or size: NaN is 0, the rest held inside 32 bits.
int32_t to_int32(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int32_t>(std::clamp(v, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

int32_t add_wrapping(int32_t a, int32_t b) { return static_cast<int32_t>(int64_t{a} + b); }

int32_t count_bytes(int64_t n) { return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX)); }

// The palette bytes a rect's colour count stands for, never more than FFmpeg's
// palette plane holds.
size_t palette_bytes(const AVSubtitleRect* r) {
  return static_cast<size_t>(std::clamp<int64_t>(int64_t{4} * r->nb_colors, 0, kPaletteBytes));
}

// A copy of a non-empty text in a zero-filled FFmpeg block of its length + 1;
// null for an empty text or when memory runs out.
char* copy_text(const char* text, int64_t& length) {
  length = 0;
  if (!text || !*text) return nullptr;
  const size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(av_mallocz(n + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text, n);
  length = static_cast<int64_t>(n);
  return copy;
}

// Frees the first count rects of the subtitle's array and the array.
void free_rects(AVSubtitle* s, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (!s->rects[i]) continue;
    subtitle_rect_release(s->rects[i]);
    av_freep(&s->rects[i]);
  }
  av_freep(&s->rects);
  s->num_rects = 0;
}

// One more slot in the rect array; false (the array unchanged) when memory runs out.
bool grow_rects(AVSubtitle* s, AVSubtitleRect* rect) {
  if (!s->rects) s->num_rects = 0;
  if (s->num_rects >= INT32_MAX) return false;
  auto** grown = static_cast<AVSubtitleRect**>(av_realloc_array(s->rects, s->num_rects + 1, sizeof(AVSubtitleRect*)));
  if (!grown) return false;
  grown[s->num_rects] = rect;
  s->rects = grown;
  ++s->num_rects;
  return true;
}

void copy_header(const AVSubtitle* source, AVSubtitle* destination) {
  destination->format = source->format;
  destination->start_display_time = source->start_display_time;
  destination->end_display_time = source->end_display_time;
  destination->pts = source->pts;
  destination->num_rects = source->rects ? source->num_rects : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Times

double subtitle_start_seconds(const AVSubtitle* s) {
  if (s->pts == AV_NOPTS_VALUE) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(s->pts) / 1e6 + s->start_display_time / 1000.0;
}

double subtitle_end_seconds(const AVSubtitle* s) {
  if (subtitle_has_no_end(s)) return std::numeric_limits<double>::infinity();
  if (s->pts == AV_NOPTS_VALUE) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(s->pts) / 1e6 + s->end_display_time / 1000.0;
}

double subtitle_duration_seconds(const AVSubtitle* s) {
  if (subtitle_has_no_end(s)) return std::numeric_limits<double>::infinity();
  return static_cast<double>(int64_t{s->end_display_time} - int64_t{s->start_display_time}) / 1000.0;
}

int64_t subtitle_end_pts(const AVSubtitle* s) {
  if (s->pts == AV_NOPTS_VALUE || subtitle_has_no_end(s)) return AV_NOPTS_VALUE;
  // The end counts from pts, as end_display_time does: pts + duration would
  // end early by the start display time.
  return static_cast<int64_t>(static_cast<uint64_t>(s->pts) + uint64_t{s->end_display_time} * 1000);
}

bool subtitle_has_no_end(const AVSubtitle* s) { return s->end_display_time == kSubtitleNoEnd; }

void subtitle_set_start_seconds(AVSubtitle* s, double x) {
  if (!subtitle_has_no_end(s)) {
    s->end_display_time = s->end_display_time >= s->start_display_time
                              ? s->end_display_time - s->start_display_time
                              : s->start_display_time;
  }
  s->start_display_time = 0;
  s->pts = round_to_int64(x * 1e6);
}

void subtitle_set_end_seconds(AVSubtitle* s, double x) {
  if (x == std::numeric_limits<double>::infinity()) {
    s->end_display_time = kSubtitleNoEnd;
    return;
  }
  const double start = subtitle_start_seconds(s);
  if (x > start)
    s->end_display_time = display_ms(s->start_display_time + std::nearbyint((x - start) * 1000));
  else
    s->end_display_time = s->start_display_time;
}

void subtitle_set_duration_seconds(AVSubtitle* s, double d) {
  if (std::isinf(d)) {
    s->end_display_time = kSubtitleNoEnd;
    return;
  }
  s->end_display_time = display_ms(s->start_display_time + (std::isnan(d) ? 0.0 : std::nearbyint(d * 1000)));
}

void subtitle_set_times(AVSubtitle* s, double start, double duration) {
  s->pts = std::isnan(start) ? AV_NOPTS_VALUE : trunc_to_int64(start * 1e6);
  s->start_display_time = 0;
  s->end_display_time = std::isinf(duration) ? kSubtitleNoEnd : display_ms(std::trunc(duration * 1000));
}

// ---------------------------------------------------------------------------
// Kinds of rects

bool subtitle_is_empty(const AVSubtitle* s) { return s->num_rects == 0; }

namespace {

bool is_bitmap(const AVSubtitleRect* r) { return r && r->type == SUBTITLE_BITMAP; }
bool is_text(const AVSubtitleRect* r) { return r && (r->type == SUBTITLE_TEXT || r->type == SUBTITLE_ASS); }

}  // namespace

bool subtitle_has_bitmap(const AVSubtitle* s) { return std::ranges::any_of(rects_of(s), is_bitmap); }

bool subtitle_has_text(const AVSubtitle* s) { return std::ranges::any_of(rects_of(s), is_text); }

bool subtitle_all_bitmap(const AVSubtitle* s) {
  return !rects_of(s).empty() && std::ranges::all_of(rects_of(s), is_bitmap);
}

bool subtitle_all_text(const AVSubtitle* s) { return !rects_of(s).empty() && std::ranges::all_of(rects_of(s), is_text); }

bool subtitle_has_forced_rect(const AVSubtitle* s) {
  return std::ranges::any_of(rects_of(s), [](const AVSubtitleRect* r) { return r && subtitle_rect_is_forced(r); });
}

TSubtitleBounds subtitle_bitmap_bounds(const AVSubtitle* s) {
  if (!subtitle_has_bitmap(s)) return {};
  TSubtitleBounds b{INT32_MAX, INT32_MAX, 0, 0};
  for (const AVSubtitleRect* r : rects_of(s)) {
    if (!is_bitmap(r) || subtitle_rect_is_empty(r)) continue;
    b.left = std::min(b.left, r->x);
    b.top = std::min(b.top, r->y);
    b.right = to_int32(std::max<double>(b.right, static_cast<double>(int64_t{r->x} + r->w)));
    b.bottom = to_int32(std::max<double>(b.bottom, static_cast<double>(int64_t{r->y} + r->h)));
  }
  return b;
}

TAvSubtitleRectEnumerator subtitle_rects(const AVSubtitle* s) { return TAvSubtitleRectEnumerator(s); }

// ---------------------------------------------------------------------------
// Building and copying

AVSubtitleRect* subtitle_add_rect(AVSubtitle* s) {
  auto* rect = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
  if (!rect) return nullptr;
  if (!grow_rects(s, rect)) {
    av_free(rect);
    return nullptr;
  }
  return rect;
}

int32_t subtitle_append_rect(AVSubtitle* s, AVSubtitleRect* rect, bool copy) {
  if (!s || !rect) return AVERROR(EINVAL);
  if (copy) {
    AVSubtitleRect* added = subtitle_add_rect(s);
    if (!added) return AVERROR(ENOMEM);
    subtitle_rect_copy(added, rect);
  } else if (!grow_rects(s, rect)) {
    return AVERROR(ENOMEM);
  }
  return static_cast<int32_t>(s->num_rects - 1);
}

int32_t subtitle_copy(const AVSubtitle* source, AVSubtitle* destination) {
  copy_header(source, destination);
  const uint32_t n = destination->num_rects;
  destination->rects = nullptr;
  if (n == 0) return 0;
  destination->rects = static_cast<AVSubtitleRect**>(av_calloc(n, sizeof(AVSubtitleRect*)));
  if (!destination->rects) {
    destination->num_rects = 0;
    return AVERROR(ENOMEM);
  }
  int64_t bytes = int64_t{n} * kSubtitleRectCountedBytes;
  for (uint32_t i = 0; i < n; ++i) {
    auto* rect = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
    if (!rect) {
      free_rects(destination, i);
      return AVERROR(ENOMEM);
    }
    destination->rects[i] = rect;
    if (source->rects[i]) bytes += subtitle_rect_copy(rect, source->rects[i]);
  }
  return count_bytes(bytes);
}

AVSubtitle* subtitle_clone(const AVSubtitle* source) {
  int32_t bytes = 0;
  return subtitle_clone_sized(source, bytes);
}

AVSubtitle* subtitle_clone_sized(const AVSubtitle* source, int32_t& bytes) {
  auto* clone = static_cast<AVSubtitle*>(av_mallocz(sizeof(AVSubtitle)));
  if (!clone) {
    bytes = AVERROR(ENOMEM);
    return nullptr;
  }
  const int32_t copied = subtitle_copy(source, clone);
  if (copied < 0) {
    av_free(clone);
    bytes = copied;
    return nullptr;
  }
  bytes = count_bytes(int64_t{copied} + kSubtitleCountedBytes);
  return clone;
}

int32_t subtitle_copy_scaled(const AVSubtitle* source, AVSubtitle*& destination, float scale, int16_t dy, int16_t dx) {
  if (!destination) {
    destination = static_cast<AVSubtitle*>(av_mallocz(sizeof(AVSubtitle)));
    if (!destination) return AVERROR(ENOMEM);
  }
  copy_header(source, destination);
  const uint32_t n = destination->num_rects;
  destination->rects = nullptr;
  if (n == 0) return 0;
  destination->rects = static_cast<AVSubtitleRect**>(av_calloc(n, sizeof(AVSubtitleRect*)));
  auto fail = [&destination](uint32_t made, int32_t error) {
    if (destination->rects) free_rects(destination, made);
    av_freep(&destination);
    return error;
  };
  if (!destination->rects) return fail(0, AVERROR(ENOMEM));

  const bool change = scale != 1.0f || dy != 0 || dx != 0;
  int64_t total = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const AVSubtitleRect* from = source->rects[i];
    auto* rect = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
    if (!rect) return fail(i, AVERROR(ENOMEM));
    destination->rects[i] = rect;
    if (!from) continue;
    int32_t result = 0;
    if (change) {
      rect->x = add_wrapping(from->x, dx);
      rect->y = add_wrapping(from->y, dy);
      rect->w = to_int32(std::trunc(static_cast<double>(from->w) * scale));
      rect->h = to_int32(std::trunc(static_cast<double>(from->h) * scale));
      rect->nb_colors = from->nb_colors;
      rect->type = from->type;
      result = AVSubtitleRectHelper(from).resize(rect);
    } else {
      result = subtitle_rect_copy(rect, from);
    }
    if (result < 0) return fail(i + 1, result);
    total += result;
  }
  return count_bytes(total);
}

void subtitle_move_rects(AVSubtitle* s, float dy) {
  for (AVSubtitleRect* r : rects_of(s))
    if (r) subtitle_rect_move(r, 0, dy);
}

void subtitle_clear(AVSubtitle* s) {
  if (!s) return;
  if (s->rects)
    free_rects(s, s->num_rects);
  else
    s->num_rects = 0;
}

void subtitle_free(AVSubtitle** s) {
  if (!s || !*s) return;
  subtitle_clear(*s);
  av_freep(s);
}

void subtitle_release(AVSubtitle* s) { avsubtitle_free(s); }

// ---------------------------------------------------------------------------
// Rects

bool subtitle_rect_is_empty(const AVSubtitleRect* r) {
  return !r || r->w == 0 || r->h == 0 || r->linesize[0] == 0 || !r->data[0];
}

bool subtitle_rect_is_forced(const AVSubtitleRect* r) { return (r->flags & AV_SUBTITLE_FLAG_FORCED) != 0; }

void subtitle_rect_clear(AVSubtitleRect* r) { std::memset(r, 0, sizeof(AVSubtitleRect)); }

void subtitle_rect_release(AVSubtitleRect* r) {
  for (uint8_t*& plane : r->data) av_freep(&plane);
  av_freep(&r->text);
  av_freep(&r->ass);
}

void subtitle_rect_move(AVSubtitleRect* r, float dx, float dy) {
  r->x = add_wrapping(r->x, to_int32(std::nearbyint(dx)));
  r->y = add_wrapping(r->y, to_int32(std::nearbyint(dy)));
}

int32_t subtitle_rect_copy(AVSubtitleRect* destination, const AVSubtitleRect* source) {
  destination->x = source->x;
  destination->y = source->y;
  destination->w = source->w;
  destination->h = source->h;
  destination->nb_colors = source->nb_colors;
  destination->type = source->type;
  // The forced mark travels with the rect: a forced DVD subtitle stays forced.
  destination->flags = source->flags;
  int64_t bytes = 0;
  switch (source->type) {
    case SUBTITLE_BITMAP: {
      if (source->data[0] && source->linesize[0] > 0 && source->h > 0) {
        const size_t size = static_cast<size_t>(source->linesize[0]) * static_cast<size_t>(source->h);
        destination->data[0] = static_cast<uint8_t*>(av_malloc(size));
        if (!destination->data[0]) return 0;
        std::memcpy(destination->data[0], source->data[0], size);
        destination->linesize[0] = source->linesize[0];
        bytes += static_cast<int64_t>(size);
      }
      if (source->data[1]) {
        destination->data[1] = static_cast<uint8_t*>(av_mallocz(kPaletteBytes));
        if (destination->data[1]) {
          const size_t palette = palette_bytes(source);
          std::memcpy(destination->data[1], source->data[1], palette);
          destination->linesize[1] = source->linesize[1];
          bytes += static_cast<int64_t>(palette);
        }
      }
      break;
    }
    case SUBTITLE_TEXT: destination->text = copy_text(source->text, bytes); break;
    case SUBTITLE_ASS: destination->ass = copy_text(source->ass, bytes); break;
    default: break;
  }
  return count_bytes(bytes);
}

int32_t subtitle_rect_scale(const AVSubtitleRect* source, AVSubtitleRect* destination, double sx, double sy) {
  if (sx == 1 && sy == 1) return subtitle_rect_copy(destination, source);
  auto even_up = [](double v) {
    const int32_t n = to_int32(std::nearbyint(v));
    return (n & 1) != 0 && n < INT32_MAX ? n + 1 : n;
  };
  destination->x = even_up(source->x * sx);
  destination->w = even_up(source->w * sx);
  destination->y = even_up(source->y * sy);
  destination->h = even_up(source->h * sy);
  return AVSubtitleRectHelper(source).resize(destination);
}

int32_t AVSubtitleRectHelper::resize(AVSubtitleRect* destination) const {
  const AVSubtitleRect* source = self_;
  if (!source || !destination) return AVERROR(EINVAL);
  if (source->type != SUBTITLE_BITMAP) return subtitle_rect_copy(destination, source);
  if (source->h < 1 || source->w < 1 || destination->h < 1 || destination->w <= 0 || !source->data[0] ||
      source->linesize[0] <= 0)
    return AVERROR(EINVAL);
  // Lines shorter than the width cannot be read, nor written.
  if (source->linesize[0] < source->w || (destination->data[0] && destination->linesize[0] < destination->w))
    return AVERROR(EINVAL);

  bool made_plane = false;
  if (!destination->data[0]) {
    destination->data[0] = static_cast<uint8_t*>(
        av_mallocz(static_cast<size_t>(destination->w) * static_cast<size_t>(destination->h)));
    if (!destination->data[0]) return AVERROR(ENOMEM);
    destination->linesize[0] = destination->w;
    made_plane = true;
  }
  if (source->data[1]) {
    if (!destination->data[1]) {
      destination->data[1] = static_cast<uint8_t*>(av_mallocz(kPaletteBytes));
      if (!destination->data[1]) {
        if (made_plane) {
          av_freep(&destination->data[0]);
          destination->linesize[0] = 0;
        }
        return AVERROR(ENOMEM);
      }
      destination->linesize[1] = source->linesize[1];
    }
    // The colours the source holds, never more than a palette plane.
    std::memcpy(destination->data[1], source->data[1], palette_bytes(source));
    destination->nb_colors = source->nb_colors;
  }
  destination->type = SUBTITLE_BITMAP;
  destination->flags = source->flags;
  int64_t length = 0;
  if (char* text = copy_text(source->text, length)) {
    av_free(destination->text);
    destination->text = text;
  }
  if (char* ass = copy_text(source->ass, length)) {
    av_free(destination->ass);
    destination->ass = ass;
  }

  const int32_t hs = source->h;
  const int32_t ws = source->w;
  const int32_t hd = destination->h;
  const int32_t wd = destination->w;
  const float row_step = static_cast<float>(hs) / static_cast<float>(hd);
  const float column_step = static_cast<float>(ws) / static_cast<float>(wd);
  for (int32_t g = 0; g < hd; ++g) {
    const int32_t row = hs == hd ? g : std::min(static_cast<int32_t>(row_step * static_cast<float>(g)), hs - 1);
    const uint8_t* from = source->data[0] + static_cast<size_t>(row) * static_cast<size_t>(source->linesize[0]);
    uint8_t* to = destination->data[0] + static_cast<size_t>(g) * static_cast<size_t>(destination->linesize[0]);
    if (ws == wd) {
      std::memcpy(to, from, static_cast<size_t>(wd));
      continue;
    }
    for (int32_t i = 0; i < wd; ++i)
      to[i] = from[std::min(static_cast<int32_t>(column_step * static_cast<float>(i)), ws - 1)];
  }
  return 0;
}

}  // namespace qel
