// The bounded message pump: code that waits on the main thread lets the user
// interface run a limited number of queued messages, then gets control back.
// Core holds no message queue of its own; the OS layer installs the link to the
// main thread's queue at start-up (os/message_pump_link.h), so the dependency
// stays core <- os.
#pragma once

#include <cstdint>
#include <memory>

namespace qel {

// What the pump needs from the main thread's message source.
class IMessagePumpHook {
 public:
  virtual ~IMessagePumpHook() = default;
  // Handles the first waiting message the way the application's own loop would;
  // false when none was waiting. A quit request must stay pending for the loop.
  virtual bool handle_one_message() = 0;
  // Whether the calling thread is the one whose queue is pumped.
  virtual bool is_main_thread() const = 0;
};
using IMessagePumpHookPtr = std::shared_ptr<IMessagePumpHook>;

// Installs the link (null removes it) and returns the previous one.
IMessagePumpHookPtr set_message_pump_hook(IMessagePumpHookPtr hook);
IMessagePumpHookPtr message_pump_hook();

// Handles waiting messages one at a time until the queue is empty (true), or
// `count` messages were handled (0 counts as 1) or more than `budget_ms` whole
// milliseconds have passed (false). Without an installed link, or on a thread
// other than the main one, there is no queue: true at once.
bool process_messages(uint32_t count, uint32_t budget_ms);

// The bounds every caller in the system uses.
inline constexpr uint32_t kPumpMessageCount = 150;
inline constexpr uint32_t kPumpBudgetMs = 5000;

// True when a link is installed and reports the calling thread as the main one.
bool pump_on_main_thread();

}  // namespace qel
