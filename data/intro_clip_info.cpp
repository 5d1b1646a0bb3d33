// Build-time tool for the built-in intro clip: aligns a BDMV transport stream
// (192-byte source packets) to whole aligned units of 6144 bytes and writes its
// clip-information file with our own writer, from what libavformat reads in
// the stream (PIDs, codecs, presentation times, the video key frames).
//
//   qel_intro_clip_info <stream.MTS> <clip.CPI>
//
// Only for the clip this build makes: one H.264 video and one AC-3 audio
// stream. Anything else is refused.
extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "bd/ds_model_bdmv_clipinf.h"

namespace {

using namespace qel;

constexpr int kSourcePacket = 192;
constexpr int kAlignedUnit = 6144;

struct InputCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

int fail(const std::string& message) {
  std::fprintf(stderr, "qel_intro_clip_info: %s\n", message.c_str());
  return 1;
}

// Appends null packets (PID 0x1FFF) carrying the last packet's arrival time
// until the stream ends on an aligned-unit boundary.
bool align_stream(const std::string& path, int64_t& size_bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!file) return false;
  file.seekg(0, std::ios::end);
  size_bytes = file.tellg();
  if (size_bytes < kSourcePacket || size_bytes % kSourcePacket != 0) return false;
  char header[4];
  file.seekg(size_bytes - kSourcePacket);
  file.read(header, sizeof header);
  std::string null_packet(kSourcePacket, '\xFF');
  std::copy(header, header + 4, null_packet.begin());
  null_packet[4] = 0x47;
  null_packet[5] = 0x1F;
  null_packet[6] = '\xFF';
  null_packet[7] = 0x10;
  file.seekp(size_bytes);
  for (; size_bytes % kAlignedUnit != 0; size_bytes += kSourcePacket) file.write(null_packet.data(), kSourcePacket);
  return static_cast<bool>(file.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: qel_intro_clip_info <stream.MTS> <clip.CPI>");
  const std::string stream_path = argv[1];
  const std::string clip_path = argv[2];
  int64_t size_bytes = 0;
  if (!align_stream(stream_path, size_bytes)) return fail(stream_path + " is no stream of source packets");

  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, stream_path.c_str(), nullptr, nullptr) < 0) return fail("cannot open " + stream_path);
  std::unique_ptr<AVFormatContext, InputCloser> input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0 || input->nb_programs != 1)
    return fail(stream_path + ": one program expected");

  THdClipInformationFile clip;
  clip.TypeIndicator2 = "0200";
  TblkClipInfo& info = clip.blkClipInfo;
  info.ClipstreamType = 1;
  info.ApplicationType = 1;
  info.NumberOfSourcePackets = static_cast<uint32_t>(size_bytes / kSourcePacket);
  // Bytes per second of the whole clip (its playing time is one second or more).
  const int64_t seconds = std::max<int64_t>(1, input->duration / AV_TIME_BASE);
  info.TSRecordingRate = static_cast<uint32_t>(size_bytes / seconds);
  info.TSTypeInfoBlock.ValidityFlag = 0x80;
  info.TSTypeInfoBlock.Formatidentifier = "HDMV";
  clip.blkProgramInfo.ProgramMapPID = static_cast<uint16_t>(input->programs[0]->pmt_pid);

  int video_index = -1;
  int64_t start = INT64_MAX, end = 0;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream& stream = *input->streams[i];
    const AVCodecParameters& par = *stream.codecpar;
    TblkStreamCodingInfo& entry = *clip.blkProgramInfo.add();
    entry.StreamPID = static_cast<uint16_t>(stream.id);
    if (par.codec_id == AV_CODEC_ID_H264 && par.height == 1080 && stream.r_frame_rate.num == 24000 &&
        stream.r_frame_rate.den == 1001) {
      video_index = static_cast<int>(i);
      entry.streamCodingType = ETsStreamTag::tsstVideoH264;
      auto video = std::make_unique<TStreamAttributeVideo>();
      video->VideoFormat = 6;  // 1080p
      video->FrameRate = 1;    // 23.976
      video->AspectRatio = 3;  // 16:9
      entry.blkStreamCodingType = std::move(video);
    } else if (par.codec_id == AV_CODEC_ID_AC3 && par.sample_rate == 48000 && par.ch_layout.nb_channels == 2) {
      entry.streamCodingType = ETsStreamTag::tsstAudioAc3;
      auto audio = std::make_unique<TStreamAttributeAudio>();
      audio->AudioPresentationType = 3;  // stereo
      audio->SamplingFrequency = 1;      // 48 kHz
      audio->AudioLanguageCode = "und";
      entry.blkStreamCodingType = std::move(audio);
    } else {
      return fail(stream_path + ": stream " + std::to_string(i) + " is neither 1080p H.264 nor stereo AC-3");
    }
    if (stream.start_time == AV_NOPTS_VALUE || stream.duration == AV_NOPTS_VALUE)
      return fail(stream_path + ": stream " + std::to_string(i) + " has no start or duration");
    start = std::min(start, stream.start_time);
    end = std::max(end, stream.start_time + stream.duration);
  }
  if (video_index < 0) return fail(stream_path + ": no video stream");
  TSTCSequence& stc = *clip.blkSequenceInfo.add();
  stc.PCR_PID = static_cast<uint16_t>(input->programs[0]->pcr_pid);
  stc.PresentationStartTime = static_cast<uint32_t>(start / 2);  // 90 kHz to 45 kHz
  stc.PresentationEndTime = static_cast<uint32_t>(end / 2);

  clip.blkCPI.CPIType = 1;
  TStreamPIDEntry& map = *clip.blkCPI.add();
  map.StreamPID = static_cast<uint16_t>(input->streams[video_index]->id);
  map.EPStreamType = 1;
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(input.get(), packet) >= 0) {
    if (packet->stream_index == video_index && (packet->flags & AV_PKT_FLAG_KEY) != 0 && packet->pos >= 0)
      map.EntryPointsCollection.addInit(packet->pts, static_cast<uint32_t>(packet->pos / kSourcePacket), false,
                                        static_cast<int64_t>(packet->size));
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  if (map.EntryPointsCollection.Count() == 0) return fail(stream_path + ": no key frame");
  clip.ClipInfFileName = "99997";
  if (clip.save(clip_path) != EHdError::hdOK) return fail("cannot write " + clip_path);
  return 0;
}
