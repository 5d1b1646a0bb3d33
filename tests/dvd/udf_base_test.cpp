// UDF building blocks: CRC and tag, identifiers, CS0 strings, names, times,
// the descriptor builders' fields, and the file-entry reader on sound and
// damaged entries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/rtl_exceptions.h"
#include "dvd/fileSystem_Udf_Base.h"
#include "dvd_test_tools.h"

namespace qel {
namespace {

using test::FixedZone;

std::vector<uint8_t> from_hex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16); }
uint64_t le64(const uint8_t* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }
void set16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void set32(uint8_t* p, uint32_t v) {
  set16(p, static_cast<uint16_t>(v));
  set16(p + 2, static_cast<uint16_t>(v >> 16));
}

// ---------------------------------------------------------------- CRC and tag

TEST(UdfCrc, CheckValuesAndPythonVectors) {
  EXPECT_EQ(udf_crc(reinterpret_cast<const uint8_t*>("123456789"), 9), 0x31C3);
  const uint8_t ecma_example[] = {0x70, 0x6A, 0x77};
  EXPECT_EQ(udf_crc(ecma_example, 3), 0x3299);
  EXPECT_EQ(udf_crc(ecma_example, 0), 0);
  // Random buffers and python3 -c 'binascii.crc_hqx(bytes.fromhex(h), 0)'.
  struct Vector {
    const char* hex;
    uint16_t crc;
  };
  const Vector vectors[] = {
      {"3b", 0x8738},
      {"cc514ca17c", 0x4284},
      {"50ba307143b2e41c0c85ef0df6bb1724", 0x336C},
      {"0d2fa1a8cf322d6dc523de0b4c94ee6bc56615e962d76bf03c357c0ae73e41f246", 0xE708},
      {"545d4538fd5b912b1d5fc463f0f372c221123b25e5db9d35f5735163e84318b1a0aa30ce2e3ebfc03780b04794c2768a00d3e5284d1700"
       "b15581a6161ae834e8",
       0x2AD4},
  };
  for (const Vector& v : vectors) {
    const std::vector<uint8_t> bytes = from_hex(v.hex);
    EXPECT_EQ(udf_crc(bytes.data(), bytes.size()), v.crc) << v.hex;
  }
}

TEST(UdfTag, FieldsByRevisionAndLength) {
  struct Case {
    TUDF_Revision revision;
    uint32_t length;
    uint16_t version, serial, crc_length;
  };
  const Case cases[] = {
      {UDF_102, 512, 2, 0, 496}, {UDF_201, 24, 2, 0, 8}, {UDF_250, 512, 3, 1, 496},
      {UDF_260, 700, 3, 1, 496}, {UDF_NONE, 40, 0, 0xABAB, 24},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> d(c.length, 0);
    for (size_t i = 16; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 7);
    d[6] = d[7] = 0xAB;  // a serial number that UDF_NONE leaves alone
    udf_write_tag(d.data(), c.revision, 257, 0x01020304, c.length);
    EXPECT_EQ(le16(d.data()), 257);
    EXPECT_EQ(le16(d.data() + 2), c.version);
    EXPECT_EQ(le16(d.data() + 6), c.serial);
    EXPECT_EQ(le16(d.data() + 10), c.crc_length);
    EXPECT_EQ(le16(d.data() + 8), udf_crc(d.data() + 16, c.crc_length));
    EXPECT_EQ(le32(d.data() + 12), 0x01020304u);
    uint8_t sum = 0;
    for (int i = 0; i < 16; ++i)
      if (i != 4) sum = static_cast<uint8_t>(sum + d[i]);
    EXPECT_EQ(d[4], sum);
    EXPECT_TRUE(udf_check_tag(d, 0x01020304));
  }
}

TEST(UdfTag, CheckRefusesDamage) {
  std::vector<uint8_t> d(512, 0);
  udf_build_terminating_descriptor(d, UDF_102, 77);
  EXPECT_TRUE(udf_check_tag(d, 77));
  EXPECT_FALSE(udf_check_tag(d, 78));
  EXPECT_FALSE(udf_check_tag(std::span<const uint8_t>(d).first(15), 77));
  auto damaged = d;
  damaged[100] ^= 1;  // inside the CRC
  EXPECT_FALSE(udf_check_tag(damaged, 77));
  damaged = d;
  damaged[4] ^= 1;  // checksum
  EXPECT_FALSE(udf_check_tag(damaged, 77));
  // A CRC length beyond the buffer is refused before any byte past it is read.
  EXPECT_FALSE(udf_check_tag(std::span<const uint8_t>(d).first(200), 77));
}

// ---------------------------------------------------------------- identifiers

TEST(UdfIdentifiers, RevisionSuffixRegidCharspecExtent) {
  const std::pair<TUDF_Revision, uint16_t> suffixes[] = {{UDF_102, 0x0102}, {UDF_150, 0x0150}, {UDF_200, 0x0200},
                                                         {UDF_201, 0x0201}, {UDF_250, 0x0250}, {UDF_260, 0x0260}};
  for (auto [revision, suffix] : suffixes) {
    uint8_t two[2] = {0xEE, 0xEE};
    udf_write_revision(two, revision);
    EXPECT_EQ(le16(two), suffix);
  }
  uint8_t untouched[2] = {0xEE, 0xEE};
  udf_write_revision(untouched, UDF_NONE);
  EXPECT_EQ(le16(untouched), 0xEEEE);

  uint8_t regid[32];
  std::memset(regid, 0xEE, sizeof regid);
  udf_write_regid(regid, "*UDF LV Info", UDF_250);
  EXPECT_EQ(regid[0], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(regid + 1), 12), "*UDF LV Info");
  EXPECT_EQ(regid[13], 0xEE);  // a shorter identifier leaves the rest as it is
  EXPECT_EQ(le16(regid + 24), 0x0250);
  udf_write_regid(regid, "123456789012345678901234567890", UDF_NONE);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(regid + 1), 23), "12345678901234567890123");
  EXPECT_EQ(le16(regid + 24), 0x0250);

  uint8_t charspec[64] = {};
  udf_write_charspec(charspec);
  EXPECT_EQ(charspec[0], 0);
  EXPECT_STREQ(reinterpret_cast<char*>(charspec + 1), "OSTA Compressed Unicode");

  uint8_t extent[8];
  udf_write_extent(extent, 0x11223344, 0x55667788);
  EXPECT_EQ(le32(extent), 0x55667788u);
  EXPECT_EQ(le32(extent + 4), 0x11223344u);
}

