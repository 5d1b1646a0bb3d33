#include "dvd_temp_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "dvd_fixture.h"
#include "support/ffmpeg_tool_runner.h"

namespace qel::test {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "qel_dvd_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot create a temporary folder";
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string copy_fixture_video_ts(const TempFolder& folder) {
  const fs::path target = fs::path(folder.path()) / "VIDEO_TS";
  fs::copy(fs::path(dvd_fixture_folder()) / "VIDEO_TS", target, fs::copy_options::recursive);
  return target.string() + "/";
}

std::string run_command(const std::string& command) {
  int status = 0;
  std::string output = run_shell(command, &status);
  if (status != 0) {
    ADD_FAILURE() << command << " failed:\n" << output;
    return "";
  }
  return output;
}

std::string lsdvd_report(const std::string& disc_folder) {
  const std::string xml = run_command("lsdvd -x -Ox '" + disc_folder + "' 2>/dev/null");
  std::istringstream lines(xml);
  std::string line;
  std::string report;
  for (; std::getline(lines, line);) {
    if (line.find("<device>") != std::string::npos || line.find("<provider_id>") != std::string::npos) continue;
    report += line + "\n";
  }
  EXPECT_NE(report.find("<track>"), std::string::npos) << xml;
  return report;
}

}  // namespace qel::test
