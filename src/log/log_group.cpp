#include "log/log_group.h"

#include <algorithm>
#include <mutex>
#include <random>

#include "core/rtl_exceptions.h"
#include "core/utils_streams.h"
#include "log/log_engine.h"
#include "log/log_helpers.h"
#include "platform/win_errors.h"

namespace qel {

namespace {

const void* object_of(const IInterface* p) { return p ? dynamic_cast<const void*>(p) : nullptr; }

bool same_object(const ILogEventRef& a, const ILogEventRef& b) {
  return a && b && object_of(a.get()) == object_of(b.get());
}

constexpr std::array<std::string_view, kLogKindCount> kKindIdentifiers = {
    "LK_DECORATION", "LK_GROUP",   "LK_SHOWSTOPPER", "LK_CRITICAL",    "LK_EXCEPTION",
    "LK_ERROR",      "LK_WARNING", "LK_HINT",        "LK_IMPORTANT",   "LK_INFO",
    "LK_VERBOSE",    "LK_VERYVERBOSE", "LK_DEBUG",   "LK_UNDEFINED"};

std::string kinds_to_text(Tlog_kinds kinds) {
  std::string out = "[";
  bool first = true;
  for (int k = 0; k < kLogKindCount; ++k) {
    if (!kinds.contains(static_cast<Tlog_kind>(k))) continue;
    if (!first) out += ',';
    out += kKindIdentifiers[k];
    first = false;
  }
  return out + "]";
}

// Brackets and spaces are ignored, names separated by ","; unknown names are skipped.
Tlog_kinds kinds_from_text(std::string_view text) {
  Tlog_kinds kinds;
  std::string name;
  auto flush = [&] {
    for (int k = 0; k < kLogKindCount; ++k) {
      if (name == kKindIdentifiers[k]) kinds.include(static_cast<Tlog_kind>(k));
    }
    name.clear();
  };
  for (char c : text) {
    if (c == ',') {
      flush();
    } else if (c != '[' && c != ']' && c != ' ' && c != '\t') {
      name += c;
    }
  }
  flush();
  return kinds;
}

EListError list_error(const char* what, int32_t index, size_t count) {
  return EListError(Format(std::string(what) + " # %d out of bound [%d..%d]",
                           {index, 0, static_cast<int32_t>(count) - 1}));
}

}  // namespace

std::string log_new_guid_text() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  uint8_t b[16];
  for (int i = 0; i < 16; i += 8) {
    const uint64_t v = engine();
    for (int j = 0; j < 8; ++j) b[i + j] = static_cast<uint8_t>(v >> (8 * j));
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  static const char* digits = "0123456789ABCDEF";
  std::string out = "{";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[b[i] >> 4];
    out += digits[b[i] & 15];
  }
  return out + "}";
}

// --- creation ---------------------------------------------------------------------

TLogGroup::TLogGroup(GroupTag, std::string_view aGroup_id)
    : TLogEvent(OrphanTag{}, LK_GROUP, 0), Nmgroup_id(aGroup_id) {}

TLogGroup::TLogGroup(DeferedTag, TDateTime aWhen)
    : TLogEvent(DeferedTag{}, LK_GROUP, aWhen), Nmgroup_id(log_new_guid_text()) {}

std::shared_ptr<TLogGroup> TLogGroup::Create(std::string_view aGroup_id) {
  return std::make_shared<TLogGroup>(GroupTag{}, aGroup_id);
}

std::shared_ptr<TLogGroup> TLogGroup::CreateDefered(TDateTime aWhen) {
  return std::make_shared<TLogGroup>(DeferedTag{}, aWhen);
}

// --- fields -----------------------------------------------------------------------

bool TLogGroup::can_add(Tlog_kind kind) {
  std::shared_lock lock(FMrew);
  return kind != LK_UNDEFINED && !Fdiscard.contains(kind);
}

ILogEventRef TLogGroup::item_last() {
  std::shared_lock lock(FMrew);
  return FLogEvents.empty() ? nullptr : FLogEvents.back();
}

int32_t TLogGroup::kind_count(Tlog_kind kind) {
  std::shared_lock lock(FMrew);
  return kind < kLogKindCount ? FKindNb[kind] : 0;
}

ILogEventRef TLogGroup::getchild(int32_t index) {
  std::shared_lock lock(FMrew);
  if (index < 0 || static_cast<size_t>(index) >= FLogEvents.size()) {
    throw list_error("Log event", index, FLogEvents.size());
  }
  return FLogEvents[static_cast<size_t>(index)];
}

