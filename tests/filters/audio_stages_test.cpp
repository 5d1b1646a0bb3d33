// The audio stages one by one and in the per-stream audio filter: the rows
// of their behaviour on small hand-made records.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "audio_test_records.h"
#include "filters/audio_filter.h"

namespace qel {
namespace {

using test::audio_format;
using test::interleaved;
using test::interleaved_at;
using test::plane_at;
using test::planar_float;

// Runs one stage outside a chain, as the chain would.
Efilter_result run(Taudio_filter_base& stage, TAudioSampleBase& in, PAudioSampleBase& out) {
  out = &in;
  return stage.process(out, nullptr);
}

// ---------------------------------------------------------------------------
// Format stage

TEST(AudioFormatStage, S16ToPlanarFloatScalesPerChannelCount) {
  for (int channels : {1, 2, 6, 8}) {
    std::vector<int16_t> v;
    for (int c = 0; c < channels; ++c) v.push_back(-32768);
    for (int c = 0; c < channels; ++c) v.push_back(32767);
    TAudioSampleBase in = interleaved<int16_t>(AV_SAMPLE_FMT_S16, channels, 48000, v);
    Taudioformat_filter stage;
    stage.set_format(AV_SAMPLE_FMT_FLTP);
    PAudioSampleBase out;
    ASSERT_EQ(prOk, run(stage, in, out)) << channels;
    ASSERT_EQ(AV_SAMPLE_FMT_FLTP, out->sample_format);
    ASSERT_EQ(2, out->sample_count);
    EXPECT_EQ(0, in.sample_count);
    for (int c = 0; c < channels; ++c) {
      EXPECT_EQ(-1.0f, plane_at(*out, c, 0));
      EXPECT_EQ(channels == 8 ? 32767.0f / 32768.0f : 1.0f, plane_at(*out, c, 1)) << channels;
    }
  }
}

TEST(AudioFormatStage, PlanarFloatToIntegerTruncatesAndLimits) {
  {  // four channels: the general 16-bit routine
    TAudioSampleBase in = planar_float({{0.99999f}, {-1.5f}, {-0.00002f}, {0.5f}}, 48000);
    Taudioformat_filter stage;
    PAudioSampleBase out;
    ASSERT_EQ(prOk, run(stage, in, out));
    EXPECT_EQ(32767, interleaved_at<int16_t>(*out, 0, 0));
    EXPECT_EQ(-32768, interleaved_at<int16_t>(*out, 1, 0));
    EXPECT_EQ(0, interleaved_at<int16_t>(*out, 2, 0));
    EXPECT_EQ(16384, interleaved_at<int16_t>(*out, 3, 0));
  }
  {  // six channels to S32: every sample written
    std::vector<std::vector<float>> planes(6, std::vector<float>(37));
    for (int c = 0; c < 6; ++c)
      for (int i = 0; i < 37; ++i) planes[c][i] = (c % 3 == 0) ? 0.5f : (c % 3 == 1 ? -1.5f : 1.0f);
    TAudioSampleBase in = planar_float(planes, 48000);
    Taudioformat_filter stage;
    stage.set_format(AV_SAMPLE_FMT_S32);
    PAudioSampleBase out;
    ASSERT_EQ(prOk, run(stage, in, out));
    ASSERT_EQ(37, out->sample_count);
    for (int i = 0; i < 37; ++i)
      for (int c = 0; c < 6; ++c) {
        const int32_t want = c % 3 == 0 ? 1073741823 : (c % 3 == 1 ? INT32_MIN : INT32_MAX);
        ASSERT_EQ(want, interleaved_at<int32_t>(*out, c, i)) << c << " " << i;
      }
  }
}

TEST(AudioFormatStage, UnsignedEightBitIsCentredOnZero) {
  TAudioSampleBase in = interleaved<uint8_t>(AV_SAMPLE_FMT_U8, 1, 8000, {128, 0, 255, 192});
  Taudioformat_filter stage;
  stage.set_format(AV_SAMPLE_FMT_FLTP);
  PAudioSampleBase out;
  ASSERT_EQ(prOk, run(stage, in, out));
  EXPECT_EQ(0.0f, plane_at(*out, 0, 0));
  EXPECT_EQ(-1.0f, plane_at(*out, 0, 1));
  EXPECT_EQ(127.0f / 128, plane_at(*out, 0, 2));
  EXPECT_EQ(0.5f, plane_at(*out, 0, 3));
}

TEST(AudioFormatStage, SameFormatPassesOrCopiesAndUnsupportedPairsSkip) {
  Taudioformat_filter stage;
  stage.set_format(AV_SAMPLE_FMT_FLTP);
  TAudioSampleBase in = planar_float({{0.25f, 0.5f}}, 48000, 3.0);
  PAudioSampleBase out;
  EXPECT_EQ(prSkip, run(stage, in, out));
  EXPECT_EQ(&in, out);
  EXPECT_EQ(2, in.sample_count);

  stage.set_do_copy(true);
  EXPECT_EQ(prOk, run(stage, in, out));
  EXPECT_EQ(stage.audio_out(), out);
  EXPECT_EQ(0, in.sample_count);
  EXPECT_EQ(0.5f, plane_at(*out, 0, 1));
  EXPECT_EQ(3.0, out->timestamp);

  TAudioSampleBase dbl = interleaved<double>(AV_SAMPLE_FMT_DBL, 1, 48000, {0.5, 0.25});
  Taudio_filter_Chain chain;
  chain.Add(std::make_unique<Taudioformat_filter>());
  static_cast<Taudioformat_filter*>(chain.getfilter(0))->set_format(AV_SAMPLE_FMT_FLTP);
  EXPECT_EQ(&dbl, chain.process(&dbl, nullptr));
  EXPECT_EQ(2, dbl.sample_count);
}

TEST(AudioFormatStage, SettingsMarkDirtyAndDisabledStageCountsNothing) {
  Taudioformat_filter stage;
  stage.set_sample_fmt(10);
  EXPECT_EQ(-1, stage.sample_fmt());
  stage.set_sample_fmt(AV_SAMPLE_FMT_FLTP);
  TAudioSampleBase in = interleaved<int16_t>(AV_SAMPLE_FMT_S16, 2, 48000, {100, 200});
  PAudioSampleBase out;
  ASSERT_EQ(prOk, run(stage, in, out));
  EXPECT_FALSE(stage.dirty());
  stage.set_sample_fmt(AV_SAMPLE_FMT_FLTP);
  EXPECT_FALSE(stage.dirty());
  stage.set_sample_fmt(AV_SAMPLE_FMT_S16P);
  EXPECT_TRUE(stage.dirty());

  // The next run picks the routine for the new target: S16 to S16P is none,
  // so the record passes unconverted.
  TAudioSampleBase again = interleaved<int16_t>(AV_SAMPLE_FMT_S16, 2, 48000, {1, 2});
  EXPECT_EQ(prSkip, run(stage, again, out));
  EXPECT_EQ(&again, out);

  stage.set_Enabled(false);
  const uint32_t skips = stage.stats(prSkip);
  EXPECT_EQ(prDisabled, run(stage, again, out));
  EXPECT_EQ(skips, stage.stats(prSkip));
  EXPECT_EQ(0u, stage.stats(prDisabled));
}

// ---------------------------------------------------------------------------
// Channel mixing

TEST(AudioMixStage, MatricesAndTheGeneralRoutine) {
  struct Row {
    const char* what;
    std::vector<float> in;  // one sample per input channel
    int out_channels;
    std::vector<float> want;
  };
  const float k = 0.70794576f;
  const Row rows[] = {
      {"stereo to 5.1", {1, 1}, 6, {k, k, 2 * k, 2 * k * k, 0, 0}},
      {"5.1 centre to stereo", {0, 0, 1, 0, 0, 0}, 2, {0.6f, 0.6f}},
      {"5.1 centre to mono", {0, 0, 1, 0, 0, 0}, 1, {0.6f}},
      {"5.1 to stereo", {1, 0.5f, 0.25f, 9, 0.125f, -1}, 2,
       {0.3f * 1 + 0.6f * 0.25f + 0.1f * 0.125f, 0.3f * 0.5f + 0.6f * 0.25f + 0.1f * -1}},
      {"quad to stereo", {0.2f, 0.4f, 0.6f, 0.8f}, 2, {(0.2f + 0.6f) / 2, (0.4f + 0.6f) / 2}},
      {"mono to three", {0.3f}, 3, {0.3f, 0.3f, 0.3f}},
      {"mono to stereo", {0.3f}, 2, {0.3f, 0.3f}},
      {"mono to 5.1", {1}, 6, {0.25f, 0.25f, 0.5f, 0, 0, 0}},
      {"stereo to mono", {1, 0.5f}, 1, {0.75f}},
      {"7.1 to 5.1", {1, 2, 3, 4, 5, 6, 7, 8}, 6, {1, 2, 3, 4, 6, 7}},
      {"7.1 to stereo", {1, 2, 3, 4, 5, 6, 7, 8}, 2,
       {0.3f * 1 + 0.6f * 3 + 0.05f * 5 + 0.05f * 7, 0.3f * 2 + 0.6f * 3 + 0.05f * 6 + 0.05f * 8}},
      {"5.1 to 7.1", {1, 2, 3, 4, 5, 6}, 8, {1, 2, 3, 4, 5, 6, 5, 6}},
  };
  for (const Row& row : rows) {
    std::vector<std::vector<float>> planes;
    for (float v : row.in) planes.push_back({v});
    TAudioSampleBase in = planar_float(planes, 48000);
    Tfastmix_filter stage;
    stage.set_output_channels(row.out_channels);
    PAudioSampleBase out;
    ASSERT_EQ(prOk, run(stage, in, out)) << row.what;
    ASSERT_EQ(row.out_channels, out->channels()) << row.what;
    for (int c = 0; c < row.out_channels; ++c)
      EXPECT_NEAR(row.want[c], plane_at(*out, c, 0), 2e-7) << row.what << " channel " << c;
  }
}

TEST(AudioMixStage, InactiveCasesAndOutputLayout) {
  Tfastmix_filter stage;
  TAudioSampleBase stereo = planar_float({{1}, {1}}, 48000);
  PAudioSampleBase out;
  EXPECT_EQ(prSkip, run(stage, stereo, out));
  stage.set_output_channels(2);
  EXPECT_EQ(prSkip, run(stage, stereo, out));
  for (auto [channels, mask] : {std::pair{6, 0x60Full}, {2, 0x3ull}}) {
    Tfastmix_filter mix;
    mix.set_output_channels(channels);
    TAudioSampleBase mono = planar_float({{1}}, 48000);
    ASSERT_EQ(prOk, run(mix, mono, out));
    EXPECT_EQ(mask, out->ch_layout.u.mask);
  }
  Tfastmix_filter nine;
  nine.set_output_channels(9);
  TAudioSampleBase mono = planar_float({{0.5f}}, 48000);
  ASSERT_EQ(prOk, run(nine, mono, out));
  EXPECT_EQ(9, out->channels());
  EXPECT_EQ(0x2ull, out->ch_layout.u.mask);
  EXPECT_EQ(0.5f, plane_at(*out, 8, 0));
}

// ---------------------------------------------------------------------------
// Resampler

TEST(PolyphaseResampler, BankTapsAndGain) {
  const struct {
    int in, out, taps;
  } rows[] = {{44100, 48000, 16}, {48000, 44100, 18}, {96000, 48000, 32}, {24000, 48000, 16}};
  for (const auto& r : rows) {
    TPolyphaseResampler rs;
    ASSERT_TRUE(rs.init(r.out, r.in, 16, 10, false, 1.0, 12));
    EXPECT_EQ(r.taps, rs.filterbank_window_size());
    for (int p = 0; p <= rs.phase_count(); ++p) {
      double sum = 0;
      for (int i = 0; i < r.taps; ++i) sum += rs.phase_taps(p)[i];
      ASSERT_NEAR(1.0, sum, 1e-6) << r.in << " phase " << p;
    }
  }
  TPolyphaseResampler rs;
  ASSERT_TRUE(rs.init(48000, 24000, 16, 10, false, 1.0, 12));
  std::vector<float> in(500, 0.5f), out(2000);
  int32_t consumed = 0;
  const int32_t n = rs.resample(in.data(), out.data(), 500, consumed, 2000, true);
  ASSERT_GT(n, 950);
  for (int i = 0; i < n; ++i) ASSERT_NEAR(0.5f, out[i], 1e-6) << i;
  EXPECT_FALSE(rs.init(48000, 0, 16, 10, false, 1.0, 12));
}

TEST(PolyphaseResampler, MirroredStartWaitsForEveryTap) {
  std::vector<float> in(64);
  std::mt19937 rng(3);
  for (float& v : in) v = std::uniform_real_distribution<float>(-1, 1)(rng);
  TPolyphaseResampler whole;
  ASSERT_TRUE(whole.init(48000, 44100, 16, 10, false, 1.0, 12));
  std::vector<float> out(128);
  int32_t consumed = 0;
  const int32_t n = whole.resample(in.data(), out.data(), 64, consumed, 128, true);
  ASSERT_GT(n, 0);
  // The first output centres phase 0 on sample 0: sample -k is read as sample k.
  double first = 0;
  for (int i = 0; i < 16; ++i) first += static_cast<double>(in[std::abs(i - 7)]) * whole.phase_taps(0)[i];
  EXPECT_EQ(static_cast<float>(first), out[0]);

  // Eight samples cannot hold the 16 taps around sample 0: no output yet.
  TPolyphaseResampler cut;
  ASSERT_TRUE(cut.init(48000, 44100, 16, 10, false, 1.0, 12));
  std::vector<float> part(128);
  EXPECT_EQ(0, cut.resample(in.data(), part.data(), 8, consumed, 128, true));
  EXPECT_EQ(0, consumed);
  EXPECT_EQ(n, cut.resample(in.data(), part.data(), 64, consumed, 128, true));
  for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], part[i]) << i;
}

