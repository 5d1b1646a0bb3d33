// File clusters: names, builders, atom arithmetic and checks, ranges and extents.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "os/iostream_classes.h"
#include "os/path_utils.h"
#include "os_temp_folder_test.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

class ClusterFiles : public test::TempFolderTest {
 protected:
  void put(const std::string& rel, size_t size, char fill = 'x') const {
    fs::create_directories(fs::path(at(rel)).parent_path());
    std::ofstream(at(rel), std::ios::binary) << std::string(size, fill);
  }
  static std::vector<std::string> names(const TFileCluster& c) {
    std::vector<std::string> out;
    for (int i = 0; i < c.Count(); ++i) out.push_back(path_extract_name(c.GetFiles(i)->GetPath()));
    return out;
  }
};

using Names = std::vector<std::string>;

// ---------------------------------------------------------------- names

// The stored forms name clusters and atoms by their own class.
TEST(ClusterNames, ClustersAndAtomsAreRegisteredClasses) {
  TFileCluster cluster;
  TFileAtom* atom = cluster.AddFileAtom("/tmp/a.vob", 0);
  ASSERT_NE(atom, nullptr);
  EXPECT_TRUE(class_registered(cluster));
  EXPECT_TRUE(class_registered(*atom));
  EXPECT_EQ(cluster.ClassName(), "TFileCluster");
  EXPECT_EQ(atom->ClassName(), "TFileAtom");
  EXPECT_EQ(cluster.ItemClass(), TFileAtom::StaticClassInfo());
}

TEST(ClusterNames, VobAndClipInformationNames) {
  struct Case {
    const char* path;
    bool ok;
    int ts, part;
  } cases[] = {
      {"/d/VIDEO_TS/VTS_03_1.VOB", true, 3, 1}, {"vts_12_0.vob", true, 12, 0}, {"/x/VIDEO_TS.VOB", true, 0, 0},
      {"VTS_00_1.VOB", false, 0, 0},            {"VTS_01_1.IFO", false, 0, 0}, {"VTS_1_1.VOB", false, 0, 0},
      {"VTS_AB_1.VOB", false, 0, 0},            {"VTS_99_9.VOB", true, 99, 9}, {"XTS_01_1.VOB", false, 0, 0},
  };
  for (const auto& c : cases) {
    int ts = -1, part = -1;
    EXPECT_EQ(parse_vob_name(c.path, ts, part), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(std::pair(ts, part), std::pair(c.ts, c.part)) << c.path;
    }
  }
  EXPECT_EQ(vob_file_name(0, false), "VIDEO_TS.VOB");
  EXPECT_EQ(vob_file_name(7, true), "VTS_07_0.VOB");
  EXPECT_EQ(vob_file_name(7, false), "VTS_07_1.VOB");
  for (auto [name, ok] : {std::pair{"/BDMV/CLIPINF/00001.clpi", true}, {"00001.CPI", true}, {"00001.CLPI", false},
                          {"00001.cpi", false}, {"0001.clpi", false}, {"0000a.clpi", false}})
    EXPECT_EQ(is_clip_info_name(name), ok) << name;
  const struct {
    const char* base;
    int k;
    const char* part;
  } spanned[] = {{"cache.img", 0, "cache00.img"},       {"cache", 12, "cache12."},
                 {"cache.", 1, "cache01."},             {"a.tar.gz", 2, "a.tar02.gz"},
                 {"sub.d/cache", 3, "sub.d/cache03."}};
  for (const auto& r : spanned) EXPECT_EQ(spanned_part_name(r.base, r.k), r.part) << r.base;
}

// ---------------------------------------------------------------- writer clusters

TEST_F(ClusterFiles, VobWriterClusterNamesAndReservesEachPart) {
  TFileCluster c;
  c.BuildVobWriterCluster(at("VIDEO_TS/VTS_03_1.VOB"));
  ASSERT_EQ(c.Count(), 9);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(c.GetFiles(i)->GetPath(), at("VIDEO_TS/VTS_03_" + std::to_string(i + 1) + ".VOB"));
    EXPECT_EQ(c.GetFiles(i)->Cluster_offset(), i * kVobPartMaxSize);
    EXPECT_EQ(c.GetFiles(i)->MaxFileSize(), kVobPartMaxSize);
  }
  struct Case {
    std::string name;
    Names expected;
    int64_t max;
  } cases[] = {
      {"VIDEO_TS/VTS_03_0.VOB", {"VTS_03_0.VOB"}, kVobPartMaxSize},
      {"VIDEO_TS/VIDEO_TS.VOB", {"VIDEO_TS.VOB"}, kVobPartMaxSize},
      {"VIDEO_TS/VTS_00_1.VOB", {"VTS_00_1.VOB"}, 0},
      {"BDMV/CLIPINF/00001.clpi", {"00001.m2ts"}, 0},
      {"AVCHD/CLIPINF/00001.CPI", {"00001.MTS"}, 0},
  };
  for (const auto& k : cases) {
    c.BuildVobWriterCluster(at(k.name));
    EXPECT_EQ(names(c), k.expected) << k.name;
    EXPECT_EQ(c.GetFiles(0)->MaxFileSize(), k.max) << k.name;
  }
  c.BuildVobWriterCluster(at("BDMV/CLIPINF/00001.clpi"));
  EXPECT_EQ(c.GetFiles(0)->GetPath(), at("BDMV/STREAM/00001.m2ts"));

  auto w = TFileCluster::CreateVobWriterCluster(at("out/"), 2, true);
  EXPECT_EQ(names(*w), Names{"VTS_02_0.VOB"});
  EXPECT_EQ(w->GetFiles(0)->GetPath(), at("out/VTS_02_0.VOB"));
  EXPECT_EQ(TFileCluster::CreateVobWriterCluster(at("out/"), 2, false)->Count(), 9);
}

