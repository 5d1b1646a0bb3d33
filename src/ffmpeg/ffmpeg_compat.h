// Everything that depends on which FFmpeg release the program is built
// against, in one place. The layer is written for the 8 series; Debian 12
// ships 5.1 (libavcodec 59), and the differences the rest of src/ffmpeg meets
// are settled here: library names, renamed constants, values that the older
// release does not have, record fields that moved between records, calls that
// were replaced, and the one record field read outside the public API. Each
// access has the form of the FFmpeg build we compile against and the form of
// the newer series beside it, chosen by the libraries' version macros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/codec_desc.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

// --- the libraries --------------------------------------------------------------

// The shared objects the program is linked against, by their SONAME: the name
// the dynamic loader knows them by ("libavcodec.so.59").
#define QEL_FF_SONAME(lib, major) "lib" #lib ".so." AV_STRINGIFY(major)
#define QEL_FF_AVUTIL_SONAME QEL_FF_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR)
#define QEL_FF_AVCODEC_SONAME QEL_FF_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR)
#define QEL_FF_AVFORMAT_SONAME QEL_FF_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR)
#define QEL_FF_SWSCALE_SONAME QEL_FF_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR)

// The versions the headers describe: what a loaded library is checked against.
#define QEL_FF_AVUTIL_EXPECTED LIBAVUTIL_VERSION_INT
#define QEL_FF_AVCODEC_EXPECTED LIBAVCODEC_VERSION_INT
#define QEL_FF_AVFORMAT_EXPECTED LIBAVFORMAT_VERSION_INT
#define QEL_FF_SWSCALE_EXPECTED LIBSWSCALE_VERSION_INT

// --- values the 8 series has and 5.1 lacks --------------------------------------

// The FFmpeg 8 series (libavcodec 62, libavutil 60). Codec ids, device types
// and side-data types that arrived after 5.1 are only named when building
// against it; a conservative test, so that no intermediate release names a
// value it does not have.
#define QEL_FF_8_SERIES (LIBAVCODEC_VERSION_MAJOR >= 62 && LIBAVUTIL_VERSION_MAJOR >= 60)

// Profile constants were renamed from FF_PROFILE_ to AV_PROFILE_ (FFmpeg 6.1;
// the old names are gone since 7.0).
#ifdef AV_PROFILE_UNKNOWN
#define QEL_FF_PROFILE(name) AV_PROFILE_##name
#else
#define QEL_FF_PROFILE(name) FF_PROFILE_##name
#endif

// Profiles that 5.1 does not define.
#if defined(AV_PROFILE_HEVC_SCC) || defined(FF_PROFILE_HEVC_SCC)
#define QEL_FF_HAVE_PROFILE_HEVC_SCC 1
#else
#define QEL_FF_HAVE_PROFILE_HEVC_SCC 0
#endif
#if defined(AV_PROFILE_DTS_HD_MA_X) || defined(FF_PROFILE_DTS_HD_MA_X)
#define QEL_FF_HAVE_PROFILE_DTS_HD_MA_X 1
#else
#define QEL_FF_HAVE_PROFILE_DTS_HD_MA_X 0
#endif
#if defined(AV_PROFILE_EAC3_DDP_ATMOS) || defined(FF_PROFILE_EAC3_DDP_ATMOS)
#define QEL_FF_HAVE_PROFILE_ATMOS 1
#else
#define QEL_FF_HAVE_PROFILE_ATMOS 0
#endif
#if defined(AV_PROFILE_EVC_BASELINE) || defined(FF_PROFILE_EVC_BASELINE)
#define QEL_FF_HAVE_PROFILE_EVC 1
#else
#define QEL_FF_HAVE_PROFILE_EVC 0
#endif

// Codec ids, hardware device types and packet side-data types of the 8 series.
#define QEL_FF_HAVE_CODEC_ID_EVC QEL_FF_8_SERIES
#define QEL_FF_HAVE_HWDEVICE_D3D12VA QEL_FF_8_SERIES
#define QEL_FF_HAVE_HWDEVICE_AMF QEL_FF_8_SERIES
#define QEL_FF_HAVE_PKT_DATA_IAMF QEL_FF_8_SERIES

