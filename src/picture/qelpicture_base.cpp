#include "picture/qelpicture_base.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/rtl_format.h"
#include "crypto/crypto_random.h"
#include "ffmpeg/ffmpeg_compat.h"
#include "ffmpeg/ffmpeg_records.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/mem.h>
}

namespace qel {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

uint32_t draw_process_marker() {
  TSecure_Rng rng;
  uint32_t marker = 0;
  // 0 would make a zero-filled record look initialised.
  while (marker == 0) marker = rng.get_cardinal();
  return marker;
}

// A stored colour-description number as the frame field's enumeration; a
// number this build does not name becomes the field's "unspecified".
template <typename E>
E colour_enum(int32_t value, int32_t count, E unspecified) {
  return value >= 0 && value < count ? static_cast<E>(value) : unspecified;
}

// The systematic 3-3-2 palette (red in the top three bits of the index, green
// in the next three, blue in the last two), opaque, as 0xAARRGGBB words.
void set_systematic_palette(uint8_t* palette) {
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t r = (i >> 5) * 36, g = ((i >> 2) & 7) * 36, b = (i & 3) * 85;
    const uint32_t entry = 0xFF000000u | r << 16 | g << 8 | b;
    std::memcpy(palette + 4 * i, &entry, 4);
  }
}

// Line sizes and plane sizes as alloc_err makes them: steps 1 and 4 to 8.
// total receives the whole block (alignment slack included).
int32_t block_layout(int32_t w, int32_t h, AVPixelFormat fmt, int32_t align, int linesizes[4], int64_t& total) {
  total = 0;
  if (!av_pix_fmt_desc_get(fmt)) return AVERROR(EINVAL);
  int ret = av_image_check_size(static_cast<unsigned>(w), static_cast<unsigned>(h), 0, nullptr);
  if (ret < 0) return ret;
  // Rows of at least 8 pixels when rows are aligned anyway, so 8-pixel vector
  // code never reads past a row.
  const int32_t fill_width = align >= 8 ? static_cast<int32_t>((int64_t{w} + 7) & ~int64_t{7}) : w;
  ret = av_image_fill_linesizes(linesizes, fmt, fill_width);
  if (ret < 0) return ret;
  ptrdiff_t widened[4];
  for (int i = 0; i < 4; ++i) {
    const int64_t rounded = (int64_t{linesizes[i]} + align - 1) / align * align;
    if (rounded > kMaxPictureBufferSize) return AVERROR(EINVAL);
    linesizes[i] = static_cast<int>(rounded);
    widened[i] = linesizes[i];
  }
  size_t sizes[4];
  ret = av_image_fill_plane_sizes(sizes, fmt, h, widened);
  if (ret < 0) return ret;
  total = align;
  if (total > kMaxPictureBufferSize) return AVERROR(EINVAL);
  for (size_t size : sizes) {
    if (size > static_cast<size_t>(kMaxPictureBufferSize - total)) return AVERROR(EINVAL);
    total += static_cast<int64_t>(size);
  }
  return 0;
}

}  // namespace

uint32_t qelpicture_process_marker() {
  static const uint32_t marker = draw_process_marker();
  return marker;
}

std::string_view blend_mode_name(EBlendingMode mode) {
  static constexpr std::string_view kNames[] = {"ALPHAIGNORE", "ALPHAMASTER", "ALPHAOVER", "ALPHAIN",
                                                "ALPHAOUT",    "ALPHATOP",    "ALPHAXOR",  "ALPHAPLUS"};
  return mode >= 0 && mode < 8 ? kNames[mode] : std::string_view();
}

std::string_view alpha_blend_mode_name(EAlphaBlendingMode mode) {
  static constexpr std::string_view kNames[] = {"PRESERVE", "BLEND", "OVERWRITE"};
  return mode >= 0 && mode < 3 ? kNames[mode] : std::string_view();
}

// ---------------------------------------------------------------------------
// Life cycle and allocation

