// One FFmpeg stream of one media file (Tavstream_container) with the packed
// record that describes it while the file is closed (TOfflineStreamData),
// the cache keys of a source, and the preview record in which a logical
// stream keeps its stream's identity and latest decoded payload
// (TPreviewParam).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "core/core_interfaces.h"
#include "core/loadsave_interfaces.h"
#include "core/rtl_classes.h"
#include "core/rtl_exceptions.h"
#include "core/utils_highres_time.h"
#include "core/rtl_reflection.h"
#include "core/rtl_stream.h"
#include "ffmpeg/FFmpeg_avpacket_utils.h"
#include "ffmpeg/ffmpeg_dec_support.h"
#include "ffmpeg/ffmpeg_streams.h"
#include "filters/U_ImgFilterBase.h"
#include "filters/audio_filter.h"
#include "log/log_object_with_log.h"
#include "media/mm_interfaces.h"
#include "os/U_ThreadUtils.h"
#include "picture/qelpicture_base.h"
#include "text/text_typesettings.h"

namespace qel {

class Tass_track;

// The project's list of audio bit rates by channel count ("channels@rate"),
// which measured bit rates are snapped to.
std::string_view audio_bitrate_steps();

// Whether output options ask for stream copy: "remuxifpossible" is there and
// not "0", and "audio_normalize_peak" is not. False without options.
bool profile_wants_remux(const TStringList* options);

// Disposition flags a stream title's words add: "SDH" hearing impaired,
// "COMMENTARY" comment, "FORCED" forced, "LYRICS" lyrics (the title
// upper-cased first). Returns the flags found.
int64_t title_to_disposition(std::string_view title);

// The duration of one video frame: 1/avg_frame_rate, else 1/r_frame_rate
// (terms bounded by 1000000), else the stream's time base; fallback when none.
AVRational stream_frame_duration(const AVStream* stream, AVRational fallback);

// A channel layout as the binary form keeps it: order, count and mask. A
// custom channel map is kept as an unspecified order of its count.
struct TStoredChannelLayout {
  int32_t order = 0;        // AVChannelOrder
  int32_t nb_channels = 0;
  uint64_t mask = 0;        // native order: the channel mask
};

// Everything the system keeps of a stream while its file is closed. Its
// binary form is 148 bytes, little-endian, field by field (SaveToStream).
struct TOfflineStreamData {
  static constexpr int32_t kBodyBytes = 144;    // the bytes after rec_size
  static constexpr int32_t kRecordBytes = 148;

  int32_t rec_size = 0;             // record bytes after this field; written as 144
  int32_t extra_size = 0;           // extra bytes after the record in the binary form
  int32_t play_position_X = 0;      // the owner file's play block
  int32_t play_position_Y = 0;      // the owner file's place inside it
  int32_t av_index = 0;             // AVStream.index
  int32_t id = 0;                   // AVStream.id (an MPEG PID ...)
  int32_t profile = 0;
  int32_t bit_rate = 0;             // bit/s
  bool changing_stream = false;     // carried for users
  int32_t codec_type = 0;           // AVMediaType
  int32_t codec_id = 0;             // AVCodecID
  int64_t disposition = 0;          // AV_DISPOSITION_* flags
  std::string title;                // in memory only; the binary form reserves 8 zero bytes
  char lang[3] = {};                // ISO 639-2 code of the stream's language, zero-filled
  int32_t width = 0;                // after rotation (video); frame width (subtitle)
  int32_t height = 0;
  int32_t pixel_format = 0;         // AVPixelFormat of this build; -1 for audio
  AVRational sample_aspect_ratio{0, 0};
  AVRational frame_time_base{0, 0}; // duration of one video frame or one audio frame
  bool interlaced = false;
  int32_t sample_rate = 0;          // Hz
  int32_t sample_format = 0;        // AVSampleFormat; -1 for video
  int32_t audio_service = 0;        // AVAudioServiceType
  TStoredChannelLayout ch_layout;
  int32_t bit_depth = 0;            // 8, 16, 24 or 32
  int64_t tag = 0;                  // carried for the logical stream
  int32_t discard = 0;              // AVDiscard
  int32_t patched_bitrate = 0;      // set through PatchBitRate

