// The disc-image tree's nodes and scan: name helpers, DVD ordering weights,
// extents and the running totals, folder numbering, source lines and their
// placement, scan filters and events, caching rules and the file-problem rule
// of the cache copy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/rtl_exceptions.h"
#include "dvd/fileSystem_Udf.h"
#include "dvd_test_tools.h"
#include "image_fixtures.h"

namespace qel {
namespace {

using test::TempFolder;
namespace fs = std::filesystem;

void write_bytes(const std::string& path, size_t size, char fill = 'x') {
  const std::string bytes(size, fill);
  test::write_file(path, bytes.data(), bytes.size());
}

std::set<std::string> media_files(const TImageTree& tree) {
  TFileEntryList files;
  tree.rootdir().GetAllFiles(files, true);
  std::set<std::string> out;
  for (const TFileEntry* f : files) out.insert(f->MediaFilePath());
  return out;
}

// The running totals equal the sums over the tree, and the file counter is
// one past the files the tree holds.
void expect_totals(const TImageTree& tree) {
  TFileEntryList files;
  tree.rootdir().GetAllFiles(files, true);
  int64_t bytes = 0, sectors = 0;
  for (const TFileEntry* f : files) {
    bytes += f->Size();
    sectors += int64_t(f->AllocationSize());
    int64_t length = 0;
    for (const Tfile_fragment& fragment : f->Fragments()) {
      length += fragment.Len;
      EXPECT_EQ(fragment.alloc_len, uint32_t((fragment.Len + 2047) / 2048));
    }
    EXPECT_EQ(length, f->Size()) << f->MediaFilePath();
  }
  EXPECT_EQ(tree.ScannedFilestotalSize(), bytes);
  EXPECT_EQ(tree.ScannedFilestotalSectors(), sectors);
  EXPECT_EQ(tree.CurrentFileIndex, int32_t(files.size()) + 1);
}

TOn_Media_File_Time some_time() {
  TOn_Media_File_Time t;
  t.All(EncodeDateTime(2022, 3, 4, 5, 6, 7, 0));
  return t;
}

// ---------------------------------------------------------------- helpers

TEST(ImageTreeNames, SourcePathsNameOrderAndTimes) {
  const struct {
    const char* text;
    bool ok;
    const char* image;
    const char* path;
  } sources[] = {
      {"iso</data/a.iso>/VIDEO_TS/VTS_01_1.VOB", true, "/data/a.iso", "/VIDEO_TS/VTS_01_1.VOB"},
      {"iso< x.iso > y ", true, "x.iso", "y"},
      {"iso<ab>", true, "ab", ""},
      {"iso<>", false, "", ""},
      {"iso<a>", true, "a", ""},
      {"ISO<a.iso>b", false, "", ""},
      {"iso<a.iso", false, "", ""},
  };
  for (const auto& s : sources) {
    std::string image = "-", path = "-";
    EXPECT_EQ(ParseIsoSourcePath(s.text, image, path), s.ok) << s.text;
    if (s.ok) {
      EXPECT_EQ(image, s.image) << s.text;
      EXPECT_EQ(path, s.path) << s.text;
    }
  }

  const struct {
    const char* a;
    const char* b;
    int order;
  } names[] = {{"a.txt", "b.txt", -1}, {"a.b.c", "a.b.d", -1}, {"abc", "ab.z", 1}, {"A.x", "a.x", -1},
               {"same.x", "same.x", 0}, {"x.b", "x.a", 1}, {"noext", "noext.a", -1}};
  for (const auto& n : names) {
    EXPECT_EQ(CompareJolietNames(n.a, n.b), n.order) << n.a << " " << n.b;
    EXPECT_EQ(CompareIsoNames(n.a, n.b), n.order) << n.a << " " << n.b;
  }

  const TDateTime t = EncodeDateTime(2021, 5, 6, 7, 8, 9, 0);
  EXPECT_TRUE(SameFileTime(t, t + 1.9 / kSecsPerDay));
  EXPECT_FALSE(SameFileTime(t, t + 2.01 / kSecsPerDay));
  EXPECT_EQ(FileTimeToDateTime(0), 0);
  EXPECT_EQ(DateTimeToFileTime(0), 0u);
  EXPECT_NEAR(FileTimeToDateTime(DateTimeToFileTime(t)), t, 1e-8);
  int year, month, day, now_year;
  DecodeDate(FileTimeToDateTime(DateTimeToFileTime(EncodeDate(2200, 7, 8))), year, month, day);
  DecodeDate(NowUTC(), now_year, month, day);
  EXPECT_EQ(year, now_year);
  EXPECT_TRUE(is_safe_media_name("a.b"));
  for (const char* bad : {"", ".", "..", "a/b", "/"}) EXPECT_FALSE(is_safe_media_name(bad)) << bad;
  EXPECT_FALSE(is_safe_media_name(std::string("a\0b", 3)));
}

// ---------------------------------------------------------------- entries

TEST(ImageTreeEntries, DvdWeightsFollowTheFolderAndTheName) {
  TempFolder dir;
  const struct {
    const char* path;
    int weight;
  } files[] = {
      {"VIDEO_TS/VIDEO_TS.IFO", 11199}, {"VIDEO_TS/VTS_03_2.VOB", 11160}, {"VIDEO_TS/VTS_01_0.BUP", 11176},
      {"VIDEO_TS/VTS_1_1.VOB", 0},      {"VIDEO_TS/NOTES.TXT", 0},        {"VIDEO_TS/VTS_01_1.DAT", 0},
      {"AUDIO_TS/AUDIO_PP.IFO", 32000}, {"AUDIO_TS/AUDIO_TS.IFO", 31199}, {"AUDIO_TS/ATS_01_0.IFO", 31187},
      {"AUDIO_TS/ATS_01_1.AOB", 31185}, {"AUDIO_TS/ATS_02_0.BUP", 31164}, {"other/VTS_01_1.VOB", 0},
      {"VTS_01_1.VOB", 0},
  };
  for (const auto& f : files) write_bytes(dir.at("src/" + std::string(f.path)), 0);
  TImageTree tree;
  tree.SetSourceRoot(dir.at("src"));
  ASSERT_TRUE(tree.ScanSingle());
  for (const auto& f : files) {
    const TFileEntry* e = tree.FindMediaFile(f.path);
    ASSERT_NE(e, nullptr) << f.path;
    EXPECT_EQ(e->Weight(), f.weight) << f.path;
  }

  TFileEntry* vob = tree.FindMediaFile("VIDEO_TS/VTS_03_2.VOB");
  TFileEntry* other = tree.FindMediaFile("VIDEO_TS/NOTES.TXT");
  EXPECT_TRUE(vob->IsAvStream);
  EXPECT_FALSE(other->IsAvStream);
  const struct {
    TFileEntry* file;
    int64_t size;
    bool huge;
  } sizes[] = {{vob, 0x40000000, false}, {vob, 0x40000001, true}, {other, 0x80000000LL, false},
               {other, 0x80000001LL, true}};
  for (const auto& s : sizes) {
    s.file->SetSize(s.size);
    EXPECT_EQ(s.file->IsHugeFile(), s.huge) << s.size;
  }
  EXPECT_TRUE(tree.rootdir().HasHugeFile());
  expect_totals(tree);
}

TEST(ImageTreeEntries, ExtentsGrowShrinkMergeAndMove) {
  TImageTree tree;
  TDirEntry& root = tree.rootdir();
  TFileEntry* two = root.AddFile("iso<x>/two", 0, some_time(), "two", {{100, 2, 4096}, {102, 1, 100}}, 4196);
  ASSERT_NE(two, nullptr);
  EXPECT_FALSE(two->Contiguous());  // the last extent ends inside its sector
  EXPECT_FALSE(two->Fragmented());
  EXPECT_EQ(two->MediaStartLba(), 100u);
  EXPECT_EQ(two->MediaEndLba(), 102u);
  EXPECT_TRUE(two->Defragment());
  EXPECT_EQ(two->Fragments(), (TFragment_Array{{100, 3, 4196}}));

  TFileEntry* apart = root.AddFile("iso<x>/apart", 0, some_time(), "apart", {{100, 2, 4096}, {200, 1, 1000}}, 5096);
  EXPECT_TRUE(apart->Fragmented());
  EXPECT_FALSE(apart->Defragment());
  EXPECT_TRUE(apart->Overlap());  // shares sectors 100 and 101 with "two"
  EXPECT_EQ(apart->OverlapCount(), 1);
  apart->SetSize(3000);  // the last extent goes, the first gives 1096 bytes
  EXPECT_EQ(apart->Fragments(), (TFragment_Array{{100, 2, 3000}}));
  apart->SetSize(7000);
  EXPECT_EQ(apart->Fragments(), (TFragment_Array{{100, 4, 7000}}));
  apart->SetMediaStartLba(50);
  EXPECT_EQ(apart->MediaStartLba(), 50u);
  apart->SetMediaStartLba(70);
  EXPECT_EQ(apart->MediaStartLba(), 70u);
  EXPECT_FALSE(apart->Overlap());

  tree.MediaMaxLba = 72;
  EXPECT_TRUE(apart->OutOfBound());
  tree.MediaMaxLba = 74;
  EXPECT_FALSE(apart->OutOfBound());

  // A file of no bytes has one extent of no sectors.
  TempFolder dir;
  write_bytes(dir.at("empty"), 0);
  ASSERT_TRUE(tree.ScanFile(dir.at("empty"), ""));
  EXPECT_EQ(tree.FindMediaFile("/empty")->Fragments(), (TFragment_Array{{0, 0, 0}}));
  expect_totals(tree);
}

TEST(ImageTreeEntries, TotalsFollowAddsResizesSourceChangesAndRemovals) {
  TempFolder dir;
  write_bytes(dir.at("src/a0"), 0);
  write_bytes(dir.at("src/a1"), 1);
  write_bytes(dir.at("src/a2048"), 2048);
  write_bytes(dir.at("src/a2049"), 2049);
  write_bytes(dir.at("src/sub/s1"), 10);
  write_bytes(dir.at("src/sub/s2"), 5000);
  write_bytes(dir.at("other"), 10000);
  TImageTree tree;
  tree.SetSourceRoot(dir.at("src"));
  ASSERT_TRUE(tree.ScanSingle());
  EXPECT_EQ(tree.ScannedFilestotalSize(), 0 + 1 + 2048 + 2049 + 10 + 5000);
  EXPECT_EQ(tree.ScannedFilestotalSectors(), 0 + 1 + 1 + 2 + 1 + 3);
  expect_totals(tree);

  tree.rootdir().Sort();
  TFileEntry* a1 = tree.FindMediaFile("/a1");
  TFileEntry* a2048 = tree.FindMediaFile("/a2048");
  TFileEntry* a2049 = tree.FindMediaFile("/a2049");
  EXPECT_EQ(a1->Next(), a2048);
  ASSERT_TRUE(a2048->Remove());
  EXPECT_EQ(a1->Next(), a2049);
  expect_totals(tree);

  a2049->SetSize(3000);
  expect_totals(tree);
  ASSERT_TRUE(a1->ChangeSourceFile(dir.at("other"), false));
  EXPECT_EQ(a1->Size(), 10000);
  expect_totals(tree);
  ASSERT_TRUE(tree.rootdir().RemoveDir(tree.FindMediaPath("/sub")));
  expect_totals(tree);
  EXPECT_EQ(tree.ScannedFilestotalSize(), 0 + 10000 + 3000);

  tree.rootdir().SelectAll();
  EXPECT_EQ(tree.rootdir().ClearSelection(), 3);
  a1->Selected = true;
  EXPECT_EQ(tree.rootdir().RemoveSelected(), 1);
  expect_totals(tree);
  tree.Clear();
  expect_totals(tree);
  EXPECT_EQ(tree.ScannedFilestotalSize(), 0);
}

TEST(ImageTreeEntries, AFileAskedOfTheFileSystem) {
  TempFolder dir;
  write_bytes(dir.at("asked.bin"), 5000);
  TImageTree tree;
  TFileEntry* f = tree.rootdir().AddSourceFile(dir.at("asked.bin"));
  EXPECT_EQ(f->JolietName(), "asked.bin");
  EXPECT_EQ(f->CompIsoName(), "ASKED.BIN");
  EXPECT_EQ(f->Size(), 5000);
  EXPECT_NEAR(f->UTCModificationTime(), NowUTC(), 60.0 / kSecsPerDay);
  EXPECT_EQ(tree.rootdir().AddSourceFile(dir.at("asked.bin"), "other.name")->JolietName(), "other.name");
  expect_totals(tree);
  EXPECT_THROW(tree.rootdir().AddSourceFile(dir.at("missing")), Exception);
  expect_totals(tree);
}

TEST(ImageTreeEntries, VolumeDescriptionsFillEachOther) {
  test::FixedZone zone;
  TVolumeParameters v;
  v.Clear();
  EXPECT_EQ(v.VolumeName(), "");
  v.Iso.VolumeId = "ISO";
  EXPECT_EQ(v.VolumeName(), "ISO");
  v.Joliet.VolumeId = "Joliet";
  EXPECT_EQ(v.VolumeName(), "Joliet");
  v.Udf.VolumeSetId = "set";
  const TDateTime summer_local = EncodeDateTime(2023, 7, 1, 12, 0, 0, 0);
  v.SetCreationDates(summer_local);
  EXPECT_NEAR(v.Udf.RecordingDateTime, summer_local - 2.0 / 24, 1e-9);  // CEST is UTC + 2
  EXPECT_NEAR(v.CreationDate(), summer_local, 1e-9);
  EXPECT_EQ(v.ModificationDate(), 0);
  v.Fill_Missing_Parameters();
  EXPECT_EQ(v.Udf.VolumeId, "Joliet");
  EXPECT_EQ(v.Iso.VolumeSetId, "set");
  EXPECT_NEAR(v.Iso.ModificationDateTime, 0, 1e-9);
  EXPECT_FALSE(v.have_iso());
  v.Iso.VDLba = 16;
  v.Iso.PathTablesSize = 10;
  EXPECT_TRUE(v.have_iso());
  TIsoParameters copy;
  copy.VDLba = 99;
  copy.CopyVolumeDescription(v.Iso);
  EXPECT_EQ(copy.VolumeId, "ISO");
  EXPECT_EQ(copy.VDLba, 99u);
}

TEST(ImageTreeEntries, WalksListsAndLookups) {
  TempFolder dir;
  write_bytes(dir.at("src/Movie.vob"), 3000, 'v');
  write_bytes(dir.at("src/notes.txt"), 10);
  write_bytes(dir.at("src/sub/clip.VOB"), 5000, 'v');
  write_bytes(dir.at("src/sub/deeper/same.vob"), 3000, 'v');
  TImageTree tree;
  tree.SetSourceRoot(dir.at("src"));
  ASSERT_TRUE(tree.ScanSingle());
  tree.rootdir().Sort();
  TDirEntry& root = tree.rootdir();

  std::vector<std::string> folders, files;
  EXPECT_TRUE(root.EnumDir([&](TImageTree&, TDirEntry& d, TFileEntry*, bool&) { folders.push_back(d.MediaPath()); },
                           true));
  EXPECT_EQ(folders, (std::vector<std::string>{"", "/sub", "/sub/deeper"}));
  EXPECT_FALSE(root.EnumFile(
      [&](TImageTree&, TDirEntry&, TFileEntry* f, bool& go_on) {
        files.push_back(f->MediaFilePath());
        go_on = files.size() < 3;
      },
      true));
  EXPECT_EQ(files, (std::vector<std::string>{"/Movie.vob", "/notes.txt", "/sub/clip.VOB"}));

  TFileEntryPathList list;
  tree.BuildFileList(".vob", list, false);
  ASSERT_EQ(list.size(), 1u);  // the root's files only
  EXPECT_EQ(list[0].first, "/Movie.vob");
  list.clear();
  root.BuildFileListByMask("*.VOB", list, true);
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].first, dir.at("src/sub/clip.VOB"));
  int count = 0;
  EXPECT_EQ(tree.TotalSizeOfFileKind("VOB", count), 3000);
  EXPECT_EQ(count, 1);
  count = 0;
  EXPECT_EQ(root.TotalSizeOfFileKindByMask("*.vob", count), 11000);
  EXPECT_EQ(count, 3);

