// SSE2, SSE4.1 and AVX2 forms of the 8-bit planar and 32-bit line
// procedures. Each keeps the arithmetic of its plain form (signed 16-bit lanes
// in the 8-bit passes, exact 32-bit sums in the 32-bit horizontal pass), does
// whole vector steps and leaves the rest of a row to the plain form, so both
// give the same bytes; nothing reads beyond what the plain form reads.
#include "picture/U_QelResamplers.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define QEL_HAVE_LINE_SIMD 1
#endif

namespace qel::line_simd {

#if defined(QEL_HAVE_LINE_SIMD)

namespace {

// --- first pass, 8-bit samples -------------------------------------------------

// NT taps known at compile time (dedicated code for 1 to 16 taps), 0: T at run time.
template <int NT>
__attribute__((target("sse2"))) int32_t hline8_sse2_steps(const uint8_t* Src, int16_t* Dst, int32_t Width,
                                                          const TFilterDescriptor& d) {
  const int32_t T = NT > 0 ? NT : d.tap_count;
  const __m128i zero = _mm_setzero_si128();
  int32_t x = 0;
  if (T == 1) {
    const uint8_t* s = Src + filter_pos(d, 0, 0);
    for (; x + 8 <= Width; x += 8) {
      const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + x), _mm_unpacklo_epi8(v, zero));
    }
    return x;
  }
  const __m128i round = _mm_set1_epi16(32);
  for (; x + 8 <= Width; x += 8) {
    __m128i acc = round;
    for (int32_t t = 0; t < T; ++t) {
      const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Src + x + filter_pos(d, t, 0)));
      const __m128i w = _mm_set1_epi16(static_cast<int16_t>(filter_weight(d, t, 0)));
      acc = _mm_add_epi16(acc, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), w));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + x), _mm_srai_epi16(acc, 6));
  }
  return x;
}

template <int NT>
__attribute__((target("sse4.1"))) int32_t hline8_sse41_steps(const uint8_t* Src, int16_t* Dst, int32_t Width,
                                                             const TFilterDescriptor& d) {
  const int32_t T = NT > 0 ? NT : d.tap_count;
  int32_t x = 0;
  if (T == 1) {
    const uint8_t* s = Src + filter_pos(d, 0, 0);
    for (; x + 8 <= Width; x += 8)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + x),
                       _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + x))));
    return x;
  }
  const __m128i round = _mm_set1_epi16(32);
  for (; x + 8 <= Width; x += 8) {
    __m128i acc = round;
    for (int32_t t = 0; t < T; ++t) {
      const __m128i v =
          _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(Src + x + filter_pos(d, t, 0))));
      acc = _mm_add_epi16(acc, _mm_mullo_epi16(v, _mm_set1_epi16(static_cast<int16_t>(filter_weight(d, t, 0)))));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + x), _mm_srai_epi16(acc, 6));
  }
  return x;
}

template <int NT>
__attribute__((target("avx2"))) int32_t hline8_avx2_steps(const uint8_t* Src, int16_t* Dst, int32_t Width,
                                                          const TFilterDescriptor& d) {
  const int32_t T = NT > 0 ? NT : d.tap_count;
  int32_t x = 0;
  if (T == 1) {
    const uint8_t* s = Src + filter_pos(d, 0, 0);
    for (; x + 16 <= Width; x += 16)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + x),
                          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x))));
    return x;
  }
  const __m256i round = _mm256_set1_epi16(32);
  for (; x + 16 <= Width; x += 16) {
    __m256i acc = round;
    for (int32_t t = 0; t < T; ++t) {
      const __m256i v =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + x + filter_pos(d, t, 0))));
      acc = _mm256_add_epi16(acc,
                             _mm256_mullo_epi16(v, _mm256_set1_epi16(static_cast<int16_t>(filter_weight(d, t, 0)))));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + x), _mm256_srai_epi16(acc, 6));
  }
  return x;
}

using THSteps = int32_t (*)(const uint8_t*, int16_t*, int32_t, const TFilterDescriptor&);

