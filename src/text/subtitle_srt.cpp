#include "text/subtitle_srt.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/html_utils.h"
#include "core/rtl_format.h"
#include "core/utf_convert.h"
#include "core/utils_text.h"
#include "picture/color_base.h"

namespace qel {

namespace {

// --- the block reader -------------------------------------------------------

// Blank bytes of SubRip text (a tab is not one).
bool is_blank(char c) { return c == '\n' || c == '\r' || c == ' '; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_line_end(char c) { return c == '\n' || c == '\r' || c == '\0'; }

// Length of a byte-order mark (UTF-8, or either UTF-16 order) at p, else 0.
int bom_length(const char* p, const char* end) {
  const auto byte = [&](int i) { return static_cast<uint8_t>(p[i]); };
  if (end - p >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) return 3;
  if (end - p >= 2 && ((byte(0) == 0xFE && byte(1) == 0xFF) || (byte(0) == 0xFF && byte(1) == 0xFE))) return 2;
  return 0;
}

// One line as the scanner sees it. at_end: no line is left (a zero byte ends
// the text as the end does).
struct TSrtLine {
  const char* start = nullptr;
  const char* stop = nullptr;  // the line end (LF, CR, zero byte or the end)
  bool is_number = false;      // only digits, spaces and byte-order marks
  bool at_end = false;
};

TSrtLine scan_line(const char* p, const char* end) {
  while (p < end && is_blank(*p)) ++p;
  if (p >= end || *p == '\0') return TSrtLine{end, end, true, true};
  TSrtLine line{p, p, true, false};
  while (p < end && !is_line_end(*p)) {
    if (is_digit(*p) || *p == ' ') {
      ++p;
    } else if (const int bom = bom_length(p, end)) {
      p += bom;
    } else {
      line.is_number = false;
      ++p;
    }
  }
  line.stop = p;
  return line;
}

// Skips bytes up to the first digit, then reads the digit run (saturating at
// INT32_MAX); false when the range holds no digit.
bool read_number(const char*& p, const char* end, int32_t& value) {
  while (p < end && !is_digit(*p)) ++p;
  if (p >= end) return false;
  int64_t v = 0;
  for (; p < end && is_digit(*p); ++p) v = std::min<int64_t>(v * 10 + (*p - '0'), INT32_MAX);
  value = static_cast<int32_t>(v);
  return true;
}

// The time line with its optional box, read within the line only: a line
// that is no time line never reaches into the next block.
bool parse_time_line(const TSrtLine& line, TSrtEntry& entry) {
  const char* p = line.start;
  const char* end = line.stop;
  // Each number's limit and the bytes that may follow it ("" for the last).
  struct TField {
    int32_t limit;
    const char* followers;
  };
  static constexpr TField kFields[8] = {{100, ":"}, {60, ":"}, {60, ",."}, {1000, " -"},
                                        {100, ":"}, {60, ":"}, {60, ",."}, {1000, ""}};
  int32_t values[8] = {};
  for (int i = 0; i < 8; ++i) {
    if (!read_number(p, end, values[i]) || values[i] >= kFields[i].limit) return false;
    if (*kFields[i].followers != '\0') {
      if (p >= end || std::string_view(kFields[i].followers).find(*p) == std::string_view::npos) return false;
      ++p;
    }
  }
  entry.start_time = values[0] * 3600.0 + values[1] * 60.0 + values[2] + values[3] / 1000.0;
  entry.end_time = values[4] * 3600.0 + values[5] * 60.0 + values[6] + values[7] / 1000.0;

  // The box: up to four items such as "X1:10", in any order.
  entry.have_rect = false;
  entry.rect = TRect32{};
  while (p < end && *p == ' ') ++p;
  int items = 0;
  TRect32 box;
  for (; items < 4 && end - p >= 2; ++items) {
    const char axis = static_cast<char>(*p & ~0x20);  // X or Y, either case
    const char corner = p[1];
    if ((axis != 'X' && axis != 'Y') || (corner != '1' && corner != '2')) break;
    p += std::min<ptrdiff_t>(3, end - p);
    int32_t v = 0;
    const char* q = p;
    if (read_number(q, end, v)) p = q;
    else p = end;
    while (p < end && *p == ' ') ++p;
    if (axis == 'X') (corner == '1' ? box.left : box.right) = v;
    else (corner == '1' ? box.top : box.bottom) = v;
  }
  if (items == 2 || items == 4) {
    entry.have_rect = true;
    entry.rect = box;
  }
  return true;
}

// True when the line after `from` is a valid time line: a number line is an
// index line only then.
bool time_line_follows(const char* from, const char* end) {
  const TSrtLine next = scan_line(from, end);
  TSrtEntry probe;
  return !next.at_end && parse_time_line(next, probe);
}

bool times_equal(double a, double b) {
  const double tolerance = std::max(1e-12, 1e-12 * std::min(std::fabs(a), std::fabs(b)));
  return std::fabs(a - b) <= tolerance;
}

}  // namespace

// --- TSrtEntry ----------------------------------------------------------------

bool TSrtEntry::parse_raw(const char*& cursor, const char* end) {
  for (;;) {
    const TSrtLine index_line = scan_line(cursor, end);
    if (index_line.at_end) {
      cursor = end;
      return false;
    }
    cursor = index_line.stop;
    if (!index_line.is_number) continue;
    const TSrtLine time_line = scan_line(cursor, end);
    if (time_line.at_end || !parse_time_line(time_line, *this)) continue;

    const char* p = index_line.start;
    if (!read_number(p, index_line.stop, id)) id = 0;
    frame = index_line.start;
    // What follows the times and the box on the time line is not text.
    cursor = time_line.stop;
    while (cursor < end && is_blank(*cursor)) ++cursor;
    text_start = cursor;
    next_frame = cursor;
    for (;;) {
      const TSrtLine line = scan_line(cursor, end);
      if (line.at_end) {
        cursor = end;
        break;
      }
      if (line.is_number && time_line_follows(line.stop, end)) {
        cursor = line.start;
        break;
      }
      next_frame = line.stop;
      cursor = line.stop;
    }
    if (next_frame != text_start) return true;
    // A block without text is dropped; the next one is read from here.
  }
}

std::string_view TSrtEntry::text_bytes() const {
  if (text_start == nullptr || next_frame <= text_start) return {};
  return std::string_view(text_start, static_cast<size_t>(next_frame - text_start));
}

std::string TSrtEntry::sub_avpacket_data() const {
  const std::string text = srt_html_to_ass(text_bytes());
  if (!have_rect) return text;
  if (rect.left < rect.right && rect.top < rect.bottom)
    return Format("{\\an1}{\\move(%d,%d,%d,%d)}", {rect.left, rect.top, rect.right, rect.bottom}) + text;
  return Format("{\\an1}{\\pos(%d,%d)}", {rect.left, rect.top}) + text;
}

int TSrtEntryComparer::Compare(const TSrtEntry& left, const TSrtEntry& right) {
  if (!times_equal(left.start_time, right.start_time)) return left.start_time < right.start_time ? -1 : 1;
  if (!times_equal(left.end_time, right.end_time)) return left.end_time < right.end_time ? -1 : 1;
  const int order = ansi_compare_text(left.text_bytes(), right.text_bytes());
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// --- TSrt ---------------------------------------------------------------------

int32_t TSrt::parse_raw_text() {
  FList.clear();
  const char* cursor = Fraw_text.data();
  const char* end = cursor + Fraw_text.size();
  int32_t parsed = 0;
  for (;;) {
    TSrtEntry entry;
    if (!entry.parse_raw(cursor, end)) break;
    add(entry);
    ++parsed;
  }
  return parsed;
}

int32_t TSrt::set_raw_buffer(std::span<const uint8_t> buf, int64_t start_pos) {
  const size_t start = static_cast<size_t>(std::clamp<int64_t>(start_pos, 0, static_cast<int64_t>(buf.size())));
  set_raw_text(std::string(reinterpret_cast<const char*>(buf.data()) + start, buf.size() - start));
  return static_cast<int32_t>(std::min<size_t>(buf.size() - start, INT32_MAX));
}

void TSrt::set_raw_text(std::string text) {
  FList.clear();  // the entries point into the text being replaced
  Fraw_text = std::move(text);
  parse_raw_text();
}

size_t TSrt::lower_bound(const TSrtEntry& E) const {
  const auto it = std::lower_bound(FList.begin(), FList.end(), E, [](const TSrtEntry& a, const TSrtEntry& b) {
    return TSrtEntryComparer::Compare(a, b) < 0;
  });
  return static_cast<size_t>(it - FList.begin());
}

int32_t TSrt::add(const TSrtEntry& E) {
  const size_t position = lower_bound(E);
  if (position < FList.size() && TSrtEntryComparer::Compare(FList[position], E) == 0) FList[position] = E;
  else FList.insert(FList.begin() + static_cast<ptrdiff_t>(position), E);
  return static_cast<int32_t>(position);
}

double TSrt::last_end_time() const {
  double result = 0;
  for (const TSrtEntry& e : FList) result = std::max(result, e.end_time);
  return result;
}

int32_t TSrt::index_of(double time_sec) const {
  TSrtEntry probe;
  probe.start_time = time_sec;
  size_t p = lower_bound(probe);
  while (p > 0 && FList[p - 1].shows(time_sec)) --p;
  return static_cast<int32_t>(p);
}

bool TSrt::entries_at(double time_sec, std::vector<TSrtEntry>& entries) const {
  // Every entry is tested: a long entry that started early may still show
  // the time after shorter ones that ended.
  entries.clear();
  for (const TSrtEntry& e : FList)
    if (e.shows(time_sec)) entries.push_back(e);
  return !entries.empty();
}

// --- TSrtTagStack -------------------------------------------------------------

TSrtTagStack::TSrtTagStack() { items_.push_back(TSrtHtmlTag{"font", "", "{\\fs}{\\c}{\\fn}", true}); }

bool TSrtTagStack::findlast(std::string_view tag_name, int32_t& prev_index, int32_t& index) const {
  prev_index = -1;
  index = -1;
  for (int32_t i = count() - 1; i >= 0; --i) {
    if (items_[static_cast<size_t>(i)].name != tag_name) continue;
    if (index < 0) {
      index = i;
    } else {
      prev_index = i;
      break;
    }
  }
  return index >= 0;
}

void TSrtTagStack::remove(int32_t index) {
  if (index > 0 && index < count()) items_.erase(items_.begin() + index);
}

// --- srt_html_to_ass ----------------------------------------------------------

namespace {

bool is_attribute_gap(char c) { return is_blank(c) || c == '\t'; }

// The end of the tag or code that starts at p (on open): the closing byte
// outside double quotes. Null when another opening byte comes first or the
// text ends: the opening byte is then plain text.
const char* find_close(const char* p, const char* end, char open, char close) {
  bool quoted = false;
  for (const char* q = p + 1; q < end && *q != '\0'; ++q) {
    if (*q == '"') quoted = !quoted;
    else if (!quoted && *q == close) return q;
    else if (!quoted && *q == open) return nullptr;
  }
  return nullptr;
}

// "{\c&HBBGGRR&}" of a font colour attribute; empty when it does not read.
std::string ass_color_of(std::string_view value) {
  THTMLColorEntry entry;
  if (!color_dictionary()->find_color(value, entry)) return {};
  const TBGRA& c = entry.color;
  return "{\\c&H" + int_to_hex_ansi(uint32_t{c.B} << 16 | uint32_t{c.G} << 8 | c.R, 6) + "&}";
}

// The ASS text of a font tag's attributes: pairs name=value separated by
// blanks or tabs, a quoted value losing its quotes; size, color and face
// count, in their order.
std::string font_ass_tag(std::string_view attributes) {
  std::string out;
  const char* p = attributes.data();
  const char* end = p + attributes.size();
  while (p < end) {
    while (p < end && is_attribute_gap(*p)) ++p;
    const char* name_start = p;
    while (p < end && *p != '=' && !is_attribute_gap(*p)) ++p;
    const std::string_view name(name_start, static_cast<size_t>(p - name_start));
    if (p >= end || *p != '=') continue;  // a name without a value
    ++p;
    while (p < end && is_attribute_gap(*p)) ++p;
    std::string_view value;
    if (p < end && *p == '"') {
      const char* value_start = ++p;
      while (p < end && *p != '"') ++p;
      value = std::string_view(value_start, static_cast<size_t>(p - value_start));
      if (p < end) ++p;
    } else {
      const char* value_start = p;
      while (p < end && !is_attribute_gap(*p)) ++p;
      value = std::string_view(value_start, static_cast<size_t>(p - value_start));
    }
    if (name == "size") out += "{\\fs" + std::string(value) + "}";
    else if (name == "color") out += ass_color_of(value);
    else if (name == "face") out += "{\\fn" + std::string(value) + "}";
  }
  return out;
}

void convert_html_tag(std::string_view content, TSrtTagStack& stack, std::string& out) {
  const size_t space = content.find(' ');
  std::string name(content.substr(0, space));
  std::string value(space == std::string_view::npos ? std::string_view{} : content.substr(space + 1));
  if (name.empty()) return;
  bool closing = false;
  if (name[0] == '/') {
    closing = true;
    name.erase(0, 1);
  }
  if (!value.empty() && value.back() == '/') {
    value.pop_back();
    closing = true;
  }
  if (name == "b" || name == "i" || name == "s" || name == "u") {
    out += "{\\" + name + (closing ? "0}" : "1}");
  } else if (name == "font") {
    if (!closing) {
      TSrtHtmlTag tag{name, value, font_ass_tag(value), false};
      out += tag.ass_tag;
      stack.push(std::move(tag));
      return;
    }
    int32_t prev_index = -1, index = -1;
    stack.findlast("font", prev_index, index);
    if (prev_index < 0) {
      out += stack.item(index).ass_tag;
    } else {
      out += stack.item(prev_index).ass_tag;
      stack.remove(index);
    }
  }
}

// An integer of a brace code: decimal, or hexadecimal after "$", "#", "&H" or
// "0x"; false without a digit.
bool read_code_integer(const char*& p, const char* end, int32_t& value) {
  const char* start = p;
  if (!scan_integer_a(p, end, value)) return false;
  return std::any_of(start, p, [](char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

void convert_brace_code(std::string_view content, std::string& out) {
  const size_t colon = content.find(':');
  const std::string_view name = content.substr(0, colon);
  const std::string_view value = colon == std::string_view::npos ? std::string_view{} : content.substr(colon + 1);
  if (name.empty()) return;
  const char* p = value.data();
  const char* end = p + value.size();
  int32_t number = 0;
  switch (name[0]) {
    case 'C':
    case 'c':
      if (read_code_integer(p, end, number)) out += "{\\c&H" + int_to_hex_ansi(static_cast<uint32_t>(number), 6) + "&}";
      break;
    case 'F':
    case 'f':
      out += "{\\fn" + std::string(value) + "}";
      break;
    case 'P':
      if (read_code_integer(p, end, number)) out += number != 0 ? "{\\an2}" : "{\\an8}";
      break;
    case 'S':
    case 's':
      out += "{\\fs" + std::string(value) + "}";
      break;
    case 'Y':
    case 'y':
      for (const char flag : {'b', 'i', 'u'})
        out += std::string("{\\") + flag + (value.find(flag) != std::string_view::npos ? "1}" : "0}");
      break;
    case '\\':
      if (name.size() > 1 && name[1] == 'a') out += "{" + std::string(name) + "}";
      break;
    case 'o': {
      int32_t y = 0;
      if (read_code_integer(p, end, number) && read_code_integer(p, end, y))
        out += Format("{\\an7}{\\pos(%d,%d)}", {number, y});
      break;
    }
    default:
      out += name;
  }
}

}  // namespace

std::string srt_html_to_ass(std::string_view text) { return srt_html_to_ass(text.data(), text.data() + text.size()); }

std::string srt_html_to_ass(const char* start, const char* end) {
  std::string out;
  if (start == nullptr || end <= start) return out;
  out.reserve(static_cast<size_t>(end - start) + 16);
  TSrtTagStack stack;
  const char* p = start;
  while (p < end && *p != '\0') {
    const char c = *p;
    if (c == '\n' || c == '\r') {
      out += "\\N";
      ++p;
      if (p < end && *p == (c == '\n' ? '\r' : '\n')) ++p;
    } else if (c == '&') {
      TCharEntity entity;
      const char* after = p;
      if (html_decode_entity_a(after, end, entity, html_error_report)) {
        // A reference to character 0 would cut the zero-terminated text
        // libass reads: it stands for U+FFFD, as in HTML.
        const char16_t unit = entity.value != 0 ? entity.value : u'\uFFFD';
        out += utf16_to_utf8(std::u16string_view(&unit, 1));
        p = after;
      } else {
        out += '&';
        ++p;
      }
    } else if (c == '<' || c == '{') {
      const char close = c == '<' ? '>' : '}';
      const char* stop = find_close(p, end, c, close);
      if (stop == nullptr) {
        out += c;
        ++p;
        continue;
      }
      const std::string_view content(p + 1, static_cast<size_t>(stop - p - 1));
      if (c == '<') convert_html_tag(content, stack, out);
      else convert_brace_code(content, out);
      p = stop + 1;
    } else if (c == '>') {
      ++p;
    } else {
      out += c;
      ++p;
    }
  }
  return out;
}

}  // namespace qel
