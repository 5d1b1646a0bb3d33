// The time-line source (TTimelineCluster): every file is a group of its own
// (TTimelineGroup), laid out in layers. Within a layer (play position Y) the
// groups follow one another by X; the layers run side by side, so a video
// file and the subtitle or audio files that go with it play together. Layer
// 0 holds the files with video.
//
// Units: mm_timeline_groups.cpp (groups: their file, durations, places on the
// time line, enumerators, store items), mm_timeline.cpp (the source: adding
// and removing files, the stream registration of its files, durations,
// persistence, copies, companion files found by name), mm_timeline_read.cpp
// (reading across the active groups, decoding, seeking, thumbnails).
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

class TTimelineGroup;
using TTimelineGroupPtr = std::shared_ptr<TTimelineGroup>;

// One file on the time line: its place (the file's play positions), its
// length and its start. Held by the source's play queue; its neighbours in
// the layer are known by weak links set when it is re-linked.
//
// Published: duration; the file is the enumerated item "MMSingleton".
class TTimelineGroup : public TObject,
                       public IMMGroup,
                       public ILoadSave_intf_enum,
                       public std::enable_shared_from_this<TTimelineGroup> {
  QEL_CLASS(TTimelineGroup, TObject)

 public:
  using TPlayQueue = TMMBaseCluster::TPlayQueue;

  explicit TTimelineGroup(std::weak_ptr<TPlayQueue> parent = {});
  // Clears and releases the file; never raises.
  ~TTimelineGroup() override;
  TTimelineGroup(const TTimelineGroup&) = delete;
  TTimelineGroup& operator=(const TTimelineGroup&) = delete;

  // --- IMMGroup
  // Without a file the stored length; otherwise the file's length d, the
  // stored length first taking d while it is 0, and min(d, stored) where a
  // non-positive d counts as the stored length.
  double duration() override;
  double time_ofs() override { return Ftime_ofs.load(); }
  int32_t play_position_X() override;
  IMMGroupPtr next() override;
  IMMSingletonEnumeratorPtr GetEnumerator() override;
  // A closed file gets the stream list and opens; the group re-links itself.
  // Whether the file is open.
  bool open(const IMultimediaStreamListPtr& streams, bool call_decoders) override;
  bool close(bool clear_streams) override;

  // --- the group's own
  // Keeps the file and becomes its owner group; the file's X, -1 for none.
  int32_t Add_File(const IMMSingletonPtr& file);
  // The file closed with its streams cleared, detached from the logical
  // streams and dropped.
  void release_file();
  IMMSingletonPtr InFile() const;
  int32_t play_position_Y();
  IMMGroupPtr prev();
  // Capped at the file's length when that is positive; the group and the
  // groups after it in its layer are re-linked.
  void set_duration(double value);
  // The stored length (what the object store keeps).
  double stored_duration() const { return FDuration.load(); }
  // Neighbours, stored length and start found again from the play queue.
  void relink();
  // The file's stream registration becomes the time line's (below).
  void adopt_registration();
  std::weak_ptr<TPlayQueue> Parent() const { return FParent; }

  // --- ILoadSave_intf_enum: the file as the one "MMSingleton" item
  int enum_count() override { return InFile() ? 1 : 0; }
  void enum_clear() override;
  void enum_add(TsavedClass& node, const std::string& name, int32_t id, std::shared_ptr<TObject>& item) override;
  void enum_get(TsavedClass& node, int index, std::string& name, int32_t& id,
                std::shared_ptr<TObject>& item) override;
  void enum_set(TsavedClass& node, int index, std::shared_ptr<TObject> item) override;

 private:
  // Under the play queue's lock: neighbours, stored length and start; with
  // followers, the later groups of the layer too.
  void relink_locked(const std::vector<IMMGroupPtr>& queue, bool with_followers);
  void store_file(const IMMSingletonPtr& file, std::shared_ptr<TObject> item);

  mutable std::mutex FFileLock;  // FInFile and FItem
  std::weak_ptr<TPlayQueue> FParent;
  IMMSingletonPtr FInFile;
  std::shared_ptr<TObject> FItem;  // the file's store item, kept while stored
  std::atomic<double> FDuration{0};
  std::atomic<double> Ftime_ofs{0};
  std::mutex FLinkLock;  // FPrev and Fnext
  std::weak_ptr<TTimelineGroup> FPrev;
  std::weak_ptr<TTimelineGroup> Fnext;
};

// Walks the groups, holding the play queue while it lives.
using TTimelineGroupEnumerator = TPlayQueueEnumerator;

// Yields a group's one file exactly once.
class TTimelineSingletonEnumerator final : public IMMSingletonEnumerator {
 public:
  explicit TTimelineSingletonEnumerator(TTimelineGroupPtr group) : FGroup(std::move(group)) {}
  IMMSingletonPtr GetCurrent() override { return FIndex == 0 ? FGroup->InFile() : nullptr; }
  bool MoveNext() override { return ++FIndex == 0 && FGroup->InFile() != nullptr; }

 private:
  TTimelineGroupPtr FGroup;
  int32_t FIndex = -1;
};

