// The vocabulary of the logging engine: event kinds, check marks, the items of
// line templates, the interfaces through which the system sees log objects, the
// engine's exception, the process-wide root and the free routines that log into
// it without holding a log object.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/core_interfaces.h"
#include "core/rtl_datetime.h"
#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"
#include "core/rtl_interface.h"
#include "core/rtl_stream.h"
#include "log/log_value_texts.h"

namespace qel {

// JSON objects of the log forms keep their keys in insertion order.
using TLogJson = nlohmann::ordered_json;

// ---------------------------------------------------------------------------
// Kinds of events (one byte in stored forms).

enum Tlog_kind : uint8_t {
  LK_DECORATION = 0,  // framing lines: group headers and footers
  LK_GROUP = 1,
  LK_SHOWSTOPPER = 2,
  LK_CRITICAL = 3,
  LK_EXCEPTION = 4,
  LK_ERROR = 5,
  LK_WARNING = 6,
  LK_HINT = 7,
  LK_IMPORTANT = 8,
  LK_INFO = 9,
  LK_VERBOSE = 10,
  LK_VERYVERBOSE = 11,
  LK_DEBUG = 12,
  LK_UNDEFINED = 13  // kind not set yet
};
inline constexpr int kLogKindCount = 14;
using Tlog_kinds = TEnumSet<Tlog_kind, uint16_t>;

// Display text of a kind; "Unknown" for LK_UNDEFINED and any value outside 0..12.
std::string log_kind_name(Tlog_kind kind);
// The kind whose display text matches (ASCII case ignored, kinds 0..12, first
// match); LK_UNDEFINED when none does.
Tlog_kind log_kind_from_name(std::string_view text);

// The FFmpeg log level chosen for a conversion's log: which of the captured
// FFmpeg log sessions are copied into it.
enum EFFmpeg_log_level : uint8_t {
  FFmpeg_log_level_auto = 0,
  FFmpeg_log_level_none = 1,
  FFmpeg_log_level_error = 2,
  FFmpeg_log_level_warning = 3,
  FFmpeg_log_level_info = 4,
  FFmpeg_log_level_verbose = 5,
  FFmpeg_log_level_any = 6,
};

// ---------------------------------------------------------------------------
// Check marks of text lines (one byte in stored forms).

enum ECheckValue : uint8_t {
  cv_nothing, cv_black_square, cv_crossmark_button, cv_checkmark_button, cv_checkmark, cv_crossmark,
  cv_white_circle, cv_white_square, cv_radio_button, cv_white_square_button, cv_black_square_button,
  cv_checkbox_with_check, cv_pencil, cv_file_folder, cv_memo, cv_clipboard, cv_cardbox, cv_waste_basket,
  cv_gear, cv_warning, cv_interrogation_mark, cv_exclamation_mark, cv_pushpin, cv_round_pushpin,
  cv_increasing_chart, cv_decreasing_chart, cv_calendar, cv_briefcase, cv_package, cv_optical_disk,
  cv_film_frame, cv_television, cv_camera, cv_movie_camera, cv_speaker, cv_microphone, cv_headphone,
  cv_radio, cv_mobile_phone, cv_smiling_face, cv_neutral_face, cv_frowning_face, cv_hundred_point,
  cv_ok_hand, cv_thumb_up, cv_thumb_down, cv_eyes, cv_eye, cv_color, cv_fisheye
};
inline constexpr int kCheckValueCount = 50;
using ECheckValueArray = std::array<std::string, kCheckValueCount>;

// Default glyph (UTF-8) of each check mark; empty for cv_nothing.
extern const ECheckValueArray log_check_glyphs;

// ---------------------------------------------------------------------------
// Items of line templates.

enum Log_info_item : uint8_t {
  lii_index, lii_depth, lii_indent, lii_group, lii_category, lii_id, lii_thread_id, lii_type, lii_ticks,
  lii_ticks_relative, lii_date, lii_date_short, lii_time, lii_time_short, lii_time_relative, lii_last_date,
  lii_last_date_short, lii_last_time, lii_last_time_short, lii_last_time_relative, lii_duration,
  lii_repeat_count, lii_add_count, lii_text, lii_indent_text, lii_pid, lii_module, lii_context,
  lii_child_count, lii_chrono_microseconds, lii_chrono_milliseconds, lii_chrono_seconds, lii_chrono_time,
  lii_chrono_time_short, lii_chrono_percent, lii_text_translated, lii_indent_text_translated, nb_info_items
};
inline constexpr int kLogInfoItemCount = 38;

struct log_item_fmt {
  std::string_view name;  // column name
  int32_t width;          // minimum width in characters when widths are asked for; 0: none
};

// Placeholder text of each item in a line template ("{time}" ...).
extern const std::array<std::string_view, kLogInfoItemCount> log_placeholders;
extern const std::array<log_item_fmt, kLogInfoItemCount> log_item_formats;

// ---------------------------------------------------------------------------
// Where one event's lines stand in a text log file.

struct TLogEventFilePosition {
  uint32_t uid = 0xFFFFFFFF;
  Tlog_kind kind = LK_UNDEFINED;
  int64_t start_pos = -1;  // offset of the first byte
  int64_t end_pos = -1;    // offset after the last byte