TEST(PolyphaseResampler, CompensationStretchesTheOutput) {
  std::vector<float> in(20000, 0.1f), out(30000);
  int32_t consumed = 0;
  TPolyphaseResampler plain, stretched;
  ASSERT_TRUE(plain.init(48000, 44100, 16, 10, false, 1.0, 12));
  ASSERT_TRUE(stretched.init(48000, 44100, 16, 10, false, 1.0, 12));
  EXPECT_FALSE(stretched.compensate(10, 0));
  ASSERT_TRUE(stretched.compensate(10, 1000));
  const int32_t a = plain.resample(in.data(), out.data(), 20000, consumed, 30000, true);
  const int32_t b = stretched.resample(in.data(), out.data(), 20000, consumed, 30000, true);
  EXPECT_NEAR(10, b - a, 1);
}

TEST(AudioResampleStage, SplitRunsEqualOneRunAndChannelsAgree) {
  std::vector<float> signal(9000);
  std::mt19937 rng(11);
  for (float& v : signal) v = std::uniform_real_distribution<float>(-1, 1)(rng);

  auto resample_in_pieces = [&](std::vector<int> cuts) {
    Tresample_filter stage;
    std::vector<float> left, right;
    size_t at = 0;
    cuts.push_back(static_cast<int>(signal.size()));
    TAudioSampleBase pending = audio_format(AV_SAMPLE_FMT_FLTP, 2, 44100);
    for (int cut : cuts) {
      std::vector<float> piece(signal.begin() + at, signal.begin() + cut);
      TAudioSampleBase block = planar_float({piece, piece}, 44100);
      pending.add(block);
      at = cut;
      PAudioSampleBase out;
      Efilter_result r = run(stage, pending, out);
      if (r != prOk) continue;
      for (int i = 0; i < out->sample_count; ++i) {
        left.push_back(plane_at(*out, 0, i));
        right.push_back(plane_at(*out, 1, i));
      }
      EXPECT_EQ(48000, out->sample_rate);
      out->delete_samples(-1, true);
    }
    EXPECT_EQ(left, right);
    return left;
  };
  const std::vector<float> whole = resample_in_pieces({});
  EXPECT_GT(whole.size(), 9700u);
  EXPECT_EQ(whole, resample_in_pieces({3, 5, 100, 101, 4000, 4001, 8999}));

  Tresample_filter stage;
  TAudioSampleBase same = planar_float({{0.5f}}, 48000);
  PAudioSampleBase out;
  EXPECT_EQ(prSkip, run(stage, same, out));
  stage.set_sample_rate(48000);
  stage.set_sample_rate(32000);
  EXPECT_TRUE(stage.dirty());
  EXPECT_EQ(prOk, run(stage, same, out));
  EXPECT_EQ(32000, out->sample_rate);
}

