// Clusters on hand-made files: the play queue's lock, saved stream states,
// block durations by rule, start times and play positions, durations with
// sections, opening and closing with a busy queue or a busy reader, the
// MicroDVD timing fix, aspect and frame rate, logging and timings.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "log/log_group.h"
#include "mm_cluster_fakes.h"
#include "mm_file_fixture.h"

namespace qel {
namespace {

using test::fake_file;
using test::TClusterFakeFile;
using test::TFakeStreamSpec;

constexpr double kUnsetTime = std::numeric_limits<double>::quiet_NaN();
const TFakeStreamSpec kVideo{AVMEDIA_TYPE_VIDEO};
const TFakeStreamSpec kAudio{AVMEDIA_TYPE_AUDIO};
const TFakeStreamSpec kText{AVMEDIA_TYPE_SUBTITLE};
const TFakeStreamSpec kCover{AVMEDIA_TYPE_VIDEO, true};

TMMGroupPtr cluster_block(TMMCluster& cluster, int index) {
  auto blocks = cluster.GetEnumerator();
  for (int i = 0; blocks->MoveNext(); ++i)
    if (i == index) return std::dynamic_pointer_cast<TMMGroup>(blocks->GetCurrent());
  return nullptr;
}

// A source over fake files, one block per inner list; the files' streams are
// placed in its stream list.
std::shared_ptr<TMMCluster> fake_source(const std::vector<std::vector<std::shared_ptr<TClusterFakeFile>>>& blocks) {
  auto cluster = TMMCluster::Create();
  cluster->set_allow_progress(false);
  for (size_t x = 0; x < blocks.size(); ++x)
    for (const auto& file : blocks[x]) {
      EXPECT_GE(cluster->Add_file(file, static_cast<int32_t>(x), kUnsetTime), 0);
      test::register_fake_streams(*cluster, *file);
    }
  return cluster;
}

// ---------------------------------------------------------------------------

TEST(ClusterPlayQueue, ListOperationsAndTheBoundedWait) {
  TTryLockedThreadList<int> list;
  for (int v : {1, 2, 3, 2, 4}) list.Add(v);
  list.Remove(2);
  list.RemoveItem(4, TListDirection::FromEnd);
  list.Add(2);
  list.RemoveItem(2, TListDirection::FromEnd);
  std::vector<int>* items = nullptr;
  ASSERT_TRUE(list.TryLock(items));
  EXPECT_EQ(*items, (std::vector<int>{1, 3, 2}));
  list.UnlockList();
  EXPECT_EQ(list.Count(), 3);

  // Held by another thread: readers give up after about 200 ms.
  test::TLatch held, done;
  std::thread holder([&] {
    std::vector<int>* mine = nullptr;
    ASSERT_TRUE(list.TryLock(mine));
    held.set();
    done.wait();
    list.UnlockList();
  });
  held.wait();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(list.TryLock(items));
  EXPECT_EQ(items, nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(390));
  done.set();
  holder.join();
  EXPECT_EQ(list.Count(), 3);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(ClusterStreamStates, RestorePutsBackWhatWasSaved) {
  auto file = fake_file("states", 10, {kVideo, kAudio});
  auto video = std::make_shared<TMultimediaStream>(file->stream(0));
  auto audio = std::make_shared<TMultimediaStream>(file->stream(1));
  video->set_need_decode(true);
  video->set_internal_filtering(false);
  audio->set_need_decode(false);
  audio->set_internal_filtering(true);
  TStreamMicroStateList states;
  const TStreamMicroState& saved = states.AddState(video);
  EXPECT_TRUE(saved.NeedDecode);
  EXPECT_FALSE(saved.InternalFiltering);
  states.AddState(audio);
  EXPECT_EQ(states.Count(), 2);
  for (const auto& s : {video, audio}) {
    s->set_need_decode(!s->need_decode());
    s->set_internal_filtering(!s->internal_filtering());
  }
  states.Restore();
  EXPECT_TRUE(video->need_decode());
  EXPECT_FALSE(video->internal_filtering());
  EXPECT_FALSE(audio->need_decode());
  EXPECT_TRUE(audio->internal_filtering());
}

// ---------------------------------------------------------------------------
// Block durations

struct TDurationCase {
  const char* what;
  EDurationCalculationMode mode;
  std::vector<std::pair<double, std::vector<TFakeStreamSpec>>> files;
  double duration;
  EDurationCalculationMode mode_after;
};

TEST(ClusterBlockDuration, RulesAndTheirFallbacks) {
  const double largest = std::numeric_limits<double>::max();
  const std::vector<TDurationCase> cases = {
      {"video file and a longer audio file", dcmPriorityVideoLongest, {{100, {kVideo}}, {120, {kAudio}}}, 100,
       dcmPriorityVideoLongest},
      {"audio only falls back to audio (the first)", dcmPriorityVideoLongest, {{120, {kAudio}}, {90, {kAudio}}}, 120,
       dcmPriorityAudioLongest},
      {"audio first, video as fallback", dcmPriorityAudioLongest, {{80, {kVideo}}}, 80, dcmPriorityVideoLongest},
      {"neither kind: the longest of all", dcmPriorityVideoLongest, {{30, {kText}}, {45, {kText}}}, 45,
       dcmPriorityNoneLongest},
      {"a cover picture is no video", dcmPriorityVideoLongest, {{300, {kCover}}, {120, {kAudio}}}, 120,
       dcmPriorityAudioLongest},
      {"shortest video", dcmPriorityVideoShortest, {{100, {kVideo}}, {80, {kVideo}}}, 80, dcmPriorityVideoShortest},
      {"shortest audio falls back to video", dcmPriorityAudioShortest, {{100, {kVideo}}, {70, {kText}}}, 100,
       dcmPriorityVideoShortest},
      {"shortest of neither kind", dcmPriorityVideoShortest, {{50, {kText}}, {20, {kText}}}, 20,
       dcmPriorityNoneShortest},
      {"both kinds: the first file with either", dcmPriorityAudioVideoLongest,
       {{50, {kText}}, {70, {kAudio}}, {90, {kVideo}}}, 70, dcmPriorityAudioVideoLongest},
      {"both kinds, none: longest of all", dcmPriorityAudioVideoLongest, {{50, {kText}}, {60, {kText}}}, 60,
       dcmPriorityNoneLongest},
      {"both kinds shortest, none: shortest of all", dcmPriorityAudioVideoShortest, {{50, {kText}}, {60, {kText}}},
       50, dcmPriorityNoneShortest},
      {"longest of all", dcmPriorityNoneLongest, {{50, {kVideo}}, {60, {kAudio}}}, 60, dcmPriorityNoneLongest},
      {"shortest of all skips what has no length", dcmPriorityNoneShortest, {{0, {kVideo}}, {60, {kAudio}}}, 60,
       dcmPriorityNoneShortest},
      {"shortest of all, nothing: the largest double", dcmPriorityNoneShortest, {{0, {kVideo}}}, largest,
       dcmPriorityNoneShortest},
  };
  for (const TDurationCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::shared_ptr<TClusterFakeFile>> files;
    for (const auto& [seconds, specs] : c.files) files.push_back(fake_file("f", seconds, specs));
    auto cluster = fake_source({files});
    const TMMGroupPtr block = cluster_block(*cluster, 0);
    block->set_duration_calculation_mode(c.mode);
    ASSERT_TRUE(cluster->open(false));
    EXPECT_EQ(block->duration(), c.duration);
    EXPECT_EQ(block->duration_calculation_mode(), c.mode_after);
    // A rule that moved stays where it went.
    EXPECT_EQ(block->duration(), c.duration);
    EXPECT_EQ(block->duration_calculation_mode(), c.mode_after);
  }
  {
    SCOPED_TRACE("unknown");
    auto cluster = fake_source({{fake_file("f", 10, {kVideo})}});
    cluster_block(*cluster, 0)->set_duration_calculation_mode(dcmUnknown);
    ASSERT_TRUE(cluster->open(false));
    EXPECT_TRUE(std::isnan(cluster_block(*cluster, 0)->duration()));
  }
}

TEST(ClusterBlockDuration, AskingBeforeOpeningLeavesTheRuleAlone) {
  auto video = fake_file("v", 100, {kVideo});
  auto cluster = fake_source({{video, fake_file("a", 120, {kAudio})}});
  const TMMGroupPtr block = cluster_block(*cluster, 0);
  // Closed: no stream of any kind can be seen; the longest of all answers.
  EXPECT_EQ(block->duration(), 120);
  EXPECT_EQ(block->duration_calculation_mode(), dcmPriorityVideoLongest);
  ASSERT_TRUE(cluster->open(false));
  EXPECT_EQ(block->duration(), 100);
  block->Clear();
  EXPECT_EQ(block->Count(), 0);
  EXPECT_EQ(block->duration_calculation_mode(), kDefaultDurationCalculationMode);
}

// ---------------------------------------------------------------------------
// Blocks, play positions, start times, durations

TEST(ClusterBlocks, PlayPositionsStartTimesAndDurations) {
  auto a = fake_file("a", 100, {kVideo});
  auto b1 = fake_file("b1", 50, {kVideo});
  auto b2 = fake_file("b2", 60, {kAudio});
  auto c = fake_file("c", 30, {kVideo});
  auto cluster = fake_source({{a}, {b1, b2}, {c}});
  EXPECT_EQ(cluster->group_count(), 3);
  for (const auto& [file, x, y] : std::vector<std::tuple<std::shared_ptr<TClusterFakeFile>, int, int>>{
           {a, 0, 0}, {b1, 1, 0}, {b2, 1, 1}, {c, 2, 0}}) {
    EXPECT_EQ(file->play_position_X(), x) << file->control();
    EXPECT_EQ(file->play_position_Y(), y) << file->control();
    EXPECT_EQ(file->OwnerGroup(), cluster_block(*cluster, x)) << file->control();
  }
  EXPECT_EQ(cluster->Remove_file(b2), -1);
  EXPECT_EQ(cluster->Remove_file(1, 1), -1);
  EXPECT_EQ(cluster_block(*cluster, 1)->control_list(), (std::vector<std::string>{"b1", "b2"}));
  EXPECT_EQ(cluster->first_MM_Singleton(), a);
  EXPECT_EQ(cluster_block(*cluster, 0)->next(), cluster_block(*cluster, 1));
  EXPECT_EQ(cluster_block(*cluster, 0)->prev(), nullptr);
  EXPECT_EQ(cluster_block(*cluster, 2)->next(), nullptr);

  ASSERT_TRUE(cluster->open(false));
  EXPECT_EQ(cluster->play_position_X(), 0) << "reading starts at the first block";
  EXPECT_EQ(cluster_block(*cluster, 0)->time_ofs(), 0);
  EXPECT_EQ(cluster_block(*cluster, 1)->time_ofs(), 100);
  EXPECT_EQ(cluster_block(*cluster, 2)->time_ofs(), 150);
  EXPECT_EQ(cluster->duration(), 180);

  // A longer file in the first block moves the later starts.
  cluster_block(*cluster, 0)->set_duration_calculation_mode(dcmPriorityNoneLongest);
  auto longer = fake_file("longer", 130, {kVideo});
  test::register_fake_streams(*cluster, *longer);
  EXPECT_EQ(cluster->Add_file(longer, TPlayPosition{0, 7}, kUnsetTime), 1);
  EXPECT_TRUE(longer->opened()) << "added to an open source: opened";
  EXPECT_EQ(cluster_block(*cluster, 1)->time_ofs(), 130);
  EXPECT_EQ(cluster_block(*cluster, 2)->time_ofs(), 180);
  EXPECT_EQ(cluster->computed_duration(), 210);

  // Kept sections bound the duration; a forced duration replaces it.
  cluster->sections()->AddSection(0, 50, skKeep);
  cluster->sections()->AddSection(50, 100, skCut);
  cluster->sections()->AddSection(100, 130, skKeep);
  EXPECT_EQ(cluster->duration(), 80);
  cluster->set_forced_duration(33);
  EXPECT_EQ(cluster->duration(), 33);
  cluster->set_forced_duration(0);
  EXPECT_EQ(cluster->duration(), 80);
}

TEST(ClusterBlocks, AbandonedOrBusySourcesRefuseFiles) {
  auto cluster = fake_source({{fake_file("a", 10, {kVideo})}});
  auto hook = std::make_shared<test::TTestAbandon>();
  cluster->set_abandoner(hook);
  hook->do_abandon();
  EXPECT_EQ(cluster->Add_file(fake_file("b", 10, {kVideo}), 0, kUnsetTime), -1);
  hook->reset_abandon();
  EXPECT_EQ(cluster->Add_file(nullptr, 0, kUnsetTime), -1);

  test::TLatch held, done;
  std::thread holder([&] {
    auto walk = cluster->GetEnumerator();  // holds the play queue
    held.set();
    done.wait();
  });
  held.wait();
  EXPECT_EQ(cluster->Add_file(fake_file("c", 10, {kVideo}), 0, kUnsetTime), -1);
  EXPECT_EQ(cluster->group_count(), 0) << "a queue busy beyond 200 ms counts nothing";
  EXPECT_THROW(cluster->first_MM_Singleton(), EMMClusterError);
  EXPECT_EQ(cluster->Hash(), "") << "no key is made (and kept) without the blocks";
  done.set();
  holder.join();
  EXPECT_EQ(cluster->group_count(), 1);
}

// ---------------------------------------------------------------------------
// Opening and closing

TEST(ClusterOpenClose, EmptyAbandonedAndRepeatedOpenings) {
  auto empty = TMMCluster::Create();
  EXPECT_FALSE(empty->open(false));
  EXPECT_EQ(empty->state(), DECSTAT_CLOSED);
  EXPECT_FALSE(empty->opened());

  auto a = fake_file("a", 10, {kVideo});
  auto cluster = fake_source({{a}});
  auto hook = std::make_shared<test::TTestAbandon>();
  cluster->set_abandoner(hook);
  hook->do_abandon();
  EXPECT_FALSE(cluster->open(false));
  EXPECT_FALSE(a->opened()) << "abandoned before the first block";
  EXPECT_EQ(cluster->state(), DECSTAT_CLOSED);
  hook->reset_abandon();

  ASSERT_TRUE(cluster->open(false));
  EXPECT_EQ(cluster->state(), DECSTAT_READY);
  EXPECT_TRUE(cluster->open(false)) << "already open";
  EXPECT_TRUE(cluster->close(false));
  EXPECT_FALSE(a->opened());
  EXPECT_EQ(cluster->state(), DECSTAT_CLOSED);
  EXPECT_EQ(hook->abandons.load(), 2) << "closing tells the hook";
  EXPECT_EQ(hook->resets.load(), 2) << "and resets it";
  EXPECT_FALSE(hook->is_abandoned());

  // A block that fails to open leaves the later ones closed.
  auto bad = fake_file("bad", 10, {kVideo});
  bad->fail_open = true;
  auto after = fake_file("after", 10, {kVideo});
  auto failing = fake_source({{bad}, {after}});
  EXPECT_FALSE(failing->open(false));
  EXPECT_FALSE(after->opened());
  EXPECT_FALSE(failing->opened());
}

TEST(ClusterOpenClose, ABusyPlayQueueLeavesTheSourceOpenForALaterClose) {
  auto a = fake_file("a", 10, {kVideo});
  auto b = fake_file("b", 10, {kVideo});
  auto cluster = fake_source({{a}, {b}});
  ASSERT_TRUE(cluster->open(false));

  test::TLatch held, done;
  std::thread holder([&] {
    auto walk = cluster->GetEnumerator();
    held.set();
    done.wait();
  });
  held.wait();
  EXPECT_FALSE(cluster->close(true));
  EXPECT_TRUE(cluster->opened()) << "its files are still open";
  EXPECT_EQ(cluster->state(), DECSTAT_READY);
  EXPECT_EQ(a->closes.load(), 0);
  EXPECT_EQ(cluster->seek(5), DECSTAT_ERROR) << "a seek that could not take the queue moved nothing";
  EXPECT_EQ(cluster->state(), DECSTAT_READY);
  done.set();
  holder.join();

  EXPECT_TRUE(cluster->close(true));
  EXPECT_FALSE(cluster->opened());
  EXPECT_FALSE(a->opened());
  EXPECT_FALSE(b->opened()) << "every block is closed";
  EXPECT_EQ(cluster->seek(5), DECSTAT_CLOSED);
}

TEST(ClusterOpenClose, CloseWaitsForAReaderThatHonoursTheHookAndRefusesOneWithout) {
  auto a = fake_file("a", 10, {kVideo});
  auto cluster = fake_source({{a}});
  ASSERT_TRUE(cluster->open(false));
  auto hook = std::make_shared<test::TTestAbandon>();

  // The reader sits in the file until it is asked to give up.
  test::TLatch reading;
  std::atomic<bool> release{false};
  a->while_reading = [&] {
    reading.set();
    while (!release.load() && !hook->is_abandoned()) std::this_thread::yield();
  };
  std::thread reader([&] {
    AVPacket* packet = nullptr;
    AVStream* stream = nullptr;
    IMultimediaStreamPtr logical;
    EXPECT_FALSE(cluster->read_packet(packet, stream, logical));
  });
  reading.wait();
  EXPECT_THROW(cluster->close(false), EMMClusterError) << "without a hook: one try";
  EXPECT_TRUE(cluster->opened());
  release.store(true);
  reader.join();

  release.store(false);
  cluster->set_abandoner(hook);
  test::TLatch reading_again;
  a->while_reading = [&] {
    reading_again.set();
    while (!hook->is_abandoned()) std::this_thread::yield();
  };
  std::thread second([&] {
    AVPacket* packet = nullptr;
    AVStream* stream = nullptr;
    IMultimediaStreamPtr logical;
    EXPECT_FALSE(cluster->read_packet(packet, stream, logical));
  });
  reading_again.wait();
  EXPECT_TRUE(cluster->close(false));
  second.join();
  EXPECT_FALSE(cluster->opened());
  EXPECT_FALSE(hook->is_abandoned()) << "reset after closing";
}

TEST(ClusterOpenClose, AFileThatRaisesOnClosingNeverLeavesTheDestructor) {
  auto a = fake_file("a", 10, {kVideo});
  a->throw_on_close = true;
  auto cluster = fake_source({{a}});
  ASSERT_TRUE(cluster->open(false));
  EXPECT_THROW(cluster->close(false), std::runtime_error);
  EXPECT_FALSE(cluster->opened()) << "marked closed all the same";
  ASSERT_TRUE(cluster->open(false));
  EXPECT_NO_THROW(cluster.reset());
  EXPECT_GE(a->closes.load(), 2);
}

// ---------------------------------------------------------------------------
// What the streams tell

struct TMicroDvdCase {
  const char* what;
  AVRational video_time_base;
  AVRational video_rate;
  bool fps_defined;
  AVRational expected_time_base;
};

TEST(ClusterOpening, MicroDvdSubtitlesTakeTheVideosRateAndSize) {
  const std::vector<TMicroDvdCase> cases = {
      {"25 fps time base", {1, 25}, {25, 1}, false, {1, 25}},
      {"a 90 kHz time base: the frame rate", {1, 90000}, {30000, 1001}, false, {1001, 30000}},
      {"10 fps: no time base, only the size", {1, 10}, {10, 1}, false, {1, 1000}},
      {"fps_defined keeps its own", {1, 25}, {25, 1}, true, {1, 1000}},
  };
  for (const TMicroDvdCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = fake_file("m", 60, {kVideo, TFakeStreamSpec{AVMEDIA_TYPE_SUBTITLE, false, AV_CODEC_ID_MICRODVD}});
    AVStream* video = file->stream(0);
    AVStream* subtitle = file->stream(1);
    video->time_base = c.video_time_base;
    video->r_frame_rate = c.video_rate;
    video->codecpar->width = 320;
    video->codecpar->height = 240;
    if (c.fps_defined) av_dict_set(&subtitle->metadata, "fps_defined", "1", 0);
    auto cluster = fake_source({{file}});
    ASSERT_TRUE(cluster->open(false));
    EXPECT_EQ(subtitle->time_base.num, c.expected_time_base.num);
    EXPECT_EQ(subtitle->time_base.den, c.expected_time_base.den);
    EXPECT_EQ(subtitle->codecpar->width, 320);
    EXPECT_EQ(subtitle->codecpar->height, 240);
  }
}

TEST(ClusterOpening, AspectAndFrameRateComeFromARealVideoStream) {
  auto tiny = fake_file("tiny", 10, {kVideo});
  tiny->stream(0)->codecpar->width = 16;
  tiny->stream(0)->codecpar->height = 16;
  auto cluster = fake_source({{tiny}});
  EXPECT_EQ(cluster->aspect_ratio(), 0) << "16 x 16 is a placeholder";
  EXPECT_EQ(cluster->frame_rate(), 0);

  auto real = fake_file("real", 10, {kVideo});
  auto other = fake_source({{real}});
  EXPECT_NEAR(other->aspect_ratio(), 64.0 / 48.0, 1e-9);
  EXPECT_NEAR(other->frame_rate(), 25, 1e-9);
  EXPECT_EQ(other->video_audio_gap(), 0) << "no audio";
  EXPECT_EQ(other->timing_report(), "unknown") << "nothing read yet";
}

TEST(ClusterOpening, LogDetailsNamesEveryFileWithItsPlace) {
  auto cluster = fake_source({{fake_file("a", 10, {kVideo}), fake_file("b", 10, {kAudio})}, {fake_file("c", 5, {kVideo})}});
  test::TTestLogRoot root;
  const ILogGroupRef group = root.new_group("cluster");
  cluster->LogDetails(group);
  const std::string text = group->print(nullptr, 0, "", true, true);
  for (const char* line : {"Source #1 at playback position 0, 0", "Source #2 at playback position 0, 1",
                           "Source #3 at playback position 1, 0", "3 media file(s) in cluster"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST(ClusterOpening, CountersAndObjectsKeptByClass) {
  auto cluster = TMMCluster::Create();
  EXPECT_EQ(cluster->inc_outstanding(), 1);
  EXPECT_EQ(cluster->inc_outstanding(), 2);
  EXPECT_EQ(cluster->dec_outstanding(), 1);
  int kept = 7;
  cluster->store_instance(typeid(int), &kept);
  void* found = nullptr;
  ASSERT_TRUE(cluster->retrieve_instance(typeid(int), found));
  EXPECT_EQ(found, &kept);
  cluster->remove_instance(typeid(int));
  EXPECT_FALSE(cluster->retrieve_instance(typeid(int), found));
}

}  // namespace
}  // namespace qel
