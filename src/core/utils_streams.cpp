#include "core/utils_streams.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/rtl_exceptions.h"
#include "core/utf_convert.h"
#include "core/utils_bytes.h"
#include "platform/win_errors.h"

namespace qel {

namespace {

// Strings whose length comes from the data are read in pieces, so a damaged
// length fails at the end of the stream instead of allocating gigabytes first.
constexpr uint32_t kStringReadPiece = 1u << 20;
constexpr size_t kCompareChunk = 131072;
constexpr int64_t kSkipByReading = 256;
// A single write_checked call takes at most this many bytes.
constexpr size_t kWritePiece = 1u << 30;

std::string format_message(const char* pattern, int64_t a, int64_t b, int64_t c) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, a, b, c);
  return text;
}

// Reads until count bytes came or the stream gives no more; returns the bytes read.
int64_t read_all(TStream& stream, void* buffer, int64_t count) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t got = stream.Read(bytes + done, count - done);
    if (got <= 0) break;
    done += got;
  }
  return done;
}

[[noreturn]] void raise_read_exact(TStream& stream, int64_t expected, int64_t got) {
  throw EReadError(format_message("Read error at offset %" PRId64 ". Expected size %" PRId64 ", got %" PRId64,
                                  stream.GetPosition(), expected, got));
}

void read_exact_string(TStream& stream, std::string& bytes, uint32_t count) {
  bytes.clear();
  uint32_t done = 0;
  while (done < count) {
    const uint32_t piece = std::min(count - done, kStringReadPiece);
    bytes.resize(done + piece);
    const int64_t got = read_all(stream, bytes.data() + done, piece);
    done += static_cast<uint32_t>(got);
    if (got < piece) {
      bytes.resize(done);
      raise_read_exact(stream, count, done);
    }
  }
}

// Writes all bytes through write_checked, piece by piece; stops at a short count.
int64_t write_all_checked(TStream& stream, const void* buffer, size_t count) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (static_cast<size_t>(done) < count) {
    const auto piece = static_cast<uint32_t>(std::min(count - static_cast<size_t>(done), kWritePiece));
    const uint32_t put = TStreamHelper::write_checked(stream, bytes + done, piece);
    done += put;
    if (put < piece) break;
  }
  return done;
}

