// One text style: defaults, naming, setters and their reports, opacities,
// encodings, batching, rescaling, copies and merges.
#include <gtest/gtest.h>

#include "core/rtl_exceptions.h"
#include "text/text_typesettings.h"
#include "text_test_support.h"

using namespace qel;
using qel::test::TReportRecorder;

TEST(TextStyle, Defaults) {
  TTypeSettingEntry s;
  EXPECT_EQ("qel default", s.Name());
  EXPECT_EQ("Default", s.AssStyleName());
  EXPECT_EQ(EAlignment::BOTTOM_CENTER, s.Align());
  EXPECT_EQ(0xFFFFFFFFu, s.TextColor().Color32());
  EXPECT_EQ(0xFF000000u, s.SecondaryColor().Color32());
  EXPECT_EQ(0xFF000000u, s.OutlineColor().Color32());
  EXPECT_EQ(0x80000000u, s.ShadowColor().Color32());
  EXPECT_EQ("", s.CharsetName());
  EXPECT_EQ(1.0, s.ShadowOffset());
  EXPECT_FALSE(s.OpaqueBox());
  EXPECT_EQ(100.0, s.ScaleX());
  EXPECT_EQ(100.0, s.ScaleY());
  EXPECT_EQ(2.0, s.OutlineSize());
  EXPECT_EQ(80, s.LineBreak());
  EXPECT_EQ(EAlignment::BOTTOM_RIGHT, s.ShadowAlign());
  EXPECT_EQ(E_Wrap_Style::WS_SMART_EVEN, s.WrapStyle());
  EXPECT_EQ(75, s.LeftMargin());
  EXPECT_EQ(75, s.RightMargin());
  EXPECT_EQ(62, s.VertMargin());
  EXPECT_EQ(1.0, s.CharSpacing());
  EXPECT_EQ(0.0, s.LineSpacing());
  EXPECT_EQ(720, s.RenderResX());
  EXPECT_EQ(576, s.RenderResY());
  EXPECT_TRUE(s.FullConnexity());
  EXPECT_EQ(1.0f, s.RescaleX());
  EXPECT_EQ(0.0, s.ShadowRadius());
  EXPECT_EQ(1, s.ShadowSharpness());
  EXPECT_EQ(0, s.AntiAlias());
  EXPECT_FALSE(s.Default_style());  // stand-alone: no list to be alone in
  EXPECT_EQ(1, s.ass_border());
  EXPECT_EQ(0, s.ass_encoding());
  EXPECT_FLOAT_EQ(100.0f, s.TextOpacityPercent());
  EXPECT_NEAR(50.2, s.ShadowOpacityPercent(), 0.01);
  EXPECT_FALSE(s.Modified());
  EXPECT_EQ((TRect32{0, 0, 720, 576}), s.RenderRect());

  s.SetLeftMargin(3);
  s.SetVertMargin(4);
  s.SetScaleX(50);
  s.SetGraphicSttDefaults();
  EXPECT_EQ(0, s.LeftMargin());
  EXPECT_EQ(0, s.VertMargin());
  EXPECT_EQ(75, s.RightMargin());
  EXPECT_EQ(100.0, s.ScaleX());
}

TEST(TextStyle, DefaultNamesInAList) {
  TTypeSettingList list;
  EXPECT_EQ("qel default", list.Add()->Name());
  EXPECT_EQ("qel default style #2", list.Add()->Name());
  list.GetSettings(1)->SetName("x");
  EXPECT_EQ("qel default style #3", list.Add()->Name());
  // "#4" is taken (in another case): the next free number is used.
  list.GetSettings(0)->SetName("QEL DEFAULT STYLE #4");
  EXPECT_EQ("qel default style #5", list.Add()->Name());

  TTypeSettingList two;
  two.Add()->SetName("qel default style #2");
  EXPECT_EQ("qel default style #3", two.Add()->Name());
}