// ---------------------------------------------------------------- CS0

TEST(UdfCs0, EncodeTable) {
  struct Case {
    const char* text;
    int size;
    std::vector<uint8_t> bytes;  // the whole field
    int result;
  };
  const Case cases[] = {
      {"", 4, {0, 0, 0, 0}, 0},
      {"abc", 6, {8, 'a', 'b', 'c', 0, 0}, 4},
      {"caf\xC3\xA9", 5, {8, 'c', 'a', 'f', 0xE9}, 5},             // U+00E9 stays one Latin-1 byte
      {"\xC3\xBF", 3, {8, 0xFF, 0}, 2},                             // U+00FF is the last 8-bit character
      {"\xC5\x81\xC3\xB3", 6, {16, 0x01, 0x41, 0x00, 0xF3, 0}, 5},  // U+0141: two bytes a character
      {"abcdef", 4, {8, 'a', 'b', 'c'}, 4},                         // cut to the field
      {"x\xC5\x81yz.t", 7, {16, 0, 'x', 0, '.', 0, 't'}, 7},        // 16-bit names keep their extension
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> field(c.size, 0xEE);
    EXPECT_EQ(udf_cs0_encode(field.data(), c.size, c.text), c.result) << c.text;
    EXPECT_EQ(field, c.bytes) << c.text;
  }
}

TEST(UdfCs0, LengthDecodeAndDstring) {
  EXPECT_EQ(udf_cs0_length(""), 0);
  EXPECT_EQ(udf_cs0_length("abc"), 4);
  EXPECT_EQ(udf_cs0_length("\xC5\x81x"), 5);
  EXPECT_EQ(udf_cs0_length(std::string(600, 'a')), 601);
  std::string wide;
  for (int i = 0; i < 600; ++i) wide += "\xC5\x81";
  EXPECT_EQ(udf_cs0_length(wide), 1023);
  EXPECT_FALSE(udf_needs_16bit("caf\xC3\xA9"));
  EXPECT_TRUE(udf_needs_16bit("\xE2\x9C\x93"));

  const std::pair<std::vector<uint8_t>, std::string> decoded[] = {
      {{}, ""},
      {{0, 'a'}, ""},                                // no compression id
      {{8, 'a', 'b'}, "ab"},
      {{8, 'a', 'b', 0}, "ab"},                      // a last control byte is dropped
      {{8, 'a', 0x1F}, "a"},
      {{8, 'c', 0xE9}, "c\xC3\xA9"},                  // Latin-1
      {{16, 0x00, 'a', 0x01, 0x41}, "a\xC5\x81"},
      {{16, 0x00, 'a', 0x01}, "a"},                   // an odd last byte is ignored
      {{9, 'a', 'b'}, ""},                            // unknown id
      {{254, 'a', 'b'}, ""},
  };
  for (const auto& [bytes, text] : decoded) EXPECT_EQ(udf_cs0_decode(bytes), text);

  for (const char* text : {"Hello", "Gr\xC3\xBC\xC3\x9F" "e", "\xE2\x9C\x93 done", "\xF0\x9F\x98\x80.mkv"}) {
    uint8_t field[32] = {};
    udf_write_dstring(field, text, 32);
    EXPECT_EQ(field[31], udf_cs0_length(text)) << text;
    EXPECT_EQ(udf_cs0_decode(std::span<const uint8_t>(field, field[31])), text);
  }
  uint8_t empty[8];
  std::memset(empty, 0xEE, sizeof empty);
  udf_write_dstring(empty, "", 8);
  EXPECT_EQ(std::vector<uint8_t>(empty, empty + 8), std::vector<uint8_t>(8, 0));
}

TEST(UdfNames, Truncation) {
  const std::string forty = std::string(36, 'n') + ".mp4";
  EXPECT_EQ(udf_truncate_name(forty, 31), std::string(27, 'n') + ".mp4");
  EXPECT_EQ(udf_truncate_name(std::u16string(forty.begin(), forty.end()), 31),
            std::u16string(27, u'n') + u".mp4");
  EXPECT_EQ(udf_truncate_name("short.txt", 31), "short.txt");
  EXPECT_EQ(udf_truncate_name("abcdefghij", 4), "abcd");
  EXPECT_EQ(udf_truncate_name("a.b.longextension", 6), ".longextension");  // the extension alone is longer
  EXPECT_EQ(udf_truncate_name("base.ext", 0), ".ext");
}

