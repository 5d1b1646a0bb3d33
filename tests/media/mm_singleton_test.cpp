#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/progress_base.h"
#include "log/log_group.h"
#include "media/mm_singleton.h"
#include "media/mm_streams.h"
#include "media/mm_streams_list.h"
#include "mm_file_fixture.h"

namespace qel {
namespace {

using test::file_fixture;
using test::make_file;
using test::private_copy;

// The cache file a file's monotonizer names.
std::string cache_file_of(const TMMSingleton& file) {
  return qelmsl_cache_folder() + "/" + file.monotonizer()->hash_string() + ".qelmsl";
}

TEST(FileSingleton, OpensEveryFormatWithItsDuration) {
  struct TCase {
    const char* name;
    int video_streams, audio_streams;
    double frame;  // one frame (video) or a margin for audio only
  };
  const std::vector<TCase> cases = {
      {"av.mp4", 1, 1, 0.1}, {"av.mkv", 1, 1, 0.1}, {"av.ts", 1, 1, 0.1},
      {"av.mpg", 1, 1, 0.1}, {"av.avi", 1, 1, 0.1}, {"a.wav", 0, 1, 0.1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = make_file("file://" + file_fixture(c.name));
    ASSERT_NE(file->protocol(), nullptr);
    ASSERT_TRUE(file->open(false));
    EXPECT_TRUE(file->opened());
    EXPECT_NE(file->AVcontainer(), nullptr);
    EXPECT_EQ(file->has_video(), c.video_streams > 0);
    EXPECT_TRUE(file->has_audio());
    EXPECT_FALSE(file->has_subtitle());
    EXPECT_NEAR(file->duration(), test::probed_duration(c.name), c.frame);
    const IMultimediaStreamListPtr list = file->streams();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count_by_type(AVMEDIA_TYPE_VIDEO, false), c.video_streams);
    EXPECT_EQ(list->count_by_type(AVMEDIA_TYPE_AUDIO, false), c.audio_streams);
    // The defaults are selected.
    if (c.video_streams > 0) {
      EXPECT_NE(list->GetSelected(AVMEDIA_TYPE_VIDEO), nullptr);
    }
    EXPECT_NE(list->GetSelected(AVMEDIA_TYPE_AUDIO), nullptr);
    EXPECT_EQ(file->enum_avstream([](Tavstream_container& container) { EXPECT_TRUE(container.valid); }, -1),
              c.video_streams + c.audio_streams);
    EXPECT_EQ(file->enum_avstream({}, AVMEDIA_TYPE_VIDEO), c.video_streams);
    EXPECT_EQ(file->enabled_streams_count(), c.video_streams + c.audio_streams);
    EXPECT_TRUE(file->open(false)) << "an open file stays open";

    file->close(true);
    EXPECT_FALSE(file->opened());
    EXPECT_EQ(file->AVcontext(), nullptr);
    EXPECT_EQ(list->GetCount(), 0) << "close(true) takes the file's streams out of the list";
  }
}

TEST(FileSingleton, ClosedFileKeepsItsContainersUntilCleared) {
  auto file = make_file(file_fixture("av.mkv"));
  ASSERT_TRUE(file->open(false));
  const IMultimediaStreamListPtr list = file->streams();
  ASSERT_EQ(list->GetCount(), 2);
  file->close(false);
  EXPECT_EQ(list->GetCount(), 2);
  // Reopening finds the same logical streams again.
  ASSERT_TRUE(file->open(false));
  EXPECT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->Getstream_by_index(0)->av_stream_count(), 1);
  file->close(false);
  file->Clear();
  EXPECT_EQ(list->GetCount(), 0);
}

TEST(FileSingleton, RefusesWhatItCannotOpen) {
  test::TTestLogRoot root;
  const ILogGroupRef group = root.new_group("file");

  auto missing = TMMSingleton::Create();
  missing->set_log_group(group);
  missing->set_control(test::fixture_dir() + "/no such file.mkv");
  EXPECT_EQ(missing->protocol(), nullptr);
  EXPECT_FALSE(missing->open(false));
  EXPECT_FALSE(missing->opened());
  EXPECT_EQ(missing->find_input_format(32768), nullptr);
  const std::string report = missing->log_generate_report(false);
  EXPECT_NE(report.find("can't find protocol for"), std::string::npos) << report;

  // Bytes no demuxer takes.
  const std::string junk = test::fixture_dir() + "/junk.bin";
  {
    std::ofstream out(junk, std::ios::binary);
    for (int i = 0; i < 100000; ++i) out.put(static_cast<char>((i * 7919) >> 3));
  }
  auto unknown = make_file(junk);
  EXPECT_FALSE(unknown->open(false));
  EXPECT_FALSE(unknown->opened());
  EXPECT_EQ(unknown->AVcontext(), nullptr);
}

TEST(FileSingleton, ProbesFurtherWhenTheStartTellsNothing) {
  // A transport stream behind 64 KiB of zeros, under a name without a hint.
  const std::string path = test::fixture_dir() + "/late_start.bin";
  {
    std::ifstream in(file_fixture("av.ts"), std::ios::binary);
    std::ofstream out(path, std::ios::binary);
    const std::string zeros(65536, '\0');
    out << zeros << in.rdbuf();
  }
  auto file = make_file(path);
  ASSERT_NE(file->protocol(), nullptr);
  EXPECT_EQ(file->find_input_format(32768), nullptr);
  const AVInputFormat* found = file->find_input_format(3276800);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->name, "mpegts");
  ASSERT_TRUE(file->open(false));
  EXPECT_EQ(file->AVcontainer(), found);
  EXPECT_TRUE(file->has_video());
  file->close(true);
}

