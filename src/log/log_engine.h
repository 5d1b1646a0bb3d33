// What the logging engine keeps once per process besides the root: the running
// module's identity that log files print, the uid counter of events and
// contexts, and the registry of dispatchers that receive committed objects.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "log/log_interfaces.h"

namespace qel {

// Full path of the program file, its version text and the process id; filled
// by the engine start, empty before.
extern std::string log_module_name;
extern std::string log_module_version;
extern uint32_t log_process_id;

// The last uid handed out (0 at start, so the first uid is 1).
extern std::atomic<uint32_t> log_uid_counter;
// Takes the next uid.
inline uint32_t log_next_uid() { return log_uid_counter.fetch_add(1, std::memory_order_relaxed) + 1; }

// Appends the dispatcher unless null or already registered.
void log_register_dispatcher(const ILogDispatcherRef& dispatcher);
// Removes the first entry that is the same object.
void log_unregister_dispatcher(const ILogDispatcherRef& dispatcher);
// Empties the registry, then shuts each removed dispatcher down in order with
// its queue written (outside the registry lock).
void log_shutdown_dispatchers();
// Flushes every registered dispatcher (outside the registry lock).
void log_flush_dispatchers();
// Appends the files of every dispatcher that has some; true when one had.
bool log_dispatcher_files(std::vector<std::string>& list);
// Hand the object to every dispatcher; return how many took it. The
// dispatchers run under the registry's reader side and must not register or
// unregister from there.
int log_push_event_all(const ILogEventRef& event);
int log_push_group_all(const ILogGroupRef& group);
int log_push_category_all(const ILogCategoryRef& category);
int log_push_context_all(const ILogContextRef& context);

// Moves the event between categories through the process-wide dictionary;
// false and a null category without one.
bool log_update_event_category(const ILogEventRef& event, std::string_view old_category,
                               std::string_view new_category, ILogCategoryRef& category);

}  // namespace qel
