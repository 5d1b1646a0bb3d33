// The one picture type of the system, `TQelPictureBase`: up to four planes of
// pixels in any FFmpeg pixel format with their line sizes, the picture's size,
// its blending properties, time, colour description and HDR mastering data.
// A plain value record: it either owns one pixel block (made by alloc, the
// assign operations or LoadFromStream) or is a view onto pixels somebody else
// keeps alive (a frame, another picture). An initialised marker tells a record
// that went through init from stray memory, so any record can be released
// safely. The record has no lock: whoever holds it serialises access.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/rtl_geometry.h"
#include "core/rtl_stream.h"
#include "picture/color_base.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

namespace qel {

// How a picture's pixels combine with a destination when it is blended.
enum EBlendingMode : int32_t {
  BM_ALPHAIGNORE = 0,
  BM_ALPHAMASTER = 1,
  BM_ALPHAOVER = 2,
  BM_ALPHAIN = 3,
  BM_ALPHAOUT = 4,
  BM_ALPHATOP = 5,
  BM_ALPHAXOR = 6,
  BM_ALPHAPLUS = 7,
};

// What blending does to the destination's alpha.
enum EAlphaBlendingMode : int32_t {
  ABM_PRESERVE = 0,
  ABM_BLEND = 1,
  ABM_OVERWRITE = 2,
};

// Quarter turns of the rotation stage of the image chain.
enum EImageRotation : int32_t {
  ROTATE_NONE = 0,
  ROTATE_RIGHT = 1,
  ROTATE_HALF = 2,
  ROTATE_LEFT = 3,
};

// Storage form of the picture stream. VGF_BZIP is zlib's deflate, never bzip2.
enum E_QelPictureBaseFormat : int32_t {
  VGF_RAW = 0,
  VGF_BZIP = 1,
};

// "ALPHAIGNORE" ... "ALPHAPLUS"; empty for any other value.
std::string_view blend_mode_name(EBlendingMode mode);
// "PRESERVE", "BLEND", "OVERWRITE"; empty for any other value.
std::string_view alpha_blend_mode_name(EAlphaBlendingMode mode);

// Bits of `flags`. Bits 0 to 4 are FFmpeg's frame flags and go to and from
// frames unchanged; the higher bits belong to the record.
inline constexpr int32_t kPictFlagCorrupt = 0x1;
inline constexpr int32_t kPictFlagKeyFrame = 0x2;
inline constexpr int32_t kPictFlagDiscarded = 0x4;
inline constexpr int32_t kPictFlagInterlaced = 0x8;
inline constexpr int32_t kPictFlagTopFieldFirst = 0x10;
inline constexpr int32_t kPictFlagMasteringPrimaries = 0x10000;
inline constexpr int32_t kPictFlagMasteringLuminance = 0x20000;
// Content light level has a bit of its own in memory, so a frame with
// mastering luminance but no light level keeps its luminance. The picture
// stream still stores both under bit 17 (see SaveToStream).
inline constexpr int32_t kPictFlagContentLightLevel = 0x40000;

// Largest pixel block a picture may have (with its alignment slack).
inline constexpr int64_t kMaxPictureBufferSize = 268435455;  // 2^28 - 1

// The value the initialised marker holds in this process: drawn once from the
// secure random source, never 0.
uint32_t qelpicture_process_marker();

struct TQelPictureBase;
using PQelPictureBase = TQelPictureBase*;

struct TQelPictureBase {
  uint8_t* data[4] = {};       // first byte of planes 0..3; null for an absent plane
  int32_t linesize[4] = {};    // bytes from one row to the next; 0 for an absent plane
  AVPixelFormat pixel_format = AV_PIX_FMT_YUV420P;  // 0 like every field; AV_PIX_FMT_NONE (-1) for none
  int32_t width = 0;           // pixels
  int32_t height = 0;          // rows
  int32_t main_alpha = 0;      // overall opacity 0..255 applied when blended onto another picture
  EBlendingMode blend_mode = BM_ALPHAIGNORE;
  EAlphaBlendingMode alpha_blend_mode = ABM_PRESERVE;
  double pixel_aspect_ratio = 0;  // pixel width over height; 0 when not given
  double timestamp = 0;           // presentation time in seconds; NaN when not given
  double duration = 0;            // seconds; 0 when not given
  int32_t flags = 0;              // kPictFlag... bits
  // The colour description, as FFmpeg numbers it (kept as plain numbers, so a
  // stored value this build does not name survives).
  int32_t color_range = 0;       // AVColorRange
  int32_t color_primaries = 0;   // AVColorPrimaries
  int32_t color_trc = 0;         // AVColorTransferCharacteristic
  int32_t colorspace = 0;        // AVColorSpace; -1 when not set
  int32_t chroma_location = 0;   // AVChromaLocation
  // Mastering display primaries (CIE 1931 x, y).
  double primary_red_x = 0, primary_red_y = 0;
  double primary_green_x = 0, primary_green_y = 0;
  double primary_blue_x = 0, primary_blue_y = 0;
  double max_luminance = 0, min_luminance = 0;  // mastering display luminance, cd/m²
  uint32_t max_cll = 0, max_fall = 0;           // content light level, cd/m²
  uint8_t* buffer_base = nullptr;  // the owned block, or the first plane of a view
  int32_t buffer_size = 0;         // bytes of the owned block (a subtitle view: width x height)
  int32_t buffer_align = 0;        // alignment the owned block was made with
  bool own_buffer = false;         // buffer_base was allocated by this record
  int32_t av_error = 0;            // last allocation result: an AVERROR, or the size allocated
  // A view of a hardware frame: the frame itself, whose surface holds the
  // pixels (the planes are the frame's handles, not pixels). Such a view is
  // not empty; reading it back goes through the colour converters.
  const AVFrame* hw_frame = nullptr;
  // An alpha plane copy_alphamap added to a planar picture that had none:
  // owned by the record, released by free_data (views never take it over).
  uint8_t* extra_alpha = nullptr;
  uint32_t init_proxy = 0;         // initialised marker: the process marker once init ran

