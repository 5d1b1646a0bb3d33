#include "core/html_utils.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/utf_convert.h"

namespace qel {
namespace {

// Every entity with its value as python's html.entities.name2codepoint gives
// it ("apos" and "vellip" from html.entities.html5, which agrees with all the
// others except "lang" and "rang": HTML 5 moved those two to U+27E8/U+27E9).
struct ExpectedEntity {
  const char* name;
  char16_t value;
};
const ExpectedEntity kExpected[] = {
    {"AElig", 0x00C6},
    {"Aacute", 0x00C1},
    {"Acirc", 0x00C2},
    {"Agrave", 0x00C0},
    {"Alpha", 0x0391},
    {"Aring", 0x00C5},
    {"Atilde", 0x00C3},
    {"Auml", 0x00C4},
    {"Beta", 0x0392},
    {"Ccedil", 0x00C7},
    {"Chi", 0x03A7},
    {"Dagger", 0x2021},
    {"Delta", 0x0394},
    {"ETH", 0x00D0},
    {"Eacute", 0x00C9},
    {"Ecirc", 0x00CA},
    {"Egrave", 0x00C8},
    {"Epsilon", 0x0395},
    {"Eta", 0x0397},
    {"Euml", 0x00CB},
    {"Gamma", 0x0393},
    {"Iacute", 0x00CD},
    {"Icirc", 0x00CE},
    {"Igrave", 0x00CC},
    {"Iota", 0x0399},
    {"Iuml", 0x00CF},
    {"Kappa", 0x039A},
    {"Lambda", 0x039B},
    {"Mu", 0x039C},
    {"Ntilde", 0x00D1},
    {"Nu", 0x039D},
    {"OElig", 0x0152},
    {"Oacute", 0x00D3},
    {"Ocirc", 0x00D4},
    {"Ograve", 0x00D2},
    {"Omega", 0x03A9},
    {"Omicron", 0x039F},
    {"Oslash", 0x00D8},
    {"Otilde", 0x00D5},
    {"Ouml", 0x00D6},
    {"Phi", 0x03A6},
    {"Pi", 0x03A0},
    {"Prime", 0x2033},
    {"Psi", 0x03A8},
    {"Rho", 0x03A1},
    {"Scaron", 0x0160},
    {"Sigma", 0x03A3},
    {"THORN", 0x00DE},
    {"Tau", 0x03A4},
    {"Theta", 0x0398},
    {"Uacute", 0x00DA},
    {"Ucirc", 0x00DB},
    {"Ugrave", 0x00D9},
    {"Upsilon", 0x03A5},
    {"Uuml", 0x00DC},
    {"Xi", 0x039E},
    {"Yacute", 0x00DD},
    {"Yuml", 0x0178},
    {"Zeta", 0x0396},
    {"aacute", 0x00E1},
    {"acirc", 0x00E2},
    {"acute", 0x00B4},
    {"aelig", 0x00E6},
    {"agrave", 0x00E0},
    {"alefsym", 0x2135},
    {"alpha", 0x03B1},
    {"amp", 0x0026},
    {"and", 0x2227},
    {"ang", 0x2220},
    {"apos", 0x0027},
    {"aring", 0x00E5},
    {"asymp", 0x2248},
    {"atilde", 0x00E3},
    {"auml", 0x00E4},
    {"bdquo", 0x201E},
    {"beta", 0x03B2},
    {"brvbar", 0x00A6},
    {"bull", 0x2022},
    {"cap", 0x2229},
    {"ccedil", 0x00E7},
    {"cedil", 0x00B8},
    {"cent", 0x00A2},
    {"chi", 0x03C7},
    {"circ", 0x02C6},
    {"clubs", 0x2663},
    {"cong", 0x2245},
    {"copy", 0x00A9},
    {"crarr", 0x21B5},
    {"cup", 0x222A},
    {"curren", 0x00A4},
    {"dArr", 0x21D3},
    {"dagger", 0x2020},
    {"darr", 0x2193},
    {"deg", 0x00B0},
    {"delta", 0x03B4},
    {"diams", 0x2666},
    {"divide", 0x00F7},
    {"eacute", 0x00E9},
    {"ecirc", 0x00EA},
    {"egrave", 0x00E8},
    {"empty", 0x2205},
    {"emsp", 0x2003},
    {"ensp", 0x2002},
    {"epsilon", 0x03B5},
    {"equiv", 0x2261},
    {"eta", 0x03B7},
    {"eth", 0x00F0},
    {"euml", 0x00EB},
    {"euro", 0x20AC},
    {"exist", 0x2203},
    {"fnof", 0x0192},
    {"forall", 0x2200},
    {"frac12", 0x00BD},
    {"frac14", 0x00BC},
    {"frac34", 0x00BE},
    {"frasl", 0x2044},
    {"gamma", 0x03B3},
    {"ge", 0x2265},
    {"gt", 0x003E},
    {"hArr", 0x21D4},
    {"harr", 0x2194},
    {"hearts", 0x2665},
    {"hellip", 0x2026},
    {"iacute", 0x00ED},
    {"icirc", 0x00EE},
    {"iexcl", 0x00A1},
    {"igrave", 0x00EC},
    {"image", 0x2111},
    {"infin", 0x221E},
    {"int", 0x222B},
    {"iota", 0x03B9},
    {"iquest", 0x00BF},
    {"isin", 0x2208},
    {"iuml", 0x00EF},
    {"kappa", 0x03BA},
    {"lArr", 0x21D0},
    {"lambda", 0x03BB},
    {"lang", 0x2329},
    {"laquo", 0x00AB},
    {"larr", 0x2190},
    {"lceil", 0x2308},
    {"ldquo", 0x201C},
    {"le", 0x2264},
    {"lfloor", 0x230A},
    {"lowast", 0x2217},
    {"loz", 0x25CA},
    {"lrm", 0x200E},
    {"lsaquo", 0x2039},
    {"lsquo", 0x2018},
    {"lt", 0x003C},
    {"macr", 0x00AF},
    {"mdash", 0x2014},
    {"micro", 0x00B5},
    {"middot", 0x00B7},
    {"minus", 0x2212},
    {"mu", 0x03BC},
    {"nabla", 0x2207},
    {"nbsp", 0x00A0},
    {"ndash", 0x2013},
    {"ne", 0x2260},
    {"ni", 0x220B},
    {"not", 0x00AC},
    {"notin", 0x2209},
    {"nsub", 0x2284},
    {"ntilde", 0x00F1},
    {"nu", 0x03BD},
    {"oacute", 0x00F3},
    {"ocirc", 0x00F4},
    {"oelig", 0x0153},
    {"ograve", 0x00F2},
    {"oline", 0x203E},
    {"omega", 0x03C9},
    {"omicron", 0x03BF},
    {"oplus", 0x2295},
    {"or", 0x2228},
    {"ordf", 0x00AA},
    {"ordm", 0x00BA},
    {"oslash", 0x00F8},
    {"otilde", 0x00F5},
    {"otimes", 0x2297},
    {"ouml", 0x00F6},
    {"para", 0x00B6},
    {"part", 0x2202},
    {"permil", 0x2030},
    {"perp", 0x22A5},
    {"phi", 0x03C6},
    {"pi", 0x03C0},
    {"piv", 0x03D6},
    {"plusmn", 0x00B1},
    {"pound", 0x00A3},
    {"prime", 0x2032},
    {"prod", 0x220F},
    {"prop", 0x221D},
    {"psi", 0x03C8},
    {"quot", 0x0022},
    {"rArr", 0x21D2},
    {"radic", 0x221A},
    {"rang", 0x232A},
    {"raquo", 0x00BB},
    {"rarr", 0x2192},
    {"rceil", 0x2309},
    {"rdquo", 0x201D},
    {"real", 0x211C},
    {"reg", 0x00AE},
    {"rfloor", 0x230B},
    {"rho", 0x03C1},
    {"rlm", 0x200F},
    {"rsaquo", 0x203A},
    {"rsquo", 0x2019},
    {"sbquo", 0x201A},
    {"scaron", 0x0161},
    {"sdot", 0x22C5},
    {"sect", 0x00A7},
    {"shy", 0x00AD},
    {"sigma", 0x03C3},
    {"sigmaf", 0x03C2},
    {"sim", 0x223C},
    {"spades", 0x2660},
    {"sub", 0x2282},
    {"sube", 0x2286},
    {"sum", 0x2211},
    {"sup", 0x2283},
    {"sup1", 0x00B9},
    {"sup2", 0x00B2},
    {"sup3", 0x00B3},
    {"supe", 0x2287},
    {"szlig", 0x00DF},
    {"tau", 0x03C4},
    {"there4", 0x2234},
    {"theta", 0x03B8},
    {"thetasym", 0x03D1},
    {"thinsp", 0x2009},
    {"thorn", 0x00FE},
    {"tilde", 0x02DC},
    {"times", 0x00D7},
    {"trade", 0x2122},
    {"uArr", 0x21D1},
    {"uacute", 0x00FA},
    {"uarr", 0x2191},
    {"ucirc", 0x00FB},
    {"ugrave", 0x00F9},
    {"uml", 0x00A8},
    {"upsih", 0x03D2},
    {"upsilon", 0x03C5},
    {"uuml", 0x00FC},
    {"vellip", 0x22EE},
    {"weierp", 0x2118},
    {"xi", 0x03BE},
    {"yacute", 0x00FD},
    {"yen", 0x00A5},
    {"yuml", 0x00FF},
    {"zeta", 0x03B6},
    {"zwj", 0x200D},
    {"zwnj", 0x200C},
};

std::string entity_text(const char* name) { return std::string("&") + name + ";"; }

TEST(HtmlEntityTable, EveryEntityDecodesToPythonsValue) {
  ASSERT_EQ(std::size(kExpected), html_entity_table().size());
  for (const auto& e : kExpected) {
    const std::string text = entity_text(e.name);
    TCharEntity entity;
    const char* cursor = text.data();
    ASSERT_TRUE(html_decode_entity_a(cursor, text.data() + text.size(), entity, html_error_report)) << e.name;
    EXPECT_EQ(entity.value, e.value) << e.name;
    EXPECT_STREQ(entity.nameA, e.name);
    EXPECT_EQ(cursor, text.data() + text.size());

    const std::u16string wide = utf8_to_utf16(text);
    const char16_t* wcursor = wide.data();
    ASSERT_TRUE(html_decode_entity(wcursor, wide.data() + wide.size(), entity, html_error_report)) << e.name;
    EXPECT_EQ(entity.value, e.value) << e.name;
    EXPECT_EQ(std::u16string(entity.nameW), utf8_to_utf16(e.name));
  }
}

TEST(HtmlEntityTable, OrderTagsAndLookups) {
  const auto table = html_entity_table();
  int per_standard[6] = {};
  size_t bucketed = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(TCharEntityComparer::Compare(table[i - 1], table[i]), 0) << table[i].nameA;
    }
    ++per_standard[static_cast<int>(table[i].Standard)];
    if (table[i].value < 256) {
      EXPECT_EQ(&html_entity_of_value(static_cast<uint8_t>(table[i].value)), &table[i]);
    }
  }
  for (int length = 2; length <= 8; ++length) {
    for (const TCharEntity* e : html_entities_of_length(length)) EXPECT_EQ(e->nlen, length);
    bucketed += html_entities_of_length(length).size();
  }
  EXPECT_EQ(bucketed, table.size());
  EXPECT_TRUE(html_entities_of_length(1).empty());
  EXPECT_TRUE(html_entities_of_length(9).empty());
  EXPECT_EQ(per_standard[static_cast<int>(EXHTMLStandard::XML_1)], 1);
  EXPECT_EQ(per_standard[static_cast<int>(EXHTMLStandard::HTML_2_0)], 66);
  EXPECT_EQ(per_standard[static_cast<int>(EXHTMLStandard::HTML_3_2)], 34);
  EXPECT_EQ(per_standard[static_cast<int>(EXHTMLStandard::HTML_4_0)], 152);
  EXPECT_EQ(per_standard[static_cast<int>(EXHTMLStandard::HTML_5_0)], 1);
  EXPECT_EQ(html_entity_of_value('A').value, 0);  // no entity: the default entry
  EXPECT_EQ(html_entity_of_value('A').nameA, nullptr);
  EXPECT_STREQ(html_entity_of_value(0xA0).nameA, "nbsp");
}

