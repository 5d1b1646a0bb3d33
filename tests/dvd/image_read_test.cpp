// Reading images into the disc-image tree, judged by the tools that made the
// images: genisoimage (-J -R -udf, -dvd-video -udf) and xorriso (-J -R) images
// read back with the paths and sizes `find` lists, rip to folders that `diff
// -r` finds equal, extents where xorriso's report_lba puts them; the builder
// images at every UDF revision; crafted images (loops, huge folders, broken
// tags, names that would leave the folder) that must fail without harm.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/rtl_stream.h"
#include "dvd/fileSystem_Udf.h"
#include "dvd_fixture.h"
#include "dvd_test_tools.h"
#include "image_fixtures.h"
#include "os/iostream_classes.h"
#include "udf_test_images.h"

namespace qel {
namespace {

using test::have_tool;
using test::quoted;
using test::run_shell;
using test::TempFolder;
namespace fs = std::filesystem;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16); }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool have_image_tools() { return have_tool("genisoimage") && have_tool("xorriso") && have_tool("python3"); }

void list_into(const TDirEntry& dir, const std::string& prefix, std::map<std::string, int64_t>& out) {
  for (const auto& f : dir.FileList()) out[prefix + f->JolietName()] = f->Size();
  for (const auto& d : dir.DirList()) {
    out[prefix + d->JolietName() + "/"] = -1;
    list_into(*d, prefix + d->JolietName() + "/", out);
  }
}

// The tree as `find` would list the folder it came from.
std::map<std::string, int64_t> tree_listing(const TImageTree& tree) {
  std::map<std::string, int64_t> out;
  list_into(tree.rootdir(), "", out);
  return out;
}

std::shared_ptr<IStreamWrapper> memory_image(const std::vector<uint8_t>& bytes) {
  return std::make_shared<TQelIStream>(std::unique_ptr<TStream>(std::make_unique<TMemoryStream>(bytes)));
}

