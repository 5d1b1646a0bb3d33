// The ISO 9660 volume descriptor: character rules under the three compliance
// modes, Joliet texts and levels, both-endian numbers, dates with their offset,
// the empty root record, reading and searching descriptors (judged against
// isoinfo on a genisoimage image), and the name rules.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/rtl_exceptions.h"
#include "dvd/FileSystem_Iso.h"
#include "dvd_test_tools.h"
#include "os/iostream_classes.h"

namespace qel {
namespace {

using test::FixedZone;

std::string field(const TIsoVD& vd, size_t offset, size_t size) {
  return std::string(reinterpret_cast<const char*>(vd.pVd()) + offset, size);
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TEST(IsoVD, CreatedAsAnEmptyPrimaryDescriptor) {
  FixedZone zone;
  TIsoVD vd;
  EXPECT_EQ(vd.VolumeDescriptorType(), 1);
  EXPECT_EQ(field(vd, 1, 5), "CD001");
  EXPECT_EQ(vd.VolumeDescriptorVersion(), 1);
  EXPECT_EQ(vd.PhysicalSectorSize(), 2048);
  EXPECT_EQ(vd.CharsetCompliance(), ICC_CORRECT_ERRORS);
  EXPECT_FALSE(vd.Joliet());
  for (size_t i = 7; i < kIsoVDSize; ++i) ASSERT_EQ(vd.pVd()[i], 0) << i;
  // The time bias is the machine's offset in 15-minute units.
  vd.SetVolCreationDateTime(EncodeDate(2020, 1, 1));
  EXPECT_EQ(static_cast<int8_t>(vd.pVd()[813 + 16]), utc_offset_minutes(NowUTC()) / 15);

  vd.SetBoot(false);
  EXPECT_EQ(vd.VolumeDescriptorType(), 1);
  vd.SetBoot(true);
  EXPECT_TRUE(vd.Boot());
  vd.Clear();
  vd.SetVolumeDescriptorType(2);
  EXPECT_EQ(field(vd, 0, 6), std::string("\x02" "CD001", 6));

  std::array<uint8_t, kIsoVDSize> bytes{};
  std::memset(bytes.data() + 40, ' ', 32);
  bytes[40] = 'X';
  TIsoVD copy(bytes);
  EXPECT_EQ(rtrim(copy.VolumeIdentifier()), "X");
}

struct TextCase {
  ISO_CHARSET_COMPLIANCE compliance;
  std::string given;
  std::string stored;  // the 32 bytes of the volume identifier
};

TEST(IsoVD, VolumeIdentifierUnderTheCharacterRules) {
  const TextCase cases[] = {
      {ICC_CORRECT_ERRORS, "my disc", "MY DISC" + std::string(25, ' ')},
      {ICC_IGNORE_ERRORS, "my disc", "my disc" + std::string(25, ' ')},
      {ICC_FAIL_ON_ERRORS, "ABC", "ABC" + std::string(29, ' ')},  // the padding is not checked
      {ICC_FAIL_ON_ERRORS, "abc_1.2;3", "ABC_1.2;3" + std::string(23, ' ')},
      {ICC_CORRECT_ERRORS, "x\xC5\x81-y", "X  Y" + std::string(28, ' ')},  // U+0141 is no 'A'
      {ICC_IGNORE_ERRORS, "caf\xC3\xA9 \xC5\x81", "caf\xE9 ?" + std::string(26, ' ')},
      {ICC_CORRECT_ERRORS, std::string(40, 'z'), std::string(32, 'Z')},
  };
  for (const TextCase& c : cases) {
    TIsoVD vd;
    vd.SetCharsetCompliance(c.compliance);
    vd.SetVolumeIdentifier(c.given);
    EXPECT_EQ(field(vd, 40, 32), c.stored) << c.given;
  }
  TIsoVD vd;
  vd.SetCharsetCompliance(ICC_IGNORE_ERRORS);
  vd.SetVolumeIdentifier("caf\xC3\xA9 ");
  EXPECT_EQ(vd.VolumeIdentifier(), "caf\xC3\xA9" + std::string(28, ' '));  // Latin-1, trailing spaces kept
}

TEST(IsoVD, FailOnErrorsRaisesAndLeavesTheField) {
  TIsoVD vd;
  vd.SetVolumeIdentifier("KEEP");
  vd.SetCharsetCompliance(ICC_FAIL_ON_ERRORS);
  try {
    vd.SetVolumeIdentifier("MY*DISC");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "ISO rule : char at position 3 (*) in \"MY*DISC\" is not in the D-CHAR");
  }
  EXPECT_EQ(rtrim(vd.VolumeIdentifier()), "KEEP");
  try {
    vd.SetSystemIdentifier("ok~\xC5\x81");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "ISO rule : char at position 3 (~) in \"ok~\xC5\x81\" is not in the A-CHAR");
  }
  EXPECT_THROW(vd.SetCopyrightFileId("A B"), Exception);  // a space is no d-character
  vd.SetApplicationId("A B!\"%&'()*+,-./:;<=>?_");          // all a-characters
  EXPECT_EQ(rtrim(vd.ApplicationId()), "A B!\"%&'()*+,-./:;<=>?_");
}

TEST(IsoVD, FieldRulesAndSizes) {
  TIsoVD vd;
  vd.SetSystemIdentifier("linux");
  vd.SetVolumeSetId("set one");
  vd.SetPublisherId("pub & co");
  vd.SetDataPreparerId("prep");
  vd.SetApplicationId("app: 1");
  vd.SetCopyrightFileId("copy.txt;1");
  vd.SetAbstractFileId("abs tract");
  vd.SetBibliographicFileId(std::string(50, 'b'));
  EXPECT_EQ(field(vd, 8, 32), "LINUX" + std::string(27, ' '));
  EXPECT_EQ(field(vd, 190, 128), "SET ONE" + std::string(121, ' '));
  EXPECT_EQ(field(vd, 318, 128), "PUB & CO" + std::string(120, ' '));
  EXPECT_EQ(field(vd, 446, 4), "PREP");
  EXPECT_EQ(field(vd, 574, 8), "APP: 1  ");
  EXPECT_EQ(field(vd, 702, 37), "COPY.TXT;1" + std::string(27, ' '));
  EXPECT_EQ(field(vd, 739, 37), "ABS TRACT" + std::string(28, ' '));
  EXPECT_EQ(field(vd, 776, 37), std::string(37, 'B'));
  EXPECT_EQ(vd.pVd()[813], 0);  // nothing spilled into the dates
}

TEST(IsoVD, JolietTexts) {
  TIsoVD vd;
  vd.SetVolumeDescriptorType(2);
  vd.SetJolietLevel(3);
  vd.pVd()[702 + 36] = 0xEE;
  vd.SetVolumeIdentifier("Mon disque \xC5\x81");
  vd.SetCopyrightFileId("c");
  vd.SetPublisherId("pub#");
  std::string expected;
  for (char16_t c : std::u16string(u"Mon disque \u0141") + std::u16string(4, u' ')) {
    expected.push_back(static_cast<char>(c >> 8));
    expected.push_back(static_cast<char>(c & 0xFF));
  }
  EXPECT_EQ(field(vd, 40, 32), expected);
  EXPECT_EQ(vd.VolumeIdentifier(), "Mon disque \xC5\x81    ");
  EXPECT_EQ(vd.pVd()[702 + 36], 0xEE);  // the last byte of an odd field stays
  EXPECT_EQ(vd.CopyrightFileId(), "c" + std::string(17, ' '));
  // Publisher and preparer follow the a-character rule at half the field size.
  EXPECT_EQ(vd.PublisherId(), "PUB " + std::string(60, ' '));
  EXPECT_EQ(vd.SystemIdentifier(), "");  // two zero bytes read as empty
}

TEST(IsoVD, JolietLevels) {
  TIsoVD vd;
  std::memset(vd.pVd() + 88, 0x77, 32);
  vd.SetJolietLevel(2);
  EXPECT_EQ(field(vd, 88, 32), std::string("\x25\x2F\x43", 3) + std::string(29, '\0'));
  EXPECT_EQ(vd.JolietLevel(), 2);
  vd.SetJoliet(true);
  EXPECT_EQ(vd.JolietLevel(), 2);
  vd.SetJoliet(false);
  EXPECT_EQ(field(vd, 88, 32), std::string(32, '\0'));
  vd.SetJoliet(true);
  EXPECT_EQ(vd.JolietLevel(), 3);
  vd.SetJolietLevel(1);
  EXPECT_EQ(field(vd, 88, 3), "%/@");
  vd.SetJolietLevel(4);
  EXPECT_FALSE(vd.Joliet());
  vd.pVd()[88] = 0x25;
  vd.pVd()[89] = 0x2F;
  vd.pVd()[90] = 0x44;
  EXPECT_EQ(vd.JolietLevel(), 0);
}

TEST(IsoVD, BothEndianNumbers) {
  TIsoVD vd;
  vd.SetVolumeSpaceSize(1000);
  EXPECT_EQ(field(vd, 80, 8), std::string("\xE8\x03\x00\x00\x00\x00\x03\xE8", 8));
  vd.SetVolumeSetSize(1);
  vd.SetVolumeSequenceNumber(0x0102);
  vd.SetLogicalBlockSize(2048);
  vd.SetPathTableSize(0x0A0B0C0D);
  vd.SetLPathTableLocation(0x11223344);
  vd.SetOptLPathTableLocation(5);
  vd.SetMPathTableLocation(0x11223344);
  vd.SetOptMPathTableLocation(6);
  EXPECT_EQ(field(vd, 120, 12), std::string("\x01\x00\x00\x01\x02\x01\x01\x02\x00\x08\x08\x00", 12));
  EXPECT_EQ(field(vd, 132, 8), "\x0D\x0C\x0B\x0A\x0A\x0B\x0C\x0D");
  EXPECT_EQ(field(vd, 140, 4), "\x44\x33\x22\x11");
  EXPECT_EQ(field(vd, 148, 4), "\x11\x22\x33\x44");
  EXPECT_EQ(vd.VolumeSpaceSize(), 1000u);
  EXPECT_EQ(vd.VolumeSequenceNumber(), 0x0102);
  EXPECT_EQ(vd.LogicalBlockSize(), 2048);
  EXPECT_EQ(vd.PathTableSize(), 0x0A0B0C0Du);
  EXPECT_EQ(vd.LPathTableLocation(), 0x11223344u);
  EXPECT_EQ(vd.OptLPathTableLocation(), 5u);
  EXPECT_EQ(vd.MPathTableLocation(), 0x11223344u);
  EXPECT_EQ(vd.OptMPathTableLocation(), 6u);
  // Readers use the little-endian copy.
  vd.pVd()[84] = 0xFF;
  EXPECT_EQ(vd.VolumeSpaceSize(), 1000u);
  vd.SetFileStructureVersion(1);
  EXPECT_EQ(vd.pVd()[881], 1);
}

TEST(IsoVD, DatesWithTheirOffset) {
  TIsoVD vd;
  vd.SetTimeBiais(60);  // one hour east of UTC
  const TDateTime local = EncodeDateTime(2024, 1, 15, 12, 34, 56, 0);
  vd.SetVolCreationDateTime(local);
  EXPECT_EQ(field(vd, 813, 17), std::string("2024011512345600\x04", 17));
  EXPECT_NEAR(vd.VolCreationDateTime(), local - 1 / kHoursPerDay, 1e-9);
  EXPECT_EQ(vd.TimeBiais(), 60);

  vd.SetTimeBiais(-300);
  vd.SetVolModificationDateTime(local);
  EXPECT_EQ(static_cast<int8_t>(vd.pVd()[830 + 16]), -20);
  EXPECT_NEAR(vd.VolModificationDateTime(), local + 5 / kHoursPerDay, 1e-9);

  vd.SetVolExpirationDateTime(0);
  EXPECT_EQ(field(vd, 847, 17), std::string(16, '0') + std::string(1, '\0'));
  EXPECT_EQ(vd.VolExpirationDateTime(), 0);

  // Hundredths count as tens of milliseconds.
  std::memcpy(vd.pVd() + 864, "1999123123595925", 16);
  vd.pVd()[864 + 16] = 0;
  EXPECT_NEAR(vd.VolEffectiveDateTime(), EncodeDateTime(1999, 12, 31, 23, 59, 59, 250), 1e-9);
  for (const char* bad : {"0000010100000000", "3001010100000000", "1999130100000000", "1999023000000000",
                          "1999010124000000", "19x9010100000000", "19990100000000000"}) {
    std::memcpy(vd.pVd() + 864, bad, 16);
    EXPECT_EQ(vd.VolEffectiveDateTime(), 0) << bad;
  }
  // A non-numeric time group counts 0.
  std::memcpy(vd.pVd() + 864, "19990101ab000000", 16);
  EXPECT_NEAR(vd.VolEffectiveDateTime(), EncodeDate(1999, 1, 1), 1e-9);

  // The bias comes from the modification date when the creation date has none.
  vd.pVd()[813 + 16] = 0;
  EXPECT_EQ(vd.TimeBiais(), -300);
}

TEST(IsoVD, EmptyRootDirectoryRecord) {
  TIsoVD vd;
  std::memset(vd.pRoot(), 0xEE, 34);
  vd.BuildEmptyRootDirectoryRecord();
  const TRootDirRecord r = vd.DirRecordForRootDirectory();
  EXPECT_EQ(r[0], 34);
  for (int i : {1, 2, 3, 4, 5, 10, 11, 12, 13, 24, 26, 27, 28, 29, 33}) EXPECT_EQ(r[i], 0) << i;
  for (int i : {6, 7, 8, 9, 14, 15, 16, 17, 30, 31}) EXPECT_EQ(r[i], 0xEE) << i;  // the caller's
  EXPECT_EQ(r[25], 2);
  EXPECT_EQ(r[32], 1);
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(Now(), year, month, day, hour, minute, second, msec);
  EXPECT_EQ(r[18], year - 1900);
  EXPECT_EQ(r[19], month);

  TRootDirRecord other{};
  other[0] = 34;
  other[2] = 20;
  vd.SetDirRecordForRootDirectory(other);
  EXPECT_EQ(vd.pVd()[158], 20);
  EXPECT_EQ(vd.DirRecordForRootDirectory(), other);
}

// Sectors of 2048 bytes (or `sector` bytes with `header` bytes before each
// descriptor), descriptors from sector 16.
std::vector<uint8_t> descriptor_image(const std::vector<uint8_t>& types, size_t sector = 2048, size_t header = 0) {
  std::vector<uint8_t> image(sector * (16 + types.size() + 1), 0);
  for (size_t i = 0; i < types.size(); ++i) {
    TIsoVD vd;
    vd.SetVolumeDescriptorType(types[i]);
    vd.SetSystemIdentifier("VD " + std::to_string(i));
    std::memcpy(image.data() + (16 + i) * sector + header, vd.pVd(), std::min(kIsoVDSize, sector - header));
  }
  return image;
}

TEST(IsoVD, ReadFromStream) {
  std::vector<uint8_t> image = descriptor_image({1});
  TMemoryStream stream(image);
  TIsoVD vd;
  stream.SetPosition(16 * 2048 + 1);
  EXPECT_FALSE(vd.ReadFromStream(stream));
  EXPECT_EQ(stream.GetPosition(), 16 * 2048 + 1);
  EXPECT_EQ(vd.pVd()[1], 0);  // left zeroed
  stream.SetPosition(16 * 2048);
  EXPECT_TRUE(vd.ReadFromStream(stream));
  EXPECT_EQ(stream.GetPosition(), 17 * 2048);
  EXPECT_EQ(rtrim(vd.SystemIdentifier()), "VD 0");

  TMemoryStream cut(std::span<const uint8_t>(image).first(16 * 2048 + 100));
  cut.SetPosition(16 * 2048);
  EXPECT_THROW(vd.ReadFromStream(cut), EReadError);
  TMemoryStream tiny(std::span<const uint8_t>(image).first(3));
  EXPECT_FALSE(vd.ReadFromStream(tiny));
  EXPECT_EQ(tiny.GetPosition(), 0);
}

TEST(IsoVD, SearchCountsDescriptorsFromThePrimary) {
  struct Case {
    std::vector<uint8_t> types;
    int index;
    int found_at;  // sector, -1 for not found
  };
  const Case cases[] = {
      {{1, 2, 255}, 0, 16},       {{1, 2, 255}, 1, 17},    {{1, 2, 255}, 2, -1},
      {{1, 0, 2, 3, 255}, 3, 19}, {{1, 2, 1, 2, 255}, 1, 17}, {{1, 2}, 5, -1},
      {{255, 1}, 0, -1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image = descriptor_image(c.types);
    TMemoryStream stream(image);
    TIsoVD vd;
    vd.SetScanFromOffset(0);
    const bool found = vd.SearchIsoVolume(stream, c.index);
    EXPECT_EQ(found, c.found_at >= 0) << c.index;
    if (found) {
      EXPECT_EQ(stream.GetPosition(), c.found_at * 2048);
      EXPECT_EQ(vd.SectorOffset(), 0);
      ASSERT_TRUE(vd.ReadFromStream(stream));
      EXPECT_EQ(rtrim(vd.SystemIdentifier()), "VD " + std::to_string(c.found_at - 16));
    }
  }
  // Raw 2352-byte sectors with a 16-byte header before each descriptor.
  std::vector<uint8_t> raw = descriptor_image({1, 2, 255}, 2352, 16);
  TMemoryStream stream(raw);
  TIsoVD vd;
  vd.SetPhysicalSectorSize(2352);
  vd.SetScanFromOffset(16 * 2352);
  ASSERT_TRUE(vd.SearchIsoVolume(stream, 1));
  EXPECT_EQ(vd.SectorOffset(), 16);
  EXPECT_EQ(stream.GetPosition(), 17 * 2352 + 16);
}

TEST(IsoVD, DescriptorsOfAGenisoimageImageShowWhatIsoinfoPrints) {
  if (!test::have_tool("genisoimage") || !test::have_tool("isoinfo")) GTEST_SKIP() << "genisoimage is not installed";
  test::TempFolder dir;
  const std::string text = "hello\n";
  test::write_file(dir.at("tree/a.txt"), text.data(), text.size());
  test::write_file(dir.at("tree/sub/b.txt"), text.data(), text.size());
  const std::string iso = dir.at("j.iso");
  int status = -1;
  test::run_shell("genisoimage -quiet -J -V 'My Volume' -volset 'SET 1' -publisher 'Qel Publisher' -p 'The Preparer' "
            "-A 'Qel Application' -sysid LINUX -o " + test::quoted(iso) + " " + test::quoted(dir.at("tree")) + " 2>&1",
            &status);
  ASSERT_EQ(status, 0);
  std::map<std::string, std::string> shown;
  std::istringstream lines(test::run_shell("isoinfo -d -i " + test::quoted(iso)));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) shown[line.substr(0, colon)] = line.substr(colon + 2);
    if (line.rfind("Joliet with UCS level ", 0) == 0) shown["Joliet"] = line.substr(22, 1);
  }
  ASSERT_FALSE(shown.empty());

