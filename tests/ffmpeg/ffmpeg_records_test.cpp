#include "ffmpeg/ffmpeg_records.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(FFmpegErrorText, SuccessForNonNegativeCodes) {
  EXPECT_EQ(ffmpeg_error_text(0), "SUCCESS");
  EXPECT_EQ(ffmpeg_error_text(5), "SUCCESS");
}

}  // namespace
}  // namespace qel
