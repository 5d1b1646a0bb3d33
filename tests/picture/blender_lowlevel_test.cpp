// Row procedures, their vector forms, rotation and deinterlacing.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "picture/blender_lowlevel.h"
#include "picture/qelpicture_lowlevel.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace qel {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes random_bytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

TEST(RowProcs, Blend8Table) {
  struct Case {
    uint8_t s, d, a, expected;
  };
  // (s·a + d·(255 - a) + 255) >> 8
  const Case cases[] = {
      {200, 100, 255, 200}, {200, 100, 0, 100}, {200, 100, 128, 150}, {0, 255, 1, 254},
      {255, 0, 254, 254},   {255, 255, 77, 255}, {0, 0, 200, 0},
  };
  for (const Case& c : cases) {
    uint8_t d = c.d;
    Blend8(&c.s, &d, 1, &c.a);
    EXPECT_EQ(d, c.expected) << int(c.s) << " " << int(c.d) << " " << int(c.a);
  }
}

// The half blend over rows longer than its weight table gives Blend8's bytes
// with every weight 128.
TEST(RowProcs, Blend8HalfIsBlend8WithWeight128) {
  std::mt19937 rng(7);
  const Bytes src = random_bytes(rng, 10000), dst = random_bytes(rng, 10000), weights(10000, 128);
  Bytes half = dst, reference = dst;
  Blend8Half(src.data(), half.data(), 9999);
  Blend8(src.data(), reference.data(), 9999, weights.data());
  EXPECT_EQ(reference, half);
  EXPECT_EQ(dst.back(), half.back());  // nothing past the count
  uint8_t d = 100;
  const uint8_t s = 201;
  Blend8Half(&s, &d, 1);
  EXPECT_EQ(151, d);  // (128 x 201 + 127 x 100 + 255) >> 8
}

TEST(RowProcs, Blend8OpacityAndConstantOpacity) {
  struct Case {
    uint8_t s, d, a;
    int32_t opacity;
    uint8_t expected;
  };
  const Case cases[] = {
      {200, 100, 255, 255, 200},  // copies
      {200, 100, 255, 0, 100},    // nothing changes
      {200, 100, 0, 255, 100},    // alpha 0 leaves the byte
      {200, 100, 128, 128, 125},  // t = 64: (25600 + 65·100) >> 8
      {10, 250, 200, 255, 61},    // t = 200: (64000 + 201·(-240)) >> 8
  };
  for (const Case& c : cases) {
    uint8_t d = c.d;
    blend8_opacity(&c.s, &d, 1, &c.a, c.opacity);
    EXPECT_EQ(d, c.expected) << int(c.s) << " " << int(c.d) << " " << int(c.a) << " " << c.opacity;
  }
  // The constant-opacity blend is the same arithmetic with alpha 255.
  const Bytes src = {200, 10, 0, 255}, dst = {100, 250, 255, 0};
  for (int32_t opacity : {0, 1, 128, 254, 255}) {
    Bytes d1 = dst, d2 = dst;
    const Bytes alpha(4, 255);
    row_procs.blend8_const(src.data(), d1.data(), 4, opacity);
    blend8_opacity(src.data(), d2.data(), 4, alpha.data(), opacity);
    EXPECT_EQ(d1, d2) << opacity;
  }
}

TEST(RowProcs, PixelBlendsKeepDestinationAlpha) {
  // BGRA source pixel with alpha 128 (last byte) and ARGB one (first byte).
  const Bytes last = {200, 0, 255, 128}, first = {128, 200, 0, 255};
  const Bytes dst_last = {100, 100, 100, 7}, dst_first = {7, 100, 100, 100};
  Bytes d = dst_last;
  row_procs.blend32_alpha_last(last.data(), d.data(), 1);
  EXPECT_EQ(d, (Bytes{150, 50, 178, 7}));
  d = dst_first;
  row_procs.blend32_alpha_first(first.data(), d.data(), 1);
  EXPECT_EQ(d, (Bytes{7, 150, 50, 178}));
  // With opacity: blend8_opacity arithmetic per colour byte.
  d = dst_last;
  row_procs.blend32_alpha_last_opacity(last.data(), d.data(), 1, 128);
  EXPECT_EQ(d, (Bytes{125, 74, 139, 7}));
  d = dst_first;
  row_procs.blend32_alpha_first_opacity(first.data(), d.data(), 1, 0);
  EXPECT_EQ(d, dst_first);
  // Constant opacity blends the four bytes alike.
  d = dst_last;
  row_procs.blend32_opacity(last.data(), d.data(), 1, 255);
  EXPECT_EQ(d, last);
}

