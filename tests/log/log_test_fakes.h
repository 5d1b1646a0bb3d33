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

class FakeContext : public virtual ILogContext {
 public:
  FakeContext(uint32_t uid, std::string prefix) : uid_(uid), prefix_(std::move(prefix)) {}
  uint32_t uid() override { return uid_; }
  std::string category() override { return {}; }
  std::string name() override { return prefix_; }
  std::string prefix() override { return prefix_; }
  void save_to_json(TLogJson&, bool) override {}
  void load_from_json(const TLogJson&) override {}
  void save_to_stream(TStream&, bool) override {}

 private:
  uint32_t uid_;
  std::string prefix_;
};

class FakeContextDictionary : public ILogContextDictionary {
 public:
  std::map<uint32_t, ILogContextRef> items;
  bool find(uint32_t aid, ILogContextRef& context) override {
    const auto it = items.find(aid);
    context = it == items.end() ? nullptr : it->second;
    return context != nullptr;
  }
};

// A group: a child list and a discard set.
class FakeGroup : public TLogEvent, public virtual ILogGroup {
 public:
  FakeGroup() : TLogEvent(OrphanTag{}, LK_GROUP, 0) {}

  std::vector<ILogEventRef> children;
  std::vector<std::shared_ptr<FakeGroup>> subgroups;
  Tlog_kinds discard;
  std::string id = "root";

  void clear() {
    for (auto& child : children) {
      if (auto e = std::dynamic_pointer_cast<TLogEvent>(child)) e->set_parent(nullptr);
    }
    children.clear();
  }

  int32_t child_count() override { return static_cast<int32_t>(children.size()); }
  std::string group_id() override { return id; }
  int32_t event_index(const ILogEventRef& event) override {
    for (size_t i = 0; i < children.size(); ++i) {
      if (children[i] == event) return static_cast<int32_t>(i);
    }
    return -1;
  }
  bool event_remove(const ILogEventRef& event) override {
    const auto it = std::find(children.begin(), children.end(), event);
    if (it == children.end()) return false;
    children.erase(it);
    return true;
  }
  bool find_group(uint32_t uid, ILogGroupRef& group) override {
    if (uid == this->uid()) {
      group = std::dynamic_pointer_cast<ILogGroup>(shared_from_this());
      return true;
    }
    for (auto& g : subgroups) {
      if (g->uid() == uid) {
        group = g;
        return true;
      }
    }
    return false;
  }
  bool item_add(const ILogEventRef& event, bool) override {
    if (discard.contains(event->log_type())) return false;
    children.push_back(event);
    event->set_parent(std::dynamic_pointer_cast<ILogGroup>(shared_from_this()));
    return true;
  }
  bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view text, std::string_view) override {
    auto e = TLogEvent::CreateOrphan(kind);
    e->AddLogText(text);
    le = e;
    return item_add(le, false);
  }
  bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, TFormatArgs args,
              std::string_view) override {
    auto e = TLogEvent::CreateOrphan(kind);
    e->AddLogText(fmt, args);
    le = e;
    return item_add(le, false);
  }
  ILogEventRef AddExceptionLog(const std::exception& E, std::string_view text, bool and_commit) override {
    auto e = TLogEvent::CreateOrphan(LK_EXCEPTION);
    e->AddLogText(text);
    e->AddLogText(E.what());
    if (item_add(e, false) && and_commit) e->commit();
    return e;
  }
  ILogGroupRef new_group(std::string_view name) override {
    auto g = std::make_shared<FakeGroup>();
    g->id = std::string(name);
    subgroups.push_back(g);
    item_add(g, false);
    return g;
  }
};

// A group that is a root: the printing settings and check strings.
class FakeRoot : public FakeGroup, public virtual ILogRoot {
 public:
  static std::shared_ptr<FakeRoot> Make() { return std::make_shared<FakeRoot>(); }

  int indent = 4;
  TFormatSettings settings = log_default_format_settings();
  std::map<int, std::string> checks;
  std::shared_ptr<FakeContextDictionary> contexts = std::make_shared<FakeContextDictionary>();

  ILogContextDictionaryRef context_dictionary() override { return contexts; }
  int32_t group_indent() override { return indent; }
  TFormatSettings format_settings() override { return settings; }
  std::string check_string(ECheckValue value) override {
    const auto it = checks.find(value);
    return it != checks.end() ? it->second : log_check_glyphs[value];
  }
  void set_group_indent(int32_t value) override { indent = value; }
  void set_format_settings(const TFormatSettings& value) override { settings = value; }
  void set_check_string(ECheckValue value, std::string_view text) override { checks[value] = text; }

 protected:
  std::string_view log_class_name() const override { return "TLogRoot"; }
};

// Records every pushed event; answers true.
class RecordingDispatcher : public ILogDispatcher {
 public:
  std::mutex lock;
  std::vector<ILogEventRef> events;
  std::vector<std::string> files;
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
  bool push_group(const ILogGroupRef&) override { return true; }
  bool push_category(const ILogCategoryRef&) override { return false; }
  bool push_context(const ILogContextRef&) override { return false; }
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