  EXPECT_EQ(root.FindAnyDirEntry("DEEPER", true)->MediaPath(), "/sub/deeper");
  EXPECT_EQ(root.FindAnyDirEntry("deeper", false), nullptr);
  EXPECT_EQ(root.FindIsoSubDirIndex("sub"), 0);
  EXPECT_EQ(root.FindIsoSubFileIndex("movie.vob"), 0);
  EXPECT_EQ(root.FindAnyFileEntry(dir.at("src/sub/clip.VOB"), true, true)->JolietName(), "clip.VOB");
  EXPECT_EQ(tree.FindMediaPath("/sub")->FirstFile()->JolietName(), "clip.VOB");
  EXPECT_EQ(tree.FindMediaPath("/sub/deeper")->ContainedFileSize(false), 3000);
  EXPECT_EQ(tree.TotalDirCount(), 2);
  EXPECT_TRUE(tree.FindMediaFile("/Movie.vob")->FileEquivalent(tree.FindMediaFile("/sub/deeper/same.vob")));
  EXPECT_FALSE(tree.FindMediaFile("/Movie.vob")->FileEquivalent(tree.FindMediaFile("/sub/clip.VOB")));
}

TEST(ImageTreeEntries, ANewFolderMovesSiblingsToTheNextNumbers) {
  TImageTree tree;
  TDirEntry& root = tree.rootdir();
  TDirEntry* a = root.AddDir("a", 5);
  TDirEntry* b = root.AddDir("b", 6);
  TDirEntry* d = root.AddDir("d", 9);
  TDirEntry* c = root.AddDir("c", 5);
  EXPECT_EQ(c->OnMediaDirIndex, 5);
  EXPECT_EQ(a->OnMediaDirIndex, 6);
  EXPECT_EQ(b->OnMediaDirIndex, 7);
  EXPECT_EQ(d->OnMediaDirIndex, 9);
  EXPECT_EQ(root.OnMediaDirIndex, 1);
  EXPECT_EQ(a->Next(), b);
  EXPECT_EQ(c->MediaPath(), "/c");
}