// ---------------------------------------------------------------- reader clusters

TEST_F(ClusterFiles, VobReaderClustersFollowThePartsOnDisc) {
  for (int p = 1; p <= 5; ++p) put("VIDEO_TS/VTS_01_" + std::to_string(p) + ".VOB", 10 * p);
  auto c = TFileCluster::CreateVobCluster(at("VIDEO_TS/VTS_01_3.VOB"));
  EXPECT_EQ(names(*c), (Names{"VTS_01_3.VOB", "VTS_01_4.VOB", "VTS_01_5.VOB"}));
  EXPECT_EQ(c->size(), 30 + 40 + 50);
  EXPECT_EQ(c->GetFiles(2)->Cluster_offset(), 70);

  fs::remove(at("VIDEO_TS/VTS_01_3.VOB"));
  c = TFileCluster::CreateVobCluster(at("VIDEO_TS/VTS_01_1.VOB"));
  EXPECT_EQ(names(*c), (Names{"VTS_01_1.VOB", "VTS_01_2.VOB"}));
  c = TFileCluster::CreateVobCluster(at("VIDEO_TS"), 1, false);
  EXPECT_EQ(names(*c), (Names{"VTS_01_1.VOB", "VTS_01_2.VOB"}));

  // A set copied from a disc that lower-cased its names.
  put("lower/vts_04_1.vob", 5);
  put("lower/vts_04_2.vob", 5);
  c = TFileCluster::CreateVobSetReaderCluster(at("lower/vts_04_0.ifo"), false);
  EXPECT_EQ(names(*c), (Names{"vts_04_1.vob", "vts_04_2.vob"}));
}

TEST_F(ClusterFiles, VobSetReaderClusterFromAnyFileOfTheSet) {
  put("V/VTS_02_0.VOB", 3);
  put("V/VTS_02_1.VOB", 4);
  put("V/VTS_02_2.VOB", 5);
  put("V/VTS_02_4.VOB", 6);
  put("V/VIDEO_TS.VOB", 7);
  EXPECT_EQ(names(*TFileCluster::CreateVobSetReaderCluster(at("V/VTS_02_2.VOB"), false)),
            (Names{"VTS_02_1.VOB", "VTS_02_2.VOB"}));
  EXPECT_EQ(names(*TFileCluster::CreateVobSetReaderCluster(at("V/VTS_02_0.IFO"), true)), Names{"VTS_02_0.VOB"});
  EXPECT_EQ(names(*TFileCluster::CreateVobSetReaderCluster(at("V/VIDEO_TS.IFO"), false)), Names{"VIDEO_TS.VOB"});
  EXPECT_EQ(TFileCluster::CreateVobSetReaderCluster(at("V/VTS_05_0.IFO"), true)->Count(), 0);
}

TEST_F(ClusterFiles, NumberedTransportStreamParts) {
  struct Case {
    Names on_disc;
    std::string first;
    Names expected;
  } cases[] = {
      {{"movie.ts", "movie.ts.001", "movie.ts.002", "movie.ts.004"}, "movie.ts",
       {"movie.ts", "movie.ts.001", "movie.ts.002"}},
      {{"movie.1.ts", "movie.2.ts", "movie.3.ts"}, "movie.1.ts", {"movie.1.ts", "movie.2.ts", "movie.3.ts"}},
      {{"movie.01.ts", "movie.02.ts", "movie.2.ts"}, "movie.01.ts", {"movie.01.ts", "movie.02.ts"}},
      // split's own numbering from .000, and a first part that is itself .001:
      // every part once.
      {{"rec.ts.000", "rec.ts.001", "rec.ts.002"}, "rec.ts.000", {"rec.ts.000", "rec.ts.001", "rec.ts.002"}},
      {{"cap.001", "cap.002"}, "cap.001", {"cap.001", "cap.002"}},
      {{"solo.m2ts"}, "solo.m2ts", {"solo.m2ts"}},
  };
  int n = 0;
  for (const auto& k : cases) {
    const std::string dir = "ts" + std::to_string(n++) + "/";
    for (const auto& f : k.on_disc) put(dir + f, 8);
    auto c = TFileCluster::CreateCluster(at(dir + k.first));
    EXPECT_EQ(names(*c), k.expected) << k.first;
  }
}

