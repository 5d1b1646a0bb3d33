#include "os/utils_threading_queuer_base.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <vector>

#include "os/main_dispatcher.h"
#include "os/os_log_hook.h"

namespace qel {
namespace {

// The loop's wait while cancelling or failing: short enough to follow jobs as they
// end, long enough not to spin.
constexpr uint32_t kCancelPollMs = 25;
// How long the shutdown waits, over all jobs, for cancelled job threads to end.
constexpr uint32_t kShutdownJoinBudgetMs = 5000;
// The shutdown's wait between two rounds of main-thread messages.
constexpr uint32_t kShutdownPollMs = 20;
// A job's remaining time is estimated only after it has run this long (days).
constexpr TDateTime kMinElapsedForEstimate = 5.0 / 86400.0;

using TQS = TGenericThreadQueuerState;

}  // namespace

std::string FctStateToString(uint32_t aState) {
  switch (aState) {
    case tsIdle:
      return "Idle";
    case tsInQueue:
      return "In queue";
    case tsPosted:
      return "Posted";
    case tsRunning:
      return "Running";
    case tsPaused:
      return "Paused";
    case tsWaitingMemory:
      return "Waiting for free memory";
    case tsCanceled:
      return "Canceled";
    case tsFinished:
      return "Finished";
    case tsError:
      return "Error";
    default:
      return "Unknown thread state";
  }
}

void QueuerStateToString(TGenericThreadQueuerState aState, std::string& aText) {
  static const char* const kNames[] = {"GTQS_Running",  "GTQS_UserCancelled", "GTQS_ConvertError",
                                       "GTQS_Paused",   "GTQS_ShuttingDown",  "GTQS_Freed"};
  const auto index = static_cast<size_t>(aState);
  if (index < std::size(kNames)) aText = kNames[index];
}

uint32_t progress_to_report(double aProgress) {
  if (!(aProgress > 0)) return 0;  // also NaN
  if (aProgress >= 1) return kProgressScale;
  return static_cast<uint32_t>(aProgress * kProgressScale);
}

// ---------------------------------------------------------------------------------
// TGenericThread

TGenericThread::TGenericThread(TGenericThreadQueuer* aOwner, double aTotalDuration, void* aVisuNode)
    : FTotalDuration(aTotalDuration), FVisuNode(aVisuNode), FQueuer(aOwner) {}

TGenericThread::~TGenericThread() = default;

TGenericThreadQueuerState TGenericThread::QueuerState() const {
  TGenericThreadQueuer* q = FQueuer.load();
  return q ? q->QueueState() : TQS::GTQS_Freed;
}

TDateTime TGenericThread::NowTime() const {
  TGenericThreadQueuer* q = FQueuer.load();
  return q ? q->NowTime() : Now();
}

bool TGenericThread::Execute() {
  // Only a job waiting for its thread starts running: one cancelled (or failed by
  // the queue state) between its launch and its thread's start stays where it is.
  uint32_t state = FThreadState.load();
  do {
    if (state == tsCanceled || state == tsError || state == tsFinished) return false;
  } while (!FThreadState.compare_exchange_weak(state, tsRunning));
  bool result = false;
  try {
    result = DoExecute();
  } catch (const std::exception& e) {
    os_log(std::string("Job failed with an exception: ") + e.what());
    FThreadState.store(tsError);
    return false;
  } catch (...) {
    os_log("Job failed with an exception");
    FThreadState.store(tsError);
    return false;
  }
  if (result) {
    FThreadState.store(tsFinished);
  } else {
    uint32_t s = FThreadState.load();
    while (s != tsCanceled && !FThreadState.compare_exchange_weak(s, tsError)) {
    }
  }
  return result;
}

bool TGenericThread::Cancel() {
  const bool ok = DoCancel();
  if (ok) FThreadState.store(tsCanceled);
  return ok;
}

bool TGenericThread::Pause() {
  const bool ok = DoPause();
  if (ok) FThreadState.store(tsPaused);
  return ok;
}

bool TGenericThread::Resume() {
  if (FSystemPaused.load()) return false;
  const bool ok = DoResume();
  if (ok) FThreadState.store(tsRunning);
  return ok;
}

double TGenericThread::GetProgress() { return DoGetProgress(); }

bool TGenericThread::GetProgress(double& aProgress, double& aFps, TDateTime& aRemainingTime,
                                 TDateTime& aElapsedTime) {
  aProgress = DoGetProgress();
  aFps = DoGetFps();
  aElapsedTime = NowTime() - DoGetStartTime();
  if (aProgress > 0 && aElapsedTime > kMinElapsedForEstimate) {
    aRemainingTime = aElapsedTime / aProgress - aElapsedTime;
    return true;
  }
  aRemainingTime = std::numeric_limits<double>::infinity();
  return false;
}

void TGenericThread::Start(TThreadPriority aPriority) {
  TGenericThreadQueuer* q = FQueuer.load();
  if (!q || q->Locked()) return;
  const TQS qs = q->QueueState();
  if (qs != TQS::GTQS_Running && qs != TQS::GTQS_Paused) return;
  if (FThreadRunning.exchange(true)) return;  // already has its thread
  FThreadEnded.ResetEvent();
  auto self = shared_from_this();
  try {
    std::thread([self, aPriority] {
      if (aPriority < TThreadPriority::tpNormal && !lower_current_thread_priority(aPriority))
        os_log("Could not lower the priority of a job thread");
      try {
        self->Execute();
      } catch (...) {
        // Execute contains the job's own exceptions; nothing else may end the thread.
      }
      self->FThreadRunning.store(false);
      self->FThreadEnded.SetEvent();
    }).detach();
  } catch (const std::exception& e) {
    os_log(std::string("Could not start a job thread: ") + e.what());
    FThreadRunning.store(false);
    FThreadEnded.SetEvent();
  }
}

// ---------------------------------------------------------------------------------
// TGenericThreadQueue

void TGenericThreadQueue::RemoveByObject(const void* aObject) {
  Scan_drop([aObject](TGenericThreadPtr& job, bool& drop) { drop = job && job->SourceAsObject() == aObject; });
}

void TGenericThreadQueue::RemoveByThread(const TGenericThread* aThread) {
  TGenericThreadPtr dropped;
  Scan_drop([&](TGenericThreadPtr& job, bool& drop) {
    if (!dropped && job.get() == aThread) {
      drop = true;
      dropped = job;
    }
  });
  // The reference taken here is the last one the list had; released outside its lock.
}

TGenericThreadPtr TGenericThreadQueue::Find(const TGenericThread* aThread) {
  TGenericThreadPtr found;
  Scan([&](TGenericThreadPtr& job, bool& stop) {
    if (job.get() == aThread) {
      found = job;
      stop = true;
    }
  });
  return found;
}

// ---------------------------------------------------------------------------------
// TGenericThreadQueuer

double TGenericThreadQueuer::TGenericThreadProgress::progress() const {
  if (total_duration <= 0) return 0;
  return (processed + processing) / total_duration;
}

TDateTime TGenericThreadQueuer::TGenericThreadProgress::remaining_time(TDateTime now) const {
  const double p = progress();
  const TDateTime elapsed = elapsed_time(now);
  return p > 0 ? elapsed / p - elapsed : std::numeric_limits<double>::infinity();
}

TGenericThreadQueuer::TGenericThreadQueuer(TLapClockSource clock) : clock_(std::move(clock)) {
  FPump = new_message_window();
  FReportHandler = FPump->register_handler([this](WindowId h, TMessage& msg) { HandleThreadMessage(h, msg); });
}

TGenericThreadQueuer::~TGenericThreadQueuer() { Shutdown(); }

void TGenericThreadQueuer::StartLoop() {
  if (!loop_.joinable()) loop_ = std::thread([this] { Execute(); });
}

TDateTime TGenericThreadQueuer::NowTime() const {
  if (!clock_) return Now();
  const auto since = clock_().time_since_epoch();
  return std::chrono::duration<double, std::ratio<86400>>(since).count();
}

void TGenericThreadQueuer::SetQueueState(TGenericThreadQueuerState aState) {
  // The loop alone may declare itself freed, and nothing revives a queuer shutting down.
  if (aState == TQS::GTQS_Freed) return;
  TQS current = FQueueState.load();
  do {
    if (current == aState) return;
    if (current == TQS::GTQS_ShuttingDown || current == TQS::GTQS_Freed) return;
  } while (!FQueueState.compare_exchange_weak(current, aState));
  FStartEvent.SetEvent();
}

void TGenericThreadQueuer::SetLocked(bool aValue) {
  if (FLocked.exchange(aValue) && !aValue) FStartEvent.SetEvent();
}

void TGenericThreadQueuer::SetMaxRunningThreads(int32_t aValue) {
  FOwnerMaxRunning.store(aValue);
  FMaxRunningThreads.store(aValue);
}

void TGenericThreadQueuer::SetOnThreadStateChange(TGenericThreadNotifyEvent aHandler) {
  std::lock_guard<std::mutex> lock(handlers_lock_);
  FOnThreadStateChange = std::move(aHandler);
}

void TGenericThreadQueuer::SetOnThreadQueueDone(TQueuerNotifyEvent aHandler) {
  std::lock_guard<std::mutex> lock(handlers_lock_);
  FOnThreadQueueDone = std::move(aHandler);
}

TGenericThread* TGenericThreadQueuer::FindByObject(const void* aObject) {
  TGenericThread* found = nullptr;
  FRunningQueue.Scan([&](TGenericThreadPtr& job, bool& stop) {
    if (job && job->SourceAsObject() == aObject) {
      found = job.get();
      stop = true;
    }
  });
  return found;
}

bool TGenericThreadQueuer::GetProgress(double& aProgress, TDateTime& aRemainingTime, TDateTime& aElapsedTime) {
  aRemainingTime = 0;
  aElapsedTime = 0;
  const TGenericThreadProgress p = ProgressRecord();
  aProgress = p.progress();
  if (aProgress <= 0) return false;
  if (QueueState() != TQS::GTQS_Running) return false;
  const TDateTime now = NowTime();
  aElapsedTime = p.elapsed_time(now);
  aRemainingTime = aElapsedTime / aProgress - aElapsedTime;
  return true;
}

TGenericThreadQueuer::TGenericThreadProgress TGenericThreadQueuer::ProgressRecord() const {
  std::lock_guard<std::mutex> lock(progress_lock_);
  return FProgress;
}

void TGenericThreadQueuer::NotifyThreadStateChange(uint32_t aState, TGenericThread* aJob, uintptr_t aProgress) {
  TGenericThreadNotifyEvent handler;
  {
    std::lock_guard<std::mutex> lock(handlers_lock_);
    handler = FOnThreadStateChange;
  }
  if (handler) handler(aState, aJob, aProgress);
}

bool TGenericThreadQueuer::QueueThread(const TGenericThreadPtr& aThread) {
  if (!aThread) return false;
  const TQS qs = QueueState();
  if (qs == TQS::GTQS_ShuttingDown || qs == TQS::GTQS_Freed) return false;
  {
    std::lock_guard<std::mutex> lock(jobs_lock_);
    jobs_[aThread.get()] = aThread;
  }
  FWaitingQueue.Enqueue(aThread);
  {
    std::lock_guard<std::mutex> lock(progress_lock_);
    if (FProgress.total_duration == 0) FProgress.start_time = NowTime();
    FProgress.total_duration += aThread->TotalDuration();
  }
  aThread->FThreadState.store(tsInQueue);
  PostThreadState(tsInQueue, aThread.get(), 0);
  FStartEvent.SetEvent();
  return true;
}

TGenericThreadPtr TGenericThreadQueuer::FindJob(const TGenericThread* aJob) {
  if (!aJob) return nullptr;
  std::lock_guard<std::mutex> lock(jobs_lock_);
  auto it = jobs_.find(aJob);
  return it == jobs_.end() ? nullptr : it->second;
}

void TGenericThreadQueuer::FreeJob(const TGenericThread* aJob) {
  FRunningQueue.RemoveByThread(aJob);
  FWaitingQueue.RemoveByThread(aJob);
  TGenericThreadPtr job;
  {
    std::lock_guard<std::mutex> lock(jobs_lock_);
    auto it = jobs_.find(aJob);
    if (it == jobs_.end()) return;
    job = std::move(it->second);
    jobs_.erase(it);
  }
  // Released outside the lock: the job's destructor may call back into its source.
}

void TGenericThreadQueuer::PostThreadState(uint32_t aState, TGenericThread* aJob, uintptr_t aProgress) {
  IMessagePumpPtr pump;
  {
    std::lock_guard<std::mutex> lock(pump_lock_);
    pump = FPump;
  }
  if (pump)
    pump->PostMessage(aState, reinterpret_cast<uint64_t>(aJob), static_cast<int64_t>(aProgress));
}

bool TGenericThreadQueuer::CanRunMoreThreads() {
  if (Locked()) return false;
  const TQS qs = QueueState();
  if (qs == TQS::GTQS_ShuttingDown || qs == TQS::GTQS_Freed) return false;
  return FRunningQueue.Getcount() < FMaxRunningThreads.load();
}

void TGenericThreadQueuer::DoQueueDone() {
  {
    std::lock_guard<std::mutex> lock(progress_lock_);
    FProgress.Init();
  }
  TQueuerNotifyEvent handler;
  {
    std::lock_guard<std::mutex> lock(handlers_lock_);
    handler = FOnThreadQueueDone;
  }
  if (handler) handler(this);
}

int TGenericThreadQueuer::DropFinishedThread() {
  std::vector<TGenericThreadPtr> ended;
  FRunningQueue.Scan_drop([&](TGenericThreadPtr& job, bool& drop) {
    const uint32_t s = job->ThreadState();
    if (s == tsCanceled || s == tsFinished || s == tsError) {
      drop = true;
      ended.push_back(job);
    }
  });
  for (const auto& job : ended) {
    // Kept (among the queuer's jobs) until the main thread handles the final report.
    {
      std::lock_guard<std::mutex> lock(progress_lock_);
      FProgress.processed += job->TotalDuration();
    }
    PostThreadState(job->ThreadState(), job.get(), kProgressScale);
  }
  return static_cast<int>(ended.size());
}

void TGenericThreadQueuer::UpdateThread(TGenericThread& aJob) {
  const uint32_t s = aJob.ThreadState();
  auto launch_or_wait = [&](bool report_refusal) {
    const int verdict = GetLaunchDecision(aJob);
    if (verdict == 1) {
      aJob.FThreadState.store(tsPosted);
      RestartLaunchDelay();
      PostThreadState(tsPosted, &aJob, 0);
    } else if (verdict >= 2 && verdict <= 5) {
      if (report_refusal) {
        aJob.FThreadState.store(tsWaitingMemory);
        PostThreadState(tsWaitingMemory, &aJob, 0);
      }
    } else if (verdict == 6 || verdict == 7) {
      aJob.Cancel();
    } else if (report_refusal) {
      PostThreadState(aJob.ThreadState(), &aJob, 0);
    }
  };
  switch (QueueState()) {
    case TQS::GTQS_Running:
      if (s == tsIdle || s == tsInQueue) {
        launch_or_wait(true);
      } else if (s == tsRunning) {
        const double p = aJob.GetProgress();
        cycle_processing_ += aJob.TotalDuration() * p;
        PostThreadState(tsRunning, &aJob, progress_to_report(p));
      } else if (s == tsPaused) {
        if (aJob.Resume()) PostThreadState(tsRunning, &aJob, progress_to_report(aJob.GetProgress()));
      } else if (s == tsWaitingMemory) {
        launch_or_wait(false);
      }
      break;
    case TQS::GTQS_Paused:
      if (s == tsRunning && aJob.Pause()) PostThreadState(tsPaused, &aJob, progress_to_report(aJob.GetProgress()));
      break;
    case TQS::GTQS_UserCancelled:
    case TQS::GTQS_ConvertError:
    case TQS::GTQS_ShuttingDown: {
      const uint32_t ended = QueueState() == TQS::GTQS_ConvertError ? tsError : tsCanceled;
      if (s == tsInQueue || s == tsPosted || s == tsWaitingMemory) {
        aJob.FThreadState.store(ended);
      } else if (s == tsRunning) {
        aJob.Cancel();
      } else if (s == tsPaused) {
        aJob.SetSystemPaused(false);
        if (aJob.Resume()) aJob.Cancel();
      }
      break;
    }
    case TQS::GTQS_Freed:
      break;
  }
}

void TGenericThreadQueuer::ReportQueueState(uint32_t aReport) {
  const TQS qs = QueueState();
  // While cancelling or failing the loop polls fast; only a change is worth a report.
  const bool only_changes = qs == TQS::GTQS_UserCancelled || qs == TQS::GTQS_ConvertError;
  if (only_changes && aReport == last_queue_report_) return;
  last_queue_report_ = aReport;
  PostThreadState(aReport, nullptr, kProgressScale);
}

void TGenericThreadQueuer::Execute() {
  uint32_t wait = kWaitForever;
  for (;;) {
    FStartEvent.WaitFor(wait);
    if (QueueState() == TQS::GTQS_ShuttingDown) break;
    cycle_processing_ = 0;
    try {
      AbstractHandling();
    } catch (const std::exception& e) {
      os_log(std::string("Job queue housekeeping failed: ") + e.what());
    }
    const int dropped = DropFinishedThread();
    if (QueueState() == TQS::GTQS_ShuttingDown) break;
    while (CanRunMoreThreads()) {
      TGenericThreadPtr job;
      if (!FWaitingQueue.Dequeue(job)) break;
      FRunningQueue.Enqueue(std::move(job));
    }
    const int running = FRunningQueue.Scan([this](TGenericThreadPtr& job, bool&) { UpdateThread(*job); });
    {
      // Published whole, so that a reader never sees a half-rebuilt sum.
      std::lock_guard<std::mutex> lock(progress_lock_);
      FProgress.processing = cycle_processing_;
    }
    const TQS qs = QueueState();
    if (running == 0)
      wait = kWaitForever;
    else if (qs == TQS::GTQS_UserCancelled || qs == TQS::GTQS_ConvertError)
      wait = kCancelPollMs;
    else
      wait = RefreshRate();
    if (qs == TQS::GTQS_ShuttingDown) break;
    if (dropped > 0 && running == 0 && FWaitingQueue.empty()) {
      FIsEmpty.store(true);
      DoQueueDone();
      continue;
    }
    FIsEmpty.store(false);
    switch (qs) {
      case TQS::GTQS_Running:
        ReportQueueState(tsRunning);
        break;
      case TQS::GTQS_UserCancelled:
        ReportQueueState(tsCanceled);
        break;
      case TQS::GTQS_ConvertError:
        ReportQueueState(tsError);
        break;
      case TQS::GTQS_Paused:
        ReportQueueState(tsPaused);
        break;
      default:
        break;
    }
  }
  LeaveLoop();
}

void TGenericThreadQueuer::LeaveLoop() {
  {
    std::lock_guard<std::mutex> lock(handlers_lock_);
    FOnThreadStateChange = nullptr;
    FOnThreadQueueDone = nullptr;
  }
  IMessagePumpPtr pump;
  {
    std::lock_guard<std::mutex> lock(pump_lock_);
    pump = std::move(FPump);
  }
  // Waits while the main thread is inside our handler; no report is handled after.
  if (pump) pump->remove_handler(FReportHandler);

  // Jobs outliving the queuer (an ended job's thread still finishing) must not reach it.
  std::unordered_map<const TGenericThread*, TGenericThreadPtr> kept;
  {
    std::lock_guard<std::mutex> lock(jobs_lock_);
    kept.swap(jobs_);
  }
  for (auto& entry : kept) entry.second->FQueuer.store(nullptr);
  FWaitingQueue.Clear();

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kShutdownJoinBudgetMs);
  auto left_ms = [&]() -> uint32_t {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return ms > 0 ? static_cast<uint32_t>(ms) : 0;
  };
  TGenericThreadPtr job;
  while (FRunningQueue.Dequeue(job)) {
    const uint32_t s = job->ThreadState();
    bool cancelled = true;
    if (s == tsRunning) {
      cancelled = job->Cancel();
    } else if (s == tsPaused) {
      job->SetSystemPaused(false);
      cancelled = job->Resume() && job->Cancel();
    }
    if (!cancelled) {
      os_log("A job (" + job->StateToString() + ") refused to cancel at shutdown; it is left to its thread");
    } else if (!job->WaitThreadEnd(left_ms())) {
      os_log("A cancelled job did not end in time at shutdown; it is left to its thread");
    }
    // A job still running keeps itself alive through its thread; it no longer knows us.
    job->FQueuer.store(nullptr);
    job.reset();
  }
  kept.clear();
  pump.reset();
  FQueueState.store(TQS::GTQS_Freed);
  FLoopEnded.SetEvent();
}

void TGenericThreadQueuer::Shutdown() {
  std::call_once(shutdown_once_, [this] {
    if (!loop_.joinable()) {
      FQueueState.store(TQS::GTQS_ShuttingDown);
      LeaveLoop();
      return;
    }
    FQueueState.store(TQS::GTQS_ShuttingDown);
    FStartEvent.SetEvent();
    // Reports posted before the loop ended still reach their handler meanwhile.
    while (FLoopEnded.WaitFor(kShutdownPollMs) != TWaitResult::wrSignaled) {
      if (is_main_thread()) main_dispatcher().pump();
    }
    loop_.join();
  });
}

}  // namespace qel
