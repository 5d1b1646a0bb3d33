#include "core/core_interfaces.h"

#include <utility>
#include <cmath>
#include <cstring>

#include "platform/system_info.h"

namespace qel {

// ---------------------------------------------------------------------------
// TLocaleDataStrings

void TLocaleDataStrings::init_invariant() {
  lcid = 1033;
  durations_chars = {u's', u'm', u'h', u'd', u'M', u'y'};
  durations_one = {"second", "minute", "hour", "day", "month", "year"};
  durations_many = {"seconds", "minutes", "hours", "days", "months", "years"};
  size_bits = {"b", "kb", "mb", "gb", "tb", "pb"};
  size_bytes = {"B", "kB", "mB", "gB", "tB", "pB"};
  bits_per_sec = {"b/s", "kb/s", "mb/s", "gb/s", "tb/s", "pb/s"};
  bytes_per_sec = {"B/s", "kB/s", "mB/s", "gB/s", "tB/s", "pB/s"};
}

// ---------------------------------------------------------------------------
// Installed translator

namespace {

// Readers copy the reference under a short lock, so a translator replaced
// while a thread is inside it stays alive until that thread lets go of it;
// the translation itself runs without any lock.
struct InstalledTranslator {
  std::mutex lock;
  ITranslatorRef translator = std::make_shared<Tbypass_translator>();
};

InstalledTranslator& installed_translator() {
  static InstalledTranslator slot;
  return slot;
}

ITranslatorRef current_translator() {
  InstalledTranslator& slot = installed_translator();
  std::lock_guard guard(slot.lock);
  return slot.translator;
}

bool is_bypass(const ITranslatorRef& t) { return dynamic_cast<Tbypass_translator*>(t.get()) != nullptr; }

// Formats, or gives the marker form when the format does not fit.
std::string format_or_marker(std::string_view format, TFormatArgs args) {
  try {
    return Format(format, args);
  } catch (...) {
    return std::string(kFormatErrorMarker) + std::string(format);
  }
}

}  // namespace

ILocaleRef Tbypass_translator::software_locale() {
  auto intl = get_international();
  if (!intl) return nullptr;
  ILocaleRef found;
  // The locale name "en-US" is found by name; the language criteria alone
  // would never match it and the user's locale would pass for English.
  const EIntlSearchCriterias criteria{EIntlSearchCriteria::sc_lang_code, EIntlSearchCriteria::sc_iso639_1,
                                      EIntlSearchCriteria::sc_iso639_2, EIntlSearchCriteria::sc_lang_eng,
                                      EIntlSearchCriteria::sc_lang_usr, EIntlSearchCriteria::sc_lang_loc};
  if (intl->try_find("en-US", found, criteria) && found) return found;
  return intl->user_default();
}

bool Tbypass_translator::have_formated_translation(std::string& src, TFormatArgs params) {
  src = format_or_marker(src, params);
  return false;
}

std::string translate(std::string_view text, bool do_translate) {
  std::string result(text);
  if (do_translate) {
    ITranslatorRef t = current_translator();
    t->have_translation(result);
  }
  return result;
}

std::string translate_fmt(std::string_view format, TFormatArgs args, bool do_translate) {
  if (!do_translate) return format_or_marker(format, args);
  std::string result(format);
  ITranslatorRef t = current_translator();
  t->have_formated_translation(result, args);
  return result;
}

void install_translator(ITranslatorRef translator) {
  if (!translator) return;
  ITranslatorRef previous;
  {
    InstalledTranslator& slot = installed_translator();
    std::lock_guard guard(slot.lock);
    previous = std::exchange(slot.translator, std::move(translator));
  }
  // The previous translator is released here, outside the lock.
}

ITranslatorRef new_bypass_translator() { return std::make_shared<Tbypass_translator>(); }

bool get_translator_locale(ILocaleRef& locale) {
  ITranslatorRef t = current_translator();
  if (t) {
    locale = t->software_locale();
    return !is_bypass(t);
  }
  auto intl = get_international();
  locale = intl ? intl->user_default() : nullptr;
  return false;
}

bool get_real_translator(ITranslatorRef& translator) {
  translator = current_translator();
  return translator && !is_bypass(translator);
}

std::string size_to_mb_text(int64_t bytes) {
  const double value = static_cast<double>(bytes) / 1048576.0;
  if (bytes < 1048576) return Format("%.2f %s", {value, translate("MB.")});
  return Format("%u %s", {TVarRec::Int64(static_cast<int64_t>(std::trunc(value))), translate("MB.")});
}

std::string size_to_text(uint64_t size, bool is_bit) {
  ILocaleRef locale;
  if (!get_translator_locale(locale)) {
    auto intl = get_international();
    locale = intl ? intl->user_default() : nullptr;
  }
  if (!locale) return {};
  return locale->build_size_string(size, is_bit);
}

std::string cpu_arch_name() {
  TKernelIdentity kernel;
  if (!kernel_identity(kernel)) return "-";
  const std::string_view m = kernel.machine;
  if (m == "x86_64" || m == "amd64") return "intel_x64";
  if (m == "i386" || m == "i486" || m == "i586" || m == "i686" || m == "x86") return "intel_x86";
  if (m == "aarch64" || m == "arm64" || m.starts_with("armv8")) return "arm64";
  if (m.starts_with("arm")) return "arm32";
  return "-";
}

std::string os_platform_name() { return "linux"; }

// ---------------------------------------------------------------------------
// Locale lists

int32_t Tlocalelcid_comparer::Compare(const ILocaleRef& left, const ILocaleRef& right) const {
  const int64_t d = static_cast<int64_t>(left->windows_lcid()) - right->windows_lcid();
  if (d != 0) return d < 0 ? -1 : 1;
  const int c = left->lang_usr().compare(right->lang_usr());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int32_t Tlocalesortid_comparer::Compare(const ILocaleRef& left, const ILocaleRef& right) const {
  if (left->sort_id() != right->sort_id()) return left->sort_id() - right->sort_id();
  return left->windows_lcid() - right->windows_lcid();
}

void add_locale_unique(std::vector<ILocaleRef>& list, const ILocaleRef& locale) {
  if (!locale) return;
  for (const ILocaleRef& l : list)
    if (l.get() == locale.get()) return;
  list.push_back(locale);
}

int32_t insert_locale_sorted(std::vector<ILocaleRef>& list, const ILocaleRef& locale) {
  Tlocalelcid_comparer cmp;
  int32_t lo = 0;
  int32_t hi = static_cast<int32_t>(list.size()) - 1;
  bool found = false;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int32_t c = cmp.Compare(list[static_cast<size_t>(mid)], locale);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) found = true;
    }
  }
  if (!found) list.insert(list.begin() + lo, locale);
  return lo;
}

