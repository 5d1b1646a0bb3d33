#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "media/mm_streams.h"
#include "mm_fake_file.h"
#include "support/cached_fixture.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace qel {
namespace {

// A file of streams made by hand.
class THandMadeFile : public test::TFakeMMSingleton {
 public:
  THandMadeFile() : TFakeMMSingleton("/m/hand.mkv", 0, 0) { context_ = avformat_alloc_context(); }
  ~THandMadeFile() override { avformat_free_context(context_); }
  AVStream* add(AVMediaType type, AVCodecID codec, AVRational time_base) {
    AVStream* st = avformat_new_stream(context_, nullptr);
    st->codecpar->codec_type = type;
    st->codecpar->codec_id = codec;
    st->time_base = time_base;
    return st;
  }
};

struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

FramePtr video_frame(int64_t pts, int64_t best_effort, int64_t pkt_dts) {
  FramePtr frame(av_frame_alloc());
  frame->width = 16;
  frame->height = 16;
  frame->format = AV_PIX_FMT_YUV420P;
  EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  frame->pts = pts;
  frame->best_effort_timestamp = best_effort;
  frame->pkt_dts = pkt_dts;
  return frame;
}

TEST(PreviewRecord, VideoTimeStamps) {
  constexpr int64_t kNone = AV_NOPTS_VALUE;
  struct Case {
    int64_t pts, best_effort, pkt_dts, packet_time;
    double seconds;
    int64_t settled_pts;
  };
  const Case cases[] = {
      {100, 102, kNone, kNone, 4.08, 102},  // a known larger best-effort time replaces the pts
      {100, 90, kNone, kNone, 4.0, 100},
      {kNone, 50, 10, 5, 2.0, 50},
      {kNone, kNone, 25, 5, 1.0, 25},
      {kNone, kNone, kNone, 75, 3.0, 75},
      {0x7FFFFFFF00000000LL, kNone, kNone, 50, 2.0, 50},  // the sentinel range counts as unknown
  };
  auto file = std::make_shared<THandMadeFile>();
  AVStream* st = file->add(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, AVRational{1, 25});
  st->codecpar->width = 16;
  st->codecpar->height = 16;
  st->codecpar->format = AV_PIX_FMT_YUV420P;
  Tavstream_container container;
  ASSERT_TRUE(container.read_from_stream(st, file));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    TPreviewParam record;
    record.Init(st);
    EXPECT_TRUE(std::isnan(record.GetTimestamp()));
    FramePtr frame = video_frame(c.pts, c.best_effort, c.pkt_dts);
    record.Update(&container, frame.get(), c.packet_time, true, false);
    EXPECT_DOUBLE_EQ(record.GetTimestamp(), c.seconds);
    EXPECT_EQ(frame->pts, c.settled_pts);
    EXPECT_EQ(record.pict.width, 16);
    EXPECT_FALSE(record.pict.own_buffer);  // a view of the frame
    EXPECT_TRUE(record.pkt_decoded);
  }
}

TEST(PreviewRecord, RotatedStreamTurnsTheView) {
  auto file = std::make_shared<THandMadeFile>();
  AVStream* st = file->add(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, AVRational{1, 25});
  st->codecpar->width = 16;
  st->codecpar->height = 8;
  st->codecpar->format = AV_PIX_FMT_YUV420P;
  av_dict_set(&st->metadata, "rotate", "90", 0);
  Tavstream_container container;
  ASSERT_TRUE(container.read_from_stream(st, file));
  EXPECT_EQ(container.offline_record().width, 8);
  TPreviewParam record;
  record.Init(st);
  FramePtr frame(av_frame_alloc());
  frame->width = 16;
  frame->height = 8;
  frame->format = AV_PIX_FMT_YUV420P;
  ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(y * 16 + x);
  frame->pts = 5;
  record.Update(&container, frame.get(), AV_NOPTS_VALUE, true, false);
  ASSERT_EQ(record.pict.width, 8);
  ASSERT_EQ(record.pict.height, 16);
  // a quarter turn to the right: source row r, column x lands on row x, column rows - 1 - r
  EXPECT_EQ(record.pict.data[0][3 * record.pict.linesize[0] + (8 - 1 - 2)], 2 * 16 + 3);
  EXPECT_DOUBLE_EQ(record.GetTimestamp(), 0.2);
}

