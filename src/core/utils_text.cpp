#include "core/utils_text.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <type_traits>

#include "core/rtl_exceptions.h"
#include "core/string_primitives.h"
#include "core/utf_convert.h"
#include "platform/win_errors.h"

namespace qel {
namespace {

// --- Code pages through iconv ---------------------------------------------

// iconv's name for a Windows code page number; empty when there is none.
std::string iconv_name(int code_page) {
  switch (code_page) {
    case 0:  // the ANSI code page of the process: Western European here
    case 3:
      return "CP1252";
    case 1:
      return "CP437";
    case 2:
    case 10000:
      return "MACINTOSH";
    case 1200:
      return "UTF-16LE";
    case 1201:
      return "UTF-16BE";
    case 12000:
      return "UTF-32LE";
    case 12001:
      return "UTF-32BE";
    case 65000:
      return "UTF-7";
    case 65001:
      return "UTF-8";
    case 20127:
      return "ASCII";
    case 20866:
      return "KOI8-R";
    case 21866:
      return "KOI8-U";
    case 10007:
      return "MAC-CYRILLIC";
    case 10029:
      return "MAC-CENTRALEUROPE";
    case 10017:
      return "MACUKRAINIAN";
    case 37:
      return "IBM037";
    case 10079:
      return "MAC-IS";
    case 874:
      return "WINDOWS-874";
    case 20932:
    case 51932:
      return "EUC-JP";
    case 51936:
      return "EUC-CN";
    case 51949:
      return "EUC-KR";
    case 54936:
      return "GB18030";
    case 50220:
    case 50221:
    case 50222:
      return "ISO-2022-JP";
    case 28603:
      return "ISO-8859-13";
    case 28605:
      return "ISO-8859-15";
    default:
      break;
  }
  if (code_page >= 28591 && code_page <= 28599) return "ISO-8859-" + std::to_string(code_page - 28590);
  if (code_page > 0 && code_page < 65536) return "CP" + std::to_string(code_page);
  return {};
}

class IconvHandle {
 public:
  IconvHandle(const std::string& to, const std::string& from)
      : handle_(to.empty() || from.empty() ? reinterpret_cast<iconv_t>(-1) : iconv_open(to.c_str(), from.c_str())) {}
  ~IconvHandle() {
    if (valid()) iconv_close(handle_);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;

  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return handle_; }

