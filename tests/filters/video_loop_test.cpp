// The video loop provider: file times shifted onto output time, loops
// restarting at the seek time, still pictures given for all times and the
// answers for files that fail, against a scripted file and against a real
// clip decoded through FFmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "ffmpeg_loop_file.h"
#include "filters/vfilter_loop.h"
#include "image_test_support.h"

namespace qel {
namespace {

// One step of a scripted file: a status, and for DECSTAT_DATA the picture's
// file time; a picture's first luma byte is its index in the script.
struct TStep {
  EDecoderStatus status;
  double time = 0;
};

// A file that answers from its script; the end of the script is the end of
// the file, and seek goes back to the first step whose time is not earlier.
class TScriptedFile final : public ILoopVideoFile {
 public:
  explicit TScriptedFile(std::vector<TStep> steps, bool opens = true) : Fsteps(std::move(steps)), Fopens(opens) {}

  bool open() override {
    ++opens;
    if (Fopens) Fopen = true;
    return Fopens;
  }
  void set_single_thread_decoding() override { single_thread = true; }
  EDecoderStatus next_picture(TQelPictureBase& picture) override {
    EXPECT_TRUE(Fopen) << "read from a closed file";
    ++reads;
    if (Fat >= Fsteps.size()) return DECSTAT_END;
    const size_t index = Fat++;
    const TStep& s = Fsteps[index];
    if (s.status == DECSTAT_CRASH) throw std::runtime_error("decoder crashed");
    if (s.status != DECSTAT_DATA) return s.status;
    picture.alloc(16, 16, AV_PIX_FMT_YUV420P);
    picture.data[0][0] = static_cast<uint8_t>(index);
    picture.timestamp = s.time;
    return DECSTAT_DATA;
  }
  bool seek(double seconds) override {
    seek_times.push_back(seconds);
    Fat = 0;
    while (Fat < Fsteps.size() && !(Fsteps[Fat].status == DECSTAT_DATA && Fsteps[Fat].time >= seconds)) ++Fat;
    return true;
  }
  void close(bool clear_streams) override {
    Fopen = false;
    closes.push_back(clear_streams);
  }

  int opens = 0, reads = 0;
  bool single_thread = false;
  std::vector<double> seek_times;
  std::vector<bool> closes;

 private:
  std::vector<TStep> Fsteps;
  bool Fopens;
  bool Fopen = false;
  size_t Fat = 0;
};

// Installs a factory giving one file object (null: no factory) while it lives.
class TFactoryScope {
 public:
  explicit TFactoryScope(ILoopVideoFilePtr file) {
    Fprevious = set_loop_video_file_factory(file ? TLoopVideoFileFactory([file](const std::string& name) {
      return name.empty() ? nullptr : file;
    })
                                                 : TLoopVideoFileFactory());
  }
  ~TFactoryScope() { set_loop_video_file_factory(Fprevious); }

