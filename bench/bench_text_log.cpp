// The text log's cost of delivering an event again, next to appending one, as
// the log grows: a warning repeated 1,000 times (each repeat re-delivers the
// warning with its new count) against the same warning appended 1,000 times,
// in logs of 1, 4, 24 and 100 MB. The counters give both times and their ratio,
// which must not grow with the log.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "log/log_group.h"
#include "log/log_text_file.h"

namespace {

namespace fs = std::filesystem;

// Calls the writer directly, without the dispatcher's thread in between.
class DirectLogFile : public qel::TLogDispatcherLegacyLogFile {
 public:
  using TLogDispatcherLegacyLogFile::TLogDispatcherLegacyLogFile;
  void deliver(const qel::ILogEventRef& e) { do_dispatch(e); }
};

// A log of about `bytes` bytes: the header, then 64-byte event lines.
void write_log_of_size(const fs::path& file, int64_t bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::string head = "\xEF\xBB\xBF:qellog_version=3\n:std_log=" + file.string() +
                     "\n:most_recent=last\n:event_header={time} {type}\n:group_indent=4\n\n";
  out << head;
  std::string page;
  for (int i = 0; i < 64; ++i) {
    std::string line = "14:30:05.042 Info            an earlier event of the log, #" + std::to_string(i);
    line.resize(63, ' ');
    page += line + "\n";
  }
  for (int64_t written = static_cast<int64_t>(head.size()); written < bytes; written += 4096) out << page;
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

void BM_text_log_repeat_vs_append(benchmark::State& state) {
  const int64_t megabytes = state.range(0);
  constexpr int kEvents = 1000;
  const fs::path dir = fs::temp_directory_path() / ("qel_bench_textlog_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "main.log";
  double append_ms = 0, repeat_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    write_log_of_size(file, megabytes << 20);
    auto root = qel::TLogRoot::Create();
    root->set_header("");
    root->set_footer("");
    auto log = std::make_shared<DirectLogFile>(file.string(), "{time} {type}", false, true, nullptr);
    state.ResumeTiming();

    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kEvents; ++i) {
      qel::ILogEventRef e;
      root->AddLog(e, qel::LK_WARNING, "disk almost full on /dev/sdb1", "");
      log->deliver(e);
    }
    append_ms = elapsed_ms(start);

    qel::ILogEventRef warning;
    root->AddLog(warning, qel::LK_WARNING, "disk almost full on /dev/sdc1", "");
    log->deliver(warning);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kEvents; ++i) {
      warning->set_repeat(static_cast<uint32_t>(i + 2), warning->ticks() + (i + 1) * 10000000LL);
      log->deliver(warning);
    }
    repeat_ms = elapsed_ms(start);

    state.PauseTiming();
    root->clear();
    state.ResumeTiming();
  }
  state.counters["log_MB"] = static_cast<double>(fs::file_size(file) >> 20);
  state.counters["append_ms"] = append_ms;
  state.counters["repeat_ms"] = repeat_ms;
  state.counters["ratio"] = append_ms > 0 ? repeat_ms / append_ms : 0;
  fs::remove_all(dir);
}
BENCHMARK(BM_text_log_repeat_vs_append)->Arg(1)->Arg(4)->Arg(24)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
