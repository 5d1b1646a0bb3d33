// The log objects: a text entry (one line of an event, kept as a format and a
// copy of its arguments) and the event (kind, times, thread, text lines,
// category, context, repeat count, stopwatch), with their text, JSON and binary
// forms. Groups and the root derive from the event.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils_highres_time.h"
#include "log/log_atomic_ref.h"
#include "log/log_binrecord.h"
#include "log/log_interfaces.h"
#include "platform/system_info.h"

namespace qel {

// Formatting settings printing uses when no root is above an event: short
// date "dd mmm", long date "yyyy-mm-dd", times "hh:nn:ss" and "hh:nn:ss.zzz".
const TFormatSettings& log_default_format_settings();
inline constexpr int kLogDefaultGroupIndent = 4;

// The connectors that hang an event's lines off the tree.
inline constexpr std::string_view kLogBar = "\u2502";
inline constexpr std::string_view kLogTee = "\u251C";

// ---------------------------------------------------------------------------

class TLogTextFormatEntry : public virtual ILogTextFormatEntry,
                            public std::enable_shared_from_this<TLogTextFormatEntry> {
 public:
  static constexpr std::string_view class_name = "TLogTextFormatEntry";

  // An empty entry; events make version 2, the binary loader version 1.
  explicit TLogTextFormatEntry(int32_t aVersion);
  static std::shared_ptr<TLogTextFormatEntry> Create(int32_t aVersion = 2) {
    return std::make_shared<TLogTextFormatEntry>(aVersion);
  }

  int32_t version() const { return NmVersion; }

  std::string text() override;
  std::string translated_text() override;
  std::string format_string() override { return Ffmt_str; }
  const TVarRecArray& params() override { return FParams; }
  ECheckValue checked() override { return FChecked; }
  void set_checked(ECheckValue value) override { FChecked = value; }
  bool bool_value() override { return FChecked == cv_radio_button || FChecked == cv_checkbox_with_check; }
  void set_bool(bool value) override { FChecked = value ? cv_checkbox_with_check : cv_black_square_button; }
  void store(std::string_view fmt) override;
  void store(std::string_view fmt, TFormatArgs params) override;
  ILogTextFormatEntryRef LocalisedStore(std::string_view fmt) override;
  ILogTextFormatEntryRef LocalisedStore(std::string_view fmt, TFormatArgs params) override;

  void save_to_json(TLogJson& O, bool embed_classname) override;
  void load_from_json(const TLogJson& O) override;
  void save_to_stream(TStream& s, bool write_header) override;
  void save_inner(TStream& s);
  // Replaces format, check mark and arguments; raises EReadError on a short
  // or damaged payload.
  void load_inner(TStream& s);
  // The binary loader's reader: false (and nothing read) for another tag.
  static bool Load(const TBinLogHeader& header, TStream* src, ILogTextFormatEntryRef& inst);

 private:
  std::string text_with(std::string_view fmt, bool translated);

  int32_t NmVersion;
  std::string Ffmt_str;
  TVarRecArray FParams;
  ECheckValue FChecked = cv_nothing;
};

// ---------------------------------------------------------------------------

// What loaders use to put a loaded event back into a tree.
class ILogReconnect : public virtual ILogEvent {
 public:
  virtual bool group_connect(const ILogRootRef& aroot) = 0;
  virtual bool event_update(const ILogEventRef& aevent) = 0;
};

class TLogEvent : public virtual ILogReconnect, public std::enable_shared_from_this<TLogEvent> {
 public:
  static constexpr std::string_view class_name = "TLogEvent";

  // Constructors run through make_shared (the factories below); each takes a
  // new uid. Use the factories: Create attaches a parent link, which needs
  // the finished object.
  struct OrphanTag {};
  struct DeferedTag {};
  struct EmptyTag {};
  TLogEvent(OrphanTag, Tlog_kind kind, uint64_t aThreadID);
  TLogEvent(DeferedTag, Tlog_kind kind, TDateTime aWhen);
  TLogEvent(DeferedTag, Tlog_kind kind, int64_t aTickCount, uint64_t aThreadID);
  explicit TLogEvent(EmptyTag);
  ~TLogEvent() override;
  TLogEvent(const TLogEvent&) = delete;
  TLogEvent& operator=(const TLogEvent&) = delete;

  // Now, on the calling thread, with a parent link (not in the group's child
  // list), a context and a category (registered in the category dictionary).
  static std::shared_ptr<TLogEvent> Create(const ILogGroupRef& aParent, Tlog_kind kind,
                                           const ILogContextRef& aContext, std::string_view aCategory);
  // Free-standing; thread 0 means the calling thread.
  static std::shared_ptr<TLogEvent> CreateOrphan(uint64_t aThreadID = 0);
  static std::shared_ptr<TLogEvent> CreateOrphan(Tlog_kind kind, uint64_t aThreadID = 0);
  // At a wall-clock time read from elsewhere (thread 0).
  static std::shared_ptr<TLogEvent> CreateDefered(Tlog_kind kind, TDateTime aWhen);
  // At a tick count taken earlier; when is the wall-clock time of that tick.
  static std::shared_ptr<TLogEvent> CreateDefered(Tlog_kind kind, int64_t aTickCount, uint64_t aThreadID);
  // Only a uid: the loaders fill it.
  static std::shared_ptr<TLogEvent> CreateEmpty();

