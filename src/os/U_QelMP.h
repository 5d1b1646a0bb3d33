// The process-wide task pool: one worker per allowed processor, each pinned to its
// processor. A plain task runs one procedure once; a sliced task cuts one job into
// slices that run the same procedure in parallel, each knowing its slice index and the
// slice count, and the caller waits until every slice is done.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/rtl_interface.h"
#include "os/U_ThreadUtils.h"
#include "os/wait_result.h"

namespace qel {

class ITask;
using ITaskPtr = std::shared_ptr<ITask>;
using TTaskArray = std::vector<ITaskPtr>;

// The work of a task: called with the task, the slice index and the slice count.
using TTaskProcRec = std::function<void(const ITaskPtr& task, int32_t slice, int32_t count)>;
using TTaskCompletionEvent = std::function<void(const ITaskPtr& Sender)>;

class ITask : public IInterface {
 public:
  // The private block carries no data: get_private answers whether one exists.
  virtual bool get_private(void* priv) = 0;
  virtual void set_private(void* priv) = 0;
  virtual std::string getname() const = 0;
  virtual void setname(const std::string& aname) = 0;
  virtual bool completed() = 0;
  virtual int32_t getid() const = 0;
  virtual int32_t getcount() const = 0;
  // Waits up to TimeOutMs (kWaitForever: no limit) for the task to finish. When its
  // procedure raised, the exception is raised again here once the task has finished.
  virtual TWaitResult waitfor(uint32_t TimeOutMs) = 0;
  virtual void SetProc(TTaskProcRec proc) = 0;
  // Runs the task on the calling thread; an exception of the procedure is kept for
  // `waitfor`, never raised here.
  virtual void execute() = 0;
  // The units the pool must run for this task.
  virtual TTaskArray tasks() = 0;
  virtual bool reset() = 0;
  virtual TTaskCompletionEvent OnComplete() const = 0;
  virtual void SetOnComplete(TTaskCompletionEvent handler) = 0;
};

class TBaseTask : public ITask, public std::enable_shared_from_this<TBaseTask> {
 public:
  TBaseTask(int32_t id, int32_t count, TTaskProcRec proc);

  bool get_private(void* priv) override;
  void set_private(void* priv) override;
  std::string getname() const override;
  void setname(const std::string& aname) override;
  bool completed() override;
  int32_t getid() const override { return Fid; }
  int32_t getcount() const override { return FCount; }
  TWaitResult waitfor(uint32_t TimeOutMs) override;
  void SetProc(TTaskProcRec proc) override;
  void execute() override;
  TTaskArray tasks() override;
  bool reset() override;
  TTaskCompletionEvent OnComplete() const override;
  void SetOnComplete(TTaskCompletionEvent handler) override;

  // The exception the procedure raised in its last run, null when none.
  std::exception_ptr error() const;

 private:
  mutable std::mutex lock_;
  std::string Fname;
  const int32_t Fid;
  const int32_t FCount;
  TEvent FCompleted{true, false};
  TTaskProcRec FProc;
  int32_t Fpriv_size = 0;
  TTaskCompletionEvent FOnComplete;
  std::exception_ptr error_;
};

class TSlicedTask : public ITask, public std::enable_shared_from_this<TSlicedTask> {
 public:
  // Use `create`: the slices report back to the task through a weak reference.
  static std::shared_ptr<TSlicedTask> create(int32_t nb_split, TTaskProcRec proc);

  bool get_private(void* priv) override;
  void set_private(void* priv) override;
  std::string getname() const override;
  void setname(const std::string& aname) override;
  bool completed() override;
  int32_t getid() const override { return 0; }
  int32_t getcount() const override { return static_cast<int32_t>(FSubTasks.size()); }
  TWaitResult waitfor(uint32_t TimeOutMs) override;
  void SetProc(TTaskProcRec proc) override;
  void execute() override;
  TTaskArray tasks() override { return FSubTasks; }
  bool reset() override;
  TTaskCompletionEvent OnComplete() const override;
  void SetOnComplete(TTaskCompletionEvent handler) override;

 private:
  TSlicedTask() = default;
  void slice_completed(const ITaskPtr& slice);

  mutable std::mutex name_lock_;
  std::string Fname;
  TTaskCompletionEvent FOnComplete;
  TTaskArray FSubTasks;
  ICondVarPtr FCondvar;
  int32_t FCompletionCount = 0;
  TCriticalSection FCompletionCountProtect;
  std::exception_ptr error_;  // the first slice error since the last reset
};

class TTaskPool;

// One worker thread of the pool, pinned to one processor.
class TThreadedExecutor {
 public:
  TThreadedExecutor(TTaskPool& aPool, int32_t aIndex, int cpu);
  ~TThreadedExecutor();
  TThreadedExecutor(const TThreadedExecutor&) = delete;
  TThreadedExecutor& operator=(const TThreadedExecutor&) = delete;

  // Hands the task to this worker when it is idle; false when busy.
  bool Exec(ITaskPtr Task);
  void Terminate();
  int32_t index() const { return FIndex; }
  // The processor this worker was pinned to (-1 when pinning was refused).
  int pinned_cpu() const { return pinned_cpu_; }