struct DecodeCase {
  std::string text;
  int mode;
  bool ok;
  char16_t value;
  size_t cursor_after;  // characters consumed
};

void check_both_widths(const DecodeCase& c, bool narrow_ok) {
  TCharEntity entity;
  const std::u16string wide = utf8_to_utf16(c.text);
  const char16_t* wcursor = wide.data();
  EXPECT_EQ(html_decode_entity(wcursor, wide.data() + wide.size(), entity, c.mode), c.ok) << c.text;
  if (c.ok) {
    EXPECT_EQ(entity.value, c.value) << c.text;
  }
  EXPECT_EQ(static_cast<size_t>(wcursor - wide.data()), c.cursor_after) << c.text;

  const char* cursor = c.text.data();
  EXPECT_EQ(html_decode_entity_a(cursor, c.text.data() + c.text.size(), entity, c.mode), narrow_ok) << c.text;
  if (narrow_ok) {
    EXPECT_EQ(entity.value, c.value) << c.text;
  }
}

TEST(HtmlDecodeEntity, NamedAndNumeric) {
  const DecodeCase cases[] = {
      {"&nbsp;", 0, true, 0x00A0, 6},
      {"&Alpha;", 0, true, 0x0391, 7},
      {"&alpha;x", 0, true, 0x03B1, 7},
      {"&thetasym;", 0, true, 0x03D1, 10},  // longest name
      {"&#65;", 0, true, 'A', 5},
      {"&#x42;", 0, true, 'B', 6},
      {"&#X4a;", 0, true, 'J', 6},
      {"&#xFFFF;", 0, true, 0xFFFF, 8},
      {"&#9999;", 0, true, 9999, 7},
  };
  for (const auto& c : cases) check_both_widths(c, true);

  TCharEntity entity;
  const char* text = "&#x42;";
  const char* cursor = text;
  ASSERT_TRUE(html_decode_entity_a(cursor, text + 6, entity, 0));
  EXPECT_STREQ(entity.nameA, "hex");
  EXPECT_EQ(entity.nlen, 4);
  text = "&#65;";
  cursor = text;
  ASSERT_TRUE(html_decode_entity_a(cursor, text + 5, entity, 0));
  EXPECT_STREQ(entity.nameA, "dec");
}

