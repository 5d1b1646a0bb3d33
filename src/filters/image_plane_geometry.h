// The bytes per row and the rows of one plane of a picture, as FFmpeg lays
// planes out (chroma sizes rounded up), so a routine that walks them covers
// every row a frame or an allocated picture holds, odd sizes included.
#pragma once

#include <cstdint>

#include "picture/qelpicture_base.h"

extern "C" {
#include <libavutil/common.h>
#include <libavutil/imgutils.h>
}

namespace qel {

// Planes the picture's format has (0 for an unknown format).
inline int32_t picture_plane_count(const TQelPictureBase& p) {
  const int n = av_pix_fmt_count_planes(p.pixel_format);
  return n > 0 ? n : 0;
}

// Bytes of one row of plane n holding pixels; 0 for an absent plane.
inline int32_t picture_plane_bytes(const TQelPictureBase& p, int32_t n) {
  if (n < 0 || n > 3 || p.data[n] == nullptr || p.width <= 0) return 0;
  const int bytes = av_image_get_linesize(p.pixel_format, p.width, n);
  return bytes > 0 ? bytes : 0;
}

// Rows of plane n; 0 for an absent plane.
inline int32_t picture_plane_rows(const TQelPictureBase& p, int32_t n) {
  if (n < 0 || n > 3 || p.data[n] == nullptr || p.height <= 0) return 0;
  if (n == 1 || n == 2) return AV_CEIL_RSHIFT(p.height, p.pix_fmt_desc()->log2_chroma_h);
  return p.height;
}

inline uint8_t* picture_row(const TQelPictureBase& p, int32_t n, int32_t row) {
  return p.data[n] + static_cast<intptr_t>(row) * p.linesize[n];
}

}  // namespace qel
