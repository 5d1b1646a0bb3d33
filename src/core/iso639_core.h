// The locale tables: the ISO 639 language dictionary, locale items with their
// unit words, the process-wide international table that turns any language or
// locale text into a locale, and the code-page dictionary. The tables are
// created on first use under one lock and read from any thread afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/core_interfaces.h"

namespace qel {

// ---------------------------------------------------------------------------
// Unit lock and lifetime.

// Guards the creation of the international table and of the ISO 639 and
// code-page dictionaries.
std::recursive_mutex& locale_tables_lock();

// Clears and releases the three tables (what the unit does when it ends). The
// next use creates them again, from the locale source installed at that time.
void locale_tables_finalize();

// ---------------------------------------------------------------------------
// ISO 639 dictionary.

// One language: its codes, English name, representative LCID, code pages,
// speaker counts and the locales that speak it.
struct tiso639_codes {
  // Lower case: the two-letter code first when there is one, then the
  // three-letter codes, the main ISO 639-2 code first.
  std::vector<std::string> codes;
  std::string eng_name;
  int32_t sort_order = 0;
  int32_t win_id = 0;
  int32_t oem_cp = 0, win_cp = 0, mac_cp = 0;
  bool from_const = false;
  int32_t L1 = 0, L2 = 0;  // native and second-language speakers (thousands)
  std::vector<ILocaleRef> locales_list;  // ordered by Tlocalelcid_comparer

  bool match(std::string_view a_code, bool ignore_case) const;
  // primary first (when not empty), then every other three-letter code.
  std::vector<std::string> iso639_2_list(std::string_view primary) const;
  std::string iso639_1() const;  // first two-letter code, else empty
  std::string iso639_2() const;  // first three-letter code, else empty
};

class IIso639Dictionary {
 public:
  virtual ~IIso639Dictionary() = default;
  virtual void load_static() = 0;
  // A copy of the row for a code (2 or 3 letters) or an English name.
  virtual bool lang_code(std::string_view iso, tiso639_codes& res) = 0;
  // The row's ISO 639-2 code (v2) or ISO 639-1 code; empty when unknown.
  virtual std::string lang_iso(std::string_view value, bool v2) = 0;
  virtual bool add_code(const tiso639_codes& code) = 0;
  virtual bool update_code(const tiso639_codes& code) = 0;
  // -1 when unknown.
  virtual int32_t oem_codepage(std::string_view value) = 0;
  virtual int32_t mac_codepage(std::string_view value) = 0;
  virtual int32_t win_codepage(std::string_view value) = 0;
  // The rows as source text of a constant table (rows in reverse order).
  virtual std::string gen_static_table(bool strict_iso) = 0;
};
using IIso639DictionaryRef = std::shared_ptr<IIso639Dictionary>;

class TIso639Dictionary : public IIso639Dictionary {
 public:
  TIso639Dictionary() = default;

  void load_static() override;
  bool lang_code(std::string_view iso, tiso639_codes& res) override;
  std::string lang_iso(std::string_view value, bool v2) override;
  bool add_code(const tiso639_codes& code) override;
  bool update_code(const tiso639_codes& code) override;
  int32_t oem_codepage(std::string_view value) override;
  int32_t mac_codepage(std::string_view value) override;
  int32_t win_codepage(std::string_view value) override;
  std::string gen_static_table(bool strict_iso) override;

  void clear();
  // For checks: the rows and the (later row, earlier row) pairs of shared codes.
  std::vector<tiso639_codes> rows() const;
  std::vector<std::pair<int32_t, int32_t>> dupes() const;

 private:
  int32_t find_index(std::string_view key) const;  // -1 when unknown; key already normalised
  void add_dupe(int32_t later, int32_t earlier);

