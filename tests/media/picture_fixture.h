// The generated pictures shared by the picture tests (made once per build
// tree by make_picture_fixture.sh) and small file helpers.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/cached_fixture.h"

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

}  // namespace qel::test