TEST(ImageTreeEntries, OnlyTheHandedOverFileIsDeleted) {
  TempFolder dir;
  write_bytes(dir.at("user.txt"), 10);
  write_bytes(dir.at("temp1.bin"), 20);
  write_bytes(dir.at("temp2.bin"), 30);
  TImageTree tree;
  ASSERT_TRUE(tree.ScanFile(dir.at("user.txt"), "x.txt"));
  TFileEntry* e = tree.FindMediaFile("/x.txt");
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->ChangeSourceFile(dir.at("temp1.bin"), true));
  ASSERT_TRUE(e->ChangeSourceFile(dir.at("temp2.bin"), true));
  EXPECT_FALSE(fs::exists(dir.at("temp1.bin")));  // handed over and replaced
  EXPECT_EQ(e->Size(), 30);
  e->SetOriginalFilePath(dir.at("user.txt"));
  ASSERT_TRUE(e->Remove());
  EXPECT_FALSE(fs::exists(dir.at("temp2.bin")));
  EXPECT_TRUE(fs::exists(dir.at("user.txt")));

  TFileEntry* imported = tree.rootdir().AddFile("iso<i>/f", 0, some_time(), "f", {{300, 1, 5}}, 5);
  EXPECT_FALSE(imported->ChangeSourceFile(dir.at("user.txt"), true));
}