namespace qel::ffcompat {

// --- reading a demuxer's content probe ----------------------------------------

// The content probe of one of FFmpeg's demuxers, or null when it has none.
// FFmpeg offers no public call that probes with one given format; up to the 6
// series the function sits in AVInputFormat (below the public part), from 7.0
// in the private FFInputFormat record, which an installed FFmpeg does not
// describe.
inline int (*input_format_read_probe(const AVInputFormat* format))(const AVProbeData*) {
#if LIBAVFORMAT_VERSION_MAJOR < 61
  return format ? format->read_probe : nullptr;
#else
#error "Reading a demuxer's read_probe needs the FFInputFormat layout of this FFmpeg release"
#endif
}

// --- records, stream I/O and streams ------------------------------------------

// Version word of the system's own AVClass records: the avutil we run with.
inline constexpr int kOwnClassVersion = LIBAVUTIL_VERSION_INT;

// The write callback of an AVIOContext took a non-const buffer before
// libavformat 61.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using avio_write_buffer = const uint8_t*;
#else
using avio_write_buffer = uint8_t*;
#endif

// Coded side data (the audio service type, ...) and the frame rate of a
// stream's codec parameters. From libavcodec 60.29 both are fields of the
// codec parameters; before, the side data is the stream's and the codec
// parameters have no frame rate: the stream's average rate stands for it.
// (The frame rate arrived a little earlier; one threshold keeps the two
// together.) The stream may be null with the newer release only.
#define QEL_FF_CODECPAR_HAS_SIDE_DATA (LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 29, 100))

inline std::span<AVPacketSideData> coded_side_data(const AVCodecParameters* par, const AVStream* st) {
#if QEL_FF_CODECPAR_HAS_SIDE_DATA
  (void)st;
  if (!par || !par->coded_side_data) return {};
  return {par->coded_side_data, static_cast<size_t>(par->nb_coded_side_data)};
#else
  (void)par;
  if (!st || !st->side_data) return {};
  return {st->side_data, static_cast<size_t>(st->nb_side_data)};
#endif
}

// A new zero-filled entry of size bytes; null when it cannot be added. The
// older release keeps one entry per type: a new one replaces the old.
inline AVPacketSideData* new_coded_side_data(AVCodecParameters* par, AVStream* st, AVPacketSideDataType type,
                                             size_t size) {
#if QEL_FF_CODECPAR_HAS_SIDE_DATA
  (void)st;
  if (!par) return nullptr;
  AVPacketSideData* sd = av_packet_side_data_new(&par->coded_side_data, &par->nb_coded_side_data, type, size, 0);
  if (sd && sd->data) std::memset(sd->data, 0, size);
  return sd;
#else
  (void)par;
  if (!st) return nullptr;
  uint8_t* data = av_stream_new_side_data(st, type, size);
  if (!data) return nullptr;
  std::memset(data, 0, size);
  for (AVPacketSideData& sd : coded_side_data(nullptr, st))
    if (sd.data == data) return &sd;
  return nullptr;
#endif
}

inline AVRational codecpar_framerate(const AVCodecParameters* par, const AVStream* st) {
#if QEL_FF_CODECPAR_HAS_SIDE_DATA
  (void)st;
  return par ? par->framerate : AVRational{0, 1};
#else
  (void)par;
  return st ? st->avg_frame_rate : AVRational{0, 1};
#endif
}

inline void codecpar_set_framerate(AVCodecParameters* par, AVStream* st, AVRational rate) {
#if QEL_FF_CODECPAR_HAS_SIDE_DATA
  (void)st;
  if (par) par->framerate = rate;
#else
  (void)par;
  if (st) st->avg_frame_rate = rate;
#endif
}

// The data and size of the stream's coded side data of that type; null (size
// 0) when it has none.
inline const uint8_t* stream_side_data(const AVStream* st, AVPacketSideDataType type, size_t* size) {
  *size = 0;
  for (const AVPacketSideData& sd : coded_side_data(st->codecpar, st)) {
    if (sd.type != type) continue;
    *size = sd.size;
    return sd.data;
  }
  return nullptr;
}

inline uint8_t* stream_side_data_mutable(AVStream* st, AVPacketSideDataType type, size_t* size) {
  return const_cast<uint8_t*>(stream_side_data(st, type, size));
}

// Adds data (an av_malloc block) as side data of that type, replacing an entry
// of the same type. Takes the block on success (>= 0); on failure the caller
// still owns it.
inline int stream_add_side_data(AVStream* st, AVPacketSideDataType type, uint8_t* data, size_t size) {
#if QEL_FF_CODECPAR_HAS_SIDE_DATA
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
  for (const AVPacketSideData& sd : coded_side_data(st->codecpar, st)) n += sd.type == type;
  return n;
}

// The turn a stream's display matrix asks for, in clockwise degrees 0 .. 359
// rounded to whole degrees (the sense of the old "rotate" tag, which 5.1's
// demuxers no longer set: a matrix of -90 degrees reads 90); -1 when the
// stream has no display matrix.
inline int stream_display_rotation(const AVStream* st) {
  size_t size = 0;
  const uint8_t* data = stream_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!data || size < 9 * sizeof(int32_t)) return -1;
  int32_t matrix[9];
  std::memcpy(matrix, data, sizeof matrix);
  const double degrees = av_display_rotation_get(matrix);
  if (degrees != degrees) return -1;  // NaN: a degenerate matrix
  long turn = -static_cast<long>(degrees < 0 ? degrees - 0.5 : degrees + 0.5);
  turn %= 360;
  if (turn < 0) turn += 360;
  return static_cast<int>(turn);
}

