// The international table: every locale the system offers, the defaults and
// the searches that turn language and locale texts into locales.
#include <algorithm>
#include <stdexcept>

#include "core/iso639_core.h"
#include "core/utf_convert.h"
#include "core/utils_text.h"
#include "platform/locale_source.h"

namespace qel {
namespace {

using C = EIntlSearchCriteria;

size_t char_count(std::string_view text) { return utf8_to_utf16(text).size(); }

std::vector<std::string> split_any(std::string_view text, std::string_view separators) {
  std::vector<std::string> parts;
  std::string current;
  for (char ch : text) {
    if (separators.find(ch) != std::string_view::npos) {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current += ch;
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

// Decimal, or hexadecimal after "$" or "0x"; the whole text must be the number.
bool read_integer(std::string_view text, int32_t& value) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.starts_with("$")) {
    base = 16;
    text.remove_prefix(1);
  } else if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  int64_t v = 0;
  for (char ch : text) {
    int digit = -1;
    if (ch >= '0' && ch <= '9') digit = ch - '0';
    else if (base == 16 && ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
    else if (base == 16 && ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
    if (digit < 0) return false;
    v = v * base + digit;
    if (v > 0xFFFFFFFFLL) return false;
  }
  if (base == 10 && v > 0x7FFFFFFFLL + (negative ? 1 : 0)) return false;
  value = static_cast<int32_t>(static_cast<uint32_t>(v));
  if (negative) value = static_cast<int32_t>(-static_cast<int64_t>(value));
  return true;
}

std::string upper_ascii_copy(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

bool by_sort_then_lcid(const ILocaleRef& a, const ILocaleRef& b) {
  return Tlocalesortid_comparer().Compare(a, b) < 0;
}

}  // namespace

TInternational::TInternational()
    : Flocales(std::make_shared<const std::vector<ILocaleRef>>()), Fundefined_default(TLocaleItem::CreateUndefined()) {
  load_synonyms();
}

TInternational::~TInternational() {
  std::lock_guard guard(Fsync);
  Flocales_dict.clear();
}

void TInternational::load_synonyms() { FSynonyms = {"he,iw"}; }

bool TInternational::has_synonyms(std::string_view id, std::vector<std::string>& synonyms) const {
  for (const std::string& row : FSynonyms) {
    std::vector<std::string> parts = ansi_split(row, ",", split_keep_empty);
    if (!parts.empty() && parts[0] == id) {
      synonyms.assign(parts.begin() + 1, parts.end());
      return true;
    }
  }
  return false;
}

std::vector<std::string> TInternational::all_synonyms(std::string_view id) const {
  for (const std::string& row : FSynonyms) {
    std::vector<std::string> parts = ansi_split(row, ",", split_keep_empty);
    if (!parts.empty() && parts[0] == id) return parts;
  }
  return {std::string(id)};
}

TInternational::LocaleList TInternational::snapshot() const {
  std::lock_guard guard(Fsync);
  return Flocales;
}

ILocaleRef TInternational::user_default() {
  std::lock_guard guard(Fsync);
  return Fuser_default;
}

ILocaleRef TInternational::system_default() {
  std::lock_guard guard(Fsync);
  return Fsystem_default;
}

ILocaleRef TInternational::undefined_default() {
  std::lock_guard guard(Fsync);
  return Fundefined_default;
}

void TInternational::set_undefined_default(ILocaleRef value) {
  if (auto item = std::dynamic_pointer_cast<TLocaleItem>(value)) item->mark_undefined();
  std::lock_guard guard(Fsync);
  Fundefined_default = std::move(value);
}

ILocaleRef TInternational::locales(int32_t lcid) {
  std::lock_guard guard(Fsync);
  for (const ILocaleRef& l : *Flocales)
    if (l->windows_lcid() == lcid) return l;
  return Fundefined_default;
}

int32_t TInternational::count() {
  std::lock_guard guard(Fsync);
  return static_cast<int32_t>(Flocales->size());
}

std::vector<ILocaleRef> TInternational::AsArray() { return *snapshot(); }

ILocaleRef TInternational::software_locale() {
  ILocaleRef locale;
  get_translator_locale(locale);
  return locale;
}

bool TInternational::software_is_localised(ILocaleRef& a_locale) { return get_translator_locale(a_locale); }

void TInternational::clear() {
  std::lock_guard guard(Fsync);
  Flocales = std::make_shared<const std::vector<ILocaleRef>>();
  Flocales_dict.clear();
}

bool TInternational::load(bool forced) {
  std::lock_guard guard(Fsync);
  bool ok = true;
  for (const ILocaleRef& l : *Flocales)
    if (!l->load(forced)) ok = false;
  return ok;
}

void TInternational::register_locale(const ILocaleRef& locale, std::string name, bool is_new) {
  if (is_new) {
    auto list = std::make_shared<std::vector<ILocaleRef>>(*Flocales);
    list->push_back(locale);
    Flocales = std::move(list);
    Flocales_dict[name] = locale;
    const size_t dash = name.rfind('-');
    if (dash != std::string::npos && dash > 0) {
      name[dash] = '_';
      Flocales_dict[name] = locale;
    }
  }
  std::vector<std::string> synonyms;
  if (has_synonyms(name, synonyms))
    for (const std::string& s : synonyms) Flocales_dict.try_emplace(s, locale);
  if (locale->user_default()) {
    Fuser_default = locale;
    Flocales_dict["user"] = locale;
  }
  if (locale->system_default()) {
    Flocales_dict["system"] = locale;
    Fsystem_default = locale;
  }
}

bool TInternational::add_locale(std::string_view lang_code, int32_t lcid) {
  std::lock_guard guard(Fsync);
  std::string name = ansi_trim(lang_code);
  if (name.size() > 3) {
    if (lcid < 0x400) lcid += 0x400;
  } else if (lcid != kLocaleCustomUnspecified) {
    lcid &= 0x3FF;
  }
  ILocaleRef locale;
  bool is_new = false;
  if (!name.empty()) {
    auto it = Flocales_dict.find(name);
    if (it != Flocales_dict.end()) {
      locale = it->second;
    } else {
      locale = new_locale(name, lcid);
      if (!locale->load(false)) return false;
      is_new = true;
    }
  } else {
    if (!find_lcid(lcid, locale, true)) {
      locale = new_locale("", lcid);
      if (!locale->load(false)) return false;
      name = locale->language_code();
      // A number the system cannot name is not listed.
      if (name.empty()) return false;
      is_new = true;
    } else {
      name = locale->language_code();
    }
  }
  register_locale(locale, name, is_new);
  return is_new;
}

bool TInternational::add_winlcid(int32_t lcid) { return add_locale("", lcid); }

bool TInternational::load_dynamic() {
  std::lock_guard guard(Fsync);
  ILocaleSourceRef source = get_locale_source();
  std::vector<std::string> names;
  bool ok = source->enum_locale_names(names);
  if (ok) {
    for (const std::string& name : names)
      if (!name.empty()) add_locale(name, source->lcid_of_name(name));
  } else {
    std::vector<int32_t> lcids;
    ok = source->enum_locale_lcids(lcids);
    if (ok)
      for (int32_t lcid : lcids) add_winlcid(lcid);
  }
  if (!Fuser_default) {
    if (Fsystem_default) {
      Fuser_default = Fsystem_default;
    } else {
      ILocaleRef english;
      if (!find_lcid(0x0409, english, false)) {
        // Nothing usable from the system: the built-in English locale keeps
        // every caller supplied with a locale.
        english = TLocaleItem::CreateBuiltinEnglish();
        register_locale(english, english->language_code(), true);
      }
      if (!english) throw std::runtime_error("There is no user/system default locale, and English locale is not available");
      Fuser_default = english;
      Fsystem_default = english;
    }
    Flocales_dict["user"] = Fuser_default;
    if (!Flocales_dict.contains("system")) Flocales_dict["system"] = Fsystem_default;
  }
  return ok;
}

bool TInternational::find_lcid(int32_t win_lcid, ILocaleRef& rec, bool exact) {
  if (win_lcid == 0) {
    rec = user_default();
    return rec != nullptr;
  }
  LocaleList list = snapshot();
  for (const ILocaleRef& l : *list)
    if (l->windows_lcid() == win_lcid) {
      rec = l;
      return true;
    }
  if (!exact)
    for (const ILocaleRef& l : *list)
      if (l->lang_only() && (l->windows_lcid() & 0x3FF) == (win_lcid & 0x3FF)) {
        rec = l;
        return true;
      }
  return false;
}

bool TInternational::find_lang(std::string_view lang_code, ILocaleRef& rec) {
  std::lock_guard guard(Fsync);
  auto it = Flocales_dict.find(std::string(lang_code));
  if (it == Flocales_dict.end()) return false;
  rec = it->second;
  return true;
}

bool TInternational::try_find(std::string_view something, ILocaleRef& rec, EIntlSearchCriterias criteria) {
  rec = nullptr;
  EIntlSearchCriterias without_strict = criteria;
  without_strict.exclude(C::sc_strict);
  if (without_strict.empty())
    for (int c = static_cast<int>(C::sc_lcid); c <= static_cast<int>(C::sc_country_loc); ++c)
      criteria.include(static_cast<C>(c));
  if (something.empty()) return false;

  const bool strict = criteria.contains(C::sc_strict);
  const bool exclude_undefined = criteria.contains(C::sc_exclude_undefined);
  const ILocaleRef undefined = undefined_default();
  const LocaleList list = snapshot();
  std::vector<ILocaleRef> candidates;
  if (!exclude_undefined && undefined) candidates.push_back(undefined);
  candidates.insert(candidates.end(), list->begin(), list->end());
  IIso639DictionaryRef dict = get_iso639_dictionary();

  bool hit = false;
  for (const std::string& part : split_any(something, " \t\n\r()")) {
    const std::string key = utf8_lower(ansi_trim(part));
    if (key.empty()) continue;
    const size_t length = char_count(key);
    if (key == "system") {
      rec = system_default();
      return rec != nullptr;
    }
    if (key == "user") {
      rec = user_default();
      return rec != nullptr;
    }
    int32_t number = 0;
    if (criteria.contains(C::sc_lcid) && read_integer(key, number)) {
      if (!exclude_undefined && undefined && number == undefined->windows_lcid()) {
        rec = undefined;
        return true;
      }
      if (find_lcid(number, rec, strict)) return true;
    }
    if (criteria.contains(C::sc_iso639_1) && length == 2) {
      if (!exclude_undefined && undefined && key == undefined->iso639_1_lang_code()) {
        rec = undefined;
        return true;
      }
      tiso639_codes row;
      if (dict->lang_code(key, row)) {
        if (!row.locales_list.empty()) {
          rec = row.locales_list.front();
          return true;
        }
        std::vector<ILocaleRef> matching;
        for (const ILocaleRef& l : candidates)
          if (l->iso639_1_lang_code() == key) matching.push_back(l);
        if (!matching.empty()) {
          std::stable_sort(matching.begin(), matching.end(), by_sort_then_lcid);
          rec = matching.front();
          return true;
        }
      }
    }
    if (criteria.contains(C::sc_iso639_2) && length == 3) {
      if (!exclude_undefined && undefined && key == undefined->iso639_2_lang_code()) {
        rec = undefined;
        return true;
      }
      tiso639_codes row;
      if (dict->lang_code(key, row)) {
        if (!row.locales_list.empty()) {
          rec = row.locales_list.front();
          return true;
        }
        ILocaleRef best;
        const EIntlSearchCriterias by_iso2{C::sc_iso639_2};
        for (const ILocaleRef& l : candidates) {
          if (!l->string_match(key, by_iso2)) continue;
          if (l->windows_lcid() == 0x0804) {
            best = l;
            break;
          }
          if (!best || l->windows_lcid() < best->windows_lcid()) best = l;
        }
        if (best) {
          rec = best;
          return true;
        }
      }
    }
    if (criteria.contains(C::sc_iso3166) && length == 2) {
      const std::string upper = upper_ascii_copy(key);
      for (const ILocaleRef& l : candidates)
        if (l->iso3166_country_code() == upper) {
          rec = l;
          return true;
        }
    }
    if (criteria.contains(C::sc_lang_code)) {
      if (find_lang(part, rec)) return true;
      if (!strict) {
        for (const ILocaleRef& l : candidates)
          if (utf8_lower(l->language_code()) == key) {
            rec = l;
            return true;
          }
        for (const ILocaleRef& l : candidates) {
          const std::string id = l->platform_langid();
          // An empty name would be a prefix of every text.
          if (l->lang_only() && !id.empty() && key.starts_with(id)) {
            rec = l;
            return true;
          }
        }
      }
    }
    auto first_match = [&](auto getter) {
      for (const ILocaleRef& l : candidates)
        if (utf8_lower(getter(l)) == key) {
          rec = l;
          return true;
        }
      return false;
    };
    if (length > 3) {
      if (criteria.contains(C::sc_lang_eng) && first_match([](const ILocaleRef& l) { return l->lang_eng(); }))
        return true;
      if (criteria.contains(C::sc_lang_usr) && first_match([](const ILocaleRef& l) { return l->lang_usr(); }))
        return true;
      if (criteria.contains(C::sc_lang_loc) && first_match([](const ILocaleRef& l) { return l->lang_loc(); }))
        return true;
      if (criteria.contains(C::sc_country_eng))
        for (const ILocaleRef& l : candidates)
          if (utf8_lower(l->country_eng()) == key) {
            rec = l;
            hit = true;
          }
      if (criteria.contains(C::sc_country_usr) &&
          first_match([](const ILocaleRef& l) { return l->country_usr(); }))
        return true;
      if (criteria.contains(C::sc_country_loc) &&
          first_match([](const ILocaleRef& l) { return l->country_loc(); }))
        return true;
    }
    if (criteria.contains(C::sc_lang_flag) && first_match([](const ILocaleRef& l) { return l->lang_flag_id(); }))
      return true;
    if (criteria.contains(C::sc_country_flag) &&
        first_match([](const ILocaleRef& l) { return l->country_flag_id(); }))
      return true;
  }
  return hit;
}

namespace {
constexpr std::string_view kNameSeparators = "-_+*()[]{}.,;:/\\ ";
const EIntlSearchCriterias kLanguageCriteria{C::sc_iso639_1, C::sc_iso639_2, C::sc_lang_eng, C::sc_lang_usr,
                                             C::sc_lang_loc};
}  // namespace

bool TInternational::contains_lang(std::string_view something, ILocaleRef& rec) {
  const std::vector<std::string> parts = split_any(something, kNameSeparators);
  for (auto it = parts.rbegin(); it != parts.rend(); ++it)
    if (try_find(*it, rec, kLanguageCriteria)) return true;
  rec = nullptr;
  return false;
}

bool TInternational::contains_langs(std::string_view something, std::vector<ILocaleRef>& list) {
  list.clear();
  const std::vector<std::string> parts = split_any(something, kNameSeparators);
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    ILocaleRef found;
    if (try_find(*it, found, kLanguageCriteria)) add_locale_unique(list, found);
  }
  return !list.empty();
}

ILocaleRef TInternational::get_locale(std::string_view something, EIntlSearchCriterias criteria, ILocaleRef a_default) {
  ILocaleRef found;
  if (try_find(something, found, criteria) && found) return found;
  return a_default ? a_default : undefined_default();
}

std::vector<ILocaleRef> TInternational::sorted_array(int32_t lcid_max, bool include_undefined) {
  std::vector<ILocaleRef> out = *snapshot();
  if (lcid_max > 0)
    std::erase_if(out, [lcid_max](const ILocaleRef& l) {
      const int32_t lcid = l->windows_lcid();
      if (lcid <= lcid_max) return false;
      return !((lcid == 0x0816 || lcid == 0x0804) && lcid_max >= 0x0404);
    });
  if (include_undefined) out.insert(out.begin(), undefined_default());
  std::stable_sort(out.begin(), out.end(), by_sort_then_lcid);
  return out;
}

std::vector<ILocaleRef> TInternational::select_locales(EIntlSelectCriteria criteria, bool include_undefined,
                                                       bool sort_list) {
  std::vector<ILocaleRef> out;
  if (include_undefined) out.push_back(undefined_default());
  const LocaleList list = snapshot();
  if (criteria == EIntlSelectCriteria::select_all) {
    out.insert(out.end(), list->begin(), list->end());
  } else if (criteria != EIntlSelectCriteria::select_none) {
    std::vector<std::string> taken;
    for (const ILocaleRef& l : *list) {
      if (!l->lang_only() || !l->have_lcid()) continue;
      std::string key;
      if (criteria == EIntlSelectCriteria::select_distinct_iso639_1) {
        key = l->iso639_1_lang_code();
        if (key.size() != 2) continue;
      } else if (criteria == EIntlSelectCriteria::select_distinct_iso639_2) {
        key = l->iso639_2_lang_code();
      } else {
        key = l->iso3166_country_code();
      }
      key = utf8_lower(key);
      if (std::find(taken.begin(), taken.end(), key) != taken.end()) continue;
      taken.push_back(key);
      out.push_back(l);
    }
  }
  if (sort_list) std::stable_sort(out.begin(), out.end(), by_sort_then_lcid);
  return out;
}

std::string TInternational::BuildPhpTable() {
  std::string text = "$intl_table = array(\n";
  for (const ILocaleRef& l : sorted_array(2047, false)) {
    for (const std::string& line : l->BuildPhpTableItem(4)) text += "    " + line + "\n";
    text += "\n";
  }
  return text + ");";
}

// ---------------------------------------------------------------------------
// Unit-level access

ILocaleRef get_user_locale() { return get_international()->user_default(); }

bool try_get_user_locale(ILocaleRef& locale) {
  locale = get_international()->user_default();
  return locale != nullptr;
}

bool try_get_system_locale(ILocaleRef& locale) {
  locale = get_international()->system_default();
  return locale != nullptr;
}

bool find_locale_by_lcid(int32_t lcid, ILocaleRef& locale) { return get_international()->find_lcid(lcid, locale, false); }

}  // namespace qel
