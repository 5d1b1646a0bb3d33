// The logging engine's hot paths: the record checksum over payloads of several
// sizes (against a plain memory read of the same bytes), making and offering
// an event to a group, and framing an event as a binary record; and the
// loaders on the logs that used to take them seconds: a text log of 100,000
// nested groups and a binary log of 16,000 sibling groups (each well under a
// second).
#include <benchmark/benchmark.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "crypto/crypto_fast_hash.h"
#include "log/log_group.h"
#include "log/log_group_persistence.h"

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

void BM_load_text_log_nested_100000(benchmark::State& state) {
  std::string text = "\xEF\xBB\xBF:std_log=deep.log\n:event_header={type}\n:group_indent=0\n\n";
  for (int i = 0; i < 100000; ++i) text += "Group       g" + std::to_string(i) + "\n";
  for (auto _ : state) {
    qel::TMemoryStream s;
    s.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    s.SetPosition(0);
    auto group = qel::TLogGroup::Create("x");
    benchmark::DoNotOptimize(group->LoadFromText(s, "deep"));
    group->clear();
  }
}
BENCHMARK(BM_load_text_log_nested_100000)->Unit(benchmark::kMillisecond);

void BM_load_binary_log_16000_groups(benchmark::State& state) {
  auto root = qel::TLogRoot::Create();
  root->set_header("");
  root->set_footer("");
  for (int i = 0; i < 16000; ++i) root->new_group("g" + std::to_string(i))->AddLog(qel::LK_INFO, "in", "");
  qel::TMemoryStream file;
  qel::log_bin_write_magic(file);
  root->save_to_stream(file, true);
  for (const auto& saver : root->list_savers(100)) saver->save_to_stream(file, true);
  root->clear();
  for (auto _ : state) {
    file.SetPosition(0);
    qel::ILogRootRef loaded;
    if (!qel::load_binary_log(file, loaded)) state.SkipWithError("the log does not load");
    if (loaded) loaded->clear();
  }
}
BENCHMARK(BM_load_binary_log_16000_groups)->Unit(benchmark::kMillisecond);

}  // namespace