TEST(RowProcs, SubSampleTable) {
  // Four rows of eight bytes, 8 bytes apart.
  Bytes src(32);
  for (int i = 0; i < 32; ++i) src[i] = static_cast<uint8_t>(i * 7 + 3);
  auto at = [&](int r, int c) { return int(src[r * 8 + c]); };
  struct Case {
    int xs, ys, width;
  };
  for (const Case c : {Case{0, 0, 8}, Case{0, 1, 8}, Case{1, 0, 4}, Case{1, 1, 4}, Case{2, 0, 2}, Case{2, 2, 2}}) {
    Bytes out(8, 0xEE);
    ASSERT_EQ(SubSample(src.data(), out.data(), c.width, 8, c.xs, c.ys), 0);
    for (int i = 0; i < c.width; ++i) {
      int sum = 0;
      for (int r = 0; r < (1 << c.ys); ++r)
        for (int k = 0; k < (1 << c.xs); ++k) sum += at(r, (i << c.xs) + k);
      EXPECT_EQ(out[i], sum >> (c.xs + c.ys)) << c.xs << "," << c.ys << " i=" << i;
    }
    if (c.width < 8) {
      EXPECT_EQ(out[c.width], 0xEE);  // nothing past the width
    }
  }
  // Stride 0: the one row stands for both.
  Bytes out(4);
  ASSERT_EQ(SubSample(src.data(), out.data(), 4, 0, 1, 1), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], (at(0, 2 * i) + at(0, 2 * i + 1)) >> 1);
  // Unsupported pairs write nothing.
  for (auto [xs, ys] : {std::pair{2, 1}, std::pair{1, 2}, std::pair{3, 3}, std::pair{0, 2}}) {
    Bytes none(8, 0xEE);
    EXPECT_EQ(SubSample(src.data(), none.data(), 2, 8, xs, ys), -1);
    EXPECT_EQ(none, Bytes(8, 0xEE));
  }
}

TEST(RowProcs, FillsAndDeinterleave) {
  Bytes b(12, 0);
  fill24(b.data(), 3, 0x123456);
  EXPECT_EQ(b, (Bytes{0x56, 0x34, 0x12, 0x56, 0x34, 0x12, 0x56, 0x34, 0x12, 0, 0, 0}));
  fill32(b.data(), 3, 0xAABBCCDD);
  EXPECT_EQ(b, (Bytes{0xDD, 0xCC, 0xBB, 0xAA, 0xDD, 0xCC, 0xBB, 0xAA, 0xDD, 0xCC, 0xBB, 0xAA}));
  fill16(b.data(), 5, 0x0102);
  EXPECT_EQ(b, (Bytes{2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 0xBB, 0xAA}));
  fill_alpha_row(b.data(), 3, 3, 0x7F);
  EXPECT_EQ(b, (Bytes{2, 1, 2, 0x7F, 2, 1, 2, 0x7F, 2, 1, 0xBB, 0x7F}));

  // Two rows of three pairs, source stride 8, destination strides 4 and 5.
  const Bytes src = {1, 2, 3, 4, 5, 6, 0, 0, 11, 12, 13, 14, 15, 16, 0, 0};
  Bytes a(8, 0), c(10, 0);
  deinterleave2_rows(src.data(), 8, a.data(), 4, c.data(), 5, 3, 2);
  EXPECT_EQ(a, (Bytes{1, 3, 5, 0, 11, 13, 15, 0}));
  EXPECT_EQ(c, (Bytes{2, 4, 6, 0, 0, 12, 14, 16, 0, 0}));
}

