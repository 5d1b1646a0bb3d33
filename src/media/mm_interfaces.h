// The interfaces of the media source model that its parts reach each other
// through. IMMSingleton is one media file opened through FFmpeg; here it
// offers what a stream container and a logical stream read of the file they
// belong to. IMMCluster is a playable source made of files, IAbandon the hook
// that makes its work give up. IMultimediaStream is one logical stream of a
// source across all its files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "core/core_interfaces.h"
#include "ffmpeg/FFmpeg_avpacket_utils.h"
#include "ffmpeg/ffmpeg_log_manager.h"
#include "ffmpeg/ffmpeg_streams.h"
#include "filters/vfilter_loop.h"

namespace qel {

class TMonotonizer;
class Tavstream_container;
struct TPreviewParam;
struct TQelPictureBase;
class TStringList;
class TTypeSettingList;
class TTypeSettingEntry;
class TGpImageFilter;
class TGpAudioFilter;

class IMMSingleton {
 public:
  virtual ~IMMSingleton() = default;
  // The file's place in its source: play block (X) and place inside it (Y).
  virtual int32_t play_position_X() const = 0;
  virtual int32_t play_position_Y() const = 0;
  // The file's source URI.
  virtual std::string control() const = 0;
  // The opened input; null while the file is closed.
  virtual AVFormatContext* AVcontext() const = 0;
  // The file's time-stamp monotonizer; null while it has none.
  virtual const TMonotonizer* monotonizer() const = 0;
  // The file's own offset on its source's time line, in seconds.
  virtual double offset_ts() const = 0;
};
using IMMSingletonPtr = std::shared_ptr<IMMSingleton>;

// The hook through which another thread makes a long opening or decoding give
// up: whoever does the work polls is_abandoned. The request stays set until it
// is reset.
class IAbandon {
 public:
  virtual ~IAbandon() = default;
  virtual bool do_abandon() = 0;     // sets the request; true
  virtual bool reset_abandon() = 0;  // clears it; false
  virtual bool is_abandoned() = 0;
};
using IAbandonPtr = std::shared_ptr<IAbandon>;

// A playable source; logical streams hand it re-sent cached packets. Here it
// offers what a thumbnail needs: the cache key, the first file, and a
// temporary cluster's life (a file added, opened, a frame taken, closed).
class IMMCluster {
 public:
  virtual ~IMMCluster() = default;
  // The cluster's cache key, 32 upper-case hexadecimal digits; empty when
  // none can be made.
  virtual std::string Hash() = 0;
  // The first file of the first play block; null when there is none.
  virtual IMMSingletonPtr first_MM_Singleton() = 0;
  // Whether opening may show a progress.
  virtual void set_allow_progress(bool value) = 0;
  // Adds the file a source URI names at a play position; negative when the
  // file was refused.
  virtual int32_t AddFileFromUri(const std::string& uri, int32_t position, double time) = 0;
  virtual bool open(bool quick_parse) = 0;
  virtual bool close(bool clear_streams) = 0;
  // The hook polled while opening and decoding; null removes it.
  virtual void set_abandoner(const IAbandonPtr& hook) = 0;
  // The most detailed frame found from position (seconds) on, deep-copied
  // into picture with the demux time as its timestamp; false when none was
  // found or the search was abandoned.
  virtual bool getThumbAt(TQelPictureBase& picture, double position, double epsilon) = 0;
};
using IMMClusterPtr = std::shared_ptr<IMMCluster>;

// The stream list of a source, which holds its logical streams.
class IMultimediaStreamList {
 public:
  virtual ~IMultimediaStreamList() = default;
};
using IMultimediaStreamListPtr = std::shared_ptr<IMultimediaStreamList>;

// Where an AVStream of a newly opened file stands against a logical stream.
enum class EMMStreamResult : uint8_t {
  mmstream_notfound,     // not this stream's (it may belong elsewhere)
  mmstream_notmatching,  // refused: discarded, or a stored container that does not take it
  mmstream_embedded,     // already this stream's, or a stored container re-bound to it
  mmstream_created,
  mmstream_attached,
};

// Two logical streams of one kind compared, from the asked stream's side:
// mmscrBetter means the asked stream is the better one.
enum class EMMStreamCompareResult : uint8_t {
  mmscrUnknown,
  mmscrDifferentType,
  mmscrWorst,
  mmscrEqual,
  mmscrBetter,
};

class IMultimediaStream;
using IMultimediaStreamPtr = std::shared_ptr<IMultimediaStream>;

// Operation codes sent to stream notifiers.
enum EMMStreamOperation : int32_t {
  mmso_registered = 0,        // value: the stream's index; flag true
  mmso_selected = 3,          // value: index; flag: the selection, which the notifier may change
  mmso_revoked = 4,           // value: index; flag false
  mmso_current_changed = 5,   // value: the new current AVStream
  mmso_cache_query = 7,       // flag: the proposed caching decision
  mmso_decode_query = 8,      // flag: the proposed decoding decision
  mmso_decode_result = 9,     // value: the EDecoderStatus; flag: the decoding decision
};

// Told of a logical stream's operations; answers by changing the flag.
class IMMStreamOperationNotify {
 public:
  virtual ~IMMStreamOperationNotify() = default;
  virtual void stream_operation(IMultimediaStream& stream, int32_t code, int64_t value, bool* flag) = 0;
};
using IMMStreamOperationNotifyPtr = std::shared_ptr<IMMStreamOperationNotify>;

// The time spent decoding and turning decoded frames into the preview record.
class IMultimediaStreamTimings {
 public:
  virtual ~IMultimediaStreamTimings() = default;
  virtual double decoder_time() const = 0;  // seconds
  virtual double filter_time() const = 0;   // seconds
};

// Called with the preview record while the stream lock is held.
using TPreviewParamProcessProc = std::function<void(TPreviewParam* params)>;
// Offered a cached packet; leaving remove true takes it out of the cache.
using TCachedPacketProc = std::function<void(const IStored_AVpacketPtr& packet, bool& remove)>;

// One logical stream of a source: the same elementary stream in every file of
// the source, one container per occurrence.
class IMultimediaStream {
 public:
  virtual ~IMultimediaStream() = default;

