// Bit-stream reads (fixed-width fields and Exp-Golomb codes) against a plain
// loop over the same bytes with a 64-bit window.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "core/utils_bitstream.h"

namespace {

using qel::TBitStream;

constexpr size_t kBufferBytes = 1 << 20;
constexpr int kWidths[] = {1, 3, 5, 8, 12, 16, 7, 24, 2, 32, 4, 10};

const std::vector<uint8_t>& random_bytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> out(kBufferBytes + 16);
    std::mt19937 random(1);
    for (auto& b : out) b = static_cast<uint8_t>(random());
    return out;
  }();
  return bytes;
}

// Exp-Golomb codes of small values, as headers carry them, and their count.
struct UeData {
  std::vector<uint8_t> bytes;
  uint64_t bits = 0;
  size_t count = 0;
};

const UeData& ue_data() {
  static const UeData data = [] {
    UeData out;
    out.bytes.assign(kBufferBytes + 16, 0);
    TBitStream writer;
    qel::bitstream_init(writer, out.bytes.data(), uint64_t{kBufferBytes} * 8);
    std::mt19937 random(2);
    for (;;) {
      const uint64_t code = (random() % 300) + 1;
      const int z = std::bit_width(code) - 1;
      if (writer.position + static_cast<uint64_t>(2 * z + 1) > writer.size) break;
      if (z > 0) qel::bitstream_write_bits(writer, z, 0);
      qel::bitstream_write_bits(writer, z + 1, static_cast<uint32_t>(code));
      ++out.count;
    }
    out.bits = writer.position;
    return out;
  }();
  return data;
}

// A big-endian 64-bit window refilled byte by byte: the plain way to read bits.
struct PlainReader {
  const uint8_t* data;
  uint64_t position = 0;

  uint64_t peek64() const {
    const uint8_t* p = data + (position >> 3);
    uint64_t window = 0;
    for (int i = 0; i < 8; ++i) window = (window << 8) | p[i];
    return window << (position & 7);
  }
  uint32_t read(int n) {
    // n <= 32 and at most 7 bits already used: the window always holds them.
    const uint32_t value = static_cast<uint32_t>(peek64() >> (64 - n));
    position += static_cast<uint64_t>(n);
    return value;
  }
  uint32_t read_ue() {
    const int zeros = std::countl_zero(peek64());
    position += static_cast<uint64_t>(zeros) + 1;
    return (zeros == 0 ? 0 : read(zeros)) + ((1u << zeros) - 1);
  }
};

// Both readers must agree before their speeds mean anything.
bool readers_agree() {
  static const bool agree = [] {
    const auto& bytes = random_bytes();
    TBitStream stream;
    qel::bitstream_init(stream, bytes.data(), uint64_t{kBufferBytes} * 8);
    PlainReader plain{bytes.data()};
    for (size_t i = 0; i < 100000; ++i) {
      if (qel::bitstream_read_bits(stream, kWidths[i % 12]) != plain.read(kWidths[i % 12])) return false;
    }
    const auto& codes = ue_data();
    qel::bitstream_init(stream, codes.bytes.data(), codes.bits);
    plain = PlainReader{codes.bytes.data()};
    for (size_t i = 0; i < codes.count; ++i) {
      if (qel::bitstream_read_ue(stream) != plain.read_ue()) return false;
    }
    return true;
  }();
  return agree;
}

void BM_BitstreamReadBits(benchmark::State& state) {
  const auto& bytes = random_bytes();
  for (auto _ : state) {
    TBitStream stream;
    qel::bitstream_init(stream, bytes.data(), uint64_t{kBufferBytes} * 8);
    uint64_t sum = 0;
    for (size_t i = 0; stream.position + 32 <= stream.size; ++i) sum += qel::bitstream_read_bits(stream, kWidths[i % 12]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferBytes);
}
BENCHMARK(BM_BitstreamReadBits);

void BM_PlainReadBits(benchmark::State& state) {
  if (!readers_agree()) state.SkipWithError("the plain reader disagrees with the bit stream");
  const auto& bytes = random_bytes();
  for (auto _ : state) {
    PlainReader reader{bytes.data()};
    uint64_t sum = 0;
    for (size_t i = 0; reader.position + 32 <= uint64_t{kBufferBytes} * 8; ++i) sum += reader.read(kWidths[i % 12]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferBytes);
}
BENCHMARK(BM_PlainReadBits);

void BM_BitstreamReadUe(benchmark::State& state) {
  const auto& data = ue_data();
  for (auto _ : state) {
    TBitStream stream;
    qel::bitstream_init(stream, data.bytes.data(), data.bits);
    uint64_t sum = 0;
    for (size_t i = 0; i < data.count; ++i) sum += qel::bitstream_read_ue(stream);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * data.count));
}
BENCHMARK(BM_BitstreamReadUe);

void BM_PlainReadUe(benchmark::State& state) {
  if (!readers_agree()) state.SkipWithError("the plain reader disagrees with the bit stream");
  const auto& data = ue_data();
  for (auto _ : state) {
    PlainReader reader{data.bytes.data()};
    uint64_t sum = 0;
    for (size_t i = 0; i < data.count; ++i) sum += reader.read_ue();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * data.count));
}
BENCHMARK(BM_PlainReadUe);

}  // namespace
