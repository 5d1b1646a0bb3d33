// Log groups and the root: a group is an event of kind LK_GROUP that owns an
// ordered list of children (some of them groups), refuses the kinds of its
// discard set, merges repeats, frames its content with header and footer lines
// and can be found by uid or dotted path. The root tops a tree and carries what
// printing needs: formats, indentation, check-mark texts and the contexts.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log/log_objects.h"

namespace qel {

// A new GUID in its braced upper-case text form.
std::string log_new_guid_text();

// The deepest nesting of groups a loaded log may have. Real logs stay far
// below it; a file that nests deeper is damaged or hostile, and the printing,
// saving and searching of a tree go by recursion.
inline constexpr int32_t kLogMaxLoadedDepth = 256;

class TLogGroup : public TLogEvent, public virtual ILogGroup {
 public:
  static constexpr std::string_view class_name = "TLogGroup";

  struct GroupTag {};
  TLogGroup(GroupTag, std::string_view aGroup_id);
  TLogGroup(DeferedTag, TDateTime aWhen);
  // Named, stamped now on the calling thread, discarding LK_DEBUG.
  static std::shared_ptr<TLogGroup> Create(std::string_view aGroup_id);
  // At a time read from elsewhere, named by a new GUID.
  static std::shared_ptr<TLogGroup> CreateDefered(TDateTime aWhen);

  // True unless the kind is LK_UNDEFINED or discarded.
  bool can_add(Tlog_kind kind);
  ILogEventRef item_last();
  // Children ever attached per kind (repeats and removals do not count).
  int32_t kind_count(Tlog_kind kind);

  // --- ILogGroup
  ILogEventRef getchild(int32_t index) override;
  std::vector<ILogEventRef> child_list() override;
  ILogEventRef last_event() override { return item_last(); }
  Tlog_kinds discard() override;
  std::string footer() override;
  ILogGroupRef getgroup(int32_t index) override;
  int32_t group_count() override;
  std::vector<ILogGroupRef> group_list() override;
  std::string header() override;
  std::string group_id() override { return Nmgroup_id; }
  std::string path() override;
  void set_discard(Tlog_kinds value) override;
  void set_footer(std::string_view value) override;
  void set_header(std::string_view value) override;
  void set_text(std::string_view value) override { TLogEvent::set_text(value); }
  bool started() override { return FStarted.load() != 0; }
  void clear_entries() override;
  void clear() override;
  ILogEventRef AddExceptionLog(const TExceptionPointers* Exception_info, bool and_commit) override;
  ILogEventRef AddExceptionLog(const std::exception& E, std::string_view text, bool and_commit) override;
  ILogEventRef AddStartupInfoLog(bool and_commit) override;
  ILogEventRef AddmemoryLog(bool and_commit) override;
  ILogEventRef AddCpuLog(bool and_commit) override;
  ILogEventRef AddCommandlineLog(std::string_view hide_if_contains, bool and_commit) override;
  ILogEventRef AddOsErrorLog(bool and_commit) override;

