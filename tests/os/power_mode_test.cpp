#include "os/WinApi_PowerRequest.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "os/os_log_hook.h"

namespace qel {
namespace {

// A power service that records what it is asked and can refuse.
class TFakePowerService : public IPowerRequestService {
 public:
  struct TLog {
    std::vector<std::string> events;  // "create <reason>", "set <type>", "close <n>"
  };
  std::shared_ptr<TLog> log = std::make_shared<TLog>();
  bool refuse_create = false;
  bool refuse_set = false;

  class TRequest : public IPowerRequest {
   public:
    TRequest(std::shared_ptr<TLog> log, int n, const TFakePowerService* owner) : log_(log), n_(n), owner_(owner) {}
    ~TRequest() override { log_->events.push_back("close " + std::to_string(n_)); }
    bool set(EPowerRequestType type, std::string& error) override {
      if (owner_->refuse_set) {
        error = "no";
        return false;
      }
      log_->events.push_back("set " + std::to_string(n_) + " " + std::to_string(static_cast<int>(type)));
      return true;
    }

   private:
    std::shared_ptr<TLog> log_;
    int n_;
    const TFakePowerService* owner_;
  };

  std::unique_ptr<IPowerRequest> create(const std::string&, const std::string& reason, std::string& error) override {
    if (refuse_create) {
      error = "service down";
      return nullptr;
    }
    log->events.push_back("create " + std::to_string(++made_) + " " + reason);
    return std::make_unique<TRequest>(log, made_, this);
  }

 private:
  int made_ = 0;
};

class PowerMode : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = set_os_log_sink([this](std::string_view text) {
      std::lock_guard<std::mutex> lock(m_);
      logged_.emplace_back(text);
    });
  }
  void TearDown() override { set_os_log_sink(previous_); }
  std::vector<std::string> logged() {
    std::lock_guard<std::mutex> lock(m_);
    return logged_;
  }
  std::shared_ptr<TFakePowerService> service = std::make_shared<TFakePowerService>();
  std::vector<std::string>& events() { return service->log->events; }

 private:
  TOsLogSink previous_;
  std::mutex m_;
  std::vector<std::string> logged_;
};

TEST_F(PowerMode, ABurnHoldsOneRequestUntilReleased) {
  {
    TPowerMode p(service);
    EXPECT_EQ(p.GetMode(), EPowerMode::PowerMode_CanSleep);
    p.SetSimpleReason("Can't go into sleep mode: Burn in progress");
    p.SetMode(EPowerMode::PowerMode_SystemRequired);
    p.SetMode(EPowerMode::PowerMode_SystemRequired);  // the same mode: nothing asked
    EXPECT_EQ(p.GetMode(), EPowerMode::PowerMode_SystemRequired);
    p.SetMode(EPowerMode::PowerMode_CanSleep);
    p.SetMode(EPowerMode::PowerMode_SystemRequired);  // a second request
    EXPECT_EQ(p.GetMode(), EPowerMode::PowerMode_SystemRequired);
    p.SetMode(EPowerMode::PowerMode_DisplayRequired);  // added to the same request
    p.SetMode(EPowerMode::PowerMode_AwayRequired);
    EXPECT_EQ(p.GetMode(), EPowerMode::PowerMode_AwayRequired);
  }
  EXPECT_EQ(events(), (std::vector<std::string>{"create 1 Can't go into sleep mode: Burn in progress", "set 1 1",
                                                "close 1", "create 2 Can't go into sleep mode: Burn in progress",
                                                "set 2 1", "set 2 0", "set 2 2", "close 2"}));
  EXPECT_TRUE(logged().empty());
}

TEST_F(PowerMode, ReasonChangesApplyToTheNextRequest) {
  TPowerMode p(service);
  p.SetMode(EPowerMode::PowerMode_SystemRequired);  // no reason: the executable's name
  p.SetSimpleReason("Converting");                  // in force: kept, its request renewed
  p.SetSimpleReason("Converting");                  // the same text: nothing
  p.SetMode(EPowerMode::PowerMode_CanSleep);
  p.SetSimpleReason("Burning");
  p.SetMode(EPowerMode::PowerMode_DisplayRequired);
  EXPECT_EQ(p.GetSimpleReason(), "Burning");
  EXPECT_EQ(events(), (std::vector<std::string>{"create 1 TEST_OS", "set 1 1", "set 1 1", "close 1",
                                                "create 2 Burning", "set 2 0"}));
}

TEST_F(PowerMode, RefusedRequestsKeepTheModeAndAreLogged) {
  TPowerMode p(service);
  service->refuse_create = true;
  p.SetMode(EPowerMode::PowerMode_SystemRequired);
  EXPECT_EQ(p.GetMode(), EPowerMode::PowerMode_CanSleep);
  ASSERT_EQ(logged().size(), 1u);
  EXPECT_NE(logged()[0].find("service down"), std::string::npos) << logged()[0];

  service->refuse_create = false;
  service->refuse_set = true;
  p.SetMode(EPowerMode::PowerMode_SystemRequired);
  EXPECT_EQ(p.GetMode(), EPowerMode::PowerMode_CanSleep);
  EXPECT_EQ(logged().size(), 2u);
  service->refuse_set = false;
  p.SetMode(EPowerMode::PowerMode_SystemRequired);  // the request made before is used now
  EXPECT_EQ(p.GetMode(), EPowerMode::PowerMode_SystemRequired);
  EXPECT_EQ(events(), (std::vector<std::string>{"create 1 TEST_OS", "set 1 1"}));
}

TEST_F(PowerMode, WithoutASystemBusSleepIsNotInhibitedAndTheRefusalIsLogged) {
  TPowerMode p(logind_power_service("unix:path=/nonexistent/qel/bus"));
  p.SetSimpleReason("Can't go into sleep mode: Burn in progress");
  p.SetMode(EPowerMode::PowerMode_SystemRequired);
  EXPECT_EQ(p.GetMode(), EPowerMode::PowerMode_CanSleep);
  ASSERT_EQ(logged().size(), 1u);
  EXPECT_NE(logged()[0].find("Burn in progress"), std::string::npos);
  EXPECT_NE(logged()[0].find("system bus"), std::string::npos);
  p.SetMode(EPowerMode::PowerMode_CanSleep);  // nothing held: nothing to release
  EXPECT_EQ(p.GetMode(), EPowerMode::PowerMode_CanSleep);
}

}  // namespace
}  // namespace qel
