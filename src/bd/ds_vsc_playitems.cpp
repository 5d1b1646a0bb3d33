#include "bd/ds_vsc_playitems.h"

#include <cstdlib>
#include <memory>

#include "bd/ds_model_bdmv_clipinf.h"
#include "bd/ds_model_bdmv_file_managers.h"
#include "bd/ds_model_bdmv_structure.h"
#include "bd/ds_vsc_controller.h"
#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"
#include "core/utils_text.h"
#include "core/various_utils.h"
#include "dvd/fileSystem_Udf.h"
#include "log/log_interfaces.h"
#include "os/path_utils.h"

namespace qel {

QEL_CLASS_PROPS(TVscAngle) { return {QEL_P(ClipinformationFileName)}; }
QEL_CLASS_PROPS(TVscAngleCollection) { return {}; }
QEL_CLASS_PROPS(TVscPlayItemBase) {
  return {QEL_P(ConnectionCondition), QEL_P(FileSize), QEL_P(inTime), QEL_P(outTime), QEL_P(OriginalStructurePath),
          QEL_P(SourceLocationPath)};
}
QEL_CLASS_PROPS(TVscHdPlayItem) { return {QEL_P(stillMode), QEL_P(StillTime), QEL_P(isDivergence)}; }
QEL_CLASS_PROPS(TVscHdPlayItemsCollection) { return {}; }
QEL_CLASS_PROPS(TVscGUID) { return {}; }
QEL_CLASS_PROPS(TVscGUIDCollection) { return {}; }
QEL_CLASS_PROPS(TVscClipFile) { return {QEL_P(RefCount), QEL_P(SourceLocationPath), QEL_P(OriginalStructurePath)}; }
QEL_CLASS_PROPS(TVscClipFilesCollection) { return {}; }
QEL_CLASS_PROPS(TVscMicroPlayItem) { return {}; }
QEL_CLASS_PROPS(TVscMicroPlayItemsCollection) { return {}; }

using enum EHDCheckState;
using enum EHdError;

namespace {

// (out - in) x 200 / 9: microseconds of a 45 kHz span.
int64_t span_microseconds(uint32_t in_time, uint32_t out_time) {
  return static_cast<int64_t>(static_cast<uint32_t>(out_time - in_time)) * 200 / 9;
}

// The rank of a picture format in the quality split: 2160p best, then 1080p,
// 720p, 1080i, 576p, 480p, 576i, 480i; a format the model does not know
// ranks below them all.
int split_rank(const TStreamAttributeVideo& video) {
  if (video.VideoFormat == 8) return 7;
  const uint8_t quality = video.VideoQuality();
  return quality == 255 ? -1 : quality;
}

// Appends one STN entry for stream to list, with an attribute of class A.
template <class Pair, class List, class A, class Fill>
void add_stn_entry(List& list, const TVscStreamBase& stream, Fill&& fill) {
  Pair& pair = list.add();
  pair.StreamAttribute.streamCodingType = stream.streamCodingType;
  auto attribute = std::make_unique<A>();
  fill(*attribute);
  pair.StreamAttribute.StreamAttributeDefinition = std::move(attribute);
  if (stream.IsExternal()) {
    pair.StreamEntry.SetType(2);
    auto& entry = static_cast<TStreamEntryTypeTwo&>(*pair.StreamEntry.StreamEntryDefinition);
    entry.RefToStreamPIDOfSubClip = stream.PID;
    entry.RefToSubClipEntryId = stream.RefToSubClipEntryId();
    entry.RefToSubPathId = stream.RefToSubPathId();
  } else {
    pair.StreamEntry.SetType(1);
    static_cast<TStreamEntryTypeOne&>(*pair.StreamEntry.StreamEntryDefinition).RefToStreamPIDOfMainClip = stream.PID;
  }
}

// Whether a stream goes into the playlist file: enabled, and, when external,
// with its sub play item still there (and, for the secondary and PiP lists,
// not external at all).
bool stn_writes(const TVscStreamBase& stream, bool external_allowed) {
  if (stream.Enabled() == hdcsNo) return false;
  if (!stream.IsExternal()) return true;
  return external_allowed && stream.SubPlayItem() != nullptr;
}

template <class Pair, class List>
void add_video_entries(List& list, const TVscVideoStreamsCollection& streams, bool external_allowed) {
  for (int i = 0; i < streams.Count(); ++i) {
    const TVscVideoStream& s = *streams.Items(i);
    if (!stn_writes(s, external_allowed)) continue;
    add_stn_entry<Pair, List, TStreamAttributeVideo>(list, s, [&](TStreamAttributeVideo& a) {
      a.AspectRatio = s.StreamAttribute.AspectRatio;
      a.CCFlag = s.StreamAttribute.CCFlag;
      a.FrameRate = s.StreamAttribute.FrameRate;
      a.VideoFormat = s.StreamAttribute.VideoFormat;
    });
  }
}

template <class Pair, class List>
void add_audio_entries(List& list, const TVscAudioStreamsCollection& streams, bool external_allowed) {
  for (int i = 0; i < streams.Count(); ++i) {
    const TVscAudioStream& s = *streams.Items(i);
    if (!stn_writes(s, external_allowed)) continue;
    add_stn_entry<Pair, List, TStreamAttributeAudio>(list, s, [&](TStreamAttributeAudio& a) {
      a.AudioLanguageCode = s.StreamAttribute.AudioLanguageCode;
      a.AudioPresentationType = s.StreamAttribute.AudioPresentationType;
      a.SamplingFrequency = s.StreamAttribute.SamplingFrequency;
    });
  }
}

void add_pg_entries(THDStreamInfoPairCollection& list, const TVscPgStreamsCollection& streams, bool external_allowed) {
  for (int i = 0; i < streams.Count(); ++i) {
    const TvscPgStream& s = *streams.Items(i);
    if (!stn_writes(s, external_allowed)) continue;
    add_stn_entry<TStreamInfoPair, THDStreamInfoPairCollection, TStreamAttributeOverlayBitmap>(
        list, s, [&](TStreamAttributeOverlayBitmap& a) { a.OBLanguageCode = s.StreamAttribute.OBLanguageCode; });
  }
}

void add_ig_entries(THDStreamInfoPairCollection& list, const TVscIgStreamsCollection& streams) {
  for (int i = 0; i < streams.Count(); ++i) {
    const TVscIgStream& s = *streams.Items(i);
    if (!stn_writes(s, true)) continue;
    add_stn_entry<TStreamInfoPair, THDStreamInfoPairCollection, TStreamAttributeMenu>(
        list, s, [&](TStreamAttributeMenu& a) { a.MBLanguageCode = s.StreamAttribute.MBLanguageCode; });
  }
}

}  // namespace

// --- angles ---------------------------------------------------------------------

void TVscAngle::AssignTo(TCollectionItem& target) const {
  auto* angle = dynamic_cast<TVscAngle*>(&target);
  if (angle == nullptr) raise_assign_error(*this, target);
  angle->ClipCodecIdentifier = ClipCodecIdentifier;
  angle->ClipinformationFileName = ClipinformationFileName;
  angle->RefToSTCID = RefToSTCID;
}

TVscAngle* TVscAngleCollection::AddAngle(const std::string& clip_name, const std::string& codec_identifier,
                                         uint8_t ref_to_stc_id) {
  TVscAngle* angle = Add();
  angle->ClipinformationFileName = clip_name;
  angle->ClipCodecIdentifier = codec_identifier;
  angle->RefToSTCID = ref_to_stc_id;
  return angle;
}

void TVscAngleCollection::AssignTo(TVscAngleCollection& dest) const {
  if (&dest == this) return;
  dest.isDifferentAudios = isDifferentAudios;
  dest.isSeamlessAngleChange = isSeamlessAngleChange;
  dest.Clear();
  for (int i = 0; i < Count(); ++i) Items(i)->AssignTo(*dest.Add());
}

// --- the play-item base ---------------------------------------------------------

TVscPlayItemBase::TVscPlayItemBase(THDProjectOwnedCollection& collection)
    : THDProjectCollectionItem(collection),
      FGUID(new_random_guid()),
      FPlaylist(dynamic_cast<TVscHdPlaylist*>(collection.Owner())) {}

TVscPlayItemBase::~TVscPlayItemBase() {
  if (FPlaylist != nullptr && FPlaylist->Project() != nullptr)
    FPlaylist->Project()->ClipFilesCollection.Release(FClipGUID);
}

void TVscPlayItemBase::SetStaticData(const std::string& source_path, const std::string& structure_path,
                                     EMovieType source_type, int64_t file_size) {
  if (FPlaylist != nullptr && FPlaylist->Project() != nullptr) {
    TVscClipFilesCollection& clips = FPlaylist->Project()->ClipFilesCollection;
    const TGUID previous = FClipGUID;
    const TGUID clip = clips.addInit(source_path, structure_path, source_type, file_size, GUIDText())->GUID;
    // A play item counts once: the clip it used before (the same one when
    // the path is unchanged) gives back its registration.
    clips.Release(previous);
    FClipGUID = clip;
  }
  SourceLocationPath = source_path;
  OriginalStructurePath = structure_path;
  sourceType = source_type;
  FileSize = file_size;
}

std::string TVscPlayItemBase::PlayItemName() const {
  return FPlayItemName.empty() ? path_extract_name(SourceLocationPath) : FPlayItemName;
}

// --- the BD play item -----------------------------------------------------------

TVscHdPlayItem::TVscHdPlayItem(THDProjectOwnedCollection& collection) : TVscPlayItemBase(collection) {
  mark_changed();
}

TVscHdPlayItem::~TVscHdPlayItem() { mark_changed(); }

void TVscHdPlayItem::mark_changed() {
  if (FPlaylist == nullptr) return;
  FPlaylist->IsSizeChanged = true;
  FPlaylist->IsDurationChanged = true;
  if (FPlaylist->Project() != nullptr) FPlaylist->Project()->IsSizeChanged = true;
}

template <class F>
void TVscHdPlayItem::for_each_list(F&& f) const {
  f(PrimaryVideoStreams);
  f(PrimaryAudioStreams);
  f(SecondaryVideoStreams);
  f(SecondaryAudioStreams);
  f(PGStreams);
  f(IGStreams);
  f(PiPStreams);
}

EHDCheckState TVscHdPlayItem::Enabled() const {
  if (!FIsCheckStateChanged) return FEnabled;
  FIsCheckStateChanged = false;
  bool all_no = true, all_yes = true;
  for_each_list([&](const TVscStreamsCollectionBase& list) {
    if (list.Count() == 0) return;
    const EHDCheckState state = list.Enabled();
    if (state != hdcsNo) all_no = false;
    if (state != hdcsYes) all_yes = false;
  });
  EHDCheckState state = hdcsChilds;
  if (all_no) state = hdcsNo;
  if (all_yes) state = hdcsYes;
  FEnabled = state;
  return state;
}

void TVscHdPlayItem::SetEnabled(EHDCheckState value) {
  if (value == FEnabled) return;
  if (value != hdcsChilds)
    for (TVscStreamsCollectionBase* list :
         std::initializer_list<TVscStreamsCollectionBase*>{&PrimaryAudioStreams, &PrimaryVideoStreams,
                                                           &SecondaryAudioStreams, &SecondaryVideoStreams, &PiPStreams,
                                                           &IGStreams, &PGStreams})
      list->SetEnabled(value);
  FEnabled = value;
  mark_changed();
  if (FPlaylist != nullptr) FPlaylist->updateEnabledState();
}

void TVscHdPlayItem::updateEnabledState() {
  FIsCheckStateChanged = true;
  mark_changed();
  if (FPlaylist != nullptr) FPlaylist->updateEnabledState();
}

int TVscHdPlayItem::streamCount() const {
  int count = 0;
  for_each_list([&](const TVscStreamsCollectionBase& list) { count += list.Count(); });
  return count;
}

int TVscHdPlayItem::EnabledStreamsCount() const {
  int count = 0;
  for_each_list([&](const TVscStreamsCollectionBase& list) { count += list.EnabledStreamsCount(); });
  return count;
}

bool TVscHdPlayItem::hasExternalStreams() const {
  bool any = false;
  for_each_list([&](const TVscStreamsCollectionBase& list) { any = any || list.hasExternalStreams(); });
  return any;
}

bool TVscHdPlayItem::areStreamsSupported() const {
  bool all = true;
  for_each_list([&](const TVscStreamsCollectionBase& list) { all = all && list.areStreamsSupported(); });
  return all;
}

bool TVscHdPlayItem::hasStreamWithPidX(uint16_t pid) const {
  bool found = false;
  for_each_list([&](const TVscStreamsCollectionBase& list) {
    for (int i = 0; i < list.Count() && !found; ++i) found = list.Stream(i)->PID == pid;
  });
  return found;
}

std::string TVscHdPlayItem::FileName() const {
  const THdVsController* controller = FPlaylist != nullptr ? FPlaylist->Project() : nullptr;
  if (controller == nullptr) return {};
  if (controller->MuxerMode) return strip_last_ext(path_extract_name(SourceLocationPath));
  const TVscClipFile* clip = controller->ClipFilesCollection.FindByGUID(FClipGUID);
  return clip != nullptr ? clip->FileName() : std::string();
}

void TVscHdPlayItem::AddMissingStreamsFromPlayItem(const TVscHdPlayItem& source, bool add_external_streams) {
  const auto add_missing = [&](const TVscStreamsCollectionBase& from, TVscStreamsCollectionBase& to) {
    for (int i = 0; i < from.Count(); ++i) {
      const TVscStreamBase& stream = *from.Stream(i);
      if (hasStreamWithPidX(stream.PID)) continue;
      if (!add_external_streams && stream.IsExternal()) continue;
      stream.AssignTo(*to.TCollection::Add());
    }
  };
  add_missing(source.PrimaryVideoStreams, PrimaryVideoStreams);
  add_missing(source.PrimaryAudioStreams, PrimaryAudioStreams);
  add_missing(source.SecondaryVideoStreams, SecondaryVideoStreams);
  add_missing(source.SecondaryAudioStreams, SecondaryAudioStreams);
  add_missing(source.PGStreams, PGStreams);
  add_missing(source.IGStreams, IGStreams);
  add_missing(source.PiPStreams, PiPStreams);
}

void TVscHdPlayItem::SortStreams() {
  PrimaryVideoStreams.SortStreams();
  PrimaryAudioStreams.SortStreams();
  SecondaryVideoStreams.SortStreams();
  SecondaryAudioStreams.SortStreams();
  PGStreams.SortStreams();
  IGStreams.SortStreams();
  PiPStreams.SortStreams();
}

void TVscHdPlayItem::LinkExternalStream(const TVscStreamBase& stream) {
  const TVscHdPlayItem* source = stream.PlayItem();
  if (FPlaylist == nullptr || source == nullptr) return;
  TVscSubPath* path = FPlaylist->SubPaths.Add();
  TVscSubPlayItem* sub = path->SubPlayItems.Add();
  sub->TimeIn = source->inTime;
  sub->TimeOut = source->outTime;
  sub->SetClipinformationFileName(source->FileName());
  sub->SourceClpiPath = source->SourceLocationPath;
  sub->SyncPlayItemId = 0;
  sub->SyncPts = source->inTime;
  ConnectionCondition = 1;
  TVscStreamBase* copy = nullptr;
  switch (stream.StreamCategory()) {
    case 0:
      copy = PrimaryVideoStreams.Add();
      path->SubPathType = 5;
      break;
    case 1:
      copy = PrimaryAudioStreams.Add();
      path->SubPathType = 5;
      break;
    case 2:
      copy = IGStreams.Add();
      path->SubPathType = 3;
      break;
    default:
      copy = PGStreams.Add();
      path->SubPathType = 4;
      break;
  }
  stream.AssignTo(*copy);
  copy->SetSubPlayItem(sub);
}

void TVscHdPlayItem::AssignFromClipInf(THdClipInformationFile& clip) {
  const TSTCSequence* sequence = clip.blkSequenceInfo.Count() > 0 ? clip.blkSequenceInfo.GetItem(0) : nullptr;
  inTime = sequence != nullptr ? sequence->PresentationStartTime : 0;
  outTime = sequence != nullptr ? sequence->PresentationEndTime : 0;
  SetStaticData(clip.SourceM2TSLocation, clip.OriginalStructurePath, EMovieType::m2tsClipInf, clip.FileSize());
  TSRecordingRate = clip.blkClipInfo.TSRecordingRate;
  clipStreamType = clip.blkClipInfo.ClipstreamType;
  for (int i = 0; i < clip.blkProgramInfo.Count(); ++i) {
    const TblkStreamCodingInfo& info = *clip.blkProgramInfo.GetItem(i);
    const auto tag = static_cast<unsigned>(info.streamCodingType);
    TVscStreamBase* stream = nullptr;
    if (tag <= 6)
      stream = PrimaryVideoStreams.Add();
    else if (tag <= 17)
      stream = PrimaryAudioStreams.Add();
    else if (tag <= 19)
      stream = SecondaryAudioStreams.Add();
    else if (tag <= 21)
      stream = PGStreams.Add();
    else if (tag == 22)
      stream = IGStreams.Add();
    if (stream != nullptr) stream->AssignFromCodingInfo(info);
  }
  Duration = span_microseconds(inTime, outTime);
  DurationInSeconds = static_cast<float>(Duration) / 1'000'000.0f;
  strDuration = seconds_to_text(DurationInSeconds, "hh:nn:ss.zzz");
}

void TVscHdPlayItem::AssignTo(TCollectionItem& target) const {
  auto* dest = dynamic_cast<TVscHdPlayItem*>(&target);
  if (dest == nullptr) raise_assign_error(*this, target);
  if (dest == this || sourceType != EMovieType::m2tsClipInf) return;
  dest->Expanded = Expanded;
  dest->Focused = Focused;
  dest->Selected = Selected;
  Angles.AssignTo(dest->Angles);
  Chapters.AssignTo(dest->Chapters);
  dest->clipStreamType = clipStreamType;
  dest->ConnectionCondition = ConnectionCondition;
  dest->Duration = Duration;
  dest->DurationInSeconds = DurationInSeconds;
  dest->strDuration = strDuration;
  dest->inTime = inTime;
  dest->Is3D = Is3D;
  dest->outTime = outTime;
  dest->TSRecordingRate = TSRecordingRate;
  dest->SetStaticData(SourceLocationPath, OriginalStructurePath, sourceType, FileSize);
  dest->stillMode = stillMode;
  dest->StillTime = StillTime;
  dest->isDivergence = isDivergence;
  PrimaryAudioStreams.AssignTo(dest->PrimaryAudioStreams);
  PrimaryVideoStreams.AssignTo(dest->PrimaryVideoStreams);
  SecondaryAudioStreams.AssignTo(dest->SecondaryAudioStreams);
  SecondaryVideoStreams.AssignTo(dest->SecondaryVideoStreams);
  PiPStreams.AssignTo(dest->PiPStreams);
  IGStreams.AssignTo(dest->IGStreams);
  PGStreams.AssignTo(dest->PGStreams);
  dest->UOMask = UOMask;
  dest->FEnabled = Enabled();
  dest->FIsCheckStateChanged = FIsCheckStateChanged;
  dest->FGUID = FGUID;
  // A destination registered with a controller keeps the clip file it was
  // just counted in (the source's own clip in the same controller); taking
  // the source's would leave that count behind when the source is elsewhere.
  const bool registered = dest->FPlaylist != nullptr && dest->FPlaylist->Project() != nullptr;
  if (!registered) dest->FClipGUID = FClipGUID;
  dest->FPlayItemName = FPlayItemName;
}

void TVscHdPlayItem::AssignTo(TPlayItem& target) const {
  target.blkUOMaskTable = UOMask;
  target.Is3D = Is3D;
  target.ClipinformationFileName = FileName();
  target.ClipCodecIdentifier = "M2TS";
  target.ConnectionCondition = ConnectionCondition;
  target.RefToSTCID = 0;
  target.InTime = inTime;
  target.OutTime = outTime;
  target.PlayItemRandomAccesFlag = 0;
  target.SetSourceClipInfPath(SourceLocationPath);
  target.OriginalStructurePath = OriginalStructurePath;
  target.StillMode = stillMode;
  target.StillTime = StillTime;
  for (int i = 0; i < Angles.Count(); ++i) {
    const TVscAngle& angle = *Angles.Items(i);
    target.AngleCollection.AddAngle(angle.ClipinformationFileName, angle.ClipCodecIdentifier, angle.RefToSTCID);
  }
  FillSTNTable(target.blkSTNTable, true);
}

void TVscHdPlayItem::FillSTNTable(TblkSTNTable& stn, bool external_main_streams) const {
  add_video_entries<TStreamInfoPair>(stn.PrimaryVideoStreamEntries, PrimaryVideoStreams, external_main_streams);
  add_audio_entries<TStreamInfoPair>(stn.PrimaryAudioStreamEntries, PrimaryAudioStreams, external_main_streams);
  add_pg_entries(stn.PGStreamEntries, PGStreams, external_main_streams);
  add_pg_entries(stn.PiPPGTextSTStreamEntry, PiPStreams, false);
  add_ig_entries(stn.IGStreamEntries, IGStreams);
  add_video_entries<TSecondaryVideoStreamInfoPair>(stn.SecondaryVideoStreamEntry, SecondaryVideoStreams, false);
  add_audio_entries<TSecondaryAudioStreamInfoPair>(stn.SecondaryAudioStreamEntry, SecondaryAudioStreams, false);
}

std::string TVscHdPlayItem::ToString() const {
  return "[" + std::to_string(Index()) + ": " + file_name_no_ext(SourceLocationPath) + ": " +
         seconds_to_text(DurationInSeconds, "hh:nn:ss") + "]";
}

EHdError TVscHdPlayItem::RemoveChapter(uint32_t mark_time_stamp) {
  if (Chapters.Count() == 0) return hdPlaylistChapterError;
  int nearest = 0;
  int64_t best = INT64_MAX;
  for (int i = 0; i < Chapters.Count(); ++i) {
    const int64_t distance = std::llabs(Chapters.Items(i)->MarkTimeStamp - static_cast<int64_t>(mark_time_stamp));
    if (distance < best) {
      best = distance;
      nearest = i;
    }
  }
  Chapters.Delete(nearest);
  return hdOK;
}

EHdError TVscHdPlayItem::SortAndTrimChapters() {
  bool moved = Chapters.Count() >= 2;
  while (moved) {
    moved = false;
    for (int i = 0; i + 1 < Chapters.Count(); ++i)
      if (Chapters.Items(i + 1)->MarkTimeStamp < Chapters.Items(i)->MarkTimeStamp) {
        Chapters.Move(i, i + 1);
        moved = true;
      }
  }
  for (int i = 1; i < Chapters.Count();)
    if (Chapters.Items(i)->MarkTimeStamp == Chapters.Items(i - 1)->MarkTimeStamp)
      Chapters.Delete(i);
    else
      ++i;
  return hdOK;
}

void TVscHdPlayItem::split_video_quality() {
  if (PrimaryVideoStreams.Count() < 2) return;
  int best = -2;
  for (int i = 0; i < PrimaryVideoStreams.Count(); ++i)
    best = std::max(best, split_rank(PrimaryVideoStreams.Items(i)->StreamAttribute));
  for (int i = 0; i < PrimaryVideoStreams.Count();) {
    const TVscVideoStream& stream = *PrimaryVideoStreams.Items(i);
    if (split_rank(stream.StreamAttribute) == best) {
      ++i;
      continue;
    }
    stream.AssignTo(*SecondaryVideoStreams.Add());
    PrimaryVideoStreams.Delete(i);
  }
}

// --- the play-item list ---------------------------------------------------------

bool TVscHdPlayItemsCollection::HasAngles() const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->Angles.Count() > 0) return true;
  return false;
}

