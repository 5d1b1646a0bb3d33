// The system's locale data as the locale tables ask for it: the list of
// locales, one value of a locale by name or by LCID, the installed check and
// the user and system defaults. Linux has no such database in this form, so
// the data comes from a built-in table; tests install a table of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// Locale values the tables read (the numbers are the Windows locale data
// types, so stored numbers and texts keep their meaning).
enum : uint32_t {
  LOCALE_SLANGUAGE = 0x02,               // display name in the user's language
  LOCALE_SNATIVELANGNAME = 0x04,
  LOCALE_SCOUNTRY = 0x06,                // country name in the user's language
  LOCALE_SNATIVECTRYNAME = 0x08,
  LOCALE_IDEFAULTCODEPAGE = 0x0B,        // OEM code page
  LOCALE_SDAYNAME1 = 0x2A,               // Monday; up to 0x30 Sunday
  LOCALE_SABBREVDAYNAME1 = 0x31,         // up to 0x37
  LOCALE_SMONTHNAME1 = 0x38,             // up to 0x43
  LOCALE_SABBREVMONTHNAME1 = 0x44,       // up to 0x4F
  LOCALE_SISO639LANGNAME = 0x59,
  LOCALE_SISO3166CTRYNAME = 0x5A,
  LOCALE_SNAME = 0x5C,
  LOCALE_SISO639LANGNAME2 = 0x67,
  LOCALE_SLOCALIZEDLANGUAGENAME = 0x6F,  // language name in the user's language
  LOCALE_SENGLISHDISPLAYNAME = 0x72,
  LOCALE_SNATIVEDISPLAYNAME = 0x73,
  LOCALE_SENGLANGUAGE = 0x1001,
  LOCALE_SENGCOUNTRY = 0x1002,
  LOCALE_IDEFAULTANSICODEPAGE = 0x1004,
  LOCALE_SMONTHNAME13 = 0x100E,
  LOCALE_SABBREVMONTHNAME13 = 0x100F,
  LOCALE_IDEFAULTMACCODEPAGE = 0x1011,
};

// LCID of a locale that has a name but no number of its own.
inline constexpr int32_t kLocaleCustomUnspecified = 0x1000;

// One locale of a table source.
struct TLocaleSourceRow {
  std::string name;        // fr-FR, fr, zh-Hans; unique in a table
  int32_t lcid = 0;
  std::string iso639_1;    // three letters where the language has no two-letter code
  std::string iso639_2;
  std::string region;      // ISO 3166 code or a numeric region ("001", "419"); empty for a neutral locale
  int32_t oem_cp = 0, ansi_cp = 0, mac_cp = 0;
  std::string lang_eng, country_eng, display_eng;
  std::string lang_native, country_native, display_native;
  // Day names Monday first, month names January first (12), long and short;
  // empty when unknown.
  std::vector<std::string> days_long, days_short, months_long, months_short;
};

class ILocaleSource {
 public:
  virtual ~ILocaleSource() = default;
  // Every locale name the system offers; false when it cannot list them.
  virtual bool enum_locale_names(std::vector<std::string>& names) = 0;
  // Every LCID the system knows (the second way of listing).
  virtual bool enum_locale_lcids(std::vector<int32_t>& lcids) = 0;
  // 0 when the name is unknown.
  virtual int32_t lcid_of_name(std::string_view name) = 0;
  // One value as text (numbers in decimal); empty when there is none.
  virtual std::string info_by_name(std::string_view name, uint32_t type) = 0;
  virtual std::string info_by_lcid(int32_t lcid, uint32_t type) = 0;
  virtual bool lcid_installed(int32_t lcid) = 0;
  virtual bool lcid_supported(int32_t lcid) = 0;
  // 0 when there is none.
  virtual int32_t user_default_lcid() = 0;
  virtual int32_t system_default_lcid() = 0;
};
using ILocaleSourceRef = std::shared_ptr<ILocaleSource>;

// A source over a fixed list of locales. The defaults are locale names from
// the list (a name that is not listed gives no default); with
// enumeration_works false, both listings fail.
class TTableLocaleSource : public ILocaleSource {
 public:
  TTableLocaleSource(std::vector<TLocaleSourceRow> rows, std::string user_locale, std::string system_locale,
                     bool enumeration_works = true);

  bool enum_locale_names(std::vector<std::string>& names) override;
  bool enum_locale_lcids(std::vector<int32_t>& lcids) override;
  int32_t lcid_of_name(std::string_view name) override;
  std::string info_by_name(std::string_view name, uint32_t type) override;
  std::string info_by_lcid(int32_t lcid, uint32_t type) override;
  bool lcid_installed(int32_t lcid) override;
  bool lcid_supported(int32_t lcid) override;
  int32_t user_default_lcid() override { return user_lcid_; }
  int32_t system_default_lcid() override { return system_lcid_; }

  const std::vector<TLocaleSourceRow>& rows() const { return rows_; }

 private:
  const TLocaleSourceRow* by_name(std::string_view name) const;
  const TLocaleSourceRow* by_lcid(int32_t lcid) const;
  static std::string value_of(const TLocaleSourceRow& row, uint32_t type);

  std::vector<TLocaleSourceRow> rows_;
  int32_t user_lcid_ = 0;
  int32_t system_lcid_ = 0;
  bool enumeration_works_ = true;
};

// The built-in locale list (about 290 locales: a neutral and a regional
// locale for every language the tables know, and the regional variants
// the program names).
std::vector<TLocaleSourceRow> builtin_locale_rows();

// The locale name a POSIX locale text stands for ("fr_FR.UTF-8@euro" -> "fr-FR",
// "pt_BR" -> "pt-BR"); empty for "", "C" and "POSIX".
std::string locale_name_from_posix(std::string_view posix);

// Picks, among the rows, the locale for a POSIX locale text: the exact
// regional locale, else the main regional locale of the language; empty when
// the language is not listed (the caller then uses en-US).
std::string pick_locale_name(const std::vector<TLocaleSourceRow>& rows, std::string_view posix);

// The source over the built-in list, with the user default from LC_ALL,
// LC_MESSAGES or LANG (first set wins) and the system default from
// /etc/default/locale; either falls back to en-US.
ILocaleSourceRef new_system_locale_source();

// The Windows code page of the C library's current locale code set
// ("ISO-8859-n", "CP125x", "KOI8-R"); 0 for UTF-8, the C locale's ASCII and a
// set that has no code page.
int32_t locale_code_page();

// The process-wide source: the system source until another is installed.
ILocaleSourceRef get_locale_source();
// Installs a source (tests install a table of their own); null restores the
// system source. Tables built from the previous source keep their data.
void set_locale_source(ILocaleSourceRef source);

}  // namespace qel
