#include "platform/shared_library.h"

#include <dlfcn.h>
#include <link.h>

namespace qel {

TSharedLibraryHandle shared_library_open(const std::string& name, bool already_loaded) {
  if (name.empty()) return nullptr;
  return ::dlopen(name.c_str(), RTLD_NOW | (already_loaded ? RTLD_NOLOAD : 0));
}

void* shared_library_symbol(TSharedLibraryHandle library, const char* symbol) {
  if (!library || !symbol) return nullptr;
  return ::dlsym(library, symbol);
}

std::string shared_library_file(TSharedLibraryHandle library) {
  if (!library) return {};
  link_map* map = nullptr;
  if (::dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return {};
  return map->l_name;
}

}  // namespace qel