TVscHdPlayItem* TVscHdPlayItemsCollection::AddPlayItem(const std::string& path, uint32_t in_time, uint32_t out_time,
                                                       uint8_t /*connection_condition*/, uint8_t still_mode,
                                                       uint16_t still_time) {
  TVscHdPlayItem* item = Add();
  item->ErrorStatus = hdOK;
  std::unique_ptr<TAVCHD> set;
  THdClipInformationFile* clip = nullptr;
  // A damaged clip-information file ends its loader with a read error; the
  // play item reports it like any other failed load.
  try {
    if (file_exists(path)) {
      set = std::make_unique<TAVCHD>();
      clip = set->clipInf.add();
      item->ErrorStatus = clip->Load(path, false);
      if (item->ErrorStatus != hdOK) return item;
    } else {
      const size_t split = path.find("<>");
      if (split == std::string::npos) {
        item->ErrorStatus = hdClipInfFileError;
        return item;
      }
      const std::string structure = path.substr(0, split);
      const std::string clip_name = path.substr(split + 2);
      set = std::make_unique<TAVCHD>(structure);
      set->BuildImageTree("");
      const std::string stereo_ext = ssif_ext(set->OutExtSize);
      const TImageTree* tree = set->HdFileManager().ImageTree().get();
      const bool is_3d = !stereo_ext.empty() && tree != nullptr &&
                         tree->FindAnyFileEntry(clip_name + "." + stereo_ext) != nullptr;
      item->ErrorStatus = set->LoadClipInf(clip_name, clip, is_3d);
      if (item->ErrorStatus != hdOK || clip == nullptr) return item;
      clip->OriginalStructurePath = structure;
    }
    item->AssignFromClipInf(*clip);
  } catch (const EStreamError& e) {
    log_add(LK_ERROR, "Clip information \"" + path + "\" is damaged: " + e.what());
    item->ErrorStatus = hdFileErrorRead;
    return item;
  }
  finish_from_clip(*item, *clip, in_time, out_time, still_mode, still_time);
  return item;
}

