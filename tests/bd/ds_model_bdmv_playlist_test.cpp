#include "bd/ds_model_bdmv_playlist.h"

#include <gtest/gtest.h>

#include <libbluray/bluray.h>

#include <filesystem>
#include <vector>

#include "core/rtl_exceptions.h"

namespace qel {
namespace {

using enum ETsStreamTag;

std::vector<uint8_t> saved(THdPlayList& playlist) {
  TMemoryStream out;
  EXPECT_EQ(playlist.Save(out), EHdErrors{EHdError::hdOK});
  return out.Bytes();
}

uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

TPlayItem& add_item(THdPlayList& playlist, uint32_t in, uint32_t out) {
  TPlayItem& item = playlist.blkPlayList.PlayItems.add();
  item.ClipinformationFileName = "00001";
  item.InTime = in;
  item.OutTime = out;
  TStreamInfoPair& video = item.blkSTNTable.PrimaryVideoStreamEntries.add();
  static_cast<TStreamEntryTypeOne&>(*video.StreamEntry.StreamEntryDefinition).RefToStreamPIDOfMainClip = 0x1011;
  video.StreamAttribute.SetCodingType(tsstVideoH264);
  TStreamInfoPair& audio = item.blkSTNTable.PrimaryAudioStreamEntries.add();
  static_cast<TStreamEntryTypeOne&>(*audio.StreamEntry.StreamEntryDefinition).RefToStreamPIDOfMainClip = 0x1100;
  audio.StreamAttribute.SetCodingType(tsstAudioAc3);
  static_cast<TStreamAttributeAudio&>(*audio.StreamAttribute.StreamAttributeDefinition).AudioLanguageCode = "eng";
  return item;
}

TblkPlayListExtensionData& add_plex(THdPlayList& playlist, const std::string& name) {
  playlist.PlayListExtensionData.ExtDataEntries.AddInit(TExtensionData::kKnownType, TExtensionData::kKnownVersion, 0, 0);
  TblkPlayListExtensionData& block = *playlist.PlayListExtensionData.blkPlayListExtensionData.Add();
  block.blkPlayListMeta.PlayListName = name;
  return block;
}

// Two play items, three entry marks, a sub path with a multi-clip sub play
// item, a sub-path stream entry and an unknown stream entry type, and an
// extension data block kept raw.
THdPlayList rich_playlist() {
  THdPlayList playlist;
  add_item(playlist, 0, 4500000);
  TPlayItem& second = add_item(playlist, 90000, 180000);
  second.AngleCollection.AddAngle("00002", "M2TS", 0);
  TStreamInfoPair& pg = second.blkSTNTable.PGStreamEntries.add();
  pg.StreamEntry.SetType(2);
  auto& ref = static_cast<TStreamEntryTypeTwo&>(*pg.StreamEntry.StreamEntryDefinition);
  ref.RefToSubPathId = 0;
  ref.RefToStreamPIDOfSubClip = 0x1200;
  pg.StreamAttribute.SetCodingType(tsstImagePgs);
  TStreamInfoPair& odd = second.blkSTNTable.IGStreamEntries.add();
  odd.StreamEntry.SetType(9);
  static_cast<TStreamEntryTypeUK&>(*odd.StreamEntry.StreamEntryDefinition).Blob.fromByteArray(
      std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  odd.StreamAttribute.SetCodingType(tsstImageIgs);
  TSubPath& path = playlist.blkPlayList.SubPaths.add();
  path.SubPathType = 4;
  TSubPlayItem& sub = path.SubPlayItems.add();
  sub.ClipinformationFileName = "00001";
  sub.OutTime = 90000;
  sub.IsMulti = 1;
  sub.MultiClipEntries.fromByteArray(std::vector<uint8_t>{2, '0', '0', '0', '0', '3', 'M', '2', 'T', 'S', 0, 0});
  for (uint32_t t : {0u, 2250000u, 4500000u}) {
    TPlayListMark& mark = playlist.blkPlayListMarks.add();
    mark.MarkTimeStamp = t;
  }
  add_plex(playlist, "Movie");
  return playlist;
}

TEST(BdPlayList, LayoutOfOnePlayItemWithoutMarks) {
  THdPlayList playlist;
  add_item(playlist, 0, 4500000);
  const std::vector<uint8_t> bytes = saved(playlist);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "MPLS0200");
  EXPECT_EQ(u32_at(bytes, 8), 58u);
  EXPECT_EQ(u32_at(bytes, 16), 0u);
  EXPECT_EQ(u32_at(bytes, 40), 14u);
  // The item's length: 34 + the STN table's length 46; the PlayList's 6 + that + 2.
  EXPECT_EQ(bytes[68] << 8 | bytes[69], 34 + 46);
  EXPECT_EQ(u32_at(bytes, 58), 6u + 2 + 34 + 46);
  EXPECT_EQ(std::string(bytes.begin() + 70, bytes.begin() + 79), "00001M2TS");
  // Without marks the mark block is still there, empty (length 2, no marks),
  // and the header points at it.
  const uint32_t marks = 58u + 4 + 6 + 2 + 34 + 46;
  EXPECT_EQ(u32_at(bytes, 12), marks);
  EXPECT_EQ(u32_at(bytes, marks), 2u);
  EXPECT_EQ(bytes[marks + 4] << 8 | bytes[marks + 5], 0);
  EXPECT_EQ(bytes.size(), marks + 6);
}

TEST(BdPlayList, EmptyPlaylistLoadsBack) {
  THdPlayList playlist;
  const std::vector<uint8_t> bytes = saved(playlist);
  EXPECT_EQ(u32_at(bytes, 8), 58u);
  EXPECT_EQ(u32_at(bytes, 58), 6u);
  THdPlayList back;
  TMemoryStream source(bytes);
  EXPECT_EQ(back.Load(source), EHdErrors{EHdError::hdOK});
  EXPECT_EQ(back.blkPlayList.PlayItems.Count(), 0);
  EXPECT_EQ(saved(back), bytes);
}

TEST(BdPlayList, SaveLoadSaveIsByteIdentical) {
  THdPlayList playlist = rich_playlist();
  const std::vector<uint8_t> first = saved(playlist);
  THdPlayList back;
  TMemoryStream source(first);
  ASSERT_EQ(back.Load(source), EHdErrors{EHdError::hdOK});
  EXPECT_EQ(saved(back), first);
  ASSERT_EQ(back.blkPlayList.PlayItems.Count(), 2);
  const TPlayItem& second = *back.blkPlayList.PlayItems.GetItem(1);
  EXPECT_EQ(second.AngleCollection.Count(), 1);
  EXPECT_EQ(second.blkSTNTable.PGStreamEntries.GetItem(0)->StreamPID(), 0x1200);
  EXPECT_EQ(back.blkPlayList.SubPaths.GetItem(0)->SubPlayItems.GetItem(0)->MultiClipEntries.Count(), 12);
  EXPECT_EQ(back.blkPlayListMarks.Count(), 3);
  EXPECT_EQ(back.blkPlayList.PlayItems.OffsetedInTime(1), 4500000);
  // A copy saves the same bytes.
  THdPlayList copy;
  copy.Assign(back);
  EXPECT_EQ(saved(copy), first);
}

TEST(BdPlayList, PlexBlockLayout) {
  THdPlayList playlist;
  add_item(playlist, 0, 90000);
  TblkPlayListExtensionData& block = add_plex(playlist, "Movie");
  block.blkPlayListMeta.blkTimeZone.TimeZoneSign = 1;
  block.blkPlayListMeta.blkTimeZone.TimeZoneValue = 9;
  block.blkPlayListMeta.blkTimeZone.HalfHourFlag = 1;
  const std::vector<uint8_t> bytes = saved(playlist);
  const size_t e = u32_at(bytes, 16);
  ASSERT_NE(e, 0u);
  EXPECT_EQ(u32_at(bytes, e), 344u);
  EXPECT_EQ(u32_at(bytes, e + 4), 24u);       // data block start address
  EXPECT_EQ(u32_at(bytes, e + 12 + 4), 24u);  // entry start address
  EXPECT_EQ(u32_at(bytes, e + 12 + 8), 324u); // entry length
  const size_t b = e + 24;
  EXPECT_EQ(std::string(bytes.begin() + b, bytes.begin() + b + 4), "PLEX");
  EXPECT_EQ(u32_at(bytes, b + 40), 280u);
  EXPECT_EQ(bytes[b + 54], 0x33);
  EXPECT_EQ(bytes[b + 63], 0x90);
  EXPECT_EQ(bytes[b + 64], 5);
  EXPECT_EQ(std::string(bytes.begin() + b + 65, bytes.begin() + b + 70), "Movie");
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + b + 70, bytes.begin() + b + 320), std::vector<uint8_t>(250, 0));
  EXPECT_EQ(bytes.size(), b + 324);
  THdPlayList back;
  TMemoryStream source(bytes);
  ASSERT_EQ(back.Load(source), EHdErrors{EHdError::hdOK});
  const TblkPlayListMeta& meta = back.PlayListExtensionData.blkPlayListExtensionData.GetItem(0)->blkPlayListMeta;
  EXPECT_EQ(meta.PlayListName, "Movie");
  EXPECT_EQ(meta.blkTimeZone.TimeZoneValue, 9);
  EXPECT_EQ(saved(back), bytes);
}

