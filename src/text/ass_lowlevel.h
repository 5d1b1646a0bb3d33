// Blending of libass glyph images: an 8-bit coverage bitmap (0 no ink, 255
// full ink) of w x h pixels with its own row stride, drawn in one colour onto
// packed BGRA, packed V/U/Y/alpha, or planar YUV 4:2:0 (with or without an
// alpha plane). The caller clips the image to the destination beforehand and
// passes the address of the image's first pixel; nothing happens when w or h
// is 0 or less. Integer arithmetic, one pass, no allocation.
//
// Every procedure weighs a coverage value v as (alpha * v) >> 8, limited to
// 255 (at most 254 with alpha 255), and moves the destination towards the
// colour by that weight.
#pragma once

#include <cstdint>

#include "picture/color_base.h"

namespace qel {

// BGRA destination, colour bytes B, G, R; the pixel's own alpha byte is kept.
void blend_glyph_bgra_keep_alpha(const uint8_t* bitmap, int32_t bitmap_stride, uint8_t* dst, int32_t dst_stride,
                                 int32_t w, int32_t h, TBGRA color, int32_t alpha);
// BGRA destination, colour bytes B, G, R; the alpha byte moves towards the
// weight (255 where the glyph covers fully).
void blend_glyph_bgra(const uint8_t* bitmap, int32_t bitmap_stride, uint8_t* dst, int32_t dst_stride, int32_t w,
                      int32_t h, TBGRA color, int32_t alpha);
// Pixels of four bytes V (Cr), U (Cb), Y, alpha; colour bytes V, U, Y; the
// alpha byte moves towards the weight.
void blend_glyph_vuya(const uint8_t* bitmap, int32_t bitmap_stride, uint8_t* dst, int32_t dst_stride, int32_t w,
                      int32_t h, TBGRA color, int32_t alpha);
// Planar YUV 4:2:0: y at the image's first pixel, u and v at the chroma
// sample of that pixel, linesize the picture's four line sizes. The colour is
// the Y, Cr, Cb view of TBGRA (byte 0 Y, byte 1 Cr, byte 2 Cb). The image is
// walked in 2 x 2 blocks from its first pixel, each block moving one chroma
// sample by the block's mean weight.
void blend_glyph_yuv420(const uint8_t* bitmap, int32_t bitmap_stride, uint8_t* y, uint8_t* u, uint8_t* v,
                        const int32_t linesize[4], int32_t w, int32_t h, TBGRA color, int32_t alpha);
// The same with plane 3, a full-resolution alpha plane at a_plane, whose
// samples move towards their own weight.
void blend_glyph_yuva420(const uint8_t* bitmap, int32_t bitmap_stride, uint8_t* y, uint8_t* u, uint8_t* v,
                         uint8_t* a_plane, const int32_t linesize[4], int32_t w, int32_t h, TBGRA color,
                         int32_t alpha);

}  // namespace qel
