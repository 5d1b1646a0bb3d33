// BigInt: a signed integer of up to 640,000 bits in 64-bit limbs, with the
// arithmetic RSA needs (modular exponentiation, inverse, gcd), conversions to
// bytes, Base64 and digit text, random integers and prime generation.
// Every failure raises EBnError with a negative code.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/rtl_exceptions.h"

namespace qel {

class EBnError : public Exception {
 public:
  explicit EBnError(int32_t Error_code);
  int32_t err_code() const { return Ferr_code; }

 private:
  int32_t Ferr_code;
};

// The text of an EBnError code ("Unknown error." for codes outside the table).
std::string bn_error_text(int32_t Error_code);

using bi_uint = uint64_t;
using pbi_uint = bi_uint*;

// Fills buf with buf_size random bytes; opaque is the caller's context.
using Trng_function = void (*)(void* opaque, uint8_t* buf, int32_t buf_size);
// The same as a closure.
using Trng_function_ref = std::function<void(uint8_t* buf, int32_t buf_size)>;

struct BigInt;
using PBigInt = BigInt*;

struct BigInt {
  // Most limbs an integer may hold (640,000 bits).
  static constexpr int64_t kMaxLimbs = 10000;

  BigInt() = default;
  BigInt(const BigInt& other) { assign(other); }
  BigInt(BigInt&& other) noexcept { swap(other); }
  BigInt& operator=(const BigInt& other) {
    assign(other);
    return *this;
  }
  BigInt& operator=(BigInt&& other) noexcept {
    if (this != &other) {
      free(true);
      swap(other);
    }
    return *this;
  }
  // Limbs are zeroed before they are released: integers often hold key material.
  ~BigInt() { free(true); }

  // ---- life cycle and storage ----
  void init() { free(true); }
  void free(bool zeroize = true);
  // Enlarges to new_size limbs (new limbs zero; never shrinks); raises -16 above kMaxLimbs.
  pbi_uint grow(int64_t new_size);
  pbi_uint grow_bits(int64_t nb_bits) { return grow((nb_bits + 63) / 64); }
  pbi_uint grow_bytes(int64_t nb_bytes) { return grow((nb_bytes + 7) / 8); }
  // Keeps exactly the low nb_bits bits of |X|.
  pbi_uint truncate(int64_t nb_bits);
  void assign(const BigInt& Y);
  void swap(BigInt& Y) noexcept;
  void lset(int64_t z);
  void lset(uint64_t z);
  void lset(int z) { lset(static_cast<int64_t>(z)); }
  void lset(unsigned z) { lset(static_cast<uint64_t>(z)); }
  // Every limb to 0 (at least one limb); the sign stays.
  void lzero();

  int32_t sign = 1;  // +1 or -1; zero is +1
  // Allocated limbs (at least limb_count()); the limbs, least significant first.
  int64_t nb_limbs() const { return nb_limbs_; }
  pbi_uint limbs_ptr() const { return limbs_.get(); }

  // ---- inspection ----
  int64_t limb_count() const;
  int64_t msb() const;  // bit length of |X|
  int64_t size() const { return (msb() + 7) / 8; }
  int64_t lsb() const;  // trailing zero bits of |X| (64 * nb_limbs for zero)
  int get_bit(int64_t pos) const;
  void set_bit(int64_t pos, uint8_t val);
  uint64_t get_abs() const { return nb_limbs_ > 0 ? limbs_[0] : 0; }
  // Negated as an unsigned value: -2^63 has no positive int64_t counterpart.
  int64_t get_int() const {
    return nb_limbs_ > 0 ? static_cast<int64_t>(sign < 0 ? 0 - limbs_[0] : limbs_[0]) : 0;
  }
  static bool is_zero(const BigInt& X) { return X.limb_count() == 0; }
  static bool is_one(const BigInt& X) { return X.limb_count() == 1 && X.limbs_[0] == 1; }
  int cmp_abs(const BigInt& Y) const;
  int cmp_bn(const BigInt& Y) const;
  int cmp_int(int64_t z) const;

