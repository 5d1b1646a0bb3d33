// The colour converters judged by swscale (bicubic, accurate rounding, full
// chroma interpolation and input): 4:4:4 to and from BGRA and RGB24 on a
// testsrc2 frame, and every sub-sampled, packed and 10-bit layout on a
// picture of one-colour patches, where the comparison leaves out the pixels
// near a patch border (swscale filters chroma across them; the converters
// take the block's own sample).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "picture/U_ColorSpaceConversion.h"
#include "picture_test_support.h"
#include "support/cached_fixture.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace qel {
namespace {

constexpr int W = 320, H = 240;
constexpr int kTolerance = 3;
// Pixels whose neighbourhood of this radius is not one colour are left out:
// swscale's bicubic chroma reaches that far at 4:1 sub-sampling.
constexpr int kBorder = 8;

const std::string& fixture() {
  static const std::string folder =
      test::cached_fixture("colour_fixture", std::string(QEL_PICTURE_TEST_DIR) + "/make_colour_fixture.sh");
  return folder;
}

struct Raw {
  std::vector<uint8_t> bytes;
  TQelPictureBase p;
  Raw(const std::string& name, AVPixelFormat fmt) : bytes(test::read_file(fixture() + "/" + name)) {
    p.init();
    uint8_t* data[4];
    int ls[4];
    const int size = av_image_fill_arrays(data, ls, bytes.data(), fmt, W, H, 1);
    EXPECT_EQ(size, static_cast<int>(bytes.size())) << name;
    int32_t ls32[4] = {ls[0], ls[1], ls[2], ls[3]};
    p.MapFromAvPicture(data, ls32, W, H, fmt, true);
  }
};

struct Out {
  TQelPictureBase p;
  explicit Out(AVPixelFormat fmt) {
    p.init();
    EXPECT_TRUE(p.alloc(W, H, fmt));
  }
  ~Out() { p.free_data(false); }
};

// Component c (0 Y/R, 1 U/G, 2 V/B as FFmpeg numbers them) of pixel (x, y);
// chroma components are read at the chroma sample covering the pixel.
int component(const TQelPictureBase& p, int c, int x, int y) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(p.pixel_format);
  const bool chroma = !(d->flags & AV_PIX_FMT_FLAG_RGB) && (c == 1 || c == 2);
  if (chroma) x >>= d->log2_chroma_w, y >>= d->log2_chroma_h;
  uint16_t v = 0;
  const uint8_t* data[4] = {p.data[0], p.data[1], p.data[2], p.data[3]};
  const int ls[4] = {p.linesize[0], p.linesize[1], p.linesize[2], p.linesize[3]};
  av_read_image_line2(&v, data, ls, d, x, y, c, 1, 0, 2);
  return v;
}

// R, G, B of a BGRA or RGB24 pixel.
std::array<int, 3> rgb(const TQelPictureBase& p, int x, int y) {
  const uint8_t* px = p.data[0] + y * p.linesize[0];
  if (p.pixel_format == AV_PIX_FMT_BGRA) return {px[4 * x + 2], px[4 * x + 1], px[4 * x]};
  return {px[3 * x], px[3 * x + 1], px[3 * x + 2]};
}

// True where the patch picture is one colour within kBorder pixels.
std::vector<bool> patch_interiors() {
  Raw src("p8.bgra", AV_PIX_FMT_BGRA);
  std::vector<bool> mask(W * H, false);
  auto word = [&](int x, int y) {
    uint32_t v;
    std::memcpy(&v, src.p.data[0] + y * src.p.linesize[0] + 4 * x, 4);
    return v;
  };
  for (int y = kBorder; y < H - kBorder; ++y)
    for (int x = kBorder; x < W - kBorder; ++x) {
      bool uniform = true;
      const uint32_t c = word(x, y);
      for (int dy = -kBorder; dy <= kBorder && uniform; ++dy)
        for (int dx = -kBorder; dx <= kBorder && uniform; dx += 2 * kBorder)
          uniform = word(x + dx, y + dy) == c;  // left and right columns
      for (int dx = -kBorder; dx <= kBorder && uniform; ++dx)
        for (int dy = -kBorder; dy <= kBorder && uniform; dy += 2 * kBorder) uniform = word(x + dx, y + dy) == c;
      mask[y * W + x] = uniform;
    }
  return mask;
}

