// The real transform packs the even samples into the real and the odd ones
// into the imaginary parts of an N/2-point complex transform, then splits
// the result into the spectrum of the real signal.
#include "filters/audio_fft.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace qel {

TFFTReal::TFFTReal(int32_t length) {
  const double bits = std::floor(std::log2(std::max(length, 1)) + 0.5);
  _nbr_bits = static_cast<int32_t>(std::min(bits, 24.0));
  _length = 1 << _nbr_bits;
  if (_length < 4) return;
  const int32_t half = _length / 2;
  const int32_t half_bits = _nbr_bits - 1;
  _bit_rev_lut.resize(static_cast<size_t>(half));
  for (int32_t i = 0; i < half; ++i) {
    int32_t r = 0;
    for (int32_t b = 0; b < half_bits; ++b)
      if (i & (1 << b)) r |= 1 << (half_bits - 1 - b);
    _bit_rev_lut[static_cast<size_t>(i)] = r;
  }
  _trigo_lut.resize(static_cast<size_t>(_length));
  for (int32_t k = 0; k < half; ++k) {
    const double a = 2 * std::numbers::pi * k / _length;
    _trigo_lut[static_cast<size_t>(k)] = static_cast<float>(std::cos(a));
    _trigo_lut[static_cast<size_t>(half + k)] = static_cast<float>(std::sin(a));
  }
  _buffer_ptr.resize(static_cast<size_t>(_length));
}

void TFFTReal::complex_fft(bool inverse) {
  const int32_t points = _length / 2;
  float* z = _buffer_ptr.data();
  const float sign = inverse ? 1.0f : -1.0f;
  for (int32_t size = 2; size <= points; size *= 2) {
    const int32_t halfsize = size / 2;
    const int32_t stride = _length / size;  // twiddle e^(-2 pi i j / size) = table entry j x stride
    for (int32_t start = 0; start < points; start += size) {
      for (int32_t j = 0; j < halfsize; ++j) {
        const float wr = cos_n(j * stride), wi = sign * sin_n(j * stride);
        float* a = z + 2 * (start + j);
        float* b = z + 2 * (start + j + halfsize);
        const float tr = b[0] * wr - b[1] * wi;
        const float ti = b[0] * wi + b[1] * wr;
        b[0] = a[0] - tr;
        b[1] = a[1] - ti;
        a[0] += tr;
        a[1] += ti;
      }
    }
  }
}

void TFFTReal::do_fft(const float* aInput, float* aOutput) {
  if (_length == 1) {
    aOutput[0] = aInput[0];
    return;
  }
  if (_length == 2) {
    const float a = aInput[0], b = aInput[1];
    aOutput[0] = a + b;
    aOutput[1] = a - b;
    return;
  }
  const int32_t m = _length / 2;
  float* z = _buffer_ptr.data();
  for (int32_t n = 0; n < m; ++n) {
    const int32_t r = _bit_rev_lut[static_cast<size_t>(n)];
    z[2 * r] = aInput[2 * n];
    z[2 * r + 1] = aInput[2 * n + 1];
  }
  complex_fft(false);
  // E[k] = (Z[k] + conj Z[m-k]) / 2, O[k] = (Z[k] - conj Z[m-k]) / 2i,
  // X[k] = E[k] + e^(-2 pi i k / N) O[k].
  aOutput[0] = z[0] + z[1];
  aOutput[m] = z[0] - z[1];
  for (int32_t k = 1; k < m; ++k) {
    const float zr = z[2 * k], zi = z[2 * k + 1];
    const float cr = z[2 * (m - k)], ci = -z[2 * (m - k) + 1];  // conj Z[m-k]
    const float er = (zr + cr) * 0.5f, ei = (zi + ci) * 0.5f;
    const float dr = (zr - cr) * 0.5f, di = (zi - ci) * 0.5f;
    const float orr = di, oi = -dr;  // (d) / i
    const float wr = cos_n(k), wi = -sin_n(k);
    const float xr = er + wr * orr - wi * oi;
    const float xi = ei + wr * oi + wi * orr;
    aOutput[k] = xr;
    aOutput[m + k] = -xi;
  }
}

void TFFTReal::do_ifft(const float* f, float* x) {
  if (_length == 1) {
    x[0] = f[0];
    return;
  }
  if (_length == 2) {
    const float a = f[0], b = f[1];
    x[0] = a + b;
    x[1] = a - b;
    return;
  }
  const int32_t m = _length / 2;
  auto re = [&](int32_t k) { return f[k]; };
  auto im = [&](int32_t k) { return k == 0 || k == m ? 0.0f : -f[m + k]; };
  // Z'[k] = (X[k] + conj X[m-k]) + i (X[k] - conj X[m-k]) e^(2 pi i k / N);
  // its unscaled inverse is N/2 x 2 x (even + i odd).
  float* z = _buffer_ptr.data();
  for (int32_t k = 0; k < m; ++k) {
    const float xr = re(k), xi = im(k);
    const float cr = re(m - k), ci = -im(m - k);
    const float sr = xr + cr, si = xi + ci;
    const float dr = xr - cr, di = xi - ci;
    const float wr = cos_n(k), wi = sin_n(k);
    const float tr = dr * wr - di * wi, ti = dr * wi + di * wr;
    const int32_t r = _bit_rev_lut[static_cast<size_t>(k)];
    z[2 * r] = sr - ti;
    z[2 * r + 1] = si + tr;
  }
  complex_fft(true);
  for (int32_t n = 0; n < m; ++n) {
    x[2 * n] = z[2 * n];
    x[2 * n + 1] = z[2 * n + 1];
  }
}

void TFFTReal::rescale(float* x) const {
  const float scale = 1.0f / static_cast<float>(_length);
  for (int32_t i = 0; i < _length; ++i) x[i] *= scale;
}

}  // namespace qel
