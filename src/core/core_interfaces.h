// The contracts through which the whole system localises what it shows: the
// global entry points translate/translate_fmt and the installed translator,
// the locale service declarations (ILocale, IInternational) that the locale
// tables implement, per-class instance storage, the locale unit words, and the
// names of the processor architecture and platform.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "core/rtl_enum_set.h"
#include "core/rtl_format.h"

namespace qel {

// ---------------------------------------------------------------------------
// Locale enumerations (values from 0 in this order).

enum class ELocaleflag : uint8_t {
  lf_supported,
  lf_installed,
  lf_user_default,
  lf_system_default,
  lf_flag_available,
  lf_flag_loaded,
  lf_updated,
  lf_dialect_not_found,
  lf_undefined
};
using ELocaleFlags = TEnumSet<ELocaleflag, uint16_t>;

enum class EIntlSearchCriteria : uint8_t {
  sc_lcid,
  sc_lang_code,
  sc_iso639_1,
  sc_iso639_2,
  sc_iso3166,
  sc_lang_eng,
  sc_lang_usr,
  sc_lang_loc,
  sc_country_eng,
  sc_country_usr,
  sc_country_loc,
  sc_lang_flag,
  sc_country_flag,
  sc_strict,
  sc_youtube,
  sc_exclude_undefined
};
using EIntlSearchCriterias = TEnumSet<EIntlSearchCriteria, uint16_t>;

enum class EIntlSelectCriteria : uint8_t {
  select_all,
  select_distinct_iso639_1,
  select_distinct_iso639_2,
  select_distinct_iso3166,
  select_none
};

enum class EDurationType : uint8_t { dt_sec, dt_min, dt_hour, dt_day, dt_month, dt_year };

enum class EComputerSizeType : uint8_t { cst_unit, cst_kilo, cst_mega, cst_giga, cst_tera, cst_peta };

// Selectors of locale data (92 values).
enum class EInternationalData : uint8_t {
  intldata_lcid,
  intldata_lang_code,
  intldata_iso639_1,
  intldata_iso639_2,
  intldata_iso639_2_list,
  intldata_iso3166,
  intldata_lang_english,
  intldata_lang_userlocale,
  intldata_lang_localised,
  intldata_country_english,
  intldata_country_userlocale,
  intldata_country_localised,
  intldata_second_charcode,
  intldata_second,
  intldata_seconds,
  intldata_minute_charcode,
  intldata_minute,
  intldata_minutes,
  intldata_hour_charcode,
  intldata_hour,
  intldata_hours,
  intldata_day_charcode,
  intldata_day,
  intldata_days,
  intldata_month_charcode,
  intldata_month,
  intldata_months,
  intldata_year_charcode,
  intldata_year,
  intldata_years,
  intldata_monday_long,
  intldata_tuesday_long,
  intldata_wednesday_long,
  intldata_thursday_long,
  intldata_friday_long,
  intldata_saturday_long,
  intldata_sunday_long,
  intldata_monday_short,
  intldata_tuesday_short,
  intldata_wednesday_short,
  intldata_thursday_short,
  intldata_friday_short,
  intldata_saturday_short,
  intldata_sunday_short,
  intldata_january_long,
  intldata_february_long,
  intldata_march_long,
  intldata_april_long,
  intldata_may_long,
  intldata_june_long,
  intldata_july_long,
  intldata_august_long,
  intldata_september_long,
  intldata_october_long,
  intldata_november_long,
  intldata_december_long,
  intldata_january_short,
  intldata_february_short,
  intldata_march_short,
  intldata_april_short,
  intldata_may_short,
  intldata_june_short,
  intldata_july_short,
  intldata_august_short,
  intldata_september_short,
  intldata_october_short,
  intldata_november_short,
  intldata_december_short,
  intldata_bit_code,
  intldata_kilobit_code,
  intldata_megabit_code,
  intldata_gigabit_code,
  intldata_terabit_code,
  intldata_petabit_code,
  intldata_byte_code,
  intldata_kilobyte_code,
  intldata_megabyte_code,
  intldata_gigabyte_code,
  intldata_terabyte_code,
  intldata_petabyte_code,
  intldata_bit_per_second_code,
  intldata_kilobit_per_second_code,
  intldata_megabit_per_second_code,
  intldata_gigabit_per_second_code,
  intldata_terabit_per_second_code,
  intldata_petabit_per_second_code,
  intldata_byte_per_second_code,
  intldata_kilobyte_per_second_code,
  intldata_megabyte_per_second_code,
  intldata_gigabyte_per_second_code,
  intldata_terabyte_per_second_code,
  intldata_petabyte_per_second_code
};
inline constexpr int kInternationalDataCount = 92;

// ---------------------------------------------------------------------------
// Locale unit words.

struct TLocaleDataStrings {
  int32_t lcid = 0;
  std::array<char16_t, 6> durations_chars{};          // by EDurationType
  std::array<std::string, 6> durations_one;           // word for one unit
  std::array<std::string, 6> durations_many;          // word for several
  std::array<std::string, 6> size_bits;               // by EComputerSizeType
  std::array<std::string, 6> size_bytes;
  std::array<std::string, 6> bits_per_sec;
  std::array<std::string, 6> bytes_per_sec;

