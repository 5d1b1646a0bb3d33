// Keeps the computer from sleeping, or its display from going off, while work that
// must not be interrupted runs (a burn, a conversion). It holds one wanted mode and
// applies it as a power request carrying a reason text; a refused request is
// logged and leaves the mode as it was, so Mode always tells what is in force.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/rtl_interface.h"
#include "platform/power_request.h"

namespace qel {

enum class EPowerMode : uint8_t {
  PowerMode_CanSleep = 0,          // no request: the system may sleep
  PowerMode_SystemRequired = 1,    // the system must stay awake
  PowerMode_AwayRequired = 2,      // system awake, display may be off
  PowerMode_DisplayRequired = 3,   // the display must stay on
};

class IPowerMode : public IInterface {
 public:
  virtual void SetSimpleReason(const std::string& reason) = 0;
  virtual std::string GetSimpleReason() const = 0;
  virtual void SetMode(EPowerMode mode) = 0;
  virtual EPowerMode GetMode() const = 0;
};
using IPowerModePtr = std::shared_ptr<IPowerMode>;

class TPowerMode final : public IPowerMode {
 public:
  // Requests go to the given service (logind on the system bus by default).
  explicit TPowerMode(std::shared_ptr<IPowerRequestService> service = logind_power_service());
  ~TPowerMode() override = default;  // the request ends with FH

  // The reason of the next request made; a request in force keeps its text.
  void SetSimpleReason(const std::string& reason) override;
  std::string GetSimpleReason() const override;
  void SetMode(EPowerMode mode) override;
  EPowerMode GetMode() const override;

 private:
  void apply(EPowerMode m);

  mutable std::mutex lock_;
  std::string FSimpleReason;
  std::unique_ptr<IPowerRequest> FH;  // none while no request is held
  EPowerMode FMode = EPowerMode::PowerMode_CanSleep;
  std::shared_ptr<IPowerRequestService> service_;
};

IPowerModePtr new_power_mode();

}  // namespace qel
