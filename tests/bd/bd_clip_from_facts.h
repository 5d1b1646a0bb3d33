// The clip-information file that authoring makes for the BD test clip,
// filled from ffprobe's facts about it; shared by the libbluray judges.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

#include "bd/ds_model_bdmv_clipinf.h"
#include "bd_fixture.h"

namespace qel::test {

inline const BdClipFacts::Stream& stream_of_type(const BdClipFacts& facts, const std::string& type) {
  const auto it = std::find_if(facts.streams.begin(), facts.streams.end(),
                               [&](const BdClipFacts::Stream& s) { return s.codec_type == type; });
  EXPECT_NE(it, facts.streams.end()) << type;
  return *it;
}

// The codes of the attributes as the format defines them.
inline uint8_t video_format_code(int height) { return height == 1080 ? 6 : height == 720 ? 5 : height == 576 ? 7 : 3; }
inline uint8_t frame_rate_code(const std::string& rate) {
  return rate == "24000/1001" ? 1 : rate == "24/1" ? 2 : rate == "25/1" ? 3 : rate == "30000/1001" ? 4 : rate == "50/1" ? 6 : 7;
}
inline uint8_t presentation_code(int channels) { return channels == 1 ? 1 : channels == 2 ? 3 : 6; }

// What authoring puts into the clip-information file of the clip.
inline void fill_from_facts(const BdClipFacts& facts, THdClipInformationFile& clip) {
  clip.ClipInfFileName = "00000";
  TblkClipInfo& info = clip.blkClipInfo;
  info.ClipstreamType = 1;
  info.ApplicationType = 1;
  info.NumberOfSourcePackets = static_cast<uint32_t>(facts.size_bytes / 192);
  info.TSRecordingRate = static_cast<uint32_t>(facts.size_bytes / 4);
  info.TSTypeInfoBlock.ValidityFlag = 0x80;
  info.TSTypeInfoBlock.Formatidentifier = "HDMV";

  int64_t start = INT64_MAX, end = 0;
  for (const BdClipFacts::Stream& s : facts.streams) {
    start = std::min(start, s.start_pts);
    end = std::max(end, s.start_pts + s.duration_ts);
  }
  TSTCSequence& stc = *clip.blkSequenceInfo.add();
  stc.PCR_PID = facts.pcr_pid;
  stc.PresentationStartTime = static_cast<uint32_t>(start / 2);
  stc.PresentationEndTime = static_cast<uint32_t>(end / 2);

  clip.blkProgramInfo.ProgramMapPID = facts.pmt_pid;
  for (const BdClipFacts::Stream& s : facts.streams) {
    TblkStreamCodingInfo& entry = *clip.blkProgramInfo.add();
    entry.StreamPID = s.pid;
    if (s.codec_type == "video") {
      entry.streamCodingType = s.codec_name == "h264" ? ETsStreamTag::tsstVideoH264 : ETsStreamTag::tsstVideoMpeg2;
      auto video = std::make_unique<TStreamAttributeVideo>();
      video->VideoFormat = video_format_code(s.height);
      video->FrameRate = frame_rate_code(s.frame_rate);
      video->AspectRatio = 3;
      entry.blkStreamCodingType = std::move(video);
    } else {
      entry.streamCodingType = s.codec_name == "ac3"          ? ETsStreamTag::tsstAudioAc3
                               : s.codec_name == "pcm_bluray" ? ETsStreamTag::tsstAudioPcmBluray
                                                              : ETsStreamTag::tsstAudioMpeg2;
      auto audio = std::make_unique<TStreamAttributeAudio>();
      audio->AudioPresentationType = presentation_code(s.channels);
      audio->SamplingFrequency = 1;
      audio->AudioLanguageCode = "eng";
      entry.blkStreamCodingType = std::move(audio);
    }
  }

  clip.blkCPI.CPIType = 1;
  TStreamPIDEntry& map = *clip.blkCPI.add();
  map.StreamPID = stream_of_type(facts, "video").pid;
  map.EPStreamType = 1;
  for (const BdClipFacts::KeyFrame& k : facts.key_frames) map.EntryPointsCollection.addInit(k.pts, k.spn, false, k.size);
}

}  // namespace qel::test
