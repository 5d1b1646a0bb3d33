// The default image loader. It keeps the name, labels and results of the
// system's GDI+ loader but decodes JPEG with libjpeg-turbo, PNG with libpng
// and BMP, GIF and ICO with FFmpeg's decoders; EXIF tags are read and written
// by our own TIFF directory code (media/exif_ifd.h). EMF and WMF names are
// taken, but such pictures are refused: there is no decoder for them.
// Savers: JPEG (quality, density, EXIF, then the XMP, IPTC and ICC
// segments), BMP, GIF, PNG and TIFF; thumbnails as JPEG.
#pragma once

#include "media/QELImageLoader.h"

namespace qel {

class TQELGDIPLoader : public TQELImageLoader {
 public:
  E_LOAD_RESULT LoadMetaData(TQELMetaData& meta_data, const std::string& file_name,
                             TMetaDataType& pending) override;
  // ".emf", ".gif", ".ico", ".jpg", ".jpe", ".jpeg", ".bmp", ".png", ".wmf" in any letter case.
  bool IsValidFormat(const std::string& file_name) override;
  bool GetResolution(const std::string& file_name, int32_t& width, int32_t& height) override;
  // JPEG at quality 92, resolution left alone.
  E_LOAD_RESULT SaveToStream(const TBitmap32& bitmap, TQELMetaData* meta_data, TStream& stream) override;
  // Creates the file's folder, encodes a JPEG and puts it in place through
  // an exclusive temporary name renamed over the file.
  E_LOAD_RESULT SaveThumbFile(const TBitmap32& bitmap, const std::string& file_name, int32_t quality) override;
  E_LOAD_RESULT LoadThumbDBFile(TBitmap32& bitmap, const std::string& file_name) override;
  E_LOAD_RESULT LoadFromValidFile(TBitmap32& bitmap, const std::string& file_name, E_LOAD_MODE mode) override;
  // Every mode reads the full picture.
  E_LOAD_RESULT LoadFromValidStream(TBitmap32& bitmap, TStream& stream, E_LOAD_MODE mode) override;
  E_LOAD_RESULT LoadFromStream(TBitmap32& bitmap, TStream& stream) {
    return LoadFromValidStream(bitmap, stream, E_LOAD_MODE::LM_FULLVIEW);
  }

  // dpi -1.0 or less leaves the resolution alone.
  E_LOAD_RESULT SaveToJpgStream(const TBitmap32& bitmap, TQELMetaData* meta_data, TStream& stream,
                                int32_t quality, float dpi);
  E_LOAD_RESULT SaveToBmpStream(const TBitmap32& bitmap, TQELMetaData* meta_data, TStream& stream, float dpi);
  E_LOAD_RESULT SaveToGifStream(const TBitmap32& bitmap, TQELMetaData* meta_data, TStream& stream);
  E_LOAD_RESULT SaveToPngStream(const TBitmap32& bitmap, TQELMetaData* meta_data, TStream& stream);
  E_LOAD_RESULT SaveToTiffStream(const TBitmap32& bitmap, TQELMetaData* meta_data, TStream& stream, float dpi);
  // The stream twin into memory, then the file (written whole, through a
  // temporary name) and, with metadata, the summary kept beside it.
  E_LOAD_RESULT SaveToJpgFile(const TBitmap32& bitmap, TQELMetaData* meta_data, const std::string& file_name,
                              int32_t quality, float dpi);
  E_LOAD_RESULT SaveToBmpFile(const TBitmap32& bitmap, TQELMetaData* meta_data, const std::string& file_name,
                              float dpi);
  E_LOAD_RESULT SaveToGifFile(const TBitmap32& bitmap, TQELMetaData* meta_data, const std::string& file_name);
  E_LOAD_RESULT SaveToPngFile(const TBitmap32& bitmap, TQELMetaData* meta_data, const std::string& file_name);
  E_LOAD_RESULT SaveToTiffFile(const TBitmap32& bitmap, TQELMetaData* meta_data, const std::string& file_name,
                               float dpi);
};

}  // namespace qel
