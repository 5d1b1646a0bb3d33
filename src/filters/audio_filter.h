// The audio stages of the per-stream audio filter and the filter itself:
// channel-count conversion, resampling, volume with level measurement, the
// compressor with its gain curve, the analyzer (peak level, spectrum and
// beats of 1024-sample mono blocks) and TGpAudioFilter, the seven-stage chain
// every audio stream runs its decoded frames through. Between the first and
// the last stage samples are 32-bit planar float; gains are in dB.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/U_enhanced_collections.h"
#include "filters/audio_fft.h"
#include "filters/audio_filter_base.h"
#include "filters/audio_polyphase_resampler.h"

namespace qel {

// ---------------------------------------------------------------------------
// Channel-count conversion (FFmpeg's native channel order: 5.1 is FL FR FC
// LFE SL SR, 7.1 is FL FR FC LFE BL BR SL SR).

// The conversion for a pair of channel counts: fixed matrices between mono,
// stereo, 5.1 and 7.1; for any other pair the general routine (more output
// channels: output j copies input j mod inputs; fewer: the first planes
// copied, and for a stereo output input plane 2 averaged into both).
// Never null.
TChannelCountConvertProc select_channel_convert(int32_t in_channels, int32_t out_channels);

// Converts planar float to output_channels channels (0: inactive).
class Tfastmix_filter : public Taudio_filter_base {
  QEL_CLASS(Tfastmix_filter, Taudio_filter_base)

 public:
  int32_t output_channels() const;
  void set_output_channels(int32_t value);

 protected:
  Efilter_result setup(TAudioSampleBase& audio, void* extradata) override;
  Efilter_result apply(TAudioSampleBase& audio, void* extradata) override;

 private:
  int32_t Foutput_channels = 0;
  TChannelCountConvertProc FConvert = nullptr;
};

// ---------------------------------------------------------------------------

// Converts planar float to sample_rate (48000 after construction) with a
// polyphase resampler of 16 taps and 1024 phases; the input samples the
// filter still needs stay in front of the stage for the next run.
class Tresample_filter : public Taudio_filter_base {
  QEL_CLASS(Tresample_filter, Taudio_filter_base)

 public:
  int32_t sample_rate() const;
  void set_sample_rate(int32_t value);
  // Releases the resampler (the next run starts a new stream position).
  void UnInit() override;

 protected:
  Efilter_result setup(TAudioSampleBase& audio, void* extradata) override;
  Efilter_result apply(TAudioSampleBase& audio, void* extradata) override;

 private:
  int32_t Fsample_rate = 48000;
  std::unique_ptr<TPolyphaseResampler> FResampler;
};

// ---------------------------------------------------------------------------

// A fixed gain (gaindB, limited to -30 .. 30; NaN or 0 is none) and the
// measurement of the peak level over the first three channels. Peak levels
// are those of the samples before the gain; peak_value only grows.
class TVolume_filter : public Taudio_filter_base {
  QEL_CLASS(TVolume_filter, Taudio_filter_base)

 public:
  double gaindB() const;
  void set_gaindB(double value);
  bool get_levels() const;
  void set_get_levels(bool value);
  // True when gaindB is a number other than 0.
  bool apply_gain() const;
  double current_levelDB() const;   // last block's peak, dBFS
  double current_levelFlt() const;  // last block's squared peak
  double peak_value() const;        // highest peak so far, dBFS (-160 before any)

 protected:
  Efilter_result setup(TAudioSampleBase& audio, void* extradata) override;
  Efilter_result apply(TAudioSampleBase& audio, void* extradata) override;

 private:
  double Fpeak_value = -160;
  double Fcurrent_levelFlt = 0;
  double Fcurrent_levelDB = -160;
  double FgaindB = 0;
  bool Fget_levels = false;
};

// One point of a compressor's gain curve: the gain (dB) at an input level (dB).
class TKnot : public TCollectionItem {
  QEL_CLASS(TKnot, TCollectionItem)

 public:
  float GaindB = 0;
  float LeveldB = 0;
  void AssignTo(TCollectionItem& target) const override;
};

// The gain curve: flat beyond its end knots, linear in dB between them.
class TKnotArray : public TGenericCollection<TKnot> {
  QEL_CLASS(TKnotArray, TCollection)

 public:
  TKnot* Knots(int index) const { return GetItem(index); }
  void set_Knots(int index, const TKnot& knot) { SetItem(index, knot); }
  // One knot per level with the gain at the same position, sorted; nothing
  // when there are fewer gains than levels.
  void build(std::span<const float> src_levels, std::span<const float> gains);
  // The two knots (lowest, gain_at_lowest) and (highest, gain_at_highest), unsorted.
  void build_linear(float src_lowest_level, float src_highest_level, float gain_at_lowest, float gain_at_highest);
  // Orders the knots by LeveldB.
  void Sort();
  // The curve's gain at a level; 0 without knots.
  float target_gain(float level) const;
};

class Tcompressor_filter;
// Sets a compressor's curve up from parameters.
using TCompressionRange = std::function<void(Tcompressor_filter& CompressorFilter, std::span<const double> Params)>;

// A level-dependent gain: per window (20 ms by default) the RMS level of the
// first max_control_channel channels picks a target gain on the knot curve;
// the gain moves towards it at limited rates (dB per second) and is held
// while the level stays below freeze_belowdB. Inactive without knots.
class Tcompressor_filter : public Taudio_filter_base {
  QEL_CLASS(Tcompressor_filter, Taudio_filter_base)

