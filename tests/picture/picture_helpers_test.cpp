// The picture's bridge to bitmaps and files: JPEG and BMP saves judged by
// file, ffprobe and ffmpeg, picture files loaded with retries, bitmap views,
// 32-bit colour fills and TQelGraphic.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/rtl_stream.h"
#include "picture/qelpicture_helpers.h"
#include "picture_test_support.h"
#include "support/cached_fixture.h"
#include "support/ffmpeg_tool_runner.h"

namespace qel {
namespace {

const std::string& ops_fixture_folder() {
  static const std::string folder =
      test::cached_fixture("ops_fixture", std::string(QEL_PICTURE_TEST_DIR) + "/make_ops_fixture.sh");
  return folder;
}

struct Pict {
  TQelPictureBase p;
  Pict(int w, int h, AVPixelFormat fmt) {
    p.init();
    EXPECT_TRUE(p.alloc(w, h, fmt));
  }
  ~Pict() { p.free_data(true); }
};

std::string temp_path(const std::string& name) { return test::fixture_dir() + "/" + name; }

TEST(PictureFiles, JpegOfATestsrc2FrameAsFileFFprobeAndPsnrSeeIt) {
  const std::string yuv = ops_fixture_folder() + "/frame720.yuv";
  const auto bytes = test::read_file(yuv);
  ASSERT_EQ(bytes.size(), 1280u * 720 * 3 / 2);
  Pict pic(1280, 720, AV_PIX_FMT_YUV420P);
  const uint8_t* p = bytes.data();
  for (int i = 0; i < 3; ++i)
    for (int y = 0; y < pic.p.plane_height(i); ++y, p += pic.p.plane_row_size(i))
      std::memcpy(pic.p.data[i] + y * pic.p.linesize[i], p, static_cast<size_t>(pic.p.plane_row_size(i)));
  const std::string jpg = temp_path("frame.jpg");
  ASSERT_TRUE(SaveToJpegFile(pic.p, jpg, 90));

  EXPECT_NE(test::run_tool("file -b " + test::quoted(jpg)).find("JPEG"), std::string::npos);
  const std::string streams = test::run_tool("ffprobe -v error -show_streams " + test::quoted(jpg));
  EXPECT_NE(streams.find("codec_name=mjpeg"), std::string::npos) << streams;
  EXPECT_NE(streams.find("width=1280"), std::string::npos);
  EXPECT_NE(streams.find("height=720"), std::string::npos);
  const std::string psnr = test::run_shell(
      "ffmpeg -hide_banner -nostdin -i " + test::quoted(jpg) + " -f rawvideo -pix_fmt yuv420p -s 1280x720 -i " +
      test::quoted(yuv) + " -lavfi '[0]scale=in_range=full:out_range=tv,format=yuv420p[a];[a][1]psnr' -f null - 2>&1");
  const size_t at = psnr.find("average:");
  ASSERT_NE(at, std::string::npos) << psnr;
  EXPECT_GE(std::stod(psnr.substr(at + 8)), 30.0) << psnr.substr(at);

  TQelPictureBase empty;
  empty.init();
  EXPECT_FALSE(SaveToJpegFile(empty, temp_path("empty.jpg"), 90));
  EXPECT_FALSE(SaveToJpegFile(pic.p, jpg + "/x.jpg"  /* below a file */, 90));
}

TEST(PictureFiles, BitmapFileDecodesToThePictureRows) {
  Pict pic(37, 21, AV_PIX_FMT_BGRA);  // odd width: rows with spare bytes in the picture
  test::fill_planes(pic.p, 11);
  pic.p.FillAlpha(255);
  const std::string bmp = temp_path("pic.bmp");
  ASSERT_TRUE(SaveToBitmapFile(pic.p, bmp));
  const std::string raw = temp_path("pic.raw");
  test::run_tool("ffmpeg -nostdin -y -i " + test::quoted(bmp) + " -f rawvideo -pix_fmt bgra " + test::quoted(raw));
  const auto decoded = test::read_file(raw);
  ASSERT_EQ(decoded.size(), 37u * 21 * 4);
  for (int y = 0; y < 21; ++y)
    ASSERT_EQ(std::memcmp(&decoded[y * 37 * 4], pic.p.data[0] + y * pic.p.linesize[0], 37 * 4), 0) << "row " << y;

  // Other formats are converted first.
  Pict yuv(32, 16, AV_PIX_FMT_YUV420P);
  yuv.p.FillRGB(255, 255, 255, 255);
  ASSERT_TRUE(SaveToBitmapFile(yuv.p, bmp));
  EXPECT_NE(test::run_tool("file -b " + test::quoted(bmp)).find("32 x -16 x 32"), std::string::npos);
  EXPECT_FALSE(SaveToBitmapFile(pic.p, bmp + "/x.bmp"  /* below a file */));
}

TEST(PictureFiles, LoadWithRetryAnswersTheRealOutcome) {
  Pict pic(16, 8, AV_PIX_FMT_BGRA);
  test::fill_planes(pic.p, 5);
  const std::string file = temp_path("pic.qel");
  ASSERT_TRUE(SaveToFileCompressed(pic.p, file));
  TQelPictureBase loaded;
  loaded.init();
  ASSERT_TRUE(LoadFromFileWithRetry(loaded, file));
  std::string diff;
  EXPECT_TRUE(test::same_pixels(loaded, pic.p, diff)) << diff;
  loaded.free_data(true);

  // Damaged: the body cut short.
  auto bytes = test::read_file(file);
  bytes.resize(bytes.size() / 2);
  const std::string damaged = temp_path("damaged.qel");
  FILE* f = std::fopen(damaged.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  EXPECT_FALSE(LoadFromFileWithRetry(loaded, damaged));
  EXPECT_FALSE(LoadFromFileWithRetry(loaded, temp_path("missing.qel")));
  EXPECT_FALSE(SaveToFileCompressed(pic.p, damaged + "/x.qel"  /* below a file */));
  loaded.free_data(true);
}

TEST(PictureBitmaps, ViewsFillsAndCopies) {
  TBitmap32 bitmap;
  bitmap.set_size(100, 50);
  bitmap.master_alpha = 77;
  bitmap.draw_mode = EDrawMode::blend;
  TQelPictureBase view;
  view.init();
  ASSERT_TRUE(MapFromBitmap32(view, bitmap));
  EXPECT_EQ(view.linesize[0], 400);
  EXPECT_EQ(view.pixel_format, AV_PIX_FMT_BGRA);
  EXPECT_FALSE(view.is_empty());
  EXPECT_FALSE(view.own_buffer);
  EXPECT_EQ(view.main_alpha, 77);
  EXPECT_EQ(view.blend_mode, BM_ALPHAOVER);

  FillColor32(view, TRect32{0, 0, 1, 1}, 0x40302010u);  // R 0x10, G 0x20, B 0x30, A 0x40
  EXPECT_EQ(bitmap.bits[0], 0x40102030u);                // stored B, G, R, A
  EXPECT_EQ(bitmap.bits[1], 0u);

  Pict yuv(20, 10, AV_PIX_FMT_YUV420P);
  yuv.p.FillRGB(255, 255, 255, 255);
  TBitmap32 copy;
  ASSERT_TRUE(AssignToBitmap32(yuv.p, copy));
  EXPECT_EQ(copy.width, 20);
  for (int shift : {0, 8, 16}) EXPECT_GT((copy.bits[5] >> shift) & 0xFF, 240u);
  TBitmap32 empty;
  EXPECT_FALSE(MapFromBitmap32(view, empty));
}

TEST(PictureGraphic, SizesStreamsAndCopies) {
  TQelGraphic g;
  EXPECT_TRUE(g.Empty());
  EXPECT_EQ(g.SaveFormat, VGF_BZIP);
  g.SetSize(30, 20);
  EXPECT_EQ(g.Picture().pixel_format, AV_PIX_FMT_BGRA);
  EXPECT_EQ(g.Picture().BGRA(29, 19), (TBGRA{0, 0, 0, 255}));
  EXPECT_TRUE(g.SupportsPartialTransparency());
  g.Picture().pixel_aspect_ratio = 1.5;
  g.SetWidth(60);
  EXPECT_EQ(g.Width(), 60);
  EXPECT_EQ(g.Height(), 20);
  EXPECT_EQ(g.Picture().pixel_aspect_ratio, 1.5);

  // Not a picture stream: empty, rewound.
  TMemoryStream junk;
  junk.Write("not a picture at all, just some text", 36);
  TQelGraphic h;
  EXPECT_FALSE(h.LoadFromStream(&junk));
  EXPECT_TRUE(h.Empty());
  EXPECT_EQ(junk.GetPosition(), 0);

  // A raw stream loads and is saved raw again.
  TMemoryStream raw;
  ASSERT_TRUE(g.Picture().SaveToStream(&raw, VGF_RAW));
  raw.SetPosition(0);
  ASSERT_TRUE(h.LoadFromStream(&raw));
  EXPECT_EQ(h.SaveFormat, VGF_RAW);
  EXPECT_EQ(h.Width(), 60);

  TQelGraphic copy;
  ASSERT_TRUE(h.AssignTo(copy));
  EXPECT_EQ(copy.Height(), 20);
  Pict src(40, 30, AV_PIX_FMT_YUV420P);
  src.p.FillRGB(255, 0, 0, 255);
  ASSERT_TRUE(copy.AssignResized(src.p, 20, 15, AV_PIX_FMT_BGRA));
  EXPECT_EQ(copy.Picture().pixel_format, AV_PIX_FMT_BGRA);
  EXPECT_GT(copy.Picture().BGRA(10, 7).R, 240);
  ASSERT_TRUE(copy.AssignResized(src.p, 40, 30, AV_PIX_FMT_NONE));
  EXPECT_EQ(copy.Picture().pixel_format, AV_PIX_FMT_YUV420P);
  copy.clear();
  EXPECT_TRUE(copy.Empty());
}

}  // namespace
}  // namespace qel
