// BigInt against python's int (tables in bigint_tables.inc), the documented
// sign rules and error codes, the size limit, and the conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "crypto/crypto_bigint.h"
#include "crypto/crypto_hashes.h"
#include "test_bytes.h"

namespace qel {
namespace {

struct ArithCase {
  const char *a, *b, *sum, *diff, *prod, *quot, *rem, *mod, *gcd, *inv;
};
struct ExpModCase {
  const char *a, *e, *n, *result;
};
#include "bigint_tables.inc"

BigInt hex(const char* s) {
  BigInt x;
  x.read_string(s, 16);
  return x;
}

BigInt dec(const char* s) {
  BigInt x;
  x.read_string(s, 10);
  return x;
}

std::string text(const BigInt& x, int radix = 10) {
  std::string s;
  x.write_string(s, radix);
  return s;
}

int error_code(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBnError& e) {
    return e.err_code();
  }
  return 0;
}

#define EXPECT_BN_EQ(actual, expected_hex, what) \
  EXPECT_EQ((actual).cmp_bn(hex(expected_hex)), 0) << (what) << ": got " << text(actual, 16) << " want " << (expected_hex)

TEST(BigInt, ArithmeticMatchesPythonInt) {
  for (const ArithCase& c : kArith) {
    SCOPED_TRACE(std::string("a=") + c.a + " b=" + c.b);
    const BigInt a = hex(c.a), b = hex(c.b);
    BigInt x;
    x.add_bn(a, b);
    EXPECT_BN_EQ(x, c.sum, "add_bn");
    x.sub_bn(a, b);
    EXPECT_BN_EQ(x, c.diff, "sub_bn");
    x.mul_bn(a, b);
    EXPECT_BN_EQ(x, c.prod, "mul_bn");
    if (BigInt::is_zero(b)) continue;
    BigInt r;
    x.div_bn(a, b, r);
    EXPECT_BN_EQ(x, c.quot, "div_bn quotient");
    EXPECT_BN_EQ(r, c.rem, "div_bn remainder");
    BigInt m = b;
    m.sign = 1;
    x.mod_bn(a, m);
    EXPECT_BN_EQ(x, c.mod, "mod_bn");
    x.gcd(a, b);
    EXPECT_BN_EQ(x, c.gcd, "gcd");
    if (*c.inv != 0) {
      x.inv_mod(a, m);
      EXPECT_BN_EQ(x, c.inv, "inv_mod");
    } else {
      EXPECT_EQ(error_code([&] { x.inv_mod(a, m); }), -14);
    }
  }
}

// mod_int has its own short-divisor path; mod_bn is checked against python above.
TEST(BigInt, ModIntAgreesWithModBn) {
  const int64_t moduli[] = {1, 2, 3, 997, 65536, 4294967295, 4294967296, 4294967311, 9223372036854775783};
  for (const ArithCase& c : kArith) {
    const BigInt a = hex(c.a);
    for (const int64_t m : moduli) {
      BigInt mb, want;
      mb.lset(m);
      want.mod_bn(a, mb);
      EXPECT_EQ(a.mod_int(m), want.get_abs()) << c.a << " mod " << m;
    }
  }
}

TEST(BigInt, AliasedOperandsGiveTheSameResults) {
  for (const ArithCase& c : kArith) {
    SCOPED_TRACE(std::string("a=") + c.a + " b=" + c.b);
    BigInt x = hex(c.a);
    x.add_bn(x, hex(c.b));
    EXPECT_BN_EQ(x, c.sum, "x = x + b");
    x = hex(c.b);
    x.sub_bn(hex(c.a), x);
    EXPECT_BN_EQ(x, c.diff, "x = a - x");
    x = hex(c.a);
    x.mul_bn(x, hex(c.b));
    EXPECT_BN_EQ(x, c.prod, "x = x * b");
    if (BigInt::is_zero(hex(c.b))) continue;
    x = hex(c.a);
    BigInt r = hex(c.b);
    x.div_bn(x, r, r);
    EXPECT_BN_EQ(x, c.quot, "x = x / r");
    EXPECT_BN_EQ(r, c.rem, "r = x % r");
  }
  BigInt s = hex("-123456789abcdef0123456789abcdef");
  BigInt expect;
  expect.mul_bn(s, BigInt(s));
  s.sqr_bn(s);
  EXPECT_EQ(s.cmp_bn(expect), 0);
}

// Division identity over operands made of the limb values that stress the
// quotient estimate (all ones, top bit only, zero limbs).
TEST(BigInt, DivisionIdentityOnEdgeLimbs) {
  const bi_uint edge[] = {0, 1, 2, 0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull, 0x7FFFFFFFFFFFFFFFull,
                          0xFFFFFFFF00000000ull, 0x8000000000000001ull};
  uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed;
  };
  auto make = [&](int limbs) {
    std::vector<uint8_t> bytes(8 * limbs);
    for (int i = 0; i < limbs; ++i) {
      const uint64_t r = next();
      const bi_uint v = (r >> 60) < 12 ? edge[(r >> 32) % 8] : next();
      std::memcpy(&bytes[8 * i], &v, 8);
    }
    BigInt x;
    x.read(bytes, true);
    return x;
  };
  for (int i = 0; i < 3000; ++i) {
    const BigInt a = make(1 + static_cast<int>(next() % 7));
    const BigInt b = make(1 + static_cast<int>(next() % 4));
    if (BigInt::is_zero(b)) continue;
    BigInt q, r, back;
    q.div_bn(a, b, r);
    back.mul_bn(q, b);
    back.add_bn(back, r);
    ASSERT_EQ(back.cmp_bn(a), 0) << text(a, 16) << " / " << text(b, 16);
    ASSERT_LT(r.cmp_abs(b), 0) << text(a, 16) << " / " << text(b, 16);
  }
}