// ---------------------------------------------------------------------------
// Volume

TEST(AudioVolumeStage, GainLimitsSkipsAndMeasures) {
  TVolume_filter stage;
  TAudioSampleBase in = planar_float({{0.5f, -0.25f}}, 48000);
  PAudioSampleBase out;
  EXPECT_EQ(prSkip, run(stage, in, out));
  stage.set_gaindB(NAN);
  EXPECT_EQ(prSkip, run(stage, in, out));
  stage.set_gaindB(45);
  EXPECT_EQ(30, stage.gaindB());
  stage.set_gaindB(-45);
  EXPECT_EQ(-30, stage.gaindB());
  stage.set_gaindB(0);

  stage.set_get_levels(true);
  EXPECT_EQ(prSkip, run(stage, in, out));
  EXPECT_EQ(&in, out);
  EXPECT_NEAR(20 * std::log10(0.5), stage.peak_value(), 1e-9);
  TAudioSampleBase louder = planar_float({{0.1f}, {0.75f}, {0.2f}, {0.99f}}, 48000);
  run(stage, louder, out);
  EXPECT_NEAR(20 * std::log10(0.75), stage.peak_value(), 1e-6);  // the fourth channel is not measured
  TAudioSampleBase quiet = planar_float({{0.01f}}, 48000);
  run(stage, quiet, out);
  EXPECT_NEAR(20 * std::log10(0.75), stage.peak_value(), 1e-6);
  EXPECT_NEAR(20 * std::log10(0.01), stage.current_levelDB(), 1e-5);
  TAudioSampleBase silence = planar_float({{0, 0}}, 48000);
  run(stage, silence, out);
  EXPECT_EQ(0, stage.current_levelFlt());
  EXPECT_NEAR(20 * std::log10(0.01), stage.current_levelDB(), 1e-5);

  stage.set_gaindB(6);
  TAudioSampleBase again = planar_float({{0.25f}}, 48000, 1.0);
  ASSERT_EQ(prOk, run(stage, again, out));
  EXPECT_NEAR(0.25f * 1.99526f, plane_at(*out, 0, 0), 1e-5);
  EXPECT_NEAR(20 * std::log10(0.25), stage.current_levelDB(), 1e-6);
  EXPECT_EQ(1.0, out->timestamp);
}

