#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <thread>

#include "core/rtl_exceptions.h"
#include "core/utils_streams.h"
#include "log/log_helpers.h"
#include "platform/win_errors.h"
#include "log_test_fakes.h"

namespace qel {
namespace {

using test::ScopedDispatcher;

class LogGroupTest : public ::testing::Test {
 protected:
  void TearDown() override { root->clear(); }
  std::shared_ptr<TLogRoot> root = test::quiet_root();
};

std::vector<std::string> texts_of(const ILogEventRef& e) {
  std::vector<std::string> out;
  for (const auto& t : e->text_list()) out.push_back(t->text());
  return out;
}

TEST_F(LogGroupTest, DiscardSetAndUndefinedKindsAreRefused) {
  ScopedDispatcher sd;
  auto g = TLogGroup::Create("g");
  ILogEventRef le;
  EXPECT_FALSE(g->AddLog(le, LK_DEBUG, "debug", ""));
  ASSERT_NE(le, nullptr);
  EXPECT_EQ(le->text(), "debug") << "the refused event comes back filled";
  EXPECT_EQ(le->parent(), nullptr);
  EXPECT_FALSE(g->started()) << "a refused event does not start the group";
  EXPECT_FALSE(g->AddLog(LK_UNDEFINED, "x", ""));
  g->set_discard({});
  EXPECT_FALSE(g->AddLog(LK_UNDEFINED, "x", "")) << "whatever the discard set";
  EXPECT_TRUE(g->AddLog(LK_DEBUG, "now allowed", ""));
  EXPECT_TRUE(g->started());
  EXPECT_TRUE(sd.d->events.size() == 1);
  g->clear();
}

TEST_F(LogGroupTest, RepeatsMergeIntoTheLastChild) {
  ScopedDispatcher sd;
  ILogEventRef first, second;
  EXPECT_TRUE(root->AddLog(first, LK_INFO, "same", ""));
  EXPECT_TRUE(root->AddLog(second, LK_INFO, "same", ""));
  EXPECT_EQ(second, first) << "the le form hands back the earlier event";
  EXPECT_EQ(root->child_count(), 1);
  EXPECT_EQ(first->repeat_count(), 1u);
  EXPECT_TRUE(sd.d->events.empty()) << "le forms never commit";
  EXPECT_TRUE(root->AddLog(LK_INFO, "same", ""));
  ASSERT_EQ(sd.d->events.size(), 1u);
  EXPECT_EQ(sd.d->events[0], first) << "the form without le commits the earlier event again";
  EXPECT_EQ(root->kind_count(LK_INFO), 1) << "absorbed repeats are not counted";

  // Another thread's identical line is a new child.
  std::thread([&] { root->AddLog(LK_INFO, "same", ""); }).join();
  EXPECT_EQ(root->child_count(), 2);
  EXPECT_EQ(root->kind_count(LK_INFO), 2);
  root->event_remove(root->getchild(1));
  EXPECT_EQ(root->kind_count(LK_INFO), 2) << "removals are not subtracted";
}

TEST_F(LogGroupTest, AdderForms) {
  ScopedDispatcher sd;
  ILogEventRef le;
  EXPECT_TRUE(root->AddLog(le, LK_INFO, "", ""));
  EXPECT_TRUE(le->no_text());
  const auto ctx = test::make_context("C");
  EXPECT_TRUE(root->AddLog(le, LK_HINT, "%d-%s", {4, "x"}, ctx, ""));
  EXPECT_EQ(le->text(), "4-x");
  EXPECT_EQ(le->context(), ctx);
  EXPECT_TRUE(root->AddLog(le, LK_HINT, "flag", true, ""));
  EXPECT_EQ(le->text(), "\u2611 flag (yes)");
  auto entry = TLogTextFormatEntry::Create();
  entry->store("from list");
  EXPECT_TRUE(root->AddLog(le, LK_WARNING, TLogTextArray{entry}, ""));
  EXPECT_EQ(le->text_list()[0], entry);
  EXPECT_TRUE(sd.d->events.empty());

  EXPECT_TRUE(root->AddLogWithArray(LK_INFO, "Files", {"a", "b"}, ""));
  ASSERT_EQ(sd.d->events.size(), 1u);
  EXPECT_EQ(texts_of(sd.d->events[0]), (std::vector<std::string>{"Files", " |a", " |b"}));

  const int64_t t0 = THRTimeStamp::GetTimeStamp().Ticks - perf_frequency;
  EXPECT_TRUE(root->AddLogDefered(le, LK_ERROR, "ffmpeg said", t0, 99, 3, t0 + 500, nullptr, ""));
  EXPECT_EQ(le->ticks(), t0);
  EXPECT_EQ(le->thread_id(), 99u);
  EXPECT_EQ(le->repeat_count(), 3u);
  EXPECT_EQ(le->last_ticks(), t0 + 500);

  const auto before = root->child_count();
  EXPECT_TRUE(root->new_event(LK_GROUP) != nullptr);
  EXPECT_EQ(root->child_count(), before + 1) << "a new group is attached exactly once";
  EXPECT_EQ(root->group_count(), 1);
}

TEST_F(LogGroupTest, ResultAdders) {
  ScopedDispatcher sd;
  EXPECT_TRUE(root->AddResultLog("Copy", false, test::make_context("C"), false, "", LK_INFO, LK_ERROR));
  ASSERT_EQ(sd.d->events.size(), 1u);
  EXPECT_EQ(texts_of(sd.d->events[0]), (std::vector<std::string>{"Copy", "Result: FAILED"}));
  EXPECT_EQ(sd.d->events[0]->log_type(), LK_ERROR);

  EXPECT_TRUE(root->AddResultLog("Burn", true, false, "", LK_INFO, LK_ERROR));
  EXPECT_EQ(sd.d->events.back()->text(), "Burn : SUCCESS");

  ILogEventRef le;
  EXPECT_FALSE(root->AddResultLog(le, "hidden", true, false, "", LK_DEBUG, LK_ERROR));
  EXPECT_EQ(le, nullptr) << "a refused kind makes no event";

  set_last_error(2);
  EXPECT_TRUE(root->AddResultLog(le, "Open", false, true, "", LK_INFO, LK_ERROR));
  ASSERT_EQ(le->text_list_count(), 2u);
  EXPECT_EQ(le->text_list()[1]->text().rfind("OS Error 0x00000002 - \"", 0), 0u) << le->text();
  set_last_error(0);

  auto own = TLogEvent::CreateOrphan(LK_UNDEFINED);
  own->AddLogText("Check");
  EXPECT_TRUE(root->AddResultLog(own, true, false, LK_IMPORTANT, LK_ERROR));
  EXPECT_EQ(own->log_type(), LK_IMPORTANT);
  EXPECT_EQ(own->text_list()[1]->checked(), cv_thumb_up);
  EXPECT_EQ(sd.d->events.back(), own);
  EXPECT_FALSE(root->AddResultLog(ILogEventRef{}, true, false, LK_INFO, LK_ERROR));
}

TEST_F(LogGroupTest, StartAddsTheHeaderAndCommitsTheTitleStopTheFooter) {
  ScopedDispatcher sd;
  auto g = root->new_group("job");
  g->set_text("Encoding job");
  g->set_header("start of {type}");
  g->set_footer("end");
  g->AddLog(LK_INFO, "work", "");
  ASSERT_EQ(g->child_count(), 2);
  EXPECT_EQ(g->getchild(0)->log_type(), LK_DECORATION);
  EXPECT_EQ(g->getchild(0)->text(), "start of Group");
  ASSERT_EQ(sd.d->groups.size(), 1u) << "the titled group reached the dispatchers when it started";
  EXPECT_EQ(sd.d->groups[0], g);

  sd.d->events.clear();
  g->stop();
  EXPECT_FALSE(g->started());
  EXPECT_EQ(g->last_event()->text(), "end");
  EXPECT_EQ(sd.d->events.size(), 1u) << "without subgroups only the footer line is committed";
  g->stop();
  EXPECT_EQ(g->child_count(), 3) << "a second stop does nothing";
}

TEST_F(LogGroupTest, StopRecommitsChildrenStopsSubgroupsAndKeepsThemListed) {
  ScopedDispatcher sd;
  root->AddLog(LK_INFO, "one", "");
  auto sub = root->new_group("sub");
  sub->AddLog(LK_INFO, "inside", "");
  ASSERT_TRUE(sub->started());
  sd.d->events.clear();
  sd.d->groups.clear();
  root->stop();
  EXPECT_FALSE(sub->started());
  EXPECT_EQ(sd.d->events.size(), 1u) << "the plain child is committed again";
  EXPECT_EQ(sd.d->groups.size(), 1u) << "and so is the subgroup";
  EXPECT_EQ(root->group_count(), 1) << "stopped subgroups stay listed";
  ILogGroupRef found;
  EXPECT_TRUE(root->find_group(sub->uid(), found));
  EXPECT_TRUE(root->find_group("root.sub", found, false));
  EXPECT_EQ(root->select({}, nullptr, false).size(), 3u);
}

TEST_F(LogGroupTest, ClearBreaksTheReferenceCycles) {
  std::weak_ptr<ILogEvent> child, grandchild;
  {
    auto sub = root->new_group("sub");
    ILogEventRef le;
    sub->AddLog(le, LK_INFO, "x", "");
    child = sub;
    grandchild = le;
  }
  EXPECT_FALSE(child.expired());
  root->clear();
  EXPECT_EQ(root->child_count(), 0);
  EXPECT_EQ(root->group_count(), 0);
  EXPECT_TRUE(child.expired());
  EXPECT_TRUE(grandchild.expired());

  auto g = TLogGroup::Create("g");
  auto sub = g->new_group("s");
  g->AddLog(LK_INFO, "x", "");
  g->clear_entries();
  EXPECT_EQ(g->child_count(), 0);
  EXPECT_EQ(g->group_count(), 1) << "clear_entries keeps the subgroup list";
  EXPECT_EQ(sub->parent(), nullptr);
  g->clear();
}

// A chain of groups far deeper than a stack would hold by recursion: its depth
// is counted and the whole tree taken apart.
TEST_F(LogGroupTest, ADeepChainIsMeasuredAndClearedWithoutRecursion) {
  constexpr int kDepth = 100000;
  ILogGroupRef tip = root;
  std::weak_ptr<ILogGroup> deepest;
  for (int i = 0; i < kDepth; ++i) {
    auto group = TLogGroup::CreateDefered(Now());
    tip->item_add(group, true);
    tip = group;
  }
  deepest = tip;
  EXPECT_EQ(tip->depth(), kDepth);
  tip.reset();
  root->clear();
  EXPECT_EQ(root->child_count(), 0);
  EXPECT_TRUE(deepest.expired());
}

// Tick counts read from a file may lie anywhere: the last time is still a
// number, however far apart they are.
TEST_F(LogGroupTest, TickCountsFromAFileAtTheEndsOfTheRangeGiveAFiniteTime) {
  const int64_t extremes[][2] = {{INT64_MIN, INT64_MAX}, {INT64_MAX, INT64_MIN}, {0, INT64_MIN}, {-1, INT64_MAX}};
  for (const auto& pair : extremes) {
    auto e = TLogEvent::CreateOrphan(LK_INFO);
    TLogJson fields = TLogJson::object();
    e->save_to_json(fields, false);
    fields["when_ticks"] = pair[0];
    fields["last_ticks"] = pair[1];
    e->load_from_json(fields);
    EXPECT_TRUE(std::isfinite(e->last_when())) << pair[0] << " " << pair[1];
    EXPECT_EQ(e->last_when() > e->when(), pair[1] > pair[0]);
  }
}

// JSON from anywhere: a parent uid naming the object itself or a group below
// it is not taken (a cycle would make every walk up the tree endless), and
// groups nested deeper than a log may be keep no children.
TEST_F(LogGroupTest, JsonThatWouldCloseACycleOrNestTooDeepIsRefused) {
  auto sub = root->new_group("sub");
  auto inner = sub->new_group("inner");
  for (const uint32_t parent_uid : {sub->uid(), inner->uid()}) {
    TLogJson fields = TLogJson::object();
    sub->save_to_json(fields, false);
    fields["group_uid"] = parent_uid;
    sub->load_from_json(fields);
    EXPECT_EQ(sub->parent(), nullptr) << parent_uid;  // refused: no parent rather than a cycle
    EXPECT_EQ(sub->depth(), 0);
    EXPECT_EQ(inner->depth(), 1);
  }
  TLogJson self_parent = TLogJson::object();
  root->save_to_json(self_parent, false);
  self_parent["group_uid"] = self_parent["uid"];
  root->load_from_json(self_parent);
  EXPECT_EQ(root->parent(), nullptr);
  EXPECT_EQ(root->depth(), 0);

  // A chain of groups in JSON, one deeper than allowed.
  TLogJson chain = TLogJson::object();
  chain["class"] = "TLogGroup";
  chain["uid"] = 1;
  for (int level = 0; level < kLogMaxLoadedDepth + 1; ++level) {
    TLogJson outer = TLogJson::object();
    outer["class"] = "TLogGroup";
    outer["uid"] = level + 2;
    outer["events"] = TLogJson::array({std::move(chain)});
    chain = std::move(outer);
  }
  auto loaded = TLogGroup::Create("json");
  loaded->load_from_json(chain);
  int depth = 0;
  for (ILogGroupRef g = loaded; g->group_count() > 0; g = g->getgroup(0)) ++depth;
  EXPECT_EQ(depth, kLogMaxLoadedDepth);
  loaded->clear();
}

TEST_F(LogGroupTest, SealCommitsChildrenFirstOnlyOnce) {
  ScopedDispatcher sd;
  auto g = root->new_group("g");
  ILogEventRef le;
  g->AddLog(le, LK_INFO, "a", "");
  EXPECT_TRUE(g->seal());
  EXPECT_EQ(sd.d->events.size(), 1u);
  EXPECT_EQ(sd.d->groups.size(), 1u);
  EXPECT_FALSE(g->seal());
  EXPECT_EQ(sd.d->groups.size(), 1u);
}

TEST_F(LogGroupTest, ChildrenByIndexWithListErrors) {
  for (int i = 0; i < 5; ++i) root->AddLog(LK_INFO, "n %d", {i}, "");
  EXPECT_EQ(root->getchild(4)->text(), "n 4");
  try {
    root->getchild(5);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "Log event # 5 out of bound [0..4]");
  }
  auto empty = TLogGroup::Create("e");
  try {
    empty->getchild(0);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "Log event # 0 out of bound [0..-1]");
  }
  try {
    empty->getgroup(-1);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "Log group # -1 out of bound [0..-1]");
  }
}