// A stereo s16 frame whose samples count on from first.
FramePtr pcm_frame(int nb_samples, int16_t first, int64_t pts) {
  FramePtr frame(av_frame_alloc());
  frame->format = AV_SAMPLE_FMT_S16;
  frame->sample_rate = 48000;
  av_channel_layout_default(&frame->ch_layout, 2);
  frame->nb_samples = nb_samples;
  EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  auto* data = reinterpret_cast<int16_t*>(frame->data[0]);
  for (int i = 0; i < nb_samples; ++i) data[2 * i] = data[2 * i + 1] = static_cast<int16_t>(first + i);
  frame->pts = pts;
  return frame;
}

TEST(PreviewRecord, PcmSamplesCutToBlocksAllComeOut) {
  auto file = std::make_shared<THandMadeFile>();
  AVStream* st = file->add(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_PCM_S16LE, AVRational{1, 48000});
  st->codecpar->sample_rate = 48000;
  st->codecpar->format = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&st->codecpar->ch_layout, 2);
  Tavstream_container container;
  ASSERT_TRUE(container.read_from_stream(st, file));
  TPreviewParam record;
  record.Init(st);

  struct Step {
    int samples;
    int held, carried;
  };
  const Step steps[] = {{1001, 992, 9}, {1015, 992 + 1024, 0}};
  int16_t next = 0;
  int64_t pts = 0;
  for (const Step& s : steps) {
    FramePtr frame = pcm_frame(s.samples, next, pts);
    record.Update(&container, frame.get(), AV_NOPTS_VALUE, true, false);
    EXPECT_EQ(record.aud.sample_count, s.held);
    EXPECT_EQ(record.pcm_carry_count(), s.carried);
    EXPECT_EQ(record.aud.sample_count % 16, 0);
    next = static_cast<int16_t>(next + s.samples);
    pts += s.samples;
  }
  // every sample, in order, none lost
  const auto* data = reinterpret_cast<const int16_t*>(record.aud.get_samples_buffer_interleaved());
  ASSERT_NE(data, nullptr);
  for (int i = 0; i < record.aud.sample_count; ++i) ASSERT_EQ(data[2 * i], i) << i;
  // the held block starts where the carried samples started
  EXPECT_DOUBLE_EQ(record.aud.timestamp, (1001.0 - 9.0) / 48000.0);
  EXPECT_EQ(st->codecpar->frame_size, 992);  // the codec's frame size taken from the first cut frame
}

TEST(PreviewRecord, AudioThroughTheStreamChain) {
  auto file = std::make_shared<THandMadeFile>();
  AVStream* st = file->add(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_PCM_S16LE, AVRational{1, 48000});
  st->codecpar->sample_rate = 48000;
  st->codecpar->format = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&st->codecpar->ch_layout, 2);
  Tavstream_container container;
  ASSERT_TRUE(container.read_from_stream(st, file));
  ASSERT_NE(container.audio_filter(), nullptr);
  EXPECT_EQ(container.video_filter(), nullptr);
  TPreviewParam record;
  record.Init(st);
  FramePtr frame = pcm_frame(1024, 0, 4800);
  record.Update(&container, frame.get(), AV_NOPTS_VALUE, true, true);
  EXPECT_GT(record.aud.sample_count, 0);
  EXPECT_DOUBLE_EQ(record.GetTimestamp(), 0.1);
  EXPECT_DOUBLE_EQ(record.duration_sec, double(record.aud.sample_count) / record.aud.sample_rate);
  // without data a known packet time still moves the time stamp
  record.Update(&container, nullptr, 9600, false, true);
  EXPECT_DOUBLE_EQ(record.GetTimestamp(), 0.2);
  EXPECT_EQ(record.duration_sec, 0);
}

AVSubtitle text_subtitle(uint32_t end_ms) {
  AVSubtitle sub{};
  sub.start_display_time = 0;
  sub.end_display_time = end_ms;
  sub.pts = AV_NOPTS_VALUE;
  sub.num_rects = 1;
  sub.rects = static_cast<AVSubtitleRect**>(av_mallocz(sizeof(AVSubtitleRect*)));
  sub.rects[0] = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
  sub.rects[0]->type = SUBTITLE_ASS;
  sub.rects[0]->ass = av_strdup("0,0,Default,,0,0,0,,Hello");
  return sub;
}

