// The resample stage of the audio chain beside libswresample set to the same
// filter (16 taps, 1024 phases, no linear interpolation, cutoff 1.0, Kaiser
// window with beta 12): 60 s of six-channel planar float from 44.1 to 48 kHz,
// fed in decoder-sized blocks of 1024 frames, both on one thread, turn about.
// Reports seconds per run of each and qel_over_swr, the speed of ours
// relative to swresample's (the goal: at least 0.5).
//   build/bench/bench_audio_resample --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "filters/audio_filter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

constexpr int kChannels = 6;
constexpr int kInRate = 44100;
constexpr int kOutRate = 48000;
constexpr int kSeconds = 60;
constexpr int kBlock = 1024;

struct SwrContextFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

std::vector<std::vector<float>> make_input() {
  std::vector<std::vector<float>> planes(kChannels, std::vector<float>(static_cast<size_t>(kInRate) * kSeconds));
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
  for (int c = 0; c < kChannels; ++c)
    for (size_t i = 0; i < planes[c].size(); ++i)
      planes[c][i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * (200.0 + 150 * c) * i / kInRate)) + noise(rng);
  return planes;
}

std::unique_ptr<SwrContext, SwrContextFree> make_swr() {
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, kChannels);
  SwrContext* raw = nullptr;
  if (swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_FLTP, kOutRate, &layout, AV_SAMPLE_FMT_FLTP, kInRate, 0,
                          nullptr) < 0)
    return nullptr;
  std::unique_ptr<SwrContext, SwrContextFree> swr(raw);
  if (av_opt_set_int(raw, "filter_size", 16, 0) < 0 || av_opt_set_int(raw, "phase_shift", 10, 0) < 0 ||
      av_opt_set_int(raw, "linear_interp", 0, 0) < 0 || av_opt_set(raw, "cutoff", "1.0", 0) < 0 ||
      av_opt_set_int(raw, "filter_type", SWR_FILTER_TYPE_KAISER, 0) < 0 ||
      av_opt_set(raw, "kaiser_beta", "12", 0) < 0 || swr_init(raw) < 0)
    return nullptr;
  return swr;
}

// One pass of the whole input through a fresh resample stage; the samples produced.
int64_t run_stage(const std::vector<std::vector<float>>& input) {
  qel::Tresample_filter stage;
  qel::TAudioSampleBase pending;
  pending.sample_format = AV_SAMPLE_FMT_FLTP;
  pending.sample_rate = kInRate;
  pending.frame_size = kBlock;
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, kChannels);
  pending.set_layout(layout);
  std::vector<const uint8_t*> table(kChannels);
  int64_t produced = 0;
  const auto total = static_cast<int64_t>(input[0].size());
  for (int64_t at = 0; at < total; at += kBlock) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(kBlock, total - at));
    for (int c = 0; c < kChannels; ++c) table[c] = reinterpret_cast<const uint8_t*>(input[c].data() + at);
    pending.add_samples(table.data(), n);
    qel::PAudioSampleBase io = &pending;
    if (stage.process(io, nullptr) == qel::prOk) {
      produced += io->sample_count;
      io->delete_samples(-1, true);
    }
  }
  return produced;
}

int64_t run_swr(const std::vector<std::vector<float>>& input, std::vector<std::vector<float>>& out) {
  auto swr = make_swr();
  if (!swr) return -1;
  std::vector<const uint8_t*> in_table(kChannels);
  std::vector<uint8_t*> out_table(kChannels);
  for (int c = 0; c < kChannels; ++c) out_table[c] = reinterpret_cast<uint8_t*>(out[c].data());
  int64_t produced = 0;
  const auto total = static_cast<int64_t>(input[0].size());
  const int room = static_cast<int>(out[0].size());
  for (int64_t at = 0; at < total; at += kBlock) {
    const int n = static_cast<int>(std::min<int64_t>(kBlock, total - at));
    for (int c = 0; c < kChannels; ++c) in_table[c] = reinterpret_cast<const uint8_t*>(input[c].data() + at);
    const int done = swr_convert(swr.get(), out_table.data(), room, in_table.data(), n);
    if (done < 0) return -1;
    produced += done;
  }
  return produced;
}

void BM_resample_6ch_44100_to_48000(benchmark::State& state) {
  static const std::vector<std::vector<float>> input = make_input();
  std::vector<std::vector<float>> swr_out(kChannels, std::vector<float>(4 * kBlock));
  using clock = std::chrono::steady_clock;
  clock::duration qel_time{}, swr_time{};
  int64_t qel_samples = 0, swr_samples = 0;
  for (auto _ : state) {
    const auto t0 = clock::now();
    qel_samples = run_stage(input);
    const auto t1 = clock::now();
    swr_samples = run_swr(input, swr_out);
    const auto t2 = clock::now();
    if (swr_samples < 0) {
      state.SkipWithError("libswresample refused the settings");
      return;
    }
    qel_time += t1 - t0;
    swr_time += t2 - t1;
  }
  const double runs = static_cast<double>(state.iterations());
  const double qel_s = std::chrono::duration<double>(qel_time).count() / runs;
  const double swr_s = std::chrono::duration<double>(swr_time).count() / runs;
  state.counters["qel_s_per_run"] = qel_s;
  state.counters["swr_s_per_run"] = swr_s;
  state.counters["qel_over_swr"] = qel_s > 0 ? swr_s / qel_s : 0;
  state.counters["qel_samples"] = static_cast<double>(qel_samples);
  state.counters["swr_samples"] = static_cast<double>(swr_samples);
}

}  // namespace

BENCHMARK(BM_resample_6ch_44100_to_48000)->Unit(benchmark::kMillisecond)->Iterations(3);
