// TRGBToYUVTable: packed RGB (32, 24, 5-6-5 and 3-3-2 bits) and gray
// pictures to the planar, packed and semi-planar YUV layouts. Each colour
// byte's contribution to Y, U and V is a table entry; chroma is the truncated
// average of the pixels of its block. A 32-bit source that asks for alpha-over
// blending is composited onto a 4:2:0 destination. 32-bit sources to planar
// 4:2:0 take the vector rows where the processor has them and the tables fit
// their integer form (same bytes as the tables).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ffmpeg/ffmpeg_records.h"
#include "ffmpeg/ffmpeg_stream_io.h"
#include "picture/U_ColorSpaceConversion.h"
#include "picture/U_ColorSpaceConversion_simd.h"

namespace qel {

namespace {

// The nearest integer, halves up. The contributions are rounded this way:
// x + 0.5 cut toward zero moves every negative contribution up to one step
// toward zero, so white came out with chroma 130 instead of 128.
inline int32_t round_half_up(double x) { return static_cast<int32_t>(std::floor(x + 0.5)); }

bool is_blue_first(AVPixelFormat f) {
  switch (f) {
    case AV_PIX_FMT_BGR24:
    case AV_PIX_FMT_MONOBLACK:
    case AV_PIX_FMT_RGB8:
    case AV_PIX_FMT_RGB4:
    case AV_PIX_FMT_RGB4_BYTE:
    case AV_PIX_FMT_ABGR:
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_RGB565LE:
    case AV_PIX_FMT_RGB555LE: return true;
    default: return false;
  }
}

enum class ESrc { None, S32, S24, S565, S332, Gray8, Gray16 };

ESrc src_kind(AVPixelFormat f) {
  switch (f) {
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_ARGB:
    case AV_PIX_FMT_ABGR: return ESrc::S32;
    case AV_PIX_FMT_RGB24:
    case AV_PIX_FMT_BGR24: return ESrc::S24;
    case AV_PIX_FMT_RGB565LE:
    case AV_PIX_FMT_BGR565LE: return ESrc::S565;
    case AV_PIX_FMT_RGB8:
    case AV_PIX_FMT_BGR8: return ESrc::S332;
    case AV_PIX_FMT_GRAY8: return ESrc::Gray8;
    case AV_PIX_FMT_GRAY16LE:
    case AV_PIX_FMT_GRAY16BE: return ESrc::Gray16;
    default: return ESrc::None;
  }
}

enum class ELayout { None, Planar, YUYV, UYVY, UYYVYY411, NV12, NV21 };

ELayout dst_layout(AVPixelFormat f) {
  switch (f) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUV410P:
    case AV_PIX_FMT_YUV411P:
    case AV_PIX_FMT_YUVJ411P:
    case AV_PIX_FMT_YUV440P:
    case AV_PIX_FMT_YUVJ440P: return ELayout::Planar;
    case AV_PIX_FMT_YUYV422: return ELayout::YUYV;
    case AV_PIX_FMT_UYVY422: return ELayout::UYVY;
    case AV_PIX_FMT_UYYVYY411: return ELayout::UYYVYY411;
    case AV_PIX_FMT_NV12: return ELayout::NV12;
    case AV_PIX_FMT_NV21: return ELayout::NV21;
    default: return ELayout::None;
  }
}

struct TPixelYUV {
  uint8_t Y;
  int32_t u, v;  // chroma contributions without the 128 bias
};

class TRGBToYUVTable final : public TColorConverterBase {
 public:
  TRGBToYUVTable(AVPixelFormat src, AVPixelFormat dst, bool UseBT709);

 private:
  // Source pixel x of a row: its Y and chroma contributions.
  template <ESrc Kind>
  TPixelYUV pixel_of(const uint8_t* row, int32_t x) const;
  template <ESrc Kind, int BW, int BH>
  void blocks(const TQelPictureBase& src, const TQelPictureBase& dst, int32_t start, int32_t count) const;
  template <ESrc Kind>
  bool convert(const TQelPictureBase& src, const TQelPictureBase& dst, int32_t start, int32_t count) const;
  template <ESrc Kind>
  void alpha_over_420(const TQelPictureBase& src, const TQelPictureBase& dst, int32_t start, int32_t count) const;
  bool gray(const TQelPictureBase& src, const TQelPictureBase& dst, int32_t start, int32_t count) const;
  void copy_alpha(const TQelPictureBase& src, const TQelPictureBase& dst, int32_t start, int32_t count) const;

