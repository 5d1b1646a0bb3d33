// The conversion queue: jobs linked to a source that does the work (IThreadable),
// launched one after another with a minimum delay, only while enough memory is free,
// and paused (those whose memory grows first) when memory runs short.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/rtl_interface.h"
#include "core/time_utils.h"
#include "os/utils_threading_queuer_base.h"
#include "platform/memory_status.h"

namespace qel {

class TLinkedThread;

// What a conversion job's source offers the queue. Everything but Execute is called
// from the queue thread while Execute runs on the job's thread, so the source makes
// those calls safe from another thread.
class IThreadable : public IInterface {
 public:
  virtual TLinkedThread* AssociatedThread() const = 0;
  virtual std::string DisplayName() const = 0;
  // Why the source asks for a delay.
  virtual std::string DelayReason() const = 0;
  // A pause (ms) the queue keeps before the next launch; 0 for none.
  virtual uint32_t RequestedDelay() const = 0;
  // Memory (MiB) the source expects to need; 0 for unknown.
  virtual int64_t ReservedMemory() const = 0;
  virtual void SetAssociatedThread(TLinkedThread* aThread) = 0;
  virtual void SetDisplayName(const std::string& aName) = 0;
  virtual void SetRequestedDelay(uint32_t aMilliseconds) = 0;
  virtual void SetReservedMemory(int64_t aMiB) = 0;
  // The work, on the job's thread; true for success.
  virtual bool Execute() = 0;
  // Asks the running work to stop; true when accepted.
  virtual bool Cancel() = 0;
  virtual bool Pause() = 0;
  virtual bool Resume() = 0;
  // 0..1.
  virtual double Progress() = 0;
  virtual double EncodingFps() = 0;
  virtual TDateTime StartTime() = 0;
};
using IThreadablePtr = std::shared_ptr<IThreadable>;

// A job's expected memory trend.
enum class EThreadMemoryForecaset : uint8_t { tmfDecrease = 0, tmfStable = 1, tmfIncrease = 2, tmfUnknown = 3 };

// A set of trends, one bit per value.
class SThreadMemoryForecaset {
 public:
  constexpr SThreadMemoryForecaset() = default;
  constexpr SThreadMemoryForecaset(std::initializer_list<EThreadMemoryForecaset> kinds) {
    for (auto k : kinds) include(k);
  }
  constexpr void include(EThreadMemoryForecaset k) { bits_ |= static_cast<uint8_t>(1u << static_cast<unsigned>(k)); }
  constexpr bool contains(EThreadMemoryForecaset k) const { return (bits_ >> static_cast<unsigned>(k)) & 1u; }
  constexpr bool empty() const { return bits_ == 0; }

 private:
  uint8_t bits_ = 0;
};

class TLinkedThreadQueuer;

// One conversion job: forwards the job operations to its source.
class TLinkedThread final : public TGenericThread {
 public:
  // Links the source (which learns its job through AssociatedThread).
  TLinkedThread(TLinkedThreadQueuer* aOwner, IThreadablePtr aSource, double aTotalDuration, void* aVisuNode);
  ~TLinkedThread() override;

  // Unlinks the source.
  void RemoveSource();
  bool GetSource(IThreadablePtr& oSource) const;

  int32_t LowDelay() const;
  int32_t HighDelay() const;
  int32_t ThreadLaunchDelay() const;
  // The source's name, "No linked source" without one.
  std::string ThreadDisplayName() const;
  bool LockLaunch() const { return FLockLaunch.load(); }
  void SetLockLaunch(bool aValue) { FLockLaunch.store(aValue); }
  EThreadMemoryForecaset MemoryForecast() const { return FMemoryForecast.load(); }
  void SetMemoryForecast(EThreadMemoryForecaset aValue) { FMemoryForecast.store(aValue); }
  TLinkedThreadQueuer* Queuer() const;

 protected:
  bool DoCancel() override;
  bool DoPause() override;
  bool DoResume() override;
  double DoGetProgress() override;
  double DoGetFps() override;
  TDateTime DoGetStartTime() override;
  bool DoExecute() override;
  const void* GetSourceAsObject() const override;

 private:
  IThreadablePtr Source() const;

