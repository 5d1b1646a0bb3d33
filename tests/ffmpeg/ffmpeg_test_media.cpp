#include "ffmpeg_test_media.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "support/ffmpeg_tool_runner.h"

namespace qel::test {

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string run_command(const std::string& command, int& status, bool with_stderr) {
  return test::run_shell(command + (with_stderr ? " 2>&1" : " 2>/dev/null"), &status);
}

namespace {

struct TMediaDir {
  std::string path;
  TMediaDir() {
    const char* tmp = std::getenv("TMPDIR");
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/qel_ffmpeg_" + std::to_string(::getpid());
    std::filesystem::create_directories(path);
  }
  ~TMediaDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Runs an ffmpeg command making file (once); raises when it fails, so every
// test that needs the file fails with the reason.
const std::string& make_once(std::once_flag& flag, std::string& file, const std::string& name,
                             const std::string& ffmpeg_args) {
  std::call_once(flag, [&] {
    file = media_dir() + "/" + name;
    int status = 0;
    const std::string out =
        run_command("ffmpeg -hide_banner -nostdin -v error -y " + ffmpeg_args + " " + shell_quote(file), status, true);
    if (status != 0) throw std::runtime_error("ffmpeg failed making " + name + ": " + out);
  });
  return file;
}

}  // namespace

const std::string& media_dir() {
  static TMediaDir dir;
  return dir.path;
}

const std::string& av_file() {
  static std::once_flag flag;
  static std::string file;
  static std::once_flag chapters_flag;
  std::call_once(chapters_flag, [] {
    std::ofstream(media_dir() + "/chapters.txt") << ";FFMETADATA1\n"
                                                  << "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
                                                  << "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n";
  });
  return make_once(flag, file, "av.mkv",
                   "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 "
                   "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 "
                   "-f ffmetadata -i " + shell_quote(media_dir() + "/chapters.txt") +
                       " -map 0:v -map 1:a -map_chapters 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                       "-c:a ac3 -ac 6 -metadata:s:a:0 language=eng");
}

const std::string& audio_only_file() {
  static std::once_flag flag;
  static std::string file;
  return make_once(flag, file, "audio.mka", "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=1 -ac 2 -c:a flac");
}

const std::string& cover_art_file() {
  static std::once_flag flag;
  static std::string file;
  return make_once(flag, file, "cover.mp3",
                   "-f lavfi -i sine=frequency=440:duration=1 -f lavfi -i color=c=red:size=64x64:duration=1 "
                   "-map 0:a -map 1:v -frames:v 1 -c:a libmp3lame -c:v png -disposition:v attached_pic "
                   "-id3v2_version 3");
}

const std::string& h264_file() {
  static std::once_flag flag;
  static std::string file;
  return make_once(flag, file, "video.h264",
                   "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -c:v libx264 -preset ultrafast -g 10 -bf 0");
}

const std::string& h264_half_file() {
  static std::once_flag flag;
  static std::string file;
  std::call_once(flag, [] {
    const std::string& whole = h264_file();
    file = media_dir() + "/video_half.h264";
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(file, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  });
  return file;
}

nlohmann::json ffprobe_json(const std::string& file) {
  int status = 0;
  const std::string out =
      run_command("ffprobe -v error -of json -show_streams -show_chapters " + shell_quote(file), status);
  if (status != 0) throw std::runtime_error("ffprobe failed on " + file);
  return nlohmann::json::parse(out);
}

}  // namespace qel::test