TEST(ImageTreeEntries, AnEarlierSessionsFileStaysByThePolicy) {
  TempFolder dir;
  write_bytes(dir.at("f.txt"), 100);
  const TDateTime scanned_time = EncodeDateTime(2023, 1, 1, 12, 0, 0, 0);
  const TDateTime one_second = 1.0 / kSecsPerDay;
  const struct {
    TFILE_UPDATE_POLICY policy;
    int64_t old_size;
    TDateTime old_time;
    bool old_kept;
  } cases[] = {
      {FUP_OLDERORSIZEDIFFER, 100, scanned_time, true},   {FUP_OLDERORSIZEDIFFER, 99, scanned_time, false},
      {FUP_OLDERORSIZEDIFFER, 100, scanned_time - one_second, false},
      {FUP_ALWAYS, 100, scanned_time, false},             {FUP_NEVER, 99, scanned_time - 9, true},
      {FUP_SIZEDIFFER, 100, scanned_time - 9, true},      {FUP_SIZEDIFFER, 99, scanned_time, false},
      {FUP_OLDER, 99, scanned_time + one_second, true},   {FUP_OLDER, 100, scanned_time - one_second, false},
      {FUP_DATEDIFFER, 99, scanned_time, true},           {FUP_DATEDIFFER, 100, scanned_time + one_second, false},
      {FUP_SIZEORDATEDIFFER, 100, scanned_time + one_second, true},
      {FUP_SIZEORDATEDIFFER, 100, scanned_time + 3 * one_second, false},
      {FUP_SIZEANDDATEDIFFER, 99, scanned_time, true},    {FUP_SIZEANDDATEDIFFER, 99, scanned_time - one_second, false},
      {FUP_ASK, 100, scanned_time, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.policy) << " " << c.old_size << " "
                                    << (c.old_time - scanned_time) * kSecsPerDay);
    TImageTree tree;
    ASSERT_TRUE(tree.ScanFile(dir.at("f.txt"), ""));
    TFileEntry* scanned = tree.FindMediaFile("/f.txt");
    scanned->Time.modification_time = scanned_time;
    tree.DupeFilePolicy = c.policy;
    TOn_Media_File_Time old_time;
    old_time.All(c.old_time);
    const uint32_t sectors = uint32_t((c.old_size + 2047) / 2048);
    EXPECT_EQ(tree.AddImportedFile(tree.rootdir(), "F.TXT", "iso<x>/F.TXT", 0, {{400, sectors, c.old_size}},
                                   c.old_size, old_time, true),
              c.old_kept);
    ASSERT_EQ(tree.rootdir().FileCount(), 1);
    EXPECT_EQ(scanned->Imported, c.old_kept);
    EXPECT_EQ(scanned->Size(), c.old_kept ? c.old_size : 100);
    EXPECT_EQ(scanned->OriginalFilePath(), c.old_kept ? "iso<x>/F.TXT" : dir.at("f.txt"));
    EXPECT_EQ(scanned->JolietName(), "f.txt");
    expect_totals(tree);
  }
}

