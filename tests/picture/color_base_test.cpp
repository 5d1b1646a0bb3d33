#include "picture/color_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/rtl_exceptions.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/parseutils.h>
}

namespace qel {
namespace {

TBGRA argb(uint32_t v) { return TBGRA::from_color32(v); }

TEST(Colors, TableHas149SortedRowsAndFFmpegAgreesOnEveryNameItKnows) {
  std::vector<std::string_view> names;
  for (const TColorEntry& row : kNamedColors) names.push_back(row.name);
  ASSERT_EQ(names.size(), 149u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  // FFmpeg's table keeps two pre-CSS values (0xD8 where CSS has 0xDB); the
  // table follows CSS there.
  const std::vector<std::pair<std::string_view, uint32_t>> ffmpeg_differs = {{"mediumpurple", 0x9370D8},
                                                                              {"palevioletred", 0xD87093}};
  int known = 0;
  av_log_set_level(AV_LOG_FATAL);  // FFmpeg reports every name it does not know
  for (const TColorEntry& row : kNamedColors) {
    EXPECT_EQ(row.color.A, row.name == "transparent" ? 0 : 255) << row.name;
    uint8_t rgba[4];
    if (av_parse_color(rgba, std::string(row.name).c_str(), -1, nullptr) < 0) continue;
    ++known;
    uint32_t ffmpeg_rgb = uint32_t{rgba[0]} << 16 | uint32_t{rgba[1]} << 8 | rgba[2];
    for (const auto& [name, value] : ffmpeg_differs)
      if (row.name == name) {
        EXPECT_EQ(ffmpeg_rgb, value) << name;
        ffmpeg_rgb = row.color.rgb_value();
      }
    EXPECT_EQ(row.color.rgb_value(), ffmpeg_rgb) << row.name;
  }
  av_log_set_level(AV_LOG_INFO);
  // FFmpeg knows the classic 140 names; not the CSS 4 additions (the "grey"
  // spellings, rebeccapurple) nor "transparent".
  EXPECT_EQ(known, 140);
}

TEST(Colors, ColourTextsParse) {
  const std::vector<std::pair<std::string, uint32_t>> good = {
      {"#FF0000", 0xFFFF0000},
      {"red", 0xFFFF0000},
      {" Red ", 0xFFFF0000},
      {"#ff0000@128", 0x80FF0000},
      {"#80FF0000", 0x7FFF0000},  // AARRGGBB: alpha 255 - 0x80
      {"Transparent", 0x00000000},
      {"red@0x40", 0x40FF0000},
      {"rgba(255, 0, 0, 0.5)", 0x80FF0000},  // 127.5 rounds to the even 128
      {"rgb(1,2,3)", 0xFF010203},
      {"RGB( 1 2 3 )", 0xFF010203},
      {"rgb(1, 2, 3", 0xFF010203},  // the end of the text may stand for ")"
      {"rgb(257, 2, 3)", 0xFF010203},
      {"rgba(0,0,0,2)", 0xFF000000},
      {"hsl(120, 1, 0.5)", 0xFF00FF00},
      {"hsl(0, 1, 0.5)", 0xFFFF0000},
      {"hsla(240, 1, 0.25, 0.5)", 0x80000080},
      {"hsl(-120, 1, 0.5)", 0xFF0000FF},
      {"#abcdef", 0xFFABCDEF},
  };
  for (const auto& [text, value] : good) {
    SCOPED_TRACE(text);
    TBGRA c;
    ASSERT_NO_THROW(c.from_string(text));
    EXPECT_EQ(c.Color32(), value);
  }
  const std::vector<std::string> bad = {"nosuchcolor", "rgb(1, 2, 3 x", "rgb(1, 2)", "hsl(120, 100%, 50%)",
                                        "rgba(1, 2, 3)", "#",          "#zz",       "",
                                        "12",           "hsl(120 1)",  "red@",      "1.5"};
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    TBGRA c;
    try {
      c.from_string(text);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid color definition: \"" + text + "\"");
    }
  }
}

TEST(Colors, TryParseLeavesTheCursorAfterTheColour) {
  const std::u16string text = u"  rgb(1,2,3) tail";
  const char16_t* p = text.data();
  THTMLColorEntry e;
  ASSERT_TRUE(e.TryParse(p, nullptr, false));
  EXPECT_EQ(std::u16string(p), u" tail");
  EXPECT_EQ(e.color.Color32(), 0xFF010203u);
  const std::u16string name = u"navy, white";
  p = name.data();
  EXPECT_FALSE(e.TryParse(p, nullptr, false));  // names only when asked
  EXPECT_EQ(p, name.data());
  ASSERT_TRUE(e.TryParse(p, nullptr, true));
  EXPECT_EQ(e.predefined_name, "navy");
  EXPECT_EQ(std::u16string(p), u", white");
  const char16_t* none = nullptr;
  EXPECT_FALSE(e.TryParse(none, nullptr, true));
}

TEST(Colors, SystemColourText) {
  const std::vector<std::pair<uint32_t, std::string>> cases = {
      {0xFF00FFFF, "Cyan"},  // named aqua and cyan: the alphabetically last name
      {0xFFFF00FF, "Magenta"},
      {0xFF808080, "Grey"},
      {0xFF123456, "#123456"},
      {0x80123456, "#123456@128"},
      {0x00000000, "Black@0"},
      {0xFFFF0000, "Red"},
      {0xFFABCDEF, "#ABCDEF"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(argb(value).as_string(), text) << std::hex << value;
    TBGRA back;
    back.from_string(text);  // the system's text reads back
    EXPECT_EQ(back.Color32(), value) << text;
  }
  EXPECT_EQ(TBGRA::color_text_from_components(0x12, 0x34, 0x56, 255), "#123456");
  EXPECT_EQ(TBGRA::color_text_from_components(0x12, 0x34, 0x56, 7), "#123456@7");
  EXPECT_EQ(TBGRA::color_text_from_rgb(0xABCDEF, 255), "#ABCDEF");
}

TEST(Colors, HtmlForms) {
  struct Case {
    uint32_t value;
    EHtmlColorFormating fmt;
    std::string text;
  } cases[] = {
      {0x00000000, htcolorfmt_auto, "transparent"},
      {0xFF123456, htcolorfmt_auto, "#123456"},
      {0xFFABCDEF, htcolorfmt_auto, "#abcdef"},
      {0xFFFF0000, htcolorfmt_auto, "red"},
      {0x80FF0000, htcolorfmt_auto, "rgba(255, 0, 0, 0.5)"},
      {0xFFFF0000, htcolorfmt_hex, "#ff0000"},
      {0x01FF0000, htcolorfmt_hex, "rgba(255, 0, 0, 0.0039)"},
      {0xFF010203, htcolorfmt_rgb, "rgb(1, 2, 3)"},
      {0xFF00FF00, htcolorfmt_hsl, "hsl(120, 1, 0.5)"},
      {0xFF808080, htcolorfmt_hsl, "hsl(0, 0, 0.502)"},
      {0xFF000000, htcolorfmt_hsl, "hsl(0, 0, 0)"},
      {0xFFFF0080, htcolorfmt_hsl, "hsl(-30.1, 1, 0.5)"},
      {0x80000080, htcolorfmt_hsl, "hsla(240, 1, 0.251, 0.5)"},
      {0xFF123456, htcolorfmt_color32, "#123456"},
  };
  for (const Case& c : cases) {
    THTMLColorEntry e;
    color_dictionary()->find_color(c.value, e);
    EXPECT_EQ(e.ToHtml(c.fmt), c.text) << std::hex << c.value;
  }
  EXPECT_EQ(argb(0xFF00FFFF).to_html(), "cyan");
  EXPECT_EQ(argb(0x40102030).to_html(), "rgba(16, 32, 48, 0.25)");
}

// What ToHtml writes, TryParse reads back to the same colour (hsl is rounded
// to three digits, so within one step per channel).
TEST(Colors, HtmlFormsReadBack) {
  for (uint32_t value : {0xFF123456u, 0xFFFF0080u, 0x80336699u, 0xFFFEDCBAu, 0x01000000u, 0xFF00FF00u}) {
    for (EHtmlColorFormating fmt : {htcolorfmt_auto, htcolorfmt_hex, htcolorfmt_rgb, htcolorfmt_hsl}) {
      THTMLColorEntry e;
      e.color = argb(value);
      const std::string text = e.ToHtml(fmt);
      THTMLColorEntry back;
      ASSERT_TRUE(back.TryParse(text, true)) << text;
      const TBGRA d = back.color.absolute_difference(e.color);
      EXPECT_LE(std::max({d.R, d.G, d.B}), fmt == htcolorfmt_hsl ? 1 : 0) << text;
      EXPECT_LE(d.A, 1) << text;
    }
  }
}

TEST(Colors, DictionaryLookups) {
  const auto& dict = color_dictionary();
  ASSERT_EQ(dict, color_dictionary());  // made once
  THTMLColorEntry e;
  EXPECT_TRUE(dict->find_color("  DarkGrey ", e));
  EXPECT_EQ(e.predefined_name, "darkgrey");
  EXPECT_TRUE(dict->find_color("#ff00ff", e));
  EXPECT_EQ(e.predefined_name, "magenta");
  EXPECT_TRUE(dict->find_color("#ff00ff@12", e));
  EXPECT_EQ(e.predefined_name, "");
  EXPECT_EQ(e.color.A, 12);
  EXPECT_FALSE(dict->find_color("bluish", e));
  EXPECT_FALSE(dict->find_color(0xFF123456u, e));
  EXPECT_EQ(e.color.Color32(), 0xFF123456u);
  EXPECT_TRUE(dict->find_color(0x00A9A9A9u, e));  // any alpha: the RGB part is looked up
  EXPECT_EQ(e.predefined_name, "darkgrey");
  EXPECT_EQ(e.color.A, 0);
}

TEST(Colors, LenientReading) {
  const TBGRA fallback = argb(0xFF010101);
  struct Case {
    std::string text;
    bool result;
    uint32_t value;
  } cases[] = {
      {"#FF0000", true, 0xFFFF0000},
      {"255", true, 0xFF0000FF},  // low 24 bits as 0xRRGGBB
      {"$00FF00 @128", true, 0x8000FF00},
      {"red@300", true, 0xFFFF0000},  // alpha clamped
      {"red @-5", true, 0x00FF0000},
      {"nosuch", false, 0xFF010101},
      {"nosuch red", true, 0xFFFF0000},  // an unknown word does not end the scan
      {"red nosuch", true, 0xFF010101},
      {"#zz", false, 0xFF010101},  // a number that does not read ends the scan
      {"red #zz", true, 0xFF010101},
      {"random", false, 0xFF010101},
      {"red@", true, 0xFF010101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TBGRA color = argb(0xFF555555);
    EXPECT_EQ(color.try_setas_string(c.text, fallback), c.result);
    EXPECT_EQ(color.Color32(), c.value);
  }
  TBGRA untouched = argb(0xFF555555);
  EXPECT_FALSE(untouched.try_setas_string("", fallback));
  EXPECT_EQ(untouched.Color32(), 0xFF555555u);
}

TEST(Colors, ValueOperations) {
  const TBGRA red = argb(0xFFFF0000);
  EXPECT_EQ(red.to_ass_color(), "&H000000FF");
  EXPECT_EQ(argb(0x80123456).to_ass_color(), "&H7F563412");
  EXPECT_EQ(red.to_libass_color(), 0xFF000000u);
  TBGRA c;
  c.from_ass_color(0xFF000000);
  EXPECT_EQ(c, red);
  c.from_ass_color(argb(0x80123456).to_libass_color());
  EXPECT_EQ(c.Color32(), 0x80123456u);

  EXPECT_EQ(argb(0xFFFFFFFF).text_color_overlay().Color32(), black_Opaque);
  EXPECT_EQ(argb(0xFF000000).text_color_overlay().Color32(), white_Opaque);
  EXPECT_EQ(argb(0xFF00B2D3).text_color_overlay().Color32(), black_Opaque);  // 76 R + 149 G + 29 B = 32641
  EXPECT_EQ(argb(0xFF00B2D2).text_color_overlay().Color32(), white_Opaque);

  const TBGRA v = argb(0x80123456);
  EXPECT_EQ(v.rgb_value(), 0x123456u);
  EXPECT_EQ(v.hex_rgb(), "123456");
  EXPECT_EQ(v.rgb_hex_text(), "123456");
  EXPECT_EQ(v.GetWinColor(), 0x563412u);
  TBGRA w = v;
  w.SetWinColor(0x00FF0000);  // blue in a COLORREF
  EXPECT_EQ(w.Color32(), 0x800000FFu);
  w.SwapRB();
  EXPECT_EQ(w.Color32(), 0x80FF0000u);
  w.rol();
  EXPECT_EQ(w.Color32(), 0xFF000080u);
  w.ror();
  EXPECT_EQ(w.Color32(), 0x80FF0000u);
  EXPECT_TRUE(w.Set_BGR(v));
  EXPECT_FALSE(w.Set_BGR(v));
  EXPECT_EQ(w.Color32(), 0x80123456u);
  EXPECT_TRUE(argb(0x00123456).same_BGR(v));
  EXPECT_NE(argb(0x00123456), v);
  EXPECT_EQ(v.absolute_difference(0x70103460u).Color32(), 0x1002000Au);
  EXPECT_EQ(v.BGR_distance(argb(0x70103460)), 4u + 0u + 100u);
  EXPECT_EQ(v.BGRA_distance(argb(0x70103460)), 104u + 256u);
  EXPECT_EQ(v.BGR_SAD(argb(0x70103460)), 12.0);
  EXPECT_EQ(v.BGRA_SAD(argb(0x70103460)), 28.0);
  EXPECT_EQ(argb(0xFFFFFFFF).luma(), 255);
  TRGBA r = v.ToRGBA();
  EXPECT_EQ(r.R, 0x12);
  TBGRA from;
  from.FromRGBA(r);
  EXPECT_EQ(from, v);
}

uint32_t teal_hook(TColor) { return 0x808000; }  // COLORREF of teal

TEST(Colors, UserInterfaceColoursGoThroughTheHook) {
  TBGRA c = argb(0x40000000);
  c.FromWinColor(0x0000FF);  // a COLORREF: red in the low byte
  EXPECT_EQ(c.Color32(), 0x40FF0000u);
  c.FromWinColor(static_cast<TColor>(kSystemColorBase | 5));  // window background
  EXPECT_EQ(c.Color32(), 0x40FFFFFFu);
  const TColorToRgbHook previous = set_color_to_rgb_hook(teal_hook);
  c.FromWinColor(static_cast<TColor>(kSystemColorBase | 5));
  EXPECT_EQ(c.Color32(), 0x40008080u);
  set_color_to_rgb_hook(previous);
}

// Studio-range (16-235) values of white, black and the primaries as the
// BT.601 and BT.709 tables list them (the integer rows may be one step off).
TEST(Colors, YCbCrRows) {
  struct Case {
    uint32_t rgb;
    bool hdtv;
    uint8_t y, cb, cr;
  } cases[] = {
      {0xFFFFFF, false, 235, 128, 128}, {0x000000, false, 16, 128, 128}, {0xFF0000, false, 82, 90, 240},
      {0x00FF00, false, 145, 54, 34},   {0x0000FF, false, 41, 240, 110}, {0xFF0000, true, 63, 102, 240},
      {0x00FF00, true, 173, 42, 26},    {0x0000FF, true, 32, 240, 118},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rgb) + (c.hdtv ? " BT.709" : " BT.601"));
    TBGRA v;
    const int r = c.rgb >> 16, g = (c.rgb >> 8) & 0xFF, b = c.rgb & 0xFF;
    if (c.hdtv) v.RGB_TO_YUV_CCIR_BT709(r, g, b, 9);
    else v.RGB_TO_YUV_CCIR_BT601(r, g, b, 9);
    EXPECT_NEAR(v.Y(), c.y, 1);
    EXPECT_NEAR(v.Cb(), c.cb, 1);
    EXPECT_NEAR(v.Cr(), c.cr, 1);
    EXPECT_EQ(v.T(), 9);
    TBGRA back;
    if (c.hdtv) back.YUV_TO_RGB_CCIR_BT709(c.y, c.cb, c.cr, 7);
    else back.YUV_TO_RGB_CCIR_BT601(c.y, c.cb, c.cr, 7);
    const TBGRA d = back.absolute_difference(argb(0x07000000 | c.rgb));
    EXPECT_LE(std::max({d.R, d.G, d.B, d.A}), 3);

    TBGRA in_place = argb(0xEE000000 | c.rgb);
    in_place.Convert_to_YCrCb(false, c.hdtv);
    EXPECT_EQ(in_place.Y(), v.Y());
    EXPECT_EQ(in_place.T(), 0);
  }
  TBGRA k;
  k.YUV_TO_RGB_CCIR_BT601(16, 128, 128, 255);
  EXPECT_EQ(k.Color32(), 0xFF000000u);
  k.YUV_TO_RGB_CCIR_BT601(235, 128, 128, 255);
  EXPECT_EQ(k.Color32(), 0xFFFFFFFFu);
  k.YUV_TO_RGB_CCIR_BT601(255, 255, 255, 255);  // far outside: red and blue saturate
  EXPECT_EQ(k.Color32(), 0xFFFF7DFFu);
  k.YUV_TO_RGB(128, 128, 128, 255);  // full range: mid grey
  EXPECT_EQ(k.Color32(), 0xFF808080u);
}

TEST(Colors, FullAndLimitedYuvOfOneColour) {
  const TBGRA white = argb(0xFFFFFFFF), black = argb(0xFF000000);
  uint8_t y, u, v;
  white.GetYUV(y, u, v, true);
  EXPECT_EQ(std::vector<int>({y, u, v}), std::vector<int>({255, 128, 128}));
  white.GetYUV(y, u, v, false);
  EXPECT_EQ(std::vector<int>({y, u, v}), std::vector<int>({235, 128, 128}));
  black.GetYUV(y, u, v, false);
  EXPECT_EQ(std::vector<int>({y, u, v}), std::vector<int>({16, 128, 128}));
  argb(0xFF0000FF).GetYUV(y, u, v, false);  // blue: U capped at 239
  EXPECT_EQ(std::vector<int>({y, u, v}), std::vector<int>({41, 239, 110}));

  for (bool full : {true, false})
    for (uint32_t value : {0xFF123456u, 0xFF808080u, 0x10FEDCBAu, 0xFF00FF00u}) {
      SCOPED_TRACE(std::to_string(value) + (full ? " full" : " limited"));
      const TBGRA c = argb(value);
      c.GetYUV(y, u, v, full);
      TBGRA back = argb(value & 0xFF000000);
      back.SetYUV(y, u, v, full);
      const TBGRA d = back.absolute_difference(c);
      EXPECT_LE(std::max({d.R, d.G, d.B}), 3);
      EXPECT_EQ(back.A, c.A);
      for (bool hdtv : {false, true}) {
        TBGRA t = c;
        t.Convert_to_YCrCb(full, hdtv);
        EXPECT_EQ(t.T(), 0);
        t.A = c.A;
        t.Convert_to_BGR(full, hdtv);
        if (!hdtv) {
          const TBGRA e = t.absolute_difference(c);
          EXPECT_LE(std::max({e.R, e.G, e.B}), 3);
        }
        EXPECT_EQ(t.A, c.A);
      }
    }
}

}  // namespace
}  // namespace qel