  auto stream = TQelFileStream::CreateToRead(iso);
  ASSERT_TRUE(stream->opened());
  TIsoVD primary;
  primary.SetScanFromOffset(16 * 2048);
  ASSERT_TRUE(primary.SearchIsoVolume(*stream, 0));
  ASSERT_TRUE(primary.ReadFromStream(*stream));
  EXPECT_EQ(primary.VolumeDescriptorType(), 1);
  EXPECT_EQ(rtrim(primary.SystemIdentifier()), shown["System id"]);
  EXPECT_EQ(rtrim(primary.VolumeIdentifier()), shown["Volume id"]);
  EXPECT_EQ(rtrim(primary.VolumeSetId()), shown["Volume set id"]);
  EXPECT_EQ(rtrim(primary.PublisherId()), shown["Publisher id"]);
  EXPECT_EQ(rtrim(primary.DataPreparerId()), shown["Data preparer id"]);
  EXPECT_EQ(rtrim(primary.ApplicationId()), shown["Application id"]);
  EXPECT_EQ(rtrim(primary.CopyrightFileId()), rtrim(shown["Copyright File id"]));
  EXPECT_EQ(rtrim(primary.AbstractFileId()), rtrim(shown["Abstract File id"]));
  EXPECT_EQ(rtrim(primary.BibliographicFileId()), rtrim(shown["Bibliographic File id"]));
  EXPECT_EQ(std::to_string(primary.VolumeSetSize()), shown["Volume set size is"]);
  EXPECT_EQ(std::to_string(primary.VolumeSequenceNumber()), shown["Volume set sequence number is"]);
  EXPECT_EQ(std::to_string(primary.LogicalBlockSize()), shown["Logical block size is"]);
  EXPECT_EQ(std::to_string(primary.VolumeSpaceSize()), shown["Volume size is"]);
  EXPECT_EQ(primary.VolumeSpaceSize() * 2048, stream->GetSize());
  EXPECT_EQ(shown["Publisher id"], "Qel Publisher");
  EXPECT_GT(primary.VolCreationDateTime(), EncodeDate(2020, 1, 1));

