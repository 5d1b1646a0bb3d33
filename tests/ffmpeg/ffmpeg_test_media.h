// What the FFmpeg tests share: the ffmpeg and ffprobe programs as judges, the
// generated media files (made once per build tree by make_ffmpeg_media.sh and
// shared by every test process), and a scratch folder for what a test writes.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// ffprobe -of json -show_streams -show_chapters of a file.
nlohmann::json ffprobe_json(const std::string& file);

}  // namespace qel::test
