#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "log/log_engine.h"
#include "log/log_interfaces.h"
#include "log_test_fakes.h"

namespace qel {
namespace {

using test::RecordingDispatcher;
using test::ScopedDispatcher;

TEST(LogKinds, DisplayTextsAndReverseLookup) {
  const struct {
    Tlog_kind kind;
    const char* name;
  } table[] = {{LK_DECORATION, "------------"}, {LK_GROUP, "Group"},   {LK_SHOWSTOPPER, "Show Stopper"},
               {LK_CRITICAL, "Critical"},       {LK_EXCEPTION, "Exception"}, {LK_ERROR, "Error"},
               {LK_WARNING, "Warning"},         {LK_HINT, "Hint"},     {LK_IMPORTANT, "Important"},
               {LK_INFO, "Info"},               {LK_VERBOSE, "Verbose"}, {LK_VERYVERBOSE, "Very Verbose"},
               {LK_DEBUG, "Debug"},             {LK_UNDEFINED, "Unknown"}};
  for (const auto& row : table) {
    EXPECT_EQ(log_kind_name(row.kind), row.name);
    if (row.kind != LK_UNDEFINED) {
      EXPECT_EQ(log_kind_from_name(row.name), row.kind) << row.name;
    }
  }
  EXPECT_EQ(log_kind_name(static_cast<Tlog_kind>(200)), "Unknown");
  EXPECT_EQ(log_kind_from_name("very verbose"), LK_VERYVERBOSE);
  EXPECT_EQ(log_kind_from_name("WARNING"), LK_WARNING);
  EXPECT_EQ(log_kind_from_name("Unknown"), LK_UNDEFINED);
  EXPECT_EQ(log_kind_from_name(""), LK_UNDEFINED);
  EXPECT_EQ(log_kind_from_name("Warn"), LK_UNDEFINED);
}

TEST(LogTables, GlyphsPlaceholdersAndWidths) {
  EXPECT_EQ(log_check_glyphs[cv_nothing], "");
  EXPECT_EQ(log_check_glyphs[cv_checkbox_with_check], "\u2611");
  EXPECT_EQ(log_check_glyphs[cv_black_square_button], "\U0001F532");
  EXPECT_EQ(log_check_glyphs[cv_fisheye], "\u25C9");
  for (int i = 1; i < kCheckValueCount; ++i) EXPECT_FALSE(log_check_glyphs[i].empty()) << i;

  EXPECT_EQ(log_placeholders[lii_indent_text], "{text_indented}");
  EXPECT_EQ(log_placeholders[lii_indent_text_translated], "{text_translated_indented}");
  EXPECT_EQ(log_placeholders[nb_info_items], "\u00A4");
  EXPECT_EQ(log_item_formats[lii_date_short].width, 7);
  EXPECT_EQ(log_item_formats[lii_last_date_short].width, 6);
  EXPECT_EQ(log_item_formats[lii_ticks].width, 19);
  EXPECT_EQ(log_item_formats[nb_info_items].name, "");
  for (int i = 0; i < nb_info_items; ++i) {
    // Every column name is its placeholder without the braces, except the two indented texts.
    if (i == lii_indent_text || i == lii_indent_text_translated) continue;
    EXPECT_EQ("{" + std::string(log_item_formats[i].name) + "}", log_placeholders[i]) << i;
  }
}

TEST(LogFilePosition, SizeAndUidOrder) {
  TLogEventFilePosition p;
  EXPECT_EQ(p.uid, 0xFFFFFFFFu);
  EXPECT_EQ(p.kind, LK_UNDEFINED);
  EXPECT_EQ(p.size(), 0);
  p.start_pos = 10;
  p.end_pos = 25;
  EXPECT_EQ(p.size(), 15);
  p.end_pos = 5;
  EXPECT_EQ(p.size(), 0);

  TLogEventFilePositionComparer cmp;
  TLogEventFilePosition a, b;
  a.uid = 5;
  b.uid = 7;
  EXPECT_LT(cmp.Compare(a, b), 0);
  EXPECT_GT(cmp.Compare(b, a), 0);
  EXPECT_EQ(cmp.Compare(a, a), 0);
  // The difference is read as signed 32-bit: 0xFFFFFFFF comes just before 0.
  a.uid = 0xFFFFFFFF;
  b.uid = 0;
  EXPECT_LT(cmp.Compare(a, b), 0);
}

TEST(LogEngineException, ViewsTheCarriedObject) {
  auto event = TLogEvent::CreateOrphan(LK_INFO);
  ELogEngineException e(event, "TLogEvent.save_to_stream failed");
  EXPECT_STREQ(e.what(), "TLogEvent.save_to_stream failed");
  EXPECT_EQ(e.log_event(), event);
  EXPECT_EQ(e.log_group(), nullptr);
  EXPECT_EQ(e.log_root(), nullptr);
  EXPECT_EQ(e.log_category(), nullptr);
  auto entry = TLogTextFormatEntry::Create();
  EXPECT_EQ(ELogEngineException::CreateFmt(entry, "%s #%d", {"x", 3}).log_text_format_entry(), entry);
}

TEST(LogFreeRoutines, WithoutRootNothingIsLogged) {
  ASSERT_EQ(log_global_root(), nullptr);
  ScopedDispatcher sd;
  ILogEventRef le;
  EXPECT_FALSE(log_add(LK_INFO, "x"));
  EXPECT_FALSE(log_add_fmt(LK_INFO, "%d", {1}));
  EXPECT_FALSE(log_add_event(le, LK_INFO, "x"));
  EXPECT_EQ(le, nullptr);
  EXPECT_FALSE(log_exception(std::runtime_error("boom"), "while testing"));
  EXPECT_EQ(log_new_group("g"), nullptr);
  EXPECT_TRUE(sd.d->events.empty());
}

TEST(LogFreeRoutines, CommitAcceptedEventsOnceAndRefusedOnesNever) {
  auto root = test::quiet_root();
  set_log_global_root(root);
  ScopedDispatcher sd;

  EXPECT_TRUE(log_add(LK_INFO, "kept"));
  EXPECT_FALSE(log_add(LK_DEBUG, "dropped"));
  EXPECT_TRUE(log_add_fmt(LK_WARNING, "%d files", {3}));
  ILogEventRef le;
  EXPECT_FALSE(log_add_fmt_event(le, LK_DEBUG, "%s", {"refused"}));
  ASSERT_NE(le, nullptr) << "a refused event is handed back";
  EXPECT_EQ(le->parent(), nullptr);
  EXPECT_TRUE(log_add_event(le, LK_HINT, "not committed yet"));
  EXPECT_TRUE(log_exception(std::runtime_error("boom"), "while testing"));

  ASSERT_EQ(sd.d->events.size(), 3u);
  EXPECT_EQ(sd.d->events[0]->text(), "kept");
  EXPECT_EQ(sd.d->events[1]->text(), "3 files");
  EXPECT_EQ(sd.d->events[2]->log_type(), LK_EXCEPTION);
  EXPECT_EQ(root->child_count(), 4);

  const ILogGroupRef g = log_new_group("sub");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->group_id(), "sub");
  EXPECT_EQ(log_new_group("inner", g)->group_id(), "inner");