  // The invariant (English) words every locale item starts from.
  void init_invariant();
};

// ---------------------------------------------------------------------------
// Locale service, implemented by the locale tables (core/iso639_core.h).

class ILocale {
 public:
  virtual ~ILocale() = default;
  virtual std::string country_emoji() const = 0;
  virtual bool user_default() const = 0;
  virtual bool system_default() const = 0;
  virtual bool installed() const = 0;
  virtual bool supported() const = 0;
  // day_nb 0 = Monday ... 6 = Sunday; mon_nb 0 = January ... 12 = thirteenth
  // month; other numbers are taken modulo 7 or 13.
  virtual std::string day_name_long(int32_t day_nb) const = 0;
  virtual std::string month_name_long(int32_t mon_nb) const = 0;
  virtual std::string day_name_short(int32_t day_nb) const = 0;
  virtual std::string month_name_short(int32_t mon_nb) const = 0;
  virtual int32_t win_codepage() const = 0;
  virtual int32_t codepage() const = 0;  // OEM code page
  virtual std::string country_eng() const = 0;
  virtual std::string country_loc() const = 0;
  virtual std::string country_usr() const = 0;
  virtual std::string display_eng() const = 0;
  virtual std::string display_loc() const = 0;
  virtual std::string display_usr() const = 0;
  virtual std::string iso3166_country_code() const = 0;
  virtual std::string iso639_1_lang_code() const = 0;
  virtual std::string iso639_2_lang_code() const = 0;
  virtual std::string lang_eng() const = 0;
  virtual std::string lang_loc() const = 0;
  virtual std::string lang_usr() const = 0;
  virtual std::string language_code() const = 0;
  virtual std::string platform_langid() const = 0;
  virtual int32_t mac_codepage() const = 0;
  virtual int32_t sort_id() const = 0;
  virtual int32_t windows_lcid() const = 0;
  virtual std::string country_flag_id() const = 0;
  virtual std::string lang_flag_id() const = 0;
  virtual ELocaleFlags flags() const = 0;
  virtual char16_t duration_char(EDurationType index) const = 0;
  virtual std::string duration_name(EDurationType index, bool plural) const = 0;
  virtual bool have_lcid() const = 0;
  virtual bool lang_only() const = 0;
  virtual bool is_defined() const = 0;
  // Position of this locale in a list object (-1 when none stored).
  virtual int32_t list_index(const void* a_instance) const = 0;
  virtual void set_list_index(const void* a_instance, int32_t value) = 0;
  virtual bool load(bool forced) = 0;
  virtual std::string locale_format(std::string_view fmt) const = 0;
  virtual bool lcid_match(int32_t alcid, bool exact) const = 0;
  virtual bool string_match(std::string_view something, EIntlSearchCriterias criteria) const = 0;
  virtual std::string data_string(EInternationalData data_type) const = 0;
  virtual std::vector<std::string> BuildPhpTableItem(int32_t indent) const = 0;
  virtual std::string build_size_string(uint64_t asize, bool is_bit) const = 0;
  virtual std::string build_speed_string(uint64_t asize, bool is_bit) const = 0;
  virtual std::string build_duration_string(double nb_seconds, int32_t subsecond_precision) const = 0;
  virtual void set_flags_id(std::string_view acountry_id, std::string_view alang_id) = 0;
};
using ILocaleRef = std::shared_ptr<ILocale>;

class IInternational {
 public:
  virtual ~IInternational() = default;
  virtual ILocaleRef user_default() = 0;
  virtual ILocaleRef system_default() = 0;
  virtual ILocaleRef undefined_default() = 0;
  virtual void set_undefined_default(ILocaleRef value) = 0;
  // The first locale with exactly this LCID, else the undefined locale.
  virtual ILocaleRef locales(int32_t lcid) = 0;
  virtual int32_t count() = 0;
  virtual std::vector<ILocaleRef> AsArray() = 0;
  virtual ILocaleRef software_locale() = 0;
  virtual std::string BuildPhpTable() = 0;
  virtual void lock() = 0;
  virtual void unlock() = 0;
  virtual void load_static() = 0;
  virtual bool load_dynamic() = 0;
  virtual bool load(bool forced) = 0;
  virtual bool add_locale(std::string_view lang_code, int32_t lcid) = 0;
  virtual bool add_winlcid(int32_t lcid) = 0;
  virtual bool find_lcid(int32_t win_lcid, ILocaleRef& rec, bool exact) = 0;
  virtual bool find_lang(std::string_view lang_code, ILocaleRef& rec) = 0;
  // Finds a locale from a name, code or language text by the given criteria.
  virtual bool try_find(std::string_view something, ILocaleRef& rec, EIntlSearchCriterias criteria) = 0;
  virtual bool contains_langs(std::string_view something, std::vector<ILocaleRef>& list) = 0;
  virtual bool contains_lang(std::string_view something, ILocaleRef& rec) = 0;
  virtual ILocaleRef get_locale(std::string_view something, EIntlSearchCriterias criteria, ILocaleRef a_default) = 0;
  virtual std::vector<ILocaleRef> sorted_array(int32_t lcid_max, bool include_undefined) = 0;
  virtual std::vector<ILocaleRef> select_locales(EIntlSelectCriteria criteria, bool include_undefined,
                                                 bool sort_list) = 0;
  virtual bool software_is_localised(ILocaleRef& a_locale) = 0;
};

// The process-wide locale table, created and loaded on the first call.
std::shared_ptr<IInternational> get_international();

// ---------------------------------------------------------------------------
// Translators.

class ITranslator {
 public:
  virtual ~ITranslator() = default;
  virtual std::string local_path() = 0;
  virtual ILocaleRef software_locale() = 0;
  virtual std::string translator_name() = 0;
  virtual std::string getmeta_info(const std::string& name) = 0;
  virtual void setmeta_info(const std::string& name, const std::string& value) = 0;
  // Replaces src by its translation and answers true when one exists.
  virtual bool have_translation(std::string& src) = 0;
  // src holds a format text; on return it holds the formatted text (translated
  // when a translation exists: result true). Never raises for a format that
  // does not fit its arguments.
  virtual bool have_formated_translation(std::string& src, TFormatArgs params) = 0;
};
using ITranslatorRef = std::shared_ptr<ITranslator>;

// The translator installed from start-up until a translation is applied:
// translates nothing and formats with the marker form on failure.
class Tbypass_translator : public ITranslator {
 public:
  std::string local_path() override { return {}; }
  ILocaleRef software_locale() override;
  std::string translator_name() override { return {}; }
  std::string getmeta_info(const std::string&) override { return {}; }
  void setmeta_info(const std::string&, const std::string&) override {}
  bool have_translation(std::string&) override { return false; }
  bool have_formated_translation(std::string& src, TFormatArgs params) override;
};

// Text a format becomes when it cannot be formatted with its arguments.
inline constexpr std::string_view kFormatErrorMarker = "***Format ERROR*** ";

std::string translate(std::string_view text, bool do_translate = true);
std::string translate_fmt(std::string_view format, TFormatArgs args, bool do_translate = true);

// Installs the process-wide translator; threads translating at that moment
// keep the one they started with. A null translator is ignored.
void install_translator(ITranslatorRef translator);
ITranslatorRef new_bypass_translator();
bool get_translator_locale(ILocaleRef& locale);
bool get_real_translator(ITranslatorRef& translator);

std::string size_to_mb_text(int64_t bytes);
std::string size_to_text(uint64_t size, bool is_bit);

// "intel_x86", "intel_x64", "arm32", "arm64" or "-"; the platform is "linux".
std::string cpu_arch_name();
std::string os_platform_name();

// ---------------------------------------------------------------------------
// Locale lists.

struct Tlocalelcid_comparer {
  int32_t Compare(const ILocaleRef& left, const ILocaleRef& right) const;
};
struct Tlocalesortid_comparer {
  int32_t Compare(const ILocaleRef& left, const ILocaleRef& right) const;
};

void add_locale_unique(std::vector<ILocaleRef>& list, const ILocaleRef& locale);
int32_t insert_locale_sorted(std::vector<ILocaleRef>& list, const ILocaleRef& locale);

// ---------------------------------------------------------------------------
// Per-class instance storage.

enum class EStorageOperation : uint8_t { op_add = 0, op_replace = 1, op_remove = 2 };

// Class references are the classes' type_info; stored instances are plain
// addresses that the storage neither owns nor keeps alive.
using TClassRef = const std::type_info*;
using TInstanceRef = void*;
using TInstanceStorageEvent =
    std::function<void(EStorageOperation op, TInstanceRef old_value, TInstanceRef new_value)>;

class IInstanceStorage {
 public:
  virtual ~IInstanceStorage() = default;
  virtual void add_instance(TClassRef a_class, TInstanceRef a_instance, TInstanceStorageEvent notif) = 0;
  virtual bool find_instance(TClassRef a_class, TInstanceRef& a_instance) = 0;
  virtual bool remove_instance(TClassRef a_class) = 0;
};

// One instance per class, newest first, with an optional change event per
// entry (or storage-wide). Events run without the storage lock held, so they
// may call back into the storage.
class TGPStorage {
 public:
  TGPStorage() = default;
  ~TGPStorage();
  TGPStorage(const TGPStorage&) = delete;
  TGPStorage& operator=(const TGPStorage&) = delete;

  void Add_instance(TClassRef a_class, TInstanceRef a_instance, TInstanceStorageEvent notif);
  bool find_instance(TClassRef a_class, TInstanceRef& a_instance);
  bool remove_instance(TClassRef a_class);
  // Removes every entry, sending op_remove for each.
  void clear();

  TInstanceStorageEvent OnStorageEvent() const;
  void SetOnStorageEvent(TInstanceStorageEvent event);

 private:
  struct TStorageRec {
    TClassRef aClass = nullptr;
    TInstanceRef aObject = nullptr;
    TInstanceStorageEvent aEvent;
    std::unique_ptr<TStorageRec> next;
  };

  TStorageRec* find_rec(TClassRef a_class, bool create);
  // The event to call for a record: its own, else the storage's.
  TInstanceStorageEvent event_for(const TStorageRec& rec) const;

  mutable std::mutex Fsync;
  std::unique_ptr<TStorageRec> Froot;
  TInstanceStorageEvent FOnStorageEvent;
};

}  // namespace qel
