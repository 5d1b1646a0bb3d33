// Message windows: the bridge from worker threads to the main thread. A window takes
// posted messages (with their two parameters), interfaces for its receivers and queued
// notification procedures from any thread and runs them, one at a time, on the main
// thread when its loop drains the main dispatcher. One window is shared by the process
// (`get_message_window`); components that want their own stream make a private one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/rtl_interface.h"
#include "os/wait_result.h"

namespace qel {

// A window's identity; 0 is "no window".
using WindowId = std::uintptr_t;
// A device-notification registration; 0 is "none".
using DeviceNotificationId = std::uintptr_t;

// Message numbers the window gives a meaning of its own: the clock was set, and
// power-setting changes (which this system does not report).
constexpr uint32_t kTimeChangeMessage = 30;
constexpr uint32_t kPowerSettingMessage = 536;
// The wait code of `wait_with_messages` when its time ran out.
constexpr uint32_t WAIT_TIMEOUT_CODE = 258;

struct TMessage {
  uint32_t Msg = 0;
  uint64_t WParam = 0;
  int64_t LParam = 0;
  int64_t Result = 0;
};

// A message handler: called on the window's dispatching thread with the window and
// the message, whose Result it may set.
using TMessageHandlerProc = std::function<void(WindowId Handle, TMessage& Msg)>;
// One registration of a handler, given back to remove it; 0 is "none".
using THandlerToken = uint64_t;

// A procedure queued with a sender, called with that sender (not core's TNotifyEvent,
// whose sender is a component: both headers meet in the FFmpeg layer).
using TSenderProc = std::function<void(void* Sender)>;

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
  virtual WindowId handle() const = 0;
  // Runs the message at once on the calling thread: the target alone (its exceptions
  // reach the caller) or every registered handler (each guarded). Returns the result
  // the handlers left in the message.
  virtual int64_t SendMessage(uint32_t Msg, uint64_t WParam, int64_t LParam,
                              const TMessageHandlerProc& aTarget = {}) = 0;
  // Runs the message later on the main thread: the target alone, or every registered
  // handler. False when the window no longer exists.
  virtual bool PostMessage(uint32_t Msg, uint64_t WParam, int64_t LParam, const TMessageHandlerProc& aTarget = {}) = 0;
  // Adds a handler. Every registration is its own (the same procedure registered
  // twice runs twice) and has its own token; 0 for an empty procedure.
  virtual THandlerToken register_handler(TMessageHandlerProc aProc) = 0;
  // Ends a registration; the index it had in the handler list, -1 when the token
  // is not registered. Waits while the handlers are running on another thread.
  virtual int32_t remove_handler(THandlerToken token) = 0;
  // Hands the interface to every receiver on the main thread. A non-main thread waits
  // while 16 interfaces are pending; the main thread never waits.
  virtual bool post_interface(IInterfacePtr intf) = 0;
  virtual int32_t register_interface_receiver(const IMessageReceiverPtr& receiver) = 0;
  virtual int32_t remove_interface_receiver(const IMessageReceiverPtr& receiver) = 0;
  // Runs Proc(Sender) later on the main thread; false for an empty procedure.
  virtual bool queue_proc(void* Sender, TSenderProc Proc) = 0;
  // Sets (or, with an empty callback, clears) the callback of system clock changes.
  virtual void register_TimeChange_Callback(std::function<void()> Cb) = 0;
  virtual DeviceNotificationId register_handle_nofification(const TGUID& ClassGUID, int DevH) = 0;
  virtual DeviceNotificationId register_device_notification(const TGUID& ClassGUID) = 0;
  virtual bool unregister_device_notification(DeviceNotificationId registration) = 0;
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
  WindowId handle_value() const;
  const std::vector<uint32_t>& message_list() const { return FMessageList; }

 protected:
  std::vector<uint32_t> FMessageList;

 private:
  mutable std::mutex handle_lock_;
  WindowId FHandle = 0;
};

class TMessageOnlyWindow final : public TMessageCore, public IMessagePump {
 public:
  // Makes a window with its handle; use through `new_message_window`.
  static std::shared_ptr<TMessageOnlyWindow> create();
  ~TMessageOnlyWindow() override;

  void MsgProc(TMessage& Msg) override;

  WindowId handle() const override { return handle_value(); }
  int64_t SendMessage(uint32_t Msg, uint64_t WParam, int64_t LParam, const TMessageHandlerProc& aTarget = {}) override;
  bool PostMessage(uint32_t Msg, uint64_t WParam, int64_t LParam, const TMessageHandlerProc& aTarget = {}) override;
  THandlerToken register_handler(TMessageHandlerProc aProc) override;
  int32_t remove_handler(THandlerToken token) override;
  bool post_interface(IInterfacePtr intf) override;
  int32_t register_interface_receiver(const IMessageReceiverPtr& receiver) override;
  int32_t remove_interface_receiver(const IMessageReceiverPtr& receiver) override;
  bool queue_proc(void* Sender, TSenderProc Proc) override;
  void register_TimeChange_Callback(std::function<void()> Cb) override;
  DeviceNotificationId register_handle_nofification(const TGUID& ClassGUID, int DevH) override;
  DeviceNotificationId register_device_notification(const TGUID& ClassGUID) override;
  bool unregister_device_notification(DeviceNotificationId registration) override;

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
  void call_handlers_guarded(WindowId h, TMessage& msg);
  void guarded(const std::function<void()>& call);

  mutable std::mutex exception_lock_;
  std::string FExceptionMsg;
  std::recursive_mutex target_lock_;
  std::vector<std::pair<THandlerToken, TMessageHandlerProc>> FTarget_list;
  THandlerToken next_token_ = 1;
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
bool post_window_message(WindowId window, uint32_t Msg, uint64_t WParam, int64_t LParam);

// The process-wide window, made by the first call.
IMessagePumpPtr get_message_window();
// A new private window; it lives while references to it exist.
IMessagePumpPtr new_message_window();

// Runs the main thread's pending work (nothing on other threads, which have no queue).
// A pending quit request is left for the application's loop.
void process_pending_messages();

// Keeps the calling thread's messages moving for up to timeout_ms (kWaitForever: no limit).
// The condition, when given, is asked with the elapsed milliseconds after each round;
// a non-zero answer ends the wait with it. WAIT_TIMEOUT_CODE when the time ran out.
uint32_t wait_with_messages(uint32_t timeout_ms, const std::function<uint32_t(uint32_t elapsed_ms)>& condition = {});

}  // namespace qel
