// Message windows: the bridge from worker threads to the main thread. A window takes
// posted messages (with their two parameters), interfaces for its receivers and queued
// notification procedures from any thread and runs them, one at a time, on the main
// thread when its loop drains the main dispatcher. One window is shared by the process
// (`get_message_window`); components that want their own stream make a private one.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/rtl_interface.h"
#include "os/wait_result.h"

namespace qel {

// A window's identity; 0 is "no window".
using HWND = std::uintptr_t;
// A device-notification registration; 0 is "none".
using HDEVNOTIFY = std::uintptr_t;

constexpr uint32_t WM_TIMECHANGE = 30;
constexpr uint32_t WM_POWERBROADCAST = 536;
constexpr uint32_t WM_DEVICECHANGE = 537;
constexpr uint32_t WM_USER = 1024;
constexpr uint32_t WM_QUIT = 18;
// The wait code of `wait_with_messages` when its time ran out.
constexpr uint32_t WAIT_TIMEOUT_CODE = 258;

struct TMessage {
  uint32_t Msg = 0;
  uint64_t WParam = 0;
  int64_t LParam = 0;
  int64_t Result = 0;
};

// A message handler: a procedure of an object. Two handlers are the same handler when
// both their object and their code are equal, so a handler can be removed by building
// it again.
class TMessageHandlerProc {
 public:
  using TProc = std::function<void(HWND Handle, TMessage& Msg)>;

  TMessageHandlerProc() = default;
  // A handler made of a closure; `object` and `code` are its identity.
  TMessageHandlerProc(const void* object, const void* code, TProc proc) : object_(object), proc_(std::move(proc)) {
    std::memcpy(code_.data(), &code, sizeof(code));
  }
  // A handler calling a method of an object.
  template <class C>
  static TMessageHandlerProc method(C* object, void (C::*m)(HWND, TMessage&)) {
    static_assert(sizeof(m) <= sizeof(code_bytes));
    TMessageHandlerProc h;
    h.object_ = object;
    std::memcpy(h.code_.data(), &m, sizeof(m));
    h.proc_ = [object, m](HWND handle, TMessage& msg) { (object->*m)(handle, msg); };
    return h;
  }

  explicit operator bool() const { return static_cast<bool>(proc_); }
  bool operator==(const TMessageHandlerProc& other) const {
    return object_ == other.object_ && code_ == other.code_;
  }
  void operator()(HWND handle, TMessage& msg) const { proc_(handle, msg); }

 private:
  using code_bytes = std::array<unsigned char, 16>;
  const void* object_ = nullptr;
  code_bytes code_{};
  TProc proc_;
};

// A notification procedure of an object, called with the Sender it was queued with.
using TNotifyEvent = std::function<void(void* Sender)>;

// Receives the interfaces posted to a window.
class IMessageReceiver : public IInterface {
 public:
  // One interface posted through `post_interface`, on the main thread.
  virtual void receive(const IInterfacePtr& intf) = 0;
  // The window is being destroyed: drop any reference held to it.
  virtual void disconnect() = 0;
};
using IMessageReceiverPtr = std::shared_ptr<IMessageReceiver>;

class IMessagePump : public IInterface {
 public:
  virtual HWND handle() const = 0;
  // Runs the message at once on the calling thread: the target alone (its exceptions
  // reach the caller) or every registered handler (each guarded). Returns the result
  // the handlers left in the message.
  virtual int64_t SendMessage(uint32_t Msg, uint64_t WParam, int64_t LParam,
                              const TMessageHandlerProc& aTarget = {}) = 0;
  // Runs the message later on the main thread: the target alone, or every registered
  // handler. False when the window no longer exists.
  virtual bool PostMessage(uint32_t Msg, uint64_t WParam, int64_t LParam, const TMessageHandlerProc& aTarget = {}) = 0;
  virtual int32_t register_handler(const TMessageHandlerProc& aProc) = 0;
  virtual int32_t remove_handler(const TMessageHandlerProc& aProc) = 0;
  // Hands the interface to every receiver on the main thread. A non-main thread waits
  // while 16 interfaces are pending; the main thread never waits.
  virtual bool post_interface(IInterfacePtr intf) = 0;
  virtual int32_t register_interface_receiver(const IMessageReceiverPtr& receiver) = 0;
  virtual int32_t remove_interface_receiver(const IMessageReceiverPtr& receiver) = 0;
  // Runs Proc(Sender) later on the main thread; false for an empty procedure.
  virtual bool queue_proc(void* Sender, TNotifyEvent Proc) = 0;
  // Sets (or, with an empty callback, clears) the callback of system clock changes.
  virtual void register_TimeChange_Callback(std::function<void()> Cb) = 0;
  virtual HDEVNOTIFY register_handle_nofification(const TGUID& ClassGUID, int DevH) = 0;
  virtual HDEVNOTIFY register_device_notification(const TGUID& ClassGUID) = 0;
  virtual bool unregister_device_notification(HDEVNOTIFY registration) = 0;
};
using IMessagePumpPtr = std::shared_ptr<IMessagePump>;

// Owns one window: its handle and its message numbers.
class TMessageCore : public std::enable_shared_from_this<TMessageCore> {
 public:
  virtual ~TMessageCore();
  virtual void MsgProc(TMessage& Msg) = 0;

