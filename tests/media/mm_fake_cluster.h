// A stand-in for a playable source in tests of the parts that only call a few
// of its operations (a logical stream re-sending cached packets, a thumbnail
// fetching a picture): every operation answers false, 0, none or
// DECSTAT_CLOSED and does nothing; a test overrides what it needs.
#pragma once

#include <cstdint>
#include <string>

#include "media/mm_interfaces.h"

namespace qel::test {

class TFakeMMCluster : public IMMCluster {
 public:
  double aspect_ratio() override { return 0; }
  double demux_ts() const override { return 0; }
  double duration() override { return 0; }
  double frame_rate() override { return 0; }
  std::string Hash() override { return {}; }
  TStringList* options() const override { return nullptr; }
  int32_t play_position_X() override { return -1; }
  TQelSectionCollection* sections() const override { return nullptr; }
  EDecoderStatus state() const override { return DECSTAT_CLOSED; }
  IMultimediaStreamListPtr streams() const override { return nullptr; }
  bool unsafe_duration() override { return false; }
  double video_audio_gap() override { return 0; }
  TOnNewGroupAdded OnNewGroupAdded() const override { return {}; }
  TOnGroupNext OnGroupNext() const override { return {}; }
  double forced_duration() const override { return 0; }
  double computed_duration() override { return 0; }
  int32_t group_count() override { return 0; }
  IFFmpegLogSessionPtr log_session() const override { return nullptr; }
  bool allow_progress() const override { return false; }
  void set_options(const TStringList*) override {}
  void set_sections(const TQelSectionCollection*) override {}
  void set_streams(const IMultimediaStreamListPtr&) override {}
  void set_OnNewGroupAdded(TOnNewGroupAdded) override {}
  void set_OnGroupNext(TOnGroupNext) override {}
  void set_forced_duration(double) override {}
  void set_log_session(const IFFmpegLogSessionPtr&) override {}
  void set_allow_progress(bool) override {}
  IMMGroupEnumeratorPtr GetEnumerator() override { return nullptr; }
  IFFmpegDecDictPtr dec_dict() const override { return nullptr; }
  void set_dec_dict(const IFFmpegDecDictPtr&) override {}
  int32_t Add_file(const IMMSingletonPtr&, TPlayPosition, double) override { return -1; }
  int32_t Add_file(const IMMSingletonPtr&, int32_t, double) override { return -1; }
  int32_t AddFileFromUri(const std::string&, int32_t, double) override { return -1; }
  int32_t AddFileFromUriEx(const std::string&, int32_t, IMMSingletonPtr& file, double) override {
    file.reset();
    return -1;
  }
  int32_t Remove_file(const IMMSingletonPtr&) override { return -1; }
  int32_t Remove_file(int32_t, int32_t) override { return -1; }
  void Clear() override {}
  EDecoderStatus seek(double) override { return DECSTAT_CLOSED; }
  bool insert_packet(const IStored_AVpacketPtr&) override { return false; }
  EDecoderStatus decode_packet(IMultimediaStreamPtr& stream) override {
    stream.reset();
    return DECSTAT_CLOSED;
  }
  bool clone(IMMClusterPtr&) override { return false; }
  void clear_caches() override {}
  bool open(bool) override { return false; }
  bool close(bool) override { return false; }
  int32_t open_decoders() override { return 0; }
  int32_t close_decoders() override { return 0; }
  IMMSingletonPtr first_MM_Singleton() override { return nullptr; }
  bool read_packet(AVPacket*& packet, AVStream*& stream, IMultimediaStreamPtr& logical) override {
    packet = nullptr;
    stream = nullptr;
    logical.reset();
    return false;
  }
  void store_instance(std::type_index, void*) override {}
  bool retrieve_instance(std::type_index, void*&) override { return false; }
  void remove_instance(std::type_index) override {}
  int32_t inc_outstanding() override { return 0; }
  int32_t dec_outstanding() override { return 0; }
  void set_abandoner(const IAbandonPtr&) override {}
  void LogDetails(const ILogGroupRef&) override {}
  bool need_audio_level_check(const IMultimediaStreamPtr&, bool) override { return false; }
  bool normalize_audio(double, const IMultimediaStreamPtr&, const TOnAudioLevelEvent&, double) override {
    return false;
  }
  bool getThumbAt(TQelPictureBase&, double, double) override { return false; }
  EDecoderStatus GetNextVideoFrame(TQelPictureBase&, double&, bool) override { return DECSTAT_CLOSED; }
};

}  // namespace qel::test
