// Style lists and overrides: searches, the default style, merges, copies,
// sizes, font paths, and round trips through the object store.
#include <gtest/gtest.h>

#include "core/loadsave_base.h"
#include "core/rtl_exceptions.h"
#include "core/rtl_stream.h"
#include "text/text_typesettings.h"

using namespace qel;

namespace {

TTypeSettingEntry* add_named(TTypeSettingList& list, const std::string& name, const std::string& ass = "") {
  TTypeSettingEntry* s = list.Add();
  s->SetName(name);
  s->SetAssStyleName(ass);
  return s;
}

}  // namespace

TEST(StyleList, DefaultStyleOfAnEmptyList) {
  TTypeSettingList list;
  EXPECT_EQ(TYPESETTINGS_UNDEFINED, list.list_type());
  TTypeSettingEntry* d = list.default_style();
  ASSERT_EQ(1, list.Count());
  EXPECT_EQ("Default", d->Name());
  EXPECT_EQ("Default", d->AssStyleName());
  EXPECT_EQ(d, list.default_style());
  EXPECT_TRUE(d->Default_style());
  EXPECT_EQ(1, list.Count());
  EXPECT_EQ("Default", list.default_style_name());
}

TEST(StyleList, SearchesByNameAndAssName) {
  TTypeSettingList list;
  TTypeSettingEntry* first = add_named(list, "A", "First");
  TTypeSettingEntry* second = add_named(list, "a", "");
  TTypeSettingEntry* third = add_named(list, "B", "");

  EXPECT_EQ(second, list.GetSettingOf("A"));
  TTypeSettingEntry* found = third;
  EXPECT_TRUE(list.FindByName("a", found));
  EXPECT_EQ(first, found);
  EXPECT_FALSE(list.FindByName("zz", found));
  EXPECT_EQ(nullptr, found);
  int index = 5;
  EXPECT_TRUE(list.FindSettingIndex("A", index));
  EXPECT_EQ(1, index);
  EXPECT_FALSE(list.FindSettingIndex("zz", index));
  EXPECT_EQ(-1, index);
  EXPECT_EQ(nullptr, list.GetSettingOf("zz"));

  // FindByAss reads the ASS style name, or the name when it is empty.
  found = third;
  EXPECT_TRUE(list.FindByAss("FIRST", found));
  EXPECT_EQ(first, found);
  EXPECT_TRUE(list.FindByAss("b", found));
  EXPECT_EQ(third, found);
  EXPECT_FALSE(list.FindByAss("zz", found));
  EXPECT_EQ(third, found);  // untouched

  EXPECT_TRUE(list.FindOrAddByAss("B", found));
  EXPECT_EQ(third, found);
  EXPECT_EQ(3, list.Count());
  EXPECT_TRUE(list.FindOrAddByAss("New", found));
  EXPECT_EQ(4, list.Count());
  EXPECT_EQ("New", found->Name());
  EXPECT_EQ("New", found->AssStyleName());
  EXPECT_TRUE(list.FindOrAddByName("first", found));  // "First" is an ASS name only
  EXPECT_EQ(5, list.Count());

  EXPECT_EQ(nullptr, list.GetUsedSetting("other", false));
  TTypeSettingEntry* made = list.GetUsedSetting("other", true);
  ASSERT_NE(nullptr, made);
  EXPECT_EQ("other", made->Name());
  EXPECT_EQ(made, list.GetUsedSetting("OTHER", true));
  EXPECT_TRUE(list.StyleExists("Other"));
  EXPECT_FALSE(list.StyleExists("Fourth"));

  EXPECT_THROW(list.GetSettings(list.Count()), EListError);
  EXPECT_THROW(list.GetSettings(-1), EListError);
  EXPECT_EQ(list.Count(), static_cast<int>(list.ToArray().size()));
  EXPECT_EQ(first, list.ToArray()[0]);
}

