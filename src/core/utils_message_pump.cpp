#include "core/utils_message_pump.h"

#include <atomic>
#include <mutex>

#include "core/utils_highres_time.h"

namespace qel {
namespace {

std::mutex g_hook_lock;
IMessagePumpHookPtr g_hook;

}  // namespace

IMessagePumpHookPtr set_message_pump_hook(IMessagePumpHookPtr hook) {
  std::lock_guard<std::mutex> lock(g_hook_lock);
  std::swap(g_hook, hook);
  return hook;
}

IMessagePumpHookPtr message_pump_hook() {
  std::lock_guard<std::mutex> lock(g_hook_lock);
  return g_hook;
}

bool process_messages(uint32_t count, uint32_t budget_ms) {
  // A local reference keeps the link alive even if it is replaced by a handler.
  const IMessagePumpHookPtr hook = message_pump_hook();
  // Only the main thread has a message queue; any other thread finds its own
  // queue empty, as a thread without windows would.
  if (!hook || !hook->is_main_thread()) return true;
  if (count == 0) count = 1;
  const THRTimeStamp start = THRTimeStamp::Now();
  uint32_t handled = 0;
  for (;;) {
    if (!hook->handle_one_message()) return true;
    if (++handled >= count) return false;
    if (start.Elapsed().ToWholeMilliseconds() > int64_t{budget_ms}) return false;
  }
}

bool pump_on_main_thread() {
  const IMessagePumpHookPtr hook = message_pump_hook();
  return hook && hook->is_main_thread();
}

}  // namespace qel
