// TFFmpegScaler and the scaler cache: FFmpeg's scale filter as the judge of
// scaled pictures, rectangles against their pictures, the cache key against
// python's hashlib, per-thread entries and eviction.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "picture/image_scaler.h"
#include "picture_test_support.h"
#include "support/cached_fixture.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mastering_display_metadata.h>
}

namespace qel {
namespace {

using Bytes = std::vector<uint8_t>;

const std::string& scaler_fixture_folder() {
  static const std::string folder =
      test::cached_fixture("scaler_fixture", std::string(QEL_PICTURE_TEST_DIR) + "/make_scaler_fixture.sh");
  return folder;
}

// A picture owning its pixels, freed at the end of the scope.
struct Pict {
  TQelPictureBase p;
  Pict(int w, int h, AVPixelFormat fmt, uint32_t seed = 0) {
    p.init();
    EXPECT_TRUE(p.alloc(w, h, fmt));
    if (seed) test::fill_planes(p, seed);
  }
  ~Pict() { p.free_data(false); }
  Pict(const Pict&) = delete;
  uint8_t* px(int x, int y) const { return p.data[0] + y * p.linesize[0] + x * 4; }
  // Plane 0 rows, for comparisons.
  Bytes rows() const {
    Bytes b;
    const int row_bytes = av_image_get_linesize(p.pixel_format, p.width, 0);
    for (int y = 0; y < p.height; ++y)
      b.insert(b.end(), p.data[0] + y * p.linesize[0], p.data[0] + y * p.linesize[0] + row_bytes);
    return b;
  }
};

// A view of raw frame bytes as a picture.
TQelPictureBase view_of(Bytes& raw, int w, int h, AVPixelFormat fmt) {
  TQelPictureBase p;
  p.init();
  uint8_t* data[4] = {raw.data(), nullptr, nullptr, nullptr};
  int32_t ls[4] = {w * 4, 0, 0, 0};
  if (fmt == AV_PIX_FMT_YUV420P) {
    data[1] = raw.data() + w * h;
    data[2] = data[1] + (w / 2) * (h / 2);
    ls[0] = w;
    ls[1] = ls[2] = w / 2;
  }
  EXPECT_TRUE(p.MapFromAvPicture(data, ls, w, h, fmt, true));
  return p;
}

double psnr(const Bytes& a, const Bytes& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return se == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

TEST(FFmpegScaler, MatchesFFmpegScaleFilter) {
  const std::string dir = scaler_fixture_folder();
  ASSERT_FALSE(dir.empty());
  struct Case {
    const char* name;
    AVPixelFormat fmt;
    const char* input;
    SwsScaleAlgorithm algorithm;
  };
  const Case cases[] = {
      {"bgra_bilinear", AV_PIX_FMT_BGRA, "src.bgra", SWSA_BILINEAR},
      {"yuv420p_bilinear", AV_PIX_FMT_YUV420P, "src.yuv", SWSA_BILINEAR},
      {"bgra_lanczos", AV_PIX_FMT_BGRA, "src.bgra", SWSA_LANCZOS},
      {"yuv420p_lanczos", AV_PIX_FMT_YUV420P, "src.yuv", SWSA_LANCZOS},
  };
  for (const Case& c : cases) {
    Bytes raw = test::read_file(dir + "/" + c.input);
    const Bytes judge = test::read_file(dir + "/" + c.name + ".bgra");
    ASSERT_EQ(judge.size(), 160u * 120 * 4);
    const TQelPictureBase src = view_of(raw, 320, 240, c.fmt);
    Pict dst(160, 120, AV_PIX_FMT_BGRA);
    std::shared_ptr<IScaler> s;
    ASSERT_TRUE(scaler_dict().get_scaler(s, src, dst.p, c.algorithm)) << c.name;
    ASSERT_TRUE(s->scale()) << c.name;
    const Bytes ours = dst.rows();
    EXPECT_TRUE(ours == judge) << c.name << ": PSNR " << psnr(ours, judge) << " dB";
  }
  scaler_dict().Clear();
}

TEST(FFmpegScaler, GuardStripRightOfTheRectangleKeepsItsBytes) {
  for (AVPixelFormat fmt : {AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P}) {
    Pict src(64, 48, AV_PIX_FMT_BGRA, 11);
    Pict dst(80, 40, fmt, 12);
    Pict before(80, 40, fmt, 12);
    const TRect32 inner{8, 4, 40, 28};
    auto s = scale_picture_rect(src.p, src.p.Rect(), dst.p, inner, SWSA_BICUBIC);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->scale());
    EXPECT_FALSE(s->dst_need_clipping());
    // Only the rectangle changed, in every plane.
    for (int n = 0; n < 3; ++n) {
      if (!dst.p.data[n]) continue;
      const int xs = n ? dst.p.pix_fmt_desc()->log2_chroma_w : 0, ys = n ? dst.p.pix_fmt_desc()->log2_chroma_h : 0;
      for (int y = 0; y < dst.p.plane_height(n); ++y)
        for (int x = 0; x < av_image_get_linesize(fmt, dst.p.width, n); ++x) {
          const int unit = fmt == AV_PIX_FMT_BGRA ? 4 : 1;
          const int lx = (x / unit) << xs, ly = y << ys;
          const bool inside = lx >= inner.left && lx < inner.right && ly >= inner.top && ly < inner.bottom;
          if (!inside) {
            ASSERT_EQ(dst.p.data[n][y * dst.p.linesize[n] + x], before.p.data[n][y * before.p.linesize[n] + x])
                << av_get_pix_fmt_name(fmt) << " plane " << n << " at " << x << "," << y;
          }
        }
    }
  }
}

TEST(FFmpegScaler, RectanglesOutsideTheirPictures) {
  Pict src(32, 32, AV_PIX_FMT_BGRA, 21);
  {
    // Source rectangle 10 pixels left of and above the picture: black there,
    // the picture's pixels in place.
    Pict dst(32, 32, AV_PIX_FMT_BGRA, 22);
    auto s = scale_picture_rect(src.p, TRect32{-10, -10, 22, 22}, dst.p, dst.p.Rect(), SWSA_POINT);
    ASSERT_TRUE(s && s->scale());
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        if (x < 10 || y < 10) {
          ASSERT_EQ(Bytes(dst.px(x, y), dst.px(x, y) + 3), Bytes(3, 0)) << x << "," << y;
        } else {
          ASSERT_EQ(Bytes(dst.px(x, y), dst.px(x, y) + 4), Bytes(src.px(x - 10, y - 10), src.px(x - 10, y - 10) + 4));
        }
      }
  }
  {
    // Destination rectangle partly outside: the visible part only, from the
    // matching part of the result.
    Pict dst(32, 32, AV_PIX_FMT_BGRA, 23);
    Pict before(32, 32, AV_PIX_FMT_BGRA, 23);
    auto s = scale_picture_rect(src.p, src.p.Rect(), dst.p, TRect32{-8, -4, 24, 28}, SWSA_POINT);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->dst_need_clipping());
    ASSERT_TRUE(s->scale());
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const uint8_t* expected = (x < 24 && y < 28) ? src.px(x + 8, y + 4) : before.px(x, y);
        ASSERT_EQ(Bytes(dst.px(x, y), dst.px(x, y) + 4), Bytes(expected, expected + 4)) << x << "," << y;
      }
  }
  {
    // No overlap: refused when the context has to be built in that call;
    // true and nothing drawn with a context already there.
    Pict dst(32, 32, AV_PIX_FMT_BGRA, 24);
    const Bytes before = dst.rows();
    auto s = scale_picture_rect(src.p, src.p.Rect(), dst.p, TRect32{100, 100, 132, 132}, SWSA_POINT);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->scale());
    EXPECT_FALSE(s->initialised());
    ASSERT_TRUE(s->init(src.p, src.p.Rect(), dst.p, dst.p.Rect(), SWSA_POINT));
    ASSERT_TRUE(s->scale());
    ASSERT_TRUE(s->initialised());
    const Bytes scaled = dst.rows();
    ASSERT_TRUE(s->init(src.p, src.p.Rect(), dst.p, TRect32{100, 100, 132, 132}, SWSA_POINT));
    EXPECT_TRUE(s->initialised());  // same configuration: the context stays
    EXPECT_TRUE(s->scale());
    ASSERT_TRUE(s->init(src.p, TRect32{-50, 0, -18, 32}, dst.p, dst.p.Rect(), SWSA_POINT));
    EXPECT_TRUE(s->scale());
    EXPECT_EQ(dst.rows(), scaled);
    EXPECT_NE(scaled, before);
  }
}