TVscHdPlayItem* TVscHdPlayItemsCollection::AddPlayItem(const TVscHdPlayItem& source) {
  TVscHdPlayItem* item = Add();
  source.AssignTo(*item);
  item->FGUID = new_random_guid();
  return item;
}

TVscHdPlayItem* TVscHdPlayItemsCollection::AddPlayItem(THdClipInformationFile* clip, uint32_t in_time,
                                                       uint32_t out_time, uint8_t /*connection_condition*/,
                                                       uint8_t still_mode, uint16_t still_time) {
  TVscHdPlayItem* item = Add();
  item->ErrorStatus = hdOK;
  if (clip == nullptr) {
    item->ErrorStatus = hdClipInfFileError;
    return item;
  }
  item->AssignFromClipInf(*clip);
  finish_from_clip(*item, *clip, in_time, out_time, still_mode, still_time);
  return item;
}

TVscHdPlayItem* TVscHdPlayItemsCollection::AddPlayItem(THdClipInformationFile* clip, bool seamless_connection) {
  TVscHdPlayItem* item = Add();
  item->ErrorStatus = hdOK;
  if (clip == nullptr) {
    item->ErrorStatus = hdClipInfFileError;
    return item;
  }
  item->AssignFromClipInf(*clip);
  item->stillMode = 0;
  item->StillTime = 0;
  item->ConnectionCondition = seamless_connection ? 5 : 1;
  return item;
}

