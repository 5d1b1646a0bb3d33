#include "core/iso639_core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/locale_source.h"

namespace qel {
namespace {

using C = EIntlSearchCriteria;

// The locales these tests work with, taken from the built-in list so that the
// data is the same on every machine.
const char* const kFakeLocales[] = {
    "en",    "en-US", "en-GB", "en-029", "en-001", "fr",    "fr-FR", "fr-CA", "fr-BE",  "fr-CH",  "de",
    "de-DE", "de-CH", "it",    "it-IT",  "it-CH",  "he",    "he-IL", "pt",    "pt-BR",  "pt-PT",  "zh",
    "zh-CN", "zh-TW", "es",    "es-ES",  "es-419", "haw",   "haw-US", "bn",   "bn-IN",  "bn-BD",  "ja-JP",
    "ru",    "ru-RU", "nl-NL", "yi-001", "ko-KR",
};

std::vector<TLocaleSourceRow> fake_rows(std::span<const char* const> names) {
  std::vector<TLocaleSourceRow> out;
  const std::vector<TLocaleSourceRow> all = builtin_locale_rows();
  for (const char* name : names)
    for (const TLocaleSourceRow& r : all)
      if (r.name == name) out.push_back(r);
  return out;
}

// Installs a locale source and starts the tables over; the system source and
// fresh tables come back afterwards.
class LocaleTables : public ::testing::Test {
 protected:
  void SetUp() override { use({kFakeLocales}, "fr-FR", "en-US"); }
  void TearDown() override {
    set_locale_source(nullptr);
    locale_tables_finalize();
  }
  void use(std::span<const char* const> names, const std::string& user, const std::string& system,
           bool enumeration_works = true) {
    set_locale_source(std::make_shared<TTableLocaleSource>(fake_rows(names), user, system, enumeration_works));
    locale_tables_finalize();
  }
  std::shared_ptr<IInternational> intl() { return get_international(); }
  ILocaleRef lang(std::string_view name) {
    ILocaleRef rec;
    EXPECT_TRUE(intl()->find_lang(name, rec)) << name;
    return rec;
  }
};

// ---------------------------------------------------------------------------
// ISO 639 dictionary

TEST(Iso639Dictionary, FindsRowsByCodeAndEnglishName) {
  TIso639Dictionary dict;
  dict.load_static();
  tiso639_codes row;
  for (const char* key : {"FR", " fre ", "fra", "French", "french"}) {
    ASSERT_TRUE(dict.lang_code(key, row)) << key;
    EXPECT_EQ(row.eng_name, "French") << key;
  }
  for (const char* key : {"f", "", "Französisch", "xx", "qqq"}) EXPECT_FALSE(dict.lang_code(key, row)) << key;

  EXPECT_EQ(dict.lang_iso("ger", false), "de");
  EXPECT_EQ(dict.lang_iso("de", true), "deu");
  EXPECT_EQ(dict.lang_iso("nothing", true), "");
  EXPECT_EQ(dict.oem_codepage("ja"), 932);
  EXPECT_EQ(dict.win_codepage("Japanese"), 932);
  EXPECT_EQ(dict.mac_codepage("ru"), 2);
  EXPECT_EQ(dict.win_codepage("Deutsch"), -1);

  ASSERT_TRUE(dict.lang_code("fra", row));
  EXPECT_EQ(row.iso639_2_list("fra"), (std::vector<std::string>{"fra", "fre"}));
  EXPECT_EQ(row.iso639_2_list("fre"), (std::vector<std::string>{"fre", "fra"}));
  EXPECT_EQ(row.iso639_2_list(""), (std::vector<std::string>{"fra", "fre"}));
  EXPECT_TRUE(row.match("FRE", true));
  EXPECT_FALSE(row.match("FRE", false));
  EXPECT_TRUE(row.from_const);
}

TEST(Iso639Dictionary, CodesGoingIntoDiscStructuresAreRealIso639_2Codes) {
  TIso639Dictionary dict;
  dict.load_static();
  const struct {
    const char* text;
    const char* iso639_2;
  } cases[] = {
      {"en", "eng"}, {"pt", "por"}, {"es", "spa"}, {"esp", "spa"}, {"de", "deu"},
      {"fr", "fra"}, {"zh", "chi"}, {"nb", "nob"}, {"qq", ""},     {"bra", ""},  // Braj is not Portuguese
      {"no", "nor"}, {"eo", "epo"}, {"cu", "chu"}, {"bh", "bih"},
  };
  for (const auto& c : cases) EXPECT_EQ(dict.lang_iso(c.text, true), c.iso639_2) << c.text;
  // Both Portuguese rows and both Chinese rows are linked to their first row;
  // Norwegian shares "nor" with Norwegian Bokmål, which keeps it.
  EXPECT_EQ(dict.dupes().size(), 3u);
  const auto rows = dict.rows();
  ASSERT_EQ(rows.size(), 188u);
  for (const auto& [later, earlier] : dict.dupes()) {
    EXPECT_LT(earlier, later);
    if (rows[static_cast<size_t>(later)].iso639_1() == "no") {
      EXPECT_EQ(rows[static_cast<size_t>(earlier)].iso639_1(), "nb");
    } else {
      EXPECT_EQ(rows[static_cast<size_t>(later)].iso639_1(), rows[static_cast<size_t>(earlier)].iso639_1());
    }
  }
  EXPECT_EQ(dict.lang_iso("nor", false), "nb");
}

TEST(Iso639Dictionary, AddAndUpdateRows) {
  TIso639Dictionary dict;
  dict.load_static();
  tiso639_codes klingon;
  klingon.codes = {"tlh"};
  klingon.eng_name = "Klingon";
  klingon.win_cp = 65001;
  EXPECT_TRUE(dict.add_code(klingon));
  EXPECT_EQ(dict.win_codepage("Klingon"), 65001);
  EXPECT_EQ(dict.lang_iso("tlh", true), "tlh");
  EXPECT_EQ(dict.rows().size(), 189u);

  // A row that names a known code replaces the row of that code; its other
  // codes do not become keys.
  tiso639_codes sharing;
  sharing.codes = {"tlx", "tlh"};
  EXPECT_TRUE(dict.add_code(sharing));
  tiso639_codes found;
  EXPECT_FALSE(dict.lang_code("tlx", found));
  ASSERT_TRUE(dict.lang_code("tlh", found));
  EXPECT_EQ(found.codes.front(), "tlx");
  EXPECT_EQ(dict.rows().size(), 189u);
  EXPECT_FALSE(dict.add_code(tiso639_codes{}));

  // Replacing a row by one of its codes keeps its index.
  tiso639_codes french;
  ASSERT_TRUE(dict.lang_code("fr", french));
  french.win_cp = 1;
  EXPECT_TRUE(dict.update_code(french));
  EXPECT_EQ(dict.win_codepage("fre"), 1);
  tiso639_codes unknown;
  unknown.codes = {"zzz"};
  unknown.eng_name = "Nothing";
  EXPECT_FALSE(dict.update_code(unknown));
}

TEST(Iso639Dictionary, StaticTableAsSourceText) {
  TIso639Dictionary dict;
  dict.load_static();
  const std::string text = dict.gen_static_table(false);
  EXPECT_TRUE(text.starts_with("const\r\n  iso639_conversion_table: array[0..187] of tiso639_codes = (\r\n"));
  // Rows come out in reverse order; the first row closes the list.
  EXPECT_TRUE(text.ends_with(
      "    (iso639_2: 'afr'; iso639_1: 'af' ; eng_name: 'Afrikaans'             ; win_id: $0436; oem_cp:   850; "
      "win_cp:  1252; mac_cp: 10000;));\r\n"))
      << text.substr(text.size() - 200);
  EXPECT_LT(text.find("'smo'"), text.find("'afr'"));
  EXPECT_NE(text.find("(iso639_2: 'smo'; iso639_1: 'sm' ;"), std::string::npos);
  // Strictly ISO: rows without a two-letter code (Bhojpuri, Hmong) are left out.
  const std::string strict = dict.gen_static_table(true);
  EXPECT_NE(strict.find("array[0..185]"), std::string::npos);
  EXPECT_EQ(strict.find("'bho'"), std::string::npos);
}

// Reads the alpha_2 / alpha_3 / bibliographic codes of Debian's iso-codes list.
struct IsoEntry {
  std::string alpha_2, alpha_3, bibliographic, name;
};

std::vector<IsoEntry> read_iso_codes(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  std::vector<IsoEntry> entries;
  const std::regex object(R"(\{[^{}]*\})");
  const std::regex field(R"re("(alpha_2|alpha_3|bibliographic|name)"\s*:\s*"([^"]*)")re");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), object); it != std::sregex_iterator(); ++it) {
    IsoEntry e;
    const std::string obj = it->str();
    for (auto f = std::sregex_iterator(obj.begin(), obj.end(), field); f != std::sregex_iterator(); ++f) {
      const std::string key = (*f)[1], value = (*f)[2];
      if (key == "alpha_2") e.alpha_2 = value;
      else if (key == "alpha_3") e.alpha_3 = value;
      else if (key == "bibliographic") e.bibliographic = value;
      else e.name = value;
    }
    if (!e.alpha_3.empty()) entries.push_back(e);
  }
  return entries;
}

TEST(Iso639Dictionary, StaticRowsAgreeWithDebianIsoCodes) {
  const std::string path = "/usr/share/iso-codes/json/iso_639-2.json";
  const std::vector<IsoEntry> entries = read_iso_codes(path);
  ASSERT_GT(entries.size(), 400u) << "install the iso-codes package (" << path << ")";
  std::map<std::string, const IsoEntry*> by_code;
  for (const IsoEntry& e : entries) {
    by_code[e.alpha_3] = &e;
    if (!e.bibliographic.empty()) by_code[e.bibliographic] = &e;
    if (!e.alpha_2.empty()) by_code[e.alpha_2] = &e;
  }
  // Codes of the system's own, documented: "esp" is accepted for Spanish;
  // "nor" (Norwegian) on the Norwegian Bokmål row leads there; the two Chinese
  // rows carry one each of the bibliographic and terminological codes.
  const std::set<std::string> own_codes{"esp"};
  const std::set<std::pair<std::string, std::string>> other_language_codes{{"nb", "nor"}};
  for (const tiso639_codes& row : iso639_conversion_table()) {
    const IsoEntry* language = nullptr;
    std::set<std::string> three;
    for (const std::string& code : row.codes) {
      if (own_codes.contains(code)) continue;
      auto it = by_code.find(code);
      ASSERT_NE(it, by_code.end()) << row.eng_name << ": " << code << " is no ISO 639 code";
      if (other_language_codes.contains({row.iso639_1(), code})) continue;
      if (!language) language = it->second;
      EXPECT_EQ(it->second, language) << row.eng_name << ": " << code << " is " << it->second->name;
      if (code.size() == 3) three.insert(code);
    }
    ASSERT_NE(language, nullptr) << row.eng_name;
    if (!row.iso639_1().empty()) {
      EXPECT_EQ(row.iso639_1(), language->alpha_2) << row.eng_name;
    }
    std::set<std::string> expected{language->alpha_3};
    if (!language->bibliographic.empty()) expected.insert(language->bibliographic);
    if (row.iso639_1() == "zh") {
      EXPECT_EQ(three.size(), 1u);
      EXPECT_TRUE(expected.contains(*three.begin()));
    } else {
      EXPECT_EQ(three, expected) << row.eng_name;
    }
  }
}

// Every two-letter code a disc may carry names a language (a track in
// Norwegian, "no", keeps its language when a disc is read or converted).
TEST(Iso639Dictionary, EveryTwoLetterCodeOfDebianIsoCodesHasARow) {
  const std::string path = "/usr/share/iso-codes/json/iso_639-2.json";
  const std::vector<IsoEntry> entries = read_iso_codes(path);
  ASSERT_GT(entries.size(), 400u) << "install the iso-codes package (" << path << ")";
  TIso639Dictionary dict;
  dict.load_static();
  size_t two_letter = 0;
  for (const IsoEntry& e : entries) {
    if (e.alpha_2.empty()) continue;
    ++two_letter;
    tiso639_codes row;
    ASSERT_TRUE(dict.lang_code(e.alpha_2, row)) << e.alpha_2 << " " << e.name;
    EXPECT_EQ(row.iso639_1(), e.alpha_2);
    const std::string three = dict.lang_iso(e.alpha_2, true);
    EXPECT_TRUE(three == e.alpha_3 || three == e.bibliographic) << e.name << ": " << three;
  }
  EXPECT_EQ(two_letter, 184u);
  tiso639_codes norwegian;
  ASSERT_TRUE(dict.lang_code("no", norwegian));
  EXPECT_EQ(norwegian.eng_name, "Norwegian");
}

// ---------------------------------------------------------------------------
// Unit words

TEST(LocaleWords, RowsByLcidAndByLanguage) {
  const struct {
    int32_t lcid;
    bool found;
    int32_t row;
  } cases[] = {
      {0x040C, true, 0x040C}, {0x0C0C, true, 0x040C}, {0x080C, true, 0x040C},  // every French sublanguage
      {0x000C, true, 0x040C}, {0x0804, true, 0x0804}, {0x0C0A, true, 0x040A},
      {0x0809, true, 0x0409}, {0x0466, false, 1033},  {0, false, 1033},
  };
  for (const auto& c : cases) {
    TLocaleDataStrings words;
    EXPECT_EQ(find_locale_data_strings(c.lcid, words), c.found) << std::hex << c.lcid;
    EXPECT_EQ(words.lcid, c.row) << std::hex << c.lcid;
  }
  TLocaleDataStrings ru;
  find_locale_data_strings(0x0419, ru);
  EXPECT_EQ(ru.size_bytes[1], "кб");
  EXPECT_EQ(ru.durations_chars[0], u'с');
  TLocaleDataStrings en;
  find_locale_data_strings(0x0409, en);
  EXPECT_EQ(en.size_bytes[2], "mB");  // English keeps the invariant words
  TLocaleDataStrings de;
  find_locale_data_strings(0x0407, de);
  EXPECT_EQ(de.size_bytes[2], "MB");
  EXPECT_EQ(de.size_bits[0], "bit");
}

TEST_F(LocaleTables, SizeAndSpeedTexts) {
  const ILocaleRef de = lang("de-DE"), en = lang("en-US"), fr = lang("fr-FR"), ru = lang("ru-RU");
  const struct {
    ILocaleRef locale;
    uint64_t size;
    bool is_bit;
    const char* text;
  } cases[] = {
      {de, 1023, false, "1023B"},
      {de, 1024, false, "1.00kB"},
      {de, 1536, false, "1.50kB"},
      {de, 3 * 1048576 + 262144, false, "3.25MB"},
      {de, 1ULL << 30, false, "1.00GB"},
      {de, 1ULL << 50, false, "1024.00TB"},  // nothing above tera
      {de, 999, true, "999bit"},
      {de, 2500000, true, "2.50Mbit"},
      {de, 1000000000000ULL, true, "1.00Tbit"},
      {de, 0, false, "0B"},
      {en, 5 * 1048576, false, "5.00mB"},
      {en, 1500, true, "1.50kb"},
      {fr, 2048, false, "2.00ko"},
      {fr, 2000, true, "2.00kbit"},
      {ru, 2048, false, "2.00кб"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.locale->build_size_string(c.size, c.is_bit), c.text) << c.text;
  EXPECT_EQ(de->build_speed_string(1536, false), "1.50kB/s");
  EXPECT_EQ(fr->build_speed_string(2048, false), "2.00ko/s");
  EXPECT_EQ(ru->build_speed_string(2000000, true), "2.00Мбит/с");
  EXPECT_EQ(en->build_speed_string(12, true), "12b/s");
  // Without a translation the size text of the entry points is the user's.
  EXPECT_EQ(size_to_text(1536, false), "1.50ko");
  // ... while the untranslated software speaks English.
  ILocaleRef software;
  EXPECT_FALSE(get_translator_locale(software));
  ASSERT_TRUE(software);
  EXPECT_EQ(software->language_code(), "en-US");
  EXPECT_EQ(intl()->software_locale(), software);
  EXPECT_FALSE(intl()->software_is_localised(software));
}

TEST_F(LocaleTables, DurationTexts) {
  const ILocaleRef en = lang("en-US");
  const struct {
    double seconds;
    int32_t precision;
    const char* text;
  } cases[] = {
      {60.4, 0, "60s"},
      {61, 0, "1m 1s"},
      {3659, 0, "60m 59s"},
      {3660, 0, "1h 1m"},
      {90000, 0, "1d 1h"},
      {2.5, 0, "2s"},  // halves to even
      {3.5, 0, "4s"},
      {-5, 0, "-5s"},
      {400 * 86400.0, 0, "1y 35d"},
      {1.05, 2, "1s .05"},
      {1.5, 1, "2s .5"},
      {725.25, 3, "12m 5s .250"},
      {1.999, 2, "2s .99"},  // the fraction never gains a digit
      {std::numeric_limits<double>::infinity(), 2, "∞"},
      {-std::numeric_limits<double>::infinity(), 0, "-∞"},
      {std::nan(""), 0, "?"},
      {1e30, 0, "***"},
  };
  for (const auto& c : cases) EXPECT_EQ(en->build_duration_string(c.seconds, c.precision), c.text) << c.seconds;
  EXPECT_EQ(lang("fr-FR")->build_duration_string(90000, 0), "1j 1h");
  EXPECT_EQ(lang("ja-JP")->build_duration_string(61, 0), "1分 1秒");
  EXPECT_FALSE(en->build_duration_string(1.5, 1000).empty());
}

// ---------------------------------------------------------------------------
// Locale items

TEST_F(LocaleTables, LoadedItemsCarryCodesNamesAndFlags) {
  const ILocaleRef fr = lang("fr"), fr_fr = lang("fr-FR");
  EXPECT_EQ(fr->windows_lcid(), 0x0C);
  EXPECT_TRUE(fr->lang_only());
  EXPECT_FALSE(std::static_pointer_cast<TLocaleItem>(fr)->has_country());
  EXPECT_TRUE(fr->user_default());  // the user's locale is fr-FR
  EXPECT_TRUE(fr_fr->user_default());
  EXPECT_FALSE(lang("fr-CA")->user_default());
  EXPECT_EQ(fr_fr->sort_id(), 255);
  EXPECT_EQ(fr_fr->iso3166_country_code(), "FR");
  EXPECT_EQ(fr_fr->iso639_2_lang_code(), "fra");
  EXPECT_EQ(fr_fr->lang_eng(), "French");
  EXPECT_EQ(fr_fr->lang_loc(), "français");
  EXPECT_EQ(fr_fr->display_eng(), "French (France)");
  EXPECT_EQ(fr_fr->win_codepage(), 1252);
  EXPECT_EQ(fr_fr->lang_flag_id(), "fr");
  EXPECT_EQ(fr_fr->country_flag_id(), "fr-FR");
  EXPECT_TRUE(fr_fr->installed());
  EXPECT_TRUE(fr_fr->flags().contains(ELocaleflag::lf_updated));
  // Their dictionary row holds fr, fra and fre.
  EXPECT_TRUE(fr_fr->string_match(" FRE ", {C::sc_iso639_2}));
  EXPECT_FALSE(fr_fr->string_match("fre", {C::sc_iso639_1}));
  EXPECT_TRUE(fr_fr->string_match("France", {C::sc_youtube}));
  EXPECT_TRUE(fr_fr->string_match("fr", {C::sc_youtube}));
  EXPECT_FALSE(fr_fr->string_match("f", {C::sc_youtube}));

  // The user default is French: English sorts among the main languages.
  EXPECT_EQ(lang("en-US")->sort_id(), 0x100000);
  EXPECT_EQ(lang("de-DE")->sort_id(), 0x100000 + 2 * 0x100);
  EXPECT_TRUE(lang("en-US")->system_default());

  // A language without a two-letter code.
  const ILocaleRef haw = lang("haw-US");
  EXPECT_EQ(haw->iso639_1_lang_code(), "");
  EXPECT_EQ(haw->iso639_2_lang_code(), "haw");
  EXPECT_EQ(haw->sort_id(), 0x200000 + 0x0475);

  // Regions that are not countries.
  EXPECT_EQ(lang("en-029")->iso3166_country_code(), "US");
  EXPECT_EQ(lang("es-419")->iso3166_country_code(), "MX");
  EXPECT_EQ(lang("en-001")->iso3166_country_code(), "UN");
  EXPECT_EQ(lang("yi-001")->iso3166_country_code(), "UN");
  EXPECT_EQ(lang("fr")->iso3166_country_code(), "FR");  // neutral: by primary language

  for (const char* bangla : {"bn", "bn-IN", "bn-BD"}) EXPECT_EQ(lang(bangla)->lang_flag_id(), "bd") << bangla;

  const ILocaleRef en_us = lang("en-US");
  EXPECT_TRUE(en_us->lcid_match(0x0809, false));
  EXPECT_FALSE(en_us->lcid_match(0x0809, true));
  EXPECT_FALSE(en_us->lcid_match(0x040C, false));
  EXPECT_EQ(std::static_pointer_cast<TLocaleItem>(en_us)->locutor_native(), 372900);
  EXPECT_TRUE(en_us->load(false));
  EXPECT_EQ(en_us->sort_id(), 0x100000);
}

TEST_F(LocaleTables, NeutralLocaleFollowsTheUsersLanguageInAnySublanguage) {
  use({kFakeLocales}, "fr-BE", "fr-BE");
  EXPECT_TRUE(lang("fr")->user_default());
  EXPECT_TRUE(lang("fr-BE")->user_default());
  EXPECT_FALSE(lang("fr-FR")->user_default());
  EXPECT_EQ(intl()->user_default(), lang("fr-BE"));
}

TEST_F(LocaleTables, UndefinedLocale) {
  const ILocaleRef u = intl()->undefined_default();
  EXPECT_FALSE(u->is_defined());
  EXPECT_EQ(u->windows_lcid(), 0);
  EXPECT_EQ(u->language_code(), "undefined");
  EXPECT_EQ(u->iso639_1_lang_code(), "un");
  EXPECT_EQ(u->iso639_2_lang_code(), "und");
  EXPECT_EQ(u->iso3166_country_code(), "UN");
  EXPECT_EQ(u->lang_eng(), "undefined language");
  EXPECT_EQ(u->lang_flag_id(), "un");
  EXPECT_EQ(u->build_size_string(2048, false), "2.00kB");
  auto other = std::make_shared<TLocaleItem>("xx", 0x1000);
  intl()->set_undefined_default(other);
  EXPECT_FALSE(intl()->undefined_default()->is_defined());
}

TEST_F(LocaleTables, FormatsDataAndNames) {
  const ILocaleRef fr = lang("fr-FR");
  EXPECT_EQ(fr->locale_format("{lang_eng} ({iso639-1})"), "French (fr)");
  EXPECT_EQ(fr->locale_format("({iso639-1}) {lang_loc}"), "(fr) français");
  EXPECT_EQ(fr->locale_format("{lcid}|{lcode}|{iso3166}|{iso639-2}|{codepage}|{win_codepage}|{mac_codepage}"),
            "$040C|fr-FR|FR|fra|850|1252|10000");
  EXPECT_EQ(fr->locale_format("{country_emoji}{display_loc}"), "français (France)");
  EXPECT_EQ(fr->locale_format("no keys {here}"), "no keys {here}");
  EXPECT_EQ(lang("zh-TW")->locale_format("{lcid}"), "$0404");

  using D = EInternationalData;
  const struct {
    D data;
    const char* text;
  } cases[] = {
      {D::intldata_lcid, "1036"},
      {D::intldata_iso639_2_list, ""},
      {D::intldata_country_localised, "France"},
      {D::intldata_day_charcode, "j"},
      {D::intldata_hour, "heure"},
      {D::intldata_years, "années"},
      {D::intldata_monday_long, "lundi"},
      {D::intldata_sunday_short, "dim."},
      {D::intldata_december_long, "décembre"},
      {D::intldata_january_short, "janv."},
      {D::intldata_kilobyte_code, "ko"},
      {D::intldata_petabit_per_second_code, "Pbit/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(fr->data_string(c.data), c.text) << static_cast<int>(c.data);
  EXPECT_EQ(fr->day_name_long(7), "lundi");  // wraps
  EXPECT_EQ(fr->day_name_long(-1), "dimanche");
  EXPECT_EQ(fr->month_name_long(12), "");    // no thirteenth month
  EXPECT_EQ(fr->month_name_long(13), "janvier");
  EXPECT_EQ(fr->duration_char(EDurationType::dt_day), u'j');
  EXPECT_EQ(fr->duration_name(EDurationType::dt_month, true), "mois");
}

TEST_F(LocaleTables, PhpExport) {
  const std::vector<std::string> lines = lang("fr-FR")->BuildPhpTableItem(4);
  ASSERT_EQ(lines.size(), 23u);
  EXPECT_EQ(lines[0], "'fr-FR' => array (");
  EXPECT_EQ(lines[1], "    'lcid'          => 1036,");
  EXPECT_EQ(lines[2], "    'lang_code'     => 'fr-FR',");
  EXPECT_EQ(lines[20], "    'loc_native'    => 79900,");
  EXPECT_EQ(lang("fr-CA")->BuildPhpTableItem(0)[20], "'loc_native'    => 0,");
  EXPECT_EQ(lines[22], "),");
  const std::string table = intl()->BuildPhpTable();
  // The user's locales sort first, the neutral one before the regional one.
  EXPECT_TRUE(table.starts_with("$intl_table = array(\n    'fr' => array (\n        'lcid'          => 12,\n"));
  EXPECT_TRUE(table.ends_with("    ),\n\n);"));
  EXPECT_EQ(table.find("'fr-CA'"), std::string::npos);  // LCID above 2047
  EXPECT_NE(table.find("'pt-PT'"), std::string::npos);
}

TEST_F(LocaleTables, ListIndexAndInstanceStorage) {
  const ILocaleRef fr = lang("fr-FR");
  int list_a = 0, list_b = 0;
  EXPECT_EQ(fr->list_index(&list_a), -1);
  fr->set_list_index(&list_a, 4);
  fr->set_list_index(nullptr, 9);
  EXPECT_EQ(fr->list_index(&list_a), 4);
  EXPECT_EQ(fr->list_index(&list_b), -1);

  auto storage = std::dynamic_pointer_cast<IInstanceStorage>(fr);
  ASSERT_TRUE(storage);
  TInstanceRef found = nullptr;
  EXPECT_FALSE(storage->find_instance(&typeid(int), found));
  EXPECT_FALSE(storage->remove_instance(&typeid(int)));
  storage->add_instance(&typeid(int), &list_b, nullptr);
  EXPECT_TRUE(storage->find_instance(&typeid(int), found));
  EXPECT_EQ(found, &list_b);
  EXPECT_TRUE(storage->remove_instance(&typeid(int)));
}

// ---------------------------------------------------------------------------
// International table

TEST_F(LocaleTables, TryFindCases) {
  const EIntlSearchCriterias iso{C::sc_iso639_1, C::sc_iso639_2};
  const EIntlSearchCriterias none{};
  const struct {
    const char* text;
    EIntlSearchCriterias criteria;
    const char* locale;  // language_code of the result, nullptr: nothing found
  } cases[] = {
      {"fr", iso, "fr"},
      {" FR ", iso, "fr"},
      {"fre", iso, "fr"},
      {"ger", iso, "de"},
      {"und", iso, "undefined"},
      {"un", iso, "undefined"},
      {"pt", iso, "pt"},
      {"por", iso, "pt"},
      {"zho", iso, "zh"},
      {"haw", iso, "haw"},
      {"xx", iso, nullptr},
      {"fr_FR", {C::sc_lang_code}, "fr-FR"},
      {"fr_FR", none, "fr-FR"},
      {"FR-fr", {C::sc_lang_code}, "fr-FR"},  // loose: the name without regard to case
      {"FR_fr", {C::sc_lang_code}, "fr"},     // ... else the language-only locale that begins it
      {"FR_fr", {C::sc_lang_code, C::sc_strict}, nullptr},
      {"fr-XX", {C::sc_lang_code}, "fr"},     // a language-only locale that begins the text
      {"iw", none, "he"},
      {"iw", {C::sc_lang_code}, "he"},
      {"user", {C::sc_iso639_1}, "fr-FR"},
      {"system", {C::sc_iso639_1}, "en-US"},
      {"0", {C::sc_lcid}, "undefined"},
      {"0", {C::sc_lcid, C::sc_exclude_undefined}, "fr-FR"},  // LCID 0 is the user's
      {"1036", {C::sc_lcid}, "fr-FR"},
      {"$C0C", {C::sc_lcid}, "fr-CA"},
      {"0x0C0C", {C::sc_lcid}, "fr-CA"},
      {"0x100C", {C::sc_lcid}, "fr-CH"},
      {"0x180C", {C::sc_lcid}, "fr"},                  // no such locale: the neutral one
      {"0x180C", {C::sc_lcid, C::sc_strict}, nullptr},
      {"French (France)", {C::sc_lang_eng}, "fr"},     // first part, first locale in list order
      {"français", {C::sc_lang_loc}, "fr"},
      {"FRANÇAIS", {C::sc_lang_loc}, "fr"},
      {"Switzerland", {C::sc_country_eng}, "it-CH"},   // the last locale of that country
      {"Switzerland", {C::sc_country_eng, C::sc_lang_eng}, "it-CH"},
      {"ch", {C::sc_iso3166}, "fr-CH"},
      {"bd", {C::sc_lang_flag}, "bn"},
      {"", none, nullptr},
      {"  ", none, nullptr},
      {"((", none, nullptr},
  };
  for (const auto& c : cases) {
    ILocaleRef rec;
    const bool found = intl()->try_find(c.text, rec, c.criteria);
    if (!c.locale) {
      EXPECT_FALSE(found) << c.text;
      EXPECT_EQ(rec, nullptr) << c.text;
      continue;
    }
    ASSERT_TRUE(found) << c.text;
    ASSERT_TRUE(rec) << c.text;
    EXPECT_EQ(rec->language_code(), c.locale) << c.text;
  }
  ILocaleRef rec;
  EXPECT_FALSE(intl()->try_find("und", rec, {C::sc_iso639_1, C::sc_iso639_2, C::sc_exclude_undefined}));
}

TEST_F(LocaleTables, LanguagesInFileNames) {
  ILocaleRef rec;
  ASSERT_TRUE(intl()->contains_lang("movie.en.srt", rec));
  EXPECT_EQ(rec->language_code(), "en");
  ASSERT_TRUE(intl()->contains_lang("/films/film.fre.srt", rec));
  EXPECT_EQ(rec->language_code(), "fr");
  ASSERT_TRUE(intl()->contains_lang("Film [German]", rec));
  EXPECT_EQ(rec->language_code(), "de");
  EXPECT_FALSE(intl()->contains_lang("holiday.mkv", rec));
  EXPECT_EQ(rec, nullptr);

  std::vector<ILocaleRef> list;
  ASSERT_TRUE(intl()->contains_langs("movie.en.fr.en.srt", list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->language_code(), "en");
  EXPECT_EQ(list[1]->language_code(), "fr");
  EXPECT_FALSE(intl()->contains_langs("", list));

  EXPECT_EQ(intl()->get_locale("nothing here", {C::sc_iso639_1}, nullptr), intl()->undefined_default());
  EXPECT_EQ(intl()->get_locale("nothing", {C::sc_iso639_1}, lang("de-DE")), lang("de-DE"));
  EXPECT_EQ(intl()->get_locale("de", {C::sc_iso639_1}, nullptr), lang("de"));
}

TEST_F(LocaleTables, DictionaryKeysAndLcidLookups) {
  ILocaleRef rec;
  EXPECT_TRUE(intl()->find_lang("fr-FR", rec));
  EXPECT_TRUE(intl()->find_lang("fr_FR", rec));
  EXPECT_FALSE(intl()->find_lang("FR-fr", rec));
  EXPECT_TRUE(intl()->find_lang("zh_CN", rec));
  EXPECT_TRUE(intl()->find_lang("iw", rec));
  EXPECT_EQ(rec, lang("he"));

  EXPECT_TRUE(intl()->find_lcid(0x0809, rec, true));
  EXPECT_EQ(rec->language_code(), "en-GB");
  EXPECT_FALSE(intl()->find_lcid(0x0C09, rec, true));
  EXPECT_TRUE(intl()->find_lcid(0x0C09, rec, false));
  EXPECT_EQ(rec->language_code(), "en");
  EXPECT_TRUE(find_locale_by_lcid(0, rec));
  EXPECT_EQ(rec, intl()->user_default());

  EXPECT_EQ(intl()->locales(0x0407), lang("de-DE"));
  EXPECT_EQ(intl()->locales(0x7777), intl()->undefined_default());
  EXPECT_EQ(intl()->count(), static_cast<int32_t>(std::size(kFakeLocales)));
  EXPECT_EQ(intl()->AsArray().size(), std::size(kFakeLocales));
  EXPECT_EQ(get_user_locale(), lang("fr-FR"));
  EXPECT_TRUE(try_get_system_locale(rec));
  EXPECT_EQ(rec, lang("en-US"));

  // Loading the Portuguese locales moved the row off the static codes.
  EXPECT_EQ(iso639_2_code_of("pt"), "por");
  tiso639_codes row;
  ASSERT_TRUE(get_iso639_dictionary()->lang_code("pt", row));
  EXPECT_FALSE(row.from_const);
  EXPECT_EQ(row.locales_list.size(), 3u);
  EXPECT_EQ(row.locales_list.front(), lang("pt"));
}

TEST_F(LocaleTables, SortedArraysAndSelections) {
  const std::vector<ILocaleRef> sorted = intl()->sorted_array(2047, true);
  std::set<std::string> names;
  for (const ILocaleRef& l : sorted) names.insert(l->language_code());
  EXPECT_TRUE(names.contains("pt-PT"));  // 0x816 stays
  EXPECT_TRUE(names.contains("zh-CN"));  // 0x804 stays
  EXPECT_FALSE(names.contains("fr-CA"));
  EXPECT_FALSE(names.contains("en-GB"));
  ASSERT_GE(sorted.size(), 2u);
  EXPECT_EQ(sorted[0], intl()->undefined_default());  // rank 0 before the user's 255
  EXPECT_EQ(sorted[1]->sort_id(), 255);
  for (size_t i = 1; i < sorted.size(); ++i)
    EXPECT_LE(Tlocalesortid_comparer().Compare(sorted[i - 1], sorted[i]), 0);
  EXPECT_EQ(intl()->sorted_array(0, false).size(), std::size(kFakeLocales));

  const std::vector<ILocaleRef> distinct =
      intl()->select_locales(EIntlSelectCriteria::select_distinct_iso639_1, false, false);
  std::vector<std::string> codes;
  for (const ILocaleRef& l : distinct) {
    EXPECT_TRUE(l->lang_only());
    codes.push_back(l->iso639_1_lang_code());
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"en", "fr", "de", "it", "he", "pt", "zh", "es", "bn", "ru"}));
  const auto with_undefined = intl()->select_locales(EIntlSelectCriteria::select_none, true, false);
  ASSERT_EQ(with_undefined.size(), 1u);
  EXPECT_FALSE(with_undefined[0]->is_defined());
  EXPECT_EQ(intl()->select_locales(EIntlSelectCriteria::select_all, false, true).size(), std::size(kFakeLocales));
  EXPECT_EQ(intl()->select_locales(EIntlSelectCriteria::select_distinct_iso3166, false, false).size(), 10u);
}

TEST_F(LocaleTables, AddingLocalesByNumber) {
  TInternational table;  // empty: no enumeration
  // A number alone names the language: it is cut to its primary language.
  EXPECT_TRUE(table.add_winlcid(0x0407));
  EXPECT_FALSE(table.add_winlcid(0x0007));  // already listed
  EXPECT_FALSE(table.add_winlcid(0x0077));  // the system cannot name it
  ILocaleRef rec;
  ASSERT_TRUE(table.find_lang("de", rec));
  EXPECT_EQ(rec->windows_lcid(), 0x07);
  EXPECT_TRUE(table.add_locale("de-DE", 0x0407));
  EXPECT_TRUE(table.find_lang("de_DE", rec));
  EXPECT_FALSE(table.add_locale("de-DE", 0x0407));
  EXPECT_TRUE(table.add_locale(" he ", 0x040D));  // neutral: the number is cut to the language
  ASSERT_TRUE(table.find_lang("he", rec));
  EXPECT_EQ(rec->windows_lcid(), 0x0D);
  EXPECT_TRUE(table.find_lang("iw", rec));
  EXPECT_EQ(table.count(), 3);
  EXPECT_EQ(table.user_default(), nullptr);  // set only by load_dynamic or a flagged locale
  EXPECT_EQ(table.all_synonyms("he"), (std::vector<std::string>{"he", "iw"}));
  EXPECT_EQ(table.all_synonyms("fr"), (std::vector<std::string>{"fr"}));
}

TEST_F(LocaleTables, NoSystemLocalesFallsBackToBuiltinEnglish) {
  use({kFakeLocales}, "fr-FR", "en-US", false);
  const ILocaleRef user = intl()->user_default();
  ASSERT_TRUE(user);
  EXPECT_EQ(user->language_code(), "en-US");
  EXPECT_EQ(intl()->system_default(), user);
  EXPECT_EQ(intl()->count(), 1);
  EXPECT_EQ(user->build_size_string(5 * 1048576, false), "5.00mB");
  ILocaleRef rec;
  EXPECT_TRUE(intl()->try_find("en", rec, {C::sc_iso639_1}));
  EXPECT_EQ(rec, user);
  EXPECT_TRUE(intl()->try_find("English", rec, {C::sc_lang_eng}));

  // A system that lists locales but none for the user: the system's default
  // serves, and without one, English.
  const char* const few[] = {"de-DE", "en-US"};
  use(few, "", "de-DE");
  EXPECT_EQ(intl()->user_default()->language_code(), "de-DE");
  use(few, "", "");
  EXPECT_EQ(intl()->user_default()->language_code(), "en-US");
}

TEST_F(LocaleTables, EveryBuiltinLanguageHasALocale) {
  set_locale_source(std::make_shared<TTableLocaleSource>(builtin_locale_rows(), "en-US", "en-US"));
  locale_tables_finalize();
  EXPECT_GT(intl()->count(), 250);
  IIso639DictionaryRef dict = get_iso639_dictionary();
  for (const tiso639_codes& row : iso639_conversion_table()) {
    ILocaleRef rec;
    const std::string key = row.iso639_1().empty() ? row.iso639_2() : row.iso639_1();
    // The rows added for languages without a locale of their own have none.
    if (row.win_id != 0) {
      EXPECT_TRUE(intl()->try_find(key, rec, {C::sc_iso639_1, C::sc_iso639_2})) << row.eng_name;
    }
    // DVD and media code turn two-letter codes into real three-letter ones.
    if (!row.iso639_1().empty()) {
      EXPECT_EQ(iso639_2_code_of(row.iso639_1()).size(), 3u) << row.eng_name;
    }
  }
  EXPECT_EQ(iso639_2_code_of("pt"), "por");
  EXPECT_EQ(iso639_2_code_of("zh"), "zho");
  EXPECT_EQ(iso639_2_code_of("es"), "spa");
}

TEST_F(LocaleTables, FirstUseFromManyThreadsMakesOneTable) {
  locale_tables_finalize();
  std::vector<std::shared_ptr<IInternational>> seen(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] {
      seen[i] = get_international();
      ILocaleRef rec;
      seen[i]->try_find("fr", rec, {C::sc_iso639_1});
      get_codepage_dictionary();
    });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(seen[0]->count(), static_cast<int32_t>(std::size(kFakeLocales)));
}

// ---------------------------------------------------------------------------
// Code pages

TEST(CodePageDictionary, FindsCodePagesByNumberAndName) {
  ICodePageDictionaryRef dict = get_codepage_dictionary();
  TCodePageInfo info;
  const struct {
    const char* name;
    uint32_t code_page;  // 0 with found false: not found
    bool found;
  } cases[] = {
      {"1252", 1252, true},
      {"$4E4", 1252, true},
      {" 0x352", 850, true},
      {"", 0, true},  // the default entry
      {"   ", 0, true},
      {"[default] 01252", 0, true},
      {"[default] 1252  (ANSI - Latin I)", 0, false},  // the default entry keeps its first keys
      {"ANSI - Latin I", 1252, true},
      {"OEM - Multilingual Latin I", 850, true},
      {"Unicode (UTF-8)", 65001, true},
      {"1252x", 0, false},
      {"720", 0, false},  // not convertible here, so not installed
      {"ansi - latin i", 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dict->find_cp(c.name, info), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(info.CodePage, c.code_page) << c.name;
    }
  }
  ASSERT_TRUE(dict->find_cp(0u, info));
  EXPECT_EQ(info.CodePageFullName, "[default] 1252  (ANSI - Latin I)");
  ASSERT_TRUE(dict->find_cp(932u, info));
  EXPECT_EQ(info.MaxCharSize, 2u);
  EXPECT_EQ(info.LeadByte[0], 0x81);
  EXPECT_EQ(info.CodePageNameOnly(), "ANSI/OEM - Japanese Shift-JIS");
  for (uint32_t missing : {720u, 10001u, 10006u, 12345u}) EXPECT_FALSE(dict->find_cp(missing, info)) << missing;
  EXPECT_EQ(info.CodePage, 0u);
  EXPECT_EQ(dict->add_cp(720u), -1);
}

TEST(CodePageDictionary, NameOnly) {
  const struct {
    const char* full;
    const char* only;
  } cases[] = {
      {" 850   (OEM - Multilingual Latin I) ", "OEM - Multilingual Latin I"},
      {"  plain name ", "plain name"},
      {"(x)", "(x)"},  // a "(" at the start does not count
      {"a (b (c) d) e", "b (c) d"},
      {"a ) b (", ""},
  };
  for (const auto& c : cases) {
    TCodePageInfo info;
    info.CodePageFullName = c.full;
    EXPECT_EQ(info.CodePageNameOnly(), c.only) << c.full;
  }
}

TEST(CodePageDictionary, AddingKeepsOrderAndKeys) {
  TCodePageDict dict;
  auto make = [](uint32_t cp, const char* name) {
    TCodePageInfo i;
    i.CodePage = cp;
    i.CodePageFullName = name;
    return i;
  };
  EXPECT_EQ(dict.add_cp(make(300, "300 (C)")), 0);
  EXPECT_EQ(dict.add_cp(make(100, "100 (A)")), 0);
  EXPECT_EQ(dict.add_cp(make(200, "200 (B)")), 1);
  TCodePageInfo info;
  ASSERT_TRUE(dict.find_cp("C", info));  // its key moved with it
  EXPECT_EQ(info.CodePage, 300u);
  ASSERT_TRUE(dict.find_cp("A", info));
  EXPECT_EQ(info.CodePage, 100u);
  EXPECT_EQ(dict.add_cp(make(200, "200 (Bee)")), 1);  // replaced in place
  EXPECT_EQ(dict.count(), 3);
  ASSERT_TRUE(dict.find_cp(200u, info));
  EXPECT_EQ(info.CodePageFullName, "200 (Bee)");
  EXPECT_EQ(dict.items(2).CodePage, 300u);
  EXPECT_EQ(dict.items(3).CodePage, 0u);
  EXPECT_EQ(dict.items(-1).CodePageFullName, "");
}

TEST(CodePageDictionary, Conversions) {
  ICodePageDictionaryRef dict = get_codepage_dictionary();
  const std::vector<uint8_t> latin{'c', 'a', 'f', 0xE9, 0, 0};
  std::string utf8;
  std::u16string wide;
  EXPECT_TRUE(dict->byte_to_utf8(utf8, 1252, latin, 0, -1));
  EXPECT_EQ(utf8, "café");  // trailing zeros dropped
  EXPECT_TRUE(dict->byte_to_unicode(wide, 1252, latin, 0, -1));
  EXPECT_EQ(wide, u"café");
  EXPECT_TRUE(dict->byte_to_utf8(utf8, 1252, latin, 1, 3));  // count is an end position
  EXPECT_EQ(utf8, "af");
  EXPECT_TRUE(dict->byte_to_utf8(utf8, 1252, latin, 2, 100));
  EXPECT_EQ(utf8, "fé");
  EXPECT_FALSE(dict->byte_to_utf8(utf8, 1252, latin, 0, 0));
  EXPECT_EQ(utf8, "");
  EXPECT_FALSE(dict->byte_to_utf8(utf8, 1252, latin, 4, 3));  // index beyond the end
  EXPECT_FALSE(dict->byte_to_utf8(utf8, 1252, latin, -1, -1));
  EXPECT_FALSE(dict->byte_to_utf8(utf8, 1252, std::span<const uint8_t>(), 0, -1));
  EXPECT_FALSE(dict->byte_to_utf8(utf8, 720, latin, 0, -1));  // not available
  EXPECT_TRUE(dict->byte_to_utf8(utf8, 0, latin, 0, 4));       // the process code page
  EXPECT_EQ(utf8, "café");

  const std::vector<uint8_t> sjis{0x93, 0xFA, 0x96, 0x7B};
  EXPECT_TRUE(dict->ansichar_to_utf8(utf8, 932, sjis.data(), static_cast<int64_t>(sjis.size())));
  EXPECT_EQ(utf8, "日本");
  const std::vector<uint8_t> cyr{0xEF, 0xF0, 0xE8};
  EXPECT_TRUE(dict->ansichar_to_unicode(wide, 1251, cyr.data(), 3));
  EXPECT_EQ(wide, u"при");
  EXPECT_FALSE(dict->ansichar_to_utf8(utf8, 1252, nullptr, 3));
  const std::vector<uint8_t> zeros{0, 0};
  EXPECT_FALSE(dict->ansichar_to_utf8(utf8, 1252, zeros.data(), 2));
}

}  // namespace
}  // namespace qel
