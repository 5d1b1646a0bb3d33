#include "bd/ds_base_bytes.h"

#include <algorithm>

#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"
#include "core/utf_convert.h"
#include "core/utils_streams.h"
#include "os/iostream_interfaces.h"

namespace qel {

namespace {

constexpr const char* kReadOutside = "Trying to read outside of buffer";
constexpr const char* kWriteOutside = "Trying to write outside of buffer";

void hex_pair(std::string& out, uint8_t byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0F];
}

std::string hex_bytes(const uint8_t* bytes, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += ' ';
    hex_pair(out, bytes[i]);
  }
  return out;
}

// How many of the first count bytes (all when negative) exist.
size_t shown_count(int32_t count, size_t available) {
  return count < 0 ? available : std::min(available, static_cast<size_t>(count));
}

// One byte per character, cut to width or padded with zero bytes.
std::string fixed_width_bytes(std::string_view text, int32_t width) {
  std::string bytes = low_bytes_of_chars(text);
  bytes.resize(static_cast<size_t>(width), '\0');
  return bytes;
}

}  // namespace

int64_t bd_bytes_left(TStream& stream) {
  const int64_t position = stream.GetPosition();
  const int64_t size = stream.GetSize();
  if (position < 0 || size < 0) return -1;
  return size > position ? size - position : 0;
}

std::string bd_file_prefix(TStream& stream) {
  if (auto* named = dynamic_cast<IFileName*>(&stream)) return named->GetPath() + ": ";
  return {};
}

namespace {

// Raises the read error of a fixed field that the stream cannot hold.
void need_field(TStream& stream, int64_t count, std::string_view field) {
  const int64_t left = bd_bytes_left(stream);
  if (left < 0 || count <= left) return;
  const int64_t position = stream.GetPosition();
  throw EReadError(Format("Read error at position %d(0x%.8X): %s%s needs %d bytes, only %d left",
                          {position, position, bd_file_prefix(stream), std::string(field), count, left}));
}

}  // namespace

void bd_need(TStream& stream, int64_t count, std::string_view field) {
  if (count <= 0) return;
  const int64_t left = bd_bytes_left(stream);
  if (left < 0 || count <= left) return;
  throw EReadError(Format("%s%s needs %d bytes at position %d, only %d left",
                          {bd_file_prefix(stream), std::string(field), count, stream.GetPosition(), left}));
}

uint8_t bd_read_u8(TStream& stream, std::string_view field) {
  need_field(stream, 1, field);
  return stream_read_byte(stream);
}

uint16_t bd_read_u16(TStream& stream, std::string_view field) {
  need_field(stream, 2, field);
  return stream_read_u16_be(stream);
}

uint32_t bd_read_u32(TStream& stream, std::string_view field) {
  need_field(stream, 4, field);
  return stream_read_u32_be(stream);
}

std::string bd_read_chars(TStream& stream, int32_t count, std::string_view field) {
  std::string text;
  if (count <= 0) return text;
  need_field(stream, count, field);
  TStreamHelper::read_ansi_chars(stream, text, static_cast<uint32_t>(count));
  return text;
}

std::vector<uint8_t> bd_read_bytes(TStream& stream, int64_t count, std::string_view field) {
  if (count <= 0) return {};
  need_field(stream, count, field);
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  TStreamHelper::read_bytes(stream, bytes);
  return bytes;
}

void bd_skip(TStream& stream, int64_t count, std::string_view field) {
  if (count <= 0) return;
  need_field(stream, count, field);
  TStreamHelper::check_read(stream, TStreamHelper::skip(stream, count));
}

// ------------------------------------------------------------ stream writers

bool WriteAsByte(TStream& stream, uint8_t value) { return TStreamHelper::try_write_byte(stream, value); }

bool WriteAsWord(TStream& stream, uint16_t value) { return TStreamHelper::try_write_u16_be(stream, value); }

bool WriteAsLongWord(TStream& stream, uint32_t value) { return TStreamHelper::try_write_u32_be(stream, value); }

bool WriteAsChars(TStream& stream, std::string_view text) {
  const std::string bytes = low_bytes_of_chars(text);
  return TStreamHelper::try_write(stream, bytes.data(), static_cast<int64_t>(bytes.size()));
}