  // Sets the list to count numbers and fills every 0 entry with 1072 + its index;
  // true when no entry is 0 afterwards.
  bool Alloc_IDs(int count);
  void Add_IDs(const std::vector<uint32_t>& numbers);
  // The highest index holding the number, -1 when none.
  int msg_index(uint32_t number) const;
  void CreateHandle();
  void DestroyHandle();
  HWND handle_value() const;
  const std::vector<uint32_t>& message_list() const { return FMessageList; }

 protected:
  std::vector<uint32_t> FMessageList;

 private:
  mutable std::mutex handle_lock_;
  HWND FHandle = 0;
};

class TMessageOnlyWindow final : public TMessageCore, public IMessagePump {
 public:
  // Makes a window with its handle; use through `new_message_window`.
  static std::shared_ptr<TMessageOnlyWindow> create();
  ~TMessageOnlyWindow() override;

  void MsgProc(TMessage& Msg) override;

  HWND handle() const override { return handle_value(); }
  int64_t SendMessage(uint32_t Msg, uint64_t WParam, int64_t LParam, const TMessageHandlerProc& aTarget = {}) override;
  bool PostMessage(uint32_t Msg, uint64_t WParam, int64_t LParam, const TMessageHandlerProc& aTarget = {}) override;
  int32_t register_handler(const TMessageHandlerProc& aProc) override;
  int32_t remove_handler(const TMessageHandlerProc& aProc) override;
  bool post_interface(IInterfacePtr intf) override;
  int32_t register_interface_receiver(const IMessageReceiverPtr& receiver) override;
  int32_t remove_interface_receiver(const IMessageReceiverPtr& receiver) override;
  bool queue_proc(void* Sender, TNotifyEvent Proc) override;
  void register_TimeChange_Callback(std::function<void()> Cb) override;
  HDEVNOTIFY register_handle_nofification(const TGUID& ClassGUID, int DevH) override;
  HDEVNOTIFY register_device_notification(const TGUID& ClassGUID) override;
  bool unregister_device_notification(HDEVNOTIFY registration) override;

  // The message of the last exception a guarded handler, target, receiver or queued
  // procedure raised during dispatch.
  std::string ExceptionMsg() const;
  // Transports posted and not yet dispatched.
  size_t pending_posts() const;

 private:
  struct TMessageTransport;
  struct TQueuedProc;
  class TIntfQueue;

  TMessageOnlyWindow();
  void call_handlers_guarded(HWND h, TMessage& msg);
  void guarded(const std::function<void()>& call);

  mutable std::mutex exception_lock_;
  std::string FExceptionMsg;
  std::recursive_mutex target_lock_;
  std::vector<TMessageHandlerProc> FTarget_list;
  std::recursive_mutex receivers_lock_;
  std::vector<IMessageReceiverPtr> Finterface_receivers;
  mutable std::mutex post_lock_;
  std::vector<std::unique_ptr<TMessageTransport>> FPost_list;
  std::mutex time_change_lock_;
  std::shared_ptr<std::function<void()>> FTimeChangeCallback;
  std::unique_ptr<TIntfQueue> FIntfQueue;
};

// Posts a raw message to a window's MsgProc on the main thread, as the system would
// deliver it; false when no window has that handle.
bool post_window_message(HWND window, uint32_t Msg, uint64_t WParam, int64_t LParam);

// The process-wide window, made by the first call.
IMessagePumpPtr get_message_window();
// A new private window; it lives while references to it exist.
IMessagePumpPtr new_message_window();

// Runs the main thread's pending work (nothing on other threads, which have no queue).
// A pending quit request is left for the application's loop.
void process_pending_messages();

// Keeps the calling thread's messages moving for up to timeout_ms (INFINITE: no limit).
// The condition, when given, is asked with the elapsed milliseconds after each round;
// a non-zero answer ends the wait with it. WAIT_TIMEOUT_CODE when the time ran out.
uint32_t wait_with_messages(uint32_t timeout_ms, const std::function<uint32_t(uint32_t elapsed_ms)>& condition = {});

}  // namespace qel