TEST(ImageTreeEntries, SourceDrivesAreMountPoints) {
  TempFolder dir;
  write_bytes(dir.at("src/f.txt"), 10);
  TImageTree tree;
  tree.SetSourceRoot(dir.at("src"));
  ASSERT_TRUE(tree.ScanSingle());
  const std::string mount = test::run_shell("stat -c %m " + test::quoted(dir.at("src/f.txt")));
  EXPECT_EQ(tree.FindMediaFile("/f.txt")->OriginalFileDrive() + "\n", mount);
  EXPECT_TRUE(tree.HasSourceFileInDrive(dir.path()));
  EXPECT_FALSE(tree.HasSourceFileInDrive("/proc"));
  tree.FindMediaFile("/f.txt")->SetOriginalFilePath("iso</x.iso>/f.txt");
  EXPECT_EQ(tree.FindMediaFile("/f.txt")->OriginalFileDrive(), "-");
  EXPECT_FALSE(tree.HasSourceFileInDrive(dir.path()));
}

// ---------------------------------------------------------------- scan

TEST(ImageTreeScan, SourceLinesArePlacedAsTheirKindSays) {
  TempFolder dir;
  const std::string src = dir.at("src");
  write_bytes(src + "/folderA/a1.txt", 3);
  write_bytes(src + "/folderA/sub/a2.txt", 4);
  write_bytes(src + "/folderB/b1.txt", 5);
  write_bytes(src + "/file.txt", 6);
  write_bytes(src + "/deep/x/y/f.txt", 7);
  const bool have_image = test::have_tool("genisoimage") && test::have_tool("xorriso") && test::have_tool("python3");
  const std::string image = have_image ? test::image_fixture_folder() + "/udf.iso" : std::string("/missing.iso");

  const struct Case {
    std::vector<std::string> lines;
    bool preserve, always_name;
    std::set<std::string> expected;
  } cases[] = {
      {{src + "/folderA"}, false, false, {"/a1.txt", "/sub/a2.txt"}},
      {{src + "/folderA"}, false, true, {"/folderA/a1.txt", "/folderA/sub/a2.txt"}},
      {{src + "/folderA/\tdest"}, false, true, {"/dest/folderA/a1.txt", "/dest/folderA/sub/a2.txt"}},
      {{src + "/folderA/*.*"}, false, false, {"/a1.txt", "/sub/a2.txt"}},
      {{src + "/folderA", src + "/folderB"}, false, false,
       {"/folderA/a1.txt", "/folderA/sub/a2.txt", "/folderB/b1.txt"}},
      {{"  " + src + "/file.txt | a remark\twith\ttabs"}, false, false, {"/file.txt"}},
      {{"; " + src + "/file.txt", ";" + src + "/folderB", "", "   ", src + "/missing"}, false, false, {}},
      {{src + "/file.txt\tdocs\trenamed.txt"}, false, false, {"/docs/renamed.txt"}},
      {{src + "/folderB"}, true, false, {src + "/folderB/b1.txt"}},
      {{src + "/deep/x/y/f.txt"}, true, false, {src + "/deep/x/y/f.txt"}},
      {{src + "/deep/x/y/f.txt\tz"}, true, false, {src + "/deep/x/z/f.txt"}},
      {{src + "/deep/x/y/f.txt\tq/r"}, true, false, {src + "/deep/q/r/f.txt"}},
      {{src + "/deep/x/y/f.txt\tx/y"}, true, false, {src + "/deep/x/y/f.txt"}},
      // "ee" only occurs inside the folder name "deep": it is no folder of the source.
      {{src + "/deep/x/y/f.txt\tee"}, true, false, {src + "/deep/x/ee/f.txt"}},
      {{src + "/deep/x/y/f.txt\tdeep/x/"}, true, false, {src + "/deep/x/y/f.txt"}},
      {{"iso<" + image + ">/nested/level1/side.txt\tfrom_iso"}, false, false,
       have_image ? std::set<std::string>{"/from_iso/side.txt"} : std::set<std::string>{}},
      {{"iso<" + image + ">/nested/level1/side.txt"}, true, false,
       have_image ? std::set<std::string>{"/nested/level1/side.txt"} : std::set<std::string>{}},
      {{"iso<" + image + ">/nested/no_such_file", "iso</no/such.iso>/a"}, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.front());
    TImageTree tree;
    std::vector<std::string> logged;
    tree.OnLog = [&](TImageTree&, Tlog_kind kind, std::string_view format, TFormatArgs args) {
      EXPECT_EQ(kind, LK_WARNING);
      logged.push_back(Format(format, args));
    };
    EXPECT_TRUE(tree.ScanList(c.lines, c.preserve, c.always_name, true));
    EXPECT_EQ(media_files(tree), c.expected);
    expect_totals(tree);
    if (c.lines.front().find("no_such_file") != std::string::npos) {
      EXPECT_EQ(logged, (std::vector<std::string>{
                            have_image ? "iso file \"/nested/no_such_file\" in iso image \"" + image + "\" not found"
                                       : "iso source file \"" + image + "\" not found or invalid",
                            "iso source file \"/no/such.iso\" not found or invalid"}));
    }
  }

  if (!have_image) return;
  TImageTree tree;
  ASSERT_TRUE(tree.ScanList({"iso<" + image + ">/nested/level1/side.txt\t\tcopy.txt"}, false, false, true));
  const TFileEntry* copy = tree.FindMediaFile("/copy.txt");
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->Imported);
  EXPECT_NE(copy->Source_FileEntry(), nullptr);
  EXPECT_EQ(tree.Iso_Sources.size(), 1u);
  const std::vector<uint8_t> expected = test::read_file_bytes(test::image_fixture_folder() + "/tree/nested/level1/side.txt");
  std::unique_ptr<TStream> s = copy->GetMediaReadStream();
  ASSERT_NE(s, nullptr);
  std::vector<uint8_t> got(expected.size() + 10);
  got.resize(size_t(s->Read(got.data(), int64_t(got.size()))));
  EXPECT_EQ(got, expected);
  // Without its source tree the entry reads nothing rather than something else.
  tree.Iso_Sources.clear();
  EXPECT_EQ(tree.FindMediaFile("/copy.txt")->GetMediaReadStream(), nullptr);
}

