#include "core/utils_codecs.h"

#include <array>

#include "core/utils_text.h"

namespace qel {
namespace {

constexpr char kBase64Standard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64UrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

// Decoding-table values besides the digit values themselves.
constexpr int8_t kInvalid = -3;
constexpr int8_t kEndOfData = -2;
constexpr int8_t kSkipped = -1;

constexpr bool is_blank(uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

constexpr std::array<int8_t, 256> make_base64_table() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kBase64Standard[i])] = static_cast<int8_t>(i);
  table['-'] = 62;
  table['_'] = 63;
  table['='] = kEndOfData;
  for (uint8_t c : {'\t', '\n', '\r', ' '}) table[c] = kSkipped;
  return table;
}

constexpr std::array<int8_t, 256> make_hex_table() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<int8_t>(i);
  for (int i = 0; i < 6; ++i) {
    table['a' + i] = static_cast<int8_t>(10 + i);
    table['A' + i] = static_cast<int8_t>(10 + i);
  }
  for (uint8_t c : {'\t', '\n', '\r', ' '}) table[c] = kSkipped;
  return table;
}

constexpr auto kBase64Decode = make_base64_table();
constexpr auto kHexDecode = make_hex_table();

bool is_url_unreserved(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

// Writes the Base64 characters of the bytes to out, which has room for them.
template <typename Out>
void base64_encode_into(const uint8_t* data, size_t length, bool url_safe, Out* out) {
  const char* alphabet = url_safe ? kBase64UrlSafe : kBase64Standard;
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const uint32_t group = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    *out++ = static_cast<Out>(alphabet[(group >> 18) & 63]);
    *out++ = static_cast<Out>(alphabet[(group >> 12) & 63]);
    *out++ = static_cast<Out>(alphabet[(group >> 6) & 63]);
    *out++ = static_cast<Out>(alphabet[group & 63]);
  }
  const size_t rest = length - i;
  if (rest == 1) {
    const uint32_t group = uint32_t{data[i]} << 16;
    *out++ = static_cast<Out>(alphabet[(group >> 18) & 63]);
    *out++ = static_cast<Out>(alphabet[(group >> 12) & 63]);
    *out++ = static_cast<Out>('=');
    *out++ = static_cast<Out>('=');
  } else if (rest == 2) {
    const uint32_t group = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    *out++ = static_cast<Out>(alphabet[(group >> 18) & 63]);
    *out++ = static_cast<Out>(alphabet[(group >> 12) & 63]);
    *out++ = static_cast<Out>(alphabet[(group >> 6) & 63]);
    *out++ = static_cast<Out>('=');
  }
}

size_t base64_length(size_t length) { return (length + 2) / 3 * 4; }

std::string base64_to_string(const void* buffer, size_t length, bool url_safe) {
  std::string text(base64_length(length), '\0');
  base64_encode_into(static_cast<const uint8_t*>(buffer), length, url_safe, text.data());
  return text;
}

std::vector<uint8_t> base64_to_bytes(const void* buffer, size_t length, bool url_safe) {
  std::vector<uint8_t> out(base64_length(length));
  base64_encode_into(static_cast<const uint8_t*>(buffer), length, url_safe, out.data());
  return out;
}