TEST(RowProcs, DeinterlaceLineClampsToTheRange) {
  const Bytes m2 = {255, 0, 16}, m1 = {16, 255, 16}, c = {16, 255, 17}, p1 = {16, 255, 16}, p2 = {255, 0, 16};
  Bytes out(3);
  row_procs.deinterlace_line(m2.data(), m1.data(), c.data(), p1.data(), p2.data(), out.data(), 3, 16, 235);
  // (-255 + 64 + 32 + 64 - 255 + 4) >> 3 = -44 -> 16; 2554 >> 3 = 319 -> 235; (-16+64+34+64-16+4)>>3 = 16
  EXPECT_EQ(out, (Bytes{16, 235, 16}));
  row_procs.deinterlace_line(m2.data(), m1.data(), c.data(), p1.data(), p2.data(), out.data(), 3, 0, 255);
  EXPECT_EQ(out, (Bytes{0, 255, 16}));
}

// Every vector form against the plain one on random rows of 0 to 257 bytes.
void check_vector_table(const TRowProcs& v) {
  const TRowProcs& p = plain_row_procs();
  std::mt19937 rng(47);
  for (int32_t n = 0; n <= 257; ++n) {
    const Bytes src = random_bytes(rng, n), alpha = random_bytes(rng, n), dst = random_bytes(rng, n);
    Bytes d1 = dst, d2 = dst;
    p.blend8(src.data(), d1.data(), n, alpha.data());
    v.blend8(src.data(), d2.data(), n, alpha.data());
    ASSERT_EQ(d1, d2) << "blend8 n=" << n;

    std::vector<Bytes> rows;
    for (int r = 0; r < 5; ++r) rows.push_back(random_bytes(rng, n));
    for (auto [low, high] : {std::pair{16, 235}, std::pair{0, 255}, std::pair{16, 239}}) {
      Bytes o1(n), o2(n);
      p.deinterlace_line(rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data(), rows[4].data(), o1.data(), n,
                         low, high);
      v.deinterlace_line(rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data(), rows[4].data(), o2.data(), n,
                         low, high);
      ASSERT_EQ(o1, o2) << "deinterlace_line n=" << n;
    }

    // n outputs from four rows of n << 2 bytes.
    const int32_t stride = 4 * n + 3;
    const Bytes block = random_bytes(rng, static_cast<size_t>(stride) * 4);
    for (auto [xs, ys] : {std::pair{0, 0}, std::pair{0, 1}, std::pair{1, 0}, std::pair{1, 1}, std::pair{2, 0},
                          std::pair{2, 2}, std::pair{2, 1}}) {
      for (int32_t s : {stride, 0}) {
        Bytes o1(n + 1, 0x5A), o2(n + 1, 0x5A);
        const int32_t r1 = p.subsample(block.data(), o1.data(), n, s, xs, ys);
        const int32_t r2 = v.subsample(block.data(), o2.data(), n, s, xs, ys);
        ASSERT_EQ(r1, r2);
        ASSERT_EQ(o1, o2) << "subsample " << xs << "," << ys << " n=" << n << " stride=" << s;
      }
    }
  }
}

TEST(RowProcs, Ssse3FormsEqualPlainForms) {
  const TRowProcs* t = ssse3_row_procs();
  if (!t) GTEST_SKIP() << "no SSSE3";
  check_vector_table(*t);
}

TEST(RowProcs, Sse41FormsEqualPlainForms) {
  const TRowProcs* t = sse41_row_procs();
  if (!t) GTEST_SKIP() << "no SSE4.1";
  check_vector_table(*t);
}

TEST(RowProcs, StartUpInstallsTheVectorForms) {
#ifdef QEL_SANITIZER_BUILD
  EXPECT_EQ(row_procs.blend8, plain_row_procs().blend8);
#else
  if (const TRowProcs* t = sse41_row_procs()) {
    EXPECT_EQ(row_procs.blend8, t->blend8);
    EXPECT_EQ(row_procs.subsample, t->subsample);
    EXPECT_EQ(row_procs.deinterlace_line, t->deinterlace_line);
  }
#endif
  EXPECT_EQ(row_procs.deinterleave2, plain_row_procs().deinterleave2);
}

