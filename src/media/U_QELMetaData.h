// The metadata of one picture file: file-system data, pixel size, the
// interpreted EXIF values with the raw EXIF tag list, the rating kept beside
// the file (interest) and the XMP, IPTC and ICC carriers (media/U_XmpData.h).
// The image loaders fill it; the JPEG and TIFF savers write its tags back.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/rtl_datetime.h"
#include "core/rtl_enum_set.h"
#include "core/rtl_stream.h"

namespace qel {

class TXmpData;
class TIptcData;
class TIccProfile;
class TQELMetaData;

// The metadata kinds a load asks for and obtains (bit n = member n).
enum class TMetaDataKind : uint8_t {
  mtSystem = 0,       // file dates and size
  mtImage = 1,        // pixel width and height
  mtQEL = 2,
  mtExif = 3,
  mtIPTC = 4,
  mtXMP = 5,
  mtOrientation = 6,
  mtICC = 7,
};
using TMetaDataType = TEnumSet<TMetaDataKind, uint8_t>;

// Rating scale conversions: stars 0..5, percent 0..99, -1 = no rating.
int32_t rating_stars_to_percent(int32_t stars);
int32_t rating_percent_to_stars(int32_t percent);

// An EXIF date-time text "YYYY:MM:DD hh:mm:ss"; 0 when it is no valid date.
TDateTime parse_exif_date_time(std::string_view text);

class TSystemData {
 public:
  TDateTime DateCreated = 0;
  TDateTime DateAccessed = 0;
  TDateTime DateModified = 0;
  int64_t Size = 0;  // bytes
};

class TImageData {
 public:
  int32_t Width = 0;
  int32_t Height = 0;
};

enum class TExifTagType : uint8_t {
  ettByte,
  ettASCII,
  ettShort,
  ettLong,
  ettRational,
  ettUndefined,
  ettSLong,
  ettSRational,
};

using TDynByteArray = std::vector<uint8_t>;
// Numerator and denominator pairs, one after the other (unsigned values of a
// RATIONAL and signed ones of an SRATIONAL both fit).
using TRational = std::vector<int64_t>;
// integer, 8-bit text, byte array or rational pairs.
using TExifValue = std::variant<std::monostate, int64_t, std::string, TDynByteArray, TRational>;

class TExifList;

// One raw EXIF tag as read from a file.
class TExifTag {
 public:
  int32_t TagId = 0;
  TExifTagType TagType = TExifTagType::ettByte;
  int32_t Length = 0;  // bytes of the value as stored in the file
  TExifValue Value;

  // The value as an integer (0 when it holds none), as 8-bit text, or the
  // ratio of pair i (0 when the pair is missing or its denominator is 0).
  int64_t AsInteger() const;
  std::string AsText() const;
  double Ratio(size_t pair_index = 0) const;
  // Copies the four fields.
  void Assign(const TExifTag& source);
  // Deletes the tag from its list (the object is gone afterwards).
  void Remove();

 private:
  friend class TExifList;
  TExifList* list_ = nullptr;
};

// The raw EXIF tags of a picture, in the order they were read.
class TExifList {
 public:
  TExifList() = default;
  TExifList(const TExifList&) = delete;
  TExifList& operator=(const TExifList&) = delete;

  TExifTag& Add();  // a new empty tag at the end
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TExifTag& Tags(int32_t index) { return *items_.at(static_cast<size_t>(index)); }
  const TExifTag& Tags(int32_t index) const { return *items_.at(static_cast<size_t>(index)); }
  // The last tag with that id, or null.
  TExifTag* GetTagById(int32_t id);
  void Remove(TExifTag* tag);
  void Clear() { items_.clear(); }
  void Assign(const TExifList& source);

 private:
  std::vector<std::unique_ptr<TExifTag>> items_;
};

// The interpreted EXIF values of a picture.
class TExifData {
 public:
  explicit TExifData(TQELMetaData* owner) : FOwner(owner) {}

