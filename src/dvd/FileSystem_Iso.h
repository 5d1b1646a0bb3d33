// One ISO 9660 volume descriptor as it stands on disc (2048 bytes) with typed
// access to its fields, the search for descriptors in an image, and the ISO
// 9660 rules that turn file and directory names into identifiers.
//
// Numbers are both-endian (read from the little-endian copy). Texts are UTF-8;
// a Joliet descriptor stores them as UTF-16 big-endian, any other as Latin-1
// under the a- and d-character rules.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/rtl_datetime.h"
#include "core/rtl_stream.h"

namespace qel {

enum ISO_CHARSET_COMPLIANCE : uint8_t {
  ICC_IGNORE_ERRORS = 0,   // texts are written as given
  ICC_CORRECT_ERRORS = 1,  // a-z upper-cased, other characters outside the set become spaces
  ICC_FAIL_ON_ERRORS = 2,  // a-z upper-cased, another character outside the set raises
};

constexpr size_t kIsoVDSize = 2048;

// A directory record of the root directory.
using TRootDirRecord = std::array<uint8_t, 34>;

class TIsoVD {
 public:
  // A zeroed primary descriptor: type 1, "CD001", version 1; sector size 2048,
  // the machine's current UTC offset as time bias, ICC_CORRECT_ERRORS.
  TIsoVD();
  // The same, then the descriptor bytes copied from source.
  explicit TIsoVD(std::span<const uint8_t, kIsoVDSize> source);

  // Zeroes the 2048 bytes.
  void Clear();
  // The root record (offset 156) of an empty volume: length 34, directory flag,
  // the current local time, identifier 0. Extent and size (both byte orders)
  // are the caller's.
  void BuildEmptyRootDirectoryRecord();
  // Reads a descriptor at the stream position. When the 6 bytes there do not
  // carry "CD001" the descriptor is left zeroed, the stream goes back to where
  // it was and the result is false. A descriptor cut short raises EReadError.
  bool ReadFromStream(TStream& stream);
  // Looks at sectors 0 to 300 from ScanFromOffset (sector size
  // PhysicalSectorSize) for "CD001" in the first 64 bytes and counts
  // descriptors: the primary is volume 0, each boot, supplementary or
  // partition descriptor after it the next. True with the stream at the type
  // byte of descriptor volume_index (SectorOffset: its offset in the sector);
  // false at a set terminator or when not found. Read it with ReadFromStream.
  bool SearchIsoVolume(TStream& stream, int volume_index);

  uint8_t VolumeDescriptorType() const { return vd_[0]; }
  // Also writes "CD001" at bytes 1 to 5.
  void SetVolumeDescriptorType(uint8_t value);
  // A boot record (type 0); setting false changes nothing.
  bool Boot() const { return vd_[0] == 0; }
  void SetBoot(bool value);
  uint8_t VolumeDescriptorVersion() const { return vd_[6]; }
  void SetVolumeDescriptorVersion(uint8_t value) { vd_[6] = value; }

  // Texts. Setters apply the field's character rule and may raise (the field
  // then stays as it was) under ICC_FAIL_ON_ERRORS.
  std::string SystemIdentifier() const { return text(8, 32); }
  void SetSystemIdentifier(std::string_view value) { set_text(8, 32, value, Rule::a_chars); }
  std::string VolumeIdentifier() const { return text(40, 32); }
  void SetVolumeIdentifier(std::string_view value) { set_text(40, 32, value, Rule::d_chars); }
  std::string VolumeSetId() const { return text(190, 128); }
  void SetVolumeSetId(std::string_view value) { set_text(190, 128, value, Rule::d_chars); }
  std::string PublisherId() const { return text(318, 128); }
  void SetPublisherId(std::string_view value) { set_text(318, 128, value, Rule::a_chars_always); }
  std::string DataPreparerId() const { return text(446, 128); }
  void SetDataPreparerId(std::string_view value) { set_text(446, 128, value, Rule::a_chars_always); }
  std::string ApplicationId() const { return text(574, 128); }
  void SetApplicationId(std::string_view value) { set_text(574, 128, value, Rule::a_chars); }
  std::string CopyrightFileId() const { return text(702, 37); }
  void SetCopyrightFileId(std::string_view value) { set_text(702, 37, value, Rule::d_chars); }
  std::string AbstractFileId() const { return text(739, 37); }
  void SetAbstractFileId(std::string_view value) { set_text(739, 37, value, Rule::a_chars); }
  std::string BibliographicFileId() const { return text(776, 37); }
  void SetBibliographicFileId(std::string_view value) { set_text(776, 37, value, Rule::a_chars); }

  uint32_t VolumeSpaceSize() const { return get_le32(80); }
  void SetVolumeSpaceSize(uint32_t value) { put_both32(80, value); }
  uint16_t VolumeSetSize() const { return get_le16(120); }
  void SetVolumeSetSize(uint16_t value) { put_both16(120, value); }
  uint16_t VolumeSequenceNumber() const { return get_le16(124); }
  void SetVolumeSequenceNumber(uint16_t value) { put_both16(124, value); }
  uint16_t LogicalBlockSize() const { return get_le16(128); }
  void SetLogicalBlockSize(uint16_t value) { put_both16(128, value); }
  uint32_t PathTableSize() const { return get_le32(132); }
  void SetPathTableSize(uint32_t value) { put_both32(132, value); }
  uint32_t LPathTableLocation() const { return get_le32(140); }
  void SetLPathTableLocation(uint32_t value) { put_le32(140, value); }
  uint32_t OptLPathTableLocation() const { return get_le32(144); }
  void SetOptLPathTableLocation(uint32_t value) { put_le32(144, value); }
  uint32_t MPathTableLocation() const { return get_be32(148); }
  void SetMPathTableLocation(uint32_t value) { put_be32(148, value); }
  uint32_t OptMPathTableLocation() const { return get_be32(152); }
  void SetOptMPathTableLocation(uint32_t value) { put_be32(152, value); }

