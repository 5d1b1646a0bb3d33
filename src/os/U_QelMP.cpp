#include "os/U_QelMP.h"

#include "os/os_log_hook.h"
#include "platform/cpu_affinity.h"

namespace qel {
namespace {

constexpr int32_t kMaxThreads = 32;

// The pool whose worker runs on this thread, if any.
thread_local const TTaskPool* tls_worker_pool = nullptr;

}  // namespace

// ---------------------------------------------------------------------------------
// TBaseTask

TBaseTask::TBaseTask(int32_t id, int32_t count, TTaskProcRec proc) : Fid(id), FCount(count), FProc(std::move(proc)) {}

bool TBaseTask::get_private(void*) {
  std::lock_guard<std::mutex> lock(lock_);
  return Fpriv_size >= 0;
}

void TBaseTask::set_private(void*) {
  std::lock_guard<std::mutex> lock(lock_);
  Fpriv_size = 0;
}

std::string TBaseTask::getname() const {
  std::lock_guard<std::mutex> lock(lock_);
  return Fname;
}

void TBaseTask::setname(const std::string& aname) {
  std::lock_guard<std::mutex> lock(lock_);
  Fname = aname;
}

bool TBaseTask::completed() { return FCompleted.IsSet(); }

TWaitResult TBaseTask::waitfor(uint32_t TimeOutMs) {
  const TWaitResult r = FCompleted.WaitFor(TimeOutMs);
  if (r == TWaitResult::wrSignaled) {
    if (auto e = error()) std::rethrow_exception(e);
  }
  return r;
}

std::exception_ptr TBaseTask::error() const {
  std::lock_guard<std::mutex> lock(lock_);
  return error_;
}

void TBaseTask::SetProc(TTaskProcRec proc) {
  std::lock_guard<std::mutex> lock(lock_);
  FProc = std::move(proc);
}

void TBaseTask::execute() {
  TTaskProcRec proc;
  {
    std::lock_guard<std::mutex> lock(lock_);
    proc = FProc;
  }
  const ITaskPtr self = shared_from_this();
  std::exception_ptr error;
  try {
    if (proc) proc(self, Fid, getcount());
  } catch (...) {
    // The task still counts as finished; the waiter sees the exception.
    error = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> lock(lock_);
    error_ = error;
  }
  FCompleted.SetEvent();
  if (auto handler = OnComplete()) handler(self);
}

TTaskArray TBaseTask::tasks() { return TTaskArray{shared_from_this()}; }

bool TBaseTask::reset() {
  FCompleted.ResetEvent();
  std::lock_guard<std::mutex> lock(lock_);
  error_ = nullptr;
  return true;
}

TTaskCompletionEvent TBaseTask::OnComplete() const {
  std::lock_guard<std::mutex> lock(lock_);
  return FOnComplete;
}

void TBaseTask::SetOnComplete(TTaskCompletionEvent handler) {
  std::lock_guard<std::mutex> lock(lock_);
  FOnComplete = std::move(handler);
}

// ---------------------------------------------------------------------------------
// TSlicedTask

std::shared_ptr<TSlicedTask> TSlicedTask::create(int32_t nb_split, TTaskProcRec proc) {
  std::shared_ptr<TSlicedTask> task(new TSlicedTask());
  task->FCondvar = new_condvar();
  const std::weak_ptr<TSlicedTask> weak = task;
  for (int32_t i = 0; i < nb_split; ++i) {
    auto slice = std::make_shared<TBaseTask>(i, nb_split, proc);
    slice->SetOnComplete([weak](const ITaskPtr& s) {
      if (auto parent = weak.lock()) parent->slice_completed(s);
    });
    task->FSubTasks.push_back(std::move(slice));
  }
  return task;
}

bool TSlicedTask::get_private(void*) { return true; }
void TSlicedTask::set_private(void*) {}

std::string TSlicedTask::getname() const {
  std::lock_guard<std::mutex> lock(name_lock_);
  return Fname;
}

void TSlicedTask::setname(const std::string& aname) {
  std::lock_guard<std::mutex> lock(name_lock_);
  Fname = aname;
}

void TSlicedTask::slice_completed(const ITaskPtr& slice) {
  std::exception_ptr error;
  if (auto base = std::dynamic_pointer_cast<TBaseTask>(slice)) error = base->error();
  std::lock_guard<TCriticalSection> lock(FCompletionCountProtect);
  if (error && !error_) error_ = error;
  ++FCompletionCount;
  // Every waiter must see the end, not just one of them.
  if (FCompletionCount >= getcount()) FCondvar->wake_all();
}

bool TSlicedTask::completed() {
  std::lock_guard<TCriticalSection> lock(FCompletionCountProtect);
  return FCompletionCount >= getcount();
}

TWaitResult TSlicedTask::waitfor(uint32_t TimeOutMs) {
  std::exception_ptr error;
  {
    std::lock_guard<TCriticalSection> lock(FCompletionCountProtect);
    while (FCompletionCount < getcount()) {
      if (!FCondvar->sleep(FCompletionCountProtect, TimeOutMs) && FCompletionCount < getcount())
        return TWaitResult::wrTimeout;
    }
    error = error_;
  }
  if (error) std::rethrow_exception(error);
  return TWaitResult::wrSignaled;
}

void TSlicedTask::SetProc(TTaskProcRec proc) {
  for (auto& slice : FSubTasks) slice->SetProc(proc);
}

void TSlicedTask::execute() {
  for (auto& slice : FSubTasks) slice->execute();
}

bool TSlicedTask::reset() {
  std::lock_guard<TCriticalSection> lock(FCompletionCountProtect);
  // Restarting the count while slices still run would lose their completions and
  // leave a later wait hanging: only a finished task is reset.
  if (FCompletionCount < getcount()) return false;
  FCompletionCount = 0;
  error_ = nullptr;
  for (auto& slice : FSubTasks) slice->reset();
  return true;
}

TTaskCompletionEvent TSlicedTask::OnComplete() const {
  std::lock_guard<std::mutex> lock(name_lock_);
  return FOnComplete;
}

void TSlicedTask::SetOnComplete(TTaskCompletionEvent handler) {
  std::lock_guard<std::mutex> lock(name_lock_);
  FOnComplete = std::move(handler);
}

// ---------------------------------------------------------------------------------
// TThreadedExecutor

TThreadedExecutor::TThreadedExecutor(TTaskPool& aPool, int32_t aIndex, int cpu) : FPool(aPool), FIndex(aIndex) {
  FHandle = std::thread([this] { run(); });
  if (cpu >= 0 && pin_thread_to_cpu(FHandle.native_handle(), cpu)) pinned_cpu_ = cpu;
}

TThreadedExecutor::~TThreadedExecutor() { Terminate(); }

bool TThreadedExecutor::Exec(ITaskPtr Task) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (FTask || FTerminated) return false;
    FTask = std::move(Task);
  }
  FStart.notify_one();
  return true;
}

