// Helpers every binary reader and writer uses on top of a TStream: exact reads
// and writes that raise with the stream position in the message, boolean try
// forms, big-endian integers, vints, length-prefixed strings, lines, string
// arrays, 32-bit length slots filled in afterwards, skipping, and comparing the
// stream's contents with a byte array. They hold no state.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/rtl_stream.h"

namespace qel {

struct TStreamHelper {
  // --- exact transfer and vints -------------------------------------------
  // Reads count bytes; raises EReadError when fewer came. Returns count.
  static uint32_t read_exact(TStream& stream, void* buffer, uint32_t count);
  // Writes count bytes; returns what the stream took (a short count is returned,
  // not raised); raises EWriteError when the stream reports a failure.
  static uint32_t write_checked(TStream& stream, const void* buffer, uint32_t count);

  // Vint reads return the bytes consumed and raise EReadError when the stream
  // ends inside the vint.
  static int read_vint32(TStream& stream, uint32_t& value);   // unsigned, truncated
  static int read_svint32(TStream& stream, int32_t& value);   // signed, truncated
  static int read_vint64(TStream& stream, uint64_t& value);   // unsigned
  // Unsigned rule (one byte holds 0..126); returns bytes written (0 when the
  // value cannot be written).
  static int write_vint(TStream& stream, int64_t value);
  // Signed rule (one byte holds -64..63).
  static int write_vint_signed(TStream& stream, int64_t value);

  // --- strings ------------------------------------------------------------
  // Vint strings: signed-rule length, then the bytes. Return bytes written/consumed.
  static int64_t write_ansi_vint(TStream& stream, std::string_view bytes);
  static int64_t write_utf8_string(TStream& stream, std::string_view text);
  static int64_t read_ansi_vint(TStream& stream, std::string& bytes);
  static int64_t read_utf8_string(TStream& stream, std::string& text);
  // 32-bit strings: 4-byte little-endian length, then the bytes.
  static int64_t write_ansi_len32(TStream& stream, std::string_view bytes);
  static int64_t write_utf8_string32(TStream& stream, std::string_view text);
  static int64_t read_ansi_len32(TStream& stream, std::string& bytes);
  static int64_t read_utf8_string32(TStream& stream, std::string& text);
  // Arrays of strings, with vint or 32-bit count and element lengths.
  static int64_t write_string_array(TStream& stream, const std::vector<std::string>& items, bool vint_form);
  static int64_t read_string_array(TStream& stream, std::vector<std::string>& items, bool vint_form);
  // Reads one line, its CR, LF, CR LF or LF CR ending included; a zero byte ends
  // the line and is not stored. Returns the length stored (0 at the end).
  static int64_t read_line(TStream& stream, std::string& line);
  // Reads count bytes (raising); each byte becomes the character of that code
  // (U+0000..U+00FF), stored as UTF-8.
  static void read_ansi_chars(TStream& stream, std::string& text, uint32_t count);
  // The UTF-16LE code units of text, no prefix. Returns bytes written.
  static int64_t write_wide_chars(TStream& stream, std::string_view text);
  // The low byte of each UTF-16 unit of text, one write per character.
  static int64_t write_ansi_chars(TStream& stream, std::string_view text);
  static int64_t write_ansi_text(TStream& stream, std::string_view bytes);
  static int64_t write_utf8_text(TStream& stream, std::string_view text);

  // --- boolean forms: true when every byte was transferred ------------------
  static bool try_read(TStream& stream, void* buffer, int64_t count);
  static bool try_write(TStream& stream, const void* buffer, int64_t count);
  static bool try_read_u32(TStream& stream, uint32_t& value);  // as stored in memory
  static bool try_write_u32(TStream& stream, uint32_t value);
  static bool try_read_byte(TStream& stream, uint8_t& value);
  static bool try_write_byte(TStream& stream, const uint8_t& value);
  static bool try_write_byte_value(TStream& stream, uint8_t value);
  // Big-endian reads; the caller's variable is byte-swapped even after a short read.
  static bool try_read_u16_be(TStream& stream, uint16_t& value);
  static bool try_read_u24_be(TStream& stream, uint32_t& value);  // top byte cleared
  static bool try_read_u32_be(TStream& stream, uint32_t& value);
  static bool try_write_u16_be(TStream& stream, uint16_t value);
  static bool try_write_u32_be(TStream& stream, uint32_t value);

  // --- raising forms (EReadError / EWriteError through check_read/check_write)
  static void read_u16_be(TStream& stream, uint16_t& value);
  static void read_u24_be(TStream& stream, uint32_t& value);
  static void read_u32(TStream& stream, uint32_t& value);
  // Eight bytes, least significant first, whatever the machine's byte order.
  static void read_u64_le(TStream& stream, uint64_t& value);
  static void read_u32_be(TStream& stream, uint32_t& value);
  static void read_byte_to(TStream& stream, uint8_t& value);
  static uint8_t read_byte(TStream& stream);
  static void read_buffer(TStream& stream, void* buffer, int64_t count);
  static void read_bytes(TStream& stream, std::vector<uint8_t>& bytes);  // fills its current size
  static void write_u32(TStream& stream, uint32_t value);
  static void write_u64_le(TStream& stream, uint64_t value);
  static void write_byte_value(TStream& stream, uint8_t value);
  static void write_byte(TStream& stream, const uint8_t& value);
  static void write_buffer(TStream& stream, const void* buffer, int64_t count);
  static void write_zeros(TStream& stream, int64_t count);
  static void write_ansi(TStream& stream, std::string_view bytes);

  // Raise EReadError / EWriteError naming the stream position and the calling
  // thread's last error when ok is false.
  static void check_read(TStream& stream, bool ok);
  static void check_write(TStream& stream, bool ok);

  // --- positioning and length slots -----------------------------------------
  // Moves count bytes forward: seeks beyond 256 bytes, reads up to 256. True
  // when the whole distance was covered.
  static bool skip(TStream& stream, int64_t count);
  static bool seek_forward(TStream& stream, int64_t count);
  // Sets the position only when it differs; true when it moved.
  static bool seek_if_needed(TStream& stream, int64_t position);
  // Leaves room for a 4-byte length and gives the position after it.
  static void reserve_length32(TStream& stream, int64_t& slot_end);
  // Fills the slot ending at slot_end with the distance to the current position.
  static void patch_length32(TStream& stream, int64_t slot_end);
  // Reads a 4-byte length and gives the position where the counted data ends.
  static void read_length32_end(TStream& stream, int64_t& data_end);
};

bool stream_write_zeros(TStream& stream, int64_t count);
// Raising big-endian and byte reads that return the value.
uint16_t stream_read_u16_be(TStream& stream);
uint32_t stream_read_u24_be(TStream& stream);
uint32_t stream_read_u32_be(TStream& stream);
uint8_t stream_read_byte(TStream& stream);
// Raising little-endian 64-bit read that returns the value.
uint64_t stream_read_u64_le(TStream& stream);
// True when the stream holds exactly bytes: the whole stream from 0 when
// whole_stream is set, else at least that many bytes from the current position.
bool stream_compare_bytes(TStream& stream, std::span<const uint8_t> bytes, bool whole_stream);

}  // namespace qel
