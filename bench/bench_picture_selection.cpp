// A TQelScaler with the own Lanczos kernel (slices on the task pool, lines
// converted as they are finished) scaling 1920x1080 yuv420p to 1280x720 BGRA,
// against swscale's Lanczos on a prepared context of the same geometry, side
// by side in every iteration. Reports both times and the speed ratio (swscale
// time / ours; the target is above 1: faster with the task pool).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "bench_picture.h"
#include "picture/U_AllResamplers.h"
#include "picture/picture_startup.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

using namespace qel;
using Clock = std::chrono::steady_clock;

using TPict = bench::TBenchPicture;

void BM_QelLanczosVsSwsLanczos(benchmark::State& state) {
  picture_startup();
  TPict src(1920, 1080, AV_PIX_FMT_YUV420P), dst(1280, 720, AV_PIX_FMT_BGRA), sws_dst(1280, 720, AV_PIX_FMT_BGRA);
  TQelScaler ours(src.p, dst.p, SCALER_QEL_LANCZOS, nullptr);
  SwsContext* sws = sws_getContext(1920, 1080, AV_PIX_FMT_YUV420P, 1280, 720, AV_PIX_FMT_BGRA, SWS_LANCZOS, nullptr,
                                   nullptr, nullptr);
  if (!ours.Initialized() || !sws) {
    state.SkipWithError("scaler set-up failed");
    if (sws) sws_freeContext(sws);
    return;
  }
  double ours_s = 0, sws_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ours.scale();
    const auto t1 = Clock::now();
    sws_scale(sws, src.p.data, src.p.linesize, 0, 1080, sws_dst.p.data, sws_dst.p.linesize);
    const auto t2 = Clock::now();
    ours_s += std::chrono::duration<double>(t1 - t0).count();
    sws_s += std::chrono::duration<double>(t2 - t1).count();
  }
  sws_freeContext(sws);
  const double n = static_cast<double>(state.iterations());
  state.counters["qel_ms"] = ours_s * 1e3 / n;
  state.counters["sws_ms"] = sws_s * 1e3 / n;
  state.counters["ratio"] = ours_s > 0 ? sws_s / ours_s : 0;
}
BENCHMARK(BM_QelLanczosVsSwsLanczos)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