void TThreadedExecutor::run() {
  tls_worker_pool = &FPool;
  for (;;) {
    ITaskPtr task;
    {
      std::unique_lock<std::mutex> lock(lock_);
      FStart.wait(lock, [this] { return FTask || FTerminated; });
      // A task handed over just before termination still runs: its waiter expects it.
      if (!FTask) break;
      task = FTask;
    }
    try {
      task->execute();
    } catch (...) {
      // execute keeps the procedure's exceptions; anything else must not end the worker.
    }
    {
      std::lock_guard<std::mutex> lock(lock_);
      FTask.reset();
    }
    FPool.ReleaseExecutor();
    task.reset();
  }
  tls_worker_pool = nullptr;
}

void TThreadedExecutor::Terminate() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    FTerminated = true;
  }
  FStart.notify_one();
  if (FHandle.joinable()) FHandle.join();
}

// ---------------------------------------------------------------------------------
// TIdleWorkers

void TIdleWorkers::acquire() {
  std::unique_lock<std::mutex> lock(lock_);
  freed_.wait(lock, [this] { return count_ > 0; });
  --count_;
}

void TIdleWorkers::release() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    ++count_;
  }
  freed_.notify_one();
}

// ---------------------------------------------------------------------------------
// TTaskPool

TTaskPool::TTaskPool(int32_t anb_thread) { Fnb_thread = anb_thread > 0 ? anb_thread : get_max_threads(); }