  bool AlphaIsFirstByte = false;
  bool FullScale = false;
  ELayout FLayout = ELayout::None;
  int16_t RGBY[3][256] = {};
  int16_t RGBU[3][256] = {};
  int16_t RGBV[3][256] = {};
  // The same numbers for the vector rows (32-bit sources).
  bool FVector = false;
  color_simd::TRGB32ToYUVCoeffs FCoeffs;
};

TRGBToYUVTable::TRGBToYUVTable(AVPixelFormat src, AVPixelFormat dst, bool UseBT709)
    : TColorConverterBase(TRGBToYUVTable_class(), src, dst, UseBT709) {
  FullScale = pixdesc_color_model(pix_fmt_descriptor(dst)) != 2;
  const TColorMatrix& M = (FullScale ? ColorMatrices : ColorMatricesLimited)[UseBT709 ? 1 : 0];
  const int32_t offset = FullScale ? 0 : 16;
  const ESrc kind = src_kind(src);
  const bool blue_first = is_blue_first(src);
  FLayout = dst_layout(dst);
  // Column of M for a channel: 0 red, 1 green, 2 blue.
  auto fill = [&](int part, int channel) {
    for (int i = 0; i < 256; ++i) {
      RGBY[part][i] = static_cast<int16_t>(round_half_up(M[channel] * i) + (part == 0 ? offset : 0));
      RGBU[part][i] = static_cast<int16_t>(round_half_up(M[3 + channel] * i));
      RGBV[part][i] = static_cast<int16_t>(round_half_up(M[6 + channel] * i));
    }
  };
  switch (kind) {
    case ESrc::S32:
    case ESrc::S24:
      AlphaIsFirstByte = src == AV_PIX_FMT_ARGB || src == AV_PIX_FMT_ABGR;
      fill(0, blue_first ? 2 : 0);
      fill(1, 1);
      fill(2, blue_first ? 0 : 2);
      if (kind == ESrc::S32) {
        FCoeffs.alpha_first = AlphaIsFirstByte;
        FVector = true;
        for (int part = 0; part < 3; ++part) {
          const int channel = part == 1 ? 1 : (part == 0) == blue_first ? 2 : 0;
          auto fit = [&](const int16_t* tab, float slope, color_simd::TFixedLinear& out) {
            FVector = FVector && color_simd::fit_fixed_linear([tab](int32_t i) { return tab[i]; }, 0, 255, slope,
                                                              false, out);
          };
          fit(RGBY[part], M[channel], FCoeffs.y[part]);
          fit(RGBU[part], M[3 + channel], FCoeffs.u[part]);
          fit(RGBV[part], M[6 + channel], FCoeffs.v[part]);
        }
      }
      break;
    case ESrc::S565:
      for (int i = 0; i < 256; ++i) {
        const int32_t L = i, H = i;
        const double lowc = ((L & 31) << 3) | (L & 7);             // the 5-bit field of the low byte
        const double greenL = ((L >> 5) << 2) + ((L >> 5) & 3);  // green bits in the low byte
        const double greenH = (H & 7) << 5;
        const double highc = (H & 0xF8) | ((H >> 3) & 7);  // the 5-bit field of the high byte
        // Red high: blue in the low byte, red in the high one; else exchanged.
        const int lc = blue_first ? 2 : 0, hc = blue_first ? 0 : 2;
        for (int r = 0; r < 3; ++r) {
          const int32_t low = round_half_up(M[3 * r + lc] * lowc + M[3 * r + 1] * greenL) + (r == 0 ? offset : 0);
          const int32_t high = round_half_up(M[3 * r + 1] * greenH + M[3 * r + hc] * highc);
          int16_t(*tab)[256] = r == 0 ? RGBY : r == 1 ? RGBU : RGBV;
          tab[0][i] = static_cast<int16_t>(low);
          tab[1][i] = static_cast<int16_t>(high);
        }
      }
      break;
    case ESrc::S332:
      for (int i = 0; i < 256; ++i) {
        auto e3 = [](int f) { return f * 36 | (f >> 1); };
        int32_t R, G, B;
        if (blue_first) {
          R = e3((i >> 5) & 7), G = e3((i >> 2) & 7), B = (i & 3) * 85;
        } else {
          R = e3(i & 7), G = e3((i >> 3) & 7), B = ((i >> 6) & 3) * 85;
        }
        RGBY[0][i] = static_cast<int16_t>(round_half_up(double{M[0]} * R + double{M[1]} * G + double{M[2]} * B) + offset);
        RGBU[0][i] = static_cast<int16_t>(round_half_up(double{M[3]} * R + double{M[4]} * G + double{M[5]} * B));
        RGBV[0][i] = static_cast<int16_t>(round_half_up(double{M[6]} * R + double{M[7]} * G + double{M[8]} * B));
      }
      break;
    case ESrc::Gray16:
      AlphaIsFirstByte = src == AV_PIX_FMT_GRAY16LE;
      break;
    default: break;
  }
  if (FLayout == ELayout::None) return;
  auto bind = [this](auto tag) {
    constexpr ESrc K = decltype(tag)::value;
    FConvert = [this](const TQelPictureBase& s, const TQelPictureBase& d, int32_t start, int32_t count) {
      return convert<K>(s, d, start, count);
    };
  };
  switch (kind) {
    case ESrc::S32: bind(std::integral_constant<ESrc, ESrc::S32>{}); break;
    case ESrc::S24: bind(std::integral_constant<ESrc, ESrc::S24>{}); break;
    case ESrc::S565: bind(std::integral_constant<ESrc, ESrc::S565>{}); break;
    case ESrc::S332: bind(std::integral_constant<ESrc, ESrc::S332>{}); break;
    case ESrc::Gray8:
    case ESrc::Gray16:
      // Gray pictures only have a procedure for planar destinations.
      if (FLayout == ELayout::Planar)
        FConvert = [this](const TQelPictureBase& s, const TQelPictureBase& d, int32_t start, int32_t count) {
          return gray(s, d, start, count);
        };
      break;
    case ESrc::None: break;
  }
}

template <ESrc Kind>
TPixelYUV TRGBToYUVTable::pixel_of(const uint8_t* row, int32_t x) const {
  if constexpr (Kind == ESrc::S32 || Kind == ESrc::S24) {
    const uint8_t* p = Kind == ESrc::S32 ? row + 4 * x + (AlphaIsFirstByte ? 1 : 0) : row + 3 * x;
    return {static_cast<uint8_t>(RGBY[0][p[0]] + RGBY[1][p[1]] + RGBY[2][p[2]]),
            RGBU[0][p[0]] + RGBU[1][p[1]] + RGBU[2][p[2]], RGBV[0][p[0]] + RGBV[1][p[1]] + RGBV[2][p[2]]};
  } else if constexpr (Kind == ESrc::S565) {
    const uint8_t* p = row + 2 * x;
    return {static_cast<uint8_t>(RGBY[0][p[0]] + RGBY[1][p[1]]), RGBU[0][p[0]] + RGBU[1][p[1]],
            RGBV[0][p[0]] + RGBV[1][p[1]]};
  } else {
    const uint8_t i = row[x];
    return {static_cast<uint8_t>(RGBY[0][i]), RGBU[0][i], RGBV[0][i]};
  }
}

// Blocks of BW x BH pixels sharing one chroma pair; blocks cut by the
// picture's right or bottom edge average the pixels they have.
template <ESrc Kind, int BW, int BH>
void TRGBToYUVTable::blocks(const TQelPictureBase& src, const TQelPictureBase& dst, int32_t start,
                            int32_t count) const {
  const int32_t w = src.width, end = start + count;
  const ELayout lay = FLayout;
  for (int32_t y0 = start; y0 < end; y0 += BH) {
    const int32_t rows = std::min(BH, end - y0);
    const uint8_t* srow[BH];
    uint8_t* drow[BH];
    for (int r = 0; r < rows; ++r) {
      srow[r] = src.pixel_address(0, 0, y0 + r);
      drow[r] = dst.pixel_address(0, 0, y0 + r);
    }
    uint8_t* crow[2] = {};
    if (lay == ELayout::Planar) {
      crow[0] = dst.pixel_address(1, 0, y0);
      crow[1] = dst.pixel_address(2, 0, y0);
    } else if (lay == ELayout::NV12 || lay == ELayout::NV21) {
      crow[0] = dst.data[1] + static_cast<ptrdiff_t>(y0 >> 1) * dst.linesize[1];
    }
    // Columns the vector rows did; the table rows do the rest.
    int32_t done = 0;
    if constexpr (Kind == ESrc::S32 && BW == 2 && BH == 2) {
      const auto proc = color_simd::color_row_procs().rgb32_to_yuv420;
      if (FVector && proc && lay == ELayout::Planar && rows == 2)
        done = proc(srow[0], srow[1], drow[0], drow[1], crow[0], crow[1], w, FCoeffs);
    }
    for (int32_t x0 = done; x0 < w; x0 += BW) {
      const int32_t cols = std::min(BW, w - x0);
      int32_t su = 0, sv = 0;
      for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
          const int32_t x = x0 + c;
          const TPixelYUV px = pixel_of<Kind>(srow[r], x);
          su += px.u;
          sv += px.v;
          switch (lay) {
            case ELayout::YUYV: drow[r][2 * x] = px.Y; break;
            case ELayout::UYVY: drow[r][2 * x + 1] = px.Y; break;
            case ELayout::UYYVYY411: {
              static constexpr int32_t kOff[4] = {1, 2, 4, 5};
              drow[r][6 * (x >> 2) + kOff[x & 3]] = px.Y;
              break;
            }
            default: drow[r][x] = px.Y; break;
          }
        }
      }
      const uint32_t n = static_cast<uint32_t>(rows * cols);
      const uint8_t U = static_cast<uint8_t>((static_cast<uint32_t>(su + 128 * static_cast<int32_t>(n))) / n);
      const uint8_t V = static_cast<uint8_t>((static_cast<uint32_t>(sv + 128 * static_cast<int32_t>(n))) / n);
      const int32_t b = x0 / BW;
      switch (lay) {
        case ELayout::Planar:
          crow[0][b] = U;
          crow[1][b] = V;
          break;
        case ELayout::YUYV:
          for (int r = 0; r < rows; ++r) drow[r][4 * b + 1] = U, drow[r][4 * b + 3] = V;
          break;
        case ELayout::UYVY:
          for (int r = 0; r < rows; ++r) drow[r][4 * b] = U, drow[r][4 * b + 2] = V;
          break;
        case ELayout::UYYVYY411:
          for (int r = 0; r < rows; ++r) drow[r][6 * b] = U, drow[r][6 * b + 3] = V;
          break;
        case ELayout::NV12: crow[0][2 * b] = U, crow[0][2 * b + 1] = V; break;
        case ELayout::NV21: crow[0][2 * b] = V, crow[0][2 * b + 1] = U; break;
        case ELayout::None: break;
      }
    }
  }
}