TEST(FFmpegScaler, BlendingThroughTheBlender) {
  // A half-transparent red source over blue with BM_ALPHAOVER; with
  // BM_ALPHAMASTER at 255, or onto a format without an alpha form, the
  // scaler writes without blending.
  Pict src(16, 16, AV_PIX_FMT_BGRA);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) std::memcpy(src.px(x, y), "\x00\x00\xff\x80", 4);
  Pict dst(16, 16, AV_PIX_FMT_BGRA);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) std::memcpy(dst.px(x, y), "\xff\x00\x00\xff", 4);
  src.p.blend_mode = BM_ALPHAOVER;
  src.p.main_alpha = 255;
  auto s = scale_picture(src.p, dst.p, SWSA_POINT);
  ASSERT_TRUE(s && s->scale());
  // floor((e·s + (65025 - e)·d) / 65025) with e = 255·128; alpha preserved.
  EXPECT_EQ(Bytes(dst.px(5, 5), dst.px(5, 5) + 4), (Bytes{127, 0, 128, 255}));

  EXPECT_EQ(sws_out_format_for(AV_PIX_FMT_YUV420P, BM_ALPHAOVER, 255), AV_PIX_FMT_YUVA420P);
  EXPECT_EQ(sws_out_format_for(AV_PIX_FMT_YUV420P, BM_ALPHAMASTER, 255), AV_PIX_FMT_YUV420P);
  EXPECT_EQ(sws_out_format_for(AV_PIX_FMT_YUV420P, BM_ALPHAMASTER, 254), AV_PIX_FMT_YUVA420P);
  EXPECT_EQ(sws_out_format_for(AV_PIX_FMT_NV12, BM_ALPHAOVER, 255), AV_PIX_FMT_NV12);
  EXPECT_EQ(sws_out_format_for(AV_PIX_FMT_BGR24, BM_ALPHAOVER, 0), AV_PIX_FMT_BGRA);

  // BM_ALPHAMASTER at 255: plain scaling, the source's alpha included.
  src.p.blend_mode = BM_ALPHAMASTER;
  auto plain = scale_picture(src.p, dst.p, SWSA_POINT);
  ASSERT_TRUE(plain && plain->scale());
  EXPECT_EQ(Bytes(dst.px(5, 5), dst.px(5, 5) + 4), (Bytes{0, 0, 255, 128}));

  // Changing the blend mode after init: the context keeps writing the format
  // it was built for, and the result lands without blending.
  Pict yuv(16, 16, AV_PIX_FMT_YUV420P, 31);
  src.p.blend_mode = BM_ALPHAOVER;
  auto changed = scale_picture(src.p, yuv.p, SWSA_POINT);
  ASSERT_TRUE(changed && changed->scale());
  changed->set_blend_mode(BM_ALPHAIGNORE);
  EXPECT_TRUE(changed->scale());
}

