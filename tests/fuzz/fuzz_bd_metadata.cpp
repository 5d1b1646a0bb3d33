// Feeds arbitrary bytes to the disc-library metadata reader and to the
// picture-size reader of its thumbnails, and their text to the escaping of
// the writer. Every input must end in a result: never a crash, a hang or an
// exception (the reader marks bad content corrupted).
//
// The first byte selects the reader; the rest is its input.
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdlib>
#include <string>

#include "bd/ds_model_bdmv_metadata.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  TMemoryStream source(std::span<const uint8_t>(data + 1, size - 1));
  if (mode % 2 == 0) {
    // The folder does not exist: thumbnails are looked up, never found.
    THdBdmT entry;
    entry.Load(&source, "/nonexistent/qel-fuzz/BDMV/META/DL/bdmt_eng.xml");
    const std::string escaped = bdmt_escape(entry.Title());
    // Markup characters never pass through unescaped.
    if (escaped.find_first_of("<>\"'") != std::string::npos) std::abort();
  } else {
    int width = 0, height = 0;
    if (picture_stream_dimensions(source, width, height) && (width <= 0 || height <= 0)) std::abort();
    (void)bdmt_escape(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  }
  return 0;
}