  mutable std::mutex source_lock_;
  IThreadablePtr FSource;
  std::atomic<bool> FLockLaunch{false};
  std::atomic<EThreadMemoryForecaset> FMemoryForecast{EThreadMemoryForecaset::tmfUnknown};
};

// Reads the process's memory figures; false when they cannot be read.
using TMemoryProbe = std::function<bool(TMemoryStatus& status)>;

// The memory-aware conversion queue.
class TLinkedThreadQueuer final : public TGenericThreadQueuer {
 public:
  // clock and memory: where "now" and the memory figures come from (the steady clock
  // and the system's figures when empty).
  explicit TLinkedThreadQueuer(TLapClockSource clock = {}, TMemoryProbe memory = {});
  ~TLinkedThreadQueuer() override;

  // Makes a job for the source and queues it; nothing once the queuer shuts down. The
  // job lives until its final report has been handled on the main thread.
  TLinkedThread* Post(IThreadablePtr aSource, double aTotalDuration, void* aVisuNode);

  int32_t WaitTimeBetweenThreads() const { return FWaitTimeBetweenThreads.load(); }
  void SetWaitTimeBetweenThreads(int32_t v) { FWaitTimeBetweenThreads.store(v); }
  int32_t LowDelay() const { return FLowDelay.load(); }
  void SetLowDelay(int32_t v) { FLowDelay.store(v); }
  int32_t HighDelay() const { return FHighDelay.load(); }
  void SetHighDelay(int32_t v) { FHighDelay.store(v); }
  int32_t ReservedMemory() const { return FReservedMemory.load(); }
  void SetReservedMemory(int32_t v) { FReservedMemory.store(v); }
  int32_t MinAvgMem() const { return FMinAvgMem.load(); }
  void SetMinAvgMem(int32_t v) { FMinAvgMem.store(v); }
  int32_t MemoryWarningThreshold() const { return FMemoryWarningThreshold.load(); }
  void SetMemoryWarningThreshold(int32_t v) { FMemoryWarningThreshold.store(v); }
  bool AllowLockLaunch() const { return FAllowLockLaunch.load(); }
  void SetAllowLockLaunch(bool v) { FAllowLockLaunch.store(v); }
  int32_t ActiveCount() const { return FActiveCount.load(); }

  // Memory figures cannot be read, or available memory is below MinAvgMem.
  bool CriticalMemoryError();
  // A running job holds the launch lock (only when the queue allows launch locks).
  bool LockLaunch();
  std::string Description() const;

  // All figures in MiB; false (all 0) when the memory figures cannot be read.
  bool GetMemoryInfo(int32_t& aUsed, int32_t& aUsedPlusReserved, int32_t& aAvailable,
                     int32_t& aAvailableMinusReserved, int32_t& aAveragePerJob, int32_t& aLargestReservation);
  // At least aMilliseconds remain before the next launch afterwards.
  void ExtendLaunchDelay(int32_t aMilliseconds);
  // The verdict for a job: 1 launch, 2 to 5 not now, 6 and 7 cancel it, 0 undecided.
  int GetLaunchDecision(TGenericThread& aJob) override;

 protected:
  void HandleThreadMessage(WindowId aHandle, TMessage& aMsg) override;
  bool CanRunMoreThreads() override;
  void SetMemoryWarning(bool aValue) override;
  void RestartLaunchDelay() override { ExtendLaunchDelay(WaitTimeBetweenThreads()); }
  void AbstractHandling() override;

 private:
  bool ReadMemory(int64_t& aUsedMiB, int64_t& aAvailableMiB);
  void CheckDelayRequested();
  void EnforceRunningCount(int32_t aTargetRunningCount, int32_t& aRunning, int32_t& aPaused,
                           SThreadMemoryForecaset aMemoryForeCasts);

  TMemoryProbe memory_;
  std::atomic<int32_t> FWaitTimeBetweenThreads{4000};
  std::atomic<int32_t> FUsedMemoryAtStart{0};
  std::atomic<int32_t> FAvailableMemoryAtStart{0};
  std::atomic<int32_t> FActiveCount{0};
  std::atomic<bool> FThreadFinished{false};
  std::atomic<int32_t> FLowDelay{1000};
  std::atomic<int32_t> FHighDelay{10000};
  std::atomic<int32_t> FReservedMemory{500};
  std::atomic<int32_t> FMinAvgMem{300};
  int32_t FWarningModeRunningCount = 1;  // queue thread only
  std::atomic<int32_t> FMemoryWarningThreshold{500};
  std::atomic<bool> FAllowLockLaunch{false};
  TTimeElapses FLapsers;  // queue thread only
};

}  // namespace qel