// ---------------------------------------------------------------------------
// Compressor

TAudioSampleBase constant(float value, int count, int rate = 48000) {
  return planar_float({std::vector<float>(count, value), std::vector<float>(count, value)}, rate);
}

TEST(AudioCompressorStage, WindowsSplitTheInput) {
  Tcompressor_filter stage;
  TAudioSampleBase in = constant(0.5f, 1000);
  PAudioSampleBase out;
  EXPECT_EQ(prSkip, run(stage, in, out));  // no knots
  stage.Knots()->build_linear(-60, 0, 0, 0);
  ASSERT_EQ(prOk, run(stage, in, out));
  EXPECT_EQ(960, out->sample_count);
  EXPECT_EQ(40, in.sample_count);
  out->delete_samples(-1, true);
  TAudioSampleBase short_one = constant(0.5f, 959);
  Tcompressor_filter other;
  other.Knots()->build_linear(-60, 0, 0, 0);
  EXPECT_EQ(prOk, run(other, short_one, out));
  EXPECT_EQ(0, out->sample_count);
  EXPECT_EQ(959, short_one.sample_count);
  TAudioSampleBase at44 = constant(0.5f, 900, 44100);
  Tcompressor_filter third;
  third.Knots()->build_linear(-60, 0, 0, 0);
  run(third, at44, out);
  EXPECT_EQ(896, out->sample_count);
}

