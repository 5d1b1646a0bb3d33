// exec_sliced of the task pool against a plain serial loop on a memory-bound kernel
// (y = a*x + y over arrays far larger than the caches). The "speedup" counter is the
// serial time divided by the sliced time, per worker count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "os/U_QelMP.h"

namespace {

constexpr size_t kElements = size_t{8} << 20;  // 32 MiB per array

struct Arrays {
  std::vector<float> x = std::vector<float>(kElements, 1.5f);
  std::vector<float> y = std::vector<float>(kElements, 0.25f);
};

Arrays& arrays() {
  static Arrays a;
  return a;
}

void axpy(float a, const float* x, float* y, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) y[i] = a * x[i] + y[i];
}

double serial_seconds() {
  // Mean of warm runs, the same statistic the sliced runs report.
  static const double mean = [] {
    auto& d = arrays();
    axpy(1.0001f, d.x.data(), d.y.data(), 0, kElements);
    constexpr int kRuns = 20;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRuns; ++i) {
      axpy(1.0001f, d.x.data(), d.y.data(), 0, kElements);
      benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRuns;
  }();
  return mean;
}

void BM_SerialLoop(benchmark::State& state) {
  auto& d = arrays();
  for (auto _ : state) {
    axpy(1.0001f, d.x.data(), d.y.data(), 0, kElements);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kElements * 3 * sizeof(float));
}
BENCHMARK(BM_SerialLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExecSliced(benchmark::State& state) {
  const int32_t workers = static_cast<int32_t>(state.range(0));
  if (workers > qel::get_max_threads()) {
    state.SkipWithError("more workers than allowed processors");
    return;
  }
  auto& d = arrays();
  const double serial = serial_seconds();
  qel::TTaskPool pool(workers);
  pool.DoInit();
  qel::ITaskPtr task;
  const qel::TTaskProcRec proc = [&d](const qel::ITaskPtr&, int32_t slice, int32_t count) {
    const size_t per = (kElements + count - 1) / count;
    const size_t from = std::min(kElements, per * slice);
    axpy(1.0001f, d.x.data(), d.y.data(), from, std::min(kElements, from + per));
  };
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pool.exec_sliced(task, proc, workers, false);
    benchmark::ClobberMemory();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kElements * 3 * sizeof(float));
  state.counters["workers"] = workers;
  state.counters["speedup"] = serial / (total / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ExecSliced)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
