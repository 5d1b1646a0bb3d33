// Feeds arbitrary bytes to the reader of an acceleration's settings file
// (hwsettings_decoder_VAAPI.json, which a user can swap): the file is read,
// applied to an acceleration with a device on each of two fake adapters, and
// written again through the writers. Every input must end in a result: never
// a crash, a leak or a huge allocation.
//
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ffmpeg/ffmpeg_dec_dict.h"
#include "ffmpeg/ffmpeg_hw_accel.h"
#include "support/fake_drm.h"

extern "C" {
#include <libavutil/log.h>
}

using namespace qel;

namespace {

struct Setup {
  Setup() {
    av_log_set_level(AV_LOG_QUIET);
    // The process-wide suite that new codecs read starts from no file.
    ::setenv("XDG_DATA_HOME", "/nonexistent/qel-fuzz", 1);
    drm.card(0, "0000:00:02.0", "i915", "0x8086", "0x9bc4", 128);
    drm.card(1, "0000:03:00.0", "amdgpu", "0x1002", "0x73bf", 129);
    dict = std::make_shared<TFFmpegDecDict>(new_video_cards(true, drm.root().string()));
    std::filesystem::create_directories(drm.root() / "hw_test");
    dict->set_base_path((drm.root() / "hw_test").string());
    dict->set_autosave(false);
    dict->init_from_ffmpeg(false);
    for (const IFFmpegHWAccelPtr& a : dict->hw_decoders())
      if (a->hw_api() == AV_HWDEVICE_TYPE_VAAPI) accel = std::dynamic_pointer_cast<TFFmpegHWAccel>(a);
  }
  test::FakeDrmTree drm;
  std::shared_ptr<TFFmpegDecDict> dict;
  std::shared_ptr<TFFmpegHWAccel> accel;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (!setup.accel) return 0;
  const std::string path = setup.accel->file_path();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  if (setup.accel->load(true)) {
    THwJson again;
    setup.accel->save_to_json(again);
    (void)again.dump(2, ' ', true, THwJson::error_handler_t::replace);
  }
  return 0;
}