TEST(StyleList, DefaultStyleNameFlagsTheLastOfThatName) {
  TTypeSettingList list;
  TTypeSettingEntry* a1 = add_named(list, "A");
  TTypeSettingEntry* a2 = add_named(list, "a");
  list.set_default_style_name("a");
  EXPECT_FALSE(a1->Default_style());
  EXPECT_TRUE(a2->Default_style());
  EXPECT_EQ(a2, list.default_style());
  list.set_default_style_name("none");
  EXPECT_FALSE(a1->Default_style() || a2->Default_style());
  list.set_default_style(a1);
  EXPECT_EQ("A", list.default_style_name());
  list.set_default_style(nullptr);
  EXPECT_EQ(a1, list.default_style());
}

TEST(StyleList, MergeOfOneStyleGoesIntoTheDefaultStyle) {
  TTypeSettingList target;
  add_named(target, "T1", "X");
  TTypeSettingEntry* t2 = add_named(target, "T2", "Y");
  add_named(target, "T3", "Z");
  target.set_default_style(t2);

  TTypeSettingList source;
  TTypeSettingEntry* only = add_named(source, "S", "Other");
  only->SetAngle(33);
  target.Merge(&source);
  EXPECT_EQ(3, target.Count());
  EXPECT_EQ(33.0, t2->Angle());
  EXPECT_EQ("S", t2->Name());
  EXPECT_EQ("Y", t2->AssStyleName());
  EXPECT_TRUE(only->Default_style());
  EXPECT_TRUE(t2->Default_style());

  // Into an empty list: its "Default" style takes the values.
  TTypeSettingList empty;
  empty.Merge(&source);
  ASSERT_EQ(1, empty.Count());
  EXPECT_EQ(33.0, empty.GetSettings(0)->Angle());
}

TEST(StyleList, MergeOfSeveralStylesMatchesByAssName) {
  TTypeSettingList source;
  TTypeSettingEntry* s1 = add_named(source, "One", "AssOne");
  TTypeSettingEntry* s2 = add_named(source, "Two", "AssTwo");
  s1->SetScaleX(50);
  s2->Font()->Setsize(21);
  s2->SetDefault_style(true);

  TTypeSettingList empty;
  empty.Merge(&source);
  ASSERT_EQ(2, empty.Count());
  const struct {
    int index;
    const char* name;
    const char* ass;
    double scale_x;
    double size;
    bool def;
  } rows[] = {{0, "One", "AssOne", 50, 40, false}, {1, "Two", "AssTwo", 100, 21, true}};
  for (const auto& r : rows) {
    TTypeSettingEntry* s = empty.GetSettings(r.index);
    EXPECT_EQ(r.name, s->Name());
    EXPECT_EQ(r.ass, s->AssStyleName());
    EXPECT_EQ(r.scale_x, s->ScaleX());
    EXPECT_EQ(r.size, s->Font()->size());
    EXPECT_EQ(r.def, s->Default_style());
  }

  // Into a list that has one of them: that one is merged, the other added.
  TTypeSettingList partial;
  TTypeSettingEntry* keep = add_named(partial, "Mine", "asstwo");
  partial.Merge(&source);
  EXPECT_EQ(2, partial.Count());
  EXPECT_EQ(21.0, keep->Font()->size());
  EXPECT_EQ("Two", keep->Name());
  EXPECT_EQ("asstwo", keep->AssStyleName());

  // Merging one style finds its target by ASS name, or does nothing.
  TTypeSettingEntry lone;
  lone.SetAssStyleName("ASSONE");
  lone.SetAngle(9);
  partial.Merge(&lone);
  EXPECT_EQ(9.0, partial.GetSettings(1)->Angle());
  lone.SetAssStyleName("nowhere");
  partial.Merge(&lone);
  EXPECT_EQ(2, partial.Count());
}

TEST(StyleList, OverrideDuplicatesCopiesOverNamesakesOnly) {
  TTypeSettingList mine;
  TTypeSettingEntry* m1 = add_named(mine, "Title", "T");
  TTypeSettingEntry* m2 = add_named(mine, "title", "T2");
  add_named(mine, "Body");
  TTypeSettingList theirs;
  TTypeSettingEntry* t = add_named(theirs, "TITLE", "");
  t->SetAngle(45);
  add_named(theirs, "New");
  mine.override_duplicates(&theirs);
  EXPECT_EQ(3, mine.Count());
  EXPECT_EQ(0.0, m1->Angle());
  EXPECT_EQ(45.0, m2->Angle());
  EXPECT_EQ("TITLE", m2->Name());
  EXPECT_EQ("TITLE", m2->AssStyleName());  // the raw empty ASS name came along
  mine.override_duplicates(nullptr);
}

