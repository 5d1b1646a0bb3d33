// What subtitle encoders, renderers and importers share about a DVD title's
// subpicture palette: the 256-entry colour table it is handed out as, the
// 16 default colours, and the palette interface held by reference.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "picture/color_base.h"

namespace qel {

// 256 colours so that the table can serve as a whole BGRA palette; a DVD
// palette uses entries 0 to 15.
using TSubtitlePaletteTable = std::array<TBGRA, 256>;

// The default 16 colours as 0xAARRGGBB (alpha 0): entry 4 is blue, 5 green,
// 6 red, 7 yellow, 8 magenta, 9 cyan.
inline constexpr std::array<uint32_t, 16> kDefaultSubtitlePalette = {
    0x00464646, 0x00FFFFFF, 0x001F1F1F, 0x00000000, 0x000000FF, 0x0000FF00, 0x00FF0000, 0x00FFFF00,
    0x00FF00FF, 0x0000FFFF, 0x00808000, 0x008080FF, 0x00800080, 0x0080FF80, 0x00008080, 0x00FF8080};

// A DVD title's 16-colour subpicture palette, shared by reference between the
// encoder, the histogram mapping and the options that carry it.
class ISubtitlePalette {
 public:
  virtual ~ISubtitlePalette() = default;

  // "palette: " and the 16 colours as RRGGBB, separated by ", ".
  virtual std::string as_string() const = 0;
  // Reads 16 hexadecimal colours after the first ":" (or "="); a text shorter
  // than 112 bytes changes nothing. No entry is in use afterwards.
  virtual void set_as_string(const std::string& Value) = 0;
  // The entry (used or not) nearest in B, G, R; ties to the lower index.
  virtual int32_t getnearest_color_index(uint32_t Color) const = 0;
  virtual int32_t color_used() const = 0;
  // Entry index of the 256-entry table, unchecked but for its size.
  virtual TBGRA Getcolor(int32_t index) const = 0;
  // The first entry in use with the same B, G, R; -1 when none.
  virtual int32_t getcolor_index(uint32_t Color) const = 0;
  // Raises a range error outside 0 to 15; the use map is not changed.
  virtual void Setcolor(int32_t index, const TBGRA& Value) = 0;
  virtual bool empty() const = 0;
  virtual std::string name() const = 0;
  virtual void Load_default() = 0;
  // Entries not in use get their default colours.
  virtual void stuff_default() = 0;
  virtual void clear() = 0;
  virtual void Assign(const ISubtitlePalette* Src) = 0;
  // Claims an entry for a colour (an equal one in use, a close free one, the
  // lowest free one, else the nearest); its index.
  virtual uint8_t push(uint32_t color32) = 0;
  virtual uint8_t push(const TBGRA& BGRA) = 0;
  virtual int32_t load_BGRA(const TBGRA (&D)[16], bool clear, bool allow_dup) = 0;
  virtual void save_BGRA(TSubtitlePaletteTable& Dest) const = 0;
  // DVD palette data: 16 entries of the bytes 0, Y, Cr, Cb (limited range).
  virtual int32_t load_ZYCrCb(const uint8_t (&D)[64], bool clear, bool allow_dup) = 0;
  virtual void save_ZYCrCb(uint8_t (&Dest)[64]) const = 0;
};

using ISubtitlePalettePtr = std::shared_ptr<ISubtitlePalette>;

}  // namespace qel
