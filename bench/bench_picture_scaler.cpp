// A cached scale of a 1920x1080 yuv420p picture to 1280x720 BGRA through
// scaler_dict (lookup, refresh and scale) against a bare sws_scale on a
// prepared context of the same geometry and algorithm, side by side in every
// iteration. Reports both times and the speed ratio (bare time / cached time;
// the target is at least 0.95).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "bench_picture.h"
#include "picture/image_scaler.h"
#include "picture/picture_startup.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

using namespace qel;
using Clock = std::chrono::steady_clock;

using TPict = bench::TBenchPicture;

void BM_CachedScaleVsBareSwsScale(benchmark::State& state) {
  picture_startup();
  TPict src(1920, 1080, AV_PIX_FMT_YUV420P), dst(1280, 720, AV_PIX_FMT_BGRA), bare_dst(1280, 720, AV_PIX_FMT_BGRA);
  SwsContext* bare = sws_getContext(1920, 1080, AV_PIX_FMT_YUV420P, 1280, 720, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                    nullptr, nullptr);
  if (!bare) {
    state.SkipWithError("sws_getContext failed");
    return;
  }
  double ours_s = 0, bare_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::shared_ptr<IScaler> s;
    if (!scaler_dict().get_scaler(s, src.p, dst.p, SWSA_BILINEAR) || !s->scale()) {
      state.SkipWithError("cached scale failed");
      break;
    }
    const auto t1 = Clock::now();
    sws_scale(bare, src.p.data, src.p.linesize, 0, 1080, bare_dst.p.data, bare_dst.p.linesize);
    const auto t2 = Clock::now();
    ours_s += std::chrono::duration<double>(t1 - t0).count();
    bare_s += std::chrono::duration<double>(t2 - t1).count();
  }
  sws_freeContext(bare);
  const double n = static_cast<double>(state.iterations());
  state.counters["cached_ms"] = ours_s * 1e3 / n;
  state.counters["bare_ms"] = bare_s * 1e3 / n;
  state.counters["ratio"] = ours_s > 0 ? bare_s / ours_s : 0;
  scaler_dict().Clear();
}
BENCHMARK(BM_CachedScaleVsBareSwsScale)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
