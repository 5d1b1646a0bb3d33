// The media file singleton where its streams decode: seeking, thumbnails, the
// next video picture, probing at opening and the video loop file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ffmpeg/protocol_base.h"
#include "filters/vfilter_loop.h"
#include "media/mm_singleton.h"
#include "media/mm_streams.h"
#include "mm_file_fixture.h"
#include "os/iostream_classes.h"
#include "os/path_utils.h"

namespace qel {
namespace {

using test::file_fixture;
using test::make_file;

// A disc-title protocol for tests: "dvd://<path>" reads the file at <path>.
class TFakeDvdProtocol final : public Tprotocol_manager {
 public:
  static bool Support(const Tprotocol& protocol, std::string_view control) {
    return protocol.have_control_header(control) && file_exists(protocol.strip_control_header(control));
  }
  TFakeDvdProtocol(PProtocol protocol, std::string_view control)
      : Tprotocol_manager(protocol, control), Fpath(protocol->strip_control_header(control)),
        Fcontrol(control) {}
  std::string display_name() const override { return Fpath; }
  std::string main_name() const override { return Fpath; }
  std::string control() const override { return Fcontrol; }
  std::unique_ptr<TStream> build_stream(protocol_stream_type, bool) override {
    auto stream = TQelFileStream::CreateToRead(Fpath);
    if (!stream || !stream->opened()) return nullptr;
    return stream;
  }
  bool build_options(TStringList&) override { return true; }
  int32_t build_filelist(std::vector<std::string>& list, bool) override {
    list.push_back(Fpath);
    return 1;
  }
  bool is_available() override { return file_exists(Fpath); }

