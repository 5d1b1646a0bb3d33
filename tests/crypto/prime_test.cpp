// Random integers, the primality test against known primes, composites and
// Carmichael numbers, and prime generation checked by a separate Miller-Rabin.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "crypto/crypto_bigint.h"

namespace qel {
namespace {

BigInt dec(const char* s) {
  BigInt x;
  x.read_string(s, 10);
  return x;
}

std::string text(const BigInt& x) {
  std::string s;
  x.write_string(s, 10);
  return s;
}

// Miller-Rabin with the first twelve primes as bases: exact below 3.3e24 and
// a strong check beyond; written apart from is_prime on purpose.
bool independent_probable_prime(const BigInt& n) {
  if (n.cmp_int(2) < 0) return false;
  static const int kBases[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
  for (int p : kBases) {
    if (n.cmp_int(p) == 0) return true;
    if (n.mod_int(p) == 0) return false;
  }
  BigInt d, n1, x, base;
  n1.sub_int(n, 1);
  const int64_t s = n1.lsb();
  d.shift_r(n1, s);
  for (int p : kBases) {
    base.lset(int64_t{p});
    x.exp_mod(base, d, n);
    if (BigInt::is_one(x) || x.cmp_bn(n1) == 0) continue;
    bool witness = true;
    for (int64_t r = 1; r < s; ++r) {
      x.mul_mod(x, x, n);
      if (x.cmp_bn(n1) == 0) {
        witness = false;
        break;
      }
    }
    if (witness) return false;
  }
  return true;
}

TEST(Primes, KnownPrimesAndComposites) {
  struct {
    const char* n;
    bool prime;
  } cases[] = {
      {"0", false}, {"1", false}, {"2", true}, {"3", true}, {"4", false}, {"9", false}, {"997", true},
      {"1003", false},  // 17 * 59, in the trial table itself
      {"2311", true}, {"2313", false}, {"2333", true}, {"-3", true}, {"-1", false}, {"-4", false},
      {"-2", false}, {"-0", false},
      {"561", false},  // Carmichael numbers, below and above the trial table
      {"2465", false}, {"6601", false}, {"41041", false}, {"825265", false}, {"321197185", false},
      {"5394826801", false}, {"232250619601", false}, {"9746347772161", false},
      {"3215031751", false},  // strong pseudoprime to the bases 2, 3, 5 and 7
      {"3825123056546413051", false},  // strong pseudoprime to every base up to 23
      // Carmichael number (6k+1)(12k+1)(18k+1) with three 64-bit prime factors.
      {"4707826301540049847842279123581246598584212135243895888929", false},
      {"170141183460469231731687303715884105727", true},  // 2^127 - 1
      {"340282366920938463463374607431768211457", false},  // 2^128 + 1
      {"18446744073709551557", true},                      // largest 64-bit prime
      {"18446744073709551559", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dec(c.n).is_prime(), c.prime) << c.n;
  }
  BigInt m521;  // 2^521 - 1 and 2^521 + 1
  m521.set_bit(521, 1);
  m521.sub_int(m521, 1);
  EXPECT_TRUE(m521.is_prime());
  m521.add_int(m521, 2);
  EXPECT_FALSE(m521.is_prime());
}

TEST(Primes, SmallPrimeTable) {
  const auto t = bigint_small_primes();
  ASSERT_EQ(t.size(), 441u);
  EXPECT_EQ(t[0], 3);
  EXPECT_EQ(t[166], 997);
  EXPECT_EQ(t[167], 1003);
  EXPECT_EQ(t[440], 2311);
  EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
}

TEST(Primes, RandomBitShapes) {
  for (int k = 0; k < 50; ++k) {
    BigInt x;
    x.random(64, 1, 1, false);
    EXPECT_EQ(x.msb(), 64);
    EXPECT_EQ(x.get_bit(0), 1);
    x.random(70, 2, 0, k % 2 == 0);
    EXPECT_EQ(x.msb(), 70);
    EXPECT_EQ(x.get_bit(68), 1);
    x.random(3, 1, 1, false);
    EXPECT_TRUE(x.cmp_int(5) == 0 || x.cmp_int(7) == 0) << text(x);
    x.random(4, 9, 9, false);  // more forced bits than the size: all ones
    EXPECT_EQ(x.cmp_int(15), 0);
  }
  BigInt z;
  z.random(0, 1, 1, true);
  EXPECT_TRUE(BigInt::is_zero(z));
}

TEST(Primes, RandomRangeStaysBelowTheRange) {
  BigInt x;
  x.random_range(dec("1"), false);
  EXPECT_TRUE(BigInt::is_zero(x));
  x.random_range(dec("0"), false);
  EXPECT_TRUE(BigInt::is_zero(x));
  for (const char* r : {"2", "3", "5", "8", "9", "11", "1024", "1025", "1280", "1535",
                        "340282366920938463463374607431768211456"}) {
    const BigInt range = dec(r);
    std::set<std::string> seen;
    for (int k = 0; k < 200; ++k) {
      x.random_range(range, k % 3 == 0);
      ASSERT_LT(x.cmp_bn(range), 0) << r;
      ASSERT_GE(x.sign, 1);
      seen.insert(text(x));
    }
    if (range.cmp_int(5) <= 0) {
      EXPECT_EQ(seen.size(), static_cast<size_t>(range.get_int())) << r;
    }
  }
  BigInt negative = dec("-5");
  EXPECT_THROW(x.random_range(negative, false), EBnError);
}

TEST(Primes, FillRandomUsesTheGivenSource) {
  BigInt x;
  x.fill_random(10, [](uint8_t* buf, int32_t n) {
    for (int32_t i = 0; i < n; ++i) buf[i] = static_cast<uint8_t>(i + 1);
  });
  std::vector<uint8_t> le;
  x.write(le, true);
  EXPECT_EQ(le, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(x.nb_limbs(), 2);
  int calls = 0;
  x.fill_random(
      3, [](void* opaque, uint8_t* buf, int32_t n) {
        ++*static_cast<int*>(opaque);
        for (int32_t i = 0; i < n; ++i) buf[i] = 0xAB;
      },
      &calls);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(x.cmp_int(0xABABAB), 0);
  x.fill_random(64, Trng_function_ref{});  // the secure default
  EXPECT_GT(x.msb(), 0);
}

TEST(Primes, GeneratedPrimesHaveTheirSizeAndPassAnIndependentCheck) {
  struct {
    int64_t bits;
    bool dh;
    uint8_t top;
    bool parallel;
  } cases[] = {
      {3, false, 1, false},  {4, false, 0, false}, {16, false, 1, false}, {64, false, 2, false},
      {256, false, 2, false}, {512, false, 1, true}, {3, true, 1, false},  {5, true, 1, false},
      {64, true, 1, false},  {128, true, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits dh " << c.dh << " parallel " << c.parallel);
    BigInt p;
    p.gen_prime(c.bits, c.dh, c.top, c.parallel);
    EXPECT_EQ(p.msb(), c.bits) << text(p);
    for (int i = 0; i < std::max<int>(c.top, 1); ++i) EXPECT_EQ(p.get_bit(c.bits - 1 - i), 1);
    EXPECT_TRUE(independent_probable_prime(p)) << text(p);
    if (c.dh) {
      EXPECT_EQ(p.mod_int(4), 3u) << text(p);
      BigInt q;
      q.sub_int(p, 1);
      q.shift_r(1);
      EXPECT_TRUE(independent_probable_prime(q)) << text(q);
    }
  }
  BigInt p;
  for (int k = 0; k < 20; ++k) {
    p.gen_prime(3, false, 1, false);
    EXPECT_TRUE(p.cmp_int(5) == 0 || p.cmp_int(7) == 0) << text(p);
  }
}

TEST(Primes, PrimeSizeLimits) {
  BigInt p;
  for (int64_t bits : {int64_t{2}, int64_t{16385}, int64_t{-1}}) {
    try {
      p.gen_prime(bits, false, 1, false);
      ADD_FAILURE() << bits;
    } catch (const EBnError& e) {
      EXPECT_EQ(e.err_code(), -4) << bits;
    }
  }
}

}  // namespace
}  // namespace qel
