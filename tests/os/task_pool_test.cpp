#include "os/U_QelMP.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/cpu_affinity.h"

extern char** environ;

namespace qel {
namespace {

// Sum of squares of data[from, to), the kernel the serial and sliced runs share.
uint64_t sum_squares(const std::vector<uint32_t>& data, size_t from, size_t to) {
  uint64_t s = 0;
  for (size_t i = from; i < to; ++i) s += static_cast<uint64_t>(data[i]) * data[i];
  return s;
}

TEST(TaskPool, SlicedRunEqualsTheSerialResult) {
  std::vector<uint32_t> data(100003);
  std::iota(data.begin(), data.end(), 1u);
  const uint64_t serial = sum_squares(data, 0, data.size());
  for (int32_t workers : {1, 2, 3}) {
    TTaskPool pool(workers);
    ITaskPtr task;
    std::vector<uint64_t> partial(4, 0);
    ASSERT_TRUE(pool.exec_sliced(
        task,
        [&](const ITaskPtr&, int32_t slice, int32_t count) {
          const size_t per = (data.size() + count - 1) / count;
          const size_t from = std::min(data.size(), per * slice);
          partial[slice] = sum_squares(data, from, std::min(data.size(), from + per));
        },
        4, false));
    EXPECT_EQ(std::accumulate(partial.begin(), partial.end(), uint64_t{0}), serial) << workers << " workers";
    EXPECT_TRUE(task->completed());
    EXPECT_EQ(task->getcount(), 4);
  }
}

TEST(TaskPool, SlicesKnowTheirIndexAndCountAndRunOnWorkers) {
  TTaskPool pool(2);
  ITaskPtr task;
  std::vector<int> seen(6, -1);
  std::atomic<int> on_caller{0};
  const auto caller = std::this_thread::get_id();
  ASSERT_TRUE(pool.exec_sliced(
      task,
      [&](const ITaskPtr& t, int32_t slice, int32_t count) {
        if (std::this_thread::get_id() == caller) ++on_caller;
        seen[slice] = count * 100 + t->getid();
      },
      6, false));
  EXPECT_EQ(seen, (std::vector<int>{600, 601, 602, 603, 604, 605}));
  EXPECT_EQ(on_caller.load(), 0);
}

TEST(TaskPool, AThrowingSliceStillFinishesAndTheWaitRethrows) {
  TTaskPool pool(2);
  ITaskPtr task;
  std::atomic<int> ran{0};
  auto proc = [&](const ITaskPtr&, int32_t slice, int32_t) {
    ++ran;
    if (slice == 1) throw std::runtime_error("slice 1 failed");
  };
  EXPECT_THROW(pool.exec_sliced(task, proc, 4, false), std::runtime_error);
  EXPECT_EQ(ran.load(), 4);
  EXPECT_TRUE(task->completed());
  EXPECT_THROW(task->waitfor(kWaitForever), std::runtime_error);
  // Workers and their semaphore units all came back: the pool keeps working.
  for (int i = 0; i < 20; ++i) {
    ITaskPtr t;
    ASSERT_TRUE(pool.exec_sliced(t, [](const ITaskPtr&, int32_t, int32_t) {}, 5, false));
  }
  // The same task object is reused, and a clean run clears the old error.
  ITaskPtr before = task;
  ASSERT_TRUE(pool.exec_sliced(task, [](const ITaskPtr&, int32_t, int32_t) {}, 4, false));
  EXPECT_EQ(task, before);
  EXPECT_EQ(task->waitfor(0), TWaitResult::wrSignaled);
}

TEST(TaskPool, APlainTaskThatThrowsRethrowsFromItsWait) {
  TTaskPool pool(1);
  EXPECT_THROW(pool.ScheduleTask([](const ITaskPtr&, int32_t, int32_t) { throw std::logic_error("x"); }, false),
               std::logic_error);
  auto t = pool.ScheduleTask([](const ITaskPtr&, int32_t, int32_t) { throw std::logic_error("y"); }, true);
  EXPECT_THROW(t->waitfor(kWaitForever), std::logic_error);
}

TEST(TaskPool, WaitForTimesOutWhileSlicesRun) {
  TTaskPool pool(2);
  TEvent release(true, false);
  ITaskPtr task;
  ASSERT_TRUE(pool.exec_sliced(task, [&](const ITaskPtr&, int32_t, int32_t) { release.WaitFor(kWaitForever); }, 2, true));
  EXPECT_EQ(task->waitfor(5), TWaitResult::wrTimeout);
  EXPECT_FALSE(task->completed());
  EXPECT_FALSE(task->reset()) << "a running task is not reset";
  release.SetEvent();
  EXPECT_EQ(task->waitfor(kWaitForever), TWaitResult::wrSignaled);
  EXPECT_TRUE(task->reset());
  EXPECT_FALSE(task->completed());
}

TEST(TaskPool, MoreSlicesThanWorkersAllRunBeforeTheCallReturns) {
  TTaskPool pool(2);
  std::atomic<int> ran{0};
  ITaskPtr task;
  ASSERT_TRUE(pool.exec_sliced(
      task,
      [&](const ITaskPtr&, int32_t, int32_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++ran;
      },
      4, false));
  EXPECT_EQ(ran.load(), 4);
}

TEST(TaskPool, ZeroSlicesAreCompleteAtOnce) {
  TTaskPool pool(2);
  ITaskPtr task;
  ASSERT_TRUE(pool.exec_sliced(task, [](const ITaskPtr&, int32_t, int32_t) { FAIL(); }, 0, false));
  EXPECT_TRUE(task->completed());
  EXPECT_EQ(task->waitfor(0), TWaitResult::wrSignaled);
}

TEST(TaskPool, ScheduledSlicedTaskOfZeroSlicesMakesOnePerWorker) {
  TTaskPool pool(3);
  std::atomic<int> ran{0};
  auto task = pool.ScheduleSlicedTask([&](const ITaskPtr&, int32_t, int32_t count) { ran += count; }, 0, false);
  EXPECT_EQ(task->getcount(), 3);
  EXPECT_EQ(ran.load(), 9);
}

TEST(TaskPool, WorkerCountIsFixedOnceSetUp) {
  TTaskPool pool(2);
  pool.set_nb_thread(5);
  EXPECT_EQ(pool.nb_thread(), 5);
  ASSERT_TRUE(pool.ScheduleTask([](const ITaskPtr&, int32_t, int32_t) {}, false));
  pool.set_nb_thread(3);
  EXPECT_EQ(pool.nb_thread(), 5);
  EXPECT_EQ(pool.worker_cpus().size(), 5u);
  pool.ClosePool();
  EXPECT_FALSE(pool.initialized());
  pool.set_nb_thread(3);
  ASSERT_TRUE(pool.ScheduleTask([](const ITaskPtr&, int32_t, int32_t) {}, false));
  EXPECT_EQ(pool.worker_cpus().size(), 3u);
}

TEST(TaskPool, ASynchronousCallFromAWorkerRunsInline) {
  TTaskPool pool(2);
  std::atomic<int> inner{0};
  ITaskPtr outer;
  // Every worker is busy with an outer slice when the inner calls come: waiting for an
  // idle worker would never end.
  ASSERT_TRUE(pool.exec_sliced(
      outer,
      [&](const ITaskPtr&, int32_t, int32_t) {
        ITaskPtr nested;
        pool.exec_sliced(nested, [&](const ITaskPtr&, int32_t, int32_t) { ++inner; }, 3, false);
        pool.ScheduleTask([&](const ITaskPtr&, int32_t, int32_t) { ++inner; }, false);
        pool.ScheduleSlicedTask([&](const ITaskPtr&, int32_t, int32_t) { ++inner; }, 2, false);
      },
      2, false));
  EXPECT_EQ(inner.load(), 2 * (3 + 1 + 2));
}

TEST(TaskPool, ConcurrentFirstUseSetsUpOnce) {
  TTaskPool pool(3);
  std::atomic<int> ran{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      ITaskPtr t;
      if (!pool.exec_sliced(t, [&](const ITaskPtr&, int32_t, int32_t) { ++ran; }, 5, false)) ++failed;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(ran.load(), 8 * 5);
  EXPECT_EQ(pool.worker_cpus().size(), 3u);
}

TEST(TaskPool, QueuedTasksRunThroughTheScheduler) {
  TTaskPool pool(2);
  std::atomic<int> ran{0};
  TTaskArray tasks;
  for (int i = 0; i < 10; ++i)
    tasks.push_back(std::make_shared<TBaseTask>(i, 10, [&](const ITaskPtr&, int32_t, int32_t) { ++ran; }));
  ASSERT_TRUE(pool.AddTasks(tasks));
  for (auto& t : tasks) EXPECT_EQ(t->waitfor(kWaitForever), TWaitResult::wrSignaled);
  EXPECT_EQ(ran.load(), 10);
  pool.ClosePool();
  EXPECT_TRUE(pool.AddTask(tasks[0]));  // a later use sets the pool up again
  EXPECT_EQ(tasks[0]->waitfor(kWaitForever), TWaitResult::wrSignaled);
}

TEST(TaskPool, CompletionHandlerSeesTheFinishedTask) {
  TTaskPool pool(1);
  auto task = std::make_shared<TBaseTask>(0, 1, [](const ITaskPtr&, int32_t, int32_t) {});
  std::atomic<bool> saw_completed{false};
  TEvent handler_ran;
  task->SetOnComplete([&](const ITaskPtr& sender) {
    saw_completed = sender->completed();
    handler_ran.SetEvent();
  });
  task->setname("one");
  ASSERT_TRUE(pool.AddTask(task));
  EXPECT_EQ(task->waitfor(kWaitForever), TWaitResult::wrSignaled);
  ASSERT_EQ(handler_ran.WaitFor(kWaitForever), TWaitResult::wrSignaled);
  EXPECT_TRUE(saw_completed.load());
  EXPECT_EQ(task->getname(), "one");
}

// Four threads keep scheduling in every way while the pool closes under them. A task
// the closing pool refuses is reported to its caller (AddTask false) or run on the
// caller's thread; none is dropped, so no synchronous caller waits forever. Run 200
// times under ThreadSanitizer by scripts/test.sh.
TEST(TaskPoolClose, RacingSchedulersLoseNoTask) {
  constexpr int kRuns = 200;
  constexpr int kRounds = 12;
  for (int run = 0; run < kRuns; ++run) {
    std::atomic<int> submitted{0};
    std::atomic<int> ran{0};
    std::atomic<int> refused{0};
    std::vector<ITaskPtr> queued;  // AddTask'ed tasks, checked once every thread is done
    std::mutex queued_lock;
    const auto count_run = [&ran](const ITaskPtr&, int32_t, int32_t) { ++ran; };
    {
      TTaskPool pool(2);
      pool.DoInit();
      std::atomic<bool> go{false};
      std::vector<std::thread> callers;
      for (int c = 0; c < 4; ++c) {
        callers.emplace_back([&, c] {
          while (!go.load()) std::this_thread::yield();
          for (int i = 0; i < kRounds; ++i) {
            switch ((c + i) % 5) {
              case 0:
                ++submitted;
                pool.ScheduleTask(count_run, false);
                break;
              case 1:
                ++submitted;
                pool.ScheduleTask(count_run, true);
                break;
              case 2: {
                submitted += 3;
                ITaskPtr t;
                pool.exec_sliced(t, count_run, 3, false);
                break;
              }
              case 3: {
                submitted += 2;
                pool.ScheduleSlicedTask(count_run, 2, false);
                break;
              }
              default: {
                ++submitted;
                auto t = std::make_shared<TBaseTask>(0, 1, count_run);
                if (pool.AddTask(t)) {
                  std::lock_guard<std::mutex> lock(queued_lock);
                  queued.push_back(t);
                } else {
                  ++refused;
                }
              }
            }
          }
        });
      }
      go = true;
      // Close at a different moment of the scheduling each run.
      for (int spin = 0; spin < (run % 16) * 50; ++spin) std::this_thread::yield();
      pool.ClosePool();
      for (auto& t : callers) t.join();
      // Tasks queued after the close set the pool up again; its end runs them.
    }
    for (const auto& t : queued) EXPECT_TRUE(t->completed());
    ASSERT_EQ(ran.load() + refused.load(), submitted.load()) << "run " << run;
  }
}

// Worker count and pinning follow the processors the process may use. Run on its own
// through `taskset` by the test below with QEL_EXPECT_WORKERS set; in the ordinary run
// it checks against this process's own affinity.
TEST(TaskPoolAffinity, WorkersFollowTheAllowedProcessors) {
  const std::vector<int> allowed = allowed_cpus();
  ASSERT_FALSE(allowed.empty());
  int32_t expected = static_cast<int32_t>(std::min<size_t>(allowed.size(), 32));
  if (const char* env = std::getenv("QEL_EXPECT_WORKERS")) expected = std::atoi(env);
  EXPECT_EQ(get_max_threads(), expected);
  TTaskPool pool(0);
  EXPECT_EQ(pool.nb_thread(), expected);
  std::vector<int> ran_on(static_cast<size_t>(expected) * 4, -1);
  ITaskPtr task;
  ASSERT_TRUE(pool.exec_sliced(task, [&](const ITaskPtr&, int32_t slice, int32_t) { ran_on[slice] = current_cpu(); },
                               expected * 4, false));
  for (int cpu : pool.worker_cpus())
    EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), cpu) != allowed.end()) << "worker pinned to " << cpu;
  std::vector<int> distinct = pool.worker_cpus();
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()) - distinct.begin(), expected);
  for (int cpu : ran_on)
    EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), cpu) != allowed.end()) << "slice ran on " << cpu;
}

TEST(TaskPoolAffinity, UnderTasksetOfTwoProcessorsThePoolHasTwoWorkers) {
  const std::vector<int> allowed = allowed_cpus();
  if (allowed.size() < 2) GTEST_SKIP() << "needs two processors";
  if (std::getenv("QEL_EXPECT_WORKERS")) GTEST_SKIP() << "already the child run";
  const std::string cpus = std::to_string(allowed[0]) + "," + std::to_string(allowed[1]);
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  std::string filter = "--gtest_filter=TaskPoolAffinity.WorkersFollowTheAllowedProcessors";
  std::vector<char*> argv = {const_cast<char*>("taskset"), const_cast<char*>("-c"), const_cast<char*>(cpus.c_str()),
                             self, filter.data(), nullptr};
  std::vector<std::string> env_store = {"QEL_EXPECT_WORKERS=2"};
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, "taskset", nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the run under taskset -c " << cpus << " failed";
}

}  // namespace
}  // namespace qel