std::vector<ILogEventRef> TLogGroup::child_list() {
  std::shared_lock lock(FMrew);
  return FLogEvents;
}

ILogGroupRef TLogGroup::getgroup(int32_t index) {
  std::shared_lock lock(FMrew);
  if (index < 0 || static_cast<size_t>(index) >= FLoggroups.size()) {
    throw list_error("Log group", index, FLoggroups.size());
  }
  return FLoggroups[static_cast<size_t>(index)];
}

int32_t TLogGroup::group_count() {
  std::shared_lock lock(FMrew);
  return static_cast<int32_t>(FLoggroups.size());
}

std::vector<ILogGroupRef> TLogGroup::group_list() {
  std::shared_lock lock(FMrew);
  return FLoggroups;
}

Tlog_kinds TLogGroup::discard() {
  std::shared_lock lock(FMrew);
  return Fdiscard;
}

void TLogGroup::set_discard(Tlog_kinds value) {
  std::unique_lock lock(FMrew);
  Fdiscard = value;
}

std::string TLogGroup::header() {
  std::shared_lock lock(FMrew);
  return Fheader;
}

void TLogGroup::set_header(std::string_view value) {
  std::unique_lock lock(FMrew);
  Fheader = value;
}

std::string TLogGroup::footer() {
  std::shared_lock lock(FMrew);
  return Ffooter;
}

void TLogGroup::set_footer(std::string_view value) {
  std::unique_lock lock(FMrew);
  Ffooter = value;
}

std::string TLogGroup::path() {
  const ILogGroupRef p = parent();
  return p ? p->path() + "." + Nmgroup_id : Nmgroup_id;
}

int32_t TLogGroup::child_count() {
  std::shared_lock lock(FMrew);
  return static_cast<int32_t>(FLogEvents.size());
}

int64_t TLogGroup::chrono_elapsed_ticks() {
  const int64_t own = TLogEvent::chrono_elapsed_ticks();
  if (own != 0) return own;
  int64_t largest = 0;
  for (const auto& child : child_list()) largest = std::max(largest, child->chrono_elapsed_ticks());
  return largest;
}

// --- attaching ---------------------------------------------------------------------

int32_t TLogGroup::event_index(const ILogEventRef& event) {
  if (!event) return -1;
  const void* target = object_of(event.get());
  std::shared_lock lock(FMrew);
  for (size_t i = FLogEvents.size(); i-- > 0;) {
    if (object_of(FLogEvents[i].get()) == target) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t TLogGroup::group_index(const ILogGroupRef& group) {
  if (!group) return -1;
  const void* target = object_of(group.get());
  std::shared_lock lock(FMrew);
  for (size_t i = FLoggroups.size(); i-- > 0;) {
    if (object_of(FLoggroups[i].get()) == target) return static_cast<int32_t>(i);
  }
  return -1;
}

bool TLogGroup::event_remove(const ILogEventRef& event) {
  if (!event || FClearing.load()) return false;
  const void* target = object_of(event.get());
  std::vector<ILogEventRef> released;  // dropped after the lock
  std::unique_lock lock(FMrew);
  for (auto it = FLoggroups.begin(); it != FLoggroups.end(); ++it) {
    if (object_of(it->get()) == target) {
      released.push_back(*it);
      FLoggroups.erase(it);
      break;
    }
  }
  for (auto it = FLogEvents.begin(); it != FLogEvents.end(); ++it) {
    if (object_of(it->get()) == target) {
      released.push_back(*it);
      FLogEvents.erase(it);
      break;
    }
  }
  return false;
}

ILogEventRef TLogGroup::item_add(const ILogEventRef& event, bool allow_duplicate) {
  if (!event) return nullptr;
  if (!allow_duplicate && event_index(event) >= 0) return event;
  ILogEventRef result = event;
  bool appended = true;
  const auto as_group = std::dynamic_pointer_cast<ILogGroup>(event);
  const Tlog_kind kind = event->log_type();
  if (!as_group) {
    const ILogEventRef last = item_last();
    if (last && last->check_repeat(event, true)) {
      result = last;
      appended = false;
    }
  }
  if (appended) {
    {
      std::unique_lock lock(FMrew);
      if (as_group) FLoggroups.push_back(as_group);
      FLogEvents.push_back(event);
      if (kind < kLogKindCount) ++FKindNb[kind];
    }
    // Outside the lock: changing a parent asks the old parent to let go.
    event->set_parent(self_group());
  }
  ILogEventGuiAdapterRef gui;
  if (have_gui_adapter(gui)) gui->event_changed(event, appended);
  return result;
}

ILogEventRef TLogGroup::new_event(Tlog_kind kind) {
  if (kind == LK_GROUP) return new_group(log_new_guid_text());
  auto event = TLogEvent::CreateOrphan(kind);
  if (!can_add(kind)) return event;
  start();
  return item_add(event, true);
}

ILogGroupRef TLogGroup::new_group(std::string_view name) {
  auto group = Create(name.empty() ? log_new_guid_text() : std::string(name));
  if (can_add(LK_GROUP)) {
    start();
    item_add(group, true);
  }
  return group;
}

// --- adders --------------------------------------------------------------------------

bool TLogGroup::add_event(ILogEventRef& le, const std::shared_ptr<TLogEvent>& event, bool with_context,
                          const ILogContextRef& context, std::string_view category) {
  if (with_context) event->set_context(context);
  event->set_category(category);
  le = event;
  if (!can_add(event->log_type())) return false;
  start();
  le = item_add(event, true);
  return le != nullptr;
}

bool TLogGroup::AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view txt, std::string_view category) {
  auto e = TLogEvent::CreateOrphan(kind);
  if (!txt.empty()) e->AddLogText(txt);
  return add_event(le, e, false, nullptr, category);
}

bool TLogGroup::AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view txt, const ILogContextRef& context,
                       std::string_view category) {
  auto e = TLogEvent::CreateOrphan(kind);
  if (!txt.empty()) e->AddLogText(txt);
  return add_event(le, e, true, context, category);
}

