#include "os/worker_threads.h"

#include <condition_variable>
#include <exception>
#include <iterator>
#include <list>
#include <mutex>
#include <string>

#include "core/rtl_exceptions.h"
#include "os/os_log_hook.h"

namespace qel {
namespace {

struct TWorker {
  std::thread thread;
  std::thread::id id;
  bool ended = false;
};

struct TWorkers {
  std::mutex lock;
  std::condition_variable changed;  // a worker ended
  std::list<TWorker> list;          // started and not joined yet
  size_t live = 0;
};

// Never destroyed: a worker still ending while the program exits always finds it.
TWorkers& workers() {
  static TWorkers* const instance = new TWorkers;
  return *instance;
}

// Moves the ended workers (never the calling thread) out of the list; joined
// afterwards, outside the lock.
std::list<TWorker> take_ended(TWorkers& w) {
  std::list<TWorker> ended;
  const std::thread::id me = std::this_thread::get_id();
  for (auto it = w.list.begin(); it != w.list.end();) {
    auto next = std::next(it);
    if (it->ended && it->id != me) ended.splice(ended.end(), w.list, it);
    it = next;
  }
  return ended;
}

void join_ended(std::list<TWorker>& ended) {
  for (TWorker& worker : ended)
    if (worker.thread.joinable()) worker.thread.join();
}

void run_worker(TWorkers& w, std::list<TWorker>::iterator self, std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    os_log("A worker thread ended with an exception: " + exception_text(std::current_exception()));
  }
  // Whatever the body holds (often the last reference to its object) goes
  // before anyone waiting for the workers is told that this one has ended.
  body = nullptr;
  std::lock_guard<std::mutex> guard(w.lock);
  self->ended = true;
  --w.live;
  w.changed.notify_all();
}

}  // namespace

std::thread::id start_worker(std::function<void()> body) {
  TWorkers& w = workers();
  std::list<TWorker> ended;
  std::thread::id id;
  std::exception_ptr failure;
  {
    std::lock_guard<std::mutex> guard(w.lock);
    ended = take_ended(w);
    w.list.emplace_back();
    const auto self = std::prev(w.list.end());
    try {
      // The worker reads its entry only under the lock, so it sees the thread stored.
      self->thread = std::thread([&w, self, body = std::move(body)]() mutable { run_worker(w, self, body); });
      self->id = id = self->thread.get_id();
      ++w.live;
    } catch (...) {
      w.list.erase(self);
      failure = std::current_exception();
    }
  }
  join_ended(ended);
  if (failure) std::rethrow_exception(failure);
  return id;
}

size_t live_workers() {
  TWorkers& w = workers();
  std::lock_guard<std::mutex> guard(w.lock);
  return w.live;
}

bool join_workers(std::chrono::milliseconds limit) {
  TWorkers& w = workers();
  const std::thread::id me = std::this_thread::get_id();
  std::list<TWorker> ended;
  bool none_left = false;
  {
    std::unique_lock<std::mutex> lock(w.lock);
    size_t own = 0;
    for (const TWorker& worker : w.list)
      if (!worker.ended && worker.id == me) own = 1;
    none_left = w.changed.wait_for(lock, limit, [&] { return w.live <= own; });
    ended = take_ended(w);
  }
  join_ended(ended);
  return none_left;
}

}  // namespace qel
