// One hardware decoder test, watched. The test runs in a child process (the
// program started again with a hidden switch) rather than on a thread: a test
// that hangs inside a driver has to be abandoned, and a killed thread would
// leave locks, memory and driver state of this process broken, while a killed
// process takes all of that with it. The caller sees a thread's contract: the
// test's result when it ends by itself, -4 in the vector and as the answer when
// it runs past its time limit or the progress callback asks to abort.
//
// Every program that can run hardware tests (the application, the FFmpeg and
// media test suites) calls hw_test_child_main first thing in main. A test
// child starts no tests of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ffmpeg/ffmpeg_dec_support.h"
#include "os/os_runapp.h"

namespace qel {

// The switch that makes the program a test child; the request follows it as
// the next argument.
inline constexpr std::string_view kHwTestChildSwitch = "--qel-hw-test-child";

class TFFmpegTestOutput;

class TFFmpegTestThread {
 public:
  explicit TFFmpegTestThread(IFFmpegHWCodecInternalPtr aCodec);
  // Ends a child still running (the owner frees the object right after do_test).
  ~TFFmpegTestThread();
  TFFmpegTestThread(const TFFmpegTestThread&) = delete;
  TFFmpegTestThread& operator=(const TFFmpegTestThread&) = delete;

  // Runs the codec's test of the vector in a child and watches it every 50 ms
  // for at least 5000 ms (any smaller timeout_ms, 0 included, becomes 5000;
  // 0xFFFFFFFF never expires). The vector receives what the test wrote. A
  // child that crashes or ends without a result gives AVERROR_EXTERNAL with
  // the reason in the vector's hint. Called once.
  int32_t do_test(TFFmpegHWTestVector& aVector, uint32_t timeout_ms, const IFFmpegCodecTestProgressCbPtr& aProgress);
  // Ends the child and its process group unless it has ended already; true
  // when it was running and is now killed.
  bool kill();

 private:
  IFFmpegHWCodecInternalPtr NmCodec;
  IFFmpegCodecTestProgressCbPtr FProgress;
  TFFmpegHWTestVector* FVector = nullptr;
  int32_t FTestResult = 0;
  IRunAppPtr Frunner;
  std::shared_ptr<TFFmpegTestOutput> Foutput;
  bool Fstarted = false;  // the child's run was started
};

// When argv holds the test-child switch, runs the one test its request
// describes, writes progress lines and the result to standard output and
// gives the process's exit code; otherwise nothing at once. The program's
// main returns that code without doing anything else.
std::optional<int> hw_test_child_main(int argc, char** argv);

}  // namespace qel
