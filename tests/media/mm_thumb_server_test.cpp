// The thumbnail server: its states as a client sees them, the run queue's
// order, stop and restart, client notices (state notices on the changing
// thread, thumb notices through the main thread's pump), registration and
// look-up, the memory limit on scaled copies and the cache folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "core/rtl_datetime.h"
#include "media/mm_thumb_objects.h"
#include "os/main_dispatcher.h"
#include "picture/qelpicture_helpers.h"
#include "thumb_test_support.h"

namespace qel {
namespace {

using test::TFakeCluster;
using test::TFakeClusterFactoryScope;
using test::make_thumb_picture;
using test::wait_for;

constexpr double kNoTime = std::numeric_limits<double>::quiet_NaN();

// Records what a client hears, and may raise or act from a callback.
class TRecordingClient final : public IThumbClient {
 public:
  void OnGetThumbServerStateChanged(IThumbServer& aServer, eThumbServerState) override {
    const eThumbServerState now = aServer.state();
    {
      std::lock_guard lock(m_);
      states_.push_back(now);
    }
    if (raise_on_state) throw std::runtime_error("state client failed");
    if (on_state) on_state(aServer, now);
  }
  void OnGetThumbFetchStateChanged(IThumbServer&, const IThumbPtr& aThumb, eThumbFetchState old_state) override {
    {
      std::lock_guard lock(m_);
      notices_.push_back({aThumb, old_state, std::this_thread::get_id()});
    }
    if (raise_on_notice) throw std::runtime_error("notice client failed");
  }

  struct TNotice {
    IThumbPtr thumb;
    eThumbFetchState old_state;
    std::thread::id thread;
  };
  std::vector<eThumbServerState> states() const {
    std::lock_guard lock(m_);
    return states_;
  }
  std::vector<TNotice> notices() const {
    std::lock_guard lock(m_);
    return notices_;
  }
  void forget() {
    std::lock_guard lock(m_);
    states_.clear();
    notices_.clear();
  }

  bool raise_on_state = false;
  bool raise_on_notice = false;
  std::function<void(IThumbServer&, eThumbServerState)> on_state;

