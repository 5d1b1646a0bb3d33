#include "ffmpeg/ffmpeg_log_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "core/utf_convert.h"
#include "ffmpeg/ffmpeg_records.h"
#include "ffmpeg/ffmpeg_stream_io.h"
#include "ffmpeg_test_media.h"
#include "log/log_group.h"
#include "os/iostream_classes.h"
#include "os/main_dispatcher.h"

namespace qel {
namespace {

using namespace std::chrono_literals;

// A context of our own for FFmpeg's log: a class record at its start, a level
// offset and a parent, as FFmpeg's contexts have.
struct TFakeContext {
  const AVClass* cls = nullptr;
  int level_offset = 0;
  TFakeContext* parent = nullptr;
};

const char* fake_item_name(void* ctx) {
  return static_cast<TFakeContext*>(ctx)->parent ? "child" : "top";
}

AVClass make_class(const char* name, AVClassCategory category) {
  AVClass c{};
  c.class_name = name;
  c.item_name = fake_item_name;
  c.version = LIBAVUTIL_VERSION_INT;
  c.log_level_offset_offset = offsetof(TFakeContext, level_offset);
  c.parent_log_context_offset = offsetof(TFakeContext, parent);
  c.category = category;
  return c;
}

const AVClass decoder_class = make_class("fake_decoder", AV_CLASS_CATEGORY_DECODER);
const AVClass demuxer_class = make_class("fake_demuxer", AV_CLASS_CATEGORY_DEMUXER);

// Capture is on for every test here; a fresh session of the calling thread
// takes its lines and goes when the test ends.
class FFmpegLogCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    ffmpeg_log_manager()->start_ffmpeg_logging();
    session = ffmpeg_log_manager()->get_session(true);
  }
  void TearDown() override { ffmpeg_log_manager()->remove_session(session); }

  IFFmpegLogSessionPtr session;
};

class RecordingClient : public IFFmpegLogClient {
 public:
  void ffmpeg_log_received(const void* context, int32_t level, const std::string& text,
                           const TAVClassRecords&) override {
    std::lock_guard lock(m);
    lines.push_back({context, level, text});
  }
  struct TLine {
    const void* context;
    int32_t level;
    std::string text;
  };
  size_t count_of(const void* context) {
    std::lock_guard lock(m);
    size_t n = 0;
    for (const TLine& l : lines) n += l.context == context;
    return n;
  }
  std::mutex m;
  std::vector<TLine> lines;
};

class ThrowingClient : public IFFmpegLogClient {
 public:
  void ffmpeg_log_received(const void*, int32_t, const std::string&, const TAVClassRecords&) override {
    ++calls;
    throw std::runtime_error("client failure");
  }
  int calls = 0;
};

// ---------------------------------------------------------------------------
// Records and thresholds

TEST(FFmpegLogRecord, TextForms) {
  TFFmpegLogRecord r;
  r.timestamp = 1234567890;
  r.level = AV_LOG_ERROR;
  r.log_text = "  error while decoding MB 4 5\n";
  r.AVClassList.push_back({"AVCodecContext", "h264", nullptr, 0, AV_CLASS_CATEGORY_DECODER});
  EXPECT_EQ(r.AsString("", true, true), "1234567890-[  ERROR][DECODER-h264]error while decoding MB 4 5");
  EXPECT_EQ(r.AsString("[FFmpeg]", false, false), "[FFmpeg][DECODER-h264]error while decoding MB 4 5");
  r.AVClassList.push_back({"AVFormatContext", "mov", nullptr, 0, AV_CLASS_CATEGORY_NA});
  EXPECT_EQ(r.AsString("", true, false), "[  ERROR][DECODER-h264][-mov]error while decoding MB 4 5");

  const struct {
    int level;
    const char* name;
    Tlog_kind kind;
  } levels[] = {{64, "TRACE", LK_VERYVERBOSE}, {56, "TRACE", LK_VERYVERBOSE}, {55, "DEBUG", LK_DEBUG},
                {48, "DEBUG", LK_DEBUG},       {40, "VERBOSE", LK_VERBOSE},   {32, "INFO", LK_INFO},
                {31, "WARNING", LK_WARNING},   {24, "WARNING", LK_WARNING},   {16, "ERROR", LK_ERROR},
                {8, "FATAL", LK_CRITICAL},     {7, "PANIC", LK_SHOWSTOPPER},  {0, "PANIC", LK_SHOWSTOPPER},
                {-8, "QUIET", LK_DEBUG}};
  for (const auto& l : levels) {
    EXPECT_EQ(ffmpeg_log_level_name(l.level), l.name) << l.level;
    EXPECT_EQ(ffmpeg_log_level_kind(l.level), l.kind) << l.level;
  }
  TFFmpegLogRecord older, newer;
  older.timestamp = 1;
  newer.timestamp = 2;
  EXPECT_EQ(TFFmpegLogRecordComparer().Compare(older, newer), 1);
  EXPECT_EQ(TFFmpegLogRecordComparer().Compare(newer, older), -1);
  EXPECT_EQ(TFFmpegLogRecordComparer().Compare(newer, newer), 0);
}