  // sample_aspect_ratio x width / height (reduced, terms up to 1048576); 0/1
  // without a size.
  AVRational display_aspect() const;
  // sample_aspect_ratio := display aspect x height / width.
  void set_display_aspect(AVRational dar);
  void set_layout(const AVChannelLayout& layout);
  // The layout as FFmpeg's record (native order from the mask).
  AVChannelLayout layout() const;

  // How well a live stream fits this record.
  AVstreamMatch match(const AVStream* stream) const;
  int32_t match_score(const AVStream* stream) const;

  // The 148 bytes of the binary form (title bytes zero, pixel format in the
  // numbering of the FFmpeg 8 series).
  std::vector<uint8_t> to_bytes() const;
  // Reads body bytes (those after rec_size, at most 144) over the fields; a
  // shorter body leaves the later fields as they were.
  void body_from_bytes(const uint8_t* body, size_t count);
};

// Published properties (what the object store keeps of a container, in this
// order): offline_record (the binary form: record and extra bytes),
// video_filter_config, audio_filter_config, audio_level.
class Tavstream_container : public TObject {
  QEL_CLASS(Tavstream_container, TObject)

 public:
  Tavstream_container();
  ~Tavstream_container() override;
  Tavstream_container(const Tavstream_container&) = delete;
  Tavstream_container& operator=(const Tavstream_container&) = delete;

  // Binds to a live stream and fills the offline record. False without a
  // stream, or when the container is valid and the stream (index, kind,
  // codec) or the owner's play positions do not fit it.
  bool read_from_stream(AVStream* stream, const IMMSingletonPtr& owner);
  // Writes the record into a stream the system creates and binds to it.
  bool write_to_stream(AVStream* stream, const IMMSingletonPtr& owner);

  // The one-line text of the stream; with play positions "X:Y:index - " first.
  std::string description(bool with_play_positions) const;

  // The logical stream of the owner file's stream list that holds this
  // container; false (and null) without an owner, a list or such a stream.
  bool get_parent_MMStream(IMultimediaStreamPtr& stream) const;

  // The filter chains, made on first read for a video (resp. audio) stream;
  // null for other kinds.
  TGpImageFilter* video_filter();
  TGpAudioFilter* audio_filter();
  Trotate_filter* rotate_filter();
  std::string video_filter_config();
  void set_video_filter_config(std::string_view text);
  // Only an existing chain's text: reading never makes the audio chain.
  std::string audio_filter_config() const;
  void set_audio_filter_config(std::string_view text);
  void clean_filter_chain();

  // One object per class for other layers (not owned).
  void store_instance(std::type_index cls, void* object);
  bool retrieve_instance(std::type_index cls, void*& object) const;
  void remove_instance(std::type_index cls);

  // By play_position_X, then by av_index.
  int Compare(const Tavstream_container& other) const;
  void PatchBitRate(int32_t bit_rate) { off_rec.patched_bitrate = bit_rate; }

  // The binary form: the 148-byte record, then extra_size bytes of extra.
  // Nothing is written for an invalid container (true).
  bool SaveToStream(TStream& stream) const;
  // False for a short or damaged record (sizes checked against the bytes
  // left before anything is allocated); valid is the outcome.
  bool LoadFromStream(TStream& stream);

  const IMMSingletonPtr& owner() const { return Fowner; }
  void set_owner(IMMSingletonPtr owner) { Fowner = std::move(owner); }
  bool online() const { return current_stream != nullptr; }
  const TOfflineStreamData& offline_record() const { return off_rec; }
  // Copies the record, title included.
  void set_offline_record(const TOfflineStreamData& record) { off_rec = record; }
  const std::vector<uint8_t>& extra() const { return fextra; }
  void set_extra(std::vector<uint8_t> bytes) { fextra = std::move(bytes); }

