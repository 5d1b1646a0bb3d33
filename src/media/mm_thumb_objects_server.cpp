// The thumbnail server: registered thumbs, the run queue and its worker,
// client notices, the memory limit on scaled copies and the cache folder.
#include <algorithm>
#include <unordered_set>

#include "log/log_interfaces.h"
#include "media/mm_streams.h"
#include "media/mm_thumb_objects.h"
#include "os/iostream_classes.h"
#include "os/main_dispatcher.h"
#include "os/path_types.h"
#include "os/path_utils.h"

namespace qel {

namespace {

constexpr uint32_t kWipeDeleteTimeoutMs = 200;

size_t state_index(eThumbFetchState state) {
  return std::min<size_t>(static_cast<size_t>(state), kThumbFetchStateCount - 1);
}

}  // namespace

IThumbServerPtr GetThumbServer() {
  // The dispatcher the fetch notices go through is made first, so it is
  // still there when the server stops at the end of the process.
  main_dispatcher();
  static const std::shared_ptr<TThumbServer> server = std::make_shared<TThumbServer>();
  return server;
}

TThumbServer::TThumbServer() : Fcache_path(default_thumb_cache_folder()) {}

TThumbServer::~TThumbServer() {
  stop(false);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(FWorkerLock);
    if (FWorker.joinable()) workers.push_back(std::move(FWorker));
    for (std::thread& t : FEndedWorkers) workers.push_back(std::move(t));
    FEndedWorkers.clear();
  }
  for (std::thread& t : workers) {
    if (t.get_id() == std::this_thread::get_id())
      t.detach();  // dropped from the worker's own last callback: it only returns
    else
      t.join();
  }
  std::unordered_map<std::string, IThumbPrivatePtr> thumbs;
  std::lock_guard lock(FSync);
  thumbs.swap(FThumbs);
}

// ---------------------------------------------------------------------------
// Settings

eThumbServerState TThumbServer::state() {
  std::lock_guard lock(FSync);
  return FState;
}

std::string TThumbServer::cache_path() {
  std::lock_guard lock(FSync);
  return Fcache_path;
}

void TThumbServer::set_cache_path(const std::string& value) {
  std::lock_guard lock(FSync);
  Fcache_path = value;
}

bool TThumbServer::is_running() {
  const eThumbServerState s = state();
  return s == eThumbServerState::waiting || s == eThumbServerState::working;
}

std::string TThumbServer::getdefault_pathes(eThumbFetchState index) {
  std::lock_guard lock(FSync);
  return Fdefault_pathes[state_index(index)];
}

void TThumbServer::setdefault_pathes(eThumbFetchState index, const std::string& value) {
  std::lock_guard lock(FSync);
  Fdefault_pathes[state_index(index)] = value;
}

TSize32 TThumbServer::max_dimension() {
  std::lock_guard lock(FSync);
  return Fmax_dimension;
}

void TThumbServer::set_max_dimension(TSize32 value) {
  std::lock_guard lock(FSync);
  Fmax_dimension = value;
}

// ---------------------------------------------------------------------------
// Clients

bool TThumbServer::register_client(const IThumbClientPtr& aClient) { return FClients.register_interface(aClient); }

bool TThumbServer::unregister_client(const IThumbClientPtr& aClient) {
  return FClients.unregister_interface(aClient);
}

void TThumbServer::tell_state(eThumbServerState old_state) {
  std::vector<IThumbClientPtr> clients;
  if (!FClients.have_list(clients)) return;
  for (const IThumbClientPtr& client : clients) {
    try {
      client->OnGetThumbServerStateChanged(*this, old_state);
    } catch (const std::exception& e) {
      log_exception(e, "TThumbServer: a client failed on a state change and is dropped");
      FClients.unregister_interface(client);
    } catch (...) {
      log_add(LK_EXCEPTION, "TThumbServer: a client failed on a state change and is dropped");
      FClients.unregister_interface(client);
    }
  }
}

void TThumbServer::set_state(eThumbServerState new_state) {
  std::lock_guard order(FStateOrder);
  eThumbServerState old_state;
  {
    std::lock_guard lock(FSync);
    old_state = FState;
    if (old_state == new_state) return;
    // A stop ends only with the worker: its last word wins over any change
    // the worker was about to make when the stop began.
    if (old_state == eThumbServerState::stopping && new_state != eThumbServerState::disabled) return;
    FState = new_state;
  }
  tell_state(old_state);
}

