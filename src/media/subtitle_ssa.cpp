#include "media/subtitle_ssa.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qel {

namespace {

bool line_end(char c) { return c == '\0' || c == '\n' || c == '\r'; }

void skip_spaces(const char*& p, const char* end) {
  while (p < end && *p == ' ') ++p;
}

void trim_right(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

bool starts_with(const char* p, const char* end, std::string_view word) {
  return static_cast<size_t>(end - p) >= word.size() && std::string_view(p, word.size()) == word;
}

struct StyleColumn {
  std::string_view name;
  ESSAStyleProps type;
  ESSAValueType value_type;
};

struct EventColumn {
  std::string_view name;
  ESSAEventProps type;
  ESSAValueType value_type;
};

using S = ESSAStyleProps;
using E = ESSAEventProps;
using V = ESSAValueType;

constexpr std::array<StyleColumn, 23> kStyleColumns{{
    {"Name", S::ssp_Name, V::svt_string},
    {"Fontname", S::ssp_Fontname, V::svt_string},
    {"Fontsize", S::ssp_Fontsize, V::svt_integer},
    {"PrimaryColour", S::ssp_PrimaryColour, V::svt_color},
    {"SecondaryColour", S::ssp_SecondaryColour, V::svt_color},
    {"OutlineColour", S::ssp_OutlineColour, V::svt_color},
    {"BackColour", S::ssp_BackColour, V::svt_color},
    {"Bold", S::ssp_Bold, V::svt_integer},
    {"Italic", S::ssp_Italic, V::svt_integer},
    {"Underline", S::ssp_Underline, V::svt_integer},
    {"StrikeOut", S::ssp_StrikeOut, V::svt_integer},
    {"ScaleX", S::ssp_ScaleX, V::svt_integer},
    {"ScaleY", S::ssp_ScaleY, V::svt_integer},
    {"Spacing", S::ssp_Spacing, V::svt_integer},
    {"Angle", S::ssp_Angle, V::svt_float},
    {"BorderStyle", S::ssp_BorderStyle, V::svt_integer},
    {"Outline", S::ssp_Outline, V::svt_integer},
    {"Shadow", S::ssp_Shadow, V::svt_integer},
    {"Alignment", S::ssp_Alignment, V::svt_integer},
    {"MarginL", S::ssp_MarginL, V::svt_integer},
    {"MarginR", S::ssp_MarginR, V::svt_integer},
    {"MarginV", S::ssp_MarginV, V::svt_integer},
    {"Encoding", S::ssp_Encoding, V::svt_integer},
}};

// "Name" is the speaker's column in the ASS standard (and in what FFmpeg
// writes); "Actor" is the older spelling. Both feed the packet's Name field.
constexpr std::array<EventColumn, 11> kEventColumns{{
    {"Layer", E::sep_Layer, V::svt_integer},
    {"Start", E::sep_Start, V::svt_time},
    {"End", E::sep_End, V::svt_time},
    {"Style", E::sep_Style, V::svt_string},
    {"Name", E::sep_Actor, V::svt_string},
    {"Actor", E::sep_Actor, V::svt_string},
    {"MarginL", E::sep_MarginL, V::svt_integer},
    {"MarginR", E::sep_MarginR, V::svt_integer},
    {"MarginV", E::sep_MarginV, V::svt_integer},
    {"Effect", E::sep_Effect, V::svt_string},
    {"Text", E::sep_Text, V::svt_string},
}};

// Centiseconds of a time value, or -1 when the value is missing or bad.
int64_t time_cs(const std::string& value) {
  if (value.empty()) return -1;
  const int64_t cs = ssa_parse_time(value);
  return cs < 0 ? -1 : cs;
}

}  // namespace

// ---------------------------------------------------------------- reading

int64_t ssa_parse_time(std::string_view text) {
  // A counter never needs more than this to fail its range check; capping it
  // keeps long digit runs from overflowing.
  constexpr int64_t kCap = 1000000;
  int64_t counters[4] = {0, 0, 0, 0};  // hours, minutes, seconds, hundredths
  size_t current = 0;
  for (char c : text) {
    if (current >= 4) break;
    if (c >= '0' && c <= '9') {
      counters[current] = std::min(kCap, counters[current] * 10 + (c - '0'));
    } else if (c == ':') {
      ++current;
    } else if (c == '.') {
      current = 3;
    } else if (c == ' ') {
      continue;
    } else if (c == ',') {
      break;
    } else {
      return -1;
    }
  }
  const int64_t h = counters[0], m = counters[1], s = counters[2], cs = counters[3];
  if (current < 2 || h >= 100 || m >= 60 || s >= 60 || cs >= 100) return -2;
  return ((h * 3600 + m * 60 + s) * 100) + cs;
}

std::string ssa_read_field(const char*& cursor, const char* end) {
  skip_spaces(cursor, end);
  const char* start = cursor;
  while (cursor < end && !line_end(*cursor) && *cursor != ',') ++cursor;
  std::string out(start, cursor);
  trim_right(out);
  return out;
}

TSSAValueList ssa_read_list(const char*& cursor, const char* end) {
  TSSAValueList out;
  for (;;) {
    out.push_back(ssa_read_field(cursor, end));
    if (cursor >= end || *cursor != ',') break;
    ++cursor;
  }
  return out;
}

std::string ssa_read_line(const char*& cursor, const char* end) {
  skip_spaces(cursor, end);
  const char* start = cursor;
  while (cursor < end && !line_end(*cursor)) ++cursor;
  return std::string(start, cursor);
}

std::string ssa_read_comment(const char*& cursor, const char* end) {
  if (cursor < end && *cursor == ';') ++cursor;
  return ssa_read_line(cursor, end);
}

bool ssa_read_key_value(const char*& cursor, const char* end, TSSAKeyValue& kv) {
  skip_spaces(cursor, end);
  const char* start = cursor;
  while (cursor < end && !line_end(*cursor) && *cursor != ':' && *cursor != ';') ++cursor;
  if (cursor >= end || *cursor != ':') return false;
  kv.key.assign(start, cursor);
  trim_right(kv.key);
  ++cursor;
  skip_spaces(cursor, end);
  start = cursor;
  while (cursor < end && !line_end(*cursor)) ++cursor;
  kv.value.assign(start, cursor);
  trim_right(kv.value);
  return true;
}

bool ssa_read_dialogue(const char*& cursor, const char* end, size_t columns, TSSAValueList& values) {
  static constexpr std::string_view kDialogue = "Dialogue:";
  values.clear();
  if (columns == 0 || !starts_with(cursor, end, kDialogue)) return false;
  cursor += kDialogue.size();
  for (size_t i = 0; i + 1 < columns; ++i) {
    values.push_back(ssa_read_field(cursor, end));
    if (cursor >= end || *cursor != ',') {
      values.push_back(ssa_read_line(cursor, end));
      return false;
    }
    ++cursor;
  }
  values.push_back(ssa_read_line(cursor, end));
  return true;
}

TSSAStyleProperty find_style_property(std::string_view name) {
  TSSAStyleProperty p;
  p.prop_name = name;
  for (const auto& c : kStyleColumns)
    if (c.name == name) {
      p.style_type = c.type;
      p.value_type = c.value_type;
      break;
    }
  return p;
}

TSSAEventProperty find_event_property(std::string_view name) {
  TSSAEventProperty p;
  p.prop_name = name;
  for (const auto& c : kEventColumns)
    if (c.name == name) {
      p.event_type = c.type;
      p.value_type = c.value_type;
      break;
    }
  return p;
}

// ---------------------------------------------------------------- Tssa

void Tssa::clear() {
  Fraw_text.clear();
  ffirst_event = kNoEvent;
  fstyles_format.clear();
  fstyles.clear();
  fevents_format.clear();
  fevents.clear();
  fscript_infos.clear();
  fcomments.clear();
}

void Tssa::set_raw_text(std::string text) {
  clear();
  Fraw_text = std::move(text);
  parse_raw_text();
}

int64_t Tssa::set_raw_buffer(std::span<const uint8_t> bytes, int64_t start) {
  const int64_t size = static_cast<int64_t>(bytes.size());
  start = std::clamp<int64_t>(start, 0, size);
  clear();
  Fraw_text.assign(reinterpret_cast<const char*>(bytes.data()) + start, static_cast<size_t>(size - start));
  parse_raw_text();
  return size - start;
}

void Tssa::parse_raw_text() {
  enum class Section { script_info, styles, events };
  Section section = Section::script_info;
  const char* const begin = Fraw_text.data();
  const char* const end = begin + Fraw_text.size();
  const char* p = begin;
  TSSAValueList values;
  while (p < end && *p != '\0') {
    if (starts_with(p, end, "Dialogue:")) {
      if (ffirst_event == kNoEvent) ffirst_event = static_cast<size_t>(p - begin);
      if (ssa_read_dialogue(p, end, fevents_format.size(), values)) fevents.push_back(std::move(values));
    } else if (starts_with(p, end, "Style:")) {
      p += 6;
      if (section == Section::styles) fstyles.push_back(ssa_read_list(p, end));
    } else if (starts_with(p, end, "Format:")) {
      if (section == Section::script_info) {
        TSSAKeyValue kv;
        if (ssa_read_key_value(p, end, kv)) fscript_infos.push_back(std::move(kv));
      } else {
        p += 7;
        const TSSAValueList names = ssa_read_list(p, end);
        if (section == Section::styles) {
          for (const auto& name : names) {
            TSSAStyleProperty prop = find_style_property(name);
            prop.index = static_cast<int32_t>(fstyles_format.size());
            fstyles_format.push_back(std::move(prop));
          }
        } else {
          for (const auto& name : names) {
            TSSAEventProperty prop = find_event_property(name);
            prop.index = static_cast<int32_t>(fevents_format.size());
            fevents_format.push_back(std::move(prop));
          }
        }
      }
    } else if (starts_with(p, end, "[Script Info]")) {
      section = Section::script_info;
    } else if (starts_with(p, end, "[V4+ Styles]")) {
      section = Section::styles;
    } else if (starts_with(p, end, "[Events]")) {
      section = Section::events;
    } else {
      TSSAKeyValue kv;
      if (ssa_read_key_value(p, end, kv)) {
        if (section == Section::script_info) fscript_infos.push_back(std::move(kv));
      } else {
        fcomments.push_back(ssa_read_comment(p, end));
      }
    }
    while (p < end && !line_end(*p)) ++p;
    while (p < end && (*p == '\n' || *p == '\r')) ++p;
  }
}

std::string Tssa::header() const {
  if (ffirst_event == kNoEvent) return {};
  return Fraw_text.substr(0, ffirst_event);
}

std::string Tssa::event_value(const TSSAValueList& event, ESSAEventProps type) const {
  for (const auto& column : fevents_format)
    if (column.event_type == type && column.index >= 0 && static_cast<size_t>(column.index) < event.size())
      return event[static_cast<size_t>(column.index)];
  return {};
}

double Tssa::first_start_time() const {
  if (fevents.empty()) return 0;
  const std::string v = event_value(fevents.front(), ESSAEventProps::sep_Start);
  return v.empty() ? 0 : static_cast<double>(ssa_parse_time(v)) / 100;
}

double Tssa::last_end_time() const {
  int64_t latest = 0;
  for (const auto& event : fevents) latest = std::max(latest, time_cs(event_value(event, ESSAEventProps::sep_End)));
  return static_cast<double>(latest) / 100;
}

int32_t Tssa::index_of(double t) const {
  int32_t counted = 0;
  for (const auto& event : fevents) {
    const std::string v = event_value(event, ESSAEventProps::sep_End);
    if (v.empty()) continue;
    if (static_cast<double>(ssa_parse_time(v)) / 100 >= t) break;
    ++counted;
  }
  return counted;
}

std::string Tssa::build_avpacket_data(int32_t index, double& start, double& end) const {
  if (index < 0 || index >= event_count()) {
    start = end = std::nan("");
    return {};
  }
  const TSSAValueList& event = fevents[static_cast<size_t>(index)];
  const std::string start_value = event_value(event, ESSAEventProps::sep_Start);
  if (start_value.empty()) return {};
  start = static_cast<double>(ssa_parse_time(start_value)) / 100;
  const std::string end_value = event_value(event, ESSAEventProps::sep_End);
  if (end_value.empty()) return {};
  end = static_cast<double>(ssa_parse_time(end_value)) / 100;

  std::string out = std::to_string(index);
  for (ESSAEventProps type : {E::sep_Layer, E::sep_Style, E::sep_Actor, E::sep_MarginL, E::sep_MarginR,
                              E::sep_MarginV, E::sep_Effect, E::sep_Text}) {
    out += ',';
    out += event_value(event, type);
  }
  return out;
}

bool Tssa::build_avpacket(int32_t index, TSSAPacket& packet) const {
  packet = TSSAPacket{};
  if (index < 0 || index >= event_count()) return false;
  double start = 0, end = 0;
  packet.data = build_avpacket_data(index, start, end);
  // Times come from the centiseconds themselves: 2.01 s through a double
  // times 1000 would truncate to 2009 ms. A time that does not read gives no
  // time stamp rather than one at -10 or -20 ms.
  const TSSAValueList& event = fevents[static_cast<size_t>(index)];
  const int64_t start_cs = time_cs(event_value(event, E::sep_Start));
  if (start_cs < 0) return true;
  packet.pts_ms = start_cs * 10;
  const int64_t end_cs = time_cs(event_value(event, E::sep_End));
  if (end_cs >= start_cs) packet.duration_ms = (end_cs - start_cs) * 10;
  return true;
}

// ---------------------------------------------------------------- styles

tssa_style::tssa_style(std::string_view name) {
  SetDefaults();
  if (!name.empty()) Name = name;
}

void tssa_style::SetDefaults() {
  Name = "Default";
  Fontname = "Arial";
  Fontsize = 16;
  PrimaryColour.from_string("white");
  SecondaryColour.from_string("white");
  OutlineColour.from_string("black");
  BackColour.from_string("black");
  Bold = Italic = Underline = false;
  BorderStyle = 1;
  Outline = 1;
  Shadow = 0;
  Alignment = 2;
  MarginL = MarginR = MarginV = 10;
  AlphaLevel = 0;
  Encoding = 1;
}

std::string tssa_style::Style() const {
  auto b = [](bool v) { return std::string(v ? "1" : "0"); };
  auto i = [](int32_t v) { return std::to_string(v); };
  const std::string fields[] = {Name,
                                Fontname,
                                i(Fontsize),
                                PrimaryColour.to_ass_color(),
                                SecondaryColour.to_ass_color(),
                                OutlineColour.to_ass_color(),
                                BackColour.to_ass_color(),
                                b(Bold),
                                b(Italic),
                                b(Underline),
                                i(BorderStyle),
                                i(Outline),
                                i(Shadow),
                                i(Alignment),
                                i(MarginL),
                                i(MarginR),
                                i(MarginV),
                                i(AlphaLevel),
                                i(Encoding)};
  std::string out = "Style: ";
  for (size_t k = 0; k < std::size(fields); ++k) {
    if (k > 0) out += ", ";
    out += fields[k];
  }
  return out;
}

std::string tssa_styles::styles_header() const {
  std::string out =
      "[Script Info]\r\nScriptType: v4.00+\r\n\r\n[V4+ Styles]\r\n"
      "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
      "Italic, Underline, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, AlphaLevel, "
      "Encoding\r\n";
  for (const auto& style : items) {
    out += style->Style();
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

}  // namespace qel
