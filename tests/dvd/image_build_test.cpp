// Layout of the disc-image tree and the image stream, judged by outside
// readers: lsdvd, isoinfo, udfinfo, xorriso, 7-Zip, libudfread (a small judge
// program) and an independent walk over every UDF descriptor (udf_walk.py).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "core/rtl_exceptions.h"
#include "core/utils_text.h"
#include "dvd/dvdvideo_ifo.h"
#include "dvd/fileSystem_Udf.h"
#include "dvd_test_tools.h"
#include "os/iostream_classes.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::quoted;
using test::run_shell;
using test::TempFolder;

TDateTime fixed_time() { return EncodeDateTime(2024, 5, 6, 7, 8, 9, 0); }

void fix_clock(TImageTree& tree) { tree.Clock = fixed_time; }

void dvd_video_options(TImageTree& tree) {
  tree.IncludeIso = tree.IncludeUdf = tree.IncludeCGMSInISO = tree.IncludeIsoFileVersion = true;
  tree.IncludeJoliet = false;
  tree.UDF_Rev = UDF_102;
  fix_clock(tree);
}

void data_options(TImageTree& tree, TUDF_Revision rev) {
  tree.IncludeIso = tree.IncludeUdf = tree.IncludeJoliet = true;
  tree.UDF_Rev = rev;
  fix_clock(tree);
}

bool build_to_file(TImageTree& tree, const std::string& path) {
  std::unique_ptr<TQelFileStream> out = TQelFileStream::CreateToWrite(path, false, true);
  EXPECT_TRUE(out->opened());
  return tree.BuildStructures(*out);
}

