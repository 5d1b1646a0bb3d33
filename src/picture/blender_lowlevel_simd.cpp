// SSSE3 and SSE4.1 forms of the hot row procedures. Each handles whole vector
// steps and leaves the remainder to the plain form, so both give the same
// bytes; nothing reads past the bytes the plain form reads.
#include "picture/blender_lowlevel.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define QEL_HAVE_ROW_SIMD 1
#endif

namespace qel::row_simd {

#if defined(QEL_HAVE_ROW_SIMD)

namespace {

// Horizontal pair sums of 32 bytes as sixteen 16-bit lanes (two registers).
__attribute__((target("ssse3"))) inline void pair_sums(const uint8_t* p, __m128i& lo, __m128i& hi) {
  const __m128i ones = _mm_set1_epi8(1);
  lo = _mm_maddubs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), ones);
  hi = _mm_maddubs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), ones);
}

// Shifts (1, 0) and (1, 1), 16 outputs per step; the number of outputs done.
__attribute__((target("ssse3"))) int32_t subsample_x1(const uint8_t* src, uint8_t* dst, int32_t width,
                                                        int32_t src_stride, int32_t y_shift) {
  int32_t i = 0;
  for (; i + 16 <= width; i += 16) {
    __m128i lo, hi;
    pair_sums(src + 2 * i, lo, hi);
    if (y_shift == 1) {
      __m128i lo1, hi1;
      pair_sums(src + src_stride + 2 * i, lo1, hi1);
      lo = _mm_srli_epi16(_mm_add_epi16(lo, lo1), 2);
      hi = _mm_srli_epi16(_mm_add_epi16(hi, hi1), 2);
    } else {
      lo = _mm_srli_epi16(lo, 1);
      hi = _mm_srli_epi16(hi, 1);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
  }
  return i;
}

__attribute__((target("ssse3"))) int32_t subsample_ssse3_impl(const uint8_t* src, uint8_t* dst, int32_t width,
                                                                int32_t src_stride, int32_t x_shift,
                                                                int32_t y_shift) {
  int32_t done = 0;
  if (x_shift == 1 && (y_shift == 0 || y_shift == 1)) done = subsample_x1(src, dst, width, src_stride, y_shift);
  return plain_row_procs().subsample(src + (done << x_shift), dst + done, width - done, src_stride, x_shift,
                                     y_shift);
}

// Sums of four neighbouring bytes of 64 bytes as sixteen 32-bit lanes, added
// into acc (four registers).
__attribute__((target("sse4.1"))) inline void add_quad_sums(const uint8_t* p, __m128i acc[4]) {
  const __m128i ones16 = _mm_set1_epi16(1);
  for (int k = 0; k < 2; ++k) {
    __m128i lo, hi;
    pair_sums(p + 32 * k, lo, hi);
    acc[2 * k] = _mm_add_epi32(acc[2 * k], _mm_madd_epi16(lo, ones16));
    acc[2 * k + 1] = _mm_add_epi32(acc[2 * k + 1], _mm_madd_epi16(hi, ones16));
  }
}

__attribute__((target("sse4.1"))) int32_t subsample_sse41_impl(const uint8_t* src, uint8_t* dst, int32_t width,
                                                                 int32_t src_stride, int32_t x_shift,
                                                                 int32_t y_shift) {
  int32_t i = 0;
  if (x_shift == 1 && (y_shift == 0 || y_shift == 1)) {
    i = subsample_x1(src, dst, width, src_stride, y_shift);
  } else if (x_shift == 0 && y_shift == 1) {
    for (; i + 8 <= width; i += 8) {
      const __m128i a = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i)));
      const __m128i b = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + src_stride + i)));
      const __m128i v = _mm_srli_epi16(_mm_add_epi16(a, b), 1);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(v, v));
    }
  } else if (x_shift == 2 && (y_shift == 0 || y_shift == 2)) {
    const int rows = y_shift == 2 ? 4 : 1;
    const int shift = y_shift == 2 ? 4 : 2;
    for (; i + 16 <= width; i += 16) {
      __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
      for (int r = 0; r < rows; ++r) add_quad_sums(src + static_cast<intptr_t>(r) * src_stride + 4 * i, acc);
      const __m128i w0 = _mm_packus_epi32(_mm_srli_epi32(acc[0], shift), _mm_srli_epi32(acc[1], shift));
      const __m128i w1 = _mm_packus_epi32(_mm_srli_epi32(acc[2], shift), _mm_srli_epi32(acc[3], shift));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(w0, w1));
    }
  }
  return plain_row_procs().subsample(src + (i << x_shift), dst + i, width - i, src_stride, x_shift, y_shift);
}

