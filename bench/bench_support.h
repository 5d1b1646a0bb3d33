// What the benchmarks that work on large files share: the folder they write
// in, a generated file made once per run, rates in MB/s. Header only: every
// .cpp in bench/ is a benchmark program of its own.
#pragma once

#include <sys/statvfs.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace qel::bench {

using Clock = std::chrono::steady_clock;

// QEL_BENCH_DIR when set; else /dev/shm when it has more than min_free_bytes
// free; else /tmp.
inline std::string bench_parent(uint64_t min_free_bytes) {
  if (const char* d = std::getenv("QEL_BENCH_DIR"); d && *d) return d;
  struct statvfs v {};
  if (statvfs("/dev/shm", &v) == 0 && uint64_t(v.f_bavail) * v.f_frsize > min_free_bytes) return "/dev/shm";
  return "/tmp";
}

// QEL_BENCH_SECONDS when set, else fallback.
inline std::string bench_seconds(const char* fallback) {
  const char* s = std::getenv("QEL_BENCH_SECONDS");
  return s && *s ? s : fallback;
}

// A file that a shell command makes at path, made once and removed at exit.
struct TBenchFile {
  std::string path;
  bool ok = false;
  TBenchFile(std::string file_path, const std::string& command) : path(std::move(file_path)) {
    ok = std::system(command.c_str()) == 0;
  }
  ~TBenchFile() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  TBenchFile(const TBenchFile&) = delete;
  TBenchFile& operator=(const TBenchFile&) = delete;
};

inline double mb_per_s(int64_t bytes, Clock::duration d) {
  return double(bytes) / 1e6 / std::chrono::duration<double>(d).count();
}

}  // namespace qel::bench
