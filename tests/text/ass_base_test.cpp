// The libass wrapper, renderers and subtitle tracks, over a catalogue of the
// test font folder; libass's own rendering is the judge of the carried style
// values, the iconv program of code-page conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ass_world.h"
#include "font_fixture.h"
#include "support/ffmpeg_tool_runner.h"
#include "text/ass_base.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::quoted;
using test::run_shell;

using test::AssWorld;
using test::world;

std::string message(int level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = ass_message_text(level, fmt, args);
  va_end(args);
  return text;
}

// Everything libass drew: per image its place, colour and pixels.
std::string image_dump(const ASS_Image* img) {
  std::ostringstream out;
  for (; img; img = img->next) {
    out << img->w << "x" << img->h << "@" << img->dst_x << "," << img->dst_y << " #" << std::hex << img->color << std::dec
        << ":";
    for (int y = 0; y < img->h; ++y) out.write(reinterpret_cast<const char*>(img->bitmap + y * img->stride), img->w);
    out << "\n";
  }
  return out.str();
}

int image_count(const ASS_Image* img) {
  int n = 0;
  for (; img; img = img->next) ++n;
  return n;
}

TEST(AssLib, MessagesByLevel) {
  EXPECT_EQ(message(0, "bad %s", "font"), "ass fatal: bad font");
  EXPECT_EQ(message(1, "%d glyphs", 3), "ass error: 3 glyphs");
  EXPECT_EQ(message(4, "x"), "ass message: x");
  EXPECT_EQ(message(6, "%s", "dropped"), "");
  EXPECT_EQ(message(7, "%s", "dropped"), "");
}

