#include "log/log_binrecord.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/utf_convert.h"
#include "core/rtl_exceptions.h"
#include "crypto/crypto_fast_hash.h"

namespace qel {

namespace {

constexpr int64_t kCopyStep = 1048576;

uint32_t fnv1a_utf16(std::string_view text, uint32_t h) {
  for (char16_t unit : utf8_to_utf16(text)) {
    h = (h ^ static_cast<uint8_t>(unit)) * 16777619u;
    h = (h ^ static_cast<uint8_t>(unit >> 8)) * 16777619u;
  }
  return h;
}

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get_le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void header_bytes(const TBinLogHeader& h, uint8_t out[16]) {
  put_le32(out, h.block_id);
  put_le32(out + 4, h.hdr_hash);
  put_le32(out + 8, h.data_size);
  put_le32(out + 12, h.data_hash);
}

// Copies count bytes in steps of at most 1 MiB; returns the count copied.
int64_t copy_stepped(TStream& from, TStream& to, int64_t count) {
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(count, kCopyStep)));
  int64_t copied = 0;
  while (copied < count) {
    const int64_t step = std::min(count - copied, kCopyStep);
    const int64_t got = from.Read(buffer.data(), step);
    if (got <= 0) break;
    const int64_t put = to.Write(buffer.data(), got);
    if (put > 0) copied += put;
    if (put != got) break;
  }
  return copied;
}

}  // namespace

uint32_t log_class_tag(std::string_view class_name) {
  const uint32_t h = fnv1a_utf16("qel_log", 0x811C9DC5u);
  return fnv1a_utf16(std::string(class_name) + "01", h);
}

uint32_t log_tag_text_entry() {
  static const uint32_t tag = log_class_tag("TLogTextFormatEntry");
  return tag;
}
uint32_t log_tag_context() {
  static const uint32_t tag = log_class_tag("TLogContext");
  return tag;
}
uint32_t log_tag_category() {
  static const uint32_t tag = log_class_tag("TLogCategory");
  return tag;
}
uint32_t log_tag_event() {
  static const uint32_t tag = log_class_tag("TLogEvent");
  return tag;
}
uint32_t log_tag_group() {
  static const uint32_t tag = log_class_tag("TLogGroup");
  return tag;
}
uint32_t log_tag_root() {
  static const uint32_t tag = log_class_tag("TLogRoot");
  return tag;
}

uint32_t log_bin_header_hash(const TBinLogHeader& header) {
  TBinLogHeader copy = header;
  copy.hdr_hash = 0;
  uint8_t bytes[16];
  header_bytes(copy, bytes);
  const uint64_t h = hash64("qel_log_header", hash64_seed());
  return hash64_fold(hash64(bytes, 16, h));
}

uint32_t log_bin_data_hash(const void* data, uint64_t size) {
  const uint64_t h = hash64("qel_log_data", hash64_seed());
  return hash64_fold(hash64(data, size, h));
}

bool log_bin_write_record(TBinLogHeader& header, TStream& destination, TMemoryStream& payload) {
  header._header_offset = destination.GetPosition();
  const int64_t start = payload.GetPosition();
  const int64_t size = std::max<int64_t>(0, payload.GetSize() - start);
  if (size > 0xFFFFFFFFll) return false;
  header.data_size = static_cast<uint32_t>(size);
  header.data_hash = log_bin_data_hash(payload.Memory() + start, static_cast<uint64_t>(size));
  header.hdr_hash = log_bin_header_hash(header);
  uint8_t bytes[16];
  header_bytes(header, bytes);
  if (destination.Write(bytes, 16) != 16) {
    destination.SetPosition(header._header_offset);
    return false;
  }
  if (copy_stepped(payload, destination, size) != size) {
    destination.SetPosition(header._header_offset);
    return false;
  }
  return true;
}

bool log_bin_read_record(TBinLogHeader& header, TStream& source, TMemoryStream& payload) {
  const int64_t start = source.GetPosition();
  header._header_offset = start;
  auto fail = [&] {
    source.SetPosition(start);
    payload.SetPosition(0);
    return false;
  };
  uint8_t bytes[16];
  if (source.Read(bytes, 16) != 16) return fail();
  header.block_id = get_le32(bytes);
  header.hdr_hash = get_le32(bytes + 4);
  header.data_size = get_le32(bytes + 8);
  header.data_hash = get_le32(bytes + 12);
  if (log_bin_header_hash(header) != header.hdr_hash) return fail();
  const int64_t remaining = source.GetSize() - source.GetPosition();
  if (header.data_size == 0 || remaining < int64_t{header.data_size}) return fail();
  payload.SetPosition(0);
  payload.SetSize(0);
  if (copy_stepped(source, payload, header.data_size) != int64_t{header.data_size}) return fail();
  payload.SetSize(header.data_size);
  payload.SetPosition(0);
  if (log_bin_data_hash(payload.Memory(), header.data_size) != header.data_hash) return fail();
  return true;
}

bool log_bin_read_magic(TStream& source) {
  const int64_t start = source.GetPosition();
  char bytes[16];
  if (source.Read(bytes, 16) != 16 || std::memcmp(bytes, log_bin_magic.data(), 16) != 0) {
    source.SetPosition(start);
    return false;
  }
  return true;
}

void log_bin_write_magic(TStream& destination) { destination.WriteBuffer(log_bin_magic.data(), 16); }

}  // namespace qel
