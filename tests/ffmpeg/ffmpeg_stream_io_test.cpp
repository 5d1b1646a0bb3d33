#include "ffmpeg/ffmpeg_stream_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "core/rtl_exceptions.h"
#include "ffmpeg_test_media.h"
#include "os/iostream_classes.h"
#include "platform/win_errors.h"

namespace qel {
namespace {

// A memory stream that says when it is freed, and can be made to fail.
class TTrackedStream : public TMemoryStream {
 public:
  enum class EFail { none, negative, raise };
  TTrackedStream(bool& freed, std::span<const uint8_t> bytes = {}) : TMemoryStream(bytes), freed_(freed) {}
  ~TTrackedStream() override { freed_ = true; }
  int64_t Read(void* buffer, int64_t count) override {
    if (fail == EFail::negative) {
      set_last_error(ERROR_ACCESS_DENIED);
      return -1;
    }
    if (fail == EFail::raise) {
      set_last_error(ERROR_READ_FAULT);
      throw EReadError("Read error at position 0");
    }
    return TMemoryStream::Read(buffer, count);
  }
  int64_t Write(const void* buffer, int64_t count) override {
    if (fail == EFail::negative) {
      set_last_error(ERROR_DISK_FULL);
      return 0;
    }
    return TMemoryStream::Write(buffer, count);
  }
  EFail fail = EFail::none;

