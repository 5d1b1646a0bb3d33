// The machinery of the conversion queue: a job with a numbered state and a progress
// weight (TGenericThread), lock-protected job lists (TGenericThreadQueue) and a
// background queuer (TGenericThreadQueuer) that moves jobs from waiting to running,
// asks its subclass whether each job may start, follows progress, pauses, resumes and
// cancels jobs by the queue state and reports every job state to the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/rtl_datetime.h"
#include "core/time_utils.h"
#include "os/U_ThreadUtils.h"
#include "os/WinApi_MessageOnlyWindow.h"
#include "platform/thread_priority.h"

namespace qel {

// Job states; the same numbers are the message numbers of the queuer's reports.
constexpr uint32_t tsIdle = 1601;
constexpr uint32_t tsInQueue = 1602;
constexpr uint32_t tsPosted = 1603;
constexpr uint32_t tsRunning = 1604;
constexpr uint32_t tsPaused = 1605;
constexpr uint32_t tsWaitingMemory = 1606;
constexpr uint32_t tsCanceled = 1607;
constexpr uint32_t tsFinished = 1608;
constexpr uint32_t tsError = 1609;

// Full progress in a report's progress parameter.
constexpr uint32_t kProgressScale = 65535;

// "Idle" .. "Error"; "Unknown thread state" for any other number.
std::string FctStateToString(uint32_t aState);

enum class TGenericThreadQueuerState : uint8_t {
  GTQS_Running = 0,
  GTQS_UserCancelled = 1,
  GTQS_ConvertError = 2,
  GTQS_Paused = 3,
  GTQS_ShuttingDown = 4,
  GTQS_Freed = 5,
};

// The value's name ("GTQS_Paused"); an out-of-range value leaves the text unchanged.
void QueuerStateToString(TGenericThreadQueuerState aState, std::string& aText);

// Scales a progress of 0..1 to a report's 0..65535 (truncated, kept within range).
uint32_t progress_to_report(double aProgress);

class TGenericThreadQueuer;

// One job. Subclasses say what the job does; the queuer decides when it runs. Jobs
// are shared: the queuer's lists hold them, and a running job's thread holds its own
// reference, so a job is never destroyed under its running thread.
class TGenericThread : public std::enable_shared_from_this<TGenericThread> {
 public:
  // aTotalDuration: the job's weight in the overall progress; aVisuNode: an owner's
  // tag carried untouched.
  TGenericThread(TGenericThreadQueuer* aOwner, double aTotalDuration, void* aVisuNode);
  virtual ~TGenericThread();
  TGenericThread(const TGenericThread&) = delete;
  TGenericThread& operator=(const TGenericThread&) = delete;

  void* VisuNode() const { return FVisuNode; }
  double TotalDuration() const { return FTotalDuration; }
  std::string StateToString() const { return FctStateToString(ThreadState()); }
  const void* SourceAsObject() const { return GetSourceAsObject(); }
  uint32_t ThreadState() const { return FThreadState.load(); }
  // The queuer's state, GTQS_Freed when the job has none.
  TGenericThreadQueuerState QueuerState() const;
  // Paused by the queuer itself (memory pressure); a user's Resume is refused meanwhile.
  bool SystemPaused() const { return FSystemPaused.load(); }
  void SetSystemPaused(bool aValue) { FSystemPaused.store(aValue); }
  TGenericThreadQueuer* Owner() const { return FQueuer.load(); }

  // The work on the calling thread: 1604 while it runs, then 1608 on success, 1609 on
  // failure or exception (a cancelled job stays 1607). A job already cancelled or
  // failed before its thread began does not run.
  bool Execute();
  bool Cancel();
  bool Pause();
  // False while the job is system-paused.
  bool Resume();
  double GetProgress();
  // Remaining time is infinite (and the result false) until the job has progress
  // and has run more than 5 seconds. Times are in days.
  bool GetProgress(double& aProgress, double& aFps, TDateTime& aRemainingTime, TDateTime& aElapsedTime);
  // Starts the job on a thread of its own, only while it has a queuer that is not
  // locked and is running or paused. Priorities above normal run as normal.
  void Start(TThreadPriority aPriority);
  // A thread runs the job now.
  bool Running() const { return FThreadRunning.load(); }
  // Waits up to timeout_ms for the job's thread to end; true when none runs.
  bool WaitThreadEnd(uint32_t timeout_ms) { return FThreadEnded.WaitFor(timeout_ms) == TWaitResult::wrSignaled; }

