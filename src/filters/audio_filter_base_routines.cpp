// Level measurement, gain, layout masks and the sample conversions of the
// audio stages, with SSE2 forms of the float-to-16-bit conversions.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/cpu_info.h"
#include "filters/audio_filter_base.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define QEL_HAVE_AVX2_FORMS 1
#endif

namespace qel {

void planes_apply_gain(const float* const* src, float* const* dst, int32_t count, int32_t channels, double gain) {
  for (int32_t c = 0; c < channels; ++c) {
    const float* s = src[c];
    float* d = dst[c];
    for (int32_t i = 0; i < count; ++i) d[i] = static_cast<float>(s[i] * gain);
  }
}

double planes_rms(const float* const* planes, int32_t count, int32_t channels, double reference) {
  if (count <= 0 || channels <= 0) return 0;
  double sum = 0;
  for (int32_t c = 0; c < channels; ++c) {
    const float* p = planes[c];
    for (int32_t i = 0; i < count; ++i) sum += static_cast<double>(p[i]) * p[i];
  }
  return std::sqrt(sum / (static_cast<double>(count) * channels)) / (reference * reference);
}

double planes_peak_squared(const float* const* planes, int32_t count, int32_t channels) {
  float peak = 0;
  for (int32_t c = 0; c < channels; ++c) {
    const float* p = planes[c];
    for (int32_t i = 0; i < count; ++i) {
      const float a = std::fabs(p[i]);
      if (!(a > peak)) continue;
      peak = a;
      if (peak >= 1.0f) {
        if (channels <= 8) return static_cast<double>(peak) * peak;
        break;
      }
    }
  }
  return static_cast<double>(peak) * peak;
}

uint64_t channel_count_to_mask(int32_t channels) {
  switch (channels) {
    case 1: return 0x4;
    case 2: return 0x3;
    case 3: return 0x103;
    case 4: return 0x603;
    case 5: return 0x607;
    case 6: return 0x60F;
    case 7: return 0x70F;
    case 8: return 0x63F;
    default: return 0x2;
  }
}

// ---------------------------------------------------------------------------
// Sample conversions

namespace {

// Round to nearest, halves to even (the processor's default mode), for values
// already inside the int32 range.
inline int32_t round_even(float x) {
#if defined(__SSE2__)
  return _mm_cvtss_si32(_mm_set_ss(x));
#else
  return static_cast<int32_t>(std::nearbyint(x));
#endif
}

inline int32_t round_even(double x) {
#if defined(__SSE2__)
  return _mm_cvtsd_si32(_mm_set_sd(x));
#else
  return static_cast<int32_t>(std::nearbyint(x));
#endif
}

inline float s16_scaled(int16_t v) { return static_cast<float>(v) / 32767.0f; }
// Only -32768 lands outside -1..1.
inline float s16_limited(int16_t v) { return std::max(s16_scaled(v), -1.0f); }
inline float s32_scaled(int32_t v) { return static_cast<float>(static_cast<double>(v) / 2147483647.0); }

// NaN goes to the lowest value, as the vector form's conversion does.
inline int16_t flt_to_s16(float v) {
  const float x = v * 32768.0f;
  if (!(x >= -32768.0f)) return -32768;
  if (x >= 32767.0f) return 32767;
  return static_cast<int16_t>(round_even(x));
}

inline int32_t flt_to_s32(float v) {
  double x = static_cast<double>(v) * 2147483647.0;
  if (!(x >= -2147483648.0)) x = -2147483648.0;
  if (x > 2147483647.0) x = 2147483647.0;
  return round_even(x);
}

void s16p_to_fltp(const uint8_t* const* src, uint8_t* const* dst, int32_t n, int32_t channels) {
  for (int32_t c = 0; c < channels; ++c) {
    const auto* s = reinterpret_cast<const int16_t*>(src[c]);
    auto* d = reinterpret_cast<float*>(dst[c]);
    for (int32_t i = 0; i < n; ++i) d[i] = s16_scaled(s[i]);
  }
}

template <int CH>
void s16_to_fltp_fixed(const uint8_t* const* src, uint8_t* const* dst, int32_t n, int32_t) {
  const auto* s = reinterpret_cast<const int16_t*>(src[0]);
  float* d[CH];
  for (int c = 0; c < CH; ++c) d[c] = reinterpret_cast<float*>(dst[c]);
  for (int32_t i = 0; i < n; ++i)
    for (int c = 0; c < CH; ++c) d[c][i] = s16_limited(s[i * CH + c]);
}

void s32p_to_fltp(const uint8_t* const* src, uint8_t* const* dst, int32_t n, int32_t channels) {
  for (int32_t c = 0; c < channels; ++c) {
    if (src[c] == nullptr || dst[c] == nullptr) continue;
    const auto* s = reinterpret_cast<const int32_t*>(src[c]);
    auto* d = reinterpret_cast<float*>(dst[c]);
    for (int32_t i = 0; i < n; ++i) d[i] = s32_scaled(s[i]);
  }
}

template <int CH>
void s32_to_fltp_fixed(const int32_t* s, uint8_t* const* dst, int32_t n) {
  float* d[CH];
  for (int c = 0; c < CH; ++c) d[c] = reinterpret_cast<float*>(dst[c]);
  for (int32_t i = 0; i < n; ++i)
    for (int c = 0; c < CH; ++c) d[c][i] = s32_scaled(s[i * CH + c]);
}

void s32_to_fltp(const uint8_t* const* src, uint8_t* const* dst, int32_t n, int32_t channels) {
  const auto* s = reinterpret_cast<const int32_t*>(src[0]);
  switch (channels) {
    case 1: return s32_to_fltp_fixed<1>(s, dst, n);
    case 2: return s32_to_fltp_fixed<2>(s, dst, n);
    case 6: return s32_to_fltp_fixed<6>(s, dst, n);
    case 8: return s32_to_fltp_fixed<8>(s, dst, n);
    default:
      for (int32_t c = 0; c < channels; ++c) {
        auto* d = reinterpret_cast<float*>(dst[c]);
        for (int32_t i = 0; i < n; ++i) d[i] = s32_scaled(s[static_cast<int64_t>(i) * channels + c]);
      }
  }
}

template <int CH>
void fltp_to_s16_fixed(const uint8_t* const* src, uint8_t* const* dst, int32_t n, int32_t) {
  const float* s[CH];
  for (int c = 0; c < CH; ++c) s[c] = reinterpret_cast<const float*>(src[c]);
  auto* d = reinterpret_cast<int16_t*>(dst[0]);
  for (int32_t i = 0; i < n; ++i)
    for (int c = 0; c < CH; ++c) d[i * CH + c] = flt_to_s16(s[c][i]);
}

void fltp_to_s32_stereo(const uint8_t* const* src, uint8_t* const* dst, int32_t n, int32_t) {
  const auto* l = reinterpret_cast<const float*>(src[0]);
  const auto* r = reinterpret_cast<const float*>(src[1]);
  auto* d = reinterpret_cast<int32_t*>(dst[0]);
  for (int32_t i = 0; i < n; ++i) {
    d[2 * i] = flt_to_s32(l[i]);
    d[2 * i + 1] = flt_to_s32(r[i]);
  }
}

void interleave32_6ch(const uint8_t* const* src, uint8_t* const* dst, int32_t n, int32_t) {
  const uint32_t* s[6];
  for (int c = 0; c < 6; ++c) s[c] = reinterpret_cast<const uint32_t*>(src[c]);
  auto* d = reinterpret_cast<uint32_t*>(dst[0]);
  for (int32_t i = 0; i < n; ++i)
    for (int c = 0; c < 6; ++c) d[i * 6 + c] = s[c][i];
}

template <int CH>
void deinterleave32_fixed(const uint8_t* const* src, uint8_t* const* dst, int32_t n, int32_t) {
  const auto* s = reinterpret_cast<const uint32_t*>(src[0]);
  uint32_t* d[CH];
  for (int c = 0; c < CH; ++c) d[c] = reinterpret_cast<uint32_t*>(dst[c]);
  for (int32_t i = 0; i < n; ++i)
    for (int c = 0; c < CH; ++c) d[c][i] = s[i * CH + c];
}

#if defined(__SSE2__)

// Four floats times 32768, rounded to even, as int32 that the 16-bit packing
// saturates. Values from 2^31 up are held below first: the conversion would
// turn them into its "indefinite" -2^31. Below -2^31 and NaN that value is the
// right one (-32768 after packing, as in the plain form); MINPS hands a NaN in
// its second operand through.
inline __m128i scaled_s16x4(const float* p) {
  const __m128 x = _mm_mul_ps(_mm_loadu_ps(p), _mm_set1_ps(32768.0f));
  return _mm_cvtps_epi32(_mm_min_ps(_mm_set1_ps(32767.0f), x));
}

// Four int32 of the 16-bit range as floats / 32767, limited below at -1 (only
// -32768 goes below), without a division: v/32767 = v/32768 + v/(32767 x 32768),
// the first term exact, the second rounded once; their rounded sum equals the
// rounded quotient for every one of the 65536 values (the tests check them all).
inline __m128 s16_scaled_x4(__m128i v) {
  const __m128 f = _mm_cvtepi32_ps(v);
  const __m128 head = _mm_mul_ps(f, _mm_set1_ps(1.0f / 32768.0f));
  const __m128 tail = _mm_mul_ps(f, _mm_set1_ps(static_cast<float>(1.0 / (32767.0 * 32768.0))));
  return _mm_max_ps(_mm_add_ps(head, tail), _mm_set1_ps(-1.0f));
}

// Eight frames per step: the low halves of the 32-bit lanes are the left
// samples, the high halves the right ones.
void s16_to_fltp_stereo_sse2(const uint8_t* const* src, uint8_t* const* dst, int32_t n, int32_t) {
  const auto* s = reinterpret_cast<const int16_t*>(src[0]);
  auto* l = reinterpret_cast<float*>(dst[0]);
  auto* r = reinterpret_cast<float*>(dst[1]);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i + 8));
    _mm_storeu_ps(l + i, s16_scaled_x4(_mm_srai_epi32(_mm_slli_epi32(v0, 16), 16)));
    _mm_storeu_ps(l + i + 4, s16_scaled_x4(_mm_srai_epi32(_mm_slli_epi32(v1, 16), 16)));
    _mm_storeu_ps(r + i, s16_scaled_x4(_mm_srai_epi32(v0, 16)));
    _mm_storeu_ps(r + i + 4, s16_scaled_x4(_mm_srai_epi32(v1, 16)));
  }
  for (; i < n; ++i) {
    l[i] = s16_limited(s[2 * i]);
    r[i] = s16_limited(s[2 * i + 1]);
  }
}