TEST(UdfNumbers, PaddingSectorsDosTimeSum) {
  EXPECT_EQ(udf_padding(0, 4), 0);
  EXPECT_EQ(udf_padding(38, 4), 2);
  EXPECT_EQ(udf_padding(2049, 2048), 2047);
  EXPECT_EQ(udf_sectors(uint32_t{0}), 0u);
  EXPECT_EQ(udf_sectors(uint32_t{2048}), 1u);
  EXPECT_EQ(udf_sectors(uint32_t{2049}), 2u);
  EXPECT_EQ(udf_sectors(uint32_t{0xFFFFFFFF}), 0x200000u);
  EXPECT_EQ(udf_sectors(uint64_t{0x80000000}), 0x100000u);
  EXPECT_EQ(udf_sectors(uint64_t{0xFFFFFFFFFFFFFFFF}), uint64_t{1} << 53);

  EXPECT_EQ(udf_dos_time_hex(EncodeDateTime(1980, 1, 1, 0, 0, 0, 0)), "00210000");
  // 2024-07-15 13:45:59: (44 << 25) | (7 << 21) | (15 << 16) | (13 << 11) | (45 << 5) | 29.
  EXPECT_EQ(udf_dos_time_hex(EncodeDateTime(2024, 7, 15, 13, 45, 59, 0)), "58EF6DBD");

  const uint8_t bytes[] = {0xFF, 0xFF, 0x01};
  EXPECT_EQ(udf_byte_sum16(bytes, 3), 0x01FF);
}

// ---------------------------------------------------------------- times

TEST(UdfTimestamp, ZeroWritesTheNoDateFormAndReadsBackZero) {
  uint8_t field[12];
  std::memset(field, 0xEE, sizeof field);
  udf_write_timestamp(field, 0, true);
  const uint8_t expected[12] = {0xFF, 0x1F};
  EXPECT_EQ(std::memcmp(field, expected, 12), 0);
  TDateTime out = 5;
  EXPECT_EQ(udf_read_timestamp(field, out), 0);
  EXPECT_EQ(out, 0);
}

TEST(UdfTimestamp, ConvertedTimesStandForTheSameInstant) {
  FixedZone zone;
  struct Case {
    TDateTime utc;
    int hour;         // written hour
    uint16_t word;    // type and timezone
  };
  const Case cases[] = {
      {EncodeDateTime(2024, 1, 15, 12, 30, 10, 0), 11, 0x1FC4},  // one hour east: t - 60 min, timezone -60
      {EncodeDateTime(2024, 7, 15, 12, 30, 10, 0), 10, 0x1F88},  // summer: two hours
  };
  for (const Case& c : cases) {
    uint8_t field[12];
    udf_write_timestamp(field, c.utc, true);
    EXPECT_EQ(le16(field), c.word);
    EXPECT_EQ(le16(field + 2), 2024);
    EXPECT_EQ(field[6], c.hour);
    EXPECT_EQ(field[7], 30);
    EXPECT_EQ(field[8], 10);
    EXPECT_EQ(field[9] | field[10] | field[11], 0);
    TDateTime back = 0;
    int16_t offset = 0;
    udf_read_timestamp(field, back, &offset);
    EXPECT_NEAR(back, c.utc, 0.5 / kMSecsPerDay);
    EXPECT_EQ(offset, static_cast<int16_t>(c.word & 0xFFF) - 4096);
  }
  // Without conversion the fields are the time as given, with the zone's timezone.
  uint8_t field[12];
  udf_write_timestamp(field, EncodeDateTime(2024, 1, 15, 12, 0, 0, 0), false);
  EXPECT_EQ(field[6], 12);
  EXPECT_EQ(le16(field), 0x1FC4);
}

TEST(UdfTimestamp, TimezonesBeyondTwelveHoursAreNotSpecified) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "LINT-14", 1);
  tzset();
  uint8_t field[12];
  udf_write_timestamp(field, EncodeDateTime(2024, 1, 15, 12, 0, 0, 0), true);
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  EXPECT_EQ(le16(field), 0x1801);
  // Not specified: the fields are read as they are.
  TDateTime back = 0;
  udf_read_timestamp(field, back);
  EXPECT_NEAR(back, EncodeDateTime(2024, 1, 14, 22, 0, 0, 0), 0.5 / kMSecsPerDay);
}

TEST(UdfTimestamp, ReadingTable) {
  struct Case {
    uint16_t word;
    int year, month, day, hour, minute, second, cs, hus, us;
    TDateTime expected;
  };
  const TDateTime base = EncodeDateTime(2020, 2, 29, 23, 59, 58, 0);
  const Case cases[] = {
      {0x1000, 2020, 2, 29, 23, 59, 58, 0, 0, 0, base},
      {0x1000 + 120, 2020, 2, 29, 23, 59, 58, 0, 0, 0, base - 120 / kMinsPerDay},
      {0x1000 + (0x1000 - 90), 2020, 2, 29, 23, 59, 58, 0, 0, 0, base + 90 / kMinsPerDay},
      {0x1801, 2020, 2, 29, 23, 59, 58, 0, 0, 0, base},                // no timezone
      {0x0000 + 120, 2020, 2, 29, 23, 59, 58, 0, 0, 0, base},          // type 0: local, not moved
      {0x1000, 2020, 2, 29, 23, 59, 58, 12, 34, 56, base + (123 + 0.456) / kMSecsPerDay},
      {0x1000, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0},
      {0x1000, 3001, 1, 1, 0, 0, 0, 0, 0, 0, 0},
      {0x1000, 2021, 2, 29, 0, 0, 0, 0, 0, 0, 0},  // no such day
      {0x1000, 2020, 13, 1, 0, 0, 0, 0, 0, 0, 0},
      {0x1000, 2020, 1, 32, 0, 0, 0, 0, 0, 0, 0},
      {0x1000, 2020, 1, 1, 24, 0, 0, 0, 0, 0, 0},
      {0x1000, 2020, 1, 1, 0, 60, 0, 0, 0, 0, 0},
      {0x1000, 2020, 1, 1, 0, 0, 60, 0, 0, 0, 0},
      {0x1000, 2020, 1, 1, 0, 0, 0, 200, 0, 0, 0},  // 2000 ms
  };
  for (const Case& c : cases) {
    uint8_t field[12];
    set16(field, c.word);
    set16(field + 2, static_cast<uint16_t>(c.year));
    const int rest[] = {c.month, c.day, c.hour, c.minute, c.second, c.cs, c.hus, c.us};
    for (int i = 0; i < 8; ++i) field[4 + i] = static_cast<uint8_t>(rest[i]);
    TDateTime out = -1;
    EXPECT_NEAR(udf_read_timestamp(field, out), c.expected, 0.001 / kMSecsPerDay)
        << c.year << "-" << c.month << "-" << c.day << " " << c.hour << " word " << c.word;
    EXPECT_EQ(out, udf_read_timestamp(field, out));
  }
}

