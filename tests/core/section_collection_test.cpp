#include "core/U_SectionCollection.h"

#include <gtest/gtest.h>

#include "core/loadsave_base.h"
#include "core/rtl_stream.h"

#include <cmath>
#include <random>
#include <sstream>
#include <vector>

namespace qel {
namespace {

struct Piece {
  double in, out;
  ESectionKind kind;
  bool operator==(const Piece&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Piece& p) {
  const char* k = p.kind == skKeep ? "keep" : p.kind == skCut ? "cut" : "other";
  return os << k << "[" << p.in << "," << p.out << "]";
}

std::vector<Piece> pieces(const TQelSectionCollection& c) {
  std::vector<Piece> out;
  for (int i = 0; i < c.Count(); ++i) out.push_back({c.GetItem(i)->TimeIn(), c.GetItem(i)->TimeOut(), c.GetItem(i)->Kind()});
  return out;
}

// Appends sections as given, no consolidation.
void load(TQelSectionCollection& c, const std::vector<Piece>& list) {
  for (const Piece& p : list) {
    TQelSection* s = c.Add();
    s->SetTime(p.in, p.out);
    s->SetKind(p.kind);
  }
}

TEST(SectionCollection, AddCutInsideAKeepSplitsIt) {
  TQelSectionCollection c(0, 10);
  c.AddSection(0, 10, skKeep);
  c.First()->SetSelected(true);
  TQelSection* cut = c.AddCut(3, 4);
  EXPECT_EQ(pieces(c), (std::vector<Piece>{{0, 3, skKeep}, {3, 4, skCut}, {4, 10, skKeep}}));
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut, c.GetItem(1));
  EXPECT_EQ(c.GetSelected(), nullptr);
  EXPECT_FALSE(c.SectionBarMode()) << "AddCut restores the mode it switched on";
}

TEST(SectionCollection, AddCutTable) {
  struct Case {
    const char* what;
    std::vector<Piece> before;
    double in, out;
    std::vector<Piece> after;
  };
  const Case cases[] = {
      {"covers a whole keep", {{0, 4, skKeep}, {4, 6, skCut}, {6, 8, skKeep}, {8, 10, skCut}},
       5, 9, {{0, 4, skKeep}, {4, 10, skCut}}},
      {"covers the start", {{0, 10, skKeep}}, -2, 3, {{0, 3, skCut}, {3, 10, skKeep}}},
      {"covers the end", {{0, 10, skKeep}}, 7, 12, {{0, 7, skKeep}, {7, 10, skCut}}},
      {"spans two keeps", {{0, 4, skKeep}, {4, 6, skOther}, {6, 10, skKeep}}, 3, 7,
       {{0, 3, skKeep}, {3, 7, skCut}, {7, 10, skKeep}}},
      {"joins an existing cut", {{0, 3, skKeep}, {3, 4, skCut}, {4, 10, skKeep}}, 4, 6,
       {{0, 3, skKeep}, {3, 6, skCut}, {6, 10, skKeep}}},
      {"everything", {{0, 10, skKeep}}, 0, 10, {{0, 10, skCut}}},
  };
  for (const Case& k : cases) {
    TQelSectionCollection c(0, 10);
    load(c, k.before);
    c.AddCut(k.in, k.out);
    EXPECT_EQ(pieces(c), k.after) << k.what;
  }
}

TEST(SectionCollection, ConsolidationMergesAndDropsShortSections) {
  struct Case {
    const char* what;
    double min_size;
    std::vector<Piece> before;
    std::vector<Piece> after;
  };
  const Case cases[] = {
      {"touching keeps merge", 0, {{0, 10, skKeep}, {10, 20, skKeep}}, {{0, 20, skKeep}}},
      {"overlap absorbs any kind", 0, {{0, 10, skKeep}, {5, 20, skOther}}, {{0, 20, skKeep}}},
      {"unsorted input is sorted", 0, {{10, 20, skOther}, {0, 10, skKeep}}, {{0, 10, skKeep}, {10, 20, skOther}}},
      {"zero length dropped", 0, {{0, 10, skKeep}, {10, 10, skOther}, {10, 20, skOther}},
       {{0, 10, skKeep}, {10, 20, skOther}}},
      {"inverted dropped", 0, {{0, 10, skKeep}, {15, 12, skOther}}, {{0, 10, skKeep}, {10, 20, skCut}}},
      {"at the minimum dropped", 0.1, {{0, 0.1, skOther}, {0.1, 20, skKeep}}, {{0, 0.1, skCut}, {0.1, 20, skKeep}}},
      {"above the minimum kept", 0.1, {{0, 0.11, skOther}, {0.11, 20, skKeep}},
       {{0, 0.11, skOther}, {0.11, 20, skKeep}}},
      {"gaps become cuts", 0, {{2, 4, skKeep}, {6, 8, skKeep}},
       {{0, 2, skCut}, {2, 4, skKeep}, {4, 6, skCut}, {6, 8, skKeep}, {8, 20, skCut}}},
  };
  for (const Case& k : cases) {
    TQelSectionCollection c(0, 20);
    load(c, k.before);
    c.SetMinSectionSize(k.min_size);
    if (k.min_size == 0) c.FullConsolidation();
    EXPECT_EQ(pieces(c), k.after) << k.what;
  }
}

TEST(SectionCollection, ConsolidationReportsWhetherItChangedAnything) {
  TQelSectionCollection c(0, 20);
  load(c, {{0, 10, skKeep}, {10, 20, skKeep}});
  EXPECT_FALSE(c.FullConsolidation());
  EXPECT_TRUE(c.FullConsolidation());
  c.SetConsolidate(nullptr);
  EXPECT_FALSE(c.FullConsolidation());
}

TEST(SectionCollection, AddSectionIsLimitedToTheBounds) {
  TQelSectionCollection c(0, 8);
  TQelSection* s = c.AddSection(5, 10, skKeep);
  EXPECT_EQ(pieces(c), (std::vector<Piece>{{0, 5, skCut}, {5, 8, skKeep}}));
  EXPECT_EQ(s, c.GetItem(1));
}

TEST(SectionCollection, AddKeepOverACutRestoresIt) {
  TQelSectionCollection c(0, 10);
  c.AddSection(0, 10, skKeep);
  c.AddCut(3, 6);
  c.AddSection(2, 5, skKeep);
  EXPECT_EQ(pieces(c), (std::vector<Piece>{{0, 5, skKeep}, {5, 6, skCut}, {6, 10, skKeep}}));
}

TEST(SectionCollection, SelectedCutIsRecutAsOnePiece) {
  TQelSectionCollection c(0, 10);
  c.AddSection(0, 10, skKeep);
  c.AddCut(3, 4);
  TQelSection* cut = c.GetItem(1);
  cut->SetSelected(true);
  cut->SetTimeOut(6);  // the default rule stores the value as it is
  c.FullConsolidation();
  EXPECT_EQ(pieces(c), (std::vector<Piece>{{0, 3, skKeep}, {3, 6, skCut}, {6, 10, skKeep}}));
  ASSERT_NE(c.GetSelected(), nullptr);
  EXPECT_EQ(c.GetSelected()->Index(), 1) << "same count: the remembered index is selected again";
}

TEST(SectionCollection, BoundsChanges) {
  {
    TQelSectionCollection c(0, 10);
    load(c, {{0, 2, skKeep}, {2, 3, skCut}, {3, 5, skKeep}, {5, 10, skCut}});
    c.SetLowerBound(4);
    EXPECT_EQ(pieces(c), (std::vector<Piece>{{4, 5, skKeep}, {5, 10, skCut}}));
    EXPECT_EQ(c.LowerBound(), 4);
  }
  {
    TQelSectionCollection c(2, 10);
    c.AddSection(2, 10, skKeep);
    c.SetLowerBound(0);
    EXPECT_EQ(pieces(c), (std::vector<Piece>{{0, 10, skKeep}})) << "the extended range is kept";
  }
  {
    TQelSectionCollection c(0, 10);
    load(c, {{0, 3, skKeep}, {3, 6, skCut}, {6, 10, skKeep}});
    c.SetUpperBound(20);
    EXPECT_EQ(pieces(c), (std::vector<Piece>{{0, 3, skKeep}, {3, 6, skCut}, {6, 10, skKeep}}));
    c.SetUpperBound(4);
    EXPECT_EQ(pieces(c), (std::vector<Piece>{{0, 3, skKeep}, {3, 4, skCut}}));
    c.SetUpperBound(2);
    EXPECT_EQ(pieces(c), (std::vector<Piece>{{0, 2, skKeep}}));
    EXPECT_EQ(c.UpperBound(), 2);
  }
}

TEST(SectionCollection, SelectSectionMapsKeptTimeToSourceTime) {
  TQelSectionCollection c(0, 30);
  load(c, {{0, 10, skKeep}, {10, 20, skCut}, {20, 30, skKeep}});
  struct Case {
    double timestamp;
    bool found;
    int index;
    double source_time, offset;
  };
  const Case cases[] = {
      {15, true, 2, 25, -10},
      {0, true, 0, 0, 0},
      {5, true, 0, 5, 0},
      {9.995, true, 2, 19.995, -10},  // within the last hundredth: the next keep
      {19.98, true, 2, 29.98, -10},
      {19.995, false, 2, 19.995, 20},
  };
  for (const Case& k : cases) {
    double ts = k.timestamp, offset = 99;
    TQelSection* section = nullptr;
    EXPECT_EQ(c.select_section(ts, offset, section), k.found) << k.timestamp;
    EXPECT_EQ(section, c.GetItem(k.index)) << k.timestamp;
    EXPECT_NEAR(ts, k.source_time, 1e-12) << k.timestamp;
    EXPECT_NEAR(offset, k.offset, 1e-12) << k.timestamp;
  }
}

TEST(SectionCollection, PositionLookups) {
  TQelSectionCollection c(0, 30);
  load(c, {{0, 10, skKeep}, {10, 20, skCut}, {20, 30, skKeep}});
  TQelSection* keep2 = c.GetItem(2);

  EXPECT_EQ(c.FindFromPosition(10), c.GetItem(1));
  EXPECT_EQ(c.FindFromPosition(30), keep2) << "the end belongs to the last section";
  EXPECT_FALSE(c.GetItem(0)->Contains(10));
  EXPECT_TRUE(keep2->Contains(30));
  EXPECT_EQ(c.FindFromPosition(31), nullptr);

  double pos = 12;
  EXPECT_EQ(c.FindFromZeroBasedPosition(pos), keep2);
  EXPECT_EQ(pos, 22);

  EXPECT_EQ(keep2->GetOffset(skKeep), 10);
  EXPECT_EQ(keep2->RelativeTimeIn(), 10);
  EXPECT_EQ(keep2->RelativeTimeOut(), 20);
  EXPECT_EQ(c.GetSectionByKindAndRelativeTime(skKeep, 15), keep2);
  EXPECT_EQ(c.GetSectionKindNumber(skKeep, 1), keep2);
  EXPECT_EQ(c.GetSectionKindNumber(skKeep, -3), c.GetItem(0));
  EXPECT_EQ(c.GetSectionKindNumber(skKeep, 2), nullptr);
  EXPECT_EQ(c.KindCount(skKeep), 2);
  EXPECT_EQ(c.Duration({skKeep}), 20);
  EXPECT_EQ(c.Duration({skCut}), 10);

  double rel = -1;
  EXPECT_TRUE(c.AbsoluteToRelativeToSectionKindPosition(25, rel));
  EXPECT_EQ(rel, 15);
  rel = -1;
  EXPECT_FALSE(c.AbsoluteToRelativeToSectionKindPosition(40, rel));
  EXPECT_EQ(rel, -1);

  TQelSection* found = nullptr;
  EXPECT_TRUE(c.GetItem(0)->Next(skKeep, found));
  EXPECT_EQ(found, keep2);
  EXPECT_FALSE(keep2->Next(skKeep, found));
  EXPECT_TRUE(keep2->Prev(skCut, found));
  EXPECT_EQ(found, c.GetItem(1));
}

TEST(SectionCollection, MergeWithAppendsShiftedSections) {
  TQelSectionCollection a(0, 20), b(0, 8);
  load(a, {{0, 10, skKeep}, {10, 12, skCut}, {12, 20, skKeep}});
  load(b, {{0, 5, skKeep}, {5, 6, skCut}, {6, 8, skKeep}});
  b.First()->set_name("kept");
  a.MergeWith(b);
  EXPECT_EQ(a.UpperBound(), 28);
  EXPECT_EQ(pieces(a), (std::vector<Piece>{
                           {0, 10, skKeep}, {10, 12, skCut}, {12, 25, skKeep}, {25, 26, skCut}, {26, 28, skKeep}}));
  a.MergeWith(a);  // merging with itself must not run away
  EXPECT_EQ(a.UpperBound(), 56);
  EXPECT_EQ(a.Count(), 9);
}

TEST(SectionCollection, TimeSettersFollowTheConflictRule) {
  struct Case {
    const char* what;
    EBoundaryConflictResolution rule;
    bool set_in;
    double value;
    Piece expected;  // the middle section [4,6] afterwards
  };
  const Case cases[] = {
      {"ignore stores", bcrIgnore, true, 8, {8, 6, skKeep}},
      {"block in", bcrBlock, true, 8, {5, 6, skKeep}},
      {"block out", bcrBlock, false, 2, {4, 5, skKeep}},
      {"push in", bcrPush, true, 8, {8, 9, skKeep}},
      {"push in at the bound", bcrPush, true, 12, {9, 10, skKeep}},
      {"push out", bcrPush, false, 2, {1, 2, skKeep}},
      {"invert in", bcrInvert, true, 12, {10, 6, skKeep}},
      {"invert out", bcrInvert, false, -3, {4, 0, skKeep}},
      {"clamped in", bcrBlock, true, -5, {0, 6, skKeep}},
      {"clamped out", bcrBlock, false, 15, {4, 10, skKeep}},
  };
  for (const Case& k : cases) {
    TQelSectionCollection c(0, 10);
    load(c, {{0, 4, skCut}, {4, 6, skKeep}, {6, 10, skCut}});
    c.SetBoundaryConflictResolution(k.rule);
    c.SetSectionBarMode(true);
    TQelSection* s = c.GetItem(1);
    if (k.set_in)
      s->SetTimeIn(k.value);
    else
      s->SetTimeOut(k.value);
    EXPECT_EQ((Piece{s->TimeIn(), s->TimeOut(), s->Kind()}), k.expected) << k.what;
    EXPECT_EQ(c.GetItem(0)->TimeOut(), 4) << k.what << ": section bar mode leaves neighbours";
  }
}

TEST(SectionCollection, TimeSettersDragNeighboursOutsideSectionBarMode) {
  TQelSectionCollection c(0, 10);
  load(c, {{0, 4, skCut}, {4, 6, skKeep}, {6, 10, skCut}});
  c.SetBoundaryConflictResolution(bcrBlock);
  c.GetItem(1)->SetTimeIn(3);
  c.GetItem(1)->SetTimeOut(7);
  EXPECT_EQ(pieces(c), (std::vector<Piece>{{0, 3, skCut}, {3, 7, skKeep}, {7, 10, skCut}}));
  c.SetBoundaryConflictResolution(bcrIgnore);
  c.GetItem(1)->SetTimeIn(2);
  EXPECT_EQ(c.GetItem(0)->TimeOut(), 3) << "the ignore rule leaves neighbours alone";
}

TEST(SectionCollection, CenterAndTranslateStayInBounds) {
  TQelSectionCollection c(0, 10);
  load(c, {{2, 4, skKeep}});
  TQelSection* s = c.First();
  s->SetCenter(9.5);
  EXPECT_EQ((Piece{s->TimeIn(), s->TimeOut(), skKeep}), (Piece{8.5, 10, skKeep}));
  s->SetTime(2, 4);
  s->Translate(7);
  EXPECT_EQ((Piece{s->TimeIn(), s->TimeOut(), skKeep}), (Piece{8, 10, skKeep}));
  s->Translate(-20);
  EXPECT_EQ((Piece{s->TimeIn(), s->TimeOut(), skKeep}), (Piece{0, 2, skKeep}));
  TQelSectionCollection other(0, 100);
  s->Translate(50, &other);
  EXPECT_EQ((Piece{s->TimeIn(), s->TimeOut(), skKeep}), (Piece{50, 52, skKeep}));
}

TEST(SectionCollection, UnboundedCollectionDoesNotClampToZero) {
  TQelSectionCollection c;  // unbounded
  c.SetBoundaryConflictResolution(bcrBlock);
  TQelSection* s = c.AddSection(5, 8, skKeep);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->TimeIn(), 5);
  EXPECT_EQ(s->TimeOut(), 8);
  s->SetTimeOut(12);
  EXPECT_EQ(s->TimeOut(), 12);
}

TEST(SectionCollection, TextForms) {
  TQelSectionCollection c(0, 200);
  load(c, {{0, 3, skKeep}, {3, 123.456789, skCut}, {123.456789, 200, skOther}});
  c.GetItem(0)->set_name("intro");
  EXPECT_EQ(c.GetItem(0)->ToString(), "Name: intro; Kind: skKeep; Time in: 0,0000 - Time out: 3,0000");
  EXPECT_EQ(c.GetItem(1)->ToString(), "Name: ; Kind: skCut; Time in: 3,0000 - Time out: 123,4600");
  EXPECT_EQ(c.GetItem(1)->name(), "Section #2");
  EXPECT_EQ(c.GetItem(0)->name(), "intro");
  EXPECT_EQ(c.GetItem(0)->Desc(), "intro is keep kind");
  EXPECT_EQ(c.GetItem(2)->Desc(), " is of other type.");
  const std::string all = c.ToString();
  size_t separators = 0;
  for (size_t p = all.find("; Name"); p != std::string::npos; p = all.find("; Name", p + 1)) ++separators;
  EXPECT_EQ(separators, 2u);
  c.GetItem(2)->SetTime(NAN, 200);
  EXPECT_NE(c.GetItem(2)->ToString().find("Time in: Time in error - Time out: 200,0000"), std::string::npos);
}

TEST(SectionCollection, UnnamedSectionsStayUnnamedThroughTheObjectStore) {
  TQelSectionCollection c(0, 0);
  load(c, {{0, 10, skKeep}, {10, 20, skCut}, {20, 30, skKeep}});
  c.GetItem(1)->set_name("Ad break");
  TLoadSave store;
  store.read_class("sections", 0, &c);
  TQelSectionCollection copy(0, 0);
  ASSERT_TRUE(store.write_class("sections", 0, &copy));
  // The published name of an unnamed section is the default one; written
  // back it must not turn into a name of the user's (texts and keys follow
  // ToString).
  EXPECT_EQ(copy.ToString(), c.ToString());
  EXPECT_EQ(copy.GetItem(0)->raw_name(), "");
  EXPECT_EQ(copy.GetItem(1)->raw_name(), "Ad break");
  copy.GetItem(2)->set_name("Section #1");
  EXPECT_EQ(copy.GetItem(2)->raw_name(), "Section #1") << "another section's default name is a name";
}

TEST(SectionCollection, FillGapsOnEmptyCollectionCoversTheBounds) {
  TQelSectionCollection c(0, 7);
  TQelSection* added = nullptr;
  EXPECT_EQ(c.FillGapsWith(skKeep, true, added), 1);
  EXPECT_EQ(pieces(c), (std::vector<Piece>{{0, 7, skKeep}}));
  EXPECT_EQ(added, c.First());
  EXPECT_EQ(c.FillGapsWith(skKeep), 0);
}

TEST(SectionCollection, AssignCopiesSettingsAndSections) {
  TQelSectionCollection a(0, 10), b;
  load(a, {{0, 4, skKeep}, {4, 10, skCut}});
  a.GetItem(0)->set_name("x");
  a.SetBoundaryConflictResolution(bcrPush);
  a.SetMinSectionSize(0.5);
  a.GetItem(0)->SetSelected(true);
  b.Assign(a);
  EXPECT_EQ(pieces(b), pieces(a));
  EXPECT_EQ(b.GetItem(0)->raw_name(), "x");
  EXPECT_EQ(b.UpperBound(), 10);
  EXPECT_EQ(b.BoundaryConflictResolution(), bcrPush);
  EXPECT_EQ(b.MinSectionSize(), 0.5);
  EXPECT_EQ(b.GetSelected(), nullptr);
  TGenericCollection<TQelSection> plain;
  b.Assign(plain);  // a foreign source is ignored
  EXPECT_EQ(b.Count(), 2);
}

// Random edit sequences: after every step the sections must be ordered,
// contiguous, within the bounds and cover the bounds exactly.
TEST(SectionCollection, RandomEditsKeepTheTimelineConsistent) {
  std::mt19937 rng(20261217);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  // Coarse grid values make touching and equal edges common.
  auto grid = [&](double lo, double hi) { return std::round(uniform(lo, hi) * 4) / 4; };

  for (int run = 0; run < 60; ++run) {
    TQelSectionCollection c(0, 60);
    c.AddSection(0, 60, skKeep);
    std::ostringstream log;
    for (int step = 0; step < 60; ++step) {
      const double lo = c.LowerBound(), hi = c.UpperBound();
      const int op = pick(11);
      std::ostringstream before;
      for (const Piece& p : pieces(c)) before << p << ' ';
      if (c.GetSelected()) before << "selected " << c.GetSelected()->Index();
      log << " op" << op;
      switch (op) {
        case 0:
        case 1:
        case 2: c.AddCut(grid(lo - 5, hi + 5), grid(lo - 5, hi + 5)); break;
        case 3: c.AddSection(grid(lo - 5, hi + 5), grid(lo - 5, hi + 5), skKeep); break;
        case 4: c.AddSection(grid(lo, hi), grid(lo, hi), skOther); break;
        case 5: c.SetMinSectionSize(pick(3) * 0.25); break;
        case 6:
          if (hi - lo > 8)
            c.SetLowerBound(lo + grid(0, 4));
          else
            c.SetLowerBound(lo - grid(1, 4));
          c.FillGapsWith(skKeep);  // what the owners do after a bounds change
          break;
        case 7:
          if (hi - lo > 8 && pick(2) == 0)
            c.SetUpperBound(hi - grid(0, 4));
          else
            c.SetUpperBound(hi + grid(1, 4));
          c.FillGapsWith(skKeep);
          break;
        case 8: {
          TQelSectionCollection next(0, grid(2, 10));
          next.AddSection(0, next.UpperBound(), skKeep);
          next.AddCut(grid(0, 5), grid(0, 5));
          c.MergeWith(next);
          break;
        }
        case 9: {  // select something and edit it the way the section bar does
          TQelSection* s = c.GetItem(pick(c.Count()));
          s->SetSelected(true);
          const EBoundaryConflictResolution rules[] = {bcrIgnore, bcrInvert, bcrPush};
          const int rule = pick(3);
          c.SetBoundaryConflictResolution(rules[rule]);
          c.SetSectionBarMode(pick(2) == 0);
          const bool set_in = pick(2) == 0;
          const double value = grid(lo, hi);
          log << "(#" << s->Index() << " rule " << rule << (c.SectionBarMode() ? " bar" : "") << (set_in ? " in=" : " out=") << value << ")";
          if (set_in)
            s->SetTimeIn(value);
          else
            s->SetTimeOut(value);
          c.SetBoundaryConflictResolution(bcrIgnore);
          c.SetSectionBarMode(false);
          c.FullConsolidation();
          break;
        }
        case 10: c.InvertSections(); break;
      }
      std::ostringstream after;
      for (const Piece& p : pieces(c)) after << p << ' ';
      const std::string where = "run " + std::to_string(run) + log.str() + "\nbefore: " + before.str() + "\nafter: " + after.str();
      ASSERT_GT(c.Count(), 0) << where;
      EXPECT_EQ(c.First()->TimeIn(), c.LowerBound()) << where;
      EXPECT_EQ(c.Last()->TimeOut(), c.UpperBound()) << where;
      for (int i = 0; i < c.Count(); ++i) {
        const TQelSection* s = c.GetItem(i);
        ASSERT_LT(s->TimeIn(), s->TimeOut()) << where << " section " << i;
        ASSERT_GE(s->TimeIn(), c.LowerBound()) << where;
        ASSERT_LE(s->TimeOut(), c.UpperBound()) << where;
        if (i + 1 < c.Count()) {
          ASSERT_EQ(s->TimeOut(), c.GetItem(i + 1)->TimeIn()) << where << " gap after section " << i;
          if (s->Kind() != skCut) {
            ASSERT_NE(s->Kind(), c.GetItem(i + 1)->Kind()) << where << " unmerged " << i;
          }
          ASSERT_FALSE(s->Kind() == skCut && c.GetItem(i + 1)->Kind() == skCut) << where;
        }
        ASSERT_GT(std::fabs(s->Duration()), s->Kind() == skCut ? 0 : c.MinSectionSize()) << where;
      }
      EXPECT_NEAR(c.Duration({skKeep, skCut, skOther}), c.UpperBound() - c.LowerBound(), 1e-9) << where;
      if (c.KindCount(skOther) == 0) {
        EXPECT_NEAR(c.Duration({skKeep}) + c.Duration({skCut}), c.UpperBound() - c.LowerBound(), 1e-9) << where;
      }
      if (TQelSection* sel = c.GetSelected()) {
        ASSERT_EQ(sel->Collection(), &c) << where;
      }
    }
  }
}

TEST(SectionCollection, SetSectionByKindAndRelativeTimeChangesNothing) {
  TQelSectionCollection c(0, 30);
  c.AddSection(0, 30, skKeep);
  c.AddCut(10, 20);
  TQelSection other;
  other.SetTime(1, 2);
  other.SetKind(skOther);
  c.SetSectionByKindAndRelativeTime(skKeep, 15, &other);
  c.SetSectionByKindAndRelativeTime(skKeep, 15, nullptr);
  EXPECT_EQ(pieces(c), (std::vector<Piece>{{0, 10, skKeep}, {10, 20, skCut}, {20, 30, skKeep}}));
  EXPECT_EQ(c.GetSectionByKindAndRelativeTime(skKeep, 15), c.GetItem(2));  // 15 s of kept time: the second keep
}

// A titleset's sections go through the object store whole: names, kinds, times,
// bounds and settings come back as captured, whatever rule the collection's
// time setters follow (a restore adds the sections one by one, each starting
// at 0..0, which the rules must not bend).
TEST(SectionCollectionStore, SurvivesTheBinaryAndZipForms) {
  for (const EBoundaryConflictResolution rule : {bcrIgnore, bcrInvert, bcrBlock, bcrPush}) {
    for (const ESaveFormat form : {sst_binary, sst_bzip}) {
      SCOPED_TRACE(std::to_string(int(rule)) + " in form " + std::to_string(int(form)));
      TQelSectionCollection src(0, 90);
      load(src, {{0, 10, skKeep},
                 {10, 20.25, skCut},
                 {20.25, 30, skKeep},
                 {30, 40, skOther},
                 {40, 60, skKeep},
                 {60, 75, skCut},
                 {75, 90, skKeep}});
      src.SetNeedSeekThreshold(0.5);
      src.SetMinSectionSize(0.04);  // consolidates: cuts are made anew, so names come after
      src.SetBoundaryConflictResolution(rule);
      src.GetItem(1)->set_name("Ad break");
      src.GetItem(3)->set_name("Credits overlay");
      TLoadSave store;
      store.read_class("sections", 7, &src);
      TMemoryStream bytes;
      store.SaveToStream(bytes, form);
      TLoadSave loaded;
      bytes.SetPosition(0);
      ASSERT_EQ(loaded.LoadFromStream(bytes), bytes.GetSize());

      TQelSectionCollection back;  // unbounded, other settings at their defaults
      back.SetSectionBarMode(true);
      ASSERT_TRUE(loaded.write_class("sections", 7, &back));
      EXPECT_TRUE(loaded.same_class("sections", 7, &back));
      EXPECT_EQ(pieces(back), pieces(src));
      ASSERT_EQ(back.Count(), 7);
      for (int i = 0; i < src.Count(); ++i) EXPECT_EQ(back.GetItem(i)->name(), src.GetItem(i)->name()) << i;
      EXPECT_EQ(back.GetItem(1)->raw_name(), "Ad break");
      EXPECT_EQ(back.LowerBound(), 0);
      EXPECT_EQ(back.UpperBound(), 90);
      EXPECT_EQ(back.NeedSeekThreshold(), 0.5);
      EXPECT_EQ(back.MinSectionSize(), 0.04);
      EXPECT_EQ(back.BoundaryConflictResolution(), rule);
      EXPECT_TRUE(back.SectionBarMode());  // not published: the target keeps its own
      EXPECT_EQ(back.Duration({skCut}), 25.25);

      // After the restore the collection follows its rules again.
      back.SetSectionBarMode(false);
      back.SetUpperBound(80);
      EXPECT_EQ(back.Last()->TimeOut(), 80);
      EXPECT_EQ(back.Last()->Kind(), skKeep);
    }
  }
}

}  // namespace
}  // namespace qel
