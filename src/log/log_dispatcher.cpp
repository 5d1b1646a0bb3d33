#include "log/log_dispatcher.h"

#include <chrono>
#include <system_error>

#include "os/worker_threads.h"

namespace qel {

TLogDispatcherAbstract::TLogDispatcherAbstract(ILogRootRef aRoot) : NMroot(std::move(aRoot)) {}

TLogDispatcherAbstract::~TLogDispatcherAbstract() {
  // A running writer holds a reference, so no writer runs here (or this is
  // its own last release); only what is still queued goes.
  std::deque<ILogEventRef> dropped;
  std::lock_guard lock(Fmrew);
  dropped.swap(Fqueue);
}

Tlog_kinds TLogDispatcherAbstract::ignored_kinds() {
  std::lock_guard lock(Fmrew);
  return Fignored_kinds;
}

void TLogDispatcherAbstract::set_ignored_kinds(Tlog_kinds value) {
  std::lock_guard lock(Fmrew);
  Fignored_kinds = value;
}

Tlog_kinds TLogDispatcherAbstract::trigger_kinds() {
  std::lock_guard lock(Fmrew);
  return Ftrigger_kinds;
}

void TLogDispatcherAbstract::set_trigger_kinds(Tlog_kinds value) {
  std::lock_guard lock(Fmrew);
  Ftrigger_kinds = value;
}

int32_t TLogDispatcherAbstract::dispatch_mode() {
  std::lock_guard lock(Fmrew);
  return Fdispatch_mode;
}

size_t TLogDispatcherAbstract::queue_count() {
  std::lock_guard lock(Fmrew);
  return Fqueue.size();
}

bool TLogDispatcherAbstract::writer_running() {
  std::lock_guard lock(Fmrew);
  return Fwriter_running;
}

void TLogDispatcherAbstract::set_queue_limit(size_t limit) {
  std::lock_guard lock(Fmrew);
  Fqueue_limit = limit;
}

void TLogDispatcherAbstract::set_wait_limit_ms(uint32_t ms) {
  std::lock_guard lock(Fmrew);
  Fwait_limit_ms = ms;
}

bool TLogDispatcherAbstract::on_writer_thread() { return Fwriter_running && Fwriter_id == std::this_thread::get_id(); }

bool TLogDispatcherAbstract::push_event(const ILogEventRef& event) {
  if (!event) return false;
  const Tlog_kind kind = event->log_type();
  {
    std::lock_guard lock(Fmrew);
    if (Fdispatch_mode == kDraining || Fdispatch_mode == kStopping) return false;
    if (Fignored_kinds.contains(kind)) return false;
  }
  // A group is not its own ancestor, so the root's own commits are refused too.
  if (NMroot && !event->is_parent(NMroot)) return false;

  std::lock_guard lock(Fmrew);
  if (Fdispatch_mode == kDraining || Fdispatch_mode == kStopping) return false;
  if (Fqueue.size() >= Fqueue_limit) return false;
  Fqueue.push_back(event);
  const bool start = Fdispatch_mode == kNotStarted && (Ftrigger_kinds.empty() || Ftrigger_kinds.contains(kind));
  if (start) Fdispatch_mode = kRunning;
  Fwake = true;
  Fchanged.notify_all();
  if (start && !Fwriter_running) {
    try {
      std::shared_ptr<TLogDispatcherAbstract> self = shared_from_this();
      Fwriter_running = true;
      // The writer holds the dispatcher while it runs; the worker owner joins it.
      Fwriter_id = start_worker([self = std::move(self)] { self->writer_loop(); });
    } catch (const std::exception&) {
      // No thread (or a dispatcher not held by shared_ptr): nothing would ever
      // deliver, so the dispatcher stops instead of collecting events.
      Fwriter_running = false;
      Fdispatch_mode = kStopping;
      Fqueue.clear();
      Fchanged.notify_all();
      return false;
    }
  }
  return true;
}

bool TLogDispatcherAbstract::push_group(const ILogGroupRef& group) {
  return push_event(std::static_pointer_cast<ILogEvent>(group));
}

void TLogDispatcherAbstract::writer_loop() {
  std::unique_lock lock(Fmrew);
  for (;;) {
    Fchanged.wait(lock, [&] { return Fwake || Fdispatch_mode == kStopping; });
    Fwake = false;
    bool failed = false;
    while (Fdispatch_mode != kStopping && !Fqueue.empty()) {
      ILogEventRef evt = std::move(Fqueue.front());
      Fqueue.pop_front();
      Fdelivering = true;
      lock.unlock();
      Fdispatched_count.fetch_add(1);
      try {
        do_dispatch(evt);
      } catch (...) {
        failed = true;
      }
      evt.reset();
      lock.lock();
      Fdelivering = false;
      if (failed) {
        // The output is broken: the dispatcher counts as stopped, so
        // nothing waits for it and nothing more is collected.
        Fdispatch_mode = kStopping;
        break;
      }
    }
    Fchanged.notify_all();
    if (Fdispatch_mode == kStopping || Fdispatch_mode == kDraining) break;
  }
  std::deque<ILogEventRef> dropped;
  if (Fdispatch_mode == kStopping) dropped.swap(Fqueue);
  Fwriter_running = false;
  Fwriter_id = {};
  Fchanged.notify_all();
  lock.unlock();
}

void TLogDispatcherAbstract::wake() {
  std::lock_guard lock(Fmrew);
  Fwake = true;
  Fchanged.notify_all();
}

void TLogDispatcherAbstract::flush() {
  std::unique_lock lock(Fmrew);
  if (Fdispatch_mode != kRunning && Fdispatch_mode != kDraining) return;
  if (!Fwriter_running || on_writer_thread()) return;
  Fwake = true;
  Fchanged.notify_all();
  Fchanged.wait_for(lock, std::chrono::milliseconds(Fwait_limit_ms),
                    [&] { return !Fwriter_running || (Fqueue.empty() && !Fdelivering); });
}

void TLogDispatcherAbstract::shutdown(bool flush, bool async) {
  std::deque<ILogEventRef> dropped;  // released after the lock
  std::unique_lock lock(Fmrew);
  if (Fdispatch_mode == kNotStarted) {
    dropped.swap(Fqueue);
    return;
  }
  if (Fdispatch_mode != kStopping) Fdispatch_mode = flush ? kDraining : kStopping;
  if (!Fwriter_running) dropped.swap(Fqueue);
  Fwake = true;
  Fchanged.notify_all();
  if (async || on_writer_thread()) return;
  Fchanged.wait_for(lock, std::chrono::milliseconds(Fwait_limit_ms), [&] { return !Fwriter_running; });
}

// ---------------------------------------------------------------------------

TLogDispatcherNotif::TLogDispatcherNotif(std::shared_ptr<ILogEventNotifySink> aNotif, ILogRootRef aRoot)
    : TLogDispatcherAbstract(std::move(aRoot)) {
  register_intf(std::move(aNotif));
}

TLogDispatcherNotif::TLogDispatcherNotif(TLogeventNotifyProc aNotif, ILogRootRef aRoot)
    : TLogDispatcherAbstract(std::move(aRoot)) {
  register_object(std::move(aNotif));
}

void TLogDispatcherNotif::register_intf(std::shared_ptr<ILogEventNotifySink> aNotif) {
  {
    std::lock_guard lock(Fsink_lock);
    Fintf_notif = std::move(aNotif);
    FObject_notif = nullptr;
  }
  wake();
}

void TLogDispatcherNotif::register_object(TLogeventNotifyProc aNotif) {
  {
    std::lock_guard lock(Fsink_lock);
    FObject_notif = std::move(aNotif);
    Fintf_notif.reset();
  }
  wake();
}

void TLogDispatcherNotif::do_dispatch(const ILogEventRef& evt) {
  std::shared_ptr<ILogEventNotifySink> intf;
  TLogeventNotifyProc proc;
  {
    std::lock_guard lock(Fsink_lock);
    intf = Fintf_notif;
    proc = FObject_notif;
  }
  try {
    if (intf) intf->OnLogEventNotify(evt);
    if (proc) proc(evt);
  } catch (...) {
    // A failing viewer must not take the logging thread with it; the
    // dispatcher stops without waiting for its own thread.
    shutdown(false, true);
  }
}

void TLogDispatcherNotif::shutdown(bool flush, bool async) {
  TLogDispatcherAbstract::shutdown(flush, async);
  std::shared_ptr<ILogEventNotifySink> intf;
  TLogeventNotifyProc proc;
  std::lock_guard lock(Fsink_lock);
  intf.swap(Fintf_notif);
  proc.swap(FObject_notif);
}

}  // namespace qel