  // --- read accessors
  virtual int32_t aud_service() = 0;
  virtual int32_t stream_id() = 0;
  virtual int32_t stream_index() = 0;
  virtual IMMClusterPtr media() = 0;
  virtual AVMediaType codec_type() = 0;
  virtual std::string desc() = 0;
  virtual bool selected() const = 0;
  virtual int32_t aud_channel_count() = 0;
  virtual uint64_t aud_channel_layout() = 0;
  virtual int32_t aud_frame_size() = 0;
  virtual int32_t aud_sample_format() = 0;
  virtual int32_t aud_sample_rate() = 0;
  virtual int32_t stt_format() = 0;
  virtual int32_t stt_height() = 0;
  virtual int32_t stt_width() = 0;
  virtual int32_t vid_height() = 0;
  virtual int32_t vid_pixel_format() = 0;
  virtual int32_t vid_width() = 0;
  virtual double vid_display_aspect() = 0;
  virtual double vid_sample_aspect() = 0;
  virtual int32_t vid_ticks_per_frame() const = 0;
  virtual bool stream_changed() = 0;
  virtual bool have_data() = 0;
  virtual bool discontinuous() = 0;
  virtual double offset_ts() const = 0;
  virtual AVCodecID codec_id() = 0;
  virtual ILocaleRef locale() = 0;
  virtual int64_t Tag() = 0;
  virtual bool only_forced_sub() const = 0;
  virtual AVStream* av_stream() = 0;
  virtual int32_t decoders_opened() const = 0;
  virtual int32_t av_stream_count() = 0;
  virtual Tavstream_container* first_input_stream() = 0;
  virtual Tavstream_container* last_input_stream() = 0;
  virtual TStringList* input_options() const = 0;
  virtual TStringList* output_options() const = 0;
  virtual AVDiscard Discard() = 0;
  virtual int32_t bitrate() = 0;
  virtual int32_t profile() = 0;
  virtual bool hw_decoding() const = 0;
  virtual double vid_frame_rate() = 0;
  virtual AVRational vid_frame_rate_rational() = 0;
  virtual bool vid_interlaced() = 0;
  virtual bool need_copy() const = 0;
  virtual bool need_decode() const = 0;
  virtual bool default_stream() const = 0;
  virtual bool internal_filtering() const = 0;
  virtual double cache_duration() const = 0;
  virtual double start_ts() = 0;
  virtual double zerobased_ts() const = 0;
  virtual double frame_duration() = 0;
  virtual bool seek_pending() const = 0;
  virtual bool linked_to_output() const = 0;
  virtual IMultimediaStreamListPtr related_streams() = 0;
  virtual uint32_t nb_processed() const = 0;
  virtual uint32_t nb_submitted() const = 0;
  virtual int32_t stt_voffset() const = 0;
  virtual IFFmpegLogSessionPtr log_session() = 0;

  // --- write accessors
  virtual void set_media(IMMClusterPtr value) = 0;
  virtual void set_need_copy(bool value) = 0;
  virtual void set_need_decode(bool value) = 0;
  virtual void set_default_stream(bool value) = 0;
  virtual void set_internal_filtering(bool value) = 0;
  virtual void set_selected(bool value) = 0;
  virtual void set_offset_ts(double value) = 0;
  virtual void set_codec_id(AVCodecID value) = 0;
  virtual void set_locale(ILocaleRef value) = 0;
  virtual void set_Tag(int64_t value) = 0;
  virtual void set_only_forced_sub(bool value) = 0;
  virtual void set_discontinuous(bool value) = 0;
  virtual void set_input_options(const TStringList* value) = 0;
  virtual void set_output_options(const TStringList* value) = 0;
  virtual void set_Discard(AVDiscard value) = 0;
  virtual void set_cache_duration(double value) = 0;
  virtual void set_zerobased_ts(double value) = 0;
  virtual void set_linked_to_output(bool value) = 0;
  virtual void set_stt_voffset(int32_t value) = 0;
  virtual void set_log_session(IFFmpegLogSessionPtr value) = 0;

