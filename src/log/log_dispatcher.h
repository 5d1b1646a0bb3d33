// Dispatchers: receivers of committed events that deliver them, one at a time
// and in order, on a writer thread of their own, so that logging threads never
// wait for a file or a window. The abstract dispatcher holds the queue, the
// filters, the writer thread and the shutdown protocol; descendants deliver.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/log_interfaces.h"

namespace qel {

class TLogDispatcherAbstract : public virtual ILogDispatcher,
                               public std::enable_shared_from_this<TLogDispatcherAbstract> {
 public:
  // Modes of the writer.
  static constexpr int32_t kNotStarted = 0;
  static constexpr int32_t kRunning = 1;
  static constexpr int32_t kDraining = 2;  // ends once the queue is written
  static constexpr int32_t kStopping = 3;  // ends before its next event; also after a failed delivery
  // Events waiting beyond this are refused, so a stalled or never-started
  // writer cannot make the queue grow without bound.
  static constexpr size_t kDefaultQueueLimit = 200000;
  // The longest flush and shutdown wait for the writer.
  static constexpr uint32_t kDefaultWaitLimitMs = 30000;

  // Dispatchers live in shared_ptr (the writer thread keeps one while it runs).
  explicit TLogDispatcherAbstract(ILogRootRef aRoot);
  ~TLogDispatcherAbstract() override;
  TLogDispatcherAbstract(const TLogDispatcherAbstract&) = delete;
  TLogDispatcherAbstract& operator=(const TLogDispatcherAbstract&) = delete;

  Tlog_kinds ignored_kinds() override;
  void set_ignored_kinds(Tlog_kinds value) override;
  Tlog_kinds trigger_kinds() override;
  void set_trigger_kinds(Tlog_kinds value) override;
  int64_t dispatched_count() override { return Fdispatched_count.load(); }
  ILogRootRef root() override { return NMroot; }
  // True when queued. Refused: null, a shut-down dispatcher, an ignored kind,
  // an event outside the root's tree, a full queue.
  bool push_event(const ILogEventRef& event) override;
  bool push_group(const ILogGroupRef& group) override;
  bool push_category(const ILogCategoryRef&) override { return false; }
  bool push_context(const ILogContextRef&) override { return false; }
  // Waits until everything queued is delivered, the writer ended, or the wait
  // limit passed; returns at once when no writer was started.
  void flush() override;
  // Ends the writer: with flush after the queue is written, otherwise before
  // the next event. Without async waits for the writer to end (bounded by the
  // wait limit; never from the writer thread itself). Before any writer was
  // started the waiting events are dropped.
  void shutdown(bool flush, bool async) override;
  bool used_filelist(std::vector<std::string>&) override { return false; }

  int32_t dispatch_mode();
  size_t queue_count();
  bool writer_running();
  void set_queue_limit(size_t limit);
  void set_wait_limit_ms(uint32_t ms);

 protected:
  // Delivers one event; runs on the writer thread with no lock held. An
  // exception stops the dispatcher (mode 3) and ends the thread.
  virtual void do_dispatch(const ILogEventRef& evt) = 0;
  // Wakes the writer (when one runs) without queueing anything.
  void wake();

 private:
  void writer_loop();
  bool on_writer_thread();

  std::mutex Fmrew;
  std::condition_variable Fchanged;  // wake-ups, queue emptied, writer ended
  int32_t Fdispatch_mode = kNotStarted;
  std::deque<ILogEventRef> Fqueue;
  bool Fwake = false;
  bool Fwriter_running = false;
  bool Fdelivering = false;
  std::thread::id Fwriter_id;
  Tlog_kinds Ftrigger_kinds;
  Tlog_kinds Fignored_kinds;
  std::atomic<int64_t> Fdispatched_count{0};
  ILogRootRef NMroot;
  size_t Fqueue_limit = kDefaultQueueLimit;
  uint32_t Fwait_limit_ms = kDefaultWaitLimitMs;
};

// Hands every delivered event (groups too) to a sink: an interface, a
// procedure, or both. A sink that raises stops the dispatcher.
class TLogDispatcherNotif : public TLogDispatcherAbstract {
 public:
  TLogDispatcherNotif(std::shared_ptr<ILogEventNotifySink> aNotif, ILogRootRef aRoot);
  TLogDispatcherNotif(TLogeventNotifyProc aNotif, ILogRootRef aRoot);
  static std::shared_ptr<TLogDispatcherNotif> Create(std::shared_ptr<ILogEventNotifySink> aNotif,
                                                     ILogRootRef aRoot) {
    return std::make_shared<TLogDispatcherNotif>(std::move(aNotif), std::move(aRoot));
  }
  static std::shared_ptr<TLogDispatcherNotif> Create(TLogeventNotifyProc aNotif, ILogRootRef aRoot) {
    return std::make_shared<TLogDispatcherNotif>(std::move(aNotif), std::move(aRoot));
  }

  // Set one sink and clear the other.
  void register_intf(std::shared_ptr<ILogEventNotifySink> aNotif);
  void register_object(TLogeventNotifyProc aNotif);
  void shutdown(bool flush, bool async) override;

 protected:
  void do_dispatch(const ILogEventRef& evt) override;

 private:
  std::mutex Fsink_lock;
  TLogeventNotifyProc FObject_notif;
  std::shared_ptr<ILogEventNotifySink> Fintf_notif;
};

}  // namespace qel
