// Feeds the font catalogue's cache reader. The first byte picks the form: 0
// hands the rest over as a whole "font.cache" file (head, zlib stream); any
// other value takes the rest as the body, which gets a valid head for the
// running FreeType and is compressed, so the record parser sees every input.
// Whatever is read must write back; never a crash, a hang or an allocation
// the input's size does not justify.
// How to run it: tests/fuzz/CMakeLists.txt.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "text/Freetype_render.h"

using namespace qel;

namespace {

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> as_cache_file(const TFont_Cache& cache, const uint8_t* body, size_t size) {
  std::vector<uint8_t> file{'*', 'Q', 'E', 'L', ' ', 'F', 'O', 'N', 'T', ' ', 'C', 'A', 'C', 'H', 'E', '*'};
  put_u32(file, 80);
  put_u32(file, static_cast<uint32_t>(cache.ftlib_version_major()));
  put_u32(file, static_cast<uint32_t>(cache.ftlib_version_minor()));
  put_u32(file, static_cast<uint32_t>(cache.ftlib_version_patch()));
  put_u32(file, static_cast<uint32_t>(size));
  uLongf packed_size = compressBound(static_cast<uLong>(size));
  std::vector<uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, body, static_cast<uLong>(size), 1) != Z_OK) std::abort();
  file.insert(file.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed_size));
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TFont_Cache cache;
  std::vector<uint8_t> input;
  if (data[0] == 0)
    input.assign(data + 1, data + size);  // an exact-size copy: ASan sees reads past its end
  else
    input = as_cache_file(cache, data + 1, size - 1);
  cache.read_stream(input);
  std::vector<uint8_t> written;
  if (!cache.write_stream(written)) std::abort();
  for (const auto* file : cache.files())
    for (const auto& face : file->faces()) {
      face->glyph_map.have_glyph(0x41);
      face->family_value(1, 1033);
    }
  return 0;
}
