// The XMP, IPTC and ICC carriers of a picture's metadata, and the JPEG marker
// segment scan they share. Each carrier reads its segment from a JPEG file and
// writes it into a JPEG stream by rebuilding the stream around the new
// segment. TXmpData also reads and writes ".xmp" files beside the picture and
// writes the ratings back into the picture (XMP and the EXIF rating tags).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "core/rtl_stream.h"

namespace qel {

class TQELMetaData;

// JPEG markers the carriers use.
inline constexpr uint8_t kJpegAPP0 = 0xE0;
inline constexpr uint8_t kJpegAPP1 = 0xE1;
inline constexpr uint8_t kJpegAPP2 = 0xE2;
inline constexpr uint8_t kJpegAPP13 = 0xED;
inline constexpr uint8_t kJpegDQT = 0xDB;
inline constexpr uint8_t kJpegSOS = 0xDA;

// The largest payload one marker segment holds (its length field counts itself).
inline constexpr int64_t kJpegMaxSegmentPayload = 65533;

// Namespaces of the XMP properties read and written.
inline constexpr std::string_view kXmpBasicNs = "http://ns.adobe.com/xap/1.0/";
inline constexpr std::string_view kMsPhotoNs = "http://ns.microsoft.com/photo/1.0";
inline constexpr std::string_view kXmpTiffNs = "http://ns.adobe.com/tiff/1.0/";
inline constexpr std::string_view kXmpExifNs = "http://ns.adobe.com/exif/1.0/";
inline constexpr std::string_view kRdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
// The XMP packets written are padded to this length; a packet reaching it is refused.
inline constexpr int32_t kXmpTargetLength = 65502;

// Scans the marker segments of a JPEG stream up to the first SOS for the
// first segment with that marker whose payload starts with signature (any
// payload when it is empty). Found: position is the stream offset of the
// segment's length field, length that field's value (the segment ends at
// position + length).
bool find_jpeg_segment(TStream& stream, uint8_t marker, std::string_view signature, int64_t& position,
                       int64_t& length);

// Rebuilds stream as [0, insert_at), 0xFF marker, length, payload, [resume_at, end).
// False when the payload does not fit one segment (the stream is untouched
// then) or the copy of the rest fell short.
bool jpeg_insert_segment(TStream& stream, int64_t insert_at, int64_t resume_at, uint8_t marker,
                         std::string_view payload);

// The 4,208-byte APP1 EXIF segment (marker included) carrying only the two
// rating tags, for a JPEG without EXIF.
std::string exif_rating_block(int32_t rating, int32_t percent);

class TXmpData {
 public:
  explicit TXmpData(TQELMetaData* owner);
  ~TXmpData();
  TXmpData(const TXmpData&) = delete;
  TXmpData& operator=(const TXmpData&) = delete;

  void Clear();
  // Owner, document, RDF prefix and ratings; not the external flag, the
  // optional header or the BOM.
  void Assign(const TXmpData& source);

  bool HasXmp() const { return FXml.first_child() != nullptr; }
  const pugi::xml_document& XmlDoc() const { return FXml; }
  bool External() const { return FExternal; }
  const std::string& OptionalHeader() const { return FOptionalHeader; }

  int32_t XmpRating() const { return FXmpRating; }
  int32_t MSPhotoRating() const { return FMsPhotoRating; }
  void SetXmpRating(int32_t value);
  void SetMSPhotoRating(int32_t value);

  // Parses a packet text (xpacket and adobe-xap instructions removed); false
  // when it is no well-formed XML.
  bool ParsePacket(std::string_view packet);
  bool LoadXmpFromJpgStream(TStream& stream);
  bool LoadXmpFromJpgFile(const std::string& file_name);
  bool LoadXmpFile(const std::string& file_name);
  // The picture's own packet (JPEG), else its ".xmp" file.
  bool LoadXmpForFile(const std::string& file_name);

  // The text of a property (empty when absent) and its setting; without
  // create only an existing property changes.
  std::string GetProperty(std::string_view ns, std::string_view name) const;
  bool SetProperty(std::string_view ns, std::string_view prefix, std::string_view name, std::string_view value,
                   bool create);
  bool DeleteProperty(std::string_view ns, std::string_view name);
  bool DeleteSchema(std::string_view ns);

  // The packet text as written into a JPEG: padded towards target_length.
  std::string BuildPacket(int32_t target_length) const;
  // Writes the packet into a JPEG stream: replaces an XMP segment, else goes
  // after the EXIF segment, else before the first DQT, else right after SOI.
  bool AddJpgXmp(TStream& stream);
  // Writes the ratings back: into the ".xmp" file the packet came from, or
  // into a JPEG picture (EXIF rating tags and XMP), which is replaced whole
  // by a synced new file, never rewritten in place.
  bool UpdateRatings(const std::string& file_name);

 private:
  void find_rdf();
  pugi::xml_node find_description(std::string_view ns, std::string_view name, std::string* prefix) const;
  bool update_exif_ratings(TStream& stream);

