// Helpers of the DVD tests: the message of a raised Exception, writing a
// file, a fixed time zone, the test source folder; with the shared tool
// runner, the DVD fixture's file reader and the temporary folder.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/rtl_exceptions.h"
#include "dvd_fixture.h"
#include "dvd_temp_folder.h"
#include "support/ffmpeg_tool_runner.h"

namespace qel::test {

// Runs f and gives the message of the Exception it raised ("" when none).
template <class F>
std::string raised(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

inline void write_file(const std::string& path, const void* data, size_t size) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Central European time (one hour east of UTC, two in summer) while it lives.
class FixedZone {
 public:
  FixedZone() {
    const char* tz = std::getenv("TZ");
    had_ = tz != nullptr;
    if (had_) old_ = tz;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  ~FixedZone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  FixedZone(const FixedZone&) = delete;
  FixedZone& operator=(const FixedZone&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

inline std::string dvd_test_dir() { return QEL_DVD_TEST_DIR; }

}  // namespace qel::test