  double Finternal_offset = 0;  // a time the project stores with the stream
  TOfflineStreamData off_rec;
  AVStream* current_stream = nullptr;     // the bound stream; null offline
  AVCodecContext* current_context = nullptr;  // the decoding layer's slot
  bool valid = false;
  ILocaleRef lang_rec;
  long double Faudio_level;  // measured level carried for the project; NaN on creation

  // The property forms. The filter texts are read from existing chains only.
  std::vector<uint8_t> offline_record_bytes() const;
  void set_offline_record_bytes(const std::vector<uint8_t>& bytes);
  // An empty text (a container that had no chain) makes none.
  std::string stored_video_filter_config() const;
  void set_stored_video_filter_config(const std::string& text) {
    if (!text.empty() || Fvideo_filter) set_video_filter_config(text);
  }
  std::string stored_audio_filter_config() const { return audio_filter_config(); }
  void set_stored_audio_filter_config(const std::string& text) {
    if (!text.empty() || Faudio_filter) set_audio_filter_config(text);
  }
  double audio_level() const { return static_cast<double>(Faudio_level); }
  void set_audio_level(const double& level) { Faudio_level = level; }

 private:
  // The language's ISO 639-2 code into the record, so a stored record keeps it.
  void store_language();
  void read_video(AVStream* stream);
  void read_audio(AVStream* stream);
  void read_subtitle(AVStream* stream);
  bool take_source_video_size();

  IMMSingletonPtr Fowner;
  std::unique_ptr<Trotate_filter> FRotate_filter;
  std::unique_ptr<TGpImageFilter> Fvideo_filter;
  std::unique_ptr<TGpAudioFilter> Faudio_filter;
  std::vector<uint8_t> fextra;
  TRefStorage Finstance_storage;
};

// The 32 upper-case hexadecimal digits the source cache keys are made of: the
// legacy HAVAL-256/5 digest of the bytes with its two halves XOR-ed together.
std::string MakeFoldedHashKey(std::span<const uint8_t> bytes);

// The cache key of a source: 32 upper-case hexadecimal digits from the URI
// (without its stream-override part), the suffix and the file's size. False
// when the URI names no file with a positive size.
bool MakeSourceCacheKey(std::string_view uri, std::string& key, std::string_view suffix);
// The folder of thumbnail cache files: $XDG_CACHE_HOME/Qel/qelthumbs; empty
// without a home folder.
std::string default_thumb_cache_folder();
// The thumbnail file of a stream at a time ("@%.1f" suffix when the time is
// positive): <default_thumb_cache_folder>/<key>.qelthumb. With must_exist,
// false when the file is not there.
bool GetStreamThumbCacheFile(std::string_view uri, std::string& path, bool must_exist, double time);

// --- the preview record ------------------------------------------------------------

// What a logical stream knows of its current stream and its latest decoded
// payload (picture, samples, subtitle or data). Used under the stream's lock.
struct TPreviewParam {
  TPreviewParam();
  ~TPreviewParam();
  TPreviewParam(const TPreviewParam&) = delete;
  TPreviewParam& operator=(const TPreviewParam&) = delete;

  Tavstream_container* container = nullptr;  // not owned
  AVMediaType codec_type = AVMEDIA_TYPE_VIDEO;  // selects the payload
  int32_t index = 0;          // AVStream.index
  int32_t id = 0;             // AVStream.id
  int32_t play_pos = 0;       // carried for users
  int32_t time_section = 0;   // carried for users
  int64_t tag = 0;            // carried for users
  AVCodecID codec_id = AV_CODEC_ID_NONE;
  uint32_t chapter_id = 0;    // carried for users
  bool discontinuous = false; // carried for users
  bool changed = false;       // the format of the last update differs from the one before
  AVDiscard Discard = AVDISCARD_DEFAULT;
  double duration_sec = 0;    // payload duration: frame, samples held, display time
  ILocaleRef lang_rec;
  const char* codec_name = nullptr;  // not owned
  std::string title;
  int32_t bitrate = 0;
  int32_t profile = 0;
  uint64_t disposition = 0;
  const uint8_t* extradata = nullptr;  // the codec parameters' (not owned)
  int32_t extradata_size = 0;
  IStored_AVpacketPtr s_pkt;
  bool pkt_decoded = false;
  int32_t buf_alloc = 0;