TEST(FFmpegScaler, SubtitleRectangleIsBlendedOver) {
  // A 4x2 palettised rectangle: entry 1 opaque green, entry 0 clear.
  Bytes indices = {1, 0, 1, 0, 0, 1, 0, 1};
  uint32_t palette[256] = {};
  palette[1] = 0xFF00FF00;  // ARGB in native order: B G R A bytes 00 FF 00 FF
  AVSubtitleRect rect{};
  rect.type = SUBTITLE_BITMAP;
  rect.w = 4;
  rect.h = 2;
  rect.nb_colors = 2;
  rect.data[0] = indices.data();
  rect.data[1] = reinterpret_cast<uint8_t*>(palette);
  rect.linesize[0] = 4;
  rect.linesize[1] = 1024;
  Pict dst(8, 4, AV_PIX_FMT_BGRA);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) std::memcpy(dst.px(x, y), "\x10\x20\x30\xff", 4);
  TFFmpegScaler s;
  ASSERT_TRUE(s.init_subtitle(&rect, dst.p, TRect32{2, 1, 6, 3}, SWSA_POINT));
  ASSERT_TRUE(s.scale());
  EXPECT_EQ(Bytes(dst.px(2, 1), dst.px(2, 1) + 4), (Bytes{0, 255, 0, 255}));
  EXPECT_EQ(Bytes(dst.px(3, 1), dst.px(3, 1) + 4), (Bytes{0x10, 0x20, 0x30, 0xff}));
  EXPECT_EQ(Bytes(dst.px(1, 1), dst.px(1, 1) + 4), (Bytes{0x10, 0x20, 0x30, 0xff}));
  AVSubtitleRect text{};
  text.type = SUBTITLE_ASS;
  EXPECT_FALSE(s.init_subtitle(&text, dst.p, dst.p.Rect(), SWSA_POINT));
}