 private:
  TLoopVideoFileFactory Fprevious;
};

std::vector<TStep> clip_steps(int32_t pictures, double rate) {
  std::vector<TStep> steps;
  for (int32_t k = 0; k < pictures; ++k) steps.push_back({DECSTAT_DATA, k / rate});
  return steps;
}

// The script index of the picture given for time t, or the answer.
int32_t picture_at(IVideoLoopProvider& p, double t, TQelPictureBase& out) {
  const int32_t a = p.get_picture(t, out);
  return a < 0 ? a : out.data[0][0];
}

TEST(VideoLoop, ClipIsShiftedOntoOutputTimeAndLoopsFromTheSeekTime) {
  struct TCase {
    double seek_time;
    int32_t restart_index;  // the picture a new loop starts with
  };
  for (const TCase c : {TCase{std::nan(""), 0}, TCase{0.4, 10}}) {
    SCOPED_TRACE(c.seek_time);
    auto file = std::make_shared<TScriptedFile>(clip_steps(50, 25));
    TFactoryScope scope(file);
    TVideoLoopProvider p;
    ASSERT_TRUE(p.init_loop("clip", c.seek_time));
    EXPECT_TRUE(file->single_thread);
    TQelPictureBase out;
    out.init();
    ASSERT_EQ(0, picture_at(p, 100.0, out));
    EXPECT_DOUBLE_EQ(100.001, out.timestamp);
    for (int32_t k = 1; k < 50; ++k) {
      ASSERT_EQ(k, picture_at(p, 100.0 + k / 25.0, out)) << k;
      EXPECT_EQ(100.0 + k / 25.0, out.timestamp);
    }
    // Pictures are read only as far as needed: asking again reads nothing.
    const int reads = file->reads;
    EXPECT_EQ(49, picture_at(p, 100.0 + 49 / 25.0, out));
    EXPECT_EQ(reads, file->reads);
    // After the last picture the file restarts at the seek time, its first
    // picture given at the output time of the restart.
    ASSERT_EQ(c.restart_index, picture_at(p, 102.0, out));
    EXPECT_DOUBLE_EQ(102.001, out.timestamp);
    EXPECT_EQ(std::vector<double>{c.seek_time == c.seek_time ? c.seek_time : 0}, file->seek_times);
    EXPECT_EQ(1, p.nb_loop());
    EXPECT_EQ(c.restart_index + 1, picture_at(p, 102.03, out));
    out.free_data(true);
  }
}

TEST(VideoLoop, SinglePictureIsDecodedOnceAndGivenForAllTimes) {
  for (const double time : {0.0, std::nan("")}) {
    SCOPED_TRACE(time);
    auto file = std::make_shared<TScriptedFile>(std::vector<TStep>{{DECSTAT_DATA, time}});
    TFactoryScope scope(file);
    TVideoLoopProvider p;
    ASSERT_TRUE(p.init_loop("still.png", std::nan("")));
    TQelPictureBase out;
    out.init();
    for (const double t : {5.0, 7.5, 1000.0, 0.0, 1e9}) EXPECT_EQ(0, picture_at(p, t, out)) << t;
    EXPECT_TRUE(std::isinf(out.timestamp));
    EXPECT_EQ(1, p.nb_pict());
    EXPECT_LE(file->reads, 2);  // the picture, and for a time stamped one the end
    EXPECT_EQ(std::vector<bool>{false}, file->closes);
    EXPECT_EQ(nullptr, p.video_intf());
    out.free_data(true);
  }
}

TEST(VideoLoop, FailuresAnswerTheirCodes) {
  TQelPictureBase out;
  out.init();
  {  // A file that does not open: -5 until a new init_loop.
    auto file = std::make_shared<TScriptedFile>(clip_steps(5, 25), false);
    TFactoryScope scope(file);
    TVideoLoopProvider p;
    EXPECT_FALSE(p.init_loop("broken", 0));
    EXPECT_EQ(kLoopOpenFailed, p.get_picture(0, out));
    EXPECT_EQ(kLoopOpenFailed, p.get_picture(1, out));
    EXPECT_EQ(3, file->opens);
    EXPECT_TRUE(p.init_loop("", 0));  // nothing opened
    EXPECT_EQ(kLoopNoFile, p.get_picture(0, out));
  }
  // A file failing at its first picture, by an error or an exception: -11
  // once, then -2 (the file is closed and never read again).
  for (const EDecoderStatus failure : {DECSTAT_ERROR, DECSTAT_CRASH}) {
    auto file = std::make_shared<TScriptedFile>(std::vector<TStep>{{failure}, {DECSTAT_DATA, 0}});
    TFactoryScope scope(file);
    TVideoLoopProvider p;
    ASSERT_TRUE(p.init_loop("bad", 0));
    EXPECT_EQ(kLoopNoPicture, p.get_picture(0, out));
    EXPECT_EQ(kLoopNoFile, p.get_picture(0, out));
    EXPECT_EQ(1, file->reads);
  }
  {  // A failure after some pictures keeps the last one for its own time only.
    auto file = std::make_shared<TScriptedFile>(
        std::vector<TStep>{{DECSTAT_DATA, 0}, {DECSTAT_AGAIN}, {DECSTAT_DATA, 1}, {DECSTAT_ERROR}});
    TFactoryScope scope(file);
    TVideoLoopProvider p;
    ASSERT_TRUE(p.init_loop("clip", 0));
    EXPECT_EQ(0, picture_at(p, 10, out));
    EXPECT_EQ(2, picture_at(p, 11, out));  // the AGAIN step passed over
    EXPECT_EQ(kLoopNoPicture, p.get_picture(11.5, out));
    EXPECT_EQ(kLoopNoFile, p.get_picture(11.5, out));
    EXPECT_EQ(2, picture_at(p, 10.5, out));  // still there for earlier times
  }
  {  // A file with no picture at all ends its first loop with nothing.
    auto file = std::make_shared<TScriptedFile>(std::vector<TStep>{});
    TFactoryScope scope(file);
    TVideoLoopProvider p;
    ASSERT_TRUE(p.init_loop("empty", 0));
    EXPECT_EQ(kLoopNoPicture, p.get_picture(0, out));
    EXPECT_EQ(kLoopNoFile, p.get_picture(0, out));
  }
  {  // Without an installed file factory nothing opens.
    TFactoryScope scope(nullptr);
    TVideoLoopProvider p;
    EXPECT_FALSE(p.init_loop("clip.mkv", 0));
    EXPECT_EQ(kLoopNoFile, p.get_picture(0, out));
  }
  out.free_data(true);
}

TEST(VideoLoop, ClearAndAcquireDropTheFile) {
  auto file = std::make_shared<TScriptedFile>(clip_steps(5, 25));
  TFactoryScope scope(file);
  IVideoLoopProviderPtr p = new_video_loop_provider();
  ASSERT_TRUE(p->init_loop("clip", 0));
  ILoopVideoFilePtr held;
  EXPECT_TRUE(p->acquire_video(held, false));
  EXPECT_EQ(file, held);
  EXPECT_EQ(file, p->video_intf());
  EXPECT_TRUE(p->acquire_video(held, true));
  EXPECT_EQ(nullptr, p->video_intf());
  EXPECT_FALSE(p->acquire_video(held, true));
  ASSERT_TRUE(p->init_loop("clip", 0));
  TQelPictureBase out;
  out.init();
  EXPECT_EQ(0, p->get_picture(3, out));
  p->clear();
  EXPECT_EQ(std::vector<bool>{true}, file->closes);
  EXPECT_EQ(kLoopNoPicture, p->get_current_picture(0, out));
  EXPECT_EQ(kLoopNoFile, p->get_picture(0, out));
  out.free_data(true);
}

// ---------------------------------------------------------------------------
// A real clip: 2 s of testsrc2 at 25 pictures a second.

const std::string& loop_fixture() {
  static const std::string folder =
      test::cached_fixture("video_loop_files", std::string(QEL_FILTERS_TEST_DIR) + "/make_loop_fixture.sh");
  return folder;
}

TEST(VideoLoop, RealClipGivesFfmpegsPicturesInOrderAndRestarts) {
  const std::string folder = loop_fixture();
  ASSERT_FALSE(folder.empty());
  const std::vector<uint8_t> reference = test::read_bytes(folder + "/clip.yuv");
  const size_t picture_bytes = 160 * 120 * 3 / 2;
  ASSERT_EQ(50 * picture_bytes, reference.size());
  std::shared_ptr<test::TFFmpegLoopFile> file;
  TLoopVideoFileFactory previous = set_loop_video_file_factory([&file](const std::string& name) {
    file = std::make_shared<test::TFFmpegLoopFile>(name);
    return file;
  });
  TVideoLoopProvider p;
  ASSERT_TRUE(p.init_loop(folder + "/clip.mkv", std::nan("")));
  EXPECT_EQ(1, file->threads);
  TQelPictureBase out;
  out.init();
  for (int32_t k = 0; k < 50; ++k) {
    ASSERT_EQ(0, p.get_picture(100.0 + k / 25.0, out)) << k;
    if (k == 0) {
      EXPECT_DOUBLE_EQ(100.001, out.timestamp);
    }
    const std::vector<uint8_t> raw = test::raw_of(out);
    ASSERT_EQ(picture_bytes, raw.size());
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), reference.begin() + static_cast<ptrdiff_t>(k * picture_bytes)))
        << "picture " << k;
  }
  ASSERT_EQ(0, p.get_picture(102.0, out));
  EXPECT_DOUBLE_EQ(102.001, out.timestamp);
  const std::vector<uint8_t> raw = test::raw_of(out);
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), reference.begin())) << "the loop restarts at the first picture";
  EXPECT_EQ(1, file->seeks);
  out.free_data(true);
  set_loop_video_file_factory(previous);
}

TEST(VideoLoop, RealPngIsDecodedOnce) {
  const std::string folder = loop_fixture();
  ASSERT_FALSE(folder.empty());
  std::shared_ptr<test::TFFmpegLoopFile> file;
  TLoopVideoFileFactory previous = set_loop_video_file_factory([&file](const std::string& name) {
    file = std::make_shared<test::TFFmpegLoopFile>(name);
    return file;
  });
  TVideoLoopProvider p;
  ASSERT_TRUE(p.init_loop(folder + "/half.png", std::nan("")));
  TQelPictureBase out;
  out.init();
  for (const double t : {3.0, 3.04, 60.0, 3600.0}) {
    ASSERT_EQ(0, p.get_picture(t, out)) << t;
    EXPECT_EQ(200, out.width);
    EXPECT_EQ(AV_PIX_FMT_RGBA, out.pixel_format);
  }
  EXPECT_EQ(1, p.nb_pict());
  EXPECT_EQ(nullptr, p.video_intf());
  out.free_data(true);
  set_loop_video_file_factory(previous);
}

}  // namespace
}  // namespace qel
