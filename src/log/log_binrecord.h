// The framing every log object shares in the binary log form: a 16-byte header
// naming the payload's class by a 32-bit tag and protecting itself and the
// payload with checksums, then the payload bytes. A binary log file is the
// magic text followed by records back to back.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/rtl_stream.h"

namespace qel {

struct TBinLogHeader {
  uint32_t block_id = 0;   // class tag of the payload
  uint32_t hdr_hash = 0;   // checksum of the 16 header bytes with this field 0
  uint32_t data_size = 0;  // payload length in bytes
  uint32_t data_hash = 0;  // checksum of the payload
  int64_t _header_offset = -1;  // stream position of the header last written or read (not stored)

  static TBinLogHeader Prepare(uint32_t class_tag) { return TBinLogHeader{class_tag, 0, 0, 0, -1}; }
};

inline constexpr std::string_view log_bin_magic = "QEL BINLOG FMT01";

// The tag of a log class: FNV-1a over the UTF-16LE text "qel_log", continued
// over the class name followed by "01".
uint32_t log_class_tag(std::string_view class_name);

// The class tags, computed once.
uint32_t log_tag_text_entry();
uint32_t log_tag_context();
uint32_t log_tag_category();
uint32_t log_tag_event();
uint32_t log_tag_group();
uint32_t log_tag_root();

// The two checksums of a record.
uint32_t log_bin_header_hash(const TBinLogHeader& header);
uint32_t log_bin_data_hash(const void* data, uint64_t size);

// Writes header and payload (from the payload's position to its end); on a
// short write the destination goes back to where the record began and the
// result is false.
bool log_bin_write_record(TBinLogHeader& header, TStream& destination, TMemoryStream& payload);
// Reads one record and checks both checksums; the payload stream is refilled
// and rewound. On any failure (short header, damaged header or payload, a
// payload past the end, an empty payload) the source goes back to the record's
// first byte and the result is false.
bool log_bin_read_record(TBinLogHeader& header, TStream& source, TMemoryStream& payload);

// Reads the magic; on a mismatch the position is restored and the result false.
bool log_bin_read_magic(TStream& source);
void log_bin_write_magic(TStream& destination);

}  // namespace qel
