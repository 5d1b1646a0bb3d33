// The subtitle side of logical streams: how each kind of subtitle stream is
// set up (palette, libass track, styles, play resolution, DVD colours), what
// subtitle decoding keeps, and the stream's text styles.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ffmpeg/ffmpeg_records.h"
#include "ffmpeg/ffmpeg_subtitles.h"
#include "media/mm_streams.h"
#include "mm_test_file.h"
#include "mm_test_list.h"
#include "support/cached_fixture.h"
#include "text/Freetype_render.h"
#include "text/ass_base.h"

namespace qel {
namespace {

using test::TTestFile;
using S = EDecoderStatus;

std::string subtitle_fixture() {
  static const std::string dir =
      test::cached_fixture("media_decode", std::string(QEL_MEDIA_TEST_DIR) + "/make_decode_fixture.sh");
  return dir;
}

Tass_track* track_of(IMultimediaStream& stream) {
  void* object = nullptr;
  return stream.retrieve_instance(typeid(Tass_track), object) ? static_cast<Tass_track*>(object) : nullptr;
}

// A file made by hand with one subtitle stream (time base 1/1000).
struct THandSubtitle {
  THandSubtitle(AVCodecID codec, int extradata_size = 0) {
    file->make_empty();
    st = file->add_stream(AVMEDIA_TYPE_SUBTITLE, codec, 720, 480);
    if (extradata_size > 0) {
      st->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(extradata_size + AV_INPUT_BUFFER_PADDING_SIZE));
      st->codecpar->extradata_size = extradata_size;
      // Colour i is i repeated in its four bytes.
      for (int i = 0; i < extradata_size; ++i) st->codecpar->extradata[i] = static_cast<uint8_t>(i / 4);
    }
  }
  std::shared_ptr<TMultimediaStream> make() { return std::make_shared<TMultimediaStream>(file, st); }

