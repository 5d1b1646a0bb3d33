// What the FFmpeg tests share: the ffmpeg and ffprobe programs as judges, the
// generated media files (made once per build tree by make_ffmpeg_media.sh and
// shared by every test process), a scratch folder for what a test writes, and
// hand-made packets.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern "C" {
#include <libavformat/avformat.h>
}

namespace qel::test {

// Runs a shell command and gives its standard output (standard error too with
// with_stderr, else it is dropped); status receives the exit status (-1 when
// it could not run).
std::string run_tool(const std::string& command, int* status = nullptr, bool with_stderr = false);

std::vector<std::string> split_lines(const std::string& text);

// Quotes a path for the shell.
std::string shell_quote(const std::string& text);

// A folder of this process for the files a test writes; made on first use,
// removed at exit.
const std::string& scratch_dir();

// The generated media (see make_ffmpeg_media.sh); a failure to make them fails
// the calling test.
// 320x240 25 fps H.264 video (2 s), 6-channel 48 kHz AC-3 audio in English,
// two chapters (0-1 s "One", 1-2 s "Two"), in Matroska.
std::string av_file();
// 1 s of stereo FLAC in Matroska: no video.
std::string audio_only_file();
// 1 s of MP3 with a PNG cover picture.
std::string cover_art_file();
// 2 s of 320x240 raw H.264 (Annex B), and the same cut at half its size.
std::string h264_file();
std::string h264_half_file();
// 3 s of MPEG-2 video and MP2 audio in an MPEG program stream, and the folder
// holding it cut in two by split as VTS_01_1.VOB and VTS_01_2.VOB.
std::string program_stream_file();
std::string vob_set_folder();

// The lower-case hexadecimal SHA-256 sha256sum prints for the standard
// output of a shell command.
std::string sha256_of_output(const std::string& command);

// An input opened through the system's file stream and the layer's I/O
// context, its stream information found; ctx is null when it did not open.
struct TOpenedInput {
  AVFormatContext* ctx = nullptr;
  explicit TOpenedInput(const std::string& file);
  ~TOpenedInput();
  TOpenedInput(const TOpenedInput&) = delete;
  TOpenedInput& operator=(const TOpenedInput&) = delete;
};

// A format context of the test's own (streams made by hand).
struct TFormatFree {
  void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
using TFormatPtr = std::unique_ptr<AVFormatContext, TFormatFree>;

// ffprobe -of json -show_streams -show_chapters of a file.
nlohmann::json ffprobe_json(const std::string& file);

// The owner of a packet (none at first).
struct TPacketPtr {
  AVPacket* p = nullptr;
  TPacketPtr() = default;
  ~TPacketPtr() { av_packet_free(&p); }
  TPacketPtr(const TPacketPtr&) = delete;
  TPacketPtr& operator=(const TPacketPtr&) = delete;
};

// A new packet with size bytes of payload (byte k is seed + k; none when size
// is 0).
AVPacket* new_packet(int32_t index, int64_t pts, int64_t dts, int64_t duration, bool key, int size = 16,
                     uint8_t seed = 1);

}  // namespace qel::test
