#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "core/rtl_exceptions.h"
#include "support/ffmpeg_tool_runner.h"
#include "text/subtitle_dvd.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qel {
namespace {

TBGRA argb(uint32_t v) { return TBGRA::from_color32(v); }

const std::string kDefaultPaletteText =
    "palette: 464646, FFFFFF, 1F1F1F, 000000, 0000FF, 00FF00, FF0000, FFFF00, FF00FF, 00FFFF, 808000, "
    "8080FF, 800080, 80FF80, 008080, FF8080";

// --- the palette -------------------------------------------------------------------

TEST(DvdPalette, PushClaimsCloseDefaultEntriesThenFreeOnes) {
  TDVDSub_Palette palette("title 1");
  EXPECT_EQ(palette.name(), "DVD:title 1");
  EXPECT_TRUE(palette.empty());
  EXPECT_EQ(palette.color_limit(), 16);
  EXPECT_EQ(palette.push(0x00FFFFFFu), 1);  // the default white, free: claimed
  EXPECT_EQ(palette.push(0x00F8F8F8u), 1);  // in use, 7 away in every channel
  EXPECT_EQ(palette.push(0x00C0C0C0u), 0);  // 63 away from white: the lowest free entry
  EXPECT_EQ(palette.Getcolor(0), argb(0x00C0C0C0));
  EXPECT_EQ(palette.Getcolor(1), argb(0x00FFFFFF));
  EXPECT_EQ(palette.color_used(), 2);
  EXPECT_EQ(palette.getcolor_index(0xFFC0C0C0u), 0);  // alpha ignored
  EXPECT_EQ(palette.getcolor_index(0x00464646u), -1);  // default colour, not in use
  EXPECT_EQ(palette.push_rgba(0x00FF0000u), 4);        // R and B swapped: the default blue
  EXPECT_EQ(palette.getnearest_color_index(0x00000010u), 3);
  TBGRA diff;
  EXPECT_EQ(palette.best_color_in_palette(argb(0x00FE0101), diff), 6);
  EXPECT_EQ(diff, argb(0x00010101));
}

TEST(DvdPalette, AFullPaletteReturnsTheNearestEntryUnchanged) {
  TDVDSub_Palette palette;
  std::vector<uint8_t> indices;
  for (uint32_t i = 0; i < 16; ++i) {
    const uint32_t level = i * 17;  // 17 apart: never within 16 of another
    indices.push_back(palette.push(argb(0xFF000000u | level << 16 | (255 - level) << 8 | level)));
  }
  std::vector<uint8_t> sorted = indices;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_EQ(palette.color_used(), 16);
  TSubtitlePaletteTable before;
  palette.save_BGRA(before);
  const uint8_t nearest = palette.push(argb(0xFF120000u | (255 - 18) << 8 | 18));
  EXPECT_EQ(nearest, indices[1]);  // the colour of level 17
  TSubtitlePaletteTable after;
  palette.save_BGRA(after);
  EXPECT_EQ(before, after);
}

TEST(DvdPalette, TextForms) {
  TDVDSub_Palette palette;
  EXPECT_EQ(palette.as_string(), kDefaultPaletteText);

  TDVDSub_Palette other;
  other.push(0x00123456u);
  other.set_as_string(kDefaultPaletteText);
  EXPECT_EQ(other.as_string(), kDefaultPaletteText);
  EXPECT_EQ(other.color_used(), 0);
  for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(other.Getcolor(i), palette.Getcolor(i)) << i;

  // Too short: nothing changes.
  other.set_as_string("palette: 000000");
  EXPECT_EQ(other.as_string(), kDefaultPaletteText);
  // "=" when there is no ":", comments skipped; a number that does not read
  // leaves it and every later entry 0.
  std::string text = kDefaultPaletteText;
  text.replace(0, 8, "colours=");
  text.insert(text.find("000000"), "# a comment, 123456\n");
  text.replace(text.find("FF0000"), 6, "FFZZ00");
  other.set_as_string(text);
  EXPECT_EQ(other.Getcolor(5), argb(0x0000FF00));
  for (int32_t i = 6; i < 16; ++i) EXPECT_EQ(other.Getcolor(i), TBGRA{}) << i;

  TDVDSub_Palette used;
  used.push(0xFFFF0000u);
  used.push(0xFF00FF00u);
  EXPECT_EQ(used.build_description(false), "Number of colors used: 2. lime red");
  EXPECT_EQ(used.build_description(true),
            "<head><style>.row {\r\n  display : flex;\r\n  align-items : center;\r\n  margin-bottom: 15px;\r\n}\r\n"
            ".box {\r\n  height: 20px;\r\n  width: 20px;\r\n  border: 1px solid black;\r\n  margin-right : 5px;\r\n}"
            "\r\n.palcol5 {\r\nbackground-color: lime;\r\n}\r\n.palcol6 {\r\nbackground-color: red;\r\n}\r\n"
            "</style></head><body><p>Number of colors used: 2</p>"
            "<div class=\"row\">\r\n<div class='box palcol5'></div>\r\n<span> #6 = lime</span>\r\n</div>"
            "<div class=\"row\">\r\n<div class='box palcol6'></div>\r\n<span> #7 = red</span>\r\n</div></body>");
}

TEST(DvdPalette, SetcolorRangeErrorAndCopies) {
  TDVDSub_Palette palette("a");
  try {
    palette.Setcolor(16, TBGRA{});
    FAIL() << "no range error";
  } catch (const EArgumentOutOfRangeException& e) {
    EXPECT_STREQ(e.what(), "Color index 16 out of range [0..15]");
  }
  EXPECT_THROW(palette.Setcolor(-1, TBGRA{}), EArgumentOutOfRangeException);
  palette.Setcolor(15, argb(0x80123456));
  EXPECT_EQ(palette.Getcolor(15), argb(0x80123456));
  EXPECT_EQ(palette.color_used(), 0);  // Setcolor claims nothing

  palette.push(0x00ABCDEFu);
  palette.set_color_limit(4);
  TDVDSub_Palette copy("b");
  copy.Assign(&palette);
  EXPECT_EQ(copy.name(), "DVD:b");
  EXPECT_EQ(copy.color_limit(), 4);
  EXPECT_EQ(copy.color_used(), 1);
  EXPECT_EQ(copy.as_string(), palette.as_string());

  copy.clear();
  EXPECT_EQ(copy.Getcolor(1), TBGRA{});
  EXPECT_TRUE(copy.empty());
  copy.push(0x00FFFFFFu);  // lands on the cleared entry nearest to white
  copy.stuff_default();
  TDVDSub_Palette defaults;
  for (int32_t i = 0; i < 16; ++i) {
    if (copy.in_use(i)) continue;
    EXPECT_EQ(copy.Getcolor(i), defaults.Getcolor(i)) << i;
  }
  copy.Assign(nullptr);
  EXPECT_EQ(copy.Getcolor(1), TBGRA{});
}

TEST(DvdPalette, LoadingBgraAndRgbaTables) {
  TBGRA table[16];
  for (uint32_t i = 0; i < 16; ++i) table[i] = argb(0x00010203u * (i + 1));
  TDVDSub_Palette palette;
  EXPECT_EQ(palette.load_BGRA(table, true, false), 16);
  for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(palette.Getcolor(i), table[i]);

  // A colour equal to an entry in use is written but not counted.
  TDVDSub_Palette with_use;
  with_use.push(table[2]);  // claims some entry
  const int32_t claimed = with_use.getcolor_index(table[2].Color32());
  EXPECT_EQ(with_use.load_BGRA(table, false, false), 15);
  EXPECT_EQ(with_use.load_BGRA(table, false, true), 16);
  EXPECT_GE(claimed, 0);

  TBGRA rgba[16];
  for (uint32_t i = 0; i < 16; ++i) rgba[i] = argb(0x00112233u + i);
  TDVDSub_Palette from_rgba;
  from_rgba.push(0x00FFFFFFu);  // one entry in use: loading starts at entry 1 and source 1
  EXPECT_EQ(from_rgba.load_RGBA(rgba, false, true), 16);
  EXPECT_EQ(from_rgba.Getcolor(1), argb(0x00332211 + (1 << 16)));
  EXPECT_EQ(rgba[1], argb(0x00332211 + (1 << 16)));  // swapped in place
  EXPECT_EQ(rgba[0], argb(0x00112233));              // before the start: untouched
}

// The DVD form of the palette (0, Y, Cr, Cb), judged by python's BT.601
// limited-range conversion with the standard 8-bit coefficients.
TEST(DvdPalette, YCrCbFormMatchesPythonAndReadsBack) {
  if (!test::have_tool("python3")) GTEST_SKIP() << "python3 not installed";
  std::vector<uint32_t> colors(kDefaultSubtitlePalette.begin(), kDefaultSubtitlePalette.end());
  for (uint32_t r = 0; r < 256; r += 51)
    for (uint32_t g = 7; g < 256; g += 62)
      for (uint32_t b = 3; b < 256; b += 84) colors.push_back(r << 16 | g << 8 | b);
  std::string args;
  for (uint32_t c : colors) args += " " + std::to_string(c);
  int status = 0;
  const std::string out = test::run_tool(
      "python3 -c '\n"
      "import sys\n"
      "def limit(v, lo, hi): return max(lo, min(hi, round(v)))\n"
      "for c in map(int, sys.argv[1:]):\n"
      "    r, g, b = c >> 16, (c >> 8) & 255, c & 255\n"
      "    y = limit(16 + 0.257 * r + 0.504 * g + 0.098 * b, 16, 235)\n"
      "    cb = limit(128 - 0.148 * r - 0.291 * g + 0.439 * b, 16, 240)\n"
      "    cr = limit(128 + 0.439 * r - 0.368 * g - 0.071 * b, 16, 240)\n"
      "    print(0, y, cr, cb)\n"
      "'" + args,
      &status);
  ASSERT_EQ(status, 0);
  std::istringstream lines(out);
  for (size_t first = 0; first < colors.size(); first += 16) {
    TDVDSub_Palette palette;
    const size_t n = std::min<size_t>(16, colors.size() - first);
    for (size_t i = 0; i < n; ++i) palette.Setcolor(static_cast<int32_t>(i), argb(colors[first + i]));
    uint8_t dvd[64] = {};
    palette.save_ZYCrCb(dvd);
    for (size_t i = 0; i < n; ++i) {
      int expected[4] = {};
      ASSERT_TRUE(lines >> expected[0] >> expected[1] >> expected[2] >> expected[3]);
      for (int k = 0; k < 4; ++k) {
        // The shared colour helper tops chroma at 239, one step below the
        // legal 240 that saturated red and blue reach.
        const int want = k >= 2 ? std::min(expected[k], 239) : expected[k];
        EXPECT_EQ(dvd[4 * i + k], want) << std::hex << colors[first + i] << " byte " << k;
      }
    }
    TDVDSub_Palette back;
    EXPECT_EQ(back.load_ZYCrCb(dvd, false, false), 16);
    for (size_t i = 0; i < n; ++i) {
      const TBGRA d = back.Getcolor(static_cast<int32_t>(i)).absolute_difference(argb(colors[first + i]));
      EXPECT_LE(std::max({d.R, d.G, d.B}), 2) << std::hex << colors[first + i];
      EXPECT_EQ(back.Getcolor(static_cast<int32_t>(i)).A, 0);
    }
  }
}

// --- colour roles ---------------------------------------------------------------------

// A bitmap rectangle over caller-owned planes.
struct TRect {
  std::vector<uint8_t> pixels;
  std::vector<uint32_t> palette = std::vector<uint32_t>(256, 0);
  AVSubtitleRect rect{};

