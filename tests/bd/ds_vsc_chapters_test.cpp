// Chapters of controller play items and the sub paths of external streams.
#include <gtest/gtest.h>

#include <vector>

#include "bd/ds_vsc_chapters.h"
#include "bd_vsc_tree.h"
#include "core/rtl_exceptions.h"

namespace qel {
namespace {

using test::VscTree;

std::vector<int64_t> times_of(const TVscChaptersCollection& chapters) {
  std::vector<int64_t> times;
  for (int i = 0; i < chapters.Count(); ++i) times.push_back(chapters.Items(i)->MarkTimeStamp);
  return times;
}

TEST(VscChapters, AddKeepsTimeOrderAndReturnsExisting) {
  VscTree tree;
  TVscHdPlayItem* item = test::add_item(tree, "/clips/a.m2ts");
  TVscChaptersCollection& chapters = item->Chapters;
  for (int64_t t : {900, 300, 600}) chapters.AddChapter(0, t, 0, 1, 0xFFFF);
  EXPECT_EQ(times_of(chapters), (std::vector<int64_t>{300, 600, 900}));
  TVscChapter* again = chapters.AddChapter(0, 300, 5, 2, 1);
  EXPECT_EQ(again, chapters.Items(0));
  EXPECT_EQ(again->MarkType, 1);
  EXPECT_EQ(chapters.Count(), 3);
  TVscChapter* first = chapters.AddChapter(0, 100, 7, 2, 0x1011);
  EXPECT_EQ(first->Index(), 0);
  EXPECT_EQ(first->Duration, 7);
  EXPECT_EQ(first->EntryESPID, 0x1011);
}

TEST(VscChapters, RemoveNearest) {
  struct Case {
    uint32_t at;
    std::vector<int64_t> left;
  };
  const Case cases[] = {{200, {300}}, {250, {100}}, {0, {300}}, {1000, {100}}};
  for (const Case& c : cases) {
    VscTree tree;
    TVscHdPlayItem* item = test::add_item(tree, "/clips/a.m2ts");
    item->Chapters.AddChapter(0, 100, 0, 1, 0);
    item->Chapters.AddChapter(0, 300, 0, 1, 0);
    EXPECT_EQ(item->RemoveChapter(c.at), EHdError::hdOK);
    EXPECT_EQ(times_of(item->Chapters), c.left) << c.at;
  }
  VscTree tree;
  EXPECT_EQ(test::add_item(tree, "/clips/a.m2ts")->RemoveChapter(5), EHdError::hdPlaylistChapterError);
  EXPECT_EQ(int(EHdError::hdPlaylistChapterError), 14);
}

TEST(VscChapters, SortAndTrim) {
  VscTree tree;
  TVscHdPlayItem* item = test::add_item(tree, "/clips/a.m2ts");
  for (int64_t t : {500, 100, 500, 300}) item->Chapters.Add()->MarkTimeStamp = t;
  EXPECT_EQ(item->SortAndTrimChapters(), EHdError::hdOK);
  EXPECT_EQ(times_of(item->Chapters), (std::vector<int64_t>{100, 300, 500}));
}

TEST(VscChapters, TimesAndPositions) {
  VscTree tree;
  test::add_item(tree, "/clips/a.m2ts");
  test::add_item(tree, "/clips/b.m2ts");
  TVscHdPlayItem* third = test::add_item(tree, "/clips/c.m2ts", 45000, 900000);
  TVscChapter* chapter = third->Chapters.AddChapter(2, 90000, 0, 1, 0xFFFF);
  EXPECT_DOUBLE_EQ(chapter->MarkTimeAsSeconds(), 1.0);
  EXPECT_EQ(chapter->MarkAsStrTime(), "0:00:01");
  EXPECT_EQ(chapter->RefToPlayItemId(), 2);
  EXPECT_EQ(chapter->ToString(), "[0: 00:00:01,000]");
  EXPECT_EQ(third->Chapters.ToString(), "Chapters in [2: c: 00:00:19]");

  TVscChaptersOverviewCollection overview(tree.playlist);
  EXPECT_EQ(overview.ToString(), "No playitems");
  TVscChapter* copy = overview.AddChapterCopy(*chapter);
  copy->MarkTimeStamp = 135000;  // on the playlist's time line
  EXPECT_DOUBLE_EQ(copy->MarkTimeAsSeconds(), 3.0);
  EXPECT_EQ(overview.ToString(), "Chapters (1): [0: 00:00:03,000]");

  TVscChaptersCollection orphan(nullptr);
  EXPECT_EQ(orphan.Add()->MarkTimeAsSeconds(), -1);
  EXPECT_EQ(orphan.Items(0)->MarkAsStrTime(), "");
}

TEST(VscSubPaths, ConversionUsesTheClipFileOrTheStoredName) {
  VscTree tree;
  test::add_item(tree, "/clips/a.m2ts");
  test::add_item(tree, "/clips/b.m2ts");
  TVscSubPath* path = tree.playlist->SubPaths.Add();
  path->SubPathType = 5;
  TVscSubPlayItem* sub = path->SubPlayItems.Add();
  EXPECT_EQ(sub->Playlist(), tree.playlist);
  sub->SetClipinformationFileName("00042");
  sub->TimeIn = (int64_t{1} << 32) + 7;
  sub->TimeOut = 90000;
  sub->IsMulti = true;
  sub->SyncPts = 45000;
  TSubPlayItem file;
  sub->AssignTo(file);
  EXPECT_EQ(file.ClipinformationFileName, "00042");
  EXPECT_EQ(file.ClipCodecIdentifier, "M2TS");
  EXPECT_EQ(file.InTime, 7u);
  EXPECT_EQ(file.OutTime, 90000u);
  EXPECT_EQ(file.IsMulti, 1);
  EXPECT_EQ(file.SyncPts, 45000u);

  // The clip is found by its stream path, not by the structure it came from.
  sub->SourceClpiPath = "/clips/b.m2ts";
  ASSERT_NE(sub->ReferedClipInf(), nullptr);
  EXPECT_EQ(sub->ClipinformationFileName(), "00001");
  THDSubPathCollection paths;
  tree.playlist->SubPaths.AssignTo(paths);
  ASSERT_EQ(paths.Count(), 1);
  EXPECT_EQ(paths.GetItem(0)->SubPathType, 5);
  EXPECT_EQ(paths.GetItem(0)->SubPlayItems.GetItem(0)->ClipinformationFileName, "00001");

  // Clip 00000 goes: the sub play item follows its clip's new number.
  tree.items().Delete(0);
  EXPECT_EQ(sub->ClipinformationFileName(), "00000");
  tree.playlist->SubPaths.AssignTo(paths);
  EXPECT_EQ(paths.GetItem(0)->SubPlayItems.GetItem(0)->ClipinformationFileName, "00000");
  // Its clip goes too: the last number it had stays.
  tree.items().Delete(0);
  EXPECT_EQ(sub->ReferedClipInf(), nullptr);
  EXPECT_EQ(sub->ClipinformationFileName(), "00000");
}

TEST(VscSubPaths, CopiesBetweenControllerObjects) {
  VscTree tree;
  TVscSubPath* path = tree.playlist->SubPaths.Add();
  path->SubPathType = 4;
  TVscSubPlayItem* sub = path->SubPlayItems.Add();
  sub->ClipCodecIdentifier = "M2TS";
  sub->TimeIn = 10;
  sub->TimeOut = 20;
  sub->SyncPts = 99;
  sub->SourceClpiPath = "/x.m2ts";
  TVscSubPathCollection copy(tree.playlist);
  tree.playlist->SubPaths.AssignTo(copy);
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_EQ(copy.Items(0)->SubPathType, 4);
  const TVscSubPlayItem* copied = copy.Items(0)->SubPlayItems.Items(0);
  EXPECT_EQ(copied->TimeOut, 20);
  EXPECT_EQ(copied->SourceClpiPath, "/x.m2ts");
  EXPECT_EQ(copied->SyncPts, 0u);  // not copied
  TVscChaptersCollection chapters(nullptr);
  EXPECT_THROW(sub->AssignTo(*chapters.Add()), EConvertError);
}

}  // namespace
}  // namespace qel