  // Joliet escape sequence at offset 88: level 1, 2 or 3, else 0. Setting a
  // level clears the 32 bytes and writes its sequence (none for other levels).
  int JolietLevel() const;
  void SetJolietLevel(int level);
  bool Joliet() const { return JolietLevel() > 0; }
  // False clears the sequence; true sets level 3 unless a level is set.
  void SetJoliet(bool value);

  TRootDirRecord DirRecordForRootDirectory() const;
  void SetDirRecordForRootDirectory(const TRootDirRecord& record);
  uint8_t* pRoot() { return vd_.data() + 156; }

  // Volume dates. Writing takes the local time and the time bias (0 writes
  // the "no date" form); reading gives the recorded time minus its offset, 0
  // for an invalid date, and takes the recorded offset as the time bias.
  TDateTime VolCreationDateTime() { return date(813); }
  void SetVolCreationDateTime(TDateTime value) { set_date(813, value); }
  TDateTime VolModificationDateTime() { return date(830); }
  void SetVolModificationDateTime(TDateTime value) { set_date(830, value); }
  TDateTime VolExpirationDateTime() { return date(847); }
  void SetVolExpirationDateTime(TDateTime value) { set_date(847, value); }
  TDateTime VolEffectiveDateTime() { return date(864); }
  void SetVolEffectiveDateTime(TDateTime value) { set_date(864, value); }

  uint8_t FileStructureVersion() const { return vd_[881]; }
  void SetFileStructureVersion(uint8_t value) { vd_[881] = value; }

  uint8_t* pVd() { return vd_.data(); }
  const uint8_t* pVd() const { return vd_.data(); }

  // Minutes: the creation date's offset, or the modification date's when that
  // is 0. Setting it sets the bias written with dates (in 15-minute units).
  int32_t TimeBiais() const;
  void SetTimeBiais(int32_t minutes) { FTimeBiais = static_cast<int8_t>(minutes / 15); }

  int32_t PhysicalSectorSize() const { return FPhysicalSectorSize; }
  void SetPhysicalSectorSize(int32_t value) { FPhysicalSectorSize = value; }
  int32_t ScanFromOffset() const { return FScanFromOffset; }
  void SetScanFromOffset(int32_t value) { FScanFromOffset = value; }
  int32_t PhysicalSectorOffset() const { return FPhysicalSectorOffset; }
  void SetPhysicalSectorOffset(int32_t value) { FPhysicalSectorOffset = value; }
  int32_t SectorOffset() const { return FSectorOffset; }
  ISO_CHARSET_COMPLIANCE CharsetCompliance() const { return FCharsetCompliance; }
  void SetCharsetCompliance(ISO_CHARSET_COMPLIANCE value) { FCharsetCompliance = value; }

 private:
  enum class Rule {
    a_chars,         // a-characters; a Joliet descriptor writes the text as given
    a_chars_always,  // a-characters in every descriptor
    d_chars,         // d-characters; a Joliet descriptor writes the text as given
  };

  std::string text(size_t offset, size_t size) const;
  void set_text(size_t offset, size_t size, std::string_view value, Rule rule);
  // The text cut and padded with spaces to the field's length in characters,
  // then checked or corrected by CharsetCompliance.
  std::u16string apply_rule(std::string_view value, size_t size, bool d_chars) const;
  TDateTime date(size_t offset);
  void set_date(size_t offset, TDateTime value);

  uint16_t get_le16(size_t offset) const;
  uint32_t get_le32(size_t offset) const;
  uint32_t get_be32(size_t offset) const;
  void put_le32(size_t offset, uint32_t value);
  void put_be32(size_t offset, uint32_t value);
  void put_both16(size_t offset, uint16_t value);
  void put_both32(size_t offset, uint32_t value);

  std::array<uint8_t, kIsoVDSize> vd_{};  // the descriptor as on disc
  int32_t FPhysicalSectorSize = 2048;
  int32_t FSectorOffset = 0;
  int32_t FPhysicalSectorOffset = 0;
  int32_t FScanFromOffset = 0;
  int8_t FTimeBiais = 0;  // 15-minute units
  ISO_CHARSET_COMPLIANCE FCharsetCompliance = ICC_CORRECT_ERRORS;
};

// ISO 9660 identifiers of file and directory names (8-bit text). Levels:
// 0 and 1 give 8.3 names (level 1 also allows - # ~), 2 and 3 names of up to
// 31 characters (level 3 also allows - # ~), 4 keeps every character; a level
// outside 0 to 4 counts as the nearest. Characters outside 7-bit ASCII become
// "?" and, up to level 3, every character outside the level's set "_". A
// trailing ";" and version digit are dropped; no version is added.
std::string iso_file_identifier_at_level(std::string_view name, int level);
std::string iso_directory_identifier_at_level(std::string_view name, int level);
// Level 1 with both flags, 0 with level1 alone, 3 with relaxed alone, else 2.
std::string iso_file_identifier(std::string_view name, bool level1, bool relaxed);
std::string iso_directory_identifier(std::string_view name, bool level1, bool relaxed);

}  // namespace qel
