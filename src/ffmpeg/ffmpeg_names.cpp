#include "ffmpeg/ffmpeg_names.h"

#include <charconv>
#include <iterator>
#include <span>
#include <vector>

#include "core/utils_text.h"
#include "ffmpeg/ffmpeg_records.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

namespace qel {

namespace {

struct TValueName {
  int value;
  std::string_view text;
};

std::string_view name_of(std::span<const TValueName> table, int value, std::string_view other) {
  for (const auto& row : table) {
    if (row.value == value) return row.text;
  }
  return other;
}

enum class ETextCase { lower, upper, blind };

// The reading rule shared by every enumeration: the first value of lo..hi
// whose written text matches, then the aliases, then a decimal number in the
// range, else the default.
int value_of(std::string_view text, ETextCase text_case, int lo, int hi, std::span<const TValueName> table,
             std::string_view other, std::span<const TValueName> aliases, int default_value) {
  std::string key = ansi_trim(text);
  if (text_case == ETextCase::lower) key = ansi_lower(key);
  if (text_case == ETextCase::upper) ansi_upper_in_place(key);
  auto same = [&](std::string_view candidate) {
    return text_case == ETextCase::blind ? ansi_compare_text(candidate, key) == 0 : candidate == key;
  };
  for (int v = lo; v <= hi; ++v) {
    if (same(name_of(table, v, other))) return v;
  }
  for (const auto& alias : aliases) {
    if (same(alias.text)) return alias.value;
  }
  int number = 0;
  const char* first = key.data();
  const char* last = key.data() + key.size();
  const auto [end, error] = std::from_chars(first, last, number);
  if (!key.empty() && error == std::errc() && end == last && number >= lo && number <= hi) return number;
  return default_value;
}

constexpr TValueName kMediaTypes[] = {
    {AVMEDIA_TYPE_VIDEO, "video"},       {AVMEDIA_TYPE_AUDIO, "audio"},
    {AVMEDIA_TYPE_DATA, "data"},         {AVMEDIA_TYPE_SUBTITLE, "subtitle"},
    {AVMEDIA_TYPE_ATTACHMENT, "attachment"}, {AVMEDIA_TYPE_UNKNOWN, "unknown"},
};

constexpr TValueName kFieldOrders[] = {
    {AV_FIELD_UNKNOWN, "unknown"}, {AV_FIELD_PROGRESSIVE, "progressive"}, {AV_FIELD_TT, "field_tt"},
    {AV_FIELD_BB, "field_bb"},     {AV_FIELD_TB, "field_tb"},             {AV_FIELD_BT, "field_bt"},
};

constexpr TValueName kColorRanges[] = {{AVCOL_RANGE_MPEG, "mpeg"}, {AVCOL_RANGE_JPEG, "jpeg"}};

constexpr TValueName kColorPrimaries[] = {
    {AVCOL_PRI_BT709, "bt709"},         {AVCOL_PRI_UNSPECIFIED, "unspecified"}, {AVCOL_PRI_RESERVED, "reserved"},
    {AVCOL_PRI_BT470M, "bt470m"},       {AVCOL_PRI_BT470BG, "bt470bg"},         {AVCOL_PRI_SMPTE170M, "smpte170m"},
    {AVCOL_PRI_SMPTE240M, "smpte240m"}, {AVCOL_PRI_FILM, "film"},               {AVCOL_PRI_BT2020, "bt2020"},
    {AVCOL_PRI_SMPTE428, "smpte428"},   {AVCOL_PRI_SMPTE431, "smpte431"},       {AVCOL_PRI_SMPTE432, "smpte432"},
    {AVCOL_PRI_EBU3213, "ebu3213"},
};
constexpr TValueName kColorPrimariesAliases[] = {{AVCOL_PRI_SMPTE428, "smptest428_1"},
                                                 {AVCOL_PRI_EBU3213, "jedec_p22"}};

constexpr TValueName kColorTrcs[] = {
    {AVCOL_TRC_BT709, "bt709"},
    {AVCOL_TRC_UNSPECIFIED, "unspecified"},
    {AVCOL_TRC_RESERVED, "reserved"},
    {AVCOL_TRC_GAMMA22, "gamma22"},
    {AVCOL_TRC_GAMMA28, "gamma28"},
    {AVCOL_TRC_SMPTE170M, "smpte170m"},
    {AVCOL_TRC_SMPTE240M, "smpte240m"},
    {AVCOL_TRC_LINEAR, "linear"},
    {AVCOL_TRC_LOG, "log"},
    {AVCOL_TRC_LOG_SQRT, "sqrt"},
    {AVCOL_TRC_IEC61966_2_4, "iec61966_2_4"},
    {AVCOL_TRC_BT1361_ECG, "bt1361_ecg"},
    {AVCOL_TRC_IEC61966_2_1, "IEC61966_2_1"},
    {AVCOL_TRC_BT2020_10, "bt2020_10"},
    {AVCOL_TRC_BT2020_12, "bt2020_12"},
    {AVCOL_TRC_SMPTE2084, "smpte2084"},
    {AVCOL_TRC_SMPTE428, "smpte428"},
    {AVCOL_TRC_ARIB_STD_B67, "arib_std_b67"},
};
constexpr TValueName kColorTrcAliases[] = {{AVCOL_TRC_SMPTE2084, "smptest2084"},
                                           {AVCOL_TRC_SMPTE428, "smptest428_1"}};

constexpr TValueName kColorSpaces[] = {
    {AVCOL_SPC_RGB, "rgb"},
    {AVCOL_SPC_BT709, "bt709"},
    {AVCOL_SPC_UNSPECIFIED, "unspecified"},
    {AVCOL_SPC_RESERVED, "reserved"},
    {AVCOL_SPC_FCC, "fcc"},
    {AVCOL_SPC_BT470BG, "bt470bg"},
    {AVCOL_SPC_SMPTE170M, "smpte170m"},
    {AVCOL_SPC_SMPTE240M, "smpte240m"},
    {AVCOL_SPC_YCGCO, "ycgco"},
    {AVCOL_SPC_BT2020_NCL, "bt2020_ncl"},
    {AVCOL_SPC_BT2020_CL, "bt2020_cl"},
    {AVCOL_SPC_SMPTE2085, "smpte2085"},
    {AVCOL_SPC_CHROMA_DERIVED_NCL, "chroma_derived_ncl"},
    {AVCOL_SPC_CHROMA_DERIVED_CL, "chroma_derived_cl"},
    {AVCOL_SPC_ICTCP, "ictcp"},
};

constexpr TValueName kChromaLocations[] = {
    {AVCHROMA_LOC_LEFT, "left"},       {AVCHROMA_LOC_CENTER, "center"},         {AVCHROMA_LOC_TOPLEFT, "topleft"},
    {AVCHROMA_LOC_TOP, "top"},         {AVCHROMA_LOC_BOTTOMLEFT, "bottomleft"}, {AVCHROMA_LOC_BOTTOM, "bottom"},
};

constexpr TValueName kSideDataTypes[] = {
    {AV_PKT_DATA_PALETTE, "PALETTE"},
    {AV_PKT_DATA_NEW_EXTRADATA, "NEW_EXTRADATA"},
    {AV_PKT_DATA_PARAM_CHANGE, "PARAM_CHANGE"},
    {AV_PKT_DATA_H263_MB_INFO, "H263_MB_INFO"},
    {AV_PKT_DATA_REPLAYGAIN, "REPLAYGAIN"},
    {AV_PKT_DATA_DISPLAYMATRIX, "DISPLAYMATRIX"},
    {AV_PKT_DATA_STEREO3D, "STEREO3D"},
    {AV_PKT_DATA_AUDIO_SERVICE_TYPE, "AUDIO_SERVICE_TYPE"},
    {AV_PKT_DATA_QUALITY_STATS, "QUALITY_STATS"},
    {AV_PKT_DATA_FALLBACK_TRACK, "FALLBACK_TRACK"},
    {AV_PKT_DATA_CPB_PROPERTIES, "CPB_PROPERTIES"},
    {AV_PKT_DATA_SKIP_SAMPLES, "SKIP_SAMPLES"},
    {AV_PKT_DATA_JP_DUALMONO, "JP_DUALMONO"},
    {AV_PKT_DATA_STRINGS_METADATA, "STRINGS_METADATA"},
    {AV_PKT_DATA_SUBTITLE_POSITION, "SUBTITLE_POSITION"},
    {AV_PKT_DATA_MATROSKA_BLOCKADDITIONAL, "MATROSKA_BLOCKADDITIONAL"},
    {AV_PKT_DATA_WEBVTT_IDENTIFIER, "WEBVTT_IDENTIFIER"},
    {AV_PKT_DATA_WEBVTT_SETTINGS, "WEBVTT_SETTINGS"},
    {AV_PKT_DATA_METADATA_UPDATE, "METADATA_UPDATE"},
    {AV_PKT_DATA_MPEGTS_STREAM_ID, "MPEGTS_STREAM_ID"},
    {AV_PKT_DATA_MASTERING_DISPLAY_METADATA, "MASTERING_DISPLAY_METADATA"},
    {AV_PKT_DATA_SPHERICAL, "SPHERICAL"},
    {AV_PKT_DATA_CONTENT_LIGHT_LEVEL, "CONTENT_LIGHT_LEVEL"},
    {AV_PKT_DATA_A53_CC, "A53_CC"},
    {AV_PKT_DATA_ENCRYPTION_INIT_INFO, "ENCRYPTION_INIT_INFO"},
    {AV_PKT_DATA_ENCRYPTION_INFO, "ENCRYPTION_INFO"},
    {AV_PKT_DATA_AFD, "AFD"},
    // Producer reference times get a text of their own; written as "AFD" they
    // would read back as AFD data.
    {AV_PKT_DATA_PRFT, "PRFT"},
    {AV_PKT_DATA_ICC_PROFILE, "ICC_PROFILE"},
    {AV_PKT_DATA_DOVI_CONF, "DOVI_CONF"},
    {AV_PKT_DATA_S12M_TIMECODE, "S12M_TIMECODE"},
    {AV_PKT_DATA_DYNAMIC_HDR10_PLUS, "DYNAMIC_HDR10_PLUS"},
#if QEL_FF_HAVE_PKT_DATA_IAMF
    {AV_PKT_DATA_IAMF_MIX_GAIN_PARAM, "IAMF_MIX_GAIN_PARAM"},
    {AV_PKT_DATA_IAMF_DEMIXING_INFO_PARAM, "IAMF_DEMIXING_INFO_PARAM"},
    {AV_PKT_DATA_IAMF_RECON_GAIN_INFO_PARAM, "IAMF_RECON_GAIN_INFO_PARAM"},
#endif
};

constexpr TValueName kChannelOrders[] = {
    {AV_CHANNEL_ORDER_NATIVE, "NATIVE"}, {AV_CHANNEL_ORDER_CUSTOM, "CUSTOM"}, {AV_CHANNEL_ORDER_AMBISONIC, "AMBISONIC"}};

constexpr TValueName kHwDeviceTypes[] = {
    {AV_HWDEVICE_TYPE_NONE, "NONE"},
    {AV_HWDEVICE_TYPE_VDPAU, "VDPAU"},
    {AV_HWDEVICE_TYPE_CUDA, "CUDA"},
    {AV_HWDEVICE_TYPE_VAAPI, "VAAPI"},
    {AV_HWDEVICE_TYPE_DXVA2, "DXVA2"},
    {AV_HWDEVICE_TYPE_QSV, "QSV"},
    {AV_HWDEVICE_TYPE_VIDEOTOOLBOX, "VIDEOTOOLBOX"},
    {AV_HWDEVICE_TYPE_D3D11VA, "D3D11VA"},
    {AV_HWDEVICE_TYPE_DRM, "DRM"},
    {AV_HWDEVICE_TYPE_OPENCL, "OPENCL"},
    {AV_HWDEVICE_TYPE_MEDIACODEC, "MEDIACODEC"},
    {AV_HWDEVICE_TYPE_VULKAN, "VULKAN"},
#if QEL_FF_HAVE_HWDEVICE_D3D12VA
    {AV_HWDEVICE_TYPE_D3D12VA, "D3D12VA"},
#endif
#if QEL_FF_HAVE_HWDEVICE_AMF
    {AV_HWDEVICE_TYPE_AMF, "AMF"},
#endif
};

constexpr TValueName kClassCategories[] = {
    {AV_CLASS_CATEGORY_INPUT, "INPUT"},
    {AV_CLASS_CATEGORY_OUTPUT, "OUTPUT"},
    {AV_CLASS_CATEGORY_MUXER, "MUXER"},
    {AV_CLASS_CATEGORY_DEMUXER, "DEMUXER"},
    {AV_CLASS_CATEGORY_ENCODER, "ENCODER"},
    {AV_CLASS_CATEGORY_DECODER, "DECODER"},
    {AV_CLASS_CATEGORY_FILTER, "FILTER"},
    {AV_CLASS_CATEGORY_BITSTREAM_FILTER, "BITSTREAM_FILTER"},
    {AV_CLASS_CATEGORY_SWSCALER, "SWSCALER"},
    {AV_CLASS_CATEGORY_SWRESAMPLER, "SWRESAMPLER"},
    {AV_CLASS_CATEGORY_DEVICE_VIDEO_OUTPUT, "DEVICE_VIDEO_OUTPUT"},
    {AV_CLASS_CATEGORY_DEVICE_VIDEO_INPUT, "DEVICE_VIDEO_INPUT"},
    {AV_CLASS_CATEGORY_DEVICE_AUDIO_OUTPUT, "DEVICE_AUDIO_OUTPUT"},
    {AV_CLASS_CATEGORY_DEVICE_AUDIO_INPUT, "DEVICE_AUDIO_INPUT"},
    {AV_CLASS_CATEGORY_DEVICE_OUTPUT, "DEVICE_OUTPUT"},
    {AV_CLASS_CATEGORY_DEVICE_INPUT, "DEVICE_INPUT"},
};

constexpr TValueName kChannels[] = {
    {AV_CHAN_FRONT_LEFT, "FRONT_LEFT"},
    {AV_CHAN_FRONT_RIGHT, "FRONT_RIGHT"},
    {AV_CHAN_FRONT_CENTER, "FRONT_CENTER"},
    {AV_CHAN_LOW_FREQUENCY, "LOW_FREQUENCY"},
    {AV_CHAN_BACK_LEFT, "BACK_LEFT"},
    {AV_CHAN_BACK_RIGHT, "BACK_RIGHT"},
    {AV_CHAN_FRONT_LEFT_OF_CENTER, "FRONT_LEFT_OF_CENTER"},
    {AV_CHAN_FRONT_RIGHT_OF_CENTER, "FRONT_RIGHT_OF_CENTER"},
    {AV_CHAN_BACK_CENTER, "BACK_CENTER"},
    {AV_CHAN_SIDE_LEFT, "SIDE_LEFT"},
    {AV_CHAN_SIDE_RIGHT, "SIDE_RIGHT"},
    {AV_CHAN_TOP_CENTER, "TOP_CENTER"},
    {AV_CHAN_TOP_FRONT_LEFT, "TOP_FRONT_LEFT"},
    {AV_CHAN_TOP_FRONT_CENTER, "TOP_FRONT_CENTER"},
    {AV_CHAN_TOP_FRONT_RIGHT, "TOP_FRONT_RIGHT"},
    {AV_CHAN_TOP_BACK_LEFT, "TOP_BACK_LEFT"},
    {AV_CHAN_TOP_BACK_CENTER, "TOP_BACK_CENTER"},
    {AV_CHAN_TOP_BACK_RIGHT, "TOP_BACK_RIGHT"},
    {AV_CHAN_STEREO_LEFT, "STEREO_LEFT"},
    {AV_CHAN_STEREO_RIGHT, "STEREO_RIGHT"},
    {AV_CHAN_WIDE_LEFT, "WIDE_LEFT"},
    {AV_CHAN_WIDE_RIGHT, "WIDE_RIGHT"},
    {AV_CHAN_SURROUND_DIRECT_LEFT, "SURROUND_DIRECT_LEFT"},
    {AV_CHAN_SURROUND_DIRECT_RIGHT, "SURROUND_DIRECT_RIGHT"},
    {AV_CHAN_LOW_FREQUENCY_2, "LOW_FREQUENCY_2"},
    {AV_CHAN_TOP_SIDE_LEFT, "TOP_SIDE_LEFT"},
    {AV_CHAN_TOP_SIDE_RIGHT, "TOP_SIDE_RIGHT"},
    {AV_CHAN_BOTTOM_FRONT_CENTER, "BOTTOM_FRONT_CENTER"},
    {AV_CHAN_BOTTOM_FRONT_LEFT, "BOTTOM_FRONT_LEFT"},
    {AV_CHAN_BOTTOM_FRONT_RIGHT, "BOTTOM_FRONT_RIGHT"},
    {AV_CHAN_UNUSED, "UNUSED"},
    {AV_CHAN_UNKNOWN, "UNKNOWN"},
    {AV_CHAN_NONE, "NONE"},
};

// --- codec profiles --------------------------------------------------------------

struct TCodecProfiles {
  AVCodecID codec_id;
  std::string_view prefix;
  std::span<const TValueName> profiles;
};

#define QEL_PROFILE_ROW(name, text) {QEL_FF_PROFILE(name), text}

constexpr TValueName kMpeg2Profiles[] = {
    QEL_PROFILE_ROW(MPEG2_422, "422"), QEL_PROFILE_ROW(MPEG2_HIGH, "high"),
    QEL_PROFILE_ROW(MPEG2_SS, "ss"),   QEL_PROFILE_ROW(MPEG2_SNR_SCALABLE, "snr scalable"),
    QEL_PROFILE_ROW(MPEG2_MAIN, "main"), QEL_PROFILE_ROW(MPEG2_SIMPLE, "simple"),
};
constexpr TValueName kMjpegProfiles[] = {
    QEL_PROFILE_ROW(MJPEG_HUFFMAN_BASELINE_DCT, "baseline dct"),
    QEL_PROFILE_ROW(MJPEG_HUFFMAN_EXTENDED_SEQUENTIAL_DCT, "extended sequential dct"),
    QEL_PROFILE_ROW(MJPEG_HUFFMAN_PROGRESSIVE_DCT, "progressive dct"),
    QEL_PROFILE_ROW(MJPEG_HUFFMAN_LOSSLESS, "lossless"),
    QEL_PROFILE_ROW(MJPEG_JPEG_LS, "jpeg ls"),
};
constexpr TValueName kMpeg4Profiles[] = {
    QEL_PROFILE_ROW(MPEG4_SIMPLE, "simple"),
    QEL_PROFILE_ROW(MPEG4_SIMPLE_SCALABLE, "simple scalable"),
    QEL_PROFILE_ROW(MPEG4_CORE, "core"),
    QEL_PROFILE_ROW(MPEG4_MAIN, "main"),
    QEL_PROFILE_ROW(MPEG4_N_BIT, "n bit"),
    QEL_PROFILE_ROW(MPEG4_SCALABLE_TEXTURE, "scalable texture"),
    QEL_PROFILE_ROW(MPEG4_SIMPLE_FACE_ANIMATION, "simple face animation"),
    QEL_PROFILE_ROW(MPEG4_BASIC_ANIMATED_TEXTURE, "basic animated texture"),
    QEL_PROFILE_ROW(MPEG4_HYBRID, "hybrid"),
    QEL_PROFILE_ROW(MPEG4_ADVANCED_REAL_TIME, "advanced real time"),
    QEL_PROFILE_ROW(MPEG4_CORE_SCALABLE, "core scalable"),
    QEL_PROFILE_ROW(MPEG4_ADVANCED_CODING, "advanced coding"),
    QEL_PROFILE_ROW(MPEG4_ADVANCED_CORE, "advanced core"),
    QEL_PROFILE_ROW(MPEG4_ADVANCED_SCALABLE_TEXTURE, "advanced scalable texture"),
    QEL_PROFILE_ROW(MPEG4_SIMPLE_STUDIO, "simple studio"),
    QEL_PROFILE_ROW(MPEG4_ADVANCED_SIMPLE, "advanced simple"),
};
constexpr TValueName kH264Profiles[] = {
    {0, ""},
    QEL_PROFILE_ROW(H264_CAVLC_444, "cavlc 444"),
    QEL_PROFILE_ROW(H264_BASELINE, "baseline"),
    QEL_PROFILE_ROW(H264_MAIN, "main"),
    QEL_PROFILE_ROW(H264_EXTENDED, "extended"),
    QEL_PROFILE_ROW(H264_HIGH, "high"),
    QEL_PROFILE_ROW(H264_HIGH_10, "high 10"),
    QEL_PROFILE_ROW(H264_MULTIVIEW_HIGH, "multiview high"),
    QEL_PROFILE_ROW(H264_HIGH_422, "high 422"),
    QEL_PROFILE_ROW(H264_STEREO_HIGH, "stereo high"),
    QEL_PROFILE_ROW(H264_HIGH_444, "high 444"),
    QEL_PROFILE_ROW(H264_HIGH_444_PREDICTIVE, "high 444 predictive"),
    QEL_PROFILE_ROW(H264_CONSTRAINED, "constrained"),
    QEL_PROFILE_ROW(H264_CONSTRAINED_BASELINE, "constrained baseline"),
    QEL_PROFILE_ROW(H264_INTRA, "intra"),
    QEL_PROFILE_ROW(H264_HIGH_10_INTRA, "high 10 intra"),
    QEL_PROFILE_ROW(H264_HIGH_422_INTRA, "high 422 intra"),
    QEL_PROFILE_ROW(H264_HIGH_444_INTRA, "high 444 intra"),
};
constexpr TValueName kVc1Profiles[] = {
    QEL_PROFILE_ROW(VC1_SIMPLE, "simple"), QEL_PROFILE_ROW(VC1_MAIN, "main"),
    QEL_PROFILE_ROW(VC1_COMPLEX, "complex"), QEL_PROFILE_ROW(VC1_ADVANCED, "advanced"),
};
constexpr TValueName kJpeg2000Profiles[] = {
    {0, ""},
    QEL_PROFILE_ROW(JPEG2000_CSTREAM_RESTRICTION_0, "cstream restriction 0"),
    QEL_PROFILE_ROW(JPEG2000_CSTREAM_RESTRICTION_1, "cstream restriction 1"),
    QEL_PROFILE_ROW(JPEG2000_DCINEMA_2K, "dcinema 2k"),
    QEL_PROFILE_ROW(JPEG2000_DCINEMA_4K, "dcinema 4k"),
    QEL_PROFILE_ROW(JPEG2000_CSTREAM_NO_RESTRICTION, "cstream no restriction"),
};
constexpr TValueName kDnxhdProfiles[] = {
    QEL_PROFILE_ROW(DNXHD, "dnxhd"),     QEL_PROFILE_ROW(DNXHR_LB, "lb"), QEL_PROFILE_ROW(DNXHR_SQ, "sq"),
    QEL_PROFILE_ROW(DNXHR_HQ, "hd"),     QEL_PROFILE_ROW(DNXHR_HQX, "hqx"), QEL_PROFILE_ROW(DNXHR_444, "444"),
};
constexpr TValueName kProresProfiles[] = {
    QEL_PROFILE_ROW(PRORES_PROXY, "proxy"), QEL_PROFILE_ROW(PRORES_LT, "lt"), QEL_PROFILE_ROW(PRORES_STANDARD, "standard"),
    QEL_PROFILE_ROW(PRORES_HQ, "hq"),       QEL_PROFILE_ROW(PRORES_4444, "4444"), QEL_PROFILE_ROW(PRORES_XQ, "xq"),
};
constexpr TValueName kVp9Profiles[] = {
    QEL_PROFILE_ROW(VP9_0, "0"), QEL_PROFILE_ROW(VP9_1, "1"), QEL_PROFILE_ROW(VP9_2, "2"), QEL_PROFILE_ROW(VP9_3, "3")};
constexpr TValueName kHevcProfiles[] = {
    QEL_PROFILE_ROW(HEVC_MAIN, "main"),
    QEL_PROFILE_ROW(HEVC_MAIN_10, "main 10"),
    QEL_PROFILE_ROW(HEVC_MAIN_STILL_PICTURE, "main still picture"),
    QEL_PROFILE_ROW(HEVC_REXT, "rext"),
#if QEL_FF_HAVE_PROFILE_HEVC_SCC
    QEL_PROFILE_ROW(HEVC_SCC, "scc"),
#endif
};
constexpr TValueName kVvcProfiles[] = {QEL_PROFILE_ROW(VVC_MAIN_10, "main 10"),
                                       QEL_PROFILE_ROW(VVC_MAIN_10_444, "main 10 444")};
constexpr TValueName kAv1Profiles[] = {QEL_PROFILE_ROW(AV1_MAIN, "main"), QEL_PROFILE_ROW(AV1_HIGH, "high"),
                                       QEL_PROFILE_ROW(AV1_PROFESSIONAL, "professional")};
#if QEL_FF_HAVE_CODEC_ID_EVC && QEL_FF_HAVE_PROFILE_EVC
constexpr TValueName kEvcProfiles[] = {QEL_PROFILE_ROW(EVC_BASELINE, "baseline"), QEL_PROFILE_ROW(EVC_MAIN, "main")};
#endif
constexpr TValueName kAacProfiles[] = {
    QEL_PROFILE_ROW(AAC_MAIN, "main"),          QEL_PROFILE_ROW(AAC_LOW, "low"),
    QEL_PROFILE_ROW(AAC_SSR, "ssr"),            QEL_PROFILE_ROW(AAC_LTP, "ltp"),
    QEL_PROFILE_ROW(AAC_HE, "he"),              QEL_PROFILE_ROW(AAC_LD, "ld"),
    QEL_PROFILE_ROW(AAC_HE_V2, "he v2"),        QEL_PROFILE_ROW(AAC_ELD, "eld"),
    QEL_PROFILE_ROW(MPEG2_AAC_LOW, "mpeg2 low"), QEL_PROFILE_ROW(MPEG2_AAC_HE, "mpeg2 he"),
};
constexpr TValueName kDtsProfiles[] = {
    QEL_PROFILE_ROW(DTS, ""),
    QEL_PROFILE_ROW(DTS_ES, "es"),
    QEL_PROFILE_ROW(DTS_96_24, "96/24"),
    QEL_PROFILE_ROW(DTS_HD_HRA, "hd hra"),
    QEL_PROFILE_ROW(DTS_HD_MA, "hd ma"),
#if QEL_FF_HAVE_PROFILE_DTS_HD_MA_X
    QEL_PROFILE_ROW(DTS_HD_MA_X, "hd ma x"),
    QEL_PROFILE_ROW(DTS_HD_MA_X_IMAX, "hd ma x imax"),
#endif
    QEL_PROFILE_ROW(DTS_EXPRESS, "express"),
};
#if QEL_FF_HAVE_PROFILE_ATMOS
constexpr TValueName kEac3Profiles[] = {{0, ""}, QEL_PROFILE_ROW(EAC3_DDP_ATMOS, "ddp atmos")};
constexpr TValueName kTruehdProfiles[] = {{0, ""}, QEL_PROFILE_ROW(TRUEHD_ATMOS, "atmos")};
#else
constexpr TValueName kEac3Profiles[] = {{0, ""}};
constexpr TValueName kTruehdProfiles[] = {{0, ""}};
#endif
constexpr TValueName kSbcProfiles[] = {QEL_PROFILE_ROW(SBC_MSBC, "msbc")};
constexpr TValueName kAribProfiles[] = {QEL_PROFILE_ROW(ARIB_PROFILE_A, "a"), QEL_PROFILE_ROW(ARIB_PROFILE_C, "c")};
constexpr TValueName kKlvProfiles[] = {QEL_PROFILE_ROW(KLVA_SYNC, "sync"), QEL_PROFILE_ROW(KLVA_ASYNC, "async")};

#undef QEL_PROFILE_ROW

constexpr TCodecProfiles kCodecProfiles[] = {
    {AV_CODEC_ID_MPEG2VIDEO, "mpeg2 ", kMpeg2Profiles},
    {AV_CODEC_ID_MJPEG, "mjpeg ", kMjpegProfiles},
    {AV_CODEC_ID_MPEG4, "mpeg4 ", kMpeg4Profiles},
    {AV_CODEC_ID_H264, "h264 ", kH264Profiles},
    {AV_CODEC_ID_VC1, "vc1 ", kVc1Profiles},
    {AV_CODEC_ID_JPEG2000, "jpeg2000 ", kJpeg2000Profiles},
    {AV_CODEC_ID_DNXHD, "dnxhr ", kDnxhdProfiles},
    {AV_CODEC_ID_PRORES, "prores ", kProresProfiles},
    {AV_CODEC_ID_VP9, "vp9 ", kVp9Profiles},
    {AV_CODEC_ID_HEVC, "hevc ", kHevcProfiles},
    {AV_CODEC_ID_VVC, "vvc ", kVvcProfiles},
    {AV_CODEC_ID_AV1, "av1 ", kAv1Profiles},
#if QEL_FF_HAVE_CODEC_ID_EVC && QEL_FF_HAVE_PROFILE_EVC
    {AV_CODEC_ID_EVC, "evc ", kEvcProfiles},
#endif
    {AV_CODEC_ID_AAC, "aac ", kAacProfiles},
    {AV_CODEC_ID_DTS, "dts ", kDtsProfiles},
    {AV_CODEC_ID_EAC3, "eac3 ", kEac3Profiles},
    {AV_CODEC_ID_TRUEHD, "truehd ", kTruehdProfiles},
    {AV_CODEC_ID_SBC, "sbc ", kSbcProfiles},
    {AV_CODEC_ID_ARIB_CAPTION, "arib ", kAribProfiles},
    {AV_CODEC_ID_SMPTE_KLV, "smpte klv ", kKlvProfiles},
};

constexpr int kMatrixCoefficients = 64;

constexpr std::string_view kCmpFunctions[] = {
    "sad (sum of absolute differences, fast)",
    "sse (sum of squared errors)",
    "satd (sum of absolute Hadamard transformed differences)",
    "dct (sum of absolute DCT transformed differences)",
    "psnr (sum of square quantization errors)",
    "bit (number of bit needed for the block)",
    "rd (rate distorsion optimal, slow)",
    "zero (ignore compare)",
    "vsad (sum of absolute vertical differences)",
    "vsse (sum of squared vertical differences)",
    "nsse (noise preserving sum of squared differences)",
    "w53 (5/3 wavelet)",
    "w97 (9/7 wavelet)",
    "dctmax",
    "dct264",
    "msad (sum of absolute differences, median predicted)",
};

}  // namespace

std::string media_type_name(AVMediaType type) { return std::string(name_of(kMediaTypes, type, "invalid type")); }

std::string field_order_name(AVFieldOrder order) { return std::string(name_of(kFieldOrders, order, "unknown")); }

AVFieldOrder field_order_from_name(std::string_view text) {
  return static_cast<AVFieldOrder>(
      value_of(text, ETextCase::lower, AV_FIELD_UNKNOWN, AV_FIELD_BT, kFieldOrders, "unknown", {}, AV_FIELD_UNKNOWN));
}

std::string color_range_name(AVColorRange range) { return std::string(name_of(kColorRanges, range, "unspecified")); }

AVColorRange color_range_from_name(std::string_view text) {
  return static_cast<AVColorRange>(value_of(text, ETextCase::lower, 0, AVCOL_RANGE_NB, kColorRanges, "unspecified", {},
                                            AVCOL_RANGE_UNSPECIFIED));
}

std::string color_primaries_name(AVColorPrimaries primaries) {
  return std::string(name_of(kColorPrimaries, primaries, "reserved0"));
}

AVColorPrimaries color_primaries_from_name(std::string_view text) {
  return static_cast<AVColorPrimaries>(value_of(text, ETextCase::lower, 0, AVCOL_PRI_NB, kColorPrimaries, "reserved0",
                                                kColorPrimariesAliases, AVCOL_PRI_RESERVED0));
}

std::string color_trc_name(AVColorTransferCharacteristic trc) {
  return std::string(name_of(kColorTrcs, trc, "reserved0"));
}

AVColorTransferCharacteristic color_trc_from_name(std::string_view text) {
  return static_cast<AVColorTransferCharacteristic>(value_of(text, ETextCase::blind, 0, AVCOL_TRC_NB, kColorTrcs,
                                                             "reserved0", kColorTrcAliases, AVCOL_TRC_RESERVED0));
}

std::string color_space_name(int32_t space) { return std::string(name_of(kColorSpaces, space, "auto")); }

int32_t color_space_from_name(std::string_view text) {
  return value_of(text, ETextCase::lower, -1, AVCOL_SPC_NB, kColorSpaces, "auto", {}, -1);
}

std::string chroma_location_name(AVChromaLocation location) {
  return std::string(name_of(kChromaLocations, location, "unspecified"));
}

AVChromaLocation chroma_location_from_name(std::string_view text) {
  return static_cast<AVChromaLocation>(value_of(text, ETextCase::lower, 0, AVCHROMA_LOC_NB, kChromaLocations,
                                                "unspecified", {}, AVCHROMA_LOC_UNSPECIFIED));
}

std::string side_data_type_name(AVPacketSideDataType type) { return std::string(name_of(kSideDataTypes, type, "")); }

AVPacketSideDataType side_data_type_from_name(std::string_view text) {
  return static_cast<AVPacketSideDataType>(
      value_of(text, ETextCase::upper, 0, AV_PKT_DATA_NB, kSideDataTypes, "", {}, AV_PKT_DATA_NB));
}

std::string channel_order_name(AVChannelOrder order) { return std::string(name_of(kChannelOrders, order, "UNSPEC")); }

AVChannelOrder channel_order_from_name(std::string_view text) {
  return static_cast<AVChannelOrder>(value_of(text, ETextCase::upper, AV_CHANNEL_ORDER_UNSPEC,
                                              AV_CHANNEL_ORDER_AMBISONIC, kChannelOrders, "UNSPEC", {},
                                              AV_CHANNEL_ORDER_UNSPEC));
}

std::string hw_device_type_name(AVHWDeviceType type) { return std::string(name_of(kHwDeviceTypes, type, "UNKNOWN")); }

std::string class_category_name(AVClassCategory category) {
  return std::string(name_of(kClassCategories, category, ""));
}

std::string channel_name(AVChannel channel) {
  const std::string_view name = name_of(kChannels, channel, "");
  if (!name.empty()) return std::string(name);
  return "$" + int_to_hex_ansi(static_cast<uint32_t>(channel) & 0xFFFF, 4);
}

AVColorSpace ffmpeg_color_space_from_name(std::string_view text, AVColorSpace default_value) {
  const int v = av_color_space_from_name(std::string(text).c_str());
  return v < 0 ? default_value : static_cast<AVColorSpace>(v);
}

AVColorRange ffmpeg_color_range_from_name(std::string_view text, AVColorRange default_value) {
  const int v = av_color_range_from_name(std::string(text).c_str());
  return v < 0 ? default_value : static_cast<AVColorRange>(v);
}

AVColorPrimaries ffmpeg_color_primaries_from_name(std::string_view text, AVColorPrimaries default_value) {
  const int v = av_color_primaries_from_name(std::string(text).c_str());
  return v < 0 ? default_value : static_cast<AVColorPrimaries>(v);
}

AVColorTransferCharacteristic ffmpeg_color_trc_from_name(std::string_view text,
                                                         AVColorTransferCharacteristic default_value) {
  const std::string name(text);
  const int v = av_color_transfer_from_name(name.c_str());
  if (v >= 0) return static_cast<AVColorTransferCharacteristic>(v);
  if (name == "gamma22") return AVCOL_TRC_GAMMA22;
  if (name == "gamma28") return AVCOL_TRC_GAMMA28;
  return default_value;
}

AVChromaLocation ffmpeg_chroma_location_from_name(std::string_view text, AVChromaLocation default_value) {
  const int v = av_chroma_location_from_name(std::string(text).c_str());
  return v < 0 ? default_value : static_cast<AVChromaLocation>(v);
}

std::string codec_profile_name(AVCodecID codec_id, int32_t profile, bool with_codec) {
  const TCodecProfiles* codec = nullptr;
  for (const auto& c : kCodecProfiles) {
    if (c.codec_id == codec_id) codec = &c;
  }
  std::string text;
  if (profile == QEL_FF_PROFILE(UNKNOWN)) {
    text = "?";
  } else if (profile == QEL_FF_PROFILE(RESERVED)) {
    text = "reserved";
  } else {
    const std::string number = "#" + std::to_string(profile);
    text = codec ? std::string(name_of(codec->profiles, profile, number)) : number;
  }
  if (!with_codec) return text;
  const bool own_prefix = codec && profile != QEL_FF_PROFILE(UNKNOWN) && profile != QEL_FF_PROFILE(RESERVED);
  return (own_prefix ? std::string(codec->prefix) : codec_id_name(codec_id) + " ") + text;
}

std::string mb_decision_name(int32_t decision) {
  switch (decision) {
    case FF_MB_DECISION_SIMPLE: return "simple";
    case FF_MB_DECISION_BITS: return "bits (use fewest bits)";
    case FF_MB_DECISION_RD: return "rd (use best rate distorsion)";
    default: return std::to_string(decision);
  }
}

std::string cmp_function_name(int32_t function) {
  const int32_t kind = function & 0xFF;
  std::string text = kind < static_cast<int32_t>(std::size(kCmpFunctions)) ? std::string(kCmpFunctions[kind])
                                                                            : std::to_string(function);
  if (function & FF_CMP_CHROMA) text.insert(0, "chroma ");
  return text;
}

std::string matrix_to_text(const uint16_t* matrix) {
  std::string text;
  if (!matrix) return text;
  // FFmpeg's matrices hold 64 coefficients and need not end in a 0.
  for (int i = 0; i < kMatrixCoefficients && matrix[i]; ++i) {
    if (i) text += ',';
    text += std::to_string(matrix[i]);
  }
  return text;
}

uint16_t* matrix_from_text(std::string_view text) {
  const std::vector<std::string> parts = ansi_split(text, ",", split_keep_empty);
  if (parts.size() < kMatrixCoefficients) return nullptr;
  constexpr size_t kEntries = 256;
  auto* matrix = static_cast<uint16_t*>(av_mallocz(kEntries * sizeof(uint16_t)));
  if (!matrix) return nullptr;
  for (size_t i = 0; i < parts.size() && i < kEntries; ++i) {
    const std::string part = ansi_trim(parts[i]);
    uint16_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    matrix[i] = error == std::errc() && end == part.data() + part.size() ? value : 0;
  }
  return matrix;
}

std::string packet_sequence_name(EBdmvEpochState state) {
  switch (state) {
    case PSEQ_INVALID: return "PSEQ_INVALID";
    case PSEQ_FIRST: return "PSEQ_FIRST";
    case PSEQ_NEXT: return "PSEQ_NEXT";
    case PSEQ_LAST: return "PSEQ_LAST";
  }
  return {};
}

uint8_t bdmv_epoch_state_flags(EBdmvEpochState state) {
  switch (state) {
    case PSEQ_FIRST: return 0x80;
    case PSEQ_NEXT: return 0x40;
    case PSEQ_LAST: return 0x00;
    case PSEQ_INVALID: break;
  }
  return 0x7F;
}

std::string ac3_truehd_mode_name(EAc3TrueHdMode mode) {
  switch (mode) {
    case athmKeepHd: return "athmKeepHd";
    case athmMux: return "athmMux";
    case athmSplit: break;
  }
  return "athmSplit";
}

EAc3TrueHdMode ac3_truehd_mode_from_name(std::string_view text) {
  for (EAc3TrueHdMode mode : {athmSplit, athmKeepHd, athmMux}) {
    if (ansi_compare_text(text, ac3_truehd_mode_name(mode)) == 0) return mode;
  }
  return athmSplit;
}

}  // namespace qel
