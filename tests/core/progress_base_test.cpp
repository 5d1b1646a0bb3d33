#include "core/progress_base.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/log_link.h"
#include "core/utils_message_pump.h"

namespace qel {
namespace {

using C = EProgressChange;

struct TFakeClock {
  int64_t now_ms = 1000;
  TProgressClock fn() {
    return [this] { return now_ms; };
  }
};

class TFakeDisplay final : public IprogressForm {
 public:
  void attach_progress(const IprogressDisplayAdapterInstancePtr& instance) override { attached.push_back(instance); }
  void detach_progress(const IprogressDisplayAdapterInstance* instance, ECancelType cancel_type) override {
    detached.push_back({instance, cancel_type});
  }
  std::vector<IprogressDisplayAdapterInstancePtr> attached;
  std::vector<std::pair<const IprogressDisplayAdapterInstance*, ECancelType>> detached;
};

class TFakeTaskbar final : public ISystemTaskbar {
 public:
  void SetProgressValue(const TProgressFormRef&, uint64_t completed, uint64_t total) override {
    values.push_back({completed, total});
  }
  void SetProgressState(const TProgressFormRef&, ETaskbarProgressState state) override { states.push_back(state); }
  std::vector<std::pair<uint64_t, uint64_t>> values;
  std::vector<ETaskbarProgressState> states;
};

class TFakeForm final : public IInterface {};

class ProgressTest : public ::testing::Test {
 protected:
  TFakeClock clock;
  std::shared_ptr<TProgressManager> manager = std::make_shared<TProgressManager>(clock.fn());
  std::shared_ptr<TFakeDisplay> display = std::make_shared<TFakeDisplay>();
  std::shared_ptr<TFakeTaskbar> taskbar = std::make_shared<TFakeTaskbar>();
  std::shared_ptr<TFakeForm> form = std::make_shared<TFakeForm>();