// The time-line source. Published beyond the base: title_name; the groups
// are enumerated items "TimelineGroup".
class TTimelineCluster : public TMMBaseCluster {
  QEL_CLASS(TTimelineCluster, TMMBaseCluster)

 public:
  explicit TTimelineCluster(const ILogGroupRef& log_group = nullptr,
                            EFFmpeg_log_level log_level = FFmpeg_log_level_auto);
  static std::shared_ptr<TTimelineCluster> Create(const ILogGroupRef& log_group = nullptr,
                                                  EFFmpeg_log_level log_level = FFmpeg_log_level_auto);
  ~TTimelineCluster() override;

  // --- IMMCluster
  // The length of the time line with fewer than two sections, else the
  // length of the kept sections; the three readings answer the same.
  double duration() override;
  double computed_duration() override { return duration(); }
  double forced_duration() const override;
  // Ignored: a time line's length follows its groups.
  void set_forced_duration(double) override {}
  int32_t play_position_X() override;
  // Neither read nor used here.
  TOnGroupNext OnGroupNext() const override { return nullptr; }
  void set_OnGroupNext(TOnGroupNext) override {}
  int32_t Add_file(const IMMSingletonPtr& file, TPlayPosition position, double time) override;
  int32_t Add_file(const IMMSingletonPtr& file, int32_t position, double time) override;
  int32_t Remove_file(const IMMSingletonPtr& file) override;
  int32_t Remove_file(int32_t x, int32_t y) override;
  void Clear() override;
  int32_t close_decoders() override;
  EDecoderStatus seek(double position) override;
  bool clone(IMMClusterPtr& copy) override;
  IMMSingletonPtr first_MM_Singleton() override;
  bool read_packet(AVPacket*& packet, AVStream*& stream, IMultimediaStreamPtr& logical) override;
  bool getThumbAt(TQelPictureBase& picture, double position, double epsilon) override;
  EDecoderStatus GetNextVideoFrame(TQelPictureBase& picture, double& timestamp, bool key_only) override;

  // --- ILoadSave_class_enum: the groups as "TimelineGroup" items
  void enum_clear() override { Clear(); }
  void enum_add(TsavedClass& node, const std::string& name, int32_t id, TObject*& item) override;
  void enum_get(TsavedClass& node, int index, std::string& name, int32_t& id, TObject*& item) override;
  // Ignored: groups are made by enum_add.
  void enum_set(TsavedClass&, int, TObject*) override {}

  // --- the source's own
  // The current group; the first group of the queue (made current) while
  // none is.
  TTimelineGroupPtr current_block();
  // The largest end of a group on the time line; 0 when empty.
  double GroupsDuration();
  // Every container of the logical stream into list; whether any.
  bool GetAvStreams(const IMultimediaStreamPtr& stream, std::vector<Tavstream_container*>& list);
  // The subtitle files (and, for a CD+G file, the music) named like the new
  // file in its folder, each added as a companion at the file's X. 0.
  int32_t handle_external_subtitles(const IMMSingletonPtr& file, const ILogGroupRef& log_group);
  std::string title_name() const;
  void set_title_name(const std::string& value);

 protected:
  std::string log_class_name() const override { return "TTimelineCluster"; }
  void set_current_section(TQelSection* section) override;

 private:
  // What a choice of the file to read ended with.
  enum class EChoice : uint8_t { None, Packet, FlushedFrame };

  TTimelineGroupPtr current_or_null();
  void set_current_block(TTimelineGroupPtr group);
  // The sections end where the time line ends; gaps become kept.
  void fit_sections();
  // Where a new file goes (negative parts chosen), see Add_file.
  TPlayPosition place_new_file(const IMMSingletonPtr& file, TPlayPosition position);
  // One packet of an active group, or a frame a file's drained decoders
  // gave at its end (then stream is that frame's logical stream).
  EChoice read_next(AVPacket*& packet, AVStream*& stream, IMultimediaStreamPtr& logical);
  // Chooses the file to read among the active groups, under the play
  // queue's lock; a file at its end is flushed on the way.
  EChoice choose_file(IMMSingletonPtr& file, IMultimediaStreamPtr& flushed);
  // Drains the decoders of a file at its end, one frame per call; true with
  // the stream when one gave a frame, false once all are drained.
  bool flush_file(const IMMSingletonPtr& file, IMultimediaStreamPtr& flushed);
  EDecoderStatus decode_locked(IMultimediaStreamPtr& stream) override;
  // seek, giving the position in the source it went to.
  EDecoderStatus seek_to(double position, double& source);

  std::atomic<double> FCurrent_Section_ofs{0};
  mutable std::mutex FBlockLock;  // Fcurrent_Block and Ftitle_name
  TTimelineGroupPtr Fcurrent_Block;
  std::string Ftitle_name;
};
using TTimelineClusterPtr = std::shared_ptr<TTimelineCluster>;

// The time line's registration of a file's streams: each accepted stream
// joins the best-matching logical stream of the file's list (restoring what
// was stored about it), or a new one.
void timeline_register_avstreams(const IMMSingletonPtr& file);

}  // namespace qel