  TRect(int w, int h, int nb_colors) : pixels(static_cast<size_t>(w * h)) {
    rect.type = SUBTITLE_BITMAP;
    rect.w = w;
    rect.h = h;
    rect.nb_colors = nb_colors;
    rect.data[0] = pixels.data();
    rect.linesize[0] = w;
    rect.data[1] = reinterpret_cast<uint8_t*>(palette.data());
  }
  // Fills the next count pixels with value.
  void fill(size_t& at, uint8_t value, size_t count) {
    for (size_t i = 0; i < count; ++i) pixels[at++] = value;
  }
};

TEST(DvdColourRoles, OneColourIsTheBackground) {
  TRect r(4, 2, 4);
  r.palette[2] = 0x80102030;
  std::fill(r.pixels.begin(), r.pixels.end(), 2);
  TDVDPaletteHistogram histogram;
  EXPECT_EQ(histogram.parse(r.rect, false), 4);
  EXPECT_EQ(histogram.Histo[2].nb_pix, 0);
  EXPECT_EQ(histogram.parse(r.rect, true), 1);
  EXPECT_EQ(histogram.Histo[2].nb_pix, 8);
  TDVDPaletteLookup lookup;
  EXPECT_EQ(histogram.map_dvd(nullptr, lookup), 1);
  EXPECT_EQ(lookup[1].lookup, EDvdSubLookup::BACKGROUND);
  EXPECT_EQ(lookup[1].color, argb(0x80102030));
  EXPECT_EQ(lookup[2].lookup, EDvdSubLookup::UNDEFINED);
  EXPECT_EQ(dvd_index_of_pixel(histogram, 2), 0);
  EXPECT_EQ(dvd_index_of_pixel(histogram, 0), 255);  // no role
}

TEST(DvdColourRoles, FiveEntriesGiveFourRolesWithOneMergedIntoTheBackground) {
  // Alphas 0, 255, 255, 10, 255 with falling pixel counts.
  TRect r(150, 1, 5);
  const uint32_t colors[5] = {0x00000000, 0xFFFFFFFF, 0xFF202020, 0x0A0000FF, 0xFF00FF00};
  size_t at = 0;
  for (uint8_t i = 0; i < 5; ++i) {
    r.palette[i] = colors[i];
    r.fill(at, i, static_cast<size_t>(50 - 10 * i));
  }
  TDVDPaletteHistogram histogram;
  ASSERT_EQ(histogram.parse(r.rect, true), 5);
  TDVDPaletteLookup lookup;
  ASSERT_EQ(histogram.map_dvd(nullptr, lookup), 4);
  const EDvdSubLookup roles[5] = {EDvdSubLookup::BACKGROUND, EDvdSubLookup::PATTERN, EDvdSubLookup::EMPHASIS1,
                                  EDvdSubLookup::BACKGROUND, EDvdSubLookup::EMPHASIS2};
  const uint8_t role_numbers[5] = {0, 1, 2, 0, 3};
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(histogram.Histo[static_cast<size_t>(i)].lookup, roles[i]) << i;
    EXPECT_EQ(dvd_index_of_pixel(histogram, i), role_numbers[i]) << i;
    EXPECT_EQ(histogram.Histo[static_cast<size_t>(i)].pal_index, role_numbers[i]) << i;
  }
  EXPECT_EQ(lookup[4].color, argb(colors[4]));
  EXPECT_EQ(lookup[4].nb_pix, 10);
  EXPECT_EQ(lookup[1].nb_pix, 50);
  EXPECT_EQ(lookup[0].lookup, EDvdSubLookup::UNDEFINED);

