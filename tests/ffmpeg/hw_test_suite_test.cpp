// The hardware-test records: vector outcomes, canonical names, equivalence,
// statistics, comparers, JSON forms, the video test suite and its file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "crypto/crypto_hashes_shortcuts.h"
#include "ffmpeg/ffmpeg_dec_support.h"
#include "ffmpeg/ffmpeg_test_suite.h"
#include "log/log_group.h"
#include "os/path_types.h"
#include "os/path_utils.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

TFFmpegHWTestVector vec(AVCodecID id, int32_t w, int32_t h, AVPixelFormat fmt = AV_PIX_FMT_YUV420P,
                        int32_t result = 0) {
  TFFmpegHWTestVector v;
  v.codec_id = id;
  v.width = w;
  v.height = h;
  v.pixel_format = fmt;
  v.test_result = result;
  return v;
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "qel_suite_XXXXXX").string();
    if (::mkdtemp(pattern.data())) path = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string file(const std::string& name, const std::string& bytes) const {
    const std::string p = path + "/" + name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::string path;
};

TEST(HwTestVector, SupportAndSpeedFollowTheResult) {
  struct Row {
    int32_t result;
    EHWSupport support;
  };
  for (const Row& r : {Row{0, EHWSupport::untested}, Row{1, EHWSupport::supported}, Row{5, EHWSupport::supported},
                       Row{-11, EHWSupport::testing}, Row{-38, EHWSupport::unsupported},
                       Row{-4, EHWSupport::unsupported}, Row{-2, EHWSupport::unsupported},
                       Row{AVERROR_EOF, EHWSupport::unsupported}})
    EXPECT_EQ(vec(AV_CODEC_ID_H264, 1, 1, AV_PIX_FMT_YUV420P, r.result).support(), r.support) << r.result;

  TFFmpegHWTestVector v = vec(AV_CODEC_ID_H264, 1280, 720, AV_PIX_FMT_YUV420P, 1);
  v.nb_frames = 250;
  EXPECT_EQ(v.fps(), 0) << "supported, but no time recorded";
  v.completion_time = 2.0;
  EXPECT_DOUBLE_EQ(v.fps(), 125.0);
  v.test_result = -22;
  EXPECT_EQ(v.fps(), 0) << "a failed test has no speed";
}

TEST(HwTestVector, CanonicalNames) {
  auto hardware = std::make_shared<TVideoAdapter>(1);
  auto software = new_software_adapter("Software renderer", 0);
  struct Row {
    TFFmpegHWTestVector v;
    const char* expected;
  };
  std::vector<Row> rows;
  rows.push_back({vec(AV_CODEC_ID_VC1, 1920, 1080), "videotest_vc1_1920x1080_yuv420p"});
  {
    TFFmpegHWTestVector v = vec(AV_CODEC_ID_VC1, 1920, 1080);
    v.adapter = hardware;
    rows.push_back({v, "videotest_vc1_1920x1080_yuv420p_hwa#1"});
    v.adapter = software;
    rows.push_back({v, "videotest_vc1_1920x1080_yuv420p_sw"});
  }
  {
    TFFmpegHWTestVector v = vec(AV_CODEC_ID_H264, 1920, 1080);
    v.autotest = true;
    rows.push_back({v, "autotest_1920x1080_yuv420p"});
  }
  rows.push_back({vec(AV_CODEC_ID_H264, 0, 1080), "videotest_h264_yuv420p"});
  rows.push_back({vec(AV_CODEC_ID_H264, 1280, 720, AV_PIX_FMT_NONE), "videotest_h264_1280x720"});
  {
    TFFmpegHWTestVector v = vec(AV_CODEC_ID_MPEG2VIDEO, 720, 576);
    v.encoder = true;
    v.codec_name = "mpeg2_qsv";
    rows.push_back({v, "enc_vtest_mpeg2_qsv_720x576_yuv420p"});
    v.autotest = true;
    rows.push_back({v, "enc_auto_720x576_yuv420p"});
  }
  for (const Row& r : rows) EXPECT_EQ(r.v.default_uid(), r.expected);
}

