#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "text/ass_render.h"

namespace qel {
namespace {

// An image list made by hand: full coverage everywhere.
struct TImages {
  std::vector<std::vector<uint8_t>> bitmaps;
  std::vector<ASS_Image> images;
  explicit TImages(std::initializer_list<TRect32> rects, uint32_t color = 0xFFFFFF00) {
    images.reserve(rects.size());
    for (const TRect32& r : rects) {
      const int w = r.right - r.left, h = r.bottom - r.top;
      bitmaps.emplace_back(static_cast<size_t>(std::max(w, 0) * std::max(h, 0)) + 1, 255);
      ASS_Image img{};
      img.w = w, img.h = h, img.stride = std::max(w, 0), img.bitmap = bitmaps.back().data();
      img.color = color, img.dst_x = r.left, img.dst_y = r.top;
      images.push_back(img);
    }
    for (size_t i = 0; i + 1 < images.size(); ++i) images[i].next = &images[i + 1];
  }
  ASS_Image* list() { return images.empty() ? nullptr : images.data(); }
};

TEST(AssImages, BoundRect) {
  struct TCase {
    const char* name;
    std::initializer_list<TRect32> rects;
    TRect32 expected;
  };
  const TCase cases[] = {
      {"no images", {}, {INT_MAX, INT_MAX, 0, 0}},
      {"one", {{10, 20, 30, 25}}, {10, 20, 30, 25}},
      {"two", {{10, 20, 30, 25}, {5, 22, 12, 40}}, {5, 20, 30, 40}},
      {"empty images only", {{10, 20, 10, 25}}, {0, 0, 0, 0}},
      {"empty image then one", {{100, 100, 100, 100}, {10, 20, 30, 25}}, {10, 20, 30, 25}},
      {"negative size ignored", {{50, 50, 40, 60}, {10, 20, 30, 25}}, {10, 20, 30, 25}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TImages images(c.rects);
    EXPECT_EQ(ass_images_bound_rect(images.list()), c.expected);
  }
}

// A picture over vectors of exactly the plane sizes, so that a write outside
// shows under ASan, and every byte can be compared.
struct TExactPicture {
  std::vector<uint8_t> planes[4];
  TQelPictureBase pic;
  TExactPicture(AVPixelFormat fmt, int32_t w, int32_t h, uint8_t fill) {
    pic.pixel_format = fmt, pic.width = w, pic.height = h;
    const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    const int32_t sizes[4][2] = {{fmt == AV_PIX_FMT_BGRA || fmt == AV_PIX_FMT_NV12 ? (fmt == AV_PIX_FMT_BGRA ? 4 * w : w) : w, h},
                                 {fmt == AV_PIX_FMT_BGRA ? 0 : (fmt == AV_PIX_FMT_NV12 ? 2 * cw : cw), ch},
                                 {fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVA420P ? cw : 0, ch},
                                 {fmt == AV_PIX_FMT_YUVA420P ? w : 0, h}};
    for (int i = 0; i < 4; ++i) {
      if (sizes[i][0] == 0) continue;
      planes[i].assign(static_cast<size_t>(sizes[i][0]) * sizes[i][1], fill);
      pic.data[i] = planes[i].data();
      pic.linesize[i] = sizes[i][0];
    }
  }
};

TEST(AssImages, BlendOntoBgra) {
  TImages images({{1, 1, 3, 2}});  // white, opaque
  TExactPicture mapped(AV_PIX_FMT_BGRA, 4, 3, 0);
  ASSERT_TRUE(blend_ass_images(images.list(), mapped.pic, true));
  TExactPicture kept(AV_PIX_FMT_BGRA, 4, 3, 0);
  ASSERT_TRUE(blend_ass_images(images.list(), kept.pic, false));
  std::vector<uint8_t> expect_mapped(48, 0), expect_kept(48, 0);
  for (int x : {1, 2}) {
    const size_t at = 16 + 4 * x;
    for (int i = 0; i < 3; ++i) expect_mapped[at + i] = expect_kept[at + i] = 254;
    expect_mapped[at + 3] = 253;
  }
  EXPECT_EQ(mapped.planes[0], expect_mapped);
  EXPECT_EQ(kept.planes[0], expect_kept);

  // Drawn at an offset: the bound rectangle's left and top move the images.
  TExactPicture shifted(AV_PIX_FMT_BGRA, 4, 3, 0);
  ASSERT_TRUE(blend_ass_images_in_rect(images.list(), shifted.pic, {-1, 1, 99, 99}, true));
  EXPECT_EQ(shifted.planes[0][4 * (2 * 4 + 0)], 254);
  EXPECT_EQ(shifted.planes[0][4 * (2 * 4 + 1)], 254);
  EXPECT_EQ(shifted.planes[0][4 * (2 * 4 + 2)], 0);
}

TEST(AssImages, NothingDrawnForInvisibleImagesOrOtherFormats) {
  TImages invisible({{0, 0, 2, 2}}, 0xFFFFFFFF);  // transparency 255
  TExactPicture pic(AV_PIX_FMT_BGRA, 2, 2, 7);
  EXPECT_TRUE(blend_ass_images(invisible.list(), pic.pic, true));
  EXPECT_EQ(pic.planes[0], std::vector<uint8_t>(16, 7));
  EXPECT_FALSE(blend_ass_images(nullptr, pic.pic, true));

  TImages visible({{0, 0, 2, 2}});
  TExactPicture nv12(AV_PIX_FMT_NV12, 2, 2, 7);
  EXPECT_FALSE(blend_ass_images(visible.list(), nv12.pic, true));
  EXPECT_EQ(nv12.planes[0], std::vector<uint8_t>(4, 7));
  EXPECT_EQ(nv12.planes[1], std::vector<uint8_t>(2, 7));
}

// Counts of luma (or BGRA) pixels that changed.
int changed_pixels(const TExactPicture& p, uint8_t fill) {
  int n = 0;
  const int step = p.pic.pixel_format == AV_PIX_FMT_BGRA ? 4 : 1;
  for (size_t i = 0; i < p.planes[0].size(); i += step) n += p.planes[0][i] != fill;
  return n;
}

TEST(AssImages, ImagesOverEveryEdgeAreClipped) {
  // A 7 x 5 picture and 4 x 4 images over each corner, each side, and wholly
  // outside; expected: the pixels of the image inside the picture.
  struct TCase {
    const char* name;
    TRect32 rect;
    int inside_w, inside_h;
  };
  const TCase cases[] = {
      {"top left", {-2, -2, 2, 2}, 2, 2},       {"top right", {5, -2, 9, 2}, 2, 2},
      {"bottom left", {-2, 3, 2, 7}, 2, 2},     {"bottom right", {5, 3, 9, 7}, 2, 2},
      {"wider and taller", {-3, -3, 10, 8}, 7, 5}, {"left of it", {-10, 0, -6, 4}, 0, 0},
      {"below it", {0, 9, 4, 13}, 0, 0},        {"far left", {INT_MIN / 2, 0, INT_MIN / 2 + 4, 4}, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TImages images({c.rect});
    for (AVPixelFormat fmt : {AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVA420P}) {
      SCOPED_TRACE(fmt);
      TExactPicture pic(fmt, 7, 5, 16);
      ASSERT_TRUE(blend_ass_images(images.list(), pic.pic, true));
      // Without alpha plane the last column and row are left alone when the
      // image reaches past them.
      const bool trims = fmt == AV_PIX_FMT_YUV420P && c.inside_w > 0;
      const int w = c.inside_w - (trims && c.rect.right > 7), h = c.inside_h - (trims && c.rect.bottom > 5);
      EXPECT_EQ(changed_pixels(pic, 16), w * h);
    }
  }
}

TEST(AssImages, YuvWithoutAlphaPlaneLeavesTheLastRowPastTheBottom) {
  // Reaching 3 rows past the bottom: drawn down to the second-to-last row.
  TImages images({{0, 3, 2, 8}});
  TExactPicture pic(AV_PIX_FMT_YUV420P, 4, 6, 16);
  ASSERT_TRUE(blend_ass_images(images.list(), pic.pic, true));
  for (int y = 0; y < 6; ++y) {
    SCOPED_TRACE(y);
    EXPECT_EQ(pic.planes[0][4 * y] != 16, y == 3 || y == 4);
  }
}

}  // namespace
}  // namespace qel