void TVscHdPlayItemsCollection::finish_from_clip(TVscHdPlayItem& item, const THdClipInformationFile& clip,
                                                 uint32_t in_time, uint32_t out_time, uint8_t still_mode,
                                                 uint16_t still_time) {
  item.stillMode = still_mode;
  item.StillTime = still_time;
  item.ConnectionCondition = 1;
  const TSTCSequence* sequence = clip.blkSequenceInfo.Count() > 0 ? clip.blkSequenceInfo.GetItem(0) : nullptr;
  item.inTime = in_time != 0 ? in_time : (sequence != nullptr ? sequence->PresentationStartTime : 0);
  item.outTime = out_time != 0 ? out_time : (sequence != nullptr ? sequence->PresentationEndTime : 0);
  // The duration follows the section actually played, not the whole clip.
  item.Duration = span_microseconds(item.inTime, item.outTime);
  item.DurationInSeconds = static_cast<float>(item.Duration) / 1'000'000.0f;
  item.strDuration = seconds_to_text(item.DurationInSeconds, "hh:nn:ss.zzz");
  item.split_video_quality();
}

void TVscHdPlayItemsCollection::AssignTo(TVscHdPlayItemsCollection& dest) const {
  if (&dest == this) return;
  dest.Clear();
  for (int i = 0; i < Count(); ++i) dest.AddPlayItem(*Items(i));
}

