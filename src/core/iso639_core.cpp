#include "core/iso639_core.h"

#include <algorithm>

#include "core/rtl_format.h"
#include "core/utils_text.h"

namespace qel {

// ---------------------------------------------------------------------------
// Unit lock and singletons

namespace {

struct LocaleSingletons {
  std::shared_ptr<TInternational> international;
  IIso639DictionaryRef iso639;
  ICodePageDictionaryRef codepages;
};

LocaleSingletons& singletons() {
  static LocaleSingletons s;
  return s;
}

// Key of a dictionary lookup: trimmed and lower-cased.
std::string normalise_key(std::string_view text) { return utf8_lower(ansi_trim(text)); }

size_t utf16_length(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;  // a surrogate pair
  }
  return n;
}

std::string quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string pad_to_width(std::string text, size_t width) {
  const size_t length = utf16_length(text);
  if (length < width) text.append(width - length, ' ');
  return text;
}

}  // namespace

std::recursive_mutex& locale_tables_lock() {
  static std::recursive_mutex lock;
  return lock;
}

void locale_tables_finalize() {
  LocaleSingletons released;
  {
    std::lock_guard guard(locale_tables_lock());
    LocaleSingletons& s = singletons();
    if (s.international) s.international->clear();
    if (auto dict = std::dynamic_pointer_cast<TIso639Dictionary>(s.iso639)) dict->clear();
    released = std::move(s);
    s = LocaleSingletons{};
  }
  // The tables are released outside the lock.
}

std::shared_ptr<IInternational> get_international() {
  std::lock_guard guard(locale_tables_lock());
  LocaleSingletons& s = singletons();
  if (!s.international) {
    s.international = std::make_shared<TInternational>();
    s.international->load_dynamic();
  }
  return s.international;
}

IIso639DictionaryRef get_iso639_dictionary() {
  std::lock_guard guard(locale_tables_lock());
  LocaleSingletons& s = singletons();
  if (!s.iso639) {
    auto dict = std::make_shared<TIso639Dictionary>();
    dict->load_static();
    s.iso639 = dict;
  }
  return s.iso639;
}

ICodePageDictionaryRef get_codepage_dictionary() {
  std::lock_guard guard(locale_tables_lock());
  LocaleSingletons& s = singletons();
  if (!s.codepages) {
    auto dict = std::make_shared<TCodePageDict>();
    dict->init();
    s.codepages = dict;
  }
  return s.codepages;
}

std::string iso639_2_code_of(std::string_view text) {
  tiso639_codes row;
  if (!get_iso639_dictionary()->lang_code(text, row)) return {};
  return row.iso639_2();
}

// ---------------------------------------------------------------------------
// tiso639_codes

bool tiso639_codes::match(std::string_view a_code, bool ignore_case) const {
  if (ignore_case) {
    const std::string key = utf8_lower(a_code);
    for (const std::string& c : codes)
      if (utf8_lower(c) == key) return true;
    return false;
  }
  return std::find(codes.begin(), codes.end(), a_code) != codes.end();
}

std::vector<std::string> tiso639_codes::iso639_2_list(std::string_view primary) const {
  std::vector<std::string> out;
  if (!primary.empty()) out.emplace_back(primary);
  for (const std::string& c : codes)
    if (c.size() == 3 && c != primary) out.push_back(c);
  return out;
}

std::string tiso639_codes::iso639_1() const {
  for (const std::string& c : codes)
    if (c.size() == 2) return c;
  return {};
}

std::string tiso639_codes::iso639_2() const {
  for (const std::string& c : codes)
    if (c.size() == 3) return c;
  return {};
}

// ---------------------------------------------------------------------------
// Static rows

namespace {

struct StaticRow {
  const char* codes[4];
  const char* eng_name;
  int32_t sort_order;
  int32_t win_id;
  int32_t oem_cp, win_cp, mac_cp;
  int32_t L1, L2;
};

constexpr StaticRow kStaticRows[] = {
#include "core/iso639_core_rows.inc"
};

}  // namespace

const std::vector<tiso639_codes>& iso639_conversion_table() {
  static const std::vector<tiso639_codes> table = [] {
    std::vector<tiso639_codes> rows;
    for (const StaticRow& s : kStaticRows) {
      tiso639_codes r;
      for (const char* c : s.codes)
        if (c) r.codes.emplace_back(c);
      r.eng_name = s.eng_name;
      r.sort_order = s.sort_order;
      r.win_id = s.win_id;
      r.oem_cp = s.oem_cp;
      r.win_cp = s.win_cp;
      r.mac_cp = s.mac_cp;
      r.from_const = true;
      r.L1 = s.L1;
      r.L2 = s.L2;
      rows.push_back(std::move(r));
    }
    return rows;
  }();
  return table;
}

// ---------------------------------------------------------------------------
// TIso639Dictionary

void TIso639Dictionary::clear() {
  std::lock_guard guard(Fsync);
  FIsos.clear();
  FLang.clear();
  FCodeList.clear();
  FDupes.clear();
}

void TIso639Dictionary::add_dupe(int32_t later, int32_t earlier) {
  // A row that shares two codes with the same earlier row (both Portuguese
  // rows carry "pt" and "por") is linked once.
  const std::pair<int32_t, int32_t> pair{later, earlier};
  if (std::find(FDupes.begin(), FDupes.end(), pair) == FDupes.end()) FDupes.push_back(pair);
}