TEST_F(ClusterFiles, ListsAndSingleFiles) {
  put("a.mpg", 10);
  put("b.mpg", 20);
  auto c = TFileCluster::CreateMultifileCluster(at("a.mpg") + ";" + at("missing.mpg") + ";" + at("b.mpg"));
  EXPECT_EQ(names(*c), (Names{"a.mpg", "b.mpg"}));
  EXPECT_EQ(c->BaseDir(), root_ + "/");
  EXPECT_EQ(c->GetFiles(0)->FileNameOnly(), "a.mpg");  // stored relative to the base folder
  EXPECT_EQ(c->file_names(), at("a.mpg") + ";" + at("b.mpg"));
  std::vector<std::string> list;
  EXPECT_EQ(c->Get_FileList(list, true), 2);
  EXPECT_EQ(list, (Names{at("a.mpg") + ",10", at("b.mpg") + ",20"}));
  EXPECT_TRUE(c->Exists());

  put("clip.avi", 4);
  EXPECT_EQ(names(*TFileCluster::CreateCluster(at("clip.avi"))), Names{"clip.avi"});
  EXPECT_EQ(TFileCluster::CreateCluster(at("none.avi"))->Count(), 0);

  TFileCluster t;
  t.set_file_names(at("a.mpg") + ", " + at("b.mpg") + " '" + at("x y") + "'");
  ASSERT_EQ(t.Count(), 3);
  EXPECT_EQ(t.GetFiles(2)->FileNameOnly(), "'" + at("x y") + "'");
  EXPECT_FALSE(t.Exists());
}

// ---------------------------------------------------------------- atoms and checks

TEST_F(ClusterFiles, OffsetsFollowAddingInsertingAndRemoving) {
  put("1.ts", 100);
  put("2.ts", 50);
  put("3.ts", 7);
  TFileCluster c;
  c.SetBaseDir(root_);
  EXPECT_EQ(c.BaseDir(), root_ + "/");
  c.AddFileAtom(at("1.ts"), 0);
  c.AddFileAtom(at("2.ts"), 0);
  EXPECT_EQ(c.GetFiles(1)->Cluster_offset(), 100);
  EXPECT_EQ(c.size(), 150);
  for (auto [pos, index] : {std::pair{-1, -1}, {0, 0}, {99, 0}, {100, 1}, {149, 1}, {150, -1}})
    EXPECT_EQ(c.IndexAtPos(pos), index) << pos;

  c.InsertFileAtom(1, at("3.ts"), 0);
  EXPECT_EQ(names(c), (Names{"1.ts", "3.ts", "2.ts"}));
  EXPECT_EQ(c.GetFiles(1)->Cluster_offset(), 100);
  EXPECT_EQ(c.GetFiles(2)->Cluster_offset(), 107);

  EXPECT_TRUE(c.RemoveFileAtom(0));
  EXPECT_FALSE(c.RemoveFileAtom(5));
  EXPECT_EQ(c.GetFiles(0)->Cluster_offset(), 0);
  EXPECT_EQ(c.GetFiles(1)->Cluster_offset(), 7);

  // A writer part reserves its maximum; an existing reader part does not.
  TFileCluster w;
  w.AddFileAtom(at("new1.vob"), 1000);
  w.AddFileAtom(at("new2.vob"), 1000);
  EXPECT_EQ(w.GetFiles(1)->Cluster_offset(), 1000);
}

TEST_F(ClusterFiles, CheckAndFixReportsChangedAndMissingParts) {
  put("p1", 10);
  put("p2", 20);
  put("p3", 30);
  auto c = TFileCluster::CreateMultifileCluster(Names{at("p1"), at("p2"), at("p3")});
  std::string mf;
  EXPECT_TRUE(c->Check(mf));
  EXPECT_EQ(mf, "");
  put("p1", 20);  // grew by 10
  fs::remove(at("p2"));
  EXPECT_FALSE(c->Check(mf));
  EXPECT_EQ(mf, at("p1"));
  std::string report;
  EXPECT_EQ(c->Check_and_fix(&report), 2);
  EXPECT_EQ(report, "File \"p1\" changed: expected size 10 bytes, got 20.\r\nFile \"" + at("p2") +
                        "\" not found: expected size 20 bytes.\r\n");
  EXPECT_EQ(c->GetFiles(1)->Cluster_offset(), 20);
  EXPECT_EQ(c->GetFiles(2)->Cluster_offset(), 20);  // +10 then -20
  EXPECT_TRUE(c->Check(mf));
}