TEST(UdfTimestamp, UndecodableTimesWriteZeroDateFields) {
  FixedZone zone;
  for (TDateTime t : {-800000.0, 5.0e6, std::nan("")}) {
    uint8_t field[12];
    std::memset(field, 0xEE, sizeof field);
    udf_write_timestamp(field, t, true);
    for (int i = 2; i < 12; ++i) EXPECT_EQ(field[i], 0) << t;
  }
}

TEST(UdfFileTimes, NowAllAndFixTime) {
  FixedZone zone;
  TOn_Media_File_Time times;
  times.Now();
  EXPECT_EQ(times.Biais, utc_offset_minutes(NowUTC()));
  EXPECT_NEAR(times.Creation_time, NowUTC(), 5 / kSecsPerDay);
  EXPECT_EQ(times.Access_time, times.Creation_time);
  EXPECT_EQ(times.attributes_time, times.Creation_time);

  const TDateTime t = EncodeDate(2001, 2, 3);
  times.All(t);
  EXPECT_EQ(times.modification_time, t);
  times.modification_time = 0;
  times.attributes_time = -3;
  times.fix_time();
  EXPECT_EQ(times.modification_time, t);
  EXPECT_EQ(times.attributes_time, t);
  times.Creation_time = 0;
  times.Access_time = -1;
  times.modification_time = 0;
  times.fix_time();
  EXPECT_NEAR(times.Creation_time, NowUTC(), 5 / kSecsPerDay);
  EXPECT_NEAR(times.Access_time, NowUTC(), 5 / kSecsPerDay);
  EXPECT_EQ(times.modification_time, times.Creation_time);
}

// ---------------------------------------------------------------- builders

TEST(UdfBuilders, VolumeDescriptorsByRevision) {
  const TDateTime when = EncodeDateTime(2024, 5, 6, 7, 8, 9, 0);
  for (TUDF_Revision revision : {UDF_102, UDF_250}) {
    std::vector<uint8_t> pvd(512, 0);
    udf_build_primary_volume_descriptor(pvd, revision, 3, 32, "DISC", "SET", when, "app 1.0");
    EXPECT_EQ(le32(pvd.data() + 16), 3u);
    EXPECT_EQ(pvd[24], 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pvd.data() + 25), 4), "DISC");
    EXPECT_EQ(pvd[24 + 31], 5);
    EXPECT_EQ(udf_cs0_decode(std::span<const uint8_t>(pvd.data() + 72, pvd[72 + 127])), "SET");
    EXPECT_EQ(le16(pvd.data() + 60), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pvd.data() + 345), 7),
              revision == UDF_250 ? "app 1.0" : std::string(7, '\0'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pvd.data() + 389), 12), "*QelSoftware");
    EXPECT_EQ(le16(pvd.data() + 388 + 24), 0);  // no suffix
    EXPECT_TRUE(udf_check_tag(pvd, 32));

    std::vector<uint8_t> pd(512, 0);
    udf_build_partition_descriptor(pd, revision, 2, 34, 257, 1000);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pd.data() + 25), 6), revision == UDF_250 ? "+NSR03" : "+NSR02");
    EXPECT_EQ(le32(pd.data() + 184), 1u);
    EXPECT_EQ(le32(pd.data() + 188), 257u);
    EXPECT_EQ(le32(pd.data() + 192), 1000u);

    std::vector<uint8_t> lvd(512, 0);
    udf_build_logical_volume_descriptor(lvd, revision, 3, 35, "LV", 64, 7, 2, 288, 320);
    EXPECT_EQ(le32(lvd.data() + 212), 2048u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(lvd.data() + 217), 19), "*OSTA UDF Compliant");
    EXPECT_EQ(le16(lvd.data() + 216 + 24), revision == UDF_250 ? 0x0250 : 0x0102);
    EXPECT_EQ(lvd[216 + 26], 3);
    EXPECT_EQ(le32(lvd.data() + 432), 4096u);
    EXPECT_EQ(le32(lvd.data() + 436), 64u);
    EXPECT_EQ(le32(lvd.data() + 252), 7u);
    EXPECT_EQ(lvd[440], 1);
    EXPECT_EQ(lvd[441], 6);
    if (revision == UDF_250) {
      EXPECT_EQ(le32(lvd.data() + 248), 4096u);
      EXPECT_EQ(le16(lvd.data() + 256), 1);
      EXPECT_EQ(le32(lvd.data() + 264), 70u);
      EXPECT_EQ(le32(lvd.data() + 268), 2u);
      const uint8_t* map = lvd.data() + 446;
      EXPECT_EQ(map[0], 2);
      EXPECT_EQ(map[1], 64);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(map + 5), 23), "*UDF Metadata Partition");
      EXPECT_EQ(le32(map + 40), 288u);
      EXPECT_EQ(le32(map + 44), 320u);
      EXPECT_EQ(le32(map + 48), 0xFFFFFFFFu);
      EXPECT_EQ(le32(map + 52), 32u);
      EXPECT_EQ(le16(map + 56), 32);
      EXPECT_EQ(map[58], 1);
      EXPECT_EQ(le16(lvd.data() + 10), 494);
    } else {
      EXPECT_EQ(le32(lvd.data() + 248), 2 * 2048u);
      EXPECT_EQ(le16(lvd.data() + 256), 0);
      EXPECT_EQ(le32(lvd.data() + 264), 6u);
      EXPECT_EQ(le16(lvd.data() + 10), 430);
    }

    const uint32_t sizes[] = {1000, 2000};
    std::vector<uint8_t> lvid(512, 0);
    udf_build_integrity_descriptor(lvid, revision, 64, 0x123456789, 5, 2, sizes, when);
    EXPECT_EQ(le32(lvid.data() + 28), 1u);
    EXPECT_EQ(le64(lvid.data() + 40), 0x123456789u);
    EXPECT_EQ(le32(lvid.data() + 72), 2u);
    EXPECT_EQ(le32(lvid.data() + 76), 46u);
    EXPECT_EQ(le32(lvid.data() + 80), 0u);
    EXPECT_EQ(le32(lvid.data() + 88), 1000u);
    EXPECT_EQ(le32(lvid.data() + 92), 2000u);
    EXPECT_EQ(le32(lvid.data() + 96 + 32), 5u);
    EXPECT_EQ(le32(lvid.data() + 96 + 36), 2u);
    EXPECT_EQ(le16(lvid.data() + 96 + 40), revision == UDF_250 ? 0x0250 : 0x0102);
    EXPECT_EQ(le16(lvid.data() + 10), 142 - 16);
  }
  std::vector<uint8_t> lvd(512, 0);
  udf_build_logical_volume_descriptor(lvd, UDF_NONE, 3, 35, "LV", 64, 7, 2, 0, 0);
  EXPECT_EQ(le16(lvd.data()), 0);  // no tag
  std::vector<uint8_t> lvid(512, 0);
  const uint32_t one[] = {10};
  udf_build_integrity_descriptor(lvid, UDF_201, 64, 16, 0, 1, one, 0);
  EXPECT_EQ(le16(lvid.data() + 10), 134 - 16);
  EXPECT_EQ(le16(lvid.data() + 88 + 40), 0x0200);  // 2.01 records 2.00
}