 private:
  mutable std::mutex m_;
  std::vector<eThumbServerState> states_;
  std::vector<TNotice> notices_;
};

// A loading function that fills a small picture and counts its calls.
TThumbLoadingFunction counting_loader(std::atomic<int>& calls) {
  return [&calls](const IThumbPtr&, const std::string&, TQelPictureBase& p) {
    ++calls;
    p = make_thumb_picture(64, 36);
    return true;
  };
}

bool wait_for_state(IThumbServer& server, eThumbServerState state) {
  return wait_for([&] { return server.state() == state; });
}

// The state is set before the clients are told: wait for the telling.
bool wait_until_told(const TRecordingClient& client, eThumbServerState state) {
  return wait_for([&] {
    const auto states = client.states();
    return !states.empty() && states.back() == state;
  });
}

bool wait_for_thumb(const IThumbPtr& thumb, eThumbFetchState state) {
  return wait_for([&] { return thumb->state() == state; });
}

using ServerState = eThumbServerState;
using F = eThumbFetchState;

// ---------------------------------------------------------------------------
// The worker and its states (also run under ThreadSanitizer)

TEST(ThumbServerThreads, AClientSeesTheStatesOfAStartAFetchAndAStop) {
  auto server = std::make_shared<TThumbServer>();
  auto client = std::make_shared<TRecordingClient>();
  ASSERT_TRUE(server->register_client(client));
  EXPECT_FALSE(server->register_client(client));
  EXPECT_FALSE(server->is_running());
  ASSERT_TRUE(server->start());
  EXPECT_TRUE(server->start()) << "already running";
  std::atomic<int> calls{0};
  IThumbPtr thumb = server->CreateThumbFromLoadFunc("a", counting_loader(calls), true);
  ASSERT_TRUE(wait_for([&] { return client->states().size() == 3; }));
  EXPECT_TRUE(server->is_running());
  EXPECT_TRUE(server->stop(false));
  ASSERT_TRUE(wait_until_told(*client, ServerState::disabled));
  EXPECT_EQ(client->states(), (std::vector<ServerState>{ServerState::waiting, ServerState::working, ServerState::waiting, ServerState::stopping, ServerState::disabled}));
  EXPECT_EQ(thumb->state(), F::available);
  EXPECT_TRUE(server->stop(false)) << "nothing to stop";
  main_dispatcher().pump();
}

TEST(ThumbServerThreads, StartIsRefusedWhileStoppingAndAcceptedOnceDisabled) {
  auto server = std::make_shared<TThumbServer>();
  auto client = std::make_shared<TRecordingClient>();
  std::atomic<int> start_while_stopping{-1};
  client->on_state = [&](IThumbServer& s, eThumbServerState now) {
    if (now == ServerState::stopping) start_while_stopping = s.start() ? 1 : 0;
  };
  server->register_client(client);
  ASSERT_TRUE(server->start());
  ASSERT_TRUE(server->stop(false));
  EXPECT_EQ(start_while_stopping.load(), 0);
  ASSERT_TRUE(wait_for_state(*server, ServerState::disabled));
  EXPECT_TRUE(server->start());
  EXPECT_TRUE(server->stop(false));
}

TEST(ThumbServerThreads, FetchesFollowFrontAndBackQueuing) {
  TFakeClusterFactoryScope clusters;
  auto server = std::make_shared<TThumbServer>();
  server->set_cache_path(test::new_thumb_folder());
  std::mutex order_lock;
  std::vector<std::string> order;
  auto note = [&](const std::string& name) {
    std::lock_guard lock(order_lock);
    order.push_back(name);
  };
  auto loader = [&](const IThumbPtr&, const std::string& id, TQelPictureBase& p) {
    note(id);
    if (id == "e") throw std::runtime_error("loader failed");
    p = make_thumb_picture(32, 18);
    return true;
  };
  TFakeCluster::during_search = [&] { note("c"); };
  auto source = std::make_shared<TFakeCluster>("0123456789ABCDEF0123456789ABCDEF", test::thumb_clip());

  // Queued while the server is disabled; the worker takes them in order.
  IThumbPtr a = server->CreateThumbFromLoadFunc("a", loader, true);        // a
  IThumbPtr b = server->CreateThumbFromLoadFunc("b", loader, true);        // a b
  IThumbPtr c = server->FindOrAddThumbFromCluster(source, 2.0, true);      // c a b
  IThumbPtr d = server->CreateThumbFromLoadFunc("d", loader, false);
  EXPECT_EQ(d->state(), F::idle);
  EXPECT_TRUE(server->queue_thumb(d, false, true));                        // d c a b
  EXPECT_EQ(server->FindOrAddThumbFromCluster(source, 2.0, true), c);      // c d a b
  IThumbPtr e = server->CreateThumbFromLoadFunc("e", loader, true);        // c d a b e
  IThumbPtr f = server->CreateThumbFromLoadFunc("f", loader, true);        // c d a b e f
  EXPECT_EQ(a->state(), F::queued);
  EXPECT_FALSE(server->queue_thumb(nullptr, true, true));

  ASSERT_TRUE(server->start());
  ASSERT_TRUE(wait_for_thumb(f, F::available));
  EXPECT_EQ(order, (std::vector<std::string>{"c", "d", "a", "b", "e", "f"}));
  EXPECT_EQ(c->state(), F::available);
  EXPECT_EQ(e->state(), F::unavailable) << "a raising loader ends its thumb, not the worker";
  server->stop(false);
  main_dispatcher().pump();
}

TEST(ThumbServerThreads, StopReturnsQueuedThumbsToIdleAndAbandonsTheRunningOne) {
  auto server = std::make_shared<TThumbServer>();
  std::atomic<bool> busy_started{false};
  IThumbPtr busy = server->CreateThumbFromLoadFunc(
      "busy",
      [&](const IThumbPtr& t, const std::string&, TQelPictureBase&) {
        busy_started = true;
        auto hook = std::dynamic_pointer_cast<IAbandon>(t);
        wait_for([&] { return hook->is_abandoned(); });
        return false;
      },
      true);
  ASSERT_TRUE(server->start());
  ASSERT_TRUE(wait_for([&] { return busy_started.load(); }));
  EXPECT_EQ(busy->state(), F::fetching);
  std::atomic<int> calls{0};
  IThumbPtr x = server->CreateThumbFromLoadFunc("x", counting_loader(calls), true);
  IThumbPtr y = server->CreateThumbFromLoadFunc("y", counting_loader(calls), true);
  EXPECT_EQ(x->state(), F::queued);
  EXPECT_TRUE(server->stop(false));
  EXPECT_EQ(busy->state(), F::unavailable) << "abandoned, and waited for";
  EXPECT_EQ(x->state(), F::idle);
  EXPECT_EQ(y->state(), F::idle);
  EXPECT_EQ(calls.load(), 0);

  // Queuing after a stop (until the next start) is refused and leaves the thumb idle.
  IThumbPtr late = server->CreateThumbFromLoadFunc("late", counting_loader(calls), false);
  EXPECT_TRUE(server->queue_thumb(late, false, false));
  EXPECT_EQ(late->state(), F::idle);
  ASSERT_TRUE(wait_for_state(*server, ServerState::disabled));
  ASSERT_TRUE(server->start());
  server->queue_thumb(x, false, false);
  EXPECT_TRUE(wait_for_thumb(x, F::available));
  server->stop(false);
  main_dispatcher().pump();
}

TEST(ThumbServerThreads, ThumbNoticesArriveOnlyThroughTheMainThreadsPump) {
  auto server = std::make_shared<TThumbServer>();
  auto client = std::make_shared<TRecordingClient>();
  server->register_client(client);
  main_dispatcher().pump();
  std::atomic<int> calls{0};
  ASSERT_TRUE(server->start());
  IThumbPtr thumb = server->CreateThumbFromLoadFunc("a", counting_loader(calls), true);
  ASSERT_TRUE(wait_for_thumb(thumb, F::available));
  ASSERT_TRUE(wait_for([&] { return main_dispatcher().pending_count() >= 2; }));
  EXPECT_TRUE(client->notices().empty()) << "posted, not delivered on the worker";
  main_dispatcher().pump();
  auto notices = client->notices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].old_state, F::queued);
  EXPECT_EQ(notices[1].old_state, F::fetching);
  for (const auto& n : notices) {
    EXPECT_EQ(n.thumb, thumb);
    EXPECT_EQ(n.thread, std::this_thread::get_id());
  }