  // ---- arithmetic (results go to this record; inputs may be this record) ----
  void add_abs(const BigInt& A, const BigInt& B);
  void sub_abs(const BigInt& A, const BigInt& B);
  void add_bn(const BigInt& A, const BigInt& B);
  void sub_bn(const BigInt& A, const BigInt& B);
  void add_int(const BigInt& A, int64_t b);
  void sub_int(const BigInt& A, int64_t b);
  void mul_bn(const BigInt& A, const BigInt& B);
  void mul_int(const BigInt& A, uint64_t b);
  void sqr_bn(const BigInt& a);
  // Quotient truncated toward zero; R gets the remainder with the sign of A.
  void div_bn(const BigInt& A, const BigInt& B, BigInt& R);
  void div_bn(const BigInt& A, const BigInt& B);
  void div_int(const BigInt& A, int64_t b, BigInt& R);
  void div_int(const BigInt& A, int64_t b);
  // A mod B in [0, B).
  void mod_bn(const BigInt& A, const BigInt& B);
  // This value mod b in [0, b).
  uint64_t mod_int(int64_t b) const;
  // A^exponent (a zero A gives 0 whatever the exponent).
  void pow(const BigInt& A, uint64_t exponent);
  void shift_l(int64_t count);
  void shift_l(const BigInt& A, int64_t count);
  // floor(|X| / 2^count) with the sign kept.
  void shift_r(int64_t count);
  void shift_r(const BigInt& A, int64_t count);
  void gcd(const BigInt& A, const BigInt& B);
  // The inverse of A modulo N in [0, N).
  void inv_mod(const BigInt& A, const BigInt& N);
  void mul_mod(const BigInt& A, const BigInt& B, const BigInt& N);
  // A^E mod N in [0, N) for an odd N > 0. _RR caches R^2 mod N (R = 2^(64 *
  // limb_count(N))): a record with limbs is used as it is, an empty record
  // receives the value computed here. The exponent's bits steer no branch and
  // no table address, so a private exponent does not show in the timing.
  void exp_mod(const BigInt& A, const BigInt& E, const BigInt& N, BigInt* _RR = nullptr);

  // ---- conversions ----
  // Big-endian forms return the number of bytes stored.
  int64_t read(std::span<const uint8_t> buf, bool little_endian);
  int64_t read_binary(const void* buf, int64_t buflen, bool little_endian);
  void write(std::vector<uint8_t>& buf, bool little_endian) const;
  void write_binary(void* buf, int64_t buflen, bool little_endian) const;
  static void to_bytes(const BigInt& X, std::vector<uint8_t>& buf) { X.write(buf, false); }
  static void from_bytes(BigInt& X, std::span<const uint8_t> buf) { X.read(buf, false); }
  // False (this record unchanged) when s is not Base64.
  bool read_b64(std::string_view s);
  // Radix 2..35; digits 0-9 then letters of either case; an optional leading "-".
  void read_string(std::string_view s, int radix);
  // Radix 16 writes two upper-case digits per byte; other radices "0"-"9", "A"-"Y".
  void write_string(std::string& s, int radix) const;

  // ---- random integers and primes ----
  // size random bytes into the limbs, lowest byte first, from rng_f or, when
  // it is empty, from the secure generator.
  void fill_random(int64_t size, const Trng_function_ref& rng_f);
  void fill_random(int64_t size, Trng_function rng_f, void* opaque);
  // A number below 2^bit_size with its top top_bits and bottom bottom_bits bits set.
  void random(int64_t bit_size, int32_t top_bits, int32_t bottom_bits, bool secure);
  // Uniform in [0, range); range must not be negative.
  void random_range(const BigInt& range, bool secure);
  // Trial division, then Miller-Rabin on |X|.
  bool is_prime() const;
  // A prime of exactly nbits bits (3..16384) whose top msb_set bits are 1; with
  // dh_flag a safe prime (X = 3 mod 4 and (X - 1) / 2 prime). multithreaded
  // spreads the search over the process task pool.
  void gen_prime(int64_t nbits, bool dh_flag, uint8_t msb_set, bool multithreaded);

 private:
  // Limbs of |X| up to the top non-zero one.
  std::span<const bi_uint> mag() const { return {limbs_.get(), static_cast<size_t>(limb_count())}; }
  // Replaces the value by the magnitude held in m (sign as given, +1 for zero).
  void set_mag(std::span<const bi_uint> m, int32_t new_sign);
  void normalize_sign() {
    if (limb_count() == 0) sign = 1;
  }

  std::unique_ptr<bi_uint[]> limbs_;
  int64_t nb_limbs_ = 0;

  friend struct BigIntAccess;
};

// The odd numbers that is_prime tries as divisors before Miller-Rabin.
std::span<const int32_t> bigint_small_primes();

}  // namespace qel