std::string shell_ok(const std::string& command) {
  int status = 0;
  const std::string out = run_shell(command + " 2>&1", &status);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

void write_bytes(const std::string& path, size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  std::mt19937 rng(seed);
  for (auto& b : bytes) b = uint8_t(rng());
  test::write_file(path, bytes.data(), bytes.size());
}

std::string image_sha256(const std::string& path) {
  const std::string out = shell_ok("sha256sum " + quoted(path));
  return out.substr(0, 64);
}

// lsdvd's report without the disc title line.
std::string lsdvd_without_title(const std::string& path) {
  std::istringstream in(test::lsdvd_report(path));
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (line.find("<title>") == std::string::npos) out += line + "\n";
  return out;
}

// "File data lba:" lines of xorriso: path -> first sector.
std::vector<std::pair<std::string, uint32_t>> xorriso_lbas(const std::string& image) {
  std::vector<std::pair<std::string, uint32_t>> out;
  const std::string text = shell_ok("xorriso -indev " + quoted(image) + " -find / -exec report_lba --");
  std::regex line(R"(File data lba:\s*\d+\s*,\s*(\d+)\s*,\s*\d+\s*,\s*\d+\s*,\s*'([^']+)')");
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
    out.emplace_back((*it)[2], uint32_t(std::stoul((*it)[1])));
  return out;
}

// ---------------------------------------------------------------- DVD-Video

TEST(ImageBuildDvd, TheFixtureImagedAsADvdVideoDiscReadsLikeTheFolder) {
  const std::string fixture = test::dvd_fixture_folder();
  ASSERT_FALSE(fixture.empty());
  test::FixedZone zone;
  TempFolder out;
  TImageTree tree;
  dvd_video_options(tree);
  tree.CacheStrategy = cache_all;
  ASSERT_TRUE(tree.ScanList({fixture + "/VIDEO_TS"}, false, true, true));
  tree.Volume.SetVolumeName("DVDTEST");
  const std::string image = out.at("dvd.iso");
  ASSERT_TRUE(build_to_file(tree, image));
  ASSERT_EQ(int64_t(fs::file_size(image)), tree.ImageSize * 2048);
  EXPECT_EQ(tree.ImageSize % 16, 0);
  EXPECT_GE(tree.ImageSize - tree.TotalVolumeSize(), 256);

  EXPECT_EQ(lsdvd_without_title(image), lsdvd_without_title(fixture));

  const std::string info = shell_ok("isoinfo -d -i " + quoted(image));
  EXPECT_NE(info.find("Volume id: DVDTEST"), std::string::npos) << info;
  EXPECT_NE(info.find("Volume size is: " + std::to_string(tree.TotalVolumeSize())), std::string::npos) << info;

  const std::string udf = shell_ok("udfinfo " + quoted(image));
  EXPECT_NE(udf.find("udfrev=1.02"), std::string::npos) << udf;
  EXPECT_NE(udf.find("numfiles=" + std::to_string(tree.TotalFilecount())), std::string::npos) << udf;
  EXPECT_NE(udf.find("numdirs=" + std::to_string(tree.TotalDirCount() + 1)), std::string::npos) << udf;

  // The VOB sets lie in weight order (manager, then each title set: IFO, menu,
  // titles, BUP) at the sectors the tree gave them.
  auto lbas = xorriso_lbas(image);
  std::sort(lbas.begin(), lbas.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  TDirEntry* video_ts = tree.FindMediaPath("VIDEO_TS");
  ASSERT_NE(video_ts, nullptr);
  ASSERT_EQ(lbas.size(), video_ts->FileList().size());
  for (size_t i = 0; i < lbas.size(); ++i) {
    const TFileEntry& f = *video_ts->FileList()[i];
    EXPECT_EQ(lbas[i].first, "/VIDEO_TS/" + f.JolietName());
    EXPECT_EQ(lbas[i].second, f.MediaStartLba()) << f.JolietName();
    if (i > 0) {
      EXPECT_GT(f.MediaStartLba(), video_ts->FileList()[i - 1]->MediaStartLba());
      EXPECT_LT(f.Weight(), video_ts->FileList()[i - 1]->Weight());
    }
  }
  EXPECT_EQ(video_ts->FileList().front()->JolietName(), "VIDEO_TS.IFO");

  const std::string walk = shell_ok("python3 " + quoted(test::dvd_test_dir() + "/udf_walk.py") + " " + quoted(image) + " 1");
  EXPECT_EQ(walk.rfind("OK ", 0), 0u) << walk;
}

TEST(ImageBuildDvd, ADamagedTitleSetIfoIsRebuiltAndItsFileGoesWithTheTree) {
  test::FixedZone zone;
  TempFolder dir;
  const std::string video_ts = test::copy_fixture_video_ts(dir);
  // A wrong last sector of the title set in the IFO (not in the BUP).
  {
    std::fstream ifo(video_ts + "VTS_01_0.IFO", std::ios::in | std::ios::out | std::ios::binary);
    ifo.seekp(0x0C);
    const char wrong[4] = {0, 0, 0x10, 0};
    ifo.write(wrong, 4);
  }
  std::vector<std::string> warnings;
  std::string rebuilt, rebuilt_folder;
  {
    TImageTree tree;
    dvd_video_options(tree);
    tree.CacheStrategy = cache_all;
    tree.OnLog = [&](TImageTree&, Tlog_kind kind, std::string_view format, TFormatArgs args) {
      if (kind == LK_WARNING) warnings.push_back(Format(format, args));
    };
    ASSERT_TRUE(tree.ScanList({video_ts}, false, true, true));
    const std::string image = dir.at("repaired.iso");
    ASSERT_TRUE(build_to_file(tree, image));
    ASSERT_NE(tree.VideoDVDFixer(), nullptr);
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings.front().find("has been modified to keep DVD VIDEO compatibility"), std::string::npos);
    const TFileEntry* ifo = tree.FindMediaFile("VIDEO_TS/VTS_01_0.IFO");
    const TFileEntry* bup = tree.FindMediaFile("VIDEO_TS/VTS_01_0.BUP");
    ASSERT_NE(ifo, nullptr);
    ASSERT_NE(bup, nullptr);
    rebuilt = ifo->OriginalFilePath();
    EXPECT_EQ(bup->OriginalFilePath(), rebuilt);
    EXPECT_EQ(rebuilt, tree.RebuiltIfoPath(1));
    rebuilt_folder = fs::path(rebuilt).parent_path().string();
    EXPECT_EQ(fs::status(rebuilt_folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(rebuilt));
    EXPECT_EQ(lsdvd_without_title(image), lsdvd_without_title(test::dvd_fixture_folder()));
    // The BUP entry keeps the file alive after the IFO entry has gone.
    ASSERT_TRUE(tree.FindMediaPath("VIDEO_TS")->RemoveFile(ifo));
    EXPECT_TRUE(fs::exists(rebuilt));
  }
  EXPECT_FALSE(fs::exists(rebuilt));
  EXPECT_FALSE(fs::exists(rebuilt_folder));
}

TEST(ImageBuildDvd, AMissingTitleSetIfoIsRegeneratedAndFreedWithItsEntries) {
  test::FixedZone zone;
  TempFolder dir;
  const std::string video_ts = test::copy_fixture_video_ts(dir);
  // Damaged and without backup: the set rebuilds it from the IFO.
  fs::remove(video_ts + "VTS_02_0.BUP");
  std::vector<std::string> warnings;
  std::string rebuilt;
  {
    TImageTree tree;
    dvd_video_options(tree);
    tree.OnLog = [&](TImageTree&, Tlog_kind, std::string_view format, TFormatArgs args) {
      warnings.push_back(Format(format, args));
    };
    ASSERT_TRUE(tree.ScanList({video_ts}, false, true, true));
    TMemoryStream cache;
    ASSERT_TRUE(tree.BuildStructures(cache));
    const TFileEntry* bup = tree.FindMediaFile("VIDEO_TS/VTS_02_0.BUP");
    ASSERT_NE(bup, nullptr);
    rebuilt = bup->OriginalFilePath();
    EXPECT_EQ(rebuilt, tree.RebuiltIfoPath(2));
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "regenerating missing file: VTS_02_0.BUP"), warnings.end());
    EXPECT_TRUE(fs::exists(rebuilt));
  }
  EXPECT_FALSE(fs::exists(rebuilt));
}

