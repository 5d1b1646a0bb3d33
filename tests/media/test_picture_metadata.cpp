// The picture metadata object: EXIF tag interpretation, dates, GPS texts,
// ratings and the summary kept in the file's extended attribute.
#include <gtest/gtest.h>

#include <cmath>

#include "core/rtl_stream.h"
#include "media/QELMetaStream.h"
#include "media/U_QELMetaData.h"
#include "media/U_XmpData.h"
#include "picture_fixture.h"
#include "platform/extended_attributes.h"
#include "support/ffmpeg_tool_runner.h"

namespace qel {
namespace {

TExifTag& add_rational(TQELMetaData& m, int32_t id, TRational pairs) {
  TExifTag& t = m.ExifList.Add();
  t.TagId = id;
  t.TagType = TExifTagType::ettRational;
  t.Length = static_cast<int32_t>(pairs.size() * 4);
  t.Value = std::move(pairs);
  return t;
}

TExifTag& add_int(TQELMetaData& m, int32_t id, int64_t v) {
  TExifTag& t = m.ExifList.Add();
  t.TagId = id;
  t.TagType = TExifTagType::ettShort;
  t.Length = 2;
  t.Value = v;
  return t;
}

TEST(PictureMetaData, GpsRationalsAndTheirTextForms) {
  TQELMetaData m;
  m.FillExifData(add_rational(m, 2, {48, 1, 51, 1, 2400, 100}));
  EXPECT_EQ(m.ExifData().GpsLatitude, (std::array<double, 3>{48, 51, 24}));
  EXPECT_FALSE(m.GpsModified());
  // 32 bytes fill only the three numbers.
  m.FillExifData(add_rational(m, 4, {2, 1, 21, 1, 3, 1, 7, 1}));
  EXPECT_EQ(m.ExifData().GpsLongitude, (std::array<double, 3>{2, 21, 3}));
  EXPECT_EQ(m.ExifData().GpsLatitudeStr(), "48|51|24");
  m.ExifData().SetGpsLatitudeStr("1.5 | 2|3.25");
  EXPECT_EQ(m.ExifData().GpsLatitude, (std::array<double, 3>{1.5, 2, 3.25}));
  EXPECT_TRUE(m.GpsModified());
  m.ExifData().SetGpsLatitudeStr("7|8");  // two fields: numbers stay
  EXPECT_EQ(m.ExifData().GpsLatitude, (std::array<double, 3>{1.5, 2, 3.25}));
}

TEST(PictureMetaData, ZeroDenominatorReadsZeroAndLaterTagsStillCount) {
  TQELMetaData m;
  m.FillExifData(add_rational(m, 282, {72, 0}));
  m.FillExifData(add_rational(m, 2, {48, 1, 51, 0, 24, 1}));
  m.FillExifData(add_int(m, 274, 6));
  EXPECT_EQ(m.ExifData().DpiX, 0.0f);
  EXPECT_EQ(m.ExifData().GpsLatitude, (std::array<double, 3>{48, 0, 24}));
  EXPECT_EQ(m.ExifData().Orientation, 6);
  EXPECT_EQ(m.ExifData().OrgOrientation, 6);
}

TEST(PictureMetaData, EnumeratedTagTexts) {
  struct Case {
    int32_t id;
    int64_t value;
    std::string TExifData::*field;
    const char* text;
  } cases[] = {
      {41987, 1, &TExifData::WhiteBalance, "Manual"}, {41987, 2, &TExifData::WhiteBalance, "Auto"},
      {41990, 3, &TExifData::SceneCapture, "Night Scene"}, {41990, 9, &TExifData::SceneCapture, "Standard"},
      {41993, 2, &TExifData::Saturation, "High"}, {41994, 1, &TExifData::Sharpness, "Soft"},
      {41996, 3, &TExifData::SubjectDistanceRange, "Distant"},
      {41996, 0, &TExifData::SubjectDistanceRange, "Unknown"},
  };
  for (const auto& c : cases) {
    TQELMetaData m;
    m.FillExifData(add_int(m, c.id, c.value));
    EXPECT_EQ(m.ExifData().*c.field, c.text) << c.id << " " << c.value;
  }
}

TEST(PictureMetaData, ExifDates) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(parse_exif_date_time("2019:07:14 18:05:09"), y, mo, d, h, mi, s, ms);
  EXPECT_EQ((std::array<int, 6>{y, mo, d, h, mi, s}), (std::array<int, 6>{2019, 7, 14, 18, 5, 9}));
  EXPECT_EQ(parse_exif_date_time("2019:13:01 00:00:00"), 0);
  EXPECT_EQ(parse_exif_date_time(""), 0);
  EXPECT_EQ(parse_exif_date_time("    :  :     :  :  "), 0);
}

TEST(PictureMetaData, RatingScales) {
  const int32_t stars_to_percent[][2] = {{-1, -1}, {0, 0}, {1, 1}, {2, 25}, {3, 50}, {4, 75}, {5, 99}, {6, 0}};
  for (const auto& c : stars_to_percent) EXPECT_EQ(rating_stars_to_percent(c[0]), c[1]) << c[0];
  const int32_t percent_to_stars[][2] = {{-1, -1}, {0, 0}, {1, 1},  {24, 1}, {25, 2}, {50, 3},
                                         {74, 3},  {75, 4}, {89, 4}, {90, 0}, {95, 0}, {99, 5}};
  for (const auto& c : percent_to_stars) EXPECT_EQ(rating_percent_to_stars(c[0]), c[1]) << c[0];
}

TEST(PictureMetaData, RatingSetterAndGetter) {
  TQELMetaData m;
  EXPECT_EQ(m.Rating(), 0);
  m.SetRating(4);
  EXPECT_EQ(m.Interest, 4);
  EXPECT_EQ(m.ExifData().Rating, 4);
  EXPECT_EQ(m.ExifData().MsRating, 75);
  EXPECT_EQ(m.XmpData().XmpRating(), 4);
  EXPECT_EQ(m.XmpData().MSPhotoRating(), 75);
  EXPECT_EQ(m.XmpData().GetProperty(kXmpBasicNs, "Rating"), "4");
  EXPECT_EQ(m.XmpData().GetProperty(kMsPhotoNs, "Rating"), "75");
  EXPECT_EQ(m.Rating(), 4);
  // The highest source wins: an EXIF percent of 99 is five stars.
  m.Interest = 0;
  m.HasEXIF = true;
  m.ExifData().MsRating = 99;
  EXPECT_EQ(m.Rating(), 5);
}

TEST(PictureMetaData, ResetAndAssign) {
  TQELMetaData a;
  a.Interest = 3;
  a.HasEXIF = true;
  a.Comment = "c";
  a.ExifData().CameraModel = "cam";
  a.ExifData().SetGpsLatitudeRef("N");
  add_int(a, 274, 8);
  a.IptcData().SetTitle("t");
  a.IccProfile().SetIccData("icc");
  a.MetaDataType = TMetaDataType{TMetaDataKind::mtExif};
  TQELMetaData b;
  b.FillExifData(add_int(b, 1, 0));  // GpsModified false now
  b.Assign(a);
  EXPECT_TRUE(b.GpsModified());
  EXPECT_EQ(b.Interest, 3);
  EXPECT_EQ(b.Comment, "c");
  EXPECT_EQ(b.ExifData().CameraModel, "cam");
  EXPECT_EQ(b.ExifData().GpsLatitudeRef(), "N");
  EXPECT_EQ(b.ExifList.Count(), 1);
  EXPECT_EQ(b.IptcData().Title(), "t");
  EXPECT_EQ(b.IccProfile().IccData(), "icc");
  EXPECT_TRUE(b.MetaDataType.has(TMetaDataKind::mtExif));
  b.ResetValues();
  EXPECT_EQ(b.Interest, 0);
  EXPECT_EQ(b.ExifData().Rating, -1);
  EXPECT_EQ(b.ExifData().MsRating, -1);
  EXPECT_EQ(b.ExifList.Count(), 0);
  EXPECT_FALSE(b.IptcData().HasIptc());
  EXPECT_FALSE(b.IccProfile().HasIcc());
  EXPECT_TRUE(b.MetaDataType.empty());
  EXPECT_TRUE(b.GpsModified());
}

TEST(PictureMetaData, ExifListLookupAndRemove) {
  TQELMetaData m;
  add_int(m, 274, 1);
  add_int(m, 274, 6);
  add_int(m, 18246, 2);
  EXPECT_EQ(m.ExifList.GetTagById(274)->AsInteger(), 6);
  m.ExifList.GetTagById(274)->Remove();
  EXPECT_EQ(m.ExifList.GetTagById(274)->AsInteger(), 1);
  EXPECT_EQ(m.ExifList.Count(), 2);
  EXPECT_EQ(m.ExifList.GetTagById(1), nullptr);
}

// The summary XML written is read back by the same object and by pugixml-free
// python (ElementTree resolves the namespace).
TEST(PictureMetaData, SummaryXmlRoundTrip) {
  TQELMetaData m;
  m.Interest = 4;
  TMemoryStream s;
  s.WriteBuffer("old junk", 8);
  m.WriteToStream(s);
  const std::string xml(s.Bytes().begin(), s.Bytes().end());
  EXPECT_EQ(xml.find("junk"), std::string::npos);
  TQELMetaData back;
  s.SetPosition(0);
  ASSERT_TRUE(back.ReadFromStream(s));
  EXPECT_EQ(back.Interest, 4);
  const std::string py = test::run_tool(
      "python3 -c \"import sys,xml.etree.ElementTree as E; r=E.fromstring(sys.argv[1]); "
      "print(r.get('{QELMetadata}Interest'))\" " + test::quoted(xml));
  EXPECT_EQ(py, "4\n");
  // No attribute: 0; not XML: refused, interest kept.
  TMemoryStream plain(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("<a b='1'/>"), 10));
  back.Interest = 2;
  EXPECT_TRUE(back.ReadFromStream(plain));
  EXPECT_EQ(back.Interest, 0);
  TMemoryStream bad(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("<a"), 2));
  back.Interest = 2;
  EXPECT_FALSE(back.ReadFromStream(bad));
  EXPECT_EQ(back.Interest, 2);
}

TEST(PictureMetaData, MetaStreamInExtendedAttribute) {
  const std::string file = test::fixture_dir() + "/interest.jpg";
  test::write_bytes(file, test::read_bytes(test::picture_fixture("plain.jpg")));
  const uint8_t probe = 1;
  if (!xattr_write(file, "user.qel.probe", &probe, 1)) GTEST_SKIP() << "no user xattrs on this file system";
  TQELMetaData m;
  TQELMetaStream stream(file);
  EXPECT_FALSE(stream.load(m));  // no summary yet: interest unchanged
  m.Interest = 3;
  ASSERT_TRUE(stream.update(m));
  const std::string shown =
      test::run_tool("getfattr --only-values -n user.qel.summary " + test::quoted(file));
  EXPECT_NE(shown.find("Interest=\"3\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("QELMetadata"), std::string::npos) << shown;
  TQELMetaData back;
  ASSERT_TRUE(TQELMetaStream(file).load(back));
  EXPECT_EQ(back.Interest, 3);
  EXPECT_FALSE(TQELMetaStream(file + ".missing").update(m));
}

}  // namespace
}  // namespace qel
