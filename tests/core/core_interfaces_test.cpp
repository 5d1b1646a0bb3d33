#include "core/core_interfaces.h"
#include "core/iso639_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace qel {
namespace {

// A translation with a fixed table, formatting untranslated texts tolerantly
// the way the localisation engine's does.
class TableTranslator : public ITranslator {
 public:
  explicit TableTranslator(std::map<std::string, std::string> table, std::string name = "tester")
      : table_(std::move(table)), name_(std::move(name)) {}
  std::string local_path() override { return "/tmp/lang"; }
  ILocaleRef software_locale() override { return nullptr; }
  std::string translator_name() override { return name_; }
  std::string getmeta_info(const std::string&) override { return {}; }
  void setmeta_info(const std::string&, const std::string&) override {}
  bool have_translation(std::string& src) override {
    auto it = table_.find(src);
    if (it == table_.end()) return false;
    src = it->second;
    return true;
  }
  bool have_formated_translation(std::string& src, TFormatArgs params) override {
    const bool found = have_translation(src);
    try {
      src = Format(src, params);
    } catch (...) {
      src = "tolerant:" + src;
    }
    return found;
  }

 private:
  std::map<std::string, std::string> table_;
  std::string name_;
};

// Puts the bypass translator back after each test.
class Translation : public ::testing::Test {
 protected:
  void TearDown() override { install_translator(new_bypass_translator()); }
};

TEST_F(Translation, BypassTranslatorFormatsOrGivesTheMarker) {
  EXPECT_EQ(translate(""), "");
  EXPECT_EQ(translate("Hello"), "Hello");
  EXPECT_EQ(translate_fmt("%d items", {5}, true), "5 items");
  EXPECT_EQ(translate_fmt("%d items", {"five"}, true), "***Format ERROR*** %d items");
  EXPECT_EQ(translate_fmt("%d items", {}, true), "***Format ERROR*** %d items");
  EXPECT_EQ(translate_fmt("%d items", {5}, false), "5 items");
  EXPECT_EQ(translate_fmt("%d items", {"five"}, false), "***Format ERROR*** %d items");
  ITranslatorRef t;
  EXPECT_FALSE(get_real_translator(t));
  ASSERT_NE(t, nullptr);
  ILocaleRef locale;
  EXPECT_FALSE(get_translator_locale(locale));
}

TEST_F(Translation, InstalledTranslatorIsUsedUnlessTranslationIsOff) {
  install_translator(std::make_shared<TableTranslator>(
      std::map<std::string, std::string>{{"Hello", "Bonjour"}, {"%d items", "%d \u00e9l\u00e9ments"}}));
  EXPECT_EQ(translate("Hello"), "Bonjour");
  EXPECT_EQ(translate("Hello", false), "Hello");
  EXPECT_EQ(translate("Other"), "Other");
  EXPECT_EQ(translate_fmt("%d items", {5}), "5 \u00e9l\u00e9ments");
  EXPECT_EQ(translate_fmt("%d items", {5}, false), "5 items");
  ITranslatorRef t;
  EXPECT_TRUE(get_real_translator(t));
  EXPECT_EQ(t->translator_name(), "tester");
  ILocaleRef locale;
  EXPECT_TRUE(get_translator_locale(locale));
  install_translator(nullptr);  // ignored: a translator stays installed
  EXPECT_EQ(translate("Hello"), "Bonjour");
}

TEST_F(Translation, SwappingWhileEightThreadsTranslate) {
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        const std::string s = translate("Hello");
        if (s != "Hello" && s != "Bonjour" && s != "Hallo") bad.fetch_add(1);
        const std::string f = translate_fmt("%d items", {3});
        if (f.empty() || f[0] != '3') bad.fetch_add(1);
      }
    });
  }
  for (int k = 0; k < 300; ++k) {
    install_translator(std::make_shared<TableTranslator>(
        std::map<std::string, std::string>{{"Hello", k % 2 ? "Bonjour" : "Hallo"}}));
    if (k % 50 == 0) install_translator(new_bypass_translator());
  }
  stop.store(true);
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(SizeTexts, MegabytesWithTwoDecimalsBelowOne) {
  struct Case {
    int64_t bytes;
    const char* text;
  } cases[] = {{0, "0.00 MB."},           {524288, "0.50 MB."},  {1048575, "1.00 MB."},
               {1048576, "1 MB."},        {1572864, "1 MB."},    {-1048576, "-1.00 MB."},
               {10737418240LL, "10240 MB."}};
  for (const Case& c : cases) EXPECT_EQ(size_to_mb_text(c.bytes), c.text) << c.bytes;
}

TEST(PlatformNames, LinuxAndAKnownArchitecture) {
  EXPECT_EQ(os_platform_name(), "linux");
  const std::string arch = cpu_arch_name();
  EXPECT_TRUE(arch == "intel_x64" || arch == "intel_x86" || arch == "arm64" || arch == "arm32" || arch == "-");
#if defined(__x86_64__)
  EXPECT_EQ(arch, "intel_x64");
#endif
}

TEST(LocaleDataStrings, InvariantWords) {
  TLocaleDataStrings d;
  d.init_invariant();
  EXPECT_EQ(d.lcid, 1033);
  EXPECT_EQ(d.durations_chars[static_cast<int>(EDurationType::dt_month)], u'M');
  EXPECT_EQ(d.durations_many[static_cast<int>(EDurationType::dt_hour)], "hours");
  EXPECT_EQ(d.size_bytes[static_cast<int>(EComputerSizeType::cst_mega)], "mB");
  EXPECT_EQ(d.bytes_per_sec[static_cast<int>(EComputerSizeType::cst_mega)], "mB/s");
  EXPECT_EQ(d.size_bits[static_cast<int>(EComputerSizeType::cst_peta)], "pb");
  EXPECT_EQ(static_cast<int>(EInternationalData::intldata_petabyte_per_second_code) + 1, kInternationalDataCount);
  EIntlSearchCriterias set{EIntlSearchCriteria::sc_iso639_1, EIntlSearchCriteria::sc_exclude_undefined};
  EXPECT_TRUE(set.contains(EIntlSearchCriteria::sc_exclude_undefined));
  EXPECT_FALSE(set.contains(EIntlSearchCriteria::sc_lcid));
  EXPECT_EQ(set.bits(), (1u << 2) | (1u << 15));
}

