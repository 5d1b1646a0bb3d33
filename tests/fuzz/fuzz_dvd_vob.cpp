// Feeds arbitrary bytes to the readers of VOB data: the pack scanner, the NAV
// pack reader, the PES header length readers and the picture-header probes.
// Every input must end in a result or one of the readers' exceptions: never a
// crash, a hang or a read outside the input. A NAV pack that reads must write
// 2010 bytes that read back to the same pack.
//
// The first byte picks the reader; the scanner takes four more bytes of
// settings. How to run it: tests/fuzz/CMakeLists.txt.
#include <algorithm>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/rtl_exceptions.h"
#include "core/rtl_stream.h"
#include "dvd/ds_mux_dvd_vob.h"

using namespace qel;

namespace {

void scan(const std::vector<uint8_t>& input) {
  if (input.size() < 4) return;
  const int nav_count = input[0] % 8;
  const int64_t sectors = input[1];
  const bool stop = (input[2] & 1) != 0;
  const bool with_expected = (input[2] & 2) != 0;
  const int64_t start = int64_t{input[3]} * 16;
  TMemoryStream stream(std::vector<uint8_t>(input.begin() + 4, input.end()));
  stream.SetPosition(start);
  const std::vector<std::string> expected = {"224", "128", "129", "32"};
  std::vector<std::string> found;
  bool scrambled = false;
  const int r = scan_vob_packs(stream, with_expected ? &expected : nullptr, found, scrambled, nav_count, sectors, stop);
  if (r < -1) std::abort();
  if (r == -1 && !found.empty()) std::abort();
  if (std::set<std::string>(found.begin(), found.end()).size() != found.size()) std::abort();
}

void load_nav(const std::vector<uint8_t>& input) {
  TMemoryStream stream(input);
  TMPEG2_Nav_Pack nav;
  int consumed = 0;
  try {
    consumed = nav.LoadFromStream(stream);
  } catch (const Exception&) {
    return;  // a packet running past the input
  }
  if (consumed < 0 || consumed > static_cast<int>(input.size())) std::abort();
  const std::vector<uint8_t> bytes = nav.ToBytes();
  if (bytes.size() != TMPEG2_Nav_Pack::kBytesSize) std::abort();
  TMemoryStream again(bytes);
  again.SetPosition(4);
  TMPEG2_Nav_Pack back;
  if (back.LoadFromStream(again) != 2004 || back.ToBytes() != bytes) std::abort();
}

void pes_and_pictures(std::vector<uint8_t> input) {
  const std::span<const uint8_t> view(input);
  const int computed = pes_computed_header_data_length(view);
  const int length = pes_header_data_length(view);
  if (computed < 0 || length < computed || pes_header_length(view) != 9 + length) std::abort();
  for (int n = 0; n < 8; ++n) (void)pes_extension_flag(view, n);
  try {
    const std::vector<uint8_t> header = pes_header_bytes(input);
    if (static_cast<int>(header.size()) != 9 + length) std::abort();
  } catch (const Exception&) {
    // a header longer than the buffer or than 255 bytes of data
  }
  const int tr = find_temporal_reference(view);
  const int type = find_picture_coding_type(view);
  if (tr < -1 || tr > 1023 || type < 0 || type > 7 || (tr == -1 && type != 0)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  // Exact-size copies, so that a read past the input is a read past a heap block.
  const std::vector<uint8_t> input(data + 1, data + size);
  switch (mode % 3) {
    case 0: scan(input); break;
    case 1: load_nav(input); break;
    case 2: pes_and_pictures(input); break;
  }
  return 0;
}
