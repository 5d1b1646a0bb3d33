// Colour conversion: the matrices, single colours and range tables as value
// tables; the registry's routing after start-up and its cache; each converter
// class on small pictures whose expected bytes are worked out by hand from the
// fixed-point rules (mended values where an edge or a range was wrong).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

#include "os/U_QelMP.h"
#include "picture/U_ColorSpaceConversion.h"
#include "picture/U_ColorSpaceConversion_simd.h"
#include "picture_test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/hwcontext.h>
}

namespace qel {
namespace {

// A picture owning its pixels, freed at the end of the scope.
struct Pict {
  TQelPictureBase p;
  Pict(int w, int h, AVPixelFormat fmt, int align = 0) {
    p.init();
    EXPECT_TRUE(p.alloc(w, h, fmt, align));
  }
  ~Pict() { p.free_data(false); }
  Pict(const Pict&) = delete;
  uint8_t* at(int plane, int x, int y) const { return p.data[plane] + y * p.linesize[plane] + x; }
};

std::unique_ptr<TColorConverterBase> conv(AVPixelFormat s, AVPixelFormat d, bool bt709 = false) {
  return TColorConverters::Converter(s, d, bt709);
}

// ---------------------------------------------------------------------------

TEST(ColorMatrices, DerivedTables) {
  const float limited0[9] = {0.256788f, 0.504129f, 0.097906f, -0.148223f, -0.290993f,
                             0.439216f, 0.439216f, -0.367788f, -0.071427f};
  const float inv_full0[9] = {1, 0, 1.402f, 1, -0.344136f, -0.714136f, 1, 1.772f, 0};
  const float inv_lim0[9] = {1.164384f, 0, 1.596027f, 1.164384f, -0.391762f, -0.812968f, 1.164384f, 2.017232f, 0};
  const float inv_lim1[9] = {1.164384f, 0, 1.792741f, 1.164384f, -0.213249f, -0.532909f, 1.164384f, 2.112402f, 0};
  for (int k = 0; k < 9; ++k) {
    EXPECT_NEAR(ColorMatricesLimited[0][k], limited0[k], 2e-6) << k;
    EXPECT_NEAR(InverseMatricesFull[0][k], inv_full0[k], 2e-6) << k;
    EXPECT_NEAR(InverseMatricesLimited[0][k], inv_lim0[k], 2e-6) << k;
    EXPECT_NEAR(InverseMatricesLimited[1][k], inv_lim1[k], 2e-6) << k;
  }
  // Snapped exactly: the converters leave these terms out of their sums.
  EXPECT_EQ(InverseMatricesFull[0][1], 0.0f);
  EXPECT_EQ(InverseMatricesFull[0][8], 0.0f);
  EXPECT_EQ(InverseMatricesFull[0][0], 1.0f);
  EXPECT_EQ(InverseMatricesFull[0][3], 1.0f);
  EXPECT_EQ(InverseMatricesFull[0][6], 1.0f);
  const std::array<int32_t, 9> fixed = {1048576, 104136, 201012, 0, 1037937, -116028, 0, -75972, 1031167};
  EXPECT_EQ(YUVMatrixFixed, fixed);
  const TColorMatrix singular = {1, 2, 3, 2, 4, 6, 0, 1, 1};
  EXPECT_EQ(InvertMatrix3x3(singular, 1e-6f), TColorMatrix{});
}

TEST(ColorMatrices, SingleColours) {
  struct Case {
    uint8_t r, g, b;
    bool full;
    uint8_t y, u, v;
  };
  const Case to_yuv[] = {{255, 255, 255, false, 235, 130, 130}, {255, 255, 255, true, 255, 131, 130},
                         {0, 0, 0, false, 16, 128, 128},       {0, 0, 0, true, 0, 128, 128},
                         {255, 0, 0, true, 76, 86, 255}};
  for (const Case& c : to_yuv) {
    uint8_t y, u, v;
    RGBToYUVPixel(c.r, c.g, c.b, y, u, v, c.full);
    EXPECT_EQ(std::make_tuple(y, u, v), std::make_tuple(c.y, c.u, c.v)) << int(c.r) << " " << c.full;
  }
  const Case to_rgb[] = {{0, 0, 0, false, 16, 128, 128}, {255, 255, 255, false, 235, 128, 128},
                         {16, 16, 16, true, 16, 128, 128}};
  for (const Case& c : to_rgb) {
    uint8_t r, g, b;
    YUVToRGBPixel(c.y, c.u, c.v, r, g, b, c.full);
    EXPECT_EQ(std::make_tuple(r, g, b), std::make_tuple(c.r, c.g, c.b)) << int(c.y);
  }
  uint8_t y, u, v;
  ColorToYUV(0x00FFFFFF, y, u, v, false);  // white in the 0x00BBGGRR layout
  EXPECT_EQ(std::make_tuple(y, u, v), std::make_tuple(235, 130, 130));
}

TEST(RangeTables, Entries) {
  const std::pair<int, int> y_full[] = {{0, 16}, {1, 17}, {16, 30}, {128, 126}, {254, 234}, {255, 235}};
  for (auto [i, e] : y_full) EXPECT_EQ(YFullToLimited[i], e) << i;
  const std::pair<int, int> uv_full[] = {{0, 16}, {1, 17}, {127, 128}, {128, 128}, {129, 128}, {255, 239}};
  for (auto [i, e] : uv_full) EXPECT_EQ(UVFullToLimited[i], e) << i;
  const std::pair<int, int> y10[] = {{0, 16},    {64, 16},   {65, 16},   {66, 16},   {100, 24},  {512, 122},
                                     {940, 224}, {981, 234}, {982, 234}, {983, 235}, {1023, 235}, {1024, 235},
                                     {153, 36},  {459, 110}, {765, 182}};
  for (auto [i, e] : y10) EXPECT_EQ(Y10ToLimited[i], e) << i;
  for (int i = 1; i <= 1024; ++i) EXPECT_GE(Y10ToLimited[i], Y10ToLimited[i - 1]);
}

// ---------------------------------------------------------------------------
// Registry

TEST(ColorConverters, RoutingAfterStartup) {
  const std::vector<std::string_view> order = {"TYUVToRGBTable",     "TPaletteToYUVConverter", "TRGBToYUVTable",
                                               "TRGBtoRGBConverter", "TYUVtoYUVConverter",     "TDXVA2ToAnyConverter"};
  std::vector<std::string_view> names;
  for (const TColorConverterClass* c : TColorConverters::registered()) names.push_back(c->name);
  EXPECT_EQ(names, order);

  // The first accepting class that makes a ready converter serves a pair.
  struct Route {
    AVPixelFormat src, dst;
    std::string_view klass;  // empty: no converter
  };
  const Route routes[] = {
      {AV_PIX_FMT_PAL8, AV_PIX_FMT_BGRA, "TRGBtoRGBConverter"},
      {AV_PIX_FMT_PAL8, AV_PIX_FMT_YUVA420P, "TPaletteToYUVConverter"},
      {AV_PIX_FMT_PAL8, AV_PIX_FMT_YUV420P, "TPaletteToYUVConverter"},
      {AV_PIX_FMT_DXVA2_VLD, AV_PIX_FMT_YUV420P, "TDXVA2ToAnyConverter"},
      {AV_PIX_FMT_DXVA2_VLD, AV_PIX_FMT_BGRA, "TDXVA2ToAnyConverter"},
      {AV_PIX_FMT_VAAPI, AV_PIX_FMT_YUV420P, "TDXVA2ToAnyConverter"},
      {AV_PIX_FMT_VAAPI, AV_PIX_FMT_BGRA, "TDXVA2ToAnyConverter"},
      {AV_PIX_FMT_GRAY8, AV_PIX_FMT_BGRA, ""},
      {AV_PIX_FMT_NV12, AV_PIX_FMT_BGRA, ""},
      {AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P, "TYUVtoYUVConverter"},
      {AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA, "TYUVToRGBTable"},
      {AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P, "TRGBToYUVTable"},
      {AV_PIX_FMT_GRAY8, AV_PIX_FMT_YUV420P, "TRGBToYUVTable"},
      {AV_PIX_FMT_RGB24, AV_PIX_FMT_BGRA, "TRGBtoRGBConverter"},
      {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, "TYUVtoYUVConverter"},
      {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P, ""},
      {AV_PIX_FMT_BGRA, AV_PIX_FMT_YUVJ420P, ""},
  };
  for (const Route& r : routes) {
    auto c = conv(r.src, r.dst);
    SCOPED_TRACE(std::string(av_get_pix_fmt_name(r.src)) + " -> " + av_get_pix_fmt_name(r.dst));
    if (r.klass.empty()) {
      EXPECT_EQ(c, nullptr);
    } else {
      ASSERT_NE(c, nullptr);
      EXPECT_TRUE(c->Ready());
      EXPECT_EQ(c->converter_class().name, r.klass);
    }
  }
  EXPECT_TRUE(TColorConverters::CanConvert(AV_PIX_FMT_GRAY8, AV_PIX_FMT_BGRA));  // accepted, not convertible
  EXPECT_FALSE(TColorConverters::CanConvert(AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P));
}

TEST(ColorConverters, RegisterTwiceAndUnregisterMissing) {
  const TColorConverterClass& first = TYUVToRGBTable_class();
  const auto before = TColorConverters::registered();
  EXPECT_FALSE(TColorConverters::RegisterConverter(first));
  EXPECT_EQ(TColorConverters::registered(), before);
  static const TColorConverterClass stranger{"stranger", [](AVPixelFormat, AVPixelFormat) { return false; }, nullptr};
  EXPECT_FALSE(TColorConverters::UnRegisterConverter(stranger));
  EXPECT_TRUE(TColorConverters::RegisterConverter(stranger));
  EXPECT_TRUE(TColorConverters::UnRegisterConverter(stranger));
  EXPECT_EQ(TColorConverters::registered(), before);
}

TEST(ColorConverters, CachedInstances) {
  TColorConverterBase* a = nullptr;
  TColorConverterBase* b = nullptr;
  TColorConverterBase* c = nullptr;
  ASSERT_TRUE(TColorConverters::instance().get_cached(AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA, a));
  ASSERT_TRUE(TColorConverters::instance().get_cached(AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA, b));
  EXPECT_EQ(a, b);
  EXPECT_TRUE(a->Ready());
  // The matrix is part of the key.
  ASSERT_TRUE(TColorConverters::instance().get_cached(AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA, c, true));
  EXPECT_NE(a, c);
  EXPECT_TRUE(c->use_bt709);
  TColorConverterBase* none = a;
  EXPECT_FALSE(TColorConverters::instance().get_cached(AV_PIX_FMT_GRAY8, AV_PIX_FMT_BGRA, none));
  EXPECT_EQ(none, nullptr);
  EXPECT_FALSE(TColorConverters::instance().get_cached(AV_PIX_FMT_GRAY8, AV_PIX_FMT_BGRA, none));
}

// ---------------------------------------------------------------------------
// YUV to RGB

// A one-row 4:4:4 picture of the given samples converted to dst.
std::vector<uint8_t> yuv444_row(const std::vector<std::array<uint8_t, 3>>& px, AVPixelFormat src, AVPixelFormat dst,
                                bool bt709 = false) {
  const int w = static_cast<int>(px.size());
  Pict s(w, 1, src), d(w, 1, dst);
  for (int x = 0; x < w; ++x)
    for (int p = 0; p < 3; ++p) *s.at(p, x, 0) = px[x][p];
  auto c = conv(src, dst, bt709);
  EXPECT_TRUE(c && c->Convert(s.p, d.p, 0, 1));
  const int bpp = av_get_padded_bits_per_pixel(av_pix_fmt_desc_get(dst)) / 8;
  return std::vector<uint8_t>(d.p.data[0], d.p.data[0] + w * bpp);
}

TEST(YUVToRGBTable, LimitedBT601Colours) {
  const std::vector<std::array<uint8_t, 3>> yuv = {{16, 128, 128},  {235, 128, 128}, {126, 128, 128},
                                                   {81, 90, 240},   {145, 54, 34},   {41, 240, 110}};
  // Chroma offsets rounded to nearest (mended): the primaries come out pure.
  const std::vector<uint8_t> rgb = {0, 0, 0, 255, 255, 255, 128, 128, 128, 255, 0, 0, 0, 255, 1, 0, 0, 255};
  EXPECT_EQ(yuv444_row(yuv, AV_PIX_FMT_YUV444P, AV_PIX_FMT_RGB24), rgb);
  // Byte orders of the other layouts for (145, 54, 34) = (0, 255, 1).
  EXPECT_EQ(yuv444_row({{145, 54, 34}}, AV_PIX_FMT_YUV444P, AV_PIX_FMT_BGRA), (std::vector<uint8_t>{1, 255, 0, 255}));
  EXPECT_EQ(yuv444_row({{145, 54, 34}}, AV_PIX_FMT_YUV444P, AV_PIX_FMT_ARGB), (std::vector<uint8_t>{255, 0, 255, 1}));
  EXPECT_EQ(yuv444_row({{145, 54, 34}}, AV_PIX_FMT_YUV444P, AV_PIX_FMT_RGBA), (std::vector<uint8_t>{0, 255, 1, 255}));
  EXPECT_EQ(yuv444_row({{145, 54, 34}}, AV_PIX_FMT_YUV444P, AV_PIX_FMT_ABGR), (std::vector<uint8_t>{255, 1, 255, 0}));
  EXPECT_EQ(yuv444_row({{145, 54, 34}}, AV_PIX_FMT_YUV444P, AV_PIX_FMT_BGR24), (std::vector<uint8_t>{1, 255, 0}));
  // Full range ("yuvj"): Y is taken as it is.
  EXPECT_EQ(yuv444_row({{16, 128, 128}}, AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_RGB24), (std::vector<uint8_t>{16, 16, 16}));
}

TEST(YUVToRGBTable, TableGeometry) {
  struct Case {
    AVPixelFormat src;
    bool bt709;
    int length, origin;
  };
  // The spread gives the length; index 0 sits one entry later than the
  // spread's middle (221, 226, 231) because the blue offset of chroma 0,
  // rounded to nearest, reaches one step below the spread.
  const Case cases[] = {{AV_PIX_FMT_YUV420P, false, 698, 222},
                        {AV_PIX_FMT_YUVJ420P, false, 708, 227},
                        {AV_PIX_FMT_YUV420P, true, 718, 232}};
  for (const Case& c : cases) {
    auto k = conv(c.src, AV_PIX_FMT_BGRA, c.bt709);
    ASSERT_NE(k, nullptr);
    const TYUVToRGBTableGeometry g = yuv_to_rgb_table_geometry(*k);
    EXPECT_EQ(g.length, c.length);
    EXPECT_EQ(g.origin, c.origin);
  }
}

TEST(YUVToRGBTable, MatrixAndTenBitSources) {
  // 4:2:2 10-bit is taken as BT.709; 4:4:4 10-bit holds luma 1023 like 235
  // and chroma 1023 like 239.
  Pict s(2, 1, AV_PIX_FMT_YUV422P10LE), d(2, 1, AV_PIX_FMT_BGRA);
  auto put16 = [](uint8_t* p, int v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); };
  put16(s.at(0, 0, 0), 81 * 4), put16(s.at(0, 2, 0), 81 * 4);
  put16(s.at(1, 0, 0), 90 * 4), put16(s.at(2, 0, 0), 240 * 4);
  ASSERT_TRUE(conv(AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_BGRA)->Convert(s.p, d.p, 0, 1));
  Pict s8(1, 1, AV_PIX_FMT_YUV444P), d709(1, 1, AV_PIX_FMT_BGRA);
  *s8.at(0, 0, 0) = 81, *s8.at(1, 0, 0) = 90, *s8.at(2, 0, 0) = 240;
  ASSERT_TRUE(conv(AV_PIX_FMT_YUV444P, AV_PIX_FMT_BGRA, true)->Convert(s8.p, d709.p, 0, 1));
  EXPECT_EQ(0, std::memcmp(d.p.data[0], d709.p.data[0], 4));

