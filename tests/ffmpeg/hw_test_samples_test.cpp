// The maintainers' sample generator, judged by Debian's ffmpeg, ffprobe,
// sha256sum and tar.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>

#include "ffmpeg/ffmpeg_test_suite.h"
#include "support/ffmpeg_tool_runner.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;

struct TempFolder {
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "qel_hw_samples_XXXXXX").string();
    if (::mkdtemp(pattern.data())) path = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

std::string ffmpeg_program() {
  const std::string found = run_tool("command -v ffmpeg");
  return found.substr(0, found.find('\n'));
}

TEST(HwTestSampleCommand, H264WithDefaults) {
  TFFmpegHWTestVector v;
  v.codec_id = AV_CODEC_ID_H264;
  v.pixel_format = AV_PIX_FMT_YUV420P;
  v.file_path = "/nonexistent/folder/sample one.mkv";
  const std::vector<std::string> args = v.generate_sample_cmdline("/usr/bin/ffmpeg");
  const std::vector<std::string> expected{"/usr/bin/ffmpeg", "-hide_banner", "-y", "-f", "lavfi", "-i",
                                          "testsrc=duration=10.00:size=1920x1080:rate=25.00:decimals=2",
                                          "-pix_fmt", "yuv420p", "-c:v", "h264", "-crf", "22", "-b:v", "0",
                                          "-f", "matroska", "/nonexistent/folder/sample one.mkv"};
  EXPECT_EQ(args, expected);
  EXPECT_EQ(v.nb_frames, 250);
  EXPECT_EQ(v.frame_rate, 25.0);
  EXPECT_EQ(v.width, 1920);

  struct Case {
    AVCodecID id;
    std::vector<std::string> tail;
  };
  const Case cases[] = {
      {AV_CODEC_ID_HEVC, {"-c:v", "hevc", "-crf", "22", "-b:v", "2000k", "-f", "matroska", "x.mkv"}},
      {AV_CODEC_ID_AV1, {"-c:v", "av1", "-crf", "30", "-cpu-used", "6", "-row-mt", "1", "-f", "matroska", "x.mkv"}},
      {AV_CODEC_ID_MPEG2VIDEO, {"-c:v", "mpeg2video", "-f", "matroska", "x.mkv"}},
  };
  for (const Case& c : cases) {
    TFFmpegHWTestVector w;
    w.codec_id = c.id;
    w.file_path = "x.mkv";
    w.frame_rate = 50;
    w.nb_frames = 20;  // shorter than a second: one second
    w.width = 640;
    w.height = 360;
    const std::vector<std::string> got = w.generate_sample_cmdline("ffmpeg");
    ASSERT_GE(got.size(), c.tail.size());
    EXPECT_EQ(got[6], "testsrc=duration=1.00:size=640x360:rate=50.00:decimals=2");
    EXPECT_EQ(std::vector<std::string>(got.end() - static_cast<std::ptrdiff_t>(c.tail.size()), got.end()), c.tail);
  }

  // A sample already there needs nothing; an empty path names the sample
  // after the vector in the given folder.
  TempFolder folder;
  TFFmpegHWTestVector named;
  named.codec_id = AV_CODEC_ID_H264;
  named.pixel_format = AV_PIX_FMT_YUV420P;
  ASSERT_FALSE(named.generate_sample_cmdline("ffmpeg", folder.path).empty());
  EXPECT_EQ(named.file_path, folder.path + "/videotest_h264_1920x1080_yuv420p.mkv");
  run_tool("touch " + test::quoted(named.file_path));
  EXPECT_TRUE(named.generate_sample_cmdline("ffmpeg", folder.path).empty());
}