TEST(UdfBuilders, FileSetAndIdentifiers) {
  for (TUDF_Revision revision : {UDF_150, UDF_260}) {
    const uint16_t partition = revision == UDF_260 ? 1 : 0;
    std::vector<uint8_t> fsd(512, 0);
    udf_build_file_set_descriptor(fsd, revision, 0, "MYDISC", 2, EncodeDate(2020, 1, 1));
    EXPECT_EQ(le16(fsd.data() + 28), 3);
    EXPECT_EQ(udf_cs0_decode(std::span<const uint8_t>(fsd.data() + 112, fsd[112 + 127])), "MYDISC");
    EXPECT_EQ(udf_cs0_decode(std::span<const uint8_t>(fsd.data() + 304, fsd[304 + 31])), "MYDISC");
    EXPECT_EQ(le32(fsd.data() + 400), 2048u);
    EXPECT_EQ(le32(fsd.data() + 404), 2u);
    EXPECT_EQ(le16(fsd.data() + 408), partition);
    EXPECT_EQ(le16(fsd.data() + 416 + 24), revision == UDF_260 ? 0x0260 : 0x0150);

    std::vector<uint8_t> fid(2048, 0);
    EXPECT_EQ(udf_build_file_identifier(fid, revision, 9, "", true, 2, 0), 40u);
    EXPECT_EQ(fid[18], 10);
    EXPECT_EQ(fid[19], 0);
    EXPECT_EQ(le16(fid.data() + 10), 24);
    std::fill(fid.begin(), fid.end(), 0);
    EXPECT_EQ(udf_build_file_identifier(fid, revision, 9, "VIDEO_TS.IFO", false, 12, 0x100000017), 52u);
    EXPECT_EQ(fid[18], 0);
    EXPECT_EQ(fid[19], 13);
    EXPECT_EQ(le32(fid.data() + 20), 2048u);
    EXPECT_EQ(le32(fid.data() + 24), 12u);
    EXPECT_EQ(le16(fid.data() + 28), partition);
    EXPECT_EQ(le32(fid.data() + 32), 0x17u);
    EXPECT_EQ(udf_cs0_decode(std::span<const uint8_t>(fid.data() + 38, fid[19])), "VIDEO_TS.IFO");
  }
  EXPECT_EQ(udf_file_identifier_size(""), 40u);
  EXPECT_EQ(udf_file_identifier_size("a"), 40u);
  EXPECT_EQ(udf_file_identifier_size("abc"), 44u);
  EXPECT_EQ(udf_file_identifier_size("\xC5\x81"), 44u);
  std::vector<uint8_t> small(43, 0);
  EXPECT_THROW(udf_build_file_identifier(small, UDF_102, 0, "abc", false, 1, 1), EArgumentOutOfRangeException);
}