TEST(StyleList, AdjustSizeRoundsHalvesToEven) {
  TTypeSettingList list;
  list.Add()->Font()->Setsize(41);
  list.Add()->Font()->Setsize(43);
  list.Add()->Font()->Setsize(45);
  list.ClearModified();
  list.adjust_size(0.5);
  EXPECT_EQ(20.0, list.GetSettings(0)->Font()->size());
  EXPECT_EQ(22.0, list.GetSettings(1)->Font()->size());
  EXPECT_EQ(22.0, list.GetSettings(2)->Font()->size());
  EXPECT_TRUE(list.Modified());
  list.ClearModified();
  EXPECT_TRUE(list.Modified());  // fonts keep their flags
}

TEST(StyleList, FontPathsAndFileList) {
  TTypeSettingList list;
  list.Add()->Font()->Setfile_name("fonts/a.ttf");
  list.Add();
  list.Add()->Font()->Setfile_name("/abs/b.ttf");
  list.Add()->Font()->Setfile_name("/tpl/fonts/a.ttf");

  EXPECT_EQ(3, list.Build_File_List(nullptr));
  TStringList files;
  EXPECT_EQ(3, list.Build_File_List(&files));
  EXPECT_EQ((std::vector<std::string>{"fonts/a.ttf", "/abs/b.ttf", "/tpl/fonts/a.ttf"}), files.Lines());

  list.make_path_absolute("/tpl");
  EXPECT_EQ("/tpl/fonts/a.ttf", list.GetSettings(0)->Font()->file_name());
  EXPECT_EQ("", list.GetSettings(1)->Font()->file_name());
  EXPECT_EQ("/abs/b.ttf", list.GetSettings(2)->Font()->file_name());

  list.make_path_relative("/tpl");
  EXPECT_EQ("./fonts/a.ttf", list.GetSettings(0)->Font()->file_name());
  EXPECT_EQ("", list.GetSettings(1)->Font()->file_name());
  // Every absolute path shares the root with the template's folder.
  EXPECT_EQ("../abs/b.ttf", list.GetSettings(2)->Font()->file_name());
}

TEST(StyleList, AssignCopiesTypeAndStyles) {
  TTypeSettingList source;
  source.set_list_type(TYPESETTINGS_GRAPHIC_TEMPLATE);
  add_named(source, "A", "AA")->SetAngle(1);
  add_named(source, "B")->SetDefault_style(true);
  TTypeSettingList copy;
  add_named(copy, "old");
  copy.Assign(source);
  EXPECT_EQ(TYPESETTINGS_GRAPHIC_TEMPLATE, copy.list_type());
  ASSERT_EQ(2, copy.Count());
  EXPECT_EQ("A", copy.GetSettings(0)->Name());
  EXPECT_EQ("AA", copy.GetSettings(0)->AssStyleName());
  EXPECT_EQ(1.0, copy.GetSettings(0)->Angle());
  EXPECT_TRUE(copy.GetSettings(1)->Default_style());
  EXPECT_NE(source.GetSettings(0), copy.GetSettings(0));

  TTypeSettingsOverrides not_a_list;
  EXPECT_THROW(copy.Assign(not_a_list), EConvertError);
}

