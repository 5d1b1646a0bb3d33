// HAVAL against php's hash() for all 15 variants, and the legacy variant that
// stored fingerprints depend on.
#include <gtest/gtest.h>

#include <string>

#include "crypto/crypto_hashes.h"
#include "test_bytes.h"

namespace qel {
namespace {

using test::test_bytes;
using test::to_hex;

struct HavalVector {
  int size;
  int passes;
  size_t length;  // 3 means the text abc, otherwise test_bytes(length)
  const char* hex;
};

// From php -r 'echo hash("haval<size>,<passes>", ...);'
const HavalVector kHaval[] = {
    {128, 3, 0, "c68f39913f901f3ddf44c707357a7d70"},
    {160, 3, 0, "d353c3ae22a25401d257643836d7231a9a95f953"},
    {192, 3, 0, "e9c48d7903eaf2a91c5b350151efcb175c0fc82de2289a4e"},
    {224, 3, 0, "c5aae9d47bffcaaf84a8c6e7ccacd60a0dd1932be7b1a192b9214b6d"},
    {256, 3, 0, "4f6938531f0bc8991f62da7bbd6f7de3fad44562b8c6f4ebf146d5b4e46f7c17"},
    {128, 4, 0, "ee6bbf4d6a46a679b3a856c88538bb98"},
    {160, 4, 0, "1d33aae1be4146dbaaca0b6e70d7a11f10801525"},
    {192, 4, 0, "4a8372945afa55c7dead800311272523ca19d42ea47b72da"},
    {224, 4, 0, "3e56243275b3b81561750550e36fcd676ad2f5dd9e15f2e89e6ed78e"},
    {256, 4, 0, "c92b2e23091e80e375dadce26982482d197b1a2521be82da819f8ca2c579b99b"},
    {128, 5, 0, "184b8482a0c050dca54b59c7f05bf5dd"},
    {160, 5, 0, "255158cfc1eed1a7be7c55ddd64d9790415b933b"},
    {192, 5, 0, "4839d0626f95935e17ee2fc4509387bbe2cc46cb382ffe85"},
    {224, 5, 0, "4a0513c032754f5582a758d35917ac9adf3854219b39e3ac77d1837e"},
    {256, 5, 0, "be417bb4dd5cfb76c7126f4f8eeb1553a449039307b1a3cd451dbfdc0fbbe330"},
    {128, 3, 1, "d30c0ca6d154920b09fd51b8ec5a0900"},
    {160, 3, 1, "d082585ba5b8f89f625f6085290da9174818a421"},
    {192, 3, 1, "6517b6a43a6ef5fd290172ba0b95c9bedeacad9ffdde7614"},
    {224, 3, 1, "92648e8f114a199ec91b10295f3c1c6e9c53a554da72ab72b868de6a"},
    {256, 3, 1, "185d0ddbac6a5d79c34b9ea3c3db85e6f0ba222ab0f7030529f70f573cfa09a9"},
    {128, 4, 1, "7f030d3d82e2a9604d2b4fe284e66019"},
    {160, 4, 1, "fa2a1e93ab88b00db968c1a8e761627314ee4eca"},
    {192, 4, 1, "e4173884011441b79d269a646d2d647a0e6cf89f2dfd79dc"},
    {224, 4, 1, "9abf29bbd20c93c62d5bf780a4f949f596d3e7ab1c1b835da362617f"},
    {256, 4, 1, "0c400ac23e2969583e9af0733d08feba8a80644f333cb9bc85084e6a28d674ac"},
    {128, 5, 1, "b7a9a7eb9b035a11e4e1ad9dac6f9769"},
    {160, 5, 1, "36da5ea506bb8184623290621b70d3747496f107"},
    {192, 5, 1, "7a5a85a93e118268b8216d2379eb1c261c75fb3e603adc5e"},
    {224, 5, 1, "be88739fad3122a413a393fe92cf5007a8aea13c4830cb4e72ce2934"},
    {256, 5, 1, "045be13cd34395e7257c903052e04121093ef007ec69abaa57e54c4aa9b0221b"},
    {128, 3, 3, "9e40ed883fb63e985d299b40cda2b8f2"},
    {160, 3, 3, "b21e876c4d391e2a897661149d83576b5530a089"},
    {192, 3, 3, "a7b14c9ef3092319b0e75e3b20b957d180bf20745629e8de"},
    {224, 3, 3, "5bc955220ba2346a948d2848eca37bdd5eca6ecca7b594bd32923fab"},
    {256, 3, 3, "8699f1e3384d05b2a84b032693e2b6f46df85a13a50d93808d6874bb8fb9e86c"},
    {128, 4, 3, "6f2132867c9648419adcd5013e532fa2"},
    {160, 4, 3, "77aca22f5b12cc09010afc9c0797308638b1cb9b"},
    {192, 4, 3, "7e29881ed05c915903dd5e24a8e81cde5d910142ae66207c"},
    {224, 4, 3, "124c43d2ba4884599d013e8c872bfea4c88b0b6bf6303974cbe04e68"},
    {256, 4, 3, "8f409f1bb6b30c5016fdce55f652642261575bedca0b9533f32f5455459142b5"},
    {128, 5, 3, "d054232fe874d9c6c6dc8e6a853519ea"},
    {160, 5, 3, "ae646b04845e3351f00c5161d138940e1fa0c11c"},
    {192, 5, 3, "d12091104555b00119a8d07808a3380bf9e60018915b9025"},
    {224, 5, 3, "8081027a500147c512e5f1055986674d746d92af4841abeb89da64ad"},
    {256, 5, 3, "976cd6254c337969e5913b158392a2921af16fca51f5601d486e0a9de01156e7"},
    {128, 3, 117, "df9fac2a565deaa4434842e36d0f1663"},
    {160, 3, 117, "d81411bc434ca9787457dc142cb32478ee5aa330"},
    {192, 3, 117, "a12352278f1617dcedafc1cddbbf82017c14017bf5e753f7"},
    {224, 3, 117, "ced1203233b56f4916dba4d392f6151d1437158fb99b3af58a783015"},
    {256, 3, 117, "37d069220c799ae2dc7e5846b4495807d5808c1f7370d5bca3cfb1b1218f0f32"},
    {128, 4, 117, "cf28059d3cff9394b1fa3bb98daa52d1"},
    {160, 4, 117, "dc672d396965966f38759107988181d0c1a80d46"},
    {192, 4, 117, "2415347f4b1127011808dd8f5b673d045ab83b1a6734d1f4"},
    {224, 4, 117, "ad6a40f31148619ec1cfd0942407ec01c9f03a92a3880b7a1f6d1cfb"},
    {256, 4, 117, "ba538f7e348711b993be60b5265644bbac19fcd0436df7cea0c566193111e62a"},
    {128, 5, 117, "31b6c453d0be962706be8511ff0851ca"},
    {160, 5, 117, "87a0ba63df56cd6318b5fe2a15b3eaa2f46e80bd"},
    {192, 5, 117, "45c91fc10601fbb3a99b5190b2151ab122c0ef106ab0b60d"},
    {224, 5, 117, "aca56c81ef9fa620192788f3366355404fb963ab12fa62ef86f76540"},
    {256, 5, 117, "d71c48c08ae8ffc942bb549e8f8363348305ae165fe107248998f769b2a6069e"},
    {128, 3, 118, "c7c225936c303e7d20dbe6fd07924891"},
    {160, 3, 118, "4a77f608865102b4882e5380080692b0222c0805"},
    {192, 3, 118, "56beb05eb2e77bc8b14ef645dc8d84cebbb157098175c5a1"},
    {224, 3, 118, "f0803a24fc45a1ceaf5c15fe33406395c1372743787e96a509211996"},
    {256, 3, 118, "b0925ca9f16532505f38a3b0324afbc64d914c28634c2801382849ae27d88fa9"},
    {128, 4, 118, "bb074542112751a9c6069e7ffd363218"},
    {160, 4, 118, "b2402538419308e4f3fca66b2d7e08ff0e2c8465"},
    {192, 4, 118, "569c55d72ad7e729a936a84a22e376f4491c7ffe6c611443"},
    {224, 4, 118, "6fa51b2aa1bd6f4850cbbdd3b5eb5041d1bc3f8b86b08dd45c36dbd0"},
    {256, 4, 118, "7c5b0df7e8bf33f1ac711eea72f7157616d72382f0972e2739c33b56c16bc593"},
    {128, 5, 118, "62834719cef2c48a7d22f919f9b32400"},
    {160, 5, 118, "e037d7690abf6ac6a2d7b3937713aa719d7c5a2a"},
    {192, 5, 118, "d90333e4404fadf9d867088838d9a25b186c25795e1c69a3"},
    {224, 5, 118, "6cbe7dbe97871652e004edcf1ec6b03cb0ea1df42e79055767becd7b"},
    {256, 5, 118, "6974b75d12ac8ae5c225911f621367027d44c8bc4000b45dabd64553f27c334c"},
    {128, 3, 127, "0e5d184879f7e10debebcdabb196320d"},
    {160, 3, 127, "3f628c21f22cff260a191d7a26e9a046702701d4"},
    {192, 3, 127, "03909f0c7d5fd3ac565a523a5fee685f9d46a25cc7fc1139"},
    {224, 3, 127, "38b2c89339d288b3bbd0eddedd4ac9dbdc61e75c40aa2b26b6000b1e"},
    {256, 3, 127, "a4cbbbc34f83ec45f6c7fd52253169ecdbd7e931bd92dcfd814e4d667e2d5fda"},
    {128, 4, 127, "ddecccd910ef162c6e35e0bf6e9c2d05"},
    {160, 4, 127, "7d4c45e1d12d3233ef68de98b4011001a3cf09a4"},
    {192, 4, 127, "243f94152b991829cf4c7ed1d1b28a8e942fad7072889a0a"},
    {224, 4, 127, "1dc8df02e6822cd2d42f3437b5fd3e972c9589df1b60d44c1939f39b"},
    {256, 4, 127, "265033c9310bf09874b09f887863f4bbcd3d0524938b347ddefa8cd8a7025571"},
    {128, 5, 127, "d0628db90cbb7d01adeba2de5c7d8761"},
    {160, 5, 127, "818cfe4d1721c99f7550ffd9f8ea9d6218af6314"},
    {192, 5, 127, "5dc6b4f14d9ac6d924882f3a24e45a6e8f5be38799818c06"},
    {224, 5, 127, "935b27beedf27279bfd91196f7148643c842ad6db9fb4c1d47d8ba17"},
    {256, 5, 127, "1c01f12f236138ccb54d39e4da6b0173d1d4102f55a918577baae1eb858b6a53"},
    {128, 3, 128, "e5bb20b5836bf148caf12da119471682"},
    {160, 3, 128, "23ca784aeb895c4e929a206ea6755e2e28881178"},
    {192, 3, 128, "32376e41f1ba4fd54634e355aa7e4da6b7f2798a4b14ca78"},
    {224, 3, 128, "6280849a691c2831527f2e8a10039a7b9cda117ded42e595a8e6fa89"},
    {256, 3, 128, "ce0e654ec83f15b5b2b252dbf6c6c8afa2f4bb6df6e9cf54d1be4c7b8395cd37"},
    {128, 4, 128, "496cc433e55dee1403e8743898889eb5"},
    {160, 4, 128, "5279083bfec6777374ee4e097e11b7e8831299b8"},
    {192, 4, 128, "67dd547886402edc914979b927209d40178c605bf826d902"},
    {224, 4, 128, "970d3f176182dd424455cedd019ebf6cdb88f47929a57117b0da64d5"},
    {256, 4, 128, "0712f37cf4425adc8f72de8e9229afbb975dfb2d92acaaac312d039c4bbcda0d"},
    {128, 5, 128, "b7f6110c849ee2878855f5ee95c13ce2"},
    {160, 5, 128, "3c3f61bb02d06039b0d54b38607a1306d10ec24b"},
    {192, 5, 128, "0e9fb28654392f54da98b227bbbf027dc21bfd99a73147c4"},
    {224, 5, 128, "3b2aa1963efcdc25e9b0742e71f138e84c16444e83cc49c8b51ac34e"},
    {256, 5, 128, "137a19b78f3b6271a7d76d8d5f7d3230823b61c1fc1385d233b6b6a3708125bd"},
    {128, 3, 129, "e4dc7446dd2e7f38044fbf0380cea6a9"},
    {160, 3, 129, "cfd356d22f852076e80cf01a4cebad65f923cc52"},
    {192, 3, 129, "0b8293d5a50d3f6d5829731377783bdd97b00567f3f91bea"},
    {224, 3, 129, "07cb190f38e1772f135d2e821da9eccf0b3c9c6faf19bd9bd138c246"},
    {256, 3, 129, "f1c08815314e0984c34d039bf00d445fbc647f05094876deb4b7d862d2ac4659"},
    {128, 4, 129, "f6ce2dbbbacaf1b990578f6927098360"},
    {160, 4, 129, "9afd5a8ac27d27494724b7f49e7b3b38314805bf"},
    {192, 4, 129, "a1a92fe0ac89bfc3ef3f892e3369a2f6746aaaeeb65536b2"},
    {224, 4, 129, "748b1fdc647220799b531fea90a6b660265d54504a0a46d574759b86"},
    {256, 4, 129, "8655d4f62e15e4c56081091ae66b536cb5682a9d06a89f11c843c84a9591b718"},
    {128, 5, 129, "4693d0ce91bdda5dfc357bb790bdaaf1"},
    {160, 5, 129, "e3040b6dd46728ad8776a88eea20874090744c5b"},
    {192, 5, 129, "454b30c10dad9bdbc0c91402f720aa80c14da4cae15fbe48"},
    {224, 5, 129, "f3c51e927c412e5bf365cf67721bdf7d293f48fd55e3a212aacce90d"},
    {256, 5, 129, "d9787fcfa26c53c7aa04afa3d4f2b7db54e50e722c942a76203de740074280b1"},
    {128, 3, 1000, "83cf5fd538a346961c1f30a302a9ddb8"},
    {160, 3, 1000, "d0abfa950407618e7082d623bf1116ab122bbd6e"},
    {192, 3, 1000, "ceacd43010bc2d67d928bc2c6d264e139d7fa039cf1d21dc"},
    {224, 3, 1000, "b6efaca0a3610ac6315cb445ee0e587145f5d8f95df00daedcda9ce6"},
    {256, 3, 1000, "0e449445b3a6226c466c752cbe303ccc600c71012cb71a3ed521baa797dbdb9f"},
    {128, 4, 1000, "297e2736e17d39da7c764fe85dd30260"},
    {160, 4, 1000, "0e400d3480cf93effcc7ec5fc37e794cb000271d"},
    {192, 4, 1000, "f33c9b531d1a7d9e2153a20302620e995bda94dcb001018f"},
    {224, 4, 1000, "88c0fc7c974738f623704610b5891700f59b095c7442aa60884ab268"},
    {256, 4, 1000, "531735f8e2d1d3441c51263d72c6ecd71abe725c65a06e587fe97c55a2ac23d7"},
    {128, 5, 1000, "3c577d4b382df5a00358fb75081a97cb"},
    {160, 5, 1000, "1cc7ce22e8e4ffffe73f82dedccb6ce39bb47832"},
    {192, 5, 1000, "cfd533622da4db415773fcf99882d9ae105a4953a0d4f3cf"},
    {224, 5, 1000, "a7d701b6dc36b493e14ba8451ed99a5530c353a5319b1cfc634f3e4d"},
    {256, 5, 1000, "aebd98b65211b6ef3c892d62fcbb1ff16eb951811d0ba4b41782083db5b5289d"},
};

TEST(Haval, AllVariantsMatchPhp) {
  for (const HavalVector& v : kHaval) {
    auto h = THaval::Create("haval" + std::to_string(v.size) + "." + std::to_string(v.passes));
    const std::vector<uint8_t> data = v.length == 3 ? std::vector<uint8_t>{'a', 'b', 'c'} : test_bytes(v.length);
    EXPECT_EQ(to_hex(h->hash(std::span<const uint8_t>(data))), v.hex)
        << "haval" << v.size << "." << v.passes << " over " << v.length << " bytes";
  }
}

TEST(Haval, Catalogue) {
  const auto list = THaval::hash_support();
  ASSERT_EQ(list.size(), 15u);
  int k = 1;
  for (int passes = 3; passes <= 5; ++passes) {
    for (int size = 128; size <= 256; size += 32, ++k) {
      const THashDescription& d = list[static_cast<size_t>(k - 1)];
      EXPECT_EQ(d.name, "haval" + std::to_string(size) + "." + std::to_string(passes));
      EXPECT_EQ(d.BitLength, size);
      EXPECT_EQ(d.Tag, passes);
      const std::vector<uint8_t> oid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0x8D, 0x39,
                                        0x02, 0x01, 0x01, static_cast<uint8_t>(k)};
      EXPECT_EQ(d.OID, oid);
      EXPECT_EQ(THaval::Create(d.name)->getoid(), oid);
    }
  }
  EXPECT_EQ(THaval::Create()->hash_name(), "haval128.3");
  EXPECT_EQ(THaval::Create("256")->passes(), 3);
  EXPECT_EQ(THaval::Create("haval256.5")->passes(), 5);
  const std::vector<uint8_t> oid15 = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0x8D, 0x39, 0x02, 0x01, 0x01, 0x0F};
  EXPECT_EQ(THaval::Create_OID(oid15)->hash_name(), "haval256.5");
}

