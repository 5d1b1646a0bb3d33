// The byte layer under every Blu-ray (BDMV) and AVCHD file model. Multi-byte
// integers of these files are big-endian and bit fields are numbered from the
// most significant bit of their field. Here: fixed-size raw fields
// (TBdmvByteIO, TBdmvUnknownIO), stream writers, the in-memory file image with
// patched start addresses (THDPersisHexFileReader), the byte string
// THDByteCollection, the bit array TBinaryNumber and the file-kind probes.
// Texts are stored one byte per character (the low byte of each UTF-16 unit).
#pragma once

#include <bitset>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/rtl_classes.h"
#include "core/rtl_datetime.h"
#include "core/rtl_stream.h"

namespace qel {

// Raises EReadError when fewer than count bytes are left in the stream (of a
// known size) after its position. The message names the stream's file (when
// it has one), the field and both counts. Every reader of BD data calls this
// before it reads or allocates for a length it did not choose itself.
void bd_need(TStream& stream, int64_t count, std::string_view field);
// The bytes left after the position; -1 when the stream cannot tell.
int64_t bd_bytes_left(TStream& stream);
// "<path>: " for a stream over a file, else nothing: the start of a read
// error's message.
std::string bd_file_prefix(TStream& stream);

// Fixed-size fields of a BD file, big-endian. A stream that ends inside the
// field raises EReadError "Read error at position <n>(0x...): <file>: <field>
// needs <count> bytes, only <left> left", before anything is read.
uint8_t bd_read_u8(TStream& stream, std::string_view field);
uint16_t bd_read_u16(TStream& stream, std::string_view field);
uint32_t bd_read_u32(TStream& stream, std::string_view field);
// count bytes, one character per byte.
std::string bd_read_chars(TStream& stream, int32_t count, std::string_view field);
// count raw bytes.
std::vector<uint8_t> bd_read_bytes(TStream& stream, int64_t count, std::string_view field);
// Passes over count bytes of a reserved field.
void bd_skip(TStream& stream, int64_t count, std::string_view field);

// --- stream writers: true when every byte was written ----------------------
bool WriteAsByte(TStream& stream, uint8_t value);
bool WriteAsWord(TStream& stream, uint16_t value);
bool WriteAsLongWord(TStream& stream, uint32_t value);
// One byte per character (the low 8 bits of each UTF-16 code unit); no length,
// no terminator.
bool WriteAsChars(TStream& stream, std::string_view text);
// The same, raising EWriteError when the stream takes fewer bytes.
void bd_write_u8(TStream& stream, uint8_t value);
void bd_write_u16(TStream& stream, uint16_t value);
void bd_write_u32(TStream& stream, uint32_t value);
void bd_write_chars(TStream& stream, std::string_view text);
// Exactly width bytes: the characters as bd_write_chars writes them, cut to
// width or followed by zero bytes (a fixed-size name or indicator field).
void bd_write_fixed_chars(TStream& stream, std::string_view text, int32_t width);

// A field of raw bytes inside a file block (reserved areas, packed flag words).
class TBdmvByteIO {
 public:
  TBdmvByteIO() = default;
  virtual ~TBdmvByteIO() = default;
  TBdmvByteIO(const TBdmvByteIO&) = default;
  TBdmvByteIO& operator=(const TBdmvByteIO&) = default;

  // The target gets its own copy of the bytes (a TBdmvUnknownIO target also
  // takes the source's size when the source is one).
  virtual void Assign(const TBdmvByteIO& source);

  void Clear() { FReservedData.clear(); }
  // Reads count bytes from the stream: with replace, the array becomes count
  // bytes filled from 0; otherwise the bytes go behind the old ones. Returns
  // the bytes delivered (0 for a count of 0 or less). A count beyond the bytes
  // left raises EReadError before anything is allocated.
  virtual int32_t ReadBytes(TStream& source, int32_t count, bool replace);
  // Writes count bytes from offset (a negative count: the whole array). Raises
  // EWriteError when the stream takes fewer.
  void WriteBytes(TStream& destination, int32_t offset, int32_t count) const;
  // The first count bytes (all when negative) as upper-case hexadecimal pairs
  // separated by a blank; shown gets the number of bytes shown.
  std::string ToHexString(int32_t count, int32_t* shown = nullptr) const;
  // One line per line_size bytes of the first count bytes (all when negative):
  // the hexadecimal pairs, three blanks, the bytes as characters. Returns the
  // number of bytes shown.
  int32_t ToHexLines(TStringList& lines, int32_t count, int32_t line_size) const;

