// The watermark stage: a picture file drawn where its size and position
// say, opacity from A and func_A, visibility and blinking by time, text
// placeholders, expressions that do not parse, files that do not open, and
// the chain's configuration text.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <atomic>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "core/log_link.h"
#include "ffmpeg_loop_file.h"
#include "filters/U_ImgFilterBase.h"
#include "filters/vfilter_video_watermark.h"
#include "image_test_support.h"
#include "text/text_typesettings.h"

namespace qel {
namespace {

const std::string& fixture() {
  static const std::string folder =
      test::cached_fixture("video_loop_files", std::string(QEL_FILTERS_TEST_DIR) + "/make_loop_fixture.sh");
  return folder;
}

// The media model's file for the loop provider, here straight over FFmpeg.
class TWatermarkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(fixture().empty());
    Fprevious = set_loop_video_file_factory(
        [](const std::string& name) { return std::make_shared<test::TFFmpegLoopFile>(name); });
  }
  void TearDown() override { set_loop_video_file_factory(Fprevious); }

 private:
  TLoopVideoFileFactory Fprevious;
};

// Flat grey yuv420p with square pixels at the time stamp.
TQelPictureBase grey_frame(int32_t w, int32_t h, double timestamp) {
  TQelPictureBase p = test::make_picture(w, h);
  for (int32_t n = 0; n < 3; ++n)
    for (int32_t r = 0; r < picture_plane_rows(p, n); ++r)
      std::memset(picture_row(p, n, r), 128, static_cast<size_t>(picture_plane_bytes(p, n)));
  p.pixel_aspect_ratio = 1;
  p.color_range = AVCOL_RANGE_MPEG;
  p.colorspace = AVCOL_SPC_BT709;
  p.timestamp = timestamp;
  return p;
}

// Warnings the filters leave in the log while it lives.
class TLogCapture {
 public:
  TLogCapture() {
    auto link = std::make_shared<TLink>();
    Flink = link;
    Fprevious = set_log_link_root([link] { return link; });
  }
  ~TLogCapture() { set_log_link_root(Fprevious); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(Flink->lock);
    return Flink->lines;
  }

 private:
  struct TLink final : ILogGroupLink {
    ILogGroupLinkPtr new_group() override { return nullptr; }
    void AddLogText(std::string_view) override {}
    void AddLog(uint8_t, std::string_view text) override {
      std::lock_guard l(lock);
      lines.emplace_back(text);
    }
    void stop() override {}
    mutable std::mutex lock;
    std::vector<std::string> lines;
  };
  std::shared_ptr<TLink> Flink;
  TLogRootProvider Fprevious;
};

TEST_F(TWatermarkTest, PictureFileWithDefaultsCoversItsRectangleOnly) {
  TVideo_Watermark wm;
  wm.set_image(fixture() + "/half.png");
  ASSERT_TRUE(wm.Enabled());
  ASSERT_NE(nullptr, wm.video_stamp());
  TQelPictureBase in = grey_frame(1920, 1080, 0);
  TQelPictureBase out = in;
  ASSERT_EQ(prOk, wm.process(in, out, nullptr));
  // w = 1920 x 0.5, h = 1920 / 2 x 1 x 0.5, centred.
  const TRect32 expected{480, 300, 1440, 780};
  EXPECT_EQ(expected, wm.output_rect());
  EXPECT_EQ(255, wm.watermark_alpha());
  int32_t unchanged_inside = 0, changed_outside = 0;
  for (int32_t y = 0; y < 1080; ++y) {
    const uint8_t* row = picture_row(out, 0, y);
    for (int32_t x = 0; x < 1920; ++x) {
      const bool inside = x >= 480 && x < 1440 && y >= 300 && y < 780;
      if (inside && row[x] == 128) ++unchanged_inside;
      if (!inside && row[x] != 128) ++changed_outside;
    }
  }
  EXPECT_EQ(0, unchanged_inside);
  EXPECT_EQ(0, changed_outside);
  // Half-transparent white over grey 128: about halfway to white.
  EXPECT_NEAR(182, picture_row(out, 0, 540)[960], 4);

  // func_A -0.5 with A 1: (1 - 0.5) x 255 truncated.
  wm.set_func_A("-0.5");
  ASSERT_EQ(prOk, wm.process(in, out, nullptr));
  EXPECT_EQ(127, wm.watermark_alpha());
  EXPECT_NEAR(155, picture_row(out, 0, 540)[960], 4);
  // Opacity 0 draws nothing.
  wm.set_A(0.5);
  EXPECT_EQ(prSkip, wm.process(in, out, nullptr));
  in.free_data(true);
}

