#include "filters/audio_filter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/various_utils.h"

namespace qel {

QEL_CLASS_PROPS(Tfastmix_filter) { return {QEL_PGS(output_channels, output_channels, set_output_channels)}; }
QEL_CLASS_PROPS(Tresample_filter) { return {QEL_PGS(sample_rate, sample_rate, set_sample_rate)}; }
QEL_CLASS_PROPS(TVolume_filter) { return {QEL_PGS(gaindB, gaindB, set_gaindB)}; }
QEL_CLASS_PROPS(TKnot) { return {QEL_P(GaindB), QEL_P(LeveldB)}; }
QEL_CLASS_PROPS(TKnotArray) { return {}; }
QEL_CLASS_PROPS(Tcompressor_filter) {
  return {QEL_PGS(window_duration, window_duration, set_window_duration),
          QEL_PGS(max_gaindB, max_gaindB, set_max_gaindB),
          QEL_PGS(gain_incr_ratedB, gain_incr_ratedB, set_gain_incr_ratedB),
          QEL_PGS(gain_decr_ratedB, gain_decr_ratedB, set_gain_decr_ratedB),
          QEL_PGS(start_gaindB, start_gaindB, set_start_gaindB),
          QEL_PGS(soft_start, soft_start, set_soft_start),
          QEL_PGS(freeze_belowdB, freeze_belowdB, set_freeze_belowdB),
          QEL_PGS(max_control_channel, max_control_channel, set_max_control_channel),
          QEL_PGS(Knots, Knots, set_Knots),
          QEL_PGS(audio_boost, audio_boost, set_audio_boost)};
}
QEL_CLASS_PROPS(TGpAudioFilter) { return {}; }

namespace {

// A gain setting: NaN kept, anything else limited to -30 .. 30 dB.
double limited_gain(double value) { return std::isnan(value) ? value : std::clamp(value, -30.0, 30.0); }

// ---------------------------------------------------------------------------
// Channel-count conversions.

constexpr float k3dB = 0.70794576f;  // -3 dB; its square is -6 dB

void mono_to_stereo(const float* const* S, float* const* D, int32_t n, int32_t, int32_t) {
  for (int32_t i = 0; i < n; ++i) D[0][i] = D[1][i] = S[0][i];
}

// Mono to 5.1 and 7.1: the front pair at a quarter, the centre at half.
void mono_to_surround(const float* const* S, float* const* D, int32_t n, int32_t, int32_t out) {
  for (int32_t i = 0; i < n; ++i) {
    const float m = S[0][i];
    D[0][i] = D[1][i] = m / 4;
    D[2][i] = m / 2;
    for (int32_t c = 3; c < out; ++c) D[c][i] = 0;
  }
}

void stereo_to_mono(const float* const* S, float* const* D, int32_t n, int32_t, int32_t) {
  for (int32_t i = 0; i < n; ++i) D[0][i] = (S[0][i] + S[1][i]) / 2;
}

void stereo_to_51(const float* const* S, float* const* D, int32_t n, int32_t, int32_t) {
  const float k2 = k3dB * k3dB;
  for (int32_t i = 0; i < n; ++i) {
    const float l = S[0][i], r = S[1][i];
    D[0][i] = l * k3dB;
    D[1][i] = r * k3dB;
    D[2][i] = (l + r) * k3dB;
    D[3][i] = (l + r) * k2;
    D[4][i] = (l - r) * k2;
    D[5][i] = (r - l) * k2;
  }
}

void stereo_to_71(const float* const* S, float* const* D, int32_t n, int32_t, int32_t) {
  for (int32_t i = 0; i < n; ++i) {
    const float l = S[0][i], r = S[1][i];
    D[0][i] = l / 2;
    D[1][i] = r / 2;
    D[2][i] = (l + r) / 2;
    D[3][i] = (l + r) / 8;
    D[4][i] = D[6][i] = (l - r) / 4 + l / 16;
    D[5][i] = D[7][i] = -(l - r) / 4 + r / 16;
  }
}

void s51_to_mono(const float* const* S, float* const* D, int32_t n, int32_t, int32_t) {
  for (int32_t i = 0; i < n; ++i)
    D[0][i] = 0.15f * S[0][i] + 0.15f * S[1][i] + 0.6f * S[2][i] + 0.05f * S[4][i] + 0.05f * S[5][i];
}

void s51_to_stereo(const float* const* S, float* const* D, int32_t n, int32_t, int32_t) {
  for (int32_t i = 0; i < n; ++i) {
    const float fc = S[2][i];
    D[0][i] = 0.3f * S[0][i] + 0.6f * fc + 0.1f * S[4][i];
    D[1][i] = 0.3f * S[1][i] + 0.6f * fc + 0.1f * S[5][i];
  }
}

void s51_to_71(const float* const* S, float* const* D, int32_t n, int32_t, int32_t) {
  for (int32_t i = 0; i < n; ++i) {
    for (int c = 0; c < 4; ++c) D[c][i] = S[c][i];
    D[4][i] = D[6][i] = S[4][i];
    D[5][i] = D[7][i] = S[5][i];
  }
}

void s71_to_mono(const float* const* S, float* const* D, int32_t n, int32_t, int32_t) {
  for (int32_t i = 0; i < n; ++i)
    D[0][i] = 0.15f * S[0][i] + 0.15f * S[1][i] + 0.6f * S[2][i] + 0.025f * (S[4][i] + S[5][i] + S[6][i] + S[7][i]);
}

void s71_to_stereo(const float* const* S, float* const* D, int32_t n, int32_t, int32_t) {
  for (int32_t i = 0; i < n; ++i) {
    const float fc = S[2][i];
    D[0][i] = 0.3f * S[0][i] + 0.6f * fc + 0.05f * S[4][i] + 0.05f * S[6][i];
    D[1][i] = 0.3f * S[1][i] + 0.6f * fc + 0.05f * S[5][i] + 0.05f * S[7][i];
  }
}

void s71_to_51(const float* const* S, float* const* D, int32_t n, int32_t, int32_t) {
  for (int32_t i = 0; i < n; ++i) {
    for (int c = 0; c < 4; ++c) D[c][i] = S[c][i];
    D[4][i] = (S[4][i] + S[6][i]) / 2;
    D[5][i] = (S[5][i] + S[7][i]) / 2;
  }
}

void general_convert(const float* const* S, float* const* D, int32_t n, int32_t in, int32_t out) {
  if (in <= 0) return;
  if (out > in) {
    for (int32_t j = 0; j < out; ++j) std::copy(S[j % in], S[j % in] + n, D[j]);
    return;
  }
  for (int32_t j = 0; j < out; ++j) std::copy(S[j], S[j] + n, D[j]);
  if (out == 2 && in > 2)
    for (int32_t j = 0; j < 2; ++j)
      for (int32_t i = 0; i < n; ++i) D[j][i] = (D[j][i] + S[2][i]) / 2;
}

// The float samples of a record as planes: one per channel, or one plane of
// count x channels values for interleaved float.
struct FloatPlanes {
  std::vector<float*> planes;
  int32_t count = 0;
  FloatPlanes(const TAudioSampleBase& audio, int32_t at) {
    planes = audio.get_buffers_at<float>(at);
    count = audio.sample_count - at;
    if (!audio.is_planar()) count *= audio.channels();
  }
};

}  // namespace

TChannelCountConvertProc select_channel_convert(int32_t in_channels, int32_t out_channels) {
  switch (in_channels * 100 + out_channels) {
    case 102: return mono_to_stereo;
    case 106: case 108: return mono_to_surround;
    case 201: return stereo_to_mono;
    case 206: return stereo_to_51;
    case 208: return stereo_to_71;
    case 601: return s51_to_mono;
    case 602: return s51_to_stereo;
    case 608: return s51_to_71;
    case 801: return s71_to_mono;
    case 802: return s71_to_stereo;
    case 806: return s71_to_51;
    default: return general_convert;
  }
}

// ---------------------------------------------------------------------------
// Tfastmix_filter

int32_t Tfastmix_filter::output_channels() const {
  std::lock_guard lock(monitor());
  return Foutput_channels;
}

void Tfastmix_filter::set_output_channels(int32_t value) { store_setting(Foutput_channels, value); }

Efilter_result Tfastmix_filter::setup(TAudioSampleBase& audio, void* extradata) {
  if (audio.sample_format != AV_SAMPLE_FMT_FLTP || Foutput_channels < 1 || Foutput_channels == audio.channels())
    return prSkip;
  const Efilter_result base = Taudio_filter_base::setup(audio, extradata);
  if (base != prOk) return base;
  if (FChanged || FDirty) {
    FConvert = select_channel_convert(audio.channels(), Foutput_channels);
    Faudio_out.map(audio, true);
    AVChannelLayout layout{};
    av_channel_layout_from_mask(&layout, channel_count_to_mask(Foutput_channels));
    layout.nb_channels = Foutput_channels;  // the mask of an unusual count names fewer channels
    Faudio_out.set_layout(layout);
  }
  return prOk;
}

Efilter_result Tfastmix_filter::apply(TAudioSampleBase& audio, void*) {
  if (Faudio_out.sample_count == 0)
    Faudio_out.timestamp = audio.has_timestamp() ? audio.timestamp : Faudio_out.timestamp + audio.duration();
  const int32_t n = audio.sample_count;
  TBufferArray<float> dst = Faudio_out.append_buffers<float>(n);
  if (dst.empty()) return prError;
  const TBufferArray<float> src = audio.get_buffers<float>();
  FConvert(src.data(), dst.data(), n, audio.channels(), Foutput_channels);
  audio.delete_samples(-1, true);
  return prOk;
}

// ---------------------------------------------------------------------------
// Tresample_filter

int32_t Tresample_filter::sample_rate() const {
  std::lock_guard lock(monitor());
  return Fsample_rate;
}

void Tresample_filter::set_sample_rate(int32_t value) { store_setting(Fsample_rate, value); }

void Tresample_filter::UnInit() {
  std::lock_guard lock(monitor());
  FResampler.reset();
  Taudio_filter_base::UnInit();
}

Efilter_result Tresample_filter::setup(TAudioSampleBase& audio, void* extradata) {
  if (audio.sample_format != AV_SAMPLE_FMT_FLTP || audio.sample_rate == Fsample_rate || Fsample_rate <= 0 ||
      audio.sample_rate <= 0)
    return prSkip;
  const Efilter_result base = Taudio_filter_base::setup(audio, extradata);
  if (base != prOk) return base;
  if (FChanged || FDirty || FResampler == nullptr) {
    Faudio_out.map(audio, true);
    Faudio_out.sample_rate = Fsample_rate;
    FResampler.reset();
    auto made = std::make_unique<TPolyphaseResampler>();
    if (!made->init(Fsample_rate, audio.sample_rate, 16, 10, false, 1.0, 12)) return prSkip;
    FResampler = std::move(made);
  }
  return prOk;
}

Efilter_result Tresample_filter::apply(TAudioSampleBase& audio, void*) {
  const int64_t wanted = static_cast<int64_t>(audio.sample_count) * Fsample_rate / audio.sample_rate;
  const auto capacity = static_cast<int64_t>(align_up_u64(static_cast<uint64_t>(std::max<int64_t>(wanted, 0)), 64));
  if (capacity == 0) return prOk;
  if (capacity > std::numeric_limits<int32_t>::max() / 2) return prError;
  if (Faudio_out.sample_count == 0)
    Faudio_out.timestamp = audio.has_timestamp() ? audio.timestamp : Faudio_out.timestamp + audio.duration();
  try {
    TBufferArray<float> dst = Faudio_out.append_buffers<float>(static_cast<int32_t>(capacity));
    if (dst.empty()) return prError;
    const TBufferArray<float> src = audio.get_buffers<float>();
    const int32_t channels = audio.channels();
    // Every channel from the same position, which then moves on.
    int32_t consumed = 0;
    const int32_t produced = FResampler->resample_planes(src.data(), dst.data(), channels, audio.sample_count,
                                                         consumed, static_cast<int32_t>(capacity), true);
    audio.delete_samples(consumed, true);
    Faudio_out.sample_count -= static_cast<int32_t>(capacity) - produced;
  } catch (...) {
    return prFail;
  }
  return prOk;
}

// ---------------------------------------------------------------------------
// TVolume_filter

double TVolume_filter::gaindB() const {
  std::lock_guard lock(monitor());
  return FgaindB;
}

void TVolume_filter::set_gaindB(double value) {
  std::lock_guard lock(monitor());
  if (value == FgaindB) return;
  FDirty = true;
  FgaindB = limited_gain(value);
}

bool TVolume_filter::get_levels() const {
  std::lock_guard lock(monitor());
  return Fget_levels;
}

void TVolume_filter::set_get_levels(bool value) { store_setting(Fget_levels, value); }

bool TVolume_filter::apply_gain() const {
  std::lock_guard lock(monitor());
  return !std::isnan(FgaindB) && FgaindB != 0;
}

double TVolume_filter::current_levelDB() const {
  std::lock_guard lock(monitor());
  return Fcurrent_levelDB;
}

double TVolume_filter::current_levelFlt() const {
  std::lock_guard lock(monitor());
  return Fcurrent_levelFlt;
}

double TVolume_filter::peak_value() const {
  std::lock_guard lock(monitor());
  return Fpeak_value;
}

Efilter_result TVolume_filter::setup(TAudioSampleBase& audio, void* extradata) {
  if ((audio.sample_format != AV_SAMPLE_FMT_FLT && audio.sample_format != AV_SAMPLE_FMT_FLTP) ||
      (!apply_gain() && !Fget_levels))
    return prSkip;
  const Efilter_result base = Taudio_filter_base::setup(audio, extradata);
  if (base != prOk) return base;
  if (FChanged || FDirty) Faudio_out.map(audio, true);
  return prOk;
}

Efilter_result TVolume_filter::apply(TAudioSampleBase& audio, void*) {
  if (audio.sample_count <= 0) return prOk;
  // Samples the next stage left in the output keep the output's time stamp.
  if (Faudio_out.sample_count == 0) Faudio_out.timestamp = audio.timestamp;
  const FloatPlanes in(audio, 0);
  if (Fget_levels) {
    // Interleaved float is measured over all its values.
    const int32_t measured = audio.is_planar() ? std::min(audio.channels(), 3) : 1;
    const double p = planes_peak_squared(in.planes.data(), in.count, measured);
    Fcurrent_levelFlt = p;
    if (p > 0 && p <= 1) {
      Fcurrent_levelDB = 10 * std::log10(p);
      Fpeak_value = std::max(Fpeak_value, Fcurrent_levelDB);
    }
  }
  if (!apply_gain()) return prSkip;  // measuring only: the chain goes on with the input itself
  TBufferArray<float> out = Faudio_out.append_buffers<float>(audio.sample_count);
  if (!out.empty())
    planes_apply_gain(in.planes.data(), out.data(), in.count, static_cast<int32_t>(in.planes.size()),
                      std::pow(10.0, FgaindB / 20));
  audio.delete_samples(-1, true);
  return prOk;
}

// ---------------------------------------------------------------------------
// TKnot, TKnotArray

void TKnot::AssignTo(TCollectionItem& target) const {
  if (auto* knot = dynamic_cast<TKnot*>(&target)) {
    knot->GaindB = GaindB;
    knot->LeveldB = LeveldB;
  }
}

void TKnotArray::build(std::span<const float> src_levels, std::span<const float> gains) {
  if (gains.size() < src_levels.size()) return;
  Clear();
  for (size_t i = 0; i < src_levels.size(); ++i) {
    TKnot* k = Add();
    k->LeveldB = src_levels[i];
    k->GaindB = gains[i];
  }
  Sort();
}

void TKnotArray::build_linear(float src_lowest_level, float src_highest_level, float gain_at_lowest,
                              float gain_at_highest) {
  Clear();
  TKnot* low = Add();
  low->LeveldB = src_lowest_level;
  low->GaindB = gain_at_lowest;
  TKnot* high = Add();
  high->LeveldB = src_highest_level;
  high->GaindB = gain_at_highest;
}

void TKnotArray::Sort() {
  std::vector<std::pair<float, float>> points;
  for (int i = 0; i < Count(); ++i) points.emplace_back(GetItem(i)->LeveldB, GetItem(i)->GaindB);
  std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (int i = 0; i < Count(); ++i) {
    GetItem(i)->LeveldB = points[static_cast<size_t>(i)].first;
    GetItem(i)->GaindB = points[static_cast<size_t>(i)].second;
  }
}

float TKnotArray::target_gain(float level) const {
  const int n = Count();
  if (n == 0) return 0;
  if (n == 1) return GetItem(0)->GaindB;
  for (int i = 0; i < n; ++i) {
    const TKnot* k = GetItem(i);
    if (!(k->LeveldB > level)) continue;
    if (i == 0) return k->GaindB;
    const TKnot* before = GetItem(i - 1);
    if (level == before->LeveldB) return before->GaindB;
    return before->GaindB + (k->GaindB - before->GaindB) * (level - before->LeveldB) / (k->LeveldB - before->LeveldB);
  }
  return GetItem(n - 1)->GaindB;
}

// ---------------------------------------------------------------------------
// Tcompressor_filter

namespace {

// One parameter p: the two-knot curve (-60 dB, 1.5 d + 60), (0 dB, d) with
// d = min(36, (p - 1) x 27 / 52 - 30).
void built_in_compression_range(Tcompressor_filter& compressor, std::span<const double> params) {
  if (params.size() != 1) return;
  const auto d = static_cast<float>(std::min(36.0, (params[0] - 1) * 27 / 52 - 30));
  const float levels[] = {-60.0f, 0.0f};
  const float gains[] = {1.5f * d + 60, d};
  compressor.Knots()->build(levels, gains);
}

}  // namespace

Tcompressor_filter::Tcompressor_filter() : FCompressionRangeFunction(built_in_compression_range) {}

double Tcompressor_filter::window_duration() const {
  std::lock_guard lock(monitor());
  return Fwindow_duration;
}
void Tcompressor_filter::set_window_duration(double value) { store_setting(Fwindow_duration, value); }

double Tcompressor_filter::max_gaindB() const {
  std::lock_guard lock(monitor());
  return Fmax_gaindB;
}
void Tcompressor_filter::set_max_gaindB(double value) { store_setting(Fmax_gaindB, value); }

double Tcompressor_filter::gain_incr_ratedB() const {
  std::lock_guard lock(monitor());
  return Fgain_incr_ratedB;
}
void Tcompressor_filter::set_gain_incr_ratedB(double value) { store_setting(Fgain_incr_ratedB, value); }

double Tcompressor_filter::gain_decr_ratedB() const {
  std::lock_guard lock(monitor());
  return Fgain_decr_ratedB;
}
void Tcompressor_filter::set_gain_decr_ratedB(double value) { store_setting(Fgain_decr_ratedB, value); }

double Tcompressor_filter::start_gaindB() const {
  std::lock_guard lock(monitor());
  return Fstart_gaindB;
}
void Tcompressor_filter::set_start_gaindB(double value) {
  std::lock_guard lock(monitor());
  Fstart_gaindB = value;
}

bool Tcompressor_filter::soft_start() const {
  std::lock_guard lock(monitor());
  return Fsoft_start;
}
void Tcompressor_filter::set_soft_start(bool value) {
  std::lock_guard lock(monitor());
  Fsoft_start = value;
}

double Tcompressor_filter::freeze_belowdB() const {
  std::lock_guard lock(monitor());
  return Ffreeze_below;
}
void Tcompressor_filter::set_freeze_belowdB(double value) { store_setting(Ffreeze_below, value); }

int32_t Tcompressor_filter::max_control_channel() const {
  std::lock_guard lock(monitor());
  return Fmax_control_channel;
}
void Tcompressor_filter::set_max_control_channel(int32_t value) {
  std::lock_guard lock(monitor());
  Fmax_control_channel = value;
}

void Tcompressor_filter::set_Knots(TKnotArray* value) {
  std::lock_guard lock(monitor());
  if (value == nullptr || value == &FKnots) return;
  FKnots.Assign(*value);
}

int32_t Tcompressor_filter::audio_boost() const {
  std::lock_guard lock(monitor());
  if (FKnots.Count() != 2 || FKnots.Knots(0)->LeveldB != -60.0f || FKnots.Knots(1)->LeveldB != 0.0f) return -1;
  return static_cast<int32_t>(std::nearbyint((FKnots.Knots(1)->GaindB + 30) / 0.2727272727272727)) + 1;
}

void Tcompressor_filter::set_audio_boost(int32_t value) {
  // A negative value (also what a text says for a hand-built curve) leaves
  // the curve alone, so that reading a text back keeps the knots it holds.
  if (value < 0) return;
  std::lock_guard lock(monitor());
  FKnots.Clear();
  FDirty = true;
  if (value == 0) return;
  Fstart_gaindB = 0;
  Fgain_decr_ratedB = 3;
  Fgain_incr_ratedB = 4;
  Ffreeze_below = -60;
  Fmax_gaindB = 40;
  const auto x = static_cast<float>(std::min(36.0, (27.0 * value - 27) / 99 - 30));
  TKnot* low = FKnots.Add();
  low->LeveldB = -60;
  low->GaindB = 1.5f * x + 60;
  TKnot* high = FKnots.Add();
  high->LeveldB = 0;
  high->GaindB = x;
}

TCompressionRange Tcompressor_filter::CompressionRangeFunction() const {
  std::lock_guard lock(monitor());
  return FCompressionRangeFunction;
}

void Tcompressor_filter::set_CompressionRangeFunction(TCompressionRange value) {
  if (!value) return;
  std::lock_guard lock(monitor());
  FCompressionRangeFunction = std::move(value);
}

void Tcompressor_filter::CompressRange(std::span<const double> Params) {
  std::lock_guard lock(monitor());
  const TCompressionRange range = FCompressionRangeFunction;
  range(*this, Params);
  FDirty = true;
}

void Tcompressor_filter::UnInit() {
  std::lock_guard lock(monitor());
  Taudio_filter_base::UnInit();
  FStarted = false;
  FCurrent_Gain = static_cast<float>(Fstart_gaindB);
}

float Tcompressor_filter::current_gain() const {
  std::lock_guard lock(monitor());
  return FCurrent_Gain;
}

Efilter_result Tcompressor_filter::setup(TAudioSampleBase& audio, void* extradata) {
  if ((audio.sample_format != AV_SAMPLE_FMT_FLT && audio.sample_format != AV_SAMPLE_FMT_FLTP) || FKnots.Count() < 1)
    return prSkip;
  const Efilter_result base = Taudio_filter_base::setup(audio, extradata);
  if (base != prOk) return base;
  if (FChanged || FDirty) Faudio_out.map(audio, true);
  return prOk;
}

Efilter_result Tcompressor_filter::apply(TAudioSampleBase& audio, void*) {
  if (audio.sample_count <= 0) return prOk;
  if (Faudio_out.sample_count == 0) Faudio_out.timestamp = audio.timestamp;
  const int32_t rate = audio.sample_rate;
  int64_t window = audio.sample_count;
  if (Fwindow_duration > 0) {
    const double samples = std::min(std::nearbyint(rate * Fwindow_duration), 1073741824.0);
    // At least one 16-sample step, so that every pass consumes input.
    window = std::max<int64_t>(static_cast<int64_t>(align_up_u64(static_cast<uint64_t>(samples), 16)), 16);
  }
  const auto step = static_cast<float>(static_cast<double>(window) / rate);
  const bool planar = audio.is_planar();
  const int32_t values_per_sample = planar ? 1 : audio.channels();
  const int32_t measured = planar ? std::clamp(Fmax_control_channel, 0, audio.channels()) : 1;
  int64_t done = 0;
  while (audio.sample_count - done >= window) {
    const FloatPlanes in(audio, static_cast<int32_t>(done));
    const auto values = static_cast<int32_t>(window * values_per_sample);
    const double level = planes_rms(in.planes.data(), values, measured, 1.0);
    const float L = level > 0 ? static_cast<float>(20 * std::log10(level)) : -160.0f;
    if (L >= Ffreeze_below) {
      const float target = FKnots.target_gain(L);
      float gain = FCurrent_Gain;
      if (!FStarted && Fsoft_start) {
        gain = 0;
      } else {
        if (!FStarted) gain = static_cast<float>(Fstart_gaindB);
        const auto lowest = static_cast<float>(gain - Fgain_decr_ratedB * step);
        const auto highest = static_cast<float>(gain + Fgain_incr_ratedB * step);
        gain = std::min(std::max(target, lowest), highest);
      }
      gain = std::min(gain, static_cast<float>(Fmax_gaindB));
      if (!std::isnan(gain)) FCurrent_Gain = gain;  // settings that are not numbers keep the gain
      FStarted = true;
    }
    TBufferArray<float> out = Faudio_out.append_buffers<float>(static_cast<int32_t>(window));
    if (!out.empty())
      planes_apply_gain(in.planes.data(), out.data(), values, static_cast<int32_t>(in.planes.size()),
                        std::pow(10.0, FCurrent_Gain / 20.0));
    done += window;
  }
  if (done > 0) audio.delete_samples(static_cast<int32_t>(done), true);
  return prOk;
}

// ---------------------------------------------------------------------------
// TGpAudioFilter

TGpAudioFilter::TGpAudioFilter() {
  auto in_format = std::make_unique<Taudioformat_filter>();
  in_format->set_format(AV_SAMPLE_FMT_FLTP);
  in_format->set_do_copy(true);
  in_format->set_auto_config(true);
  in_format->set_description({"1st stage: convert input format to 32 bits planar float"});
  FInFormat = in_format.get();

  auto resampler = std::make_unique<Tresample_filter>();
  resampler->set_auto_config(true);
  resampler->set_description({"2nd stage: resample to required samplerate"});
  FResampler = resampler.get();

  auto mixer = std::make_unique<Tfastmix_filter>();
  mixer->set_auto_config(true);
  mixer->set_description({"3rd stage: rematrix input to the required number of channels"});
  FUpDownMixer = mixer.get();

  auto volume = std::make_unique<TVolume_filter>();
  volume->set_description({"4th stage: normalize sound pressure"});
  FVolume = volume.get();

  auto analyzer = std::make_unique<Taudio_analyzer>();
  analyzer->set_description({"4th stage: audio analyzer (sound pressure, frquencies and beats)"});
  FAnalyzer = analyzer.get();

  auto compressor = std::make_unique<Tcompressor_filter>();
  compressor->set_description({"5th stage: compress / expand sound pressure"});
  FCompressor = compressor.get();

  auto out_format = std::make_unique<Taudioformat_filter>();
  out_format->set_format(AV_SAMPLE_FMT_FLT);
  out_format->set_auto_config(true);
  out_format->set_description({"6th stage: convert 32 bits planar float to required output format"});
  FOutFormat = out_format.get();

  Add(std::move(in_format));
  Add(std::move(resampler));
  Add(std::move(mixer));
  Add(std::move(volume));
  Add(std::move(analyzer));
  Add(std::move(compressor));
  Add(std::move(out_format));
}

int32_t TGpAudioFilter::OutputSampleRate() const { return FResampler != nullptr ? FResampler->sample_rate() : 48000; }

void TGpAudioFilter::set_OutputSampleRate(int32_t value) {
  if (FResampler != nullptr) FResampler->set_sample_rate(value);
}

int32_t TGpAudioFilter::OutputChannels() const { return FUpDownMixer != nullptr ? FUpDownMixer->output_channels() : 6; }

void TGpAudioFilter::set_OutputChannels(int32_t value) {
  if (FUpDownMixer != nullptr) FUpDownMixer->set_output_channels(value);
}

void TGpAudioFilter::SetOutputSampleFormat(AVSampleFormat value) {
  if (FOutFormat != nullptr) FOutFormat->set_format(value);
}

}  // namespace qel