TEST(FFmpegLogSession, DumpThresholdsFollowTheMostSevereLine) {
  TFFmpegLogSession s(nullptr, 7);
  s.append_record(nullptr, AV_LOG_INFO, "info\n", {}, 7);
  s.append_record(nullptr, AV_LOG_WARNING, "warning\n", {}, 7);
  EXPECT_EQ(s.min_level(), AV_LOG_WARNING);
  const struct {
    EFFmpeg_log_level level;
    int32_t count;
  } cases[] = {{FFmpeg_log_level_auto, 0},    {FFmpeg_log_level_none, 0},    {FFmpeg_log_level_error, 0},
               {FFmpeg_log_level_warning, 2}, {FFmpeg_log_level_info, 2},    {FFmpeg_log_level_verbose, 2},
               {FFmpeg_log_level_any, 2}};
  for (const auto& c : cases) EXPECT_EQ(s.dump_count(c.level), c.count) << int(c.level);

  TFFmpegLogSession quiet(nullptr, 7);
  EXPECT_EQ(quiet.dump_count(FFmpeg_log_level_any), 0);
  quiet.append_record(nullptr, AV_LOG_VERBOSE, "v\n", {}, 7);
  EXPECT_EQ(quiet.dump_count(FFmpeg_log_level_info), 0);
  EXPECT_EQ(quiet.dump_count(FFmpeg_log_level_verbose), 1);
}

TEST(FFmpegLogSession, EqualLinesFoldIntoTheirFirstRecord) {
  TFFmpegLogSession s(nullptr, 1);
  for (int i = 0; i < 3; ++i) s.append_record(nullptr, AV_LOG_ERROR, "same\n", {}, 1);
  ASSERT_EQ(s.count(), 1);
  EXPECT_EQ(s.log_array()[0].repeat_count, 2);

  TFFmpegLogSession t(nullptr, 1);
  t.append_record(nullptr, AV_LOG_ERROR, "same\n", {}, 1);
  t.append_record(nullptr, AV_LOG_ERROR, "other\n", {}, 1);
  t.append_record(nullptr, AV_LOG_ERROR, "same\n", {}, 1);
  EXPECT_EQ(t.count(), 3);
}

TEST(FFmpegLogSession, KeepsAtMostTheCapAndCountsTheRest) {
  TFFmpegLogSession s(nullptr, 1);
  const size_t extra = 5;
  for (size_t i = 0; i < kFFmpegLogSessionCap + extra; ++i)
    s.append_record(nullptr, AV_LOG_WARNING, std::to_string(i), {}, 1);
  s.append_record(nullptr, AV_LOG_ERROR, "late error", {}, 1);
  EXPECT_EQ(static_cast<size_t>(s.count()), kFFmpegLogSessionCap);
  EXPECT_EQ(s.dropped_count(), static_cast<int64_t>(extra + 1));
  EXPECT_EQ(s.min_level(), AV_LOG_ERROR) << "a dropped error still makes the session one with errors";
  s.clear_logs();
  EXPECT_EQ(s.count(), 0);
  EXPECT_EQ(s.dropped_count(), 0);
}

