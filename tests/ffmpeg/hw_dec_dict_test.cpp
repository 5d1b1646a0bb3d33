// Hardware accelerations and the hardware decoder dictionary, on the fake
// adapters (an Intel with renderD128, an AMD with renderD129) and the
// scripted device-context creator; the real machine's adapters where a
// render node exists.
#include <gtest/gtest.h>
#include <glob.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "ffmpeg/ffmpeg_dec_dict.h"
#include "ffmpeg/ffmpeg_hw_accel.h"
#include "ffmpeg/ffmpeg_names.h"
#include "ffmpeg/ffmpeg_records.h"
#include "hw_test_fakes.h"
#include "log/log_group.h"
#include "os/worker_threads.h"
#include "support/cached_fixture.h"
#include "support/ffmpeg_tool_runner.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qel::test {
namespace {

namespace fs = std::filesystem;

// A temporary folder removed at the end.
struct TempFolder {
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "qel_hw_dict_XXXXXX").string();
    if (::mkdtemp(pattern.data())) path = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

// A dictionary over the fake adapters whose files go to its own folder.
struct DictRig {
  explicit DictRig(bool autosave = false, const std::string& base = {}) {
    dict = std::make_shared<TFFmpegDecDict>(fake_video_cards());
    dict->set_base_path(base.empty() ? folder.path : base);
    dict->set_autosave(autosave);
    dict->init_from_ffmpeg(false);
  }
  ~DictRig() { dict->flush_saves(); }

  IFFmpegHWAccelPtr accel(AVHWDeviceType type, bool decoder = true) const {
    for (const IFFmpegHWAccelPtr& a : decoder ? dict->hw_decoders() : dict->hw_encoders())
      if (a->hw_api() == type) return a;
    return nullptr;
  }
  IFFmpegHWDevicePtr vaapi(size_t index) const { return accel(AV_HWDEVICE_TYPE_VAAPI)->devices().at(index); }