  // An available thumb queued again is only told about again, with force.
  client->forget();
  EXPECT_TRUE(server->queue_thumb(thumb, false, false));
  EXPECT_TRUE(server->queue_thumb(thumb, true, false));
  ASSERT_TRUE(wait_for([&] {
    main_dispatcher().pump();
    return !client->notices().empty();
  }));
  EXPECT_EQ(client->notices()[0].old_state, F::available);
  EXPECT_EQ(calls.load(), 1) << "no second load";
  server->stop(false);
  main_dispatcher().pump();
}

TEST(ThumbServerThreads, RaisingClientsAreDroppedAndTheOthersStillTold) {
  auto server = std::make_shared<TThumbServer>();
  auto raises_on_state = std::make_shared<TRecordingClient>();
  raises_on_state->raise_on_state = true;
  auto raises_on_notice = std::make_shared<TRecordingClient>();
  raises_on_notice->raise_on_notice = true;
  auto steady = std::make_shared<TRecordingClient>();
  for (const auto& c : {raises_on_state, raises_on_notice, steady}) server->register_client(c);
  main_dispatcher().pump();
  ASSERT_TRUE(server->start());
  std::atomic<int> calls{0};
  IThumbPtr thumb = server->CreateThumbFromLoadFunc("a", counting_loader(calls), true);
  ASSERT_TRUE(wait_for_thumb(thumb, F::available));
  ASSERT_TRUE(wait_for([&] { return main_dispatcher().pending_count() >= 2; }));
  main_dispatcher().pump();
  server->stop(false);
  ASSERT_TRUE(wait_until_told(*steady, ServerState::disabled));
  EXPECT_EQ(raises_on_state->states().size(), 1u) << "dropped after the first state notice";
  EXPECT_EQ(raises_on_notice->notices().size(), 1u) << "dropped after the first thumb notice";
  EXPECT_EQ(steady->notices().size(), 2u);
  EXPECT_FALSE(server->unregister_client(raises_on_state));
  EXPECT_FALSE(server->unregister_client(raises_on_notice));
  EXPECT_TRUE(server->unregister_client(steady));
}

