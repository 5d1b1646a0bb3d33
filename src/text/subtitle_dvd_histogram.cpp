// The four DVD colour roles of a palettised subtitle rectangle.
#include <algorithm>

#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"
#include "text/subtitle_dvd.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qel {

namespace {

// Entries of an FFmpeg palette plane.
constexpr int32_t kMaxPaletteColors = AVPALETTE_COUNT;

// Two nearly transparent entries are both background.
constexpr int kMergeAlpha = 16;

}  // namespace

int32_t TDVDPaletteHistogram::parse(const AVSubtitleRect& avrect, bool count_pix) {
  Histo.clear();
  // A palette plane holds at most 256 colours: a larger count would be read
  // beyond it.
  if (avrect.nb_colors <= 0 || avrect.nb_colors > kMaxPaletteColors || avrect.type != SUBTITLE_BITMAP ||
      avrect.data[0] == nullptr || avrect.data[1] == nullptr)
    return 0;
  const auto* palette = reinterpret_cast<const uint32_t*>(avrect.data[1]);
  Histo.resize(static_cast<size_t>(avrect.nb_colors));
  for (size_t j = 0; j < Histo.size(); ++j) Histo[j].color = TBGRA::from_color32(palette[j]);
  if (!count_pix) return avrect.nb_colors;
  // Rows narrower than the picture would overlap and run past the plane.
  if (avrect.h <= 0 || avrect.w < 0 || avrect.linesize[0] < avrect.w) return 0;
  int32_t in_use = 0;
  for (int y = 0; y < avrect.h; ++y) {
    const uint8_t* row = avrect.data[0] + static_cast<ptrdiff_t>(y) * avrect.linesize[0];
    for (int x = 0; x < avrect.w; ++x) {
      // A value beyond the palette has no entry to count in.
      if (row[x] >= Histo.size()) continue;
      if (++Histo[row[x]].nb_pix == 1) ++in_use;
    }
  }
  return in_use;
}

int32_t TDVDPaletteHistogram::map_dvd(ISubtitlePalette* ifo_palette, TDVDPaletteLookup& lookup) {
  if (Histo.empty()) return 0;
  std::vector<TDVDPaletteEntry*> used;
  for (TDVDPaletteEntry& e : Histo)
    if (e.nb_pix > 0) used.push_back(&e);
  if (used.empty()) return 0;
  // Equal counts keep index order.
  std::stable_sort(used.begin(), used.end(),
                   [](const TDVDPaletteEntry* a, const TDVDPaletteEntry* b) { return a->nb_pix > b->nb_pix; });
  lookup.fill(TDVDPaletteEntry{});

  auto set_role = [&](TDVDPaletteEntry* e, EDvdSubLookup role) {
    e->lookup = role;
    lookup[static_cast<size_t>(role)] = *e;
  };
  TDVDPaletteEntry* background = used.front();
  for (TDVDPaletteEntry* e : used)
    if (e->color.A < background->color.A) background = e;
  set_role(background, EDvdSubLookup::BACKGROUND);
  int32_t roles = 1;
  for (const EDvdSubLookup role : {EDvdSubLookup::PATTERN, EDvdSubLookup::EMPHASIS1}) {
    const auto next = std::find_if(used.begin(), used.end(),
                                   [](const TDVDPaletteEntry* e) { return e->lookup == EDvdSubLookup::UNDEFINED; });
    if (next == used.end()) break;
    set_role(*next, role);
    ++roles;
  }

  if (used.size() > 3) {
    int64_t pixels = 0, b = 0, g = 0, r = 0, a = 0;
    for (TDVDPaletteEntry* e : used) {
      if (e->lookup != EDvdSubLookup::UNDEFINED) continue;
      if (background->color.A < kMergeAlpha && e->color.A < kMergeAlpha) {
        e->lookup = EDvdSubLookup::BACKGROUND;
        continue;
      }
      e->lookup = EDvdSubLookup::EMPHASIS2;
      pixels += e->nb_pix;
      b += int64_t{e->nb_pix} * e->color.B;
      g += int64_t{e->nb_pix} * e->color.G;
      r += int64_t{e->nb_pix} * e->color.R;
      a += int64_t{e->nb_pix} * e->color.A;
    }
    if (pixels > 0) {
      TDVDPaletteEntry& emphasis2 = lookup[static_cast<size_t>(EDvdSubLookup::EMPHASIS2)];
      emphasis2.lookup = EDvdSubLookup::EMPHASIS2;
      emphasis2.nb_pix = static_cast<int32_t>(std::min<int64_t>(pixels, INT32_MAX));
      emphasis2.color = TBGRA{static_cast<uint8_t>(b / pixels), static_cast<uint8_t>(g / pixels),
                              static_cast<uint8_t>(r / pixels), static_cast<uint8_t>(a / pixels)};
      ++roles;
    }
  }

  for (int32_t role = 1; role <= roles; ++role) {
    TDVDPaletteEntry& element = lookup[static_cast<size_t>(role)];
    element.pal_index = ifo_palette != nullptr ? ifo_palette->push(element.color) : role - 1;
  }
  for (TDVDPaletteEntry* e : used) e->pal_index = lookup[static_cast<size_t>(e->lookup)].pal_index;
  return roles;
}

uint8_t dvd_index_of_pixel(const TDVDPaletteHistogram& histogram, int32_t pixel) {
  const auto size = static_cast<int32_t>(histogram.Histo.size());
  if (pixel < 0 || pixel >= size)
    throw EArgumentOutOfRangeException(Format("Pixel %d is not in Palette (%d)", {pixel, size - 1}));
  return static_cast<uint8_t>(static_cast<uint8_t>(histogram.Histo[static_cast<size_t>(pixel)].lookup) - 1);
}

}  // namespace qel