  Pict t(1, 1, AV_PIX_FMT_YUV444P10LE), td(1, 1, AV_PIX_FMT_RGB24);
  (void)td;
  Pict t32(1, 1, AV_PIX_FMT_BGRA), ref(1, 1, AV_PIX_FMT_BGRA);
  put16(t.at(0, 0, 0), 1023), put16(t.at(1, 0, 0), 1023), put16(t.at(2, 0, 0), 1023);
  ASSERT_TRUE(conv(AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_BGRA)->Convert(t.p, t32.p, 0, 1));
  *s8.at(0, 0, 0) = 235, *s8.at(1, 0, 0) = 239, *s8.at(2, 0, 0) = 239;
  ASSERT_TRUE(conv(AV_PIX_FMT_YUV444P, AV_PIX_FMT_BGRA)->Convert(s8.p, ref.p, 0, 1));
  EXPECT_EQ(0, std::memcmp(t32.p.data[0], ref.p.data[0], 4));
}

TEST(YUVToRGBTable, PairsWithoutProcedure) {
  const std::pair<AVPixelFormat, AVPixelFormat> none[] = {
      {AV_PIX_FMT_NV12, AV_PIX_FMT_BGRA},          {AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_RGB24},
      {AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB555LE},   {AV_PIX_FMT_YUV422P, AV_PIX_FMT_RGB565LE},
      {AV_PIX_FMT_YUYV422, AV_PIX_FMT_RGB8},       {AV_PIX_FMT_YUVJ411P, AV_PIX_FMT_RGB24},
      {AV_PIX_FMT_YUV420P, AV_PIX_FMT_0RGB}};
  for (auto [s, d] : none) {
    auto c = TYUVToRGBTable_class().Create(s, d, 0, 1, 1, false);
    EXPECT_FALSE(c->Ready()) << av_get_pix_fmt_name(s) << " -> " << av_get_pix_fmt_name(d);
  }
  EXPECT_TRUE(TYUVToRGBTable_class().Create(AV_PIX_FMT_NV12, AV_PIX_FMT_RGB24, 0, 1, 1, false)->Ready());
}

TEST(YUVToRGBTable, OddEdgesAlphaPlaneAndStripes) {
  // 3 x 3 4:2:0: the last column and row use their own chroma samples.
  for (AVPixelFormat dst : {AV_PIX_FMT_BGRA, AV_PIX_FMT_RGB24}) {
    Pict s(3, 3, AV_PIX_FMT_YUV420P), d(3, 3, dst);
    std::memset(s.p.data[0], 0, s.p.linesize[0] * 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) *s.at(0, x, y) = 126;
    for (int p = 1; p <= 2; ++p)
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) *s.at(p, x, y) = 128;
    *s.at(1, 1, 1) = 90, *s.at(2, 1, 1) = 240;  // the corner block: (126, 90, 240)
    std::memset(d.p.data[0], 7, d.p.linesize[0] * 3);
    auto c = conv(AV_PIX_FMT_YUV420P, dst);
    ASSERT_TRUE(c->Convert(s.p, d.p, 0, 3));
    const int bpp = dst == AV_PIX_FMT_BGRA ? 4 : 3;
    const uint8_t* corner = d.p.data[0] + 2 * d.p.linesize[0] + 2 * bpp;
    const uint8_t* grey = d.p.data[0];
    EXPECT_EQ(grey[0], 128);
    EXPECT_GT(corner[dst == AV_PIX_FMT_BGRA ? 2 : 0], 200) << "red of the corner pixel";
    EXPECT_NE(corner[1], 7);
  }
  // A fourth plane goes into byte 3 (BGRA) or byte 0 (ABGR).
  for (auto [dst, byte] : {std::pair{AV_PIX_FMT_BGRA, 3}, std::pair{AV_PIX_FMT_ABGR, 0}}) {
    Pict s(4, 2, AV_PIX_FMT_YUVA420P), d(4, 2, dst);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) *s.at(3, x, y) = uint8_t(10 * x + y);
    TQelPictureBase view = s.p;  // the same planes, read as 4:2:0
    view.pixel_format = AV_PIX_FMT_YUV420P;
    view.own_buffer = false;
    ASSERT_TRUE(conv(AV_PIX_FMT_YUV420P, dst)->Convert(view, d.p, 0, 2));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(d.at(0, 4 * x + byte, y)[0], 10 * x + y);
  }
  // StripeSize 0 or below writes nothing.
  Pict s(2, 2, AV_PIX_FMT_YUV420P), d(2, 2, AV_PIX_FMT_BGRA);
  std::memset(d.p.data[0], 7, d.p.linesize[0] * 2);
  auto c = conv(AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA);
  EXPECT_FALSE(c->Convert(s.p, d.p, 0, 0));
  EXPECT_FALSE(c->Convert(s.p, d.p, 0, -3));
  EXPECT_EQ(d.p.data[0][0], 7);
}

