// The alpha-over blend of a 1280x720 BGRA picture (alpha ramping across the
// width) onto an opaque BGRA picture: TBlender against FFmpeg's overlay filter
// (overlay=format=rgb), side by side in every iteration. Both start from an
// unblended copy of the destination (the filter copies the main frame it is
// given a reference to; the blender's destination is copied back first).
// Reports both times and the speed ratio (filter time / blender time; the
// target is at least 0.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "picture/image_scaler.h"
#include "picture/picture_startup.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/imgutils.h>
}

namespace {

using namespace qel;
using Clock = std::chrono::steady_clock;

constexpr int kW = 1280, kH = 720;

AVFrame* bgra_frame(bool ramp) {
  AVFrame* f = av_frame_alloc();
  f->format = AV_PIX_FMT_BGRA;
  f->width = kW;
  f->height = kH;
  if (av_frame_get_buffer(f, 0) < 0) return nullptr;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = f->data[0] + y * f->linesize[0] + 4 * x;
      p[0] = static_cast<uint8_t>(x + y);
      p[1] = static_cast<uint8_t>(3 * x);
      p[2] = static_cast<uint8_t>(y * 5);
      p[3] = ramp ? static_cast<uint8_t>(x * 255 / (kW - 1)) : 255;
    }
  return f;
}

struct TOverlayGraph {
  AVFilterGraph* graph = avfilter_graph_alloc();
  AVFilterContext* main_src = nullptr;
  AVFilterContext* over_src = nullptr;
  AVFilterContext* sink = nullptr;
  bool ok = false;
  TOverlayGraph() {
    char args[128];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1", kW, kH,
                  AV_PIX_FMT_BGRA);
    AVFilterContext* overlay = nullptr;
    ok = graph &&
         avfilter_graph_create_filter(&main_src, avfilter_get_by_name("buffer"), "main", args, nullptr, graph) >= 0 &&
         avfilter_graph_create_filter(&over_src, avfilter_get_by_name("buffer"), "top", args, nullptr, graph) >= 0 &&
         avfilter_graph_create_filter(&overlay, avfilter_get_by_name("overlay"), "overlay", "format=rgb", nullptr,
                                      graph) >= 0 &&
         avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph) >= 0 &&
         avfilter_link(main_src, 0, overlay, 0) >= 0 && avfilter_link(over_src, 0, overlay, 1) >= 0 &&
         avfilter_link(overlay, 0, sink, 0) >= 0 && avfilter_graph_config(graph, nullptr) >= 0;
  }
  ~TOverlayGraph() { avfilter_graph_free(&graph); }
};

void BM_AlphaOverVsFFmpegOverlay(benchmark::State& state) {
  picture_startup();
  AVFrame* top = bgra_frame(true);
  AVFrame* bottom = bgra_frame(false);
  AVFrame* dst = bgra_frame(false);
  AVFrame* out = av_frame_alloc();
  TOverlayGraph g;
  if (!top || !bottom || !dst || !g.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  double ours_s = 0, theirs_s = 0;
  int64_t pts = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    av_image_copy(dst->data, dst->linesize, const_cast<const uint8_t**>(bottom->data), bottom->linesize,
                  AV_PIX_FMT_BGRA, kW, kH);
    TBlender b;
    const uint8_t* sp[4] = {top->data[0], nullptr, nullptr, nullptr};
    if (!b.init(kW, kH, AV_PIX_FMT_BGRA, sp, top->linesize, AV_PIX_FMT_BGRA, dst->data, dst->linesize, 255,
                BM_ALPHAOVER, ABM_PRESERVE) ||
        !b.blend(0, kH)) {
      state.SkipWithError("blend failed");
      break;
    }
    const auto t1 = Clock::now();
    bottom->pts = top->pts = pts++;
    if (av_buffersrc_add_frame_flags(g.main_src, bottom, AV_BUFFERSRC_FLAG_KEEP_REF) < 0 ||
        av_buffersrc_add_frame_flags(g.over_src, top, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
      state.SkipWithError("the overlay graph refused a frame");
      break;
    }
    while (av_buffersink_get_frame(g.sink, out) >= 0) av_frame_unref(out);
    const auto t2 = Clock::now();
    ours_s += std::chrono::duration<double>(t1 - t0).count();
    theirs_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["blender_ms"] = ours_s * 1e3 / n;
  state.counters["overlay_ms"] = theirs_s * 1e3 / n;
  state.counters["ratio"] = ours_s > 0 ? theirs_s / ours_s : 0;
  av_frame_free(&top);
  av_frame_free(&bottom);
  av_frame_free(&dst);
  av_frame_free(&out);
}
BENCHMARK(BM_AlphaOverVsFFmpegOverlay)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
