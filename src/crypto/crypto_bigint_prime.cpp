// Random integers, the primality test and prime generation of BigInt.
#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "crypto/crypto_bigint.h"
#include "crypto/crypto_random.h"
#include "os/U_QelMP.h"

namespace qel {

namespace {

// The odd primes 3..997, then the odd numbers 1003..2311 that none of 3, 5, 7
// and 11 divides (a few of those are composite; trying them costs little).
constexpr bool odd_is_prime(int32_t n) {
  for (int32_t d = 3; d * d <= n; d += 2) {
    if (n % d == 0) return false;
  }
  return true;
}

constexpr std::array<int32_t, 441> make_small_primes() {
  std::array<int32_t, 441> t{};
  size_t k = 0;
  for (int32_t n = 3; n <= 997; n += 2) {
    if (odd_is_prime(n)) t[k++] = n;
  }
  for (int32_t n = 1003; n <= 2311; n += 2) {
    if (n % 3 != 0 && n % 5 != 0 && n % 7 != 0 && n % 11 != 0) t[k++] = n;
  }
  return t;
}

constexpr std::array<int32_t, 441> kSmallPrimes = make_small_primes();
static_assert(kSmallPrimes[166] == 997 && kSmallPrimes[167] == 1003 && kSmallPrimes[440] == 2311);

std::unique_ptr<TRng> make_rng(bool secure) {
  if (secure) return std::make_unique<TSecure_Rng>();
  return std::make_unique<TWELL44497_Rng>();
}

// Miller-Rabin rounds for a number of the given bit length: long candidates
// need fewer rounds for the same error bound.
int miller_rabin_rounds(int64_t bits) {
  if (bits >= 1300) return 2;
  if (bits >= 850) return 3;
  if (bits >= 650) return 4;
  if (bits >= 350) return 8;
  if (bits >= 250) return 12;
  if (bits >= 150) return 18;
  return 27;
}

}  // namespace

std::span<const int32_t> bigint_small_primes() { return kSmallPrimes; }

void BigInt::fill_random(int64_t size, const Trng_function_ref& rng_f) {
  if (size < 0) throw EBnError(-4);
  free(true);
  grow((size + 7) / 8);
  lzero();
  sign = 1;
  auto* bytes = reinterpret_cast<uint8_t*>(limbs_ptr());
  if (rng_f) {
    rng_f(bytes, static_cast<int32_t>(size));
  } else {
    TSecure_Rng rng;
    rng.get_buffer(bytes, static_cast<int32_t>(size), true);
  }
}

void BigInt::fill_random(int64_t size, Trng_function rng_f, void* opaque) {
  if (rng_f == nullptr) {
    fill_random(size, Trng_function_ref{});
    return;
  }
  fill_random(size, [rng_f, opaque](uint8_t* buf, int32_t n) { rng_f(opaque, buf, n); });
}

void BigInt::random(int64_t bit_size, int32_t top_bits, int32_t bottom_bits, bool secure) {
  if (bit_size < 0) throw EBnError(-4);
  free(true);
  grow_bits(bit_size);
  lzero();
  sign = 1;
  const int64_t bytes = (bit_size + 7) / 8;
  if (bytes > 0) make_rng(secure)->get_buffer(limbs_ptr(), static_cast<int32_t>(bytes), true);
  truncate(bit_size);
  const int64_t top = std::clamp<int64_t>(top_bits, 0, bit_size);
  for (int64_t i = 0; i < top; ++i) set_bit(bit_size - 1 - i, 1);
  // The low bits stop below the forced top bits.
  const int64_t bottom = std::clamp<int64_t>(bottom_bits, 0, bit_size - top);
  for (int64_t i = 0; i < bottom; ++i) set_bit(i, 1);
}

void BigInt::random_range(const BigInt& range, bool secure) {
  if (range.sign < 0 && !is_zero(range)) throw EBnError(-4);
  const int64_t b = range.msb();
  if (b <= 1) {
    lzero();
    sign = 1;
    return;
  }
  BigInt X;
  if (range.get_bit(b - 2) == 1 || (b >= 3 && range.get_bit(b - 3) == 1)) {
    // At least 5/8 of the b-bit numbers lie below range: draw until one does.
    do {
      X.random(b, 0, 0, secure);
    } while (X.cmp_abs(range) >= 0);
  } else {
    // range starts with the bits 100: one more bit and up to two subtractions
    // keep the rejections rare; the map of [0, 3 range) onto [0, range) is even.
    for (;;) {
      X.random(b + 1, 0, 0, secure);
      if (X.cmp_abs(range) >= 0) X.sub_abs(X, range);
      if (X.cmp_abs(range) >= 0) X.sub_abs(X, range);
      if (X.cmp_abs(range) < 0) break;
    }
  }
  swap(X);
}

bool BigInt::is_prime() const {
  // 2 and evenness are judged on the signed value (-2 is even, not prime); the
  // rest on the magnitude.
  if (cmp_int(2) == 0) return true;
  if (get_bit(0) == 0) return false;
  BigInt n;
  n.assign(*this);
  n.sign = 1;
  if (n.cmp_int(2) < 0) return false;

  for (const int32_t p : kSmallPrimes) {
    if (n.cmp_int(p) <= 0) return true;
    if (n.mod_int(p) == 0) return false;
  }

  BigInt W, R, A, bound, RR;
  W.sub_int(n, 1);
  const int64_t s = W.lsb();
  R.shift_r(W, s);
  // Bases are drawn from [2, n - 2]: 0, 1 and n - 1 prove nothing, and 0
  // would make a prime look composite.
  bound.sub_int(W, 2);
  const int rounds = miller_rabin_rounds(n.msb());
  for (int round = 0; round < rounds; ++round) {
    A.random_range(bound, false);
    A.add_int(A, 2);
    A.exp_mod(A, R, n, &RR);
    if (is_one(A) || A.cmp_abs(W) == 0) continue;
    for (int64_t j = 1; j < s && A.cmp_abs(W) != 0; ++j) {
      A.mul_mod(A, A, n);
      if (is_one(A)) return false;
    }
    if (A.cmp_abs(W) != 0) return false;
  }
  return true;
}

namespace {

bool accept_candidate(const BigInt& candidate, bool dh_flag) {
  if (!dh_flag) return candidate.is_prime();
  BigInt half;
  half.sub_int(candidate, 1);
  half.shift_r(1);
  return half.get_bit(0) == 1 && half.is_prime() && candidate.is_prime();
}

}  // namespace

void BigInt::gen_prime(int64_t nbits, bool dh_flag, uint8_t msb_set, bool multithreaded) {
  if (nbits < 3 || nbits > 16384) throw EBnError(-4);
  const int64_t step = dh_flag ? 4 : 2;
  bool parallel = multithreaded;
  for (;;) {
    BigInt X;
    // A safe prime is 3 mod 4, so its search starts there and keeps to it.
    X.random(nbits, std::max<int32_t>(msb_set, 1), dh_flag ? 2 : 1, true);
    if (!parallel) {
      for (int32_t k = 0; k <= 200000; ++k) {
        // A search that runs past nbits bits starts again from a new point.
        if (X.msb() > nbits) break;
        if (accept_candidate(X, dh_flag)) {
          swap(X);
          return;
        }
        X.add_int(X, step);
      }
      continue;
    }

    // Worker k searches its own stretch of candidates from start + 4 k c,
    // stepping by 4; the first one to find a prime stops the others.
    const int32_t workers = std::max<int32_t>(1, get_max_threads());
    const int32_t per_worker = (dh_flag ? 100000 : 1000000) / workers;
    std::mutex lock;
    std::atomic<bool> stop{false};
    bool found = false;
    BigInt result;
    ITaskPtr task;
    const bool ran = get_task_pool()->exec_sliced(
        task,
        [&](const ITaskPtr&, int32_t slice, int32_t) {
          BigInt candidate;
          {
            std::lock_guard<std::mutex> guard(lock);
            candidate.assign(X);
          }
          BigInt offset;
          offset.lset(int64_t{4} * slice);
          offset.mul_int(offset, static_cast<uint64_t>(per_worker));
          candidate.add_bn(candidate, offset);
          for (int32_t k = 0; k < per_worker; ++k) {
            if (stop.load(std::memory_order_relaxed) || candidate.msb() > nbits) return;
            if (accept_candidate(candidate, dh_flag)) {
              std::lock_guard<std::mutex> guard(lock);
              if (!stop.load()) {
                stop.store(true);
                found = true;
                result.assign(candidate);
              }
              return;
            }
            candidate.add_int(candidate, 4);
          }
        },
        workers, false);
    if (!ran) parallel = false;  // no pool: search on this thread
    if (found) {
      swap(result);
      return;
    }
  }
}

}  // namespace qel