TTaskPool::~TTaskPool() { ClosePool(); }

bool TTaskPool::DoInit() {
  if (Finitialized.load()) return true;
  std::lock_guard<std::mutex> lock(setup_lock_);
  if (Finitialized.load()) return true;
  const int32_t n = Fnb_thread.load();
  FTasks = std::make_unique<TThreadedQueueLinkedList<ITaskPtr>>();
  FTaskRunning = std::make_unique<TIdleWorkers>(n);
  // Worker i goes to the i-th processor the process may use, so a restricted process
  // keeps its workers inside its allowed set.
  const std::vector<int> cpus = allowed_cpus();
  for (int32_t i = 0; i < n; ++i) {
    const int cpu = cpus.empty() ? -1 : cpus[static_cast<size_t>(i) % cpus.size()];
    FExecutors.push_back(std::make_unique<TThreadedExecutor>(*this, i, cpu));
  }
  FCurrentExecutor = 0;
  FHandle = std::thread([this] { scheduler(); });
  std::lock_guard<std::mutex> state(state_lock_);
  Finitialized.store(true);
  return true;
}

void TTaskPool::ClosePool() {
  std::lock_guard<std::mutex> lock(setup_lock_);
  if (!Finitialized.load()) return;
  {
    // From here on every new task is refused, so nothing can queue behind the end
    // marker: the scheduler runs every task accepted before it.
    std::lock_guard<std::mutex> state(state_lock_);
    closing_ = true;
    FTasks->Enqueue(nullptr);
  }
  if (FHandle.joinable()) FHandle.join();
  {
    // Direct senders need live workers to hand their last slices to.
    std::unique_lock<std::mutex> state(state_lock_);
    direct_senders_done_.wait(state, [this] { return direct_senders_ == 0; });
  }
  FExecutors.clear();  // each one finishes its task and ends its worker
  FTasks.reset();
  FTaskRunning.reset();
  std::lock_guard<std::mutex> state(state_lock_);
  Finitialized.store(false);
  closing_ = false;
}

void TTaskPool::set_nb_thread(int32_t n) {
  std::lock_guard<std::mutex> lock(setup_lock_);
  if (Finitialized.load()) return;
  Fnb_thread = n > 0 ? n : get_max_threads();
}

bool TTaskPool::enqueue(const TTaskArray& tasks) {
  for (;;) {
    if (!DoInit()) return false;
    std::lock_guard<std::mutex> state(state_lock_);
    if (closing_) return false;
    // Closed between the set-up check and here: set it up again, as any later use does.
    if (!Finitialized.load()) continue;
    for (const auto& t : tasks) FTasks->Enqueue(t);
    return true;
  }
}

bool TTaskPool::AddTask(const ITaskPtr& aTask) { return enqueue(TTaskArray{aTask}); }

bool TTaskPool::AddTasks(const TTaskArray& aTasks) { return enqueue(aTasks); }

bool TTaskPool::begin_direct_send() {
  std::lock_guard<std::mutex> state(state_lock_);
  if (closing_ || !Finitialized.load()) return false;
  ++direct_senders_;
  return true;
}

void TTaskPool::end_direct_send() {
  std::lock_guard<std::mutex> state(state_lock_);
  if (--direct_senders_ == 0) direct_senders_done_.notify_all();
}

bool TTaskPool::on_worker_thread() const { return tls_worker_pool == this; }

