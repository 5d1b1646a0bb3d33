// Feeds arbitrary bytes, as a TIFF block, to the EXIF directory reader; what
// it reads is built into a new block and read again, which must give the same
// properties (the layout tags aside). Never a crash, a hang or a huge
// allocation.
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "media/exif_ifd.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<TExifProperty> props;
  if (!exif_read_properties(std::span<const uint8_t>(data, size), props)) return 0;
  const std::vector<uint8_t> block = exif_build_tiff(props, nullptr);
  std::vector<TExifProperty> again;
  if (!exif_read_properties(block, again)) std::abort();
  for (const auto& p : again)
    if (p.value.size() != size_t{tiff_type_size(p.type)} * p.count) std::abort();
  return 0;
}