TEST(HtmlDecodeEntity, FaultsInReportAndLiteralModes) {
  // Literal mode: the "&" itself, one character consumed.
  for (const char* text : {"&ALPHA;", "&foo;", "&nbsp", "&toolongname;", "&#xZZ;", "&#1a;", "&#x1F600;", "&;", "&#;"}) {
    check_both_widths({text, 1, true, '&', 1}, true);
  }
  // Report mode.
  check_both_widths({"&foo;bar", 0, false, 0, 5}, false);      // past the ";"
  check_both_widths({"&ALPHA;", 0, false, 0, 7}, false);       // names are case-sensitive
  check_both_widths({"&nbsp", 0, false, 0, 5}, false);         // at the end of the text
  check_both_widths({"&toolongname;", 0, false, 0, 13}, false);
  check_both_widths({std::string("&amp\0;x", 7), 0, false, 0, 4}, false);  // NUL ends the text
  // Numeric faults: the UTF-16 decoder keeps what it read, the 8-bit one reports.
  check_both_widths({"&#x4Z;", 0, true, 4, 6}, false);
  check_both_widths({"&#1a;", 0, true, 1, 5}, false);
  check_both_widths({"&#x1F600;", 0, true, 0xF600, 9}, false);
  check_both_widths({"&#70000;", 0, true, 70000 & 0xFFFF, 8}, false);
}

