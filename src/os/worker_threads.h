// The owner of the worker threads whose objects may go before them: a log
// dispatcher's writer, a child runner, a process watcher, a queued job, the two
// sides of a buffer queue, a thread timer. Such an object can be released (or
// destroyed by its own callback) while its thread still runs, so it cannot join
// that thread itself. The threads start here instead: this process-wide owner
// counts them and joins every one of them, so that the program's end (the
// logging engine's stop) can wait until none is left.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>

namespace qel {

// Runs body on a new worker thread and returns the thread's id. What body
// raises is logged and ends the thread; what body holds is released before the
// thread counts as ended. Raises std::system_error when no thread can be made.
// Ended workers are joined by the next start and by join_workers.
std::thread::id start_worker(std::function<void()> body);

// Workers started and not yet ended (the calling one included).
size_t live_workers();

// Waits up to limit until every worker except the calling one has ended, then
// joins the ended ones. True when no other worker is left.
bool join_workers(std::chrono::milliseconds limit);

}  // namespace qel
