// Synchronisation helpers shared by the threaded parts of the system: a critical
// section, manual/auto-reset events, condition variables and two lock-protected
// first-in first-out queues (one that never blocks, one whose readers can wait);
// a store of companion objects keyed by class, and a poster that hands messages
// from any thread to a handler on the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "os/WinApi_MessageOnlyWindow.h"
#include "os/wait_result.h"

namespace qel {

// A plain (non-recursive) lock; usable with std::lock_guard and the condition variables.
class TCriticalSection {
 public:
  void Enter() { m_.lock(); }
  void Leave() { m_.unlock(); }
  bool TryEnter() { return m_.try_lock(); }
  void lock() { m_.lock(); }
  void unlock() { m_.unlock(); }
  bool try_lock() { return m_.try_lock(); }
  std::mutex& native() { return m_; }

 private:
  std::mutex m_;
};

// Lets one thread wait until any of several events is set. Events it is attached to
// notify it; on the main thread the notification also wakes the main dispatcher, so
// the thread can keep its messages moving while it waits.
class TEventWaiter {
 public:
  explicit TEventWaiter(bool wakes_main_thread) : wakes_main_(wakes_main_thread) {}
  void notify();
  uint64_t generation() const;
  // Waits until a notification newer than `seen` arrives or timeout_ms passes; true
  // when notified.
  bool wait_change(uint64_t seen, uint32_t timeout_ms);

 private:
  const bool wakes_main_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  uint64_t generation_ = 0;
};

// An event object: manual-reset events stay set until reset, auto-reset events let
// exactly one waiter through per SetEvent.
class TEvent {
 public:
  explicit TEvent(bool manual_reset = true, bool initially_set = false)
      : manual_reset_(manual_reset), set_(initially_set) {}
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  // Waits up to timeout_ms (kWaitForever: no limit): signaled or time-out.
  TWaitResult WaitFor(uint32_t timeout_ms);
  // Takes the signal without waiting (an auto-reset event is cleared by it).
  bool TryTake() { return WaitFor(0) == TWaitResult::wrSignaled; }
  bool IsSet() const;

  // While attached, SetEvent notifies the waiter as well.
  void attach(TEventWaiter* waiter);
  void detach(TEventWaiter* waiter);

 private:
  const bool manual_reset_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool set_;
  std::vector<TEventWaiter*> waiters_;
};

// A condition variable used together with a TCriticalSection.
class ICondVar {
 public:
  virtual ~ICondVar() = default;
  // Wakes one sleeper, if any.
  virtual void wake() = 0;
  // Wakes every current sleeper.
  virtual void wake_all() = 0;
  // The caller holds extern_cs; it is released while sleeping and held again on
  // return. True when woken (a sleeper re-tests its condition: wake-ups may be
  // spurious), false when timeout_ms (kWaitForever: no limit) ran out.
  virtual bool sleep(TCriticalSection& extern_cs, uint32_t timeout_ms) = 0;
};
using ICondVarPtr = std::shared_ptr<ICondVar>;

// The native kind, over the standard library's condition variable. (No emulation is
// needed: every supported system has a native one.)
class TPostWin6CondVar final : public ICondVar {
 public:
  void wake() override { cv_.notify_one(); }
  void wake_all() override { cv_.notify_all(); }
  bool sleep(TCriticalSection& extern_cs, uint32_t timeout_ms) override;

 private:
  std::condition_variable cv_;
};

// Makes a new condition variable; true when one was made.
bool new_condvar(ICondVarPtr& out);
ICondVarPtr new_condvar();

// First-in first-out queue that never blocks a reader. Every operation but `empty`
// holds the queue's lock for its list work; the lock is recursive, so a scan procedure
// may add entries or scan again (it must not remove the entry it is visiting). Items
// are released outside the lock where an operation hands them out or drops them.
template <class T>
class TThreadedQueueNoWait {
 public:
  // Called with an entry (which it may change) and a flag it may set.
  using TQueueScanProc = std::function<void(T& item, bool& flag)>;

  TThreadedQueueNoWait() = default;
  TThreadedQueueNoWait(const TThreadedQueueNoWait&) = delete;
  TThreadedQueueNoWait& operator=(const TThreadedQueueNoWait&) = delete;
  ~TThreadedQueueNoWait() { Clear(); }

  void Enqueue(T item) {
    std::list<T> node;
    node.push_back(std::move(item));  // allocated before the lock is taken
    std::lock_guard<std::recursive_mutex> lock(m_);
    items_.splice(items_.end(), node);
    count_.store(items_.size());
  }