  IProgressInstancePtr make(uint32_t delay_ms = 500) { return manager->new_progress("Analysing files...", {}, delay_ms); }
  IProgressInstancePtr make_shown(uint32_t delay_ms = 0) {
    manager->set_display_adapter(display);
    manager->set_parent_form(form, taskbar);
    return make(delay_ms);
  }
};

TEST_F(ProgressTest, NewInstanceStartsWithViewTitleContentAndTotalChanged) {
  auto p = make(0);
  SProgressChanges changed;
  ASSERT_TRUE(p->have_changes(changed));
  EXPECT_EQ(changed, (SProgressChanges{C::progress_view_changed, C::progress_title_changed,
                                       C::progress_content_changed, C::progress_total_changed}));
  EXPECT_EQ(p->title(), "Analysing files...");
}

TEST_F(ProgressTest, SettersRecordOnlyRealChanges) {
  auto p = make(0);
  p->reset_changes(kAllProgressChanges);
  p->set_title("Analysing files...");
  p->set_content("");
  p->set_total_progress(0);
  EXPECT_TRUE(p->changes().empty());

  p->set_title("Opening");
  EXPECT_EQ(p->changes(), SProgressChanges{C::progress_title_changed});
  p->set_total_progress("Opening", "disc 1", 0.25f);
  EXPECT_EQ(p->changes(), (SProgressChanges{C::progress_title_changed, C::progress_content_changed,
                                            C::progress_total_changed}));

  // Resetting one change leaves the others pending.
  p->reset_changes({C::progress_title_changed});
  EXPECT_EQ(p->changes(), (SProgressChanges{C::progress_content_changed, C::progress_total_changed}));

  p->reset_changes(kAllProgressChanges);
  p->adjust_display({EProgressDisplayOption::pdoCancel});
  EXPECT_EQ(p->changes(), SProgressChanges{C::progress_view_changed});
}

TEST_F(ProgressTest, TotalIsClampedAndScaled) {
  auto p = make();
  struct Case {
    float total;
    float stored;
    int32_t range;
    int32_t scaled;
  };
  const Case cases[] = {
      {1.5f, 1.0f, 200, 200}, {-0.2f, 0.0f, 200, 0}, {0.5f, 0.5f, 200, 100},
      {0.125f, 0.125f, 4, 0},  // 0.5 rounds to even
      {0.375f, 0.375f, 4, 2},  // 1.5 rounds to even
      {std::numeric_limits<float>::quiet_NaN(), 0.0f, 100, 0},
  };
  for (const Case& c : cases) {
    p->set_total_progress(c.total);
    EXPECT_EQ(p->progress_total(), c.stored) << c.total;
    EXPECT_EQ(p->progress_total_integer(c.range), c.scaled) << c.total;
  }
}

TEST_F(ProgressTest, ShowDelayHoldsChangesBack) {
  auto p = make(500);
  SProgressChanges changed{C::progress_msg_changed};
  clock.now_ms += 500;
  EXPECT_FALSE(p->have_changes(changed));
  EXPECT_EQ(changed, SProgressChanges{C::progress_msg_changed});  // untouched
  clock.now_ms += 1;
  ASSERT_TRUE(p->have_changes(changed));
  EXPECT_TRUE(changed.contains(C::progress_title_changed));
  p->reset_changes(changed);
  EXPECT_FALSE(p->have_changes(changed));  // expired, but nothing pending
}

TEST_F(ProgressTest, ShowDelayIsClampedToOneMinute) {
  auto p = make(600000);
  SProgressChanges changed;
  clock.now_ms += kMaxProgressShowDelayMs + 1;
  EXPECT_TRUE(p->have_changes(changed));
}

TEST_F(ProgressTest, ChildSharesTheParentsShowTime) {
  auto parent = make(500);
  clock.now_ms += 501;
  auto child = make(500);  // its own delay is ignored: the parent is visible already
  SProgressChanges changed;
  EXPECT_TRUE(child->have_changes(changed));
}

TEST_F(ProgressTest, NestingMovesTheCurrentRole) {
  auto parent = make();
  auto child = make();
  IProgressInstancePtr current, up;
  ASSERT_TRUE(manager->have_current_progress(current));
  EXPECT_EQ(current, child);
  ASSERT_TRUE(child->have_parent_progress(up));
  EXPECT_EQ(up, parent);
  EXPECT_FALSE(parent->have_parent_progress(up));
  EXPECT_EQ(up, nullptr);

  child->terminate_progress();
  EXPECT_EQ(manager->current_progress(), parent);
  parent->terminate_progress();
  EXPECT_FALSE(manager->have_current_progress(current));
}

TEST_F(ProgressTest, TerminatingTheParentLeavesTheChildCurrent) {
  auto parent = make();
  auto child = make();
  parent->terminate_progress();
  EXPECT_EQ(manager->current_progress(), child);
  EXPECT_TRUE(parent->is_finished());
}

TEST_F(ProgressTest, ReleasingTheCurrentInstanceHandsBackToItsParent) {
  auto parent = make();
  make();  // released at once without an explicit terminate
  EXPECT_EQ(manager->current_progress(), parent);
  // A child keeps its parent alive.
  std::weak_ptr<IProgressInstance> weak_parent = parent;
  auto child = make();
  parent.reset();
  EXPECT_FALSE(weak_parent.expired());
  child.reset();
  EXPECT_TRUE(weak_parent.expired());
  EXPECT_EQ(manager->current_progress(), nullptr);
}

TEST_F(ProgressTest, WithoutDisplayInstancesStayDetachedAndSilent) {
  manager->set_parent_form(form, taskbar);
  auto p = make(0);
  EXPECT_EQ(p->state(), EprogressState::progress_state_detached);
  p->set_total_progress(0.5f);
  p->cancel_progress(false);
  p->terminate_progress();
  EXPECT_FALSE(p->is_showing());
  EXPECT_TRUE(taskbar->states.empty());
  EXPECT_TRUE(taskbar->values.empty());
}

TEST_F(ProgressTest, DisplayLifecycle) {
  auto p = make_shown();
  ASSERT_EQ(display->attached.size(), 1u);
  EXPECT_EQ(p->state(), EprogressState::progress_state_pre_show);
  display->attached[0]->on_display_shown(display);
  EXPECT_TRUE(p->is_showing());

  p->terminate_progress();
  p->terminate_progress();
  ASSERT_EQ(display->detached.size(), 1u);  // once only
  EXPECT_EQ(display->detached[0].first, display->attached[0].get());
  EXPECT_EQ(display->detached[0].second, ECancelType::cancel_type_none);
  EXPECT_EQ(taskbar->states, std::vector<ETaskbarProgressState>{ETaskbarProgressState::tbps_none});
  EXPECT_TRUE(p->is_finished());
  display->attached[0]->on_display_shown(display);  // terminated is final
  EXPECT_TRUE(p->is_finished());
}

TEST_F(ProgressTest, DetachedInstanceAdoptsTheDisplayThatShowsIt) {
  auto p = make(0);
  auto as_display = std::dynamic_pointer_cast<IprogressDisplayAdapterInstance>(p);
  ASSERT_NE(as_display, nullptr);
  as_display->on_display_shown(display);
  EXPECT_TRUE(p->is_showing());
  std::shared_ptr<TFakeDisplay> found;
  EXPECT_TRUE(p->have_interface(found));
  EXPECT_EQ(found, display);
  as_display->on_display_hidden(display);
  EXPECT_TRUE(p->is_finished());
}

TEST_F(ProgressTest, FirstCancelWins) {
  auto p = make_shown();
  p->cancel_progress(false);
  auto as_display = display->attached.at(0);
  as_display->on_display_cancel();
  EXPECT_TRUE(p->is_cancelled());
  EXPECT_EQ(p->cancel_type(), ECancelType::cancel_type_error);
  EXPECT_EQ(p->state(), EprogressState::progress_state_pre_show);  // cancelling does not end it
  ASSERT_EQ(display->detached.size(), 2u);
  EXPECT_EQ(display->detached[1].second, ECancelType::cancel_type_error);
  p->terminate_progress();
  EXPECT_EQ(display->detached.back().second, ECancelType::cancel_type_error);
}

TEST_F(ProgressTest, TaskbarMirror) {
  auto p = make_shown();
  p->set_total_progress(0.33333f);
  p->update_system_taskbar();
  ASSERT_EQ(taskbar->values.size(), 1u);
  EXPECT_EQ(taskbar->values[0], (std::pair<uint64_t, uint64_t>{3333, 10000}));
  EXPECT_EQ(taskbar->states.back(), ETaskbarProgressState::tbps_normal);

  p->adjust_display({EProgressDisplayOption::pdoIndeterminate});
  p->update_system_taskbar();
  EXPECT_EQ(taskbar->states.back(), ETaskbarProgressState::tbps_indeterminate);

  p->cancel_progress(true);
  p->update_system_taskbar();
  EXPECT_EQ(taskbar->states.back(), ETaskbarProgressState::tbps_error);
  EXPECT_EQ(taskbar->values.size(), 2u);  // a cancelled instance sets only the state
}

TEST_F(ProgressTest, Extras) {
  auto p = make(0);
  p->reset_changes(kAllProgressChanges);
  EXPECT_EQ(p->getprogress_extra("parse_pos"), 0.0f);
  EXPECT_EQ(p->getextras("parse_pos").id, "");
  EXPECT_EQ(p->progress_extra_integer("parse_pos", 100), 0);

  p->setprogress_extra("parse_size", 1000.0f);
  p->setprogress_extra("parse_pos", 0.25f);
  EXPECT_EQ(p->changes(), SProgressChanges{C::progress_extra_changed});
  EXPECT_EQ(p->progress_extra_integer("parse_pos", 200), 50);
  EXPECT_EQ(p->getprogress_extra("Parse_Pos"), 0.0f);  // ids are case-sensitive

  std::vector<RprogressExtra> list;
  ASSERT_TRUE(p->get_extras(list, true));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "parse_size");  // insertion order