  // --- life cycle and allocation ---

  // All fields zero, then init_props, then the marker.
  void init();
  // Flags, colour description, aspect 1, opacity 255, blend modes, timestamp
  // NaN and duration 0 to their defaults; nothing else.
  void init_props();
  bool is_initialized() const;
  bool is_empty() const;
  // Frees an owned block of an initialised record; and_init then runs init
  // (also when an exception passes). A view keeps its fields with and_init false.
  void free_data(bool and_init);
  // alloc_err, its result kept in av_error; true when not negative.
  bool alloc(int32_t w, int32_t h, AVPixelFormat fmt = AV_PIX_FMT_NONE, int32_t align = 0);
  // One block holding every plane, rows aligned to align (64 when below 1);
  // the size allocated, 0 when nothing had to be done, or a negative AVERROR.
  // A format of -1 and sizes below 1 take the record's. The same size and
  // format as the owned block keep everything; otherwise the record is
  // re-initialised first.
  int32_t alloc_err(int32_t w, int32_t h, AVPixelFormat fmt = AV_PIX_FMT_NONE, int32_t align = 0);
  // What alloc_err would allocate, or a negative AVERROR; 0 without a format.
  int64_t compute_needed_size(int32_t w, int32_t h, AVPixelFormat fmt = AV_PIX_FMT_NONE, int32_t align = 0) const;
  // buffer_size when set, else compute_needed_size of the record's geometry.
  int64_t data_size() const;

  // --- properties and geometry ---

  AVPixelFormat get_pixel_format() const { return pixel_format; }
  void set_pixel_format(AVPixelFormat value) { pixel_format = value; }
  // Never null: an empty descriptor for a format FFmpeg does not know.
  const AVPixFmtDescriptor* pix_fmt_desc() const;
  TRect32 Rect() const { return TRect32{0, 0, width, height}; }
  // Rect in chroma samples.
  TRect32 UVRect() const;
  TRect32 YRect() const { return UVRect(); }
  double display_aspect_ratio() const;
  void set_display_aspect_ratio(double dar);
  bool has_pixel_aspect() const;
  bool has_alpha_plane() const;
  bool is_different(const TQelPictureBase& src) const;
  bool same_linesize(const TQelPictureBase& src) const;
  // The byte of the pixel (x, y) of a plane (index taken modulo 4), the
  // coordinates clamped into the picture; null for an absent plane.
  uint8_t* pixel_address(int32_t plane, int32_t x, int32_t y) const;
  void pixel_planes(int32_t x, int32_t y, uint8_t* pplanes[4]) const;
  int32_t plane_height(int32_t n) const;
  int32_t plane_row_size(int32_t n) const;
  bool get_slices(const TRect32& r, uint8_t* slices[4], int32_t strides[4]) const;

