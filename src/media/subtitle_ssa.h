// SSA/ASS subtitle scripts: `Tssa` keeps one script as UTF-8 text, splits it
// into script information, style lines and dialogue events (values stay text,
// matched with the columns of the "Format:" lines by position) and serves each
// event as an FFmpeg ASS packet (ReadOrder, Layer, Style, Name, MarginL,
// MarginR, MarginV, Effect, Text). `tssa_style` and `tssa_styles` write style
// lines and a script header. Parsing never fails: unknown lines become
// comments or are ignored, incomplete events are dropped.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "picture/color_base.h"

namespace qel {

struct TSSAKeyValue {
  std::string key;
  std::string value;
};

// The comma-separated values of one line.
using TSSAValueList = std::vector<std::string>;

enum class ESSAValueType : uint8_t { svt_string, svt_integer, svt_float, svt_time, svt_color };

enum class ESSAStyleProps : uint8_t {
  ssp_Name, ssp_Fontname, ssp_Fontsize, ssp_PrimaryColour, ssp_SecondaryColour, ssp_OutlineColour,
  ssp_BackColour, ssp_Bold, ssp_Italic, ssp_Underline, ssp_StrikeOut, ssp_ScaleX, ssp_ScaleY, ssp_Spacing,
  ssp_Angle, ssp_BorderStyle, ssp_Outline, ssp_Shadow, ssp_Alignment, ssp_MarginL, ssp_MarginR, ssp_MarginV,
  ssp_Encoding, ssp_Custom
};

enum class ESSAEventProps : uint8_t {
  sep_Layer, sep_Start, sep_End, sep_Style, sep_Actor, sep_MarginL, sep_MarginR, sep_MarginV, sep_Effect,
  sep_Text, sep_Custom
};

// One column of the styles "Format:" line.
struct TSSAStyleProperty {
  int32_t index = -1;  // column position in the style lines
  std::string prop_name;
  ESSAStyleProps style_type = ESSAStyleProps::ssp_Custom;
  ESSAValueType value_type = ESSAValueType::svt_string;
};

// One column of the events "Format:" line.
struct TSSAEventProperty {
  int32_t index = -1;  // column position in the dialogue lines
  std::string prop_name;
  ESSAEventProps event_type = ESSAEventProps::sep_Custom;
  ESSAValueType value_type = ESSAValueType::svt_string;
};

// --- reading functions over a cursor and the end of the text ---
// Each stops at the end, at a NUL byte, or at the delimiters it names.

// "h:mm:ss.cc" in centiseconds; -1 for a character that has no place in a
// time, -2 for a value out of range (three fraction digits, 60 minutes, no
// seconds, 100 hours or more).
int64_t ssa_parse_time(std::string_view text);
// Skips spaces, reads up to LF, CR or ","; the cursor stays on the delimiter.
// Trailing spaces are trimmed.
std::string ssa_read_field(const char*& cursor, const char* end);
// Fields separated by ",", up to the end of the line.
TSSAValueList ssa_read_list(const char*& cursor, const char* end);
// Skips spaces, reads up to LF or CR; nothing trimmed at the end.
std::string ssa_read_line(const char*& cursor, const char* end);
// Steps over one ";" when the cursor stands on it, then reads the line.
std::string ssa_read_comment(const char*& cursor, const char* end);
// "key: value"; false (cursor on the delimiter) when the key ends at anything
// but ":" (LF, CR, ";" or the end).
bool ssa_read_key_value(const char*& cursor, const char* end, TSSAKeyValue& kv);
// A "Dialogue:" line of `columns` values, the last one the rest of the line
// (commas included). False when the line is no dialogue line or has fewer
// fields than columns (values then holds what was read).
bool ssa_read_dialogue(const char*& cursor, const char* end, size_t columns, TSSAValueList& values);
// The known columns by exact name; an unknown name gives a custom column.
// "Name" and "Actor" are both the speaker's column among the events.
TSSAStyleProperty find_style_property(std::string_view name);
TSSAEventProperty find_event_property(std::string_view name);

// One event as an ASS packet with millisecond times made from the script's
// centiseconds (no floating point on the way).
struct TSSAPacket {
  static constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();
  std::string data;          // ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text
  int64_t pts_ms = kNoTime;  // presentation and decoding time; kNoTime when the start does not read
  int64_t duration_ms = 0;   // 0 when either time does not read or the end lies before the start
};

class Tssa {
 public:
  Tssa() = default;
  // The first-event position refers into the raw text: copies are not needed.
  Tssa(const Tssa&) = delete;
  Tssa& operator=(const Tssa&) = delete;

