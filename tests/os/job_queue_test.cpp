#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/main_dispatcher.h"
#include "os/os_log_hook.h"
#include "os/utils_threading_queuer_linked.h"

namespace qel {
namespace {

using EMF = EThreadMemoryForecaset;
using TQS = TGenericThreadQueuerState;

// A conversion job's source whose work waits until the test releases or cancels it.
class FakeSource final : public IThreadable {
 public:
  explicit FakeSource(std::function<int64_t()> clock_ms) : clock_ms_(std::move(clock_ms)) {}

  TLinkedThread* AssociatedThread() const override { return thread_.load(); }
  std::string DisplayName() const override { return "fake"; }
  std::string DelayReason() const override { return "test"; }
  uint32_t RequestedDelay() const override { return delay_.load(); }
  int64_t ReservedMemory() const override { return reserved_.load(); }
  void SetAssociatedThread(TLinkedThread* aThread) override {
    // The job links itself while it is being made, before it is queued.
    if (aThread) state_when_linked = aThread->ThreadState();
    thread_.store(aThread);
  }
  void SetDisplayName(const std::string&) override {}
  void SetRequestedDelay(uint32_t ms) override { delay_.store(ms); }
  void SetReservedMemory(int64_t mib) override { reserved_.store(mib); }
  bool Execute() override {
    started_at_ms.store(clock_ms_());
    executes.fetch_add(1);
    started.SetEvent();
    release_.WaitFor(kWaitForever);
    return !cancelled.load();
  }
  bool Cancel() override {
    cancel_calls.fetch_add(1);
    if (!accept_cancel.load()) return false;
    cancelled.store(true);
    release_.SetEvent();
    return true;
  }
  bool Pause() override {
    paused.store(true);
    return true;
  }
  bool Resume() override {
    resume_calls.fetch_add(1);
    paused.store(false);
    return true;
  }
  double Progress() override { return 0.5; }
  double EncodingFps() override { return 25; }
  TDateTime StartTime() override { return start_time.load(); }

  void release() { release_.SetEvent(); }

  uint32_t state_when_linked = 0;
  std::atomic<int64_t> started_at_ms{-1};
  std::atomic<int> executes{0};
  std::atomic<int> cancel_calls{0};
  std::atomic<int> resume_calls{0};
  std::atomic<bool> accept_cancel{true};
  std::atomic<bool> cancelled{false};
  std::atomic<bool> paused{false};
  std::atomic<TDateTime> start_time{0};
  TEvent started{true, false};
  std::atomic<uint32_t> delay_{0};
  std::atomic<int64_t> reserved_{0};

 private:
  std::function<int64_t()> clock_ms_;
  std::atomic<TLinkedThread*> thread_{nullptr};
  TEvent release_{true, false};
};

// A queuer on a hand-moved clock and hand-set memory figures; reports are recorded as
// they reach the main thread.
class JobQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(is_main_thread());
    main_dispatcher().pump();
    previous_sink_ = set_os_log_sink([this](std::string_view text) {
      std::lock_guard<std::mutex> lock(log_lock_);
      log_.emplace_back(text);
    });
    queuer_ = std::make_unique<TLinkedThreadQueuer>(
        [this] { return TLapTime(std::chrono::milliseconds(base_ms_ + clock_ms_.load())); },
        [this](TMemoryStatus& status) {
          if (!memory_readable_.load()) return false;
          status.available_bytes = static_cast<uint64_t>(available_mib_.load()) << 20;
          status.working_set_bytes = static_cast<uint64_t>(used_mib_.load()) << 20;
          return true;
        });
    queuer_->SetRefreshRate(2);
    queuer_->SetOnThreadStateChange([this](uint32_t state, TGenericThread* job, uintptr_t progress) {
      reports_.push_back({state, job, progress});
    });
  }
  void TearDown() override {
    queuer_.reset();
    main_dispatcher().pump();
    set_os_log_sink(previous_sink_);
  }

  struct TReport {
    uint32_t state;
    TGenericThread* job;
    uintptr_t progress;
  };

  std::shared_ptr<FakeSource> make_source() {
    auto s = std::make_shared<FakeSource>([this] { return clock_ms_.load(); });
    sources_.push_back(s);
    return s;
  }

