#include "core/various_utils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"
#include "core/utf_convert.h"
#include "core/utils_streams.h"
#include "platform/volumes.h"
#include "platform/win_errors.h"

namespace qel {
namespace {

constexpr char kIllegalPathChars[] = "Illegal characters in path.";

bool is_component_delimiter(char c) { return c == '/' || c == '\\' || c == ':'; }

bool has_invalid_path_chars(std::string_view path) { return path.find('\0') != std::string_view::npos; }

std::string_view last_component(std::string_view path) {
  size_t start = path.size();
  while (start > 0 && !is_component_delimiter(path[start - 1])) --start;
  return path.substr(start);
}

std::string utf8_of(char16_t c) { return utf16_to_utf8(std::u16string_view(&c, 1)); }

std::u16string trim_units(const std::u16string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && text[first] <= u' ') ++first;
  while (last > first && text[last - 1] <= u' ') --last;
  return text.substr(first, last - first);
}

bool in_set(const TCharSet& set, char16_t c) { return c < 256 && set.test(c); }

// Splits a placeholder header into names at commas and blanks; a name in double
// quotes may hold either (a doubled quote inside stands for one). Blanks around
// a comma do not make names of their own; two commas in a row leave an empty
// name in its place.
std::vector<std::string> split_header(std::string_view header) {
  std::vector<std::string> names;
  size_t i = 0;
  auto skip_blanks = [&] {
    while (i < header.size() && static_cast<uint8_t>(header[i]) <= ' ') ++i;
  };
  skip_blanks();
  while (i < header.size()) {
    std::string name;
    if (header[i] == '"') {
      ++i;
      while (i < header.size()) {
        if (header[i] == '"') {
          if (i + 1 < header.size() && header[i + 1] == '"') {
            name += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        name += header[i++];
      }
    } else {
      while (i < header.size() && header[i] != ',' && static_cast<uint8_t>(header[i]) > ' ') name += header[i++];
    }
    names.push_back(std::move(name));
    skip_blanks();
    if (i < header.size() && header[i] == ',') {
      ++i;
      skip_blanks();
      if (i == header.size()) names.emplace_back();  // a trailing comma ends with an empty name
    }
  }
  return names;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  size_t position = 0;
  while ((position = text.find(from, position)) != std::string::npos) {
    text.replace(position, from.size(), to);
    position += to.size();
  }
}

// The next version part from index on: non-digits other than blanks and tabs
// are skipped, then a run of digits, blanks and tabs is read without its blanks.
int32_t next_version_part(std::string_view text, size_t& index) {
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
  while (index < text.size() && !is_digit(text[index]) && !is_blank(text[index])) ++index;
  std::string digits;
  while (index < text.size() && (is_digit(text[index]) || is_blank(text[index]))) {
    if (is_digit(text[index])) digits += text[index];
    ++index;
  }
  int32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;  // empty or too large
  return value;
}

// The time as whole milliseconds (rounded as the date-time decoding rounds),
// held below what 64 bits can count.
int64_t total_milliseconds(TDateTime time) {
  const double ms = std::fabs(time) * kMSecsPerDay;
  if (!(ms < 9.0e18)) return ms > 0 ? static_cast<int64_t>(9.0e18) : 0;  // also catches NaN
  return std::llround(ms);
}

}  // namespace

// --- Paths and files ------------------------------------------------------------------

std::string file_name_no_ext(std::string_view path) {
  if (has_invalid_path_chars(path)) throw EArgumentException(kIllegalPathChars);
  const std::string_view name = last_component(path);
  const size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::string file_ext(std::string_view path, bool without_dot) {
  if (has_invalid_path_chars(path)) return {};
  const std::string_view name = last_component(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return std::string(name.substr(without_dot ? dot + 1 : dot));
}

std::string full_path(std::string_view path, bool trailing_delimiter) {
  const bool blank = std::all_of(path.begin(), path.end(), [](char c) { return static_cast<uint8_t>(c) <= ' '; });
  if (blank) throw EArgumentException("The path is empty.");
  if (has_invalid_path_chars(path)) throw EArgumentException(kIllegalPathChars);
  std::filesystem::path full(path);
  if (!full.is_absolute()) {
    std::error_code ec;
    const std::filesystem::path current = std::filesystem::current_path(ec);
    if (ec) throw EArgumentException("The current directory is not available.");
    full = current / full;
  }
  std::string text = full.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (trailing_delimiter && text.back() != '/') text += '/';
  return text;
}

std::string strip_last_ext(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string remove_invalid_file_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (std::strchr("\\/:*?\"<>|\n\r", c) == nullptr || c == '\0') out += c;
  }
  return out;
}

uint64_t disk_free_space(std::string_view folder) {
  std::string path = folder.empty() ? current_dir() : std::string(folder);
  if (path.empty()) path = ".";
  for (;;) {
    uint64_t free_bytes = 0;
    if (volume_free_bytes(path, free_bytes)) return free_bytes;
    // Walk up to the parent: a folder that does not exist yet will be made on
    // the volume of its nearest existing parent.
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.size() <= 1) return 0;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
      if (path == ".") return 0;
      path = ".";  // a relative name: its parent is the current directory
    } else {
      path = slash == 0 ? "/" : path.substr(0, slash);
    }
  }
}

bool folder_is_empty_or_missing(std::string_view folder) {
  std::error_code ec;
  const std::filesystem::path path(folder);
  if (!std::filesystem::exists(path, ec)) return true;
  std::filesystem::directory_iterator it(path, ec);
  if (ec) return false;  // exists but cannot be listed: not known to be empty
  return it == std::filesystem::directory_iterator();
}

std::string current_dir() {
  set_last_error(ERROR_SUCCESS);
  std::error_code ec;
  const std::filesystem::path current = std::filesystem::current_path(ec);
  if (ec) {
    set_last_error_from_errno(ec.value());
    return {};
  }
  return current.string();
}

// --- Texts -----------------------------------------------------------------------------

std::string replace_placeholders(std::string_view text, std::span<const std::string> values, char16_t opening,
                                 char16_t closing) {
  const std::string open = utf8_of(opening);
  const std::string close = utf8_of(closing);
  const size_t open_at = text.find(open);
  if (open_at == std::string_view::npos) return std::string(text);
  const size_t header_start = open_at + open.size();
  const size_t close_at = text.find(close, header_start);
  const size_t header_end = close_at == std::string_view::npos ? text.size() : close_at;
  const std::string_view header = text.substr(header_start, header_end - header_start);
  if (header.empty()) return std::string(text);
  std::string result(close_at == std::string_view::npos ? std::string_view() : text.substr(close_at + close.size()));
  const std::vector<std::string> names = split_header(header);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string value = i < values.size() ? values[i] : std::string();
    replace_all(result, open + names[i] + close, value);
  }
  return result;
}