TEST(StyleList, OverridesByName) {
  TStringList owner;
  TTypeSettingsOverrides overrides(&owner);
  EXPECT_EQ(&owner, overrides.Owner());
  TTypeSettingLisOverride* item = overrides.Add();
  EXPECT_EQ("", item->Name());
  EXPECT_EQ(0, item->TypeSettingList()->Count());
  item->SetName("/menus/Blue.qmt");
  add_named(*item->TypeSettingList(), "Title");

  TTypeSettingList* found = nullptr;
  EXPECT_TRUE(overrides.GetTypeSettingList("/MENUS/blue.QMT", found));
  EXPECT_EQ(item->TypeSettingList(), found);
  EXPECT_FALSE(overrides.GetTypeSettingList("/menus/red.qmt", found));
  EXPECT_EQ(nullptr, found);
  TTypeSettingLisOverride* o = item;
  EXPECT_FALSE(overrides.GetTypeSettingListOverride("x", o));
  EXPECT_EQ(nullptr, o);

  TTypeSettingLisOverride* other = overrides.Add();
  item->AssignTo(*other);
  EXPECT_EQ("/menus/Blue.qmt", other->Name());
  ASSERT_EQ(1, other->TypeSettingList()->Count());
  EXPECT_NE(item->TypeSettingList()->GetSettings(0), other->TypeSettingList()->GetSettings(0));
  TTypeSettingEntry not_an_override;
  EXPECT_THROW(item->AssignTo(not_an_override), EConvertError);
}

// ---------------------------------------------------------------------------
// The object store keeps the stored properties in the orders the classes give.

namespace {

std::vector<std::string> prop_names(const TClassInfo* info) {
  std::vector<std::string> out;
  for (const TPropInfo& p : info->props()) out.push_back(p.name);
  return out;
}

// Captures obj, writes the store in its binary form, reads it back and
// restores it into target.
void store_round_trip(TObject* obj, TObject* target) {
  TLoadSave store;
  ASSERT_EQ(0, store.read_class("item", 0, obj));
  TMemoryStream m;
  store.SaveToStream(m, sst_binary);
  m.SetPosition(0);
  TLoadSave back;
  ASSERT_GT(back.LoadFromStream(m), 0);
  ASSERT_TRUE(back.write_class("item", 0, target));
  EXPECT_TRUE(back.same_class("item", 0, target));
}

void fill(TTypeSettingEntry& s, int k) {
  s.SetName("Style " + std::to_string(k));
  s.SetAssStyleName("Ass" + std::to_string(k));
  s.Font()->Setname("DejaVu Sans");
  s.Font()->Setfile_name("/f/" + std::to_string(k) + ".ttf");
  s.Font()->Setsize(30.5 + k);
  s.Font()->Setstyle(TFontStyles{}.add(fsItalic).add(fsStrikeOut));
  s.SetCharsetName("CP1251");
  s.Settext("#102030@40");
  s.Setoutline("#A0B0C0");
  s.Setshadow("#010203@5");
  s.SetSecondary("#FFEEDD");
  s.SetLeftMargin(static_cast<int16_t>(10 + k));
  s.SetRightMargin(11);
  s.SetVertMargin(12);
  s.SetAlign(EAlignment::MIDDLE_RIGHT);
  s.SetOutlineSize(2.25);
  s.SetShadowOffset(3.5);
  s.SetShadowAlign(EAlignment::TOP_CENTER);
  s.SetOpaqueBox(true);
  s.SetScaleX(90);
  s.SetScaleY(110);
  s.SetAngle(-12.5);
  s.SetCharSpacing(0.5);
  s.SetLineSpacing(4);
  s.SetLineBreak(60);
  s.SetWrapStyle(E_Wrap_Style::WS_BOTTOM_WIDER);
  s.SetShadowRadius(1.25);
  s.SetShadowSharpness(7);
  s.SetBlur(0.75);
  s.SetFullConnexity(false);
  s.SetAntiAlias(3);
  s.SetRenderResX(1280);
  s.SetRenderResY(720);
}

void expect_same_style(const TTypeSettingEntry& a, const TTypeSettingEntry& b) {
  EXPECT_EQ(a.Name(), b.Name());
  EXPECT_EQ(a.AssStyleName(), b.AssStyleName());
  EXPECT_EQ(a.Font()->name(), b.Font()->name());
  EXPECT_EQ(a.Font()->file_name(), b.Font()->file_name());
  EXPECT_EQ(a.Font()->size(), b.Font()->size());
  EXPECT_EQ(a.Font()->style(), b.Font()->style());
  EXPECT_EQ(a.build_ass_style_line(), b.build_ass_style_line());
  EXPECT_EQ(a.ToString(), b.ToString());
  EXPECT_EQ(a.Blur(), b.Blur());
  EXPECT_EQ(a.LineSpacing(), b.LineSpacing());
  EXPECT_EQ(a.ShadowAlign(), b.ShadowAlign());
  EXPECT_EQ(a.WrapStyle(), b.WrapStyle());
}

}  // namespace

