// TYUVtoYUVConverter: limited-range YUV pictures of other layouts and depths
// to 8-bit planar 4:2:0. Chroma is sub-sampled by truncated averages of the
// samples covering each destination chroma sample (edge samples average what
// the picture has), deep samples are shifted down to 8 bits, and the two
// 10-bit 4:2:2 and 4:4:4 layouts are also taken from BT.709 to BT.601.
#include <algorithm>
#include <cstring>

#include "ffmpeg/ffmpeg_records.h"
#include "ffmpeg/ffmpeg_stream_io.h"
#include "picture/U_ColorSpaceConversion.h"
#include "picture/blender_lowlevel.h"

namespace qel {

namespace {

enum class EProc { None, Planar8, Packed422, NV12, Deep420, P422_10, P444_10 };

EProc proc_for(AVPixelFormat f) {
  switch (f) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUV410P:
    case AV_PIX_FMT_YUV411P:
    case AV_PIX_FMT_YUV440P: return EProc::Planar8;
    case AV_PIX_FMT_YUYV422:
    case AV_PIX_FMT_UYVY422: return EProc::Packed422;
    case AV_PIX_FMT_NV12: return EProc::NV12;
    case AV_PIX_FMT_YUV420P9LE:
    case AV_PIX_FMT_YUV420P9BE:
    case AV_PIX_FMT_YUV420P10LE:
    case AV_PIX_FMT_YUV420P10BE:
    case AV_PIX_FMT_YUV420P16LE:
    case AV_PIX_FMT_YUV420P16BE: return EProc::Deep420;
    case AV_PIX_FMT_YUV422P10LE: return EProc::P422_10;
    case AV_PIX_FMT_YUV444P10LE: return EProc::P444_10;
    default: return EProc::None;
  }
}

inline int32_t le10(const uint8_t* p) { return (p[0] | (p[1] << 8)) & 1023; }

class TYUVtoYUVConverter final : public TColorConverterBase {
 public:
  TYUVtoYUVConverter(AVPixelFormat src, AVPixelFormat dst);

 private:
  bool planar8(const TQelPictureBase& s, const TQelPictureBase& d, int32_t start, int32_t count) const;
  bool packed422(const TQelPictureBase& s, const TQelPictureBase& d, int32_t start, int32_t count) const;
  bool nv12(const TQelPictureBase& s, const TQelPictureBase& d, int32_t start, int32_t count) const;
  bool deep420(const TQelPictureBase& s, const TQelPictureBase& d, int32_t start, int32_t count) const;
  bool p422_10(const TQelPictureBase& s, const TQelPictureBase& d, int32_t start, int32_t count) const;
  bool p444_10(const TQelPictureBase& s, const TQelPictureBase& d, int32_t start, int32_t count) const;

