// Limb-vector primitives under BigInt: carry chains, multiply-accumulate,
// schoolbook products and the Montgomery product. Internal to crypto.
#pragma once

#include <x86intrin.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel::bigint_limbs {

using limb = uint64_t;
using u128 = unsigned __int128;

// Clears memory that held key material; volatile stores are not optimised away.
inline void secure_zero(uint8_t* p, size_t bytes) {
  volatile uint8_t* b = p;
  for (size_t i = 0; i < bytes; ++i) b[i] = 0;
}
inline void secure_zero(limb* p, size_t count) {
  volatile limb* b = p;
  for (size_t i = 0; i < count; ++i) b[i] = 0;
}

// A zero-filled limb buffer that clears itself when it goes.
class ScratchLimbs {
 public:
  explicit ScratchLimbs(size_t n) : v_(n ? n : 1, 0) {}
  ~ScratchLimbs() { secure_zero(v_.data(), v_.size()); }
  ScratchLimbs(const ScratchLimbs&) = delete;
  ScratchLimbs& operator=(const ScratchLimbs&) = delete;
  limb* data() { return v_.data(); }
  const limb* data() const { return v_.data(); }
  limb& operator[](size_t i) { return v_[i]; }
  limb operator[](size_t i) const { return v_[i]; }
  auto begin() { return v_.begin(); }
  auto end() { return v_.end(); }

 private:
  std::vector<limb> v_;
};

// r = a + b over n limbs; returns the carry.
inline limb add_n(limb* r, const limb* a, const limb* b, size_t n) {
  unsigned char c = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    c = _addcarry_u64(c, a[i], b[i], reinterpret_cast<unsigned long long*>(r + i));
    c = _addcarry_u64(c, a[i + 1], b[i + 1], reinterpret_cast<unsigned long long*>(r + i + 1));
    c = _addcarry_u64(c, a[i + 2], b[i + 2], reinterpret_cast<unsigned long long*>(r + i + 2));
    c = _addcarry_u64(c, a[i + 3], b[i + 3], reinterpret_cast<unsigned long long*>(r + i + 3));
  }
  for (; i < n; ++i) c = _addcarry_u64(c, a[i], b[i], reinterpret_cast<unsigned long long*>(r + i));
  return c;
}

// r = a + c over n limbs; returns the carry out.
inline limb add_1(limb* r, const limb* a, size_t n, limb c) {
  for (size_t i = 0; i < n; ++i) {
    const limb v = a[i] + c;
    c = v < c ? 1 : 0;
    r[i] = v;
  }
  return c;
}

// r = a - b over n limbs; returns the borrow.
inline limb sub_n(limb* r, const limb* a, const limb* b, size_t n) {
  unsigned char c = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    c = _subborrow_u64(c, a[i], b[i], reinterpret_cast<unsigned long long*>(r + i));
    c = _subborrow_u64(c, a[i + 1], b[i + 1], reinterpret_cast<unsigned long long*>(r + i + 1));
    c = _subborrow_u64(c, a[i + 2], b[i + 2], reinterpret_cast<unsigned long long*>(r + i + 2));
    c = _subborrow_u64(c, a[i + 3], b[i + 3], reinterpret_cast<unsigned long long*>(r + i + 3));
  }
  for (; i < n; ++i) c = _subborrow_u64(c, a[i], b[i], reinterpret_cast<unsigned long long*>(r + i));
  return c;
}

// r = a - c over n limbs; returns the borrow out.
inline limb sub_1(limb* r, const limb* a, size_t n, limb c) {
  for (size_t i = 0; i < n; ++i) {
    const limb v = a[i];
    r[i] = v - c;
    c = v < c ? 1 : 0;
  }
  return c;
}

// r[0..n) += a[0..n) * b; returns the carry limb.
inline limb addmul_1(limb* r, const limb* a, size_t n, limb b) {
  limb carry = 0;
  for (size_t i = 0; i < n; ++i) {
    const u128 p = static_cast<u128>(a[i]) * b + r[i] + carry;
    r[i] = static_cast<limb>(p);
    carry = static_cast<limb>(p >> 64);
  }
  return carry;
}

