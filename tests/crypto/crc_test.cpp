// The CRC engine: parameter checks, catalogue check values, python crcmod as
// judge for the 8/16/24/32-bit styles, a bit-at-a-time model for the odd
// widths, the SSE4.2 routine against the table routine, and the "crc-32"
// hash object.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto_crc.h"
#include "crypto/crypto_hashes.h"
#include "test_bytes.h"

namespace qel {
namespace {

using test::test_bytes;

const uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

// Register in, CRC out: the engine with the caller's conversions.
uint32_t run_crc(int bits, uint32_t normal_poly, bool le, uint32_t init, const void* data, size_t len) {
  TFastCrc crc;
  EXPECT_TRUE(crc.init(bits, le ? crc_reflect(normal_poly, bits) : normal_poly, le));
  if (le) return crc.update(data, static_cast<intptr_t>(len), init);
  const uint32_t reg = crc.update(data, static_cast<intptr_t>(len), crc_msb_to_register(init, bits));
  return crc_register_to_msb(reg, bits);
}

// The textbook bit-at-a-time CRC (no tables), for widths crcmod cannot do.
uint32_t bitwise_crc(int bits, uint32_t poly, bool le, uint32_t init, const uint8_t* data, size_t len) {
  const uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  uint32_t crc = init & mask;
  if (le) {
    const uint32_t rpoly = crc_reflect(poly, bits);
    for (size_t i = 0; i < len; ++i) {
      crc ^= data[i];
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) ? rpoly : 0);
    }
  } else {
    for (size_t i = 0; i < len; ++i) {
      for (int k = 7; k >= 0; --k) {
        const bool top = ((crc >> (bits - 1)) & 1) != (((data[i] >> k) & 1) != 0);
        crc = (crc << 1) & mask;
        if (top) crc ^= poly;
      }
    }
  }
  return crc;
}

TEST(CrcEngine, InitRejectsBadParameters) {
  TFastCrc crc;
  EXPECT_FALSE(crc.init(33, 1, true));
  EXPECT_FALSE(crc.init(0, 1, true));
  EXPECT_FALSE(crc.init(8, 0x100, false));
  EXPECT_FALSE(crc.valid());  // a failed init leaves the record as it was
  EXPECT_TRUE(crc.init(32, 0xFFFFFFFF, false));
  EXPECT_FALSE(crc.init(CRC64_ISO, true));
  EXPECT_FALSE(crc.init(CRC64_ECMA_182, false));
  EXPECT_TRUE(crc.valid());  // still the previous routine
  crc.Clear();
  EXPECT_THROW(crc.update(kCheck, 9, 0), EInvalidOpException);
}

TEST(CrcEngine, CatalogueCheckValues) {
  struct Case {
    const char* name;
    TCrcStyle style;
    bool le;
    uint32_t init, xorout, check;
  } cases[] = {
      {"CRC-32", CRC32_IEEE, true, 0xFFFFFFFF, 0xFFFFFFFF, 0xCBF43926},
      {"CRC-32C", CRC32C, true, 0xFFFFFFFF, 0xFFFFFFFF, 0xE3069283},
      {"CRC-16/ARC", CRC16_IBM, true, 0, 0, 0xBB3D},
      {"CRC-16/CCITT-FALSE", CRC16_CCITT, false, 0xFFFF, 0, 0x29B1},
      {"CRC-32/BZIP2", CRC32_IEEE, false, 0xFFFFFFFF, 0xFFFFFFFF, 0xFC891918},
      {"CRC-8/SMBUS", CRC8_CCIT, false, 0, 0, 0xF4},
  };
  for (const Case& c : cases) {
    const TCrcStyleInfo info = crc_style_info(c.style);
    EXPECT_EQ(run_crc(info.bits, static_cast<uint32_t>(info.normal_poly), c.le, c.init, kCheck, 9) ^ c.xorout, c.check)
        << c.name;
  }
  // The MSB-first register form of the CCITT start value.
  EXPECT_EQ(crc_msb_to_register(0xFFFF, 16), 0x0000FFFFu);
}