  TQELMetaData* FOwner;
  pugi::xml_document FXml;
  bool FExternal = false;
  pugi::xml_node FRdfNode;
  std::string FRdfTag;
  std::string FOptionalHeader;
  std::string FBOM;
  int32_t FMsPhotoRating = -1;
  int32_t FXmpRating = -1;
};

// One IPTC dataset of record 2.
struct TIptcSegment {
  uint8_t IptcType = 0;  // dataset number
  std::string Value;
};

class TIptcList {
 public:
  TIptcSegment& Add();
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TIptcSegment& Tags(int32_t index) { return items_.at(static_cast<size_t>(index)); }
  const TIptcSegment& Tags(int32_t index) const { return items_.at(static_cast<size_t>(index)); }
  TIptcSegment* GetSegmentByType(uint8_t type);
  std::string GetTypeValue(uint8_t type) const;
  void SetTypeValue(uint8_t type, const std::string& value);
  void Clear() { items_.clear(); }
  bool empty() const { return items_.empty(); }

 private:
  std::vector<TIptcSegment> items_;
};

class TIptcData {
 public:
  explicit TIptcData(TQELMetaData* owner) : FOwner(owner) {}
  void Clear() { FIptcSegments.Clear(); }
  void Assign(const TIptcData& source);
  bool HasIptc() const { return !FIptcSegments.empty(); }
  TIptcList& IptcSegments() { return FIptcSegments; }
  const TIptcList& IptcSegments() const { return FIptcSegments; }

  std::string Title() const { return FIptcSegments.GetTypeValue(5); }
  void SetTitle(const std::string& v) { FIptcSegments.SetTypeValue(5, v); }
  std::string Urgency() const { return FIptcSegments.GetTypeValue(10); }
  void SetUrgency(const std::string& v) { FIptcSegments.SetTypeValue(10, v); }
  std::string Keywords() const { return FIptcSegments.GetTypeValue(25); }
  void SetKeywords(const std::string& v) { FIptcSegments.SetTypeValue(25, v); }
  std::string Instructions() const { return FIptcSegments.GetTypeValue(40); }
  void SetInstructions(const std::string& v) { FIptcSegments.SetTypeValue(40, v); }
  std::string Creator() const { return FIptcSegments.GetTypeValue(80); }
  void SetCreator(const std::string& v) { FIptcSegments.SetTypeValue(80, v); }
  std::string CreatorTitle() const { return FIptcSegments.GetTypeValue(85); }
  void SetCreatorTitle(const std::string& v) { FIptcSegments.SetTypeValue(85, v); }
  std::string City() const { return FIptcSegments.GetTypeValue(90); }
  void SetCity(const std::string& v) { FIptcSegments.SetTypeValue(90, v); }
  std::string State() const { return FIptcSegments.GetTypeValue(95); }
  void SetState(const std::string& v) { FIptcSegments.SetTypeValue(95, v); }
  std::string CountryCode() const { return FIptcSegments.GetTypeValue(100); }
  void SetCountryCode(const std::string& v) { FIptcSegments.SetTypeValue(100, v); }
  std::string Country() const { return FIptcSegments.GetTypeValue(101); }
  void SetCountry(const std::string& v) { FIptcSegments.SetTypeValue(101, v); }
  std::string TransmissionReference() const { return FIptcSegments.GetTypeValue(103); }
  void SetTransmissionReference(const std::string& v) { FIptcSegments.SetTypeValue(103, v); }
  std::string Headline() const { return FIptcSegments.GetTypeValue(105); }
  void SetHeadline(const std::string& v) { FIptcSegments.SetTypeValue(105, v); }
  std::string Credit() const { return FIptcSegments.GetTypeValue(110); }
  void SetCredit(const std::string& v) { FIptcSegments.SetTypeValue(110, v); }
  std::string Source() const { return FIptcSegments.GetTypeValue(115); }
  void SetSource(const std::string& v) { FIptcSegments.SetTypeValue(115, v); }
  std::string Copyright() const { return FIptcSegments.GetTypeValue(116); }
  void SetCopyright(const std::string& v) { FIptcSegments.SetTypeValue(116, v); }
  std::string Description() const { return FIptcSegments.GetTypeValue(120); }
  void SetDescription(const std::string& v) { FIptcSegments.SetTypeValue(120, v); }
  std::string DescriptionWriter() const { return FIptcSegments.GetTypeValue(122); }
  void SetDescriptionWriter(const std::string& v) { FIptcSegments.SetTypeValue(122, v); }

  bool ReadIPTC(const std::string& file_name);
  bool ReadIPTCFromStream(TStream& stream);
  // Inserts the APP13 segment after an existing Photoshop IPTC segment, else
  // before the first DQT; true at once without data. Datasets that do not fit
  // one segment are refused (false, stream untouched).
  bool AddJpegITPC(TStream& stream);

 private:
  TQELMetaData* FOwner;
  TIptcList FIptcSegments;
};

class TIccProfile {
 public:
  explicit TIccProfile(TQELMetaData* owner) : FOwner(owner) {}
  void Clear() { FIccData.clear(); }
  void Assign(const TIccProfile& source) {
    FOwner = source.FOwner;
    FIccData = source.FIccData;
  }
  bool HasIcc() const { return !FIccData.empty(); }
  const std::string& IccData() const { return FIccData; }
  void SetIccData(std::string bytes) { FIccData = std::move(bytes); }

  bool ReadIcc(const std::string& file_name);
  bool ReadIccFromStream(TStream& stream);
  // Inserts the APP2 segment after an existing ICC segment, else before the
  // first DQT; true at once without a profile; a profile too long for one
  // segment is refused.
  bool AddJpegICC(TStream& stream);

 private:
  TQELMetaData* FOwner;
  std::string FIccData;
};

}  // namespace qel