TEST(Haval, LegacyVariantReferenceValues) {
  auto empty = THaval::create_buggy();
  EXPECT_TRUE(empty->buggy());
  EXPECT_EQ(empty->hash_AsHex(std::string_view()), "5981d3f8cce7f5674752595f4ad24c184ba1c738c986d4d2eddf2bd86c3f8679");

  auto h = THaval::create_buggy();
  EXPECT_EQ(h->hash_AsHex(std::string_view("abc")), "4abaef95a29102e6ca3c47f0ebacd3fb7afc6ca2d14305d7a08a470ccde62185");
  // The length field runs on across messages: the second carries 48 bits.
  EXPECT_EQ(h->hash_AsHex(std::string_view("abc")), "33c277d63a745de8f118d3093fb670810842d9c1079729d653271aa0ad8385af");

  auto standard = THaval::Create("haval256.5");
  EXPECT_NE(standard->hash_AsHex(std::string_view("abc")), "4abaef95a29102e6ca3c47f0ebacd3fb7afc6ca2d14305d7a08a470ccde62185");
}

TEST(Haval, LegacyFinish64AndFreshObjectsAgree) {
  auto a = THaval::create_buggy();
  a->Init();
  a->Update("abc", 3);
  EXPECT_EQ(a->Finish64(), 0x0adebfca63a3e268ULL);

  auto b = THaval::create_buggy();
  auto c = THaval::create_buggy();
  EXPECT_EQ(b->hash_AsHex(std::string_view("same data")), c->hash_AsHex(std::string_view("same data")));
}