TEST(HwTestVector, EquivalenceCoversLargerPicturesOfTheSameKind) {
  const TFFmpegHWTestVector fhd = vec(AV_CODEC_ID_H264, 1920, 1080), hd = vec(AV_CODEC_ID_H264, 1280, 720);
  EXPECT_TRUE(fhd.equivalent(hd, false));
  EXPECT_FALSE(hd.equivalent(fhd, false));
  EXPECT_FALSE(fhd.equivalent(hd, true));
  EXPECT_FALSE(hd.equivalent(fhd, true));
  EXPECT_TRUE(fhd.equivalent(fhd, true));
  EXPECT_FALSE(vec(AV_CODEC_ID_H264, 1920, 700).equivalent(hd, false)) << "lower, though wider";
  EXPECT_FALSE(vec(AV_CODEC_ID_HEVC, 1920, 1080).equivalent(hd, false)) << "another codec";
  EXPECT_FALSE(vec(AV_CODEC_ID_H264, 1920, 1080, AV_PIX_FMT_NV12).equivalent(hd, false)) << "another format";
  TFFmpegHWTestVector automatic = fhd;
  automatic.autotest = true;
  EXPECT_FALSE(automatic.equivalent(fhd, true)) << "another kind";

  TFFmpegHWTestVector a = fhd, b = fhd;
  a.test_result = b.test_result = 1;
  a.completion_time = 1.0;
  b.completion_time = 1.0 + 1e-13;
  EXPECT_TRUE(a.equivalent_result(b, true)) << "within the tolerance";
  b.completion_time = 1.001;
  EXPECT_FALSE(a.equivalent_result(b, true));
  EXPECT_TRUE(a.equivalent_result(b, false)) << "times only count when exact";
  b.test_result = -22;
  EXPECT_FALSE(a.equivalent_result(b, false));

  EXPECT_TRUE(a.same_options(b)) << "two empty lists";
  a.options = {"preset=fast", "tune=film"};
  b.options = {"preset=fast", "tune=Film"};
  EXPECT_FALSE(a.same_options(b)) << "compared with letter case";
  b.options = a.options;
  EXPECT_TRUE(a.same_options(b));
}

TEST(HwSupportStats, CountsEveryVectorListsSupportedCodecsOnce) {
  THwSupportStats stats;
  const TFFmpegHWTestVector vectors[] = {
      vec(AV_CODEC_ID_H264, 1920, 720, AV_PIX_FMT_YUV420P, 1), vec(AV_CODEC_ID_HEVC, 1280, 1080, AV_PIX_FMT_YUV420P, 3),
      vec(AV_CODEC_ID_H264, 3840, 2160, AV_PIX_FMT_YUV420P, -22), vec(AV_CODEC_ID_VC1, 720, 480),
      vec(AV_CODEC_ID_H264, 640, 480, AV_PIX_FMT_YUV420P, -11),   vec(AV_CODEC_ID_H264, 720, 576, AV_PIX_FMT_YUV420P, 1),
  };
  int32_t counted = 0;
  for (const TFFmpegHWTestVector& v : vectors) counted += v.get_support_stats(stats);
  EXPECT_EQ(counted, 6);
  EXPECT_EQ(stats.support_totals, (std::array<int32_t, 4>{1, 1, 1, 3}));
  EXPECT_EQ(stats.max_width, 1920) << "the failed 4K vector does not count";
  EXPECT_EQ(stats.max_height, 1080) << "taken apart from the width";
  EXPECT_EQ(supported_formats_text(stats), "h264,hevc");
  EXPECT_TRUE(stats.has_supported_format(AV_CODEC_ID_HEVC));
  EXPECT_FALSE(stats.has_supported_format(AV_CODEC_ID_VC1));

  // Sixteen slots: the 17th distinct id is counted but not listed.
  THwSupportStats full;
  int listed = 0;
  for (int id = 1; id <= 17; ++id) {
    const bool stored = full.add_supported_format(static_cast<AVCodecID>(id));
    if (stored) ++listed;
    EXPECT_EQ(stored, id <= 16) << id;
  }
  EXPECT_EQ(listed, 16);
  EXPECT_TRUE(full.add_supported_format(static_cast<AVCodecID>(3))) << "already listed";
  EXPECT_FALSE(full.has_supported_format(static_cast<AVCodecID>(17)));
}