TEST(AudioCompressorStage, SoftStartRatesAndSilenceHold) {
  struct Row {
    float target;
    float after_one_second;  // gain in use after 50 windows of 20 ms
  };
  for (Row row : {Row{-20, -6 * 0.02f * 49}, Row{20, 3 * 0.02f * 49}}) {
    Tcompressor_filter stage;
    const float level[] = {-100};
    const float gain[] = {row.target};
    stage.Knots()->build(level, gain);
    TAudioSampleBase first = constant(0.9f, 960);
    PAudioSampleBase out;
    ASSERT_EQ(prOk, run(stage, first, out));
    EXPECT_EQ(0, stage.current_gain());  // soft start: the first window at 0 dB
    EXPECT_EQ(0.9f, plane_at(*out, 0, 0));
    out->delete_samples(-1, true);
    TAudioSampleBase rest = constant(0.9f, 960 * 49);
    ASSERT_EQ(prOk, run(stage, rest, out));
    EXPECT_NEAR(row.after_one_second, stage.current_gain(), 1e-4) << row.target;
    const float held = stage.current_gain();
    out->delete_samples(-1, true);
    TAudioSampleBase silence = constant(0.0005f, 960 * 10);  // about -66 dB
    run(stage, silence, out);
    EXPECT_EQ(held, stage.current_gain());
    EXPECT_NEAR(0.0005f * std::pow(10.0f, held / 20), plane_at(*out, 1, 5), 1e-9);
  }
}

