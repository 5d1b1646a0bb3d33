// Reading a text log file back into a group tree.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "core/utf_convert.h"
#include "log/log_group.h"
#include "log/log_value_texts.h"
#include "platform/ascii_case.h"

namespace qel {

namespace {

constexpr double kOneMs = 1.0 / 86400000.0;

std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

// The stream's text as UTF-8, by its byte-order mark.
std::string read_text(TStream& s) {
  std::string bytes;
  const int64_t size = s.GetSize() - s.GetPosition();
  if (size > 0) {
    bytes.resize(static_cast<size_t>(size));
    const int64_t got = s.Read(bytes.data(), size);
    bytes.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  }
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      units += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
    }
    return utf16_to_utf8(units);
  }
  return bytes;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string header_value(const std::vector<std::string>& lines, std::string_view key) {
  for (const auto& line : lines) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos && ascii_equal_ci(std::string_view(line).substr(0, eq), key))
      return line.substr(eq + 1);
  }
  return {};
}

// 'it''s' -> it's
std::string unquote(const std::string& value) {
  if (value.size() < 2 || value.front() != '\'' || value.back() != '\'') return value;
  std::string out;
  const std::string inner = value.substr(1, value.size() - 2);
  for (size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
  }
  return out;
}

std::string without_quotes(std::string value) {
  value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
  return value;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A time of day written with a time format ("hh:nn:ss.zzz", "hh:nn:ss AM/PM"):
// up to four numbers and an optional day-half marker.
bool parse_time_of_day(std::string_view text, const TFormatSettings& settings, double& day_fraction) {
  int numbers[4] = {0, 0, 0, 0};
  int count = 0;
  size_t i = 0;
  while (i < text.size() && count < 4) {
    if (text[i] >= '0' && text[i] <= '9') {
      int v = 0;
      size_t digits = 0;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
        v = v * 10 + (text[i] - '0');
        ++i;
        ++digits;
      }
      numbers[count++] = v;
    } else {
      ++i;
    }
  }
  if (count < 2) return false;
  const std::string rest = trim(text.substr(std::min(i, text.size())));
  int hour = numbers[0];
  auto starts = [&](std::string_view marker) { return !marker.empty() && ascii_starts_with_ci(rest, marker); };
  const bool pm = !rest.empty() && (starts(settings.TimePMString) || starts("PM"));
  const bool am = !rest.empty() && (starts(settings.TimeAMString) || starts("AM"));
  if (pm && hour < 12) hour += 12;
  if (am && hour == 12) hour = 0;
  TDateTime t;
  if (!TryEncodeTime(hour, numbers[1], numbers[2], numbers[3], t)) return false;
  day_fraction = t;
  return true;
}

struct THeaderPlaceholder {
  Log_info_item item = nb_info_items;
  std::string name;
  int pos_in_template = 0;
  int pos_in_header = 0;
  int width = 0;
};

std::vector<THeaderPlaceholder> template_placeholders(const std::string& tpl) {
  std::vector<std::string> pieces;
  std::string current;
  bool in_braces = false;
  for (char c : tpl) {
    if (c == '{') in_braces = true;
    if (!in_braces && (c == ' ' || c == '\'')) {
      if (!current.empty()) pieces.push_back(current);
      current.clear();
      continue;
    }
    current += c;
    if (c == '}') in_braces = false;
  }
  if (!current.empty()) pieces.push_back(current);

  std::vector<THeaderPlaceholder> result;
  size_t search_from = 0;
  int extra = 0;  // printed length minus template length of the pieces so far
  for (const auto& piece : pieces) {
    THeaderPlaceholder p;
    p.name = piece;
    for (int item = 0; item < kLogInfoItemCount; ++item) {
      if (log_placeholders[item] == piece) {
        p.item = static_cast<Log_info_item>(item);
        break;
      }
    }
    const size_t at = tpl.find(piece, search_from);
    p.pos_in_template = at == std::string::npos ? -1 : static_cast<int>(at);
    if (at != std::string::npos) search_from = at + piece.size();
    p.pos_in_header = p.pos_in_template < 0 ? -1 : p.pos_in_template + extra;
    // A literal piece is printed as it stands; a placeholder fills its column.
    p.width = p.item == nb_info_items ? 0 : log_item_formats[p.item].width;
    if (p.width > 0) extra += p.width - static_cast<int>(utf16_length(piece));
    result.push_back(std::move(p));
  }
  return result;
}

std::string columns(const std::u16string& line, int from, int count) {
  if (from < 0 || static_cast<size_t>(from) >= line.size()) return {};
  return utf16_to_utf8(line.substr(static_cast<size_t>(from), static_cast<size_t>(std::max(count, 0))));
}

Tlog_kind kind_from_column(const std::string& value) {
  for (int k = LK_DECORATION; k <= LK_UNDEFINED; ++k) {
    if (ascii_starts_with_ci(log_kind_name(static_cast<Tlog_kind>(k)), value)) return static_cast<Tlog_kind>(k);
  }
  return LK_DECORATION;
}

void add_first_line(const ILogEventRef& target, const std::string& text) {
  if (text.rfind("[ ]", 0) == 0) {
    target->AddLogTextBool(trim(std::string_view(text).substr(3)), false);
  } else if (text.rfind("[x]", 0) == 0) {
    target->AddLogTextBool(trim(std::string_view(text).substr(3)), true);
  } else {
    target->AddLogText(text);
  }
}

}  // namespace