  std::shared_ptr<TTestFile> file = std::make_shared<TTestFile>(subtitle_fixture() + "/hand.sub");
  AVStream* st = nullptr;
};

std::shared_ptr<TTestFile> open_script(const std::string& name) {
  auto file = std::make_shared<TTestFile>(subtitle_fixture() + "/" + name);
  EXPECT_TRUE(file->open()) << name;
  return file;
}

// --- setting streams up -------------------------------------------------------------

TEST(SubtitleSetup, BitmapPaletteFromExtradata) {
  struct TCase {
    AVCodecID codec;
    int extradata_size;
    bool palette;
  };
  const TCase cases[] = {
      {AV_CODEC_ID_DVD_SUBTITLE, 1036, true},
      {AV_CODEC_ID_DVD_SUBTITLE, 1035, false},
      {AV_CODEC_ID_DVD_SUBTITLE, 1040, false},
      {AV_CODEC_ID_DVD_SUBTITLE, 0, false},
      {AV_CODEC_ID_HDMV_PGS_SUBTITLE, 1036, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(codec_id_name(c.codec) + " " + std::to_string(c.extradata_size));
    THandSubtitle hand(c.codec, c.extradata_size);
    auto stream = hand.make();
    EXPECT_EQ(stream->TypeSettings()->list_type(), TYPESETTINGS_GRAPHIC);
    EXPECT_EQ(track_of(*stream), nullptr) << "bitmaps need no track";
    const std::string palette = stream->input_options()->Values("palette");
    if (!c.palette) {
      EXPECT_EQ(stream->input_options()->IndexOfName("palette"), -1);
      continue;
    }
    ASSERT_EQ(palette.size(), 256u * 10);
    EXPECT_TRUE(palette.starts_with("00000000, 01010101, 02020202, ")) << palette.substr(0, 40);
    EXPECT_TRUE(palette.ends_with("FEFEFEFE, FFFFFFFF, "));
  }
}

TEST(SubtitleSetup, PlainTextTrackOnADvdFrame) {
  THandSubtitle hand(AV_CODEC_ID_SUBRIP);
  auto stream = hand.make();
  Tass_track* track = track_of(*stream);
  ASSERT_NE(track, nullptr);
  ASSERT_NE(track->track(), nullptr);
  EXPECT_EQ(track->track()->PlayResX, 720);
  EXPECT_EQ(track->track()->PlayResY, 480);
  EXPECT_EQ(stream->TypeSettings()->Count(), 0) << "the header's style stays the track's";
  EXPECT_EQ(stream->TypeSettings()->list_type(), TYPESETTINGS_UNDEFINED);

  // Styles the user gave take the code page from the options (else from the
  // stream's metadata) when the decoders open; the list becomes the track's.
  struct TCase {
    const char* option;    // "encoding" input option; null: none
    const char* metadata;  // the stream's "encoding" metadata; null: none
    const char* expected;
  };
  const TCase cases[] = {{"CP1252", nullptr, "CP1252"}, {nullptr, "ISO-8859-2", "ISO-8859-2"}, {"CP1250", "KOI8-R", "CP1250"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.expected);
    THandSubtitle styled(AV_CODEC_ID_SUBRIP);
    if (c.metadata) av_dict_set(&styled.st->metadata, "encoding", c.metadata, 0);
    auto s = styled.make();
    TTypeSettingList styles;
    TTypeSettingEntry* top = styles.Add();
    top->SetName("Top");
    top->SetAssStyleName("Top");
    TTypeSettingEntry* own_cp = styles.Add();
    own_cp->SetName("Greek");
    own_cp->SetAssStyleName("Greek");
    own_cp->SetCharsetName("CP1253");
    TTypeSettingList* given = &styles;
    s->set_TypeSettings(given);
    if (c.option) s->input_options()->SetValue("encoding", c.option);
    ASSERT_TRUE(s->open_decoders(nullptr));
    EXPECT_EQ(s->TypeSettings()->list_type(), TYPESETTINGS_SUBTITLE_TRACK);
    EXPECT_EQ(s->TypeSettings()->GetSettings(0)->CharsetName(), c.expected);
    EXPECT_EQ(s->TypeSettings()->GetSettings(1)->CharsetName(), "CP1253") << "a style's own code page stays";
    EXPECT_EQ(s->input_options()->Values("encoding"), c.expected);
    Tass_track* t = track_of(*s);
    ASSERT_NE(t, nullptr);
    EXPECT_GE(t->track()->n_styles, 2);
    EXPECT_EQ(t->GetCodePage(&t->track()->styles[t->find_style("Top")]), c.expected);
  }
}

TEST(SubtitleSetup, AssScriptStylesOnce) {
  auto file = open_script("styles.ass");
  auto stream = std::make_shared<TMultimediaStream>(file, file->stream(0));
  Tass_track* track = track_of(*stream);
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(stream->TypeSettings()->list_type(), TYPESETTINGS_SSA_TRACK);
  ASSERT_EQ(stream->TypeSettings()->Count(), 4);
  std::vector<std::string> names;
  for (TTypeSettingEntry* e : stream->TypeSettings()->ToArray()) names.push_back(e->AssStyleName());
  EXPECT_EQ(names, (std::vector<std::string>{"Default", "Red", "Green", "Blue"}));
  EXPECT_EQ(track->track()->PlayResX, 640);
  EXPECT_EQ(track->track()->PlayResY, 360);
  const std::vector<std::string> folders = font_cache().folders();
  EXPECT_NE(std::find(folders.begin(), folders.end(), subtitle_fixture() + "/"), folders.end())
      << "fonts beside the script are looked for";

  // Opening the decoders sets the stream up again: the same track, the same styles.
  ASSERT_TRUE(stream->open_decoders(nullptr));
  EXPECT_EQ(track_of(*stream), track);
  EXPECT_EQ(stream->TypeSettings()->Count(), 4);
  EXPECT_EQ(track->track()->n_styles, 4);

  // The script's event reaches the track; ASS subtitles are drawn on the main video's frame.
  auto list = std::make_shared<test::TFakeStreamList>(1920, 1080);
  stream->set_Cluster_list(list);
  stream->set_need_decode(true);
  AVPacket* packet = av_packet_alloc();
  int decoded = 0;
  while (av_read_frame(file->AVcontext(), packet) >= 0) {
    if (stream->process(packet, file->stream(0), false) == S::DECSTAT_DATA) ++decoded;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  EXPECT_EQ(decoded, 1);
  ASSERT_EQ(track->track()->n_events, 1);
  EXPECT_EQ(track->track()->events[0].Start, 500);
  EXPECT_EQ(track->track()->events[0].Duration, 1000);
  EXPECT_STREQ(track->track()->styles[track->track()->events[0].Style].Name, "Red");
  EXPECT_EQ(stream->stt_width(), 1920);
  EXPECT_EQ(stream->stt_height(), 1080);
  EXPECT_TRUE(stream->have_data());
  stream->cache_clear();
  EXPECT_EQ(track->track()->n_events, 0) << "clearing the cache clears the events";
}

TEST(SubtitleSetup, AssPlayResolutionWhereTheScriptNamesNone) {
  struct TCase {
    const char* script;
    int x, y;
  };
  const TCase cases[] = {{"styles.ass", 640, 360}, {"no_playres.ass", 384, 288}, {"only_height.ass", 960, 720}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.script);
    auto file = open_script(c.script);
    TMultimediaStream stream(file, file->stream(0));
    Tass_track* track = track_of(stream);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->track()->PlayResX, c.x);
    EXPECT_EQ(track->track()->PlayResY, c.y);
  }
}

TEST(SubtitleSetup, DvdOutputTakesTheDefaultColours) {
  for (const bool dvd : {false, true}) {
    SCOPED_TRACE(dvd);
    auto file = open_script("styles.ass");
    TMultimediaStream stream(file, file->stream(0));
    if (dvd) stream.output_options()->SetValue("codec", "dvd_subtitle");
    ASSERT_TRUE(stream.open_decoders(nullptr));
    Tass_track* track = track_of(stream);
    ASSERT_NE(track, nullptr);
    const ASS_Track* t = track->track();
    ASSERT_EQ(t->n_styles, 4);
    const ASS_Style& def = t->styles[t->default_style];
    EXPECT_STREQ(def.Name, "Default");
    EXPECT_EQ(track->IgnoreColorsOverrides(), dvd);
    for (int i = 0; i < t->n_styles; ++i) {
      if (i == t->default_style) continue;
      const ASS_Style& s = t->styles[i];
      SCOPED_TRACE(s.Name);
      EXPECT_EQ(s.PrimaryColour == def.PrimaryColour, dvd);
      EXPECT_EQ(s.SecondaryColour == def.SecondaryColour, dvd);
      EXPECT_EQ(s.OutlineColour == def.OutlineColour, dvd);
      EXPECT_EQ(s.BackColour == def.BackColour, dvd);
    }
  }
}

// --- decoding bitmap subtitles ------------------------------------------------------

// A DVD subpicture of 4 x 2 pixels of colour 1, shown at once; forced ones
// carry the forced-start command.
std::vector<uint8_t> dvd_subpicture(bool forced) {
  std::vector<uint8_t> spu = {0, 0, 0x00, 0x08,  // size, control offset
                              0x00, 0x01,        // top field: the line in colour 1
                              0x00, 0x01,        // bottom field
                              0x00, 0x00, 0x00, 0x08};  // date 0, the last control sequence
  if (forced) spu.push_back(0x00);
  const uint8_t commands[] = {0x01,                                      // start
                              0x03, 0x32, 0x10,                          // colours
                              0x04, 0xFF, 0xF0,                          // colour 0 transparent
                              0x05, 0x00, 0x00, 0x03, 0x00, 0x00, 0x01,  // x 0..3, y 0..1
                              0x06, 0x00, 0x04, 0x00, 0x06,              // field offsets
                              0xFF};
  spu.insert(spu.end(), std::begin(commands), std::end(commands));
  spu[0] = static_cast<uint8_t>(spu.size() >> 8);
  spu[1] = static_cast<uint8_t>(spu.size());
  return spu;
}

TEST(SubtitleDecoding, ForcedOnlyKeepsForcedRects) {
  struct TCase {
    bool only_forced;
    bool forced;
    S expected;
  };
  const TCase cases[] = {{true, false, S::DECSTAT_READY}, {true, true, S::DECSTAT_DATA}, {false, false, S::DECSTAT_DATA}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.only_forced) + " " + std::to_string(c.forced));
    THandSubtitle hand(AV_CODEC_ID_DVD_SUBTITLE);
    auto stream = hand.make();
    stream->set_only_forced_sub(c.only_forced);
    stream->set_need_decode(true);
    const std::vector<uint8_t> spu = dvd_subpicture(c.forced);
    AVPacket* packet = av_packet_alloc();
    ASSERT_EQ(av_new_packet(packet, static_cast<int>(spu.size())), 0);
    std::copy(spu.begin(), spu.end(), packet->data);
    packet->pts = packet->dts = 2000;
    packet->duration = 1500;
    EXPECT_EQ(stream->process(packet, hand.st, false), c.expected);
    av_packet_free(&packet);
    EXPECT_EQ(stream->have_data(), c.expected == S::DECSTAT_DATA) << "a dropped subtitle leaves the record alone";
    if (c.expected != S::DECSTAT_DATA) continue;
    TPreviewParam params;
    stream->read_params(params);
    ASSERT_EQ(params.stt.num_rects, 1u);
    EXPECT_EQ(subtitle_rect_is_forced(params.stt.rects[0]), c.forced);
    EXPECT_EQ(params.stt.pts, 2000000) << "the packet's time, in microseconds";
    EXPECT_EQ(params.stt.end_display_time - params.stt.start_display_time, 1500u) << "from the packet's duration";
    EXPECT_DOUBLE_EQ(stream->zerobased_ts(), 2.0);
  }
}

