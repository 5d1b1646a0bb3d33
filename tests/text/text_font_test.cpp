// The font record: defaults, setters and their reports, the height, masters
// and slaves, temporary scaling, copies and the JSON and text forms.
#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "core/rtl_exceptions.h"
#include "text/text_typesettings.h"
#include "text_test_support.h"

using namespace qel;
using qel::test::TReportRecorder;

namespace {

TFontStyles styles(std::initializer_list<TFontStyle> flags) {
  TFontStyles s;
  for (TFontStyle f : flags) s.add(f);
  return s;
}

// A style whose font reports reach a recorder.
struct TWatchedStyle {
  TTypeSettingEntry style;
  TReportRecorder rec;
  TWatchedStyle() { style.SetOnChanged(rec.handler()); }
  TQELFont& font() { return *style.Font(); }
};

}  // namespace

TEST(QelFont, NewFontAndDefaults) {
  TQELFont bare;
  EXPECT_EQ("", bare.name());
  EXPECT_EQ(0.0, bare.size());
  EXPECT_EQ(-1.0, bare.ScaleValue());
  EXPECT_EQ(0.0, bare.RatioToMasterFont());
  EXPECT_EQ(nullptr, bare.Owner());

  TTypeSettingEntry style;
  const TQELFont& f = *style.Font();
  EXPECT_EQ(&style, f.Owner());
  EXPECT_EQ("Arial", f.name());
  EXPECT_EQ("", f.file_name());
  EXPECT_EQ(40.0, f.size());
  EXPECT_EQ(styles({fsBold}), f.style());
  EXPECT_EQ(-40, f.Height());
  EXPECT_FALSE(f.Modified());
}

TEST(QelFont, HeightRoundsHalvesToEven) {
  const struct {
    double size;
    int32_t height;
  } cases[] = {{40.5, -40}, {41.5, -42}, {40.4, -40}, {40.6, -41}, {0, 0},
               // Sizes from stored projects beyond the height's range saturate.
               {3e9, std::numeric_limits<int32_t>::min()}, {-3e9, std::numeric_limits<int32_t>::max()},
               {2147483648.0, std::numeric_limits<int32_t>::min()}};
  for (const auto& c : cases) {
    TQELFont f;
    f.Setsize(c.size);
    EXPECT_EQ(c.height, f.Height()) << c.size;
  }
}

TEST(QelFont, SettersReportOnceThroughTheOwner) {
  TWatchedStyle w;
  w.font().Setname("Arial");  // same text: nothing
  w.font().Setname("arial");  // case matters for the setter
  w.font().Setfile_name("/fonts/a.ttf");
  w.font().Setsize(40.0);
  w.font().Setsize(30.0);
  w.font().Setstyle(styles({fsBold}));
  w.font().Setstyle(styles({fsItalic, fsUnderline}));
  EXPECT_EQ((std::vector<std::string>{"Font.name", "Font.file_name", "Font.size", "Font.style"}), w.rec.texts());
  EXPECT_TRUE(w.font().Modified());
  EXPECT_TRUE(w.style.Modified());

  TQELFont other;
  other.Setname("ARIAL");
  other.Setfile_name("/FONTS/A.TTF");
  other.Setsize(30.0);
  other.Setstyle(styles({fsItalic, fsUnderline}));
  EXPECT_TRUE(w.font().SameFont(other));
  other.Setsize(30.5);
  EXPECT_FALSE(w.font().SameFont(other));
}

TEST(QelFont, HeightWritesSizeWithoutCascade) {
  TWatchedStyle master, slave;
  master.font().Setsize(30.0);
  slave.font().Setsize(15.0);
  master.font().AddSlave(&slave.font());
  master.rec.clear();
  slave.rec.clear();

  master.font().SetHeight(-30);
  master.font().SetHeight(30);
  EXPECT_TRUE(master.rec.texts().empty());
  master.font().SetHeight(24);
  EXPECT_EQ(24.0, master.font().size());
  EXPECT_EQ((std::vector<std::string>{"Font.size"}), master.rec.texts());
  EXPECT_EQ(15.0, slave.font().size());
  EXPECT_TRUE(slave.rec.texts().empty());
  master.font().ClearSlaves();
}

