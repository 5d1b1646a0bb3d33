// The media suite's program. Logical streams ask the hardware decoder
// dictionary for a decoder, which on a machine with graphics hardware tests
// the source in a child: this program started again, served here before
// GoogleTest starts.
#include <gtest/gtest.h>

#include "ffmpeg/ffmpeg_hw_test_thread.h"

int main(int argc, char** argv) {
  if (std::optional<int> code = qel::hw_test_child_main(argc, argv)) return *code;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