TEST(HwComparers, ResolutionAndPriority) {
  std::vector<TFFmpegHWTestVector> list = {vec(AV_CODEC_ID_H264, 1920, 1080), vec(AV_CODEC_ID_H264, 720, 480),
                                           vec(AV_CODEC_ID_H264, 1280, 720)};
  std::sort(list.begin(), list.end(), TFFmpegHWTestVectorComparerByResolution{});
  EXPECT_EQ(list[0].width, 720);
  EXPECT_EQ(list[1].width, 1280);
  EXPECT_EQ(list[2].width, 1920);
  EXPECT_EQ(TFFmpegHWTestVectorComparerByResolution{}.Compare(vec(AV_CODEC_ID_H264, 16, 9), vec(AV_CODEC_ID_H264, 9, 16)),
            0);

  struct Entry {
    int32_t p;
    int32_t priority() const { return p; }
  };
  const Entry low{-3}, high{7};
  const TFFmpegEncoderComparerByPriority by_priority;
  EXPECT_EQ(by_priority.Compare(&low, &high), -1);
  EXPECT_EQ(by_priority.Compare(&high, &low), 1);
  EXPECT_EQ(by_priority.Compare(&low, &low), 0);
}

TEST(HwTestVector, JsonRoundTripKeepsStoredFieldsOnly) {
  TFFmpegHWTestVector v = vec(AV_CODEC_ID_HEVC, 3840, 2160, AV_PIX_FMT_YUV420P10LE, -22);
  v.uid = "my_uid";
  v.description = "HEVC 4K";
  v.hint = "not stored";
  v.download_link = "https://example.org/sample.mkv";
  v.file_path = "/samples/hevc.mkv";
  v.file_hash = "abc123";
  v.log_path = "/logs/hevc.log";
  v.file_size = 5000000000LL;
  v.encoder = true;
  v.codec_name = "hevc_vaapi";
  v.frame_rate = 29.97;
  v.nb_frames = 238;
  v.completion_time = 1.25;
  v.autotest = true;
  v.options = {"qp=20", "g=12"};
  v.instance_limit = 4;
  v.adapter = std::make_shared<TVideoAdapter>(2);
  v.available = true;
  v.index = 7;
  v.in_use = 2;
  v.tag = 99;

  THwJson json;
  ASSERT_TRUE(v.save_to_json(json));
  const char* order[] = {"recname",   "default_uid", "uid",          "description",  "file_path", "file_hash",
                         "file_size", "encoder",     "download_link", "log_path",    "width",     "height",
                         "codec_id",  "codec_name",  "pixel_format", "frame_rate",   "nb_frames", "instance_limit",
                         "test_result", "completion_time", "autotest", "options"};
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, std::vector<std::string>(std::begin(order), std::end(order)));
  EXPECT_EQ(json["recname"], "TFFmpegHWTestVector");
  EXPECT_EQ(json["codec_id"], "hevc");
  EXPECT_EQ(json["pixel_format"], "yuv420p10le");
  EXPECT_EQ(json["default_uid"], "enc_auto_3840x2160_yuv420p10le_hwa#2");

  TFFmpegHWTestVector back;
  ASSERT_TRUE(back.load_from_json(THwJson::parse(json.dump())));
  EXPECT_EQ(back.uid, v.uid);
  EXPECT_EQ(back.description, v.description);
  EXPECT_EQ(back.download_link, v.download_link);
  EXPECT_EQ(back.file_path, v.file_path);
  EXPECT_EQ(back.file_hash, v.file_hash);
  EXPECT_EQ(back.log_path, v.log_path);
  EXPECT_EQ(back.file_size, v.file_size);
  EXPECT_EQ(back.encoder, v.encoder);
  EXPECT_EQ(back.width, v.width);
  EXPECT_EQ(back.height, v.height);
  EXPECT_EQ(back.codec_id, v.codec_id);
  EXPECT_EQ(back.codec_name, v.codec_name);
  EXPECT_EQ(back.pixel_format, v.pixel_format);
  EXPECT_DOUBLE_EQ(back.frame_rate, v.frame_rate);
  EXPECT_EQ(back.nb_frames, v.nb_frames);
  EXPECT_EQ(back.instance_limit, v.instance_limit);
  EXPECT_EQ(back.test_result, v.test_result);
  EXPECT_DOUBLE_EQ(back.completion_time, v.completion_time);
  EXPECT_EQ(back.autotest, v.autotest);
  EXPECT_EQ(back.options, v.options);
  EXPECT_EQ(back.hint, "");
  EXPECT_EQ(back.adapter, nullptr);
  EXPECT_FALSE(back.available);
  EXPECT_EQ(back.index, 0);
  EXPECT_EQ(back.in_use, 0);
  EXPECT_EQ(back.tag, 0);

  // Another kind, or no kind at all, changes nothing.
  TFFmpegHWTestVector untouched = vec(AV_CODEC_ID_VC1, 720, 480);
  THwJson other = json;
  other["recname"] = "TSomethingElse";
  EXPECT_FALSE(untouched.load_from_json(other));
  other.erase("recname");
  EXPECT_FALSE(untouched.load_from_json(other));
  EXPECT_FALSE(untouched.load_from_json(THwJson()));
  EXPECT_EQ(untouched.codec_id, AV_CODEC_ID_VC1);

  // Missing members read as empty.
  TFFmpegHWTestVector sparse = v;
  ASSERT_TRUE(sparse.load_from_json(THwJson{{"recname", "TFFmpegHWTestVector"}, {"width", 64}}));
  EXPECT_EQ(sparse.width, 64);
  EXPECT_EQ(sparse.height, 0);
  EXPECT_EQ(sparse.pixel_format, AV_PIX_FMT_NONE);
  EXPECT_EQ(sparse.codec_id, AV_CODEC_ID_NONE);
  EXPECT_TRUE(sparse.options.empty());
  EXPECT_FALSE(v.save_to_json(other = THwJson::array())) << "members need an object";
}