TEST(ImageTreeScan, FiltersLinksEventsAndRefusedNesting) {
  TempFolder dir;
  const std::string src = dir.at("src");
  write_bytes(src + "/visible.txt", 3);
  write_bytes(src + "/.hidden.txt", 4);
  write_bytes(src + "/.hidden_dir/inside.txt", 5);
  write_bytes(dir.at("target.txt"), 6);
  fs::create_symlink(dir.at("target.txt"), src + "/link.txt");
  fs::create_symlink(src, src + "/loop");  // a folder that holds itself

  TImageTree tree;
  tree.SetIncludeHidden(false);
  std::vector<uint8_t> codes;
  bool inner_scan = true;
  tree.OnBuildProgress = [&](TImageTree& t, uint16_t, uint8_t code) {
    codes.push_back(code);
    if (code == bio_file_added) {
      EXPECT_TRUE(t.Scanning());
      inner_scan = t.ScanSingle();  // refused while the scan runs
      t.SetIncludeHidden(true);     // ignored while the scan runs
    }
  };
  tree.SetSourceRoot(src);
  ASSERT_TRUE(tree.ScanSingle());
  EXPECT_FALSE(inner_scan);
  EXPECT_FALSE(tree.IncludeHidden());
  EXPECT_EQ(media_files(tree), (std::set<std::string>{"/visible.txt", "/.hidden_dir/inside.txt", "/link.txt"}));
  EXPECT_EQ(tree.FindMediaFile("/link.txt")->Size(), 6);
  EXPECT_EQ(codes.front(), bio_scan_started);
  EXPECT_EQ(codes.back(), bio_scan_finished);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), bio_file_added), 3);
  EXPECT_GE(std::count(codes.begin(), codes.end(), bio_dir_entered), 1);

  // Abort_Query ends a list with false.
  TImageTree stopped;
  stopped.OnBuildProgress = [](TImageTree& t, uint16_t, uint8_t code) {
    if (code == bio_file_added) t.Abort_Query = true;
  };
  EXPECT_FALSE(stopped.ScanList({src, dir.at("target.txt")}, false, false, true));
  EXPECT_EQ(stopped.TotalFilecount(), 1);
}

