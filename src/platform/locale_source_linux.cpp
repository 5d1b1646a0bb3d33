#include "platform/locale_source.h"

#include <langinfo.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <utility>

#include "platform/ascii_case.h"

namespace qel {
namespace {

struct BuiltinRow {
  const char* name;
  int32_t lcid;
  const char* iso639_1;
  const char* iso639_2;
  const char* region;
  int32_t oem_cp, ansi_cp, mac_cp;
  const char* lang_eng;
  const char* country_eng;
  const char* display_eng;
  const char* lang_native;
  const char* country_native;
  const char* display_native;
  const char* time_key;
};

constexpr BuiltinRow kBuiltinRows[] = {
#include "platform/locale_source_rows.inc"
};

struct TimeNames {
  const char* lang;
  const char* days_long[7];
  const char* days_short[7];
  const char* months_long[12];
  const char* months_short[12];
};

constexpr TimeNames kTimeNames[] = {
#include "platform/locale_source_time_names.inc"
};

template <size_t N>
std::vector<std::string> to_vector(const char* const (&items)[N]) {
  return std::vector<std::string>(std::begin(items), std::end(items));
}

// Windows matches locale names without regard to case and accepts "_".
bool same_locale_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] == '_' ? '-' : a[i];
    char y = b[i] == '_' ? '-' : b[i];
    if (ascii_to_lower(x) != ascii_to_lower(y)) return false;
  }
  return true;
}

std::string read_system_lang() {
  for (const char* path : {"/etc/default/locale", "/etc/locale.conf"}) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with("LANG=")) continue;
      std::string value = line.substr(5);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return {};
}

std::string user_lang_from_environment() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    if (value && *value) return value;
  }
  return {};
}

}  // namespace

