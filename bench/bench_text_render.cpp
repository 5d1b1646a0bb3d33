// Subtitle rendering onto video frames: a generated two-hour SubRip file at
// 5 frames per second onto 720 x 576 YUV 4:2:0 frames, through a track
// (lock_render) and blend_ass_images, beside FFmpeg's subtitles filter on the
// same file in the same run:
//   ffmpeg -f lavfi -i color=black:s=720x576:r=5:d=7200 -vf subtitles=t.srt -f null -
// Both start every frame from black. Reports both times and the ratio
// (ffmpeg's time / ours; above 1 means faster than FFmpeg's filter).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "picture/qelpicture_base.h"
#include "text/ass_base.h"
#include "text/ass_render.h"
#include "text/subtitle_srt.h"

namespace {

constexpr int kSeconds = 7200;
constexpr int kRate = 5;

std::string clock_text(int64_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d,%03d", static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
  return buf;
}

// A subtitle every 3 seconds, shown for 2.5, one or two lines.
std::string two_hour_srt() {
  std::string srt;
  int n = 0;
  for (int64_t start = 1000; start + 2500 <= int64_t{kSeconds} * 1000; start += 3000) {
    ++n;
    srt += std::to_string(n) + "\n" + clock_text(start) + " --> " + clock_text(start + 2500) + "\n";
    srt += "Subtitle number " + std::to_string(n) + " of the film";
    if (n % 2) srt += "\n<i>with a second line</i>, words " + std::to_string(n * 7 % 1000);
    srt += "\n\n";
  }
  return srt;
}

void BM_SrtOntoYuvFramesBesideFfmpeg(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("qel_bench_text_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string srt = two_hour_srt();
  std::ofstream(dir / "t.srt", std::ios::binary) << srt;
  const std::string ffmpeg = "cd '" + dir.string() +
                             "' && ffmpeg -nostdin -v error -f lavfi -i color=black:s=720x576:r=5:d=7200 "
                             "-vf subtitles=t.srt -f null - > /dev/null 2>&1";

  qel::TSrt reader;
  reader.set_raw_text(srt);
  qel::Tass_track track;
  track.prepare_srt("UTF-8");
  for (int32_t i = 0; i < reader.count(); ++i) {
    const qel::TSrtEntry e = reader.getentry(i);
    track.process_text(qel::srt_html_to_ass(e.text_bytes()), static_cast<int64_t>(e.start_time * 1000),
                       static_cast<int64_t>((e.end_time - e.start_time) * 1000), 0);
  }
  qel::Tass_renderer renderer;
  renderer.set_width(720);
  renderer.set_height(576);
  renderer.set_storage_aspect_ratio(720.0 / 576);
  renderer.set_display_aspect_ratio(720.0 / 576);
  qel::TQelPictureBase frame;
  frame.init();
  frame.alloc(720, 576, AV_PIX_FMT_YUV420P, 0);

  double ours_s = 0, theirs_s = 0;
  int64_t drawn = 0;
  bool ffmpeg_ok = true;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kSeconds * kRate; ++i) {
      frame.FillYUV(16, 128, 128, 255, false);
      int changed = 0;
      if (ASS_Image* images = track.lock_render(static_cast<double>(i) / kRate, &renderer, changed)) {
        drawn += qel::blend_ass_images(images, frame, true);
        track.release_bitmap();
      }
      benchmark::DoNotOptimize(frame.data[0]);
    }
    const auto t1 = std::chrono::steady_clock::now();
    ffmpeg_ok = ffmpeg_ok && std::system(ffmpeg.c_str()) == 0;
    const auto t2 = std::chrono::steady_clock::now();
    ours_s += std::chrono::duration<double>(t1 - t0).count();
    theirs_s += std::chrono::duration<double>(t2 - t1).count();
  }
  frame.free_data(true);
  fs::remove_all(dir);
  if (!ffmpeg_ok) state.SkipWithError("ffmpeg's subtitles filter did not run");
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_s"] = ours_s / n;
  state.counters["ffmpeg_s"] = theirs_s / n;
  state.counters["ratio"] = ours_s > 0 ? theirs_s / ours_s : 0;
  state.counters["frames_with_text"] = static_cast<double>(drawn) / n;
}
BENCHMARK(BM_SrtOntoYuvFramesBesideFfmpeg)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