void TQelPictureBase::init() {
  *this = TQelPictureBase{};
  init_props();
  init_proxy = qelpicture_process_marker();
}

void TQelPictureBase::init_props() {
  flags = 0;
  color_range = AVCOL_RANGE_UNSPECIFIED;
  color_primaries = AVCOL_PRI_UNSPECIFIED;
  color_trc = AVCOL_TRC_UNSPECIFIED;
  colorspace = -1;
  chroma_location = AVCHROMA_LOC_UNSPECIFIED;
  pixel_aspect_ratio = 1.0;
  main_alpha = 255;
  blend_mode = BM_ALPHAIGNORE;
  alpha_blend_mode = ABM_PRESERVE;
  timestamp = kNaN;
  duration = 0;
}

bool TQelPictureBase::is_initialized() const { return init_proxy == qelpicture_process_marker(); }

bool TQelPictureBase::is_empty() const {
  return !is_initialized() || width == 0 || height == 0 || (!buffer_base && !hw_frame);
}

void TQelPictureBase::free_data(bool and_init) {
  if (is_initialized() && extra_alpha) {
    if (data[3] == extra_alpha) {
      data[3] = nullptr;
      linesize[3] = 0;
    }
    av_freep(&extra_alpha);
  }
  if (is_initialized() && own_buffer && buffer_base) {
    av_freep(&buffer_base);
    buffer_size = 0;
    buffer_align = 0;
    own_buffer = false;
    std::fill(std::begin(data), std::end(data), nullptr);
    std::fill(std::begin(linesize), std::end(linesize), 0);
  }
  if (and_init) init();
}

bool TQelPictureBase::alloc(int32_t w, int32_t h, AVPixelFormat fmt, int32_t align) {
  av_error = alloc_err(w, h, fmt, align);
  return av_error >= 0;
}

int32_t TQelPictureBase::alloc_err(int32_t w, int32_t h, AVPixelFormat fmt, int32_t align) {
  // Defaults come from the record only when it holds meaningful values.
  if (is_initialized()) {
    if (fmt == AV_PIX_FMT_NONE) fmt = pixel_format;
    if (w < 1) w = width;
    if (h < 1) h = height;
  }
  if (align < 1) align = 64;
  if (fmt == AV_PIX_FMT_NONE) return 0;
  if (is_initialized() && own_buffer && buffer_base && w == width && h == height && fmt == pixel_format) return 0;

  free_data(true);
  int lines[4];
  int64_t total = 0;
  int ret = block_layout(w, h, fmt, align, lines, total);
  if (ret < 0) return ret;
  // Zeroed, so row padding, slack and the gap before a palette never carry
  // stale memory (they are written out whole by SaveToStream).
  uint8_t* block = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(total)));
  if (!block) return AVERROR(ENOMEM);
  uint8_t* planes[4] = {};
  ret = av_image_fill_pointers(planes, fmt, h, block, lines);
  if (ret < 0) {
    av_free(block);
    return ret;
  }
  if (pix_fmt_descriptor(fmt)->flags & AV_PIX_FMT_FLAG_PAL) {
    if (align < 4) {
      ffmpeg_log_text(nullptr, AV_LOG_ERROR, "Formats with a palette require a minimum alignment of 4", true);
      av_free(block);
      return AVERROR(EINVAL);
    }
    // FFmpeg's own systematic palettes skip PAL8; a new PAL8 picture gets the
    // 3-3-2 one.
    set_systematic_palette(planes[1]);
  }
  for (int i = 0; i < 4; ++i) {
    data[i] = planes[i];
    linesize[i] = lines[i];
  }
  buffer_base = block;
  buffer_size = static_cast<int32_t>(total);
  buffer_align = align;
  width = w;
  height = h;
  pixel_format = fmt;
  own_buffer = true;
  return buffer_size;
}

