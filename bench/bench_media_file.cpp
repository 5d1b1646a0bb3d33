// Decoding a video file through the media file singleton: every packet read
// with read_packet (time stamps repaired by the monotonizer) and decoded by
// its logical stream's process, the pictures left in the stream's preview
// record. The clip is the file named by QEL_BENCH_CLIP
// (bench/media_file_vs_ffmpeg.sh makes a 60 s 1080p H.264 clip and runs
// ffmpeg's decoder beside this); without it a 5 s 1080p clip is generated.
// Counters: decoded frames per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "media/mm_singleton.h"
#include "media/mm_streams.h"
#include "picture/picture_startup.h"

namespace qel {
namespace {

std::string clip_path() {
  if (const char* path = std::getenv("QEL_BENCH_CLIP"); path && *path) return path;
  static const bench::TBenchFile generated(
      bench::bench_parent(100000000) + "/qel_bench_media_file.mkv",
      "ffmpeg -hide_banner -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=5 "
      "-c:v libx264 -preset ultrafast -pix_fmt yuv420p " +
          bench::bench_parent(100000000) + "/qel_bench_media_file.mkv");
  return generated.path;
}

void BM_MediaFileDecode(benchmark::State& state) {
  picture_startup();
  const std::string clip = clip_path();
  int64_t frames = 0;
  for (auto _ : state) {
    auto file = TMMSingleton::Create();
    file->set_control(clip);
    if (!file->open(false)) {
      state.SkipWithError(("cannot open " + clip).c_str());
      return;
    }
    AVPacket* packet = nullptr;
    AVStream* stream = nullptr;
    IMultimediaStreamPtr logical;
    while (file->read_packet(packet, stream, logical, 0, nullptr, false)) {
      if (logical && logical->codec_type() == AVMEDIA_TYPE_VIDEO) {
        logical->set_need_decode(true);
        if (logical->process(packet, stream, false) == DECSTAT_DATA) ++frames;
      }
      av_packet_free(&packet);
    }
    file->close(true);
  }
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MediaFileDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace qel