// ---------------------------------------------------------------- caching and copying

TEST(ImageTreeCache, WhichFilesGoToTheCache) {
  TImageTree tree;
  TDirEntry& root = tree.rootdir();
  auto file = [&](const char* name, int64_t size) {
    return root.AddFile(std::string("iso<i>/") + name, 0, some_time(), name, {{0, uint32_t((size + 2047) / 2048), size}},
                        size);
  };
  TFileEntry* f4096 = file("a", 4096);
  TFileEntry* f4097 = file("b", 4097);
  TFileEntry* f0 = file("c", 0);
  for (TFileEntry* f : {f4096, f4097, f0}) f->Imported = false;
  tree.CacheStrategy = cache_cond;
  tree.CacheSmallFiles = true;
  EXPECT_TRUE(tree.MustCacheFile(*f4096));
  EXPECT_FALSE(tree.MustCacheFile(*f4097));
  EXPECT_FALSE(tree.MustCacheFile(*f0));
  f4096->Imported = true;
  EXPECT_FALSE(tree.MustCacheFile(*f4096));
  tree.CacheSmallFiles = false;
  tree.CacheNetworkFiles = true;
  f4097->IsFromNetwork = true;
  EXPECT_TRUE(tree.MustCacheFile(*f4097));
  tree.CacheStrategy = cache_all;
  EXPECT_TRUE(tree.MustCacheFile(*f4096));
  EXPECT_FALSE(tree.MustCacheFile(*f0));
  tree.CacheStrategy = cache_none;
  EXPECT_FALSE(tree.MustCacheFile(*f4097));
  EXPECT_EQ(tree.EstimatedCacheSize(), (int64_t(std::trunc(1.2 * tree.CurrentDirIndex)) + 4 / 40 + 20) * 2048);
  tree.IncludeIso = true;
  EXPECT_EQ(tree.ScannedFilestotalSizeWithGranularity(), (2 + 3 + 0) * 2048 + 2048 + 40960);
}

