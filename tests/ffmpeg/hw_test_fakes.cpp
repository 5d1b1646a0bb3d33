#include "hw_test_fakes.h"

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "ffmpeg/ffmpeg_names.h"
#include "support/cached_fixture.h"

namespace qel::test {

namespace fs = std::filesystem;

namespace {

int scripted_creator(AVBufferRef** ref, AVHWDeviceType type, const char* device, AVDictionary* options, int flags) {
  const std::string_view name = device ? device : "";
  if (name == kSoftwareDevice) {
    *ref = nullptr;
    return 0;
  }
  if (name == kHangingDevice)
    for (;;) ::pause();
  if (name == kCrashingDevice) {
    // A driver crash, as the operating system ends it (no core file).
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
  }
  if (name == kExitingDevice) ::_exit(3);
  if (name == kContextDevice) {
    *ref = av_hwdevice_ctx_alloc(type);
    return *ref ? 0 : AVERROR(ENOMEM);
  }
  return av_hwdevice_ctx_create(ref, type, device, options, flags);
}

}  // namespace

void install_scripted_device_creator() { set_hw_device_context_creator(scripted_creator); }

std::string hw_sample(const std::string& name) {
  static const std::string folder =
      cached_fixture("hwtest_media", std::string(QEL_FFMPEG_TEST_DIR) + "/make_hwtest_media.sh");
  if (folder.empty()) throw std::runtime_error("the hardware-test samples could not be made");
  return folder + "/" + name;
}

void unref_device(AVBufferRef* ref) { av_buffer_unref(&ref); }

FakeAccel::FakeAccel(AVHWDeviceType type, std::string base_path)
    : TFFmpegHWAccelStandIn(type, hw_device_type_name(type) + ", 1 device(s)", std::move(base_path)) {}

// The adapters, laid out once per process (removing a tree is slow on some
// file systems) and shared by the rigs; their use counters go back to 0 after
// every test that counts.
IVideoCardsPtr fake_video_cards() {
  static FakeDrmTree drm;
  static const IVideoCardsPtr cards = [] {
    drm.card(0, "0000:00:02.0", "i915", "0x8086", "0x9bc4", 128);
    drm.card(1, "0000:03:00.0", "amdgpu", "0x1002", "0x73bf", 129);
    return new_video_cards(true, drm.root().string());
  }();
  return cards;
}

HwRig::HwRig(AVHWDeviceType type, int adapter, int device_index) : cards(fake_video_cards()) {
  std::string pattern = (fs::temp_directory_path() / "qel_hw_test_XXXXXX").string();
  if (::mkdtemp(pattern.data())) folder = pattern;
  accel = std::make_shared<FakeAccel>(type, folder);
  device = std::make_shared<TFFmpegHWDevice>(accel, cards->adapters().at(static_cast<size_t>(adapter)), device_index);
}

HwRig::~HwRig() {
  std::error_code ec;
  if (!folder.empty()) fs::remove_all(folder, ec);
}

IFFmpegHWCodecInternalPtr HwRig::add_h264() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  const AVCodecHWConfig config{AV_PIX_FMT_VAAPI, AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX, accel->hw_api()};
  const int32_t position = device->add_from_ffmpeg(codec, &config);
  return std::dynamic_pointer_cast<IFFmpegHWCodecInternal>(device->HWCodecs().at(static_cast<size_t>(position)));
}

void HwRig::set_device_name(const std::string& name) {
  device->load_from_json(THwJson{
      {"ClassName", "TFFmpegHWDevice"}, {"hw_api", device->type_name()}, {"device_name", name}, {"enabled", true}});
}

std::string HwRig::sample_link(const std::string& name) {
  const fs::path link = fs::path(folder) / name;
  std::error_code ec;
  if (!fs::exists(link, ec)) fs::create_symlink(hw_sample(name), link);
  return link.string();
}

TFFmpegHWTestVector h264_vector(const std::string& file, int32_t width, int32_t height, int32_t nb_frames) {
  TFFmpegHWTestVector v;
  v.file_path = file;
  v.width = width;
  v.height = height;
  v.codec_id = AV_CODEC_ID_H264;
  v.pixel_format = AV_PIX_FMT_YUV420P;
  v.nb_frames = nb_frames;
  v.uid = v.default_uid();
  return v;
}

std::vector<int> child_processes() {
  std::vector<int> children;
  const int me = ::getpid();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the command may hold blanks and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == me)
      children.push_back(std::stoi(name));
  }
  return children;
}

}  // namespace qel::test
