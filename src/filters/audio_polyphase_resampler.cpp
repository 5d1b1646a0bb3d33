#include "filters/audio_polyphase_resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/cpu_info.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qel {

namespace {

// The modified Bessel function of order zero: 1 and the first 49 terms of
// its series.
double bessel_i0(double z) {
  const double quarter_z2 = z * z / 4;
  double term = 1, sum = 1;
  for (int k = 1; k < 50; ++k) {
    term *= quarter_z2 / (static_cast<double>(k) * k);
    sum += term;
  }
  return sum;
}

// Sum of input x taps in double (the taps held as doubles). Products of two
// floats are exact in double; eight partial sums (tap i goes to sum i mod 8)
// are added as ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7)), so every
// form below gives the same bits. Independent partial sums also keep the
// additions from waiting on each other.
[[gnu::always_inline]] inline double dot_plain(const float* in, const double* taps, int32_t n) {
  double s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int32_t i = 0; i < n; ++i) s[i % 8] += static_cast<double>(in[i]) * taps[i];
  return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

#if defined(__x86_64__)
#define QEL_HAVE_AVX2_DOT 1
// Four doubles per register, multiplied and added separately (no fused
// multiply-add, whose single rounding would change the bits).
inline __attribute__((target("avx2"))) double dot_avx2(const float* in, const double* taps,
                                                                              int32_t n) {
  __m256d s0123 = _mm256_setzero_pd(), s4567 = _mm256_setzero_pd();
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    s0123 = _mm256_add_pd(s0123, _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(in + i)), _mm256_loadu_pd(taps + i)));
    s4567 = _mm256_add_pd(s4567,
                          _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(in + i + 4)), _mm256_loadu_pd(taps + i + 4)));
  }
  if (i < n) {
    double s[8];
    _mm256_storeu_pd(s, s0123);
    _mm256_storeu_pd(s + 4, s4567);
    for (; i < n; ++i) s[i % 8] += static_cast<double>(in[i]) * taps[i];
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
  }
  // [s0+s1, s4+s5 | s2+s3, s6+s7], then the halves added: the same order.
  const __m256d pairs = _mm256_hadd_pd(s0123, s4567);
  const __m128d quads = _mm_add_pd(_mm256_castpd256_pd128(pairs), _mm256_extractf128_pd(pairs, 1));
  return _mm_cvtsd_f64(quads) + _mm_cvtsd_f64(_mm_unpackhi_pd(quads, quads));
}

// The common bank of 16 taps, unrolled (the same sums in the same order).
inline __attribute__((target("avx2"))) double dot_avx2_16(const float* in, const double* taps, int32_t) {
  const __m256d s0123 = _mm256_add_pd(
      _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(in)), _mm256_loadu_pd(taps)),
      _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(in + 8)), _mm256_loadu_pd(taps + 8)));
  const __m256d s4567 = _mm256_add_pd(
      _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(in + 4)), _mm256_loadu_pd(taps + 4)),
      _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(in + 12)), _mm256_loadu_pd(taps + 12)));
  const __m256d pairs = _mm256_hadd_pd(s0123, s4567);
  const __m128d quads = _mm_add_pd(_mm256_castpd256_pd128(pairs), _mm256_extractf128_pd(pairs, 1));
  return _mm_cvtsd_f64(quads) + _mm_cvtsd_f64(_mm_unpackhi_pd(quads, quads));
}
#endif

}  // namespace

// The loop of resample_planes with the sum form inlined.
template <double (*Dot)(const float*, const double*, int32_t)>
[[gnu::always_inline]] inline int32_t TPolyphaseResampler::resample_loop(const float* const* src, float* const* dst,
                                                                         int32_t planes, int32_t src_size,
                                                                         int32_t dst_size, TPosition& pos) const {
  const int32_t taps_count = Ffilter_length;
  int32_t n = 0;
  for (; n < dst_size; ++n) {
    const double* taps = Ffilter_bank_d.data() + static_cast<size_t>(pos.index & Fphase_mask) * taps_count;
    const int64_t first = pos.index >> Fphase_shift;  // arithmetic: stays negative at the start
    // Every tap must lie inside the input, the mirrored start included, so
    // that the output does not depend on where the stream was cut.
    if (first + taps_count > src_size) break;
    for (int32_t c = 0; c < planes; ++c) {
      const float* in = src[c];
      double value;
      if (first < 0) {
        value = 0;
        for (int32_t i = 0; i < taps_count; ++i) {
          const int64_t at = first + i;
          value += static_cast<double>(in[at < 0 ? -at : at]) * taps[i];
        }
      } else if (Flinear) {
        const double a = Dot(in + first, taps, taps_count);
        const double b = Dot(in + first, taps + taps_count, taps_count);
        value = a + (b - a) * static_cast<double>(pos.frac) / static_cast<double>(Fsrc_incr);
      } else {
        value = Dot(in + first, taps, taps_count);
      }
      dst[c][n] = static_cast<float>(value);
    }
    pos.frac += pos.incr_frac;
    pos.index += pos.incr;
    if (pos.frac >= Fsrc_incr) {
      pos.frac -= Fsrc_incr;
      ++pos.index;
    }
    if (pos.distance != 0 && n + 1 == pos.distance) {
      pos.incr = Fideal_dst_incr / Fsrc_incr;
      pos.incr_frac = Fideal_dst_incr % Fsrc_incr;
      pos.distance = 0;
    }
  }
  return n;
}

