#include "os/WinApi_PowerRequest.h"

#include "core/utils_text.h"
#include "os/os_log_hook.h"
#include "os/os_utils.h"
#include "os/path_utils.h"

namespace qel {

namespace {

std::string executable_name() { return path_extract_name(get_module_file_name(nullptr)); }

EPowerRequestType request_type(EPowerMode m) {
  switch (m) {
    case EPowerMode::PowerMode_AwayRequired: return EPowerRequestType::away_mode_required;
    case EPowerMode::PowerMode_DisplayRequired: return EPowerRequestType::display_required;
    default: return EPowerRequestType::system_required;
  }
}

}  // namespace

TPowerMode::TPowerMode(std::shared_ptr<IPowerRequestService> service) : service_(std::move(service)) {}

void TPowerMode::SetSimpleReason(const std::string& reason) {
  std::lock_guard<std::mutex> guard(lock_);
  if (reason == FSimpleReason) return;
  FSimpleReason = reason;
  if (FMode != EPowerMode::PowerMode_CanSleep)
    apply(FMode);
  else
    FH.reset();  // the next request is made with the new text
}

std::string TPowerMode::GetSimpleReason() const {
  std::lock_guard<std::mutex> guard(lock_);
  return FSimpleReason;
}

void TPowerMode::SetMode(EPowerMode mode) {
  std::lock_guard<std::mutex> guard(lock_);
  if (mode != FMode) apply(mode);
}

EPowerMode TPowerMode::GetMode() const {
  std::lock_guard<std::mutex> guard(lock_);
  return FMode;
}

void TPowerMode::apply(EPowerMode m) {
  if (m == EPowerMode::PowerMode_CanSleep) {
    FH.reset();
    FMode = m;
    return;
  }
  std::string error;
  if (!FH) {
    std::string reason = FSimpleReason;
    if (reason.empty()) {
      reason = executable_name();
      ansi_upper_in_place(reason);
    }
    if (service_) FH = service_->create(executable_name(), reason, error);
    if (!FH) {
      os_log("Power request refused (" + reason + "): " + (service_ ? error : "no power service"));
      return;
    }
  }
  if (!FH->set(request_type(m), error)) {
    os_log("Power request refused: " + error);
    return;
  }
  FMode = m;
}

IPowerModePtr new_power_mode() { return std::make_shared<TPowerMode>(); }

}  // namespace qel