// One Blu-ray display set: a 4 x 2 object of colour 1 on a 1920 x 1080
// presentation; the stream itself says no size.
std::vector<uint8_t> pgs_display_set() {
  auto segment = [](std::vector<uint8_t>& out, uint8_t type, std::vector<uint8_t> body) {
    out.push_back(type);
    out.push_back(static_cast<uint8_t>(body.size() >> 8));
    out.push_back(static_cast<uint8_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
  };
  std::vector<uint8_t> set;
  segment(set, 0x16, {0x07, 0x80, 0x04, 0x38,  // presentation 1920 x 1080
                      0x10, 0x00, 0x00,        // frame rate, composition number
                      0x80, 0x00, 0x00, 0x01,  // epoch start, palette 0, one object
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x64, 0x00, 0x64});  // object 0 at 100, 100
  segment(set, 0x14, {0x00, 0x00, 0x01, 0xEB, 0x80, 0x80, 0xFF});        // colour 1: opaque white
  segment(set, 0x15, {0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x10,          // object 0, 16 bytes
                      0x00, 0x04, 0x00, 0x02,                            // 4 x 2
                      0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00});
  segment(set, 0x80, {});
  return set;
}

TEST(SubtitleDecoding, PgsWithoutSizeTakesTheMainVideoUpToFullHd) {
  struct TCase {
    int list_width, list_height;  // 0 x 0: the list has no video
    int expected_width, expected_height;
  };
  const TCase cases[] = {{3840, 2160, 1920, 1080}, {1280, 720, 1280, 720}, {0, 0, 0, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.list_width) + "x" + std::to_string(c.list_height));
    THandSubtitle hand(AV_CODEC_ID_HDMV_PGS_SUBTITLE);
    hand.st->codecpar->width = hand.st->codecpar->height = 0;
    auto stream = hand.make();
    auto list = std::make_shared<test::TFakeStreamList>(c.list_width, c.list_height);
    stream->set_Cluster_list(list);
    stream->set_need_decode(true);
    const std::vector<uint8_t> set = pgs_display_set();
    AVPacket* packet = av_packet_alloc();
    ASSERT_EQ(av_new_packet(packet, static_cast<int>(set.size())), 0);
    std::copy(set.begin(), set.end(), packet->data);
    packet->pts = packet->dts = 4000;
    EXPECT_EQ(stream->process(packet, hand.st, false), S::DECSTAT_DATA);
    av_packet_free(&packet);
    EXPECT_EQ(hand.st->codecpar->width, c.expected_width);
    EXPECT_EQ(hand.st->codecpar->height, c.expected_height);
    EXPECT_EQ(stream->stt_width(), c.expected_width);
    EXPECT_EQ(stream->stt_height(), c.expected_height);
    EXPECT_TRUE(stream->have_data());
  }
}

