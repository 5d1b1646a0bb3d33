// The thumbnail objects: TThumb, one thumbnail with its picture, its scaled
// copies and its ".qelthumb" cache file; TThumbServer, the process-wide
// service that fills thumbs on one worker thread, keeps the copies under a
// memory limit and owns the cache folder; and the seam through which a thumb
// gets the temporary media cluster it decodes its frame with.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/utils_object_reference.h"
#include "media/mm_interfaces.h"
#include "media/mm_thumb_interfaces.h"
#include "os/U_ThreadUtils.h"
#include "picture/qelpicture_helpers.h"

namespace qel {

// Makes the temporary media cluster a thumb decodes its frame through (no log
// group, automatic log level). The media model installs it at start-up; until
// one is installed, thumbs that need decoding end unavailable with a log line.
using TThumbClusterFactory = std::function<IMMClusterPtr()>;
// Installs the factory (an empty one removes it); returns the previous one.
TThumbClusterFactory set_thumb_cluster_factory(TThumbClusterFactory factory);

// The cache key of a source at a time: the source's key itself for a NaN
// time, else the MD5 of its UTF-8 bytes followed by the time's IEEE 754
// double in little-endian order, as 32 lower-case hexadecimal digits.
std::string thumb_time_key(const std::string& source_key, double at_time);

class TThumb : public IThumbPrivate, public IAbandon, public std::enable_shared_from_this<TThumb> {
 public:
  // The key is the cluster's; the URL its first file's. Without a cluster or
  // a first file both stay empty.
  static std::shared_ptr<TThumb> CreateFromCluster(const IMMClusterPtr& src, double at_time);
  // The key is made at the first fetch, from the file the URL names.
  static std::shared_ptr<TThumb> CreateFromUrl(const std::string& aUrl, double at_time);
  // Filled by aFunc; no key, no cache file.
  static std::shared_ptr<TThumb> CreateFromLoadFunc(const std::string& aId, TThumbLoadingFunction aFunc);

  TThumb();
  ~TThumb() override;
  TThumb(const TThumb&) = delete;
  TThumb& operator=(const TThumb&) = delete;

  // --- IThumb
  eThumbFetchState state() override;
  double at_time() override;
  std::string hash() override;
  std::string url() override;
  TSize32 max_dimension() override;
  void set_max_dimension(TSize32 value) override;
  TDateTime last_request_time() override;
  int64_t mem_used() override;
  void* tag_object() override;
  void set_tag_object(void* value) override;
  TGpImageFilter* filter() override;
  void set_filter(TGpImageFilter* value) override;
  std::vector<TThumbGuiClient> gui_clients() override;
  void async_fetch_thumb() override;
  void clear() override;
  void clear_filtered() override;
  void set_runtime_picture(TQelPictureBase& apict, bool take_ownership) override;
  void clear_runtime_picture() override;
  std::shared_ptr<TQelGraphic> get_thumb_picture(const TRect32& rect) override;
  TSize32 get_thumb_dimension() override;
  std::shared_ptr<TQelGraphic> get_picture(int32_t max_width, eThumbType atype) override;
  bool add_gui_client(const TThumbGuiClient& agui_client) override;
  bool remove_gui_control(const void* acontrol) override;
  bool has_gui_control(const void* acontrol, TThumbGuiClient& agui) override;
  bool has_gui_node(const void* anode, TThumbGuiClient& agui) override;
  bool has_gui_value(const std::string& avalue, TThumbGuiClient& agui) override;
  int32_t remove_all_gui() override;
  std::vector<TThumbSizedRec> list_content() override;
  bool clear_content(const std::string& key) override;

  // --- IThumbPrivate
  void fetch(IThumbServerPrivate& aServer) override;
  bool do_stop(IThumbServerPrivate* aServer, bool async) override;
  bool mark_queued(bool do_mark) override;
  bool unmark_queued() override;

  // --- IAbandon: one flag outside the lock, read and changed atomically
  bool do_abandon() override;
  bool reset_abandon() override;
  bool is_abandoned() override;

  // Scales the picture down (never up) to fit the limit, keeping its ratio; a
  // limit of 0 or less on a side is no limit there. False when the picture was
  // left as it was (empty, already fitting, or no scaler).
  static bool fit_to_max_dimension(TQelPictureBase& picture, TSize32 limit);

 private:
  // Changes the state and, when it changed and a server is given, tells it
  // (after the lock is released).
  void set_fetch_state(IThumbServerPrivate* aServer, eThumbFetchState new_state);
  // The fetch's steps; the state is already fetching.
  void fetch_from_source(IThumbServerPrivate& aServer);
  void fetch_with_load_func(IThumbServerPrivate& aServer);
  // Decodes the frame at at_time of the file url names through a temporary
  // media cluster, this thumb as its abandon hook. False when no cluster can
  // be made, the file does not open or no frame is found.
  bool decode_through_cluster(const std::string& url, double at_time, TQelPictureBase& picture);
  // The end of a fetch: available with the picture, else unavailable.
  void end_fetch(IThumbServerPrivate& aServer, bool has_picture);
  // Fits a fetched picture to the thumb's limit.
  void fit_to_own_limit(TQelPictureBase& picture);
  // Makes a fetched picture the thumb's (taking over its block); with
  // take_time a NaN time becomes the picture's, a hash given becomes the key.
  void keep_picture(TQelPictureBase& picture, bool take_time, const std::string& hash);
  // Under the write lock: the copy made from base (BGRA at the key's size).
  std::shared_ptr<TQelGraphic> make_copy(const TQelPictureBase& base, const TThumbSizeAndType& key);
  void clear_copies_with_prefix(std::string_view prefix);
  void check_server_memory();

