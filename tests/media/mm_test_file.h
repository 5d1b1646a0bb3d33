// A media file opened through FFmpeg (or an empty context with streams made
// by hand), standing for the file singleton that containers and logical
// streams belong to.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
}

#include "mm_fake_file.h"

namespace qel::test {

class TTestFile : public TFakeMMSingleton {
 public:
  explicit TTestFile(std::string path, int32_t x = 0, int32_t y = 0) : TFakeMMSingleton(std::move(path), x, y) {}
  ~TTestFile() override { avformat_close_input(&context_); }
  using TFakeMMSingleton::open;
  bool open() {
    if (avformat_open_input(&context_, control().c_str(), nullptr, nullptr) < 0) return false;
    return avformat_find_stream_info(context_, nullptr) >= 0;
  }
  // An empty context to add streams to by hand.
  void make_empty() { context_ = avformat_alloc_context(); }
  AVStream* add_stream(AVMediaType type, AVCodecID codec, int width, int height) {
    AVStream* st = avformat_new_stream(context_, nullptr);
    st->codecpar->codec_type = type;
    st->codecpar->codec_id = codec;
    st->codecpar->width = width;
    st->codecpar->height = height;
    st->time_base = AVRational{1, 1000};
    return st;
  }
  AVStream* stream(int i) const { return context_->streams[i]; }
};

}  // namespace qel::test
