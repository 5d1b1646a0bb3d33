#include "ffmpeg/ffmpeg_streams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "ffmpeg/ffmpeg_codecs.h"
#include "ffmpeg/ffmpeg_records.h"
#include "ffmpeg/ffmpeg_stream_io.h"
#include "ffmpeg_test_media.h"
#include "os/iostream_classes.h"

namespace qel {
namespace {

// An input opened through the system's file stream and our I/O context.
struct TOpenedInput {
  AVFormatContext* ctx = nullptr;
  explicit TOpenedInput(const std::string& file) {
    if (ffmpeg_open_input(ctx, file, nullptr, TQelFileStream::CreateToRead(file), false, nullptr, nullptr,
                          nullptr) >= 0)
      avformat_find_stream_info(ctx, nullptr);
  }
  ~TOpenedInput() { ffmpeg_close_input(ctx); }
};

struct TFormatFree {
  void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
using TFormatPtr = std::unique_ptr<AVFormatContext, TFormatFree>;

std::string rational_text(AVRational r) { return std::to_string(r.num) + "/" + std::to_string(r.den); }

// ---------------------------------------------------------------------------
// What ffprobe sees

TEST(FFmpegStreams, AGeneratedFileListsWhatFFprobeShows) {
  const std::string file = test::av_file();
  const nlohmann::json probe = test::ffprobe_json(file);
  TOpenedInput in(file);
  ASSERT_NE(in.ctx, nullptr);

  const nlohmann::json& streams = probe["streams"];
  ASSERT_EQ(format_streams(in.ctx).size(), streams.size());
  TAvStreamEnumerator e = streams_of(in.ctx);
  size_t i = 0;
  while (e.MoveNext()) {
    const AVStream* st = e.GetCurrent();
    const AVCodecParameters* par = st->codecpar;
    const nlohmann::json& p = streams[i++];
    SCOPED_TRACE(p.dump());
    EXPECT_EQ(st->index, p["index"].get<int>());
    EXPECT_EQ(av_get_media_type_string(par->codec_type), p["codec_type"].get<std::string>());
    EXPECT_EQ(codec_id_name(par->codec_id), p["codec_name"].get<std::string>());
    EXPECT_EQ(rational_text(st->time_base), p["time_base"].get<std::string>());
    EXPECT_EQ(rational_text(st->r_frame_rate), p["r_frame_rate"].get<std::string>());
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      EXPECT_EQ(par->width, p["width"].get<int>());
      EXPECT_EQ(par->height, p["height"].get<int>());
      EXPECT_EQ(pix_fmt_name(static_cast<AVPixelFormat>(codecpar_pix_fmt(par))), p["pix_fmt"].get<std::string>());
      EXPECT_EQ(rational_text(st->avg_frame_rate), p["avg_frame_rate"].get<std::string>());
    } else {
      EXPECT_EQ(sample_fmt_name(static_cast<AVSampleFormat>(codecpar_sample_fmt(par))),
                p["sample_fmt"].get<std::string>());
      EXPECT_EQ(std::to_string(par->sample_rate), p["sample_rate"].get<std::string>());
      EXPECT_EQ(par->ch_layout.nb_channels, p["channels"].get<int>());
      EXPECT_EQ(channel_layout_text(par->ch_layout), p["channel_layout"].get<std::string>());
      std::string language;
      EXPECT_TRUE(stream_metadata_get(st, "language", language, 0));
      EXPECT_EQ(language, p["tags"]["language"].get<std::string>());
    }
  }
  EXPECT_EQ(i, streams.size());
  EXPECT_EQ(count_streams_of_type(in.ctx, AVMEDIA_TYPE_VIDEO), 1);
  EXPECT_EQ(count_streams_of_type(in.ctx, AVMEDIA_TYPE_AUDIO), 1);
  EXPECT_EQ(count_streams_of_type(in.ctx, AVMEDIA_TYPE_SUBTITLE), 0);

