#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/rtl_exceptions.h"
#include "text/subtitle_dvd.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
}

namespace qel {
namespace {

const char kDefaultSettingsText[] =
    "size: 720x480\n"
    "org: 0, 0\n"
    "scale: 100%, 100%\n"
    "alpha: 100%\n"
    "smooth: OFF\n"
    "fadein/out: 50, 50\n"
    "align: OFF at LEFT TOP\n"
    "time offset: 0\n"
    "forced subs: OFF\n"
    "palette: 464646, FFFFFF, 1F1F1F, 000000, 0000FF, 00FF00, FF0000, FFFF00, FF00FF, 00FFFF, 808000, 8080FF, "
    "800080, 80FF80, 008080, FF8080, \n"
    "custom colors: OFF, tridx: 0000, colors: 000000, 000000, 000000, 000000\n";

bool parse_settings(const std::string& text, Tsubidx_settings& settings, size_t* stop = nullptr) {
  const char* p = text.data();
  const bool ok = subidx_parse_settings(settings, p, text.data() + text.size());
  if (stop != nullptr) *stop = static_cast<size_t>(p - text.data());
  return ok;
}

TEST(SubIdxSettings, DefaultsAreWrittenAsElevenLinesAndReadBackEqual) {
  Tsubidx_settings defaults;
  subidx_default_settings(defaults);
  EXPECT_TRUE(defaults.is_valid());
  EXPECT_EQ(subidx_write_settings(defaults), kDefaultSettingsText);

  Tsubidx_settings read;
  ASSERT_TRUE(parse_settings(kDefaultSettingsText, read));
  Tsubidx_settings expected = defaults;
  expected.has_palette = true;
  EXPECT_EQ(read, expected);

  Tsubidx_settings cleared = defaults;
  subidx_clear_settings(cleared);
  EXPECT_EQ(cleared, Tsubidx_settings{});
  EXPECT_FALSE(cleared.is_valid());
}

TEST(SubIdxSettings, EveryFieldRoundTrips) {
  Tsubidx_settings s;
  subidx_default_settings(s);
  s.width = 1920;
  s.height = 1080;
  s.org_x = -12;
  s.org_y = 34;
  s.scale_x = 90;
  s.scale_y = 110;
  s.alpha = 75;
  s.smooth = true;
  s.fade_in = 0;
  s.fade_out = -5;
  s.align = true;
  s.time_offset = -250;
  s.forced_subs = true;
  s.palette[3] = TBGRA::from_color32(0x80ABCDEF);  // alpha kept: the whole 32-bit value is written
  s.custom_colors = true;
  s.tridx = 0x1234;
  s.colors = {0x010203, 0xFFFFFF, 0x0, 0xABCDEF12};
  s.has_palette = true;
  // Every alignment, the middle row too: it is written MIDDLE and read back.
  for (uint8_t pos = 0; pos < 9; ++pos) {
    s.align_pos = pos;
    Tsubidx_settings read;
    const std::string text = subidx_write_settings(s);
    ASSERT_TRUE(parse_settings(text, read)) << text;
    EXPECT_EQ(read, s) << text;
  }
}

// The settings text libavcodec's DVD subtitle encoder writes as extradata.
TEST(SubIdxSettings, ReadsTheExtradataOfFFmpegsDvdSubtitleEncoder) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DVD_SUBTITLE);
  if (codec == nullptr) GTEST_SKIP() << "no dvdsub encoder in this FFmpeg";
  const uint32_t colors[16] = {0x000000, 0xffffff, 0x808080, 0xff0000, 0x00ff00, 0x0000ff, 0x123456, 0xabcdef,
                               0x010101, 0xfefefe, 0x7f7f7f, 0x00ffff, 0xff00ff, 0xffff00, 0x654321, 0xc0ffee};
  std::string option;
  for (uint32_t c : colors) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%06x", c);
    option += (option.empty() ? "" : ",") + std::string(hex);
  }
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context(
      avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
  ASSERT_NE(context, nullptr);
  context->width = 720;
  context->height = 576;
  context->time_base = AVRational{1, 1000};
  AVDictionary* options = nullptr;
  av_dict_set(&options, "palette", option.c_str(), 0);
  const int opened = avcodec_open2(context.get(), codec, &options);
  av_dict_free(&options);
  ASSERT_GE(opened, 0);
  ASSERT_GT(context->extradata_size, 0);
  const std::string extradata(reinterpret_cast<const char*>(context->extradata),
                              static_cast<size_t>(context->extradata_size));
  Tsubidx_settings read;
  ASSERT_TRUE(parse_settings(extradata, read)) << extradata;
  EXPECT_EQ(read.width, 720);
  EXPECT_EQ(read.height, 576);
  EXPECT_TRUE(read.has_palette);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(read.palette[i].Color32(), colors[i]) << i << "\n" << extradata;
}