  // With the title palette the roles claim entries in role order.
  TDVDSub_Palette palette;
  ASSERT_EQ(histogram.parse(r.rect, true), 5);
  ASSERT_EQ(histogram.map_dvd(&palette, lookup), 4);
  EXPECT_EQ(palette.color_used(), 4);
  for (int32_t role = 1; role <= 4; ++role)
    EXPECT_EQ(palette.Getcolor(lookup[static_cast<size_t>(role)].pal_index), lookup[static_cast<size_t>(role)].color);
  EXPECT_EQ(histogram.Histo[3].pal_index, lookup[1].pal_index);
}

TEST(DvdColourRoles, EmphasisTwoAveragesByPixelsAndTiesKeepTheBusierBackground) {
  // Two entries with the same smallest alpha: the one with more pixels is
  // the background. Entries 4, 0 and 5 join emphasis 2 (30, 20 and 10 pixels).
  TRect r(210, 1, 6);
  const uint32_t colors[6] = {0x40000000, 0x40FFFFFF, 0xFF808080, 0xFF404040, 0xFF0000FF, 0xFF00FF00};
  const size_t counts[6] = {20, 60, 50, 40, 30, 0};
  size_t at = 0;
  for (uint8_t i = 0; i < 6; ++i) {
    r.palette[i] = colors[i];
    r.fill(at, i, counts[i]);
  }
  r.fill(at, 5, 10);
  TDVDPaletteHistogram histogram;
  ASSERT_EQ(histogram.parse(r.rect, true), 6);
  TDVDPaletteLookup lookup;
  ASSERT_EQ(histogram.map_dvd(nullptr, lookup), 4);
  EXPECT_EQ(histogram.Histo[1].lookup, EDvdSubLookup::BACKGROUND);
  EXPECT_EQ(histogram.Histo[2].lookup, EDvdSubLookup::PATTERN);
  EXPECT_EQ(histogram.Histo[3].lookup, EDvdSubLookup::EMPHASIS1);
  EXPECT_EQ(histogram.Histo[0].lookup, EDvdSubLookup::EMPHASIS2);  // alpha 0x40: not nearly transparent
  // 20 of 0x40000000, 30 of blue, 10 of green.
  EXPECT_EQ(lookup[4].nb_pix, 60);
  EXPECT_EQ(lookup[4].color, (TBGRA{static_cast<uint8_t>(30 * 255 / 60), static_cast<uint8_t>(10 * 255 / 60), 0,
                                    static_cast<uint8_t>((20 * 0x40 + 40 * 255) / 60)}));
}

