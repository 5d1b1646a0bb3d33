// The BD/AVCHD structure controller: one Blu-ray or AVCHD disc structure in
// memory. It owns the registry of clip files, the playlists, the menus with
// the intro and top-menu references, the disc-library metadata, the maker
// and AVCHD data of the index and the playback options the navigation
// programs are generated from. Source analysis fills it from discs; authoring
// fills it with encoded clips; either assigns it to a structure set (TBDMV or
// TAVCHD), which generates playlists, index and movie objects into the set.
// It also posts the progress of its whole tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bd/ds_base.h"
#include "bd/ds_model_bdmv_metadata.h"
#include "bd/ds_vsc_base.h"
#include "bd/ds_vsc_menus.h"
#include "bd/ds_vsc_playlists.h"
#include "core/rtl_datetime.h"

namespace qel {

class THdStructure;

// What every disc-structure controller has: the clip files, the error state,
// the modes and the playback options the generation reads.
class TVideoStructureControlerBase : public THDProjectPersistent {
  QEL_CLASS(TVideoStructureControlerBase, THDProjectPersistent)

 public:
  // Frees disabled content; hdPrjEmptyProjectError when nothing remains.
  virtual EHdError TrimProject() = 0;
  std::string ToString() const { return "AVCHD main node"; }

  // Set first while the controller goes, so that owned nodes leave the tree alone.
  bool Destroying = false;
  EHdError ErrorStatus = EHdError::hdOK;
  bool isDivergence = false;
  bool IsSizeChanged = false;
  // Chooses the generation: from multiplexed streams (authoring) or from
  // analysed source structures.
  bool MuxerMode = false;
  std::string OutputPath;
  // Suppresses progress notifications.
  bool SilentMode = false;
  EVscSourceType sourceMediaType = EVscSourceType::pstUK;
  bool LoopPlayBack = false;
  bool ReturnToTitleMenu = false;
  // Outlives the playlists: play items give their clips back while they go.
  TVscClipFilesCollection ClipFilesCollection{this};
};

class THdVsController : public TVideoStructureControlerBase {
  QEL_CLASS(THdVsController, TVideoStructureControlerBase)

 public:
  // Source analysis: the four standard menus, no maker or AVCHD data.
  THdVsController();
  // Authoring: maker and AVCHD data, RecordTimeAndDate now. is_insert_first
  // is not read.
  THdVsController(const std::string& avchd_name, uint8_t avchd_character_set, uint16_t avchd_write_protect_flag,
                  const std::string& content_provider_user_data, uint16_t maker_id, uint16_t maker_model_code,
                  const std::string& maker_private_area, uint16_t ref_to_menu_thumbnail_index, uint8_t time_zone,
                  bool is_insert_first);
  // Marks the controller as going first, so that its playlists leave the
  // menus, intro and top menu alone while they are freed.
  ~THdVsController() override { Destroying = true; }
  THdVsController(const THdVsController&) = delete;
  THdVsController& operator=(const THdVsController&) = delete;

  // --- editing ---
  // A playlist from the collection's eighteen values, then moved to
  // play_list_index when that is a valid position; hdOK.
  EHdError AddPlayList(int play_list_index, const std::string& name, EHDCheckState enabled,
                       bool is_chapter_for_each_play_item, uint32_t chapter_frequency, uint8_t play_back_type,
                       uint16_t playback_count, uint8_t lossless_bypass_flag, int32_t random_access_flag,
                       uint8_t audio_mix_flag, uint8_t day_light_saving_time_flag, uint8_t half_hour_flag,
                       uint16_t maker_id, uint16_t maker_model_code, uint8_t playlist_character_set,
                       const std::string& play_list_name, uint16_t ref_to_menu_thumbnail_index, uint8_t time_zone_sign,
                       uint8_t time_zone_value);
  // A play item from a clip-information file (".clpi" or ".cpi", any case)
  // whose transport stream exists beside it. A play_list_index past the last
  // playlist appends a playlist with the defaults. hdFileErrorNotFound for a
  // missing file, hdClipInfFileError for another extension, else the play
  // item's own status.
  EHdError AddPlayItem(int play_list_index, int play_item_index, const std::string& source_path,
                       EHDCheckState enabled, uint32_t in_time, uint32_t out_time, uint8_t connection_condition,
                       uint8_t still_mode, uint16_t still_time);
  EHdError AddChapter(int play_list_index, int play_item_index, uint16_t ref_to_play_item, uint32_t mark_time_stamp,
                      uint32_t duration, uint8_t mark_type, uint16_t entry_es_pid);
  TVscHdMenu* AddMenu(const std::string& name, EHDCheckState check_state) { return Menus.AddMenu(name, check_state); }
  EHdError AddMenuAction(const std::string& guid_text, int menu, int index, EHDCheckState enabled);
  EHdError AssignIntro(const std::string& guid_text);
  EHdError AssignTopMenu(const std::string& guid_text);
  void ResetIntro();
  void ResetTopMenu();
  // The appended playlist with the defaults of AddPlayItem.
  TVscHdPlaylist* AddDefaultPlayList(const std::string& name);

