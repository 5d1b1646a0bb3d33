// Play blocks: their files and play positions, durations by rule, start
// times, the choice of the file to read, seeks, enumerators and the items the
// object store keeps.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "media/mm_cluster.h"
#include "media/mm_singleton.h"

namespace qel {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// What the shortest rules answer when no file qualifies.
constexpr double kLargest = std::numeric_limits<double>::max();

// The source's stream list has a stream of the kind and the file an AVStream
// of it that is not an attached picture.
bool file_has_kind(const IMMSingleton& file, AVMediaType kind) {
  const IMultimediaStreamListPtr list = file.streams();
  if (!list || list->count_by_type(kind, false) == 0) return false;
  const AVFormatContext* context = file.AVcontext();
  if (context == nullptr) return false;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* st = context->streams[i];
    if (st && st->codecpar && st->codecpar->codec_type == kind && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      return true;
  }
  return false;
}

bool file_has_audio_or_video(const IMMSingleton& file) {
  return file_has_kind(file, AVMEDIA_TYPE_VIDEO) || file_has_kind(file, AVMEDIA_TYPE_AUDIO);
}

// The durations a block's files give by each rule.
struct TBlockDurations {
  const std::vector<IMMSingletonPtr>& files;

  double longest_of(AVMediaType kind) const {
    for (const IMMSingletonPtr& f : files)
      if (f->opened() && file_has_kind(*f, kind)) return f->duration();
    return 0;
  }
  double shortest_of(AVMediaType kind) const {
    double best = kLargest;
    for (const IMMSingletonPtr& f : files)
      if (f->opened() && file_has_kind(*f, kind)) best = std::min(best, f->duration());
    return best;
  }
  double first_of_both(double none) const {
    for (const IMMSingletonPtr& f : files)
      if (f->duration() > 0 && file_has_audio_or_video(*f)) return f->duration();
    return none;
  }
  double longest_of_all() const {
    double best = 0;
    for (const IMMSingletonPtr& f : files)
      if (f->duration() > 0) best = std::max(best, f->duration());
    return best;
  }
  double shortest_of_all() const {
    double best = kLargest;
    for (const IMMSingletonPtr& f : files)
      if (f->duration() > 0) best = std::min(best, f->duration());
    return best;
  }
};

}  // namespace

QEL_CLASS_PROPS(TMMGroup) {
  return {QEL_PGS(duration_calculation_mode, duration_calculation_mode, set_duration_calculation_mode)};
}

// ---------------------------------------------------------------------------
// Enumerators

TMMSingletonEnumerator::TMMSingletonEnumerator(TMMGroupPtr block)
    : FTl(std::move(block)), Fhold(FTl->lock()), Fcount(FTl->Count() - 1) {}

IMMSingletonPtr TMMSingletonEnumerator::GetCurrent() { return FTl->File(FIndex); }

bool TMMSingletonEnumerator::MoveNext() { return ++FIndex <= Fcount; }

// ---------------------------------------------------------------------------
// The block

TMMGroup::TMMGroup(std::weak_ptr<TPlayQueue> parent) : FParent(std::move(parent)) {}

TMMGroup::~TMMGroup() = default;

int32_t TMMGroup::Count() {
  std::lock_guard lock(FLock);
  return static_cast<int32_t>(FFiles.size());
}

IMMSingletonPtr TMMGroup::File(int32_t index) {
  std::lock_guard lock(FLock);
  if (index < 0 || static_cast<size_t>(index) >= FFiles.size()) return nullptr;
  return FFiles[static_cast<size_t>(index)].file;
}

IMMSingletonEnumeratorPtr TMMGroup::GetEnumerator() {
  return std::make_shared<TMMSingletonEnumerator>(shared_from_this());
}

std::vector<std::string> TMMGroup::control_list() {
  std::vector<std::string> out;
  std::lock_guard lock(FLock);
  for (const TEntry& e : FFiles) out.push_back(e.file ? e.file->control() : std::string());
  return out;
}

void TMMGroup::place_file(const IMMSingletonPtr& file, int32_t x, int32_t y) {
  file->set_play_position_X(x);
  file->set_play_position_Y(y);
  file->set_OwnerGroup(shared_from_this());
}

void TMMGroup::invalidate_later_offsets(std::vector<IMMGroupPtr>& queue) {
  bool after = false;
  for (const IMMGroupPtr& g : queue) {
    if (after)
      if (auto block = std::dynamic_pointer_cast<TMMGroup>(g)) block->invalidate_time_ofs();
    if (g.get() == this) after = true;
  }
}

