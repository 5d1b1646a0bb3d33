// Everything that depends on which FFmpeg release the program is built
// against, in one place. The layer is written for the 8 series; Debian 12
// ships 5.1 (libavcodec 59), and the differences the rest of src/ffmpeg meets
// are settled here: library names, renamed constants, values that the older
// release does not have, and the one record field read outside the public API.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/codec_desc.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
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

// --- reading a demuxer's content probe ----------------------------------------

namespace qel {

// The content probe of one of FFmpeg's demuxers, or null when it has none.
// FFmpeg offers no public call that probes with one given format; up to the 6
// series the function sits in AVInputFormat (below the public part), from 7.0
// in the private FFInputFormat record, which an installed FFmpeg does not
// describe.
inline int (*ff_input_format_read_probe(const AVInputFormat* format))(const AVProbeData*) {
#if LIBAVFORMAT_VERSION_MAJOR < 61
  return format ? format->read_probe : nullptr;
#else
#error "Reading a demuxer's read_probe needs the FFInputFormat layout of this FFmpeg release"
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

}  // namespace qel