TEST(QelFont, HeightWrittenBackKeepsAFractionalSize) {
  TQELFont f;
  f.Setsize(40.5);
  f.SetHeight(f.Height());
  EXPECT_EQ(40.5, f.size());
  f.SetHeight(-41);
  EXPECT_EQ(41.0, f.size());
}

TEST(QelFont, SlavesFollowTheMasterInTheirRatio) {
  TWatchedStyle master, slave, grand;
  master.font().Setsize(40);
  slave.font().Setsize(20);
  grand.font().Setsize(10);
  master.font().AddSlave(&slave.font());
  slave.font().AddSlave(&grand.font());
  EXPECT_DOUBLE_EQ(0.5, slave.font().RatioToMasterFont());
  master.rec.clear();
  slave.rec.clear();
  grand.rec.clear();

  master.font().Setsize(60);
  EXPECT_EQ(30.0, slave.font().size());
  EXPECT_EQ(15.0, grand.font().size());
  EXPECT_EQ((std::vector<std::string>{"Font.size"}), master.rec.texts());
  EXPECT_EQ((std::vector<std::string>{"Font.size"}), slave.rec.texts());
  EXPECT_EQ((std::vector<std::string>{"Font.size"}), grand.rec.texts());

  // A second AddSlave keeps the first ratio.
  master.font().AddSlave(&slave.font());
  EXPECT_DOUBLE_EQ(0.5, slave.font().RatioToMasterFont());
  EXPECT_EQ(1u, master.font().SlaveFonts().size());

  master.font().ClearSlaves();
  EXPECT_EQ(0.0, slave.font().RatioToMasterFont());
  EXPECT_TRUE(master.font().SlaveFonts().empty());
  master.font().Setsize(80);
  EXPECT_EQ(30.0, slave.font().size());
  slave.font().ClearSlaves();
}

TEST(QelFont, MasterOfSizeZeroAttachesWithoutRatio) {
  TQELFont master, slave;
  slave.Setsize(20);
  master.AddSlave(&slave);
  EXPECT_EQ(0.0, slave.RatioToMasterFont());
  ASSERT_EQ(1u, master.SlaveFonts().size());
  master.Setsize(50);
  EXPECT_EQ(20.0, slave.size());
  master.ClearSlaves();
}

TEST(QelFont, SlaveDestroyedWhileAttachedLeavesTheMaster) {
  TQELFont master;
  master.Setsize(40);
  auto slave = std::make_unique<TQELFont>();
  slave->Setsize(20);
  TQELFont kept;
  kept.Setsize(10);
  master.AddSlave(slave.get());
  master.AddSlave(&kept);
  slave.reset();
  ASSERT_EQ(1u, master.SlaveFonts().size());
  EXPECT_EQ(&kept, master.SlaveFonts()[0]);
  master.Setsize(80);  // must not write through the freed slave
  EXPECT_EQ(20.0, kept.size());

  // A master that goes first leaves its slaves alive and unlinked.
  auto master2 = std::make_unique<TQELFont>();
  master2->Setsize(10);
  master2->AddSlave(&kept);
  master2.reset();
  kept.Setsize(5);
  EXPECT_EQ(5.0, kept.size());
  master.ClearSlaves();
}

TEST(QelFont, TemporaryScaling) {
  TWatchedStyle w;
  w.rec.clear();
  w.font().Scale(2);
  w.font().Scale(2);
  EXPECT_EQ(80.0, w.font().size());
  EXPECT_EQ(2.0, w.font().ScaleValue());
  w.font().UnScale();
  EXPECT_EQ(40.0, w.font().size());
  EXPECT_EQ(-1.0, w.font().ScaleValue());
  w.font().UnScale();
  EXPECT_EQ(40.0, w.font().size());
  EXPECT_TRUE(w.rec.texts().empty());
}

TEST(QelFont, AssignToCopiesFaceSizeStyleAndFlag) {
  TWatchedStyle src, dst;
  src.font().Setname("DejaVu Sans");
  src.font().Setfile_name("/f/d.ttf");
  src.font().Setsize(33);
  src.font().Setstyle(styles({fsItalic}));
  src.font().Scale(2);
  TQELFont slave;
  slave.Setsize(10);
  src.font().AddSlave(&slave);
  dst.rec.clear();

  dst.font().Assign(src.font());
  EXPECT_EQ("DejaVu Sans", dst.font().name());
  EXPECT_EQ("/f/d.ttf", dst.font().file_name());
  EXPECT_EQ(66.0, dst.font().size());
  EXPECT_EQ(styles({fsItalic}), dst.font().style());
  EXPECT_TRUE(dst.font().Modified());
  EXPECT_EQ(-1.0, dst.font().ScaleValue());
  EXPECT_TRUE(dst.font().SlaveFonts().empty());
  EXPECT_EQ(&dst.style, dst.font().Owner());
  EXPECT_EQ((std::vector<std::string>{"Font.size"}), dst.rec.texts());

  TStringList not_a_font;
  EXPECT_THROW(src.font().AssignTo(not_a_font), EConvertError);
  src.font().ClearSlaves();
}

