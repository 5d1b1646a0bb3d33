// TQelPicture: an object that owns one picture record (TQelPictureBase) or,
// made by CreateRef, only views planes it was given. Importing from and
// exporting to the user interface's graphic objects belongs to the UI layer.
#pragma once

#include <cstdint>
#include <memory>

#include "picture/qelpicture_base.h"

struct AVSubtitle;
struct AVSubtitleRect;
struct AVPixFmtDescriptor;

namespace qel {

class TQelPicture {
 public:
  // An empty picture with the record's default properties.
  TQelPicture();
  // A deep copy of another picture object.
  TQelPicture(const TQelPicture& source);
  TQelPicture& operator=(const TQelPicture&) = delete;
  // Planes of that size and format (default alignment).
  TQelPicture(int32_t width, int32_t height, AVPixelFormat pixel_format);
  // One palettised subtitle rectangle, converted to pixel_format.
  TQelPicture(const AVSubtitleRect* rect, AVPixelFormat pixel_format);
  // A whole subtitle rendered at that scale (its bounding box is not kept).
  TQelPicture(const AVSubtitle* subtitle, AVPixelFormat pixel_format, double x_scale, double y_scale);
  // A non-owning view of four planes (line sizes stay 0).
  static std::unique_ptr<TQelPicture> CreateRef(uint8_t* const planes[4], int32_t width, int32_t height,
                                                AVPixelFormat pixel_format);
  ~TQelPicture();

  TQelPictureBase* picture() { return &FPicture; }
  const TQelPictureBase* picture() const { return &FPicture; }
  const AVPixFmtDescriptor* infos() const;
  TRect32 BoundsRect() const { return TRect32{0, 0, FPicture.width, FPicture.height}; }
  int32_t width() const { return FPicture.width; }
  int32_t height() const { return FPicture.height; }
  uint8_t main_alpha() const { return static_cast<uint8_t>(FPicture.main_alpha); }
  bool own_buffer() const { return FPicture.own_buffer; }
  double TimeStamp() const { return FPicture.timestamp; }
  void SetTimeStamp(double seconds) { FPicture.timestamp = seconds; }

  // Reallocates to src's geometry when it differs, copies main alpha, blend
  // mode and pixel aspect, then every plane row by row (the smaller line size
  // per row). Nothing for a null src.
  void Assign(const TQelPicture* src);
  // A deep copy of the record.
  bool Assign(const TQelPictureBase& src) { return FPicture.AssignFromQELPict(src); }

 private:
  TQelPictureBase FPicture;
};

}  // namespace qel