TEST(CrcEngine, MatchesCrcmod) {
  struct Case {
    int bits;
    uint32_t poly;
    bool le;
    uint32_t init, expected;
  } cases[] = {
// From python crcmod.mkCrcFun(poly, initCrc, rev, xorOut=0) over "123456789".
    {8, 0x7, false, 0x0, 0xF4},
    {8, 0x7, false, 0xFF, 0xFB},
    {8, 0x7, true, 0x0, 0x20},
    {8, 0x7, true, 0xFF, 0xD0},
    {8, 0x31, false, 0x0, 0xA2},
    {8, 0x31, false, 0xFF, 0xF7},
    {8, 0x31, true, 0x0, 0xA1},
    {8, 0x31, true, 0xFF, 0xB},
    {8, 0xD5, false, 0x0, 0xBC},
    {8, 0xD5, false, 0xFF, 0x7C},
    {8, 0xD5, true, 0x0, 0x7C},
    {8, 0xD5, true, 0xFF, 0x7F},
    {8, 0x1D, false, 0x0, 0x37},
    {8, 0x1D, false, 0xFF, 0xB4},
    {8, 0x1D, true, 0x0, 0x56},
    {8, 0x1D, true, 0xFF, 0x97},
    {8, 0x9B, false, 0x0, 0xEA},
    {8, 0x9B, false, 0xFF, 0xDA},
    {8, 0x9B, true, 0x0, 0x25},
    {8, 0x9B, true, 0xFF, 0x29},
    {16, 0x8005, false, 0x0, 0xFEE8},
    {16, 0x8005, false, 0xFFFF, 0xAEE7},
    {16, 0x8005, true, 0x0, 0xBB3D},
    {16, 0x8005, true, 0xFFFF, 0x4B37},
    {16, 0x1021, false, 0x0, 0x31C3},
    {16, 0x1021, false, 0xFFFF, 0x29B1},
    {16, 0x1021, true, 0x0, 0x2189},
    {16, 0x1021, true, 0xFFFF, 0x6F91},
    {16, 0x8BB7, false, 0x0, 0xD0DB},
    {16, 0x8BB7, false, 0xFFFF, 0x8E3C},
    {16, 0x8BB7, true, 0x0, 0x39EE},
    {16, 0x8BB7, true, 0xFFFF, 0xDE94},
    {16, 0x3D65, false, 0x0, 0x3D48},
    {16, 0x3D65, false, 0xFFFF, 0xBBB6},
    {16, 0x3D65, true, 0x0, 0x157D},
    {16, 0x3D65, true, 0xFFFF, 0x6A1C},
    {16, 0x589, false, 0x0, 0x7F},
    {16, 0x589, false, 0xFFFF, 0xCDA6},
    {16, 0x589, true, 0x0, 0xCAB0},
    {16, 0x589, true, 0xFFFF, 0x5103},
    {24, 0x5D6DCB, false, 0x0, 0xB0C390},
    {24, 0x5D6DCB, false, 0xFFFFFF, 0xCAE6B7},
    {24, 0x5D6DCB, true, 0x0, 0x347C4F},
    {24, 0x5D6DCB, true, 0xFFFFFF, 0xD0D811},
    {24, 0x864CFB, false, 0x0, 0xCDE703},
    {24, 0x864CFB, false, 0xFFFFFF, 0xC3A394},
    {24, 0x864CFB, true, 0x0, 0x9AAC54},
    {24, 0x864CFB, true, 0xFFFFFF, 0x738E24},
    {32, 0x4C11DB7, false, 0x0, 0x89A1897F},
    {32, 0x4C11DB7, false, 0xFFFFFFFF, 0x376E6E7},
    {32, 0x4C11DB7, true, 0x0, 0x2DFD2D88},
    {32, 0x4C11DB7, true, 0xFFFFFFFF, 0x340BC6D9},
    {32, 0x1EDC6F41, false, 0x0, 0xC052A8C8},
    {32, 0x1EDC6F41, false, 0xFFFFFFFF, 0xFABBF0EA},
    {32, 0x1EDC6F41, true, 0x0, 0x58E3FA20},
    {32, 0x1EDC6F41, true, 0xFFFFFFFF, 0x1CF96D7C},
    {32, 0x741B8CD7, false, 0x0, 0x85A3197},
    {32, 0x741B8CD7, false, 0xFFFFFFFF, 0x2EB14879},
    {32, 0x741B8CD7, true, 0x0, 0xA55CF835},
    {32, 0x741B8CD7, true, 0xFFFFFFFF, 0xD2C22F51},
    {32, 0x814141AB, false, 0x0, 0x3010BF7F},
    {32, 0x814141AB, false, 0xFFFFFFFF, 0xD844F3FD},
    {32, 0x814141AB, true, 0x0, 0x17015491},
    {32, 0x814141AB, true, 0xFFFFFFFF, 0x56337E86},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_crc(c.bits, c.poly, c.le, c.init, kCheck, 9), c.expected)
        << c.bits << " bits poly " << std::hex << c.poly << (c.le ? " lsb-first" : " msb-first");
  }
}

TEST(CrcEngine, EveryStyleMatchesBitwiseModel) {
  const std::vector<uint8_t> data = test_bytes(103);
  for (int s = CRC1; s <= CRC32Q; ++s) {
    const TCrcStyleInfo info = crc_style_info(static_cast<TCrcStyle>(s));
    const auto poly = static_cast<uint32_t>(info.normal_poly);
    for (bool le : {false, true}) {
      const uint32_t init = 0x5A5A5A5Au & (info.bits == 32 ? 0xFFFFFFFFu : (1u << info.bits) - 1);
      EXPECT_EQ(run_crc(info.bits, poly, le, init, data.data(), data.size()),
                bitwise_crc(info.bits, poly, le, init, data.data(), data.size()))
          << "style " << s << (le ? " lsb-first" : " msb-first");
    }
  }
}

