// Whole-plane primitives: quarter-turn rotation of 8-bit and 32-bit planes,
// the field deinterlacer (a five-tap vertical low-pass on every second row)
// for planes and pictures, and the black fill of a decoded frame's padding.
#pragma once

#include <cstdint>

#include "picture/qelpicture_base.h"

namespace qel {

// Rotation 0 copies, 1 turns a quarter clockwise, 2 a half, 3 a quarter
// counter-clockwise; width and height are the source's, the destination must
// be sized for the turned plane. False for a null plane or another rotation.
bool rotate_plane8(const uint8_t* src, uint8_t* dst, int32_t src_stride, int32_t dst_stride, int32_t width,
                   int32_t height, int32_t rotation);
bool rotate_plane32(const uint8_t* src, uint8_t* dst, int32_t src_stride, int32_t dst_stride, int32_t width,
                    int32_t height, int32_t rotation);

// Even rows are copied; odd row 2k+1 is filtered over rows 2k-1 .. 2k+3 (the
// first and last rows repeated past the edges), each byte clamped to
// low..high.
void deinterlace_plane(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width_bytes,
                       int32_t height, int32_t low, int32_t high);

// The formats deinterlace_picture works on (the deinterlacing filter's too).
bool deinterlace_format_supported(AVPixelFormat fmt);

// 8-bit planar YUV and grey formats: luma (and alpha when both have it) with
// the luma range, chroma planes when both have them with 16..239 for limited
// range; BGRA onto BGRA as 4 bytes a pixel. Planes are worked over the part
// both pictures hold. False, nothing written, for any other format.
bool deinterlace_picture(const TQelPictureBase& src, TQelPictureBase& dst);

// A planar 4:2:0 frame (AV_PIX_FMT_YUV420P only): the bytes between the
// picture's width and the line size on the first row of each plane become
// black, luma 16 and chroma 128 (chroma from the chroma width on), so code
// that reads whole rows never meets the decoder's leftovers there. True when
// something was filled.
bool frame_fill_padding(AVFrame* frame);

}  // namespace qel
