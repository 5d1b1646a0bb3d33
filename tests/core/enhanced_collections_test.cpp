#include "core/U_enhanced_collections.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

struct Mark : TSelectableCollectionItem {
  int value = 0;
  void AssignTo(TCollectionItem& target) const override {
    if (auto* m = dynamic_cast<Mark*>(&target)) m->value = value;
  }
};

using Marks = TGenericCollection<Mark>;

void fill(Marks& marks, std::initializer_list<int> values) {
  for (int v : values) marks.Add()->value = v;
}

TEST(SelectableCollection, ClearEmptiesItemsAndSelection) {
  Marks marks;
  marks.Add();
  Mark* b = marks.Add();
  b->SetSelected(true);
  EXPECT_EQ(marks.GetSelected(), b);
  marks.Clear();
  EXPECT_EQ(marks.Count(), 0);
  EXPECT_EQ(marks.GetSelected(), nullptr);
}

TEST(SelectableCollection, SelectionClearsWhenItsItemIsDeleted) {
  Marks marks;
  Mark* a = marks.Add();
  Mark* b = marks.Add();
  Mark* c = marks.Add();
  b->SetSelected(true);
  marks.Delete(a->Index());
  EXPECT_EQ(marks.GetSelected(), b) << "deleting another item keeps the selection";
  marks.Delete(b->Index());
  EXPECT_EQ(marks.GetSelected(), nullptr);
  EXPECT_EQ(c->Index(), 0);
  EXPECT_FALSE(c->Selected());
}

TEST(SelectableCollection, OneSelectionReplacedByEachWrite) {
  Marks marks;
  Mark* a = marks.Add();
  Mark* b = marks.Add();
  a->SetSelected(true);
  b->SetSelected(true);
  EXPECT_FALSE(a->Selected());
  EXPECT_TRUE(b->Selected());
  a->SetSelected(false);  // not the selection: nothing changes
  EXPECT_EQ(marks.GetSelected(), b);
  b->SetSelected(false);
  EXPECT_EQ(marks.GetSelected(), nullptr);
  // Adding, inserting and moving leave the selection alone.
  a->SetSelected(true);
  marks.Insert(0);
  marks.Add();
  a->SetIndex(2);
  EXPECT_EQ(marks.GetSelected(), a);
  EXPECT_EQ(a->Index(), 2);
}

TEST(SelectableCollection, ItemOfAPlainCollectionIsNeverSelected) {
  TCollection plain([] { return std::make_unique<TSelectableCollectionItem>(); });
  auto* item = static_cast<TSelectableCollectionItem*>(plain.Add());
  item->SetSelected(true);
  EXPECT_FALSE(item->Selected());
}

TEST(SelectableCollection, ForeignItemCannotBecomeTheSelection) {
  Marks mine, other;
  Mark* foreign = other.Add();
  mine.SetSelected(foreign);
  EXPECT_EQ(mine.GetSelected(), nullptr);
}

TEST(SelectableCollection, NextAndPrevStopAtTheEnds) {
  Marks marks;
  fill(marks, {10, 20, 30});
  TCollectionItem* out = nullptr;
  EXPECT_FALSE(marks.Last()->Next(out));
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(marks.First()->Prev(out));
  EXPECT_EQ(out, nullptr);
  Mark* middle = marks.GetItem(1);
  ASSERT_TRUE(middle->Next(out));
  EXPECT_EQ(static_cast<Mark*>(out)->value, 30);
  ASSERT_TRUE(middle->Prev(out));
  EXPECT_EQ(static_cast<Mark*>(out)->value, 10);
}

TEST(GenericCollection, OutOfRangeAccessGivesNoneAndChangesNothing) {
  Marks empty;
  EXPECT_EQ(empty.First(), nullptr);
  EXPECT_EQ(empty.Last(), nullptr);
  Marks marks;
  fill(marks, {1, 2});
  EXPECT_EQ(marks.GetItem(-1), nullptr);
  EXPECT_EQ(marks.GetItem(2), nullptr);
  Mark value;
  value.value = 99;
  marks.SetItem(2, value);
  marks.SetItem(-1, value);
  EXPECT_EQ(marks.GetItem(0)->value, 1);
  EXPECT_EQ(marks.GetItem(1)->value, 2);
  Mark* stored = marks.GetItem(1);
  marks.SetItem(1, value);
  EXPECT_EQ(marks.GetItem(1), stored) << "the stored item stays, its contents change";
  EXPECT_EQ(stored->value, 99);
}

TEST(GenericCollection, InsertAndAssignKeepOrder) {
  Marks marks;
  fill(marks, {1, 3});
  marks.Insert(1)->value = 2;
  marks.Insert(-5)->value = 0;   // clamped to the front
  marks.Insert(100)->value = 4;  // clamped to the end
  Marks copy;
  copy.Assign(marks);
  ASSERT_EQ(copy.Count(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(copy.GetItem(i)->value, i);
    EXPECT_EQ(copy.GetItem(i)->Index(), i);
  }
}

}  // namespace
}  // namespace qel
