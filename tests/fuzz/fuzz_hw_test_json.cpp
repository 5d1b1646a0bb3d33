// Feeds arbitrary text to the readers of the hardware-test files: the video
// test suite ("video_test_suite.json", which a user can swap), one test
// vector, and the device and codec objects of an acceleration's settings
// file. Every input must end in a result: never a crash, a leak or a huge
// allocation. What was read is written again, to walk the writers over it.
//
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ffmpeg/ffmpeg_dec_support.h"
#include "ffmpeg/ffmpeg_test_suite.h"

extern "C" {
#include <libavutil/log.h>
}

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    av_log_set_level(AV_LOG_QUIET);
    // The process-wide suite that new codecs read starts from no file.
    ::setenv("XDG_DATA_HOME", "/nonexistent/qel-fuzz", 1);
    return true;
  }();
  (void)ready;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const THwJson json = THwJson::parse(text, nullptr, false);
  if (json.is_discarded()) return 0;

  TvideoTestSuite suite;
  if (suite.load_from_json(json)) {
    THwJson again;
    suite.save_to_json(again);
    (void)again.dump();
    std::vector<TFFmpegHWTestVector> list;
    suite.get_vectors(AV_CODEC_ID_H264, list, 0, 0, AV_PIX_FMT_NONE, true);
  }

  TFFmpegHWTestVector vector;
  if (vector.load_from_json(json)) {
    THwJson again;
    vector.save_to_json(again);
    (void)again.dump();
    (void)vector.default_uid();
  }

  // The acceleration as far as reading a device object needs it.
  auto accel = std::make_shared<TFFmpegHWAccelStandIn>(AV_HWDEVICE_TYPE_VAAPI, "VAAPI, 1 device(s)",
                                                       "/nonexistent/qel/hw_test");
  auto device = std::make_shared<TFFmpegHWDevice>(accel, new_software_adapter("Software", 0), 0);
  const AVCodecHWConfig config{AV_PIX_FMT_VAAPI, AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX, AV_HWDEVICE_TYPE_VAAPI};
  if (const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264)) device->add_from_ffmpeg(h264, &config);
  if (device->load_from_json(json)) {
    THwJson again;
    device->save_to_json(again);
    (void)again.dump();
  }
  for (const IFFmpegHWCodecPtr& codec : device->HWCodecs()) {
    codec->load_from_json(json);
    if (json.is_object() && json.contains("codecs") && json["codecs"].is_object())
      for (const auto& entry : json["codecs"]) codec->load_from_json(entry);
  }
  return 0;
}