  set_log_global_root(nullptr);
  root->clear();
}

TEST(LogFreeRoutines, GroupAssignOnPlainObjects) {
  auto plain = TLogEvent::CreateOrphan(LK_INFO);
  ILogGroupRef group = test::quiet_root();
  EXPECT_FALSE(log_group_assign_to(plain, group, ELogGroupAssignMode::replace_always));
  EXPECT_FALSE(log_group_assign_to(nullptr, group, ELogGroupAssignMode::replace_always));
  EXPECT_FALSE(log_group_of(plain, group));
  EXPECT_EQ(group, nullptr);
}

TEST(LogDispatcherRegistry, RegisterOnceUnregisterShutdownAndFiles) {
  auto a = std::make_shared<RecordingDispatcher>();
  auto b = std::make_shared<RecordingDispatcher>();
  a->files = {"/tmp/a.log"};
  b->files = {"/tmp/b.log", "/tmp/b2.log"};
  log_register_dispatcher(a);
  log_register_dispatcher(a);
  log_register_dispatcher(nullptr);
  auto event = TLogEvent::CreateOrphan(LK_INFO);
  EXPECT_EQ(log_push_event_all(event), 1);

  log_register_dispatcher(b);
  log_unregister_dispatcher(std::make_shared<RecordingDispatcher>());
  EXPECT_EQ(log_push_event_all(event), 2);
  EXPECT_EQ(log_push_category_all(nullptr), 0);

  std::vector<std::string> files = {"first"};
  EXPECT_TRUE(log_dispatcher_files(files));
  EXPECT_EQ(files, (std::vector<std::string>{"first", "/tmp/a.log", "/tmp/b.log", "/tmp/b2.log"}));

  log_flush_dispatchers();
  EXPECT_EQ(a->flushes, 1);
  log_shutdown_dispatchers();
  EXPECT_EQ(a->shutdowns, 1);
  EXPECT_EQ(b->shutdowns, 1);
  EXPECT_EQ(log_push_event_all(event), 0);
  files.clear();
  EXPECT_FALSE(log_dispatcher_files(files));
  EXPECT_TRUE(files.empty());
  log_shutdown_dispatchers();  // empty: returns at once
}

TEST(LogUids, UniqueAndConsecutiveAcrossThreads) {
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::vector<uint32_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) seen[t].push_back(TLogEvent::CreateOrphan(LK_INFO)->uid());
    });
  }
  for (auto& th : threads) th.join();
  std::vector<uint32_t> all;
  for (auto& v : seen) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.back() - all.front(), uint32_t{kThreads * kEach - 1});
  const uint32_t next = TLogEvent::CreateEmpty()->uid();
  EXPECT_EQ(next, all.back() + 1);
  EXPECT_EQ(log_uid_counter.load(), next) << "the counter holds the last uid handed out";
}

TEST(LogCategories, WithoutDictionaryNothingMoves) {
  ILogCategoryRef category = nullptr;
  EXPECT_FALSE(log_update_event_category(TLogEvent::CreateOrphan(LK_INFO), "", "cat", category));
  EXPECT_EQ(category, nullptr);
  auto event = TLogEvent::Create(nullptr, LK_INFO, nullptr, "first");
  EXPECT_EQ(event->category(), "first");
  event->set_category("second");
  EXPECT_EQ(event->category(), "first") << "without a dictionary the category stays";
}

}  // namespace
}  // namespace qel