  // Takes the head entry; false (and item untouched) when empty.
  bool Dequeue(T& item) {
    std::list<T> node;
    {
      std::lock_guard<std::recursive_mutex> lock(m_);
      if (items_.empty()) return false;
      node.splice(node.end(), items_, items_.begin());
      count_.store(items_.size());
    }
    item = std::move(node.front());
    return true;
  }

  // Drops the head entry; false when empty.
  bool Dequeue() {
    std::list<T> node;
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (items_.empty()) return false;
    node.splice(node.end(), items_, items_.begin());
    count_.store(items_.size());
    return true;
  }

  bool Peek(T& item) const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    if (items_.empty()) return false;
    item = items_.front();
    return true;
  }

  // Visits entries from the head until a call sets the flag; returns the calls made.
  int32_t Scan(const TQueueScanProc& scan_proc) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    int32_t calls = 0;
    bool flag = false;
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      ++calls;
      scan_proc(*it, flag);
      if (flag) break;
    }
    return calls;
  }

  // Visits every entry with the flag cleared before each call and removes those whose
  // flag came back set; returns the number removed.
  int32_t Scan_drop(const TQueueScanProc& scan_proc) {
    std::list<T> dropped;
    std::lock_guard<std::recursive_mutex> lock(m_);
    int32_t removed = 0;
    for (auto it = items_.begin(); it != items_.end();) {
      bool flag = false;
      scan_proc(*it, flag);
      auto next = std::next(it);
      if (flag) {
        dropped.splice(dropped.end(), items_, it);
        ++removed;
      }
      it = next;
    }
    count_.store(items_.size());
    return removed;
  }

  // No entry; read without the lock (a hint while other threads add or take).
  bool empty() const { return count_.load() == 0; }

  void Clear() {
    std::list<T> dropped;
    std::lock_guard<std::recursive_mutex> lock(m_);
    dropped.swap(items_);
    count_.store(0);
  }

  int32_t Getcount() const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return static_cast<int32_t>(items_.size());
  }

 private:
  mutable std::recursive_mutex m_;
  std::list<T> items_;
  std::atomic<size_t> count_{0};
};

// First-in first-out queue whose readers can wait for an entry with a time-out.
// Flush wakes every waiting reader with wrAbandoned, drops the entries and refuses
// further use until Reset.
template <class T>
class TThreadedQueueLinkedList {
 public:
  TThreadedQueueLinkedList() = default;
  TThreadedQueueLinkedList(const TThreadedQueueLinkedList&) = delete;
  TThreadedQueueLinkedList& operator=(const TThreadedQueueLinkedList&) = delete;
  ~TThreadedQueueLinkedList() { Flush(); }

  // Appends the item (or puts it first); false while flushing.
  bool Enqueue(T item, bool first = false) {
    std::list<T> node;
    node.push_back(std::move(item));
    // Notified under the lock: the reader that takes the entry may destroy the queue.
    std::lock_guard<std::mutex> lock(m_);
    if (flushing_) return false;
    items_.splice(first ? items_.begin() : items_.end(), node);
    readable_.notify_one();
    return true;
  }

