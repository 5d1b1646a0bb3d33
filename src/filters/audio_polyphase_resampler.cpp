#include "filters/audio_polyphase_resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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

// Sum of taps x input in double; four partial sums keep the additions
// independent (the result is the same for every call with the same input).
inline double dot(const float* in, const float* taps, int32_t n) {
  double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    a0 += static_cast<double>(in[i]) * taps[i];
    a1 += static_cast<double>(in[i + 1]) * taps[i + 1];
    a2 += static_cast<double>(in[i + 2]) * taps[i + 2];
    a3 += static_cast<double>(in[i + 3]) * taps[i + 3];
  }
  for (; i < n; ++i) a0 += static_cast<double>(in[i]) * taps[i];
  return (a0 + a1) + (a2 + a3);
}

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
  consumed = 0;
  if (Ffilter_length <= 0) return 0;
  int64_t index = Findex, frac = Ffrac;
  int64_t incr = Fdst_incr / Fsrc_incr, incr_frac = Fdst_incr % Fsrc_incr;
  int64_t distance = Fcompensation_distance;
  const int32_t taps_count = Ffilter_length;
  int32_t n = 0;
  for (; n < dst_size; ++n) {
    const float* taps = Ffilter_bank.data() + static_cast<size_t>(index & Fphase_mask) * taps_count;
    const int64_t first = index >> Fphase_shift;  // arithmetic: stays negative at the start
    // Every tap must lie inside the input, the mirrored start included, so
    // that the output does not depend on where the stream was cut.
    if (first + taps_count > src_size) break;
    double value;
    if (first < 0) {
      value = 0;
      for (int32_t i = 0; i < taps_count; ++i) {
        const int64_t at = first + i;
        value += static_cast<double>(src[at < 0 ? -at : at]) * taps[i];
      }
    } else if (Flinear) {
      const double a = dot(src + first, taps, taps_count);
      const double b = dot(src + first, taps + taps_count, taps_count);
      value = a + (b - a) * static_cast<double>(frac) / static_cast<double>(Fsrc_incr);
    } else {
      value = dot(src + first, taps, taps_count);
    }
    dst[n] = static_cast<float>(value);
    frac += incr_frac;
    index += incr;
    if (frac >= Fsrc_incr) {
      frac -= Fsrc_incr;
      ++index;
    }
    if (distance != 0 && n + 1 == distance) {
      incr = Fideal_dst_incr / Fsrc_incr;
      incr_frac = Fideal_dst_incr % Fsrc_incr;
      distance = 0;
    }
  }
  consumed = static_cast<int32_t>(std::max<int64_t>(index, 0) >> Fphase_shift);
  if (index >= 0) index &= Fphase_mask;
  if (distance != 0) distance -= n;
  if (update_ctx) {
    Findex = index;
    Ffrac = frac;
    Fdst_incr = incr * Fsrc_incr + incr_frac;
    Fcompensation_distance = distance;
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