  // Keeps the main thread's messages moving until pred holds (at most 5 s of real time).
  template <class Pred>
  bool pump_until(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      main_dispatcher().pump();
      if (pred()) return true;
      main_dispatcher().wait(2);
    }
    main_dispatcher().pump();
    return pred();
  }
  // Lets the loop run a few cycles (real time) while messages keep moving.
  void pump_for_ms(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      main_dispatcher().pump();
      main_dispatcher().wait(2);
    }
    main_dispatcher().pump();
  }

  // The states reported for one job, repeats folded, after the state it had when made.
  std::vector<uint32_t> trace(const FakeSource& source, TGenericThread* job) const {
    std::vector<uint32_t> t{source.state_when_linked};
    for (const auto& r : reports_)
      if (r.job == job && t.back() != r.state) t.push_back(r.state);
    return t;
  }
  int count_reports(uint32_t state, TGenericThread* job) const {
    return static_cast<int>(
        std::count_if(reports_.begin(), reports_.end(), [&](const TReport& r) { return r.state == state && r.job == job; }));
  }
  bool reported(uint32_t state, TGenericThread* job) const { return count_reports(state, job) > 0; }
  std::vector<std::string> log() {
    std::lock_guard<std::mutex> lock(log_lock_);
    return log_;
  }

  static void wait_unlinked(const FakeSource& s) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (s.AssociatedThread() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Launches two jobs side by side (4000 ms apart on the test clock).
  void launch_two(TLinkedThread*& a, std::shared_ptr<FakeSource>& sa, TLinkedThread*& b,
                  std::shared_ptr<FakeSource>& sb) {
    queuer_->SetMaxRunningThreads(2);
    clock_ms_ = 5000;
    sa = make_source();
    sb = make_source();
    a = queuer_->Post(sa, 10, nullptr);
    b = queuer_->Post(sb, 10, nullptr);
    ASSERT_TRUE(pump_until([&] { return sa->executes.load() == 1; }));
    clock_ms_ += 4001;
    ASSERT_TRUE(pump_until([&] { return sb->executes.load() == 1; }));
    ASSERT_TRUE(pump_until([&] { return a->ThreadState() == tsRunning && b->ThreadState() == tsRunning; }));
  }

  const int64_t base_ms_ = 1'000'000;
  std::atomic<int64_t> clock_ms_{0};
  std::atomic<bool> memory_readable_{true};
  std::atomic<int64_t> available_mib_{8000};
  std::atomic<int64_t> used_mib_{100};
  std::unique_ptr<TLinkedThreadQueuer> queuer_;
  std::vector<TReport> reports_;
  std::vector<std::shared_ptr<FakeSource>> sources_;
  std::mutex log_lock_;
  std::vector<std::string> log_;
  TOsLogSink previous_sink_;
};

TEST(JobQueueTexts, StatesAndQueueStatesReadAsNamed) {
  const std::map<uint32_t, std::string> texts = {
      {1601, "Idle"},     {1602, "In queue"}, {1603, "Posted"},   {1604, "Running"},
      {1605, "Paused"},   {1606, "Waiting for free memory"},       {1607, "Canceled"},
      {1608, "Finished"}, {1609, "Error"},    {1600, "Unknown thread state"}, {0, "Unknown thread state"}};
  for (const auto& [state, text] : texts) EXPECT_EQ(FctStateToString(state), text) << state;

  std::string s = "unchanged";
  QueuerStateToString(static_cast<TQS>(9), s);
  EXPECT_EQ(s, "unchanged");
  QueuerStateToString(TQS::GTQS_Paused, s);
  EXPECT_EQ(s, "GTQS_Paused");
  QueuerStateToString(TQS::GTQS_UserCancelled, s);
  EXPECT_EQ(s, "GTQS_UserCancelled");

  EXPECT_EQ(progress_to_report(0.5), 32767u);
  EXPECT_EQ(progress_to_report(1.0), 65535u);
  EXPECT_EQ(progress_to_report(7.0), 65535u);
  EXPECT_EQ(progress_to_report(-1.0), 0u);
}