TEST(AudioCompressorStage, AudioBoostReadsBackAndCurvesSurviveTheText) {
  Tcompressor_filter stage;
  stage.set_audio_boost(1);
  EXPECT_EQ(1, stage.audio_boost());
  ASSERT_EQ(2, stage.Knots()->Count());
  EXPECT_EQ(15.0f, stage.Knots()->Knots(0)->GaindB);
  EXPECT_EQ(-30.0f, stage.Knots()->Knots(1)->GaindB);
  stage.set_audio_boost(100);
  EXPECT_EQ(100, stage.audio_boost());
  EXPECT_EQ(55.5f, stage.Knots()->Knots(0)->GaindB);
  EXPECT_EQ(-3.0f, stage.Knots()->Knots(1)->GaindB);
  EXPECT_EQ(4, stage.gain_incr_ratedB());
  stage.set_audio_boost(300);
  EXPECT_EQ(243, stage.audio_boost());
  stage.set_audio_boost(-1);  // leaves the curve alone
  EXPECT_EQ(243, stage.audio_boost());
  stage.set_audio_boost(0);
  EXPECT_EQ(0, stage.Knots()->Count());
  EXPECT_EQ(-1, stage.audio_boost());

  const double p[] = {53};
  stage.CompressRange(p);
  EXPECT_EQ(100, stage.audio_boost());

  // A hand-built curve reads back as -1 and survives GetConfig / SetConfig.
  TGpAudioFilter chain;
  const float levels[] = {-20, -70, -40};
  const float gains[] = {-5, 12, 3.5f};
  chain.Compressor()->Knots()->build(levels, gains);
  chain.Compressor()->set_window_duration(0.04);
  EXPECT_EQ(-1, chain.Compressor()->audio_boost());
  TGpAudioFilter copy;
  copy.SetConfig(chain.GetConfig());
  ASSERT_EQ(3, copy.Compressor()->Knots()->Count());
  EXPECT_EQ(-70.0f, copy.Compressor()->Knots()->Knots(0)->LeveldB);
  EXPECT_EQ(3.5f, copy.Compressor()->Knots()->Knots(1)->GaindB);
  EXPECT_EQ(-5.0f, copy.Compressor()->Knots()->Knots(2)->GaindB);
  EXPECT_EQ(0.04, copy.Compressor()->window_duration());
  EXPECT_EQ(chain.GetConfig(), copy.GetConfig());

  // A boost curve reads back as the same boost.
  chain.Compressor()->set_audio_boost(100);
  TGpAudioFilter boosted;
  boosted.SetConfig(chain.GetConfig());
  EXPECT_EQ(100, boosted.Compressor()->audio_boost());
}

TEST(AudioCompressorStage, CurveLookup) {
  TKnotArray knots;
  EXPECT_EQ(0, knots.target_gain(-10));
  const float levels[] = {0, -60};
  const float gains[] = {-30, 15};
  knots.build(levels, gains);
  EXPECT_EQ(-60, knots.Knots(0)->LeveldB);
  EXPECT_EQ(15, knots.target_gain(-80));
  EXPECT_EQ(15, knots.target_gain(-60));
  EXPECT_FLOAT_EQ(-7.5f, knots.target_gain(-30));
  EXPECT_EQ(-30, knots.target_gain(6));
}

// ---------------------------------------------------------------------------
// The per-stream audio filter

TEST(GpAudioFilter, FreshChainTextStagesAndDefaults) {
  TGpAudioFilter chain;
  EXPECT_EQ(
      "();\r\n"
      "filter.volume#0(gaindB=0);\r\n"
      "filter.audio_analyzer#0(gaindB=0);\r\n"
      "filter.compressor#0(window_duration=0.02, max_gaindB=40, gain_incr_ratedB=3, gain_decr_ratedB=6, "
      "start_gaindB=0, soft_start=True, freeze_belowdB=-60, max_control_channel=3, Knots(TKnot#0[  ]), "
      "audio_boost=-1)",
      chain.GetConfig());
  EXPECT_EQ(0, chain.OutputChannels());
  EXPECT_EQ(48000, chain.OutputSampleRate());
  const std::vector<std::string> lines = chain.description();
  ASSERT_EQ(7u, lines.size());
  EXPECT_EQ("1st stage: convert input format to 32 bits planar float", lines[0]);
  EXPECT_EQ("4th stage: audio analyzer (sound pressure, frquencies and beats)", lines[4]);
  EXPECT_EQ("6th stage: convert 32 bits planar float to required output format", lines[6]);
  chain.Volume()->set_gaindB(-3.5);
  TGpAudioFilter copy;
  copy.SetConfig(chain.GetConfig());
  EXPECT_EQ(-3.5, copy.Volume()->gaindB());
}

