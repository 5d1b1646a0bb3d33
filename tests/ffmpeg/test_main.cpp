// The FFmpeg suite's program. Before GoogleTest starts it serves the hardware
// test child (the tests of hardware decoding run their decoding in a child
// that is this program started again), with the scripted device-context
// creator in place in both.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "ffmpeg/ffmpeg_hw_test_thread.h"
#include "hw_test_fakes.h"

int main(int argc, char** argv) {
  qel::test::install_scripted_device_creator();
  if (std::optional<int> code = qel::hw_test_child_main(argc, argv)) return *code;

  // The machine-wide data folder (the hardware-test folder and its suite file)
  // is one of this run's own, never the user's.
  namespace fs = std::filesystem;
  std::string data = (fs::temp_directory_path() / "qel_ffmpeg_data_XXXXXX").string();
  const bool own_data = ::mkdtemp(data.data()) != nullptr;
  if (own_data) ::setenv("XDG_DATA_HOME", data.c_str(), 1);

  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::error_code ec;
  if (own_data) fs::remove_all(data, ec);
  return result;
}
