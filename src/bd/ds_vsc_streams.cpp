#include "bd/ds_vsc_streams.h"

#include "bd/ds_model_bdmv_clipinf.h"
#include "bd/ds_vsc_chapters.h"
#include "bd/ds_vsc_controller.h"
#include "bd/ds_vsc_playitems.h"
#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"
#include "log/log_interfaces.h"

namespace qel {

QEL_CLASS_PROPS(TVscStreamBase) { return {QEL_P(PID)}; }
QEL_CLASS_PROPS(TVscVideoStream) { return {}; }
QEL_CLASS_PROPS(TVscAudioStream) { return {}; }
QEL_CLASS_PROPS(TVscIgStream) { return {}; }
QEL_CLASS_PROPS(TvscPgStream) { return {}; }
QEL_CLASS_PROPS(TVscStreamsCollectionBase) { return {}; }
QEL_CLASS_PROPS(TVscVideoStreamsCollection) { return {}; }
QEL_CLASS_PROPS(TVscAudioStreamsCollection) { return {}; }
QEL_CLASS_PROPS(TVscPgStreamsCollection) { return {}; }
QEL_CLASS_PROPS(TVscIgStreamsCollection) { return {}; }
QEL_CLASS_PROPS(TVscStreamsAccessors) { return {}; }
QEL_CLASS_PROPS(TVscStreamsAccessorsCollection) { return {}; }
// What a playlist compares when it merges overview entries without a hard merge.
QEL_CLASS_PROPS(TVscOverviewStreamBase) {
  return {QEL_PGS(IsDefault, IsDefault, SetIsDefault), QEL_P(IsExternal), QEL_P(PID), QEL_PG(StnType, StnType),
          QEL_P(streamCodingType), QEL_P(StreamKind)};
}
QEL_CLASS_PROPS(TVscOverviewVideoStream) {
  return {QEL_P_RO(AspectRatio), QEL_P_RO(CCFlag), QEL_P_RO(FrameRate), QEL_P_RO(VideoFormat)};
}
QEL_CLASS_PROPS(TVscOverviewAudioStream) {
  return {QEL_P(AudioLanguageCode), QEL_P(AudioPresentationType), QEL_P(SamplingFrequency)};
}
QEL_CLASS_PROPS(TVscOverviewPgStream) { return {QEL_P(OBLanguageCode)}; }
QEL_CLASS_PROPS(TVscStreamsOverviewBase) { return {}; }
QEL_CLASS_PROPS(TVscVideoStreamsOverviewCollection) { return {}; }
QEL_CLASS_PROPS(TVscAudioStreamsOverviewCollection) { return {}; }
QEL_CLASS_PROPS(TVscPgStreamsOverviewCollection) { return {}; }

using enum EHDCheckState;

namespace {

// A text made by make, or "" with an error event (prefix and message) when a
// conversion error is raised while it is made.
template <class F>
std::string guarded_text(const char* error_prefix, F&& make) {
  try {
    return make();
  } catch (const EConvertError& e) {
    log_add(LK_ERROR, std::string(error_prefix) + e.what());
    return {};
  }
}

}  // namespace

bool is_stream_coding_supported(ETsStreamTag tag) {
  switch (stream_coding_type_of_tag(tag)) {
    case 0x1B:
    case 0x24:
    case 0x80:
    case 0x81:
    case 0x90:
    case 0x91:
      return true;
    default:
      return false;
  }
}

// --- streams ----------------------------------------------------------------------

TVscStreamBase::TVscStreamBase(THDProjectOwnedCollection& collection)
    : THDProjectCollectionItem(collection), FPlayItem(dynamic_cast<TVscHdPlayItem*>(collection.Owner())) {}

void TVscStreamBase::SetEnabled(EHDCheckState value) {
  if (value == FEnabled) return;
  FEnabled = value;
  if (FPlayItem != nullptr) FPlayItem->updateEnabledState();
}

void TVscStreamBase::SetSubPlayItem(TVscSubPlayItem* value) {
  FSubPlayItem.set(value);
  FIsExternal = value != nullptr;
}

std::string TVscStreamBase::ClipinformationFileName() const {
  const TVscSubPlayItem* sub = IsExternal() ? SubPlayItem() : nullptr;
  return sub != nullptr ? sub->ClipinformationFileName() : std::string();
}

uint8_t TVscStreamBase::RefToSubClipEntryId() const {
  const TVscSubPlayItem* sub = IsExternal() ? SubPlayItem() : nullptr;
  return sub != nullptr ? static_cast<uint8_t>(sub->Index()) : 0;
}

uint8_t TVscStreamBase::RefToSubPathId() const {
  const TVscSubPlayItem* sub = IsExternal() ? SubPlayItem() : nullptr;
  const TVscSubPath* path = sub != nullptr ? sub->SubPath() : nullptr;
  return path != nullptr ? static_cast<uint8_t>(path->Index()) : 0;
}

void TVscStreamBase::AssignFromCodingInfo(const TblkStreamCodingInfo& source) {
  PID = source.StreamPID;
  streamCodingType = source.streamCodingType;
}

void TVscStreamBase::AssignTo(TCollectionItem& target) const {
  if (auto* stream = dynamic_cast<TVscStreamBase*>(&target)) {
    stream->FEnabled = FEnabled;
    stream->ErrorStatus = ErrorStatus;
    stream->ExternalPath = ExternalPath;
    stream->FIsExternal = FIsExternal;
    stream->PID = PID;
    stream->streamCodingType = streamCodingType;
    stream->StreamKind = StreamKind;
    stream->SetSubPlayItem(SubPlayItem());
    stream->Focused = Focused;
    stream->Selected = Selected;
  } else if (auto* entry = dynamic_cast<TVscOverviewStreamBase*>(&target)) {
    entry->IsExternal = FIsExternal;
    entry->PID = PID;
    entry->streamCodingType = streamCodingType;
    entry->StreamKind = StreamKind;
  } else {
    raise_assign_error(*this, target);
  }
  if (!assign_kind_to(target)) raise_unable_to_assign(*this, target);
}

std::string TVscStreamBase::ToString() const {
  return guarded_text(error_prefix(), [&] {
    return text_prefix() + std::to_string(PID) + " in " + (FPlayItem != nullptr ? FPlayItem->ToString() : "");
  });
}

void TVscVideoStream::AssignFromCodingInfo(const TblkStreamCodingInfo& source) {
  TVscStreamBase::AssignFromCodingInfo(source);
  if (source.blkStreamCodingType) StreamAttribute.Assign(*source.blkStreamCodingType);
}

bool TVscVideoStream::assign_kind_to(TCollectionItem& target) const {
  if (auto* video = dynamic_cast<TVscVideoStream*>(&target)) {
    video->StreamAttribute.Assign(StreamAttribute);
    return true;
  }
  if (auto* entry = dynamic_cast<TVscOverviewVideoStream*>(&target)) {
    entry->AspectRatio = StreamAttribute.AspectRatio;
    entry->CCFlag = StreamAttribute.CCFlag;
    entry->FrameRate = StreamAttribute.FrameRate;
    entry->VideoFormat = StreamAttribute.VideoFormat;
    return true;
  }
  return false;
}

void TVscAudioStream::AssignFromCodingInfo(const TblkStreamCodingInfo& source) {
  TVscStreamBase::AssignFromCodingInfo(source);
  if (source.blkStreamCodingType) StreamAttribute.Assign(*source.blkStreamCodingType);
}

bool TVscAudioStream::assign_kind_to(TCollectionItem& target) const {
  if (auto* audio = dynamic_cast<TVscAudioStream*>(&target)) {
    audio->StreamAttribute.Assign(StreamAttribute);
    return true;
  }
  if (auto* entry = dynamic_cast<TVscOverviewAudioStream*>(&target)) {
    entry->AudioLanguageCode = StreamAttribute.AudioLanguageCode;
    entry->AudioPresentationType = StreamAttribute.AudioPresentationType;
    entry->SamplingFrequency = StreamAttribute.SamplingFrequency;
    return true;
  }
  return false;
}

void TVscIgStream::AssignFromCodingInfo(const TblkStreamCodingInfo& source) {
  TVscStreamBase::AssignFromCodingInfo(source);
  if (source.blkStreamCodingType) StreamAttribute.Assign(*source.blkStreamCodingType);
}

void TVscIgStream::AssignTo(TCollectionItem& target) const {
  if (dynamic_cast<TVscIgStream*>(&target) == nullptr) raise_unable_to_assign(*this, target);
  TVscStreamBase::AssignTo(target);
}

bool TVscIgStream::assign_kind_to(TCollectionItem& target) const {
  auto* menu = dynamic_cast<TVscIgStream*>(&target);
  if (menu == nullptr) return false;
  menu->StreamAttribute.Assign(StreamAttribute);
  return true;
}

void TvscPgStream::AssignFromCodingInfo(const TblkStreamCodingInfo& source) {
  TVscStreamBase::AssignFromCodingInfo(source);
  const TStreamAttributeType* attribute = source.blkStreamCodingType.get();
  if (dynamic_cast<const TStreamAttributeOverlayBitmap*>(attribute) != nullptr ||
      dynamic_cast<const TStreamAttributeTextSub*>(attribute) != nullptr)
    AssignStreamAttribute(*attribute);
}

void TvscPgStream::AssignStreamAttribute(const TStreamAttributeType& source) {
  if (dynamic_cast<const TStreamAttributeOverlayBitmap*>(&source) != nullptr)
    StreamAttribute.Assign(source);
  else if (dynamic_cast<const TStreamAttributeTextSub*>(&source) != nullptr)
    TextSubStreamAttribute.Assign(source);
  else
    throw EConvertError(std::string("Unable to assign ") + typeid(source).name() + " to any stream attribute");
}

bool TvscPgStream::assign_kind_to(TCollectionItem& target) const {
  if (auto* pg = dynamic_cast<TvscPgStream*>(&target)) {
    pg->StreamAttribute.OBLanguageCode = StreamAttribute.OBLanguageCode;
    return true;
  }
  if (auto* entry = dynamic_cast<TVscOverviewPgStream*>(&target)) {
    entry->OBLanguageCode = StreamAttribute.OBLanguageCode;
    return true;
  }
  return false;
}

// --- stream lists -----------------------------------------------------------------

TVscStreamBase* TVscStreamsCollectionBase::Stream(int index) const {
  if (index < 0 || index >= Count()) index_error(index);
  return static_cast<TVscStreamBase*>(Items(index));
}

EHDCheckState TVscStreamsCollectionBase::Enabled() const {
  int disabled = 0;
  for (int i = 0; i < Count(); ++i)
    if (Stream(i)->Enabled() == hdcsNo) ++disabled;
  if (Count() == 0 || disabled == Count()) return hdcsNo;
  return disabled == 0 ? hdcsYes : hdcsChilds;
}

void TVscStreamsCollectionBase::SetEnabled(EHDCheckState value) {
  if (value == hdcsChilds) return;
  for (int i = 0; i < Count(); ++i) Stream(i)->SetEnabled(value);
}

int TVscStreamsCollectionBase::EnabledStreamsCount() const {
  int count = 0;
  for (int i = 0; i < Count(); ++i)
    if (Stream(i)->Enabled() == hdcsYes) ++count;
  return count;
}

bool TVscStreamsCollectionBase::areStreamsSupported() const {
  for (int i = 0; i < Count(); ++i)
    if (!Stream(i)->isStreamsSupported()) return false;
  return true;
}

bool TVscStreamsCollectionBase::hasExternalStreams() const {
  for (int i = 0; i < Count(); ++i)
    if (Stream(i)->IsExternal()) return true;
  return false;
}

void TVscStreamsCollectionBase::SortStreams() {
  if (Count() < 2) return;
  bool moved = true;
  while (moved) {
    moved = false;
    for (int i = 0; i + 1 < Count(); ++i)
      if (Stream(i + 1)->PID < Stream(i)->PID) {
        Move(i, i + 1);
        moved = true;
      }
  }
}

void TVscStreamsCollectionBase::AssignTo(TVscStreamsCollectionBase& dest) const {
  if (&dest == this) return;
  dest.Clear();
  dest.Expanded = Expanded;
  dest.Focused = Focused;
  dest.Selected = Selected;
  for (int i = 0; i < Count(); ++i) Stream(i)->AssignTo(*dest.TCollection::Add());
}

// --- accessors --------------------------------------------------------------------

void TVscStreamsAccessors::AssignTo(TCollectionItem& target) const {
  auto* accessor = dynamic_cast<TVscStreamsAccessors*>(&target);
  if (accessor == nullptr) raise_assign_error(*this, target);
  accessor->FOri = FOri;
}

TVscStreamsAccessors* TVscStreamsAccessorsCollection::AddStream(TVscStreamBase* stream) {
  TVscStreamsAccessors* accessor = Add();
  accessor->SetOri(stream);
  return accessor;
}

void TVscStreamsAccessorsCollection::AssignTo(TVscStreamsAccessorsCollection& dest) const {
  if (&dest == this) return;
  dest.Clear();
  for (int i = 0; i < Count(); ++i) Items(i)->AssignTo(*dest.Add());
}

// --- overview entries -------------------------------------------------------------

TVscOverviewStreamBase::TVscOverviewStreamBase(THDProjectOwnedCollection& collection)
    : THDProjectCollectionItem(collection) {}

EHDCheckState TVscOverviewStreamBase::Enabled() const {
  int yes = 0, no = 0, all = 0;
  for (int i = 0; i < Streams.Count(); ++i) {
    const TVscStreamBase* stream = Streams.Items(i)->Ori();
    if (stream == nullptr) continue;
    ++all;
    if (stream->Enabled() == hdcsYes) ++yes;
    if (stream->Enabled() == hdcsNo) ++no;
  }
  if (all == 0) return hdcsNo;
  if (yes == all) return hdcsYes;
  return no == all ? hdcsNo : hdcsChilds;
}

void TVscOverviewStreamBase::SetEnabled(EHDCheckState value) {
  if (value == hdcsChilds) return;
  for (int i = 0; i < Streams.Count(); ++i)
    if (TVscStreamBase* stream = Streams.Items(i)->Ori()) stream->SetEnabled(value);
}

void TVscOverviewStreamBase::SetIsDefault(bool value) {
  if (value && Collection() != nullptr)
    for (int i = 0; i < Collection()->Count(); ++i)
      if (auto* entry = dynamic_cast<TVscOverviewStreamBase*>(Collection()->Items(i))) entry->FIsDefault = false;
  FIsDefault = value;
}

std::string TVscOverviewStreamBase::StnTypeToString() const {
  switch (FStnType) {
    case EStnType::stPrimaryVideo:
    case EStnType::stPrimaryAudio:
      return "Primary";
    case EStnType::stPresentationGraphics:
      return "Subtitle";
    case EStnType::stInteractiveGraphics:
      return "Menu";
    case EStnType::stSecondaryVideo:
    case EStnType::stSecondaryAudio:
      return "Secondary";
    case EStnType::stPiP:
      return "Picture in picture";
  }
  return {};
}

std::string TVscOverviewStreamBase::ToString() const {
  return guarded_text(error_prefix(), [&] {
    const auto* playlist = dynamic_cast<const TVscHdPlaylist*>(CollectionOwner());
    return text_prefix() + std::to_string(PID) + " in " + (playlist != nullptr ? playlist->ToString() : "");
  });
}

namespace {

// The fields every overview entry copies.
void assign_entry_base(const TVscOverviewStreamBase& source, TVscOverviewStreamBase& dest) {
  dest.PID = source.PID;
  dest.streamCodingType = source.streamCodingType;
}

}  // namespace

void TVscOverviewVideoStream::AssignTo(TCollectionItem& target) const {
  auto* entry = dynamic_cast<TVscOverviewVideoStream*>(&target);
  if (entry == nullptr || typeid(*entry) != typeid(*this)) raise_assign_error(*this, target);
  assign_entry_base(*this, *entry);
  entry->AspectRatio = AspectRatio;
  entry->CCFlag = CCFlag;
  entry->FrameRate = FrameRate;
  entry->VideoFormat = VideoFormat;
}

std::string TVscOverviewVideoStream::ToShortString() const {
  return Format("[%x, %s]", {PID, VideoFormatToString()});
}

void TVscOverviewAudioStream::AssignTo(TCollectionItem& target) const {
  auto* entry = dynamic_cast<TVscOverviewAudioStream*>(&target);
  if (entry == nullptr || typeid(*entry) != typeid(*this)) raise_assign_error(*this, target);
  assign_entry_base(*this, *entry);
  entry->AudioLanguageCode = AudioLanguageCode;
  entry->AudioPresentationType = AudioPresentationType;
  entry->SamplingFrequency = SamplingFrequency;
}

std::string TVscOverviewAudioStream::ToShortString() const {
  return Format("[%x %s %s]", {PID, AudioLanguageCode, stream_coding_short_name(streamCodingType)});
}

void TVscOverviewPgStream::AssignTo(TCollectionItem& target) const {
  auto* entry = dynamic_cast<TVscOverviewPgStream*>(&target);
  if (entry == nullptr || typeid(*entry) != typeid(*this)) raise_assign_error(*this, target);
  assign_entry_base(*this, *entry);
  entry->OBLanguageCode = OBLanguageCode;
}

std::string TVscOverviewPgStream::ToShortString() const {
  return Format("[%x %s %s]", {PID, OBLanguageCode, stream_coding_type_to_hex(streamCodingType)});
}

// --- overviews --------------------------------------------------------------------

TVscOverviewStreamBase* TVscStreamsOverviewBase::Entry(int index) const {
  if (index < 0 || index >= Count()) index_error(index);
  return static_cast<TVscOverviewStreamBase*>(Items(index));
}

TVscOverviewStreamBase* TVscStreamsOverviewBase::DefaultStream() const {
  for (int i = 0; i < Count(); ++i)
    if (Entry(i)->IsDefault()) return Entry(i);
  return nullptr;
}

void TVscStreamsOverviewBase::AssignTo(TVscStreamsOverviewBase& dest) const {
  if (typeid(dest) != typeid(*this)) raise_assign_error(*this, dest);
  if (&dest == this) return;
  dest.Clear();
  for (int i = 0; i < Count(); ++i) Entry(i)->AssignTo(*dest.TCollection::Add());
}

std::string TVscStreamsOverviewBase::ToString() const {
  const auto* playlist = dynamic_cast<const TVscHdPlaylist*>(Owner());
  return text_prefix() + (playlist != nullptr ? playlist->ToString() : std::string());
}

}  // namespace qel