  TIsoVD joliet;
  joliet.SetScanFromOffset(16 * 2048);
  ASSERT_TRUE(joliet.SearchIsoVolume(*stream, 1));
  ASSERT_TRUE(joliet.ReadFromStream(*stream));
  EXPECT_EQ(joliet.VolumeDescriptorType(), 2);
  EXPECT_EQ(std::to_string(joliet.JolietLevel()), shown["Joliet"]);
  EXPECT_EQ(rtrim(joliet.VolumeIdentifier()), "My Volume");
  EXPECT_EQ(rtrim(joliet.PublisherId()), "Qel Publisher");
  EXPECT_EQ(joliet.VolumeSpaceSize(), primary.VolumeSpaceSize());

  TIsoVD none;
  none.SetScanFromOffset(16 * 2048);
  EXPECT_FALSE(none.SearchIsoVolume(*stream, 2));
}

// ---------------------------------------------------------------- name rules

struct NameCase {
  std::string name;
  int level;
  bool directory;
  std::string identifier;
};

TEST(IsoNames, IdentifiersByLevel) {
  const std::string forty = std::string(36, 'a') + ".mp4";
  const std::string forty_expected = std::string(27, 'A') + ".MP4";
  const NameCase cases[] = {
      {"readme.text;1", 1, false, "README.TEX"},
      {"readme.text;1", 3, false, "README.TEXT"},
      {"my.dir", 1, true, "MY"},
      {"my.dir", 3, true, "MY"},
      {forty, 3, false, forty_expected},
      {"", 1, false, ""},
      {"a-b#c~d e.txt", 0, false, "A_B_C_D_.TXT"},
      {"a-b#c~d e.txt", 1, false, "A-B#C~D_.TXT"},
      {"a-b#c~d e.txt", 2, false, "A_B_C_D_E.TXT"},
      {"a-b#c~d e.txt", 3, false, "A-B#C~D_E.TXT"},
      {"Caf\xC3\xA9 Menu.Mkv", 4, false, "Caf? Menu.Mkv"},
      {"caf\xC3\xA9.mkv", 3, false, "CAF_.MKV"},
      {"name.", 3, false, "NAME_"},            // a final "." is no extension
      {"archive.tar.gz", 3, false, "ARCHIVE_TAR.GZ"},
      {"file;12", 3, false, "FILE_12"},        // only one version digit is dropped
      {"a.verylongext", 3, false, "A.VERYLONG"},
      {"a.verylongext", 1, false, "A.VER"},
      {"abcdefghijkl", 1, true, "ABCDEFGH"},
      {std::string(40, 'd'), 2, true, std::string(31, 'D')},
      {std::string(40, 'f'), 3, false, std::string(31, 'F')},
      {"x.db;1", 4, false, "x.db"},
      {"VIDEO_TS", 1, true, "VIDEO_TS"},
      {"VIDEO_TS.IFO", 1, false, "VIDEO_TS.IFO"},
      {"dot.dir.name", 2, true, "DOT_DIR"},
  };
  for (const NameCase& c : cases) {
    const std::string got =
        c.directory ? iso_directory_identifier_at_level(c.name, c.level) : iso_file_identifier_at_level(c.name, c.level);
    EXPECT_EQ(got, c.identifier) << c.name << " at level " << c.level;
  }
}

TEST(IsoNames, FlagsChooseTheLevel) {
  EXPECT_EQ(iso_file_identifier("ab~cdefghij.text", true, true), "AB~CDEFG.TEX");    // 1
  EXPECT_EQ(iso_file_identifier("ab~cdefghij.text", true, false), "AB_CDEFG.TEX");   // 0
  EXPECT_EQ(iso_file_identifier("ab~cdefghij.text", false, true), "AB~CDEFGHIJ.TEXT");  // 3
  EXPECT_EQ(iso_file_identifier("ab~cdefghij.text", false, false), "AB_CDEFGHIJ.TEXT");  // 2
  EXPECT_EQ(iso_directory_identifier("my~dir.x", true, true), "MY~DIR");
  EXPECT_EQ(iso_directory_identifier("my~dir.x", false, false), "MY_DIR");
}

}  // namespace
}  // namespace qel
