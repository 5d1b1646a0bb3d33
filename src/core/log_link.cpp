#include "core/log_link.h"

#include <cstdio>
#include <mutex>
#include <string>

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

void log_link_warning(std::string_view text) noexcept {
  // Called from catch blocks and destructors: a failing log must not raise.
  try {
    if (ILogGroupLinkPtr root = log_link_root()) {
      root->AddLog(kLogLinkWarningKind, text);
      return;
    }
    std::string line(text);
    line += '\n';
    std::fputs(line.c_str(), stderr);
  } catch (...) {
  }
}

}  // namespace qel