template <template <int> class Pick>
THSteps pick_steps(int32_t taps) {
  switch (taps) {
    case 1: return Pick<1>::f;
    case 2: return Pick<2>::f;
    case 3: return Pick<3>::f;
    case 4: return Pick<4>::f;
    case 5: return Pick<5>::f;
    case 6: return Pick<6>::f;
    case 7: return Pick<7>::f;
    case 8: return Pick<8>::f;
    case 9: return Pick<9>::f;
    case 10: return Pick<10>::f;
    case 11: return Pick<11>::f;
    case 12: return Pick<12>::f;
    case 13: return Pick<13>::f;
    case 14: return Pick<14>::f;
    case 15: return Pick<15>::f;
    case 16: return Pick<16>::f;
    default: return Pick<0>::f;
  }
}

template <int NT>
struct PickSse2 {
  static constexpr THSteps f = hline8_sse2_steps<NT>;
};
template <int NT>
struct PickSse41 {
  static constexpr THSteps f = hline8_sse41_steps<NT>;
};
template <int NT>
struct PickAvx2 {
  static constexpr THSteps f = hline8_avx2_steps<NT>;
};

template <template <int> class Pick>
void hline8(const uint8_t* Src, int16_t* Dst, int32_t Width, const TFilterDescriptor* ClusterH) {
  const int32_t x = pick_steps<Pick>(ClusterH->tap_count)(Src, Dst, Width, *ClusterH);
  if (x < Width) line_plain::HLine8(Src + x, Dst + x, Width - x, ClusterH);
}

template <template <int> class Pick, int Channels>
void hline8_channels(const uint8_t* Src, int16_t* Dst, int32_t Width, const TFilterDescriptor* ClusterH) {
  hline8<Pick>(Src, Dst, Channels * Width, ClusterH);
}

// --- packing -----------------------------------------------------------------------

__attribute__((target("sse2"))) void pack8_sse2(const int16_t* Src, uint8_t* Dst, int32_t Width,
                                                const TFilterDescriptor* ClusterW, int32_t ClipL, int32_t ClipH) {
  const __m128i lo = _mm_set1_epi8(static_cast<char>(ClipL & 255));
  const __m128i hi = _mm_set1_epi8(static_cast<char>(ClipH & 255));
  int32_t x = 0;
  for (; x + 16 <= Width; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + x + 8));
    const __m128i v = _mm_min_epu8(_mm_max_epu8(_mm_packus_epi16(a, b), lo), hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + x), v);
  }
  if (x < Width) line_plain::Pack8(Src + x, Dst + x, Width - x, ClusterW, ClipL, ClipH);
}

__attribute__((target("avx2"))) void pack8_avx2(const int16_t* Src, uint8_t* Dst, int32_t Width,
                                                const TFilterDescriptor* ClusterW, int32_t ClipL, int32_t ClipH) {
  const __m256i lo = _mm256_set1_epi8(static_cast<char>(ClipL & 255));
  const __m256i hi = _mm256_set1_epi8(static_cast<char>(ClipH & 255));
  int32_t x = 0;
  for (; x + 32 <= Width; x += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Src + x));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Src + x + 16));
    // packus works within 128-bit lanes: put the quarters back in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + x), _mm256_min_epu8(_mm256_max_epu8(packed, lo), hi));
  }
  if (x < Width) pack8_sse2(Src + x, Dst + x, Width - x, ClusterW, ClipL, ClipH);
}

__attribute__((target("sse2"))) void pack32_sse2(const int16_t* Src, uint8_t* Dst, int32_t Width,
                                                 const TFilterDescriptor* ClusterW, int32_t ClipL, int32_t ClipH) {
  pack8_sse2(Src, Dst, 4 * Width, ClusterW, ClipL, ClipH);
}

// --- second pass, 8-bit planes -----------------------------------------------------

// The eight samples of one tap of eight interleaved filters. SSE2 belongs to
// every x86-64 processor, so these inline into each form.
inline __m128i gather8(const int16_t* Src, const int32_t* pos) {
  return _mm_setr_epi16(Src[pos[0]], Src[pos[1]], Src[pos[2]], Src[pos[3]], Src[pos[4]], Src[pos[5]], Src[pos[6]],
                        Src[pos[7]]);
}