std::array<uint8_t, 4> le32_bytes(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

uint32_t le32_value(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

uint32_t read_le32_exact(TStream& stream) {
  uint8_t bytes[4];
  TStreamHelper::read_exact(stream, bytes, 4);
  return le32_value(bytes);
}

// Reads one vint into buffer (room for kVintMaxBytes); returns its length.
int read_vint_bytes(TStream& stream, uint8_t* buffer) {
  TStreamHelper::read_exact(stream, buffer, 1);
  const int length = vint_length(buffer);
  if (length > 1) TStreamHelper::read_exact(stream, buffer + 1, static_cast<uint32_t>(length - 1));
  return length;
}

std::string position_error(const char* prefix, TStream& stream) {
  const int64_t position = stream.GetPosition();
  char text[96];
  std::snprintf(text, sizeof text, "%s%" PRId64 "(0x%08" PRIX64 ")", prefix, position,
                static_cast<uint64_t>(position));
  std::string message = text;
  const uint32_t code = get_last_error();
  if (code != 0) {
    std::snprintf(text, sizeof text, " syserror: 0x%08" PRIX32 " [", code);
    message += text;
    message += system_error_text(code);
    message += "]";
  }
  return message;
}

}  // namespace

// --- exact transfer and vints ------------------------------------------------

uint32_t TStreamHelper::read_exact(TStream& stream, void* buffer, uint32_t count) {
  const int64_t got = read_all(stream, buffer, count);
  if (got < count) raise_read_exact(stream, count, got);
  return count;
}

uint32_t TStreamHelper::write_checked(TStream& stream, const void* buffer, uint32_t count) {
  const int64_t put = stream.Write(buffer, count);
  if (put < 0) {
    throw EWriteError(format_message("Write error at offset %" PRId64 ". Expected size %" PRId64 ", got %" PRId64,
                                     stream.GetPosition(), count, put));
  }
  return static_cast<uint32_t>(std::min<int64_t>(put, count));
}

int TStreamHelper::read_vint32(TStream& stream, uint32_t& value) {
  uint8_t buffer[kVintMaxBytes];
  int length = read_vint_bytes(stream, buffer);
  value = static_cast<uint32_t>(vint_decode(buffer, length));
  return length;
}

int TStreamHelper::read_svint32(TStream& stream, int32_t& value) {
  uint8_t buffer[kVintMaxBytes];
  int length = read_vint_bytes(stream, buffer);
  value = static_cast<int32_t>(svint_decode(buffer, length));
  return length;
}

int TStreamHelper::read_vint64(TStream& stream, uint64_t& value) {
  uint8_t buffer[kVintMaxBytes];
  int length = read_vint_bytes(stream, buffer);
  value = vint_decode(buffer, length);
  return length;
}

int TStreamHelper::write_vint(TStream& stream, int64_t value) {
  uint8_t buffer[kVintMaxBytes];
  const int length = vint_encode(value, buffer);
  return static_cast<int>(write_checked(stream, buffer, static_cast<uint32_t>(length)));
}

int TStreamHelper::write_vint_signed(TStream& stream, int64_t value) {
  uint8_t buffer[kVintMaxBytes];
  const int length = svint_encode(value, buffer);
  return static_cast<int>(write_checked(stream, buffer, static_cast<uint32_t>(length)));
}

// --- strings -------------------------------------------------------------------

int64_t TStreamHelper::write_ansi_vint(TStream& stream, std::string_view bytes) {
  int64_t written = write_vint_signed(stream, static_cast<int64_t>(bytes.size()));
  if (!bytes.empty()) written += write_all_checked(stream, bytes.data(), bytes.size());
  return written;
}

// Strings already hold UTF-8, so the UTF-8 forms store their bytes unchanged.
int64_t TStreamHelper::write_utf8_string(TStream& stream, std::string_view text) {
  return write_ansi_vint(stream, text);
}

int64_t TStreamHelper::read_ansi_vint(TStream& stream, std::string& bytes) {
  uint32_t length = 0;
  const int consumed = read_vint32(stream, length);
  read_exact_string(stream, bytes, length);
  return consumed + int64_t{length};
}

int64_t TStreamHelper::read_utf8_string(TStream& stream, std::string& text) { return read_ansi_vint(stream, text); }

int64_t TStreamHelper::write_ansi_len32(TStream& stream, std::string_view bytes) {
  const auto length = le32_bytes(static_cast<uint32_t>(bytes.size()));
  int64_t written = write_checked(stream, length.data(), 4);
  if (!bytes.empty()) written += write_all_checked(stream, bytes.data(), bytes.size());
  return written;
}

int64_t TStreamHelper::write_utf8_string32(TStream& stream, std::string_view text) {
  return write_ansi_len32(stream, text);
}

int64_t TStreamHelper::read_ansi_len32(TStream& stream, std::string& bytes) {
  const uint32_t length = read_le32_exact(stream);
  read_exact_string(stream, bytes, length);
  return 4 + int64_t{length};
}

int64_t TStreamHelper::read_utf8_string32(TStream& stream, std::string& text) { return read_ansi_len32(stream, text); }

int64_t TStreamHelper::write_string_array(TStream& stream, const std::vector<std::string>& items, bool vint_form) {
  int64_t written = 0;
  if (vint_form) {
    written += write_vint_signed(stream, static_cast<int64_t>(items.size()));
    for (const auto& item : items) written += write_utf8_string(stream, item);
  } else {
    const auto count = le32_bytes(static_cast<uint32_t>(items.size()));
    written += write_checked(stream, count.data(), 4);
    for (const auto& item : items) written += write_utf8_string32(stream, item);
  }
  return written;
}

int64_t TStreamHelper::read_string_array(TStream& stream, std::vector<std::string>& items, bool vint_form) {
  items.clear();
  int64_t consumed = 0;
  uint32_t count = 0;
  if (vint_form) {
    consumed += read_vint32(stream, count);
  } else {
    count = read_le32_exact(stream);
    consumed += 4;
  }
  // No reserve: the count comes from the data and may be damaged.
  for (uint32_t i = 0; i < count; ++i) {
    std::string item;
    consumed += vint_form ? read_utf8_string(stream, item) : read_utf8_string32(stream, item);
    items.push_back(std::move(item));
  }
  return consumed;
}

int64_t TStreamHelper::read_line(TStream& stream, std::string& line) {
  line.clear();
  uint8_t byte = 0;
  while (stream.Read(&byte, 1) == 1) {
    if (byte == 0) break;
    line.push_back(static_cast<char>(byte));
    if (byte == '\r' || byte == '\n') {
      const uint8_t pair = byte == '\r' ? '\n' : '\r';
      uint8_t next = 0;
      // Step back only over a byte that was read: at the end of the stream there
      // is none, and stepping back would return the same ending forever.
      if (stream.Read(&next, 1) == 1) {
        if (next == pair) {
          line.push_back(static_cast<char>(next));
        } else {
          stream.Seek(-1, TSeekOrigin::soCurrent);
        }
      }
      break;
    }
  }
  return static_cast<int64_t>(line.size());
}

void TStreamHelper::read_ansi_chars(TStream& stream, std::string& text, uint32_t count) {
  std::string bytes(count, '\0');
  read_buffer(stream, bytes.data(), count);
  text = chars_from_bytes(bytes);
}

int64_t TStreamHelper::write_wide_chars(TStream& stream, std::string_view text) {
  const std::u16string units = utf8_to_utf16(text);
  std::vector<uint8_t> bytes;
  bytes.reserve(units.size() * 2);
  for (const char16_t unit : units) {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return write_all_checked(stream, bytes.data(), bytes.size());
}

int64_t TStreamHelper::write_ansi_chars(TStream& stream, std::string_view text) {
  int64_t written = 0;
  for (const char byte : low_bytes_of_chars(text)) written += write_checked(stream, &byte, 1);
  return written;
}

int64_t TStreamHelper::write_ansi_text(TStream& stream, std::string_view bytes) {
  return write_all_checked(stream, bytes.data(), bytes.size());
}

int64_t TStreamHelper::write_utf8_text(TStream& stream, std::string_view text) {
  return write_ansi_text(stream, text);
}

// --- boolean forms -------------------------------------------------------------

bool TStreamHelper::try_read(TStream& stream, void* buffer, int64_t count) {
  if (count <= 0) return count == 0;
  return read_all(stream, buffer, count) == count;
}

bool TStreamHelper::try_write(TStream& stream, const void* buffer, int64_t count) {
  if (count <= 0) return count == 0;
  return stream.Write(buffer, count) == count;
}

bool TStreamHelper::try_read_u32(TStream& stream, uint32_t& value) { return try_read(stream, &value, 4); }

bool TStreamHelper::try_write_u32(TStream& stream, uint32_t value) { return try_write(stream, &value, 4); }

bool TStreamHelper::try_read_byte(TStream& stream, uint8_t& value) { return try_read(stream, &value, 1); }

bool TStreamHelper::try_write_byte(TStream& stream, const uint8_t& value) { return try_write(stream, &value, 1); }

bool TStreamHelper::try_write_byte_value(TStream& stream, uint8_t value) { return try_write(stream, &value, 1); }

bool TStreamHelper::try_read_u16_be(TStream& stream, uint16_t& value) {
  const bool ok = try_read(stream, &value, 2);
  value = std::endian::native == std::endian::little ? swap16(value) : value;
  return ok;
}

bool TStreamHelper::try_read_u24_be(TStream& stream, uint32_t& value) {
  uint8_t bytes[3] = {0, 0, 0};
  const bool ok = try_read(stream, bytes, 3);
  value = uint32_t{bytes[0]} << 16 | uint32_t{bytes[1]} << 8 | bytes[2];
  return ok;
}

bool TStreamHelper::try_read_u32_be(TStream& stream, uint32_t& value) {
  const bool ok = try_read(stream, &value, 4);
  value = std::endian::native == std::endian::little ? swap32u(value) : value;
  return ok;
}

bool TStreamHelper::try_write_u16_be(TStream& stream, uint16_t value) {
  return try_write_byte_value(stream, static_cast<uint8_t>(value >> 8)) &&
         try_write_byte_value(stream, static_cast<uint8_t>(value));
}

bool TStreamHelper::try_write_u32_be(TStream& stream, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!try_write_byte_value(stream, static_cast<uint8_t>(value >> shift))) return false;
  }
  return true;
}

