// UDF building blocks of the disc-image tree: the descriptor tag with its
// checksum and CRC, OSTA compressed Unicode (CS0) strings, entity identifiers
// with their revision suffix, timestamps, the builders of the volume and file
// descriptors an image needs (UDF 1.02 to 2.60), and the decoding of a file
// entry into its extents. UDF numbers are little-endian; sectors are 2048 bytes.
//
// Texts are UTF-8. CS0's 8-bit form is Latin-1 (one byte per code point up to
// U+00FF), never the locale's code set; a name with a character above U+00FF
// is written in the 16-bit form (UTF-16 big-endian).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/rtl_datetime.h"
#include "os/iostream_interfaces.h"

namespace qel {

enum TUDF_Revision : uint8_t {
  UDF_NONE = 0,
  UDF_102 = 1,
  UDF_150 = 2,
  UDF_200 = 3,
  UDF_201 = 4,
  UDF_250 = 5,
  UDF_260 = 6,
};

constexpr uint32_t kUdfSectorSize = 2048;
// Largest extent a builder writes: the 30-bit extent length rounded down to a
// whole sector.
constexpr uint32_t kUdfMaxExtentLength = 0x3FFFF800;

// Descriptor tag identifiers.
enum TUdfTagId : uint16_t {
  UDF_TAG_PVD = 1,         // primary volume descriptor
  UDF_TAG_AVDP = 2,        // anchor volume descriptor pointer
  UDF_TAG_IUVD = 4,        // implementation use volume descriptor
  UDF_TAG_PD = 5,          // partition descriptor
  UDF_TAG_LVD = 6,         // logical volume descriptor
  UDF_TAG_USD = 7,         // unallocated space descriptor
  UDF_TAG_TD = 8,          // terminating descriptor
  UDF_TAG_LVID = 9,        // logical volume integrity descriptor
  UDF_TAG_FSD = 256,       // file set descriptor
  UDF_TAG_FID = 257,       // file identifier descriptor
  UDF_TAG_AED = 258,       // allocation extent descriptor
  UDF_TAG_FE = 261,        // file entry
  UDF_TAG_EAHD = 262,      // extended attribute header descriptor
  UDF_TAG_EFE = 266,       // extended file entry
};

// ICB file types the image tree writes.
enum TUdfFileType : uint8_t {
  UDF_FT_DIRECTORY = 4,
  UDF_FT_FILE = 5,
  UDF_FT_REALTIME = 249,
  UDF_FT_METADATA = 250,
  UDF_FT_METADATA_MIRROR = 251,
};

// The on-medium times of one file or directory, held in UTC.
struct TOn_Media_File_Time {
  int32_t Biais = 0;  // local time minus UTC, minutes
  TDateTime Creation_time = 0;
  TDateTime Access_time = 0;
  TDateTime modification_time = 0;
  TDateTime attributes_time = 0;

