#include "os/utils_buffer_queue.h"

#include <exception>
#include <string>

#include "core/rtl_exceptions.h"
#include "os/os_log_hook.h"
#include "os/utils_gui_wait.h"
#include "os/worker_threads.h"

namespace qel {
namespace {

using BS = TBufferingStatus;

bool is_active(BS s) { return s >= BS::bstatus_queuing_started && s <= BS::bstatus_queuing_finished; }

// A node as it goes into the queue: the bytes move with it, the working node keeps
// its numbering and position for the next fill.
TBufferNode take_for_queue(TBufferNode& working) {
  TBufferNode copy;
  copy.node_id = working.node_id;
  copy.node_status = working.node_status;
  copy.seek_first = working.seek_first;
  copy.data_count = working.data_count;
  copy.data_index = working.data_index;
  copy.data = std::move(working.data);
  copy.data_opaque = working.data_opaque;
  working.data = {};
  return copy;
}

TBufferNode without_data(const TBufferNode& node) {
  TBufferNode copy;
  copy.node_id = node.node_id;
  copy.node_status = node.node_status;
  copy.seek_first = node.seek_first;
  copy.data_count = node.data_count;
  copy.data_index = node.data_index;
  copy.data_opaque = node.data_opaque;
  return copy;
}

TBufferNode initial_node() {
  TBufferNode n;
  n.node_id = -1;
  return n;
}

// Called inside a catch block: a failing handler ends nothing but its own call
// (or its node), and leaves its message in the log.
void log_handler_failure(std::string_view handler) {
  os_log("Buffer queue " + std::string(handler) + " handler failed: " + exception_text(std::current_exception()));
}

}  // namespace

TBufferQueue::~TBufferQueue() {
  cancel(true);
  // The run may have ended while one side is still finishing its last callbacks.
  std::unique_lock<std::mutex> lock(threads_lock_);
  threads_cv_.wait(lock, [this] { return threads_alive_ == 0; });
}

void TBufferQueue::notify_guarded(TNotify TBufferQueue::*slot, std::string_view name) {
  TNotify callback;
  {
    std::lock_guard<std::recursive_mutex> lock(FStatusCS);
    callback = this->*slot;
  }
  if (!callback) return;
  try {
    callback(this);
  } catch (...) {
    log_handler_failure(name);
  }
}

void TBufferQueue::spawn(void (TBufferQueue::*loop)()) {
  {
    std::lock_guard<std::mutex> lock(threads_lock_);
    ++threads_alive_;
  }
  // The worker owner joins the thread; the count lets the destructor wait for it.
  start_worker([this, loop] {
    (this->*loop)();
    // The last touch of the queue: the destructor may run as soon as the count drops.
    std::lock_guard<std::mutex> lock(threads_lock_);
    --threads_alive_;
    threads_cv_.notify_all();
  });
}

bool TBufferQueue::buffering() const { return is_active(Fstatus.load()); }

TBufferNode TBufferQueue::in_node() const {
  std::lock_guard<std::recursive_mutex> lock(FStatusCS);
  return without_data(Fin_node);
}

TBufferNode TBufferQueue::out_node() const {
  std::lock_guard<std::recursive_mutex> lock(FStatusCS);
  return without_data(Fout_node);
}

void TBufferQueue::set_min_buffer_size(int64_t v) {
  std::lock_guard<std::recursive_mutex> lock(FStatusCS);
  if (Fstatus.load() != BS::bstatus_ready) return;
  Fmin_buffer_size.store(v);
  if (Fmax_buffer_size.load() < v) Fmax_buffer_size.store(v);
}

void TBufferQueue::set_max_buffer_size(int64_t v) {
  std::lock_guard<std::recursive_mutex> lock(FStatusCS);
  if (Fstatus.load() != BS::bstatus_ready) return;
  Fmax_buffer_size.store(v);
  if (Fmin_buffer_size.load() > v) Fmin_buffer_size.store(v);
}

void TBufferQueue::set_dequeue_delay(int64_t v) {
  std::lock_guard<std::recursive_mutex> lock(FStatusCS);
  if (Fstatus.load() == BS::bstatus_ready) Fdequeue_delay.store(v);
}

void TBufferQueue::set_OnEnQueue(TqueueProc p) {
  std::lock_guard<std::recursive_mutex> lock(FStatusCS);
  if (Fstatus.load() == BS::bstatus_ready) FOnEnQueue = std::move(p);
}

void TBufferQueue::set_OnDeQueue(TqueueProc p) {
  std::lock_guard<std::recursive_mutex> lock(FStatusCS);
  if (Fstatus.load() == BS::bstatus_ready) FOnDeQueue = std::move(p);
}

void TBufferQueue::set_OnStart(TNotify p) {
  std::lock_guard<std::recursive_mutex> lock(FStatusCS);
  FOnStart = std::move(p);
}

void TBufferQueue::set_OnStop(TStopBufferingProc p) {
  std::lock_guard<std::recursive_mutex> lock(FStatusCS);
  FOnStop = std::move(p);
}

void TBufferQueue::set_OnStartEnqueue(TNotify p) {
  std::lock_guard<std::recursive_mutex> lock(FStatusCS);
  FOnStartEnqueue = std::move(p);
}

void TBufferQueue::set_OnStopEnqueue(TNotify p) {
  std::lock_guard<std::recursive_mutex> lock(FStatusCS);
  FOnStopEnqueue = std::move(p);
}

void TBufferQueue::set_OnStartDequeue(TNotify p) {
  std::lock_guard<std::recursive_mutex> lock(FStatusCS);
  FOnStartDequeue = std::move(p);
}

void TBufferQueue::set_OnStopDequeue(TNotify p) {
  std::lock_guard<std::recursive_mutex> lock(FStatusCS);
  FOnStopDequeue = std::move(p);
}

void TBufferQueue::init() {
  std::lock_guard<std::recursive_mutex> lock(FStatusCS);
  if (buffering()) throw Exception("Cannot init buffering while it is already running.");
  Clear();
  Fstatus.store(BS::bstatus_ready);
  Fin_node = initial_node();
  Fout_node = initial_node();
  Fbuffered_size.store(0);
  FTotal_Buffered.store(0);
  FChrono.reset();
}

void TBufferQueue::start() {
  {
    std::lock_guard<std::recursive_mutex> lock(FStatusCS);
    if (Fstatus.load() != BS::bstatus_ready || !FOnEnQueue || !FOnDeQueue)
      throw Exception("Cannot start buffering if it is not initialized or enqueue/dequeue events are not set");
    Fstatus.store(BS::bstatus_queuing_started);
    FEnqueue_allow.SetEvent();
    FDeQueue_cancel.ResetEvent();
    Fdone.ResetEvent();
    consumer_started_ = false;
    FChrono.start();
    if (FOnStart) {
      try {
        FOnStart(this);
      } catch (...) {
        log_handler_failure("OnStart");
      }
    }
  }
  spawn(&TBufferQueue::enqueue_loop);
}

void TBufferQueue::end_run() {
  TStopBufferingProc on_stop;
  {
    std::lock_guard<std::recursive_mutex> lock(FStatusCS);
    on_stop = FOnStop;
  }
  FChrono.stop();
  if (on_stop) {
    try {
      on_stop(this, Fstatus.load());
    } catch (...) {
      log_handler_failure("OnStop");
    }
  }
  Fdone.SetEvent();
}

void TBufferQueue::enqueue_loop() {
  {
    std::unique_lock<std::recursive_mutex> lock(FStatusCS);
    const BS s = Fstatus.load();
    if (s == BS::bstatus_queuing_finished) {
      Fstatus.store(BS::bstatus_buffering);
    } else if (s != BS::bstatus_queuing_started) {
      // Cancelled before this thread got going: without a consumer nobody else
      // ends the run, and a waiting cancel would wait for ever.
      const bool end_here = !consumer_started_;
      lock.unlock();
      if (end_here) end_run();
      return;
    }
  }
  notify_guarded(&TBufferQueue::FOnStartEnqueue, "OnStartEnqueue");

  TqueueProc on_enqueue;
  {
    std::lock_guard<std::recursive_mutex> lock(FStatusCS);
    on_enqueue = FOnEnQueue;
  }
  bool last_node_queued = false;
  // The callback fills the producer's own node without the lock; the published node
  // (`in_node`) is updated under the lock before and after each fill.
  TBufferNode work;
  for (;;) {
    {
      std::lock_guard<std::recursive_mutex> lock(FStatusCS);
      if (Fseek_request) {
        Fseek_request = false;
        Fin_node.seek_first = true;
        Fin_node.data_index = Fseek_data_index;
      } else {
        Fin_node.seek_first = false;
      }
      ++Fin_node.node_id;
      std::vector<uint8_t> keep = std::move(work.data);
      work = without_data(Fin_node);
      work.data = std::move(keep);
    }
    bool raised = false;
    try {
      on_enqueue(this, work);
    } catch (...) {
      log_handler_failure("OnEnQueue");
      work.node_status = kNodeStatusException;
      raised = true;
    }
    {
      std::lock_guard<std::recursive_mutex> lock(FStatusCS);
      Fin_node = without_data(work);
    }
    if (raised || work.node_status < 0) break;
    const int32_t count = work.data_count;
    int64_t buffered = Fbuffered_size.load();
    last_node_queued = count > 0;
    if (count > 0) {
      // Counted before it becomes visible, so the consumer never takes more than is counted.
      buffered = Fbuffered_size.fetch_add(count) + count;
      Enqueue(take_for_queue(work));
    }
    if (work.node_status > 0) break;

    std::unique_lock<std::recursive_mutex> lock(FStatusCS);
    bool stop = false;
    switch (Fstatus.load()) {
      case BS::bstatus_queuing_started:
        if (buffered >= Fdequeue_delay.load()) {
          Fstatus.store(BS::bstatus_buffering);
          consumer_started_ = true;
          spawn(&TBufferQueue::dequeue_loop);
        }
        break;
      case BS::bstatus_buffering:
      case BS::bstatus_starving:
        // Also while the consumer starves: a consumer slow in its callback after a
        // wait must not let the buffer grow past the maximum. The amount is read
        // afresh: a consumer that drained the queue after this node went in and
        // now waits for data would never wake a producer pausing on the old figure.
        // That consumer's next wake-up takes this lock first, so it comes after
        // the clearing below.
        if (const int64_t now_buffered = Fbuffered_size.load();
            now_buffered > 0 && now_buffered >= Fmax_buffer_size.load()) {
          FEnqueue_allow.ResetEvent();
          lock.unlock();
          const TWaitResult w = FEnqueue_allow.WaitFor(kWaitForever);
          lock.lock();
          const BS now = Fstatus.load();
          if (w != TWaitResult::wrSignaled || (now != BS::bstatus_buffering && now != BS::bstatus_starving))
            stop = true;
        }
        break;
      default:
        stop = true;
        break;
    }
    if (stop || work.node_status != 0) break;
  }

  bool end_here = false;
  {
    std::lock_guard<std::recursive_mutex> lock(FStatusCS);
    const BS s = Fstatus.load();
    if (work.node_status < 0) {
      // A cancelled or already ended run keeps its status.
      if (is_active(s)) Fstatus.store(BS::bstatus_queuing_failed);
      FDeQueue_cancel.SetEvent();
    } else {
      if (s == BS::bstatus_queuing_started) {
        Fstatus.store(BS::bstatus_queuing_finished);
        consumer_started_ = true;
        spawn(&TBufferQueue::dequeue_loop);
      } else if (s == BS::bstatus_buffering || s == BS::bstatus_starving) {
        Fstatus.store(BS::bstatus_queuing_finished);
      }
      // Without a last node to end on, the consumer ends when it has drained the queue.
      if (!last_node_queued && work.node_status >= 0) FDeQueue_cancel.SetEvent();
    }
    end_here = !consumer_started_;
  }
  if (end_here) end_run();
  notify_guarded(&TBufferQueue::FOnStopEnqueue, "OnStopEnqueue");
}

void TBufferQueue::dequeue_loop() {
  notify_guarded(&TBufferQueue::FOnStartDequeue, "OnStartDequeue");
  {
    std::unique_lock<std::recursive_mutex> lock(FStatusCS);
    const BS s = Fstatus.load();
    // A producer that is already done keeps its status while the consumer drains, so
    // that a flushing seek can still tell that production must restart.
    if (s != BS::bstatus_buffering && s != BS::bstatus_queuing_finished) {
      lock.unlock();
      notify_guarded(&TBufferQueue::FOnStopDequeue, "OnStopDequeue");
      end_run();
      return;
    }
  }
  TqueueProc on_dequeue;
  {
    std::lock_guard<std::recursive_mutex> lock(FStatusCS);
    on_dequeue = FOnDeQueue;
  }
  TBufferNode node;
  for (;;) {
    bool waited = false;
    if (!take(node)) {
      waited = true;
      {
        std::lock_guard<std::recursive_mutex> lock(FStatusCS);
        if (Fstatus.load() == BS::bstatus_buffering) Fstatus.store(BS::bstatus_starving);
      }
      FEnqueue_allow.SetEvent();
      if (cancelable_Dequeue(node, FDeQueue_cancel) != TWaitResult::wrSignaled) break;
    }
    const int64_t buffered = Fbuffered_size.fetch_sub(node.data_count) - node.data_count;
    FTotal_Buffered.fetch_add(buffered);
    if (!waited && buffered <= Fmin_buffer_size.load()) FEnqueue_allow.SetEvent();
    try {
      on_dequeue(this, node);
    } catch (...) {
      log_handler_failure("OnDeQueue");
      node.node_status = kNodeStatusException;
    }
    bool stop = false;
    {
      std::lock_guard<std::recursive_mutex> lock(FStatusCS);
      Fout_node = without_data(node);
      const BS s = Fstatus.load();
      if (node.node_status < 0) {
        Fstatus.store(BS::bstatus_dequeuing_failed);
        stop = true;
      } else if (s == BS::bstatus_buffering && waited) {
        Fstatus.store(BS::bstatus_starving);
      } else if (s == BS::bstatus_starving && !waited) {
        Fstatus.store(BS::bstatus_buffering);
      } else if (s >= BS::bstatus_finished_success) {
        stop = true;
      }
    }
    node.data = {};  // the consumer is done with the bytes
    if (stop || node.node_status != 0) break;
  }
  FEnqueue_allow.SetEvent();
  {
    std::lock_guard<std::recursive_mutex> lock(FStatusCS);
    const BS s = Fstatus.load();
    if (s == BS::bstatus_buffering || s == BS::bstatus_starving || s == BS::bstatus_queuing_finished)
      Fstatus.store(BS::bstatus_finished_success);
  }
  notify_guarded(&TBufferQueue::FOnStopDequeue, "OnStopDequeue");
  end_run();
}

bool TBufferQueue::cancel(bool bWait) {
  bool active = false;
  {
    std::lock_guard<std::recursive_mutex> lock(FStatusCS);
    const BS s = Fstatus.load();
    if (s <= BS::bstatus_queuing_finished) {
      Fstatus.store(BS::bstatus_canceled);
      FEnqueue_allow.SetEvent();
      FDeQueue_cancel.SetEvent();
      active = true;
    }
  }
  if (bWait && active) {
    auto waiter = new_gui_wait();
    waiter->init_wait();
    waiter->wait(Fdone, kWaitForever);
  }
  return active;
}

void TBufferQueue::seek(int64_t adata_index, bool flush) {
  bool restart = false;
  {
    std::lock_guard<std::recursive_mutex> lock(FStatusCS);
    Fseek_request = true;
    Fseek_data_index = adata_index;
    if (flush) {
      TBufferNode dropped;
      while (take(dropped)) Fbuffered_size.fetch_sub(dropped.data_count);
      if (Fstatus.load() == BS::bstatus_queuing_finished) {
        restart = true;
        // The drain-and-end signal of the ended producer no longer holds.
        FDeQueue_cancel.ResetEvent();
      }
    }
  }
  FEnqueue_allow.SetEvent();
  if (restart) spawn(&TBufferQueue::enqueue_loop);
}

}  // namespace qel