bool TLogGroup::AddLog(ILogEventRef& le, Tlog_kind kind, const TLogTextArray& list, std::string_view category) {
  auto e = TLogEvent::CreateOrphan(kind);
  e->AddLogTextArray(list);
  return add_event(le, e, false, nullptr, category);
}

bool TLogGroup::AddLog(ILogEventRef& le, Tlog_kind kind, const TLogTextArray& list, const ILogContextRef& context,
                       std::string_view category) {
  auto e = TLogEvent::CreateOrphan(kind);
  e->AddLogTextArray(list);
  return add_event(le, e, true, context, category);
}

bool TLogGroup::AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, TFormatArgs params,
                       std::string_view category) {
  auto e = TLogEvent::CreateOrphan(kind);
  e->AddLogText(fmt, params);
  return add_event(le, e, false, nullptr, category);
}

bool TLogGroup::AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, TFormatArgs params,
                       const ILogContextRef& context, std::string_view category) {
  auto e = TLogEvent::CreateOrphan(kind);
  e->AddLogText(fmt, params);
  return add_event(le, e, true, context, category);
}

bool TLogGroup::AddLogBoolEvent(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, bool value,
                                const ILogContextRef& context, bool with_context, std::string_view category) {
  auto e = TLogEvent::CreateOrphan(kind);
  e->AddLogText(fmt, value);
  return add_event(le, e, with_context, context, category);
}

namespace {

template <class F>
bool commit_when_added(F&& add) {
  ILogEventRef le;
  const bool added = add(le);
  if (added) le->commit();
  return added;
}

}  // namespace

bool TLogGroup::AddLog(Tlog_kind kind, std::string_view txt, std::string_view category) {
  return commit_when_added([&](ILogEventRef& le) { return AddLog(le, kind, txt, category); });
}

bool TLogGroup::AddLog(Tlog_kind kind, std::string_view txt, const ILogContextRef& context,
                       std::string_view category) {
  return commit_when_added([&](ILogEventRef& le) { return AddLog(le, kind, txt, context, category); });
}

bool TLogGroup::AddLog(Tlog_kind kind, const TLogTextArray& list, std::string_view category) {
  return commit_when_added([&](ILogEventRef& le) { return AddLog(le, kind, list, category); });
}

bool TLogGroup::AddLog(Tlog_kind kind, const TLogTextArray& list, const ILogContextRef& context,
                       std::string_view category) {
  return commit_when_added([&](ILogEventRef& le) { return AddLog(le, kind, list, context, category); });
}

bool TLogGroup::AddLog(Tlog_kind kind, std::string_view fmt, TFormatArgs params, std::string_view category) {
  return commit_when_added([&](ILogEventRef& le) { return AddLog(le, kind, fmt, params, category); });
}