TEST(FFmpegLogSession, IdentityMergeAndClearing) {
  int ctx_a = 0, ctx_b = 0;
  TFFmpegLogSession s(&ctx_a, 42);
  EXPECT_EQ(s.id(), "FFmpeg Log session thread #42");
  EXPECT_TRUE(s.contain_context(&ctx_a));
  EXPECT_TRUE(s.contain_threadId(42));
  s.append_record(nullptr, AV_LOG_ERROR, "first\n", {}, 42);

  auto other = std::make_shared<TFFmpegLogSession>(&ctx_b, 43);
  other->append_record(&ctx_b, AV_LOG_WARNING, "second\n", {}, 43);
  s.merge(other);
  s.merge(nullptr);
  EXPECT_TRUE(s.contain_context(&ctx_b));
  EXPECT_TRUE(s.contain_threadId(43));
  const auto lines = s.log_array();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].log_text, "second\n") << "merged lines are ordered newest first";
  EXPECT_EQ(s.min_level(), AV_LOG_ERROR) << "a merge leaves the lowest level as it was";

  s.clear_logs();
  EXPECT_EQ(s.count(), 0);
  EXPECT_TRUE(s.contain_context(&ctx_a));
  s.clear_all();
  EXPECT_FALSE(s.contain_context(&ctx_a));
  EXPECT_FALSE(s.contain_threadId(42));
  EXPECT_EQ(s.min_level(), 2147483647);

  TFFmpegLogVoidSession v(&ctx_a, 5);
  v.append_record(&ctx_b, AV_LOG_ERROR, "kept nowhere\n", {}, 6);
  EXPECT_TRUE(v.contain_context(&ctx_b));
  EXPECT_TRUE(v.contain_threadId(6));
  EXPECT_EQ(v.count(), 0);
  EXPECT_EQ(v.dump_count(FFmpeg_log_level_any), 0);
  EXPECT_EQ(v.write_log("/nonexistent/never", FFmpeg_log_level_any), 0);
}

TEST(FFmpegLogSession, DumpsIntoALogGroupAsDeferredEvents) {
  TFFmpegLogSession s(nullptr, 9);
  TAVClassRecords chain{{"AVCodecContext", "h264", nullptr, 0, AV_CLASS_CATEGORY_DECODER}};
  s.append_record(nullptr, AV_LOG_ERROR, "broken\n", chain, 9);
  s.append_record(nullptr, AV_LOG_ERROR, "broken\n", chain, 9);
  s.append_record(nullptr, AV_LOG_WARNING, "odd\n", {}, 9);
  EXPECT_EQ(s.dump_log(nullptr, FFmpeg_log_level_any), -1);

  auto group = TLogGroup::Create("g");
  EXPECT_EQ(s.dump_log(group, FFmpeg_log_level_none), 2) << "the count even when nothing is dumped";
  EXPECT_EQ(group->child_count(), 0);
  EXPECT_EQ(s.dump_log(group, FFmpeg_log_level_error), 2);
  ASSERT_EQ(group->child_count(), 2);
  const ILogEventRef first = group->getchild(0);
  EXPECT_EQ(first->text(), "[FFmpeg][DECODER-h264]broken");
  EXPECT_EQ(first->log_type(), LK_ERROR);
  EXPECT_EQ(first->repeat_count(), 1u);
  EXPECT_EQ(first->thread_id(), 9u);
  EXPECT_EQ(first->ticks(), s.log_array()[0].timestamp);
  EXPECT_EQ(group->getchild(1)->log_type(), LK_WARNING);
  group->clear();
}

// ---------------------------------------------------------------------------
// The manager