int64_t TQelPictureBase::compute_needed_size(int32_t w, int32_t h, AVPixelFormat fmt, int32_t align) const {
  if (is_initialized()) {
    if (fmt == AV_PIX_FMT_NONE) fmt = pixel_format;
    if (w < 1) w = width;
    if (h < 1) h = height;
  }
  if (align < 1) align = 64;
  if (fmt == AV_PIX_FMT_NONE) return 0;
  int lines[4];
  int64_t total = 0;
  const int ret = block_layout(w, h, fmt, align, lines, total);
  return ret < 0 ? ret : total;
}

int64_t TQelPictureBase::data_size() const {
  return buffer_size != 0 ? buffer_size : compute_needed_size(width, height, pixel_format, 0);
}

// ---------------------------------------------------------------------------
// Properties and geometry

const AVPixFmtDescriptor* TQelPictureBase::pix_fmt_desc() const { return pix_fmt_descriptor(pixel_format); }

TRect32 TQelPictureBase::UVRect() const {
  const AVPixFmtDescriptor* d = pix_fmt_desc();
  return TRect32{0, 0, width >> d->log2_chroma_w, height >> d->log2_chroma_h};
}

double TQelPictureBase::display_aspect_ratio() const {
  if (height == 0) return 1.0;
  if (pixel_aspect_ratio != 0) return pixel_aspect_ratio * width / height;
  return static_cast<double>(width) / height;
}

void TQelPictureBase::set_display_aspect_ratio(double dar) {
  pixel_aspect_ratio = width == 0 ? 0.0 : dar * height / width;
}

bool TQelPictureBase::has_pixel_aspect() const { return std::isfinite(pixel_aspect_ratio) && pixel_aspect_ratio > 0; }

bool TQelPictureBase::has_alpha_plane() const {
  // Plane 3 of a hardware frame holds its surface, not alpha.
  return !(pix_fmt_desc()->flags & AV_PIX_FMT_FLAG_HWACCEL) && linesize[3] > 0 && data[3] != nullptr;
}

bool TQelPictureBase::is_different(const TQelPictureBase& src) const {
  return width != src.width || height != src.height || pixel_format != src.pixel_format;
}

bool TQelPictureBase::same_linesize(const TQelPictureBase& src) const {
  const int count = pix_fmt_desc()->nb_components;
  if (count != src.pix_fmt_desc()->nb_components) return false;
  for (int i = 0; i < count && i < 4; ++i)
    if (linesize[i] != src.linesize[i]) return false;
  return true;
}

uint8_t* TQelPictureBase::pixel_address(int32_t plane, int32_t x, int32_t y) const {
  plane &= 3;
  if (!data[plane]) return nullptr;
  x = std::clamp(x, 0, std::max(width - 1, 0));
  y = std::clamp(y, 0, std::max(height - 1, 0));
  const AVPixFmtDescriptor* d = pix_fmt_desc();
  if ((plane == 1 || plane == 2) && (d->flags & AV_PIX_FMT_FLAG_PLANAR)) {
    x >>= d->log2_chroma_w;
    y >>= d->log2_chroma_h;
  }
  // The step of a bitstream format counts bits: the address is the byte
  // holding the pixel.
  const ptrdiff_t step = d->comp[plane].step;
  const ptrdiff_t column = (d->flags & AV_PIX_FMT_FLAG_BITSTREAM) ? (x * step) >> 3 : x * step;
  return data[plane] + static_cast<ptrdiff_t>(y) * linesize[plane] + column;
}

void TQelPictureBase::pixel_planes(int32_t x, int32_t y, uint8_t* pplanes[4]) const {
  for (int i = 0; i < 4; ++i) pplanes[i] = data[i] ? pixel_address(i, x, y) : nullptr;
}

int32_t TQelPictureBase::plane_height(int32_t n) const {
  if (n < 0 || n > 3 || linesize[n] == 0) return 0;
  return (n == 1 || n == 2) ? height >> pix_fmt_desc()->log2_chroma_h : height;
}