bool stream_write_zeros(TStream& stream, int64_t count) {
  if (count <= 0) return count == 0;
  const std::vector<uint8_t> zeros(static_cast<size_t>(count), 0);
  return TStreamHelper::try_write(stream, zeros.data(), count);
}

// --- raising forms ---------------------------------------------------------------

void TStreamHelper::check_read(TStream& stream, bool ok) {
  if (!ok) throw EReadError(position_error("Read error at position ", stream));
}

void TStreamHelper::check_write(TStream& stream, bool ok) {
  if (!ok) throw EWriteError(position_error("Write error at position ", stream));
}

void TStreamHelper::read_u16_be(TStream& stream, uint16_t& value) { check_read(stream, try_read_u16_be(stream, value)); }

void TStreamHelper::read_u24_be(TStream& stream, uint32_t& value) { check_read(stream, try_read_u24_be(stream, value)); }

void TStreamHelper::read_u32(TStream& stream, uint32_t& value) { check_read(stream, try_read_u32(stream, value)); }

void TStreamHelper::read_u64_le(TStream& stream, uint64_t& value) {
  uint8_t bytes[8];
  read_buffer(stream, bytes, 8);
  value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
}

void TStreamHelper::read_u32_be(TStream& stream, uint32_t& value) { check_read(stream, try_read_u32_be(stream, value)); }

