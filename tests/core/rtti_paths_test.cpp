#include "core/utils_rtti.h"

#include <gtest/gtest.h>

#include "rtti_test_types.h"

namespace qel {

struct TPathRec {
  int32_t count = 0;
  uint16_t mode = 0;
  EShade shade = EShade::shLight;
  bool on = false;
  double ratio = 0;
  int64_t big = 0;
  TLogKinds kinds;
  std::string name;
  TShortString<4> tag;
  TInnerRec inner;
  TShape* shape = nullptr;
};
QEL_RECORD(TPathRec, 64) {
  return {QEL_F(count), QEL_F(mode),  QEL_F(shade), QEL_F(on),  QEL_F(ratio), QEL_F(big),
          QEL_F(kinds), QEL_F(name), QEL_F(tag),   QEL_F(inner), QEL_F(shape)};
}

namespace {

const TTypeInfo* rec_t() { return type_of<TPathRec>(); }

TEST(RecordPaths, TextWritesByFieldKind) {
  struct Case {
    const char* path;
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"count", "-17", true},     {"COUNT", "12x", false},    {"mode", "65535", true},
      {"shade", "true", true},    {"on", "TRUE", true},       {"ratio", "1.5", true},
      {"ratio", "1,5", false},    {"big", "-9000000000", true}, {"name", "caf\xc3\xa9", true},
      {"tag", "toolong", true},   {"shade", "dark", false},   {"nothing", "1", false},
      {"kinds:LK_INFO", "true", true}, {"kinds", "true", false}, {"kinds:LK_NONE", "true", false},
  };
  TPathRec r;
  for (const auto& c : cases) EXPECT_EQ(c.ok, rtti_set_field_text(&r, rec_t(), c.path, c.text)) << c.path;
  EXPECT_EQ(-17, r.count);
  EXPECT_EQ(65535, r.mode);
  EXPECT_EQ(EShade::shMedium, r.shade);  // true writes ordinal 1
  EXPECT_TRUE(r.on);
  EXPECT_EQ(1.5, r.ratio);
  EXPECT_EQ(-9000000000, r.big);
  EXPECT_EQ("caf\xc3\xa9", r.name);
  EXPECT_EQ("tool", r.tag.str());
  EXPECT_TRUE(r.kinds.has(LK_INFO));
  EXPECT_TRUE(rtti_set_field_text(&r, rec_t(), "shade", "2"));
  EXPECT_EQ(EShade::shDark, r.shade);
  EXPECT_TRUE(rtti_set_field_text(&r, rec_t(), "kinds:lk_info", "false"));
  EXPECT_FALSE(r.kinds.has(LK_INFO));
}

TEST(RecordPaths, PathsLeadThroughRecordsAndObjects) {
  TShape shape;
  TPathRec r;
  r.inner = {5, "in"};
  TValue v;
  EXPECT_TRUE(rtti_get_field_value(&r, rec_t(), "inner.a", v));
  EXPECT_EQ(5, v.as<int32_t>());
  EXPECT_TRUE(rtti_get_field_value(&r, rec_t(), "inner-s", v));
  EXPECT_EQ("in", v.as<std::string>());
  EXPECT_FALSE(rtti_get_field_value(&r, rec_t(), "Inner.a", v));  // names on the way are exact
  EXPECT_FALSE(rtti_get_field_value(&r, rec_t(), "shape.Width", v));  // no object
  EXPECT_FALSE(rtti_set_field_text(&r, rec_t(), "shape.Width", "3"));
  r.shape = &shape;
  EXPECT_TRUE(rtti_set_field_text(&r, rec_t(), "shape.Width", "3"));
  EXPECT_EQ(3, shape.Width);
  EXPECT_TRUE(rtti_set_field_text(&r, rec_t(), "inner.S", "changed"));
  EXPECT_EQ("changed", r.inner.s);
  EXPECT_FALSE(rtti_get_field_value(&r, rec_t(), ".count", v));  // a leading separator is part of the name
  EXPECT_FALSE(rtti_get_field_value(&r, type_of<int32_t>(), "count", v));

  TFancyShape fancy;
  fancy.Child = &shape;
  EXPECT_TRUE(rtti_set_property_text(&fancy, "Child-Caption", "deep"));
  EXPECT_EQ("deep", shape.Caption);
  EXPECT_TRUE(rtti_set_property_text(&fancy, "Inner.s", "via record"));
  EXPECT_EQ("via record", fancy.Inner.s);  // the changed record is written back
  EXPECT_TRUE(rtti_get_property_value(&fancy, "Inner.a", v));
  EXPECT_TRUE(rtti_set_property_text(&fancy, "Kinds", "[LK_DEBUG, LK_WARNING]"));
  EXPECT_EQ("[LK_DEBUG,LK_WARNING]", set_to_text(fancy.Kinds));
  EXPECT_FALSE(rtti_set_property_text(&fancy, "Kinds", "[LK_NOPE]"));
  EXPECT_EQ("[LK_DEBUG,LK_WARNING]", set_to_text(fancy.Kinds));
  EXPECT_TRUE(rtti_set_property_text(&fancy, "Shade", "shDark"));
  EXPECT_EQ(EShade::shDark, fancy.Shade);
  EXPECT_FALSE(rtti_set_property_text(&fancy, "Width", "wide"));
  EXPECT_FALSE(rtti_set_property_text(&fancy, "width", "5"));  // property names are exact
  EXPECT_FALSE(rtti_set_property_text(&fancy, "ReadOnly", "5"));
}

TEST(RecordPaths, TypedValuesOnlyOfTheSameKind) {
  TPathRec r;
  EXPECT_TRUE(rtti_set_field_value(&r, rec_t(), "name", TValue::From(std::string("typed"))));
  EXPECT_EQ("typed", r.name);
  EXPECT_FALSE(rtti_set_field_value(&r, rec_t(), "count", TValue::From(int64_t{5})));
  EXPECT_TRUE(rtti_set_field_value(&r, rec_t(), "count", TValue::From(int32_t{5})));
  EXPECT_EQ(5, r.count);
  EXPECT_FALSE(rtti_set_field_value(&r, rec_t(), "count", TValue::From(uint16_t{6})));  // other size
  TShape s;
  EXPECT_TRUE(rtti_set_property_value(&s, "Caption", TValue::From(std::string("c"))));
  EXPECT_EQ("c", s.Caption);
  EXPECT_FALSE(rtti_set_property_value(&s, "Width", TValue::From(1.0)));
}

TEST(SetNames, TextFormsAndElementSelection) {
  TLogKinds k;
  EXPECT_EQ("[]", set_to_text(k));
  EXPECT_EQ("", set_to_text(k, true));
  k.add(LK_INFO);
  EXPECT_TRUE(text_to_set(k, "[LK_DEBUG, LK_VERBOSE]"));
  EXPECT_EQ("[LK_DEBUG,LK_VERBOSE,LK_INFO]", set_to_text(k));  // added to what was there
  EXPECT_TRUE(text_to_set(k, " LK_verbose\r\n", true));
  EXPECT_EQ("LK_DEBUG,LK_INFO", set_to_text(k, true));

  // An exact name wins; a unique prefix selects its element; a prefix shared
  // by several elements selects none.
  TLogKinds p;
  EXPECT_TRUE(text_to_set(p, "LK_WARN"));
  EXPECT_EQ("[LK_WARNING]", set_to_text(p));
  EXPECT_FALSE(text_to_set(p, "[LK_, LK_ERROR]"));
  EXPECT_EQ("[LK_WARNING,LK_ERROR]", set_to_text(p));  // the good name still applied
  EXPECT_FALSE(text_to_set(p, "WARNING"));  // not a prefix

  std::vector<std::string> names;
  EXPECT_TRUE(set_to_names(&p, type_of<TLogKinds>(), names));
  EXPECT_EQ(std::vector<std::string>({"LK_WARNING", "LK_ERROR"}), names);
  int32_t not_a_set = 0;
  EXPECT_FALSE(set_to_names(&not_a_set, type_of<int32_t>(), names));
  EXPECT_EQ("", set_to_text(&not_a_set, type_of<int32_t>()));
  EXPECT_FALSE(set_change_elements(&not_a_set, type_of<int32_t>(), {"LK_INFO"}, false));
}

}  // namespace
}  // namespace qel
