// Locale items: loading from the locale source, names with their translated
// fallbacks, formatting of sizes, speeds and durations, data selectors.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/iso639_core.h"
#include "core/rtl_format.h"
#include "core/utf_convert.h"
#include "core/utils_text.h"
#include "core/utils_text_replace.h"
#include "platform/locale_source.h"

namespace qel {
namespace {

constexpr std::string_view kCountryTable[0x9A] = {
    "UN", "SA", "BG", "ES", "TW", "CZ", "DK", "DE", "GR", "US", "ES", "FI", "FR", "IL", "HU", "IS",  // 00
    "IT", "JP", "KR", "NL", "NO", "PL", "BR", "CH", "RO", "RU", "HR", "SK", "AL", "SE", "TH", "TR",  // 10
    "PK", "ID", "UA", "BY", "SI", "EE", "LV", "LT", "TJ", "IR", "VN", "AM", "AZ", "ES", "DE", "MK",  // 20
    "ZA", "ZA", "ZA", "ZA", "ZA", "ZA", "ZA", "GE", "FO", "IN", "MT", "NO", "GB", "RU", "MY", "KZ",  // 30
    "KG", "KE", "TM", "UZ", "RU", "IN", "IN", "IN", "IN", "IN", "IN", "IN", "IN", "IN", "IN", "IN",  // 40
    "MN", "CN", "GB", "KH", "LA", "MM", "ES", "IN", "IN", "IN", "SY", "LK", "US", "CA", "ET", "MA",  // 50
    "IN", "NP", "NL", "AF", "PH", "MV", "NG", "NG", "NG", "NG", "NG", "BO", "ZA", "RU", "LU", "GL",  // 60
    "NG", "NG", "ET", "ER", "PY", "US", "VA", "SO", "CN", "AN", "CL", "UN", "US", "UN", "FR", "UN",  // 70
    "ZH", "NZ", "FR", "FR", "CH", "RU", "UN", "RW", "SN", "UN", "UN", "UN", "UN", "UN", "UN", "UN",  // 80
    "UN", "GB", "IQ", "HT", "BO", "IN", "CN", "MW", "PE", "SM",                                      // 90
};

struct FlagRow {
  int32_t key;  // LCID AND 0xFBFF
  const char* id;
};
constexpr FlagRow kLangFlags[] = {
    {0x2D, "basque"},         {0x2E, "sorbian"},   {0x30, "lesotho"},        {0x45, "bd"},
    {0x46, "punjab"},         {0x47, "gujarat"},   {0x48, "odisha"},         {0x49, "tamil_nadu"},
    {0x4A, "andhra_pradesh"}, {0x4B, "karnataka"}, {0x4C, "kerala"},         {0x4D, "assam"},
    {0x4E, "maharashtra"},    {0x4F, "himachal_pradesh"}, {0x5D, "nunavut"}, {0x7A, "mapuche"},
    {0x7C, "mohawk"},         {0x7E, "breton"},    {0x81, "maori"},          {0x82, "occitan"},
    {0x83, "corse"},          {0x84, "alsacien"},
};

constexpr std::string_view kMainLanguages = "en fr de es pt it ru zh ja ar ";

int32_t to_int(const std::string& text) {
  int32_t value = 0;
  if (text.empty()) return 0;
  for (char c : text)
    if (c < '0' || c > '9') return 0;
  const char* p = text.c_str();
  return str_to_int_a(p, value) ? value : 0;
}

// Non-negative remainder.
int32_t wrap(int32_t value, int32_t modulus) {
  const int32_t r = value % modulus;
  return r < 0 ? r + modulus : r;
}

std::string php_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\'') out += '\\';
    out += c;
  }
  return out;
}

std::string pad_key(std::string_view key) {
  std::string out = "'" + std::string(key) + "'";
  if (out.size() < 16) out.append(16 - out.size(), ' ');
  return out;
}

}  // namespace

std::string_view lang_country_code(int32_t primary_language) {
  if (primary_language < 0 || primary_language >= static_cast<int32_t>(std::size(kCountryTable))) return {};
  return kCountryTable[primary_language];
}

// ---------------------------------------------------------------------------
// Creation

