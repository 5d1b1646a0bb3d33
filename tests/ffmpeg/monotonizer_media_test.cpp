// The monotonizer over generated MPEG-TS files (make_monotonizer_media.sh):
// passes that remux what it hands out, judged by ffprobe; blocks saved and
// loaded again for the same file, refused for another.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/rtl_stream.h"
#include "ffmpeg/FFmpeg_avpacket_utils.h"
#include "ffmpeg_test_media.h"
#include "support/cached_fixture.h"

namespace qel {
namespace {

using test::run_tool;
using test::shell_quote;

std::string media(const char* name) {
  static const std::string folder =
      test::cached_fixture("ffmpeg_monotonizer", std::string(QEL_FFMPEG_TEST_DIR) + "/make_monotonizer_media.sh");
  if (folder.empty()) throw std::runtime_error("the monotonizer test media could not be made");
  return folder + "/" + name;
}

int64_t change_time(const std::string& path) {
  return std::filesystem::last_write_time(path).time_since_epoch().count();
}

// An input opened by FFmpeg, its stream information read. The TS demuxer's
// correction of 33-bit wraps is off: it would take a stamp 1000 s before the
// first one for a wrapped clock.
struct TInput {
  AVFormatContext* ctx = nullptr;
  explicit TInput(const std::string& path) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "correct_ts_overflow", "0", 0);
    if (avformat_open_input(&ctx, path.c_str(), nullptr, &options) >= 0 &&
        avformat_find_stream_info(ctx, nullptr) < 0)
      avformat_close_input(&ctx);
    av_dict_free(&options);
  }
  ~TInput() { avformat_close_input(&ctx); }
  TInput(const TInput&) = delete;
  TInput& operator=(const TInput&) = delete;
};

// What left the monotonizer, with its offset applied (stream time base).
struct TOutPacket {
  int32_t stream;
  int64_t pts, dts;
  int32_t size;
  friend bool operator==(const TOutPacket&, const TOutPacket&) = default;
};

// An MPEG-TS muxer with the input's streams.
struct TMuxer {
  AVFormatContext* oc = nullptr;
  const AVFormatContext* in;
  TMuxer(const AVFormatContext* input, const std::string& file) : in(input) {
    if (avformat_alloc_output_context2(&oc, nullptr, "mpegts", file.c_str()) < 0) return;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
      AVStream* st = avformat_new_stream(oc, nullptr);
      avcodec_parameters_copy(st->codecpar, input->streams[i]->codecpar);
      st->time_base = input->streams[i]->time_base;
    }
    if (avio_open(&oc->pb, file.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(oc, nullptr) < 0) {
      avio_closep(&oc->pb);
      avformat_free_context(oc);
      oc = nullptr;
    }
  }
  bool write(AVPacket* p) {
    av_packet_rescale_ts(p, in->streams[p->stream_index]->time_base, oc->streams[p->stream_index]->time_base);
    p->pos = -1;
    return av_interleaved_write_frame(oc, p) >= 0;
  }
  ~TMuxer() {
    if (!oc) return;
    av_write_trailer(oc);
    avio_closep(&oc->pb);
    avformat_free_context(oc);
  }
};