TEST(FFmpegLogManager, RoutesByContextThenByThread) {
  auto manager = std::make_shared<TFFmpegLogManager>();
  int conversion_ctx = 0, other_ctx = 0;
  const uint32_t me = ffmpeg_log_thread_id();

  IFFmpegLogSessionPtr conversion = manager->get_session(true);
  conversion->register_context(&conversion_ctx);
  IFFmpegLogSessionPtr mine;
  // A decoder thread with a session of its own, newer than the conversion's.
  std::thread([&] {
    IFFmpegLogSessionPtr own = manager->get_session(true);
    manager->internal_receive(&conversion_ctx, AV_LOG_ERROR, "for the conversion\n", {});
    manager->internal_receive(&other_ctx, AV_LOG_ERROR, "for the thread\n", {});
    mine = own;
  }).join();
  EXPECT_EQ(conversion->count(), 1);
  ASSERT_EQ(mine->count(), 1);
  EXPECT_EQ(mine->log_array()[0].log_text, "for the thread\n");
  EXPECT_TRUE(mine->contain_context(&other_ctx));

  // A thread without a session and an unknown context: a new session.
  uint32_t stranger_id = 0;
  std::thread([&] {
    stranger_id = ffmpeg_log_thread_id();
    manager->internal_receive(nullptr, AV_LOG_WARNING, "stranger\n", {});
  }).join();
  IFFmpegLogSessionInternalPtr stranger = manager->internal_find(nullptr, stranger_id, false);
  ASSERT_TRUE(stranger);
  EXPECT_EQ(stranger->id(), "FFmpeg Log session thread #" + std::to_string(stranger_id));
  EXPECT_EQ(stranger->count(), 1);

  IFFmpegLogSessionPtr found;
  EXPECT_TRUE(manager->find_session(&conversion_ctx, found));
  EXPECT_EQ(found, conversion);
  EXPECT_FALSE(manager->internal_find(&other_ctx, me + 100000, false) == nullptr);
  EXPECT_EQ(manager->internal_find(nullptr, me + 100000, false), nullptr);

  EXPECT_TRUE(manager->remove_session(stranger));
  EXPECT_FALSE(manager->remove_session(stranger));
  // A removed session lives on for whoever holds it.
  EXPECT_EQ(stranger->count(), 1);
}

TEST(FFmpegLogManager, AMutedSessionDropsItsLinesAndNoOtherSessionsLines) {
  auto manager = std::make_shared<TFFmpegLogManager>();
  auto client = std::make_shared<RecordingClient>();
  ASSERT_TRUE(manager->register_client(client));
  int quiet_ctx = 0, loud_ctx = 0;
  IFFmpegLogSessionPtr quiet = manager->get_session(true);
  quiet->register_context(&quiet_ctx);
  IFFmpegLogSessionPtr loud = manager->get_session(true);
  loud->register_context(&loud_ctx);
  const int level_before = av_log_get_level();

  EXPECT_FALSE(quiet->muted());
  quiet->set_muted(true);
  manager->internal_receive(&quiet_ctx, AV_LOG_ERROR, "measured away\n", {});
  manager->internal_receive(&loud_ctx, AV_LOG_ERROR, "still heard\n", {});
  EXPECT_EQ(quiet->count(), 0);
  EXPECT_EQ(quiet->min_level(), 2147483647) << "a dropped line leaves no trace";
  ASSERT_EQ(loud->count(), 1);
  EXPECT_EQ(loud->log_array()[0].log_text, "still heard\n");
  ASSERT_EQ(client->lines.size(), 1u) << "the clients do not see muted lines either";
  EXPECT_EQ(av_log_get_level(), level_before) << "FFmpeg's own level is never touched";

  quiet->set_muted(false);
  manager->internal_receive(&quiet_ctx, AV_LOG_ERROR, "heard again\n", {});
  EXPECT_EQ(quiet->count(), 1);
  EXPECT_EQ(client->lines.size(), 2u);
}

TEST(FFmpegLogManager, SessionsOfTheCallingThread) {
  auto manager = std::make_shared<TFFmpegLogManager>();
  IFFmpegLogSessionPtr a = manager->get_session(false);
  EXPECT_EQ(manager->get_session(false), a);
  IFFmpegLogSessionPtr b = manager->get_session(true);
  EXPECT_NE(b, a);
  EXPECT_EQ(manager->get_session(false), a) << "the oldest session of the thread";
  manager->internal_receive(nullptr, AV_LOG_ERROR, "to the newest\n", {});
  EXPECT_EQ(b->count(), 1);
  EXPECT_EQ(a->count(), 0);
  manager->clear_sessions();
  IFFmpegLogSessionPtr found;
  EXPECT_FALSE(manager->find_session(nullptr, found));
  EXPECT_EQ(found, nullptr);
  manager->set_base_path("/some/folder");
  EXPECT_EQ(manager->base_path(), "/some/folder");
}

