// What every hash object shares: creation by name and OID, the two states and
// their errors, finalize forms, DER DigestInfo, folds, hex/Base64 results,
// streams and the sampled file fingerprint.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

#include "core/rtl_stream.h"
#include "crypto/crypto_hashes.h"
#include "os/iostream_classes.h"
#include "test_bytes.h"

namespace qel {
namespace {

using test::test_bytes;
using test::to_hex;

std::string exception_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const EHashException& e) {
    return e.what();
  }
  return "(nothing raised)";
}

TEST(HashObject, CreateByName) {
  EXPECT_EQ(Tsha2::Create()->hash_name(), "sha256");
  EXPECT_EQ(Tsha2::Create()->hash_bitsize(), 256);
  EXPECT_EQ(Tsha2::Create("224")->hash_name(), "sha224");
  EXPECT_EQ(TSha512::Create("sha512-224")->hash_bitsize(), 224);
  EXPECT_EQ(TSha512::Create("256")->hash_name(), "sha512-256");
  EXPECT_EQ(TRipeMD::Create()->hash_name(), "rmd160");
  EXPECT_EQ(Tsha2::Create()->hash_state(), hashstate_burned);
  EXPECT_EQ(exception_text([] { Tsha2::Create("SHA256"); }),
            "The hash method \"SHA256\" is unsupported by this object.");
  EXPECT_EQ(exception_text([] { TMD5::Create("999"); }), "The hash method \"999\" is unsupported by this object.");
}

TEST(HashObject, CreateByOid) {
  const std::vector<uint8_t> rmd128 = {0x2B, 0x24, 0x03, 0x02, 0x02};
  EXPECT_EQ(TRipeMD::Create_OID(rmd128)->hash_name(), "rmd128");
  EXPECT_EQ(TRipeMD::Create_OID({})->hash_name(), "rmd160");
  const std::vector<uint8_t> unknown = {0x2B, 0x06, 0x01};
  EXPECT_EQ(exception_text([&] { TRipeMD::Create_OID(unknown); }),
            "The hash method \"1.3.6.1\" is unsupported by this object.");
  const std::vector<uint8_t> longer = {0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x00};
  EXPECT_THROW(TSha1::Create_OID(longer), EHashException);
}

TEST(HashObject, GetoidFollowsTheAlgorithmInForce) {
  EXPECT_EQ(TSha512::Create("sha384")->getoid(),
            (std::vector<uint8_t>{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}));
  EXPECT_EQ(TRipeMD::Create("rmd128")->getoid(), (std::vector<uint8_t>{0x2B, 0x24, 0x03, 0x02, 0x02}));
  EXPECT_EQ(TMD5::Create()->getoid(), (std::vector<uint8_t>{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05}));
}

TEST(HashObject, DerDigestInfo) {
  const std::vector<uint8_t> der = TSha1::Create()->hash(std::string_view("abc"), true);
  ASSERT_EQ(der.size(), 35u);
  const std::vector<uint8_t> head = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                     0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), der.begin()));
  EXPECT_EQ(to_hex(std::vector<uint8_t>(der.begin() + 15, der.end())), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // The largest case: SHA-512, 83 bytes, the same shape openssl puts in signatures.
  const std::vector<uint8_t> der512 = TSha512::Create()->hash(std::string_view("abc"), true);
  ASSERT_EQ(der512.size(), 83u);
  EXPECT_EQ(to_hex(std::vector<uint8_t>(der512.begin(), der512.begin() + 19)),
            "3051300d060960864801650304020305000440");
}

