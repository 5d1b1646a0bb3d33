// The watched test in its child process: results and progress coming back, a
// hung child killed on time, an abort, a crashing child, and no child left
// behind. Timings are measured against bounds that leave room for a loaded
// machine; the measured values are printed.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "ffmpeg/ffmpeg_hw_test_thread.h"
#include "hw_test_fakes.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::HwRig;
using test::h264_vector;

// The kill must come within this much of its moment (the design aims at
// 100 ms; the bound leaves room for a busy two-core machine).
constexpr auto kKillSlack = std::chrono::milliseconds(600);

int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Keeps the progress reports; answers the abort query as told.
class Progress final : public IFFmpegCodecTestProgressCb {
 public:
  void progress(const AVFrame* frame, int32_t number, int32_t count) override {
    std::lock_guard lock(m_);
    frame_seen_ = frame_seen_ || frame != nullptr;
    last_ = number;
    target_ = count;
    ++reports_;
  }
  bool abort_requested(const IFFmpegHWCodecPtr& codec) override {
    std::lock_guard lock(m_);
    asked_for_ = codec;
    return abort_;
  }
  void set_abort(bool value) {
    std::lock_guard lock(m_);
    abort_ = value;
  }
  int32_t last() {
    std::lock_guard lock(m_);
    return last_;
  }
  int32_t target() {
    std::lock_guard lock(m_);
    return target_;
  }
  int32_t reports() {
    std::lock_guard lock(m_);
    return reports_;
  }
  bool frame_seen() {
    std::lock_guard lock(m_);
    return frame_seen_;
  }
  IFFmpegHWCodecPtr asked_for() {
    std::lock_guard lock(m_);
    return asked_for_;
  }

 private:
  std::mutex m_;
  bool abort_ = false;
  bool frame_seen_ = false;
  int32_t last_ = 0, target_ = 0, reports_ = 0;
  IFFmpegHWCodecPtr asked_for_;
};

class HwTestChild : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(test::child_processes().empty()) << "a test child was left behind";
  }
};

TEST_F(HwTestChild, TheResultAndTheProgressComeBack) {
  HwRig rig;
  rig.set_device_name(test::kSoftwareDevice);
  auto codec = rig.add_h264();
  auto progress = std::make_shared<Progress>();
  TFFmpegHWTestVector v = h264_vector(rig.sample_link("h264_300.mkv"), 320, 240, 250);
  v.tag = 42;
  v.index = 3;

  TFFmpegTestThread thread(codec);
  EXPECT_EQ(thread.do_test(v, 30000, progress), 1);
  EXPECT_EQ(v.test_result, 1);
  EXPECT_EQ(v.nb_frames, 250);
  EXPECT_GT(v.completion_time, 0);
  EXPECT_EQ(v.log_path, rig.folder + "/VAAPI_dev#0_videotest_h264_320x240_yuv420p.log");
  EXPECT_TRUE(fs::exists(v.log_path)) << "the child wrote the test's log";
  EXPECT_EQ(v.tag, 42) << "what the child never sees stays";
  EXPECT_EQ(v.index, 3);
  EXPECT_GE(progress->last(), 250);
  EXPECT_EQ(progress->target(), 250);
  EXPECT_GE(progress->reports(), 1);
  EXPECT_FALSE(progress->frame_seen()) << "frames stay in the child";
  EXPECT_EQ(progress->asked_for(), codec) << "the abort query names the codec under test";
  EXPECT_FALSE(thread.kill()) << "nothing left to kill";

  // A failing test's code and hint come back the same way.
  TFFmpegHWTestVector short_sample = h264_vector(rig.sample_link("h264_100.mkv"), 320, 240, 250);
  EXPECT_EQ(codec->test_run(short_sample, false, 0, nullptr), AVERROR_EOF);
  EXPECT_EQ(short_sample.test_result, AVERROR_EOF);
  EXPECT_EQ(short_sample.hint, "Test failed after 100 frame(s) decoded. Error : DFB9B0BB (End of file)");
}