TEST(FFmpegLogManager, AClientThatRaisesIsRemovedAfterItsFirstLine) {
  auto manager = std::make_shared<TFFmpegLogManager>();
  auto bad = std::make_shared<ThrowingClient>();
  auto good = std::make_shared<RecordingClient>();
  EXPECT_TRUE(manager->register_client(bad));
  EXPECT_FALSE(manager->register_client(bad));
  EXPECT_TRUE(manager->register_client(good));
  IFFmpegLogSessionPtr s = manager->get_session(true);
  manager->internal_receive(nullptr, AV_LOG_ERROR, "one\n", {});
  manager->internal_receive(nullptr, AV_LOG_ERROR, "two\n", {});
  EXPECT_EQ(bad->calls, 1);
  EXPECT_EQ(good->lines.size(), 2u);
  EXPECT_EQ(s->count(), 2);
  EXPECT_FALSE(manager->unregister_client(bad));
  EXPECT_TRUE(manager->unregister_client(good));
}

TEST(FFmpegLogManager, StartAndStopReportWhetherTheyChangedAnything) {
  IFFmpegLogManagerPtr manager = ffmpeg_log_manager();
  EXPECT_EQ(ffmpeg_log_manager(), manager);
  manager->stop_ffmpeg_logging();
  EXPECT_TRUE(manager->start_ffmpeg_logging());
  EXPECT_FALSE(manager->start_ffmpeg_logging());
  EXPECT_TRUE(manager->stop_ffmpeg_logging());
  EXPECT_FALSE(manager->stop_ffmpeg_logging());
  auto concrete = std::dynamic_pointer_cast<TFFmpegLogManager>(manager);
  ASSERT_TRUE(concrete);
  concrete->set_enabled(true);
  EXPECT_TRUE(concrete->enabled());
}

TEST(FFmpegLogManager, TheMainThreadSessionIsNamed) {
  start_ffmpeg_main_thread_log();
  IFFmpegLogSessionPtr main_session = ffmpeg_log_manager()->get_session(false);
  EXPECT_EQ(main_session->id(), "ffmpeg_main_thread");
  EXPECT_FALSE(ffmpeg_log_manager()->start_ffmpeg_logging()) << "capture is on";
}

// ---------------------------------------------------------------------------
// Lines from FFmpeg itself

TEST_F(FFmpegLogCapture, LinesCarryTheirContextChainAndDebugLinesReachNothing) {
  auto client = std::make_shared<RecordingClient>();
  ffmpeg_log_manager()->register_client(client);
  TFakeContext top{&demuxer_class, 0, nullptr};
  TFakeContext child{&decoder_class, 0, &top};
  session->register_context(&child);

  av_log(&child, AV_LOG_DEBUG, "debug %d\n", 1);
  av_log(&child, AV_LOG_TRACE, "trace\n");
  EXPECT_EQ(session->count(), 0);
  EXPECT_EQ(client->count_of(&child), 0u);

  av_log(&child, AV_LOG_WARNING, "value %d of %s\n", 7, "x");
  ASSERT_EQ(session->count(), 1);
  const TFFmpegLogRecord r = session->log_array()[0];
  EXPECT_EQ(r.log_text, "value 7 of x\n");
  EXPECT_EQ(r.level, AV_LOG_WARNING);
  EXPECT_EQ(r.threadid, ffmpeg_log_thread_id());
  ASSERT_EQ(r.AVClassList.size(), 2u);
  EXPECT_EQ(r.AVClassList[0].class_name, "fake_decoder");
  EXPECT_EQ(r.AVClassList[0].item_name, "child");
  EXPECT_EQ(r.AVClassList[1].item_name, "top");
  EXPECT_EQ(r.AsString("", false, false), "[DECODER-child][DEMUXER-top]value 7 of x");
  EXPECT_EQ(client->count_of(&child), 1u);
  ffmpeg_log_manager()->unregister_client(client);
}