TEST(FFmpegScaler, ColourDetailsAreTakenWhenTheContextIsBuilt) {
  Pict src(32, 32, AV_PIX_FMT_YUV420P, 41);
  Pict a(32, 32, AV_PIX_FMT_BGRA), b(32, 32, AV_PIX_FMT_BGRA);
  TFFmpegScaler s;
  ASSERT_TRUE(s.init(src.p, a.p, SWSA_BILINEAR));
  ASSERT_TRUE(s.scale());
  const Bytes first = a.rows();
  s.set_brightness(0.25f);
  ASSERT_TRUE(s.scale());
  EXPECT_EQ(a.rows(), first);  // no effect until the context is rebuilt
  // New mastering data drops the context; the next scale rebuilds it.
  AVFrame* frame = av_frame_alloc();
  AVMasteringDisplayMetadata* md = av_mastering_display_metadata_create_side_data(frame);
  ASSERT_TRUE(md);
  md->has_luminance = 1;
  md->max_luminance = av_make_q(1000, 1);
  EXPECT_TRUE(s.update_mastering_display(frame));
  EXPECT_FALSE(s.initialised());
  av_frame_free(&frame);
  ASSERT_TRUE(s.scale());
  EXPECT_NE(a.rows(), first);
  // Live switches keep the context.
  s.set_accurate_rnd(true);
  s.set_param1(0.5);
  EXPECT_TRUE(s.initialised());
  EXPECT_EQ(s.flags_word(), 0x2u | 0x40000u);
  EXPECT_EQ(s.param1(), 0.5);
  (void)b;
}

