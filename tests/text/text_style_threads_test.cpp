// Change reports from several threads on one style (run under TSan too).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "os/main_dispatcher.h"
#include "text/text_typesettings.h"

using namespace qel;

// Eight threads report on one style whose handler, like one that updates a
// window, waits for the main thread; the main thread meanwhile edits the same
// style. Handlers run outside the style's monitor, so everyone finishes.
TEST(StyleReports, HandlerWaitingForTheMainThreadWhileItEditsTheStyle) {
  TMainDispatcher dispatcher;
  TTypeSettingList list;
  TTypeSettingEntry* style = list.Add();
  const std::thread::id main_id = std::this_thread::get_id();
  std::atomic<int> worker_reports{0}, main_reports{0}, hook_reports{0}, timeouts{0};
  list.OnChanged = [&](TTypeSettingEntry*, const std::string&) { ++hook_reports; };
  style->SetOnChanged([&](TTypeSettingEntry* sender, const std::string& props) {
    if (std::this_thread::get_id() == main_id) {
      ++main_reports;
      return;
    }
    EXPECT_EQ("Worker", props);
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> edited = done->get_future();
    dispatcher.post([sender, done] {
      sender->SetAngle(sender->Angle() + 1);
      done->set_value();
    });
    // A deadlock shows as a time-out here rather than a hung test: after the
    // first one nobody waits any more (the edits still run once the main
    // thread gets through).
    if (timeouts.load() == 0 && edited.wait_for(std::chrono::seconds(5)) != std::future_status::ready) ++timeouts;
    ++worker_reports;
  });

  constexpr int kThreads = 8;
  constexpr int kReportsPerThread = 25;
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kReportsPerThread; ++i) style->PropChanged("Worker");
      ++finished;
    });
  int own_edits = 0;
  while (finished.load() < kThreads) {
    style->SetLineSpacing(++own_edits);
    dispatcher.wait(5);
    dispatcher.pump();
  }
  for (auto& t : threads) t.join();
  dispatcher.pump();

  EXPECT_EQ(0, timeouts.load());
  EXPECT_EQ(kThreads * kReportsPerThread, worker_reports.load());
  EXPECT_EQ(kThreads * kReportsPerThread, static_cast<int>(style->Angle()));
  // Every edit of the main thread reported there: its own and the handlers' ones.
  EXPECT_EQ(own_edits + kThreads * kReportsPerThread, main_reports.load());
  EXPECT_EQ(own_edits + 2 * kThreads * kReportsPerThread, hook_reports.load());
  EXPECT_TRUE(list.Modified());
}

// Batches opened and closed from several threads: every report lands either
// in a delivered batch or on its own, none is lost.
TEST(StyleReports, BatchesFromSeveralThreadsLoseNothing) {
  TTypeSettingEntry style;
  std::atomic<int> names{0};
  style.SetOnChanged([&](TTypeSettingEntry*, const std::string& props) {
    int n = 1;
    for (char c : props) n += c == ',';
    names += n;
  });
  constexpr int kThreads = 8;
  constexpr int kBatches = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kBatches; ++i) {
        style.beginupdate();
        style.PropChanged("A");
        style.PropChanged("B");
        style.endupdate();
        style.PropChanged("C");
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(kThreads * kBatches * 3, names.load());
  EXPECT_EQ("", style.ModifiedProps());
}