  int64_t size() const { return end_pos < start_pos ? 0 : end_pos - start_pos; }
};

struct TLogEventFilePositionComparer {
  // Sign of the uid difference taken as a signed 32-bit number.
  int Compare(const TLogEventFilePosition& left, const TLogEventFilePosition& right) const;
};

enum class ELogGroupAssignMode : uint8_t { if_source_not_null, if_target_null, replace_always };

enum class ELogLoadType : uint8_t { lltUnknwon, lltNew, lltLegacy, lltMultiple, lltError, lltLegacyError };

// ---------------------------------------------------------------------------
// Interfaces. Every log object is held by std::shared_ptr; IInterface (the
// core's common root) is where an object is asked for another interface
// (dynamic_pointer_cast).

class ILogEvent;
class ILogGroup;
class ILogRoot;
class ILogTextFormatEntry;
class ILogContext;
class ILogContextDictionary;
class ILogCategory;
class IlogCategoryDictionary;
class ILogDispatcher;
class ILogEventGuiAdapter;
using ILogEventRef = std::shared_ptr<ILogEvent>;
using ILogGroupRef = std::shared_ptr<ILogGroup>;
using ILogRootRef = std::shared_ptr<ILogRoot>;
using ILogTextFormatEntryRef = std::shared_ptr<ILogTextFormatEntry>;
using ILogContextRef = std::shared_ptr<ILogContext>;
using ILogContextDictionaryRef = std::shared_ptr<ILogContextDictionary>;
using ILogCategoryRef = std::shared_ptr<ILogCategory>;
using IlogCategoryDictionaryRef = std::shared_ptr<IlogCategoryDictionary>;
using ILogDispatcherRef = std::shared_ptr<ILogDispatcher>;
using ILogEventGuiAdapterRef = std::shared_ptr<ILogEventGuiAdapter>;
using TLogTextArray = std::vector<ILogTextFormatEntryRef>;

// What every log class offers for its stored forms.
class ILogSaver : public virtual IInterface {
 public:
  // With embed_classname the keys go into a new object stored in O under the
  // class name; otherwise straight into O.
  virtual void save_to_json(TLogJson& O, bool embed_classname) = 0;
  virtual void load_from_json(const TLogJson& O) = 0;
  // With write_header one checksummed binary record; otherwise the bare payload.
  virtual void save_to_stream(TStream& s, bool write_header) = 0;
};

// One text line of an event: a format and a copy of its arguments, kept
// unformatted so that it can be shown translated or not, plus a check mark.
class ILogTextFormatEntry : public virtual ILogSaver {
 public:
  virtual std::string text() = 0;
  virtual std::string translated_text() = 0;
  virtual std::string format_string() = 0;
  virtual const TVarRecArray& params() = 0;
  virtual ECheckValue checked() = 0;
  virtual void set_checked(ECheckValue value) = 0;
  // True for cv_radio_button and cv_checkbox_with_check.
  virtual bool bool_value() = 0;
  virtual void set_bool(bool value) = 0;
  virtual void store(std::string_view fmt) = 0;
  virtual void store(std::string_view fmt, TFormatArgs params) = 0;
  virtual ILogTextFormatEntryRef LocalisedStore(std::string_view fmt) = 0;
  virtual ILogTextFormatEntryRef LocalisedStore(std::string_view fmt, TFormatArgs params) = 0;
};

// A set of events that a print run passes along so that an event reachable
// twice prints once.
class ILogEventDupeSet {
 public:
  virtual ~ILogEventDupeSet() = default;
  virtual bool contains(const ILogEventRef& event) = 0;
  virtual void add(const ILogEventRef& event) = 0;
};

// One entry of the log tree.
class ILogEvent : public virtual ILogSaver {
 public:
  virtual uint32_t add_count() = 0;
  virtual int32_t child_count() = 0;
  virtual void* opaque() = 0;
  virtual IInterfacePtr opaque_intf() = 0;
  virtual int32_t depth() = 0;
  virtual uint32_t uid() = 0;
  virtual int64_t last_ticks() = 0;
  virtual TDateTime last_when() = 0;
  virtual TDateTime last_when_relative() = 0;
  virtual Tlog_kind log_type() = 0;
  virtual std::string log_type_as_text() = 0;
  virtual std::string category() = 0;
  virtual ILogGroupRef parent() = 0;
  virtual uint32_t repeat_count() = 0;
  virtual std::string text() = 0;
  virtual std::string translated_text() = 0;
  virtual TLogTextArray text_list() = 0;
  virtual uint32_t text_list_count() = 0;
  virtual uint64_t thread_id() = 0;
  virtual int64_t ticks() = 0;
  virtual int64_t ticks_relative() = 0;
  virtual TDateTime when() = 0;
  virtual TDateTime when_relative() = 0;
  virtual int64_t chrono_elapsed_ticks() = 0;
  virtual double chrono_percent() = 0;
  virtual void set_opaque(void* value) = 0;
  virtual void set_opaque_intf(IInterfacePtr value) = 0;
  virtual ILogContextRef context() = 0;
  virtual void set_context(ILogContextRef value) = 0;
  virtual void set_category(std::string_view value) = 0;
  virtual void set_parent(ILogGroupRef value) = 0;
  virtual void set_log_type(Tlog_kind value) = 0;
  virtual bool is_sealed() = 0;
  virtual std::string file_uri() = 0;
  virtual void set_file_uri(std::string_view value) = 0;
  virtual bool no_text() = 0;

