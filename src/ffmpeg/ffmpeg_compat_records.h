// Version-dependent FFmpeg access of the record, stream I/O and stream helpers
// (to be folded into ffmpeg_compat.h). Everything here has one form for the
// FFmpeg build we compile against and the form of the newer series beside it,
// chosen by the libraries' version macros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/pixdesc.h>
}

namespace qel::ffcompat {

// Version word of the system's own AVClass records: the avutil we run with.
inline constexpr int kOwnClassVersion = LIBAVUTIL_VERSION_INT;

// The write callback of an AVIOContext took a non-const buffer before
// libavformat 61.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using avio_write_buffer = const uint8_t*;
#else
using avio_write_buffer = uint8_t*;
#endif

// Coded side data of a stream's parameters (the audio service type). From
// libavcodec 60.29 it lives in the codec parameters; before, in the stream.
inline const uint8_t* stream_side_data(const AVStream* st, AVPacketSideDataType type, size_t* size) {
  *size = 0;
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 29, 100)
  const AVCodecParameters* par = st->codecpar;
  if (!par) return nullptr;
  const AVPacketSideData* sd = av_packet_side_data_get(par->coded_side_data, par->nb_coded_side_data, type);
  if (!sd) return nullptr;
  *size = sd->size;
  return sd->data;
#else
  for (int i = 0; i < st->nb_side_data; ++i) {
    if (st->side_data[i].type != type) continue;
    *size = st->side_data[i].size;
    return st->side_data[i].data;
  }
  return nullptr;
#endif
}

inline uint8_t* stream_side_data_mutable(AVStream* st, AVPacketSideDataType type, size_t* size) {
  return const_cast<uint8_t*>(stream_side_data(st, type, size));
}

// Adds data (an av_malloc block) as side data of that type, replacing an entry
// of the same type. Takes the block on success (>= 0); on failure the caller
// still owns it.
inline int stream_add_side_data(AVStream* st, AVPacketSideDataType type, uint8_t* data, size_t size) {
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 29, 100)
  if (!st->codecpar) return AVERROR(EINVAL);
  av_packet_side_data_remove(st->codecpar->coded_side_data, &st->codecpar->nb_coded_side_data, type);
  return av_packet_side_data_add(&st->codecpar->coded_side_data, &st->codecpar->nb_coded_side_data, type, data,
                                 size, 0)
             ? 0
             : AVERROR(ENOMEM);
#else
  return av_stream_add_side_data(st, type, data, size);
#endif
}

// Number of side-data entries of that type (a test of "one entry kept").
inline int stream_side_data_count(const AVStream* st, AVPacketSideDataType type) {
  int n = 0;
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 29, 100)
  if (!st->codecpar) return 0;
  for (int i = 0; i < st->codecpar->nb_coded_side_data; ++i) n += st->codecpar->coded_side_data[i].type == type;
#else
  for (int i = 0; i < st->nb_side_data; ++i) n += st->side_data[i].type == type;
#endif
  return n;
}

// The pixel formats (config 0) or frame rates (config 1) a codec lists. The
// status is >= 0 on success; *list is null when the codec gives no list.
// Before libavcodec 61.13 the lists are fields of the codec.
inline int codec_pix_fmt_list(const AVCodec* codec, const AVPixelFormat** list, int* count) {
  *list = nullptr;
  *count = 0;
  if (!codec) return AVERROR(EINVAL);
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
  const void* out = nullptr;
  const int ret = avcodec_get_supported_config(nullptr, codec, AV_CODEC_CONFIG_PIX_FORMAT, 0, &out, count);
  *list = static_cast<const AVPixelFormat*>(out);
  return ret;
#else
  *list = codec->pix_fmts;
  if (*list)
    while ((*list)[*count] != AV_PIX_FMT_NONE) ++*count;
  return 0;
#endif
}

inline int codec_frame_rate_list(const AVCodec* codec, const AVRational** list, int* count) {
  *list = nullptr;
  *count = 0;
  if (!codec) return AVERROR(EINVAL);
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
  const void* out = nullptr;
  const int ret = avcodec_get_supported_config(nullptr, codec, AV_CODEC_CONFIG_FRAME_RATE, 0, &out, count);
  *list = static_cast<const AVRational*>(out);
  return ret;
#else
  *list = codec->supported_framerates;
  if (*list)
    while ((*list)[*count].num != 0 || (*list)[*count].den != 0) ++*count;
  return 0;
#endif
}

// The entry after prev (the first for null) in the dictionary's order.
inline const AVDictionaryEntry* dict_next(const AVDictionary* d, const AVDictionaryEntry* prev) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 42, 100)
  return av_dict_iterate(d, prev);
#else
  return av_dict_get(d, "", prev, AV_DICT_IGNORE_SUFFIX);
#endif
}

// The XYZ colour model: a descriptor flag from libavutil 59.x; before, only the
// names ("xyz12le", "xyz12be") tell.
inline bool pixdesc_is_xyz(const AVPixFmtDescriptor* desc) {
  if (!desc) return false;
#ifdef AV_PIX_FMT_FLAG_XYZ
  return (desc->flags & AV_PIX_FMT_FLAG_XYZ) != 0;
#else
  return desc->name && std::strncmp(desc->name, "xyz", 3) == 0;
#endif
}

}  // namespace qel::ffcompat
