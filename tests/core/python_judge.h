// Runs the independent python reader of tests/core on files the tests wrote.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/ffmpeg_tool_runner.h"

namespace qel::test {

inline std::string python_reader_path() { return std::string(QEL_CORE_TEST_DIR) + "/rech_reader.py"; }

// Runs "python3 rech_reader.py args..." and gives its output; status receives the exit status.
inline std::string run_python_reader(const std::vector<std::string>& args, int& status) {
  std::string cmd = "python3 '" + python_reader_path() + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " 2>&1";
  return qel::test::run_shell(cmd, &status);
}

// A file name under the temporary folder, unique per process.
inline std::string temp_file_name(const std::string& stem) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/qel_" + std::to_string(::getpid()) + "_" + stem;
}

}  // namespace qel::test