  // --- ILogEvent
  uint32_t add_count() override;
  int32_t child_count() override { return 0; }
  void* opaque() override;
  IInterfacePtr opaque_intf() override;
  int32_t depth() override;
  uint32_t uid() override { return Nmuid; }
  int64_t last_ticks() override;
  TDateTime last_when() override;
  TDateTime last_when_relative() override;
  Tlog_kind log_type() override;
  std::string log_type_as_text() override { return log_kind_name(log_type()); }
  std::string category() override;
  ILogGroupRef parent() override { return Fparent_group.load(); }
  uint32_t repeat_count() override { return FRepeat_count.load(); }
  std::string text() override;
  std::string translated_text() override;
  TLogTextArray text_list() override;
  uint32_t text_list_count() override { return add_count(); }
  uint64_t thread_id() override { return Fthread_id; }
  int64_t ticks() override;
  int64_t ticks_relative() override;
  TDateTime when() override;
  TDateTime when_relative() override;
  int64_t chrono_elapsed_ticks() override;
  double chrono_percent() override;
  void set_opaque(void* value) override;
  void set_opaque_intf(IInterfacePtr value) override;
  ILogContextRef context() override;
  void set_context(ILogContextRef value) override;
  void set_category(std::string_view value) override;
  void set_parent(ILogGroupRef value) override;
  void set_log_type(Tlog_kind value) override;
  bool is_sealed() override { return Fcommit_count.load() > 0; }
  std::string file_uri() override;
  void set_file_uri(std::string_view value) override;
  bool no_text() override { return add_count() == 0; }

  std::string preprocess(std::string_view fmt, bool use_width, std::string_view line_separator) override;

  ILogTextFormatEntryRef AddLogText(std::string_view txt) override;
  ILogTextFormatEntryRef AddLogText(std::string_view fmt, TFormatArgs params) override;
  using ILogEvent::AddLogText;
  ILogTextFormatEntryRef AddLogTextBool(std::string_view txt, bool aValue) override;
  TLogTextArray AddLogTextArray(const TLogTextArray& aList) override;
  TLogTextArray AddLogTextArray(std::string_view title, const std::vector<std::string>& alist,
                                std::string_view list_prefix) override;
  TLogTextArray AddLogTextArray(const std::vector<std::string>& alist) override;
  ILogTextFormatEntryRef InsertLogText(std::string_view txt) override;
  ILogTextFormatEntryRef InsertLogText(std::string_view fmt, TFormatArgs params) override;

  void add_commandline(std::string_view hide_if_contains) override;
  void add_cpu() override;
  void add_exception(const TExceptionPointers* Exception_info) override;
  void add_exception(const std::exception& E, std::string_view txt) override;
  void add_memory() override;
  // The lines of add_commandline and add_memory from given figures.
  void add_commandline_args(const std::vector<std::string>& args, std::string_view hide_if_contains);
  void add_memory_status(const TSystemMemoryStatus& status);
  void add_startup_info() override;
  ILogTextFormatEntryRef add_oserror() override;

  void chrono_start() override;
  void chrono_stop() override;
  void chrono_reset() override;
  bool check_repeat(const ILogEventRef& new_event, bool update_counter) override;
  uint32_t event_hash() override;
  bool is_child_of(const ILogGroupRef& log_group) override;
  int32_t commit() override;
  bool seal() override;
  void set_repeat(uint32_t anb_repeat, int64_t alast_tick) override;
  void set_repeat_duration(uint32_t anb_repeat, TDateTime aduration) override;
  bool have_root(ILogRootRef& root) override;
  bool is_parent(const ILogGroupRef& aGroup) override;
  bool has_color() override;
  bool has_color(uint32_t& AColor) override;
  void set_color(uint32_t AColor) override;
  void clear_color() override;
  bool has_uri(std::string& aUri) override;
  std::string gettextWithIndent(int indent, std::string_view separator, std::string_view top_prefix,
                                std::string_view center_prefix, std::string_view bottom_prefix) override;
  std::string gettranslatedtextWithIndent(int indent, std::string_view separator, std::string_view top_prefix,
                                          std::string_view center_prefix, std::string_view bottom_prefix) override;
  std::vector<std::string> gettextArrayWithIndent(int indent, std::string_view top_prefix,
                                                  std::string_view center_prefix,
                                                  std::string_view bottom_prefix) override;
  std::vector<std::string> gettranslatedtextArrayWithIndent(int indent, std::string_view top_prefix,
                                                            std::string_view center_prefix,
                                                            std::string_view bottom_prefix) override;
  std::string print(ILogEventDupeSet* dupe_check, int group_indent, std::string_view aheader, bool localised,
                    bool children) override;
  std::string print_category(std::string_view aCategory, int group_indent, std::string_view aheader,
                             bool localised, bool children) override;
  void register_gui_adapter(ILogEventGuiAdapterRef adapter) override;
  bool have_gui_adapter(ILogEventGuiAdapterRef& adapter) override;
  bool load_gui_adapter(ILogEventGuiAdapterRef& adapter) override;

