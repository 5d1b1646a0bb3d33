#include "os/utils_threading_queuer_linked.h"

#include <algorithm>
#include <exception>

#include "core/rtl_format.h"
#include "os/os_log_hook.h"

namespace qel {
namespace {

constexpr const char* kLaunchLapser = "LAPSER_LAUNCH_DELAY";
constexpr const char* kResumeLapser = "LAPSER_RESUME_DELAY";

using EMF = EThreadMemoryForecaset;
using TQS = TGenericThreadQueuerState;

int32_t to_mib(uint64_t bytes) {
  const uint64_t mib = bytes >> 20;
  return mib > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(mib);
}

bool is_system_paused(const TGenericThread& job) { return job.ThreadState() == tsPaused && job.SystemPaused(); }
bool is_user_paused(const TGenericThread& job) { return job.ThreadState() == tsPaused && !job.SystemPaused(); }

}  // namespace

// ---------------------------------------------------------------------------------
// TLinkedThread

TLinkedThread::TLinkedThread(TLinkedThreadQueuer* aOwner, IThreadablePtr aSource, double aTotalDuration,
                             void* aVisuNode)
    : TGenericThread(aOwner, aTotalDuration, aVisuNode), FSource(std::move(aSource)) {
  if (FSource) FSource->SetAssociatedThread(this);
}

TLinkedThread::~TLinkedThread() { RemoveSource(); }

void TLinkedThread::RemoveSource() {
  IThreadablePtr source;
  {
    std::lock_guard<std::mutex> lock(source_lock_);
    source = std::move(FSource);
  }
  if (source && source->AssociatedThread() == this) source->SetAssociatedThread(nullptr);
}

IThreadablePtr TLinkedThread::Source() const {
  std::lock_guard<std::mutex> lock(source_lock_);
  return FSource;
}

bool TLinkedThread::GetSource(IThreadablePtr& oSource) const {
  oSource = Source();
  return oSource != nullptr;
}

TLinkedThreadQueuer* TLinkedThread::Queuer() const { return static_cast<TLinkedThreadQueuer*>(Owner()); }

int32_t TLinkedThread::LowDelay() const {
  auto* q = Queuer();
  return q ? q->LowDelay() : 1000;
}

int32_t TLinkedThread::HighDelay() const {
  auto* q = Queuer();
  return q ? q->HighDelay() : 10000;
}

int32_t TLinkedThread::ThreadLaunchDelay() const {
  auto* q = Queuer();
  return q ? q->WaitTimeBetweenThreads() : 4000;
}

std::string TLinkedThread::ThreadDisplayName() const {
  const IThreadablePtr s = Source();
  return s ? s->DisplayName() : "No linked source";
}

bool TLinkedThread::DoCancel() {
  const IThreadablePtr s = Source();
  return s ? s->Cancel() : false;
}

bool TLinkedThread::DoPause() {
  const IThreadablePtr s = Source();
  return s ? s->Pause() : false;
}

bool TLinkedThread::DoResume() {
  const IThreadablePtr s = Source();
  return s ? s->Resume() : false;
}

double TLinkedThread::DoGetProgress() {
  const IThreadablePtr s = Source();
  return s ? s->Progress() : 0;
}

double TLinkedThread::DoGetFps() {
  const IThreadablePtr s = Source();
  return s ? s->EncodingFps() : 0;
}

TDateTime TLinkedThread::DoGetStartTime() {
  const IThreadablePtr s = Source();
  return s ? s->StartTime() : NowTime();
}

bool TLinkedThread::DoExecute() {
  const IThreadablePtr s = Source();
  return s ? s->Execute() : false;
}

const void* TLinkedThread::GetSourceAsObject() const {
  std::lock_guard<std::mutex> lock(source_lock_);
  return FSource.get();
}

// ---------------------------------------------------------------------------------
// TLinkedThreadQueuer

TLinkedThreadQueuer::TLinkedThreadQueuer(TLapClockSource clock, TMemoryProbe memory)
    : TGenericThreadQueuer(clock), memory_(std::move(memory)), FLapsers(clock) {
  if (!memory_) memory_ = [](TMemoryStatus& status) { return get_memory_status(status); };
  FLapsers.AddLapser(kLaunchLapser, 4000);
  FLapsers.AddLapser(kResumeLapser, 3000);
  StartLoop();
}

TLinkedThreadQueuer::~TLinkedThreadQueuer() { Shutdown(); }

TLinkedThread* TLinkedThreadQueuer::Post(IThreadablePtr aSource, double aTotalDuration, void* aVisuNode) {
  auto job = std::make_shared<TLinkedThread>(this, std::move(aSource), aTotalDuration, aVisuNode);
  return QueueThread(job) ? job.get() : nullptr;
}

bool TLinkedThreadQueuer::ReadMemory(int64_t& aUsedMiB, int64_t& aAvailableMiB) {
  TMemoryStatus status;
  if (!memory_ || !memory_(status)) return false;
  aUsedMiB = to_mib(status.working_set_bytes);
  aAvailableMiB = to_mib(status.available_bytes);
  return true;
}

bool TLinkedThreadQueuer::CriticalMemoryError() {
  int64_t used = 0;
  int64_t available = 0;
  if (!ReadMemory(used, available)) return true;
  return available < MinAvgMem();
}

bool TLinkedThreadQueuer::LockLaunch() {
  if (!AllowLockLaunch()) return false;
  bool locked = false;
  FRunningQueue.Scan([&](TGenericThreadPtr& job, bool& stop) {
    auto* linked = dynamic_cast<TLinkedThread*>(job.get());
    if (linked && linked->LockLaunch()) {
      locked = true;
      stop = true;
    }
  });
  return locked;
}

std::string TLinkedThreadQueuer::Description() const {
  return Format("[Wait: %d], [ld: %d], [Hd: %d], [MAM: %d], [RM: %d], [ALL: %s]",
                {WaitTimeBetweenThreads(), LowDelay(), HighDelay(), MinAvgMem(), ReservedMemory(),
                 AllowLockLaunch() ? "True" : "False"});
}

bool TLinkedThreadQueuer::GetMemoryInfo(int32_t& aUsed, int32_t& aUsedPlusReserved, int32_t& aAvailable,
                                        int32_t& aAvailableMinusReserved, int32_t& aAveragePerJob,
                                        int32_t& aLargestReservation) {
  aUsed = aUsedPlusReserved = aAvailable = aAvailableMinusReserved = aAveragePerJob = aLargestReservation = 0;
  int64_t used = 0;
  int64_t available = 0;
  if (!ReadMemory(used, available)) return false;
  int64_t total = 0;
  int64_t largest = 0;
  int32_t reserved_jobs = 0;
  int32_t unreserved_jobs = 0;
  FRunningQueue.Scan([&](TGenericThreadPtr& job, bool&) {
    const uint32_t s = job->ThreadState();
    if (s != tsPosted && s != tsRunning && s != tsPaused) return;
    auto* linked = dynamic_cast<TLinkedThread*>(job.get());
    IThreadablePtr source;
    if (!linked || !linked->GetSource(source)) return;
    const auto reservation = static_cast<int32_t>(source->ReservedMemory());
    if (reservation != 0) {
      ++reserved_jobs;
      total += reservation;
      largest = std::max<int64_t>(largest, reservation);
    } else {
      ++unreserved_jobs;
    }
  });
  aUsed = static_cast<int32_t>(used);
  aUsedPlusReserved = static_cast<int32_t>(used + total);
  aAvailable = static_cast<int32_t>(available);
  aAvailableMinusReserved = static_cast<int32_t>(available - total);
  const int32_t jobs = reserved_jobs + unreserved_jobs;
  aAveragePerJob = jobs > 0 ? static_cast<int32_t>((used + total - FUsedMemoryAtStart.load()) / jobs) : 0;
  aLargestReservation = static_cast<int32_t>(largest);
  return true;
}

void TLinkedThreadQueuer::ExtendLaunchDelay(int32_t aMilliseconds) {
  TTimeEllapse* lapser = nullptr;
  if (!FLapsers.GetLapser(kLaunchLapser, lapser)) return;
  if (lapser->RemainsInMilliseconds() < aMilliseconds) {
    lapser->SetInterval(aMilliseconds);
    lapser->ReStart();
  }
}

int TLinkedThreadQueuer::GetLaunchDecision(TGenericThread& aJob) {
  try {
    auto* linked = dynamic_cast<TLinkedThread*>(&aJob);
    IThreadablePtr source;
    if (!linked || !linked->GetSource(source)) return 6;
    if (Locked()) return 2;
    if (!FLapsers.IsEnoughTimePassed(kLaunchLapser)) return 2;
    if (MemoryWarning()) return 5;
    if (LockLaunch()) return 3;
    int32_t used, used_plus_reserved, available, available_minus_reserved, average, largest;
    if (!GetMemoryInfo(used, used_plus_reserved, available, available_minus_reserved, average, largest)) return 0;
    const int64_t need = std::max<int64_t>({largest, average, MinAvgMem(), source->ReservedMemory()});
    const int64_t free = std::min(available, available_minus_reserved);
    if (free - 2 * need > 0) return 1;
    return FActiveCount.load() == 0 ? 7 : 4;
  } catch (const std::exception& e) {
    os_log(std::string("Launch decision failed: ") + e.what());
    return 6;
  } catch (...) {
    return 6;
  }
}

void TLinkedThreadQueuer::HandleThreadMessage(WindowId, TMessage& aMsg) {
  const auto* reported = reinterpret_cast<const TGenericThread*>(aMsg.WParam);
  const auto progress = static_cast<uintptr_t>(aMsg.LParam);
  // Holds the job for the length of the report; a report about a job already freed
  // (at shutdown) is dropped.
  TGenericThreadPtr job = FindJob(reported);
  if (reported && !job) return;
  switch (aMsg.Msg) {
    case tsIdle:
    case tsInQueue:
    case tsRunning:
    case tsPaused:
    case tsWaitingMemory:
      NotifyThreadStateChange(aMsg.Msg, job.get(), progress);
      break;
    case tsPosted: {
      if (!job) break;
      if (FActiveCount.load() == 0) {
        int64_t used = 0;
        int64_t available = 0;
        if (ReadMemory(used, available)) {
          FAvailableMemoryAtStart.store(static_cast<int32_t>(available));
          FUsedMemoryAtStart.store(static_cast<int32_t>(used));
        }
      }
      if (!ExchangeCountedActive(*job, true)) FActiveCount.fetch_add(1);
      NotifyThreadStateChange(aMsg.Msg, job.get(), progress);
      job->Start(ThreadPriority());
      break;
    }
    case tsCanceled:
    case tsFinished:
    case tsError: {
      // Queue-level reports (no job) say how the queue goes; they end no job.
      if (job) {
        FThreadFinished.store(true);
        if (ExchangeCountedActive(*job, false)) {
          int32_t n = FActiveCount.load();
          while (n > 0 && !FActiveCount.compare_exchange_weak(n, n - 1)) {
          }
        }
      }
      uint32_t state = aMsg.Msg;
      if (state == tsCanceled && CriticalMemoryError()) state = tsError;
      NotifyThreadStateChange(state, job.get(), progress);
      if (job) FreeJob(job.get());
      break;
    }
    default:
      break;
  }
}

bool TLinkedThreadQueuer::CanRunMoreThreads() {
  if (MemoryWarning()) return false;
  return TGenericThreadQueuer::CanRunMoreThreads();
}

void TLinkedThreadQueuer::SetMemoryWarning(bool aValue) {
  if (aValue == MemoryWarning()) return;
  if (aValue) {
    LowerMaxRunningThreads(std::max(MaxRunningThreads() - 1, 1));
  } else {
    FWarningModeRunningCount = 1;
    // The limit the owner set holds again once memory has recovered.
    LowerMaxRunningThreads(OwnerMaxRunningThreads());
  }
  TGenericThreadQueuer::SetMemoryWarning(aValue);
}

void TLinkedThreadQueuer::CheckDelayRequested() {
  uint32_t largest = 0;
  FRunningQueue.Scan([&](TGenericThreadPtr& job, bool&) {
    auto* linked = dynamic_cast<TLinkedThread*>(job.get());
    IThreadablePtr source;
    if (!linked || !linked->GetSource(source)) return;
    const uint32_t requested = source->RequestedDelay();
    if (requested == 0) return;
    largest = std::max(largest, requested);
    source->SetRequestedDelay(0);
  });
  const bool finished = FThreadFinished.load();
  const int32_t wait = WaitTimeBetweenThreads();
  if (largest != 0 || (finished && wait > 0)) {
    int64_t delay = largest;
    if (finished) delay = std::max<int64_t>(delay, wait);
    ExtendLaunchDelay(static_cast<int32_t>(std::min<int64_t>(delay, 0x7FFFFFFF)));
    FThreadFinished.store(false);
  }
}

void TLinkedThreadQueuer::EnforceRunningCount(int32_t aTargetRunningCount, int32_t& aRunning, int32_t& aPaused,
                                              SThreadMemoryForecaset aMemoryForeCasts) {
  int32_t running = 0;
  int32_t paused = 0;
  FRunningQueue.Scan([&](TGenericThreadPtr& job, bool&) {
    const uint32_t s = job->ThreadState();
    if (s == tsRunning) ++running;
    if (s == tsPaused) ++paused;
  });
  aRunning = running;
  aPaused = paused;
  if (running == aTargetRunningCount) return;

  auto forecast_of = [](TGenericThread& job) {
    auto* linked = dynamic_cast<TLinkedThread*>(&job);
    return linked ? linked->MemoryForecast() : EMF::tmfUnknown;
  };

  if (running > aTargetRunningCount) {
    for (EMF kind : {EMF::tmfIncrease, EMF::tmfStable, EMF::tmfDecrease, EMF::tmfUnknown}) {
      if (running <= aTargetRunningCount) break;
      FRunningQueue.Scan([&](TGenericThreadPtr& job, bool& stop) {
        if (job->ThreadState() != tsRunning || forecast_of(*job) != kind) return;
        if (!job->Pause()) return;
        job->SetSystemPaused(true);
        PostThreadState(tsPaused, job.get(), progress_to_report(job->GetProgress()));
        --running;
        if (running == aTargetRunningCount) stop = true;
      });
    }
  } else {
    bool user_paused = false;
    FRunningQueue.Scan([&](TGenericThreadPtr& job, bool& stop) {
      if (is_user_paused(*job)) {
        user_paused = true;
        stop = true;
      }
    });
    if (!user_paused) {
      auto try_resume = [&](SThreadMemoryForecaset kinds) {
        bool resumed = false;
        for (EMF kind : {EMF::tmfDecrease, EMF::tmfStable, EMF::tmfIncrease, EMF::tmfUnknown}) {
          if (resumed) break;
          if (!kinds.empty() && !kinds.contains(kind)) continue;
          FRunningQueue.Scan([&](TGenericThreadPtr& job, bool& stop) {
            if (job->ThreadState() != tsPaused || forecast_of(*job) != kind) return;
            // The first paused job of the kind is the one tried.
            stop = true;
            job->SetSystemPaused(false);
            if (job->Resume()) {
              PostThreadState(tsRunning, job.get(), progress_to_report(job->GetProgress()));
              resumed = true;
            }
          });
        }
        return resumed;
      };
      if (!try_resume(aMemoryForeCasts)) try_resume({});
    }
  }

  running = 0;
  paused = 0;
  FRunningQueue.Scan([&](TGenericThreadPtr& job, bool&) {
    if (job->ThreadState() == tsRunning || is_user_paused(*job)) ++running;
    if (is_system_paused(*job)) ++paused;
  });
  aRunning = running;
  aPaused = paused;
}

void TLinkedThreadQueuer::AbstractHandling() {
  switch (QueueState()) {
    case TQS::GTQS_Running: {
      CheckDelayRequested();
      int64_t used = 0;
      int64_t available = 0;
      if (!ReadMemory(used, available)) return;
      SThreadMemoryForecaset forecasts{EMF::tmfDecrease, EMF::tmfStable};
      const int64_t min_avg = MinAvgMem();
      int32_t paused = 0;
      if (MemoryWarning()) {
        if (available > 2 * min_avg) {
          if (FLapsers.IsEnoughTimePassed(kLaunchLapser) || FLapsers.IsEnoughTimePassed(kResumeLapser)) {
            FLapsers.Restart({kResumeLapser});
            FWarningModeRunningCount = std::min(FWarningModeRunningCount + 1, MaxRunningThreads());
            if (available > 3 * min_avg) forecasts.include(EMF::tmfIncrease);
          }
        } else if (available <= MemoryWarningThreshold() && FWarningModeRunningCount >= 2) {
          FWarningModeRunningCount = 1;
        }
        EnforceRunningCount(FWarningModeRunningCount, FWarningModeRunningCount, paused, forecasts);
        SetMemoryWarning(paused > 0);
      } else if (available < MemoryWarningThreshold()) {
        int32_t scratch = 0;
        EnforceRunningCount(FWarningModeRunningCount, scratch, paused, forecasts);
        SetMemoryWarning(paused > 0);
      }
      break;
    }
    case TQS::GTQS_UserCancelled:
    case TQS::GTQS_ConvertError:
    case TQS::GTQS_ShuttingDown:
      // Cancelling must be able to resume and stop every paused job.
      if (MemoryWarning()) SetMemoryWarning(false);
      FRunningQueue.Scan([](TGenericThreadPtr& job, bool&) { job->SetSystemPaused(false); });
      break;
    default:
      break;
  }
}

}  // namespace qel