int32_t TMMGroup::Add_File(const IMMSingletonPtr& file) {
  if (!file) return -1;
  const std::shared_ptr<TPlayQueue> parent = FParent.lock();
  std::optional<TPlayQueue::TLocked> queue;
  int32_t x = -1;
  if (parent) {
    queue.emplace(*parent);
    if (!queue->locked()) return -1;
    const auto& list = queue->list();
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].get() == this) x = static_cast<int32_t>(i);
  }
  int32_t y = -1;
  {
    std::lock_guard lock(FLock);
    FFiles.push_back(TEntry{file, nullptr});
    y = static_cast<int32_t>(FFiles.size()) - 1;
  }
  place_file(file, x, y);
  if (queue) invalidate_later_offsets(queue->list());
  return y;
}

int32_t TMMGroup::play_position_X() {
  const std::shared_ptr<TPlayQueue> parent = FParent.lock();
  if (!parent) return -1;
  TPlayQueue::TLocked queue(*parent);
  if (!queue.locked()) return -1;
  const auto& list = queue.list();
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].get() == this) return static_cast<int32_t>(i);
  return -1;
}

IMMGroupPtr TMMGroup::next() {
  const std::shared_ptr<TPlayQueue> parent = FParent.lock();
  if (!parent) return nullptr;
  TPlayQueue::TLocked queue(*parent);
  if (!queue.locked()) return nullptr;
  const auto& list = queue.list();
  for (size_t i = 0; i + 1 < list.size(); ++i)
    if (list[i].get() == this) return list[i + 1];
  return nullptr;
}

IMMGroupPtr TMMGroup::prev() {
  const std::shared_ptr<TPlayQueue> parent = FParent.lock();
  if (!parent) return nullptr;
  TPlayQueue::TLocked queue(*parent);
  if (!queue.locked()) return nullptr;
  const auto& list = queue.list();
  for (size_t i = 1; i < list.size(); ++i)
    if (list[i].get() == this) return list[i - 1];
  return nullptr;
}

double TMMGroup::time_ofs() {
  const double cached = FTime_ofs.load();
  if (!std::isnan(cached)) return cached;
  const std::shared_ptr<TPlayQueue> parent = FParent.lock();
  if (!parent) return 0;
  TPlayQueue::TLocked queue(*parent);
  if (!queue.locked()) return 0;
  double sum = 0;
  for (const IMMGroupPtr& g : queue.list()) {
    if (g.get() == this) {
      FTime_ofs.store(sum);
      return sum;
    }
    if (g) sum += g->duration();
  }
  return 0;
}

double TMMGroup::duration() {
  std::lock_guard lock(FLock);
  return compute_duration();
}

double TMMGroup::compute_duration() {
  std::vector<IMMSingletonPtr> files;
  for (const TEntry& e : FFiles)
    if (e.file) files.push_back(e.file);
  const TBlockDurations d{files};
  // Before any file is open no stream of any kind can be found: the rule is
  // left as it is, or a duration asked before opening would move it for good.
  const bool may_move = std::any_of(files.begin(), files.end(), [](const IMMSingletonPtr& f) { return f->opened(); });
  auto move_to = [&](EDurationCalculationMode mode) {
    if (may_move) Fduration_calculation_mode.store(mode);
  };
  switch (Fduration_calculation_mode.load()) {
    case dcmUnknown:
      return kNaN;
    case dcmPriorityVideoLongest:
    case dcmPriorityAudioLongest: {
      const bool video_first = Fduration_calculation_mode.load() == dcmPriorityVideoLongest;
      const AVMediaType first = video_first ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
      const AVMediaType second = video_first ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO;
      double value = d.longest_of(first);
      if (value != 0) return value;
      move_to(video_first ? dcmPriorityAudioLongest : dcmPriorityVideoLongest);
      value = d.longest_of(second);
      if (value != 0) return value;
      move_to(dcmPriorityNoneLongest);
      return d.longest_of_all();
    }
    case dcmPriorityVideoShortest:
    case dcmPriorityAudioShortest: {
      const bool video_first = Fduration_calculation_mode.load() == dcmPriorityVideoShortest;
      const AVMediaType first = video_first ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
      const AVMediaType second = video_first ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO;
      double value = d.shortest_of(first);
      if (value != kLargest) return value;
      move_to(video_first ? dcmPriorityAudioShortest : dcmPriorityVideoShortest);
      value = d.shortest_of(second);
      if (value != kLargest) return value;
      move_to(dcmPriorityNoneShortest);
      return d.shortest_of_all();
    }
    case dcmPriorityAudioVideoLongest: {
      const double value = d.first_of_both(0);
      if (value != 0) return value;
      move_to(dcmPriorityNoneLongest);
      return d.longest_of_all();
    }
    case dcmPriorityAudioVideoShortest: {
      const double value = d.first_of_both(kLargest);
      if (value != kLargest) return value;
      move_to(dcmPriorityNoneShortest);
      return d.shortest_of_all();
    }
    case dcmPriorityNoneShortest:
      return d.shortest_of_all();
    case dcmPriorityNoneLongest:
    default:
      return d.longest_of_all();
  }
}