  const std::vector<uint8_t>& Bytes() const { return FReservedData; }

 protected:
  std::vector<uint8_t> FReservedData;
};

// A field of exactly Size bytes, readable and writable as big-endian numbers.
class TBdmvUnknownIO : public TBdmvByteIO {
 public:
  explicit TBdmvUnknownIO(int32_t data_size);

  void Assign(const TBdmvByteIO& source) override;

  int32_t Size() const { return FdataSize; }

  // Getters raise EArgumentOutOfRangeException "Trying to read outside of
  // buffer", setters "Trying to write outside of buffer", when the bytes at
  // index do not lie inside the field; the buffer is then unchanged. Setters
  // store the low 8, 16, 24 or 32 bits of the value.
  uint8_t GetAsByte(int32_t index) const;
  uint16_t GetAsWord(int32_t index) const;
  uint32_t GetAs24(int32_t index) const;
  uint32_t GetAsLongWord(int32_t index) const;
  void SetAsByte(int32_t index, uint32_t value);
  void SetAsWord(int32_t index, uint32_t value);
  void SetAs24(int32_t index, uint32_t value);
  void SetAsLongWord(int32_t index, uint32_t value);

  // The whole field as one number (sizes 1 to 4); other sizes raise
  // EInvalidCast "Trying to write outside of buffer".
  int32_t NumValue() const;
  void SetNumValue(int32_t value);

  // Refills the field with Size bytes of the stream.
  void read(TStream& source) { ReadBytes(source, FdataSize, true); }
  void write(TStream& destination) const { WriteBytes(destination, 0, FdataSize); }
  std::string write() const { return ToHexString(FdataSize); }
  void write(std::string& text) const { text = ToHexString(FdataSize); }
  void write(TStringList& lines, int32_t line_size) const { ToHexLines(lines, FdataSize, line_size); }

 private:
  uint32_t get_be(int32_t index, int width) const;
  void set_be(int32_t index, int width, uint32_t value);

  int32_t FdataSize = 0;
};

class THDByteCollection;

// The in-memory image of a file being written (index and movie-object files):
// the fields are appended at the caller's position, start addresses known only
// at the end are patched in, and the image goes out in one write.
class THDPersisHexFileReader {
 public:
  virtual ~THDPersisHexFileReader() = default;

 protected:
  // Each appender writes at pos, grows the image as needed and advances pos.
  void AddByte(uint8_t value, uint32_t& pos);
  void AddWord(uint16_t value, uint32_t& pos);
  void AddLongWord(uint32_t value, uint32_t& pos);
  // The low 8 bits of each UTF-16 unit of the text.
  void AddString(std::string_view text, uint32_t& pos);
  // Exactly width bytes: the text's characters as AddString gives them, cut
  // to width or followed by zero bytes, so a text of the wrong length never
  // shifts the fields behind it.
  void AddFixedString(std::string_view text, int32_t width, uint32_t& pos);
  // The first count bytes of the collection; -1 (or a count not below its
  // size) appends all of them.
  void AddBytes(const THDByteCollection& bytes, uint32_t& pos, int32_t count);
  // bits div 8 zero bytes; nothing when that is 0 or less.
  void AddZeroBits(int32_t bits, uint32_t& pos);
  // Moves pos over bits div 8 bytes, which stay zero in the image.
  void SkipBits(uint32_t& pos, int32_t bits);
  // Stores a 32-bit big-endian value at an earlier position of the image.
  void PatchLongWord(uint32_t at, uint32_t value);
  // Writes the first pos bytes of the image in one call; EWriteError when short.
  void WriteImage(TStream& destination, uint32_t pos) const;
  void ClearImage() { FAnsiBuffer.clear(); }

  std::vector<uint8_t> FAnsiBuffer;

 private:
  void put(const uint8_t* bytes, size_t count, uint32_t& pos);
};

// An ordered byte string: user-data and maker areas, BCD time stamps, raw
// blocks kept without interpretation.
class THDByteCollection {
 public:
  THDByteCollection() = default;
  explicit THDByteCollection(std::span<const uint8_t> bytes) : FBytes(bytes.begin(), bytes.end()) {}

  int32_t Count() const { return static_cast<int32_t>(FBytes.size()); }
  const std::vector<uint8_t>& Bytes() const { return FBytes; }
  void Clear() { FBytes.clear(); }