TCharSet char_set_of(std::string_view ascii_members) {
  TCharSet set;
  for (const char c : ascii_members) set.set(static_cast<uint8_t>(c));
  return set;
}

std::string replace_chars_in_set(std::string_view text, const TCharSet& set, char16_t replacement) {
  std::u16string out;
  for (const char16_t c : utf8_to_utf16(text)) {
    if (!in_set(set, c)) {
      out += c;
    } else if (replacement != 0) {
      out += replacement;
    }
  }
  std::u16string without_breaks;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == u'\r' && i + 1 < out.size() && out[i + 1] == u'\n') {
      ++i;
      continue;
    }
    without_breaks += out[i];
  }
  return utf16_to_utf8(trim_units(without_breaks));
}

std::string keep_chars_in_set(std::string_view text, const TCharSet& set, char16_t replacement) {
  std::u16string out;
  for (const char16_t c : utf8_to_utf16(text)) {
    if (in_set(set, c)) {
      out += c;
    } else if (replacement != 0) {
      out += replacement;
    }
  }
  return utf16_to_utf8(set.test(' ') ? out : trim_units(out));
}

int32_t compare_version_texts(std::string_view a, std::string_view b) {
  size_t ia = 0;
  size_t ib = 0;
  for (;;) {
    const int32_t part_a = next_version_part(a, ia);
    const int32_t part_b = next_version_part(b, ib);
    // Parts fit 32 bits, their difference may not: saturate, keeping the sign.
    const int64_t difference = static_cast<int64_t>(part_a) - part_b;
    if (difference != 0) return static_cast<int32_t>(std::clamp<int64_t>(difference, INT32_MIN, INT32_MAX));
    if (ia >= a.size() && ib >= b.size()) return 0;
  }
}

// --- Times and durations --------------------------------------------------------------

std::string seconds_to_text(double seconds, std::string_view format) {
  if (format == "SECONDS_DEBUG_FORMAT") return Format("%f", {seconds});
  return FormatDateTime(format, seconds / kSecsPerDay);
}

std::string duration_text(TDateTime time, bool short_form, bool with_milliseconds) {
  // Days are folded into the hours: a remaining time of 25 hours is shown as
  // 25 hours, not as the hour of the day it reaches.
  const int64_t total_ms = total_milliseconds(time);
  const int64_t hours = total_ms / 3600000;
  const int64_t minutes = total_ms / 60000 % 60;
  const int64_t seconds = total_ms / 1000 % 60;
  const int64_t ms = total_ms % 1000;
  std::string out;
  auto part = [&](int64_t value, const char* short_unit, const char* one, const char* many) {
    if (value <= 0) return;
    out += std::to_string(value);
    if (short_form) {
      out += short_unit;
    } else {
      out += ' ';
      out += value == 1 ? one : many;
      out += ' ';
    }
  };
  part(hours, "h", "hour", "hours");
  part(minutes, "m", "minute", "minutes");
  part(seconds, "s", "second", "seconds");
  if (with_milliseconds && ms > 0) {
    out += std::to_string(ms);
    out += short_form ? "ms" : (ms == 1 ? " millissecond" : " milliseconds");
  }
  return out;
}