bool TLogGroup::AddLog(Tlog_kind kind, std::string_view fmt, TFormatArgs params, const ILogContextRef& context,
                       std::string_view category) {
  return commit_when_added([&](ILogEventRef& le) { return AddLog(le, kind, fmt, params, context, category); });
}

bool TLogGroup::AddLogBool(Tlog_kind kind, std::string_view fmt, bool value, const ILogContextRef& context,
                           bool with_context, std::string_view category) {
  return commit_when_added(
      [&](ILogEventRef& le) { return AddLogBoolEvent(le, kind, fmt, value, context, with_context, category); });
}

bool TLogGroup::AddLogWithArray(Tlog_kind kind, std::string_view title, const std::vector<std::string>& values,
                                std::string_view category) {
  return commit_when_added([&](ILogEventRef& le) {
    auto e = TLogEvent::CreateOrphan(kind);
    e->AddLogTextArray(title, values, " |");
    return add_event(le, e, false, nullptr, category);
  });
}

bool TLogGroup::AddLogWithArray(Tlog_kind kind, std::string_view title, const std::vector<std::string>& values,
                                const ILogContextRef& context, std::string_view category) {
  return commit_when_added([&](ILogEventRef& le) {
    auto e = TLogEvent::CreateOrphan(kind);
    e->AddLogTextArray(title, values, " |");
    return add_event(le, e, true, context, category);
  });
}

bool TLogGroup::AddLogDefered(ILogEventRef& le, Tlog_kind kind, std::string_view txt, int64_t aTimeStamp,
                              uint64_t aThreadID, uint32_t aRepeat, int64_t aEndTimeStamp,
                              const ILogContextRef& context, std::string_view category) {
  auto e = TLogEvent::CreateDefered(kind, aTimeStamp, aThreadID);
  if (!txt.empty()) e->AddLogText(txt);
  e->set_repeat(aRepeat, aEndTimeStamp);
  return add_event(le, e, true, context, category);
}

bool TLogGroup::AddLogDefered(Tlog_kind kind, std::string_view txt, int64_t aTimeStamp, uint64_t aThreadID,
                              uint32_t aRepeat, int64_t aEndTimeStamp, const ILogContextRef& context,
                              std::string_view category) {
  return commit_when_added([&](ILogEventRef& le) {
    return AddLogDefered(le, kind, txt, aTimeStamp, aThreadID, aRepeat, aEndTimeStamp, context, category);
  });
}

ILogEventRef TLogGroup::sysinfo_event(Tlog_kind kind, const std::function<void(TLogEvent&)>& fill,
                                      bool and_commit) {
  auto e = TLogEvent::CreateOrphan(kind);
  fill(*e);
  if (!can_add(kind)) return e;
  start();
  ILogEventRef attached = item_add(e, true);
  if (attached && and_commit) attached->commit();
  return attached;
}

ILogEventRef TLogGroup::AddExceptionLog(const std::exception& E, std::string_view text, bool and_commit) {
  return sysinfo_event(LK_EXCEPTION, [&](TLogEvent& e) { e.add_exception(E, text); }, and_commit);
}

ILogEventRef TLogGroup::AddExceptionLog(const TExceptionPointers* Exception_info, bool and_commit) {
  return sysinfo_event(LK_EXCEPTION, [&](TLogEvent& e) { e.add_exception(Exception_info); }, and_commit);
}

ILogEventRef TLogGroup::AddStartupInfoLog(bool and_commit) {
  return sysinfo_event(LK_INFO, [](TLogEvent& e) { e.add_startup_info(); }, and_commit);
}

ILogEventRef TLogGroup::AddmemoryLog(bool and_commit) {
  return sysinfo_event(LK_INFO, [](TLogEvent& e) { e.add_memory(); }, and_commit);
}

ILogEventRef TLogGroup::AddCpuLog(bool and_commit) {
  return sysinfo_event(LK_INFO, [](TLogEvent& e) { e.add_cpu(); }, and_commit);
}

ILogEventRef TLogGroup::AddCommandlineLog(std::string_view hide_if_contains, bool and_commit) {
  return sysinfo_event(LK_INFO, [&](TLogEvent& e) { e.add_commandline(hide_if_contains); }, and_commit);
}

ILogEventRef TLogGroup::AddOsErrorLog(bool and_commit) {
  // The error is read before anything else can change it.
  const uint32_t code = get_last_error();
  return sysinfo_event(LK_ERROR,
                       [&](TLogEvent& e) {
                         set_last_error(code);
                         e.add_oserror();
                       },
                       and_commit);
}

