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

#include "media/mm_interfaces.h"

namespace qel::test {

class TTestFile : public IMMSingleton {
 public:
  explicit TTestFile(std::string path, int32_t x = 0, int32_t y = 0) : path_(std::move(path)), x_(x), y_(y) {}
  ~TTestFile() override { avformat_close_input(&ctx_); }
  bool open() {
    if (avformat_open_input(&ctx_, path_.c_str(), nullptr, nullptr) < 0) return false;
    return avformat_find_stream_info(ctx_, nullptr) >= 0;
  }
  // An empty context to add streams to by hand.
  void make_empty() { ctx_ = avformat_alloc_context(); }
  AVStream* add_stream(AVMediaType type, AVCodecID codec, int width, int height) {
    AVStream* st = avformat_new_stream(ctx_, nullptr);
    st->codecpar->codec_type = type;
    st->codecpar->codec_id = codec;
    st->codecpar->width = width;
    st->codecpar->height = height;
    st->time_base = AVRational{1, 1000};
    return st;
  }
  int32_t play_position_X() const override { return x_; }
  int32_t play_position_Y() const override { return y_; }
  std::string control() const override { return path_; }
  AVFormatContext* AVcontext() const override { return ctx_; }
  const TMonotonizer* monotonizer() const override { return nullptr; }
  double offset_ts() const override { return 0; }
  IMultimediaStreamListPtr streams() const override { return streams_; }
  void set_streams(IMultimediaStreamListPtr list) { streams_ = std::move(list); }
  AVStream* stream(int i) const { return ctx_->streams[i]; }

 private:
  std::string path_;
  int32_t x_, y_;
  AVFormatContext* ctx_ = nullptr;
  IMultimediaStreamListPtr streams_;
};

}  // namespace qel::test