int32_t TQelPictureBase::plane_row_size(int32_t n) const {
  if (n < 0 || n > 3 || linesize[n] == 0) return 0;
  const int shift = pix_fmt_desc()->log2_chroma_w;
  const int32_t w = static_cast<int32_t>(std::min<int64_t>(width, int64_t{linesize[n]} << shift));
  return (n == 1 || n == 2) ? w >> shift : w;
}

bool TQelPictureBase::get_slices(const TRect32& r, uint8_t* slices[4], int32_t strides[4]) const {
  if (!slices || !strides) return false;
  for (int i = 0; i < 4; ++i) {
    slices[i] = pixel_address(i, r.left, 0);
    strides[i] = linesize[i];
  }
  return slices[0] != nullptr;
}

std::string TQelPictureBase::desc() const {
  if (!is_initialized()) return std::string();
  std::string text = Format("%.2f sec.: %s, %dx%d", {timestamp, pix_fmt_name(pixel_format), width, height});
  if (has_pixel_aspect()) text += Format(", DAR %.2f", {display_aspect_ratio()});
  if (is_corrupt()) text += ", corrupt";
  if (is_key_frame()) text += ", key frame";
  if (is_discarded()) text += ", discarded";
  if (is_interlaced()) text += ", interlaced";
  if (is_top_field_first()) text += ", top field first";
  return text;
}

// ---------------------------------------------------------------------------
// Views

bool TQelPictureBase::MapFromQELPict(const TQelPictureBase& aPict) {
  if (aPict.pixel_format == AV_PIX_FMT_NONE || aPict.width <= 0 || aPict.height <= 0) return false;
  const TQelPictureBase source = aPict;
  free_data(true);
  *this = source;
  own_buffer = false;
  extra_alpha = nullptr;  // stays with aPict
  return true;
}

bool TQelPictureBase::MapFromAvPicture(uint8_t* const src_data[4], const int32_t src_linesize[4], int32_t w,
                                       int32_t h, AVPixelFormat fmt, bool and_init_props) {
  if (w <= 0 || h <= 0 || fmt == AV_PIX_FMT_NONE) return false;
  free_data(true);
  for (int i = 0; i < 4; ++i) {
    data[i] = src_data[i];
    linesize[i] = src_linesize[i];
  }
  width = w;
  height = h;
  pixel_format = fmt;
  own_buffer = false;
  buffer_base = data[0];
  if (and_init_props) init_props();
  return true;
}

bool TQelPictureBase::MapFromAVFrame(const AVFrame* aFrame) {
  if (!aFrame) return false;
  free_data(true);
  flags = ffcompat::frame_flags(aFrame);
  color_range = aFrame->color_range;
  color_primaries = aFrame->color_primaries;
  color_trc = aFrame->color_trc;
  colorspace = aFrame->colorspace;
  chroma_location = aFrame->chroma_location;
  pixel_aspect_ratio = rational_to_double(aFrame->sample_aspect_ratio);
  main_alpha = 255;
  blend_mode = BM_ALPHAIGNORE;
  alpha_blend_mode = ABM_PRESERVE;
  width = aFrame->width;
  height = aFrame->height;
  pixel_format = static_cast<AVPixelFormat>(aFrame->format);
  if (pixel_format == AV_PIX_FMT_NONE || width <= 0 || height <= 0) return false;
  buffer_base = aFrame->data[0];
  for (int i = 0; i < 4; ++i) {
    data[i] = aFrame->data[i];
    linesize[i] = aFrame->linesize[i];
  }
  own_buffer = false;
  if (pix_fmt_descriptor(pixel_format)->flags & AV_PIX_FMT_FLAG_HWACCEL) hw_frame = aFrame;
  const AVRational tb = aFrame->time_base;
  if (rational_is_valid(tb)) {
    timestamp = timestamp_to_seconds(aFrame->pts, tb);
    const int64_t frame_dur = ffcompat::frame_duration(aFrame);
    if (frame_dur > 0) duration = static_cast<double>(frame_dur) * tb.num / tb.den;
  }
  CopyMasteringData(aFrame);
  return true;
}