TEST_F(LogGroupTest, FindGroupByPath) {
  ILogGroupRef g;
  EXPECT_FALSE(root->find_group("FFmpegLibs", g, true));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->path(), "root.FFmpegLibs");
  ILogGroupRef again;
  EXPECT_TRUE(root->find_group("FFmpegLibs", again, true));
  EXPECT_EQ(again, g);
  EXPECT_TRUE(root->find_group("root.FFmpegLibs", again, false));
  EXPECT_EQ(again, g);

  root->new_group("a");
  ILogGroupRef c;
  EXPECT_FALSE(root->find_group(".a.b.c", c, true));
  EXPECT_EQ(c->path(), "root.a.b.c");
  EXPECT_EQ(root->group_count(), 2) << "b was made below the existing a";

  const struct {
    const char* path;
    bool found;
    const char* expected_path;
  } table[] = {{"", true, "root"},          {".", true, "root"},           {"root", true, "root"},
               {"..a..b.", true, "root.a.b"}, {"root.a.b.c", true, "root.a.b.c"}, {".a.B", false, ""},
               {"root.ab", false, ""},     {"rootx", false, ""},          {"other.a", false, ""}};
  for (const auto& row : table) {
    ILogGroupRef found;
    EXPECT_EQ(root->find_group(row.path, found, false), row.found) << row.path;
    if (row.found) {
      EXPECT_EQ(found->path(), row.expected_path) << row.path;
    } else {
      EXPECT_EQ(found, nullptr) << row.path;
    }
  }
  // "root.ab" is not below "root.a": with or_add it is taken as relative.
  ILogGroupRef a, made;
  ASSERT_TRUE(root->find_group("root.a", a, false));
  EXPECT_FALSE(a->find_group("root.ab", made, false));
  EXPECT_FALSE(a->find_group("root.ab", made, true));
  EXPECT_EQ(made->path(), "root.a.root.ab");
}