TEST(ThumbServerThreads, TheServersEndJoinsItsWorker) {
  std::weak_ptr<TThumbServer> gone;
  {
    auto server = std::make_shared<TThumbServer>();
    server->register_client(std::make_shared<TRecordingClient>());
    gone = server;
    std::atomic<int> calls{0};
    ASSERT_TRUE(server->start());
    IThumbPtr thumb = server->CreateThumbFromLoadFunc("a", counting_loader(calls), true);
    ASSERT_TRUE(wait_for_thumb(thumb, F::available));
  }
  EXPECT_TRUE(gone.expired());
  main_dispatcher().pump();  // notices of a server that is gone do nothing
}

TEST(ThumbServerThreads, FiveHundredStartQueueStopCycles) {
  auto server = std::make_shared<TThumbServer>();
  auto client = std::make_shared<TRecordingClient>();
  server->register_client(client);
  std::atomic<int> calls{0};
  std::vector<IThumbPtr> thumbs;
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(wait_for([&] { return server->start(); })) << i;
    thumbs.push_back(server->CreateThumbFromLoadFunc("t" + std::to_string(i), counting_loader(calls), true));
    server->stop(false);
    if (i % 50 == 0) main_dispatcher().pump();
  }
  ASSERT_TRUE(wait_until_told(*client, ServerState::disabled));
  main_dispatcher().pump();
  for (const IThumbPtr& t : thumbs) {
    const F s = t->state();
    EXPECT_TRUE(s == F::idle || s == F::available || s == F::unavailable) << static_cast<int>(s);
  }
}

// ---------------------------------------------------------------------------
// Registration and look-up

TEST(ThumbServer, RequestsForAKnownThumbReturnIt) {
  TFakeClusterFactoryScope clusters;
  auto server = std::make_shared<TThumbServer>();
  const std::string key = "0123456789ABCDEF0123456789ABCDEF";
  auto source = std::make_shared<TFakeCluster>(key, "/media/a.mkv");
  IThumbPtr first = server->FindOrAddThumbFromCluster(source, kNoTime, false);
  IThumbPtr again = server->FindOrAddThumbFromCluster(source, kNoTime, true);
  EXPECT_EQ(first, again);
  EXPECT_EQ(first->state(), F::idle) << "an idle thumb asked again is not queued";
  IThumbPtr found;
  EXPECT_TRUE(server->find_thumb(key, found));
  EXPECT_EQ(found, first);
  EXPECT_TRUE(server->find_thumb("/media/a.mkv", found));
  EXPECT_NE(server->FindOrAddThumbFromCluster(source, 1.0, false), first) << "another time";

  IThumbPtr url = server->CreateThumbFromUrl("/media/b.mkv", 5.0, false);
  EXPECT_EQ(server->CreateThumbFromUrl("/media/b.mkv", 15.0, false), url) << "the time is not compared";
  std::atomic<int> calls{0};
  IThumbPtr loaded = server->CreateThumbFromLoadFunc("id", counting_loader(calls), false);
  EXPECT_EQ(server->CreateThumbFromLoadFunc("id", counting_loader(calls), false), loaded);

  // Nothing is registered under the empty key: a cluster without a file gets
  // a thumb of its own, never another thumb without a key.
  EXPECT_FALSE(server->find_thumb("", found));
  EXPECT_EQ(found, nullptr);
  auto no_file = std::make_shared<TFakeCluster>(key, "");
  IThumbPtr blank = server->FindOrAddThumbFromCluster(no_file, 1.0, false);
  EXPECT_NE(blank, url);
  EXPECT_NE(blank, loaded);

  server->clear();
  EXPECT_FALSE(server->find_thumb(key, found));
  EXPECT_NE(server->FindOrAddThumbFromCluster(source, kNoTime, false), first);
}

// ---------------------------------------------------------------------------
// Memory limit