  // --- queries ---
  // The first play item whose clip-information file name without extension
  // is str_index (ASCII letters in any case).
  bool FindPlayItem(const std::string& str_index, TVscHdPlayItem*& play_item) const;
  bool IsEmpty() const;
  bool IsEmptyPlaylist() const;
  int GetPlaylistsByTypeCount(EVsPlaylistKind mnu_style) const;
  // The playlist idx (from 0) of that kind; none past them.
  TVscHdPlaylist* GetPlaylistsByType(EVsPlaylistKind mnu_style, int idx) const;
  bool IsMetaData() const { return HdInfo.Count() > 0; }
  std::string NextPlaylistName() const { return "Playlist " + std::to_string(Playlists.Count() + 1); }
  void SetHdInfo(const THDBdmTCollection& value) { HdInfo.Assign(value); }

  // --- the rest ---
  EHdError TrimProject() override;
  // Into a structure set: the generation (GenerateMuxed in muxer mode, else
  // GenerateFromSources); into another controller: AssignToController.
  void AssignTo(THdStructure& dest);
  void AssignTo(THdVsController& dest) { AssignToController(dest); }
  // Playlists, clip files, menus, intro, top menu, metadata and the disc's
  // data; not the navigation options nor the error state.
  void AssignToController(THdVsController& dest) const;

  // Posts a message bag to the calling thread's current progress instance
  // (nothing in silent mode or without one): hdOK, hdUserAbort after a user
  // cancel, hdUnknownError after an error cancel. Never raises.
  EHdError NotifyProgress(const std::string& name, EHDMessageType kind, EHdError state, int32_t val_int,
                          int64_t val_int64) const;

  // --- generation into a structure set ---
  void GenerateMuxed(THdStructure& s);
  void GenerateFromSources(THdStructure& s);
  void BuildRootFiles(THdStructure& s);
  void BuildMenuNavigation(THdStructure& s);
  void BuildPlainNavigation(THdStructure& s);
  void AddIndexExtension(THdStructure& s);

  // Where the built-in intro clip ("Data/BDMV/CLIPINF/99997.CPI" and its
  // stream) is looked for: the program's data folder unless set (tests).
  static void SetDataFolder(const std::string& folder);
  static std::string DataFolder();

  EHdOutputType OutputType = EHdOutputType::otBDMVCompliant;
  bool SkipRootMenuInitially = false;
  bool SequentialPlay = false;
  bool AutoPlay = false;
  uint16_t DefaultTitleMenuButtonIndex = 0;
  bool MenuIntroOutro = false;
  bool HasPlayAllCommand = false;
  bool HasPlayAllBonusesCommand = false;
  bool IsAddIntro = true;
  uint8_t AVCHDCharacterSet = 0;
  std::string AVCHDName;
  uint16_t AVCHDWriteProtectFlag = 0;
  std::string ContentProviderUserData;
  THDBdmTCollection HdInfo;
  uint16_t MakerID = 0;
  uint16_t MakerModelCode = 0;
  std::string MakerPrivateArea;
  TDateTime RecordTimeAndDate = 0;
  uint16_t RefToMenuThumbnailIndex = 0;
  uint8_t TimeZone = 0;

  TVscHdIntro Intro{this};
  TVscHdTopMenu TopMenu{this};
  TVscHdMenusCollection Menus{this};
  // Last, so freed first: destroyed playlists still find the menus.
  TVscHdPlaylistsCollection Playlists{this};

 private:
  void add_standard_menus();
  // A progress step text; a cancel stops the generation with its answer.
  bool step(THdStructure& s, const std::string& text);
  // An end chapter at the last play item's out time; none without play items.
  static void add_end_chapter(TVscHdPlaylist& playlist);
  void add_play_all(const std::string& name, bool bonuses);
  // The program of a title playlist of kind title, episode or bonus.
  void title_program(TBdmvNavigationCommands& cmd, const TVscHdPlaylist& playlist,
                     const std::vector<int>& title_of) const;
  // Title numbers by playlist index (0: no title): the written playlists,
  // all of them (plain form) or those of the title kinds (menu form).
  std::vector<int> title_map(bool title_kinds_only) const;
  // Frees the play-all playlists an earlier generation appended, so that
  // every generation makes the same set.
  void remove_generated_playlists();
  // Finishes a generation: playlists, root files, the final state.
  void write_playlists_and_root_files(THdStructure& s);

  std::vector<TGUID> FGeneratedPlaylists;
};

}  // namespace qel