  uint8_t RShift = 0;       // deep sources: depth - 8
  bool big_endian = false;  // deep sources: high byte first
  uint32_t FMask = 0;       // deep sources: the bits of the depth
};

TYUVtoYUVConverter::TYUVtoYUVConverter(AVPixelFormat src, AVPixelFormat dst)
    : TColorConverterBase(TYUVtoYUVConverter_class(), src, dst, false) {
  if (dst != AV_PIX_FMT_YUV420P) return;
  const AVPixFmtDescriptor* desc = pix_fmt_descriptor(src);
  using P = bool (TYUVtoYUVConverter::*)(const TQelPictureBase&, const TQelPictureBase&, int32_t, int32_t) const;
  P proc = nullptr;
  switch (proc_for(src)) {
    case EProc::Planar8: proc = &TYUVtoYUVConverter::planar8; break;
    case EProc::Packed422: proc = &TYUVtoYUVConverter::packed422; break;
    case EProc::NV12: proc = &TYUVtoYUVConverter::nv12; break;
    case EProc::Deep420:
      RShift = static_cast<uint8_t>(desc->comp[0].depth - 8);
      big_endian = pixdesc_is_big_endian(desc);
      FMask = (1u << desc->comp[0].depth) - 1;
      proc = &TYUVtoYUVConverter::deep420;
      break;
    case EProc::P422_10: proc = &TYUVtoYUVConverter::p422_10; break;
    case EProc::P444_10: proc = &TYUVtoYUVConverter::p444_10; break;
    case EProc::None: return;
  }
  FConvert = [this, proc](const TQelPictureBase& s, const TQelPictureBase& d, int32_t start, int32_t count) {
    return (this->*proc)(s, d, start, count);
  };
}

// The chroma rows of a 4:2:0 destination that cover the stripe's rows.
inline void chroma_rows(int32_t start, int32_t count, int32_t& first, int32_t& last) {
  first = start >> 1;
  last = (start + count - 1) >> 1;
}

// Destination chroma sample (cx, cy) covers luma columns xa, xb and rows ya,
// yb (the second ones held inside the picture).
struct TBox {
  int32_t xa, xb, ya, yb;
};
inline TBox box(int32_t cx, int32_t cy, int32_t w, int32_t h) {
  return {2 * cx, std::min(2 * cx + 1, w - 1), 2 * cy, std::min(2 * cy + 1, h - 1)};
}

bool TYUVtoYUVConverter::planar8(const TQelPictureBase& s, const TQelPictureBase& d, int32_t start,
                                 int32_t count) const {
  const int32_t w = s.width, h = s.height;
  for (int32_t y = start; y < start + count; ++y)
    std::memcpy(d.pixel_address(0, 0, y), s.pixel_address(0, 0, y), static_cast<size_t>(w));
  const int32_t sx = SrcXShift, sy = SrcYShift, cw = (w + 1) >> 1;
  int32_t c0, c1;
  chroma_rows(start, count, c0, c1);
  for (int plane = 1; plane <= 2; ++plane) {
    for (int32_t cy = c0; cy <= c1; ++cy) {
      const TBox b0 = box(0, cy, w, h);
      const uint8_t* ra = s.data[plane] + static_cast<ptrdiff_t>(b0.ya >> sy) * s.linesize[plane];
      const uint8_t* rb = s.data[plane] + static_cast<ptrdiff_t>(b0.yb >> sy) * s.linesize[plane];
      uint8_t* out = d.data[plane] + static_cast<ptrdiff_t>(cy) * d.linesize[plane];
      if (sx == 1 && sy == 1) {
        std::memcpy(out, ra, static_cast<size_t>(cw));
        continue;
      }
      for (int32_t cx = 0; cx < cw; ++cx) {
        const int32_t xa = (2 * cx) >> sx, xb = std::min(2 * cx + 1, w - 1) >> sx;
        out[cx] = static_cast<uint8_t>((ra[xa] + ra[xb] + rb[xa] + rb[xb]) >> 2);
      }
    }
  }
  return true;
}

bool TYUVtoYUVConverter::packed422(const TQelPictureBase& s, const TQelPictureBase& d, int32_t start,
                                   int32_t count) const {
  const bool yuyv = src_pix == AV_PIX_FMT_YUYV422;
  const int32_t yo = yuyv ? 0 : 1, uo = yuyv ? 1 : 0, vo = yuyv ? 3 : 2;
  const int32_t w = s.width, h = s.height, cw = (w + 1) >> 1;
  for (int32_t y = start; y < start + count; ++y) {
    const uint8_t* p = s.pixel_address(0, 0, y);
    uint8_t* out = d.pixel_address(0, 0, y);
    for (int32_t x = 0; x < w; ++x) out[x] = p[2 * x + yo];
  }
  int32_t c0, c1;
  chroma_rows(start, count, c0, c1);
  for (int32_t cy = c0; cy <= c1; ++cy) {
    const TBox b0 = box(0, cy, w, h);
    const uint8_t* ra = s.pixel_address(0, 0, b0.ya);
    const uint8_t* rb = s.pixel_address(0, 0, b0.yb);
    uint8_t* pu = d.data[1] + static_cast<ptrdiff_t>(cy) * d.linesize[1];
    uint8_t* pv = d.data[2] + static_cast<ptrdiff_t>(cy) * d.linesize[2];
    for (int32_t cx = 0; cx < cw; ++cx) {
      pu[cx] = static_cast<uint8_t>((ra[4 * cx + uo] + rb[4 * cx + uo]) >> 1);
      pv[cx] = static_cast<uint8_t>((ra[4 * cx + vo] + rb[4 * cx + vo]) >> 1);
    }
  }
  return true;
}

bool TYUVtoYUVConverter::nv12(const TQelPictureBase& s, const TQelPictureBase& d, int32_t start,
                              int32_t count) const {
  const int32_t w = s.width, cw = (w + 1) >> 1;
  for (int32_t y = start; y < start + count; ++y)
    std::memcpy(d.pixel_address(0, 0, y), s.pixel_address(0, 0, y), static_cast<size_t>(w));
  int32_t c0, c1;
  chroma_rows(start, count, c0, c1);
  deinterleave2_rows(s.data[1] + static_cast<ptrdiff_t>(c0) * s.linesize[1], s.linesize[1],
                     d.data[1] + static_cast<ptrdiff_t>(c0) * d.linesize[1], d.linesize[1],
                     d.data[2] + static_cast<ptrdiff_t>(c0) * d.linesize[2], d.linesize[2], cw, c1 - c0 + 1);
  return true;
}

bool TYUVtoYUVConverter::deep420(const TQelPictureBase& s, const TQelPictureBase& d, int32_t start,
                                 int32_t count) const {
  // A plain shift keeps the video range (10-bit white 940 stays 235);
  // samples wider than the depth lose their extra bits first.
  const int32_t hi = big_endian ? 0 : 1, lo = big_endian ? 1 : 0;
  auto line = [&](const uint8_t* p, uint8_t* out, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
      const uint32_t v = ((static_cast<uint32_t>(p[2 * k + hi]) << 8) | p[2 * k + lo]) & FMask;
      out[k] = static_cast<uint8_t>(v >> RShift);
    }
  };
  const int32_t w = s.width, cw = (w + 1) >> 1;
  for (int32_t y = start; y < start + count; ++y) line(s.pixel_address(0, 0, y), d.pixel_address(0, 0, y), w);
  int32_t c0, c1;
  chroma_rows(start, count, c0, c1);
  for (int plane = 1; plane <= 2; ++plane)
    for (int32_t cy = c0; cy <= c1; ++cy)
      line(s.data[plane] + static_cast<ptrdiff_t>(cy) * s.linesize[plane],
           d.data[plane] + static_cast<ptrdiff_t>(cy) * d.linesize[plane], cw);
  return true;
}