 public:
  Tcompressor_filter();

  double window_duration() const;
  void set_window_duration(double value);
  double max_gaindB() const;
  void set_max_gaindB(double value);
  double gain_incr_ratedB() const;
  void set_gain_incr_ratedB(double value);
  double gain_decr_ratedB() const;
  void set_gain_decr_ratedB(double value);
  double start_gaindB() const;
  void set_start_gaindB(double value);
  bool soft_start() const;
  void set_soft_start(bool value);
  double freeze_belowdB() const;
  void set_freeze_belowdB(double value);
  int32_t max_control_channel() const;
  void set_max_control_channel(int32_t value);
  // The stage's own curve (a configuration text is read into it in place).
  TKnotArray* Knots() const { return const_cast<TKnotArray*>(&FKnots); }
  // Copies the given knots into the stage's curve.
  void set_Knots(TKnotArray* value);
  // The curve as a one-number boost: a positive value builds the two-knot
  // curve (-60 dB, 1.5 x + 60) and (0 dB, x), x = min(36, (27 V - 27) / 99
  // - 30), and sets the rates for it; 0 removes the knots; a negative value
  // changes nothing. Reads back the value of such a curve, -1 for any other.
  int32_t audio_boost() const;
  void set_audio_boost(int32_t value);

  TCompressionRange CompressionRangeFunction() const;
  // A missing routine is ignored.
  void set_CompressionRangeFunction(TCompressionRange value);
  void CompressRange(std::span<const double> Params);

  // Base UnInit; the stream restarts (soft start again, gain start_gaindB).
  void UnInit() override;
  // The gain in use, dB.
  float current_gain() const;

 protected:
  Efilter_result setup(TAudioSampleBase& audio, void* extradata) override;
  Efilter_result apply(TAudioSampleBase& audio, void* extradata) override;

 private:
  bool Fsoft_start = true;
  double Fgain_decr_ratedB = 6;
  double Fstart_gaindB = 0;
  double Fmax_gaindB = 40;
  double Fgain_incr_ratedB = 3;
  double Fwindow_duration = 0.02;
  double Ffreeze_below = -60;
  TKnotArray FKnots;
  float FCurrent_Gain = 0;
  bool FStarted = false;
  int32_t Fmax_control_channel = 3;
  TCompressionRange FCompressionRangeFunction;
};

// ---------------------------------------------------------------------------
// Analysis.

// The band history of the beat estimate: one entry per block of the last
// second, per band.
struct TBeatHistory {
  int32_t Findex = 0;  // next slot
  std::array<std::vector<float>, 12> Fhistory;
};

// One analysed mono block of 1024 samples.
class Taudio_analyzer_block {
 public:
  Taudio_analyzer_block();
  ~Taudio_analyzer_block();
  Taudio_analyzer_block(const Taudio_analyzer_block&) = delete;
  Taudio_analyzer_block& operator=(const Taudio_analyzer_block&) = delete;

  // Both tables were allocated; only such blocks carry a spectrum and beats.
  bool Ready() const { return FFFT_output != nullptr && FPeaks != nullptr; }
  // 1024 coefficients in do_fft's layout, scaled by 1/1024.
  float* FFT_output() const { return FFFT_output; }
  // 12 beat values, one per band.
  float* Peaks() const { return FPeaks; }

  double timestamp = 0;       // of the input record that completed the block
  double duration = 0;        // 1024 / sample rate, seconds
  double band_width = 0;      // Hz per FFT bin
  double sound_levelFlt = 0;  // squared peak sample before windowing
  int32_t sample_rate = 0;

  // The peak in dBFS; -160 for silence.
  double sound_levelDB() const;
  // The bin nearest aFreq: its magnitude with aEnergy, else sqrt(|Re|); with
  // aInDB 10 x log10 of it (-160 for 0).
  float Frequency_value(double aFreq, bool aEnergy, bool aInDB) const;
  // The largest (at least 0) and the mean of the values at aLowFreq and every
  // bin width above it below aHighFreq.
  float Frequencies_peak(double aLowFreq, double aHighFreq, bool aEnergy, bool aInDB) const;
  float Frequencies_average(double aLowFreq, double aHighFreq, bool aEnergy, bool aInDB) const;
  // The beat value of a band (index limited to 0 .. 11).
  float Beat_amplitude(int32_t aIndex, bool aInDB) const;
  // The beat values of the 12 bands against their history, which is updated.
  void build_peaks(bool aUseVariance, TBeatHistory& aAveragePeaks);

