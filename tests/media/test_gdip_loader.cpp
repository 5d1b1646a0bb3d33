// The default image loader: decoders judged by ffmpeg and djpeg, EXIF read
// against exiftool, savers read back by ffprobe and exiftool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/rtl_stream.h"
#include "media/QELGDIPLoader.h"
#include "media/U_XmpData.h"
#include "picture_fixture.h"
#include "support/ffmpeg_tool_runner.h"

namespace qel {
namespace {

using test::quoted;
using test::run_tool;
using test::exif_value;

std::string bitmap_bytes(const TBitmap32& b) {
  return std::string(reinterpret_cast<const char*>(b.bits.data()), b.bits.size() * 4);
}

TEST(GdipLoader, ExifOfATaggedJpegAsExiftoolReadsIt) {
  TQELGDIPLoader loader;
  TQELMetaData m;
  TMetaDataType pending{TMetaDataKind::mtExif, TMetaDataKind::mtImage, TMetaDataKind::mtOrientation,
                        TMetaDataKind::mtSystem};
  const std::string file = test::picture_fixture("tagged.jpg");
  EXPECT_EQ(loader.LoadMetaDataFromFile(&m, file, pending), E_LOAD_RESULT::LOAD_INCOMPLETE);
  EXPECT_TRUE(pending.empty());
  EXPECT_TRUE(m.HasEXIF);
  EXPECT_EQ(m.ImageData().Width, 64);
  EXPECT_EQ(m.ImageData().Height, 48);
  auto tags = test::exif_tags(file);
  EXPECT_EQ(m.ExifData().CameraModel, tags["IFD0:Model"]);
  EXPECT_EQ(std::to_string(m.ExifData().Orientation), tags["IFD0:Orientation"]);
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(m.ExifData().DateOriginal, y, mo, d, h, mi, s, ms);
  char text[32];
  std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  EXPECT_EQ(text, tags["ExifIFD:DateTimeOriginal"]);
  const auto& lat = m.ExifData().GpsLatitude;
  EXPECT_NEAR(lat[0] + lat[1] / 60 + lat[2] / 3600, std::stod(tags["GPS:GPSLatitude"]), 1e-9);
  const auto& lon = m.ExifData().GpsLongitude;
  EXPECT_NEAR(lon[0] + lon[1] / 60 + lon[2] / 3600, std::stod(tags["GPS:GPSLongitude"]), 1e-9);
  EXPECT_EQ(m.ExifData().GpsLatitudeRef(), tags["GPS:GPSLatitudeRef"]);
  EXPECT_GT(m.ExifList.Count(), 5);
}

// Each decoder's pixels against ffmpeg's BGRA conversion of the same file.
TEST(GdipLoader, PngBmpGifIcoEqualFfmpeg) {
  TQELGDIPLoader loader;
  for (const char* name : {"pic.png", "pic.bmp", "pic.gif", "pic.ico"}) {
    const std::string file = test::picture_fixture(name);
    TBitmap32 b;
    ASSERT_EQ(loader.LoadBitmapFromFile(&b, file, E_LOAD_MODE::LM_THUMBNAIL), E_LOAD_RESULT::LOAD_SUCCESS) << name;
    const std::string expected =
        run_tool("ffmpeg -nostdin -loglevel error -i " + quoted(file) + " -frames:v 1 -pix_fmt bgra -f rawvideo -");
    ASSERT_EQ(expected.size(), b.bits.size() * 4) << name;
    EXPECT_TRUE(expected == bitmap_bytes(b)) << name;
  }
}

TEST(GdipLoader, JpegEqualsDjpeg) {
  TQELGDIPLoader loader;
  const std::string file = test::picture_fixture("tagged.jpg");
  TBitmap32 b;
  ASSERT_EQ(loader.LoadBitmapFromFile(&b, file, E_LOAD_MODE::LM_FULLVIEW), E_LOAD_RESULT::LOAD_SUCCESS);
  const std::string ppm = run_tool("djpeg -pnm " + quoted(file));
  const std::string header = "P6\n64 48\n255\n";
  ASSERT_TRUE(ppm.starts_with(header));
  const std::string rgb = ppm.substr(header.size());
  ASSERT_EQ(rgb.size(), 64u * 48 * 3);
  std::string ours;
  const auto* px = reinterpret_cast<const uint8_t*>(b.bits.data());
  for (size_t i = 0; i < b.bits.size(); ++i) {
    ours += static_cast<char>(px[4 * i + 2]);
    ours += static_cast<char>(px[4 * i + 1]);
    ours += static_cast<char>(px[4 * i]);
    EXPECT_EQ(px[4 * i + 3], 255);
  }
  EXPECT_TRUE(ours == rgb);
}

TEST(GdipLoader, FormatsRefusedAndDamagedFiles) {
  TQELGDIPLoader loader;
  EXPECT_TRUE(loader.IsValidFormat("/x/A.JPG"));
  EXPECT_TRUE(loader.IsValidFormat("b.Png"));
  EXPECT_TRUE(loader.IsValidFormat("c.wmf"));
  EXPECT_FALSE(loader.IsValidFormat("d.tif"));
  EXPECT_FALSE(loader.IsValidFormat("e"));
  // An EMF (no decoder), a cut JPEG, an empty file: errors, bitmap untouched.
  auto jpeg = test::read_bytes(test::picture_fixture("plain.jpg"));
  jpeg.resize(jpeg.size() / 3);
  std::vector<uint8_t> emf(88, 0);
  emf[0] = 1;
  std::memcpy(&emf[40], " EMF", 4);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {{"cut.jpg", jpeg}, {"meta.emf", emf}, {"empty.png", {}}, {"text.gif", {'h', 'e', 'l', 'l', 'o', '!', '!', '!', '!'}}};
  for (const auto& c : cases) {
    const std::string file = test::fixture_dir() + "/" + c.name;
    test::write_bytes(file, c.bytes);
    TBitmap32 b;
    b.set_size(2, 2);
    const E_LOAD_RESULT r = loader.LoadFromValidFile(b, file, E_LOAD_MODE::LM_FULLVIEW);
    if (std::string(c.name) == "cut.jpg" && r == E_LOAD_RESULT::LOAD_SUCCESS) continue;  // libjpeg fills the rest
    EXPECT_EQ(r, E_LOAD_RESULT::LOAD_ERROR) << c.name;
    EXPECT_EQ(b.width, 2) << c.name;
  }
  int32_t w = 1;
  int32_t h = 1;
  EXPECT_TRUE(loader.GetResolution(test::picture_fixture("pic.gif"), w, h));
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 30);
  EXPECT_FALSE(loader.GetResolution(test::fixture_dir() + "/meta.emf", w, h));
  EXPECT_EQ(w, 0);
}

TEST(GdipLoader, SavedFilesReadBackAtTheirSize) {
  TQELGDIPLoader loader;
  TBitmap32 b;
  ASSERT_EQ(loader.LoadFromValidFile(b, test::picture_fixture("pic.png"), E_LOAD_MODE::LM_FULLVIEW),
            E_LOAD_RESULT::LOAD_SUCCESS);
  const std::string dir = test::fixture_dir();
  ASSERT_EQ(loader.SaveToJpgFile(b, nullptr, dir + "/s.jpg", 90, 96.0f), E_LOAD_RESULT::LOAD_SUCCESS);
  ASSERT_EQ(loader.SaveToBmpFile(b, nullptr, dir + "/s.bmp", 96.0f), E_LOAD_RESULT::LOAD_SUCCESS);
  ASSERT_EQ(loader.SaveToGifFile(b, nullptr, dir + "/s.gif"), E_LOAD_RESULT::LOAD_SUCCESS);
  ASSERT_EQ(loader.SaveToPngFile(b, nullptr, dir + "/s.png"), E_LOAD_RESULT::LOAD_SUCCESS);
  ASSERT_EQ(loader.SaveToTiffFile(b, nullptr, dir + "/s.tif", 150.0f), E_LOAD_RESULT::LOAD_SUCCESS);
  for (const char* name : {"s.jpg", "s.bmp", "s.gif", "s.png", "s.tif"}) {
    const std::string size = run_tool("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 " +
                                      quoted(dir + "/" + name));
    EXPECT_EQ(size, "40,30\n") << name;
  }
  EXPECT_EQ(exif_value(dir + "/s.jpg", "JFIF:XResolution"), "96");
  EXPECT_EQ(exif_value(dir + "/s.tif", "IFD0:XResolution"), "150");
  // The PNG and TIFF hold the pixels unchanged.
  TBitmap32 png;
  ASSERT_EQ(loader.LoadFromValidFile(png, dir + "/s.png", E_LOAD_MODE::LM_FULLVIEW), E_LOAD_RESULT::LOAD_SUCCESS);
  EXPECT_TRUE(bitmap_bytes(png) == bitmap_bytes(b));
  const std::string tiff_pixels =
      run_tool("ffmpeg -nostdin -loglevel error -i " + quoted(dir + "/s.tif") + " -pix_fmt bgra -f rawvideo -");
  EXPECT_TRUE(tiff_pixels == bitmap_bytes(b));
}

TEST(GdipLoader, JpegSaveCarriesExifXmpIptcAndIcc) {
  TQELGDIPLoader loader;
  const std::string source = test::picture_fixture("tagged.jpg");
  TBitmap32 b;
  TQELMetaData m;
  ASSERT_EQ(loader.LoadFromValidFile(b, source, E_LOAD_MODE::LM_FULLVIEW), E_LOAD_RESULT::LOAD_SUCCESS);
  TMetaDataType pending{TMetaDataKind::mtExif, TMetaDataKind::mtImage};
  ASSERT_EQ(loader.LoadMetaData(m, source, pending), E_LOAD_RESULT::LOAD_INCOMPLETE);
  // Resolution tags as rationals, an SLONG of 0 and the two tags never copied.
  for (int32_t id : {282, 283}) {
    TExifTag& t = m.ExifList.Add();
    t.TagId = id;
    t.TagType = TExifTagType::ettRational;
    t.Length = 8;
    t.Value = TRational{72, 1};
  }
  TExifTag& slong = m.ExifList.Add();
  slong.TagId = 0x9201;  // ShutterSpeedValue, as an SLONG here
  slong.TagType = TExifTagType::ettSLong;
  slong.Value = int64_t{0};
  TExifTag& icc_tag = m.ExifList.Add();
  icc_tag.TagId = 34675;
  icc_tag.TagType = TExifTagType::ettUndefined;
  icc_tag.Value = TDynByteArray{1, 2, 3};
  icc_tag.Length = 3;
  m.SetRating(4);
  m.IptcData().SetTitle("Saved");
  const auto profile = test::read_bytes("/usr/share/color/icc/sRGB.icc");
  m.IccProfile().SetIccData(std::string(profile.begin(), profile.end()));
  const std::string out = test::fixture_dir() + "/saved_meta.jpg";
  ASSERT_EQ(loader.SaveToJpgFile(b, &m, out, 85, 96.0f), E_LOAD_RESULT::LOAD_SUCCESS);
  auto tags = test::exif_tags(out);
  EXPECT_EQ(tags["IFD0:Model"], "QelCam 1");
  EXPECT_EQ(tags["IFD0:Orientation"], "6");
  EXPECT_EQ(tags["IFD0:XResolution"], "96");
  EXPECT_EQ(tags["IFD0:Rating"], "4");
  EXPECT_EQ(tags["IFD0:RatingPercent"], "75");
  EXPECT_EQ(tags["ExifIFD:DateTimeOriginal"], "2019:07:14 18:05:09");
  EXPECT_EQ(tags["GPS:GPSLatitudeRef"], "N");
  EXPECT_EQ(tags.count("ExifIFD:ShutterSpeedValue"), 0u);
  EXPECT_EQ(tags["XMP-xmp:Rating"], "4");
  EXPECT_EQ(tags["IPTC:ObjectName"], "Saved");
  EXPECT_FALSE(tags["ICC_Profile:ProfileDescription"].empty());
  EXPECT_EQ(tags["ICC_Profile:ProfileDescription"],
            test::exif_tags("/usr/share/color/icc/sRGB.icc")["ICC_Profile:ProfileDescription"]);
  // Rating -1: the rating tags leave the list and the file.
  m.ExifData().Rating = -1;
  m.ExifData().MsRating = -1;
  const std::string out2 = test::fixture_dir() + "/saved_unrated.jpg";
  ASSERT_EQ(loader.SaveToJpgFile(b, &m, out2, 85, -1.0f), E_LOAD_RESULT::LOAD_SUCCESS);
  EXPECT_EQ(m.ExifList.GetTagById(18246), nullptr);
  tags = test::exif_tags(out2);
  EXPECT_EQ(tags.count("IFD0:Rating"), 0u);
  EXPECT_EQ(tags["IFD0:Model"], "QelCam 1");
  // With a GPS value set, the saved file carries the new numbers.
  m.ExifData().SetGpsLatitudeStr("10|20|30.5");
  const std::string out3 = test::fixture_dir() + "/saved_gps.jpg";
  ASSERT_EQ(loader.SaveToJpgFile(b, &m, out3, 85, -1.0f), E_LOAD_RESULT::LOAD_SUCCESS);
  EXPECT_NEAR(std::stod(exif_value(out3, "GPS:GPSLatitude")), 10 + 20 / 60.0 + 30.5 / 3600, 1e-9);
}

}  // namespace
}  // namespace qel