// The channel fields the older release still reads beside ch_layout
// (avcodec_parameters_to_context prefers them when they disagree): made to
// agree with ch_layout after it was set. Nothing to do without them.
inline void codecpar_sync_old_channel_fields(AVCodecParameters* par) {
#if FF_API_OLD_CHANNEL_LAYOUT
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  par->channels = par->ch_layout.nb_channels;
  par->channel_layout = par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? par->ch_layout.u.mask : 0;
#pragma GCC diagnostic pop
#else
  (void)par;
#endif
}

// The pixel formats or frame rates a codec lists. The status is >= 0 on
// success; *list is null when the codec gives no list. Before libavcodec 61.13
// the lists are fields of the codec, ended by a zero entry.
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
template <typename T>
int codec_config_list(const AVCodec* codec, AVCodecConfig config, const T** list, int* count) {
  *list = nullptr;
  *count = 0;
  if (!codec) return AVERROR(EINVAL);
  const void* out = nullptr;
  const int ret = avcodec_get_supported_config(nullptr, codec, config, 0, &out, count);
  *list = static_cast<const T*>(out);
  return ret;
}
inline int codec_pix_fmt_list(const AVCodec* codec, const AVPixelFormat** list, int* count) {
  return codec_config_list(codec, AV_CODEC_CONFIG_PIX_FORMAT, list, count);
}
inline int codec_frame_rate_list(const AVCodec* codec, const AVRational** list, int* count) {
  return codec_config_list(codec, AV_CODEC_CONFIG_FRAME_RATE, list, count);
}
#else
template <typename T, typename IsEnd>
int codec_field_list(const AVCodec* codec, const T* field, IsEnd is_end, const T** list, int* count) {
  *list = nullptr;
  *count = 0;
  if (!codec) return AVERROR(EINVAL);
  *list = field;
  if (*list)
    while (!is_end((*list)[*count])) ++*count;
  return 0;
}
inline int codec_pix_fmt_list(const AVCodec* codec, const AVPixelFormat** list, int* count) {
  return codec_field_list(codec, codec ? codec->pix_fmts : nullptr,
                          [](AVPixelFormat f) { return f == AV_PIX_FMT_NONE; }, list, count);
}
inline int codec_frame_rate_list(const AVCodec* codec, const AVRational** list, int* count) {
  return codec_field_list(codec, codec ? codec->supported_framerates : nullptr,
                          [](AVRational r) { return r.num == 0 && r.den == 0; }, list, count);
}
#endif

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

// --- frame fields that moved ---------------------------------------------------

