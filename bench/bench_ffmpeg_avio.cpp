// Reads a large generated media file through the system's I/O context (an
// AVIOContext over a TQelFileStream) and through FFmpeg's own file protocol,
// side by side in every iteration, and reports both rates in MB/s (10^6
// bytes/s) and their ratio (ours / FFmpeg's; the target is at least 0.9).
//
// range(0): 0 demuxes every packet (av_read_frame), 1 reads the raw bytes
// (avio_read in 1 MiB requests).
//
// QEL_BENCH_DIR     folder for the file (default: /dev/shm when it has room, else /tmp)
// QEL_BENCH_SECONDS length of the generated 640x480 raw-video Matroska file
//                   (default 16 s, about 180 MB)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ffmpeg/ffmpeg_stream_io.h"
#include "os/iostream_classes.h"

namespace {

using namespace qel;
using namespace qel::bench;

const TBenchFile& bench_file() {
  static const TBenchFile f = [] {
    const std::string path = bench_parent(uint64_t(1) << 30) + "/qel_bench_avio_" + std::to_string(::getpid()) + ".mkv";
    return TBenchFile(path, "ffmpeg -hide_banner -nostdin -v error -y -f lavfi -i testsrc=size=640x480:rate=25:duration=" +
                                bench_seconds("16") + " -c:v rawvideo -pix_fmt yuv420p '" + path + "'");
  }();
  return f;
}

// Bytes of packets (demux) or of the file (raw) read from an opened input.
int64_t read_all(AVFormatContext* ctx, bool raw) {
  int64_t bytes = 0;
  if (raw) {
    std::vector<uint8_t> buf(1 << 20);
    for (;;) {
      const int n = avio_read(ctx->pb, buf.data(), static_cast<int>(buf.size()));
      if (n <= 0) break;
      bytes += n;
    }
    return bytes;
  }
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(ctx, pkt) >= 0) {
    bytes += pkt->size;
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  return bytes;
}

void BM_AvioVsFileProtocol(benchmark::State& state) {
  const TBenchFile& f = bench_file();
  if (!f.ok) {
    state.SkipWithError("ffmpeg could not make the bench file");
    return;
  }
  const bool raw = state.range(0) == 1;
  int64_t ours_bytes = 0, theirs_bytes = 0;
  Clock::duration ours_time{}, theirs_time{};
  for (auto _ : state) {
    {
      const auto t0 = Clock::now();
      AVFormatContext* ctx = nullptr;
      if (ffmpeg_open_input(ctx, f.path, nullptr, TQelFileStream::CreateToRead(f.path), false, nullptr, nullptr,
                            nullptr) < 0) {
        state.SkipWithError("our I/O context did not open the file");
        return;
      }
      ours_bytes += read_all(ctx, raw);
      ffmpeg_close_input(ctx);
      ours_time += Clock::now() - t0;
    }
    {
      const auto t0 = Clock::now();
      AVFormatContext* ctx = nullptr;
      if (avformat_open_input(&ctx, f.path.c_str(), nullptr, nullptr) < 0) {
        state.SkipWithError("FFmpeg's file protocol did not open the file");
        return;
      }
      theirs_bytes += read_all(ctx, raw);
      avformat_close_input(&ctx);
      theirs_time += Clock::now() - t0;
    }
  }
  const double ours = mb_per_s(ours_bytes, ours_time);
  const double theirs = mb_per_s(theirs_bytes, theirs_time);
  state.counters["ours_MBps"] = ours;
  state.counters["file_protocol_MBps"] = theirs;
  state.counters["ratio"] = ours / theirs;
}

BENCHMARK(BM_AvioVsFileProtocol)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
