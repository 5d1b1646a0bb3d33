// The settings and index text of ".idx" files and DVD subtitle extradata.
#include <algorithm>
#include <climits>

#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"
#include "core/utils_text.h"
#include "platform/ascii_case.h"
#include "text/subtitle_dvd.h"

namespace qel {

namespace {

bool at_end(const char* p, const char* end) { return p >= end || *p == '\0'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool is_one_of(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

constexpr size_t kMaxKeyLength = 32;

// Appends a decimal digit to an unsigned value, saturating at limit.
uint64_t add_digit(uint64_t value, int digit, uint64_t base, uint64_t limit) {
  return std::min(value * base + static_cast<uint64_t>(digit), limit);
}

// The nine positions: horizontal + 3 x vertical.
constexpr const char* kAlignNames[9] = {"LEFT TOP",    "CENTER TOP",    "RIGHT TOP",
                                        "LEFT MIDDLE", "CENTER MIDDLE", "RIGHT MIDDLE",
                                        "LEFT BOTTOM", "CENTER BOTTOM", "RIGHT BOTTOM"};

std::string on_off(bool value) { return value ? "ON" : "OFF"; }
std::string hex(uint32_t value, int width) { return int_to_hex_ansi(value, width); }

}  // namespace

// --- settings records ---------------------------------------------------------------

bool Tsubidx_settings::is_valid() const {
  if (width == 0 || height == 0) return false;
  return std::any_of(palette.begin(), palette.begin() + 16,
                     [](const TBGRA& c) { return c.R != 0 || c.G != 0 || c.B != 0; });
}

void subidx_clear_settings(Tsubidx_settings& settings) { settings = Tsubidx_settings{}; }

void subidx_default_settings(Tsubidx_settings& settings) {
  settings = Tsubidx_settings{};
  settings.width = 720;
  settings.height = 480;
  settings.scale_x = 100;
  settings.scale_y = 100;
  settings.alpha = 100;
  settings.fade_in = 50;
  settings.fade_out = 50;
  for (size_t i = 0; i < 16; ++i) settings.palette[i] = TBGRA::from_color32(kDefaultSubtitlePalette[i]);
}

// --- the lexer ----------------------------------------------------------------------

void subidx_skip_blanks(const char*& p, const char* end) {
  while (!at_end(p, end)) {
    if (is_one_of(*p, " ,:=\n\r")) {
      ++p;
    } else if (*p == '#' || *p == ';') {
      while (!at_end(p, end) && *p != '\n' && *p != '\r') ++p;
    } else {
      return;
    }
  }
}

std::string subidx_read_key(const char*& p, const char* end, const char** key_start) {
  subidx_skip_blanks(p, end);
  if (key_start != nullptr) *key_start = p;
  std::string key;
  size_t length = 0;
  for (; !at_end(p, end); ++p) {
    char c = *p;
    if (c == ',' || c == ':') {
      ++p;
      break;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    else if (!((c >= 'a' && c <= 'z') || c == ' ' || c == '/')) return {};
    if (length++ < kMaxKeyLength) key += c;
  }
  return key;
}

bool subidx_read_int(const char*& p, const char* end, int32_t& value) {
  subidx_skip_blanks(p, end);
  bool negative = false;
  for (; !at_end(p, end) && (*p == '+' || *p == '-'); ++p)
    if (*p == '-') negative = !negative;
  uint64_t magnitude = 0;
  int digits = 0;
  for (; !at_end(p, end) && is_digit(*p); ++p, ++digits)
    magnitude = add_digit(magnitude, *p - '0', 10, uint64_t{INT32_MAX} + 1);
  if (!at_end(p, end) && !is_one_of(*p, "\n\r #,:")) return false;
  if (digits == 0) return false;
  const int64_t signed_value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  value = static_cast<int32_t>(std::clamp<int64_t>(signed_value, INT32_MIN, INT32_MAX));
  return true;
}

bool subidx_read_percent(const char*& p, const char* end, uint32_t& value) {
  subidx_skip_blanks(p, end);
  uint64_t v = 0;
  int digits = 0;
  for (; !at_end(p, end) && is_digit(*p); ++p, ++digits) v = add_digit(v, *p - '0', 10, UINT32_MAX);
  if (digits == 0 || at_end(p, end) || *p != '%') return false;
  ++p;
  value = static_cast<uint32_t>(v);
  return true;
}

bool subidx_read_hex(const char*& p, const char* end, uint32_t& value) {
  subidx_skip_blanks(p, end);
  value = 0;
  int digits = 0;
  for (; !at_end(p, end) && hex_value(*p) >= 0; ++p, ++digits)
    value = static_cast<uint32_t>(add_digit(value, hex_value(*p), 16, UINT32_MAX));
  if (!at_end(p, end) && !is_one_of(*p, "\n\r #,")) return false;
  return digits > 0;
}

bool subidx_read_time(const char*& p, const char* end, int64_t& value) {
  static constexpr int32_t kLimits[4] = {99, 59, 59, 999};
  int32_t parts[4] = {};
  for (int i = 0; i < 4; ++i)
    if (!subidx_read_int(p, end, parts[i]) || parts[i] < 0 || parts[i] > kLimits[i]) return false;
  value = ((int64_t{parts[0]} * 60 + parts[1]) * 60 + parts[2]) * 1000 + parts[3];
  return true;
}

bool subidx_read_word(const char*& p, const char* end, std::string& value) {
  subidx_skip_blanks(p, end);
  const char* start = p;
  while (!at_end(p, end) && (*p == '-' || is_digit(*p) || is_letter(*p))) ++p;
  value.assign(start, p);
  return !value.empty();
}

bool subidx_read_onoff(const char*& p, const char* end, bool& value) {
  std::string word;
  if (!subidx_read_word(p, end, word)) return false;
  ansi_upper_in_place(word);
  if (word != "ON" && word != "OFF") return false;
  value = word == "ON";
  return true;
}

// --- the value readers ----------------------------------------------------------------

bool subidx_parse_size(Tsubidx_settings& settings, const char*& p, const char* end) {
  subidx_skip_blanks(p, end);
  uint64_t width = 0, height = 0;
  bool width_digit = false, separator = false;
  for (;; ++p) {
    if (at_end(p, end)) {
      if (!separator) return false;
      break;
    }
    const char c = *p;
    if (is_digit(c)) {
      if (separator) {
        height = add_digit(height, c - '0', 10, INT32_MAX);
      } else {
        width = add_digit(width, c - '0', 10, INT32_MAX);
        width_digit = true;
      }
    } else if (c == 'x' || c == 'X' || c == '*') {
      if (separator || !width_digit) return false;
      separator = true;
    } else if (is_one_of(c, "\n\r #") && height != 0) {
      break;
    } else {
      return false;
    }
  }
  settings.width = static_cast<int32_t>(width);
  settings.height = static_cast<int32_t>(height);
  return true;
}

bool subidx_parse_org(Tsubidx_settings& settings, const char*& p, const char* end) {
  return subidx_read_int(p, end, settings.org_x) && subidx_read_int(p, end, settings.org_y);
}

bool subidx_parse_scale(Tsubidx_settings& settings, const char*& p, const char* end) {
  return subidx_read_percent(p, end, settings.scale_x) && subidx_read_percent(p, end, settings.scale_y);
}

bool subidx_parse_alpha(Tsubidx_settings& settings, const char*& p, const char* end) {
  return subidx_read_percent(p, end, settings.alpha);
}

bool subidx_parse_smooth(Tsubidx_settings& settings, const char*& p, const char* end) {
  return subidx_read_onoff(p, end, settings.smooth);
}

bool subidx_parse_fade(Tsubidx_settings& settings, const char*& p, const char* end) {
  return subidx_read_int(p, end, settings.fade_in) && subidx_read_int(p, end, settings.fade_out);
}

bool subidx_parse_align(Tsubidx_settings& settings, const char*& p, const char* end) {
  if (!subidx_read_onoff(p, end, settings.align)) return false;
  std::string at, horizontal, vertical;
  if (!subidx_read_word(p, end, at) || !ascii_equal_ci(at, "at")) return false;
  if (!subidx_read_word(p, end, horizontal) || !subidx_read_word(p, end, vertical)) return false;
  int h = 0, v = 0;
  static const char* const kHorizontal[] = {"LEFT", "CENTER", "RIGHT"};
  // The writer names the middle row MIDDLE; CENTER is read there as well.
  static const char* const kVertical[] = {"TOP", "MIDDLE", "BOTTOM"};
  if (!index_of_text(horizontal, kHorizontal, 3, h)) return false;
  if (!index_of_text(vertical, kVertical, 3, v)) {
    if (!ascii_equal_ci(vertical, "center")) return false;
    v = 1;
  }
  settings.align_pos = static_cast<uint8_t>(h + 3 * v);
  return true;
}

bool subidx_parse_time_offset(Tsubidx_settings& settings, const char*& p, const char* end) {
  return subidx_read_int(p, end, settings.time_offset);
}

bool subidx_parse_forced(Tsubidx_settings& settings, const char*& p, const char* end) {
  return subidx_read_onoff(p, end, settings.forced_subs);
}

bool subidx_parse_palette(Tsubidx_settings& settings, const char*& p, const char* end) {
  settings.palette.fill(TBGRA{});
  settings.has_palette = false;
  for (size_t i = 0; i < 16; ++i) {
    uint32_t value = 0;
    if (!subidx_read_hex(p, end, value)) return false;
    settings.palette[i] = TBGRA::from_color32(value);
  }
  settings.has_palette = true;
  return true;
}

bool subidx_parse_custom_colors(Tsubidx_settings& settings, const char*& p, const char* end) {
  return subidx_read_onoff(p, end, settings.custom_colors);
}

bool subidx_parse_tridx(Tsubidx_settings& settings, const char*& p, const char* end) {
  return subidx_read_hex(p, end, settings.tridx);
}

bool subidx_parse_colors(Tsubidx_settings& settings, const char*& p, const char* end) {
  for (uint32_t& color : settings.colors)
    if (!subidx_read_hex(p, end, color)) return false;
  return true;
}

bool subidx_parse_langidx(Tsubidx_settings& settings, const char*& p, const char* end) {
  return subidx_read_int(p, end, settings.langidx);
}

// --- the settings part ----------------------------------------------------------------

namespace {

using TValueReader = bool (*)(Tsubidx_settings&, const char*&, const char*);

struct TKeyReader {
  std::string_view key;
  TValueReader reader;
};

constexpr TKeyReader kKeyReaders[] = {
    {"size", subidx_parse_size},
    {"org", subidx_parse_org},
    {"scale", subidx_parse_scale},
    {"alpha", subidx_parse_alpha},
    {"smooth", subidx_parse_smooth},
    {"fadein/out", subidx_parse_fade},
    {"align", subidx_parse_align},
    {"time offset", subidx_parse_time_offset},
    {"forced subs", subidx_parse_forced},
    {"palette", subidx_parse_palette},
    {"custom colors", subidx_parse_custom_colors},
    {"tridx", subidx_parse_tridx},
    {"colors", subidx_parse_colors},
    {"langidx", subidx_parse_langidx},
};

constexpr std::string_view kIndexKeys[] = {"id", "index", "alt", "timestamp", "filepos"};

}  // namespace

bool subidx_parse_settings(Tsubidx_settings& settings, const char*& p, const char* end) {
  subidx_clear_settings(settings);
  for (;;) {
    const char* key_start = p;
    const std::string key = subidx_read_key(p, end, &key_start);
    if (key.empty()) return settings.has_palette && settings.width != 0 && settings.height != 0;
    const auto reader = std::find_if(std::begin(kKeyReaders), std::end(kKeyReaders),
                                     [&](const TKeyReader& r) { return r.key == key; });
    if (reader != std::end(kKeyReaders)) {
      if (!reader->reader(settings, p, end)) return false;
      continue;
    }
    if (std::find(std::begin(kIndexKeys), std::end(kIndexKeys), key) != std::end(kIndexKeys)) {
      p = key_start;  // the index part reads this key again
      return settings.is_valid();
    }
    return false;
  }
}

std::string subidx_write_settings(const Tsubidx_settings& s) {
  const auto n = [](int64_t v) { return std::to_string(v); };
  std::string text;
  text += "size: " + n(s.width) + "x" + n(s.height) + "\n";
  text += "org: " + n(s.org_x) + ", " + n(s.org_y) + "\n";
  text += "scale: " + n(s.scale_x) + "%, " + n(s.scale_y) + "%\n";
  text += "alpha: " + n(s.alpha) + "%\n";
  text += "smooth: " + on_off(s.smooth) + "\n";
  text += "fadein/out: " + n(s.fade_in) + ", " + n(s.fade_out) + "\n";
  // A position outside the nine (only a caller can set one) is written as the last.
  text += "align: " + on_off(s.align) + " at " + kAlignNames[std::min<uint8_t>(s.align_pos, 8)] + "\n";
  text += "time offset: " + n(s.time_offset) + "\n";
  text += "forced subs: " + on_off(s.forced_subs) + "\n";
  text += "palette: ";
  for (size_t i = 0; i < 16; ++i) text += hex(s.palette[i].Color32(), 6) + ", ";
  text += "\n";
  text += "custom colors: " + on_off(s.custom_colors) + ", tridx: " + hex(s.tridx, 4) + ", colors: ";
  for (size_t i = 0; i < 4; ++i) text += (i > 0 ? ", " : "") + hex(s.colors[i], 6);
  text += "\n";
  return text;
}

// --- streams and entries ----------------------------------------------------------------

tsubidx_streamlist::tsubidx_streamlist(Tsubidx_StreamClass Sclass) : stream_class(std::move(Sclass)) {
  if (!stream_class) stream_class = [] { return std::make_unique<Tsubidx_stream>(); };
}

bool tsubidx_streamlist::find(uint8_t stream_index, Tsubidx_stream*& S) const {
  for (const auto& stream : items_) {
    if (stream->index == stream_index) {
      S = stream.get();
      return true;
    }
  }
  S = nullptr;
  return false;
}

Tsubidx_stream* tsubidx_streamlist::add(std::unique_ptr<Tsubidx_stream> stream) {
  items_.push_back(std::move(stream));
  return items_.back().get();
}

int tsubidx_entry_comparer::Compare(const Tsubidx_entry& left, const Tsubidx_entry& right) {
  if (left.timestamp != right.timestamp) return left.timestamp < right.timestamp ? -1 : 1;
  if (left.filepos != right.filepos) return left.filepos < right.filepos ? -1 : 1;
  return 0;
}

void Tsubidx_entrylist::sort() {
  std::stable_sort(items.begin(), items.end(), [](const Tsubidx_entry& a, const Tsubidx_entry& b) {
    return tsubidx_entry_comparer::Compare(a, b) < 0;
  });
}

bool Tsubidx_entrylist::find(int64_t timestamp, int32_t& index) const {
  const auto it = std::lower_bound(items.begin(), items.end(), timestamp,
                                   [](const Tsubidx_entry& e, int64_t t) { return e.timestamp < t; });
  index = static_cast<int32_t>(it - items.begin());
  return it != items.end() && it->timestamp == timestamp;
}

bool Tsubidx_entrylist::find(int64_t timestamp) {
  int32_t lo = 0;
  const bool exact = find(timestamp, lo);
  cur_entry_index = lo - 1;
  return exact;
}

const Tsubidx_entry& Tsubidx_entrylist::cur_entry() const {
  if (cur_entry_index < 0 || cur_entry_index >= count())
    throw EListError(Format("List index out of bounds (%d)", {cur_entry_index}));
  return items[static_cast<size_t>(cur_entry_index)];
}

bool Tsubidx_entrylist::next() {
  if (cur_entry_index + 1 >= count()) return false;
  ++cur_entry_index;
  return true;
}

bool subidx_parse_entries(const char*& p, const char* end, tsubidx_streamlist& streams, Tsubidx_entrylist& entries) {
  Tsubidx_stream* current = nullptr;
  int64_t pending_timestamp = 0;
  for (;;) {
    const std::string key = subidx_read_key(p, end);
    if (key.empty()) return true;
    if (key == "id") {
      std::unique_ptr<Tsubidx_stream> stream = streams.stream_class();
      if (!stream || !subidx_read_word(p, end, stream->id)) return false;
      current = streams.add(std::move(stream));
      continue;
    }
    if (current == nullptr) return false;
    if (key == "index") {
      if (!subidx_read_int(p, end, current->index)) return false;
    } else if (key == "alt") {
      if (!subidx_read_word(p, end, current->alt)) return false;
    } else if (key == "delay") {
      if (!subidx_read_time(p, end, current->delay)) return false;
    } else if (key == "timestamp") {
      int64_t time = 0;
      if (!subidx_read_time(p, end, time)) return false;
      pending_timestamp = time + current->delay;
    } else if (key == "filepos") {
      uint32_t filepos = 0;
      if (!subidx_read_hex(p, end, filepos)) return false;
      entries.items.push_back(Tsubidx_entry{pending_timestamp, filepos, current->index});
      ++current->entry_count;
    } else {
      return false;
    }
  }
}

}  // namespace qel
