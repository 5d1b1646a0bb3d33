// The audio analyzer stage, its blocks and their shared list.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "filters/audio_filter.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace qel {

QEL_CLASS_PROPS(Taudio_analyzer) { return {QEL_PGS(gaindB, gaindB, set_gaindB)}; }

namespace {

constexpr int32_t kBlock = 1024;
constexpr int32_t kBands = 12;
// Edges of the beat bands, Hz: band i runs from edge i to edge i + 1.
constexpr double kBandEdges[kBands + 1] = {0, 50, 100, 150, 200, 250, 300, 350, 400, 600, 1000, 5000, 24000};

float to_db(float v) { return v > 0 ? 10 * std::log10(v) : -160.0f; }

}  // namespace

// ---------------------------------------------------------------------------
// Taudio_analyzer_block

Taudio_analyzer_block::Taudio_analyzer_block() {
  FFFT_output = static_cast<float*>(av_mallocz(kBlock * sizeof(float)));
  FPeaks = static_cast<float*>(av_mallocz(kBands * sizeof(float)));
}

Taudio_analyzer_block::~Taudio_analyzer_block() {
  av_freep(&FFFT_output);
  av_freep(&FPeaks);
}

double Taudio_analyzer_block::sound_levelDB() const {
  return sound_levelFlt > 0 ? 10 * std::log10(sound_levelFlt) : -160.0;
}

float Taudio_analyzer_block::Frequency_value(double aFreq, bool aEnergy, bool aInDB) const {
  if (!Ready() || !(band_width > 0)) return aInDB ? -160.0f : 0.0f;
  const double f = std::clamp(aFreq, 0.0, static_cast<double>(sample_rate / 2));
  const auto k = std::clamp(static_cast<int32_t>(std::nearbyint(f / band_width)), 0, kBlock / 2);
  const float re = FFFT_output[k];
  const float im = k == 0 || k == kBlock / 2 ? 0.0f : FFFT_output[kBlock / 2 + k];
  const float v = aEnergy ? re * re + im * im : std::fabs(re);
  const auto result = static_cast<float>(std::sqrt(v));
  return aInDB ? to_db(result) : result;
}

float Taudio_analyzer_block::Frequencies_peak(double aLowFreq, double aHighFreq, bool aEnergy, bool aInDB) const {
  // At least 1 Hz per step: below 512 Hz the bin width rounds to 0.
  const double step = std::max(std::nearbyint(band_width), 1.0);
  float peak = 0;
  for (double f = aLowFreq; f < aHighFreq; f += step) peak = std::max(peak, Frequency_value(f, aEnergy, aInDB));
  return peak;
}

float Taudio_analyzer_block::Frequencies_average(double aLowFreq, double aHighFreq, bool aEnergy, bool aInDB) const {
  const double step = std::max(std::nearbyint(band_width), 1.0);
  double sum = 0;
  int64_t count = 0;
  for (double f = aLowFreq; f < aHighFreq; f += step, ++count) sum += Frequency_value(f, aEnergy, aInDB);
  return count > 0 ? static_cast<float>(sum / static_cast<double>(count)) : 0.0f;
}

float Taudio_analyzer_block::Beat_amplitude(int32_t aIndex, bool aInDB) const {
  if (FPeaks == nullptr) return aInDB ? -160.0f : 0.0f;
  const float v = FPeaks[std::clamp(aIndex, 0, kBands - 1)];
  return aInDB ? to_db(v) : v;
}

