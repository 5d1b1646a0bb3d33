// The ordinary playable source (TMMCluster): play blocks of files (TMMGroup)
// played one after another as one continuous source. A block holds files
// read side by side (a video file with a separate audio file, say); the next
// block starts where the previous one ends.
//
// Units: mm_cluster_groups.cpp (blocks: files, play positions, durations,
// time offsets, file choice, seeks, their enumerators and store items),
// mm_cluster.cpp (the source: adding files, durations, persistence, copies),
// mm_cluster_read.cpp (reading, decoding, seeking), mm_cluster_thumbs.cpp
// (thumbnails and single video frames).
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/mm_cluster_base.h"

namespace qel {

// How a block's duration follows from its files' durations.
enum EDurationCalculationMode : uint8_t {
  dcmUnknown,
  dcmPriorityVideoLongest,
  dcmPriorityVideoShortest,
  dcmPriorityAudioLongest,
  dcmPriorityAudioShortest,
  dcmPriorityAudioVideoLongest,
  dcmPriorityAudioVideoShortest,
  dcmPriorityNoneLongest,
  dcmPriorityNoneShortest,
};
QEL_ENUM(EDurationCalculationMode, dcmUnknown, dcmPriorityVideoLongest, dcmPriorityVideoShortest,
         dcmPriorityAudioLongest, dcmPriorityAudioShortest, dcmPriorityAudioVideoLongest,
         dcmPriorityAudioVideoShortest, dcmPriorityNoneLongest, dcmPriorityNoneShortest);

// What every new block (and every cleared one) starts with.
inline constexpr EDurationCalculationMode kDefaultDurationCalculationMode = dcmPriorityVideoLongest;

// A play block: a list of files with its own re-entrant lock, its place in
// the source's play queue, the cached start on the source's time line and the
// rule its duration follows. Held through std::shared_ptr by the play queue;
// files point back at it without owning it.
//
// Published: duration_calculation_mode; the files are enumerated items
// "MMSingleton".
class TMMGroup : public TObject,
                 public IMMGroup,
                 public ILoadSave_intf_enum,
                 public std::enable_shared_from_this<TMMGroup> {
  QEL_CLASS(TMMGroup, TObject)

 public:
  using TPlayQueue = TMMBaseCluster::TPlayQueue;

  explicit TMMGroup(std::weak_ptr<TPlayQueue> parent = {});
  ~TMMGroup() override;
  TMMGroup(const TMMGroup&) = delete;
  TMMGroup& operator=(const TMMGroup&) = delete;

  // --- IMMGroup
  double duration() override;
  // Cached; computed under the play queue's lock as the sum of the durations
  // of the blocks before this one. 0 (not kept) when the queue stays busy.
  double time_ofs() override;
  // -1 when the queue stays busy or does not hold the block.
  int32_t play_position_X() override;
  IMMGroupPtr next() override;
  IMMSingletonEnumeratorPtr GetEnumerator() override;
  bool open(const IMultimediaStreamListPtr& streams, bool call_decoders) override;
  bool close(bool clear_streams) override;

  // --- the block's own
  // Appends the file, becomes its owner group, sets its play positions and
  // makes the later blocks' offsets unknown; the file's place in the block,
  // -1 for none or when the play queue stays busy.
  int32_t Add_File(const IMMSingletonPtr& file);
  IMMGroupPtr prev();
  // The files' source URIs, in order.
  std::vector<std::string> control_list();
  // The file to read next: the first open file not at its end that has read
  // nothing yet, else the one whose last packet is the earliest.
  bool select_for_read(IMMSingletonPtr& file);
  // Every file (opened without decoders when closed) seeks to time less the
  // block's start; false when any failed.
  bool perform_seek(double& time, double section_offset);
  // The one file seeks to time within the block.
  bool perform_singlefile_seek(const IMMSingletonPtr& file, double& time, double section_offset);
  // Clears and releases every file; the duration rule returns to the default.
  void Clear();
  int32_t Count();
  // Null out of range.
  IMMSingletonPtr File(int32_t index);
  std::weak_ptr<TPlayQueue> Parent() const { return FParent; }
  EDurationCalculationMode duration_calculation_mode() const { return Fduration_calculation_mode.load(); }
  void set_duration_calculation_mode(EDurationCalculationMode value) { Fduration_calculation_mode.store(value); }
  // The start must be computed again.
  void invalidate_time_ofs() { FTime_ofs.store(std::numeric_limits<double>::quiet_NaN()); }
  // The block's lock (the file enumerator holds it while it lives).
  std::recursive_mutex& lock() { return FLock; }

  // --- ILoadSave_intf_enum: the files as "MMSingleton" items
  int enum_count() override { return Count(); }
  void enum_clear() override { Clear(); }
  void enum_add(TsavedClass& node, const std::string& name, int32_t id, std::shared_ptr<TObject>& item) override;
  void enum_get(TsavedClass& node, int index, std::string& name, int32_t& id,
                std::shared_ptr<TObject>& item) override;
  void enum_set(TsavedClass& node, int index, std::shared_ptr<TObject> item) override;

 private:
  // The files with their store items; under FLock.
  struct TEntry {
    IMMSingletonPtr file;
    std::shared_ptr<TMMSingletonItem> item;
  };
  // Under the play queue's lock: the blocks after this one start anew.
  void invalidate_later_offsets(std::vector<IMMGroupPtr>& queue);
  // A file placed as entry index (play positions and owner group).
  void place_file(const IMMSingletonPtr& file, int32_t x, int32_t y);
  // The duration by the current rule, moving the rule where it finds nothing.
  double compute_duration();

  std::recursive_mutex FLock;
  std::vector<TEntry> FFiles;
  std::atomic<EDurationCalculationMode> Fduration_calculation_mode{kDefaultDurationCalculationMode};
  std::weak_ptr<TPlayQueue> FParent;
  std::atomic<double> FTime_ofs{std::numeric_limits<double>::quiet_NaN()};
};
using TMMGroupPtr = std::shared_ptr<TMMGroup>;

// Walks the blocks, holding the play queue while it lives.
using TMMGroupEnumerator = TPlayQueueEnumerator;

// Walks a block's files, holding the block's lock while it lives; the files
// counted at creation are walked.
class TMMSingletonEnumerator final : public IMMSingletonEnumerator {
 public:
  explicit TMMSingletonEnumerator(TMMGroupPtr block);
  IMMSingletonPtr GetCurrent() override;
  bool MoveNext() override;