void TThumbServer::notify_fetch_state(const IThumbPtr& aThumb, eThumbFetchState old_state, eThumbFetchState) {
  // Posted, never waited for: the worker must not wait for the main thread,
  // which may itself be waiting for the worker to end.
  std::weak_ptr<TThumbServer> weak = weak_from_this();
  if (weak.expired()) return;
  main_dispatcher().post([weak, aThumb, old_state] {
    const std::shared_ptr<TThumbServer> self = weak.lock();
    if (!self) return;
    std::vector<IThumbClientPtr> clients;
    if (!self->FClients.have_list(clients)) return;
    for (const IThumbClientPtr& client : clients) {
      try {
        client->OnGetThumbFetchStateChanged(*self, aThumb, old_state);
      } catch (const std::exception& e) {
        log_exception(e, "TThumbServer: a client failed on a thumb notice and is dropped");
        self->FClients.unregister_interface(client);
      } catch (...) {
        log_add(LK_EXCEPTION, "TThumbServer: a client failed on a thumb notice and is dropped");
        self->FClients.unregister_interface(client);
      }
    }
  });
}

// ---------------------------------------------------------------------------
// The worker

void TThumbServer::join_old_workers() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(FWorkerLock);
    if (FWorker.joinable()) FEndedWorkers.push_back(std::move(FWorker));
    for (auto it = FEndedWorkers.begin(); it != FEndedWorkers.end();) {
      if (it->get_id() != std::this_thread::get_id()) {
        ended.push_back(std::move(*it));
        it = FEndedWorkers.erase(it);
      } else {
        ++it;  // restarted from its own last callback: joined by a later start or the end
      }
    }
  }
  for (std::thread& t : ended) t.join();
}

bool TThumbServer::start() {
  std::lock_guard order(FStateOrder);
  eThumbServerState old_state;
  {
    std::lock_guard lock(FSync);
    switch (FState) {
      case eThumbServerState::waiting:
      case eThumbServerState::working: return true;
      case eThumbServerState::stopping: return false;
      case eThumbServerState::disabled: break;
    }
    FRunQueue.Reset();
    old_state = FState;
    FState = eThumbServerState::waiting;
  }
  tell_state(old_state);
  // A disabled server's worker has told its last change (the order lock is
  // ours), so it is at most returning.
  join_old_workers();
  std::lock_guard lock(FWorkerLock);
  FWorker = std::thread([this] { run_queue(); });
  return true;
}

bool TThumbServer::stop(bool) {
  bool started_flush = false;
  std::list<IThumbPrivatePtr> dropped;
  {
    std::lock_guard order(FStateOrder);
    eThumbServerState old_state;
    {
      std::lock_guard lock(FSync);
      if (FState == eThumbServerState::disabled || FState == eThumbServerState::stopping) return true;
      old_state = FState;
      FState = eThumbServerState::stopping;
      started_flush = FRunQueue.Flush(dropped);
    }
    tell_state(old_state);
  }
  // Thumbs taken off the queue unfilled can be queued again.
  for (const IThumbPrivatePtr& thumb : dropped) thumb->unmark_queued();
  do_shutdown(false);
  return started_flush;
}

void TThumbServer::run_queue() {
  uint32_t timeout = kWaitForever;
  set_state(eThumbServerState::waiting);
  for (;;) {
    if (FRunQueue.flushing()) break;
    IThumbPrivatePtr thumb;
    const TWaitResult taken = FRunQueue.Dequeue(thumb, timeout);
    if (taken == TWaitResult::wrSignaled) {
      if (FRunQueue.flushing()) {
        // Taken just as the stop began: dropped like the ones left queued.
        thumb->unmark_queued();
        break;
      }
      set_state(eThumbServerState::working);
      {
        std::lock_guard lock(FSync);
        FCurrent = thumb;
      }
      try {
        if (thumb->state() == eThumbFetchState::available)
          notify_fetch_state(thumb, eThumbFetchState::available, eThumbFetchState::available);
        else
          thumb->fetch(*this);
      } catch (const std::exception& e) {
        log_exception(e, "TThumbServer.run_queue");
      } catch (...) {
        log_add(LK_EXCEPTION, "TThumbServer.run_queue: unknown exception");
      }
      {
        std::lock_guard lock(FSync);
        FCurrent.reset();
      }
      timeout = 0;
    } else if (taken == TWaitResult::wrTimeout) {
      if (timeout == 0) {
        timeout = kWaitForever;
        set_state(eThumbServerState::waiting);
      }
    } else {
      break;  // flushed while waiting
    }
  }
  set_state(eThumbServerState::stopping);
  set_state(eThumbServerState::disabled);
}