TEST(FileSingleton, PropertiesAndOverrides) {
  auto file = make_file(file_fixture("av.mkv"));
  EXPECT_TRUE(file->Setplay_situation(3, 1));
  EXPECT_EQ(file->play_position_X(), 3);
  EXPECT_EQ(file->play_position_Y(), 1);
  EXPECT_EQ(file->Hash().size(), 32u);

  TStringList overrides;
  overrides.Add("disposition=1");
  overrides.Add("disposition=2");
  overrides.Add("disposition=4");  // more lines than streams: ignored
  file->set_AVstream_override(&overrides);
  ASSERT_TRUE(file->open(false));
  EXPECT_EQ(file->AVcontext()->streams[0]->disposition, 1);
  EXPECT_EQ(file->AVcontext()->streams[1]->disposition, 2);
  EXPECT_DOUBLE_EQ(file->playback_rate(), 1);
  EXPECT_DOUBLE_EQ(file->packet_ts(), 0);
  EXPECT_FALSE(file->eof_reached());

  // Play positions do not change while the file is open.
  EXPECT_FALSE(file->Setplay_situation(5, 5));
  file->set_play_position_X(7);
  EXPECT_EQ(file->play_position_X(), 3);

  std::string value = "x";
  EXPECT_TRUE(file->read_meta("ENCODER", value));
  EXPECT_FALSE(value.empty());
  EXPECT_FALSE(file->read_meta("no such key", value));
  EXPECT_TRUE(file->avstream_readfield("0.codecpar.width", value));
  EXPECT_EQ(value, "160");
  EXPECT_TRUE(file->avstream_writefield("1.disposition", "8"));
  EXPECT_EQ(file->AVcontext()->streams[1]->disposition, 8);
  EXPECT_FALSE(file->avstream_readfield("9.index", value));
  EXPECT_FALSE(file->avstream_readfield("codecpar.width", value));

  EXPECT_EQ(file->av_chapter_count(), 0);
  const AVChapter none = file->getav_chapter(-1);
  EXPECT_EQ(none.id, 0);
  EXPECT_EQ(none.start, 0);
  EXPECT_EQ(none.metadata, nullptr);

  const double own = file->duration();
  file->set_duration(42.5);
  EXPECT_DOUBLE_EQ(file->duration(), 42.5);
  file->set_duration(0);
  EXPECT_DOUBLE_EQ(file->duration(), own);

  test::TTestLogRoot root;
  const ILogGroupRef group = root.new_group("details");
  file->LogDetails(group, "The file");
  const std::string text = group->print(nullptr, 0, "", true, true);
  for (const char* line : {"Scheme: ", "Name: av", "Duration: 0:00:20", "File size: ", "Video streams"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  file->close(true);
  EXPECT_FALSE(file->read_meta("ENCODER", value));
  EXPECT_FALSE(file->avstream_readfield("0.index", value));
}

TEST(FileSingleton, ReplacingTheStreamListMovesTheStreams) {
  auto file = make_file(file_fixture("av.mkv"));
  ASSERT_TRUE(file->open(false));
  const IMultimediaStreamListPtr old_list = file->streams();
  auto new_list = std::make_shared<TMultimediaStreamList>();
  file->set_streams(new_list);
  EXPECT_EQ(old_list->GetCount(), 0);
  EXPECT_EQ(new_list->GetCount(), 2);
  EXPECT_EQ(new_list->Getstream_by_avstream(file->AVcontext()->streams[0])->codec_type(), AVMEDIA_TYPE_VIDEO);
  file->close(true);
  EXPECT_EQ(new_list->GetCount(), 0);
}

TEST(FileSingleton, TransportAndProgramStreamsAreParsedOnceThroughTheCache) {
  if (!test::have_tool("python3")) GTEST_SKIP() << "python3 missing";
  for (const char* name : {"av.ts", "av.mpg"}) {
    SCOPED_TRACE(name);
    const std::string path = private_copy(name, std::string("clip") + std::filesystem::path(name).extension().string());
    auto first = make_file(path);
    ASSERT_TRUE(first->open(false));
    EXPECT_FALSE(first->monotonizer()->Completed());
    ASSERT_TRUE(first->StartParse());
    EXPECT_TRUE(first->opened()) << "the parse reopens an open file";
    EXPECT_TRUE(first->monotonizer()->Completed()) << "reopened through the cache it wrote";
    const std::string cache = cache_file_of(*first);
    ASSERT_TRUE(std::filesystem::exists(cache)) << cache;
    EXPECT_EQ(cache.rfind(test::private_cache_home() + "/Qel/qelmsl/", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(path + ".qelmsl")) << "nothing beside the media";
    EXPECT_NEAR(first->duration(), test::probed_duration(name), 0.1);

    // Python reads the block's header: the tag, version 0.5 and the file size.
    const std::string header = test::run_tool(
        "python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(96); "
        "t,a,b,n,s,u,f=struct.unpack_from('<18sBBiqqq',d); print(t.decode(),a,b,f)\" " +
        test::quoted(cache));
    EXPECT_EQ(header, "MONOTONIC SECTIONS 0 5 " + std::to_string(std::filesystem::file_size(path)) + "\n");
    first->close(true);

    auto second = make_file(path);
    ASSERT_TRUE(second->open(false));
    EXPECT_TRUE(second->monotonizer()->Completed()) << "the cache was taken at opening";
    EXPECT_NEAR(second->duration(), test::probed_duration(name), 0.1);
    EXPECT_TRUE(second->StartParse());
    EXPECT_DOUBLE_EQ(second->read_packet_time(), 0) << "no packet was read";
    second->close(true);

    // A file changed in place (same size, new time) is parsed again.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::hours(30));
    auto third = make_file(path);
    ASSERT_TRUE(third->open(false));
    EXPECT_FALSE(third->monotonizer()->Completed());
    EXPECT_NE(cache_file_of(*third), cache);
    EXPECT_TRUE(third->StartParse());
    EXPECT_TRUE(third->monotonizer()->Completed());
    EXPECT_TRUE(std::filesystem::exists(cache_file_of(*third)));
    third->close(true);
  }
}

TEST(FileSingleton, StartParseDecidesByDurationAndExtension) {
  struct TCase {
    const char* as;
    bool parsed;
  };
  const std::vector<TCase> cases = {
      {"clip.mkv", false},  // 20 s of a container with a reliable duration
      {"clip.MPG", true},   // compared in lower case
      {"clip.m2", true},    // a part of ".m2ts" is enough
      {"clip", false},      // no extension never matches
      {"clip.", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.as);
    auto file = make_file(private_copy("av.mkv", c.as));
    ASSERT_TRUE(file->open(false));
    EXPECT_TRUE(file->StartParse());
    EXPECT_EQ(file->monotonizer()->Completed(), c.parsed);
    file->close(true);
  }
}

// Records what a section parse tells; stops after stop_after packets when set.
class TRecordingParse : public ISectionParseNotify, public IRawPacketReadNotify {
 public:
  int stop_after = 0;
  int packets = 0, sections = 0, ends = 0, raw = 0;
  int64_t total = 0, last_position = 0;
  bool completed = false;
  void parse_packet(const IMMSingletonPtr& file, const IMultimediaStreamPtr& stream, TMonotonicSlice* slice,
                    double, double, int64_t position, int64_t byte_total, bool& stop) override {
    EXPECT_NE(file, nullptr);
    EXPECT_NE(stream, nullptr);
    EXPECT_NE(slice, nullptr);
    EXPECT_GE(position, last_position);
    last_position = position;
    total = byte_total;
    ++packets;
    if (stop_after > 0 && packets >= stop_after) stop = true;
  }
  void parse_new_section(const IMMSingletonPtr&, TMonotonizer&, TMonotonicSlice& slice) override {
    EXPECT_TRUE(slice.ready());
    ++sections;
  }
  void parse_end(const IMMSingletonPtr&, TMonotonizer&, bool& done) override {
    ++ends;
    completed = done;
  }
  void raw_packet(const IMMSingletonPtr&, const AVPacket* packet, const AVStream* stream) override {
    EXPECT_EQ(packet->stream_index, stream->index);
    ++raw;
  }
};

TEST(FileSingleton, SectionParseTellsItsNotifiersAndWritesOnlyComplete) {
  const std::string path = private_copy("joined.ts", "joined.ts");
  auto file = make_file(path);
  test::TTestLogRoot root;
  const ILogGroupRef group = root.new_group("parse");
  file->set_log_group(group);
  ASSERT_TRUE(file->open(false));

  auto stopped = std::make_shared<TRecordingParse>();
  stopped->stop_after = 20;
  EXPECT_TRUE(file->parse_sections(stopped, stopped)) << "an incomplete parse answers whether the file opened";
  EXPECT_EQ(stopped->packets, 20);
  EXPECT_EQ(stopped->ends, 1);
  EXPECT_FALSE(stopped->completed);
  EXPECT_GE(stopped->raw, 20);
  EXPECT_FALSE(std::filesystem::exists(cache_file_of(*file))) << "an incomplete parse writes no cache";
  EXPECT_TRUE(file->opened());

  auto full = std::make_shared<TRecordingParse>();
  EXPECT_TRUE(file->parse_sections(full, nullptr));
  EXPECT_TRUE(full->completed);
  EXPECT_GE(full->sections, 2) << "two joined streams make two sections";
  EXPECT_EQ(full->total, static_cast<int64_t>(std::filesystem::file_size(path)));
  EXPECT_GT(full->last_position, full->total / 2);
  EXPECT_TRUE(std::filesystem::exists(cache_file_of(*file)));
  EXPECT_NEAR(file->duration(), 2 * test::probed_duration("av.ts"), 0.25);
  const std::string report = file->log_generate_report(false);
  EXPECT_NE(report.find("Parsed new section for stream"), std::string::npos) << report;

  // A complete monotonizer only saves again.
  auto again = std::make_shared<TRecordingParse>();
  EXPECT_TRUE(file->parse_sections(again, nullptr));
  EXPECT_EQ(again->packets, 0);
  EXPECT_TRUE(again->completed);
  file->close(true);

  // Explicit cache files.
  const std::string named = test::fixture_dir() + "/sub/named.qelmsl";
  auto other = make_file(path);
  ASSERT_TRUE(other->open(false));
  EXPECT_TRUE(other->monotonizer()->Completed());
  EXPECT_TRUE(other->save_qelmsl(named));
  EXPECT_TRUE(other->load_qelmsl(named));
  EXPECT_FALSE(other->load_qelmsl(test::fixture_dir() + "/missing.qelmsl"));
  other->close(true);
}

// A progress display that follows a section parse and cancels it after
// cancel_after packets (0: never).
class TParseDisplay : public IprogressForm, public ISectionParseNotify {
 public:
  int cancel_after = 0;
  int packets = 0;
  bool ended = false;
  void attach_progress(const IprogressDisplayAdapterInstancePtr&) override {}
  void detach_progress(const IprogressDisplayAdapterInstance*, ECancelType) override {}
  void parse_packet(const IMMSingletonPtr&, const IMultimediaStreamPtr&, TMonotonicSlice*, double, double, int64_t,
                    int64_t, bool& stop) override {
    if (++packets == cancel_after) {
      IProgressInstancePtr progress;
      if (get_current_progress(progress)) progress->cancel_progress(true);
      stop = true;
    }
  }
  void parse_new_section(const IMMSingletonPtr&, TMonotonizer&, TMonotonicSlice&) override {}
  void parse_end(const IMMSingletonPtr&, TMonotonizer&, bool&) override { ended = true; }
};

TEST(FileSingleton, StartParseShowsItsProgressAndCanBeCancelled) {
  test::TTestLogRoot root;
  for (const int cancel_after : {0, 30}) {
    SCOPED_TRACE(cancel_after);
    auto display = std::make_shared<TParseDisplay>();
    display->cancel_after = cancel_after;
    get_progress_manager()->set_display_adapter(display);
    auto file = make_file(private_copy("av.ts", "progress.ts"));
    const ILogGroupRef group = root.new_group("progress");
    file->set_log_group(group);
    file->set_allow_progress(true);
    ASSERT_TRUE(file->open(false));
    EXPECT_EQ(file->StartParse(), cancel_after == 0);
    EXPECT_TRUE(display->ended) << "the display was the parse's notifier";
    EXPECT_EQ(file->monotonizer()->Completed(), cancel_after == 0);
    const std::string report = file->log_generate_report(false);
    EXPECT_NE(report.find(cancel_after == 0 ? "parsed successfully" : "Parsing cancelled by user"), std::string::npos)
        << report;
    file->close(true);
    get_progress_manager()->set_display_adapter(nullptr);
  }
}

TEST(FileSingleton, ForeignOrDamagedCacheIsIgnored) {
  const std::string path = private_copy("av.ts", "damaged.ts");
  auto file = make_file(path);
  ASSERT_TRUE(file->open(false));
  ASSERT_TRUE(file->StartParse());
  const std::string cache = cache_file_of(*file);
  file->close(true);
  ASSERT_TRUE(std::filesystem::exists(cache));

  // Cut the slices off: the header still names this very file.
  std::filesystem::resize_file(cache, 120);
  auto cut = make_file(path);
  ASSERT_TRUE(cut->open(false));
  EXPECT_FALSE(cut->monotonizer()->Completed());
  // The file still reads to its end with repaired time stamps.
  const test::TReadPackets read = test::read_all_packets(*cut);
  EXPECT_GT(read.count, 300);
  EXPECT_TRUE(cut->eof_reached());
  cut->close(true);

  // Another file's cache under this file's name.
  std::filesystem::copy_file(file_fixture("durations.txt"), cache, std::filesystem::copy_options::overwrite_existing);
  auto foreign = make_file(path);
  ASSERT_TRUE(foreign->open(false));
  EXPECT_FALSE(foreign->monotonizer()->Completed());
  foreign->close(true);
}

}  // namespace
}  // namespace qel
