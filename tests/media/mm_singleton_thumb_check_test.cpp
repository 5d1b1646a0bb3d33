#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/mm_singleton_thumb_check.h"

namespace qel {
namespace {

// A picture of one format filled by horizontal stripes: each entry is (first
// row, luma) in YUV (chroma left at 0), (first row, grey level) in BGRA.
struct TStripe {
  int32_t from_row;
  uint8_t level;
};

TQelPictureBase striped_picture(int32_t width, int32_t height, AVPixelFormat format,
                                const std::vector<TStripe>& stripes) {
  TQelPictureBase picture;
  picture.init();
  EXPECT_TRUE(picture.alloc(width, height, format));
  for (size_t i = 0; i < stripes.size(); ++i) {
    const int32_t to_row = i + 1 < stripes.size() ? stripes[i + 1].from_row : height;
    const TRect32 rows{0, stripes[i].from_row, width, to_row};
    if (format == AV_PIX_FMT_BGRA) {
      picture.FillRGB(rows, stripes[i].level, stripes[i].level, stripes[i].level, 255);
    } else {
      for (int32_t y = rows.top; y < rows.bottom; ++y)
        std::memset(picture.data[0] + static_cast<ptrdiff_t>(y) * picture.linesize[0], stripes[i].level,
                    static_cast<size_t>(width));
    }
  }
  return picture;
}

TEST(ThumbCandidate, SimilarityOfBytesLinesAndBands) {
  EXPECT_FLOAT_EQ(ByteSimilarity(7, 7), 100.0F);
  EXPECT_FLOAT_EQ(ByteSimilarity(0, 255), 0.0F);
  EXPECT_FLOAT_EQ(ByteSimilarity(0, 51), 80.0F);
  EXPECT_FLOAT_EQ(ByteSimilarity(51, 0), 80.0F);

  const uint8_t a[4] = {0, 0, 10, 200};
  const uint8_t b[4] = {0, 255, 10, 149};
  EXPECT_FLOAT_EQ(LineSimilarity(a, b, 4), (100.0F + 0.0F + 100.0F + 80.0F) / 4);

  // Two rows of two bytes; the second band's rows lie 3 bytes apart.
  const uint8_t first[4] = {0, 0, 0, 0};
  const uint8_t second[6] = {0, 0, 99, 255, 255, 99};
  EXPECT_FLOAT_EQ(BandSimilarity(first, second, 2, 3, 2, 2), (100.0F + 0.0F) / 2);

  // The running sums are single precision: 100000 bytes that differ by one
  // score 99.6036606 (the float sum as it drifts), not the exact 99.6078.
  const std::vector<uint8_t> zeros(100000, 0), ones(100000, 1);
  EXPECT_FLOAT_EQ(LineSimilarity(zeros.data(), ones.data(), 100000), 99.6036606F);
}

TEST(ThumbCandidate, TakesFramesThatVary) {
  struct TCase {
    const char* what;
    int32_t width, height;
    AVPixelFormat format;
    std::vector<TStripe> stripes;
    bool usable;        // a copy and a score are given
    bool taken;
    float min_score, max_score;  // when usable
  };
  const std::vector<TCase> cases = {
      {"uniform black", 160, 120, AV_PIX_FMT_YUV420P, {{0, 0}}, true, false, 100, 100},
      {"uniform grey", 160, 120, AV_PIX_FMT_YUV420P, {{0, 128}}, true, false, 100, 100},
      {"second quarter black, third white", 160, 120, AV_PIX_FMT_YUV420P, {{0, 0}, {60, 255}}, true, true, 0, 0},
      {"quarters differ slightly", 160, 120, AV_PIX_FMT_YUV420P, {{0, 100}, {60, 110}}, true, false, 96, 96.1F},
      {"black and white in BGRA", 160, 120, AV_PIX_FMT_BGRA, {{0, 0}, {60, 255}}, true, true, 0, 20},
      {"height not a multiple of 4", 162, 122, AV_PIX_FMT_YUV420P, {{0, 0}, {61, 255}}, true, true, 0, 10},
      {"80 pixels wide", 80, 120, AV_PIX_FMT_YUV420P, {{0, 0}, {60, 255}}, false, false, 0, 0},
      {"60 pixels high", 160, 60, AV_PIX_FMT_YUV420P, {{0, 0}, {30, 255}}, false, false, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const TQelPictureBase frame = striped_picture(c.width, c.height, c.format, c.stripes);
    TQelPictureBase copy;
    copy.init();
    float score = -1;
    EXPECT_EQ(CheckThumbCandidate(frame, copy, score), c.taken);
    if (c.usable) {
      EXPECT_EQ(copy.pixel_format, AV_PIX_FMT_YUV420P);
      EXPECT_EQ(copy.width, c.width);
      EXPECT_EQ(copy.height, c.height);
      EXPECT_EQ(copy.linesize[0] % 64, 0);
      EXPECT_GE(score, c.min_score);
      EXPECT_LE(score, c.max_score);
    } else {
      EXPECT_FLOAT_EQ(score, -1);
      EXPECT_TRUE(copy.is_empty());
    }
    copy.free_data(false);
    TQelPictureBase owned = frame;
    owned.free_data(false);
  }

  TQelPictureBase empty, copy;
  empty.init();
  copy.init();
  float score = -1;
  EXPECT_FALSE(CheckThumbCandidate(empty, copy, score));
  EXPECT_FLOAT_EQ(score, -1);
}

}  // namespace
}  // namespace qel