std::string hex_to_string(const void* buffer, size_t length, bool upper_case) {
  const char* digits = upper_case ? kHexUpper : kHexLower;
  const auto* data = static_cast<const uint8_t*>(buffer);
  std::string text(length * 2, '\0');
  for (size_t i = 0; i < length; ++i) {
    text[2 * i] = digits[data[i] >> 4];
    text[2 * i + 1] = digits[data[i] & 15];
  }
  return text;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(static_cast<uint8_t>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && is_blank(static_cast<uint8_t>(text.back()))) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string base64_encode(std::span<const uint8_t> bytes, bool url_safe) {
  return base64_to_string(bytes.data(), bytes.size(), url_safe);
}

std::string base64_encode_buffer(const void* buffer, size_t length, bool url_safe) {
  return base64_to_string(buffer, length, url_safe);
}

std::string base64_encode_ansi(std::span<const uint8_t> bytes, bool url_safe) {
  return base64_to_string(bytes.data(), bytes.size(), url_safe);
}

std::vector<uint8_t> base64_encode_bytes(std::span<const uint8_t> bytes, bool url_safe) {
  return base64_to_bytes(bytes.data(), bytes.size(), url_safe);
}

std::vector<uint8_t> base64_encode_bytes(const void* buffer, size_t length, bool url_safe) {
  return base64_to_bytes(buffer, length, url_safe);
}

std::vector<uint8_t> base64_encode_text(std::string_view text, int code_page) {
  if (code_page == CP_UTF8_CODEPAGE) return base64_to_bytes(text.data(), text.size(), false);
  const std::string encoded = utf8_to_codepage(text, code_page);
  return base64_to_bytes(encoded.data(), encoded.size(), false);
}

bool base64_decode(std::string_view text, std::vector<uint8_t>& bytes) {
  bytes.assign(text.size() / 4 * 3 + 3, 0);
  size_t produced = 0;
  uint32_t group = 0;
  int pending = 0;
  bool ok = true;
  for (const char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    if (c == 0) break;
    const int8_t value = kBase64Decode[c];
    if (value == kSkipped) continue;
    if (value == kEndOfData) break;
    if (value == kInvalid) {
      ok = false;
      break;
    }
    group = (group << 6) | static_cast<uint32_t>(value);
    if (++pending == 4) {
      bytes[produced++] = static_cast<uint8_t>(group >> 16);
      bytes[produced++] = static_cast<uint8_t>(group >> 8);
      bytes[produced++] = static_cast<uint8_t>(group);
      group = 0;
      pending = 0;
    }
  }
  if (pending == 2) {
    bytes[produced++] = static_cast<uint8_t>(group >> 4);
  } else if (pending == 3) {
    bytes[produced++] = static_cast<uint8_t>(group >> 10);
    bytes[produced++] = static_cast<uint8_t>(group >> 2);
  }
  bytes.resize(produced);
  return ok;
}

bool base64_decode_text(std::string_view text, std::vector<uint8_t>& bytes) {
  return base64_decode(trim_blanks(text), bytes);
}

bool base64_decode_text(const char* text, int count, std::vector<uint8_t>& bytes) {
  if (text == nullptr) {
    bytes.clear();
    return true;
  }
  const std::string_view view = count < 1 ? std::string_view(text) : std::string_view(text, static_cast<size_t>(count));
  return base64_decode_text(view, bytes);
}

std::string hex_encode(std::span<const uint8_t> bytes, bool upper_case) {
  return hex_to_string(bytes.data(), bytes.size(), upper_case);
}

std::string hex_encode_buffer(const void* buffer, size_t length, bool upper_case) {
  return hex_to_string(buffer, length, upper_case);
}

std::string hex_encode_ansi(std::span<const uint8_t> bytes, bool upper_case) {
  return hex_to_string(bytes.data(), bytes.size(), upper_case);
}

bool hex_decode(std::string_view text, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (text.size() < 2) return text.empty() || is_blank(static_cast<uint8_t>(text[0]));
  bytes.reserve(text.size() / 2);
  int high = -1;
  for (const char ch : text) {
    const int8_t value = kHexDecode[static_cast<uint8_t>(ch)];
    if (value == kSkipped) continue;
    if (value < 0) return false;
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<uint8_t>((high << 4) | value));
      high = -1;
    }
  }
  return true;
}

std::string oid_to_text(std::span<const uint8_t> content) {
  if (content.empty()) return {};
  std::string text = std::to_string(content[0] / 40) + "." + std::to_string(content[0] % 40);
  uint64_t value = 0;
  for (size_t i = 1; i < content.size(); ++i) {
    // Unsigned arithmetic: a number longer than 64 bits wraps instead of
    // overflowing; no identifier in use comes near that.
    value = (value << 7) | (content[i] & 0x7F);
    if ((content[i] & 0x80) == 0) {
      text += '.';
      text += std::to_string(value);
      value = 0;
    }
  }
  // A number cut off by the end of the data is left out.
  return text;
}

std::vector<uint8_t> text_to_oid(std::string_view text) {
  std::vector<uint8_t> content;
  size_t index = 0;  // count of numbers read so far
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '.' || is_blank(static_cast<uint8_t>(c))) {
      ++i;
      continue;
    }
    if (c < '0' || c > '9') break;
    uint64_t number = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      number = number * 10 + static_cast<uint64_t>(text[i] - '0');  // wraps, never undefined
      ++i;
    }
    if (index == 0) {
      content.push_back(static_cast<uint8_t>(number * 40));
    } else if (index == 1) {
      content[0] = static_cast<uint8_t>(content[0] + number % 40);
    } else {
      uint8_t groups[10];
      int count = 0;
      do {
        groups[count++] = static_cast<uint8_t>(number & 0x7F);
        number >>= 7;
      } while (number != 0);
      while (count > 1) content.push_back(static_cast<uint8_t>(groups[--count] | 0x80));
      content.push_back(groups[0]);
    }
    ++index;
  }
  return content;
}

std::vector<uint8_t> url_encode(std::string_view text) {
  size_t length = 0;
  for (const char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    length += (is_url_unreserved(c) || c == ' ') ? 1 : 3;
  }
  std::vector<uint8_t> out(length);
  size_t o = 0;
  for (const char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    if (is_url_unreserved(c)) {
      out[o++] = c;
    } else if (c == ' ') {
      out[o++] = '+';
    } else {
      out[o++] = '%';
      out[o++] = static_cast<uint8_t>(kHexLower[c >> 4]);
      out[o++] = static_cast<uint8_t>(kHexLower[c & 15]);
    }
  }
  return out;
}

std::string url_encode_ansi(std::string_view text) {
  const std::vector<uint8_t> bytes = url_encode(text);
  return std::string(bytes.begin(), bytes.end());
}

std::string url_decode_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && kHexDecode[static_cast<uint8_t>(text[i + 1])] >= 0 &&
               kHexDecode[static_cast<uint8_t>(text[i + 2])] >= 0) {
      out += static_cast<char>((kHexDecode[static_cast<uint8_t>(text[i + 1])] << 4) |
                               kHexDecode[static_cast<uint8_t>(text[i + 2])]);
      i += 2;
    } else {
      // A "%" without two hexadecimal digits after it stays as it is.
      out += c;
    }
  }
  return out;
}

std::string url_decode(std::string_view text) { return url_decode_ansi(text); }

}  // namespace qel
