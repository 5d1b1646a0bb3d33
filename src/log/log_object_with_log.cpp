#include "log/log_object_with_log.h"

namespace qel {

TInterfacedObjectWithLog::~TInterfacedObjectWithLog() {
  if (const ILogGroupRef group = Flog_group.load()) group->seal();
}

void TInterfacedObjectWithLog::set_log_group(const ILogGroupRef& group) {
  Flog_group.store_if_empty(group);
}

bool TInterfacedObjectWithLog::log_group_init(std::string_view group_id, const ILogGroupRef& aParent) {
  if (Flog_group.load()) return false;
  const ILogGroupRef where = aParent ? aParent : log_global_root();
  if (!where) return false;
  ILogGroupRef group;
  const bool existed = where->find_group("." + std::string(group_id), group, true);
  if (!group) return false;
  Flog_group.store(group);
  if (existed) return false;
  group->commit();
  return true;
}

bool TInterfacedObjectWithLog::log_group_init(ILogGroupRef& lg, std::string_view group_id,
                                              const ILogGroupRef& aParent) {
  const bool made = log_group_init(group_id, aParent);
  lg = Flog_group.load();
  return made;
}

bool TInterfacedObjectWithLog::log_group_init(ILogGroupRef& lg, const ILogGroupRef& aParent) {
  return log_group_init(lg, log_class_name(), aParent);
}

bool TInterfacedObjectWithLog::have_log_group(ILogGroupRef& group) {
  group = Flog_group.load();
  return group != nullptr;
}

bool TInterfacedObjectWithLog::log_group_assign(const IInterfacePtr& source, ELogGroupAssignMode mode) {
  ILogGroupRef given = std::dynamic_pointer_cast<ILogGroup>(source);
  if (!given) {
    if (const auto with_log = std::dynamic_pointer_cast<IObjectWithLog>(source)) with_log->have_log_group(given);
  }
  const bool has_own = Flog_group.load() != nullptr;
  switch (mode) {
    case ELogGroupAssignMode::if_source_not_null:
      if (!given) return false;
      Flog_group.store(given);
      return true;
    case ELogGroupAssignMode::if_target_null:
      if (has_own) return false;
      if (given) Flog_group.store(given);
      return true;
    case ELogGroupAssignMode::replace_always:
      Flog_group.store(given);
      return true;
  }
  return false;
}

bool TInterfacedObjectWithLog::AddLog(Tlog_kind aKind, std::string_view aText, std::string_view aCategory) {
  const ILogGroupRef group = Flog_group.load();
  return group ? group->AddLog(aKind, aText, aCategory) : false;
}

bool TInterfacedObjectWithLog::AddLog(Tlog_kind aKind, std::string_view aText, TFormatArgs aParams,
                                      std::string_view aCategory) {
  const ILogGroupRef group = Flog_group.load();
  return group ? group->AddLog(aKind, aText, aParams, aCategory) : false;
}

bool TInterfacedObjectWithLog::AddLog(ILogEventRef& le, Tlog_kind aKind, std::string_view aText,
                                      std::string_view aCategory) {
  le.reset();
  const ILogGroupRef group = Flog_group.load();
  return group ? group->AddLog(le, aKind, aText, aCategory) : false;
}

bool TInterfacedObjectWithLog::AddLog(ILogEventRef& le, Tlog_kind aKind, std::string_view aText,
                                      TFormatArgs aParams, std::string_view aCategory) {
  le.reset();
  const ILogGroupRef group = Flog_group.load();
  return group ? group->AddLog(le, aKind, aText, aParams, aCategory) : false;
}

std::string TInterfacedObjectWithLog::log_generate_report(bool html) {
  const ILogGroupRef group = Flog_group.load();
  if (!group) return {};
  std::string text = group->print(nullptr, 0, "", true, true);
  if (!html) return text;
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "<br>";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace qel
