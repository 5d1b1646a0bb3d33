// Sample-rate conversion with a bank of windowed-sinc filters, one per
// fractional phase, over 32-bit float planes with sums in double. One
// resampler keeps one stream position; several planes are resampled from the
// same position by updating it only with the last plane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel {

class TPolyphaseResampler {
 public:
  // Builds the bank for converting in_rate to out_rate and sets the position
  // to the start of a stream. filter_size taps at full bandwidth (more when
  // the cutoff lies below the input's Nyquist frequency), 2^phase_shift
  // phases, linear interpolation between neighbouring phases, the cutoff
  // relative to the lower Nyquist frequency, and the Kaiser window's beta.
  // False (nothing changed) for a rate, size or shift that makes no bank.
  bool init(int32_t out_rate, int32_t in_rate, int32_t filter_size, int32_t phase_shift, bool linear, double cutoff,
            int32_t window_type);

  // Resamples one plane: up to dst_size outputs from the src_size samples of
  // src, whose first sample is where the stream position points. Stops when
  // the next output needs samples beyond src_size; consumed receives the
  // whole input samples the position moved past (the caller drops them before
  // the next call). The stream's first outputs read the start mirrored
  // (sample -k as sample k), once the input holds every tap. With update_ctx
  // the position moves on; without it the next plane starts from the same
  // position. Returns the number of outputs.
  int32_t resample(const float* src, float* dst, int32_t src_size, int32_t& consumed, int32_t dst_size,
                   bool update_ctx);
  // The same for several planes at once, all from the same position (what
  // one call per plane gives, updating the position with the last).
  int32_t resample_planes(const float* const* src, float* const* dst, int32_t planes, int32_t src_size,
                          int32_t& consumed, int32_t dst_size, bool update_ctx);

  // Over the next compensation_distance outputs the output gains
  // sample_delta samples (loses them when negative); then the step returns
  // to the ideal one. False, nothing changed, for a distance that is not
  // positive or a change that would stop or reverse the position.
  bool compensate(int64_t sample_delta, int64_t compensation_distance);

  int32_t filterbank_window_size() const { return Ffilter_length; }
  // Taps of one phase (phase_count() + 1 phases: the last repeats phase 0
  // shifted by one tap, for linear interpolation).
  const float* phase_taps(int32_t phase) const { return Ffilter_bank.data() + static_cast<size_t>(phase) * Ffilter_length; }
  int32_t phase_count() const { return Fphase_mask + 1; }

 private:
  // The position while a call runs.
  struct TPosition {
    int64_t index, frac, incr, incr_frac, distance;
  };
  template <double (*Dot)(const float*, const double*, int32_t)>
  int32_t resample_loop(const float* const* src, float* const* dst, int32_t planes, int32_t src_size,
                        int32_t dst_size, TPosition& pos) const;
  // The loop compiled for processors with AVX2 (the same results).
  int32_t resample_loop_avx2(const float* const* src, float* const* dst, int32_t planes, int32_t src_size,
                             int32_t dst_size, TPosition& pos) const;

  std::vector<float> Ffilter_bank;     // filter_length x (phase count + 1)
  std::vector<double> Ffilter_bank_d;  // the same taps as doubles, for the sums
  int32_t Ffilter_length = 0;       // taps per phase
  int64_t Fideal_dst_incr = 0;      // input rate x phase count
  int64_t Fdst_incr = 0;            // the step in use
  int64_t Findex = 0;               // input sample x phase count + phase; negative at the start
  int64_t Ffrac = 0;                // remainder, in 1 / output rate
  int64_t Fsrc_incr = 0;            // the output rate
  int64_t Fcompensation_distance = 0;
  int32_t Fphase_shift = 0;
  int32_t Fphase_mask = 0;
  bool Flinear = false;
};

}  // namespace qel
