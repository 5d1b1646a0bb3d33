#include "bd/ds_vsc_chapters.h"

#include <cstdlib>

#include "bd/ds_vsc_controller.h"
#include "bd/ds_vsc_playitems.h"
#include "core/rtl_exceptions.h"
#include "core/various_utils.h"
#include "log/log_interfaces.h"

namespace qel {

QEL_CLASS_PROPS(TVscChapter) { return {QEL_P(MarkTimeStamp), QEL_P(Duration)}; }
QEL_CLASS_PROPS(TVscChaptersCollection) { return {}; }
QEL_CLASS_PROPS(TVscChaptersOverviewCollection) { return {}; }
QEL_CLASS_PROPS(TVscSubPlayItem) { return {QEL_P(SourceClpiPath)}; }
QEL_CLASS_PROPS(TVscSubPlayItemCollection) { return {}; }
QEL_CLASS_PROPS(TVscSubPath) { return {QEL_P(SubPathType)}; }
QEL_CLASS_PROPS(TVscSubPathCollection) { return {}; }

// --- chapters ---------------------------------------------------------------------

double TVscChapter::MarkTimeAsSeconds() const {
  const TObject* owner = CollectionOwner();
  if (const auto* item = dynamic_cast<const TVscHdPlayItem*>(owner))
    return static_cast<double>(MarkTimeStamp - static_cast<int64_t>(item->inTime)) * 200 / 9 / 1e6;
  if (dynamic_cast<const TVscHdPlaylist*>(owner) != nullptr) return static_cast<double>(MarkTimeStamp) * 200 / 9 / 1e6;
  return -1;
}

std::string TVscChapter::MarkAsStrTime() const {
  const TObject* owner = CollectionOwner();
  float seconds = 0;
  if (const auto* item = dynamic_cast<const TVscHdPlayItem*>(owner))
    seconds = static_cast<float>(MarkTimeStamp - static_cast<int64_t>(item->inTime));
  else if (dynamic_cast<const TVscHdPlaylist*>(owner) != nullptr)
    seconds = static_cast<float>(MarkTimeStamp);
  else
    return {};
  seconds = static_cast<float>(seconds * 200.0f);
  seconds = static_cast<float>(seconds / 9.0f);
  seconds = static_cast<float>(seconds / 1e6f);
  try {
    return seconds_to_text(seconds, "h:nn:ss");
  } catch (const EConvertError& e) {
    log_add(LK_ERROR, std::string("TprjChapter.MarkAsStrTime ") + e.what());
    return {};
  }
}

uint16_t TVscChapter::RefToPlayItemId() const {
  const auto* item = dynamic_cast<const TCollectionItem*>(CollectionOwner());
  return item != nullptr ? static_cast<uint16_t>(item->Index()) : 0;
}

void TVscChapter::AssignTo(TCollectionItem& target) const {
  auto* chapter = dynamic_cast<TVscChapter*>(&target);
  if (chapter == nullptr) raise_assign_error(*this, target);
  chapter->Duration = Duration;
  chapter->EntryESPID = EntryESPID;
  chapter->isChapterForPlayItem = isChapterForPlayItem;
  chapter->MarkTimeStamp = MarkTimeStamp;
  chapter->MarkType = MarkType;
}

std::string TVscChapter::ToString() const {
  return "[" + std::to_string(Index()) + ": " + seconds_to_text(MarkTimeAsSeconds(), "hh:nn:ss,zzz") + "]";
}

TVscChapter* TVscChaptersCollection::AddChapter(uint16_t /*play_item_number*/, int64_t mark_time_stamp,
                                                int64_t duration, uint8_t mark_type, uint16_t entry_es_pid) {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->MarkTimeStamp == mark_time_stamp) return Items(i);
  TVscChapter* chapter = Add();
  chapter->MarkTimeStamp = mark_time_stamp;
  chapter->MarkType = mark_type;
  chapter->Duration = duration;
  chapter->EntryESPID = entry_es_pid;
  int target = 0;
  for (int i = Count() - 2; i >= 0; --i)
    if (Items(i)->MarkTimeStamp < mark_time_stamp) {
      target = i + 1;
      break;
    }
  chapter->SetIndex(target);
  return chapter;
}

void TVscChaptersCollection::AssignTo(TVscChaptersCollection& dest) const {
  if (&dest == this) return;
  dest.Clear();
  for (int i = 0; i < Count(); ++i) Items(i)->AssignTo(*dest.Add());
}

std::string TVscChaptersCollection::ToString() const {
  const auto* item = dynamic_cast<const TVscHdPlayItem*>(Owner());
  return "Chapters in " + (item != nullptr ? item->ToString() : std::string());
}