  mutable std::shared_mutex Fmrew;  // guards every field but Fstop_request
  TSize32 Fmax_dimension;
  eThumbFetchState Fstate = eThumbFetchState::idle;
  std::string FHash;
  std::string FUrl;
  double Fat_time = 0;
  std::atomic<bool> Fstop_request{false};
  TThumbLoadingFunction FLoadFunc;
  TQelPictureBase FPicture;
  TQelPictureBase FRuntime_Picture;
  std::map<std::string, std::shared_ptr<TQelGraphic>> FScaledDict;
  TGpImageFilter* FFilter = nullptr;
  TDateTime Flast_request_time = 0;
  void* Ftag_object = nullptr;
  std::vector<TThumbGuiClient> Fgui_clients;
};

class TThumbServer : public IThumbServerPrivate, public std::enable_shared_from_this<TThumbServer> {
 public:
  // The limit on the bytes of all scaled copies together.
  static constexpr int64_t kMemLimit = 268435456;

  TThumbServer();
  // Stops the worker and waits for it to end.
  ~TThumbServer() override;
  TThumbServer(const TThumbServer&) = delete;
  TThumbServer& operator=(const TThumbServer&) = delete;

  // --- IThumbServer
  eThumbServerState state() override;
  std::string cache_path() override;
  void set_cache_path(const std::string& value) override;
  bool is_running() override;
  std::string getdefault_pathes(eThumbFetchState index) override;
  void setdefault_pathes(eThumbFetchState index, const std::string& value) override;
  TSize32 max_dimension() override;
  void set_max_dimension(TSize32 value) override;
  bool register_client(const IThumbClientPtr& aClient) override;
  bool unregister_client(const IThumbClientPtr& aClient) override;
  bool start() override;
  bool stop(bool shutdown) override;
  void clear() override;
  int32_t wipe_cache(TDateTime before) override;
  bool find_thumb(const std::string& str, IThumbPtr& aThumb) override;
  bool queue_thumb(const IThumbPtr& aThumb, bool force, bool first) override;
  IThumbPtr FindOrAddThumbFromCluster(const IMMClusterPtr& aCluster, double at_time_sec, bool auto_queue) override;
  IThumbPtr CreateThumbFromUrl(const std::string& aUrl, double at_time_sec, bool auto_queue) override;
  IThumbPtr CreateThumbFromLoadFunc(const std::string& id, TThumbLoadingFunction LoadFunc,
                                    bool auto_queue) override;
  bool default_picture(eThumbFetchState aState, const TRect32& rect, std::unique_ptr<TQelGraphic>& gfx) override;
  bool is_stop_requested() override;
  std::vector<TThumbSizedRec> list_content() override;
  int32_t check_memory_usage() override;

  // --- IThumbServerPrivate
  void notify_fetch_state(const IThumbPtr& aThumb, eThumbFetchState old_state, eThumbFetchState new_state) override;
  bool open_cache_stream(const std::string& name, std::unique_ptr<TStream>& stream) override;
  bool save_cache_picture(const std::string& name, const TQelPictureBase& picture) override;
  void add_thumb(const IThumbPrivatePtr& aThumb) override;

 private:
  // Changes the state and tells the clients on the calling thread. Once
  // stopping, only the worker's end (disabled) replaces the state.
  void set_state(eThumbServerState new_state);
  void tell_state(eThumbServerState old_state);
  void run_queue();
  int32_t do_shutdown(bool async);
  // Every registered thumb once.
  std::vector<IThumbPrivatePtr> thumbs_snapshot();
  // Enqueues a thumb that was just marked queued; a refused one goes back to idle.
  void enqueue_marked(const IThumbPrivatePtr& thumb, bool first);
  // The cache folder with "~" and "%NAME%" expanded.
  std::string expanded_cache_folder();
  // Joins ended workers (never the calling thread).
  void join_old_workers();

  std::mutex FSync;  // guards the fields below but the two containers
  // Orders state changes and their notices alike across threads; held while
  // clients are told (re-entrant, so a client may start or stop the server).
  std::recursive_mutex FStateOrder;
  TInterfacedList<IThumbClient> FClients;
  std::string Fcache_path;
  TSize32 Fmax_dimension;
  int64_t Fmem_limit = kMemLimit;
  std::string Fdefault_pathes[kThumbFetchStateCount];
  eThumbServerState FState = eThumbServerState::disabled;
  std::unordered_map<std::string, IThumbPrivatePtr> FThumbs;
  IThumbPrivatePtr FCurrent;  // the thumb the worker is working on
  TThreadedQueueLinkedList<IThumbPrivatePtr> FRunQueue;
  std::mutex FWorkerLock;  // guards the worker threads
  std::thread FWorker;
  std::vector<std::thread> FEndedWorkers;  // replaced from their own last callback, joined later
};

// The process-wide server, made by the first call and kept until the end of
// the process.
IThumbServerPtr GetThumbServer();

}  // namespace qel