// Four frames per step: 24 samples become six float vectors F0..F5 in frame
// order, then channel pairs are gathered with shuffles (bit moves only).
void s16_to_fltp_6ch_sse2(const uint8_t* const* src, uint8_t* const* dst, int32_t n, int32_t) {
  const auto* s = reinterpret_cast<const int16_t*>(src[0]);
  float* d[6];
  for (int c = 0; c < 6; ++c) d[c] = reinterpret_cast<float*>(dst[c]);
  auto low = [](__m128i w) { return s16_scaled_x4(_mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16)); };
  auto high = [](__m128i w) { return s16_scaled_x4(_mm_srai_epi32(_mm_unpackhi_epi16(w, w), 16)); };
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const auto* block = reinterpret_cast<const __m128i*>(s + 6 * i);
    const __m128i w0 = _mm_loadu_si128(block), w1 = _mm_loadu_si128(block + 1), w2 = _mm_loadu_si128(block + 2);
    const __m128 f0 = low(w0), f1 = high(w0), f2 = low(w1), f3 = high(w1), f4 = low(w2), f5 = high(w2);
    // f0 = [0.0 0.1 0.2 0.3], f1 = [0.4 0.5 1.0 1.1], f2 = [1.2 1.3 1.4 1.5] (frame.channel); f3..f5 alike.
    const __m128 a = _mm_shuffle_ps(f0, f1, _MM_SHUFFLE(3, 2, 1, 0));  // 0.0 0.1 1.0 1.1
    const __m128 b = _mm_shuffle_ps(f3, f4, _MM_SHUFFLE(3, 2, 1, 0));  // 2.0 2.1 3.0 3.1
    const __m128 c = _mm_shuffle_ps(f0, f2, _MM_SHUFFLE(1, 0, 3, 2));  // 0.2 0.3 1.2 1.3
    const __m128 e = _mm_shuffle_ps(f3, f5, _MM_SHUFFLE(1, 0, 3, 2));  // 2.2 2.3 3.2 3.3
    const __m128 g = _mm_shuffle_ps(f1, f2, _MM_SHUFFLE(3, 2, 1, 0));  // 0.4 0.5 1.4 1.5
    const __m128 h = _mm_shuffle_ps(f4, f5, _MM_SHUFFLE(3, 2, 1, 0));  // 2.4 2.5 3.4 3.5
    _mm_storeu_ps(d[0] + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(d[1] + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    _mm_storeu_ps(d[2] + i, _mm_shuffle_ps(c, e, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(d[3] + i, _mm_shuffle_ps(c, e, _MM_SHUFFLE(3, 1, 3, 1)));
    _mm_storeu_ps(d[4] + i, _mm_shuffle_ps(g, h, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(d[5] + i, _mm_shuffle_ps(g, h, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  for (; i < n; ++i)
    for (int c = 0; c < 6; ++c) d[c][i] = s16_limited(s[6 * i + c]);
}

// Eight frames per step: both channels scaled, packed and interleaved.
void fltp_to_s16_stereo_sse2(const uint8_t* const* src, uint8_t* const* dst, int32_t n, int32_t) {
  const auto* l = reinterpret_cast<const float*>(src[0]);
  const auto* r = reinterpret_cast<const float*>(src[1]);
  auto* d = reinterpret_cast<int16_t*>(dst[0]);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i l0 = scaled_s16x4(l + i);
    const __m128i l1 = scaled_s16x4(l + i + 4);
    const __m128i r0 = scaled_s16x4(r + i);
    const __m128i r1 = scaled_s16x4(r + i + 4);
    const __m128i left = _mm_packs_epi32(l0, l1);
    const __m128i right = _mm_packs_epi32(r0, r1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * i), _mm_unpacklo_epi16(left, right));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * i + 8), _mm_unpackhi_epi16(left, right));
  }
  for (; i < n; ++i) {
    d[2 * i] = flt_to_s16(l[i]);
    d[2 * i + 1] = flt_to_s16(r[i]);
  }
}

// Four frames per step. Channel pairs (0,1), (2,3), (4,5) become 32-bit units
// A, B, C per frame; the output is A0 B0 C0 A1 | B1 C1 A2 B2 | C2 A3 B3 C3.
void fltp_to_s16_6ch_sse2(const uint8_t* const* src, uint8_t* const* dst, int32_t n, int32_t) {
  const float* s[6];
  for (int c = 0; c < 6; ++c) s[c] = reinterpret_cast<const float*>(src[c]);
  auto* d = reinterpret_cast<int16_t*>(dst[0]);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i p02 = _mm_packs_epi32(scaled_s16x4(s[0] + i), scaled_s16x4(s[2] + i));
    const __m128i p13 = _mm_packs_epi32(scaled_s16x4(s[1] + i), scaled_s16x4(s[3] + i));
    const __m128i p45 = _mm_packs_epi32(scaled_s16x4(s[4] + i), scaled_s16x4(s[5] + i));
    const __m128 a = _mm_castsi128_ps(_mm_unpacklo_epi16(p02, p13));
    const __m128 b = _mm_castsi128_ps(_mm_unpackhi_epi16(p02, p13));
    const __m128 c = _mm_castsi128_ps(_mm_unpacklo_epi16(p45, _mm_unpackhi_epi64(p45, p45)));
    const __m128 ab_lo = _mm_unpacklo_ps(a, b);  // A0 B0 A1 B1
    const __m128 ca_lo = _mm_unpacklo_ps(c, a);  // C0 A0 C1 A1
    const __m128 bc_lo = _mm_unpacklo_ps(b, c);  // B0 C0 B1 C1
    const __m128 ab_hi = _mm_unpackhi_ps(a, b);  // A2 B2 A3 B3
    const __m128 ca_hi = _mm_unpackhi_ps(c, a);  // C2 A2 C3 A3
    const __m128 bc_hi = _mm_unpackhi_ps(b, c);  // B2 C2 B3 C3
    auto* out = reinterpret_cast<__m128i*>(d + 6 * i);
    _mm_storeu_si128(out, _mm_castps_si128(_mm_shuffle_ps(ab_lo, ca_lo, _MM_SHUFFLE(3, 0, 1, 0))));
    _mm_storeu_si128(out + 1, _mm_castps_si128(_mm_shuffle_ps(bc_lo, ab_hi, _MM_SHUFFLE(1, 0, 3, 2))));
    _mm_storeu_si128(out + 2, _mm_castps_si128(_mm_shuffle_ps(ca_hi, bc_hi, _MM_SHUFFLE(3, 2, 3, 0))));
  }
  for (; i < n; ++i)
    for (int c = 0; c < 6; ++c) d[6 * i + c] = flt_to_s16(s[c][i]);
}

#endif

#if defined(QEL_HAVE_AVX2_FORMS)

// The stereo forms again on 256-bit registers (16 frames per step), compiled
// for AVX2 and used only where the processor has it.
__attribute__((target("avx2"))) inline __m256i scaled_s16x8(const float* p) {
  const __m256 x = _mm256_mul_ps(_mm256_loadu_ps(p), _mm256_set1_ps(32768.0f));
  return _mm256_cvtps_epi32(_mm256_min_ps(_mm256_set1_ps(32767.0f), x));
}

__attribute__((target("avx2"))) inline __m256 s16_scaled_x8(__m256i v) {
  const __m256 f = _mm256_cvtepi32_ps(v);
  const __m256 head = _mm256_mul_ps(f, _mm256_set1_ps(1.0f / 32768.0f));
  const __m256 tail = _mm256_mul_ps(f, _mm256_set1_ps(static_cast<float>(1.0 / (32767.0 * 32768.0))));
  return _mm256_max_ps(_mm256_add_ps(head, tail), _mm256_set1_ps(-1.0f));
}

__attribute__((target("avx2"))) void fltp_to_s16_stereo_avx2(const uint8_t* const* src, uint8_t* const* dst,
                                                             int32_t n, int32_t) {
  const auto* l = reinterpret_cast<const float*>(src[0]);
  const auto* r = reinterpret_cast<const float*>(src[1]);
  auto* d = reinterpret_cast<int16_t*>(dst[0]);
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    // Packing works per 128-bit lane: left = L0-3 L8-11 | L4-7 L12-15, so the
    // per-lane interleave gives frames 0-7 and 8-15 in order.
    const __m256i left = _mm256_packs_epi32(scaled_s16x8(l + i), scaled_s16x8(l + i + 8));
    const __m256i right = _mm256_packs_epi32(scaled_s16x8(r + i), scaled_s16x8(r + i + 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * i), _mm256_unpacklo_epi16(left, right));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * i + 16), _mm256_unpackhi_epi16(left, right));
  }
  for (; i < n; ++i) {
    d[2 * i] = flt_to_s16(l[i]);
    d[2 * i + 1] = flt_to_s16(r[i]);
  }
}