  // Moves the first entry equal to item to the front; true when found (also when it
  // was first already), false when absent or while flushing.
  bool MakeFirst(const T& item) {
    std::lock_guard<std::mutex> lock(m_);
    if (flushing_) return false;
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (*it == item) {
        if (it != items_.begin()) items_.splice(items_.begin(), items_, it);
        return true;
      }
    }
    return false;
  }

  // Waits up to timeout_ms (kWaitForever: no limit) for an entry. wrSignaled hands out the
  // head; wrTimeout leaves item untouched; wrAbandoned when the queue is (or starts)
  // flushing.
  TWaitResult Dequeue(T& item, uint32_t timeout_ms) {
    std::list<T> node;
    {
      std::unique_lock<std::mutex> lock(m_);
      if (flushing_) return TWaitResult::wrAbandoned;
      ++nb_waiting_;
      auto ready = [this] { return flushing_ || !items_.empty(); };
      if (timeout_ms == kWaitForever)
        readable_.wait(lock, ready);
      else
        readable_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
      --nb_waiting_;
      if (flushing_) {
        if (nb_waiting_ == 0) idle_.notify_all();
        return TWaitResult::wrAbandoned;
      }
      if (items_.empty()) return TWaitResult::wrTimeout;
      node.splice(node.end(), items_, items_.begin());
    }
    item = std::move(node.front());
    return TWaitResult::wrSignaled;
  }

  // Starts flushing: wakes every waiting reader, waits until they have left, drops the
  // entries. False when the queue was already flushing.
  bool Flush() {
    std::list<T> dropped;
    return Flush(dropped);
  }
  // The same, handing the entries that were waiting (in queue order) to the caller,
  // who may have to undo what queuing them meant.
  bool Flush(std::list<T>& dropped) {
    std::unique_lock<std::mutex> lock(m_);
    if (flushing_) return false;
    flushing_ = true;
    readable_.notify_all();
    idle_.wait(lock, [this] { return nb_waiting_ == 0; });
    dropped.splice(dropped.end(), items_);
    return true;
  }

  bool Reset() {
    std::lock_guard<std::mutex> lock(m_);
    flushing_ = false;
    return true;
  }

  bool flushing() const {
    std::lock_guard<std::mutex> lock(m_);
    return flushing_;
  }
  int32_t nb_waiting() const {
    std::lock_guard<std::mutex> lock(m_);
    return nb_waiting_;
  }
  int32_t Getcount() const {
    std::lock_guard<std::mutex> lock(m_);
    return static_cast<int32_t>(items_.size());
  }

 private:
  mutable std::mutex m_;
  std::condition_variable readable_;
  std::condition_variable idle_;
  std::list<T> items_;
  bool flushing_ = false;
  int32_t nb_waiting_ = 0;
};

// ---------------------------------------------------------------- reference storage

// Called with the object that changed (Sender) and the stored object (Ref).
using TRefChangeEvent = std::function<void(void* Sender, void* Ref)>;

// One companion object per class key, each with a change callback, under a lock.
// The storage never owns or frees the stored objects. Operations may come from any
// thread; the lock is re-entrant, so a callback may use the same storage on the
// thread that runs it.
class TRefStorage {
 public:
  TRefStorage() = default;
  ~TRefStorage() { Clear(); }
  TRefStorage(const TRefStorage&) = delete;
  TRefStorage& operator=(const TRefStorage&) = delete;

  // Stores ob under Cl, replacing the object and callback of an existing entry;
  // a new entry becomes the newest.
  void Add_Ref(std::type_index Cl, void* ob, TRefChangeEvent OnChange = {});
  // The object stored under Cl; false (ob untouched) when there is none.
  bool find_Ref(std::type_index Cl, void*& ob) const;
  void RemoveRef(std::type_index Cl);
  void Clear();
  // Calls every assigned callback with (From, its object), newest entry first.
  void NotifyChange(void* From);

 private:
  struct TRefRecord {
    std::type_index aClass;
    void* aObject;
    TRefChangeEvent aChangeProc;
  };
  mutable std::recursive_mutex FLock;
  std::list<TRefRecord> FRecords;  // newest first
};

// ---------------------------------------------------------------- message poster

using TMessagePosterEvent = std::function<void(void* sender, TMessage& Msg)>;

// A named hidden window whose messages, posted from any thread, reach OnMessage on
// the main thread (the thread that drains the main dispatcher). It must be made
// and destroyed on the main thread: made elsewhere it gets no window, and Post
// answers false.
class TMessagePoster {
 public:
  explicit TMessagePoster(std::string aName);
  ~TMessagePoster();
  TMessagePoster(const TMessagePoster&) = delete;
  TMessagePoster& operator=(const TMessagePoster&) = delete;

  // Queues the message for the window; false when there is no window.
  bool Post(uint32_t Msg, uint64_t WParam, int64_t LParam);
  // Runs the message through the handler and returns its result: at once on the
  // main thread, otherwise by waiting until the main thread has handled it (0 when
  // there is no window or it went before handling the message).
  int64_t Send(uint32_t Msg, uint64_t WParam, int64_t LParam);
  // Hands the message to OnMessage when one is assigned.
  void WndProc(TMessage& MsgRec);

  const std::string& name() const { return Fname; }
  WindowId handle() const { return FWindowHandle; }
  TMessagePosterEvent OnMessage() const;
  void SetOnMessage(TMessagePosterEvent handler);

  // Poster windows alive in the process, and whether their window class is
  // registered (from the first live window until the last one goes).
  static int32_t live_windows();
  static bool window_class_registered();

 private:
  class TPosterWindow;
  std::shared_ptr<TPosterWindow> FWindow;
  WindowId FWindowHandle = 0;
  std::string Fname;
  mutable std::mutex FHandlerLock;
  TMessagePosterEvent FOnMessage;
};

}  // namespace qel