TEST(BigInt, ExpModMatchesPythonPow) {
  for (const ExpModCase& c : kExpMod) {
    SCOPED_TRACE(std::string("a=") + c.a + " e=" + c.e + " n=" + c.n);
    BigInt x;
    x.exp_mod(hex(c.a), hex(c.e), hex(c.n));
    EXPECT_BN_EQ(x, c.result, "exp_mod");
  }
}

TEST(BigInt, ExpModCacheOfRSquared) {
  const BigInt a = dec("4"), e = dec("13"), n = dec("497");
  BigInt x, rr;
  x.exp_mod(a, e, n);
  EXPECT_EQ(x.cmp_int(445), 0);
  x.exp_mod(a, e, n, &rr);  // fills the cache
  EXPECT_EQ(x.cmp_int(445), 0);
  ASSERT_GT(rr.nb_limbs(), 0);
  BigInt expect_rr, r2;
  r2.set_bit(128, 1);
  expect_rr.mod_bn(r2, n);
  EXPECT_EQ(rr.cmp_bn(expect_rr), 0);
  x.exp_mod(a, e, n, &rr);  // uses it
  EXPECT_EQ(x.cmp_int(445), 0);
  x.exp_mod(dec("5"), dec("3"), n, &rr);  // another base, same modulus
  EXPECT_EQ(x.cmp_int(125), 0);
}

TEST(BigInt, DocumentedSignRules) {
  struct {
    const char* op;
    int64_t a, b, want, want_rem;
  } cases[] = {
      {"add", -5, -7, -12, 0}, {"sub", -5, 7, -12, 0}, {"div", -7, 2, -3, -1}, {"div", 7, -2, -3, 1},
      {"div", 2, 7, 0, 2},     {"mod", -7, 5, 3, 0},   {"add", 5, -5, 0, 0},   {"mul", 0, -3, 0, 0},
  };
  for (const auto& c : cases) {
    BigInt a, b, x, r;
    a.lset(c.a);
    b.lset(c.b);
    const std::string op = c.op;
    if (op == "add") x.add_bn(a, b);
    if (op == "sub") x.sub_bn(a, b);
    if (op == "mul") x.mul_bn(a, b);
    if (op == "mod") x.mod_bn(a, b);
    if (op == "div") {
      x.div_bn(a, b, r);
      EXPECT_EQ(r.cmp_int(c.want_rem), 0) << op << " " << c.a << " " << c.b;
      EXPECT_EQ(r.sign, BigInt::is_zero(r) ? 1 : (c.a < 0 ? -1 : 1));
    }
    EXPECT_EQ(x.cmp_int(c.want), 0) << op << " " << c.a << " " << c.b << " gave " << text(x);
    if (BigInt::is_zero(x)) {
      EXPECT_EQ(text(x), "0") << "a zero result carries no minus sign";
    }
  }
  BigInt m;
  m.lset(int64_t{-7});
  EXPECT_EQ(m.mod_int(5), 3u);
  EXPECT_EQ(m.mod_int(1), 0u);
  m.lset(int64_t{-(int64_t{1} << 62) - 3});
  EXPECT_EQ(m.mod_int(2), 1u);
  BigInt sr = dec("-5");
  sr.shift_r(1);
  EXPECT_EQ(sr.cmp_int(-2), 0) << "shift_r keeps the sign of the magnitude's quotient";
}