bool TLogGroup::LoadFromText(TStream& pstream, std::string_view aName) {
  const std::vector<std::string> lines = split_lines(read_text(pstream));
  std::string file_name = unquote(header_value(lines, ":std_log"));
  if (file_name.empty()) file_name = unquote(header_value(lines, ":crash_log"));
  if (file_name.empty()) return LegacyLoadFromText(pstream);
  {
    std::unique_lock lock(FMrew);
    Nmgroup_id = aName;
  }
  const bool most_recent_first = header_value(lines, ":most_recent") == "first";
  const std::string tpl = unquote(header_value(lines, ":event_header"));
  TFormatSettings settings = TFormatSettings::Invariant();
  settings.LongDateFormat = without_quotes(header_value(lines, ":LongDateFormat"));
  settings.ShortDateFormat = without_quotes(header_value(lines, ":ShortDateFormat"));
  settings.LongTimeFormat = without_quotes(header_value(lines, ":LongTimeFormat"));
  settings.ShortTimeFormat = without_quotes(header_value(lines, ":ShortTimeFormat"));
  int group_indent = kLogDefaultGroupIndent;
  {
    const std::string v = trim(header_value(lines, ":group_indent"));
    if (all_digits(v) && v.size() < 6) group_indent = std::stoi(v);
  }

  // The running time: the group's own time, with the date and time of day the
  // file name carries when it has them.
  TDateTime t = when();
  {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
      const size_t dot = file_name.find('.', start);
      parts.push_back(file_name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    if (parts.size() >= 4) {
      if (ascii_equal_ci(parts.back(), "log")) parts.pop_back();
      const std::string& ms_part = parts[parts.size() - 1];
      const std::string& time_part = parts[parts.size() - 2];
      const std::string& date_part = parts[parts.size() - 3];
      TDateTime date_value;
      if (date_part.size() == 8 && all_digits(date_part) &&
          TryEncodeDate(std::stoi(date_part.substr(0, 4)), std::stoi(date_part.substr(4, 2)),
                        std::stoi(date_part.substr(6, 2)), date_value)) {
        t = date_value + (t - std::floor(t));
      }
      TDateTime time_value;
      if (time_part.size() == 6 && all_digits(time_part) &&
          TryEncodeTime(std::stoi(time_part.substr(0, 2)), std::stoi(time_part.substr(2, 2)),
                        std::stoi(time_part.substr(4, 2)), 0, time_value)) {
        const int ms = all_digits(ms_part) && ms_part.size() < 6 ? std::stoi(ms_part) : 0;
        t = std::floor(t) + time_value + ms * kOneMs;
      }
    }
  }

  const std::vector<THeaderPlaceholder> placeholders = template_placeholders(tpl);

  // Blocks: a line that does not start with a space and the indented lines under it.
  std::vector<std::vector<std::string>> blocks;
  for (const auto& line : lines) {
    if (line.empty() || line.front() == ':' || trim(line).empty()) continue;
    if (line.front() != ' ' || blocks.empty()) {
      blocks.push_back({line});
    } else {
      blocks.back().push_back(line);
    }
  }
  if (most_recent_first) std::reverse(blocks.begin(), blocks.end());

  const ILogGroupRef loading = self_group();
  ILogGroupRef current = loading;
  int limit = 0;
  int nesting = 0;  // how deep the current group lies below the loading one
  for (const auto& block : blocks) {
    t += kOneMs;
    Tlog_kind kind = LK_DEBUG;
    int text_start = 0;
    const std::u16string first = utf8_to_utf16(block.front());
    for (const auto& p : placeholders) {
      if (p.pos_in_header < 0 || p.width <= 0) continue;
      const std::string value = columns(first, p.pos_in_header, p.width);
      if (p.item == lii_type) {
        kind = kind_from_column(trim(value));
      } else if (p.item == lii_time) {
        double fraction = 0;
        if (parse_time_of_day(trim(value), settings, fraction)) {
          t = std::floor(t) + fraction;
        } else {
          t += kOneMs;
        }
      }
      text_start = p.pos_in_header + p.width;
    }
    std::string text = columns(first, text_start, static_cast<int>(first.size()));
    size_t spaces = 0;
    while (spaces < text.size() && text[spaces] == ' ') ++spaces;
    text.erase(0, spaces);
    const int indentation = static_cast<int>(spaces);

    if (indentation < limit && current != loading) {
      current->commit();
      current = current->parent() ? current->parent() : loading;
      limit -= group_indent;
      --nesting;
    }

    ILogEventRef target;
    if (kind == LK_GROUP) {
      // Nesting deeper than any log has is damage: the reading ends here.
      if (nesting >= kLogMaxLoadedDepth) break;
      auto group = TLogGroup::CreateDefered(t);
      current->item_add(group, true);
      current = group;
      ++nesting;
      limit = (nesting + 1) * group_indent;
      target = group;
    } else {
      auto event = TLogEvent::CreateDefered(kind, t);
      current->item_add(event, true);
      target = event;
    }
    add_first_line(target, text);
    for (size_t i = 1; i < block.size(); ++i) {
      const std::string line = trim(block[i]);
      if (line.rfind("^^^Repeated", 0) == 0) {
        uint32_t count = 0;
        TDateTime duration = 0;
        size_t at = 12;
        while (at < line.size() && !(line[at] >= '0' && line[at] <= '9')) ++at;
        if (at < line.size()) {
          size_t end = at;
          uint64_t v = 0;
          while (end < line.size() && line[end] >= '0' && line[end] <= '9') {
            v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(line[end] - '0'), 0xFFFFFFFFu);
            ++end;
          }
          count = static_cast<uint32_t>(v);
          duration = log_parse_duration(std::string_view(line).substr(end));
        }
        target->set_repeat_duration(count, duration);
      } else {
        target->AddLogText(line);
      }
    }
    if (kind != LK_GROUP) target->commit();
  }
  current->commit();
  return true;
}

}  // namespace qel