TEST_F(HwTestChild, AHungTestIsKilledAfterFiveSeconds) {
  HwRig rig;
  rig.set_device_name(test::kHangingDevice);
  auto codec = rig.add_h264();
  TFFmpegHWTestVector v = h264_vector(rig.sample_link("h264_100.mkv"), 320, 240, 10);
  v.hint = "before";
  // A limit below 5000 ms, 0 included, becomes 5000 ms.
  const auto start = Clock::now();
  EXPECT_EQ(codec->test_run(v, false, 1000, nullptr), -4);
  const int64_t elapsed = ms_since(start);
  RecordProperty("kill_latency_ms", static_cast<int>(elapsed - 5000));
  std::printf("hung test ended after %lld ms (kill latency %lld ms)\n", static_cast<long long>(elapsed),
              static_cast<long long>(elapsed - 5000));
  EXPECT_GE(elapsed, 5000);
  EXPECT_LT(elapsed, 5000 + kKillSlack.count());
  EXPECT_EQ(v.test_result, -4);
  EXPECT_EQ(v.hint, "before") << "the child wrote nothing back";
}

TEST_F(HwTestChild, AnAbortStopsAHungTestAtOnce) {
  HwRig rig;
  rig.set_device_name(test::kHangingDevice);
  auto codec = rig.add_h264();
  auto progress = std::make_shared<Progress>();
  TFFmpegHWTestVector v = h264_vector(rig.sample_link("h264_100.mkv"), 320, 240, 10);
  TFFmpegTestThread thread(codec);
  // Let the child reach its hang before the abort is answered.
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    progress->set_abort(true);
  });
  const auto start = Clock::now();
  // A limit that never expires: only the abort can end it.
  EXPECT_EQ(thread.do_test(v, 0xFFFFFFFF, progress), -4);
  const int64_t elapsed = ms_since(start);
  later.join();
  std::printf("aborted test ended %lld ms after the abort\n", static_cast<long long>(elapsed - 300));
  EXPECT_GE(elapsed, 300);
  EXPECT_LT(elapsed, 300 + kKillSlack.count());
  EXPECT_EQ(v.test_result, -4);
}

TEST_F(HwTestChild, AChildThatDiesGivesAnExternalError) {
  struct Row {
    const char* device;
    const char* hint;
  };
  for (const Row& r : {Row{test::kCrashingDevice, "Test process ended by signal 11 (SIGSEGV) without a result"},
                       Row{test::kExitingDevice, "Test process ended with exit code 3 without a result"}}) {
    HwRig rig;
    rig.set_device_name(r.device);
    auto codec = rig.add_h264();
    TFFmpegHWTestVector v = h264_vector(rig.sample_link("h264_100.mkv"), 320, 240, 10);
    EXPECT_EQ(codec->test_run(v, false, 30000, nullptr), AVERROR_EXTERNAL) << r.device;
    EXPECT_EQ(v.test_result, AVERROR_EXTERNAL) << r.device;
    EXPECT_EQ(v.support(), EHWSupport::unsupported);
    EXPECT_EQ(v.hint, r.hint);
  }
}

TEST_F(HwTestChild, ATestChildStartsNoTestOfItsOwn) {
  HwRig rig;
  rig.set_device_name(test::kSoftwareDevice);
  auto codec = rig.add_h264();
  TFFmpegHWTestVector v = h264_vector(rig.sample_link("h264_100.mkv"), 320, 240, 10);
  ::setenv("QEL_HW_TEST_CHILD", "1", 1);
  const int32_t result = codec->test_run(v, false, 30000, nullptr);
  ::unsetenv("QEL_HW_TEST_CHILD");
  EXPECT_EQ(result, AVERROR_EXTERNAL);
  EXPECT_EQ(v.hint, "No hardware test starts inside a test process");
}

TEST(HwTestChildMain, ServesOnlyItsSwitch) {
  char program[] = "test_ffmpeg";
  char other[] = "--gtest_list_tests";
  char child_switch[] = "--qel-hw-test-child";
  char broken[] = "{not json";
  char* plain[] = {program, other, nullptr};
  EXPECT_EQ(hw_test_child_main(2, plain), std::nullopt);
  char* alone[] = {program, nullptr};
  EXPECT_EQ(hw_test_child_main(1, alone), std::nullopt);
  char* bad[] = {program, child_switch, broken, nullptr};
  EXPECT_EQ(hw_test_child_main(3, bad), 2) << "a request that does not read";
}

}  // namespace
}  // namespace qel