// Eight outputs of one descriptor (F = 8) as 16-bit values, or the samples
// themselves for one tap; the caller clamps.
inline __m128i vline8_block(const int16_t* Src, const TFilterDescriptor& d) {
  if (d.tap_count == 1) return gather8(Src, d.pos_weight);
  __m128i acc = _mm_set1_epi16(32);
  for (int32_t t = 0; t < d.tap_count; ++t) {
    const int32_t* slot = d.pos_weight + t * 16;
    const __m128i w = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(slot + 8)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(slot + 12)));
    acc = _mm_add_epi16(acc, _mm_mullo_epi16(gather8(Src, slot), w));
  }
  return _mm_srai_epi16(acc, 6);
}

inline int32_t sat16(int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

__attribute__((target("sse2"))) void vline8_sse2(const int16_t* Src, uint8_t* Dst, int32_t Width,
                                                 const TFilterDescriptor* ClusterW, int32_t ClipL, int32_t ClipH) {
  if (ClusterW->interleave != 8) return line_plain::VLine8(Src, Dst, Width, ClusterW, ClipL, ClipH);
  const __m128i lo = _mm_set1_epi8(static_cast<char>(ClipL & 255));
  const __m128i hi = _mm_set1_epi8(static_cast<char>(ClipH & 255));
  int32_t i = 0;
  for (; i + 8 <= Width; i += 8) {
    const __m128i v = vline8_block(Src, ClusterW[i / 8]);
    const __m128i b = _mm_min_epu8(_mm_max_epu8(_mm_packus_epi16(v, v), lo), hi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst + i), b);
  }
  if (i < Width) line_plain::VLine8(Src, Dst + i, Width - i, ClusterW + i / 8, ClipL, ClipH);
}

__attribute__((target("sse4.1"))) void vline8_sse41(const int16_t* Src, uint8_t* Dst, int32_t Width,
                                                    const TFilterDescriptor* ClusterW, int32_t ClipL, int32_t ClipH) {
  if (ClusterW->interleave != 8) return line_plain::VLine8(Src, Dst, Width, ClusterW, ClipL, ClipH);
  const __m128i lo = _mm_set1_epi8(static_cast<char>(ClipL & 255));
  const __m128i hi = _mm_set1_epi8(static_cast<char>(ClipH & 255));
  int32_t i = 0;
  for (; i + 8 <= Width; i += 8) {
    const __m128i v = vline8_block(Src, ClusterW[i / 8]);
    const __m128i b = _mm_min_epu8(_mm_max_epu8(_mm_packus_epi16(v, v), lo), hi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst + i), b);
  }
  if (i < Width) line_plain::VLine8(Src, Dst + i, Width - i, ClusterW + i / 8, ClipL, ClipH);
}

__attribute__((target("avx2"))) inline __m256i gather16(const int16_t* Src, const int32_t* pos) {
  return _mm256_setr_epi16(Src[pos[0]], Src[pos[1]], Src[pos[2]], Src[pos[3]], Src[pos[4]], Src[pos[5]],
                           Src[pos[6]], Src[pos[7]], Src[pos[8]], Src[pos[9]], Src[pos[10]], Src[pos[11]],
                           Src[pos[12]], Src[pos[13]], Src[pos[14]], Src[pos[15]]);
}

__attribute__((target("avx2"))) void vline8_avx2(const int16_t* Src, uint8_t* Dst, int32_t Width,
                                                 const TFilterDescriptor* ClusterW, int32_t ClipL, int32_t ClipH) {
  if (ClusterW->interleave != 16) return line_plain::VLine8(Src, Dst, Width, ClusterW, ClipL, ClipH);
  const __m128i lo = _mm_set1_epi8(static_cast<char>(ClipL & 255));
  const __m128i hi = _mm_set1_epi8(static_cast<char>(ClipH & 255));
  int32_t i = 0;
  for (; i + 16 <= Width; i += 16) {
    const TFilterDescriptor& d = ClusterW[i / 16];
    __m256i v;
    if (d.tap_count == 1) {
      v = gather16(Src, d.pos_weight);
    } else {
      __m256i acc = _mm256_set1_epi16(32);
      for (int32_t t = 0; t < d.tap_count; ++t) {
        const int32_t* slot = d.pos_weight + t * 32;
        const __m256i w = _mm256_permute4x64_epi64(
            _mm256_packs_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(slot + 16)),
                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(slot + 24))),
            0xD8);
        acc = _mm256_add_epi16(acc, _mm256_mullo_epi16(gather16(Src, slot), w));
      }
      v = _mm256_srai_epi16(acc, 6);
    }
    const __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + i), _mm_min_epu8(_mm_max_epu8(b, lo), hi));
  }
  if (i < Width) line_plain::VLine8(Src, Dst + i, Width - i, ClusterW + i / 16, ClipL, ClipH);
}

