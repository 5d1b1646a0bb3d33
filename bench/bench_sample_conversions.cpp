// The sample conversions of the audio stages beside libswresample's
// format-only conversion (same rate, same layout) of the same buffers. Each
// benchmark runs both, turn about, and reports nanoseconds per sample of each
// and the ratio swr_over_qel (at least 1: ours is as fast or faster).
//   build/bench/bench_sample_conversions --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <type_traits>
#include <vector>

#include "filters/audio_filter_base.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace {

using qel::TSampleConvertProc;

struct SwrContextFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

// Planes or one interleaved block of `channels` x `frames` samples of T.
template <class T>
struct Buffers {
  std::vector<std::vector<T>> planes;
  std::vector<uint8_t*> table;
  Buffers(int channels, int frames, bool planar) {
    const int count = planar ? channels : 1;
    const int length = planar ? frames : frames * channels;
    planes.assign(count, std::vector<T>(length + 64));  // room for whole vector steps
    for (auto& p : planes) table.push_back(reinterpret_cast<uint8_t*>(p.data()));
  }
};

template <class In, class Out>
void run_pair(benchmark::State& state, TSampleConvertProc ours, AVSampleFormat in_fmt, AVSampleFormat out_fmt,
              int channels) {
  const int frames = static_cast<int>(state.range(0));
  Buffers<In> in(channels, frames, av_sample_fmt_is_planar(in_fmt));
  Buffers<Out> out(channels, frames, av_sample_fmt_is_planar(out_fmt));
  std::mt19937 rng(7);
  for (auto& p : in.planes)
    for (auto& v : p) {
      if constexpr (std::is_floating_point_v<In>)
        v = std::uniform_real_distribution<In>(-1.0f, 1.0f)(rng);
      else
        v = static_cast<In>(std::uniform_int_distribution<int>(-32768, 32767)(rng));
    }

  AVChannelLayout layout{};
  av_channel_layout_default(&layout, channels);
  SwrContext* raw = nullptr;
  if (swr_alloc_set_opts2(&raw, &layout, out_fmt, 48000, &layout, in_fmt, 48000, 0, nullptr) < 0 ||
      swr_init(raw) < 0) {
    swr_free(&raw);
    state.SkipWithError("libswresample refused the conversion");
    return;
  }
  std::unique_ptr<SwrContext, SwrContextFree> swr(raw);

  using clock = std::chrono::steady_clock;
  clock::duration qel_time{}, swr_time{};
  for (auto _ : state) {
    auto t0 = clock::now();
    ours(in.table.data(), out.table.data(), frames, channels);
    benchmark::ClobberMemory();
    auto t1 = clock::now();
    const int done = swr_convert(swr.get(), out.table.data(), frames,
                                 const_cast<const uint8_t**>(in.table.data()), frames);
    benchmark::ClobberMemory();
    auto t2 = clock::now();
    if (done != frames) {
      state.SkipWithError("libswresample converted a different count");
      break;
    }
    qel_time += t1 - t0;
    swr_time += t2 - t1;
  }
  const double samples = static_cast<double>(state.iterations()) * frames * channels;
  const double qel_ns = std::chrono::duration<double, std::nano>(qel_time).count() / samples;
  const double swr_ns = std::chrono::duration<double, std::nano>(swr_time).count() / samples;
  state.counters["qel_ns_per_sample"] = qel_ns;
  state.counters["swr_ns_per_sample"] = swr_ns;
  state.counters["swr_over_qel"] = qel_ns > 0 ? swr_ns / qel_ns : 0;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames * channels);
}

void BM_fltp_to_s16_stereo(benchmark::State& state) {
  run_pair<float, int16_t>(state, qel::sample_conversions().fltp_to_s16_stereo, AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_S16, 2);
}
void BM_fltp_to_s16_6ch(benchmark::State& state) {
  run_pair<float, int16_t>(state, qel::sample_conversions().fltp_to_s16_6ch, AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_S16, 6);
}
void BM_s16_to_fltp_stereo(benchmark::State& state) {
  run_pair<int16_t, float>(state, qel::sample_conversions().s16_to_fltp_stereo, AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_FLTP, 2);
}
void BM_s16_to_fltp_6ch(benchmark::State& state) {
  run_pair<int16_t, float>(state, qel::sample_conversions().s16_to_fltp_6ch, AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_FLTP, 6);
}

}  // namespace

// 1024 samples: a typical codec frame; 8192: a larger block.
BENCHMARK(BM_fltp_to_s16_stereo)->Arg(1024)->Arg(8192);
BENCHMARK(BM_fltp_to_s16_6ch)->Arg(1024)->Arg(8192);
BENCHMARK(BM_s16_to_fltp_stereo)->Arg(1024)->Arg(8192);
BENCHMARK(BM_s16_to_fltp_6ch)->Arg(1024)->Arg(8192);
