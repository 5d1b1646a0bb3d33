#include "bd/ds_vsc_controller.h"

#include <algorithm>
#include <mutex>

#include "bd/ds_base_paths.h"
#include "bd/ds_model_bdmv_structure.h"
#include "core/core_interfaces.h"
#include "core/progress_base.h"
#include "core/various_utils.h"
#include "os/path_utils.h"
#include "platform/module_path.h"

namespace qel {

QEL_CLASS_PROPS(TVideoStructureControlerBase) {
  return {QEL_P(isDivergence), QEL_P(MuxerMode),    QEL_P(OutputPath),   QEL_P(SilentMode),
          QEL_P(LoopPlayBack), QEL_P(ReturnToTitleMenu)};
}
QEL_CLASS_PROPS(THdVsController) {
  return {QEL_P(SkipRootMenuInitially), QEL_P(SequentialPlay),     QEL_P(AutoPlay),
          QEL_P(MenuIntroOutro),        QEL_P(HasPlayAllCommand),  QEL_P(HasPlayAllBonusesCommand),
          QEL_P(IsAddIntro),            QEL_P(AVCHDCharacterSet),  QEL_P(AVCHDName),
          QEL_P(AVCHDWriteProtectFlag), QEL_P(ContentProviderUserData), QEL_P(MakerID),
          QEL_P(MakerModelCode),        QEL_P(MakerPrivateArea),   QEL_P(RecordTimeAndDate),
          QEL_P(RefToMenuThumbnailIndex), QEL_P(TimeZone)};
}

namespace {

using enum EHdError;
using enum EHDCheckState;

std::mutex g_data_folder_lock;
std::string g_data_folder;

// Compares ASCII letters without regard to case.
bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The existing file at path, its name found in any letter case; empty when none.
std::string find_file(const std::string& path) {
  if (path.empty()) return {};
  if (path.front() == '/') return path_find_case_insensitive("/", path.substr(1));
  return path_find_case_insensitive(".", path);
}

}  // namespace

// --- construction -------------------------------------------------------------------

THdVsController::THdVsController() { add_standard_menus(); }

THdVsController::THdVsController(const std::string& avchd_name, uint8_t avchd_character_set,
                                 uint16_t avchd_write_protect_flag, const std::string& content_provider_user_data,
                                 uint16_t maker_id, uint16_t maker_model_code, const std::string& maker_private_area,
                                 uint16_t ref_to_menu_thumbnail_index, uint8_t time_zone, bool /*is_insert_first*/)
    : AVCHDCharacterSet(avchd_character_set),
      AVCHDName(avchd_name),
      AVCHDWriteProtectFlag(avchd_write_protect_flag),
      ContentProviderUserData(content_provider_user_data),
      MakerID(maker_id),
      MakerModelCode(maker_model_code),
      MakerPrivateArea(maker_private_area),
      RecordTimeAndDate(Now()),
      RefToMenuThumbnailIndex(ref_to_menu_thumbnail_index),
      TimeZone(time_zone) {
  add_standard_menus();
}

void THdVsController::add_standard_menus() {
  for (const char* name : {"Main menu", "Chapters menu", "Settings", "Extras"}) Menus.AddMenu(translate(name), hdcsYes);
}

void THdVsController::SetDataFolder(const std::string& folder) {
  std::lock_guard lock(g_data_folder_lock);
  g_data_folder = folder;
}

std::string THdVsController::DataFolder() {
  {
    std::lock_guard lock(g_data_folder_lock);
    if (!g_data_folder.empty()) return g_data_folder;
  }
  // Installed as <prefix>/bin/<program> with the data in <prefix>/share/qel.
  return path_extract_dir(path_extract_dir(executable_path())) + "/share/qel";
}

// --- editing --------------------------------------------------------------------------

EHdError THdVsController::AddPlayList(int play_list_index, const std::string& name, EHDCheckState enabled,
                                      bool is_chapter_for_each_play_item, uint32_t chapter_frequency,
                                      uint8_t play_back_type, uint16_t playback_count, uint8_t lossless_bypass_flag,
                                      int32_t random_access_flag, uint8_t audio_mix_flag,
                                      uint8_t day_light_saving_time_flag, uint8_t half_hour_flag, uint16_t maker_id,
                                      uint16_t maker_model_code, uint8_t playlist_character_set,
                                      const std::string& play_list_name, uint16_t ref_to_menu_thumbnail_index,
                                      uint8_t time_zone_sign, uint8_t time_zone_value) {
  TVscHdPlaylist* playlist = Playlists.AddPlayList(
      name, enabled, is_chapter_for_each_play_item, chapter_frequency, play_back_type, playback_count,
      lossless_bypass_flag, random_access_flag, audio_mix_flag, day_light_saving_time_flag, half_hour_flag, maker_id,
      maker_model_code, playlist_character_set, play_list_name, ref_to_menu_thumbnail_index, time_zone_sign,
      time_zone_value);
  playlist->SetEnabled(enabled);
  if (play_list_index >= 0 && play_list_index < Playlists.Count()) Playlists.Move(playlist->Index(), play_list_index);
  return hdOK;
}

TVscHdPlaylist* THdVsController::AddDefaultPlayList(const std::string& name) {
  AddPlayList(-1, name, hdcsYes, true, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 144, {}, 0, 0, 1);
  return Playlists.Last();
}

EHdError THdVsController::AddPlayItem(int play_list_index, int play_item_index, const std::string& source_path,
                                      EHDCheckState /*enabled*/, uint32_t in_time, uint32_t out_time,
                                      uint8_t connection_condition, uint8_t still_mode, uint16_t still_time) {
  const std::string clip_path = find_file(source_path);
  if (clip_path.empty()) return hdFileErrorNotFound;
  if (find_file(clip_info_to_stream_path(clip_path)).empty()) return hdFileErrorNotFound;
  TVscHdPlaylist* playlist = play_list_index >= 0 && play_list_index < Playlists.Count()
                                 ? Playlists.Items(play_list_index)
                                 : AddDefaultPlayList({});
  const std::string ext = path_extract_ext(clip_path);
  if (!same_text_ignoring_case(ext, ".CLPI") && !same_text_ignoring_case(ext, ".CPI")) return hdClipInfFileError;
  TVscHdPlayItem* item =
      playlist->PlayItems.AddPlayItem(clip_path, in_time, out_time, connection_condition, still_mode, still_time);
  const EHdError result = item->ErrorStatus;
  if (playlist->isChapterForEachPlayItem)
    item->Chapters.AddChapter(static_cast<uint16_t>(item->Index()), item->inTime, 0, 1, 0xFFFF);
  if (play_item_index >= 0 && play_item_index < playlist->PlayItems.Count())
    playlist->PlayItems.Move(item->Index(), play_item_index);
  return result;
}

EHdError THdVsController::AddChapter(int play_list_index, int play_item_index, uint16_t /*ref_to_play_item*/,
                                     uint32_t mark_time_stamp, uint32_t duration, uint8_t mark_type,
                                     uint16_t entry_es_pid) {
  TVscHdPlayItem* item = Playlists.Items(play_list_index)->PlayItems.Items(play_item_index);
  item->Chapters.AddChapter(static_cast<uint16_t>(play_item_index), mark_time_stamp, duration, mark_type,
                            entry_es_pid);
  return hdOK;
}

EHdError THdVsController::AddMenuAction(const std::string& guid_text, int menu, int index, EHDCheckState enabled) {
  TVscHdMenu* target = Menus.Items(menu);
  TVscHdAction* action = target->AddAction(guid_text, enabled);
  if (index >= 0 && index < target->Actions.Count()) target->Actions.Move(action->Index(), index);
  return hdOK;
}

EHdError THdVsController::AssignIntro(const std::string& guid_text) {
  Intro.SetGotoGUIDText(guid_text);
  Intro.SetStoredState(hdcsYes);
  return hdOK;
}

EHdError THdVsController::AssignTopMenu(const std::string& guid_text) {
  TopMenu.SetGotoGUIDText(guid_text);
  TopMenu.SetStoredState(hdcsYes);
  return hdOK;
}

void THdVsController::ResetIntro() {
  Intro.SetGotoGUIDText(kNullGuidText);
  Intro.SetEnabled(hdcsNo);
}

void THdVsController::ResetTopMenu() {
  TopMenu.SetGotoGUIDText(kNullGuidText);
  TopMenu.SetEnabled(hdcsNo);
}

// --- queries --------------------------------------------------------------------------

bool THdVsController::FindPlayItem(const std::string& str_index, TVscHdPlayItem*& play_item) const {
  for (int p = 0; p < Playlists.Count(); ++p) {
    const TVscHdPlaylist& playlist = *Playlists.Items(p);
    for (int i = 0; i < playlist.PlayItems.Count(); ++i) {
      TVscHdPlayItem* item = playlist.PlayItems.Items(i);
      if (same_text_ignoring_case(strip_last_ext(path_extract_name(item->SourceLocationPath)), str_index)) {
        play_item = item;
        return true;
      }
    }
  }
  return false;
}

bool THdVsController::IsEmpty() const {
  for (int p = 0; p < Playlists.Count(); ++p)
    if (Playlists.Items(p)->PlayItems.Count() > 0) return false;
  return true;
}

bool THdVsController::IsEmptyPlaylist() const {
  for (int p = 0; p < Playlists.Count(); ++p)
    if (Playlists.Items(p)->PlayItems.Count() == 0) return true;
  return false;
}

int THdVsController::GetPlaylistsByTypeCount(EVsPlaylistKind mnu_style) const {
  return Playlists.GetCountByStyle(mnu_style);
}

TVscHdPlaylist* THdVsController::GetPlaylistsByType(EVsPlaylistKind mnu_style, int idx) const {
  for (int p = 0; p < Playlists.Count(); ++p)
    if (Playlists.Items(p)->BuilderKind() == mnu_style && idx-- == 0) return Playlists.Items(p);
  return nullptr;
}

// --- trim, copies, progress -------------------------------------------------------------

EHdError THdVsController::TrimProject() {
  Playlists.Trim();
  const EHdError result = Playlists.Count() == 0 ? hdPrjEmptyProjectError : hdOK;
  if (Menus.Count() > 1) {
    TVscHdActionCollection& actions = Menus.Items(1)->Actions;
    for (int a = 0; a < actions.Count();) {
      if (actions.Items(a)->Enabled() == hdcsNo)
        actions.Delete(a);
      else
        ++a;
    }
  }
  if (!Intro.isValid() || Intro.Enabled() == hdcsNo) ResetIntro();
  if (!TopMenu.isValid() || TopMenu.Enabled() == hdcsNo) ResetTopMenu();
  return result;
}

void THdVsController::AssignTo(THdStructure& dest) {
  if (MuxerMode)
    GenerateMuxed(dest);
  else
    GenerateFromSources(dest);
}

void THdVsController::AssignToController(THdVsController& dest) const {
  if (&dest == this) return;
  Playlists.AssignTo(dest.Playlists);
  ClipFilesCollection.AssignTo(dest.ClipFilesCollection);
  // The playlist copy registered the clips anew; the clip-file copy replaced
  // those registrations, so each play item is linked to its copied clip again
  // (a dangling link names no clip file and gives no clip name).
  for (int p = 0; p < dest.Playlists.Count(); ++p) {
    TVscHdPlaylist& playlist = *dest.Playlists.Items(p);
    for (int i = 0; i < playlist.PlayItems.Count(); ++i) {
      TVscHdPlayItem& item = *playlist.PlayItems.Items(i);
      if (const TVscClipFile* clip = dest.ClipFilesCollection.FindBySourceLocation(item.SourceLocationPath))
        item.SetClipGUIDText(clip->GUIDText());
    }
  }
  Menus.AssignTo(dest.Menus);
  Intro.AssignTo(dest.Intro);
  TopMenu.AssignTo(dest.TopMenu);
  dest.HdInfo.Assign(HdInfo);
  dest.LoopPlayBack = LoopPlayBack;
  dest.ReturnToTitleMenu = ReturnToTitleMenu;
  dest.AVCHDCharacterSet = AVCHDCharacterSet;
  dest.AVCHDName = AVCHDName;
  dest.AVCHDWriteProtectFlag = AVCHDWriteProtectFlag;
  dest.ContentProviderUserData = ContentProviderUserData;
  dest.Expanded = Expanded;
  dest.Focused = Focused;
  dest.IsAddIntro = IsAddIntro;
  dest.isDivergence = isDivergence;
  dest.MuxerMode = MuxerMode;
  dest.MakerID = MakerID;
  dest.MakerModelCode = MakerModelCode;
  dest.MakerPrivateArea = MakerPrivateArea;
  dest.OutputPath = OutputPath;
  dest.OutputType = OutputType;
  dest.RecordTimeAndDate = RecordTimeAndDate;
  dest.RefToMenuThumbnailIndex = RefToMenuThumbnailIndex;
  dest.Selected = Selected;
  dest.SilentMode = SilentMode;
  dest.sourceMediaType = sourceMediaType;
  dest.TimeZone = TimeZone;
  dest.IsSizeChanged = true;
}

EHdError THdVsController::NotifyProgress(const std::string& name, EHDMessageType kind, EHdError state,
                                         int32_t val_int, int64_t val_int64) const {
  IProgressInstancePtr progress;
  if (SilentMode || !get_current_progress(progress)) return hdOK;
  progress->post_message(kProgressMessageBagId, new_hd_message_bag(kind, name, state, val_int, val_int64, 0));
  switch (progress->cancel_type()) {
    case ECancelType::cancel_type_gui:
      return hdUserAbort;
    case ECancelType::cancel_type_error:
      return hdUnknownError;
    default:
      return hdOK;
  }
}

}  // namespace qel
