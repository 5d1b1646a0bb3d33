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

// Four floats times 32768, held to -32768..32767 (NaN to -32768, as in the
// plain form) and rounded to even. Holding before the conversion keeps values
// of 65536 and more from turning into the conversion's "indefinite" -2^31.
inline __m128i scaled_s16x4(const float* p) {
  const __m128 x = _mm_mul_ps(_mm_loadu_ps(p), _mm_set1_ps(32768.0f));
  const __m128 held = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
  return _mm_cvtps_epi32(held);
}

// Eight frames per step: both channels scaled, packed and interleaved.
void fltp_to_s16_stereo_sse2_impl(const uint8_t* const* src, uint8_t* const* dst, int32_t n, int32_t) {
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
void fltp_to_s16_6ch_sse2_impl(const uint8_t* const* src, uint8_t* const* dst, int32_t n, int32_t) {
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

TSampleConvertProc fltp_to_s16_stereo_sse2() {
#if defined(__SSE2__)
  return fltp_to_s16_stereo_sse2_impl;
#else
  return nullptr;
#endif
}

TSampleConvertProc fltp_to_s16_6ch_sse2() {
#if defined(__SSE2__)
  return fltp_to_s16_6ch_sse2_impl;
#else
  return nullptr;
#endif
}

const TSampleConversions& plain_sample_conversions() {
  static const TSampleConversions table = make_plain();
  return table;
}

const TSampleConversions& sample_conversions() {
  static const TSampleConversions table = [] {
    TSampleConversions t = make_plain();
    cpu_info_init();
    if (cpu_info().has(isf_sse2) && fltp_to_s16_stereo_sse2() != nullptr) {
      t.fltp_to_s16_stereo = fltp_to_s16_stereo_sse2();
      t.fltp_to_s16_6ch = fltp_to_s16_6ch_sse2();
    }
    return t;
  }();
  return table;
}

}  // namespace qel