bool TYUVtoYUVConverter::p422_10(const TQelPictureBase& s, const TQelPictureBase& d, int32_t start,
                                 int32_t count) const {
  const int32_t* M = YUVMatrixFixed.data();
  const int32_t w = std::min(s.width, d.width), h = s.height, cw = (w + 1) >> 1;
  int32_t c0, c1;
  chroma_rows(start, count, c0, c1);
  const int32_t end = start + count;
  for (int32_t cy = c0; cy <= c1; ++cy) {
    const TBox b0 = box(0, cy, w, h);
    const uint8_t* ua = s.data[1] + static_cast<ptrdiff_t>(b0.ya) * s.linesize[1];
    const uint8_t* ub = s.data[1] + static_cast<ptrdiff_t>(b0.yb) * s.linesize[1];
    const uint8_t* va = s.data[2] + static_cast<ptrdiff_t>(b0.ya) * s.linesize[2];
    const uint8_t* vb = s.data[2] + static_cast<ptrdiff_t>(b0.yb) * s.linesize[2];
    uint8_t* pu = d.data[1] + static_cast<ptrdiff_t>(cy) * d.linesize[1];
    uint8_t* pv = d.data[2] + static_cast<ptrdiff_t>(cy) * d.linesize[2];
    for (int32_t cx = 0; cx < cw; ++cx) {
      const int32_t U = ((le10(ua + 2 * cx) + le10(ub + 2 * cx)) >> 1) - 512;
      const int32_t V = ((le10(va + 2 * cx) + le10(vb + 2 * cx)) >> 1) - 512;
      const int32_t dY = U * M[1] + V * M[2];
      for (int32_t y = std::max(b0.ya, start); y <= b0.yb && y < end; ++y) {
        const uint8_t* sy = s.data[0] + static_cast<ptrdiff_t>(y) * s.linesize[0];
        uint8_t* dy = d.data[0] + static_cast<ptrdiff_t>(y) * d.linesize[0];
        for (int32_t x = 2 * cx; x <= std::min(2 * cx + 1, w - 1); ++x)
          dy[x] = static_cast<uint8_t>(std::clamp((le10(sy + 2 * x) * (1 << 20) + dY) >> 22, 16, 235));
      }
      pu[cx] = static_cast<uint8_t>(std::clamp((U * M[4] + V * M[5] + (1 << 29)) >> 22, 16, 240));
      pv[cx] = static_cast<uint8_t>(std::clamp((U * M[7] + V * M[8] + (1 << 29)) >> 22, 16, 240));
    }
  }
  return true;
}