TEST_F(ClusterFiles, EqualsAssignAndDelete) {
  put("e1", 1);
  put("e2", 2);
  auto a = TFileCluster::CreateMultifileCluster(Names{at("e1"), at("e2")});
  auto b = TFileCluster::CreateMultifileCluster(Names{at("e1"), at("e2")});
  TFileCluster empty1, empty2;
  EXPECT_TRUE(a->Equals(a.get()));
  EXPECT_TRUE(a->Equals(b.get()));
  EXPECT_FALSE(empty1.Equals(&empty2));
  b->RemoveFileAtom(1);
  EXPECT_FALSE(a->Equals(b.get()));

  TFileCluster copy;
  copy.Assign(*a);
  EXPECT_EQ(copy.file_names(), a->file_names());
  EXPECT_EQ(copy.GetFiles(1)->Cluster_offset(), 1);

  {
    auto doomed = TFileCluster::CreateMultifileCluster(Names{at("e1"), at("e2")});
    doomed->SetDeleteOnDestroy(true);
  }
  EXPECT_FALSE(fs::exists(at("e1")));
  EXPECT_FALSE(fs::exists(at("e2")));
}

// ---------------------------------------------------------------- ranges and extents

Tfile_fragment frag(uint32_t lba, uint32_t end) {
  Tfile_fragment f;
  f.LBA = lba;
  f.set_end_sector(end);
  return f;
}

TEST(Ranges, MergeJoinsOverlapsAndNearRanges) {
  struct Case {
    TRange a, b;
    int64_t gap;
    bool ok;
    TRange result;
  } cases[] = {
      {{0, 9}, {12, 20}, 2, true, {0, 20}},  {{0, 9}, {12, 20}, 1, false, {0, 9}},
      {{12, 20}, {0, 9}, 2, true, {0, 20}},  {{0, 9}, {10, 20}, 0, false, {0, 9}},
      {{0, 9}, {5, 20}, 0, true, {0, 20}},   {{5, 20}, {0, 9}, 0, true, {0, 20}},
      {{0, 30}, {5, 9}, 0, true, {0, 30}},   {{0, -1}, {5, 9}, 0, true, {5, 9}},
      {{5, 9}, {3, 1}, 0, true, {5, 9}},     {{0, 9}, {INT64_MAX - 1, INT64_MAX}, INT64_MAX, true, {0, INT64_MAX}},
  };
  for (const auto& c : cases) {
    TRange r = c.a;
    EXPECT_EQ(r.Merge(c.b, c.gap), c.ok) << c.a.Start_Pos << ".." << c.a.End_Pos << " + " << c.b.Start_Pos;
    EXPECT_EQ(r, c.result);
  }
  TRange r{3, 7};
  EXPECT_TRUE(r.Inside(3) && r.Inside(7) && !r.Inside(8) && r.After(8) && r.Before(2) && !r.Empty());
}

TEST(Ranges, ExtentOverlapAndSubtraction) {
  const Tfile_fragment x = frag(100, 200);
  EXPECT_EQ(x.Len, 100 * 2048);
  EXPECT_FALSE(x.IsOverlaping(x));  // the same record
  const Tfile_fragment same = x;
  EXPECT_TRUE(x.IsOverlaping(same));
  EXPECT_EQ(x.GetOverlapSize(frag(150, 260)), 50u);
  EXPECT_EQ(x.GetOverlapSize(frag(200, 260)), 0u);

  struct Case {
    TFragment_Array b;
    TFragment_Array expected;
  } cases[] = {
      {{frag(150, 160)}, {frag(100, 150), frag(160, 200)}},
      {{frag(90, 120)}, {frag(120, 200)}},
      {{frag(100, 200)}, {}},
      {{frag(10, 20)}, {frag(100, 200)}},
      {{frag(110, 120), frag(130, 140)}, {frag(100, 110), frag(120, 130), frag(140, 200)}},
  };
  for (const auto& c : cases) EXPECT_EQ(fragments_subtract({x}, c.b), c.expected);
  EXPECT_EQ(fragments_overlap_size({x, frag(300, 310)}, {frag(150, 305)}), 55u);
  EXPECT_TRUE(fragments_overlap({x}, {frag(199, 201)}));
  EXPECT_FALSE(fragments_overlap({x}, {frag(200, 201)}));
  std::vector<Tfile_fragment> pieces{frag(1, 2)};
  EXPECT_FALSE(x.exclude(frag(0, 10), pieces));
  EXPECT_TRUE(pieces.empty());
}

}  // namespace
}  // namespace qel