const std::vector<bool>& interiors() {
  static const std::vector<bool> mask = patch_interiors();
  return mask;
}

std::unique_ptr<TColorConverterBase> conv(AVPixelFormat s, AVPixelFormat d) {
  return TColorConverters::Converter(s, d);
}

TEST(SwscaleJudge, Yuv444ToAndFromRgb) {
  Raw yuv("t2.yuv444p", AV_PIX_FMT_YUV444P);
  for (AVPixelFormat fmt : {AV_PIX_FMT_BGRA, AV_PIX_FMT_RGB24}) {
    const std::string name = av_get_pix_fmt_name(fmt);
    SCOPED_TRACE(name);
    Raw want("t2.yuv444p." + name, fmt);
    Out ours(fmt);
    auto c = conv(AV_PIX_FMT_YUV444P, fmt);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->Convert(yuv.p, ours.p, 0, H));
    int worst = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(rgb(ours.p, x, y)[k] - rgb(want.p, x, y)[k]));
    EXPECT_LE(worst, kTolerance);

    Raw src("t2." + name, fmt);
    Raw want_yuv("t2." + name + ".yuv444p", AV_PIX_FMT_YUV444P);
    Out ours_yuv(AV_PIX_FMT_YUV444P);
    auto back = conv(fmt, AV_PIX_FMT_YUV444P);
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(back->Convert(src.p, ours_yuv.p, 0, H));
    worst = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        for (int k = 0; k < 3; ++k)
          worst = std::max(worst, std::abs(component(ours_yuv.p, k, x, y) - component(want_yuv.p, k, x, y)));
    EXPECT_LE(worst, kTolerance);
  }
}

// The packed 4:1:1 layout swscale does not read: built from its planar twin.
void pack_uyyvyy411(const TQelPictureBase& planar, const TQelPictureBase& packed) {
  for (int y = 0; y < H; ++y) {
    uint8_t* out = packed.data[0] + y * packed.linesize[0];
    for (int g = 0; g < W / 4; ++g) {
      const uint8_t* py = planar.data[0] + y * planar.linesize[0] + 4 * g;
      out[6 * g] = planar.data[1][y * planar.linesize[1] + g];
      out[6 * g + 1] = py[0], out[6 * g + 2] = py[1];
      out[6 * g + 3] = planar.data[2][y * planar.linesize[2] + g];
      out[6 * g + 4] = py[2], out[6 * g + 5] = py[3];
    }
  }
}

void unpack_uyyvyy411(const TQelPictureBase& packed, const TQelPictureBase& planar) {
  for (int y = 0; y < H; ++y) {
    const uint8_t* in = packed.data[0] + y * packed.linesize[0];
    for (int g = 0; g < W / 4; ++g) {
      uint8_t* py = planar.data[0] + y * planar.linesize[0] + 4 * g;
      planar.data[1][y * planar.linesize[1] + g] = in[6 * g];
      py[0] = in[6 * g + 1], py[1] = in[6 * g + 2];
      planar.data[2][y * planar.linesize[2] + g] = in[6 * g + 3];
      py[2] = in[6 * g + 4], py[3] = in[6 * g + 5];
    }
  }
}

