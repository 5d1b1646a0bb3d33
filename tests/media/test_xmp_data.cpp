// XMP, IPTC and ICC carriers and the JPEG segment scan, judged by exiftool.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "core/rtl_stream.h"
#include "media/U_QELMetaData.h"
#include "media/U_XmpData.h"
#include "picture_fixture.h"
#include "support/ffmpeg_tool_runner.h"

namespace qel {
namespace {

using test::quoted;
using test::run_tool;
using test::exif_value;

std::string copy_fixture(const std::string& name, const std::string& as) {
  const std::string path = test::fixture_dir() + "/" + as;
  test::write_bytes(path, test::read_bytes(test::picture_fixture(name)));
  return path;
}

// exiftool's answer for one tag ("-G1 -n" form), e.g. "IFD0:Rating".
// The markers of the segments before SOS, in order.
std::vector<std::string> segment_list(const std::string& file) {
  const auto b = test::read_bytes(file);
  std::vector<std::string> out;
  size_t i = 2;
  while (i + 4 <= b.size() && b[i] == 0xFF && b[i + 1] != 0xDA) {
    const size_t len = size_t{b[i + 2]} << 8 | b[i + 3];
    std::string name = std::to_string(b[i + 1]);
    if (b[i + 1] == 0xE1 && i + 10 <= b.size()) name = std::string(reinterpret_cast<const char*>(&b[i + 4]), 4);
    out.push_back(name);
    i += 2 + len;
  }
  return out;
}

std::string framemd5(const std::string& file) {
  std::string out = run_tool("ffmpeg -nostdin -loglevel error -i " + quoted(file) + " -f framemd5 -");
  return out.substr(out.rfind('\n', out.size() - 2) + 1);
}

TEST(JpegSegments, ScanRules) {
  const std::vector<uint8_t> not_jpeg{0x89, 'P', 'N', 'G'};
  TMemoryStream s1(not_jpeg);
  int64_t pos = 0;
  int64_t len = 0;
  EXPECT_FALSE(find_jpeg_segment(s1, kJpegDQT, {}, pos, len));
  // SOI, fill bytes, APP0 (4 bytes), SOS, then an APP2 that lies in the scan.
  const std::vector<uint8_t> bytes{0xFF, 0xD8, 0xFF, 0xFF, 0xE0, 0x00, 0x04, 1, 2, 0xFF, 0xDA,
                                   0x00, 0x02, 0xFF, 0xE2, 0x00, 0x02};
  TMemoryStream s2(bytes);
  ASSERT_TRUE(find_jpeg_segment(s2, kJpegAPP0, {}, pos, len));
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(len, 4);
  EXPECT_FALSE(find_jpeg_segment(s2, kJpegAPP2, {}, pos, len));
  // A signature longer than the payload does not match, and the scan goes on.
  EXPECT_FALSE(find_jpeg_segment(s2, kJpegAPP0, "long signature", pos, len));
}

TEST(JpegSegments, OverlongSegmentRefusedStreamUntouched) {
  auto bytes = test::read_bytes(test::picture_fixture("plain.jpg"));
  TMemoryStream s(bytes);
  EXPECT_FALSE(jpeg_insert_segment(s, 2, 2, kJpegAPP1, std::string(70000, 'x')));
  EXPECT_EQ(s.Bytes(), bytes);
}

TEST(JpegSegments, ExifRatingBlockLayout) {
  const std::string b = exif_rating_block(4, 75);
  ASSERT_EQ(b.size(), 4210u);
  EXPECT_EQ(b.substr(0, 4), std::string("\xFF\xE1\x10\x70", 4));
  EXPECT_EQ(b.substr(4, 10), std::string("Exif\0\0MM\0\x2A", 10));
  EXPECT_EQ(static_cast<uint8_t>(b[10 + 10 + 9]), 4);   // rating byte of the first entry
  EXPECT_EQ(static_cast<uint8_t>(b[10 + 22 + 9]), 75);  // percent byte
  EXPECT_EQ(static_cast<uint8_t>(exif_rating_block(-1, -1)[10 + 10 + 9]), 0);
}

TEST(XmpData, UpdateRatingsInPlainJpegJudgedByExiftool) {
  const std::string file = copy_fixture("plain.jpg", "rated.jpg");
  const std::string pixels = framemd5(file);
  TQELMetaData m;
  m.SetRating(4);
  ASSERT_TRUE(m.XmpData().UpdateRatings(file));
  auto tags = test::exif_tags(file);
  EXPECT_EQ(tags["IFD0:Rating"], "4");
  EXPECT_EQ(tags["IFD0:RatingPercent"], "75");
  EXPECT_EQ(tags["XMP-xmp:Rating"], "4");
  EXPECT_EQ(tags["XMP-microsoft:RatingPercent"], "75");
  EXPECT_EQ(framemd5(file), pixels);
  // The packet reads back, and a second update replaces both in place.
  TQELMetaData back;
  ASSERT_TRUE(back.XmpData().LoadXmpForFile(file));
  EXPECT_EQ(back.XmpData().XmpRating(), 4);
  EXPECT_EQ(back.XmpData().MSPhotoRating(), 75);
  const auto before = segment_list(file);
  back.ExifData().Rating = 2;
  back.ExifData().MsRating = 25;
  back.XmpData().SetXmpRating(2);
  back.XmpData().SetMSPhotoRating(25);
  ASSERT_TRUE(back.XmpData().UpdateRatings(file));
  EXPECT_EQ(segment_list(file), before);
  tags = test::exif_tags(file);
  EXPECT_EQ(tags["IFD0:Rating"], "2");
  EXPECT_EQ(tags["XMP-xmp:Rating"], "2");
  EXPECT_EQ(tags["XMP-microsoft:RatingPercent"], "25");
  EXPECT_EQ(framemd5(file), pixels);
}

TEST(XmpData, XmpGoesAfterExistingExif) {
  const std::string file = copy_fixture("tagged.jpg", "tagged_rated.jpg");
  TQELMetaData m;
  m.SetRating(3);
  ASSERT_TRUE(m.XmpData().UpdateRatings(file));
  const auto segs = segment_list(file);
  const auto exif = std::find(segs.begin(), segs.end(), "Exif");
  ASSERT_NE(exif, segs.end());
  ASSERT_NE(exif + 1, segs.end());
  EXPECT_EQ(*(exif + 1), "http");
  auto tags = test::exif_tags(file);
  EXPECT_EQ(tags["XMP-xmp:Rating"], "3");
  EXPECT_EQ(tags["IFD0:Model"], "QelCam 1");
}

TEST(XmpData, LittleEndianExifRatingWrittenLowByteFirst) {
  const std::string file = copy_fixture("plain.jpg", "intel.jpg");
  run_tool("exiftool -q -overwrite_original -ExifByteOrder=II -IFD0:Rating=1 -IFD0:RatingPercent=1 " +
           quoted(file));
  ASSERT_EQ(exif_value(file, "IFD0:Rating"), "1");
  TQELMetaData m;
  m.SetRating(5);
  ASSERT_TRUE(m.XmpData().UpdateRatings(file));
  auto tags = test::exif_tags(file);
  EXPECT_EQ(tags["IFD0:Rating"], "5");
  EXPECT_EQ(tags["IFD0:RatingPercent"], "99");
  const auto b = test::read_bytes(file);
  const std::vector<uint8_t> entry{0x46, 0x47, 3, 0, 1, 0, 0, 0, 5, 0, 0, 0};
  EXPECT_NE(std::search(b.begin(), b.end(), entry.begin(), entry.end()), b.end());
}

TEST(XmpData, JpegWithoutInsertionPointIsRefusedAndUntouched) {
  const std::string file = test::fixture_dir() + "/bare.jpg";
  const std::vector<uint8_t> bare{0xFF, 0xD8, 0xFF, 0xD9};
  test::write_bytes(file, bare);
  TQELMetaData m;
  m.SetRating(2);
  EXPECT_FALSE(m.XmpData().UpdateRatings(file));
  EXPECT_EQ(test::read_bytes(file), bare);
  // XMP alone still has a place right after SOI.
  TMemoryStream s(bare);
  ASSERT_TRUE(m.XmpData().AddJpgXmp(s));
  int64_t pos = 0;
  int64_t len = 0;
  ASSERT_TRUE(find_jpeg_segment(s, kJpegAPP1, {}, pos, len));
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(s.Bytes()[s.Bytes().size() - 1], 0xD9);
}

// A write that fails halfway (the file-size limit stops it) leaves the photo
// as it was, byte for byte.
TEST(XmpData, FailedWriteLeavesPhotoIntact) {
  const std::string file = copy_fixture("big.jpg", "fragile.jpg");
  const auto original = test::read_bytes(file);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &limit);
    TQELMetaData m;
    m.SetRating(4);
    _exit(m.XmpData().UpdateRatings(file) ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the update reported success";
  EXPECT_EQ(test::read_bytes(file), original);
  for (const auto& e : std::filesystem::directory_iterator(test::fixture_dir()))
    EXPECT_EQ(e.path().filename().string().find(".fragile.jpg."), std::string::npos) << e.path();
}

TEST(XmpData, PacketLayoutPaddingAndLimit) {
  TQELMetaData m;
  m.SetRating(1);
  const std::string packet = m.XmpData().BuildPacket(kXmpTargetLength);
  // No adobe-xap header: the begin line is followed directly by the XML.
  EXPECT_TRUE(packet.starts_with("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\r\n<xmp:xmpmeta"));
  const std::string line = std::string(100, ' ') + "\n";
  const std::string padding = [&] {
    std::string p;
    for (int i = 0; i < 20; ++i) p += line;
    return p + std::string(28, ' ');
  }();
  EXPECT_TRUE(packet.ends_with(">" + padding + "\r\n<?xpacket end=\"w\"?>"));
  // A short target pads exactly up to it.
  const std::string xml_only = m.XmpData().BuildPacket(0);
  const std::string near = m.XmpData().BuildPacket(static_cast<int32_t>(xml_only.size()) + 500);
  EXPECT_GT(near.size(), xml_only.size());
  // A packet that reaches the target length is not written.
  m.XmpData().SetProperty(kXmpBasicNs, "xmp", "Label", std::string(66000, 'x'), true);
  auto bytes = test::read_bytes(test::picture_fixture("plain.jpg"));
  TMemoryStream s(bytes);
  EXPECT_FALSE(m.XmpData().AddJpgXmp(s));
  EXPECT_EQ(s.Bytes(), bytes);
}

TEST(XmpData, ParseKeepsHeaderAndSchemasCanBeDeleted) {
  TXmpData x(nullptr);
  const std::string packet =
      "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n<?adobe-xap-filters esc=\"CR\"?>"
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'><xmp:Rating>3</xmp:Rating>"
      "</rdf:Description><rdf:Description rdf:about='' xmlns:tiff='http://ns.adobe.com/tiff/1.0/'>"
      "<tiff:Orientation>1</tiff:Orientation></rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end='w'?>";
  ASSERT_TRUE(x.ParsePacket(packet));
  EXPECT_EQ(x.XmpRating(), 3);
  EXPECT_EQ(x.MSPhotoRating(), -1);
  EXPECT_EQ(x.OptionalHeader(), "<?adobe-xap-filters esc=\"CR\"?>");
  EXPECT_TRUE(x.BuildPacket(0).find("?>\r\n<?adobe-xap-filters") != std::string::npos);
  EXPECT_TRUE(x.DeleteSchema(kXmpTiffNs));
  EXPECT_EQ(x.GetProperty(kXmpTiffNs, "Orientation"), "");
  EXPECT_FALSE(x.DeleteSchema(kXmpTiffNs));
  EXPECT_FALSE(x.ParsePacket("<x:xmpmeta><unclosed"));
}

TEST(XmpData, SidecarFileLoadedAndUpdated) {
  const std::string picture = copy_fixture("pic.png", "side.png");
  const std::string sidecar = test::fixture_dir() + "/side.xmp";
  TQELMetaData seed;
  seed.SetRating(2);
  const std::string packet = seed.XmpData().BuildPacket(0);
  test::write_bytes(sidecar, std::vector<uint8_t>(packet.begin(), packet.end()));
  TQELMetaData m;
  ASSERT_TRUE(m.XmpData().LoadXmpForFile(picture));
  EXPECT_TRUE(m.XmpData().External());
  EXPECT_EQ(m.XmpData().XmpRating(), 2);
  m.XmpData().SetXmpRating(5);
  ASSERT_TRUE(m.XmpData().UpdateRatings(picture));
  EXPECT_EQ(exif_value(sidecar, "XMP-xmp:Rating"), "5");
}

TEST(IptcData, WrittenAndReadBackJudgedByExiftool) {
  const std::string file = test::fixture_dir() + "/iptc.jpg";
  TIptcData iptc(nullptr);
  iptc.SetTitle("Qel title");
  iptc.SetDescription("An odd length");  // 13 bytes: the resource gets its pad byte
  auto bytes = test::read_bytes(test::picture_fixture("plain.jpg"));
  TMemoryStream s(bytes);
  ASSERT_TRUE(iptc.AddJpegITPC(s));
  test::write_bytes(file, s.Bytes());
  auto tags = test::exif_tags(file);
  EXPECT_EQ(tags["IPTC:ObjectName"], "Qel title");
  EXPECT_EQ(tags["IPTC:Caption-Abstract"], "An odd length");
  EXPECT_EQ(run_tool("exiftool -validate -warning -a " + quoted(file)).find("IPTC"), std::string::npos);
  TIptcData back(nullptr);
  ASSERT_TRUE(back.ReadIPTC(file));
  ASSERT_EQ(back.IptcSegments().Count(), 2);
  EXPECT_EQ(back.IptcSegments().Tags(0).IptcType, 5);
  EXPECT_EQ(back.IptcSegments().Tags(1).Value, "An odd length");
  // A dataset numbered 0 (record version) is skipped.
  const std::string exiftool_file = copy_fixture("plain.jpg", "iptc_exiftool.jpg");
  run_tool("exiftool -q -overwrite_original -IPTC:ObjectName=abc -IPTC:City=Paris " + quoted(exiftool_file));
  TIptcData theirs(nullptr);
  ASSERT_TRUE(theirs.ReadIPTC(exiftool_file));
  EXPECT_EQ(theirs.Title(), "abc");
  EXPECT_EQ(theirs.City(), "Paris");
  for (int i = 0; i < theirs.IptcSegments().Count(); ++i) EXPECT_NE(theirs.IptcSegments().Tags(i).IptcType, 0);
}

TEST(IccProfile, WrittenAndReadBackJudgedByExiftool) {
  const std::string profile_path = "/usr/share/color/icc/sRGB.icc";
  const auto profile = test::read_bytes(profile_path);
  ASSERT_FALSE(profile.empty());
  TIccProfile icc(nullptr);
  icc.SetIccData(std::string(profile.begin(), profile.end()));
  auto bytes = test::read_bytes(test::picture_fixture("plain.jpg"));
  TMemoryStream s(bytes);
  ASSERT_TRUE(icc.AddJpegICC(s));
  const std::string file = test::fixture_dir() + "/icc.jpg";
  test::write_bytes(file, s.Bytes());
  EXPECT_EQ(exif_value(file, "ICC_Profile:ProfileDescription"),
            exif_value(profile_path, "ICC_Profile:ProfileDescription"));
  TIccProfile back(nullptr);
  ASSERT_TRUE(back.ReadIcc(file));
  EXPECT_EQ(back.IccData(), icc.IccData());
  // Chunk count 2: not read.
  auto two = s.Bytes();
  const std::string sig = "ICC_PROFILE";
  auto at = std::search(two.begin(), two.end(), sig.begin(), sig.end());
  ASSERT_NE(at, two.end());
  *(at + 13) = 2;
  TMemoryStream s2(two);
  TIccProfile chunked(nullptr);
  EXPECT_FALSE(chunked.ReadIccFromStream(s2));
  // Too long for one segment: refused.
  icc.SetIccData(std::string(65520, 'p'));
  TMemoryStream s3(bytes);
  EXPECT_FALSE(icc.AddJpegICC(s3));
  EXPECT_EQ(s3.Bytes(), bytes);
}

}  // namespace
}  // namespace qel