TEST(ScalerRecords, ChromaPositionsAndFixedPoint) {
  struct Case {
    int location, h_override, v_override, h_shift, v_shift, h, v;
  };
  const Case cases[] = {
      {AVCHROMA_LOC_UNSPECIFIED, -513, -513, 1, 1, 255, 255},  // 4:2:0, nothing said: centre
      {AVCHROMA_LOC_LEFT, -513, -513, 1, 1, -1, 255},
      {AVCHROMA_LOC_TOPLEFT, -513, -513, 1, 1, -1, -1},
      {AVCHROMA_LOC_BOTTOM, -513, -513, 1, 1, 255, 511},
      {AVCHROMA_LOC_CENTER, -513, -513, 1, 0, 255, -513},  // 4:2:2
      {AVCHROMA_LOC_UNSPECIFIED, -513, -513, 0, 0, -513, -513},
      {AVCHROMA_LOC_LEFT, 100, -513, 1, 1, 100, 255},
      {AVCHROMA_LOC_CENTER, -513, -513, 2, 0, 511, -513},  // 4:1:1
  };
  for (const Case& c : cases) {
    int32_t h = 0, v = 0;
    calc_chroma_pos(c.location, c.h_override, c.v_override, c.h_shift, c.v_shift, 0, h, v);
    EXPECT_EQ(h, c.h) << c.location << " " << c.h_shift << c.v_shift;
    EXPECT_EQ(v, c.v) << c.location << " " << c.h_shift << c.v_shift;
  }
  EXPECT_EQ(float_to_fixed16(1.0), 0x10000);
  EXPECT_EQ(float_to_fixed16(0.0), 0);
  EXPECT_EQ(float_to_fixed16(2.5), 0x28000);
  EXPECT_EQ(static_cast<uint32_t>(float_to_fixed16(-0.5)), 0x80008000u);
  EXPECT_EQ(sws_flags_value(SWSA_LANCZOS, true, true, true, true, true, true), 0x200u | 0x1000 | 0x40000 | 0x2000 |
                                                                                     0x4000 | 0x80000 | 0x800000);
  EXPECT_EQ(sws_flags_value(static_cast<SwsScaleAlgorithm>(11), false, false, false, false, false, false), 0u);
}

TEST(ScalerRecords, AlgorithmNames) {
  struct Case {
    const char* name;
    bool down;
    SwsScaleAlgorithm expected;
  };
  const Case cases[] = {
      {"  LanCzos ", false, SWSA_LANCZOS},      {"nearest neighbour", true, SWSA_POINT},
      {"point", true, SWSA_AREA},               {"point", false, SWSA_BICUBIC},
      {"Bicubic/Bilinear", true, SWSA_BICUBLIN}, {"", false, SWSA_BICUBIC},
      {"fast bilinear", false, SWSA_FAST_BILINEAR},
  };
  for (const Case& c : cases) EXPECT_EQ(scale_algorithm_from_name(c.name, c.down), c.expected) << c.name;
  for (int i = 0; i < 11; ++i) EXPECT_EQ(scale_algorithm_table()[i].id, i);
}

// python's hashlib over the same 72-byte record is the judge of the key hash.
TEST(ScalerRecords, HashEqualsPythonMd5) {
  struct Case {
    int src_w, src_h;
    AVPixelFormat src_fmt;
    int src_range, src_loc;
    int dst_w, dst_h;
    AVPixelFormat dst_fmt;
    int dst_range;
    SwsScaleAlgorithm algorithm;
    bool accurate;
    int threads;
    double p1, p2;
    // the record's values as they must come out
    std::vector<long long> ints;
  };
  const Case cases[] = {
      {320, 240, AV_PIX_FMT_YUV420P, 0, 0, 160, 120, AV_PIX_FMT_BGRA, 0, SWSA_BILINEAR, false, 0, 123456.0, 123456.0,
       {0x2, 320, 240, AV_PIX_FMT_YUV420P, 0, 255, 255, 160, 120, AV_PIX_FMT_BGRA, 0, -513, -513, 0}},
      {720, 576, AV_PIX_FMT_YUV422P, 2, AVCHROMA_LOC_LEFT, 1920, 1080, AV_PIX_FMT_YUV420P, 1, SWSA_LANCZOS, true, 4,
       3.0, -1.25,
       {0x200 | 0x40000, 720, 576, AV_PIX_FMT_YUV422P, 2, -1, -513, 1920, 1080, AV_PIX_FMT_YUV420P, 1, 255, 255, 4}},
      {64, 48, AV_PIX_FMT_BGRA, 0, 0, 64, 48, AV_PIX_FMT_NV12, 2, SWSA_POINT, false, 0, 0.0, 123456.0,
       {0x10, 64, 48, AV_PIX_FMT_BGRA, 0, -513, -513, 64, 48, AV_PIX_FMT_NV12, 2, 255, 255, 0}},
  };
  std::ostringstream script;
  script << "import hashlib, struct\nrows = [\n";
  std::vector<std::string> ours;
  for (const Case& c : cases) {
    uint8_t* planes[4] = {};
    const int32_t ls[4] = {};
    TFFmpegScaler s;
    s.set_accurate_rnd(c.accurate);
    s.set_threads(c.threads);
    s.set_param1(c.p1);
    s.set_param2(c.p2);
    ASSERT_TRUE(s.init(c.src_w, c.src_h, c.src_fmt, planes, ls, c.dst_w, c.dst_h, c.dst_fmt, planes, ls, c.algorithm,
                       c.src_range, 1, c.src_loc, c.dst_range, 1, 0));
    ours.push_back(s.hash());
    script << " (";
    for (long long v : c.ints) script << v << ",";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g,%.17g", c.p1, c.p2);
    script << buf << "),\n";
  }
  script << "]\nfor r in rows:\n    print(hashlib.md5(struct.pack('<14i2d', *r)).hexdigest())\n";
  const std::string path = testing::TempDir() + "/scaler_hash.py";
  {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(script.str().c_str(), f);
    std::fclose(f);
  }
  FILE* p = popen(("python3 " + path).c_str(), "r");
  ASSERT_TRUE(p);
  char line[128];
  std::vector<std::string> judge;
  while (std::fgets(line, sizeof line, p)) judge.emplace_back(line, std::strcspn(line, "\n"));
  ASSERT_EQ(pclose(p), 0);
  EXPECT_EQ(ours, judge);
}

