#include "ffmpeg/ffmpeg_codecpar_json.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/crypto_hashes_dictionnary.h"
#include "ffmpeg/ffmpeg_compat.h"
#include "ffmpeg/ffmpeg_stream_io.h"
#include "ffmpeg_test_media.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace qel {
namespace {

using Json = nlohmann::ordered_json;
using test::TFormatPtr;

// A stream of a context of its own, to read parameters back into.
struct TFreshStream {
  TFormatPtr fmt{avformat_alloc_context()};
  AVStream* st = avformat_new_stream(fmt.get(), nullptr);
};

// JSON as it is stored: written to text and parsed again.
Json stored(const AVStream* st) {
  Json o;
  EXPECT_TRUE(codecpar_to_json(st->codecpar, st, o));
  return Json::parse(o.dump());
}

std::string sha256_hex(const uint8_t* data, int size) {
  IHashPtr hash;
  EXPECT_TRUE(find_hash("sha256", hash));
  return hash->hash_AsHex(std::span<const uint8_t>(data, static_cast<size_t>(size)));
}

TEST(CodecparJson, KeysInTheirOrder) {
  TFreshStream s;
  const Json o = stored(s.st);
  std::vector<std::string> keys;
  for (const auto& item : o.items()) keys.push_back(item.key());
  const std::vector<std::string> expected = {
      "codec_type", "codec_id", "codec_tag", "format", "bit_rate", "bits_per_coded_sample", "bits_per_raw_sample",
      "profile", "level", "width", "height", "sample_aspect_ratio", "framerate", "field_order", "color_range",
      "color_primaries", "color_trc", "color_space", "chroma_location", "video_delay", "ch_layout", "sample_rate",
      "block_align", "frame_size", "initial_padding", "trailing_padding", "seek_preroll"};
  EXPECT_EQ(keys, expected) << "no extradata and no side data: those keys are left out";
  EXPECT_EQ(o["ch_layout"].dump(), R"({"order":"UNSPEC","nb_channels":0,"mask":0})");
}

// The two streams of the generated Matroska file, judged by ffprobe, and read
// back from their stored JSON into fresh streams.
TEST(CodecparJson, GeneratedH264AndSixChannelAc3RoundTrip) {
  const std::string file = test::av_file();
  int status = 0;
  const nlohmann::json probe = nlohmann::json::parse(test::run_tool(
      "ffprobe -v error -of json -show_streams -show_data_hash sha256 " + test::shell_quote(file), &status));
  ASSERT_EQ(status, 0);
  test::TOpenedInput in(file);
  ASSERT_NE(in.ctx, nullptr);
  ASSERT_EQ(in.ctx->nb_streams, 2u);

  for (unsigned i = 0; i < 2; ++i) {
    const AVStream* original = in.ctx->streams[i];
    const nlohmann::json& judge = probe["streams"][i];
    const Json o = stored(original);
    TFreshStream back;
    ASSERT_TRUE(codecpar_from_json(back.st->codecpar, back.st, o));
    const AVCodecParameters* par = back.st->codecpar;
    const std::string what = judge["codec_name"].get<std::string>();

    EXPECT_EQ(av_get_media_type_string(par->codec_type), judge["codec_type"].get<std::string>()) << what;
    EXPECT_STREQ(avcodec_get_name(par->codec_id), judge["codec_name"].get<std::string>().c_str());
    EXPECT_EQ(par->codec_tag, original->codecpar->codec_tag) << what;
    EXPECT_EQ(par->format, original->codecpar->format) << what;
    EXPECT_EQ(par->profile, original->codecpar->profile) << what;
    EXPECT_EQ(par->bit_rate, original->codecpar->bit_rate) << what;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      EXPECT_STREQ(av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format)),
                   judge["pix_fmt"].get<std::string>().c_str());
      EXPECT_EQ(par->width, judge["width"].get<int>());
      EXPECT_EQ(par->height, judge["height"].get<int>());
      EXPECT_EQ(par->level, judge["level"].get<int>());
      const AVRational rate = ffcompat::codecpar_framerate(par, back.st);
      EXPECT_EQ(std::to_string(rate.num) + "/" + std::to_string(rate.den), judge["avg_frame_rate"].get<std::string>());
      EXPECT_EQ(par->sample_aspect_ratio.num, 1);
      EXPECT_EQ(par->sample_aspect_ratio.den, 1);
      // The extradata byte for byte: the hash ffprobe gives, and the padding zero.
      ASSERT_EQ(par->extradata_size, judge["extradata_size"].get<int>());
      EXPECT_EQ("SHA256:" + sha256_hex(par->extradata, par->extradata_size),
                judge["extradata_hash"].get<std::string>());
      EXPECT_EQ(std::memcmp(par->extradata, original->codecpar->extradata, par->extradata_size), 0);
      EXPECT_EQ(par->extradata[par->extradata_size + AV_INPUT_BUFFER_PADDING_SIZE - 1], 0);
    } else {
      EXPECT_STREQ(av_get_sample_fmt_name(static_cast<AVSampleFormat>(par->format)),
                   judge["sample_fmt"].get<std::string>().c_str());
      EXPECT_EQ(std::to_string(par->sample_rate), judge["sample_rate"].get<std::string>());
      EXPECT_EQ(par->ch_layout.nb_channels, 6);
      EXPECT_EQ(par->ch_layout.nb_channels, judge["channels"].get<int>());
      EXPECT_EQ(par->ch_layout.order, AV_CHANNEL_ORDER_NATIVE);
      EXPECT_EQ(channel_layout_text(par->ch_layout), judge["channel_layout"].get<std::string>());
      EXPECT_EQ(av_channel_layout_compare(&par->ch_layout, &original->codecpar->ch_layout), 0);
      EXPECT_EQ(par->frame_size, original->codecpar->frame_size);
      EXPECT_EQ(par->extradata, nullptr);
    }
    // Written again, the read-back parameters give the same JSON.
    EXPECT_EQ(stored(back.st).dump(), o.dump()) << what;
  }
}