TEST(AssLib, FontsFromMemoryAreCountedByUse) {
  AssWorld& w = world();
  std::ifstream in(test::font_folder() + "/DejaVuSerif.ttf", std::ios::binary);
  const std::vector<uint8_t> serif{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const int32_t before = w.cache.datafont_count();
  ASSERT_TRUE(w.lib.add_font("Attached.ttf", serif.data(), static_cast<int64_t>(serif.size())));
  ASSERT_TRUE(w.lib.add_font("attached.TTF", serif.data(), static_cast<int64_t>(serif.size())));
  EXPECT_EQ(w.cache.datafont_count(), before + 1);  // the catalogue holds it once
  EXPECT_EQ(w.lib.fonts_list(), (std::vector<std::string>{"Attached.ttf", "attached.TTF"}));
  std::vector<std::string> release{"Attached.ttf"};
  EXPECT_FALSE(w.lib.remove_fonts(release));
  EXPECT_EQ(release, std::vector<std::string>{"Attached.ttf"});
  ASSERT_TRUE(w.lib.add_font("Attached.ttf", serif.data(), static_cast<int64_t>(serif.size())));
  ASSERT_TRUE(w.lib.add_font("Attached.ttf", serif.data(), static_cast<int64_t>(serif.size())));
  std::vector<std::string> again{"Attached.ttf"};
  EXPECT_TRUE(w.lib.remove_fonts(again));  // another user still holds it
  EXPECT_TRUE(again.empty());
  EXPECT_FALSE(w.lib.add_font("empty.ttf", serif.data(), 0));
  Tass_lib not_started(&w.cache);
  EXPECT_FALSE(not_started.add_font("x.ttf", serif.data(), static_cast<int64_t>(serif.size())));
}

TEST(AssRenderer, SettersClearConfiguredOnlyOnChange) {
  Tass_renderer r(&world().lib);
  ASSERT_NE(r.renderer(), nullptr);
  EXPECT_EQ(r.width(), 352);
  EXPECT_EQ(r.height(), 288);
  EXPECT_DOUBLE_EQ(r.storage_aspect_ratio(), 11.0 / 9.0);
  EXPECT_EQ(r.default_family(), "DejaVu Sans");
  EXPECT_EQ(fs::path(r.default_font_path()).filename(), "DejaVuSans-Bold.ttf");  // the family's first file
  EXPECT_FALSE(r.configured());
  r.configure();
  EXPECT_TRUE(r.configured());
  r.set_width(352);
  EXPECT_TRUE(r.configured());
  r.set_width(720);
  EXPECT_FALSE(r.configured());
  r.configure();
  r.set_display_aspect_ratio(std::nan(""));
  EXPECT_DOUBLE_EQ(r.display_aspect_ratio(), 1.0);
  r.configure();
  r.set_display_aspect_ratio(1.0);
  EXPECT_TRUE(r.configured());
  r.set_display_aspect_ratio(100);
  EXPECT_DOUBLE_EQ(r.display_aspect_ratio(), 20.0);
  r.configure();
  r.set_display_aspect_ratio(20);
  EXPECT_TRUE(r.configured());
  r.set_display_aspect_ratio(100);  // compared before clamping
  EXPECT_FALSE(r.configured());
  r.set_storage_aspect_ratio(0.001);
  EXPECT_DOUBLE_EQ(r.storage_aspect_ratio(), 0.05);
  // Font settings leave the configured state alone.
  r.configure();
  r.set_default_family("DejaVu Serif");
  EXPECT_TRUE(r.configured());
}

TEST(AssTrack, DefaultStylesAndOverrides) {
  Tass_track t(&world().lib);
  t.track()->PlayResX = 1024;
  t.set_subtitle_autoscale(3);
  ASS_Style* first = t.GetDefaultStyle();
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->Name, "Default");
  EXPECT_STREQ(first->FontName, "DejaVu Sans");
  ASS_Style* second = t.add_default_style();
  EXPECT_STREQ(second->Name, "StyleNumber1");
  EXPECT_NEAR(second->FontSize, 57.344, 1e-9);
  EXPECT_EQ(second->PrimaryColour, 0xFFFFFF00u);
  EXPECT_EQ(second->Alignment, 2);
  EXPECT_EQ(t.shadow_alignment(1), 3);
  EXPECT_EQ(t.find_style("StyleNumber1"), 1);
  EXPECT_EQ(t.find_style("stylenumber1"), -1);
  t.SetDefaultByStyle("STYLENUMBER1");
  EXPECT_EQ(t.track()->default_style, 1);
  t.SetDefaultByStyle("nothing");
  EXPECT_EQ(t.track()->default_style, 1);
  // The library's style overrides reach the styles added later.
  const std::vector<std::string> overrides{"FontSize=77", ""};
  world().lib.Setstyles_override(&overrides);
  EXPECT_EQ(t.add_default_style()->FontSize, 77);
  world().lib.Setstyles_override(nullptr);
  EXPECT_NEAR(t.add_default_style()->FontSize, 57.344, 1e-9);
  // Code pages per style; "UnspecifiedCodepage" reads as none.
  t.SetCodePage(&t.track()->styles[0], "CP1251");
  t.SetCodePage(&t.track()->styles[1], "UnspecifiedCodepage");
  EXPECT_EQ(t.GetCodePage(&t.track()->styles[0]), "CP1251");
  EXPECT_EQ(t.GetCodePage(&t.track()->styles[1]), "");
  ASS_Style foreign{};
  EXPECT_EQ(t.GetCodePage(&foreign), "");
  t.clear_styles();
  EXPECT_EQ(t.nb_styles(), 0);
  EXPECT_EQ(t.GetCodePage(first), "");
}