TEST(GpAudioFilter, FramesComeOutInTheRequestedForm) {
  {
    TGpAudioFilter chain;
    std::vector<int16_t> frames(2 * 4410, 1000);
    TAudioSampleBase in = interleaved<int16_t>(AV_SAMPLE_FMT_S16, 2, 44100, frames, 2.0);
    PAudioSampleBase out = chain.process(&in, nullptr);
    EXPECT_EQ(chain.OutFormat()->audio_out(), out);
    EXPECT_EQ(AV_SAMPLE_FMT_FLT, out->sample_format);
    EXPECT_EQ(48000, out->sample_rate);
    EXPECT_EQ(2, out->channels());
    EXPECT_GT(out->sample_count, 4700);
    EXPECT_EQ(2.0, out->timestamp);
  }
  {
    TGpAudioFilter chain;
    chain.set_OutputChannels(2);
    TAudioSampleBase in = planar_float({{1}, {0}, {1}, {0}, {1}, {0}}, 48000);
    PAudioSampleBase out = chain.process(&in, nullptr);
    ASSERT_EQ(AV_SAMPLE_FMT_FLT, out->sample_format);
    ASSERT_EQ(2, out->channels());
    EXPECT_FLOAT_EQ(0.3f + 0.6f + 0.1f, interleaved_at<float>(*out, 0, 0));
    EXPECT_FLOAT_EQ(0.6f, interleaved_at<float>(*out, 1, 0));
  }
  {
    TGpAudioFilter chain;
    chain.SetOutputSampleFormat(AV_SAMPLE_FMT_FLTP);
    EXPECT_TRUE(chain.OutFormat()->dirty());
    TAudioSampleBase in = planar_float({{0.5f}, {0.25f}}, 48000);
    PAudioSampleBase out = chain.process(&in, nullptr);
    EXPECT_EQ(chain.InFormat()->audio_out(), out);  // copied by the input stage, passed by the rest
    EXPECT_EQ(0, in.sample_count);
    EXPECT_EQ(0.25f, plane_at(*out, 1, 0));
  }
  {
    TGpAudioFilter chain;
    TAudioSampleBase in = interleaved<double>(AV_SAMPLE_FMT_DBL, 2, 44100, {0.5, 0.25});
    EXPECT_EQ(&in, chain.process(&in, nullptr));
    EXPECT_EQ(AV_SAMPLE_FMT_DBL, in.sample_format);
  }
}

// ---------------------------------------------------------------------------
// FFT and analyzer

TEST(FFTReal, KnownTransformsAndTheInverse) {
  constexpr int N = 64;
  TFFTReal fft(N);
  std::vector<float> x(N), X(N);
  x[0] = 1;
  fft.do_fft(x.data(), X.data());
  for (int k = 0; k <= N / 2; ++k) EXPECT_NEAR(1, X[k], 1e-6);
  for (int k = N / 2 + 1; k < N; ++k) EXPECT_NEAR(0, X[k], 1e-6);
  std::fill(x.begin(), x.end(), 1.0f);
  fft.do_fft(x.data(), X.data());
  EXPECT_NEAR(N, X[0], 1e-5);
  for (int k = 1; k < N; ++k) EXPECT_NEAR(0, X[k], 1e-5);
  for (int n = 0; n < N; ++n) x[n] = static_cast<float>(std::cos(2 * M_PI * 3 * n / N));
  fft.do_fft(x.data(), X.data());
  EXPECT_NEAR(N / 2, X[3], 1e-4);
  EXPECT_NEAR(0, X[N / 2 + 3], 1e-4);
  for (int n = 0; n < N; ++n) x[n] = static_cast<float>(std::sin(2 * M_PI * 3 * n / N));
  fft.do_fft(x.data(), X.data());
  EXPECT_NEAR(0, X[3], 1e-4);
  EXPECT_NEAR(N / 2, X[N / 2 + 3], 1e-4);

  std::mt19937 rng(5);
  for (int size : {1, 2, 4, 8, 1024}) {
    TFFTReal f(size);
    std::vector<float> in(size), spec(size), back(size);
    for (float& v : in) v = std::uniform_real_distribution<float>(-1, 1)(rng);
    f.do_fft(in.data(), spec.data());
    f.do_ifft(spec.data(), back.data());
    f.rescale(back.data());
    for (int i = 0; i < size; ++i) ASSERT_NEAR(in[i], back[i], 1e-5) << size << " " << i;
  }
}

