#include "core/log_link.h"

#include <mutex>

namespace qel {
namespace {

std::mutex g_lock;
TLogRootProvider g_provider;

}  // namespace

TLogRootProvider set_log_link_root(TLogRootProvider provider) {
  std::lock_guard<std::mutex> lock(g_lock);
  std::swap(g_provider, provider);
  return provider;
}

ILogGroupLinkPtr log_link_root() {
  TLogRootProvider provider;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    provider = g_provider;
  }
  if (!provider) return nullptr;
  try {
    return provider();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace qel
