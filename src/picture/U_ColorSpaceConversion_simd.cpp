// SSE2 and AVX2 rows of the YUV-to-32-bit and 32-bit-to-4:2:0 converters and
// the fitting of the integer forms they compute (see U_ColorSpaceConversion_simd.h).
#include "picture/U_ColorSpaceConversion_simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "core/cpu_info.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define QEL_HAVE_COLOR_SIMD 1
#endif

namespace qel::color_simd {

bool fit_fixed_linear(const std::function<int32_t(int32_t)>& want, int32_t x0, int32_t x1, double slope,
                      bool clamp255, TFixedLinear& out) {
  if (x0 > x1 || x0 < -32768 || x1 > 32767 || !std::isfinite(slope)) return false;
  std::vector<int32_t> values(static_cast<size_t>(x1 - x0 + 1));
  for (int32_t x = x0; x <= x1; ++x) values[static_cast<size_t>(x - x0)] = want(x);
  // The largest shift first: the finer k is, the likelier every value fits.
  for (int32_t shift = 14; shift >= 6; --shift) {
    const int64_t one = int64_t{1} << shift;
    const double k0 = std::round(slope * static_cast<double>(one));
    for (int32_t dk : {0, -1, 1, -2, 2, -3, 3, -4, 4}) {
      const double kd = k0 + dk;
      if (kd < -32768 || kd > 32767) continue;
      const int64_t k = static_cast<int64_t>(kd);
      // Every x bounds c from below (inclusive) and from above (exclusive).
      int64_t lo = std::numeric_limits<int64_t>::min() / 4, hi = std::numeric_limits<int64_t>::max() / 4;
      for (int32_t x = x0; x <= x1 && lo < hi; ++x) {
        const int64_t t = values[static_cast<size_t>(x - x0)], kx = k * x;
        if (clamp255 && t <= 0) {
          hi = std::min(hi, one - kx);
        } else if (clamp255 && t >= 255) {
          lo = std::max(lo, 255 * one - kx);
        } else {
          lo = std::max(lo, t * one - kx);
          hi = std::min(hi, (t + 1) * one - kx);
        }
      }
      if (lo >= hi) continue;
      // The c nearest the middle of its range; k * x + c must stay in 32 bits.
      const int64_t c = lo == std::numeric_limits<int64_t>::min() / 4 ? hi - 1
                        : hi == std::numeric_limits<int64_t>::max() / 4 ? lo
                                                                         : lo + (hi - lo - 1) / 2;
      const int64_t reach = std::max(std::abs(k * x0), std::abs(k * x1)) + std::abs(c);
      if (reach > std::numeric_limits<int32_t>::max()) continue;
      out = {static_cast<int32_t>(k), static_cast<int32_t>(c), shift};
      return true;
    }
  }
  return false;
}

namespace {

#if defined(QEL_HAVE_COLOR_SIMD)

// --- SSE2: 16 columns a step ------------------------------------------------

struct LinSse2 {
  __m128i k, c, s;
};

LinSse2 lin_sse2(const TFixedLinear& f) {
  return {_mm_set1_epi32(f.k & 0xFFFF), _mm_set1_epi32(f.c), _mm_cvtsi32_si128(f.shift)};
}

// Eight signed 16-bit x to eight 16-bit results (saturated, so clamping
// later gives what clamping the exact result gives).
inline __m128i eval_sse2(__m128i x, const LinSse2& f) {
  const __m128i z = _mm_setzero_si128();
  // (x, 0) pairs times (k, 0): x * k in 32 bits.
  __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(x, z), f.k);
  __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(x, z), f.k);
  lo = _mm_sra_epi32(_mm_add_epi32(lo, f.c), f.s);
  hi = _mm_sra_epi32(_mm_add_epi32(hi, f.c), f.s);
  return _mm_packs_epi32(lo, hi);
}