TLocaleItem::TLocaleItem(std::string_view a_lang_code, int32_t a_windows_lcid)
    : Flcid(a_windows_lcid), FPlatform_LangID(a_lang_code) {
  Fdatas.init_invariant();
  if (a_lang_code.empty() && a_windows_lcid <= 0) FFlags.include(ELocaleflag::lf_undefined);
}

ILocaleRef new_locale(std::string_view a_lang_code, int32_t a_windows_lcid) {
  return std::make_shared<TLocaleItem>(a_lang_code, a_windows_lcid);
}

void TLocaleItem::InitUndefined() {
  Flcid = 0;
  FPlatform_LangID = "undefined";
  Fiso639_1 = "un";
  Fiso639_2 = {"und"};
  Fiso3166 = "UN";
  Foem_codepage = Fwin_codepage = Fmac_codepage = 0;
  Fsort_id = 0;
  Flanguage_in_english = translate("undefined language");
  Fcountry_in_english = translate("undefined country");
  Fdisplay_in_english = translate("undefined locale");
  Flanguage_in_user_locale.clear();
  Fcountry_in_user_locale.clear();
  Fdisplay_in_user_locale.clear();
  Flanguage_localised.clear();
  Fcountry_localised.clear();
  Fdisplay_localised.clear();
  Fcountry_flag_id = "un";
  Flang_flag_id = "un";
  Fdatas.init_invariant();
  FFlags = ELocaleFlags{ELocaleflag::lf_updated, ELocaleflag::lf_undefined};
}

std::shared_ptr<TLocaleItem> TLocaleItem::CreateUndefined() {
  auto item = std::make_shared<TLocaleItem>("", 0);
  item->InitUndefined();
  return item;
}

std::shared_ptr<TLocaleItem> TLocaleItem::CreateBuiltinEnglish() {
  auto item = std::make_shared<TLocaleItem>("en-US", 0x0409);
  TLocaleItem& e = *item;
  e.Fiso639_1 = "en";
  e.Fiso639_2 = {"eng"};
  e.Fiso3166 = "US";
  e.Foem_codepage = 437;
  e.Fwin_codepage = 1252;
  e.Fmac_codepage = 10000;
  e.Flanguage_in_english = e.Flanguage_in_user_locale = e.Flanguage_localised = "English";
  e.Fcountry_in_english = e.Fcountry_in_user_locale = e.Fcountry_localised = "United States";
  e.Fdisplay_in_english = e.Fdisplay_in_user_locale = e.Fdisplay_localised = "English (United States)";
  e.Fsort_id = 255;
  e.Flang_flag_id = "us";
  find_locale_data_strings(0x0409, e.Fdatas);
  e.FFlags = ELocaleFlags{ELocaleflag::lf_supported, ELocaleflag::lf_installed, ELocaleflag::lf_user_default,
                          ELocaleflag::lf_system_default, ELocaleflag::lf_updated};
  e.register_in_dictionary();
  return item;
}

// ---------------------------------------------------------------------------
// Loading

std::string TLocaleItem::locale_info(uint32_t type) const {
  ILocaleSourceRef source = get_locale_source();
  if (!FPlatform_LangID.empty()) return source->info_by_name(FPlatform_LangID, type);
  return source->info_by_lcid(Flcid, type);
}