std::string TVscHdPlayItemsCollection::ToString() const {
  if (Count() == 0) return "No playitems";
  std::string text = "Playitems (" + std::to_string(Count()) + "): ";
  int run = 0;
  std::string path;
  for (int i = 0; i < Count(); ++i) {
    const TVscHdPlayItem& item = *Items(i);
    if (ansi_compare_text(item.SourceLocationPath, path) != 0) {
      if (run > 0) text += std::to_string(run + 1) + "x";
      text += item.ToString();
      run = 0;
      path = item.SourceLocationPath;
    } else {
      ++run;
    }
  }
  if (run > 0) text += std::to_string(run + 1) + "x" + Last()->ToString();
  return text;
}

// --- clip files -----------------------------------------------------------------

void TVscGUID::AssignTo(TCollectionItem& target) const {
  auto* item = dynamic_cast<TVscGUID*>(&target);
  if (item == nullptr) raise_assign_error(*this, target);
  item->GUID = GUID;
}

TVscGUID* TVscGUIDCollection::addInit(std::string_view guid_text) {
  const TGUID guid = guid_from_text(guid_text);
  TVscGUID* item = Add();
  item->GUID = guid;
  return item;
}

void TVscGUIDCollection::AssignTo(TVscGUIDCollection& dest) const {
  if (&dest == this) return;
  dest.Clear();
  for (int i = 0; i < Count(); ++i) Items(i)->AssignTo(*dest.Add());
}