  bool is_corrupt() const { return (flags & kPictFlagCorrupt) != 0; }
  bool is_key_frame() const { return (flags & kPictFlagKeyFrame) != 0; }
  bool is_discarded() const { return (flags & kPictFlagDiscarded) != 0; }
  bool is_interlaced() const { return (flags & kPictFlagInterlaced) != 0; }
  void set_interlaced(bool value) { set_flag(kPictFlagInterlaced, value); }
  bool is_top_field_first() const { return (flags & kPictFlagTopFieldFirst) != 0; }
  bool has_mastering_primaries() const { return (flags & kPictFlagMasteringPrimaries) != 0; }
  void set_has_mastering_primaries(bool value) { set_flag(kPictFlagMasteringPrimaries, value); }
  bool has_mastering_luminance() const { return (flags & kPictFlagMasteringLuminance) != 0; }
  void set_has_mastering_luminance(bool value) { set_flag(kPictFlagMasteringLuminance, value); }
  bool has_content_light_level() const { return (flags & kPictFlagContentLightLevel) != 0; }
  void set_has_content_light_level(bool value) { set_flag(kPictFlagContentLightLevel, value); }

  // "1.50 sec.: yuv420p, 720x576, DAR 1.25, key frame, interlaced"; empty for
  // a record that is not initialised.
  std::string desc() const;

  // --- views (never copy pixels; the record does not own them) ---

  bool MapFromQELPict(const TQelPictureBase& aPict);
  bool MapFromAvPicture(uint8_t* const src_data[4], const int32_t src_linesize[4], int32_t w, int32_t h,
                        AVPixelFormat fmt, bool and_init_props);
  bool MapFromAVFrame(const AVFrame* aFrame);
  bool MapIntersect(const TRect32& aRect, const TQelPictureBase& APict);
  bool MapOffset(int32_t left, int32_t top, const TQelPictureBase& APict);
  // A PAL8 view of a bitmap subtitle rectangle of 1 to 256 colours.
  bool MapFromAvSubtitleRect(const AVSubtitleRect* stt_rect, double Ts);

  // --- owned copies ---

  bool AssignFromPictureData(const uint8_t* const src_data[4], const int32_t src_linesize[4], AVPixelFormat fmt,
                             int32_t w, int32_t h);
  bool AssignFromQELPict(const TQelPictureBase& aPict);
  bool AssignFromAvFrame(const AVFrame* aFrame);
  void copy_props(const TQelPictureBase& src);
  // This picture becomes an owned copy of src (qelpicture_helpers.cpp). A
  // hardware view is read back into YUV 4:2:0 (BGRA for RGB surfaces); false
  // when src is empty, an allocation fails or nothing was read back.
  bool CopyFrom(const TQelPictureBase& src);

  // --- pixel operations (qelpicture_ops.cpp) ---
  // Rectangles are clipped to Rect(); a picture that is empty, a rectangle
  // outside it or a format an operation does not handle leaves the pixels as
  // they were.

