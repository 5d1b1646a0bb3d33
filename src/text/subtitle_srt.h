// SubRip (".srt") subtitles: a lenient reader of numbered blocks (index line,
// time line with an optional X1..Y2 box, text lines) into time-sorted entries,
// and the converter that turns their HTML-like tags, brace codes of other
// subtitle formats and HTML character references into ASS text for libass.
// The reader converts no code page: it takes UTF-8, or 8-bit bytes that pass
// through unchanged for the subtitle track to convert later.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/rtl_geometry.h"

namespace qel {

// One block. The pointers point into the raw text of the TSrt that parsed it
// and stay valid only while that text is unchanged.
struct TSrtEntry {
  int32_t id = 0;           // the number on the index line
  double start_time = 0;    // seconds
  double end_time = 0;      // seconds
  bool have_rect = false;   // the time line carries a box
  TRect32 rect;             // X1, Y1, X2, Y2 as left, top, right, bottom
  const char* frame = nullptr;       // start of the block's index line
  const char* text_start = nullptr;  // first byte of the text
  const char* next_frame = nullptr;  // end of the text (exclusive)

  // Parses the next block between cursor and end into the entry; the cursor
  // moves past what was read. False when no further block exists.
  bool parse_raw(const char*& cursor, const char* end);
  // The raw text bytes; text() is the same as a UTF-8 string.
  std::string_view text_bytes() const;
  std::string text() const { return std::string(text_bytes()); }
  // The packet payload: the converted text, preceded by a \move (a box with
  // left < right and top < bottom) or a \pos (any other box) when the entry
  // has a box.
  std::string sub_avpacket_data() const;
  // True when start_time <= time_sec <= end_time.
  bool shows(double time_sec) const { return start_time <= time_sec && time_sec <= end_time; }
};

// Orders entries by start, then end (times equal within a relative 1e-12),
// then text bytes with a-z taken as upper case (a common prefix puts the
// shorter first).
struct TSrtEntryComparer {
  static int Compare(const TSrtEntry& left, const TSrtEntry& right);
};

// A whole subtitle text and its entries, sorted by TSrtEntryComparer.
class TSrt {
 public:
  TSrt() = default;
  virtual ~TSrt() = default;
  // Entries point into the text: a copy would point into the original.
  TSrt(const TSrt&) = delete;
  TSrt& operator=(const TSrt&) = delete;

  // Always empty for SubRip.
  virtual std::string header() const { return {}; }
  // Empties the list and parses every block of the raw text; the number of
  // blocks parsed (an entry that replaced an equal one counts too).
  virtual int32_t parse_raw_text();

  // The bytes from start_pos (clamped to the buffer) to the end become the raw
  // text, which is parsed; the number of bytes taken.
  int32_t set_raw_buffer(std::span<const uint8_t> buf, int64_t start_pos);
  const std::string& raw_text() const { return Fraw_text; }
  void set_raw_text(std::string text);

  // Inserts E in order, or overwrites the first equal entry; its position.
  int32_t add(const TSrtEntry& E);
  void clear() { FList.clear(); }

  int32_t count() const { return static_cast<int32_t>(FList.size()); }
  TSrtEntry getentry(int32_t index) const { return FList.at(static_cast<size_t>(index)); }
  // Copies of the first and last entries; all-zero entries when empty.
  TSrtEntry first() const { return FList.empty() ? TSrtEntry{} : FList.front(); }
  TSrtEntry last() const { return FList.empty() ? TSrtEntry{} : FList.back(); }
  double first_start_time() const { return FList.empty() ? 0.0 : FList.front().start_time; }
  // The largest end time, never below 0.
  double last_end_time() const;

  // The first position whose entry does not sort before a probe starting at
  // time_sec, moved back over the entries just before it that show the time.
  int32_t index_of(double time_sec) const;
  // Every entry showing time_sec, in list order; true when there is one.
  bool entries_at(double time_sec, std::vector<TSrtEntry>& entries) const;

 protected:
  std::string Fraw_text;
  std::vector<TSrtEntry> FList;

 private:
  // The first position whose entry does not sort before E.
  size_t lower_bound(const TSrtEntry& E) const;
};

// An open HTML tag while converting: the font tag's attribute text and the ASS
// override text that applies it.
struct TSrtHtmlTag {
  std::string name;
  std::string value;
  std::string ass_tag;
  bool closing = false;
};

// The font tags open during one conversion. It starts with a base entry that
// restores size, colour and font name to the style's values; that entry is
// never removed.
class TSrtTagStack {
 public:
  TSrtTagStack();
  // From the top down: index is the first entry named tag_name, prev_index
  // the next one below it; -1 when not found. True when index was found.
  bool findlast(std::string_view tag_name, int32_t& prev_index, int32_t& index) const;
  void push(TSrtHtmlTag tag) { items_.push_back(std::move(tag)); }
  // Removes the entry at index unless it is the base entry.
  void remove(int32_t index);
  int32_t count() const { return static_cast<int32_t>(items_.size()); }
  const TSrtHtmlTag& item(int32_t index) const { return items_.at(static_cast<size_t>(index)); }

 private:
  std::vector<TSrtHtmlTag> items_;
};

// SubRip text to ASS text: b, i, u, s and font tags, brace codes ({c:..},
// {f:..}, {P:..}, {s:..}, {y:..}, {o:x y}, {\an..}), HTML character
// references, line breaks as "\N". A zero byte ends the text; a "<" or "{"
// that is never closed stays as text.
std::string srt_html_to_ass(std::string_view text);
std::string srt_html_to_ass(const char* start, const char* end);

}  // namespace qel
