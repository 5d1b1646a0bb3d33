#include "dvd/fileSystem_Udf_Base.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "core/rtl_exceptions.h"
#include "core/utf_convert.h"
#include "core/utils_text.h"
#include "crypto/crypto_crc.h"

namespace qel {

namespace {

constexpr char kImplementationId[] = "*QelSoftware";
constexpr char kDomainId[] = "*OSTA UDF Compliant";
// A continuation chain longer than this is taken as damaged: a real file needs
// far fewer allocation extent descriptors.
constexpr int kMaxContinuations = 1024;

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t get64(const uint8_t* p) { return static_cast<uint64_t>(get32(p)) | (static_cast<uint64_t>(get32(p + 4)) << 32); }

bool is_250_or_later(TUDF_Revision revision) { return revision >= UDF_250; }

// Partition reference of the file set and of the directories: the metadata
// partition from 2.50 on.
uint16_t file_set_partition(TUDF_Revision revision) { return is_250_or_later(revision) ? 1 : 0; }

void need(std::span<uint8_t> d, size_t size) {
  if (d.size() < size) throw EArgumentOutOfRangeException("UDF descriptor buffer too small");
}

// Long allocation descriptor: length, block, partition reference; the 6 bytes
// of implementation use stay as they are.
void put_long_ad(uint8_t* p, uint32_t length, uint32_t location, uint16_t partition) {
  put32(p, length);
  put32(p + 4, location);
  put16(p + 8, partition);
}

uint32_t lvd_size(TUDF_Revision revision) { return revision >= UDF_200 ? 510 : 446; }
uint32_t lvid_size(size_t partitions) { return static_cast<uint32_t>(80 + 8 * partitions + 46); }

// UDF revision recorded in the integrity descriptor.
uint16_t integrity_revision(TUDF_Revision revision) {
  switch (revision) {
    case UDF_102: return 0x0102;
    case UDF_150: return 0x0150;
    case UDF_200:
    case UDF_201: return 0x0200;
    case UDF_250:
    case UDF_260: return 0x0250;
    default: return 0;
  }
}

constexpr uint32_t kFileEntryBase = 176;
constexpr uint32_t kExtendedFileEntryBase = 216;
constexpr uint32_t kEaLengthPlain = 56;      // header + File Times
constexpr uint32_t kEaLengthWithCgms = 164;  // ... + FreeEASpace + DVD CGMS Info

uint64_t extent_count(uint64_t data_length) { return (data_length + kUdfMaxExtentLength - 1) / kUdfMaxExtentLength; }

bool uses_long_ads(TUDF_Revision revision, uint8_t file_type) {
  return is_250_or_later(revision) && (file_type == UDF_FT_FILE || file_type == UDF_FT_REALTIME);
}

uint64_t file_entry_size(TUDF_Revision revision, uint64_t data_length, uint8_t file_type, bool with_ea) {
  if (revision == UDF_NONE) return 0;
  const uint64_t extents = extent_count(data_length);
  if (is_250_or_later(revision)) return kExtendedFileEntryBase + extents * (uses_long_ads(revision, file_type) ? 16 : 8);
  return kFileEntryBase + (with_ea ? kEaLengthWithCgms : kEaLengthPlain) + extents * 8;
}

// Implementation-use extended attribute (type 2048, subtype 1) with its header
// checksum over the attribute, taken while the checksum and its data are zero.
void put_implementation_ea(uint8_t* ea, TUDF_Revision revision, uint32_t length, uint32_t iu_length,
                           std::string_view identifier) {
  put32(ea, 2048);
  ea[4] = 1;
  put32(ea + 8, length);
  put32(ea + 12, iu_length);
  udf_write_regid(ea + 16, identifier, revision);
  put16(ea + 48, udf_byte_sum16(ea, length));
}

}  // namespace

// ---------------------------------------------------------------- file times

void TOn_Media_File_Time::Now() {
  const TDateTime now = NowUTC();
  Biais = utc_offset_minutes(now);
  All(now);
}

void TOn_Media_File_Time::All(TDateTime t) {
  Creation_time = t;
  Access_time = t;
  modification_time = t;
  attributes_time = t;
}

void TOn_Media_File_Time::fix_time() {
  if (Creation_time <= 0) Creation_time = NowUTC();
  if (Access_time <= 0) Access_time = NowUTC();
  if (modification_time <= 0) modification_time = Creation_time;
  if (attributes_time <= 0) attributes_time = Creation_time;
}

// ---------------------------------------------------------------- basic writers and readers

uint16_t udf_crc(const uint8_t* bytes, size_t length) {
  static const TFastCrc crc = [] {
    TFastCrc c;
    c.init(CRC16_CCITT, false);
    return c;
  }();
  if (length == 0) return 0;
  return static_cast<uint16_t>(crc_register_to_msb(crc.update(bytes, static_cast<intptr_t>(length), 0), 16));
}

void udf_write_tag(uint8_t* descriptor, TUDF_Revision revision, uint16_t identifier, uint32_t location,
                   uint32_t descriptor_length) {
  put16(descriptor, identifier);
  put16(descriptor + 2, revision == UDF_NONE ? 0 : (is_250_or_later(revision) ? 3 : 2));
  descriptor[5] = 0;
  if (revision != UDF_NONE) put16(descriptor + 6, is_250_or_later(revision) ? 1 : 0);
  const uint32_t crc_length = descriptor_length < 16 ? 0 : std::min<uint32_t>(descriptor_length - 16, 496);
  put16(descriptor + 8, udf_crc(descriptor + 16, crc_length));
  put16(descriptor + 10, static_cast<uint16_t>(crc_length));
  put32(descriptor + 12, location);
  descriptor[4] = 0;
  uint8_t sum = 0;
  for (int i = 0; i < 16; ++i) sum = static_cast<uint8_t>(sum + descriptor[i]);
  descriptor[4] = sum;
}

bool udf_check_tag(std::span<const uint8_t> descriptor, uint32_t location) {
  if (descriptor.size() < 16) return false;
  const uint8_t* d = descriptor.data();
  uint8_t sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum = static_cast<uint8_t>(sum + d[i]);
  if (sum != d[4]) return false;
  const uint16_t crc_length = get16(d + 10);
  if (crc_length > descriptor.size() - 16) return false;
  if (udf_crc(d + 16, crc_length) != get16(d + 8)) return false;
  return get32(d + 12) == location;
}

void udf_write_revision(uint8_t* field, TUDF_Revision revision) {
  static constexpr uint16_t kSuffix[] = {0, 0x0102, 0x0150, 0x0200, 0x0201, 0x0250, 0x0260};
  if (revision == UDF_NONE || revision > UDF_260) return;
  put16(field, kSuffix[revision]);
}

void udf_write_regid(uint8_t* field, std::string_view identifier, TUDF_Revision revision) {
  field[0] = 0;
  std::memcpy(field + 1, identifier.data(), std::min<size_t>(identifier.size(), 23));
  udf_write_revision(field + 24, revision);
}

void udf_write_charspec(uint8_t* field) {
  static constexpr char kName[] = "OSTA Compressed Unicode";
  field[0] = 0;
  std::memcpy(field + 1, kName, sizeof kName);  // with its zero byte
}

void udf_write_extent(uint8_t* field, uint32_t location, uint32_t length) {
  put32(field, length);
  put32(field + 4, location);
}

void udf_write_timestamp(uint8_t* field, TDateTime t, bool convert) {
  std::memset(field, 0, 12);
  if (t == 0) {
    put16(field, 0x1FFF);
    return;
  }
  if (convert) t -= utc_offset_minutes(t) / kMinsPerDay;
  const int32_t timezone = -utc_offset_minutes(t);
  put16(field, std::abs(timezone) <= 720 ? static_cast<uint16_t>(0x1000 + (timezone & 0xFFF)) : 0x1801);
  // Years 1 to 9999; anything else (or no number at all) leaves the date zero.
  if (!std::isfinite(t) || t < -693593.0 || t >= 2958466.0) return;
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(t, year, month, day, hour, minute, second, msec);
  put16(field + 2, static_cast<uint16_t>(year));
  field[4] = static_cast<uint8_t>(month);
  field[5] = static_cast<uint8_t>(day);
  field[6] = static_cast<uint8_t>(hour);
  field[7] = static_cast<uint8_t>(minute);
  field[8] = static_cast<uint8_t>(second);
}

TDateTime udf_read_timestamp(const uint8_t* field, TDateTime& out, int16_t* offset_minutes) {
  const uint16_t word = get16(field);
  int16_t timezone = static_cast<int16_t>(word & 0xFFF);
  if (timezone & 0x800) timezone = static_cast<int16_t>(timezone - 0x1000);
  if (offset_minutes != nullptr) *offset_minutes = timezone;
  out = 0;
  const int year = static_cast<int16_t>(get16(field + 2));
  const int month = field[4], day = field[5], hour = field[6], minute = field[7], second = field[8];
  const int centiseconds = field[9], hundreds_of_us = field[10], microseconds = field[11];
  if (year == 0 || year > 3000 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 || minute > 59 ||
      second > 59)
    return out;
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(year, month, day, date) ||
      !TryEncodeTime(hour, minute, second, centiseconds * 10 + hundreds_of_us / 10, time))
    return out;
  TDateTime value = date >= 0 ? date + time : date - time;
  value += ((hundreds_of_us % 10) * 100 + microseconds) / (kMSecsPerDay * 1000.0);
  if ((word >> 12) == 1 && timezone != -2047) value -= timezone / kMinsPerDay;
  out = value;
  return out;
}

