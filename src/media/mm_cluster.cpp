// The ordinary playable source: files added into play blocks, the current
// block, durations, the object store's items and copies.
#include <algorithm>
#include <cmath>

#include "media/mm_cluster.h"
#include "media/mm_thumb_objects.h"

namespace qel {

QEL_CLASS_PROPS(TMMCluster) { return {QEL_PGS(forced_duration, forced_duration, set_forced_duration)}; }

TMMCluster::TMMCluster(const ILogGroupRef& log_group, EFFmpeg_log_level log_level)
    : TMMBaseCluster(log_group, log_level) {}

std::shared_ptr<TMMCluster> TMMCluster::Create(const ILogGroupRef& log_group, EFFmpeg_log_level log_level) {
  return std::make_shared<TMMCluster>(log_group, log_level);
}

TMMCluster::~TMMCluster() {
  // The base's destructor cannot reach this class's Clear: the blocks go
  // here, after the files were closed. Nothing may leave a destructor.
  try {
    close(true);
  } catch (const std::exception& e) {
    log_exception(e, "TMMCluster.Destroy: closing");
  } catch (...) {
  }
  try {
    Clear();
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// The current block

TMMGroupPtr TMMCluster::current_or_null() {
  std::lock_guard lock(FBlockLock);
  return Fcurrent_Block;
}

void TMMCluster::set_current_block(TMMGroupPtr block) {
  std::lock_guard lock(FBlockLock);
  Fcurrent_Block = std::move(block);
}

TMMGroupPtr TMMCluster::current_block() {
  if (TMMGroupPtr current = current_or_null()) return current;
  TPlayQueue::TLocked queue(play_queue());
  if (!queue.locked() || queue.list().empty()) return nullptr;
  return std::dynamic_pointer_cast<TMMGroup>(queue.list().front());
}

int32_t TMMCluster::play_position_X() {
  const TMMGroupPtr current = current_or_null();
  return current ? current->play_position_X() : -1;
}

TOnGroupNext TMMCluster::OnGroupNext() const {
  std::lock_guard lock(FBlockLock);
  return FOnGroupNext;
}

void TMMCluster::set_OnGroupNext(TOnGroupNext value) {
  std::lock_guard lock(FBlockLock);
  FOnGroupNext = std::move(value);
}

IMMSingletonPtr TMMCluster::first_MM_Singleton() {
  TPlayQueue::TLocked queue(play_queue());
  if (!queue.locked()) throw EMMClusterError("Unable to lock the singleton list. Who own it ?");
  if (queue.list().empty() || !queue.list().front()) return nullptr;
  auto block = std::dynamic_pointer_cast<TMMGroup>(queue.list().front());
  return block ? block->File(0) : nullptr;
}

void TMMCluster::set_dec_dict(const IFFmpegDecDictPtr& value) {
  TMMBaseCluster::set_dec_dict(value);
  for_each_file([&](const IMMGroupPtr&, const IMMSingletonPtr& file) { file->set_dec_dict(value); });
}

// ---------------------------------------------------------------------------
// Files

int32_t TMMCluster::Add_file(const IMMSingletonPtr& file, TPlayPosition position, double time) {
  return Add_file(file, position.X, time);
}

int32_t TMMCluster::Add_file(const IMMSingletonPtr& file, int32_t position, double time) {
  std::lock_guard work(monitor());
  if (is_abandoned()) return -1;
  forget_hash();
  TPlayQueue::TLocked queue(play_queue());
  if (!queue.locked()) return -1;
  TMMGroupPtr block;
  if (position < 0 || static_cast<size_t>(position) >= queue.list().size()) {
    block = std::make_shared<TMMGroup>(FPlayQueue);
    queue.list().push_back(block);
  } else {
    block = std::dynamic_pointer_cast<TMMGroup>(queue.list()[static_cast<size_t>(position)]);
    if (!block) return -1;
  }
  const int32_t y = block->Add_File(file);
  if (y < 0) return y;

  if (!opened()) {
    set_current_block(block);
    return y;
  }
  block->open(streams(), true);
  if (block == current_or_null()) {
    const double start = block->time_ofs();
    double target = (std::isnan(time) ? demux_ts() : time) - start;
    target = std::clamp(target, 0.0, std::max(0.0, duration()));
    block->perform_singlefile_seek(file, target, 0);
  }
  return y;
}

int32_t TMMCluster::Remove_file(const IMMSingletonPtr&) {
  forget_hash();
  return -1;
}

int32_t TMMCluster::Remove_file(int32_t, int32_t) {
  forget_hash();
  return -1;
}

void TMMCluster::Clear() {
  std::lock_guard work(monitor());
  for_each_file([](const IMMGroupPtr&, const IMMSingletonPtr& file) { file->unref_streams(); });
  TMMBaseCluster::Clear();
  set_current_block(nullptr);
  forget_hash();
}

bool TMMCluster::open(bool quick_parse) {
  std::lock_guard work(monitor());
  const bool was_open = opened();
  const bool answer = TMMBaseCluster::open(quick_parse);
  // Reading starts at the first block. Adding files to a closed source makes
  // the block last touched current, and closing keeps the block where reading
  // stopped: a source opened anew would start in the middle.
  if (answer && !was_open) {
    TPlayQueue::TLocked queue(play_queue());
    if (queue.locked() && !queue.list().empty())
      set_current_block(std::dynamic_pointer_cast<TMMGroup>(queue.list().front()));
  }
  return answer;
}

// ---------------------------------------------------------------------------
// Durations

double TMMCluster::duration() {
  const double forced = forced_duration();
  return forced != 0 ? forced : computed_duration();
}

double TMMCluster::computed_duration() {
  double sum = 0;
  {
    TPlayQueue::TLocked queue(play_queue());
    if (queue.locked())
      for (const IMMGroupPtr& group : queue.list())
        if (group) sum += group->duration();
  }
  if (FSections->Count() > 0) sum = std::min(sum, FSections->Duration(ESectionKinds{skKeep}));
  return sum;
}

// ---------------------------------------------------------------------------
// The object store's items and copies

void TMMCluster::enum_add(TsavedClass&, const std::string&, int32_t, TObject*& item) {
  item = nullptr;
  TPlayQueue::TLocked queue(play_queue());
  if (!queue.locked()) return;
  auto block = std::make_shared<TMMGroup>(FPlayQueue);
  queue.list().push_back(block);
  item = block.get();
}

void TMMCluster::enum_get(TsavedClass&, int index, std::string& name, int32_t& id, TObject*& item) {
  name = "MMGroup";
  id = index;
  item = nullptr;
  TPlayQueue::TLocked queue(play_queue());
  if (!queue.locked() || index < 0 || static_cast<size_t>(index) >= queue.list().size()) return;
  item = dynamic_cast<TMMGroup*>(queue.list()[static_cast<size_t>(index)].get());
}

void TMMCluster::enum_set(TsavedClass&, int index, TObject* item) {
  auto* given = dynamic_cast<TMMGroup*>(item);
  TMMGroupPtr block = given ? given->weak_from_this().lock() : nullptr;
  if (!block) return;
  {
    TPlayQueue::TLocked queue(play_queue());
    if (!queue.locked() || index < 0 || static_cast<size_t>(index) >= queue.list().size()) return;
    queue.list()[static_cast<size_t>(index)] = block;
  }
  // Outside the queue: the key is made under its own lock, then the queue's.
  forget_hash();
}

bool TMMCluster::clone(IMMClusterPtr& copy) { return clone_through_store<TMMCluster>(copy, "TMMCluster"); }

void media_install_thumb_cluster_factory() {
  set_thumb_cluster_factory([]() -> IMMClusterPtr { return TMMCluster::Create(nullptr, FFmpeg_log_level_auto); });
}

}  // namespace qel
