#include "support/ffmpeg_tool_runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace qel::test {

namespace {

std::string& dir_path() {
  static std::string path;
  return path;
}

class FixtureDirCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    if (dir_path().empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_path(), ec);
    dir_path().clear();
  }
};

const auto* const cleanup = ::testing::AddGlobalTestEnvironment(new FixtureDirCleanup);

}  // namespace

const std::string& fixture_dir() {
  if (dir_path().empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qel_ffmpeg_XXXXXX";
    if (::mkdtemp(pattern.data())) dir_path() = pattern;
  }
  return dir_path();
}

}  // namespace qel::test