bool udf_needs_16bit(std::string_view text) { return has_wide_chars(text); }

int udf_cs0_length(std::string_view text) {
  if (text.empty()) return 0;
  const size_t units = utf16_length(text);
  const size_t bytes = (udf_needs_16bit(text) ? 2 * units : units) + 1;
  return static_cast<int>(std::min<size_t>(bytes, 1023));
}

int udf_cs0_encode(uint8_t* destination, int size, std::string_view text) {
  if (size <= 0) return 0;
  std::memset(destination, 0, static_cast<size_t>(size));
  if (text.empty()) return 0;
  std::u16string units = utf8_to_utf16(text);
  const size_t room = static_cast<size_t>(size - 1);
  std::vector<uint8_t> encoded;
  if (udf_needs_16bit(text)) {
    destination[0] = 16;
    units = udf_truncate_name(units, (size - 1) / 2);
    for (const char16_t unit : units) {
      encoded.push_back(static_cast<uint8_t>(unit >> 8));
      encoded.push_back(static_cast<uint8_t>(unit));
    }
  } else {
    // Every unit is a code point up to U+00FF: one Latin-1 byte each.
    destination[0] = 8;
    for (size_t i = 0; i < std::min(units.size(), room); ++i) encoded.push_back(static_cast<uint8_t>(units[i]));
  }
  const size_t used = std::min(encoded.size(), room);
  std::memcpy(destination + 1, encoded.data(), used);
  return static_cast<int>(used + 1);
}