  TQELMetaData* Owner() const { return FOwner; }
  int32_t ImageWidth = 0;
  int32_t ImageHeight = 0;
  std::string Description;
  TDateTime Date = 0;
  TDateTime DateOriginal = 0;
  TDateTime DateDigitized = 0;
  std::string CameraModel;
  std::string Software;
  std::string Artist;
  std::string Copyright;
  double Aperture = 0;
  double FNumber = 0;
  double ExposureTime = 0;
  int32_t ExposureProgram = 0;
  bool Flash = false;
  int32_t IsoSpeed = 0;
  double ShutterSpeed = 0;
  double FocalLength = 0;
  std::string SubjectDistanceRange;
  double SubjectDistance = 0;
  std::string SceneCapture;
  std::string Sharpness;
  std::string Saturation;
  std::string WhiteBalance;
  int32_t Orientation = 0;
  int32_t OrgOrientation = 0;
  int32_t ColorSpace = 0;
  int32_t Rating = -1;
  int32_t MsRating = -1;  // percent
  float DpiX = 0;
  float DpiY = 0;
  std::string LensName;
  std::array<double, 3> GpsLatitude{};   // degrees, minutes, seconds
  std::array<double, 3> GpsLongitude{};

  const std::string& GpsLatitudeRef() const { return FGpsLatitudeRef; }
  const std::string& GpsLongitudeRef() const { return FGpsLongitudeRef; }
  // Both also mark the owner's GPS values as modified.
  void SetGpsLatitudeRef(const std::string& value);
  void SetGpsLongitudeRef(const std::string& value);
  // "d|m|s", each number in the general float form with "." as separator.
  std::string GpsLatitudeStr() const;
  std::string GpsLongitudeStr() const;
  // Only a text of exactly three fields (split at "|" and blanks) changes the
  // numbers; the GPS values count as modified in either case.
  void SetGpsLatitudeStr(const std::string& text);
  void SetGpsLongitudeStr(const std::string& text);

  // Every value 0 or empty, ratings -1, references cleared through their setters.
  void Reset();
  // Every value (the references through their setters); not the owner.
  void Assign(const TExifData& source);

 private:
  TQELMetaData* FOwner;
  std::string FGpsLatitudeRef;
  std::string FGpsLongitudeRef;
};

class TQELMetaData {
 public:
  TQELMetaData();
  ~TQELMetaData();
  TQELMetaData(const TQELMetaData&) = delete;
  TQELMetaData& operator=(const TQELMetaData&) = delete;

  TSystemData& SystemData() { return FSystemData; }
  TImageData& ImageData() { return FImageData; }
  TExifData& ExifData() { return FExifData; }
  const TExifData& ExifData() const { return FExifData; }
  TMetaDataType MetaDataType;
  bool HasEXIF = false;
  uint32_t Orientation = 0;  // published, set by nobody here
  bool GpsModified() const { return FGpsModified; }
  // The extended attribute that keeps the metadata beside the file's data.
  const std::string& NTFSStreamName() const { return FStreamName; }
  int32_t Interest = 0;
  std::string Comment;
  TExifList ExifList;
  TXmpData& XmpData() { return *FXmpData; }
  TIptcData& IptcData() { return *FIptcData; }
  TIccProfile& IccProfile() { return *FIccProfile; }

  void ResetValues();
  // Copies everything but Orientation and GpsModified.
  void Assign(const TQELMetaData& source);
  // Interprets one raw tag into the EXIF values. A rational with denominator
  // 0 reads 0.
  void FillExifData(const TExifTag& tag);
  // The XML of the metadata stream: the stream is cleared and receives it.
  void WriteToStream(TStream& stream) const;
  // Interest from the XML in the stream (0 when the attribute is absent);
  // false when the stream holds no well-formed XML (Interest unchanged then).
  bool ReadFromStream(TStream& stream);
  void ReadExifFromFile(const std::string&) {}
  void WriteExifToFile(const std::string&) {}

  // The highest of Interest and the XMP and EXIF ratings (stars).
  int32_t Rating() const;
  void SetRating(int32_t value);

 private:
  friend class TExifData;
  TSystemData FSystemData;
  TImageData FImageData;
  TExifData FExifData;
  bool FGpsModified = false;
  std::string FStreamName;
  std::unique_ptr<TXmpData> FXmpData;
  std::unique_ptr<TIptcData> FIptcData;
  std::unique_ptr<TIccProfile> FIccProfile;
};

}  // namespace qel
