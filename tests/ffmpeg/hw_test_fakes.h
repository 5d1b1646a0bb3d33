// Stand-ins for graphics hardware in the hardware-test tests: this machine
// (like CI) may have no GPU. A scripted device-context creator, installed in
// the test program and in its test children, answers device strings that
// start with "qel-test:"; an acceleration fake gives the test folder and log
// group; a rig lays out fake adapters and a device on one of them.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ffmpeg/ffmpeg_dec_support.h"
#include "support/fake_drm.h"

namespace qel::test {

// Device strings the scripted creator serves: no device context (FFmpeg then
// decodes in software), a creator that never returns, one that dies of
// SIGSEGV, one that ends the process with exit code 3. Any other string goes
// to FFmpeg.
inline constexpr const char* kSoftwareDevice = "qel-test:software";
inline constexpr const char* kHangingDevice = "qel-test:hang";
inline constexpr const char* kCrashingDevice = "qel-test:crash";
inline constexpr const char* kExitingDevice = "qel-test:exit";
// A device context allocated for the type but never opened: enough for a use
// token (no decoding is done with it).
inline constexpr const char* kContextDevice = "qel-test:context";

void install_scripted_device_creator();

// The hardware-test samples (made once per build tree): 300 and 100 frames of
// 320x240 H.264, 260 frames of 1280x720 H.264, all yuv420p in Matroska.
std::string hw_sample(const std::string& name);

// Frees a device context the test was handed.
void unref_device(AVBufferRef* ref);

class FakeAccel final : public TFFmpegHWAccelStandIn {
 public:
  FakeAccel(AVHWDeviceType type, std::string base_path);
  void notify_modified() override { ++modified; }
  ILogGroupRef test_log_group() const override { return log_group; }

  std::atomic<int> modified{0};
  ILogGroupRef log_group;
};

// The two fake adapters below (an Intel with renderD128, an AMD with
// renderD129), laid out once per process.
IVideoCardsPtr fake_video_cards();

// Two adapters in a fake DRM tree (an Intel on renderD128, an AMD on
// renderD129, shared by all rigs), an acceleration of the given type with its own empty
// hardware-test folder, and a device on the first adapter.
class HwRig {
 public:
  explicit HwRig(AVHWDeviceType type = AV_HWDEVICE_TYPE_VAAPI, int adapter = 0, int device_index = 0);
  ~HwRig();

  // The H.264 decoder with a hardware configuration of the rig's type.
  IFFmpegHWCodecInternalPtr add_h264();
  // The device string of the settings file.
  void set_device_name(const std::string& name);
  // A link to a sample inside the rig's own folder, so that test logs land there.
  std::string sample_link(const std::string& name);

  IVideoCardsPtr cards;
  std::string folder;  // the acceleration's hardware-test folder
  std::shared_ptr<FakeAccel> accel;
  std::shared_ptr<TFFmpegHWDevice> device;
};

// A decoder test vector of the H.264 samples.
TFFmpegHWTestVector h264_vector(const std::string& file, int32_t width, int32_t height, int32_t nb_frames);

// Processes whose parent is this process.
std::vector<int> child_processes();

}  // namespace qel::test