__attribute__((target("sse4.1"))) void blend8_sse41_impl(const uint8_t* src, uint8_t* dst, int32_t count,
                                                          const uint8_t* alpha) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i c255 = _mm_set1_epi16(255);
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + i));
    __m128i half[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i s16 = h == 0 ? _mm_cvtepu8_epi16(s) : _mm_unpackhi_epi8(s, zero);
      const __m128i d16 = h == 0 ? _mm_cvtepu8_epi16(d) : _mm_unpackhi_epi8(d, zero);
      const __m128i a16 = h == 0 ? _mm_cvtepu8_epi16(a) : _mm_unpackhi_epi8(a, zero);
      // s·a + d·(255 - a) + 255 stays below 2^16: logical shift in 16-bit lanes.
      __m128i v = _mm_add_epi16(_mm_mullo_epi16(s16, a16), _mm_mullo_epi16(d16, _mm_sub_epi16(c255, a16)));
      half[h] = _mm_srli_epi16(_mm_add_epi16(v, c255), 8);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(half[0], half[1]));
  }
  plain_row_procs().blend8(src + i, dst + i, count - i, alpha + i);
}

// Eight bytes widened to 16-bit lanes.
__attribute__((target("sse4.1"))) inline __m128i load8(const uint8_t* p) {
  return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("sse4.1"))) void deinterlace_line_sse41_impl(const uint8_t* m2, const uint8_t* m1,
                                                                   const uint8_t* c, const uint8_t* p1,
                                                                   const uint8_t* p2, uint8_t* dst, int32_t count,
                                                                   int32_t low, int32_t high) {
  const int16_t lo = static_cast<int16_t>(low < 0 ? 0 : (low > 255 ? 255 : low));
  const int16_t hi = static_cast<int16_t>(high < 0 ? 0 : (high > 255 ? 255 : high));
  const __m128i vlo = _mm_set1_epi16(lo), vhi = _mm_set1_epi16(hi), four = _mm_set1_epi16(4);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i sum4 = _mm_slli_epi16(_mm_add_epi16(load8(m1 + i), load8(p1 + i)), 2);
    __m128i v = _mm_add_epi16(sum4, _mm_slli_epi16(load8(c + i), 1));
    v = _mm_sub_epi16(v, _mm_add_epi16(load8(m2 + i), load8(p2 + i)));
    v = _mm_srai_epi16(_mm_add_epi16(v, four), 3);
    v = _mm_min_epi16(_mm_max_epi16(v, vlo), vhi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(v, v));
  }
  plain_row_procs().deinterlace_line(m2 + i, m1 + i, c + i, p1 + i, p2 + i, dst + i, count - i, low, high);
}

}  // namespace

const TSubSampleProc subsample_ssse3 = subsample_ssse3_impl;
const TBlend8Proc blend8_sse41 = blend8_sse41_impl;
const TSubSampleProc subsample_sse41 = subsample_sse41_impl;
const TDeinterlaceLineProc deinterlace_line_sse41 = deinterlace_line_sse41_impl;

#else

const TSubSampleProc subsample_ssse3 = nullptr;
const TBlend8Proc blend8_sse41 = nullptr;
const TSubSampleProc subsample_sse41 = nullptr;
const TDeinterlaceLineProc deinterlace_line_sse41 = nullptr;

#endif

}  // namespace qel::row_simd