TEST(HwTestSampleGenerator, MakesRecordsWritesAndPacksTheSuite) {
  const std::string ffmpeg = ffmpeg_program();
  ASSERT_FALSE(ffmpeg.empty());
  TempFolder folder;
  auto suite = std::make_shared<TvideoTestSuite>();
  suite->set_base_path(folder.path);

  // A small H.264 sample with the default length; one that exists already;
  // one whose encoder ffmpeg does not have.
  TFFmpegHWTestVector h264;
  h264.codec_id = AV_CODEC_ID_H264;
  h264.pixel_format = AV_PIX_FMT_YUV420P;
  h264.width = 160;
  h264.height = 120;
  h264.description = "H.264 tiny";
  TFFmpegHWTestVector present = h264;
  present.width = 64;
  present.height = 48;
  present.description = "present";
  present.file_path = folder.path + "/present.mkv";
  run_tool("ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=size=64x48:rate=5 -frames:v 5 -c:v libx264 " +
           test::quoted(present.file_path));
  TFFmpegHWTestVector broken = h264;
  broken.codec_id = AV_CODEC_ID_WMV3;  // no such encoder
  broken.description = "broken";

  std::mutex sync;
  std::vector<std::string> messages;
  std::set<int32_t> final_states;
  const TVideoTestSuiteOperationCb callback = [&](const IVideoTestsuitePtr& from, const std::string& message,
                                                   int32_t state, int32_t, int32_t count) {
    std::lock_guard lock(sync);
    EXPECT_EQ(from.get(), suite.get());
    messages.push_back(message);
    if (count > 0 && state != 1) final_states.insert(state);
  };
  EXPECT_FALSE(suite->start_generate_samples(folder.path + "/no_ffmpeg", {h264}, callback));
  ASSERT_TRUE(suite->start_generate_samples(ffmpeg, {h264, present, broken}, callback));
  suite->wait_generate_samples();

  {
    std::lock_guard lock(sync);
    EXPECT_NE(std::find(messages.begin(), messages.end(), "0/3 - H.264 tiny started, please wait ..."),
              messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "0/3 - H.264 tiny generated : success"), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "1/3 - present generated : success"), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "2/3 - broken generated : failed"), messages.end());
    EXPECT_EQ(final_states, (std::set<int32_t>{0, 5}));
    EXPECT_GT(messages.size(), 6u) << "ffmpeg's own lines come through";
  }

  // The catalogue: two samples, by name, with their SHA-256 digests.
  const std::vector<TFFmpegHWTestVector> vectors = suite->vectors();
  ASSERT_EQ(vectors.size(), 2u);
  const std::string sample = folder.path + "/" + vectors[0].file_path;
  EXPECT_EQ(vectors[0].file_path, "videotest_h264_160x120_yuv420p.mkv");
  EXPECT_EQ(vectors[1].file_path, "present.mkv");
  EXPECT_EQ(run_tool("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames,codec_name "
                     "-of csv=p=0 " + test::quoted(sample)),
            "h264,250\n");
  EXPECT_EQ(run_tool("ffprobe -v error -show_entries format=format_name -of csv=p=0 " + test::quoted(sample)),
            "\"matroska,webm\"\n");
  for (const TFFmpegHWTestVector& v : vectors) {
    const std::string sum = run_tool("sha256sum " + test::quoted(folder.path + "/" + v.file_path));
    EXPECT_EQ(sum.substr(0, 64), v.file_hash) << v.file_path;
    EXPECT_EQ(v.file_size, static_cast<int64_t>(fs::file_size(folder.path + "/" + v.file_path)));
  }

  // The suite file loads back.
  auto reread = std::make_shared<TvideoTestSuite>();
  reread->set_base_path(folder.path);
  ASSERT_TRUE(reread->load_local());
  ASSERT_EQ(reread->vector_count(), 2);
  EXPECT_EQ(reread->vectors()[0].file_hash, vectors[0].file_hash);
  EXPECT_TRUE(reread->vectors()[0].available);

  // The archive holds the suite file and every sample; its digest is beside it.
  const std::string archive = folder.path + "/video_test_suite.tar.xz";
  const std::string listed = run_tool("tar -tf " + test::quoted(archive));
  EXPECT_EQ(listed, "video_test_suite.json\nvideotest_h264_160x120_yuv420p.mkv\npresent.mkv\n");
  int status = -1;
  run_tool("cd " + test::quoted(folder.path) + " && sha256sum -c video_test_suite.tar.xz.sha256", &status);
  EXPECT_EQ(status, 0);
}

TEST(HwTestSampleGenerator, FileInfosAndNames) {
  TempFolder folder;
  auto suite = std::make_shared<TvideoTestSuite>();
  suite->set_base_path(folder.path);
  const std::string file = folder.path + "/a.mkv";
  run_tool("printf abc > " + test::quoted(file));
  TFFmpegHWTestVector v;
  v.codec_id = AV_CODEC_ID_H264;
  v.pixel_format = AV_PIX_FMT_YUV420P;
  v.width = 64;
  v.height = 48;
  v.file_path = file;
  v.log_path = folder.path + "/a.log";
  EXPECT_TRUE(suite->add_vector(v, true));
  TFFmpegHWTestVector same = v;
  same.description = "replaced";
  EXPECT_FALSE(suite->add_vector(same, true));
  EXPECT_TRUE(suite->add_vector(same, false));
  EXPECT_EQ(suite->vector_count(), 2);
  EXPECT_EQ(suite->vectors()[0].description, "replaced");

  EXPECT_EQ(suite->update_file_infos(false), 2);
  // sha256 of "abc".
  EXPECT_EQ(suite->vectors()[0].file_hash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(suite->vectors()[0].file_size, 3);
  EXPECT_EQ(suite->update_file_infos(false), 0);
  EXPECT_EQ(suite->update_file_infos(true), 2);
  suite->strip_dirs();
  EXPECT_EQ(suite->vectors()[0].file_path, "a.mkv");
  EXPECT_EQ(suite->vectors()[0].log_path, "a.log");
  // Found in the suite folder by name.
  EXPECT_EQ(suite->update_file_infos(true), 2);
  EXPECT_EQ(suite->generate_samples(folder.path + "/no_ffmpeg", {v}, nullptr), -1);
  EXPECT_FALSE(suite->build_archive(folder.path + "/no_tar"));
}

}  // namespace
}  // namespace qel::test