void Taudio_analyzer_block::build_peaks(bool aUseVariance, TBeatHistory& aAveragePeaks) {
  if (!Ready()) return;
  size_t length = 0;
  for (int32_t i = 0; i < kBands; ++i) {
    std::vector<float>& h = aAveragePeaks.Fhistory[static_cast<size_t>(i)];
    length = h.size();
    if (length == 0) continue;
    const auto slot = static_cast<size_t>(aAveragePeaks.Findex) % length;
    const float E = Frequencies_peak(kBandEdges[i], kBandEdges[i + 1], false, false);
    if (aUseVariance && length >= 2) {
      const auto divisor = static_cast<float>(length - 1);
      float sum = 0;
      for (float v : h) sum += v;
      const float a = sum / divisor;
      // The spread of the band's history: squared deviations from its mean.
      float spread = 0;
      for (float v : h) spread += (v - a) * (v - a);
      const float V = spread / divisor;
      const float C = (-0.0025714f * V + 1.5142857f) * a;
      if (E > 0.2f && E > 1.2f * C) {
        FPeaks[i] = C / 10;
        h[slot] = 0.2f;
      } else {
        FPeaks[i] = 0;
        h[slot] = E;
      }
    } else {
      FPeaks[i] = E > 0.05f ? E / 10 : 0;
      h[slot] = E;
    }
  }
  if (length > 0) aAveragePeaks.Findex = static_cast<int32_t>((static_cast<size_t>(aAveragePeaks.Findex) + 1) % length);
}

// ---------------------------------------------------------------------------
// Taudio_analyzer_blocks

Taudio_analyzer_blocks::TBlockLock Taudio_analyzer_blocks::LockBlockAt(double aTimestamp) {
  TBlockLock result;
  result.Flock = std::unique_lock(Flock);
  for (const auto& b : Fblocks) {
    if (b->timestamp >= aTimestamp) {
      result.Fblock = b.get();
      return result;
    }
  }
  result.Flock.unlock();
  return result;
}

void Taudio_analyzer_blocks::add_block(std::unique_ptr<Taudio_analyzer_block> block) {
  std::lock_guard lock(Flock);
  if (Fmax_duration == 0) {
    Fblocks.clear();
    Fduration = 0;
  }
  Fduration += block->duration;
  Fblocks.push_back(std::move(block));
  // The newest block stays even when it alone lasts longer (very low rates).
  while (Fmax_duration != 0 && Fduration > Fmax_duration && Fblocks.size() > 1) {
    Fduration -= Fblocks.front()->duration;
    Fblocks.pop_front();
  }
}

void Taudio_analyzer_blocks::clear_blocks() {
  std::lock_guard lock(Flock);
  while (!Fblocks.empty()) Fblocks.pop_back();
  Fduration = 0;
}

int32_t Taudio_analyzer_blocks::count() const {
  std::lock_guard lock(Flock);
  return static_cast<int32_t>(Fblocks.size());
}

double Taudio_analyzer_blocks::duration() const {
  std::lock_guard lock(Flock);
  return Fduration;
}

double Taudio_analyzer_blocks::max_duration() const {
  std::lock_guard lock(Flock);
  return Fmax_duration;
}

void Taudio_analyzer_blocks::set_max_duration(double value) {
  std::lock_guard lock(Flock);
  Fmax_duration = value;
}

// ---------------------------------------------------------------------------
// Taudio_analyzer

Taudio_analyzer::Taudio_analyzer() {
  Faudio_blocks.set_max_duration(1.0);
  UnInit();
}

Taudio_analyzer::~Taudio_analyzer() { Fmono.free(true); }

bool Taudio_analyzer::get_level() const {
  std::lock_guard lock(monitor());
  return Fget_level;
}
void Taudio_analyzer::set_get_level(bool value) { store_setting(Fget_level, value); }

bool Taudio_analyzer::get_frequencies() const {
  std::lock_guard lock(monitor());
  return Fget_frequencies;
}
void Taudio_analyzer::set_get_frequencies(bool value) { store_setting(Fget_frequencies, value); }

bool Taudio_analyzer::get_beats() const {
  std::lock_guard lock(monitor());
  return Fget_beats;
}
void Taudio_analyzer::set_get_beats(bool value) { store_setting(Fget_beats, value); }

double Taudio_analyzer::gaindB() const {
  std::lock_guard lock(monitor());
  return FgaindB;
}

void Taudio_analyzer::set_gaindB(double value) {
  std::lock_guard lock(monitor());
  if (value == FgaindB) return;
  FDirty = true;
  FgaindB = std::isnan(value) ? value : std::clamp(value, -30.0, 30.0);
}

