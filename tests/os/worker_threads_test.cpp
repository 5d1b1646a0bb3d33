#include "os/worker_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "os/U_QelMP.h"
#include "os/U_ThreadUtils.h"
#include "os/os_log_hook.h"
#include "os/os_runapp.h"
#include "os/os_utils.h"
#include "os/utils_buffer_queue.h"
#include "os/utils_thread_timer.h"

namespace qel {
namespace {

using namespace std::chrono_literals;

// The ids of this process's threads as the kernel lists them.
std::set<std::string> process_threads() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(entry.path().filename().string());
  return ids;
}

// The threads started since before was taken and still listed. Ids, not
// counts: a thread joined just before may still linger in the kernel's list
// for a moment, and must not pass for one of the new ones.
size_t threads_since(const std::set<std::string>& before) {
  size_t n = 0;
  for (const auto& id : process_threads()) n += before.count(id) == 0 ? 1 : 0;
  return n;
}

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The run ends the way the program does (the logging engine's stop): every
// worker a test left to end on its own (a watcher, a queue's side, a job thread)
// is waited for and joined, in whatever order the tests ran. One still running
// is a fault of its own.
class WorkersEndWithTheRun : public ::testing::Environment {
 public:
  void TearDown() override { EXPECT_TRUE(join_workers(10s)) << live_workers() << " workers still running"; }
};
[[maybe_unused]] ::testing::Environment* const workers_end_with_the_run =
    ::testing::AddGlobalTestEnvironment(new WorkersEndWithTheRun);

// No worker of an earlier test is left, so the counts below are this test's own.
// The process's first thread start may also start one of the runtime's own that
// stays (ThreadSanitizer's background thread): a worker started and joined first
// makes sure that has happened before a test takes its baseline.
class WorkerThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    start_worker([] {});
    ASSERT_TRUE(join_workers(10s));
  }
};

TEST_F(WorkerThreads, AreCountedUntilTheyEndAndJoinedByTheWait) {
  TEvent release{true, false};
  const auto threads_before = process_threads();
  std::vector<std::thread::id> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(start_worker([&] { release.WaitFor(kWaitForever); }));
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[0], std::this_thread::get_id());
  EXPECT_EQ(live_workers(), 3u);
  EXPECT_EQ(threads_since(threads_before), 3u);
  EXPECT_FALSE(join_workers(20ms));  // gives up, and leaves them running
  EXPECT_EQ(live_workers(), 3u);

  release.SetEvent();
  EXPECT_TRUE(join_workers(5s));
  EXPECT_EQ(live_workers(), 0u);
  // A joined thread may linger in the kernel's list for a moment.
  EXPECT_TRUE(wait_until([&] { return threads_since(threads_before) == 0; }, 200ms));
}

// What a worker holds (typically the last reference to its object) is released
// before the worker counts as ended; what it raises is logged.
TEST_F(WorkerThreads, ReleaseWhatTheyHoldAndLogWhatTheyRaise) {
  std::mutex m;
  std::vector<std::string> logged;
  const TOsLogSink previous = set_os_log_sink([&](std::string_view text) {
    std::lock_guard<std::mutex> lock(m);
    logged.emplace_back(text);
  });
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  start_worker([held] { throw std::runtime_error("worker broke"); });
  held.reset();
  start_worker([] { throw 42; });
  ASSERT_TRUE(join_workers(5s));
  set_os_log_sink(previous);
  EXPECT_TRUE(watch.expired());
  std::sort(logged.begin(), logged.end());
  EXPECT_EQ(logged, (std::vector<std::string>{"A worker thread ended with an exception: unknown exception",
                                              "A worker thread ended with an exception: worker broke"}));
}

// A worker that waits for the workers (a stop run from a worker) does not wait for itself.
TEST_F(WorkerThreads, AWaitFromAWorkerWaitsForTheOthersOnly) {
  TEvent release{true, false};
  std::atomic<int> result{-1};
  start_worker([&] { release.WaitFor(kWaitForever); });
  start_worker([&] {
    const bool first = join_workers(20ms);  // the other one still waits
    release.SetEvent();
    result = first ? 0 : join_workers(5s) ? 1 : 2;
  });
  ASSERT_TRUE(join_workers(5s));
  EXPECT_EQ(result.load(), 1);
}

// Every kind of object whose thread may outlive it (a child runner and a process
// watcher left running, a buffer queue's two sides, a timer destroyed by its own
// handler, pool workers): after the workers' wait and the pool's close, the
// process has no thread more than before.
TEST_F(WorkerThreads, NoThreadOutlivesTheWaitAndThePoolClose) {
  close_task_pool();
  const auto threads_before = process_threads();

  // Dropped while their children still run.
  ASSERT_TRUE(new_run_app("sleep 0.2")->run(true));
  {
    std::shared_ptr<IRunWait> run;
    ASSERT_TRUE(run_process(run, "sleep", {"0.2"}, nullptr));
  }

  {
    TBufferQueue queue;
    queue.set_max_buffer_size(4);
    queue.set_min_buffer_size(2);
    queue.set_dequeue_delay(2);
    TEvent stopped{true, false};
    queue.set_OnEnQueue([](TBufferQueue*, TBufferNode& node) {
      node.data_count = 1;
      if (node.node_id == 20) node.node_status = 1;
    });
    queue.set_OnDeQueue([](TBufferQueue*, TBufferNode&) {});
    queue.set_OnStop([&](TBufferQueue*, TBufferingStatus) { stopped.SetEvent(); });
    queue.init();
    queue.start();
    ASSERT_EQ(stopped.WaitFor(5000), TWaitResult::wrSignaled);
  }

  std::atomic<bool> timer_gone{false};
  auto* timer = new TThreadTimer;
  timer->set_interval(1);
  timer->set_OnTimer([&](TThreadTimer* sender) {
    delete sender;
    timer_gone = true;
  });
  timer->set_enabled(true);
  ASSERT_TRUE(wait_until([&] { return timer_gone.load(); }));

  std::atomic<int> slices{0};
  ITaskPtr task;
  ASSERT_TRUE(get_task_pool()->exec_sliced(task, [&](const ITaskPtr&, int32_t, int32_t) { ++slices; }, 4, false));
  EXPECT_EQ(slices.load(), 4);
  task.reset();

  EXPECT_GT(threads_since(threads_before), 0u);
  ASSERT_TRUE(join_workers(10s));
  close_task_pool();
  EXPECT_TRUE(wait_until([&] { return threads_since(threads_before) == 0; }, 200ms))
      << threads_since(threads_before) << " threads left of those started";
}

}  // namespace
}  // namespace qel