TEST_F(FFmpegLogCapture, TheLevelOffsetOfAContextCountsOnce) {
  TFakeContext ctx{&decoder_class, 8, nullptr};
  av_log(&ctx, AV_LOG_ERROR, "shifted\n");
  ASSERT_EQ(session->count(), 1);
  EXPECT_EQ(session->log_array()[0].level, AV_LOG_ERROR + 8);
}

TEST_F(FFmpegLogCapture, ParentWalkStopsAtThreeAndAtALoop) {
  TFakeContext a{&demuxer_class, 0, nullptr};
  TFakeContext b{&decoder_class, 0, &a};
  TFakeContext c{&demuxer_class, 0, &b};
  TFakeContext d{&decoder_class, 0, &c};
  TFakeContext e{&demuxer_class, 0, &d};
  av_log(&e, AV_LOG_ERROR, "deep\n");
  TFakeContext same_class_parent{&decoder_class, 0, nullptr};
  TFakeContext same_class_child{&decoder_class, 0, &same_class_parent};
  av_log(&same_class_child, AV_LOG_ERROR, "flat\n");
  const auto lines = session->log_array();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].AVClassList.size(), 4u) << "the context and three parents";
  EXPECT_EQ(lines[1].AVClassList.size(), 1u) << "a parent of the same class ends the walk";
}

TEST_F(FFmpegLogCapture, TextLoggedThroughTheHelpersIsNeverAFormat) {
  TFakeContext ctx{&decoder_class, 0, nullptr};
  for (int i = 0; i < 3; ++i) ffmpeg_log_text(&ctx, AV_LOG_ERROR, "100%d done %s", true);
  ffmpeg_log_fmt(&ctx, AV_LOG_WARNING, "%d files", {3}, false);
  const auto lines = session->log_array();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].log_text, "100%d done %s\n");
  EXPECT_EQ(lines[0].repeat_count, 2);
  EXPECT_EQ(lines[1].log_text, "3 files");
}

// Opens a file through the system's stream and decodes its first video
// stream on the calling thread; the format, I/O and codec contexts are
// registered in session. Returns the number of frames decoded.
int decode_file(const std::string& path, const IFFmpegLogSessionPtr& session) {
  AVFormatContext* fmt = nullptr;
  std::unique_ptr<TStream> stream = TQelFileStream::CreateToRead(path);
  if (ffmpeg_open_input(fmt, path, nullptr, std::move(stream), false, nullptr, session, nullptr) < 0) return -1;
  int frames = 0;
  AVCodecContext* dec = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (avformat_find_stream_info(fmt, nullptr) >= 0 && fmt->nb_streams > 0) {
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[0]->codecpar->codec_id);
    dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, fmt->streams[0]->codecpar);
    dec->thread_count = 1;
    session->register_context(dec);
    if (avcodec_open2(dec, codec, nullptr) >= 0) {
      while (av_read_frame(fmt, pkt) >= 0) {
        if (avcodec_send_packet(dec, pkt) >= 0)
          while (avcodec_receive_frame(dec, frame) >= 0) ++frames;
        av_packet_unref(pkt);
      }
      avcodec_send_packet(dec, nullptr);
      while (avcodec_receive_frame(dec, frame) >= 0) ++frames;
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&dec);
  ffmpeg_close_input(fmt);
  return frames;
}

bool has_decoder_error(const IFFmpegLogSessionPtr& s) {
  for (const TFFmpegLogRecord& r : s->log_array())
    if (r.level <= AV_LOG_ERROR && r.AsString("", false, false).starts_with("[DECODER-h264]")) return true;
  return false;
}