 private:
  iconv_t handle_;
};

size_t utf8_sequence_length(uint8_t lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Converts in from one iconv encoding to another. A byte sequence the source
// cannot decode, or a character the target cannot hold, is replaced by
// replacement; when decode_side is true the bad input is skipped one byte at a
// time (an 8-bit code page), else one UTF-8 sequence at a time.
bool iconv_convert(std::string_view in, const std::string& from, const std::string& to,
                   std::string_view replacement, bool decode_side, std::string& out) {
  out.clear();
  IconvHandle cd(to, from);
  if (!cd.valid()) return false;
  if (in.empty()) return true;
  char* in_ptr = const_cast<char*>(in.data());
  size_t in_left = in.size();
  std::string buffer(in.size() * 4 + 16, '\0');
  size_t used = 0;
  while (in_left > 0) {
    char* out_ptr = buffer.data() + used;
    size_t out_left = buffer.size() - used;
    const size_t rc = iconv(cd.get(), &in_ptr, &in_left, &out_ptr, &out_left);
    used = buffer.size() - out_left;
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // EILSEQ (invalid or unmappable) or EINVAL (sequence cut by the end).
    size_t skip = 1;
    if (!decode_side) {
      // A character the target cannot hold is passed over whole; a byte that
      // is not valid UTF-8 alone.
      const size_t length = std::min(in_left, utf8_sequence_length(static_cast<uint8_t>(*in_ptr)));
      if (is_valid_utf8(std::string_view(in_ptr, length))) skip = length;
    }
    if (errno == EINVAL) skip = in_left;
    in_ptr += skip;
    in_left -= skip;
    if (buffer.size() - used < replacement.size()) buffer.resize(buffer.size() * 2 + replacement.size());
    std::memcpy(buffer.data() + used, replacement.data(), replacement.size());
    used += replacement.size();
    iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
  }
  // Flush a stateful encoder (ISO-2022-JP, UTF-7) back to its initial state.
  for (;;) {
    char* out_ptr = buffer.data() + used;
    size_t out_left = buffer.size() - used;
    const size_t rc = iconv(cd.get(), nullptr, nullptr, &out_ptr, &out_left);
    used = buffer.size() - out_left;
    if (rc != static_cast<size_t>(-1) || errno != E2BIG) break;
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(used);
  out = std::move(buffer);
  return true;
}

std::string decode_codepage(std::string_view bytes, int code_page) {
  std::string out;
  if (!iconv_convert(bytes, iconv_name(code_page), "UTF-8", "\xEF\xBF\xBD", true, out)) return {};
  return out;
}

}  // namespace

std::string codepage_to_utf8(std::string_view text, int code_page, int start, int count) {
  if (start < 0 || static_cast<size_t>(start) >= text.size()) return {};
  std::string_view slice = text.substr(static_cast<size_t>(start));
  if (count >= 0 && static_cast<size_t>(count) < slice.size()) slice = slice.substr(0, static_cast<size_t>(count));
  std::string out = decode_codepage(slice, code_page);
  if (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

bool codepage_supported(int code_page) {
  const std::string name = iconv_name(code_page);
  if (name.empty()) return false;
  IconvHandle cd("UTF-8", name);
  return cd.valid();
}

std::string utf8_lower(std::string_view text) {
  // Case mapping by the Unicode tables whatever the process locale is.
  static const locale_t unicode_ctype = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80) {
      out.push_back(lead >= 'A' && lead <= 'Z' ? static_cast<char>(lead + 32) : static_cast<char>(lead));
      ++i;
      continue;
    }
    const size_t length = std::min(text.size() - i, utf8_sequence_length(lead));
    const std::string_view seq = text.substr(i, length);
    if (!unicode_ctype || !is_valid_utf8(seq)) {
      out.append(seq);
      i += length;
      continue;
    }
    const std::u16string wide = utf8_to_utf16(seq);
    char32_t cp = wide[0];
    if (wide.size() == 2) cp = 0x10000 + ((static_cast<char32_t>(wide[0]) - 0xD800) << 10) + (wide[1] - 0xDC00);
    const auto lowered = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), unicode_ctype));
    std::u16string lw;
    if (lowered >= 0x10000) {
      lw.push_back(static_cast<char16_t>(0xD800 + ((lowered - 0x10000) >> 10)));
      lw.push_back(static_cast<char16_t>(0xDC00 + ((lowered - 0x10000) & 0x3FF)));
    } else {
      lw.push_back(static_cast<char16_t>(lowered));
    }
    out += utf16_to_utf8(lw);
    i += length;
  }
  return out;
}

std::string utf8_to_codepage(std::string_view text, int code_page) {
  std::string out;
  if (!iconv_convert(text, "UTF-8", iconv_name(code_page), "?", false, out)) return {};
  return out;
}

// --- Text kinds -------------------------------------------------------------

namespace {

bool is_plain_text_byte(uint8_t b) { return b == 0x09 || b == 0x0A || b == 0x0D || (b >= 0x20 && b <= 0x7E); }
bool is_continuation(uint8_t b) { return b >= 0x80 && b <= 0xBF; }

// Length of the well-formed UTF-8 sequence at p (lead byte >= 0x80), 0 when
// the sequence is malformed or cut by end.
size_t utf8_sequence_at(const uint8_t* p, const uint8_t* end) {
  const uint8_t lead = p[0];
  const size_t available = static_cast<size_t>(end - p);
  size_t length = 0;
  uint8_t second_lo = 0x80, second_hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead == 0xE0) {
    length = 3;
    second_lo = 0xA0;
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    length = 3;
  } else if (lead == 0xED) {
    length = 3;
    second_hi = 0x9F;
  } else if (lead == 0xF0) {
    length = 4;
    second_lo = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    length = 4;
  } else if (lead == 0xF4) {
    length = 4;
    second_hi = 0x8F;
  } else {
    return 0;
  }
  if (available < length) return 0;
  if (p[1] < second_lo || p[1] > second_hi) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!is_continuation(p[i])) return 0;
  }
  return length;
}

}  // namespace