void bd_write_u8(TStream& stream, uint8_t value) { TStreamHelper::check_write(stream, WriteAsByte(stream, value)); }

void bd_write_u16(TStream& stream, uint16_t value) { TStreamHelper::check_write(stream, WriteAsWord(stream, value)); }

void bd_write_u32(TStream& stream, uint32_t value) {
  TStreamHelper::check_write(stream, WriteAsLongWord(stream, value));
}

void bd_write_chars(TStream& stream, std::string_view text) {
  TStreamHelper::check_write(stream, WriteAsChars(stream, text));
}

void bd_write_fixed_chars(TStream& stream, std::string_view text, int32_t width) {
  if (width <= 0) return;
  const std::string bytes = fixed_width_bytes(text, width);
  TStreamHelper::write_buffer(stream, bytes.data(), width);
}

// ------------------------------------------------------------- TBdmvByteIO

void TBdmvByteIO::Assign(const TBdmvByteIO& source) {
  if (&source != this) FReservedData = source.FReservedData;
}

int32_t TBdmvByteIO::ReadBytes(TStream& source, int32_t count, bool replace) {
  if (count <= 0) return 0;
  bd_need(source, count, "BD data field");
  size_t offset = 0;
  if (replace) {
    FReservedData.assign(static_cast<size_t>(count), 0);
  } else {
    offset = FReservedData.size();
    FReservedData.resize(offset + static_cast<size_t>(count), 0);
  }
  int64_t delivered = 0;
  while (delivered < count) {
    const int64_t n = source.Read(FReservedData.data() + offset + delivered, count - delivered);
    if (n <= 0) break;
    delivered += n;
  }
  return static_cast<int32_t>(delivered);
}

void TBdmvByteIO::WriteBytes(TStream& destination, int32_t offset, int32_t count) const {
  if (offset < 0 || static_cast<size_t>(offset) > FReservedData.size())
    throw EArgumentOutOfRangeException(kReadOutside);
  const size_t available = FReservedData.size() - static_cast<size_t>(offset);
  const size_t n = count < 0 ? available : static_cast<size_t>(count);
  if (n > available) throw EArgumentOutOfRangeException(kReadOutside);
  if (n > 0) destination.WriteBuffer(FReservedData.data() + offset, static_cast<int64_t>(n));
}

std::string TBdmvByteIO::ToHexString(int32_t count, int32_t* shown) const {
  const size_t n = shown_count(count, FReservedData.size());
  if (shown) *shown = static_cast<int32_t>(n);
  return hex_bytes(FReservedData.data(), n);
}

int32_t TBdmvByteIO::ToHexLines(TStringList& lines, int32_t count, int32_t line_size) const {
  const size_t n = shown_count(count, FReservedData.size());
  const size_t step = line_size > 0 ? static_cast<size_t>(line_size) : n;
  for (size_t start = 0; start < n; start += step) {
    const size_t length = std::min(step, n - start);
    const uint8_t* bytes = FReservedData.data() + start;
    lines.Add(hex_bytes(bytes, length) + "   " +
              chars_from_bytes(std::string_view(reinterpret_cast<const char*>(bytes), length)));
  }
  return static_cast<int32_t>(n);
}

// ----------------------------------------------------------- TBdmvUnknownIO

TBdmvUnknownIO::TBdmvUnknownIO(int32_t data_size) : FdataSize(data_size > 0 ? data_size : 0) {
  FReservedData.assign(static_cast<size_t>(FdataSize), 0);
}

void TBdmvUnknownIO::Assign(const TBdmvByteIO& source) {
  TBdmvByteIO::Assign(source);
  if (const auto* sized = dynamic_cast<const TBdmvUnknownIO*>(&source)) FdataSize = sized->FdataSize;
}

uint32_t TBdmvUnknownIO::get_be(int32_t index, int width) const {
  if (index < 0 || index > FdataSize - width || static_cast<size_t>(index) + width > FReservedData.size())
    throw EArgumentOutOfRangeException(kReadOutside);
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | FReservedData[static_cast<size_t>(index) + i];
  return value;
}