// Reads the whole input through the monotonizer, as the media source model
// does; remuxes what leaves into out_file when one is named.
std::vector<TOutPacket> run_pass(TInput& in, TMonotonizer& m, const std::string& out_file = {}) {
  std::vector<TOutPacket> out;
  std::unique_ptr<TMuxer> mux;
  if (!out_file.empty()) {
    mux = std::make_unique<TMuxer>(in.ctx, out_file);
    EXPECT_NE(mux->oc, nullptr) << out_file;
    if (!mux->oc) return out;
  }
  AVPacket* leaving = nullptr;
  auto drain = [&] {
    double offset = 0;
    while (m.pop_packet(leaving, offset)) {
      if (offset != 0 && !std::isnan(offset)) {
        const int64_t shift = std::llround(offset / av_q2d(in.ctx->streams[leaving->stream_index]->time_base));
        if (leaving->pts != AV_NOPTS_VALUE) leaving->pts += shift;
        if (leaving->dts != AV_NOPTS_VALUE) leaving->dts += shift;
      }
      out.push_back({leaving->stream_index, leaving->pts, leaving->dts, leaving->size});
      if (mux) {
        EXPECT_TRUE(mux->write(leaving)) << "packet " << out.size();
      }
    }
  };
  for (;;) {
    AVPacket* pkt = av_packet_alloc();
    if (av_read_frame(in.ctx, pkt) < 0) {
      av_packet_free(&pkt);
      break;
    }
    m.handle_packet(pkt, 0, false);
    drain();
  }
  m.signal_end(in.ctx);
  drain();
  av_packet_free(&leaving);
  return out;
}

// ffprobe's packets of a file: pts per stream, in file order.
std::map<int, std::vector<int64_t>> probed_pts(const std::string& file) {
  std::map<int, std::vector<int64_t>> pts;
  const std::string text =
      run_tool("ffprobe -v error -show_entries packet=stream_index,pts -of csv=p=0 " + shell_quote(file));
  for (const std::string& line : test::split_lines(text)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    pts[std::stoi(line.substr(0, comma))].push_back(std::stoll(line.substr(comma + 1)));
  }
  return pts;
}

double probed_duration(const std::string& file) {
  return std::stod(run_tool("ffprobe -v error -show_entries format=duration -of csv=p=0 " + shell_quote(file)));
}

void expect_strictly_rising(const std::map<int, std::vector<int64_t>>& pts, const std::string& file) {
  ASSERT_FALSE(pts.empty()) << file;
  for (const auto& [stream, list] : pts)
    for (size_t k = 1; k < list.size(); ++k)
      ASSERT_GT(list[k], list[k - 1]) << file << ": stream " << stream << ", packet " << k;
}

size_t count_of(const std::vector<TOutPacket>& packets, int32_t stream) {
  size_t n = 0;
  for (const TOutPacket& p : packets) n += p.stream == stream;
  return n;
}

TEST(MonotonizerMedia, JoinedFilesBecomeOneRisingTimeLine) {
  const std::string joined = media("joined.ts");
  TInput in(joined);
  ASSERT_NE(in.ctx, nullptr);
  TMonotonizer m;
  m.avinit(in.ctx, false, change_time(joined));
  const std::string out = test::scratch_dir() + "/joined_out.ts";
  const std::vector<TOutPacket> packets = run_pass(in, m, out);
  EXPECT_EQ(m.slice_count(), 2) << "the jump back opens a second section";
  EXPECT_TRUE(m.Completed());

  const auto source = probed_pts(joined);
  const auto result = probed_pts(out);
  expect_strictly_rising(result, out);
  for (const auto& [stream, list] : source)
    EXPECT_EQ(result.at(stream).size(), list.size()) << "every packet of stream " << stream << " left";
  const double expected = probed_duration(media("a.ts")) + probed_duration(media("b.ts"));
  EXPECT_NEAR(probed_duration(out), expected, 0.04) << "within one frame of the two durations added";
  EXPECT_EQ(packets.size(), source.at(0).size() + source.at(1).size());

  int64_t seek_value = -1;
  EXPECT_EQ(m.perform_seek(0, 0, false, seek_value, 0), seek_restart);
  EXPECT_EQ(seek_value, 0);
  EXPECT_EQ(m.perform_seek(1000, 0, false, seek_value, 0), seek_outside);
  EXPECT_EQ(seek_value, std::llround(m.ts_duration() * 1e6) + in.ctx->start_time);
}