template <ESrc Kind>
bool TRGBToYUVTable::convert(const TQelPictureBase& src, const TQelPictureBase& dst, int32_t start,
                             int32_t count) const {
  const int bw = 1 << DstXShift, bh = 1 << DstYShift;
  if constexpr (Kind == ESrc::S32) {
    if (src.blend_mode == BM_ALPHAOVER && (dst_pix == AV_PIX_FMT_YUV420P || dst_pix == AV_PIX_FMT_YUVJ420P)) {
      alpha_over_420<Kind>(src, dst, start, count);
      return true;
    }
  }
  if (bw == 2 && bh == 2) blocks<Kind, 2, 2>(src, dst, start, count);
  else if (bw == 2 && bh == 1) blocks<Kind, 2, 1>(src, dst, start, count);
  else if (bw == 1 && bh == 1) blocks<Kind, 1, 1>(src, dst, start, count);
  else if (bw == 4 && bh == 4) blocks<Kind, 4, 4>(src, dst, start, count);
  else if (bw == 4 && bh == 1) blocks<Kind, 4, 1>(src, dst, start, count);
  else if (bw == 1 && bh == 2) blocks<Kind, 1, 2>(src, dst, start, count);
  else return false;
  if constexpr (Kind == ESrc::S32) {
    if (FLayout == ELayout::Planar) copy_alpha(src, dst, start, count);
  }
  return true;
}

