#include "ffmpeg/ffmpeg_names.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
}

namespace qel {
namespace {

// Every value a reader's range covers reads back from its own text as the
// first value of the range written the same way.
template <class E>
void expect_round_trip(const char* what, int lo, int hi, std::string (*writer)(E), E (*reader)(std::string_view)) {
  for (int v = lo; v <= hi; ++v) {
    const std::string text = writer(static_cast<E>(v));
    int first = lo;
    while (writer(static_cast<E>(first)) != text) ++first;
    EXPECT_EQ(static_cast<int>(reader(text)), first) << what << " " << v << " \"" << text << "\"";
  }
}

TEST(FFmpegNames, EveryReaderTakesBackWhatItsWriterWrote) {
  expect_round_trip("field order", 0, AV_FIELD_BT, field_order_name, field_order_from_name);
  expect_round_trip("range", 0, AVCOL_RANGE_NB, color_range_name, color_range_from_name);
  expect_round_trip("primaries", 0, AVCOL_PRI_NB, color_primaries_name, color_primaries_from_name);
  expect_round_trip("trc", 0, AVCOL_TRC_NB, color_trc_name, color_trc_from_name);
  expect_round_trip("space", -1, AVCOL_SPC_NB, color_space_name, color_space_from_name);
  expect_round_trip("chroma", 0, AVCHROMA_LOC_NB, chroma_location_name, chroma_location_from_name);
  expect_round_trip("side data", 0, AV_PKT_DATA_NB, side_data_type_name, side_data_type_from_name);
  expect_round_trip("channel order", 0, AV_CHANNEL_ORDER_AMBISONIC, channel_order_name, channel_order_from_name);
}

TEST(FFmpegNames, Writers) {
  const struct {
    std::string text;
    const char* expected;
  } cases[] = {
      {media_type_name(AVMEDIA_TYPE_SUBTITLE), "subtitle"},
      {media_type_name(AVMEDIA_TYPE_UNKNOWN), "unknown"},
      {media_type_name(static_cast<AVMediaType>(7)), "invalid type"},
      {field_order_name(AV_FIELD_TB), "field_tb"},
      {field_order_name(static_cast<AVFieldOrder>(7)), "unknown"},
      {color_range_name(AVCOL_RANGE_UNSPECIFIED), "unspecified"},
      {color_range_name(AVCOL_RANGE_JPEG), "jpeg"},
      {color_primaries_name(AVCOL_PRI_RESERVED0), "reserved0"},
      {color_primaries_name(AVCOL_PRI_EBU3213), "ebu3213"},
      {color_primaries_name(static_cast<AVColorPrimaries>(13)), "reserved0"},
      {color_trc_name(AVCOL_TRC_IEC61966_2_1), "IEC61966_2_1"},
      {color_trc_name(AVCOL_TRC_ARIB_STD_B67), "arib_std_b67"},
      {color_space_name(AVCOL_SPC_UNSPECIFIED), "unspecified"},
      {color_space_name(-1), "auto"},
      {color_space_name(99), "auto"},
      {color_space_name(AVCOL_SPC_ICTCP), "ictcp"},
      {chroma_location_name(AVCHROMA_LOC_TOPLEFT), "topleft"},
      {chroma_location_name(AVCHROMA_LOC_UNSPECIFIED), "unspecified"},
      {side_data_type_name(AV_PKT_DATA_AFD), "AFD"},
      {side_data_type_name(AV_PKT_DATA_PRFT), "PRFT"},
      {side_data_type_name(AV_PKT_DATA_DYNAMIC_HDR10_PLUS), "DYNAMIC_HDR10_PLUS"},
      {side_data_type_name(AV_PKT_DATA_NB), ""},
      {channel_order_name(AV_CHANNEL_ORDER_AMBISONIC), "AMBISONIC"},
      {channel_order_name(AV_CHANNEL_ORDER_UNSPEC), "UNSPEC"},
      {hw_device_type_name(AV_HWDEVICE_TYPE_NONE), "NONE"},
      {hw_device_type_name(AV_HWDEVICE_TYPE_VAAPI), "VAAPI"},
      {hw_device_type_name(AV_HWDEVICE_TYPE_VULKAN), "VULKAN"},
      {hw_device_type_name(static_cast<AVHWDeviceType>(15)), "UNKNOWN"},
      {class_category_name(AV_CLASS_CATEGORY_NA), ""},
      {class_category_name(AV_CLASS_CATEGORY_DECODER), "DECODER"},
      {class_category_name(AV_CLASS_CATEGORY_DEVICE_VIDEO_OUTPUT), "DEVICE_VIDEO_OUTPUT"},
      {channel_name(AV_CHAN_FRONT_LEFT), "FRONT_LEFT"},
      {channel_name(AV_CHAN_LOW_FREQUENCY_2), "LOW_FREQUENCY_2"},
      {channel_name(AV_CHAN_UNUSED), "UNUSED"},
      {channel_name(AV_CHAN_UNKNOWN), "UNKNOWN"},
      {channel_name(AV_CHAN_NONE), "NONE"},
      {channel_name(static_cast<AVChannel>(18)), "$0012"},
      {channel_name(static_cast<AVChannel>(0x401)), "$0401"},
      {channel_name(static_cast<AVChannel>(0x7FE)), "$07FE"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(FFmpegNames, Readers) {
  const struct {
    int value;
    int expected;
    const char* what;
  } cases[] = {
      {color_trc_from_name("IEC61966_2_1"), 13, "trc in its own spelling"},
      {color_trc_from_name("iec61966_2_1"), 13, "trc letter case ignored"},
      {color_trc_from_name("smptest2084"), 16, "trc alias"},
      {color_trc_from_name("SMPTEST428_1"), 17, "trc alias, case ignored"},
      {color_trc_from_name("19"), 19, "trc number at the top of the range"},
      {color_trc_from_name("20"), 0, "trc number outside"},
      {color_primaries_from_name("  BT709 "), 1, "primaries trimmed and lowered"},
      {color_primaries_from_name("jedec_p22"), 22, "primaries alias"},
      {color_primaries_from_name("smptest428_1"), 10, "primaries alias"},
      {color_primaries_from_name("reserved0"), 0, "primaries other text"},
      {color_primaries_from_name("nonsense"), 0, "primaries default"},
      {field_order_from_name("7"), 0, "field order out of range"},
      {field_order_from_name("3"), 3, "field order number"},
      {field_order_from_name("FIELD_BT"), 5, "field order lowered"},
      {field_order_from_name("-1"), 0, "field order negative"},
      {color_space_from_name("auto"), -1, "space auto"},
      {color_space_from_name("-1"), -1, "space number -1"},
      {color_space_from_name("BT2020_NCL"), 9, "space lowered"},
      {color_space_from_name("nonsense"), -1, "space default"},
      {color_range_from_name("JPEG"), 2, "range lowered"},
      {color_range_from_name(""), 0, "range empty"},
      {chroma_location_from_name("bottomleft"), 5, "chroma"},
      {chroma_location_from_name("3x"), 0, "chroma trailing junk"},
      {side_data_type_from_name("AFD"), AV_PKT_DATA_AFD, "side data AFD"},
      {side_data_type_from_name("PRFT"), AV_PKT_DATA_PRFT, "side data PRFT"},
      {side_data_type_from_name("palette"), 0, "side data upper-cased"},
      {side_data_type_from_name(""), AV_PKT_DATA_NB, "side data empty: first value without a name"},
      {side_data_type_from_name("nonsense"), AV_PKT_DATA_NB, "side data default"},
      {side_data_type_from_name("5"), 5, "side data number"},
      {channel_order_from_name("native"), 1, "channel order upper-cased"},
      {channel_order_from_name("4"), 0, "channel order out of range"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, c.expected) << c.what;
}

TEST(FFmpegNames, FfmpegsOwnLookUps) {
  EXPECT_EQ(ffmpeg_color_space_from_name("bt709", AVCOL_SPC_UNSPECIFIED), AVCOL_SPC_BT709);
  EXPECT_EQ(ffmpeg_color_space_from_name("nonsense", AVCOL_SPC_FCC), AVCOL_SPC_FCC);
  EXPECT_EQ(ffmpeg_color_range_from_name("pc", AVCOL_RANGE_UNSPECIFIED), AVCOL_RANGE_JPEG);
  EXPECT_EQ(ffmpeg_color_range_from_name("", AVCOL_RANGE_MPEG), AVCOL_RANGE_MPEG);
  EXPECT_EQ(ffmpeg_color_primaries_from_name("bt2020", AVCOL_PRI_UNSPECIFIED), AVCOL_PRI_BT2020);
  EXPECT_EQ(ffmpeg_color_primaries_from_name("x", AVCOL_PRI_UNSPECIFIED), AVCOL_PRI_UNSPECIFIED);
  EXPECT_EQ(ffmpeg_color_trc_from_name("smpte2084", AVCOL_TRC_UNSPECIFIED), AVCOL_TRC_SMPTE2084);
  EXPECT_EQ(ffmpeg_color_trc_from_name("gamma22", AVCOL_TRC_UNSPECIFIED), AVCOL_TRC_GAMMA22);
  EXPECT_EQ(ffmpeg_color_trc_from_name("gamma28", AVCOL_TRC_UNSPECIFIED), AVCOL_TRC_GAMMA28);
  EXPECT_EQ(ffmpeg_color_trc_from_name("gamma99", AVCOL_TRC_LINEAR), AVCOL_TRC_LINEAR);
  EXPECT_EQ(ffmpeg_chroma_location_from_name("topleft", AVCHROMA_LOC_UNSPECIFIED), AVCHROMA_LOC_TOPLEFT);
  EXPECT_EQ(ffmpeg_chroma_location_from_name("?", AVCHROMA_LOC_LEFT), AVCHROMA_LOC_LEFT);
}

TEST(FFmpegNames, CodecProfiles) {
  const struct {
    AVCodecID codec;
    int32_t profile;
    const char* with_codec;
    const char* alone;
  } cases[] = {
      {AV_CODEC_ID_HEVC, 2, "hevc main 10", "main 10"},
      {AV_CODEC_ID_H264, 999, "h264 #999", "#999"},
      {AV_CODEC_ID_H264, 0, "h264 ", ""},
      {AV_CODEC_ID_H264, 578, "h264 constrained baseline", "constrained baseline"},
      {AV_CODEC_ID_H264, 2292, "h264 high 444 intra", "high 444 intra"},
      {AV_CODEC_ID_MPEG2VIDEO, 4, "mpeg2 main", "main"},
      {AV_CODEC_ID_MJPEG, 0xC2, "mjpeg progressive dct", "progressive dct"},
      {AV_CODEC_ID_DNXHD, 3, "dnxhr hd", "hd"},
      {AV_CODEC_ID_DTS, 20, "dts ", ""},
      {AV_CODEC_ID_DTS, 60, "dts hd ma", "hd ma"},
      {AV_CODEC_ID_AAC, 28, "aac he v2", "he v2"},
      {AV_CODEC_ID_AAC, 131, "aac mpeg2 he", "mpeg2 he"},
      {AV_CODEC_ID_SMPTE_KLV, 1, "smpte klv async", "async"},
      {AV_CODEC_ID_ARIB_CAPTION, 1, "arib c", "c"},
      {AV_CODEC_ID_VP9, 2, "vp9 2", "2"},
      {AV_CODEC_ID_EAC3, 0, "eac3 ", ""},
      // Unknown and reserved follow FFmpeg's short name, for every codec.
      {AV_CODEC_ID_HEVC, -99, "hevc ?", "?"},
      {AV_CODEC_ID_H264, -100, "h264 reserved", "reserved"},
      {AV_CODEC_ID_PRORES, -99, "prores ?", "?"},
      {AV_CODEC_ID_DNXHD, -100, "dnxhd reserved", "reserved"},
      // A codec without a table: its short name and the number.
      {AV_CODEC_ID_FLV1, 3, "flv1 #3", "#3"},
      {AV_CODEC_ID_PROBE, 1, "? #1", "#1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codec_profile_name(c.codec, c.profile, true), c.with_codec) << c.codec << "/" << c.profile;
    EXPECT_EQ(codec_profile_name(c.codec, c.profile, false), c.alone) << c.codec << "/" << c.profile;
  }
}

TEST(FFmpegNames, EncoderOptionTexts) {
  EXPECT_EQ(mb_decision_name(0), "simple");
  EXPECT_EQ(mb_decision_name(2), "rd (use best rate distorsion)");
  EXPECT_EQ(mb_decision_name(7), "7");
  EXPECT_EQ(cmp_function_name(0x102), "chroma satd (sum of absolute Hadamard transformed differences)");
  EXPECT_EQ(cmp_function_name(15), "msad (sum of absolute differences, median predicted)");
  EXPECT_EQ(cmp_function_name(16), "16");
  EXPECT_EQ(cmp_function_name(0x110), "chroma 272");
  EXPECT_EQ(cmp_function_name(0x207), "zero (ignore compare)");
}

std::string numbers(int count, int first) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(first + i);
  return text;
}

TEST(FFmpegNames, QuantisationMatrices) {
  EXPECT_EQ(matrix_from_text(numbers(63, 1)), nullptr);
  EXPECT_EQ(matrix_from_text(""), nullptr);

  uint16_t* m = matrix_from_text(numbers(64, 1));
  ASSERT_NE(m, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(m[i], i + 1);
  for (int i = 64; i < 256; ++i) EXPECT_EQ(m[i], 0) << i;
  EXPECT_EQ(matrix_to_text(m), numbers(64, 1));
  av_free(m);

  // Parts that are not numbers are 0; parts past the 256th are ignored.
  m = matrix_from_text("8, x ,70000,-3," + numbers(296, 4));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m[0], 8);
  EXPECT_EQ(m[1], 0);
  EXPECT_EQ(m[2], 0);
  EXPECT_EQ(m[3], 0);
  EXPECT_EQ(m[4], 4);
  EXPECT_EQ(m[255], 255);
  av_free(m);

  // FFmpeg's own matrices hold 64 coefficients without a 0 after them.
  uint16_t full[65];
  for (int i = 0; i < 65; ++i) full[i] = static_cast<uint16_t>(i + 1);
  EXPECT_EQ(matrix_to_text(full), numbers(64, 1));
  m = matrix_from_text(numbers(256, 1));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m[255], 256);
  EXPECT_EQ(matrix_to_text(m), numbers(64, 1));
  av_free(m);

  EXPECT_EQ(matrix_to_text(nullptr), "");
  const uint16_t list[] = {16, 17, 0, 5};
  EXPECT_EQ(matrix_to_text(list), "16,17");
}

TEST(FFmpegNames, OwnEnumerations) {
  const struct {
    EBdmvEpochState state;
    const char* name;
    uint8_t flags;
  } states[] = {{PSEQ_INVALID, "PSEQ_INVALID", 127}, {PSEQ_FIRST, "PSEQ_FIRST", 128},
                {PSEQ_NEXT, "PSEQ_NEXT", 64},        {PSEQ_LAST, "PSEQ_LAST", 0}};
  for (const auto& s : states) {
    EXPECT_EQ(packet_sequence_name(s.state), s.name);
    EXPECT_EQ(bdmv_epoch_state_flags(s.state), s.flags);
  }
  EXPECT_EQ(ac3_truehd_mode_name(athmSplit), "athmSplit");
  EXPECT_EQ(ac3_truehd_mode_name(athmKeepHd), "athmKeepHd");
  EXPECT_EQ(ac3_truehd_mode_name(athmMux), "athmMux");
  EXPECT_EQ(ac3_truehd_mode_name(static_cast<EAc3TrueHdMode>(7)), "athmSplit");
  EXPECT_EQ(ac3_truehd_mode_from_name("ATHMMUX"), athmMux);
  EXPECT_EQ(ac3_truehd_mode_from_name("athmkeephd"), athmKeepHd);
  EXPECT_EQ(ac3_truehd_mode_from_name("athmSplit"), athmSplit);
  EXPECT_EQ(ac3_truehd_mode_from_name("mux"), athmSplit);
}

}  // namespace
}  // namespace qel
