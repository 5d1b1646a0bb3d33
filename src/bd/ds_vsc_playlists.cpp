#include "bd/ds_vsc_playlists.h"

#include <cmath>
#include <limits>
#include <mutex>

#include "bd/ds_base_texts.h"
#include "bd/ds_model_bdmv_playlist.h"
#include "bd/ds_vsc_controller.h"
#include "core/U_enhanced_collections.h"
#include "core/debug_multiLogger.h"
#include "core/rtl_format.h"
#include "core/utils_text.h"
#include "core/various_utils.h"
#include "os/path_utils.h"

namespace qel {

QEL_CLASS_PROPS(TVscPlaylistMeta) {
  return {QEL_P(DayLightSavingTimeFlag), QEL_P(HalfHourFlag), QEL_P(MakerID), QEL_P(MakerModelCode),
          QEL_P(PlayListCharacterSet), QEL_P(PlaylistName), QEL_P(RecordTimeAndDate),
          QEL_P(RefToMenuThumbnailIndex), QEL_P(TimeZoneSign), QEL_P(TimeZoneValue)};
}
QEL_CLASS_PROPS(TVscHdPlaylist) {
  return {QEL_P(AudioMixFlag),
          QEL_P(ChapterFrequency),
          QEL_P(DefaultVideoStream),
          QEL_P(DefaultAudioStream),
          QEL_P(DefaultPgStream),
          QEL_PGS(Enabled, Enabled, SetEnabled),
          QEL_PGS(GUID, GUIDText, SetGUIDText),
          QEL_P(Hidden),
          QEL_P(isChapterForEachPlayItem),
          QEL_PG(isContinuousPlay, isContinuousPlay),
          QEL_P(LosslessBypassFlag),
          QEL_PGS(BuilderKind, BuilderKind, SetBuilderKind),
          QEL_P(MenuPagePart),
          QEL_P(MenuPageIndex),
          QEL_P(PlaybackCount),
          QEL_P(PlaybackType),
          QEL_P(PlaylistPath),
          QEL_P(RandomAccessFlag),
          QEL_PGS(IsPlayAllPlaylist, IsPlayAllPlaylist, SetIsPlayAllPlaylist),
          QEL_PGS(IsPlayAllBonusesPlaylist, IsPlayAllBonusesPlaylist, SetIsPlayAllBonusesPlaylist)};
}
QEL_CLASS_PROPS(TVscHdPlaylistsCollection) { return {}; }

using enum EHDCheckState;
using enum EHdError;

namespace {

std::mutex g_scheme_lock;
TBdSchemeBuilder g_scheme_builder;

// Whether paths already counted hold path, letters compared without case.
bool counted_once(std::vector<std::string>& counted, const std::string& path) {
  for (const std::string& seen : counted)
    if (ansi_compare_text(seen, path) == 0) return false;
  counted.push_back(path);
  return true;
}

// 45 kHz ticks of seconds, truncated toward zero and cut to 32 bits.
uint32_t seconds_to_45k(double seconds) {
  const double ticks = std::trunc(seconds * 45000.0);
  if (!std::isfinite(ticks)) return 0;
  constexpr double kLimit = 9.2e18;  // inside int64_t, so the cast is defined
  const double clamped = std::fmax(-kLimit, std::fmin(kLimit, ticks));
  return static_cast<uint32_t>(static_cast<int64_t>(clamped));
}

template <class Entry>
std::string short_texts(const THDCollectionOf<Entry, TVscStreamsOverviewBase>& overview, std::string_view separator) {
  std::string text;
  for (int i = 0; i < overview.Count(); ++i) {
    if (i > 0) text += separator;
    text += overview.Items(i)->ToShortString();
  }
  return text;
}

}  // namespace

TBdSchemeBuilder set_bd_scheme_builder(TBdSchemeBuilder builder) {
  const std::lock_guard lock(g_scheme_lock);
  std::swap(g_scheme_builder, builder);
  return builder;
}

// --- playlist meta ------------------------------------------------------------------

void TVscPlaylistMeta::AssignTo(TVscPlaylistMeta& dest) const {
  dest.DayLightSavingTimeFlag = DayLightSavingTimeFlag;
  dest.HalfHourFlag = HalfHourFlag;
  dest.MakerID = MakerID;
  dest.MakerModelCode = MakerModelCode;
  dest.PlayListCharacterSet = PlayListCharacterSet;
  dest.PlaylistName = PlaylistName;
  dest.RecordTimeAndDate = RecordTimeAndDate;
  dest.RefToMenuThumbnailIndex = RefToMenuThumbnailIndex;
  dest.TimeZoneSign = TimeZoneSign;
  dest.TimeZoneValue = TimeZoneValue;
}

void TVscPlaylistMeta::AssignTo(TPlayListExtensionData& dest) const {
  // A copy stands for the metadata alone: one entry, one block.
  dest.Clear();
  dest.ExtDataEntries.AddInit(TExtensionData::kKnownType, TExtensionData::kKnownVersion, 0, 0);
  TblkPlayListExtensionData& block = *dest.blkPlayListExtensionData.Add();
  block.ExtTypeIndicator = "PLEX";
  TblkPlayListMeta& meta = block.blkPlayListMeta;
  meta.MakerID = MakerID;
  meta.MakerModelCode = MakerModelCode;
  meta.RefToMenuThumbnailIndex = RefToMenuThumbnailIndex;
  meta.blkTimeZone.DayLightSavingTimeFlag = DayLightSavingTimeFlag;
  meta.blkTimeZone.TimeZoneSign = TimeZoneSign;
  meta.blkTimeZone.HalfHourFlag = HalfHourFlag;
  meta.blkTimeZone.TimeZoneValue = TimeZoneValue;
  meta.RecordTimeAndDate.fromDate(RecordTimeAndDate);
  meta.PlayListCharacterSet = 144;
  meta.PlayListName = PlaylistName;
}

// --- playlist: life -----------------------------------------------------------------

TVscHdPlaylist::TVscHdPlaylist(THDProjectOwnedCollection& collection)
    : THDProjectCollectionItem(collection),
      FProject(dynamic_cast<THdVsController*>(collection.Owner())),
      FCollection(&collection),
      FGUID(new_random_guid()) {
  if (FProject != nullptr) FProject->IsSizeChanged = true;
}

TVscHdPlaylist::~TVscHdPlaylist() {
  if (FProject == nullptr) return;
  if (!FProject->Destroying) {
    for (int m = 0; m < FProject->Menus.Count(); ++m) {
      TVscHdActionCollection& actions = FProject->Menus.Items(m)->Actions;
      for (int a = actions.Count() - 1; a >= 0; --a)
        if (actions.Items(a)->gotoGUID() == FGUID) actions.Delete(a);
    }
    if (FProject->Intro.gotoGUID() == FGUID) FProject->Intro.Reset();
    if (FProject->TopMenu.gotoGUID() == FGUID) FProject->TopMenu.Reset();
  }
  FProject->IsSizeChanged = true;
}

TVscHdPlaylistsCollection* TVscHdPlaylist::siblings() const {
  return dynamic_cast<TVscHdPlaylistsCollection*>(Collection());
}

// --- playlist: state ----------------------------------------------------------------

EHDCheckState TVscHdPlaylist::Enabled() const {
  int disabled = 0;
  for (int i = 0; i < PlayItems.Count(); ++i)
    if (PlayItems.Items(i)->Enabled() == hdcsNo) ++disabled;
  if (PlayItems.Count() == 0 || disabled == PlayItems.Count()) return hdcsNo;
  return disabled == 0 ? hdcsYes : hdcsChilds;
}

void TVscHdPlaylist::SetEnabled(EHDCheckState value) {
  if (value != hdcsChilds)
    for (int i = 0; i < PlayItems.Count(); ++i) PlayItems.Items(i)->SetEnabled(value);
  if (PlayItems.Count() > 0) push_state(value);
}

void TVscHdPlaylist::updateEnabledState() { push_state(Enabled()); }

void TVscHdPlaylist::push_state(EHDCheckState state) const {
  if (FProject == nullptr) return;
  const EHDCheckState stored = state == hdcsYes || state == hdcsChilds ? hdcsYes : hdcsNo;
  for (int m = 0; m < FProject->Menus.Count(); ++m) {
    const TVscHdActionCollection& actions = FProject->Menus.Items(m)->Actions;
    for (int a = 0; a < actions.Count(); ++a)
      if (actions.Items(a)->gotoGUID() == FGUID) actions.Items(a)->SetStoredState(stored);
  }
  if (FProject->Intro.gotoGUID() == FGUID) FProject->Intro.SetStoredState(stored);
  if (FProject->TopMenu.gotoGUID() == FGUID) FProject->TopMenu.SetStoredState(stored);
}

int TVscHdPlaylist::EnabledPlayItemsCount() const {
  int count = 0;
  for (int i = 0; i < PlayItems.Count(); ++i)
    if (PlayItems.Items(i)->Enabled() != hdcsNo) ++count;
  return count;
}

// --- playlist: play items and chapters ----------------------------------------------

TVscHdPlayItem* TVscHdPlaylist::AddPlayItem(THdClipInformationFile* source_clip_inf, int64_t in_time_90k,
                                            int64_t out_time_90k) {
  return PlayItems.AddPlayItem(source_clip_inf, static_cast<uint32_t>(in_time_90k / 2),
                               static_cast<uint32_t>(out_time_90k / 2), 5, 0, 0);
}

TVscChapter* TVscHdPlaylist::AddChapter(double time_stamp_seconds, bool offset_ts) {
  if (PlayItems.Count() == 0) return nullptr;
  return add_chapter_at(seconds_to_45k(time_stamp_seconds), offset_ts);
}

TVscChapter* TVscHdPlaylist::AddChapter(int64_t pts_90k, bool offset_ts) {
  if (PlayItems.Count() == 0) return nullptr;
  return add_chapter_at(static_cast<uint32_t>(pts_90k / 2), offset_ts);
}

TVscChapter* TVscHdPlaylist::add_chapter_at(uint32_t time_45k, bool offset_ts) {
  const uint32_t t = offset_ts ? time_45k + PlayItems.First()->inTime : time_45k;
  for (int i = 0; i < PlayItems.Count(); ++i) {
    TVscHdPlayItem& item = *PlayItems.Items(i);
    if (item.inTime <= t && t <= item.outTime)
      return item.Chapters.AddChapter(static_cast<uint16_t>(i), t, 0, 1, 0xFFFF);
  }
  // Outside every play item: the chapter marks the end of the last one.
  TVscHdPlayItem& last = *PlayItems.Last();
  return last.Chapters.AddChapter(static_cast<uint16_t>(last.Index()), last.outTime, 0, 1, 0xFFFF);
}

bool TVscHdPlaylist::hasStreamWithPidX(uint16_t pid) const {
  for (int i = 0; i < PlayItems.Count(); ++i)
    if (PlayItems.Items(i)->hasStreamWithPidX(pid)) return true;
  return false;
}

// --- playlist: durations and sizes --------------------------------------------------

int64_t TVscHdPlaylist::Duration() const {
  int64_t sum = 0;
  for (int i = 0; i < PlayItems.Count(); ++i) sum += PlayItems.Items(i)->Duration;
  return sum;
}

int64_t TVscHdPlaylist::StrippedDuration() {
  if (!IsDurationChanged) return FStrippedDuration;
  TVscMicroPlayItemsCollection stretches(this);
  for (int i = 0; i < PlayItems.Count(); ++i)
    if (PlayItems.Items(i)->Enabled() != hdcsNo) stretches.Add(*PlayItems.Items(i));
  int64_t sum = 0;
  for (int i = 0; i < stretches.Count(); ++i) sum += stretches.Items(i)->Duration;
  FStrippedDuration = sum;
  IsDurationChanged = false;
  return sum;
}

std::string TVscHdPlaylist::strDuration() {
  return seconds_to_text(static_cast<double>(StrippedDuration()) / 1'000'000.0, "h:nn:ss");
}

int64_t TVscHdPlaylist::FileSize() {
  if (!IsSizeChanged) return FFileSize;
  if (Enabled() == hdcsNo) return 0;
  std::vector<std::string> counted;
  int64_t sum = 0;
  for (int i = 0; i < PlayItems.Count(); ++i) {
    const TVscHdPlayItem& item = *PlayItems.Items(i);
    if (item.Enabled() != hdcsNo && counted_once(counted, item.SourceLocationPath)) sum += item.FileSize;
  }
  FFileSize = sum;
  IsSizeChanged = false;
  return sum;
}

// --- playlist: names and what the play items hold -----------------------------------

std::string TVscHdPlaylist::PlayListFileName() const { return Format("%.5d", {Index()}); }

std::string TVscHdPlaylist::Scheme() const {
  TBdSchemeBuilder builder;
  {
    const std::lock_guard lock(g_scheme_lock);
    builder = g_scheme_builder;
  }
  if (!builder) return {};
  const std::string structure = PlayItems.Count() > 0 ? PlayItems.First()->OriginalStructurePath : std::string();
  return builder("UNKNOWN", structure, "None", Index());
}

int TVscHdPlaylist::AngleCount() const {
  if (!PlayItems.HasAngles()) return 0;
  for (int i = 0; i < PlayItems.Count(); ++i)
    if (PlayItems.Items(i)->Angles.Count() > 0) return PlayItems.Items(i)->Angles.Count();
  return 0;
}

bool TVscHdPlaylist::areStreamsSupported() const {
  for (int i = 0; i < PlayItems.Count(); ++i)
    if (!PlayItems.Items(i)->areStreamsSupported()) return false;
  return true;
}

bool TVscHdPlaylist::allHaveMenuItems() const {
  for (int i = 0; i < PlayItems.Count(); ++i)
    if (PlayItems.Items(i)->IGStreams.Count() == 0) return false;
  return true;
}

bool TVscHdPlaylist::hasMenuItems() const {
  for (int i = 0; i < PlayItems.Count(); ++i)
    if (PlayItems.Items(i)->IGStreams.Count() > 0) return true;
  return false;
}

bool TVscHdPlaylist::hasExternalIgStreams() const {
  for (int i = 0; i < PlayItems.Count(); ++i)
    if (PlayItems.Items(i)->IGStreams.hasExternalStreams()) return true;
  return false;
}

bool TVscHdPlaylist::hasExternalStreams() const {
  for (int i = 0; i < PlayItems.Count(); ++i)
    if (PlayItems.Items(i)->hasExternalStreams()) return true;
  return false;
}

bool TVscHdPlaylist::hasSecondaryVideoStreams() const {
  for (int i = 0; i < PlayItems.Count(); ++i)
    if (PlayItems.Items(i)->SecondaryVideoStreams.Count() > 0) return true;
  return false;
}

bool TVscHdPlaylist::hasSecondaryAudioStreams() const {
  for (int i = 0; i < PlayItems.Count(); ++i)
    if (PlayItems.Items(i)->SecondaryAudioStreams.Count() > 0) return true;
  return false;
}

bool TVscHdPlaylist::hasDivergences() const {
  for (int i = 0; i < PlayItems.Count(); ++i)
    if (PlayItems.Items(i)->isDivergence) return true;
  return false;
}

bool TVscHdPlaylist::Is3D() const {
  for (int i = 0; i < PlayItems.Count(); ++i)
    if (PlayItems.Items(i)->Is3D) return true;
  return false;
}

bool TVscHdPlaylist::isContinuousPlay() const {
  if (PlayItems.Count() < 2) return true;
  for (int i = 0; i < PlayItems.Count(); ++i)
    if (PlayItems.Items(i)->DiscontinuityAfter || PlayItems.Items(i)->DiscontinuityBefore) return false;
  return true;
}

// --- playlist: builder kind and links -----------------------------------------------

void TVscHdPlaylist::SetIsPlayAllPlaylist(bool value) {
  if (value == FIsPlayAllPlaylist) return;
  if (value)
    if (TVscHdPlaylistsCollection* all = siblings())
      for (int i = 0; i < all->Count(); ++i) all->Items(i)->FIsPlayAllPlaylist = false;
  FIsPlayAllPlaylist = value;
}

void TVscHdPlaylist::SetIsPlayAllBonusesPlaylist(bool value) {
  if (value == FIsPlayAllBonusesPlaylist) return;
  if (value)
    if (TVscHdPlaylistsCollection* all = siblings())
      for (int i = 0; i < all->Count(); ++i) all->Items(i)->FIsPlayAllBonusesPlaylist = false;
  FIsPlayAllBonusesPlaylist = value;
}

TVscHdPlaylist* TVscHdPlaylist::GetLinkedPlaylist(EVsPlaylistKind menu_style, int idx) const {
  const std::lock_guard lock(FLinkedLock);
  int position = 0;
  for (const THDWeakRef<TVscHdPlaylist>& link : FLinkedPlaylists) {
    TVscHdPlaylist* linked = link.get();
    if (linked == nullptr || linked->BuilderKind() != menu_style) continue;
    if (position++ == idx) return linked;
  }
  return nullptr;
}

int TVscHdPlaylist::GetLinkedPlaylistsCount(EVsPlaylistKind menu_style) const {
  const std::lock_guard lock(FLinkedLock);
  int count = 0;
  for (const THDWeakRef<TVscHdPlaylist>& link : FLinkedPlaylists)
    if (const TVscHdPlaylist* linked = link.get(); linked != nullptr && linked->BuilderKind() == menu_style) ++count;
  return count;
}

void TVscHdPlaylist::SetLinkedPlaylist(EVsPlaylistKind menu_style, int idx, TVscHdPlaylist* value) {
  if (value == nullptr) return;
  value->FBuilderKind = menu_style;
  value->MenuPageIndex = idx;
  const std::lock_guard lock(FLinkedLock);
  FLinkedPlaylists.emplace_back(value);
}

bool TVscHdPlaylist::HasIntro() const {
  if (MenuPagePart != EMenuPart::MNUP_MAIN) return false;
  const TVscHdPlaylist* first = GetLinkedPlaylist(FBuilderKind, 0);
  return first != nullptr && first->MenuPagePart == EMenuPart::MNUP_INTRO;
}

bool TVscHdPlaylist::HasOutro() const {
  if (MenuPagePart != EMenuPart::MNUP_MAIN) return false;
  const TVscHdPlaylist* second = GetLinkedPlaylist(FBuilderKind, 1);
  return second != nullptr && second->MenuPagePart == EMenuPart::MNUP_OUTRO;
}

// --- playlist: overviews ------------------------------------------------------------

template <class Overview, class List>
void TVscHdPlaylist::merge_into_overview(Overview& overview, const List& list, const TVscHdPlayItem& item,
                                         EStnType stn_type, bool is_hard_merge) {
  for (int i = 0; i < list.Count(); ++i) {
    auto* stream = list.Items(i);
    auto* entry = overview.Add();
    stream->AssignTo(*entry);
    entry->ClipOwner = path_extract_name(item.SourceLocationPath);
    entry->Streams.AddStream(stream);
    entry->SetStnType(stn_type);
    for (int c = 0; c + 1 < overview.Count(); ++c) {
      auto* earlier = overview.Items(c);
      const bool match = is_hard_merge ? earlier->PID == entry->PID : same_published_properties(earlier, entry);
      if (!match) continue;
      earlier->ClipOwner += ", " + entry->ClipOwner;
      earlier->Streams.AddStream(stream);
      overview.Delete(entry->Index());
      break;
    }
  }
}

EHdError TVscHdPlaylist::UpDateVideoStreamsCollection(bool is_hard_merge) {
  VideoStreamsOverview.Clear();
  for (int i = 0; i < PlayItems.Count(); ++i) {
    const TVscHdPlayItem& item = *PlayItems.Items(i);
    merge_into_overview(VideoStreamsOverview, item.PrimaryVideoStreams, item, EStnType::stPrimaryVideo,
                        is_hard_merge);
    merge_into_overview(VideoStreamsOverview, item.SecondaryVideoStreams, item, EStnType::stSecondaryVideo,
                        is_hard_merge);
  }
  return hdOK;
}

EHdError TVscHdPlaylist::UpDateAudioStreamsCollection(bool is_hard_merge, bool use_only_selected_items,
                                                      bool parse_only_primary_streams) {
  AudioStreamsOverview.Clear();
  for (int i = 0; i < PlayItems.Count(); ++i) {
    const TVscHdPlayItem& item = *PlayItems.Items(i);
    if (use_only_selected_items && !item.Selected) continue;
    merge_into_overview(AudioStreamsOverview, item.PrimaryAudioStreams, item, EStnType::stPrimaryAudio,
                        is_hard_merge);
    if (!parse_only_primary_streams)
      merge_into_overview(AudioStreamsOverview, item.SecondaryAudioStreams, item, EStnType::stSecondaryAudio,
                          is_hard_merge);
  }
  return hdOK;
}

EHdError TVscHdPlaylist::UpDateSubtitleStreamCollection(bool is_hard_merge, bool use_only_selected_items,
                                                        bool parse_only_primary_streams) {
  PgStreamsOverview.Clear();
  for (int i = 0; i < PlayItems.Count(); ++i) {
    const TVscHdPlayItem& item = *PlayItems.Items(i);
    if (use_only_selected_items && !item.Selected) continue;
    merge_into_overview(PgStreamsOverview, item.PGStreams, item, EStnType::stPresentationGraphics, is_hard_merge);
    if (!parse_only_primary_streams)
      merge_into_overview(PgStreamsOverview, item.PiPStreams, item, EStnType::stPiP, is_hard_merge);
  }
  return hdOK;
}

void TVscHdPlaylist::UpdateChaptersOverview() {
  ChaptersOverview.Clear();
  int64_t offset = 0;
  for (int i = 0; i < PlayItems.Count(); ++i) {
    const TVscHdPlayItem& item = *PlayItems.Items(i);
    for (int c = 0; c < item.Chapters.Count(); ++c) {
      TVscChapter* copy = ChaptersOverview.AddChapterCopy(*item.Chapters.Items(c));
      copy->MarkTimeStamp += offset - int64_t{item.inTime};
    }
    offset += int64_t{item.outTime} - int64_t{item.inTime};
  }
}

// --- playlist: copies ---------------------------------------------------------------

void TVscHdPlaylist::AssignTo(TCollectionItem& target) const {
  auto* dest = dynamic_cast<TVscHdPlaylist*>(&target);
  if (dest == nullptr) raise_unable_to_assign(*this, target);
  if (dest == this) return;
  dest->ChapterFrequency = ChapterFrequency;
  ChaptersOverview.AssignTo(dest->ChaptersOverview);
  dest->Expanded = Expanded;
  dest->Focused = Focused;
  dest->FGUID = FGUID;
  dest->Hidden = Hidden;
  dest->FBuilderKind = FBuilderKind;
  dest->MenuPageIndex = MenuPageIndex;
  PlayItems.AssignTo(dest->PlayItems);
  dest->PlaylistPath = PlaylistPath;
  dest->Selected = Selected;
  dest->AudioMixFlag = AudioMixFlag;
  dest->isChapterForEachPlayItem = isChapterForEachPlayItem;
  dest->LosslessBypassFlag = LosslessBypassFlag;
  dest->PlaybackCount = PlaybackCount;
  dest->PlaybackType = PlaybackType;
  dest->SetIsPlayAllPlaylist(FIsPlayAllPlaylist);
  dest->SetIsPlayAllBonusesPlaylist(FIsPlayAllBonusesPlaylist);
  dest->DefaultAudioStream = DefaultAudioStream;
  dest->DefaultVideoStream = DefaultVideoStream;
  dest->DefaultPgStream = DefaultPgStream;
  dest->FBuilderKind = FBuilderKind;
  SubPaths.AssignTo(dest->SubPaths);
  PlaylistMeta.AssignTo(dest->PlaylistMeta);
  dest->RandomAccessFlag = RandomAccessFlag;
  dest->UOMask = UOMask;
}

void TVscHdPlaylist::AssignTo(TblkAppInfoPlayList& target) const {
  target.SetAudioMixFlag(AudioMixFlag);
  target.SetLosslessBypassFlag(LosslessBypassFlag);
  target.PlaybackType = PlaybackType;
  target.PlaybackCount = PlaybackCount;
  target.SetRandomAccessFlag(RandomAccessFlag);
  target.blkUOMaskTable = UOMask;
}

EHdError TVscHdPlaylist::AssignTo(THdPlayList& target) const {
  const int count = Collection() != nullptr ? Collection()->Count() : 1;
  // A cancel answered to a notification stops the copy with that answer.
  EHdError answer = hdOK;
  const auto notify = [this, &answer](const std::string& name, EHDMessageType kind, int32_t value, int64_t total) {
    if (FProject != nullptr) answer = FProject->NotifyProgress(name, kind, hdOK, value, total);
    return answer == hdOK;
  };
  if (!notify(PlaylistName(), EHDMessageType::hdMsgPlaylistStart, Index(), count)) return answer;
  AssignTo(target.blkAppInfoPlayList);
  PlaylistMeta.AssignTo(target.PlayListExtensionData);
  SubPaths.AssignTo(target.blkPlayList.SubPaths);
  target.TypeIndicator = "MPLS";
  target.TypeIndicator2 = "0200";
  target.PlaylistFileName = PlayListFileName();
  target.Is3D = Is3D() ? E3dState::tdYes : E3dState::tdNo;
  target.blkPlayList.PlayItems.Clear();
  target.blkPlayListMarks.Clear();
  for (int i = 0; i < PlayItems.Count(); ++i) {
    const TVscHdPlayItem& item = *PlayItems.Items(i);
    if (item.Enabled() == hdcsNo) continue;
    if (!notify(item.SourceLocationPath, EHDMessageType::hdMsgClipInfGen, i, PlayItems.Count())) return answer;
    item.AssignTo(target.blkPlayList.PlayItems.add());
    // Disabled play items are left out, so a chapter refers to the play
    // item as written, not to its place among the controller's play items.
    const auto written = static_cast<uint16_t>(target.blkPlayList.PlayItems.Count() - 1);
    for (int c = 0; c < item.Chapters.Count(); ++c) {
      target.blkPlayListMarks.addChapter(*item.Chapters.Items(c)).RefToPlayItemId = written;
      if (!notify({}, EHDMessageType::hdMsgChptGen, c, item.Chapters.Count())) return answer;
    }
  }
  notify(PlaylistName(), EHDMessageType::hdMsgPlaylistEnd, Index(), count);
  return answer;
}

// --- playlist: texts ----------------------------------------------------------------

std::string TVscHdPlaylist::ShortLog() {
  std::string text = Format("%s %s", {path_extract_name(PlaylistPath), seconds_to_text(DurationInSeconds(), "hh:nn:ss")});
  UpDateVideoStreamsCollection(true);
  UpDateAudioStreamsCollection(true, false, false);
  UpDateSubtitleStreamCollection(true, false, false);
  text = Format("%s [V:%d, A:%d, S:%d]",
                {text, VideoStreamsOverview.Count(), AudioStreamsOverview.Count(), PgStreamsOverview.Count()});
  if (VideoStreamsOverview.Count() > 0) text += " | Video: " + short_texts(VideoStreamsOverview, "");
  if (AudioStreamsOverview.Count() > 0) text += " | Audio: " + short_texts(AudioStreamsOverview, "");
  if (PgStreamsOverview.Count() > 0) text += " | PG: " + short_texts(PgStreamsOverview, "");
  return text + " | " + PlayItems.ToString();
}

void TVscHdPlaylist::DetailedLog(bool full_detail, const std::vector<std::string>& log_keys) {
  const auto line = [&](const std::string& text) {
    if (!log_keys.empty()) multi_logger().Log(log_keys, text);
  };
  line(Format("Path:            %s", {path_extract_name(PlaylistPath)}));
  line(Format("Duration:        %s", {strDuration()}));
  line(PlayItems.ToString());
  if (ChaptersOverview.Count() == 0) UpdateChaptersOverview();
  UpDateVideoStreamsCollection(true);
  UpDateAudioStreamsCollection(true, false, false);
  UpDateSubtitleStreamCollection(true, false, false);
  const auto overview = [&](const char* caption, const char* counted, const auto& entries) {
    if (full_detail) {
      line(caption);
      for (int i = 0; i < entries.Count(); ++i) line(Format("%s", {entries.Items(i)->ToString()}));
    } else {
      line(Format(counted, {entries.Count(), short_texts(entries, ", ")}));
    }
  };
  overview("Video streams:", "Video streams (%d): %s", VideoStreamsOverview);
  overview("Audio streams:", "Audio streams (%d): %s", AudioStreamsOverview);
  overview("PG streams:", "PG streams (%d): %s", PgStreamsOverview);
  line(Format("%s", {ChaptersOverview.ToString()}));
  line(Format("%s", {PlayItems.ToString()}));
}

// --- the collection -----------------------------------------------------------------

TVscHdPlaylist* TVscHdPlaylistsCollection::AddPlayList(
    const std::string& name, EHDCheckState enabled, bool is_chapter_for_each_play_item, uint32_t chapter_frequency,
    uint8_t play_back_type, uint16_t playback_count, uint8_t lossless_bypass_flag, int32_t random_access_flag,
    uint8_t audio_mix_flag, uint8_t day_light_saving_time_flag, uint8_t half_hour_flag, uint16_t maker_id,
    uint16_t maker_model_code, uint8_t playlist_character_set, const std::string& /*play_list_name*/,
    uint16_t ref_to_menu_thumbnail_index, uint8_t time_zone_sign, uint8_t time_zone_value) {
  TVscHdPlaylist* playlist = Add();
  playlist->AudioMixFlag = audio_mix_flag;
  playlist->ChapterFrequency = chapter_frequency;
  playlist->SetEnabled(enabled);
  playlist->isChapterForEachPlayItem = is_chapter_for_each_play_item;
  playlist->LosslessBypassFlag = lossless_bypass_flag;
  playlist->PlaybackCount = playback_count;
  playlist->PlaybackType = play_back_type;
  playlist->SetPlaylistName(!name.empty() ? name : "Playlist " + std::to_string(Count()));
  playlist->RandomAccessFlag = static_cast<uint8_t>(random_access_flag);
  TVscPlaylistMeta& meta = playlist->PlaylistMeta;
  meta.DayLightSavingTimeFlag = day_light_saving_time_flag;
  meta.HalfHourFlag = half_hour_flag;
  meta.MakerID = maker_id;
  meta.MakerModelCode = maker_model_code;
  meta.PlayListCharacterSet = playlist_character_set;
  meta.RecordTimeAndDate = Now();
  meta.RefToMenuThumbnailIndex = ref_to_menu_thumbnail_index;
  meta.TimeZoneSign = time_zone_sign;
  meta.TimeZoneValue = time_zone_value;
  playlist->SetGUIDText(guid_to_text(new_random_guid()));
  return playlist;
}

TVscHdPlaylist* TVscHdPlaylistsCollection::FindByGUID(std::string_view guid_text) const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->GUIDText() == guid_text) return Items(i);
  return nullptr;
}