// --- the cache --------------------------------------------------------------------

TEST(ScalerDict, PerThreadEntriesAndRefresh) {
  TFFmpegScalerDict dict;
  Pict src(32, 32, AV_PIX_FMT_BGRA, 51), d1(16, 16, AV_PIX_FMT_BGRA), d2(16, 16, AV_PIX_FMT_BGRA);
  std::shared_ptr<IScaler> a, b;
  ASSERT_TRUE(dict.get_scaler(a, src.p, d1.p, SWSA_BILINEAR));
  ASSERT_TRUE(a->scale());
  ASSERT_TRUE(dict.get_scaler(b, src.p, d2.p, SWSA_BILINEAR));
  EXPECT_EQ(a, b);  // the same scaler, refreshed with the second pictures
  EXPECT_TRUE(b->initialised());
  ASSERT_TRUE(b->scale());
  EXPECT_EQ(d2.rows(), d1.rows());
  EXPECT_EQ(dict.count(), 1);

  std::shared_ptr<IScaler> other;
  std::thread([&] { ASSERT_TRUE(dict.get_scaler(other, src.p, d1.p, SWSA_BILINEAR)); }).join();
  EXPECT_NE(other, a);
  EXPECT_EQ(dict.count(), 2);

  // Failing preparation: false and null.
  TQelPictureBase empty;
  empty.init();
  std::shared_ptr<IScaler> none = a;
  EXPECT_FALSE(dict.get_scaler(none, empty, d1.p, SWSA_BILINEAR));
  EXPECT_FALSE(none);
}

TEST(ScalerDict, ColourSpacesHaveTheirOwnEntries) {
  // A BT.709 picture after a BT.601 one of the same geometry must come out in
  // BT.709 colours, as a fresh scaler gives them.
  TFFmpegScalerDict dict;
  Pict src(32, 32, AV_PIX_FMT_YUV420P, 61), out(32, 32, AV_PIX_FMT_BGRA), fresh_out(32, 32, AV_PIX_FMT_BGRA);
  src.p.colorspace = AVCOL_SPC_BT470BG;
  std::shared_ptr<IScaler> s601, s709;
  ASSERT_TRUE(dict.get_scaler(s601, src.p, out.p, SWSA_BILINEAR));
  ASSERT_TRUE(s601->scale());
  const Bytes in601 = out.rows();
  src.p.colorspace = AVCOL_SPC_BT709;
  ASSERT_TRUE(dict.get_scaler(s709, src.p, out.p, SWSA_BILINEAR));
  EXPECT_NE(s601, s709);
  ASSERT_TRUE(s709->scale());
  auto fresh = scale_picture(src.p, fresh_out.p, SWSA_BILINEAR);
  ASSERT_TRUE(fresh && fresh->scale());
  EXPECT_EQ(out.rows(), fresh_out.rows());
  EXPECT_NE(out.rows(), in601);
}