  // fmt with every placeholder replaced by this event's value.
  virtual std::string preprocess(std::string_view fmt, bool use_width, std::string_view line_separator) = 0;

  virtual ILogTextFormatEntryRef AddLogText(std::string_view txt) = 0;
  virtual ILogTextFormatEntryRef AddLogText(std::string_view fmt, TFormatArgs params) = 0;
  // A Boolean line; only a real bool picks this form, so that a braced list
  // of format arguments never turns into a check mark.
  template <std::same_as<bool> B>
  ILogTextFormatEntryRef AddLogText(std::string_view txt, B aValue) {
    return AddLogTextBool(txt, aValue);
  }
  virtual ILogTextFormatEntryRef AddLogTextBool(std::string_view txt, bool aValue) = 0;
  virtual TLogTextArray AddLogTextArray(const TLogTextArray& aList) = 0;
  virtual TLogTextArray AddLogTextArray(std::string_view title, const std::vector<std::string>& alist,
                                        std::string_view list_prefix) = 0;
  virtual TLogTextArray AddLogTextArray(const std::vector<std::string>& alist) = 0;
  virtual ILogTextFormatEntryRef InsertLogText(std::string_view txt) = 0;
  virtual ILogTextFormatEntryRef InsertLogText(std::string_view fmt, TFormatArgs params) = 0;

  // System information lines.
  // "Command line: %d parameter(s)" and one line per argument; an argument
  // containing hide_if_contains or a credential word is masked.
  virtual void add_commandline(std::string_view hide_if_contains) = 0;
  virtual void add_cpu() = 0;
  // The exception record's text, address and parameters; keeps the record in
  // the extra data and makes the event an LK_EXCEPTION.
  virtual void add_exception(const TExceptionPointers* Exception_info) = 0;
  // "Class name: %s" and "Message: %s" of the exception (or its record's lines
  // when it carries one), then txt when given.
  virtual void add_exception(const std::exception& E, std::string_view txt) = 0;
  virtual void add_memory() = 0;
  virtual void add_startup_info() = 0;
  // "OS Error 0x%.8X - \"%s\"" for the calling thread's last error; nothing
  // (and null) when it is 0.
  virtual ILogTextFormatEntryRef add_oserror() = 0;