TEST(ImageBuildDvd, TheLayerBreakMovesToTheNextSixteenSectorBoundary) {
  struct Case {
    int32_t proposed, stored, gap;
  };
  for (const Case& c : {Case{1000005, 1000016, 11}, Case{1000000, 1000000, 0}, Case{-4, 0, 0}}) {
    TImageTree tree;
    tree.OnLog = [](TImageTree&, Tlog_kind, std::string_view, TFormatArgs) {};
    tree.ProposeLayerBreakAt(c.proposed);
    EXPECT_EQ(tree.ProposedLayerBreakSector(), c.stored) << c.proposed;
    EXPECT_EQ(tree.LayerBreakGap, c.gap) << c.proposed;
  }
}

// ---------------------------------------------------------------- data discs

TEST(ImageBuildData, ClashingCutAndForeignNamesStayDistinctInEveryNameSpace) {
  test::FixedZone zone;
  TempFolder dir;
  const std::string src = dir.at("src");
  const std::string long_a = std::string(115, 'n') + "_first.txt";
  const std::string long_b = std::string(115, 'n') + "_second.txt";
  const std::vector<std::string> names = {"longname_one.txt", "longname_two.txt", "LONGNAME.TXT", long_a, long_b,
                                          "caf\xC3\xA9.txt", "\xE6\x97\xA5\xE6\x9C\xAC.bin", "sub/longname_one.txt",
                                          "sub/deeper/x.dat", "Longfolder_a/f", "Longfolder_b/f"};
  uint32_t seed = 1;
  for (const std::string& n : names) write_bytes(src + "/" + n, 100 + 997 * seed, seed), ++seed;
  TImageTree tree;
  data_options(tree, UDF_201);
  tree.IsoLevel1 = true;
  tree.IncludeIsoFileVersion = true;
  tree.CacheStrategy = cache_all;
  ASSERT_TRUE(tree.ScanList({src}, false, false, true));
  const std::string image = dir.at("data.iso");
  ASSERT_TRUE(build_to_file(tree, image));

  for (const bool joliet : {false, true}) {
    const std::string listing = shell_ok("isoinfo " + std::string(joliet ? "-J " : "") + "-l -i " + quoted(image));
    // Per folder: the names listed, each once.
    std::map<std::string, std::vector<std::string>> folders;
    std::string current;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Directory listing of ", 0) == 0) {
        current = line.substr(21);
        continue;
      }
      const size_t bracket = line.find("] ");
      if (line.empty() || bracket == std::string::npos) continue;
      std::string name = line.substr(bracket + 2);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      while (!name.empty() && name.front() == ' ') name.erase(0, 1);
      if (name == "." || name == "..") continue;
      folders[current].push_back(name);
    }
    size_t files = 0;
    for (auto& [folder, list] : folders) {
      std::vector<std::string> sorted = list;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << folder << "\n" << listing;
      files += list.size();
    }
    // Files and folders below the root: every one listed once.
    EXPECT_EQ(files, size_t(tree.TotalFilecount() + tree.TotalDirCount())) << listing;
  }

  const std::string extracted = dir.at("x");
  const char* seven = std::getenv("QEL_7Z") != nullptr ? std::getenv("QEL_7Z") : nullptr;
  const std::string tool = seven != nullptr ? seven : (test::have_tool("7zz") ? "7zz" : "7z");
  shell_ok(tool + " x -y -o" + quoted(extracted) + " " + quoted(image));
  EXPECT_EQ(shell_ok("diff -r " + quoted(src) + " " + quoted(extracted)), "");
  const std::string walk = shell_ok("python3 " + quoted(test::dvd_test_dir() + "/udf_walk.py") + " " + quoted(image) + " 4");
  EXPECT_EQ(walk.rfind("OK ", 0), 0u) << walk;
}

