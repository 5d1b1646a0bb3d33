#include "log/log_engine_start.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "core/log_link.h"
#include "log/log_engine.h"
#include "log/log_group.h"
#include "log_test_fakes.h"
#include "log/log_file_io.h"
#include "os/U_QelMP.h"
#include "os/os_log_hook.h"
#include "os/os_runapp.h"
#include "os/worker_threads.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

// Points the user's folders at a temporary one for one test.
class ScopedHome {
 public:
  explicit ScopedHome(const fs::path& dir) {
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const char* old = std::getenv(name);
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      ::setenv(name, dir.c_str(), 1);
    }
  }
  ~ScopedHome() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The threads of this process as the kernel lists them.
size_t process_thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A viewer slow enough that its dispatcher's writer is still busy at the stop.
class TSlowSink final : public ILogEventNotifySink {
 public:
  void OnLogEventNotify(const ILogEventRef&) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ++events;
  }
  void OnLogGroupNotify(const ILogGroupRef&) override {}
  std::atomic<int> events{0};
};

// After the engine's stop and the pool's close no thread of ours is left, even
// with a dispatcher still writing and a child runner dropped while its child
// runs: the stop waits for every worker.
TEST(LogEngineStart, NoWorkerThreadOutlivesTheStopAndThePoolClose) {
  close_task_pool();
  ASSERT_TRUE(join_workers(std::chrono::seconds(10)));
  const size_t threads_before = process_thread_count();

  log_engine_init();
  auto sink = std::make_shared<TSlowSink>();
  log_register_dispatcher(new_log_notif_dispatcher(sink, nullptr));
  log_global_root()->start();
  for (int i = 0; i < 10; ++i) log_add(LK_INFO, "line " + std::to_string(i));
  // Longer than the stop takes otherwise, so a stop that did not wait would leave it.
  ASSERT_TRUE(new_run_app("sleep 0.4")->run(true));
  ITaskPtr task;
  ASSERT_TRUE(get_task_pool()->exec_sliced(task, [](const ITaskPtr&, int32_t, int32_t) {}, 4, false));
  task.reset();
  EXPECT_GT(process_thread_count(), threads_before);

  log_engine_done();
  close_task_pool();
  EXPECT_EQ(live_workers(), 0u);
  EXPECT_GE(sink->events.load(), 10);  // the dispatcher wrote its queue first
  // A joined thread may linger in the kernel's list for a moment.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (process_thread_count() != threads_before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(process_thread_count(), threads_before);
}

TEST(LogEngineStart, StartIsIdempotentAndStopEndsTheFreeRoutines) {
  ASSERT_FALSE(log_engine_started());
  log_engine_done();  // not started: nothing happens
  log_engine_init();
  const ILogGroupRef root = log_global_root();
  const IlogCategoryDictionaryRef categories = log_global_categories();
  ASSERT_TRUE(root);
  ASSERT_TRUE(categories);
  EXPECT_EQ(log_module_name, fs::read_symlink("/proc/self/exe").string());
  EXPECT_FALSE(log_module_version.empty());
  EXPECT_EQ(log_process_id, static_cast<uint32_t>(::getpid()));
  log_engine_init();
  EXPECT_EQ(log_global_root(), root);
  EXPECT_EQ(log_global_categories(), categories);
  EXPECT_TRUE(log_add(LK_INFO, "while running"));

  log_engine_done();
  EXPECT_FALSE(log_engine_started());
  EXPECT_EQ(log_global_root(), nullptr);
  EXPECT_EQ(log_global_categories(), nullptr);
  EXPECT_FALSE(log_add(LK_INFO, "after the end"));
  EXPECT_TRUE(log_module_name.empty());
  EXPECT_EQ(root->child_count(), 0);  // cleared
}

TEST(LogEngineStart, OsMessagesAndCoreGroupsGoIntoTheTreeWhileTheEngineRuns) {
  test::ScopedDispatcher seen;
  log_engine_init();
  const ILogGroupRef root = log_global_root();
  ASSERT_TRUE(root);

  os_log("Device notifications are not available on this system");
  ILogEventRef last = root->last_event();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->log_type(), LK_WARNING);
  EXPECT_EQ(last->text(), "Device notifications are not available on this system");

  const ILogGroupLinkPtr link = log_link_root();
  ASSERT_TRUE(link);
  const ILogGroupLinkPtr group = link->new_group();
  ASSERT_TRUE(group);
  group->AddLogText("Single Logger: trace.txt");
  group->AddLog(kLogLinkInfoKind, "first line");
  group->stop();
  ASSERT_EQ(root->group_count(), 1);
  const ILogGroupRef made = root->getgroup(0);
  EXPECT_EQ(made->text(), "Single Logger: trace.txt");
  ASSERT_EQ(made->child_count(), 1);
  EXPECT_EQ(made->getchild(0)->log_type(), LK_INFO);
  EXPECT_EQ(made->getchild(0)->text(), "first line");
  EXPECT_FALSE(made->started());
  {
    std::lock_guard lock(seen.d->lock);
    bool line_committed = false;
    for (const auto& e : seen.d->events) line_committed |= e->text() == "first line";
    EXPECT_TRUE(line_committed);
  }

  log_engine_done();
  EXPECT_EQ(log_link_root(), nullptr);
  // The OS layer writes to standard error again: no sink is installed.
  TOsLogSink previous = set_os_log_sink(nullptr);
  EXPECT_FALSE(previous);
}

TEST(LogEngineStart, TheMainLogIsOpenedBeforeTheRootStarts) {
  const fs::path dir = fs::temp_directory_path() / ("qel_mainlog_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    ScopedHome home(dir);
    const std::string folder = log_user_data_folder();
    const std::string path = log_main_log_path();
    EXPECT_EQ(path, (fs::path(folder) / "Qel/ZevazevodIDI/7/Log/ZevazevodIDI 7_mainlog.log").string());
    EXPECT_EQ(log_open_main_log(), nullptr);  // no engine yet

    log_engine_init();
    const ILogDispatcherRef d = log_open_main_log();
    ASSERT_TRUE(d);
    std::vector<std::string> files;
    ASSERT_TRUE(log_dispatcher_files(files));
    ASSERT_EQ(files.size(), 1u);
    const std::string& file = files[0];
    EXPECT_EQ(file.rfind((fs::path(folder) / "Qel/ZevazevodIDI/7/Log/ZevazevodIDI 7_mainlog.").string(), 0), 0u);
    EXPECT_EQ(file.substr(file.size() - 4), ".log");
    log_add(LK_INFO, "main log line");
    log_shutdown_dispatchers();
    log_engine_done();

    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF:qellog_version=3\n", 0), 0u);
    EXPECT_NE(text.find("\n:event_header={time} {type}\n"), std::string::npos);
    const size_t body = text.find("\n\n");
    ASSERT_NE(body, std::string::npos);
    std::istringstream lines(text.substr(body + 2));
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    // The root's session header is the first event, a decoration one level deep.
    EXPECT_EQ(first.substr(12, 17), " ------------    ");
    EXPECT_NE(first.find("Log session start"), std::string::npos);
    EXPECT_EQ(second.substr(12), " Info            main log line");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qel
