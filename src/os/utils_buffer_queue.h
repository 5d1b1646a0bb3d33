// A bounded buffer between a producer of data blocks and their consumer, each on a
// thread of its own (the burner reads image sectors on one side and writes them to
// the drive on the other). Consumption starts once enough is buffered; the producer
// pauses while the buffer is full and goes on when it has drained to a lower mark.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <vector>

#include "core/utils_highres_time.h"
#include "os/U_ThreadUtils.h"
#include "os/wait_result.h"

namespace qel {

// One block on its way from the producer to the consumer.
struct TBufferNode {
  int32_t node_id = 0;      // sequence number within a run, from 0
  int32_t node_status = 0;  // 0: more follow; > 0: the last node; < 0: failure
  bool seek_first = false;  // the first node after a seek
  int32_t data_count = 0;   // amount of data, in units agreed by both sides; only > 0 is queued
  int64_t data_index = 0;   // position of the node's first unit in the source
  std::vector<uint8_t> data;    // the node's bytes; they travel with the node
  void* data_opaque = nullptr;  // free for the callbacks' own use
};

// The status written into a node when its callback raised an exception.
constexpr int32_t kNodeStatusException = INT32_MIN;

// A thread-safe first-in first-out queue of records.
template <class T>
class TRecordThreadedQueue {
 public:
  TRecordThreadedQueue() = default;
  TRecordThreadedQueue(const TRecordThreadedQueue&) = delete;
  TRecordThreadedQueue& operator=(const TRecordThreadedQueue&) = delete;
  virtual ~TRecordThreadedQueue() = default;

  void Enqueue(T item) {
    std::list<T> node;
    node.push_back(std::move(item));
    {
      std::lock_guard<std::mutex> lock(m_);
      items_.splice(items_.end(), node);
    }
    readable_.notify();
  }

  // Waits up to timeout_ms (kWaitForever: no limit) for the head; wrSignaled or wrTimeout.
  TWaitResult Dequeue(T& item, uint32_t timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const uint64_t seen = readable_.generation();
      if (take(item)) return TWaitResult::wrSignaled;
      uint32_t left = kWaitForever;
      if (timeout_ms != kWaitForever) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (ms <= 0) return TWaitResult::wrTimeout;
        left = static_cast<uint32_t>(ms);
      }
      readable_.wait_change(seen, left);
    }
  }

  // Waits without limit for the head or the cancel event. Queued items are handed out
  // first (wrSignaled); once none is left, a set cancel event answers wrAbandoned.
  TWaitResult cancelable_Dequeue(T& item, TEvent& cancel) {
    cancel.attach(&readable_);
    struct TDetach {
      TEvent& e;
      TEventWaiter& w;
      ~TDetach() { e.detach(&w); }
    } detach{cancel, readable_};
    for (;;) {
      const uint64_t seen = readable_.generation();
      if (take(item)) return TWaitResult::wrSignaled;
      if (cancel.IsSet()) {
        // An item queued before the cancel was set may have come after the first look.
        return take(item) ? TWaitResult::wrSignaled : TWaitResult::wrAbandoned;
      }
      readable_.wait_change(seen, kWaitForever);
    }
  }

  // Takes the head without waiting.
  bool take(T& item) {
    std::list<T> node;
    {
      std::lock_guard<std::mutex> lock(m_);
      if (items_.empty()) return false;
      node.splice(node.end(), items_, items_.begin());
    }
    item = std::move(node.front());
    return true;
  }

  void Clear() {
    std::list<T> dropped;
    std::lock_guard<std::mutex> lock(m_);
    dropped.swap(items_);
  }

  size_t Count() const {
    std::lock_guard<std::mutex> lock(m_);
    return items_.size();
  }

 private:
  mutable std::mutex m_;
  std::list<T> items_;
  TEventWaiter readable_{false};
};

enum class TBufferingStatus : int32_t {
  bstatus_ready = 0,             // initialised, not running
  bstatus_queuing_started = 1,   // producer running, consumer not started yet
  bstatus_buffering = 2,         // both running, the consumer finds data
  bstatus_starving = 3,          // both running, the consumer waits for data
  bstatus_queuing_finished = 4,  // the producer has ended normally, the consumer drains
  bstatus_finished_success = 5,
  bstatus_queuing_failed = 6,
  bstatus_dequeuing_failed = 7,
  bstatus_canceled = 8,
};