void TBdmvUnknownIO::set_be(int32_t index, int width, uint32_t value) {
  if (index < 0 || index > FdataSize - width || static_cast<size_t>(index) + width > FReservedData.size())
    throw EArgumentOutOfRangeException(kWriteOutside);
  for (int i = width - 1; i >= 0; --i) {
    FReservedData[static_cast<size_t>(index) + i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

uint8_t TBdmvUnknownIO::GetAsByte(int32_t index) const { return static_cast<uint8_t>(get_be(index, 1)); }
uint16_t TBdmvUnknownIO::GetAsWord(int32_t index) const { return static_cast<uint16_t>(get_be(index, 2)); }
uint32_t TBdmvUnknownIO::GetAs24(int32_t index) const { return get_be(index, 3); }
uint32_t TBdmvUnknownIO::GetAsLongWord(int32_t index) const { return get_be(index, 4); }
void TBdmvUnknownIO::SetAsByte(int32_t index, uint32_t value) { set_be(index, 1, value); }
void TBdmvUnknownIO::SetAsWord(int32_t index, uint32_t value) { set_be(index, 2, value); }
void TBdmvUnknownIO::SetAs24(int32_t index, uint32_t value) { set_be(index, 3, value); }
void TBdmvUnknownIO::SetAsLongWord(int32_t index, uint32_t value) { set_be(index, 4, value); }

int32_t TBdmvUnknownIO::NumValue() const {
  if (FdataSize < 1 || FdataSize > 4) throw EInvalidCast(kWriteOutside);
  return static_cast<int32_t>(get_be(0, FdataSize));
}

void TBdmvUnknownIO::SetNumValue(int32_t value) {
  if (FdataSize < 1 || FdataSize > 4) throw EInvalidCast(kWriteOutside);
  set_be(0, FdataSize, static_cast<uint32_t>(value));
}

// --------------------------------------------------- THDPersisHexFileReader

void THDPersisHexFileReader::put(const uint8_t* bytes, size_t count, uint32_t& pos) {
  if (FAnsiBuffer.size() < size_t{pos} + count) FAnsiBuffer.resize(size_t{pos} + count, 0);
  std::copy(bytes, bytes + count, FAnsiBuffer.begin() + pos);
  pos += static_cast<uint32_t>(count);
}

void THDPersisHexFileReader::AddByte(uint8_t value, uint32_t& pos) { put(&value, 1, pos); }

void THDPersisHexFileReader::AddWord(uint16_t value, uint32_t& pos) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  put(bytes, 2, pos);
}

void THDPersisHexFileReader::AddLongWord(uint32_t value, uint32_t& pos) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  put(bytes, 4, pos);
}

void THDPersisHexFileReader::AddString(std::string_view text, uint32_t& pos) {
  const std::string bytes = low_bytes_of_chars(text);
  put(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), pos);
}

void THDPersisHexFileReader::AddFixedString(std::string_view text, int32_t width, uint32_t& pos) {
  if (width <= 0) return;
  const std::string bytes = fixed_width_bytes(text, width);
  put(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), pos);
}

void THDPersisHexFileReader::AddBytes(const THDByteCollection& bytes, uint32_t& pos, int32_t count) {
  const size_t n = (count < 0 || count >= bytes.Count()) ? bytes.Bytes().size() : static_cast<size_t>(count);
  put(bytes.Bytes().data(), n, pos);
}

void THDPersisHexFileReader::AddZeroBits(int32_t bits, uint32_t& pos) {
  const int32_t count = bits / 8;
  if (count <= 0) return;
  const std::vector<uint8_t> zeros(static_cast<size_t>(count), 0);
  put(zeros.data(), zeros.size(), pos);
}

void THDPersisHexFileReader::SkipBits(uint32_t& pos, int32_t bits) {
  const int32_t count = bits / 8;
  if (count <= 0) return;
  pos += static_cast<uint32_t>(count);
  if (FAnsiBuffer.size() < pos) FAnsiBuffer.resize(pos, 0);
}