TEST(ImageBuildData, AFileOfFourAndAHalfGibibytesGetsRecordsThatAddUpToItsSize) {
  test::FixedZone zone;
  TempFolder dir;
  const std::string src = dir.at("src");
  fs::create_directories(src);
  const int64_t huge = 4LL * 1024 * 1024 * 1024 + 512LL * 1024 * 1024 + 77;
  fs::resize_file([&] {
    std::ofstream(src + "/huge.bin");
    return src + "/huge.bin";
  }(), uint64_t(huge));
  write_bytes(src + "/small.txt", 300, 9);
  TImageTree tree;
  data_options(tree, UDF_201);
  ASSERT_TRUE(tree.ScanList({src}, false, false, true));
  auto cache = std::make_unique<TMemoryStream>();
  TMemoryStream& cache_ref = *cache;
  ASSERT_TRUE(tree.BuildStructures(cache_ref));
  EXPECT_LT(cache_ref.GetSize(), 4 * 1024 * 1024);

  // The image with the file's (all-zero) sectors left as a hole.
  const std::string image = dir.at("huge.iso");
  {
    TImageStream stream(tree, std::move(cache));
    std::vector<uint8_t> area(size_t(tree.DataLba()) * 2048);
    ASSERT_EQ(stream.Read(area.data(), int64_t(area.size())), int64_t(area.size()));
    std::ofstream out(image, std::ios::binary);
    out.write(reinterpret_cast<const char*>(area.data()), std::streamsize(area.size()));
    std::vector<uint8_t> trailing(size_t(tree.InCacheTrailingDataSize) * 2048);
    const int64_t at = int64_t(tree.InCacheTrailingDataStartLba) * 2048;
    ASSERT_EQ(stream.Seek(at, TSeekOrigin::soBeginning), at);
    ASSERT_EQ(stream.Read(trailing.data(), int64_t(trailing.size())), int64_t(trailing.size()));
    out.seekp(at);
    out.write(reinterpret_cast<const char*>(trailing.data()), std::streamsize(trailing.size()));
  }
  for (const char* option : {"-l", "-J -l"}) {
    const std::string listing = shell_ok(std::string("isoinfo ") + option + " -i " + quoted(image));
    int64_t total = 0;
    int records = 0;
    // isoinfo shows the multi-extent flag as a wide number: "[ 269 FFFFFF80]".
    std::regex record(R"(-+\s+\d+\s+\d+\s+\d+\s+(\d+)\s+\w+\s+\d+\s+\d+\s+\[\s*\d+\s+[0-9A-F]+\]?\s+(\S+))");
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (!std::regex_search(line, m, record) || utf8_lower(m[2].str()).rfind("huge.bin", 0) != 0) continue;
      total += std::stoll(m[1]);
      ++records;
    }
    EXPECT_EQ(records, 2) << listing;
    EXPECT_EQ(total, huge) << option << "\n" << listing;
  }
}