class TBufferQueue : public TRecordThreadedQueue<TBufferNode> {
 public:
  using TqueueProc = std::function<void(TBufferQueue* sender, TBufferNode& buffer)>;
  using TStopBufferingProc = std::function<void(TBufferQueue* Sender, TBufferingStatus Status)>;
  using TNotify = std::function<void(TBufferQueue* Sender)>;

  TBufferQueue() = default;
  // Cancels a run and waits until its producer and consumer have ended.
  ~TBufferQueue() override;

  // Makes the queue ready for a new run; raises Exception while a run is active.
  void init();
  // Starts a run; raises Exception unless ready with both queue callbacks set.
  void start();
  // Cancels an active run (true) and with bWait waits for its end, keeping the main
  // thread's messages moving. False, without waiting, when no run is active.
  bool cancel(bool bWait);
  // Restarts production at adata_index; flush drops what is queued.
  void seek(int64_t adata_index, bool flush);

  int64_t min_buffer_size() const { return Fmin_buffer_size.load(); }
  int64_t max_buffer_size() const { return Fmax_buffer_size.load(); }
  int64_t dequeue_delay() const { return Fdequeue_delay.load(); }
  // The three marks and the two queue callbacks change only while the queue is ready.
  void set_min_buffer_size(int64_t v);
  void set_max_buffer_size(int64_t v);
  void set_dequeue_delay(int64_t v);
  void set_OnEnQueue(TqueueProc p);
  void set_OnDeQueue(TqueueProc p);
  void set_OnStart(TNotify p);
  void set_OnStop(TStopBufferingProc p);
  void set_OnStartEnqueue(TNotify p);
  void set_OnStopEnqueue(TNotify p);
  void set_OnStartDequeue(TNotify p);
  void set_OnStopDequeue(TNotify p);

  // A run is active (statuses 1 to 4).
  bool buffering() const;
  TBufferingStatus status() const { return Fstatus.load(); }
  const THRChrono& chrono() const { return FChrono; }
  int64_t total_buffered() const { return FTotal_Buffered.load(); }
  // The amount queued now (sum of the queued nodes' data_count).
  int64_t buffered_size() const { return Fbuffered_size.load(); }
  // Copies of the working nodes without their data (for display).
  TBufferNode in_node() const;
  TBufferNode out_node() const;

 private:
  void enqueue_loop();
  void dequeue_loop();
  // Stops the chrono, reports the final status and marks the run done.
  void end_run();
  // Runs a loop on a thread counted until it has ended.
  void spawn(void (TBufferQueue::*loop)());
  // Calls a notification (copied under the lock) and swallows what it raises.
  void notify_guarded(TNotify TBufferQueue::*slot);

  TEvent FEnqueue_allow{true, true};
  TEvent FDeQueue_cancel{true, false};
  TEvent Fdone{true, true};
  // Guards the status, the seek request, the working nodes and the callbacks.
  mutable std::recursive_mutex FStatusCS;
  TBufferNode Fin_node;
  TBufferNode Fout_node;
  std::atomic<int64_t> Fmax_buffer_size{0};
  std::atomic<int64_t> Fdequeue_delay{0};
  std::atomic<int64_t> Fbuffered_size{0};
  std::atomic<int64_t> FTotal_Buffered{0};
  std::atomic<TBufferingStatus> Fstatus{TBufferingStatus::bstatus_ready};
  TqueueProc FOnEnQueue;
  TqueueProc FOnDeQueue;
  std::atomic<int64_t> Fmin_buffer_size{0};
  TNotify FOnStopDequeue, FOnStartDequeue;
  TStopBufferingProc FOnStop;
  TNotify FOnStart, FOnStopEnqueue, FOnStartEnqueue;
  THRChrono FChrono;
  bool Fseek_request = false;
  int64_t Fseek_data_index = 0;
  // The run has a consumer thread (which then ends the run).
  bool consumer_started_ = false;

  std::mutex threads_lock_;
  std::condition_variable threads_cv_;
  int threads_alive_ = 0;
};

}  // namespace qel