bool TLocaleItem::load(bool forced) {
  if (FFlags.contains(ELocaleflag::lf_updated) && !forced) return true;
  if (Flcid > 0) {
    ILocaleSourceRef source = get_locale_source();
    if (FPlatform_LangID.empty()) FPlatform_LangID = source->info_by_lcid(Flcid, LOCALE_SNAME);
    auto info = [&](uint32_t type) { return source->info_by_name(FPlatform_LangID, type); };
    Foem_codepage = to_int(info(LOCALE_IDEFAULTCODEPAGE));
    Fwin_codepage = to_int(info(LOCALE_IDEFAULTANSICODEPAGE));
    Fmac_codepage = to_int(info(LOCALE_IDEFAULTMACCODEPAGE));
    Flanguage_in_english = info(LOCALE_SENGLANGUAGE);
    Fcountry_in_english = info(LOCALE_SENGCOUNTRY);
    Fdisplay_in_english = info(LOCALE_SENGLISHDISPLAYNAME);
    Flanguage_localised = info(LOCALE_SNATIVELANGNAME);
    Fcountry_localised = info(LOCALE_SNATIVECTRYNAME);
    Fdisplay_localised = info(LOCALE_SNATIVEDISPLAYNAME);
    Flanguage_in_user_locale = info(LOCALE_SLOCALIZEDLANGUAGENAME);
    Fcountry_in_user_locale = info(LOCALE_SCOUNTRY);
    Fdisplay_in_user_locale = info(LOCALE_SLANGUAGE);
    Fiso639_1 = info(LOCALE_SISO639LANGNAME);
    Fiso639_2 = {info(LOCALE_SISO639LANGNAME2)};
    if (Fiso639_1.size() != 2) {
      if (Fiso639_1 != Fiso639_2[0]) Fiso639_2.insert(Fiso639_2.begin(), Fiso639_1);
      Fiso639_1.clear();
    }
    Fiso3166 = info(LOCALE_SISO3166CTRYNAME);
    if (Fiso3166.size() != 2) {
      if (Fiso3166 == "029") {
        if (Fiso639_1 == "en")
          Fiso3166 = "US";
        else if (Fiso639_1 == "fr")
          Fiso3166 = "FR";
        else if (!Fiso639_2.empty() && Fiso639_2[0] == "pap")
          Fiso3166 = "NL";
      } else if (Fiso3166 == "419") {
        Fiso3166 = "MX";
      } else if (Fiso3166 == "001") {
        // The world region: the flag of the United Nations.
        Fiso3166 = "UN";
      }
    }
    FFlags.exclude(ELocaleflag::lf_supported);
    FFlags.exclude(ELocaleflag::lf_installed);
    if (source->lcid_installed(Flcid)) {
      FFlags.include(ELocaleflag::lf_supported);
      FFlags.include(ELocaleflag::lf_installed);
    } else if (source->lcid_supported(Flcid)) {
      FFlags.include(ELocaleflag::lf_supported);
    }
    const int32_t user_lcid = source->user_default_lcid();
    if (Flcid == user_lcid || (!has_country() && Flcid != 0 && (Flcid & 0x1FF) == (user_lcid & 0x1FF)))
      FFlags.include(ELocaleflag::lf_user_default);
    if (Flcid == source->system_default_lcid()) FFlags.include(ELocaleflag::lf_system_default);
  } else {
    Flanguage_in_english = "Undefined";
    Fdisplay_localised = translate("No language or country set");
    Fiso639_1 = "un";
    Fiso639_2 = {"und"};
    Fsort_id = -1;
  }
  if (Fsort_id == 0) {
    if (FFlags.contains(ELocaleflag::lf_user_default)) {
      Fsort_id = 255;
    } else {
      int32_t s = (Flcid >> 16) & 0xF;
      if (Fiso639_1 == "zh" && s <= 1) s = 1 - s;
      const size_t position = Fiso639_1.size() == 2 ? kMainLanguages.find(Fiso639_1 + " ") : std::string_view::npos;
      if (position != std::string_view::npos && position % 3 == 0) {
        Fsort_id = 0x100000 + s * 0x10000 + static_cast<int32_t>(position / 3) * 0x100;
      } else {
        Fsort_id = (Flcid & 0xFFFFF) + 0x200000;
        if (!have_lcid()) Fsort_id += 0x100000;
      }
    }
  }
  if (Fiso3166.empty()) Fiso3166 = std::string(lang_country_code(Flcid & 0x3FF));
  if (Fiso3166.empty()) Fiso3166 = "UN";
  Flang_flag_id.clear();
  for (const FlagRow& f : kLangFlags)
    if (f.key == (Flcid & 0xFBFF)) Flang_flag_id = f.id;
  if (Flang_flag_id.empty()) Flang_flag_id = ansi_lower(Fiso3166);
  register_in_dictionary();
  find_locale_data_strings(Flcid, Fdatas);
  FFlags.include(ELocaleflag::lf_updated);
  return true;
}