void Taudio_analyzer::UnInit() {
  std::lock_guard lock(monitor());
  Taudio_filter_base::UnInit();
  Fget_level = Fget_frequencies = Fget_beats = false;
  FgaindB = 0;
  fft.reset();
  FWindow.clear();
  FWindow.shrink_to_fit();
  Fmono.free(true);
  Faudio_blocks.clear_blocks();
}

Efilter_result Taudio_analyzer::setup(TAudioSampleBase& audio, void* extradata) {
  if (audio.sample_format != AV_SAMPLE_FMT_FLTP) return prSkip;
  if (!Fget_level && !Fget_frequencies && !Fget_beats && (FgaindB == 0 || std::isnan(FgaindB))) return prSkip;
  const Efilter_result base = Taudio_filter_base::setup(audio, extradata);
  if (base != prOk) return base;
  if (FChanged || FDirty || Fmono.buffers() == nullptr) {
    Faudio_out.map(audio, true);
    Fmono.map(audio, true);
    const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    Fmono.set_layout(mono);
    if (!Fmono.reserve_samples(kBlock)) return prSkip;
    FMono_sample_free = kBlock;
    FToMonoConvert = select_channel_convert(audio.channels(), 1);
    if (fft == nullptr) fft = std::make_unique<TFFTReal>(kBlock);
    if (FWindow.empty()) {
      FWindow.resize(kBlock);
      for (int32_t i = 0; i < kBlock; ++i)
        FWindow[static_cast<size_t>(i)] =
            static_cast<float>(0.5 * (1 - std::cos(2 * std::numbers::pi * i / (kBlock - 1))));
    }
    // One history entry per block of the last second; at least two, so that
    // the spread has a divisor and low rates keep a history.
    const auto blocks_per_second = static_cast<size_t>(std::max(std::nearbyint(audio.sample_rate / 1024.0), 2.0));
    for (auto& h : FPeaksAverage.Fhistory) h.resize(blocks_per_second, 0.0f);
    FPeaksAverage.Findex = 0;
  }
  return prOk;
}

void Taudio_analyzer::finish_block(double timestamp, int32_t sample_rate) {
  auto* mono = reinterpret_cast<float*>(Fmono.buffers()[0]);
  float peak = 0;
  for (int32_t i = 0; i < kBlock; ++i) peak = std::max(peak, mono[i] * mono[i]);
  for (int32_t i = 0; i < kBlock; ++i) mono[i] *= FWindow[static_cast<size_t>(i)];
  // The block is complete before readers can see it.
  auto block = std::make_unique<Taudio_analyzer_block>();
  block->timestamp = timestamp;
  block->sample_rate = sample_rate;
  block->duration = static_cast<double>(kBlock) / sample_rate;
  block->band_width = sample_rate / static_cast<double>(kBlock);
  block->sound_levelFlt = peak;
  if ((Fget_frequencies || Fget_beats) && block->Ready()) {
    fft->do_fft(mono, block->FFT_output());
    fft->rescale(block->FFT_output());
    if (Fget_beats) block->build_peaks(true, FPeaksAverage);
  }
  Faudio_blocks.add_block(std::move(block));
}

Efilter_result Taudio_analyzer::apply(TAudioSampleBase& audio, void*) {
  if (audio.sample_count <= 0) return prOk;
  const int32_t channels = audio.channels();
  int32_t at = 0;
  while (at < audio.sample_count) {
    const int32_t n = std::min(FMono_sample_free, audio.sample_count - at);
    const TBufferArray<float> src = audio.get_buffers_at<float>(at);
    float* dst = reinterpret_cast<float*>(Fmono.buffers()[0]) + (kBlock - FMono_sample_free);
    FToMonoConvert(src.data(), &dst, n, channels, 1);
    at += n;
    FMono_sample_free -= n;
    if (FMono_sample_free == 0) {
      finish_block(audio.timestamp, audio.sample_rate);
      FMono_sample_free = kBlock;
    }
  }
  Faudio_out.map(audio, true);
  return prSkip;  // the chain goes on with the input, untouched
}

}  // namespace qel
