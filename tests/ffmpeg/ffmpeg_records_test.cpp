#include "ffmpeg/ffmpeg_records.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <limits>
#include <sstream>

#include "ffmpeg_test_media.h"

namespace qel {
namespace {

// ---------------------------------------------------------------------------
// Error texts

TEST(FFmpegErrorText, SuccessForNonNegativeCodesAndFFmpegsTextOtherwise) {
  EXPECT_EQ(ffmpeg_error_text(0), "SUCCESS");
  EXPECT_EQ(ffmpeg_error_text(5), "SUCCESS");
  char expected[AV_ERROR_MAX_STRING_SIZE];
  av_strerror(AVERROR(EINVAL), expected, sizeof expected);
  EXPECT_EQ(ffmpeg_error_text(AVERROR(EINVAL)), expected);
  EXPECT_EQ(ffmpeg_error_string(AVERROR_EOF), "End of file");
}

TEST(FFmpegErrorText, TheShortTextBelongsToTheCallingThread) {
  const char* mine = ffmpeg_error_cstr(AVERROR(ENOMEM));
  std::string other_text;
  std::thread([&] { other_text = ffmpeg_error_cstr(AVERROR(EINVAL)); }).join();
  EXPECT_STREQ(mine, ffmpeg_error_string(AVERROR(ENOMEM)).c_str());
  EXPECT_NE(other_text, std::string(mine));
  // 64 bytes at most, terminated.
  EXPECT_LT(std::strlen(ffmpeg_error_cstr(-123456)), 64u);
}

// ---------------------------------------------------------------------------
// Time texts

TEST(FFmpegTimeText, MicrosecondsToText) {
  const struct {
    int64_t us;
    const char* text;
  } cases[] = {
      {0, "00:00"},          {61'500'000, "01:01.500"},        {-1'500'000, "-00:01.500"},
      {5'400'000'000, "90:00"}, {AV_NOPTS_VALUE, "[undefined]"}, {999, "00:00"},
      {1'000, "00:00.001"},
  };
  for (const auto& c : cases) EXPECT_EQ(us_to_time_string(c.us), c.text) << c.us;
}

TEST(FFmpegTimeText, TextToMicroseconds) {
  const struct {
    const char* text;
    bool ok;
    int64_t us;
  } cases[] = {
      {"1:02:03", true, 3'723'000'000},
      {"02.5", true, 2'005'000},          // the field after "." counts whole milliseconds
      {"1:02.500", true, 62'500'000},
      {"1::2", true, 62'000'000},         // empty fields are skipped
      {" 1 : 30 ", true, 90'000'000},
      {"45", true, 45'000'000},
      {"1:2:3.4", true, 3'723'004'000},
      {"-5", true, -5'000'000},
      {"1:2:3:4", false, 0},              // a fourth unit beyond hours
      {"1:2:3:4:5", false, 0},            // the fifth field stops the scan, the four then fail
      {"1a", false, 0},
      {"-1000", true, -1'000'000'000},
      {"--1", false, 0},
  };
  for (const auto& c : cases) {
    int64_t us = 42;
    EXPECT_EQ(parse_time_string(c.text, us), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(us, c.us) << c.text;
    }
  }
}

TEST(FFmpegTimeText, FramesToTimecode) {
  EXPECT_EQ(frames_to_timecode(1799, AVRational{30000, 1001}), "0:00:59.29");
  EXPECT_EQ(frames_to_timecode(0, AVRational{25, 1}), "0:00:00.00");
  EXPECT_EQ(frames_to_timecode(25 * 3725 + 7, AVRational{25, 1}), "1:02:05.07");
  EXPECT_EQ(frames_to_timecode(121, AVRational{120, 1}), "0:00:01.001");  // three frame digits above 100 fps
  // Rates without a whole frame count answer an empty text, not a division by zero.
  EXPECT_EQ(frames_to_timecode(10, AVRational{0, 1}), "");
  EXPECT_EQ(frames_to_timecode(10, AVRational{25, 0}), "");
  EXPECT_EQ(frames_to_timecode(10, AVRational{-3, 2}), "");
}

// ---------------------------------------------------------------------------
// Dispositions

TEST(FFmpegDisposition, NamesAndShortWordings) {
  EXPECT_EQ(disposition_to_string(0x41, false, ","), "default,forced");
  EXPECT_EQ(disposition_to_string(0x41, true, ","), "default track,forced display");
  EXPECT_EQ(disposition_to_string(0x2000, false, ","), "");
  EXPECT_EQ(disposition_to_string(0x5000000, false, " "), "dvdsub_narrow dvdsub_letterbox");
}

TEST(FFmpegDisposition, TableNamesMatchFFmpegsOwnFlags) {
  // Every bit this FFmpeg knows a name for carries that name in the table.
  int known = 0;
  for (const TDispositionDescriptor& d : disposition_descriptors) {
    const int flag = av_disposition_from_string(std::string(d.name).c_str());
    if (flag < 0) continue;  // a bit of a later FFmpeg, or the system's own DVD sizing bits
    EXPECT_EQ(flag, d.id) << d.name;
    ++known;
  }
  EXPECT_GE(known, 17);
}

// ---------------------------------------------------------------------------
// Rationals

TEST(FFmpegRational, ComparisonsAndConversions) {
  EXPECT_TRUE(rational_equal({1, 2}, {2, 4}));
  EXPECT_TRUE(rational_not_equal({1, 2}, {2, 3}));
  EXPECT_TRUE(rational_greater({2, 3}, {1, 2}));
  EXPECT_TRUE(rational_less({1, 3}, {1, 2}));
  EXPECT_TRUE(std::isinf(rational_to_double({1, 0})) && rational_to_double({1, 0}) > 0);
  EXPECT_TRUE(std::isinf(rational_to_double({-1, 0})) && rational_to_double({-1, 0}) < 0);
  EXPECT_TRUE(std::isnan(rational_to_double({0, 0})));
  EXPECT_TRUE(rational_is_valid({1, 2}));
  EXPECT_TRUE(rational_is_null({0, 2}));
  EXPECT_TRUE(rational_den_is_zero({3, 0}));
  const AVRational inv = rational_invert({3, 4});
  EXPECT_EQ(inv.num, 4);
  EXPECT_EQ(inv.den, 3);
  const AVRational m = rational_mul({30000, 1001}, {1001, 1000});
  EXPECT_EQ(m.num, 30);
  EXPECT_EQ(m.den, 1);
}

TEST(FFmpegRational, TextForms) {
  const struct {
    const char* text;
    int num, den;
  } parses[] = {
      {"16:9", 16, 9},     {"29.97/1", 2997, 100}, {"1/1.5", 10, 15}, {"1.5/2.5", 150, 250},
      {"", -1, -1},        {"-1", -1, -1},        {"abc", -1, -1},   {"x/y", 0, 1},
      {"25", 25, 1},       {"0.5", 1, 2},         {" 4 / 3 ", 4, 3},
  };
  for (const auto& c : parses) {
    const AVRational r = rational_parse(c.text);
    EXPECT_EQ(r.num, c.num) << c.text;
    EXPECT_EQ(r.den, c.den) << c.text;
  }
  // "2,35" is the rational nearest to 2.35 with 32-bit terms, as FFmpeg finds it.
  const AVRational r = rational_parse("2,35");
  const AVRational expected = av_d2q(2.35, 2147483647);
  EXPECT_EQ(r.num, expected.num);
  EXPECT_EQ(r.den, expected.den);

  EXPECT_EQ(rational_to_text({25, 1}), "25");
  EXPECT_EQ(rational_to_text({30000, 1001}), "30000/1001");
  EXPECT_EQ(rational_to_text({1, 0}), "");
  EXPECT_EQ(ratio_to_string({32, 18}, ":", 100), "16:9");
  EXPECT_EQ(ratio_to_string({0, 18}, ":", 100), "");
}

TEST(FFmpegRational, DoubleToRationalKeepsFFmpegsGuards) {
  // Values FFmpeg's av_d2q answers for, with and without a range: the same here.
  for (double x : {0.0, 1.0, -1.0, 0.5, 2.35, 29.97, 1.0 / 3.0, 16.0 / 9.0, 1e-9, 2147483647.0, -2147483648.0}) {
    const AVRational a = double_to_rational(x, 2147483647);
    const AVRational b = av_d2q(x, 2147483647);
    EXPECT_EQ(a.num, b.num) << x;
    EXPECT_EQ(a.den, b.den) << x;
  }
  // Outside the 32-bit range and NaN: no 64-bit overflow, FFmpeg's answers.
  const struct {
    double x;
    int num, den;
  } guarded[] = {{std::nan(""), 0, 0},
                 {1e30, 1, 0},
                 {-1e30, -1, 0},
                 {std::numeric_limits<double>::infinity(), 1, 0}};
  for (const auto& g : guarded) {
    const AVRational r = double_to_rational(g.x, 2147483647);
    EXPECT_EQ(r.num, g.num) << g.x;
    EXPECT_EQ(r.den, g.den) << g.x;
  }
  const AVRational r = rational_parse("1e30");
  EXPECT_EQ(r.num, 1);
  EXPECT_EQ(r.den, 0);
}

TEST(FFmpegRational, AspectsAndTimeConversions) {
  AVRational a = rational_display_aspect({1, 1}, 720, 576);
  EXPECT_EQ(a.num, 5);
  EXPECT_EQ(a.den, 4);
  a = rational_display_aspect({64, 45}, 720, 576);
  EXPECT_EQ(a.num, 16);
  EXPECT_EQ(a.den, 9);
  a = rational_display_aspect({1, 1}, 0, 576);
  EXPECT_EQ(a.num, 1);
  EXPECT_EQ(a.den, 0);

  EXPECT_EQ(rational_ratio_scale({1, 1000}, 1500, {1, 90000}), 135000);
  EXPECT_EQ(rational_ratio_scale({1, 2}, 1, {1, 1}), 0);  // 0.5 rounds to even
  EXPECT_EQ(rational_ratio_scale({1, 1}, 5, {0, 1}), AV_NOPTS_VALUE);

  EXPECT_TRUE(std::isnan(timestamp_to_seconds(AV_NOPTS_VALUE, {1, 90000})));
  EXPECT_DOUBLE_EQ(timestamp_to_seconds(180000, {1, 90000}), 2.0);
  EXPECT_EQ(seconds_to_timestamp(2.0, {1, 90000}), 180000);
  EXPECT_EQ(seconds_to_timestamp(static_cast<double>(AV_NOPTS_VALUE), {1, 90000}), AV_NOPTS_VALUE);
  EXPECT_EQ(seconds_to_timestamp(std::nan(""), {1, 90000}), AV_NOPTS_VALUE);
  EXPECT_EQ(seconds_to_timestamp(1e300, {1, 90000}), AV_NOPTS_VALUE);
  EXPECT_DOUBLE_EQ(frames_to_seconds(50, {25, 1}), 2.0);
  EXPECT_DOUBLE_EQ(frames_to_seconds64(30000, {30000, 1001}), 1001.0);
  EXPECT_TRUE(std::isnan(frames_to_seconds64(AV_NOPTS_VALUE, {25, 1})));
}

// ---------------------------------------------------------------------------
// Codec ids, sample and pixel formats

TEST(FFmpegNames, CodecIdsByNameAndBack) {
  EXPECT_EQ(codec_id_from_name("AV_CODEC_ID_H264"), AV_CODEC_ID_H264);
  EXPECT_EQ(codec_id_from_name("CODEC_ID_H264"), AV_CODEC_ID_H264);
  EXPECT_EQ(codec_id_from_name("  H264 "), AV_CODEC_ID_H264);
  EXPECT_EQ(codec_id_from_name("no such codec"), AV_CODEC_ID_NONE);
  EXPECT_EQ(codec_id_name(AV_CODEC_ID_MPEG2VIDEO), "mpeg2video");
  EXPECT_EQ(codec_id_name(static_cast<AVCodecID>(-5)), "?");
  for (const AVCodecDescriptor* d = avcodec_descriptor_next(nullptr); d; d = avcodec_descriptor_next(d))
    EXPECT_EQ(codec_id_from_name(codec_id_name(d->id)), d->id) << d->name;
}

TEST(FFmpegNames, StillImageCodecs) {
  for (AVCodecID id : {AV_CODEC_ID_PNG, AV_CODEC_ID_MJPEG, AV_CODEC_ID_BMP, AV_CODEC_ID_GIF, AV_CODEC_ID_TIFF,
                       AV_CODEC_ID_WEBP, AV_CODEC_ID_JPEG2000, AV_CODEC_ID_QOI})
    EXPECT_TRUE(codec_id_is_image(id)) << codec_id_name(id);
  for (AVCodecID id : {AV_CODEC_ID_H264, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_AMV, AV_CODEC_ID_AC3, AV_CODEC_ID_NONE})
    EXPECT_FALSE(codec_id_is_image(id)) << codec_id_name(id);
  EXPECT_EQ(audio_frame_samples(AV_CODEC_ID_AC3), 1536);
  EXPECT_EQ(audio_frame_samples(AV_CODEC_ID_MP2), 1152);
  EXPECT_EQ(audio_frame_samples(AV_CODEC_ID_FLAC), 0);
}

// The names `ffmpeg -sample_fmts` and `ffmpeg -pix_fmts` print, in the
// program's own output: every one maps back to itself.
std::vector<std::string> cli_names(const std::string& option, size_t column, bool after_dash_line) {
  int status = 0;
  const std::string out = test::run_tool("ffmpeg -hide_banner " + option, &status);
  std::vector<std::string> names;
  std::istringstream in(out);
  std::string line;
  bool started = !after_dash_line;
  while (std::getline(in, line)) {
    if (!started) {
      started = line.find("-----") != std::string::npos;
      continue;
    }
    std::istringstream fields(line);
    std::string field;
    for (size_t i = 0; i <= column && fields >> field; ++i) {
      if (i == column) names.push_back(field);
    }
  }
  return names;
}

TEST(FFmpegNames, EverySampleFormatTheProgramListsMapsBack) {
  std::vector<std::string> names = cli_names("-sample_fmts", 0, false);
  ASSERT_FALSE(names.empty());
  names.erase(names.begin());  // the "name" heading
  for (const std::string& n : names) {
    const AVSampleFormat f = sample_fmt_from_name(n);
    ASSERT_NE(f, AV_SAMPLE_FMT_NONE) << n;
    EXPECT_EQ(sample_fmt_name(f), n);
  }
  EXPECT_EQ(sample_fmt_from_name("AV_SAMPLE_FMT_FLTP"), AV_SAMPLE_FMT_FLTP);
  EXPECT_EQ(sample_fmt_from_name("sample_fmt_nothing"), AV_SAMPLE_FMT_NONE);
  const TSampleFormatDescriptor d = sample_fmt_descriptor(AV_SAMPLE_FMT_S16);
  EXPECT_EQ(d.name, "s16");
  EXPECT_EQ(d.bits, 16);
  EXPECT_EQ(d.bytes, 2);
  EXPECT_FALSE(d.planar);
  EXPECT_EQ(d.altform, AV_SAMPLE_FMT_S16P);
  EXPECT_EQ(sample_fmt_alt(AV_SAMPLE_FMT_FLTP), AV_SAMPLE_FMT_FLT);
}

TEST(FFmpegNames, EveryPixelFormatTheProgramListsMapsBack) {
  const std::vector<std::string> names = cli_names("-pix_fmts", 1, true);
  ASSERT_GT(names.size(), 100u);
  for (const std::string& n : names) {
    AVPixelFormat f = AV_PIX_FMT_NONE;
    pix_fmt_from_name(f, n);
    ASSERT_NE(f, AV_PIX_FMT_NONE) << n;
    EXPECT_EQ(pix_fmt_name(f), n);
  }
  AVPixelFormat f = AV_PIX_FMT_RGB24;
  pix_fmt_from_name(f, "AV_PIX_FMT_YUV420P");
  EXPECT_EQ(f, AV_PIX_FMT_YUV420P);
  pix_fmt_from_name(f, "no such format");
  EXPECT_EQ(f, AV_PIX_FMT_YUV420P);  // left as the caller set it
  pix_fmt_from_name(f, "y16le");  // an alias of gray16le
  EXPECT_EQ(f, AV_PIX_FMT_GRAY16LE);
  pix_fmt_from_name(f, "gray8");  // the first alias of gray
  EXPECT_EQ(f, AV_PIX_FMT_GRAY8);
}

TEST(FFmpegNames, PixelFormatFacts) {
  EXPECT_STREQ(pix_fmt_descriptor(AV_PIX_FMT_NONE)->name, "");
  EXPECT_FALSE(pix_fmt_is_hwaccel(AV_PIX_FMT_NONE));
  EXPECT_TRUE(pix_fmt_is_hwaccel(AV_PIX_FMT_VAAPI));
  const struct {
    AVPixelFormat fmt;
    AVColorRange range;
  } ranges[] = {{AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG}, {AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG},
                {AV_PIX_FMT_RGB24, AVCOL_RANGE_UNSPECIFIED}, {AV_PIX_FMT_VAAPI, AVCOL_RANGE_UNSPECIFIED},
                {AV_PIX_FMT_GRAY8, AVCOL_RANGE_JPEG}, {AV_PIX_FMT_YUV420P10LE, AVCOL_RANGE_JPEG},
                {AV_PIX_FMT_NONE, AVCOL_RANGE_JPEG}};
  for (const auto& r : ranges) EXPECT_EQ(pix_fmt_default_range(r.fmt), r.range) << pix_fmt_name(r.fmt);

  const struct {
    AVPixelFormat fmt;
    bool has;
    AVPixelFormat sibling;
  } alphas[] = {{AV_PIX_FMT_NV12, false, AV_PIX_FMT_NONE},    {AV_PIX_FMT_GBRP, true, AV_PIX_FMT_GBRAP},
                {AV_PIX_FMT_RGBA, true, AV_PIX_FMT_RGBA},      {AV_PIX_FMT_YUV420P, true, AV_PIX_FMT_YUVA420P},
                {AV_PIX_FMT_0RGB, true, AV_PIX_FMT_ARGB},      {AV_PIX_FMT_YUVA444P16LE, true, AV_PIX_FMT_YUVA444P16LE},
                {AV_PIX_FMT_YUVJ420P, false, AV_PIX_FMT_NONE}, {AV_PIX_FMT_PAL8, true, AV_PIX_FMT_PAL8}};
  for (const auto& a : alphas) {
    AVPixelFormat out = AV_PIX_FMT_RGB24;
    EXPECT_EQ(pix_fmt_with_alpha(a.fmt, out), a.has) << pix_fmt_name(a.fmt);
    EXPECT_EQ(out, a.sibling) << pix_fmt_name(a.fmt);
  }
}

// ---------------------------------------------------------------------------
// Option dictionaries

struct TDictFree {
  void operator()(AVDictionary* d) const { av_dict_free(&d); }
};
using TDictPtr = std::unique_ptr<AVDictionary, TDictFree>;

TEST(FFmpegDict, StringListToDictionary) {
  TStringList list;
  list.Add("a=1");
  list.Add("b=");
  list.Add("=3");
  list.Add("A=2");  // the same name: the first is kept in a list that does not accept duplicates
  TDictPtr d(strings_to_dict(&list, false));
  ASSERT_TRUE(d);
  EXPECT_EQ(av_dict_count(d.get()), 1);
  EXPECT_EQ(dict_get_text(d.get(), "a"), "1");

  list.Duplicates = TDuplicates::dupAccept;
  d.reset(strings_to_dict(&list, false));
  EXPECT_EQ(dict_get_text(d.get(), "a"), "2");
  list.CaseSensitive = true;
  d.reset(strings_to_dict(&list, false));
  EXPECT_EQ(av_dict_count(d.get()), 2);

  EXPECT_EQ(strings_to_dict(nullptr, false), nullptr);
  TStringList empty;
  empty.Add("b=");
  EXPECT_EQ(strings_to_dict(&empty, false), nullptr);
}

TEST(FFmpegDict, ObjectsAsFlagsOrByAddress) {
  TStringList list;
  list.Duplicates = TDuplicates::dupAccept;  // else "do not overwrite" stops the append
  list.AddObject("a=1", dict_slot_object(AV_DICT_APPEND));
  list.AddObject("a=2", dict_slot_object(AV_DICT_APPEND));
  // Flags that would make FFmpeg free our own buffers are never passed on.
  list.AddObject("k=v", dict_slot_object(AV_DICT_DONT_STRDUP_KEY | AV_DICT_DONT_STRDUP_VAL));
  TDictPtr d(strings_to_dict(&list, true));
  EXPECT_EQ(dict_get_text(d.get(), "a"), "12");
  EXPECT_EQ(dict_get_text(d.get(), "k"), "v");

  TStringList with_object;
  TStringList holder;
  with_object.AddObject("opaque", &holder);  // no value: the object goes by address
  with_object.AddObject("x=", &holder);
  d.reset(strings_to_dict(&with_object, false));
  EXPECT_EQ(av_dict_count(d.get()), 1);
  EXPECT_EQ(dict_get_text(d.get(), "TStringList@x"), std::to_string(reinterpret_cast<uintptr_t>(&holder)));
}

TEST(FFmpegDict, DictionaryToStringListAndTexts) {
  AVDictionary* raw = nullptr;
  av_dict_set(&raw, "preset", "fast", 0);
  av_dict_set(&raw, "x264.crf", "23", 0);
  av_dict_set(&raw, "tune", "", 0);
  TDictPtr d(raw);

  TStringList list;
  list.Add("preset=slow");
  list.Add("tune=film");
  dict_to_strings(d.get(), list);
  EXPECT_EQ(list.Values("preset"), "fast");
  EXPECT_EQ(list.IndexOfName("tune"), -1);  // an empty value removes the line
  const int i = list.IndexOfName("x264.crf");
  ASSERT_GE(i, 0);
  EXPECT_EQ(list.Strings(i), "x264.crf=23");
  EXPECT_EQ(dict_slot_value(list.Objects(i)), 23);

  std::vector<std::string> texts{"kept"};
  dict_to_texts(nullptr, texts);
  EXPECT_EQ(texts, std::vector<std::string>{"kept"});
  dict_to_texts(d.get(), texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"preset=fast", "tune=", "x264.crf=23"}));
}

TEST(FFmpegDict, PairsTextsAndLookups) {
  const std::vector<std::string> texts{" a = b ", "c=1", "C=2", "noeq"};
  TDictPtr d(texts_to_dict(texts, true, false));
  EXPECT_EQ(dict_get_text(d.get(), "a"), "b");
  EXPECT_EQ(dict_get_text(d.get(), "c"), "1");  // keep first, case ignored
  std::string v = "x";
  EXPECT_TRUE(dict_get(d.get(), "noeq", v, 0));
  EXPECT_EQ(v, "");
  d.reset(texts_to_dict(texts, false, true));
  EXPECT_EQ(dict_get_or_default(d.get(), "C", "", AV_DICT_MATCH_CASE), "2");
  EXPECT_EQ(dict_get_or_default(d.get(), "c", "", AV_DICT_MATCH_CASE), "1");

  EXPECT_EQ(split_key_value("  a = b  "), (std::pair<std::string, std::string>{"a", "b"}));
  EXPECT_EQ(split_key_value(" plain "), (std::pair<std::string, std::string>{" plain ", ""}));
  EXPECT_EQ(dict_get_or_default(d.get(), "missing", "dflt", 0), "dflt");
  EXPECT_EQ(dict_find_entry(nullptr, "a", 0), nullptr);
  AVDictionary* raw = d.release();
  EXPECT_TRUE(dict_set(&raw, "new", "1", 0));
  d.reset(raw);
  EXPECT_EQ(dict_get_text(d.get(), "new"), "1");
}

}  // namespace
}  // namespace qel