TEST(AssTrack, TextEventsLineBreaksAndStyles) {
  Tass_track t(&world().lib);
  t.prepare_srt("UTF-8");
  t.add_default_style();
  const struct {
    const char* text;
    int alignment;
    int style;
    const char* expected;
    int style_used;
  } cases[] = {
      {"one\ntwo\n", 0, 0, "one\\Ntwo", 0},   {"\n", 0, 0, "\\N", 0},
      {"a\r\nb\n\rc\rd", 0, 1, "a\\Nb\\Nc\\Nd", 1}, {"end\r\n\r\n", 0, 0, "end", 0},
      {"top", 8, 0, "{\\an8}top", 0},        {"minus one", 0, -1, "minus one", 0},
      {"past the last", 0, 2, "past the last", 0},
  };
  int64_t start = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    t.set_alignment(c.alignment);
    t.process_text(c.text, start += 10000, 1000, c.style);
    const int last = t.track()->n_events - 1;
    EXPECT_STREQ(t.track()->events[last].Text, c.expected);
    EXPECT_EQ(t.original_text(last), c.expected);
    EXPECT_EQ(t.track()->events[last].Style, c.style_used);
  }
  ASS_Event* shown = nullptr;
  EXPECT_TRUE(t.have_event(20000, shown));
  EXPECT_EQ(shown, &t.track()->events[1]);
  EXPECT_TRUE(t.have_event(21000, shown));
  EXPECT_FALSE(t.have_event(21001, shown));
  EXPECT_EQ(t.clear_events(), 7);
  EXPECT_EQ(t.track()->n_events, 0);
}

TEST(AssTrack, DuplicatesWithin200ms) {
  const struct {
    int64_t second_start;
    int64_t second_duration;
    const char* second_text;
    int events;
  } cases[] = {{1150, 2000, "same", 1}, {1250, 2000, "same", 2}, {1000, 2200, "same", 1},
               {1000, 2250, "same", 2}, {1100, 2000, "other", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second_start);
    Tass_track t(&world().lib);
    t.prepare_srt("UTF-8");
    t.process_text("same", 1000, 2000, 0);
    t.process_text(c.second_text, c.second_start, c.second_duration, 0);
    EXPECT_EQ(t.track()->n_events, c.events);
    // Script lines follow the same rule.
    Tass_track s(&world().lib);
    s.internal_process_data(build_ass_script_header(nullptr, {}));
    s.internal_process_data("Dialogue: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,,same");
    auto clock = [](int64_t ms) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%d:%02d:%02d.%02d", static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                    static_cast<int>(ms / 1000 % 60), static_cast<int>(ms / 10 % 100));
      return std::string(buf);
    };
    s.internal_process_data("Dialogue: 0," + clock(c.second_start) + "," + clock(c.second_start + c.second_duration) +
                            ",Default,,0,0,0,," + c.second_text);
    EXPECT_EQ(s.track()->n_events, c.events);
  }
}

