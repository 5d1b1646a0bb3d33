#include "bd/ds_model_bdmv_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bd/ds_base_paths.h"
#include "bd_test_files.h"
#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"
#include "os/iostream_classes.h"

namespace qel {
namespace {

using test::be16;
using test::be32;
using test::put_be32;

std::vector<uint8_t> saved(THdIndex& index) {
  TMemoryStream out;
  EXPECT_EQ(index.Save(out), EHdError::hdOK);
  return out.Bytes();
}

// HDMV first play (movie object 0), top menu (1) and titles on the objects 2 ...
void fill_bdmv(THdIndex& index, int titles) {
  auto first = std::make_unique<TFirstPlayBackTitleType1>();
  first->FirstPlayBackMObjIDRef = 0;
  index.blkIndexes.FirstPlayBackTitle = std::move(first);
  auto top = std::make_unique<TTopMenuObjectType1>();
  top->TopMenuMObjIdRef = 1;
  top->ZeroOne = 1;
  index.blkIndexes.TopMenuObject = std::move(top);
  for (int i = 0; i < titles; ++i) {
    TMovieTitle& title = *index.blkIndexes.MovieTitle.Add();
    auto object = std::make_unique<TTItleObjectType1>();
    object->TitleMObjIDRef = static_cast<uint16_t>(2 + i);
    title.TitleObject = std::move(object);
  }
}

// The AVCHD extension as the structure controller fills it: one "IDEX"
// entry with the maker area naming the naming style, one first-play and one
// menu playlist and one title-playlist pair per playlist.
TblkIndexExtensionData& add_avchd_extension(THdIndex& index, int pairs) {
  index.IndexExtensionData.ExtDataEntries.AddInit(0x1000, 0x0100, 0, 0);
  TblkIndexExtensionData& block = *index.IndexExtensionData.blkindexExtensionData.Add();
  TblkUIAppInfoAVCHD& info = block.blkUIAppInfoAVCHD;
  info.MakerID = 0x1234;
  info.MakerModelCode = 0x5678;
  info.MakerPrivateArea.fromString("BdmvCompliant", true);
  info.RecordTimeAndDate.fromByteArray(std::vector<uint8_t>{0x20, 0x24, 0x05, 0x17, 0x12, 0x30, 0x00});
  info.AVCHDName = "Holiday 2024";
  block.blkTableOfPlayLists.blkFirstPlayBackTitlePlayLists.PlayListsFileNames.Add("00000");
  block.blkTableOfPlayLists.blkMenuTitlePlayLists.PlayListsFileNames.Add("00001");
  for (int i = 0; i < pairs; ++i)
    block.blkTableOfPlayLists.blkMovieTitlePlayListPair.AddInit(Format("%.5d", {i + 2}), 1, static_cast<uint16_t>(i));
  return block;
}

std::unique_ptr<THdIndex> loaded(const std::vector<uint8_t>& bytes, EHdError expected = EHdError::hdOK) {
  auto index = std::make_unique<THdIndex>();
  TMemoryStream source(bytes);
  EXPECT_EQ(index->Load(source), expected);
  return index;
}

TEST(BdIndexFile, HdmvFirstPlayAndTopMenuWithoutTitles) {
  THdIndex index;
  fill_bdmv(index, 0);
  const std::vector<uint8_t> bytes = saved(index);
  ASSERT_EQ(bytes.size(), 108u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "INDX0200");
  EXPECT_EQ(be32(bytes, 8), 78u);
  EXPECT_EQ(be32(bytes, 12), 0u);
  EXPECT_EQ(be32(bytes, 40), 34u);
  EXPECT_EQ(be32(bytes, 78), 26u);
  EXPECT_EQ(be32(bytes, 82), 0x40000000u);  // first play: HDMV, movie object 0
  EXPECT_EQ(be16(bytes, 88), 0u);
  EXPECT_EQ(be32(bytes, 94), 0x40000000u);  // top menu: HDMV, interactive, movie object 1
  EXPECT_EQ(be16(bytes, 98), 0x4000u);
  EXPECT_EQ(be16(bytes, 100), 1u);
  EXPECT_EQ(be16(bytes, 106), 0u);
  EXPECT_EQ(index.FIndexesStartAddress, 78u);
}

TEST(BdIndexFile, AvchdExtensionOffsets) {
  for (int pairs : {0, 1, 3}) {
    THdIndex index;
    fill_bdmv(index, 2);
    add_avchd_extension(index, pairs);
    const std::vector<uint8_t> bytes = saved(index);
    const uint32_t e = 78 + 4 + 26 + 12 * 2;  // right behind the indexes block
    const uint32_t table_length = 2 + 6 + 2 + 6 + 10 + 10 * pairs;
    const uint32_t entry_length = 48 + 310 + table_length;
    EXPECT_EQ(be32(bytes, 12), e);
    EXPECT_EQ(be32(bytes, e), 8 + 12 + entry_length);
    EXPECT_EQ(be32(bytes, e + 4), 24u);  // data block start address
    EXPECT_EQ(bytes[e + 11], 1u);
    EXPECT_EQ(be16(bytes, e + 12), 0x1000u);
    EXPECT_EQ(be16(bytes, e + 14), 0x0100u);
    EXPECT_EQ(be32(bytes, e + 16), 24u);  // the entry's data
    EXPECT_EQ(be32(bytes, e + 20), entry_length);
    const uint32_t d = e + 24;
    EXPECT_EQ(std::string(bytes.begin() + d, bytes.begin() + d + 4), "IDEX");
    EXPECT_EQ(be32(bytes, d + 8), 354u);  // table of playlists
    EXPECT_EQ(be32(bytes, d + 12), 0u);   // no maker private data
    EXPECT_EQ(be32(bytes, d + 40), 310u);
    EXPECT_EQ(std::string(bytes.begin() + d + 48, bytes.begin() + d + 61), "BdmvCompliant");
    EXPECT_EQ(bytes[d + 94], 12u);  // name length
    EXPECT_EQ(std::string(bytes.begin() + d + 95, bytes.begin() + d + 107), "Holiday 2024");
    EXPECT_EQ(be32(bytes, d + 354), table_length);
    ASSERT_EQ(bytes.size(), d + entry_length) << pairs;

    const auto back = loaded(bytes);
    EXPECT_TRUE(back->IsKnownExtensionData);
    ASSERT_EQ(back->IndexExtensionData.blkindexExtensionData.Count(), 1);
    const TblkIndexExtensionData& block = *back->IndexExtensionData.blkindexExtensionData.GetItem(0);
    EXPECT_EQ(block.blkUIAppInfoAVCHD.AVCHDName, "Holiday 2024");
    EXPECT_EQ(block.blkTableOfPlayLists.blkMovieTitlePlayListPair.Count(), pairs);
    EXPECT_EQ(back->IndexExtensionData.Blob().Count(), 0);  // understood, not kept raw
  }
}

TEST(BdIndexFile, NamingStyleOfOurAvchdIndex) {
  test::TempFolder folder;
  THdIndex index;
  fill_bdmv(index, 1);
  add_avchd_extension(index, 1);
  const std::string path = folder / "index.bdmv";
  ASSERT_EQ(index.Save(path), EHdError::hdOK);
  EXPECT_EQ(output_type_of_index_file(path), EHdOutputType::otBDMVCompliant);
  THdIndex plain;
  fill_bdmv(plain, 1);
  ASSERT_EQ(plain.Save(path), EHdError::hdOK);
  EXPECT_EQ(output_type_of_index_file(path), EHdOutputType::otBDMV);
}

TEST(BdIndexFile, ObjectsOfEveryKindLoadAndSaveBackByteForByte) {
  THdIndex index;
  fill_bdmv(index, 1);
  auto bdj = std::make_unique<TFirstPlayBackTitleType2>();
  bdj->BDJTitlePlaybackType = 3;
  bdj->FirstPlayBackBDJOFileName = "00001";
  index.blkIndexes.FirstPlayBackTitle = std::move(bdj);
  TMovieTitle& bdj_title = *index.blkIndexes.MovieTitle.Add();
  auto bdj_object = std::make_unique<TTItleObjectType2>();
  bdj_object->BDJTitlePlaybackType = 2;
  bdj_object->TitleBDJOFileName = "00002";
  bdj_title.TitleObject = std::move(bdj_object);
  bdj_title.TitleAccessType = 1;
  TMovieTitle& last = *index.blkIndexes.MovieTitle.Add();
  last.TitleObject = std::make_unique<TTItleObjectType1>();
  static_cast<TTItleObjectType1&>(*last.TitleObject).TitleMObjIDRef = 9;
  std::vector<uint8_t> bytes = saved(index);

  // The middle title becomes one of type 3 with bytes of its own; the first
  // play one of type 3 as well.
  const size_t middle = 78 + 4 + 26 + 12;
  put_be32(bytes, middle, 0xE1234567);
  put_be32(bytes, middle + 4, 0x89ABCDEF);
  put_be32(bytes, 82, 0xC0000001);
  put_be32(bytes, 86, 0x11223344);

  const auto back = loaded(bytes);
  ASSERT_EQ(back->blkIndexes.MovieTitle.Count(), 3);
  EXPECT_NE(dynamic_cast<const TIndexesObjectRaw*>(back->blkIndexes.FirstPlayBackTitle.get()), nullptr);
  EXPECT_NE(dynamic_cast<const TTopMenuObjectType1*>(back->blkIndexes.TopMenuObject.get()), nullptr);
  EXPECT_EQ(back->blkIndexes.MovieTitle.GetItem(1)->TitleObjectType, 3u);
  EXPECT_NE(dynamic_cast<const TTitleObjectRaw*>(back->blkIndexes.MovieTitle.GetItem(1)->TitleObject.get()), nullptr);
  const auto* after = dynamic_cast<const TTItleObjectType1*>(back->blkIndexes.MovieTitle.GetItem(2)->TitleObject.get());
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->TitleMObjIDRef, 9u);
  THdIndex copy;
  copy.Assign(*back);
  EXPECT_EQ(saved(copy), bytes);