  mutable std::mutex Fsync;
  std::unordered_map<std::string, int32_t> FIsos;
  std::unordered_map<std::string, int32_t> FLang;
  std::vector<tiso639_codes> FCodeList;
  std::vector<std::pair<int32_t, int32_t>> FDupes;
};

// The built-in rows.
const std::vector<tiso639_codes>& iso639_conversion_table();

IIso639DictionaryRef get_iso639_dictionary();
// The ISO 639-2 code for a code or English name; empty when unknown.
std::string iso639_2_code_of(std::string_view text);

// ---------------------------------------------------------------------------
// Unit words.

// The unit words of a language: the row of the LCID, else the row of its
// language at the default sublanguage ((LCID AND 0x3FF) OR 0x400). False and
// the invariant words when neither exists.
bool find_locale_data_strings(int32_t lcid, TLocaleDataStrings& words);

// ---------------------------------------------------------------------------
// Locale items.

// One locale as the system sees it: names, codes, code pages, rank, flag
// identifiers and the unit words with which it formats sizes and durations.
class TLocaleItem : public ILocale, public IInstanceStorage, public std::enable_shared_from_this<TLocaleItem> {
 public:
  TLocaleItem(std::string_view a_lang_code, int32_t a_windows_lcid);
  // The undefined locale, complete at creation.
  static std::shared_ptr<TLocaleItem> CreateUndefined();
  // en-US filled from built-in values, for when the system offers no locales.
  static std::shared_ptr<TLocaleItem> CreateBuiltinEnglish();

  // ILocale
  std::string country_emoji() const override { return {}; }
  bool user_default() const override { return FFlags.contains(ELocaleflag::lf_user_default); }
  bool system_default() const override { return FFlags.contains(ELocaleflag::lf_system_default); }
  bool installed() const override { return FFlags.contains(ELocaleflag::lf_installed); }
  bool supported() const override { return FFlags.contains(ELocaleflag::lf_supported); }
  std::string day_name_long(int32_t day_nb) const override;
  std::string month_name_long(int32_t mon_nb) const override;
  std::string day_name_short(int32_t day_nb) const override;
  std::string month_name_short(int32_t mon_nb) const override;
  int32_t win_codepage() const override { return Fwin_codepage; }
  int32_t codepage() const override { return Foem_codepage; }
  std::string country_eng() const override { return Fcountry_in_english; }
  std::string country_loc() const override;
  std::string country_usr() const override;
  std::string display_eng() const override { return Fdisplay_in_english; }
  std::string display_loc() const override;
  std::string display_usr() const override;
  std::string iso3166_country_code() const override { return Fiso3166; }
  std::string iso639_1_lang_code() const override { return Fiso639_1; }
  std::string iso639_2_lang_code() const override { return Fiso639_2.empty() ? std::string() : Fiso639_2[0]; }
  std::string lang_eng() const override { return Flanguage_in_english; }
  std::string lang_loc() const override;
  std::string lang_usr() const override;
  std::string language_code() const override { return FPlatform_LangID; }
  std::string platform_langid() const override { return FPlatform_LangID; }
  int32_t mac_codepage() const override { return Fmac_codepage; }
  int32_t sort_id() const override { return Fsort_id; }
  int32_t windows_lcid() const override { return Flcid; }
  std::string country_flag_id() const override;
  std::string lang_flag_id() const override { return Flang_flag_id; }
  ELocaleFlags flags() const override { return FFlags; }
  char16_t duration_char(EDurationType index) const override;
  std::string duration_name(EDurationType index, bool plural) const override;
  bool have_lcid() const override { return (Flcid & 0x3FF) != 0; }
  bool lang_only() const override { return FPlatform_LangID.size() <= 3; }
  bool is_defined() const override { return !FFlags.contains(ELocaleflag::lf_undefined); }
  int32_t list_index(const void* a_instance) const override;
  void set_list_index(const void* a_instance, int32_t value) override;
  bool load(bool forced) override;
  std::string locale_format(std::string_view fmt) const override;
  bool lcid_match(int32_t alcid, bool exact) const override;
  bool string_match(std::string_view something, EIntlSearchCriterias criteria) const override;
  std::string data_string(EInternationalData data_type) const override;
  std::vector<std::string> BuildPhpTableItem(int32_t indent) const override;
  std::string build_size_string(uint64_t asize, bool is_bit) const override;
  std::string build_speed_string(uint64_t asize, bool is_bit) const override;
  std::string build_duration_string(double nb_seconds, int32_t subsecond_precision) const override;
  void set_flags_id(std::string_view acountry_id, std::string_view alang_id) override;

  // IInstanceStorage
  void add_instance(TClassRef a_class, TInstanceRef a_instance, TInstanceStorageEvent notif) override;
  bool find_instance(TClassRef a_class, TInstanceRef& a_instance) override;
  bool remove_instance(TClassRef a_class) override;