bool TMMGroup::open(const IMultimediaStreamListPtr& streams, bool call_decoders) {
  bool last_open = false;
  {
    std::lock_guard lock(FLock);
    for (const TEntry& e : FFiles) {
      if (!e.file) continue;
      if (!e.file->opened()) {
        e.file->set_streams(streams);
        e.file->open(call_decoders);
      }
      last_open = e.file->opened();
    }
  }
  // The block's duration is known only now: the blocks after it start anew.
  if (const std::shared_ptr<TPlayQueue> parent = FParent.lock()) {
    TPlayQueue::TLocked queue(*parent);
    if (queue.locked()) invalidate_later_offsets(queue.list());
  }
  return last_open;
}

bool TMMGroup::close(bool clear_streams) {
  bool answer = false;
  std::lock_guard lock(FLock);
  for (const TEntry& e : FFiles)
    if (e.file && e.file->close(clear_streams)) answer = true;
  return answer;
}

bool TMMGroup::select_for_read(IMMSingletonPtr& file) {
  file.reset();
  std::lock_guard lock(FLock);
  double earliest = 0;
  for (const TEntry& e : FFiles) {
    if (!e.file || !e.file->opened() || e.file->eof_reached()) continue;
    const double ts = e.file->packet_ts();
    if (std::isnan(ts)) {
      file = e.file;
      return true;
    }
    if (!file || ts < earliest) {
      file = e.file;
      earliest = ts;
    }
  }
  return file != nullptr;
}

bool TMMGroup::perform_seek(double& time, double section_offset) {
  // The start first: it takes the play queue, which comes before the block.
  const double start = time_ofs();
  const double target = std::max(0.0, time - start);
  const double offset = section_offset + start;
  bool answer = true;
  std::lock_guard lock(FLock);
  for (const TEntry& e : FFiles) {
    if (!e.file) continue;
    if (!e.file->opened() && !e.file->open(false)) {
      answer = false;
      continue;
    }
    if (!e.file->seek(target, offset)) answer = false;
  }
  return answer;
}

bool TMMGroup::perform_singlefile_seek(const IMMSingletonPtr& file, double& time, double section_offset) {
  if (!file) return false;
  const double start = time_ofs();
  const double length = duration();
  const double target = std::clamp(time, 0.0, std::max(0.0, length));
  const bool answer = file->seek(target, start + section_offset);
  time -= length;
  return answer;
}

void TMMGroup::Clear() {
  std::vector<TEntry> gone;
  {
    std::lock_guard lock(FLock);
    gone.swap(FFiles);
  }
  for (const TEntry& e : gone)
    if (e.file) e.file->Clear();
  Fduration_calculation_mode.store(kDefaultDurationCalculationMode);
}

// ---------------------------------------------------------------------------
// The object store's items

void TMMGroup::enum_add(TsavedClass&, const std::string&, int32_t, std::shared_ptr<TObject>& item) {
  const IMMSingletonPtr file = TMMSingleton::Create();
  item.reset();
  if (Add_File(file) < 0) return;
  auto made = std::make_shared<TMMSingletonItem>(file);
  {
    std::lock_guard lock(FLock);
    for (TEntry& e : FFiles)
      if (e.file == file) e.item = made;
  }
  item = made;
}

void TMMGroup::enum_get(TsavedClass&, int index, std::string& name, int32_t& id, std::shared_ptr<TObject>& item) {
  name = "MMSingleton";
  id = index;
  item.reset();
  std::lock_guard lock(FLock);
  if (index < 0 || static_cast<size_t>(index) >= FFiles.size()) return;
  TEntry& e = FFiles[static_cast<size_t>(index)];
  // The item stays with the entry: the store keeps its address while it
  // looks at what it captured.
  if (!e.item || e.item->file() != e.file) e.item = std::make_shared<TMMSingletonItem>(e.file);
  item = e.item;
}

void TMMGroup::enum_set(TsavedClass&, int index, std::shared_ptr<TObject> item) {
  auto stored = std::dynamic_pointer_cast<TMMSingletonItem>(item);
  if (!stored || !stored->file()) return;
  const int32_t x = play_position_X();
  {
    std::lock_guard lock(FLock);
    if (index < 0 || static_cast<size_t>(index) >= FFiles.size()) return;
    FFiles[static_cast<size_t>(index)] = TEntry{stored->file(), stored};
  }
  place_file(stored->file(), x, index);
}

}  // namespace qel
