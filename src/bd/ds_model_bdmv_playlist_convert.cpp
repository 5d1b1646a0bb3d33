// Conversions between the playlist file model and the controller's nodes: a
// loaded playlist file fills a controller playlist (what source analysis sees
// of a disc), and controller nodes fill new file blocks.
#include <algorithm>
#include <cmath>

#include "bd/ds_base_paths.h"
#include "bd/ds_model_bdmv_playlist.h"
#include "bd/ds_vsc_controller.h"
#include "core/rtl_datetime.h"
#include "core/various_utils.h"
#include "os/path_utils.h"
#include "platform/file_system.h"

namespace qel {

namespace {

// The format's default aspect ratio of a picture format: 4:3 (2) for the
// standard-definition formats, 16:9 (3) for the high-definition ones.
void default_aspect_ratio(TStreamAttributeVideo& video) {
  if (video.AspectRatio != 0) return;
  if (video.VideoFormat >= 1 && video.VideoFormat <= 3)
    video.AspectRatio = 2;
  else if (video.VideoFormat >= 4 && video.VideoFormat <= 7)
    video.AspectRatio = 3;
}

// PID, coding type and, for a sub-path entry, the external link; the sub
// play item is none when either position names nothing.
void take_entry(const TStreamInfoPair& pair, TVscStreamBase& node, const TVscHdPlayItem& item) {
  node.PID = pair.StreamPID();
  node.streamCodingType = pair.StreamAttribute.streamCodingType;
  const auto* two = dynamic_cast<const TStreamEntryTypeTwo*>(pair.StreamEntry.StreamEntryDefinition.get());
  if (two == nullptr) return;
  TVscSubPlayItem* sub = nullptr;
  if (const TVscHdPlaylist* playlist = item.Playlist();
      playlist != nullptr && two->RefToSubPathId < playlist->SubPaths.Count()) {
    const TVscSubPlayItemCollection& subs = playlist->SubPaths.Items(two->RefToSubPathId)->SubPlayItems;
    if (two->RefToSubClipEntryId < subs.Count()) sub = subs.Items(two->RefToSubClipEntryId);
  }
  node.SetSubPlayItem(sub);
  node.SetIsExternal(true);
}

template <class List>
void take_video(const List& list, TVscVideoStreamsCollection& streams, const TVscHdPlayItem& item, bool bonus) {
  for (int i = 0; i < list.Count(); ++i) {
    const TStreamInfoPair& pair = *list.GetItem(i);
    TVscVideoStream& node = *streams.Add();
    take_entry(pair, node, item);
    if (pair.StreamAttribute.StreamAttributeDefinition)
      node.StreamAttribute.Assign(*pair.StreamAttribute.StreamAttributeDefinition);
    default_aspect_ratio(node.StreamAttribute);
    if (bonus) node.StreamKind = EStreamKind::skBonus;
  }
}

template <class List>
void take_audio(const List& list, TVscAudioStreamsCollection& streams, const TVscHdPlayItem& item, bool bonus) {
  for (int i = 0; i < list.Count(); ++i) {
    const TStreamInfoPair& pair = *list.GetItem(i);
    TVscAudioStream& node = *streams.Add();
    take_entry(pair, node, item);
    if (pair.StreamAttribute.StreamAttributeDefinition)
      node.StreamAttribute.Assign(*pair.StreamAttribute.StreamAttributeDefinition);
    if (bonus) node.StreamKind = EStreamKind::skBonus;
  }
}

void take_pg(const THDStreamInfoPairCollection& list, TVscPgStreamsCollection& streams, const TVscHdPlayItem& item,
             bool bonus) {
  for (int i = 0; i < list.Count(); ++i) {
    const TStreamInfoPair& pair = *list.GetItem(i);
    TvscPgStream& node = *streams.Add();
    take_entry(pair, node, item);
    // An entry whose coding type is no subtitle kind carries no subtitle
    // attribute; the stream keeps its empty one.
    const TStreamAttributeType* attribute = pair.StreamAttribute.StreamAttributeDefinition.get();
    if (dynamic_cast<const TStreamAttributeOverlayBitmap*>(attribute) != nullptr ||
        dynamic_cast<const TStreamAttributeTextSub*>(attribute) != nullptr)
      node.AssignStreamAttribute(*attribute);
    if (bonus) node.StreamKind = EStreamKind::skBonus;
  }
}

void take_ig(const THDStreamInfoPairCollection& list, TVscIgStreamsCollection& streams, const TVscHdPlayItem& item) {
  for (int i = 0; i < list.Count(); ++i) {
    const TStreamInfoPair& pair = *list.GetItem(i);
    TVscIgStream& node = *streams.Add();
    take_entry(pair, node, item);
    if (pair.StreamAttribute.StreamAttributeDefinition)
      node.StreamAttribute.Assign(*pair.StreamAttribute.StreamAttributeDefinition);
  }
}

// The modification time of an existing file, else now.
TDateTime file_time_or_now(const std::string& path) {
  FsNodeInfo info;
  if (path.empty() || !fs_node_info(path, true, info)) return Now();
  return UnixToDateTime(info.mtime_ns / 1'000'000'000, false);
}

// The clip-information file a play item names, found in any letter case.
std::string clip_info_path(const std::string& playlist_path, const std::string& clip_name) {
  const std::string expected = playlist_to_clip_info_path(playlist_path, clip_name);
  const std::string found = path_find_case_insensitive(path_extract_dir(expected), path_extract_name(expected));
  return found.empty() ? expected : found;
}

}  // namespace

// ---------------------------------------------------------- file into controller

void TblkSTNTable::AssignTo(TVscHdPlayItem& target) const {
  take_video(PrimaryVideoStreamEntries, target.PrimaryVideoStreams, target, false);
  take_audio(PrimaryAudioStreamEntries, target.PrimaryAudioStreams, target, false);
  take_pg(PGStreamEntries, target.PGStreams, target, false);
  take_ig(IGStreamEntries, target.IGStreams, target);
  take_pg(PiPPGTextSTStreamEntry, target.PiPStreams, target, true);
  take_audio(SecondaryAudioStreamEntry, target.SecondaryAudioStreams, target, true);
  take_video(SecondaryVideoStreamEntry, target.SecondaryVideoStreams, target, true);
}

void TPlayItem::AssignTo(TVscHdPlayItem& target) const {
  target.inTime = InTime;
  target.outTime = OutTime;
  target.ConnectionCondition = static_cast<uint8_t>(ConnectionCondition);
  target.stillMode = StillMode;
  target.StillTime = StillTime;
  target.Is3D = Is3D;
  target.Duration = static_cast<int64_t>(static_cast<uint32_t>(OutTime - InTime)) * 200 / 9;
  target.DurationInSeconds = static_cast<float>(target.Duration) / 1'000'000.0f;
  target.strDuration = seconds_to_text(target.DurationInSeconds, "h:nn:ss");
  for (int i = 0; i < AngleCollection.Count(); ++i) {
    const THDAngle& angle = *AngleCollection.GetItem(i);
    target.Angles.AddAngle(angle.ClipinformationFileName, angle.ClipCodecIdentifier, angle.RefToSTCID);
  }
  target.UOMask = blkUOMaskTable;
  blkSTNTable.AssignTo(target);
}

void TSubPlayItem::AssignTo(TVscSubPlayItem& target, const std::string& playlist_path) const {
  target.ClipCodecIdentifier = ClipCodecIdentifier;
  target.SetReferedClipInf(nullptr);
  target.RefToSTCID = RefToSTCID;
  target.TimeIn = InTime;
  target.TimeOut = OutTime;
  target.SetClipinformationFileName(ClipinformationFileName);
  target.SourceClpiPath = playlist_path;
}

void THDSubPlayItemCollection::AssignTo(TVscSubPlayItemCollection& dest, const std::string& playlist_path) const {
  dest.Clear();
  for (int i = 0; i < Count(); ++i) GetItem(i)->AssignTo(*dest.Add(), playlist_path);
}

void TSubPath::AssignTo(TVscSubPath& target, const std::string& playlist_path) const {
  target.SubPathType = SubPathType;
  SubPlayItems.AssignTo(target.SubPlayItems, playlist_path);
}

void THDSubPathCollection::AssignTo(TVscSubPathCollection& dest, const std::string& playlist_path) const {
  dest.Clear();
  for (int i = 0; i < Count(); ++i) GetItem(i)->AssignTo(*dest.Add(), playlist_path);
}

void THdPlayList::AssignTo(TVscHdPlaylist& target, std::vector<std::string>* checked_clpi) {
  target.AudioMixFlag = blkAppInfoPlayList.AudioMixFlag() ? 1 : 0;
  target.LosslessBypassFlag = blkAppInfoPlayList.LosslessBypassFlag() ? 1 : 0;
  target.PlaybackCount = blkAppInfoPlayList.PlaybackCount;
  target.PlaybackType = blkAppInfoPlayList.PlaybackType;
  target.RandomAccessFlag = blkAppInfoPlayList.RandomAccessFlag() ? 1 : 0;
  target.ChapterFrequency = 0;
  target.isChapterForEachPlayItem = false;
  target.PlaylistPath = PlaylistPath;

  TVscPlaylistMeta& meta = target.PlaylistMeta;
  const THDblkPlayListExtensionDataCollection& blocks = PlayListExtensionData.blkPlayListExtensionData;
  if (blocks.Count() > 0) {
    const TblkPlayListMeta& block = blocks.GetItem(0)->blkPlayListMeta;
    target.SetPlaylistName(block.PlayListName);
    meta.DayLightSavingTimeFlag = block.blkTimeZone.DayLightSavingTimeFlag;
    meta.HalfHourFlag = block.blkTimeZone.HalfHourFlag;
    meta.MakerID = block.MakerID;
    meta.MakerModelCode = block.MakerModelCode;
    meta.PlayListCharacterSet = block.PlayListCharacterSet;
    meta.RecordTimeAndDate = block.RecordTimeAndDate.Count() >= 7 ? block.RecordTimeAndDate.toDate() : Now();
    meta.RefToMenuThumbnailIndex = block.RefToMenuThumbnailIndex;
    meta.TimeZoneSign = block.blkTimeZone.TimeZoneSign;
    meta.TimeZoneValue = block.blkTimeZone.TimeZoneValue;
    if (meta.PlaylistName.empty()) meta.PlaylistName = FormatDateTime("dddd d mmmm yyyy", meta.RecordTimeAndDate);
  } else {
    meta.DayLightSavingTimeFlag = 0;
    meta.HalfHourFlag = 0;
    meta.MakerID = 1;
    meta.MakerModelCode = 1;
    meta.PlayListCharacterSet = 0x90;
    meta.RecordTimeAndDate = file_time_or_now(PlaylistPath);
    meta.RefToMenuThumbnailIndex = 0;
    meta.TimeZoneSign = 0;
    meta.TimeZoneValue = 1;
    if (meta.PlaylistName.empty()) meta.PlaylistName = path_extract_name(PlaylistPath);
  }
  target.UOMask = blkAppInfoPlayList.blkUOMaskTable;
  if (blkPlayList.SubPaths.Count() > 0) blkPlayList.SubPaths.AssignTo(target.SubPaths, PlaylistPath);

  for (int i = 0; i < blkPlayList.PlayItems.Count(); ++i) {
    TPlayItem& item = *blkPlayList.PlayItems.GetItem(i);
    TVscHdPlayItem& node = *target.PlayItems.Add();
    const std::string clpi = clip_info_path(PlaylistPath, item.ClipinformationFileName);
    if (checked_clpi != nullptr && std::find(checked_clpi->begin(), checked_clpi->end(), clpi) == checked_clpi->end())
      checked_clpi->push_back(clpi);
    item.AssignTo(node);
    node.SetStaticData(clpi, item.OriginalStructurePath, EMovieType::m2tsClipInf, item.FileSize());
    const auto index = static_cast<uint16_t>(node.Index());
    // A mark whose play item is not there has nowhere to go and is dropped.
    for (int m = 0; m < blkPlayListMarks.Count(); ++m) {
      const TPlayListMark& mark = *blkPlayListMarks.GetItem(m);
      if (mark.RefToPlayItemId == index)
        node.Chapters.AddChapter(index, mark.MarkTimeStamp, mark.Duration, mark.MarkType, mark.EntryESPID);
    }
  }
}

// ---------------------------------------------------------- controller into file

TPlayItem& THDPlayItemCollection::add(const THdClipInformationFile* /*clip*/, const TVscHdPlayItem& node) {
  TPlayItem& item = add();
  item.blkUOMaskTable = node.UOMask;
  item.ClipinformationFileName = node.FileName();
  item.ClipCodecIdentifier = "M2TS";
  item.ConnectionCondition = node.ConnectionCondition;
  item.RefToSTCID = 0;
  item.InTime = node.inTime;
  item.OutTime = node.outTime;
  item.PlayItemRandomAccesFlag = 0;
  item.StillMode = node.stillMode;
  item.StillTime = node.StillTime;
  for (int i = 0; i < node.Angles.Count(); ++i) {
    const TVscAngle& angle = *node.Angles.Items(i);
    item.AngleCollection.AddAngle(angle.ClipinformationFileName, angle.ClipCodecIdentifier, angle.RefToSTCID);
  }
  node.FillSTNTable(item.blkSTNTable, false);
  return item;
}

TPlayListMark& TblkPlayListMarkCollection::addChapter(const TVscChapter& chapter) {
  TPlayListMark& mark = add();
  mark.MarkType = chapter.MarkType;
  mark.RefToPlayItemId = chapter.RefToPlayItemId();
  mark.MarkTimeStamp = static_cast<uint32_t>(chapter.MarkTimeStamp);
  mark.Duration = static_cast<uint32_t>(chapter.Duration);
  mark.EntryESPID = chapter.EntryESPID;
  return mark;
}

THdPlayList& THDPlayListCollection::addProjectPlaylist(const TVscHdPlaylist& playlist) {
  THdPlayList& result = add();
  playlist.AssignTo(result.blkAppInfoPlayList);
  playlist.PlaylistMeta.AssignTo(result.PlayListExtensionData);
  playlist.SubPaths.AssignTo(result.blkPlayList.SubPaths);
  result.TypeIndicator = "MPLS";
  result.TypeIndicator2 = "0200";
  result.PlaylistFileName = playlist.PlayListFileName();
  return result;
}

}  // namespace qel
