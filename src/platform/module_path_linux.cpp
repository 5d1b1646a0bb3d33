#include "platform/module_path.h"

#include <dlfcn.h>

#include "platform/file_system.h"

namespace qel {

std::string executable_path() { return fs_read_link("/proc/self/exe"); }

std::string executable_restart_path() { return "/proc/self/exe"; }

std::string shared_object_path(const void* address) {
  Dl_info info{};
  if (!address || !::dladdr(address, &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

}  // namespace qel