void add_entries_on_thread(TFFmpegScalerDict& dict, const TQelPictureBase& src, int count) {
  std::thread([&] {
    for (int i = 0; i < count; ++i) {
      Pict dst(8 + i, 8, AV_PIX_FMT_BGRA);
      std::shared_ptr<IScaler> s;
      ASSERT_TRUE(dict.get_scaler(s, src, dst.p, SWSA_POINT));
    }
  }).join();
}

TEST(ScalerDict, EvictionOfEndedThreadsAndOldEntries) {
  Pict src(16, 16, AV_PIX_FMT_BGRA, 71);
  {
    TFFmpegScalerDict dict;
    add_entries_on_thread(dict, src.p, 3);
    add_entries_on_thread(dict, src.p, 2);
    ASSERT_EQ(dict.count(), 5);
    EXPECT_EQ(dict.do_remove_obsolete(100), 0);  // below the limit: nothing looked at
    EXPECT_EQ(dict.do_remove_obsolete(0), 5);    // no owner alive: all of them
    EXPECT_EQ(dict.count(), 0);
  }
  {
    TFFmpegScalerDict dict;
    add_entries_on_thread(dict, src.p, 3);
    std::vector<std::shared_ptr<IScaler>> mine;
    std::vector<std::unique_ptr<Pict>> dsts;
    for (int i = 0; i < 5; ++i) {
      dsts.push_back(std::make_unique<Pict>(20 + i, 8, AV_PIX_FMT_BGRA));
      std::shared_ptr<IScaler> s;
      ASSERT_TRUE(dict.get_scaler(s, src.p, dsts.back()->p, SWSA_POINT));
      mine.push_back(s);
    }
    // Entries 0, 1 and 2 scale, oldest first; 3 and 4 never do.
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(mine[i]->scale());
      while (mine[i]->start_ticks() == (i ? mine[i - 1]->start_ticks() : 0)) ASSERT_TRUE(mine[i]->scale());
    }
    ASSERT_EQ(dict.count(), 8);
    // The ended thread's 3 go; then above 3 entries the two oldest that scaled.
    EXPECT_EQ(dict.do_remove_obsolete(3), 5);
    EXPECT_EQ(dict.count(), 3);
    std::shared_ptr<IScaler> again;
    for (int i : {2, 3, 4}) {
      ASSERT_TRUE(dict.get_scaler(again, src.p, dsts[i]->p, SWSA_POINT));
      EXPECT_EQ(again, mine[i]) << i;
    }
    ASSERT_TRUE(dict.get_scaler(again, src.p, dsts[0]->p, SWSA_POINT));
    EXPECT_NE(again, mine[0]);
  }
}

// Eight threads scale through one cache while another evicts; run under TSan.
TEST(ScalerDictThreads, EightThreadsScaleWhileEvictionRuns) {
  TFFmpegScalerDict dict;
  Pict src(32, 24, AV_PIX_FMT_YUV420P, 81);
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread evictor([&] {
    while (!done.load()) dict.do_remove_obsolete(4);
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        Pict dst(12 + (i % 3), 10, AV_PIX_FMT_BGRA);
        std::shared_ptr<IScaler> s;
        if (!dict.get_scaler(s, src.p, dst.p, t % 2 ? SWSA_BILINEAR : SWSA_POINT) || !s->scale()) ++failures;
      }
    });
  for (std::thread& w : workers) w.join();
  done = true;
  evictor.join();
  EXPECT_EQ(failures.load(), 0);
  // Every owner has ended: the next eviction empties the cache.
  const int32_t left = dict.count();
  EXPECT_EQ(dict.do_remove_obsolete(0), left);
  EXPECT_EQ(dict.count(), 0);
}

}  // namespace
}  // namespace qel