// A thumb that reports made-up copies and records which ones it was asked
// to drop.
class TSizedThumb final : public TThumb {
 public:
  TSizedThumb(std::string name, std::vector<std::pair<TDateTime, int64_t>> copies)
      : name_(std::move(name)), copies_(std::move(copies)) {}
  std::string url() override { return name_; }
  std::string hash() override { return name_ + ".hash"; }
  std::vector<TThumbSizedRec> list_content() override {
    std::vector<TThumbSizedRec> records;
    for (size_t i = 0; i < copies_.size(); ++i)
      if (!dropped(key(i))) records.push_back({shared_from_this(), key(i), copies_[i].first, copies_[i].second});
    return records;
  }
  bool clear_content(const std::string& k) override {
    dropped_.push_back(k);
    return true;
  }
  std::string key(size_t i) const { return name_ + std::to_string(i); }
  bool dropped(const std::string& k) const { return std::find(dropped_.begin(), dropped_.end(), k) != dropped_.end(); }
  std::vector<std::string> dropped_;

 private:
  std::string name_;
  std::vector<std::pair<TDateTime, int64_t>> copies_;
};

TEST(ThumbServer, CopiesAboveTheLimitGoOldestFirst) {
  constexpr int64_t kLimit = 268435456;
  constexpr int64_t k100MiB = 104857600;
  const int64_t rest = kLimit - 2 * k100MiB;
  {
    auto server = std::make_shared<TThumbServer>();
    auto a = std::make_shared<TSizedThumb>("a", std::vector<std::pair<TDateTime, int64_t>>{{1, k100MiB}, {3, k100MiB}});
    auto b = std::make_shared<TSizedThumb>("b", std::vector<std::pair<TDateTime, int64_t>>{{2, rest}});
    server->add_thumb(a);
    server->add_thumb(b);
    EXPECT_EQ(server->list_content().size(), 3u) << "each thumb once, though registered twice";
    EXPECT_EQ(server->check_memory_usage(), 0) << "exactly at the limit";
    EXPECT_TRUE(a->dropped_.empty() && b->dropped_.empty());
  }
  {
    auto server = std::make_shared<TThumbServer>();
    auto a = std::make_shared<TSizedThumb>("a", std::vector<std::pair<TDateTime, int64_t>>{{1, k100MiB}, {3, k100MiB}});
    auto b = std::make_shared<TSizedThumb>("b", std::vector<std::pair<TDateTime, int64_t>>{{2, rest + 1}});
    server->add_thumb(a);
    server->add_thumb(b);
    EXPECT_EQ(server->check_memory_usage(), 1) << "one byte over";
    EXPECT_EQ(a->dropped_, (std::vector<std::string>{"a0"}));
    EXPECT_TRUE(b->dropped_.empty());
  }
  {
    // Copies that were never used (rectangle copies) go before the rest, and
    // dropping goes on until the total is at or below the limit.
    auto server = std::make_shared<TThumbServer>();
    auto a = std::make_shared<TSizedThumb>(
        "a", std::vector<std::pair<TDateTime, int64_t>>{{5, k100MiB}, {0, k100MiB}, {4, k100MiB}, {6, k100MiB}});
    server->add_thumb(a);
    EXPECT_EQ(server->check_memory_usage(), 2);
    EXPECT_EQ(a->dropped_, (std::vector<std::string>{"a1", "a2"}));
  }
  EXPECT_EQ(TThumbSizedRecComparer::Compare({nullptr, "", 1, 0}, {nullptr, "", 2, 0}), -1);
  EXPECT_EQ(TThumbSizedRecComparer::Compare({nullptr, "", 2, 0}, {nullptr, "", 2, 0}), 0);
  EXPECT_EQ(TThumbSizedRecComparer::Compare({nullptr, "", 3, 0}, {nullptr, "", 2, 0}), 1);
}

// ---------------------------------------------------------------------------
// The cache folder