TEST(SubIdxSettings, LexerCases) {
  const std::string palette =
      "palette: 000000, FFFFFF, 000000, 000000, 000000, 000000, 000000, 000000, 000000, 000000, 000000, 000000, "
      "000000, 000000, 000000, 000000\n";
  struct TCase {
    std::string text;  // before the palette line
    bool ok;
    void (*check)(const Tsubidx_settings&);
  };
  const TCase cases[] = {
      {"Size: 720X576\n", true, [](const Tsubidx_settings& s) { EXPECT_EQ(s.height, 576); }},
      {"size: 720*576\n", true, [](const Tsubidx_settings& s) { EXPECT_EQ(s.width, 720); }},
      {"size: 720 x 576\n", false, nullptr},
      {"size: x576\n", false, nullptr},
      {"size: 720x0\n", false, nullptr},
      {"size: 720x576x2\n", false, nullptr},
      {"size: 720x57a\n", false, nullptr},
      {"size : 720x576\n", false, nullptr},  // the blank is part of the key
      {"size=720x576\n", false, nullptr},
      {"size: 99999999999999x5\n", true, [](const Tsubidx_settings& s) { EXPECT_EQ(s.width, INT32_MAX); }},
      {"size: 720x576\nalign: ON at left bottom\n", true,
       [](const Tsubidx_settings& s) {
         EXPECT_TRUE(s.align);
         EXPECT_EQ(s.align_pos, 6);
       }},
      {"size: 720x576\nalign: on AT Right Center\n", true,
       [](const Tsubidx_settings& s) { EXPECT_EQ(s.align_pos, 5); }},
      {"size: 720x576\nalign: OFF at LEFT MIDDLE\n", true,
       [](const Tsubidx_settings& s) { EXPECT_EQ(s.align_pos, 3); }},
      {"size: 720x576\nalign: ON at MIDDLE LEFT\n", false, nullptr},
      {"size: 720x576\nalign: ON on LEFT TOP\n", false, nullptr},
      {"size: 720x576\nalign: ON at LEFT\n", false, nullptr},
      {"size: 720x576\nsmooth: on\n", true, [](const Tsubidx_settings& s) { EXPECT_TRUE(s.smooth); }},
      {"size: 720x576\nsmooth: On\n", true, [](const Tsubidx_settings& s) { EXPECT_TRUE(s.smooth); }},
      {"size: 720x576\nsmooth: yes\n", false, nullptr},
      {"# comment: size: 1x1, palette: nothing\nsize: 720x576\n; another = 5\n", true,
       [](const Tsubidx_settings& s) { EXPECT_EQ(s.width, 720); }},
      {"size: 720x576\ntime offset: -1500\n", true,
       [](const Tsubidx_settings& s) { EXPECT_EQ(s.time_offset, -1500); }},
      {"size: 720x576\ntime offset: --+7\n", true, [](const Tsubidx_settings& s) { EXPECT_EQ(s.time_offset, 7); }},
      {"size: 720x576\ntime offset: 7-\n", false, nullptr},
      {"size: 720x576\ntime offset: 7;\n", false, nullptr},
      {"size: 720x576\norg: -99999999999, 99999999999\n", true,
       [](const Tsubidx_settings& s) {
         EXPECT_EQ(s.org_x, INT32_MIN);
         EXPECT_EQ(s.org_y, INT32_MAX);
       }},
      {"size: 720x576\nscale: 50%, 200%\nalpha: 30%\n", true,
       [](const Tsubidx_settings& s) {
         EXPECT_EQ(s.scale_y, 200u);
         EXPECT_EQ(s.alpha, 30u);
       }},
      {"size: 720x576\nalpha: 30\n", false, nullptr},
      {"size: 720x576\ntridx: FFFFFFFFFFFF, colors: 1, 2, 3, g\n", false, nullptr},
      {"size: 720x576\ntridx: FFFFFFFFFFFF\n", true, [](const Tsubidx_settings& s) { EXPECT_EQ(s.tridx, UINT32_MAX); }},
      {"size: 720x576\nlangidx: 3\nforced subs: ON\n", true,
       [](const Tsubidx_settings& s) {
         EXPECT_EQ(s.langidx, 3);
         EXPECT_TRUE(s.forced_subs);
       }},
      {"size: 720x576\nfavourite colour: blue\n", false, nullptr},
      {"", false, nullptr},  // no size
  };
  for (const TCase& c : cases) {
    Tsubidx_settings s;
    EXPECT_EQ(parse_settings(c.text + palette, s), c.ok) << c.text;
    if (c.ok && c.check != nullptr) c.check(s);
  }

  // A palette that does not read whole; a palette of black only is no valid
  // palette once the index part begins.
  Tsubidx_settings s;
  EXPECT_FALSE(parse_settings("size: 720x576\npalette: 1, 2, 3\n", s));
  EXPECT_FALSE(s.has_palette);
  EXPECT_FALSE(parse_settings("size: 720x576\npalette: 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\nid: en\n", s));
  EXPECT_TRUE(parse_settings("size: 720x576\npalette: 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n", s));
}

