// Keeping the machine awake while work that must not be interrupted runs: a power
// request carries a reason text, and every request type set on it holds a logind
// inhibitor lock (system bus, org.freedesktop.login1 Inhibit) until the request
// is closed. Where the bus or logind cannot be reached, the request is refused
// with a text saying why; nothing is pretended.
#pragma once

#include <memory>
#include <string>

namespace qel {

enum class EPowerRequestType : uint8_t {
  display_required = 0,    // the display stays on (no idle blanking or idle suspend)
  system_required = 1,     // the system does not sleep
  away_mode_required = 2,  // the system does not sleep; the display may go off
};

class IPowerRequest {
 public:
  virtual ~IPowerRequest() = default;  // ends every request type set on it
  // Adds a request type; types set earlier stay set. False (error says why) when refused.
  virtual bool set(EPowerRequestType type, std::string& error) = 0;
};

class IPowerRequestService {
 public:
  virtual ~IPowerRequestService() = default;
  // A new request in who's name with the reason shown to the user; nullptr (error
  // says why) when the service cannot be reached.
  virtual std::unique_ptr<IPowerRequest> create(const std::string& who, const std::string& reason,
                                                std::string& error) = 0;
};

// logind on the system bus, or on the bus at bus_address ("unix:path=...") when given.
std::shared_ptr<IPowerRequestService> logind_power_service(const std::string& bus_address = {});

}  // namespace qel