  virtual void chrono_start() = 0;
  virtual void chrono_stop() = 0;
  virtual void chrono_reset() = 0;
  virtual bool check_repeat(const ILogEventRef& new_event, bool update_counter) = 0;
  virtual uint32_t event_hash() = 0;
  virtual bool is_child_of(const ILogGroupRef& log_group) = 0;
  virtual int32_t commit() = 0;
  virtual bool seal() = 0;
  virtual void set_repeat(uint32_t anb_repeat, int64_t alast_tick) = 0;
  virtual void set_repeat_duration(uint32_t anb_repeat, TDateTime aduration) = 0;
  virtual bool have_root(ILogRootRef& root) = 0;
  virtual bool is_parent(const ILogGroupRef& aGroup) = 0;
  virtual bool has_color() = 0;
  virtual bool has_color(uint32_t& AColor) = 0;
  virtual void set_color(uint32_t AColor) = 0;
  virtual void clear_color() = 0;
  virtual bool has_uri(std::string& aUri) = 0;
  virtual std::string gettextWithIndent(int indent, std::string_view separator, std::string_view top_prefix,
                                        std::string_view center_prefix, std::string_view bottom_prefix) = 0;
  virtual std::string gettranslatedtextWithIndent(int indent, std::string_view separator,
                                                  std::string_view top_prefix, std::string_view center_prefix,
                                                  std::string_view bottom_prefix) = 0;
  virtual std::vector<std::string> gettextArrayWithIndent(int indent, std::string_view top_prefix,
                                                          std::string_view center_prefix,
                                                          std::string_view bottom_prefix) = 0;
  virtual std::vector<std::string> gettranslatedtextArrayWithIndent(int indent, std::string_view top_prefix,
                                                                    std::string_view center_prefix,
                                                                    std::string_view bottom_prefix) = 0;
  virtual std::string print(ILogEventDupeSet* dupe_check, int group_indent, std::string_view aheader,
                            bool localised, bool children) = 0;
  virtual std::string print_category(std::string_view aCategory, int group_indent, std::string_view aheader,
                                     bool localised, bool children) = 0;
  virtual void register_gui_adapter(ILogEventGuiAdapterRef adapter) = 0;
  virtual bool have_gui_adapter(ILogEventGuiAdapterRef& adapter) = 0;
  virtual bool load_gui_adapter(ILogEventGuiAdapterRef& adapter) = 0;
};

// A group of events: an ordered child list (some children are groups), a
// discard set, header and footer lines, a started/stopped span.
class ILogGroup : public virtual ILogEvent {
 public:
  // The child at index; EListError "Log event # %d out of bound [%d..%d]" outside.
  virtual ILogEventRef getchild(int32_t index) = 0;
  virtual std::vector<ILogEventRef> child_list() = 0;
  virtual ILogEventRef last_event() = 0;
  virtual Tlog_kinds discard() = 0;
  virtual std::string footer() = 0;
  // The subgroup at index; EListError "Log group # %d out of bound [%d..%d]" outside.
  virtual ILogGroupRef getgroup(int32_t index) = 0;
  virtual int32_t group_count() = 0;
  virtual std::vector<ILogGroupRef> group_list() = 0;
  virtual std::string header() = 0;
  virtual std::string group_id() = 0;
  // The parent's path, ".", the group id ("root.FFmpegLibs").
  virtual std::string path() = 0;
  virtual void set_discard(Tlog_kinds value) = 0;
  virtual void set_footer(std::string_view value) = 0;
  virtual void set_header(std::string_view value) = 0;
  // Replaces the title lines.
  virtual void set_text(std::string_view value) = 0;
  virtual bool started() = 0;
  virtual void clear_entries() = 0;
  virtual void clear() = 0;
  // System-information events: made, filled, attached when the kind is
  // accepted and then committed when and_commit is set. The result is the
  // event, attached or not.
  virtual ILogEventRef AddExceptionLog(const TExceptionPointers* Exception_info, bool and_commit) = 0;
  virtual ILogEventRef AddExceptionLog(const std::exception& E, std::string_view text, bool and_commit) = 0;
  virtual ILogEventRef AddStartupInfoLog(bool and_commit) = 0;
  virtual ILogEventRef AddmemoryLog(bool and_commit) = 0;
  virtual ILogEventRef AddCpuLog(bool and_commit) = 0;
  virtual ILogEventRef AddCommandlineLog(std::string_view hide_if_contains, bool and_commit) = 0;
  virtual ILogEventRef AddOsErrorLog(bool and_commit) = 0;