TEST(SubIdxSettings, TheLexerStopsAtTheEndAndAtAZeroByte) {
  const char raw[] = "size: 720x576\npalette: 1,2,3,4,5,6,7,8,9,a,b,c,d,e,f,10\0tridx: 1";
  const std::string text(raw, sizeof raw - 1);
  Tsubidx_settings s;
  size_t stop = 0;
  EXPECT_TRUE(parse_settings(text, s, &stop));
  EXPECT_EQ(s.tridx, 0u);
  EXPECT_EQ(text[stop], '\0');
  // Each reader at the very end of the text.
  for (const char* key : {"size:", "org:", "scale: 5%", "alpha:", "smooth:", "fadein/out: 1", "align: ON at",
                          "time offset:", "forced subs:", "palette:", "custom colors:", "tridx:", "colors: 1",
                          "langidx:"}) {
    EXPECT_FALSE(parse_settings(key, s)) << key;
  }
  EXPECT_TRUE(parse_settings("palette: 1,2,3,4,5,6,7,8,9,a,b,c,d,e,f,10\nsize: 7x5", s));  // size ends with the text
  EXPECT_EQ(s.height, 5);
  const char* p = "  , : = \n";
  const char* end = p + std::strlen(p);
  EXPECT_EQ(subidx_read_key(p, end), "");
  EXPECT_EQ(p, end);
}

const std::string kIndexPart =
    "# English\n"
    "id: en, index: 0\n"
    "delay: 00:00:01:000\n"
    "timestamp: 00:01:02:500, filepos: 000000800\n"
    "timestamp: 00:00:10:000, filepos: 000000000\n"
    "\n"
    "id: fr, index: 3\n"
    "alt: Francais\n"
    "timestamp: 00:00:05:000, filepos: 00001A000\n";

