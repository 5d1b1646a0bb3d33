// A real-input FFT of a fixed power-of-two length with precomputed tables
// and its own scratch space, so that a transform allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel {

class TFFTReal {
 public:
  // length: a power of two (the nearest power of two is taken otherwise).
  explicit TFFTReal(int32_t length);

  int32_t length() const { return _length; }

  // The forward transform of length samples without scaling. Output layout:
  // out[k] = Re X[k] for k = 0 .. N/2 and out[N/2 + k] = -Im X[k] for
  // k = 1 .. N/2 - 1, with X[k] = sum of x[n] e^(-2 pi i k n / N).
  void do_fft(const float* aInput, float* aOutput);
  // The inverse for the same layout, without scaling (N times the signal).
  void do_ifft(const float* f, float* x);
  // Multiplies N values by 1/N.
  void rescale(float* x) const;

 private:
  // In-place complex FFT of _length / 2 points held as (re, im) pairs in
  // _buffer_ptr; conjugate twiddles give the inverse (unscaled).
  void complex_fft(bool inverse);
  // The twiddle e^(-2 pi i k / N) of the real-to-complex split.
  float cos_n(int32_t k) const { return _trigo_lut[static_cast<size_t>(k)]; }
  float sin_n(int32_t k) const { return _trigo_lut[static_cast<size_t>(_length / 2 + k)]; }

  std::vector<int32_t> _bit_rev_lut;  // bit reversal over the N/2 complex points
  std::vector<float> _trigo_lut;      // cos(2 pi k / N), then sin(2 pi k / N), k < N/2
  int32_t _length = 1;
  int32_t _nbr_bits = 0;
  std::vector<float> _buffer_ptr;  // N floats: N/2 complex points
};

}  // namespace qel
