// The WELL generators against the published recurrences (written here with
// plain modulo indexing), the draw accounting of the buffer routines, and the
// secure generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "crypto/crypto_random.h"

namespace qel {
namespace {

// A WELL generator in the form of the paper: state v[0..R), index i moving
// downward; each step writes the new v[i] and v[i-1] and returns v[i-1].
struct ReferenceWell {
  enum Kind { k512a, k19937a, k44497a } kind;
  std::vector<uint32_t> v;
  int i = 0;
  bool temper = false;

  uint32_t at(int k) const { return v[static_cast<size_t>(((k % size()) + size()) % size())]; }
  int size() const { return static_cast<int>(v.size()); }
  uint32_t& ref(int k) { return v[static_cast<size_t>(((k % size()) + size()) % size())]; }

  uint32_t next() {
    uint32_t z0, z1, z2, z3, z4;
    switch (kind) {
      case k512a: {  // R 16, m1 13, m2 9
        z0 = at(i - 1);
        z1 = (at(i) ^ (at(i) << 16)) ^ (at(i + 13) ^ (at(i + 13) << 15));
        z2 = at(i + 9) ^ (at(i + 9) >> 11);
        z3 = z1 ^ z2;
        z4 = (z0 ^ (z0 << 2)) ^ (z1 ^ (z1 << 18)) ^ (z2 << 28) ^ (z3 ^ ((z3 << 5) & 0xDA442D24u));
        break;
      }
      case k19937a: {  // R 624, p 31, m1 70, m2 179, m3 449
        z0 = (at(i - 1) & 0x80000000u) | (at(i - 2) & 0x7FFFFFFFu);
        z1 = (at(i) ^ (at(i) << 25)) ^ (at(i + 70) ^ (at(i + 70) >> 27));
        z2 = (at(i + 179) >> 9) ^ (at(i + 449) ^ (at(i + 449) >> 1));
        z3 = z1 ^ z2;
        z4 = z0 ^ (z1 ^ (z1 << 9)) ^ (z2 ^ (z2 << 21)) ^ (z3 ^ (z3 >> 21));
        break;
      }
      default: {  // 44497a: R 1391, p 15, m1 23, m2 481, m3 229
        z0 = (at(i - 1) & 0xFFFF8000u) | (at(i - 2) & 0x00007FFFu);
        z1 = (at(i) ^ (at(i) << 24)) ^ (at(i + 23) ^ (at(i + 23) >> 30));
        z2 = (at(i + 481) ^ (at(i + 481) << 10)) ^ (at(i + 229) << 26);
        z3 = z1 ^ z2;
        // M5 of the paper: rotate left by 9, mask, and add a when bit 17 of z2 is set.
        uint32_t m5 = ((z2 << 9) | (z2 >> 23)) & 0xFBFFFFFFu;
        if (z2 & 0x00020000u) m5 ^= 0xB729FCECu;
        z4 = z0 ^ (z1 ^ (z1 >> 20)) ^ m5 ^ z3;
        break;
      }
    }
    ref(i) = z3;
    ref(i - 1) = z4;
    i = ((i - 1) % size() + size()) % size();
    uint32_t y = v[static_cast<size_t>(i)];
    if (temper && kind == k19937a) {
      y ^= (y << 7) & 0xE46E1700u;
      y ^= (y << 15) & 0x9B868000u;
    }
    if (temper && kind == k44497a) {
      y ^= (y << 7) & 0x93DD1400u;
      y ^= (y << 15) & 0xFA118000u;
    }
    return y;
  }
};

std::vector<uint32_t> lcg_words(size_t n, uint64_t seed) {
  std::vector<uint32_t> out(n);
  for (auto& w : out) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    w = static_cast<uint32_t>(seed >> 32);
  }
  return out;
}

TEST(Well, OutputsFollowThePublishedRecurrences) {
  struct Case {
    const char* name;
    ReferenceWell::Kind kind;
    bool temper;
    std::function<std::unique_ptr<TWELL_Rng>()> make;
  } cases[] = {
      {"WELL512a", ReferenceWell::k512a, false, [] { return std::make_unique<TWELL512_Rng>(); }},
      {"WELL19937a", ReferenceWell::k19937a, false, [] { return std::make_unique<TWELL19337_Rng>(); }},
      {"WELL19937c", ReferenceWell::k19937a, true,
       [] {
         auto g = std::make_unique<TWELL19337_Rng>();
         g->FTempering = true;
         return g;
       }},
      {"WELL44497a", ReferenceWell::k44497a, false, [] { return std::make_unique<TWELL44497_Rng>(); }},
      {"WELL44497b", ReferenceWell::k44497a, true,
       [] {
         auto g = std::make_unique<TWELL44497_Rng>();
         g->FTempering = true;
         return g;
       }},
  };
  for (const Case& c : cases) {
    auto g = c.make();
    g->STATE = lcg_words(g->STATE.size(), 0xC0FFEE + g->STATE.size());
    ReferenceWell ref{c.kind, g->STATE, 0, c.temper};
    // Enough steps to run every case of the large generators through twice.
    for (int k = 0; k < 3000; ++k) {
      const uint32_t want = ref.next();
      const uint32_t got = g->get_cardinal();
      ASSERT_EQ(got, want) << c.name << " output " << k;
    }
    EXPECT_EQ(g->STATE, ref.v) << c.name;
  }
}

TEST(Well, TemperingOnlyChangesTheOutputWord) {
  TWELL44497_Rng plain;
  TWELL44497_Rng tempered = plain;
  tempered.FTempering = true;
  for (int k = 0; k < 2000; ++k) ASSERT_EQ(tempered.get_cardinal(), TWELL44497_Rng::TV(plain.get_cardinal()));
}

TEST(Well, DrawAccountingOfTheByteRoutines) {
  TWELL512_Rng a;
  {
    TWELL512_Rng b = a;
    uint8_t none[1] = {0x5A};
    a.get_buffer(none, 0, true);
    EXPECT_EQ(none[0], 0x5A);
    b.eat(2);
    EXPECT_EQ(a.draw(), b.draw()) << "an empty buffer costs two draws";
  }
  {
    TWELL512_Rng b = a;
    uint8_t buf[5];
    a.get_buffer(buf, 5, true);
    b.draw();
    const uint32_t w = b.draw(), last = b.draw();
    b.draw();
    uint8_t want[5];
    std::memcpy(want, &w, 4);
    want[4] = static_cast<uint8_t>(last);
    EXPECT_EQ(std::memcmp(buf, want, 5), 0);
    EXPECT_EQ(a.draw(), b.draw()) << "five bytes cost four draws";
  }
  {
    TWELL512_Rng b = a;
    EXPECT_EQ(a.get_range(uint32_t{0}), 0u);
    EXPECT_EQ(a.STATE, b.STATE) << "maxval 0 makes no draw";
    EXPECT_EQ(a.get_range(uint32_t{1}), 0u);
    b.draw();
    EXPECT_EQ(a.draw(), b.draw()) << "maxval 1 makes one draw";
  }
  {
    TWELL512_Rng b = a;
    const uint64_t v = a.get_uint64();
    const uint64_t lo = b.draw(), hi = b.draw();
    EXPECT_EQ(v, lo | (hi << 32));
    TWELL512_Rng c = a;
    EXPECT_EQ(a.get_double(), c.draw() * 0x1p-32);
  }
  {
    // xor_buffer spends draws like get_buffer, so on zeros it writes the same bytes.
    TWELL512_Rng b = a;
    std::vector<uint8_t> x(23, 0), y(23, 0xEE);
    a.xor_buffer(x.data(), 23);
    b.get_buffer(y.data(), 23, true);
    EXPECT_EQ(x, y);
    EXPECT_EQ(a.draw(), b.draw());
  }
}

TEST(Well, NoZeroBytesWhenNotAllowed) {
  std::vector<std::unique_ptr<TRng>> gens;
  gens.push_back(std::make_unique<TWELL512_Rng>());
  gens.push_back(std::make_unique<TWELL19337_Rng>());
  gens.push_back(std::make_unique<TWELL44497_Rng>());
  gens.push_back(std::make_unique<TSecure_Rng>());
  for (auto& g : gens) {
    std::vector<uint8_t> buf(4099, 0);
    g->get_buffer(buf.data(), static_cast<int32_t>(buf.size()), false);
    EXPECT_EQ(std::count(buf.begin(), buf.end(), 0), 0);
  }
  std::vector<uint8_t> buf(301, 0);
  random_bytes(buf.data(), 301, false, false);
  EXPECT_EQ(std::count(buf.begin(), buf.end(), 0), 0);
  random_bytes(buf.data(), 301, true, false);
  EXPECT_EQ(std::count(buf.begin(), buf.end(), 0), 0);
}

TEST(Well, BurnAndSeed) {
  TWELL512_Rng g;
  g.burn();
  EXPECT_TRUE(std::all_of(g.STATE.begin(), g.STATE.end(), [](uint32_t w) { return w == 0; }));
  // Seeding XORs the bytes, cycled, into the first R bytes of the state only.
  g.seed(std::string_view("ab"));
  const auto* bytes = reinterpret_cast<const uint8_t*>(g.STATE.data());
  for (int k = 0; k < 16; ++k) EXPECT_EQ(bytes[k], k % 2 == 0 ? 'a' : 'b') << k;
  for (int k = 16; k < 64; ++k) EXPECT_EQ(bytes[k], 0) << k;
  g.burn();
  const std::string long_seed(20, 'x');  // longer than R: bytes 16..19 fold onto 0..3
  g.seed(long_seed);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[4], 'x');
}

TEST(SecureRng, DrawsFromTheKernelSource) {
  TSecure_Rng g;
  std::vector<uint8_t> a(32), b(32);
  g.get_buffer(a.data(), 32, true);
  g.get_buffer(b.data(), 32, true);
  EXPECT_NE(a, b);
  const std::vector<uint32_t> state_before = g.STATE;
  for (int k = 0; k < 100; ++k) {
    const double d = g.get_double();
    EXPECT_GE(d, 0.0);
    EXPECT_LT(d, 1.0);
  }
  g.get_uint64();
  g.eat(3);
  EXPECT_EQ(g.STATE, state_before) << "output never comes from the WELL state";
  std::vector<uint8_t> c = a;
  g.xor_buffer(c.data(), 32);
  EXPECT_NE(c, a);
  uint8_t untouched = 0x77;
  g.get_buffer(&untouched, 0, false);
  g.xor_buffer(&untouched, 0);
  EXPECT_EQ(untouched, 0x77);
}

}  // namespace
}  // namespace qel
