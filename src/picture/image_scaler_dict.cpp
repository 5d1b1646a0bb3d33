// The per-thread scaler cache and the thread serials its keys carry. A
// thread's serial is drawn when it first asks and is never given again; a
// thread_local guard takes it out of the live set when the thread ends, which
// is what eviction reads to find the entries of ended threads.
#include <algorithm>
#include <charconv>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "picture/image_scaler.h"

namespace qel {

namespace {

struct TLiveSerials {
  std::mutex lock;
  std::unordered_set<uint32_t> live;
  uint32_t last = 0;
};

// Made before the first guard, so it outlives every guard (including the main
// thread's, which ends before static objects are destroyed).
TLiveSerials& live_serials() {
  static TLiveSerials serials;
  return serials;
}

struct TThreadSerialGuard {
  uint32_t serial = 0;
  TThreadSerialGuard() {
    TLiveSerials& s = live_serials();
    std::lock_guard lock(s.lock);
    do serial = ++s.last;
    while (serial == 0);
    s.live.insert(serial);
  }
  ~TThreadSerialGuard() {
    TLiveSerials& s = live_serials();
    std::lock_guard lock(s.lock);
    s.live.erase(serial);
  }
  TThreadSerialGuard(const TThreadSerialGuard&) = delete;
  TThreadSerialGuard& operator=(const TThreadSerialGuard&) = delete;
};

// The key's text before the first "_" as an unsigned 32-bit number; 0 when it is not one.
uint32_t key_thread_serial(const std::string& key) {
  const size_t end = key.find('_');
  if (end == std::string::npos || end == 0) return 0;
  uint32_t value = 0;
  const auto [ptr, ec] = std::from_chars(key.data(), key.data() + end, value);
  return ec == std::errc() && ptr == key.data() + end ? value : 0;
}

struct TScalerSortRec {
  std::string key;
  uint32_t thread_id = 0;
  std::shared_ptr<IScaler> s;
  int64_t start_ticks = 0;  // read once: the owning thread may be scaling meanwhile
};

}  // namespace

uint32_t current_thread_serial() {
  thread_local const TThreadSerialGuard guard;
  return guard.serial;
}

bool thread_serial_alive(uint32_t serial) {
  TLiveSerials& s = live_serials();
  std::lock_guard lock(s.lock);
  return s.live.count(serial) != 0;
}

TFFmpegScalerDict& scaler_dict() {
  static TFFmpegScalerDict dict;
  return dict;
}

bool TFFmpegScalerDict::get_scaler(std::shared_ptr<IScaler>& scaler, const TQelPictureBase& src,
                                   const TRect32& src_rect, const TQelPictureBase& dst, const TRect32& dst_rect,
                                   SwsScaleAlgorithm algorithm) {
  scaler.reset();
  auto fresh = std::make_shared<TFFmpegScaler>();
  if (!fresh->init(src, src_rect, dst, dst_rect, algorithm)) return false;
  scaler = find_or_add(fresh);
  return true;
}

bool TFFmpegScalerDict::get_scaler(std::shared_ptr<IScaler>& scaler, const TQelPictureBase& src,
                                   const TQelPictureBase& dst, SwsScaleAlgorithm algorithm) {
  return get_scaler(scaler, src, src.Rect(), dst, dst.Rect(), algorithm);
}

void TFFmpegScalerDict::Clear() {
  std::unique_lock lock(FMrew);
  FDict.clear();
}

int32_t TFFmpegScalerDict::count() const {
  std::shared_lock lock(FMrew);
  return static_cast<int32_t>(FDict.size());
}

std::shared_ptr<IScaler> TFFmpegScalerDict::find_or_add(const std::shared_ptr<IScaler>& s) {
  if (!s) return nullptr;
  // A cached context keeps the colour matrices it was built with, so the
  // colour spaces belong to the key as well as the hash.
  const std::string key = std::to_string(current_thread_serial()) + "_" + s->hash() + "_" +
                          std::to_string(s->src_colorspace()) + "_" + std::to_string(s->dst_colorspace());
  {
    // Only this thread ever uses an entry under its serial, so refreshing it
    // under the read lock is safe.
    std::shared_lock lock(FMrew);
    if (auto it = FDict.find(key); it != FDict.end()) {
      it->second->update_buffers(*s);
      return it->second;
    }
  }
  std::shared_ptr<IScaler> result;
  size_t entries = 0;
  {
    std::unique_lock lock(FMrew);
    auto [it, inserted] = FDict.try_emplace(key, s);
    if (!inserted) it->second->update_buffers(*s);
    result = it->second;
    entries = FDict.size();
  }
  if (entries > static_cast<size_t>(kMaxEntries)) do_remove_obsolete(kMaxEntries);
  return result;
}

int32_t TFFmpegScalerDict::do_remove_obsolete(int32_t max_count) {
  std::vector<TScalerSortRec> records;
  std::vector<uint32_t> ids;
  {
    std::shared_lock lock(FMrew);
    if (max_count > 0 && FDict.size() < static_cast<size_t>(max_count)) return 0;
    records.reserve(FDict.size());
    for (const auto& [key, scaler] : FDict) {
      if (!scaler) continue;
      TScalerSortRec rec{key, key_thread_serial(key), scaler};
      if (rec.thread_id != 0) ids.push_back(rec.thread_id);
      records.push_back(std::move(rec));
    }
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  // Threads are probed without the cache's lock.
  std::vector<uint32_t> alive;
  for (uint32_t id : ids)
    if (thread_serial_alive(id)) alive.push_back(id);

  std::vector<std::string> remove;
  if (alive.size() < ids.size()) {
    if (alive.empty()) {
      std::unique_lock lock(FMrew);
      const auto removed = static_cast<int32_t>(FDict.size());
      FDict.clear();
      return removed;
    }
    std::vector<TScalerSortRec> kept;
    for (TScalerSortRec& rec : records) {
      if (std::binary_search(alive.begin(), alive.end(), rec.thread_id)) {
        kept.push_back(std::move(rec));
      } else {
        remove.push_back(rec.key);
      }
    }
    records = std::move(kept);
  }

  if (max_count > 0 && static_cast<size_t>(max_count) < records.size()) {
    // Oldest start first; scalers that never scaled stay.
    for (TScalerSortRec& rec : records) rec.start_ticks = rec.s->start_ticks();
    std::sort(records.begin(), records.end(),
              [](const TScalerSortRec& a, const TScalerSortRec& b) { return a.start_ticks < b.start_ticks; });
    size_t remaining = records.size();
    for (size_t i = 0; i < records.size() && remaining > static_cast<size_t>(max_count); ++i) {
      if (records[i].start_ticks > 0) {
        remove.push_back(records[i].key);
        --remaining;
      }
    }
  }

  if (remove.empty()) return 0;
  int32_t removed = 0;
  std::unique_lock lock(FMrew);
  for (const std::string& key : remove) removed += static_cast<int32_t>(FDict.erase(key));
  return removed;
}

}  // namespace qel
