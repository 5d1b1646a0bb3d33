// Hardware codecs and devices on fake adapters: judging a codec from stored
// results, the automatic vector, the lower-resolution rule, use tokens, device
// strings, settings objects, and the test itself decoding in software.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <glob.h>

#include "ffmpeg/ffmpeg_dec_support.h"
#include "ffmpeg/ffmpeg_log_manager.h"
#include "ffmpeg/ffmpeg_names.h"
#include "ffmpeg/ffmpeg_records.h"
#include "ffmpeg_test_media.h"
#include "hw_test_fakes.h"
#include "log/log_group.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::HwRig;
using test::h264_vector;

// Codec parameters of a stream.
struct Stream {
  AVCodecParameters* par = avcodec_parameters_alloc();
  Stream(AVCodecID id, int w, int h, AVPixelFormat fmt = AV_PIX_FMT_YUV420P) {
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = id;
    par->width = w;
    par->height = h;
    par->format = fmt;
  }
  ~Stream() { avcodec_parameters_free(&par); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
};

TFFmpegHWTestVector stored(int32_t w, int32_t h, int32_t result, const std::string& file = {}) {
  TFFmpegHWTestVector v = h264_vector(file, w, h, 10);
  v.test_result = result;
  return v;
}

// Records what create_hwcontext asks the creator; answers with a small buffer
// standing for a device context, or with an error.
class RecordingCreator {
 public:
  explicit RecordingCreator(int answer = 0) : answer_(answer) {
    previous_ = set_hw_device_context_creator(
        [this](AVBufferRef** ref, AVHWDeviceType type, const char* device, AVDictionary* options, int) {
          ++calls;
          this->type = type;
          null_device = device == nullptr;
          this->device = device ? device : "";
          this->options.clear();
          dict_to_texts(options, this->options);
          if (answer_ < 0) return answer_;
          *ref = av_buffer_alloc(16);
          return 0;
        });
  }
  ~RecordingCreator() { set_hw_device_context_creator(previous_); }

  int calls = 0;
  AVHWDeviceType type = AV_HWDEVICE_TYPE_NONE;
  bool null_device = false;
  std::string device;
  std::vector<std::string> options;