 private:
  void run();

  TTaskPool& FPool;
  const int32_t FIndex;
  std::mutex lock_;
  std::condition_variable FStart;
  ITaskPtr FTask;
  bool FTerminated = false;
  int pinned_cpu_ = -1;
  std::thread FHandle;
};

class ITaskPool : public IInterface {
 public:
  virtual bool DoInit() = 0;
  virtual void ClosePool() = 0;
  virtual void set_nb_thread(int32_t n) = 0;
  virtual int32_t nb_thread() const = 0;
  virtual bool AddTask(const ITaskPtr& aTask) = 0;
  virtual bool AddTasks(const TTaskArray& aTasks) = 0;
  virtual ITaskPtr ScheduleTask(TTaskProcRec proc, bool async) = 0;
  virtual ITaskPtr ScheduleSlicedTask(TTaskProcRec proc, int32_t nb_slice, bool async) = 0;
  // Runs proc over nb_slice slices (a task of the same slice count that has finished
  // is reused, otherwise `task` receives a new one). Synchronous unless async; a
  // synchronous call from one of this pool's workers runs the slices inline. False
  // when the pool could not be set up. Raises the first slice error of a synchronous run.
  virtual bool exec_sliced(ITaskPtr& task, TTaskProcRec proc, int32_t nb_slice, bool async) = 0;
};
using ITaskPoolPtr = std::shared_ptr<ITaskPool>;

// The pool's count of idle workers. A mutex and a condition variable rather than
// std::counting_semaphore: GCC 12's semaphore can miss a wake-up (a waiter that saw
// a unit taken and given back sleeps on although a unit is free), which stalls the
// scheduler with every worker idle.
class TIdleWorkers {
 public:
  explicit TIdleWorkers(int32_t count) : count_(count) {}
  void acquire();
  void release();

 private:
  std::mutex lock_;
  std::condition_variable freed_;
  int32_t count_;
};

class TTaskPool final : public ITaskPool {
 public:
  // anb_thread <= 0: the process-wide worker count.
  explicit TTaskPool(int32_t anb_thread = 0);
  ~TTaskPool() override;

  bool DoInit() override;
  void ClosePool() override;
  void set_nb_thread(int32_t n) override;
  int32_t nb_thread() const override { return Fnb_thread.load(); }
  // False when the pool is closing (or a set-up failed): the tasks were not queued
  // and will not run unless the caller runs them.
  bool AddTask(const ITaskPtr& aTask) override;
  bool AddTasks(const TTaskArray& aTasks) override;
  // A task the closing pool refuses runs on the calling thread instead: it is never lost.
  ITaskPtr ScheduleTask(TTaskProcRec proc, bool async) override;
  ITaskPtr ScheduleSlicedTask(TTaskProcRec proc, int32_t nb_slice, bool async) override;
  bool exec_sliced(ITaskPtr& task, TTaskProcRec proc, int32_t nb_slice, bool async) override;

  // Waits for an idle worker and hands it the task; false when the pool is not set up.
  // The caller keeps the pool from closing meanwhile (the scheduler thread, or a
  // direct sender registered with begin_direct_send).
  bool SendTaskToExecutor(const ITaskPtr& Task);
  void ReleaseExecutor();
  bool initialized() const { return Finitialized.load(); }
  // The processors the workers were pinned to, by worker index (for diagnostics).
  std::vector<int> worker_cpus() const;
  // True on one of this pool's worker threads.
  bool on_worker_thread() const;

 private:
  void scheduler();
  // Queues the tasks, all or none; false when the pool is closing.
  bool enqueue(const TTaskArray& tasks);
  // A caller handing slices straight to the workers registers, so close keeps the
  // workers until it is done; false when the pool is closing or closed.
  bool begin_direct_send();
  void end_direct_send();

  std::mutex setup_lock_;  // serialises set-up and close; late callers wait for set-up
  // Guards closing_, direct_senders_, and the queue against close: a task is queued
  // only before the end marker, so the scheduler runs it before the pool goes away.
  std::mutex state_lock_;
  std::condition_variable direct_senders_done_;
  bool closing_ = false;
  int32_t direct_senders_ = 0;
  std::vector<std::unique_ptr<TThreadedExecutor>> FExecutors;
  std::atomic<uint32_t> FCurrentExecutor{0};
  std::unique_ptr<TThreadedQueueLinkedList<ITaskPtr>> FTasks;
  std::unique_ptr<TIdleWorkers> FTaskRunning;
  std::thread FHandle;
  std::atomic<bool> Finitialized{false};
  std::atomic<int32_t> Fnb_thread{0};
};

// The number of processors the process may run on (1 when unknown), counted once.
int32_t count_processors();
// The process-wide worker count: the processor count limited to 32.
int32_t get_max_threads();
// The process-wide pool, made on first use.
ITaskPoolPtr get_task_pool();
// Closes the process-wide pool (at program end); a later use sets it up again.
void close_task_pool();

}  // namespace qel