struct CoeffsSse2 {
  LinSse2 luma, r_v, g_u, g_v, b_u;
  bool red_high, alpha_first;
  explicit CoeffsSse2(const TYUVToRGB32Coeffs& k)
      : luma(lin_sse2(k.luma)), r_v(lin_sse2(k.r_v)), g_u(lin_sse2(k.g_u)), g_v(lin_sse2(k.g_v)),
        b_u(lin_sse2(k.b_u)), red_high(k.red_high), alpha_first(k.alpha_first) {}
};

// Eight pixels from luma and the three chroma offsets (16-bit lanes).
inline void pixels8_sse2(uint8_t* out, __m128i y, __m128i ro, __m128i go, __m128i bo, const CoeffsSse2& k) {
  const __m128i z = _mm_setzero_si128(), top = _mm_set1_epi16(255);
  auto value = [&](__m128i off) {
    return _mm_min_epi16(_mm_max_epi16(eval_sse2(_mm_add_epi16(y, off), k.luma), z), top);
  };
  const __m128i r = value(ro), g = value(go), b = value(bo);
  const __m128i first = k.red_high ? b : r, last = k.red_high ? r : b;
  __m128i p0, p1;  // bytes 0-1 and 2-3 of each pixel
  if (k.alpha_first) {
    p0 = _mm_or_si128(top, _mm_slli_epi16(first, 8));
    p1 = _mm_or_si128(g, _mm_slli_epi16(last, 8));
  } else {
    p0 = _mm_or_si128(first, _mm_slli_epi16(g, 8));
    p1 = _mm_or_si128(last, _mm_set1_epi16(static_cast<int16_t>(0xFF00)));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(p0, p1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(p0, p1));
}

int32_t pairs_to_rgb32_sse2(const uint8_t* py, const uint8_t* pu, const uint8_t* pv, uint8_t* out, int32_t w,
                            const TYUVToRGB32Coeffs& coeffs) {
  const CoeffsSse2 k(coeffs);
  const __m128i z = _mm_setzero_si128();
  int32_t x = 0;
  for (; x + 16 <= w; x += 16) {
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(py + x));
    const __m128i u = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pu + x / 2)), z);
    const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pv + x / 2)), z);
    const __m128i ro = eval_sse2(v, k.r_v), bo = eval_sse2(u, k.b_u);
    const __m128i go = _mm_add_epi16(eval_sse2(u, k.g_u), eval_sse2(v, k.g_v));
    pixels8_sse2(out + 4 * x, _mm_unpacklo_epi8(y, z), _mm_unpacklo_epi16(ro, ro), _mm_unpacklo_epi16(go, go),
                 _mm_unpacklo_epi16(bo, bo), k);
    pixels8_sse2(out + 4 * x + 32, _mm_unpackhi_epi8(y, z), _mm_unpackhi_epi16(ro, ro), _mm_unpackhi_epi16(go, go),
                 _mm_unpackhi_epi16(bo, bo), k);
  }
  return x;
}

int32_t yuv444_to_rgb32_sse2(const uint8_t* py, const uint8_t* pu, const uint8_t* pv, uint8_t* out, int32_t w,
                             const TYUVToRGB32Coeffs& coeffs) {
  const CoeffsSse2 k(coeffs);
  const __m128i z = _mm_setzero_si128();
  int32_t x = 0;
  for (; x + 8 <= w; x += 8) {
    const __m128i y = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(py + x)), z);
    const __m128i u = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pu + x)), z);
    const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pv + x)), z);
    pixels8_sse2(out + 4 * x, y, eval_sse2(v, k.r_v), _mm_add_epi16(eval_sse2(u, k.g_u), eval_sse2(v, k.g_v)),
                 eval_sse2(u, k.b_u), k);
  }
  return x;
}

// --- AVX2: 32 columns a step (16 for 4:4:4) ---------------------------------

struct LinAvx2 {
  __m256i k, c;
  __m128i s;
};

__attribute__((target("avx2"))) LinAvx2 lin_avx2(const TFixedLinear& f) {
  return {_mm256_set1_epi32(f.k & 0xFFFF), _mm256_set1_epi32(f.c), _mm_cvtsi32_si128(f.shift)};
}

