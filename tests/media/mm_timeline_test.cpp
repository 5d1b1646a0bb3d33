// Time-line sources over generated files (make_timeline_fixture.sh): the
// companion files found by name and placed in layers, lengths cut to the
// room on the line, decoding with subtitles at the file's times (judged by
// ffprobe), idle files closed a minute after their end, seeking, copies, and
// decoding abandoned from a second thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "media/mm_streams.h"
#include "media/mm_timeline.h"
#include "mm_cluster_fakes.h"
#include "mm_file_fixture.h"
#include "os/path_utils.h"
#include "support/cached_fixture.h"

namespace qel {
namespace {
// Named apart: the suites are built as unity units.
namespace timeline_tests {

constexpr double kNoTime = std::numeric_limits<double>::quiet_NaN();

std::string timeline_input(const std::string& name) {
  return test::cached_fixture("media_timeline_inputs",
                              std::string(QEL_MEDIA_TEST_DIR) + "/make_timeline_fixture.sh") +
         "/" + name;
}

double timeline_number(const std::string& name) {
  std::ifstream in(timeline_input(name));
  double value = kNoTime;
  in >> value;
  return value;
}

std::shared_ptr<TTimelineCluster> new_timeline() {
  test::private_cache_home();
  auto cluster = TTimelineCluster::Create();
  cluster->set_allow_progress(false);
  return cluster;
}

// The file added at X (-1: after the others); the answer is the X it took.
IMMSingletonPtr add(TTimelineCluster& cluster, const std::string& name, int32_t x) {
  IMMSingletonPtr file;
  const int32_t taken = cluster.AddFileFromUriEx(timeline_input(name), x, file, kNoTime);
  EXPECT_GE(taken, 0) << name;
  if (file) {
    EXPECT_EQ(taken, file->play_position_X()) << name;
  }
  return file;
}

// What a test looks at of a group: its file's name and place, its start and
// length.
struct TGroupView {
  std::string name;
  int32_t x = -1, y = -1;
  double start = 0, length = 0;
  TTimelineGroupPtr group;
};

std::vector<TGroupView> groups_of(IMMCluster& cluster) {
  std::vector<TGroupView> out;
  auto walk = cluster.GetEnumerator();
  while (walk->MoveNext()) {
    auto group = std::dynamic_pointer_cast<TTimelineGroup>(walk->GetCurrent());
    if (!group) continue;
    const IMMSingletonPtr file = group->InFile();
    out.push_back({file ? path_extract_name(file->control()) : std::string(), group->play_position_X(),
                   group->play_position_Y(), group->time_ofs(), group->duration(), group});
  }
  return out;
}

std::vector<IMultimediaStreamPtr> streams_of(IMMCluster& cluster) {
  std::vector<IMultimediaStreamPtr> out;
  auto walk = cluster.streams()->GetEnumerator();
  while (walk->MoveNext()) out.push_back(walk->GetCurrent());
  return out;
}

// Every stream decoded; with single_thread, without FFmpeg's frame threads
// (a frame then comes out with the packet that carried it, and
// ThreadSanitizer can follow), else with them (the decoder holds frames back
// until it is drained).
void decode_everything(IMMCluster& cluster, bool single_thread = true) {
  for (const IMultimediaStreamPtr& s : streams_of(cluster)) {
    s->set_need_decode(true);
    if (single_thread) s->input_options()->SetValue("threads", "1");
  }
}

// ---------------------------------------------------------------------------

TEST(TimelineCompanions, FilmGainsItsSubtitleFilesInNewLayersAtItsPlace) {
  auto cluster = new_timeline();
  const IMMSingletonPtr film = add(*cluster, "film.mkv", -1);
  ASSERT_TRUE(film);
  EXPECT_EQ(cluster->handle_external_subtitles(film, nullptr), 0);

  const std::vector<TGroupView> groups = groups_of(*cluster);
  ASSERT_EQ(groups.size(), 5u);
  // ASS, SSA and SRT first, then the VobSub through its ".idx" (its ".sub"
  // is left out), then SAMI.
  const std::vector<std::string> expected = {"film.mkv", "film.fr.ass", "film.en.srt", "film.idx", "film.smi"};
  for (size_t i = 0; i < groups.size(); ++i) {
    EXPECT_EQ(groups[i].name, expected[i]);
    EXPECT_EQ(groups[i].x, 0) << expected[i];
    EXPECT_EQ(groups[i].y, static_cast<int32_t>(i)) << expected[i] << ": each companion has a layer of its own";
    EXPECT_EQ(groups[i].start, 0) << expected[i];
    EXPECT_LE(groups[i].length, groups[0].length + 1e-6) << expected[i] << " ends with the film";
  }
  EXPECT_NEAR(groups[0].length, 10, 0.25);
  // The 30 s subtitle file is cut to the film's 10 s.
  EXPECT_NEAR(groups[2].length, groups[0].length, 1e-6);
  EXPECT_NEAR(cluster->duration(), groups[0].length, 1e-6);
}

TEST(TimelineCompanions, NamesMatchTheStemLiterallyAndKaraokeTakesItsMusic) {
  struct TCase {
    const char* main;
    std::vector<std::string> companions;
  };
  const TCase cases[] = {
      // "[1]" is part of the name, not a pattern: "f1.srt" does not go with it.
      {"f[1].mkv", {"f[1].srt"}},
      {"song.cdg", {"song.mp3"}},
      {"short.mkv", {}},
  };
  for (const TCase& c : cases) {
    auto cluster = new_timeline();
    const IMMSingletonPtr main = add(*cluster, c.main, -1);
    ASSERT_TRUE(main) << c.main;
    cluster->handle_external_subtitles(main, nullptr);
    std::vector<std::string> found;
    for (const TGroupView& g : groups_of(*cluster))
      if (g.name != c.main) found.push_back(g.name);
    EXPECT_EQ(found, c.companions) << c.main;
  }
}

TEST(TimelineLayout, LayersStartWhereTheirPlaceStartsAndRemovalRefitsTheLine) {
  auto cluster = new_timeline();
  add(*cluster, "film.mkv", -1);
  add(*cluster, "short.mkv", -1);
  // A subtitle file for the second film only: its layer has nothing at X 0.
  const IMMSingletonPtr srt = add(*cluster, "film.en.srt", 1);
  ASSERT_TRUE(srt);

  const std::vector<TGroupView> groups = groups_of(*cluster);
  ASSERT_EQ(groups.size(), 3u);
  const double film = groups[0].length, shorter = groups[1].length;
  EXPECT_NEAR(film, 10, 0.25);
  EXPECT_NEAR(shorter, 2, 0.25);
  EXPECT_EQ(groups[1].x, 1);
  EXPECT_EQ(groups[1].y, 0);
  EXPECT_NEAR(groups[1].start, film, 1e-6);
  EXPECT_EQ(groups[2].x, 1);
  EXPECT_EQ(groups[2].y, 1);
  EXPECT_NEAR(groups[2].start, film, 1e-6) << "the subtitles start with the second film";
  EXPECT_NEAR(groups[2].length, shorter, 1e-6) << "and end with it";
  EXPECT_NEAR(cluster->GroupsDuration(), film + shorter, 1e-6);
  EXPECT_NEAR(cluster->duration(), film + shorter, 1e-6);
  ASSERT_EQ(cluster->sections()->Count(), 1);
  EXPECT_NEAR(cluster->sections()->GetItem(0)->TimeOut(), film + shorter, 1e-6);
  EXPECT_EQ(cluster->sections()->GetItem(0)->Kind(), skKeep);

  EXPECT_EQ(cluster->Remove_file(5, 0), -1) << "no group there";
  EXPECT_EQ(cluster->group_count(), 3);
  EXPECT_EQ(cluster->Remove_file(groups[0].group->InFile()), 0);
  EXPECT_EQ(cluster->group_count(), 2);
  const std::vector<TGroupView> after = groups_of(*cluster);
  EXPECT_EQ(after[0].name, "short.mkv");
  EXPECT_NEAR(after[0].start, 0, 1e-6) << "the second film moves to the start";
  EXPECT_NEAR(cluster->duration(), shorter, 1e-6);
  EXPECT_NEAR(cluster->sections()->GetItem(0)->TimeOut(), shorter, 1e-6);
}

TEST(TimelineReading, EveryVideoFrameAndTheSubtitlesAtTheFilesTimes) {
  auto cluster = new_timeline();
  add(*cluster, "film.mkv", -1);
  add(*cluster, "film.en.srt", 0);
  ASSERT_TRUE(cluster->open(false));
  decode_everything(*cluster, false);
  for (const IMultimediaStreamPtr& s : streams_of(*cluster))
    if (s->codec_type() == AVMEDIA_TYPE_VIDEO) s->input_options()->SetValue("threads", "4");

  int64_t frames = 0;
  std::vector<double> subtitle_times;
  IMultimediaStreamPtr stream;
  EDecoderStatus status = DECSTAT_READY;
  int guard = 0;
  while ((status = cluster->decode_packet(stream)) != DECSTAT_END && status != DECSTAT_CRASH && ++guard < 100000) {
    if (status != DECSTAT_DATA) continue;
    ASSERT_TRUE(stream);
    if (stream->codec_type() == AVMEDIA_TYPE_VIDEO) ++frames;
    if (stream->codec_type() == AVMEDIA_TYPE_SUBTITLE) subtitle_times.push_back(stream->zerobased_ts());
  }
  EXPECT_EQ(status, DECSTAT_END);
  EXPECT_EQ(frames, static_cast<int64_t>(timeline_number("film.video_frames")))
      << "the frames the decoder still held at the file's end come out too";
  ASSERT_GE(subtitle_times.size(), 2u);
  EXPECT_NEAR(subtitle_times[0], 1, 0.01);
  EXPECT_NEAR(subtitle_times[1], 3, 0.01);
}

TEST(TimelineReading, AFileAddedToAnOpenLineJoinsWhereTheLineIs) {
  auto cluster = new_timeline();
  add(*cluster, "film.mkv", -1);
  ASSERT_TRUE(cluster->open(false));
  AVPacket* packet = nullptr;
  AVStream* st = nullptr;
  IMultimediaStreamPtr logical;
  while (cluster->demux_ts() < 5 && cluster->read_packet(packet, st, logical)) av_packet_free(&packet);
  const double now = cluster->demux_ts();
  ASSERT_GE(now, 5);
  const IMMSingletonPtr srt = add(*cluster, "film.en.srt", 0);
  ASSERT_TRUE(srt);
  EXPECT_TRUE(srt->opened());
  EXPECT_NEAR(srt->packet_ts(), now, 1e-9) << "not read again from its start";
}

TEST(TimelineReading, IdleFilesCloseAMinuteAfterTheirGroupEnded) {
  auto cluster = new_timeline();
  const IMMSingletonPtr first = add(*cluster, "short.mkv", -1);
  add(*cluster, "long.mkv", -1);
  ASSERT_TRUE(cluster->open(false));
  const double end = groups_of(*cluster)[0].length;

  bool seen_open_59_after = false, seen_closed_61_after = false, closed_too_early = false;
  AVPacket* packet = nullptr;
  AVStream* st = nullptr;
  IMultimediaStreamPtr logical;
  while (cluster->read_packet(packet, st, logical)) {
    av_packet_free(&packet);
    const double past = cluster->demux_ts() - end;
    if (past < 59.5 && !first->opened()) closed_too_early = true;
    if (past >= 58.5 && past <= 59.5 && first->opened()) seen_open_59_after = true;
    if (past >= 61 && !first->opened()) seen_closed_61_after = true;
  }
  EXPECT_TRUE(seen_open_59_after);
  EXPECT_TRUE(seen_closed_61_after);
  EXPECT_FALSE(closed_too_early);

  // Sought back into, the closed file opens again and is sought to the
  // target, not read from its start.
  ASSERT_FALSE(first->opened());
  ASSERT_EQ(cluster->seek(1), DECSTAT_READY);
  EXPECT_TRUE(first->opened());
  EXPECT_NEAR(first->packet_ts(), 1, 1e-9);
}

TEST(TimelineSeek, FirstPictureAfterASeekAndThumbnailsOfTheLine) {
  auto cluster = new_timeline();
  add(*cluster, "short.mkv", -1);
  add(*cluster, "film.mkv", -1);
  ASSERT_TRUE(cluster->open(false));
  decode_everything(*cluster);

  // 4 s into the second file (a key frame there).
  const double target = groups_of(*cluster)[1].start + 4;
  ASSERT_EQ(cluster->seek(target), DECSTAT_READY);
  EXPECT_NEAR(cluster->demux_ts(), target, 1e-9);
  IMultimediaStreamPtr stream;
  double first_video = kNoTime;
  for (int i = 0; i < 1000 && std::isnan(first_video); ++i) {
    const EDecoderStatus status = cluster->decode_packet(stream);
    if (status == DECSTAT_END || status == DECSTAT_CRASH) break;
    if (status == DECSTAT_DATA && stream->codec_type() == AVMEDIA_TYPE_VIDEO) first_video = stream->zerobased_ts();
  }
  EXPECT_GE(first_video, target - 1e-6);
  EXPECT_LT(first_video, target + 0.5);
  EXPECT_EQ(cluster->play_position_X(), 1);

  TQelPictureBase picture;
  picture.init();
  EXPECT_TRUE(cluster->getThumbAt(picture, 4, 0));
  EXPECT_EQ(picture.width, 64);
  EXPECT_EQ(picture.height, 48);

  // A line without video has no next picture to give.
  auto subtitles_only = new_timeline();
  add(*subtitles_only, "film.en.srt", -1);
  ASSERT_TRUE(subtitles_only->open(false));
  double at = 0;
  EXPECT_EQ(subtitles_only->GetNextVideoFrame(picture, at, false), DECSTAT_END);
  picture.free_data(false);
}

TEST(TimelineStore, CopyKeepsLayersLengthsTitleAndHandler) {
  auto cluster = new_timeline();
  const IMMSingletonPtr film = add(*cluster, "film.mkv", -1);
  cluster->handle_external_subtitles(film, nullptr);
  add(*cluster, "short.mkv", -1);
  cluster->set_title_name("Main title");
  int handled = 0;
  cluster->set_OnNewGroupAdded([&](IMMCluster&, const IMMGroupPtr&) { ++handled; });

  IMMClusterPtr copy;
  ASSERT_TRUE(cluster->clone(copy));
  auto timeline = std::dynamic_pointer_cast<TTimelineCluster>(copy);
  ASSERT_TRUE(timeline);
  EXPECT_EQ(timeline->title_name(), "Main title");
  ASSERT_TRUE(timeline->open(false));
  const std::vector<TGroupView> original = groups_of(*cluster);
  const std::vector<TGroupView> copied = groups_of(*timeline);
  ASSERT_EQ(copied.size(), original.size());
  for (size_t i = 0; i < original.size(); ++i) {
    EXPECT_EQ(copied[i].name, original[i].name);
    EXPECT_EQ(copied[i].x, original[i].x) << original[i].name;
    EXPECT_EQ(copied[i].y, original[i].y) << original[i].name;
    EXPECT_NEAR(copied[i].length, original[i].length, 1e-6) << original[i].name;
    EXPECT_NEAR(copied[i].start, original[i].start, 1e-6) << original[i].name;
  }
  EXPECT_NEAR(timeline->duration(), cluster->duration(), 1e-6);
  EXPECT_EQ(timeline->Hash(), cluster->Hash());
  add(*timeline, "film.en.srt", 1);
  EXPECT_EQ(handled, 1) << "the copy tells the same handler of new groups";
}

TEST(TimelineThreads, DecodingAbandonedAndClosedFromASecondThread) {
  auto cluster = new_timeline();
  // Files open with their decoders when added: without FFmpeg's own threads
  // from the start (the streams take the option).
  cluster->options()->Add("threads=1");
  add(*cluster, "short.mkv", -1);
  add(*cluster, "film.en.srt", 0);
  auto hook = std::make_shared<test::TTestAbandon>();
  cluster->set_abandoner(hook);
  constexpr int kCycles = 20;
  const test::TCycleResult result =
      test::open_decode_close_cycles(*cluster, *hook, kCycles, [&] { decode_everything(*cluster); });
  EXPECT_EQ(result.opened, kCycles);
  EXPECT_EQ(result.not_closed, 0);
  EXPECT_EQ(result.close_errors, 0);
  EXPECT_LT(result.longest_close, 6.0) << "each close is back within about 5 s";
  EXPECT_FALSE(hook->is_abandoned());
  EXPECT_FALSE(cluster->opened());
}

}  // namespace timeline_tests
}  // namespace
}  // namespace qel