TEST(HwTestVector, StripDirKeepsFileNames) {
  TFFmpegHWTestVector v;
  v.file_path = "C:\\samples\\a.mkv";
  v.log_path = "/var/log/hw/b.log";
  v.strip_dir();
  EXPECT_EQ(v.file_path, "a.mkv");
  EXPECT_EQ(v.log_path, "b.log");
  v.file_path = "plain.mkv";
  v.strip_dir();
  EXPECT_EQ(v.file_path, "plain.mkv");
}

TEST(HwTestVector, FactoriesFillSuiteVectors) {
  TFFmpegHWTestVector v;
  ASSERT_TRUE(v.GenerateDecoderTestVector(AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 1280, 720, 29.97));
  EXPECT_EQ(v.uid, "videotest_h264_1280x720_yuv420p");
  EXPECT_EQ(v.file_path, "videotest_h264_1280x720_yuv420p.mkv");
  EXPECT_EQ(v.log_path, "videotest_h264_1280x720_yuv420p.log");
  EXPECT_EQ(v.description, "h264  HD, yuv420p") << "the label brings a space of its own";
  EXPECT_EQ(v.nb_frames, 250);
  EXPECT_DOUBLE_EQ(v.frame_rate, 29.97);
  EXPECT_FALSE(v.encoder);

  struct Row {
    int32_t w, h;
    const char* decoder;
    const char* encoder;
  };
  for (const Row& r : {Row{7680, 4320, " 8K", " 8K"}, Row{3840, 2160, " 4K", " 4K"}, Row{2560, 1440, " 2K", " 2K"},
                       Row{1920, 1080, " FHD", " FHD"}, Row{720, 576, " 720x576", " DVD (PAL)"},
                       Row{720, 480, " 720x480", " DVD (NTSC)"}, Row{640, 480, " SD", " SD"},
                       Row{352, 288, " 352x288", " 352x288"}}) {
    ASSERT_TRUE(v.GenerateDecoderTestVector(AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV420P, r.w, r.h, 25));
    EXPECT_EQ(v.description, std::string("mpeg2video ") + r.decoder + ", yuv420p");
    ASSERT_TRUE(v.GenerateEncoderTestVector(AV_CODEC_ID_MPEG2VIDEO, "mpeg2_qsv", AV_PIX_FMT_NV12, r.w, r.h));
    EXPECT_EQ(v.description, std::string("encoder mpeg2_qsv ") + r.encoder + ", nv12");
  }
  EXPECT_EQ(v.uid, "enc_vtest_mpeg2_qsv_352x288_nv12");
  EXPECT_EQ(v.file_path, "enc_vtest_mpeg2_qsv_352x288_nv12.vpg");
  EXPECT_DOUBLE_EQ(v.frame_rate, 25.0);
  EXPECT_TRUE(v.encoder);

  // Unusable values: false with only the first values set.
  v.uid = "old";
  EXPECT_FALSE(v.GenerateDecoderTestVector(AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 1280, 720, 0));
  EXPECT_EQ(v.uid, "");
  EXPECT_EQ(v.width, 1280);
  EXPECT_EQ(v.nb_frames, 250);
  EXPECT_FALSE(v.GenerateDecoderTestVector(AV_CODEC_ID_H264, AV_PIX_FMT_NONE, 1280, 720, 25));
  EXPECT_FALSE(v.GenerateEncoderTestVector(AV_CODEC_ID_H264, "h264_vaapi", AV_PIX_FMT_NV12, 0, 720));
  EXPECT_EQ(v.codec_name, "h264_vaapi");
  EXPECT_TRUE(v.encoder);
  EXPECT_EQ(v.description, "");
}