TEST_F(JobQueue, DescriptionShowsTheSettings) {
  EXPECT_EQ(queuer_->Description(), "[Wait: 4000], [ld: 1000], [Hd: 10000], [MAM: 300], [RM: 500], [ALL: False]");
  queuer_->SetWaitTimeBetweenThreads(0);
  queuer_->SetLowDelay(0);
  queuer_->SetHighDelay(0);
  queuer_->SetMinAvgMem(1200);
  queuer_->SetReservedMemory(100);
  queuer_->SetAllowLockLaunch(true);
  EXPECT_EQ(queuer_->Description(), "[Wait: 0], [ld: 0], [Hd: 0], [MAM: 1200], [RM: 100], [ALL: True]");
}

TEST_F(JobQueue, TwoJobsSideBySideStartAtLeastTheLaunchDelayApart) {
  TLinkedThread *a = nullptr, *b = nullptr;
  std::shared_ptr<FakeSource> sa, sb;
  queuer_->SetMaxRunningThreads(2);
  clock_ms_ = 5000;
  sa = make_source();
  sb = make_source();
  a = queuer_->Post(sa, 10, nullptr);
  b = queuer_->Post(sb, 10, nullptr);
  ASSERT_TRUE(pump_until([&] { return sa->executes.load() == 1 && reported(tsWaitingMemory, b); }));
  // Just short of the delay nothing else starts.
  clock_ms_ += 3999;
  pump_for_ms(30);
  EXPECT_EQ(sb->executes.load(), 0);
  clock_ms_ += 2;
  ASSERT_TRUE(pump_until([&] { return sb->executes.load() == 1; }));
  EXPECT_GE(sb->started_at_ms.load() - sa->started_at_ms.load(), 4000);

  ASSERT_TRUE(pump_until([&] { return reported(tsRunning, a) && reported(tsRunning, b); }));
  // Job reports carry the job's progress scaled to 0..65535, queue reports the full
  // scale and no job.
  for (const auto& r : reports_) {
    if (r.state == tsRunning && r.job) {
      EXPECT_EQ(r.progress, 32767u);
    }
    if (!r.job) {
      EXPECT_EQ(r.progress, 65535u);
    }
  }
  EXPECT_TRUE(reported(tsRunning, nullptr));
  sa->release();
  sb->release();
  std::atomic<int> done{0};
  queuer_->SetOnThreadQueueDone([&](TGenericThreadQueuer*) { ++done; });
  ASSERT_TRUE(pump_until([&] { return reported(tsFinished, a) && reported(tsFinished, b); }));
  EXPECT_EQ(trace(*sa, a), (std::vector<uint32_t>{1601, 1602, 1603, 1604, 1608}));
  EXPECT_EQ(trace(*sb, b), (std::vector<uint32_t>{1601, 1602, 1606, 1603, 1604, 1608}));
  // Finished jobs are freed on the main thread: their sources are unlinked.
  EXPECT_TRUE(pump_until([&] { return !sa->AssociatedThread() && !sb->AssociatedThread(); }));
  EXPECT_TRUE(pump_until([&] { return queuer_->IsEmpty() && queuer_->ActiveCount() == 0; }));
  EXPECT_TRUE(pump_until([&] { return done.load() == 1; }));
  // Done once: an idle queue does not report it again.
  pump_for_ms(20);
  EXPECT_EQ(done.load(), 1);
  EXPECT_EQ(queuer_->ProgressRecord().total_duration, 0);
}

TEST_F(JobQueue, OneAtATimeTheNextJobWaitsInQueueThenStartsCleanly) {
  clock_ms_ = 5000;
  auto sa = make_source();
  auto sb = make_source();
  auto* a = queuer_->Post(sa, 10, nullptr);
  auto* b = queuer_->Post(sb, 30, nullptr);
  ASSERT_TRUE(pump_until([&] { return sa->executes.load() == 1 && reported(tsRunning, a); }));
  pump_for_ms(20);
  EXPECT_EQ(b->ThreadState(), tsInQueue);
  EXPECT_EQ(queuer_->waiting_threads(), 1);

  // Halfway through the first job the overall progress weighs it by its duration.
  double progress = 0;
  TDateTime remaining = 0, elapsed = 0;
  ASSERT_TRUE(queuer_->GetProgress(progress, remaining, elapsed));
  EXPECT_NEAR(progress, 0.5 * 10 / 40, 1e-9);

  clock_ms_ += 6000;
  sa->release();
  ASSERT_TRUE(pump_until([&] { return sb->executes.load() == 1; }));
  EXPECT_GE(sb->started_at_ms.load() - sa->started_at_ms.load(), 4000);
  ASSERT_TRUE(pump_until([&] { return reported(tsRunning, b); }));
  sb->release();
  ASSERT_TRUE(pump_until([&] { return reported(tsFinished, b); }));
  EXPECT_EQ(trace(*sa, a), (std::vector<uint32_t>{1601, 1602, 1603, 1604, 1608}));
  EXPECT_EQ(trace(*sb, b), (std::vector<uint32_t>{1601, 1602, 1603, 1604, 1608}));
}