std::string udf_cs0_decode(std::span<const uint8_t> bytes) {
  if (bytes.empty() || bytes[0] == 0) return {};
  std::span<const uint8_t> payload = bytes.subspan(1);
  std::u16string units;
  if (bytes[0] == 8) {
    if (!payload.empty() && payload.back() < 32) payload = payload.first(payload.size() - 1);
    units.assign(payload.begin(), payload.end());
  } else if (bytes[0] == 16) {
    for (size_t i = 0; i + 1 < payload.size(); i += 2)
      units.push_back(static_cast<char16_t>((payload[i] << 8) | payload[i + 1]));
  } else {
    return {};
  }
  return utf16_to_utf8(units);
}

void udf_write_dstring(uint8_t* field, std::string_view text, int field_size) {
  if (field_size <= 0) return;
  field[field_size - 1] = static_cast<uint8_t>(udf_cs0_encode(field, field_size - 1, text));
}

namespace {

template <typename Char>
std::basic_string<Char> truncate_name(std::basic_string_view<Char> text, int max_chars) {
  const size_t max = static_cast<size_t>(std::max(max_chars, 0));
  if (text.size() <= max) return std::basic_string<Char>(text);
  const size_t dot = text.rfind(static_cast<Char>('.'));
  if (dot == std::basic_string_view<Char>::npos) return std::basic_string<Char>(text.substr(0, max));
  const std::basic_string_view<Char> extension = text.substr(dot);
  const size_t base = max > extension.size() ? max - extension.size() : 0;
  return std::basic_string<Char>(text.substr(0, std::min(base, dot))) + std::basic_string<Char>(extension);
}

}  // namespace

