// 1920x1080 yuv420p to BGRA and BGRA back to yuv420p through the colour
// converters against a bare sws_scale of the same pair (same size, default
// flags), side by side in every iteration: once on one thread and once cut
// into stripes on the task pool. Reports both times and the rate ratio (sws
// time / converter time; the targets are at least 0.5 on one thread and above
// 1 striped).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "bench_picture.h"
#include "os/U_QelMP.h"
#include "picture/U_ColorSpaceConversion.h"
#include "picture/picture_startup.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

using namespace qel;
using Clock = std::chrono::steady_clock;
constexpr int W = 1920, H = 1080;

using TPict = bench::TBenchPicture;

// One conversion through the converter, whole or striped on the pool.
bool convert(TColorConverterBase* c, const TQelPictureBase& src, const TQelPictureBase& dst, bool striped) {
  if (!striped) return c->Convert(src, dst, 0, H);
  static ITaskPtr task;
  const int32_t slices = get_task_pool()->nb_thread();
  return get_task_pool()->exec_sliced(
      task,
      [&](const ITaskPtr&, int32_t slice, int32_t count) {
        const int rows = (H / count) & ~3;
        const int first = slice * rows;
        c->Convert(src, dst, first, slice == count - 1 ? H - first : rows);
      },
      slices, false);
}

void run(benchmark::State& state, AVPixelFormat from, AVPixelFormat to, bool striped) {
  picture_startup();
  TPict src(W, H, from), dst(W, H, to), bare_dst(W, H, to);
  TColorConverterBase* c = nullptr;
  SwsContext* bare = sws_getContext(W, H, from, W, H, to, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!bare || !TColorConverters::instance().get_cached(from, to, c)) {
    state.SkipWithError("no converter or swscale context");
    if (bare) sws_freeContext(bare);
    return;
  }
  double ours_s = 0, bare_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!convert(c, src.p, dst.p, striped)) {
      state.SkipWithError("conversion failed");
      break;
    }
    const auto t1 = Clock::now();
    sws_scale(bare, src.p.data, src.p.linesize, 0, H, bare_dst.p.data, bare_dst.p.linesize);
    const auto t2 = Clock::now();
    ours_s += std::chrono::duration<double>(t1 - t0).count();
    bare_s += std::chrono::duration<double>(t2 - t1).count();
  }
  sws_freeContext(bare);
  const double n = static_cast<double>(state.iterations());
  state.counters["converter_ms"] = ours_s * 1e3 / n;
  state.counters["sws_ms"] = bare_s * 1e3 / n;
  state.counters["ratio"] = ours_s > 0 ? bare_s / ours_s : 0;
}

void BM_Yuv420pToBgra(benchmark::State& state) { run(state, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA, state.range(0)); }
void BM_BgraToYuv420p(benchmark::State& state) { run(state, AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P, state.range(0)); }
BENCHMARK(BM_Yuv420pToBgra)->ArgName("striped")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BgraToYuv420p)->ArgName("striped")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
