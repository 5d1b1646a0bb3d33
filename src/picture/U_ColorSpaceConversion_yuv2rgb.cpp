// TYUVToRGBTable: YUV pictures (planar, semi-planar, packed, three 10-bit
// forms) to packed RGB of 32, 24, 16 or 8 bits per pixel through one value
// table per colour channel and, per chroma value, an offset into it: a pixel
// costs three table reads and two ORs. 8-bit planar sources to 32 bits take
// the vector rows where the processor has them and the numbers fit their
// integer form (same bytes as the tables).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "ffmpeg/ffmpeg_records.h"
#include "ffmpeg/ffmpeg_stream_io.h"
#include "picture/U_ColorSpaceConversion.h"
#include "picture/U_ColorSpaceConversion_simd.h"

namespace qel {

namespace {

inline int32_t trunc_half(double x) { return static_cast<int32_t>(std::trunc(x + 0.5)); }
// The nearest integer, halves up. Chroma offsets are rounded this way: x + 0.5
// cut toward zero moves every negative offset up to one step toward zero,
// which put green up to 4 off the true colour.
inline int32_t round_half_up(double x) { return static_cast<int32_t>(std::floor(x + 0.5)); }

// The 0..255 value a channel table holds at index i.
inline int32_t table_value(double Yg, double Yo, int32_t i) { return std::clamp(trunc_half(Yg * (i - Yo)), 0, 255); }

// Formats in which red takes the more significant position of the pixel.
bool is_red_high(AVPixelFormat f) {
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

enum class EDstKind { None, K32, K24, K16, K8 };

EDstKind dst_kind(AVPixelFormat f) {
  switch (f) {
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_ARGB:
    case AV_PIX_FMT_ABGR: return EDstKind::K32;
    case AV_PIX_FMT_RGB24:
    case AV_PIX_FMT_BGR24: return EDstKind::K24;
    case AV_PIX_FMT_RGB565LE:
    case AV_PIX_FMT_BGR565LE: return EDstKind::K16;
    case AV_PIX_FMT_RGB8:
    case AV_PIX_FMT_BGR8: return EDstKind::K8;
    default: return EDstKind::None;
  }
}

// The largest dither value added to a table index (73-level matrix).
constexpr int32_t kDitherReach = 72;

// ---------------------------------------------------------------------------
// Source readers: set to a row, then luma and chroma of column x as 0..255.

struct Planar8 {
  const uint8_t *py = nullptr, *pu = nullptr, *pv = nullptr;
  int32_t cw = 0;
  void row(const TQelPictureBase& p, int32_t y) {
    py = p.pixel_address(0, 0, y);
    pu = p.pixel_address(1, 0, y);
    pv = p.pixel_address(2, 0, y);
    cw = p.pix_fmt_desc()->log2_chroma_w;
  }
  bool paired() const { return cw > 0; }
  int32_t Y(int32_t x) const { return py[x]; }
  int32_t U(int32_t x) const { return pu[x >> cw]; }
  int32_t V(int32_t x) const { return pv[x >> cw]; }
};

inline int32_t le16(const uint8_t* p) { return p[0] | (p[1] << 8); }

// 10-bit 4:2:0 and 4:2:2: every sample loses its two low bits.
struct Planar10Shift {
  const uint8_t *py = nullptr, *pu = nullptr, *pv = nullptr;
  int32_t cw = 0;
  void row(const TQelPictureBase& p, int32_t y) {
    py = p.pixel_address(0, 0, y);
    pu = p.pixel_address(1, 0, y);
    pv = p.pixel_address(2, 0, y);
    cw = p.pix_fmt_desc()->log2_chroma_w;
  }
  bool paired() const { return cw > 0; }
  int32_t Y(int32_t x) const { return (le16(py + 2 * x) >> 2) & 0xFF; }
  int32_t U(int32_t x) const { return (le16(pu + 2 * (x >> cw)) >> 2) & 0xFF; }
  int32_t V(int32_t x) const { return (le16(pv + 2 * (x >> cw)) >> 2) & 0xFF; }
};

// 10-bit 4:4:4: samples outside the video range are held at its ends.
struct Planar444_10 {
  const uint8_t *py = nullptr, *pu = nullptr, *pv = nullptr;
  void row(const TQelPictureBase& p, int32_t y) {
    py = p.pixel_address(0, 0, y);
    pu = p.pixel_address(1, 0, y);
    pv = p.pixel_address(2, 0, y);
  }
  bool paired() const { return false; }
  static int32_t luma(int32_t s) { return s < 64 ? 16 : s >= 944 ? 235 : s >> 2; }
  static int32_t chroma(int32_t s) { return s < 64 ? 16 : s >= 960 ? 239 : s >> 2; }
  int32_t Y(int32_t x) const { return luma(le16(py + 2 * x)); }
  int32_t U(int32_t x) const { return chroma(le16(pu + 2 * x)); }
  int32_t V(int32_t x) const { return chroma(le16(pv + 2 * x)); }
};

// Packed 4:2:2 (YUYV or UYVY by the byte offsets) and 4:1:1 (U Y0 Y1 V Y2 Y3).
template <int YOff, int UOff, int VOff>
struct Packed422 {
  const uint8_t* p = nullptr;
  void row(const TQelPictureBase& pic, int32_t y) { p = pic.pixel_address(0, 0, y); }
  bool paired() const { return true; }
  int32_t Y(int32_t x) const { return p[2 * x + YOff]; }
  int32_t U(int32_t x) const { return p[4 * (x >> 1) + UOff]; }
  int32_t V(int32_t x) const { return p[4 * (x >> 1) + VOff]; }
};
using ReadYUYV = Packed422<0, 1, 3>;
using ReadUYVY = Packed422<1, 0, 2>;

struct ReadUYYVYY411 {
  const uint8_t* p = nullptr;
  void row(const TQelPictureBase& pic, int32_t y) { p = pic.pixel_address(0, 0, y); }
  bool paired() const { return true; }
  int32_t Y(int32_t x) const {
    static constexpr int32_t kOff[4] = {1, 2, 4, 5};
    return p[6 * (x >> 2) + kOff[x & 3]];
  }
  int32_t U(int32_t x) const { return p[6 * (x >> 2)]; }
  int32_t V(int32_t x) const { return p[6 * (x >> 2) + 3]; }
};

template <int UOff>
struct SemiPlanar {
  const uint8_t *py = nullptr, *pc = nullptr;
  void row(const TQelPictureBase& pic, int32_t y) {
    py = pic.pixel_address(0, 0, y);
    pc = pic.data[1] + static_cast<ptrdiff_t>(std::clamp(y, 0, pic.height - 1) >> 1) * pic.linesize[1];
  }
  bool paired() const { return true; }
  int32_t Y(int32_t x) const { return py[x]; }
  int32_t U(int32_t x) const { return pc[2 * (x >> 1) + UOff]; }
  int32_t V(int32_t x) const { return pc[2 * (x >> 1) + (1 - UOff)]; }
};

enum class ESrcKind {
  None,
  Planar8,
  Planar10Shift,
  Planar444_10,
  YUYV,
  UYVY,
  UYYVYY411,
  NV12,
  NV21,
};

ESrcKind src_kind(AVPixelFormat f) {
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
    case AV_PIX_FMT_YUVJ440P: return ESrcKind::Planar8;
    case AV_PIX_FMT_YUV420P10LE:
    case AV_PIX_FMT_YUV422P10LE: return ESrcKind::Planar10Shift;
    case AV_PIX_FMT_YUV444P10LE: return ESrcKind::Planar444_10;
    case AV_PIX_FMT_YUYV422: return ESrcKind::YUYV;
    case AV_PIX_FMT_UYVY422: return ESrcKind::UYVY;
    case AV_PIX_FMT_UYYVYY411: return ESrcKind::UYYVYY411;
    case AV_PIX_FMT_NV12: return ESrcKind::NV12;
    case AV_PIX_FMT_NV21: return ESrcKind::NV21;
    default: return ESrcKind::None;
  }
}

// Which destination kinds each source serves.
bool pair_served(AVPixelFormat src, EDstKind kind) {
  const bool is420 = src == AV_PIX_FMT_YUV420P || src == AV_PIX_FMT_YUVJ420P;
  switch (kind) {
    case EDstKind::K32:
      return src_kind(src) != ESrcKind::None && src_kind(src) != ESrcKind::NV12 && src_kind(src) != ESrcKind::NV21;
    case EDstKind::K24:
      return src_kind(src) != ESrcKind::None && src != AV_PIX_FMT_YUVJ411P && src != AV_PIX_FMT_YUV422P10LE &&
             src != AV_PIX_FMT_YUV444P10LE;
    case EDstKind::K16:
    case EDstKind::K8: return is420;
    default: return false;
  }
}

class TYUVToRGBTable final : public TColorConverterBase {
 public:
  TYUVToRGBTable(AVPixelFormat src, AVPixelFormat dst, float Brightness, float Contrast, float Saturation,
                 bool UseBT709);
  TYUVToRGBTableGeometry geometry() const { return {FLength, FOrigin, FVector}; }

