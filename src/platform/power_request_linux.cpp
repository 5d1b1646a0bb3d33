#include "platform/power_request.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace qel {

namespace {

std::string errno_text(int negative_errno) { return std::strerror(-negative_errno); }

class TLogindRequest final : public IPowerRequest {
 public:
  TLogindRequest(sd_bus* bus, std::string who, std::string reason)
      : bus_(bus), who_(std::move(who)), reason_(std::move(reason)) {}
  ~TLogindRequest() override {
    for (int fd : locks_) ::close(fd);
    sd_bus_flush_close_unref(bus_);
  }

  bool set(EPowerRequestType type, std::string& error) override {
    const unsigned bit = 1u << static_cast<unsigned>(type);
    if (types_ & bit) return true;
    // Display: no idle blanking and no idle suspend. System and away mode: no
    // sleep of any kind and no idle action.
    const char* what = type == EPowerRequestType::display_required ? "idle" : "sleep:idle";
    sd_bus_error bus_error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "Inhibit", &bus_error, &reply, "ssss", what,
                               who_.c_str(), reason_.c_str(), "block");
    if (r < 0) {
      error = "logind refused the inhibitor lock: " +
              std::string(bus_error.message ? bus_error.message : errno_text(r));
      sd_bus_error_free(&bus_error);
      return false;
    }
    int fd = -1;
    r = sd_bus_message_read(reply, "h", &fd);
    // The descriptor belongs to the message: keep a copy of our own.
    const int lock = r < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    sd_bus_message_unref(reply);
    if (lock < 0) {
      error = "logind sent no inhibitor lock";
      return false;
    }
    locks_.push_back(lock);
    types_ |= bit;
    return true;
  }

 private:
  sd_bus* bus_;
  std::string who_;
  std::string reason_;
  std::vector<int> locks_;
  unsigned types_ = 0;
};

class TLogindService final : public IPowerRequestService {
 public:
  explicit TLogindService(std::string address) : address_(std::move(address)) {}

  std::unique_ptr<IPowerRequest> create(const std::string& who, const std::string& reason,
                                        std::string& error) override {
    sd_bus* bus = nullptr;
    int r;
    if (address_.empty()) {
      r = sd_bus_open_system(&bus);
    } else {
      r = sd_bus_new(&bus);
      if (r >= 0) r = sd_bus_set_address(bus, address_.c_str());
      if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
      if (r >= 0) r = sd_bus_start(bus);
    }
    if (r < 0) {
      if (bus) sd_bus_unref(bus);
      error = "cannot reach the system bus: " + errno_text(r);
      return nullptr;
    }
    return std::make_unique<TLogindRequest>(bus, who, reason);
  }

 private:
  std::string address_;
};

}  // namespace

std::shared_ptr<IPowerRequestService> logind_power_service(const std::string& bus_address) {
  return std::make_shared<TLogindService>(bus_address);
}

}  // namespace qel