 protected:
  virtual bool DoCancel() = 0;
  virtual bool DoPause() = 0;
  virtual bool DoResume() = 0;
  virtual double DoGetProgress() = 0;
  virtual double DoGetFps() = 0;
  virtual TDateTime DoGetStartTime() = 0;
  virtual bool DoExecute() = 0;
  virtual const void* GetSourceAsObject() const = 0;

  // "Now" on the queuer's clock (the wall clock without a queuer).
  TDateTime NowTime() const;

 private:
  friend class TGenericThreadQueuer;

  double FTotalDuration = 0;
  void* FVisuNode = nullptr;
  std::atomic<bool> FThreadRunning{false};
  TEvent FThreadEnded{true, true};
  std::atomic<TGenericThreadQueuer*> FQueuer{nullptr};
  std::atomic<uint32_t> FThreadState{tsIdle};
  std::atomic<bool> FSystemPaused{false};
  // Counted among the queuer's active jobs (started and not yet reported ended).
  std::atomic<bool> FCountedActive{false};
};
using TGenericThreadPtr = std::shared_ptr<TGenericThread>;

// A lock-protected list of jobs.
class TGenericThreadQueue : public TThreadedQueueNoWait<TGenericThreadPtr> {
 public:
  // Removes every job working on aObject (the jobs live on where else they are held).
  void RemoveByObject(const void* aObject);
  // Removes the entry holding aThread and drops the list's reference to it.
  void RemoveByThread(const TGenericThread* aThread);
  // The entry holding aThread, or nothing.
  TGenericThreadPtr Find(const TGenericThread* aThread);
};

using TGenericThreadNotifyEvent =
    std::function<void(uint32_t aThreadState, TGenericThread* aThreadObject, uintptr_t aProgress)>;
using TQueuerNotifyEvent = std::function<void(TGenericThreadQueuer* Sender)>;

class TGenericThreadQueuer {
 public:
  // Overall progress, weighted by the jobs' durations. Times are in days.
  struct TGenericThreadProgress {
    TDateTime start_time = 0;
    double total_duration = 0;
    double processed = 0;
    double processing = 0;
    void Init() { *this = TGenericThreadProgress{}; }
    double progress() const;
    TDateTime elapsed_time(TDateTime now) const { return now - start_time; }
    TDateTime remaining_time(TDateTime now) const;
  };

  // clock: where the queuer and its jobs read "now" (the steady clock when empty).
  explicit TGenericThreadQueuer(TLapClockSource clock = {});
  virtual ~TGenericThreadQueuer();
  TGenericThreadQueuer(const TGenericThreadQueuer&) = delete;
  TGenericThreadQueuer& operator=(const TGenericThreadQueuer&) = delete;

  // Ends the queuer loop: shutting down, the loop cancels and frees its jobs, and the
  // caller keeps the main thread's messages moving until the loop is done. A concrete
  // queuer calls it first thing in its destructor; later calls do nothing.
  void Shutdown();

  bool IsEmpty() const { return FIsEmpty.load(); }
  TGenericThreadQueuerState QueueState() const { return FQueueState.load(); }
  // A changed state wakes the loop at once.
  void SetQueueState(TGenericThreadQueuerState aState);
  TThreadPriority ThreadPriority() const { return FTThreadPriority.load(); }
  // The priority of job threads (lowered only: a thread never runs above normal).
  void SetThreadPriority(TThreadPriority aPriority) { FTThreadPriority.store(aPriority); }
  uint32_t RefreshRate() const { return FRefreshRate.load(); }
  void SetRefreshRate(uint32_t aMilliseconds) { FRefreshRate.store(aMilliseconds); }
  int32_t MaxRunningThreads() const { return FMaxRunningThreads.load(); }
  void SetMaxRunningThreads(int32_t aValue);
  bool Locked() const { return FLocked.load(); }
  // Unlocking wakes the loop, so that jobs held back start without waiting for
  // another event.
  void SetLocked(bool aValue);
  void SetOnThreadStateChange(TGenericThreadNotifyEvent aHandler);
  void SetOnThreadQueueDone(TQueuerNotifyEvent aHandler);