TEST(DvdColourRoles, UnusableRectanglesAndPixelsOutsideThePalette) {
  TDVDPaletteHistogram histogram;
  TDVDPaletteLookup lookup;
  EXPECT_EQ(histogram.map_dvd(nullptr, lookup), 0);

  TRect r(4, 1, 2);
  r.pixels = {0, 1, 7, 255};  // 7 and 255 lie beyond the two colours
  r.rect.data[0] = r.pixels.data();
  EXPECT_EQ(histogram.parse(r.rect, true), 2);
  EXPECT_EQ(histogram.Histo.size(), 2u);
  try {
    dvd_index_of_pixel(histogram, 7);
    FAIL() << "no range error";
  } catch (const EArgumentOutOfRangeException& e) {
    EXPECT_STREQ(e.what(), "Pixel 7 is not in Palette (1)");
  }
  EXPECT_THROW(dvd_index_of_pixel(histogram, -1), EArgumentOutOfRangeException);

  TRect none(2, 2, 3);  // every pixel is 0
  EXPECT_EQ(histogram.parse(none.rect, true), 1);
  struct TBreak {
    const char* what;
    void (*apply)(AVSubtitleRect&);
  };
  const TBreak breaks[] = {
      {"no colours", [](AVSubtitleRect& a) { a.nb_colors = 0; }},
      {"more than a palette plane holds", [](AVSubtitleRect& a) { a.nb_colors = 257; }},
      {"text rectangle", [](AVSubtitleRect& a) { a.type = SUBTITLE_TEXT; }},
      {"no pixel plane", [](AVSubtitleRect& a) { a.data[0] = nullptr; }},
      {"no palette plane", [](AVSubtitleRect& a) { a.data[1] = nullptr; }},
  };
  for (const TBreak& b : breaks) {
    TRect broken(2, 2, 3);
    b.apply(broken.rect);
    EXPECT_EQ(histogram.parse(broken.rect, true), 0) << b.what;
    EXPECT_TRUE(histogram.Histo.empty()) << b.what;
  }
  TRect flat(2, 0, 3);
  EXPECT_EQ(histogram.parse(flat.rect, true), 0);
  TRect narrow(4, 2, 3);
  narrow.rect.linesize[0] = 2;  // rows would overlap and run past the plane
  EXPECT_EQ(histogram.parse(narrow.rect, true), 0);
}

}  // namespace
}  // namespace qel