TEST(YUVToRGBTable, SixteenAndEightBitOutput) {
  // Red (81, 90, 240) gives (255, 0, 0).
  Pict s(2, 2, AV_PIX_FMT_YUV420P);
  for (int y = 0; y < 2; ++y) std::memset(s.at(0, 0, y), 81, 2);
  *s.at(1, 0, 0) = 90, *s.at(2, 0, 0) = 240;
  for (auto [dst, word] : {std::pair{AV_PIX_FMT_RGB565LE, 0xF800}, std::pair{AV_PIX_FMT_BGR565LE, 0x001F}}) {
    Pict d(2, 2, dst);
    ASSERT_TRUE(conv(AV_PIX_FMT_YUV420P, dst)->Convert(s.p, d.p, 0, 2));
    EXPECT_EQ(d.p.data[0][0] | d.p.data[0][1] << 8, word) << av_get_pix_fmt_name(dst);
  }
  // 3:3:2 with the dither: red stays red wherever the window lands.
  Pict wide(64, 16, AV_PIX_FMT_YUV420P), d8(64, 16, AV_PIX_FMT_RGB8);
  for (int y = 0; y < 16; ++y) std::memset(wide.at(0, 0, y), 81, 64);
  for (int y = 0; y < 8; ++y) std::memset(wide.at(1, 0, y), 90, 32), std::memset(wide.at(2, 0, y), 240, 32);
  ASSERT_TRUE(conv(AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB8)->Convert(wide.p, d8.p, 0, 16));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(*d8.at(0, x, y) & 0xE0, 0xE0) << x << "," << y;
}