void THDPersisHexFileReader::PatchLongWord(uint32_t at, uint32_t value) {
  if (size_t{at} + 4 > FAnsiBuffer.size()) throw EArgumentOutOfRangeException(kWriteOutside);
  for (int i = 3; i >= 0; --i) {
    FAnsiBuffer[at + i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

void THDPersisHexFileReader::WriteImage(TStream& destination, uint32_t pos) const {
  if (pos > FAnsiBuffer.size()) throw EArgumentOutOfRangeException(kReadOutside);
  if (pos > 0) destination.WriteBuffer(FAnsiBuffer.data(), pos);
}

// -------------------------------------------------------- THDByteCollection

uint8_t& THDByteCollection::add() { return FBytes.emplace_back(0); }

uint8_t& THDByteCollection::addInit(uint8_t value) { return FBytes.emplace_back(value); }

void THDByteCollection::add(const THDByteCollection& other) {
  const std::vector<uint8_t> copy = other.FBytes;  // other may be this collection
  FBytes.insert(FBytes.end(), copy.begin(), copy.end());
}

uint8_t THDByteCollection::GetItem(int32_t index) const {
  if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", {index}));
  return FBytes[static_cast<size_t>(index)];
}

void THDByteCollection::SetItem(int32_t index, uint8_t value) {
  if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", {index}));
  FBytes[static_cast<size_t>(index)] = value;
}

void THDByteCollection::fromByteArray(std::span<const uint8_t> bytes) { FBytes.assign(bytes.begin(), bytes.end()); }

void THDByteCollection::fromNumber(uint64_t source, int32_t size) {
  for (int32_t i = std::min(size, 8) - 1; i >= 0; --i) FBytes.push_back(static_cast<uint8_t>(source >> (8 * i)));
}

void THDByteCollection::fromDate(TDateTime source) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDateTime(source, year, month, day, hour, minute, second, msec);
  const auto bcd = [](int value) { return static_cast<uint8_t>(((value / 10) % 10) << 4 | (value % 10)); };
  for (const int value : {year / 100, year % 100, month, day, hour, minute, second}) FBytes.push_back(bcd(value));
}

void THDByteCollection::fromStream(TStream& source, int32_t size, bool reset_before) {
  if (reset_before) FBytes.clear();
  for (int32_t i = 0; i < size; ++i) {
    uint8_t byte = 0;
    // A stream that delivered nothing once has ended: later tries would fail too.
    if (!TStreamHelper::try_read_byte(source, byte)) break;
    FBytes.push_back(byte);
  }
}

void THDByteCollection::fromString(std::string_view source, bool reset_before) {
  if (reset_before) FBytes.clear();
  for (const char byte : low_bytes_of_chars(source)) FBytes.push_back(static_cast<uint8_t>(byte));
}

bool THDByteCollection::Equal(const THDByteCollection& value, int32_t self_start, int32_t self_end,
                              int32_t val_start, int32_t val_end) const {
  if (self_start == -1) self_start = 0;
  if (val_start == -1) val_start = 0;
  if (self_end == -1) self_end = Count() - 1;
  if (val_end == -1) val_end = value.Count() - 1;
  if (self_start < 0 || val_start < 0 || self_end >= Count() || val_end >= value.Count()) return false;
  if (self_end < self_start || val_end < val_start) return false;
  if (self_end - self_start != val_end - val_start) return false;
  return std::equal(FBytes.begin() + self_start, FBytes.begin() + self_end + 1, value.FBytes.begin() + val_start);
}

TDateTime THDByteCollection::toDate() const {
  if (Count() < 7) throw EListError(Format("List index out of bounds (%d)", {Count()}));
  // Each byte is read as its two hexadecimal digits taken as a decimal number.
  const auto decimal = [](uint8_t byte) {
    const int high = byte >> 4, low = byte & 0x0F;
    if (high > 9 || low > 9) throw EConvertError("'" + IntToHex(byte, 2) + "' is not a valid integer value");
    return high * 10 + low;
  };
  int fields[7];
  for (int i = 0; i < 7; ++i) fields[i] = decimal(FBytes[static_cast<size_t>(i)]);
  const int year = fields[0] * 100 + fields[1];
  TDateTime date = 0, time = 0;
  if (fields[2] == 0 || fields[3] == 0 || !TryEncodeDate(year, fields[2], fields[3], date) ||
      !TryEncodeTime(fields[4], fields[5], fields[6], 0, time))
    return Now();
  return date + time;
}

void THDByteCollection::ToStream(TStream& destination) const {
  for (const uint8_t byte : FBytes) TStreamHelper::check_write(destination, TStreamHelper::try_write_byte(destination, byte));
}

std::string THDByteCollection::ToString() const {
  return chars_from_bytes(std::string_view(reinterpret_cast<const char*>(FBytes.data()), FBytes.size()));
}

std::string THDByteCollection::toNumericString() const {
  std::string out;
  for (size_t i = 0; i < FBytes.size(); ++i) {
    if (i > 0) out += ' ';
    out += std::to_string(FBytes[i]);
  }
  return out;
}

std::string THDByteCollection::toHexaNumericString(int32_t tab_size) const {
  std::string out;
  for (size_t i = 0; i < FBytes.size(); ++i) {
    if (i > 0) out += ' ';
    hex_pair(out, FBytes[i]);
    if (i > 0 && i % 16 == 0) {
      out += '\r';
      out.append(static_cast<size_t>(std::max(0, tab_size + 4)), ' ');
    }
  }
  return out;
}

void THDByteCollection::toHexaNumericStringList(TStringList& lines, int32_t line_size) const {
  const size_t step = line_size > 0 ? static_cast<size_t>(line_size) : FBytes.size();
  for (size_t start = 0; start < FBytes.size(); start += step) {
    std::string line;
    for (size_t i = start; i < std::min(FBytes.size(), start + step); ++i) {
      line += ' ';
      hex_pair(line, FBytes[i]);
    }
    lines.Add(std::move(line));
  }
}

// ------------------------------------------------------------ TBinaryNumber

void TBinaryNumber::SetBinArrayBitAsBoolean(int32_t index, bool value) {
  if (index < 0 || index >= kCells)
    throw EArgumentOutOfRangeException(Format("Bit index %d outside of 0..%d", {index, kCells - 1}));
  for (int32_t i = FSize; i < index; ++i) FBinArray[static_cast<size_t>(i)] = FPadding != 0;
  FBinArray[static_cast<size_t>(index)] = value;
  if (index >= FSize) FSize = index + 1;
}

uint8_t TBinaryNumber::GetBinArrayBit(int32_t index) const {
  if (index < 0 || index >= FSize) return FPadding;
  return FBinArray[static_cast<size_t>(index)] ? 1 : 0;
}

void TBinaryNumber::SetNumber(int32_t start_bit, int32_t end_bit, uint32_t value) {
  for (int32_t bit = end_bit; bit >= start_bit; --bit) {
    const int32_t shift = end_bit - bit;
    SetBinArrayBitAsBoolean(bit, shift < 32 && ((value >> shift) & 1u) != 0);
  }
}

uint32_t TBinaryNumber::GetNumber(int32_t start_bit, int32_t end_bit) const {
  uint32_t value = 0;
  for (int32_t bit = start_bit; bit <= end_bit; ++bit) value = (value << 1) | GetBinArrayBit(bit);
  return value;
}

std::string TBinaryNumber::GetBitString(int32_t start_bit, int32_t end_bit) const {
  std::string out;
  for (int32_t bit = start_bit; bit <= end_bit; ++bit) {
    out += static_cast<char>('0' + GetBinArrayBit(bit));
    if ((bit - start_bit) % 4 == 0) out += ' ';
  }
  return out;
}

// ------------------------------------------------------------ file probes

namespace {

// Reads the four version characters and tells whether they form a decimal
// integer (leading blanks and a sign allowed, nothing after the digits).
bool is_numeric_version(TStream& stream) {
  std::string version(4, '\0');
  for (char& c : version) c = static_cast<char>(stream_read_byte(stream));
  size_t i = version.find_first_not_of(' ');
  if (i != std::string::npos && (version[i] == '+' || version[i] == '-')) ++i;
  if (i >= version.size()) return false;
  return std::all_of(version.begin() + static_cast<std::ptrdiff_t>(i), version.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

bool probe(TStream& stream, int64_t minimum_size, std::string_view indicator) {
  if (bd_bytes_left(stream) < minimum_size) return false;
  for (const char expected : indicator)
    if (stream_read_byte(stream) != static_cast<uint8_t>(expected)) return false;
  return is_numeric_version(stream);
}

}  // namespace

bool is_clip_info_stream(TStream& stream) { return probe(stream, 24, "HDMV"); }
bool is_playlist_stream(TStream& stream) { return probe(stream, 8, "MPLS"); }
bool is_index_stream(TStream& stream) { return probe(stream, 8, "INDX"); }
bool is_movie_object_stream(TStream& stream) { return probe(stream, 8, "MOBJ"); }

}  // namespace qel