  // Without the changes: a BD-J first play and an HDMV top menu.
  const auto plain = loaded(saved(index));
  const auto* first = dynamic_cast<const TFirstPlayBackTitleType2*>(plain->blkIndexes.FirstPlayBackTitle.get());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->FirstPlayBackBDJOFileName, "00001");
  EXPECT_EQ(first->BDJTitlePlaybackType, 3u);
  const auto* bdj_read = dynamic_cast<const TTItleObjectType2*>(plain->blkIndexes.MovieTitle.GetItem(1)->TitleObject.get());
  ASSERT_NE(bdj_read, nullptr);
  EXPECT_EQ(bdj_read->TitleBDJOFileName, "00002");
  EXPECT_EQ(plain->blkIndexes.MovieTitle.GetItem(1)->TitleAccessType, 1u);
}

TEST(BdIndexFile, UnknownExtensionIsKeptRawAndWrittenBack) {
  THdIndex index;
  fill_bdmv(index, 1);
  add_avchd_extension(index, 1);
  std::vector<uint8_t> bytes = saved(index);
  const uint32_t e = be32(bytes, 12);
  bytes[e + 12] = 0x20;  // entry type 0x2000

  auto back = loaded(bytes);
  EXPECT_FALSE(back->IsKnownExtensionData);
  EXPECT_EQ(back->IndexExtensionData.blkindexExtensionData.Count(), 0);
  EXPECT_EQ(static_cast<size_t>(back->IndexExtensionData.Blob().Count()), bytes.size() - e);
  EXPECT_EQ(back->blkIndexes.MovieTitle.Count(), 1);
  EXPECT_EQ(saved(*back), bytes);
}