  // payloads
  TQelPictureBase pict;        // video
  TAudioSampleBase aud;        // audio
  AVSubtitle stt{};            // subtitle (times in ms, pts in microseconds)
  int32_t stt_render_width = 0;
  int32_t stt_render_height = 0;
  double dat_timestamp = 0;    // data
  uint8_t* dat_buffer = nullptr;
  int32_t dat_buffer_size = 0;

  // The whole record zero and the kind set.
  void Init(AVMediaType kind);
  void Init(AVStream* stream);
  // A copy that never owns the picture or samples (it shows the source's);
  // the subtitle is copied deep, so each record frees its own.
  void assign(const TPreviewParam& source);
  void frame_free();
  bool is_changed(const TPreviewParam& source);

  double GetTimestamp() const;
  void SetTimestamp(double seconds);

  void Update(Tavstream_container* source, AVFrame* frame, int64_t packet_time, bool have_data, bool apply_filter);
  void Update_from_avstream(AVStream* stream, AVFrame* frame, int64_t packet_time, bool have_data);
  void update_subtitle(Tavstream_container* source, const AVSubtitle* subtitle, int64_t packet_time, bool have_data);

  std::string GetDescription() const;

  // PCM 16-bit samples cut off a frame to keep frames at multiples of 16,
  // handed on in front of the next frame's samples.
  int32_t pcm_carry_count() const { return Fpcm_carry.sample_count; }