bool TVscHdPlaylistsCollection::FirstInKind(const TVscHdPlaylist& source, TVscHdPlaylist*& target) const {
  target = nullptr;
  for (int i = 0; i < Count() && target == nullptr; ++i)
    if (Items(i)->BuilderKind() == source.BuilderKind()) target = Items(i);
  return target != nullptr;
}

bool TVscHdPlaylistsCollection::NextInKind(const TVscHdPlaylist& source, TVscHdPlaylist*& target) const {
  target = nullptr;
  for (int i = source.Index() + 1; i > 0 && i < Count() && target == nullptr; ++i)
    if (Items(i)->BuilderKind() == source.BuilderKind()) target = Items(i);
  return target != nullptr;
}

int TVscHdPlaylistsCollection::GetCountByStyle(EVsPlaylistKind menu_style) const {
  int count = 0;
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->BuilderKind() == menu_style) ++count;
  return count;
}

int TVscHdPlaylistsCollection::GetCountByStyles(EVsPlaylistKinds menu_styles) const {
  int count = 0;
  for (int i = 0; i < Count(); ++i)
    if (menu_styles.contains(Items(i)->BuilderKind())) ++count;
  return count;
}

std::string TVscHdPlaylistsCollection::KindSetToText() const { return disc_analysis_flags_text(KindSet); }