  // Turns the record into an owned picture of that format and size (0 or
  // less: the picture's own), scaled with swscale's scaler_flags algorithm;
  // rows aligned to 64 bytes with align64, else packed. RGB targets get an
  // unspecified colour description. False (picture unchanged) when it is not
  // initialised or the new picture cannot be made.
  bool convert(AVPixelFormat fmt, int32_t w, int32_t h, bool align64, int32_t scaler_flags);
  // Colour fills by the format's colour model: grey (8 and 16 bits), planar
  // 8-bit YUV with or without alpha plane, packed RGB of 16, 24 or 32 bits.
  void FillRGB(const TRect32& fill_rect, uint8_t R, uint8_t G, uint8_t B, uint8_t A);
  void FillRGB(uint8_t R, uint8_t G, uint8_t B, uint8_t A) { FillRGB(Rect(), R, G, B, A); }
  void FillYUV(const TRect32& fill_rect, uint8_t Y, uint8_t U, uint8_t V, uint8_t A, bool full_scale);
  void FillYUV(uint8_t Y, uint8_t U, uint8_t V, uint8_t A, bool full_scale) { FillYUV(Rect(), Y, U, V, A, full_scale); }
  // A user-interface colour through the colour hook (ColorToRGB).
  void FillColor(const TRect32& fill_rect, int32_t color, uint8_t A);
  void FillColor(int32_t color, uint8_t A) { FillColor(Rect(), color, A); }
  // The alpha byte of packed 32-bit formats with alpha, or the alpha plane.
  void FillAlpha(const TRect32& fill_rect, uint8_t Alpha);
  void FillAlpha(uint8_t Alpha) { FillAlpha(Rect(), Alpha); }
  // BGRA only: every 4-byte group of every row (padding included) gets a grey
  // of luma LowBound + a random 0 .. (UpBound - LowBound) mod 256 - 1, and A.
  void FillNoise(uint8_t LowBound, uint8_t UpBound, uint8_t A);
  // Everything outside pad_rect: planar 8-bit YUV, NV12, packed 24/32-bit RGB.
  void FillPaddingRGB(const TRect32& pad_rect, uint8_t R, uint8_t G, uint8_t B, uint8_t A);
  void FillPaddingYUV(const TRect32& pad_rect, uint8_t Y, uint8_t U, uint8_t V, uint8_t A, bool full_scale);
  void FillPaddingColor(const TRect32& pad_rect, int32_t color, uint8_t A);
  // Scales aSrc's rectangle into this picture's rectangle, blending by aSrc's
  // blend modes; false when aSrc is empty or no scaler could be made.
  bool merge(const TQelPictureBase& aSrc, const TRect32& aSrcRect, const TRect32& aDstRect);
  // This picture takes src's format and size when they differ, then src is
  // blended over it and its properties taken; false when the geometry could
  // not be matched.
  bool merge(const TQelPictureBase& src);
  // The same with src blended at the opacity aAlpha (swscale, bicubic).
  bool merge(const TQelPictureBase& src, uint8_t aAlpha);
  // Renders every bitmap rectangle of the subtitle, scaled, into this picture
  // (allocated as transparent black over the scaled bounding box, which goes
  // to rect, its edges made even). False when the box is empty or a
  // rectangle could not be drawn.
  bool AssignFromAVSubtitle(const AVSubtitle* subtitle, AVPixelFormat fmt, double x_scale, double y_scale,
                            TRect32& rect);
  // An owned picture of the rectangle's palette bitmap in fmt (its size
  // rounded up to the chroma block), through the colour converters.
  bool AssignFromAVSubtitleRect(const AVSubtitleRect* stt_rect, AVPixelFormat fmt);
  // Narrows aDstRect symmetrically to the picture's display aspect.
  void FitPictureInRect(TRect32& aDstRect, double aDstDAR, double aDstSAR) const;
  // Width and height at most those of R within Rect(); planes stay.
  void ShrinkToRect(const TRect32& R);
  // Writes an 8-bit alpha map (one byte every pix_inc bytes; awidth 0 means
  // width) into the alpha plane (made for planar formats without one) or the
  // alpha bytes of packed formats; false without a map or alpha.
  bool copy_alphamap(const uint8_t* Map, int32_t awidth, int32_t pix_inc);
  // The colour of one pixel (coordinates clamped); 0 for formats not read.
  TBGRA BGRA(int32_t X, int32_t Y) const;
  // Mean squared colour step between neighbouring grid samples over the
  // steps that differ, 0..1; 0 when none differs.
  double compute_complexity(int32_t sampling) const;
  // Shannon entropy in bits (0..8) of luma over grid samples.
  double compute_entropy(int32_t step) const;

  // --- frames ---

  bool CopyMasteringData(const AVFrame* aFrame);
  bool MapMasteringDataToFrame(AVFrame* aFrame) const;
  // The frame references the record's pixels and owns nothing; 0 or -22.
  int32_t MapToAVFrame(AVFrame* Dst) const;
  // The frame gets buffers of its own holding a copy of the pixels; 0, -22, or
  // the error of av_frame_get_buffer.
  int32_t AssignToAVFrame(AVFrame* Dst) const;

  // --- picture stream (qelpicture_base_stream.cpp) ---

  bool SaveToStream(TStream* Stream, E_QelPictureBaseFormat aStorageFormat = VGF_RAW) const;
  bool LoadFromStream(TStream* Stream, E_QelPictureBaseFormat& aStorageFormat);
  static bool IsQelPictureStream(TStream* Stream, E_QelPictureBaseFormat& aStorageFormat);
  // Writes under a temporary name beside the file and renames it onto the
  // file when complete, so a failed save never leaves a damaged file.
  bool SaveToFile(std::string_view file_path, E_QelPictureBaseFormat aStorageFormat = VGF_RAW) const;
  bool LoadFromFile(std::string_view file_path);

 private:
  void set_flag(int32_t bit, bool value) { flags = value ? (flags | bit) : (flags & ~bit); }
};

// For YUV 4:2:0 frames: the bytes after the picture's width in the first row
// of each plane become black (16 in luma, 128 in chroma); true when any byte
// was written.
bool clear_first_row_tail(AVFrame* frame);

}  // namespace qel