TEST(SubIdxIndex, StreamsAndEntries) {
  const std::string text = kDefaultSettingsText + kIndexPart;
  Tsubidx_settings settings;
  size_t stop = 0;
  ASSERT_TRUE(parse_settings(text, settings, &stop));
  EXPECT_EQ(text.substr(stop, 2), "id");  // left on the first key of the index part

  tsubidx_streamlist streams;
  Tsubidx_entrylist entries;
  const char* p = text.data() + stop;
  ASSERT_TRUE(subidx_parse_entries(p, text.data() + text.size(), streams, entries));
  ASSERT_EQ(streams.count(), 2);
  EXPECT_EQ(streams.item(0).id, "en");
  EXPECT_EQ(streams.item(0).delay, 1000);
  EXPECT_EQ(streams.item(0).entry_count, 2);
  EXPECT_EQ(streams.item(1).alt, "Francais");
  EXPECT_EQ(streams.item(1).index, 3);
  Tsubidx_stream* found = nullptr;
  ASSERT_TRUE(streams.find(3, found));
  EXPECT_EQ(found, &streams.item(1));
  EXPECT_FALSE(streams.find(1, found));
  EXPECT_EQ(found, nullptr);

  ASSERT_EQ(entries.count(), 3);
  EXPECT_EQ(entries.items[0], (Tsubidx_entry{63500, 0x800, 0}));  // 00:01:02:500 plus the delay of 1000
  entries.sort();
  EXPECT_EQ(entries.items[0], (Tsubidx_entry{5000, 0x1A000, 3}));
  EXPECT_EQ(entries.items[1], (Tsubidx_entry{11000, 0, 0}));

  int32_t index = -1;
  EXPECT_TRUE(entries.find(11000, index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(entries.find(12000, index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(entries.find(99999, index));
  EXPECT_EQ(index, 3);

  EXPECT_THROW(entries.cur_entry(), EListError);
  EXPECT_FALSE(entries.find(6000));
  EXPECT_EQ(entries.cur_entry().timestamp, 5000);
  ASSERT_TRUE(entries.next());
  EXPECT_EQ(entries.cur_entry().timestamp, 11000);
  ASSERT_TRUE(entries.next());
  EXPECT_FALSE(entries.next());
  EXPECT_EQ(entries.cur_entry_index, 2);
  EXPECT_FALSE(entries.find(0));
  EXPECT_EQ(entries.cur_entry_index, -1);
  try {
    entries.cur_entry();
    FAIL() << "no range error";
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (-1)");
  }
  Tsubidx_entrylist empty;
  EXPECT_FALSE(empty.find(5, index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(empty.find(5));
  EXPECT_EQ(empty.cur_entry_index, -1);
  EXPECT_FALSE(empty.next());
}

TEST(SubIdxIndex, FailuresAndOwnStreamClasses) {
  const char* const failing[] = {
      "timestamp: 00:00:01:000, filepos: 0\n",  // before any id
      "index: 1\n",
      "id: en\ntimestamp: 00:60:00:000, filepos: 0\n",  // minutes above 59
      "id: en\ntimestamp: 00:00:00:1000\n",
      "id: en\nfilepos: 12G\n",
      "id: en\ncolour: red\n",
      "id: en\ndelay: 1\n",
  };
  for (const char* text : failing) {
    tsubidx_streamlist streams;
    Tsubidx_entrylist entries;
    const char* p = text;
    EXPECT_FALSE(subidx_parse_entries(p, text + std::strlen(text), streams, entries)) << text;
  }

  struct TMyStream : Tsubidx_stream {
    int extra = 42;
  };
  tsubidx_streamlist streams([] { return std::make_unique<TMyStream>(); });
  Tsubidx_entrylist entries;
  const std::string text = "id: de\nid: it, index: 2\n";
  const char* p = text.data();
  ASSERT_TRUE(subidx_parse_entries(p, text.data() + text.size(), streams, entries));
  ASSERT_EQ(streams.count(), 2);
  EXPECT_EQ(streams.item(0).index, -1);
  EXPECT_EQ(dynamic_cast<TMyStream&>(streams.item(1)).extra, 42);
}

}  // namespace
}  // namespace qel
