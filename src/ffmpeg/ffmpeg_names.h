// The texts by which FFmpeg's enumeration values are shown in logs and stored
// in the system's own files, and read back; the display texts of codec
// profiles and of some encoder options; and the texts of two of the system's
// own enumerations. Stored files depend on these texts: most follow FFmpeg's
// names, several do not.
//
// Readers trim the text, change its letter case as noted, take the first value
// of their range whose text matches, then the aliases noted, then a decimal
// number inside the range; anything else gives the default.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ffmpeg/ffmpeg_compat.h"

namespace qel {

// "video", "audio", "data", "subtitle", "attachment", "unknown" (-1); "invalid type" otherwise.
std::string media_type_name(AVMediaType type);

// "unknown", "progressive", "field_tt", "field_bb", "field_tb", "field_bt".
// Reader: lower case, 0..5, default unknown.
std::string field_order_name(AVFieldOrder order);
AVFieldOrder field_order_from_name(std::string_view text);

// "mpeg", "jpeg"; "unspecified" otherwise. Reader: lower case, 0..NB, default unspecified.
std::string color_range_name(AVColorRange range);
AVColorRange color_range_from_name(std::string_view text);

// "bt709" ... "ebu3213"; "reserved0" otherwise. Reader: lower case, 0..NB,
// "smptest428_1" is smpte428 and "jedec_p22" ebu3213, default reserved0.
std::string color_primaries_name(AVColorPrimaries primaries);
AVColorPrimaries color_primaries_from_name(std::string_view text);

// "bt709" ... "arib_std_b67" (13 is "IEC61966_2_1"); "reserved0" otherwise.
// Reader: letter case ignored, 0..NB, "smptest2084" and "smptest428_1" as
// aliases, default reserved0.
std::string color_trc_name(AVColorTransferCharacteristic trc);
AVColorTransferCharacteristic color_trc_from_name(std::string_view text);

// "rgb" ... "ictcp"; "auto" otherwise (and for -1). Reader: lower case,
// -1..NB, default -1. An int, since -1 ("auto": the encoder decides) is no
// AVColorSpace value.
std::string color_space_name(int32_t space);
int32_t color_space_from_name(std::string_view text);

// "left" ... "bottom"; "unspecified" otherwise. Reader: lower case, 0..NB, default unspecified.
std::string chroma_location_name(AVChromaLocation location);
AVChromaLocation chroma_location_from_name(std::string_view text);

// "PALETTE" ... (FFmpeg's names without AV_PKT_DATA_); empty otherwise.
// Reader: upper case, 0..NB (an empty text reads as the first value without a
// name), default NB.
std::string side_data_type_name(AVPacketSideDataType type);
AVPacketSideDataType side_data_type_from_name(std::string_view text);

// "NATIVE", "CUSTOM", "AMBISONIC"; "UNSPEC" otherwise. Reader: upper case, 0..3, default UNSPEC.
std::string channel_order_name(AVChannelOrder order);
AVChannelOrder channel_order_from_name(std::string_view text);

// "NONE", "VDPAU", "CUDA" ...; "UNKNOWN" otherwise.
std::string hw_device_type_name(AVHWDeviceType type);
// "INPUT" ... "DEVICE_INPUT"; empty otherwise.
std::string class_category_name(AVClassCategory category);
// "FRONT_LEFT" ... ; any other value "$" and its low 16 bits in four
// upper-case hexadecimal digits.
std::string channel_name(AVChannel channel);

// FFmpeg's own look-ups (av_color_*_from_name); the default when FFmpeg does
// not know the text. The transfer form also takes "gamma22" and "gamma28".
AVColorSpace ffmpeg_color_space_from_name(std::string_view text, AVColorSpace default_value);
AVColorRange ffmpeg_color_range_from_name(std::string_view text, AVColorRange default_value);
AVColorPrimaries ffmpeg_color_primaries_from_name(std::string_view text, AVColorPrimaries default_value);
AVColorTransferCharacteristic ffmpeg_color_trc_from_name(std::string_view text,
                                                         AVColorTransferCharacteristic default_value);
AVChromaLocation ffmpeg_chroma_location_from_name(std::string_view text, AVChromaLocation default_value);

// The display text of a profile ("main 10"), with the codec's prefix in front
// ("hevc main 10") when with_codec is set. Unknown profiles are "#%d"; -99 is
// "?" and -100 "reserved" for every codec.
std::string codec_profile_name(AVCodecID codec_id, int32_t profile, bool with_codec);

// Texts of encoder options.
std::string mb_decision_name(int32_t decision);
std::string cmp_function_name(int32_t function);
// A quantisation matrix as "n,n,...": its coefficients up to the first 0,
// at most 64 (FFmpeg's matrices need not end in a 0); empty for null.
std::string matrix_to_text(const uint16_t* matrix);
// 256 numbers in memory from av_mallocz (FFmpeg frees it with the codec
// context), filled from "n,n,..." in order (a part that is not a number is 0,
// parts past the 256th are ignored); null with fewer than 64 parts.
uint16_t* matrix_from_text(std::string_view text);

// A composition's place in an epoch of a Blu-ray graphics stream.
enum EBdmvEpochState : uint8_t { PSEQ_INVALID = 0, PSEQ_FIRST = 1, PSEQ_NEXT = 2, PSEQ_LAST = 3 };
// "PSEQ_INVALID", "PSEQ_FIRST", "PSEQ_NEXT", "PSEQ_LAST"; empty for other values.
std::string packet_sequence_name(EBdmvEpochState state);
// The composition_state byte: 0x80 first, 0x40 next, 0x00 last, 0x7F invalid.
uint8_t bdmv_epoch_state_flags(EBdmvEpochState state);

// What happens to the AC-3 core of a TrueHD track.
enum EAc3TrueHdMode : uint8_t { athmSplit = 0, athmKeepHd = 1, athmMux = 2 };
std::string ac3_truehd_mode_name(EAc3TrueHdMode mode);
// Letter case ignored; athmSplit for any other text.
EAc3TrueHdMode ac3_truehd_mode_from_name(std::string_view text);

}  // namespace qel