TEST(TextStyle, StyleExistIgnoresCaseByUnicodeRules) {
  TTypeSettingList list;
  TTypeSettingEntry* a = list.Add();
  TTypeSettingEntry* b = list.Add();
  a->SetName("Ärger");
  b->SetName("other");
  EXPECT_TRUE(b->StyleExist("äRGER"));
  EXPECT_FALSE(a->StyleExist("ärger"));  // itself does not count
  EXPECT_FALSE(b->StyleExist("none"));
  TTypeSettingEntry alone;
  EXPECT_FALSE(alone.StyleExist("qel default"));
}

TEST(TextStyle, SettersReportTheirOwnNames) {
  TTypeSettingEntry s;
  TReportRecorder rec;
  s.SetOnChanged(rec.handler());
  s.SetAlign(EAlignment::BOTTOM_CENTER);  // unchanged
  s.SetAlign(EAlignment::TOP_LEFT);
  s.SetAngle(12.5);
  s.SetAntiAlias(4);
  s.SetShadowRadius(1.5);
  s.SetShadowSharpness(3);
  s.SetFullConnexity(false);
  s.SetLeftMargin(1);
  s.SetLineBreak(7);
  s.SetOpaqueBox(true);
  s.SetOutlineSize(3);
  s.SetRenderResX(1920);
  s.SetRenderResY(1080);
  s.SetRightMargin(2);
  s.SetScaleX(90);
  s.SetScaleY(91);
  s.SetShadowAlign(EAlignment::TOP_RIGHT);
  s.SetShadowOffset(4);
  s.SetCharSpacing(5);
  s.SetLineSpacing(6);
  s.SetVertMargin(8);
  s.SetCharsetName("cp1251");
  s.SetCharsetName("cp1251");
  s.SetCharsetName("CP1251");
  s.SetWrapStyle(E_Wrap_Style::WS_NO_WORDWRAP);
  s.SetWrapStyle(static_cast<E_Wrap_Style>(7));
  s.SetName("n");
  s.SetAssStyleName("a");
  s.SetBlur(2);
  EXPECT_EQ((std::vector<std::string>{"Align", "Angle", "AntiAlias", "ShadowRadius", "ShadowSharpness",
                                      "FullConnexity", "LeftMargin", "LineBreak", "OpaqueBox", "OutlineSize",
                                      "RenderResX", "RenderResY", "RightMargin", "ScaleX", "ScaleY", "ShadowAlign",
                                      "ShadowOffset", "CharSpacing", "LineSpacing", "VertMargin", "CharsetName",
                                      "CharsetName", "WrapStyle"}),
            rec.texts());
  EXPECT_EQ(E_Wrap_Style::WS_NO_WORDWRAP, s.WrapStyle());
  EXPECT_TRUE(s.Modified());
  s.ClearModified();
  EXPECT_FALSE(s.Modified());
  s.Font()->Setsize(30);
  EXPECT_TRUE(s.Modified());
  s.ClearModified();
  EXPECT_TRUE(s.Modified());  // the font keeps its own flag
}

TEST(TextStyle, ColoursTheirTextsAndOpacities) {
  TTypeSettingEntry s;
  TReportRecorder rec;
  s.SetOnChanged(rec.handler());

  s.SetShadowOpacityPercent(50);  // alpha stays 128
  EXPECT_TRUE(rec.texts().empty());
  EXPECT_EQ("Black@128", s.shadow());

  const struct {
    float percent;
    uint8_t alpha;
  } cases[] = {{100, 255}, {50, 128}, {0, 0}, {25, 64}, {-5, 0}, {150, 255}, {49.8f, 127}};
  for (const auto& c : cases) {
    s.SetTextOpacityPercent(c.percent);
    EXPECT_EQ(c.alpha, s.TextColor().A) << c.percent;
  }
  rec.clear();
  s.SetOutlineOpacityPercent(0);
  s.SetSecondaryOpacityPercent(10);
  s.SetShadowOpacityPercent(100);
  EXPECT_EQ((std::vector<std::string>{"OutlineColor", "SecondaryColor", "ShadowColor"}), rec.texts());

  rec.clear();
  s.Settext("#102030");
  EXPECT_EQ(0xFF102030u, s.TextColor().Color32());
  s.Setoutline("red");
  s.SetSecondary("#000000@10");
  EXPECT_EQ((std::vector<std::string>{"TextColor", "OutlineColor", "SecondaryColor"}), rec.texts());
  EXPECT_EQ("Red", s.outline());

  rec.clear();
  try {
    s.Setshadow("not a colour");
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string("Invalid color definition: \"not a colour\""), e.what());
  }
  EXPECT_EQ(0xFF000000u, s.ShadowColor().Color32());
  EXPECT_TRUE(rec.texts().empty());
}