bool TQelPictureBase::MapIntersect(const TRect32& aRect, const TQelPictureBase& APict) {
  // A copy, so that a record may take a view of itself.
  const TQelPictureBase source = APict;
  init();
  if (source.is_empty()) return false;
  const TRect32 r = rect_intersect(aRect, source.Rect());
  if (rect_is_empty(r)) return false;
  copy_props(source);
  pixel_format = source.pixel_format;
  width = rect_width(r);
  height = rect_height(r);
  for (int i = 0; i < 4; ++i) {
    linesize[i] = source.linesize[i];
    data[i] = source.pixel_address(i, r.left, r.top);
  }
  buffer_base = source.buffer_base;
  buffer_size = source.buffer_size;
  buffer_align = source.buffer_align;
  own_buffer = false;
  return true;
}

bool TQelPictureBase::MapOffset(int32_t left, int32_t top, const TQelPictureBase& APict) {
  return MapIntersect(TRect32{left, top, width, height}, APict);
}

bool TQelPictureBase::MapFromAvSubtitleRect(const AVSubtitleRect* stt_rect, double Ts) {
  // DVD subtitles have 4 colours, other bitmap subtitles up to 256.
  if (!stt_rect || stt_rect->type != SUBTITLE_BITMAP || stt_rect->nb_colors < 1 || stt_rect->nb_colors > 256 ||
      !stt_rect->data[0] || stt_rect->w <= 0 || stt_rect->h <= 0)
    return false;
  free_data(true);
  for (int i = 0; i < 4; ++i) {
    data[i] = stt_rect->data[i];
    linesize[i] = stt_rect->linesize[i];
  }
  pixel_format = AV_PIX_FMT_PAL8;
  width = stt_rect->w;
  height = stt_rect->h;
  main_alpha = 255;
  blend_mode = BM_ALPHAOVER;
  alpha_blend_mode = ABM_PRESERVE;
  own_buffer = false;
  buffer_base = data[0];
  buffer_size = width * height;
  pixel_aspect_ratio = 0;
  timestamp = Ts;
  duration = 0;
  flags = 0;
  color_range = AVCOL_RANGE_UNSPECIFIED;
  color_primaries = AVCOL_PRI_UNSPECIFIED;
  color_trc = AVCOL_TRC_UNSPECIFIED;
  colorspace = AVCOL_SPC_RGB;
  chroma_location = AVCHROMA_LOC_UNSPECIFIED;
  return true;
}

// ---------------------------------------------------------------------------
// Owned copies

bool TQelPictureBase::AssignFromPictureData(const uint8_t* const src_data[4], const int32_t src_linesize[4],
                                            AVPixelFormat fmt, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0 || fmt == AV_PIX_FMT_NONE) return false;
  if (!alloc(w, h, fmt, 0)) return false;
  // Older FFmpeg declares the arrays without const.
  av_image_copy(data, linesize, const_cast<const uint8_t**>(src_data), src_linesize, fmt, w, h);
  return true;
}

bool TQelPictureBase::AssignFromQELPict(const TQelPictureBase& aPict) {
  const TQelPictureBase source = aPict;
  free_data(true);
  if (!AssignFromPictureData(source.data, source.linesize, source.pixel_format, source.width, source.height))
    return false;
  copy_props(source);
  return true;
}

bool TQelPictureBase::AssignFromAvFrame(const AVFrame* aFrame) {
  if (!aFrame) return false;
  if (!AssignFromPictureData(aFrame->data, aFrame->linesize, static_cast<AVPixelFormat>(aFrame->format),
                             aFrame->width, aFrame->height))
    return false;
  flags = ffcompat::frame_flags(aFrame);
  color_range = aFrame->color_range;
  color_primaries = aFrame->color_primaries;
  color_trc = aFrame->color_trc;
  colorspace = aFrame->colorspace;
  chroma_location = aFrame->chroma_location;
  pixel_aspect_ratio = rational_to_double(aFrame->sample_aspect_ratio);
  main_alpha = 255;
  blend_mode = BM_ALPHAIGNORE;
  alpha_blend_mode = ABM_PRESERVE;
  CopyMasteringData(aFrame);
  return true;
}