TEST(SubtitleDecoding, DvbSubtitleLastsUntilTheNextOne) {
  // A DVB subtitle with an end (FFmpeg's encoder gives it a 30 s page timeout).
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_DVB_SUBTITLE);
  ASSERT_NE(encoder, nullptr);
  AVCodecContext* context = avcodec_alloc_context3(encoder);
  context->width = 720;
  context->height = 576;
  context->time_base = AVRational{1, 90000};
  ASSERT_EQ(avcodec_open2(context, encoder, nullptr), 0);
  uint8_t bitmap[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  uint32_t palette[4] = {0x00000000, 0xFFFFFFFF, 0xFF000000, 0xFF808080};
  AVSubtitleRect rect{};
  rect.x = rect.y = 100;
  rect.w = 4;
  rect.h = 2;
  rect.nb_colors = 4;
  rect.type = SUBTITLE_BITMAP;
  rect.data[0] = bitmap;
  rect.linesize[0] = 4;
  rect.data[1] = reinterpret_cast<uint8_t*>(palette);
  AVSubtitleRect* rects[] = {&rect};
  AVSubtitle source{};
  source.num_rects = 1;
  source.rects = rects;
  source.end_display_time = 2000;
  uint8_t encoded[4096];
  const int size = avcodec_encode_subtitle(context, encoded, sizeof encoded, &source);
  avcodec_free_context(&context);
  ASSERT_GT(size, 0);

  THandSubtitle hand(AV_CODEC_ID_DVB_SUBTITLE);
  auto stream = hand.make();
  stream->set_need_decode(true);
  AVPacket* packet = av_packet_alloc();
  ASSERT_EQ(av_new_packet(packet, size), 0);
  std::copy(encoded, encoded + size, packet->data);
  packet->pts = packet->dts = 3000;
  EXPECT_EQ(stream->process(packet, hand.st, false), S::DECSTAT_DATA);
  av_packet_free(&packet);
  TPreviewParam params;
  stream->read_params(params);
  ASSERT_EQ(params.stt.num_rects, 1u);
  EXPECT_EQ(params.stt.end_display_time, kSubtitleNoEnd);
  EXPECT_EQ(stream->frame_duration(), std::numeric_limits<double>::infinity());
}