TEST(HwTestVector, AvailabilityResolvesAgainstTheFolderAndChecksSha256) {
  TempFolder folder;
  const std::string sample = folder.file("videotest_h264_1280x720_yuv420p.mkv", "sample bytes");
  TFFmpegHWTestVector v = vec(AV_CODEC_ID_H264, 1280, 720);
  ASSERT_TRUE(v.local_file_available(folder.path, false)) << "an empty path is the canonical name";
  EXPECT_EQ(v.file_path, sample);
  EXPECT_TRUE(v.available);

  const std::string sha256 = sha256_file_hex(sample);
  std::string upper = sha256;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  struct Row {
    std::string hash;
    int64_t size;
    bool available;
  };
  for (const Row& r : {Row{upper, 0, true}, Row{sha256, 12, true}, Row{sha256, 13, false},
                       Row{sha1_file_hex(sample), 0, false}, Row{std::string(64, '0'), 0, false}, Row{"", 0, true}}) {
    TFFmpegHWTestVector w = v;
    w.file_path = "videotest_h264_1280x720_yuv420p.mkv";
    w.file_hash = r.hash;
    w.file_size = r.size;
    EXPECT_EQ(w.local_file_available(folder.path, true), r.available) << r.hash << " " << r.size;
    EXPECT_EQ(w.available, r.available);
  }
  // Without the digest check a wrong digest does not matter.
  TFFmpegHWTestVector w = v;
  w.file_hash = std::string(64, '0');
  EXPECT_TRUE(w.local_file_available(folder.path, false));

  TFFmpegHWTestVector missing = vec(AV_CODEC_ID_VC1, 720, 480);
  EXPECT_FALSE(missing.local_file_available(folder.path, false));
  EXPECT_EQ(missing.file_path, folder.path + "/videotest_vc1_720x480_yuv420p.mkv");
  EXPECT_FALSE(missing.can_test());
}