TEST(MonotonizerMedia, ABogusFirstPacketIsReStampedOnTheNextPass) {
  const std::string file = media("restamp.ts");
  const auto source = probed_pts(file);
  ASSERT_EQ(source.count(0), 1u);
  const size_t video_packets = source.at(0).size();

  TMemoryStream block;
  {
    TInput in(file);
    ASSERT_NE(in.ctx, nullptr);
    TMonotonizer m;
    m.avinit(in.ctx, false, change_time(file));
    const std::vector<TOutPacket> first = run_pass(in, m, test::scratch_dir() + "/restamp_1.ts");
    EXPECT_EQ(count_of(first, 0), video_packets - 1) << "the first pass drops the bogus packet";
    ASSERT_GE(m.patch().count(), 1);
    EXPECT_EQ(m.patch().items(0).patch_list.size(), 2u) << "a re-stamp rule (pts and dts)";
    ASSERT_TRUE(m.Completed());
    ASSERT_TRUE(m.SaveToStream(block));
  }
  TInput in(file);
  ASSERT_NE(in.ctx, nullptr);
  TMonotonizer m;
  m.avinit(in.ctx, false, change_time(file));
  block.SetPosition(0);
  ASSERT_TRUE(m.LoadFromStream(block));
  EXPECT_TRUE(m.Completed());
  const std::string out = test::scratch_dir() + "/restamp_2.ts";
  const std::vector<TOutPacket> second = run_pass(in, m, out);
  EXPECT_EQ(count_of(second, 0), video_packets) << "the next pass delivers it re-stamped";
  const auto result = probed_pts(out);
  expect_strictly_rising(result, out);
  EXPECT_EQ(result.at(0).size(), video_packets);
}

TEST(MonotonizerMedia, SavedBlockServesOnlyTheSameFile) {
  // A copy of its own: the test changes its modification time.
  const std::string file = test::scratch_dir() + "/joined_copy.ts";
  std::filesystem::copy_file(media("joined.ts"), file, std::filesystem::copy_options::overwrite_existing);

  TMemoryStream block;
  std::vector<TOutPacket> analysed;
  {
    TInput in(file);
    ASSERT_NE(in.ctx, nullptr);
    TMonotonizer m;
    m.avinit(in.ctx, false, change_time(file));
    analysed = run_pass(in, m);
    ASSERT_TRUE(m.SaveToStream(block));
  }
  auto load = [&](const std::string& path, bool live = false, TStream* from = nullptr) {
    TInput in(path);
    EXPECT_NE(in.ctx, nullptr) << path;
    TMonotonizer m;
    m.avinit(in.ctx, live, change_time(path));
    TStream& s = from ? *from : block;
    s.SetPosition(0);
    return m.LoadFromStream(s);
  };
  {
    TInput in(file);
    TMonotonizer m;
    m.avinit(in.ctx, false, change_time(file));
    block.SetPosition(0);
    ASSERT_TRUE(m.LoadFromStream(block));
    const std::vector<TOutPacket> reloaded = run_pass(in, m);
    ASSERT_EQ(reloaded.size(), analysed.size()) << "the loaded block yields the same packets";
    for (size_t k = 0; k < analysed.size(); ++k)
      ASSERT_TRUE(reloaded[k] == analysed[k]) << "packet " << k << ": stream " << reloaded[k].stream << " pts "
                                              << reloaded[k].pts << " dts " << reloaded[k].dts << ", analysed: stream "
                                              << analysed[k].stream << " pts " << analysed[k].pts;
  }
  EXPECT_FALSE(load(media("a.ts"))) << "a file of another size";
  EXPECT_FALSE(load(file, true)) << "a live stream has no digest";

  TMemoryStream zero_digest(block.Bytes());
  zero_digest.SetPosition(56);
  zero_digest.Write(std::vector<uint8_t>(32, 0).data(), 32);
  EXPECT_FALSE(load(file, false, &zero_digest)) << "a block with a zero digest";

  int status = -1;
  run_tool("touch -m -d '2001-02-03 04:05:06' " + shell_quote(file), &status);
  ASSERT_EQ(status, 0);
  EXPECT_FALSE(load(file)) << "the same file after touch";
}

}  // namespace
}  // namespace qel
