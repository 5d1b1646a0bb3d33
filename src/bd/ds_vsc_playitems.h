// Play items of the controller and the clip files they register. A play item
// stands for one clip, or a section of it, played by a playlist: its paths,
// size and source kind, in and out times (45 kHz), still mode, connection
// condition and user-operation mask, its streams in seven lists, its angles
// and chapters. Play items are made from a clip-information file (by path,
// by a "<structure><><clip>" reference or from a loaded object) or as copies,
// and convert into the playlist file's play item with its STN table.
//
// The controller's clip files hold one entry per distinct source path: the
// play items that use it register there (RefCount, LinkedPlayItems), its
// position is its five-digit file number, and it goes when its last play
// item goes. Micro play items merge overlapping sections of one file so that
// a playlist can count each played stretch once.
#pragma once

#include <cstdint>
#include <string>

#include "bd/ds_base.h"
#include "bd/ds_model_bdmv_movieobject.h"
#include "bd/ds_model_bdmv_playlist.h"
#include "bd/ds_vsc_base.h"
#include "bd/ds_vsc_chapters.h"
#include "bd/ds_vsc_streams.h"

namespace qel {

class THdClipInformationFile;
class THDClipInfCollection;
class TVscHdPlaylist;
class TVscClipFile;

// --- angles ---------------------------------------------------------------------

class TVscAngle : public THDProjectCollectionItem {
  QEL_CLASS(TVscAngle, THDProjectCollectionItem)

 public:
  using THDProjectCollectionItem::THDProjectCollectionItem;
  void AssignTo(TCollectionItem& target) const override;

  std::string ClipCodecIdentifier;
  std::string ClipinformationFileName;
  uint8_t RefToSTCID = 0;
};

// The angles of a play item beyond its own clip.
class TVscAngleCollection : public THDCollectionOf<TVscAngle> {
  QEL_CLASS(TVscAngleCollection, THDProjectOwnedCollection)

 public:
  using THDCollectionOf::THDCollectionOf;
  TVscAngle* AddAngle(const std::string& clip_name, const std::string& codec_identifier, uint8_t ref_to_stc_id);
  // Both flags, then a copy of each angle.
  void AssignTo(TVscAngleCollection& dest) const;

  uint8_t isDifferentAudios = 0;
  uint8_t isSeamlessAngleChange = 0;
};

// --- play items -----------------------------------------------------------------

class TVscPlayItemBase : public THDProjectCollectionItem {
  QEL_CLASS(TVscPlayItemBase, THDProjectCollectionItem)

 public:
  explicit TVscPlayItemBase(THDProjectOwnedCollection& collection);
  // Releases the play item's clip file.
  ~TVscPlayItemBase() override;

  // Registers the clip with the controller's clip files (ClipGUID becomes
  // the clip file's GUID), then stores the four values. Without a controller
  // nothing is registered.
  void SetStaticData(const std::string& source_path, const std::string& structure_path, EMovieType source_type,
                     int64_t file_size);

  std::string GUIDText() const { return guid_to_text(FGUID); }
  // EConvertError for a text that is not a GUID.
  void SetGUIDText(std::string_view text) { FGUID = guid_from_text(text); }
  std::string ClipGUIDText() const { return guid_to_text(FClipGUID); }
  void SetClipGUIDText(std::string_view text) { FClipGUID = guid_from_text(text); }
  const TGUID& GUID() const { return FGUID; }
  const TGUID& ClipGUID() const { return FClipGUID; }
  // The stored name, else the file name of SourceLocationPath.
  std::string PlayItemName() const;
  void SetPlayItemName(std::string name) { FPlayItemName = std::move(name); }
  TVscHdPlaylist* Playlist() const { return FPlaylist; }

  uint8_t ConnectionCondition = 0;
  int64_t FileSize = 0;  // bytes of the clip's stream file
  uint32_t inTime = 0;   // 45 kHz
  bool Is3D = false;
  std::string OriginalStructurePath;
  uint32_t outTime = 0;  // 45 kHz
  std::string SourceLocationPath;
  EMovieType sourceType = EMovieType::m2tsClipInf;

 protected:
  TGUID FGUID;
  TGUID FClipGUID;
  std::string FPlayItemName;
  TVscHdPlaylist* FPlaylist;
};

class TVscHdPlayItem : public TVscPlayItemBase {
  QEL_CLASS(TVscHdPlayItem, TVscPlayItemBase)

 public:
  explicit TVscHdPlayItem(THDProjectOwnedCollection& collection);
  ~TVscHdPlayItem() override;

  // The cached state, recomputed from the seven lists after a change: hdcsNo
  // when every non-empty list is hdcsNo, hdcsYes when every non-empty list is
  // hdcsYes (so a play item without streams is hdcsYes), else hdcsChilds.
  EHDCheckState Enabled() const;
  // A value other than the stored one is set on every stream (unless it is
  // hdcsChilds) and stored; the playlist learns of it.
  void SetEnabled(EHDCheckState value);
  // Called by a stream whose state changed.
  void updateEnabledState();
  bool IsCheckStateChanged() const { return FIsCheckStateChanged; }