int64_t TVscHdPlaylistsCollection::FileSize() const {
  const auto* controller = dynamic_cast<const THdVsController*>(Owner());
  std::vector<std::string> counted;
  int64_t sum = 0;
  for (int p = 0; p < Count(); ++p) {
    // A cancel ends the sum with what was counted so far.
    if (controller != nullptr && controller->NotifyProgress({}, EHDMessageType::hdMsgPrjSizeCalc, hdOK, p, Count()) != hdOK)
      break;
    const TVscHdPlaylist& playlist = *Items(p);
    if (playlist.Enabled() == hdcsNo) continue;
    for (int i = 0; i < playlist.PlayItems.Count(); ++i) {
      const TVscHdPlayItem& item = *playlist.PlayItems.Items(i);
      if (item.Enabled() != hdcsNo && counted_once(counted, item.SourceLocationPath)) sum += item.FileSize;
    }
  }
  return sum;
}

EHdError TVscHdPlaylistsCollection::Trim() {
  for (int p = 0; p < Count();) {
    TVscHdPlaylist& playlist = *Items(p);
    const EHDCheckState state = playlist.Enabled();
    if (state == hdcsNo) {
      Delete(p);
      continue;
    }
    if (state == hdcsChilds)
      for (int i = playlist.PlayItems.Count() - 1; i >= 0; --i)
        if (playlist.PlayItems.Items(i)->Enabled() == hdcsNo) playlist.PlayItems.Delete(i);
    ++p;
  }
  for (int p = 0; p < Count(); ++p) {
    TVscHdPlaylist& playlist = *Items(p);
    for (int i = 0; i < playlist.PlayItems.Count(); ++i) {
      TVscHdPlayItem& item = *playlist.PlayItems.Items(i);
      if (item.Enabled() != hdcsChilds) continue;
      for (TVscStreamsCollectionBase* list : std::initializer_list<TVscStreamsCollectionBase*>{
               &item.PrimaryVideoStreams, &item.PrimaryAudioStreams, &item.PGStreams, &item.IGStreams,
               &item.SecondaryVideoStreams, &item.SecondaryAudioStreams, &item.PiPStreams})
        for (int s = list->Count() - 1; s >= 0; --s)
          if (list->Stream(s)->Enabled() != hdcsYes) list->Delete(s);
      item.SetEnabled(hdcsYes);
    }
  }
  return hdOK;
}

void TVscHdPlaylistsCollection::AssignTo(TVscHdPlaylistsCollection& dest) const {
  if (&dest == this) return;
  dest.Clear();
  dest.Expanded = Expanded;
  dest.Focused = Focused;
  dest.Selected = Selected;
  dest.KindSet = KindSet;
  for (int i = 0; i < Count(); ++i) Items(i)->AssignTo(*dest.Add());
}

EHdError TVscHdPlaylistsCollection::AssignTo(THDPlayListCollection& dest) const {
  dest.Clear();
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->Enabled() != hdcsNo)
      if (const EHdError result = Items(i)->AssignTo(dest.add()); result != hdOK) return result;
  return hdOK;
}

}  // namespace qel
