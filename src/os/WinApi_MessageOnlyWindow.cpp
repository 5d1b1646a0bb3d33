#include "os/WinApi_MessageOnlyWindow.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <thread>
#include <unordered_map>

#include "core/rtl_exceptions.h"
#include "os/main_dispatcher.h"
#include "os/os_log_hook.h"
#include "platform/clock_change.h"

namespace qel {
namespace {

constexpr uint32_t kFirstOwnMessage = 1072;
constexpr int kIndexPosted = 0;
constexpr int kIndexInterface = 1;
constexpr int kIndexQueuedProc = 2;
constexpr int kIndexPower = 3;
constexpr int kIndexTimeChange = 4;
constexpr size_t kInterfaceQueueDepth = 16;

// Live windows by handle: what the system's window table is to a window procedure.
struct TWindowTable {
  std::mutex lock;
  std::unordered_map<WindowId, std::weak_ptr<TMessageCore>> windows;
  WindowId next_handle = 0x10000;
};

TWindowTable& window_table() {
  static TWindowTable table;
  return table;
}

std::shared_ptr<TMessageCore> find_window(WindowId handle) {
  if (handle == 0) return nullptr;
  auto& table = window_table();
  std::lock_guard<std::mutex> lock(table.lock);
  auto it = table.windows.find(handle);
  return it == table.windows.end() ? nullptr : it->second.lock();
}

// Runs a message through the window's MsgProc when the window still exists; messages
// for a destroyed window are dropped, as the system drops them.
void window_proc(WindowId handle, TMessage& msg) {
  if (auto window = find_window(handle)) window->MsgProc(msg);
}

// Posts a message for the window to the main thread. `payload` is whatever the message
// refers to by its parameters; it is released after the dispatch (or with the undelivered
// work). `keep_alive` holds the window until the message has been handled.
bool post_to_window(WindowId handle, TMessage msg, std::shared_ptr<void> payload,
                    std::shared_ptr<TMessageCore> keep_alive) {
  if (!find_window(handle)) return false;
  return main_dispatcher().post([handle, msg, payload = std::move(payload), keep_alive = std::move(keep_alive)]() mutable {
    window_proc(handle, msg);
    payload.reset();
    keep_alive.reset();
  });
}

}  // namespace

// ---------------------------------------------------------------------------------
// TMessageCore

TMessageCore::~TMessageCore() { DestroyHandle(); }

bool TMessageCore::Alloc_IDs(int count) {
  FMessageList.resize(count > 0 ? static_cast<size_t>(count) : 0, 0);
  bool all_set = true;
  for (size_t i = 0; i < FMessageList.size(); ++i) {
    if (FMessageList[i] == 0) FMessageList[i] = kFirstOwnMessage + static_cast<uint32_t>(i);
    if (FMessageList[i] == 0) all_set = false;
  }
  return all_set;
}

void TMessageCore::Add_IDs(const std::vector<uint32_t>& numbers) {
  FMessageList.insert(FMessageList.end(), numbers.begin(), numbers.end());
}

int TMessageCore::msg_index(uint32_t number) const {
  for (size_t i = FMessageList.size(); i-- > 0;)
    if (FMessageList[i] == number) return static_cast<int>(i);
  return -1;
}

void TMessageCore::CreateHandle() {
  std::lock_guard<std::mutex> guard(handle_lock_);
  if (FHandle != 0) return;
  auto& table = window_table();
  std::lock_guard<std::mutex> lock(table.lock);
  FHandle = table.next_handle++;
  table.windows[FHandle] = weak_from_this();
}

void TMessageCore::DestroyHandle() {
  std::lock_guard<std::mutex> guard(handle_lock_);
  if (FHandle == 0) return;
  auto& table = window_table();
  {
    std::lock_guard<std::mutex> lock(table.lock);
    table.windows.erase(FHandle);
  }
  FHandle = 0;
}

WindowId TMessageCore::handle_value() const {
  std::lock_guard<std::mutex> guard(handle_lock_);
  return FHandle;
}

// ---------------------------------------------------------------------------------
// TMessageOnlyWindow

struct TMessageOnlyWindow::TMessageTransport {
  TMessage payload;
  TMessageHandlerProc target;
};

struct TMessageOnlyWindow::TQueuedProc {
  void* sender = nullptr;
  TSenderProc proc;
};

// Interfaces waiting for the main thread. Other threads wait while it is full; the
// main thread, which empties it, never waits (it would wait for itself).
class TMessageOnlyWindow::TIntfQueue {
 public:
  bool push(IInterfacePtr intf) {
    std::unique_lock<std::mutex> lock(m_);
    if (!is_main_thread()) not_full_.wait(lock, [this] { return items_.size() < kInterfaceQueueDepth || closed_; });
    if (closed_) return false;
    items_.push_back(std::move(intf));
    return true;
  }
  bool pop(IInterfacePtr& intf) {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (items_.empty()) return false;
      intf = std::move(items_.front());
      items_.pop_front();
    }
    not_full_.notify_one();
    return true;
  }
  void close() {
    std::deque<IInterfacePtr> dropped;
    {
      std::lock_guard<std::mutex> lock(m_);
      closed_ = true;
      dropped.swap(items_);
    }
    not_full_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable not_full_;
  std::deque<IInterfacePtr> items_;
  bool closed_ = false;
};

TMessageOnlyWindow::TMessageOnlyWindow() : FIntfQueue(std::make_unique<TIntfQueue>()) {
  Alloc_IDs(3);
  Add_IDs({kPowerSettingMessage, kTimeChangeMessage});
}

std::shared_ptr<TMessageOnlyWindow> TMessageOnlyWindow::create() {
  std::shared_ptr<TMessageOnlyWindow> window(new TMessageOnlyWindow());
  window->CreateHandle();
  return window;
}

TMessageOnlyWindow::~TMessageOnlyWindow() {
  std::vector<IMessageReceiverPtr> receivers;
  {
    std::lock_guard<std::recursive_mutex> lock(receivers_lock_);
    receivers.swap(Finterface_receivers);
  }
  for (auto& r : receivers) r->disconnect();
  DestroyHandle();
  {
    std::lock_guard<std::mutex> lock(post_lock_);
    FPost_list.clear();
  }
  FIntfQueue->close();
}

void TMessageOnlyWindow::guarded(const std::function<void()>& call) {
  try {
    call();
  } catch (...) {
    const std::string text = exception_text(std::current_exception());
    {
      std::lock_guard<std::mutex> lock(exception_lock_);
      FExceptionMsg = text;
    }
    os_log("Exception in message window dispatch: " + text);
  }
}

std::string TMessageOnlyWindow::ExceptionMsg() const {
  std::lock_guard<std::mutex> lock(exception_lock_);
  return FExceptionMsg;
}

size_t TMessageOnlyWindow::pending_posts() const {
  std::lock_guard<std::mutex> lock(post_lock_);
  return FPost_list.size();
}

void TMessageOnlyWindow::call_handlers_guarded(WindowId h, TMessage& msg) {
  std::lock_guard<std::recursive_mutex> lock(target_lock_);
  // Indexed walk: a handler that (against the rules) changes the list cannot make us
  // step past its end.
  for (size_t i = 0; i < FTarget_list.size(); ++i) {
    const TMessageHandlerProc handler = FTarget_list[i].second;
    guarded([&] { handler(h, msg); });
  }
}

void TMessageOnlyWindow::MsgProc(TMessage& Msg) {
  const WindowId h = handle();
  switch (msg_index(Msg.Msg)) {
    case kIndexPosted: {
      std::unique_ptr<TMessageTransport> transport;
      {
        std::lock_guard<std::mutex> lock(post_lock_);
        auto it = std::find_if(FPost_list.begin(), FPost_list.end(), [&](const auto& t) {
          return reinterpret_cast<uint64_t>(t.get()) == Msg.WParam;
        });
        if (it == FPost_list.end()) return;  // unknown or already handled
        transport = std::move(*it);
        FPost_list.erase(it);
      }
      if (transport->target)
        guarded([&] { transport->target(h, transport->payload); });
      else
        call_handlers_guarded(h, transport->payload);
      return;
    }
    case kIndexInterface: {
      std::lock_guard<std::recursive_mutex> lock(receivers_lock_);
      IInterfacePtr intf;
      if (!FIntfQueue->pop(intf)) return;
      for (size_t i = 0; i < Finterface_receivers.size(); ++i) {
        const IMessageReceiverPtr receiver = Finterface_receivers[i];
        guarded([&] { receiver->receive(intf); });
      }
      return;
    }
    case kIndexQueuedProc: {
      auto* rec = reinterpret_cast<TQueuedProc*>(Msg.WParam);
      if (rec && rec->proc) guarded([&] { rec->proc(rec->sender); });
      return;
    }
    case kIndexPower:
      // Power-setting notifications have no source on this system yet.
      return;
    case kIndexTimeChange: {
      std::shared_ptr<std::function<void()>> cb;
      {
        std::lock_guard<std::mutex> lock(time_change_lock_);
        cb = FTimeChangeCallback;
      }
      if (cb && *cb) (*cb)();
      return;
    }
    default:
      call_handlers_guarded(h, Msg);
      return;
  }
}

int64_t TMessageOnlyWindow::SendMessage(uint32_t Msg, uint64_t WParam, int64_t LParam,
                                        const TMessageHandlerProc& aTarget) {
  TMessage msg{Msg, WParam, LParam, 0};
  if (aTarget)
    aTarget(handle(), msg);
  else
    call_handlers_guarded(handle(), msg);
  return msg.Result;
}

bool TMessageOnlyWindow::PostMessage(uint32_t Msg, uint64_t WParam, int64_t LParam,
                                     const TMessageHandlerProc& aTarget) {
  const WindowId h = handle();
  if (h == 0) return false;
  auto transport = std::make_unique<TMessageTransport>();
  transport->payload = TMessage{Msg, WParam, LParam, 0};
  transport->target = aTarget;
  const uint64_t id = reinterpret_cast<uint64_t>(transport.get());
  {
    std::lock_guard<std::mutex> lock(post_lock_);
    FPost_list.push_back(std::move(transport));
  }
  // A refused post leaves its transport in the list; it is freed with the window.
  return post_to_window(h, TMessage{FMessageList[kIndexPosted], id, 0, 0}, nullptr, nullptr);
}

THandlerToken TMessageOnlyWindow::register_handler(TMessageHandlerProc aProc) {
  if (!aProc) return 0;
  std::lock_guard<std::recursive_mutex> lock(target_lock_);
  const THandlerToken token = next_token_++;
  FTarget_list.emplace_back(token, std::move(aProc));
  return token;
}

int32_t TMessageOnlyWindow::remove_handler(THandlerToken token) {
  std::lock_guard<std::recursive_mutex> lock(target_lock_);
  auto it = std::find_if(FTarget_list.begin(), FTarget_list.end(), [&](const auto& e) { return e.first == token; });
  if (it == FTarget_list.end()) return -1;
  const auto index = static_cast<int32_t>(it - FTarget_list.begin());
  FTarget_list.erase(it);
  return index;
}

bool TMessageOnlyWindow::post_interface(IInterfacePtr intf) {
  const WindowId h = handle();
  if (h == 0) return false;
  // The posted message holds the window until it is handled.
  auto self = shared_from_this();
  if (!FIntfQueue->push(std::move(intf))) return false;
  // A refused post leaves the interface queued: the next interface message takes it.
  return post_to_window(h, TMessage{FMessageList[kIndexInterface], 0, 0, 0}, nullptr, std::move(self));
}

int32_t TMessageOnlyWindow::register_interface_receiver(const IMessageReceiverPtr& receiver) {
  if (!receiver) return -1;
  std::lock_guard<std::recursive_mutex> lock(receivers_lock_);
  auto it = std::find(Finterface_receivers.begin(), Finterface_receivers.end(), receiver);
  if (it != Finterface_receivers.end()) return static_cast<int32_t>(it - Finterface_receivers.begin());
  Finterface_receivers.push_back(receiver);
  return static_cast<int32_t>(Finterface_receivers.size() - 1);
}

int32_t TMessageOnlyWindow::remove_interface_receiver(const IMessageReceiverPtr& receiver) {
  std::lock_guard<std::recursive_mutex> lock(receivers_lock_);
  auto it = std::find(Finterface_receivers.begin(), Finterface_receivers.end(), receiver);
  if (it == Finterface_receivers.end()) return -1;
  const auto index = static_cast<int32_t>(it - Finterface_receivers.begin());
  Finterface_receivers.erase(it);
  return index;
}

bool TMessageOnlyWindow::queue_proc(void* Sender, TSenderProc Proc) {
  if (!Proc) return false;
  const WindowId h = handle();
  if (h == 0) return false;
  auto rec = std::make_shared<TQueuedProc>();
  rec->sender = Sender;
  rec->proc = std::move(Proc);
  const uint64_t id = reinterpret_cast<uint64_t>(rec.get());
  return post_to_window(h, TMessage{FMessageList[kIndexQueuedProc], id, 0, 0}, std::move(rec), nullptr);
}

namespace {

// Every live window hears of a clock change, as the system tells every window.
void broadcast_time_change() {
  std::vector<WindowId> handles;
  {
    auto& table = window_table();
    std::lock_guard<std::mutex> lock(table.lock);
    for (const auto& entry : table.windows) handles.push_back(entry.first);
  }
  for (WindowId h : handles) post_window_message(h, kTimeChangeMessage, 0, 0);
}

// The clock watch starts with the first time-change callback and lives until the
// program ends.
void ensure_clock_watch() {
  static std::once_flag once;
  static std::unique_ptr<TClockChangeWatch> watch;
  std::call_once(once, [] {
    // What the watch's thread uses must outlive it: build those first.
    main_dispatcher();
    window_table();
    watch = std::make_unique<TClockChangeWatch>(broadcast_time_change);
    if (!watch->active()) os_log("Clock-change notifications are not available on this system");
  });
}

}  // namespace

void TMessageOnlyWindow::register_TimeChange_Callback(std::function<void()> Cb) {
  if (Cb) ensure_clock_watch();
  std::lock_guard<std::mutex> lock(time_change_lock_);
  if (Cb)
    FTimeChangeCallback = std::make_shared<std::function<void()>>(std::move(Cb));
  else
    FTimeChangeCallback.reset();
}

namespace {

void report_no_device_notifications() {
  static std::once_flag once;
  std::call_once(once, [] { os_log("Device notifications are not available on this system"); });
}

}  // namespace

DeviceNotificationId TMessageOnlyWindow::register_handle_nofification(const TGUID&, int) {
  report_no_device_notifications();
  return 0;
}

DeviceNotificationId TMessageOnlyWindow::register_device_notification(const TGUID&) {
  report_no_device_notifications();
  return 0;
}

bool TMessageOnlyWindow::unregister_device_notification(DeviceNotificationId) { return false; }

// ---------------------------------------------------------------------------------
// Module-level operations

bool post_window_message(WindowId window, uint32_t Msg, uint64_t WParam, int64_t LParam) {
  return post_to_window(window, TMessage{Msg, WParam, LParam, 0}, nullptr, nullptr);
}

IMessagePumpPtr get_message_window() {
  static const IMessagePumpPtr shared = new_message_window();
  return shared;
}

IMessagePumpPtr new_message_window() { return TMessageOnlyWindow::create(); }

void process_pending_messages() {
  if (is_main_thread()) main_dispatcher().pump();
}

uint32_t wait_with_messages(uint32_t timeout_ms, const std::function<uint32_t(uint32_t)>& condition) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  const bool main = is_main_thread();
  for (;;) {
    process_pending_messages();
    const auto elapsed64 = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
    const uint32_t elapsed = elapsed64 >= 0xFFFFFFFELL ? 0xFFFFFFFEu : static_cast<uint32_t>(elapsed64);
    if (condition) {
      if (const uint32_t answer = condition(elapsed)) return answer;
    }
    if (timeout_ms != kWaitForever && elapsed >= timeout_ms) return WAIT_TIMEOUT_CODE;
    const uint32_t left = timeout_ms == kWaitForever ? kWaitForever : timeout_ms - elapsed;
    if (main)
      main_dispatcher().wait(left);
    else  // no message queue on this thread: nothing can arrive but the time-out
      std::this_thread::sleep_for(std::chrono::milliseconds(left == kWaitForever ? 1000 : left));
  }
}

}  // namespace qel
