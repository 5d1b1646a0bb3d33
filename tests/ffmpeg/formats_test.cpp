#include "ffmpeg/ffmpeg_formats.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "ffmpeg_test_media.h"
#include "os/iostream_classes.h"

namespace qel {
namespace {

int no_probe_score(const AVProbeData*) { return 0; }
int certain_probe(const AVProbeData* pd) { return pd->buf_size >= 4 && std::string_view(reinterpret_cast<const char*>(pd->buf), 4) == "QELF" ? 100 : 0; }

TEST(InputFormatDict, ProbesAMatroskaFileByContent) {
  auto stream = TQelFileStream::CreateToRead(test::av_file());
  ASSERT_TRUE(stream && stream->opened());
  const auto dict = new_ffmpeg_input_format_dict();
  for (const char* name : {"clip.mkv", "clip.avi", "no_extension", ""}) {
    stream->SetPosition(7);
    TAVInputFormatEntry entry;
    ASSERT_TRUE(dict->find_input_format(entry, stream.get(), name, 2048)) << name;
    EXPECT_EQ(entry.name, "matroska") << name;
    EXPECT_GE(entry.probe_score, 100) << name;
    EXPECT_FALSE(entry.internal);
    EXPECT_EQ(entry.format_names(), "matroska,webm");
    EXPECT_EQ(stream->GetPosition(), 7) << "position restored";
  }
}

TEST(InputFormatDict, ExtensionAloneIsWorthFifty) {
  const auto dict = new_ffmpeg_input_format_dict();
  TMemoryStream empty;
  TAVInputFormatEntry entry;
  ASSERT_TRUE(dict->find_input_format(entry, &empty, "/media/Clip.MKV", 2048));
  EXPECT_EQ(entry.name, "matroska");
  EXPECT_EQ(entry.probe_score, 50);
  EXPECT_EQ(empty.GetPosition(), 0);
  // No stream: the extension alone too.
  ASSERT_TRUE(dict->find_input_format(entry, nullptr, "dir.d/clip.mkv", 2048));
  EXPECT_EQ(entry.name, "matroska");
  EXPECT_EQ(entry.probe_score, 50);
  // The extension is taken from the file name only.
  EXPECT_FALSE(dict->find_input_format(entry, nullptr, "dir.mkv/clip", 2048));
  EXPECT_EQ(entry.probe_score, 0);
  EXPECT_TRUE(entry.empty());
  EXPECT_FALSE(dict->find_input_format(entry, nullptr, "dir.mkv\\clip", 2048));
  // A negative probe size reads nothing.
  auto file = TQelFileStream::CreateToRead(test::av_file());
  ASSERT_TRUE(file && file->opened());
  ASSERT_TRUE(dict->find_input_format(entry, file.get(), "clip.mkv", -5));
  EXPECT_EQ(entry.probe_score, 50);
}

TEST(InputFormatDict, OwnFormatsReplaceAndProbe) {
  const auto dict = new_ffmpeg_input_format_dict();
  TAVInputFormatEntry ffmpegs;
  ASSERT_TRUE(dict->find_demuxer("srt", ffmpegs));
  ASSERT_NE(ffmpegs.av_format, nullptr);

  static const TQelInputFormat own_srt("srt", "srt", nullptr);
  static const TQelInputFormat own_ass(" ass, ,ssa ", "ass,ssa", nullptr);
  static const TQelInputFormat own_picky("qelpicky", "qelp", no_probe_score);
  static const TQelInputFormat own_certain("qelcertain", "", certain_probe);
  ASSERT_TRUE(dict->register_input_format(&own_srt, true));
  ASSERT_TRUE(dict->register_input_format(&own_ass, true));
  ASSERT_TRUE(dict->register_input_format(&own_picky, true));
  ASSERT_TRUE(dict->register_input_format(&own_certain, true));
  EXPECT_FALSE(dict->register_input_format(static_cast<const TQelInputFormat*>(nullptr), true));
  static const TQelInputFormat no_names(" , ", "x", nullptr);
  EXPECT_FALSE(dict->register_input_format(&no_names, true));

  TAVInputFormatEntry entry;
  ASSERT_TRUE(dict->find_demuxer("SRT", entry));
  EXPECT_EQ(entry.own_format, &own_srt);
  EXPECT_TRUE(entry.internal);
  EXPECT_EQ(entry.av_format, nullptr);
  ASSERT_TRUE(dict->find_demuxer(" Ssa ", entry));
  EXPECT_EQ(entry.own_format, &own_ass);
  EXPECT_EQ(entry.name, "ssa");
  ASSERT_TRUE(dict->find_demuxer("ass", entry));
  EXPECT_EQ(entry.own_format, &own_ass);
  EXPECT_FALSE(dict->find_demuxer("", entry));
  EXPECT_FALSE(dict->find_demuxer("   ", entry));
  EXPECT_FALSE(dict->find_demuxer("no_such_format", entry));
  ASSERT_TRUE(dict->find_demuxer("WEBM", entry));
  EXPECT_EQ(entry.format_names(), "matroska,webm");

  // An extension match of a format without a content probe: 50, also with data.
  TMemoryStream text(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("hello there"), 11));
  ASSERT_TRUE(dict->find_input_format(entry, &text, "a.SSA", 2048));
  EXPECT_EQ(entry.own_format, &own_ass);
  EXPECT_EQ(entry.probe_score, 50);
  // A probe that rejects the data cancels its own extension match.
  const std::vector<uint8_t> zeros(512, 0);
  TMemoryStream zero_stream(zeros);
  const bool found = dict->find_input_format(entry, &zero_stream, "a.qelp", 2048);
  EXPECT_NE(entry.own_format, &own_picky) << found;
  // ... but not without data.
  ASSERT_TRUE(dict->find_input_format(entry, nullptr, "a.qelp", 2048));
  EXPECT_EQ(entry.own_format, &own_picky);
  // A certain content probe wins over every extension.
  const uint8_t tagged[] = {'Q', 'E', 'L', 'F', 1, 2, 3, 4};
  TMemoryStream tagged_stream(tagged);
  ASSERT_TRUE(dict->find_input_format(entry, &tagged_stream, "a.mkv", 2048));
  EXPECT_EQ(entry.own_format, &own_certain);
  EXPECT_EQ(entry.probe_score, 100);
  // Rebuilding keeps FFmpeg's formats only.
  dict->init();
  ASSERT_TRUE(dict->find_demuxer("srt", entry));
  EXPECT_EQ(entry.av_format, ffmpegs.av_format);
  EXPECT_FALSE(dict->find_demuxer("qelpicky", entry));
}

TEST(InputFormatDict, BufferThatCannotBeHadGivesMinusTwelve) {
  const auto dict = new_ffmpeg_input_format_dict();
  TMemoryStream stream(std::vector<uint8_t>(100, 1));
  stream.SetPosition(33);
  TAVInputFormatEntry entry;
  entry.name = "stale";
  // Past FFmpeg's allocation limit.
  EXPECT_FALSE(dict->find_input_format(entry, &stream, "a.mkv", INT32_MAX));
  EXPECT_EQ(entry.probe_score, -12);
  EXPECT_TRUE(entry.name.empty());
  EXPECT_EQ(stream.GetPosition(), 33);
}

TEST(OutputFormatDict, FindsMuxersByNameAndExtension) {
  const auto dict = new_ffmpeg_output_format_dict();
  // Expected values from FFmpeg 5.1's muxer list: the first muxer in
  // case-blind name order whose extension list holds the extension. Its
  // second "matroska" (the audio one, ".mka") gives way to the first.
  const struct {
    const char* key;
    const char* name;  // nullptr: not found
  } cases[] = {
      {".VOB", "svcd"},      {".mkv", "matroska"}, {".mka", nullptr}, {" .Mp4 ", "mp4"},  {".m2ts", "mpegts"}, {".nosuch", nullptr},
      {".", nullptr},        {"MP4", "mp4"},       {" webm ", "webm"}, {"", nullptr},        {"  ", nullptr},
      {"matroska", "matroska"},
  };
  for (const auto& c : cases) {
    TAVOutputFormatEntry entry;
    ASSERT_EQ(dict->find_muxer(c.key, entry), c.name != nullptr) << c.key;
    if (c.name) {
      EXPECT_EQ(entry.name, c.name) << c.key;
    }
  }

  TAVOutputFormatEntry matroska;
  ASSERT_TRUE(dict->find_muxer("matroska", matroska));
  EXPECT_EQ(matroska.extensions(), "mkv");
  EXPECT_EQ(matroska.av_format->video_codec, av_guess_format("matroska", nullptr, nullptr)->video_codec);

  static const TQelOutputFormat own_dvd("VODEru5", "vob");
  ASSERT_TRUE(dict->register_output_format(&own_dvd, true));
  for (const char* key : {"VODEru5", "vodeRU5", " VODERU5"}) {
    TAVOutputFormatEntry entry;
    ASSERT_TRUE(dict->find_muxer(key, entry)) << key;
    EXPECT_EQ(entry.own_format, &own_dvd);
    EXPECT_TRUE(entry.internal);
  }
  // "VODEru5" sorts after "svcd": ".vob" still finds FFmpeg's svcd muxer first.
  TAVOutputFormatEntry entry;
  ASSERT_TRUE(dict->find_muxer(".vob", entry));
  EXPECT_EQ(entry.name, "svcd");
  // An own format of FFmpeg's name replaces it.
  static const TQelOutputFormat own_mp4("mp4", "mp4");
  ASSERT_TRUE(dict->register_output_format(&own_mp4, true));
  ASSERT_TRUE(dict->find_muxer("MP4", entry));
  EXPECT_EQ(entry.own_format, &own_mp4);
  ASSERT_TRUE(dict->find_muxer(".mp4", entry));
  EXPECT_EQ(entry.own_format, &own_mp4);
}

TEST(FormatDicts, ProcessWideOnesAreMadeOnce) {
  EXPECT_EQ(ffmpeg_input_format_dict(), ffmpeg_input_format_dict());
  EXPECT_EQ(ffmpeg_output_format_dict(), ffmpeg_output_format_dict());
  TAVInputFormatEntry entry;
  EXPECT_TRUE(ffmpeg_input_format_dict()->find_demuxer("mpeg", entry));
}

}  // namespace
}  // namespace qel