ETextEncoding detect_text_encoding(const uint8_t* start, const uint8_t* end, int& bom_length) {
  bom_length = 0;
  if (start == nullptr || end <= start) return ETextEncoding::te_ascii;
  const size_t n = static_cast<size_t>(end - start);
  if (n >= 3 && start[0] == 0xEF && start[1] == 0xBB && start[2] == 0xBF) {
    bom_length = 3;
    return ETextEncoding::te_utf8;
  }
  if (n >= 2 && start[0] == 0xFE && start[1] == 0xFF) {
    bom_length = 2;
    return ETextEncoding::te_utf16be;
  }
  if (n >= 2 && start[0] == 0xFF && start[1] == 0xFE) {
    bom_length = 2;
    return ETextEncoding::te_utf16le;
  }
  ETextEncoding kind = ETextEncoding::te_ascii;
  const uint8_t* p = start;
  while (p < end) {
    const uint8_t b = *p;
    if (is_plain_text_byte(b)) {
      ++p;
    } else if (b < 0x80) {
      return ETextEncoding::te_binary;
    } else if (kind != ETextEncoding::te_ansi) {
      const size_t length = utf8_sequence_at(p, end);
      if (length == 0) {
        kind = ETextEncoding::te_ansi;
        ++p;
      } else {
        kind = ETextEncoding::te_utf8;
        p += length;
      }
    } else {
      ++p;  // 8-bit text: only control bytes still matter
    }
  }
  return kind;
}

ETextEncoding detect_text_encoding(std::string_view bytes) {
  int bom_length = 0;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  return detect_text_encoding(data, data + bytes.size(), bom_length);
}

std::string text_to_utf8(const uint8_t* bytes, size_t count, ETextEncoding kind, int code_page) {
  if (bytes == nullptr || count == 0) return {};
  switch (kind) {
    case ETextEncoding::te_ascii:
    case ETextEncoding::te_utf8:
      return std::string(reinterpret_cast<const char*>(bytes), count);
    case ETextEncoding::te_ansi:
      return decode_codepage(std::string_view(reinterpret_cast<const char*>(bytes), count), code_page);
    case ETextEncoding::te_utf16be:
    case ETextEncoding::te_utf16le: {
      const bool big_endian = kind == ETextEncoding::te_utf16be;
      std::u16string units(count / 2, u'\0');
      for (size_t i = 0; i < units.size(); ++i) {
        const uint8_t first = bytes[2 * i];
        const uint8_t second = bytes[2 * i + 1];
        units[i] = big_endian ? static_cast<char16_t>((first << 8) | second)
                              : static_cast<char16_t>((second << 8) | first);
      }
      return utf16_to_utf8(units);
    }
    default:
      return {};
  }
}

}  // namespace qel

// --- Wide characters and number texts ---------------------------------------