TEST(UdfBuilders, OverlongIdentifiersKeepTheirExtensionWithin255Bytes) {
  std::string wide;
  for (int i = 0; i < 150; ++i) wide += "\xC5\x81";
  wide += ".mkv";
  const std::string latin = std::string(300, 'x') + ".vob";
  for (const std::string& name : {wide, latin}) {
    std::vector<uint8_t> fid(2048, 0);
    const uint32_t size = udf_build_file_identifier(fid, UDF_102, 0, name, false, 1, 1);
    EXPECT_EQ(fid[19], 255);
    EXPECT_EQ(size, (38 + 255 + 3) & ~3u);
    EXPECT_EQ(size, udf_file_identifier_size(name));
    const std::string back = udf_cs0_decode(std::span<const uint8_t>(fid.data() + 38, 255));
    EXPECT_EQ(back.substr(back.size() - 4), name.substr(name.size() - 4));
    EXPECT_EQ(back, name.substr(0, back.size() - 4) + name.substr(name.size() - 4));
    EXPECT_TRUE(udf_check_tag(std::span<const uint8_t>(fid).first(size), 0));
  }
}

TEST(UdfBuilders, FileEntryOfTwoGibibytes) {
  TOn_Media_File_Time times;
  times.All(EncodeDate(2022, 2, 2));
  const uint64_t two_gib = uint64_t{1} << 31;
  std::vector<uint8_t> fe(2048, 0);
  EXPECT_EQ(udf_build_file_entry(fe, UDF_102, 20, 1000, two_gib, times, UDF_FT_REALTIME, 1, 77, true),
            176u + 164 + 24);
  EXPECT_EQ(le16(fe.data()), UDF_TAG_FE);
  EXPECT_EQ(fe[27], UDF_FT_FILE);  // real-time written as a plain file
  EXPECT_EQ(le16(fe.data() + 20), 4);
  EXPECT_EQ(le16(fe.data() + 34), 32);
  EXPECT_EQ(le32(fe.data() + 44), 0x1084u);
  EXPECT_EQ(le64(fe.data() + 56), two_gib);
  EXPECT_EQ(le64(fe.data() + 64), two_gib / 2048);
  EXPECT_EQ(le32(fe.data() + 168), 164u);
  EXPECT_EQ(le32(fe.data() + 172), 24u);
  const uint8_t* ads = fe.data() + 176 + 164;
  EXPECT_EQ(le32(ads), 0x3FFFF800u);
  EXPECT_EQ(le32(ads + 4), 1000u);
  EXPECT_EQ(le32(ads + 8), 0x3FFFF800u);
  EXPECT_EQ(le32(ads + 12), 1000u + 524287);
  EXPECT_EQ(le32(ads + 16), 4096u);
  EXPECT_EQ(le32(ads + 20), 1000u + 2 * 524287);

  std::fill(fe.begin(), fe.end(), 0);
  EXPECT_EQ(udf_build_file_entry(fe, UDF_260, 20, 1000, two_gib, times, UDF_FT_REALTIME, 1, 77, true), 216u + 48);
  EXPECT_EQ(le16(fe.data()), UDF_TAG_EFE);
  EXPECT_EQ(fe[27], UDF_FT_REALTIME);
  EXPECT_EQ(le16(fe.data() + 34), 33);
  EXPECT_EQ(le32(fe.data() + 208), 0u);
  EXPECT_EQ(le32(fe.data() + 216 + 32), 4096u);
  EXPECT_EQ(le32(fe.data() + 216 + 36), 1000u + 2 * 524287);

  // A directory in an extended entry keeps short descriptors; an empty file has none.
  std::fill(fe.begin(), fe.end(), 0);
  EXPECT_EQ(udf_build_file_entry(fe, UDF_250, 3, 4, 100, times, UDF_FT_DIRECTORY, 2, 0, false), 216u + 8);
  EXPECT_EQ(le32(fe.data() + 44), 0x14A5u);
  EXPECT_EQ(le16(fe.data() + 34), 32);
  std::fill(fe.begin(), fe.end(), 0);
  EXPECT_EQ(udf_build_file_entry(fe, UDF_102, 3, 4, 0, times, UDF_FT_FILE, 1, 0, false), 176u + 56);
  EXPECT_EQ(le32(fe.data() + 172), 0u);
  EXPECT_EQ(udf_build_file_entry(fe, UDF_NONE, 3, 4, 0, times, UDF_FT_FILE, 1, 0, false), 0u);

  std::vector<uint8_t> small(300, 0);
  EXPECT_THROW(udf_build_file_entry(small, UDF_102, 3, 4, 10, times, UDF_FT_FILE, 1, 0, true),
               EArgumentOutOfRangeException);
  EXPECT_EQ(small, std::vector<uint8_t>(300, 0));
}

// ---------------------------------------------------------------- reading file entries

struct ReadResult {
  bool ok = false;
  TFragment_Array extents;
  int64_t total = -1;
  TOn_Media_File_Time times;
  bool directory = false;
  uint16_t links = 0;
  uint32_t unique_id = 0;
};

ReadResult read_entry(std::span<const uint8_t> image, uint32_t sector, uint32_t first_block = 0) {
  ReadResult r;
  r.ok = udf_read_file_entry(r.extents, image, sector, r.total, r.times, r.directory, r.links, r.unique_id,
                             first_block);
  return r;
}

