#include "dvd/FileSystem_Iso.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/rtl_exceptions.h"
#include "core/utf_convert.h"
#include "core/utils_text.h"

namespace qel {

namespace {

constexpr char kStandardId[] = "CD001";
constexpr int kLatin1CodePage = 28591;

constexpr uint8_t kJolietEscapes[3] = {0x40, 0x43, 0x45};  // "%/@", "%/C", "%/E"

bool is_upper_or_digit(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'); }

bool is_d_char(char16_t c) { return is_upper_or_digit(c) || c == u'_' || c == u'.' || c == u';'; }

bool is_a_char(char16_t c) {
  static constexpr std::u16string_view kOthers = u" !\"%&'()*+,-./:;<=>?_";
  return is_upper_or_digit(c) || kOthers.find(c) != std::u16string_view::npos;
}

char16_t upper_ascii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

}  // namespace

TIsoVD::TIsoVD() {
  SetVolumeDescriptorType(1);
  vd_[6] = 1;
  FTimeBiais = static_cast<int8_t>(utc_offset_minutes(NowUTC()) / 15);
}

TIsoVD::TIsoVD(std::span<const uint8_t, kIsoVDSize> source) : TIsoVD() {
  std::copy(source.begin(), source.end(), vd_.begin());
}

void TIsoVD::Clear() { vd_.fill(0); }

void TIsoVD::SetVolumeDescriptorType(uint8_t value) {
  vd_[0] = value;
  std::memcpy(vd_.data() + 1, kStandardId, 5);
}

void TIsoVD::SetBoot(bool value) {
  if (value) SetVolumeDescriptorType(0);
}

// ---------------------------------------------------------------- numbers

uint16_t TIsoVD::get_le16(size_t offset) const { return static_cast<uint16_t>(vd_[offset] | (vd_[offset + 1] << 8)); }

uint32_t TIsoVD::get_le32(size_t offset) const {
  return static_cast<uint32_t>(vd_[offset]) | (static_cast<uint32_t>(vd_[offset + 1]) << 8) |
         (static_cast<uint32_t>(vd_[offset + 2]) << 16) | (static_cast<uint32_t>(vd_[offset + 3]) << 24);
}

uint32_t TIsoVD::get_be32(size_t offset) const {
  return (static_cast<uint32_t>(vd_[offset]) << 24) | (static_cast<uint32_t>(vd_[offset + 1]) << 16) |
         (static_cast<uint32_t>(vd_[offset + 2]) << 8) | static_cast<uint32_t>(vd_[offset + 3]);
}

void TIsoVD::put_le32(size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) vd_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void TIsoVD::put_be32(size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) vd_[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

void TIsoVD::put_both16(size_t offset, uint16_t value) {
  vd_[offset] = static_cast<uint8_t>(value);
  vd_[offset + 1] = static_cast<uint8_t>(value >> 8);
  vd_[offset + 2] = static_cast<uint8_t>(value >> 8);
  vd_[offset + 3] = static_cast<uint8_t>(value);
}

void TIsoVD::put_both32(size_t offset, uint32_t value) {
  put_le32(offset, value);
  put_be32(offset + 4, value);
}

// ---------------------------------------------------------------- texts

std::string TIsoVD::text(size_t offset, size_t size) const {
  const uint8_t* field = vd_.data() + offset;
  if (Joliet()) {
    if (field[0] == 0 && field[1] == 0) return {};
    std::u16string units;
    for (size_t i = 0; i + 1 < size; i += 2) units.push_back(static_cast<char16_t>((field[i] << 8) | field[i + 1]));
    return utf16_to_utf8(units);
  }
  if (field[0] == 0) return {};
  return codepage_to_utf8(std::string_view(reinterpret_cast<const char*>(field), size), kLatin1CodePage);
}

std::u16string TIsoVD::apply_rule(std::string_view value, size_t size, bool d_chars) const {
  const size_t length = Joliet() ? size / 2 : size;
  const std::u16string given = utf8_to_utf16(value);
  std::u16string out = given.substr(0, std::min(given.size(), length));
  const size_t checked = out.size();
  out.resize(length, u' ');
  if (FCharsetCompliance == ICC_IGNORE_ERRORS) return out;
  for (size_t i = 0; i < out.size(); ++i) {
    const char16_t c = upper_ascii(out[i]);
    if (d_chars ? is_d_char(c) : is_a_char(c)) {
      out[i] = c;
    } else if (FCharsetCompliance == ICC_CORRECT_ERRORS || i >= checked) {
      out[i] = u' ';
    } else {
      throw Exception("ISO rule : char at position " + std::to_string(i + 1) + " (" +
                      utf16_to_utf8(std::u16string(1, given[i])) + ") in \"" + std::string(value) +
                      "\" is not in the " + (d_chars ? "D-CHAR" : "A-CHAR"));
    }
  }
  return out;
}

void TIsoVD::set_text(size_t offset, size_t size, std::string_view value, Rule rule) {
  uint8_t* field = vd_.data() + offset;
  if (Joliet()) {
    const size_t chars = size / 2;
    std::u16string units;
    if (rule == Rule::a_chars_always) {
      units = apply_rule(value, size, false);
    } else {
      units = utf8_to_utf16(value);
      units.resize(chars, u' ');
    }
    // An odd-sized field keeps its last byte.
    for (size_t i = 0; i < chars; ++i) {
      field[2 * i] = static_cast<uint8_t>(units[i] >> 8);
      field[2 * i + 1] = static_cast<uint8_t>(units[i]);
    }
    return;
  }
  std::string bytes = utf8_to_codepage(utf16_to_utf8(apply_rule(value, size, rule == Rule::d_chars)), kLatin1CodePage);
  bytes.resize(size, ' ');
  std::memcpy(field, bytes.data(), size);
}

// ---------------------------------------------------------------- Joliet

int TIsoVD::JolietLevel() const {
  if (vd_[88] != 0x25 || vd_[89] != 0x2F) return 0;
  for (int level = 1; level <= 3; ++level)
    if (vd_[90] == kJolietEscapes[level - 1]) return level;
  return 0;
}

void TIsoVD::SetJolietLevel(int level) {
  std::fill_n(vd_.begin() + 88, 32, 0);
  if (level < 1 || level > 3) return;
  vd_[88] = 0x25;
  vd_[89] = 0x2F;
  vd_[90] = kJolietEscapes[level - 1];
}

void TIsoVD::SetJoliet(bool value) {
  if (!value)
    SetJolietLevel(0);
  else if (JolietLevel() == 0)
    SetJolietLevel(3);
}

// ---------------------------------------------------------------- root record

TRootDirRecord TIsoVD::DirRecordForRootDirectory() const {
  TRootDirRecord record;
  std::copy_n(vd_.begin() + 156, record.size(), record.begin());
  return record;
}

void TIsoVD::SetDirRecordForRootDirectory(const TRootDirRecord& record) {
  std::copy(record.begin(), record.end(), vd_.begin() + 156);
}

void TIsoVD::BuildEmptyRootDirectoryRecord() {
  uint8_t* r = pRoot();
  r[0] = 34;
  std::fill_n(r + 1, 5, 0);   // extended attribute length, extent (little-endian)
  std::fill_n(r + 10, 4, 0);  // data length (little-endian)
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(Now(), year, month, day, hour, minute, second, msec);
  r[18] = static_cast<uint8_t>(year - 1900);
  r[19] = static_cast<uint8_t>(month);
  r[20] = static_cast<uint8_t>(day);
  r[21] = static_cast<uint8_t>(hour);
  r[22] = static_cast<uint8_t>(minute);
  r[23] = static_cast<uint8_t>(second);
  r[24] = 0;  // offset from UTC
  r[25] = 2;  // directory
  std::fill_n(r + 26, 4, 0);
  r[32] = 1;  // identifier length
  r[33] = 0;  // the root's identifier
}

// ---------------------------------------------------------------- dates

TDateTime TIsoVD::date(size_t offset) {
  const uint8_t* field = vd_.data() + offset;
  auto number = [&](size_t at, size_t digits) {
    int value = 0;
    for (size_t i = 0; i < digits; ++i) {
      const uint8_t c = field[at + i];
      if (c < '0' || c > '9') return 0;
      value = value * 10 + (c - '0');
    }
    return value;
  };
  FTimeBiais = static_cast<int8_t>(field[16]);
  const int year = number(0, 4), month = number(4, 2), day = number(6, 2);
  if (year == 0 || year > 3000 || month < 1 || month > 12 || day < 1 || day > 31) return 0;
  TDateTime d = 0, t = 0;
  if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(number(8, 2), number(10, 2), number(12, 2),
                                                            number(14, 2) * 10, t))
    return 0;
  return (d >= 0 ? d + t : d - t) - FTimeBiais * 15 / kMinsPerDay;
}

void TIsoVD::set_date(size_t offset, TDateTime value) {
  char digits[17];
  uint8_t offset_byte = 0;
  if (value == 0) {
    std::memset(digits, '0', 16);
  } else {
    int year, month, day, hour, minute, second, msec;
    DecodeDateTime(value, year, month, day, hour, minute, second, msec);
    std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d00", std::clamp(year, 0, 9999), month, day, hour,
                  minute, second);
    offset_byte = static_cast<uint8_t>(FTimeBiais);
  }
  std::memcpy(vd_.data() + offset, digits, 16);
  vd_[offset + 16] = offset_byte;
}

int32_t TIsoVD::TimeBiais() const {
  int8_t offset = static_cast<int8_t>(vd_[813 + 16]);
  if (offset == 0) offset = static_cast<int8_t>(vd_[830 + 16]);
  return offset * 15;
}

// ---------------------------------------------------------------- reading

bool TIsoVD::ReadFromStream(TStream& stream) {
  Clear();
  uint8_t head[6] = {};
  const int64_t got = stream.Read(head, sizeof head);
  if (got == 6 && std::memcmp(head + 1, kStandardId, 5) == 0) {
    std::memcpy(vd_.data(), head, 6);
    stream.ReadBuffer(vd_.data() + 6, kIsoVDSize - 6);
    return true;
  }
  if (got > 0) stream.Seek(-got, TSeekOrigin::soCurrent);
  return false;
}

bool TIsoVD::SearchIsoVolume(TStream& stream, int volume_index) {
  int counter = -1;
  for (int64_t sector = 0; sector <= 300; ++sector) {
    const int64_t start = int64_t{FScanFromOffset} + sector * FPhysicalSectorSize;
    if (stream.Seek(start, TSeekOrigin::soBeginning) != start) continue;
    uint8_t head[64];
    if (stream.Read(head, sizeof head) != sizeof head) continue;
    int found = 0;
    for (int i = 1; i <= 58 && found == 0; ++i)
      if (std::memcmp(head + i, kStandardId, 5) == 0) found = i;
    if (found == 0) continue;
    FSectorOffset = found - 1;
    stream.Seek(start + found - 1, TSeekOrigin::soBeginning);
    const uint8_t type = head[found - 1];
    if (type == 255) return false;
    if (type == 1)
      counter = 0;
    else if (type == 0 || type == 2 || type == 3)
      ++counter;
    if (counter == volume_index) return true;
  }
  return false;
}

// ---------------------------------------------------------------- name rules

namespace {

std::string identifier_at_level(std::string_view name, int level, bool directory) {
  level = std::clamp(level, 0, 4);
  std::u16string units = utf8_to_utf16(name);
  if (units.empty()) return {};
  const size_t n = units.size();
  if (n >= 2 && units[n - 2] == u';' && units[n - 1] >= u'0' && units[n - 1] <= u'9') units.resize(n - 2);

  std::u16string base = units, extension;
  bool has_extension = false;
  const size_t dot = units.rfind(u'.');
  if (dot != std::u16string::npos && dot + 1 < units.size()) {
    base = units.substr(0, dot);
    if (!directory) {
      extension = units.substr(dot + 1);
      has_extension = true;
    }
  }

  const bool short_names = level <= 1;
  const size_t extension_max = short_names ? 3 : 8;
  if (extension.size() > extension_max) extension.resize(extension_max);
  size_t base_max = 8;
  if (!short_names) base_max = (!directory && has_extension) ? 30 - extension.size() : 31;
  if (base.size() > base_max) base.resize(base_max);

  auto convert = [&](const std::u16string& part) {
    std::string out;
    for (char16_t c : part) {
      if (c > 127) c = u'?';
      if (level < 4) {
        c = upper_ascii(c);
        const bool allowed = is_upper_or_digit(c) || c == u'_' ||
                             ((level == 1 || level == 3) && (c == u'-' || c == u'#' || c == u'~'));
        if (!allowed) c = u'_';
      }
      out.push_back(static_cast<char>(c));
    }
    return out;
  };
  std::string identifier = convert(base);
  if (has_extension) identifier += "." + convert(extension);
  return identifier;
}

int level_of(bool level1, bool relaxed) {
  if (level1) return relaxed ? 1 : 0;
  return relaxed ? 3 : 2;
}

}  // namespace

std::string iso_file_identifier_at_level(std::string_view name, int level) {
  return identifier_at_level(name, level, false);
}

std::string iso_directory_identifier_at_level(std::string_view name, int level) {
  return identifier_at_level(name, level, true);
}

std::string iso_file_identifier(std::string_view name, bool level1, bool relaxed) {
  return iso_file_identifier_at_level(name, level_of(level1, relaxed));
}

std::string iso_directory_identifier(std::string_view name, bool level1, bool relaxed) {
  return iso_directory_identifier_at_level(name, level_of(level1, relaxed));
}

}  // namespace qel
