// What the thumbnail service and its users see of each other: a thumb (one
// small picture of a source at a time, of a file, or of whatever a caller's
// loading function delivers) with its fetch state and the scaled copies it
// hands out; the process-wide server that fills thumbs on one worker thread,
// keeps the copies under a memory limit and owns the disk cache; and the
// client interface through which the user interface hears of both.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/rtl_datetime.h"
#include "core/rtl_geometry.h"
#include "picture/qelpicture_base.h"

namespace qel {

class TQelGraphic;
class TGpImageFilter;
class IMMCluster;

enum class eThumbServerState : uint8_t {
  disabled = 0,  // no worker
  waiting = 1,   // the worker is idle on an empty queue
  working = 2,   // the worker is busy with thumbs
  stopping = 3,
};

enum class eThumbFetchState : uint8_t {
  idle = 0,         // nothing asked
  queued = 1,       // waiting for the worker
  fetching = 2,     // being filled by the worker
  stopping = 3,     // being filled, asked to give up
  available = 4,    // has a picture
  unavailable = 5,  // the fetch failed or was abandoned
};
inline constexpr int kThumbFetchStateCount = 6;

enum class eThumbType : uint8_t {
  raw = 0,       // the decoded picture
  filtered = 1,  // the decoded picture through the thumb's picture filter
  runtime = 2,   // the picture set at run time
};

// One place of the user interface that shows a thumb. The thumb never looks
// behind control and node: they only identify the place.
struct TThumbGuiClient {
  const void* control = nullptr;  // the showing control
  void* node = nullptr;           // e.g. a tree node
  std::string value;              // a value's text form
};

class IThumb;
using IThumbPtr = std::shared_ptr<IThumb>;

// A caller's loader for thumbs it fills itself: called on the worker with the
// thumb, its id (url) and an initialised picture to fill; true when filled.
using TThumbLoadingFunction =
    std::function<bool(const IThumbPtr& thumb, const std::string& id, TQelPictureBase& picture)>;

// What a scaled copy is: its size, kind and the filter text it went through.
struct TThumbSizeAndType {
  int32_t width = 0;
  int32_t height = 0;
  eThumbType thumb_type = eThumbType::raw;
  std::string filter;  // the picture filter's configuration text; empty without one
  // The copy's key: "raw.", "filtered." or "runtime." and 16 upper-case
  // hexadecimal digits of FNV-1a 64 over width and height (4 bytes each,
  // little-endian) and the filter text in UTF-16LE.
  std::string dict_key() const;
};

// One scaled copy held by a thumb, as the memory limit sees it.
struct TThumbSizedRec {
  IThumbPtr owner;          // the thumb that holds the copy
  std::string dict_key;     // the copy's key inside that thumb
  TDateTime last_used = 0;  // the copy's last use
  int64_t mem_used = 0;     // bytes of pixel memory
};

// Oldest last use first.
struct TThumbSizedRecComparer {
  // The sign of left.last_used - right.last_used.
  static int Compare(const TThumbSizedRec& left, const TThumbSizedRec& right);
  bool operator()(const TThumbSizedRec& left, const TThumbSizedRec& right) const {
    return Compare(left, right) < 0;
  }
};

// One thumbnail. Readers take the thumb's read lock, changes its write lock.
// The copies handed out are shared: the thumb may drop its reference at any
// time (memory limit, clear), the caller's stays valid.
class IThumb {
 public:
  virtual ~IThumb() = default;

  virtual eThumbFetchState state() = 0;
  virtual double at_time() = 0;  // seconds; NaN: the source chooses the frame
  virtual std::string hash() = 0;
  virtual std::string url() = 0;
  virtual TSize32 max_dimension() = 0;
  // A change refits the kept picture at once when the thumb is available.
  virtual void set_max_dimension(TSize32 value) = 0;
  virtual TDateTime last_request_time() = 0;
  // Bytes of the picture's block and of every scaled copy's (not the
  // run-time picture's).
  virtual int64_t mem_used() = 0;
  virtual void* tag_object() = 0;  // a caller's tag, not owned
  virtual void set_tag_object(void* value) = 0;
  virtual TGpImageFilter* filter() = 0;  // not owned; setting it drops no copy
  virtual void set_filter(TGpImageFilter* value) = 0;
  virtual std::vector<TThumbGuiClient> gui_clients() = 0;

  // An idle thumb forgets its stop request; nothing is queued (the server's
  // queue_thumb does that).
  virtual void async_fetch_thumb() = 0;
  // Back to idle without pictures or copies.
  virtual void clear() = 0;
  virtual void clear_filtered() = 0;
  // Replaces the run-time picture and drops its copies. With take_ownership the
  // thumb takes over apict's block and apict is left initialised and empty;
  // else the thumb keeps a deep copy.
  virtual void set_runtime_picture(TQelPictureBase& apict, bool take_ownership) = 0;
  virtual void clear_runtime_picture() = 0;
  // A BGRA copy fitted into the rectangle's size; null when not available, for
  // an empty size or when scaling fails.
  virtual std::shared_ptr<TQelGraphic> get_thumb_picture(const TRect32& rect) = 0;
  virtual TSize32 get_thumb_dimension() = 0;
  // A BGRA copy of a kind at a width (0, negative or not below the picture's
  // width: full size); null when not available.
  virtual std::shared_ptr<TQelGraphic> get_picture(int32_t max_width, eThumbType atype) = 0;

  // True when appended, false when it replaced the entry of the same control.
  virtual bool add_gui_client(const TThumbGuiClient& agui_client) = 0;
  virtual bool remove_gui_control(const void* acontrol) = 0;
  virtual bool has_gui_control(const void* acontrol, TThumbGuiClient& agui) = 0;
  virtual bool has_gui_node(const void* anode, TThumbGuiClient& agui) = 0;
  virtual bool has_gui_value(const std::string& avalue, TThumbGuiClient& agui) = 0;
  virtual int32_t remove_all_gui() = 0;