  p->reset_changes({C::progress_extra_changed});
  EXPECT_FALSE(p->get_extras(list, true));
  p->setprogress_extra("parse_size", 1000.0f);  // same value: nothing
  EXPECT_TRUE(p->changes().empty());
  p->setprogress_extra("parse_pos", 0.5f);
  ASSERT_TRUE(p->get_extras(list, true));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "parse_pos");
  EXPECT_TRUE(p->get_extras(list, false));
  EXPECT_EQ(list.size(), 2u);

  // Clearing another change keeps the extras' flags while extras stay pending.
  p->reset_changes({C::progress_title_changed});
  EXPECT_TRUE(p->getextras("parse_pos").changed);
}

class TBag final : public IInterface {
 public:
  explicit TBag(int v) : value(v) {}
  int value;
};
class TOtherBag final : public IInterface {};

TEST_F(ProgressTest, MessageBags) {
  auto p = make(0);
  p->reset_changes(kAllProgressChanges);
  EXPECT_TRUE(p->post_message(kProgressMessageBagId, std::make_shared<TBag>(1)));
  EXPECT_TRUE(p->post_message(kProgressMessageBagId, std::make_shared<TBag>(2)));
  EXPECT_EQ(p->changes(), SProgressChanges{C::progress_msg_changed});

  std::shared_ptr<TOtherBag> other;
  EXPECT_FALSE(p->have_message(kProgressMessageBagId, other, true));  // wrong kind: kept
  std::shared_ptr<TBag> bag;
  EXPECT_FALSE(p->have_message("unknown", bag, false));
  ASSERT_TRUE(p->have_message(kProgressMessageBagId, bag, false));
  EXPECT_EQ(bag->value, 2);
  ASSERT_TRUE(p->have_message(kProgressMessageBagId, bag, true));
  EXPECT_FALSE(p->have_message(kProgressMessageBagId, bag, true));
}

// Counts pumps; a handled message may report progress again.
class TCountingPump final : public IMessagePumpHook {
 public:
  bool handle_one_message() override {
    if (pending == 0) return false;
    --pending;
    ++handled;
    if (on_message) on_message();
    return true;
  }
  bool is_main_thread() const override { return std::this_thread::get_id() == main_id; }
  std::thread::id main_id = std::this_thread::get_id();
  int pending = 0;
  int handled = 0;
  std::function<void()> on_message;
};