void TStreamHelper::read_byte_to(TStream& stream, uint8_t& value) { check_read(stream, try_read_byte(stream, value)); }

uint8_t TStreamHelper::read_byte(TStream& stream) {
  uint8_t value = 0;
  read_byte_to(stream, value);
  return value;
}

void TStreamHelper::read_buffer(TStream& stream, void* buffer, int64_t count) {
  check_read(stream, try_read(stream, buffer, count));
}

void TStreamHelper::read_bytes(TStream& stream, std::vector<uint8_t>& bytes) {
  read_buffer(stream, bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TStreamHelper::write_u32(TStream& stream, uint32_t value) { check_write(stream, try_write_u32(stream, value)); }

void TStreamHelper::write_u64_le(TStream& stream, uint64_t value) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  write_buffer(stream, bytes, 8);
}

void TStreamHelper::write_byte_value(TStream& stream, uint8_t value) {
  check_write(stream, try_write_byte_value(stream, value));
}

void TStreamHelper::write_byte(TStream& stream, const uint8_t& value) { check_write(stream, try_write_byte(stream, value)); }

void TStreamHelper::write_buffer(TStream& stream, const void* buffer, int64_t count) {
  check_write(stream, try_write(stream, buffer, count));
}

void TStreamHelper::write_zeros(TStream& stream, int64_t count) { check_write(stream, stream_write_zeros(stream, count)); }

void TStreamHelper::write_ansi(TStream& stream, std::string_view bytes) {
  write_buffer(stream, bytes.data(), static_cast<int64_t>(bytes.size()));
}

uint16_t stream_read_u16_be(TStream& stream) {
  uint16_t value = 0;
  TStreamHelper::read_u16_be(stream, value);
  return value;
}

uint32_t stream_read_u24_be(TStream& stream) {
  uint32_t value = 0;
  TStreamHelper::read_u24_be(stream, value);
  return value;
}

uint32_t stream_read_u32_be(TStream& stream) {
  uint32_t value = 0;
  TStreamHelper::read_u32_be(stream, value);
  return value;
}

uint8_t stream_read_byte(TStream& stream) { return TStreamHelper::read_byte(stream); }

uint64_t stream_read_u64_le(TStream& stream) {
  uint64_t value = 0;
  TStreamHelper::read_u64_le(stream, value);
  return value;
}

// --- positioning and slots -------------------------------------------------------

bool TStreamHelper::skip(TStream& stream, int64_t count) {
  if (count == 0) return true;
  if (count < 0) return false;
  if (count > kSkipByReading) return seek_forward(stream, count);
  uint8_t scratch[kSkipByReading];
  return read_all(stream, scratch, count) == count;
}

bool TStreamHelper::seek_forward(TStream& stream, int64_t count) {
  if (count == 0) return true;
  const int64_t before = stream.GetPosition();
  return stream.Seek(count, TSeekOrigin::soCurrent) == before + count;
}

bool TStreamHelper::seek_if_needed(TStream& stream, int64_t position) {
  if (stream.GetPosition() == position) return false;
  return stream.Seek(position, TSeekOrigin::soBeginning) == position;
}

void TStreamHelper::reserve_length32(TStream& stream, int64_t& slot_end) {
  slot_end = stream.Seek(4, TSeekOrigin::soCurrent);
}

void TStreamHelper::patch_length32(TStream& stream, int64_t slot_end) {
  const int64_t current = stream.GetPosition();
  const int64_t distance = current - slot_end;
  // A negative distance (current position before the slot) cannot be stored either.
  if (distance < 0 || distance > int64_t{0xFFFFFFFF}) {
    char text[128];
    std::snprintf(text, sizeof text, "Write error at offset %" PRId64 ". Distance exceed 4 Gb. Use 64 bits values",
                  slot_end);
    throw EWriteError(text);
  }
  stream.Seek(slot_end - 4, TSeekOrigin::soBeginning);
  auto stored = static_cast<uint32_t>(distance);
  if constexpr (std::endian::native == std::endian::big) stored = swap32u(stored);
  write_u32(stream, stored);
  stream.Seek(current, TSeekOrigin::soBeginning);
}

void TStreamHelper::read_length32_end(TStream& stream, int64_t& data_end) {
  uint32_t length = 0;
  read_u32(stream, length);
  if constexpr (std::endian::native == std::endian::big) length = swap32u(length);
  data_end = stream.GetPosition() + length;
}

bool stream_compare_bytes(TStream& stream, std::span<const uint8_t> bytes, bool whole_stream) {
  const auto length = static_cast<int64_t>(bytes.size());
  if (whole_stream) {
    stream.SetPosition(0);
    if (stream.GetSize() != length) return false;
  } else if (stream.GetSize() - stream.GetPosition() < length) {
    return false;
  }
  std::vector<uint8_t> scratch(std::min(bytes.size(), kCompareChunk));
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t chunk = std::min(bytes.size() - done, scratch.size());
    if (read_all(stream, scratch.data(), static_cast<int64_t>(chunk)) != static_cast<int64_t>(chunk)) return false;
    if (std::memcmp(scratch.data(), bytes.data() + done, chunk) != 0) return false;
    done += chunk;
  }
  return true;
}

}  // namespace qel
