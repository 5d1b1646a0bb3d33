// The system's colour value, `TBGRA` (bytes B, G, R, A; the number 0xAARRGGBB),
// with every text form a colour takes in settings, templates, styles and user
// interfaces: the system's colour text (a colour name, or "#" and six hex
// digits, optionally "@" and a decimal alpha), the CSS forms of
// `THTMLColorEntry` (names, hex, rgb(), rgba(), hsl(), hsla()), the ASS form
// and libass's 32-bit form, COLORREF values, and single-colour conversions
// between RGB and YCbCr (BT.601 and BT.709, limited and full range). Named
// colours come from one process-wide dictionary made on first use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/rtl_graphics.h"

namespace qel {

// A colour with red first (the byte order of RGBA pixels).
struct TRGBA {
  uint8_t R = 0, G = 0, B = 0, A = 0;
};

struct TBGRA {
  uint8_t B = 0, G = 0, R = 0, A = 0;  // A 255 is opaque

  // The same bytes as a YCbCr colour: Y, Cr, Cb, T.
  uint8_t& Y() { return B; }
  uint8_t& Cr() { return G; }
  uint8_t& Cb() { return R; }
  uint8_t& T() { return A; }
  uint8_t Y() const { return B; }
  uint8_t Cr() const { return G; }
  uint8_t Cb() const { return R; }
  uint8_t T() const { return A; }

  // The four bytes as 0xAARRGGBB.
  uint32_t Color32() const { return uint32_t{A} << 24 | uint32_t{R} << 16 | uint32_t{G} << 8 | B; }
  uint32_t BGRA() const { return Color32(); }
  static TBGRA from_color32(uint32_t value) {
    return TBGRA{static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                 static_cast<uint8_t>(value >> 24)};
  }

  void Set_RGB(uint8_t r, uint8_t g, uint8_t b) { R = r, G = g, B = b; }
  void Get_RGB(uint8_t& r, uint8_t& g, uint8_t& b) const { r = R, g = G, b = B; }
  void Set_RGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { R = r, G = g, B = b, A = a; }
  void Get_RGBA(uint8_t& r, uint8_t& g, uint8_t& b, uint8_t& a) const { r = R, g = G, b = B, a = A; }
  // Copies B, G, R of src; true when they changed.
  bool Set_BGR(const TBGRA& src);
  void Set_AlphaColorRec(uint32_t aColor) { *this = from_color32(aColor); }
  void FromRGBA(const TRGBA& value) { R = value.R, G = value.G, B = value.B, A = value.A; }
  TRGBA ToRGBA() const { return TRGBA{R, G, B, A}; }

  // COLORREF: R + 256 G + 65536 B.
  uint32_t GetWinColor() const { return uint32_t{R} | uint32_t{G} << 8 | uint32_t{B} << 16; }
  void ToWinColor(uint32_t& value) const { value = GetWinColor(); }
  // R, G, B from a COLORREF; alpha unchanged.
  void SetWinColor(uint32_t value);
  // A user-interface colour through the installed colour hook (ColorToRGB).
  void FromWinColor(TColor value) { SetWinColor(ColorToRGB(value)); }

  void SwapRB() { std::swap(B, R); }
  // Rotates 0xAARRGGBB by 8 bits.
  void rol();
  void ror();
  friend bool operator==(const TBGRA&, const TBGRA&) = default;
  bool same_BGR(const TBGRA& color) const { return B == color.B && G == color.G && R == color.R; }
  // |a - b| per byte.
  TBGRA absolute_difference(const TBGRA& color) const;
  TBGRA absolute_difference(uint32_t v) const { return absolute_difference(from_color32(v)); }
  // Sums of squared byte differences.
  uint32_t BGR_distance(const TBGRA& color) const;
  uint32_t BGRA_distance(const TBGRA& color) const;
  // Sums of absolute byte differences.
  double BGR_SAD(const TBGRA& color) const;
  double BGRA_SAD(const TBGRA& color) const;
  uint8_t luma() const { return static_cast<uint8_t>((61 * R + 174 * G + 21 * B) >> 8); }
  // A readable text colour on this background: opaque white or black.
  TBGRA text_color_overlay() const;

  // 0xRRGGBB.
  uint32_t rgb_value() const { return Color32() & 0xFFFFFF; }
  // Six upper-case hex digits of rgb_value.
  std::string hex_rgb() const;
  std::string rgb_hex_text() const;
  // "&H" + AABBGGRR in upper-case hex, alpha inverted.
  std::string to_ass_color() const;
  // R << 24 | G << 16 | B << 8 | (255 - A).
  uint32_t to_libass_color() const;
  void from_ass_color(uint32_t value);