  // --- operations
  // The containers in list order, as they are at the call.
  virtual std::vector<Tavstream_container*> GetEnumerator() = 0;
  virtual void set_Cluster_list(const IMultimediaStreamListPtr& list) = 0;
  virtual bool Cluster_list(IMultimediaStreamListPtr& list) = 0;
  virtual void clear() = 0;
  virtual bool is_in_critical_section() const = 0;
  virtual bool contains(const AVStream* stream) = 0;
  virtual bool contains(const AVStream* stream, Tavstream_container*& container) = 0;
  virtual bool contains(const IMMSingletonPtr& file) = 0;
  virtual EMMStreamResult contains(const IMMSingletonPtr& file, AVStream* stream, Tavstream_container*& container) = 0;
  virtual bool contains(const Tavstream_container* container) = 0;
  virtual EMMStreamCompareResult Better_Than(const IMultimediaStreamPtr& other) = 0;
  virtual bool close_avstream_decoder(const AVStream* stream) = 0;
  virtual bool remove(const AVStream* stream) = 0;
  virtual bool remove(const IMMSingletonPtr& file) = 0;
  virtual bool remove(const IMMSingletonPtr& file, const AVStream* stream) = 0;
  virtual bool remove(const Tavstream_container* container) = 0;
  virtual Tavstream_container* add(std::unique_ptr<Tavstream_container> container, AVstreamMatch required) = 0;
  virtual Tavstream_container* add(const IMMSingletonPtr& file, AVStream* stream) = 0;
  virtual AVstreamMatch is_matching(const Tavstream_container* container) = 0;
  virtual AVstreamMatch is_matching(const AVStream* stream) = 0;
  virtual AVstreamMatch is_matching(const IMMSingletonPtr& file, const AVStream* stream) = 0;
  virtual AVstreamMatch is_matching(const IMMSingletonPtr& file, const AVStream* stream,
                                    Tavstream_container*& container) = 0;
  virtual int32_t match_score(const IMMSingletonPtr& file, const AVStream* stream, Tavstream_container*& container) = 0;
  virtual AVstreamMatch current_match() = 0;
  virtual bool needs_normalization(const IMultimediaStreamPtr& mandatory, bool ignore_raw_copy) = 0;
  virtual void reset_audio_levels(const IMultimediaStreamPtr& mandatory) = 0;
  virtual void lock_do(const TPreviewParamProcessProc& proc) = 0;
  virtual void lock_params(TPreviewParam*& params) = 0;
  virtual void unlock_params() = 0;
  // A copy of the preview record (the payload shown, not owned).
  virtual void read_params(TPreviewParam& params) = 0;
  virtual void notify_seek_request() = 0;
  virtual bool is_options_changed(bool reset) = 0;
  virtual bool store_packet(AVStream* stream, double time, void* data, int32_t data_size) = 0;
  virtual bool open_decoders(AVStream* stream) = 0;
  virtual bool close_decoders() = 0;
  virtual EDecoderStatus process(AVPacket* packet, AVStream* stream, bool key_frames_only) = 0;
  virtual EDecoderStatus protected_decode(AVPacket* packet, Tavstream_container* container, bool key_frames_only) = 0;
  virtual EDecoderStatus decode_internal() = 0;
  virtual int32_t cache_send(double from_time) = 0;
  virtual int32_t cache_get(const TCachedPacketProc& proc, double from_time) = 0;
  virtual void cache_clear() = 0;
  virtual bool read_metadata(std::string_view key, std::string& value) = 0;
  virtual void store_instance(std::type_index cls, void* object) = 0;
  virtual bool retrieve_instance(std::type_index cls, void*& object) = 0;
  virtual void remove_instance(std::type_index cls) = 0;
  virtual bool have_typesettings() = 0;
  virtual bool have_typesettings(TTypeSettingList*& list) = 0;
  virtual bool apply_typesetting(const TTypeSettingEntry* entry) = 0;
  virtual int32_t apply_typesettings(const TTypeSettingList& list) = 0;
  virtual void apply_video_filter(TGpImageFilter* filter) = 0;
  virtual void apply_audio_filter(TGpAudioFilter* filter) = 0;
  virtual bool SetFilterOutPixelFormat(AVPixelFormat format) = 0;
  virtual bool register_streamop_notifier(const IMMStreamOperationNotifyPtr& notifier) = 0;
  virtual bool revoke_streamop_notifier(const IMMStreamOperationNotifyPtr& notifier) = 0;
  virtual void notify_operation(int32_t code, int64_t value, bool& flag) = 0;
};

}  // namespace qel
