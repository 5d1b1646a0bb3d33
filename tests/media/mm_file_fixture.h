// Shared pieces of the media file singleton tests: the generated inputs
// (make_file_fixture.sh), a private cache folder, and small readers of what
// the inputs' ffprobe runs printed.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "log/log_group.h"
#include "media/mm_singleton.h"
#include "support/cached_fixture.h"
#include "support/ffmpeg_tool_runner.h"

namespace qel::test {

inline std::string file_fixture_folder() {
  return cached_fixture("media_file_inputs", std::string(QEL_MEDIA_TEST_DIR) + "/make_file_fixture.sh");
}

inline std::string file_fixture(const std::string& name) { return file_fixture_folder() + "/" + name; }

// Points $XDG_CACHE_HOME at a folder of this test program, so caches the
// tests write never reach the user's.
inline std::string private_cache_home() {
  static const std::string home = [] {
    const std::string folder = fixture_dir() + "/cache";
    std::filesystem::create_directories(folder);
    ::setenv("XDG_CACHE_HOME", folder.c_str(), 1);
    return folder;
  }();
  return home;
}

// A copy of an input in a folder of its own (tests that change the file).
inline std::string private_copy(const std::string& name, const std::string& as) {
  static int counter = 0;
  const std::string folder = fixture_dir() + "/copy" + std::to_string(++counter);
  std::filesystem::create_directories(folder);
  const std::string target = folder + "/" + as;
  std::filesystem::copy_file(file_fixture(name), target, std::filesystem::copy_options::overwrite_existing);
  return target;
}

inline std::shared_ptr<TMMSingleton> make_file(const std::string& uri) {
  private_cache_home();
  auto file = TMMSingleton::Create();
  file->set_control(uri);
  return file;
}

// A log root for one test, emptied at its end (its groups and events point
// at each other until then).
struct TTestLogRoot {
  std::shared_ptr<TLogRoot> root = TLogRoot::Create();
  TTestLogRoot() = default;
  TTestLogRoot(const TTestLogRoot&) = delete;
  TTestLogRoot& operator=(const TTestLogRoot&) = delete;
  ~TTestLogRoot() { root->clear(); }
  ILogGroupRef new_group(std::string_view name) { return root->new_group(name); }
};

// ffprobe's format duration of an input (durations.txt); NaN when not listed.
inline double probed_duration(const std::string& name) {
  std::ifstream in(file_fixture("durations.txt"));
  std::string file;
  double seconds = 0;
  while (in >> file >> seconds)
    if (file == name) return seconds;
  return std::nan("");
}

// One packet as a tool or the file hands it out.
struct TPacketStamp {
  int64_t pts;
  int64_t dts;
  friend bool operator==(const TPacketStamp&, const TPacketStamp&) = default;
};
constexpr int64_t kNoStamp = INT64_MIN;

// ffprobe's packets of an input (packets_<name>.txt) by stream index.
inline std::map<int, std::vector<TPacketStamp>> probed_packets(const std::string& name) {
  std::map<int, std::vector<TPacketStamp>> packets;
  std::ifstream in(file_fixture("packets_" + name + ".txt"));
  std::string line;
  while (std::getline(in, line)) {
    int index = -1;
    TPacketStamp stamp{kNoStamp, kNoStamp};
    std::stringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '|')) {
      const size_t eq = field.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
      if (value == "N/A") continue;
      if (key == "stream_index") index = std::stoi(value);
      if (key == "pts") stamp.pts = std::stoll(value);
      if (key == "dts") stamp.dts = std::stoll(value);
    }
    if (index >= 0) packets[index].push_back(stamp);
  }
  return packets;
}

// Reads a file to its end: the packets by stream index, each with its stream
// time base.
struct TReadPackets {
  std::map<int, std::vector<TPacketStamp>> stamps;
  std::map<int, AVRational> time_bases;
  int count = 0;
};
inline TReadPackets read_all_packets(TMMSingleton& file, int limit = 1000000) {
  TReadPackets out;
  AVPacket* packet = nullptr;
  AVStream* stream = nullptr;
  IMultimediaStreamPtr logical;
  while (out.count < limit && file.read_packet(packet, stream, logical, 0, nullptr, false)) {
    ++out.count;
    out.stamps[stream->index].push_back(
        {packet->pts == AV_NOPTS_VALUE ? kNoStamp : packet->pts, packet->dts == AV_NOPTS_VALUE ? kNoStamp : packet->dts});
    out.time_bases[stream->index] = stream->time_base;
    av_packet_free(&packet);
  }
  return out;
}

}  // namespace qel::test