TEST(StyleStore, StoredPropertiesInTheirOrder) {
  EXPECT_EQ((std::vector<std::string>{"name", "file_name", "size", "Height", "style"}),
            prop_names(TQELFont::StaticClassInfo()));
  EXPECT_EQ((std::vector<std::string>{"Name", "AssStyleName", "Default_style", "Font", "CharsetName", "text",
                                      "outline", "shadow", "Secondary", "LeftMargin", "RightMargin", "VertMargin",
                                      "Align", "OutlineSize", "ShadowOffset", "ShadowAlign", "OpaqueBox", "ScaleX",
                                      "ScaleY", "Angle", "CharSpacing", "LineSpacing", "LineBreak", "WrapStyle",
                                      "ShadowRadius", "ShadowSharpness", "Blur", "FullConnexity", "AntiAlias",
                                      "RenderResX", "RenderResY"}),
            prop_names(TTypeSettingEntry::StaticClassInfo()));
  EXPECT_EQ((std::vector<std::string>{"list_type"}), prop_names(TTypeSettingList::StaticClassInfo()));
  EXPECT_EQ((std::vector<std::string>{"Name", "TypeSettingList"}),
            prop_names(TTypeSettingLisOverride::StaticClassInfo()));
}

TEST(StyleStore, FontRoundTripKeepsAFractionalSize) {
  TQELFont f;
  f.Setname("DejaVu Serif");
  f.Setfile_name("/x/y.ttf");
  f.Setsize(40.5);
  f.Setstyle(TFontStyles{}.add(fsUnderline));
  TQELFont g;
  store_round_trip(&f, &g);
  EXPECT_TRUE(f.SameFont(g));
  EXPECT_EQ(40.5, g.size());
}

TEST(StyleStore, StyleRoundTrip) {
  TTypeSettingEntry s;
  fill(s, 1);
  TTypeSettingEntry back;
  store_round_trip(&s, &back);
  expect_same_style(s, back);
}

TEST(StyleStore, ListAndOverridesRoundTrip) {
  TTypeSettingList list;
  list.set_list_type(TYPESETTINGS_SUBTITLE_TEMPLATE);
  for (int k = 0; k < 3; ++k) fill(*list.Add(), k);
  list.GetSettings(1)->SetDefault_style(true);
  TTypeSettingList back;
  store_round_trip(&list, &back);
  EXPECT_EQ(TYPESETTINGS_SUBTITLE_TEMPLATE, back.list_type());
  ASSERT_EQ(3, back.Count());
  for (int k = 0; k < 3; ++k) expect_same_style(*list.GetSettings(k), *back.GetSettings(k));
  EXPECT_EQ(back.GetSettings(1), back.default_style());
  EXPECT_FALSE(back.GetSettings(0)->Default_style());

  TTypeSettingsOverrides overrides;
  for (int k = 0; k < 2; ++k) {
    TTypeSettingLisOverride* o = overrides.Add();
    o->SetName("/menus/" + std::to_string(k) + ".qmt");
    o->TypeSettingList()->set_list_type(TYPESETTINGS_GRAPHIC_TEMPLATE);
    for (int j = 0; j <= k; ++j) fill(*o->TypeSettingList()->Add(), 10 * k + j);
  }
  TTypeSettingsOverrides obeck;
  store_round_trip(&overrides, &obeck);
  ASSERT_EQ(2, obeck.Count());
  for (int k = 0; k < 2; ++k) {
    TTypeSettingList* found = nullptr;
    ASSERT_TRUE(obeck.GetTypeSettingList("/menus/" + std::to_string(k) + ".qmt", found));
    EXPECT_EQ(TYPESETTINGS_GRAPHIC_TEMPLATE, found->list_type());
    ASSERT_EQ(k + 1, found->Count());
    TTypeSettingList* original = nullptr;
    overrides.GetTypeSettingList("/menus/" + std::to_string(k) + ".qmt", original);
    for (int j = 0; j <= k; ++j) expect_same_style(*original->GetSettings(j), *found->GetSettings(j));
  }
}