// The first data sector and the size xorriso reports for a file of an image.
std::pair<uint32_t, int64_t> xorriso_lba(const std::string& image, const std::string& path) {
  std::istringstream lines(run_shell("xorriso -indev " + quoted(image) + " -find " + quoted(path) +
                               " -exec report_lba -- 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("File data lba:", 0) != 0) continue;
    std::vector<std::string> fields;
    std::istringstream parts(line.substr(14));
    for (std::string field; std::getline(parts, field, ',');) fields.push_back(field);
    if (fields.size() >= 4) return {static_cast<uint32_t>(std::stoul(fields[1])), std::stoll(fields[3])};
  }
  ADD_FAILURE() << "xorriso reports no extent for " << path;
  return {0, 0};
}

double mtime_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return double(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
}

struct JudgedImage {
  const char* file;
  bool udf;  // read through UDF; else through Joliet
};

TEST(ImageRead, GenisoimageAndXorrisoImagesReadBackAsTheirFolder) {
  if (!have_image_tools()) GTEST_SKIP() << "genisoimage, xorriso or python3 is missing";
  const std::string folder = test::image_fixture_folder();
  ASSERT_FALSE(folder.empty());
  const std::string source = folder + "/tree";
  const auto expected = test::find_listing(source);
  ASSERT_GT(expected.size(), 15u);

  for (const JudgedImage& image : {JudgedImage{"udf.iso", true}, JudgedImage{"xorriso.iso", false}}) {
    SCOPED_TRACE(image.file);
    const std::string path = folder + "/" + image.file;
    auto tree = std::make_shared<TImageTree>();
    ASSERT_TRUE(tree->ReadIso(path));
    EXPECT_TRUE(tree->HasPrecedentSession);
    EXPECT_EQ(tree->PrecedentSessionVolume.have_UDF(), image.udf);
    EXPECT_TRUE(tree->PrecedentSessionVolume.have_joliet());
    EXPECT_EQ(tree->FileAccessPrefix, "iso<" + path + ">");
    EXPECT_EQ(tree_listing(*tree), expected);

    int64_t sum = 0;
    TFileEntryList files;
    tree->rootdir().GetAllFiles(files, true);
    for (const TFileEntry* f : files) {
      sum += f->Size();
      EXPECT_TRUE(f->Imported);
      EXPECT_EQ(f->OriginalFilePath(), tree->FileAccessPrefix + f->MediaFilePath());
    }
    EXPECT_EQ(tree->ScannedFilestotalSize(), sum);
    for (const char* name : {"/big.bin", "/nested/level1/level2/deep.txt", "/café/日本語.txt"}) {
      const TFileEntry* f = tree->FindMediaFile(name);
      ASSERT_NE(f, nullptr) << name;
      const auto [lba, size] = xorriso_lba(path, name);
      EXPECT_EQ(f->MediaStartLba(), lba) << name;
      EXPECT_EQ(f->Size(), size) << name;
    }

    TempFolder dir;
    ASSERT_TRUE(tree->RipToFolder(nullptr, dir.at("rip")));
    int status = -1;
    EXPECT_EQ(run_shell("diff -r " + quoted(source) + " " + quoted(dir.at("rip")) + " 2>&1", &status), "");
    EXPECT_EQ(status, 0);
    // The ripped files carry the times the image recorded.
    EXPECT_NEAR(mtime_of(dir.at("rip/big.bin")), mtime_of(source + "/big.bin"), 2.0);

    std::vector<std::string> report;
    EXPECT_EQ(tree->CompareToFolder(nullptr, source, {}, &report), 0);
    EXPECT_TRUE(report.empty());
    const std::string changed = dir.at("rip/nested/level1/level2/deep.txt");
    std::vector<uint8_t> bytes = test::read_file_bytes(changed);
    bytes[100] ^= 1;
    test::write_file(changed, bytes.data(), bytes.size());
    EXPECT_EQ(tree->CompareToFolder(nullptr, dir.at("rip"), {}, nullptr), 1);
    EXPECT_EQ(tree->CompareToFolder(nullptr, dir.at("rip"), {ECompareSetting::COMPSETTING_FULL_COMPARE}, nullptr), 1);
    fs::remove(dir.at("rip/one.txt"));
    EXPECT_EQ(tree->CompareToFolder(nullptr, dir.at("rip"), {}, &report), 2);
    EXPECT_EQ(report, std::vector<std::string>{"FILE MISSING: \"" + dir.at("rip/one.txt") + "\""});
    EXPECT_EQ(tree->CompareToFolder(nullptr, dir.at("rip"), {ECompareSetting::COMPSETTING_ABORT_IF_DIFF}, nullptr), 1);
  }
}

TEST(ImageRead, DvdVideoImageGivesTheStartOfVideoTsAndTheDvdOrder) {
  if (!have_image_tools()) GTEST_SKIP() << "genisoimage, xorriso or python3 is missing";
  const std::string image = test::dvd_image_path();
  ASSERT_FALSE(image.empty());
  const std::string source = test::dvd_fixture_folder();
  auto tree = std::make_shared<TImageTree>();
  ASSERT_TRUE(tree->ReadIso(image));
  EXPECT_TRUE(tree->PrecedentSessionVolume.have_UDF());
  EXPECT_EQ(tree->PrecedentSessionVolume.VolumeName(), "DVDFIXTURE");
  EXPECT_EQ(uint32_t(tree->VideoDVDStartSector), xorriso_lba(image, "/VIDEO_TS/VIDEO_TS.IFO").first);

  auto expected = test::find_listing(source);
  auto listing = tree_listing(*tree);
  listing.erase("AUDIO_TS/");  // -dvd-video adds an empty AUDIO_TS when the folder has none
  expected.erase("AUDIO_TS/");
  EXPECT_EQ(listing, expected);

  TempFolder dir;
  ASSERT_TRUE(tree->RipToFolder(nullptr, dir.at("rip")));
  int status = -1;
  EXPECT_EQ(run_shell("diff -r " + quoted(source + "/VIDEO_TS") + " " + quoted(dir.at("rip/VIDEO_TS")) + " 2>&1", &status),
            "");
  EXPECT_EQ(status, 0);

  // The DVD order: manager, then each title set's IFO, menu VOB, title VOBs, BUP.
  tree->rootdir().Sort();
  const TDirEntry* video_ts = tree->FindMediaPath("/VIDEO_TS");
  ASSERT_NE(video_ts, nullptr);
  const std::vector<std::pair<std::string, int>> order = {
      {"VIDEO_TS.IFO", 11199}, {"VIDEO_TS.VOB", 11198}, {"VIDEO_TS.BUP", 11188}, {"VTS_01_0.IFO", 11187},
      {"VTS_01_0.VOB", 11186}, {"VTS_01_1.VOB", 11185}, {"VTS_01_0.BUP", 11176}, {"VTS_02_0.IFO", 11175},
      {"VTS_02_1.VOB", 11173}, {"VTS_02_0.BUP", 11164}};
  ASSERT_EQ(video_ts->FileList().size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(video_ts->FileList()[i]->JolietName(), order[i].first);
    EXPECT_EQ(video_ts->FileList()[i]->Weight(), order[i].second) << order[i].first;
  }
  EXPECT_TRUE(video_ts->FindAnyFileEntry("VTS_01_1.VOB", false)->IsAvStream);
  // The same order when the folder itself is scanned.
  TImageTree scanned;
  scanned.SetSourceRoot(source);
  ASSERT_TRUE(scanned.ScanSingle());
  scanned.rootdir().Sort();
  const TDirEntry* scanned_video_ts = scanned.FindMediaPath("/VIDEO_TS");
  ASSERT_NE(scanned_video_ts, nullptr);
  ASSERT_EQ(scanned_video_ts->FileList().size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(scanned_video_ts->FileList()[i]->JolietName(), order[i].first);
    EXPECT_EQ(scanned_video_ts->FileList()[i]->Weight(), order[i].second);
  }

  // Only the DVD-Video folders and names.
  TImageTree only_video;
  only_video.rfs_OnlyVideoDvdFiles = true;
  ASSERT_TRUE(only_video.ReadIso(image));
  EXPECT_EQ(only_video.TotalFilecount(), int(order.size()));
  TImageTree data_only;
  data_only.rfs_OnlyVideoDvdFiles = true;
  ASSERT_TRUE(data_only.ReadIso(test::image_fixture_folder() + "/udf.iso"));
  EXPECT_EQ(data_only.TotalFilecount(), 0);
  EXPECT_EQ(data_only.TotalDirCount(), 0);
}

TEST(ImageRead, BuilderImagesAtEveryUdfRevision) {
  const test::ImageFile root = test::sample_tree();
  const struct {
    TUDF_Revision written, recorded;  // the integrity descriptor names 2.00 for 2.01 and 2.50 for 2.60
  } revisions[] = {{UDF_102, UDF_102}, {UDF_150, UDF_150}, {UDF_200, UDF_200},
                   {UDF_201, UDF_200}, {UDF_250, UDF_250}, {UDF_260, UDF_250}};
  for (const auto& rev : revisions) {
    SCOPED_TRACE(int(rev.written));
    TImageTree tree;
    ASSERT_TRUE(tree.IntfReadFileSystem(memory_image(test::build_udf_image(rev.written, root)), 0));
    const TUdfParameters& udf = tree.PrecedentSessionVolume.Udf;
    EXPECT_EQ(udf.Revision, rev.recorded);
    EXPECT_EQ(udf.VolumeId, "QEL TEST");
    EXPECT_EQ(udf.PartitionStart, 257u);
    EXPECT_EQ(udf.FileCount, 4u);
    EXPECT_EQ(udf.DirCount, 2u);
    EXPECT_EQ(tree.TotalFilecount(), 4);
    auto bytes_of = [&](const std::string& path) {
      const TFileEntry* f = tree.FindMediaFile(path);
      EXPECT_NE(f, nullptr) << path;
      if (f == nullptr) return std::vector<uint8_t>{};
      std::unique_ptr<TStream> s = f->GetMediaReadStream();
      std::vector<uint8_t> out(size_t(f->Size()));
      EXPECT_EQ(s->Read(out.data(), f->Size()), f->Size());
      return out;
    };
    EXPECT_EQ(bytes_of("/hello.txt"), root.children[0].data);
    EXPECT_EQ(bytes_of("/empty"), std::vector<uint8_t>{});
    EXPECT_EQ(bytes_of("/\xE2\x9C\x93 caf\xC3\xA9.bin"), root.children[2].data);
    EXPECT_EQ(bytes_of("\\VIDEO_TS\\VTS_01_1.VOB"), root.children[3].children[0].data);
  }
}

TEST(ImageRead, AFolderWhoseIdentifiersStandInsideItsEntry) {
  // The builder image with the root's identifiers moved into the root's file
  // entry (allocation type 3), as some writers keep small folders.
  std::vector<uint8_t> image = test::build_udf_image(UDF_102, test::sample_tree());
  const size_t partition = 257 * 2048;
  const uint32_t root = le32(image.data() + partition + 404);
  uint8_t* fe = image.data() + partition + size_t(root) * 2048;
  const uint32_t ea = le32(fe + 168);
  const uint32_t length = le32(fe + 176 + ea) & 0x3FFFFFFF, data = le32(fe + 176 + ea + 4);
  ASSERT_LT(176 + ea + length, 2048u);
  uint8_t* ids = image.data() + partition + size_t(data) * 2048;
  std::memcpy(fe + 176 + ea, ids, length);
  std::memset(ids, 0, 2048);
  put32(fe + 172, length);
  fe[34] = static_cast<uint8_t>((fe[34] & ~7) | 3);
  for (uint32_t pos = 0; pos + 38 <= length;) {
    uint8_t* f = fe + 176 + ea + pos;
    const uint32_t body = 38 + le16(f + 36) + f[19];
    udf_write_tag(f, UDF_102, UDF_TAG_FID, root, body);
    pos += (body + 3) & ~3u;
  }
  udf_write_tag(fe, UDF_102, UDF_TAG_FE, root, 176 + ea + length);

  TImageTree tree;
  ASSERT_TRUE(tree.IntfReadFileSystem(memory_image(image), 0));
  EXPECT_EQ(tree.TotalFilecount(), 4);
  const TFileEntry* hello = tree.FindMediaFile("/hello.txt");
  ASSERT_NE(hello, nullptr);
  EXPECT_EQ(hello->Size(), 6);
  EXPECT_NE(tree.FindMediaFile("/VIDEO_TS/VTS_01_1.VOB"), nullptr);
}

// ---------------------------------------------------------------- crafted images

struct Fid {
  size_t offset;  // in the image
  std::string name;
  uint8_t characteristics;
  uint32_t entry;  // partition block of its file entry
};

// Every file identifier of the folders of a small genisoimage image (each
// folder's identifiers fit one sector).
std::vector<Fid> find_fids(const std::vector<uint8_t>& image) {
  std::vector<Fid> out;
  for (size_t sector = 0; sector + 2048 <= image.size(); sector += 2048) {
    for (size_t pos = 0; pos + 38 <= 2048;) {
      const uint8_t* f = image.data() + sector + pos;
      if (le16(f) != UDF_TAG_FID) break;
      const size_t use = le16(f + 36), length = f[19];
      out.push_back(Fid{sector + pos, udf_cs0_decode(std::span<const uint8_t>(f + 38 + use, length)), f[18],
                        le32(f + 24)});
      pos += (38 + use + length + 3) & ~size_t{3};
    }
  }
  return out;
}

const Fid& fid_named(const std::vector<Fid>& fids, const std::string& name) {
  for (const Fid& f : fids)
    if (f.name == name) return f;
  ADD_FAILURE() << "no identifier " << name;
  return fids.front();
}

// A new tag (checksum and CRC) for a descriptor whose bytes were changed.
void retag(std::vector<uint8_t>& image, size_t offset, uint32_t body_length) {
  uint8_t* d = image.data() + offset;
  udf_write_tag(d, UDF_102, le16(d), le32(d + 12), body_length);
}
void retag_fid(std::vector<uint8_t>& image, size_t offset) {
  const uint8_t* f = image.data() + offset;
  retag(image, offset, 38 + le16(f + 36) + f[19]);
}

// Reads a crafted image, rips what it could read into <dir>/out/rip and
// checks that nothing landed beside the rip folder.
bool read_and_rip(const std::vector<uint8_t>& image, const TempFolder& dir, TImageTree& tree) {
  const bool read = tree.IntfReadFileSystem(memory_image(image), 0);
  fs::create_directories(dir.at("out"));
  tree.RipToFolder(nullptr, dir.at("out/rip"));
  for (const auto& entry : fs::directory_iterator(dir.at("out"))) EXPECT_EQ(entry.path().filename(), "rip");
  return read;
}

TEST(ImageRead, CraftedUdfImagesFailWithoutHarm) {
  if (!have_image_tools()) GTEST_SKIP() << "genisoimage, xorriso or python3 is missing";
  const std::vector<uint8_t> pristine = test::read_file_bytes(test::image_fixture_folder() + "/udf.iso");
  TImageTree sound;
  ASSERT_TRUE(sound.IntfReadFileSystem(memory_image(pristine), 0));
  const size_t partition = size_t(sound.PrecedentSessionVolume.Udf.PartitionStart) * 2048;
  const std::vector<Fid> fids = find_fids(pristine);
  uint32_t root_entry = 0;
  for (const Fid& f : fids)
    if ((f.characteristics & 8) && f.offset / 2048 == fids.front().offset / 2048) root_entry = f.entry;

  const struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> craft;
    const char* missing;  // a media path the read must not give
    const char* kept;     // one it still gives
  } cases[] = {
      {"a folder naming its own parent's entry",
       [&](std::vector<uint8_t>& img) {
         const Fid& f = fid_named(fids, "nested");
         put32(img.data() + f.offset + 24, root_entry);
         retag_fid(img, f.offset);
       },
       "/nested/level1", "/big.bin"},
      {"a 4 GiB folder",
       [&](std::vector<uint8_t>& img) {
         const size_t at = partition + size_t(fid_named(fids, "nested").entry) * 2048;
         uint8_t* fe = img.data() + at;
         const uint32_t ea = le32(fe + 168), first = le32(fe + 176 + ea + 4);
         put32(fe + 56, 0);
         put32(fe + 60, 1);  // information length 2^32
         for (uint32_t i = 0; i < 4; ++i) {
           put32(fe + 176 + ea + 8 * i, 0x3FFFF800);
           put32(fe + 176 + ea + 8 * i + 4, first + i * 0x7FFFF);
         }
         put32(fe + 172, 32);
         retag(img, at, 176 + ea + 32);
       },
       "/nested/level1", "/one.txt"},
      {"a file entry with a broken CRC",
       [&](std::vector<uint8_t>& img) {
         img[partition + size_t(fid_named(fids, "one.txt").entry) * 2048 + 100] ^= 0x55;
       },
       "/one.txt", "/big.bin"},
      {"a file named ..",
       [&](std::vector<uint8_t>& img) {
         const Fid& f = fid_named(fids, "ab");
         std::memcpy(img.data() + f.offset + 38 + le16(img.data() + f.offset + 36) + 1, "..", 2);
         retag_fid(img, f.offset);
       },
       "/names/..", "/names/abc"},
      {"a file named a/b",
       [&](std::vector<uint8_t>& img) {
         const Fid& f = fid_named(fids, "abc");
         std::memcpy(img.data() + f.offset + 38 + le16(img.data() + f.offset + 36) + 1, "a/b", 3);
         retag_fid(img, f.offset);
       },
       "/names/a/b", "/names/ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image = pristine;
    c.craft(image);
    TempFolder dir;
    TImageTree tree;
    EXPECT_FALSE(read_and_rip(image, dir, tree));
    EXPECT_EQ(tree.FindMediaFile(c.missing), nullptr);
    EXPECT_NE(tree.FindMediaFile(c.kept), nullptr);
    EXPECT_FALSE(fs::exists(dir.at("out/rip/names/a")));
  }
}

TEST(ImageRead, CraftedJolietImagesFailWithoutHarm) {
  if (!have_image_tools()) GTEST_SKIP() << "genisoimage, xorriso or python3 is missing";
  const std::vector<uint8_t> pristine = test::read_file_bytes(test::image_fixture_folder() + "/xorriso.iso");
  TImageTree sound;
  ASSERT_TRUE(sound.IntfReadFileSystem(memory_image(pristine), 0));
  const size_t path_table = size_t(sound.PrecedentSessionVolume.Joliet.LPathTableLba) * 2048;
  auto find_bytes = [&](const std::vector<uint8_t>& img, const std::vector<uint8_t>& needle, size_t from = 0) {
    auto it = std::search(img.begin() + std::ptrdiff_t(from), img.end(), needle.begin(), needle.end());
    EXPECT_NE(it, img.end());
    return size_t(it - img.begin());
  };
  const std::vector<uint8_t> abc = {0, 'a', 0, 'b', 0, 'c'}, ab_record = {4, 0, 'a', 0, 'b'};

  const struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> craft;
    const char* missing;
  } cases[] = {
      {"a record named a/b",
       [&](std::vector<uint8_t>& img) { img[find_bytes(img, abc) + 3] = '/'; }, "/names/abc"},
      {"a record named ..",
       [&](std::vector<uint8_t>& img) {
         const size_t at = find_bytes(img, ab_record);
         img[at + 2] = img[at + 4] = '.';
       },
       "/names/ab"},
      {"two folders on the same records",
       [&](std::vector<uint8_t>& img) {
         // The path table: the root first, then its folders; "nested" takes the root's records.
         const uint32_t root_extent = le32(img.data() + path_table + 2);
         const std::vector<uint8_t> nested = {0, 'n', 0, 'e', 0, 's', 0, 't', 0, 'e', 0, 'd'};
         const size_t name = find_bytes(img, nested, path_table);
         put32(img.data() + name - 6, root_extent);
       },
       "/nested/empty_too.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image = pristine;
    c.craft(image);
    TempFolder dir;
    TImageTree tree;
    EXPECT_FALSE(read_and_rip(image, dir, tree));
    EXPECT_EQ(tree.FindMediaFile(c.missing), nullptr);
    EXPECT_FALSE(fs::exists(dir.at("out/rip/names/a")));
  }
}

// ---------------------------------------------------------------- sessions, ISO 9660, short reads, checks

TEST(ImageRead, AnEarlierSessionMeetsNewFilesByThePolicy) {
  if (!have_image_tools()) GTEST_SKIP() << "genisoimage, xorriso or python3 is missing";
  const std::string image = test::image_fixture_folder() + "/udf.iso";
  TempFolder dir;
  test::write_file(dir.at("src/one.txt"), "new", 3);
  test::write_file(dir.at("src/fresh.txt"), "fresh", 5);
  for (const auto& [policy, kept_old] : {std::pair{FUP_NEVER, true}, std::pair{FUP_ALWAYS, false},
                                         std::pair{FUP_SIZEDIFFER, false}}) {
    SCOPED_TRACE(int(policy));
    TImageTree tree;
    tree.SetSourceRoot(dir.at("src"));
    ASSERT_TRUE(tree.ScanSingle());
    ASSERT_TRUE(tree.HasHDFiles);
    tree.DupeFilePolicy = policy;
    auto stream = TQelFileStream::CreateToRead(image);
    ASSERT_TRUE(tree.ReadFileSystem(stream.get(), 0));
    const TFileEntry* one = tree.FindMediaFile("/one.txt");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->Imported, kept_old);
    EXPECT_EQ(one->Size(), kept_old ? 1 : 3);
    int same_name = 0;
    for (const auto& f : tree.rootdir().FileList()) same_name += f->JolietName() == "one.txt";
    EXPECT_EQ(same_name, 1);
    EXPECT_FALSE(tree.FindMediaFile("/fresh.txt")->Imported);
    EXPECT_EQ(tree.ScannedFilestotalSize(), tree.rootdir().ContainedFileSize(true));
    EXPECT_EQ(tree.ImportedFileSize() + tree.NewFileSize(), tree.ScannedFilestotalSize());
  }
}