// Sixteen signed 16-bit x to sixteen results; the unpacks and the pack work
// inside each 128-bit half, so the order comes back as it went in.
__attribute__((target("avx2"))) inline __m256i eval_avx2(__m256i x, const LinAvx2& f) {
  const __m256i z = _mm256_setzero_si256();
  __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(x, z), f.k);
  __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(x, z), f.k);
  lo = _mm256_sra_epi32(_mm256_add_epi32(lo, f.c), f.s);
  hi = _mm256_sra_epi32(_mm256_add_epi32(hi, f.c), f.s);
  return _mm256_packs_epi32(lo, hi);
}

struct CoeffsAvx2 {
  LinAvx2 luma, r_v, g_u, g_v, b_u;
  bool red_high, alpha_first;
};

__attribute__((target("avx2"))) CoeffsAvx2 coeffs_avx2(const TYUVToRGB32Coeffs& k) {
  return {lin_avx2(k.luma), lin_avx2(k.r_v), lin_avx2(k.g_u), lin_avx2(k.g_v), lin_avx2(k.b_u),
          k.red_high,       k.alpha_first};
}

// A channel's 0..255 values from luma plus its chroma offset.
__attribute__((target("avx2"))) inline __m256i channel_avx2(__m256i y, __m256i off, const LinAvx2& luma) {
  return _mm256_min_epi16(_mm256_max_epi16(eval_avx2(_mm256_add_epi16(y, off), luma), _mm256_setzero_si256()),
                          _mm256_set1_epi16(255));
}

// Chroma 0-3, 8-11 | 4-7, 12-15, so that doubling each half gives columns
// 0-15 and 16-31 in order.
__attribute__((target("avx2"))) inline __m256i spread_avx2(__m256i o) {
  return _mm256_permute4x64_epi64(o, 0xD8);
}

__attribute__((target("avx2"))) inline void pixels16_avx2(uint8_t* out, __m256i y, __m256i ro, __m256i go,
                                                          __m256i bo, const CoeffsAvx2& k) {
  const __m256i top = _mm256_set1_epi16(255);
  const __m256i r = channel_avx2(y, ro, k.luma), g = channel_avx2(y, go, k.luma), b = channel_avx2(y, bo, k.luma);
  const __m256i first = k.red_high ? b : r, last = k.red_high ? r : b;
  __m256i p0, p1;
  if (k.alpha_first) {
    p0 = _mm256_or_si256(top, _mm256_slli_epi16(first, 8));
    p1 = _mm256_or_si256(g, _mm256_slli_epi16(last, 8));
  } else {
    p0 = _mm256_or_si256(first, _mm256_slli_epi16(g, 8));
    p1 = _mm256_or_si256(last, _mm256_set1_epi16(static_cast<int16_t>(0xFF00)));
  }
  // Pixels 0-3 | 8-11 and 4-7 | 12-15: the halves go back in order.
  const __m256i a = _mm256_unpacklo_epi16(p0, p1), b2 = _mm256_unpackhi_epi16(p0, p1);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(a, b2, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(a, b2, 0x31));
}

__attribute__((target("avx2"))) inline __m256i load16_avx2(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) int32_t pairs_to_rgb32_avx2(const uint8_t* py, const uint8_t* pu,
                                                            const uint8_t* pv, uint8_t* out, int32_t w,
                                                            const TYUVToRGB32Coeffs& coeffs) {
  const CoeffsAvx2 k = coeffs_avx2(coeffs);
  int32_t x = 0;
  for (; x + 32 <= w; x += 32) {
    const __m256i u = load16_avx2(pu + x / 2), v = load16_avx2(pv + x / 2);
    const __m256i ro = spread_avx2(eval_avx2(v, k.r_v)), bo = spread_avx2(eval_avx2(u, k.b_u));
    const __m256i go = spread_avx2(_mm256_add_epi16(eval_avx2(u, k.g_u), eval_avx2(v, k.g_v)));
    pixels16_avx2(out + 4 * x, load16_avx2(py + x), _mm256_unpacklo_epi16(ro, ro), _mm256_unpacklo_epi16(go, go),
                  _mm256_unpacklo_epi16(bo, bo), k);
    pixels16_avx2(out + 4 * x + 64, load16_avx2(py + x + 16), _mm256_unpackhi_epi16(ro, ro),
                  _mm256_unpackhi_epi16(go, go), _mm256_unpackhi_epi16(bo, bo), k);
  }
  return x;
}