TEST(TextStyle, AssBorderAndEncoding) {
  TTypeSettingEntry s;
  s.Setass_border(3);
  EXPECT_TRUE(s.OpaqueBox());
  EXPECT_EQ(3, s.ass_border());
  s.Setass_border(2);
  EXPECT_FALSE(s.OpaqueBox());

  const struct {
    const char* charset;
    int32_t encoding;
  } reads[] = {{"cp1251", 204}, {"CP1251", 204}, {"UTF-8", 0}, {"", 0}, {"cp437", 255}, {"DEFAULT", 1}, {"mac", 77}};
  for (const auto& c : reads) {
    s.SetCharsetName(c.charset);
    EXPECT_EQ(c.encoding, s.ass_encoding()) << c.charset;
  }
  TReportRecorder rec;
  s.SetOnChanged(rec.handler());
  const struct {
    int32_t encoding;
    const char* charset;
  } writes[] = {{204, "CP1251"}, {5, ""}, {0, "CP1252"}, {1, "DEFAULT"}, {238, "CP1250"}};
  for (const auto& c : writes) {
    s.Setass_encoding(c.encoding);
    EXPECT_EQ(c.charset, s.CharsetName()) << c.encoding;
  }
  EXPECT_TRUE(rec.texts().empty());

  auto row = find_ass_encoding_by_name("DEFAULT", false);
  ASSERT_TRUE(row);
  EXPECT_EQ(1, row->encoding);
  EXPECT_EQ("", row->iconv_name);
  row = find_ass_encoding_by_name("ansi greek; greek (windows)", true);
  ASSERT_TRUE(row);
  EXPECT_EQ(161, row->encoding);
  EXPECT_FALSE(find_ass_encoding_by_name("ansi greek; greek (windows)", false));
  EXPECT_EQ(0, find_ass_encoding_by_name("", false)->encoding);

  s.SetName("Sub");
  s.SetCharsetName("");
  EXPECT_EQ("Sub", s.NameWithCp());
  s.SetCharsetName("CP1253");
  EXPECT_EQ("Sub (CP1253)", s.NameWithCp());
}

TEST(TextStyle, TextFormsOfEnumerations) {
  const struct {
    const char* text;
    EAlignment value;
  } aligns[] = {{"TOP_LEFT", EAlignment::TOP_LEFT},
                {"middle_center", EAlignment::MIDDLE_CENTER},
                {"Bottom_Right", EAlignment::BOTTOM_RIGHT},
                {"centre", EAlignment::TOP_LEFT},
                {"", EAlignment::TOP_LEFT}};
  for (const auto& c : aligns) EXPECT_EQ(c.value, alignment_from_name(c.text)) << c.text;
  EXPECT_EQ("MIDDLE_RIGHT", alignment_name(EAlignment::MIDDLE_RIGHT));

  const struct {
    const char* text;
    E_Wrap_Style value;
  } wraps[] = {{"NO WORD WRAPPING", E_Wrap_Style::WS_NO_WORDWRAP},
               {"no word wrapping", E_Wrap_Style::WS_NO_WORDWRAP},
               {"End Of Line Word Wrapping", E_Wrap_Style::WS_EOL_WORDWRAP},
               {"BOTTOM LINE WIDER", E_Wrap_Style::WS_BOTTOM_WIDER},
               {"wrap", E_Wrap_Style::WS_SMART_EVEN}};
  for (const auto& c : wraps) EXPECT_EQ(c.value, wrap_style_from_name(c.text)) << c.text;
  EXPECT_EQ("SMART DISTRIBUTION", wrap_style_name(E_Wrap_Style::WS_SMART_EVEN));

  const int numpad[] = {7, 8, 9, 4, 5, 6, 1, 2, 3};
  const int libass[] = {5, 6, 7, 9, 10, 11, 1, 2, 3};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(numpad[i], alignment_ass_numpad(static_cast<EAlignment>(i)));
    EXPECT_EQ(libass[i], alignment_libass_code(static_cast<EAlignment>(i)));
  }
}