// --- rotation -------------------------------------------------------------------

TEST(PlanePrimitives, RotationsOfA3x2Plane) {
  // 3 wide, 2 high:  1 2 3 / 4 5 6
  const Bytes src = {1, 2, 3, 0, 4, 5, 6, 0};  // stride 4
  struct Case {
    int rotation;
    int dst_stride;
    Bytes expected;
  };
  const Case cases[] = {
      {0, 3, {1, 2, 3, 4, 5, 6}},
      {1, 2, {4, 1, 5, 2, 6, 3}},  // 2 wide, 3 high
      {2, 3, {6, 5, 4, 3, 2, 1}},
      {3, 2, {3, 6, 2, 5, 1, 4}},
  };
  for (const Case& c : cases) {
    Bytes dst(6, 0);
    ASSERT_TRUE(rotate_plane8(src.data(), dst.data(), 4, c.dst_stride, 3, 2, c.rotation));
    EXPECT_EQ(dst, c.expected) << c.rotation;
    // The same with 32-bit samples.
    std::vector<uint32_t> s32 = {0x01010101, 0x02020202, 0x03030303, 0x04040404, 0x05050505, 0x06060606};
    std::vector<uint32_t> d32(6, 0);
    ASSERT_TRUE(rotate_plane32(reinterpret_cast<const uint8_t*>(s32.data()), reinterpret_cast<uint8_t*>(d32.data()),
                               12, c.dst_stride * 4, 3, 2, c.rotation));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(d32[i], 0x01010101u * c.expected[i]) << c.rotation;
  }
  Bytes dst(6);
  EXPECT_FALSE(rotate_plane8(nullptr, dst.data(), 4, 3, 3, 2, 0));
  EXPECT_FALSE(rotate_plane32(src.data(), nullptr, 4, 3, 3, 2, 1));
}

// --- deinterlacing --------------------------------------------------------------

uint8_t filtered(int m2, int m1, int c, int p1, int p2, int low, int high) {
  return static_cast<uint8_t>(std::clamp((-m2 + 4 * m1 + 2 * c + 4 * p1 - p2 + 4) >> 3, low, high));
}

TEST(PlanePrimitives, FiveRowPlane) {
  std::mt19937 rng(5);
  const int w = 19;
  const Bytes src = random_bytes(rng, 5 * 20);  // stride 20
  Bytes dst(5 * 24, 0);                         // stride 24
  deinterlace_plane(src.data(), 20, dst.data(), 24, w, 5, 16, 235);
  auto r = [&](int row, int x) { return int(src[row * 20 + x]); };
  for (int x = 0; x < w; ++x) {
    EXPECT_EQ(dst[0 * 24 + x], r(0, x));
    EXPECT_EQ(dst[2 * 24 + x], r(2, x));
    EXPECT_EQ(dst[4 * 24 + x], r(4, x));
    EXPECT_EQ(dst[1 * 24 + x], filtered(r(0, x), r(0, x), r(1, x), r(2, x), r(3, x), 16, 235));
    EXPECT_EQ(dst[3 * 24 + x], filtered(r(1, x), r(2, x), r(3, x), r(4, x), r(4, x), 16, 235));
  }
  EXPECT_EQ(dst[w], 0);  // nothing past the width
}

TQelPictureBase make_picture(int w, int h, AVPixelFormat fmt, uint32_t seed) {
  TQelPictureBase p;
  p.init();
  EXPECT_TRUE(p.alloc(w, h, fmt));
  std::mt19937 rng(seed);
  for (int n = 0; n < 4; ++n)
    if (p.data[n])
      for (int y = 0; y < p.plane_height(n); ++y)
        for (int x = 0; x < av_image_get_linesize(fmt, w, n); ++x) p.data[n][y * p.linesize[n] + x] = static_cast<uint8_t>(rng());
  return p;
}