  // Make an event of the kind, fill it, offer it to the group. The forms
  // without `le` commit the event when it was added; the forms with `le` never
  // commit and hand back the event (the earlier one when the new one repeated
  // it; the unattached one when the kind is refused).
  virtual bool AddLog(Tlog_kind kind, std::string_view txt, std::string_view category) = 0;
  virtual bool AddLog(Tlog_kind kind, std::string_view txt, const ILogContextRef& context,
                      std::string_view category) = 0;
  virtual bool AddLog(Tlog_kind kind, const TLogTextArray& list, std::string_view category) = 0;
  virtual bool AddLog(Tlog_kind kind, const TLogTextArray& list, const ILogContextRef& context,
                      std::string_view category) = 0;
  virtual bool AddLog(Tlog_kind kind, std::string_view fmt, TFormatArgs params, std::string_view category) = 0;
  virtual bool AddLog(Tlog_kind kind, std::string_view fmt, TFormatArgs params, const ILogContextRef& context,
                      std::string_view category) = 0;
  // Boolean lines: only a real bool picks these forms.
  template <std::same_as<bool> B>
  bool AddLog(Tlog_kind kind, std::string_view fmt, B value, std::string_view category) {
    return AddLogBool(kind, fmt, value, nullptr, false, category);
  }
  template <std::same_as<bool> B>
  bool AddLog(Tlog_kind kind, std::string_view fmt, B value, const ILogContextRef& context,
              std::string_view category) {
    return AddLogBool(kind, fmt, value, context, true, category);
  }
  virtual bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view txt, std::string_view category) = 0;
  virtual bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view txt, const ILogContextRef& context,
                      std::string_view category) = 0;
  virtual bool AddLog(ILogEventRef& le, Tlog_kind kind, const TLogTextArray& list, std::string_view category) = 0;
  virtual bool AddLog(ILogEventRef& le, Tlog_kind kind, const TLogTextArray& list, const ILogContextRef& context,
                      std::string_view category) = 0;
  virtual bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, TFormatArgs params,
                      std::string_view category) = 0;
  virtual bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, TFormatArgs params,
                      const ILogContextRef& context, std::string_view category) = 0;
  template <std::same_as<bool> B>
  bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, B value, std::string_view category) {
    return AddLogBoolEvent(le, kind, fmt, value, nullptr, false, category);
  }
  template <std::same_as<bool> B>
  bool AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, B value, const ILogContextRef& context,
              std::string_view category) {
    return AddLogBoolEvent(le, kind, fmt, value, context, true, category);
  }
  virtual bool AddLogBool(Tlog_kind kind, std::string_view fmt, bool value, const ILogContextRef& context,
                          bool with_context, std::string_view category) = 0;
  virtual bool AddLogBoolEvent(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, bool value,
                               const ILogContextRef& context, bool with_context, std::string_view category) = 0;
  // A title and one line per value behind " |"; commits when added.
  virtual bool AddLogWithArray(Tlog_kind kind, std::string_view title, const std::vector<std::string>& values,
                               std::string_view category) = 0;
  virtual bool AddLogWithArray(Tlog_kind kind, std::string_view title, const std::vector<std::string>& values,
                               const ILogContextRef& context, std::string_view category) = 0;
  // An event recorded earlier on another thread, with its tick stamps.
  virtual bool AddLogDefered(Tlog_kind kind, std::string_view txt, int64_t aTimeStamp, uint64_t aThreadID,
                             uint32_t aRepeat, int64_t aEndTimeStamp, const ILogContextRef& context,
                             std::string_view category) = 0;
  virtual bool AddLogDefered(ILogEventRef& le, Tlog_kind kind, std::string_view txt, int64_t aTimeStamp,
                             uint64_t aThreadID, uint32_t aRepeat, int64_t aEndTimeStamp,
                             const ILogContextRef& context, std::string_view category) = 0;
  // "txt : SUCCESS" / "txt : FAILED" events; commit when added.
  virtual bool AddResultLog(std::string_view txt, bool success, bool add_syserror, std::string_view category,
                            Tlog_kind success_kind, Tlog_kind failed_kind) = 0;
  // txt, then "Result: SUCCESS" / "Result: FAILED", with a context.
  virtual bool AddResultLog(std::string_view txt, bool success, const ILogContextRef& context, bool add_syserror,
                            std::string_view category, Tlog_kind success_kind, Tlog_kind failed_kind) = 0;
  // Adds the result line to le, sets its kind and attaches it.
  virtual bool AddResultLog(const ILogEventRef& le, bool success, bool add_syserror, Tlog_kind success_kind,
                            Tlog_kind failed_kind) = 0;
  virtual bool AddResultLog(ILogEventRef& le, std::string_view txt, bool success, bool add_syserror,
                            std::string_view category, Tlog_kind success_kind, Tlog_kind failed_kind) = 0;
  virtual bool AddResultLog(ILogEventRef& le, std::string_view txt, bool success, const ILogContextRef& context,
                            bool add_syserror, std::string_view category, Tlog_kind success_kind,
                            Tlog_kind failed_kind) = 0;

  // By dotted path (absolute "root.a.b" or relative ".a.b"); with or_add the
  // missing groups are made and the last one handed back, the result being false.
  virtual bool find_group(std::string_view group_path, ILogGroupRef& group, bool or_add) = 0;
  // The group with that uid at or below this one.
  virtual bool find_group(uint32_t uid, ILogGroupRef& group) = 0;
  virtual std::vector<ILogEventRef> select(Tlog_kinds sel_discard, const ILogEventRef& stop_at,
                                           bool with_file_uri) = 0;
  virtual std::vector<ILogEventGuiAdapterRef> select_gui(Tlog_kinds sel_include, int32_t depth) = 0;
  virtual bool select_next(ILogEventRef& event, Tlog_kinds sel_include) = 0;
  virtual bool select_last(ILogEventRef& aevent, Tlog_kind min_kind) = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void sort(bool recursive) = 0;
  virtual ILogEventRef new_event(Tlog_kind kind) = 0;
  // Attaches a child (absorbing a repeat of the last one); the event that
  // stands for it, or null for null.
  virtual ILogEventRef item_add(const ILogEventRef& event, bool allow_duplicate) = 0;
  // A new subgroup; an empty name gets a generated GUID text.
  virtual ILogGroupRef new_group(std::string_view name) = 0;
  // Position of the event in the child list (the same object); -1 otherwise.
  virtual int32_t event_index(const ILogEventRef& event) = 0;
  virtual int32_t group_index(const ILogGroupRef& group) = 0;
  // Takes the event out of the lists (always answers false).
  virtual bool event_remove(const ILogEventRef& event) = 0;

  // Replaces the content by a binary log or a text log read from a file or a
  // stream; false (nothing loaded) when it holds neither.
  virtual bool LoadFromFile(std::string_view filename) = 0;
  virtual bool LoadFromData(TStream& pstream, std::string_view aName) = 0;
  // The older text form is not read: false.
  virtual bool LegacyLoadFromText(TStream& pStream) = 0;
};