void TLocaleItem::register_in_dictionary() {
  IIso639DictionaryRef dict = get_iso639_dictionary();
  const std::string first = Fiso639_2.empty() ? std::string() : Fiso639_2[0];
  tiso639_codes row;
  bool found = !first.empty() && dict->lang_code(first, row);
  if (found) {
    if (Fiso639_1.empty()) Fiso639_1 = row.iso639_1();
  } else {
    found = !Fiso639_1.empty() && dict->lang_code(Fiso639_1, row);
  }
  if (found) {
    Fiso639_2 = row.iso639_2_list(first);
    insert_locale_sorted(row.locales_list, shared_from_this());
    row.from_const = false;
    dict->update_code(row);
    return;
  }
  tiso639_codes added;
  if (!Fiso639_1.empty()) added.codes.push_back(Fiso639_1);
  for (const std::string& c : Fiso639_2)
    if (!c.empty()) added.codes.push_back(c);
  if (added.codes.empty()) return;  // nothing to key the row by
  added.eng_name = Flanguage_in_english;
  added.oem_cp = Foem_codepage;
  added.win_cp = Fwin_codepage;
  added.mac_cp = Fmac_codepage;
  added.win_id = Flcid;
  added.sort_order = Fsort_id;
  added.locales_list.push_back(shared_from_this());
  added.from_const = false;
  dict->add_code(added);
}

// ---------------------------------------------------------------------------
// Names

std::string TLocaleItem::country_loc() const {
  return Fcountry_localised.empty() ? translate(Fcountry_in_english) : Fcountry_localised;
}
std::string TLocaleItem::country_usr() const {
  return Fcountry_in_user_locale.empty() ? translate(Fcountry_in_english) : Fcountry_in_user_locale;
}
std::string TLocaleItem::display_loc() const {
  return Fdisplay_localised.empty() ? translate(Fdisplay_in_english) : Fdisplay_localised;
}
std::string TLocaleItem::display_usr() const {
  return Fdisplay_in_user_locale.empty() ? translate(Fdisplay_in_english) : Fdisplay_in_user_locale;
}
std::string TLocaleItem::lang_loc() const {
  return Flanguage_localised.empty() ? translate(Flanguage_in_english) : Flanguage_localised;
}
std::string TLocaleItem::lang_usr() const {
  return Flanguage_in_user_locale.empty() ? translate(Flanguage_in_english) : Flanguage_in_user_locale;
}
std::string TLocaleItem::country_flag_id() const {
  return Fcountry_flag_id.empty() ? FPlatform_LangID : Fcountry_flag_id;
}

void TLocaleItem::set_flags_id(std::string_view acountry_id, std::string_view alang_id) {
  if (!acountry_id.empty()) Fcountry_flag_id = acountry_id;
  if (!alang_id.empty()) Flang_flag_id = alang_id;
}

int32_t TLocaleItem::locutor_native() const {
  for (const tiso639_codes& row : iso639_conversion_table())
    if (row.win_id == Flcid) return row.L1;
  return 0;
}

int32_t TLocaleItem::locutor_second() const {
  for (const tiso639_codes& row : iso639_conversion_table())
    if (row.win_id == Flcid) return row.L2;
  return 0;
}

std::string TLocaleItem::day_name_long(int32_t day_nb) const {
  return locale_info(LOCALE_SDAYNAME1 + static_cast<uint32_t>(wrap(day_nb, 7)));
}
std::string TLocaleItem::day_name_short(int32_t day_nb) const {
  return locale_info(LOCALE_SABBREVDAYNAME1 + static_cast<uint32_t>(wrap(day_nb, 7)));
}
std::string TLocaleItem::month_name_long(int32_t mon_nb) const {
  const int32_t m = wrap(mon_nb, 13);
  return locale_info(m == 12 ? LOCALE_SMONTHNAME13 : LOCALE_SMONTHNAME1 + static_cast<uint32_t>(m));
}
std::string TLocaleItem::month_name_short(int32_t mon_nb) const {
  const int32_t m = wrap(mon_nb, 13);
  return locale_info(m == 12 ? LOCALE_SABBREVMONTHNAME13 : LOCALE_SABBREVMONTHNAME1 + static_cast<uint32_t>(m));
}

char16_t TLocaleItem::duration_char(EDurationType index) const {
  const auto i = static_cast<size_t>(index);
  return i < 6 ? Fdatas.durations_chars[i] : u'\0';
}

std::string TLocaleItem::duration_name(EDurationType index, bool plural) const {
  const auto i = static_cast<size_t>(index);
  if (i >= 6) return {};
  return plural ? Fdatas.durations_many[i] : Fdatas.durations_one[i];
}

// ---------------------------------------------------------------------------
// Lists, matching, instance storage