TEST(HtmlDecodeEntity, RaiseModeMessages) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"&foo;", "unknown entity"},
      {"&nbsp", "unterminated entity. \";\" expected"},
      {"&abcdefghi;", "unterminated entity. \";\" expected"},
      {"&#x1F600;", "unreachable codepoint in hex entity"},
      {"&#70000;", "unreachable codepoint in hex entity"},
      {"&#xG;", "invalid character in hex entity"},
      {"&#1.5;", "invalid character in decimal entity"},
  };
  for (const auto& c : cases) {
    const std::string text = c.text;
    const std::u16string wide = utf8_to_utf16(text);
    TCharEntity entity;
    const char* cursor = text.data();
    try {
      html_decode_entity_a(cursor, text.data() + text.size(), entity, html_error_raise);
      ADD_FAILURE() << "no exception for " << c.text;
    } catch (const EHtmlException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    const char16_t* wcursor = wide.data();
    EXPECT_THROW(html_decode_entity(wcursor, wide.data() + wide.size(), entity, html_error_raise), EHtmlException);
  }
}

TEST(HtmlDecodeText, MixedTexts) {
  struct Case {
    std::string text;
    int mode;
    std::string out;
    bool ok;
  };
  const Case cases[] = {
      {"a&amp;b&lt;&#65;&#x42;", 1, "a&b<AB", true},
      {"&foo;", 1, "&foo;", true},
      {"x&foo;y", 0, "x", false},
      {"a\\u0041b", 0, "aAb", true},
      {"\\u00e9\\u00E9", 0, "\xC3\xA9\xC3\xA9", true},
      {"\\ud83d\\ude00", 0, "\xF0\x9F\x98\x80", true},  // an escaped surrogate pair
      // A surrogate escaped on its own is U+FFFD, never the byte its lossless
      // form would stand for; raw bytes of the text still pass unchanged.
      {"\\udc80|\\ud83d|\\ude00|\\ud83dx", 0, "\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBDx", true},
      {"&#xDC80;&#56448;&#xD83D;&#xDE00;", 0, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", true},
      {"raw \x80\xFF", 0, "raw \x80\xFF", true},
      {"a\\u00zz", 0, "a", false},
      {"a\\u12", 0, "a", false},
      {"a\\nb\\", 0, "a\\nb\\", true},  // other backslashes are copied
      {"1\r\n2\n\r3\r4\n5\n\n6", 0, "1\n2\n3\n4\n5\n\n6", true},
      {std::string("ab\0cd", 5), 0, "ab", true},
      {"caf\xC3\xA9 &eacute;", 0, "caf\xC3\xA9 \xC3\xA9", true},
      {"", 0, "", true},
  };
  for (const auto& c : cases) {
    std::string out = "junk";
    EXPECT_EQ(html_decode_text(c.text, out, c.mode), c.ok) << c.text;
    EXPECT_EQ(out, c.out) << c.text;
  }
  std::string out;
  EXPECT_THROW(html_decode_text("&foo;", out, html_error_raise), EHtmlException);
}

TEST(JsonUnescape, InPlace) {
  struct Case {
    std::string text;
    std::string out;
  };
  const Case cases[] = {
      {"a\\u0041b", "aAb"},
      {"\\u00e9t\\u00E9", "\xC3\xA9t\xC3\xA9"},
      {"\\ud83d\\ude00!", "\xF0\x9F\x98\x80!"},
      {"\\udc80\\udcff", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // lone surrogates: U+FFFD, not bytes
      {"\\ud83d\\u0041", "\xEF\xBF\xBD" "A"},
      {"\\ude00\\ud83d", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\\ud83d\xED\xB8\x80", "\xEF\xBF\xBD\xED\xB8\x80"},  // a raw low half is bytes of the text
      {"x\\u12", "x\\u12"},  // too short: copied
      {"x\\u12zz", "x\\u12zz"},
      {"\\n\\t", "\\n\\t"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(json_unescape_in_place(text), c.out.size()) << c.text;
    EXPECT_EQ(text, c.out) << c.text;
  }
}

TEST(HtmlBuilders, ElementAndColour) {
  const TKeyValue title[] = {{"title", "say \"hi\""}};
  EXPECT_EQ(html_element("x", "a href", title), "<a href title=\"say \"\"hi\"\"\">x</a>");
  const TKeyValue two[] = {{"color", "#FF0000"}, {"size", "3"}};
  EXPECT_EQ(html_element("red", "font", two), "<font color=\"#FF0000\" size=\"3\">red</font>");
  EXPECT_EQ(html_element("plain", ""), "plain");
  EXPECT_EQ(html_element("", "b"), "<b></b>");
  EXPECT_EQ(color_to_html(0x0080FF), "#FF8000");
  EXPECT_EQ(color_to_html(0), "#000000");
  EXPECT_EQ(color_to_html(0xFFABCDEF), "#EFCDAB");
}

}  // namespace
}  // namespace qel