bool TYUVtoYUVConverter::p444_10(const TQelPictureBase& s, const TQelPictureBase& d, int32_t start,
                                 int32_t count) const {
  const int32_t* M = YUVMatrixFixed.data();
  const int32_t w = std::min(s.width, d.width), h = s.height, cw = (w + 1) >> 1;
  for (int32_t y = start; y < start + count; ++y) {
    const uint8_t* sy = s.data[0] + static_cast<ptrdiff_t>(y) * s.linesize[0];
    uint8_t* dy = d.data[0] + static_cast<ptrdiff_t>(y) * d.linesize[0];
    for (int32_t x = 0; x < w; ++x) dy[x] = static_cast<uint8_t>(std::clamp(le10(sy + 2 * x) >> 2, 16, 235));
  }
  int32_t c0, c1;
  chroma_rows(start, count, c0, c1);
  for (int32_t cy = c0; cy <= c1; ++cy) {
    const TBox b0 = box(0, cy, w, h);
    const uint8_t* ua = s.data[1] + static_cast<ptrdiff_t>(b0.ya) * s.linesize[1];
    const uint8_t* ub = s.data[1] + static_cast<ptrdiff_t>(b0.yb) * s.linesize[1];
    const uint8_t* va = s.data[2] + static_cast<ptrdiff_t>(b0.ya) * s.linesize[2];
    const uint8_t* vb = s.data[2] + static_cast<ptrdiff_t>(b0.yb) * s.linesize[2];
    uint8_t* pu = d.data[1] + static_cast<ptrdiff_t>(cy) * d.linesize[1];
    uint8_t* pv = d.data[2] + static_cast<ptrdiff_t>(cy) * d.linesize[2];
    for (int32_t cx = 0; cx < cw; ++cx) {
      const int32_t xa = 2 * cx, xb = std::min(2 * cx + 1, w - 1);
      const int32_t U = ((le10(ua + 2 * xa) + le10(ua + 2 * xb) + le10(ub + 2 * xa) + le10(ub + 2 * xb)) >> 2) - 512;
      const int32_t V = ((le10(va + 2 * xa) + le10(va + 2 * xb) + le10(vb + 2 * xa) + le10(vb + 2 * xb)) >> 2) - 512;
      pu[cx] = static_cast<uint8_t>(std::clamp((U * M[4] + V * M[5] + (1 << 29)) >> 22, 16, 239));
      pv[cx] = static_cast<uint8_t>(std::clamp((U * M[7] + V * M[8] + (1 << 29)) >> 22, 16, 239));
    }
  }
  return true;
}

bool yuv_to_yuv_can_convert(AVPixelFormat src, AVPixelFormat dst) {
  return pixdesc_color_model(pix_fmt_descriptor(src)) == 2 && dst == AV_PIX_FMT_YUV420P;
}

std::unique_ptr<TColorConverterBase> yuv_to_yuv_create(AVPixelFormat src, AVPixelFormat dst, float, float, float,
                                                       bool) {
  return std::make_unique<TYUVtoYUVConverter>(src, dst);
}

}  // namespace

const TColorConverterClass& TYUVtoYUVConverter_class() {
  static const TColorConverterClass klass{"TYUVtoYUVConverter", yuv_to_yuv_can_convert, yuv_to_yuv_create};
  return klass;
}

}  // namespace qel
