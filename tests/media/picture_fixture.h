// The generated pictures shared by the picture tests (made once per build
// tree by make_picture_fixture.sh) and small file helpers.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/cached_fixture.h"
#include "support/ffmpeg_tool_runner.h"

namespace qel::test {

inline std::string picture_fixture_dir() {
  static const std::string dir =
      cached_fixture("media_pictures", std::string(QEL_MEDIA_TEST_DIR) + "/make_picture_fixture.sh");
  return dir;
}

inline std::string picture_fixture(const std::string& name) { return picture_fixture_dir() + "/" + name; }

inline std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every tag exiftool reads in a file, by "group:name" (family 1 groups such as
// "IFD0", "ExifIFD", "GPS", "XMP-xmp", "IPTC", "ICC_Profile"), values as
// printed with -n. One exiftool run per call.
inline std::map<std::string, std::string> exif_tags(const std::string& file) {
  std::map<std::string, std::string> tags;
  for (const std::string& line : split_lines(run_tool("exiftool -args -G1 -n -a " + quoted(file)))) {
    const size_t eq = line.find('=');
    if (line.size() < 2 || line[0] != '-' || eq == std::string::npos) continue;
    tags.emplace(line.substr(1, eq - 1), line.substr(eq + 1));
  }
  return tags;
}

}  // namespace qel::test