__attribute__((target("avx2"))) int32_t yuv444_to_rgb32_avx2(const uint8_t* py, const uint8_t* pu,
                                                             const uint8_t* pv, uint8_t* out, int32_t w,
                                                             const TYUVToRGB32Coeffs& coeffs) {
  const CoeffsAvx2 k = coeffs_avx2(coeffs);
  int32_t x = 0;
  for (; x + 16 <= w; x += 16) {
    const __m256i u = load16_avx2(pu + x), v = load16_avx2(pv + x);
    pixels16_avx2(out + 4 * x, load16_avx2(py + x), eval_avx2(v, k.r_v),
                  _mm256_add_epi16(eval_avx2(u, k.g_u), eval_avx2(v, k.g_v)), eval_avx2(u, k.b_u), k);
  }
  return x;
}

// --- 32-bit RGB to 4:2:0 ------------------------------------------------------

// The three colour bytes of four pixels as 32-bit lanes (each lane an (x, 0)
// pair of 16-bit halves, ready for madd).
inline void bytes_sse2(__m128i p, bool alpha_first, __m128i c[3]) {
  const __m128i ff = _mm_set1_epi32(0xFF);
  if (alpha_first) p = _mm_srli_epi32(p, 8);
  c[0] = _mm_and_si128(p, ff);
  c[1] = _mm_and_si128(_mm_srli_epi32(p, 8), ff);
  c[2] = _mm_and_si128(_mm_srli_epi32(p, 16), ff);
}

inline __m128i term_sse2(__m128i x, const LinSse2& f) {
  return _mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(x, f.k), f.c), f.s);
}

struct YuvCoeffsSse2 {
  LinSse2 y[3], u[3], v[3];
  bool alpha_first;
  explicit YuvCoeffsSse2(const TRGB32ToYUVCoeffs& k) : alpha_first(k.alpha_first) {
    for (int j = 0; j < 3; ++j) y[j] = lin_sse2(k.y[j]), u[j] = lin_sse2(k.u[j]), v[j] = lin_sse2(k.v[j]);
  }
};

// Y (as 32-bit sums) of four pixels; their U and V sums added to su, sv.
inline __m128i pixels4_yuv_sse2(const uint8_t* src, const YuvCoeffsSse2& k, __m128i& su, __m128i& sv) {
  __m128i c[3];
  bytes_sse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), k.alpha_first, c);
  __m128i y = term_sse2(c[0], k.y[0]), u = term_sse2(c[0], k.u[0]), v = term_sse2(c[0], k.v[0]);
  for (int j = 1; j < 3; ++j) {
    y = _mm_add_epi32(y, term_sse2(c[j], k.y[j]));
    u = _mm_add_epi32(u, term_sse2(c[j], k.u[j]));
    v = _mm_add_epi32(v, term_sse2(c[j], k.v[j]));
  }
  su = _mm_add_epi32(su, u);
  sv = _mm_add_epi32(sv, v);
  return y;
}

// Lanes 0+1 and 2+3 of a and of b: the four block sums in order.
inline __m128i pair_sums_sse2(__m128i a, __m128i b) {
  a = _mm_shuffle_epi32(_mm_add_epi32(a, _mm_srli_epi64(a, 32)), _MM_SHUFFLE(3, 1, 2, 0));
  b = _mm_shuffle_epi32(_mm_add_epi32(b, _mm_srli_epi64(b, 32)), _MM_SHUFFLE(3, 1, 2, 0));
  return _mm_unpacklo_epi64(a, b);
}