// The top of a log tree: the settings that printing uses.
class ILogRoot : public virtual ILogGroup {
 public:
  virtual ILogContextDictionaryRef context_dictionary() = 0;
  virtual int32_t group_indent() = 0;
  virtual TFormatSettings format_settings() = 0;
  virtual std::string check_string(ECheckValue value) = 0;
  virtual void set_group_indent(int32_t value) = 0;
  virtual void set_format_settings(const TFormatSettings& value) = 0;
  virtual void set_check_string(ECheckValue value, std::string_view text) = 0;
  // The tree as a binary log or as JSON objects (UTF-16LE); false when the
  // file cannot be opened.
  virtual bool SaveToFile(std::string_view target_path, bool binary_format) = 0;
  // The files the tree's events refer to, as a JSON file; the number of such
  // events, 0 (no file written) when none, -1 when the file cannot be written.
  virtual int32_t write_external_filelist(std::string_view target_path, Tlog_kind min_kind) = 0;
};

// An activity events may belong to: a name, a prefix that event texts show, a
// category name, the owner objects (by address) and the threads working for it.
class ILogContext : public virtual ILogSaver {
 public:
  virtual uint32_t uid() = 0;
  virtual std::string category() = 0;
  virtual std::string name() = 0;
  virtual std::string prefix() = 0;
  virtual void set_category(std::string_view value) = 0;
  virtual void set_name(std::string_view value) = 0;
  virtual void set_prefix(std::string_view value) = 0;
  // FNV-1a over the content (not the uid): equal contents, equal hashes.
  virtual uint32_t state_hash() = 0;
  // False (and no change) when already listed.
  virtual bool add_opaque(const void* opaque) = 0;
  virtual bool add_thread(uint32_t thread_id) = 0;
  // Empties the owner and thread lists.
  virtual void clear() = 0;
  virtual bool find_opaque(const void* opaque) = 0;
  // True when no thread is listed or the calling thread is.
  virtual bool allowed_thread() = 0;
};