namespace {

#if defined(QEL_HAVE_AVX2_DOT)
bool use_avx2() {
  static const bool yes = [] {
    cpu_info_init();
    return cpu_info().has(isf_avx2);
  }();
  return yes;
}
#endif

}  // namespace

bool TPolyphaseResampler::init(int32_t out_rate, int32_t in_rate, int32_t filter_size, int32_t phase_shift,
                               bool linear, double cutoff, int32_t window_type) {
  if (out_rate <= 0 || in_rate <= 0 || filter_size <= 0 || phase_shift < 0 || phase_shift > 16 ||
      !(cutoff > 0) || !std::isfinite(cutoff))
    return false;
  const double factor = std::min(out_rate * cutoff / in_rate, 1.0);
  const double wanted = std::ceil(filter_size / factor);
  if (!(wanted <= 1 << 16)) return false;  // a bank of absurd size
  const int32_t phases = 1 << phase_shift;
  const int32_t taps = std::max(static_cast<int32_t>(wanted), 1);
  const double beta = window_type;

  std::vector<float> bank(static_cast<size_t>(taps) * (phases + 1), 0.0f);
  std::vector<double> tap(static_cast<size_t>(taps));
  const int32_t centre = (taps - 1) / 2;
  for (int32_t p = 0; p < phases; ++p) {
    double sum = 0;
    for (int32_t i = 0; i < taps; ++i) {
      const double x = std::numbers::pi * (i - centre - static_cast<double>(p) / phases) * factor;
      double y = x == 0 ? 1.0 : std::sin(x) / x;
      const double w = 2 * x / (factor * taps * std::numbers::pi);
      y *= bessel_i0(beta * std::sqrt(std::max(1 - w * w, 0.0)));
      tap[static_cast<size_t>(i)] = y;
      sum += y;
    }
    float* out = bank.data() + static_cast<size_t>(p) * taps;
    for (int32_t i = 0; i < taps; ++i) out[i] = static_cast<float>(tap[static_cast<size_t>(i)] / sum);
  }
  // The extra phase after the last is phase 0 one tap later.
  float* extra = bank.data() + static_cast<size_t>(phases) * taps;
  std::copy(bank.begin(), bank.begin() + (taps - 1), extra + 1);
  extra[0] = bank[static_cast<size_t>(taps - 1)];

  Ffilter_bank = std::move(bank);
  Ffilter_bank_d.assign(Ffilter_bank.begin(), Ffilter_bank.end());
  Ffilter_length = taps;
  Fphase_shift = phase_shift;
  Fphase_mask = phases - 1;
  Flinear = linear;
  Fsrc_incr = out_rate;
  Fideal_dst_incr = Fdst_incr = static_cast<int64_t>(in_rate) * phases;
  Findex = -static_cast<int64_t>(phases) * ((taps - 1) / 2);
  Ffrac = 0;
  Fcompensation_distance = 0;
  return true;
}

int32_t TPolyphaseResampler::resample(const float* src, float* dst, int32_t src_size, int32_t& consumed,
                                      int32_t dst_size, bool update_ctx) {
  return resample_planes(&src, &dst, 1, src_size, consumed, dst_size, update_ctx);
}

#if defined(QEL_HAVE_AVX2_DOT)
__attribute__((target("avx2"))) int32_t TPolyphaseResampler::resample_loop_avx2(const float* const* src,
                                                                                float* const* dst, int32_t planes,
                                                                                int32_t src_size, int32_t dst_size,
                                                                                TPosition& pos) const {
  if (Ffilter_length == 16) return resample_loop<dot_avx2_16>(src, dst, planes, src_size, dst_size, pos);
  return resample_loop<dot_avx2>(src, dst, planes, src_size, dst_size, pos);
}
#endif

int32_t TPolyphaseResampler::resample_planes(const float* const* src, float* const* dst, int32_t planes,
                                             int32_t src_size, int32_t& consumed, int32_t dst_size,
                                             bool update_ctx) {
  consumed = 0;
  if (Ffilter_length <= 0) return 0;
  TPosition pos{Findex, Ffrac, Fdst_incr / Fsrc_incr, Fdst_incr % Fsrc_incr, Fcompensation_distance};
  int32_t n;
#if defined(QEL_HAVE_AVX2_DOT)
  if (use_avx2())
    n = resample_loop_avx2(src, dst, planes, src_size, dst_size, pos);
  else
#endif
    n = resample_loop<dot_plain>(src, dst, planes, src_size, dst_size, pos);
  consumed = static_cast<int32_t>(std::max<int64_t>(pos.index, 0) >> Fphase_shift);
  if (pos.index >= 0) pos.index &= Fphase_mask;
  if (pos.distance != 0) pos.distance -= n;
  if (update_ctx) {
    Findex = pos.index;
    Ffrac = pos.frac;
    Fdst_incr = pos.incr * Fsrc_incr + pos.incr_frac;
    Fcompensation_distance = pos.distance;
  }
  return n;
}

bool TPolyphaseResampler::compensate(int64_t sample_delta, int64_t compensation_distance) {
  if (compensation_distance <= 0 || Fsrc_incr == 0) return false;
  const double step = static_cast<double>(Fideal_dst_incr) -
                      std::nearbyint(static_cast<double>(sample_delta) * static_cast<double>(Fideal_dst_incr) /
                                     static_cast<double>(compensation_distance));
  // The position must keep moving forward.
  if (!(step >= 1) || step > 4e18) return false;
  Fcompensation_distance = compensation_distance;
  Fdst_incr = static_cast<int64_t>(step);
  return true;
}

}  // namespace qel