 private:
  void set_stream_fields(const AVStream* stream);
  void update_audio(Tavstream_container* source, AVStream* stream, AVFrame* frame, int64_t packet_time,
                    bool have_data, bool apply_filter);
  // The frame's samples as a record to append: the PCM carry in front.
  bool frame_samples(const AVFrame* frame, TAudioSampleBase& samples);
  TAudioSampleBase Fpcm_carry;
};
using PPreviewParam = TPreviewParam*;

// --- the logical stream ------------------------------------------------------------

QEL_DECLARE_EXCEPTION(EMultimediaStreamError, Exception);

// One logical stream of a source: the same elementary stream in every file of
// the source, one container per occurrence (the list owns them), with the
// settings the project keeps for the stream, its preview record and its
// notifiers. Held as IMultimediaStream through std::shared_ptr.
//
// The stream lock is re-entrant; it is tried 501 times 10 ms apart and then
// raises EMultimediaStreamError with the number of holders. Accessors that
// read the preview record or the containers take it briefly, flags and
// numbers are atomics, so readers on other threads never race a decoder.
//
// Published properties, in this order: stt_voffset, Discard_int,
// linked_to_output, Tag, only_forced_sub, discontinuous, offset_ts,
// need_copy, need_decode, default_stream, internal_filtering, TypeSettings,
// input_options, output_options; the containers are enumerated items "avsc".
class TMultimediaStream : public TObject,
                          public TInterfacedObjectWithLog,
                          public IMultimediaStreamTimings,
                          public ILoadSave_class_enum,
                          public IMultimediaStream {
  QEL_CLASS(TMultimediaStream, TObject)

 public:
  // Empty, for loading.
  TMultimediaStream();
  // The container becomes the only and current one.
  explicit TMultimediaStream(std::unique_ptr<Tavstream_container> container);
  // A copy of a preview record, without containers.
  explicit TMultimediaStream(const TPreviewParam& params);
  // A stream without a file; closing never frees its decoder contexts.
  explicit TMultimediaStream(AVStream* stream);
  TMultimediaStream(const IMMSingletonPtr& file, AVStream* stream);
  ~TMultimediaStream() override;

  // --- IMultimediaStreamTimings
  double decoder_time() const override;
  double filter_time() const override;

  // --- ILoadSave_class_enum: the containers as "avsc" items
  int enum_count() override;
  void enum_clear() override;
  void enum_add(TsavedClass& node, const std::string& name, int32_t id, TObject*& item) override;
  void enum_get(TsavedClass& node, int index, std::string& name, int32_t& id, TObject*& item) override;
  // Puts a container (which the stream then owns) in place of the one at index.
  void enum_set(TsavedClass& node, int index, TObject* item) override;

  // --- read accessors
  int32_t aud_service() override;
  int32_t stream_id() override;
  int32_t stream_index() override;
  IMMClusterPtr media() override;
  AVMediaType codec_type() override;
  std::string desc() override;
  bool selected() const override { return FSelected.load(); }
  int32_t aud_channel_count() override;
  uint64_t aud_channel_layout() override;
  int32_t aud_frame_size() override;
  int32_t aud_sample_format() override;
  int32_t aud_sample_rate() override;
  int32_t stt_format() override;
  int32_t stt_height() override;
  int32_t stt_width() override;
  int32_t vid_height() override;
  int32_t vid_pixel_format() override;
  int32_t vid_width() override;
  double vid_display_aspect() override;
  double vid_sample_aspect() override;
  int32_t vid_ticks_per_frame() const override { return 1; }
  bool stream_changed() override;
  bool have_data() override;
  bool discontinuous() override;
  double offset_ts() const override { return Foffset_ts.load(); }
  AVCodecID codec_id() override;
  ILocaleRef locale() override;
  int64_t Tag() override;
  bool only_forced_sub() const override { return Fonly_forced_sub.load(); }
  AVStream* av_stream() override;
  int32_t decoders_opened() const override { return Fdecoders_opened.load(); }
  int32_t av_stream_count() override;
  Tavstream_container* first_input_stream() override;
  Tavstream_container* last_input_stream() override;
  // The container at an index; null out of range.
  Tavstream_container* input_stream(int index);
  TStringList* input_options() const override { return Finput_options.get(); }
  TStringList* output_options() const override { return Foutput_options.get(); }
  AVDiscard Discard() override;
  int32_t bitrate() override;
  int32_t profile() override;
  bool hw_decoding() const override;
  double vid_frame_rate() override;
  AVRational vid_frame_rate_rational() override;
  bool vid_interlaced() override;
  bool need_copy() const override { return Fneed_copy.load(); }
  bool need_decode() const override { return Fneed_decode.load(); }
  bool default_stream() const override { return Fdefault_stream.load(); }
  bool internal_filtering() const override { return Finternal_filtering.load(); }
  double cache_duration() const override { return Fcache_duration.load(); }
  double start_ts() override;
  double zerobased_ts() const override { return Fzerobased_ts.load(); }
  double frame_duration() override;
  bool seek_pending() const override { return FSeek_pending.load(); }
  bool linked_to_output() const override { return Flinked_to_output.load(); }
  IMultimediaStreamListPtr related_streams() override;
  uint32_t nb_processed() const override { return Fnb_processed.load(); }
  uint32_t nb_submitted() const override { return Fnb_submited.load(); }
  int32_t stt_voffset() const override { return Fstt_voffset.load(); }
  IFFmpegLogSessionPtr log_session() override;

  // Class-only properties.
  int32_t index() const { return Findex.load(); }
  void set_index(int32_t value) { Findex.store(value); }
  uint64_t disposition();
  TTypeSettingList* TypeSettings() const { return FTypeSettings.get(); }
  // Copies the given styles when there are any; otherwise the styles stay.
  void set_TypeSettings(TTypeSettingList* const& value);
  // The preview record's discard level as an integer; writing it touches
  // neither the lock nor the containers' AVStreams.
  int32_t Discard_int() const { return FDiscard_int.load(); }
  void set_Discard_int(const int32_t& value);
  int32_t last_error() const { return Flast_error.load(); }

  // --- write accessors
  void set_media(IMMClusterPtr value) override;
  void set_need_copy(bool value) override;
  void set_need_decode(bool value) override;
  void set_default_stream(bool value) override { Fdefault_stream.store(value); }
  void set_internal_filtering(bool value) override { Finternal_filtering.store(value); }
  void set_selected(bool value) override;
  void set_offset_ts(double value) override;
  void set_codec_id(AVCodecID value) override;
  void set_locale(ILocaleRef value) override;
  void set_Tag(int64_t value) override;
  void set_only_forced_sub(bool value) override { Fonly_forced_sub.store(value); }
  void set_discontinuous(bool value) override;
  void set_input_options(const TStringList* value) override;
  void set_output_options(const TStringList* value) override;
  void set_Discard(AVDiscard value) override;
  void set_cache_duration(double value) override { Fcache_duration.store(value); }
  void set_zerobased_ts(double value) override { Fzerobased_ts.store(value); }
  void set_linked_to_output(bool value) override;
  void set_stt_voffset(int32_t value) override;
  void set_log_session(IFFmpegLogSessionPtr value) override;

  // Property forms of the flags and numbers (the store's setters take a reference).
  void prop_set_linked_to_output(const bool& v) { set_linked_to_output(v); }
  void prop_set_Tag(const int64_t& v) { set_Tag(v); }
  int64_t prop_Tag() const;
  void prop_set_only_forced_sub(const bool& v) { set_only_forced_sub(v); }
  bool prop_discontinuous() const;
  void prop_set_discontinuous(const bool& v) { set_discontinuous(v); }
  void prop_set_offset_ts(const double& v) { set_offset_ts(v); }
  void prop_set_need_copy(const bool& v) { set_need_copy(v); }
  void prop_set_need_decode(const bool& v) { set_need_decode(v); }
  void prop_set_default_stream(const bool& v) { set_default_stream(v); }
  void prop_set_internal_filtering(const bool& v) { set_internal_filtering(v); }
  void prop_set_stt_voffset(const int32_t& v) { set_stt_voffset(v); }
  void prop_set_input_options(TStringList* const& v) { set_input_options(v); }
  void prop_set_output_options(TStringList* const& v) { set_output_options(v); }

  // --- operations
  std::vector<Tavstream_container*> GetEnumerator() override;
  void set_Cluster_list(const IMultimediaStreamListPtr& list) override;
  bool Cluster_list(IMultimediaStreamListPtr& list) override;
  void clear() override;
  bool is_in_critical_section() const override { return FInCriticalSection.load() > 0; }
  bool contains(const AVStream* stream) override;
  bool contains(const AVStream* stream, Tavstream_container*& container) override;
  bool contains(const IMMSingletonPtr& file) override;
  EMMStreamResult contains(const IMMSingletonPtr& file, AVStream* stream, Tavstream_container*& container) override;
  bool contains(const Tavstream_container* container) override;
  EMMStreamCompareResult Better_Than(const IMultimediaStreamPtr& other) override;
  bool close_avstream_decoder(const AVStream* stream) override;
  bool remove(const AVStream* stream) override;
  bool remove(const IMMSingletonPtr& file) override;
  bool remove(const IMMSingletonPtr& file, const AVStream* stream) override;
  bool remove(const Tavstream_container* container) override;
  Tavstream_container* add(std::unique_ptr<Tavstream_container> container, AVstreamMatch required) override;
  Tavstream_container* add(const IMMSingletonPtr& file, AVStream* stream) override;
  AVstreamMatch is_matching(const Tavstream_container* container) override;
  AVstreamMatch is_matching(const AVStream* stream) override;
  AVstreamMatch is_matching(const IMMSingletonPtr& file, const AVStream* stream) override;
  AVstreamMatch is_matching(const IMMSingletonPtr& file, const AVStream* stream,
                            Tavstream_container*& container) override;
  int32_t match_score(const IMMSingletonPtr& file, const AVStream* stream, Tavstream_container*& container) override;
  AVstreamMatch current_match() override;
  bool needs_normalization(const IMultimediaStreamPtr& mandatory, bool ignore_raw_copy) override;
  void reset_audio_levels(const IMultimediaStreamPtr& mandatory) override;
  void lock_do(const TPreviewParamProcessProc& proc) override;
  void lock_params(TPreviewParam*& params) override;
  void unlock_params() override;
  void read_params(TPreviewParam& params) override;
  void notify_seek_request() override;
  bool is_options_changed(bool reset) override;
  bool store_packet(AVStream* stream, double time, void* data, int32_t data_size) override;
  bool open_decoders(AVStream* stream) override;
  bool close_decoders() override;
  EDecoderStatus process(AVPacket* packet, AVStream* stream, bool key_frames_only) override;
  EDecoderStatus protected_decode(AVPacket* packet, Tavstream_container* container, bool key_frames_only) override;
  EDecoderStatus decode_internal() override;
  int32_t cache_send(double from_time) override;
  int32_t cache_get(const TCachedPacketProc& proc, double from_time) override;
  void cache_clear() override;
  bool read_metadata(std::string_view key, std::string& value) override;
  void store_instance(std::type_index cls, void* object) override;
  bool retrieve_instance(std::type_index cls, void*& object) override;
  void remove_instance(std::type_index cls) override;
  bool have_typesettings() override;
  bool have_typesettings(TTypeSettingList*& list) override;
  bool apply_typesetting(const TTypeSettingEntry* entry) override;
  int32_t apply_typesettings(const TTypeSettingList& list) override;
  void apply_video_filter(TGpImageFilter* filter) override;
  void apply_audio_filter(TGpAudioFilter* filter) override;
  bool SetFilterOutPixelFormat(AVPixelFormat format) override;
  // Sets the subtitle side up for the container of stream (the first one
  // without a stream): the style list type and "palette" of bitmap
  // subtitles, the libass track of text and ASS subtitles with their styles
  // (plain text on a 720 x 480 frame; an ASS script without play resolution
  // on the one ASS renderers assume), and the DVD output's colours. A track
  // made once stays until the decoders close.
  void setup_subtitle_track(AVStream* stream);
  bool register_streamop_notifier(const IMMStreamOperationNotifyPtr& notifier) override;
  bool revoke_streamop_notifier(const IMMStreamOperationNotifyPtr& notifier) override;
  void notify_operation(int32_t code, int64_t value, bool& flag) override;

  // The stream lock through its bounded retry; raises EMultimediaStreamError
  // with the holder count when it stays taken.
  void enter();
  void leave();

 protected:
  std::string log_class_name() const override { return "TMultimediaStream"; }

 private:
  // The parts of the constructors.
  void init_common();
  void init_from_container(std::unique_ptr<Tavstream_container> container);
  // The first container or null; call under the lock.
  Tavstream_container* first_locked() const;
  // The preview record taken over from a stream; call under the lock.
  void init_params_locked(AVStream* stream);
  void delete_container_locked(size_t position);

  // The first container bound to stream; null when none is. Under the lock.
  Tavstream_container* container_of_locked(const AVStream* stream) const;
  // Makes the container of stream current; true when the current one
  // changed. Nothing for no stream, a discarded one or one of no container.
  bool switch_current_locked(AVStream* stream);
  // The main video size of the list that holds the stream (selection
  // ignored); false without a list or without video.
  bool list_video_resolution(int32_t& width, int32_t& height);
  // The decoding steps by kind; under the lock, exceptions left to the caller.
  EDecoderStatus decode_video(AVPacket* packet, Tavstream_container* container);
  EDecoderStatus decode_audio(AVPacket* packet, Tavstream_container* container);
  EDecoderStatus decode_subtitle(AVPacket* packet, Tavstream_container* container);
  // Frees the subtitle track and takes it out of the instance storage.
  void free_subtitle_track_locked();
  // DVD output: the track's styles take the default style's colours.
  void apply_dvd_colours_locked();

  // The picture or samples the preview record shows.
  AVFrame* Fdecoded_frame = nullptr;
  // Receives every video frame before it replaces Fdecoded_frame (hardware
  // surfaces are read back into system memory on the way), so the preview
  // picture stays valid while the decoder has nothing new.
  AVFrame* Fhardware_frame = nullptr;
  std::atomic<int32_t> Findex{0};
  IMMClusterPtr FMedia;
  std::vector<IMMStreamOperationNotifyPtr> FNotifiers;
  mutable std::recursive_timed_mutex FCs;
  std::vector<std::unique_ptr<Tavstream_container>> FAVStreams;
  TPreviewParam FPreviewParam;
  std::atomic<bool> Fneed_copy{false};
  std::atomic<bool> Fneed_decode{false};
  std::atomic<bool> Fdefault_stream{false};
  std::atomic<bool> FSelected{false};
  std::atomic<double> Foffset_ts{0};
  std::unique_ptr<TStringList> Finput_options;
  std::unique_ptr<TStringList> Foutput_options;
  std::unique_ptr<TTypeSettingList> FTypeSettings;
  std::atomic<int32_t> Flast_error{0};
  std::atomic<uint32_t> Fnb_submited{0};
  std::atomic<uint32_t> Fnb_processed{0};
  std::deque<IStored_AVpacketPtr> Fpacket_cache;  // oldest first
  TRefStorage Finstance_storage;
  std::atomic<int32_t> Fdecoders_opened{0};
  std::atomic<double> Fcache_duration{0};
  std::atomic<double> Fzerobased_ts{0};
  std::atomic<bool> FSeek_pending{false};
  std::atomic<bool> Fonly_forced_sub{false};
  std::atomic<int32_t> Foptions_changed{0};
  IFFmpegLogSessionPtr Flog_session;
  double Fnext_audio_ts;
  std::atomic<bool> Flinked_to_output{false};
  std::atomic<bool> Finternal_filtering{false};
  THRChrono Fdecoder_time;
  THRChrono Ffilter_time;
  bool FCloseStreamsWhenDone = true;
  std::atomic<int32_t> Fstt_voffset{0};
  // The list that holds the stream: not owned, and the list may die first.
  std::weak_ptr<IMultimediaStreamList> FCluster_list;
  // Made empty on first request; filled by the stream's users.
  IMultimediaStreamListPtr Frelated_streams;
  std::atomic<int32_t> FInCriticalSection{0};
  int64_t Flast_decoder_pts = AV_NOPTS_VALUE;
  std::shared_ptr<IFFmpegHWUseToken> Fhw_token;
  // The libass track of a text or ASS subtitle stream; also in the instance
  // storage under Tass_track, where renderers find it.
  std::unique_ptr<Tass_track> Fsubtitle_track;
  // The discard level as the lock-free accessors and the store read it.
  std::atomic<int32_t> FDiscard_int{AVDISCARD_DEFAULT};
  // Guards the notifier list (notifiers are called outside it).
  mutable std::mutex FNotifiers_lock;
};

// Holds a stream's lock through its bounded retry for one scope.
class TMultimediaStreamLock {
 public:
  explicit TMultimediaStreamLock(TMultimediaStream& stream) : stream_(stream) { stream_.enter(); }
  ~TMultimediaStreamLock() { stream_.leave(); }
  TMultimediaStreamLock(const TMultimediaStreamLock&) = delete;
  TMultimediaStreamLock& operator=(const TMultimediaStreamLock&) = delete;

 private:
  TMultimediaStream& stream_;
};

}  // namespace qel