TEST_F(JobQueue, RequestedDelayHoldsBackTheNextLaunchAndIsConsumed) {
  queuer_->SetMaxRunningThreads(2);
  clock_ms_ = 5000;
  auto sa = make_source();
  sa->delay_ = 20000;
  queuer_->Post(sa, 10, nullptr);
  ASSERT_TRUE(pump_until([&] { return sa->executes.load() == 1 && sa->RequestedDelay() == 0; }));
  const int64_t asked_at = clock_ms_.load();
  auto sb = make_source();
  queuer_->Post(sb, 10, nullptr);
  clock_ms_ += 19000;
  pump_for_ms(30);
  EXPECT_EQ(sb->executes.load(), 0);
  clock_ms_ = asked_at + 20001;
  ASSERT_TRUE(pump_until([&] { return sb->executes.load() == 1; }));
  sa->release();
  sb->release();
}

// A job that cannot get enough memory while nothing else runs is cancelled; it ends as
// an error when memory is also below the least a job needs.
TEST_F(JobQueue, ShortMemoryWithNothingRunningCancelsTheJob) {
  struct Case {
    int64_t available_mib;
    uint32_t reported_state;
  };
  // Without a wait after each ended job the test clock alone paces the launches.
  queuer_->SetWaitTimeBetweenThreads(0);
  for (const Case c : {Case{500, tsCanceled}, Case{200, tsError}}) {
    reports_.clear();
    available_mib_ = c.available_mib;
    clock_ms_ += 5000;
    auto s = make_source();
    auto* job = queuer_->Post(s, 10, nullptr);
    ASSERT_TRUE(pump_until([&] { return reported(c.reported_state, job); })) << c.available_mib;
    EXPECT_EQ(s->cancel_calls.load(), 1);
    EXPECT_EQ(s->executes.load(), 0);
    EXPECT_EQ(queuer_->ActiveCount(), 0);
  }
}

TEST_F(JobQueue, JobWithoutSourceIsNeverLaunchedAndKeepsItsState) {
  clock_ms_ = 5000;
  auto* job = queuer_->Post(nullptr, 10, nullptr);
  pump_for_ms(40);
  EXPECT_EQ(job->ThreadState(), tsInQueue);
  EXPECT_FALSE(reported(tsPosted, job));
  EXPECT_EQ(job->ThreadDisplayName(), "No linked source");
}

TEST_F(JobQueue, LowMemoryPausesTheGrowingJobAndRefusesItsUserResume) {
  TLinkedThread *a = nullptr, *b = nullptr;
  std::shared_ptr<FakeSource> sa, sb;
  launch_two(a, sa, b, sb);
  a->SetMemoryForecast(EMF::tmfStable);
  b->SetMemoryForecast(EMF::tmfIncrease);

  available_mib_ = 400;  // below the warning threshold
  ASSERT_TRUE(pump_until([&] { return b->ThreadState() == tsPaused; }));
  EXPECT_TRUE(b->SystemPaused());
  EXPECT_TRUE(sb->paused.load());
  EXPECT_EQ(a->ThreadState(), tsRunning);
  EXPECT_FALSE(sa->paused.load());
  // Warning mode costs the queue one place.
  EXPECT_TRUE(pump_until([&] { return queuer_->MaxRunningThreads() == 1; }));
  ASSERT_TRUE(pump_until([&] { return reported(tsPaused, b); }));

  // The user cannot resume what the queue paused for memory.
  const int resumes = sb->resume_calls.load();
  EXPECT_FALSE(b->Resume());
  EXPECT_EQ(b->ThreadState(), tsPaused);
  EXPECT_EQ(sb->resume_calls.load(), resumes);

  // Memory comes back and the stable job ends: the paused one goes on and the queue
  // has its two places again.
  available_mib_ = 8000;
  clock_ms_ += 5000;
  sa->release();
  ASSERT_TRUE(pump_until([&] { return reported(tsFinished, a); }));
  ASSERT_TRUE(pump_until([&] { return b->ThreadState() == tsRunning; }));
  EXPECT_FALSE(b->SystemPaused());
  EXPECT_FALSE(sb->paused.load());
  ASSERT_TRUE(pump_until([&] { return queuer_->MaxRunningThreads() == 2; }));
  sb->release();
  ASSERT_TRUE(pump_until([&] { return reported(tsFinished, b); }));
}

