#include "log/log_interfaces.h"

#include "log/log_atomic_ref.h"
#include "platform/ascii_case.h"

namespace qel {

namespace {

constexpr std::array<std::string_view, kLogKindCount> kKindNames = {
    "------------", "Group",   "Show Stopper", "Critical",     "Exception", "Error", "Warning",
    "Hint",         "Important", "Info",       "Verbose",      "Very Verbose", "Debug", "Unknown"};

TLogAtomicRef<ILogGroup>& root_slot() {
  static TLogAtomicRef<ILogGroup> slot;
  return slot;
}

TLogAtomicRef<IlogCategoryDictionary>& categories_slot() {
  static TLogAtomicRef<IlogCategoryDictionary> slot;
  return slot;
}

}  // namespace

std::string log_kind_name(Tlog_kind kind) {
  const unsigned k = kind;
  return std::string(k <= LK_DEBUG ? kKindNames[k] : kKindNames[LK_UNDEFINED]);
}

Tlog_kind log_kind_from_name(std::string_view text) {
  for (int k = LK_DECORATION; k <= LK_DEBUG; ++k) {
    if (ascii_equal_ci(text, kKindNames[k])) return static_cast<Tlog_kind>(k);
  }
  return LK_UNDEFINED;
}

const ECheckValueArray log_check_glyphs = {
    "",     "\u2B1B", "\u274E", "\u2705", "\u2714", "\u274C", "\u26AA", "\u2B1C", "\U0001F518", "\U0001F533",
    "\U0001F532", "\u2611", "\u270F", "\U0001F4C1", "\U0001F4DD", "\U0001F4CB", "\U0001F5C3", "\U0001F5D1",
    "\u2699", "\u26A0", "\u2754", "\u2755", "\U0001F4CC", "\U0001F4CD", "\U0001F4C8", "\U0001F4C9",
    "\U0001F4C6", "\U0001F4BC", "\U0001F4E6", "\U0001F4C0", "\U0001F39E", "\U0001F4FA", "\U0001F4F7",
    "\U0001F3A5", "\U0001F509", "\U0001F3A4", "\U0001F3A7", "\U0001F4FB", "\U0001F4F1", "\U0001F642",
    "\U0001F610", "\U0001F641", "\U0001F4AF", "\U0001F44C", "\U0001F44D", "\U0001F44E", "\U0001F440",
    "\U0001F441", "\U0001F3A8", "\u25C9"};

const std::array<std::string_view, kLogInfoItemCount> log_placeholders = {
    "{index}", "{depth}", "{indent}", "{group}", "{category}", "{id}", "{thread_id}", "{type}", "{ticks}",
    "{ticks_relative}", "{date}", "{date_short}", "{time}", "{time_short}", "{time_relative}", "{last_date}",
    "{last_date_short}", "{last_time}", "{last_time_short}", "{last_time_relative}", "{duration}",
    "{repeat_count}", "{add_count}", "{text}", "{text_indented}", "{pid}", "{module}", "{context}",
    "{child_count}", "{chrono_microseconds}", "{chrono_milliseconds}", "{chrono_seconds}", "{chrono_time}",
    "{chrono_time_short}", "{chrono_percent}", "{text_translated}", "{text_translated_indented}", "\u00A4"};

const std::array<log_item_fmt, kLogInfoItemCount> log_item_formats = {{
    {"index", 6},
    {"depth", 2},
    {"indent", 0},
    {"group", 12},
    {"category", 8},
    {"id", 6},
    {"thread_id", 4},
    {"type", 12},
    {"ticks", 19},
    {"ticks_relative", 19},
    {"date", 10},
    {"date_short", 7},
    {"time", 12},
    {"time_short", 8},
    {"time_relative", 12},
    {"last_date", 10},
    {"last_date_short", 6},
    {"last_time", 12},
    {"last_time_short", 8},
    {"last_time_relative", 12},
    {"duration", 0},
    {"repeat_count", 6},
    {"add_count", 6},
    {"text", 0},
    {"text_indented", 0},
    {"pid", 4},
    {"module", 0},
    {"context", 0},
    {"child_count", 6},
    {"chrono_microseconds", 10},
    {"chrono_milliseconds", 7},
    {"chrono_seconds", 4},
    {"chrono_time", 12},
    {"chrono_time_short", 8},
    {"chrono_percent", 6},
    {"text_translated", 0},
    {"text_translated_indented", 0},
    {"", 0},
}};

int TLogEventFilePositionComparer::Compare(const TLogEventFilePosition& left,
                                           const TLogEventFilePosition& right) const {
  const auto diff = static_cast<int32_t>(left.uid - right.uid);
  return diff < 0 ? -1 : (diff > 0 ? 1 : 0);
}

ILogGroupRef log_global_root() { return root_slot().load(); }
void set_log_global_root(ILogGroupRef root) { root_slot().store(std::move(root)); }
IlogCategoryDictionaryRef log_global_categories() { return categories_slot().load(); }
void set_log_global_categories(IlogCategoryDictionaryRef categories) {
  categories_slot().store(std::move(categories));
}

bool log_add_event(ILogEventRef& le, Tlog_kind kind, std::string_view text, std::string_view category) {
  le.reset();
  const ILogGroupRef root = log_global_root();
  if (!root) return false;
  return root->AddLog(le, kind, text, category);
}

bool log_add(Tlog_kind kind, std::string_view text, std::string_view category) {
  ILogEventRef le;
  if (!log_add_event(le, kind, text, category)) return false;
  le->commit();
  return true;
}

bool log_add_fmt_event(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, TFormatArgs args,
                       std::string_view category) {
  le.reset();
  const ILogGroupRef root = log_global_root();
  if (!root) return false;
  return root->AddLog(le, kind, fmt, args, category);
}

bool log_add_fmt(Tlog_kind kind, std::string_view fmt, TFormatArgs args, std::string_view category) {
  ILogEventRef le;
  if (!log_add_fmt_event(le, kind, fmt, args, category)) return false;
  le->commit();
  return true;
}

bool log_add_exception_event(ILogEventRef& le, const std::exception& E, std::string_view text) {
  le.reset();
  const ILogGroupRef root = log_global_root();
  if (!root) return false;
  le = root->AddExceptionLog(E, text, true);
  return le != nullptr;
}

bool log_exception(const std::exception& E, std::string_view text) {
  ILogEventRef le;
  return log_add_exception_event(le, E, text);
}

ILogGroupRef log_new_group(std::string_view name, const ILogGroupRef& parent) {
  if (parent) return parent->new_group(name);
  const ILogGroupRef root = log_global_root();
  return root ? root->new_group(name) : nullptr;
}

bool log_group_assign_to(const IInterfacePtr& target, const IInterfacePtr& source, ELogGroupAssignMode mode) {
  const auto with_log = std::dynamic_pointer_cast<IObjectWithLog>(target);
  return with_log ? with_log->log_group_assign(source, mode) : false;
}

bool log_group_of(const IInterfacePtr& target, ILogGroupRef& group) {
  group.reset();
  const auto with_log = std::dynamic_pointer_cast<IObjectWithLog>(target);
  return with_log ? with_log->have_log_group(group) : false;
}

}  // namespace qel
