// Groups of the time line: their file, length and start, neighbours in the
// layer and the object store's items.
#include <algorithm>
#include <cmath>
#include <map>

#include "media/mm_singleton.h"
#include "media/mm_timeline.h"

namespace qel {

namespace {

TTimelineGroupPtr as_group(const IMMGroupPtr& group) { return std::dynamic_pointer_cast<TTimelineGroup>(group); }

}  // namespace

QEL_CLASS_PROPS(TTimelineGroup) { return {QEL_PGS(duration, stored_duration, set_duration)}; }

// ---------------------------------------------------------------------------
// The group

TTimelineGroup::TTimelineGroup(std::weak_ptr<TPlayQueue> parent) : FParent(std::move(parent)) {}

TTimelineGroup::~TTimelineGroup() {
  try {
    if (FInFile) FInFile->Clear();
  } catch (...) {
    // A group going away lets nothing out.
  }
}

IMMSingletonPtr TTimelineGroup::InFile() const {
  std::lock_guard lock(FFileLock);
  return FInFile;
}

int32_t TTimelineGroup::play_position_X() {
  const IMMSingletonPtr file = InFile();
  return file ? file->play_position_X() : -1;
}

int32_t TTimelineGroup::play_position_Y() {
  const IMMSingletonPtr file = InFile();
  return file ? file->play_position_Y() : -1;
}

IMMGroupPtr TTimelineGroup::next() {
  std::lock_guard lock(FLinkLock);
  return Fnext.lock();
}

IMMGroupPtr TTimelineGroup::prev() {
  std::lock_guard lock(FLinkLock);
  return FPrev.lock();
}

IMMSingletonEnumeratorPtr TTimelineGroup::GetEnumerator() {
  return std::make_shared<TTimelineSingletonEnumerator>(shared_from_this());
}

double TTimelineGroup::duration() {
  const IMMSingletonPtr file = InFile();
  if (!file) return FDuration.load();
  const double length = file->duration();
  // Only a known length is kept: 0 and NaN mean "not known yet".
  if (FDuration.load() == 0 && length > 0) FDuration.store(length);
  if (!(length > 0)) return FDuration.load();
  return std::min(length, FDuration.load());
}

void TTimelineGroup::set_duration(double value) {
  if (const IMMSingletonPtr file = InFile(); file && file->duration() > 0) value = std::min(value, file->duration());
  FDuration.store(value);
  const std::shared_ptr<TPlayQueue> parent = FParent.lock();
  if (!parent) return;
  TPlayQueue::TLocked queue(*parent);
  if (queue.locked()) relink_locked(queue.list(), true);
}

void TTimelineGroup::relink() {
  const std::shared_ptr<TPlayQueue> parent = FParent.lock();
  if (!parent) return;
  TPlayQueue::TLocked queue(*parent);
  if (queue.locked()) relink_locked(queue.list(), false);
}

void TTimelineGroup::relink_locked(const std::vector<IMMGroupPtr>& queue, bool with_followers) {
  const int32_t x = play_position_X();
  const int32_t y = play_position_Y();
  if (x < 0 && y < 0) return;
  TTimelineGroupPtr before, after;
  // The length at each earlier X: this layer's group there, else the main
  // layer's, so a layer that starts late still starts where its X begins.
  std::map<int32_t, double> own_layer, main_layer;
  for (const IMMGroupPtr& g : queue) {
    const TTimelineGroupPtr other = as_group(g);
    if (!other || other.get() == this) continue;
    const int32_t ox = other->play_position_X();
    const int32_t oy = other->play_position_Y();
    if (oy == y) {
      if (ox == x - 1 && !before) before = other;
      if (ox == x + 1 && !after) after = other;
    }
    if (ox >= x) continue;
    if (oy == y && !own_layer.count(ox)) own_layer[ox] = other->duration();
    if (oy == 0 && !main_layer.count(ox)) main_layer[ox] = other->duration();
  }
  double start = 0;
  for (const auto& [ox, length] : main_layer)
    if (!own_layer.count(ox)) start += length;
  for (const auto& [ox, length] : own_layer) start += length;
  FDuration.store(duration());
  Ftime_ofs.store(start);
  {
    std::lock_guard lock(FLinkLock);
    FPrev = before;
    Fnext = after;
  }
  const TTimelineGroupPtr self = shared_from_this();
  if (before) {
    std::lock_guard lock(before->FLinkLock);
    before->Fnext = self;
  }
  if (after) {
    std::lock_guard lock(after->FLinkLock);
    after->FPrev = self;
  }
  if (!with_followers) return;
  // Every later start depends on this length: through the layer, and
  // through the main layer for layers without a group at this X.
  for (const IMMGroupPtr& g : queue) {
    const TTimelineGroupPtr other = as_group(g);
    if (other && other.get() != this && other->play_position_X() > x) other->relink_locked(queue, false);
  }
}

bool TTimelineGroup::open(const IMultimediaStreamListPtr& streams, bool call_decoders) {
  const IMMSingletonPtr file = InFile();
  if (!file) return false;
  if (!file->opened()) {
    file->set_streams(streams);
    file->open(call_decoders);
  }
  relink();
  return file->opened();
}

bool TTimelineGroup::close(bool clear_streams) {
  const IMMSingletonPtr file = InFile();
  return file && file->close(clear_streams);
}

int32_t TTimelineGroup::Add_File(const IMMSingletonPtr& file) {
  if (!file) return -1;
  store_file(file, nullptr);
  return file->play_position_X();
}

void TTimelineGroup::store_file(const IMMSingletonPtr& file, std::shared_ptr<TObject> item) {
  IMMSingletonPtr old;
  {
    std::lock_guard lock(FFileLock);
    old = std::move(FInFile);
    FInFile = file;
    FItem = std::move(item);
  }
  if (old && old != file) old->Clear();
  if (file) file->set_OwnerGroup(shared_from_this());
}

void TTimelineGroup::release_file() {
  IMMSingletonPtr file;
  {
    std::lock_guard lock(FFileLock);
    file = std::move(FInFile);
    FItem.reset();
  }
  if (!file) return;
  file->close(true);
  file->Clear();
}

void TTimelineGroup::adopt_registration() {
  if (auto file = std::dynamic_pointer_cast<TMMSingleton>(InFile()))
    file->set_register_avstreams_proc(timeline_register_avstreams);
}

// ---------------------------------------------------------------------------
// The object store's item

void TTimelineGroup::enum_clear() { release_file(); }

void TTimelineGroup::enum_add(TsavedClass&, const std::string&, int32_t, std::shared_ptr<TObject>& item) {
  const TMMSingletonPtr file = TMMSingleton::Create();
  auto made = std::make_shared<TMMSingletonItem>(file);
  store_file(file, made);
  adopt_registration();
  item = made;
}

void TTimelineGroup::enum_get(TsavedClass&, int index, std::string& name, int32_t& id,
                              std::shared_ptr<TObject>& item) {
  name = "MMSingleton";
  id = index;
  item.reset();
  std::lock_guard lock(FFileLock);
  if (index != 0 || !FInFile) return;
  // The item stays with the group: the store keeps its address while it
  // looks at what it captured.
  auto kept = std::dynamic_pointer_cast<TMMSingletonItem>(FItem);
  if (!kept || kept->file() != FInFile) FItem = std::make_shared<TMMSingletonItem>(FInFile);
  item = FItem;
}

void TTimelineGroup::enum_set(TsavedClass&, int, std::shared_ptr<TObject> item) {
  auto stored = std::dynamic_pointer_cast<TMMSingletonItem>(item);
  if (!stored || !stored->file()) return;
  store_file(stored->file(), stored);
  adopt_registration();
}

}  // namespace qel
