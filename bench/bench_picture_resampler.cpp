// The own Lanczos resampler against swscale's lanczos, side by side in every
// iteration: 1920x1080 yuv420p to 1280x720 yuv420p. Two runs: the task pool
// held to one thread, then the pool at its default size (swscale always on one
// thread). Reports both times and the speed ratio (swscale time / own time;
// the target is at least 1 on one thread and above 1 with the pool).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "bench_picture.h"
#include "os/U_QelMP.h"
#include "picture/U_QelResamplers.h"
#include "picture/picture_startup.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

using namespace qel;
using Clock = std::chrono::steady_clock;

// Less regular than the default pattern, so the kernels see varied input.
uint8_t varied(int i, int n) { return static_cast<uint8_t>((i * 7 + n * 31) ^ (i >> 9)); }

struct TPict : bench::TBenchPicture {
  TPict(int w, int h, AVPixelFormat fmt) : TBenchPicture(w, h, fmt, varied) {}
};

void BM_OwnLanczosVsSwscale(benchmark::State& state) {
  picture_startup();
  const int threads = static_cast<int>(state.range(0));  // 0: the pool's default
  close_task_pool();
  get_task_pool()->set_nb_thread(threads);
  TPict src(1920, 1080, AV_PIX_FMT_YUV420P), dst(1280, 720, AV_PIX_FMT_YUV420P), sws_dst(1280, 720, AV_PIX_FMT_YUV420P);
  SwsContext* sws = sws_getContext(1920, 1080, AV_PIX_FMT_YUV420P, 1280, 720, AV_PIX_FMT_YUV420P, SWS_LANCZOS,
                                   nullptr, nullptr, nullptr);
  if (!sws) {
    state.SkipWithError("sws_getContext failed");
    return;
  }
  TQelLanczosKernel lanczos;
  TResampler_Context ctx(src.p.Rect(), dst.p.Rect(), &lanczos);
  ctx.Scale(src.p, dst.p);  // prepares (banks, buffers) outside the timing, as swscale's context is
  double own_s = 0, sws_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!ctx.Scale(src.p, dst.p)) {
      state.SkipWithError("own scale failed");
      break;
    }
    const auto t1 = Clock::now();
    sws_scale(sws, src.p.data, src.p.linesize, 0, 1080, sws_dst.p.data, sws_dst.p.linesize);
    const auto t2 = Clock::now();
    own_s += std::chrono::duration<double>(t1 - t0).count();
    sws_s += std::chrono::duration<double>(t2 - t1).count();
  }
  sws_freeContext(sws);
  const double n = static_cast<double>(state.iterations());
  state.counters["own_ms"] = own_s * 1e3 / n;
  state.counters["swscale_ms"] = sws_s * 1e3 / n;
  state.counters["ratio"] = own_s > 0 ? sws_s / own_s : 0;
  state.counters["slices"] = ctx.nb_slice();
  close_task_pool();
  get_task_pool()->set_nb_thread(0);
}
BENCHMARK(BM_OwnLanczosVsSwscale)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