void TRGBToYUVTable::copy_alpha(const TQelPictureBase& src, const TQelPictureBase& dst, int32_t start,
                                int32_t count) const {
  if (!dst.has_alpha_plane()) return;
  const int32_t a = AlphaIsFirstByte ? 0 : 3;
  for (int32_t y = start; y < start + count; ++y) {
    const uint8_t* s = src.pixel_address(0, 0, y);
    uint8_t* d = dst.pixel_address(3, 0, y);
    for (int32_t x = 0; x < src.width; ++x) d[x] = s[4 * x + a];
  }
}

template <ESrc Kind>
void TRGBToYUVTable::alpha_over_420(const TQelPictureBase& src, const TQelPictureBase& dst, int32_t start,
                                    int32_t count) const {
  const int32_t ma = src.main_alpha > 254 ? 255 : std::max(src.main_alpha, 0);
  if (ma == 0) return;
  const int32_t a_off = AlphaIsFirstByte ? 0 : 3;
  const int32_t w = src.width, end = start + count;
  for (int32_t y0 = start; y0 < end; y0 += 2) {
    const int32_t rows = std::min(2, end - y0);
    const uint8_t* srow[2] = {src.pixel_address(0, 0, y0), src.pixel_address(0, 0, y0 + rows - 1)};
    uint8_t* drow[2] = {dst.pixel_address(0, 0, y0), dst.pixel_address(0, 0, y0 + rows - 1)};
    uint8_t* pu = dst.pixel_address(1, 0, y0);
    uint8_t* pv = dst.pixel_address(2, 0, y0);
    for (int32_t x0 = 0; x0 < w; x0 += 2) {
      const int32_t cols = std::min(2, w - x0);
      int32_t su = 0, sv = 0, sa = 0;
      const int32_t n = rows * cols;
      for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
          const int32_t x = x0 + c;
          const TPixelYUV px = pixel_of<Kind>(srow[r], x);
          su += px.u;
          sv += px.v;
          const int32_t wgt = (ma + 1) * srow[r][4 * x + a_off];
          const int32_t A = wgt >> 8;
          sa += A;
          uint8_t& d = drow[r][x];
          if (wgt >= 65280)
            d = px.Y;
          else if (wgt >= 256)
            d = static_cast<uint8_t>((A * px.Y + (256 - A) * d) >> 8);
        }
      }
      const int32_t O = sa / n;
      if (O == 0) continue;
      const uint8_t U = static_cast<uint8_t>(static_cast<uint32_t>(su + 128 * n) / static_cast<uint32_t>(n));
      const uint8_t V = static_cast<uint8_t>(static_cast<uint32_t>(sv + 128 * n) / static_cast<uint32_t>(n));
      const int32_t b = x0 >> 1;
      if (O >= 255) {
        pu[b] = U;
        pv[b] = V;
      } else {
        pu[b] = static_cast<uint8_t>((U * O + pu[b] * (256 - O)) >> 8);
        pv[b] = static_cast<uint8_t>((V * O + pv[b] * (256 - O)) >> 8);
      }
    }
  }
  copy_alpha(src, dst, start, count);
}

