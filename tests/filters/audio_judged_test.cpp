// The per-stream audio filter on clips made by ffmpeg, judged by numpy and by
// ffmpeg's volumedetect; and the stages' settings changed from another thread
// while the chain runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio_test_records.h"
#include "filters/audio_filter.h"
#include "support/cached_fixture.h"
#include "support/ffmpeg_tool_runner.h"

namespace qel {
namespace {

using test::audio_format;

const std::string& clips() {
  static const std::string folder =
      test::cached_fixture("audio_filter_clips", std::string(QEL_FILTERS_TEST_DIR) + "/make_audio_fixture.sh");
  return folder;
}

template <class T>
std::vector<T> read_raw(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<T> out(bytes.size() / sizeof(T));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

template <class T>
void write_raw(const std::string& path, const std::vector<T>& values) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(values.data()),
                                               static_cast<std::streamsize>(values.size() * sizeof(T)));
}

// Runs interleaved frames through a chain in blocks of the given sizes (the
// rest in one block) and gives every interleaved float it returned.
template <class T>
std::vector<float> run_chain(TGpAudioFilter& chain, AVSampleFormat fmt, int channels, int rate,
                             const std::vector<T>& frames, const std::vector<int>& block_sizes = {}) {
  std::vector<float> out;
  const int total = static_cast<int>(frames.size()) / channels;
  int at = 0;
  size_t next = 0;
  while (at < total) {
    const int n = next < block_sizes.size() ? std::min(block_sizes[next++], total - at) : total - at;
    TAudioSampleBase view = audio_format(fmt, channels, rate, static_cast<double>(at) / rate);
    uint8_t* table[] = {reinterpret_cast<uint8_t*>(const_cast<T*>(frames.data() + static_cast<size_t>(at) * channels))};
    EXPECT_TRUE(view.map_samples(table, n));
    PAudioSampleBase result = chain.process(&view, nullptr);
    EXPECT_EQ(AV_SAMPLE_FMT_FLT, result->sample_format);
    const auto* p = reinterpret_cast<const float*>(result->buffers() ? result->buffers()[0] : nullptr);
    if (p != nullptr) out.insert(out.end(), p, p + static_cast<size_t>(result->sample_count) * result->channels());
    result->delete_samples(-1, true);
    at += n;
  }
  return out;
}

std::string judge(const std::string& args, int& status) {
  return test::run_shell(std::string(QEL_PYTHON3) + " '" + QEL_FILTERS_TEST_DIR + "/audio_filter_judge.py' " + args +
                             " 2>&1",
                         &status);
}

const std::vector<int16_t>& tone_44100() {
  static const std::vector<int16_t> frames = read_raw<int16_t>(clips() + "/sine1k_44100_s16.raw");
  return frames;
}

TEST(AudioFilterJudged, ToneResampledCleanlyTheSameInAnyBlocks) {
  ASSERT_FALSE(clips().empty());
  ASSERT_EQ(2u * 88200, tone_44100().size());
  TGpAudioFilter whole_chain;
  const std::vector<float> whole = run_chain(whole_chain, AV_SAMPLE_FMT_S16, 2, 44100, tone_44100());
  EXPECT_GT(whole.size(), 2u * 95900);
  const std::string out = test::fixture_dir() + "/tone_48000.f32";
  write_raw(out, whole);
  int status = -1;
  const std::string said = judge("spectrum '" + out + "' 2 48000 1000 80", status);
  EXPECT_EQ(0, status) << said;

  std::mt19937 rng(2024);
  std::vector<int> sizes;
  for (int total = 0; total < 88200;) {
    sizes.push_back(std::uniform_int_distribution<int>(1, 4096)(rng));
    total += sizes.back();
  }
  TGpAudioFilter block_chain;
  EXPECT_EQ(whole, run_chain(block_chain, AV_SAMPLE_FMT_S16, 2, 44100, tone_44100(), sizes));

  TGpAudioFilter analysed;
  analysed.Analyzer()->set_get_level(true);
  analysed.Analyzer()->set_get_frequencies(true);
  analysed.Analyzer()->set_get_beats(true);
  EXPECT_EQ(whole, run_chain(analysed, AV_SAMPLE_FMT_S16, 2, 44100, tone_44100(), sizes));
  EXPECT_GT(analysed.Analyzer()->audio_blocks().count(), 40);
  auto guard = analysed.Analyzer()->audio_blocks().LockBlockAt(1.0);
  ASSERT_TRUE(guard);
  // The tone's bin (1000 / 46.875, about 21) holds the spectrum's peak.
  EXPECT_GT(guard.block()->Frequency_value(1000, true, false), 10 * guard.block()->Frequency_value(3000, true, false));
}

TEST(AudioFilterJudged, PeakLevelMatchesVolumedetect) {
  ASSERT_FALSE(clips().empty());
  std::ifstream list(clips() + "/volumedetect.txt");
  std::string file;
  double max_volume = 0;
  int checked = 0;
  while (list >> file >> max_volume) {
    const int channels = file.starts_with("pink") ? 1 : 2;
    TGpAudioFilter chain;
    chain.Volume()->set_get_levels(true);
    run_chain(chain, AV_SAMPLE_FMT_S16, channels, 48000, read_raw<int16_t>(clips() + "/" + file), {1024});
    EXPECT_NEAR(max_volume, chain.Volume()->peak_value(), 0.1) << file;
    ++checked;
  }
  EXPECT_EQ(2, checked);
}

TEST(AudioFilterJudged, SixChannelsDownmixedAsNumpySays) {
  ASSERT_FALSE(clips().empty());
  const std::string in = clips() + "/six_48000_f32.raw";
  TGpAudioFilter chain;
  chain.set_OutputChannels(2);
  const std::vector<float> stereo = run_chain(chain, AV_SAMPLE_FMT_FLT, 6, 48000, read_raw<float>(in), {1000, 7});
  const std::string out = test::fixture_dir() + "/downmix.f32";
  write_raw(out, stereo);
  int status = -1;
  const std::string said = judge("downmix51 '" + in + "' '" + out + "'", status);
  EXPECT_EQ(0, status) << said;
}

TEST(AudioFilterJudged, RealFFTMatchesNumpy) {
  std::mt19937 rng(99);
  for (int n : {8, 64, 1024}) {
    TFFTReal fft(n);
    std::vector<float> in, out;
    for (int b = 0; b < 6; ++b) {
      std::vector<float> x(n), X(n);
      for (float& v : x) v = std::uniform_real_distribution<float>(-1, 1)(rng);
      if (b == 0) x.assign(n, 0.25f);  // a block that is all DC
      fft.do_fft(x.data(), X.data());
      in.insert(in.end(), x.begin(), x.end());
      out.insert(out.end(), X.begin(), X.end());
    }
    const std::string stem = test::fixture_dir() + "/fft_" + std::to_string(n);
    write_raw(stem + ".in", in);
    write_raw(stem + ".out", out);
    int status = -1;
    const std::string said = judge("rfft '" + stem + ".in' '" + stem + ".out' " + std::to_string(n), status);
    EXPECT_EQ(0, status) << said;
  }
}

// Settings change and visualisers read blocks while the decoding thread runs
// the chain (run under ThreadSanitizer as well).
TEST(AudioFilterThreads, SettersAndReadersBesideTheDecodingThread) {
  TGpAudioFilter chain;
  chain.Analyzer()->set_get_frequencies(true);
  chain.Analyzer()->set_audio_blocks_duration(0.1);
  std::atomic<bool> done{false};
  std::thread other([&] {
    int turn = 0;
    while (!done.load()) {
      ++turn;
      chain.Volume()->set_gaindB(turn % 7);
      chain.Compressor()->set_audio_boost(turn % 3 == 0 ? 0 : 50 + turn % 20);
      chain.Analyzer()->set_get_beats(turn % 2 == 0);
      chain.set_OutputChannels(turn % 4 == 0 ? 6 : 2);
      if (turn % 5 == 0) chain.SetConfig("filter.volume#0(gaindB=2)");
      if (auto guard = chain.Analyzer()->audio_blocks().LockBlockAt(0)) {
        volatile float v = guard.block()->Frequency_value(1000, true, true);
        (void)v;
      }
      (void)chain.GetConfig();
      std::this_thread::yield();
    }
  });
  std::vector<int16_t> frames(2 * 1024);
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
  for (int frame = 0; frame < 300; ++frame) {
    TAudioSampleBase view = audio_format(AV_SAMPLE_FMT_S16, 2, 44100, frame * 1024 / 44100.0);
    uint8_t* table[] = {reinterpret_cast<uint8_t*>(frames.data())};
    ASSERT_TRUE(view.map_samples(table, 1024));
    PAudioSampleBase result = chain.process(&view, nullptr);
    result->delete_samples(-1, true);
  }
  done = true;
  other.join();
  EXPECT_GT(chain.Analyzer()->audio_blocks().count(), 0);
}

}  // namespace
}  // namespace qel
