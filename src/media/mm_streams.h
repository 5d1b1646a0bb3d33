// One FFmpeg stream of one media file (Tavstream_container) with the packed
// record that describes it while the file is closed (TOfflineStreamData),
// the cache keys of a source, and the preview record in which a logical
// stream keeps its stream's identity and latest decoded payload
// (TPreviewParam).
#pragma once

#include <cstdint>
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
#include "core/rtl_stream.h"
#include "ffmpeg/FFmpeg_avpacket_utils.h"
#include "ffmpeg/ffmpeg_streams.h"
#include "filters/U_ImgFilterBase.h"
#include "filters/audio_filter.h"
#include "media/mm_interfaces.h"
#include "os/U_ThreadUtils.h"
#include "picture/qelpicture_base.h"

namespace qel {

// The project's list of audio bit rates by channel count ("channels@rate"),
// which measured bit rates are snapped to.
std::string_view audio_bitrate_steps();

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

class Tavstream_container {
 public:
  Tavstream_container();
  ~Tavstream_container();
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

 private:
  // The language's ISO 639-2 code into the record, so a stored record keeps it.
  void store_language();
  void read_video(AVStream* stream);
  void read_audio(AVStream* stream);
  void read_subtitle(AVStream* stream);

  IMMSingletonPtr Fowner;
  std::unique_ptr<Trotate_filter> FRotate_filter;
  std::unique_ptr<TGpImageFilter> Fvideo_filter;
  std::unique_ptr<TGpAudioFilter> Faudio_filter;
  std::vector<uint8_t> fextra;
  TRefStorage Finstance_storage;
};

// The cache key of a source: 32 upper-case hexadecimal digits from the URI
// (without its stream-override part), the suffix and the file's size. False
// when the URI names no file with a positive size.
bool MakeSourceCacheKey(std::string_view uri, std::string& key, std::string_view suffix);
// The thumbnail file of a stream at a time ("@%.1f" suffix when the time is
// positive): $XDG_CACHE_HOME/Qel/qelthumbs/<key>.qelthumb. With must_exist,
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

}  // namespace qel
