// Clusters over generated files (make_cluster_fixture.sh), judged by ffprobe
// and ffmpeg: two 60 s files as two blocks read and decoded to the end and
// sought across the seam, merged chapters, kept and cut sections, audio
// normalisation beside another source's FFmpeg errors, the automatic
// thumbnail of a long source, copies, and open/abandon/close cycles from a
// second thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg/ffmpeg_log_manager.h"
#include "filters/audio_filter.h"
#include "media/mm_cluster.h"
#include "media/mm_streams.h"
#include "media/mm_thumb_objects.h"
#include "mm_cluster_fakes.h"
#include "mm_fake_cluster.h"
#include "mm_file_fixture.h"
#include "support/cached_fixture.h"

extern "C" {
#include <libavutil/log.h>
}

namespace qel {
namespace {

constexpr double kNoTime = std::numeric_limits<double>::quiet_NaN();

std::string cluster_input(const std::string& name) {
  return test::cached_fixture("media_cluster_inputs", std::string(QEL_MEDIA_TEST_DIR) + "/make_cluster_fixture.sh") +
         "/" + name;
}

// The numbers a fixture file holds, one or more a line (other text ignored).
std::vector<double> cluster_numbers(const std::string& name) {
  std::ifstream in(cluster_input(name));
  std::vector<double> out;
  std::string line;
  while (std::getline(in, line)) {
    for (char& ch : line)
      if (ch == ',') ch = ' ';
    std::istringstream words(line);
    double v = 0;
    while (words >> v) out.push_back(v);
  }
  return out;
}

double cluster_number(const std::string& name) {
  const std::vector<double> all = cluster_numbers(name);
  return all.empty() ? kNoTime : all.front();
}

// A source with one block per file, not opened.
std::shared_ptr<TMMCluster> source_of(const std::vector<std::string>& names,
                                      const IFFmpegLogSessionPtr& session = nullptr) {
  test::private_cache_home();
  auto cluster = TMMCluster::Create();
  cluster->set_allow_progress(false);
  if (session) cluster->set_log_session(session);
  for (const std::string& name : names) EXPECT_GE(cluster->AddFileFromUri(cluster_input(name), -1, kNoTime), 0);
  return cluster;
}

std::vector<IMultimediaStreamPtr> source_streams(IMMCluster& cluster) {
  std::vector<IMultimediaStreamPtr> out;
  auto walk = cluster.streams()->GetEnumerator();
  while (walk->MoveNext()) out.push_back(walk->GetCurrent());
  return out;
}

void decode_everything(IMMCluster& cluster, bool linked) {
  for (const IMultimediaStreamPtr& s : source_streams(cluster)) {
    s->set_need_decode(true);
    s->set_linked_to_output(linked);
  }
}

// Decoders without FFmpeg's frame threads, which hold frames back: a frame
// then comes out with the packet that carried it.
void single_thread_video(IMMCluster& cluster) {
  for (const IMultimediaStreamPtr& s : source_streams(cluster))
    if (s->codec_type() == AVMEDIA_TYPE_VIDEO) s->input_options()->SetValue("threads", "1");
}

// Every decoder without threads of FFmpeg's own, whose hand-over of frames
// ThreadSanitizer cannot see (the threaded tests run under it).
void no_decoder_threads(IMMCluster& cluster) {
  for (const IMultimediaStreamPtr& s : source_streams(cluster)) s->input_options()->SetValue("threads", "1");
}

TMMGroupPtr source_block(TMMCluster& cluster, int index) {
  auto blocks = cluster.GetEnumerator();
  for (int i = 0; blocks->MoveNext(); ++i)
    if (i == index) return std::dynamic_pointer_cast<TMMGroup>(blocks->GetCurrent());
  return nullptr;
}

// ---------------------------------------------------------------------------

TEST(ClusterTwoBlocks, DurationAndEveryFrameAndSampleOfBothFiles) {
  auto cluster = source_of({"part1.mkv", "part2.mkv"});
  ASSERT_TRUE(cluster->open(false));
  EXPECT_EQ(cluster->group_count(), 2);
  EXPECT_EQ(source_streams(*cluster).size(), 2u) << "the same streams of both files are one logical stream each";
  // One frame is 0.2 s.
  EXPECT_NEAR(cluster->duration(), 120, 0.2);
  EXPECT_NEAR(cluster->duration(), cluster_number("part1.duration") + cluster_number("part2.duration"), 0.2);
  EXPECT_NEAR(source_block(*cluster, 1)->time_ofs(), cluster_number("part1.duration"), 0.2);

  decode_everything(*cluster, false);
  int64_t frames = 0, samples = 0;
  EDecoderStatus status = DECSTAT_READY;
  IMultimediaStreamPtr stream;
  double last_video = -1;
  bool in_order = true;
  while ((status = cluster->decode_packet(stream)) != DECSTAT_END && status != DECSTAT_CRASH &&
         status != DECSTAT_CLOSED) {
    if (status != DECSTAT_DATA) continue;
    ASSERT_TRUE(stream);
    if (stream->codec_type() == AVMEDIA_TYPE_VIDEO) {
      ++frames;
      if (stream->zerobased_ts() < last_video) in_order = false;
      last_video = stream->zerobased_ts();
    } else if (stream->codec_type() == AVMEDIA_TYPE_AUDIO) {
      stream->lock_do([&](TPreviewParam* p) { samples += p->aud.sample_count; });
    }
  }
  EXPECT_EQ(status, DECSTAT_END);
  EXPECT_EQ(frames, cluster_number("part1.video_frames") + cluster_number("part2.video_frames"));
  EXPECT_EQ(samples, cluster_number("part1.audio_samples") + cluster_number("part2.audio_samples"));
  EXPECT_TRUE(in_order) << "the second block's frames follow the first's";
  EXPECT_GT(last_video, 119);
  EXPECT_EQ(cluster->decode_packet(stream), DECSTAT_END) << "the end stays";
  EXPECT_GT(cluster->decode_time(), 0);
  EXPECT_NE(cluster->timing_report(), "unknown");

  // Opened again after reading: back to the start (the first block).
  EXPECT_TRUE(cluster->open(false));
  EXPECT_EQ(cluster->state(), DECSTAT_READY);
  EXPECT_DOUBLE_EQ(cluster->demux_ts(), 0);
  EXPECT_EQ(cluster->play_position_X(), 0);
}

TEST(ClusterTwoBlocks, ASeekInTheSecondBlock) {
  auto cluster = source_of({"part1.mkv", "part2.mkv"});
  ASSERT_TRUE(cluster->open(false));
  decode_everything(*cluster, false);
  ASSERT_EQ(cluster->seek(90), DECSTAT_READY);
  EXPECT_EQ(cluster->play_position_X(), 1);
  EXPECT_EQ(cluster->current_block(), source_block(*cluster, 1));
  EXPECT_DOUBLE_EQ(cluster->demux_ts(), 90);
  const TMMGroupPtr second = cluster->current_block();
  EXPECT_NEAR(second->File(0)->packet_ts() - second->time_ofs(), 30, 0.05) << "the file at 30 s";

  IMultimediaStreamPtr stream;
  EDecoderStatus status = DECSTAT_READY;
  double first_frame = kNoTime;
  for (int i = 0; i < 200 && std::isnan(first_frame); ++i) {
    status = cluster->decode_packet(stream);
    if (status == DECSTAT_DATA && stream->codec_type() == AVMEDIA_TYPE_VIDEO) first_frame = stream->zerobased_ts();
    if (status == DECSTAT_END) break;
  }
  EXPECT_GE(first_frame, 90);
  EXPECT_LT(first_frame, 90.5);

  // Back into the first block.
  ASSERT_EQ(cluster->seek(10), DECSTAT_READY);
  EXPECT_EQ(cluster->play_position_X(), 0);
  EXPECT_DOUBLE_EQ(cluster->demux_ts(), 10);
}

TEST(ClusterTwoBlocks, ChaptersMergeOnTheSourcesTimeLine) {
  auto cluster = source_of({"part1.mkv", "part2.mkv"});
  ASSERT_TRUE(cluster->open(false));
  EXPECT_FALSE(cluster->build_merged_chapters(nullptr, false));
  TChapter_collection chapters;
  chapters.Add()->set_start_time(999);  // emptied first
  ASSERT_TRUE(cluster->build_merged_chapters(&chapters, false));
  // part2's chapter at 0.5 s lands 0.5 s after its chapter at 0 s: one of them.
  ASSERT_EQ(chapters.Count(), 2);
  EXPECT_NEAR(chapters.GetChapter(0)->user_start_time(), 0, 1e-9);
  EXPECT_NEAR(chapters.GetChapter(1)->user_start_time(), 60, 0.05);
  EXPECT_TRUE(chapters.GetChapter(1)->active());
  EXPECT_EQ(chapters.GetChapter(1)->title(), "Chapter 1");

  cluster->sections()->AddSection(0, 55, skKeep);
  cluster->sections()->AddSection(55, 65, skCut);
  cluster->sections()->AddSection(65, 120.04, skKeep);
  ASSERT_TRUE(cluster->build_merged_chapters(&chapters, false));
  EXPECT_EQ(chapters.Count(), 2) << "cut sections count only when asked";
  ASSERT_TRUE(cluster->build_merged_chapters(&chapters, true));
  ASSERT_EQ(chapters.Count(), 1);
  EXPECT_NEAR(chapters.GetChapter(0)->user_start_time(), 0, 1e-9);
}

TEST(ClusterSections, OnlyKeptMaterialIsDecodedOnTheKeptTimeLine) {
  auto cluster = source_of({"cuts.mkv"});
  cluster->sections()->AddSection(0, 10, skKeep);
  cluster->sections()->AddSection(10, 20, skCut);
  cluster->sections()->AddSection(20, 30, skKeep);
  ASSERT_TRUE(cluster->open(false));
  EXPECT_NEAR(cluster->duration(), 20, 1e-9);
  decode_everything(*cluster, true);

  std::vector<double> kept;
  IMultimediaStreamPtr stream;
  EDecoderStatus status = DECSTAT_READY;
  for (int guard = 0; guard < 100000; ++guard) {
    status = cluster->decode_packet(stream);
    if (status == DECSTAT_END || status == DECSTAT_CRASH || status == DECSTAT_CLOSED) break;
    if (status == DECSTAT_DATA && stream->codec_type() == AVMEDIA_TYPE_VIDEO) kept.push_back(stream->zerobased_ts());
  }
  EXPECT_EQ(status, DECSTAT_END);

  // ffprobe's frame times (the first one carries its side data on the line).
  std::set<long long> probed;
  for (double t : cluster_numbers("cuts.video_times")) probed.insert(std::llround(t * 1000));
  std::set<long long> expected;
  for (long long ms : probed)
    if (ms < 10000 || ms >= 20000) expected.insert(ms);
  std::set<long long> decoded;
  double previous = -1;
  for (double t : kept) {
    EXPECT_GE(t, previous) << "kept times run forwards";
    previous = t;
    EXPECT_GE(t, 0);
    EXPECT_LE(t, 20.0001);
    // Kept 0-10 s is source 0-10 s, kept 10-20 s is source 20-30 s.
    const long long source_ms = std::llround((t < 10 ? t : t + 10) * 1000);
    EXPECT_TRUE(probed.count(source_ms)) << "no frame of the file at " << source_ms << " ms";
    EXPECT_FALSE(source_ms > 10000 && source_ms < 20000) << "a frame of the cut at " << source_ms << " ms";
    decoded.insert(source_ms);
  }
  std::string missing, extra;
  for (long long ms : expected)
    if (!decoded.count(ms)) missing += " " + std::to_string(ms);
  for (long long ms : decoded)
    if (!expected.count(ms)) extra += " " + std::to_string(ms);
  EXPECT_TRUE(missing.empty() && extra.empty()) << "missing (ms):" << missing << "\nextra (ms):" << extra;
  EXPECT_EQ(decoded.size(), kept.size()) << "no frame twice";
}

// ---------------------------------------------------------------------------
// Audio normalisation beside another source

int64_t error_lines(const IFFmpegLogSessionPtr& session) {
  int64_t n = 0;
  for (const TFFmpegLogRecord& r : session->log_array())
    if (r.level <= AV_LOG_ERROR) n += 1 + r.repeat_count;
  return n;
}

TEST(ClusterAudio, NormalisingMutesOnlyItsOwnSourceAndSetsTheGain) {
  const IFFmpegLogManagerPtr manager = ffmpeg_log_manager();
  manager->start_ffmpeg_logging();
  const int level_before = av_log_get_level();
  const IFFmpegLogSessionPtr own_session = manager->get_session(true);
  auto quiet = source_of({"quiet.mka"}, own_session);
  ASSERT_TRUE(quiet->open(false));
  no_decoder_threads(*quiet);

  // Another source decodes a damaged file on its own thread, again and again.
  std::atomic<bool> stop{false};
  IFFmpegLogSessionPtr other_session;
  test::TLatch other_running;
  std::thread other([&] {
    other_session = manager->get_session(true);
    auto damaged = source_of({"damaged.ts"}, other_session);
    if (!damaged->open(false)) {
      other_running.set();
      return;
    }
    decode_everything(*damaged, false);
    no_decoder_threads(*damaged);
    bool told = false;
    while (!stop.load()) {
      IMultimediaStreamPtr s;
      const EDecoderStatus status = damaged->decode_packet(s);
      const bool pass_over = status == DECSTAT_END || status == DECSTAT_CRASH;
      if (!told && (error_lines(other_session) > 0 || pass_over)) {
        told = true;
        other_running.set();
      }
      if (pass_over) damaged->seek(0);
    }
  });
  other_running.wait();

  bool other_heard_meanwhile = false;
  int calls = 0;
  double level_seen = 0;
  const TOnAudioLevelEvent on_level = [&](double, double level_db, const IMultimediaStreamPtr& s, bool&) {
    ++calls;
    level_seen = level_db;
    EXPECT_EQ(s->codec_type(), AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(av_log_get_level(), level_before) << "FFmpeg's process-wide level stays";
    if (calls > 1) return;
    // While this source measures (muted), the other one's errors still arrive.
    const int64_t before = error_lines(other_session);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (error_lines(other_session) <= before && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    other_heard_meanwhile = error_lines(other_session) > before;
  };
  const double target = -3;
  EXPECT_TRUE(quiet->normalize_audio(target, nullptr, on_level, 0));
  stop.store(true);
  other.join();

  EXPECT_TRUE(other_heard_meanwhile);
  EXPECT_GE(calls, 1);
  EXPECT_LT(level_seen, -20);
  EXPECT_EQ(av_log_get_level(), level_before);
  EXPECT_FALSE(own_session->muted()) << "unmuted after the measuring";

  const IMultimediaStreamPtr audio = quiet->streams()->stream_by_type(AVMEDIA_TYPE_AUDIO, 0, false);
  ASSERT_TRUE(audio);
  Tavstream_container* container = audio->first_input_stream();
  ASSERT_TRUE(container);
  const double measured = container->audio_level();
  // ffmpeg's volumedetect prints the peak with one decimal.
  EXPECT_NEAR(measured, cluster_number("quiet.max_volume"), 0.1);
  TVolume_filter* volume = container->audio_filter()->Volume();
  EXPECT_NEAR(volume->gaindB(), -(measured - target), 1e-9);
  EXPECT_FALSE(volume->get_levels());
  EXPECT_FALSE(audio->internal_filtering());
  EXPECT_TRUE(quiet->opened());
  EXPECT_DOUBLE_EQ(quiet->demux_ts(), 0) << "left at the start";

  // Levels known: the gain is set again without decoding.
  volume->set_gaindB(0);
  const double decoding = quiet->decode_time();
  EXPECT_TRUE(quiet->normalize_audio(-6, nullptr, nullptr, 0));
  EXPECT_NEAR(volume->gaindB(), -(measured + 6), 1e-9);
  EXPECT_EQ(quiet->decode_time(), decoding);
  manager->remove_session(own_session);
  manager->remove_session(other_session);
}

// ---------------------------------------------------------------------------

TEST(ClusterThumbs, ALongSourceWithChaptersTakesItsThumbnailAfterAChapter) {
  auto cluster = source_of({"long.mkv"});
  ASSERT_TRUE(cluster->open(false));
  single_thread_video(*cluster);
  ASSERT_GT(cluster->duration(), 900);
  TQelPictureBase picture;
  picture.init();
  // Chapters at 0, 10, 25, 40 and 60 s: 12 and 27 s are too early, 42 s is taken.
  ASSERT_TRUE(cluster->getThumbAt(picture, kNoTime, 0));
  EXPECT_NEAR(picture.timestamp, 42, 1e-6);
  EXPECT_EQ(picture.width, 128);
  EXPECT_EQ(picture.height, 96);

  // A given position.
  picture.free_data(true);
  ASSERT_TRUE(cluster->getThumbAt(picture, 100, 0));
  EXPECT_NEAR(picture.timestamp, 100, 1e-6);

  // The next video frames, in order.
  double first = kNoTime, second = kNoTime;
  EXPECT_EQ(cluster->GetNextVideoFrame(picture, first, false), DECSTAT_DATA);
  EXPECT_EQ(cluster->GetNextVideoFrame(picture, second, true), DECSTAT_DATA);
  EXPECT_GT(second, first);
  picture.free_data(false);
}

TEST(ClusterThumbs, AShortSourceAtItsStartAndAnAbandonedSearch) {
  auto cluster = source_of({"short.mkv"});
  ASSERT_TRUE(cluster->open(false));
  single_thread_video(*cluster);
  TQelPictureBase picture;
  picture.init();
  // Shorter than 30 s: from its start (nothing read before), the best of its
  // frames.
  ASSERT_TRUE(cluster->getThumbAt(picture, kNoTime, 0));
  EXPECT_GE(picture.timestamp, 0);
  EXPECT_LT(picture.timestamp, 2.1);
  // 30 s and longer: from 5 s on.
  auto longer = source_of({"cuts.mkv"});
  ASSERT_TRUE(longer->open(false));
  single_thread_video(*longer);
  ASSERT_TRUE(longer->getThumbAt(picture, kNoTime, 0));
  EXPECT_GE(picture.timestamp, 5);
  auto hook = std::make_shared<test::TTestAbandon>();
  cluster->set_abandoner(hook);
  hook->do_abandon();
  EXPECT_FALSE(cluster->getThumbAt(picture, 0, 0));
  hook->reset_abandon();
  picture.free_data(false);
}

TEST(ClusterThumbs, ThumbnailsDecodeThroughARealSourceOnceInstalled) {
  media_install_thumb_cluster_factory();
  const std::string folder = test::fixture_dir() + "/cluster_thumbs";
  std::filesystem::create_directories(folder);
  auto server = std::make_shared<TThumbServer>();
  server->set_cache_path(folder + "/cache");

  auto by_url = TThumb::CreateFromUrl(cluster_input("part1.mkv"), 20.0);
  by_url->fetch(*server);
  ASSERT_EQ(by_url->state(), eThumbFetchState::available);
  EXPECT_EQ(by_url->get_thumb_dimension(), (TSize32{64, 48}));

  // A source's thumb takes the source's own key.
  auto source = source_of({"part1.mkv", "part2.mkv"});
  auto of_source = TThumb::CreateFromCluster(source, 30.0);
  of_source->fetch(*server);
  ASSERT_EQ(of_source->state(), eThumbFetchState::available);
  EXPECT_EQ(of_source->hash(), thumb_time_key(source->Hash(), 30.0));
  set_thumb_cluster_factory(nullptr);
}

// ---------------------------------------------------------------------------

TEST(ClusterCopies, ACopyHoldsTheSameBlocksFilesAndKey) {
  auto cluster = source_of({"part1.mkv", "part2.mkv"});
  IMMSingletonPtr extra;
  ASSERT_EQ(cluster->AddFileFromUriEx(cluster_input("quiet.mka"), 1, extra, kNoTime), 1);
  extra->set_offset_ts(1.5);
  TStringList options;
  options.Add("probesize=5000000");
  cluster->set_options(&options);
  cluster->sections()->AddSection(0, 30, skKeep);
  cluster->sections()->AddSection(30, 40, skCut);
  cluster->set_forced_duration(100);
  source_block(*cluster, 1)->set_duration_calculation_mode(dcmPriorityAudioLongest);

  IMMClusterPtr copy;
  ASSERT_TRUE(cluster->clone(copy));
  auto same = std::dynamic_pointer_cast<TMMCluster>(copy);
  ASSERT_TRUE(same);
  ASSERT_EQ(same->group_count(), 2);
  for (int x = 0; x < 2; ++x) {
    SCOPED_TRACE(x);
    const TMMGroupPtr mine = source_block(*cluster, x), theirs = source_block(*same, x);
    EXPECT_EQ(theirs->control_list(), mine->control_list());
    EXPECT_EQ(theirs->duration_calculation_mode(), mine->duration_calculation_mode());
    for (int y = 0; y < mine->Count(); ++y) {
      EXPECT_EQ(theirs->File(y)->play_position_X(), x);
      EXPECT_EQ(theirs->File(y)->play_position_Y(), y);
      EXPECT_EQ(theirs->File(y)->offset_ts(), mine->File(y)->offset_ts());
      EXPECT_EQ(theirs->File(y)->OwnerGroup(), theirs);
    }
  }
  EXPECT_EQ(same->options()->Lines(), cluster->options()->Lines());
  EXPECT_EQ(same->sections()->ToString(), cluster->sections()->ToString());
  EXPECT_EQ(same->forced_duration(), 100);
  ASSERT_FALSE(cluster->Hash().empty());
  EXPECT_EQ(same->Hash(), cluster->Hash());
  EXPECT_EQ(cluster->Hash().size(), 32u);

  // Into an existing copy, and refused by a source of another kind.
  ASSERT_TRUE(same->open(false));
  IMMClusterPtr again = same;
  ASSERT_TRUE(cluster->clone(again));
  EXPECT_EQ(again, copy);
  EXPECT_FALSE(same->opened()) << "the copy was closed first";
  IMMClusterPtr stranger = std::make_shared<test::TFakeMMCluster>();
  EXPECT_FALSE(cluster->clone(stranger));

  // The key follows the sections.
  auto other = source_of({"part1.mkv", "part2.mkv"});
  EXPECT_NE(other->Hash(), cluster->Hash());
}

// ---------------------------------------------------------------------------

TEST(ClusterThreads, OpenAbandonCloseCyclesFromASecondThread) {
  auto cluster = source_of({"short.mkv"});
  auto hook = std::make_shared<test::TTestAbandon>();
  cluster->set_abandoner(hook);
  constexpr int kCycles = 200;
  const test::TCycleResult result = test::open_decode_close_cycles(*cluster, *hook, kCycles, [&] {
    decode_everything(*cluster, false);
    no_decoder_threads(*cluster);
  });
  EXPECT_EQ(result.opened, kCycles);
  EXPECT_EQ(result.not_closed, 0);
  EXPECT_EQ(result.close_errors, 0);
  EXPECT_LT(result.longest_close, 6.0) << "each close is back within about 5 s";
  EXPECT_EQ(hook->abandons.load(), kCycles) << "every close asked the reader to give up";
  EXPECT_EQ(hook->resets.load(), kCycles);
  EXPECT_FALSE(hook->is_abandoned());
  EXPECT_FALSE(cluster->opened());
}

}  // namespace
}  // namespace qel