TEST(BdIndexFile, MakerPrivateDataRoundTrip) {
  THdIndex index;
  fill_bdmv(index, 1);
  TblkIndexExtensionData& block = add_avchd_extension(index, 2);
  block.blkIndexMakersPrivateData.FNumberOfMakerEntries = 1;
  block.blkIndexMakersPrivateData.FDataBlockStartAddress = 12;
  block.blkIndexMakersPrivateData.Blob.fromByteArray(std::vector<uint8_t>{0xAA, 0xBB, 0xCC, 0xDD});
  block.blkUIAppInfoAVCHD.RFFU = "xyz";
  const std::vector<uint8_t> bytes = saved(index);
  const uint32_t d = be32(bytes, 12) + 24;
  const uint32_t maker = be32(bytes, d + 12);
  EXPECT_EQ(maker, 354u + 3 + 4 + 2 + 6 + 2 + 6 + 10 + 20);
  EXPECT_EQ(be32(bytes, d + maker), 12u);
  EXPECT_EQ(be32(bytes, d + maker + 4), 12u);
  EXPECT_EQ(be32(bytes, be32(bytes, 12) + 20), maker + 4 + 12);  // the entry's data length counts it

  const auto back = loaded(bytes);
  const TblkIndexExtensionData& read = *back->IndexExtensionData.blkindexExtensionData.GetItem(0);
  EXPECT_EQ(read.blkUIAppInfoAVCHD.RFFU, "xyz");
  EXPECT_EQ(read.blkIndexMakersPrivateData.Blob.Count(), 4);
  EXPECT_EQ(back->IndexExtensionData.Blob().Count(), 0);
  THdIndex copy;
  copy.Assign(*back);
  EXPECT_EQ(saved(copy), bytes);
}