 private:
  bool& freed_;
};

std::vector<uint8_t> bytes_0_to(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

TEST(FFmpegStreamIO, CallbacksOverAStream) {
  bool freed = false;
  const std::vector<uint8_t> bytes = bytes_0_to(100);
  TTrackedStream s(freed, bytes);
  uint8_t buf[64];
  EXPECT_EQ(avio_stream_read(&s, buf, 64), 64);
  EXPECT_EQ(avio_stream_read(&s, buf, 64), 36);
  EXPECT_EQ(avio_stream_read(&s, buf, 64), AVERROR_EOF) << "the end is FFmpeg's end of file, not 0";
  EXPECT_EQ(avio_stream_read(&s, buf, 0), 0);

  s.SetPosition(10);
  EXPECT_EQ(avio_stream_seek(&s, 0, AVSEEK_SIZE), 100);
  EXPECT_EQ(s.GetPosition(), 10) << "asking the size does not move";
  EXPECT_EQ(avio_stream_seek(&s, 5, SEEK_CUR), 15);
  EXPECT_EQ(avio_stream_seek(&s, -10, SEEK_END), 90);
  EXPECT_EQ(avio_stream_seek(&s, 3, SEEK_SET | AVSEEK_FORCE), 3);
  EXPECT_EQ(avio_stream_seek(&s, 3, 7), AVERROR(EINVAL));

  uint8_t w[3] = {1, 2, 3};
  EXPECT_EQ(avio_stream_write(&s, w, 3), 3);

  // Failures come back as minus the errno of the stream's failure.
  s.fail = TTrackedStream::EFail::negative;
  EXPECT_EQ(avio_stream_read(&s, buf, 8), AVERROR(EACCES));
  EXPECT_EQ(avio_stream_write(&s, w, 3), AVERROR(ENOSPC));
  s.fail = TTrackedStream::EFail::raise;
  EXPECT_EQ(avio_stream_read(&s, buf, 8), AVERROR(EIO));

  for (int r : {avio_stream_read(nullptr, buf, 8), avio_stream_write(nullptr, w, 3)}) EXPECT_EQ(r, -22);
  EXPECT_EQ(avio_stream_seek(nullptr, 0, SEEK_SET), -22);
  EXPECT_FALSE(freed) << "callbacks never free the stream";
}

TEST(FFmpegStreamIO, ReadingAndWritingThroughAContext) {
  bool freed = false;
  const std::vector<uint8_t> bytes = bytes_0_to(200);
  std::unique_ptr<TStream> stream = std::make_unique<TTrackedStream>(freed, bytes);
  AVIOContext* io = avio_open_stream(stream, false, 32);
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(stream, nullptr) << "the context took the stream";
  EXPECT_EQ(io->av_class, avio_stream_class());
  EXPECT_STREQ(io->av_class->class_name, "qel_file");
  uint8_t buf[200];
  EXPECT_EQ(avio_read(io, buf, 200), 200);
  EXPECT_EQ(std::memcmp(buf, bytes.data(), 200), 0);
  EXPECT_EQ(avio_size(io), 200);
  EXPECT_EQ(avio_seek(io, 50, SEEK_SET), 50);
  EXPECT_EQ(avio_r8(io), 50);
  EXPECT_TRUE(avio_feof(io) == 0);
  avio_stream_close(io);
  EXPECT_EQ(io, nullptr);
  EXPECT_TRUE(freed);

  bool out_freed = false;
  auto tracked = std::make_unique<TTrackedStream>(out_freed);
  TTrackedStream* out = tracked.get();
  std::unique_ptr<TStream> out_stream = std::move(tracked);
  AVIOContext* w = avio_open_stream(out_stream, true, 16);
  ASSERT_NE(w, nullptr);
  for (int i = 0; i < 100; ++i) avio_w8(w, i);
  avio_flush(w);
  EXPECT_EQ(out->Bytes(), bytes_0_to(100));
  avio_stream_free(w);
  EXPECT_TRUE(out_freed);
  EXPECT_EQ(w->opaque, nullptr);
  EXPECT_EQ(w->buf_ptr, nullptr);
  av_freep(&w->buffer);
  avio_context_free(&w);
}

TEST(FFmpegStreamIO, FreeingLeavesForeignContextsAlone) {
  bool freed = false;
  TTrackedStream s(freed);
  auto* buffer = static_cast<unsigned char*>(av_malloc(16));
  AVIOContext* foreign = avio_alloc_context(buffer, 16, 0, &s, avio_stream_read, nullptr, nullptr);
  avio_stream_free(foreign);
  EXPECT_FALSE(freed);
  EXPECT_EQ(foreign->opaque, &s);
  av_freep(&foreign->buffer);
  avio_context_free(&foreign);
}

TEST(FFmpegStreamIO, OpeningAnInputThroughTheSystemsStream) {
  const std::string file = test::av_file();
  IFFmpegLogSessionPtr session = std::make_shared<TFFmpegLogSession>(nullptr, 0);
  TStringList options;
  options.Add("probesize=5000000");
  options.Add("no_such_option=1");
  TStringList unused;
  unused.Add("stale");
  AVFormatContext* ctx = nullptr;
  ASSERT_EQ(ffmpeg_open_input(ctx, file, nullptr, TQelFileStream::CreateToRead(file), true, &options, session,
                              &unused),
            0);
  ASSERT_NE(ctx, nullptr);
  EXPECT_STREQ(ctx->iformat->name, "matroska,webm");
  EXPECT_EQ(ctx->url, file);
  EXPECT_TRUE(session->contain_context(ctx));
  EXPECT_TRUE(session->contain_context(ctx->pb));
  EXPECT_EQ(ctx->pb->seekable, 0);
  EXPECT_EQ(unused.Lines(), std::vector<std::string>{"no_such_option=1"});
  EXPECT_GE(avformat_find_stream_info(ctx, nullptr), 0);
  EXPECT_EQ(ctx->nb_streams, 2u);
  ffmpeg_close_input(ctx);
  EXPECT_EQ(ctx, nullptr);
}

TEST(FFmpegStreamIO, AFailedOpenFreesTheContextsAndTheStream) {
  bool freed = false;
  const std::vector<uint8_t> junk(4096, 0x55);
  AVFormatContext* ctx = nullptr;
  const AVInputFormat* wav = av_find_input_format("wav");
  const int ret =
      ffmpeg_open_input(ctx, "junk.wav", wav, std::make_unique<TTrackedStream>(freed, junk), false, nullptr, nullptr,
                        nullptr);
  EXPECT_LT(ret, 0);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_TRUE(freed) << "the stream goes with the failed input (the sanitizer run checks the rest)";

  // Without a stream FFmpeg's own file protocol opens the name.
  EXPECT_EQ(ffmpeg_open_input(ctx, test::scratch_dir() + "/missing.mkv", nullptr, nullptr, false, nullptr, nullptr,
                              nullptr),
            AVERROR(ENOENT));
  EXPECT_EQ(ctx, nullptr);
}

TEST(FFmpegStreamIO, AFileCutAnywhereReadsToAnEndOrAnError) {
  const std::string file = test::av_file();
  std::unique_ptr<TQelFileStream> whole = TQelFileStream::CreateToRead(file);
  std::vector<uint8_t> bytes(static_cast<size_t>(whole->GetSize()));
  whole->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Fixed cut points spread over the file (a small linear congruential walk),
  // the header's first bytes among them.
  uint32_t seed = 12345;
  std::vector<size_t> cuts{0, 1, 16, 100, 4000};
  for (int i = 0; i < 20; ++i) {
    seed = seed * 1103515245u + 12345u;
    cuts.push_back(seed % bytes.size());
  }
  int opened = 0;
  for (size_t cut : cuts) {
    for (bool not_seekable : {false, true}) {
      AVFormatContext* ctx = nullptr;
      auto stream = std::make_unique<TMemoryStream>(std::span<const uint8_t>(bytes.data(), cut));
      if (ffmpeg_open_input(ctx, "cut.mkv", nullptr, std::move(stream), not_seekable, nullptr, nullptr, nullptr) < 0) {
        EXPECT_EQ(ctx, nullptr);
        continue;
      }
      ++opened;
      avformat_find_stream_info(ctx, nullptr);
      AVPacket* pkt = av_packet_alloc();
      int packets = 0;
      while (av_read_frame(ctx, pkt) >= 0 && packets < 10000) {
        ++packets;
        av_packet_unref(pkt);
      }
      av_packet_free(&pkt);
      ffmpeg_close_input(ctx);
    }
  }
  EXPECT_GT(opened, 0);
}

// ---------------------------------------------------------------------------
// Codec parameters

struct TFormatFree {
  void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};

TEST(FFmpegCodecpar, AudioServiceTypeIsOneSideDataEntry) {
  std::unique_ptr<AVFormatContext, TFormatFree> fmt(avformat_alloc_context());
  AVStream* st = avformat_new_stream(fmt.get(), nullptr);
  EXPECT_EQ(codecpar_audio_service_type(st), 0);
  codecpar_set_audio_service_type(st, AV_AUDIO_SERVICE_TYPE_KARAOKE);
  codecpar_set_audio_service_type(st, AV_AUDIO_SERVICE_TYPE_COMMENTARY);
  EXPECT_EQ(codecpar_audio_service_type(st), AV_AUDIO_SERVICE_TYPE_COMMENTARY);
  EXPECT_EQ(ffcompat::stream_side_data_count(st, AV_PKT_DATA_AUDIO_SERVICE_TYPE), 1);
}

TEST(FFmpegCodecpar, FormatsByCodecType) {
  AVCodecParameters* par = avcodec_parameters_alloc();
  par->format = 5;
  const struct {
    AVMediaType type;
    int32_t pix, sample;
  } cases[] = {{AVMEDIA_TYPE_VIDEO, 5, -1},    {AVMEDIA_TYPE_AUDIO, -1, 5}, {AVMEDIA_TYPE_SUBTITLE, -1, -1},
               {AVMEDIA_TYPE_DATA, 5, 5},      {AVMEDIA_TYPE_UNKNOWN, 5, 5}};
  for (const auto& c : cases) {
    par->codec_type = c.type;
    EXPECT_EQ(codecpar_pix_fmt(par), c.pix) << c.type;
    EXPECT_EQ(codecpar_sample_fmt(par), c.sample) << c.type;
  }
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  codecpar_set_pix_fmt(par, 9);
  EXPECT_EQ(par->format, 5);
  codecpar_set_sample_fmt(par, 9);
  EXPECT_EQ(par->format, 9);
  par->codec_type = AVMEDIA_TYPE_SUBTITLE;
  codecpar_set_sample_fmt(par, 1);
  EXPECT_EQ(par->format, 9);
  codecpar_set_pix_fmt(par, 1);
  EXPECT_EQ(par->format, 1);

  par->width = 720;
  par->height = 576;
  par->sample_aspect_ratio = {64, 45};
  const AVRational dar = codecpar_display_aspect(par);
  EXPECT_EQ(dar.num, 16);
  EXPECT_EQ(dar.den, 9);
  avcodec_parameters_free(&par);
}

// ---------------------------------------------------------------------------
// Pixel descriptors, channel layouts, codecs

TEST(FFmpegPixdesc, SizesAndColourModels) {
  const struct {
    AVPixelFormat fmt;
    int bits, bytes;
    uint8_t model;
  } cases[] = {
      {AV_PIX_FMT_YUV420P, 12, 2, 2},  {AV_PIX_FMT_YUVJ420P, 12, 2, 3}, {AV_PIX_FMT_GRAY8, 8, 1, 1},
      {AV_PIX_FMT_PAL8, 8, 1, 0},      {AV_PIX_FMT_RGB24, 24, 3, 0},    {AV_PIX_FMT_YUVA420P, 20, 3, 2},
      {AV_PIX_FMT_NV12, 12, 2, 2},     {AV_PIX_FMT_YUV444P10LE, 30, 4, 2}, {AV_PIX_FMT_XYZ12LE, 36, 5, 4},
      {AV_PIX_FMT_YA8, 16, 2, 1},      {AV_PIX_FMT_GBRP, 24, 3, 0},
  };
  for (const auto& c : cases) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(c.fmt);
    EXPECT_EQ(pixdesc_bits_per_pixel(d), c.bits) << d->name;
    EXPECT_EQ(pixdesc_bytes_per_pixel(d), c.bytes) << d->name;
    EXPECT_EQ(pixdesc_color_model(d), c.model) << d->name;
  }
  const AVPixFmtDescriptor* be = av_pix_fmt_desc_get(AV_PIX_FMT_RGB48BE);
  EXPECT_TRUE(pixdesc_is_big_endian(be));
  EXPECT_TRUE(pixdesc_is_rgb(be));
  EXPECT_TRUE(pixdesc_is_packed(be));
  EXPECT_FALSE(pixdesc_is_planar(be));
  EXPECT_TRUE(pixdesc_is_paletted(av_pix_fmt_desc_get(AV_PIX_FMT_PAL8)));
  EXPECT_TRUE(pixdesc_is_hwaccel(av_pix_fmt_desc_get(AV_PIX_FMT_VAAPI)));
  EXPECT_TRUE(pixdesc_has_alpha(av_pix_fmt_desc_get(AV_PIX_FMT_YUVA420P)));
}

TEST(FFmpegChannelLayout, MasksTextsAndEquality) {
  AVChannelLayout unspec6{};
  av_channel_layout_default(&unspec6, 6);
  unspec6.order = AV_CHANNEL_ORDER_UNSPEC;
  EXPECT_EQ(channel_layout_mask(unspec6), 0x60Fu);
  AVChannelLayout unspec11{};
  unspec11.order = AV_CHANNEL_ORDER_UNSPEC;
  unspec11.nb_channels = 11;
  EXPECT_EQ(channel_layout_mask(unspec11), 0u);

  AVChannelLayout side51 = AV_CHANNEL_LAYOUT_5POINT1;
  AVChannelLayout back51 = AV_CHANNEL_LAYOUT_5POINT1_BACK;
  EXPECT_EQ(channel_layout_mask(side51), AV_CH_LAYOUT_5POINT1);
  EXPECT_EQ(channel_layout_text(side51), "5.1(side)");
  EXPECT_FALSE(channel_layout_equal(side51, back51));
  EXPECT_TRUE(channel_layout_equal(side51, unspec6)) << "counts alone decide when one is not native";

  AVChannelLayout custom{};
  custom.order = AV_CHANNEL_ORDER_CUSTOM;
  custom.nb_channels = 2;
  custom.u.map = static_cast<AVChannelCustom*>(av_calloc(2, sizeof(AVChannelCustom)));
  ASSERT_NE(custom.u.map, nullptr);
  custom.u.map[0].id = AV_CHAN_FRONT_LEFT;
  custom.u.map[1].id = AV_CHAN_LOW_FREQUENCY;
  EXPECT_EQ(channel_layout_mask(custom), AV_CH_FRONT_LEFT | AV_CH_LOW_FREQUENCY);
  av_channel_layout_uninit(&custom);
}

TEST(FFmpegCodecs, CapabilitiesFromTheCodecsLists) {
  const AVCodec* mpeg2 = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
  ASSERT_NE(mpeg2, nullptr);
  EXPECT_EQ(codec_supported_pix_fmt(mpeg2, 0), AV_PIX_FMT_YUV420P);
  EXPECT_EQ(codec_supported_pix_fmt(mpeg2, 99), -1);
  EXPECT_EQ(codec_supported_pix_fmt(mpeg2, -1), -1);
  EXPECT_TRUE(codec_supports_pix_fmt(mpeg2, AV_PIX_FMT_YUV422P));
  EXPECT_FALSE(codec_supports_pix_fmt(mpeg2, AV_PIX_FMT_RGB24));
  EXPECT_TRUE(codec_supports_frame_rate(mpeg2, {30000, 1001}));
  EXPECT_TRUE(codec_supports_frame_rate(mpeg2, {50, 2}));
  EXPECT_FALSE(codec_supports_frame_rate(mpeg2, {17, 1}));
  // A codec without lists takes everything.
  const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
  EXPECT_EQ(codec_supported_pix_fmt(h264, 0), -1);
  EXPECT_TRUE(codec_supports_pix_fmt(h264, AV_PIX_FMT_RGB24));
  EXPECT_TRUE(codec_supports_frame_rate(h264, {17, 1}));
  EXPECT_FALSE(codec_supports_pix_fmt(nullptr, AV_PIX_FMT_RGB24));

  EXPECT_TRUE(codec_is_text_subtitle(AV_CODEC_ID_SUBRIP));
  EXPECT_TRUE(codec_is_text_subtitle(AV_CODEC_ID_ASS));
  EXPECT_FALSE(codec_is_text_subtitle(AV_CODEC_ID_DVD_SUBTITLE));
}

TEST(FFmpegHelpers, TextCopiesChaptersPacketsAndParents) {
  char* copy = ffmpeg_utf8_dup("été", true);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "été");
  av_free(copy);
  EXPECT_EQ(ffmpeg_utf8_dup("", false), nullptr);
  char* empty = ffmpeg_utf8_dup("", true);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], 0);
  av_free(empty);

  AVChapter ch{};
  ch.start = 90000;
  ch.end = 180000;
  ch.time_base = {1, 90000};
  EXPECT_DOUBLE_EQ(chapter_start_seconds(&ch), 1.0);
  EXPECT_DOUBLE_EQ(chapter_end_seconds(&ch), 2.0);
  ch.time_base = {0, 0};
  EXPECT_TRUE(std::isnan(chapter_start_seconds(&ch)));
  EXPECT_TRUE(std::isnan(chapter_end_seconds(&ch)));

  AVPacket a{}, b{};
  a.dts = AV_NOPTS_VALUE;
  b.dts = 5;
  EXPECT_EQ(TAVPacketDtsComparer().Compare(&a, &b), -1);
  EXPECT_EQ(TAVPacketDtsComparer().Compare(&b, &a), 1);
  EXPECT_EQ(TAVPacketDtsComparer().Compare(&b, &b), 0);

  // A codec context opened inside a format context has no log parent; an
  // AVIOContext does not either; our I/O class is FFmpeg's kind of class.
  const AVClass* parent = nullptr;
  AVCodecContext* cc = avcodec_alloc_context3(nullptr);
  EXPECT_FALSE(class_parent_context(cc->av_class, cc, parent));
  avcodec_free_context(&cc);
  struct {
    const AVClass* cls;
    void* parent_ctx;
  } child{}, top{};
  AVClass child_class{};
  child_class.class_name = "child";
  child_class.parent_log_context_offset = offsetof(decltype(child), parent_ctx);
  child.cls = &child_class;
  top.cls = avio_stream_class();
  child.parent_ctx = &top;
  ASSERT_TRUE(class_parent_context(&child_class, &child, parent));
  EXPECT_EQ(parent, avio_stream_class());
  child.parent_ctx = nullptr;
  EXPECT_FALSE(class_parent_context(&child_class, &child, parent));
}

}  // namespace
}  // namespace qel
