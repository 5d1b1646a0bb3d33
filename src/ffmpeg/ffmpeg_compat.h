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

}  // namespace qel
