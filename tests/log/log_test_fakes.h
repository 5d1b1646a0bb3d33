// Small stand-ins for the objects events talk to (a group that is also a
// root, a dispatcher that records what it receives), enough to exercise the
// event alone.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/log_engine.h"
#include "log/log_context.h"
#include "log/log_group.h"
#include "log/log_objects.h"
#include "platform/thread_ident.h"

namespace qel::test {

// Waits until the tick counter has moved, so that a stopwatch started and
// stopped around it has a non-zero lap.
inline void spin_one_tick() {
  const int64_t start = THRTimeStamp::GetTimeStamp().Ticks;
  while (THRTimeStamp::GetTimeStamp().Ticks == start) {
  }
}

// A context with a name and a prefix.
inline std::shared_ptr<TLogContext> make_context(std::string_view prefix) {
  auto c = TLogContext::Create();
  c->set_name(prefix);
  c->set_prefix(prefix);
  return c;
}

// A root without session header or footer lines. Tests clear it at the end,
// which breaks the parent-child reference cycles.
inline std::shared_ptr<TLogRoot> quiet_root() {
  auto root = TLogRoot::Create();
  root->set_header("");
  root->set_footer("");
  return root;
}

// Records every pushed event; answers true.
class RecordingDispatcher : public ILogDispatcher {
 public:
  std::mutex lock;
  std::vector<ILogEventRef> events;
  std::vector<std::string> files;
  std::vector<ILogGroupRef> groups;
  int contexts = 0;
  int categories = 0;
  int flushes = 0;
  int shutdowns = 0;

  Tlog_kinds ignored_kinds() override { return {}; }
  void set_ignored_kinds(Tlog_kinds) override {}
  Tlog_kinds trigger_kinds() override { return {}; }
  void set_trigger_kinds(Tlog_kinds) override {}
  int64_t dispatched_count() override { return static_cast<int64_t>(events.size()); }
  ILogRootRef root() override { return nullptr; }
  bool push_event(const ILogEventRef& event) override {
    std::lock_guard g(lock);
    events.push_back(event);
    return true;
  }
  bool push_group(const ILogGroupRef& group) override {
    std::lock_guard g(lock);
    groups.push_back(group);
    return true;
  }
  bool push_category(const ILogCategoryRef&) override {
    ++categories;
    return false;
  }
  bool push_context(const ILogContextRef&) override {
    ++contexts;
    return false;
  }
  void flush() override { ++flushes; }
  void shutdown(bool, bool) override { ++shutdowns; }
  bool used_filelist(std::vector<std::string>& list) override {
    if (files.empty()) return false;
    list.insert(list.end(), files.begin(), files.end());
    return true;
  }
};

// Registers a recording dispatcher for the lifetime of a test.
struct ScopedDispatcher {
  std::shared_ptr<RecordingDispatcher> d = std::make_shared<RecordingDispatcher>();
  ScopedDispatcher() { log_register_dispatcher(d); }
  ~ScopedDispatcher() { log_unregister_dispatcher(d); }
};

}  // namespace qel::test
