#include "os/message_pump_link.h"

#include <memory>

#include "core/utils_message_pump.h"
#include "os/main_dispatcher.h"

namespace qel {
namespace {

class TDispatcherPumpHook final : public IMessagePumpHook {
 public:
  // A quit request is a flag of the dispatcher, not a queued item, so pumping
  // never consumes it: the application's loop still sees it afterwards.
  bool handle_one_message() override { return main_dispatcher().pump_one(); }
  bool is_main_thread() const override { return qel::is_main_thread(); }
};

}  // namespace

void install_message_pump_link() { set_message_pump_hook(std::make_shared<TDispatcherPumpHook>()); }

}  // namespace qel