TEST(CrcEngine, ChainedPiecesEqualOneCall) {
  const std::vector<uint8_t> data = test_bytes(1000);
  for (bool le : {false, true}) {
    TFastCrc crc;
    ASSERT_TRUE(crc.init(CRC24, le));
    const uint32_t whole = crc.update(data.data(), 1000, 0x1234);
    uint32_t r = 0x1234;
    size_t offset = 0;
    for (size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{0}, size_t{5}, size_t{989}}) {
      r = crc.update(data.data() + offset, static_cast<intptr_t>(n), r);
      offset += n;
    }
    EXPECT_EQ(r, whole);
  }
}

TEST(CrcEngine, TablesAreSharedPerParameters) {
  TFastCrc a, b, c;
  ASSERT_TRUE(a.init(CRC16_DNP, false));
  const int size_after_first = crc_table_cache_size();
  ASSERT_TRUE(b.init(CRC16_DNP, false));
  EXPECT_EQ(crc_table_cache_size(), size_after_first);
  EXPECT_EQ(a.pCrcTable, b.pCrcTable);
  ASSERT_TRUE(c.init(16, 0x3D65, true));  // same polynomial, other order
  EXPECT_NE(c.pCrcTable, a.pCrcTable);
}

TEST(CrcEngine, ConcurrentInitsBuildOneTable) {
  const int before = crc_table_cache_size();
  std::vector<const uint32_t*> tables(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < tables.size(); ++i) {
    threads.emplace_back([&tables, i] {
      TFastCrc crc;
      if (crc.init(13, 0x1234, true)) tables[i] = crc.pCrcTable;  // parameters no other test uses
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(crc_table_cache_size(), before + 1);
  for (const uint32_t* t : tables) EXPECT_EQ(t, tables[0]);
}

TEST(CrcEngine, Sse42RoutineEqualsTableRoutineForEveryLength) {
  if (!crc_sse42_available()) GTEST_SKIP() << "processor without SSE4.2";
  TFastCrc hw;
  ASSERT_TRUE(hw.init(CRC32C, true));
  EXPECT_EQ(hw.Fcrcfunc, &crc_update_sse42);
  Tcrctable32 table;
  table.init(32, 0x82F63B78, true);
  TFastCrc sw;
  sw.Fcrcfunc = crc_update_table;
  sw.pCrcTable = &table.table[0][0];
  const std::vector<uint8_t> data = test_bytes(4096 + 3);
  for (size_t len = 0; len <= 4096; ++len) {
    const uint8_t* p = data.data() + (len % 4);  // vary the alignment too
    ASSERT_EQ(hw.update(p, static_cast<intptr_t>(len), 0xFFFFFFFF), sw.update(p, static_cast<intptr_t>(len), 0xFFFFFFFF))
        << "length " << len;
  }
}

TEST(Crc32Hash, DefaultIsMsbFirstWithoutInversion) {
  auto h = TCRC32::Create("crc-32");
  const std::vector<uint8_t> digest = h->hash(std::string_view("abc"));
  EXPECT_EQ(digest, (std::vector<uint8_t>{0x2C, 0x17, 0x39, 0x8C}));
  EXPECT_EQ(h->hash_bitsize(), 32);
  EXPECT_EQ(h->getoid(), (std::vector<uint8_t>{0x2B, 0x06, 0x01, 0x04, 0x01, 0xDA, 0x47, 0x0E, 0x01}));
}

TEST(Crc32Hash, LsbFirstAndStartValue) {
  // With le set and a start of all ones, inverting the digest gives zlib's CRC-32.
  auto h = TCRC32::FastCreate(0xFFFFFFFF);
  EXPECT_EQ(h->hash_name(), "");
  h->set_le(true);
  const std::vector<uint8_t> d = h->hash(std::span<const uint8_t>(kCheck));
  const uint32_t reg = d[0] | (d[1] << 8) | (d[2] << 16) | (uint32_t{d[3]} << 24);
  EXPECT_EQ(reg ^ 0xFFFFFFFF, 0xCBF43926u);
}

TEST(Crc32Hash, FinishWithoutDataWritesZero) {
  auto h = TCRC32::Create();
  uint8_t digest[4] = {1, 2, 3, 4};
  h->Finish(digest);
  EXPECT_EQ(std::memcmp(digest, "\0\0\0\0", 4), 0);
}

}  // namespace
}  // namespace qel
