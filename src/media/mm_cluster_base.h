// What every playable source shares (TMMBaseCluster), with the play queue
// (TTryLockedThreadList) and the saved decode settings of logical streams
// (TStreamMicroState, TStreamMicroStateList).
//
// Units: mm_cluster_base.cpp (creation, properties, opening, closing, the
// abandon hook, decoders, timings), mm_cluster_base_info.cpp (merged chapters,
// cache key, logging, the MicroDVD timing fix), mm_cluster_base_audio.cpp
// (audio levels measured and normalised).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/U_SectionCollection.h"
#include "core/loadsave_base.h"
#include "core/loadsave_interfaces.h"
#include "core/rtl_classes.h"
#include "core/rtl_exceptions.h"
#include "core/rtl_reflection.h"
#include "core/utils_highres_time.h"
#include "log/log_object_with_log.h"
#include "media/mm_chapters.h"
#include "media/mm_interfaces.h"
#include "os/U_ThreadUtils.h"

namespace qel {

QEL_DECLARE_EXCEPTION(EMMClusterError, Exception);

// Where a removal starts looking.
enum class TListDirection : uint8_t { FromBeginning, FromEnd };

// A list whose lock is re-entrant; writers wait for it as long as needed,
// readers try it for 200 ms and go without when it stays busy.
template <class T>
class TTryLockedThreadList {
 public:
  static constexpr std::chrono::milliseconds kTryWait{200};
  static constexpr std::chrono::milliseconds kRetryPause{1};

  TTryLockedThreadList() = default;
  ~TTryLockedThreadList() {
    std::lock_guard lock(FLock);
    FList.clear();
  }
  TTryLockedThreadList(const TTryLockedThreadList&) = delete;
  TTryLockedThreadList& operator=(const TTryLockedThreadList&) = delete;

  void Add(T item) {
    std::lock_guard lock(FLock);
    FList.push_back(std::move(item));
  }
  void Clear() {
    std::vector<T> gone;
    std::lock_guard lock(FLock);
    gone.swap(FList);
  }
  // The first equal item from the beginning.
  void Remove(const T& item) { RemoveItem(item, TListDirection::FromBeginning); }
  void RemoveItem(const T& item, TListDirection direction) {
    std::lock_guard lock(FLock);
    if (direction == TListDirection::FromBeginning) {
      for (auto it = FList.begin(); it != FList.end(); ++it)
        if (*it == item) {
          FList.erase(it);
          return;
        }
    } else {
      for (auto it = FList.rbegin(); it != FList.rend(); ++it)
        if (*it == item) {
          FList.erase(std::next(it).base());
          return;
        }
    }
  }
  // Tries the lock for 200 ms; true with list set (the caller then calls
  // UnlockList), false with list null.
  bool TryLock(std::vector<T>*& list) {
    list = nullptr;
    // Tried, not waited for with a time-out: ThreadSanitizer cannot follow
    // the C library's timed locks, and a re-entrant mutex tried again
    // serves as well.
    const auto deadline = std::chrono::steady_clock::now() + kTryWait;
    while (!FLock.try_lock()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kRetryPause);
    }
    list = &FList;
    return true;
  }
  void UnlockList() { FLock.unlock(); }
  // 0 when the lock stays busy.
  int32_t Count() {
    std::vector<T>* list = nullptr;
    if (!TryLock(list)) return 0;
    const auto count = static_cast<int32_t>(list->size());
    UnlockList();
    return count;
  }

  // Holds the lock (tried for 200 ms) for one scope.
  class TLocked {
   public:
    explicit TLocked(TTryLockedThreadList& owner) : Fowner(owner) { Fowner.TryLock(Flist); }
    ~TLocked() {
      if (Flist) Fowner.UnlockList();
    }
    TLocked(const TLocked&) = delete;
    TLocked& operator=(const TLocked&) = delete;
    bool locked() const { return Flist != nullptr; }
    std::vector<T>& list() const { return *Flist; }

   private:
    TTryLockedThreadList& Fowner;
    std::vector<T>* Flist = nullptr;
  };

 private:
  std::recursive_mutex FLock;
  std::vector<T> FList;
};

// A file of a source as the object store keeps it ("MMSingleton"): its URI,
// offset, open options, stream overrides and play positions. Published:
// control, offset_ts, options, AVstream_override, play_position_X,
// play_position_Y.
class TMMSingletonItem : public TObject {
  QEL_CLASS(TMMSingletonItem, TObject)

 public:
  explicit TMMSingletonItem(IMMSingletonPtr file = nullptr) : Ffile(std::move(file)) {}
  const IMMSingletonPtr& file() const { return Ffile; }

