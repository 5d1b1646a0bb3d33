#include "media/U_QelPicture.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "ffmpeg/ffmpeg_records.h"

namespace qel {

TQelPicture::TQelPicture() { FPicture.init(); }

TQelPicture::TQelPicture(const TQelPicture& source) : TQelPicture() { FPicture.AssignFromQELPict(source.FPicture); }

TQelPicture::TQelPicture(int32_t width, int32_t height, AVPixelFormat pixel_format) : TQelPicture() {
  FPicture.alloc(width, height, pixel_format, 0);
}

TQelPicture::TQelPicture(const AVSubtitleRect* rect, AVPixelFormat pixel_format) : TQelPicture() {
  if (rect) FPicture.AssignFromAVSubtitleRect(rect, pixel_format);
}

TQelPicture::TQelPicture(const AVSubtitle* subtitle, AVPixelFormat pixel_format, double x_scale, double y_scale)
    : TQelPicture() {
  TRect32 bounds{};
  if (subtitle) FPicture.AssignFromAVSubtitle(subtitle, pixel_format, x_scale, y_scale, bounds);
}

std::unique_ptr<TQelPicture> TQelPicture::CreateRef(uint8_t* const planes[4], int32_t width, int32_t height,
                                                    AVPixelFormat pixel_format) {
  auto p = std::make_unique<TQelPicture>();
  for (int i = 0; i < 4; ++i) p->FPicture.data[i] = planes[i];
  p->FPicture.own_buffer = false;
  p->FPicture.width = width;
  p->FPicture.height = height;
  p->FPicture.pixel_format = pixel_format;
  return p;
}

TQelPicture::~TQelPicture() { FPicture.free_data(true); }

const AVPixFmtDescriptor* TQelPicture::infos() const { return pix_fmt_descriptor(FPicture.pixel_format); }

void TQelPicture::Assign(const TQelPicture* src) {
  if (!src) return;
  const TQelPictureBase& s = src->FPicture;
  if (s.width != FPicture.width || s.height != FPicture.height || s.pixel_format != FPicture.pixel_format)
    FPicture.alloc(s.width, s.height, s.pixel_format, 0);
  FPicture.main_alpha = s.main_alpha;
  FPicture.blend_mode = s.blend_mode;
  FPicture.pixel_aspect_ratio = s.pixel_aspect_ratio;
  const AVPixFmtDescriptor* desc = pix_fmt_descriptor(s.pixel_format);
  const int chroma_shift = desc ? desc->log2_chroma_h : 0;
  for (int plane = 0; plane < 4; ++plane) {
    if (!s.data[plane] || !FPicture.data[plane]) continue;
    const int32_t rows = (plane == 1 || plane == 2) ? (s.height >> chroma_shift) : s.height;
    const int32_t row_bytes = std::min(s.linesize[plane], FPicture.linesize[plane]);
    if (row_bytes <= 0) continue;
    const uint8_t* from = s.data[plane];
    uint8_t* to = FPicture.data[plane];
    for (int32_t y = 0; y < rows; ++y) {
      std::memcpy(to, from, static_cast<size_t>(row_bytes));
      from += s.linesize[plane];
      to += FPicture.linesize[plane];
    }
  }
}

}  // namespace qel
