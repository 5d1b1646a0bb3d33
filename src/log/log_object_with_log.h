// The base of objects that keep a log group of their own and hand it on to the
// objects they make (media sources, clusters, analysers ...).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "log/log_atomic_ref.h"
#include "log/log_interfaces.h"

namespace qel {

class TInterfacedObjectWithLog : public virtual IObjectWithLog {
 public:
  TInterfacedObjectWithLog() = default;
  // Seals the group, so that a group that was filled but never committed is
  // still dispatched once.
  ~TInterfacedObjectWithLog() override;
  TInterfacedObjectWithLog(const TInterfacedObjectWithLog&) = delete;
  TInterfacedObjectWithLog& operator=(const TInterfacedObjectWithLog&) = delete;

  ILogGroupRef log_group() override { return Flog_group.load(); }
  void set_log_group(const ILogGroupRef& group) override;
  bool log_group_init(std::string_view group_id, const ILogGroupRef& aParent);
  bool log_group_init(ILogGroupRef& lg, const ILogGroupRef& aParent) override;
  bool log_group_init(ILogGroupRef& lg, std::string_view group_id, const ILogGroupRef& aParent) override;
  bool have_log_group(ILogGroupRef& group) override;
  bool log_group_assign(const IInterfacePtr& source, ELogGroupAssignMode mode) override;
  bool AddLog(Tlog_kind aKind, std::string_view aText, std::string_view aCategory) override;
  bool AddLog(Tlog_kind aKind, std::string_view aText, TFormatArgs aParams, std::string_view aCategory) override;
  bool AddLog(ILogEventRef& le, Tlog_kind aKind, std::string_view aText, std::string_view aCategory) override;
  bool AddLog(ILogEventRef& le, Tlog_kind aKind, std::string_view aText, TFormatArgs aParams,
              std::string_view aCategory) override;
  std::string log_generate_report(bool html) override;

 protected:
  // The group name log_group_init uses when none is given; descendants name
  // themselves.
  virtual std::string log_class_name() const { return "TInterfacedObjectWithLog"; }

 private:
  TLogAtomicRef<ILogGroup> Flog_group;
};

}  // namespace qel