TEST_F(TWatermarkTest, StartTimeAndBlinking) {
  TVideo_Watermark wm;
  wm.set_image(fixture() + "/half.png");
  wm.set_start_time(10);
  wm.set_show_duration(2);
  wm.set_hide_duration(3);
  TQelPictureBase in = grey_frame(320, 180, 0);
  TQelPictureBase out = in;
  for (int32_t k = 0; k <= 60; ++k) {
    const double t = k * 0.5;
    in.timestamp = t;
    const bool drawn = t >= 10 && std::fmod(t, 5.0) < 2;
    EXPECT_EQ(drawn ? prOk : prSkip, wm.process(in, out, nullptr)) << t;
    EXPECT_EQ(drawn, wm.visible(t)) << t;
  }
  EXPECT_DOUBLE_EQ(1.5, wm.watermark_time(26.5));
  in.free_data(true);
}

TEST_F(TWatermarkTest, TextPlaceholdersBecomeNumbers) {
  TVideo_Watermark wm;
  wm.set_image("<fx=hex(T*10)> and <fx=T*2>");
  ASSERT_TRUE(wm.Enabled());
  EXPECT_EQ(nullptr, wm.video_stamp());
  TQelPictureBase in = grey_frame(640, 360, 0);
  TQelPictureBase out = in;
  struct TCase {
    double t;
    const char* text;
  };
  for (const TCase c : {TCase{0, "00 and 0"}, TCase{1, "0A and 2"}, TCase{30, "FF and 60"}}) {
    in.timestamp = c.t;
    EXPECT_EQ(prOk, wm.process(in, out, nullptr)) << c.t;
    EXPECT_EQ(c.text, wm.event_text());
  }
  // Text is drawn in the middle: the centre row changes, the corners do not.
  bool centre_changed = false;
  for (int32_t x = 0; x < 640; ++x) centre_changed |= picture_row(out, 0, 180)[x] != 128;
  EXPECT_TRUE(centre_changed);
  EXPECT_EQ(128, picture_row(out, 0, 0)[0]);
  // A style written by a configuration text takes effect at the next picture.
  const int32_t width = rect_width(wm.output_rect());
  wm.set_config("filter.video_watermark#0(font_config(Font(size=9)))");
  EXPECT_EQ(prOk, wm.process(in, out, nullptr));
  EXPECT_LT(rect_width(wm.output_rect()), width * 3 / 4);
  in.free_data(true);
}

// S scales the style 20-fold: 0.05 renders the 18-unit font at its own size
// on a 1080-row output, 0.5 ten times larger.
TEST_F(TWatermarkTest, TextSizeFollowsS) {
  TVideo_Watermark wm;
  wm.set_image("Hello");
  TQelPictureBase in = grey_frame(1920, 1080, 0);
  TQelPictureBase out = in;
  wm.set_S(0.05);
  ASSERT_EQ(prOk, wm.process(in, out, nullptr));
  EXPECT_GE(rect_height(wm.output_rect()), 12);
  EXPECT_LE(rect_height(wm.output_rect()), 40);
  const int32_t small = rect_width(wm.output_rect());
  wm.set_S(0.5);
  ASSERT_EQ(prOk, wm.process(in, out, nullptr));
  // Outline and shadow do not grow with S: a little less than ten times.
  EXPECT_GT(rect_width(wm.output_rect()), 8 * small);
  // A text of negative size is not drawn; sizes and outlines beyond what
  // libass can stroke are bounded (libass would stop the program).
  wm.set_func_Sy("-1");
  EXPECT_EQ(prSkip, wm.process(in, out, nullptr));
  wm.set_func_Sy("");
  wm.set_S(1e9);
  TTypeSettingEntry style;
  style.SetOutlineSize(1e12);
  style.Font()->Setsize(1e12);
  wm.set_font_config(&style);
  const Efilter_result huge = wm.process(in, out, nullptr);
  EXPECT_TRUE(huge == prOk || huge == prSkip);
  in.free_data(true);
}

TEST_F(TWatermarkTest, NoImageDisables) {
  TVideo_Watermark wm;
  EXPECT_FALSE(wm.Enabled());
  wm.set_image("Hello");
  EXPECT_TRUE(wm.Enabled());
  wm.set_image("###");
  EXPECT_FALSE(wm.Enabled());
  TQelPictureBase in = grey_frame(64, 36, 0);
  TQelPictureBase out = in;
  EXPECT_EQ(prDisabled, wm.process(in, out, nullptr));
  wm.set_image("Hello");
  wm.Reset();
  EXPECT_FALSE(wm.Enabled());
  EXPECT_EQ("", wm.image());
  in.free_data(true);
}

TEST_F(TWatermarkTest, BrokenExpressionIsLoggedOnceAndCountsAsZero) {
  TLogCapture log;
  TVideo_Watermark wm;
  wm.set_image(fixture() + "/half.png");
  wm.set_func_X("0.25 +* T");
  wm.set_func_X("0.25 +* t");  // the same text but for case: nothing new
  TQelPictureBase in = grey_frame(320, 180, 0);
  TQelPictureBase out = in;
  for (int32_t k = 0; k < 5; ++k) {
    in.timestamp = k;
    EXPECT_EQ(prOk, wm.process(in, out, nullptr)) << k;
    EXPECT_EQ(80, wm.output_rect().left);  // X 0.5 + 0
  }
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("0.25 +* T"));
  // A valid expression of T moves the watermark.
  wm.set_func_X("T/10");
  in.timestamp = 1;
  EXPECT_EQ(prOk, wm.process(in, out, nullptr));
  EXPECT_EQ(80 + 32, wm.output_rect().left);
  in.free_data(true);
}

