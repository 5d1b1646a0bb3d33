#include "platform/thread_ident.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace qel {

uint64_t current_thread_id() {
  thread_local const uint64_t id = static_cast<uint64_t>(::syscall(SYS_gettid));
  return id;
}

}  // namespace qel