  std::string control() const { return Ffile ? Ffile->control() : std::string(); }
  void set_control(const std::string& value) {
    if (Ffile) Ffile->set_control(value);
  }
  double offset_ts() const { return Ffile ? Ffile->offset_ts() : 0; }
  void set_offset_ts(double value) {
    if (Ffile) Ffile->set_offset_ts(value);
  }
  TStringList* options() const { return Ffile ? Ffile->options() : nullptr; }
  void set_options(TStringList* value) {
    if (Ffile) Ffile->set_options(value);
  }
  TStringList* AVstream_override() const { return Ffile ? Ffile->AVstream_override() : nullptr; }
  void set_AVstream_override(TStringList* value) {
    if (Ffile) Ffile->set_AVstream_override(value);
  }
  int32_t play_position_X() const { return Ffile ? Ffile->play_position_X() : 0; }
  void set_play_position_X(int32_t value) {
    if (Ffile) Ffile->set_play_position_X(value);
  }
  int32_t play_position_Y() const { return Ffile ? Ffile->play_position_Y() : 0; }
  void set_play_position_Y(int32_t value) {
    if (Ffile) Ffile->set_play_position_Y(value);
  }

 private:
  IMMSingletonPtr Ffile;
};

// The decode settings of a logical stream, saved to be put back.
struct TStreamMicroState {
  bool NeedDecode = false;
  bool InternalFiltering = false;
  IMultimediaStreamPtr mmStream;
};

class TStreamMicroStateList {
 public:
  // Saves the stream's current settings; the saved state is answered.
  TStreamMicroState& AddState(const IMultimediaStreamPtr& stream);
  // Puts every saved setting back, in the order saved.
  void Restore() const;
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }

 private:
  std::deque<TStreamMicroState> FItems;
};

// Where reading stands against the current section.
enum ESectionState : uint8_t { SS_ENTERING, SS_INSIDE, SS_EXITING };

// Walks the groups of a play queue, holding it (tried for 200 ms) while it
// lives; walks nothing when the queue stayed busy.
class TPlayQueueEnumerator final : public IMMGroupEnumerator {
 public:
  explicit TPlayQueueEnumerator(TTryLockedThreadList<IMMGroupPtr>& queue) : Flocked(queue) {}
  IMMGroupPtr GetCurrent() override;
  bool MoveNext() override;
  bool have_lock() const { return Flocked.locked(); }

 private:
  TTryLockedThreadList<IMMGroupPtr>::TLocked Flocked;
  int32_t FIndex = -1;
};