  // The system's colour text: the colour's name with a capital first letter,
  // else "#RRGGBB"; then "@A" when A is not 255.
  std::string as_string() const;
  // Parses a colour name or text (see THTMLColorEntry::TryParse); raises
  // Exception "Invalid color definition: \"%s\"" when it does not read.
  void from_string(std::string_view text);
  // The CSS text (THTMLColorEntry::ToHtml, automatic form) of the dictionary's
  // entry for this colour.
  std::string to_html() const;
  // Lenient reading of numbers, "@" alphas and colour names that never
  // raises; see the .cpp. True when anything was read.
  bool try_setas_string(std::string_view value, const TBGRA& default_value);

  static std::string color_text_from_components(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
  static std::string color_text_from_rgb(uint32_t value, uint8_t a);

  // Single-colour YCbCr conversions (integer fixed point; results saturate).
  // These write the YCbCr view from R, G, B arguments ...
  void RGB_TO_YUV_CCIR_BT601(int32_t r1, int32_t g1, int32_t b1, uint8_t a1);
  void RGB_TO_YUV_CCIR_BT709(int32_t R1, int32_t G1, int32_t B1, uint8_t A1);
  // ... these write R, G, B from YCbCr arguments (limited range, or full).
  void YUV_TO_RGB_CCIR_BT601(int32_t Y1, int32_t Cb1, int32_t Cr1, uint8_t A1);
  void YUV_TO_RGB_CCIR_BT709(int32_t Y1, int32_t Cb1, int32_t Cr1, uint8_t A1);
  void YUV_TO_RGB(int32_t Y1, int32_t Cb1, int32_t Cr1, uint8_t A1);
  void GetYUV(uint8_t& y, uint8_t& u, uint8_t& v, bool FullScale) const;
  void SetYUV(int32_t y, int32_t u, int32_t v, bool FullScale);
  // In place between B, G, R and the YCbCr view (byte 3 becomes 0).
  void Convert_to_YCrCb(bool Fullscale, bool HDTV);
  void Convert_to_BGR(bool Fullscale, bool HDTV);
};
static_assert(sizeof(TBGRA) == 4);

inline constexpr uint32_t black_transparent = 0x00000000u;
inline constexpr uint32_t black_Opaque = 0xFF000000u;
inline constexpr uint32_t white_transparent = 0x00FFFFFFu;
inline constexpr uint32_t white_Opaque = 0xFFFFFFFFu;

// One row of the named-colour table.
struct TColorEntry {
  std::string_view name;  // lower case
  TBGRA color;
};

// The 149 named colours in alphabetical order: the CSS named colours with
// alpha 255, and "transparent" with all bytes 0.
extern const TColorEntry kNamedColors[149];

enum EHtmlColorFormating : int32_t {
  htcolorfmt_auto = 0,
  htcolorfmt_hex = 1,
  htcolorfmt_rgb = 2,
  htcolorfmt_hsl = 3,
  htcolorfmt_color32 = 4,
};

struct THTMLColorEntry {
  std::string predefined_name;  // empty when the colour has no name
  TBGRA color;

  std::string ToHtml(EHtmlColorFormating aFmt) const;
  // Reads one colour from src up to next (null: up to a zero character) and
  // leaves src after what was read: "#" and a hex number (optionally "@" and
  // an alpha), rgb()/rgba() with integers and an alpha fraction, hsl()/hsla()
  // with degrees and fractions, or (search_predefined) a colour name.
  bool TryParse(const char16_t*& src, const char16_t* next, bool search_predefined);
  bool TryParse(std::string_view src, bool search_predefined);
};

class IColorDictionary {
 public:
  virtual ~IColorDictionary() = default;
  // Fills the dictionary from the table: every name, and "#rrggbb" of every
  // opaque row (a value shared by several names keeps the last of them).
  virtual void init() = 0;
  // A name (trimmed, any case) or any colour text TryParse reads.
  virtual bool find_color(std::string_view name, THTMLColorEntry& entry) const = 0;
  // The name of the RGB part of a 0xAARRGGBB value; entry.color is the value
  // in any case.
  virtual bool find_color(uint32_t aColor, THTMLColorEntry& entry) const = 0;
};

// The process-wide dictionary, made and filled on first use.
const std::shared_ptr<IColorDictionary>& color_dictionary();

}  // namespace qel
