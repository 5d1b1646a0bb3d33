// The test that picks an automatic thumbnail among decoded frames: a frame is
// taken when two horizontal bands of its luma differ enough, so a black,
// faded or single-coloured frame is passed over.
#pragma once

#include <cstdint>

#include "picture/qelpicture_base.h"

namespace qel {

// 100 for equal bytes, else 100 - |a - b| x 100 / 255.
float ByteSimilarity(uint8_t a, uint8_t b);
// The mean of ByteSimilarity over n byte pairs (100 when n < 1).
float LineSimilarity(const uint8_t* first, const uint8_t* second, int32_t n);
// The mean of LineSimilarity over the rows of two bands of width bytes, each
// band advancing by its own line step (100 when rows < 1).
float BandSimilarity(const uint8_t* first, const uint8_t* second, int32_t first_step, int32_t second_step,
                     int32_t width, int32_t rows);

// The similarity score at or above which a frame counts as uniform.
inline constexpr float kThumbSimilarityLimit = 92.0F;

// False, copy and similarity untouched, for an empty frame or one 80 pixels
// wide or 60 high or smaller. Otherwise copy becomes the frame converted to
// YUV 4:2:0 at its own size (64-byte aligned rows) and similarity the
// likeness (0..100) of the luma bands that start a quarter and a half into
// the plane, a quarter of the height each; true when it is below 92. False
// too when the copy cannot be made (similarity then untouched).
bool CheckThumbCandidate(const TQelPictureBase& frame, TQelPictureBase& copy, float& similarity);

}  // namespace qel
