#include "dvd_fixture.h"

#include "support/cached_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace qel::test {

namespace {

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b.at(at)} << 24 | uint32_t{b.at(at + 1)} << 16 | uint32_t{b.at(at + 2)} << 8 | b.at(at + 3);
}
uint16_t be16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b.at(at) << 8 | b.at(at + 1));
}

}  // namespace

const std::string& dvd_fixture_folder() {
  static const std::string folder =
      cached_fixture("dvd_fixture", std::string(QEL_DVD_TEST_DIR) + "/make_dvd_fixture.sh");
  return folder;
}

std::vector<uint8_t> read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

// A PGC information table: count, reserved, end address, then (category,
// offset) pairs; offsets from the table's start.
void walk_pgcit(const std::vector<uint8_t>& ifo, size_t base, const std::string& label, bool menu,
                std::vector<PgcLocation>& out) {
  const uint16_t count = be16(ifo, base);
  const size_t end = base + be32(ifo, base + 4) + 1;
  ASSERT_LE(end, ifo.size()) << label;
  for (uint16_t i = 0; i < count; ++i) {
    const size_t entry = base + 8 + 8 * size_t{i};
    const size_t offset = base + be32(ifo, entry + 4);
    ASSERT_LT(offset, end) << label;
    out.push_back(PgcLocation{label + " #" + std::to_string(i + 1), menu, be32(ifo, entry), static_cast<int>(offset),
                              static_cast<int>(end)});
  }
}

// A menu table: language units (code, existence, offset), each a PGCIT.
void walk_pgci_ut(const std::vector<uint8_t>& ifo, size_t base, const std::string& label,
                  std::vector<PgcLocation>& out) {
  const uint16_t count = be16(ifo, base);
  for (uint16_t i = 0; i < count; ++i) {
    const size_t entry = base + 8 + 8 * size_t{i};
    const std::string language{static_cast<char>(ifo.at(entry)), static_cast<char>(ifo.at(entry + 1))};
    walk_pgcit(ifo, base + be32(ifo, entry + 4), label + " " + language, true, out);
  }
}

}  // namespace

std::vector<PgcLocation> find_pgcs(const std::vector<uint8_t>& ifo) {
  std::vector<PgcLocation> out;
  EXPECT_GE(ifo.size(), 0x400u);
  if (ifo.size() < 0x400) return out;
  const std::string id(ifo.begin(), ifo.begin() + 12);
  if (id == "DVDVIDEO-VMG") {
    out.push_back(PgcLocation{"FP", true, 0, static_cast<int>(be32(ifo, 0x84)), static_cast<int>(ifo.size())});
    if (const uint32_t sector = be32(ifo, 0xC8)) walk_pgci_ut(ifo, size_t{sector} * 2048, "VMGM", out);
  } else {
    EXPECT_EQ(id, "DVDVIDEO-VTS");
    if (const uint32_t sector = be32(ifo, 0xD0)) walk_pgci_ut(ifo, size_t{sector} * 2048, "VTSM", out);
    if (const uint32_t sector = be32(ifo, 0xCC)) walk_pgcit(ifo, size_t{sector} * 2048, "VTS", false, out);
  }
  return out;
}

}  // namespace qel::test