TEST(ImageRead, EachSessionOfAMultiSessionImage) {
  if (!have_tool("xorriso")) GTEST_SKIP() << "xorriso is missing";
  TempFolder dir;
  test::write_file(dir.at("a/first.txt"), "one\n", 4);
  test::write_file(dir.at("b/second.txt"), "second\n", 7);
  const std::string image = dir.at("ms.iso");
  int status = -1;
  run_shell("xorriso -abort_on FAILURE -outdev stdio:" + quoted(image) + " -joliet on -map " + quoted(dir.at("a")) +
          " / -commit -map " + quoted(dir.at("b")) + " /later -commit >/dev/null 2>&1",
      &status);
  ASSERT_EQ(status, 0);
  // "ISO session  :   2 ,        64 ,        30s , ISOIMAGE"
  std::vector<int32_t> starts;
  std::istringstream toc(run_shell("xorriso -indev stdio:" + quoted(image) + " -toc 2>/dev/null"));
  for (std::string line; std::getline(toc, line);) {
    if (line.rfind("ISO session", 0) != 0) continue;
    std::istringstream fields(line.substr(line.find(',') + 1));
    int32_t start = 0;
    fields >> start;
    starts.push_back(start);
  }
  ASSERT_EQ(starts.size(), 2u);
  const struct {
    int32_t start;
    std::set<std::string> files;
  } sessions[] = {{starts[0], {"first.txt"}}, {starts[1], {"first.txt", "later/", "later/second.txt"}}};
  for (const auto& s : sessions) {
    TImageTree tree;
    auto stream = TQelFileStream::CreateToRead(image);
    ASSERT_TRUE(tree.ReadFileSystem(stream.get(), s.start)) << s.start;
    EXPECT_EQ(tree.PrecedentSessionStartLba, s.start);
    std::set<std::string> names;
    for (const auto& [name, size] : tree_listing(tree)) names.insert(name);
    EXPECT_EQ(names, s.files) << s.start;
    ASSERT_TRUE(tree.ReadVolumeDescriptor(*stream, tree.PrecedentSessionVolume.Joliet.VDLba, true));
    EXPECT_EQ(tree.PrecedentSessionVolume.Joliet.VolumeId, "ISOIMAGE");
  }
}