  // Appends a zero byte / a given byte and returns it for changing.
  uint8_t& add();
  uint8_t& addInit(uint8_t value);
  // Appends copies of all bytes of another collection.
  void add(const THDByteCollection& other);
  // Raise EListError outside 0 .. Count - 1.
  uint8_t GetItem(int32_t index) const;
  void SetItem(int32_t index, uint8_t value);

  void fromByteArray(std::span<const uint8_t> bytes);
  // The size low bytes of source, most significant first (nothing cleared).
  void fromNumber(uint64_t source, int32_t size);
  // Seven BCD bytes: century, year, month, day, hour, minute, second.
  void fromDate(TDateTime source);
  // Appends up to size bytes read one at a time; stops at the end of the stream.
  void fromStream(TStream& source, int32_t size, bool reset_before);
  // The low 8 bits of each UTF-16 unit of the text.
  void fromString(std::string_view source, bool reset_before);

  // Compares items self_start..self_end with val_start..val_end of value (a
  // start of -1 is 0, an end of -1 the last index). False for ranges of
  // different lengths, empty, reversed or outside either collection.
  bool Equal(const THDByteCollection& value, int32_t self_start = -1, int32_t self_end = -1, int32_t val_start = -1,
             int32_t val_end = -1) const;

  // Decodes the first seven BCD bytes. A zero day or month, or values that make
  // no date, give the current time. Fewer than 7 bytes raise EListError; a byte
  // whose hexadecimal digits are not both decimal raises EConvertError.
  TDateTime toDate() const;
  // Writes every byte; EWriteError when the stream refuses one.
  void ToStream(TStream& destination) const;
  // One character per byte (its code is the byte value).
  std::string ToString() const;
  // The decimal values separated by a blank.
  std::string toNumericString() const;
  // Hexadecimal pairs separated by a blank; behind every 16th byte after the
  // first (bytes 17, 33 ...) a carriage return and tab_size + 4 blanks.
  std::string toHexaNumericString(int32_t tab_size) const;
  // line_size bytes a line, each as a blank and a hexadecimal pair.
  void toHexaNumericStringList(TStringList& lines, int32_t line_size) const;

  bool operator==(const THDByteCollection&) const = default;

 private:
  std::vector<uint8_t> FBytes;
};

// A bit array that packs and unpacks bit fields by bit positions (bit 0 is the
// most significant bit of the packed word). Indexes run from 0 to 32767.
class TBinaryNumber {
 public:
  static constexpr int32_t kCells = 32768;

  explicit TBinaryNumber(uint8_t padding = 0) : FPadding(padding ? 1 : 0) {}

  int32_t Size() const { return FSize; }
  void Reset() { FSize = 0; }
  // Stores one bit; an index at or beyond the size fills the cells between
  // with the padding value and makes the size index + 1. An index outside
  // 0 .. 32767 raises EArgumentOutOfRangeException.
  void SetBinArrayBitAsBoolean(int32_t index, bool value);
  // The cell, or the padding value at or beyond the size.
  uint8_t GetBinArrayBit(int32_t index) const;
  bool GetBinArrayBitAsBoolean(int32_t index) const { return GetBinArrayBit(index) != 0; }
  // The low end_bit - start_bit + 1 bits of value, end_bit receiving the least
  // significant one; nothing when end_bit < start_bit.
  void SetNumber(int32_t start_bit, int32_t end_bit, uint32_t value);
  // The bits start_bit..end_bit as an unsigned number; 0 when end_bit < start_bit.
  uint32_t GetNumber(int32_t start_bit, int32_t end_bit) const;
  // The digits of the range, a blank behind every fourth one from start_bit.
  std::string GetBitString(int32_t start_bit, int32_t end_bit) const;

 private:
  int32_t FSize = 0;
  uint8_t FPadding = 0;
  std::bitset<kCells> FBinArray;
};

// Whether a stream positioned at the start of a file holds a clip-information
// ("HDMV", at least 24 bytes), playlist ("MPLS"), index ("INDX") or
// movie-object ("MOBJ") file (at least 8 bytes): the type indicator, then four
// version characters that read as an integer.
bool is_clip_info_stream(TStream& stream);
bool is_playlist_stream(TStream& stream);
bool is_index_stream(TStream& stream);
bool is_movie_object_stream(TStream& stream);

}  // namespace qel