// ---------------------------------------------------------------------------
// TGPStorage

TGPStorage::~TGPStorage() {
  try {
    clear();
  } catch (...) {
    // An event that raises while the storage is destroyed has nobody to tell.
  }
}

TGPStorage::TStorageRec* TGPStorage::find_rec(TClassRef a_class, bool create) {
  for (TStorageRec* r = Froot.get(); r; r = r->next.get())
    if (r->aClass == a_class) return r;
  if (!create) return nullptr;
  auto rec = std::make_unique<TStorageRec>();
  rec->aClass = a_class;
  rec->next = std::move(Froot);
  Froot = std::move(rec);
  return Froot.get();
}

TInstanceStorageEvent TGPStorage::event_for(const TStorageRec& rec) const {
  if (rec.aEvent) return rec.aEvent;
  return FOnStorageEvent;
}

void TGPStorage::Add_instance(TClassRef a_class, TInstanceRef a_instance, TInstanceStorageEvent notif) {
  std::unique_lock lock(Fsync);
  TStorageRec* rec = find_rec(a_class, true);
  rec->aEvent = std::move(notif);
  if (rec->aObject == a_instance) return;
  const EStorageOperation op = rec->aObject ? EStorageOperation::op_replace : EStorageOperation::op_add;
  const TInstanceRef old_value = rec->aObject;
  TInstanceStorageEvent event = event_for(*rec);
  if (event) {
    lock.unlock();
    event(op, old_value, a_instance);
    lock.lock();
    // The event may have changed the storage; the record is looked up again.
    rec = find_rec(a_class, true);
  }
  rec->aObject = a_instance;
}

bool TGPStorage::find_instance(TClassRef a_class, TInstanceRef& a_instance) {
  std::lock_guard lock(Fsync);
  TStorageRec* rec = find_rec(a_class, false);
  if (!rec) return false;
  a_instance = rec->aObject;
  return true;
}

bool TGPStorage::remove_instance(TClassRef a_class) {
  std::lock_guard lock(Fsync);
  for (std::unique_ptr<TStorageRec>* link = &Froot; *link; link = &(*link)->next) {
    if ((*link)->aClass == a_class) {
      std::unique_ptr<TStorageRec> gone = std::move(*link);
      *link = std::move(gone->next);
      return true;
    }
  }
  return false;
}

void TGPStorage::clear() {
  std::unique_ptr<TStorageRec> list;
  TInstanceStorageEvent storage_event;
  {
    std::lock_guard lock(Fsync);
    list = std::move(Froot);
    storage_event = FOnStorageEvent;
  }
  while (list) {
    std::unique_ptr<TStorageRec> rec = std::move(list);
    list = std::move(rec->next);
    const TInstanceStorageEvent& event = rec->aEvent ? rec->aEvent : storage_event;
    if (event) event(EStorageOperation::op_remove, rec->aObject, nullptr);
  }
}

TInstanceStorageEvent TGPStorage::OnStorageEvent() const {
  std::lock_guard lock(Fsync);
  return FOnStorageEvent;
}

void TGPStorage::SetOnStorageEvent(TInstanceStorageEvent event) {
  std::lock_guard lock(Fsync);
  FOnStorageEvent = std::move(event);
}

}  // namespace qel