TEST(BigInt, ErrorCodes) {
  const BigInt zero, five = dec("5"), three = dec("3"), minus5 = dec("-5"), two = dec("2"), four = dec("4"),
               seven = dec("7");
  BigInt x;
  struct {
    const char* what;
    int code;
    std::function<void()> f;
  } cases[] = {
      {"sub_abs |A| < |B|", -10, [&] { x.sub_abs(three, five); }},
      {"div_bn by 0", -12, [&] { x.div_bn(five, zero); }},
      {"div_int by 0", -12, [&] { x.div_int(five, 0); }},
      {"mod_bn by 0", -12, [&] { x.mod_bn(five, zero); }},
      {"mod_bn by negative", -10, [&] { x.mod_bn(five, minus5); }},
      {"mod_int by 0", -12, [&] { (void)five.mod_int(0); }},
      {"mod_int by negative", -10, [&] { (void)five.mod_int(-5); }},
      {"inv_mod no inverse", -14, [&] { x.inv_mod(two, four); }},
      {"inv_mod modulus 0", -4, [&] { x.inv_mod(three, zero); }},
      {"inv_mod modulus negative", -4, [&] { x.inv_mod(three, minus5); }},
      {"exp_mod negative modulus", -4, [&] { x.exp_mod(three, three, minus5); }},
      {"exp_mod negative exponent", -4, [&] { x.exp_mod(three, minus5, seven); }},
      {"exp_mod even modulus", -4, [&] { x.exp_mod(three, three, four); }},
      {"exp_mod zero modulus", -4, [&] { x.exp_mod(three, three, zero); }},
      {"set_bit value 2", -4, [&] { x.set_bit(3, 2); }},
      {"read_string radix 36", -4, [&] { x.read_string("1", 36); }},
      {"read_string radix 1", -4, [&] { x.read_string("1", 1); }},
      {"write_string radix 36", -4, [&] { std::string s; five.write_string(s, 36); }},
      {"read_string digit 2 in radix 2", -4, [&] { x.read_string("102", 2); }},
      {"read_string letter g in radix 16", -4, [&] { x.read_string("fg", 16); }},
      {"read_string space", -4, [&] { x.read_string("1 2", 10); }},
      {"read_string sign inside", -4, [&] { x.read_string("1-2", 10); }},
      {"read_string punctuation", -4, [&] { x.read_string("12.5", 10); }},
      {"write_binary short buffer", -8, [&] { uint8_t b[1]; dec("256").write_binary(b, 1, false); }},
      {"grow past the limit", -16, [&] { x.grow(BigInt::kMaxLimbs + 1); }},
  };
  for (const auto& c : cases) EXPECT_EQ(error_code(c.f), c.code) << c.what;

  EXPECT_STREQ(EBnError(-12).what(), "huge integer math error: The input argument for division is zero, which is not allowed.");
  EXPECT_STREQ(EBnError(0).what(), "huge integer math: SUCCESS");
  EXPECT_STREQ(EBnError(-99).what(), "huge integer math error: Unknown error.");
}

TEST(BigInt, SizeLimit) {
  BigInt x;
  EXPECT_NO_THROW(x.grow(BigInt::kMaxLimbs));
  EXPECT_EQ(x.nb_limbs(), BigInt::kMaxLimbs);

  BigInt top;  // 2^(640000 - 1): the largest power of two that fits
  top.set_bit(64 * BigInt::kMaxLimbs - 1, 1);
  EXPECT_EQ(top.msb(), 640000);
  EXPECT_EQ(error_code([&] { x.add_abs(top, top); }), -16);
  EXPECT_EQ(error_code([&] { x.shift_l(top, 1); }), -16);
  EXPECT_EQ(error_code([&] { x.set_bit(640000, 1); }), -16);
  BigInt half;
  half.set_bit(320000, 1);
  EXPECT_EQ(error_code([&] { x.mul_bn(half, half); }), -16);
  EXPECT_EQ(error_code([&] { x.sqr_bn(half); }), -16);
  EXPECT_EQ(error_code([&] { x.pow(dec("2"), 640000); }), -16);
  EXPECT_NO_THROW(x.pow(dec("2"), 639999));
  EXPECT_EQ(x.cmp_bn(top), 0);
  EXPECT_NO_THROW(x.pow(dec("-1"), 1000001));
  EXPECT_EQ(x.cmp_int(-1), 0);
  EXPECT_EQ(error_code([&] { x.read_string(std::string(160001, 'f'), 16); }), -16);
  EXPECT_EQ(error_code([&] { std::vector<uint8_t> big(80001, 1); x.read(big, true); }), -16);
}

