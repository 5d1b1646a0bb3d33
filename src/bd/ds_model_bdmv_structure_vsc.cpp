// Structure sets and the BD structure controller: a loaded set copied into a
// controller (how source analysis makes editable playlists of a disc), and a
// temporary AVCHD set generated for one playlist or play item of a
// controller (how the BD input demuxer gets a structure to read).
#include <cstdio>

#include "bd/ds_model_bdmv_structure.h"
#include "bd/ds_vsc_controller.h"
#include "core/rtl_datetime.h"
#include "platform/ascii_case.h"

namespace qel {

namespace {

using enum EHdError;
using enum EHDCheckState;

bool same_guid_text(const std::string& a, const std::string& b) { return ascii_equal_ci(a, b); }

// "VAE_" and the local time as year (four digits), month, day, hour, minute
// and second (two digits each).
std::string default_avchd_name(TDateTime now) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDateTime(now, year, month, day, hour, minute, second, msec);
  char text[32];
  std::snprintf(text, sizeof text, "VAE_%04d%02d%02d%02d%02d%02d", year, month, day, hour, minute, second);
  return text;
}

}  // namespace

std::unique_ptr<TAVCHD> THdStructure::CreateHdStructForDemuxer(const THDProjectCollectionItem& item,
                                                               bool is_free_structure_on_demuxer_close,
                                                               EHDCheckState check_state) {
  const auto* playlist = dynamic_cast<const TVscHdPlaylist*>(&item);
  const auto* play_item = dynamic_cast<const TVscHdPlayItem*>(&item);
  if (play_item != nullptr) playlist = play_item->Playlist();
  if (playlist == nullptr || playlist->Project() == nullptr) return nullptr;

  // The copy is released on every path with the unique_ptr.
  auto copy = std::make_unique<THdVsController>();
  playlist->Project()->AssignToController(*copy);
  if (playlist->Index() >= copy->Playlists.Count()) return nullptr;
  TVscHdPlaylist* working = copy->Playlists.Items(playlist->Index());
  const std::string playlist_guid = working->GUIDText();
  std::string play_item_guid;
  if (play_item != nullptr) {
    if (play_item->Index() >= working->PlayItems.Count()) return nullptr;
    play_item_guid = working->PlayItems.Items(play_item->Index())->GUIDText();
  }
  if (check_state == hdcsYes || check_state == hdcsNo) working->SetEnabled(check_state);
  if (copy->TrimProject() != hdOK) return nullptr;

  // The trim may have renumbered the playlists: find the working ones again.
  working = copy->Playlists.FindByGUID(playlist_guid);
  if (working == nullptr) return nullptr;
  for (int p = copy->Playlists.Count() - 1; p >= 0; --p)
    if (!same_guid_text(copy->Playlists.Items(p)->GUIDText(), playlist_guid)) copy->Playlists.Delete(p);
  if (play_item != nullptr)
    for (int i = working->PlayItems.Count() - 1; i >= 0; --i)
      if (!same_guid_text(working->PlayItems.Items(i)->GUIDText(), play_item_guid)) working->PlayItems.Delete(i);
  if (copy->TrimProject() != hdOK) return nullptr;
  copy->IsAddIntro = false;
  copy->SilentMode = true;

  working = copy->Playlists.FindByGUID(playlist_guid);
  if (working == nullptr || working->PlayItems.Count() == 0) return nullptr;
  auto set = std::make_unique<TAVCHD>();
  copy->AssignTo(*set);
  if (set->ErrorStatus != hdOK) return nullptr;
  set->IsFreeStructureOnDemuxerClose = is_free_structure_on_demuxer_close;
  set->DemuxName = working->PlayItems.Items(0)->OriginalStructurePath;
  return set;
}

void THdStructure::AssignTo(THdVsController& dest) {
  const THDblkIndexExtensionDataCollection& blocks = IndexBDMV.IndexExtensionData.blkindexExtensionData;
  if (IndexBDMV.IndexExtensionData.ExtDataEntries.Count() == 0 || blocks.Count() == 0) {
    if (dest.AVCHDName.empty()) dest.AVCHDName = default_avchd_name(Now());
    dest.AVCHDCharacterSet = 144;
    dest.AVCHDWriteProtectFlag = 4;
    dest.MakerID = 0;
    dest.MakerModelCode = 0;
    dest.MakerPrivateArea = "Maker private area";
    dest.RefToMenuThumbnailIndex = 0;
    dest.TimeZone = 30;
    dest.RecordTimeAndDate = Now();
  } else {
    const TblkUIAppInfoAVCHD& ui = blocks.GetItem(0)->blkUIAppInfoAVCHD;
    if (!ui.AVCHDName.empty() && dest.AVCHDName.empty()) dest.AVCHDName = ui.AVCHDName;
    dest.AVCHDCharacterSet = ui.AVCHDCharacterSet;
    dest.AVCHDWriteProtectFlag = ui.AVCHDWriteProtectFlag;
    dest.MakerID = ui.MakerID;
    dest.MakerModelCode = ui.MakerModelCode;
    dest.MakerPrivateArea = ui.MakerPrivateArea.ToString();
    dest.RefToMenuThumbnailIndex = ui.RefToMenuThumbnailIndex;
    dest.TimeZone = ui.TimeZone;
    // A record time that makes no date (or is cut short) is now.
    try {
      dest.RecordTimeAndDate = ui.RecordTimeAndDate.toDate();
    } catch (const std::exception&) {
      dest.RecordTimeAndDate = Now();
    }
  }
  dest.ContentProviderUserData = IndexBDMV.blkAppInfoBDMV.ContentProviderUserData.ToString();

  const int count = PlayLists.Count();
  for (int p = 0; p < count; ++p) {
    TVscHdPlaylist& playlist = *dest.Playlists.Add();
    PlayLists.GetItem(p)->AssignTo(playlist);
    if (isAborted() ||
        PostHDMessage(EHDMessageType::hdMsgPlayListAssigned, playlist.PlaylistName(), hdOK, p + 1, count) ==
            hdUserAbort) {
      dest.ErrorStatus = hdUserAbort;
      return;
    }
  }
  dest.SetHdInfo(HdInfo);
  TVscHdMenu& chapters = *dest.Menus.Items(1);
  chapters.Actions.Clear();
  for (int p = 0; p < dest.Playlists.Count(); ++p) chapters.AddAction(dest.Playlists.Items(p)->GUIDText(), hdcsYes);
}

void TBDMV::AssignTo(THdVsController& dest) {
  THdStructure::AssignTo(dest);
  dest.sourceMediaType = FSrcType;
}

void TAVCHD::AssignTo(THdVsController& dest) {
  THdStructure::AssignTo(dest);
  dest.sourceMediaType = EVscSourceType::pstAVCHD;
}

}  // namespace qel