TEST(HwTestVector, LogResultWritesOneEventWithTheFacts) {
  auto group = TLogGroup::Create("hw");
  TFFmpegHWTestVector v = vec(AV_CODEC_ID_H264, 1280, 720, AV_PIX_FMT_YUV420P, 1);
  v.nb_frames = 250;
  v.completion_time = 2.0;
  v.frame_rate = 25;
  v.autotest = true;
  EXPECT_FALSE(v.log_result(nullptr, nullptr, nullptr));
  ASSERT_TRUE(v.log_result(group, nullptr, nullptr));
  ASSERT_EQ(group->child_count(), 1);
  ILogEventRef event = group->getchild(0);
  EXPECT_EQ(event->log_type(), LK_INFO);
  std::vector<std::string> lines;
  for (const auto& entry : event->text_list()) lines.push_back(entry->text());
  EXPECT_EQ(lines, (std::vector<std::string>{"HW test success: 125.00 Frames per second", "video size: 1280x720", "codec: h264", "pixel format: yuv420p",
                                             "frame rate : 25.00", "frames processed : 250", "completion : 2.000 sec.",
                                             "autotest   : -1"}));

  v.test_result = AVERROR_EOF;
  v.autotest = false;
  ASSERT_TRUE(v.log_result(group, nullptr, nullptr));
  ASSERT_EQ(group->child_count(), 2);
  EXPECT_EQ(group->getchild(1)->log_type(), LK_ERROR);
  EXPECT_EQ(group->getchild(1)->text_list()[0]->text(), "HW test failed: -541478725 (End of file)");

  v.test_result = 0;
  EXPECT_FALSE(v.log_result(group, nullptr, nullptr)) << "nothing to say before a test";
  v.test_result = -11;
  EXPECT_FALSE(v.log_result(group, nullptr, nullptr));
  EXPECT_EQ(group->child_count(), 2);
  group->clear();  // events link back to their group
}

TEST(CodecCompatibility, InitFillsAndMatchIgnoresCase) {
  ICodecCompatibilityPtr cc = new_codec_compatibility();
  EXPECT_EQ(cc->name(), "");
  ICodecCompatibilityPtr same =
      cc->init("MPEG2_QSV", AV_PIX_FMT_NV12, ECodecWorkStatus::experimental,
               {ECodecCapability::double_pass, ECodecCapability::bd_recent}, 3, 2, "needs a recent driver");
  EXPECT_EQ(same, cc);
  EXPECT_EQ(cc->sw_pixel_format(), AV_PIX_FMT_NV12);
  EXPECT_EQ(cc->work_status(), ECodecWorkStatus::experimental);
  EXPECT_EQ(cc->capabilities().bits(), 0x05);
  EXPECT_EQ(cc->priority(), 3);
  EXPECT_EQ(cc->use_limit(), 2);
  EXPECT_EQ(cc->comment(), "needs a recent driver");
  AVCodec named{};
  named.name = "mpeg2_qsv";
  EXPECT_TRUE(cc->match(&named));
  named.name = "mpeg2_vaapi";
  EXPECT_FALSE(cc->match(&named));
  EXPECT_FALSE(cc->match(nullptr));
}

// ---------------------------------------------------------------------------
// The suite