  int streamCount() const;
  int EnabledStreamsCount() const;
  bool hasExternalStreams() const;
  bool areStreamsSupported() const;
  bool hasStreamWithPidX(uint16_t pid) const;
  std::string strFileSize() const { return file_size_to_str(FileSize); }
  // The clip's name in playlist files: the stream's name without extension
  // in muxer mode, else the clip file's five-digit number ("" without one).
  std::string FileName() const;

  // Appends a copy of each stream of source whose PID this play item has
  // nowhere yet (external streams only with add_external_streams).
  void AddMissingStreamsFromPlayItem(const TVscHdPlayItem& source, bool add_external_streams);
  // Sorts each list by PID.
  void SortStreams();
  // Takes stream (of another play item) as an external stream: a new sub
  // path of the playlist with one sub play item spanning that play item, and
  // an external copy of the stream.
  void LinkExternalStream(const TVscStreamBase& stream);

  // What a clip-information file gives a play item: the first STC
  // sequence's times, the static data, the clip info and the streams.
  void AssignFromClipInf(THdClipInformationFile& clip);
  // Into another play item (only from a play item made of a clip-information
  // file; otherwise nothing is copied); EConvertError for any other class.
  void AssignTo(TCollectionItem& target) const override;
  // Into the playlist file's play item with its STN table; disabled streams
  // are left out.
  void AssignTo(TPlayItem& target) const;
  // Appends the play item's streams to a playlist file's STN table: the
  // disabled ones and those whose sub play item is gone are left out; an
  // external stream goes into the primary video, primary audio and PG lists
  // only with external_main_streams, into the interactive-graphics list
  // always, into the secondary and PiP lists never.
  void FillSTNTable(TblkSTNTable& stn, bool external_main_streams) const;
  // "[<index>: <file name>: hh:nn:ss]".
  std::string ToString() const;

  // hdPlaylistChapterError without chapters; else frees the chapter nearest
  // to mark_time_stamp (the earlier one on a tie).
  EHdError RemoveChapter(uint32_t mark_time_stamp);
  // Sorts the chapters by time and frees those repeating the time before.
  EHdError SortAndTrimChapters();

  uint8_t clipStreamType = 0;
  int64_t Duration = 0;  // microseconds
  float DurationInSeconds = 0;
  EHdError ErrorStatus = EHdError::hdOK;
  bool isDivergence = false;
  uint8_t stillMode = 0;
  uint16_t StillTime = 0;
  std::string strDuration;
  uint32_t TSRecordingRate = 0;
  bool DiscontinuityAfter = false;
  bool DiscontinuityBefore = false;

  TVscVideoStreamsCollection PrimaryVideoStreams{this};
  TVscAudioStreamsCollection PrimaryAudioStreams{this};
  TVscIgStreamsCollection IGStreams{this};
  TVscPgStreamsCollection PGStreams{this};
  TVscVideoStreamsCollection SecondaryVideoStreams{this};
  TVscAudioStreamsCollection SecondaryAudioStreams{this};
  TVscPgStreamsCollection PiPStreams{this};
  TBdmvUoMask UOMask;
  TVscChaptersCollection Chapters{this};
  TVscAngleCollection Angles{this};

 private:
  friend class TVscHdPlayItemsCollection;
  // The lists in the order primary video, primary audio, secondary video,
  // secondary audio, PG, IG, PiP.
  template <class F>
  void for_each_list(F&& f) const;
  // Raises the size and duration flags of the playlist and its controller.
  void mark_changed();
  // Moves every primary video stream below the best picture to the
  // secondary video list.
  void split_video_quality();

  mutable EHDCheckState FEnabled = EHDCheckState::hdcsUnknown;
  mutable bool FIsCheckStateChanged = true;
};

class TVscHdPlayItemsCollection : public THDCollectionOf<TVscHdPlayItem> {
  QEL_CLASS(TVscHdPlayItemsCollection, THDProjectOwnedCollection)

 public:
  using THDCollectionOf::THDCollectionOf;