 private:
  int answer_;
  THWDeviceContextCreator previous_;
};

// ---------------------------------------------------------------------------
// Judging from stored results

TEST(HwCodecCanWork, AnswersFromTheFirstStoredResultThatCoversTheStream) {
  const std::string sample = test::hw_sample("h264_100.mkv");
  struct Row {
    const char* what;
    std::vector<TFFmpegHWTestVector> vectors;
    EHWSupport expected;
  };
  TFFmpegHWTestVector nv12 = stored(1920, 1080, 1);
  nv12.pixel_format = AV_PIX_FMT_NV12;
  const Row rows[] = {
      {"stored failure before an untested larger sample", {stored(1920, 1080, -22), stored(3840, 2160, 0, sample)},
       EHWSupport::unsupported},
      {"an untested sample first: the stored result still decides",
       {stored(3840, 2160, 0, sample), stored(1920, 1080, -22)}, EHWSupport::unsupported},
      {"a supported sample", {stored(1920, 1080, 1)}, EHWSupport::supported},
      {"too small to count", {stored(720, 480, 1)}, EHWSupport::untested},
      {"only as wide", {stored(1280, 700, 1)}, EHWSupport::untested},
      {"another pixel format", {nv12}, EHWSupport::untested},
      {"under test: skipped", {stored(1920, 1080, -11), stored(3840, 2160, 1)}, EHWSupport::supported},
      {"nothing stored", {}, EHWSupport::untested},
  };
  for (const Row& r : rows) {
    HwRig rig;
    auto codec = rig.add_h264();
    for (const auto& v : r.vectors) codec->add_test_vector(v, EDuplicateMode::accept);
    Stream hd(AV_CODEC_ID_H264, 1280, 720);
    EXPECT_EQ(codec->can_work(hd.par, kNoHwTestSource), r.expected) << r.what;
    EXPECT_EQ(rig.accel->modified, 0) << r.what << ": nothing was tested, nothing written";
  }

  HwRig rig;
  auto codec = rig.add_h264();
  Stream hevc(AV_CODEC_ID_HEVC, 1280, 720);
  EXPECT_EQ(codec->can_work(nullptr, kNoHwTestSource), EHWSupport::unsupported);
  EXPECT_EQ(codec->can_work(hevc.par, kNoHwTestSource), EHWSupport::unsupported) << "another codec";
  EXPECT_EQ(rig.device->can_work(hevc.par, kNoHwTestSource), EHWSupport::unsupported) << "no codec of the id";
}

TEST(HwCodecCanWork, TestsTheSmallestCoveringSample) {
  HwRig rig;
  rig.set_device_name(test::kSoftwareDevice);
  auto codec = rig.add_h264();
  const std::string sample = rig.sample_link("h264_100.mkv");
  codec->add_test_vector(stored(720, 480, 0, sample), EDuplicateMode::accept);
  codec->add_test_vector(stored(3840, 2160, 0, sample), EDuplicateMode::accept);
  codec->add_test_vector(stored(1920, 1080, 0, sample), EDuplicateMode::accept);
  Stream hd(AV_CODEC_ID_H264, 1280, 720);
  EXPECT_EQ(codec->can_work(hd.par, sample), EHWSupport::supported);
  const auto vectors = codec->test_vectors();
  ASSERT_EQ(vectors.size(), 3u);
  EXPECT_EQ(vectors[0].test_result, 0) << "720x480 is too small";
  EXPECT_EQ(vectors[1].test_result, 0) << "4K is not the smallest that covers 720p";
  EXPECT_EQ(vectors[2].test_result, 1);
  EXPECT_EQ(vectors[2].nb_frames, 10) << "a vector asking for few frames still decodes 10";
  EXPECT_EQ(rig.accel->modified, 1);
}

TEST(HwCodecCanWork, BuildsTestsAndKeepsAnAutomaticVectorForARealSource) {
  HwRig rig;
  rig.set_device_name(test::kSoftwareDevice);
  auto group = TLogGroup::Create("hw");
  rig.accel->log_group = group;
  auto codec = rig.add_h264();
  // The user's source lives in a folder of its own, which must stay untouched.
  const std::string source_dir = rig.folder + "/user";
  fs::create_directories(source_dir);
  const std::string source = source_dir + "/holiday.mkv";
  fs::copy_file(test::hw_sample("h264_720p.mkv"), source);
  Stream hd(AV_CODEC_ID_H264, 1280, 720);

  EXPECT_EQ(codec->can_work(hd.par, kNoHwTestSource), EHWSupport::untested) << "stored results only";
  EXPECT_EQ(codec->can_work(hd.par, rig.folder + "/missing.mkv"), EHWSupport::untested) << "nothing to test on";
  EXPECT_EQ(codec->test_vector_count(), 0);

  EXPECT_EQ(codec->can_work(hd.par, source), EHWSupport::supported);
  const auto vectors = codec->test_vectors();
  ASSERT_EQ(vectors.size(), 1u);
  const TFFmpegHWTestVector& v = vectors[0];
  EXPECT_EQ(v.uid, "autotest_h264_1280x720_yuv420p");
  EXPECT_EQ(v.description, "h264 1280x720 @ yuv420p");
  EXPECT_TRUE(v.autotest);
  EXPECT_EQ(v.instance_limit, 4);
  EXPECT_EQ(v.file_path, source);
  EXPECT_EQ(v.file_size, static_cast<int64_t>(fs::file_size(source)));
  EXPECT_EQ(v.test_result, 1);
  EXPECT_EQ(v.nb_frames, 250);
  EXPECT_GT(v.completion_time, 0);
  EXPECT_EQ(v.log_path, rig.folder + "/VAAPI_dev#0_autotest_1280x720_yuv420p.log");
  EXPECT_TRUE(fs::exists(v.log_path)) << "the log is in the hardware-test folder";
  EXPECT_EQ(std::distance(fs::directory_iterator(source_dir), fs::directory_iterator()), 1)
      << "nothing written beside the user's source";
  EXPECT_EQ(rig.accel->modified, 1);
  ASSERT_EQ(group->child_count(), 1);
  EXPECT_EQ(group->getchild(0)->log_type(), LK_INFO);

  // The stored result now answers, for the judgement and the speed.
  EXPECT_EQ(codec->can_work(hd.par, kNoHwTestSource), EHWSupport::supported);
  EXPECT_DOUBLE_EQ(codec->speed(hd.par, source), v.fps()) << "no second test";
  EXPECT_EQ(codec->test_vector_count(), 1);
  EXPECT_EQ(rig.accel->modified, 1);
  group->clear();  // events link back to their group
}

TEST(HwCodecSpeed, StoredResultsOrNothing) {
  HwRig rig;
  auto codec = rig.add_h264();
  Stream hd(AV_CODEC_ID_H264, 1280, 720), hevc(AV_CODEC_ID_HEVC, 1280, 720);
  EXPECT_EQ(codec->speed(nullptr, kNoHwTestSource), -INFINITY);
  EXPECT_EQ(codec->speed(hevc.par, kNoHwTestSource), -INFINITY);
  EXPECT_EQ(codec->speed(hd.par, kNoHwTestSource), 0) << "nothing stored, no such source";
  TFFmpegHWTestVector fast = stored(1920, 1080, 1);
  fast.nb_frames = 300;
  fast.completion_time = 2;
  codec->add_test_vector(fast, EDuplicateMode::accept);
  EXPECT_DOUBLE_EQ(codec->speed(hd.par, kNoHwTestSource), 150);
  codec->commit_test_vector(stored(1920, 1080, -22), 0);
  EXPECT_EQ(codec->speed(hd.par, kNoHwTestSource), -INFINITY);
}

// ---------------------------------------------------------------------------
// The lower-resolution rule

TEST(HwCodecTestRun, SkipsWhenASampleNoLargerInBothDimensionsFailed) {
  struct Row {
    const char* what;
    TFFmpegHWTestVector sibling;
    bool blocks;
  };
  TFFmpegHWTestVector nv12 = stored(720, 480, -22);
  nv12.pixel_format = AV_PIX_FMT_NV12;
  const Row rows[] = {
      {"smaller and failed", stored(720, 480, -22), true},
      {"same size, another name", [] {
         TFFmpegHWTestVector v = stored(1920, 1080, AVERROR_EOF);
         v.autotest = true;
         return v;
       }(), true},
      {"narrower but taller", stored(720, 1200, -22), false},
      {"wider but lower", stored(2560, 480, -22), false},
      {"larger", stored(3840, 2160, -22), false},
      {"smaller, under test", stored(720, 480, -11), false},
      {"smaller, sample missing", stored(720, 480, -2), false},
      {"smaller and supported", stored(720, 480, 1), false},
      {"another pixel format", nv12, false},
      {"the same vector", stored(1920, 1080, -22), false},
  };
  for (const Row& r : rows) {
    HwRig rig;
    auto codec = rig.add_h264();
    codec->add_test_vector(r.sibling, EDuplicateMode::accept);
    EXPECT_EQ(codec->has_failed_with_lower_resolution(stored(1920, 1080, 0)), r.blocks) << r.what;
  }

  HwRig rig;
  auto codec = rig.add_h264();
  codec->add_test_vector(stored(720, 480, -22), EDuplicateMode::accept);
  TFFmpegHWTestVector fhd = stored(1920, 1080, 0);
  fhd.completion_time = 3;
  EXPECT_EQ(codec->test_run(fhd, false, 30000, nullptr), -38);
  EXPECT_EQ(fhd.test_result, -38);
  EXPECT_EQ(fhd.completion_time, 0);
  EXPECT_EQ(fhd.hint, "Test not done because another test with same or lower resolution has failed");
  // Forced, the test runs: here on a sample that is not there.
  fhd.file_path = rig.folder + "/absent.mkv";
  EXPECT_EQ(codec->test_run(fhd, true, 30000, nullptr), -2);
  EXPECT_EQ(fhd.test_result, 0) << "a missing sample leaves the vector untested";
}

// ---------------------------------------------------------------------------
// Device contexts and use tokens

TEST(HwCodecDeviceContext, DeviceStringsOfTheLinuxDeviceTypes) {
  struct Row {
    AVHWDeviceType type;
    int adapter, index;
    const char* device_name;
    bool null_device;
    const char* device;
    std::vector<std::string> options;
  };
  const Row rows[] = {
      {AV_HWDEVICE_TYPE_VAAPI, 0, 0, "", false, "/dev/dri/renderD128", {}},
      {AV_HWDEVICE_TYPE_VAAPI, 1, 1, "", false, "/dev/dri/renderD129", {}},
      {AV_HWDEVICE_TYPE_QSV, 1, 0, "", false, "hw",
       {"child_device=/dev/dri/renderD129", "child_device_type=vaapi"}},
      {AV_HWDEVICE_TYPE_CUDA, 1, 1, "", false, "1", {}},
      {AV_HWDEVICE_TYPE_VDPAU, 0, 0, "", true, "", {}},
      {AV_HWDEVICE_TYPE_VULKAN, 1, 1, "", false, "1", {}},
      {AV_HWDEVICE_TYPE_VAAPI, 0, 0, "/dev/dri/renderD200", false, "/dev/dri/renderD200", {}},
      {AV_HWDEVICE_TYPE_QSV, 0, 0, "custom", false, "custom", {}},
  };
  for (const Row& r : rows) {
    HwRig rig(r.type, r.adapter, r.index);
    if (*r.device_name) rig.set_device_name(r.device_name);
    auto codec = rig.add_h264();
    RecordingCreator creator;
    AVBufferRef* ref = nullptr;
    EXPECT_EQ(codec->create_hwcontext(ref), 0);
    EXPECT_NE(ref, nullptr);
    test::unref_device(ref);
    const std::string what = hw_device_type_name(r.type) + " " + r.device_name;
    EXPECT_EQ(creator.type, r.type) << what;
    EXPECT_EQ(creator.null_device, r.null_device) << what;
    EXPECT_EQ(creator.device, r.device) << what;
    EXPECT_EQ(creator.options, r.options) << what;
    // QSV's child device options stay with the codec.
    THWOptions kept = codec->options();
    EXPECT_EQ(kept.size(), r.options.size()) << what;
  }

  HwRig rig;
  auto codec = rig.add_h264();
  RecordingCreator failing(AVERROR(EIO));
  AVBufferRef* ref = reinterpret_cast<AVBufferRef*>(&rig);
  EXPECT_EQ(codec->create_hwcontext(ref), AVERROR(EIO));
  EXPECT_EQ(ref, nullptr);
}

TEST(HwDeviceRequestUse, TokensCountUsesAndPassTheContextOn) {
  Stream hd(AV_CODEC_ID_H264, 1280, 720);
  struct Row {
    const char* what;
    bool null_param, enabled;
    int32_t stored_result;
    int creator_answer;
    int32_t expected;
    bool token;
  };
  const Row rows[] = {
      {"no parameters", true, true, 1, 0, AVERROR(EINVAL), false},
      {"supported", false, true, 1, 0, 0, true},
      {"the only codec disabled", false, false, 1, 0, AVERROR_DECODER_NOT_FOUND, false},
      {"unsupported", false, true, -22, 0, AVERROR_DECODER_NOT_FOUND, false},
      {"not tested", false, true, 0, 0, AVERROR_DECODER_NOT_FOUND, false},
      {"the device context fails", false, true, 1, AVERROR(ENODEV), AVERROR(ENODEV), false},
  };
  for (const Row& r : rows) {
    HwRig rig;
    auto codec = rig.add_h264();
    codec->add_test_vector(stored(1920, 1080, r.stored_result), EDuplicateMode::accept);
    codec->set_enabled(r.enabled);
    RecordingCreator creator(r.creator_answer);
    IFFmpegHWUseTokenPtr token = std::make_shared<TFFMpegHwDeviceUse>(nullptr, nullptr, nullptr);
    EXPECT_EQ(rig.device->request_use(token, r.null_param ? nullptr : hd.par, kNoHwTestSource), r.expected) << r.what;
    EXPECT_EQ(token != nullptr, r.token) << r.what;
    if (!token) continue;
    EXPECT_EQ(token->device(), rig.device);
    EXPECT_EQ(token->codec(), codec->av_codec());
    ASSERT_NE(token->device_ref(), nullptr);
    EXPECT_EQ(codec->nb_use(), 1);
    EXPECT_EQ(rig.device->nb_use(), 1);
    EXPECT_EQ(rig.device->adapter()->decoder_use(), 1);
    // The context belongs to whoever takes it; the token never frees it.
    AVBufferRef* taken = token->device_ref();
    token.reset();
    EXPECT_EQ(codec->nb_use(), 0);
    EXPECT_EQ(rig.device->adapter()->decoder_use(), 0);
    test::unref_device(taken);
  }
}

// ---------------------------------------------------------------------------
// Lists, aggregates, settings objects

TEST(HwCodec, VectorListsDuplicatesAndAggregates) {
  HwRig rig;
  auto codec = rig.add_h264();
  EXPECT_EQ(codec->support(), EHWSupport::untested);
  EXPECT_TRUE(codec->add_test_vector(stored(1920, 1080, -22), EDuplicateMode::ignore));
  EXPECT_FALSE(codec->add_test_vector(stored(1920, 1080, 1), EDuplicateMode::ignore));
  EXPECT_EQ(codec->test_vectors()[0].test_result, -22) << "ignore keeps the old one";
  EXPECT_EQ(codec->support(), EHWSupport::unsupported);
  EXPECT_FALSE(codec->add_test_vector(stored(1920, 1080, 1), EDuplicateMode::update));
  EXPECT_EQ(codec->test_vectors()[0].test_result, 1) << "update replaces it";
  EXPECT_TRUE(codec->add_test_vector(stored(1920, 1080, -5), EDuplicateMode::accept));
  EXPECT_EQ(codec->test_vector_count(), 2);
  EXPECT_EQ(codec->support(), EHWSupport::supported) << "one good result is enough";
  EXPECT_TRUE(codec->add_test_vector(stored(1280, 720, -11), EDuplicateMode::ignore));
  EXPECT_EQ(codec->support(), EHWSupport::testing);

  EXPECT_EQ(codec->update_test_result(-11, AVERROR_BUG), 1);
  EXPECT_EQ(codec->test_vectors()[2].test_result, AVERROR_BUG);
  EXPECT_FALSE(codec->commit_test_vector(stored(1, 1, 1), 3));
  EXPECT_FALSE(codec->commit_test_vector(stored(1, 1, 1), -1));
  EXPECT_EQ(rig.accel->modified, 0);
  EXPECT_TRUE(codec->commit_test_vector(stored(640, 480, 1), 2));
  EXPECT_EQ(rig.accel->modified, 1);

  THwSupportStats stats;
  EXPECT_EQ(rig.device->get_support_stats(stats), 3);
  EXPECT_EQ(stats.support_totals, (std::array<int32_t, 4>{0, 0, 1, 2}));
  EXPECT_EQ(rig.device->test_vectors_count(), 3);
  EXPECT_EQ(rig.device->support(), EHWSupport::supported);
  EXPECT_EQ(rig.device->add_test_vector(stored(3840, 2160, 0), EDuplicateMode::ignore), true);
  EXPECT_EQ(rig.device->test_vectors().size(), 4u);

  codec->set_enabled(false);
  codec->set_enabled(false);
  EXPECT_EQ(rig.accel->modified, 2) << "only a change is told";
  const AVCodec* found = nullptr;
  EXPECT_TRUE(rig.device->find_AVcodec(AV_CODEC_ID_H264, found));
  EXPECT_EQ(found, codec->av_codec());
  EXPECT_FALSE(rig.device->find_AVcodec(AV_CODEC_ID_HEVC, found));

  EXPECT_EQ(codec->uid(), "h264_VAAPI");
  EXPECT_EQ(codec->description(), "h264");
  EXPECT_EQ(rig.device->type_name(), "vaapi");
  EXPECT_EQ(rig.device->description(), "#0 - Intel [8086:9BC4] (i915)");
}

TEST(HwCodec, EncoderDescriptionNamesTheConfigurationMethods) {
  HwRig rig;
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
  ASSERT_NE(encoder, nullptr);
  AVCodecHWConfig config{AV_PIX_FMT_VAAPI, AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX | AV_CODEC_HW_CONFIG_METHOD_AD_HOC,
                         AV_HWDEVICE_TYPE_VAAPI};
  TFFmpegHWCodec codec(rig.device, encoder, &config, nullptr);
  EXPECT_EQ(codec.description(), std::string(encoder->name) + " (device,ad hoc)");
  config.methods = 0;
  TFFmpegHWCodec plain(rig.device, encoder, &config, nullptr);
  EXPECT_EQ(plain.description(), encoder->name);
}

TEST(HwCodec, SuiteSamplesJoinTheCodec) {
  HwRig rig;
  auto suite = std::make_shared<TvideoTestSuite>();
  suite->set_base_path(rig.folder);
  const std::string sample = rig.sample_link("h264_100.mkv");
  THwJson json{{"ClassName", "TvideoTestSuite"}, {"base_path", rig.folder}, {"vectors", THwJson::array()}};
  for (auto v : {stored(1920, 1080, 0, sample), stored(1280, 720, 0, rig.folder + "/absent.mkv"),
                 [&] {
                   TFFmpegHWTestVector hevc = stored(1920, 1080, 0, sample);
                   hevc.codec_id = AV_CODEC_ID_HEVC;
                   return hevc;
                 }()}) {
    THwJson item;
    v.save_to_json(item);
    json["vectors"].push_back(item);
  }
  ASSERT_TRUE(suite->load_from_json(json));
  const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
  const AVCodecHWConfig config{AV_PIX_FMT_VAAPI, AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX, AV_HWDEVICE_TYPE_VAAPI};
  auto codec = std::make_shared<TFFmpegHWCodec>(rig.device, h264, &config, suite);
  ASSERT_EQ(codec->test_vector_count(), 1) << "available H.264 samples only";
  codec->commit_test_vector(stored(1920, 1080, -22, sample), 0);
  EXPECT_EQ(codec->load_test_vectors(suite), 0) << "the stored result stays";
  EXPECT_EQ(codec->test_vectors()[0].test_result, -22);
  EXPECT_EQ(codec->load_test_vectors(nullptr), 0);
}

TEST(HwCodecJson, SettingsObjectsRoundTripAndRefuseOthers) {
  HwRig rig;
  auto codec = rig.add_h264();
  codec->add_test_vector(stored(1920, 1080, 1), EDuplicateMode::accept);
  RecordingCreator creator;
  {
    HwRig qsv(AV_HWDEVICE_TYPE_QSV);
    auto q = qsv.add_h264();
    AVBufferRef* ref = nullptr;
    q->create_hwcontext(ref);
    test::unref_device(ref);
    THwJson json;
    ASSERT_TRUE(q->save_to_json(json));
    EXPECT_EQ(json["options"], (THwJson{{"child_device", "/dev/dri/renderD128"}, {"child_device_type", "vaapi"}}));
    EXPECT_FALSE(json.contains("test_vectors")) << "no vectors, no member";
  }

  THwJson device_json;
  ASSERT_TRUE(rig.device->save_to_json(device_json));
  std::vector<std::string> keys;
  for (auto it = device_json.begin(); it != device_json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ClassName", "hw_api", "device_name", "derived_device", "enabled", "index",
                                            "adapter", "codecs"}));
  EXPECT_EQ(device_json["hw_api"], "vaapi");
  const THwJson& codec_json = device_json["codecs"]["h264_VAAPI"];
  EXPECT_EQ(codec_json["ClassName"], "TFFmpegHWCodec");
  EXPECT_EQ(codec_json["codec_id"], "h264");
  EXPECT_EQ(codec_json["enabled"], true);
  EXPECT_FALSE(codec_json.contains("options"));
  ASSERT_EQ(codec_json["test_vectors"].size(), 1u);

  // Another device of the same adapter reads it back.
  HwRig copy;
  auto copy_codec = copy.add_h264();
  THwJson changed = device_json;
  changed["device_name"] = "/dev/dri/renderD130";
  changed["enabled"] = false;
  changed["derived_device"] = "opencl";
  changed["codecs"]["h264_VAAPI"]["enabled"] = false;
  changed["codecs"]["h264_VAAPI"]["options"] = THwJson{{"low_delay", "1"}};
  ASSERT_TRUE(copy.device->load_from_json(changed));
  EXPECT_EQ(copy.device->device_name(), "/dev/dri/renderD130");
  EXPECT_FALSE(copy.device->enabled());
  EXPECT_EQ(copy.device->derived_device(), "opencl");
  EXPECT_FALSE(copy_codec->enabled());
  EXPECT_EQ(copy_codec->options(), (THWOptions{{"low_delay", "1"}}));
  ASSERT_EQ(copy_codec->test_vector_count(), 1);
  EXPECT_EQ(copy_codec->test_vectors()[0].test_result, 1);

  // Refused: another class, another device type, another adapter, another codec id.
  HwRig fresh;
  auto fresh_codec = fresh.add_h264();
  THwJson other_class = device_json;
  other_class["ClassName"] = "TFFmpegHWAccel";
  EXPECT_FALSE(fresh.device->load_from_json(other_class));
  THwJson other_api = device_json;
  other_api["hw_api"] = "cuda";
  EXPECT_FALSE(fresh.device->load_from_json(other_api));
  for (const char* field : {"description", "VendorID", "DeviceID", "SubSysID", "Revision", "RAM", "is_software"}) {
    THwJson other_adapter = changed;
    auto& member = other_adapter["adapter"][field];
    if (member.is_string()) member = "Another card";
    else if (member.is_boolean()) member = !member.get<bool>();
    else member = member.get<int64_t>() + 1;
    EXPECT_FALSE(fresh.device->load_from_json(other_adapter)) << field;
  }
  EXPECT_TRUE(fresh.device->enabled()) << "nothing of a refused object applied";
  EXPECT_EQ(fresh_codec->test_vector_count(), 0);
  THwJson no_adapter = changed;
  no_adapter.erase("adapter");
  EXPECT_TRUE(fresh.device->load_from_json(no_adapter)) << "an object without adapter is accepted";
  EXPECT_FALSE(fresh.device->enabled());

  THwJson other_codec = codec_json;
  other_codec["codec_id"] = "hevc";
  EXPECT_FALSE(codec->load_from_json(other_codec));
}

