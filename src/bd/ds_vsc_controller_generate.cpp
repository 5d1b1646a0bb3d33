// The generation of a structure set from the controller: playlists, index
// and movie objects with their navigation programs.
#include <algorithm>
#include <cctype>

#include "bd/ds_base_paths.h"
#include "bd/ds_model_bdmv_structure.h"
#include "bd/ds_vsc_controller.h"
#include "core/various_utils.h"
#include "dvd/fileSystem_Udf.h"
#include "os/path_utils.h"

namespace qel {

namespace {

using enum EHdError;
using enum EHDCheckState;
using enum EVsPlaylistKind;
using G = EBdmvReservedGPR;
using O = EBdmvOperatorKind;
using K = EBdmvOperandKind;

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

bool is_title_kind(EVsPlaylistKind kind) { return kind == vpkTitle || kind == vpkEpisode || kind == vpkBonus; }

void add_title(THdStructure& s, uint8_t playback_type, uint16_t movie_object) {
  TMovieTitle& title = *s.IndexBDMV.blkIndexes.MovieTitle.Add();
  title.TitleObjectType = 1;
  title.TitleAccessType = 0;
  auto object = std::make_unique<TTItleObjectType1>();
  object->HDMVTitlePlaybackType = playback_type;
  object->TitleMObjIDRef = movie_object;
  title.TitleObject = std::move(object);
}

void set_first_play(THdStructure& s, uint8_t playback_type, uint16_t movie_object) {
  s.IndexBDMV.blkIndexes.FirstPlayBackObjectType = 1;
  auto first = std::make_unique<TFirstPlayBackTitleType1>();
  first->HDMVTitlePlaybackType = playback_type;
  first->FirstPlayBackMObjIDRef = movie_object;
  s.IndexBDMV.blkIndexes.FirstPlayBackTitle = std::move(first);
}

void set_top_menu(THdStructure& s, uint16_t movie_object) {
  s.IndexBDMV.blkIndexes.TopMenuObjectType = 1;
  auto top = std::make_unique<TTopMenuObjectType1>();
  top->ZeroOne = 1;
  top->TopMenuMObjIdRef = movie_object;
  s.IndexBDMV.blkIndexes.TopMenuObject = std::move(top);
}

// A movie object with the terminal info every generated object has.
TBdmvNavigationCommands& new_movie_object(THdStructure& s) {
  TMovieObject& object = *s.movieObject.blkMovieObjects.MovieObjects.Add();
  object.TerminalInfo.ResumeIntentionFlag = 1;
  object.TerminalInfo.MenuCallMask = 0;
  object.TerminalInfo.TitleSearchMask = 0;
  return object.NavigationCommand;
}

uint32_t last_command(const TBdmvNavigationCommands& cmd) { return static_cast<uint32_t>(cmd.Count() - 1); }

// Back to the menu: the remembered menu and button first with return_to_menu.
void end_to_menu(TBdmvNavigationCommands& cmd, bool return_to_menu) {
  if (return_to_menu) {
    cmd.Move(G::gprMenu_CurrentId, G::gprNextHighlightPageIndex);
    cmd.Move(G::gprMenu_DefaultButton, G::gprNextHighlightItemIndex);
    cmd.Move(G::gprTitle_ToCallId, 0u);
  }
  cmd.Move(G::gprTitle_PlayingFlag, 0u);
  cmd.JumpTitle(0u);
}

}  // namespace

void THdVsController::add_end_chapter(TVscHdPlaylist& playlist) {
  if (playlist.PlayItems.Count() == 0) return;
  TVscHdPlayItem& item = *playlist.PlayItems.Last();
  item.Chapters.AddChapter(static_cast<uint16_t>(item.Index()), item.outTime, 0, 1, 0xFFFF);
}

void THdVsController::remove_generated_playlists() {
  for (const TGUID& guid : FGeneratedPlaylists)
    for (int p = Playlists.Count() - 1; p >= 0; --p)
      if (Playlists.Items(p)->GUID() == guid) Playlists.Delete(p);
  FGeneratedPlaylists.clear();
}

void THdVsController::add_play_all(const std::string& name, bool bonuses) {
  TVscHdPlaylist& all = *AddDefaultPlayList({});
  FGeneratedPlaylists.push_back(all.GUID());
  all.SetPlaylistName(name);
  all.SetBuilderKind(vpkPlaySelection);
  if (bonuses)
    all.SetIsPlayAllBonusesPlaylist(true);
  else
    all.SetIsPlayAllPlaylist(true);
  for (int p = 0; p < Playlists.Count(); ++p) {
    const TVscHdPlaylist& source = *Playlists.Items(p);
    const EVsPlaylistKind kind = source.BuilderKind();
    if (bonuses ? kind != vpkBonus : (kind != vpkTitle && kind != vpkEpisode)) continue;
    for (int i = 0; i < source.PlayItems.Count(); ++i) all.PlayItems.AddPlayItem(*source.PlayItems.Items(i));
  }
  all.UpdateChaptersOverview();
  add_end_chapter(all);
  all.UpdateChaptersOverview();
}

bool THdVsController::step(THdStructure& s, const std::string& text) {
  const EHdError answer = NotifyProgress(text, EHDMessageType::hdMsgText, hdOK, 0, 0);
  if (answer == hdOK) return true;
  s.ErrorStatus = answer;
  return false;
}

void THdVsController::GenerateMuxed(THdStructure& s) {
  if (!step(s, "Start of project generation")) return;
  s.HdInfo.Assign(HdInfo);
  s.ErrorStatus = hdUnknownError;
  s.Dst = OutputPath;
  s.OutExtSize = OutputType;
  remove_generated_playlists();
  if (HasPlayAllCommand) add_play_all("Play all", false);
  if (HasPlayAllBonusesCommand) add_play_all("Play all bonuses", true);
  const bool has_root_menu = Playlists.GetCountByStyle(vpkRootMenu) > 0;
  if (!TopMenu.isValid() && !has_root_menu)
    for (int p = 0; p < Playlists.Count(); ++p) add_end_chapter(*Playlists.Items(p));
  if (SequentialPlay)
    for (int p = 0; p < Playlists.Count(); ++p) {
      TVscHdPlaylist& playlist = *Playlists.Items(p);
      if (!is_title_kind(playlist.BuilderKind())) continue;
      add_end_chapter(playlist);
      playlist.UpdateChaptersOverview();
    }
  write_playlists_and_root_files(s);
}

void THdVsController::write_playlists_and_root_files(THdStructure& s) {
  if (!step(s, "Start of playlist generation")) return;
  if (const EHdError copied = Playlists.AssignTo(s.PlayLists); copied != hdOK) {
    s.ErrorStatus = copied;
    return;
  }
  if (!step(s, "End of playlist generation") || !step(s, "Start of Root files")) return;
  BuildRootFiles(s);
  if (s.ErrorStatus != hdUnknownError || !step(s, "End of Root files")) return;
  s.ErrorStatus = hdOK;
}

void THdVsController::GenerateFromSources(THdStructure& s) {
  if (!step(s, "Start of project generation")) return;
  s.HdInfo.Assign(HdInfo);
  s.ErrorStatus = hdUnknownError;
  s.Dst = OutputPath;
  if (IsAddIntro && !Intro.isValid()) {
    const std::string intro_clip = DataFolder() + "/Data/BDMV/CLIPINF/99997.CPI";
    if (!file_exists(intro_clip)) {
      s.ErrorStatus = hdFileErrorCriticalFileNotFound;
      return;
    }
    TVscHdPlaylist& intro = *AddDefaultPlayList("Intro");
    intro.Hidden = true;
    // An intro without its clip would leave first play nothing to play.
    if (AddPlayItem(intro.Index(), 0, intro_clip, hdcsYes, 0, 0, 5, 0, 0) != hdOK || intro.PlayItems.Count() == 0) {
      Playlists.Delete(intro.Index());
      s.ErrorStatus = hdFileErrorCriticalFileNotFound;
      return;
    }
    AssignIntro(intro.GUIDText());
  }
  // Sorted by source structure, so that each structure's tree is built once.
  for (bool moved = true; moved;) {
    moved = false;
    for (int i = 0; i < ClipFilesCollection.Count(); ++i)
      for (int j = i + 1; j < ClipFilesCollection.Count(); ++j)
        if (ClipFilesCollection.Items(i)->OriginalStructurePath > ClipFilesCollection.Items(j)->OriginalStructurePath) {
          ClipFilesCollection.Move(i, j);
          moved = true;
        }
  }
  TStringList loaded;
  if (ClipFilesCollection.Count() > 0) s.BuildImageTree(ClipFilesCollection.Items(0)->OriginalStructurePath);
  s.IsFreeImageTreeOnLoadEnd = false;
  s.IsFreeImageTreeOnDestry = true;
  for (int c = 0; c < ClipFilesCollection.Count(); ++c) {
    const TVscClipFile& clip = *ClipFilesCollection.Items(c);
    if (clip.sourceType != EMovieType::m2tsClipInf) continue;
    if (clip.OriginalStructurePath != s.src) {
      const EHdError built = s.BuildImageTree(clip.OriginalStructurePath);
      if (built == hdFileError) {
        // A loose structure: the folder of the path, scanned as it is.
        const std::string path = clip.OriginalStructurePath;
        THdFileManagersHolder& holder = s.HdFileManager();
        holder.SetInExtSize(same_text_ignoring_case(path_extract_ext(path), ".BDM") ? EHdOutputType::otLegacy83
                                                                         : EHdOutputType::otBDMVCompliant);
        if (holder.ImageTree() != nullptr) {
          holder.ImageTree()->SetSourceRoot(path_extract_dir(path));
          holder.ImageTree()->ScanSingle();
        }
        const size_t bdmv = path.find("BDMV");
        s.IsProtected = bdmv != std::string::npos && dir_exists(path.substr(0, bdmv) + "AACS");
        s.RootDir.clear();
        holder.SetDirEntries();
      } else if (built != hdOK) {
        s.ErrorStatus = built;
        return;
      }
      loaded.Clear();
    }
    if (!step(s, "Check source file exists")) return;
    TFileEntry* linked = nullptr;
    const EHdError result =
        s.LoadCheckClipInf(loaded, strip_last_ext(path_extract_name(clip.SourceLocationPath)), linked, false);
    if (result != hdOK) {
      s.ErrorStatus = result;
      return;
    }
    THdClipInformationFile& last = *s.clipInf.Last();
    last.ClipInfFileName = clip.FileName();
    last.OriginalStructurePath = clip.OriginalStructurePath;
    last.SetFileSize(clip.FileSize);
  }
  s.OutExtSize = OutputType;
  write_playlists_and_root_files(s);
}

// --- root files ---------------------------------------------------------------------------

std::vector<int> THdVsController::title_map(bool title_kinds_only) const {
  std::vector<int> title_of(Playlists.Count(), 0);
  int next = 1;
  for (int p = 0; p < Playlists.Count(); ++p) {
    const TVscHdPlaylist& playlist = *Playlists.Items(p);
    if (playlist.Enabled() == hdcsNo) continue;  // not written
    const EVsPlaylistKind kind = playlist.BuilderKind();
    if (title_kinds_only && (kind < vpkTitle || kind > vpkPlaySelection)) continue;
    title_of[p] = next++;
  }
  return title_of;
}

void THdVsController::BuildRootFiles(THdStructure& s) {
  if (TopMenu.isValid() || Playlists.GetCountByStyle(vpkRootMenu) > 0)
    BuildMenuNavigation(s);
  else
    BuildPlainNavigation(s);
}

namespace {

void common_start(THdStructure& s, const std::string& content_provider_user_data) {
  s.IndexBDMV.TypeIndicator = "INDX";
  s.IndexBDMV.TypeIndicator2 = "0200";
  s.movieObject.TypeIndicator = "MOBJ";
  s.movieObject.TypeIndicator2 = "0200";
  s.IndexBDMV.blkAppInfoBDMV.ContentProviderUserData.fromString(content_provider_user_data, true);
  // The navigation is made anew.
  s.IndexBDMV.blkIndexes.MovieTitle.Clear();
  s.movieObject.blkMovieObjects.MovieObjects.Clear();
}

}  // namespace

void THdVsController::BuildPlainNavigation(THdStructure& s) {
  common_start(s, ContentProviderUserData);
  const std::vector<int> title_of = title_map(false);
  std::vector<const TVscHdPlaylist*> titled;
  for (int p = 0; p < Playlists.Count(); ++p)
    if (title_of[p] > 0) titled.push_back(Playlists.Items(p));
  if (titled.empty()) {
    s.ErrorStatus = hdPrjEmptyProjectError;
    return;
  }
  set_first_play(s, 0, 0);
  set_top_menu(s, 0);
  for (size_t k = 1; k <= titled.size(); ++k) add_title(s, 0, static_cast<uint16_t>(k));
  new_movie_object(s).JumpTitle(1u);
  for (size_t k = 1; k <= titled.size(); ++k) {
    const TVscHdPlaylist& playlist = *titled[k - 1];
    TBdmvNavigationCommands& cmd = new_movie_object(s);
    if (playlist.DefaultAudioStream >= 0)
      cmd.SetAudio(K::bokImVSetAudioPg, static_cast<uint16_t>(playlist.DefaultAudioStream + 1));
    if (playlist.DefaultPgStream >= 0)
      cmd.SetPg(K::bokImVSetAudioPg, true, static_cast<uint16_t>(playlist.DefaultPgStream + 1));
    cmd.PlayPlayList(static_cast<uint32_t>(playlist.Index()));
    if (k < titled.size())
      cmd.JumpTitle(static_cast<uint32_t>(k + 1));
    else if (LoopPlayBack)
      cmd.JumpTitle(1u);
  }
  AddIndexExtension(s);
}

void THdVsController::title_program(TBdmvNavigationCommands& cmd, const TVscHdPlaylist& playlist,
                                    const std::vector<int>& title_of) const {
  const auto file = static_cast<uint32_t>(playlist.Index());
  for (int k = 1; k <= playlist.PgStreamsOverview.Count(); ++k)
    cmd.SetPg(K::bokImVSetAudioPg, false, static_cast<uint16_t>(k));
  cmd.Equal(G::gprStream_SlectedAudioId, 0x7FFFu);
  cmd.Skip(1);
  cmd.SetAudio(K::bokGprSetAudioPg, static_cast<uint16_t>(G::gprStream_SlectedAudioId));
  cmd.Equal(G::gprStream_SlectedPgId, 0x7FFFu);
  cmd.Skip(1);
  cmd.SetPg(K::bokGprSetAudioPg, true, static_cast<uint16_t>(G::gprStream_SlectedPgId));
  cmd.Move(G::gprTempVar_1, G::gprMark_CurrentId);
  cmd.Move(G::gprMark_CurrentId, 0u);
  cmd.Move(G::gprTitle_PlayingFlag, 1u);
  cmd.SafePlaylistPlay(file, G::gprTempVar_1);
  if (SequentialPlay) {
    TVscHdPlaylist* target = nullptr;
    if (!Playlists.NextInKind(playlist, target) && LoopPlayBack) Playlists.FirstInKind(playlist, target);
    if (target != nullptr && title_of[target->Index()] > 0) {
      cmd.Move(G::gprTitle_ToCallId, static_cast<uint32_t>(title_of[target->Index()]));
      cmd.JumpTitle(0u);
    } else {
      end_to_menu(cmd, ReturnToTitleMenu);
    }
  } else if (LoopPlayBack) {
    cmd.GoToCmd(last_command(cmd));
  } else {
    end_to_menu(cmd, ReturnToTitleMenu);
  }
}

void THdVsController::BuildMenuNavigation(THdStructure& s) {
  common_start(s, ContentProviderUserData);
  for (int p = 0; p < Playlists.Count(); ++p) {
    TVscHdPlaylist& playlist = *Playlists.Items(p);
    if (!is_title_kind(playlist.BuilderKind())) {
      playlist.UOMask.uoMenuCall = 1;
      playlist.UOMask.uoTitleSearch = 1;
    }
  }
  // Titles follow the written playlists of the title kinds; menus and
  // playlists of unknown kind get none, so the map (not the file number)
  // says which title plays a playlist.
  const std::vector<int> title_of = title_map(true);
  int play_all = -1, play_all_bonuses = -1;
  uint16_t n = 0;
  for (int p = 0; p < Playlists.Count(); ++p) {
    if (title_of[p] == 0) continue;
    const TVscHdPlaylist& playlist = *Playlists.Items(p);
    TBdmvNavigationCommands& cmd = new_movie_object(s);
    const auto file = static_cast<uint32_t>(p);
    switch (playlist.BuilderKind()) {
      case vpkIntro:
        cmd.Nop();
        cmd.JumpTitle(0u);
        break;
      case vpkPlaySelection:
        cmd.Move(G::gprPlayAll_Flag, 0u);
        cmd.Move(G::gprPlayAll_StateFlag, 1u);
        cmd.Move(G::gprTitle_PlayingFlag, 1u);
        cmd.Move(G::gprTempVar_1, G::gprMark_CurrentId);
        cmd.Move(G::gprMark_CurrentId, 0u);
        cmd.SafePlaylistPlay(file, G::gprTempVar_1);
        cmd.Equal(G::gprPlayAll_LoopFlag, 1u);
        cmd.GoToCmd(1u);
        cmd.Move(G::gprPlayAll_StateFlag, 0u);
        cmd.Move(G::gprTitle_PlayingFlag, 0u);
        cmd.JumpTitle(0u);
        break;
      default:
        title_program(cmd, playlist, title_of);
        break;
    }
    add_title(s, 0, n);
    if (playlist.IsPlayAllPlaylist()) play_all = title_of[p];
    if (playlist.IsPlayAllBonusesPlaylist()) play_all_bonuses = title_of[p];
    ++n;
  }

  // Top menu (movie object n).
  set_top_menu(s, n);
  TBdmvNavigationCommands& top = new_movie_object(s);
  top.Move(G::gprPlayAll_LoopFlag, 0u);
  if (MenuIntroOutro) {
    top.Equal(G::gprMenu_PlayMenuOutroFlag, 0u);
    top.Skip(2);
    top.Move(G::gprMenu_PlayMenuOutroFlag, 0u);
    top.PlayPlayList(G::gprMenu_OutroId);
  }
  top.Move(G::gprPlayAll_LoopFlag, 0u);
  const auto play_all_block = [&top](int title) {
    top.Move(G::gprTempVar_1, G::gprPlayAll_Flag);
    top.Move(G::gprPlayAll_Flag, 0u);
    top.Equal(G::gprTempVar_1, 2u);
    top.Move(G::gprPlayAll_LoopFlag, 1u);
    top.Add(O::ncGreaterThanOrEqual, G::gprTempVar_1, 1u);
    top.JumpTitle(static_cast<uint32_t>(title));
    top.Add(O::ncNop);
  };
  if (play_all >= 0) {
    top.Equal(G::gprPlayAll_Flag, 0u);
    top.Skip(play_all_bonuses < 0 ? 9 : 18);
    top.Add(O::ncGreaterThanOrEqual, G::gprPlayAll_Flag, 3u);
    top.Skip(7);
    play_all_block(play_all);
  }
  if (play_all_bonuses >= 0) {
    top.Equal(G::gprPlayAll_Flag, 0u);
    top.Skip(7);
    play_all_block(play_all_bonuses);
  }
  top.Move(G::gprTempVar_1, G::gprTitle_ToCallId);
  top.Move(G::gprTitle_ToCallId, 0u);
  top.Equal(G::gprTempVar_1, 0u);
  top.Skip(2);
  top.Move(G::gprTitle_LastPlayedId, G::gprTempVar_1);
  top.JumpTitle(G::gprTitle_LastPlayedId);
  if (MenuIntroOutro) {
    top.Add(O::ncAdd, G::gprMenu_CurrentId, 1u);
    top.PlayPlayList(G::gprMenu_CurrentId);
    top.Add(O::ncSub, G::gprMenu_CurrentId, 1u);
  }
  top.Equal(G::gprMenu_DefaultButton, 0u);
  top.Skip(2);
  top.SetButtonPage(K::bokGpr, true, reserved_gpr_number(G::gprMenu_DefaultButton), K::bokImmediateValue, false,
                    false, 0);
  top.Move(G::gprMenu_DefaultButton, 0u);
  top.PlayPlayList(G::gprMenu_CurrentId);
  top.GoToCmd(last_command(top));

  // First play (movie object n + 1).
  set_first_play(s, 1, static_cast<uint16_t>(n + 1));
  TBdmvNavigationCommands& first = new_movie_object(s);
  if (Intro.isValid()) {
    first.SetPg(K::bokGprSetAudioPg, true, static_cast<uint16_t>(G::gprMenu_MainTilteMenuBckId));
    first.PlayPlayList(static_cast<uint32_t>(Intro.GotoItem()->Index()));
  }
  first.Move(G::gprTitle_ToCallId, (AutoPlay || (!TopMenu.isValid() && SkipRootMenuInitially)) ? 1u : 0u);
  if (TopMenu.isValid()) {
    first.Move(G::gprMenu_MainTilteMenuBckId, static_cast<uint32_t>(TopMenu.GotoItem()->Index()));
    first.Move(G::gprTitle_StoredToCallID, 0u);
  } else {
    const TVscHdPlaylist* chosen = nullptr;
    const TVscHdPlaylist* menu = nullptr;
    for (int i = 0; i < GetPlaylistsByTypeCount(vpkTitle) && menu == nullptr; ++i) {
      const TVscHdPlaylist* title = GetPlaylistsByType(vpkTitle, i);
      if (title->GetLinkedPlaylistsCount(vpkRootMenu) > 0) {
        chosen = title;
        menu = title->GetLinkedPlaylist(vpkRootMenu, 0);
      }
    }
    if (chosen == nullptr && GetPlaylistsByTypeCount(vpkTitle) > 0) chosen = menu = GetPlaylistsByType(vpkTitle, 0);
    if (chosen != nullptr) {
      first.Move(G::gprMenu_MainTilteMenuBckId, static_cast<uint32_t>(menu->Index()));
      first.Move(G::gprTitle_StoredToCallID, static_cast<uint32_t>(title_of[chosen->Index()]));
    }
  }
  first.Move(G::gprMenu_CurrentId, G::gprMenu_MainTilteMenuBckId);
  first.Move(G::gprMenu_CurrentTitlePageId, G::gprMenu_CurrentId);
  first.Move(G::gprMenu_DefaultButton, static_cast<uint32_t>(DefaultTitleMenuButtonIndex));
  for (G reg : {G::gprMenu_DefaultPage, G::gprMenu_PlayMenuOutroFlag, G::gprMenu_OutroId})
    first.Move(reg, 0u);
  first.Move(G::gprNextHighlightPageIndex, G::gprMenu_MainTilteMenuBckId);
  first.Move(G::gprNextHighlightItemIndex, static_cast<uint32_t>(DefaultTitleMenuButtonIndex));
  for (G reg : {G::gprMark_CurrentId, G::gprTitle_PlayingFlag, G::gprTitle_LastPlayedId, G::gprPlayAll_Flag,
                G::gprPlayAll_LoopFlag, G::gprPlayAll_StateFlag})
    first.Move(reg, 0u);
  first.Move(G::gprStream_SlectedAudioId, 0x7FFFu);
  first.Move(G::gprStream_SlectedPgId, 0x7FFFu);
  first.Move(G::gprTempVar_1, 0u);
  first.Move(G::gprTempVar_2, 0u);
  first.JumpTitle(0u);

  add_title(s, 1, n);
  AddIndexExtension(s);
}

void THdVsController::AddIndexExtension(THdStructure& s) {
  TIndexExtensionData& ext = s.IndexBDMV.IndexExtensionData;
  TExtDataEntry& entry = *ext.ExtDataEntries.Add();
  entry.FExtDataType = 0x1000;
  entry.FExtDataVersion = 0x0100;
  TblkIndexExtensionData& block = *ext.blkindexExtensionData.Add();
  block.ExtTypeIndicator = "IDEX";
  TblkUIAppInfoAVCHD& ui = block.blkUIAppInfoAVCHD;
  ui.MakerID = MakerID;
  ui.MakerModelCode = MakerModelCode;
  ui.MakerPrivateArea.fromString(MakerPrivateArea, true);
  ui.AVCHDWriteProtectFlag = AVCHDWriteProtectFlag;
  ui.RefToMenuThumbnailIndex = RefToMenuThumbnailIndex;
  ui.TimeZone = TimeZone;
  ui.RecordTimeAndDate.Clear();
  ui.RecordTimeAndDate.fromDate(RecordTimeAndDate);
  ui.AVCHDCharacterSet = AVCHDCharacterSet;
  ui.AVCHDName = AVCHDName.substr(0, std::min<size_t>(AVCHDName.size(), 255));
  TblkTableOfPlayLists& table = block.blkTableOfPlayLists;
  if (Intro.isValid())
    table.blkFirstPlayBackTitlePlayLists.PlayListsFileNames.Add(Intro.GotoItem()->PlayListFileName());
  else if (TopMenu.isValid())
    table.blkFirstPlayBackTitlePlayLists.PlayListsFileNames.Add(TopMenu.GotoItem()->PlayListFileName());
  if (TopMenu.isValid()) table.blkMenuTitlePlayLists.PlayListsFileNames.Add(TopMenu.GotoItem()->PlayListFileName());
  for (int p = 0; p < Playlists.Count(); ++p) {
    const TVscHdPlaylist& playlist = *Playlists.Items(p);
    // Only written playlists: the pairs name files on the disc.
    if (playlist.Enabled() == hdcsNo) continue;
    table.blkMovieTitlePlayListPair.AddInit(playlist.PlayListFileName(), 1, static_cast<uint16_t>(playlist.Index()));
  }
}

}  // namespace qel