TEST(BdIndexFile, DamagedFilesGiveTheirResult) {
  THdIndex index;
  fill_bdmv(index, 2);
  add_avchd_extension(index, 1);
  const std::vector<uint8_t> bytes = saved(index);
  const uint32_t e = be32(bytes, 12);

  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&, uint32_t e);
    EHdError expected;
  } cases[] = {
      {"type indicator", [](std::vector<uint8_t>& b, uint32_t) { b[3] = 'Y'; }, EHdError::hdIndexFileError},
      {"indexes inside the application information", [](std::vector<uint8_t>& b, uint32_t) { put_be32(b, 8, 60); },
       EHdError::hdFileErrorRead},
      {"indexes beyond the file", [](std::vector<uint8_t>& b, uint32_t) { put_be32(b, 8, 100000); },
       EHdError::hdFileErrorRead},
      {"indexes longer than the file", [](std::vector<uint8_t>& b, uint32_t) { put_be32(b, 78, 0x7FFFFFFF); },
       EHdError::hdFileErrorRead},
      {"indexes running into the extension", [](std::vector<uint8_t>& b, uint32_t) { put_be32(b, 78, 26 + 12 * 3); },
       EHdError::hdFileErrorRead},
      {"titles beyond the indexes block", [](std::vector<uint8_t>& b, uint32_t) { b[107] = 3; },
       EHdError::hdIndexBlkIndexError},
      {"application information longer than the file", [](std::vector<uint8_t>& b, uint32_t) { put_be32(b, 40, 0xFFFFFF); },
       EHdError::hdFileErrorRead},
      {"extension longer than the file", [](std::vector<uint8_t>& b, uint32_t e) { put_be32(b, e, 0xFFFFFF); },
       EHdError::hdFileErrorRead},
      {"table of playlists longer than the file",
       [](std::vector<uint8_t>& b, uint32_t e) { put_be32(b, e + 24 + 354, 0xFFFFFF); }, EHdError::hdFileErrorRead},
      {"too many pairs",
       [](std::vector<uint8_t>& b, uint32_t e) { b[e + 24 + 354 + 4 + 12 + 12 + 1] = 200; },
       EHdError::hdFileErrorRead},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> damaged = bytes;
    c.damage(damaged, e);
    loaded(damaged, c.expected);
  }
  EXPECT_EQ(THdIndex().Load("/nonexistent/BDMV/index.bdmv"), EHdError::hdIndexFileError);
}

TEST(BdIndexFile, EveryCutOfAFileGivesAResultOrAReadError) {
  THdIndex index;
  fill_bdmv(index, 2);
  add_avchd_extension(index, 2).blkIndexMakersPrivateData.Blob.fromByteArray(std::vector<uint8_t>{1, 2, 3});
  const std::vector<uint8_t> bytes = saved(index);
  for (size_t size = 0; size < bytes.size(); ++size) {
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    TMemoryStream source(cut);
    THdIndex file;
    try {
      EXPECT_NE(file.Load(source), EHdError::hdOK) << size;
    } catch (const EReadError&) {
    }
  }
}

TEST(BdIndexFile, CutFileReadErrorNamesFileAndField) {
  test::TempFolder folder;
  THdIndex index;
  fill_bdmv(index, 1);
  std::vector<uint8_t> bytes = saved(index);
  bytes.resize(30);
  const std::string path = folder / "index.bdmv";
  test::write_file_bytes(path, bytes);
  try {
    THdIndex().Load(path);
    FAIL() << "a file cut in its header must raise";
  } catch (const EReadError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("index reserved bytes"), std::string::npos) << e.what();
  }
}