  int32_t waiting_threads() const { return FWaitingQueue.Getcount(); }
  int32_t running_threads() const { return FRunningQueue.Getcount(); }
  // The first running job working on aObject (the waiting list is not searched).
  TGenericThread* FindByObject(const void* aObject);
  // Overall progress; false (remaining 0) while nothing progressed or the queue is
  // not running. Times in days.
  bool GetProgress(double& aProgress, TDateTime& aRemainingTime, TDateTime& aElapsedTime);
  TGenericThreadProgress ProgressRecord() const;
  // Calls OnThreadStateChange when set (from the report handler, on the main thread).
  void NotifyThreadStateChange(uint32_t aState, TGenericThread* aJob, uintptr_t aProgress);

  TLapTime NowLap() const { return clock_ ? clock_() : TLapClock::now(); }
  // "Now" as a date-time: the wall clock, or the injected clock counted in days.
  TDateTime NowTime() const;
  const TLapClockSource& Clock() const { return clock_; }

 protected:
  // Starts the loop thread; the most derived constructor calls it last, so that the
  // loop never meets a half-built queuer.
  void StartLoop();

  // Appends a job to the waiting list (state 1602, reported) and wakes the loop; false
  // (and the job is not kept) once the queuer is shutting down.
  bool QueueThread(const TGenericThreadPtr& aThread);
  // The job with that address while the queuer keeps it (in a list, or ended and
  // waiting for its final report to be handled); nothing once freed.
  TGenericThreadPtr FindJob(const TGenericThread* aJob);
  // Frees a job: the queuer lets go of it (its thread, if still ending, keeps it).
  void FreeJob(const TGenericThread* aJob);

  // One report, on the main thread.
  virtual void HandleThreadMessage(WindowId aHandle, TMessage& aMsg) = 0;
  virtual void PostThreadState(uint32_t aState, TGenericThread* aJob, uintptr_t aProgress);
  virtual bool CanRunMoreThreads();
  virtual void SetMemoryWarning(bool aValue) { FMemoryWarning.store(aValue); }
  virtual void RestartLaunchDelay() = 0;
  // 1 launch; 2..5 not now; 6, 7 cancel the job; anything else leaves it.
  virtual int GetLaunchDecision(TGenericThread& aJob) = 0;
  virtual void AbstractHandling() = 0;
  virtual void DoQueueDone();

  bool MemoryWarning() const { return FMemoryWarning.load(); }
  // Changes the running-job limit without making it the owner's setting.
  void LowerMaxRunningThreads(int32_t aValue) { FMaxRunningThreads.store(aValue); }
  int32_t OwnerMaxRunningThreads() const { return FOwnerMaxRunning.load(); }
  // Marks a job as counted among the active ones (or not); returns the previous mark.
  static bool ExchangeCountedActive(TGenericThread& aJob, bool aValue) { return aJob.FCountedActive.exchange(aValue); }

  TGenericThreadQueue FWaitingQueue;
  TGenericThreadQueue FRunningQueue;

 private:
  void Execute();
  void UpdateThread(TGenericThread& aJob);
  int DropFinishedThread();
  void ReportQueueState(uint32_t aReport);
  void LeaveLoop();

  TLapClockSource clock_;
  std::mutex pump_lock_;
  IMessagePumpPtr FPump;
  THandlerToken FReportHandler = 0;
  std::mutex handlers_lock_;
  TGenericThreadNotifyEvent FOnThreadStateChange;
  TQueuerNotifyEvent FOnThreadQueueDone;
  TEvent FStartEvent{false, false};
  TEvent FLoopEnded{true, false};
  std::atomic<TGenericThreadQueuerState> FQueueState{TGenericThreadQueuerState::GTQS_Running};
  std::atomic<uint32_t> FRefreshRate{800};
  mutable std::mutex progress_lock_;
  TGenericThreadProgress FProgress;
  std::atomic<bool> FIsEmpty{true};
  std::atomic<bool> FLocked{false};
  std::atomic<int32_t> FMaxRunningThreads{1};
  std::atomic<int32_t> FOwnerMaxRunning{1};
  std::atomic<TThreadPriority> FTThreadPriority{TThreadPriority::tpNormal};
  std::atomic<bool> FMemoryWarning{false};
  // Every job the queuer keeps, from its queueing until it is freed (so that a report
  // finds its job whichever list the job has moved to meanwhile).
  std::mutex jobs_lock_;
  std::unordered_map<const TGenericThread*, TGenericThreadPtr> jobs_;
  // The last queue-level report, so that cancelling reports only changes.
  uint32_t last_queue_report_ = 0;
  // The running jobs' weighted progress, summed during one pass of the loop.
  double cycle_processing_ = 0;
  std::thread loop_;
  std::once_flag shutdown_once_;
};

}  // namespace qel
