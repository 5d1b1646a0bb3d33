// Plain forms of the line procedures, the function sets and their selection.
// The plain forms are the arithmetic every vector form reproduces bit for bit:
// the 8-bit families keep products and sums in signed 16-bit lanes (modulo
// 2^16), so the order of the taps never changes a result.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/cpu_info.h"
#include "picture/U_QelResamplers.h"

namespace qel {

namespace {

inline int16_t wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
// Weights narrowed to 16 bits with signed saturation, as the vector forms load them.
inline int16_t sat16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }
inline uint8_t clamp_byte(int32_t v, int32_t lo8, int32_t hi8) {
  v = std::clamp(v, 0, 255);
  return static_cast<uint8_t>(std::min(std::max(v, lo8), hi8));
}

}  // namespace

namespace line_plain {

void HLine8(const uint8_t* Src, int16_t* Dst, int32_t Width, const TFilterDescriptor* ClusterH) {
  const TFilterDescriptor& d = *ClusterH;
  const int32_t T = d.tap_count;
  if (T == 1) {
    const uint8_t* s = Src + filter_pos(d, 0, 0);
    for (int32_t x = 0; x < Width; ++x) Dst[x] = s[x];
    return;
  }
  for (int32_t x = 0; x < Width; ++x) {
    int16_t acc = 32;
    for (int32_t t = 0; t < T; ++t)
      acc = wrap16(acc + wrap16(wrap16(filter_weight(d, t, 0)) * Src[x + filter_pos(d, t, 0)]));
    Dst[x] = static_cast<int16_t>(acc >> 6);
  }
}

void VLine8(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor* ClusterW, int32_t ClipL,
            int32_t ClipH) {
  const int32_t lo = ClipL & 255, hi = ClipH & 255;
  const int32_t F = ClusterW->interleave;
  for (int32_t i = 0; i < Width; ++i) {
    const TFilterDescriptor& d = ClusterW[i / F];
    const int32_t k = i % F;
    int32_t v = 0;
    if (d.tap_count == 1) {
      v = Src[filter_pos(d, 0, k)];
    } else {
      int16_t acc = 32;
      for (int32_t t = 0; t < d.tap_count; ++t)
        acc = wrap16(acc + wrap16(sat16(filter_weight(d, t, k)) * Src[filter_pos(d, t, k)]));
      v = acc >> 6;
    }
    Dst[i] = clamp_byte(v, lo, hi);
  }
}

void Pack8(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor*, int32_t ClipL, int32_t ClipH) {
  const int32_t lo = ClipL & 255, hi = ClipH & 255;
  for (int32_t x = 0; x < Width; ++x) Dst[x] = clamp_byte(Src[x], lo, hi);
}

// The four channels of a pixel are four columns of the 8-bit arithmetic.
void HLine32(const uint8_t* Src, int16_t* Dst, int32_t Width, const TFilterDescriptor* ClusterH) {
  HLine8(Src, Dst, 4 * Width, ClusterH);
}

// Per channel: (32 + sum) >> 6 in 32 bits, saturated to 0..255.
void VLine32(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor* ClusterW, int32_t,
             int32_t) {
  const int32_t F = ClusterW->interleave;
  for (int32_t i = 0; i < Width; ++i) {
    const TFilterDescriptor& d = ClusterW[i / F];
    const int32_t k = i % F;
    for (int c = 0; c < 4; ++c) {
      int32_t sum = 32;
      for (int32_t t = 0; t < d.tap_count; ++t) sum += sat16(filter_weight(d, t, k)) * Src[filter_pos(d, t, k) + c];
      Dst[4 * i + c] = static_cast<uint8_t>(std::clamp(sum >> 6, 0, 255));
    }
  }
}

void Pack32(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor* ClusterW, int32_t ClipL,
            int32_t ClipH) {
  Pack8(Src, Dst, 4 * Width, ClusterW, ClipL, ClipH);
}

}  // namespace line_plain