TEST(CodecparJson, CodedSideDataTravelsWithTheParameters) {
  TFreshStream s;
  s.st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  codecpar_set_audio_service_type(s.st, 7);
  const Json o = stored(s.st);
  ASSERT_TRUE(o.contains("coded_side_data"));
  EXPECT_EQ(o["coded_side_data"].dump(), R"([{"type":"AUDIO_SERVICE_TYPE","size":4,"data":"BwAAAA=="}])");
  TFreshStream back;
  ASSERT_TRUE(codecpar_from_json(back.st->codecpar, back.st, o));
  EXPECT_EQ(codecpar_audio_service_type(back.st), 7);
}

TEST(CodecparJson, DamagedSideDataIsSkipped) {
  Json o = Json::parse(R"({"codec_type":"audio","coded_side_data":[
      {"type":"AUDIO_SERVICE_TYPE","size":4,"data":"Bw!AAAA"},
      {"type":"AUDIO_SERVICE_TYPE","size":100000000,"data":"BwAAAA=="},
      {"type":"AUDIO_SERVICE_TYPE","size":-4,"data":"BwAAAA=="},
      {"type":"NO_SUCH_TYPE","size":4,"data":"BwAAAA=="},
      "not an object"]})");
  TFreshStream back;
  ASSERT_TRUE(codecpar_from_json(back.st->codecpar, back.st, o));
  EXPECT_TRUE(ffcompat::coded_side_data(back.st->codecpar, back.st).empty());
  // A "size" below the data keeps that many bytes.
  o["coded_side_data"] = Json::parse(R"([{"type":"AUDIO_SERVICE_TYPE","size":2,"data":"BwAAAA=="}])");
  ASSERT_TRUE(codecpar_from_json(back.st->codecpar, back.st, o));
  const auto entries = ffcompat::coded_side_data(back.st->codecpar, back.st);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].size, 2u);
  EXPECT_EQ(entries[0].data[0], 7);
}