  using ILogGroup::AddLog;
  bool AddLog(Tlog_kind kind, std::string_view txt, std::string_view category) override;
  bool AddLog(Tlog_kind kind, std::string_view txt, const ILogContextRef& context,
              std::string_view category) override;
  bool AddLog(Tlog_kind kind, const TLogTextArray& list, std::string_view category) override;
  bool AddLog(Tlog_kind kind, const TLogTextArray& list, const ILogContextRef& context,
              std::string_view category) override;
  bool AddLog(Tlog_kind kind, std::string_view fmt, TFormatArgs params, std::string_view category) override;
  bool AddLog(Tlog_kind kind, std::string_view fmt, TFormatArgs params, const ILogContextRef& context,
              std::string_view category) override;
  bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view txt, std::string_view category) override;
  bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view txt, const ILogContextRef& context,
              std::string_view category) override;
  bool AddLog(ILogEventRef& le, Tlog_kind kind, const TLogTextArray& list, std::string_view category) override;
  bool AddLog(ILogEventRef& le, Tlog_kind kind, const TLogTextArray& list, const ILogContextRef& context,
              std::string_view category) override;
  bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, TFormatArgs params,
              std::string_view category) override;
  bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, TFormatArgs params,
              const ILogContextRef& context, std::string_view category) override;
  bool AddLogBool(Tlog_kind kind, std::string_view fmt, bool value, const ILogContextRef& context,
                  bool with_context, std::string_view category) override;
  bool AddLogBoolEvent(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, bool value,
                       const ILogContextRef& context, bool with_context, std::string_view category) override;
  bool AddLogWithArray(Tlog_kind kind, std::string_view title, const std::vector<std::string>& values,
                       std::string_view category) override;
  bool AddLogWithArray(Tlog_kind kind, std::string_view title, const std::vector<std::string>& values,
                       const ILogContextRef& context, std::string_view category) override;
  bool AddLogDefered(Tlog_kind kind, std::string_view txt, int64_t aTimeStamp, uint64_t aThreadID,
                     uint32_t aRepeat, int64_t aEndTimeStamp, const ILogContextRef& context,
                     std::string_view category) override;
  bool AddLogDefered(ILogEventRef& le, Tlog_kind kind, std::string_view txt, int64_t aTimeStamp,
                     uint64_t aThreadID, uint32_t aRepeat, int64_t aEndTimeStamp, const ILogContextRef& context,
                     std::string_view category) override;
  bool AddResultLog(std::string_view txt, bool success, bool add_syserror, std::string_view category,
                    Tlog_kind success_kind, Tlog_kind failed_kind) override;
  bool AddResultLog(std::string_view txt, bool success, const ILogContextRef& context, bool add_syserror,
                    std::string_view category, Tlog_kind success_kind, Tlog_kind failed_kind) override;
  bool AddResultLog(const ILogEventRef& le, bool success, bool add_syserror, Tlog_kind success_kind,
                    Tlog_kind failed_kind) override;
  bool AddResultLog(ILogEventRef& le, std::string_view txt, bool success, bool add_syserror,
                    std::string_view category, Tlog_kind success_kind, Tlog_kind failed_kind) override;
  bool AddResultLog(ILogEventRef& le, std::string_view txt, bool success, const ILogContextRef& context,
                    bool add_syserror, std::string_view category, Tlog_kind success_kind,
                    Tlog_kind failed_kind) override;

  bool find_group(std::string_view group_path, ILogGroupRef& group, bool or_add) override;
  bool find_group(uint32_t uid, ILogGroupRef& group) override;
  std::vector<ILogEventRef> select(Tlog_kinds sel_discard, const ILogEventRef& stop_at,
                                   bool with_file_uri) override;
  std::vector<ILogEventGuiAdapterRef> select_gui(Tlog_kinds sel_include, int32_t depth) override;
  bool select_next(ILogEventRef& event, Tlog_kinds sel_include) override;
  bool select_last(ILogEventRef& aevent, Tlog_kind min_kind) override;
  void start() override;
  void stop() override;
  void sort(bool recursive) override;
  ILogEventRef new_event(Tlog_kind kind) override;
  ILogEventRef item_add(const ILogEventRef& event, bool allow_duplicate) override;
  ILogGroupRef new_group(std::string_view name) override;
  int32_t event_index(const ILogEventRef& event) override;
  int32_t group_index(const ILogGroupRef& group) override;
  bool event_remove(const ILogEventRef& event) override;

  // --- persistence (log_group_persistence.cpp, log_text_load.cpp)
  // Every child in order, then (depth > 0) each subgroup's own list.
  virtual std::vector<std::shared_ptr<ILogSaver>> list_savers(int32_t depth);
  bool LoadFromFile(std::string_view filename) override;
  virtual bool SaveToFile(std::string_view target_path, bool binary_format);
  bool LoadFromData(TStream& pstream, std::string_view aName) override;
  // Reads a text log into this group; false when the stream is not one. A
  // group nested deeper than kLogMaxLoadedDepth below this one ends the
  // reading at its line, keeping what came before.
  virtual bool LoadFromText(TStream& pstream, std::string_view aName);
  bool LegacyLoadFromText(TStream& pStream) override;
  virtual int32_t write_external_filelist(std::string_view target_path, Tlog_kind min_kind);

  // --- overrides of the event
  int32_t child_count() override;
  int64_t chrono_elapsed_ticks() override;
  int32_t commit() override;
  bool seal() override;
  void Assign(const ILogEventRef& Src) override;
  std::string print(ILogEventDupeSet* dupe_check, int group_indent, std::string_view aheader, bool localised,
                    bool children) override;
  std::string print_category(std::string_view aCategory, int group_indent, std::string_view aheader,
                             bool localised, bool children) override;
  void save_inner(TStream& s) override;
  void load_inner(TStream& s) override;
  void save_to_json(TLogJson& O, bool embed_classname) override;
  void load_from_json(const TLogJson& O) override;
  static bool Load(const TBinLogHeader& header, TStream* src, ILogEventRef& inst);

 protected:
  std::string_view log_class_name() const override { return class_name; }
  uint32_t log_class_tag_value() const override { return log_tag_group(); }
  ILogGroupRef self_group() { return std::dynamic_pointer_cast<ILogGroup>(shared_from_this()); }
  // Makes, fills and offers an event: the shared steps of the adders.
  bool add_event(ILogEventRef& le, const std::shared_ptr<TLogEvent>& event, bool with_context,
                 const ILogContextRef& context, std::string_view category);
  bool add_result(ILogEventRef& le, std::string_view txt, bool success, bool two_lines, bool with_context,
                  const ILogContextRef& context, bool add_syserror, std::string_view category,
                  Tlog_kind success_kind, Tlog_kind failed_kind);
  void add_decoration(const std::string& template_text);
  // Makes an event of the kind, lets fill write it, attaches it when the kind
  // is accepted and commits it when asked.
  ILogEventRef sysinfo_event(Tlog_kind kind, const std::function<void(TLogEvent&)>& fill, bool and_commit);
  // The subgroup of that name, made and attached in one hold of the writer
  // lock when missing, so that concurrent callers share one group.
  ILogGroupRef find_or_add_subgroup(const std::string& name);
  // load_from_json for a group `nesting` levels below the one first asked.
  void load_group_json(const TLogJson& O, int32_t nesting);
  // Detaches every child and moves the lists into events and groups (writer lock held).
  void take_children_locked(std::vector<ILogEventRef>& events, std::vector<ILogGroupRef>& groups);
  void group_fields_to_json(TLogJson& O);

  std::string Nmgroup_id;
  std::atomic<int32_t> FStarted{0};
  std::atomic<bool> FClearing{false};
  Tlog_kinds Fdiscard{LK_DEBUG};
  std::string Fheader;
  std::string Ffooter;
  std::vector<ILogGroupRef> FLoggroups;
  std::vector<ILogEventRef> FLogEvents;
  std::array<int32_t, kLogKindCount> FKindNb{};
};

