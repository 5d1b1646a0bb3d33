#include "os/U_ThreadUtils.h"

#include <future>

#include "os/main_dispatcher.h"

namespace qel {

void TEventWaiter::notify() {
  {
    std::lock_guard<std::mutex> lock(m_);
    ++generation_;
    cv_.notify_all();
  }
  if (wakes_main_) main_dispatcher().wake();
}

uint64_t TEventWaiter::generation() const {
  std::lock_guard<std::mutex> lock(m_);
  return generation_;
}

bool TEventWaiter::wait_change(uint64_t seen, uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(m_);
  auto changed = [&] { return generation_ != seen; };
  if (timeout_ms == kWaitForever) {
    cv_.wait(lock, changed);
    return true;
  }
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), changed);
}

void TEvent::SetEvent() {
  // Everything happens under the lock: a waiter that sees the event set may destroy it
  // at once, so nothing of the event may be touched after the lock is released.
  std::lock_guard<std::mutex> lock(m_);
  set_ = true;
  for (auto* w : waiters_) w->notify();
  if (manual_reset_)
    cv_.notify_all();
  else
    cv_.notify_one();
}

void TEvent::attach(TEventWaiter* waiter) {
  std::lock_guard<std::mutex> lock(m_);
  waiters_.push_back(waiter);
}

void TEvent::detach(TEventWaiter* waiter) {
  std::lock_guard<std::mutex> lock(m_);
  for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
    if (*it == waiter) {
      waiters_.erase(it);
      return;
    }
  }
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(m_);
  set_ = false;
}

bool TEvent::IsSet() const {
  std::lock_guard<std::mutex> lock(m_);
  return set_;
}

TWaitResult TEvent::WaitFor(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(m_);
  auto is_set = [this] { return set_; };
  bool got;
  if (timeout_ms == kWaitForever) {
    cv_.wait(lock, is_set);
    got = true;
  } else {
    got = cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), is_set);
  }
  if (!got) return TWaitResult::wrTimeout;
  if (!manual_reset_) set_ = false;
  return TWaitResult::wrSignaled;
}

bool TPostWin6CondVar::sleep(TCriticalSection& extern_cs, uint32_t timeout_ms) {
  // The caller already holds the lock: adopt it for the wait and hand it back held.
  std::unique_lock<std::mutex> lock(extern_cs.native(), std::adopt_lock);
  bool woken = true;
  if (timeout_ms == kWaitForever)
    cv_.wait(lock);
  else
    woken = cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms)) == std::cv_status::no_timeout;
  lock.release();
  return woken;
}

bool new_condvar(ICondVarPtr& out) {
  out = std::make_shared<TPostWin6CondVar>();
  return out != nullptr;
}

ICondVarPtr new_condvar() { return std::make_shared<TPostWin6CondVar>(); }

}  // namespace qel

// ---------------------------------------------------------------- reference storage

namespace qel {

void TRefStorage::Add_Ref(std::type_index Cl, void* ob, TRefChangeEvent OnChange) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  for (auto& r : FRecords)
    if (r.aClass == Cl) {
      r.aObject = ob;
      r.aChangeProc = std::move(OnChange);
      return;
    }
  FRecords.push_front(TRefRecord{Cl, ob, std::move(OnChange)});
}

bool TRefStorage::find_Ref(std::type_index Cl, void*& ob) const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  for (const auto& r : FRecords)
    if (r.aClass == Cl) {
      ob = r.aObject;
      return true;
    }
  return false;
}

void TRefStorage::RemoveRef(std::type_index Cl) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FRecords.remove_if([&](const TRefRecord& r) { return r.aClass == Cl; });
}

void TRefStorage::Clear() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FRecords.clear();
}

void TRefStorage::NotifyChange(void* From) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // A callback may change the storage: walk a copy of the entries.
  std::vector<std::pair<void*, TRefChangeEvent>> calls;
  for (const auto& r : FRecords)
    if (r.aChangeProc) calls.emplace_back(r.aObject, r.aChangeProc);
  for (auto& [object, proc] : calls) proc(From, object);
}

// ---------------------------------------------------------------- message poster

namespace {

struct TPosterClass {
  std::mutex lock;
  int32_t live = 0;
  bool registered = false;
};

TPosterClass& poster_class() {
  static TPosterClass c;
  return c;
}

}  // namespace

class TMessagePoster::TPosterWindow final : public TMessageCore {
 public:
  explicit TPosterWindow(TMessagePoster* poster) : poster_(poster) {}
  void MsgProc(TMessage& Msg) override {
    // A window whose poster is gone handles nothing.
    if (TMessagePoster* p = poster_.load()) p->WndProc(Msg);
  }
  void unlink() { poster_.store(nullptr); }

 private:
  std::atomic<TMessagePoster*> poster_;
};

TMessagePoster::TMessagePoster(std::string aName) : Fname(std::move(aName)) {
  // Only the main thread runs a loop that can deliver the window's messages.
  if (!is_main_thread()) return;
  auto& cls = poster_class();
  std::lock_guard<std::mutex> lock(cls.lock);
  cls.registered = true;
  FWindow = std::make_shared<TPosterWindow>(this);
  FWindow->CreateHandle();
  FWindowHandle = FWindow->handle_value();
  ++cls.live;
}

TMessagePoster::~TMessagePoster() {
  if (!FWindow) return;
  FWindow->unlink();
  FWindow->DestroyHandle();
  auto& cls = poster_class();
  std::lock_guard<std::mutex> lock(cls.lock);
  if (--cls.live == 0) cls.registered = false;
}

bool TMessagePoster::Post(uint32_t Msg, uint64_t WParam, int64_t LParam) {
  return FWindowHandle != 0 && post_window_message(FWindowHandle, Msg, WParam, LParam);
}

int64_t TMessagePoster::Send(uint32_t Msg, uint64_t WParam, int64_t LParam) {
  if (!FWindow) return 0;
  TMessage msg{Msg, WParam, LParam, 0};
  if (is_main_thread()) {
    FWindow->MsgProc(msg);
    return msg.Result;
  }
  auto done = std::make_shared<std::promise<int64_t>>();
  std::future<int64_t> result = done->get_future();
  std::weak_ptr<TPosterWindow> window = FWindow;
  const WindowId handle = FWindowHandle;
  if (!main_dispatcher().post([window, handle, msg, done]() mutable {
        auto w = window.lock();
        // Only while the window still exists under its handle.
        if (w && w->handle_value() == handle) w->MsgProc(msg);
        done->set_value(msg.Result);
      }))
    return 0;
  return result.get();
}

void TMessagePoster::WndProc(TMessage& MsgRec) {
  TMessagePosterEvent handler = OnMessage();
  if (handler) handler(this, MsgRec);
}

TMessagePosterEvent TMessagePoster::OnMessage() const {
  std::lock_guard<std::mutex> lock(FHandlerLock);
  return FOnMessage;
}

void TMessagePoster::SetOnMessage(TMessagePosterEvent handler) {
  std::lock_guard<std::mutex> lock(FHandlerLock);
  FOnMessage = std::move(handler);
}

int32_t TMessagePoster::live_windows() {
  auto& cls = poster_class();
  std::lock_guard<std::mutex> lock(cls.lock);
  return cls.live;
}

bool TMessagePoster::window_class_registered() {
  auto& cls = poster_class();
  std::lock_guard<std::mutex> lock(cls.lock);
  return cls.registered;
}

}  // namespace qel
