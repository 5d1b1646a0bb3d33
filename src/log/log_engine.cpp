#include "log/log_engine.h"

#include <mutex>
#include <shared_mutex>

namespace qel {

std::string log_module_name;
std::string log_module_version;
uint32_t log_process_id = 0;
std::atomic<uint32_t> log_uid_counter{0};

namespace {

struct DispatcherRegistry {
  std::shared_mutex lock;
  std::vector<ILogDispatcherRef> items;
};

DispatcherRegistry& registry() {
  static DispatcherRegistry r;
  return r;
}

template <class Ref, class Push>
int push_all(const Ref& object, Push push) {
  auto& r = registry();
  std::shared_lock guard(r.lock);
  int taken = 0;
  for (const auto& d : r.items) {
    if (((*d).*push)(object)) ++taken;
  }
  return taken;
}

}  // namespace

void log_register_dispatcher(const ILogDispatcherRef& dispatcher) {
  if (!dispatcher) return;
  auto& r = registry();
  std::unique_lock guard(r.lock);
  for (const auto& d : r.items) {
    if (d == dispatcher) return;
  }
  r.items.push_back(dispatcher);
}

void log_unregister_dispatcher(const ILogDispatcherRef& dispatcher) {
  if (!dispatcher) return;
  ILogDispatcherRef removed;  // released after the lock
  auto& r = registry();
  std::unique_lock guard(r.lock);
  for (auto it = r.items.begin(); it != r.items.end(); ++it) {
    if (*it == dispatcher) {
      removed = std::move(*it);
      r.items.erase(it);
      return;
    }
  }
}

void log_shutdown_dispatchers() {
  std::vector<ILogDispatcherRef> taken;
  {
    auto& r = registry();
    std::unique_lock guard(r.lock);
    taken.swap(r.items);
  }
  for (const auto& d : taken) d->shutdown(true, false);
}

void log_flush_dispatchers() {
  std::vector<ILogDispatcherRef> copy;
  {
    auto& r = registry();
    std::shared_lock guard(r.lock);
    copy = r.items;
  }
  for (const auto& d : copy) d->flush();
}

bool log_dispatcher_files(std::vector<std::string>& list) {
  auto& r = registry();
  std::shared_lock guard(r.lock);
  bool any = false;
  for (const auto& d : r.items) {
    std::vector<std::string> files;
    if (d->used_filelist(files)) {
      list.insert(list.end(), files.begin(), files.end());
      any = true;
    }
  }
  return any;
}

int log_push_event_all(const ILogEventRef& event) { return push_all(event, &ILogDispatcher::push_event); }
int log_push_group_all(const ILogGroupRef& group) { return push_all(group, &ILogDispatcher::push_group); }
int log_push_category_all(const ILogCategoryRef& category) {
  return push_all(category, &ILogDispatcher::push_category);
}
int log_push_context_all(const ILogContextRef& context) { return push_all(context, &ILogDispatcher::push_context); }

bool log_update_event_category(const ILogEventRef& event, std::string_view old_category,
                               std::string_view new_category, ILogCategoryRef& category) {
  category.reset();
  const IlogCategoryDictionaryRef dictionary = log_global_categories();
  return dictionary ? dictionary->update_event(event, old_category, new_category, category) : false;
}

}  // namespace qel
