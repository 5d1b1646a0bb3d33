// The codec dictionary: every decoder and encoder the system can use, FFmpeg's
// and the system's own, filed by codec id with a priority that puts the
// system's own first; found by id (optionally restricted to hardware device
// types), by name, or listed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/rtl_enum_set.h"
#include "ffmpeg/ffmpeg_compat.h"

namespace qel {

// FFmpeg's hardware device types as a set: bit n for type n (0..15); NONE
// stands for software coding.
using AVHWDeviceTypeSet = TEnumSet<AVHWDeviceType, uint16_t>;

// How a codec is driven, in FFmpeg's numbering: the first three decode, the
// last three encode.
enum class EFFCodecCallback : uint8_t {
  decode = 0,
  decode_subtitle = 1,
  receive_frame = 2,
  encode = 3,
  encode_subtitle = 4,
  receive_packet = 5,
};

// A codec of the system's own, filed beside FFmpeg's. The dictionary reads
// what is declared here; the unit that defines a codec derives from it and
// adds how it codes. Registered codecs live as long as the process.
class TQelCodec {
 public:
  TQelCodec(AVCodecID id, std::string name, std::string long_name, EFFCodecCallback callback,
            std::vector<AVCodecHWConfig> hw_configs = {})
      : id_(id),
        name_(std::move(name)),
        long_name_(std::move(long_name)),
        callback_(callback),
        hw_configs_(std::move(hw_configs)) {}
  virtual ~TQelCodec() = default;

  AVCodecID id() const { return id_; }
  const std::string& name() const { return name_; }
  const std::string& long_name() const { return long_name_; }  // empty when it has none
  EFFCodecCallback callback() const { return callback_; }
  bool is_decoder() const { return callback_ <= EFFCodecCallback::receive_frame; }
  bool is_encoder() const { return !is_decoder(); }
  const std::vector<AVCodecHWConfig>& hw_configs() const { return hw_configs_; }

 private:
  AVCodecID id_;
  std::string name_;
  std::string long_name_;
  EFFCodecCallback callback_;
  std::vector<AVCodecHWConfig> hw_configs_;
};

// One codec in a list: one of FFmpeg's codecs or one of the system's own.
struct TFFCodecEntry {
  int32_t priority = 0;                  // lower comes first
  bool is_external = false;              // registered by the system rather than found in FFmpeg's list
  const AVCodec* av_codec = nullptr;     // FFmpeg's codec, or
  const TQelCodec* own_codec = nullptr;  // the system's own

  // The codec's identity (its address); null for an empty entry.
  const void* codec_ptr() const;
  AVCodecID codec_id() const;
  // Short name; empty when there is no codec.
  std::string codec_name() const;
  // Long name, or the short name when the codec has none.
  std::string codec_description() const;
  bool is_decoder() const;
  bool is_encoder() const;
  bool has_hw_config() const;
  std::vector<AVCodecHWConfig> hw_configs() const;
  // The device types of its hardware configurations (types above 15 ignored);
  // {NONE} when it has none.
  AVHWDeviceTypeSet hw_device_types() const;
  // Upper-case names of those types, in ascending order.
  std::vector<std::string> hw_device_type_names() const;
  // 0 software, 1 NVIDIA (CUDA), 2 AMD (AMF), 3 Intel (QSV), 4 other hardware.
  int32_t hw_vendor() const;
};
using TFFCodecList = std::vector<TFFCodecEntry>;

// All codecs of one codec id.
struct TFFEncDecEntry {
  AVCodecID codec_id = AV_CODEC_ID_NONE;
  TFFCodecList decoders;  // by priority
  TFFCodecList encoders;  // by priority

  // Position of the codec (by address) among the decoders or encoders.
  bool decoder_find(const void* codec, int& index) const;
  bool encoder_find(const void* codec, int& index) const;
};

class IFFmpegCodecDict {
 public:
  virtual ~IFFmpegCodecDict() = default;
  // Every encoder (decoder): entries in codec-id order, each in priority order.
  virtual TFFCodecList encoders() = 0;
  virtual TFFCodecList decoders() = 0;
  // Files every codec of FFmpeg's list.
  virtual void init() = 0;
  // The first codec, in id and priority order, whose short name is exactly name.
  virtual bool find_named_decoder(std::string_view name, TFFCodecEntry& decoder) = 0;
  virtual bool find_named_encoder(std::string_view name, TFFCodecEntry& encoder) = 0;
  // The decoders of the id. With accels, those with a device type in accels
  // ({NONE}: those without hardware configuration); when none has one, all the
  // id's decoders and false. No codec of the id: false and an empty list.
  virtual bool find_decoders(const AVCodecParameters& codecpar, TFFCodecList& decoders, AVHWDeviceTypeSet accels) = 0;
  virtual bool find_decoders(AVCodecID codec_id, TFFCodecList& decoders, AVHWDeviceTypeSet accels) = 0;
  // All encoders of the id (accels is not used); the list is left as it was
  // when the id has no codec at all.
  virtual bool find_encoders(const AVCodecParameters& codecpar, TFFCodecList& encoders, AVHWDeviceTypeSet accels) = 0;
  virtual bool find_encoders(AVCodecID codec_id, TFFCodecList& encoders) = 0;
  virtual bool have_decoder(const AVCodecParameters& codecpar) = 0;
  virtual bool have_encoder(const AVCodecParameters& codecpar) = 0;
  // Files a codec by its own kind (both forms do the same). External codecs
  // come before FFmpeg's of the same id, in registration order. False when
  // the codec is already filed.
  virtual bool register_decoder(const AVCodec* codec, bool external) = 0;
  virtual bool register_decoder(const TQelCodec* codec, bool external) = 0;
  virtual bool register_encoder(const AVCodec* codec, bool external) = 0;
  virtual bool register_encoder(const TQelCodec* codec, bool external) = 0;
  // Listings (always 0): decoders or encoders with a hardware configuration,
  // encoders of one id or of a set of ids.
  virtual int32_t list_hw_decoders(TFFCodecList& decoders) = 0;
  virtual int32_t list_hw_encoders(TFFCodecList& encoders) = 0;
  virtual int32_t list_encoders(AVCodecID codec_id, TFFCodecList& encoders) = 0;
  virtual int32_t list_encoders(std::span<const AVCodecID> codec_ids, TFFCodecList& encoders) = 0;
};
using IFFmpegCodecDictRef = std::shared_ptr<IFFmpegCodecDict>;

// A new dictionary filled from FFmpeg's codec list.
IFFmpegCodecDictRef new_ffmpeg_codec_dict();
// The process-wide dictionary, made on the first call. Registrations belong
// to start-up, on the main thread; afterwards it is only read.
IFFmpegCodecDictRef ffmpeg_codec_dict();

// The first decoder find_decoders lists for codecpar and accels.
bool find_first_decoder(const AVCodecParameters& codecpar, AVHWDeviceTypeSet accels, TFFCodecEntry& decoder);
// True when the id has a decoder at all.
bool can_decode(const AVCodecParameters& codecpar);

}  // namespace qel