bool TRGBToYUVTable::gray(const TQelPictureBase& src, const TQelPictureBase& dst, int32_t start,
                          int32_t count) const {
  const bool wide = src_pix != AV_PIX_FMT_GRAY8;
  const int32_t hi = AlphaIsFirstByte ? 1 : 0;
  for (int32_t y = start; y < start + count; ++y) {
    const uint8_t* s = src.pixel_address(0, 0, y);
    uint8_t* d = dst.pixel_address(0, 0, y);
    for (int32_t x = 0; x < src.width; ++x) {
      const uint8_t g = wide ? s[2 * x + hi] : s[x];
      d[x] = FullScale ? g : YFullToLimited[g];
    }
  }
  // Gray has no colour: the chroma rows covering the stripe become neutral.
  const int32_t cw = (src.width + (1 << DstXShift) - 1) >> DstXShift;
  const int32_t c_first = start >> DstYShift, c_last = (start + count - 1) >> DstYShift;
  for (int32_t cy = c_first; cy <= c_last; ++cy) {
    std::memset(dst.data[1] + static_cast<ptrdiff_t>(cy) * dst.linesize[1], 128, static_cast<size_t>(cw));
    std::memset(dst.data[2] + static_cast<ptrdiff_t>(cy) * dst.linesize[2], 128, static_cast<size_t>(cw));
  }
  return true;
}

bool rgb_to_yuv_can_convert(AVPixelFormat src, AVPixelFormat dst) {
  const AVPixFmtDescriptor* s = pix_fmt_descriptor(src);
  const AVPixFmtDescriptor* d = pix_fmt_descriptor(dst);
  const bool src_ok = pixdesc_is_rgb(s) || pixdesc_color_model(s) == 1;
  return src_ok && pixdesc_color_model(d) == 2 && !pixdesc_is_paletted(d);
}

std::unique_ptr<TColorConverterBase> rgb_to_yuv_create(AVPixelFormat src, AVPixelFormat dst, float, float, float,
                                                       bool UseBT709) {
  return std::make_unique<TRGBToYUVTable>(src, dst, UseBT709);
}

}  // namespace

const TColorConverterClass& TRGBToYUVTable_class() {
  static const TColorConverterClass klass{"TRGBToYUVTable", rgb_to_yuv_can_convert, rgb_to_yuv_create};
  return klass;
}

}  // namespace qel