std::vector<IThumbPrivatePtr> TThumbServer::thumbs_snapshot() {
  std::vector<IThumbPrivatePtr> thumbs;
  std::unordered_set<IThumbPrivate*> seen;
  std::lock_guard lock(FSync);
  for (const auto& [key, thumb] : FThumbs)
    if (seen.insert(thumb.get()).second) thumbs.push_back(thumb);
  return thumbs;
}

int32_t TThumbServer::do_shutdown(bool async) {
  std::vector<IThumbPrivatePtr> thumbs = thumbs_snapshot();
  {
    // The worker's thumb may be one the server no longer knows (cleared, or
    // queued from outside).
    std::lock_guard lock(FSync);
    if (FCurrent && std::find(thumbs.begin(), thumbs.end(), FCurrent) == thumbs.end()) thumbs.push_back(FCurrent);
  }
  IThumbServerPrivate* server = weak_from_this().expired() ? nullptr : this;
  int32_t stopped = 0;
  for (const IThumbPrivatePtr& thumb : thumbs)
    if (thumb->do_stop(server, async)) ++stopped;
  return stopped;
}

bool TThumbServer::is_stop_requested() { return FRunQueue.flushing(); }

// ---------------------------------------------------------------------------
// Thumbs

void TThumbServer::add_thumb(const IThumbPrivatePtr& aThumb) {
  if (!aThumb) return;
  const std::string url = aThumb->url();
  const std::string hash = aThumb->hash();
  std::lock_guard lock(FSync);
  // Never under the empty key: a thumb without a URL or key would be the
  // answer for every other thumb without one.
  if (!url.empty()) FThumbs[url] = aThumb;
  if (!hash.empty()) FThumbs[hash] = aThumb;
}

bool TThumbServer::find_thumb(const std::string& str, IThumbPtr& aThumb) {
  aThumb.reset();
  std::lock_guard lock(FSync);
  auto it = FThumbs.find(str);
  if (it == FThumbs.end()) return false;
  aThumb = it->second;
  return true;
}

void TThumbServer::clear() {
  std::unordered_map<std::string, IThumbPrivatePtr> taken;
  {
    std::lock_guard lock(FSync);
    taken.swap(FThumbs);
  }
  std::unordered_set<IThumbPrivate*> seen;
  for (const auto& [key, thumb] : taken)
    if (seen.insert(thumb.get()).second) thumb->clear();
}

void TThumbServer::enqueue_marked(const IThumbPrivatePtr& thumb, bool first) {
  if (!FRunQueue.Enqueue(thumb, first)) thumb->unmark_queued();  // refused while stopping
}

bool TThumbServer::queue_thumb(const IThumbPtr& aThumb, bool force, bool first) {
  const IThumbPrivatePtr thumb = std::dynamic_pointer_cast<IThumbPrivate>(aThumb);
  if (!thumb) return false;
  const bool marked = thumb->mark_queued(true);
  if (marked)
    enqueue_marked(thumb, first);
  else if (force)
    FRunQueue.Enqueue(thumb, first);
  return true;
}

IThumbPtr TThumbServer::FindOrAddThumbFromCluster(const IMMClusterPtr& aCluster, double at_time_sec,
                                                  bool auto_queue) {
  const std::shared_ptr<TThumb> thumb = TThumb::CreateFromCluster(aCluster, at_time_sec);
  const std::string key = thumb->hash();
  if (!key.empty()) {
    IThumbPrivatePtr known;
    {
      std::lock_guard lock(FSync);
      if (auto it = FThumbs.find(key); it != FThumbs.end()) known = it->second;
    }
    if (known) {
      if (auto_queue) FRunQueue.MakeFirst(known);
      return known;
    }
  }
  add_thumb(thumb);
  if (auto_queue && thumb->mark_queued(true)) enqueue_marked(thumb, true);
  return thumb;
}

IThumbPtr TThumbServer::CreateThumbFromUrl(const std::string& aUrl, double at_time_sec, bool auto_queue) {
  IThumbPtr known;
  if (find_thumb(aUrl, known)) return known;
  const std::shared_ptr<TThumb> thumb = TThumb::CreateFromUrl(aUrl, at_time_sec);
  add_thumb(thumb);
  if (auto_queue && thumb->mark_queued(true)) enqueue_marked(thumb, false);
  return thumb;
}