__attribute__((target("avx2"))) void s16_to_fltp_stereo_avx2(const uint8_t* const* src, uint8_t* const* dst,
                                                             int32_t n, int32_t) {
  const auto* s = reinterpret_cast<const int16_t*>(src[0]);
  auto* l = reinterpret_cast<float*>(dst[0]);
  auto* r = reinterpret_cast<float*>(dst[1]);
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * i));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * i + 16));
    _mm256_storeu_ps(l + i, s16_scaled_x8(_mm256_srai_epi32(_mm256_slli_epi32(v0, 16), 16)));
    _mm256_storeu_ps(l + i + 8, s16_scaled_x8(_mm256_srai_epi32(_mm256_slli_epi32(v1, 16), 16)));
    _mm256_storeu_ps(r + i, s16_scaled_x8(_mm256_srai_epi32(v0, 16)));
    _mm256_storeu_ps(r + i + 8, s16_scaled_x8(_mm256_srai_epi32(v1, 16)));
  }
  for (; i < n; ++i) {
    l[i] = s16_limited(s[2 * i]);
    r[i] = s16_limited(s[2 * i + 1]);
  }
}

#endif

TSampleConversions make_plain() {
  TSampleConversions t{};
  t.s16p_to_fltp = s16p_to_fltp;
  t.s16_to_fltp_mono = s16_to_fltp_fixed<1>;
  t.s16_to_fltp_stereo = s16_to_fltp_fixed<2>;
  t.s16_to_fltp_6ch = s16_to_fltp_fixed<6>;
  t.s32p_to_fltp = s32p_to_fltp;
  t.s32_to_fltp = s32_to_fltp;
  t.fltp_to_s16_stereo = fltp_to_s16_fixed<2>;
  t.fltp_to_s16_6ch = fltp_to_s16_fixed<6>;
  t.fltp_to_s32_stereo = fltp_to_s32_stereo;
  t.interleave32_6ch = interleave32_6ch;
  t.deinterleave32_stereo = deinterleave32_fixed<2>;
  t.deinterleave32_6ch = deinterleave32_fixed<6>;
  return t;
}

}  // namespace