TEST_F(LogGroupTest, FindOrAddFromManyThreadsMakesOneGroup) {
  std::vector<std::thread> threads;
  std::vector<ILogGroupRef> results(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] { root->find_group(".a.b.c", results[t], true); });
  }
  for (auto& th : threads) th.join();
  for (const auto& r : results) EXPECT_EQ(r, results[0]);
  EXPECT_EQ(root->group_count(), 1);
  EXPECT_EQ(root->getgroup(0)->group_count(), 1);
  EXPECT_EQ(results[0]->path(), "root.a.b.c");
}

TEST_F(LogGroupTest, ManyThreadsAddingKeepConsistentCounts) {
  constexpr int kThreads = 8, kEach = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto sub = root->new_group("t" + std::to_string(t));
      for (int i = 0; i < kEach; ++i) {
        // Pairs of equal lines: the second of a pair repeats the first
        // unless another thread's line came between them.
        root->AddLog(LK_INFO, "line %d", {i / 2}, "");
        if (i % 100 == 0) sub->AddLog(LK_HINT, "sub %d", {i}, "");
      }
    });
  }
  for (auto& th : threads) th.join();
  int64_t lines = 0;
  for (const auto& child : root->child_list()) {
    if (child->log_type() == LK_INFO) lines += 1 + child->repeat_count();
  }
  EXPECT_EQ(lines, int64_t{kThreads} * kEach);
  EXPECT_EQ(root->group_count(), kThreads);
  for (const auto& g : root->group_list()) EXPECT_EQ(g->child_count(), kEach / 100);
}