TEST(Haval, StateAfterFinish) {
  auto legacy = THaval::create_buggy();
  legacy->Init();
  legacy->Update("abc", 3);
  uint8_t digest[32];
  legacy->Finish(digest);
  EXPECT_EQ(legacy->hash_state(), hashstate_initialized);

  auto standard = THaval::Create("haval256.5");
  standard->Init();
  standard->Update("abc", 3);
  standard->Finish(digest);
  EXPECT_EQ(standard->hash_state(), hashstate_burned);
  EXPECT_THROW(standard->Finish(digest), EHashException);
}

TEST(Haval, SplitFeedingEqualsOneCall) {
  const std::vector<uint8_t> data = test_bytes(700);
  auto whole = THaval::Create("haval224.4");
  const std::vector<uint8_t> expected = whole->hash(std::span<const uint8_t>(data));
  auto pieces = THaval::Create("haval224.4");
  pieces->Init();
  size_t offset = 0;
  for (size_t n : {size_t{1}, size_t{127}, size_t{128}, size_t{0}, size_t{300}, size_t{144}}) {
    pieces->Update(data.data() + offset, static_cast<int64_t>(n));
    offset += n;
  }
  ASSERT_EQ(offset, data.size());
  std::vector<uint8_t> got;
  pieces->finalize(got);
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace qel