std::u16string udf_truncate_name(std::u16string_view text, int max_chars) { return truncate_name(text, max_chars); }
std::string udf_truncate_name(std::string_view text, int max_chars) { return truncate_name(text, max_chars); }

int64_t udf_padding(int64_t n, int64_t block) {
  if (block <= 0) return 0;
  return (block - n % block) % block;
}

uint32_t udf_sectors(uint32_t size) {
  return static_cast<uint32_t>((static_cast<uint64_t>(size) + kUdfSectorSize - 1) / kUdfSectorSize);
}

uint64_t udf_sectors(uint64_t size) { return size / kUdfSectorSize + (size % kUdfSectorSize != 0 ? 1 : 0); }

std::string udf_dos_time_hex(TDateTime t) {
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(t, year, month, day, hour, minute, second, msec);
  // Shifting in 32 bits keeps the low 7 bits of the year count.
  const uint32_t value = (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(month) << 21) |
                         (static_cast<uint32_t>(day) << 16) | (static_cast<uint32_t>(hour) << 11) |
                         (static_cast<uint32_t>(minute) << 5) | static_cast<uint32_t>(second / 2);
  return int_to_hex_ansi(value, 8);
}

uint16_t udf_byte_sum16(const uint8_t* bytes, size_t n) {
  uint16_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = static_cast<uint16_t>(sum + bytes[i]);
  return sum;
}

// ---------------------------------------------------------------- descriptor builders

void udf_build_primary_volume_descriptor(std::span<uint8_t> d, TUDF_Revision revision, uint32_t sequence_number,
                                         uint32_t location, std::string_view volume_id,
                                         std::string_view volume_set_id, TDateTime recording_time,
                                         std::string_view application_id) {
  need(d, 512);
  uint8_t* p = d.data();
  put32(p + 16, sequence_number);
  put32(p + 20, 0);  // primary volume descriptor number
  udf_write_dstring(p + 24, volume_id, 32);
  put16(p + 56, 1);  // volume sequence number
  put16(p + 58, 1);  // maximum volume sequence number
  put16(p + 60, 2);  // interchange level
  put16(p + 62, 2);  // maximum interchange level
  put32(p + 64, 1);  // character set list
  put32(p + 68, 1);  // maximum character set list
  udf_write_dstring(p + 72, volume_set_id, 128);
  udf_write_charspec(p + 200);  // descriptor character set
  udf_write_charspec(p + 264);  // explanatory character set
  if (is_250_or_later(revision)) udf_write_regid(p + 344, application_id, UDF_NONE);
  udf_write_timestamp(p + 376, recording_time, true);
  udf_write_regid(p + 388, kImplementationId, UDF_NONE);
  put32(p + 484, 0);  // predecessor volume descriptor sequence location
  put16(p + 488, 0);  // flags
  udf_write_tag(p, revision, UDF_TAG_PVD, location, 512);
}

void udf_build_anchor_volume_descriptor_pointer(std::span<uint8_t> d, TUDF_Revision revision, uint32_t location,
                                                uint32_t main_sequence_location, uint32_t main_sequence_length,
                                                uint32_t reserve_sequence_location,
                                                uint32_t reserve_sequence_length) {
  need(d, 512);
  uint8_t* p = d.data();
  udf_write_extent(p + 16, main_sequence_location, main_sequence_length);
  udf_write_extent(p + 24, reserve_sequence_location, reserve_sequence_length);
  udf_write_tag(p, revision, UDF_TAG_AVDP, location, 512);
}

void udf_build_implementation_use_descriptor(std::span<uint8_t> d, TUDF_Revision revision,
                                             uint32_t sequence_number, uint32_t location,
                                             std::string_view logical_volume_id) {
  need(d, 512);
  uint8_t* p = d.data();
  put32(p + 16, sequence_number);
  udf_write_regid(p + 20, "*UDF LV Info", revision);
  // Logical volume information.
  udf_write_charspec(p + 52);
  udf_write_dstring(p + 116, logical_volume_id, 128);
  udf_write_regid(p + 352, kImplementationId, UDF_NONE);
  udf_write_tag(p, revision, UDF_TAG_IUVD, location, 512);
}

