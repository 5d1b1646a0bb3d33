#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/U_enhanced_collections.h"
#include "core/rtl_classes.h"
#include "core/rtl_exceptions.h"
#include "rtti_test_types.h"

namespace qel {
namespace {

std::vector<std::string> lines_of(const TStringList& l) { return l.Lines(); }

TEST(PublishedProperties, TextOfSimpleObjectsAndCollections) {
  TShape s;
  s.Width = 5;
  s.Enabled = true;
  s.Caption = "it's";
  EXPECT_EQ("(Width=5, Enabled=True, Caption='it''s')", published_properties_to_text(&s));

  TItemsT items;
  items.Add()->A = 1;
  items.Add()->A = 2;
  EXPECT_EQ("(TItemT#2[ (A=1), (A=2) ])", published_properties_to_text(&items));
  TItemsT none;
  EXPECT_EQ("(TItemT#0[  ])", published_properties_to_text(&none));
}

TEST(PublishedProperties, TextReadsBackIntoAnObjectOfTheSameClass) {
  TShape child;
  child.Width = 3;
  child.Caption = "a \"quoted\" 'child'";
  TFancyShape src;
  src.Width = -7;
  src.Caption = "";
  src.Ratio = 0.1 + 0.2;  // needs every digit to come back exactly
  src.Big = std::numeric_limits<int64_t>::min();
  src.Kinds.add(LK_DEBUG).add(LK_INFO).add(LK_ERROR);
  src.Shade = EShade::shDark;
  src.ReadOnly = 3;
  src.Child = &child;
  const std::string text = published_properties_to_text(&src);

  TShape child2;
  TFancyShape back;
  back.Child = &child2;
  back.Caption = "was";
  ASSERT_TRUE(published_properties_from_text(&back, text)) << text;
  EXPECT_EQ(-7, back.Width);
  EXPECT_EQ("", back.Caption);
  EXPECT_EQ(src.Ratio, back.Ratio);
  EXPECT_EQ(src.Big, back.Big);
  EXPECT_EQ(src.Kinds, back.Kinds) << text;
  EXPECT_EQ(EShade::shDark, back.Shade);
  EXPECT_EQ(0, back.ReadOnly);  // read-only entries are skipped
  EXPECT_EQ(child.Caption, child2.Caption);
  EXPECT_EQ(3, child2.Width);
  back.ReadOnly = 3;
  EXPECT_TRUE(same_published_properties(&src, &back));

  THolder h;
  h.Items.Add()->A = 4;
  h.Items.Add()->A = 5;
  THolder h2;
  h2.Items.Add()->A = 9;
  ASSERT_TRUE(published_properties_from_text(&h2, published_properties_to_text(&h)));
  ASSERT_EQ(2, h2.Items.Count());
  EXPECT_EQ(0, h2.Lines.Count());  // an object without properties: its group is passed over
  EXPECT_EQ(5, h2.Items.GetItem(1)->A);
  TItemsT none, some;
  some.Add();
  ASSERT_TRUE(published_properties_from_text(&some, published_properties_to_text(&none)));
  EXPECT_EQ(0, some.Count());
}

TEST(PublishedProperties, ReaderEdgeCases) {
  struct Case {
    const char* text;
    bool ok;
    int32_t width;
  };
  const Case cases[] = {
      {"(Width=8)", true, 8},
      {"Header(Width=8, Enabled=True)", true, 8},  // a leading section name is passed over
      {"(Width =8)", true, 1},                     // the blank belongs to the name: ignored
      {"(Width=eight)", true, 1},                  // not a number: keeps its value
      {"(width=9)", true, 9},                      // names ignore case
      {"(Width=8; Enabled=True)", false, 1},
      {"(Width=8=9)", true, 1},  // a token error ends reading with what was read
      {"(Width=8 ! )", true, 1},
      {"(Width=8", true, 1},
  };
  for (const auto& c : cases) {
    TShape s;
    s.Width = 1;
    EXPECT_EQ(c.ok, published_properties_from_text(&s, c.text)) << c.text;
    EXPECT_EQ(c.width, s.Width) << c.text;
  }
  TFancyShape f;
  EXPECT_THROW(published_properties_from_text(&f, "(Shade=shNone)"), EConvertError);
  EXPECT_THROW(published_properties_from_text(&f, "(Kinds='LK_DEBUG,LK_BOGUS')"), EConvertError);
  TObject bare;
  EXPECT_FALSE(published_properties_from_text(&bare, "(A=1)"));

  std::string name, value;
  const std::string t = "  Caption='a''b' rest";
  const char* p = t.data();
  EXPECT_TRUE(read_property_token(p, t.data() + t.size(), name, value));
  EXPECT_EQ("Caption", name);
  EXPECT_EQ("a'b", value);
  const std::string bad = "x=1 ?";
  p = bad.data();
  EXPECT_FALSE(read_property_token(p, bad.data() + bad.size(), name, value));
  EXPECT_EQ("Syntax error", name);
  EXPECT_EQ("Invalid character \"?\"", value);

  const std::string group = "a(\"(\" b) c) tail";
  p = group.data() + 2;
  skip_property_group(p, group.data() + group.size());
  EXPECT_EQ(" c) tail", std::string(p));
  const std::string single = "a('(' b, 'it''s )') c) tail";  // strings are written in single quotes
  p = single.data() + 2;
  skip_property_group(p, single.data() + single.size());
  EXPECT_EQ(" c) tail", std::string(p));
  const std::string open = "(never closed";
  p = open.data() + 1;
  skip_property_group(p, open.data() + open.size());
  EXPECT_EQ(open.data() + 1, p);
}

TEST(PublishedProperties, EqualityAndTheDifferenceReport) {
  EXPECT_TRUE(same_published_properties(nullptr, nullptr));
  TShape a, b;
  EXPECT_FALSE(same_published_properties(&a, nullptr));
  TFancyShape fa, fb;
  fa.Ratio = 1.00001;
  fb.Ratio = 1.00005;
  EXPECT_TRUE(same_published_properties(&fa, &fb));
  TStringList lines;
  EXPECT_TRUE(compare_objects_report(&fa, &fb, lines));
  ASSERT_EQ(1, lines.Count());
  EXPECT_EQ(0u, lines.Strings(0).rfind("changed Ratio \"1.00001\" -> \"1.00005\"", 0));
  EXPECT_EQ(&fb, lines.Objects(0));

  fb.Ratio = std::nan("");
  EXPECT_FALSE(same_published_properties(&fa, &fb));
  fa.Ratio = std::nan("");
  EXPECT_TRUE(same_published_properties(&fa, &fb));
  EXPECT_FALSE(same_published_properties(&fa, &a));  // other classes

  lines.Clear();
  EXPECT_TRUE(compare_objects_report(nullptr, &b, lines));
  EXPECT_TRUE(compare_objects_report(&a, nullptr, lines));
  EXPECT_TRUE(compare_objects_report(&a, &fa, lines));
  EXPECT_EQ(std::vector<std::string>({"added", "removed", "lost"}), lines_of(lines));
  lines.Clear();
  EXPECT_FALSE(compare_objects_report(nullptr, nullptr, lines));

  a.Width = 1;
  b.Width = 2;
  a.Caption = "x";
  TStringList exclude;
  exclude.Add("caption");
  EXPECT_TRUE(compare_objects_report(&a, &b, lines, &exclude));
  EXPECT_EQ(std::vector<std::string>({"changed Width \"1\" -> \"2\""}), lines_of(lines));
}

TEST(PublishedProperties, CollectionReportLines) {
  auto make = [](TItemsT& c, std::initializer_list<int> values) {
    for (int v : values) c.Add()->A = v;
  };
  TItemsT c1, c2;
  make(c1, {1, 2});
  make(c2, {2, 1});
  TStringList lines;
  compare_objects_report(&c1, &c2, lines);
  EXPECT_EQ(std::vector<std::string>({"moved down from 0 to 1", "moved up from 1 to 0"}), lines_of(lines));

  TItemsT longer, shorter;
  make(longer, {1, 2, 3});
  make(shorter, {1, 3});
  lines.Clear();
  compare_objects_report(&longer, &shorter, lines);
  EXPECT_EQ(std::vector<std::string>({"remItems", "removed"}), lines_of(lines));
  EXPECT_EQ(longer.Items(1), lines.Objects(1));
  lines.Clear();
  compare_objects_report(&shorter, &longer, lines);
  EXPECT_EQ(std::vector<std::string>({"addItems", "added"}), lines_of(lines));
  lines.Clear();
  compare_objects_report(&shorter, &longer, lines, nullptr, true);
  EXPECT_EQ(1, lines.Count());

  TItemsT d1, d2;
  make(d1, {1, 2});
  make(d2, {1, 7});
  lines.Clear();
  compare_objects_report(&d1, &d2, lines);
  EXPECT_EQ(std::vector<std::string>({"changed A \"2\" -> \"7\""}), lines_of(lines));
  lines.Clear();
  EXPECT_FALSE(compare_objects_report(&d1, &d2, lines, nullptr, false, false));
}

TEST(PublishedProperties, ChangedNames) {
  THolder a, b;
  a.Items.Add();
  TStringList names;
  EXPECT_FALSE(changed_published_properties(&a, nullptr, &names));
  EXPECT_TRUE(changed_published_properties(&a, &b, &names));
  EXPECT_EQ(std::vector<std::string>({"Items"}), lines_of(names));
  TFancyShape fa, fb;
  TShape ca, cb;
  fa.Child = &ca;
  fb.Child = &cb;
  cb.Caption = "other";
  fb.Ratio = 1e-9;  // any difference counts here
  names.Clear();
  std::vector<const TPropInfo*> infos;
  changed_published_properties(&fa, &fb, &names, &infos);
  EXPECT_EQ(std::vector<std::string>({"Ratio", "Caption"}), lines_of(names));
  ASSERT_EQ(2u, infos.size());
  EXPECT_EQ(TShape::StaticClassInfo()->find("Caption"), infos[1]);
}

}  // namespace
}  // namespace qel