  bool has_country() const { return (Flcid & ~0x3FF) != 0; }
  int32_t locutor_native() const;
  int32_t locutor_second() const;
  // All ISO 639-2 codes, the main one first.
  const std::vector<std::string>& iso639_2_codes() const { return Fiso639_2; }
  // Marks the locale as the undefined one.
  void mark_undefined() { FFlags.include(ELocaleflag::lf_undefined); }

 private:
  void InitUndefined();
  std::string locale_info(uint32_t type) const;
  std::string size_text(uint64_t asize, bool is_bit, bool speed) const;
  void register_in_dictionary();

  mutable std::mutex Fstorage_sync;  // guards FStorage and FList_index
  std::unique_ptr<TGPStorage> FStorage;
  std::map<const void*, int32_t> FList_index;
  int32_t Flcid = 0;
  std::string FPlatform_LangID;
  std::string Fiso639_1;
  std::vector<std::string> Fiso639_2;
  std::string Fiso3166;
  int32_t Foem_codepage = 0, Fwin_codepage = 0, Fmac_codepage = 0;
  int32_t Fsort_id = 0;
  std::string Flanguage_in_english, Fcountry_in_english, Fdisplay_in_english;
  std::string Flanguage_in_user_locale, Fcountry_in_user_locale, Fdisplay_in_user_locale;
  std::string Flanguage_localised, Fcountry_localised, Fdisplay_localised;
  TLocaleDataStrings Fdatas;
  std::string Fcountry_flag_id, Flang_flag_id;
  ELocaleFlags FFlags;
};

ILocaleRef new_locale(std::string_view a_lang_code, int32_t a_windows_lcid);

// Country code by primary language (index = LCID AND 0x3FF, up to 0x99).
std::string_view lang_country_code(int32_t primary_language);

// ---------------------------------------------------------------------------
// International table.

class TInternational : public IInternational {
 public:
  TInternational();
  ~TInternational() override;

  ILocaleRef user_default() override;
  ILocaleRef system_default() override;
  ILocaleRef undefined_default() override;
  void set_undefined_default(ILocaleRef value) override;
  ILocaleRef locales(int32_t lcid) override;
  int32_t count() override;
  std::vector<ILocaleRef> AsArray() override;
  ILocaleRef software_locale() override;
  std::string BuildPhpTable() override;
  void lock() override { Fsync.lock(); }
  void unlock() override { Fsync.unlock(); }
  void load_static() override {}
  bool load_dynamic() override;
  bool load(bool forced) override;
  bool add_locale(std::string_view lang_code, int32_t lcid) override;
  bool add_winlcid(int32_t lcid) override;
  bool find_lcid(int32_t win_lcid, ILocaleRef& rec, bool exact) override;
  bool find_lang(std::string_view lang_code, ILocaleRef& rec) override;
  bool try_find(std::string_view something, ILocaleRef& rec, EIntlSearchCriterias criteria) override;
  bool contains_langs(std::string_view something, std::vector<ILocaleRef>& list) override;
  bool contains_lang(std::string_view something, ILocaleRef& rec) override;
  ILocaleRef get_locale(std::string_view something, EIntlSearchCriterias criteria, ILocaleRef a_default) override;
  std::vector<ILocaleRef> sorted_array(int32_t lcid_max, bool include_undefined) override;
  std::vector<ILocaleRef> select_locales(EIntlSelectCriteria criteria, bool include_undefined,
                                         bool sort_list) override;
  bool software_is_localised(ILocaleRef& a_locale) override;

  void clear();
  bool has_synonyms(std::string_view id, std::vector<std::string>& synonyms) const;
  std::vector<std::string> all_synonyms(std::string_view id) const;
  void load_synonyms();

 private:
  using LocaleList = std::shared_ptr<const std::vector<ILocaleRef>>;
  LocaleList snapshot() const;
  // Adds a loaded locale under its name (and synonyms), taking the defaults
  // from its flags. Caller holds Fsync.
  void register_locale(const ILocaleRef& locale, std::string name, bool is_new);