  // --- ILogSaver
  void save_to_json(TLogJson& O, bool embed_classname) override;
  void load_from_json(const TLogJson& O) override;
  void save_to_stream(TStream& s, bool write_header) override;

  // --- ILogReconnect
  bool group_connect(const ILogRootRef& aroot) override;
  bool event_update(const ILogEventRef& aevent) override;
  // group_connect with the parent group already found (null: none was): a
  // loader that indexes its groups by uid saves the search of the tree. fresh:
  // the event is in no list yet, so the parent need not look for it.
  bool group_connect_to(const ILogGroupRef& parent_group, const ILogRootRef& aroot, bool fresh);

  // --- further operations of the class
  bool have_group(ILogGroupRef& group);
  void set_ticks(int64_t value);
  void set_when(TDateTime value);
  void set_last_ticks(int64_t value);
  void set_last_when(TDateTime value);
  void set_log_type_as_text(std::string_view value) { set_log_type(log_kind_from_name(value)); }
  // Cuts the value into lines (CR, LF), drops empty ones and leading white
  // space; the lines replace the texts.
  void set_text(std::string_view value);
  void add_text(const ILogTextFormatEntryRef& ltfe);
  void insert_text(const ILogTextFormatEntryRef& ltfe);
  // Copies the event's state from another TLogEvent (not uid, adapter,
  // opaque_intf, file reference, colour); the texts are shared.
  virtual void Assign(const ILogEventRef& Src);
  uint32_t parent_group_uid() const { return Fparent_group_uid.load(); }
  uint32_t context_uid();
  int32_t commit_count() const { return Fcommit_count.load(); }
  const THRChrono& chrono() const { return FChrono; }
  std::vector<uint8_t> extra_data();
  void set_extra_data(std::vector<uint8_t> bytes);

  virtual void save_inner(TStream& s);
  // Raises EReadError on a short or damaged payload.
  virtual void load_inner(TStream& s);
  static bool Load(const TBinLogHeader& header, TStream* src, ILogEventRef& inst);

 protected:
  // The name stored in files and hashed into repeat keys.
  virtual std::string_view log_class_name() const { return class_name; }
  virtual uint32_t log_class_tag_value() const { return log_tag_event(); }
  virtual bool find_root(ILogRootRef& root);
  std::shared_ptr<ILogEvent> self() { return std::static_pointer_cast<ILogEvent>(shared_from_this()); }

  // Forms for callers that hold the lock.
  void locked_add_text(const ILogTextFormatEntryRef& ltfe);
  void locked_insert_text(const ILogTextFormatEntryRef& ltfe);
  TDateTime last_when_value() const;
  // The fields printing reads, copied under the reader lock.
  struct PrintSnapshot {
    Tlog_kind kind = LK_UNDEFINED;
    TDateTime when = 0;
    TDateTime last_when = 0;
    int64_t ticks = 0;
    std::string category;
    ILogContextRef context;
    TLogTextArray texts;
    int64_t elapsed = 0;
  };
  PrintSnapshot print_snapshot();
  std::string item_value(Log_info_item item, const PrintSnapshot& snap, const ILogRootRef& root,
                         const TFormatSettings& settings, int group_indent, std::string_view line_separator);
  void notify_changed();
  void set_parent_link(const ILogGroupRef& value);
  // A group taking itself apart drops its children's links directly.
  friend class TLogGroup;

  mutable std::shared_mutex FMrew;
  // Orders category changes; held while the category dictionary and the
  // dispatchers are called, which may read this event (so FMrew is not held).
  std::mutex FCategoryChange;
  std::atomic<int32_t> Fcommit_count{0};
  uint32_t Nmuid = 0;
  std::atomic<uint32_t> Fparent_group_uid{0};
  TLogAtomicRef<ILogGroup> Fparent_group;
  ILogEventGuiAdapterRef Fgui;
  Tlog_kind Flog_type = LK_UNDEFINED;
  TDateTime Fwhen = 0;
  int64_t Fwhen_ticks = 0;
  int64_t Flast_ticks = 0;
  uint32_t Fcontext_uid = 0;
  ILogContextRef FContext;
  std::string FCategory;
  std::string FFile_uri;
  TLogTextArray FTexts;
  std::atomic<uint32_t> FRepeat_count{0};
  uint64_t Fthread_id = 0;
  void* Fopaque = nullptr;
  IInterfacePtr Fopaque_intf;
  THRChrono FChrono;
  std::vector<uint8_t> Fextra_data;
  uint32_t Fcolor = 0;
  bool Fhas_color = false;
};

// Orders events by their tick stamp.
struct TLogEventComparerByTicks {
  int Compare(const ILogEventRef& Left, const ILogEventRef& Right) const;
};

// 32-bit FNV-1a over the UTF-16LE units of a text (repeat keys, category uids).
uint32_t log_fnv1a_utf16(std::string_view text);

}  // namespace qel
