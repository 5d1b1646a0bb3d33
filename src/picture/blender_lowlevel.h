// Row-level workhorses of the picture code: fills of 16-, 24- and 32-bit
// values, the table of row procedures (byte and 32-bit pixel blends, the alpha
// sub-sampler, a two-channel deinterleave, one line of the field
// deinterlacer) and the alpha-row fill. The table starts with the plain forms;
// install_cpu_variants puts the vector forms in once at start-up. Every vector
// form gives the same bytes as its plain form. The procedures keep no state
// and may run on many threads at once over disjoint rows.
#pragma once

#include <cstdint>

namespace qel {

// 32-bit pixels blended by the alpha byte of each source pixel (last or first
// byte of the pixel); the destination alpha byte is kept.
using TBlend32Proc = void (*)(const uint8_t* src, uint8_t* dst, int32_t count);
// The same with an opacity 0..255 on top (slots 3 and 4), or 32-bit pixels
// blended by the opacity alone (slot 2, all four bytes).
using TBlend32OpacityProc = void (*)(const uint8_t* src, uint8_t* dst, int32_t count, int32_t opacity);
// Bytes blended by an alpha row.
using TBlend8Proc = void (*)(const uint8_t* src, uint8_t* dst, int32_t count, const uint8_t* alpha);
// Bytes blended by a constant opacity 0..255.
using TBlend8ConstProc = void (*)(const uint8_t* src, uint8_t* dst, int32_t count, int32_t opacity);
// Bytes blended by an alpha row and an opacity 0..255.
using TBlend8OpacityProc = void (*)(const uint8_t* src, uint8_t* dst, int32_t count, const uint8_t* alpha,
                                    int32_t opacity);
// Reduces alpha rows to chroma resolution: width output bytes, each the
// truncated average of a (1 << x_shift) x (1 << y_shift) block of source
// bytes; src_stride is the distance to the next source row (0 reuses the
// row). 0, or -1 (nothing written) for an unsupported pair of shifts.
using TSubSampleProc = int32_t (*)(const uint8_t* src, uint8_t* dst, int32_t width, int32_t src_stride,
                                   int32_t x_shift, int32_t y_shift);
using TDeinterleave2Proc = void (*)(const uint8_t* src, uint8_t* dst_a, uint8_t* dst_b, int32_t count);
// One filtered row from the rows two and one above, the centre row and the
// rows one and two below; each byte clamped to low..high.
using TDeinterlaceLineProc = void (*)(const uint8_t* m2, const uint8_t* m1, const uint8_t* c, const uint8_t* p1,
                                      const uint8_t* p2, uint8_t* dst, int32_t count, int32_t low, int32_t high);

// The eleven slots in their fixed order.
struct TRowProcs {
  TBlend32Proc blend32_alpha_last = nullptr;                // 0
  TBlend32Proc blend32_alpha_first = nullptr;               // 1
  TBlend32OpacityProc blend32_opacity = nullptr;            // 2
  TBlend32OpacityProc blend32_alpha_last_opacity = nullptr;   // 3
  TBlend32OpacityProc blend32_alpha_first_opacity = nullptr;  // 4
  TBlend8Proc blend8 = nullptr;                             // 5 Blend8
  TBlend8ConstProc blend8_const = nullptr;                  // 6
  TBlend8OpacityProc blend8_opacity = nullptr;              // 7
  TSubSampleProc subsample = nullptr;                       // 8 SubSample
  TDeinterleave2Proc deinterleave2 = nullptr;               // 9
  TDeinterlaceLineProc deinterlace_line = nullptr;          // 10
};

// The table callers go through; read at each call, written only by
// install_cpu_variants.
extern TRowProcs row_procs;

// Puts the vector forms the processor supports into row_procs, once (later
// calls do nothing). Sanitizer builds keep the plain forms.
void install_cpu_variants();

// The plain forms, and the table with the SSSE3 or the SSE4.1 forms in place
// (null when the processor lacks the instructions); for tests and benchmarks.
const TRowProcs& plain_row_procs();
const TRowProcs* ssse3_row_procs();
const TRowProcs* sse41_row_procs();

void fill16(void* dst, int32_t count, uint16_t value);
// Three bytes per value: value, value >> 8, value >> 16.
void fill24(void* dst, int32_t count, uint32_t value);
void fill32(void* dst, int32_t count, uint32_t value);

// Sets the alpha byte (at alpha_offset 0..3 of each 4-byte pixel) of count
// pixels to alpha.
void fill_alpha_row(uint8_t* row, int32_t count, int32_t alpha_offset, uint8_t alpha);

// Entries through the table: dst := (src·a + dst·(255 - a) + 255) >> 8.
void Blend8(const uint8_t* src, uint8_t* dst, int32_t count, const uint8_t* alpha);
// Blend8 with every weight 128, rows of any length: the half-and-half blend,
// dst := (128 src + 127 dst + 255) >> 8.
void Blend8Half(const uint8_t* src, uint8_t* dst, int32_t count);
int32_t SubSample(const uint8_t* src, uint8_t* dst, int32_t width, int32_t src_stride, int32_t x_shift,
                  int32_t y_shift);
void blend8_opacity(const uint8_t* src, uint8_t* dst, int32_t count, const uint8_t* alpha, int32_t opacity);

// Slot 9 over rows rows, each pointer advanced by its stride.
void deinterleave2_rows(const uint8_t* src, int32_t src_stride, uint8_t* dst_a, int32_t dst_a_stride, uint8_t* dst_b,
                        int32_t dst_b_stride, int32_t count, int32_t rows);

// The vector forms (blender_lowlevel_simd.cpp); null where the build has none.
namespace row_simd {
extern const TSubSampleProc subsample_ssse3;
extern const TBlend8Proc blend8_sse41;
extern const TSubSampleProc subsample_sse41;
extern const TDeinterlaceLineProc deinterlace_line_sse41;
}  // namespace row_simd

}  // namespace qel