TEST(AssTrack, OverrideStripping) {
  const struct {
    const char* in;
    const char* without_flag;
    const char* with_flag;
  } cases[] = {
      {"{\\c&H0000FF&\\b1}x", "{\\c&H0000FF&\\b1}x", "{\\b1}x"},
      {"{\\c&HFF0000&}x", "{\\c&HFF0000&}x", "x"},
      {"{\\rAlt}x", "x", "x"},
      {"{\\r}x{\\i1}y", "x{\\i1}y", "x{\\i1}y"},
      {"{\\3c&H00&\\alpha&H80&\\fad(100,200)\\4a&HFF&\\bord2}x", "{\\3c&H00&\\alpha&H80&\\fad(100,200)\\4a&HFF&\\bord2}x",
       "{\\bord2}x"},
      {"{\\b1\\c&H00&}x", "{\\b1\\c&H00&}x", "{\\b1\\c&H00&}x"},  // only the first tag is tested
      {"{}x{}", "x", "x"},
      {"plain {text}", "plain {text}", "plain {text}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Tass_track::strip_overrides(c.in, false), c.without_flag) << c.in;
    EXPECT_EQ(Tass_track::strip_overrides(c.in, true), c.with_flag) << c.in;
  }
  // Through a track: stripped text reaches the event; an empty text field is not processed.
  Tass_track t(&world().lib);
  t.SetIgnoreColorsOverrides(true);
  t.internal_process_data(build_ass_script_header(nullptr, {}));
  t.internal_process_data("Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,");
  EXPECT_EQ(t.track()->n_events, 0);
  t.internal_process_data("Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\1c&H00FF00&\\i1}green");
  ASSERT_EQ(t.track()->n_events, 1);
  EXPECT_STREQ(t.track()->events[0].Text, "{\\i1}green");
}

// A style list through a track and back keeps every value the track carries.
TEST(AssTrack, StylesRoundTripThroughATrack) {
  TTypeSettingList list;
  TTypeSettingEntry* a = list.Add();
  a->SetName("Main");
  a->SetAssStyleName("Main");
  a->Font()->Setname("DejaVu Serif");
  a->Font()->Setsize(31.5);
  a->Font()->Setstyle(TFontStyles{}.add(fsBold).add(fsUnderline));
  a->SetTextColor(TBGRA::from_color32(0xFF102030));
  a->SetSecondaryColor(TBGRA::from_color32(0x80405060));
  a->SetOutlineColor(TBGRA::from_color32(0x00708090));
  a->SetShadowColor(TBGRA::from_color32(0x40A0B0C0));
  a->SetScaleX(120);
  a->SetScaleY(80);
  a->SetCharSpacing(1.5);
  a->SetAngle(12);
  a->SetOpaqueBox(true);
  a->SetOutlineSize(2.5);
  a->SetShadowOffset(3);
  a->SetAlign(EAlignment::TOP_RIGHT);
  a->SetShadowAlign(EAlignment::TOP_LEFT);
  a->SetBlur(2);
  a->SetLeftMargin(11);
  a->SetRightMargin(22);
  a->SetVertMargin(33);
  a->SetLineSpacing(4);
  a->SetCharsetName("CP1251");
  TTypeSettingEntry* b = list.Add();
  b->SetName("Second, with comma");
  b->SetAssStyleName("Second, with comma");
  b->Font()->Setname("DejaVu Sans");
  b->Font()->Setsize(20);
  b->SetAlign(EAlignment::MIDDLE_LEFT);
  list.set_default_style(a);  // the track's default style, created by the first entry

  Tass_track t(&world().lib);
  EXPECT_EQ(t.get_from_typesettings(&list), 2);
  ASSERT_EQ(t.nb_styles(), 2);
  const ASS_Style& s = t.track()->styles[0];
  EXPECT_STREQ(s.Name, "Main");
  EXPECT_EQ(s.Blur, 2);
  EXPECT_EQ(s.Alignment, 7);  // libass: top right
  EXPECT_EQ(s.PrimaryColour, 0x102030FFu - 0xFF);
  EXPECT_EQ(t.shadow_alignment(0), 5);
  EXPECT_EQ(t.style_line_spacing(0), 4);
  EXPECT_EQ(t.GetCodePage(&t.track()->styles[0]), "CP1251");
  // Unchanged styles change nothing; a second pass creates none.
  t.process_text("x", 0, 1000, 0);
  EXPECT_EQ(t.get_from_typesettings(&list), 0);
  EXPECT_STREQ(t.track()->events[0].Text, "{\\xshad-3\\yshad-3}x");

  TTypeSettingList back;
  EXPECT_EQ(t.put_to_typesettings(&back), 2);
  ASSERT_EQ(back.Count(), 2);
  for (int i = 0; i < 2; ++i) {
    const TTypeSettingEntry* o = list.GetSettings(i);
    const TTypeSettingEntry* r = back.GetSettings(i);
    SCOPED_TRACE(o->Name());
    EXPECT_EQ(r->AssStyleName(), o->AssStyleName());
    EXPECT_EQ(r->Font()->name(), o->Font()->name());
    EXPECT_EQ(r->Font()->size(), o->Font()->size());
    EXPECT_EQ(r->Font()->style(), o->Font()->style());
    EXPECT_EQ(r->TextColor().Color32(), o->TextColor().Color32());
    EXPECT_EQ(r->SecondaryColor().Color32(), o->SecondaryColor().Color32());
    EXPECT_EQ(r->OutlineColor().Color32(), o->OutlineColor().Color32());
    EXPECT_EQ(r->ShadowColor().Color32(), o->ShadowColor().Color32());
    EXPECT_NEAR(r->ScaleX(), o->ScaleX(), 1e-9);
    EXPECT_NEAR(r->ScaleY(), o->ScaleY(), 1e-9);
    EXPECT_EQ(r->CharSpacing(), o->CharSpacing());
    EXPECT_EQ(r->Angle(), o->Angle());
    EXPECT_EQ(r->OpaqueBox(), o->OpaqueBox());
    EXPECT_EQ(r->OutlineSize(), o->OutlineSize());
    EXPECT_EQ(r->ShadowOffset(), o->ShadowOffset());
    EXPECT_EQ(r->Align(), o->Align());
    EXPECT_EQ(r->ShadowAlign(), o->ShadowAlign());
    EXPECT_EQ(r->Blur(), o->Blur());
    EXPECT_EQ(r->LeftMargin(), o->LeftMargin());
    EXPECT_EQ(r->RightMargin(), o->RightMargin());
    EXPECT_EQ(r->VertMargin(), o->VertMargin());
    EXPECT_EQ(r->LineSpacing(), o->LineSpacing());
  }
  EXPECT_EQ(back.default_style(), back.GetSettings(0));
  // A new shadow direction re-texts the style's events.
  a->SetShadowAlign(EAlignment::BOTTOM_RIGHT);
  EXPECT_FALSE(t.get_from_typesetting(a));
  EXPECT_STREQ(t.track()->events[0].Text, "x");
}

// A CP1251 subtitle line reaches the event's text as iconv decodes it (a byte
// CP1251 leaves undefined is skipped, as iconv -c does).
TEST(AssTrack, Cp1251SrtLineReachesTextAsIconvGivesIt) {
  const std::string dir = test::fixture_dir();
  const std::string utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80!";
  std::ofstream(dir + "/srt_utf8.txt", std::ios::binary) << utf8;
  int status = -1;
  std::string cp1251 = run_shell("iconv -f UTF-8 -t CP1251 " + quoted(dir + "/srt_utf8.txt"), &status);
  ASSERT_EQ(status, 0);
  cp1251 += "\x98 ok";
  std::ofstream(dir + "/srt_cp1251.txt", std::ios::binary) << cp1251;
  const std::string expected = run_shell("iconv -c -f CP1251 -t UTF-8 " + quoted(dir + "/srt_cp1251.txt"));
  ASSERT_EQ(expected, utf8 + " ok");

  Tass_track t(&world().lib);
  t.prepare_srt("CP1251");
  EXPECT_EQ(t.track()->PlayResX, 1024);
  t.SetCodePage(t.GetDefaultStyle(), "CP1251");
  t.process_text(cp1251, 1000, 2000, 0);
  ASSERT_EQ(t.track()->n_events, 1);
  EXPECT_EQ(t.track()->events[0].Text, expected);
  EXPECT_EQ(t.original_text(0), cp1251);
  // A style taking another code page converts its events again.
  t.SetCodePage(t.GetDefaultStyle(), "");
  t.convert_event_text(0);
  EXPECT_EQ(t.track()->events[0].Text, cp1251);
}

TEST(AssRender, ImagesOnlyWhileTheEventShows) {
  Tass_renderer r(&world().lib);
  r.set_width(640);
  r.set_height(480);
  Tass_track t(&world().lib);
  t.prepare_srt("UTF-8");
  t.process_text("Hello, world", 1000, 3500, 0);
  const struct {
    int64_t ms;
    bool images;
  } cases[] = {{500, false}, {1500, true}, {4000, true}, {5000, false}};
  for (const auto& c : cases) EXPECT_EQ(r.render_frame(t, c.ms) != nullptr, c.images) << c.ms;
  EXPECT_TRUE(r.configured());
}

// Blur 2 with a top-left shadow renders like the same text with the
// hand-written tags.
TEST(AssRender, BlurAndShadowDirectionRenderLikeTags) {
  auto styled = [](double blur, EAlignment shadow_align) {
    auto entry = std::make_unique<TTypeSettingEntry>();
    entry->SetAssStyleName("Default");
    entry->Font()->Setname("DejaVu Sans");
    entry->Font()->Setsize(40);
    entry->SetScaleX(100);
    entry->SetScaleY(100);
    entry->SetShadowOffset(4);
    entry->SetShadowColor(TBGRA::from_color32(0xFF000000));
    entry->SetOutlineSize(1);
    entry->SetShadowAlign(shadow_align);
    entry->SetBlur(blur);
    return entry;
  };
  Tass_renderer r(&world().lib);
  r.set_width(640);
  r.set_height(360);
  auto render = [&](TTypeSettingEntry& entry, const char* text) {
    Tass_track t(&world().lib);
    t.track()->PlayResX = 640;
    t.track()->PlayResY = 360;
    t.get_from_typesetting(&entry);
    t.process_text(text, 0, 2000, 0);
    return image_dump(r.render_frame(t, 1000));
  };
  auto carried = styled(2, EAlignment::TOP_LEFT);
  auto plain = styled(0, EAlignment::BOTTOM_RIGHT);
  const std::string by_style = render(*carried, "Shadow");
  const std::string by_tags = render(*plain, "{\\blur2\\xshad-4\\yshad-4}Shadow");
  const std::string unblurred = render(*plain, "Shadow");
  EXPECT_FALSE(by_style.empty());
  EXPECT_EQ(by_style, by_tags);
  EXPECT_NE(by_style, unblurred);
}

// Line spacing comes from the style of the event shown.
TEST(AssRender, LineSpacingOfTheStyleShown) {
  Tass_renderer r(&world().lib);
  r.set_width(640);
  r.set_height(360);
  auto height_of = [&](double spacing) {
    TTypeSettingEntry entry;
    entry.SetAssStyleName("Default");
    entry.Font()->Setname("DejaVu Sans");
    entry.Font()->Setsize(30);
    entry.SetScaleX(100);
    entry.SetScaleY(100);
    entry.SetLineSpacing(spacing);
    Tass_track t(&world().lib);
    t.track()->PlayResX = 640;
    t.track()->PlayResY = 360;
    t.get_from_typesetting(&entry);
    t.process_text("one\ntwo", 0, 2000, 0);
    int top = 1 << 30, bottom = -1;
    for (const ASS_Image* img = r.render_frame(t, 1000); img; img = img->next) {
      top = std::min(top, img->dst_y);
      bottom = std::max(bottom, img->dst_y + img->h);
    }
    return bottom - top;
  };
  EXPECT_GE(height_of(20) - height_of(0), 15);
}

// One thread adds events while another renders the track (checked under TSan).
TEST(AssTrackThreads, RenderWhileEventsArrive) {
  Tass_track t(&world().lib);
  t.prepare_srt("UTF-8");
  std::thread producer([&] {
    for (int i = 0; i < 50; ++i) t.process_text("line " + std::to_string(i), i * 100, 1000, 0);
  });
  Tass_renderer r(&world().lib);
  int frames = 0;
  for (int i = 0; i < 50; ++i) frames += image_count(r.render_frame(t, i * 100 + 50)) > 0;
  producer.join();
  EXPECT_EQ(t.track()->n_events, 50);
  EXPECT_GT(frames + image_count(r.render_frame(t, 4950)), 0);
}

}  // namespace
}  // namespace qel
