// The deep copy of a picture, hardware frames included (the read-back goes
// through the colour converters), and the bridge to plain bitmaps and files.
#include "picture/qelpicture_helpers.h"

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "core/utils_bitstream.h"
#include "ffmpeg/ffmpeg_records.h"
#include "ffmpeg/ffmpeg_stream_io.h"
#include "os/iostream_classes.h"
#include "os/path_utils.h"
#include "picture/U_ColorSpaceConversion.h"
#include "picture/qelpicture_base.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}
// After <cstdio>: the header needs FILE.
#include <jpeglib.h>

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

// ---------------------------------------------------------------------------
// Bitmaps, files and the picture graphic

namespace qel {

namespace {

// A BGRA picture of pict: a view when it already is one, else a converted
// copy (bilinear). Empty when pict is empty or cannot be converted.
bool bgra_picture(const TQelPictureBase& pict, TQelPictureBase& out) {
  out.init();
  if (pict.is_empty() || !pict.data[0]) return false;
  if (!out.MapFromQELPict(pict)) return false;
  if (pict.pixel_format == AV_PIX_FMT_BGRA) return true;
  return out.convert(AV_PIX_FMT_BGRA, pict.width, pict.height, true, SWS_BILINEAR);
}

bool write_file(std::string_view file_name, const uint8_t* bytes, size_t size) {
  std::ofstream out(std::string(file_name), std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  out.close();
  return !out.fail();
}

struct TJpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void jpeg_fail(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<TJpegError*>(cinfo->err)->jump, 1);
}

// Compresses width x height BGRA rows into a block from jpeg_mem_dest
// (freed by the caller with free); false on any libjpeg error. No C++ object
// with a destructor lives across the jump.
bool compress_bgra(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height, int32_t quality,
                   int32_t dpi, unsigned char** block, unsigned long* size) {
  jpeg_compress_struct cinfo;
  TJpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, block, size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_BGRA;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (dpi > 0) {
    cinfo.density_unit = 1;  // dots per inch
    cinfo.X_density = static_cast<UINT16>(std::min(dpi, 65535));
    cinfo.Y_density = cinfo.X_density;
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<ptrdiff_t>(cinfo.next_scanline) * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}


}  // namespace

void TBitmap32::set_size(int32_t w, int32_t h) {
  w = std::max(w, 0);
  h = std::max(h, 0);
  if (w == width && h == height) return;
  width = w;
  height = h;
  bits.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
}

bool MapFromBitmap32(TQelPictureBase& pict, const TBitmap32& bitmap) {
  pict.free_data(true);
  if (bitmap.empty() || bitmap.bits.size() < static_cast<size_t>(bitmap.width) * bitmap.height) return false;
  uint8_t* pixels = const_cast<uint8_t*>(bitmap.scan_line(0));
  uint8_t* planes[4] = {pixels, nullptr, nullptr, nullptr};
  const int32_t lines[4] = {bitmap.width * 4, 0, 0, 0};
  if (!pict.MapFromAvPicture(planes, lines, bitmap.width, bitmap.height, AV_PIX_FMT_BGRA, true)) return false;
  pict.buffer_base = pixels;
  pict.main_alpha = bitmap.master_alpha;
  switch (bitmap.draw_mode) {
    case EDrawMode::blend: pict.blend_mode = BM_ALPHAOVER; break;
    case EDrawMode::custom: pict.blend_mode = BM_ALPHAPLUS; break;
    case EDrawMode::transparent: pict.blend_mode = BM_ALPHAMASTER; break;
    case EDrawMode::opaque: pict.blend_mode = BM_ALPHAIGNORE; break;
  }
  return true;
}

bool AssignToBitmap32(const TQelPictureBase& pict, TBitmap32& bitmap) {
  TQelPictureBase bgra;
  if (!bgra_picture(pict, bgra)) {
    bgra.free_data(true);
    return false;
  }
  bitmap.set_size(bgra.width, bgra.height);
  bitmap.master_alpha = static_cast<uint8_t>(std::clamp(pict.main_alpha, 0, 255));
  bitmap.draw_mode = pict.blend_mode == BM_ALPHAMASTER ? EDrawMode::transparent
                     : pict.blend_mode == BM_ALPHAOVER ? EDrawMode::blend
                                                       : EDrawMode::opaque;
  for (int32_t y = 0; y < bgra.height; ++y)
    std::memcpy(bitmap.scan_line(y), bgra.data[0] + static_cast<ptrdiff_t>(y) * bgra.linesize[0],
                static_cast<size_t>(bgra.width) * 4);
  bgra.free_data(true);
  return true;
}

void FillColor32(TQelPictureBase& pict, const TRect32& rect, uint32_t value) {
  pict.FillRGB(rect, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
               static_cast<uint8_t>(value >> 24));
}

void FillColor32(TQelPictureBase& pict, uint32_t value) { FillColor32(pict, pict.Rect(), value); }

bool LoadFromFileWithRetry(TQelPictureBase& pict, std::string_view file_name) {
  if (!file_exists(file_name)) return false;
  for (int attempt = 0; attempt < 5; ++attempt) {
    try {
      auto stream = TQelFileStream::CreateToRead(file_name);
      if (!stream) return false;
      stream->SetPosition(0);
      E_QelPictureBaseFormat form = VGF_RAW;
      return pict.LoadFromStream(stream.get(), form);
    } catch (const std::exception&) {
      // Another process may still be writing the file: wait and try again.
      if (attempt < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
  }
  return false;
}

bool SaveToFileCompressed(const TQelPictureBase& pict, std::string_view file_name) {
  return pict.SaveToFile(file_name, VGF_BZIP);
}

bool EncodeJpegBGRA(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height, int32_t quality,
                    int32_t dpi, std::vector<uint8_t>& out) {
  out.clear();
  if (!pixels || width <= 0 || height <= 0) return false;
  unsigned char* block = nullptr;
  unsigned long size = 0;
  const bool ok = compress_bgra(pixels, stride, width, height, std::clamp(quality, 1, 100), dpi, &block, &size);
  if (ok && block) out.assign(block, block + size);
  std::free(block);
  return ok && !out.empty();
}

void EncodeBmpBGRA(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height, int32_t pixels_per_meter,
                   std::vector<uint8_t>& b) {
  const uint32_t row_bytes = static_cast<uint32_t>(width) * 4;
  const uint32_t image_bytes = row_bytes * static_cast<uint32_t>(height);
  const uint32_t density = pixels_per_meter > 0 ? static_cast<uint32_t>(pixels_per_meter) : 2835;  // 72 dpi
  b.clear();
  b.reserve(54 + image_bytes);
  // File header, then a 40-byte info header of a top-down (negative height)
  // uncompressed 32-bit image.
  b.push_back('B');
  b.push_back('M');
  append_u32_le(b, 54 + image_bytes);
  append_u32_le(b, 0);
  append_u32_le(b, 54);
  append_u32_le(b, 40);
  append_u32_le(b, static_cast<uint32_t>(width));
  append_u32_le(b, static_cast<uint32_t>(-height));
  append_u16_le(b, 1);
  append_u16_le(b, 32);
  append_u32_le(b, 0);
  append_u32_le(b, image_bytes);
  append_u32_le(b, density);
  append_u32_le(b, density);
  append_u32_le(b, 0);
  append_u32_le(b, 0);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * stride;
    b.insert(b.end(), row, row + row_bytes);
  }
}

bool SaveToJpegFile(const TQelPictureBase& pict, std::string_view file_name, int32_t quality) {
  TQelPictureBase bgra;
  if (!bgra_picture(pict, bgra)) {
    bgra.free_data(true);
    return false;
  }
  std::vector<uint8_t> bytes;
  bool ok = EncodeJpegBGRA(bgra.data[0], bgra.linesize[0], bgra.width, bgra.height, quality, 0, bytes);
  bgra.free_data(true);
  return ok && write_file(file_name, bytes.data(), bytes.size());
}

bool SaveToBitmapFile(const TQelPictureBase& pict, std::string_view file_name) {
  TQelPictureBase bgra;
  if (!bgra_picture(pict, bgra)) {
    bgra.free_data(true);
    return false;
  }
  std::vector<uint8_t> b;
  EncodeBmpBGRA(bgra.data[0], bgra.linesize[0], bgra.width, bgra.height, 0, b);
  bgra.free_data(true);
  return write_file(file_name, b.data(), b.size());
}

// ---------------------------------------------------------------------------
// TQelGraphic

TQelGraphic::TQelGraphic() { FPicture.init(); }
TQelGraphic::~TQelGraphic() { FPicture.free_data(true); }
void TQelGraphic::clear() { FPicture.free_data(true); }

bool TQelGraphic::SupportsPartialTransparency() const {
  return !Empty() && pixdesc_has_alpha(FPicture.pix_fmt_desc());
}

void TQelGraphic::SetSize(int32_t AWidth, int32_t AHeight) {
  if (AWidth == Width() && AHeight == Height()) return;
  if (Empty()) {
    if (FPicture.alloc(AWidth, AHeight, AV_PIX_FMT_BGRA, 1)) FPicture.FillColor(0, 255);
    return;
  }
  const double aspect = FPicture.pixel_aspect_ratio;
  FPicture.convert(FPicture.pixel_format, AWidth, AHeight, true, SWS_BILINEAR);
  FPicture.pixel_aspect_ratio = aspect;
}

bool TQelGraphic::AssignResized(const TQelPictureBase& pict, int32_t width, int32_t height,
                                AVPixelFormat pixel_format) {
  if (pixel_format == AV_PIX_FMT_NONE) pixel_format = pict.pixel_format;
  if (pict.is_empty()) {
    FPicture.free_data(true);
    if (!FPicture.alloc(width, height, pixel_format)) return false;
    FPicture.FillColor(0, 255);
    return true;
  }
  if (width == pict.width && height == pict.height) return FPicture.CopyFrom(pict);
  TQelPictureBase view;
  view.init();
  if (!view.MapFromQELPict(pict) || !view.convert(pixel_format, width, height, true, SWS_BILINEAR)) {
    view.free_data(true);
    return false;
  }
  FPicture.free_data(true);
  FPicture = view;  // takes over the converted block
  return true;
}

bool TQelGraphic::AssignTo(TQelGraphic& dest) const {
  if (&dest == this) return true;
  return dest.FPicture.CopyFrom(FPicture);
}

bool TQelGraphic::LoadFromStream(TStream* stream) {
  if (!stream) return false;
  E_QelPictureBaseFormat form = VGF_RAW;
  if (FPicture.LoadFromStream(stream, form)) {
    SaveFormat = form;
    return true;
  }
  FPicture.free_data(true);
  stream->SetPosition(0);
  return false;
}

bool TQelGraphic::SaveToStream(TStream* stream) const { return stream && FPicture.SaveToStream(stream, SaveFormat); }

}  // namespace qel