IThumbPtr TThumbServer::CreateThumbFromLoadFunc(const std::string& id, TThumbLoadingFunction LoadFunc,
                                                bool auto_queue) {
  IThumbPtr known;
  if (find_thumb(id, known)) return known;
  const std::shared_ptr<TThumb> thumb = TThumb::CreateFromLoadFunc(id, std::move(LoadFunc));
  add_thumb(thumb);
  if (auto_queue && thumb->mark_queued(true)) enqueue_marked(thumb, false);
  return thumb;
}

// ---------------------------------------------------------------------------
// Memory limit

std::vector<TThumbSizedRec> TThumbServer::list_content() {
  std::vector<TThumbSizedRec> records;
  for (const IThumbPrivatePtr& thumb : thumbs_snapshot()) {
    std::vector<TThumbSizedRec> own = thumb->list_content();
    records.insert(records.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
  }
  return records;
}

int32_t TThumbServer::check_memory_usage() {
  int64_t limit;
  {
    std::lock_guard lock(FSync);
    limit = Fmem_limit;
  }
  if (limit <= 0) return 0;
  std::vector<TThumbSizedRec> records = list_content();
  int64_t total = 0;
  for (const TThumbSizedRec& rec : records) total += rec.mem_used;
  if (total <= limit) return 0;
  std::sort(records.begin(), records.end(), TThumbSizedRecComparer());
  int32_t dropped = 0;
  for (const TThumbSizedRec& rec : records) {
    if (total <= limit) break;
    rec.owner->clear_content(rec.dict_key);
    total -= rec.mem_used;
    ++dropped;
  }
  return dropped;
}

// ---------------------------------------------------------------------------
// The cache folder

std::string TThumbServer::expanded_cache_folder() { return path_expand(cache_path()); }

bool TThumbServer::open_cache_stream(const std::string& name, std::unique_ptr<TStream>& stream) {
  stream.reset();
  const std::string folder = expanded_cache_folder();
  if (folder.empty()) return false;
  std::unique_ptr<TQelFileStream> file;
  // Others may go on reading, replacing or deleting the file meanwhile.
  if (!open_file_stream(path_combine(folder, name), file, 2, false)) return false;
  stream = std::move(file);
  return true;
}

bool TThumbServer::save_cache_picture(const std::string& name, const TQelPictureBase& picture) {
  const std::string folder = expanded_cache_folder();
  if (folder.empty()) return false;
  try {
    return picture.SaveToFile(path_combine(folder, name), VGF_RAW);
  } catch (const std::exception& e) {
    log_exception(e, "TThumbServer.save_cache_picture");
    return false;
  }
}

int32_t TThumbServer::wipe_cache(TDateTime before) {
  const TDateTime limit = before >= 0 ? before : Now() + before;
  const std::string folder = expanded_cache_folder();
  if (folder.empty()) return 0;  // never the current folder
  using N = ENodeInfo;
  const ENodeInfos wanted{N::ninf_name, N::ninf_attribs, N::ninf_lastaccesstime, N::ninf_lastwritetime,
                          N::ninf_lastchangetime};
  std::vector<std::string> old_files;
  {
    TDirWalkthrough walker(folder, "*.qelthumb", false, wanted);
    TPathInformation entry;
    while (walker.next(entry)) {
      if (!is_file(entry.Attributes) || is_symlink(entry.Attributes)) continue;
      const std::pair<N, TDateTime> times[] = {{N::ninf_lastaccesstime, entry.LastAccessTime},
                                               {N::ninf_lastwritetime, entry.LastWriteTime},
                                               {N::ninf_lastchangetime, entry.LastChangeTime}};
      const bool recent = std::any_of(std::begin(times), std::end(times), [&](const auto& t) {
        return entry.Available.has(t.first) && t.second >= limit;
      });
      if (!recent) old_files.push_back(path_combine(folder, entry.Name));
    }
  }
  int32_t deleted = 0;
  for (const std::string& path : old_files)
    if (delete_file_retry(path, kWipeDeleteTimeoutMs)) ++deleted;
  return deleted;
}

bool TThumbServer::default_picture(eThumbFetchState aState, const TRect32&, std::unique_ptr<TQelGraphic>& gfx) {
  const std::string path = getdefault_pathes(aState);
  if (path.empty() || !file_exists(path)) return false;
  try {
    std::unique_ptr<TQelFileStream> file;
    if (!open_file_stream(path, file, 1, false)) return false;
    auto graphic = std::make_unique<TQelGraphic>();
    if (!graphic->LoadFromStream(file.get())) return false;
    gfx = std::move(graphic);
    return true;
  } catch (const std::exception& e) {
    log_exception(e, "TThumbServer.default_picture");
    return false;
  }
}

}  // namespace qel
