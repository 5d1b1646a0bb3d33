// The hash registry (lookup by name and by object identifier) and the
// one-call digests (SHA-1 of files and texts, the standalone MD5).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/crypto_hashes.h"
#include "crypto/crypto_hashes_dictionnary.h"
#include "crypto/crypto_hashes_shortcuts.h"
#include "test_bytes.h"

namespace qel {
namespace {

std::string hex_digest(IHash& h, std::string_view data) {
  std::vector<uint8_t> d = h.hash(data);
  return test::to_hex(d);
}

TEST(HashRegistry, FindByName) {
  struct {
    const char* name;
    bool found;
    const char* hash_name;
    int32_t bits;
    const char* digest_of_abc;  // empty: not checked
  } cases[] = {
      {"sha256", true, "sha256", 256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"SHA256", true, "sha256", 256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha224", true, "sha224", 224, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {"sha512-224", true, "sha512-224", 224, "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa"},
      {"Sha512-256", true, "sha512-256", 256, "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
      {"sha384", true, "sha384", 384, ""},
      {"md5", true, "md5", 128, "900150983cd24fb0d6963f7d28e17f72"},
      {"sha1", true, "sha1", 160, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"rmd160", true, "rmd160", 160, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
      {"crc-32", true, "crc-32", 32, ""},
      {"haval256.5", true, "haval256.5", 256, ""},
      {"HAVAL128.3", true, "haval128.3", 128, ""},
      {"sha-256", false, "", 0, ""},
      {"", false, "", 0, ""},
      {"sha256 ", false, "", 0, ""},
      {"haval256.6", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    IHashPtr h = std::make_shared<TMD5>();  // must be cleared on failure
    EXPECT_EQ(find_hash(c.name, h), c.found) << c.name;
    if (!c.found) {
      EXPECT_EQ(h, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(h, nullptr) << c.name;
    EXPECT_EQ(h->hash_name(), c.hash_name);
    EXPECT_EQ(h->hash_bitsize(), c.bits);
    if (*c.digest_of_abc != 0) {
      EXPECT_EQ(hex_digest(*h, "abc"), c.digest_of_abc) << c.name;
    }
  }
  IHashPtr haval;
  ASSERT_TRUE(find_hash("haval256.5", haval));
  auto* as_haval = dynamic_cast<THaval*>(haval.get());
  ASSERT_NE(as_haval, nullptr);
  EXPECT_EQ(as_haval->passes(), 5);
}

TEST(HashRegistry, FindByObjectIdentifier) {
  struct {
    std::vector<uint8_t> oid;
    const char* hash_name;  // nullptr: not found
  } cases[] = {
      {{0x2B, 0x0E, 0x03, 0x02, 0x1A}, "sha1"},
      {{0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x00}, nullptr},
      {{}, nullptr},
      {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, "sha256"},
      {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x05}, "sha512-224"},
      {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05}, "md5"},
      {{0x2B, 0x06, 0x01, 0x04, 0x01, 0xDA, 0x47, 0x0E, 0x01}, "crc-32"},
      {{0x2B, 0x24, 0x03, 0x02, 0x02}, "rmd128"},
      {{0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0x8D, 0x39, 0x02, 0x01, 0x01, 0x0F}, "haval256.5"},
      {{0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0x8D, 0x39, 0x02, 0x01, 0x01, 0x06}, "haval128.4"},
      {{0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0x8D, 0x39, 0x02, 0x01, 0x01, 0x10}, nullptr},
  };
  for (const auto& c : cases) {
    IHashPtr h;
    EXPECT_EQ(find_hash_by_oid(c.oid, h), c.hash_name != nullptr) << test::to_hex(c.oid);
    if (c.hash_name == nullptr) {
      EXPECT_EQ(h, nullptr);
    } else {
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(h->hash_name(), c.hash_name);
    }
  }
}

TEST(HashRegistry, RegistrationOrderAndIdentity) {
  const auto classes = hash_list().classes();
  ASSERT_EQ(classes.size(), 7u);
  EXPECT_EQ(classes[0], hash_class<TCRC32>());
  EXPECT_EQ(classes[1], hash_class<TMD5>());
  EXPECT_EQ(classes[4], hash_class<TSha512>());
  EXPECT_EQ(classes[6], hash_class<THaval>());

  THashList list;
  EXPECT_TRUE(list.registerHash(hash_class<TMD5>()));
  EXPECT_FALSE(list.registerHash(hash_class<TMD5>()));
  EXPECT_EQ(list.classes().size(), 1u);
  EXPECT_FALSE(list.unregisterHash(hash_class<TSha1>()));
  IHashPtr h;
  EXPECT_FALSE(list.find("sha1", h));
  EXPECT_TRUE(list.find("md5", h));
  EXPECT_TRUE(list.unregisterHash(hash_class<TMD5>()));
  EXPECT_FALSE(list.find("md5", h));
}

TEST(DigestShortcuts, StandaloneMd5) {
  // The test suite of RFC 1321.
  struct {
    const char* text;
    const char* md5;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    uint8_t d[16];
    md5_buffer(c.text, static_cast<int32_t>(std::strlen(c.text)), d);
    EXPECT_EQ(test::to_hex(std::vector<uint8_t>(d, d + 16)), c.md5) << c.text;
  }
  // Lengths around the padding boundary and split feeding, against the MD5 object.
  const std::vector<uint8_t> data = test::test_bytes(300);
  auto object = TMD5::Create();
  for (int len : {55, 56, 63, 64, 65, 119, 120, 128, 300}) {
    uint8_t one[16], pieces[16];
    md5_buffer(data.data(), len, one);
    TMD5Context ctx;
    md5_init(ctx);
    for (int pos = 0, step = 1; pos < len; pos += step, step = step * 2 + 1) {
      md5_update(ctx, data.data() + pos, std::min(step, len - pos));
    }
    md5_final(ctx, pieces);
    const std::vector<uint8_t> want = object->hash(std::span<const uint8_t>(data.data(), static_cast<size_t>(len)));
    EXPECT_EQ(std::vector<uint8_t>(one, one + 16), want) << len;
    EXPECT_EQ(std::vector<uint8_t>(pieces, pieces + 16), want) << len;
  }
  TMD5Context ctx;
  md5_init(ctx);
  EXPECT_THROW(md5_update(ctx, data.data(), -1), EArgumentOutOfRangeException);

  // md5_transform is the bare compression function: one padded block of "abc".
  uint32_t state[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
  uint32_t block[16] = {0x80636261};
  block[14] = 24;
  md5_transform(state, block);
  EXPECT_EQ(state[0], 0x98500190u);
}

TEST(DigestShortcuts, Sha1OfTextsAndFilesSha256OfFiles) {
  EXPECT_EQ(sha1_text_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1_text_hex("\u00e9"), "bf15be717ac1b080b4f1c456692825891ff5073d") << "digests the UTF-8 bytes C3 A9";
  EXPECT_EQ(sha1_text_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");

  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qel_sha1_shortcut_test";
  std::filesystem::create_directories(dir);
  const std::string empty = (dir / "empty.bin").string(), big = (dir / "big.bin").string();
  std::ofstream(empty, std::ios::binary).close();
  {
    // More than three read chunks, ending inside one.
    const std::vector<uint8_t> data = test::test_bytes(200000);
    std::ofstream(big, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), 200000);
  }
  EXPECT_EQ(sha1_file_hex(empty), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1_file_hex(big), "33921ef75be7378ee3fd0d93d918624d9432c4a6");
  EXPECT_EQ(sha1_file_digest(big).size(), 20u);
  // SHA-256 values from Python's hashlib over the same bytes.
  EXPECT_EQ(sha256_file_hex(empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_file_hex(big), "b253ef43290a1ce00573b699066b9692ffe478d37e8073c75e3eede7f71dc3ea");
  EXPECT_THROW(sha256_file_hex((dir / "missing.bin").string()), EStreamError);
  EXPECT_THROW(sha1_file_hex((dir / "missing.bin").string()), EStreamError);
  EXPECT_THROW(sha1_file_hex(dir.string()), EStreamError) << "a folder is no file";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qel
