#include "ffmpeg_test_media.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "ffmpeg/ffmpeg_stream_io.h"
#include "os/iostream_classes.h"
#include "support/cached_fixture.h"

namespace qel::test {

std::string run_tool(const std::string& command, int* status, bool with_stderr) {
  const std::string cmd = command + (with_stderr ? " 2>&1" : " 2>/dev/null");
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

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

namespace {

struct TScratchDir {
  std::string path;
  TScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qel_ffmpeg_XXXXXX";
    if (::mkdtemp(pattern.data())) path = pattern;
  }
  ~TScratchDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

std::string media_file(const char* name) {
  static const std::string folder =
      cached_fixture("ffmpeg_media", std::string(QEL_FFMPEG_TEST_DIR) + "/make_ffmpeg_media.sh");
  if (folder.empty()) throw std::runtime_error("the FFmpeg test media could not be made");
  return folder + "/" + name;
}

}  // namespace

const std::string& scratch_dir() {
  static const TScratchDir dir;
  if (dir.path.empty()) throw std::runtime_error("cannot make a scratch folder");
  return dir.path;
}

std::string av_file() { return media_file("av.mkv"); }
std::string audio_only_file() { return media_file("audio.mka"); }
std::string cover_art_file() { return media_file("cover.mp3"); }
std::string h264_file() { return media_file("video.h264"); }
std::string h264_half_file() { return media_file("video_half.h264"); }
std::string program_stream_file() { return media_file("program.mpg"); }
std::string vob_set_folder() { return media_file("vob"); }

std::string sha256_of_output(const std::string& command) {
  int status = 0;
  const std::string out = run_tool(command + " | sha256sum", &status);
  if (status != 0 || out.size() < 64) throw std::runtime_error("sha256sum failed on " + command);
  return out.substr(0, 64);
}

TOpenedInput::TOpenedInput(const std::string& file) {
  if (ffmpeg_open_input(ctx, file, nullptr, TQelFileStream::CreateToRead(file), false, nullptr, nullptr, nullptr) >= 0)
    avformat_find_stream_info(ctx, nullptr);
}

TOpenedInput::~TOpenedInput() { ffmpeg_close_input(ctx); }

nlohmann::json ffprobe_json(const std::string& file) {
  int status = 0;
  const std::string out = run_tool("ffprobe -v error -of json -show_streams -show_chapters " + shell_quote(file), &status);
  if (status != 0) throw std::runtime_error("ffprobe failed on " + file);
  return nlohmann::json::parse(out);
}

AVPacket* new_packet(int32_t index, int64_t pts, int64_t dts, int64_t duration, bool key, int size, uint8_t seed) {
  AVPacket* p = av_packet_alloc();
  if (size > 0) {
    av_new_packet(p, size);
    for (int k = 0; k < size; ++k) p->data[k] = static_cast<uint8_t>(seed + k);
  }
  p->stream_index = index;
  p->pts = pts;
  p->dts = dts;
  p->duration = duration;
  p->flags = key ? AV_PKT_FLAG_KEY : 0;
  return p;
}

}  // namespace qel::test
