// The logging engine's hot paths: the record checksum over payloads of several
// sizes (against a plain memory read of the same bytes), making and offering
// an event to a group, and framing an event as a binary record.
#include <benchmark/benchmark.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "crypto/crypto_fast_hash.h"
#include "log/log_group.h"

namespace {

const std::vector<uint8_t>& bytes(size_t n) {
  static std::vector<uint8_t> data = [] {
    std::vector<uint8_t> out(1 << 22);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 131 + 7);
    return out;
  }();
  (void)n;
  return data;
}

void BM_hash64(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto& data = bytes(n);
  for (auto _ : state) benchmark::DoNotOptimize(qel::hash64(data.data(), n, qel::hash64_seed()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(BM_hash64)->Arg(16)->Arg(256)->Arg(4096)->Arg(1 << 20);

// A sum of 64-bit words over the same bytes: what reading the memory costs.
void BM_memory_read(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto& data = bytes(n);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (size_t i = 0; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, data.data() + i, 8);
      sum += w;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(BM_memory_read)->Arg(1 << 20);

void BM_group_add_log(benchmark::State& state) {
  auto group = qel::TLogGroup::Create("bench");
  int i = 0;
  for (auto _ : state) {
    group->AddLog(qel::LK_INFO, "line %d of %s", {i++, "bench"}, "");
    if (group->child_count() >= 100000) {
      state.PauseTiming();
      group->clear();
      state.ResumeTiming();
    }
  }
  group->clear();
}
BENCHMARK(BM_group_add_log);

void BM_event_record(benchmark::State& state) {
  auto event = qel::TLogEvent::CreateOrphan(qel::LK_INFO);
  event->AddLogText("%d files in %s", {12, "/media/disc"});
  qel::TMemoryStream out;
  for (auto _ : state) {
    out.SetPosition(0);
    event->save_to_stream(out, true);
  }
}
BENCHMARK(BM_event_record);

}  // namespace