TVscChapter* TVscChaptersOverviewCollection::AddChapterCopy(const TVscChapter& chapter) {
  TVscChapter* copy = Add();
  chapter.AssignTo(*copy);
  return copy;
}

void TVscChaptersOverviewCollection::AssignTo(TVscChaptersOverviewCollection& dest) const {
  if (&dest == this) return;
  dest.Clear();
  for (int i = 0; i < Count(); ++i) Items(i)->AssignTo(*dest.Add());
}

std::string TVscChaptersOverviewCollection::ToString() const {
  if (Count() == 0) return "No playitems";
  std::string text = "Chapters (" + std::to_string(Count()) + "): ";
  for (int i = 0; i < Count(); ++i) text += Items(i)->ToString();
  return text;
}

// --- sub play items and sub paths ---------------------------------------------------

TVscSubPlayItem::TVscSubPlayItem(THDProjectOwnedCollection& collection) : THDProjectCollectionItem(collection) {
  if (const auto* path = dynamic_cast<const TVscSubPath*>(collection.Owner())) FPlaylist = path->Playlist();
}

TVscClipFile* TVscSubPlayItem::ReferedClipInf() const {
  TVscClipFile* clip = FReferedClipInf.get();
  if (clip == nullptr && !SourceClpiPath.empty() && FPlaylist != nullptr && FPlaylist->Project() != nullptr) {
    clip = FPlaylist->Project()->ClipFilesCollection.FindBySourceLocation(SourceClpiPath);
    FReferedClipInf.set(clip);
  }
  return clip;
}

std::string TVscSubPlayItem::ClipinformationFileName() const {
  if (const TVscClipFile* clip = ReferedClipInf()) FClipinformationFileName = clip->FileName();
  return FClipinformationFileName;
}

TVscSubPath* TVscSubPlayItem::SubPath() const { return dynamic_cast<TVscSubPath*>(CollectionOwner()); }

void TVscSubPlayItem::AssignTo(TCollectionItem& target) const {
  auto* item = dynamic_cast<TVscSubPlayItem*>(&target);
  if (item == nullptr) raise_assign_error(*this, target);
  item->ClipCodecIdentifier = ClipCodecIdentifier;
  item->FReferedClipInf.set(ReferedClipInf());
  item->RefToSTCID = RefToSTCID;
  item->TimeIn = TimeIn;
  item->TimeOut = TimeOut;
  item->SourceClpiPath = SourceClpiPath;
}

void TVscSubPlayItem::AssignTo(TSubPlayItem& target) const {
  target.ClipCodecIdentifier = "M2TS";
  target.ClipinformationFileName = ClipinformationFileName();
  target.RefToSTCID = 0;
  target.InTime = static_cast<uint32_t>(TimeIn);
  target.OutTime = static_cast<uint32_t>(TimeOut);
  target.IsMulti = IsMulti ? 1 : 0;
  target.SyncPlayItemId = SyncPlayItemId;
  target.SyncPts = SyncPts;
}

void TVscSubPlayItemCollection::AssignTo(TVscSubPlayItemCollection& dest) const {
  if (&dest == this) return;
  dest.Clear();
  for (int i = 0; i < Count(); ++i) Items(i)->AssignTo(static_cast<TCollectionItem&>(*dest.Add()));
}

void TVscSubPlayItemCollection::AssignTo(THDSubPlayItemCollection& dest) const {
  dest.Clear();
  for (int i = 0; i < Count(); ++i) Items(i)->AssignTo(dest.add());
}

TVscSubPath::TVscSubPath(THDProjectOwnedCollection& collection)
    : THDProjectCollectionItem(collection), FPlaylist(dynamic_cast<TVscHdPlaylist*>(collection.Owner())) {}

void TVscSubPath::AssignTo(TCollectionItem& target) const {
  auto* path = dynamic_cast<TVscSubPath*>(&target);
  if (path == nullptr) raise_assign_error(*this, target);
  path->SubPathType = SubPathType;
  SubPlayItems.AssignTo(path->SubPlayItems);
}

void TVscSubPath::AssignTo(TSubPath& target) const {
  target.SubPathType = SubPathType;
  SubPlayItems.AssignTo(target.SubPlayItems);
}

void TVscSubPathCollection::AssignTo(TVscSubPathCollection& dest) const {
  if (&dest == this) return;
  dest.Clear();
  for (int i = 0; i < Count(); ++i) Items(i)->AssignTo(static_cast<TCollectionItem&>(*dest.Add()));
}

void TVscSubPathCollection::AssignTo(THDSubPathCollection& dest) const {
  dest.Clear();
  for (int i = 0; i < Count(); ++i) Items(i)->AssignTo(dest.add());
}

}  // namespace qel