class ProgressPumpTest : public ProgressTest {
 protected:
  std::shared_ptr<TCountingPump> pump = std::make_shared<TCountingPump>();
  void SetUp() override { set_message_pump_hook(pump); }
  void TearDown() override { set_message_pump_hook(nullptr); }
};

TEST_F(ProgressPumpTest, SettersPumpOnTheMainThreadWithinTheBound) {
  auto p = make(0);
  pump->pending = 200;
  p->set_title("x");
  EXPECT_EQ(pump->handled, 150);
  p->set_title("x");  // unchanged values pump too
  EXPECT_EQ(pump->handled, 200);

  pump->pending = 10;
  std::thread worker([&] {
    p->set_content("from a worker");
    p->setprogress_extra("partial", 0.5f);
    p->post_message("m", std::make_shared<TBag>(0));
  });
  worker.join();
  EXPECT_EQ(pump->handled, 200);  // nothing pumped from a worker
  EXPECT_EQ(p->content(), "from a worker");
}

TEST_F(ProgressPumpTest, ReportingFromAPumpedHandlerDoesNotPumpAgain) {
  auto p = make(0);
  pump->pending = 5;
  int depth = 0, max_depth = 0, n = 0;
  pump->on_message = [&] {
    ++depth;
    max_depth = std::max(max_depth, depth);
    p->set_total_progress(0.1f * ++n);  // a timer reporting progress
    --depth;
  };
  p->set_title("outer");
  EXPECT_EQ(pump->handled, 5);
  EXPECT_EQ(max_depth, 1);
  EXPECT_FLOAT_EQ(p->progress_total(), 0.5f);
}

// A display that fails every call it gets.
class TFailingDisplay final : public IprogressForm {
 public:
  void attach_progress(const IprogressDisplayAdapterInstancePtr&) override { throw std::runtime_error("display gone"); }
  void detach_progress(const IprogressDisplayAdapterInstance*, ECancelType) override {
    throw std::runtime_error("display closed");
  }
};

// The engine's root as core sees it, recording what core code logs.
class TRecordingLogLink final : public ILogGroupLink {
 public:
  ILogGroupLinkPtr new_group() override { return nullptr; }
  void AddLogText(std::string_view) override {}
  void AddLog(uint8_t kind, std::string_view text) override {
    std::lock_guard<std::mutex> lock(m);
    lines.emplace_back(kind, std::string(text));
  }
  void stop() override {}
  std::vector<std::pair<uint8_t, std::string>> taken() {
    std::lock_guard<std::mutex> lock(m);
    return std::move(lines);
  }

 private:
  std::mutex m;
  std::vector<std::pair<uint8_t, std::string>> lines;
};

// A failing display or message handler never turns a progress report into an
// error, but each failure leaves its message in the log as a warning.
TEST_F(ProgressPumpTest, FailingDisplaysAndHandlersLeaveWarningsInTheLog) {
  auto log = std::make_shared<TRecordingLogLink>();
  const TLogRootProvider previous = set_log_link_root([log] { return log; });
  using Lines = std::vector<std::pair<uint8_t, std::string>>;
  auto failing = std::make_shared<TFailingDisplay>();
  manager->set_display_adapter(failing);
  IProgressInstancePtr p;
  ASSERT_NO_THROW(p = make(0));
  EXPECT_EQ(log->taken(), (Lines{{kLogLinkWarningKind,
                                  "Attaching to the display failed during a progress report: display gone"}}));

  pump->pending = 1;
  pump->on_message = [] { throw std::runtime_error("handler broke"); };
  EXPECT_NO_THROW(p->set_title("x"));
  EXPECT_EQ(log->taken(), (Lines{{kLogLinkWarningKind,
                                  "A message handler failed during a progress report: handler broke"}}));

  EXPECT_NO_THROW(p->cancel_progress(true));
  EXPECT_NO_THROW(p->terminate_progress());
  EXPECT_EQ(log->taken(),
            (Lines{{kLogLinkWarningKind, "Detaching from the display failed during a progress report: display closed"},
                   {kLogLinkWarningKind, "Ending the progress failed during a progress report: display closed"}}));
  set_log_link_root(previous);
}

TEST(ProgressGlobal, ProcessWideManagerIsShared) {
  auto m = get_progress_manager();
  EXPECT_EQ(m, get_progress_manager());
  auto p = new_progress("Loading project...", {}, 500);
  IProgressInstancePtr current;
  ASSERT_TRUE(get_current_progress(current));
  EXPECT_EQ(current, p);
  p->terminate_progress();
  EXPECT_FALSE(get_current_progress(current));
}

}  // namespace
}  // namespace qel
