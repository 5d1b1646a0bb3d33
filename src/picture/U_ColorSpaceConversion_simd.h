// Vector forms of the hottest converter rows: 8-bit planar YUV (one chroma
// pair per one or two columns) to packed 32-bit RGB, and packed 32-bit RGB to
// planar 4:2:0 (two rows at a time). They do not read the
// converter's tables; they evaluate the same numbers in integer arithmetic,
// floor((k * x + c) / 2^shift), with k, c and shift fitted at construction so
// that every index a table can be read at gives its table value. A converter
// whose numbers have no such fit keeps its table rows.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace qel::color_simd {

// floor((k * x + c) / 2^shift) with k a signed 16-bit number.
struct TFixedLinear {
  int32_t k = 0, c = 0, shift = 0;
};

// Finds a TFixedLinear equal to want(x) for every x in [x0, x1] (both within
// signed 16 bits). With clamp255 the result is compared after clamping to
// 0..255 (want gives clamped values). slope is the real factor, the search
// starts there. False when no fit exists near it.
bool fit_fixed_linear(const std::function<int32_t(int32_t)>& want, int32_t x0, int32_t x1, double slope,
                      bool clamp255, TFixedLinear& out);

// What a YUV-to-32-bit row needs: the luma value of a table index, the chroma
// offsets (red from V, green from U plus V, blue from U), and the byte order.
struct TYUVToRGB32Coeffs {
  TFixedLinear luma, r_v, g_u, g_v, b_u;
  bool red_high = true;      // blue before red in memory (BGRA, ABGR)
  bool alpha_first = false;  // alpha in the first byte (ARGB, ABGR)
};

// Converts the first columns of one row; returns how many it did (whole
// vector steps only, the caller's table row does the rest).
using TYUVToRGB32Row = int32_t (*)(const uint8_t* py, const uint8_t* pu, const uint8_t* pv, uint8_t* out,
                                   int32_t width, const TYUVToRGB32Coeffs& k);

// What a 32-bit-to-YUV row needs: each colour byte's contribution (in memory
// order after a leading alpha byte) to Y, U and V.
struct TRGB32ToYUVCoeffs {
  TFixedLinear y[3], u[3], v[3];
  bool alpha_first = false;  // alpha in the first byte (ARGB, ABGR)
};

// Two source rows to two luma rows and one row each of U and V, each chroma
// sample the truncated mean of a 2 x 2 block; returns the columns done (a
// multiple of its step; the caller's table row does the rest).
using TRGB32ToYUV420Rows = int32_t (*)(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* pu,
                                       uint8_t* pv, int32_t width, const TRGB32ToYUVCoeffs& k);

struct TColorRowProcs {
  TYUVToRGB32Row yuv_pairs_to_rgb32 = nullptr;      // one chroma pair per two columns (4:2:0, 4:2:2)
  TYUVToRGB32Row yuv444_to_rgb32 = nullptr;         // one chroma pair per column (4:4:4, 4:4:0)
  TRGB32ToYUV420Rows rgb32_to_yuv420 = nullptr;     // 32-bit RGB to planar 4:2:0
};

struct TNamedColorRowProcs {
  const char* name;
  TColorRowProcs procs;
};

// "plain" (no vector rows) first, then every vector form this processor runs,
// best last.
std::vector<TNamedColorRowProcs> color_row_proc_sets();
// The rows the converters use: the best set after SelectColorRowProcs (none
// in sanitizer builds, which check the table rows).
const TColorRowProcs& color_row_procs();
// Replaces the rows in use and returns the previous ones; for tests comparing
// the forms, called while no conversion runs.
TColorRowProcs set_color_row_procs(const TColorRowProcs& procs);
// Start-up: picks the best set once.
void SelectColorRowProcs();

}  // namespace qel::color_simd