TEST(PlanePrimitives, DeinterlacePicture) {
  TQelPictureBase src = make_picture(16, 6, AV_PIX_FMT_YUV420P, 1);
  src.color_range = AVCOL_RANGE_MPEG;
  // Onto a grey picture: luma only, true.
  TQelPictureBase grey = make_picture(16, 6, AV_PIX_FMT_GRAY8, 2);
  ASSERT_TRUE(deinterlace_picture(src, grey));
  Bytes expected(16 * 6);
  deinterlace_plane(src.data[0], src.linesize[0], expected.data(), 16, 16, 6, 16, 235);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(grey.data[0][y * grey.linesize[0] + x], expected[y * 16 + x]);

  // Onto yuv420p: chroma planes at chroma size with 16..239.
  TQelPictureBase dst = make_picture(16, 6, AV_PIX_FMT_YUV420P, 3);
  ASSERT_TRUE(deinterlace_picture(src, dst));
  Bytes chroma(8 * 3);
  deinterlace_plane(src.data[1], src.linesize[1], chroma.data(), 8, 8, 3, 16, 239);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(dst.data[1][y * dst.linesize[1] + x], chroma[y * 8 + x]);

  // BGRA onto BGRA: 4 bytes a pixel, full range.
  TQelPictureBase bgra = make_picture(5, 4, AV_PIX_FMT_BGRA, 4), bgra_out = make_picture(5, 4, AV_PIX_FMT_BGRA, 5);
  ASSERT_TRUE(deinterlace_picture(bgra, bgra_out));
  const uint8_t* s = bgra.data[0];
  const int ls = bgra.linesize[0];
  EXPECT_EQ(bgra_out.data[0][bgra_out.linesize[0] + 19],
            filtered(s[19], s[19], s[ls + 19], s[2 * ls + 19], s[3 * ls + 19], 0, 255));
  // BGRA onto another format, and formats outside the list: false.
  EXPECT_FALSE(deinterlace_picture(bgra, grey));
  TQelPictureBase rgb = make_picture(4, 4, AV_PIX_FMT_RGB24, 6), rgb_out = make_picture(4, 4, AV_PIX_FMT_RGB24, 7);
  const Bytes before(rgb_out.data[0], rgb_out.data[0] + rgb_out.linesize[0] * 4);
  EXPECT_FALSE(deinterlace_picture(rgb, rgb_out));
  EXPECT_EQ(Bytes(rgb_out.data[0], rgb_out.data[0] + rgb_out.linesize[0] * 4), before);
  for (TQelPictureBase* p : {&src, &grey, &dst, &bgra, &bgra_out, &rgb, &rgb_out}) p->free_data(false);
}

// --- padding of decoded frames -------------------------------------------------

TEST(PlanePrimitives, FramePaddingTurnsBlackOnTheFirstRowOfEachPlane) {
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = 13;  // odd: chroma holds 7 samples per row
  frame->height = 4;
  ASSERT_EQ(av_frame_get_buffer(frame, 32), 0);
  for (int n = 0; n < 3; ++n)
    for (int y = 0; y < (n == 0 ? 4 : 2); ++y) std::fill_n(frame->data[n] + y * frame->linesize[n], frame->linesize[n], 7);
  ASSERT_TRUE(frame_fill_padding(frame));
  for (int n = 0; n < 3; ++n) {
    const int width = n == 0 ? 13 : 7;
    const uint8_t black = n == 0 ? 16 : 128;
    SCOPED_TRACE(n);
    for (int x = 0; x < frame->linesize[n]; ++x) EXPECT_EQ(frame->data[n][x], x < width ? 7 : black) << x;
    EXPECT_EQ(frame->data[n][frame->linesize[n] + width], 7) << "the second row keeps its padding";
  }
  // Other formats and a frame without padding are left alone.
  frame->format = AV_PIX_FMT_YUV422P;
  EXPECT_FALSE(frame_fill_padding(frame));
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = frame->linesize[0];
  frame->linesize[1] = frame->linesize[2] = (frame->width + 1) / 2;
  EXPECT_FALSE(frame_fill_padding(frame));
  EXPECT_FALSE(frame_fill_padding(nullptr));
  av_frame_free(&frame);
}

}  // namespace
}  // namespace qel