void TQelPictureBase::copy_props(const TQelPictureBase& src) {
  flags = src.flags;
  color_range = src.color_range;
  color_primaries = src.color_primaries;
  color_trc = src.color_trc;
  colorspace = src.colorspace;
  chroma_location = src.chroma_location;
  pixel_aspect_ratio = src.pixel_aspect_ratio;
  main_alpha = src.main_alpha;
  blend_mode = src.blend_mode;
  alpha_blend_mode = src.alpha_blend_mode;
  timestamp = src.timestamp;
  duration = src.duration;
  primary_red_x = src.primary_red_x;
  primary_red_y = src.primary_red_y;
  primary_green_x = src.primary_green_x;
  primary_green_y = src.primary_green_y;
  primary_blue_x = src.primary_blue_x;
  primary_blue_y = src.primary_blue_y;
  max_luminance = src.max_luminance;
  min_luminance = src.min_luminance;
  max_cll = src.max_cll;
  max_fall = src.max_fall;
}

// ---------------------------------------------------------------------------
// Frames

bool TQelPictureBase::CopyMasteringData(const AVFrame* aFrame) {
  if (!aFrame) return false;
  bool result = false;
  const AVFrameSideData* sd = av_frame_get_side_data(aFrame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
  if (sd && sd->data && sd->size >= sizeof(AVMasteringDisplayMetadata)) {
    result = true;
    const auto* m = reinterpret_cast<const AVMasteringDisplayMetadata*>(sd->data);
    set_has_mastering_primaries(m->has_primaries != 0);
    if (m->has_primaries) {
      primary_red_x = rational_to_double(m->display_primaries[0][0]);
      primary_red_y = rational_to_double(m->display_primaries[0][1]);
      primary_green_x = rational_to_double(m->display_primaries[1][0]);
      primary_green_y = rational_to_double(m->display_primaries[1][1]);
      primary_blue_x = rational_to_double(m->display_primaries[2][0]);
      primary_blue_y = rational_to_double(m->display_primaries[2][1]);
    }
    set_has_mastering_luminance(m->has_luminance != 0);
    if (m->has_luminance) {
      max_luminance = rational_to_double(m->max_luminance);
      min_luminance = rational_to_double(m->min_luminance);
    }
  } else {
    set_has_mastering_primaries(false);
    set_has_mastering_luminance(false);
  }
  sd = av_frame_get_side_data(aFrame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
  if (sd && sd->data && sd->size >= sizeof(AVContentLightMetadata)) {
    const auto* c = reinterpret_cast<const AVContentLightMetadata*>(sd->data);
    set_has_content_light_level(true);
    max_cll = c->MaxCLL;
    max_fall = c->MaxFALL;
    result = true;
  } else {
    set_has_content_light_level(false);
  }
  return result;
}

bool TQelPictureBase::MapMasteringDataToFrame(AVFrame* aFrame) const {
  if (!aFrame) return false;
  bool result = false;
  if (flags & (kPictFlagMasteringPrimaries | kPictFlagMasteringLuminance)) {
    // A frame carries one entry of a kind: readers take the first.
    av_frame_remove_side_data(aFrame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
    AVMasteringDisplayMetadata* m = av_mastering_display_metadata_create_side_data(aFrame);
    if (!m) return false;
    m->has_primaries = has_mastering_primaries() ? 1 : 0;
    if (has_mastering_primaries()) {
      m->display_primaries[0][0] = rational_from_double(primary_red_x);
      m->display_primaries[0][1] = rational_from_double(primary_red_y);
      m->display_primaries[1][0] = rational_from_double(primary_green_x);
      m->display_primaries[1][1] = rational_from_double(primary_green_y);
      m->display_primaries[2][0] = rational_from_double(primary_blue_x);
      m->display_primaries[2][1] = rational_from_double(primary_blue_y);
    }
    m->has_luminance = has_mastering_luminance() ? 1 : 0;
    if (has_mastering_luminance()) {
      m->min_luminance = rational_from_double(min_luminance);
      m->max_luminance = rational_from_double(max_luminance);
    }
    result = true;
  }
  if (has_content_light_level()) {
    av_frame_remove_side_data(aFrame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
    if (AVContentLightMetadata* c = av_content_light_metadata_create_side_data(aFrame)) {
      c->MaxCLL = max_cll;
      c->MaxFALL = max_fall;
      result = true;
    }
  }
  return result;
}

namespace {

// The frame fields both bridges set alike.
void fill_frame_props(const TQelPictureBase& p, AVFrame* f) {
  f->color_range = colour_enum(p.color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
  f->color_primaries = colour_enum(p.color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
  f->color_trc = colour_enum(p.color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
  f->colorspace = colour_enum(p.colorspace, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
  f->chroma_location = colour_enum(p.chroma_location, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED);
  ffcompat::frame_set_flags(f, p.flags);
  f->sample_aspect_ratio = rational_from_double(p.pixel_aspect_ratio);
  f->format = p.pixel_format;
  f->width = p.width;
  f->height = p.height;
}

// seconds x den / num truncated toward zero; AV_NOPTS_VALUE for NaN and for a
// time without a 64-bit value in that base.
int64_t seconds_to_pts_truncated(double seconds, AVRational tb) {
  const double t = std::trunc(seconds * tb.den / tb.num);
  if (!std::isfinite(t) || t >= 9223372036854775808.0 || t <= -9223372036854775808.0) return AV_NOPTS_VALUE;
  return static_cast<int64_t>(t);
}

}  // namespace

int32_t TQelPictureBase::MapToAVFrame(AVFrame* Dst) const {
  if (!Dst || !is_initialized()) return AVERROR(EINVAL);
  const AVRational tb = Dst->time_base;
  av_frame_unref(Dst);
  if (rational_is_valid(tb)) {
    Dst->pts = seconds_to_pts_truncated(timestamp, tb);
    Dst->time_base = tb;
  }
  fill_frame_props(*this, Dst);
  for (int i = 0; i < 4; ++i) {
    Dst->data[i] = data[i];
    Dst->linesize[i] = linesize[i];
  }
  MapMasteringDataToFrame(Dst);
  return 0;
}

int32_t TQelPictureBase::AssignToAVFrame(AVFrame* Dst) const {
  // A record without pixels has nothing to copy from.
  if (!Dst || is_empty()) return AVERROR(EINVAL);
  const AVRational tb = Dst->time_base;
  if (rational_is_valid(tb)) {
    Dst->pts = seconds_to_timestamp(timestamp, tb);
    const int64_t frame_dur = seconds_to_timestamp(duration, tb);
    ffcompat::frame_set_duration(Dst, frame_dur == AV_NOPTS_VALUE ? 0 : frame_dur);
  }
  fill_frame_props(*this, Dst);
  const int ret = av_frame_get_buffer(Dst, 0);
  if (ret >= 0) {
    av_image_copy(Dst->data, Dst->linesize, const_cast<const uint8_t**>(data), linesize, pixel_format, width,
                  height);
    MapMasteringDataToFrame(Dst);
  }
  return ret;
}

bool clear_first_row_tail(AVFrame* frame) {
  if (!frame || frame->format != AV_PIX_FMT_YUV420P || frame->width <= 0) return false;
  bool written = false;
  auto clear = [&](int plane, int from, uint8_t value) {
    if (frame->data[plane] && frame->linesize[plane] > from) {
      std::memset(frame->data[plane] + from, value, static_cast<size_t>(frame->linesize[plane] - from));
      written = true;
    }
  };
  clear(0, frame->width, 16);
  // An odd width has one more chroma sample than width / 2: it stays.
  const int chroma_width = (frame->width + 1) / 2;
  clear(1, chroma_width, 128);
  clear(2, chroma_width, 128);
  return written;
}

}  // namespace qel