void udf_build_partition_descriptor(std::span<uint8_t> d, TUDF_Revision revision, uint32_t sequence_number,
                                    uint32_t location, uint32_t start, uint32_t length) {
  need(d, 512);
  uint8_t* p = d.data();
  put32(p + 16, sequence_number);
  put16(p + 20, 1);  // allocated
  put16(p + 22, 0);  // partition number
  udf_write_regid(p + 24, revision >= UDF_200 ? "+NSR03" : "+NSR02", UDF_NONE);
  put32(p + 184, 1);  // read-only
  put32(p + 188, start);
  put32(p + 192, length);
  udf_write_regid(p + 196, kImplementationId, UDF_NONE);
  udf_write_tag(p, revision, UDF_TAG_PD, location, 512);
}

void udf_build_logical_volume_descriptor(std::span<uint8_t> d, TUDF_Revision revision, uint32_t sequence_number,
                                         uint32_t location, std::string_view logical_volume_id,
                                         uint32_t integrity_extent_location, uint32_t file_set_location,
                                         uint32_t file_set_sectors, uint32_t metadata_file_location,
                                         uint32_t metadata_mirror_location) {
  const uint32_t size = lvd_size(revision);
  need(d, size);
  uint8_t* p = d.data();
  put32(p + 16, sequence_number);
  udf_write_charspec(p + 20);
  udf_write_dstring(p + 84, logical_volume_id, 128);
  put32(p + 212, kUdfSectorSize);
  udf_write_regid(p + 216, kDomainId, revision);
  p[216 + 26] = 3;  // domain flags: hard and soft write protection
  const bool metadata = is_250_or_later(revision);
  if (metadata)
    put_long_ad(p + 248, 4096, file_set_location, 1);
  else
    put_long_ad(p + 248, file_set_sectors * kUdfSectorSize, file_set_location, 0);
  put32(p + 264, metadata ? 70 : 6);  // map table length
  put32(p + 268, metadata ? 2 : 1);   // number of partition maps
  udf_write_regid(p + 272, kImplementationId, UDF_NONE);
  udf_write_extent(p + 432, integrity_extent_location, 4096);
  uint8_t* map = p + 440;
  map[0] = 1;
  map[1] = 6;
  put16(map + 2, 1);  // volume sequence number
  put16(map + 4, 0);  // partition number
  if (metadata) {
    map += 6;
    map[0] = 2;
    map[1] = 64;
    udf_write_regid(map + 4, "*UDF Metadata Partition", revision);
    put16(map + 36, 1);
    put16(map + 38, 0);
    put32(map + 40, metadata_file_location);
    put32(map + 44, metadata_mirror_location);
    put32(map + 48, 0xFFFFFFFF);  // no metadata bitmap file
    put32(map + 52, 32);          // allocation unit size
    put16(map + 56, 32);          // alignment unit size
    map[58] = 1;                  // metadata duplicated
  }
  if (revision != UDF_NONE) udf_write_tag(p, revision, UDF_TAG_LVD, location, size);
}

void udf_build_unallocated_space_descriptor(std::span<uint8_t> d, TUDF_Revision revision,
                                            uint32_t sequence_number, uint32_t location) {
  need(d, 24);
  put32(d.data() + 16, sequence_number);
  put32(d.data() + 20, 0);
  udf_write_tag(d.data(), revision, UDF_TAG_USD, location, 24);
}

void udf_build_terminating_descriptor(std::span<uint8_t> d, TUDF_Revision revision, uint32_t location) {
  need(d, 512);
  udf_write_tag(d.data(), revision, UDF_TAG_TD, location, 512);
}

