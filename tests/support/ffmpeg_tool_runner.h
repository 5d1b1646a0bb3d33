// Command-line tools (ffprobe, ffmpeg ...) as judges: running one and
// reading what it prints, and a temporary folder for generated fixtures that
// lives as long as the test program.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qel::test {

// Runs a shell command as written and gives its standard output; status
// receives the exit status (-1 when it could not run).
inline std::string run_shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// The same with standard error dropped.
inline std::string run_tool(const std::string& command, int* status = nullptr) {
  return run_shell(command + " 2>/dev/null", status);
}

inline bool have_tool(const char* name) { return !run_tool(std::string("command -v ") + name).empty(); }

// A path or word as one single-quoted shell argument (no quote inside).
inline std::string quoted(const std::string& s) { return "'" + s + "'"; }

// One tag of a file as exiftool prints it (-s3 -n), without the line end.
inline std::string exif_value(const std::string& file, const std::string& tag) {
  std::string out = run_tool("exiftool -s3 -n -" + tag + " " + quoted(file));
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A folder made once per test program and removed at its end.
const std::string& fixture_dir();

}  // namespace qel::test