// ---------------------------------------------------------------------------
// RGB to YUV

std::array<uint8_t, 3> bgra_to_444(uint8_t b, uint8_t g, uint8_t r, AVPixelFormat src = AV_PIX_FMT_BGRA) {
  Pict s(1, 1, src), d(1, 1, AV_PIX_FMT_YUV444P);
  uint8_t* p = s.p.data[0];
  if (src == AV_PIX_FMT_ARGB) p[0] = 255, p[1] = r, p[2] = g, p[3] = b;
  else p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
  EXPECT_TRUE(conv(src, AV_PIX_FMT_YUV444P)->Convert(s.p, d.p, 0, 1));
  return {*d.at(0, 0, 0), *d.at(1, 0, 0), *d.at(2, 0, 0)};
}

TEST(RGBToYUVTable, Colours) {
  using A = std::array<uint8_t, 3>;
  // Contributions rounded to nearest (mended): white is neutral, and the
  // primaries are the ones the YUV-to-RGB table turns back into them.
  EXPECT_EQ(bgra_to_444(255, 255, 255), (A{235, 128, 128}));
  EXPECT_EQ(bgra_to_444(0, 0, 0), (A{16, 128, 128}));
  EXPECT_EQ(bgra_to_444(0, 0, 255), (A{81, 90, 240}));
  EXPECT_EQ(bgra_to_444(0, 255, 0), (A{145, 54, 34}));
  EXPECT_EQ(bgra_to_444(255, 0, 0), (A{41, 240, 110}));
  EXPECT_EQ(bgra_to_444(12, 200, 77, AV_PIX_FMT_ARGB), bgra_to_444(12, 200, 77));

  Pict w(1, 1, AV_PIX_FMT_RGB565LE), d(1, 1, AV_PIX_FMT_YUV420P);
  w.p.data[0][0] = 0xFF, w.p.data[0][1] = 0xFF;
  ASSERT_TRUE(conv(AV_PIX_FMT_RGB565LE, AV_PIX_FMT_YUV420P)->Convert(w.p, d.p, 0, 1));
  EXPECT_EQ(*d.at(0, 0, 0), 235);
  EXPECT_EQ(*d.at(1, 0, 0), 128);  // the two bytes' parts: 103 - 103 + 128

  EXPECT_FALSE(TRGBToYUVTable_class().Create(AV_PIX_FMT_RGB555LE, AV_PIX_FMT_YUV420P, 0, 1, 1, false)->Ready());
  EXPECT_FALSE(TRGBToYUVTable_class().CanConvert(AV_PIX_FMT_BGRA, AV_PIX_FMT_YUVJ420P));
}

TEST(RGBToYUVTable, BlocksEdgesAndStripes) {
  // Two red and two black pixels: U = (-38 - 38 + 0 + 0 + 512) >> 2 = 109,
  // V = (112 + 112 + 512) >> 2 = 184.
  Pict s(3, 3, AV_PIX_FMT_BGRA), d(3, 3, AV_PIX_FMT_YUV420P);
  std::memset(s.p.data[0], 0, s.p.linesize[0] * 3);
  const uint8_t red[8] = {0, 0, 255, 255, 0, 0, 255, 255};
  std::memcpy(s.at(0, 0, 0), red, 8);
  // The edge column and row (mended): red pixel (2, 2) alone in its block.
  std::memcpy(s.at(0, 8, 2), red, 4);
  std::memset(d.p.data[1], 7, d.p.linesize[1] * 2);
  ASSERT_TRUE(conv(AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P)->Convert(s.p, d.p, 0, 3));
  EXPECT_EQ(*d.at(1, 0, 0), 109);
  EXPECT_EQ(*d.at(2, 0, 0), 184);
  EXPECT_EQ(*d.at(0, 2, 2), 81);
  EXPECT_EQ(*d.at(1, 1, 1), 90);
  EXPECT_EQ(*d.at(1, 1, 0), 128);  // (2,0),(2,1): black

  // A stripe from row 10 writes rows 10 onward, not row 0.
  Pict big(4, 16, AV_PIX_FMT_BGRA), out(4, 16, AV_PIX_FMT_YUV444P);
  std::memset(big.p.data[0], 255, big.p.linesize[0] * 16);
  ASSERT_TRUE(conv(AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV444P)->Convert(big.p, out.p, 10, 6));
  EXPECT_EQ(*out.at(0, 0, 0), 0);
  EXPECT_EQ(*out.at(0, 0, 9), 0);
  EXPECT_EQ(*out.at(0, 3, 10), 235);
  EXPECT_EQ(*out.at(0, 3, 15), 235);

  // Gray: 0 and 255 become 16 and 235; chroma is neutral (mended).
  Pict g(2, 2, AV_PIX_FMT_GRAY8), gd(2, 2, AV_PIX_FMT_YUV420P);
  *g.at(0, 0, 0) = 0, *g.at(0, 1, 0) = 255;
  std::memset(gd.p.data[1], 7, gd.p.linesize[1]);
  ASSERT_TRUE(conv(AV_PIX_FMT_GRAY8, AV_PIX_FMT_YUV420P)->Convert(g.p, gd.p, 0, 2));
  EXPECT_EQ(*gd.at(0, 0, 0), 16);
  EXPECT_EQ(*gd.at(0, 1, 0), 235);
  EXPECT_EQ(*gd.at(1, 0, 0), 128);
  EXPECT_EQ(*gd.at(2, 0, 0), 128);
  EXPECT_EQ(conv(AV_PIX_FMT_GRAY8, AV_PIX_FMT_NV12), nullptr);
}