void udf_build_integrity_descriptor(std::span<uint8_t> d, TUDF_Revision revision, uint32_t location,
                                    uint64_t next_unique_id, uint32_t file_count, uint32_t directory_count,
                                    std::span<const uint32_t> size_table, TDateTime recording_time) {
  if (size_table.empty()) throw EArgumentOutOfRangeException("UDF integrity descriptor without a partition");
  const size_t partitions = size_table.size();
  const uint32_t size = lvid_size(partitions);
  need(d, size);
  uint8_t* p = d.data();
  udf_write_timestamp(p + 16, recording_time, true);
  put32(p + 28, 1);  // close integrity
  put64(p + 40, next_unique_id);
  put32(p + 72, static_cast<uint32_t>(partitions));
  put32(p + 76, 46);  // implementation use length
  // The free space table (4 x partitions bytes from 80) stays zero.
  for (size_t i = 0; i < partitions; ++i) put32(p + 80 + 4 * partitions + 4 * i, size_table[i]);
  uint8_t* use = p + 80 + 8 * partitions;
  udf_write_regid(use, kImplementationId, UDF_NONE);
  put32(use + 32, file_count);
  put32(use + 36, directory_count);
  const uint16_t udf_revision = integrity_revision(revision);
  put16(use + 40, udf_revision);  // minimum read
  put16(use + 42, udf_revision);  // minimum write
  put16(use + 44, udf_revision);  // maximum write
  udf_write_tag(p, revision, UDF_TAG_LVID, location, size);
}

void udf_build_file_set_descriptor(std::span<uint8_t> d, TUDF_Revision revision, uint32_t location,
                                   std::string_view name, uint32_t root_icb_location, TDateTime recording_time) {
  need(d, 512);
  uint8_t* p = d.data();
  udf_write_timestamp(p + 16, recording_time, true);
  put16(p + 28, 3);  // interchange level
  put16(p + 30, 3);  // maximum interchange level
  put32(p + 32, 1);  // character set list
  put32(p + 36, 1);  // maximum character set list
  udf_write_charspec(p + 48);
  udf_write_dstring(p + 112, name, 128);
  udf_write_charspec(p + 240);
  udf_write_dstring(p + 304, name, 32);
  put_long_ad(p + 400, kUdfSectorSize, root_icb_location, file_set_partition(revision));
  udf_write_regid(p + 416, kDomainId, revision);
  udf_write_tag(p, revision, UDF_TAG_FSD, location, 512);
}

namespace {

// The identifier's CS0 bytes: a file identifier holds at most 255.
constexpr int kMaxIdentifierBytes = 255;

int identifier_length(std::string_view name) { return std::min(udf_cs0_length(name), kMaxIdentifierBytes); }

}  // namespace

uint32_t udf_file_identifier_size(std::string_view name) {
  return static_cast<uint32_t>((38 + identifier_length(name) + 3) & ~3);
}

uint32_t udf_build_file_identifier(std::span<uint8_t> d, TUDF_Revision revision, uint32_t location,
                                   std::string_view name, bool is_directory, uint32_t icb_location,
                                   uint64_t unique_id) {
  const uint32_t size = udf_file_identifier_size(name);
  need(d, size);
  uint8_t* p = d.data();
  put16(p + 16, 1);  // file version number
  p[18] = static_cast<uint8_t>((is_directory ? 2 : 0) + (name.empty() ? 8 : 0));
  put_long_ad(p + 20, kUdfSectorSize, icb_location, file_set_partition(revision));
  put32(p + 32, static_cast<uint32_t>(unique_id));  // bytes 2-5 of the ICB's implementation use
  put16(p + 36, 0);                                 // implementation use length
  const int length = identifier_length(name);
  if (length > 0) {
    std::string kept(name);
    if (udf_cs0_length(name) > kMaxIdentifierBytes) {
      // Too long for the identifier: shorten the name, keeping its extension.
      const int chars = udf_needs_16bit(name) ? (kMaxIdentifierBytes - 1) / 2 : kMaxIdentifierBytes - 1;
      kept = utf16_to_utf8(udf_truncate_name(utf8_to_utf16(name), chars));
    }
    p[19] = static_cast<uint8_t>(udf_cs0_encode(p + 38, length, kept));
  }
  udf_write_tag(p, revision, UDF_TAG_FID, location, size);
  return size;
}