// The frame's flags in the 8 series' layout: bit 0 corrupt, 1 key frame,
// 2 discard, 3 interlaced, 4 top field first. Before libavutil 58.7 key frame,
// interlacing and field order are fields of their own, and only bits 0 and 2
// are flags; other bits are not handed over.
inline constexpr int32_t kFrameFlagsMask = 0x1F;
inline constexpr int32_t kFrameFlagKey = 0x2;
inline constexpr int32_t kFrameFlagInterlaced = 0x8;
inline constexpr int32_t kFrameFlagTopFieldFirst = 0x10;

inline int32_t frame_flags(const AVFrame* frame) {
  int32_t flags = frame->flags & kFrameFlagsMask;
#ifndef AV_FRAME_FLAG_KEY
  flags = (flags & ~kFrameFlagKey) | (frame->key_frame ? kFrameFlagKey : 0);
#endif
#ifndef AV_FRAME_FLAG_INTERLACED
  flags = (flags & ~kFrameFlagInterlaced) | (frame->interlaced_frame ? kFrameFlagInterlaced : 0);
#endif
#ifndef AV_FRAME_FLAG_TOP_FIELD_FIRST
  flags = (flags & ~kFrameFlagTopFieldFirst) | (frame->top_field_first ? kFrameFlagTopFieldFirst : 0);
#endif
  return flags;
}

inline void frame_set_flags(AVFrame* frame, int32_t flags) {
  int32_t own = flags & kFrameFlagsMask;
#ifndef AV_FRAME_FLAG_KEY
  frame->key_frame = (flags & kFrameFlagKey) != 0;
  own &= ~kFrameFlagKey;
#endif
#ifndef AV_FRAME_FLAG_INTERLACED
  frame->interlaced_frame = (flags & kFrameFlagInterlaced) != 0;
  own &= ~kFrameFlagInterlaced;
#endif
#ifndef AV_FRAME_FLAG_TOP_FIELD_FIRST
  frame->top_field_first = (flags & kFrameFlagTopFieldFirst) != 0;
  own &= ~kFrameFlagTopFieldFirst;
#endif
  frame->flags = (frame->flags & ~kFrameFlagsMask) | own;
}

// The frame's duration in its time base: `duration` from libavutil 58,
// `pkt_duration` before.
inline int64_t frame_duration(const AVFrame* frame) {
#if LIBAVUTIL_VERSION_MAJOR >= 58
  return frame->duration;
#else
  return frame->pkt_duration;
#endif
}

inline void frame_set_duration(AVFrame* frame, int64_t duration) {
#if LIBAVUTIL_VERSION_MAJOR >= 58
  frame->duration = duration;
#else
  frame->pkt_duration = duration;
#endif
}

// --- pixel-format numbers in stored forms -------------------------------------

// Stored forms keep pixel formats as the 8 series numbers them. Up to
// libavutil 57 the list still holds AV_PIX_FMT_XVMC (151), so every later
// format is one higher there than in the 8 series; formats newer than the
// build have no number in it.

// The 8 series' number of a format of this build; -1 for AV_PIX_FMT_NONE and
// for a format the 8 series does not have.
inline int32_t pix_fmt_to_stored(AVPixelFormat format) {
  const int32_t value = format;
  if (value < 0 || value >= AV_PIX_FMT_NB) return -1;
#if defined(FF_API_XVMC) && FF_API_XVMC
  if (value == AV_PIX_FMT_XVMC) return -1;
  if (value > AV_PIX_FMT_XVMC) return value - 1;
#endif
  return value;
}

// The format of this build for a stored 8-series number; AV_PIX_FMT_NONE for
// a number this build does not know.
inline AVPixelFormat pix_fmt_from_stored(int32_t value) {
  if (value < 0 || value >= AV_PIX_FMT_NB) return AV_PIX_FMT_NONE;
#if defined(FF_API_XVMC) && FF_API_XVMC
  if (value >= AV_PIX_FMT_XVMC) ++value;
#endif
  return value < AV_PIX_FMT_NB ? static_cast<AVPixelFormat>(value) : AV_PIX_FMT_NONE;
}

}  // namespace qel::ffcompat
