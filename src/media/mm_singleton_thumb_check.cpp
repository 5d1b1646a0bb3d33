// The thumbnail frame variation test. The sums stay in single precision on
// purpose: each addition is made in double and rounded back to float, so the
// scores (and the frames chosen by them) are the same on every build.
#include "media/mm_singleton_thumb_check.h"

#include <cstdlib>

namespace qel {

namespace {

// One step of a single-precision running sum.
float add_single(float sum, float value) { return static_cast<float>(static_cast<double>(sum) + value); }

}  // namespace

float ByteSimilarity(uint8_t a, uint8_t b) {
  if (a == b) return 100.0F;
  return static_cast<float>(100.0 - std::abs(static_cast<int>(a) - static_cast<int>(b)) * 100.0 / 255.0);
}

float LineSimilarity(const uint8_t* first, const uint8_t* second, int32_t n) {
  if (n < 1) return 100.0F;
  float sum = 0;
  for (int32_t i = 0; i < n; ++i) sum = add_single(sum, ByteSimilarity(first[i], second[i]));
  return static_cast<float>(static_cast<double>(sum) / n);
}

float BandSimilarity(const uint8_t* first, const uint8_t* second, int32_t first_step, int32_t second_step,
                     int32_t width, int32_t rows) {
  if (rows < 1) return 100.0F;
  float sum = 0;
  for (int32_t row = 0; row < rows; ++row)
    sum = add_single(sum, LineSimilarity(first + static_cast<ptrdiff_t>(row) * first_step,
                                         second + static_cast<ptrdiff_t>(row) * second_step, width));
  return static_cast<float>(static_cast<double>(sum) / rows);
}

bool CheckThumbCandidate(const TQelPictureBase& frame, TQelPictureBase& copy, float& similarity) {
  if (frame.is_empty() || frame.width <= 80 || frame.height <= 60) return false;
  if (!copy.is_initialized()) copy.init();
  // The swscale flag 2 is its bilinear scaler.
  if (!copy.CopyFrom(frame) || !copy.convert(AV_PIX_FMT_YUV420P, frame.width, frame.height, true, 2) ||
      copy.data[0] == nullptr)
    return false;
  const int64_t line = copy.linesize[0];
  const int64_t offset = line * copy.height / 4;
  const int32_t rows = copy.height / 4;
  similarity = BandSimilarity(copy.data[0] + offset, copy.data[0] + 2 * offset, copy.linesize[0], copy.linesize[0],
                              copy.width, rows);
  return similarity < kThumbSimilarityLimit;
}

}  // namespace qel
