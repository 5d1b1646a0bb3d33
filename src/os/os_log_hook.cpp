#include "os/os_log_hook.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace qel {
namespace {

std::mutex& sink_lock() {
  static std::mutex m;
  return m;
}

TOsLogSink& sink_slot() {
  static TOsLogSink sink;
  return sink;
}

}  // namespace

TOsLogSink set_os_log_sink(TOsLogSink sink) {
  std::lock_guard<std::mutex> lock(sink_lock());
  TOsLogSink previous = std::move(sink_slot());
  sink_slot() = std::move(sink);
  return previous;
}

void os_log(std::string_view text) {
  TOsLogSink sink;
  {
    std::lock_guard<std::mutex> lock(sink_lock());
    sink = sink_slot();
  }
  if (sink) {
    sink(text);
    return;
  }
  std::string line(text);
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

}  // namespace qel