 private:
  template <typename T>
  void build_tables(double Yg, double Yo, int32_t imin, int32_t imax, bool red_high, int32_t bits);
  template <class Reader>
  bool run(const TQelPictureBase& src, const TQelPictureBase& dst, int32_t start, int32_t count) const;
  template <class Reader, EDstKind Kind>
  void rows(const TQelPictureBase& src, const TQelPictureBase& dst, int32_t start, int32_t count) const;
  void pairs_32(const uint8_t* py, const uint8_t* pu, const uint8_t* pv, uint32_t* o, int32_t w) const;
  // Fits the integer forms of the vector rows; FVector when all fit.
  // slopes: the chroma offsets per chroma step (red, green from U and V, blue).
  void fit_vector_form(double Yg, double Yo, int32_t imin, int32_t imax, bool red_high, const double (&slopes)[4]);

  bool Alpha_lsb = false;
  EDstKind FKind = EDstKind::None;
  bool FRgbOrder = false;  // 24-bit: R, G, B in memory (else B, G, R)
  int32_t FLength = 0, FOrigin = 0;
  std::vector<uint8_t> table_base;  // the value tables of all channels
  const uint8_t* r_tab = nullptr;   // entry 0 of each channel's table
  const uint8_t* g_tab = nullptr;
  const uint8_t* b_tab = nullptr;
  // Per chroma value: the offset, in entries, of its contribution.
  int32_t rV[256] = {}, gU[256] = {}, gV[256] = {}, bU[256] = {};
  // The same numbers for the vector rows (32-bit destinations).
  bool FVector = false;
  color_simd::TYUVToRGB32Coeffs FCoeffs;
};

void TYUVToRGBTable::fit_vector_form(double Yg, double Yo, int32_t imin, int32_t imax, bool red_high,
                                     const double (&slopes)[4]) {
  using color_simd::fit_fixed_linear;
  auto offsets = [](const int32_t* tab) { return [tab](int32_t c) { return tab[c]; }; };
  FCoeffs.red_high = red_high;
  FCoeffs.alpha_first = Alpha_lsb;
  FVector = fit_fixed_linear([&](int32_t i) { return table_value(Yg, Yo, i); }, imin, imax, Yg, true, FCoeffs.luma) &&
            fit_fixed_linear(offsets(rV), 0, 255, slopes[0], false, FCoeffs.r_v) &&
            fit_fixed_linear(offsets(gU), 0, 255, slopes[1], false, FCoeffs.g_u) &&
            fit_fixed_linear(offsets(gV), 0, 255, slopes[2], false, FCoeffs.g_v) &&
            fit_fixed_linear(offsets(bU), 0, 255, slopes[3], false, FCoeffs.b_u);
}

template <typename T>
void TYUVToRGBTable::build_tables(double Yg, double Yo, int32_t imin, int32_t imax, bool red_high, int32_t bits) {
  // The tables reach past the spread by the dither's reach, so a dithered
  // index stays inside them.
  const int32_t entries = std::max(FLength + kDitherReach + 1, FOrigin + imax + 1);
  const int32_t channels = bits == 24 ? 1 : 3;
  table_base.assign(static_cast<size_t>(entries) * channels * sizeof(T), 0);
  T* tabs[3];
  for (int c = 0; c < 3; ++c)
    tabs[c] = reinterpret_cast<T*>(table_base.data()) + static_cast<size_t>(channels == 1 ? 0 : c) * entries;
  const int32_t A = Alpha_lsb ? 8 : 0;
  const int32_t Rs = red_high ? 16 : 0, Bs = red_high ? 0 : 16;
  const uint32_t alpha = A == 8 ? 255u : 255u << 24;
  for (int32_t i = imin; i <= imax; ++i) {
    const uint32_t v = static_cast<uint32_t>(table_value(Yg, Yo, i));
    const size_t k = static_cast<size_t>(FOrigin + i);
    switch (bits) {
      case 32:
        tabs[0][k] = static_cast<T>((v << (Rs + A)) + alpha);
        tabs[1][k] = static_cast<T>(v << (8 + A));
        tabs[2][k] = static_cast<T>(v << (Bs + A));
        break;
      case 24: tabs[0][k] = static_cast<T>(v); break;
      case 16:
        tabs[0][k] = static_cast<T>((v >> 3) << (red_high ? 11 : 0));
        tabs[1][k] = static_cast<T>((v >> 2) << 5);
        tabs[2][k] = static_cast<T>((v >> 3) << (red_high ? 0 : 11));
        break;
      case 8:
        tabs[0][k] = static_cast<T>((v / 36) << (red_high ? 5 : 0));
        tabs[1][k] = static_cast<T>((v / 36) << (red_high ? 2 : 3));
        tabs[2][k] = static_cast<T>((v / 85) << (red_high ? 0 : 6));
        break;
    }
  }
  r_tab = reinterpret_cast<const uint8_t*>(tabs[0] + FOrigin);
  g_tab = reinterpret_cast<const uint8_t*>(tabs[1] + FOrigin);
  b_tab = reinterpret_cast<const uint8_t*>(tabs[2] + FOrigin);
}

TYUVToRGBTable::TYUVToRGBTable(AVPixelFormat src, AVPixelFormat dst, float Brightness, float Contrast,
                               float Saturation, bool UseBT709)
    : TColorConverterBase(TYUVToRGBTable_class(), src, dst, UseBT709) {
  // The range follows the format's name: only "yuvj" formats are full range.
  const bool full = pixdesc_color_model(pix_fmt_descriptor(src)) == 3;
  const int matrix = (UseBT709 || src == AV_PIX_FMT_YUV422P10LE) ? 1 : 0;
  const TColorMatrix& N = full ? InverseMatricesFull[matrix] : InverseMatricesLimited[matrix];
  const double C = Contrast, S = Saturation;
  const double Yg = N[0] * C;
  const double Yo = (full ? 0.0 : 16.0) - Brightness;
  const double Kr = N[2] * C * S, Kb = N[7] * C * S, Kgu = N[4] * C * S, Kgv = N[5] * C * S;
  const int32_t rmin = trunc_half(Kr * -128 / Yg), rmax = trunc_half(Kr * 127 / Yg);
  const int32_t bmin = trunc_half(Kb * -128 / Yg), bmax = trunc_half(Kb * 127 / Yg);
  const int32_t gmin = trunc_half(Kgu * -128 / Yg) + trunc_half(Kgv * -128 / Yg);
  const int32_t gmax = trunc_half(Kgu * 127 / Yg) + trunc_half(Kgv * 127 / Yg);
  FLength = 1 + std::max({rmax - rmin + 256, bmax - bmin + 256, gmin - gmax + 256});
  FOrigin = (FLength - 256) / 2;
  for (int32_t c = 0; c < 256; ++c) {
    rV[c] = round_half_up(Kr * (c - 128) / Yg);
    gU[c] = round_half_up(Kgu * (c - 128) / Yg);
    gV[c] = round_half_up(Kgv * (c - 128) / Yg);
    bU[c] = round_half_up(Kb * (c - 128) / Yg);
  }
  // The tables span every index a pixel can make: the offsets as rounded
  // (they may pass the spread one step) plus luma plus the dither.
  auto lo = [](const int32_t* a) { return *std::min_element(a, a + 256); };
  auto hi = [](const int32_t* a) { return *std::max_element(a, a + 256); };
  const int32_t imin = std::min({rmin, gmax, bmin, lo(rV), lo(gU) + lo(gV), lo(bU), 0});
  const int32_t imax =
      std::max({rmax, gmin, bmax, hi(rV), hi(gU) + hi(gV), hi(bU)}) + 255 + kDitherReach;
  FOrigin = std::max(FOrigin, -imin);

  FKind = dst_kind(dst);
  const bool red_high = is_red_high(dst);
  Alpha_lsb = dst == AV_PIX_FMT_ARGB || dst == AV_PIX_FMT_ABGR;
  FRgbOrder = dst == AV_PIX_FMT_RGB24;
  switch (FKind) {
    case EDstKind::K32:
      build_tables<uint32_t>(Yg, Yo, imin, imax, red_high, 32);
      if (src_kind(src) == ESrcKind::Planar8) fit_vector_form(Yg, Yo, imin, imax, red_high, {Kr / Yg, Kgu / Yg, Kgv / Yg, Kb / Yg});
      break;
    case EDstKind::K24: build_tables<uint8_t>(Yg, Yo, imin, imax, red_high, 24); break;
    case EDstKind::K16: build_tables<uint16_t>(Yg, Yo, imin, imax, red_high, 16); break;
    case EDstKind::K8: build_tables<uint8_t>(Yg, Yo, imin, imax, red_high, 8); break;
    case EDstKind::None: return;
  }
  if (!pair_served(src, FKind)) return;
  auto bind = [this](auto reader) {
    using R = decltype(reader);
    FConvert = [this](const TQelPictureBase& s, const TQelPictureBase& d, int32_t start, int32_t count) {
      return run<R>(s, d, start, count);
    };
  };
  switch (src_kind(src)) {
    case ESrcKind::Planar8: bind(Planar8{}); break;
    case ESrcKind::Planar10Shift: bind(Planar10Shift{}); break;
    case ESrcKind::Planar444_10: bind(Planar444_10{}); break;
    case ESrcKind::YUYV: bind(ReadYUYV{}); break;
    case ESrcKind::UYVY: bind(ReadUYVY{}); break;
    case ESrcKind::UYYVYY411: bind(ReadUYYVYY411{}); break;
    case ESrcKind::NV12: bind(SemiPlanar<0>{}); break;
    case ESrcKind::NV21: bind(SemiPlanar<1>{}); break;
    case ESrcKind::None: break;
  }
}

template <class Reader>
bool TYUVToRGBTable::run(const TQelPictureBase& src, const TQelPictureBase& dst, int32_t start,
                         int32_t count) const {
  switch (FKind) {
    case EDstKind::K32: rows<Reader, EDstKind::K32>(src, dst, start, count); break;
    case EDstKind::K24: rows<Reader, EDstKind::K24>(src, dst, start, count); break;
    case EDstKind::K16: rows<Reader, EDstKind::K16>(src, dst, start, count); break;
    case EDstKind::K8: rows<Reader, EDstKind::K8>(src, dst, start, count); break;
    case EDstKind::None: return false;
  }
  // The alpha plane of a planar source goes into the alpha byte.
  if (FKind == EDstKind::K32 && pixdesc_is_planar(src.pix_fmt_desc()) && src.has_alpha_plane()) {
    const int32_t a = Alpha_lsb ? 0 : 3;
    for (int32_t y = start; y < start + count; ++y) {
      const uint8_t* s = src.pixel_address(3, 0, y);
      uint8_t* d = dst.pixel_address(0, 0, y);
      for (int32_t x = 0; x < src.width; ++x) d[4 * x + a] = s[x];
    }
  }
  return true;
}

// Planar 8-bit sources with one chroma pair per two columns to 32 bits: the
// hot path of decoded video to BGRA, with nothing for the compiler to reload.
void TYUVToRGBTable::pairs_32(const uint8_t* __restrict py, const uint8_t* __restrict pu,
                              const uint8_t* __restrict pv, uint32_t* __restrict o, int32_t w) const {
  const uint32_t* __restrict rt = reinterpret_cast<const uint32_t*>(r_tab);
  const uint32_t* __restrict gt = reinterpret_cast<const uint32_t*>(g_tab);
  const uint32_t* __restrict bt = reinterpret_cast<const uint32_t*>(b_tab);
  const int32_t* __restrict rv = rV;
  const int32_t* __restrict gu = gU;
  const int32_t* __restrict gv = gV;
  const int32_t* __restrict bu = bU;
  int32_t x = 0;
  for (; x + 1 < w; x += 2) {
    const int32_t u = pu[x >> 1], v = pv[x >> 1];
    const uint32_t* r = rt + rv[v];
    const uint32_t* g = gt + gu[u] + gv[v];
    const uint32_t* b = bt + bu[u];
    const int32_t y0 = py[x], y1 = py[x + 1];
    o[x] = r[y0] | g[y0] | b[y0];
    o[x + 1] = r[y1] | g[y1] | b[y1];
  }
  if (x < w) {
    const int32_t u = pu[x >> 1], v = pv[x >> 1], y0 = py[x];
    o[x] = rt[y0 + rv[v]] | gt[y0 + gu[u] + gv[v]] | bt[y0 + bu[u]];
  }
}

template <class Reader, EDstKind Kind>
void TYUVToRGBTable::rows(const TQelPictureBase& src, const TQelPictureBase& dst, int32_t start,
                          int32_t count) const {
  Reader rd;
  const int32_t w = src.width;
  for (int32_t y = start; y < start + count; ++y) {
    rd.row(src, y);
    uint8_t* out = dst.pixel_address(0, 0, y);
    if constexpr (Kind == EDstKind::K32) {
      // Columns the vector rows did; the table rows do the rest.
      int32_t done = 0;
      if constexpr (std::is_same_v<Reader, Planar8>) {
        const color_simd::TColorRowProcs& procs = color_simd::color_row_procs();
        if (rd.cw == 1) {
          if (FVector && procs.yuv_pairs_to_rgb32)
            done = procs.yuv_pairs_to_rgb32(rd.py, rd.pu, rd.pv, out, w, FCoeffs);
          pairs_32(rd.py + done, rd.pu + done / 2, rd.pv + done / 2, reinterpret_cast<uint32_t*>(out) + done,
                   w - done);
          continue;
        }
        if (rd.cw == 0 && FVector && procs.yuv444_to_rgb32)
          done = procs.yuv444_to_rgb32(rd.py, rd.pu, rd.pv, out, w, FCoeffs);
      }
      const uint32_t* rt = reinterpret_cast<const uint32_t*>(r_tab);
      const uint32_t* gt = reinterpret_cast<const uint32_t*>(g_tab);
      const uint32_t* bt = reinterpret_cast<const uint32_t*>(b_tab);
      uint32_t* o = reinterpret_cast<uint32_t*>(out);
      int32_t x = done;
      if (rd.paired()) {
        // Two neighbours share one chroma pair: one look-up of the offsets.
        for (; x + 1 < w; x += 2) {
          const int32_t u = rd.U(x), v = rd.V(x);
          const int32_t ro = rV[v], go = gU[u] + gV[v], bo = bU[u];
          const int32_t y0 = rd.Y(x), y1 = rd.Y(x + 1);
          o[x] = rt[y0 + ro] | gt[y0 + go] | bt[y0 + bo];
          o[x + 1] = rt[y1 + ro] | gt[y1 + go] | bt[y1 + bo];
        }
      }
      for (; x < w; ++x) {
        const int32_t u = rd.U(x), v = rd.V(x), yy = rd.Y(x);
        o[x] = rt[yy + rV[v]] | gt[yy + gU[u] + gV[v]] | bt[yy + bU[u]];
      }
    } else if constexpr (Kind == EDstKind::K24) {
      const int32_t ri = FRgbOrder ? 0 : 2, bi = FRgbOrder ? 2 : 0;
      for (int32_t x = 0; x < w; ++x) {
        const int32_t u = rd.U(x), v = rd.V(x), yy = rd.Y(x);
        uint8_t* p = out + 3 * x;
        p[ri] = r_tab[yy + rV[v]];
        p[1] = r_tab[yy + gU[u] + gV[v]];
        p[bi] = r_tab[yy + bU[u]];
      }
    } else if constexpr (Kind == EDstKind::K16) {
      const uint16_t* rt = reinterpret_cast<const uint16_t*>(r_tab);
      const uint16_t* gt = reinterpret_cast<const uint16_t*>(g_tab);
      const uint16_t* bt = reinterpret_cast<const uint16_t*>(b_tab);
      for (int32_t x = 0; x < w; ++x) {
        const int32_t u = rd.U(x), v = rd.V(x), yy = rd.Y(x);
        const uint16_t px = static_cast<uint16_t>(rt[yy + rV[v]] | gt[yy + gU[u] + gV[v]] | bt[yy + bU[u]]);
        out[2 * x] = static_cast<uint8_t>(px);
        out[2 * x + 1] = static_cast<uint8_t>(px >> 8);
      }
    } else {
      // Ordered dither: block k of a row pair reads a 16-entry window from
      // row k mod 8 of the matrices (wrapping inside them) at an offset
      // that advances by 10 per block.
      const int32_t bottom = y & 1;
      for (int32_t x = 0; x < w; ++x) {
        const int32_t u = rd.U(x), v = rd.V(x), yy = rd.Y(x);
        const int32_t k = x >> 1;
        const int32_t o = (10 * k) & 15;
        const int32_t idx = (bottom ? (o + 8) & 15 : o) + (x & 1);
        const int32_t m = (8 * (k & 7) + idx) & 63;
        const int32_t d32 = kDither32[m], d73 = kDither73[m];
        out[x] = static_cast<uint8_t>(r_tab[yy + d32 + rV[v]] | g_tab[yy + d32 + gU[u] + gV[v]] |
                                      b_tab[yy + d73 + bU[u]]);
      }
    }
  }
}

bool yuv_to_rgb_can_convert(AVPixelFormat src, AVPixelFormat dst) {
  const AVPixFmtDescriptor* s = pix_fmt_descriptor(src);
  const AVPixFmtDescriptor* d = pix_fmt_descriptor(dst);
  return !pixdesc_is_rgb(s) && pixdesc_is_rgb(d) && !pixdesc_is_paletted(d);
}

std::unique_ptr<TColorConverterBase> yuv_to_rgb_create(AVPixelFormat src, AVPixelFormat dst, float Brightness,
                                                       float Contrast, float Saturation, bool UseBT709) {
  return std::make_unique<TYUVToRGBTable>(src, dst, Brightness, Contrast, Saturation, UseBT709);
}

}  // namespace

const TColorConverterClass& TYUVToRGBTable_class() {
  static const TColorConverterClass klass{"TYUVToRGBTable", yuv_to_rgb_can_convert, yuv_to_rgb_create};
  return klass;
}

TYUVToRGBTableGeometry yuv_to_rgb_table_geometry(const TColorConverterBase& converter) {
  const auto* table = dynamic_cast<const TYUVToRGBTable*>(&converter);
  return table ? table->geometry() : TYUVToRGBTableGeometry{};
}

}  // namespace qel
