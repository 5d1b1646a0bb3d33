// UDF descriptors judged by outside readers: an independent python check of
// every builder's tag, checksum and CRC at every revision, udfinfo on small
// images assembled from the builders, and the file entries of a genisoimage
// image decoded into extents that rebuild each file.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dvd/fileSystem_Udf_Base.h"
#include "dvd_test_tools.h"
#include "udf_test_images.h"

namespace qel {
namespace {

using test::have_tool;
using test::quoted;
using test::run_shell;
using test::TempFolder;
using test::build_udf_image;
using test::ImageFile;
using test::pattern;
using test::sample_tree;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16); }

const TUDF_Revision kRevisions[] = {UDF_102, UDF_150, UDF_200, UDF_201, UDF_250, UDF_260};


// ---------------------------------------------------------------- python checker

// Descriptors written one after another, each at a 4-byte boundary of its own
// sector or after the previous identifier, with the manifest the checker reads.
class DescriptorSheet {
 public:
  void set_revision(TUDF_Revision revision) { revision_ = revision; }

  std::span<uint8_t> next_sector() {
    offset_ = bytes_.size();
    bytes_.resize(bytes_.size() + 2048, 0);
    return std::span<uint8_t>(bytes_).subspan(offset_);
  }
  std::span<uint8_t> here() { return std::span<uint8_t>(bytes_).subspan(offset_); }
  void record(uint16_t tag, uint32_t location, uint32_t length) {
    manifest_ << offset_ << " " << tag << " " << location << " " << length << " " << int{revision_} << "\n";
    offset_ += (length + 3) & ~3u;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::string manifest() const { return manifest_.str(); }

 private:
  TUDF_Revision revision_ = UDF_102;
  std::vector<uint8_t> bytes_;
  size_t offset_ = 0;
  std::ostringstream manifest_;
};

TEST(UdfPythonCheck, EveryBuilderAtEveryRevision) {
  if (!have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
  TempFolder dir;
  const TDateTime when = EncodeDateTime(2024, 2, 3, 4, 5, 6, 0);
  TOn_Media_File_Time times;
  times.All(when);
  DescriptorSheet sheet;
  for (TUDF_Revision rev : kRevisions) {
    sheet.set_revision(rev);
    udf_build_primary_volume_descriptor(sheet.next_sector(), rev, 0, 32, "VOLUME", "SET", when, "app");
    sheet.record(UDF_TAG_PVD, 32, 512);
    udf_build_anchor_volume_descriptor_pointer(sheet.next_sector(), rev, 256, 32, 32768, 48, 32768);
    sheet.record(UDF_TAG_AVDP, 256, 512);
    udf_build_implementation_use_descriptor(sheet.next_sector(), rev, 1, 33, "VOLUME");
    sheet.record(UDF_TAG_IUVD, 33, 512);
    udf_build_partition_descriptor(sheet.next_sector(), rev, 2, 34, 257, 5000);
    sheet.record(UDF_TAG_PD, 34, 512);
    udf_build_logical_volume_descriptor(sheet.next_sector(), rev, 3, 35, "VOLUME", 64, 0, 2, 0, 1);
    sheet.record(UDF_TAG_LVD, 35, rev >= UDF_200 ? 510 : 446);
    udf_build_unallocated_space_descriptor(sheet.next_sector(), rev, 4, 36);
    sheet.record(UDF_TAG_USD, 36, 24);
    udf_build_terminating_descriptor(sheet.next_sector(), rev, 37);
    sheet.record(UDF_TAG_TD, 37, 512);
    const uint32_t one[] = {5000}, two[] = {5000, 64};
    udf_build_integrity_descriptor(sheet.next_sector(), rev, 64, 20, 3, 2, one, when);
    sheet.record(UDF_TAG_LVID, 64, 134);
    udf_build_integrity_descriptor(sheet.next_sector(), rev, 64, 20, 3, 2, two, when);
    sheet.record(UDF_TAG_LVID, 64, 142);
    udf_build_file_set_descriptor(sheet.next_sector(), rev, 0, "VOLUME", 2, when);
    sheet.record(UDF_TAG_FSD, 0, 512);

    sheet.next_sector();
    std::string overlong(300, 'n');
    for (const std::string& name : {std::string(), std::string("VIDEO_TS"), std::string("caf\xC3\xA9.txt"),
                                     std::string("\xE2\x9C\x93 done.mkv"), overlong + ".vob"}) {
      const uint32_t size = udf_build_file_identifier(sheet.here(), rev, 3, name, name.size() == 8, 9, 17);
      sheet.record(UDF_TAG_FID, 3, size);
    }
    struct Entry {
      uint64_t length;
      uint8_t type;
      bool ea;
    };
    for (const Entry& e : {Entry{0, UDF_FT_FILE, false}, Entry{5000, UDF_FT_FILE, true},
                           Entry{uint64_t{5} << 31, UDF_FT_REALTIME, true}, Entry{300, UDF_FT_DIRECTORY, false},
                           Entry{65536, UDF_FT_METADATA, false}}) {
      const uint32_t size = udf_build_file_entry(sheet.next_sector(), rev, 11, 500, e.length, times, e.type, 1, 30, e.ea);
      sheet.record(rev >= UDF_250 ? UDF_TAG_EFE : UDF_TAG_FE, 11, size);
    }
  }
  const std::string bin = dir.at("descriptors.bin"), manifest = dir.at("manifest.txt");
  test::write_file(bin, sheet.bytes().data(), sheet.bytes().size());
  const std::string text = sheet.manifest();
  test::write_file(manifest, text.data(), text.size());
  int status = -1;
  const std::string out = run_shell("python3 " + quoted(test::dvd_test_dir() + "/udf_check.py") + " " + quoted(bin) + " " +
                                  quoted(manifest) + " 2>&1",
                              &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "OK 120\n");

  // The judge notices a damaged descriptor.
  std::vector<uint8_t> damaged = sheet.bytes();
  damaged[2048 + 100] ^= 0x10;
  test::write_file(bin, damaged.data(), damaged.size());
  const std::string complaint = run_shell("python3 " + quoted(test::dvd_test_dir() + "/udf_check.py") + " " + quoted(bin) +
                                        " " + quoted(manifest) + " 2>&1",
                                    &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(complaint.find("descriptor 2 at 2048: CRC"), std::string::npos) << complaint;
}

// ---------------------------------------------------------------- a walk from the anchor

struct WalkedFile {
  bool directory = false;
  std::vector<uint8_t> data;  // rebuilt from the extents
};

// Reads the tree of a UDF image: anchor at 256, main volume descriptor
// sequence, partition, logical volume (with the metadata partition of 2.50),
// file set, then every file entry through udf_read_file_entry.
class UdfWalker {
 public:
  explicit UdfWalker(const std::vector<uint8_t>& image) : image_(image) {}

  // Path (from the root, "/"-separated) -> file.
  std::map<std::string, WalkedFile> walk() {
    std::map<std::string, WalkedFile> out;
    const uint8_t* anchor = sector(256);
    if (anchor == nullptr || !udf_check_tag(std::span<const uint8_t>(anchor, 512), 256)) {
      ADD_FAILURE() << "no anchor";
      return out;
    }
    const uint32_t vds = le32(anchor + 20), vds_sectors = le32(anchor + 16) / 2048;
    uint32_t file_set = 0, metadata_file = 0;
    bool metadata = false;
    for (uint32_t s = vds; s < vds + vds_sectors; ++s) {
      const uint8_t* d = sector(s);
      if (d == nullptr || !udf_check_tag(std::span<const uint8_t>(d, 2048), s)) break;
      const uint16_t tag = le16(d);
      if (tag == UDF_TAG_PD) partition_start_ = le32(d + 188);
      if (tag == UDF_TAG_LVD) {
        file_set = le32(d + 252);
        metadata = le32(d + 268) == 2;
        if (metadata) metadata_file = le32(d + 440 + 6 + 40);
      }
      if (tag == UDF_TAG_TD) break;
    }
    physical_ = partition();
    files_ = physical_;
    if (metadata) {
      // The metadata partition is the data of the metadata file.
      const Entry meta = entry(physical_, metadata_file);
      metadata_bytes_ = rebuild(physical_, meta);
      files_ = metadata_bytes_;
    }
    const uint8_t* fsd = files_.size() >= (file_set + 1) * size_t{2048} ? files_.data() + file_set * 2048 : nullptr;
    if (fsd == nullptr || le16(fsd) != UDF_TAG_FSD || !udf_check_tag(std::span<const uint8_t>(fsd, 512), file_set)) {
      ADD_FAILURE() << "no file set descriptor";
      return out;
    }
    walk_directory(le32(fsd + 404), "", out, 0);
    return out;
  }

 private:
  struct Entry {
    bool ok = false;
    TFragment_Array extents;
    int64_t total = 0;
    bool directory = false;
  };

  const uint8_t* sector(uint32_t s) const {
    return (s + 1) * size_t{2048} <= image_.size() ? image_.data() + s * size_t{2048} : nullptr;
  }
  std::span<const uint8_t> partition() const {
    return std::span<const uint8_t>(image_).subspan(std::min(image_.size(), partition_start_ * size_t{2048}));
  }
  static Entry entry(std::span<const uint8_t> area, uint32_t block) {
    Entry e;
    TOn_Media_File_Time times;
    uint16_t links = 0;
    uint32_t id = 0;
    e.ok = udf_read_file_entry(e.extents, area, block, e.total, times, e.directory, links, id);
    return e;
  }
  static std::vector<uint8_t> rebuild(std::span<const uint8_t> area, const Entry& e) {
    std::vector<uint8_t> out;
    for (const Tfile_fragment& f : e.extents) {
      const size_t from = size_t{f.LBA} * 2048;
      if (from + static_cast<size_t>(f.Len) > area.size()) {
        ADD_FAILURE() << "extent beyond the image";
        return out;
      }
      out.insert(out.end(), area.begin() + from, area.begin() + from + f.Len);
    }
    return out;
  }

  void walk_directory(uint32_t block, const std::string& path, std::map<std::string, WalkedFile>& out, int depth) {
    const Entry dir = entry(files_, block);
    ASSERT_TRUE(dir.ok) << "directory entry " << path;
    ASSERT_TRUE(dir.directory) << path;
    ASSERT_LT(depth, 8);
    const std::vector<uint8_t> ids = rebuild(files_, dir);
    for (size_t at = 0; at + 38 <= ids.size();) {
      const uint8_t* fid = ids.data() + at;
      ASSERT_EQ(le16(fid), UDF_TAG_FID) << path << " at " << at;
      const uint8_t characteristics = fid[18], name_length = fid[19];
      const uint16_t use_length = le16(fid + 36);
      const uint32_t icb = le32(fid + 24);
      const size_t size = (38 + use_length + name_length + 3) & ~size_t{3};
      ASSERT_LE(at + size, ids.size());
      if ((characteristics & 8) == 0) {
        const std::string name =
            udf_cs0_decode(std::span<const uint8_t>(fid + 38 + use_length, name_length));
        const std::string child = path.empty() ? name : path + "/" + name;
        const Entry e = entry(files_, icb);
        EXPECT_TRUE(e.ok) << child;
        EXPECT_EQ(e.directory, (characteristics & 2) != 0) << child;
        if (e.directory) {
          out[child].directory = true;
          walk_directory(icb, child, out, depth + 1);
        } else {
          WalkedFile& f = out[child];
          f.data = rebuild(metadata_bytes_.empty() ? files_ : physical_, e);
          EXPECT_EQ(static_cast<int64_t>(f.data.size()), e.total) << child;
        }
      }
      at += size;
    }
  }

  const std::vector<uint8_t>& image_;
  size_t partition_start_ = 0;
  std::span<const uint8_t> physical_, files_;
  std::vector<uint8_t> metadata_bytes_;
};

// ---------------------------------------------------------------- an image from the builders

std::map<std::string, std::string> udfinfo_fields(const std::string& output) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos && line.find(',') == std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

TEST(UdfImage, AssembledFromTheBuildersPassesUdfinfoAndReadsBack) {
  if (!have_tool("udfinfo")) GTEST_SKIP() << "udfinfo (udftools) is not installed";
  const ImageFile root = sample_tree();
  TempFolder dir;
  const char* const revision_names[] = {"", "1.02", "1.50", "2.00", "2.01", "2.50", "2.60"};
  for (TUDF_Revision rev : kRevisions) {
    const std::vector<uint8_t> image = build_udf_image(rev, root);
    const std::string path = dir.at("image.udf");
    test::write_file(path, image.data(), image.size());
    int status = -1;
    const std::string out = run_shell("udfinfo " + quoted(path) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << revision_names[rev] << ":\n" << out;
    auto fields = udfinfo_fields(out);
    EXPECT_EQ(fields["lvid"], "QEL TEST") << out;
    EXPECT_EQ(fields["vid"], "QEL TEST");
    EXPECT_EQ(fields["fsid"], "QEL TEST");
    EXPECT_EQ(fields["impid"], "*QelSoftware");
    EXPECT_EQ(fields["numfiles"], "4");
    EXPECT_EQ(fields["numdirs"], "2");
    EXPECT_EQ(fields["integrity"], "closed");
    EXPECT_EQ(fields["accesstype"], "readonly");
    // The integrity descriptor records 2.00 for 2.01 and 2.50 for 2.60.
    EXPECT_EQ(fields["udfrev"], revision_names[rev == UDF_201 || rev == UDF_260 ? rev - 1 : rev]) << out;
    EXPECT_EQ(out.find("rror"), std::string::npos) << out;
    EXPECT_EQ(out.find("arning"), std::string::npos) << out;

    auto files = UdfWalker(image).walk();
    ASSERT_EQ(files.size(), 5u) << revision_names[rev];
    EXPECT_EQ(files["hello.txt"].data, root.children[0].data);
    EXPECT_TRUE(files["empty"].data.empty());
    EXPECT_EQ(files["\xE2\x9C\x93 caf\xC3\xA9.bin"].data, root.children[2].data);
    EXPECT_TRUE(files["VIDEO_TS"].directory);
    EXPECT_EQ(files["VIDEO_TS/VTS_01_1.VOB"].data, root.children[3].children[0].data);
  }
}

// ---------------------------------------------------------------- a genisoimage image

TEST(UdfImage, FileEntriesOfAGenisoimageImageRebuildEachFile) {
  if (!have_tool("genisoimage") || !have_tool("cmp")) GTEST_SKIP() << "genisoimage is not installed";
  TempFolder dir;
  const std::map<std::string, std::vector<uint8_t>> sources = {
      {"a.txt", {'a', '\n'}},
      {"empty.dat", {}},
      {"sub/b.bin", pattern(5000, 3)},
      {"sub/deeper/c.vob", pattern(3 * 2048, 4)},
      {"sub/deeper/d.bin", pattern(70000, 5)},
  };
  for (const auto& [name, data] : sources) test::write_file(dir.at("tree/" + name), data.data(), data.size());
  int status = -1;
  run_shell("genisoimage -quiet -udf -o " + quoted(dir.at("u.iso")) + " " + quoted(dir.at("tree")) + " 2>&1", &status);
  ASSERT_EQ(status, 0);
  const std::vector<uint8_t> image = test::read_file_bytes(dir.at("u.iso"));
  auto files = UdfWalker(image).walk();
  size_t compared = 0;
  for (const auto& [name, data] : sources) {
    ASSERT_TRUE(files.count(name)) << name;
    const std::string rebuilt = dir.at("rebuilt/" + name);
    test::write_file(rebuilt, files[name].data.data(), files[name].data.size());
    run_shell("cmp -s " + quoted(rebuilt) + " " + quoted(dir.at("tree/" + name)), &status);
    EXPECT_EQ(status, 0) << name;
    ++compared;
  }
  EXPECT_EQ(compared, 5u);
  EXPECT_TRUE(files["sub"].directory);
  EXPECT_TRUE(files["sub/deeper"].directory);
  EXPECT_EQ(files.size(), 7u);
}

}  // namespace
}  // namespace qel