 private:
  std::string Fpath;
  std::string Fcontrol;
};

void register_fake_dvd_protocol() {
  static const Tprotocol protocol{"fakedvd", "DVD titles of the tests", "", "dvd://", nullptr,
                                  protocol_manager_class<TFakeDvdProtocol>()};
  protocol_pool().register_protocol(&protocol);
}

// The time of the next decoded video picture (NaN when none comes).
double next_video_time(TMMSingleton& file) {
  TQelPictureBase picture;
  picture.init();
  const EDecoderStatus status = file.GetNextVideoFrame(picture, 0, false);
  const double time = status == DECSTAT_DATA ? picture.timestamp : std::nan("");
  picture.free_data(false);
  return time;
}

// The time of the next video packet read (NaN at the end).
double next_video_packet_time(TMMSingleton& file) {
  AVPacket* packet = nullptr;
  AVStream* stream = nullptr;
  IMultimediaStreamPtr logical;
  while (file.read_packet(packet, stream, logical, 0, nullptr, false)) {
    const bool video = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    const double time = packet->pts * av_q2d(stream->time_base);
    av_packet_free(&packet);
    if (video) return time;
  }
  return std::nan("");
}

TEST(FileSeeking, FirstPictureAfterASeekLiesAtTheTarget) {
  for (const char* name : {"av.mkv", "av.mp4", "av.ts", "av.mpg"}) {
    SCOPED_TRACE(name);
    auto file = make_file(file_fixture(name));
    ASSERT_TRUE(file->open(false));
    const double start = next_video_time(*file);
    ASSERT_FALSE(std::isnan(start));
    ASSERT_TRUE(file->seek(10, 0));
    EXPECT_FALSE(file->eof_reached());
    const double time = next_video_time(*file) - start;
    EXPECT_GE(time, 10.0 - 1e-6);
    EXPECT_LT(time, 10.5);

    ASSERT_TRUE(file->seek(std::nan(""), 0));
    EXPECT_DOUBLE_EQ(file->packet_ts(), 0) << "NaN seeks to 0";
    EXPECT_NEAR(next_video_time(*file) - start, 0, 1e-6);

    file->seek(1000, 0);
    EXPECT_DOUBLE_EQ(file->packet_ts(), file->duration()) << "past the end seeks to the duration";
    file->close(true);
  }
}

TEST(FileSeeking, UnknownLengthLimitsNothing) {
  auto file = make_file(file_fixture("short.mkv"));
  ASSERT_TRUE(file->open(false));
  ASSERT_DOUBLE_EQ(file->duration(), 0) << "a length under a second is not trusted";
  ASSERT_TRUE(file->seek(0.4, 0));
  EXPECT_DOUBLE_EQ(file->packet_ts(), 0.4);
  EXPECT_NEAR(next_video_packet_time(*file), 0.4, 0.01);
  file->close(true);
}

TEST(FileSeeking, DiscTitlesStartEarlierThanTheTarget) {
  register_fake_dvd_protocol();
  const std::string intra = file_fixture("intra.mkv");
  struct TCase {
    std::string uri;
    double target, first_packet;  // every picture is a key frame, 0.1 s apart
  };
  const std::vector<TCase> cases = {
      {"dvd://" + intra, 10, 9.5},  // 0.51 s earlier: the picture at or after 9.49
      {"dvd://" + intra, 0.3, 0.3},  // no preload before 0.51 s
      {intra, 10, 10},              // files start at the target
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.uri + " @" + std::to_string(c.target));
    auto file = make_file(c.uri);
    ASSERT_TRUE(file->open(false));
    ASSERT_TRUE(file->seek(c.target, 0));
    EXPECT_NEAR(next_video_packet_time(*file), c.first_packet, 0.01);
    file->close(true);
  }
}

TEST(FileThumbnails, AutomaticThumbnailSkipsBlackFrames) {
  auto file = make_file(file_fixture("black_first.mkv"));
  ASSERT_TRUE(file->open(false));
  TQelPictureBase thumb;
  thumb.init();
  ASSERT_TRUE(file->getThumbAt(thumb, -1, false));
  ASSERT_FALSE(thumb.is_empty());
  EXPECT_EQ(thumb.pixel_format, AV_PIX_FMT_YUV420P);
  EXPECT_GE(thumb.timestamp, 3.0);
  int bright = 0;
  for (int y = 0; y < thumb.height; ++y)
    for (int x = 0; x < thumb.width; ++x) bright += thumb.data[0][y * thumb.linesize[0] + x] > 60;
  EXPECT_GT(bright, thumb.width * thumb.height / 4) << "not black";
  thumb.free_data(false);
  file->close(true);
}

TEST(FileThumbnails, LongFilesGiveAThumbnailFromAMinuteIn) {
  auto file = make_file(file_fixture("long.mkv"));
  ASSERT_TRUE(file->open(false));
  TQelPictureBase thumb;
  thumb.init();
  ASSERT_TRUE(file->getThumbAt(thumb, -1, false));
  EXPECT_FALSE(thumb.is_empty());
  EXPECT_GE(thumb.timestamp, 60.0);
  EXPECT_LT(thumb.timestamp, 70.0);
  thumb.free_data(false);
  file->close(true);
}

TEST(FileThumbnails, WithoutVideoThePictureIsColourZero) {
  auto file = make_file(file_fixture("a.wav"));
  ASSERT_TRUE(file->open(false));
  TQelPictureBase thumb;
  thumb.init();
  ASSERT_TRUE(thumb.alloc(32, 24, AV_PIX_FMT_BGRA));
  for (int y = 0; y < 24; ++y) std::memset(thumb.data[0] + y * thumb.linesize[0], 0x5A, 32 * 4);
  ASSERT_TRUE(file->getThumbAt(thumb, -1, false));
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) {
      const uint8_t* p = thumb.data[0] + y * thumb.linesize[0] + 4 * x;
      ASSERT_EQ(p[0], 0);
      ASSERT_EQ(p[1], 0);
      ASSERT_EQ(p[2], 0);
      ASSERT_EQ(p[3], 255);
    }
  thumb.free_data(false);
  file->close(true);
}