// ---------------------------------------------------------------- UDF 2.50

TEST(ImageBuildBd, ABdmvFolderAsUdf250ReadsBackThroughLibudfread) {
  test::FixedZone zone;
  TempFolder dir;
  const std::string src = dir.at("disc");
  const std::vector<std::pair<std::string, size_t>> files = {
      {"BDMV/index.bdmv", 120},          {"BDMV/MovieObject.bdmv", 300},  {"BDMV/PLAYLIST/00000.mpls", 500},
      {"BDMV/CLIPINF/00000.clpi", 700},  {"BDMV/STREAM/00000.m2ts", 6144 * 40 + 100},
      {"BDMV/BACKUP/index.bdmv", 120},   {"CERTIFICATE/id.bdmv", 0},      {"\xC3\xBC.txt", 2049}};
  uint32_t seed = 3;
  for (const auto& [name, size] : files) write_bytes(src + "/" + name, size, seed++);
  TImageTree tree;
  tree.IncludeUdf = true;
  tree.UDF_Rev = UDF_250;
  fix_clock(tree);
  tree.CacheStrategy = cache_all;
  ASSERT_TRUE(tree.ScanList({src}, false, false, true));
  tree.Volume.SetVolumeName("BDTEST");
  const std::string image = dir.at("bd.iso");
  ASSERT_TRUE(build_to_file(tree, image));
  ASSERT_EQ(int64_t(fs::file_size(image)), tree.ImageSize * 2048);

  const std::string judged = shell_ok(std::string(QEL_UDFREAD_JUDGE) + " " + quoted(image));
  std::map<std::string, std::string> seen;
  std::istringstream in(judged);
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) seen[line.substr(0, tab)] = line.substr(tab + 1);
  }
  EXPECT_EQ(seen["volume"], "BDTEST");
  for (const auto& [name, size] : files) {
    const std::vector<uint8_t> bytes = test::read_file_bytes(src + "/" + name);
    uint64_t hash = 1469598103934665603ULL;
    for (uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ULL;
    char expected[64];
    std::snprintf(expected, sizeof expected, "%zu\t%016llx", size, static_cast<unsigned long long>(hash));
    EXPECT_EQ(seen["/" + name], expected) << name << "\n" << judged;
  }
  const std::string udf = shell_ok("udfinfo " + quoted(image));
  EXPECT_NE(udf.find("udfrev=2.50"), std::string::npos) << udf;
  const std::string walk = shell_ok("python3 " + quoted(test::dvd_test_dir() + "/udf_walk.py") + " " + quoted(image) + " 5");
  EXPECT_EQ(walk.rfind("OK ", 0), 0u) << walk;
}