TEST_F(LogGroupTest, Selections) {
  auto a = root->new_event(LK_INFO);
  a->set_file_uri("/tmp/a");
  auto sub = root->new_group("sub");
  auto inner = sub->new_event(LK_ERROR);
  inner->set_file_uri("/tmp/inner");
  auto b = root->new_event(LK_WARNING);

  auto sel = root->select({}, nullptr, false);
  ASSERT_EQ(sel.size(), 4u);
  EXPECT_EQ(sel[0], a);
  EXPECT_EQ(sel[1], sub);
  EXPECT_EQ(sel[2], b);
  EXPECT_EQ(sel[3], inner) << "subgroup content follows the direct children";
  EXPECT_TRUE(root->select({}, a, false).empty());
  EXPECT_EQ(root->select({}, nullptr, true), (std::vector<ILogEventRef>{a, inner}));
  EXPECT_EQ(root->select(Tlog_kinds{LK_GROUP, LK_INFO}, nullptr, false), (std::vector<ILogEventRef>{b, inner}));

  ILogEventRef last;
  EXPECT_TRUE(root->select_last(last, LK_ERROR));
  EXPECT_EQ(last, sub) << "LK_GROUP is below LK_ERROR";
  EXPECT_FALSE(sub->select_last(last, LK_CRITICAL));
  EXPECT_EQ(last, nullptr);

  ILogEventRef next;
  EXPECT_TRUE(root->select_next(next, Tlog_kinds{LK_ERROR, LK_WARNING}));
  EXPECT_EQ(next, inner) << "depth first: the subgroup's content before the next sibling";
  EXPECT_TRUE(root->select_next(next, Tlog_kinds{LK_WARNING}));
  EXPECT_EQ(next, b);
  EXPECT_FALSE(root->select_next(next, Tlog_kinds{LK_WARNING}));
}

