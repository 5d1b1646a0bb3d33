// Throughput of the checksum and digest routines over 16 KiB buffers (the
// block size openssl speed is run with in digests_vs_openssl.sh).
#include <benchmark/benchmark.h>

#include <vector>

#include "crypto/crypto_crc.h"
#include "crypto/crypto_hashes.h"
#include "crypto/crypto_hashes_compress.h"

namespace {

constexpr size_t kBufferBytes = 16384;

std::vector<uint8_t> make_buffer() {
  std::vector<uint8_t> buffer(kBufferBytes);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 131 + 7);
  return buffer;
}

void BM_CRC32C(benchmark::State& state) {
  const std::vector<uint8_t> buffer = make_buffer();
  qel::TFastCrc crc;
  crc.init(qel::CRC32C, true);
  uint32_t r = 0xFFFFFFFF;
  for (auto _ : state) {
    r = crc.update(buffer.data(), static_cast<intptr_t>(buffer.size()), r);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}

template <typename Hash>
void run_digest(benchmark::State& state, const char* name) {
  const std::vector<uint8_t> buffer = make_buffer();
  auto h = Hash::Create(name);
  uint8_t digest[64];
  for (auto _ : state) {
    h->hash(buffer.data(), static_cast<int64_t>(buffer.size()), static_cast<void*>(digest));
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}

void BM_MD5(benchmark::State& state) { run_digest<qel::TMD5>(state, "md5"); }
void BM_SHA1(benchmark::State& state) { run_digest<qel::TSha1>(state, "sha1"); }
void BM_SHA256(benchmark::State& state) { run_digest<qel::Tsha2>(state, "sha256"); }
void BM_SHA512(benchmark::State& state) { run_digest<qel::TSha512>(state, "sha512"); }

}  // namespace

BENCHMARK(BM_CRC32C);
BENCHMARK(BM_MD5);
BENCHMARK(BM_SHA1);
BENCHMARK(BM_SHA256);
BENCHMARK(BM_SHA512);

// The compression routine variants on their own, to see what each buys.
namespace {

template <typename Word, void (*Routine)(Word*, const uint8_t*, size_t), size_t BlockBytes>
void BM_Compress(benchmark::State& state) {
  const std::vector<uint8_t> buffer = make_buffer();
  Word words[8] = {};
  for (auto _ : state) {
    Routine(words, buffer.data(), buffer.size() / BlockBytes);
    benchmark::DoNotOptimize(words);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}

}  // namespace

BENCHMARK(BM_Compress<uint32_t, qel::sha1_compress_int, 64>)->Name("sha1_compress_int");
BENCHMARK(BM_Compress<uint32_t, qel::sha1_compress_ssse3, 64>)->Name("sha1_compress_ssse3");
BENCHMARK(BM_Compress<uint32_t, qel::sha1_compress_avx, 64>)->Name("sha1_compress_avx");
BENCHMARK(BM_Compress<uint32_t, qel::sha256_compress_int, 64>)->Name("sha256_compress_int");
BENCHMARK(BM_Compress<uint32_t, qel::sha256_compress_ssse3, 64>)->Name("sha256_compress_ssse3");
BENCHMARK(BM_Compress<uint32_t, qel::sha256_compress_avx, 64>)->Name("sha256_compress_avx");
BENCHMARK(BM_Compress<uint64_t, qel::sha512_compress_int, 128>)->Name("sha512_compress_int");
BENCHMARK(BM_Compress<uint64_t, qel::sha512_compress_avx, 128>)->Name("sha512_compress_avx");
