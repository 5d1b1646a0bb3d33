// The operating system's cryptographic random source.
#pragma once

#include <cstddef>

namespace qel {

// Fills size bytes from the kernel's random generator, waiting for it to be
// seeded at boot if need be. Returns 0, or the errno value when the source
// failed; a failure leaves the buffer's content unspecified.
int secure_random_fill(void* buf, size_t size);

}  // namespace qel