TEST(ImageBuildBd, TheMetadataPartitionAndItsMirrorLieWhereTheSizesSay) {
  // Six files: the root's entry at 322, its identifiers at 323, the file
  // entries at 324 to 329, so the structures end at 330; 100 data sectors.
  TempFolder dir;
  const std::string src = dir.at("six");
  for (int i = 0; i < 5; ++i) write_bytes(src + "/f" + std::to_string(i), 10 * 2048, uint32_t(i));
  write_bytes(src + "/g", 49 * 2048 + 5, 7);
  TImageTree tree;
  tree.IncludeUdf = true;
  tree.UDF_Rev = UDF_250;
  fix_clock(tree);
  ASSERT_TRUE(tree.ScanList({src}, false, false, true));
  TMemoryStream cache;
  ASSERT_TRUE(tree.BuildStructures(cache));
  const TUdfParameters& u = tree.Volume.Udf;
  EXPECT_EQ(u.FileSystemAllocation, 64u);
  EXPECT_EQ(tree.DataLba(), 352u);
  EXPECT_EQ(tree.DataAllocationSize(), 128);
  EXPECT_EQ(288 + u.MirrorMetaDataFileStart, 480u);
  EXPECT_EQ(tree.TotalVolumeSize(), 544);
  EXPECT_EQ(u.RVDSLba, 576u);
  EXPECT_EQ(tree.ImageSize, 832);
  EXPECT_EQ(tree.InCacheTrailingDataStartLba, 452u);
  EXPECT_EQ(tree.InCacheTrailingDataStartLba + tree.InCacheTrailingDataSize, 832u);
  // cache_none: the structures, then the trailing area.
  EXPECT_EQ(cache.GetSize(), int64_t(352 + tree.InCacheTrailingDataSize) * 2048);
}

// ---------------------------------------------------------------- fix-ups

TEST(ImageBuildFixups, BdmNamesBecomeBluRayNames) {
  TempFolder dir;
  const std::string src = dir.at("avchd");
  for (const char* name : {"BDM/INDEX.BDM", "BDM/MOVIEOBJ.BDM", "BDM/CLIPINF/00001.CPI", "BDM/PLAYLIST/00001.MPL",
                           "BDM/STREAM/00001.MTS", "BDM/STREAM/00002.mts"})
    write_bytes(src + "/" + name, 10, 1);
  TImageTree tree;
  ASSERT_TRUE(tree.ScanList({src}, false, false, true));
  EXPECT_EQ(tree.fix_bdmv_file_names(), 6);
  for (const char* name : {"BDMV/index.bdmv", "BDMV/MovieObject.bdmv", "BDMV/CLIPINF/00001.clpi",
                           "BDMV/PLAYLIST/00001.mpls", "BDMV/STREAM/00001.m2ts", "BDMV/STREAM/00002.mts"}) {
    const TFileEntry* f = tree.FindMediaFile(name);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(f->JolietName(), fs::path(name).filename().string());
  }
  EXPECT_EQ(tree.FindMediaFile("BDMV/index.bdmv")->CompIsoName(), "INDEX.BDM");
  EXPECT_EQ(tree.fix_bdmv_file_names(), 0);
}

// ---------------------------------------------------------------- the image stream

struct StreamFixture {
  TempFolder dir;
  std::string src = dir.at("src");
  TImageTree tree;

  // With `same_files`, the tree scans that fixture's folder: images compared
  // byte for byte must come from the very same files (their UDF entries hold
  // the status-change time, which no test can set).
  explicit StreamFixture(ECacheStrategy strategy, const StreamFixture* same_files = nullptr) {
    if (same_files != nullptr) {
      src = same_files->src;
    } else {
      const std::vector<std::pair<std::string, size_t>> files = {
          {"a.bin", 5000}, {"b/empty", 0}, {"b/c.bin", 2048 * 3}, {"b/d.bin", 70000}, {"e.txt", 11}};
      uint32_t seed = 20;
      for (const auto& [name, size] : files) write_bytes(src + "/" + name, size, seed++);
    }
    data_options(tree, UDF_102);
    tree.CacheStrategy = strategy;
    tree.CacheSmallFiles = true;
    tree.CacheFileBelowSize = 4096;
    EXPECT_TRUE(tree.ScanList({src}, false, false, true));
  }
};

std::vector<uint8_t> read_whole(TImageStream& stream) {
  std::vector<uint8_t> out(size_t(stream.GetSize()));
  EXPECT_EQ(stream.Read(out.data(), int64_t(out.size())), int64_t(out.size()));
  return out;
}