// The low bytes of eight 32-bit lanes (what a byte cast keeps).
inline __m128i low_bytes_sse2(__m128i a, __m128i b) {
  const __m128i ff = _mm_set1_epi32(0xFF);
  const __m128i w = _mm_packs_epi32(_mm_and_si128(a, ff), _mm_and_si128(b, ff));
  return _mm_packus_epi16(w, w);
}

// A block's chroma: (sum + 4 * 128) / 4 as the table rows compute it in
// unsigned 32 bits, whose low byte is the arithmetic shift's.
inline __m128i block_chroma_sse2(__m128i sums) {
  return _mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(512)), 2);
}

int32_t rgb32_to_yuv420_sse2(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* pu,
                             uint8_t* pv, int32_t w, const TRGB32ToYUVCoeffs& coeffs) {
  const YuvCoeffsSse2 k(coeffs);
  int32_t x = 0;
  for (; x + 8 <= w; x += 8) {
    __m128i su[2] = {_mm_setzero_si128(), _mm_setzero_si128()}, sv[2] = {su[0], su[1]};
    const __m128i a0 = pixels4_yuv_sse2(s0 + 4 * x, k, su[0], sv[0]);
    const __m128i b0 = pixels4_yuv_sse2(s0 + 4 * x + 16, k, su[1], sv[1]);
    const __m128i a1 = pixels4_yuv_sse2(s1 + 4 * x, k, su[0], sv[0]);
    const __m128i b1 = pixels4_yuv_sse2(s1 + 4 * x + 16, k, su[1], sv[1]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y0 + x), low_bytes_sse2(a0, b0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y1 + x), low_bytes_sse2(a1, b1));
    const __m128i u = block_chroma_sse2(pair_sums_sse2(su[0], su[1]));
    const __m128i v = block_chroma_sse2(pair_sums_sse2(sv[0], sv[1]));
    const __m128i uv = low_bytes_sse2(u, v);  // U in bytes 0-3, V in 4-7
    const int32_t ub = _mm_cvtsi128_si32(uv), vb = _mm_cvtsi128_si32(_mm_srli_si128(uv, 4));
    std::memcpy(pu + x / 2, &ub, 4);
    std::memcpy(pv + x / 2, &vb, 4);
  }
  return x;
}

__attribute__((target("avx2"))) inline void bytes_avx2(__m256i p, bool alpha_first, __m256i c[3]) {
  const __m256i ff = _mm256_set1_epi32(0xFF);
  if (alpha_first) p = _mm256_srli_epi32(p, 8);
  c[0] = _mm256_and_si256(p, ff);
  c[1] = _mm256_and_si256(_mm256_srli_epi32(p, 8), ff);
  c[2] = _mm256_and_si256(_mm256_srli_epi32(p, 16), ff);
}

__attribute__((target("avx2"))) inline __m256i term_avx2(__m256i x, const LinAvx2& f) {
  return _mm256_sra_epi32(_mm256_add_epi32(_mm256_madd_epi16(x, f.k), f.c), f.s);
}

struct YuvCoeffsAvx2 {
  LinAvx2 y[3], u[3], v[3];
  bool alpha_first;
};

__attribute__((target("avx2"))) YuvCoeffsAvx2 yuv_coeffs_avx2(const TRGB32ToYUVCoeffs& k) {
  YuvCoeffsAvx2 r;
  for (int j = 0; j < 3; ++j) r.y[j] = lin_avx2(k.y[j]), r.u[j] = lin_avx2(k.u[j]), r.v[j] = lin_avx2(k.v[j]);
  r.alpha_first = k.alpha_first;
  return r;
}

__attribute__((target("avx2"))) inline __m256i pixels8_yuv_avx2(const uint8_t* src, const YuvCoeffsAvx2& k,
                                                                __m256i& su, __m256i& sv) {
  __m256i c[3];
  bytes_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)), k.alpha_first, c);
  __m256i y = term_avx2(c[0], k.y[0]), u = term_avx2(c[0], k.u[0]), v = term_avx2(c[0], k.v[0]);
  for (int j = 1; j < 3; ++j) {
    y = _mm256_add_epi32(y, term_avx2(c[j], k.y[j]));
    u = _mm256_add_epi32(u, term_avx2(c[j], k.u[j]));
    v = _mm256_add_epi32(v, term_avx2(c[j], k.v[j]));
  }
  su = _mm256_add_epi32(su, u);
  sv = _mm256_add_epi32(sv, v);
  return y;
}