  const nlohmann::json& chapters = probe["chapters"];
  ASSERT_EQ(in.ctx->nb_chapters, chapters.size());
  ASSERT_EQ(chapters.size(), 2u);
  for (size_t c = 0; c < chapters.size(); ++c) {
    EXPECT_NEAR(chapter_start_seconds(in.ctx->chapters[c]), std::stod(chapters[c]["start_time"].get<std::string>()),
                1e-6);
    EXPECT_NEAR(chapter_end_seconds(in.ctx->chapters[c]), std::stod(chapters[c]["end_time"].get<std::string>()),
                1e-6);
  }
  AVChapter* at = nullptr;
  ASSERT_TRUE(chapter_at_seconds(in.ctx, 1.5, at));
  EXPECT_EQ(at, in.ctx->chapters[1]);
  EXPECT_NEAR(format_duration_seconds(in.ctx), 2.0, 0.1);
}

TEST(FFmpegStreams, VideoDecodeStatusOfGeneratedFiles) {
  const struct {
    std::string file;
    uint8_t status;
  } cases[] = {{test::audio_only_file(), 0}, {test::cover_art_file(), 3}, {test::av_file(), 4}};
  for (const auto& c : cases) {
    TOpenedInput in(c.file);
    ASSERT_NE(in.ctx, nullptr) << c.file;
    EXPECT_EQ(video_decode_status(in.ctx), c.status) << c.file;
  }
}

TEST(FFmpegStreams, VideoDecodeStatusWithoutACodecOrADecoder) {
  TFormatPtr fmt(avformat_alloc_context());
  EXPECT_EQ(video_decode_status(fmt.get()), 0);
  AVStream* a = avformat_new_stream(fmt.get(), nullptr);
  a->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  a->codecpar->codec_id = AV_CODEC_ID_MPEG4SYSTEMS;  // an id without a decoder
  EXPECT_EQ(video_decode_status(fmt.get()), 1);
  AVStream* b = avformat_new_stream(fmt.get(), nullptr);
  b->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  b->codecpar->codec_id = AV_CODEC_ID_NONE;
  EXPECT_EQ(video_decode_status(fmt.get()), 2);
}

// The answer comes from the codec dictionary, so a decoder of the system's own
// counts where FFmpeg has none.
TEST(FFmpegStreams, VideoDecodeStatusCountsTheSystemsOwnDecoders) {
  static const TQelCodec own_decoder(AV_CODEC_ID_MPEG4SYSTEMS, "qel_mpeg4systems", "", EFFCodecCallback::decode);
  TFormatPtr fmt(avformat_alloc_context());
  AVStream* st = avformat_new_stream(fmt.get(), nullptr);
  st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  st->codecpar->codec_id = AV_CODEC_ID_MPEG4SYSTEMS;
  ASSERT_EQ(avcodec_find_decoder(AV_CODEC_ID_MPEG4SYSTEMS), nullptr) << "FFmpeg has no decoder of the id";
  ASSERT_TRUE(ffmpeg_codec_dict()->register_decoder(&own_decoder, true));
  EXPECT_EQ(video_decode_status(fmt.get()), 4);
}

// ---------------------------------------------------------------------------
// Enumerators

TEST(FFmpegEnumerators, EmptyInputsAndPositions) {
  TAvStreamEnumerator none(nullptr);
  EXPECT_EQ(none.GetCurrent(), nullptr);
  EXPECT_FALSE(none.MoveNext());
  EXPECT_EQ(none.GetCurrent(), nullptr);

  TFormatPtr fmt(avformat_alloc_context());
  TAvStreamEnumerator empty(fmt.get());
  EXPECT_FALSE(empty.MoveNext());
  EXPECT_TRUE(format_streams(fmt.get()).empty());
  fmt->duration = AV_NOPTS_VALUE;
  EXPECT_TRUE(std::isnan(format_duration_seconds(fmt.get())));

  AVStream* s0 = avformat_new_stream(fmt.get(), nullptr);
  AVStream* s1 = avformat_new_stream(fmt.get(), nullptr);
  TAvStreamEnumerator e(fmt.get());
  EXPECT_EQ(e.GetCurrent(), nullptr) << "before the first step";
  ASSERT_TRUE(e.MoveNext());
  EXPECT_EQ(e.GetCurrent(), s0);
  ASSERT_TRUE(e.MoveNext());
  EXPECT_EQ(e.GetCurrent(), s1);
  EXPECT_FALSE(e.MoveNext());
  EXPECT_EQ(e.GetCurrent(), nullptr);
  e.Reset();
  ASSERT_TRUE(e.MoveNext());
  EXPECT_EQ(e.GetCurrent(), s0);

  const nlohmann::ordered_json j = e.ToJson();
  EXPECT_EQ(j.dump(), "{\"FCtx\":" + std::to_string(reinterpret_cast<uintptr_t>(fmt.get())) + ",\"FIndex\":0}");
  EXPECT_EQ(TAvStreamEnumerator(nullptr).ToJson().dump(), "{\"FCtx\":null,\"FIndex\":-1}");
}

TEST(FFmpegEnumerators, SubtitleRectsInOrderThenNoMore) {
  AVSubtitleRect r0{}, r1{}, r2{};
  AVSubtitleRect* rects[] = {&r0, &r1, &r2};
  AVSubtitle sub{};
  sub.num_rects = 3;
  sub.rects = rects;
  TAvSubtitleRectEnumerator e(&sub);
  std::vector<AVSubtitleRect*> seen;
  while (e.MoveNext()) seen.push_back(e.GetCurrent());
  EXPECT_EQ(seen, (std::vector<AVSubtitleRect*>{&r0, &r1, &r2}));
  EXPECT_FALSE(e.MoveNext());
  EXPECT_EQ(e.Findex, 2) << "the position stays on the last rect";
  EXPECT_EQ(e.ToJson().dump(),
            "{\"Frects\":" + std::to_string(reinterpret_cast<uintptr_t>(rects)) + ",\"Fcount\":3,\"Findex\":2}");
  e.Reset();
  ASSERT_TRUE(e.MoveNext());
  EXPECT_EQ(e.GetCurrent(), &r0);

  TAvSubtitleRectEnumerator none(nullptr);
  EXPECT_FALSE(none.MoveNext());
  EXPECT_EQ(none.Fcount, 0);
}

// ---------------------------------------------------------------------------
// Matching

class FFmpegStreamMatch : public ::testing::Test {
 protected:
  AVStream* video(int w, int h, AVRational sar, const char* language) {
    AVStream* st = avformat_new_stream(fmt.get(), nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->width = w;
    st->codecpar->height = h;
    st->codecpar->format = AV_PIX_FMT_YUV420P;
    st->codecpar->sample_aspect_ratio = sar;
    if (language) stream_metadata_set(st, "language", language, 0);
    return st;
  }
  AVStream* audio(int service_type) {
    AVStream* st = avformat_new_stream(fmt.get(), nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    st->codecpar->sample_rate = 48000;
    st->codecpar->format = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&st->codecpar->ch_layout, 2);
    if (service_type >= 0) codecpar_set_audio_service_type(st, service_type);
    return st;
  }
  AVStream* of_type(AVMediaType type) {
    AVStream* st = avformat_new_stream(fmt.get(), nullptr);
    st->codecpar->codec_type = type;
    return st;
  }
  TFormatPtr fmt{avformat_alloc_context()};
};

TEST_F(FFmpegStreamMatch, VideoByPropertiesAndLanguage) {
  EXPECT_EQ(stream_match(video(720, 576, {16, 15}, "eng"), video(720, 576, {64, 45}, "eng")),
            AVstreamMatch::compatible);
  EXPECT_EQ(stream_match(video(720, 576, {16, 15}, "eng"), video(720, 576, {32, 30}, "ENG")),
            AVstreamMatch::perfect_match);
  EXPECT_EQ(stream_match(video(720, 576, {16, 15}, "eng"), video(720, 576, {16, 15}, "fre")),
            AVstreamMatch::lang_differ);
  EXPECT_EQ(stream_match(video(720, 576, {16, 15}, "eng"), video(720, 480, {16, 15}, nullptr)),
            AVstreamMatch::compatible_lang_differ);
  AVStream* v = video(720, 576, {1, 1}, nullptr);
  EXPECT_EQ(stream_match(v, v), AVstreamMatch::perfect_match);
  EXPECT_EQ(stream_match(v, audio(-1)), AVstreamMatch::incompatible);
  EXPECT_EQ(stream_match(of_type(AVMEDIA_TYPE_DATA), of_type(AVMEDIA_TYPE_DATA)), AVstreamMatch::incompatible);
  EXPECT_EQ(stream_match(of_type(AVMEDIA_TYPE_ATTACHMENT), of_type(AVMEDIA_TYPE_ATTACHMENT)),
            AVstreamMatch::perfect_match);
}

TEST_F(FFmpegStreamMatch, AudioLanguagesAgreeOnlyWithTheSameServiceType) {
  EXPECT_EQ(stream_match(audio(-1), audio(-1)), AVstreamMatch::lang_differ);
  EXPECT_EQ(stream_match(audio(AV_AUDIO_SERVICE_TYPE_MAIN), audio(AV_AUDIO_SERVICE_TYPE_MAIN)),
            AVstreamMatch::perfect_match);
  EXPECT_EQ(stream_match(audio(AV_AUDIO_SERVICE_TYPE_MAIN), audio(AV_AUDIO_SERVICE_TYPE_COMMENTARY)),
            AVstreamMatch::lang_differ);
  AVStream* mono = audio(AV_AUDIO_SERVICE_TYPE_MAIN);
  av_channel_layout_uninit(&mono->codecpar->ch_layout);
  av_channel_layout_default(&mono->codecpar->ch_layout, 1);
  EXPECT_EQ(stream_match(audio(AV_AUDIO_SERVICE_TYPE_MAIN), mono), AVstreamMatch::compatible);
}

// ---------------------------------------------------------------------------
// Chapters, fields, metadata, DVD subtitle bits

TEST(FFmpegStreams, ChapterAtATime) {
  AVChapter c0{}, c1{}, c2{};
  for (auto [c, start] : {std::pair{&c0, 0}, std::pair{&c1, 60}, std::pair{&c2, 120}}) {
    c->time_base = {1, 1000};
    c->start = start * 1000;
  }
  AVChapter* list[] = {&c0, &c1, &c2};
  AVFormatContext ctx{};
  AVChapter* found = &c0;
  EXPECT_FALSE(chapter_at_seconds(&ctx, 5, found));
  EXPECT_EQ(found, nullptr);
  ctx.chapters = list;
  ctx.nb_chapters = 3;
  const struct {
    double at;
    AVChapter* chapter;
  } cases[] = {{90, &c1}, {500, &c2}, {-5, &c0}, {60, &c1}, {59.999, &c0}};
  for (const auto& c : cases) {
    ASSERT_TRUE(chapter_at_seconds(&ctx, c.at, found));
    EXPECT_EQ(found, c.chapter) << c.at;
  }
  c1.time_base = {0, 0};  // a successor with an unknown start never stops the walk
  ASSERT_TRUE(chapter_at_seconds(&ctx, 30, found));
  EXPECT_EQ(found, &c1) << "the walk goes on to chapter 2, the first successor after 30 s";
}

TEST(FFmpegStreams, FieldsByPath) {
  TFormatPtr fmt(avformat_alloc_context());
  AVStream* st = avformat_new_stream(fmt.get(), nullptr);
  st->time_base = {1, 90000};
  st->codecpar->width = 720;
  st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  st->start_time = -5;

  const struct {
    const char* path;
    bool ok;
    const char* text;
  } reads[] = {{"time_base.den", true, "90000"},   {"time_base-den", true, "90000"},
               {"codecpar.width", true, "720"},    {"codecpar-width", true, "720"},
               {"codecpar.codec_type", true, "0"}, {"start_time", true, "-5"},
               {"Codecpar.width", false, ""},      {"codecpar.Width", false, ""},
               {"codecpar", false, ""},            {".index", false, ""},
               {"no_such_field", false, ""},       {"", false, ""}};
  for (const auto& r : reads) {
    std::string text = "stale";
    EXPECT_EQ(stream_get_field_text(st, r.path, text), r.ok) << r.path;
    EXPECT_EQ(text, r.text) << r.path;
  }

  const struct {
    const char* path;
    const char* text;
    bool ok;
    const char* read_back;
  } writes[] = {{"codecpar.HEIGHT", "576", true, "576"},        {"codecpar.field_order", "true", true, "1"},
                {"codecpar.codec_id", "27", true, "27"},        {"duration", "9000000000", true, "9000000000"},
                {"codecpar.height", "x", false, "576"},         {"codecpar.height", "99999999999", false, "576"},
                {"codecpar.codec_tag", "4294967295", true, "4294967295"},
                {"codecpar.codec_tag", "-1", false, "4294967295"}, {"CODECPAR.height", "1", false, "576"}};
  for (const auto& w : writes) {
    EXPECT_EQ(stream_set_field_text(st, w.path, w.text), w.ok) << w.path << "=" << w.text;
    std::string text;
    std::string path = w.path;
    for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_TRUE(stream_get_field_text(st, path, text)) << path;
    EXPECT_EQ(text, w.read_back) << w.path;
  }
  EXPECT_EQ(st->codecpar->codec_id, AV_CODEC_ID_H264);
}

TEST(FFmpegStreams, MetadataAndDvdSubtitleBits) {
  TFormatPtr fmt(avformat_alloc_context());
  AVStream* st = avformat_new_stream(fmt.get(), nullptr);
  std::string value;
  EXPECT_FALSE(stream_metadata_get(st, "title", value, 0));
  EXPECT_TRUE(stream_metadata_set(st, "title", "Président", 0));
  EXPECT_TRUE(stream_metadata_get(st, "TITLE", value, 0));
  EXPECT_EQ(value, "Président");
  EXPECT_FALSE(stream_metadata_get(st, "TITLE", value, AV_DICT_MATCH_CASE));

  st->disposition = AV_DISPOSITION_DEFAULT | 0x2000000 | 0x8000000;
  stream_set_dvdsub_format(st, 0x5);
  EXPECT_EQ(stream_dvdsub_format(st), 5);
  EXPECT_EQ(st->disposition, AV_DISPOSITION_DEFAULT | 0x1000000 | 0x4000000);
  EXPECT_EQ(disposition_to_string(st->disposition, false, ","), "default,dvdsub_narrow,dvdsub_letterbox");
  stream_set_dvdsub_format(st, 0);
  EXPECT_EQ(st->disposition, AV_DISPOSITION_DEFAULT);
}

}  // namespace
}  // namespace qel
