#include "cached_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>

namespace qel::test {

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Holds an exclusive lock on a file for its life, across processes.
class FileLock {
 public:
  explicit FileLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

// Runs the script into a fresh folder; returns its output on failure.
std::string run_script(const std::string& script, const fs::path& folder) {
  const std::string command = "bash '" + script + "' '" + folder.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot run " + script;
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  if (pclose(pipe) != 0) return script + " failed:\n" + output;
  return "";
}

}  // namespace

std::string cached_fixture(const std::string& name, const std::string& script) {
  static std::mutex in_process;  // flock does not order threads of one process
  const std::lock_guard guard(in_process);
  const fs::path cache = QEL_TEST_CACHE_DIR;
  std::error_code ec;
  fs::create_directories(cache, ec);
  const FileLock lock(cache / (name + ".lock"));

  const std::string script_text = read_text(script);
  EXPECT_FALSE(script_text.empty()) << "cannot read " << script;
  std::ostringstream key;
  key << std::hash<std::string>{}(script_text) << " " << script_text.size();
  const fs::path folder = cache / name;
  const fs::path stamp = folder / ".made_by";
  if (read_text(stamp) == key.str()) return folder.string();

  fs::remove_all(folder, ec);
  const fs::path work = cache / (name + ".making");
  fs::remove_all(work, ec);
  fs::create_directories(work, ec);
  const std::string error = run_script(script, work);
  EXPECT_EQ(error, "");
  if (!error.empty()) return "";
  std::ofstream(work / ".made_by") << key.str();
  fs::rename(work, folder, ec);
  EXPECT_FALSE(ec) << "cannot move " << work << " to " << folder << ": " << ec.message();
  return ec ? "" : folder.string();
}

}  // namespace qel::test