int32_t TLocaleItem::list_index(const void* a_instance) const {
  std::lock_guard guard(Fstorage_sync);
  auto it = FList_index.find(a_instance);
  return it == FList_index.end() ? -1 : it->second;
}

void TLocaleItem::set_list_index(const void* a_instance, int32_t value) {
  if (!a_instance) return;
  std::lock_guard guard(Fstorage_sync);
  FList_index[a_instance] = value;
}

bool TLocaleItem::lcid_match(int32_t alcid, bool exact) const {
  if (alcid == Flcid) return true;
  if (exact) return false;
  return (alcid & 0x3FF) == (Flcid & 0x3FF);
}

bool TLocaleItem::string_match(std::string_view something, EIntlSearchCriterias criteria) const {
  const std::string key = utf8_lower(ansi_trim(something));
  const size_t key_length = utf8_to_utf16(key).size();
  if (key_length < 2) return false;
  const bool in_iso2 = std::find(Fiso639_2.begin(), Fiso639_2.end(), key) != Fiso639_2.end();
  if (criteria.contains(EIntlSearchCriteria::sc_youtube)) {
    if (key_length == 2 && key == Fiso639_1) return true;
    if (key_length == 3 && in_iso2) return true;
    const std::string text = utf8_lower(something);
    for (const std::string& name : {lang_eng(), lang_usr(), lang_loc(), country_eng(), country_usr(), country_loc()})
      if (!name.empty() && utf8_lower(name) == text) return true;
    return false;
  }
  if (criteria.contains(EIntlSearchCriteria::sc_iso639_2)) return in_iso2;
  return false;
}

void TLocaleItem::add_instance(TClassRef a_class, TInstanceRef a_instance, TInstanceStorageEvent notif) {
  TGPStorage* storage = nullptr;
  {
    std::lock_guard guard(Fstorage_sync);
    if (!FStorage) FStorage = std::make_unique<TGPStorage>();
    storage = FStorage.get();
  }
  (void)notif;  // stored with an empty notification
  storage->Add_instance(a_class, a_instance, nullptr);
}

bool TLocaleItem::find_instance(TClassRef a_class, TInstanceRef& a_instance) {
  TGPStorage* storage = nullptr;
  {
    std::lock_guard guard(Fstorage_sync);
    storage = FStorage.get();
  }
  return storage && storage->find_instance(a_class, a_instance);
}

bool TLocaleItem::remove_instance(TClassRef a_class) {
  TGPStorage* storage = nullptr;
  {
    std::lock_guard guard(Fstorage_sync);
    storage = FStorage.get();
  }
  return storage && storage->remove_instance(a_class);
}

// ---------------------------------------------------------------------------
// Formatting

std::string TLocaleItem::size_text(uint64_t asize, bool is_bit, bool speed) const {
  const std::array<std::string, 6>& words =
      is_bit ? (speed ? Fdatas.bits_per_sec : Fdatas.size_bits) : (speed ? Fdatas.bytes_per_sec : Fdatas.size_bytes);
  const double base = is_bit ? 1000.0 : 1024.0;
  const uint64_t limit1 = is_bit ? 1000ULL : 1024ULL;
  if (asize < limit1) return Format("%d%s", {static_cast<unsigned long long>(asize), words[0]});
  const double value = static_cast<double>(asize);
  uint64_t bound = limit1;
  double divisor = 1.0;
  size_t unit = 0;
  // kilo, mega, giga; everything from the tera range up uses tera.
  while (unit < 4) {
    ++unit;
    divisor *= base;
    if (unit == 4) break;
    bound *= limit1;
    if (asize < bound) break;
  }
  return Format("%.2f%s", {value / divisor, words[unit]});
}

std::string TLocaleItem::build_size_string(uint64_t asize, bool is_bit) const { return size_text(asize, is_bit, false); }
std::string TLocaleItem::build_speed_string(uint64_t asize, bool is_bit) const { return size_text(asize, is_bit, true); }