TEST(ImageStream, RandomReadsAndSeeksGiveTheBytesOfTheImageFile) {
  test::FixedZone zone;
  StreamFixture all(cache_all);
  const std::string image = all.dir.at("all.iso");
  ASSERT_TRUE(build_to_file(all.tree, image));
  const std::vector<uint8_t> reference = test::read_file_bytes(image);

  for (const ECacheStrategy strategy : {cache_none, cache_cond}) {
    StreamFixture none(strategy, &all);
    auto cache = std::make_unique<TMemoryStream>();
    ASSERT_TRUE(none.tree.BuildStructures(*cache));
    cache->SetPosition(0);
    TImageStream stream(none.tree, std::move(cache));
    ASSERT_EQ(stream.GetSize(), int64_t(reference.size()));
    const std::vector<uint8_t> whole = read_whole(stream);
    const std::string copy = none.dir.at("streamed.iso");
    test::write_file(copy, whole.data(), whole.size());
    EXPECT_EQ(image_sha256(copy), image_sha256(image)) << int(strategy);

    std::mt19937 rng(7);
    const int64_t sectors = int64_t(reference.size() / 2048);
    for (int i = 0; i < 300; ++i) {
      const int64_t at = int64_t(rng() % uint32_t(sectors));
      const int64_t count = 1 + int64_t(rng() % 40);
      ASSERT_EQ(stream.Seek(at * 2048 + int64_t(rng() % 2048), TSeekOrigin::soBeginning), at * 2048);
      std::vector<uint8_t> got(size_t(count) * 2048 + 100);
      const int64_t n = stream.Read(got.data(), int64_t(got.size()));
      ASSERT_EQ(n, std::min(count, sectors - at) * 2048) << at << " " << count;
      ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, reference.begin() + at * 2048)) << at << " " << count;
      EXPECT_EQ(stream.Lba(), at + n / 2048);
    }
  }
}

TEST(ImageStream, ASpannedCacheFileIsReadAndDeletedWithTheStream) {
  test::FixedZone zone;
  StreamFixture all(cache_all);
  const std::string image = all.dir.at("all.iso");
  ASSERT_TRUE(build_to_file(all.tree, image));
  StreamFixture none(cache_none, &all);
  const std::string cache_name = none.dir.at("cache.img");
  std::vector<int> codes;
  none.tree.OnBuildProgress = [&](TImageTree&, uint16_t, uint8_t op) { codes.push_back(op); };
  ASSERT_TRUE(none.tree.BuildStructures(cache_name, false));
  EXPECT_EQ(codes.front(), bio_build_started);
  EXPECT_EQ(codes.back(), bio_build_finished);
  {
    TImageStream stream(none.tree, cache_name);
    const std::vector<uint8_t> whole = read_whole(stream);
    EXPECT_TRUE(whole == test::read_file_bytes(image));
  }
  EXPECT_FALSE(fs::exists(cache_name));
}

TEST(ImageStream, EdgesOfCountsAndPositions) {
  test::FixedZone zone;
  StreamFixture f(cache_none);
  auto cache = std::make_unique<TMemoryStream>();
  ASSERT_TRUE(f.tree.BuildStructures(*cache));
  cache->SetPosition(0);
  TImageStream stream(f.tree, std::move(cache));
  const int64_t end = int64_t(f.tree.InCacheTrailingDataStartLba) + f.tree.InCacheTrailingDataSize;
  std::vector<uint8_t> buffer(8192);
  EXPECT_EQ(stream.Read(buffer.data(), 2047), 0);
  EXPECT_EQ(stream.Read(buffer.data(), 5000), 4096);
  EXPECT_EQ(stream.Seek(-5000, TSeekOrigin::soBeginning), 0);
  EXPECT_EQ(stream.Seek(0, TSeekOrigin::soEnd), end * 2048);
  EXPECT_EQ(stream.Read(buffer.data(), 4096), 0);
  EXPECT_EQ(stream.Seek(-2048, TSeekOrigin::soEnd), (end - 1) * 2048);
  EXPECT_EQ(stream.Read(buffer.data(), 8192), 2048);
  EXPECT_EQ(stream.Seek(1LL << 40, TSeekOrigin::soBeginning), end * 2048);
  EXPECT_EQ(stream.Write(buffer.data(), 2048), 0);
  // The empty file covers no sector: a seek to its place selects the next file.
  const TFileEntry* empty = f.tree.FindMediaFile("b/empty");
  const TFileEntry* next = f.tree.FindMediaFile("b/c.bin");
  ASSERT_EQ(empty->AllocationSize(), 0u);
  stream.Seek(int64_t(next->MediaStartLba()) * 2048, TSeekOrigin::soBeginning);
  EXPECT_EQ(stream.CurrentFileName(), next->OriginalFilePath());
}

