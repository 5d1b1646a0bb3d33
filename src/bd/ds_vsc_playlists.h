// Playlists of the BD/AVCHD structure controller and their collection. A
// playlist is one future or analysed MPLS playlist held in memory: its play
// items and sub paths, user-operation mask and metadata, overviews of its
// streams and chapters across all play items, a GUID by which menus, the intro
// and the top menu refer to it, a builder kind (the role it plays on the disc)
// and the menu playlists linked to it. Its position in the collection is its
// file number. A playlist converts into an MPLS playlist (disabled play items
// left out), into the playlist file's AppInfoPlayList, and into another
// controller playlist; the collection finds playlists by GUID and kind, sums
// the size of the distinct clips, trims disabled content and converts itself
// into a structure set's playlist collection.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bd/ds_base.h"
#include "bd/ds_model_bdmv_movieobject.h"
#include "bd/ds_vsc_base.h"
#include "bd/ds_vsc_chapters.h"
#include "bd/ds_vsc_playitems.h"
#include "bd/ds_vsc_streams.h"
#include "core/rtl_datetime.h"

namespace qel {

class THdVsController;
class THdClipInformationFile;
class THdPlayList;
class THDPlayListCollection;
class TblkAppInfoPlayList;
class TPlayListExtensionData;

// Which part of a menu page a playlist plays.
enum class EMenuPart : uint8_t { MNUP_NONE, MNUP_INTRO, MNUP_MAIN, MNUP_OUTRO };
QEL_ENUM(EMenuPart, MNUP_NONE, MNUP_INTRO, MNUP_MAIN, MNUP_OUTRO);

// The builder of a Blu-ray title's source URI, given the structure mode, the
// index file of the structure, the title's display name and the playlist index.
// The media source model owns the URI format and sits above this library, so
// start-up installs it; until then Scheme answers "".
using TBdSchemeBuilder = std::function<std::string(std::string_view mode, const std::string& structure_path,
                                                   std::string_view display_name, int32_t playlist_index)>;
// Installs the builder (an empty one removes it); returns the previous one.
// Install it at start-up, before other threads read playlists.
TBdSchemeBuilder set_bd_scheme_builder(TBdSchemeBuilder builder);

// The metadata of a playlist ("PLEX" in the playlist file).
class TVscPlaylistMeta : public THDProjectPersistent {
  QEL_CLASS(TVscPlaylistMeta, THDProjectPersistent)

 public:
  // Into another meta: all ten fields.
  void AssignTo(TVscPlaylistMeta& dest) const;
  // One entry (0x1000, 0x0100) and one "PLEX" block filled from the fields;
  // the character set is always 144.
  void AssignTo(TPlayListExtensionData& dest) const;
  std::string ToString() const { return "TprjPlaylistMeta"; }

  uint8_t DayLightSavingTimeFlag = 0;
  uint8_t HalfHourFlag = 0;
  uint16_t MakerID = 0;
  uint16_t MakerModelCode = 0;
  uint8_t PlayListCharacterSet = 0;
  std::string PlaylistName;
  TDateTime RecordTimeAndDate = 0;
  uint16_t RefToMenuThumbnailIndex = 0;
  uint8_t TimeZoneSign = 0;
  uint8_t TimeZoneValue = 0;
};

class TVscHdPlaylistsCollection;

class TVscHdPlaylist : public THDProjectCollectionItem {
  QEL_CLASS(TVscHdPlaylist, THDProjectCollectionItem)

 public:
  explicit TVscHdPlaylist(THDProjectOwnedCollection& collection);
  // Frees the controller's actions naming the playlist and resets its intro
  // and top menu when they name it (unless the controller is going), and
  // leaves the link lists of the other playlists.
  ~TVscHdPlaylist() override;

  // The controller whose playlist collection holds the playlist; none for
  // a playlist outside a controller.
  THdVsController* Project() const { return FProject; }

  // --- state ---
  // hdcsNo without play items or when every play item is hdcsNo, hdcsYes
  // when none is, else hdcsChilds.
  EHDCheckState Enabled() const;
  // A value other than hdcsChilds is written to every play item; with play
  // items the state is then pushed to the menus, intro and top menu.
  void SetEnabled(EHDCheckState value);
  // Recomputes the state and pushes it (play items call it on a change).
  void updateEnabledState();
  int EnabledPlayItemsCount() const;

  // --- play items and chapters ---
  // A play item from the clip with in and out times halved from 90 kHz.
  TVscHdPlayItem* AddPlayItem(THdClipInformationFile* source_clip_inf, int64_t in_time_90k, int64_t out_time_90k);
  // A chapter at seconds (or at a 90 kHz PTS), from the playlist's first
  // in time when offset_ts is set: into the first play item spanning it,
  // else at the last play item's end; none without play items.
  TVscChapter* AddChapter(double time_stamp_seconds, bool offset_ts);
  TVscChapter* AddChapter(int64_t pts_90k, bool offset_ts);
  bool hasStreamWithPidX(uint16_t pid) const;

