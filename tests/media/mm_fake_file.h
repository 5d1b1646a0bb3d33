// A stand-in for the media file singleton in tests of the parts that only
// read a file (containers, logical streams, stream lists): it answers what
// it is given (URI, play positions, input, stream list, decoder dictionary)
// and nothing else; its operations do nothing and answer false, 0 or none.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/mm_interfaces.h"

namespace qel::test {

class TFakeMMSingleton : public IMMSingleton {
 public:
  TFakeMMSingleton(std::string uri, int32_t x, int32_t y) : uri_(std::move(uri)), x_(x), y_(y) {}

  // --- what the test sets
  const AVInputFormat* AVcontainer() const override { return nullptr; }
  AVFormatContext* AVcontext() const override { return context_; }
  std::string control() const override { return uri_; }
  int32_t play_position_X() const override { return x_; }
  int32_t play_position_Y() const override { return y_; }
  IMultimediaStreamListPtr streams() const override { return streams_; }
  void set_streams(const IMultimediaStreamListPtr& value) override { streams_ = value; }
  void set_control(std::string_view value) override { uri_ = std::string(value); }
  void set_play_position_X(int32_t value) override { x_ = value; }
  void set_play_position_Y(int32_t value) override { y_ = value; }
  double offset_ts() const override { return offset_; }
  void set_offset_ts(double value) override { offset_ = value; }
  bool opened() const override { return context_ != nullptr; }

  // --- neutral answers
  TStringList* AVstream_override() const override { return nullptr; }
  double duration() const override { return 0; }
  bool eof_reached() const override { return false; }
  bool decoders_flushed() const override { return false; }
  double first_ts() const override { return 0; }
  std::string Hash() override { return {}; }
  int32_t last_error() const override { return 0; }
  const TMonotonizer* monotonizer() const override { return nullptr; }
  TStringList* options() const override { return nullptr; }
  double packet_ts() const override { return 0; }
  Iprotocol_managerPtr protocol() const override { return nullptr; }
  IFFmpegLogSessionPtr log_session() const override { return nullptr; }
  double playback_rate() const override { return 1; }
  bool has_audio() const override { return false; }
  bool has_subtitle() const override { return false; }
  bool has_video() const override { return false; }
  bool allow_progress() const override { return false; }
  void set_AVstream_override(const TStringList*) override {}
  void set_options(const TStringList*) override {}
  void set_decoders_flushed(bool) override {}
  void set_OwnerGroup(const IMMGroupPtr&) override {}
  void set_playback_rate(double) override {}
  void set_log_session(const IFFmpegLogSessionPtr&) override {}
  IFFmpegDecDictPtr dec_dict() const override { return dict_; }
  void set_dec_dict(const IFFmpegDecDictPtr& value) override { dict_ = value; }
  void set_allow_progress(bool) override {}
  bool avstream_readfield(std::string_view, std::string&) override { return false; }
  bool avstream_writefield(std::string_view, std::string_view) override { return false; }
  bool read_meta(std::string_view, std::string&) override { return false; }
  IMMGroupPtr OwnerGroup() const override { return nullptr; }
  AVChapter getav_chapter(int32_t) const override { return AVChapter{}; }
  int32_t av_chapter_count() const override { return 0; }
  bool load_qelmsl(std::string_view) override { return false; }
  bool save_qelmsl(std::string_view) override { return false; }
  const AVInputFormat* find_input_format(int32_t) override { return nullptr; }
  bool open(bool) override { return false; }
  bool close(bool) override { return false; }
  bool read_packet(AVPacket*& packet, AVStream*& stream, IMultimediaStreamPtr& logical, double, AVPacket*,
                   bool) override {
    packet = nullptr;
    stream = nullptr;
    logical.reset();
    return false;
  }
  bool seek(double, double) override { return false; }
  int32_t enum_avstream(const TAvstreamContainerProc&, int32_t) override { return 0; }
  TAvStreamEnumerator getEnumerator() const override { return TAvStreamEnumerator(context_); }
  bool parse_sections(const ISectionParseNotifyPtr&, const IRawPacketReadNotifyPtr&) override { return false; }
  bool StartParse() override { return false; }
  void Clear() override {}
  void unref_streams() override { streams_.reset(); }
  void LogDetails(const ILogGroupRef&, std::string_view) override {}
  int32_t enabled_streams_count() override { return 0; }
  bool getThumbAt(TQelPictureBase&, double, bool) override { return false; }
  EDecoderStatus GetNextVideoFrame(TQelPictureBase&, double, bool) override { return DECSTAT_CLOSED; }

 protected:
  AVFormatContext* context_ = nullptr;  // the derived test file's

 private:
  std::string uri_;
  int32_t x_, y_;
  double offset_ = 0;
  IMultimediaStreamListPtr streams_;
  IFFmpegDecDictPtr dict_;
};

}  // namespace qel::test