bool TLogGroup::AddResultLog(const ILogEventRef& le, bool success, bool add_syserror, Tlog_kind success_kind,
                             Tlog_kind failed_kind) {
  if (!le) return false;
  const Tlog_kind kind = success ? success_kind : failed_kind;
  if (!can_add(kind)) return false;
  if (success) {
    le->AddLogText("Result: SUCCESS")->set_checked(cv_thumb_up);
  } else {
    le->AddLogText("Result: FAILED")->set_checked(cv_thumb_down);
    if (add_syserror) le->add_oserror();
  }
  le->set_log_type(kind);
  const ILogEventRef attached = item_add(le, true);
  if (attached) attached->commit();
  return attached != nullptr;
}

bool TLogGroup::add_result(ILogEventRef& le, std::string_view txt, bool success, bool two_lines, bool with_context,
                           const ILogContextRef& context, bool add_syserror, std::string_view category,
                           Tlog_kind success_kind, Tlog_kind failed_kind) {
  le.reset();
  const Tlog_kind kind = success ? success_kind : failed_kind;
  if (!can_add(kind)) return false;
  auto e = TLogEvent::CreateOrphan(kind);
  if (with_context) e->set_context(context);
  e->set_category(category);
  if (two_lines) {
    e->AddLogText(txt);
    e->AddLogText(success ? "Result: SUCCESS" : "Result: FAILED");
  } else {
    e->AddLogText(success ? "%s : SUCCESS" : "%s : FAILED", {txt});
  }
  if (!success && add_syserror) e->add_oserror();
  le = item_add(e, false);
  return le != nullptr;
}

bool TLogGroup::AddResultLog(std::string_view txt, bool success, bool add_syserror, std::string_view category,
                             Tlog_kind success_kind, Tlog_kind failed_kind) {
  return commit_when_added([&](ILogEventRef& le) {
    return add_result(le, txt, success, false, false, nullptr, add_syserror, category, success_kind, failed_kind);
  });
}

bool TLogGroup::AddResultLog(std::string_view txt, bool success, const ILogContextRef& context, bool add_syserror,
                             std::string_view category, Tlog_kind success_kind, Tlog_kind failed_kind) {
  return commit_when_added([&](ILogEventRef& le) {
    return add_result(le, txt, success, true, true, context, add_syserror, category, success_kind, failed_kind);
  });
}

bool TLogGroup::AddResultLog(ILogEventRef& le, std::string_view txt, bool success, bool add_syserror,
                             std::string_view category, Tlog_kind success_kind, Tlog_kind failed_kind) {
  return add_result(le, txt, success, false, false, nullptr, add_syserror, category, success_kind, failed_kind);
}

bool TLogGroup::AddResultLog(ILogEventRef& le, std::string_view txt, bool success, const ILogContextRef& context,
                             bool add_syserror, std::string_view category, Tlog_kind success_kind,
                             Tlog_kind failed_kind) {
  return add_result(le, txt, success, false, true, context, add_syserror, category, success_kind, failed_kind);
}

// --- navigation ------------------------------------------------------------------------

bool TLogGroup::find_group(uint32_t uid, ILogGroupRef& group) {
  if (uid == Nmuid) {
    group = self_group();
    return true;
  }
  for (const auto& sub : group_list()) {
    if (sub->find_group(uid, group)) return true;
  }
  group.reset();
  return false;
}

bool TLogGroup::find_group(std::string_view group_path, ILogGroupRef& group, bool or_add) {
  group.reset();
  if (group_path.empty()) {
    group = self_group();
    return true;
  }
  std::string_view rest;
  if (group_path.front() != '.') {
    const std::string own = path();
    if (group_path == own) {
      group = self_group();
      return true;
    }
    // The path continues below this group only when a separator follows
    // this group's own path ("root.ab" is not below "root.a").
    if (group_path.size() > own.size() && group_path.substr(0, own.size()) == own &&
        group_path[own.size()] == '.') {
      rest = group_path.substr(own.size() + 1);
    } else {
      if (!or_add) return false;
      return find_group("." + std::string(group_path), group, or_add);
    }
  } else {
    rest = group_path.substr(1);
  }
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= rest.size()) {
    size_t dot = rest.find('.', i);
    if (dot == std::string_view::npos) dot = rest.size();
    if (dot > i) parts.emplace_back(rest.substr(i, dot - i));
    i = dot + 1;
  }
  ILogGroupRef current = self_group();
  bool existed = true;
  for (const auto& part : parts) {
    ILogGroupRef next;
    for (const auto& sub : current->group_list()) {
      if (sub->group_id() == part) {
        next = sub;
        break;
      }
    }
    if (!next) {
      if (!or_add) return false;
      existed = false;
      auto* owner = dynamic_cast<TLogGroup*>(current.get());
      next = owner ? owner->find_or_add_subgroup(part) : current->new_group(part);
    }
    current = next;
  }
  group = current;
  return existed;
}

