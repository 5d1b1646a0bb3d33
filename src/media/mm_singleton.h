// One media file of a source opened through FFmpeg (TMMSingleton). The file
// is named by a source URI and read through the input protocol that the
// protocol pool assigns to it; every FFmpeg stream of the file joins a logical
// stream of the stream list (usually its cluster's), packets come out with
// time stamps repaired by the file's monotonizer, and what a full parse of
// the file taught the monotonizer is kept in a ".qelmsl" cache file.
//
// Units: mm_singleton.cpp (properties, input format, hashes, logging, stream
// list), mm_singleton_open.cpp (opening, closing, stream registration),
// mm_singleton_read.cpp (packets, seeking), mm_singleton_sections.cpp (the
// section parse and its cache), mm_singleton_thumbs.cpp (thumbnails, next
// video frame, the video loop file).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "core/rtl_classes.h"
#include "core/utils_highres_time.h"
#include "ffmpeg/FFmpeg_avpacket_utils.h"
#include "ffmpeg/ffmpeg_dec_support.h"
#include "ffmpeg/protocol_base.h"
#include "log/log_object_with_log.h"
#include "media/mm_interfaces.h"
#include "os/U_ThreadUtils.h"

namespace qel {

// Registers the AVStreams of an opened file in its stream list.
using TRegister_avstreams_proc = std::function<void(const IMMSingletonPtr& file)>;

// A stream made for a file takes the file's "name=value" open options as its
// decoder options.
void take_file_options(const IMMSingleton& file, IMultimediaStream& stream);

// The folder of the time-stamp sections caches: $XDG_CACHE_HOME/Qel/qelmsl
// (empty when no cache folder is known).
std::string qelmsl_cache_folder();

// Held through std::shared_ptr (made with Create): the file hands itself to
// the stream list and its containers. Containers keep their file alive, so a
// file whose streams were registered lives until close(true) or Clear
// detaches them. No lock of its own: one thread at a time uses it.
class TMMSingleton final : public TInterfacedObjectWithLog,
                           public IMMSingleton,
                           public std::enable_shared_from_this<TMMSingleton> {
 public:
  // A closed file without URI; write control next.
  static std::shared_ptr<TMMSingleton> Create();
  ~TMMSingleton() override;
  TMMSingleton(const TMMSingleton&) = delete;
  TMMSingleton& operator=(const TMMSingleton&) = delete;

  // --- reads
  const AVInputFormat* AVcontainer() const override { return FContainer; }
  AVFormatContext* AVcontext() const override { return Finput_context; }
  TStringList* AVstream_override() const override { return FAVstream_Override.get(); }
  std::string control() const override { return FControl; }
  double duration() const override;
  bool eof_reached() const override;
  bool decoders_flushed() const override { return Fdecoders_flushed; }
  double first_ts() const override;
  std::string Hash() override;
  int32_t last_error() const override { return Flast_error; }
  const TMonotonizer* monotonizer() const override { return FMonotonizer.get(); }
  double offset_ts() const override { return Foffset_ts; }
  bool opened() const override { return Fopened; }
  TStringList* options() const override { return FOptions.get(); }
  double packet_ts() const override { return Fpacket_ts; }
  int32_t play_position_Y() const override { return Fplay_position_Y; }
  int32_t play_position_X() const override { return Fplay_position_X; }
  Iprotocol_managerPtr protocol() const override { return Fprotocol; }
  IMultimediaStreamListPtr streams() const override { return Fstreams; }
  IFFmpegLogSessionPtr log_session() const override { return Flog_session; }
  double playback_rate() const override { return Fplayback_rate; }
  bool has_audio() const override;
  bool has_subtitle() const override;
  bool has_video() const override;
  bool allow_progress() const override { return Fallow_progress; }

  // --- writes
  void set_AVstream_override(const TStringList* value) override;
  void set_control(std::string_view value) override;
  void set_offset_ts(double value) override { Foffset_ts = value; }
  void set_options(const TStringList* value) override;
  void set_play_position_X(int32_t value) override;
  void set_play_position_Y(int32_t value) override;
  void set_streams(const IMultimediaStreamListPtr& value) override;
  void set_decoders_flushed(bool value) override { Fdecoders_flushed = value; }
  void set_OwnerGroup(const IMMGroupPtr& value) override { FOwnerGroup = value; }
  void set_playback_rate(double value) override { Fplayback_rate = value; }
  void set_log_session(const IFFmpegLogSessionPtr& value) override;
  IFFmpegDecDictPtr dec_dict() const override { return Fdec_dict; }
  void set_dec_dict(const IFFmpegDecDictPtr& value) override { Fdec_dict = value; }
  void set_allow_progress(bool value) override { Fallow_progress = value; }

  // --- operations
  bool avstream_readfield(std::string_view key, std::string& value) override;
  bool avstream_writefield(std::string_view key, std::string_view value) override;
  bool read_meta(std::string_view key, std::string& value) override;
  IMMGroupPtr OwnerGroup() const override { return FOwnerGroup.lock(); }
  AVChapter getav_chapter(int32_t index) const override;
  int32_t av_chapter_count() const override;
  bool load_qelmsl(std::string_view file_name) override;
  bool save_qelmsl(std::string_view file_name) override;
  const AVInputFormat* find_input_format(int32_t probe_size) override;
  bool open(bool call_decoders) override;
  bool close(bool clear_streams) override;
  bool read_packet(AVPacket*& packet, AVStream*& stream, IMultimediaStreamPtr& logical, double time_ofs,
                   AVPacket* raw_packet, bool skip_packet_data) override;
  bool seek(double position, double time_ofs) override;
  int32_t enum_avstream(const TAvstreamContainerProc& proc, int32_t codec_type) override;
  TAvStreamEnumerator getEnumerator() const override { return TAvStreamEnumerator(Finput_context); }
  bool parse_sections(const ISectionParseNotifyPtr& notify, const IRawPacketReadNotifyPtr& raw_notify) override;
  bool StartParse() override;
  void Clear() override;
  void unref_streams() override { Fstreams.reset(); }
  void LogDetails(const ILogGroupRef& group, std::string_view title) override;
  int32_t enabled_streams_count() override;
  bool getThumbAt(TQelPictureBase& thumb, double position, bool save_in_cache) override;
  EDecoderStatus GetNextVideoFrame(TQelPictureBase& thumb, double timestamp, bool key_only) override;

  // --- class-only
  // The probe of the input formats over the first probe_size bytes of a
  // stream, the file name as a hint; null when none fits.
  static const AVInputFormat* find_input_format(TStream* stream, std::string_view file_name, int32_t probe_size);
  // Sets both play positions while the file is closed (true); false and
  // nothing changed while it is open.
  bool Setplay_situation(int32_t play_position_X, int32_t play_position_Y);
  // The protocol manager's raw data size; 0 without a manager or when the
  // protocol does not tell it.
  int64_t raw_data_size() const;
  // A user duration (0: none, the monotonizer's counts).
  void set_duration(double value) { Fuser_duration = value; }
  void set_eof_reached(bool value) { Feof_reached = value; }
  void set_packet_ts(double value) { Fpacket_ts = value; }
  // Seconds spent in av_read_frame and in whole read_packet calls.
  double av_read_frame_time() const;
  double read_packet_time() const;
  // Always 0.
  double seek_diff() const { return 0; }
  const TRegister_avstreams_proc& register_avstreams_proc() const { return Fregister_avstreams_proc; }
  void set_register_avstreams_proc(TRegister_avstreams_proc proc) { Fregister_avstreams_proc = std::move(proc); }
  // The default registration: every accepted AVStream placed in the list.
  void register_avstreams(const IMMSingletonPtr& file);
  // Objects kept for users of the file, one per class (not owned).
  TRefStorage& tag_storage() { return FTagStorage; }

 protected:
  std::string log_class_name() const override { return "TMMSingleton"; }

 private:
  TMMSingleton();

  // --- opening (mm_singleton_open.cpp)
  // The open steps after the input opened; raises what they raise.
  void prepare_opened_input(bool call_decoders);
  void probe_decode(bool call_decoders, bool forced);
  int32_t register_attached_fonts();
  void select_default_stream(AVMediaType kind);
  // Unbinds the file's AVStreams from the list and closes the input.
  void release_input();
  // The monotonizer bound afresh to the open input.
  void bind_monotonizer();
  void unregister_avstreams();

  // --- reading (mm_singleton_read.cpp)
  // The next stored packet that may leave, with its stream; false when none.
  bool pop_stored_packet(AVPacket*& packet, AVStream*& stream, IMultimediaStreamPtr& logical);
  // A packet from the input with data and a known stream; null at the end
  // or after too many errors.
  AVPacket* read_input_packet();
  // Every logical stream linked to an output only copies packets.
  bool raw_copy_only() const;
  // packet_ts from a packet handed out.
  void note_packet_time(const AVPacket* packet, const AVStream* stream);

  // --- cache files (mm_singleton_sections.cpp)
  std::string qelmsl_cache_file() const;

  AVFormatContext* Finput_context = nullptr;
  const AVInputFormat* FContainer = nullptr;
  int32_t Fplay_position_X = 0;
  int32_t Fplay_position_Y = 0;
  int32_t Flast_error = 0;
  bool Feof_reached = false;
  bool Fdecoders_flushed = false;
  bool Fopened = false;
  double Foffset_ts = 0;   // seconds: the file's offset inside its source
  double Fpacket_ts = 0;   // seconds
  std::unique_ptr<TMonotonizer> FMonotonizer;
  std::unique_ptr<TStringList> FAVstream_Override;
  std::unique_ptr<TStringList> FOptions;
  TRefStorage FTagStorage;
  std::string FControl;
  Iprotocol_managerPtr Fprotocol;
  IFFmpegLogSessionPtr Flog_session;
  TRegister_avstreams_proc Fregister_avstreams_proc;
  double Fuser_duration = 0;  // seconds; 0: not set
  double Fplayback_rate = 1;
  std::string FCachedHash;
  // The play block holds the file, not the other way round.
  std::weak_ptr<IMMGroup> FOwnerGroup;
  IMultimediaStreamListPtr Fstreams;
  IRawPacketReadNotifyPtr FRawPacketNotifier;  // only while parse_sections runs
  THRChrono FAVReadFrame_time;
  THRChrono Fread_packet_time;
  IFFmpegDecDictPtr Fdec_dict;
  bool Fallow_progress = false;
  // AVStreams that appeared after opening and were already reported.
  std::set<int32_t> Freported_new_streams;
};
using TMMSingletonPtr = std::shared_ptr<TMMSingleton>;

// Installs the factory through which the video loop provider of the filters
// opens its files as media file singletons. The application's start-up calls
// it once, before conversions run.
void media_install_loop_video_file();

}  // namespace qel