// The top of a log tree.
class TLogRoot : public TLogGroup, public virtual ILogRoot {
 public:
  static constexpr std::string_view class_name = "TLogRoot";

  // Named "root", discarding LK_DEBUG, with the engine's default formats and
  // glyphs, an indent of 4 and the session header and footer lines.
  TLogRoot();
  static std::shared_ptr<TLogRoot> Create() { return std::make_shared<TLogRoot>(); }

  ILogContextDictionaryRef context_dictionary() override;
  int32_t group_indent() override;
  TFormatSettings format_settings() override;
  std::string check_string(ECheckValue value) override;
  // Clamped to 0..16.
  void set_group_indent(int32_t value) override;
  void set_format_settings(const TFormatSettings& value) override;
  void set_check_string(ECheckValue value, std::string_view text) override;

  void Assign(const ILogEventRef& Src) override;
  void save_inner(TStream& s) override;
  void load_inner(TStream& s) override;
  static bool Load(const TBinLogHeader& header, TStream* src, ILogEventRef& inst);

  // The group's list, then the root's contexts and the process-wide categories.
  std::vector<std::shared_ptr<ILogSaver>> list_savers(int32_t depth) override;
  bool SaveToFile(std::string_view target_path, bool binary_format) override {
    return TLogGroup::SaveToFile(target_path, binary_format);
  }
  int32_t write_external_filelist(std::string_view target_path, Tlog_kind min_kind) override {
    return TLogGroup::write_external_filelist(target_path, min_kind);
  }

 protected:
  std::string_view log_class_name() const override { return class_name; }
  uint32_t log_class_tag_value() const override { return log_tag_root(); }

 private:
  ILogContextDictionaryRef Fcontexts;
  int32_t Fgroup_indent = kLogDefaultGroupIndent;
  TFormatSettings FFormat_settings;
  ECheckValueArray Fcheck_string;
};

}  // namespace qel