TEST_F(LogGroupTest, SortByTicks) {
  auto late = TLogEvent::CreateOrphan(LK_INFO);
  late->set_ticks(300);
  auto early = TLogEvent::CreateOrphan(LK_HINT);
  early->set_ticks(100);
  auto sub = root->new_group("sub");
  std::dynamic_pointer_cast<TLogGroup>(sub)->set_ticks(200);
  auto inner_late = TLogEvent::CreateOrphan(LK_INFO);
  inner_late->set_ticks(50);
  auto inner_early = TLogEvent::CreateOrphan(LK_HINT);
  inner_early->set_ticks(10);
  sub->item_add(inner_late, true);
  sub->item_add(inner_early, true);
  root->item_add(late, true);
  root->item_add(early, true);
  root->sort(false);
  EXPECT_EQ(root->child_list(), (std::vector<ILogEventRef>{early, sub, late}));
  EXPECT_EQ(sub->getchild(0), inner_late);
  root->sort(true);
  EXPECT_EQ(sub->getchild(0), inner_early);
}

TEST_F(LogGroupTest, PrintGroupsOnceWithChildren) {
  auto sub = root->new_group("sub");
  sub->set_text("Sub");
  sub->AddLog(LK_INFO, "inside", "");
  class Dupes : public ILogEventDupeSet {
   public:
    std::vector<ILogEvent*> seen;
    bool contains(const ILogEventRef& e) override {
      return std::find(seen.begin(), seen.end(), e.get()) != seen.end();
    }
    void add(const ILogEventRef& e) override { seen.push_back(e.get()); }
  } dupes;
  const std::string once = root->print(&dupes, 2, "{type}|", false, true);
  EXPECT_EQ(once, "Group       |\nGroup       |  \u251CSub\nInfo        |    \u251Cinside\n");
  EXPECT_EQ(sub->print(&dupes, 2, "{type}|", false, true), "");
  EXPECT_EQ(root->print_category("", 0, "", false, true), "\n\u251CSub\n\u251Cinside\n");
}