TEST(ImageRead, IsoNamesLoseTheirVersion) {
  if (!have_image_tools()) GTEST_SKIP() << "genisoimage, xorriso or python3 is missing";
  std::vector<uint8_t> image = test::read_file_bytes(test::image_fixture_folder() + "/xorriso.iso");
  // Hide the Joliet descriptor so that the ISO 9660 tree is read.
  for (size_t s = 16; s < 32; ++s) {
    uint8_t* d = image.data() + s * 2048;
    if (d[0] == 2 && std::memcmp(d + 1, "CD001", 5) == 0) std::memcpy(d + 1, "XXXXX", 5);
  }
  TImageTree tree;
  ASSERT_TRUE(tree.IntfReadFileSystem(memory_image(image), 0));
  EXPECT_FALSE(tree.PrecedentSessionVolume.have_joliet());
  const TFileEntry* one = tree.FindMediaFile("/ONE.TXT");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->JolietName(), "ONE.TXT");
  EXPECT_EQ(one->Size(), 1);
  EXPECT_NE(tree.FindMediaFile("/NESTED/LEVEL1/LEVEL2/DEEP.TXT"), nullptr);
  int files = 0;
  for (const auto& [path, size] : test::find_listing(test::image_fixture_folder() + "/tree")) files += size >= 0;
  EXPECT_EQ(tree.TotalFilecount(), files);
}