namespace {

using namespace line_plain;

void HLine24(const uint8_t* Src, int16_t* Dst, int32_t Width, const TFilterDescriptor* ClusterH) {
  HLine8(Src, Dst, 3 * Width, ClusterH);
}

// Per channel: the sum clamped to 0..16320, >> 6 (no rounding term).
void VLine24(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor* ClusterW, int32_t, int32_t) {
  const int32_t F = ClusterW->interleave;
  for (int32_t i = 0; i < Width; ++i) {
    const TFilterDescriptor& d = ClusterW[i / F];
    const int32_t k = i % F;
    for (int c = 0; c < 3; ++c) {
      int32_t sum = 0;
      for (int32_t t = 0; t < d.tap_count; ++t) sum += filter_weight(d, t, k) * Src[filter_pos(d, t, k) + c];
      Dst[3 * i + c] = static_cast<uint8_t>(std::clamp(sum, 0, 16320) >> 6);
    }
  }
}

void Pack24(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor*, int32_t ClipL, int32_t ClipH) {
  for (int32_t x = 0; x < 3 * Width; ++x) Dst[x] = static_cast<uint8_t>(std::clamp<int32_t>(Src[x], ClipL, ClipH));
}

// Deep samples: unsigned 16-bit values in the byte order of the format; the
// intermediate is 32-bit.
template <bool BE>
inline uint32_t load16(const uint8_t* p) {
  return BE ? (uint32_t{p[0]} << 8) | p[1] : (uint32_t{p[1]} << 8) | p[0];
}
template <bool BE>
inline void store16(uint8_t* p, uint32_t v) {
  p[BE ? 0 : 1] = static_cast<uint8_t>(v >> 8);
  p[BE ? 1 : 0] = static_cast<uint8_t>(v);
}

template <bool BE>
void HLine16(const uint8_t* Src, int16_t* Dst, int32_t Width, const TFilterDescriptor* ClusterH) {
  const TFilterDescriptor& d = *ClusterH;
  auto* out = reinterpret_cast<int32_t*>(Dst);
  for (int32_t x = 0; x < Width; ++x) {
    int64_t sum = 255;
    for (int32_t t = 0; t < d.tap_count; ++t)
      sum += int64_t{filter_weight(d, t, 0)} * load16<BE>(Src + 2 * (int64_t{x} + filter_pos(d, t, 0)));
    out[x] = static_cast<int32_t>(sum >> 8);
  }
}

template <bool BE>
void VLine16(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor* ClusterW, int32_t ClipL,
             int32_t ClipH) {
  const auto* in = reinterpret_cast<const int32_t*>(Src);
  const int32_t F = ClusterW->interleave;
  for (int32_t i = 0; i < Width; ++i) {
    const TFilterDescriptor& d = ClusterW[i / F];
    const int32_t k = i % F;
    int64_t sum = 128;
    for (int32_t t = 0; t < d.tap_count; ++t) sum += int64_t{filter_weight(d, t, k)} * in[filter_pos(d, t, k)];
    store16<BE>(Dst + 2 * i, static_cast<uint32_t>(std::clamp<int64_t>(sum >> 8, ClipL, ClipH)));
  }
}

template <bool BE>
void Pack16(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor*, int32_t ClipL, int32_t ClipH) {
  const auto* in = reinterpret_cast<const int32_t*>(Src);
  for (int32_t x = 0; x < Width; ++x) store16<BE>(Dst + 2 * x, static_cast<uint32_t>(std::clamp(in[x], ClipL, ClipH)));
}

// 15-bit pixels: red in bits 10..14, green 5..9, blue 0..4; the intermediate
// holds the three fields (0..31) of each pixel. Bit 15 is set in every output.
void HLine555(const uint8_t* Src, int16_t* Dst, int32_t Width, const TFilterDescriptor* ClusterH) {
  const TFilterDescriptor& d = *ClusterH;
  for (int32_t x = 0; x < Width; ++x) {
    int32_t s[3] = {0, 0, 0};
    for (int32_t t = 0; t < d.tap_count; ++t) {
      const uint8_t* p = Src + 2 * int64_t{x} + filter_pos(d, t, 0);
      const uint32_t word = uint32_t{p[0]} | (uint32_t{p[1]} << 8);
      const int32_t w = filter_weight(d, t, 0);
      s[0] += w * static_cast<int32_t>((word >> 10) & 31);
      s[1] += w * static_cast<int32_t>((word >> 5) & 31);
      s[2] += w * static_cast<int32_t>(word & 31);
    }
    for (int c = 0; c < 3; ++c) Dst[3 * x + c] = static_cast<int16_t>(std::clamp(s[c], 0, 1984) >> 6);
  }
}

inline void store555(uint8_t* p, uint32_t r, uint32_t g, uint32_t b) {
  const uint32_t word = ((r & 31) << 10) | 0x8000u | ((g & 31) << 5) | (b & 31);
  p[0] = static_cast<uint8_t>(word);
  p[1] = static_cast<uint8_t>(word >> 8);
}

void VLine555(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor* ClusterW, int32_t, int32_t) {
  const int32_t F = ClusterW->interleave;
  for (int32_t i = 0; i < Width; ++i) {
    const TFilterDescriptor& d = ClusterW[i / F];
    const int32_t k = i % F;
    uint32_t v[3];
    for (int c = 0; c < 3; ++c) {
      int32_t sum = 0;
      for (int32_t t = 0; t < d.tap_count; ++t) sum += filter_weight(d, t, k) * Src[filter_pos(d, t, k) + c];
      v[c] = static_cast<uint32_t>(std::clamp(sum, 0, 1984) >> 6);
    }
    store555(Dst + 2 * i, v[0], v[1], v[2]);
  }
}

void Pack555(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor*, int32_t, int32_t) {
  for (int32_t x = 0; x < Width; ++x)
    store555(Dst + 2 * x, static_cast<uint32_t>(Src[3 * x]), static_cast<uint32_t>(Src[3 * x + 1]),
             static_cast<uint32_t>(Src[3 * x + 2]));
}

constexpr TScalerFunctionSet kPlanar8Plain{HLine8, VLine8, Pack8, 5, 8};
constexpr TScalerFunctionSet kRGB32Plain{HLine32, VLine32, Pack32, 7, 2};
constexpr TScalerFunctionSet kRGB24Plain{HLine24, VLine24, Pack24, 5, 8};

bool has_avx2() {
  return cpu_info().has(isf_avx) && cpu_info().has(isf_avx2) && line_simd::HLine8_AVX2 != nullptr;
}
bool has_sse41() { return cpu_info().has(isf_sse41) && line_simd::HLine8_SSE41 != nullptr; }
bool has_sse2() { return cpu_info().has(isf_sse2) && line_simd::HLine8_SSE2 != nullptr; }

}  // namespace

