#include "picture/blender_lowlevel.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "core/cpu_info.h"

namespace qel {

namespace {

// One byte by alpha a, rounded as the vector form does in 16-bit lanes.
inline uint8_t blend_byte(uint8_t s, uint8_t d, uint32_t a) {
  return static_cast<uint8_t>((s * a + d * (255 - a) + 255) >> 8);
}

// One byte by alpha a and opacity (a = 0 or a scaled opacity of 0 leaves it).
inline void blend_byte_opacity(uint8_t s, uint8_t& d, uint32_t a, uint32_t opacity) {
  const uint32_t t = ((a + 1) * opacity) >> 8;
  if (a == 0 || t == 0) return;
  if (t >= 255) {
    d = s;
    return;
  }
  const int32_t v = 256 * static_cast<int32_t>(d) + static_cast<int32_t>(t + 1) * (s - d);
  d = static_cast<uint8_t>(v >> 8);
}

void blend8_plain(const uint8_t* src, uint8_t* dst, int32_t count, const uint8_t* alpha) {
  for (int32_t i = 0; i < count; ++i) dst[i] = blend_byte(src[i], dst[i], alpha[i]);
}

// Bytes are handled from the last to the first.
void blend8_opacity_plain(const uint8_t* src, uint8_t* dst, int32_t count, const uint8_t* alpha, int32_t opacity) {
  const uint32_t op = static_cast<uint32_t>(std::clamp(opacity, 0, 255));
  for (int32_t i = count - 1; i >= 0; --i) blend_byte_opacity(src[i], dst[i], alpha[i], op);
}

// A constant opacity is blend8_opacity with every alpha byte 255.
void blend8_const_plain(const uint8_t* src, uint8_t* dst, int32_t count, int32_t opacity) {
  const uint32_t op = static_cast<uint32_t>(std::clamp(opacity, 0, 255));
  if (op == 0) return;
  for (int32_t i = count - 1; i >= 0; --i) blend_byte_opacity(src[i], dst[i], 255, op);
}

// The three colour bytes of each pixel by the source alpha at alpha_at.
template <int alpha_at>
void blend32_alpha_plain(const uint8_t* src, uint8_t* dst, int32_t count) {
  for (int32_t i = 0; i < count; ++i, src += 4, dst += 4) {
    const uint32_t a = src[alpha_at];
    for (int b = 0; b < 4; ++b)
      if (b != alpha_at) dst[b] = blend_byte(src[b], dst[b], a);
  }
}

template <int alpha_at>
void blend32_alpha_opacity_plain(const uint8_t* src, uint8_t* dst, int32_t count, int32_t opacity) {
  const uint32_t op = static_cast<uint32_t>(std::clamp(opacity, 0, 255));
  if (op == 0) return;
  for (int32_t i = 0; i < count; ++i, src += 4, dst += 4) {
    const uint32_t a = src[alpha_at];
    for (int b = 0; b < 4; ++b)
      if (b != alpha_at) blend_byte_opacity(src[b], dst[b], a, op);
  }
}

// No alpha position is known here: the pixel's four bytes blend alike.
void blend32_opacity_plain(const uint8_t* src, uint8_t* dst, int32_t count, int32_t opacity) {
  blend8_const_plain(src, dst, count * 4, opacity);
}

int32_t subsample_plain(const uint8_t* src, uint8_t* dst, int32_t width, int32_t src_stride, int32_t x_shift,
                        int32_t y_shift) {
  const uint8_t* r0 = src;
  const uint8_t* r1 = src + src_stride;
  const uint8_t* r2 = src + 2 * static_cast<intptr_t>(src_stride);
  const uint8_t* r3 = src + 3 * static_cast<intptr_t>(src_stride);
  if (x_shift == 0 && y_shift == 0) {
    if (width > 0) std::memmove(dst, src, static_cast<size_t>(width));
  } else if (x_shift == 0 && y_shift == 1) {
    for (int32_t i = 0; i < width; ++i) dst[i] = static_cast<uint8_t>((r0[i] + r1[i]) >> 1);
  } else if (x_shift == 1 && y_shift == 0) {
    for (int32_t i = 0; i < width; ++i) dst[i] = static_cast<uint8_t>((r0[2 * i] + r0[2 * i + 1]) >> 1);
  } else if (x_shift == 1 && y_shift == 1) {
    for (int32_t i = 0; i < width; ++i)
      dst[i] = static_cast<uint8_t>((r0[2 * i] + r0[2 * i + 1] + r1[2 * i] + r1[2 * i + 1]) >> 2);
  } else if (x_shift == 2 && y_shift == 0) {
    for (int32_t i = 0; i < width; ++i)
      dst[i] = static_cast<uint8_t>((r0[4 * i] + r0[4 * i + 1] + r0[4 * i + 2] + r0[4 * i + 3]) >> 2);
  } else if (x_shift == 2 && y_shift == 2) {
    for (int32_t i = 0; i < width; ++i) {
      uint32_t sum = 0;
      for (const uint8_t* r : {r0, r1, r2, r3}) sum += r[4 * i] + r[4 * i + 1] + r[4 * i + 2] + r[4 * i + 3];
      dst[i] = static_cast<uint8_t>(sum >> 4);
    }
  } else {
    return -1;
  }
  return 0;
}

void deinterleave2_plain(const uint8_t* src, uint8_t* dst_a, uint8_t* dst_b, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    dst_a[i] = src[2 * i];
    dst_b[i] = src[2 * i + 1];
  }
}

void deinterlace_line_plain(const uint8_t* m2, const uint8_t* m1, const uint8_t* c, const uint8_t* p1,
                            const uint8_t* p2, uint8_t* dst, int32_t count, int32_t low, int32_t high) {
  // The bounds are byte values; anything else would not fit the stored byte.
  low = std::clamp(low, 0, 255);
  high = std::clamp(high, 0, 255);
  for (int32_t i = 0; i < count; ++i) {
    int32_t v = (-m2[i] + 4 * m1[i] + 2 * c[i] + 4 * p1[i] - p2[i] + 4) >> 3;
    if (v < low) v = low;
    if (v > high) v = high;
    dst[i] = static_cast<uint8_t>(v);
  }
}

constexpr TRowProcs kPlain{
    blend32_alpha_plain<3>,         blend32_alpha_plain<0>, blend32_opacity_plain, blend32_alpha_opacity_plain<3>,
    blend32_alpha_opacity_plain<0>, blend8_plain,           blend8_const_plain,    blend8_opacity_plain,
    subsample_plain,                deinterleave2_plain,    deinterlace_line_plain,
};

}  // namespace

