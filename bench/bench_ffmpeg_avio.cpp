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
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ffmpeg/ffmpeg_stream_io.h"
#include "os/iostream_classes.h"

namespace {

using namespace qel;
using Clock = std::chrono::steady_clock;

std::string bench_parent() {
  if (const char* d = std::getenv("QEL_BENCH_DIR"); d && *d) return d;
  struct statvfs v {};
  if (statvfs("/dev/shm", &v) == 0 && uint64_t(v.f_bavail) * v.f_frsize > (uint64_t(1) << 30)) return "/dev/shm";
  return "/tmp";
}

// The generated file, made once and removed at exit.
struct TBenchFile {
  std::string path;
  bool ok = false;
  TBenchFile() {
    const char* s = std::getenv("QEL_BENCH_SECONDS");
    const std::string seconds = s && *s ? s : "16";
    path = bench_parent() + "/qel_bench_avio_" + std::to_string(::getpid()) + ".mkv";
    const std::string cmd = "ffmpeg -hide_banner -nostdin -v error -y -f lavfi -i testsrc=size=640x480:rate=25:duration=" +
                            seconds + " -c:v rawvideo -pix_fmt yuv420p '" + path + "'";
    ok = std::system(cmd.c_str()) == 0;
  }
  ~TBenchFile() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

const TBenchFile& bench_file() {
  static TBenchFile f;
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
  const double ours = double(ours_bytes) / 1e6 / std::chrono::duration<double>(ours_time).count();
  const double theirs = double(theirs_bytes) / 1e6 / std::chrono::duration<double>(theirs_time).count();
  state.counters["ours_MBps"] = ours;
  state.counters["file_protocol_MBps"] = theirs;
  state.counters["ratio"] = ours / theirs;
}

BENCHMARK(BM_AvioVsFileProtocol)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