// r[0..n) -= a[0..n) * b; returns the borrow limb.
inline limb submul_1(limb* r, const limb* a, size_t n, limb b) {
  limb borrow = 0;
  for (size_t i = 0; i < n; ++i) {
    const u128 p = static_cast<u128>(a[i]) * b + borrow;
    const auto lo = static_cast<limb>(p);
    limb hi = static_cast<limb>(p >> 64);
    const limb ri = r[i];
    r[i] = ri - lo;
    hi += ri < lo ? 1 : 0;
    borrow = hi;
  }
  return borrow;
}

// t[0..na+nb) = a * b; t must start zeroed.
inline void mul_mag(limb* t, const limb* a, size_t na, const limb* b, size_t nb) {
  for (size_t j = 0; j < nb; ++j) t[j + na] = addmul_1(t + j, a, na, b[j]);
}

// t[0..2n) = a * a; t must start zeroed. Each cross product once, doubled,
// then the squares added in.
inline void sqr_mag(limb* t, const limb* a, size_t n) {
  for (size_t i = 0; i + 1 < n; ++i) t[i + n] = addmul_1(t + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
  limb top = 0;
  for (size_t i = 0; i < 2 * n; ++i) {
    const limb v = t[i];
    t[i] = (v << 1) | top;
    top = v >> 63;
  }
  unsigned char c = 0;
  for (size_t i = 0; i < n; ++i) {
    const u128 sq = static_cast<u128>(a[i]) * a[i];
    c = _addcarry_u64(c, t[2 * i], static_cast<limb>(sq), reinterpret_cast<unsigned long long*>(t + 2 * i));
    c = _addcarry_u64(c, t[2 * i + 1], static_cast<limb>(sq >> 64),
                      reinterpret_cast<unsigned long long*>(t + 2 * i + 1));
  }
}

// Montgomery arithmetic modulo an odd N of n limbs (R = 2^(64 n)).
class TMontgomery {
 public:
  TMontgomery(const limb* N, size_t n) : N_(N), n_(n), t_(n + 1), u_(n) {
    // Inverse of N[0] modulo 2^64 by Newton's iteration: each step doubles
    // the correct low bits (5 -> 10 -> 20 -> 40 -> 80).
    const limb n0 = N[0];
    limb x = (3 * n0) ^ 2;
    for (int i = 0; i < 4; ++i) x *= 2 - n0 * x;
    minv_ = 0 - x;
  }

  // r = a * b / R mod N for a, b < N; r may be a or b. The final subtraction
  // of N is always computed and the result picked by a mask, so the time
  // taken does not depend on the values.
  void mul(limb* r, const limb* a, const limb* b) {
    const size_t n = n_;
    limb* t = t_.data();
    for (size_t i = 0; i <= n; ++i) t[i] = 0;
    // One pass per limb of b adds a * b[i] and m * N (m chosen to clear the
    // low limb) and shifts down by one limb; t stays below 2N.
    for (size_t i = 0; i < n; ++i) {
      const limb bi = b[i];
      u128 p = static_cast<u128>(a[0]) * bi + t[0];
      limb c1 = static_cast<limb>(p >> 64);
      const auto low = static_cast<limb>(p);
      const limb m = low * minv_;
      u128 q = static_cast<u128>(m) * N_[0] + low;
      limb c2 = static_cast<limb>(q >> 64);
      for (size_t j = 1; j < n; ++j) {
        p = static_cast<u128>(a[j]) * bi + t[j] + c1;
        c1 = static_cast<limb>(p >> 64);
        q = static_cast<u128>(m) * N_[j] + static_cast<limb>(p) + c2;
        c2 = static_cast<limb>(q >> 64);
        t[j - 1] = static_cast<limb>(q);
      }
      const u128 s = static_cast<u128>(t[n]) + c1 + c2;
      t[n - 1] = static_cast<limb>(s);
      t[n] = static_cast<limb>(s >> 64);
    }
    const limb borrow = sub_n(u_.data(), t, N_, n);
    const limb under = static_cast<limb>(t[n] < borrow);  // t < N: keep t
    const limb keep = 0 - under;
    for (size_t i = 0; i < n; ++i) r[i] = (t[i] & keep) | (u_[i] & ~keep);
  }

 private:
  const limb* N_;
  size_t n_;
  limb minv_ = 0;
  ScratchLimbs t_;
  ScratchLimbs u_;
};

}  // namespace qel::bigint_limbs
