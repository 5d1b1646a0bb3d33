// Passes a generated 10-minute MPEG-TS file (160x120 25 fps H.264 and 48 kHz
// MP2, with a 10 s time jump back in the middle) through the monotonizer, as
// the media source model reads a file: av_read_frame, handle_packet, then
// pop_packet while it hands one out; and runs `ffmpeg -i x.ts -c copy -f null -`
// on the same file, side by side in every iteration. Reports both rates in
// packets per second and their ratio (ours / ffmpeg's; the target is at
// least 0.8).
//
// QEL_BENCH_DIR     folder for the file (default: /dev/shm when it has room, else /tmp)
// QEL_BENCH_SECONDS length of each of the two joined halves (default 300 s)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "ffmpeg/FFmpeg_avpacket_utils.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

using namespace qel;
using namespace qel::bench;

// The generated file: two halves joined by cat, so that the time stamps jump
// back once.
const TBenchFile& bench_file() {
  static const TBenchFile f = [] {
    const std::string seconds = bench_seconds("300");
    const std::string base = bench_parent(uint64_t(1) << 29) + "/qel_bench_mono_" + std::to_string(::getpid());
    const std::string half = base + "_half.ts";
    const std::string path = base + ".ts";
    return TBenchFile(path, "ffmpeg -hide_banner -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=" +
                                seconds + " -f lavfi -i sine=sample_rate=48000:duration=" + seconds +
                                " -c:v libx264 -preset ultrafast -bf 0 -g 25 -c:a mp2 -b:a 96k -f mpegts '" + half +
                                "' && cat '" + half + "' '" + half + "' > '" + path + "' && rm '" + half + "'");
  }();
  return f;
}

// Packets read from the file through a monotonizer; handed receives those it
// handed out. -1 when the file does not open.
int64_t monotonize_file(const std::string& path, int64_t& handed) {
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return -1;
  if (avformat_find_stream_info(ctx, nullptr) < 0) {
    avformat_close_input(&ctx);
    return -1;
  }
  int64_t packets = 0;
  handed = 0;
  {
    TMonotonizer m;
    m.avinit(ctx, false, 0);
    AVPacket* out = nullptr;
    double offset = 0;
    for (;;) {
      AVPacket* pkt = av_packet_alloc();
      if (av_read_frame(ctx, pkt) < 0) {
        av_packet_free(&pkt);
        break;
      }
      ++packets;
      m.handle_packet(pkt, 0, false);
      while (m.pop_packet(out, offset)) ++handed;
    }
    m.signal_end(ctx);
    while (m.pop_packet(out, offset)) ++handed;
    av_packet_free(&out);
  }
  avformat_close_input(&ctx);
  return packets;
}

void BM_MonotonizerVsFFmpegCopy(benchmark::State& state) {
  const TBenchFile& f = bench_file();
  if (!f.ok) {
    state.SkipWithError("ffmpeg could not make the bench file");
    return;
  }
  av_log_set_level(AV_LOG_QUIET);  // the jump back is reported on every pass
  const std::string copy = "ffmpeg -hide_banner -nostdin -v error -i '" + f.path + "' -c copy -f null -";
  int64_t packets = 0, handed = 0;
  Clock::duration ours_time{}, theirs_time{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    const int64_t n = monotonize_file(f.path, handed);
    ours_time += Clock::now() - t0;
    if (n <= 0 || handed <= 0) {
      state.SkipWithError("the monotonizer handed out nothing");
      return;
    }
    packets += n;
    t0 = Clock::now();
    if (std::system(copy.c_str()) != 0) {
      state.SkipWithError("ffmpeg -c copy failed");
      return;
    }
    theirs_time += Clock::now() - t0;
  }
  // Both read every packet of the file.
  const double ours = double(packets) / std::chrono::duration<double>(ours_time).count();
  const double theirs = double(packets) / std::chrono::duration<double>(theirs_time).count();
  state.counters["packets"] = double(packets) / double(state.iterations());
  state.counters["handed_out"] = double(handed);
  state.counters["ours_pps"] = ours;
  state.counters["ffmpeg_copy_pps"] = theirs;
  state.counters["ratio"] = ours / theirs;
}

BENCHMARK(BM_MonotonizerVsFFmpegCopy)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
