#include "core/utils_text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/utf_convert.h"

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
    if (!decode_side) skip = std::min(in_left, utf8_sequence_length(static_cast<uint8_t>(*in_ptr)));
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
