// A video file for the loop provider read straight through FFmpeg: what the
// media model's file will do for it, kept to the few calls the tests need
// (the first video stream, time stamps in seconds from the stream's start).
#pragma once

#include <cmath>
#include <memory>
#include <string>

#include "filters/vfilter_loop.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qel::test {

class TFFmpegLoopFile final : public ILoopVideoFile {
 public:
  explicit TFFmpegLoopFile(std::string name) : Fname(std::move(name)) {}
  ~TFFmpegLoopFile() override { close(true); }

  bool open() override {
    if (Fformat != nullptr) return Fcodec != nullptr;
    ++opens;
    if (avformat_open_input(&Fformat, Fname.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(Fformat, nullptr) < 0) return false;
    Fstream = av_find_best_stream(Fformat, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (Fstream < 0) return false;
    const AVStream* st = Fformat->streams[Fstream];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (codec == nullptr) return false;
    Fcodec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(Fcodec, st->codecpar);
    Fcodec->thread_count = threads;
    if (avcodec_open2(Fcodec, codec, nullptr) < 0) {
      avcodec_free_context(&Fcodec);
      return false;
    }
    return true;
  }

  void set_single_thread_decoding() override { threads = 1; }

  EDecoderStatus next_picture(TQelPictureBase& picture) override {
    if (Fcodec == nullptr) return DECSTAT_CLOSED;
    ++reads;
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    while (true) {
      const int got = avcodec_receive_frame(Fcodec, frame.get());
      if (got == 0) {
        if (!picture.AssignFromAvFrame(frame.get())) return DECSTAT_ERROR;
        const AVStream* st = Fformat->streams[Fstream];
        const int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
        picture.timestamp = frame->best_effort_timestamp == AV_NOPTS_VALUE
                                ? std::nan("")
                                : static_cast<double>(frame->best_effort_timestamp - start) *
                                      st->time_base.num / st->time_base.den;
        return DECSTAT_DATA;
      }
      if (got == AVERROR_EOF) return DECSTAT_END;
      if (got != AVERROR(EAGAIN)) return DECSTAT_ERROR;
      const int r = av_read_frame(Fformat, packet.get());
      if (r == AVERROR_EOF) {
        avcodec_send_packet(Fcodec, nullptr);
        continue;
      }
      if (r < 0) return DECSTAT_ERROR;
      if (packet->stream_index == Fstream && avcodec_send_packet(Fcodec, packet.get()) < 0) {
        av_packet_unref(packet.get());
        return DECSTAT_ERROR;
      }
      av_packet_unref(packet.get());
    }
  }

  bool seek(double seconds) override {
    if (Fcodec == nullptr) return false;
    ++seeks;
    const AVStream* st = Fformat->streams[Fstream];
    const int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
    const int64_t ts = start + static_cast<int64_t>(seconds * st->time_base.den / st->time_base.num);
    avcodec_flush_buffers(Fcodec);
    return av_seek_frame(Fformat, Fstream, ts, AVSEEK_FLAG_BACKWARD) >= 0;
  }

  void close(bool) override {
    avcodec_free_context(&Fcodec);
    avformat_close_input(&Fformat);
  }

  int opens = 0, reads = 0, seeks = 0;
  int threads = 0;

 private:
  std::string Fname;
  AVFormatContext* Fformat = nullptr;
  AVCodecContext* Fcodec = nullptr;
  int Fstream = -1;
};

}  // namespace qel::test