TEST_F(FFmpegLogCapture, ACutFilesErrorsGoToTheSessionOfItsContextsAndIntoARawLogFile) {
  const std::string half = test::h264_half_file();
  IFFmpegLogSessionPtr decoder_own;
  std::thread([&] {
    // The decoding thread has a session of its own, yet the lines of the
    // contexts registered with the conversion's session go there.
    decoder_own = ffmpeg_log_manager()->get_session(true);
    EXPECT_GT(decode_file(half, session), 0);
  }).join();
  EXPECT_TRUE(has_decoder_error(session));
  EXPECT_FALSE(has_decoder_error(decoder_own));
  ffmpeg_log_manager()->remove_session(decoder_own);

  // Written as UTF-16LE without byte-order mark, over a longer earlier file.
  const std::string file = test::scratch_dir() + "/raw.FFmpeg.Log";
  std::ofstream(file) << std::string(200000, 'x');
  const int32_t written = session->write_log(file, FFmpeg_log_level_auto);
  EXPECT_EQ(written, session->count());
  std::ifstream in(file, std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GE(raw.size(), 2u);
  EXPECT_FALSE(raw[0] == '\xFF' && raw[1] == '\xFE') << "no byte-order mark";
  int status = 0;
  const std::string text = test::run_tool("iconv -f UTF-16LE -t UTF-8 " + test::shell_quote(file), &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(text.find("xxxx"), std::string::npos) << "nothing of the earlier content is left";
  EXPECT_EQ(raw.size(), 2 * utf8_to_utf16(text).size());
  EXPECT_TRUE(std::regex_search(text, std::regex(R"((^|\n)\d+-\[  ERROR\]\[DECODER-h264\][^\n]+\n)")))
      << text;
  EXPECT_EQ(session->write_log(file + "/under_a_file", FFmpeg_log_level_any), -1);
}

// A client that, for the lines of one context, waits for the main thread (as
// a window that shows the line would); every other line it only counts.
class MainThreadClient : public IFFmpegLogClient {
 public:
  explicit MainThreadClient(const void* waits_for) : waits_for_(waits_for) {}
  void ffmpeg_log_received(const void* context, int32_t, const std::string&, const TAVClassRecords&) override {
    if (context != waits_for_) {
      ++others;
      return;
    }
    std::promise<void> shown;
    std::future<void> done = shown.get_future();
    main_dispatcher().post([&] { shown.set_value(); });
    waiting = true;
    done.wait();
  }
  std::atomic<int> others{0};
  std::atomic<bool> waiting{false};

 private:
  const void* waits_for_;
};

TEST_F(FFmpegLogCapture, AClientWaitingForTheMainThreadStallsNoDecodingThread) {
  const std::string half = test::h264_half_file();
  TFakeContext waiting_ctx{&decoder_class, 0, nullptr};
  auto client = std::make_shared<MainThreadClient>(&waiting_ctx);
  ffmpeg_log_manager()->register_client(client);

  // One thread's line is held by the client until the main thread runs.
  std::thread held([&] {
    IFFmpegLogSessionPtr own = ffmpeg_log_manager()->get_session(true);
    av_log(&waiting_ctx, AV_LOG_ERROR, "shown on the main thread\n");
    ffmpeg_log_manager()->remove_session(own);
  });
  while (!client->waiting) std::this_thread::yield();

  // Meanwhile eight threads decode with sessions of their own, and the main
  // thread logs too: none of them waits for the held line.
  constexpr int kDecoders = 8;
  std::vector<IFFmpegLogSessionPtr> sessions(kDecoders);
  std::vector<int> frames(kDecoders, 0);
  std::vector<std::thread> decoders;
  for (int i = 0; i < kDecoders; ++i)
    decoders.emplace_back([&, i] {
      sessions[i] = ffmpeg_log_manager()->get_session(true);
      frames[i] = decode_file(half, sessions[i]);
    });
  TFakeContext main_ctx{&demuxer_class, 0, nullptr};
  av_log(&main_ctx, AV_LOG_WARNING, "the main thread logs as well\n");
  auto all_done = std::async(std::launch::async, [&] {
    for (std::thread& t : decoders) t.join();
  });
  const bool finished = all_done.wait_for(60s) == std::future_status::ready;
  EXPECT_TRUE(finished) << "decoding threads stalled behind the waiting client";
  EXPECT_TRUE(client->waiting) << "the held line is still waiting for the main thread";

  main_dispatcher().pump();
  held.join();
  if (!finished) all_done.wait();
  for (int i = 0; i < kDecoders; ++i) {
    EXPECT_GT(frames[i], 0);
    EXPECT_TRUE(has_decoder_error(sessions[i])) << i;
    ffmpeg_log_manager()->remove_session(sessions[i]);
  }
  EXPECT_GT(client->others.load(), kDecoders);
  ffmpeg_log_manager()->unregister_client(client);
}

}  // namespace
}  // namespace qel