  TempFolder folder;
  std::shared_ptr<TFFmpegDecDict> dict;
};

IFFmpegHWCodecPtr codec_of(const IFFmpegHWDevicePtr& device, AVCodecID id) {
  for (const IFFmpegHWCodecPtr& c : device->HWCodecs())
    if (c->codec_id() == id) return c;
  return nullptr;
}

void set_device_name(const IFFmpegHWDevicePtr& device, const std::string& name) {
  THwJson json;
  device->save_to_json(json);
  json["device_name"] = name;
  ASSERT_TRUE(device->load_from_json(json));
}

TFFmpegHWTestVector stored_result(int32_t width, int32_t height, int32_t result, double seconds = 1.0) {
  TFFmpegHWTestVector v = h264_vector("/nonexistent/sample.mkv", width, height, 250);
  v.test_result = result;
  v.completion_time = seconds;
  return v;
}

// The stream a request is for.
struct Stream {
  Stream(AVCodecID id, int width, int height) : par(avcodec_parameters_alloc()) {
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = id;
    par->width = width;
    par->height = height;
    par->format = AV_PIX_FMT_YUV420P;
  }
  ~Stream() { avcodec_parameters_free(&par); }
  AVCodecParameters* par;
};

// Ends a use token and the device context it carried.
void release(IFFmpegHWUseTokenPtr& token) {
  if (!token) return;
  unref_device(token->device_ref());
  token.reset();
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

THwJson read_json(const std::string& path) { return THwJson::parse(read_text(path)); }

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The settings file passes Python's JSON tool and holds only ASCII bytes.
void expect_valid_ascii_json(const std::string& path) {
  int status = -1;
  run_tool("python3 -m json.tool " + test::quoted(path) + " >/dev/null", &status);
  EXPECT_EQ(status, 0) << path;
  for (unsigned char c : read_text(path)) ASSERT_LT(c, 0x80) << path;
}

std::vector<std::string> render_nodes() {
  std::vector<std::string> nodes;
  glob_t found{};
  if (::glob("/dev/dri/renderD*", 0, nullptr, &found) == 0)
    for (size_t i = 0; i < found.gl_pathc; ++i) nodes.emplace_back(found.gl_pathv[i]);
  ::globfree(&found);
  return nodes;
}

std::set<std::string> vaapi_decoders_by_ffmpeg() {
  const std::string folder =
      cached_fixture("vaapi_decoders", std::string(QEL_FFMPEG_TEST_DIR) + "/make_vaapi_decoder_list.sh");
  std::set<std::string> names;
  std::ifstream in(folder + "/vaapi_decoders.txt");
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) names.insert(line);
  return names;
}

std::set<std::string> codec_names(const IFFmpegHWDevicePtr& device) {
  std::set<std::string> names;
  for (const IFFmpegHWCodecPtr& c : device->HWCodecs()) names.insert(c->av_codec()->name);
  return names;
}

// ---------------------------------------------------------------------------
// Building

TEST(HwAccelBuild, TypesTakeTheAdaptersTheyDrive) {
  DictRig rig;
  // VAAPI: every hardware adapter with a render node; QSV the Intel; VDPAU
  // the AMD; CUDA no NVIDIA here.
  ASSERT_NE(rig.accel(AV_HWDEVICE_TYPE_VAAPI), nullptr);
  EXPECT_EQ(rig.accel(AV_HWDEVICE_TYPE_VAAPI)->device_count(), 2);
  EXPECT_EQ(rig.accel(AV_HWDEVICE_TYPE_VAAPI)->description(), "VAAPI, 2 device(s)");
  if (IFFmpegHWAccelPtr qsv = rig.accel(AV_HWDEVICE_TYPE_QSV)) {
    ASSERT_EQ(qsv->device_count(), 1);
    EXPECT_EQ(qsv->devices()[0]->adapter()->VendorId(), VENDOR_INTEL);
  }
  if (IFFmpegHWAccelPtr vdpau = rig.accel(AV_HWDEVICE_TYPE_VDPAU)) {
    ASSERT_EQ(vdpau->device_count(), 1);
    EXPECT_EQ(vdpau->devices()[0]->adapter()->VendorId(), VENDOR_AMD);
  }
  IFFmpegHWAccelPtr cuda = rig.accel(AV_HWDEVICE_TYPE_CUDA);
  ASSERT_NE(cuda, nullptr);  // Debian's FFmpeg has CUDA decoders
  EXPECT_FALSE(cuda->is_valid());
  EXPECT_EQ(cuda->support(), EHWSupport::untested);
  EXPECT_EQ(cuda->description(), "CUDA, 0 device(s)");
  const AVCodec* found = nullptr;
  EXPECT_FALSE(cuda->find_AVcodec(AV_CODEC_ID_H264, found));
  IFFmpegHWUseTokenPtr token;
  Stream s(AV_CODEC_ID_H264, 320, 240);
  EXPECT_EQ(cuda->request_use(token, s.par, kNoHwTestSource), AVERROR_DECODER_NOT_FOUND);
  EXPECT_EQ(token, nullptr);
  EXPECT_TRUE(rig.accel(AV_HWDEVICE_TYPE_VAAPI)->find_AVcodec(AV_CODEC_ID_H264, found));
  EXPECT_STREQ(found->name, "h264");

  // Names and directions.
  EXPECT_EQ(rig.accel(AV_HWDEVICE_TYPE_VAAPI)->storage_name(), "hwsettings_decoder_VAAPI");
  ASSERT_NE(rig.accel(AV_HWDEVICE_TYPE_VAAPI, false), nullptr);  // h264_vaapi and friends
  EXPECT_EQ(rig.accel(AV_HWDEVICE_TYPE_VAAPI, false)->storage_name(), "hwsettings_encoder_VAAPI");
  EXPECT_EQ(rig.dict->hw_count(), static_cast<int32_t>(rig.dict->hw_decoders().size() + rig.dict->hw_encoders().size()));

  // FFV1 never gets a hardware codec; other configurations go only to
  // their own type.
  for (const IFFmpegHWAccelPtr& a : rig.dict->hw_decoders())
    for (const IFFmpegHWDevicePtr& d : a->devices())
      for (const IFFmpegHWCodecPtr& c : d->HWCodecs()) {
        EXPECT_NE(c->codec_id(), AV_CODEC_ID_FFV1);
        EXPECT_EQ(c->config().device_type, a->hw_api());
      }
  const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
  const AVCodecHWConfig other{AV_PIX_FMT_CUDA, AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX, AV_HWDEVICE_TYPE_CUDA};
  EXPECT_EQ(rig.accel(AV_HWDEVICE_TYPE_VAAPI)->add_from_ffmpeg(h264, &other), AVERROR(EINVAL));
  EXPECT_EQ(rig.accel(AV_HWDEVICE_TYPE_VAAPI)->add_from_ffmpeg(nullptr, &other), AVERROR(EINVAL));

  // Available decoding types.
  EXPECT_TRUE(rig.dict->decoding_api_available({AV_HWDEVICE_TYPE_VAAPI, AV_HWDEVICE_TYPE_CUDA}, false));
  EXPECT_FALSE(rig.dict->decoding_api_available({AV_HWDEVICE_TYPE_VAAPI, AV_HWDEVICE_TYPE_CUDA}, true));
  EXPECT_TRUE(rig.dict->decoding_api_available({AV_HWDEVICE_TYPE_VAAPI}, true));
  EXPECT_FALSE(rig.dict->decoding_api_available({AV_HWDEVICE_TYPE_D3D11VA}, false));
}

TEST(HwAccelBuild, VaapiDevicesHoldExactlyTheDecodersFfmpegListsForVaapi) {
  const std::set<std::string> judge = vaapi_decoders_by_ffmpeg();
  ASSERT_FALSE(judge.empty());
  DictRig rig;
  for (const IFFmpegHWDevicePtr& device : rig.accel(AV_HWDEVICE_TYPE_VAAPI)->devices())
    EXPECT_EQ(codec_names(device), judge) << device->description();
}

TEST(HwAccelBuild, TheMachinesOwnAdapters) {
  const std::vector<std::string> nodes = render_nodes();
  auto dict = std::make_shared<TFFmpegDecDict>();
  TempFolder folder;
  dict->set_base_path(folder.path);
  dict->set_autosave(false);
  dict->init_from_ffmpeg(false);
  Stream s(AV_CODEC_ID_H264, 320, 240);
  if (nodes.empty()) {
    // No graphics hardware: no devices anywhere, every request fails and
    // the stream opens in software.
    for (const IFFmpegHWAccelPtr& a : dict->hw_decoders()) EXPECT_EQ(a->device_count(), 0) << a->description();
    IFFmpegHWUseTokenPtr token;
    EXPECT_EQ(dict->request_hw_decoder(token, s.par, kNoHwTestSource), AVERROR_DECODER_NOT_FOUND);
    EXPECT_EQ(token, nullptr);
    AVFormatContext* format = nullptr;
    ASSERT_EQ(avformat_open_input(&format, hw_sample("h264_100.mkv").c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(format, nullptr), 0);
    EXPECT_EQ(dict->request_hw_decoder(token, format->streams[0]->codecpar, hw_sample("h264_100.mkv")),
              AVERROR_DECODER_NOT_FOUND);
    const AVCodec* software = avcodec_find_decoder(format->streams[0]->codecpar->codec_id);
    AVCodecContext* context = avcodec_alloc_context3(software);
    ASSERT_GE(avcodec_parameters_to_context(context, format->streams[0]->codecpar), 0);
    EXPECT_EQ(avcodec_open2(context, software, nullptr), 0);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    GTEST_SKIP() << "no /dev/dri/renderD* here: the real-hardware part does not run";
  }
  size_t hardware_nodes = 0;
  for (const IVideoAdapterPtr& a : dict->adapters())
    if (!a->is_software() && !a->render_node().empty()) ++hardware_nodes;
  IFFmpegHWAccelPtr vaapi;
  for (const IFFmpegHWAccelPtr& a : dict->hw_decoders())
    if (a->hw_api() == AV_HWDEVICE_TYPE_VAAPI) vaapi = a;
  ASSERT_NE(vaapi, nullptr);
  EXPECT_EQ(static_cast<size_t>(vaapi->device_count()), hardware_nodes);
  const std::set<std::string> judge = vaapi_decoders_by_ffmpeg();
  for (const IFFmpegHWDevicePtr& device : vaapi->devices()) EXPECT_EQ(codec_names(device), judge);
}

// ---------------------------------------------------------------------------
// Choosing a decoder

TEST(HwDecDictRequest, SpreadsEqualSpeedsOverTheAdapters) {
  DictRig rig;
  for (size_t i = 0; i < 2; ++i) {
    set_device_name(rig.vaapi(i), kContextDevice);
    codec_of(rig.vaapi(i), AV_CODEC_ID_H264)->add_test_vector(stored_result(320, 240, 1), EDuplicateMode::accept);
  }
  Stream s(AV_CODEC_ID_H264, 320, 240);
  IFFmpegHWUseTokenPtr first, second, third;
  ASSERT_GE(rig.dict->request_hw_decoder(first, s.par, kNoHwTestSource), 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->device()->adapter()->index(), 0);
  EXPECT_STREQ(first->codec()->name, "h264");
  ASSERT_GE(rig.dict->request_hw_decoder(second, s.par, kNoHwTestSource), 0);
  EXPECT_EQ(second->device()->adapter()->index(), 1);
  release(first);
  release(second);
  ASSERT_GE(rig.dict->request_hw_decoder(third, s.par, kNoHwTestSource), 0);
  EXPECT_EQ(third->device()->adapter()->index(), 0);
  release(third);
  EXPECT_EQ(rig.vaapi(0)->adapter()->decoder_use(), 0);

  // A faster stored result wins over a free adapter; a failure is never chosen.
  codec_of(rig.vaapi(1), AV_CODEC_ID_H264)->commit_test_vector(stored_result(320, 240, 1, 0.25), 0);
  codec_of(rig.vaapi(0), AV_CODEC_ID_H264)->commit_test_vector(stored_result(320, 240, AVERROR(EIO)), 0);
  ASSERT_GE(rig.dict->request_hw_decoder(first, s.par, kNoHwTestSource), 0);
  ASSERT_GE(rig.dict->request_hw_decoder(second, s.par, kNoHwTestSource), 0);
  EXPECT_EQ(first->device()->adapter()->index(), 1);
  EXPECT_EQ(second->device()->adapter()->index(), 1);
  release(first);
  release(second);
}

TEST(HwDecDictRequest, DisabledPartsAreNeverListed) {
  DictRig rig;
  for (size_t i = 0; i < 2; ++i)
    codec_of(rig.vaapi(i), AV_CODEC_ID_H264)->add_test_vector(stored_result(320, 240, 1), EDuplicateMode::accept);
  Stream s(AV_CODEC_ID_H264, 320, 240);
  auto vaapi_devices_listed = [&] {
    std::vector<int32_t> adapters;
    for (const IFFmpegHWCodecPtr& c : rig.dict->list_hw_decoder(s.par, kNoHwTestSource))
      if (c->device()->HWAccel()->hw_api() == AV_HWDEVICE_TYPE_VAAPI) adapters.push_back(c->device()->index());
    return adapters;
  };
  EXPECT_EQ(vaapi_devices_listed(), (std::vector<int32_t>{0, 1}));
  codec_of(rig.vaapi(0), AV_CODEC_ID_H264)->set_enabled(false);
  EXPECT_EQ(vaapi_devices_listed(), (std::vector<int32_t>{1}));
  rig.vaapi(1)->set_enabled(false);
  EXPECT_TRUE(vaapi_devices_listed().empty());
  codec_of(rig.vaapi(0), AV_CODEC_ID_H264)->set_enabled(true);
  rig.vaapi(1)->set_enabled(true);
  rig.accel(AV_HWDEVICE_TYPE_VAAPI)->set_enabled(false);
  EXPECT_TRUE(vaapi_devices_listed().empty());
  // An unsupported stored result is no candidate either.
  rig.accel(AV_HWDEVICE_TYPE_VAAPI)->set_enabled(true);
  codec_of(rig.vaapi(0), AV_CODEC_ID_H264)->commit_test_vector(stored_result(320, 240, AVERROR(EIO)), 0);
  EXPECT_EQ(vaapi_devices_listed(), (std::vector<int32_t>{1}));
}

TEST(HwDecDictRequest, UntestedCandidatesAreTestedOnTheRealSource) {
  DictRig rig;
  set_device_name(rig.vaapi(0), kSoftwareDevice);
  // Keep the other types out of the way.
  for (const IFFmpegHWAccelPtr& a : rig.dict->hw_decoders())
    if (a->hw_api() != AV_HWDEVICE_TYPE_VAAPI) a->set_enabled(false);
  rig.vaapi(1)->set_enabled(false);
  const std::string sample = hw_sample("h264_300.mkv");
  Stream s(AV_CODEC_ID_H264, 320, 240);
  IFFmpegHWUseTokenPtr token;
  // No stored result and no source: nothing.
  EXPECT_EQ(rig.dict->request_hw_decoder(token, s.par, kNoHwTestSource), AVERROR_DECODER_NOT_FOUND);
  // The real source is tested, the result kept.
  ASSERT_GE(rig.dict->request_hw_decoder(token, s.par, sample), 0);
  EXPECT_EQ(token->device()->index(), 0);
  release(token);
  EXPECT_EQ(rig.accel(AV_HWDEVICE_TYPE_VAAPI)->support_for_codec(AV_CODEC_ID_H264), EHWSupport::supported);
  EXPECT_EQ(rig.accel(AV_HWDEVICE_TYPE_VAAPI)->support(), EHWSupport::supported);
  EXPECT_EQ(rig.dict->hw_decoders_supported().size(), 1u);
}

// ---------------------------------------------------------------------------
// Settings files

TEST(HwAccelFile, UnknownMembersSurviveAndTheFileIsAsciiJson) {
  DictRig rig;
  IFFmpegHWAccelPtr vaapi = rig.accel(AV_HWDEVICE_TYPE_VAAPI);
  auto accel = std::dynamic_pointer_cast<TFFmpegHWAccel>(vaapi);
  ASSERT_TRUE(vaapi->save());
  const std::string path = accel->file_path();
  EXPECT_EQ(path, rig.folder.path + "/hwsettings_decoder_VAAPI.json");
  THwJson json = read_json(path);
  EXPECT_EQ(json["ClassName"], "TFFmpegHWAccel");
  EXPECT_EQ(json["hw_api"], "VAAPI");
  EXPECT_EQ(json["devices"].size(), 2u);
  json["maintainer_note"] = "caf\xc3\xa9 \xe2\x82\xac";  // not ASCII
  json["devices"][0]["enabled"] = false;
  // A longer file than what comes next: no tail may remain.
  write_text(path, json.dump(8) + std::string(4096, ' '));

  DictRig again(false, rig.folder.path);
  IFFmpegHWAccelPtr reread = again.accel(AV_HWDEVICE_TYPE_VAAPI);
  ASSERT_TRUE(reread->load(true));
  EXPECT_FALSE(again.vaapi(0)->enabled());
  EXPECT_TRUE(again.vaapi(1)->enabled());
  again.vaapi(1)->set_enabled(false);
  EXPECT_TRUE(reread->modified());
  ASSERT_TRUE(reread->save());
  EXPECT_FALSE(reread->modified());
  expect_valid_ascii_json(path);
  const THwJson saved = read_json(path);
  EXPECT_EQ(saved["maintainer_note"], "caf\xc3\xa9 \xe2\x82\xac");
  EXPECT_FALSE(saved["devices"][1]["enabled"].get<bool>());
  EXPECT_EQ(read_text(path), saved.dump(2, ' ', true));
}

TEST(HwAccelFile, OlderLayoutIsAppliedAndRewrittenWithDevices) {
  DictRig rig;
  THwJson old = THwJson::object();
  old["ClassName"] = "TFFmpegHWAccel";
  old["enabled"] = true;
  for (size_t i = 0; i < 2; ++i) {
    THwJson device;
    rig.vaapi(i)->save_to_json(device);
    device["enabled"] = i == 1 ? false : true;
    old[std::to_string(static_cast<int64_t>(rig.vaapi(i)->adapter()->uid()))] = device;
  }
  const std::string path = rig.folder.path + "/hwsettings_decoder_VAAPI.json";
  write_text(path, old.dump());
  IFFmpegHWAccelPtr vaapi = rig.accel(AV_HWDEVICE_TYPE_VAAPI);
  ASSERT_TRUE(vaapi->load(true));
  EXPECT_TRUE(rig.vaapi(0)->enabled());
  EXPECT_FALSE(rig.vaapi(1)->enabled());
  ASSERT_TRUE(vaapi->save());
  const THwJson saved = read_json(path);
  ASSERT_TRUE(saved.contains("devices"));
  EXPECT_EQ(saved["devices"].size(), 2u);
  for (const auto& [key, value] : saved.items()) EXPECT_FALSE(value.is_object()) << key;
  expect_valid_ascii_json(path);

  // A single device takes the one device entry whatever uid names it.
  IFFmpegHWAccelPtr qsv = rig.accel(AV_HWDEVICE_TYPE_QSV);
  if (!qsv) GTEST_SKIP() << "this FFmpeg has no QSV decoders";
  THwJson device;
  qsv->devices()[0]->save_to_json(device);
  device["enabled"] = false;
  write_text(rig.folder.path + "/hwsettings_decoder_QSV.json",
             THwJson{{"ClassName", "TFFmpegHWAccel"}, {"enabled", true}, {"12345", device}}.dump());
  ASSERT_TRUE(qsv->load(true));
  EXPECT_FALSE(qsv->devices()[0]->enabled());
}

TEST(HwAccelFile, RefusedFilesAndTestsLeftUnderWay) {
  DictRig rig;
  IFFmpegHWAccelPtr vaapi = rig.accel(AV_HWDEVICE_TYPE_VAAPI);
  const std::string path = rig.folder.path + "/hwsettings_decoder_VAAPI.json";
  EXPECT_FALSE(vaapi->load(true));  // no file
  codec_of(rig.vaapi(0), AV_CODEC_ID_H264)
      ->add_test_vector(stored_result(320, 240, kHwTestUnderWay), EDuplicateMode::accept);
  ASSERT_TRUE(vaapi->save());

  auto results = [](const IFFmpegHWAccelPtr& a) {
    std::vector<int32_t> list;
    for (const TFFmpegHWTestVector& v : a->test_vectors_for_codec(AV_CODEC_ID_H264)) list.push_back(v.test_result);
    return list;
  };
  DictRig plain(false, rig.folder.path);
  ASSERT_TRUE(plain.accel(AV_HWDEVICE_TYPE_VAAPI)->load(false));
  EXPECT_EQ(results(plain.accel(AV_HWDEVICE_TYPE_VAAPI)), (std::vector<int32_t>{kHwTestUnderWay}));
  EXPECT_EQ(plain.accel(AV_HWDEVICE_TYPE_VAAPI)->support_for_codec(AV_CODEC_ID_H264), EHWSupport::testing);
  DictRig forced(false, rig.folder.path);
  ASSERT_TRUE(forced.accel(AV_HWDEVICE_TYPE_VAAPI)->load(true));
  EXPECT_EQ(results(forced.accel(AV_HWDEVICE_TYPE_VAAPI)), (std::vector<int32_t>{AVERROR_BUG}));
  EXPECT_EQ(forced.accel(AV_HWDEVICE_TYPE_VAAPI)->support_for_codec(AV_CODEC_ID_H264), EHWSupport::unsupported);

  // Another class, or no JSON: refused, nothing cached; the next save
  // writes the file whole.
  for (const std::string text : {R"({"ClassName":"TFFmpegHWDevice","enabled":true})", "not json {"}) {
    write_text(path, text);
    EXPECT_FALSE(vaapi->load(true)) << text;
    ASSERT_TRUE(vaapi->save());
    EXPECT_EQ(read_json(path)["ClassName"], "TFFmpegHWAccel");
  }
}

TEST(HwAccelFile, AFailedSaveLeavesTheAccelerationModified) {
  DictRig rig;
  write_text(rig.folder.path + "/plain_file", "x");
  rig.dict->set_base_path(rig.folder.path + "/plain_file/hw_test");
  IFFmpegHWAccelPtr vaapi = rig.accel(AV_HWDEVICE_TYPE_VAAPI);
  vaapi->set_enabled(false);
  ASSERT_TRUE(vaapi->modified());
  EXPECT_FALSE(vaapi->save());
  EXPECT_TRUE(vaapi->modified());
  rig.dict->set_base_path(rig.folder.path);
  EXPECT_TRUE(vaapi->save());
  EXPECT_FALSE(vaapi->modified());
  EXPECT_FALSE(fs::exists(rig.folder.path + "/hwsettings_decoder_VAAPI.json.part"));
}

TEST(HwAccelFile, AutosaveWritesChanges) {
  DictRig rig;
  IFFmpegHWAccelPtr vaapi = rig.accel(AV_HWDEVICE_TYPE_VAAPI);
  const std::string path = rig.folder.path + "/hwsettings_decoder_VAAPI.json";
  vaapi->set_enabled(false);
  EXPECT_FALSE(fs::exists(path));
  // Switching autosave on saves what was modified.
  rig.dict->set_autosave(true);
  ASSERT_TRUE(fs::exists(path));
  EXPECT_FALSE(vaapi->modified());
  EXPECT_FALSE(read_json(path)["enabled"].get<bool>());
  // The same value writes nothing.
  fs::remove(path);
  vaapi->set_enabled(false);
  rig.dict->set_autosave(true);
  EXPECT_FALSE(fs::exists(path));
  // A new value is written at once.
  vaapi->set_enabled(true);
  EXPECT_TRUE(read_json(path)["enabled"].get<bool>());
  // A test result from below is saved by the saver thread.
  codec_of(rig.vaapi(1), AV_CODEC_ID_H264)->add_test_vector(stored_result(640, 480, 1), EDuplicateMode::accept);
  codec_of(rig.vaapi(1), AV_CODEC_ID_H264)->commit_test_vector(stored_result(640, 480, 1, 0.5), 0);
  rig.dict->flush_saves();
  EXPECT_FALSE(vaapi->modified());
  EXPECT_NE(read_text(path).find("\"completion_time\": 0.5"), std::string::npos);
}

TEST(HwDecDictFiles, TestParametersRoundTrip) {
  DictRig rig;
  Stream s(AV_CODEC_ID_H264, 1920, 1080);
  s.par->profile = 100;
  s.par->level = 41;
  EXPECT_FALSE(rig.dict->have_test_params(true, s.par));
  EXPECT_FALSE(rig.dict->have_test_params(true, nullptr));
  EXPECT_FALSE(rig.dict->save_test_params(true, nullptr));
  ASSERT_TRUE(rig.dict->save_test_params(true, s.par));
  const std::string path = rig.folder.path + "/params_h264_yuv420p.json";
  ASSERT_TRUE(fs::exists(path));
  EXPECT_TRUE(rig.dict->have_test_params(true, s.par));
  EXPECT_FALSE(rig.dict->have_test_params(false, s.par));
  expect_valid_ascii_json(path);
  AVCodecParameters* read = nullptr;
  ASSERT_TRUE(rig.dict->load_test_params(true, AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, read));
  EXPECT_EQ(read->codec_id, AV_CODEC_ID_H264);
  EXPECT_EQ(read->width, 1920);
  EXPECT_EQ(read->profile, 100);
  EXPECT_EQ(read->level, 41);
  avcodec_parameters_free(&read);
  EXPECT_FALSE(rig.dict->load_test_params(false, AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, read));
  write_text(path, "[1,2");
  EXPECT_FALSE(rig.dict->load_test_params(true, AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, read));
  EXPECT_EQ(read, nullptr);
}

// ---------------------------------------------------------------------------
// Log and statistics

TEST(HwDecDictLog, AdapterReportOnce) {
  const ILogGroupRef saved_root = log_global_root();
  auto root = TLogGroup::Create("root");
  set_log_global_root(root);
  {
    DictRig rig;
    ILogGroupRef none;
    EXPECT_FALSE(rig.dict->have_log(none));
    ILogGroupRef first = rig.dict->init_log(true);
    ASSERT_NE(first, nullptr);
    const size_t children = first->child_list().size();
    EXPECT_EQ(children, 2u);  // one event per adapter
    ILogGroupRef second = rig.dict->init_log(true);
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->child_list().size(), children);
    ILogGroupRef kept;
    EXPECT_TRUE(rig.dict->have_log(kept));
    EXPECT_EQ(kept, first);
    first->clear();
  }
  root->clear();
  set_log_global_root(saved_root);
}

TEST(HwDecDictStats, ClearedBeforeCounting) {
  DictRig rig;
  codec_of(rig.vaapi(0), AV_CODEC_ID_H264)->add_test_vector(stored_result(1280, 720, 1), EDuplicateMode::accept);
  codec_of(rig.vaapi(1), AV_CODEC_ID_H264)->add_test_vector(stored_result(640, 480, -5), EDuplicateMode::accept);
  THwSupportStats stats;
  EXPECT_EQ(rig.dict->get_support_stats_decoder(stats), 2);
  EXPECT_EQ(rig.dict->get_support_stats_decoder(stats), 2);
  EXPECT_EQ(stats.support_totals[static_cast<size_t>(EHWSupport::supported)], 1);
  EXPECT_EQ(stats.support_totals[static_cast<size_t>(EHWSupport::unsupported)], 1);
  EXPECT_EQ(stats.max_width, 1280);
  EXPECT_TRUE(stats.has_supported_format(AV_CODEC_ID_H264));
}

TEST(HwDecDictGlobal, BuiltOnceForAllThreads) {
  IFFmpegDecDictPtr a, b;
  std::thread one([&] { a = ffmpeg_dec_dict(); });
  std::thread two([&] { b = ffmpeg_dec_dict(); });
  one.join();
  two.join();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(ffmpeg_dec_dict(), a);
}

// ---------------------------------------------------------------------------
// Threads

// Four threads request and release decoders while a test thread reports
// results (each saved automatically) and the dictionary is read as a whole.
TEST(HwDecDictThreads, RequestsAndAutosavedResultsNeverDeadlock) {
  DictRig rig(true);
  for (size_t i = 0; i < 2; ++i) {
    set_device_name(rig.vaapi(i), kContextDevice);
    codec_of(rig.vaapi(i), AV_CODEC_ID_H264)->add_test_vector(stored_result(320, 240, 1), EDuplicateMode::accept);
  }
  IFFmpegHWCodecPtr reporter_codec = codec_of(rig.vaapi(0), AV_CODEC_ID_HEVC);
  ASSERT_NE(reporter_codec, nullptr);
  TFFmpegHWTestVector hevc = stored_result(640, 480, 1);
  hevc.codec_id = AV_CODEC_ID_HEVC;
  reporter_codec->add_test_vector(hevc, EDuplicateMode::accept);

  constexpr int kRounds = 1000;
  std::atomic<int> failures{0};
  std::thread reporter([&] {
    TFFmpegHWTestVector v = hevc;
    for (int round = 0; round < kRounds; ++round) {
      v.completion_time = 1.0 + round;
      reporter_codec->commit_test_vector(v, 0);
      if (round % 10 == 0) {
        THwSupportStats stats;
        rig.dict->get_support_stats_decoder(stats);
        rig.dict->hw_decoders_supported();
      }
    }
  });
  std::vector<std::thread> requesters;
  for (int t = 0; t < 4; ++t)
    requesters.emplace_back([&] {
      Stream s(AV_CODEC_ID_H264, 320, 240);
      for (int round = 0; round < kRounds; ++round) {
        IFFmpegHWUseTokenPtr token;
        if (rig.dict->request_hw_decoder(token, s.par, kNoHwTestSource) < 0 || !token) ++failures;
        release(token);
      }
    });
  reporter.join();
  for (std::thread& t : requesters) t.join();
  rig.dict->flush_saves();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(rig.vaapi(0)->adapter()->decoder_use(), 0);
  EXPECT_EQ(rig.vaapi(1)->adapter()->decoder_use(), 0);
  EXPECT_FALSE(rig.accel(AV_HWDEVICE_TYPE_VAAPI)->modified());
  EXPECT_NE(read_text(rig.folder.path + "/hwsettings_decoder_VAAPI.json").find("\"completion_time\": 1000.0"),
            std::string::npos);
}

TEST(HwDecDictThreads, ARequestIsAnsweredWhileAnAutomaticTestHangs) {
  DictRig rig;
  for (const IFFmpegHWAccelPtr& a : rig.dict->hw_decoders())
    if (a->hw_api() != AV_HWDEVICE_TYPE_VAAPI) a->set_enabled(false);
  set_device_name(rig.vaapi(0), kHangingDevice);
  set_device_name(rig.vaapi(1), kSoftwareDevice);
  codec_of(rig.vaapi(0), AV_CODEC_ID_H264)
      ->add_test_vector(h264_vector(hw_sample("h264_720p.mkv"), 1280, 720, 250), EDuplicateMode::accept);
  codec_of(rig.vaapi(1), AV_CODEC_ID_H264)->add_test_vector(stored_result(320, 240, 1), EDuplicateMode::accept);

  // A 720p stream: nothing stored covers it, so the first device tests its
  // sample, and its test hangs.
  std::atomic<bool> hung_done{false};
  std::thread hung([&] {
    Stream s(AV_CODEC_ID_H264, 1280, 720);
    IFFmpegHWUseTokenPtr token;
    rig.dict->request_hw_decoder(token, s.par, hw_sample("h264_720p.mkv"));
    release(token);
    hung_done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (child_processes().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(child_processes().empty()) << "the test child never started";

  Stream s(AV_CODEC_ID_H264, 320, 240);
  IFFmpegHWUseTokenPtr token;
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_GE(rig.dict->request_hw_decoder(token, s.par, kNoHwTestSource), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
  EXPECT_EQ(token->device()->index(), 1);
  EXPECT_FALSE(hung_done.load());
  release(token);

  // Ending the hung child ends the first request too.
  for (int pid : child_processes()) ::kill(pid, SIGKILL);
  hung.join();
  EXPECT_TRUE(hung_done.load());
  EXPECT_EQ(codec_of(rig.vaapi(0), AV_CODEC_ID_H264)->support(), EHWSupport::unsupported);
  // The runners' threads of the ended tests are joined here, not at exit.
  EXPECT_TRUE(join_workers(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace qel::test