TEST(ThumbServer, TheCacheFolderDefaultsToTheUsersCacheAndExpandsNames) {
  const char* old = std::getenv("XDG_CACHE_HOME");
  const std::string saved = old ? old : "";
  const std::string folder = test::new_thumb_folder();
  setenv("XDG_CACHE_HOME", folder.c_str(), 1);
  EXPECT_EQ(TThumbServer().cache_path(), folder + "/Qel/qelthumbs");
  if (old)
    setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CACHE_HOME");

  auto server = std::make_shared<TThumbServer>();
  setenv("QEL_THUMB_TEST_CACHE", folder.c_str(), 1);
  server->set_cache_path("%QEL_THUMB_TEST_CACHE%/named");
  TQelPictureBase p = make_thumb_picture(16, 16);
  EXPECT_TRUE(server->save_cache_picture("k.qelthumb", p));
  p.free_data(true);
  EXPECT_TRUE(std::filesystem::exists(folder + "/named/k.qelthumb"));
  std::unique_ptr<TStream> stream;
  EXPECT_TRUE(server->open_cache_stream("k.qelthumb", stream));
  ASSERT_NE(stream, nullptr);
  EXPECT_FALSE(server->open_cache_stream("none.qelthumb", stream));
  EXPECT_EQ(stream, nullptr);
  unsetenv("QEL_THUMB_TEST_CACHE");
}

// A file whose three times all lie before the limit goes; one made after it
// stays. The kernel stamps files from a coarse clock, hence the margins.
TEST(ThumbServer, WipeCacheDeletesFilesOlderThanTheLimit) {
  auto server = std::make_shared<TThumbServer>();
  const std::string folder = test::new_thumb_folder();
  server->set_cache_path(folder);
  auto touch = [&](const std::string& name) { std::ofstream(folder + "/" + name) << "x"; };
  touch("old.qelthumb");
  touch("old.other");
  std::filesystem::create_directory(folder + "/dir.qelthumb");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const TDateTime limit = Now() - 0.03 / 86400;
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  touch("new.qelthumb");

  EXPECT_EQ(server->wipe_cache(0), 0) << "every file is younger than the limit 0";
  EXPECT_EQ(server->wipe_cache(-1), 0) << "a day before now";
  EXPECT_EQ(server->wipe_cache(limit), 1);
  EXPECT_FALSE(std::filesystem::exists(folder + "/old.qelthumb"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/new.qelthumb"));
  EXPECT_EQ(server->wipe_cache(Now() + 1), 1) << "a future limit empties the folder";
  EXPECT_FALSE(std::filesystem::exists(folder + "/new.qelthumb"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/old.other"));
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/dir.qelthumb"));
  server->set_cache_path(folder + "/missing");
  EXPECT_EQ(server->wipe_cache(Now() + 1), 0);
}

TEST(ThumbServer, DefaultPicturesComeFromPictureStreamFiles) {
  auto server = std::make_shared<TThumbServer>();
  const std::string folder = test::new_thumb_folder();
  std::unique_ptr<TQelGraphic> gfx;
  EXPECT_FALSE(server->default_picture(F::idle, {}, gfx)) << "no path";
  server->setdefault_pathes(F::unavailable, folder + "/missing.qel");
  EXPECT_FALSE(server->default_picture(F::unavailable, {}, gfx));
  std::ofstream(folder + "/broken.qel") << "not a picture";
  server->setdefault_pathes(F::queued, folder + "/broken.qel");
  EXPECT_FALSE(server->default_picture(F::queued, {}, gfx));
  EXPECT_EQ(gfx, nullptr);

  TQelPictureBase p = make_thumb_picture(48, 27, AV_PIX_FMT_BGRA, 77);
  ASSERT_TRUE(p.SaveToFile(folder + "/ok.qel", VGF_BZIP));
  p.free_data(true);
  server->setdefault_pathes(F::fetching, folder + "/ok.qel");
  EXPECT_EQ(server->getdefault_pathes(F::fetching), folder + "/ok.qel");
  ASSERT_TRUE(server->default_picture(F::fetching, {}, gfx));
  ASSERT_NE(gfx, nullptr);
  EXPECT_EQ(gfx->Width(), 48);
  EXPECT_EQ(gfx->Picture().data[0][0], 77);
}

TEST(ThumbServer, OneServerForTheProcess) {
  IThumbServerPtr server = GetThumbServer();
  EXPECT_EQ(server, GetThumbServer());
  EXPECT_EQ(server->max_dimension(), (TSize32{}));
  server->set_max_dimension({320, 200});
  EXPECT_EQ(server->max_dimension(), (TSize32{320, 200}));
  server->set_max_dimension({});
}

}  // namespace
}  // namespace qel