TEST(UdfReadFileEntry, RoundTripsWhatTheBuilderWrote) {
  FixedZone zone;
  TOn_Media_File_Time times;
  times.Creation_time = EncodeDateTime(2021, 3, 4, 5, 6, 7, 0);
  times.Access_time = EncodeDateTime(2022, 3, 4, 5, 6, 7, 0);
  times.modification_time = EncodeDateTime(2023, 3, 4, 5, 6, 7, 0);
  times.attributes_time = EncodeDateTime(2024, 7, 4, 5, 6, 7, 0);
  const uint64_t length = uint64_t{3} * kUdfMaxExtentLength + 5000;
  for (TUDF_Revision revision : {UDF_102, UDF_150, UDF_200, UDF_201, UDF_250, UDF_260}) {
    for (bool with_ea : {false, true}) {
      std::vector<uint8_t> image(3 * 2048, 0);
      udf_build_file_entry(std::span<uint8_t>(image).subspan(2 * 2048), revision, 2, 50, length, times,
                           UDF_FT_REALTIME, 3, 0x700000042, with_ea);
      const ReadResult r = read_entry(image, 2);
      ASSERT_TRUE(r.ok) << revision;
      ASSERT_EQ(r.extents.size(), 4u);
      EXPECT_EQ(r.extents[0], (Tfile_fragment{50, 524287, kUdfMaxExtentLength}));
      EXPECT_EQ(r.extents[3], (Tfile_fragment{50 + 3 * 524287, 3, 5000}));
      EXPECT_EQ(r.total, static_cast<int64_t>(length));
      EXPECT_FALSE(r.directory);
      EXPECT_EQ(r.links, 3);
      EXPECT_EQ(r.unique_id, 0x42u);
      EXPECT_NEAR(r.times.Creation_time, times.Creation_time, 1e-9);
      EXPECT_NEAR(r.times.Access_time, times.Access_time, 1e-9);
      EXPECT_NEAR(r.times.modification_time, times.modification_time, 1e-9);
      EXPECT_NEAR(r.times.attributes_time, times.attributes_time, 1e-9);
    }
  }
  std::vector<uint8_t> image(2048, 0);
  udf_build_file_entry(image, UDF_102, 7, 8, 10, times, UDF_FT_DIRECTORY, 2, 1, false);
  const ReadResult r = read_entry(image, 0, 7);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.directory);
  EXPECT_EQ(r.extents, (TFragment_Array{{8, 1, 10}}));
}

// A file entry of the given kind (0 short, 1 long descriptors, 3 embedded) in
// sector `at` of image, with raw descriptors; the tag is written last.
void put_entry(std::vector<uint8_t>& image, uint32_t at, bool extended, uint16_t kind,
               const std::vector<std::pair<uint32_t, uint32_t>>& ads, uint64_t information_length = 0) {
  uint8_t* p = image.data() + size_t{at} * 2048;
  std::memset(p, 0, 2048);
  const uint32_t base = extended ? 216 : 176;
  const uint32_t size = kind == 1 ? 16 : 8;
  set16(p + 34, kind);
  p[27] = UDF_FT_FILE;
  set32(p + 56, static_cast<uint32_t>(information_length));
  set32(p + (extended ? 212 : 172), static_cast<uint32_t>(ads.size() * size));
  for (size_t i = 0; i < ads.size(); ++i) {
    set32(p + base + i * size, ads[i].first);
    set32(p + base + i * size + 4, ads[i].second);
  }
  udf_write_tag(p, UDF_102, extended ? UDF_TAG_EFE : UDF_TAG_FE, at, base + static_cast<uint32_t>(ads.size() * size));
}

void put_aed(std::vector<uint8_t>& image, uint32_t at, uint32_t ad_size,
             const std::vector<std::pair<uint32_t, uint32_t>>& ads, uint32_t tag_location) {
  uint8_t* p = image.data() + size_t{at} * 2048;
  std::memset(p, 0, 2048);
  set32(p + 20, static_cast<uint32_t>(ads.size() * ad_size));
  for (size_t i = 0; i < ads.size(); ++i) {
    set32(p + 24 + i * ad_size, ads[i].first);
    set32(p + 24 + i * ad_size + 4, ads[i].second);
  }
  udf_write_tag(p, UDF_102, UDF_TAG_AED, tag_location, 24 + static_cast<uint32_t>(ads.size() * ad_size));
}

constexpr uint32_t kNext = 3u << 30;  // "next extent of descriptors"

TEST(UdfReadFileEntry, FollowsContinuationsAndStopsAtLoops) {
  std::vector<uint8_t> image(8 * 2048, 0);
  // Extended entry, long descriptors: 100 bytes at 40, then on in sector 2, then sector 3.
  put_entry(image, 0, true, 1, {{100, 40}, {kNext | 16, 2}}, 999);
  put_aed(image, 2, 16, {{200, 41}, {kNext | 16, 3}}, 2);
  put_aed(image, 3, 16, {{300, 42}}, 3);
  ReadResult r = read_entry(image, 0);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.extents, (TFragment_Array{{40, 1, 100}, {41, 1, 200}, {42, 1, 300}}));
  EXPECT_EQ(r.total, 600);  // long descriptors: the extents' sum

  // Sector 3 points back at sector 2: the walk stops there.
  put_aed(image, 3, 16, {{300, 42}, {kNext | 16, 2}}, 3);
  r = read_entry(image, 0);
  EXPECT_EQ(r.extents.size(), 3u);
  // ... and at the entry itself.
  put_aed(image, 2, 16, {{200, 41}, {kNext | 16, 0}}, 2);
  r = read_entry(image, 0);
  EXPECT_EQ(r.extents.size(), 2u);

  // A damaged, misplaced or missing continuation ends the list at the last good extent.
  put_aed(image, 2, 16, {{200, 41}}, 5);
  EXPECT_EQ(read_entry(image, 0).extents.size(), 1u);
  put_aed(image, 2, 16, {{200, 41}}, 2);
  image[2 * 2048 + 30] ^= 1;
  EXPECT_EQ(read_entry(image, 0).extents.size(), 1u);
  put_entry(image, 0, true, 1, {{100, 40}, {kNext | 16, 200}}, 999);
  EXPECT_EQ(read_entry(image, 0).extents.size(), 1u);
  // A typed descriptor without an allocation extent descriptor behind it ends the list too.
  put_entry(image, 0, true, 0, {{100, 40}, {(1u << 30) | 2048, 5}, {50, 6}}, 999);
  r = read_entry(image, 0);
  EXPECT_EQ(r.extents, (TFragment_Array{{40, 1, 100}}));
  EXPECT_EQ(r.total, 999);  // short descriptors: the information length

  // A file entry takes other typed descriptors as extents but follows the pointer to more.
  put_entry(image, 4, false, 0, {{(1u << 30) | 100, 40}, {kNext | 8, 5}});
  put_aed(image, 5, 8, {{300, 43}}, 5);
  r = read_entry(image, 4);
  EXPECT_EQ(r.extents, (TFragment_Array{{40, 1, 100}, {43, 1, 300}}));
  EXPECT_EQ(r.total, 400);
}

