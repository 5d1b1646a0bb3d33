// The per-stream picture chain on 1920x1080 interlaced frames turned into
// 720x576 letterboxed frames: scale (area), low-pass deinterlace, equaliser
// and the "Sharpen medium" preset. Frames come from the raw yuv420p file
// named by QEL_BENCH_FRAMES (bench/image_chain_vs_ffmpeg.sh makes it with
// ffmpeg and runs ffmpeg's scale,pad,pp=l5,eq,convolution beside this);
// without it, from a generated pattern. Counters: frames per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "filters/U_ImgFilterBase.h"
#include "filters/image_plane_geometry.h"
#include "picture/picture_startup.h"

namespace qel {
namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;

std::vector<TQelPictureBase> load_frames() {
  std::vector<uint8_t> raw;
  if (const char* path = std::getenv("QEL_BENCH_FRAMES")) {
    std::ifstream f(path, std::ios::binary);
    raw.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  const size_t frame_bytes = kWidth * kHeight * 3 / 2;
  const size_t count = raw.empty() ? 8 : raw.size() / frame_bytes;
  std::vector<TQelPictureBase> frames;
  for (size_t i = 0; i < count; ++i) {
    TQelPictureBase p;
    p.init();
    p.alloc(kWidth, kHeight, AV_PIX_FMT_YUV420P);
    size_t at = i * frame_bytes;
    for (int32_t n = 0; n < 3; ++n)
      for (int32_t r = 0; r < picture_plane_rows(p, n); ++r) {
        uint8_t* row = picture_row(p, n, r);
        const int32_t bytes = picture_plane_bytes(p, n);
        for (int32_t x = 0; x < bytes; ++x)
          row[x] = raw.empty() ? static_cast<uint8_t>((x * 3 + r * 5 + static_cast<int32_t>(i) * 7) & 255)
                               : raw[at + static_cast<size_t>(x)];
        at += static_cast<size_t>(bytes);
      }
    p.pixel_aspect_ratio = 1;
    p.color_range = AVCOL_RANGE_MPEG;
    p.colorspace = AVCOL_SPC_BT709;
    p.set_interlaced(true);
    frames.push_back(p);
  }
  return frames;
}

// workers: stripes of the convolution (0: the task pool's worker count).
void BM_ImageChain(benchmark::State& state) {
  picture_startup();
  static std::vector<TQelPictureBase> frames = load_frames();
  TGpImageFilter chain;
  chain.set_final_width(720);
  chain.set_final_height(576);
  chain.set_final_display_aspect_ratio(4.0 / 3);
  chain.set_padding_method("letterbox");
  chain.Scale()->set_downscaling_scaler("area");
  chain.deinterlace()->set_mode(DEINTERLACE_FFMEG);
  chain.equalize()->set_contrast(1.2);
  chain.equalize()->set_brightness(0.05);
  chain.ConvolutionFilter()->set_matrix_preset("Sharpen medium");
  chain.ConvolutionFilter()->set_workers(static_cast<int32_t>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    TQelPictureBase out = chain.process(frames[i++ % frames.size()]);
    benchmark::DoNotOptimize(out.data[0]);
  }
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImageChain)->Arg(1)->Arg(0)->ArgName("workers")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qel