ITaskPtr TTaskPool::ScheduleTask(TTaskProcRec proc, bool async) {
  auto task = std::make_shared<TBaseTask>(0, 1, std::move(proc));
  // A worker waiting for its own pool could wait for itself: it runs the task inline.
  if ((!async && on_worker_thread()) || !AddTask(task)) task->execute();
  if (!async) task->waitfor(kWaitForever);
  return task;
}

ITaskPtr TTaskPool::ScheduleSlicedTask(TTaskProcRec proc, int32_t nb_slice, bool async) {
  if (nb_slice <= 0) nb_slice = nb_thread();
  auto task = TSlicedTask::create(nb_slice, std::move(proc));
  if ((!async && on_worker_thread()) || !AddTasks(task->tasks())) task->execute();
  if (!async) task->waitfor(kWaitForever);
  return task;
}

bool TTaskPool::exec_sliced(ITaskPtr& task, TTaskProcRec proc, int32_t nb_slice, bool async) {
  if (nb_slice < 0) nb_slice = 0;
  auto sliced = std::dynamic_pointer_cast<TSlicedTask>(task);
  if (sliced && sliced->getcount() == nb_slice && sliced->reset()) {
    sliced->SetProc(std::move(proc));
  } else {
    sliced = TSlicedTask::create(nb_slice, std::move(proc));
    task = sliced;
  }
  if (async) {
    if (!AddTasks(sliced->tasks())) sliced->execute();  // the pool is closing
    return true;
  }
  if (on_worker_thread()) {
    sliced->execute();
  } else {
    if (!DoInit()) return false;
    const bool direct = begin_direct_send();
    for (const auto& slice : sliced->tasks()) {
      if (!direct || !SendTaskToExecutor(slice)) slice->execute();  // the pool is closing
    }
    if (direct) end_direct_send();
  }
  sliced->waitfor(kWaitForever);
  return true;
}

bool TTaskPool::SendTaskToExecutor(const ITaskPtr& Task) {
  if (!Finitialized.load() || FExecutors.empty()) return false;
  FTaskRunning->acquire();
  const uint32_t n = static_cast<uint32_t>(FExecutors.size());
  for (;;) {
    const uint32_t index = FCurrentExecutor.fetch_add(1) % n;
    if (FExecutors[index]->Exec(Task)) return true;
  }
}

void TTaskPool::ReleaseExecutor() { FTaskRunning->release(); }

std::vector<int> TTaskPool::worker_cpus() const {
  std::vector<int> cpus;
  for (const auto& e : FExecutors) cpus.push_back(e->pinned_cpu());
  return cpus;
}

void TTaskPool::scheduler() {
  for (;;) {
    ITaskPtr task;
    const TWaitResult r = FTasks->Dequeue(task, kWaitForever);
    if (r != TWaitResult::wrSignaled) {
      os_log("Dequeue error signaled");
      return;
    }
    if (!task) return;  // end marker
    if (!SendTaskToExecutor(task)) task->execute();
  }
}

// ---------------------------------------------------------------------------------
// Process-wide pool

int32_t count_processors() {
  static std::once_flag once;
  static int32_t count = 1;
  std::call_once(once, [] {
    const auto cpus = allowed_cpus();
    if (!cpus.empty()) count = static_cast<int32_t>(cpus.size());
  });
  return count;
}

int32_t get_max_threads() {
  const int32_t n = count_processors();
  return n < kMaxThreads ? n : kMaxThreads;
}

namespace {

std::shared_ptr<TTaskPool>& global_pool() {
  static std::shared_ptr<TTaskPool> pool;
  return pool;
}

std::once_flag& global_pool_once() {
  static std::once_flag once;
  return once;
}

}  // namespace

ITaskPoolPtr get_task_pool() {
  std::call_once(global_pool_once(), [] { global_pool() = std::make_shared<TTaskPool>(0); });
  return global_pool();
}

void close_task_pool() {
  get_task_pool()->ClosePool();
}

}  // namespace qel
