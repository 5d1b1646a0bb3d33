#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "text/color_quantizer.h"
#include "text/text_startup.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qel {
namespace {

// A BGRA picture over its own pixel vector (pixels as 0xAARRGGBB).
struct TBgraImage {
  int32_t w, h;
  std::vector<uint32_t> pixels;
  TQelPictureBase pic;
  TBgraImage(int32_t width, int32_t height, uint32_t fill) : w(width), h(height), pixels(width * height, fill) {
    pic.data[0] = reinterpret_cast<uint8_t*>(pixels.data());
    pic.linesize[0] = 4 * width;
    pic.width = width;
    pic.height = height;
    pic.pixel_format = AV_PIX_FMT_BGRA;
  }
};

// quantize's palette and bitmap, with unwritten bytes marked.
struct TQuantized {
  bool ok = false;
  std::vector<uint32_t> palette;
  std::vector<uint8_t> bitmap;
};

constexpr uint32_t kUnwritten = 0xF7F6F5F4u;

TQuantized quantize(const TBgraImage& image, int32_t nb_colors) {
  TQuantized q;
  q.palette.assign(256, kUnwritten);
  q.bitmap.assign(image.pixels.size(), 0xEE);
  TOctreeColorQuantizer quantizer;
  q.ok = quantizer.quantize(image.pic, reinterpret_cast<uint8_t*>(q.palette.data()), q.bitmap.data(), image.w,
                            nb_colors);
  return q;
}

std::vector<uint32_t> written(const std::vector<uint32_t>& palette) {
  std::vector<uint32_t> out;
  for (uint32_t v : palette)
    if (v != kUnwritten) out.push_back(v);
  return out;
}

TEST(OctreeQuantizer, OneColourAndTransparentPixels) {
  TBgraImage plain(5, 3, 0xFF336699);
  TQuantized q = quantize(plain, 4);
  ASSERT_TRUE(q.ok);
  EXPECT_EQ(written(q.palette), std::vector<uint32_t>({0xFF336699}));
  EXPECT_EQ(q.bitmap, std::vector<uint8_t>(15, 0));

  TBgraImage holes(5, 3, 0xFF336699);
  holes.pixels[0] = 0x00000000;
  holes.pixels[7] = 0x00FFFFFF;  // colour bytes of a transparent pixel do not matter
  holes.pixels[9] = 0x0AFFFFFF;  // alpha 10: counted, but mapped to the background
  q = quantize(holes, 4);
  ASSERT_TRUE(q.ok);
  EXPECT_EQ(written(q.palette), std::vector<uint32_t>({0x00000000, 0xFF336699, 0x0AFFFFFF}));
  std::vector<uint8_t> expected(15, 1);
  expected[0] = expected[7] = expected[9] = 0;
  EXPECT_EQ(q.bitmap, expected);
}

TEST(OctreeQuantizer, ThreeColoursToTwoFoldTheBlacks) {
  // Leaves weigh 2, 10 and 16: both blacks fold into their common parent.
  TBgraImage image(3, 128, 0);
  for (int32_t y = 0; y < 128; ++y) {
    image.pixels[3 * y] = 0xFF000000;
    image.pixels[3 * y + 1] = 0xFF000001;
    image.pixels[3 * y + 2] = 0xFFFFFFFF;
  }
  TQuantized q = quantize(image, 2);
  ASSERT_TRUE(q.ok);
  EXPECT_EQ(written(q.palette), std::vector<uint32_t>({0xFF000000, 0xFFFFFFFF}));  // B 128 / 256 = 0
  for (int32_t y = 0; y < 128; ++y) {
    EXPECT_EQ(q.bitmap[3 * y], 0);
    EXPECT_EQ(q.bitmap[3 * y + 1], 0);
    EXPECT_EQ(q.bitmap[3 * y + 2], 1);
  }
}

TEST(OctreeQuantizer, AveragesAreTruncated) {
  // R 1 and R 2 end in one cluster (384 / 256 = 1.5 gives 1).
  TBgraImage image(3, 128, 0);
  for (int32_t y = 0; y < 128; ++y) {
    image.pixels[3 * y] = 0xFF010000;
    image.pixels[3 * y + 1] = 0xFF020000;
    image.pixels[3 * y + 2] = 0xFFFFFFFF;
  }
  TQuantized q = quantize(image, 2);
  ASSERT_TRUE(q.ok);
  EXPECT_EQ(written(q.palette), std::vector<uint32_t>({0xFF010000, 0xFFFFFFFF}));
}

TEST(OctreeQuantizer, FailuresLeaveTheBitmapUnwritten) {
  TBgraImage with_background(4, 4, 0xFF112233);
  with_background.pixels[5] = 0;
  for (int32_t i = 0; i < 8; ++i) with_background.pixels[i + 8] = 0xFF000000u + 0x202020u * i;
  TBgraImage all_transparent(4, 4, 0x00FFFFFF);
  TBgraImage not_bgra(4, 4, 0xFF112233);
  not_bgra.pic.pixel_format = AV_PIX_FMT_RGBA;
  struct TCase {
    const char* name;
    const TBgraImage* image;
    int32_t nb_colors;
  };
  const TCase cases[] = {
      {"2 colours with background", &with_background, 2},
      {"1 colour", &with_background, 1},
      {"no visible pixel", &all_transparent, 4},
      {"not BGRA", &not_bgra, 4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TQuantized q = quantize(*c.image, c.nb_colors);
    EXPECT_FALSE(q.ok);
    EXPECT_EQ(q.bitmap, std::vector<uint8_t>(16, 0xEE));
  }
}

TEST(OctreeQuantizer, RandomPicturesFitTheirPalette) {
  std::mt19937 random(53);
  TBgraImage image(100, 100, 0);  // 10,000 pixels, nearly all of different colours
  for (uint32_t& p : image.pixels) p = random();
  for (int32_t i = 0; i < 300; ++i) image.pixels[random() % image.pixels.size()] &= 0x00FFFFFF;
  for (int32_t nb_colors : {4, 255}) {
    SCOPED_TRACE(nb_colors);
    const TQuantized q = quantize(image, nb_colors);
    ASSERT_TRUE(q.ok);
    const size_t entries = written(q.palette).size();
    EXPECT_LE(entries, static_cast<size_t>(nb_colors));
    EXPECT_GE(entries, static_cast<size_t>(nb_colors) - 1);
    EXPECT_EQ(q.palette[0], 0x00000000u);  // background first
    for (uint8_t index : q.bitmap) ASSERT_LT(index, entries);
  }
}

TEST(OctreeQuantizer, BackgroundOnlyPaletteHasItsEntry) {
  // Only background pixels: the palette holds the background entry, and the
  // array is sized for it.
  TBgraImage image(3, 2, 0x00FFFFFF);
  TOctreeColorQuantizer quantizer;
  EXPECT_EQ(quantizer.ParsePicture(image.pic), 0);
  EXPECT_EQ(quantizer.color_redux(), 1);
  std::vector<TBGRA> pal;
  EXPECT_EQ(quantizer.BuildPalette(pal), 1);
  EXPECT_EQ(pal, std::vector<TBGRA>({TBGRA::from_color32(0)}));
}

TEST(OctreeQuantizer, ParseAndBuildPaletteWithoutBackground) {
  TOctreeColorQuantizer quantizer;
  std::vector<TBGRA> pal;
  EXPECT_EQ(quantizer.color_redux(), 0);
  EXPECT_EQ(quantizer.BuildPalette(pal), 0);
  const TBGRA line[] = {TBGRA::from_color32(0x00FFFFFF), TBGRA::from_color32(0x00FFFFFF),
                        TBGRA::from_color32(0x80102030)};
  quantizer.ParseLine(line, 3);  // alpha is not looked at: no background
  quantizer.ParsePixel(TBGRA::from_color32(0x80102030));
  quantizer.ParsePixel(TBGRA::from_color32(0x80102030));
  EXPECT_EQ(quantizer.color_redux(), 2);
  EXPECT_EQ(quantizer.BuildPalette(pal), 2);
  EXPECT_EQ(pal, std::vector<TBGRA>({TBGRA::from_color32(0x80102030), TBGRA::from_color32(0x00FFFFFF)}));
  EXPECT_EQ(quantizer.GetPaletteIndex(TBGRA::from_color32(0x00FFFFFF)), 1);
  EXPECT_EQ(quantizer.GetPaletteIndex(TBGRA::from_color32(0x80102030)), 0);
  EXPECT_FALSE(quantizer.Reduce(1));  // folds, but one colour is no palette
  EXPECT_EQ(quantizer.color_count(), 0);
}

// A palettised bitmap rectangle with its own pixel and palette storage.
struct TRect {
  std::vector<uint8_t> pixels;
  std::vector<uint32_t> palette = std::vector<uint32_t>(256, 0);
  AVSubtitleRect rect{};
  TRect(int32_t w, int32_t h, std::vector<uint8_t> px, std::vector<uint32_t> colors) : pixels(std::move(px)) {
    std::copy(colors.begin(), colors.end(), palette.begin());
    rect.type = SUBTITLE_BITMAP;
    rect.w = w;
    rect.h = h;
    rect.nb_colors = static_cast<int>(colors.size());
    rect.data[0] = pixels.data();
    rect.data[1] = reinterpret_cast<uint8_t*>(palette.data());
    rect.linesize[0] = w;
    rect.linesize[1] = 1024;
  }
};

TEST(OctreeQuantizer, DvdRectangleOfThreeColoursAndBackground) {
  // Entry 0 opaque red (3 pixels), 1 transparent (2), 2 white (4), 3 blue (1).
  TRect r(5, 2, {1, 0, 2, 2, 3, 2, 0, 1, 2, 0}, {0xFFFF0000, 0x08FFFFFF, 0xFFFFFFFF, 0xFF0000FF});
  TOctreeColorQuantizer quantizer;
  ASSERT_EQ(quantizer.quantize_dvdsub(&r.rect), 4);
  EXPECT_EQ(r.rect.nb_colors, 4);
  EXPECT_EQ(std::vector<uint32_t>(r.palette.begin(), r.palette.begin() + 5),
            std::vector<uint32_t>({0x00000000, 0xFFFFFFFF, 0xFFFF0000, 0xFF0000FF, 0}));
  EXPECT_EQ(r.pixels, std::vector<uint8_t>({0, 2, 1, 1, 3, 1, 2, 0, 1, 2}));
}

TEST(OctreeQuantizer, DvdRectangleReducedToFourColours) {
  std::vector<uint8_t> px;
  for (uint8_t i = 0; i < 7; ++i) px.insert(px.end(), i + 1, i);
  TRect r(4, 7, px, {0, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF808080, 0xFFF0F0F0});
  TOctreeColorQuantizer quantizer;
  const int32_t count = quantizer.quantize_dvdsub(&r.rect);
  ASSERT_GE(count, 2);
  ASSERT_LE(count, 4);
  EXPECT_EQ(r.rect.nb_colors, count);
  EXPECT_EQ(r.palette[0], 0u);  // the background entry
  for (size_t i = 4; i < 256; ++i) ASSERT_EQ(r.palette[i], 0u);
  for (uint8_t p : r.pixels) EXPECT_LT(p, count);
}

TEST(OctreeQuantizer, DvdRectangleErrorsLeaveItUnchanged) {
  TOctreeColorQuantizer quantizer;
  EXPECT_EQ(quantizer.quantize_dvdsub(nullptr), -22);
  TRect text(2, 1, {0, 1}, {0xFFFFFFFF, 0xFF000000});
  text.rect.type = SUBTITLE_TEXT;
  EXPECT_EQ(quantizer.quantize_dvdsub(&text.rect), -22);
  TRect no_palette(2, 1, {0, 1}, {0xFFFFFFFF, 0xFF000000});
  no_palette.rect.data[1] = nullptr;
  EXPECT_EQ(quantizer.quantize_dvdsub(&no_palette.rect), -22);
  TRect overlapping(4, 2, {0, 1, 0, 1, 0, 1, 0, 1}, {0xFFFFFFFF, 0xFF000000});
  overlapping.rect.linesize[0] = 2;  // rows narrower than the width
  EXPECT_EQ(quantizer.quantize_dvdsub(&overlapping.rect), -22);
  TRect invisible(2, 1, {0, 1}, {0x00FFFFFF, 0x0F000000});
  TOctreeColorQuantizer fresh;
  EXPECT_EQ(fresh.quantize_dvdsub(&invisible.rect), 0);
  EXPECT_EQ(invisible.pixels, std::vector<uint8_t>({0, 1}));
  EXPECT_EQ(invisible.palette[0], 0x00FFFFFFu);
}

TEST(OctreeQuantizer, RegisteredAsTheDefault) {
  text_startup();
  for (const char* name : {"octree", "", "no such quantiser"}) {
    SCOPED_TRACE(name);
    IColorQuantizerPtr quantizer;
    ASSERT_TRUE(find_color_quantizer(quantizer, name));
    EXPECT_NE(dynamic_cast<TOctreeColorQuantizer*>(quantizer.get()), nullptr);
  }
  EXPECT_NE(dynamic_cast<TOctreeColorQuantizer*>(new_octree_quantizer().get()), nullptr);
  EXPECT_EQ(TOctreequantizerFactory().getname(), "octree");
}

}  // namespace
}  // namespace qel