  mutable std::recursive_mutex Fsync;
  LocaleList Flocales;  // replaced, never changed in place, so readers keep a stable snapshot
  std::unordered_map<std::string, ILocaleRef> Flocales_dict;
  ILocaleRef Fundefined_default;
  ILocaleRef Fuser_default;
  ILocaleRef Fsystem_default;
  std::vector<std::string> FSynonyms;
};

ILocaleRef get_user_locale();
bool try_get_user_locale(ILocaleRef& locale);
bool try_get_system_locale(ILocaleRef& locale);
bool find_locale_by_lcid(int32_t lcid, ILocaleRef& locale);

// ---------------------------------------------------------------------------
// Code pages.

struct TCodePageInfo {
  uint32_t CodePage = 0;
  uint32_t MaxCharSize = 0;
  std::array<uint8_t, 2> DefaultChar{};
  std::array<uint8_t, 12> LeadByte{};
  char16_t UnicodeDefaultChar = 0;
  std::string CodePageFullName;

  // The text between the first "(" and the last ")", trimmed; the whole
  // name trimmed when there are none.
  std::string CodePageNameOnly() const;
};

struct TCodePageInfoComparer {
  int32_t Compare(const TCodePageInfo& left, const TCodePageInfo& right) const;
};

// Describes a code page the system can convert; false when it cannot.
bool describe_code_page(uint32_t cp_num, TCodePageInfo& infos);
// The code pages the system offers, ascending (those it cannot convert left out).
std::vector<uint32_t> installed_code_pages();
// The code page that code page 0 stands for.
inline constexpr uint32_t kProcessAnsiCodePage = 1252;

class ICodePageDictionary {
 public:
  virtual ~ICodePageDictionary() = default;
  virtual void init() = 0;
  virtual int64_t add_cp(uint32_t cp_num) = 0;
  virtual int64_t add_cp(const TCodePageInfo& infos) = 0;
  virtual void clear() = 0;
  virtual bool find_cp(uint32_t cp_num, TCodePageInfo& infos) = 0;
  virtual bool find_cp(std::string_view cp_name, TCodePageInfo& infos) = 0;
  // count < 0: to the end of buf; otherwise count is an end position in buf.
  virtual bool byte_to_unicode(std::u16string& text, uint32_t cp_num, std::span<const uint8_t> buf, int64_t index,
                               int64_t count) = 0;
  virtual bool byte_to_utf8(std::string& text, uint32_t cp_num, std::span<const uint8_t> buf, int64_t index,
                            int64_t count) = 0;
  virtual bool ansichar_to_unicode(std::u16string& text, uint32_t cp_num, const uint8_t* buf, int64_t len) = 0;
  virtual bool ansichar_to_utf8(std::string& text, uint32_t cp_num, const uint8_t* buf, int64_t len) = 0;
};
using ICodePageDictionaryRef = std::shared_ptr<ICodePageDictionary>;

class TCodePageDict : public ICodePageDictionary {
 public:
  void init() override;
  int64_t add_cp(uint32_t cp_num) override;
  int64_t add_cp(const TCodePageInfo& infos) override;
  void clear() override;
  bool find_cp(uint32_t cp_num, TCodePageInfo& infos) override;
  bool find_cp(std::string_view cp_name, TCodePageInfo& infos) override;
  bool byte_to_unicode(std::u16string& text, uint32_t cp_num, std::span<const uint8_t> buf, int64_t index,
                       int64_t count) override;
  bool byte_to_utf8(std::string& text, uint32_t cp_num, std::span<const uint8_t> buf, int64_t index,
                    int64_t count) override;
  bool ansichar_to_unicode(std::u16string& text, uint32_t cp_num, const uint8_t* buf, int64_t len) override;
  bool ansichar_to_utf8(std::string& text, uint32_t cp_num, const uint8_t* buf, int64_t len) override;

  int64_t count() const;
  std::vector<TCodePageInfo> AsArray() const;
  // An empty record outside 0 ... count - 1.
  TCodePageInfo items(int64_t index) const;

 private:
  int64_t search(uint32_t cp_num, bool& found) const;  // caller holds Fsync

  mutable std::mutex Fsync;
  std::vector<TCodePageInfo> Ftable;
  std::unordered_map<std::string, int64_t> FDict;
  TCodePageInfoComparer IComp;
};

ICodePageDictionaryRef get_codepage_dictionary();

}  // namespace qel
