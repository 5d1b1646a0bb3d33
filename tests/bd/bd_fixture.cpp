#include "bd_fixture.h"

#include "support/cached_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace qel::test {

namespace {

// "a=1|b=2|" (or "a=1" on a line of its own) as a map.
std::map<std::string, std::string> fields_of(const std::string& line) {
  std::map<std::string, std::string> fields;
  std::istringstream in(line);
  std::string field;
  while (std::getline(in, field, '|')) {
    const size_t eq = field.find('=');
    if (eq != std::string::npos) fields[field.substr(0, eq)] = field.substr(eq + 1);
  }
  return fields;
}

std::vector<std::map<std::string, std::string>> lines_of(const std::string& path) {
  std::vector<std::map<std::string, std::string>> lines;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::string line;
  while (std::getline(in, line))
    if (auto fields = fields_of(line); !fields.empty()) lines.push_back(std::move(fields));
  return lines;
}

int64_t number(const std::map<std::string, std::string>& fields, const std::string& key) {
  const auto it = fields.find(key);
  return it == fields.end() || it->second.empty() || it->second == "N/A" ? 0 : std::stoll(it->second, nullptr, 0);
}

}  // namespace

BdClipFacts read_bd_clip_facts(const std::string& folder) {
  BdClipFacts facts;
  if (folder.empty()) return facts;
  facts.folder = folder;
  facts.m2ts = folder + "/BDMV/STREAM/00000.m2ts";
  facts.size_bytes = static_cast<int64_t>(std::filesystem::file_size(facts.m2ts));
  for (const auto& fields : lines_of(folder + "/facts/program.txt")) {
    if (fields.count("pmt_pid")) facts.pmt_pid = static_cast<uint16_t>(number(fields, "pmt_pid"));
    if (fields.count("pcr_pid")) facts.pcr_pid = static_cast<uint16_t>(number(fields, "pcr_pid"));
  }
  for (const auto& fields : lines_of(folder + "/facts/streams.txt")) {
    BdClipFacts::Stream s;
    s.pid = static_cast<uint16_t>(number(fields, "id"));
    // ffprobe lists a stream under its program and on its own.
    if (std::any_of(facts.streams.begin(), facts.streams.end(), [&](const auto& seen) { return seen.pid == s.pid; }))
      continue;
    s.codec_name = fields.at("codec_name");
    s.codec_type = fields.at("codec_type");
    s.width = static_cast<int>(number(fields, "width"));
    s.height = static_cast<int>(number(fields, "height"));
    s.frame_rate = fields.count("r_frame_rate") ? fields.at("r_frame_rate") : "";
    s.sample_rate = static_cast<int>(number(fields, "sample_rate"));
    s.channels = static_cast<int>(number(fields, "channels"));
    s.start_pts = number(fields, "start_pts");
    s.duration_ts = number(fields, "duration_ts");
    facts.streams.push_back(s);
  }
  for (const auto& fields : lines_of(folder + "/facts/video_packets.txt")) {
    if (fields.count("flags") == 0 || fields.at("flags").find('K') == std::string::npos) continue;
    const int64_t pos = number(fields, "pos");
    EXPECT_EQ(pos % 192, 0) << "a frame starts at a source packet";
    facts.key_frames.push_back({number(fields, "pts"), static_cast<uint32_t>(pos / 192), number(fields, "size")});
  }
  return facts;
}

const BdClipFacts& bd_clip_fixture() {
  static const BdClipFacts facts =
      read_bd_clip_facts(cached_fixture("bd_clip_fixture", std::string(QEL_BD_TEST_DIR) + "/make_bd_clip_fixture.sh"));
  return facts;
}

}  // namespace qel::test