const TSampleConversions& plain_sample_conversions() {
  static const TSampleConversions table = make_plain();
  return table;
}

const TSampleConversions* sse2_sample_conversions() {
#if defined(__SSE2__)
  static const TSampleConversions table = [] {
    TSampleConversions t = make_plain();
    t.s16_to_fltp_stereo = s16_to_fltp_stereo_sse2;
    t.s16_to_fltp_6ch = s16_to_fltp_6ch_sse2;
    t.fltp_to_s16_stereo = fltp_to_s16_stereo_sse2;
    t.fltp_to_s16_6ch = fltp_to_s16_6ch_sse2;
    return t;
  }();
  return &table;
#else
  return nullptr;
#endif
}

const TSampleConversions* avx2_sample_conversions() {
#if defined(QEL_HAVE_AVX2_FORMS)
  static const TSampleConversions table = [] {
    TSampleConversions t = *sse2_sample_conversions();
    t.s16_to_fltp_stereo = s16_to_fltp_stereo_avx2;
    t.fltp_to_s16_stereo = fltp_to_s16_stereo_avx2;
    return t;
  }();
  return &table;
#else
  return nullptr;
#endif
}

const TSampleConversions& sample_conversions() {
  static const TSampleConversions* table = [] {
    cpu_info_init();
    if (cpu_info().has(isf_avx2) && avx2_sample_conversions() != nullptr) return avx2_sample_conversions();
    if (cpu_info().has(isf_sse2) && sse2_sample_conversions() != nullptr) return sse2_sample_conversions();
    return &plain_sample_conversions();
  }();
  return *table;
}

}  // namespace qel