ILogGroupRef TLogGroup::find_or_add_subgroup(const std::string& name) {
  // The group may add a header line when it starts; that commits, so it
  // happens before the lock is taken.
  const bool attach = can_add(LK_GROUP);
  if (attach) start();
  std::shared_ptr<TLogGroup> created;
  {
    std::unique_lock lock(FMrew);
    for (const auto& sub : FLoggroups) {
      if (sub->group_id() == name) return sub;
    }
    created = Create(name);
    if (attach) {
      FLoggroups.push_back(created);
      FLogEvents.push_back(created);
      ++FKindNb[LK_GROUP];
    }
  }
  if (attach) {
    created->set_parent(self_group());
    ILogEventGuiAdapterRef gui;
    if (have_gui_adapter(gui)) gui->event_changed(created, true);
  }
  return created;
}

std::vector<ILogEventRef> TLogGroup::select(Tlog_kinds sel_discard, const ILogEventRef& stop_at,
                                            bool with_file_uri) {
  std::vector<ILogEventRef> result;
  std::shared_lock lock(FMrew);
  for (const auto& child : FLogEvents) {
    if (same_object(child, stop_at)) return result;
    if (sel_discard.contains(child->log_type())) continue;
    if (with_file_uri && child->file_uri().empty()) continue;
    result.push_back(child);
  }
  for (const auto& sub : FLoggroups) {
    const auto inner = sub->select(sel_discard, stop_at, with_file_uri);
    result.insert(result.end(), inner.begin(), inner.end());
  }
  return result;
}

std::vector<ILogEventGuiAdapterRef> TLogGroup::select_gui(Tlog_kinds sel_include, int32_t depth) {
  std::vector<ILogEventGuiAdapterRef> result;
  for (const auto& child : child_list()) {
    ILogEventGuiAdapterRef gui;
    if ((sel_include.empty() || sel_include.contains(child->log_type())) && child->have_gui_adapter(gui)) {
      result.push_back(gui);
    }
    if (depth > 0) {
      if (const auto sub = std::dynamic_pointer_cast<ILogGroup>(child)) {
        const auto inner = sub->select_gui(sel_include, depth - 1);
        result.insert(result.end(), inner.begin(), inner.end());
      }
    }
  }
  return result;
}

bool TLogGroup::select_next(ILogEventRef& event, Tlog_kinds sel_include) {
  const int64_t t = event ? event->ticks() : 0;
  for (const auto& child : child_list()) {
    if (child->ticks() > t && (sel_include.empty() || sel_include.contains(child->log_type()))) {
      event = child;
      return true;
    }
    if (const auto sub = std::dynamic_pointer_cast<ILogGroup>(child)) {
      if (sub->select_next(event, sel_include)) return true;
    }
  }
  return false;
}

bool TLogGroup::select_last(ILogEventRef& aevent, Tlog_kind min_kind) {
  aevent.reset();
  std::shared_lock lock(FMrew);
  for (size_t i = FLogEvents.size(); i-- > 0;) {
    if (FLogEvents[i]->log_type() <= min_kind) {
      aevent = FLogEvents[i];
      return true;
    }
  }
  return false;
}

void TLogGroup::sort(bool recursive) {
  std::vector<ILogGroupRef> subgroups;
  {
    std::unique_lock lock(FMrew);
    std::vector<std::pair<int64_t, ILogEventRef>> keyed;
    keyed.reserve(FLogEvents.size());
    for (auto& child : FLogEvents) keyed.emplace_back(child->ticks(), std::move(child));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i) FLogEvents[i] = std::move(keyed[i].second);
    if (recursive) subgroups = FLoggroups;
  }
  for (const auto& sub : subgroups) sub->sort(true);
}

// --- life cycle ------------------------------------------------------------------------

void TLogGroup::add_decoration(const std::string& template_text) {
  if (template_text.empty()) return;
  const std::string text = preprocess(template_text, false, "\r\n");
  if (text.empty()) return;
  auto line = TLogEvent::CreateOrphan(LK_DECORATION);
  line->AddLogText(text);
  if (const ILogEventRef attached = item_add(line, true)) attached->commit();
}

