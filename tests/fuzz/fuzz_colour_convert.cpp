// Feeds arbitrary pixels (palette indices, 9- to 16-bit samples wider than
// their depth, any chroma) of arbitrary small sizes through every format pair
// the colour converters serve, into tightly allocated pictures (so ASan sees
// any read or write past a row). A converter that takes stripes must give
// the same bytes striped as in one call.
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "picture/U_ColorSpaceConversion.h"
#include "picture/picture_startup.h"
#include "fuzz_require.h"

extern "C" {
#include <libavutil/imgutils.h>
}

using namespace qel;

namespace {

struct TPair {
  AVPixelFormat src, dst;
};

const std::vector<TPair>& pairs() {
  static const std::vector<TPair> list = [] {
    picture_startup();
    const AVPixelFormat formats[] = {
        AV_PIX_FMT_YUV420P,     AV_PIX_FMT_YUVJ420P,    AV_PIX_FMT_YUV422P,     AV_PIX_FMT_YUV444P,
        AV_PIX_FMT_YUVJ444P,    AV_PIX_FMT_YUV410P,     AV_PIX_FMT_YUV411P,     AV_PIX_FMT_YUVJ411P,
        AV_PIX_FMT_YUV440P,     AV_PIX_FMT_YUYV422,     AV_PIX_FMT_UYVY422,     AV_PIX_FMT_UYYVYY411,
        AV_PIX_FMT_NV12,        AV_PIX_FMT_NV21,        AV_PIX_FMT_YUV420P9LE,  AV_PIX_FMT_YUV420P10LE,
        AV_PIX_FMT_YUV420P10BE, AV_PIX_FMT_YUV420P16LE, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV444P10LE,
        AV_PIX_FMT_YUVA420P,    AV_PIX_FMT_BGRA,        AV_PIX_FMT_RGBA,        AV_PIX_FMT_ARGB,
        AV_PIX_FMT_ABGR,        AV_PIX_FMT_RGB24,       AV_PIX_FMT_BGR24,       AV_PIX_FMT_RGB565LE,
        AV_PIX_FMT_BGR565LE,    AV_PIX_FMT_RGB8,        AV_PIX_FMT_BGR8,        AV_PIX_FMT_GRAY8,
        AV_PIX_FMT_GRAY16LE,    AV_PIX_FMT_GRAY16BE,    AV_PIX_FMT_PAL8};
    std::vector<TPair> served;
    for (AVPixelFormat s : formats)
      for (AVPixelFormat d : formats)
        if (TColorConverters::Converter(s, d)) served.push_back({s, d});
    return served;
  }();
  return list;
}

struct TPict {
  TQelPictureBase p;
  TPict(int w, int h, AVPixelFormat fmt) {
    p.init();
    // Palettes need 4-byte alignment; everything else is packed tight.
    require(p.alloc(w, h, fmt, fmt == AV_PIX_FMT_PAL8 ? 4 : 1));
  }
  ~TPict() { p.free_data(false); }
  // Every byte of the block, for comparisons.
  std::vector<uint8_t> bytes() const { return {p.buffer_base, p.buffer_base + p.buffer_size}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const std::vector<TPair>& list = pairs();
  const TPair pair = list[(data[0] | data[1] << 8) % list.size()];
  const int w = 1 + data[2] % 40, h = 1 + data[3] % 40;
  const int split = (data[4] % 16) * 4;
  data += 5;
  size -= 5;
  TPict src(w, h, pair.src), whole(w, h, pair.dst), striped(w, h, pair.dst);
  for (int32_t i = 0; i < src.p.buffer_size; ++i) src.p.buffer_base[i] = size ? data[i % size] : 0;
  auto c = TColorConverters::Converter(pair.src, pair.dst);
  require(c && c->Ready());
  c->Convert(src.p, whole.p, 0, h);
  if (c->accepts_stripes() && split > 0 && split < h) {
    c->Convert(src.p, striped.p, 0, split);
    c->Convert(src.p, striped.p, split, h - split);
    require(whole.bytes() == striped.bytes());
  }
  return 0;
}
