#include "bd/ds_base_paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qel {
namespace {

namespace fs = std::filesystem;
using enum EBdmvStructureFolders;

TEST(BdPathRules, ConversionsBetweenStructureFiles) {
  struct Row {
    std::string (*rule)(std::string_view);
    const char* path;
    const char* expected;
  } rows[] = {
      {clip_info_to_stream_path, "/x/AVCHD/BDMV/CLIPINF/00001.CPI", "/x/AVCHD/BDMV/STREAM/00001.MTS"},
      {clip_info_to_stream_path, "/d/BDMV/clipinf/00002.clpi", "/d/BDMV/STREAM/00002.m2ts"},
      {clip_info_to_stream_path, "/d/BDMV/CLIPINF/00003.cpi", "/d/BDMV/STREAM/00003.MTS"},
      // A parent folder that happens to carry the name is left alone.
      {clip_info_to_stream_path, "/d/CLIPINF/BDMV/CLIPINF/00004.clpi", "/d/CLIPINF/BDMV/STREAM/00004.m2ts"},
      {stream_to_clip_info_path, "/d/BDMV/STREAM/00002.m2ts", "/d/BDMV/CLIPINF/00002.clpi"},
      {stream_to_clip_info_path, "/d/PRIVATE/AVCHD/BDMV/stream/00002.mts", "/d/PRIVATE/AVCHD/BDMV/CLIPINF/00002.CPI"},
      {index_path_of_file, "/d/X/BDMV/CLIPINF/00001.clpi", "/d/X/BDMV/index.bdmv"},
      {index_path_of_file, "/d/X/BDMV/CLIPINF/00001.CPI", "/d/X/BDMV/INDEX.BDM"},
      {index_path_of_file, "/d/X/bdmv/playlist/00001.mpls", "/d/X/bdmv/index.bdmv"},
      {index_path_of_file, "/d/BDMV_rips/Film/BDMV/STREAM/BDMV.m2ts", "/d/BDMV_rips/Film/BDMV/index.bdmv"},
      {index_path_of_file, "/d/X/BDMV", "/d/X/BDMV/index.bdmv"},
      {index_path_of_file, "/d/BDMV_rips/film.m2ts", ""},
      {index_path_of_file, "/d/X/STREAM/00001.m2ts", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(r.rule(r.path), r.expected) << r.path;

  EXPECT_EQ(playlist_to_clip_info_path("/d/BDMV/PLAYLIST/00000.mpls", "00007"), "/d/BDMV/CLIPINF/00007.clpi");
  EXPECT_EQ(playlist_to_clip_info_path("/d/AVCHD/BDMV/PLAYLIST/00000.MPL", "00007"), "/d/AVCHD/BDMV/CLIPINF/00007.CPI");
  EXPECT_EQ(stream_path_of_clip("/d/BDMV/index.bdmv", "00003"), "/d/BDMV/STREAM/00003.m2ts");
  EXPECT_EQ(stream_path_of_clip("/d/AVCHD/BDMV/INDEX.BDM", "00003"), "/d/AVCHD/BDMV/STREAM/00003.MTS");
}

TEST(BdPathRules, FolderKindOfAPath) {
  struct Row {
    const char* path;
    EBdmvStructureFolders kind;
  } rows[] = {
      {"/d/DISC/BDMV/BACKUP/CLIPINF", bsfBckClipinf},
      {"/d/DISC/BDMV/CLIPINF", bsfClipinf},
      {"/d/DISC", bsfNone},
      {"/d/DISC/BDMV/", bsfBdmv},
      {"/d/DISC/BDMV//", bsfBdmv},
      {"/d/DISC/bdmv/Playlist", bsfPlaylist},
      {"/d/DISC/BDMV/META/DL", bsfDl},
      {"/d/DISC/CERTIFICATE/BACKUP", bsfCertificateBackup},
      {"/d/CAM/AVCHDTN", bsfAvchdDtn},
      {"/d/BDMV_rips/Film/BDMV", bsfBdmv},
      {"/d/BDMV_rips/Film", bsfNone},
      {"/d/MYBDMV", bsfNone},
      {"BDMV/STREAM", bsfStream},
      {"", bsfNone},
  };
  for (const Row& r : rows) EXPECT_EQ(bdmv_folder_of_path(r.path), r.kind) << r.path;
}

// A tree of structures as copies to Linux leave them: lower-case and mixed-case
// folders, an AVCHD camera structure, and a disc below a folder whose name
// starts like the structure folder.
class BdStructureTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/qel_bd_paths_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char* file : {"lower/bdmv/index.bdmv", "lower/bdmv/playlist/00000.mpls", "lower/bdmv/clipinf/00001.clpi",
                             "Mixed/BDMV/INDEX.BDM", "Mixed/BDMV/Clipinf/00001.CPI",
                             "BDMV_rips/Film/BDMV/index.bdmv", "BDMV_rips/Film/BDMV/PLAYLIST/00000.mpls",
                             "Cam/BDMV/INDEX.BDM", "Cam/AVCHDTN/THUMB.TDT"}) {
      const fs::path path = fs::path(root_) / file;
      fs::create_directories(path.parent_path());
      std::ofstream(path) << "x";
    }
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }

  static std::string at(const std::string& relative) { return root_ + "/" + relative; }

  static std::string root_;
};
std::string BdStructureTree::root_;

TEST_F(BdStructureTree, FindsTheRealIndexFile) {
  struct Row {
    std::string given;
    std::string index;
  } rows[] = {
      {at("lower/bdmv/playlist/00000.mpls"), at("lower/bdmv/index.bdmv")},
      {at("lower/BDMV/PLAYLIST/00000.MPLS"), at("lower/bdmv/index.bdmv")},  // another letter case
      {at("lower/bdmv/clipinf"), at("lower/bdmv/index.bdmv")},
      {at("lower/bdmv/clipinf/"), at("lower/bdmv/index.bdmv")},
      {at("lower/bdmv"), at("lower/bdmv/index.bdmv")},
      {at("Mixed/BDMV/Clipinf/00001.CPI"), at("Mixed/BDMV/INDEX.BDM")},
      {at("BDMV_rips/Film/BDMV/PLAYLIST/00000.mpls"), at("BDMV_rips/Film/BDMV/index.bdmv")},
      {at("BDMV_rips/Film/BDMV"), at("BDMV_rips/Film/BDMV/index.bdmv")},
      {at("Cam/AVCHDTN"), at("Cam/BDMV/INDEX.BDM")},
  };
  for (const Row& r : rows) {
    std::string index;
    EXPECT_TRUE(find_bd_index_file(r.given, index, all_structure_folders())) << r.given;
    EXPECT_EQ(index, r.index) << r.given;
  }
}

TEST_F(BdStructureTree, RefusesWhatIsNoAllowedStructureFolder) {
  std::string index;
  EXPECT_FALSE(find_bd_index_file(at("BDMV_rips"), index, all_structure_folders()));
  EXPECT_FALSE(find_bd_index_file(at("BDMV_rips/Film"), index, all_structure_folders()));
  EXPECT_FALSE(find_bd_index_file(at("lower/bdmv/playlist/00000.mpls"), index, {bsfClipinf, bsfBdmv}));
  EXPECT_TRUE(find_bd_index_file(at("lower/bdmv/playlist/00000.mpls"), index, {bsfPlaylist}));

  // Nothing there: both names were tried, the short one last.
  EXPECT_FALSE(find_bd_index_file(at("none/BDMV/PLAYLIST/00000.mpls"), index, all_structure_folders()));
  EXPECT_EQ(index, at("none/BDMV/INDEX.BDM"));
}

