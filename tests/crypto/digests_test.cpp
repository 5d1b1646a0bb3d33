// The published digests against openssl dgst (and php for RIPEMD-128), the
// independence from how input is split, and the agreement of every compression
// routine variant with the portable one.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/cpu_info.h"
#include "crypto/crypto_hashes.h"
#include "crypto/crypto_hashes_compress.h"
#include "test_bytes.h"

namespace qel {
namespace {

using test::test_bytes;
using test::to_hex;

std::shared_ptr<THash> make_hash(const std::string& name) {
  if (name == "md5") return TMD5::Create(name);
  if (name == "sha1") return TSha1::Create(name);
  if (name == "sha224" || name == "sha256") return Tsha2::Create(name);
  if (name == "rmd160" || name == "rmd128") return TRipeMD::Create(name);
  return TSha512::Create(name);
}

struct Vector {
  const char* algorithm;
  size_t length;
  const char* hex;
};

// Inputs are test_bytes(length); expected values from `openssl dgst` (RIPEMD-128: php hash()).
const Vector kVectors[] = {
    {"md5", 0, "d41d8cd98f00b204e9800998ecf8427e"},
    {"md5", 55, "4595465c01dec157ffb9ebafba1ee679"},
    {"md5", 56, "f7c0093636749f6ac831144ac1901508"},
    {"md5", 63, "9f31debbb96f10e9c06813680f875e2b"},
    {"md5", 64, "04a04c27775f6b1b3877e839ab8c3112"},
    {"md5", 65, "19c25cb4bc2fc0be922bfcf13ba98680"},
    {"md5", 111, "cca199af9995f238a86022d5d6361823"},
    {"md5", 112, "017e74d68c9ed9811b965ecb4cb0f63c"},
    {"md5", 127, "c582ecdd1a3f63a8a45442a27e60c443"},
    {"md5", 128, "8ff20800540e0fe4cd6c5773aec4302b"},
    {"md5", 129, "7612e8216adce2083c2030e7ebf1a4f0"},
    {"md5", 10485760, "6ab96a661b980e2a4af1e5c4ff8c4e10"},
    {"sha1", 0, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"sha1", 55, "bb09f6f0c627b73e759a7dc0ffa194330d3b2137"},
    {"sha1", 56, "1b1671e53bbc80c449ba94d9e0ceaab6cbf7da17"},
    {"sha1", 63, "4fbef79fa40c5621fe6df08f13a0d0e9cd10f7d0"},
    {"sha1", 64, "b1cce6eb375322e8979092d444186c15c0106fa0"},
    {"sha1", 65, "3c2f5629b536c011af5c7d3455fdf050823b525a"},
    {"sha1", 111, "d13d837478db194d79888b8708bb1aa4bd4d473e"},
    {"sha1", 112, "f716871d9ab9084d20dd54ec45d01122710f70b2"},
    {"sha1", 127, "453118a4f444d9928d95aadfbb57fdb93d71dc32"},
    {"sha1", 128, "99222b7cc5d318b0c2bf6d0ffc005fe061630628"},
    {"sha1", 129, "2ef90986067ace97024761176524572ca878d294"},
    {"sha1", 10485760, "2f7776e7eccfb236c1172550adbabc49d127b039"},
    {"sha224", 0, "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
    {"sha224", 55, "cdbda85dd1ac015ac8680413d3f82baf40d6493084fb09750f69cb28"},
    {"sha224", 56, "7cebe96f2407895f07aea57eabbfda274ed84a137ac4a26331a016a3"},
    {"sha224", 63, "fb9345408677857d95595fa2f068d782228b424f753ad8991751f792"},
    {"sha224", 64, "867167b7ccfbd4995af899aac17f893a8249e9f6c4da584837f81b82"},
    {"sha224", 65, "f7c3ab4c4fa592dea48d67d6d76c1388f4308d24a602b26ee1f7f5b0"},
    {"sha224", 111, "07813857a6f7b6d230bed7f9895a929346ab84784f8b2abd7043c7d5"},
    {"sha224", 112, "9c276ffa0a6940b4ec43f79b5b4dc0338aadb10cf08ee0e4446a5409"},
    {"sha224", 127, "3eecf743f16c08d130a44c16134b130f25cd24ca974727e8c67f38d4"},
    {"sha224", 128, "735d6ba0b268d2f204e769f7c1afa6b6cf02a56dbfd6a426984835c6"},
    {"sha224", 129, "5c29f2daf07809bde2b30b8ef6a195803c37893bf795552d6831db40"},
    {"sha224", 10485760, "937473d57dd926449417512cc76b2fd50b391a1f6d7e9bf4bdc328b0"},
    {"sha256", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"sha256", 55, "b7bafebaf226e3f6eb1780cf59fc60c64b2366f7a6d783c518e580d538c09328"},
    {"sha256", 56, "571f094a3dd1b3876a5e81f738e05655378a604a623bde17b5ce6cf3bf55884f"},
    {"sha256", 63, "01dc2e92a757334179c46dc910c2581f8c5a3e9dbeb3ffb0a8664898e63dc864"},
    {"sha256", 64, "aedfc6f50cd9bbd5097b7078384f86010bd6c0a6de3abeeb616a8e6825dca5fb"},
    {"sha256", 65, "6ac5bd1a62b81498d1ddb9eccff70db3916749cc297b24ad1f0a7e5e191bf635"},
    {"sha256", 111, "f56cbe1b8b1ccbc17114331a3e6dbc788cedd2939dc17e02000b52da2a25255d"},
    {"sha256", 112, "c64c69080eb7951953d8ad1b78c7aaf184f4c7789c5034d416c8919850c7e72c"},
    {"sha256", 127, "d715677b60b6a0d8f39647452dd9261baf464cf47d96464c4e8c7be3dcecdfc9"},
    {"sha256", 128, "23cb206a4afee7f7aefd44014cc647175efa80733cf51cdb78aa80893bd63bf2"},
    {"sha256", 129, "84f82954e0ab804a2bbca79aa326af01c7f143d2e7ed0a634c2db02e0209088c"},
    {"sha256", 10485760, "f43229f04754120c292b8293666e69d55ace577e9f694cc4d1943f16c0dc280b"},
    {"sha384", 0, "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {"sha384", 55, "1b96853b1323da38bd6061b1980da06308932abda27b8790de8f3e6d9c5523ebbd022854591d41b614a6185168dcec48"},
    {"sha384", 56, "dd9c741a6d6b9a80837dcd321df32f07bba1b5010a41624a02af8063967a7e51dc4754c5c3f7e91b7b42c5828bd43746"},
    {"sha384", 63, "abc6a1a0f6e66978a0a23e6039f7ff26c6d085c1733acc21e35afa4fe33271c93ecd948e85fb90e18eda2aac94674445"},
    {"sha384", 64, "35c6f4d6b5501f61892a72baebcd04f2ddfd841f08b3c18f5e7f7ca378a59029a129cfbed7c197f9b121a328acd60204"},
    {"sha384", 65, "5fa6425c4ecdc364ea6fb855bd6ebffff6641fddb59d58ec5a780fca0968e49c7011b08bad44f296f52310d9d16cc1dc"},
    {"sha384", 111, "ee76fa70a1fe7fa8827f13244a0beae0df6380030ed3e59e0a9d35119107fd253cc3927ac790edf2c22b1ad0dfe1c9ed"},
    {"sha384", 112, "02d818513f4d13ed3c55d90bc5ee523dfc33d91a0d2e5ef583c6014b9797367f6e1e4d61bef5128b1846e8633c370cdb"},
    {"sha384", 127, "dd574f5849598afd78e6293e778ffeeacf7540da9ec8cd9ca307d4a3cdea5e10a1db7db0a39620dad0175d5adedba9af"},
    {"sha384", 128, "7e07643d9cfc0ba2bd7463fbb7265d4d1ad4b3e18ec26119c9423cf98fb0373c075663a05a4f65762891a7913221e49e"},
    {"sha384", 129, "8d6af97177bdcebe89e38f3f43db0bb07a85fb97ff8518b03fb1ac5bcd78e53d33b5d7bfc0887e58d3ec7d0ddd64129c"},
    {"sha384", 10485760, "78dd3a5b46c80dd29b1705ab11697b41d816006dc4a1fd5fde6efe8d1c38e78f5e941f091107aed4fdd75f5f34de6a98"},
    {"sha512", 0, "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {"sha512", 55, "e405be28553e2e92cccb7bb874170d995784f95fbb50f06d0f4c45c4311b4586f85471d174a18876c2ef66b8c13ed73b1a23860217ca8a81b2b3990f4d3c0a42"},
    {"sha512", 56, "bfa52ac47091a993c216d732ae5093b669bead0e430b4d346bd0eb2597ab4f953c7dde9bf51c006fd44832fb836f94812b2acdcc847364150262afae701b7c0f"},
    {"sha512", 63, "8d78bc3b83aed8ff7b3986607cd791b9086ba5a2155a9042fdfdc85a1fb04fb632c46ba8a84101f1b1f6593cf21aee234ab2d961200aaa4b0ead193300f9650e"},
    {"sha512", 64, "55a083e34c7586081d82f1e3d6895a858aefe4d78e08b90277b60d5930215c88f531e62cfc407012b77c2b7b4bd2b46bd671dce1ba78d2a7651f81802df72edd"},
    {"sha512", 65, "bdc34dec90be2bd60ed640e5c76e9890593c660c47d0110a4acc5de04363968fa153b13865324e9a4567d01a4b8d1907f8d2b0c0013989dea65d4ddf89d4e645"},
    {"sha512", 111, "c8aba812fff40529490c22c4845f2b75ecdb98e742fb5f8808173f2a9a92a9517135f06778c3142bc50c555e0948d4e43709fe3a796d769c8e76ef93ee469bb9"},
    {"sha512", 112, "f685c788a916b0345f55a88df16da5ddcd63cd59bf23fea8c2616e4187fa2fcfc084a05183db3d3e3dde5bff6ed7ff8570a6f64506c9b1c4274d6cdd23f7d167"},
    {"sha512", 127, "74c1e998faf0e6d8ec84a088f48e9422b7d9d738a10e9699589fcca70aa3572e6b6a90f3a3bb7f0b037b377a549233548b02313280dcb275aeebc35a72fff72f"},
    {"sha512", 128, "79ebe2de4084e761d7773280d69a11916fc50bed47a8ea8b49f10b66954d3dd361352a60fd0c79899937dbc50393eece718e8bbed110191bf1dfc19a08cfdc94"},
    {"sha512", 129, "479548f1b53ec30f2f82f8ae3b731a087cf8b4828b840888e4d0fb732e4836180d3fcc43a5641ebb7c4237556579dee75ac9481d887e67305f85f38c911664d6"},
    {"sha512", 10485760, "ef093f86f90215c707f556e471bc80722769c84f94e8372d55179d0501f50dc5031ef94a57d7d70c9b705929cc538a283bba1a4168b213cef45bd5b32aafa890"},
    {"sha512-224", 0, "6ed0dd02806fa89e25de060c19d3ac86cabb87d6a0ddd05c333b84f4"},
    {"sha512-224", 55, "8170c8c6463941a2b3263fb7e432414332eab962a92ae6fc685f31ff"},
    {"sha512-224", 56, "84ec6e7089e9c680151ab852cc97b6235ee01ee7be993f6f83ecf337"},
    {"sha512-224", 63, "a87fb2e8bcac95ad358cd71982cf29edc300b013dbd929c9fcc02f80"},
    {"sha512-224", 64, "5e57c0d876ce80b96dba1c141d99a43e36a0d94da91ccc1fb33bfb74"},
    {"sha512-224", 65, "bbb27d63fa559177a95a66caaf5ab3a2761bdc54e82f1672283942a1"},
    {"sha512-224", 111, "f9937a03ea29ffafe52d9ce04d984bc6882254191b6b5ad29387d8d7"},
    {"sha512-224", 112, "3f77eeb69f9d795457ae7e8df353cd13b586908db9cd62e9f603d976"},
    {"sha512-224", 127, "9e6345e756f90e74adf587f71fd84b02689aa027a484571e4380f047"},
    {"sha512-224", 128, "00f6e86018da847757a7a76e0f6925580bc159383cad4fc2e60c97bb"},
    {"sha512-224", 129, "e96892e479cb835855b54fa774413a3331c5bf86ff393fdc49bcc2bd"},
    {"sha512-224", 10485760, "a8d6714b310c1f05cd6cfc345fbd06eb94d35fd44851dd11f79bb37a"},
    {"sha512-256", 0, "c672b8d1ef56ed28ab87c3622c5114069bdd3ad7b8f9737498d0c01ecef0967a"},
    {"sha512-256", 55, "56c9340fd4a19a3d2b5747de04a7621add41d57c0da4a975c7a2bfeb1a6abed5"},
    {"sha512-256", 56, "fcd3dbdde3e6d35a1489037199528d29029a6e76f65442c21189f3c018cae124"},
    {"sha512-256", 63, "04209a63032aa958418a91d22ecf8f7085273de3c93ec0ef5830d5af6152aab9"},
    {"sha512-256", 64, "ac096daa12fa67f1ec50948ee420e2853d77f070c87480a4b83b9f25dada856a"},
    {"sha512-256", 65, "848d50d0c7fccb0f5b8827de03111ee23b78749ef16df4d51dcd0c1480799a3c"},
    {"sha512-256", 111, "9fc518af785926198b5ee6bad21f4e5cd89a6c8c524fa57c40a7c3b60bb63fd8"},
    {"sha512-256", 112, "d697562541a1fc4c2d9bb7b42441698189ba138fbc6c66a0acb3f94d76e40ecd"},
    {"sha512-256", 127, "a88b658f2e6f24785cb20f16c749cb21aff427a44a6b28ff89b829ede78e4789"},
    {"sha512-256", 128, "8c6dc18cc09f9cbc04b23e00ff59f6ba48f0e169cd5e930d66277da5cc52b8d3"},
    {"sha512-256", 129, "d5e2ff8130a304d28465cc3661da2fe05fd165621e8c356f7518be469dfd32e2"},
    {"sha512-256", 10485760, "ca6d51e25e4ed66ceec328609a4111f293f0e94f5bf99db266016693bbadb289"},
    {"rmd160", 0, "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
    {"rmd160", 55, "18204812fda316a7488f772243a93e6beddd2be5"},
    {"rmd160", 56, "74933b8b246d778772ab1106f23d8114567aa467"},
    {"rmd160", 63, "9fc60b074bf27148010ff84a8d70aea6da9bfd78"},
    {"rmd160", 64, "9e7ceeb37eb154982e58acc296bdf5c0d1521971"},
    {"rmd160", 65, "3103c6acf5f9beaa31d29182fb40a49a11c36a2a"},
    {"rmd160", 111, "6111ff31045a7ca39029341408f5565163768561"},
    {"rmd160", 112, "ce5fd14b25a1d4faf6312722588c0c01e7a5ed1e"},
    {"rmd160", 127, "a98c5498972ad05b4f7a04e0b522a3b020b9ba14"},
    {"rmd160", 128, "9cae728a9eb528ebc0cd1ff0b98cd0d326ddee22"},
    {"rmd160", 129, "0c8802284f943093d23085f9f3fc573c88d5b549"},
    {"rmd160", 10485760, "7a7885347c5b27c9fc427cbd6674ca4d7aaa8bd0"},
    {"rmd128", 0, "cdf26213a150dc3ecb610f18f6b38b46"},
    {"rmd128", 55, "c6e729dd8971ccd5b4fe71a4f67a0d34"},
    {"rmd128", 56, "4b0c3ebc6f4ad5219ca2b82ee70c9817"},
    {"rmd128", 63, "e987ede4de98a4c9b3a8d3e0901d0f49"},
    {"rmd128", 64, "8eeae9908980b6fa4dde61bcb888226b"},
    {"rmd128", 65, "40bbd4a53a6dc3c88f21075917156016"},
    {"rmd128", 111, "901a122da12939039779e1d93377f59c"},
    {"rmd128", 112, "ffb18f594ee1d191b461e920e02a411d"},
    {"rmd128", 127, "2246b3227b3e5316c8b93ba7a6cadc4c"},
    {"rmd128", 128, "737363994dd510043066e9870fb153fc"},
    {"rmd128", 129, "128937beb39cd625554ed3db160270b2"},
    {"rmd128", 10485760, "0a6629327572132df481870618594c0f"},
};

TEST(Digests, MatchOutsideToolsForBoundaryLengthsAndTenMiB) {
  const std::vector<uint8_t> big = test_bytes(10 * 1024 * 1024);
  for (const Vector& v : kVectors) {
    auto h = make_hash(v.algorithm);
    const std::vector<uint8_t> digest = h->hash(big.data(), static_cast<int64_t>(v.length));
    EXPECT_EQ(to_hex(digest), v.hex) << v.algorithm << " over " << v.length << " bytes";
  }
}

TEST(Digests, PublishedTextVectors) {
  struct Case {
    const char* algorithm;
    const char* text;
    const char* hex;
  } cases[] = {
      {"md5", "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"md5", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"md5", "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {"sha1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha1", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha224", "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {"sha384", "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {"sha512", "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
       "454d4423643ce80e2a9ac94fa54ca49f"},
      {"sha512-224", "abc", "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa"},
      {"sha512-256", "abc", "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
      {"rmd160", "abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
      {"rmd128", "", "cdf26213a150dc3ecb610f18f6b38b46"},
      {"rmd128", "abc", "c14a12199c66e4ba84636b0f69144c77"},
      {"rmd128", "message digest", "9e327b3d6e523062afc1132d7df9d1b8"},
      {"rmd128", "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "3f45ef194732c2dbb2c4a2c769795fa3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(make_hash(c.algorithm)->hash_AsHex(std::string_view(c.text)), c.hex) << c.algorithm << " " << c.text;
  }
}

TEST(Digests, DigestSizes) {
  struct Case {
    const char* algorithm;
    size_t bytes;
  } cases[] = {{"md5", 16},        {"sha1", 20},   {"sha224", 28},     {"sha256", 32},     {"sha384", 48},
               {"sha512", 64},     {"rmd128", 16}, {"rmd160", 20},     {"sha512-224", 28}, {"sha512-256", 32}};
  for (const Case& c : cases) EXPECT_EQ(make_hash(c.algorithm)->hash(std::string_view("x")).size(), c.bytes) << c.algorithm;
}

// Feeding in pieces gives the digest of the whole, whatever the cut points:
// pieces that fill a partial buffer exactly, cross block ends, or are empty.
TEST(Digests, SplitFeedingEqualsOneCall) {
  const std::vector<uint8_t> data = test_bytes(1000);
  const std::vector<std::vector<size_t>> splits = {
      {100, 28}, {1, 63, 64}, {63, 1, 0, 65}, {127, 1, 128, 1}, {5, 7, 11, 13, 17, 19, 23, 29, 31, 37}, {999, 1}};
  for (const char* name : {"md5", "sha1", "sha256", "sha512", "sha384", "rmd128", "rmd160"}) {
    for (const auto& split : splits) {
      size_t total = 0;
      auto pieces = make_hash(name);
      pieces->Init();
      for (size_t n : split) {
        pieces->Update(data.data() + total, static_cast<int64_t>(n));
        total += n;
      }
      std::vector<uint8_t> got;
      pieces->finalize(got);
      EXPECT_EQ(got, make_hash(name)->hash(data.data(), static_cast<int64_t>(total))) << name << " total " << total;
    }
  }
}

TEST(Digests, UpdateWithNothingChangesNothing) {
  auto h = Tsha2::Create();
  h->Init();
  h->Update("ab", 2);
  h->Update("zz", 0);
  h->Update("zz", -5);
  h->Update("c", 1);
  EXPECT_EQ(h->hex_string(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Every routine variant this processor can run leaves the same state as the
// portable one, for many blocks per call and for blocks at odd addresses.
TEST(Digests, CompressionVariantsAgreeWithPortable) {
  const uint64_t cpu = cpu_features();
  const std::vector<uint8_t> storage = test_bytes(128 * 37 + 1);
  const uint8_t* odd = storage.data() + 1;
  struct V32 {
    const char* name;
    TCompress32 portable, variant;
    uint64_t needs;
  } v32[] = {{"sha1 ssse3", sha1_compress_int, sha1_compress_ssse3, cf_ssse3},
             {"sha1 avx", sha1_compress_int, sha1_compress_avx, cf_avx},
             {"sha256 ssse3", sha256_compress_int, sha256_compress_ssse3, cf_ssse3},
             {"sha256 avx", sha256_compress_int, sha256_compress_avx, cf_avx}};
  for (const V32& v : v32) {
    if ((cpu & v.needs) != v.needs) continue;
    for (size_t blocks : {size_t{1}, size_t{2}, size_t{73}}) {
      uint32_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
      v.portable(a, odd, blocks);
      v.variant(b, odd, blocks);
      EXPECT_TRUE(std::equal(a, a + 8, b)) << v.name << " blocks " << blocks;
    }
  }
  struct V64 {
    const char* name;
    TCompress64 variant;
    uint64_t needs;
  } v64[] = {{"sha512 avx", sha512_compress_avx, cf_avx}, {"sha512 xop", sha512_compress_xop, cf_xop}};
  for (const V64& v : v64) {
    if ((cpu & v.needs) != v.needs) continue;
    for (size_t blocks : {size_t{1}, size_t{2}, size_t{36}}) {
      uint64_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
      sha512_compress_int(a, odd, blocks);
      v.variant(b, odd, blocks);
      EXPECT_TRUE(std::equal(a, a + 8, b)) << v.name << " blocks " << blocks;
    }
  }
}

TEST(Digests, ManyBlocksInOneCallEqualOneBlockPerCall) {
  const std::vector<uint8_t> data = test_bytes(64 * 9);
  uint32_t a[8] = {}, b[8] = {};
  sha256_compress_int(a, data.data(), 9);
  for (int i = 0; i < 9; ++i) sha256_compress_int(b, data.data() + 64 * i, 1);
  EXPECT_TRUE(std::equal(a, a + 8, b));
}

TEST(Digests, RoutineChoiceFollowsProcessorFeatures) {
    EXPECT_EQ(select_sha256_compress(0), &sha256_compress_int);
  EXPECT_EQ(select_sha256_compress(cf_ssse3), &sha256_compress_int);  // SSSE3 without SSE4.2 counts as slow
  EXPECT_EQ(select_sha256_compress(cf_ssse3 | cf_sse42), &sha256_compress_ssse3);
  EXPECT_EQ(select_sha256_compress(cf_ssse3 | cf_sse42 | cf_avx), &sha256_compress_avx);
  EXPECT_EQ(select_sha1_compress(cf_sse42), &sha1_compress_int);
  EXPECT_EQ(select_sha1_compress(cf_ssse3 | cf_sse42), &sha1_compress_ssse3);
  EXPECT_EQ(select_sha1_compress(cf_avx), &sha1_compress_avx);
  EXPECT_EQ(select_sha512_compress(cf_ssse3 | cf_sse42), &sha512_compress_int);
  EXPECT_EQ(select_sha512_compress(cf_avx), &sha512_compress_avx);
  EXPECT_EQ(select_sha512_compress(cf_avx | cf_xop), &sha512_compress_xop);
}

}  // namespace
}  // namespace qel
