// Modular exponentiation with 2048-bit operands (an RSA private-key operation
// without CRT), prime generation, and SHA-256 throughput of each compression
// routine this processor can run.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/cpu_info.h"
#include "crypto/crypto_bigint.h"
#include "crypto/crypto_hashes_compress.h"

namespace {

qel::BigInt random_odd(int64_t bits) {
  qel::BigInt x;
  x.random(bits, 1, 1, false);
  return x;
}

void BM_ExpMod2048(benchmark::State& state) {
  const qel::BigInt n = random_odd(2048);
  qel::BigInt a = random_odd(2047), e = random_odd(2048), x, rr;
  x.exp_mod(a, e, n, &rr);  // fill the R^2 cache, as repeated key operations would
  for (auto _ : state) {
    x.exp_mod(a, e, n, &rr);
    benchmark::DoNotOptimize(x.limbs_ptr());
  }
}
BENCHMARK(BM_ExpMod2048)->Unit(benchmark::kMillisecond);

void BM_ExpMod2048_PublicExponent(benchmark::State& state) {
  const qel::BigInt n = random_odd(2048);
  qel::BigInt a = random_odd(2047), e, x, rr;
  e.lset(int64_t{65537});
  x.exp_mod(a, e, n, &rr);
  for (auto _ : state) {
    x.exp_mod(a, e, n, &rr);
    benchmark::DoNotOptimize(x.limbs_ptr());
  }
}
BENCHMARK(BM_ExpMod2048_PublicExponent)->Unit(benchmark::kMicrosecond);

void BM_GenPrime1024(benchmark::State& state) {
  for (auto _ : state) {
    qel::BigInt p;
    p.gen_prime(1024, false, 2, state.range(0) != 0);
    benchmark::DoNotOptimize(p.limbs_ptr());
  }
}
BENCHMARK(BM_GenPrime1024)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Sha256(benchmark::State& state, qel::TCompress32 routine, uint64_t needs) {
  if ((qel::cpu_features() & needs) != needs) {
    state.SkipWithError("processor lacks this instruction set");
    return;
  }
  std::vector<uint8_t> buffer(1 << 16);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 7 + 1);
  uint32_t h[8] = {};
  for (auto _ : state) {
    routine(h, buffer.data(), buffer.size() / 64);
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK_CAPTURE(BM_Sha256, int, qel::sha256_compress_int, 0);
BENCHMARK_CAPTURE(BM_Sha256, ssse3, qel::sha256_compress_ssse3, qel::cf_ssse3);
BENCHMARK_CAPTURE(BM_Sha256, avx, qel::sha256_compress_avx, qel::cf_avx);

}  // namespace
