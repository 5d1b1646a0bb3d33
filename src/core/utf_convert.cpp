#include "core/utf_convert.h"

#include <cstdint>

#include "platform/utf8_codec.h"

namespace qel {

std::u16string utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp = 0;
    const size_t length = utf8_decode_one(utf8, i, cp);
    if (length == 0) {
      // An invalid byte is carried as a lone low surrogate so that it survives
      // the way back (only bytes 0x80..0xFF can be invalid).
      out += static_cast<char16_t>(0xDC00 + static_cast<uint8_t>(utf8[i]));
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += length;
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      const char32_t cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      utf8_append(out, cp);
      ++i;
    } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
      out += static_cast<char>(unit - 0xDC00);
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      utf8_append(out, 0xFFFD);
    } else {
      utf8_append(out, unit);
    }
  }
  return out;
}

size_t utf16_length(std::string_view utf8) {
  size_t count = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp = 0;
    const size_t length = utf8_decode_one(utf8, i, cp);
    if (length == 0) {
      ++count, ++i;
    } else {
      count += cp >= 0x10000 ? 2 : 1;
      i += length;
    }
  }
  return count;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp = 0;
    const size_t length = utf8_decode_one(bytes, i, cp);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string chars_from_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char byte : bytes) utf8_append(out, static_cast<uint8_t>(byte));
  return out;
}

std::string low_bytes_of_chars(std::string_view text) {
  std::string out;
  for (const char16_t unit : utf8_to_utf16(text)) out += static_cast<char>(static_cast<uint8_t>(unit));
  return out;
}

std::string utf8_to_utf16le(std::string_view utf8) {
  const std::u16string units = utf8_to_utf16(utf8);
  std::string out;
  out.reserve(units.size() * 2);
  for (const char16_t unit : units) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  return out;
}

}  // namespace qel