TEST(HashObject, FinalizeForms) {
  auto md5 = TMD5::Create();
  md5->Init();
  md5->Update("abc", 3);
  uint8_t four[8] = {};
  EXPECT_EQ(md5->finalize(four, 4), 16);
  EXPECT_EQ(to_hex(std::vector<uint8_t>(four, four + 8)), "9001509800000000");

  md5->Update("abc", 3);
  std::vector<uint8_t> all = {1, 2, 3};
  EXPECT_EQ(md5->finalize(all), 16);
  EXPECT_EQ(to_hex(all), "900150983cd24fb0d6963f7d28e17f72");

  uint8_t digest[16];
  EXPECT_EQ(md5->hash("abc", 3, digest), 16);
  EXPECT_EQ(to_hex(std::vector<uint8_t>(digest, digest + 16)), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(HashObject, StatesAndErrors) {
  auto md5 = TMD5::Create();
  md5->Init();
  EXPECT_EQ(md5->hash_state(), hashstate_initialized);
  uint8_t digest[16];
  md5->Finish(digest);
  EXPECT_EQ(md5->hash_state(), hashstate_burned);
  EXPECT_EQ(exception_text([&] { md5->Finish(digest); }), "Can't finish an uninitialized hash");
  // Update after Finish silently starts a new digest.
  md5->Update("abc", 3);
  EXPECT_EQ(md5->hex_string(), "900150983cd24fb0d6963f7d28e17f72");
  // Init during a computation starts over.
  md5->Update("zzz", 3);
  md5->Init();
  md5->Update("abc", 3);
  EXPECT_EQ(md5->hex_string(), "900150983cd24fb0d6963f7d28e17f72");
  // Burn discards; burning twice is harmless.
  md5->Update("abc", 3);
  md5->Burn();
  md5->Burn();
  EXPECT_EQ(md5->hash_state(), hashstate_burned);
}

TEST(HashObject, FastCreateHasSizeButNoName) {
  auto md5 = TMD5::FastCreate();
  EXPECT_EQ(md5->hash_name(), "");
  EXPECT_EQ(md5->hash_bitsize(), 128);
  EXPECT_EQ(md5->hash_AsHex(std::string_view("abc")), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(HashObject, Folds) {
  auto md5 = TMD5::Create();
  struct Case {
    int width;
    uint64_t expected;
  } cases[] = {{64, 0x75322560a9692280ULL}, {32, 0xc3f87493}, {16, 0x653e}, {8, 0x74}};
  for (const Case& c : cases) {
    md5->Init();
    md5->Update("abc", 3);
    uint64_t got = 0;
    switch (c.width) {
      case 64: got = md5->Finish64(); break;
      case 32: got = md5->Finish32(); break;
      case 16: got = md5->Finish16(); break;
      default: got = md5->Finish08(); break;
    }
    EXPECT_EQ(got, c.expected) << c.width;
  }
  // A 160-bit digest folds to 64 bits from its first 16 bytes only.
  auto sha1 = TSha1::Create();
  sha1->Init();
  sha1->Update("abc", 3);
  const uint64_t folded = sha1->Finish64();
  auto md_like = TSha1::Create();
  const std::vector<uint8_t> d = md_like->hash(std::string_view("abc"));
  uint64_t lo = 0, hi = 0;
  for (int i = 0; i < 8; ++i) {
    lo |= uint64_t{d[static_cast<size_t>(i)]} << (8 * i);
    hi |= uint64_t{d[static_cast<size_t>(8 + i)]} << (8 * i);
  }
  const uint64_t k = 0x9ddfea08eb382d69ULL;
  uint64_t t = (lo ^ hi) * k;
  t ^= t >> 47;
  uint64_t v = (hi ^ t) * k;
  v ^= v >> 47;
  v *= k;
  EXPECT_EQ(folded, v);
  // A digest narrower than the fold never reads past its end.
  auto crc = TCRC32::Create();
  crc->Init();
  crc->Update("abc", 3);
  EXPECT_EQ(crc->Finish64(), 0x8C39172CULL);
}

TEST(HashObject, HexAndBase64) {
  auto md5 = TMD5::Create();
  EXPECT_EQ(md5->hash_AsHex(std::string_view("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5->hash_AsHex(std::string_view("abc"), true), "900150983CD24FB0D6963F7D28E17F72");
  const std::vector<uint8_t> abc = {'a', 'b', 'c'};
  EXPECT_EQ(md5->hash_AsHex_rbs(std::span<const uint8_t>(abc)), "900150983cd24fb0d6963f7d28e17f72");
  // printf abc | openssl dgst -md5 -binary | base64
  EXPECT_EQ(md5->hash_AsB64(std::string_view("abc")), "kAFQmDzST7DWlj99KOF/cg==");
  EXPECT_EQ(md5->hash_AsB64(std::string_view("abc"), true), "kAFQmDzST7DWlj99KOF_cg==");
  md5->Update("abc", 3);
  EXPECT_EQ(md5->digest_string(), "kAFQmDzST7DWlj99KOF/cg==");
  // Text is hashed as its UTF-8 bytes.
  EXPECT_EQ(TSha1::Create()->hash_AsHex(std::string_view("\xC3\xA9")), "bf15be717ac1b080b4f1c456692825891ff5073d");
}

TEST(HashObject, StreamFeedsFromPositionToEnd) {
  const std::vector<uint8_t> data = test_bytes(200000);
  TMemoryStream stream(data);
  stream.SetPosition(1000);
  auto h = Tsha2::Create();
  const std::vector<uint8_t> from_stream = h->hash(stream);
  EXPECT_EQ(from_stream, h->hash(data.data() + 1000, static_cast<int64_t>(data.size() - 1000)));

  stream.SetPosition(10);
  h->Init();
  h->Update(stream, 70000);
  std::vector<uint8_t> limited;
  h->finalize(limited);
  EXPECT_EQ(limited, h->hash(data.data() + 10, 70000));
}

class FingerprintFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("qel_digest_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  std::filesystem::path dir_;
};

TEST_F(FingerprintFile, UpToOneMiBIsTheWholeFile) {
  const std::vector<uint8_t> data = test_bytes(1048576);
  auto h = Tsha2::Create();
  std::vector<uint8_t> digest;
  ASSERT_TRUE(h->hash_file(write("exact.bin", data), digest));
  EXPECT_EQ(digest, h->hash(std::span<const uint8_t>(data)));

  ASSERT_TRUE(h->hash_file(write("empty.bin", {}), digest));
  EXPECT_EQ(to_hex(digest), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(FingerprintFile, LargerFilesAreSampled) {
  const std::vector<uint8_t> data = test_bytes(1048577);
  auto h = Tsha2::Create();
  std::vector<uint8_t> digest;
  ASSERT_TRUE(h->hash_file(write("big.bin", data), digest));
  h->Init();
  h->Update(data.data(), 32768);
  h->Update(data.data() + 524288, 32768);
  h->Update(data.data() + 1015809, 32768);
  std::vector<uint8_t> expected;
  h->finalize(expected);
  EXPECT_EQ(digest, expected);
}

TEST_F(FingerprintFile, MissingFileGivesFalseAndEmptyDigest) {
  auto h = Tsha2::Create();
  std::vector<uint8_t> digest = {1, 2, 3};
  EXPECT_FALSE(h->hash_file((dir_ / "missing.bin").string(), digest));
  EXPECT_TRUE(digest.empty());
  EXPECT_FALSE(h->hash_file(dir_.string(), digest));  // a folder is no file
}

// The file is opened through the sharing rules: it reads beside other readers,
// never beside a writer (whose bytes could change under the samples), and not
// when another opener shares nothing.
TEST_F(FingerprintFile, SharingWithOtherOpeners) {
  const std::string path = write("shared.bin", test_bytes(4096));
  const struct {
    const char* other;
    EFileAccess access;
    EFileShareMode share;
    bool fingerprinted;
  } rows[] = {
      {"reader sharing reads", EFileAccess::read_access, EFileShareMode::share_allow_read, true},
      {"reader sharing all", EFileAccess::read_access, EFileShareMode::share_allow_all, true},
      {"writer sharing all", EFileAccess::rw_access, EFileShareMode::share_allow_all, false},
      {"writer sharing reads", EFileAccess::write_access, EFileShareMode::share_allow_read, false},
      {"reader sharing nothing", EFileAccess::read_access, EFileShareMode::share_deny, false},
  };
  auto h = Tsha2::Create();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.other);
    TQelFileStream other(path, r.access, r.share, EFileOpenMode::fom_open_existing, {}, 0);
    ASSERT_TRUE(other.opened());
    std::vector<uint8_t> digest;
    EXPECT_EQ(h->hash_file(path, digest), r.fingerprinted);
  }
  std::vector<uint8_t> digest;
  EXPECT_TRUE(h->hash_file(path, digest));  // every other opener is gone
}

}  // namespace
}  // namespace qel