  // Biais := the machine's current UTC offset; all four times := now (UTC).
  void Now();
  void All(TDateTime t);
  // A creation or access time that is not positive becomes now (UTC); then a
  // modification or attribute time that is not positive becomes the creation time.
  void fix_time();
};

// --- Basic writers and readers ------------------------------------------------

// CRC-16 of descriptor bodies: polynomial 0x1021, initial value 0, no
// reflection, no final XOR.
uint16_t udf_crc(const uint8_t* bytes, size_t length);

// Fills the 16-byte tag at the start of descriptor: identifier, version (2 up
// to 2.01, 3 from 2.50, 0 without a revision), serial number (0 up to 2.01, 1
// from 2.50, untouched without a revision), CRC over the min(length - 16, 496)
// bytes after the tag, location, checksum. The descriptor must hold
// descriptor_length bytes.
void udf_write_tag(uint8_t* descriptor, TUDF_Revision revision, uint16_t identifier, uint32_t location,
                   uint32_t descriptor_length);
// True when the tag at the start of descriptor has a correct checksum, a CRC
// whose length stays inside descriptor and matches the bytes, and the given
// location. For readers of untrusted media.
bool udf_check_tag(std::span<const uint8_t> descriptor, uint32_t location);

// Two bytes, little-endian BCD of the revision (0x0102 ... 0x0260); nothing for UDF_NONE.
void udf_write_revision(uint8_t* field, TUDF_Revision revision);
// 32-byte entity identifier: flags 0, the identifier's first 23 characters
// from byte 1 (a shorter one leaves the rest as it is), the revision suffix at 24.
void udf_write_regid(uint8_t* field, std::string_view identifier, TUDF_Revision revision);
// 64-byte character set specification: CS0, "OSTA Compressed Unicode".
void udf_write_charspec(uint8_t* field);
// 8-byte extent: length, then location.
void udf_write_extent(uint8_t* field, uint32_t location, uint32_t length);

// 12-byte timestamp. t == 0 writes zeros with type-and-timezone 0x1FFF. With
// convert, t is moved by the machine's UTC offset z at t (t - z, timezone -z),
// which stands for the same instant; a timezone beyond +-720 minutes is written
// as "not specified". A t that cannot be decoded leaves the date fields zero.
void udf_write_timestamp(uint8_t* field, TDateTime t, bool convert);
// The instant of a 12-byte timestamp (UTC when it carries a timezone), 0 for
// an invalid date; stored in out and returned. offset_minutes, when given,
// receives the timezone field (-2047: none).
TDateTime udf_read_timestamp(const uint8_t* field, TDateTime& out, int16_t* offset_minutes = nullptr);

// True when the text has a character above U+00FF.
bool udf_needs_16bit(std::string_view text);
// Bytes of the text in CS0 with its compression id: 0 for the empty text, else
// the UTF-16 units (doubled for the 16-bit form) plus one, at most 1023.
int udf_cs0_length(std::string_view text);
// Writes the text in CS0 into size bytes (compression id, then size - 1 bytes
// of text padded with zeros) and returns the bytes used including the id; an
// empty text zero-fills the field and returns 0. The 16-bit form cuts the name
// with udf_truncate_name to (size - 1) / 2 characters.
int udf_cs0_encode(uint8_t* destination, int size, std::string_view text);
// Text of CS0 bytes (compression id first; the length includes it): id 8 is
// Latin-1 with a last byte below 32 dropped, id 16 UTF-16 big-endian; any other
// id, a zero id or no bytes give the empty text.
std::string udf_cs0_decode(std::span<const uint8_t> bytes);
// A dstring: CS0 in the first field_size - 1 bytes, its length in the last.
void udf_write_dstring(uint8_t* field, std::string_view text, int field_size);

// A name not longer than max_chars is kept; else the part from the last "." is
// kept whole and the part before it cut so that both fill max_chars (nothing
// of the base when the extension alone is longer); without "." the first
// max_chars characters. UTF-16 names (Joliet, UDF) count code units, 8-bit
// names (ISO 9660) bytes.
std::u16string udf_truncate_name(std::u16string_view text, int max_chars);
std::string udf_truncate_name(std::string_view text, int max_chars);

// (block - n mod block) mod block.
int64_t udf_padding(int64_t n, int64_t block);
// Whole 2048-byte sectors holding size bytes.
uint32_t udf_sectors(uint32_t size);
uint64_t udf_sectors(uint64_t size);
// Eight upper-case hexadecimal digits of the MS-DOS date-time word: years since
// 1980 in bits 31-25, month 24-21, day 20-16, hour 15-11, minute 10-5,
// seconds / 2 in 4-0.
std::string udf_dos_time_hex(TDateTime t);
// 16-bit sum of n bytes.
uint16_t udf_byte_sum16(const uint8_t* bytes, size_t n);

// --- Descriptor builders ------------------------------------------------------
// Each fills the caller's zeroed buffer and ends with udf_write_tag. Times are
// UTC. A buffer shorter than the descriptor raises EArgumentOutOfRangeException
// and nothing is written.

// Tag 1, 512 bytes. The application identifier is written from 2.50 on.
void udf_build_primary_volume_descriptor(std::span<uint8_t> d, TUDF_Revision revision, uint32_t sequence_number,
                                         uint32_t location, std::string_view volume_id,
                                         std::string_view volume_set_id, TDateTime recording_time,
                                         std::string_view application_id);
// Tag 2, 512 bytes: where the main and reserve volume descriptor sequences lie.
void udf_build_anchor_volume_descriptor_pointer(std::span<uint8_t> d, TUDF_Revision revision, uint32_t location,
                                                uint32_t main_sequence_location, uint32_t main_sequence_length,
                                                uint32_t reserve_sequence_location,
                                                uint32_t reserve_sequence_length);
// Tag 4, 512 bytes ("*UDF LV Info").
void udf_build_implementation_use_descriptor(std::span<uint8_t> d, TUDF_Revision revision,
                                             uint32_t sequence_number, uint32_t location,
                                             std::string_view logical_volume_id);
// Tag 5, 512 bytes: one read-only partition.
void udf_build_partition_descriptor(std::span<uint8_t> d, TUDF_Revision revision, uint32_t sequence_number,
                                    uint32_t location, uint32_t start, uint32_t length);
// Tag 6 (no tag for UDF_NONE): 446 bytes up to 1.50, 510 from 2.00. From 2.50 on the file set lies in the metadata
// partition (reference 1) described by a second partition map.
void udf_build_logical_volume_descriptor(std::span<uint8_t> d, TUDF_Revision revision, uint32_t sequence_number,
                                         uint32_t location, std::string_view logical_volume_id,
                                         uint32_t integrity_extent_location, uint32_t file_set_location,
                                         uint32_t file_set_sectors, uint32_t metadata_file_location,
                                         uint32_t metadata_mirror_location);
// Tag 7, 24 bytes, no allocation descriptors.
void udf_build_unallocated_space_descriptor(std::span<uint8_t> d, TUDF_Revision revision,
                                            uint32_t sequence_number, uint32_t location);
// Tag 8, 512 bytes.
void udf_build_terminating_descriptor(std::span<uint8_t> d, TUDF_Revision revision, uint32_t location);
// Tag 9, closed, 134 + 8 x (partitions - 1) bytes; one partition per entry of
// size_table (at least one).
void udf_build_integrity_descriptor(std::span<uint8_t> d, TUDF_Revision revision, uint32_t location,
                                    uint64_t next_unique_id, uint32_t file_count, uint32_t directory_count,
                                    std::span<const uint32_t> size_table, TDateTime recording_time);
// Tag 256, 512 bytes; name is both the logical volume and the file set identifier.
void udf_build_file_set_descriptor(std::span<uint8_t> d, TUDF_Revision revision, uint32_t location,
                                   std::string_view name, uint32_t root_icb_location, TDateTime recording_time);
// Size of the identifier of that name (38 + its CS0 bytes, at most 255, rounded
// up to a multiple of 4); 40 for the parent entry (empty name).
uint32_t udf_file_identifier_size(std::string_view name);
// Tag 257; returns its size (udf_file_identifier_size). An empty name makes the
// parent entry. A name longer than 255 CS0 bytes is cut with udf_truncate_name.
uint32_t udf_build_file_identifier(std::span<uint8_t> d, TUDF_Revision revision, uint32_t location,
                                   std::string_view name, bool is_directory, uint32_t icb_location,
                                   uint64_t unique_id);
// Tag 261 up to 2.01, 266 from 2.50 (nothing for UDF_NONE); returns its size.
// The data lies in consecutive sectors from first_data_sector, cut into
// extents of at most kUdfMaxExtentLength bytes. With extended attributes (file
// entries only) the entry also carries "*UDF FreeEASpace" and "*UDF DVD CGMS Info".
uint32_t udf_build_file_entry(std::span<uint8_t> d, TUDF_Revision revision, uint32_t location,
                              uint32_t first_data_sector, uint64_t data_length, const TOn_Media_File_Time& times,
                              uint8_t file_type, uint16_t link_count, uint64_t unique_id,
                              bool with_extended_attributes);

// --- Reading ------------------------------------------------------------------

// Decodes the file entry (tag 261) or extended file entry (tag 266) in sector
// sector_index of partition_image, whose first sector is partition block
// first_block: its extents (partition blocks), total length, times (Biais is
// left as it is), directory flag, link count and the low 32 bits of its unique
// id. Allocation extent descriptors (tag 258) that continue the list must lie
// inside partition_image. False, with no extents, for a sector outside the
// image, a tag that fails udf_check_tag, another tag, or lengths that leave the
// sector; a broken continuation ends the list at the last good extent.
bool udf_read_file_entry(TFragment_Array& extents, std::span<const uint8_t> partition_image, uint32_t sector_index,
                         int64_t& total_length, TOn_Media_File_Time& times, bool& is_directory,
                         uint16_t& link_count, uint32_t& unique_id, uint32_t first_block = 0);

}  // namespace qel