TEST(RGBToYUVTable, AlphaOver) {
  struct Case {
    int main_alpha, alpha;
    uint8_t luma;  // over a destination luma of 100, source white
  };
  const Case cases[] = {{255, 0, 100}, {255, 255, 235}, {0, 255, 100}, {255, 128, 167}};
  for (const Case& c : cases) {
    Pict s(2, 2, AV_PIX_FMT_BGRA), d(2, 2, AV_PIX_FMT_YUV420P);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        uint8_t* p = s.at(0, 4 * x, y);
        p[0] = p[1] = p[2] = 255, p[3] = uint8_t(c.alpha);
      }
    s.p.blend_mode = BM_ALPHAOVER;
    s.p.main_alpha = c.main_alpha;
    for (int y = 0; y < 2; ++y) std::memset(d.at(0, 0, y), 100, 2);
    *d.at(1, 0, 0) = 50;
    ASSERT_TRUE(conv(AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P)->Convert(s.p, d.p, 0, 2));
    EXPECT_EQ(*d.at(0, 1, 1), c.luma) << c.main_alpha << "/" << c.alpha;
    // A = (256 x 128) >> 8 = 128: Y = (128 x 235 + 128 x 100) >> 8 = 167;
    // U = (128 x 128 + 50 x 128) >> 8 = 89.
    const uint8_t u = c.alpha == 0 || c.main_alpha == 0 ? 50 : c.alpha == 255 ? 128 : 89;
    EXPECT_EQ(*d.at(1, 0, 0), u);
  }
}

// ---------------------------------------------------------------------------
// YUV re-layout

TEST(YUVtoYUVConverter, ChromaAveragesAndDeepSamples) {
  {  // 4:2:2 chroma lines 10 and 13 give 11
    Pict s(2, 2, AV_PIX_FMT_YUV422P), d(2, 2, AV_PIX_FMT_YUV420P);
    *s.at(1, 0, 0) = 10, *s.at(1, 0, 1) = 13;
    ASSERT_TRUE(conv(AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P)->Convert(s.p, d.p, 0, 2));
    EXPECT_EQ(*d.at(1, 0, 0), 11);
  }
  {  // 4:4:4 block 1, 2, 2, 2 gives 1
    Pict s(2, 2, AV_PIX_FMT_YUV444P), d(2, 2, AV_PIX_FMT_YUV420P);
    *s.at(1, 0, 0) = 1, *s.at(1, 1, 0) = 2, *s.at(1, 0, 1) = 2, *s.at(1, 1, 1) = 2;
    ASSERT_TRUE(conv(AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV420P)->Convert(s.p, d.p, 0, 2));
    EXPECT_EQ(*d.at(1, 0, 0), 1);
  }
  // Deep 4:2:0 samples are shifted to 8 bits (mended: white stays 235).
  struct Deep {
    AVPixelFormat fmt;
    int luma, chroma;
    uint8_t y, c;
  };
  const Deep deep[] = {{AV_PIX_FMT_YUV420P16LE, 0xEB00, 0x8000, 235, 128},
                       {AV_PIX_FMT_YUV420P16BE, 0xEB00, 0x8000, 235, 128},
                       {AV_PIX_FMT_YUV420P10LE, 940, 512, 235, 128},
                       {AV_PIX_FMT_YUV420P10BE, 64, 512, 16, 128},
                       {AV_PIX_FMT_YUV420P9LE, 470, 256, 235, 128},
                       {AV_PIX_FMT_YUV420P10LE, 0xFFFF, 0x0400 | 512, 255, 128}};  // extra bits are masked
  for (const Deep& t : deep) {
    Pict s(2, 2, t.fmt), d(2, 2, AV_PIX_FMT_YUV420P);
    const bool be = av_pix_fmt_desc_get(t.fmt)->flags & AV_PIX_FMT_FLAG_BE;
    auto put = [be](uint8_t* p, int v) {
      p[be ? 1 : 0] = uint8_t(v);
      p[be ? 0 : 1] = uint8_t(v >> 8);
    };
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) put(s.at(0, 2 * x, y), t.luma);
    put(s.at(1, 0, 0), t.chroma), put(s.at(2, 0, 0), t.chroma);
    ASSERT_TRUE(conv(t.fmt, AV_PIX_FMT_YUV420P)->Convert(s.p, d.p, 0, 2));
    EXPECT_EQ(*d.at(0, 1, 1), t.y) << av_get_pix_fmt_name(t.fmt);
    EXPECT_EQ(*d.at(1, 0, 0), t.c) << av_get_pix_fmt_name(t.fmt);
  }
}

TEST(YUVtoYUVConverter, TenBitMatrixLayouts) {
  auto put = [](uint8_t* p, int v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); };
  struct Case {
    int luma, chroma;
    uint8_t y, c;
  };
  // Neutral chroma keeps Y10 >> 2 (clamped); luma 0 with chroma 64 stays 16
  // (chroma: (-448 x 1037937 + 448 x 116028 + 2^29) >> 22 = 29).
  const Case cases[] = {{64, 512, 16, 128}, {940, 512, 235, 128}, {0, 64, 16, 29}};
  for (const Case& t : cases) {
    Pict s(2, 2, AV_PIX_FMT_YUV422P10LE), d(2, 2, AV_PIX_FMT_YUV420P);
    for (int y = 0; y < 2; ++y) {
      put(s.at(0, 0, y), t.luma), put(s.at(0, 2, y), t.luma);
      put(s.at(1, 0, y), t.chroma), put(s.at(2, 0, y), t.chroma);
    }
    ASSERT_TRUE(conv(AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV420P)->Convert(s.p, d.p, 0, 2));
    EXPECT_EQ(*d.at(0, 1, 1), t.y) << t.luma;
    EXPECT_EQ(*d.at(1, 0, 0), t.c) << t.luma;
  }
  Pict s(2, 2, AV_PIX_FMT_YUV444P10LE), d(2, 2, AV_PIX_FMT_YUV420P);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) put(s.at(0, 2 * x, y), 1023), put(s.at(1, 2 * x, y), 512), put(s.at(2, 2 * x, y), 1023);
  ASSERT_TRUE(conv(AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_YUV420P)->Convert(s.p, d.p, 0, 2));
  EXPECT_EQ(*d.at(0, 0, 0), 235);
  EXPECT_EQ(*d.at(1, 0, 0), 113);  // (511 x -116028 + 2^29) >> 22
  EXPECT_EQ(*d.at(2, 0, 0), 239);

  EXPECT_FALSE(TYUVtoYUVConverter_class().CanConvert(AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P));
  EXPECT_FALSE(TYUVtoYUVConverter_class().Create(AV_PIX_FMT_NV21, AV_PIX_FMT_YUV420P, 0, 1, 1, false)->Ready());
}