TEST(BdIndexFile, MissingObjectsAreRefusedBeforeAnythingIsWritten) {
  test::TempFolder folder;
  const std::string path = folder / "index.bdmv";
  THdIndex good;
  fill_bdmv(good, 1);
  ASSERT_EQ(good.Save(path), EHdError::hdOK);
  const std::vector<uint8_t> before = test::read_file_bytes(path);

  THdIndex no_top_menu;
  fill_bdmv(no_top_menu, 1);
  no_top_menu.blkIndexes.TopMenuObject.reset();
  THdIndex no_first_play;
  fill_bdmv(no_first_play, 0);
  no_first_play.blkIndexes.FirstPlayBackTitle.reset();
  THdIndex title_without_object;
  fill_bdmv(title_without_object, 1);
  title_without_object.blkIndexes.MovieTitle.Add();
  for (THdIndex* index : {&no_top_menu, &no_first_play, &title_without_object}) {
    TMemoryStream out;
    EXPECT_EQ(index->Save(out), EHdError::hdIndexFileError);
    EXPECT_EQ(out.GetSize(), 0);
    EXPECT_EQ(index->Save(path), EHdError::hdIndexFileError);
  }
  EXPECT_EQ(test::read_file_bytes(path), before);
}

TEST(BdIndexFile, TextsAreCutOrPaddedToTheirFields) {
  THdIndex index;
  fill_bdmv(index, 0);
  auto top = std::make_unique<TTopMenuObjectType2>();
  top->TopMenuBDJOFileName = "12";
  index.blkIndexes.TopMenuObject = std::move(top);
  TMovieTitle& title = *index.blkIndexes.MovieTitle.Add();
  auto object = std::make_unique<TTItleObjectType2>();
  object->TitleBDJOFileName = "1234567";
  title.TitleObject = std::move(object);
  index.blkAppInfoBDMV.ContentProviderUserData.fromString(std::string(40, 'u'), true);
  TblkIndexExtensionData& block = add_avchd_extension(index, 1);
  block.blkUIAppInfoAVCHD.AVCHDName = std::string(300, 'n');
  block.blkUIAppInfoAVCHD.MakerPrivateArea.fromString(std::string(40, 'm'), true);
  block.blkTableOfPlayLists.blkMovieTitlePlayListPair.GetItem(0)->PlayListFileName = "123";

  const std::vector<uint8_t> bytes = saved(index);
  EXPECT_EQ(be32(bytes, 8), 78u);  // the user data kept to its 32 bytes
  EXPECT_EQ(std::string(bytes.begin() + 100, bytes.begin() + 105), std::string("12\0\0\0", 5));
  EXPECT_EQ(std::string(bytes.begin() + 114, bytes.begin() + 119), "12345");
  const uint32_t d = be32(bytes, 12) + 24;
  EXPECT_EQ(bytes[d + 94], 255u);
  EXPECT_EQ(be32(bytes, d + 8), 354u);

  const auto back = loaded(bytes);
  const TblkIndexExtensionData& read = *back->IndexExtensionData.blkindexExtensionData.GetItem(0);
  EXPECT_EQ(read.blkUIAppInfoAVCHD.AVCHDName, std::string(255, 'n'));
  EXPECT_EQ(read.blkUIAppInfoAVCHD.MakerPrivateArea.Count(), 32);
  EXPECT_EQ(read.blkTableOfPlayLists.blkMovieTitlePlayListPair.GetItem(0)->PlayListFileName, std::string("123\0\0", 5));
  EXPECT_EQ(back->blkAppInfoBDMV.ContentProviderUserData.Count(), 32);
}

TEST(BdIndexFile, DumpNamesTheBlocks) {
  THdIndex index;
  fill_bdmv(index, 1);
  add_avchd_extension(index, 1);
  const auto back = loaded(saved(index));
  TStringList lines;
  back->ToStringList(lines);
  const std::vector<std::string> text = lines.Lines();
  for (const char* expected : {"TypeIndicator            : INDX", "IndexesStartAddress      : 4E", "Movititle n° 0",
                               "blkAppInfoAVCHD", "AVCHDName                : Holiday 2024",
                               "PlayListsFileNames n° 0 : 00000", "blkMovieTitlePlayListPair",
                               "FblkIndexMakersPrivateData"}) {
    bool found = false;
    for (const std::string& line : text) found = found || line == expected;
    EXPECT_TRUE(found) << expected;
  }
}

}  // namespace
}  // namespace qel
