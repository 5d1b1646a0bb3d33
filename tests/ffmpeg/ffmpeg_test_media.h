// Media fixtures of the FFmpeg suite, made once per process with the ffmpeg
// command-line program into a temporary folder, and ffprobe as the judge of
// what the layer reads.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qel::test {

// Runs a shell command; its standard output (standard error too with
// with_stderr); status receives the exit status.
std::string run_command(const std::string& command, int& status, bool with_stderr = false);

// The folder of this process's fixtures (made on first use, removed at exit).
const std::string& media_dir();

// Each made on first use and then shared by every test of the process.
// 320x240 25 fps H.264 video (2 s), 6-channel 48 kHz AC-3 audio in English,
// two chapters (0-1 s "One", 1-2 s "Two") from an ffmetadata file, in Matroska.
const std::string& av_file();
// 1 s of stereo FLAC in Matroska: no video.
const std::string& audio_only_file();
// 1 s of MP3 with a PNG cover picture.
const std::string& cover_art_file();
// 2 s of 320x240 raw H.264 (Annex B), and the same cut at half its size.
const std::string& h264_file();
const std::string& h264_half_file();

// ffprobe -of json -show_streams -show_chapters of a file.
nlohmann::json ffprobe_json(const std::string& file);

// Quotes a path for the shell.
std::string shell_quote(const std::string& text);

}  // namespace qel::test
