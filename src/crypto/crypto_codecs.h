// Hexadecimal, Base64 and OID text of digest results.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qel::crypto_codecs {

inline std::string hex_encode(std::span<const uint8_t> bytes, bool upper_case) {
  const char* digits = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

inline std::string base64_encode(std::span<const uint8_t> bytes, bool url_safe) {
  const char* alphabet = url_safe ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                                  : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], alphabet[v & 63]};
  }
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    const uint32_t v = bytes[i] << 16;
    out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], '=', '='};
  } else if (rest == 2) {
    const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
  }
  return out;
}

inline std::string oid_to_text(std::span<const uint8_t> content) {
  if (content.empty()) return {};
  std::string out = std::to_string(content[0] / 40) + "." + std::to_string(content[0] % 40);
  uint64_t value = 0;
  for (size_t i = 1; i < content.size(); ++i) {
    value = (value << 7) | (content[i] & 0x7F);
    if ((content[i] & 0x80) == 0) {
      out += "." + std::to_string(value);
      value = 0;
    }
  }
  return out;
}

}  // namespace qel::crypto_codecs