std::string TLocaleItem::build_duration_string(double nb_seconds, int32_t subsecond_precision) const {
  if (std::isnan(nb_seconds)) return "?";
  if (std::isinf(nb_seconds)) return nb_seconds > 0 ? "∞" : "-∞";
  auto c = [&](EDurationType t) { return utf16_to_utf8(std::u16string(1, duration_char(t))); };
  std::string text;
  if (nb_seconds < 61) {
    text = Format("%d%s", {static_cast<long long>(std::nearbyint(nb_seconds)), c(EDurationType::dt_sec)});
  } else if (nb_seconds < 3660) {
    const auto n = static_cast<long long>(std::nearbyint(nb_seconds));
    text = Format("%d%s %d%s", {n / 60, c(EDurationType::dt_min), n % 60, c(EDurationType::dt_sec)});
  } else if (nb_seconds < 90000) {
    const auto n = static_cast<long long>(std::nearbyint(nb_seconds / 60));
    text = Format("%d%s %d%s", {n / 60, c(EDurationType::dt_hour), n % 60, c(EDurationType::dt_min)});
  } else if (nb_seconds < 31622400) {
    const auto n = static_cast<long long>(std::nearbyint(nb_seconds / 3600));
    text = Format("%d%s %d%s", {n / 24, c(EDurationType::dt_day), n % 24, c(EDurationType::dt_hour)});
  } else {
    const double days = std::nearbyint(nb_seconds / 86400);
    if (days >= 9.2e18) {
      text = "***";
    } else {
      const auto n = static_cast<long long>(days);
      text = Format("%d%s %d%s", {n / 365, c(EDurationType::dt_year), n % 365, c(EDurationType::dt_day)});
    }
  }
  if (subsecond_precision > 0) {
    // Beyond 18 digits the fraction no longer fits a 64-bit number.
    const int32_t digits = std::min(subsecond_precision, 18);
    const long long scale = static_cast<long long>(std::pow(10.0, digits));
    const double fraction = (nb_seconds - std::trunc(nb_seconds)) * static_cast<double>(scale);
    long long f = static_cast<long long>(std::nearbyint(fraction));
    // A fraction that rounds up to a whole unit keeps the largest value of
    // its digits (0.999 at two digits shows .99, not .100).
    if (f >= scale) f = scale - 1;
    if (f <= -scale) f = -(scale - 1);
    std::string digits_text = std::to_string(f < 0 ? -f : f);
    if (digits_text.size() < static_cast<size_t>(digits))
      digits_text.insert(0, static_cast<size_t>(digits) - digits_text.size(), '0');
    text += " .";
    if (f < 0) text += "-";
    text += digits_text;
  }
  return text;
}

std::string TLocaleItem::locale_format(std::string_view fmt) const {
  static constexpr std::string_view kKeys[] = {
      "{lcid}",        "{lcode}",       "{iso3166}",     "{iso639-1}",    "{iso639-2}",   "{codepage}",  "{win_codepage}",
      "{mac_codepage}", "{sort_order}", "{lang_eng}",    "{country_eng}", "{display_eng}", "{lang_usr}", "{country_usr}",
      "{display_usr}", "{lang_loc}",    "{country_loc}", "{display_loc}", "{country_emoji}"};
  const TValueGetter getter = [this](int32_t, std::string_view key, std::string& value) {
    if (key == "{lcid}") value = "$" + int_to_hex_ansi(static_cast<uint32_t>(Flcid), 4);
    else if (key == "{lcode}") value = language_code();
    else if (key == "{iso3166}") value = Fiso3166;
    else if (key == "{iso639-1}") value = Fiso639_1;
    else if (key == "{iso639-2}") value = iso639_2_lang_code();
    else if (key == "{codepage}") value = std::to_string(Foem_codepage);
    else if (key == "{win_codepage}") value = std::to_string(Fwin_codepage);
    else if (key == "{mac_codepage}") value = std::to_string(Fmac_codepage);
    else if (key == "{sort_order}") value = std::to_string(Fsort_id);
    else if (key == "{lang_eng}") value = Flanguage_in_english;
    else if (key == "{country_eng}") value = Fcountry_in_english;
    else if (key == "{display_eng}") value = Fdisplay_in_english;
    else if (key == "{lang_usr}") value = lang_usr();
    else if (key == "{country_usr}") value = country_usr();
    else if (key == "{display_usr}") value = display_usr();
    else if (key == "{lang_loc}") value = lang_loc();
    else if (key == "{country_loc}") value = country_loc();
    else if (key == "{display_loc}") value = display_loc();
    else if (key == "{country_emoji}") value = country_emoji();
  };
  return replace_keys(fmt, std::span<const std::string_view>(kKeys), getter);
}