TEST(BdPlayList, LongNameIsCutToItsLengthByte) {
  THdPlayList playlist;
  add_plex(playlist, std::string(300, 'x'));
  const std::vector<uint8_t> bytes = saved(playlist);
  const size_t b = u32_at(bytes, 16) + 24;
  EXPECT_EQ(bytes[b + 64], 255);
  THdPlayList back;
  TMemoryStream source(bytes);
  ASSERT_EQ(back.Load(source), EHdErrors{EHdError::hdOK});
  EXPECT_EQ(back.PlayListExtensionData.blkPlayListExtensionData.GetItem(0)->blkPlayListMeta.PlayListName,
            std::string(255, 'x'));
}

TEST(BdPlayList, OtherExtensionIsKeptRaw) {
  THdPlayList playlist;
  add_item(playlist, 0, 90000);
  std::vector<uint8_t> bytes = saved(playlist);
  const uint32_t e = static_cast<uint32_t>(bytes.size());
  const std::vector<uint8_t> extension = {0, 0, 0, 24, 0, 0, 0, 24, 0, 0, 0, 1, 0, 9, 0, 9, 0, 0, 0, 24,
                                          0, 0, 0, 4, 1, 2, 3, 4};
  bytes.insert(bytes.end(), extension.begin(), extension.end());
  bytes[16] = static_cast<uint8_t>(e >> 24);
  bytes[17] = static_cast<uint8_t>(e >> 16);
  bytes[18] = static_cast<uint8_t>(e >> 8);
  bytes[19] = static_cast<uint8_t>(e);
  THdPlayList back;
  TMemoryStream source(bytes);
  ASSERT_EQ(back.Load(source), EHdErrors{EHdError::hdOK});
  EXPECT_EQ(back.PlayListExtensionData.Blob().Count(), 28);
  EXPECT_EQ(saved(back), bytes);
}

