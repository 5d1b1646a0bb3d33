#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/utf_convert.h"
#include "log/log_engine.h"
#include "log/log_helpers.h"
#include "log/log_objects.h"
#include "platform/thread_ident.h"

namespace qel {

namespace {

int64_t now_ticks() { return THRTimeStamp::GetTimeStamp().Ticks; }

// Days from one tick count to another. Both may come from a file, so their
// difference need not fit in 64 bits: then it is taken in floating point.
double ticks_span_days(int64_t from, int64_t to) {
  int64_t span = 0;
  const double ticks = __builtin_sub_overflow(to, from, &span) ? static_cast<double>(to) - static_cast<double>(from)
                                                               : static_cast<double>(span);
  return ticks / (double(perf_frequency) * 86400.0);
}

// A span in days as ticks, clamped to the range of the count (NaN: 0).
int64_t days_to_ticks(double days) {
  const double ticks = double(perf_frequency) * days * 86400.0;
  if (!(ticks == ticks)) return 0;
  if (ticks >= 9.2e18) return INT64_MAX;
  if (ticks <= -9.2e18) return INT64_MIN;
  return std::llround(ticks);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

}  // namespace

uint32_t log_fnv1a_utf16(std::string_view text) {
  uint32_t h = 0x811C9DC5u;
  for (char16_t unit : utf8_to_utf16(text)) {
    h = (h ^ static_cast<uint8_t>(unit)) * 16777619u;
    h = (h ^ static_cast<uint8_t>(unit >> 8)) * 16777619u;
  }
  return h;
}

const TFormatSettings& log_default_format_settings() {
  static const TFormatSettings settings = [] {
    TFormatSettings s = TFormatSettings::Invariant();
    s.ShortDateFormat = "dd mmm";
    s.LongDateFormat = "yyyy-mm-dd";
    s.ShortTimeFormat = "hh:nn:ss";
    s.LongTimeFormat = "hh:nn:ss.zzz";
    s.TimeAMString = "AM";
    s.TimePMString = "PM";
    s.DateSeparator = "/";
    s.TimeSeparator = ":";
    return s;
  }();
  return settings;
}

// --- creation -----------------------------------------------------------------

TLogEvent::TLogEvent(OrphanTag, Tlog_kind kind, uint64_t aThreadID) : Nmuid(log_next_uid()) {
  Fwhen = Now();
  Fwhen_ticks = now_ticks();
  Flast_ticks = Fwhen_ticks;
  Flog_type = kind;
  Fthread_id = aThreadID != 0 ? aThreadID : current_thread_id();
}

TLogEvent::TLogEvent(DeferedTag, Tlog_kind kind, TDateTime aWhen) : Nmuid(log_next_uid()) {
  Flog_type = kind;
  Fwhen_ticks = now_ticks();
  Flast_ticks = Fwhen_ticks;
  Fwhen = aWhen;
}

TLogEvent::TLogEvent(DeferedTag, Tlog_kind kind, int64_t aTickCount, uint64_t aThreadID) : Nmuid(log_next_uid()) {
  Flog_type = kind;
  Fwhen_ticks = aTickCount;
  Flast_ticks = now_ticks();
  Fwhen = Now() - ticks_span_days(Fwhen_ticks, Flast_ticks);
  Fthread_id = aThreadID != 0 ? aThreadID : current_thread_id();
}

TLogEvent::TLogEvent(EmptyTag) : Nmuid(log_next_uid()) {}

TLogEvent::~TLogEvent() {
  if (Fgui) Fgui->event_destroyed();
}

std::shared_ptr<TLogEvent> TLogEvent::Create(const ILogGroupRef& aParent, Tlog_kind kind,
                                             const ILogContextRef& aContext, std::string_view aCategory) {
  auto event = std::make_shared<TLogEvent>(OrphanTag{}, kind, 0);
  if (aParent) event->set_parent_link(aParent);
  event->FContext = aContext;
  if (!aCategory.empty()) {
    event->FCategory = aCategory;
    ILogCategoryRef category;
    log_update_event_category(event, {}, aCategory, category);
  }
  return event;
}

std::shared_ptr<TLogEvent> TLogEvent::CreateOrphan(uint64_t aThreadID) {
  return std::make_shared<TLogEvent>(OrphanTag{}, LK_UNDEFINED, aThreadID);
}

std::shared_ptr<TLogEvent> TLogEvent::CreateOrphan(Tlog_kind kind, uint64_t aThreadID) {
  return std::make_shared<TLogEvent>(OrphanTag{}, kind, aThreadID);
}

std::shared_ptr<TLogEvent> TLogEvent::CreateDefered(Tlog_kind kind, TDateTime aWhen) {
  return std::make_shared<TLogEvent>(DeferedTag{}, kind, aWhen);
}

std::shared_ptr<TLogEvent> TLogEvent::CreateDefered(Tlog_kind kind, int64_t aTickCount, uint64_t aThreadID) {
  return std::make_shared<TLogEvent>(DeferedTag{}, kind, aTickCount, aThreadID);
}

std::shared_ptr<TLogEvent> TLogEvent::CreateEmpty() { return std::make_shared<TLogEvent>(EmptyTag{}); }

// --- structure ------------------------------------------------------------------

bool TLogEvent::have_group(ILogGroupRef& group) {
  group = parent();
  return group != nullptr;
}

void TLogEvent::set_parent_link(const ILogGroupRef& value) {
  Fparent_group_uid.store(value ? value->uid() : 0);
  Fparent_group.store(value);
}

void TLogEvent::set_parent(ILogGroupRef value) {
  ILogGroupRef current = Fparent_group.load();
  if (current == value) return;
  if (current) current->event_remove(self());
  // The previous group's reference goes when `current` does, outside any lock.
  Fparent_group.store(value);
  Fparent_group_uid.store(value ? value->uid() : 0);
}

int32_t TLogEvent::depth() {
  // Counted along the parents, not by recursion: a tree may be deep.
  int32_t d = 0;
  for (ILogGroupRef p = parent(); p; p = p->parent()) ++d;
  return d;
}

bool TLogEvent::is_child_of(const ILogGroupRef& log_group) {
  if (!log_group) return false;
  const uint32_t target = log_group->uid();
  if (dynamic_cast<ILogRoot*>(this) != nullptr && Nmuid == target) return true;
  for (ILogGroupRef p = parent(); p; p = p->parent()) {
    if (p->uid() == target) return true;
  }
  return false;
}

bool TLogEvent::is_parent(const ILogGroupRef& aGroup) {
  if (!aGroup) return true;
  for (ILogGroupRef p = parent(); p; p = p->parent()) {
    if (p.get() == aGroup.get()) return true;
  }
  return false;
}

bool TLogEvent::find_root(ILogRootRef& root) {
  root = std::dynamic_pointer_cast<ILogRoot>(self());
  if (root) return true;
  const ILogGroupRef p = parent();
  return p ? p->have_root(root) : false;
}

// The root is found through the atomic parent links, so no lock of this event
// is held while ancestors are asked.
bool TLogEvent::have_root(ILogRootRef& root) { return find_root(root); }

// --- kind, category, context, file, opaque, colour ---------------------------------

Tlog_kind TLogEvent::log_type() {
  std::shared_lock lock(FMrew);
  return Flog_type;
}

void TLogEvent::set_log_type(Tlog_kind value) {
  bool changed = false;
  {
    std::unique_lock lock(FMrew);
    if (Flog_type != value) {
      Flog_type = value;
      changed = true;
    }
  }
  if (changed) notify_changed();
}

std::string TLogEvent::category() {
  std::shared_lock lock(FMrew);
  return FCategory;
}

void TLogEvent::set_category(std::string_view value) {
  const std::lock_guard change(FCategoryChange);
  const std::string old_category = category();
  ILogCategoryRef category;
  if (!log_update_event_category(self(), old_category, value, category)) return;
  std::unique_lock lock(FMrew);
  FCategory = value;
}

ILogContextRef TLogEvent::context() {
  std::shared_lock lock(FMrew);
  return FContext;
}

void TLogEvent::set_context(ILogContextRef value) {
  ILogContextRef previous;  // released outside the lock
  std::unique_lock lock(FMrew);
  if (FContext != value) previous = std::exchange(FContext, std::move(value));
}

uint32_t TLogEvent::context_uid() {
  std::shared_lock lock(FMrew);
  return Fcontext_uid;
}

std::string TLogEvent::file_uri() {
  std::shared_lock lock(FMrew);
  return FFile_uri;
}

void TLogEvent::set_file_uri(std::string_view value) {
  std::unique_lock lock(FMrew);
  FFile_uri = value;
}

bool TLogEvent::has_uri(std::string& aUri) {
  std::shared_lock lock(FMrew);
  if (FFile_uri.empty()) return false;
  aUri = FFile_uri;
  return true;
}

void* TLogEvent::opaque() {
  std::shared_lock lock(FMrew);
  return Fopaque;
}

void TLogEvent::set_opaque(void* value) {
  std::unique_lock lock(FMrew);
  Fopaque = value;
}

IInterfacePtr TLogEvent::opaque_intf() {
  std::shared_lock lock(FMrew);
  return Fopaque_intf;
}

void TLogEvent::set_opaque_intf(IInterfacePtr value) {
  IInterfacePtr previous;
  std::unique_lock lock(FMrew);
  previous = std::exchange(Fopaque_intf, std::move(value));
}

void TLogEvent::set_color(uint32_t AColor) {
  std::unique_lock lock(FMrew);
  Fcolor = AColor;
  Fhas_color = true;
}

void TLogEvent::clear_color() {
  std::unique_lock lock(FMrew);
  Fcolor = 0;
  Fhas_color = false;
}

bool TLogEvent::has_color() {
  std::shared_lock lock(FMrew);
  return Fhas_color;
}

bool TLogEvent::has_color(uint32_t& AColor) {
  std::shared_lock lock(FMrew);
  if (Fhas_color) AColor = Fcolor;
  return Fhas_color;
}

std::vector<uint8_t> TLogEvent::extra_data() {
  std::shared_lock lock(FMrew);
  return Fextra_data;
}

void TLogEvent::set_extra_data(std::vector<uint8_t> bytes) {
  std::unique_lock lock(FMrew);
  Fextra_data = std::move(bytes);
}

// --- times ------------------------------------------------------------------------

TDateTime TLogEvent::when() {
  std::shared_lock lock(FMrew);
  return Fwhen;
}

void TLogEvent::set_when(TDateTime value) {
  bool changed = false;
  {
    std::unique_lock lock(FMrew);
    if (Fwhen != value) {
      Fwhen = value;
      changed = true;
    }
  }
  if (changed) notify_changed();
}

int64_t TLogEvent::ticks() {
  std::shared_lock lock(FMrew);
  return Fwhen_ticks;
}

void TLogEvent::set_ticks(int64_t value) {
  bool changed = false;
  {
    std::unique_lock lock(FMrew);
    if (Fwhen_ticks != value) {
      Fwhen_ticks = value;
      changed = true;
    }
  }
  if (changed) notify_changed();
}

int64_t TLogEvent::last_ticks() {
  std::shared_lock lock(FMrew);
  return Flast_ticks;
}

void TLogEvent::set_last_ticks(int64_t value) {
  bool changed = false;
  {
    std::unique_lock lock(FMrew);
    if (Flast_ticks != value) {
      Flast_ticks = value;
      changed = true;
    }
  }
  if (changed) notify_changed();
}

TDateTime TLogEvent::last_when_value() const { return Fwhen + ticks_span_days(Fwhen_ticks, Flast_ticks); }

TDateTime TLogEvent::last_when() {
  std::shared_lock lock(FMrew);
  return last_when_value();
}

void TLogEvent::set_last_when(TDateTime value) {
  bool changed = false;
  {
    std::unique_lock lock(FMrew);
    if (value != last_when_value()) {
      const double span_ticks = std::fabs(value - Fwhen) / THRTimeStamp::OneTickAsDateTime();
      const int64_t moved = span_ticks < 9.2e18 ? static_cast<int64_t>(span_ticks) : INT64_MAX / 2;
      const int64_t updated = log_ticks_sum(Fwhen_ticks, moved);
      changed = updated != Flast_ticks;
      Flast_ticks = updated;
    }
  }
  if (changed) notify_changed();
}

TDateTime TLogEvent::when_relative() {
  const ILogGroupRef p = parent();
  const TDateTime parent_when = p ? p->when() : 0;
  return when() - parent_when;
}

int64_t TLogEvent::ticks_relative() {
  const ILogGroupRef p = parent();
  const int64_t parent_ticks = p ? p->ticks() : 0;
  return log_ticks_difference(ticks(), parent_ticks);
}

TDateTime TLogEvent::last_when_relative() {
  const ILogGroupRef p = parent();
  const TDateTime parent_when = p ? p->when() : 0;
  return last_when() - parent_when;
}

void TLogEvent::set_repeat_duration(uint32_t anb_repeat, TDateTime aduration) {
  std::unique_lock lock(FMrew);
  if (anb_repeat == FRepeat_count.load()) return;
  FRepeat_count.store(anb_repeat);
  Flast_ticks = log_ticks_sum(Fwhen_ticks, days_to_ticks(aduration));
}

void TLogEvent::set_repeat(uint32_t anb_repeat, int64_t alast_tick) {
  std::unique_lock lock(FMrew);
  FRepeat_count.store(anb_repeat);
  Flast_ticks = std::max(Fwhen_ticks, alast_tick);
}

// --- stopwatch --------------------------------------------------------------------

void TLogEvent::chrono_start() {
  std::unique_lock lock(FMrew);
  if (!FChrono.Running()) FChrono.restart();
}

void TLogEvent::chrono_stop() {
  std::unique_lock lock(FMrew);
  if (FChrono.Running()) FChrono.stop();
}

void TLogEvent::chrono_reset() {
  std::unique_lock lock(FMrew);
  FChrono.reset();
}

int64_t TLogEvent::chrono_elapsed_ticks() {
  std::shared_lock lock(FMrew);
  return FChrono.Elapsed().Ticks;
}

double TLogEvent::chrono_percent() {
  const ILogGroupRef p = parent();
  if (!p) return 100.0;
  const int64_t total = p->chrono_elapsed_ticks();
  if (total == 0) return 0.0;
  return static_cast<double>(chrono_elapsed_ticks()) * 100.0 / static_cast<double>(total);
}

// --- texts ------------------------------------------------------------------------

void TLogEvent::locked_add_text(const ILogTextFormatEntryRef& ltfe) {
  Flast_ticks = now_ticks();
  FTexts.push_back(ltfe);
}

void TLogEvent::locked_insert_text(const ILogTextFormatEntryRef& ltfe) { FTexts.insert(FTexts.begin(), ltfe); }

void TLogEvent::add_text(const ILogTextFormatEntryRef& ltfe) {
  std::unique_lock lock(FMrew);
  locked_add_text(ltfe);
}

void TLogEvent::insert_text(const ILogTextFormatEntryRef& ltfe) {
  std::unique_lock lock(FMrew);
  locked_insert_text(ltfe);
}

ILogTextFormatEntryRef TLogEvent::AddLogText(std::string_view txt) {
  auto entry = TLogTextFormatEntry::Create(2);
  entry->store(txt);
  add_text(entry);
  return entry;
}

ILogTextFormatEntryRef TLogEvent::AddLogText(std::string_view fmt, TFormatArgs params) {
  auto entry = TLogTextFormatEntry::Create(2);
  entry->store(fmt, params);
  add_text(entry);
  return entry;
}

ILogTextFormatEntryRef TLogEvent::AddLogTextBool(std::string_view txt, bool aValue) {
  auto entry = TLogTextFormatEntry::Create(2);
  entry->store(txt);
  entry->set_bool(aValue);
  add_text(entry);
  return entry;
}

ILogTextFormatEntryRef TLogEvent::InsertLogText(std::string_view txt) {
  auto entry = TLogTextFormatEntry::Create(2);
  entry->store(txt);
  insert_text(entry);
  return entry;
}

ILogTextFormatEntryRef TLogEvent::InsertLogText(std::string_view fmt, TFormatArgs params) {
  auto entry = TLogTextFormatEntry::Create(2);
  entry->store(fmt, params);
  insert_text(entry);
  return entry;
}

TLogTextArray TLogEvent::AddLogTextArray(const TLogTextArray& aList) {
  std::unique_lock lock(FMrew);
  Flast_ticks = now_ticks();
  for (const auto& entry : aList) {
    if (entry) FTexts.push_back(entry);
  }
  return FTexts;
}

TLogTextArray TLogEvent::AddLogTextArray(std::string_view title, const std::vector<std::string>& alist,
                                         std::string_view list_prefix) {
  TLogTextArray added;
  if (!title.empty()) added.push_back(AddLogText(title));
  for (const auto& item : alist) {
    added.push_back(AddLogText(list_prefix.empty() ? item : std::string(list_prefix) + item));
  }
  return added;
}

TLogTextArray TLogEvent::AddLogTextArray(const std::vector<std::string>& alist) {
  TLogTextArray added;
  for (const auto& item : alist) added.push_back(AddLogText(item));
  return added;
}

uint32_t TLogEvent::add_count() {
  std::shared_lock lock(FMrew);
  return static_cast<uint32_t>(FTexts.size());
}

TLogTextArray TLogEvent::text_list() {
  std::shared_lock lock(FMrew);
  return FTexts;
}

void TLogEvent::set_text(std::string_view value) {
  TLogTextArray entries;
  size_t i = 0;
  while (i <= value.size()) {
    size_t end = value.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = value.size();
    std::string_view piece = value.substr(i, end - i);
    while (!piece.empty() && is_blank(piece.front())) piece.remove_prefix(1);
    if (!piece.empty()) {
      auto entry = TLogTextFormatEntry::Create(2);
      entry->store(piece);
      entries.push_back(std::move(entry));
    }
    i = end + 1;
  }
  {
    std::unique_lock lock(FMrew);
    FTexts.swap(entries);
  }
  notify_changed();
}

// --- repeats, commit --------------------------------------------------------------

uint32_t TLogEvent::event_hash() {
  std::string key;
  ILogContextRef ctx;
  std::string cat;
  {
    std::shared_lock lock(FMrew);
    key = "cln|" + std::string(log_class_name()) + "|typ|" + std::to_string(int(Flog_type)) + "|tid|" +
          std::to_string(static_cast<int64_t>(Fthread_id)) + "|txt|";
    ctx = FContext;
    cat = FCategory;
  }
  key += text();
  key += "|cat|" + cat + "|";
  if (ctx) key += "ctx|" + std::to_string(static_cast<int32_t>(ctx->uid())) + "|";
  return log_fnv1a_utf16(key);
}

bool TLogEvent::check_repeat(const ILogEventRef& new_event, bool update_counter) {
  if (!new_event || new_event.get() == static_cast<ILogEvent*>(this)) return false;
  if (new_event->event_hash() != event_hash()) return false;
  if (update_counter) FRepeat_count.fetch_add(1);
  return true;
}

void TLogEvent::notify_changed() {
  ILogEventGuiAdapterRef gui;
  {
    std::shared_lock lock(FMrew);
    gui = Fgui;
  }
  if (gui) gui->event_changed(self(), false);
}

int32_t TLogEvent::commit() {
  const int32_t count = Fcommit_count.fetch_add(1) + 1;
  log_push_event_all(self());
  notify_changed();
  return count;
}

bool TLogEvent::seal() {
  if (Fcommit_count.load() != 0) return false;
  commit();
  return true;
}

// --- copy and reconnection --------------------------------------------------------

void TLogEvent::Assign(const ILogEventRef& Src) {
  auto* src = dynamic_cast<TLogEvent*>(Src.get());
  if (!src || src == this) return;
  Fcommit_count.store(src->Fcommit_count.load());
  Fparent_group_uid.store(src->Fparent_group_uid.load());
  Fparent_group.store(src->Fparent_group.load());
  Flog_type = src->Flog_type;
  Fwhen = src->Fwhen;
  Fwhen_ticks = src->Fwhen_ticks;
  Flast_ticks = src->Flast_ticks;
  Fcontext_uid = src->Fcontext_uid;
  FContext = src->FContext;
  FCategory = src->FCategory;
  FTexts = src->FTexts;
  FRepeat_count.store(src->FRepeat_count.load());
  Fthread_id = src->Fthread_id;
  Fopaque = src->Fopaque;
  FChrono = src->FChrono;
  Fextra_data = src->Fextra_data;
}

bool TLogEvent::event_update(const ILogEventRef& aevent) {
  if (!aevent || aevent->uid() != Nmuid) return false;
  Assign(aevent);
  return true;
}

bool TLogEvent::group_connect(const ILogRootRef& aroot) {
  if (!aroot) return false;
  ILogGroupRef group;
  const uint32_t parent_uid = Fparent_group_uid.load();
  if (parent_uid != 0 && !aroot->find_group(parent_uid, group)) group.reset();
  return group_connect_to(group, aroot, false);
}

bool TLogEvent::group_connect_to(const ILogGroupRef& parent_group, const ILogRootRef& aroot, bool fresh) {
  if (!aroot) return false;
  bool result = true;
  if (Fparent_group_uid.load() != 0) {
    result = parent_group != nullptr;
    if (result) parent_group->item_add(self(), fresh);
  }
  const uint32_t ctx_uid = context_uid();
  if (ctx_uid != 0) {
    ILogContextRef ctx;
    if (const ILogContextDictionaryRef dictionary = aroot->context_dictionary()) dictionary->find(ctx_uid, ctx);
    std::unique_lock lock(FMrew);
    FContext = std::move(ctx);
  }
  return result;
}

// --- user-interface companion -----------------------------------------------------

void TLogEvent::register_gui_adapter(ILogEventGuiAdapterRef adapter) {
  ILogEventGuiAdapterRef previous;
  std::unique_lock lock(FMrew);
  previous = std::exchange(Fgui, std::move(adapter));
}

bool TLogEvent::have_gui_adapter(ILogEventGuiAdapterRef& adapter) {
  std::shared_lock lock(FMrew);
  adapter = Fgui;
  return adapter != nullptr;
}

bool TLogEvent::load_gui_adapter(ILogEventGuiAdapterRef& adapter) {
  if (have_gui_adapter(adapter)) return true;
  for (ILogGroupRef p = parent(); p; p = p->parent()) {
    ILogEventGuiAdapterRef ancestor;
    if (p->have_gui_adapter(ancestor)) {
      ancestor->load_children();
      return have_gui_adapter(adapter);
    }
  }
  return false;
}

int TLogEventComparerByTicks::Compare(const ILogEventRef& Left, const ILogEventRef& Right) const {
  const int64_t a = Left->ticks();
  const int64_t b = Right->ticks();
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace qel