void TLogGroup::start() {
  int32_t expected = 0;
  if (!FStarted.compare_exchange_strong(expected, 1)) return;
  add_decoration(header());
  bool commit_title = false;
  {
    std::shared_lock lock(FMrew);
    commit_title = Fcommit_count.load() <= 0 && !FTexts.empty();
  }
  if (commit_title) commit();
}

void TLogGroup::stop() {
  int32_t expected = 1;
  if (!FStarted.compare_exchange_strong(expected, 0)) return;
  {
    std::unique_lock lock(FMrew);
    Flast_ticks = THRTimeStamp::GetTimeStamp().Ticks;
  }
  add_decoration(footer());
  std::vector<ILogGroupRef> subgroups;
  std::vector<ILogEventRef> children;
  {
    // The subgroups stay listed, so that a stopped tree can still be saved,
    // searched and selected as a whole.
    std::shared_lock lock(FMrew);
    if (FLoggroups.empty()) return;
    subgroups = FLoggroups;
    children = FLogEvents;
  }
  for (const auto& child : children) child->commit();
  for (const auto& sub : subgroups) sub->stop();
}

void TLogGroup::take_children_locked(std::vector<ILogEventRef>& events, std::vector<ILogGroupRef>& groups) {
  FClearing.store(true);
  for (const auto& child : FLogEvents) {
    // Only the child's link goes. A child that another group lists as well (a
    // loaded tree that Assign shared) is not searched out of that group's list
    // one by one, which grows with the square of the count: that group lets
    // go of its list when it goes itself.
    if (auto* event = dynamic_cast<TLogEvent*>(child.get())) {
      event->set_parent_link(nullptr);
    } else {
      child->set_parent(nullptr);
    }
  }
  events.insert(events.end(), FLogEvents.begin(), FLogEvents.end());
  groups.insert(groups.end(), FLoggroups.begin(), FLoggroups.end());
  FLoggroups.clear();
  FLogEvents.clear();
  FClearing.store(false);
}

void TLogGroup::clear() {
  // Subtree by subtree with a list of its own rather than by recursion, so a
  // tree of any depth is taken apart; every object is released only after its
  // own lists were emptied, so releasing never recurses either.
  std::vector<ILogEventRef> released;
  std::vector<ILogGroupRef> pending;
  {
    std::unique_lock lock(FMrew);
    take_children_locked(released, pending);
  }
  while (!pending.empty()) {
    const ILogGroupRef sub = std::move(pending.back());
    pending.pop_back();
    if (auto* g = dynamic_cast<TLogGroup*>(sub.get())) {
      std::unique_lock lock(g->FMrew);
      g->take_children_locked(released, pending);
    } else {
      sub->clear();
    }
  }
}

void TLogGroup::clear_entries() {
  std::vector<ILogEventRef> released;
  std::unique_lock lock(FMrew);
  FClearing.store(true);
  for (const auto& child : FLogEvents) child->set_parent(nullptr);
  released.swap(FLogEvents);
  FClearing.store(false);
}

int32_t TLogGroup::commit() {
  const int32_t count = Fcommit_count.fetch_add(1) + 1;
  log_push_group_all(self_group());
  notify_changed();
  return count;
}

bool TLogGroup::seal() {
  if (Fcommit_count.load() != 0) return false;
  for (const auto& child : child_list()) child->seal();
  commit();
  return true;
}

void TLogGroup::Assign(const ILogEventRef& Src) {
  auto* src = dynamic_cast<TLogGroup*>(Src.get());
  if (src && src != this) {
    Nmgroup_id = src->Nmgroup_id;
    FStarted.store(src->FStarted.load());
    FClearing.store(src->FClearing.load());
    Fdiscard = src->Fdiscard;
    Fheader = src->Fheader;
    Ffooter = src->Ffooter;
    FLoggroups = src->FLoggroups;
    FLogEvents = src->FLogEvents;
    FKindNb = src->FKindNb;
  }
  TLogEvent::Assign(Src);
}

// --- printing --------------------------------------------------------------------------

std::string TLogGroup::print(ILogEventDupeSet* dupe_check, int group_indent, std::string_view aheader,
                             bool localised, bool children) {
  if (dupe_check) {
    const ILogEventRef me = self();
    if (dupe_check->contains(me)) return {};
    dupe_check->add(me);
  }
  std::string out = TLogEvent::print(nullptr, group_indent, aheader, localised, children);
  if (children) {
    for (const auto& child : child_list()) out += child->print(dupe_check, group_indent, aheader, localised, true);
  }
  return out;
}