void TIso639Dictionary::load_static() {
  clear();
  std::lock_guard guard(Fsync);
  const auto& table = iso639_conversion_table();
  FIsos.reserve(260);
  FLang.reserve(130);
  FCodeList = table;
  for (size_t i = 0; i < FCodeList.size(); ++i) {
    const auto index = static_cast<int32_t>(i);
    for (const std::string& code : FCodeList[i].codes) {
      auto it = FIsos.find(code);
      if (it != FIsos.end())
        add_dupe(index, it->second);
      else
        FIsos[code] = index;
    }
    FLang.try_emplace(utf8_lower(FCodeList[i].eng_name), index);
  }
}

int32_t TIso639Dictionary::find_index(std::string_view key) const {
  const size_t length = utf16_length(key);
  if (length < 2) return -1;
  const auto& map = length <= 3 ? FIsos : FLang;
  auto it = map.find(std::string(key));
  return it == map.end() ? -1 : it->second;
}

bool TIso639Dictionary::lang_code(std::string_view iso, tiso639_codes& res) {
  const std::string key = normalise_key(iso);
  std::lock_guard guard(Fsync);
  const int32_t index = find_index(key);
  if (index < 0) return false;
  res = FCodeList[static_cast<size_t>(index)];
  for (const auto& [later, earlier] : FDupes) {
    if (later != index) continue;
    const auto& extra = FCodeList[static_cast<size_t>(earlier)].locales_list;
    res.locales_list.insert(res.locales_list.end(), extra.begin(), extra.end());
  }
  return true;
}

std::string TIso639Dictionary::lang_iso(std::string_view value, bool v2) {
  const std::string key = normalise_key(value);
  std::lock_guard guard(Fsync);
  const int32_t index = find_index(key);
  if (index < 0) return {};
  const tiso639_codes& row = FCodeList[static_cast<size_t>(index)];
  return v2 ? row.iso639_2() : row.iso639_1();
}

bool TIso639Dictionary::add_code(const tiso639_codes& code) {
  std::lock_guard guard(Fsync);
  int32_t index = -1;
  for (const std::string& c : code.codes) {
    auto it = FIsos.find(c);
    if (it != FIsos.end()) {
      index = it->second;
      FCodeList[static_cast<size_t>(index)] = code;
      break;
    }
  }
  const bool replaced = index >= 0;
  if (!replaced) {
    index = static_cast<int32_t>(FCodeList.size());
    FCodeList.push_back(code);
    for (const std::string& c : code.codes) {
      auto it = FIsos.find(c);
      if (it != FIsos.end())
        add_dupe(index, it->second);
      else
        FIsos[c] = index;
    }
  }
  bool named = false;
  if (!code.eng_name.empty()) {
    FLang[utf8_lower(code.eng_name)] = index;
    named = true;
  }
  return replaced || named;
}

bool TIso639Dictionary::update_code(const tiso639_codes& code) {
  std::lock_guard guard(Fsync);
  int32_t index = -1;
  for (const std::string& key : {code.iso639_1(), code.iso639_2()}) {
    if (key.empty()) continue;
    auto it = FIsos.find(key);
    if (it != FIsos.end()) {
      index = it->second;
      break;
    }
  }
  if (index < 0 && !code.eng_name.empty()) {
    auto it = FLang.find(utf8_lower(code.eng_name));
    if (it != FLang.end()) index = it->second;
  }
  if (index < 0) return false;
  FCodeList[static_cast<size_t>(index)] = code;
  return true;
}

int32_t TIso639Dictionary::oem_codepage(std::string_view value) {
  tiso639_codes row;
  return lang_code(value, row) ? row.oem_cp : -1;
}

int32_t TIso639Dictionary::mac_codepage(std::string_view value) {
  tiso639_codes row;
  return lang_code(value, row) ? row.mac_cp : -1;
}

int32_t TIso639Dictionary::win_codepage(std::string_view value) {
  tiso639_codes row;
  return lang_code(value, row) ? row.win_cp : -1;
}

std::string TIso639Dictionary::gen_static_table(bool strict_iso) {
  std::vector<tiso639_codes> list = rows();
  std::string text;
  int32_t lines = 0;
  for (const tiso639_codes& row : list) {
    const std::string two = row.iso639_1();
    if (strict_iso && two.size() != 2) continue;
    std::string line = Format(
        "    (iso639_2: %s; iso639_1: %s; eng_name: %s; win_id: $%.4x; oem_cp: %5d; win_cp: %5d; mac_cp: %5d;)",
        {quoted(row.iso639_2()), pad_to_width(quoted(two), 5), pad_to_width(quoted(row.eng_name), 24), row.win_id,
         row.oem_cp, row.win_cp, row.mac_cp});
    line += lines == 0 ? ");" : ",";
    text = line + "\r\n" + text;
    ++lines;
  }
  return "const\r\n" + Format("  iso639_conversion_table: array[0..%d] of tiso639_codes = (", {lines - 1}) + "\r\n" +
         text;
}

std::vector<tiso639_codes> TIso639Dictionary::rows() const {
  std::lock_guard guard(Fsync);
  return FCodeList;
}

std::vector<std::pair<int32_t, int32_t>> TIso639Dictionary::dupes() const {
  std::lock_guard guard(Fsync);
  return FDupes;
}

}  // namespace qel