TEST_F(LogGroupTest, BinaryAndJsonForms) {
  auto g = TLogGroup::Create("grp");
  g->set_header("H {type}");
  g->set_footer("F");
  g->set_discard({LK_DEBUG, LK_VERBOSE});
  TMemoryStream s;
  g->save_to_stream(s, true);
  s.SetPosition(0);
  TBinLogHeader header;
  TMemoryStream payload;
  ASSERT_TRUE(log_bin_read_record(header, s, payload));
  EXPECT_EQ(header.block_id, log_tag_group());
  ILogEventRef loaded;
  EXPECT_FALSE(TLogEvent::Load(header, &payload, loaded));
  ASSERT_TRUE(TLogGroup::Load(header, &payload, loaded));
  auto back = std::dynamic_pointer_cast<TLogGroup>(loaded);
  EXPECT_EQ(back->uid(), g->uid());
  EXPECT_EQ(back->group_id(), "grp");
  EXPECT_EQ(back->header(), "H {type}");
  EXPECT_EQ(back->footer(), "F");
  EXPECT_EQ(back->discard(), (Tlog_kinds{LK_DEBUG, LK_VERBOSE}));

  TLogJson o = TLogJson::object();
  g->save_to_json(o, true);
  ASSERT_TRUE(o.contains("TLogGroup"));
  const TLogJson& fields = o["TLogGroup"];
  EXPECT_EQ(fields["discard"], "[LK_VERBOSE,LK_DEBUG]");
  EXPECT_EQ(fields["group_id"], "grp");
  auto from_json = TLogGroup::Create("");
  TLogJson with_events = fields;
  with_events["events"] = TLogJson::array({TLogJson{{"class", "TLogEvent"}, {"uid", 5}, {"log_type", 9}},
                                           TLogJson{{"class", "TLogGroup"}, {"group_id", "inner"}}});
  from_json->load_from_json(with_events);
  EXPECT_EQ(from_json->group_id(), "grp");
  EXPECT_EQ(from_json->discard(), (Tlog_kinds{LK_DEBUG, LK_VERBOSE}));
  EXPECT_EQ(from_json->child_count(), 2);
  EXPECT_EQ(from_json->group_count(), 1);
  EXPECT_EQ(from_json->getgroup(0)->group_id(), "inner");
  EXPECT_EQ(from_json->getchild(0)->parent(), from_json);
  from_json->clear();

  TLogJson r = TLogJson::object();
  root->save_to_json(r, true);
  EXPECT_TRUE(r.contains("TLogRoot"));
}

