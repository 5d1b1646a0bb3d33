#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace qel {

int thread_priority_nice(TThreadPriority priority) {
  switch (priority) {
    case TThreadPriority::tpIdle:
      return 19;
    case TThreadPriority::tpLowest:
      return 15;
    case TThreadPriority::tpLower:
      return 5;
    default:
      return 0;
  }
}

int current_thread_nice() {
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, tid);
  return errno != 0 ? 0 : nice;
}

bool lower_current_thread_priority(TThreadPriority priority) {
  const int wanted = thread_priority_nice(priority);
  if (current_thread_nice() >= wanted) return true;
  // On Linux the nice value of PRIO_PROCESS with a thread id applies to that thread.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  return ::setpriority(PRIO_PROCESS, tid, wanted) == 0;
}

}  // namespace qel