TEST(VideoTestSuite, JsonAndFileRoundTrip) {
  TempFolder folder;
  folder.file("videotest_wmv3_720x480_yuv420p.mkv", "wmv3");
  TvideoTestSuite suite;
  EXPECT_EQ(suite.base_path(), hw_test_folder());
  EXPECT_EQ(suite.state(), ETestSuiteState::unavailable);
  suite.set_base_path(folder.path);
  EXPECT_EQ(suite.local_filepath(), folder.path + "/video_test_suite.json");

  THwJson json;
  EXPECT_FALSE(suite.save_to_json(json)) << "an empty suite writes nothing";
  EXPECT_FALSE(suite.save_local());
  EXPECT_FALSE(fs::exists(suite.local_filepath()));

  suite.load_default();
  ASSERT_EQ(suite.vector_count(), 2);
  const std::vector<TFFmpegHWTestVector> builtins = suite.vectors();
  EXPECT_EQ(builtins[0].uid, "videotest_wmv3_720x480_yuv420p");
  EXPECT_EQ(builtins[0].description, "WMV3 SD");
  EXPECT_EQ(builtins[0].codec_id, AV_CODEC_ID_WMV3);
  EXPECT_EQ(builtins[0].nb_frames, 250);
  EXPECT_TRUE(builtins[0].available) << "its sample is in the folder";
  EXPECT_EQ(builtins[0].file_path, folder.path + "/videotest_wmv3_720x480_yuv420p.mkv");
  EXPECT_EQ(builtins[1].uid, "videotest_vc1_1920x1080_yuv420p");
  EXPECT_EQ(builtins[1].codec_id, AV_CODEC_ID_VC1);
  EXPECT_EQ(builtins[1].nb_frames, 238);
  EXPECT_EQ(builtins[1].hint,
            "VC-1 Full HD (1920x1080). A very rare and obsolete video format from Microsoft used in abandonned HD-DVD");
  EXPECT_FALSE(builtins[1].available);

  ASSERT_TRUE(suite.save_local());
  std::ifstream in(suite.local_filepath());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find('\n'), std::string::npos) << "written compact";
  const THwJson written = THwJson::parse(text);
  EXPECT_EQ(written["ClassName"], "TvideoTestSuite");
  EXPECT_EQ(written["base_path"], folder.path);
  ASSERT_EQ(written["vectors"].size(), 2u);

  TvideoTestSuite other;
  other.set_base_path(folder.path);
  ASSERT_TRUE(other.load_local());
  ASSERT_EQ(other.vector_count(), 2);
  EXPECT_EQ(other.vectors()[0].uid, builtins[0].uid);
  EXPECT_TRUE(other.vectors()[0].available);
  EXPECT_FALSE(other.vectors()[1].available) << "kept although its sample is missing";

  std::vector<TFFmpegHWTestVector> found;
  EXPECT_EQ(other.get_vectors(AV_CODEC_ID_VC1, found, 0, 0, AV_PIX_FMT_NONE, false), 0);
  EXPECT_EQ(other.get_vectors(AV_CODEC_ID_VC1, found, 0, 0, AV_PIX_FMT_NONE, true), 1);
  EXPECT_EQ(other.get_vectors(AV_CODEC_ID_VC1, found, 1921, 0, AV_PIX_FMT_NONE, true), 0);
  EXPECT_EQ(other.get_vectors(AV_CODEC_ID_VC1, found, 0, 0, AV_PIX_FMT_NV12, true), 0);
  EXPECT_EQ(other.get_vectors(AV_CODEC_ID_WMV3, found, 720, 480, AV_PIX_FMT_YUV420P, false), 1);
  EXPECT_EQ(found[0].uid, builtins[0].uid);

  other.clear();
  EXPECT_EQ(other.vector_count(), 0);
}

TEST(VideoTestSuite, RefusesOtherKindsAndSkipsForeignVectors) {
  TvideoTestSuite suite;
  suite.load_default();
  EXPECT_FALSE(suite.load_from_json(THwJson{{"ClassName", "TSomethingElse"}, {"vectors", THwJson::array()}}));
  EXPECT_FALSE(suite.load_from_json(THwJson()));
  EXPECT_EQ(suite.vector_count(), 2) << "a refused object changes nothing";

  THwJson good = THwJson::object();
  vec(AV_CODEC_ID_H264, 640, 480).save_to_json(good);
  THwJson json{{"ClassName", "TvideoTestSuite"},
               {"base_path", "/nonexistent/suite"},
               {"download_url", "https://example.org/suite.exe"},
               {"download_size", 123},
               {"vectors", THwJson::array({THwJson{{"uid", "no kind"}}, good})}};
  ASSERT_TRUE(suite.load_from_json(json));
  EXPECT_EQ(suite.base_path(), "/nonexistent/suite");
  ASSERT_EQ(suite.vector_count(), 1);
  EXPECT_EQ(suite.vectors()[0].codec_id, AV_CODEC_ID_H264);

  TempFolder folder;
  suite.set_base_path(folder.path);
  folder.file("video_test_suite.json", "{ not json");
  EXPECT_FALSE(suite.load_local());
  folder.file("video_test_suite.json", R"({"ClassName":"TOther","vectors":[]})");
  EXPECT_FALSE(suite.load_local());
  EXPECT_EQ(suite.vector_count(), 1);
}

TEST(VideoTestSuite, ProcessWideSuiteIsMadeOnceInTheHardwareTestFolder) {
  IVideoTestsuitePtr seen[4];
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&s] { s = video_test_suite(); });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(seen[0]->base_path(), path_resolve(Tknown_folder::KF_COMMON_APPDATA, "qel/hw_test"));
  EXPECT_NE(seen[0]->base_path().find("/qel/hw_test"), std::string::npos);
}

}  // namespace
}  // namespace qel