// The low bytes of sixteen 32-bit lanes, in order.
__attribute__((target("avx2"))) inline __m128i low_bytes_avx2(__m256i a, __m256i b) {
  const __m256i ff = _mm256_set1_epi32(0xFF);
  // Per half: a0-3 b0-3 | a4-7 b4-7; the permutation puts a before b.
  const __m256i w = _mm256_permute4x64_epi64(_mm256_packus_epi32(_mm256_and_si256(a, ff), _mm256_and_si256(b, ff)),
                                             0xD8);
  return _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
}

// Sums of lanes 0+1, 2+3, ... of a and then of b, in order.
__attribute__((target("avx2"))) inline __m256i pair_sums_avx2(__m256i a, __m256i b) {
  return _mm256_permute4x64_epi64(_mm256_hadd_epi32(a, b), 0xD8);
}

__attribute__((target("avx2"))) int32_t rgb32_to_yuv420_avx2(const uint8_t* s0, const uint8_t* s1, uint8_t* y0,
                                                             uint8_t* y1, uint8_t* pu, uint8_t* pv, int32_t w,
                                                             const TRGB32ToYUVCoeffs& coeffs) {
  const YuvCoeffsAvx2 k = yuv_coeffs_avx2(coeffs);
  const __m256i bias = _mm256_set1_epi32(512);
  int32_t x = 0;
  for (; x + 16 <= w; x += 16) {
    __m256i su[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()}, sv[2] = {su[0], su[1]};
    const __m256i a0 = pixels8_yuv_avx2(s0 + 4 * x, k, su[0], sv[0]);
    const __m256i b0 = pixels8_yuv_avx2(s0 + 4 * x + 32, k, su[1], sv[1]);
    const __m256i a1 = pixels8_yuv_avx2(s1 + 4 * x, k, su[0], sv[0]);
    const __m256i b1 = pixels8_yuv_avx2(s1 + 4 * x + 32, k, su[1], sv[1]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), low_bytes_avx2(a0, b0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), low_bytes_avx2(a1, b1));
    // See block_chroma_sse2.
    const __m256i u = _mm256_srai_epi32(_mm256_add_epi32(pair_sums_avx2(su[0], su[1]), bias), 2);
    const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(pair_sums_avx2(sv[0], sv[1]), bias), 2);
    const __m128i uv = low_bytes_avx2(u, v);  // U in bytes 0-7, V in 8-15
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pu + x / 2), uv);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pv + x / 2), _mm_srli_si128(uv, 8));
  }
  return x;
}

#endif

TColorRowProcs g_procs;

}  // namespace

std::vector<TNamedColorRowProcs> color_row_proc_sets() {
  cpu_info_init();
  std::vector<TNamedColorRowProcs> sets{{"plain", {}}};
#if defined(QEL_HAVE_COLOR_SIMD)
  if (cpu_info().has(isf_sse2)) sets.push_back({"SSE2", {pairs_to_rgb32_sse2, yuv444_to_rgb32_sse2, rgb32_to_yuv420_sse2}});
  if (cpu_info().has(isf_avx) && cpu_info().has(isf_avx2))
    sets.push_back({"AVX2", {pairs_to_rgb32_avx2, yuv444_to_rgb32_avx2, rgb32_to_yuv420_avx2}});
#endif
  return sets;
}

const TColorRowProcs& color_row_procs() { return g_procs; }

TColorRowProcs set_color_row_procs(const TColorRowProcs& procs) {
  const TColorRowProcs previous = g_procs;
  g_procs = procs;
  return previous;
}

void SelectColorRowProcs() {
  static std::once_flag once;
  std::call_once(once, [] {
#ifndef QEL_SANITIZER_BUILD
    g_procs = color_row_proc_sets().back().procs;
#endif
  });
}

}  // namespace qel::color_simd