TEST(PreviewRecord, SubtitleTimes) {
  auto file = std::make_shared<THandMadeFile>();
  AVStream* st = file->add(AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_ASS, AVRational{1, 1000});
  Tavstream_container container;
  ASSERT_TRUE(container.read_from_stream(st, file));
  struct Case {
    uint32_t end_ms;
    int64_t first_packet, next_packet;
    double first_duration, final_duration;
  };
  const Case cases[] = {
      {UINT32_MAX, 5000, 12000, INFINITY, 7.0},  // no end: it ends at the next packet (12 s)
      {1500, 5000, 12000, 1.5, 1.5},             // a defined end stays
      {UINT32_MAX, 5000, 4000, INFINITY, 0.0},   // a packet before its start: it ends at its start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.final_duration);
    TPreviewParam record;
    record.Init(st);
    AVSubtitle sub = text_subtitle(c.end_ms);
    record.update_subtitle(&container, &sub, c.first_packet, true);
    avsubtitle_free(&sub);
    EXPECT_EQ(record.stt.pts, c.first_packet * 1000);
    EXPECT_DOUBLE_EQ(record.GetTimestamp(), c.first_packet / 1000.0);
    EXPECT_EQ(record.duration_sec, c.first_duration);
    ASSERT_EQ(record.stt.num_rects, 1u);
    record.update_subtitle(&container, nullptr, c.next_packet, true);
    EXPECT_DOUBLE_EQ(record.duration_sec, c.final_duration);
    EXPECT_EQ(record.stt.num_rects, 1u);  // no new subtitle: the held one stays
  }
}

TEST(PreviewRecord, AssignNeverOwns) {
  TPreviewParam source;
  source.Init(AVMEDIA_TYPE_VIDEO);
  source.pict.init();
  ASSERT_TRUE(source.pict.alloc(32, 16, AV_PIX_FMT_YUV420P));
  std::memset(source.pict.data[0], 0x5A, 32);
  {
    TPreviewParam copy;
    copy.assign(source);
    EXPECT_FALSE(copy.pict.own_buffer);
    EXPECT_EQ(copy.pict.data[0], source.pict.data[0]);
    copy.frame_free();
  }  // the copy's end frees nothing of the source
  EXPECT_TRUE(source.pict.own_buffer);
  EXPECT_EQ(source.pict.data[0][31], 0x5A);

  TPreviewParam sub_source;
  sub_source.Init(AVMEDIA_TYPE_SUBTITLE);
  sub_source.stt = text_subtitle(UINT32_MAX);
  TPreviewParam sub_copy;
  sub_copy.assign(sub_source);
  ASSERT_EQ(sub_copy.stt.num_rects, 1u);
  EXPECT_NE(sub_copy.stt.rects, sub_source.stt.rects);  // each record frees its own rectangles
}

TEST(PreviewRecord, Descriptions) {
  auto file = std::make_shared<THandMadeFile>();
  AVStream* ac3 = file->add(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AC3, AVRational{1, 48000});
  ac3->codecpar->sample_rate = 48000;
  ac3->codecpar->bit_rate = 448000;
  ac3->codecpar->format = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&ac3->codecpar->ch_layout, 6);
  av_dict_set(&ac3->metadata, "language", "fre", 0);
  AVStream* sub = file->add(AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_DVD_SUBTITLE, AVRational{1, 1000});
  sub->codecpar->width = 720;
  sub->codecpar->height = 576;
  AVStream* data = file->add(AVMEDIA_TYPE_DATA, AV_CODEC_ID_BIN_DATA, AVRational{1, 1000});

  TPreviewParam record;
  record.Init(ac3);
  const std::string french = record.lang_rec->lang_loc();
  EXPECT_FALSE(french.empty());
  EXPECT_EQ(record.GetDescription(), "#1 - ac3 main audio, 48 kHz, 6 Ch., 448 kbps [" + french + "]");
  record.Init(sub);
  EXPECT_EQ(record.GetDescription().substr(0, 37), "#2 - dvd_subtitle subtitle, 720x576 [");
  record.Init(data);
  EXPECT_EQ(record.GetDescription().substr(0, 19), "#3 - bin_data data ");
  // A video record shows nothing of its own while no container is bound.
  TPreviewParam video;
  video.Init(AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(video.GetDescription().substr(0, 2), " [");
}

}  // namespace
}  // namespace qel