std::string digest(const BigInt& x) {
  std::vector<uint8_t> be;
  x.write(be, false);
  auto h = Tsha2::Create("sha256");
  return (x.sign < 0 && !BigInt::is_zero(x) ? "-" : "") + test::to_hex(h->hash(std::span<const uint8_t>(be)));
}

BigInt from_test_bytes(size_t n, uint64_t seed) {
  BigInt x;
  x.read(test::test_bytes(n, seed), true);
  return x;
}

TEST(BigInt, OperandsNearTheLimitMatchPython) {
  const BigInt a = from_test_bytes(4999 * 8, 1);
  BigInt b = from_test_bytes(4999 * 8 - 3, 2);
  b.sign = -1;
  BigInt p, x, r;
  p.mul_bn(a, b);
  EXPECT_EQ(digest(p), kLimitProduct);
  x.add_bn(p, a);
  x.div_bn(x, b, r);
  EXPECT_EQ(digest(x), kLimitQuotient);
  EXPECT_EQ(digest(r), kLimitRemainder);
  x.sub_bn(p, a);
  EXPECT_EQ(digest(x), kLimitDifference);
  x.sqr_bn(a);
  BigInt y;
  y.mul_bn(a, a);
  EXPECT_EQ(x.cmp_bn(y), 0) << "squaring and multiplying agree at full size";

  BigInt n = from_test_bytes(1024, 3), e = from_test_bytes(8, 4);
  n.set_bit(0, 1);
  n.set_bit(8191, 1);
  x.mod_bn(a, n);
  x.exp_mod(x, e, n);
  EXPECT_EQ(digest(x), kLimitExpMod);

  std::string decimal;
  from_test_bytes(13000, 5).write_string(decimal, 10);
  EXPECT_EQ(decimal.size(), kDecimalLength);
  auto h = Tsha2::Create("sha256");
  EXPECT_EQ(test::to_hex(h->hash(std::string_view(decimal))), kDecimalDigest);
  BigInt back;
  back.read_string(decimal, 10);
  EXPECT_EQ(back.cmp_bn(from_test_bytes(13000, 5)), 0);
}

TEST(BigInt, BitsAndInspection) {
  BigInt x;
  x.set_bit(63, 1);
  EXPECT_EQ(text(x), "9223372036854775808");
  x.lzero();
  x.set_bit(64, 1);
  EXPECT_EQ(text(x), "18446744073709551616");
  EXPECT_EQ(x.msb(), 65);
  EXPECT_EQ(x.lsb(), 64);
  EXPECT_EQ(x.size(), 9);
  EXPECT_EQ(x.get_bit(64), 1);
  EXPECT_EQ(x.get_bit(1 << 20), 0);
  x.set_bit(1 << 20, 0);  // beyond the limbs: nothing to clear, nothing grows
  EXPECT_EQ(x.nb_limbs(), 2);
  x.set_bit(64, 0);
  EXPECT_TRUE(BigInt::is_zero(x));

  BigInt t;
  t.set_bit(70, 1);
  t.sub_int(t, 1);  // 2^70 - 1
  t.truncate(40);
  EXPECT_EQ(t.cmp_bn(hex("ffffffffff")), 0);

  BigInt p;
  p.pow(dec("-3"), 5);
  EXPECT_EQ(text(p), "-243");
  p.pow(dec("0"), 0);
  EXPECT_TRUE(BigInt::is_zero(p));
  p.pow(dec("7"), 0);
  EXPECT_TRUE(BigInt::is_one(p));
  p.pow(hex("10000000000000001"), 3);
  EXPECT_EQ(p.cmp_bn(hex("1000000000000000300000000000000030000000000000001")), 0);

  BigInt a = dec("-5"), b = dec("3");
  EXPECT_EQ(a.cmp_abs(b), 1);
  EXPECT_EQ(a.cmp_bn(b), -1);
  EXPECT_EQ(a.cmp_int(-5), 0);
  EXPECT_EQ(a.get_int(), -5);
  EXPECT_EQ(a.get_abs(), 5u);
  // The lowest limb with its sign, the ends of int64_t included.
  const struct {
    const char* hex_text;
    int64_t value;
  } ints[] = {{"-8000000000000000", INT64_MIN}, {"7fffffffffffffff", INT64_MAX},
              {"-7fffffffffffffff", -INT64_MAX}, {"0", 0}, {"-1", -1}};
  for (const auto& c : ints) EXPECT_EQ(hex(c.hex_text).get_int(), c.value) << c.hex_text;
  BigInt z1, z2 = dec("-0");
  z1.lzero();
  EXPECT_EQ(z1.cmp_bn(z2), 0);
  EXPECT_EQ(BigInt().limb_count(), 0);
  EXPECT_EQ(BigInt().lsb(), 0);
}