uint32_t udf_build_file_entry(std::span<uint8_t> d, TUDF_Revision revision, uint32_t location,
                              uint32_t first_data_sector, uint64_t data_length, const TOn_Media_File_Time& times,
                              uint8_t file_type, uint16_t link_count, uint64_t unique_id,
                              bool with_extended_attributes) {
  if (revision == UDF_NONE) return 0;
  const uint64_t size = file_entry_size(revision, data_length, file_type, with_extended_attributes);
  need(d, size);
  uint8_t* p = d.data();
  const bool extended = is_250_or_later(revision);
  const bool long_ads = uses_long_ads(revision, file_type);
  // ICB tag.
  put16(p + 20, 4);  // strategy type
  put16(p + 24, 1);  // maximum number of entries
  p[27] = (!extended && file_type == UDF_FT_REALTIME) ? uint8_t{UDF_FT_FILE} : file_type;
  put16(p + 34, long_ads ? 33 : 32);
  put32(p + 36, 0xFFFFFFFF);  // uid
  put32(p + 40, 0xFFFFFFFF);  // gid
  put32(p + 44, (file_type == UDF_FT_FILE || file_type == UDF_FT_REALTIME) ? 0x1084 : 0x14A5);
  put16(p + 48, link_count);
  put64(p + 56, data_length);  // information length
  uint8_t* ads = nullptr;
  uint32_t ad_length_offset = 0;
  if (extended) {
    put64(p + 64, data_length);  // object size
    put64(p + 72, udf_sectors(data_length));
    udf_write_timestamp(p + 80, times.Access_time, true);
    udf_write_timestamp(p + 92, times.modification_time, true);
    udf_write_timestamp(p + 104, times.Creation_time, true);
    udf_write_timestamp(p + 116, times.attributes_time, true);
    put32(p + 128, 1);  // checkpoint
    udf_write_regid(p + 168, kImplementationId, UDF_NONE);
    put64(p + 200, unique_id);
    put32(p + 208, 0);  // no extended attributes
    ad_length_offset = 212;
    ads = p + kExtendedFileEntryBase;
  } else {
    put64(p + 64, udf_sectors(data_length));
    udf_write_timestamp(p + 72, times.Access_time, true);
    udf_write_timestamp(p + 84, times.modification_time, true);
    udf_write_timestamp(p + 96, times.attributes_time, true);
    put32(p + 108, 1);  // checkpoint
    udf_write_regid(p + 128, kImplementationId, UDF_NONE);
    put64(p + 160, unique_id);
    const uint32_t ea_length = with_extended_attributes ? kEaLengthWithCgms : kEaLengthPlain;
    put32(p + 168, ea_length);
    uint8_t* ea = p + kFileEntryBase;
    // Extended attribute header: where the implementation and application attributes start.
    put32(ea + 16, kEaLengthPlain);
    put32(ea + 20, ea_length);
    udf_write_tag(ea, revision, UDF_TAG_EAHD, location, 24);
    // File Times attribute carrying the creation time.
    uint8_t* file_times = ea + 24;
    put32(file_times, 5);
    file_times[4] = 1;
    put32(file_times + 8, 32);
    put32(file_times + 12, 12);
    put32(file_times + 16, 1);  // creation time present
    udf_write_timestamp(file_times + 20, times.Creation_time, true);
    if (with_extended_attributes) {
      put_implementation_ea(ea + 56, revision, 52, 4, "*UDF FreeEASpace");
      put_implementation_ea(ea + 108, revision, 56, 8, "*UDF DVD CGMS Info");
    }
    ad_length_offset = 172;
    ads = ea + ea_length;
  }
  uint64_t remaining = data_length;
  uint32_t position = first_data_sector;
  uint32_t ad_bytes = 0;
  while (remaining > 0) {
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(remaining, kUdfMaxExtentLength));
    if (long_ads)
      put_long_ad(ads + ad_bytes, length, position, 0);
    else
      udf_write_extent(ads + ad_bytes, position, length);
    ad_bytes += long_ads ? 16 : 8;
    position += kUdfMaxExtentLength / kUdfSectorSize;
    remaining -= length;
  }
  put32(p + ad_length_offset, ad_bytes);
  udf_write_tag(p, revision, extended ? UDF_TAG_EFE : UDF_TAG_FE, location, static_cast<uint32_t>(size));
  return static_cast<uint32_t>(size);
}

// ---------------------------------------------------------------- reading