  const std::string& raw_text() const { return Fraw_text; }
  // Replaces everything: clear, store, parse.
  void set_raw_text(std::string text);
  // The bytes from start (clamped to the buffer) to the end become the raw
  // text, which is parsed; the number of bytes taken. The demuxer passes the
  // length of a byte-order mark as start.
  int64_t set_raw_buffer(std::span<const uint8_t> bytes, int64_t start);
  void clear();
  // Adds what the raw text holds to the arrays.
  void parse_raw_text();

  // The raw text before the first "Dialogue:" line; empty without one.
  std::string header() const;
  int32_t event_count() const { return static_cast<int32_t>(fevents.size()); }
  // Start of the first stored event in seconds; 0 without one or without a start value.
  double first_start_time() const;
  // The latest end of all events in seconds (events may stand in any order);
  // 0 when no event has an end value that reads.
  double last_end_time() const;
  // The number of events (those with an end value) that end before t.
  int32_t index_of(double t) const;
  // The packet text of an event; start and end in seconds (NaN for an index
  // out of range; left as they were when the event has no such value).
  std::string build_avpacket_data(int32_t index, double& start, double& end) const;
  // The packet of an event; false for an index out of range.
  bool build_avpacket(int32_t index, TSSAPacket& packet) const;
  // The value of an event in the first column of that type it has; empty when none.
  std::string event_value(const TSSAValueList& event, ESSAEventProps type) const;

  const std::vector<TSSAStyleProperty>& styles_format() const { return fstyles_format; }
  const std::vector<TSSAValueList>& styles() const { return fstyles; }
  const std::vector<TSSAEventProperty>& events_format() const { return fevents_format; }
  const std::vector<TSSAValueList>& events() const { return fevents; }
  const std::vector<TSSAKeyValue>& script_infos() const { return fscript_infos; }
  const std::vector<std::string>& comments() const { return fcomments; }

 private:
  static constexpr size_t kNoEvent = std::numeric_limits<size_t>::max();
  std::string Fraw_text;
  size_t ffirst_event = kNoEvent;  // offset of the first "Dialogue:" line in Fraw_text
  std::vector<TSSAStyleProperty> fstyles_format;
  std::vector<TSSAValueList> fstyles;
  std::vector<TSSAEventProperty> fevents_format;
  std::vector<TSSAValueList> fevents;
  std::vector<TSSAKeyValue> fscript_infos;
  std::vector<std::string> fcomments;
};

// One style line's values with the defaults of a plain white subtitle.
class tssa_style {
 public:
  tssa_style() { SetDefaults(); }
  // Defaults, then the name when it is not empty.
  explicit tssa_style(std::string_view name);
  void SetDefaults();
  // "Style: " and the values joined by ", " (Booleans 1 or 0, colours as
  // "&HAABBGGRR").
  std::string Style() const;

  std::string Name;
  std::string Fontname;
  int32_t Fontsize = 0;
  TBGRA PrimaryColour, SecondaryColour, OutlineColour, BackColour;
  bool Bold = false, Italic = false, Underline = false;
  int32_t BorderStyle = 0, Outline = 0, Shadow = 0, Alignment = 0;
  int32_t MarginL = 0, MarginR = 0, MarginV = 0;
  int32_t AlphaLevel = 0, Encoding = 0;
};

// An owning list of styles.
class tssa_styles {
 public:
  std::vector<std::unique_ptr<tssa_style>> items;
  // A script header: script info, the styles section with its format line
  // and one line per style, CR LF line ends, an empty line at the end.
  std::string styles_header() const;
};

}  // namespace qel