std::string TLocaleItem::data_string(EInternationalData data_type) const {
  using D = EInternationalData;
  const auto v = static_cast<int32_t>(data_type);
  switch (data_type) {
    case D::intldata_lcid: return std::to_string(Flcid);
    case D::intldata_lang_code: return language_code();
    case D::intldata_iso639_1: return Fiso639_1;
    case D::intldata_iso639_2: return iso639_2_lang_code();
    case D::intldata_iso639_2_list: return {};
    case D::intldata_iso3166: return Fiso3166;
    case D::intldata_lang_english: return Flanguage_in_english;
    case D::intldata_lang_userlocale: return Flanguage_in_user_locale;
    case D::intldata_lang_localised: return Flanguage_localised;
    case D::intldata_country_english: return Fcountry_in_english;
    case D::intldata_country_userlocale: return Fcountry_in_user_locale;
    case D::intldata_country_localised: return Fcountry_localised;
    default: break;
  }
  auto in = [v](D first, int32_t n) { return v >= static_cast<int32_t>(first) && v < static_cast<int32_t>(first) + n; };
  auto off = [v](D first) { return static_cast<size_t>(v - static_cast<int32_t>(first)); };
  if (in(D::intldata_second_charcode, 18)) {
    const size_t unit = off(D::intldata_second_charcode) / 3;
    switch (off(D::intldata_second_charcode) % 3) {
      case 0: return utf16_to_utf8(std::u16string(1, Fdatas.durations_chars[unit]));
      case 1: return Fdatas.durations_one[unit];
      default: return Fdatas.durations_many[unit];
    }
  }
  if (in(D::intldata_monday_long, 7)) return day_name_long(static_cast<int32_t>(off(D::intldata_monday_long)));
  if (in(D::intldata_monday_short, 7)) return day_name_short(static_cast<int32_t>(off(D::intldata_monday_short)));
  if (in(D::intldata_january_long, 12)) return month_name_long(static_cast<int32_t>(off(D::intldata_january_long)));
  if (in(D::intldata_january_short, 12)) return month_name_short(static_cast<int32_t>(off(D::intldata_january_short)));
  if (in(D::intldata_bit_code, 6)) return Fdatas.size_bits[off(D::intldata_bit_code)];
  if (in(D::intldata_byte_code, 6)) return Fdatas.size_bytes[off(D::intldata_byte_code)];
  if (in(D::intldata_bit_per_second_code, 6)) return Fdatas.bits_per_sec[off(D::intldata_bit_per_second_code)];
  if (in(D::intldata_byte_per_second_code, 6)) return Fdatas.bytes_per_sec[off(D::intldata_byte_per_second_code)];
  return {};
}

std::vector<std::string> TLocaleItem::BuildPhpTableItem(int32_t indent) const {
  const std::string pad(static_cast<size_t>(std::max(indent, 0)), ' ');
  std::vector<std::string> lines;
  std::string name = "'";
  for (char ch : FPlatform_LangID) {
    name += ch;
    if (ch == '\'') name += '\'';
  }
  lines.push_back(name + "' => array (");
  auto number = [&](std::string_view key, int64_t value) {
    lines.push_back(pad + pad_key(key) + "=> " + std::to_string(value) + ",");
  };
  auto text = [&](std::string_view key, std::string_view value) {
    lines.push_back(pad + pad_key(key) + "=> '" + php_text(value) + "',");
  };
  number("lcid", Flcid);
  text("lang_code", language_code());
  text("platform_id", platform_langid());
  number("cp", Foem_codepage);
  number("win_cp", Fwin_codepage);
  number("mac_cp", Fmac_codepage);
  number("sort_id", Fsort_id);
  text("iso3166", Fiso3166);
  text("iso639_1", Fiso639_1);
  text("iso639_2", iso639_2_lang_code());
  text("lang_en", Flanguage_in_english);
  text("country_en", Fcountry_in_english);
  text("display_en", Fdisplay_in_english);
  text("lang", lang_loc());
  text("country", country_loc());
  text("display", display_loc());
  text("country_flag", country_flag_id());
  text("lang_flag", lang_flag_id());
  text("country_emoji", country_emoji());
  number("loc_native", locutor_native());
  number("loc_second", locutor_second());
  lines.push_back("),");
  return lines;
}

}  // namespace qel