TEST(QelFont, StyleTextInJson) {
  const struct {
    const char* text;
    TFontStyles set;
  } cases[] = {{"bold", styles({fsBold})},
               {"Bold, Italic", styles({fsBold, fsItalic})},
               {"heavy", styles({})},
               {"STRIKEOUT\tunderline\r\nbold", styles({fsBold, fsUnderline, fsStrikeOut})},
               {"", styles({})},
               {",,italic,", styles({fsItalic})}};
  for (const auto& c : cases) EXPECT_EQ(c.set, TQELFont::style_from_json_text(c.text)) << c.text;
  EXPECT_EQ("bold,italic,underline,strikeout",
            TQELFont::style_json_text(styles({fsStrikeOut, fsUnderline, fsItalic, fsBold})));
  EXPECT_EQ("", TQELFont::style_json_text(styles({})));
}

TEST(QelFont, JsonRoundTripAndRefusal) {
  TTypeSettingEntry owner;
  TQELFont& f = *owner.Font();
  const TLogJson js = f.ToJSON();
  EXPECT_EQ(R"({"ClassName":"TQELFont","name":"Arial","file_name":"","size":40.0,"style":"bold","ScaleValue":-1.0})",
            js.dump());

  TQELFont g;
  g.Setname("x");
  g.Setsize(12.25);
  g.Setstyle(styles({fsUnderline}));
  g.Setfile_name("/a/b.otf");
  g.Scale(2);
  const TLogJson gj = g.ToJSON();
  ASSERT_TRUE(f.LoadFromJSON(&gj));
  EXPECT_EQ("x", f.name());
  EXPECT_EQ("/a/b.otf", f.file_name());
  EXPECT_EQ(24.5, f.size());
  EXPECT_EQ(styles({fsUnderline}), f.style());
  EXPECT_EQ(2.0, f.ScaleValue());
  EXPECT_FALSE(f.Modified());  // loads write fields without reports

  TLogJson other = gj;
  other["ClassName"] = "TTypeSettingEntry";
  other["name"] = "changed";
  EXPECT_FALSE(f.LoadFromJSON(&other));
  EXPECT_FALSE(f.LoadFromJSON(nullptr));
  EXPECT_EQ("x", f.name());

  // Missing keys read as 0 or empty; mistyped ones too.
  const TLogJson sparse = {{"ClassName", "TQELFont"}, {"size", "big"}};
  ASSERT_TRUE(f.LoadFromJSON(&sparse));
  EXPECT_EQ("", f.name());
  EXPECT_EQ(0.0, f.size());
  EXPECT_EQ(0.0, f.ScaleValue());
}

TEST(QelFont, TextForms) {
  TQELFont f;
  f.Setname("Arial");
  f.Setfile_name("/usr/share/fonts/arial.ttf");
  f.Setsize(40.5);
  f.Setstyle(styles({fsBold, fsItalic}));
  EXPECT_EQ("[Font |Name: Arial|File name: arial.ttf|Size: 40.500|Height: -40|Style: Bold,Italic]", f.ToString());
  EXPECT_EQ((std::vector<std::string>{"> Face name: Arial", "> File name: /usr/share/fonts/arial.ttf",
                                      "> Size: 40.500", "> Height: -40", "> Style: Bold,Italic"}),
            f.ToStringArray("> "));
  const TLogTextArray rows = f.ToLogTextArray();
  ASSERT_EQ(5u, rows.size());
  EXPECT_EQ("Size: %.3f", rows[2]->format_string());
  ASSERT_EQ(1u, rows[2]->params().size());
  EXPECT_EQ(40.5, rows[2]->params()[0].float_value());
  EXPECT_EQ("Height: -40", rows[3]->text());
}
