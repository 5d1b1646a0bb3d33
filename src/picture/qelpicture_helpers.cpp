// The deep copy of a picture, hardware frames included (the read-back goes
// through the colour converters).
#include <algorithm>
#include <cstring>

#include "ffmpeg/ffmpeg_records.h"
#include "ffmpeg/ffmpeg_stream_io.h"
#include "picture/U_ColorSpaceConversion.h"
#include "picture/qelpicture_base.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
}

namespace qel {

namespace {

// What a hardware frame is read back into: BGRA for RGB surfaces, planar
// YUV 4:2:0 for everything else (and when the frame names no surface layout).
AVPixelFormat read_back_format(const AVFrame* frame) {
  if (frame && frame->hw_frames_ctx) {
    const auto* frames = reinterpret_cast<const AVHWFramesContext*>(frame->hw_frames_ctx->data);
    if (pixdesc_is_rgb(pix_fmt_descriptor(frames->sw_format))) return AV_PIX_FMT_BGRA;
  }
  return AV_PIX_FMT_YUV420P;
}

}  // namespace

bool TQelPictureBase::CopyFrom(const TQelPictureBase& src) {
  if (src.is_empty()) return false;
  const TQelPictureBase source = src;  // src may be this picture
  const AVPixFmtDescriptor* desc = pix_fmt_descriptor(source.pixel_format);

  if (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) {
    const AVPixelFormat target = read_back_format(source.hw_frame);
    if (!alloc(source.width, source.height, target)) return false;
    auto conv = TColorConverters::Converter(source.pixel_format, target);
    const bool read = conv && conv->Convert(source, *this, 0, source.height);
    copy_props(source);
    return read;
  }

  if (desc->flags & AV_PIX_FMT_FLAG_PAL) {
    if (!alloc(source.width, source.height, source.pixel_format)) return false;
    for (int32_t y = 0; y < plane_height(0); ++y)
      std::memcpy(data[0] + static_cast<ptrdiff_t>(y) * linesize[0],
                  source.data[0] + static_cast<ptrdiff_t>(y) * source.linesize[0],
                  static_cast<size_t>(plane_row_size(0)));
    if (source.data[1]) std::memcpy(data[1], source.data[1], 1024);
    copy_props(source);
    return true;
  }

  // Rows without spare bytes keep that layout in the copy.
  const int32_t bpp = pixdesc_bytes_per_pixel(desc);
  const int32_t align = bpp > 0 && source.linesize[0] / bpp == source.width ? 1 : 64;
  if (!alloc(source.width, source.height, source.pixel_format, align)) return false;
  for (int i = 0; i < 4; ++i) {
    if (!data[i] || !source.data[i]) continue;
    // Only the bytes of the pixels: a view's last row may end right after them.
    const int row_bytes = av_image_get_linesize(source.pixel_format, source.width, i);
    if (row_bytes <= 0) continue;
    const size_t n = static_cast<size_t>(std::min({linesize[i], source.linesize[i], row_bytes}));
    for (int32_t y = 0; y < plane_height(i); ++y)
      std::memcpy(data[i] + static_cast<ptrdiff_t>(y) * linesize[i],
                  source.data[i] + static_cast<ptrdiff_t>(y) * source.linesize[i], n);
  }
  copy_props(source);
  return true;
}

}  // namespace qel