  // --- durations and sizes ---
  int64_t Duration() const;  // microseconds, every play item
  float DurationInSeconds() const { return static_cast<float>(Duration()) / 1'000'000.0f; }
  // Microseconds of the enabled play items, a section of a clip played more
  // than once counted once; cached until the play items change.
  int64_t StrippedDuration();
  // StrippedDuration as "h:nn:ss".
  std::string strDuration();
  // Bytes of the distinct clips (paths compared ignoring case) of the
  // enabled play items; 0 when the playlist is disabled. Cached.
  int64_t FileSize();
  std::string strFileSize() { return file_size_to_str(FileSize()); }

  // --- names and numbers ---
  std::string PlayListFileName() const;  // the index, five digits
  uint16_t PlayListFileNameAsInteger() const { return static_cast<uint16_t>(Index()); }
  int RefToTitleID() const { return Index(); }
  std::string PlaylistName() const { return PlaylistMeta.PlaylistName; }
  void SetPlaylistName(std::string name) { PlaylistMeta.PlaylistName = std::move(name); }
  const TGUID& GUID() const { return FGUID; }
  std::string GUIDText() const { return guid_to_text(FGUID); }
  // EConvertError for a text that is not a GUID.
  void SetGUIDText(std::string_view text) { FGUID = guid_from_text(text); }
  // The source URI of this title (through the installed builder).
  std::string Scheme() const;

  // --- what the play items hold ---
  int AngleCount() const;
  bool HasAngles() const { return PlayItems.HasAngles(); }
  bool areStreamsSupported() const;
  bool allHaveMenuItems() const;
  bool hasMenuItems() const;
  bool hasExternalIgStreams() const;
  bool hasExternalStreams() const;
  bool hasSecondaryVideoStreams() const;
  bool hasSecondaryAudioStreams() const;
  bool hasSecondaryStreams() const { return hasSecondaryVideoStreams() || hasSecondaryAudioStreams(); }
  bool hasDivergences() const;
  bool Is3D() const;
  bool isContinuousPlay() const;

  // --- builder kind, menus and links ---
  EVsPlaylistKind BuilderKind() const { return FBuilderKind; }
  void SetBuilderKind(EVsPlaylistKind kind) { FBuilderKind = kind; }
  bool IsPlayAllPlaylist() const { return FIsPlayAllPlaylist; }
  bool IsPlayAllBonusesPlaylist() const { return FIsPlayAllBonusesPlaylist; }
  // True first clears the flag on every playlist of the collection.
  void SetIsPlayAllPlaylist(bool value);
  void SetIsPlayAllBonusesPlaylist(bool value);
  // Linked playlist idx (from 0) of that kind in link order; none past them.
  TVscHdPlaylist* GetLinkedPlaylist(EVsPlaylistKind menu_style, int idx) const;
  int GetLinkedPlaylistsCount(EVsPlaylistKind menu_style) const;
  // Gives value the kind and page index, then appends it to the links.
  void SetLinkedPlaylist(EVsPlaylistKind menu_style, int idx, TVscHdPlaylist* value);
  bool HasIntro() const;
  bool HasOutro() const;
  void AddRef() { ++FRefCount; }
  void RemoveReff() { --FRefCount; }
  int32_t RefCount() const { return FRefCount; }

  // --- overviews ---
  // Each rebuilds its overview from the play items and answers hdOK: one
  // entry per distinct stream (by PID with a hard merge, else by equal
  // published properties), listing every clip and play-item stream behind it.
  EHdError UpDateVideoStreamsCollection(bool is_hard_merge);
  EHdError UpDateAudioStreamsCollection(bool is_hard_merge, bool use_only_selected_items,
                                        bool parse_only_primary_streams);
  EHdError UpDateSubtitleStreamCollection(bool is_hard_merge, bool use_only_selected_items,
                                          bool parse_only_primary_streams);
  // The play items' chapters on the playlist's own time line.
  void UpdateChaptersOverview();

  // --- copies and texts ---
  // Into another playlist (links, RefCount, MenuPagePart, overviews and
  // caches are not copied); EConvertError for any other class.
  void AssignTo(TCollectionItem& target) const override;
  void AssignTo(TblkAppInfoPlayList& target) const;
  // Into an MPLS playlist: header data, metadata, sub paths, the play items
  // that are not hdcsNo with their chapters as marks. A cancel answered to
  // a progress notification stops the copy: hdUserAbort (hdUnknownError
  // after an error cancel), else hdOK.
  EHdError AssignTo(THdPlayList& target) const;
  // "<file> <duration> [V:n, A:n, S:n] | Video: ... | Audio: ... | PG: ... | <play items>".
  std::string ShortLog();
  // Writes the playlist's description to the multi-logger under log_keys
  // (nothing without keys; the overviews are still rebuilt).
  void DetailedLog(bool full_detail, const std::vector<std::string>& log_keys);
  std::string ToString() const { return "Playlist \"" + PlaylistName() + "\""; }