TEST(CodecparJson, TextsAndMissingKeys) {
  TFreshStream s;
  AVCodecParameters* par = s.st->codecpar;
  ASSERT_EQ(av_channel_layout_from_string(&par->ch_layout, "stereo"), 0);
  ASSERT_TRUE(codecpar_from_json(par, s.st, Json::parse(R"({"codec_type":"Video stream","codec_id":"AV_CODEC_ID_HEVC",
      "sample_aspect_ratio":"16:11","framerate":"30000/1001","field_order":"TT","color_space":"auto",
      "color_trc":"SMPTE2084","extradata":"AAECAw=="})")));
  EXPECT_EQ(par->codec_type, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(par->codec_id, AV_CODEC_ID_HEVC);
  EXPECT_EQ(par->sample_aspect_ratio.num, 16);
  EXPECT_EQ(par->sample_aspect_ratio.den, 11);
  EXPECT_EQ(ffcompat::codecpar_framerate(par, s.st).num, 30000);
  EXPECT_EQ(par->field_order, AV_FIELD_UNKNOWN) << "readers lower the text: field_tt is its name";
  EXPECT_EQ(par->color_space, AVCOL_SPC_UNSPECIFIED) << "auto is no colour space of a stream";
  EXPECT_EQ(par->color_trc, AVCOL_TRC_SMPTE2084);
  ASSERT_EQ(par->extradata_size, 4);
  EXPECT_EQ(par->extradata[3], 3);
  EXPECT_EQ(par->ch_layout.nb_channels, 2) << "no ch_layout: the layout stays";

  // Missing keys: numbers 0, texts as their readers read an empty text.
  ASSERT_TRUE(codecpar_from_json(par, s.st, Json::object()));
  EXPECT_EQ(par->codec_type, AVMEDIA_TYPE_UNKNOWN);
  EXPECT_EQ(par->codec_id, AV_CODEC_ID_NONE);
  EXPECT_EQ(par->width, 0);
  EXPECT_EQ(par->extradata, nullptr);
  EXPECT_EQ(par->extradata_size, 0);
  EXPECT_EQ(par->sample_aspect_ratio.num, 0) << "no -1/-1, which FFmpeg would take for 1";
  EXPECT_EQ(par->sample_aspect_ratio.den, 0);
  EXPECT_EQ(par->color_primaries, AVCOL_PRI_RESERVED0);

  Json array = Json::array();
  EXPECT_FALSE(codecpar_to_json(par, s.st, array));
  EXPECT_FALSE(codecpar_to_json(nullptr, s.st, array));
  EXPECT_FALSE(codecpar_from_json(par, s.st, array));
  EXPECT_FALSE(codecpar_from_json(nullptr, s.st, Json::object()));
}

TEST(CodecparJson, ChannelLayoutsOfEveryOrder) {
  const struct {
    const char* json;
    AVChannelOrder order;
    int channels;
    uint64_t mask;
  } cases[] = {
      {R"({"order":"NATIVE","nb_channels":6,"mask":1551})", AV_CHANNEL_ORDER_NATIVE, 6, 1551},
      {R"({"order":"UNSPEC","nb_channels":3})", AV_CHANNEL_ORDER_UNSPEC, 3, 0},
      {R"({"order":"CUSTOM","nb_channels":3,"mask":99})", AV_CHANNEL_ORDER_CUSTOM, 3, 0},
      {R"({"order":"CUSTOM","nb_channels":100000})", AV_CHANNEL_ORDER_UNSPEC, 100000, 0},
      {R"({"order":"CUSTOM","nb_channels":0})", AV_CHANNEL_ORDER_UNSPEC, 0, 0},
      {R"({"order":"AMBISONIC","nb_channels":4,"mask":0})", AV_CHANNEL_ORDER_AMBISONIC, 4, 0},
      {R"({"order":"NATIVE","nb_channels":-2,"mask":3})", AV_CHANNEL_ORDER_NATIVE, 0, 3},
  };
  for (const auto& c : cases) {
    TFreshStream s;
    Json o = Json::object();
    o["ch_layout"] = Json::parse(c.json);
    ASSERT_TRUE(codecpar_from_json(s.st->codecpar, s.st, o));
    const AVChannelLayout& l = s.st->codecpar->ch_layout;
    EXPECT_EQ(l.order, c.order) << c.json;
    EXPECT_EQ(l.nb_channels, c.channels) << c.json;
    if (l.order == AV_CHANNEL_ORDER_CUSTOM) {
      ASSERT_NE(l.u.map, nullptr);
      for (int i = 0; i < l.nb_channels; ++i) EXPECT_EQ(l.u.map[i].id, AV_CHAN_UNKNOWN);
      // Written again: order and count only.
      EXPECT_EQ(stored(s.st)["ch_layout"].dump(), R"({"order":"CUSTOM","nb_channels":3})");
    } else if (l.order != AV_CHANNEL_ORDER_UNSPEC) {
      EXPECT_EQ(l.u.mask, c.mask) << c.json;
    }
  }
}

}  // namespace
}  // namespace qel
