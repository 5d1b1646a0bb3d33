#include "picture/color_base.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"
#include "core/utf_convert.h"
#include "core/utils_text.h"

namespace qel {

namespace {

uint8_t sat(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// A real number rounded to nearest (ties to even) into a byte.
uint8_t round_byte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(std::nearbyint(v));
}

std::string hex_digits(uint32_t value, int digits, bool lower_case) {
  static constexpr char kUpper[] = "0123456789ABCDEF";
  static constexpr char kLower[] = "0123456789abcdef";
  std::string text(static_cast<size_t>(digits), '0');
  const char* digit = lower_case ? kLower : kUpper;
  for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = digit[value & 0xF];
  return text;
}

// The dictionary key of an RGB value: "#rrggbb".
std::string rgb_key(uint32_t color32) { return "#" + hex_digits(color32 & 0xFFFFFF, 6, true); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }
bool is_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool is_hex_digit(char16_t c) { return is_digit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

void skip_blanks(const char16_t*& p, const char16_t* end) {
  while (p < end && is_blank(*p)) ++p;
}

// An integer ("#", "$", "&H" and "0x" mark hexadecimal); false unless a digit
// was read. The cursor moves only on success.
bool read_integer(const char16_t*& p, const char16_t* end, int32_t& value) {
  const char16_t* q = p;
  if (!scan_integer(q, end, value, false) || q == p || !is_hex_digit(q[-1])) return false;
  p = q;
  return true;
}

// A decimal number (sign, digits, fraction); what follows it, "%" included, is
// left for the caller. False unless a digit was read.
bool read_decimal(const char16_t*& p, const char16_t* end, double& value) {
  const char16_t* q = p;
  skip_blanks(q, end);
  const char16_t* token_end = q;
  bool digit = false;
  while (token_end < end && (is_digit(*token_end) || *token_end == u'.' || *token_end == u'+' || *token_end == u'-')) {
    digit |= is_digit(*token_end);
    ++token_end;
  }
  if (!digit || !scan_float(q, token_end, value, false, false) || q != token_end) return false;
  p = q;
  return true;
}

void skip_separators(const char16_t*& p, const char16_t* end) {
  while (p < end && (is_blank(*p) || *p == u',')) ++p;
}

class TColorDictionary : public IColorDictionary {
 public:
  void init() override {
    dict_.clear();
    dict_.reserve(149);
    for (const TColorEntry& row : kNamedColors) {
      dict_.insert_or_assign(std::string(row.name), &row);
      if (row.color.A == 255) dict_.insert_or_assign(rgb_key(row.color.Color32()), &row);
    }
  }

  const TColorEntry* lookup(const std::string& key) const {
    const auto it = dict_.find(key);
    return it == dict_.end() ? nullptr : it->second;
  }

  bool find_color(std::string_view name, THTMLColorEntry& entry) const override {
    entry = THTMLColorEntry{};
    const std::string key = ascii_lower(ansi_trim(name));
    if (const TColorEntry* row = lookup(key)) {
      entry.predefined_name = std::string(row->name);
      entry.color = row->color;
      return true;
    }
    // A bare word is looked up in the table only: TryParse does that again
    // and does not find it either.
    return entry.TryParse(key, key.empty() || key[0] != '#');
  }

  bool find_color(uint32_t aColor, THTMLColorEntry& entry) const override {
    entry = THTMLColorEntry{};
    entry.color = TBGRA::from_color32(aColor);
    const TColorEntry* row = lookup(rgb_key(aColor));
    if (row) entry.predefined_name = std::string(row->name);
    return row != nullptr;
  }

 private:
  std::unordered_map<std::string, const TColorEntry*> dict_;
};

const std::shared_ptr<TColorDictionary>& dictionary_ptr() {
  static const std::shared_ptr<TColorDictionary> made = [] {
    auto d = std::make_shared<TColorDictionary>();
    d->init();
    return d;
  }();
  return made;
}

TColorDictionary& dictionary() { return *dictionary_ptr(); }

// The named colour of a word (letters or digits, any case); null when the
// table has none of that name.
const TColorEntry* named_color(std::u16string_view word) {
  std::string key;
  for (char16_t c : word) {
    if (c > 127) return nullptr;
    key += static_cast<char>(c);
  }
  key = ascii_lower(key);
  if (key.empty() || key[0] == '#') return nullptr;
  return dictionary().lookup(key);
}

bool parse_rgb(const char16_t*& p, const char16_t* end, bool with_alpha, TBGRA& color) {
  while (p < end && (is_blank(*p) || *p == u'(')) ++p;
  int32_t parts[3];
  for (int i = 0; i < 3; ++i) {
    if (i > 0) skip_separators(p, end);
    if (!read_integer(p, end, parts[i])) return false;
  }
  color.R = static_cast<uint8_t>(parts[0]);
  color.G = static_cast<uint8_t>(parts[1]);
  color.B = static_cast<uint8_t>(parts[2]);
  color.A = 255;
  if (with_alpha) {
    double alpha = 0;
    skip_separators(p, end);
    if (!read_decimal(p, end, alpha)) return false;
    color.A = round_byte(alpha * 255);
  }
  skip_blanks(p, end);
  if (p < end) {
    if (*p != u')') return false;
    ++p;
  }
  return true;
}

bool parse_hsl(const char16_t*& p, const char16_t* end, bool with_alpha, TBGRA& color) {
  while (p < end && (is_blank(*p) || *p == u'(')) ++p;
  double v[4] = {0, 0, 0, 1};
  const int count = with_alpha ? 4 : 3;
  for (int i = 0; i < count; ++i) {
    if (i > 0) skip_separators(p, end);
    if (!read_decimal(p, end, v[i])) return false;
  }
  skip_blanks(p, end);
  if (p < end) {
    if (*p != u')') return false;
    ++p;
  }
  const double h = v[0], s = v[1], l = v[2];
  const double a = s * std::min(l, 1 - l);
  auto channel = [&](double n) {
    // The remainder is taken into 0..12 so that negative hues turn the right
    // way (-120 degrees is 240); for the hues ToHtml writes (-60 to 360) a
    // truncating remainder gives the same colours.
    double k = std::fmod(n + h / 30, 12);
    if (k < 0) k += 12;
    return round_byte((l - a * std::max(std::min({k - 3, 9 - k, 1.0}), -1.0)) * 255);
  };
  color.R = channel(0);
  color.G = channel(8);
  color.B = channel(4);
  color.A = round_byte(v[3] * 255);
  return true;
}

// "@" and a number: the alpha's low byte. True when there is no "@".
bool parse_alpha_suffix(const char16_t*& p, const char16_t* end, TBGRA& color) {
  if (p >= end || *p != u'@') return true;
  const char16_t* q = p + 1;
  int32_t alpha = 0;
  if (!read_integer(q, end, alpha)) return false;
  color.A = static_cast<uint8_t>(alpha);
  p = q;
  return true;
}

}  // namespace

const TColorEntry kNamedColors[149] = {
    {"aliceblue", {0xFF, 0xF8, 0xF0, 255}},
    {"antiquewhite", {0xD7, 0xEB, 0xFA, 255}},
    {"aqua", {0xFF, 0xFF, 0x00, 255}},
    {"aquamarine", {0xD4, 0xFF, 0x7F, 255}},
    {"azure", {0xFF, 0xFF, 0xF0, 255}},
    {"beige", {0xDC, 0xF5, 0xF5, 255}},
    {"bisque", {0xC4, 0xE4, 0xFF, 255}},
    {"black", {0x00, 0x00, 0x00, 255}},
    {"blanchedalmond", {0xCD, 0xEB, 0xFF, 255}},
    {"blue", {0xFF, 0x00, 0x00, 255}},
    {"blueviolet", {0xE2, 0x2B, 0x8A, 255}},
    {"brown", {0x2A, 0x2A, 0xA5, 255}},
    {"burlywood", {0x87, 0xB8, 0xDE, 255}},
    {"cadetblue", {0xA0, 0x9E, 0x5F, 255}},
    {"chartreuse", {0x00, 0xFF, 0x7F, 255}},
    {"chocolate", {0x1E, 0x69, 0xD2, 255}},
    {"coral", {0x50, 0x7F, 0xFF, 255}},
    {"cornflowerblue", {0xED, 0x95, 0x64, 255}},
    {"cornsilk", {0xDC, 0xF8, 0xFF, 255}},
    {"crimson", {0x3C, 0x14, 0xDC, 255}},
    {"cyan", {0xFF, 0xFF, 0x00, 255}},
    {"darkblue", {0x8B, 0x00, 0x00, 255}},
    {"darkcyan", {0x8B, 0x8B, 0x00, 255}},
    {"darkgoldenrod", {0x0B, 0x86, 0xB8, 255}},
    {"darkgray", {0xA9, 0xA9, 0xA9, 255}},
    {"darkgreen", {0x00, 0x64, 0x00, 255}},
    {"darkgrey", {0xA9, 0xA9, 0xA9, 255}},
    {"darkkhaki", {0x6B, 0xB7, 0xBD, 255}},
    {"darkmagenta", {0x8B, 0x00, 0x8B, 255}},
    {"darkolivegreen", {0x2F, 0x6B, 0x55, 255}},
    {"darkorange", {0x00, 0x8C, 0xFF, 255}},
    {"darkorchid", {0xCC, 0x32, 0x99, 255}},
    {"darkred", {0x00, 0x00, 0x8B, 255}},
    {"darksalmon", {0x7A, 0x96, 0xE9, 255}},
    {"darkseagreen", {0x8F, 0xBC, 0x8F, 255}},
    {"darkslateblue", {0x8B, 0x3D, 0x48, 255}},
    {"darkslategray", {0x4F, 0x4F, 0x2F, 255}},
    {"darkslategrey", {0x4F, 0x4F, 0x2F, 255}},
    {"darkturquoise", {0xD1, 0xCE, 0x00, 255}},
    {"darkviolet", {0xD3, 0x00, 0x94, 255}},
    {"deeppink", {0x93, 0x14, 0xFF, 255}},
    {"deepskyblue", {0xFF, 0xBF, 0x00, 255}},
    {"dimgray", {0x69, 0x69, 0x69, 255}},
    {"dimgrey", {0x69, 0x69, 0x69, 255}},
    {"dodgerblue", {0xFF, 0x90, 0x1E, 255}},
    {"firebrick", {0x22, 0x22, 0xB2, 255}},
    {"floralwhite", {0xF0, 0xFA, 0xFF, 255}},
    {"forestgreen", {0x22, 0x8B, 0x22, 255}},
    {"fuchsia", {0xFF, 0x00, 0xFF, 255}},
    {"gainsboro", {0xDC, 0xDC, 0xDC, 255}},
    {"ghostwhite", {0xFF, 0xF8, 0xF8, 255}},
    {"gold", {0x00, 0xD7, 0xFF, 255}},
    {"goldenrod", {0x20, 0xA5, 0xDA, 255}},
    {"gray", {0x80, 0x80, 0x80, 255}},
    {"green", {0x00, 0x80, 0x00, 255}},
    {"greenyellow", {0x2F, 0xFF, 0xAD, 255}},
    {"grey", {0x80, 0x80, 0x80, 255}},
    {"honeydew", {0xF0, 0xFF, 0xF0, 255}},
    {"hotpink", {0xB4, 0x69, 0xFF, 255}},
    {"indianred", {0x5C, 0x5C, 0xCD, 255}},
    {"indigo", {0x82, 0x00, 0x4B, 255}},
    {"ivory", {0xF0, 0xFF, 0xFF, 255}},
    {"khaki", {0x8C, 0xE6, 0xF0, 255}},
    {"lavender", {0xFA, 0xE6, 0xE6, 255}},
    {"lavenderblush", {0xF5, 0xF0, 0xFF, 255}},
    {"lawngreen", {0x00, 0xFC, 0x7C, 255}},
    {"lemonchiffon", {0xCD, 0xFA, 0xFF, 255}},
    {"lightblue", {0xE6, 0xD8, 0xAD, 255}},
    {"lightcoral", {0x80, 0x80, 0xF0, 255}},
    {"lightcyan", {0xFF, 0xFF, 0xE0, 255}},
    {"lightgoldenrodyellow", {0xD2, 0xFA, 0xFA, 255}},
    {"lightgray", {0xD3, 0xD3, 0xD3, 255}},
    {"lightgreen", {0x90, 0xEE, 0x90, 255}},
    {"lightgrey", {0xD3, 0xD3, 0xD3, 255}},
    {"lightpink", {0xC1, 0xB6, 0xFF, 255}},
    {"lightsalmon", {0x7A, 0xA0, 0xFF, 255}},
    {"lightseagreen", {0xAA, 0xB2, 0x20, 255}},
    {"lightskyblue", {0xFA, 0xCE, 0x87, 255}},
    {"lightslategray", {0x99, 0x88, 0x77, 255}},
    {"lightslategrey", {0x99, 0x88, 0x77, 255}},
    {"lightsteelblue", {0xDE, 0xC4, 0xB0, 255}},
    {"lightyellow", {0xE0, 0xFF, 0xFF, 255}},
    {"lime", {0x00, 0xFF, 0x00, 255}},
    {"limegreen", {0x32, 0xCD, 0x32, 255}},
    {"linen", {0xE6, 0xF0, 0xFA, 255}},
    {"magenta", {0xFF, 0x00, 0xFF, 255}},
    {"maroon", {0x00, 0x00, 0x80, 255}},
    {"mediumaquamarine", {0xAA, 0xCD, 0x66, 255}},
    {"mediumblue", {0xCD, 0x00, 0x00, 255}},
    {"mediumorchid", {0xD3, 0x55, 0xBA, 255}},
    {"mediumpurple", {0xDB, 0x70, 0x93, 255}},
    {"mediumseagreen", {0x71, 0xB3, 0x3C, 255}},
    {"mediumslateblue", {0xEE, 0x68, 0x7B, 255}},
    {"mediumspringgreen", {0x9A, 0xFA, 0x00, 255}},
    {"mediumturquoise", {0xCC, 0xD1, 0x48, 255}},
    {"mediumvioletred", {0x85, 0x15, 0xC7, 255}},
    {"midnightblue", {0x70, 0x19, 0x19, 255}},
    {"mintcream", {0xFA, 0xFF, 0xF5, 255}},
    {"mistyrose", {0xE1, 0xE4, 0xFF, 255}},
    {"moccasin", {0xB5, 0xE4, 0xFF, 255}},
    {"navajowhite", {0xAD, 0xDE, 0xFF, 255}},
    {"navy", {0x80, 0x00, 0x00, 255}},
    {"oldlace", {0xE6, 0xF5, 0xFD, 255}},
    {"olive", {0x00, 0x80, 0x80, 255}},
    {"olivedrab", {0x23, 0x8E, 0x6B, 255}},
    {"orange", {0x00, 0xA5, 0xFF, 255}},
    {"orangered", {0x00, 0x45, 0xFF, 255}},
    {"orchid", {0xD6, 0x70, 0xDA, 255}},
    {"palegoldenrod", {0xAA, 0xE8, 0xEE, 255}},
    {"palegreen", {0x98, 0xFB, 0x98, 255}},
    {"paleturquoise", {0xEE, 0xEE, 0xAF, 255}},
    {"palevioletred", {0x93, 0x70, 0xDB, 255}},
    {"papayawhip", {0xD5, 0xEF, 0xFF, 255}},
    {"peachpuff", {0xB9, 0xDA, 0xFF, 255}},
    {"peru", {0x3F, 0x85, 0xCD, 255}},
    {"pink", {0xCB, 0xC0, 0xFF, 255}},
    {"plum", {0xDD, 0xA0, 0xDD, 255}},
    {"powderblue", {0xE6, 0xE0, 0xB0, 255}},
    {"purple", {0x80, 0x00, 0x80, 255}},
    {"rebeccapurple", {0x99, 0x33, 0x66, 255}},
    {"red", {0x00, 0x00, 0xFF, 255}},
    {"rosybrown", {0x8F, 0x8F, 0xBC, 255}},
    {"royalblue", {0xE1, 0x69, 0x41, 255}},
    {"saddlebrown", {0x13, 0x45, 0x8B, 255}},
    {"salmon", {0x72, 0x80, 0xFA, 255}},
    {"sandybrown", {0x60, 0xA4, 0xF4, 255}},
    {"seagreen", {0x57, 0x8B, 0x2E, 255}},
    {"seashell", {0xEE, 0xF5, 0xFF, 255}},
    {"sienna", {0x2D, 0x52, 0xA0, 255}},
    {"silver", {0xC0, 0xC0, 0xC0, 255}},
    {"skyblue", {0xEB, 0xCE, 0x87, 255}},
    {"slateblue", {0xCD, 0x5A, 0x6A, 255}},
    {"slategray", {0x90, 0x80, 0x70, 255}},
    {"slategrey", {0x90, 0x80, 0x70, 255}},
    {"snow", {0xFA, 0xFA, 0xFF, 255}},
    {"springgreen", {0x7F, 0xFF, 0x00, 255}},
    {"steelblue", {0xB4, 0x82, 0x46, 255}},
    {"tan", {0x8C, 0xB4, 0xD2, 255}},
    {"teal", {0x80, 0x80, 0x00, 255}},
    {"thistle", {0xD8, 0xBF, 0xD8, 255}},
    {"tomato", {0x47, 0x63, 0xFF, 255}},
    {"transparent", {0x00, 0x00, 0x00, 0}},
    {"turquoise", {0xD0, 0xE0, 0x40, 255}},
    {"violet", {0xEE, 0x82, 0xEE, 255}},
    {"wheat", {0xB3, 0xDE, 0xF5, 255}},
    {"white", {0xFF, 0xFF, 0xFF, 255}},
    {"whitesmoke", {0xF5, 0xF5, 0xF5, 255}},
    {"yellow", {0x00, 0xFF, 0xFF, 255}},
    {"yellowgreen", {0x32, 0xCD, 0x9A, 255}},
};

const std::shared_ptr<IColorDictionary>& color_dictionary() {
  static const std::shared_ptr<IColorDictionary> shared = dictionary_ptr();
  return shared;
}

// ---------------------------------------------------------------------------
// TBGRA

bool TBGRA::Set_BGR(const TBGRA& src) {
  const bool changed = !same_BGR(src);
  B = src.B;
  G = src.G;
  R = src.R;
  return changed;
}

void TBGRA::SetWinColor(uint32_t value) {
  R = static_cast<uint8_t>(value);
  G = static_cast<uint8_t>(value >> 8);
  B = static_cast<uint8_t>(value >> 16);
}

void TBGRA::rol() {
  const uint32_t v = Color32();
  *this = from_color32(v << 8 | v >> 24);
}

void TBGRA::ror() {
  const uint32_t v = Color32();
  *this = from_color32(v >> 8 | v << 24);
}

TBGRA TBGRA::absolute_difference(const TBGRA& color) const {
  auto d = [](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a > b ? a - b : b - a); };
  return TBGRA{d(B, color.B), d(G, color.G), d(R, color.R), d(A, color.A)};
}

uint32_t TBGRA::BGR_distance(const TBGRA& color) const {
  auto sq = [](int a, int b) { return static_cast<uint32_t>((a - b) * (a - b)); };
  return sq(B, color.B) + sq(G, color.G) + sq(R, color.R);
}

uint32_t TBGRA::BGRA_distance(const TBGRA& color) const {
  return BGR_distance(color) + static_cast<uint32_t>((A - color.A) * (A - color.A));
}

double TBGRA::BGR_SAD(const TBGRA& color) const {
  return std::abs(B - color.B) + std::abs(G - color.G) + std::abs(R - color.R);
}

double TBGRA::BGRA_SAD(const TBGRA& color) const { return BGR_SAD(color) + std::abs(A - color.A); }

TBGRA TBGRA::text_color_overlay() const {
  return from_color32(76 * R + 149 * G + 29 * B < 32641 ? white_Opaque : black_Opaque);
}

std::string TBGRA::hex_rgb() const { return hex_digits(rgb_value(), 6, false); }

std::string TBGRA::rgb_hex_text() const {
  return hex_digits(R, 2, false) + hex_digits(G, 2, false) + hex_digits(B, 2, false);
}

std::string TBGRA::to_ass_color() const {
  const uint32_t v = uint32_t{static_cast<uint8_t>(255 - A)} << 24 | uint32_t{B} << 16 | uint32_t{G} << 8 | R;
  return "&H" + hex_digits(v, 8, false);
}

uint32_t TBGRA::to_libass_color() const {
  return uint32_t{R} << 24 | uint32_t{G} << 16 | uint32_t{B} << 8 | static_cast<uint8_t>(255 - A);
}

void TBGRA::from_ass_color(uint32_t value) {
  R = static_cast<uint8_t>(value >> 24);
  G = static_cast<uint8_t>(value >> 16);
  B = static_cast<uint8_t>(value >> 8);
  A = static_cast<uint8_t>(255 - (value & 0xFF));
}

std::string TBGRA::as_string() const {
  THTMLColorEntry entry;
  std::string text;
  if (dictionary().find_color(Color32(), entry)) {
    text = entry.predefined_name;
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  } else {
    text = "#" + hex_rgb();
  }
  if (A != 255) text += "@" + std::to_string(A);
  return text;
}

void TBGRA::from_string(std::string_view text) {
  THTMLColorEntry entry;
  if (!dictionary().find_color(text, entry))
    throw Exception(Format("Invalid color definition: \"%s\"", {std::string(text)}));
  *this = entry.color;
}

std::string TBGRA::to_html() const {
  THTMLColorEntry entry;
  dictionary().find_color(Color32(), entry);
  return entry.ToHtml(htcolorfmt_auto);
}

// Reads, in any order and with blanks between them: numbers ("#", "$", "&",
// "+", "-" or a digit first) that set B, G, R from their low 24 bits and A to
// 255; "@" and a number that sets A (clamped to 0..255); words of up to 32
// letters or digits looked up as colour names. A number that does not read
// sets the default colour and ends the scan; a word that names no colour sets
// the default colour and the scan goes on.
bool TBGRA::try_setas_string(std::string_view value, const TBGRA& default_value) {
  if (value.empty()) return false;
  const std::u16string text = utf8_to_utf16(value);
  const char16_t* p = text.data();
  const char16_t* const end = p + text.size();
  bool result = false;
  while (p < end) {
    while (p < end && *p == u' ') ++p;
    if (p >= end) break;
    const char16_t c = *p;
    if (c == u'#' || c == u'$' || c == u'&' || c == u'+' || c == u'-' || is_digit(c)) {
      int32_t number = 0;
      if (!read_integer(p, end, number)) {
        *this = default_value;
        return result;
      }
      *this = from_color32(0xFF000000u | (static_cast<uint32_t>(number) & 0xFFFFFF));
      result = true;
    } else if (c == u'@') {
      ++p;
      int32_t alpha = 0;
      if (!read_integer(p, end, alpha)) {
        *this = default_value;
        return result;
      }
      A = sat(alpha);
      result = true;
    } else if (is_letter(c)) {
      const char16_t* w = p;
      while (w < end && w - p < 32 && (is_letter(*w) || is_digit(*w))) ++w;
      if (const TColorEntry* row = named_color(std::u16string_view(p, static_cast<size_t>(w - p)))) {
        *this = row->color;
        result = true;
      } else {
        *this = default_value;
      }
      p = w;
    } else {
      ++p;  // anything else separates elements
    }
  }
  return result;
}

std::string TBGRA::color_text_from_components(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  std::string text = "#" + hex_digits(r, 2, false) + hex_digits(g, 2, false) + hex_digits(b, 2, false);
  if (a != 255) text += "@" + std::to_string(a);
  return text;
}

std::string TBGRA::color_text_from_rgb(uint32_t value, uint8_t a) {
  return color_text_from_components(static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
                                    static_cast<uint8_t>(value), a);
}

// --- YCbCr --------------------------------------------------------------------

void TBGRA::RGB_TO_YUV_CCIR_BT601(int32_t r1, int32_t g1, int32_t b1, uint8_t a1) {
  const uint8_t y = sat(((66 * r1 + 129 * g1 + 25 * b1 + 128) >> 8) + 16);
  const uint8_t cb = sat(((112 * b1 - 38 * r1 - 74 * g1 + 128) >> 8) + 128);
  const uint8_t cr = sat(((112 * r1 - 94 * g1 - 18 * b1 + 128) >> 8) + 128);
  Y() = y, Cb() = cb, Cr() = cr, T() = a1;
}

void TBGRA::RGB_TO_YUV_CCIR_BT709(int32_t R1, int32_t G1, int32_t B1, uint8_t A1) {
  const uint8_t y = sat(((47 * R1 + 157 * G1 + 16 * B1 + 128) >> 8) + 16);
  const uint8_t cb = sat(((112 * B1 - 26 * R1 - 87 * G1 + 128) >> 8) + 128);
  const uint8_t cr = sat(((112 * R1 - 102 * G1 - 10 * B1 + 128) >> 8) + 128);
  Y() = y, Cb() = cb, Cr() = cr, T() = A1;
}

namespace {

// Limited-range YCbCr to RGB with the luma factor and the four chroma
// coefficients (Cr to R, Cb to G, Cr to G, Cb to B), in 1/1024 units.
void limited_to_rgb(TBGRA& c, int32_t Y1, int32_t Cb1, int32_t Cr1, uint8_t A1, int32_t kr, int32_t kgb,
                    int32_t kgr, int32_t kb) {
  const int32_t y = 1192 * (Y1 - 16);
  c.R = sat((y + kr * (Cr1 - 128) + 512) >> 10);
  c.G = sat((y - kgb * (Cb1 - 128) - kgr * (Cr1 - 128) + 512) >> 10);
  c.B = sat((y + kb * (Cb1 - 128) + 512) >> 10);
  c.A = A1;
}

}  // namespace

void TBGRA::YUV_TO_RGB_CCIR_BT601(int32_t Y1, int32_t Cb1, int32_t Cr1, uint8_t A1) {
  limited_to_rgb(*this, Y1, Cb1, Cr1, A1, 1635, 401, 832, 2066);
}

void TBGRA::YUV_TO_RGB_CCIR_BT709(int32_t Y1, int32_t Cb1, int32_t Cr1, uint8_t A1) {
  limited_to_rgb(*this, Y1, Cb1, Cr1, A1, 1836, 218, 546, 2164);
}

void TBGRA::YUV_TO_RGB(int32_t Y1, int32_t Cb1, int32_t Cr1, uint8_t A1) {
  const int32_t y = 1024 * Y1;
  R = sat((y + 1436 * (Cr1 - 128) + 512) >> 10);
  G = sat((y - 352 * (Cb1 - 128) - 731 * (Cr1 - 128) + 512) >> 10);
  B = sat((y + 1815 * (Cb1 - 128) + 512) >> 10);
  A = A1;
}

void TBGRA::GetYUV(uint8_t& y, uint8_t& u, uint8_t& v, bool FullScale) const {
  if (FullScale) {
    y = static_cast<uint8_t>((77 * R + 150 * G + 29 * B + 128) >> 8);
    u = static_cast<uint8_t>(((128 * B - 43 * R - 85 * G) >> 8) + 128);
    v = static_cast<uint8_t>(((128 * R - 107 * G - 21 * B) >> 8) + 128);
    return;
  }
  auto limited = [](double value, int offset, int low, int high) {
    return static_cast<uint8_t>(std::clamp(static_cast<int>(std::nearbyint(value)) + offset, low, high));
  };
  y = limited(0.257 * R + 0.504 * G + 0.098 * B, 16, 16, 235);
  u = limited(-0.148 * R - 0.291 * G + 0.439 * B, 128, 16, 239);
  v = limited(0.439 * R - 0.368 * G - 0.071 * B, 128, 16, 239);
}

void TBGRA::SetYUV(int32_t y, int32_t u, int32_t v, bool FullScale) {
  if (FullScale) {
    const int32_t l = 256 * y;
    R = sat((l + 365 * (v - 128) + 128) >> 8);
    G = sat((l - 91 * (u - 128) - 188 * (v - 128) + 128) >> 8);
    B = sat((l + 454 * (u - 128) + 128) >> 8);
  } else {
    const int32_t l = 298 * y - 4768;
    R = sat((l + 410 * (v - 128) + 128) >> 8);
    G = sat((l - 101 * (u - 128) - 211 * (v - 128) + 128) >> 8);
    B = sat((l + 520 * (u - 128) + 128) >> 8);
  }
}

void TBGRA::Convert_to_YCrCb(bool Fullscale, bool HDTV) {
  const int32_t r = R, g = G, b = B;
  if (!Fullscale) {
    if (HDTV) RGB_TO_YUV_CCIR_BT709(r, g, b, 0);
    else RGB_TO_YUV_CCIR_BT601(r, g, b, 0);
    return;
  }
  auto diff = [](int32_t value) { return static_cast<uint8_t>(std::clamp(value, -128, 127) + 128); };
  if (HDTV) {
    Y() = sat((55 * r + 183 * g + 18 * b + 128) >> 8);
    Cb() = diff((128 * b - 29 * r - 99 * g + 128) >> 8);
    Cr() = diff((128 * r - 116 * g - 12 * b + 128) >> 8);
  } else {
    Y() = sat((77 * r + 150 * g + 29 * b + 128) >> 8);
    Cb() = diff((128 * b - 43 * r - 85 * g + 128) >> 8);
    Cr() = diff((128 * r - 107 * g - 21 * b + 128) >> 8);
  }
  T() = 0;
}

void TBGRA::Convert_to_BGR(bool Fullscale, bool /*HDTV*/) {
  // Limited range: (Y - 16) kept within 0..239.
  const int32_t y = Fullscale ? Y() : std::clamp<int32_t>(Y(), 16, 255);
  SetYUV(y, Cb(), Cr(), Fullscale);
}

// ---------------------------------------------------------------------------
// THTMLColorEntry

std::string THTMLColorEntry::ToHtml(EHtmlColorFormating aFmt) const {
  const TFormatSettings& inv = TFormatSettings::Invariant();
  const TBGRA& c = color;
  auto hex = [&] { return "#" + hex_digits(c.rgb_value(), 6, true); };
  auto rgba = [&] { return Format("rgba(%d, %d, %d, %.2g)", {int{c.R}, int{c.G}, int{c.B}, c.A / 255.0}, inv); };
  switch (aFmt) {
    case htcolorfmt_auto:
      if (c.A == 0) return "transparent";
      if (c.A == 255) return predefined_name.empty() ? hex() : predefined_name;
      return rgba();
    case htcolorfmt_hex: return c.A == 255 ? hex() : rgba();
    case htcolorfmt_rgb:
      return c.A == 255 ? Format("rgb(%d, %d, %d)", {int{c.R}, int{c.G}, int{c.B}}, inv) : rgba();
    case htcolorfmt_hsl: {
      constexpr double kTolerance = 0.0000153787;
      const double r = c.R / 255.0, g = c.G / 255.0, b = c.B / 255.0, a = c.A / 255.0;
      const double max = std::max({r, g, b}), min = std::min({r, g, b});
      const double d = max - min, l = (max + min) / 2;
      double h = 0, s = 0;
      if (std::fabs(d) > kTolerance) {
        if (std::fabs(max) <= kTolerance || std::fabs(min - 1) <= kTolerance) s = 0;
        else s = (2 * max - 2 * l) / (1 - std::fabs(2 * l - 1));
        if (max == r) h = 60 * std::fmod((g - b) / d, 6);
        else if (max == g) h = 60 * ((b - r) / d + 2);
        else h = 60 * ((r - g) / d + 4);
      }
      // Three significant digits for the hue too: with two, hues of 100
      // degrees and more would be written in exponent form ("1.2E2"), which
      // neither CSS nor TryParse reads.
      if (c.A == 255) return Format("hsl(%.3g, %.3g, %.3g)", {h, s, l}, inv);
      return Format("hsla(%.3g, %.3g, %.3g, %.2g)", {h, s, l, a}, inv);
    }
    case htcolorfmt_color32: return c.as_string();
  }
  return std::string();
}

bool THTMLColorEntry::TryParse(const char16_t*& src, const char16_t* next, bool search_predefined) {
  if (!src) return false;
  const char16_t* end = next;
  if (!end) {
    end = src;
    while (*end) ++end;
  }
  predefined_name.clear();
  color = TBGRA{};
  const char16_t* p = src;
  skip_blanks(p, end);
  if (p >= end) return false;
  bool ok = false;
  if (*p == u'#') {
    int32_t value = 0;
    ok = read_integer(p, end, value);
    if (ok) {
      // Six digits give alpha 255; eight digits AARRGGBB give 255 - AA.
      color = TBGRA::from_color32(static_cast<uint32_t>(value) ^ 0xFF000000u);
      ok = parse_alpha_suffix(p, end, color);
    }
  } else if (is_letter(*p)) {
    const char16_t* w = p;
    while (w < end && is_letter(*w)) ++w;
    std::string word;
    for (const char16_t* q = p; q < w; ++q) word += static_cast<char>(*q);
    word = ascii_lower(word);
    if (word == "rgb" || word == "rgba") {
      ok = parse_rgb(w, end, word.size() == 4, color);
    } else if (word == "hsl" || word == "hsla") {
      ok = parse_hsl(w, end, word.size() == 4, color);
    } else if (search_predefined) {
      if (const TColorEntry* row = named_color(std::u16string_view(p, static_cast<size_t>(w - p)))) {
        predefined_name = std::string(row->name);
        color = row->color;
        ok = parse_alpha_suffix(w, end, color);
      }
    }
    p = w;
  }
  if (ok) src = p;
  return ok;
}

bool THTMLColorEntry::TryParse(std::string_view src, bool search_predefined) {
  const std::u16string text = utf8_to_utf16(src);
  const char16_t* p = text.data();
  return TryParse(p, p + text.size(), search_predefined);
}

}  // namespace qel
