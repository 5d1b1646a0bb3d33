// Decoding through logical streams: a Matroska file read by FFmpeg, its
// packets handed to its streams as a source hands them, judged by ffprobe;
// the packet cache; the decoder choice and its log line; readers beside a
// decoding thread.
#include <gtest/gtest.h>
#include <glob.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg/ffmpeg_dec_dict.h"
#include "log/log_group.h"
#include "media/mm_streams.h"
#include "mm_fake_cluster.h"
#include "mm_test_file.h"
#include "os/U_QelMP.h"
#include "support/cached_fixture.h"
#include "text/ass_base.h"

namespace qel {
namespace {

using test::TTestFile;
using S = EDecoderStatus;

std::string decode_fixture() {
  static const std::string dir =
      test::cached_fixture("media_decode", std::string(QEL_MEDIA_TEST_DIR) + "/make_decode_fixture.sh");
  return dir;
}

// The non-empty lines of a fixture file.
std::vector<std::string> decode_fixture_lines(const std::string& name) {
  std::ifstream in(decode_fixture() + "/" + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::shared_ptr<TTestFile> open_decode_file() {
  auto file = std::make_shared<TTestFile>(decode_fixture() + "/av_srt.mkv");
  EXPECT_TRUE(file->open());
  return file;
}

bool have_render_node() {
  glob_t found{};
  const bool have = ::glob("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
  globfree(&found);
  return have;
}

struct TPacketRelease {
  AVPacket* p = av_packet_alloc();
  ~TPacketRelease() { av_packet_free(&p); }
};

// What a whole file gave through its streams.
struct TDecodeOutcome {
  std::vector<double> video_times;  // of each picture delivered, in delivery order
  int64_t audio_samples = 0;
  int32_t audio_blocks = 0;
  std::vector<S> ends;  // the last answer of each stream's drain
};

// Reads the file with FFmpeg and hands every packet of the streams made for
// the indexes to its logical stream (again while the stream answers AGAIN,
// as a source does), then drains each with an empty packet.
class TDecodeRun {
 public:
  TDecodeRun(std::shared_ptr<TTestFile> file, const std::vector<int>& indexes) : file_(std::move(file)) {
    for (unsigned i = 0; i < file_->AVcontext()->nb_streams; ++i) {
      std::shared_ptr<TMultimediaStream> s;
      for (int wanted : indexes)
        if (wanted == static_cast<int>(i)) s = std::make_shared<TMultimediaStream>(file_, file_->stream(i));
      if (s) s->set_need_decode(true);
      streams.push_back(s);
    }
  }

  TDecodeOutcome run() {
    TDecodeOutcome out;
    TPacketRelease packet;
    while (av_read_frame(file_->AVcontext(), packet.p) >= 0) {
      const int index = packet.p->stream_index;
      if (streams[index]) feed(index, packet.p, out);
      av_packet_unref(packet.p);
    }
    for (size_t i = 0; i < streams.size(); ++i) {
      if (!streams[i]) continue;
      TPacketRelease empty;
      S last = S::DECSTAT_READY;
      for (int round = 0; round < 200; ++round) {
        last = feed(static_cast<int>(i), empty.p, out);
        if (last != S::DECSTAT_DATA && last != S::DECSTAT_AGAIN) break;
      }
      out.ends.push_back(last);
    }
    return out;
  }

  std::vector<std::shared_ptr<TMultimediaStream>> streams;  // by AVStream index; null where not decoded

 private:
  S feed(int index, AVPacket* packet, TDecodeOutcome& out) {
    TMultimediaStream& s = *streams[index];
    AVStream* st = file_->stream(index);
    S status = s.process(packet, st, false);
    for (int again = 0; again < 100; ++again) {
      if (status == S::DECSTAT_DATA || status == S::DECSTAT_AGAIN) record(s, out);
      if (status != S::DECSTAT_AGAIN) break;
      status = s.process(packet, st, false);
    }
    return status;
  }

  static void record(TMultimediaStream& s, TDecodeOutcome& out) {
    s.lock_do([&](TPreviewParam* p) {
      if (p->codec_type == AVMEDIA_TYPE_VIDEO) out.video_times.push_back(p->pict.timestamp);
      if (p->codec_type == AVMEDIA_TYPE_AUDIO && p->aud.sample_count > 0) {
        out.audio_samples += p->aud.sample_count;
        ++out.audio_blocks;
      }
    });
  }

  std::shared_ptr<TTestFile> file_;
};

// --- a whole file -------------------------------------------------------------------

TEST(LogicalStreamDecoding, MatroskaAsFFprobeSeesIt) {
  auto file = open_decode_file();
  TDecodeRun run(file, {0, 1, 2});
  const TDecodeOutcome out = run.run();

  // Video: every frame ffprobe decodes, at its best-effort time.
  const std::vector<std::string> times = decode_fixture_lines("av_srt.video_times");
  ASSERT_EQ(std::to_string(out.video_times.size()), decode_fixture_lines("av_srt.video_count").at(0));
  ASSERT_EQ(out.video_times.size(), times.size());
  for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(out.video_times[i], std::stod(times[i]), 1e-6) << i;
  EXPECT_EQ(run.streams[0]->nb_processed(), times.size());
  EXPECT_EQ(run.streams[0]->decoders_opened(), 1);

  // Audio: every sample, the last block included; the drain ends the stream.
  int64_t samples = 0;
  const std::vector<std::string> blocks = decode_fixture_lines("av_srt.audio_samples");
  for (const std::string& n : blocks) samples += std::stoll(n);
  EXPECT_EQ(out.audio_samples, samples);
  EXPECT_EQ(out.audio_blocks, static_cast<int32_t>(blocks.size()));
  ASSERT_EQ(out.ends.size(), 3u);
  EXPECT_EQ(out.ends[0], S::DECSTAT_END);
  EXPECT_EQ(out.ends[1], S::DECSTAT_END);

  // Subtitles: each event at the file's time, on the 720 x 480 frame.
  void* object = nullptr;
  ASSERT_TRUE(run.streams[2]->retrieve_instance(typeid(Tass_track), object));
  const ASS_Track* track = static_cast<Tass_track*>(object)->track();
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->PlayResX, 720);
  EXPECT_EQ(track->PlayResY, 480);
  const std::vector<std::string> events = decode_fixture_lines("av_srt.subtitles");
  ASSERT_EQ(track->n_events, static_cast<int>(events.size()));
  for (int i = 0; i < track->n_events; ++i) {
    const std::string& line = events[static_cast<size_t>(i)];
    EXPECT_EQ(track->events[i].Start, std::stoll(line.substr(0, line.find(',')))) << line;
    EXPECT_EQ(track->events[i].Duration, std::stoll(line.substr(line.find(',') + 1))) << line;
  }
  EXPECT_NE(std::string(track->events[2].Text).find("Two\\Nlines"), std::string::npos) << track->events[2].Text;
  EXPECT_NE(std::string(track->events[1].Text).find("{\\i1}Second{\\i0} line"), std::string::npos)
      << "the file's italics stay: " << track->events[1].Text;
  EXPECT_EQ(run.streams[2]->stt_width(), 720);
  EXPECT_EQ(run.streams[2]->stt_height(), 480);
  EXPECT_EQ(run.streams[2]->nb_processed(), events.size());

  // Closing leaves no decoder and no track.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(run.streams[i]->close_decoders());
  EXPECT_FALSE(run.streams[2]->retrieve_instance(typeid(Tass_track), object));
}

// --- the decoder choice -------------------------------------------------------------

// Decodes the video with a log group; the group's first line and the picture count.
std::pair<std::string, size_t> decode_video_logged(const IFFmpegDecDictPtr& dict) {
  auto file = open_decode_file();
  file->set_dec_dict(dict);
  TDecodeRun run(file, {0});
  auto group = TLogGroup::Create("decoding");
  run.streams[0]->set_log_group(group);
  const size_t pictures = run.run().video_times.size();
  std::string first = group->child_count() > 0 ? group->getchild(0)->text() : std::string();
  EXPECT_EQ(run.streams[0]->hw_decoding(), first.starts_with("Using Hardware decoder"));
  run.streams[0]->close_decoders();
  group->clear();  // events link back to their group
  return {first, pictures};
}

std::shared_ptr<TFFmpegDecDict> private_dec_dict(const std::string& folder) {
  auto dict = std::make_shared<TFFmpegDecDict>();
  dict->set_base_path(folder);
  dict->set_autosave(false);
  dict->init_from_ffmpeg(false);
  return dict;
}

struct TDecodeTempFolder {
  std::string path = [] {
    std::string p = (std::filesystem::temp_directory_path() / "qel_media_decode_XXXXXX").string();
    return ::mkdtemp(p.data()) ? p : std::string();
  }();
  ~TDecodeTempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

TEST(LogicalStreamDecoders, SoftwareDecoderTakesThePoolThreads) {
  const std::string line = "Using software decoder with " + std::to_string(get_max_threads()) + " thread(s)";
  const size_t count = std::stoul(decode_fixture_lines("av_srt.video_count").at(0));
  auto [without_dict, pictures] = decode_video_logged(nullptr);
  EXPECT_EQ(without_dict, line);
  EXPECT_EQ(pictures, count);
  if (have_render_node()) return;  // the dictionary would offer hardware there
  // A dictionary without devices leaves the stream to the software decoder, threads and all.
  TDecodeTempFolder folder;
  auto [with_dict, pictures_with_dict] = decode_video_logged(private_dec_dict(folder.path));
  EXPECT_EQ(with_dict, line);
  EXPECT_EQ(pictures_with_dict, count);
}

TEST(LogicalStreamDecoders, VaapiWhereARenderNodeExists) {
  if (!have_render_node()) GTEST_SKIP() << "no /dev/dri/renderD* on this machine: no VA-API decoding";
  TDecodeTempFolder folder;
  auto [line, pictures] = decode_video_logged(private_dec_dict(folder.path));
  if (!line.starts_with("Using Hardware decoder"))
    GTEST_SKIP() << "the render node's driver does not decode H.264 here: " << line;
  EXPECT_TRUE(line.starts_with("Using Hardware decoder VAAPI from ")) << line;
  EXPECT_EQ(std::to_string(pictures), decode_fixture_lines("av_srt.video_count").at(0));
}

TEST(LogicalStreamDecoders, OpeningAndClosingEdges) {
  auto file = open_decode_file();
  TMultimediaStream video(file, file->stream(0));
  EXPECT_TRUE(video.close_decoders()) << "nothing was open";
  EXPECT_TRUE(video.open_decoders(nullptr));
  EXPECT_EQ(video.decoders_opened(), 1);
  EXPECT_TRUE(video.open_decoders(nullptr)) << "all open already";
  EXPECT_EQ(video.decoders_opened(), 1);
  EXPECT_TRUE(video.close_decoders());
  EXPECT_EQ(video.decoders_opened(), 0);

  // A kind FFmpeg has no decoder for.
  TTestFile hand("hand.bin");
  hand.make_empty();
  AVStream* data = hand.add_stream(AVMEDIA_TYPE_DATA, AV_CODEC_ID_BIN_DATA, 0, 0);
  TMultimediaStream none(data);
  EXPECT_FALSE(none.open_decoders(nullptr));
  EXPECT_EQ(none.decoders_opened(), 0);

  // A stream on a bare AVStream keeps its decoder through closing.
  TMultimediaStream bare(file->stream(1));
  EXPECT_TRUE(bare.open_decoders(nullptr));
  EXPECT_FALSE(bare.close_decoders());
  EXPECT_EQ(bare.decoders_opened(), 1);
  EXPECT_FALSE(bare.close_avstream_decoder(file->stream(1)));
}

// --- the packet path ----------------------------------------------------------------

// A hand-made video stream (time base 1/1000 unless said otherwise) whose
// packets are passed on without decoding.
struct THandVideo {
  explicit THandVideo(AVRational time_base = AVRational{1, 1000}) {
    file->make_empty();
    st = file->add_stream(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, 320, 240);
    st->time_base = time_base;
    st->avg_frame_rate = AVRational{25, 1};
    stream = std::make_shared<TMultimediaStream>(file, st);
  }
  // A packet with 16 bytes of payload at dts (stream ticks); none: no stamps.
  static void fill(AVPacket* p, int64_t dts) {
    av_packet_unref(p);
    av_new_packet(p, 16);
    p->dts = p->pts = dts;
  }
  std::vector<double> cached_times() {
    std::vector<double> times;
    stream->cache_get([&](const IStored_AVpacketPtr& p, bool& remove) {
      times.push_back(p->pkt_timestamp());
      remove = false;
    }, -1e9);
    return times;
  }

  std::shared_ptr<TTestFile> file = std::make_shared<TTestFile>("hand.mkv");
  AVStream* st = nullptr;
  std::shared_ptr<TMultimediaStream> stream;
};

class TCollectingCluster : public test::TFakeMMCluster {
 public:
  bool insert_packet(const IStored_AVpacketPtr& packet) override {
    packets.push_back(packet);
    return true;
  }
  std::vector<IStored_AVpacketPtr> packets;
};

TEST(LogicalStreamCache, PacketsOlderThanTheWindowLeave) {
  THandVideo hand;
  hand.stream->set_cache_duration(2);
  TPacketRelease packet;
  for (const double at : {7.9, 8.0, 10.0}) {
    hand.stream->set_zerobased_ts(at);
    THandVideo::fill(packet.p, std::llround(at * 1000));
    EXPECT_EQ(hand.stream->process(packet.p, hand.st, false), S::DECSTAT_DATA);
    EXPECT_DOUBLE_EQ(hand.stream->zerobased_ts(), at) << "the time of the packet passed on";
  }
  // At 10 s with 2 s kept: 7.9 s went when the packet of 10 s came, 8.0 s stays.
  EXPECT_EQ(hand.cached_times(), (std::vector<double>{8.0, 10.0}));

  auto cluster = std::make_shared<TCollectingCluster>();
  EXPECT_EQ(hand.stream->cache_send(9.0), 0) << "no source";
  hand.stream->set_media(cluster);
  EXPECT_EQ(hand.stream->cache_send(9.0), 1);
  ASSERT_EQ(cluster->packets.size(), 1u);
  EXPECT_EQ(cluster->packets[0]->stream_ref(), hand.st);
  EXPECT_EQ(hand.cached_times().size(), 2u) << "sending keeps the cache";
  hand.stream->cache_clear();
  EXPECT_TRUE(hand.cached_times().empty());
}

TEST(LogicalStreamCache, ResentPacketsAreNeverCachedTwice) {
  THandVideo hand;
  hand.stream->set_cache_duration(10);
  TPacketRelease packet;
  THandVideo::fill(packet.p, 40);
  hand.stream->process(packet.p, hand.st, false);
  hand.stream->process(packet.p, hand.st, false);  // handed again, as after AGAIN
  EXPECT_EQ(hand.cached_times().size(), 1u);

  // A packet copied out of the cache, as a source sends it back.
  IStored_AVpacketPtr stored;
  hand.stream->cache_get([&](const IStored_AVpacketPtr& p, bool& remove) {
    stored = p;
    remove = false;
  }, 0);
  ASSERT_NE(stored, nullptr);
  TPacketRelease copy;
  ASSERT_EQ(stored->copy(copy.p), 0);
  hand.stream->process(copy.p, hand.st, false);
  EXPECT_EQ(hand.cached_times().size(), 1u);
  hand.stream->lock_do([&](TPreviewParam* p) { EXPECT_EQ(p->s_pkt, stored); });

  TPacketRelease fresh;
  THandVideo::fill(fresh.p, 80);
  hand.stream->process(fresh.p, hand.st, false);
  EXPECT_EQ(hand.cached_times().size(), 2u);

  // A cache-query notifier that says no keeps the packet out.
  struct TNoCaching : IMMStreamOperationNotify {
    void stream_operation(IMultimediaStream&, int32_t code, int64_t, bool* flag) override {
      if (code == mmso_cache_query) *flag = false;
    }
  };
  hand.stream->register_streamop_notifier(std::make_shared<TNoCaching>());
  THandVideo::fill(fresh.p, 120);
  hand.stream->process(fresh.p, hand.st, false);
  EXPECT_EQ(hand.cached_times().size(), 2u);
}

TEST(LogicalStreamProcess, BarePacketsAndDiscardedStreams) {
  THandVideo hand(AVRational{1, 90000});
  TPacketRelease packet;
  std::vector<int64_t> stamps;
  for (int i = 0; i < 3; ++i) {
    av_packet_unref(packet.p);
    av_new_packet(packet.p, 16);
    hand.stream->process(packet.p, hand.st, false);
    stamps.push_back(packet.p->pts);
  }
  // 25 frames a second in 1/90000: 3600 ticks apart.
  EXPECT_EQ(stamps, (std::vector<int64_t>{0, 3600, 7200}));
  EXPECT_EQ(hand.stream->nb_submitted(), 3u);
  av_packet_unref(packet.p);
  EXPECT_EQ(hand.stream->process(packet.p, hand.st, false), S::DECSTAT_READY) << "no payload";
  EXPECT_EQ(hand.stream->nb_submitted(), 3u);

  // A discarded stream answers READY, yet keeps caching.
  hand.stream->set_need_copy(true);
  hand.stream->set_need_decode(true);
  hand.stream->set_Discard(AVDISCARD_ALL);
  THandVideo::fill(packet.p, 90000);
  EXPECT_EQ(hand.stream->process(packet.p, hand.st, false), S::DECSTAT_READY);
  EXPECT_EQ(hand.cached_times().size(), 1u);
  EXPECT_EQ(hand.stream->decoders_opened(), 0);
}

TEST(LogicalStreamProcess, SeekRequestAndStoredFrames) {
  auto file = open_decode_file();
  TDecodeRun run(file, {1});
  run.run();
  TMultimediaStream& audio = *run.streams[1];
  EXPECT_GT(audio.nb_processed(), 0u);
  audio.notify_seek_request();
  EXPECT_TRUE(audio.seek_pending());
  EXPECT_EQ(audio.nb_processed(), 0u);
  EXPECT_EQ(audio.nb_submitted(), 0u);
  // A frame handed over without decoding lands in the record at the given time.
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_SAMPLE_FMT_FLTP;
  frame->sample_rate = 48000;
  frame->nb_samples = 480;
  av_channel_layout_default(&frame->ch_layout, 2);
  ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
  frame->pts = AV_NOPTS_VALUE;
  EXPECT_TRUE(audio.store_packet(file->stream(1), std::nan(""), frame, 0));
  EXPECT_TRUE(audio.seek_pending()) << "a frame without a time leaves the seek pending";
  EXPECT_TRUE(audio.store_packet(file->stream(1), 12.5, frame, 0));
  EXPECT_FALSE(audio.seek_pending());
  EXPECT_DOUBLE_EQ(audio.zerobased_ts(), 12.5);
  audio.lock_do([](TPreviewParam* p) { EXPECT_GE(p->aud.sample_count, 480); });
  av_frame_free(&frame);
}

// --- threads ------------------------------------------------------------------------

TEST(LogicalStreamDecodeThreads, ReadersWhileDecoding) {
  auto file = open_decode_file();
  TDecodeRun run(file, {0, 1});
  // FFmpeg's own frame threads hand buffers over through atomics inside the
  // library, which ThreadSanitizer does not see: the decoder runs on the
  // decoding thread alone, the readers are this test's threads.
  run.streams[0]->input_options()->SetValue("threads", "1");
  std::atomic<bool> stop{false};
  std::atomic<int64_t> sink{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&, i] {
      TMultimediaStream& s = *run.streams[i % 2];
      while (!stop) {
        TPreviewParam copy;
        s.read_params(copy);
        sink += copy.index + static_cast<int64_t>(s.nb_processed()) + s.nb_submitted() + s.have_data() +
                static_cast<int64_t>(s.zerobased_ts() + s.frame_duration() + s.decoder_time() + s.filter_time()) +
                s.decoders_opened() + s.last_error() + s.hw_decoding() + s.vid_width() + s.aud_channel_count() +
                s.seek_pending() + s.stream_changed();
        // The lock is taken by trying: leave the decoding thread room.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  const TDecodeOutcome out = run.run();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(std::to_string(out.video_times.size()), decode_fixture_lines("av_srt.video_count").at(0));
  EXPECT_GT(out.audio_samples, 0);
}

}  // namespace
}  // namespace qel