TEST(ImageTreeCache, ASourceProblemStopsTheCopyUnlessAPersonAllowsIt) {
  TempFolder dir;
  write_bytes(dir.at("f.bin"), 3000, 'a');
  TImageTree tree;
  ASSERT_TRUE(tree.ScanFile(dir.at("f.bin"), ""));
  TFileEntry* f = tree.FindMediaFile("/f.bin");
  tree.CacheSize = 3000;

  TMemoryStream plain;
  f->CopyToStream(plain);
  ASSERT_EQ(plain.GetSize(), 4096);
  EXPECT_EQ(plain.Bytes()[2999], 'a');
  EXPECT_EQ(plain.Bytes()[3000], 0);
  EXPECT_EQ(tree.CacheProgress, 3000);

  std::vector<TFILE_PROBLEM_KIND> asked;
  bool allow = false;
  tree.OnFileError = [&](TImageTree&, TFILE_PROBLEM_KIND kind, const std::string& file, bool& go_on) {
    EXPECT_EQ(file, dir.at("f.bin"));
    asked.push_back(kind);
    go_on = allow;
  };
  auto copy = [&](TMemoryStream& out) { f->CopyToStream(out); };

  write_bytes(dir.at("f.bin"), 3500, 'b');  // bigger than scanned
  TMemoryStream out;
  EXPECT_THROW(copy(out), EFOpenError);
  allow = true;
  TMemoryStream bigger;
  copy(bigger);
  EXPECT_EQ(bigger.GetSize(), 4096);
  EXPECT_EQ(bigger.Bytes()[2999], 'b');
  EXPECT_EQ(bigger.Bytes()[3000], 0);

  write_bytes(dir.at("f.bin"), 1000, 'c');  // smaller
  TMemoryStream smaller;
  copy(smaller);
  EXPECT_EQ(smaller.Bytes()[999], 'c');
  EXPECT_EQ(smaller.Bytes()[1000], 0);

  fs::remove(dir.at("f.bin"));  // gone
  TMemoryStream missing;
  copy(missing);
  EXPECT_EQ(missing.GetSize(), 4096);
  EXPECT_EQ(asked, (std::vector<TFILE_PROBLEM_KIND>{fpk_bigger, fpk_bigger, fpk_smaller, fpk_cannot_open}));

  // Off the main thread nobody can be asked: the copy stops.
  bool thrown = false;
  std::thread worker([&] {
    TMemoryStream elsewhere;
    try {
      copy(elsewhere);
    } catch (const EFOpenError&) {
      thrown = true;
    }
  });
  worker.join();
  EXPECT_TRUE(thrown);
  tree.OnFileError = nullptr;
  EXPECT_THROW(copy(out), EFOpenError);
}

}  // namespace
}  // namespace qel