TEST(SwscaleJudge, LayoutsToRgb) {
  struct Case {
    AVPixelFormat layout;
    AVPixelFormat dst;  // NV12 and NV21 convert to 24 bits only
  };
  const Case cases[] = {{AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA},     {AV_PIX_FMT_YUV422P, AV_PIX_FMT_BGRA},
                        {AV_PIX_FMT_YUV410P, AV_PIX_FMT_BGRA},     {AV_PIX_FMT_YUV411P, AV_PIX_FMT_BGRA},
                        {AV_PIX_FMT_YUV440P, AV_PIX_FMT_BGRA},     {AV_PIX_FMT_YUYV422, AV_PIX_FMT_BGRA},
                        {AV_PIX_FMT_UYVY422, AV_PIX_FMT_BGRA},     {AV_PIX_FMT_NV12, AV_PIX_FMT_RGB24},
                        {AV_PIX_FMT_NV21, AV_PIX_FMT_RGB24},       {AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_BGRA},
                        {AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_BGRA}, {AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_BGRA},
                        {AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB24},    {AV_PIX_FMT_UYYVYY411, AV_PIX_FMT_BGRA}};
  const std::vector<bool>& mask = interiors();
  for (const Case& c : cases) {
    const bool packed411 = c.layout == AV_PIX_FMT_UYYVYY411;
    const std::string name = av_get_pix_fmt_name(packed411 ? AV_PIX_FMT_YUV411P : c.layout);
    SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.layout)) + " -> " + av_get_pix_fmt_name(c.dst));
    Raw src("p8." + name, packed411 ? AV_PIX_FMT_YUV411P : c.layout);
    Raw want("p8." + name + ".bgra", AV_PIX_FMT_BGRA);
    Out repacked(AV_PIX_FMT_UYYVYY411);
    if (packed411) pack_uyyvyy411(src.p, repacked.p);
    const TQelPictureBase& input = packed411 ? repacked.p : src.p;
    Out ours(c.dst);
    auto k = conv(c.layout, c.dst);
    ASSERT_NE(k, nullptr);
    ASSERT_TRUE(k->Convert(input, ours.p, 0, H));
    int worst = 0, checked = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        if (!mask[y * W + x]) continue;
        ++checked;
        for (int ch = 0; ch < 3; ++ch) worst = std::max(worst, std::abs(rgb(ours.p, x, y)[ch] - rgb(want.p, x, y)[ch]));
      }
    EXPECT_LE(worst, kTolerance);
    EXPECT_GT(checked, W * H / 5);
  }
}

TEST(SwscaleJudge, RgbToLayouts) {
  Raw src("p8.bgra", AV_PIX_FMT_BGRA);
  const AVPixelFormat layouts[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV410P,
                                   AV_PIX_FMT_YUV411P, AV_PIX_FMT_YUV440P, AV_PIX_FMT_YUYV422, AV_PIX_FMT_UYVY422,
                                   AV_PIX_FMT_NV12,    AV_PIX_FMT_NV21,    AV_PIX_FMT_UYYVYY411};
  const std::vector<bool>& mask = interiors();
  for (AVPixelFormat layout : layouts) {
    const bool packed411 = layout == AV_PIX_FMT_UYYVYY411;
    const AVPixelFormat judge_fmt = packed411 ? AV_PIX_FMT_YUV411P : layout;
    SCOPED_TRACE(av_get_pix_fmt_name(layout));
    Raw want(std::string("p8.") + av_get_pix_fmt_name(judge_fmt), judge_fmt);
    Out ours(layout), unpacked(AV_PIX_FMT_YUV411P);
    auto k = conv(AV_PIX_FMT_BGRA, layout);
    ASSERT_NE(k, nullptr);
    ASSERT_TRUE(k->Convert(src.p, ours.p, 0, H));
    if (packed411) unpack_uyyvyy411(ours.p, unpacked.p);
    const TQelPictureBase& got = packed411 ? unpacked.p : ours.p;
    int worst = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        if (!mask[y * W + x]) continue;
        for (int c = 0; c < 3; ++c)
          worst = std::max(worst, std::abs(component(got, c, x, y) - component(want.p, c, x, y)));
      }
    EXPECT_LE(worst, kTolerance);
  }
}

}  // namespace
}  // namespace qel