TEST(YUVtoYUVConverter, PackedOddStripeConvertsItsLastLine) {
  Pict s(2, 3, AV_PIX_FMT_YUYV422), d(2, 3, AV_PIX_FMT_YUV420P);
  for (int y = 0; y < 3; ++y) {
    uint8_t* p = s.at(0, 0, y);
    p[0] = uint8_t(10 + y), p[1] = 100, p[2] = uint8_t(20 + y), p[3] = 200;
  }
  ASSERT_TRUE(conv(AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV420P)->Convert(s.p, d.p, 0, 3));
  EXPECT_EQ(*d.at(0, 0, 2), 12);
  EXPECT_EQ(*d.at(0, 1, 2), 22);
  EXPECT_EQ(*d.at(1, 0, 1), 100);
  EXPECT_EQ(*d.at(2, 0, 1), 200);
}

// ---------------------------------------------------------------------------
// RGB to RGB and palettes

TEST(RGBtoRGBConverter, CopiesAndDither) {
  Pict s(1, 1, AV_PIX_FMT_RGB24);
  s.p.data[0][0] = 10, s.p.data[0][1] = 20, s.p.data[0][2] = 30;
  for (auto [dst, bytes] : {std::pair{AV_PIX_FMT_BGRA, std::array<uint8_t, 4>{30, 20, 10, 255}},
                            std::pair{AV_PIX_FMT_RGBA, std::array<uint8_t, 4>{10, 20, 30, 255}}}) {
    Pict d(1, 1, dst);
    auto c = conv(AV_PIX_FMT_RGB24, dst);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->converter_class().name, "TRGBtoRGBConverter");
    ASSERT_TRUE(c->Convert(s.p, d.p, 0, 1));
    EXPECT_EQ(0, std::memcmp(d.p.data[0], bytes.data(), 4)) << av_get_pix_fmt_name(dst);
  }
  // ARGB to RGB8: white is 0xFF everywhere; black 0x00 at (0, 0) and 0x01
  // at (3, 0); grey 100 at (0, 0) is 0x6D.
  Pict a(8, 8, AV_PIX_FMT_ARGB), d(8, 8, AV_PIX_FMT_RGB8);
  auto c = conv(AV_PIX_FMT_ARGB, AV_PIX_FMT_RGB8);
  std::memset(a.p.data[0], 255, a.p.linesize[0] * 8);
  ASSERT_TRUE(c->Convert(a.p, d.p, 0, 8));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(*d.at(0, x, y), 0xFF);
  std::memset(a.p.data[0], 0, a.p.linesize[0] * 8);
  ASSERT_TRUE(c->Convert(a.p, d.p, 0, 8));
  EXPECT_EQ(*d.at(0, 0, 0), 0x00);
  EXPECT_EQ(*d.at(0, 3, 0), 0x01);
  std::memset(a.p.data[0], 100, 4);
  ASSERT_TRUE(c->Convert(a.p, d.p, 0, 1));
  EXPECT_EQ(*d.at(0, 0, 0), 0x6D);
  // Stripes give the same bytes as one call (the row of the picture picks
  // the dither row).
  Pict d2(8, 8, AV_PIX_FMT_RGB8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) std::memset(a.at(0, 4 * x, y), uint8_t(30 * x + 7 * y), 4);
  ASSERT_TRUE(c->Convert(a.p, d.p, 0, 8));
  ASSERT_TRUE(c->Convert(a.p, d2.p, 0, 3) && c->Convert(a.p, d2.p, 3, 5));
  for (int y = 0; y < 8; ++y) EXPECT_EQ(0, std::memcmp(d.at(0, 0, y), d2.at(0, 0, y), 8)) << y;

  EXPECT_EQ(conv(AV_PIX_FMT_RGB555LE, AV_PIX_FMT_BGRA), nullptr);
  EXPECT_EQ(conv(AV_PIX_FMT_PAL8, AV_PIX_FMT_RGB24), nullptr);
}

TEST(RGBtoRGBConverter, Palettes) {
  Pict s(2, 2, AV_PIX_FMT_PAL8), d(2, 2, AV_PIX_FMT_BGRA);
  const uint8_t entry5[4] = {1, 2, 3, 4};
  std::memcpy(s.p.data[1] + 20, entry5, 4);
  std::memset(s.p.data[0], 5, 2);
  auto c = conv(AV_PIX_FMT_PAL8, AV_PIX_FMT_BGRA);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->accepts_stripes());
  EXPECT_FALSE(c->Convert(s.p, d.p, 0, 1));  // part of the picture: refused
  ASSERT_TRUE(c->Convert(s.p, d.p, 0, 2));
  EXPECT_EQ(0, std::memcmp(d.p.data[0], entry5, 4));

  // PAL8 to PAL8 copies the index rows, not the palette.
  Pict p2(2, 2, AV_PIX_FMT_PAL8);
  std::memset(p2.p.data[1], 9, 1024);
  ASSERT_TRUE(conv(AV_PIX_FMT_PAL8, AV_PIX_FMT_PAL8)->Convert(s.p, p2.p, 0, 2));
  EXPECT_EQ(*p2.at(0, 1, 0), 5);
  EXPECT_EQ(p2.p.data[1][20], 9);
}

// A quantiser that records its call and writes index 3 everywhere.
struct FakeQuantizer : IColorQuantizer {
  int calls = 0, colours = 0;
  bool quantize(const TQelPictureBase& src, uint8_t*, uint8_t* bitmap, int32_t stride, int32_t nb_colors) override {
    ++calls;
    colours = nb_colors;
    for (int y = 0; y < src.height; ++y) std::memset(bitmap + y * stride, 3, src.width);
    return true;
  }
  int32_t color_redux() const override { return 4; }
};
struct FakeFactory : IColorQuantizerFactory {
  std::shared_ptr<FakeQuantizer> q = std::make_shared<FakeQuantizer>();
  std::string_view getname() const override { return "octree"; }
  bool new_quantizer(IColorQuantizerPtr& out) override {
    out = q;
    return true;
  }
};

TEST(RGBtoRGBConverter, OctreeThroughTheQuantiserRegistry) {
  Pict s(4, 4, AV_PIX_FMT_BGRA), d(4, 4, AV_PIX_FMT_PAL8);
  auto c = conv(AV_PIX_FMT_BGRA, AV_PIX_FMT_PAL8);
  ASSERT_NE(c, nullptr);
  clear_quantizer_factories();
  EXPECT_FALSE(c->Convert(s.p, d.p, 0, 4));  // no quantiser: indices untouched
  EXPECT_EQ(*d.at(0, 0, 0), 0);
  auto factory = std::make_shared<FakeFactory>();
  ASSERT_TRUE(register_quantizer_factory(factory, true));
  d.p.data[1][0] = 0xF7, d.p.data[1][1] = 0xF6, d.p.data[1][2] = 0xF5, d.p.data[1][3] = 0xF4;
  EXPECT_FALSE(c->Convert(s.p, d.p, 0, 2));  // a stripe: refused
  EXPECT_EQ(factory->q->calls, 0);
  ASSERT_TRUE(c->Convert(s.p, d.p, 0, 4));
  EXPECT_EQ(factory->q->calls, 1);
  EXPECT_EQ(factory->q->colours, 255);
  EXPECT_EQ(*d.at(0, 3, 3), 3);
  EXPECT_EQ(d.p.data[1][3], 0);
  clear_quantizer_factories();
}