namespace qel {

bool has_wide_chars(std::string_view text) {
  for (const char16_t unit : utf8_to_utf16(text)) {
    if (unit > 0xFF) return true;
  }
  return false;
}

int hex_digit_count(uint64_t value) {
  int count = 1;
  while (value >= 16) {
    value >>= 4;
    ++count;
  }
  return count;
}

std::string int_to_hex_ansi(uint64_t value, int min_width, bool lower_case, bool pad_with_spaces) {
  const char* digits = lower_case ? "0123456789abcdef" : "0123456789ABCDEF";
  const int count = hex_digit_count(value);
  const int width = std::max(min_width, count);
  std::string out(static_cast<size_t>(width), pad_with_spaces ? ' ' : '0');
  for (int i = width - 1; i >= width - count; --i) {
    out[static_cast<size_t>(i)] = digits[value & 15];
    value >>= 4;
  }
  return out;
}

namespace {

// "00" "01" ... "99": two digits per division by 100.
constexpr std::array<char, 200> make_digit_pairs() {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[static_cast<size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    pairs[static_cast<size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}
constexpr auto kDigitPairs = make_digit_pairs();

std::string unsigned_to_text(uint64_t magnitude, bool negative) {
  char buffer[24];
  char* p = buffer + sizeof(buffer);
  while (magnitude >= 100) {
    const size_t pair = static_cast<size_t>(magnitude % 100) * 2;
    magnitude /= 100;
    *--p = kDigitPairs[pair + 1];
    *--p = kDigitPairs[pair];
  }
  if (magnitude >= 10) {
    const size_t pair = static_cast<size_t>(magnitude) * 2;
    *--p = kDigitPairs[pair + 1];
    *--p = kDigitPairs[pair];
  } else {
    *--p = static_cast<char>('0' + magnitude);
  }
  if (negative) *--p = '-';
  return std::string(p, buffer + sizeof(buffer));
}

}  // namespace

std::string int_to_ansi(int32_t value) { return int64_to_ansi(value); }

std::string int64_to_ansi(int64_t value) {
  // The magnitude in unsigned arithmetic, so the smallest value needs no special case.
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return unsigned_to_text(magnitude, value < 0);
}

// --- Scanners -----------------------------------------------------------------

namespace {

template <typename Ch>
uint32_t unit_of(Ch c) {
  return static_cast<uint32_t>(static_cast<std::make_unsigned_t<Ch>>(c));
}

int digit_of(uint32_t c, bool hex) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (hex && c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (hex && c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

bool is_ascii_letter(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The shared prefix-aware scan; magnitude accumulates in unsigned 64-bit
// arithmetic, so over-long numbers wrap instead of overflowing.
// letters_end: a letter that is no digit ends the number instead of failing
// it (the integer part of a float, where "e" may follow).
template <typename Ch>
bool scan_prefixed(const Ch*& cursor, const Ch* end, bool hex, uint64_t& magnitude, bool& negative,
                   bool letters_end = false) {
  const Ch* p = cursor;
  magnitude = 0;
  negative = false;
  auto fail = [&] {
    cursor = p;
    return false;
  };
  for (;;) {
    if (p >= end) {
      cursor = p;
      return true;
    }
    const uint32_t c = unit_of(*p);
    const uint32_t next = p + 1 < end ? unit_of(p[1]) : 0;
    if (c == ' ' || c == '+') {
      ++p;
    } else if (c == '-') {
      negative = !negative;
      ++p;
    } else if (c == '#' || c == '$') {
      hex = true;
      ++p;
    } else if (c == '&') {
      if (next != 'h' && next != 'H') return fail();
      hex = true;
      p += 2;
    } else if (c == '0' && (next == 'x' || next == 'X')) {
      hex = true;
      p += 2;
    } else if (c >= '0' && c <= '9') {
      break;
    } else if (digit_of(c, true) >= 0) {
      if (!hex) return fail();
      break;
    } else {
      return fail();
    }
  }
  const uint64_t base = hex ? 16 : 10;
  for (; p < end; ++p) {
    const uint32_t c = unit_of(*p);
    const int digit = digit_of(c, hex);
    if (digit >= 0) {
      magnitude = magnitude * base + static_cast<uint64_t>(digit);
    } else if (c > 127 || (is_ascii_letter(c) && !letters_end)) {
      return fail();
    } else {
      break;
    }
  }
  cursor = p;
  return true;
}

template <typename T, typename Ch>
bool scan_signed_integer(const Ch*& cursor, const Ch* end, T& value, bool hex) {
  using U = std::make_unsigned_t<T>;
  uint64_t magnitude = 0;
  bool negative = false;
  if (!scan_prefixed(cursor, end, hex, magnitude, negative)) return false;
  const U bits = static_cast<U>(magnitude);
  value = static_cast<T>(negative ? static_cast<U>(U{0} - bits) : bits);  // modular, as the result wraps
  return true;
}

}  // namespace

bool scan_integer(const char16_t*& cursor, const char16_t* end, int32_t& value, bool hex) {
  return scan_signed_integer(cursor, end, value, hex);
}

bool scan_int64_w(const char16_t*& cursor, const char16_t* end, int64_t& value, bool hex) {
  return scan_signed_integer(cursor, end, value, hex);
}

bool scan_integer_a(const char*& cursor, const char* end, int32_t& value, bool hex) {
  return scan_signed_integer(cursor, end, value, hex);
}

bool str_to_int_a(std::string_view text, int32_t& value, bool hex) {
  const char* cursor = text.data();
  return scan_integer_a(cursor, text.data() + text.size(), value, hex);
}

int64_t scan_signed(const char16_t*& cursor, const char16_t* end) {
  const char16_t* p = cursor;
  auto skip_blanks = [&] {
    while (p < end && (*p == u' ' || *p == u'\t')) ++p;
  };
  skip_blanks();
  if (p >= end) return 0;
  bool negative = false;
  while (p < end && (*p == u'+' || *p == u'-')) {
    if (*p == u'-') negative = !negative;
    ++p;
    skip_blanks();
  }
  bool hex = false;
  if (p < end && *p == u'$') {
    hex = true;
    ++p;
  } else if (p + 1 < end && *p == u'0' && (p[1] == u'x' || p[1] == u'X')) {
    hex = true;
    p += 2;
  }
  uint64_t magnitude = 0;
  int digits = 0;
  for (; p < end; ++p) {
    const int digit = digit_of(*p, hex);
    if (digit < 0) break;
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    ++digits;
  }
  if (digits == 0) return 0;  // cursor stays where the scan started
  cursor = p;
  return static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
}

bool scan_float(const char16_t*& cursor, const char16_t* end, double& value, bool allow_exponent,
                bool comma_is_decimal) {
  uint64_t magnitude = 0;
  bool negative = false;
  if (!scan_prefixed(cursor, end, false, magnitude, negative, true)) return false;
  double result = static_cast<double>(magnitude);
  bool had_fraction = false;
  const char16_t* p = cursor;
  bool ok = true;
  while (p < end) {
    const char16_t c = *p;
    if (c == u'.' || (c == u',' && comma_is_decimal)) {
      if (had_fraction) break;
      had_fraction = true;
      ++p;
      // Four fraction digits count; the weight goes 1000, 100, 10, 1, 0.
      int weight = 1000;
      int fraction = 0;
      for (; p < end && *p >= u'0' && *p <= u'9'; ++p) {
        fraction += (*p - u'0') * weight;
        weight = (weight + 5) / 10;
      }
      result += fraction / 10000.0;
    } else if (c == u',') {
      break;
    } else if (c == u'%') {
      result /= 100;
      ++p;
    } else if (c == u'E' || c == u'e') {
      if (!allow_exponent) {
        ok = false;
        break;
      }
      ++p;
      int32_t exponent = 0;
      if (!scan_integer(p, end, exponent, false)) {
        ok = false;
        break;
      }
      result *= std::pow(10.0, exponent);
    } else if (c > 127 || is_ascii_letter(c)) {
      ok = false;
      break;
    } else {
      break;
    }
  }
  cursor = p;
  if (!ok) return false;
  value = negative ? -result : result;
  return true;
}

// --- 8-bit strings --------------------------------------------------------------

namespace {

constexpr uint8_t upper_ascii(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

bool equal_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upper_ascii(static_cast<uint8_t>(a[i])) != upper_ascii(static_cast<uint8_t>(b[i]))) return false;
  }
  return true;
}

template <bool kFold>
int compare_bytes(std::string_view a, std::string_view b) {
  if (a.data() == b.data() && a.size() == b.size()) return 0;
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    uint8_t x = static_cast<uint8_t>(a[i]);
    uint8_t y = static_cast<uint8_t>(b[i]);
    if constexpr (kFold) {
      x = upper_ascii(x);
      y = upper_ascii(y);
    }
    if (x != y) return static_cast<int>(x) - static_cast<int>(y);
  }
  // Lengths of texts held in memory differ by far less than 2^31 in practice;
  // saturate all the same so the sign is always right.
  const int64_t difference = static_cast<int64_t>(a.size()) - static_cast<int64_t>(b.size());
  return static_cast<int>(std::clamp<int64_t>(difference, INT32_MIN, INT32_MAX));
}

}  // namespace

void ansi_upper_in_place(std::string& text) {
  for (char& c : text) c = static_cast<char>(upper_ascii(static_cast<uint8_t>(c)));
}

int ansi_compare_text(std::string_view a, std::string_view b) { return compare_bytes<true>(a, b); }
int ansi_compare_str(std::string_view a, std::string_view b) { return compare_bytes<false>(a, b); }

std::string ansi_quote(std::string_view text, bool escape_line_breaks) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') break;
    if (c == '"') {
      out += "\"\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (escape_line_breaks && (c == '\r' || c == '\n')) {
      out += "\\n";
      const char partner = c == '\r' ? '\n' : '\r';
      if (i + 1 < text.size() && text[i + 1] == partner) ++i;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string pad_text(std::string_view text, int length, int alignment, std::string_view pattern) {
  if (length <= 0 || pattern.empty()) return std::string(text);
  const std::u16string units = utf8_to_utf16(text);
  if (units.size() >= static_cast<size_t>(length)) return std::string(text);
  const std::u16string fill = utf8_to_utf16(pattern);
  const size_t n = static_cast<size_t>(length) - units.size();
  const size_t k = fill.size();
  // Characters 1, 2, ... up to character `last`, which then repeats.
  auto forward = [&](size_t count, size_t last) {
    std::u16string out;
    for (size_t j = 0; j < count; ++j) out += fill[std::min(j, last - 1)];
    return out;
  };
  // Characters k, k-1, ... 1, then the first repeats.
  auto backward = [&](size_t count) {
    std::u16string out;
    for (size_t j = 0; j < count; ++j) out += j < k ? fill[k - 1 - j] : fill[0];
    return out;
  };
  std::u16string result;
  switch (alignment) {
    case pad_left:
      result = units + forward(n, k);
      break;
    case pad_right:
      result = backward(n) + units;
      break;
    default:
      result = forward(n / 2, (k + 1) / 2) + units + backward(n - n / 2);
      break;
  }
  return utf16_to_utf8(result);
}

bool index_of_text(std::string_view text, std::span<const std::string> items, int& index, bool case_sensitive) {
  if (text.empty() || items.empty()) return false;
  for (size_t i = 0; i < items.size(); ++i) {
    if (case_sensitive ? items[i] == text : equal_ascii_ci(items[i], text)) {
      index = static_cast<int>(i);
      return true;
    }
  }
  index = -1;
  return false;
}

bool index_of_text(std::string_view text, const char* const* items, int count, int& index, bool case_sensitive) {
  if (text.empty() || items == nullptr || count <= 0) return false;
  for (int i = 0; i < count; ++i) {
    const std::string_view item = items[i] != nullptr ? std::string_view(items[i]) : std::string_view();
    if (case_sensitive ? item == text : equal_ascii_ci(item, text)) {
      index = i;
      return true;
    }
  }
  index = -1;
  return false;
}

char ansi_char_at(std::string_view text, int index) {
  if (index < 0 || static_cast<size_t>(index) >= text.size()) return '\0';
  return text[static_cast<size_t>(index)];
}

std::string ansi_left(std::string_view text, int count) {
  const int64_t size = static_cast<int64_t>(text.size());
  const int64_t keep = count > 0 ? std::min<int64_t>(count, size) : std::max<int64_t>(0, size + count);
  return std::string(text.substr(0, static_cast<size_t>(keep)));
}

std::string ansi_copy_from(std::string_view text, int index) {
  if (index < 0) index = 0;
  if (static_cast<size_t>(index) >= text.size()) return {};
  return std::string(text.substr(static_cast<size_t>(index)));
}

bool ansi_starts_with(std::string_view text, std::string_view prefix, bool ignore_case) {
  if (prefix.size() > text.size()) return false;
  const std::string_view head = text.substr(0, prefix.size());
  return ignore_case ? equal_ascii_ci(head, prefix) : head == prefix;
}

bool ansi_ends_with(std::string_view text, std::string_view suffix, bool ignore_case) {
  if (suffix.size() > text.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  return ignore_case ? equal_ascii_ci(tail, suffix) : tail == suffix;
}

bool ansi_contains(std::string_view text, std::string_view part, bool ignore_case) {
  if (part.empty()) return false;
  return (ignore_case ? ansi_pos_ex_ci(part, text) : ansi_pos_ex(part, text)) > 0;
}

int ansi_index_of(std::string_view text, std::string_view part) {
  return static_cast<int>(ansi_pos_ex(part, text)) - 1;  // 1-based, 0 when absent
}

int ansi_index_of_char(std::string_view text, char c, int start) {
  return static_cast<int>(ansi_char_index(c, text, std::max(start, 0)));
}

std::string ansi_lower(std::string_view text) { return ansi_lowercase(text); }

std::string ansi_trim(std::string_view text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && static_cast<uint8_t>(text[first]) <= 32) ++first;
  while (last > first && static_cast<uint8_t>(text[last - 1]) <= 32) --last;
  return std::string(text.substr(first, last - first));
}

std::vector<std::string> ansi_split(std::string_view text, std::string_view separator, int options, int max_cuts) {
  std::vector<std::string> parts;
  if (text.empty() || separator.empty()) return parts;
  auto finish = [&](std::string_view part) { return (options & split_trim) ? ansi_trim(part) : std::string(part); };
  size_t position = 0;
  int cuts = 0;
  while (max_cuts < 0 || cuts < max_cuts) {
    const size_t found = text.find(separator, position);
    if (found == std::string_view::npos) break;
    const size_t part_end = (options & split_keep_separator) ? found + separator.size() : found;
    std::string part = finish(text.substr(position, part_end - position));
    if (!part.empty() || (options & split_keep_empty)) parts.push_back(std::move(part));
    ++cuts;
    // The whole separator is passed over, so longer separators split cleanly too.
    position = found + separator.size();
  }
  std::string rest = finish(text.substr(position));
  if (!rest.empty()) parts.push_back(std::move(rest));
  return parts;
}

// --- TUtf8StringStream ------------------------------------------------------------

int64_t TUtf8StringStream::Read(void* buffer, int64_t count) {
  const int64_t size = GetSize();
  if (count <= 0 || FPos >= size) return 0;
  const int64_t n = std::min(count, size - FPos);
  std::memcpy(buffer, FStr.data() + FPos, static_cast<size_t>(n));
  FPos += n;
  return n;
}

int64_t TUtf8StringStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (FPos + count > GetSize()) FStr.resize(static_cast<size_t>(FPos + count), '\0');
  std::memcpy(FStr.data() + FPos, buffer, static_cast<size_t>(count));
  FPos += count;
  return count;
}

int64_t TUtf8StringStream::Read(std::span<uint8_t> buffer, int64_t offset, int64_t count) {
  if (offset < 0 || offset > static_cast<int64_t>(buffer.size())) return 0;
  count = std::min(count, static_cast<int64_t>(buffer.size()) - offset);
  return Read(buffer.data() + offset, count);
}

int64_t TUtf8StringStream::Write(std::span<const uint8_t> buffer, int64_t offset, int64_t count) {
  if (offset < 0 || offset > static_cast<int64_t>(buffer.size())) return 0;
  count = std::min(count, static_cast<int64_t>(buffer.size()) - offset);
  return Write(buffer.data() + offset, count);
}

int64_t TUtf8StringStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t size = GetSize();
  int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = FPos;
  if (origin == TSeekOrigin::soEnd) base = size;
  int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : size;
  FPos = std::clamp<int64_t>(target, 0, size);
  return FPos;
}

bool TUtf8StringStream::SetSize(int64_t new_size) {
  if (new_size < 0) return false;
  FStr.resize(static_cast<size_t>(new_size), '\0');
  return true;
}

void TUtf8StringStream::Clear() {
  FStr.clear();
  FPos = 0;
}

void TUtf8StringStream::AddString(std::string_view text) { FStr += text; }

void TUtf8StringStream::SetString(std::string_view text) { FStr.assign(text); }

void TUtf8StringStream::SetString(std::span<const std::string> lines) {
  FStr.clear();
  for (const std::string& line : lines) {
    FStr += line;
    FStr += '\n';
  }
}

void TUtf8StringStream::SetString(const TUTF8NameValueList& list) {
  FStr.clear();
  for (const TUTF8NameValue& entry : list) {
    FStr += entry.name;
    FStr += '=';
    FStr += entry.value;
    FStr += '\n';
  }
}

void TUtf8StringStream::SetString(const TUTF8NameValueList& list, const TValueStringConvertProc& convert) {
  FStr.clear();
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) FStr += '&';
    FStr += list[i].name;
    FStr += '=';
    FStr += convert ? convert(list[i].value) : list[i].value;
  }
}