// ---------------------------------------------------------------------------
// The test itself, in this process, on FFmpeg's software decoder

std::string utf16_log_text(const std::string& path) {
  int status = 0;
  return test::run_tool("iconv -f UTF-16LE -t UTF-8 " + test::shell_quote(path), &status);
}

// The program captures FFmpeg's log from start-up on; so do these tests.
class HwCodecSyncTest : public ::testing::Test {
 protected:
  void SetUp() override { capturing_ = ffmpeg_log_manager()->start_ffmpeg_logging(); }
  void TearDown() override {
    if (capturing_) ffmpeg_log_manager()->stop_ffmpeg_logging();
  }

 private:
  bool capturing_ = false;
};

TEST_F(HwCodecSyncTest, DecodesTheSampleAndWritesTheLog) {
  HwRig rig;
  rig.set_device_name(test::kSoftwareDevice);
  auto codec = rig.add_h264();

  TFFmpegHWTestVector pass = h264_vector(rig.sample_link("h264_300.mkv"), 320, 240, 250);
  EXPECT_EQ(codec->sync_test_run(pass, nullptr), 1);
  EXPECT_EQ(pass.test_result, 1);
  EXPECT_EQ(pass.nb_frames, 250);
  EXPECT_GT(pass.completion_time, 0);
  EXPECT_EQ(pass.log_path, rig.folder + "/VAAPI_dev#0_videotest_h264_320x240_yuv420p.log");
  const std::string log = utf16_log_text(pass.log_path);
  EXPECT_NE(log.find("HW decoder test success. 250 frames decoded in"), std::string::npos) << log;

  TFFmpegHWTestVector short_sample = h264_vector(rig.sample_link("h264_100.mkv"), 320, 240, 250);
  EXPECT_EQ(codec->sync_test_run(short_sample, nullptr), AVERROR_EOF);
  EXPECT_EQ(short_sample.test_result, AVERROR_EOF);
  EXPECT_EQ(short_sample.hint, "Test failed after 100 frame(s) decoded. Error : DFB9B0BB (End of file)");
  EXPECT_NE(utf16_log_text(short_sample.log_path).find("HW decoder test failed. 100 frames decoded in"),
            std::string::npos);

  // A sample named only by its file name is looked up in the test folder.
  TFFmpegHWTestVector by_name = h264_vector("h264_100.mkv", 320, 240, 5);
  EXPECT_EQ(codec->sync_test_run(by_name, nullptr), 1);
  EXPECT_EQ(by_name.file_path, rig.folder + "/h264_100.mkv");
  EXPECT_GE(by_name.nb_frames, 10) << "at least 10 frames";

  // A source that a protocol serves is read through the protocol's stream;
  // its log goes to the test folder.
  TFFmpegHWTestVector served = h264_vector("file://" + test::hw_sample("h264_100.mkv"), 320, 240, 20);
  EXPECT_EQ(codec->sync_test_run(served, nullptr), 1);
  EXPECT_EQ(served.log_path, rig.folder + "/VAAPI_dev#0_videotest_h264_320x240_yuv420p.log");

  TFFmpegHWTestVector missing = h264_vector(rig.folder + "/absent.mkv", 320, 240, 250);
  missing.test_result = 5;
  missing.completion_time = 2;
  EXPECT_EQ(codec->sync_test_run(missing, nullptr), -2);
  EXPECT_EQ(missing.test_result, 0);
  EXPECT_EQ(missing.completion_time, 0);
  EXPECT_TRUE(missing.log_path.empty()) << "nothing logged";

  // No video stream of the codec in the sample.
  TFFmpegHWTestVector hevc = h264_vector(rig.sample_link("h264_100.mkv"), 320, 240, 10);
  const AVCodecHWConfig config{AV_PIX_FMT_VAAPI, AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX, AV_HWDEVICE_TYPE_VAAPI};
  auto hevc_codec = std::make_shared<TFFmpegHWCodec>(rig.device, avcodec_find_decoder(AV_CODEC_ID_HEVC), &config,
                                                     nullptr);
  EXPECT_EQ(hevc_codec->sync_test_run(hevc, nullptr), AVERROR(EINVAL));
  EXPECT_EQ(hevc.hint, "Test failed after 0 frame(s) decoded. Error : FFFFFFEA (Invalid argument)");
  EXPECT_EQ(hevc.completion_time, 0) << "failed before decoding";
}