TVscClipFile::TVscClipFile(THDProjectOwnedCollection& collection)
    : THDProjectCollectionItem(collection), GUID(new_random_guid()) {}

std::string TVscClipFile::FileName() const { return Format("%.5d", {Index()}); }

void TVscClipFile::AssignTo(TCollectionItem& target) const {
  if (dynamic_cast<THdClipInformationFile*>(&target) != nullptr) return;
  auto* clip = dynamic_cast<TVscClipFile*>(&target);
  if (clip == nullptr) raise_assign_error(*this, target);
  if (clip == this) return;
  clip->GUID = GUID;
  clip->FileSize = FileSize;
  clip->OriginalStructurePath = OriginalStructurePath;
  clip->RefCount = RefCount;
  clip->SourceLocationPath = SourceLocationPath;
  clip->sourceType = sourceType;
  LinkedPlayItems.AssignTo(clip->LinkedPlayItems);
}

TVscClipFile* TVscClipFilesCollection::addInit(const std::string& source_path, const std::string& structure_path,
                                               EMovieType source_type, int64_t file_size,
                                               std::string_view guid_text) {
  TVscClipFile* clip = FindBySourceLocation(source_path);
  if (clip != nullptr) {
    ++clip->RefCount;
  } else {
    clip = Add();
    clip->SourceLocationPath = source_path;
    clip->OriginalStructurePath = structure_path;
    clip->sourceType = source_type;
    clip->FileSize = file_size;
    clip->RefCount = 1;
  }
  clip->LinkedPlayItems.addInit(guid_text);
  return clip;
}