TEST(AudioAnalyzer, BlocksTimeStampsAndTheirList) {
  Taudio_analyzer stage;
  TAudioSampleBase in = constant(0.5f, 1000);
  PAudioSampleBase out;
  EXPECT_EQ(prSkip, run(stage, in, out));
  EXPECT_EQ(0, stage.audio_blocks().count());
  stage.set_get_level(true);
  in.timestamp = 1.0;
  EXPECT_EQ(prSkip, run(stage, in, out));
  EXPECT_EQ(&in, out);
  EXPECT_EQ(1000, in.sample_count);
  EXPECT_EQ(0, stage.audio_blocks().count());
  TAudioSampleBase second = constant(0.25f, 1000);
  second.timestamp = 1.0 + 1000 / 48000.0;
  run(stage, second, out);
  ASSERT_EQ(1, stage.audio_blocks().count());
  {
    auto guard = stage.audio_blocks().LockBlockAt(0);
    ASSERT_TRUE(guard);
    EXPECT_EQ(second.timestamp, guard.block()->timestamp);
    EXPECT_NEAR(20 * std::log10(0.5), guard.block()->sound_levelDB(), 1e-6);
    EXPECT_EQ(46.875, guard.block()->band_width);
  }
  EXPECT_FALSE(stage.audio_blocks().LockBlockAt(5.0));
  EXPECT_EQ(1, stage.audio_blocks().count());  // the list is unlocked again

  // About a second of blocks are kept; with 0 only the newest.
  TAudioSampleBase long_one = constant(0.1f, 48000 * 2);
  run(stage, long_one, out);
  EXPECT_EQ(46, stage.audio_blocks().count());
  stage.set_audio_blocks_duration(0);
  TAudioSampleBase more = constant(0.1f, 4096);
  run(stage, more, out);
  EXPECT_EQ(1, stage.audio_blocks().count());
  stage.UnInit();
  EXPECT_FALSE(stage.get_level());
  EXPECT_EQ(0, stage.audio_blocks().count());
}

TEST(AudioAnalyzer, BeatsSpreadAndBandLimits) {
  Taudio_analyzer_block block;
  ASSERT_TRUE(block.Ready());
  block.sample_rate = 48000;
  block.band_width = 46.875;
  block.FFT_output()[0] = 100;  // band 0 (0 .. 50 Hz) peaks at sqrt(100)
  TBeatHistory history;
  for (auto& h : history.Fhistory) h = {1, 3};
  block.build_peaks(true, history);
  // a = 4 / 1, spread = ((1 - 4)^2 + (3 - 4)^2) / 1 = 10, C = (-0.0025714 x 10 + 1.5142857) x 4.
  const float C = (-0.0025714f * 10 + 1.5142857f) * 4;
  EXPECT_NEAR(C / 10, block.Beat_amplitude(0, false), 1e-6);
  EXPECT_EQ(0.2f, history.Fhistory[0][0]);
  EXPECT_EQ(1, history.Findex);
  EXPECT_EQ(block.Beat_amplitude(11, false), block.Beat_amplitude(15, false));
  EXPECT_EQ(-160, block.Beat_amplitude(3, true));

  // At 400 Hz the bin width rounds to 0: the band walks still end, and the
  // history keeps two entries.
  Taudio_analyzer stage;
  stage.set_get_beats(true);
  TAudioSampleBase low = constant(0.3f, 4096, 400);
  PAudioSampleBase out;
  EXPECT_EQ(prSkip, run(stage, low, out));
  EXPECT_EQ(1, stage.audio_blocks().count());  // a block lasts 2.56 s: the newest stays
  auto guard = stage.audio_blocks().LockBlockAt(0);
  ASSERT_TRUE(guard);
  EXPECT_GE(guard.block()->Frequencies_average(0, 200, true, false), 0);
}

}  // namespace
}  // namespace qel
