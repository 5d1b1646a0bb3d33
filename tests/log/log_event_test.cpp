#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "log_test_fakes.h"

namespace qel {
namespace {

using test::ScopedDispatcher;

constexpr double kSecondDays = 1.0 / 86400;

class LogEventTest : public ::testing::Test {
 protected:
  void TearDown() override {
    root->clear();
  }
  std::shared_ptr<TLogRoot> root = test::quiet_root();
};

TEST_F(LogEventTest, CreationSetsTimesKindThreadAndParentLink) {
  const TDateTime before = Now();
  auto e = TLogEvent::Create(root, LK_WARNING, nullptr, "");
  EXPECT_EQ(e->log_type(), LK_WARNING);
  EXPECT_EQ(e->thread_id(), current_thread_id());
  EXPECT_EQ(e->ticks(), e->last_ticks());
  EXPECT_GE(e->when(), before - 1e-9);
  EXPECT_EQ(e->parent(), root);
  EXPECT_EQ(e->parent_group_uid(), root->uid());
  EXPECT_EQ(root->child_count(), 0) << "the parent link does not attach the event";
  EXPECT_EQ(e->depth(), 1);
  e->set_parent(nullptr);

  auto orphan = TLogEvent::CreateOrphan(77);
  EXPECT_EQ(orphan->log_type(), LK_UNDEFINED);
  EXPECT_EQ(orphan->thread_id(), 77u);
  EXPECT_EQ(orphan->depth(), 0);
}

TEST_F(LogEventTest, DeferredEventsDateBackToTheirTickCount) {
  const int64_t two_seconds = 2 * perf_frequency;
  const int64_t earlier = THRTimeStamp::GetTimeStamp().Ticks - two_seconds;
  auto e = TLogEvent::CreateDefered(LK_INFO, earlier, 0);
  EXPECT_EQ(e->ticks(), earlier);
  EXPECT_NEAR((Now() - e->when()) / kSecondDays, 2.0, 0.25);
  EXPECT_NEAR((e->last_when() - e->when()) / kSecondDays, 2.0, 0.25);

  const TDateTime at = EncodeDateTime(2020, 5, 6, 7, 8, 9, 10);
  auto loaded = TLogEvent::CreateDefered(LK_GROUP, at);
  EXPECT_EQ(loaded->when(), at);
  EXPECT_EQ(loaded->thread_id(), 0u);
}

TEST_F(LogEventTest, LastWhenMovesLastTicksByTheDistanceFromWhen) {
  auto e = TLogEvent::CreateOrphan(LK_INFO);
  const int64_t t0 = e->ticks();
  e->set_last_when(e->when() + 3 * kSecondDays);
  EXPECT_NEAR(double(e->last_ticks() - t0), 3.0 * perf_frequency, 2.0);
  e->set_last_when(e->when() - 5 * kSecondDays);
  EXPECT_NEAR(double(e->last_ticks() - t0), 5.0 * perf_frequency, 2.0) << "before `when` counts forward";

  e->set_repeat(4, t0 - 100);
  EXPECT_EQ(e->repeat_count(), 4u);
  EXPECT_EQ(e->last_ticks(), t0) << "never before the event's own ticks";
  e->set_repeat_duration(4, 1.0);
  EXPECT_EQ(e->last_ticks(), t0) << "an unchanged count changes nothing";
  e->set_repeat_duration(6, 10 * kSecondDays);
  EXPECT_EQ(e->repeat_count(), 6u);
  EXPECT_EQ(e->last_ticks(), t0 + 10 * perf_frequency);
}

TEST_F(LogEventTest, RepeatsNeedSameClassKindThreadTextsCategoryAndContext) {
  auto make = [](Tlog_kind kind, uint64_t thread, const char* text) {
    auto e = TLogEvent::CreateOrphan(kind, thread);
    e->AddLogText("%s", {text});
    return e;
  };
  auto a = make(LK_INFO, 5, "same");
  EXPECT_TRUE(a->check_repeat(make(LK_INFO, 5, "same"), true));
  EXPECT_EQ(a->repeat_count(), 1u);
  EXPECT_FALSE(a->check_repeat(make(LK_INFO, 6, "same"), true)) << "another thread";
  EXPECT_FALSE(a->check_repeat(make(LK_HINT, 5, "same"), true));
  EXPECT_FALSE(a->check_repeat(make(LK_INFO, 5, "other"), true));
  EXPECT_FALSE(a->check_repeat(nullptr, true));
  EXPECT_FALSE(a->check_repeat(a, true));

  auto with_context = make(LK_INFO, 5, "same");
  with_context->set_context(test::make_context("ctx"));
  EXPECT_FALSE(a->check_repeat(with_context, false));

  auto other_time = make(LK_INFO, 5, "same");
  other_time->set_color(0xFF00FF00);
  other_time->set_when(other_time->when() + 1);
  EXPECT_TRUE(a->check_repeat(other_time, false));
  EXPECT_EQ(a->repeat_count(), 1u);

  auto checked = make(LK_INFO, 5, "same");
  checked->text_list()[0]->set_bool(true);
  EXPECT_FALSE(a->check_repeat(checked, false)) << "the check mark is part of the line";
}

TEST_F(LogEventTest, CommitDispatchesEveryTimeSealOnlyOnce) {
  ScopedDispatcher sd;
  auto e = TLogEvent::CreateOrphan(LK_INFO);
  EXPECT_FALSE(e->is_sealed());
  EXPECT_TRUE(e->seal());
  EXPECT_TRUE(e->is_sealed());
  EXPECT_FALSE(e->seal());
  EXPECT_EQ(sd.d->events.size(), 1u);
  EXPECT_EQ(e->commit(), 2);
  EXPECT_EQ(sd.d->events.size(), 2u);
}

TEST_F(LogEventTest, TextOperations) {
  auto e = TLogEvent::CreateOrphan(LK_INFO);
  const int64_t t0 = e->last_ticks();
  e->AddLogText("second");
  EXPECT_GE(e->last_ticks(), t0);
  e->InsertLogText("first %d", {1});
  e->AddLogText("flag", true);
  EXPECT_EQ(e->text_list_count(), 3u);
  EXPECT_EQ(e->text(), "first 1\nsecond\n\u2611 flag (yes)");

  const auto added = e->AddLogTextArray("Title", {"a", "b"}, "- ");
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(added[0]->text(), "Title");
  EXPECT_EQ(added[2]->text(), "- b");
  EXPECT_EQ(e->AddLogTextArray(std::vector<std::string>{"x"}).size(), 1u);
  EXPECT_EQ(e->AddLogTextArray(TLogTextArray{added[0]}).size(), 8u) << "the whole list comes back";

  e->set_text("  first line\r\n\r\n   \r\n   second line\n");
  EXPECT_EQ(e->text(), "first line\nsecond line");
  EXPECT_FALSE(e->no_text());
  e->set_text("");
  EXPECT_TRUE(e->no_text());
}

TEST_F(LogEventTest, Stopwatch) {
  auto e = TLogEvent::CreateOrphan(LK_INFO);
  EXPECT_EQ(e->chrono_elapsed_ticks(), 0);
  e->chrono_start();
  const int64_t start = e->chrono().StartTime().Ticks;
  test::spin_one_tick();
  e->chrono_start();
  EXPECT_EQ(e->chrono().StartTime().Ticks, start) << "a running watch keeps its start";
  e->chrono_stop();
  const int64_t total = e->chrono_elapsed_ticks();
  EXPECT_GT(total, 0);
  e->chrono_stop();
  EXPECT_EQ(e->chrono_elapsed_ticks(), total);
  EXPECT_EQ(e->chrono_percent(), 100.0) << "no parent";
  e->chrono_reset();
  EXPECT_EQ(e->chrono_elapsed_ticks(), 0);

  root->item_add(e, false);
  EXPECT_EQ(e->chrono_percent(), 0.0) << "a parent that never ran";
  root->chrono_start();
  e->chrono_start();
  test::spin_one_tick();
  root->chrono_stop();
  e->chrono_stop();
  EXPECT_GT(e->chrono_percent(), 0.0);
}

TEST_F(LogEventTest, ParentWriterMovesTheEventBetweenGroups) {
  auto e = TLogEvent::CreateOrphan(LK_INFO);
  ASSERT_TRUE(root->item_add(e, false));
  auto sub = root->new_group("sub");
  e->set_parent(sub);
  EXPECT_EQ(root->event_index(e), -1) << "removed from the old group's list";
  EXPECT_EQ(e->parent_group_uid(), sub->uid());
  EXPECT_EQ(e->depth(), 2);
  EXPECT_TRUE(e->is_child_of(root));
  EXPECT_TRUE(e->is_parent(root));
  EXPECT_TRUE(e->is_parent(nullptr));
  EXPECT_FALSE(e->is_child_of(nullptr));
  EXPECT_FALSE(sub->is_parent(std::dynamic_pointer_cast<ILogGroup>(test::quiet_root())));
  EXPECT_TRUE(root->is_child_of(root)) << "a root is a child of itself";
  ILogRootRef found;
  EXPECT_TRUE(e->have_root(found));
  EXPECT_EQ(found, root);
  e->set_parent(nullptr);
  EXPECT_EQ(e->parent_group_uid(), 0u);
  EXPECT_FALSE(e->have_root(found));
}

TEST_F(LogEventTest, AssignAndReconnect) {
  auto src = TLogEvent::Create(root, LK_ERROR, nullptr, "");
  src->AddLogText("shared");
  src->set_file_uri("/tmp/x");
  src->set_color(5);
  src->commit();
  auto copy = TLogEvent::CreateEmpty();
  EXPECT_FALSE(copy->event_update(src)) << "another uid";
  copy->Assign(src);
  EXPECT_EQ(copy->log_type(), LK_ERROR);
  EXPECT_EQ(copy->text_list()[0], src->text_list()[0]) << "entries are shared";
  EXPECT_EQ(copy->parent(), root);
  EXPECT_EQ(copy->commit_count(), 1);
  EXPECT_EQ(copy->file_uri(), "");
  EXPECT_FALSE(copy->has_color());
  EXPECT_NE(copy->uid(), src->uid());
  copy->set_parent(nullptr);
  src->set_parent(nullptr);

  // A loaded event finds its parent and context by uid.
  auto sub = root->new_group("sub");
  const auto ctx = test::make_context("ctx42");
  root->context_dictionary()->add(ctx);
  auto e = TLogEvent::Create(sub, LK_INFO, ctx, "");
  TMemoryStream s;
  e->save_to_stream(s, false);
  e->set_parent(nullptr);
  s.SetPosition(0);
  auto loaded = TLogEvent::CreateEmpty();
  loaded->load_inner(s);
  EXPECT_EQ(loaded->parent(), nullptr);
  EXPECT_EQ(loaded->parent_group_uid(), sub->uid());
  EXPECT_EQ(loaded->context_uid(), ctx->uid());
  EXPECT_FALSE(loaded->group_connect(nullptr));
  EXPECT_TRUE(loaded->group_connect(root));
  EXPECT_EQ(loaded->parent(), sub);
  EXPECT_EQ(sub->event_index(loaded), 0);
  ASSERT_NE(loaded->context(), nullptr);
  EXPECT_EQ(loaded->context()->prefix(), "ctx42");

  auto lost = TLogEvent::CreateEmpty();
  TMemoryStream s2;
  auto orphaned = TLogEvent::Create(test::quiet_root(), LK_INFO, nullptr, "");
  orphaned->save_to_stream(s2, false);
  orphaned->set_parent(nullptr);
  s2.SetPosition(0);
  lost->load_inner(s2);
  EXPECT_FALSE(lost->group_connect(root)) << "unknown parent uid";
  EXPECT_EQ(lost->parent(), nullptr);
}

class RecordingAdapter : public ILogEventGuiAdapter {
 public:
  int changed = 0, destroyed = 0, loads = 0;
  std::function<void()> on_load;
  void event_changed(const ILogEventRef&, bool) override { ++changed; }
  void event_destroyed() override { ++destroyed; }
  void load_children() override {
    ++loads;
    if (on_load) on_load();
  }
};

TEST_F(LogEventTest, GuiAdapterHearsChangesAndDestruction) {
  auto adapter = std::make_shared<RecordingAdapter>();
  {
    auto e = TLogEvent::CreateOrphan(LK_INFO);
    e->register_gui_adapter(adapter);
    e->set_log_type(LK_INFO);  // unchanged: no report
    EXPECT_EQ(adapter->changed, 0);
    e->set_log_type(LK_ERROR);
    e->set_text("x");
    e->commit();
    EXPECT_EQ(adapter->changed, 3);
  }
  EXPECT_EQ(adapter->destroyed, 1);

  auto group_adapter = std::make_shared<RecordingAdapter>();
  root->register_gui_adapter(group_adapter);
  auto child = TLogEvent::CreateOrphan(LK_INFO);
  root->item_add(child, false);
  group_adapter->on_load = [&] { child->register_gui_adapter(adapter); };
  ILogEventGuiAdapterRef got;
  EXPECT_TRUE(child->load_gui_adapter(got));
  EXPECT_EQ(got, adapter);
  EXPECT_EQ(group_adapter->loads, 1);
  EXPECT_TRUE(child->load_gui_adapter(got));
  EXPECT_EQ(group_adapter->loads, 1) << "an event with an adapter asks nobody";
  root->register_gui_adapter(nullptr);
  child->register_gui_adapter(nullptr);
  EXPECT_FALSE(TLogEvent::CreateOrphan(LK_INFO)->load_gui_adapter(got));
}

TEST_F(LogEventTest, ConcurrentWritersAndReaders) {
  auto e = TLogEvent::CreateOrphan(LK_INFO);
  root->item_add(e, false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (t % 2 == 0) {
          e->AddLogText("line %d", {i});
          e->set_log_type(i % 2 ? LK_INFO : LK_HINT);
          e->chrono_start();
          e->chrono_stop();
        } else {
          (void)e->preprocess("{time} {type} {text} {chrono_percent}", true, "\n");
          (void)e->event_hash();
          TMemoryStream s;
          e->save_to_stream(s, true);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(e->add_count(), 400u);
}

}  // namespace
}  // namespace qel