class FakeLocale : public TLocaleItem {
 public:
  FakeLocale(int32_t lcid, int32_t sort, std::string lang)
      : TLocaleItem("", lcid), lcid_(lcid), sort_(sort), lang_(std::move(lang)) {}
  int32_t windows_lcid() const override { return lcid_; }
  int32_t sort_id() const override { return sort_; }
  std::string lang_usr() const override { return lang_; }
  std::string build_size_string(uint64_t, bool) const override { return {}; }

 private:
  int32_t lcid_, sort_;
  std::string lang_;
};

ILocaleRef loc(int32_t lcid, int32_t sort = 0, std::string lang = "x") {
  return std::make_shared<FakeLocale>(lcid, sort, std::move(lang));
}

TEST(LocaleLists, SortedInsertAndUniqueAdd) {
  std::vector<ILocaleRef> list;
  EXPECT_EQ(insert_locale_sorted(list, loc(1036, 0, "fr")), 0);
  EXPECT_EQ(insert_locale_sorted(list, loc(1033, 0, "en")), 0);
  EXPECT_EQ(insert_locale_sorted(list, loc(1031, 0, "de")), 0);
  EXPECT_EQ(insert_locale_sorted(list, loc(1033, 0, "fr")), 2);  // same LCID, later name
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(insert_locale_sorted(list, loc(1033, 0, "en")), 1);  // equal entry: nothing inserted
  EXPECT_EQ(list.size(), 4u);
  EXPECT_EQ(list[3]->windows_lcid(), 1036);

  std::vector<ILocaleRef> unique;
  ILocaleRef a = loc(1), b = loc(1);
  add_locale_unique(unique, a);
  add_locale_unique(unique, a);
  add_locale_unique(unique, b);  // equal but another object
  add_locale_unique(unique, nullptr);
  EXPECT_EQ(unique.size(), 2u);

  Tlocalesortid_comparer by_sort;
  EXPECT_LT(by_sort.Compare(loc(5, 1), loc(1, 2)), 0);
  EXPECT_GT(by_sort.Compare(loc(5, 1), loc(1, 1)), 0);
  Tlocalelcid_comparer by_lcid;
  EXPECT_EQ(by_lcid.Compare(loc(7, 0, "a"), loc(7, 9, "a")), 0);
  EXPECT_EQ(by_lcid.Compare(loc(7, 0, "a"), loc(7, 0, "b")), -1);
}

struct Event {
  EStorageOperation op;
  TInstanceRef old_value;
  TInstanceRef new_value;
};

TEST(GPStorage, NotifiesAddReplaceAndRemove) {
  int x = 0, y = 0;
  std::vector<Event> events;
  auto record = [&](EStorageOperation op, TInstanceRef o, TInstanceRef n) { events.push_back({op, o, n}); };
  {
    TGPStorage s;
    s.Add_instance(&typeid(int), &x, record);
    s.Add_instance(&typeid(int), &x, record);  // same instance: nothing
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].op, EStorageOperation::op_add);
    s.Add_instance(&typeid(int), &y, record);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].op, EStorageOperation::op_replace);
    EXPECT_EQ(events[1].old_value, &x);
    EXPECT_EQ(events[1].new_value, &y);
    TInstanceRef found = nullptr;
    EXPECT_TRUE(s.find_instance(&typeid(int), found));
    EXPECT_EQ(found, &y);
    EXPECT_TRUE(s.remove_instance(&typeid(int)));
    EXPECT_FALSE(s.remove_instance(&typeid(int)));
    EXPECT_FALSE(s.find_instance(&typeid(int), found));
    EXPECT_EQ(events.size(), 2u);  // removing notifies nothing

    s.SetOnStorageEvent(record);
    s.Add_instance(&typeid(double), &x, nullptr);  // falls back to the storage's event
    s.Add_instance(&typeid(char), &y, nullptr);
    EXPECT_EQ(events.size(), 4u);
  }  // destruction clears: one op_remove per class
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[4].op, EStorageOperation::op_remove);
  EXPECT_EQ(events[5].op, EStorageOperation::op_remove);
  EXPECT_EQ(events[5].new_value, nullptr);
}

TEST(GPStorage, EventsRunOutsideTheLockAndMayRaise) {
  TGPStorage s;
  int x = 0;
  bool inner_found = false;
  s.Add_instance(&typeid(int), &x, [&](EStorageOperation, TInstanceRef, TInstanceRef) {
    TInstanceRef r = nullptr;
    inner_found = s.find_instance(&typeid(int), r);  // would deadlock under the lock
  });
  EXPECT_TRUE(inner_found);
  int y = 0;
  auto raising = [](EStorageOperation, TInstanceRef, TInstanceRef) { throw std::runtime_error("no"); };
  EXPECT_THROW(s.Add_instance(&typeid(int), &y, raising), std::runtime_error);
  TInstanceRef r = nullptr;
  EXPECT_TRUE(s.find_instance(&typeid(int), r));  // the lock was released
  EXPECT_EQ(r, &x);
  s.remove_instance(&typeid(int));
}

}  // namespace
}  // namespace qel
