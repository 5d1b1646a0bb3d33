// The DVD fixture shared by the DVD tests: a small PAL VIDEO_TS made once per
// build tree by make_dvd_fixture.sh (dvdauthor over ffmpeg lavfi clips), and a
// walker that finds every
// program chain of an IFO file through the file's own table pointers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel::test {

// The folder holding VIDEO_TS; made on the first call. A failure of the
// script fails the calling test with the script's output.
const std::string& dvd_fixture_folder();

std::vector<uint8_t> read_file_bytes(const std::string& path);

// Where a program chain of an IFO file lies.
struct PgcLocation {
  std::string label;  // "FP", "VMGM en #1", "VTSM en #2", "VTS #1" ...
  bool menu = false;  // menu domain (VMGM/VTSM) or first play
  uint32_t category = 0;
  int offset = 0;  // first byte of the chain in the file
  int bound = 0;   // end of its enclosing table, from the start of the file
};

// Every chain of a VIDEO_TS.IFO (first play and menus) or a VTS_nn_0.IFO
// (menus and titles), read through the pointers at 0x84, 0xC8, 0xCC and 0xD0.
// Offsets are checked against the file; a fault fails the calling test.
std::vector<PgcLocation> find_pgcs(const std::vector<uint8_t>& ifo);

}  // namespace qel::test
