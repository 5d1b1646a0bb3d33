#include "platform/secure_random.h"

#include <sys/random.h>

#include <cerrno>

namespace qel {

int secure_random_fill(void* buf, size_t size) {
  auto* p = static_cast<unsigned char*>(buf);
  while (size > 0) {
    const ssize_t got = getrandom(p, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += got;
    size -= static_cast<size_t>(got);
  }
  return 0;
}

}  // namespace qel