// The base of the playable sources: the stream list of all their files, the
// play queue, the open options handed to every new file, the sections, the
// state, the decoder dictionary and FFmpeg log session, the abandon hook,
// objects kept by class, counters and stopwatches. Opening and closing of all
// play blocks, audio levels, the merged chapters, the cache key, logging and
// timing reports are here; reading, seeking, decoding, adding files and
// thumbnails belong to the derived sources.
//
// Held through std::shared_ptr. The cluster's monitor (re-entrant) is held by
// whoever works the cluster (opening, reading, seeking, decoding, adding);
// close obtains it with the abandon hook's help. Lock order: the monitor, then
// the play queue, then a block's own lock, then a logical stream's lock.
//
// Published (what a copy receives): options, sections, streams and, in the
// derived sources, their own settings; the play blocks are enumerated items.
class TMMBaseCluster : public TObject,
                       public TInterfacedObjectWithLog,
                       public IMMClusterTimings,
                       public ILoadSave_Load,
                       public ILoadSave_class_enum,
                       public IMMCluster,
                       public std::enable_shared_from_this<TMMBaseCluster> {
  QEL_CLASS(TMMBaseCluster, TObject)

 public:
  using TPlayQueue = TTryLockedThreadList<IMMGroupPtr>;

  // Closes (as close(true) would) and forgets everything; never raises.
  ~TMMBaseCluster() override;
  TMMBaseCluster(const TMMBaseCluster&) = delete;
  TMMBaseCluster& operator=(const TMMBaseCluster&) = delete;

  // --- IMMCluster: what the base answers
  double aspect_ratio() override;
  double demux_ts() const override { return Fdemux_ts.load(); }
  double frame_rate() override;
  std::string Hash() override;
  TStringList* options() const override { return FOptions.get(); }
  TQelSectionCollection* sections() const override { return FSections.get(); }
  EDecoderStatus state() const override { return Fstate.load(); }
  IMultimediaStreamListPtr streams() const override;
  bool unsafe_duration() override { return false; }
  double video_audio_gap() override;
  TOnNewGroupAdded OnNewGroupAdded() const override;
  int32_t group_count() override { return FPlayQueue->Count(); }
  IFFmpegLogSessionPtr log_session() const override;
  bool allow_progress() const override { return FAllow_progress.load(); }
  void set_options(const TStringList* value) override;
  void set_sections(const TQelSectionCollection* value) override;
  void set_streams(const IMultimediaStreamListPtr& value) override;
  void set_OnNewGroupAdded(TOnNewGroupAdded value) override;
  void set_log_session(const IFFmpegLogSessionPtr& value) override;
  void set_allow_progress(bool value) override { FAllow_progress.store(value); }
  IFFmpegDecDictPtr dec_dict() const override;
  void set_dec_dict(const IFFmpegDecDictPtr& value) override;
  int32_t AddFileFromUri(const std::string& uri, int32_t position, double time) override;
  int32_t AddFileFromUriEx(const std::string& uri, int32_t position, IMMSingletonPtr& file, double time) override;
  void Clear() override;
  void clear_caches() override;
  bool open(bool quick_parse) override;
  bool close(bool clear_streams) override;
  int32_t open_decoders() override;
  int32_t close_decoders() override;
  void store_instance(std::type_index cls, void* object) override;
  bool retrieve_instance(std::type_index cls, void*& object) override;
  void remove_instance(std::type_index cls) override;
  int32_t inc_outstanding() override { return Foutstanding_count.fetch_add(1) + 1; }
  int32_t dec_outstanding() override { return Foutstanding_count.fetch_sub(1) - 1; }
  void set_abandoner(const IAbandonPtr& hook) override;
  void LogDetails(const ILogGroupRef& group) override;
  bool need_audio_level_check(const IMultimediaStreamPtr& target, bool ignore_raw_copy) override;
  // Queued to be read again before anything else.
  bool insert_packet(const IStored_AVpacketPtr& packet) override;
  // Under the monitor: the state when it is final (crashed, ended, closed,
  // waiting), else decode_locked's answer, which becomes the state
  // (DECSTAT_CRASH when it raised).
  EDecoderStatus decode_packet(IMultimediaStreamPtr& stream) override;
  // Walks the play queue, holding it while the walk lives.
  IMMGroupEnumeratorPtr GetEnumerator() override;
  bool normalize_audio(double max_peak_db, const IMultimediaStreamPtr& target, const TOnAudioLevelEvent& on_level,
                       double duration) override;

  // --- IMMClusterTimings
  double decode_time() const override;
  double filter_time() override;
  double read_time() const override;
  double av_read_frame_time() const override;
  double decoder_time() override;
  std::string timing_report() override;

  // --- ILoadSave_Load: nothing to do around a restore
  void before_load(TsavedClass&) override {}
  void after_load(TsavedClass&) override {}
  // --- ILoadSave_class_enum: the first operation; the derived sources the rest
  int enum_count() override { return FPlayQueue->Count(); }

  // --- IObjectWithLog: the logical streams take the same group
  bool log_group_assign(const IInterfacePtr& source, ELogGroupAssignMode mode) override;

  // --- the base's own
  // Writes the state; closing an open source waits 50 ms after writing.
  void set_state(EDecoderStatus value);
  int32_t outstanding_count() const { return Foutstanding_count.load(); }
  int32_t decoders_opened() const { return FDecoders_opened.load(); }
  bool opened() const { return Fopened.load(); }
  // Whether the abandon hook asks to give up; false without a hook.
  bool is_abandoned();
  virtual void set_current_section(TQelSection* section);
  TQelSection* current_section() const { return FCurrentSection; }
  ESectionState section_state() const { return FSectionState; }
  // Merges the chapters of every block's main files (play position Y 0) on
  // the source's time line; chapters closer than 1 s to one already taken are
  // left out, and with remove_cut those inside cut sections. False without a
  // list.
  bool build_merged_chapters(TChapter_collection* chapters, bool remove_cut);
  // The published properties.
  TStringList* prop_options() const { return FOptions.get(); }
  void prop_set_options(TStringList* value) { set_options(value); }
  TQelSectionCollection* prop_sections() const { return FSections.get(); }
  void prop_set_sections(TQelSectionCollection* value) { set_sections(value); }
  std::shared_ptr<TObject> prop_streams() const;
  void prop_set_streams(std::shared_ptr<TObject> value);

 protected:
  // The log group and level are the derived sources' to use.
  TMMBaseCluster(const ILogGroupRef& log_group, EFFmpeg_log_level log_level);
  std::string log_class_name() const override { return "TMMBaseCluster"; }

  // The monitor that serialises work on the source.
  std::recursive_mutex& monitor() { return FMonitor; }
  TPlayQueue& play_queue() { return *FPlayQueue; }
  // proc with every file of every block, blocks and files in order (the
  // play queue and each block held meanwhile); nothing when the queue stays
  // busy.
  void for_each_file(const std::function<void(const IMMGroupPtr& group, const IMMSingletonPtr& file)>& proc);
  // The cache key is made again when next asked (the blocks changed).
  void forget_hash();
  // Opening's last step: tunes MicroDVD subtitles to the video's frame rate.
  void fix_microdvd_timing();
  // The kept-section walk after a stream gave a frame; false when the frame
  // lies outside the current kept section (it is then not handed out). end
  // is set when no kept section is left. With seek_out_of_cut, a first
  // section chosen while the time lies in a cut is sought to.
  bool follow_kept_sections(const IMultimediaStreamPtr& stream, bool& end, bool seek_out_of_cut);
  // Reads and decodes until a stream holds a new result; the derived
  // sources' own steps.
  virtual EDecoderStatus decode_locked(IMultimediaStreamPtr& stream) = 0;
  // Makes copy (a new source of the class when null) hold what this source's
  // published properties and items hold, through the object store under the
  // stored name; false when copy is another class or the load failed.
  template <class TSource>
  bool clone_through_store(IMMClusterPtr& copy, std::string_view stored_name);
  // The next packet queued to be read again (a copy the caller frees); false
  // when none is.
  bool take_queued_packet(AVPacket*& packet, AVStream*& stream, IMultimediaStreamPtr& logical);
  // The selected video stream, else the first one; null without one.
  static IMultimediaStreamPtr thumb_video_stream(const IMultimediaStreamListPtr& list);
  // The next picture of the video stream read through read_packet (see
  // GetNextVideoFrame); without_video is the answer when there is none.
  EDecoderStatus next_video_frame(TQelPictureBase& picture, double& timestamp, bool key_only,
                                  EDecoderStatus without_video);

  std::string FCachedHash;
  mutable std::mutex FHashLock;
  IFFmpegDecDictPtr Fdec_dict;
  IMultimediaStreamListPtr Fstreams;
  std::atomic<EDecoderStatus> Fstate{DECSTAT_CLOSED};
  // Shared with the blocks, which find their place in it.
  std::shared_ptr<TPlayQueue> FPlayQueue;
  std::atomic<bool> Fopened{false};
  std::unique_ptr<TStringList> FOptions;
  std::atomic<int32_t> FDecoders_opened{0};
  std::unique_ptr<TQelSectionCollection> FSections;
  std::atomic<int32_t> Foutstanding_count{0};
  TThreadedQueueNoWait<IStored_AVpacketPtr> FPostQueue;
  TRefStorage Finstance_storage;
  std::atomic<double> Fdemux_ts{0};
  std::atomic<double> Fseek_request;
  TQelSection* FCurrentSection = nullptr;
  ESectionState FSectionState = SS_ENTERING;
  IFFmpegLogSessionPtr Flog_session;
  IAbandonPtr FAbandoner;
  TOnNewGroupAdded FOnNewGroupAdded;
  THRChrono Fdecode_time;
  THRChrono FAVReadFrame_time;
  THRChrono Fread_packet_time;
  THRChrono Fread_time;
  std::atomic<bool> FAtLeastOnePacketHasBeenRead{false};
  std::atomic<bool> FAllow_progress{true};
  // Guards the fields other threads may set meanwhile: the stream list, the
  // decoder dictionary, the log session, the abandon hook and the handler.
  mutable std::mutex FFieldsLock;

 private:
  std::recursive_mutex FMonitor;
};

template <class TSource>
bool TMMBaseCluster::clone_through_store(IMMClusterPtr& copy, std::string_view stored_name) {
  std::shared_ptr<TSource> target;
  if (copy) {
    copy->close(false);
    target = std::dynamic_pointer_cast<TSource>(copy);
    if (!target) return false;
  } else {
    target = TSource::Create(nullptr, FFmpeg_log_level_auto);
    copy = target;
  }
  TLoadSave store;
  store.read_class(stored_name, 0, this);
  target->Clear();
  bool loaded = false;
  try {
    loaded = store.write_class(stored_name, 0, target.get());
  } catch (const std::exception& e) {
    log_exception(e, std::string(stored_name) + ".clone");
    loaded = false;
  }
  if (!loaded) target->Clear();
  return loaded;
}

}  // namespace qel