  bool HasAngles() const;
  // From a clip-information file at path, or from "<structure><><clip>" (the
  // clip's file in that structure). The play item is appended in any case;
  // ErrorStatus holds hdClipInfFileError for neither, else the load's result.
  // Connection condition 1 (the argument is not used); in and out times 0
  // take the clip's presentation start and end.
  TVscHdPlayItem* AddPlayItem(const std::string& path, uint32_t in_time, uint32_t out_time,
                              uint8_t connection_condition, uint8_t still_mode, uint16_t still_time);
  // A copy of source with a new GUID.
  TVscHdPlayItem* AddPlayItem(const TVscHdPlayItem& source);
  // From a loaded clip-information file (none gives hdClipInfFileError), as the path form.
  TVscHdPlayItem* AddPlayItem(THdClipInformationFile* clip, uint32_t in_time, uint32_t out_time,
                              uint8_t connection_condition, uint8_t still_mode, uint16_t still_time);
  // From a loaded clip-information file over its first STC sequence, still
  // mode 0, connection condition 5 when seamless, else 1; no quality split.
  TVscHdPlayItem* AddPlayItem(THdClipInformationFile* clip, bool seamless_connection);
  void AssignTo(TVscHdPlayItemsCollection& dest) const;
  // "No playitems", else "Playitems (<count>): " and the items' texts, runs
  // of one path shown once as "<n>x<text>".
  std::string ToString() const;

 private:
  // Connection condition, still values, times and the quality split after
  // the clip is in.
  void finish_from_clip(TVscHdPlayItem& item, const THdClipInformationFile& clip, uint32_t in_time,
                        uint32_t out_time, uint8_t still_mode, uint16_t still_time);
};

// --- clip files -----------------------------------------------------------------

class TVscGUID : public THDProjectCollectionItem {
  QEL_CLASS(TVscGUID, THDProjectCollectionItem)

 public:
  using THDProjectCollectionItem::THDProjectCollectionItem;
  void AssignTo(TCollectionItem& target) const override;
  std::string GUIDText() const { return guid_to_text(GUID); }

  TGUID GUID;
};

class TVscGUIDCollection : public THDCollectionOf<TVscGUID> {
  QEL_CLASS(TVscGUIDCollection, THDProjectOwnedCollection)

 public:
  using THDCollectionOf::THDCollectionOf;
  // EConvertError for a text that is not a GUID.
  TVscGUID* addInit(std::string_view guid_text);
  void AssignTo(TVscGUIDCollection& dest) const;
};

class TVscClipFile : public THDProjectCollectionItem {
  QEL_CLASS(TVscClipFile, THDProjectCollectionItem)

 public:
  explicit TVscClipFile(THDProjectOwnedCollection& collection);

  // The position in the collection, five digits ("00000").
  std::string FileName() const;
  std::string GUIDText() const { return guid_to_text(GUID); }
  // Into another clip file: everything but the position.
  void AssignTo(TCollectionItem& target) const override;

  std::string OriginalStructurePath;
  int64_t FileSize = 0;
  TGUID GUID;
  int32_t RefCount = 0;
  std::string SourceLocationPath;
  EMovieType sourceType = EMovieType::m2tsClipInf;
  TVscGUIDCollection LinkedPlayItems{this};
};

class TVscClipFilesCollection : public THDCollectionOf<TVscClipFile> {
  QEL_CLASS(TVscClipFilesCollection, THDProjectOwnedCollection)

 public:
  using THDCollectionOf::THDCollectionOf;

  // The clip file of source_path (one more RefCount), or a new one with
  // RefCount 1; guid_text joins its LinkedPlayItems.
  TVscClipFile* addInit(const std::string& source_path, const std::string& structure_path, EMovieType source_type,
                        int64_t file_size, std::string_view guid_text);
  // The first clip file whose OriginalStructurePath is path (exact).
  bool GetClipInfoByPath(const std::string& path, TVscClipFile*& clip) const;
  // The first clip file whose SourceLocationPath is path (exact); none without.
  TVscClipFile* FindBySourceLocation(const std::string& path) const;
  // The first clip file whose GUID is guid; none without.
  TVscClipFile* FindByGUID(const TGUID& guid) const;
  // One play item less for the clip file of guid; it is freed at 0.
  void Release(const TGUID& guid);
  void AssignTo(TVscClipFilesCollection& dest) const;
  // One new, empty clip-information object per clip file.
  void AssignTo(THDClipInfCollection& dest) const;
};

// --- micro play items -----------------------------------------------------------

class TVscMicroPlayItem : public THDProjectCollectionItem {
  QEL_CLASS(TVscMicroPlayItem, THDProjectCollectionItem)

 public:
  using THDProjectCollectionItem::THDProjectCollectionItem;
  // Same file, starts no earlier and ends before other.
  bool Inside(const TVscMicroPlayItem& other) const;

  int64_t Duration = 0;  // microseconds
  uint32_t inTime = 0;
  uint32_t outTime = 0;
  std::string SourceLocationPath;
};

class TVscMicroPlayItemsCollection : public THDCollectionOf<TVscMicroPlayItem> {
  QEL_CLASS(TVscMicroPlayItemsCollection, THDProjectOwnedCollection)

 public:
  using THDCollectionOf::THDCollectionOf;
  // Widens the latest stretch of the same file that overlaps or touches the
  // play item's span to the union of both; otherwise appends a new stretch.
  TVscMicroPlayItem* Add(const TVscHdPlayItem& item);
};

}  // namespace qel