 private:
  TMMGroupPtr FTl;
  std::unique_lock<std::recursive_mutex> Fhold;
  int32_t Fcount = -1;  // the last index
  int32_t FIndex = -1;
};

// The ordinary playable source. Published beyond the base: forced_duration;
// the blocks are enumerated items "MMGroup".
class TMMCluster : public TMMBaseCluster {
  QEL_CLASS(TMMCluster, TMMBaseCluster)

 public:
  explicit TMMCluster(const ILogGroupRef& log_group = nullptr, EFFmpeg_log_level log_level = FFmpeg_log_level_auto);
  static std::shared_ptr<TMMCluster> Create(const ILogGroupRef& log_group = nullptr,
                                            EFFmpeg_log_level log_level = FFmpeg_log_level_auto);
  ~TMMCluster() override;

  // --- IMMCluster
  double duration() override;
  int32_t play_position_X() override;
  TOnGroupNext OnGroupNext() const override;
  double forced_duration() const override { return FForced_duration.load(); }
  double computed_duration() override;
  void set_OnGroupNext(TOnGroupNext value) override;
  void set_forced_duration(double value) override { FForced_duration.store(value); }
  void set_dec_dict(const IFFmpegDecDictPtr& value) override;
  int32_t Add_file(const IMMSingletonPtr& file, TPlayPosition position, double time) override;
  int32_t Add_file(const IMMSingletonPtr& file, int32_t position, double time) override;
  int32_t Remove_file(const IMMSingletonPtr& file) override;
  int32_t Remove_file(int32_t x, int32_t y) override;
  void Clear() override;
  bool open(bool quick_parse) override;
  EDecoderStatus seek(double position) override;
  bool clone(IMMClusterPtr& copy) override;
  IMMSingletonPtr first_MM_Singleton() override;
  bool read_packet(AVPacket*& packet, AVStream*& stream, IMultimediaStreamPtr& logical) override;
  bool getThumbAt(TQelPictureBase& picture, double position, double epsilon) override;
  EDecoderStatus GetNextVideoFrame(TQelPictureBase& picture, double& timestamp, bool key_only) override;

  // --- ILoadSave_class_enum: the blocks as "MMGroup" items
  void enum_clear() override { Clear(); }
  void enum_add(TsavedClass& node, const std::string& name, int32_t id, TObject*& item) override;
  void enum_get(TsavedClass& node, int index, std::string& name, int32_t& id, TObject*& item) override;
  void enum_set(TsavedClass& node, int index, TObject* item) override;

  // --- the source's own
  // The current block; the first block of the queue while none is current.
  TMMGroupPtr current_block();
  // The time (seconds) of the last packet read while no seek was pending;
  // NaN while one is.
  double cluster_packet_ts() const { return Fcluster_packet_ts.load(); }

 protected:
  std::string log_class_name() const override { return "TMMCluster"; }

 private:
  TMMGroupPtr current_or_null();
  void set_current_block(TMMGroupPtr block);
  // decode_packet's steps, under the monitor.
  EDecoderStatus decode_locked(IMultimediaStreamPtr& stream) override;
  // The end of the current block: the decoders drained one frame per call,
  // then the next block. DECSTAT_DATA with the stream that gave a frame,
  // DECSTAT_AGAIN when reading goes on in the next block, else DECSTAT_END.
  EDecoderStatus end_of_block(IMultimediaStreamPtr& stream);

  mutable std::mutex FBlockLock;  // Fcurrent_Block and FOnGroupNext
  TMMGroupPtr Fcurrent_Block;
  TOnGroupNext FOnGroupNext;
  std::atomic<double> FForced_duration{0};
  std::atomic<double> Fcluster_packet_ts{std::numeric_limits<double>::quiet_NaN()};
};
using TMMClusterPtr = std::shared_ptr<TMMCluster>;

// Start-up: thumbnails decode their frames through a new TMMCluster (no log
// group, automatic log level). The application calls it once, before the
// thumbnail server runs.
void media_install_thumb_cluster_factory();

}  // namespace qel