TEST_F(HwCodecSyncTest, ProgressReportsEveryFrameAndCanAbort) {
  HwRig rig;
  rig.set_device_name(test::kSoftwareDevice);
  auto codec = rig.add_h264();
  struct Progress final : IFFmpegCodecTestProgressCb {
    void progress(const AVFrame* frame, int32_t number, int32_t count) override {
      EXPECT_NE(frame, nullptr) << "in the process that decodes, the frame comes along";
      last = number;
      target = count;
    }
    bool abort_requested(const IFFmpegHWCodecPtr&) override { return last >= abort_at; }
    int32_t last = 0, target = 0, abort_at = 1000;
  };
  auto progress = std::make_shared<Progress>();
  TFFmpegHWTestVector v = h264_vector(rig.sample_link("h264_100.mkv"), 320, 240, 20);
  EXPECT_EQ(codec->sync_test_run(v, progress), 1);
  EXPECT_GE(progress->last, 20);
  EXPECT_EQ(progress->target, 20);

  progress->last = 0;
  progress->abort_at = 7;
  v = h264_vector(rig.sample_link("h264_100.mkv"), 320, 240, 50);
  EXPECT_EQ(codec->sync_test_run(v, progress), -4);
  EXPECT_EQ(progress->last, 7);
  EXPECT_EQ(v.hint, "Test failed after 7 frame(s) decoded. Error : FFFFFFFC (Interrupted system call)");
}

TEST(HwCodecRealDevice, VaapiWhereARenderNodeExists) {
  glob_t found{};
  const bool have_node = ::glob("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
  const std::string node = have_node ? found.gl_pathv[0] : "";
  globfree(&found);
  if (!have_node) GTEST_SKIP() << "no /dev/dri/renderD* on this machine: no real VA-API test";
  HwRig rig;
  rig.set_device_name(node);
  auto codec = rig.add_h264();
  TFFmpegHWTestVector v = h264_vector(rig.sample_link("h264_300.mkv"), 320, 240, 250);
  const int32_t result = codec->test_run(v, true, 30000, nullptr);
  // A machine whose driver cannot decode H.264 still gives a clean FFmpeg error.
  if (result == 1) {
    EXPECT_EQ(v.nb_frames, 250);
  } else {
    EXPECT_LT(result, 0);
    EXPECT_EQ(v.test_result, result);
    EXPECT_FALSE(v.hint.empty());
  }
}

}  // namespace
}  // namespace qel
