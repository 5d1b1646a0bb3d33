#include "picture_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "picture/picture_startup.h"
#include "support/cached_fixture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace qel::test {

namespace {

// The program runs the picture start-up before any picture exists; so do the tests.
class PictureStartup : public ::testing::Environment {
 public:
  void SetUp() override { picture_startup(); }
};
[[maybe_unused]] ::testing::Environment* const startup = ::testing::AddGlobalTestEnvironment(new PictureStartup);

}  // namespace

const std::string& picture_fixture_folder() {
  static const std::string folder =
      cached_fixture("picture_fixture", std::string(QEL_PICTURE_TEST_DIR) + "/make_picture_fixture.sh");
  return folder;
}

FramePtr decode_first_frame(const std::string& path) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return nullptr;
  }
  FramePtr result;
  AVCodecContext* ctx = nullptr;
  AVPacket* pkt = av_packet_alloc();
  const AVCodec* codec = nullptr;
  const int index = avformat_find_stream_info(fmt, nullptr) >= 0
                        ? av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0)
                        : -1;
  if (index >= 0 && (ctx = avcodec_alloc_context3(codec)) != nullptr &&
      avcodec_parameters_to_context(ctx, fmt->streams[index]->codecpar) >= 0 && avcodec_open2(ctx, codec, nullptr) >= 0) {
    ctx->pkt_timebase = fmt->streams[index]->time_base;
    FramePtr frame = new_frame();
    bool flushing = false;
    while (!result) {
      int ret = avcodec_receive_frame(ctx, frame.get());
      if (ret == 0) {
        frame->time_base = fmt->streams[index]->time_base;
        result = std::move(frame);
        break;
      }
      if (ret != AVERROR(EAGAIN) || flushing) break;
      ret = av_read_frame(fmt, pkt);
      if (ret < 0) {
        flushing = true;
        avcodec_send_packet(ctx, nullptr);
        continue;
      }
      if (pkt->stream_index == index) avcodec_send_packet(ctx, pkt);
      av_packet_unref(pkt);
    }
  }
  if (!result) ADD_FAILURE() << "no video frame decoded from " << path;
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return result;
}

std::vector<PlaneShape> plane_shapes(AVPixelFormat fmt, int w, int h) {
  std::vector<PlaneShape> shapes;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
  int lines[4];
  if (!desc || av_image_fill_linesizes(lines, fmt, w) < 0) return shapes;
  const int planes = av_pix_fmt_count_planes(fmt);
  for (int i = 0; i < planes; ++i)
    shapes.push_back(PlaneShape{lines[i], (i == 1 || i == 2) ? AV_CEIL_RSHIFT(h, desc->log2_chroma_h) : h});
  if (desc->flags & AV_PIX_FMT_FLAG_PAL) shapes.push_back(PlaneShape{1024, 1});
  return shapes;
}

void fill_planes(TQelPictureBase& p, uint32_t seed) {
  std::mt19937 gen(seed);
  const auto shapes = plane_shapes(p.pixel_format, p.width, p.height);
  for (size_t i = 0; i < shapes.size(); ++i)
    for (int y = 0; y < shapes[i].rows; ++y)
      for (int x = 0; x < shapes[i].row_bytes; ++x) p.data[i][y * p.linesize[i] + x] = static_cast<uint8_t>(gen());
}

bool same_pixels(const TQelPictureBase& a, const TQelPictureBase& b, std::string& difference) {
  if (a.pixel_format != b.pixel_format || a.width != b.width || a.height != b.height) {
    difference = "geometry differs";
    return false;
  }
  const auto shapes = plane_shapes(a.pixel_format, a.width, a.height);
  for (size_t i = 0; i < shapes.size(); ++i)
    for (int y = 0; y < shapes[i].rows; ++y)
      if (std::memcmp(a.data[i] + y * a.linesize[i], b.data[i] + y * b.linesize[i],
                      static_cast<size_t>(shapes[i].row_bytes)) != 0) {
        difference = "plane " + std::to_string(i) + " row " + std::to_string(y);
        return false;
      }
  return true;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qel::test