TEST(PaletteToYUVConverter, PaletteMatrices) {
  Pict s(3, 3, AV_PIX_FMT_PAL8);
  const uint8_t white[4] = {255, 255, 255, 200}, black[4] = {0, 0, 0, 255};
  std::memcpy(s.p.data[1] + 4, white, 4);
  std::memcpy(s.p.data[1] + 8, black, 4);
  for (int y = 0; y < 3; ++y) std::memset(s.at(0, 0, y), 1, 3);
  *s.at(0, 1, 0) = 2;
  {
    Pict d(4, 4, AV_PIX_FMT_YUVA420P);
    ASSERT_TRUE(conv(AV_PIX_FMT_PAL8, AV_PIX_FMT_YUVA420P)->Convert(s.p, d.p, 0, 3));
    EXPECT_EQ(*d.at(0, 0, 0), 235);
    EXPECT_EQ(*d.at(0, 1, 0), 16);
    EXPECT_EQ(*d.at(3, 0, 0), 200);
    EXPECT_EQ(*d.at(3, 1, 0), 255);
    // One truncation per palette entry: white's U is 128, not 130.
    EXPECT_EQ(*d.at(1, 0, 0), 128);
    // Beyond the source: black and transparent; edge chroma averages the
    // pixels there are.
    EXPECT_EQ(*d.at(0, 3, 0), 16);
    EXPECT_EQ(*d.at(3, 3, 3), 0);
    EXPECT_EQ(*d.at(1, 1, 1), 128);
    EXPECT_EQ(*d.at(2, 0, 0), 128);
  }
  {
    Pict d(3, 3, AV_PIX_FMT_YUVJ444P);
    auto c = conv(AV_PIX_FMT_PAL8, AV_PIX_FMT_YUVJ444P);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->Convert(s.p, d.p, 0, 3));
    EXPECT_EQ(*d.at(0, 0, 0), 255);
    EXPECT_EQ(*d.at(0, 1, 0), 0);
  }
  EXPECT_EQ(conv(AV_PIX_FMT_PAL8, AV_PIX_FMT_YUV422P), nullptr);
}

// ---------------------------------------------------------------------------
// Surfaces, hardware views and copies