TEST(TextStyle, BatchedReportsComeOnceInWriteOrder) {
  TTypeSettingList list;
  TTypeSettingEntry* s = list.Add();
  TReportRecorder rec, hook;
  s->SetOnChanged(rec.handler());
  list.OnChanged = hook.handler();

  s->beginupdate();
  s->SetAlign(EAlignment::TOP_LEFT);
  s->beginupdate();
  s->SetAngle(5);
  s->endupdate();
  EXPECT_EQ("Align,Angle", s->ModifiedProps());
  s->SetOpaqueBox(true);
  EXPECT_TRUE(rec.texts().empty());
  s->endupdate();
  EXPECT_EQ((std::vector<std::string>{"Align,Angle,OpaqueBox"}), rec.texts());
  EXPECT_TRUE(hook.texts().empty());
  EXPECT_EQ("", s->ModifiedProps());
  EXPECT_TRUE(list.Modified());

  // An empty batch reports nothing; unbatched reports reach both.
  rec.clear();
  s->beginupdate();
  s->endupdate();
  EXPECT_TRUE(rec.texts().empty());
  s->SetAngle(6);
  EXPECT_EQ((std::vector<std::string>{"Angle"}), rec.texts());
  ASSERT_EQ(1u, hook.reports.size());
  EXPECT_EQ(s, hook.reports[0].first);
  EXPECT_EQ("Angle", hook.reports[0].second);
}

TEST(TextStyle, ScaleRenderResolutionToFullHd) {
  TTypeSettingEntry s;
  TTypeSettingEntry other;
  other.Font()->Setsize(20);
  s.Font()->AddSlave(other.Font());
  TReportRecorder rec;
  s.SetOnChanged(rec.handler());

  s.ScaleRenderResolution(1920, 1080);
  EXPECT_FLOAT_EQ(2.6666667f, s.RescaleX());
  EXPECT_FLOAT_EQ(1.875f, s.RescaleY());
  const struct {
    const char* what;
    double got, want;
  } table[] = {{"LeftMargin", double(s.LeftMargin()), 200},  {"RightMargin", double(s.RightMargin()), 200},
               {"ScaleX", s.ScaleX(), 267},                    {"OutlineSize", s.OutlineSize(), 5},
               {"ShadowOffset", s.ShadowOffset(), 3},          {"CharSpacing", s.CharSpacing(), 3},
               {"LineSpacing", s.LineSpacing(), 0},            {"font size", s.Font()->size(), 75},
               {"VertMargin", double(s.VertMargin()), 116},    {"ScaleY", s.ScaleY(), 188},
               {"RenderResX", double(s.RenderResX()), 1920},   {"RenderResY", double(s.RenderResY()), 1080},
               {"slave font", other.Font()->size(), 37.5}};
  for (const auto& row : table) EXPECT_EQ(row.want, row.got) << row.what;
  EXPECT_EQ((std::vector<std::string>{"Font.size"}), rec.texts());
  EXPECT_EQ(533, s.GetReScaledX(200));
  EXPECT_EQ(4, s.GetReScaledY(2));  // 3.75 rounds to 4

  // The same resolution again: factors back to 1, nothing else moves.
  s.ScaleRenderResolution(1920, 1080);
  EXPECT_EQ(1.0f, s.RescaleX());
  EXPECT_EQ(200, s.LeftMargin());
  // Zero or negative sizes are ignored.
  s.ScaleRenderResolution(0, -5);
  EXPECT_EQ(1920, s.RenderResX());
  EXPECT_EQ(1080, s.RenderResY());
  s.Font()->ClearSlaves();
}

