// Feeds arbitrary bytes to the picture stream reader (LoadFromStream) and to
// the stream identification. A body that loads must have every row of every
// plane inside its block (each row is read here, so ASan sees any stray
// plane), must save again and load back to the same bytes; a body that does
// not load must leave an initialised, empty record. Never a crash, a hang or
// a huge allocation.
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "core/rtl_stream.h"
#include "picture/qelpicture_base.h"
#include "fuzz_require.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

using namespace qel;

namespace {

// Sums every byte of every row of every plane the format has.
uint32_t touch_rows(const TQelPictureBase& p) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(p.pixel_format);
  int row_bytes[4];
  require(desc && av_image_fill_linesizes(row_bytes, p.pixel_format, p.width) >= 0);
  uint32_t sum = 0;
  const int planes = av_pix_fmt_count_planes(p.pixel_format);
  for (int i = 0; i < planes; ++i) {
    const int rows = (i == 1 || i == 2) ? AV_CEIL_RSHIFT(p.height, desc->log2_chroma_h) : p.height;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < row_bytes[i]; ++x) sum += p.data[i][static_cast<ptrdiff_t>(y) * p.linesize[i] + x];
  }
  if (desc->flags & AV_PIX_FMT_FLAG_PAL)
    for (int x = 0; x < 1024; ++x) sum += p.data[1][x];
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  av_log_set_level(AV_LOG_QUIET);
  TMemoryStream stream(std::span<const uint8_t>(data, size));
  E_QelPictureBaseFormat form = VGF_RAW;
  const bool identified = TQelPictureBase::IsQelPictureStream(&stream, form);
  require(stream.GetPosition() == 0);

  TQelPictureBase p;
  p.init();
  if (!p.LoadFromStream(&stream, form)) {
    require(p.is_initialized() && p.is_empty() && !p.buffer_base);
    return 0;
  }
  require(identified);
  const uint32_t sum = touch_rows(p);

  TMemoryStream again;
  require(p.SaveToStream(&again, form));
  again.SetPosition(0);
  TQelPictureBase q;
  q.init();
  require(q.LoadFromStream(&again, form));
  require(q.buffer_size == p.buffer_size && std::memcmp(q.buffer_base, p.buffer_base, p.buffer_size) == 0);
  require(touch_rows(q) == sum);
  p.free_data(true);
  q.free_data(true);
  return 0;
}