TEST(LogRoot, DefaultsClampingAndStoredForm) {
  auto root = TLogRoot::Create();
  EXPECT_EQ(root->group_id(), "root");
  EXPECT_EQ(root->path(), "root");
  EXPECT_EQ(root->group_indent(), 4);
  EXPECT_EQ(root->discard(), Tlog_kinds{LK_DEBUG});
  EXPECT_EQ(root->header(), "{module}:{pid} Log session start {date_short} at {time_short}");
  EXPECT_EQ(root->footer(), "{module}:{pid} Log session stop after {duration}");
  EXPECT_EQ(root->check_string(cv_nothing), "");
  EXPECT_EQ(root->check_string(cv_gear), "\u2699");
  const TFormatSettings fs = root->format_settings();
  EXPECT_EQ(FormatDateTime(fs.ShortDateFormat, EncodeDate(2025, 12, 16), fs), "16 Dec");
  EXPECT_EQ(FormatDateTime(fs.LongTimeFormat, EncodeTime(14, 5, 9, 120), fs), "14:05:09.120");
  root->set_group_indent(20);
  EXPECT_EQ(root->group_indent(), 16);
  root->set_group_indent(-3);
  EXPECT_EQ(root->group_indent(), 0);

  root->set_group_indent(6);
  root->set_check_string(cv_gear, "[gear]");
  TMemoryStream s;
  root->save_to_stream(s, true);
  s.SetPosition(0);
  TBinLogHeader header;
  TMemoryStream payload;
  ASSERT_TRUE(log_bin_read_record(header, s, payload));
  ILogEventRef loaded;
  ASSERT_TRUE(TLogRoot::Load(header, &payload, loaded));
  auto back = std::dynamic_pointer_cast<TLogRoot>(loaded);
  EXPECT_EQ(back->group_indent(), 6);
  EXPECT_EQ(back->check_string(cv_gear), "[gear]");
  EXPECT_EQ(back->check_string(cv_eye), "\U0001F441");
}

TEST(LogRoot, CheckStringPairsOutOfRangeAreDropped) {
  auto root = TLogRoot::Create();
  TMemoryStream payload;
  root->TLogGroup::save_inner(payload);
  log_write_svint(payload, 3);
  log_write_uvint(payload, 2);
  log_write_uvint(payload, 50);
  TStreamHelper::write_utf8_string(payload, "bad");
  log_write_uvint(payload, cv_eye);
  TStreamHelper::write_utf8_string(payload, "eye");
  payload.SetPosition(0);
  auto back = TLogRoot::Create();
  back->load_inner(payload);
  EXPECT_EQ(back->group_indent(), 3);
  EXPECT_EQ(back->check_string(cv_eye), "eye");
  EXPECT_EQ(back->check_string(cv_fisheye), "\u25C9");
}

}  // namespace
}  // namespace qel
