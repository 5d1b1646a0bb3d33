#include "platform/power_request.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace qel {
namespace {

namespace fs = std::filesystem;

// What the fake login manager was asked.
struct TInhibitCall {
  std::string what, who, why, mode;
  int held_end = -1;  // our end of the lock's pipe: it reports an error once the client lets go
};

// A private message bus (its own dbus-daemon) with a stand-in for the login
// manager that answers Inhibit with one end of a pipe, as logind does.
class PrivateBus : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qel_bus_XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    dir_ = pattern;
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string address_arg = "--address=unix:path=" + (dir_ / "bus").string();
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=3", address_arg.c_str(), nullptr};
    const int rc = ::posix_spawnp(&daemon_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      daemon_ = -1;
      GTEST_SKIP() << "dbus-daemon cannot be started";
    }
    pollfd p{out[0], POLLIN, 0};
    char buf[512];
    ssize_t n = ::poll(&p, 1, 5000) == 1 ? ::read(out[0], buf, sizeof(buf) - 1) : -1;
    ::close(out[0]);
    ASSERT_GT(n, 0) << "dbus-daemon printed no address";
    address_.assign(buf, static_cast<size_t>(n));
    while (!address_.empty() && address_.back() == '\n') address_.pop_back();
  }

  void TearDown() override {
    stop_manager();
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
    for (auto& c : calls_)
      if (c.held_end >= 0) ::close(c.held_end);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static int on_inhibit(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<PrivateBus*>(userdata);
    const char *what, *who, *why, *mode;
    int r = sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
    if (r < 0) return r;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -errno;
    {
      std::lock_guard<std::mutex> lock(self->calls_lock_);
      self->calls_.push_back({what, who, why, mode, fds[1]});
    }
    r = sd_bus_reply_method_return(m, "h", fds[0]);
    ::close(fds[0]);
    return r;
  }

  // Registers the stand-in login manager on the private bus.
  void start_manager() {
    ready_ = false;
    manager_ = std::thread([this] {
      sd_bus* bus = nullptr;
      sd_bus_slot* slot = nullptr;
      static const sd_bus_vtable vtable[] = {
          SD_BUS_VTABLE_START(0),
          SD_BUS_METHOD("Inhibit", "ssss", "h", &PrivateBus::on_inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
          SD_BUS_VTABLE_END};
      bool ok = sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address_.c_str()) >= 0 &&
                sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0 &&
                sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                         vtable, this) >= 0 &&
                sd_bus_request_name(bus, "org.freedesktop.login1", 0) >= 0;
      ready_ = ok ? 1 : -1;
      while (ok && !stop_) {
        int r = sd_bus_process(bus, nullptr);
        if (r < 0) break;
        if (r == 0) sd_bus_wait(bus, 20000);
      }
      sd_bus_slot_unref(slot);
      sd_bus_flush_close_unref(bus);
    });
    while (ready_ == 0) std::this_thread::yield();
    ASSERT_EQ(ready_, 1);
  }
  void stop_manager() {
    stop_ = true;
    if (manager_.joinable()) manager_.join();
  }
  std::vector<TInhibitCall> calls() {
    std::lock_guard<std::mutex> lock(calls_lock_);
    return calls_;
  }
  static bool released(int held_end, int timeout_ms = 0) {
    pollfd p{held_end, 0, 0};
    return ::poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLERR);
  }

  fs::path dir_;
  pid_t daemon_ = -1;
  std::string address_;
  std::thread manager_;
  std::atomic<int> ready_{0};
  std::atomic<bool> stop_{false};
  std::mutex calls_lock_;
  std::vector<TInhibitCall> calls_;
};

TEST_F(PrivateBus, RequestTypesTakeInhibitorLocksUntilTheRequestEnds) {
  start_manager();
  auto service = logind_power_service(address_);
  std::string error;
  auto request = service->create("zevazevodidi", "Can't go into sleep mode: Burn in progress", error);
  ASSERT_TRUE(request) << error;
  EXPECT_TRUE(request->set(EPowerRequestType::system_required, error)) << error;
  EXPECT_TRUE(request->set(EPowerRequestType::system_required, error));  // already held: no second lock
  EXPECT_TRUE(request->set(EPowerRequestType::display_required, error)) << error;
  auto got = calls();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].what, "sleep:idle");
  EXPECT_EQ(got[0].who, "zevazevodidi");
  EXPECT_EQ(got[0].why, "Can't go into sleep mode: Burn in progress");
  EXPECT_EQ(got[0].mode, "block");
  EXPECT_EQ(got[1].what, "idle");
  EXPECT_FALSE(released(got[0].held_end) || released(got[1].held_end));
  request.reset();
  EXPECT_TRUE(released(got[0].held_end, 1000));
  EXPECT_TRUE(released(got[1].held_end, 1000));
}

TEST_F(PrivateBus, WithoutALoginManagerTheRequestIsRefused) {
  auto service = logind_power_service(address_);
  std::string error;
  auto request = service->create("x", "why", error);
  ASSERT_TRUE(request) << error;  // the bus itself is there
  EXPECT_FALSE(request->set(EPowerRequestType::system_required, error));
  EXPECT_NE(error.find("logind refused"), std::string::npos) << error;
}

TEST(PowerRequest, WithoutABusTheRequestIsRefused) {
  auto service = logind_power_service("unix:path=/nonexistent/qel/bus");
  std::string error;
  EXPECT_EQ(service->create("x", "why", error), nullptr);
  EXPECT_NE(error.find("system bus"), std::string::npos) << error;
}

TEST(PowerRequest, SystemBusWhenReachable) {
  std::string error;
  auto request = logind_power_service()->create("test_platform", "unit test", error);
  if (!request) GTEST_SKIP() << error;
  // logind may still refuse an unprivileged or sessionless caller; then it says so.
  if (!request->set(EPowerRequestType::system_required, error)) {
    EXPECT_FALSE(error.empty());
    GTEST_SKIP() << error;
  }
}

}  // namespace
}  // namespace qel
