#include "ffmpeg/ffmpeg_codecs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ffmpeg_test_media.h"

namespace qel {
namespace {

// The codec names `ffmpeg -decoders` or `ffmpeg -encoders` prints.
std::multiset<std::string> ffmpeg_codec_names(const char* option) {
  std::multiset<std::string> names;
  bool body = false;
  for (const auto& line : test::split_lines(test::run_tool(std::string("ffmpeg -hide_banner ") + option))) {
    if (!body) {
      body = line.find("------") != std::string::npos;
      continue;
    }
    std::istringstream in(line);
    std::string flags, name;
    if (in >> flags >> name) names.insert(name);
  }
  return names;
}

// The lower-case device names after "Supported hardware devices:" in `ffmpeg -h decoder=<name>`.
std::set<std::string> ffmpeg_decoder_devices(const std::string& decoder) {
  std::set<std::string> devices;
  for (const auto& line : test::split_lines(test::run_tool("ffmpeg -hide_banner -h decoder=" + decoder))) {
    const size_t at = line.find("Supported hardware devices:");
    if (at == std::string::npos) continue;
    std::istringstream in(line.substr(at + 27));
    std::string name;
    while (in >> name) devices.insert(name);
  }
  return devices;
}

std::multiset<std::string> names_of(const TFFCodecList& list) {
  std::multiset<std::string> names;
  for (const auto& c : list) names.insert(c.codec_name());
  return names;
}

AVCodecParameters params_of(AVCodecID id) {
  AVCodecParameters p{};
  p.codec_id = id;
  return p;
}

TEST(CodecDict, HoldsEveryCodecFfmpegLists) {
  const auto dict = new_ffmpeg_codec_dict();
  const TFFCodecList decoders = dict->decoders();
  const TFFCodecList encoders = dict->encoders();
  EXPECT_EQ(names_of(decoders), ffmpeg_codec_names("-decoders"));
  EXPECT_EQ(names_of(encoders), ffmpeg_codec_names("-encoders"));
  // Entries in codec-id order, FFmpeg's codecs after any own ones, in FFmpeg's order.
  for (size_t i = 1; i < decoders.size(); ++i) {
    ASSERT_LE(decoders[i - 1].codec_id(), decoders[i].codec_id());
    if (decoders[i - 1].codec_id() == decoders[i].codec_id()) {
      EXPECT_LT(decoders[i - 1].priority, decoders[i].priority);
    }
  }
  for (const auto& d : decoders) {
    EXPECT_TRUE(d.is_decoder()) << d.codec_name();
    EXPECT_FALSE(d.is_external);
    EXPECT_GE(d.priority, 1000);
  }
  for (const auto& e : encoders) EXPECT_TRUE(e.is_encoder()) << e.codec_name();
}

TEST(CodecDict, HardwareDeviceTypesFollowFfmpeg) {
  const auto dict = new_ffmpeg_codec_dict();
  TFFCodecEntry h264;
  ASSERT_TRUE(dict->find_named_decoder("h264", h264));
  const std::set<std::string> expected = ffmpeg_decoder_devices("h264");
  ASSERT_FALSE(expected.empty());
  std::set<std::string> ours;
  const AVHWDeviceTypeSet types = h264.hw_device_types();
  for (int t = 1; t < 16; ++t) {
    if (types.contains(static_cast<AVHWDeviceType>(t))) ours.insert(av_hwdevice_get_type_name(static_cast<AVHWDeviceType>(t)));
  }
  EXPECT_EQ(ours, expected);
  EXPECT_FALSE(types.contains(AV_HWDEVICE_TYPE_NONE));
  EXPECT_TRUE(h264.has_hw_config());
  EXPECT_EQ(h264.hw_vendor(), expected.count("cuda") ? 1 : 4);
  // Upper-case names in ascending type order.
  std::vector<std::string> upper;
  for (const auto& name : h264.hw_device_type_names()) upper.push_back(name);
  EXPECT_TRUE(std::is_sorted(upper.begin(), upper.end(), [](const std::string& a, const std::string& b) {
    return av_hwdevice_find_type_by_name(a.c_str()) < av_hwdevice_find_type_by_name(b.c_str());
  }));
  EXPECT_EQ(upper.size(), expected.size());

  // A software-only codec.
  TFFCodecEntry subrip;
  ASSERT_TRUE(dict->find_named_decoder("subrip", subrip));
  EXPECT_TRUE(ffmpeg_decoder_devices("subrip").empty());
  EXPECT_EQ(subrip.hw_device_types(), AVHWDeviceTypeSet{AV_HWDEVICE_TYPE_NONE});
  EXPECT_EQ(subrip.hw_vendor(), 0);
  EXPECT_EQ(subrip.hw_device_type_names(), std::vector<std::string>{"NONE"});
  EXPECT_FALSE(subrip.has_hw_config());
  EXPECT_EQ(subrip.codec_description(), "SubRip subtitle");
}

TEST(CodecDict, DeviceTypeSelection) {
  const auto dict = new_ffmpeg_codec_dict();
  TFFCodecList all;
  ASSERT_TRUE(dict->find_decoders(AV_CODEC_ID_H264, all, {}));
  TFFCodecList cuda;
  ASSERT_TRUE(dict->find_decoders(AV_CODEC_ID_H264, cuda, {AV_HWDEVICE_TYPE_CUDA}));
  size_t expected = 0;
  for (const auto& d : all) expected += d.hw_device_types().contains(AV_HWDEVICE_TYPE_CUDA) ? 1 : 0;
  EXPECT_EQ(cuda.size(), expected);
  for (const auto& d : cuda) EXPECT_TRUE(d.hw_device_types().contains(AV_HWDEVICE_TYPE_CUDA)) << d.codec_name();
  // {NONE} picks the decoders without hardware configuration.
  TFFCodecList software;
  dict->find_decoders(AV_CODEC_ID_H264, software, {AV_HWDEVICE_TYPE_NONE});
  if (software.size() < all.size()) {
    for (const auto& d : software) EXPECT_FALSE(d.has_hw_config()) << d.codec_name();
  }
  // No decoder of the id has the type: false, and every decoder of the id.
  TFFCodecList fallback;
  EXPECT_FALSE(dict->find_decoders(AV_CODEC_ID_SUBRIP, fallback, {AV_HWDEVICE_TYPE_CUDA}));
  TFFCodecList subrip;
  ASSERT_TRUE(dict->find_decoders(AV_CODEC_ID_SUBRIP, subrip, {}));
  EXPECT_EQ(names_of(fallback), names_of(subrip));
  EXPECT_EQ(names_of(fallback).count("subrip"), 1u);
  // No codec for the id at all: false and an empty list.
  TFFCodecList none = all;
  EXPECT_FALSE(dict->find_decoders(AV_CODEC_ID_PROBE, none, {}));
  EXPECT_TRUE(none.empty());
  none = all;
  EXPECT_FALSE(dict->find_decoders(params_of(AV_CODEC_ID_PROBE), none, {AV_HWDEVICE_TYPE_CUDA}));
  EXPECT_TRUE(none.empty());
}

TEST(CodecDict, EncodersAndListings) {
  const auto dict = new_ffmpeg_codec_dict();
  TFFCodecList encoders = {TFFCodecEntry{}};
  EXPECT_FALSE(dict->find_encoders(AV_CODEC_ID_PROBE, encoders));
  EXPECT_EQ(encoders.size(), 1u) << "left as it was";
  ASSERT_TRUE(dict->find_encoders(params_of(AV_CODEC_ID_AC3), encoders, {AV_HWDEVICE_TYPE_CUDA}));
  EXPECT_EQ(names_of(encoders).count("ac3"), 1u);
  // An id with decoders only.
  EXPECT_FALSE(dict->find_encoders(AV_CODEC_ID_VP6, encoders));
  EXPECT_TRUE(encoders.empty());
  EXPECT_TRUE(dict->have_decoder(params_of(AV_CODEC_ID_VP6)));
  EXPECT_FALSE(dict->have_encoder(params_of(AV_CODEC_ID_VP6)));
  EXPECT_FALSE(dict->have_decoder(params_of(AV_CODEC_ID_PROBE)));
  EXPECT_TRUE(dict->have_encoder(params_of(AV_CODEC_ID_MPEG2VIDEO)));

  TFFCodecList listed = {TFFCodecEntry{}};
  EXPECT_EQ(dict->list_encoders(std::span<const AVCodecID>(), listed), 0);
  EXPECT_TRUE(listed.empty());
  EXPECT_EQ(dict->list_encoders(AV_CODEC_ID_VP6, listed), 0);
  EXPECT_TRUE(listed.empty());
  const AVCodecID ids[] = {AV_CODEC_ID_AC3, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_AC3};
  dict->list_encoders(ids, listed);
  TFFCodecList ac3, mpeg2;
  dict->find_encoders(AV_CODEC_ID_AC3, ac3);
  dict->find_encoders(AV_CODEC_ID_MPEG2VIDEO, mpeg2);
  ASSERT_EQ(listed.size(), ac3.size() + mpeg2.size());
  // Id order: MPEG-2 video (2) before AC-3.
  EXPECT_EQ(listed.front().codec_id(), AV_CODEC_ID_MPEG2VIDEO);
  EXPECT_EQ(listed.back().codec_id(), AV_CODEC_ID_AC3);

  TFFCodecList hw;
  dict->list_hw_decoders(hw);
  ASSERT_FALSE(hw.empty());
  for (const auto& d : hw) EXPECT_TRUE(d.is_decoder() && d.has_hw_config()) << d.codec_name();
  EXPECT_EQ(names_of(hw).count("h264"), 1u);
  dict->list_hw_encoders(hw);
  for (const auto& e : hw) EXPECT_TRUE(e.is_encoder() && e.has_hw_config()) << e.codec_name();
}

TEST(CodecDict, OwnSubripDecoderComesFirst) {
  static const TQelCodec own_subrip(AV_CODEC_ID_SUBRIP, "SubRip subtitles", "", EFFCodecCallback::decode_subtitle);
  static const TQelCodec own_srt(AV_CODEC_ID_SUBRIP, "srt subtitles", "SRT subtitles", EFFCodecCallback::decode_subtitle);
  const auto dict = ffmpeg_codec_dict();
  TFFCodecList ffmpegs;
  ASSERT_TRUE(dict->find_decoders(AV_CODEC_ID_SUBRIP, ffmpegs, {}));
  ASSERT_TRUE(dict->register_decoder(&own_subrip, true));
  ASSERT_TRUE(dict->register_encoder(&own_srt, true));  // filed by its own kind
  TFFCodecList before;
  ASSERT_TRUE(dict->find_decoders(params_of(AV_CODEC_ID_SUBRIP), before, {}));
  // Registering again changes nothing.
  EXPECT_FALSE(dict->register_decoder(&own_subrip, true));
  TFFCodecList decoders;
  ASSERT_TRUE(dict->find_decoders(params_of(AV_CODEC_ID_SUBRIP), decoders, {}));
  ASSERT_EQ(decoders.size(), before.size());
  for (size_t i = 0; i < decoders.size(); ++i) EXPECT_EQ(decoders[i].priority, before[i].priority);

  // The own ones first, in registration order, then FFmpeg's as before.
  ASSERT_EQ(decoders.size(), ffmpegs.size() + 2);
  EXPECT_EQ(decoders[0].own_codec, &own_subrip);
  EXPECT_TRUE(decoders[0].is_external);
  EXPECT_EQ(decoders[1].own_codec, &own_srt);
  EXPECT_LT(decoders[0].priority, decoders[1].priority);
  EXPECT_LT(decoders[1].priority, 1000);
  for (size_t i = 0; i < ffmpegs.size(); ++i) {
    EXPECT_EQ(decoders[i + 2].codec_ptr(), ffmpegs[i].codec_ptr());
    EXPECT_EQ(decoders[i + 2].priority, ffmpegs[i].priority);
    EXPECT_GE(decoders[i + 2].priority, 1000);
  }
  EXPECT_EQ(decoders[0].codec_description(), "SubRip subtitles");
  EXPECT_EQ(decoders[1].codec_description(), "SRT subtitles");
  EXPECT_EQ(decoders[0].hw_vendor(), 0);

  TFFCodecEntry first;
  ASSERT_TRUE(find_first_decoder(params_of(AV_CODEC_ID_SUBRIP), {}, first));
  EXPECT_EQ(first.codec_ptr(), &own_subrip);
  EXPECT_TRUE(can_decode(params_of(AV_CODEC_ID_SUBRIP)));
  EXPECT_FALSE(can_decode(params_of(AV_CODEC_ID_PROBE)));
  EXPECT_FALSE(find_first_decoder(params_of(AV_CODEC_ID_PROBE), {}, first));

  TFFCodecEntry named;
  EXPECT_TRUE(dict->find_named_decoder("SubRip subtitles", named));
  EXPECT_EQ(named.own_codec, &own_subrip);
  EXPECT_FALSE(dict->find_named_decoder("subrip subtitles", named));
  EXPECT_FALSE(dict->find_named_encoder("SubRip subtitles", named));

  TFFEncDecEntry entry{AV_CODEC_ID_SUBRIP, decoders, {}};
  int index = -1;
  EXPECT_TRUE(entry.decoder_find(&own_srt, index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(entry.encoder_find(&own_srt, index));
  EXPECT_EQ(index, -1);
}

TEST(CodecDict, OwnEncoderAndAnEmptyEntry) {
  const auto dict = new_ffmpeg_codec_dict();
  static const TQelCodec own_dvdsub(AV_CODEC_ID_DVD_SUBTITLE, "qel_dvdsub", "DVD subtitles",
                                    EFFCodecCallback::encode_subtitle);
  ASSERT_TRUE(dict->register_encoder(&own_dvdsub, true));
  TFFCodecList encoders;
  ASSERT_TRUE(dict->find_encoders(AV_CODEC_ID_DVD_SUBTITLE, encoders));
  EXPECT_EQ(encoders.front().own_codec, &own_dvdsub);
  TFFCodecList decoders;
  ASSERT_TRUE(dict->find_decoders(AV_CODEC_ID_DVD_SUBTITLE, decoders, {}));
  for (const auto& d : decoders) EXPECT_NE(d.own_codec, &own_dvdsub);
  EXPECT_FALSE(dict->register_encoder(static_cast<const TQelCodec*>(nullptr), true));

  const TFFCodecEntry empty;
  EXPECT_EQ(empty.codec_ptr(), nullptr);
  EXPECT_EQ(empty.codec_name(), "");
  EXPECT_EQ(empty.codec_description(), "");
  EXPECT_FALSE(empty.is_decoder());
  EXPECT_FALSE(empty.is_encoder());
  EXPECT_FALSE(empty.has_hw_config());
  EXPECT_EQ(empty.hw_vendor(), 0);
}

AVCodecHWConfig hw_config(AVHWDeviceType type) {
  return AVCodecHWConfig{AV_PIX_FMT_NONE, AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX, type};
}

TEST(CodecEntry, HardwareVendor) {
  const struct {
    std::vector<AVCodecHWConfig> configs;
    int32_t vendor;
    std::vector<std::string> names;
  } cases[] = {
      {{}, 0, {"NONE"}},
      {{hw_config(AV_HWDEVICE_TYPE_CUDA)}, 1, {"CUDA"}},
      {{hw_config(AV_HWDEVICE_TYPE_QSV)}, 3, {"QSV"}},
      {{hw_config(AV_HWDEVICE_TYPE_QSV), hw_config(AV_HWDEVICE_TYPE_CUDA)}, 1, {"CUDA", "QSV"}},
      {{hw_config(AV_HWDEVICE_TYPE_VAAPI), hw_config(AV_HWDEVICE_TYPE_VDPAU)}, 4, {"VDPAU", "VAAPI"}},
      {{hw_config(AV_HWDEVICE_TYPE_VAAPI), hw_config(AV_HWDEVICE_TYPE_VAAPI)}, 4, {"VAAPI"}},
  };
  for (const auto& c : cases) {
    const TQelCodec codec(AV_CODEC_ID_H264, "own", "", EFFCodecCallback::receive_frame, c.configs);
    TFFCodecEntry entry{0, true, nullptr, &codec};
    EXPECT_EQ(entry.hw_vendor(), c.vendor) << c.configs.size();
    EXPECT_EQ(entry.hw_device_type_names(), c.names);
    EXPECT_EQ(entry.has_hw_config(), !c.configs.empty());
    EXPECT_EQ(entry.hw_configs().size(), c.configs.size());
  }
}

}  // namespace
}  // namespace qel