TEST(BigInt, TextForms) {
  struct {
    const char* in;
    int radix;
    const char* out;  // written back in the same radix
  } cases[] = {
      {"255", 10, "255"},
      {"-10", 10, "-10"},
      {"0", 10, "0"},
      {"", 10, "0"},
      {"-", 10, "0"},
      {"ff", 16, "FF"},
      {"f", 16, "0F"},
      {"-abc", 16, "-0ABC"},
      {"0", 16, ""},
      {"000000000000000000000000000000001", 16, "01"},
      {"yy", 35, "YY"},
      {"1010", 2, "1010"},
      {"340282366920938463463374607431768211457", 10, "340282366920938463463374607431768211457"},
      {"-18446744073709551616", 10, "-18446744073709551616"},
      {"10000000000000000000000000000000000000000", 7, "10000000000000000000000000000000000000000"},
  };
  for (const auto& c : cases) {
    BigInt x;
    x.read_string(c.in, c.radix);
    EXPECT_EQ(text(x, c.radix), c.out) << c.in << " radix " << c.radix;
  }
  EXPECT_EQ(text(dec("255"), 16), "FF");
  EXPECT_EQ(text(dec("15"), 16), "0F");
  EXPECT_EQ(text(dec("-10"), 10), "-10");
  EXPECT_EQ(text(hex("ABCDEF0123456789abcdef"), 10), "207698809136909011942886895");
  EXPECT_EQ(hex("aBc").cmp_bn(hex("ABC")), 0);
}

TEST(BigInt, ByteForms) {
  const std::vector<uint8_t> bytes = {0x00, 0x00, 0x01, 0x00};
  BigInt x;
  EXPECT_EQ(x.read(bytes, false), 2);
  // No bytes at all, as an empty array or a null pointer: zero.
  for (const bool little_endian : {false, true}) {
    BigInt e = dec("12");
    EXPECT_EQ(e.read(std::vector<uint8_t>{}, little_endian), 0);
    EXPECT_TRUE(BigInt::is_zero(e));
    e = dec("12");
    EXPECT_EQ(e.read_binary(nullptr, 0, little_endian), 0);
    EXPECT_TRUE(BigInt::is_zero(e));
  }
  EXPECT_EQ(x.cmp_int(256), 0);
  x.read(bytes, true);
  EXPECT_EQ(x.cmp_int(65536), 0);

  const BigInt v = hex("0102030405060708090a");
  std::vector<uint8_t> out;
  v.write(out, false);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  v.write(out, true);
  EXPECT_EQ(out, (std::vector<uint8_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  BigInt().write(out, false);
  EXPECT_TRUE(out.empty());

  uint8_t be[12], le[12];
  v.write_binary(be, 12, false);
  v.write_binary(le, 12, true);
  const uint8_t want_be[12] = {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const uint8_t want_le[12] = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0};
  EXPECT_EQ(std::memcmp(be, want_be, 12), 0);
  EXPECT_EQ(std::memcmp(le, want_le, 12), 0);
  EXPECT_EQ(error_code([&] { v.write_binary(be, 9, false); }), -8);

  BigInt round;
  BigInt::from_bytes(round, want_be);
  EXPECT_EQ(round.cmp_bn(v), 0);
  BigInt::to_bytes(round, out);
  EXPECT_EQ(out.size(), 10u);

  BigInt b64 = dec("7");
  EXPECT_TRUE(b64.read_b64("AQIDBAUGBwgJCg=="));
  EXPECT_EQ(b64.cmp_bn(v), 0);
  EXPECT_FALSE(b64.read_b64("not base64!"));
  EXPECT_EQ(b64.cmp_bn(v), 0) << "a failed read leaves the value";
}

TEST(BigInt, CopyMoveAndSwap) {
  BigInt a = hex("123456789abcdef0123456789");
  BigInt b(a);
  EXPECT_NE(a.limbs_ptr(), b.limbs_ptr());
  EXPECT_EQ(a.cmp_bn(b), 0);
  BigInt c(std::move(b));
  EXPECT_EQ(c.cmp_bn(a), 0);
  BigInt d = dec("-1");
  d.swap(c);
  EXPECT_EQ(d.cmp_bn(a), 0);
  EXPECT_EQ(c.cmp_int(-1), 0);
  c.assign(c);
  EXPECT_EQ(c.cmp_int(-1), 0);
  c.free();
  EXPECT_EQ(c.nb_limbs(), 0);
  EXPECT_EQ(c.limbs_ptr(), nullptr);
}

}  // namespace
}  // namespace qel
