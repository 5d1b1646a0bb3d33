// Feeds arbitrary bytes to the default image loader's decoders (JPEG, PNG,
// and BMP, GIF and ICO through FFmpeg). A decoded bitmap must hold width x
// height pixels, every one of them readable. Never a crash, a hang or a huge
// allocation.
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" {
#include <libavutil/log.h>
}

#include "core/rtl_stream.h"
#include "media/QELGDIPLoader.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;
  TQELGDIPLoader loader;
  TMemoryStream s(std::span<const uint8_t>(data, size));
  TBitmap32 bitmap;
  if (loader.LoadFromStream(bitmap, s) != E_LOAD_RESULT::LOAD_SUCCESS) return 0;
  if (bitmap.bits.size() != static_cast<size_t>(bitmap.width) * static_cast<size_t>(bitmap.height)) std::abort();
  uint32_t sum = 0;
  for (uint32_t px : bitmap.bits) sum += px;
  return sum == 0xFFFFFFFFu ? 0 : 0;
}
