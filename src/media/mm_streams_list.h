// The logical streams of one source (TMultimediaStreamList) and the two
// enumerators that walk a copy of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/loadsave_interfaces.h"
#include "core/rtl_reflection.h"
#include "media/mm_interfaces.h"
#include "media/mm_streams.h"

namespace qel {

class TMultimediaStreamEnum;

// A thread-safe list of logical streams, held through std::shared_ptr (the
// streams point back at it without owning it). Each operation takes the
// list's own lock only to read or change the entries; streams are asked
// outside it, so a stream's lock is never taken under the list's. Streams
// leave the list with their list link cleared.
//
// The object store keeps the streams as enumerated items "MMStream" (id: the
// index); the list publishes no property of its own.
class TMultimediaStreamList : public TObject,
                              public ILoadSave_intf_enum,
                              public IMultimediaStreamList,
                              public std::enable_shared_from_this<TMultimediaStreamList> {
  QEL_CLASS(TMultimediaStreamList, TObject)

 public:
  TMultimediaStreamList() = default;
  ~TMultimediaStreamList() override = default;
  TMultimediaStreamList(const TMultimediaStreamList&) = delete;
  TMultimediaStreamList& operator=(const TMultimediaStreamList&) = delete;

  // --- IMultimediaStreamList
  IMultimediaStreamPtr Getstream_by_index(int32_t index) override;
  IMultimediaStreamPtr Getstream_by_avstream(const AVStream* stream) override;
  IMultimediaStreamPtr GetSelected(AVMediaType kind) override;
  void SetSelected(AVMediaType kind, const IMultimediaStreamPtr& stream) override;
  int32_t GetCount_linked(AVMediaType kind) override { return count_by_type(kind, true); }
  EAutoSelectMode autoselect_mode() const override { return Fautoselect_mode.load(); }
  void set_autoselect_mode(EAutoSelectMode mode) override;
  int32_t GetCount() const override;
  int32_t RefCount() const override { return static_cast<int32_t>(weak_from_this().use_count()); }
  IMultimediaStreamEnumeratorPtr GetEnumerator() override;
  bool auto_add() const override { return Fauto_add.load(); }
  void set_auto_add(bool value) override { Fauto_add.store(value); }
  int32_t register_streamop_notifier(const IMMStreamOperationNotifyPtr& notifier) override;
  int32_t revoke_streamop_notifier(const IMMStreamOperationNotifyPtr& notifier) override;
  int32_t enum_avstream(const TAvstreamContainerProc& proc, int32_t kind) override;
  bool main_video_resolution(int32_t& width, int32_t& height, bool ignore_selection) override;
  void Clear() override;
  EMMStreamResult find(const IMMSingletonPtr& file, AVStream* stream, IMultimediaStreamPtr& found,
                       Tavstream_container*& container) override;
  bool close_avstream(const AVStream* stream) override;
  int32_t close_decoders() override;
  bool find_stream(const AVStream* stream, IMultimediaStreamPtr& found) override;
  bool find_stream(const Tavstream_container* container, IMultimediaStreamPtr& found) override;
  bool FindOrAdd_stream(const IMultimediaStreamPtr& stream) override;
  bool FindOrAdd_stream(AVStream* stream, IMultimediaStreamPtr& found) override;
  int32_t IndexOf(const IMultimediaStreamPtr& stream, bool filter_by_kind) override;
  bool accept_stream(AVStream* stream) override;
  int32_t count_by_type(AVMediaType kind, bool linked_only) override;
  IMultimediaStreamPtr stream_by_type(AVMediaType kind, int32_t n, bool linked_only) override;
  bool Remove_stream(int32_t index) override;
  int32_t Remove_stream(const IMultimediaStreamPtr& stream) override;
  int32_t Remove_stream(const AVStream* stream) override;
  int32_t Remove_stream(const Tavstream_container* container) override;
  bool SelectStream(std::string_view text, AVMediaType kind) override;
  void RemoveExtraVideoStreams() override;
  void reset_audio_levels(const IMultimediaStreamPtr& mandatory) override;
  int32_t best_match(const IMMSingletonPtr& file, const AVStream* stream, Tavstream_container*& container,
                     IMultimediaStreamPtr& found) override;
  void LogDetails(const ILogGroupRef& group) override;

  // --- class-only operations
  // Appends the stream, links it to the list and registers the list's
  // notifiers with it; answers its index.
  int32_t Add_stream(const IMultimediaStreamPtr& stream);
  // A new stream copied from a preview record (without containers), added.
  IMultimediaStreamPtr Add_stream(const TPreviewParam& params);
  bool find_stream(const IMultimediaStreamPtr& stream, int32_t& index);
  // The first stream whose Tag is the tag.
  bool find_stream(int64_t tag, IMultimediaStreamPtr& found);
  // The first stream whose placement test says the AVStream is already its own.
  bool find_stream(const IMMSingletonPtr& file, AVStream* stream, IMultimediaStreamPtr& found);
  // The entries as they are now, in order.
  std::vector<IMultimediaStreamPtr> ToArray() const;
  // The entries that are TMultimediaStream objects, in order.
  std::vector<std::shared_ptr<TMultimediaStream>> ToOjectArray() const;
  TMultimediaStreamEnum GetTEnumerator() const;

  // --- ILoadSave_intf_enum: the streams as "MMStream" items
  int enum_count() override { return GetCount(); }
  void enum_clear() override { Clear(); }
  void enum_add(TsavedClass& node, const std::string& name, int32_t id, std::shared_ptr<TObject>& item) override;
  void enum_get(TsavedClass& node, int index, std::string& name, int32_t& id,
                std::shared_ptr<TObject>& item) override;
  void enum_set(TsavedClass& node, int index, std::shared_ptr<TObject> item) override;

 private:
  // The list link and the notifiers a stream takes on entering and drops on
  // leaving; called outside the list's lock.
  void link(const IMultimediaStreamPtr& stream);
  void unlink(const IMultimediaStreamPtr& stream, bool revoke_notifiers);
  std::vector<IMMStreamOperationNotifyPtr> notifiers() const;

  mutable std::recursive_mutex FLock;  // the entries
  std::vector<IMultimediaStreamPtr> FItems;
  mutable std::mutex FNotifiers_lock;
  std::vector<IMMStreamOperationNotifyPtr> FNotifiers;
  // Held while Clear removes the entries.
  std::mutex FMonitor;
  // Raised while a Clear runs: a second Clear meanwhile does nothing.
  std::atomic<int32_t> FClear_lock{0};
  std::atomic<EAutoSelectMode> Fautoselect_mode{EAutoSelectMode::AUTOSELECT_NONE};
  std::atomic<bool> Fauto_add{true};
};
using TMultimediaStreamListPtr = std::shared_ptr<TMultimediaStreamList>;

// Walks a copy of a list's streams taken when it is made: other threads may
// add or remove streams meanwhile.
class TMultimediaStreamEnumerator : public IMultimediaStreamEnumerator {
 public:
  explicit TMultimediaStreamEnumerator(const TMultimediaStreamList& list) : FList(list.ToArray()) {}
  IMultimediaStreamPtr GetCurrent() override;
  bool MoveNext() override { return ++Findex < static_cast<int32_t>(FList.size()); }

 private:
  std::vector<IMultimediaStreamPtr> FList;
  int32_t Findex = -1;
};

// The same walk handing out the stream objects (null for an entry that is not
// a TMultimediaStream), and able to start again.
class TMultimediaStreamEnum {
 public:
  explicit TMultimediaStreamEnum(const TMultimediaStreamList& list) : FList(list.ToArray()) {}
  std::shared_ptr<TMultimediaStream> GetCurrent() const;
  bool MoveNext() { return ++Findex < static_cast<int32_t>(FList.size()); }
  void Reset() { Findex = -1; }

 private:
  std::vector<IMultimediaStreamPtr> FList;
  int32_t Findex = -1;
};

// The streams of a list (any implementation) in order, through its
// enumerator's copy; empty without a list.
std::vector<IMultimediaStreamPtr> list_streams(const IMultimediaStreamListPtr& list);

}  // namespace qel