// --- second pass, 32-bit pixels (two outputs per descriptor) -------------------------

__attribute__((target("sse2"))) void vline32_sse2(const int16_t* Src, uint8_t* Dst, int32_t Width,
                                                  const TFilterDescriptor* ClusterW, int32_t ClipL, int32_t ClipH) {
  if (ClusterW->interleave != 2) return line_plain::VLine32(Src, Dst, Width, ClusterW, ClipL, ClipH);
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi32(32);
  for (int32_t i = 0; i < Width; i += 2) {
    const TFilterDescriptor& d = ClusterW[i / 2];
    __m128i acc_a = round, acc_b = round;
    for (int32_t t = 0; t < d.tap_count; ++t) {
      const int32_t* slot = d.pos_weight + t * 4;
      const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Src + slot[0]));
      const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Src + slot[1]));
      const __m128i wa = _mm_set1_epi32(static_cast<uint16_t>(sat16(slot[2])));
      const __m128i wb = _mm_set1_epi32(static_cast<uint16_t>(sat16(slot[3])));
      // Each 32-bit lane holds (sample, 0) and (weight, 0): madd gives the exact product.
      acc_a = _mm_add_epi32(acc_a, _mm_madd_epi16(_mm_unpacklo_epi16(a, zero), wa));
      acc_b = _mm_add_epi32(acc_b, _mm_madd_epi16(_mm_unpacklo_epi16(b, zero), wb));
    }
    const __m128i v16 = _mm_packs_epi32(_mm_srai_epi32(acc_a, 6), _mm_srai_epi32(acc_b, 6));
    const __m128i bytes = _mm_packus_epi16(v16, v16);
    if (i + 1 < Width) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst + 4 * i), bytes);
    } else {
      const int32_t px = _mm_cvtsi128_si32(bytes);
      __builtin_memcpy(Dst + 4 * i, &px, 4);
    }
  }
}

}  // namespace

const THLineProc HLine8_SSE2 = hline8<PickSse2>;
const THLineProc HLine8_SSE41 = hline8<PickSse41>;
const THLineProc HLine8_AVX2 = hline8<PickAvx2>;
const TVLineProc VLine8_SSE2 = vline8_sse2;
const TVLineProc VLine8_SSE41 = vline8_sse41;
const TVLineProc VLine8_AVX2 = vline8_avx2;
const TVLineProc Pack8_SSE2 = pack8_sse2;
const TVLineProc Pack8_AVX2 = pack8_avx2;
const THLineProc HLine32_SSE2 = hline8_channels<PickSse2, 4>;
const TVLineProc VLine32_SSE2 = vline32_sse2;
const TVLineProc Pack32_SSE2 = pack32_sse2;
const THLineProc HLine24_SSE2 = hline8_channels<PickSse2, 3>;
const THLineProc HLine24_AVX2 = hline8_channels<PickAvx2, 3>;

#else

const THLineProc HLine8_SSE2 = nullptr, HLine8_SSE41 = nullptr, HLine8_AVX2 = nullptr;
const TVLineProc VLine8_SSE2 = nullptr, VLine8_SSE41 = nullptr, VLine8_AVX2 = nullptr;
const TVLineProc Pack8_SSE2 = nullptr, Pack8_AVX2 = nullptr;
const THLineProc HLine32_SSE2 = nullptr;
const TVLineProc VLine32_SSE2 = nullptr, Pack32_SSE2 = nullptr;
const THLineProc HLine24_SSE2 = nullptr, HLine24_AVX2 = nullptr;

#endif

}  // namespace qel::line_simd