 private:
  float* FFFT_output = nullptr;
  float* FPeaks = nullptr;
};

// The analysed blocks of the last max_duration seconds, shared between the
// decoding thread (which adds) and readers such as the visualisers.
class Taudio_analyzer_blocks {
 public:
  // A block read under the list lock, held while the guard lives.
  class TBlockLock {
   public:
    Taudio_analyzer_block* block() const { return Fblock; }
    explicit operator bool() const { return Fblock != nullptr; }

   private:
    friend class Taudio_analyzer_blocks;
    std::unique_lock<std::mutex> Flock;
    Taudio_analyzer_block* Fblock = nullptr;
  };

  // The first block whose time stamp is at or after aTimestamp, with the
  // list locked; an empty guard (list unlocked) when there is none.
  TBlockLock LockBlockAt(double aTimestamp);
  // Appends a finished block and drops the oldest while the blocks last
  // longer than max_duration (never the new one); with max_duration 0 only
  // the new one stays.
  void add_block(std::unique_ptr<Taudio_analyzer_block> block);
  void clear_blocks();

  int32_t count() const;
  double duration() const;
  double max_duration() const;
  void set_max_duration(double value);

 private:
  mutable std::mutex Flock;
  std::deque<std::unique_ptr<Taudio_analyzer_block>> Fblocks;
  double Fduration = 0;
  double Fmax_duration = 0;
};

// Mixes planar float to mono, cuts it into 1024-sample blocks and records
// each block's peak level and, when asked, its spectrum and beats. Passes
// the audio on untouched. Inactive until a request is set.
class Taudio_analyzer : public Taudio_filter_base {
  QEL_CLASS(Taudio_analyzer, Taudio_filter_base)

 public:
  Taudio_analyzer();
  ~Taudio_analyzer() override;

  bool get_level() const;
  void set_get_level(bool value);
  bool get_frequencies() const;
  void set_get_frequencies(bool value);
  bool get_beats() const;
  void set_get_beats(bool value);
  // Limited to -30 .. 30 (NaN kept); only keeps the stage active.
  double gaindB() const;
  void set_gaindB(double value);
  Taudio_analyzer_blocks& audio_blocks() { return Faudio_blocks; }
  double audio_blocks_duration() const { return Faudio_blocks.max_duration(); }
  void set_audio_blocks_duration(double value) { Faudio_blocks.set_max_duration(value); }

  // Releases the analysis state and the blocks and clears every request.
  void UnInit() override;

 protected:
  Efilter_result setup(TAudioSampleBase& audio, void* extradata) override;
  Efilter_result apply(TAudioSampleBase& audio, void* extradata) override;

 private:
  // The mono block is full: measure, window, transform and publish it.
  void finish_block(double timestamp, int32_t sample_rate);

  bool Fget_level = false;
  std::vector<float> FWindow;
  TBeatHistory FPeaksAverage;
  std::unique_ptr<TFFTReal> fft;
  TAudioSampleBase Fmono;
  TChannelCountConvertProc FToMonoConvert = nullptr;
  bool Fget_frequencies = false;
  double FgaindB = 0;
  bool Fget_beats = false;
  Taudio_analyzer_blocks Faudio_blocks;
  int32_t FMono_sample_free = 1024;
};

// ---------------------------------------------------------------------------

// The audio chain of one stream: input format (to planar float, always a
// copy), resample, up/down mix, volume, analyzer, compressor, output format.
// The owner sets the output rate, channel count and format; the volume,
// analyzer and compressor sections make up the configuration text.
class TGpAudioFilter : public Taudio_filter_Chain {
  QEL_CLASS(TGpAudioFilter, Taudio_filter_Chain)

 public:
  TGpAudioFilter();

  Taudioformat_filter* InFormat() const { return FInFormat; }
  Tresample_filter* Resampler() const { return FResampler; }
  Tfastmix_filter* UpDownMixer() const { return FUpDownMixer; }
  TVolume_filter* Volume() const { return FVolume; }
  Taudio_analyzer* Analyzer() const { return FAnalyzer; }
  Tcompressor_filter* Compressor() const { return FCompressor; }
  Taudioformat_filter* OutFormat() const { return FOutFormat; }

  int32_t OutputSampleRate() const;
  void set_OutputSampleRate(int32_t value);
  // 0 after construction: the channel count passes unchanged.
  int32_t OutputChannels() const;
  void set_OutputChannels(int32_t value);
  void SetOutputSampleFormat(AVSampleFormat value);

 private:
  Tfastmix_filter* FUpDownMixer = nullptr;
  Taudioformat_filter* FOutFormat = nullptr;
  Taudioformat_filter* FInFormat = nullptr;
  Tresample_filter* FResampler = nullptr;
  Tcompressor_filter* FCompressor = nullptr;
  TVolume_filter* FVolume = nullptr;
  Taudio_analyzer* FAnalyzer = nullptr;
};

}  // namespace qel