TEST_F(TWatermarkTest, FilesThatDoNotOpenDrawNothing) {
  TLogCapture log;
  const std::string fifo = testing::TempDir() + "/watermark_fifo_" + std::to_string(getpid());
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  TQelPictureBase in = grey_frame(64, 36, 0);
  const std::vector<uint8_t> before = test::raw_of(in);
  for (const std::string& path : {fixture() + "/text.txt", fifo}) {
    SCOPED_TRACE(path);
    TVideo_Watermark wm;
    wm.set_image(path);  // a FIFO is never opened: this returns at once
    EXPECT_TRUE(wm.Enabled());
    TQelPictureBase out = in;
    EXPECT_EQ(prSkip, wm.process(in, out, nullptr));
    EXPECT_EQ(before, test::raw_of(in));
    EXPECT_EQ("", wm.event_text());  // not drawn as text either
  }
  EXPECT_EQ(2u, log.lines().size());
  unlink(fifo.c_str());
  in.free_data(true);
}

TEST_F(TWatermarkTest, ChainHoldsTheWatermarkAndItsConfigurationRoundTrips) {
  image_filters_startup();
  TGpImageFilter chain;
  ASSERT_EQ(6, chain.count());
  auto* wm = dynamic_cast<TVideo_Watermark*>(chain.WaterMark());
  ASSERT_NE(nullptr, wm);
  EXPECT_EQ(5, wm->index());
  EXPECT_EQ("filter.video_watermark#0", wm->friendly_name());

  wm->set_image("Sample <fx=T>");
  wm->set_X(0.25);
  wm->set_func_A("sin(T)");
  wm->set_show_duration(2);
  TTypeSettingEntry style;
  style.Font()->Setsize(24);
  style.Font()->Setstyle(TFontStyles{}.add(fsBold).add(fsItalic));
  wm->set_font_config(&style);
  const std::string text = chain.GetConfig();
  EXPECT_NE(std::string::npos, text.find("filter.video_watermark#0(")) << text;

  TGpImageFilter copy;
  copy.SetConfig(text);
  auto* read = dynamic_cast<TVideo_Watermark*>(copy.WaterMark());
  ASSERT_NE(nullptr, read);
  EXPECT_EQ("Sample <fx=T>", read->image());
  EXPECT_EQ(0.25, read->X());
  EXPECT_EQ("sin(T)", read->func_A());
  EXPECT_EQ(2, read->show_duration());
  EXPECT_EQ(24, read->font_config()->Font()->size());
  EXPECT_TRUE(read->font_config()->Font()->style().has(fsBold));
  EXPECT_TRUE(read->font_config()->Font()->style().has(fsItalic));
  EXPECT_EQ(text, copy.GetConfig());

  // The older section name configures the same filter.
  TGpImageFilter old;
  old.SetConfig("();\r\nfilter.picture_watermark#0(image=Old text,Y=0.75)");
  EXPECT_EQ(6, old.count());
  EXPECT_EQ("Old text", dynamic_cast<TVideo_Watermark*>(old.WaterMark())->image());
  EXPECT_EQ(0.75, dynamic_cast<TVideo_Watermark*>(old.WaterMark())->Y());

  // The chain draws the watermark last.
  TQelPictureBase in = grey_frame(640, 360, 0);
  const TQelPictureBase out = chain.process(in);
  bool changed = false;
  for (int32_t x = 0; x < 640; ++x) changed |= picture_row(out, 0, 180)[x] != 128;
  EXPECT_TRUE(changed);
  in.free_data(true);
}

// Settings change from another thread while pictures pass (run under
// ThreadSanitizer in CI).
TEST_F(TWatermarkTest, WatermarkThreadedSettingsChangeWhilePicturesPass) {
  TVideo_Watermark wm;
  wm.set_image(fixture() + "/half.png");
  std::atomic<bool> done{false};
  std::thread ui([&] {
    for (int32_t k = 0; !done; ++k) {
      wm.set_X(0.25 + (k % 4) * 0.1);
      wm.set_func_A(k % 2 ? "-0.25" : "sin(T)");
      wm.set_show_duration(k % 3);
      wm.set_hide_duration(1);
      if (k % 16 == 0) wm.set_image(k % 32 ? "Text <fx=T>" : fixture() + "/half.png");
      (void)wm.output_rect();
      (void)wm.config();
    }
  });
  TQelPictureBase in = grey_frame(320, 180, 0);
  for (int32_t k = 0; k < 60; ++k) {
    in.timestamp = k * 0.1;
    TQelPictureBase out = in;
    const Efilter_result r = wm.process(in, out, nullptr);
    EXPECT_TRUE(r == prOk || r == prSkip || r == prDisabled) << k;
  }
  done = true;
  ui.join();
  in.free_data(true);
}

}  // namespace
}  // namespace qel