std::string minutes_seconds_text(TDateTime time, char16_t separator) {
  // Minutes count on past the hours and days, as a chapter may be that long.
  const int64_t total_ms = total_milliseconds(time);
  const int64_t minutes = total_ms / 60000;
  const int64_t seconds = total_ms / 1000 % 60;
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.2lld", static_cast<long long>(minutes));
  std::string out = buffer;
  out += utf8_of(separator);
  std::snprintf(buffer, sizeof(buffer), "%.2lld", static_cast<long long>(seconds));
  out += buffer;
  return out;
}

TDateTime minutes_seconds_from_text(std::string_view text, std::string_view separators) {
  auto number = [](std::string_view part) -> double {
    while (!part.empty() && static_cast<uint8_t>(part.front()) <= ' ') part.remove_prefix(1);
    while (!part.empty() && static_cast<uint8_t>(part.back()) <= ' ') part.remove_suffix(1);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size()) return 0;
    return static_cast<double>(value);
  };
  // The separators are characters; compare them as UTF-8 sequences.
  const std::u16string separator_units = utf8_to_utf16(separators);
  for (const char16_t separator : separator_units) {
    const std::string sep = utf8_of(separator);
    const size_t at = text.find(sep);
    if (at == std::string_view::npos) continue;
    return number(text.substr(0, at)) / kMinsPerDay + number(text.substr(at + sep.size())) / kSecsPerDay;
  }
  return number(text) / kMinsPerDay;
}

// --- Binary helpers -----------------------------------------------------------------

bool same_memory(const void* a, const void* b, size_t length) {
  if (length == 0 || a == b) return true;
  return std::memcmp(a, b, length) == 0;
}

bool stream_write_wide_string(TStream& stream, std::string_view text) {
  const size_t units = utf16_length(text);
  if (units > UINT32_MAX) return false;
  if (!TStreamHelper::try_write_u32(stream, static_cast<uint32_t>(units))) return false;
  if (units == 0) return true;
  return TStreamHelper::write_wide_chars(stream, text) == static_cast<int64_t>(units * 2);
}

bool stream_read_wide_string(TStream& stream, std::string& text) {
  uint32_t units = 0;
  if (!TStreamHelper::try_read_u32(stream, units)) return false;
  // The length comes from the data: read in blocks instead of sizing the text
  // to it up front, so a damaged length cannot ask for gigabytes.
  constexpr uint32_t kBlockUnits = 32768;
  std::u16string wide;
  std::vector<uint8_t> block;
  uint32_t left = units;
  while (left > 0) {
    const uint32_t count = std::min(left, kBlockUnits);
    block.resize(static_cast<size_t>(count) * 2);
    if (!TStreamHelper::try_read(stream, block.data(), static_cast<int64_t>(block.size()))) return false;
    for (uint32_t i = 0; i < count; ++i) {
      wide += static_cast<char16_t>(block[2 * i] | (block[2 * i + 1] << 8));
    }
    left -= count;
  }
  text = utf16_to_utf8(wide);
  return true;
}

std::string byte_array_source_text(const void* data, size_t length, std::string_view name) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string out(name);
  out += ": Array[0..";
  out += std::to_string(length);
  out += "-1] of byte = ";
  out += "  (\r\n    ";
  for (size_t i = 0; i < length; ++i) {
    out += '$';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
    if (i + 1 < length) out += (i % 16 == 15) ? ",\r\n    " : ", ";
  }
  out += "\r\n  );";
  return out;
}

std::string fourcc_text(std::span<const uint8_t, 4> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const uint8_t b : bytes) {
    if (b >= 32 && b <= 127) {
      out += '"';
      out += static_cast<char>(b);
      out += '"';
    } else {
      out += "#$";
      out += kDigits[b >> 4];
      out += kDigits[b & 15];
    }
  }
  out += " (0x";
  for (const uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  out += ')';
  replace_all(out, "\"\"", "");  // neighbouring printable characters share one pair of quotes
  return out;
}

std::string fourcc_text(uint32_t code) {
  uint8_t bytes[4];
  std::memcpy(bytes, &code, 4);
  return fourcc_text(std::span<const uint8_t, 4>(bytes));
}

}  // namespace qel
