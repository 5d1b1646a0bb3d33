// Feeds arbitrary texts to the picture chain's configuration reader (the
// watermark's section with its expressions, placeholders and text style
// included) and to the convolution engine's matrix configuration, then runs a
// small picture through what they configured. The first byte picks the reader (even: the
// chain, odd: the matrices). Every input must end in a configured chain or
// matrix set (or the reader's conversion error) and a processed picture:
// never a crash, a read outside the picture, a hang or a leak.
//
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/rtl_exceptions.h"
#include "filters/U_ImgFilterBase.h"

using namespace qel;

namespace {

TQelPictureBase small_picture() {
  TQelPictureBase p;
  p.init();
  p.alloc(40, 24, AV_PIX_FMT_YUV420P);
  for (int n = 0; n < 3; ++n)
    for (int r = 0; r < (n ? 12 : 24); ++r)
      for (int x = 0; x < (n ? 20 : 40); ++x) p.data[n][r * p.linesize[n] + x] = static_cast<uint8_t>(x * 13 + r);
  p.pixel_aspect_ratio = 1;
  p.timestamp = 1.5;
  p.set_interlaced(true);
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    image_filters_startup();  // the chain then holds the watermark
    return true;
  }();
  (void)registered;
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  TQelPictureBase picture = small_picture();
  if ((data[0] & 1) == 0) {
    TGpImageFilter chain;
    try {
      chain.SetConfig(text);
    } catch (const EConvertError&) {
    }
    const std::string written = chain.GetConfig();
    TGpImageFilter again;
    again.SetConfig(written);
    if (again.GetConfig() != written) std::abort();
    // Large frames are a matter of memory, not of the reader: keep them small.
    if (int64_t{chain.final_width()} * chain.final_height() <= 256 * 256) (void)chain.process(picture);
  } else {
    TMatrixRec rec;
    try {
      rec.set_matrix_config(text);
    } catch (const EConvertError&) {
    }
    TQelPictureBase out;
    out.init();
    out.alloc(40, 24, AV_PIX_FMT_YUV420P);
    TQelPictureBase map = small_picture();
    rec.apply_filter(&picture, &out, &map, 0.75f, 0, 2);
    const std::string written = rec.matrix_config();
    if (rec.valid()) {
      TMatrixRec again;
      again.set_matrix_config(written);
      if (again.matrix_config() != written) std::abort();
    }
    out.free_data(true);
    map.free_data(true);
  }
  picture.free_data(true);
  return 0;
}
