// What the thumbnail tests share: a lavfi clip made once per build tree, a
// media cluster standing in for the real one (it reads its one file straight
// through FFmpeg), pictures made in memory, a fresh folder per test and
// waits on conditions other threads fulfil.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "filters/ffmpeg_loop_file.h"
#include "media/mm_interfaces.h"
#include "media/mm_thumb_objects.h"
#include "mm_fake_cluster.h"
#include "mm_test_file.h"
#include "picture/qelpicture_base.h"
#include "support/cached_fixture.h"
#include "support/ffmpeg_tool_runner.h"
#include "mm_fake_cluster.h"

namespace qel::test {

// clip.mkv: lavfi testsrc, 320x180, 5 frames a second, 20 s, a key frame
// every second (so a frame at any time is near).
inline std::string thumb_clip() {
  static const std::string dir =
      cached_fixture("media_thumbs", std::string(QEL_MEDIA_TEST_DIR) + "/make_thumb_fixture.sh");
  return dir + "/clip.mkv";
}

// A new empty folder inside the test program's temporary folder.
inline std::string new_thumb_folder() {
  static std::atomic<int> counter{0};
  const std::string path = fixture_dir() + "/thumbs" + std::to_string(++counter);
  std::filesystem::create_directories(path);
  return path;
}

// Waits (yielding) until the condition holds, at most a few seconds.
inline bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// An owned picture of that size and format with every byte set.
inline TQelPictureBase make_thumb_picture(int w, int h, AVPixelFormat fmt = AV_PIX_FMT_YUV420P, uint8_t fill = 128) {
  TQelPictureBase p;
  p.init();
  p.alloc(w, h, fmt);
  std::memset(p.buffer_base, fill, static_cast<size_t>(p.buffer_size));
  return p;
}

// What the fake clusters did, process-wide.
struct TFakeClusterCounters {
  std::atomic<int> made{0};
  std::atomic<int> decodes{0};
  std::atomic<int> closed{0};
  std::atomic<bool> hook_set_while_open{false};
  std::atomic<bool> hook_cleared_before_close{true};
};
inline TFakeClusterCounters& fake_cluster_counters() {
  static TFakeClusterCounters counters;
  return counters;
}

// A cluster of one file. As the source of a cluster thumb it answers a hash
// and a first file; as a thumb's temporary cluster it opens the file it was
// given and takes the first frame at or after the asked time. Behaviour
// switches let a test make it raise, or wait in the frame search until it is
// abandoned.
class TFakeCluster final : public TFakeMMCluster {
 public:
  TFakeCluster() { ++fake_cluster_counters().made; }
  TFakeCluster(std::string hash, std::string file) : Fhash(std::move(hash)), Ffile(std::move(file)) {}

  // Switches read by every fake cluster the factory makes.
  static inline std::atomic<bool> raise_in_search{false};
  static inline std::atomic<bool> wait_for_abandon{false};
  // Set while a fake cluster searches: the test's view of the thumb's state then.
  static inline std::function<void()> during_search;

  std::string Hash() override { return Fhash; }
  IMMSingletonPtr first_MM_Singleton() override {
    return Ffile.empty() ? nullptr : std::make_shared<TTestFile>(Ffile);
  }
  void set_allow_progress(bool value) override { Fallow_progress = value; }
  int32_t AddFileFromUri(const std::string& uri, int32_t, double) override {
    Ffile = uri;
    return 0;
  }
  // A thumb's cluster never shows a progress: left on, opening fails.
  bool open(bool) override {
    Floop = std::make_unique<TFFmpegLoopFile>(Ffile);
    // FFmpeg's own decoding threads are not instrumented for ThreadSanitizer.
    Floop->set_single_thread_decoding();
    Fopened = !Fallow_progress && Floop->open();
    if (Fhook) fake_cluster_counters().hook_set_while_open = true;
    return Fopened;
  }
  bool close(bool) override {
    if (Fhook) fake_cluster_counters().hook_cleared_before_close = false;
    ++fake_cluster_counters().closed;
    Floop.reset();
    return true;
  }
  void set_abandoner(const IAbandonPtr& hook) override { Fhook = hook; }
  bool getThumbAt(TQelPictureBase& picture, double position, double) override {
    ++fake_cluster_counters().decodes;
    if (during_search) during_search();
    if (raise_in_search) throw std::runtime_error("decoder crashed");
    if (wait_for_abandon) {
      while (!(Fhook && Fhook->is_abandoned())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return false;
    }
    if (!Fopened) return false;
    if (!std::isnan(position)) Floop->seek(position);
    TQelPictureBase frame;
    frame.init();
    while (Floop->next_picture(frame) == DECSTAT_DATA) {
      if (std::isnan(position) || frame.timestamp >= position - 1e-6) {
        const double ts = frame.timestamp;
        const bool copied = picture.CopyFrom(frame);
        picture.timestamp = ts;
        frame.free_data(true);
        return copied;
      }
      frame.free_data(true);
    }
    return false;
  }

 private:
  std::string Fhash;
  std::string Ffile;
  bool Fallow_progress = true;
  bool Fopened = false;
  IAbandonPtr Fhook;
  std::unique_ptr<TFFmpegLoopFile> Floop;
};

// Installs the fake clusters as the thumbs' temporary clusters while it lives.
class TFakeClusterFactoryScope {
 public:
  TFakeClusterFactoryScope() {
    TFakeCluster::raise_in_search = false;
    TFakeCluster::wait_for_abandon = false;
    TFakeCluster::during_search = nullptr;
    Fprevious = set_thumb_cluster_factory([] { return std::make_shared<TFakeCluster>(); });
  }
  ~TFakeClusterFactoryScope() {
    set_thumb_cluster_factory(Fprevious);
    TFakeCluster::raise_in_search = false;
    TFakeCluster::wait_for_abandon = false;
    TFakeCluster::during_search = nullptr;
  }

 private:
  TThumbClusterFactory Fprevious;
};

}  // namespace qel::test