TEST_F(JobQueue, LaunchLockHoldsOnlyWhenTheQueueAllowsIt) {
  queuer_->SetWaitTimeBetweenThreads(0);
  for (bool allow : {false, true}) {
    reports_.clear();
    queuer_->SetAllowLockLaunch(allow);
    queuer_->SetMaxRunningThreads(2);
    clock_ms_ += 5000;
    auto sa = make_source();
    auto* a = queuer_->Post(sa, 10, nullptr);
    ASSERT_TRUE(pump_until([&] { return sa->executes.load() == 1; }));
    a->SetLockLaunch(true);
    auto sb = make_source();
    auto* b = queuer_->Post(sb, 10, nullptr);
    clock_ms_ += 5000;
    if (allow) {
      pump_for_ms(30);
      EXPECT_EQ(sb->executes.load(), 0);
      EXPECT_EQ(b->ThreadState(), tsWaitingMemory);
    } else {
      EXPECT_TRUE(pump_until([&] { return sb->executes.load() == 1; }));
    }
    sa->release();
    ASSERT_TRUE(pump_until([&] { return reported(tsFinished, a); }));
    // Each refused check starts a new lap of the launch delay.
    clock_ms_ += 5000;
    ASSERT_TRUE(pump_until([&] { return sb->executes.load() == 1; }));
    sb->release();
    ASSERT_TRUE(pump_until([&] { return reported(tsFinished, b); }));
  }
}

// While cancelling, the loop reports the queue state once, not on every pass, and a
// queue-level report leaves the count of active jobs alone.
TEST_F(JobQueue, LockedQueueHoldsJobsUntilUnlocked) {
  clock_ms_ = 5000;
  queuer_->SetLocked(true);
  auto s = make_source();
  auto* job = queuer_->Post(s, 10, nullptr);
  pump_for_ms(30);
  EXPECT_EQ(job->ThreadState(), tsInQueue);
  EXPECT_EQ(s->executes.load(), 0);
  queuer_->SetLocked(false);
  ASSERT_TRUE(pump_until([&] { return s->executes.load() == 1; }));
  s->release();
  ASSERT_TRUE(pump_until([&] { return reported(tsFinished, job); }));
}

TEST_F(JobQueue, CancellingReportsOnceAndKeepsTheActiveCount) {
  clock_ms_ = 5000;
  auto s = make_source();
  s->accept_cancel = false;
  auto* job = queuer_->Post(s, 10, nullptr);
  ASSERT_TRUE(pump_until([&] { return s->executes.load() == 1 && queuer_->ActiveCount() == 1; }));
  queuer_->SetQueueState(TQS::GTQS_UserCancelled);
  ASSERT_TRUE(pump_until([&] { return s->cancel_calls.load() >= 3; }));
  pump_for_ms(60);
  EXPECT_EQ(count_reports(tsCanceled, nullptr), 1);
  EXPECT_EQ(queuer_->ActiveCount(), 1);

  s->accept_cancel = true;
  ASSERT_TRUE(pump_until([&] { return reported(tsCanceled, job); }));
  EXPECT_EQ(queuer_->ActiveCount(), 0);
  EXPECT_EQ(s->executes.load(), 1);
}