namespace {

[[noreturn]] void raise_file_error(const std::string& path, int errno_value) {
  const uint32_t code = win_error_from_errno(errno_value);
  char number[16];
  std::snprintf(number, sizeof(number), "%.8X", code);
  throw EStreamError("File \"" + path + "\" encountered an error 0x" + number + "h - \"" + system_error_text(code) +
                     "\"");
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

bool TUtf8StringStream::LoadFromFile(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return false;
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) raise_file_error(path, errno);
  std::string content;
  char block[65536];
  for (;;) {
    const size_t got = std::fread(block, 1, sizeof(block), file.get());
    content.append(block, got);
    if (got < sizeof(block)) break;
  }
  if (std::ferror(file.get())) raise_file_error(path, errno != 0 ? errno : EIO);
  FStr = std::move(content);
  FPos = 0;
  return true;
}

bool TUtf8StringStream::SaveToFile(const std::string& path) {
  const std::filesystem::path target(path);
  std::error_code ec;
  if (target.has_parent_path() && !std::filesystem::is_directory(target.parent_path(), ec)) {
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return false;
  }
  if (std::filesystem::exists(target, ec)) {
    if (!std::filesystem::remove(target, ec) || ec) return false;
  }
  FilePtr file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  errno = 0;
  if (std::fwrite(FStr.data(), 1, FStr.size(), file.get()) != FStr.size()) raise_file_error(path, errno != 0 ? errno : EIO);
  if (std::fclose(file.release()) != 0) raise_file_error(path, errno != 0 ? errno : EIO);
  return true;
}

bool nearest_list_value(std::string_view list, double value, double& result, bool after_at) {
  bool found = false;
  double best = 0;
  double best_distance = 0;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    std::string entry = ansi_trim(list.substr(start, end - start));
    start = end + 1;
    if (after_at) {
      const size_t at = entry.find('@');
      if (at != std::string::npos) entry = ansi_trim(std::string_view(entry).substr(at + 1));
    }
    if (entry.empty()) continue;
    char* stop = nullptr;
    const double number = std::strtod(entry.c_str(), &stop);
    if (stop != entry.c_str() + entry.size() || !std::isfinite(number)) continue;
    const double distance = std::fabs(number - value);
    if (!found || distance <= best_distance) {
      found = true;
      best = number;
      best_distance = distance;
    }
  }
  if (found) result = best;
  return found;
}

}  // namespace qel