bool udf_read_file_entry(TFragment_Array& extents, std::span<const uint8_t> partition_image, uint32_t sector_index,
                         int64_t& total_length, TOn_Media_File_Time& times, bool& is_directory,
                         uint16_t& link_count, uint32_t& unique_id, uint32_t first_block) {
  extents.clear();
  total_length = 0;
  is_directory = false;
  link_count = 0;
  unique_id = 0;
  const size_t sectors = partition_image.size() / kUdfSectorSize;
  if (sector_index >= sectors) return false;
  const std::span<const uint8_t> sector = partition_image.subspan(size_t{sector_index} * kUdfSectorSize, kUdfSectorSize);
  const uint8_t* p = sector.data();
  const uint16_t tag = get16(p);
  if (tag != UDF_TAG_FE && tag != UDF_TAG_EFE) return false;
  if (!udf_check_tag(sector, first_block + sector_index)) return false;
  const bool extended = tag == UDF_TAG_EFE;
  const uint32_t base = extended ? kExtendedFileEntryBase : kFileEntryBase;
  const uint32_t ea_length = get32(p + (extended ? 208 : 168));
  const uint32_t ad_length = get32(p + (extended ? 212 : 172));
  if (ea_length > kUdfSectorSize - base || ad_length > kUdfSectorSize - base - ea_length) return false;

  const uint8_t file_type = p[27];
  is_directory = file_type == UDF_FT_DIRECTORY || file_type == UDF_FT_METADATA;
  link_count = get16(p + 48);
  const uint64_t information_length = get64(p + 56);
  if (extended) {
    udf_read_timestamp(p + 80, times.Access_time);
    udf_read_timestamp(p + 92, times.modification_time);
    udf_read_timestamp(p + 104, times.Creation_time);
    udf_read_timestamp(p + 116, times.attributes_time);
    unique_id = get32(p + 200);
  } else {
    udf_read_timestamp(p + 72, times.Access_time);
    udf_read_timestamp(p + 84, times.modification_time);
    udf_read_timestamp(p + 96, times.attributes_time);
    times.Creation_time = times.modification_time;
    unique_id = get32(p + 160);
    // The creation time from the first File Times attribute after the 24-byte header.
    const uint8_t* ea = p + base;
    for (uint32_t at = 24; at + 12 <= ea_length;) {
      const uint32_t type = get32(ea + at);
      const uint32_t length = get32(ea + at + 8);
      if (length < 12 || length > ea_length - at) break;
      if (type == 5 && ea[at + 4] == 1 && length >= 32 && get32(ea + at + 16) != 0) {
        udf_read_timestamp(ea + at + 20, times.Creation_time);
        break;
      }
      at += length;
    }
  }

  const uint16_t kind = get16(p + 34) & 3;
  if (kind > 1) {
    total_length = extended ? static_cast<int64_t>(information_length) : 0;
    return true;
  }
  const uint32_t ad_size = kind == 0 ? 8 : 16;
  // Descriptors in the entry: as many as its length holds, rounded up, as far as the sector goes.
  const uint8_t* ads = p + base + ea_length;
  uint32_t count = std::min((ad_length + ad_size - 1) / ad_size, (kUdfSectorSize - base - ea_length) / ad_size);
  std::set<uint32_t> seen{first_block + sector_index};
  uint64_t sum = 0;
  for (uint32_t i = 0; i < count;) {
    const uint8_t* ad = ads + size_t{i} * ad_size;
    const uint32_t raw_length = get32(ad);
    const uint32_t type = raw_length >> 30;
    const uint32_t length = raw_length & 0x3FFFFFFF;
    const uint32_t position = get32(ad + 4);
    // An extended entry continues with any typed descriptor, a file entry with
    // the pointer to the next extent of descriptors.
    if (type != 0 && (extended || type == 3)) {
      count = 0;
      if (seen.count(position) != 0 || static_cast<int>(seen.size()) > kMaxContinuations) break;
      if (position < first_block || position - first_block >= sectors) break;
      const std::span<const uint8_t> next =
          partition_image.subspan(size_t{position - first_block} * kUdfSectorSize, kUdfSectorSize);
      if (get16(next.data()) != UDF_TAG_AED || !udf_check_tag(next, position)) break;
      seen.insert(position);
      ads = next.data() + 24;
      count = std::min(get32(next.data() + 20) / ad_size, (kUdfSectorSize - 24) / ad_size);
      i = 0;
      continue;
    }
    extents.push_back(Tfile_fragment{position, udf_sectors(length), length});
    sum += length;
    ++i;
  }
  total_length = (extended && kind == 0) ? static_cast<int64_t>(information_length) : static_cast<int64_t>(sum);
  return true;
}

}  // namespace qel