TScalerFunctionSet FuncsPlanar8 = kPlanar8Plain;
TScalerFunctionSet FuncsPlanar16{HLine16<false>, VLine16<false>, Pack16<false>, 0, 1};
TScalerFunctionSet FuncsPlanar16BE{HLine16<true>, VLine16<true>, Pack16<true>, 0, 1};
TScalerFunctionSet FuncsRGB32 = kRGB32Plain;
TScalerFunctionSet FuncsRGB24 = kRGB24Plain;
TScalerFunctionSet FuncsRGB555{HLine555, VLine555, Pack555, 0, 1};

std::vector<TNamedFunctionSet> planar8_function_sets() {
  cpu_info_init();
  std::vector<TNamedFunctionSet> sets{{"plain", kPlanar8Plain}};
  using namespace line_simd;
  if (has_sse2()) sets.push_back({"SSE2", {HLine8_SSE2, VLine8_SSE2, Pack8_SSE2, 5, 8}});
  if (has_sse41()) sets.push_back({"SSE4.1", {HLine8_SSE41, VLine8_SSE41, Pack8_SSE2, 5, 8}});
  if (has_avx2()) sets.push_back({"AVX2", {HLine8_AVX2, VLine8_AVX2, Pack8_AVX2, 5, 16}});
  return sets;
}

std::vector<TNamedFunctionSet> rgb32_function_sets() {
  cpu_info_init();
  std::vector<TNamedFunctionSet> sets{{"plain", kRGB32Plain}};
  using namespace line_simd;
  if (has_sse2()) sets.push_back({"SSE2", {HLine32_SSE2, VLine32_SSE2, Pack32_SSE2, 7, 2}});
  return sets;
}

// The 24-bit family's first pass is the 8-bit one over three samples a pixel,
// so it takes the vector forms of that one.
std::vector<TNamedFunctionSet> rgb24_function_sets() {
  cpu_info_init();
  std::vector<TNamedFunctionSet> sets{{"plain", kRGB24Plain}};
  using namespace line_simd;
  if (has_sse2()) sets.push_back({"SSE2", {HLine24_SSE2, VLine24, Pack24, 5, 8}});
  if (has_avx2()) sets.push_back({"AVX2", {HLine24_AVX2, VLine24, Pack24, 5, 8}});
  return sets;
}

void SelectLineProcs() {
  static std::once_flag once;
  std::call_once(once, [] {
#ifndef QEL_SANITIZER_BUILD
    // The last form of each list is the best this processor runs.
    FuncsPlanar8 = planar8_function_sets().back().set;
    FuncsRGB32 = rgb32_function_sets().back().set;
    FuncsRGB24 = rgb24_function_sets().back().set;
#endif
  });
}

}  // namespace qel