  uint8_t AudioMixFlag = 0;
  uint32_t ChapterFrequency = 0;
  EHdError ErrorStatus = EHdError::hdOK;
  bool Hidden = false;
  bool isChapterForEachPlayItem = false;
  uint8_t LosslessBypassFlag = 0;
  uint16_t PlaybackCount = 0;
  uint8_t PlaybackType = 0;
  std::string PlaylistPath;  // the source playlist file, when read from a disc
  uint8_t RandomAccessFlag = 0;
  int32_t MenuPageIndex = -1;
  int32_t DefaultAudioStream = 0;  // from 0; negative: none
  int32_t DefaultVideoStream = 0;
  int32_t DefaultPgStream = 0;
  EMenuPart MenuPagePart = EMenuPart::MNUP_NONE;
  bool IsSizeChanged = true;
  bool IsDurationChanged = true;
  TBdmvUoMask UOMask;

 private:
  // Pushes the state to the actions, intro and top menu naming the playlist.
  void push_state(EHDCheckState state) const;
  TVscChapter* add_chapter_at(uint32_t time_45k, bool offset_ts);
  TVscHdPlaylistsCollection* siblings() const;
  template <class Overview, class List>
  void merge_into_overview(Overview& overview, const List& list, const TVscHdPlayItem& item, EStnType stn_type,
                           bool is_hard_merge);

  THdVsController* FProject;
  THDProjectOwnedCollection* FCollection;
  TGUID FGUID;
  EVsPlaylistKind FBuilderKind = EVsPlaylistKind::vpkTitle;
  bool FIsPlayAllPlaylist = false;
  bool FIsPlayAllBonusesPlaylist = false;
  int32_t FRefCount = 0;
  int64_t FFileSize = -1;
  int64_t FStrippedDuration = 0;
  // The menu playlists of this one, in link order; a freed playlist leaves.
  mutable std::mutex FLinkedLock;
  std::vector<THDWeakRef<TVscHdPlaylist>> FLinkedPlaylists;

 public:
  // After the flags and the controller: play items reach both while they
  // are made and freed.
  TVscHdPlayItemsCollection PlayItems{this};
  TVscSubPathCollection SubPaths{this};
  TVscPlaylistMeta PlaylistMeta;
  TVscVideoStreamsOverviewCollection VideoStreamsOverview{this};
  TVscAudioStreamsOverviewCollection AudioStreamsOverview{this};
  TVscPgStreamsOverviewCollection PgStreamsOverview{this};
  TVscChaptersOverviewCollection ChaptersOverview{this};
};

class TVscHdPlaylistsCollection : public THDCollectionOf<TVscHdPlaylist> {
  QEL_CLASS(TVscHdPlaylistsCollection, THDProjectOwnedCollection)

 public:
  using THDCollectionOf::THDCollectionOf;

  // Appends a fully initialised playlist with a fresh GUID; play_list_name
  // is not read (the name is name, else "Playlist <count>").
  TVscHdPlaylist* AddPlayList(const std::string& name, EHDCheckState enabled, bool is_chapter_for_each_play_item,
                              uint32_t chapter_frequency, uint8_t play_back_type, uint16_t playback_count,
                              uint8_t lossless_bypass_flag, int32_t random_access_flag, uint8_t audio_mix_flag,
                              uint8_t day_light_saving_time_flag, uint8_t half_hour_flag, uint16_t maker_id,
                              uint16_t maker_model_code, uint8_t playlist_character_set,
                              const std::string& play_list_name, uint16_t ref_to_menu_thumbnail_index,
                              uint8_t time_zone_sign, uint8_t time_zone_value);
  // The first playlist whose GUID text is guid_text exactly; none without.
  TVscHdPlaylist* FindByGUID(std::string_view guid_text) const;
  // The first playlist of the source's builder kind (the source itself when first).
  bool FirstInKind(const TVscHdPlaylist& source, TVscHdPlaylist*& target) const;
  // The next playlist after the source of its builder kind.
  bool NextInKind(const TVscHdPlaylist& source, TVscHdPlaylist*& target) const;
  int GetCountByStyle(EVsPlaylistKind menu_style) const;
  int GetCountByStyles(EVsPlaylistKinds menu_styles) const;
  std::string KindSetToText() const;
  // Bytes of the distinct clips of the enabled play items of the enabled
  // playlists; one progress notification per playlist, a cancel ending the
  // sum there. Not cached.
  int64_t FileSize() const;
  std::string strFileSize() const { return file_size_to_str(FileSize()); }
  // Frees disabled playlists and the disabled play items of mixed ones, then
  // the disabled streams of mixed play items (which become hdcsYes).
  EHdError Trim();
  // Into another collection: emptied, the flags and KindSet, then a copy of each playlist.
  void AssignTo(TVscHdPlaylistsCollection& dest) const;
  // Into a structure set's playlists: emptied, then one MPLS playlist per
  // playlist that is not hdcsNo, each keeping its controller file number;
  // a cancel stops it with the playlist copy's answer.
  EHdError AssignTo(THDPlayListCollection& dest) const;
  std::string ToString() const { return "Playlists"; }

  EV2DiscriminatorTypeResultSet KindSet{EV2DiscriminatorTypeResult::v2dtrUK};
};

}  // namespace qel