TEST(ImageStream, ASourceThatChangedRaisesOnAWorkerThreadUnlessAPersonAllowsGoingOn) {
  test::FixedZone zone;
  for (const int change : {0, 1, 2}) {  // removed, grown, shrunk
    StreamFixture f(cache_none);
    auto cache = std::make_unique<TMemoryStream>();
    ASSERT_TRUE(f.tree.BuildStructures(*cache));
    cache->SetPosition(0);
    const std::string victim = f.src + "/b/d.bin";
    if (change == 0) fs::remove(victim);
    if (change == 1) write_bytes(victim, 80000, 1);
    if (change == 2) write_bytes(victim, 100, 1);
    bool asked = false;
    f.tree.OnFileError = [&](TImageTree&, TFILE_PROBLEM_KIND, const std::string&, bool&) { asked = true; };
    TImageStream stream(f.tree, std::move(cache));
    bool raised = false;
    std::thread worker([&] {
      try {
        std::vector<uint8_t> all(size_t(stream.GetSize()));
        stream.Read(all.data(), int64_t(all.size()));
      } catch (const EStreamError&) {
        raised = true;
      }
    });
    worker.join();
    EXPECT_TRUE(raised) << change;
    EXPECT_FALSE(asked);

    // On the main thread a person may let the burn go on: zeros stand in.
    if (change == 0) {
      f.tree.OnFileError = [&](TImageTree&, TFILE_PROBLEM_KIND kind, const std::string&, bool& go_on) {
        EXPECT_EQ(kind, fpk_cannot_open);
        go_on = true;
      };
      const TFileEntry* d = f.tree.FindMediaFile("b/d.bin");
      stream.Seek(int64_t(d->MediaStartLba()) * 2048, TSeekOrigin::soBeginning);
      std::vector<uint8_t> sector(2048, 0xFF);
      EXPECT_EQ(stream.Read(sector.data(), 2048), 2048);
      EXPECT_EQ(stream.CurrentFileName(), "Zeroed file");
      EXPECT_EQ(std::count(sector.begin(), sector.end(), 0), 2048);
    }
  }
}

TEST(ImageStream, AShortCacheIsAReadErrorNotZeros) {
  test::FixedZone zone;
  StreamFixture f(cache_none);
  auto cache = std::make_unique<TMemoryStream>();
  ASSERT_TRUE(f.tree.BuildStructures(*cache));
  cache->SetSize(cache->GetSize() - 2048);
  cache->SetPosition(0);
  TImageStream stream(f.tree, std::move(cache));
  std::vector<uint8_t> all(size_t(stream.GetSize()));
  EXPECT_THROW(stream.Read(all.data(), int64_t(all.size())), EReadError);
}

TEST(ImageBuild, AbortWhileCachingFailsTheBuild) {
  test::FixedZone zone;
  StreamFixture f(cache_all);
  f.tree.OnBuildProgress = [](TImageTree& tree, uint16_t, uint8_t op) {
    if (op == bio_cache_progress) tree.Abort_Query = true;
  };
  TMemoryStream cache;
  EXPECT_FALSE(f.tree.BuildStructures(cache));
}

}  // namespace
}  // namespace qel