TEST(TextStyle, NearestColor) {
  TTypeSettingEntry s;
  EXPECT_EQ(s.TextColor(), s.NearestColor(TBGRA::from_color32(0xFFFFFFFFu)));
  EXPECT_EQ(s.ShadowColor(), s.NearestColor(TBGRA::from_color32(0x80000000u)));
  // Outline and secondary are both opaque black: the tie keeps the outline.
  s.SetOutlineColor(TBGRA::from_color32(0xFF000001u));
  s.SetSecondaryColor(TBGRA::from_color32(0xFF000001u));
  s.SetSecondaryColor(TBGRA::from_color32(0xFF010000u));
  EXPECT_EQ(0xFF000001u, s.NearestColor(TBGRA::from_color32(0xFF000000u)).Color32());
  // Alpha weighs 65536 times a colour byte.
  EXPECT_EQ(s.ShadowColor(), s.NearestColor(TBGRA::from_color32(0x90FFFFFFu)));
}

TEST(TextStyle, AssignToCopiesEverythingButHandlerAndList) {
  TTypeSettingList list;
  TTypeSettingEntry* src = list.Add();
  src->SetName("Src");
  src->SetAssStyleName("");
  src->SetAngle(7);
  src->SetTextColor(TBGRA::from_color32(0x11223344u));
  src->Font()->Setname("DejaVu Sans");
  src->SetBlur(1.5);
  src->SetRenderResX(1280);
  src->ScaleRenderResolution(1280, 720);
  ASSERT_TRUE(src->Default_style());

  TTypeSettingEntry dst;
  TReportRecorder rec;
  dst.SetOnChanged(rec.handler());
  src->AssignTo(dst);
  EXPECT_EQ("Src", dst.Name());
  EXPECT_EQ("Src", dst.AssStyleName());  // the raw (empty) ASS name came along
  EXPECT_EQ(7.0, dst.Angle());
  EXPECT_EQ(0x11223344u, dst.TextColor().Color32());
  EXPECT_EQ("DejaVu Sans", dst.Font()->name());
  EXPECT_EQ(1.5, dst.Blur());
  EXPECT_EQ(1280, dst.RenderResX());
  EXPECT_EQ(720, dst.RenderResY());
  EXPECT_FLOAT_EQ(1.25f, dst.RescaleY());
  EXPECT_TRUE(dst.Modified());
  EXPECT_EQ(nullptr, dst.Collection());
  // Only the setters used by the copy report: render resolution and font size.
  EXPECT_EQ((std::vector<std::string>{"Font.size", "RenderResX", "RenderResY"}), rec.texts());

  TTypeSettingLisOverride not_a_style;
  EXPECT_THROW(src->AssignTo(not_a_style), EConvertError);
}

TEST(TextStyle, MergeKeepsAssNameResolutionAndFlag) {
  TTypeSettingEntry src;
  src.SetName("From");
  src.SetAssStyleName("FromAss");
  src.SetScaleX(80);
  src.SetRenderResX(1920);
  src.Font()->Setsize(22);
  TTypeSettingEntry dst;
  dst.SetAssStyleName("Keep");
  dst.ClearModified();
  EXPECT_FALSE(dst.merge(nullptr));
  ASSERT_TRUE(dst.merge(&src));
  EXPECT_EQ("From", dst.Name());
  EXPECT_EQ("Keep", dst.AssStyleName());
  EXPECT_EQ(80.0, dst.ScaleX());
  EXPECT_EQ(720, dst.RenderResX());
  EXPECT_EQ(22.0, dst.Font()->size());
}

TEST(TextStyle, DefaultFlagMovesWithinTheList) {
  TTypeSettingList list;
  TTypeSettingEntry* a = list.Add();
  EXPECT_TRUE(a->Default_style());  // alone: becomes the default when read
  TTypeSettingEntry* b = list.Add();
  TTypeSettingEntry* c = list.Add();
  b->SetDefault_style(true);
  EXPECT_FALSE(a->Default_style());
  EXPECT_TRUE(b->Default_style());
  c->SetDefault_style(true);
  EXPECT_FALSE(b->Default_style());
  EXPECT_TRUE(c->Default_style());
  EXPECT_EQ(c, list.default_style());
  c->SetDefault_style(false);
  EXPECT_FALSE(a->Default_style() || b->Default_style() || c->Default_style());
  EXPECT_EQ(a, list.default_style());  // none flagged: the first style
}