TEST(UdfReadFileEntry, LongChainsEnd) {
  // 1100 allocation extent descriptors, each with one extent and a pointer to the next.
  const uint32_t n = 1100;
  std::vector<uint8_t> image((n + 1) * size_t{2048}, 0);
  put_entry(image, 0, true, 0, {{kNext | 8, 1}});
  for (uint32_t i = 1; i <= n; ++i) put_aed(image, i, 8, {{2048, 5000 + i}, {kNext | 16, i + 1}}, i);
  const ReadResult r = read_entry(image, 0);
  ASSERT_TRUE(r.ok);
  EXPECT_GT(r.extents.size(), 1000u);
  EXPECT_LT(r.extents.size(), size_t{n});
}

TEST(UdfReadFileEntry, RefusesWhatIsNotASoundEntry) {
  TOn_Media_File_Time times;
  std::vector<uint8_t> good(2 * 2048, 0);
  udf_build_file_entry(std::span<uint8_t>(good).subspan(2048), UDF_102, 1, 9, 4096, times, UDF_FT_FILE, 1, 5, true);
  ASSERT_TRUE(read_entry(good, 1).ok);
  ASSERT_TRUE(read_entry(std::span<const uint8_t>(good).subspan(2048), 0, 1).ok);

  EXPECT_FALSE(read_entry(good, 0).ok);                                             // no entry there
  EXPECT_FALSE(read_entry(good, 2).ok);                                             // past the image
  EXPECT_FALSE(read_entry(std::span<const uint8_t>(good).first(2 * 2048 - 1), 1).ok);  // a partial sector
  EXPECT_FALSE(read_entry(std::span<const uint8_t>(good).subspan(2048), 0).ok);       // wrong location
  auto damaged = good;
  damaged[2048 + 60] ^= 1;
  const ReadResult r = read_entry(damaged, 1);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.extents.empty());
  EXPECT_EQ(r.total, 0);

  // Lengths that leave the sector, even with a correct tag.
  for (auto [ea, ad] : {std::pair<uint32_t, uint32_t>{5000, 8}, {164, 2048 - 176 - 164 + 8}, {0xFFFFFFFF, 8}}) {
    auto bad = good;
    uint8_t* p = bad.data() + 2048;
    set32(p + 168, ea);
    set32(p + 172, ad);
    udf_write_tag(p, UDF_102, UDF_TAG_FE, 1, 176 + 164 + 8);
    EXPECT_FALSE(read_entry(bad, 1).ok) << ea << " " << ad;
  }
  // A descriptor length rounded up reads whole descriptors inside the sector only.
  auto tail = good;
  uint8_t* p = tail.data() + 2048;
  std::memset(p + 176, 0, 2048 - 176);
  set32(p + 168, 0);
  set32(p + 172, 2048 - 176);
  udf_write_tag(p, UDF_102, UDF_TAG_FE, 1, 512);
  EXPECT_EQ(read_entry(tail, 1).extents.size(), (2048u - 176) / 8);

  // Embedded data and extended descriptors give no extents.
  std::vector<uint8_t> image(2048, 0);
  put_entry(image, 0, true, 3, {}, 123);
  ReadResult e = read_entry(image, 0);
  EXPECT_TRUE(e.ok);
  EXPECT_TRUE(e.extents.empty());
  EXPECT_EQ(e.total, 123);
  put_entry(image, 0, false, 2, {{10, 10}}, 123);
  e = read_entry(image, 0);
  EXPECT_TRUE(e.extents.empty());
  EXPECT_EQ(e.total, 0);
}

TEST(UdfReadFileEntry, CreationTimeFromTheFirstFileTimesAttribute) {
  FixedZone zone;
  TOn_Media_File_Time times;
  times.All(EncodeDate(2010, 1, 1));
  times.Creation_time = EncodeDate(2005, 1, 1);
  std::vector<uint8_t> image(2048, 0);
  udf_build_file_entry(image, UDF_102, 0, 1, 10, times, UDF_FT_FILE, 1, 5, true);
  ReadResult r = read_entry(image, 0);
  EXPECT_NEAR(r.times.Creation_time, EncodeDate(2005, 1, 1), 1e-9);
  // Without existence bits the attribute is skipped: creation = modification.
  image[176 + 24 + 16] = 0;
  udf_write_tag(image.data(), UDF_102, UDF_TAG_FE, 0, 176 + 164 + 8);
  r = read_entry(image, 0);
  ASSERT_TRUE(r.ok);
  EXPECT_NEAR(r.times.Creation_time, EncodeDate(2010, 1, 1), 1e-9);
  // An attribute whose length runs past the area ends the walk.
  set32(image.data() + 176 + 24 + 8, 1000);
  image[176 + 24 + 16] = 1;
  udf_write_tag(image.data(), UDF_102, UDF_TAG_FE, 0, 176 + 164 + 8);
  r = read_entry(image, 0);
  ASSERT_TRUE(r.ok);
  EXPECT_NEAR(r.times.Creation_time, EncodeDate(2010, 1, 1), 1e-9);
}

}  // namespace
}  // namespace qel