std::string TLogGroup::print_category(std::string_view aCategory, int group_indent, std::string_view aheader,
                                      bool localised, bool children) {
  std::string out = TLogEvent::print_category(aCategory, group_indent, aheader, localised, children);
  if (children) {
    for (const auto& child : child_list()) {
      out += child->print_category(aCategory, group_indent, aheader, localised, true);
    }
  }
  return out;
}

// --- stored forms ------------------------------------------------------------------------

void TLogGroup::save_inner(TStream& s) {
  TLogEvent::save_inner(s);
  std::shared_lock lock(FMrew);
  const uint16_t bits = Fdiscard.bits();
  const uint8_t b[2] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8)};
  TStreamHelper::write_buffer(s, b, 2);
  TStreamHelper::write_utf8_string(s, Nmgroup_id);
  TStreamHelper::write_utf8_string(s, Fheader);
  TStreamHelper::write_utf8_string(s, Ffooter);
}

void TLogGroup::load_inner(TStream& s) {
  TLogEvent::load_inner(s);
  uint8_t b[2];
  TStreamHelper::read_buffer(s, b, 2);
  std::string id, head, foot;
  TStreamHelper::read_utf8_string(s, id);
  TStreamHelper::read_utf8_string(s, head);
  TStreamHelper::read_utf8_string(s, foot);
  std::unique_lock lock(FMrew);
  Tlog_kinds kinds;
  const uint16_t bits = static_cast<uint16_t>(b[0] | (b[1] << 8));
  for (int k = 0; k < kLogKindCount; ++k) {
    if (bits & (1u << k)) kinds.include(static_cast<Tlog_kind>(k));
  }
  Fdiscard = kinds;
  Nmgroup_id = std::move(id);
  Fheader = std::move(head);
  Ffooter = std::move(foot);
}

bool TLogGroup::Load(const TBinLogHeader& header, TStream* src, ILogEventRef& inst) {
  inst.reset();
  if (!src || header.block_id != log_tag_group()) return false;
  auto group = Create("");
  group->load_inner(*src);
  inst = group;
  return true;
}

void TLogGroup::group_fields_to_json(TLogJson& O) {
  std::shared_lock lock(FMrew);
  O["discard"] = kinds_to_text(Fdiscard);
  O["group_id"] = Nmgroup_id;
  O["header"] = Fheader;
  O["footer"] = Ffooter;
}

void TLogGroup::save_to_json(TLogJson& O, bool embed_classname) {
  TLogJson fields = TLogJson::object();
  TLogEvent::save_to_json(fields, false);
  group_fields_to_json(fields);
  if (embed_classname) {
    O[std::string(log_class_name())] = std::move(fields);
  } else {
    for (auto it = fields.begin(); it != fields.end(); ++it) O[it.key()] = std::move(it.value());
  }
}

void TLogGroup::load_from_json(const TLogJson& O) { load_group_json(O, 0); }

void TLogGroup::load_group_json(const TLogJson& O, int32_t nesting) {
  TLogEvent::load_from_json(O);
  std::vector<ILogEventRef> loaded;
  std::vector<ILogGroupRef> loaded_groups;
  const TLogJson* events = json_find(O, "events");
  // Groups nested deeper than any log has keep no children: the JSON may come
  // from anywhere, and loading goes by recursion.
  if (events && events->is_array() && nesting < kLogMaxLoadedDepth) {
    for (const auto& item : *events) {
      if (json_string(item, "class") == "TLogEvent") {
        auto e = TLogEvent::CreateEmpty();
        e->load_from_json(item);
        loaded.push_back(e);
      } else {
        auto g = Create("");
        g->load_group_json(item, nesting + 1);
        loaded.push_back(g);
        loaded_groups.push_back(g);
      }
    }
  }
  std::vector<ILogEventRef> released;
  {
    std::unique_lock lock(FMrew);
    Fdiscard = kinds_from_text(json_string(O, "discard"));
    Nmgroup_id = json_string(O, "group_id");
    Fheader = json_string(O, "header");
    Ffooter = json_string(O, "footer");
    if (events && events->is_array()) {
      released.swap(FLogEvents);
      FLoggroups = loaded_groups;
      FLogEvents = loaded;
    }
  }
  for (const auto& child : loaded) child->set_parent(self_group());
}

}  // namespace qel