TEST(FileThumbnails, GivenPositionsAndTheCache) {
  auto file = make_file(test::private_copy("av.mkv", "thumbs.mkv"));
  ASSERT_TRUE(file->open(false));
  TQelPictureBase thumb;
  thumb.init();
  // Pictures lie at 0.046 + n x 0.1 s (the muxer put the video after the
  // audio's priming): the first one at or after the position is taken.
  ASSERT_TRUE(file->getThumbAt(thumb, 5.0, false));
  EXPECT_NEAR(thumb.timestamp, 5.046, 1e-6);
  EXPECT_EQ(thumb.pixel_format, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(thumb.width, 160);

  // Close by (no seek) the position stays the target: the first picture at
  // or after it, not the next picture that would do as an automatic one.
  ASSERT_LT(std::abs(file->packet_ts() - 5.5), 1.0);
  ASSERT_TRUE(file->getThumbAt(thumb, 5.5, false));
  EXPECT_NEAR(thumb.timestamp, 5.546, 1e-6);

  // Saved in the cache, a thumbnail comes back without the file being open.
  ASSERT_TRUE(file->getThumbAt(thumb, 12.0, true));
  EXPECT_NEAR(thumb.timestamp, 12.046, 1e-6);
  std::string cache;
  ASSERT_TRUE(GetStreamThumbCacheFile(file->control(), cache, true, 12.0));
  EXPECT_EQ(cache.rfind(test::private_cache_home() + "/Qel/qelthumbs/", 0), 0u);
  file->close(true);
  TQelPictureBase cached;
  cached.init();
  EXPECT_TRUE(file->getThumbAt(cached, 12.0, false));
  EXPECT_EQ(cached.width, thumb.width);
  EXPECT_NEAR(cached.timestamp, 12.046, 1e-6);
  EXPECT_FALSE(file->getThumbAt(cached, 13.0, false)) << "not cached and not open";
  cached.free_data(false);
  thumb.free_data(false);
}

TEST(FileFrames, NextVideoPictureInOrder) {
  auto file = make_file(file_fixture("av.mkv"));
  TQelPictureBase picture;
  picture.init();
  EXPECT_EQ(file->GetNextVideoFrame(picture, 0, false), DECSTAT_CLOSED);
  ASSERT_TRUE(file->open(false));
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(file->GetNextVideoFrame(picture, 0, false), DECSTAT_DATA);
    EXPECT_NEAR(picture.timestamp, 0.046 + i * 0.1, 1e-6);
    EXPECT_EQ(picture.width, 160);
  }
  picture.free_data(false);
  file->close(true);

  auto audio = make_file(file_fixture("a.wav"));
  ASSERT_TRUE(audio->open(false));
  EXPECT_EQ(audio->GetNextVideoFrame(picture, 0, false), DECSTAT_END);
  audio->close(true);
}

TEST(FileFrames, OpeningWithDecodersProbesAndStartsOver) {
  auto plain = make_file(file_fixture("av.mkv"));
  ASSERT_TRUE(plain->open(false));
  const double first = next_video_packet_time(*plain);
  plain->close(true);

  auto file = make_file(file_fixture("av.mkv"));
  ASSERT_TRUE(file->open(true));
  const IMultimediaStreamListPtr list = file->streams();
  for (AVMediaType kind : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
    const IMultimediaStreamPtr stream = list->stream_by_type(kind, 0, false);
    ASSERT_NE(stream, nullptr);
    EXPECT_GE(stream->decoders_opened(), 1);
  }
  EXPECT_DOUBLE_EQ(next_video_packet_time(*file), first) << "the probe reads from the start again";
  file->close(true);
}

TEST(FileFrames, LoopProviderReadsThroughTheFile) {
  media_install_loop_video_file();
  const IVideoLoopProviderPtr provider = new_video_loop_provider();
  ASSERT_TRUE(provider->init_loop(file_fixture("av.mkv"), 0));
  TQelPictureBase picture;
  picture.init();
  ASSERT_EQ(provider->get_picture(100.0, picture), 0);
  EXPECT_NEAR(picture.timestamp, 100.001, 1e-6);
  EXPECT_EQ(picture.width, 160);
  // The loop runs in step from the first picture on.
  ASSERT_EQ(provider->get_picture(100.55, picture), 0);
  EXPECT_NEAR(picture.timestamp, 100.6, 1e-6);
  picture.free_data(false);
  EXPECT_FALSE(provider->init_loop(file_fixture("a.wav"), 0)) << "no video stream";
  provider->clear();
  set_loop_video_file_factory({});
}

}  // namespace
}  // namespace qel