TRowProcs row_procs = kPlain;

const TRowProcs& plain_row_procs() { return kPlain; }

const TRowProcs* ssse3_row_procs() {
  static const TRowProcs table = [] {
    TRowProcs t = kPlain;
    t.subsample = row_simd::subsample_ssse3;
    return t;
  }();
  cpu_info_init();
  return row_simd::subsample_ssse3 && cpu_info().has(isf_ssse3) ? &table : nullptr;
}

const TRowProcs* sse41_row_procs() {
  static const TRowProcs table = [] {
    TRowProcs t = kPlain;
    t.blend8 = row_simd::blend8_sse41;
    t.subsample = row_simd::subsample_sse41;
    t.deinterlace_line = row_simd::deinterlace_line_sse41;
    return t;
  }();
  cpu_info_init();
  return row_simd::blend8_sse41 && cpu_info().has(isf_sse41) && cpu_info().has(isf_ssse3) ? &table : nullptr;
}

void install_cpu_variants() {
  static std::once_flag once;
  std::call_once(once, [] {
#ifndef QEL_SANITIZER_BUILD
    if (const TRowProcs* t = sse41_row_procs()) {
      row_procs = *t;
    } else if (const TRowProcs* t3 = ssse3_row_procs()) {
      row_procs = *t3;
    }
#endif
  });
}

void fill16(void* dst, int32_t count, uint16_t value) {
  auto* p = static_cast<uint8_t*>(dst);
  for (int32_t i = 0; i < count; ++i) std::memcpy(p + 2 * static_cast<size_t>(i), &value, 2);
}

void fill24(void* dst, int32_t count, uint32_t value) {
  auto* p = static_cast<uint8_t*>(dst);
  const uint8_t b0 = static_cast<uint8_t>(value), b1 = static_cast<uint8_t>(value >> 8),
                b2 = static_cast<uint8_t>(value >> 16);
  for (int32_t i = 0; i < count; ++i, p += 3) {
    p[0] = b0;
    p[1] = b1;
    p[2] = b2;
  }
}

void fill32(void* dst, int32_t count, uint32_t value) {
  auto* p = static_cast<uint8_t*>(dst);
  for (int32_t i = 0; i < count; ++i) std::memcpy(p + 4 * static_cast<size_t>(i), &value, 4);
}

void fill_alpha_row(uint8_t* row, int32_t count, int32_t alpha_offset, uint8_t alpha) {
  if (!row || alpha_offset < 0 || alpha_offset > 3) return;
  for (int32_t i = 0; i < count; ++i) row[4 * static_cast<size_t>(i) + alpha_offset] = alpha;
}

void Blend8(const uint8_t* src, uint8_t* dst, int32_t count, const uint8_t* alpha) {
  row_procs.blend8(src, dst, count, alpha);
}

void Blend8Half(const uint8_t* src, uint8_t* dst, int32_t count) {
  constexpr int32_t kWeightBytes = 4096;
  static const std::array<uint8_t, kWeightBytes> half = [] {
    std::array<uint8_t, kWeightBytes> t{};
    t.fill(128);
    return t;
  }();
  for (int32_t done = 0; done < count; done += kWeightBytes)
    row_procs.blend8(src + done, dst + done, std::min(kWeightBytes, count - done), half.data());
}

int32_t SubSample(const uint8_t* src, uint8_t* dst, int32_t width, int32_t src_stride, int32_t x_shift,
                  int32_t y_shift) {
  return row_procs.subsample(src, dst, width, src_stride, x_shift, y_shift);
}

void blend8_opacity(const uint8_t* src, uint8_t* dst, int32_t count, const uint8_t* alpha, int32_t opacity) {
  row_procs.blend8_opacity(src, dst, count, alpha, opacity);
}

void deinterleave2_rows(const uint8_t* src, int32_t src_stride, uint8_t* dst_a, int32_t dst_a_stride, uint8_t* dst_b,
                        int32_t dst_b_stride, int32_t count, int32_t rows) {
  for (int32_t r = 0; r < rows; ++r) {
    row_procs.deinterleave2(src, dst_a, dst_b, count);
    src += src_stride;
    dst_a += dst_a_stride;
    dst_b += dst_b_stride;
  }
}

}  // namespace qel