// The contexts of one log tree, by uid.
class ILogContextDictionary : public virtual IInterface {
 public:
  virtual int32_t Count() = 0;
  virtual std::vector<ILogContextRef> ToArray() = 0;
  virtual bool add(const ILogContextRef& item) = 0;
  virtual bool delete_context(const ILogContextRef& item) = 0;
  virtual void clear() = 0;
  virtual bool find(const void* opaque, ILogContextRef& context) = 0;
  // With or_add a missing name makes a context, which is pushed to the
  // dispatchers and handed back while the result is false.
  virtual bool find(std::string_view name, ILogContextRef& context, bool or_add) = 0;
  // The same object or one with the same state hash.
  virtual bool find(const ILogContextRef& context, bool or_add) = 0;
  virtual bool find(uint32_t aid, ILogContextRef& context) = 0;
  virtual void save_to_json(TLogJson& O) = 0;
  virtual void load_from_json(const TLogJson& O) = 0;
};

// A free name that cuts across the tree, with the events that carry it.
class ILogCategory : public virtual ILogSaver {
 public:
  virtual uint32_t uid() = 0;
  virtual std::string name() = 0;
  virtual std::vector<ILogEventRef> events() = 0;
  virtual bool add(const ILogEventRef& event) = 0;
  virtual bool remove(const ILogEventRef& event) = 0;
  virtual void clear() = 0;
};

// Every category of the process, by name.
class IlogCategoryDictionary : public virtual IInterface {
 public:
  virtual int32_t count() = 0;
  virtual std::vector<ILogEventRef> Getevents(std::string_view category_name) = 0;
  virtual std::vector<ILogCategoryRef> ToArray() = 0;
  virtual ILogCategoryRef add_event(std::string_view category, const ILogEventRef& event) = 0;
  virtual bool remove_event(std::string_view category, const ILogEventRef& event) = 0;
  // Moves the event from old_category to new_category; category is the new one.
  virtual bool update_event(const ILogEventRef& event, std::string_view old_category,
                            std::string_view new_category, ILogCategoryRef& category) = 0;
  virtual ILogCategoryRef add_category(std::string_view name, uint32_t aID) = 0;
  virtual void clear() = 0;
  virtual bool find(std::string_view name, ILogCategoryRef& category, bool or_add) = 0;
  virtual bool find(uint32_t aid, ILogCategoryRef& category) = 0;
};

// A receiver of committed log objects (text log file, log viewer).
class ILogDispatcher : public virtual IInterface {
 public:
  virtual Tlog_kinds ignored_kinds() = 0;
  virtual void set_ignored_kinds(Tlog_kinds value) = 0;
  virtual Tlog_kinds trigger_kinds() = 0;
  virtual void set_trigger_kinds(Tlog_kinds value) = 0;
  virtual int64_t dispatched_count() = 0;
  virtual ILogRootRef root() = 0;
  virtual bool push_event(const ILogEventRef& event) = 0;
  virtual bool push_group(const ILogGroupRef& group) = 0;
  virtual bool push_category(const ILogCategoryRef& category) = 0;
  virtual bool push_context(const ILogContextRef& context) = 0;
  virtual void flush() = 0;
  virtual void shutdown(bool flush, bool async) = 0;
  virtual bool used_filelist(std::vector<std::string>& list) = 0;
};

class ILogEventNotifySink : public virtual IInterface {
 public:
  virtual void OnLogEventNotify(const ILogEventRef& event) = 0;
  virtual void OnLogGroupNotify(const ILogGroupRef& group) = 0;
};

// A user-interface companion an event may carry. The engine calls only these.
class ILogEventGuiAdapter : public virtual IInterface {
 public:
  virtual void event_changed(const ILogEventRef& event, bool appended) = 0;
  virtual void event_destroyed() = 0;
  virtual void load_children() = 0;
};

using TLogeventNotifyProc = std::function<void(const ILogEventRef& entry)>;
using TOnLogFileLoaded = std::function<void(void* Sender, const ILogGroupRef& LogGroup, ELogLoadType LoadingType)>;