TEST(D3DSurfaceFormatMap, Mappings) {
  std::vector<uint8_t> memory(16);
  uint8_t* bits = memory.data();  // never dereferenced: addresses only
  TQelPictureBase p;
  p.init();
  const TD3DSurfaceFormat* nv12 = find_d3d_surface_format(0x3231564E);
  ASSERT_NE(nv12, nullptr);
  map_d3d_surface(*nv12, 2048, bits, 1088, p);
  EXPECT_EQ(p.pixel_format, AV_PIX_FMT_NV12);
  EXPECT_EQ(p.data[0], bits);
  EXPECT_EQ(p.data[1], bits + 2048 * 1088);
  EXPECT_EQ(p.linesize[1], 2048);
  EXPECT_EQ(p.data[2], nullptr);

  const TD3DSurfaceFormat* yv12 = find_d3d_surface_format(0x32315659);
  ASSERT_NE(yv12, nullptr);
  map_d3d_surface(*yv12, 1024, bits, 576, p);
  EXPECT_EQ(p.pixel_format, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(p.data[2], bits + 589824);
  EXPECT_EQ(p.data[1], bits + 589824 + 512 * 288);
  EXPECT_EQ(p.linesize[1], 512);
  EXPECT_EQ(p.linesize[2], 512);
  EXPECT_EQ(find_d3d_surface_format(0x30313050), nullptr);  // a 10-bit format outside the table
  EXPECT_EQ(find_d3d_surface_format(22)->pixel_format, AV_PIX_FMT_BGRA);

  EXPECT_TRUE(TDXVA2ToAnyConverter_class().CanConvert(AV_PIX_FMT_DXVA2_VLD, AV_PIX_FMT_YUV420P));
  EXPECT_FALSE(TDXVA2ToAnyConverter_class().CanConvert(AV_PIX_FMT_DXVA2_VLD, AV_PIX_FMT_YUV422P));
}

TEST(CopyFrom, SoftwarePictures) {
  {  // rows without spare bytes keep their line size
    Pict s(16, 4, AV_PIX_FMT_BGRA, 1);
    test::fill_planes(s.p, 3);
    TQelPictureBase c;
    c.init();
    ASSERT_TRUE(c.CopyFrom(s.p));
    EXPECT_EQ(c.linesize[0], 64);
    EXPECT_EQ(c.buffer_align, 1);
    std::string diff;
    EXPECT_TRUE(test::same_pixels(s.p, c, diff)) << diff;
    c.free_data(false);
  }
  {  // aligned rows: the default alignment
    Pict s(10, 4, AV_PIX_FMT_BGRA, 64);
    TQelPictureBase c;
    c.init();
    ASSERT_TRUE(c.CopyFrom(s.p));
    EXPECT_EQ(c.buffer_align, 64);
    c.free_data(false);
  }
  {  // the palette comes along
    Pict s(5, 3, AV_PIX_FMT_PAL8);
    test::fill_planes(s.p, 9);
    TQelPictureBase c;
    c.init();
    ASSERT_TRUE(c.CopyFrom(s.p));
    EXPECT_EQ(0, std::memcmp(c.data[1], s.p.data[1], 1024));
    std::string diff;
    EXPECT_TRUE(test::same_pixels(s.p, c, diff)) << diff;
    c.free_data(false);
  }
  {  // an empty source leaves the picture as it was
    Pict keep(4, 4, AV_PIX_FMT_GRAY8);
    uint8_t* before = keep.p.data[0];
    TQelPictureBase empty;
    empty.init();
    EXPECT_FALSE(keep.p.CopyFrom(empty));
    EXPECT_EQ(keep.p.data[0], before);
    EXPECT_EQ(keep.p.width, 4);
  }
}

// The frame the injected transfer hands out.
AVFrame* g_software_frame = nullptr;
int fake_transfer(AVFrame* dst, const AVFrame*, int) {
  if (!g_software_frame) return AVERROR(EIO);
  return av_frame_ref(dst, g_software_frame);
}

TEST(CopyFrom, HardwareViewThroughTheTransfer) {
  // A hardware frame without a device: its format and size are all the view
  // needs; the transfer is injected.
  test::FramePtr hw = test::new_frame();
  hw->format = AV_PIX_FMT_VAAPI;
  hw->width = 33;
  hw->height = 17;
  hw->data[3] = reinterpret_cast<uint8_t*>(uintptr_t{0});  // surface id 0 is a valid id
  TQelPictureBase view;
  view.init();
  ASSERT_TRUE(view.MapFromAVFrame(hw.get()));
  EXPECT_FALSE(view.is_empty());
  EXPECT_EQ(view.hw_frame, hw.get());
  EXPECT_FALSE(view.has_alpha_plane());

  test::FramePtr sw = test::new_frame();
  sw->format = AV_PIX_FMT_NV12;
  sw->width = 34;  // a surface larger than the picture
  sw->height = 18;
  ASSERT_EQ(av_frame_get_buffer(sw.get(), 0), 0);
  TQelPictureBase swp;
  swp.init();
  ASSERT_TRUE(swp.MapFromAVFrame(sw.get()));
  test::fill_planes(swp, 77);
  swp.width = 33, swp.height = 17;

  const THwTransferProc previous = set_hw_transfer_proc(fake_transfer);
  g_software_frame = sw.get();
  TQelPictureBase copy;
  copy.init();
  ASSERT_TRUE(copy.CopyFrom(view));
  EXPECT_EQ(copy.pixel_format, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(copy.width, 33);
  Pict expected(33, 17, AV_PIX_FMT_YUV420P);
  ASSERT_TRUE(conv(AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P)->Convert(swp, expected.p, 0, 17));
  std::string diff;
  EXPECT_TRUE(test::same_pixels(expected.p, copy, diff)) << diff;

  // Through the registry to BGRA: NV12 has no BGRA converter, so the
  // read-back goes through 4:2:0.
  Pict bgra(33, 17, AV_PIX_FMT_BGRA), want(33, 17, AV_PIX_FMT_BGRA);
  auto to_bgra = conv(AV_PIX_FMT_VAAPI, AV_PIX_FMT_BGRA);
  ASSERT_NE(to_bgra, nullptr);
  ASSERT_TRUE(to_bgra->Convert(view, bgra.p, 0, 17));
  ASSERT_TRUE(conv(AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA)->Convert(expected.p, want.p, 0, 17));
  EXPECT_TRUE(test::same_pixels(want.p, bgra.p, diff)) << diff;

  // A failed transfer: false, nothing read.
  g_software_frame = nullptr;
  TQelPictureBase failed;
  failed.init();
  EXPECT_FALSE(failed.CopyFrom(view));
  set_hw_transfer_proc(previous);
  // FFmpeg's own transfer refuses a frame without a frames context.
  EXPECT_FALSE(failed.CopyFrom(view));
  failed.free_data(false);
  copy.free_data(false);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// Eight pool slices convert stripes of one picture through one cached
// converter at once; the result equals the single call. Run under
// ThreadSanitizer too.
TEST(ColorConverterThreads, PoolStripesMatchOneCall) {
  const int w = 352, h = 288;
  // Every row form this processor runs, the vector ones included (sanitizer
  // builds do not pick them at start-up).
  const color_simd::TColorRowProcs chosen = color_simd::color_row_procs();
  for (const color_simd::TNamedColorRowProcs& set : color_simd::color_row_proc_sets()) {
    color_simd::set_color_row_procs(set.procs);
    for (auto [from, to] : {std::pair{AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA}, std::pair{AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P},
                            std::pair{AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P}}) {
      SCOPED_TRACE(std::string(av_get_pix_fmt_name(from)) + " -> " + av_get_pix_fmt_name(to) + " " + set.name);
      Pict src(w, h, from), whole(w, h, to), striped(w, h, to);
      test::fill_planes(src.p, 11);
      TColorConverterBase* c = nullptr;
      ASSERT_TRUE(TColorConverters::instance().get_cached(from, to, c));
      ASSERT_TRUE(c->Convert(src.p, whole.p, 0, h));
      constexpr int kSlices = 8;
      ITaskPtr task;
      std::atomic<int> failures{0};
      ASSERT_TRUE(get_task_pool()->exec_sliced(
          task,
          [&](const ITaskPtr&, int32_t slice, int32_t count) {
            // Stripes of multiples of 4 rows, the last takes the rest.
            const int rows = (h / count) & ~3;
            const int first = slice * rows;
            const int n = slice == count - 1 ? h - first : rows;
            TColorConverterBase* mine = nullptr;
            if (!TColorConverters::instance().get_cached(from, to, mine) || mine != c ||
                !mine->Convert(src.p, striped.p, first, n))
              ++failures;
          },
          kSlices, false));
      EXPECT_EQ(failures.load(), 0);
      std::string diff;
      EXPECT_TRUE(test::same_pixels(whole.p, striped.p, diff)) << diff;
    }
  }
  color_simd::set_color_row_procs(chosen);
}

// With a render node, an H.264 clip decoded through VAAPI reads back equal
// to software decoding.
TEST(HardwareReadBack, VaapiEqualsSoftwareDecoding) {
  std::string node;
  for (int i = 128; i < 136 && node.empty(); ++i) {
    const std::string path = "/dev/dri/renderD" + std::to_string(i);
    if (access(path.c_str(), R_OK | W_OK) == 0) node = path;
  }
  if (node.empty()) GTEST_SKIP() << "no /dev/dri/renderD* render node";
  AVBufferRef* device = nullptr;
  if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0) < 0)
    GTEST_SKIP() << "VAAPI cannot be opened on " << node;
  const std::string clip = testing::TempDir() + "/vaapi_clip.h264";
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=s=320x240:r=25 "
                         "-frames:v 1 -c:v libx264 -pix_fmt yuv420p " + clip).c_str()), 0);
  test::FramePtr soft = test::decode_first_frame(clip);
  ASSERT_NE(soft, nullptr);

  AVFormatContext* fmt = nullptr;
  ASSERT_GE(avformat_open_input(&fmt, clip.c_str(), nullptr, nullptr), 0);
  avformat_find_stream_info(fmt, nullptr);
  const AVCodec* codec = avcodec_find_decoder(fmt->streams[0]->codecpar->codec_id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(ctx, fmt->streams[0]->codecpar);
  ctx->hw_device_ctx = av_buffer_ref(device);
  ctx->get_format = [](AVCodecContext*, const AVPixelFormat* list) {
    for (const AVPixelFormat* p = list; *p != AV_PIX_FMT_NONE; ++p)
      if (*p == AV_PIX_FMT_VAAPI) return *p;
    return AV_PIX_FMT_NONE;
  };
  ASSERT_GE(avcodec_open2(ctx, codec, nullptr), 0);
  test::FramePtr hw = test::new_frame();
  AVPacket* pkt = av_packet_alloc();
  bool got = false;
  while (!got && av_read_frame(fmt, pkt) >= 0) {
    avcodec_send_packet(ctx, pkt);
    av_packet_unref(pkt);
    got = avcodec_receive_frame(ctx, hw.get()) == 0;
  }
  if (!got) {
    avcodec_send_packet(ctx, nullptr);
    got = avcodec_receive_frame(ctx, hw.get()) == 0;
  }
  av_packet_free(&pkt);
  if (!got || hw->format != AV_PIX_FMT_VAAPI) {
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    av_buffer_unref(&device);
    GTEST_SKIP() << "the device does not decode H.264";
  }
  TQelPictureBase view, copy, want;
  view.init(), copy.init(), want.init();
  ASSERT_TRUE(view.MapFromAVFrame(hw.get()));
  ASSERT_TRUE(copy.CopyFrom(view));
  ASSERT_TRUE(want.MapFromAVFrame(soft.get()));
  std::string diff;
  EXPECT_TRUE(test::same_pixels(want, copy, diff)) << diff;
  copy.free_data(false);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  av_buffer_unref(&device);
}

}  // namespace
}  // namespace qel
