// The Blu-ray clip the BD tests share: a 4-second M2TS made once per build
// tree by make_bd_clip_fixture.sh (ffmpeg lavfi testsrc as H.264, sine as
// AC-3), with the facts ffprobe reports about it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel::test {

struct BdClipFacts {
  std::string folder;  // holds BDMV/STREAM/00000.m2ts
  std::string m2ts;
  int64_t size_bytes = 0;
  uint16_t pmt_pid = 0;
  uint16_t pcr_pid = 0;

  struct Stream {
    uint16_t pid = 0;
    std::string codec_name;  // "h264", "ac3"
    std::string codec_type;  // "video", "audio"
    int width = 0, height = 0;
    std::string frame_rate;  // "25/1"
    int sample_rate = 0, channels = 0;
    int64_t start_pts = 0, duration_ts = 0;  // 90 kHz
  };
  std::vector<Stream> streams;

  // Key frames of the video stream.
  struct KeyFrame {
    int64_t pts = 0;   // 90 kHz
    uint32_t spn = 0;  // source packet where the frame starts: pos / 192
    int64_t size = 0;  // bytes of the frame
  };
  std::vector<KeyFrame> key_frames;
};

// Made on the first call; a failure of the script fails the calling test.
const BdClipFacts& bd_clip_fixture();

// The facts of a clip in the fixture's layout (folder/BDMV/STREAM/00000.m2ts
// and folder/facts); empty facts for an empty folder.
BdClipFacts read_bd_clip_facts(const std::string& folder);

}  // namespace qel::test