// ---------------------------------------------------------------------------
// The engine's exception: a message and the log object concerned.

class ELogEngineException : public Exception {
 public:
  ELogEngineException(IInterfacePtr alog_object, const std::string& txt)
      : Exception(txt), flog_object(std::move(alog_object)) {}
  static ELogEngineException CreateFmt(IInterfacePtr alog_object, std::string_view fmt, TFormatArgs args) {
    return ELogEngineException(std::move(alog_object), Format(fmt, args));
  }

  const IInterfacePtr& log_object() const { return flog_object; }
  // The carried object seen through one interface each; null when it lacks it.
  ILogCategoryRef log_category() const { return std::dynamic_pointer_cast<ILogCategory>(flog_object); }
  ILogContextRef log_context() const { return std::dynamic_pointer_cast<ILogContext>(flog_object); }
  ILogTextFormatEntryRef log_text_format_entry() const {
    return std::dynamic_pointer_cast<ILogTextFormatEntry>(flog_object);
  }
  ILogEventRef log_event() const { return std::dynamic_pointer_cast<ILogEvent>(flog_object); }
  ILogGroupRef log_group() const { return std::dynamic_pointer_cast<ILogGroup>(flog_object); }
  ILogRootRef log_root() const { return std::dynamic_pointer_cast<ILogRoot>(flog_object); }

 private:
  IInterfacePtr flog_object;
};

// ---------------------------------------------------------------------------
// Process-wide objects, set and emptied by the engine's start and stop.
// Read them through the accessors: they are written only while no other
// thread logs, but the accessors make the reads safe regardless.

ILogGroupRef log_global_root();
void set_log_global_root(ILogGroupRef root);
IlogCategoryDictionaryRef log_global_categories();
void set_log_global_categories(IlogCategoryDictionaryRef categories);

// Free routines over the process-wide root; false / null when there is none.
bool log_add(Tlog_kind kind, std::string_view text, std::string_view category = {});
bool log_add_event(ILogEventRef& le, Tlog_kind kind, std::string_view text, std::string_view category = {});
bool log_add_fmt(Tlog_kind kind, std::string_view fmt, TFormatArgs args, std::string_view category = {});
bool log_add_fmt_event(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, TFormatArgs args,
                       std::string_view category = {});
// True when an event was made, also when the root refused it.
bool log_exception(const std::exception& E, std::string_view text);
bool log_add_exception_event(ILogEventRef& le, const std::exception& E, std::string_view text);
ILogGroupRef log_new_group(std::string_view name, const ILogGroupRef& parent = nullptr);
bool log_group_assign_to(const IInterfacePtr& target, const IInterfacePtr& source, ELogGroupAssignMode mode);
bool log_group_of(const IInterfacePtr& target, ILogGroupRef& group);

// An object that logs into a group of its own.
class IObjectWithLog : public virtual IInterface {
 public:
  virtual ILogGroupRef log_group() = 0;
  // Sets the group only while the object has none.
  virtual void set_log_group(const ILogGroupRef& group) = 0;
  // Finds or makes the group "." + group_id below aParent (or the process-wide
  // root); true when it was made (it is then committed).
  virtual bool log_group_init(ILogGroupRef& lg, const ILogGroupRef& aParent) = 0;
  virtual bool log_group_init(ILogGroupRef& lg, std::string_view group_id, const ILogGroupRef& aParent) = 0;
  virtual bool have_log_group(ILogGroupRef& group) = 0;
  // Takes the group of source (a group, or an object with one) by mode.
  virtual bool log_group_assign(const IInterfacePtr& source, ELogGroupAssignMode mode) = 0;
  virtual bool AddLog(Tlog_kind aKind, std::string_view aText, std::string_view aCategory) = 0;
  virtual bool AddLog(Tlog_kind aKind, std::string_view aText, TFormatArgs aParams, std::string_view aCategory) = 0;
  virtual bool AddLog(ILogEventRef& le, Tlog_kind aKind, std::string_view aText, std::string_view aCategory) = 0;
  virtual bool AddLog(ILogEventRef& le, Tlog_kind aKind, std::string_view aText, TFormatArgs aParams,
                      std::string_view aCategory) = 0;
  // The group and everything below it as text; line feeds become "<br>" with html.
  virtual std::string log_generate_report(bool html) = 0;
};

}  // namespace qel
