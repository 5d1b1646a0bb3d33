#include "picture/qelpicture_lowlevel.h"

#include <algorithm>
#include <cstring>

#include "picture/blender_lowlevel.h"

extern "C" {
#include <libavutil/common.h>
}

namespace qel {

namespace {

template <typename T>
bool rotate_plane(const uint8_t* src, uint8_t* dst, int32_t src_stride, int32_t dst_stride, int32_t width,
                  int32_t height, int32_t rotation) {
  if (!src || !dst) return false;
  if (rotation < 0 || rotation > 3) return false;
  constexpr size_t n = sizeof(T);
  auto put = [&](int32_t row, int32_t col, const uint8_t* sample) {
    std::memcpy(dst + static_cast<intptr_t>(row) * dst_stride + static_cast<size_t>(col) * n, sample, n);
  };
  for (int32_t i = 0; i < height; ++i) {
    const uint8_t* s = src + static_cast<intptr_t>(i) * src_stride;
    switch (rotation) {
      case 0:
        std::memcpy(dst + static_cast<intptr_t>(i) * dst_stride, s, static_cast<size_t>(std::max(width, 0)) * n);
        break;
      case 1:  // row i becomes column height - 1 - i, top to bottom
        for (int32_t x = 0; x < width; ++x) put(x, height - 1 - i, s + x * n);
        break;
      case 2:  // row i becomes row height - 1 - i, reversed
        for (int32_t x = 0; x < width; ++x) put(height - 1 - i, width - 1 - x, s + x * n);
        break;
      default:  // row i becomes column i, bottom to top
        for (int32_t x = 0; x < width; ++x) put(width - 1 - x, i, s + x * n);
        break;
    }
  }
  return true;
}

bool is_deinterlaced_yuv(AVPixelFormat fmt) {
  switch (fmt) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUV410P:
    case AV_PIX_FMT_YUV411P:
    case AV_PIX_FMT_GRAY8:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUV440P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
      return true;
    default:
      return false;
  }
}

// Rows and row bytes of plane n of a picture (8-bit samples).
void plane_size(const TQelPictureBase& p, int n, int32_t& w, int32_t& h) {
  const AVPixFmtDescriptor* d = p.pix_fmt_desc();
  w = p.width;
  h = p.height;
  if (n == 1 || n == 2) {
    w = AV_CEIL_RSHIFT(w, d->log2_chroma_w);
    h = AV_CEIL_RSHIFT(h, d->log2_chroma_h);
  }
}

void deinterlace_common(const TQelPictureBase& src, TQelPictureBase& dst, int n, int32_t low, int32_t high) {
  int32_t sw, sh, dw, dh;
  plane_size(src, n, sw, sh);
  plane_size(dst, n, dw, dh);
  deinterlace_plane(src.data[n], src.linesize[n], dst.data[n], dst.linesize[n], std::min(sw, dw), std::min(sh, dh),
                    low, high);
}

}  // namespace

bool rotate_plane8(const uint8_t* src, uint8_t* dst, int32_t src_stride, int32_t dst_stride, int32_t width,
                   int32_t height, int32_t rotation) {
  return rotate_plane<uint8_t>(src, dst, src_stride, dst_stride, width, height, rotation);
}

bool rotate_plane32(const uint8_t* src, uint8_t* dst, int32_t src_stride, int32_t dst_stride, int32_t width,
                    int32_t height, int32_t rotation) {
  return rotate_plane<uint32_t>(src, dst, src_stride, dst_stride, width, height, rotation);
}

void deinterlace_plane(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width_bytes,
                       int32_t height, int32_t low, int32_t high) {
  if (!src || !dst || width_bytes <= 0 || height <= 0) return;
  auto row = [&](int32_t i) { return src + static_cast<intptr_t>(std::clamp(i, 0, height - 1)) * src_stride; };
  for (int32_t i = 0; i < height; ++i) {
    uint8_t* out = dst + static_cast<intptr_t>(i) * dst_stride;
    if (i % 2 == 0) {
      std::memmove(out, row(i), static_cast<size_t>(width_bytes));
    } else {
      row_procs.deinterlace_line(row(i - 2), row(i - 1), row(i), row(i + 1), row(i + 2), out, width_bytes, low,
                                 high);
    }
  }
}

bool deinterlace_format_supported(AVPixelFormat fmt) { return is_deinterlaced_yuv(fmt) || fmt == AV_PIX_FMT_BGRA; }

bool deinterlace_picture(const TQelPictureBase& src, TQelPictureBase& dst) {
  const AVPixelFormat fmt = src.pixel_format;
  if (is_deinterlaced_yuv(fmt)) {
    const bool limited = src.color_range == AVCOL_RANGE_MPEG;
    const int32_t luma_low = limited ? 16 : 0, luma_high = limited ? 235 : 255;
    if (src.data[0] && dst.data[0]) deinterlace_common(src, dst, 0, luma_low, luma_high);
    if (src.has_alpha_plane() && dst.has_alpha_plane()) deinterlace_common(src, dst, 3, luma_low, luma_high);
    for (int n = 1; n <= 2; ++n)
      if (src.data[n] && dst.data[n]) deinterlace_common(src, dst, n, limited ? 16 : 0, limited ? 239 : 255);
    return true;
  }
  if (fmt == AV_PIX_FMT_BGRA) {
    if (!src.data[0] || !dst.data[0] || dst.pixel_format != fmt) return false;
    deinterlace_plane(src.data[0], src.linesize[0], dst.data[0], dst.linesize[0], std::min(src.width, dst.width) * 4,
                      std::min(src.height, dst.height), 0, 255);
    return true;
  }
  return false;
}

bool frame_fill_padding(AVFrame* frame) {
  if (!frame || frame->format != AV_PIX_FMT_YUV420P || frame->width <= 0) return false;
  bool filled = false;
  for (int plane = 0; plane < 3; ++plane) {
    const int32_t width = plane == 0 ? frame->width : AV_CEIL_RSHIFT(frame->width, 1);
    const int32_t linesize = frame->linesize[plane];
    if (!frame->data[plane] || linesize <= width) continue;
    std::memset(frame->data[plane] + width, plane == 0 ? 16 : 128, static_cast<size_t>(linesize - width));
    filled = true;
  }
  return filled;
}

}  // namespace qel