TEST(BdPlayList, PlaybackCountOnlyForRandomAndShuffle) {
  THdPlayList playlist;
  playlist.blkAppInfoPlayList.PlaybackCount = 7;
  std::vector<uint8_t> bytes = saved(playlist);
  EXPECT_EQ(bytes[46] << 8 | bytes[47], 0);
  bytes[45] = 2;
  bytes[47] = 5;
  THdPlayList back;
  TMemoryStream source(bytes);
  ASSERT_EQ(back.Load(source), EHdErrors{EHdError::hdOK});
  EXPECT_EQ(back.blkAppInfoPlayList.PlaybackCount, 5);
  back.blkAppInfoPlayList.SetRandomAccessFlag(1);
  EXPECT_TRUE(back.blkAppInfoPlayList.RandomAccessFlag());
  EXPECT_FALSE(back.blkAppInfoPlayList.AudioMixFlag());
}

TEST(BdPlayList, SubPathStreamEntriesNamingMissingSubPathsAreDropped) {
  THdPlayList playlist = rich_playlist();
  auto& ref = static_cast<TStreamEntryTypeTwo&>(
      *playlist.blkPlayList.PlayItems.GetItem(1)->blkSTNTable.PGStreamEntries.GetItem(0)->StreamEntry.StreamEntryDefinition);
  ref.RefToSubPathId = 1;  // only sub path 0 exists
  const std::vector<uint8_t> bytes = saved(playlist);
  THdPlayList back;
  TMemoryStream source(bytes);
  ASSERT_EQ(back.Load(source), EHdErrors{EHdError::hdOK});
  EXPECT_EQ(back.blkPlayList.PlayItems.GetItem(1)->blkSTNTable.PGStreamEntries.Count(), 0);
  EXPECT_EQ(back.blkPlayList.PlayItems.GetItem(1)->blkSTNTable.IGStreamEntries.Count(), 1);
}