TEST_F(BdStructureTree, FolderKindOfAnExistingFileIsItsFolder) {
  EXPECT_EQ(bdmv_folder_of_path(at("lower/bdmv/playlist/00000.mpls")), bsfPlaylist);
  EXPECT_EQ(bdmv_folder_of_path(at("LOWER/BDMV/CLIPINF/00001.CLPI")), bsfClipinf);
  EXPECT_EQ(bdmv_folder_of_path(at("lower/bdmv/index.bdmv")), bsfBdmv);
}

// Index files with and without the AVCHD extension that records the naming
// style in the maker area of its application information.
class BdIndexStyle : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qel_bd_style_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }

  // extension_start 0 leaves the extension out.
  static std::vector<uint8_t> index_bytes(std::string_view maker_text, uint32_t extension_start = 0x40,
                                          uint16_t entry_type = 0x1000, uint8_t entries = 1) {
    std::vector<uint8_t> b = {'I', 'N', 'D', 'X', '0', '1', '0', '0'};
    put32(b, 8, 0x20);
    put32(b, 12, extension_start);
    b.resize(0x40, 0);
    if (extension_start == 0) return b;
    const size_t e = extension_start;
    const uint32_t entry_offset = 24;  // length, block start, reserved, count, one entry
    const uint32_t block_length = 4 + 44 + 32;
    put32(b, e, entry_offset - 4 + block_length);
    put32(b, e + 4, entry_offset);
    b.resize(e + 11, 0);
    b.push_back(entries);
    b.push_back(static_cast<uint8_t>(entry_type >> 8));
    b.push_back(static_cast<uint8_t>(entry_type));
    b.push_back(0x01);
    b.push_back(0x00);
    put32(b, e + 16, entry_offset);
    put32(b, e + 20, block_length);
    b.insert(b.end(), {'I', 'D', 'E', 'X'});
    b.resize(b.size() + 44, 0);
    std::string maker(maker_text);
    maker.resize(32, '\0');
    b.insert(b.end(), maker.begin(), maker.end());
    return b;
  }

  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  std::string dir_;
};

TEST_F(BdIndexStyle, StyleRecordedInTheAvchdExtension) {
  using enum EHdOutputType;
  std::vector<uint8_t> beyond = index_bytes("LongFormat");
  put32(beyond, 12, 0x4000);
  struct Row {
    std::vector<uint8_t> bytes;
    EHdOutputType style;
  } rows[] = {
      {index_bytes("", 0), otBDMV},
      {index_bytes("LongFormat"), otLongFormat},
      {index_bytes("BdmvCompliant"), otBDMVCompliant},
      {index_bytes("  legacy83\t"), otLegacy83},
      {index_bytes("BDMV"), otBDMV},
      {index_bytes("Camcorder 2.0"), otLongFormat},
      {index_bytes("LongFormat", 0x40, 0x2000), otBDMV},  // an entry of another type
      {index_bytes("LongFormat", 0x40, 0x1000, 2), otBDMV},
      {beyond, otUnknown},  // extension beyond the end
      {{'I', 'N', 'D', 'X', '0', '1', '0', '0', 0, 0}, otUnknown},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const std::string path = write("index" + std::to_string(i) + ".bdmv", rows[i].bytes);
    EXPECT_EQ(output_type_of_index_file(path), rows[i].style) << i;
  }
}

TEST_F(BdIndexStyle, NameDecidesForLegacyAndMissingFiles) {
  using enum EHdOutputType;
  EXPECT_EQ(output_type_of_index_file(write("INDEX.BDM", {1, 2, 3})), otLegacy83);
  EXPECT_EQ(output_type_of_index_file(dir_ + "/index.bdmv"), otUnknown);
  write("index.bdmv", index_bytes("BdmvCompliant"));
  EXPECT_EQ(output_type_of_index_file(dir_ + "/INDEX.BDMV"), otBDMVCompliant) << "found whatever its letter case";
}

}  // namespace
}  // namespace qel
