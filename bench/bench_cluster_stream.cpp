// Writes a DVD title set's worth of data (4 GiB by default) through the
// read-write cluster stream of a VOB writer cluster, then reads it back through
// the read-only cluster stream, and reports both rates in MB/s (10^6 bytes/s).
//
// QEL_BENCH_DIR   folder to write in (default: /dev/shm when it has room, else /tmp)
// QEL_BENCH_BYTES bytes to write (default 4 GiB)
// bench/cluster_stream_vs_dd.sh runs this next to dd on the same folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "os/iostream_classes.h"

namespace {

using namespace qel;
using namespace qel::bench;

int64_t bench_bytes() {
  if (const char* b = std::getenv("QEL_BENCH_BYTES"); b && *b) return std::strtoll(b, nullptr, 10);
  return int64_t(4) << 30;
}

// range(0): bytes per Write / Read call.
void BM_ClusterStream_WriteRead(benchmark::State& state) {
  const int64_t block = state.range(0);
  const int64_t total = bench_bytes();
  std::vector<uint8_t> buf(static_cast<size_t>(block));
  uint32_t x = 12345;
  for (auto& b : buf) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);

  for (auto _ : state) {
    std::string dir = bench_parent(uint64_t(6) << 30) + "/qel_bench_cluster_XXXXXX";
    if (!mkdtemp(dir.data())) {
      state.SkipWithError("cannot create the bench folder");
      return;
    }
    int64_t written = 0, read = 0;
    Clock::duration write_time{}, read_time{};
    {
      TFileCluster c;
      c.BuildVobWriterCluster(dir + "/VIDEO_TS/VTS_01_1.VOB");
      const auto t0 = Clock::now();
      {
        auto s = c.GetRWStream();
        while (written < total) {
          const int64_t n = std::min(block, total - written);
          s->WriteBuffer(buf.data(), n);
          written += n;
        }
      }
      write_time = Clock::now() - t0;
    }
    {
      auto c = TFileCluster::CreateVobCluster(dir + "/VIDEO_TS/VTS_01_1.VOB");
      const auto t0 = Clock::now();
      auto s = c->GetReadStream(true, 0);
      for (;;) {
        const int64_t n = s->Read(buf.data(), block);
        if (n <= 0) break;
        read += n;
      }
      read_time = Clock::now() - t0;
    }
    state.SetIterationTime(std::chrono::duration<double>(write_time + read_time).count());
    state.counters["write_MBps"] = mb_per_s(written, write_time);
    state.counters["read_MBps"] = mb_per_s(read, read_time);
    state.counters["bytes_read"] = double(read);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (read != written) state.SkipWithError("read back a different amount than written");
  }
}

BENCHMARK(BM_ClusterStream_WriteRead)->Arg(1 << 20)->Arg(32 << 10)->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