// --- text styles --------------------------------------------------------------------

TEST(SubtitleStyles, AppliedStylesReachTheTrack) {
  auto file = open_script("styles.ass");
  TMultimediaStream stream(file, file->stream(0));
  Tass_track* track = track_of(stream);
  ASSERT_NE(track, nullptr);
  TTypeSettingEntry red;
  red.SetName("Red");
  red.SetAssStyleName("Red");
  red.Font()->Setsize(55);
  EXPECT_TRUE(stream.apply_typesetting(&red));
  TTypeSettingEntry* own = nullptr;
  ASSERT_TRUE(stream.TypeSettings()->FindByAss("Red", own));
  EXPECT_DOUBLE_EQ(own->Font()->size(), 55);
  EXPECT_EQ(stream.TypeSettings()->Count(), 4);
  EXPECT_DOUBLE_EQ(track->track()->styles[track->find_style("Red")].FontSize, 55);

  TTypeSettingList list;
  for (const char* name : {"Green", "Yellow"}) {
    TTypeSettingEntry* entry = list.Add();
    entry->SetName(name);
    entry->SetAssStyleName(name);
  }
  EXPECT_EQ(stream.apply_typesettings(list), 2);
  EXPECT_EQ(stream.TypeSettings()->Count(), 5) << "Yellow is new";
  EXPECT_GE(track->find_style("Yellow"), 0);

  list.set_list_type(TYPESETTINGS_GRAPHIC);
  EXPECT_EQ(stream.apply_typesettings(list), 0);
  EXPECT_EQ(stream.TypeSettings()->Count(), 2) << "a graphic list is taken as a whole";
  EXPECT_EQ(stream.TypeSettings()->list_type(), TYPESETTINGS_GRAPHIC);
  TTypeSettingList* held = nullptr;
  EXPECT_TRUE(stream.have_typesettings(held));
  EXPECT_EQ(held, stream.TypeSettings());

  THandSubtitle hand(AV_CODEC_ID_DVD_SUBTITLE);
  auto bitmap = hand.make();
  EXPECT_FALSE(bitmap->have_typesettings());
  EXPECT_TRUE(bitmap->apply_typesetting(nullptr));
  EXPECT_FALSE(bitmap->have_typesettings());
}

}  // namespace
}  // namespace qel
