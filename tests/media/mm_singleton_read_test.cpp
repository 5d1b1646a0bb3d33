#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "log/log_group.h"
#include "media/mm_singleton.h"
#include "media/mm_streams.h"
#include "mm_file_fixture.h"

namespace qel {
namespace {

using test::file_fixture;
using test::make_file;

// The file's time line starts at 0: a file that starts there keeps ffprobe's
// stamps; one whose first packet lies earlier (the priming packet of AAC in
// MP4) has every stream moved by the same time.
TEST(FileReading, PacketsCarryFfprobesStamps) {
  struct TCase {
    const char* name;
    double shift;  // seconds added to every stamp
  };
  for (const TCase c : {TCase{"av.mkv", 0}, TCase{"av.mp4", 0}, TCase{"aac.mp4", 1024.0 / 22050}}) {
    SCOPED_TRACE(c.name);
    auto file = make_file(file_fixture(c.name));
    ASSERT_TRUE(file->open(false));
    const test::TReadPackets read = test::read_all_packets(*file);
    EXPECT_TRUE(file->eof_reached());
    EXPECT_EQ(file->last_error(), AVERROR_EOF);
    const auto probed = test::probed_packets(c.name);
    ASSERT_EQ(read.stamps.size(), probed.size());
    for (const auto& [index, stamps] : probed) {
      SCOPED_TRACE(index);
      const auto found = read.stamps.find(index);
      ASSERT_NE(found, read.stamps.end());
      ASSERT_EQ(found->second.size(), stamps.size());
      const AVRational tb = read.time_bases.at(index);
      // Shifts are cut toward zero in the stream's time base.
      const auto ticks = static_cast<int64_t>(c.shift * tb.den / tb.num);
      for (size_t i = 0; i < stamps.size(); ++i) {
        EXPECT_EQ(found->second[i].pts, stamps[i].pts + ticks) << "packet " << i;
        EXPECT_EQ(found->second[i].dts, stamps[i].dts + ticks) << "packet " << i;
      }
    }
    // After the end nothing more comes, and the file says so.
    AVPacket* packet = nullptr;
    AVStream* stream = nullptr;
    IMultimediaStreamPtr logical;
    EXPECT_FALSE(file->read_packet(packet, stream, logical, 0, nullptr, false));
    EXPECT_EQ(packet, nullptr);
    file->close(true);
  }
}

TEST(FileReading, PacketsNameTheirStreamsAndTime) {
  auto file = make_file(file_fixture("av.mkv"));
  ASSERT_TRUE(file->open(false));
  AVPacket* packet = nullptr;
  AVStream* stream = nullptr;
  IMultimediaStreamPtr logical;
  AVPacket* raw = av_packet_alloc();
  int read = 0;
  while (read < 50 && file->read_packet(packet, stream, logical, 0, raw, false)) {
    ++read;
    ASSERT_NE(stream, nullptr);
    ASSERT_NE(logical, nullptr);
    EXPECT_EQ(stream, file->AVcontext()->streams[packet->stream_index]);
    EXPECT_TRUE(logical->contains(stream));
    EXPECT_GT(packet->size, 0);
    EXPECT_GT(raw->size, 0);
    EXPECT_FALSE(file->decoders_flushed());
    EXPECT_DOUBLE_EQ(file->packet_ts(), packet->dts * av_q2d(stream->time_base));
    av_packet_free(&packet);
  }
  av_packet_free(&raw);
  EXPECT_EQ(read, 50);
  file->close(true);

  AVPacket* none = nullptr;
  EXPECT_FALSE(file->read_packet(none, stream, logical, 0, nullptr, false)) << "a closed file reads nothing";
}

TEST(FileReading, JoinedTransportStreamsRiseInEveryStream) {
  auto file = make_file(file_fixture("joined.ts"));
  ASSERT_TRUE(file->open(false));
  const test::TReadPackets read = test::read_all_packets(*file);
  ASSERT_EQ(read.stamps.size(), 2u);
  for (const auto& [index, stamps] : read.stamps) {
    SCOPED_TRACE(index);
    const AVRational tb = read.time_bases.at(index);
    EXPECT_GT(stamps.size(), 300u);
    double previous = -1e9, last = 0;
    for (size_t i = 0; i < stamps.size(); ++i) {
      ASSERT_NE(stamps[i].pts, test::kNoStamp);
      const double seconds = stamps[i].pts * av_q2d(tb);
      EXPECT_GT(seconds, previous) << "packet " << i;
      previous = last = seconds;
    }
    // Both halves, one after the other.
    EXPECT_GT(last, 1.9 * test::probed_duration("av.ts") - 0.5);
  }
  file->close(true);
}

// Damaged inputs: cut, zero-filled in the middle, random bytes. Each either
// does not open or reads to its end.
TEST(FileReading, DamagedFilesOpenFalseOrReadToTheirEnd) {
  std::vector<std::pair<std::string, std::vector<char>>> inputs;
  auto bytes_of = [](const std::string& name) {
    std::ifstream in(file_fixture(name), std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  };
  std::mt19937 random(1234);
  for (const char* name : {"av.mkv", "av.mp4", "av.ts", "av.mpg", "av.avi"}) {
    const std::vector<char> whole = bytes_of(name);
    const std::string ext = std::filesystem::path(name).extension().string();
    inputs.push_back({std::string("half") + ext, std::vector<char>(whole.begin(), whole.begin() + whole.size() / 2)});
    inputs.push_back({std::string("head") + ext, std::vector<char>(whole.begin(), whole.begin() + 3000)});
    std::vector<char> holed = whole;
    std::fill(holed.begin() + holed.size() / 3, holed.begin() + 2 * holed.size() / 3, 0);
    inputs.push_back({std::string("holed") + ext, holed});
    std::vector<char> padded(whole.begin(), whole.begin() + whole.size() / 4);
    padded.resize(whole.size(), 0);
    inputs.push_back({std::string("padded") + ext, padded});
    std::vector<char> noisy = whole;
    for (size_t i = 4096; i < noisy.size(); i += 1 + random() % 2000) noisy[i] = static_cast<char>(random());
    inputs.push_back({std::string("noisy") + ext, noisy});
  }
  std::vector<char> noise(200000);
  for (char& c : noise) c = static_cast<char>(random());
  inputs.push_back({"noise.ts", noise});
  inputs.push_back({"zeros.mkv", std::vector<char>(100000, 0)});

  const std::string folder = test::fixture_dir() + "/damaged";
  std::filesystem::create_directories(folder);
  for (const auto& [name, content] : inputs) {
    SCOPED_TRACE(name);
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    auto file = make_file(path);
    if (!file->open(false)) {
      EXPECT_FALSE(file->opened());
      continue;
    }
    const test::TReadPackets read = test::read_all_packets(*file, 100000);
    EXPECT_LT(read.count, 100000) << "the reading ends";
    EXPECT_TRUE(file->eof_reached() || file->last_error() < 0);
    file->StartParse();
    file->close(true);
  }
}

}  // namespace
}  // namespace qel