std::vector<TLocaleSourceRow> builtin_locale_rows() {
  std::vector<TLocaleSourceRow> rows;
  rows.reserve(std::size(kBuiltinRows));
  for (const BuiltinRow& b : kBuiltinRows) {
    TLocaleSourceRow r;
    r.name = b.name;
    r.lcid = b.lcid;
    r.iso639_1 = b.iso639_1;
    r.iso639_2 = b.iso639_2;
    r.region = b.region;
    r.oem_cp = b.oem_cp;
    r.ansi_cp = b.ansi_cp;
    r.mac_cp = b.mac_cp;
    r.lang_eng = b.lang_eng;
    r.country_eng = b.country_eng;
    r.display_eng = b.display_eng;
    r.lang_native = b.lang_native;
    r.country_native = b.country_native;
    r.display_native = b.display_native;
    for (const TimeNames& t : kTimeNames) {
      if (std::string_view(t.lang) != b.time_key) continue;
      r.days_long = to_vector(t.days_long);
      r.days_short = to_vector(t.days_short);
      r.months_long = to_vector(t.months_long);
      r.months_short = to_vector(t.months_short);
      break;
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

std::string locale_name_from_posix(std::string_view posix) {
  const size_t cut = posix.find_first_of(".@");
  std::string_view base = posix.substr(0, cut);
  if (base.empty() || base == "C" || base == "POSIX") return {};
  std::string name(base);
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

std::string pick_locale_name(const std::vector<TLocaleSourceRow>& rows, std::string_view posix) {
  const std::string wanted = locale_name_from_posix(posix);
  if (wanted.empty()) return {};
  for (const TLocaleSourceRow& r : rows)
    if (same_locale_name(r.name, wanted) && !r.region.empty()) return r.name;
  const std::string lang = wanted.substr(0, wanted.find('-'));
  // The regional locale whose LCID is the language's default sublanguage,
  // else the first regional locale of the language.
  const TLocaleSourceRow* first = nullptr;
  int32_t neutral = -1;
  for (const TLocaleSourceRow& r : rows)
    if (r.region.empty() && ascii_equal_ci(r.name, lang)) neutral = r.lcid;
  for (const TLocaleSourceRow& r : rows) {
    if (r.region.empty() || !ascii_equal_ci(r.iso639_1, lang)) continue;
    if (neutral > 0 && neutral < 0x400 && r.lcid == (neutral | 0x400)) return r.name;
    if (!first) first = &r;
  }
  return first ? first->name : std::string();
}

TTableLocaleSource::TTableLocaleSource(std::vector<TLocaleSourceRow> rows, std::string user_locale,
                                       std::string system_locale, bool enumeration_works)
    : rows_(std::move(rows)), enumeration_works_(enumeration_works) {
  if (const TLocaleSourceRow* r = by_name(user_locale)) user_lcid_ = r->lcid;
  if (const TLocaleSourceRow* r = by_name(system_locale)) system_lcid_ = r->lcid;
}

const TLocaleSourceRow* TTableLocaleSource::by_name(std::string_view name) const {
  if (name.empty()) return nullptr;
  for (const TLocaleSourceRow& r : rows_)
    if (same_locale_name(r.name, name)) return &r;
  return nullptr;
}

const TLocaleSourceRow* TTableLocaleSource::by_lcid(int32_t lcid) const {
  // Locales without a number of their own cannot be asked for by number.
  if (lcid <= 0 || lcid == kLocaleCustomUnspecified) return nullptr;
  for (const TLocaleSourceRow& r : rows_)
    if (r.lcid == lcid) return &r;
  return nullptr;
}

bool TTableLocaleSource::enum_locale_names(std::vector<std::string>& names) {
  names.clear();
  if (!enumeration_works_) return false;
  for (const TLocaleSourceRow& r : rows_) names.push_back(r.name);
  return true;
}

bool TTableLocaleSource::enum_locale_lcids(std::vector<int32_t>& lcids) {
  lcids.clear();
  if (!enumeration_works_) return false;
  for (const TLocaleSourceRow& r : rows_)
    if (r.lcid > 0 && r.lcid != kLocaleCustomUnspecified) lcids.push_back(r.lcid);
  return true;
}

int32_t TTableLocaleSource::lcid_of_name(std::string_view name) {
  const TLocaleSourceRow* r = by_name(name);
  return r ? r->lcid : 0;
}

std::string TTableLocaleSource::value_of(const TLocaleSourceRow& r, uint32_t type) {
  auto item = [](const std::vector<std::string>& list, uint32_t index) {
    return index < list.size() ? list[index] : std::string();
  };
  if (type >= LOCALE_SDAYNAME1 && type < LOCALE_SDAYNAME1 + 7) return item(r.days_long, type - LOCALE_SDAYNAME1);
  if (type >= LOCALE_SABBREVDAYNAME1 && type < LOCALE_SABBREVDAYNAME1 + 7)
    return item(r.days_short, type - LOCALE_SABBREVDAYNAME1);
  if (type >= LOCALE_SMONTHNAME1 && type < LOCALE_SMONTHNAME1 + 12)
    return item(r.months_long, type - LOCALE_SMONTHNAME1);
  if (type >= LOCALE_SABBREVMONTHNAME1 && type < LOCALE_SABBREVMONTHNAME1 + 12)
    return item(r.months_short, type - LOCALE_SABBREVMONTHNAME1);
  switch (type) {
    case LOCALE_SNAME:
      return r.name;
    case LOCALE_IDEFAULTCODEPAGE:
      return std::to_string(r.oem_cp);
    case LOCALE_IDEFAULTANSICODEPAGE:
      return std::to_string(r.ansi_cp);
    case LOCALE_IDEFAULTMACCODEPAGE:
      return std::to_string(r.mac_cp);
    case LOCALE_SENGLANGUAGE:
      return r.lang_eng;
    case LOCALE_SENGCOUNTRY:
      return r.country_eng;
    case LOCALE_SENGLISHDISPLAYNAME:
      return r.display_eng;
    case LOCALE_SNATIVELANGNAME:
      return r.lang_native;
    case LOCALE_SNATIVECTRYNAME:
      return r.country_native;
    case LOCALE_SNATIVEDISPLAYNAME:
      return r.display_native;
    // The table carries no names in every user language; the user sees the
    // English ones (as on a system whose interface language is English).
    case LOCALE_SLOCALIZEDLANGUAGENAME:
      return r.lang_eng;
    case LOCALE_SCOUNTRY:
      return r.country_eng;
    case LOCALE_SLANGUAGE:
      return r.display_eng;
    case LOCALE_SISO639LANGNAME:
      return r.iso639_1;
    case LOCALE_SISO639LANGNAME2:
      return r.iso639_2;
    case LOCALE_SISO3166CTRYNAME:
      return r.region;
    default:
      return {};
  }
}

std::string TTableLocaleSource::info_by_name(std::string_view name, uint32_t type) {
  const TLocaleSourceRow* r = by_name(name);
  return r ? value_of(*r, type) : std::string();
}

std::string TTableLocaleSource::info_by_lcid(int32_t lcid, uint32_t type) {
  const TLocaleSourceRow* r = by_lcid(lcid);
  return r ? value_of(*r, type) : std::string();
}

// Every listed locale is installed: the data is built in.
bool TTableLocaleSource::lcid_installed(int32_t lcid) { return by_lcid(lcid) != nullptr; }
bool TTableLocaleSource::lcid_supported(int32_t lcid) { return by_lcid(lcid) != nullptr; }

ILocaleSourceRef new_system_locale_source() {
  std::vector<TLocaleSourceRow> rows = builtin_locale_rows();
  std::string user = pick_locale_name(rows, user_lang_from_environment());
  std::string system = pick_locale_name(rows, read_system_lang());
  if (user.empty()) user = "en-US";
  if (system.empty()) system = "en-US";
  return std::make_shared<TTableLocaleSource>(std::move(rows), std::move(user), std::move(system));
}

namespace {

struct SourceSlot {
  std::mutex lock;
  ILocaleSourceRef source;
};

SourceSlot& source_slot() {
  static SourceSlot slot;
  return slot;
}

}  // namespace

ILocaleSourceRef get_locale_source() {
  SourceSlot& slot = source_slot();
  std::lock_guard guard(slot.lock);
  if (!slot.source) slot.source = new_system_locale_source();
  return slot.source;
}

void set_locale_source(ILocaleSourceRef source) {
  SourceSlot& slot = source_slot();
  std::lock_guard guard(slot.lock);
  slot.source = std::move(source);
}

int32_t locale_code_page() {
  const char* set = ::nl_langinfo(CODESET);
  std::string name = set ? set : "";
  for (auto& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (name.rfind("ISO-8859-", 0) == 0) return 28590 + std::atoi(name.c_str() + 9);
  if (name.rfind("CP125", 0) == 0) return std::atoi(name.c_str() + 2);
  if (name == "KOI8-R") return 20866;
  return 0;
}

}  // namespace qel