bool TVscClipFilesCollection::GetClipInfoByPath(const std::string& path, TVscClipFile*& clip) const {
  clip = nullptr;
  for (int i = 0; i < Count() && clip == nullptr; ++i)
    if (Items(i)->OriginalStructurePath == path) clip = Items(i);
  return clip != nullptr;
}

TVscClipFile* TVscClipFilesCollection::FindBySourceLocation(const std::string& path) const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->SourceLocationPath == path) return Items(i);
  return nullptr;
}

TVscClipFile* TVscClipFilesCollection::FindByGUID(const TGUID& guid) const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->GUID == guid) return Items(i);
  return nullptr;
}

void TVscClipFilesCollection::Release(const TGUID& guid) {
  TVscClipFile* clip = FindByGUID(guid);
  if (clip == nullptr) return;
  if (--clip->RefCount <= 0) Delete(clip->Index());
}

void TVscClipFilesCollection::AssignTo(TVscClipFilesCollection& dest) const {
  if (&dest == this) return;
  dest.Clear();
  for (int i = 0; i < Count(); ++i) Items(i)->AssignTo(*dest.Add());
}

void TVscClipFilesCollection::AssignTo(THDClipInfCollection& dest) const {
  dest.Clear();
  for (int i = 0; i < Count(); ++i) dest.add();
}

// --- micro play items -----------------------------------------------------------

bool TVscMicroPlayItem::Inside(const TVscMicroPlayItem& other) const {
  return SourceLocationPath == other.SourceLocationPath && inTime >= other.inTime && outTime < other.outTime;
}

TVscMicroPlayItem* TVscMicroPlayItemsCollection::Add(const TVscHdPlayItem& item) {
  for (int i = Count() - 1; i >= 0; --i) {
    TVscMicroPlayItem& micro = *Items(i);
    // Only stretches that overlap or touch are one stretch: a section
    // before the stretch with a gap between them is played on its own.
    if (micro.SourceLocationPath != item.SourceLocationPath || micro.outTime < item.inTime ||
        item.outTime < micro.inTime)
      continue;
    micro.inTime = std::min(micro.inTime, item.inTime);
    micro.outTime = std::max(micro.outTime, item.outTime);
    micro.Duration = span_microseconds(micro.inTime, micro.outTime);
    return &micro;
  }
  TVscMicroPlayItem* micro = THDCollectionOf::Add();
  micro->Duration = item.Duration;
  micro->inTime = item.inTime;
  micro->outTime = item.outTime;
  micro->SourceLocationPath = item.SourceLocationPath;
  return micro;
}

}  // namespace qel
