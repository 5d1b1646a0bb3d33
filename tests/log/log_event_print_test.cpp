#include <gtest/gtest.h>

#include <set>

#include "log/log_value_texts.h"
#include "log_test_fakes.h"

namespace qel {
namespace {


class DupeSet : public ILogEventDupeSet {
 public:
  std::set<ILogEvent*> seen;
  bool contains(const ILogEventRef& e) override { return seen.count(e.get()) > 0; }
  void add(const ILogEventRef& e) override { seen.insert(e.get()); }
};

std::shared_ptr<TLogEvent> event_with(std::initializer_list<const char*> lines, Tlog_kind kind = LK_INFO) {
  auto e = TLogEvent::CreateOrphan(kind);
  for (const char* line : lines) e->AddLogText(line);
  return e;
}

TEST(LogEventLines, MiddleLineCarriesTheCenterPrefix) {
  const struct {
    std::initializer_list<const char*> lines;
    std::vector<std::string> expected;
  } table[] = {
      {{"one"}, {"C:one"}},
      {{"a", "b"}, {"T:a", "C:  b"}},
      {{"a", "b", "c"}, {"T:a", "C:  b", "B:  c"}},
      {{"a", "b", "c", "d"}, {"T:a", "T:  b", "C:  c", "B:  d"}},
      {{}, {}},
  };
  for (const auto& row : table) {
    EXPECT_EQ(event_with(row.lines)->gettextArrayWithIndent(2, "T:", "C:", "B:"), row.expected);
  }
  EXPECT_EQ(event_with({"a", "b", "c"})->gettextWithIndent(0, " | ", "", "-", ""), "a | -b | c");
}

TEST(LogEventLines, CheckMarksGlyphsAndYesNo) {
  auto e = TLogEvent::CreateOrphan(LK_INFO);
  e->AddLogText("on", true);
  e->AddLogText("off", false);
  e->AddLogText("gear")->set_checked(cv_gear);
  EXPECT_EQ(e->text(), "\u2611 on (yes)\n\U0001F532 off (no)\n\u2699 gear");
  EXPECT_EQ(e->translated_text(), e->text()) << "no translation installed";

  auto root = test::quiet_root();
  root->set_check_string(cv_checkbox_with_check, "[x]");
  root->item_add(e, false);
  EXPECT_EQ(e->text(), "[x] on (yes)\n\U0001F532 off (no)\n\u2699 gear") << "the root's check strings win";
  root->clear();
}

TEST(LogPreprocess, PlaceholdersWidthsAndTextOutsideThem) {
  auto e = event_with({"first", "second"}, LK_WARNING);
  EXPECT_EQ(e->preprocess("{type}", false, "\n"), "Warning");
  EXPECT_EQ(e->preprocess("{type}", true, "\n"), "Warning     ");
  EXPECT_EQ(e->preprocess("", true, "\n"), "");
  EXPECT_EQ(e->preprocess("no placeholders {here}", true, "\n"), "no placeholders {here}");
  EXPECT_EQ(e->preprocess("{TYPE}", true, "\n"), "{TYPE}");
  EXPECT_EQ(e->preprocess("{type}{type}", false, "\n"), "WarningWarning");
  EXPECT_EQ(e->preprocess("{depth}{index}", false, "\n"), "0-1");
  EXPECT_EQ(e->preprocess("[{text}]", false, " / "), "[first / second]");
  EXPECT_EQ(e->preprocess("[{text_indented}]", false, "|"), "[first|  second]");
  EXPECT_EQ(e->preprocess("{add_count}/{repeat_count}/{child_count}", false, "\n"), "2/0/0");
  EXPECT_EQ(e->preprocess("{add_count}", true, "\n"), "2     ");
  EXPECT_EQ(e->preprocess("{id}", false, "\n"), std::to_string(e->uid()));
  EXPECT_EQ(e->preprocess("a\u00A4b", false, "\n"), "ab");
  EXPECT_EQ(e->preprocess("{group}{context}{category}", false, "\n"), "");
  EXPECT_EQ(e->preprocess("{chrono_percent}", false, "\n"), "100.00");
  EXPECT_EQ(e->preprocess("{chrono_time} {chrono_time_short} {chrono_seconds}", false, "\n"), "0:00.000 0:00 0");
  EXPECT_EQ(e->preprocess("{duration}", false, "\n"), log_duration_text(e->last_when() - e->when()));
}

TEST(LogPreprocess, DatesTimesAndTreeValues) {
  auto root = test::quiet_root();
  const ILogGroupRef main = root->new_group("main");
  auto first = event_with({"x"});
  auto e = event_with({"x"});
  e->set_context(test::make_context("CTX"));
  main->item_add(first, false);
  main->item_add(e, false);
  e->set_when(EncodeDateTime(2024, 3, 9, 14, 5, 6, 78));
  e->set_last_when(EncodeDateTime(2024, 3, 9, 14, 5, 8, 78));
  EXPECT_EQ(e->preprocess("{date} {date_short} {time} {time_short}", false, "\n"),
            "2024-03-09 09 Mar 14:05:06.078 14:05:06");
  EXPECT_EQ(e->preprocess("{last_time}|{duration}", false, "\n"), "14:05:08.078|2 second(s)");
  EXPECT_EQ(e->preprocess("{index} {depth} {group} {context}", false, "\n"), "1 2 main CTX");
  EXPECT_EQ(e->preprocess("[{indent}]", false, "\n"), "[        ]");
  root->set_group_indent(1);
  EXPECT_EQ(e->preprocess("[{indent}]", false, "\n"), "[  ]");
  EXPECT_EQ(e->preprocess("{date_short}", true, "\n"), "09 Mar ") << "width 7";
  EXPECT_EQ(e->preprocess("{last_date_short}", true, "\n"), "09 Mar") << "width 6";
  root->clear();
}

TEST(LogPrint, HeaderThenLinesHangingOffTheTree) {
  auto root = test::quiet_root();
  auto none = event_with({});
  auto one = event_with({"only"});
  auto three = event_with({"a", "b", "c"});
  for (auto& e : {none, one, three}) root->item_add(e, false);

  EXPECT_EQ(none->print(nullptr, 4, "{type}:", false, false), "Info        :\n");
  EXPECT_EQ(one->print(nullptr, 4, "{type}:", false, false), "Info        :    \u251Conly\n");
  const std::string header = "Info        :";  // 13 characters
  const std::string pad = "    ";
  EXPECT_EQ(three->print(nullptr, 4, "{type}:", false, false),
            header + pad + "\u2502a\n" + pad + std::string(13, ' ') + "\u251C  b\n" + pad + std::string(13, ' ') +
                "\u2502  c\n");

  DupeSet dupes;
  EXPECT_FALSE(one->print(&dupes, 4, "", false, false).empty());
  EXPECT_EQ(one->print(&dupes, 4, "", false, false), "");

  one->set_category("unused");  // no dictionary: stays empty
  EXPECT_EQ(one->print_category("other", 4, "", false, false), "");
  EXPECT_EQ(one->print_category("", 4, "", false, false), "    \u251Conly\n");
  EXPECT_EQ(three->print_category("", 0, "H", false, false), "H\u2502a\n\u251C b\n\u2502 c\n");
  root->clear();
}

}  // namespace
}  // namespace qel
