// The JSON, text and log forms of a text style; python's json module judges
// the key order of the JSON form.
#include <gtest/gtest.h>

#include <fstream>

#include "core/rtl_exceptions.h"
#include "support/ffmpeg_tool_runner.h"
#include "text/text_typesettings.h"
#include "text_test_support.h"

using namespace qel;

namespace {

constexpr const char* kKeys[] = {
    "ClassName",    "Align",        "TextColor",   "OutlineColor",  "SecondaryColor", "ShadowColor",  "Name",
    "AssStyleName", "CharsetName",  "ShadowOffset", "OpaqueBox",    "Angle",          "ScaleX",       "OutlineSize",
    "LineBreak",    "ScaleY",       "Font",         "ShadowAlign",  "WrapStyle",      "LeftMargin",   "CharSpacing",
    "LineSpacing",  "VertMargin",   "RightMargin",  "FullConnexity", "RenderResX",    "RenderResY",   "RescaleX",
    "RescaleY",     "AntiAlias",    "ShadowRadius", "ShadowSharpness", "Default_style", "Blur",       "ModifiedProps"};

// A style with no default value left.
void fill(TTypeSettingEntry& s) {
  s.SetName("Sign");
  s.SetAssStyleName("SignAss");
  s.SetCharsetName("CP1250");
  s.Font()->Setname("DejaVu Sans Mono");
  s.Font()->Setfile_name("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  s.Font()->Setsize(31.25);
  s.Font()->Setstyle(TFontStyles{}.add(fsItalic).add(fsUnderline));
  s.Font()->Scale(1.5);
  s.SetTextColor(TBGRA::from_color32(0x7F123456u));
  s.SetOutlineColor(TBGRA::from_color32(0xFF00FF00u));
  s.SetSecondaryColor(TBGRA::from_color32(0x01ABCDEFu));
  s.SetShadowColor(TBGRA::from_color32(0x00000000u));
  s.SetAlign(EAlignment::MIDDLE_LEFT);
  s.SetShadowAlign(EAlignment::TOP_RIGHT);
  s.SetWrapStyle(E_Wrap_Style::WS_EOL_WORDWRAP);
  s.SetShadowOffset(2.5);
  s.SetOpaqueBox(true);
  s.SetAngle(-3.25);
  s.SetOutlineSize(1.75);
  s.SetLineBreak(-12);
  s.SetLeftMargin(-5);
  s.SetRightMargin(300);
  s.SetVertMargin(17);
  s.SetCharSpacing(0.125);
  s.SetLineSpacing(6.5);
  s.SetFullConnexity(false);
  s.SetAntiAlias(8);
  s.SetShadowRadius(4.5);
  s.SetShadowSharpness(-2);
  s.SetBlur(0.625);
  s.ScaleRenderResolution(1024, 600);
  s.SetDefault_style(true);
  s.beginupdate();
  s.SetScaleX(120);
  s.SetScaleY(80);
}

}  // namespace

TEST(StyleJson, KeysInOrder) {
  TTypeSettingEntry s;
  const TLogJson js = s.ToJSON();
  std::vector<std::string> keys;
  for (auto it = js.begin(); it != js.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(std::vector<std::string>(std::begin(kKeys), std::end(kKeys)), keys);
  EXPECT_EQ("TTypeSettingEntry", js["ClassName"]);
  EXPECT_EQ("BOTTOM_CENTER", js["Align"]);
  EXPECT_EQ("SMART DISTRIBUTION", js["WrapStyle"]);
  EXPECT_EQ("TQELFont", js["Font"]["ClassName"]);
  EXPECT_TRUE(js["LineBreak"].is_number_integer());
  EXPECT_TRUE(js["Blur"].is_number_float());
  // Colours are written in their CSS form when it reads back exactly.
  EXPECT_EQ(s.TextColor().to_html(), js["TextColor"]);
  EXPECT_EQ(s.ShadowColor().to_html(), js["ShadowColor"]);

  // python's json module reads the same keys in the same order.
  const std::string path = qel::test::fixture_dir() + "/style.json";
  std::ofstream(path) << js.dump(2);
  int status = -1;
  const std::string out = qel::test::run_shell(
      "python3 -c 'import json,sys; o=json.load(open(sys.argv[1])); print(\",\".join(o)); "
      "print(\",\".join(o[\"Font\"]))' " +
          qel::test::quoted(path) + " 2>&1",
      &status);
  ASSERT_EQ(0, status) << out;
  std::string want;
  for (const char* k : kKeys) want += std::string(want.empty() ? "" : ",") + k;
  EXPECT_EQ(want + "\nClassName,name,file_name,size,style,ScaleValue\n", out);
}

TEST(StyleJson, RoundTripRestoresEveryValue) {
  TTypeSettingEntry s;
  fill(s);
  const TLogJson js = s.ToJSON();
  EXPECT_EQ("ScaleX,ScaleY", js["ModifiedProps"]);
  // Alpha 127 has no exact CSS text (rgba() keeps two digits): the colour text keeps it.
  EXPECT_EQ("#123456@127", js["TextColor"]);

  TTypeSettingEntry back;
  qel::test::TReportRecorder rec;
  back.SetOnChanged(rec.handler());
  ASSERT_TRUE(back.LoadFromJSON(&js));
  EXPECT_EQ(js.dump(), back.ToJSON().dump());
  EXPECT_TRUE(rec.texts().empty());
  EXPECT_FALSE(back.Modified());
  EXPECT_EQ("DejaVu Sans Mono", back.Font()->name());
  EXPECT_EQ(1.5, back.Font()->ScaleValue());
  EXPECT_EQ(s.Font()->size(), back.Font()->size());
  EXPECT_EQ(s.RescaleX(), back.RescaleX());
  EXPECT_EQ(0x01ABCDEFu, back.SecondaryColor().Color32());
  EXPECT_EQ(0x00000000u, back.ShadowColor().Color32());
  EXPECT_EQ(s.build_ass_style_line(), back.build_ass_style_line());

  // A target that was modified keeps its flag.
  TTypeSettingEntry dirty;
  dirty.SetAngle(1);
  ASSERT_TRUE(dirty.LoadFromJSON(&js));
  EXPECT_TRUE(dirty.Modified());
  s.endupdate();
}

TEST(StyleJson, RefusedObjects) {
  TTypeSettingEntry s;
  const std::string before = s.ToJSON().dump();
  const TLogJson font = s.Font()->ToJSON();
  EXPECT_FALSE(s.LoadFromJSON(&font));
  EXPECT_FALSE(s.LoadFromJSON(nullptr));
  const TLogJson not_object = TLogJson::array({1, 2});
  EXPECT_FALSE(s.LoadFromJSON(&not_object));
  TLogJson lower = s.ToJSON();
  lower["ClassName"] = "ttypesettingentry";
  EXPECT_FALSE(s.LoadFromJSON(&lower));
  EXPECT_EQ(before, s.ToJSON().dump());
}

TEST(StyleJson, BadColourChangesNothing) {
  TTypeSettingEntry s;
  fill(s);
  const std::string before = s.ToJSON().dump();

  const struct {
    const char* what;
    TLogJson js;
    const char* message;
  } cases[] = {
      {"only the class name", TLogJson{{"ClassName", "TTypeSettingEntry"}}, "Invalid color definition: \"\""},
      {"bad shadow colour",
       TLogJson{{"ClassName", "TTypeSettingEntry"}, {"Align", "TOP_LEFT"}, {"TextColor", "#FFFFFF"},
                {"OutlineColor", "red"}, {"SecondaryColor", "#000000@3"}, {"ShadowColor", "greenish"},
                {"Name", "changed"}},
       "Invalid color definition: \"greenish\""},
  };
  for (const auto& c : cases) {
    try {
      s.LoadFromJSON(&c.js);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(c.message), e.what()) << c.what;
    }
    EXPECT_EQ(before, s.ToJSON().dump()) << c.what;
  }
  s.endupdate();
}

TEST(StyleJson, MissingKeysReadAsZeroAndNamesAnyCase) {
  TTypeSettingEntry s;
  s.Font()->Setname("Kept");
  const TLogJson js = {{"ClassName", "TTypeSettingEntry"}, {"TextColor", "white"},   {"OutlineColor", "black"},
                       {"SecondaryColor", "#FF0000"},      {"ShadowColor", "blue"},   {"WrapStyle", "no word wrapping"},
                       {"ShadowAlign", "Middle_Right"},    {"LeftMargin", 100000},    {"OpaqueBox", 1},
                       {"ScaleX", "wide"}};
  ASSERT_TRUE(s.LoadFromJSON(&js));
  EXPECT_EQ(E_Wrap_Style::WS_NO_WORDWRAP, s.WrapStyle());
  EXPECT_EQ(EAlignment::MIDDLE_RIGHT, s.ShadowAlign());
  EXPECT_EQ(EAlignment::TOP_LEFT, s.Align());
  EXPECT_EQ("", s.Name());
  EXPECT_EQ("", s.AssStyleName());
  EXPECT_EQ(0.0, s.ScaleX());
  EXPECT_EQ(0.0, s.OutlineSize());
  EXPECT_EQ(0, s.RenderResX());
  EXPECT_EQ(0.0f, s.RescaleX());
  EXPECT_FALSE(s.FullConnexity());
  EXPECT_FALSE(s.Default_style());
  EXPECT_TRUE(s.OpaqueBox());
  EXPECT_EQ(32767, s.LeftMargin());  // out of range: clamped, not wrapped
  EXPECT_EQ("Kept", s.Font()->name());
  EXPECT_EQ(0xFFFF0000u, s.SecondaryColor().Color32());
}

TEST(StyleTextForms, OneLineAndStringList) {
  TTypeSettingEntry s;
  EXPECT_EQ(
      "[AssStyleName :Default][Default_style :False][Font :[Font |Name: Arial|File name: |Size: 40.000|Height: "
      "-40|Style: Bold]][CharsetName :][Colors, Txt: White, Out: Black, Shdw:Black@128, Sec:Black][Margin, Left:75, "
      "Right:75, Vert:62][Align :BOTTOM_CENTER][Scale X,Y: 100.00,100.00][Angle :0.00][CharSpacing :1.00][LineSpacing "
      ":0.00][LineBreak :80][WrapStyle :0][Shadow Offset: 1.00, Allign: BOTTOM_RIGHT Radius :0.00, Sharpness "
      ":1][Blur :0.00][OpaqueBox :False][FullConnexity :True][AntiAlias :0][RenderRes X,Y: 720,576]",
      s.ToString());
  TStringList lines;
  lines.Add("kept");
  s.ToStringList(lines);
  ASSERT_EQ(16, lines.Count());
  EXPECT_EQ("kept", lines.Strings(0));
  EXPECT_EQ("AssStyleName :Default, default False", lines.Strings(1));
  EXPECT_EQ("[OutlineSize :2.00][ShadowOffset:1.00][ShadowAlign :BOTTOM_RIGHT][OpaqueBox :False]", lines.Strings(7));
  EXPECT_EQ("RenderRes X:720, Y:576", lines.Strings(15));
}

TEST(StyleTextForms, RowsAsTextsAndLogEntries) {
  TTypeSettingList list;
  TTypeSettingEntry* s = list.Add();
  s->SetDefault_style(true);
  s->ScaleRenderResolution(1920, 1080);
  const std::vector<std::string> rows = s->ToStringArray();
  ASSERT_EQ(35u, rows.size());
  EXPECT_EQ("Is default style: True", rows[0]);
  EXPECT_EQ("Name: qel default", rows[1]);
  EXPECT_EQ("Ass style name: Default, default: True", rows[2]);
  EXPECT_EQ("Font details:", rows[4]);
  EXPECT_EQ(" Face name: Arial", rows[5]);
  EXPECT_EQ(" Size: 75.000", rows[7]);
  EXPECT_EQ("Left margin: 200", rows[14]);
  EXPECT_EQ("Scale X , Y: 267.00 , 188.00", rows[22]);
  EXPECT_EQ("Line wrap style: 0", rows[27]);
  EXPECT_EQ("Render resolution X , Y: 1920x1080", rows[33]);
  EXPECT_EQ("Rescale X , Y: 2.67 , 1.88", rows[34]);

  const TLogTextArray log_rows = s->ToLogTextArray();
  ASSERT_EQ(35u, log_rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    // The log rows keep format and arguments; formatted they read as the texts
    // (the font's rows without the leading blank).
    const std::string want = (i >= 5 && i < 10) ? rows[i].substr(1) : rows[i];
    EXPECT_EQ(want, log_rows[i]->text()) << i;
  }
  EXPECT_EQ("Rescale X , Y: %.2f , %.2f", log_rows[34]->format_string());
  ASSERT_EQ(2u, log_rows[34]->params().size());
  EXPECT_FLOAT_EQ(2.6666667f, static_cast<float>(log_rows[34]->params()[0].float_value()));
  EXPECT_TRUE(log_rows[4]->params().empty());
}