  // One record per scaled copy.
  virtual std::vector<TThumbSizedRec> list_content() = 0;
  virtual bool clear_content(const std::string& key) = 0;
};

class IThumbServerPrivate;
using IThumbServerPrivatePtr = std::shared_ptr<IThumbServerPrivate>;

// What the server asks of its own thumbs. The server handed in is valid for
// the call only.
class IThumbPrivate : public IThumb {
 public:
  // Fills the thumb (cache, decode or loading function); run by the worker.
  // It is fetching meanwhile and ends available or unavailable.
  virtual void fetch(IThumbServerPrivate& aServer) = 0;
  // Makes a fetch in progress give up (told to aServer when given); without
  // async, waits until it has. True when a fetch was in progress.
  virtual bool do_stop(IThumbServerPrivate* aServer, bool async) = 0;
  // With do_mark an idle thumb becomes queued (no notice); the answer says
  // whether it was (or, without do_mark, is) idle.
  virtual bool mark_queued(bool do_mark) = 0;
  // A queued thumb taken off the queue unfilled goes back to idle (no
  // notice); true when it was queued.
  virtual bool unmark_queued() = 0;
};
using IThumbPrivatePtr = std::shared_ptr<IThumbPrivate>;

class IThumbServer;
using IThumbServerPtr = std::shared_ptr<IThumbServer>;

// What a user of thumbs implements. State notices come on the thread that
// changed the state; fetch notices on the main thread, through its
// dispatcher. The server handed in is valid for the call (GetThumbServer
// gives the reference to keep). A client whose callback raises is dropped.
class IThumbClient {
 public:
  virtual ~IThumbClient() = default;
  // The new state is read from the server.
  virtual void OnGetThumbServerStateChanged(IThumbServer& aServer, eThumbServerState old_state) = 0;
  // A thumb's fetch state changed, or an available thumb was queued again;
  // the new state is read from the thumb.
  virtual void OnGetThumbFetchStateChanged(IThumbServer& aServer, const IThumbPtr& aThumb,
                                           eThumbFetchState old_state) = 0;
};
using IThumbClientPtr = std::shared_ptr<IThumbClient>;

class IThumbServer {
 public:
  virtual ~IThumbServer() = default;

  virtual eThumbServerState state() = 0;
  virtual std::string cache_path() = 0;
  virtual void set_cache_path(const std::string& value) = 0;
  virtual bool is_running() = 0;  // waiting or working
  virtual std::string getdefault_pathes(eThumbFetchState index) = 0;
  virtual void setdefault_pathes(eThumbFetchState index, const std::string& value) = 0;
  virtual TSize32 max_dimension() = 0;
  virtual void set_max_dimension(TSize32 value) = 0;
  // False for none or a client already listed.
  virtual bool register_client(const IThumbClientPtr& aClient) = 0;
  virtual bool unregister_client(const IThumbClientPtr& aClient) = 0;
  // False while stopping.
  virtual bool start() = 0;
  // True when there was nothing to stop or this call started the stop.
  virtual bool stop(bool shutdown) = 0;
  // Forgets every thumb.
  virtual void clear() = 0;
  // Deletes ".qelthumb" files none of whose times lies at or after the limit:
  // before itself when 0 or more, else that many days before now. Returns how
  // many were deleted.
  virtual int32_t wipe_cache(TDateTime before) = 0;
  // Look-up by URL, id or hash.
  virtual bool find_thumb(const std::string& str, IThumbPtr& aThumb) = 0;
  virtual bool queue_thumb(const IThumbPtr& aThumb, bool force, bool first) = 0;
  virtual IThumbPtr FindOrAddThumbFromCluster(const std::shared_ptr<IMMCluster>& aCluster, double at_time_sec,
                                              bool auto_queue) = 0;
  virtual IThumbPtr CreateThumbFromUrl(const std::string& aUrl, double at_time_sec, bool auto_queue) = 0;
  virtual IThumbPtr CreateThumbFromLoadFunc(const std::string& id, TThumbLoadingFunction LoadFunc,
                                            bool auto_queue) = 0;
  // The placeholder picture of a state, read from its picture-stream file;
  // false (gfx untouched) when there is none or it does not load.
  virtual bool default_picture(eThumbFetchState aState, const TRect32& rect, std::unique_ptr<TQelGraphic>& gfx) = 0;
  virtual bool is_stop_requested() = 0;  // the run queue is flushing
  virtual std::vector<TThumbSizedRec> list_content() = 0;
  // Drops the least recently used copies while their total is above the
  // limit; returns how many it dropped.
  virtual int32_t check_memory_usage() = 0;
};

// What the server's thumbs call back.
class IThumbServerPrivate : public IThumbServer {
 public:
  // Tells the clients (on the main thread) that the thumb's state changed.
  virtual void notify_fetch_state(const IThumbPtr& aThumb, eThumbFetchState old_state,
                                  eThumbFetchState new_state) = 0;
  // Opens a cache file for reading; false (stream empty) when it does not open.
  virtual bool open_cache_stream(const std::string& name, std::unique_ptr<TStream>& stream) = 0;
  // Writes a cache file as the uncompressed picture stream, under a temporary
  // name renamed onto it once complete; false when it could not be written.
  virtual bool save_cache_picture(const std::string& name, const TQelPictureBase& picture) = 0;
  // Registers the thumb under its URL and its hash.
  virtual void add_thumb(const IThumbPrivatePtr& aThumb) = 0;
};

}  // namespace qel