TEST(ImageRead, AShortReadFailsTheRippedFile) {
  if (!have_image_tools()) GTEST_SKIP() << "genisoimage, xorriso or python3 is missing";
  const std::string path = test::image_fixture_folder() + "/xorriso.iso";
  TImageTree sound;
  ASSERT_TRUE(sound.ReadIso(path));
  const TFileEntry* big = sound.FindMediaFile("/big.bin");
  ASSERT_NE(big, nullptr);
  // The image ends in the middle of big.bin.
  std::vector<uint8_t> image = test::read_file_bytes(path);
  image.resize((size_t(big->MediaStartLba()) + 10) * 2048);
  TImageTree tree;
  ASSERT_TRUE(tree.IntfReadFileSystem(memory_image(image), 0));
  TempFolder dir;
  EXPECT_FALSE(tree.RipToFolder(nullptr, dir.at("rip")));
  EXPECT_FALSE(fs::exists(dir.at("rip/big.bin")));
}

TEST(ImageRead, CheckOnMediaComparesTheSources) {
  if (!have_image_tools()) GTEST_SKIP() << "genisoimage, xorriso or python3 is missing";
  const std::string folder = test::image_fixture_folder();
  TImageTree scanned;
  scanned.SetSourceRoot(folder + "/tree");
  ASSERT_TRUE(scanned.ScanSingle());
  TImageTree tree;
  ASSERT_TRUE(tree.ReadIso(folder + "/xorriso.iso"));
  EXPECT_EQ(tree.MapOriginalFiles(scanned), scanned.rootdir().FileCount());
  EXPECT_EQ(tree.FindMediaFile("/big.bin")->OriginalFilePath(), folder + "/tree/big.bin");

  TFileEntryList files;
  tree.rootdir().GetAllFiles(files, true);
  for (TFileEntry* f : files) f->SetOriginalFilePath(folder + "/tree" + f->MediaFilePath());
  std::map<std::string, int64_t> problems;
  tree.OnFileOp = [&](TImageTree&, TFileEntry* f, int64_t local, int64_t, int64_t, int64_t, bool&) {
    if (local < 0) problems[f->JolietName()] = local;
  };
  bool finish = true;
  EXPECT_TRUE(tree.CheckOnMedia(nullptr, finish, false));
  EXPECT_FALSE(finish);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(tree.FileOp_Global_Pos, tree.ScannedFilestotalSize());

  TempFolder dir;
  std::vector<uint8_t> bytes = test::read_file_bytes(folder + "/tree/big.bin");
  bytes[5000] ^= 1;
  test::write_file(dir.at("big.bin"), bytes.data(), bytes.size());
  test::write_file(dir.at("sector.bin"), bytes.data(), 100);
  tree.FindMediaFile("/big.bin")->SetOriginalFilePath(dir.at("big.bin"));
  tree.FindMediaFile("/sector.bin")->SetOriginalFilePath(dir.at("sector.bin"));
  tree.FindMediaFile("/one.txt")->SetOriginalFilePath(dir.at("missing.txt"));
  for (bool fast : {false, true}) {
    problems.clear();
    EXPECT_FALSE(tree.CheckOnMedia(nullptr, finish, fast));
    EXPECT_EQ(problems, (std::map<std::string, int64_t>{{"big.bin", -4}, {"sector.bin", -5}, {"one.txt", -1}}));
  }
}

}  // namespace
}  // namespace qel
