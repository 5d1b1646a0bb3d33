#include "crypto/crypto_bigint.h"

#include <x86intrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/utils_codecs.h"
#include "crypto/crypto_bigint_limbs.h"

namespace qel {

static_assert(std::endian::native == std::endian::little, "limb bytes are read in place as little-endian");

using namespace bigint_limbs;

std::string bn_error_text(int32_t Error_code) {
  switch (Error_code) {
    case 0: return "SUCCESS";
    case -2: return "An error occurred while reading from or writing to a file or stream.";
    case -4: return "Bad input parameters.";
    case -6: return "There is an invalid character in the digit string.";
    case -8: return "The buffer is too small to write to.";
    case -10: return "The input arguments are negative or result in illegal output.";
    case -12: return "The input argument for division is zero, which is not allowed.";
    case -14: return "The input arguments are not acceptable.";
    case -16: return "Memory allocation failed, out of memory or limit reached.";
    case -32766: return "Feature is not yet implemented.";
    default: return "Unknown error.";
  }
}

EBnError::EBnError(int32_t Error_code)
    : Exception(Error_code == 0 ? "huge integer math: SUCCESS"
                                : "huge integer math error: " + bn_error_text(Error_code)),
      Ferr_code(Error_code) {}

// Internal work may hold intermediate values up to twice the limit (a product,
// R^2 for the largest modulus); results are checked against the limit.
namespace {
constexpr int64_t kScratchLimbs = 2 * BigInt::kMaxLimbs + 8;
}  // namespace

struct BigIntAccess {
  // A temporary of n zero limbs, allowed beyond the result limit.
  static void alloc(BigInt& T, int64_t n) {
    if (n > kScratchLimbs) throw EBnError(-16);
    if (n < 1) n = 1;
    if (T.nb_limbs_ >= n) {
      std::fill_n(T.limbs_.get(), T.nb_limbs_, bi_uint{0});
      return;
    }
    T.free(true);
    T.limbs_ = std::make_unique<bi_uint[]>(static_cast<size_t>(n));
    T.nb_limbs_ = n;
  }
  // Moves a finished temporary into X after checking the result limit.
  static void commit(BigInt& X, BigInt& T, int32_t sign) {
    if (T.limb_count() > BigInt::kMaxLimbs) throw EBnError(-16);
    T.sign = T.limb_count() == 0 ? 1 : sign;
    X.swap(T);
  }
};

namespace {

using BA = BigIntAccess;

// Quotient and remainder of magnitudes: a (na limbs) by b (nb limbs, top limb
// not zero), na >= nb. q receives na - nb + 1 limbs, r receives nb limbs.
void divmod_mag(const bi_uint* a, size_t na, const bi_uint* b, size_t nb, bi_uint* q, bi_uint* r) {
  if (nb == 1) {
    u128 rem = 0;
    for (size_t i = na; i-- > 0;) {
      const u128 cur = (rem << 64) | a[i];
      q[i] = static_cast<bi_uint>(cur / b[0]);
      rem = cur % b[0];
    }
    r[0] = static_cast<bi_uint>(rem);
    return;
  }
  // Normalise so that the divisor's top bit is set; the quotient digit
  // estimate is then off by at most two.
  const int s = std::countl_zero(b[nb - 1]);
  ScratchLimbs vn(nb), un(na + 1);
  for (size_t i = nb; i-- > 0;) vn[i] = (b[i] << s) | (s != 0 && i > 0 ? b[i - 1] >> (64 - s) : 0);
  un[na] = s != 0 ? a[na - 1] >> (64 - s) : 0;
  for (size_t i = na; i-- > 0;) un[i] = (a[i] << s) | (s != 0 && i > 0 ? a[i - 1] >> (64 - s) : 0);
  const bi_uint vtop = vn[nb - 1], vnext = vn[nb - 2];
  for (size_t j = na - nb + 1; j-- > 0;) {
    const u128 num = (static_cast<u128>(un[j + nb]) << 64) | un[j + nb - 1];
    u128 qhat = num / vtop;
    u128 rhat = num % vtop;
    while ((qhat >> 64) != 0 ||
           static_cast<u128>(static_cast<bi_uint>(qhat)) * vnext > ((rhat << 64) | un[j + nb - 2])) {
      --qhat;
      rhat += vtop;
      if ((rhat >> 64) != 0) break;
    }
    const bi_uint borrow = submul_1(un.data() + j, vn.data(), nb, static_cast<bi_uint>(qhat));
    const bool negative = un[j + nb] < borrow;
    un[j + nb] -= borrow;
    if (negative) {
      --qhat;
      un[j + nb] += add_n(un.data() + j, un.data() + j, vn.data(), nb);
    }
    q[j] = static_cast<bi_uint>(qhat);
  }
  for (size_t i = 0; i < nb; ++i) r[i] = (un[i] >> s) | (s != 0 ? un[i + 1] << (64 - s) : 0);
}

int cmp_mag(std::span<const bi_uint> a, std::span<const bi_uint> b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// Digit value of a character in radices up to 36; 99 for anything else.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

// ---- life cycle and storage -------------------------------------------------

void BigInt::free(bool zeroize) {
  if (limbs_) {
    if (zeroize) secure_zero(limbs_.get(), static_cast<size_t>(nb_limbs_));
    limbs_.reset();
  }
  nb_limbs_ = 0;
  sign = 1;
}

pbi_uint BigInt::grow(int64_t new_size) {
  if (new_size > kMaxLimbs) throw EBnError(-16);
  if (new_size > nb_limbs_) {
    auto block = std::make_unique<bi_uint[]>(static_cast<size_t>(new_size));
    if (nb_limbs_ > 0) {
      std::copy_n(limbs_.get(), nb_limbs_, block.get());
      secure_zero(limbs_.get(), static_cast<size_t>(nb_limbs_));
    }
    limbs_ = std::move(block);
    nb_limbs_ = new_size;
  }
  return limbs_.get();
}

pbi_uint BigInt::truncate(int64_t nb_bits) {
  if (nb_bits < 0) nb_bits = 0;
  grow((nb_bits + 63) / 64);
  const int64_t full = nb_bits / 64;
  for (int64_t i = full; i < nb_limbs_; ++i) {
    if (i == full && (nb_bits % 64) != 0) {
      limbs_[i] &= (bi_uint{1} << (nb_bits % 64)) - 1;
    } else {
      limbs_[i] = 0;
    }
  }
  normalize_sign();
  return limbs_.get();
}

void BigInt::assign(const BigInt& Y) {
  if (this == &Y) return;
  const auto m = Y.mag();
  grow(std::max<int64_t>(1, static_cast<int64_t>(m.size())));
  std::copy(m.begin(), m.end(), limbs_.get());
  std::fill(limbs_.get() + m.size(), limbs_.get() + nb_limbs_, bi_uint{0});
  sign = m.empty() ? 1 : Y.sign;
}

void BigInt::swap(BigInt& Y) noexcept {
  std::swap(sign, Y.sign);
  std::swap(nb_limbs_, Y.nb_limbs_);
  std::swap(limbs_, Y.limbs_);
}

void BigInt::lset(int64_t z) {
  lzero();
  limbs_[0] = z < 0 ? 0 - static_cast<bi_uint>(z) : static_cast<bi_uint>(z);
  sign = z < 0 ? -1 : 1;
}

void BigInt::lset(uint64_t z) {
  lzero();
  limbs_[0] = z;
  sign = 1;
}

void BigInt::lzero() {
  grow(1);
  std::fill_n(limbs_.get(), nb_limbs_, bi_uint{0});
}

void BigInt::set_mag(std::span<const bi_uint> m, int32_t new_sign) {
  BigInt T;
  BA::alloc(T, static_cast<int64_t>(m.size()));
  std::copy(m.begin(), m.end(), T.limbs_.get());
  BA::commit(*this, T, new_sign);
}

// ---- inspection ---------------------------------------------------------------

int64_t BigInt::limb_count() const {
  int64_t n = nb_limbs_;
  while (n > 0 && limbs_[n - 1] == 0) --n;
  return n;
}

int64_t BigInt::msb() const {
  const int64_t n = limb_count();
  if (n == 0) return 0;
  return 64 * n - std::countl_zero(limbs_[n - 1]);
}

int64_t BigInt::lsb() const {
  for (int64_t i = 0; i < nb_limbs_; ++i) {
    if (limbs_[i] != 0) return 64 * i + std::countr_zero(limbs_[i]);
  }
  return 64 * nb_limbs_;
}

int BigInt::get_bit(int64_t pos) const {
  if (pos < 0 || pos / 64 >= nb_limbs_) return 0;
  return static_cast<int>((limbs_[pos / 64] >> (pos % 64)) & 1);
}

void BigInt::set_bit(int64_t pos, uint8_t val) {
  if (val > 1 || pos < 0) throw EBnError(-4);
  if (pos / 64 >= nb_limbs_) {
    if (val == 0) return;
    grow(pos / 64 + 1);
  }
  const bi_uint bit = bi_uint{1} << (pos % 64);
  if (val != 0) {
    limbs_[pos / 64] |= bit;
  } else {
    limbs_[pos / 64] &= ~bit;
    normalize_sign();
  }
}

int BigInt::cmp_abs(const BigInt& Y) const { return cmp_mag(mag(), Y.mag()); }

int BigInt::cmp_bn(const BigInt& Y) const {
  const bool zx = is_zero(*this), zy = is_zero(Y);
  if (zx && zy) return 0;
  const int sx = zx ? 0 : sign, sy = zy ? 0 : Y.sign;
  if (sx != sy) return sx < sy ? -1 : 1;
  const int c = cmp_abs(Y);
  return sx < 0 ? -c : c;
}

int BigInt::cmp_int(int64_t z) const {
  const bi_uint zmag = z < 0 ? 0 - static_cast<bi_uint>(z) : static_cast<bi_uint>(z);
  const bi_uint one[1] = {zmag};
  const std::span<const bi_uint> zspan(one, zmag == 0 ? 0 : 1);
  const auto m = mag();
  const int sx = m.empty() ? 0 : sign, sz = z == 0 ? 0 : (z < 0 ? -1 : 1);
  if (sx != sz) return sx < sz ? -1 : 1;
  const int c = cmp_mag(m, zspan);
  return sx < 0 ? -c : c;
}

// ---- addition and subtraction -------------------------------------------------

void BigInt::add_abs(const BigInt& A, const BigInt& B) {
  auto a = A.mag(), b = B.mag();
  if (a.size() < b.size()) std::swap(a, b);
  BigInt T;
  BA::alloc(T, static_cast<int64_t>(a.size()) + 1);
  bi_uint* t = T.limbs_.get();
  bi_uint c = add_n(t, a.data(), b.data(), b.size());
  c = add_1(t + b.size(), a.data() + b.size(), a.size() - b.size(), c);
  t[a.size()] = c;
  BA::commit(*this, T, 1);
}

void BigInt::sub_abs(const BigInt& A, const BigInt& B) {
  const auto a = A.mag(), b = B.mag();
  if (cmp_mag(a, b) < 0) throw EBnError(-10);
  BigInt T;
  BA::alloc(T, static_cast<int64_t>(a.size()));
  bi_uint* t = T.limbs_.get();
  const bi_uint borrow = sub_n(t, a.data(), b.data(), b.size());
  sub_1(t + b.size(), a.data() + b.size(), a.size() - b.size(), borrow);
  BA::commit(*this, T, 1);
}

namespace {
// Signed sum of A and (b_sign * |B|).
void signed_add(BigInt& X, const BigInt& A, const BigInt& B, int32_t b_sign) {
  const int32_t a_sign = A.sign;
  if (a_sign == b_sign) {
    X.add_abs(A, B);
    X.sign = BigInt::is_zero(X) ? 1 : a_sign;
  } else if (A.cmp_abs(B) >= 0) {
    X.sub_abs(A, B);
    X.sign = BigInt::is_zero(X) ? 1 : a_sign;
  } else {
    X.sub_abs(B, A);
    X.sign = BigInt::is_zero(X) ? 1 : -a_sign;
  }
}
}  // namespace

void BigInt::add_bn(const BigInt& A, const BigInt& B) { signed_add(*this, A, B, B.sign); }
void BigInt::sub_bn(const BigInt& A, const BigInt& B) { signed_add(*this, A, B, -B.sign); }

void BigInt::add_int(const BigInt& A, int64_t b) {
  BigInt Bv;
  Bv.lset(b);
  add_bn(A, Bv);
}

void BigInt::sub_int(const BigInt& A, int64_t b) {
  BigInt Bv;
  Bv.lset(b);
  sub_bn(A, Bv);
}

// ---- multiplication -------------------------------------------------------------

void BigInt::mul_bn(const BigInt& A, const BigInt& B) {
  const auto a = A.mag(), b = B.mag();
  const int32_t s = A.sign * B.sign;
  BigInt T;
  BA::alloc(T, static_cast<int64_t>(a.size() + b.size()));
  if (!a.empty() && !b.empty()) mul_mag(T.limbs_.get(), a.data(), a.size(), b.data(), b.size());
  BA::commit(*this, T, s);
}

void BigInt::mul_int(const BigInt& A, uint64_t b) {
  const auto a = A.mag();
  const int32_t s = A.sign;
  BigInt T;
  BA::alloc(T, static_cast<int64_t>(a.size()) + 1);
  T.limbs_[a.size()] = addmul_1(T.limbs_.get(), a.data(), a.size(), b);
  BA::commit(*this, T, s);
}

void BigInt::sqr_bn(const BigInt& a) {
  const auto m = a.mag();
  BigInt T;
  BA::alloc(T, static_cast<int64_t>(2 * m.size()));
  if (!m.empty()) sqr_mag(T.limbs_.get(), m.data(), m.size());
  BA::commit(*this, T, 1);
}

// ---- division ---------------------------------------------------------------------

void BigInt::div_bn(const BigInt& A, const BigInt& B, BigInt& R) {
  const auto a = A.mag(), b = B.mag();
  if (b.empty()) throw EBnError(-12);
  const int32_t qsign = A.sign * B.sign, rsign = A.sign;
  BigInt Q, Rm;
  if (a.size() < b.size() || cmp_mag(a, b) < 0) {
    BA::alloc(Q, 1);
    BA::alloc(Rm, static_cast<int64_t>(a.size()));
    std::copy(a.begin(), a.end(), Rm.limbs_.get());
  } else {
    BA::alloc(Q, static_cast<int64_t>(a.size() - b.size() + 1));
    BA::alloc(Rm, static_cast<int64_t>(b.size()));
    divmod_mag(a.data(), a.size(), b.data(), b.size(), Q.limbs_.get(), Rm.limbs_.get());
  }
  BA::commit(R, Rm, rsign);
  BA::commit(*this, Q, qsign);
}

void BigInt::div_bn(const BigInt& A, const BigInt& B) {
  BigInt R;
  div_bn(A, B, R);
}

void BigInt::div_int(const BigInt& A, int64_t b, BigInt& R) {
  BigInt Bv;
  Bv.lset(b);
  div_bn(A, Bv, R);
}

void BigInt::div_int(const BigInt& A, int64_t b) {
  BigInt R;
  div_int(A, b, R);
}

void BigInt::mod_bn(const BigInt& A, const BigInt& B) {
  if (is_zero(B)) throw EBnError(-12);
  if (B.sign < 0) throw EBnError(-10);
  BigInt Q, R;
  Q.div_bn(A, B, R);
  if (R.sign < 0 && !is_zero(R)) R.add_bn(R, B);
  swap(R);
}

uint64_t BigInt::mod_int(int64_t b) const {
  if (b == 0) throw EBnError(-12);
  if (b < 0) throw EBnError(-10);
  const auto m = mag();
  const auto d = static_cast<bi_uint>(b);
  uint64_t rem = 0;
  if (d <= 0xFFFFFFFFu) {
    // Two 64-bit divisions per limb, a half limb at a time: far cheaper than
    // a 128-bit division (trial division of prime candidates runs through here).
    for (size_t i = m.size(); i-- > 0;) {
      rem = ((rem << 32) | (m[i] >> 32)) % d;
      rem = ((rem << 32) | (m[i] & 0xFFFFFFFFu)) % d;
    }
  } else {
    u128 r = 0;
    for (size_t i = m.size(); i-- > 0;) r = ((r << 64) | m[i]) % d;
    rem = static_cast<uint64_t>(r);
  }
  if (sign < 0 && rem != 0) rem = d - rem;
  return rem;
}

// ---- powers and shifts ----------------------------------------------------------------

void BigInt::pow(const BigInt& A, uint64_t exponent) {
  const int64_t bits = A.msb();
  if (bits == 0) {
    lzero();
    sign = 1;
    return;
  }
  const int32_t s = (A.sign < 0 && (exponent & 1) != 0) ? -1 : 1;
  if (bits == 1) {  // |A| = 1
    lset(int64_t{s});
    return;
  }
  // |A| >= 2: the result has at least exponent * (bits - 1) + 1 bits; refuse
  // at once what cannot fit.
  if (exponent > static_cast<uint64_t>(64 * kMaxLimbs) ||
      exponent * static_cast<uint64_t>(bits - 1) + 1 > static_cast<uint64_t>(64 * kMaxLimbs)) {
    throw EBnError(-16);
  }
  BigInt result, base;
  result.lset(int64_t{1});
  base.assign(A);
  base.sign = 1;
  for (uint64_t e = exponent; e != 0; e >>= 1) {
    if ((e & 1) != 0) result.mul_bn(result, base);
    if (e > 1) base.sqr_bn(base);
  }
  result.sign = s;
  swap(result);
}

void BigInt::shift_l(int64_t count) { shift_l(*this, count); }

void BigInt::shift_l(const BigInt& A, int64_t count) {
  if (count < 0) throw EBnError(-4);
  const auto a = A.mag();
  const int32_t s = A.sign;
  if (a.empty()) {
    lzero();
    sign = 1;
    return;
  }
  if (count > 64 * kScratchLimbs) throw EBnError(-16);
  const size_t limbs = static_cast<size_t>(count / 64);
  const int bits = static_cast<int>(count % 64);
  BigInt T;
  BA::alloc(T, static_cast<int64_t>(a.size() + limbs) + 1);
  bi_uint* t = T.limbs_.get();
  for (size_t i = 0; i < a.size(); ++i) {
    t[i + limbs] |= a[i] << bits;
    if (bits != 0) t[i + limbs + 1] = a[i] >> (64 - bits);
  }
  BA::commit(*this, T, s);
}

void BigInt::shift_r(int64_t count) { shift_r(*this, count); }

void BigInt::shift_r(const BigInt& A, int64_t count) {
  if (count < 0) throw EBnError(-4);
  const auto a = A.mag();
  const int32_t s = A.sign;
  const size_t limbs = static_cast<size_t>(std::min<int64_t>(count / 64, static_cast<int64_t>(a.size())));
  const int bits = static_cast<int>(count % 64);
  BigInt T;
  BA::alloc(T, static_cast<int64_t>(a.size() - limbs));
  bi_uint* t = T.limbs_.get();
  for (size_t i = limbs; i < a.size(); ++i) {
    bi_uint v = a[i] >> bits;
    if (bits != 0 && i + 1 < a.size()) v |= a[i + 1] << (64 - bits);
    t[i - limbs] = v;
  }
  BA::commit(*this, T, s);
}

// ---- gcd and modular arithmetic ------------------------------------------------------

void BigInt::gcd(const BigInt& A, const BigInt& B) {
  BigInt u, v;
  u.assign(A);
  v.assign(B);
  u.sign = v.sign = 1;
  if (is_zero(u)) {
    swap(v);
    return;
  }
  if (is_zero(v)) {
    swap(u);
    return;
  }
  const int64_t common = std::min(u.lsb(), v.lsb());
  u.shift_r(common);
  v.shift_r(common);
  while (!is_zero(u)) {
    u.shift_r(u.lsb());
    v.shift_r(v.lsb());
    if (u.cmp_abs(v) >= 0) {
      u.sub_abs(u, v);
      u.shift_r(1);
    } else {
      v.sub_abs(v, u);
      v.shift_r(1);
    }
  }
  v.shift_l(common);
  swap(v);
}

void BigInt::inv_mod(const BigInt& A, const BigInt& N) {
  if (N.sign < 0 || is_zero(N)) throw EBnError(-4);
  // Extended Euclid on (A mod N, N), keeping only the cofactor of A.
  BigInt r0, r1, x0, x1, q, t;
  r0.mod_bn(A, N);
  r1.assign(N);
  x0.lset(int64_t{1});
  x1.lset(int64_t{0});
  while (!is_zero(r1)) {
    q.div_bn(r0, r1, t);
    r0.swap(r1);
    r1.swap(t);
    t.mul_bn(q, x1);
    t.sub_bn(x0, t);
    x0.swap(x1);
    x1.swap(t);
  }
  if (!is_one(r0)) throw EBnError(-14);
  BigInt result;
  result.mod_bn(x0, N);
  swap(result);
}

void BigInt::mul_mod(const BigInt& A, const BigInt& B, const BigInt& N) {
  BigInt T;
  if (&A == &B) {
    T.sqr_bn(A);
  } else {
    T.mul_bn(A, B);
  }
  mod_bn(T, N);
}

namespace {

// Window width for the exponent's bit length: wider windows pay off for long exponents.
int window_bits(int64_t exponent_bits) {
  if (exponent_bits > 671) return 6;
  if (exponent_bits > 239) return 5;
  if (exponent_bits > 79) return 4;
  if (exponent_bits > 23) return 3;
  return 1;
}

}  // namespace

void BigInt::exp_mod(const BigInt& A, const BigInt& E, const BigInt& N, BigInt* _RR) {
  if ((N.sign < 0 && !is_zero(N)) || (E.sign < 0 && !is_zero(E))) throw EBnError(-4);
  // Montgomery arithmetic needs an odd modulus.
  if (is_zero(N) || (N.limbs_ptr()[0] & 1) == 0) throw EBnError(-4);
  const auto nm = N.mag();
  const size_t n = nm.size();
  const bool negate = A.sign < 0 && E.get_bit(0) == 1;
  if (is_one(N)) {
    lzero();
    sign = 1;
    return;
  }

  // R^2 mod N, from the cache or computed.
  BigInt computed_rr;
  const BigInt* rr = _RR;
  if (rr == nullptr || rr->nb_limbs() == 0) {
    BigInt r;
    r.set_bit(0, 1);
    BigInt big;
    big.shift_l(r, static_cast<int64_t>(128 * n));
    computed_rr.mod_bn(big, N);
    rr = &computed_rr;
  }
  ScratchLimbs rr_l(n), base(n);
  {
    const auto m = rr->mag();
    std::copy_n(m.begin(), std::min(m.size(), n), rr_l.data());
  }
  {
    BigInt b;
    b.assign(A);
    b.sign = 1;
    if (b.cmp_abs(N) >= 0) b.mod_bn(b, N);
    const auto m = b.mag();
    std::copy(m.begin(), m.end(), base.data());
  }

  TMontgomery mont(nm.data(), n);
  const int w = window_bits(E.msb());
  const size_t entries = size_t{1} << w;
  ScratchLimbs table(entries * n), acc(n), sel(n), unit(n);
  unit[0] = 1;
  mont.mul(table.data(), rr_l.data(), unit.data());      // R mod N: Montgomery form of 1
  mont.mul(table.data() + n, base.data(), rr_l.data());  // base in Montgomery form
  for (size_t j = 2; j < entries; ++j) mont.mul(table.data() + j * n, table.data() + (j - 1) * n, table.data() + n);

  std::copy_n(table.data(), n, acc.data());
  const int64_t ebits = E.msb();
  const int64_t windows = (ebits + w - 1) / w;
  for (int64_t k = windows - 1; k >= 0; --k) {
    if (k != windows - 1) {
      for (int i = 0; i < w; ++i) mont.mul(acc.data(), acc.data(), acc.data());
    }
    bi_uint value = 0;
    for (int i = w - 1; i >= 0; --i) value = (value << 1) | static_cast<bi_uint>(E.get_bit(k * w + i));
    // Read every entry so that the memory traffic does not depend on the window value.
    std::fill(sel.begin(), sel.end(), bi_uint{0});
    for (size_t j = 0; j < entries; ++j) {
      const bi_uint mask = 0 - static_cast<bi_uint>((static_cast<bi_uint>(j) ^ value) == 0);
      const bi_uint* e = table.data() + j * n;
      for (size_t i = 0; i < n; ++i) sel[i] |= e[i] & mask;
    }
    mont.mul(acc.data(), acc.data(), sel.data());
  }
  mont.mul(acc.data(), acc.data(), unit.data());

  if (_RR != nullptr && _RR->nb_limbs() == 0) _RR->swap(computed_rr);

  BigInt result;
  result.set_mag({acc.data(), n}, 1);
  if (negate && !is_zero(result)) result.sub_abs(N, result);
  swap(result);
}

// ---- conversions ------------------------------------------------------------------------

int64_t BigInt::read(std::span<const uint8_t> buf, bool little_endian) {
  return read_binary(buf.data(), static_cast<int64_t>(buf.size()), little_endian);
}

int64_t BigInt::read_binary(const void* buf, int64_t buflen, bool little_endian) {
  const auto* p = static_cast<const uint8_t*>(buf);
  if (buflen < 0 || (buflen > 0 && p == nullptr)) throw EBnError(-4);
  if (!little_endian) {
    while (buflen > 0 && *p == 0) {
      ++p;
      --buflen;
    }
  }
  const int64_t limbs = (buflen + 7) / 8;
  if (limbs > kMaxLimbs) throw EBnError(-16);
  BigInt T;
  BA::alloc(T, limbs);
  auto* bytes = reinterpret_cast<uint8_t*>(T.limbs_.get());
  if (little_endian) {
    if (buflen > 0) std::memcpy(bytes, p, static_cast<size_t>(buflen));  // empty input may come as a null pointer
  } else {
    for (int64_t i = 0; i < buflen; ++i) bytes[i] = p[buflen - 1 - i];
  }
  BA::commit(*this, T, 1);
  return buflen;
}

void BigInt::write(std::vector<uint8_t>& buf, bool little_endian) const {
  buf.assign(static_cast<size_t>(size()), 0);
  if (!buf.empty()) write_binary(buf.data(), static_cast<int64_t>(buf.size()), little_endian);
}

void BigInt::write_binary(void* buf, int64_t buflen, bool little_endian) const {
  const int64_t n = size();
  if (buflen < n) throw EBnError(-8);
  auto* out = static_cast<uint8_t*>(buf);
  const auto* bytes = reinterpret_cast<const uint8_t*>(limbs_.get());
  if (little_endian) {
    if (n > 0) std::memcpy(out, bytes, static_cast<size_t>(n));
    std::memset(out + n, 0, static_cast<size_t>(buflen - n));
  } else {
    std::memset(out, 0, static_cast<size_t>(buflen - n));
    for (int64_t i = 0; i < n; ++i) out[buflen - 1 - i] = bytes[i];
  }
}

bool BigInt::read_b64(std::string_view s) {
  std::vector<uint8_t> bytes;
  if (!base64_decode_text(s, bytes)) return false;
  read(bytes, false);
  secure_zero(bytes.data(), bytes.size());
  return true;
}

void BigInt::read_string(std::string_view s, int radix) {
  if (radix < 2 || radix > 35) throw EBnError(-4);
  int32_t s_sign = 1;
  if (!s.empty() && s.front() == '-') {
    s_sign = -1;
    s.remove_prefix(1);
  }
  for (const char c : s) {
    if (digit_value(c) >= radix) throw EBnError(-4);
  }
  BigInt T;
  if (radix == 16) {
    const int64_t limbs = (static_cast<int64_t>(s.size()) + 15) / 16;
    if (limbs > kMaxLimbs) throw EBnError(-16);
    BA::alloc(T, limbs);
    int64_t bit = 0;
    for (size_t i = s.size(); i-- > 0; bit += 4) {
      T.limbs_[bit / 64] |= static_cast<bi_uint>(digit_value(s[i])) << (bit % 64);
    }
  } else {
    // Accumulate in place, a limb's worth of digits at a time:
    // value = value * radix^k + (the next k digits).
    const double bits_per_digit = std::log2(static_cast<double>(radix));
    const int64_t limbs = static_cast<int64_t>(static_cast<double>(s.size()) * bits_per_digit / 64.0) + 2;
    if (limbs > kScratchLimbs) throw EBnError(-16);
    BA::alloc(T, limbs);
    bi_uint* t = T.limbs_.get();
    size_t used = 0;
    size_t pos = 0;
    while (pos < s.size()) {
      bi_uint scale = 1, chunk = 0;
      while (pos < s.size() && scale <= ~bi_uint{0} / static_cast<bi_uint>(radix)) {
        scale *= static_cast<bi_uint>(radix);
        chunk = chunk * static_cast<bi_uint>(radix) + static_cast<bi_uint>(digit_value(s[pos++]));
      }
      bi_uint carry = chunk;
      for (size_t i = 0; i < used; ++i) {
        const u128 v = static_cast<u128>(t[i]) * scale + carry;
        t[i] = static_cast<bi_uint>(v);
        carry = static_cast<bi_uint>(v >> 64);
      }
      if (carry != 0) t[used++] = carry;
    }
  }
  BA::commit(*this, T, s_sign);
}

void BigInt::write_string(std::string& s, int radix) const {
  if (radix < 2 || radix > 35) throw EBnError(-4);
  s.clear();
  if (sign < 0 && !is_zero(*this)) s.push_back('-');
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXY";
  if (radix == 16) {
    const int64_t n = size();
    const auto* bytes = reinterpret_cast<const uint8_t*>(limbs_.get());
    for (int64_t i = n; i-- > 0;) {
      s.push_back(kDigits[bytes[i] >> 4]);
      s.push_back(kDigits[bytes[i] & 15]);
    }
    return;
  }
  const auto m = mag();
  if (m.empty()) {
    s.push_back('0');
    return;
  }
  // Divide by the largest power of the radix that fits a limb, then spell
  // each remainder as a fixed group of digits.
  bi_uint chunk = static_cast<bi_uint>(radix);
  int per_chunk = 1;
  while (chunk <= ~bi_uint{0} / static_cast<bi_uint>(radix)) {
    chunk *= static_cast<bi_uint>(radix);
    ++per_chunk;
  }
  ScratchLimbs work(m.size());
  std::copy(m.begin(), m.end(), work.data());
  size_t used = m.size();
  std::string digits;
  while (used > 0) {
    u128 rem = 0;
    for (size_t i = used; i-- > 0;) {
      const u128 cur = (rem << 64) | work[i];
      work[i] = static_cast<bi_uint>(cur / chunk);
      rem = cur % chunk;
    }
    while (used > 0 && work[used - 1] == 0) --used;
    auto r = static_cast<bi_uint>(rem);
    for (int i = 0; i < per_chunk; ++i) {
      digits.push_back(kDigits[r % static_cast<bi_uint>(radix)]);
      r /= static_cast<bi_uint>(radix);
      if (used == 0 && r == 0) break;
    }
  }
  s.append(digits.rbegin(), digits.rend());
}

}  // namespace qel
