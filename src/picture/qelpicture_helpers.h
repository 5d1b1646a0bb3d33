// The picture's bridge to plain 32-bit bitmaps and files: TBitmap32 (rows of
// width x 4 bytes, a master alpha and a draw mode), views of such bitmaps,
// 32-bit colour fills, JPEG (libjpeg-turbo) and BMP saves, picture files
// loaded with retries, and TQelGraphic, a holder of one picture that reads
// and writes the picture stream.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/rtl_stream.h"
#include "picture/qelpicture_base.h"

namespace qel {

// How a bitmap is drawn onto another: opaque, blended by each pixel's alpha,
// by the master alpha alone (transparent), or by a custom rule.
enum class EDrawMode : uint8_t { opaque = 0, blend = 1, transparent = 2, custom = 3 };

// A plain 32-bit bitmap: width x height pixels of 4 bytes B, G, R, A, rows
// following each other without gap.
struct TBitmap32 {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> bits;
  uint8_t master_alpha = 255;
  EDrawMode draw_mode = EDrawMode::opaque;

  bool empty() const { return width <= 0 || height <= 0 || bits.empty(); }
  // Resizes to w x h (contents zeroed when the size changes).
  void set_size(int32_t w, int32_t h);
  uint8_t* scan_line(int32_t y) { return reinterpret_cast<uint8_t*>(bits.data() + static_cast<size_t>(y) * width); }
  const uint8_t* scan_line(int32_t y) const {
    return reinterpret_cast<const uint8_t*>(bits.data() + static_cast<size_t>(y) * width);
  }
};

// pict becomes a non-owning BGRA view of the bitmap's pixels; its blend mode
// follows the draw mode. False for an empty bitmap.
bool MapFromBitmap32(TQelPictureBase& pict, const TBitmap32& bitmap);
// The bitmap gets the picture's size and pixels (other formats converted to
// BGRA), master alpha and draw mode; false when the picture is empty or
// cannot be converted.
bool AssignToBitmap32(const TQelPictureBase& pict, TBitmap32& bitmap);
// FillRGB with the value's bytes from low to high as R, G, B, A.
void FillColor32(TQelPictureBase& pict, const TRect32& rect, uint32_t value);
void FillColor32(TQelPictureBase& pict, uint32_t value);
// A picture file, up to 5 attempts 1 s apart while opening or reading raises;
// false when the file is missing, damaged, or every attempt raised.
bool LoadFromFileWithRetry(TQelPictureBase& pict, std::string_view file_name);
// The picture stream in its compressed form; false when it was not written.
bool SaveToFileCompressed(const TQelPictureBase& pict, std::string_view file_name);
// A baseline JPEG (quality 1..100, 4:2:0); false when the picture is empty,
// cannot be converted or the file was not written.
bool SaveToJpegFile(const TQelPictureBase& pict, std::string_view file_name, int32_t quality);
// Width x height BGRA rows, stride bytes apart, as a baseline JPEG (quality
// 1..100, 4:2:0); a dpi above 0 becomes the JFIF density in dots per inch.
// False on any libjpeg error.
bool EncodeJpegBGRA(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height, int32_t quality,
                    int32_t dpi, std::vector<uint8_t>& out);
// The same rows as a top-down 32-bit BMP; pixels_per_meter 0 or less writes 72 dpi.
void EncodeBmpBGRA(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height, int32_t pixels_per_meter,
                   std::vector<uint8_t>& out);
// A top-down 32-bit BMP of the picture as BGRA; false when the picture is
// empty, cannot be converted or the file was not written.
bool SaveToBitmapFile(const TQelPictureBase& pict, std::string_view file_name);

// A holder of one picture, saved and loaded as the picture stream.
class TQelGraphic {
 public:
  TQelGraphic();
  ~TQelGraphic();
  TQelGraphic(const TQelGraphic&) = delete;
  TQelGraphic& operator=(const TQelGraphic&) = delete;

  E_QelPictureBaseFormat SaveFormat = VGF_BZIP;  // the form SaveToStream writes
  bool filtered = false;                         // kept for the graphic's users
  double last_use = 0;                           // kept for the graphic's users

  const TQelPictureBase& Picture() const { return FPicture; }
  TQelPictureBase& Picture() { return FPicture; }
  bool Empty() const { return FPicture.is_empty(); }
  int32_t Width() const { return FPicture.width; }
  int32_t Height() const { return FPicture.height; }
  void SetWidth(int32_t value) { SetSize(value, Height()); }
  void SetHeight(int32_t value) { SetSize(Width(), value); }
  bool SupportsPartialTransparency() const;
  // An empty graphic becomes opaque black BGRA of that size; otherwise the
  // picture is converted to the size in its own format.
  void SetSize(int32_t AWidth, int32_t AHeight);
  // A copy of pict converted to that size and format (-1: pict's); an empty
  // pict gives opaque black of that size.
  bool AssignResized(const TQelPictureBase& pict, int32_t width, int32_t height, AVPixelFormat pixel_format);
  bool AssignTo(TQelGraphic& dest) const;
  bool AssignTo(TBitmap32& dest) const { return AssignToBitmap32(FPicture, dest); }
  // The stored form becomes SaveFormat; a stream that is not a picture stream
  // leaves the graphic empty and the stream at position 0.
  bool LoadFromStream(TStream* stream);
  bool SaveToStream(TStream* stream) const;
  void clear();

 private:
  TQelPictureBase FPicture;
};

}  // namespace qel