TEST_F(JobQueue, PausedQueuePausesRunningJobsAndRunningResumesThem) {
  clock_ms_ = 5000;
  auto s = make_source();
  auto* job = queuer_->Post(s, 10, nullptr);
  ASSERT_TRUE(pump_until([&] { return s->executes.load() == 1; }));
  queuer_->SetQueueState(TQS::GTQS_Paused);
  ASSERT_TRUE(pump_until([&] { return reported(tsPaused, job) && reported(tsPaused, nullptr); }));
  EXPECT_TRUE(s->paused.load());
  EXPECT_FALSE(job->SystemPaused());
  queuer_->SetQueueState(TQS::GTQS_Running);
  ASSERT_TRUE(pump_until([&] { return job->ThreadState() == tsRunning && !s->paused.load(); }));
  s->release();
  ASSERT_TRUE(pump_until([&] { return reported(tsFinished, job); }));
}

TEST_F(JobQueue, ShutdownCancelsRunningJobsAndLeavesARefusingOneToItsThread) {
  queuer_->SetMaxRunningThreads(2);
  TLinkedThread *a = nullptr, *b = nullptr;
  std::shared_ptr<FakeSource> sa, sb;
  launch_two(a, sa, b, sb);
  sb->accept_cancel = false;
  auto waiting = make_source();
  queuer_->Post(waiting, 10, nullptr);
  queuer_->Shutdown();
  // A queue that is shut down takes no more jobs.
  auto late = make_source();
  EXPECT_EQ(queuer_->Post(late, 10, nullptr), nullptr);
  EXPECT_EQ(late->AssociatedThread(), nullptr);
  queuer_.reset();

  // The cancelled job ended and was freed (its thread may let go of it a moment
  // later); the waiting one was freed unstarted.
  EXPECT_TRUE(sa->cancelled.load());
  wait_unlinked(*sa);
  EXPECT_EQ(sa->AssociatedThread(), nullptr);
  EXPECT_EQ(waiting->AssociatedThread(), nullptr);
  EXPECT_EQ(waiting->executes.load(), 0);
  // The refusing job still runs on its thread, and still has its job.
  EXPECT_NE(sb->AssociatedThread(), nullptr);
  const auto lines = log();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("refused to cancel") != std::string::npos; }));
  // When its work ends at last, the job goes with its thread.
  sb->release();
  wait_unlinked(*sb);
  EXPECT_EQ(sb->AssociatedThread(), nullptr);
}

TEST_F(JobQueue, UnreadableMemoryHoldsLaunchesAndMakesCancelsErrors) {
  memory_readable_ = false;
  clock_ms_ = 5000;
  auto s = make_source();
  auto* job = queuer_->Post(s, 10, nullptr);
  pump_for_ms(30);
  EXPECT_EQ(s->executes.load(), 0);
  EXPECT_FALSE(reported(tsPosted, job));
  EXPECT_TRUE(queuer_->CriticalMemoryError());
  queuer_->SetQueueState(TQS::GTQS_UserCancelled);
  ASSERT_TRUE(pump_until([&] { return reported(tsError, job); }));
}

TEST(JobWithoutQueuer, ReadsItsDefaultsAndDoesNotStart) {
  auto source = std::make_shared<FakeSource>([] { return int64_t{0}; });
  auto job = std::make_shared<TLinkedThread>(nullptr, source, 1.0, nullptr);
  EXPECT_EQ(source->AssociatedThread(), job.get());
  EXPECT_EQ(job->LowDelay(), 1000);
  EXPECT_EQ(job->HighDelay(), 10000);
  EXPECT_EQ(job->ThreadLaunchDelay(), 4000);
  EXPECT_EQ(job->QueuerState(), TQS::GTQS_Freed);
  job->Start(TThreadPriority::tpNormal);
  EXPECT_FALSE(job->Running());
  EXPECT_EQ(source->executes.load(), 0);

  double progress = 0, fps = 0;
  TDateTime remaining = 0, elapsed = 0;
  // Started "at 0": long ago, so an estimate exists.
  EXPECT_TRUE(job->GetProgress(progress, fps, remaining, elapsed));
  EXPECT_DOUBLE_EQ(progress, 0.5);
  EXPECT_NEAR(remaining, elapsed, 1e-6);

  // Within its first 5 seconds a job has no estimate.
  source->start_time = Now() - 4.0 / 86400;
  EXPECT_FALSE(job->GetProgress(progress, fps, remaining, elapsed));
  EXPECT_TRUE(std::isinf(remaining));
  EXPECT_NEAR(elapsed * 86400, 4.0, 0.5);

  job.reset();
  EXPECT_EQ(source->AssociatedThread(), nullptr);
}

}  // namespace
}  // namespace qel
