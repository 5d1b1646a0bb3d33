// Streams a folder as a disc image (ISO 9660 + UDF 1.02, files read from
// their sources through TImageStream, nothing cached) and discards the bytes:
// the rate the burning engine can be fed at. The folder is QEL_BENCH_DIR
// (made by bench/image_build_vs_genisoimage.sh); counters in MB/s (10^6 B/s).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "dvd/fileSystem_Udf.h"

namespace {

void BM_ImageStream(benchmark::State& state) {
  const char* folder = std::getenv("QEL_BENCH_DIR");
  if (folder == nullptr) {
    state.SkipWithError("QEL_BENCH_DIR is not set");
    return;
  }
  std::vector<uint8_t> buffer(size_t(state.range(0)));
  int64_t bytes = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    qel::TImageTree tree;
    tree.IncludeIso = tree.IncludeUdf = true;
    tree.UDF_Rev = qel::UDF_102;
    if (!tree.ScanList({folder}, false, false, true)) {
      state.SkipWithError("scan failed");
      return;
    }
    auto cache = std::make_unique<qel::TMemoryStream>();
    if (!tree.BuildStructures(*cache)) {
      state.SkipWithError("build failed");
      return;
    }
    cache->SetPosition(0);
    qel::TImageStream stream(tree, std::move(cache));
    for (int64_t n; (n = stream.Read(buffer.data(), int64_t(buffer.size()))) > 0;) bytes += n;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["MBps"] = double(bytes) / seconds / 1e6;
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ImageStream)->Arg(1 << 20)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