TEST(BdPlayList, DamagedFiles) {
  THdPlayList good = rich_playlist();
  const std::vector<uint8_t> bytes = saved(good);
  {
    std::vector<uint8_t> other = bytes;
    other[0] = 'H';
    THdPlayList playlist;
    TMemoryStream source(other);
    EXPECT_EQ(playlist.Load(source), EHdErrors{EHdError::hdPlayListFileError});
  }
  {
    std::vector<uint8_t> inside_header = bytes;
    inside_header[11] = 0;  // PlayList start address 0
    THdPlayList playlist;
    TMemoryStream source(inside_header);
    EXPECT_EQ(playlist.Load(source), EHdErrors{EHdError::hdFileErrorRead});
  }
  // Every cut of the file either reads or raises a read error.
  for (size_t size = 0; size < bytes.size(); ++size) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    THdPlayList playlist;
    TMemoryStream source(cut);
    try {
      playlist.Load(source);
    } catch (const EReadError&) {
    }
  }
  {
    // A multi-clip flag without its clip entries.
    THdPlayList playlist = rich_playlist();
    playlist.blkPlayList.SubPaths.GetItem(0)->SubPlayItems.GetItem(0)->MultiClipEntries.Clear();
    const std::vector<uint8_t> corrupt = saved(playlist);
    THdPlayList back;
    TMemoryStream source(corrupt);
    EXPECT_THROW(back.Load(source), EReadError);
  }
}

TEST(BdPlayList, FilesOnDiskAndLibblurayReadsThem) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "qel_bd_playlist_test";
  std::filesystem::remove_all(folder);
  const std::string path = (folder / "BDMV" / "PLAYLIST" / "00001.mpls").string();
  THdPlayList playlist = rich_playlist();
  ASSERT_EQ(playlist.Save(path), EHdErrors{EHdError::hdOK});
  THdPlayList back;
  ASSERT_EQ(back.Load(path), EHdErrors{EHdError::hdOK});
  EXPECT_EQ(back.PlaylistPath, path);
  EXPECT_EQ(saved(back), saved(playlist));
  mpls_pl* read = bd_read_mpls(path.c_str());
  EXPECT_NE(read, nullptr);
  if (read != nullptr) bd_free_mpls(read);
  THdPlayList missing;
  EXPECT_EQ(missing.Load((folder / "none.mpls").string()), EHdErrors{EHdError::hdIndexFileError});
  std::filesystem::remove_all(folder);
}

TEST(BdPlayList, FindByPlaylistNameIsCaseSensitive) {
  THDPlayListCollection playlists;
  playlists.add().PlaylistFileName = "00001.mpls";
  EXPECT_EQ(playlists.FindByPlaylistName("00001.mpls"), playlists.GetItem(0));
  EXPECT_EQ(playlists.FindByPlaylistName("00001.MPLS"), nullptr);
}

}  // namespace
}  // namespace qel
