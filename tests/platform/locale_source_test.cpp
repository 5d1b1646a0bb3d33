#include "platform/locale_source.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>

#include "scoped_env.h"

namespace qel {
namespace {

TEST(LocaleSource, PosixNamesBecomeLocaleNames) {
  const struct {
    const char* posix;
    const char* name;
  } cases[] = {
      {"fr_FR.UTF-8", "fr-FR"}, {"pt_BR", "pt-BR"}, {"de_DE@euro", "de-DE"}, {"sr_RS.UTF-8@latin", "sr-RS"},
      {"en", "en"},             {"C", ""},         {"POSIX", ""},          {"C.UTF-8", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(locale_name_from_posix(c.posix), c.name) << c.posix;
}

TEST(LocaleSource, PicksARegionalLocaleForTheUser) {
  const std::vector<TLocaleSourceRow> rows = builtin_locale_rows();
  const struct {
    const char* posix;
    const char* name;
  } cases[] = {
      {"fr_FR.UTF-8", "fr-FR"},  // exact
      {"fr_CA", "fr-CA"},
      {"fr", "fr-FR"},           // the language's default sublanguage
      {"de_LU.UTF-8", "de-DE"},  // unknown region: the language's main locale
      {"pt", "pt-BR"},
      {"zh_CN.GB18030", "zh-CN"},
      {"C", ""},
      {"xx_YY", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_locale_name(rows, c.posix), c.name) << c.posix;
}

TEST(LocaleSource, UserDefaultFromTheEnvironment) {
  const struct {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    int32_t lcid;
  } cases[] = {
      {nullptr, nullptr, "de_DE.UTF-8", 0x0407},
      {nullptr, "ja_JP.UTF-8", "de_DE.UTF-8", 0x0411},  // messages before the general setting
      {"pt_BR", "ja_JP.UTF-8", "de_DE.UTF-8", 0x0416},
      {nullptr, nullptr, "C.UTF-8", 0x0409},            // no language: English
      {nullptr, nullptr, nullptr, 0x0409},
      {"", "", "es", 0x0C0A},                           // empty values do not count
  };
  for (const auto& c : cases) {
    ScopedEnv all("LC_ALL", c.lc_all), messages("LC_MESSAGES", c.lc_messages), lang("LANG", c.lang);
    EXPECT_EQ(new_system_locale_source()->user_default_lcid(), c.lcid) << (c.lang ? c.lang : "-");
  }
}

TEST(LocaleSource, TableAnswersByNameAndNumber) {
  TTableLocaleSource source(builtin_locale_rows(), "fr-FR", "en-US");
  EXPECT_EQ(source.user_default_lcid(), 0x040C);
  EXPECT_EQ(source.system_default_lcid(), 0x0409);
  EXPECT_EQ(source.lcid_of_name("FR_fr"), 0x040C);  // names match without regard to case or separator
  EXPECT_EQ(source.lcid_of_name("xx-XX"), 0);
  EXPECT_EQ(source.info_by_name("fr-FR", LOCALE_SISO639LANGNAME2), "fra");
  EXPECT_EQ(source.info_by_name("fr-FR", LOCALE_IDEFAULTANSICODEPAGE), "1252");
  EXPECT_EQ(source.info_by_name("fr-FR", LOCALE_SDAYNAME1), "lundi");
  EXPECT_EQ(source.info_by_name("fr-FR", LOCALE_SDAYNAME1 + 6), "dimanche");
  EXPECT_EQ(source.info_by_name("fr-FR", LOCALE_SMONTHNAME1 + 11), "décembre");
  EXPECT_EQ(source.info_by_name("fr-FR", LOCALE_SMONTHNAME13), "");
  EXPECT_EQ(source.info_by_lcid(0x0407, LOCALE_SNAME), "de-DE");
  EXPECT_EQ(source.info_by_lcid(0x0409, LOCALE_SENGLISHDISPLAYNAME), "English (United States)");
  // Locales without a number of their own are reached by name only.
  EXPECT_EQ(source.info_by_lcid(kLocaleCustomUnspecified, LOCALE_SNAME), "");
  EXPECT_EQ(source.info_by_name("en-001", LOCALE_SISO3166CTRYNAME), "001");
  EXPECT_TRUE(source.lcid_installed(0x0411));
  EXPECT_FALSE(source.lcid_installed(0x7777));

  TTableLocaleSource broken(builtin_locale_rows(), "nowhere", "", false);
  std::vector<std::string> names{"x"};
  std::vector<int32_t> lcids{1};
  EXPECT_FALSE(broken.enum_locale_names(names));
  EXPECT_FALSE(broken.enum_locale_lcids(lcids));
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(broken.user_default_lcid(), 0);
}

TEST(LocaleSource, BuiltinRowsAreConsistent) {
  std::set<std::string> names;
  for (const TLocaleSourceRow& r : builtin_locale_rows()) {
    EXPECT_TRUE(names.insert(r.name).second) << "twice: " << r.name;
    EXPECT_EQ(r.iso639_2.size(), 3u) << r.name;
    EXPECT_FALSE(r.lang_eng.empty()) << r.name;
    EXPECT_FALSE(r.display_eng.empty()) << r.name;
    // A neutral locale has no region and a language-only name.
    if (r.region.empty()) {
      EXPECT_LE(r.name.size(), 3u) << r.name;
    } else {
      EXPECT_TRUE(r.name.ends_with("-" + r.region)) << r.name;
      EXPECT_FALSE(r.country_eng.empty()) << r.name;
    }
    EXPECT_TRUE(r.days_long.empty() || (r.days_long.size() == 7 && r.months_short.size() == 12)) << r.name;
  }
  EXPECT_GT(names.size(), 250u);
}

}  // namespace
}  // namespace qel
