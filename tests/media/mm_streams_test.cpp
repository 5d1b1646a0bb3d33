#include "media/mm_streams.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/rtl_stream.h"
#include "ffmpeg/ffmpeg_compat.h"
#include "ffmpeg/ffmpeg_records.h"
#include "media/mm_streams_list.h"
#include "media/scheme_base.h"
#include "mm_test_file.h"
#include "support/cached_fixture.h"
#include "support/ffmpeg_tool_runner.h"

namespace qel {
namespace {

using test::fixture_dir;
using test::TTestFile;
using test::run_shell;

std::string media_fixture() {
  static const std::string dir =
      test::cached_fixture("media_streams", std::string(QEL_MEDIA_TEST_DIR) + "/make_stream_fixture.sh");
  return dir;
}

std::vector<uint8_t> saved(const Tavstream_container& c) {
  TMemoryStream out;
  EXPECT_TRUE(c.SaveToStream(out));
  return out.Bytes();
}

// The record's fields as python's struct reads them at the layout's offsets.
nlohmann::json python_fields(const std::vector<uint8_t>& bytes) {
  static const char* kScript = R"PY(
import json, struct, sys
data = open(sys.argv[1], 'rb').read()
fmt = '<11iq8s3s3i2i2iB3i2iQ8siq2i'
assert struct.calcsize(fmt) == 148, struct.calcsize(fmt)
v = struct.unpack_from(fmt, data)
names = ['rec_size', 'extra_size', 'x', 'y', 'av_index', 'id', 'profile', 'bit_rate', 'changing', 'codec_type',
         'codec_id', 'disposition', 'title', 'lang', 'width', 'height', 'pixel_format', 'sar_num', 'sar_den',
         'ftb_num', 'ftb_den', 'interlaced', 'sample_rate', 'sample_format', 'audio_service', 'ch_order',
         'channels', 'ch_mask', 'opaque', 'bit_depth', 'tag', 'discard', 'patched_bitrate']
out = dict(zip(names, v))
out['title'] = out['title'].hex(); out['opaque'] = out['opaque'].hex()
out['lang'] = out['lang'].rstrip(b'\0').decode()
out['extra'] = data[148:].hex()
print(json.dumps(out))
)PY";
  const std::string script = fixture_dir() + "/record.py";
  const std::string file = fixture_dir() + "/record.bin";
  std::ofstream(script) << kScript;
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  const std::string text = run_shell("python3 " + test::quoted(script) + " " + test::quoted(file));
  return nlohmann::json::parse(text, nullptr, false);
}

int64_t ffprobe_disposition(const nlohmann::json& stream) {
  int64_t flags = 0;
  for (const auto& [name, value] : stream["disposition"].items())
    if (value.get<int>() != 0) {
      const int bit = av_disposition_from_string(name.c_str());
      if (bit > 0) flags |= bit;
    }
  return flags;
}

TEST(StreamContainer, MkvRecordsMatchFfprobe) {
  const std::string path = media_fixture() + "/streams.mkv";
  auto file = std::make_shared<TTestFile>(path, 2, 1);
  ASSERT_TRUE(file->open());
  const nlohmann::json probe =
      nlohmann::json::parse(run_shell("ffprobe -v error -show_streams -of json " + test::quoted(path)));
  ASSERT_EQ(probe["streams"].size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const nlohmann::json& expected = probe["streams"][i];
    Tavstream_container container;
    ASSERT_TRUE(container.read_from_stream(file->stream(i), file));
    const nlohmann::json rec = python_fields(saved(container));
    ASSERT_TRUE(rec.is_object());
    EXPECT_EQ(rec["rec_size"], 144);
    EXPECT_EQ(rec["x"], 2);
    EXPECT_EQ(rec["y"], 1);
    EXPECT_EQ(rec["av_index"], i);
    EXPECT_EQ(rec["title"], "0000000000000000");
    EXPECT_EQ(rec["opaque"], "0000000000000000");
    EXPECT_EQ(codec_id_name(static_cast<AVCodecID>(rec["codec_id"].get<int>())),
              expected["codec_name"].get<std::string>());
    std::string title;
    if (expected.contains("tags") && expected["tags"].contains("title")) title = expected["tags"]["title"];
    EXPECT_EQ(rec["disposition"].get<int64_t>(), ffprobe_disposition(expected) | title_to_disposition(title));
    // ffprobe gives the tag as written ("fre", a bibliographic code); the
    // record keeps the table's ISO 639-2 code of the same language ("fra").
    const std::string language = expected["tags"].value("language", "");
    const ILocaleRef locale = get_international()->get_locale(
        language, {EIntlSearchCriteria::sc_iso639_1, EIntlSearchCriteria::sc_iso639_2}, nullptr);
    EXPECT_EQ(rec["lang"].get<std::string>(), locale->is_defined() ? locale->iso639_2_lang_code() : "");
    EXPECT_EQ(language.empty(), rec["lang"].get<std::string>().empty());
    const std::string type = expected["codec_type"];
    if (type == "video") {
      EXPECT_EQ(rec["codec_type"], 0);
      EXPECT_EQ(rec["width"], expected["width"]);
      EXPECT_EQ(rec["height"], expected["height"]);
      EXPECT_EQ(pix_fmt_name(ffcompat::pix_fmt_from_stored(rec["pixel_format"].get<int>())),
                expected["pix_fmt"].get<std::string>());
      EXPECT_EQ(rec["sample_format"], -1);
      const AVRational rate = rational_parse(expected["avg_frame_rate"].get<std::string>());
      EXPECT_EQ(rec["ftb_num"].get<int>() * rate.num, rec["ftb_den"].get<int>() * rate.den);
    } else if (type == "audio") {
      EXPECT_EQ(rec["codec_type"], 1);
      EXPECT_EQ(std::to_string(rec["sample_rate"].get<int>()), expected["sample_rate"].get<std::string>());
      EXPECT_EQ(rec["channels"], expected["channels"]);
      AVChannelLayout layout{};
      ASSERT_EQ(av_channel_layout_from_string(&layout, expected["channel_layout"].get<std::string>().c_str()), 0);
      EXPECT_EQ(rec["ch_mask"].get<uint64_t>(), layout.u.mask);
      EXPECT_EQ(sample_fmt_name(static_cast<AVSampleFormat>(rec["sample_format"].get<int>())),
                expected["sample_fmt"].get<std::string>());
      EXPECT_EQ(std::to_string(rec["bit_rate"].get<int>()), expected["bit_rate"].get<std::string>());
      EXPECT_EQ(rec["pixel_format"], -1);
      EXPECT_EQ(container.description(false).find("[" + container.lang_rec->lang_loc() + "] AC3 main audio"), 0u)
          << container.description(false);
      EXPECT_NE(container.description(true).find("2:1:0 - AC3 "), std::string::npos);
      EXPECT_NE(container.description(true).find("48000Hz , 448 Kbps"), std::string::npos);
    } else {
      EXPECT_EQ(rec["codec_type"], 3);
      EXPECT_NE(container.description(true).find("] 2:1:2 - SUBRIP (text) "), std::string::npos)
          << container.description(true);
    }
    // the saved bytes load back into an offline container with the same record
    TMemoryStream again(saved(container));
    Tavstream_container loaded;
    ASSERT_TRUE(loaded.LoadFromStream(again));
    EXPECT_TRUE(loaded.valid);
    EXPECT_FALSE(loaded.online());
    EXPECT_EQ(saved(loaded), saved(container));
    EXPECT_EQ(loaded.offline_record().match(file->stream(i)), AVstreamMatch::perfect_match);
  }
}

TEST(StreamContainer, RebindOnlyTheSameStream) {
  auto file = std::make_shared<TTestFile>(media_fixture() + "/streams.mkv");
  ASSERT_TRUE(file->open());
  Tavstream_container container;
  ASSERT_TRUE(container.read_from_stream(file->stream(1), file));
  EXPECT_FALSE(container.read_from_stream(file->stream(0), file));
  EXPECT_FALSE(container.read_from_stream(file->stream(1), std::make_shared<TTestFile>("other", 1, 0)));
  EXPECT_TRUE(container.read_from_stream(file->stream(1), file));
  EXPECT_FALSE(container.read_from_stream(nullptr, file));
}

TEST(StreamContainer, DisplayMatrixTurnsThePicture) {
  const std::string path = media_fixture() + "/rotated.mp4";
  // The judge: ffprobe sees the display matrix.
  EXPECT_NE(run_shell("ffprobe -v error -show_streams -of json " + test::quoted(path)).find("\"rotation\": 90"),
            std::string::npos);
  auto file = std::make_shared<TTestFile>(path);
  ASSERT_TRUE(file->open());
  Tavstream_container container;
  ASSERT_TRUE(container.read_from_stream(file->stream(0), file));
  const TOfflineStreamData& rec = container.offline_record();
  EXPECT_EQ(rec.width, 180);
  EXPECT_EQ(rec.height, 320);
  EXPECT_EQ(rec.display_aspect().num, 9);
  EXPECT_EQ(rec.display_aspect().den, 16);
  EXPECT_EQ(rec.sample_aspect_ratio.num, 1);
  EXPECT_EQ(rec.sample_aspect_ratio.den, 1);
  EXPECT_NE(container.rotate_filter()->rotation(), ROTATE_NONE);

  // The "rotate" tag wins over the matrix.
  av_dict_set(&file->stream(0)->metadata, "rotate", "180", 0);
  Tavstream_container tagged;
  ASSERT_TRUE(tagged.read_from_stream(file->stream(0), file));
  EXPECT_EQ(tagged.rotate_filter()->rotation(), ROTATE_HALF);
  EXPECT_EQ(tagged.offline_record().width, 320);
}

TEST(StreamContainer, SubtitleTakesTheVideoSize) {
  auto file = std::make_shared<TTestFile>("/m/film.mkv");
  file->make_empty();
  file->add_stream(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, 1920, 1080);
  AVStream* sub = file->add_stream(AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_DVD_SUBTITLE, 720, 576);
  AVStream* other = file->add_stream(AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_DVD_SUBTITLE, 720, 480);
  Tavstream_container c1, c2;
  ASSERT_TRUE(c1.read_from_stream(sub, file));
  EXPECT_EQ(c1.offline_record().width, 1920);
  EXPECT_EQ(c1.offline_record().height, 1080);
  ASSERT_TRUE(c2.read_from_stream(other, file));
  EXPECT_EQ(c2.offline_record().width, 720);
}

// With the source's streams known, a PAL-sized subtitle takes the size of the
// video stream that feeds the output, else of the source's first video stream.
TEST(StreamContainer, SubtitleTakesTheSourcesOutputVideoSize) {
  auto file = std::make_shared<TTestFile>("/m/film.mkv");
  file->make_empty();
  AVStream* small = file->add_stream(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, 1280, 720);
  AVStream* large = file->add_stream(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, 1920, 1080);
  AVStream* sub = file->add_stream(AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_DVD_SUBTITLE, 720, 576);
  auto list = std::make_shared<TMultimediaStreamList>();
  file->set_streams(list);
  IMultimediaStreamPtr first, second;
  ASSERT_TRUE(list->FindOrAdd_stream(large, first));
  ASSERT_TRUE(list->FindOrAdd_stream(small, second));

  // The source's first video stream, not the file's first picture.
  Tavstream_container unlinked;
  ASSERT_TRUE(unlinked.read_from_stream(sub, file));
  EXPECT_EQ(unlinked.offline_record().width, 1920);
  EXPECT_EQ(unlinked.offline_record().height, 1080);

  second->set_linked_to_output(true);
  Tavstream_container linked;
  ASSERT_TRUE(linked.read_from_stream(sub, file));
  EXPECT_EQ(linked.offline_record().width, 1280);
  EXPECT_EQ(linked.offline_record().height, 720);
  file->unref_streams();
  list->Clear();
}

TEST(StreamContainer, WritesItsRecordIntoANewStream) {
  auto source = std::make_shared<TTestFile>(media_fixture() + "/streams.mkv");
  ASSERT_TRUE(source->open());
  Tavstream_container audio;
  ASSERT_TRUE(audio.read_from_stream(source->stream(0), source));
  Tavstream_container made;
  made.set_offline_record(audio.offline_record());
  made.lang_rec = audio.lang_rec;
  auto target = std::make_shared<TTestFile>("/m/new.mka");
  target->make_empty();
  AVStream* st = target->add_stream(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AC3, 0, 0);
  av_dict_set(&st->metadata, "handler", "x", 0);
  ASSERT_TRUE(made.write_to_stream(st, target));
  EXPECT_TRUE(made.valid);
  EXPECT_TRUE(made.online());
  EXPECT_EQ(st->codecpar->sample_rate, 48000);
  EXPECT_EQ(st->codecpar->ch_layout.nb_channels, 6);
  EXPECT_EQ(st->codecpar->format, source->stream(0)->codecpar->format);
  EXPECT_EQ(std::string(av_dict_get(st->metadata, "language", nullptr, 0)->value), "fra");
  EXPECT_EQ(audio.offline_record().match(st), AVstreamMatch::perfect_match);
  EXPECT_FALSE(made.write_to_stream(nullptr, target));
}

TEST(StreamContainer, AudioBitRatesSnapToTheSteps) {
  struct Case {
    int64_t in;
    int32_t out;
  };
  for (const Case& c : {Case{190000, 192000}, Case{36000, 40000}, Case{448000, 448000}, Case{0, 0}}) {
    auto file = std::make_shared<TTestFile>("/m/a.ac3");
    file->make_empty();
    AVStream* st = file->add_stream(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AC3, 0, 0);
    st->codecpar->bit_rate = c.in;
    st->codecpar->sample_rate = 48000;
    av_channel_layout_default(&st->codecpar->ch_layout, 2);
    Tavstream_container container;
    ASSERT_TRUE(container.read_from_stream(st, file));
    EXPECT_EQ(container.offline_record().bit_rate, c.out) << c.in;
  }
}

TEST(StreamContainer, TitleWordsAddDispositions) {
  struct Case {
    const char* title;
    int64_t flags;
  };
  for (const Case& c : {Case{"English SDH", AV_DISPOSITION_HEARING_IMPAIRED}, Case{"forced", AV_DISPOSITION_FORCED},
                        Case{"Director's Commentary", AV_DISPOSITION_COMMENT}, Case{"Lyrics", AV_DISPOSITION_LYRICS},
                        Case{"Plain", 0}})
    EXPECT_EQ(title_to_disposition(c.title), c.flags) << c.title;
}

// --- the binary form against cut and damaged input --------------------------------

std::vector<uint8_t> record_with_extra(int32_t rec_size, const std::vector<uint8_t>& extra) {
  TOfflineStreamData rec;
  rec.rec_size = rec_size;
  rec.extra_size = static_cast<int32_t>(extra.size());
  rec.codec_type = AVMEDIA_TYPE_SUBTITLE;
  rec.width = 1920;
  rec.patched_bitrate = 77;
  std::vector<uint8_t> bytes = rec.to_bytes();
  if (rec_size > TOfflineStreamData::kBodyBytes) bytes.insert(bytes.end(), rec_size - 144, 0xEE);
  bytes.insert(bytes.end(), extra.begin(), extra.end());
  return bytes;
}

TEST(StreamContainerBinary, LongerRecordSkipsItsTail) {
  const std::vector<uint8_t> extra = {1, 2, 3, 4, 5};
  TMemoryStream in(record_with_extra(200, extra));
  Tavstream_container container;
  ASSERT_TRUE(container.LoadFromStream(in));
  EXPECT_EQ(container.extra(), extra);
  EXPECT_EQ(container.offline_record().width, 1920);
  EXPECT_EQ(container.offline_record().patched_bitrate, 77);
  EXPECT_EQ(in.GetPosition(), static_cast<int64_t>(4 + 200 + extra.size()));
}

TEST(StreamContainerBinary, ShorterRecordKeepsLaterFields) {
  std::vector<uint8_t> bytes = record_with_extra(144, {});
  bytes.resize(4 + 60);
  bytes[0] = 60;  // rec_size 60: up to and into the language code
  Tavstream_container container;
  TOfflineStreamData before;
  before.width = 640;
  container.set_offline_record(before);
  TMemoryStream in(bytes);
  ASSERT_TRUE(container.LoadFromStream(in));
  EXPECT_EQ(container.offline_record().width, 640);
  EXPECT_EQ(container.offline_record().codec_type, AVMEDIA_TYPE_SUBTITLE);
}

TEST(StreamContainerBinary, CutOrDamagedRecordsAnswerFalse) {
  const std::vector<uint8_t> whole = record_with_extra(144, std::vector<uint8_t>(40, 7));
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    TMemoryStream in(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(cut)));
    Tavstream_container container;
    EXPECT_FALSE(container.LoadFromStream(in)) << cut;
    EXPECT_FALSE(container.valid);
  }
  struct Damage {
    size_t offset;
    uint32_t value;
  };
  for (const Damage& d : {Damage{0, 0x7FFFFFFF}, Damage{0, 0x80000000}, Damage{4, 0x7FFFFFFF}, Damage{4, 41}}) {
    std::vector<uint8_t> bytes = whole;
    for (int i = 0; i < 4; ++i) bytes[d.offset + i] = static_cast<uint8_t>(d.value >> (8 * i));
    TMemoryStream in(bytes);
    Tavstream_container container;
    EXPECT_FALSE(container.LoadFromStream(in)) << d.offset << " " << d.value;
  }
  Tavstream_container invalid;
  TMemoryStream out;
  EXPECT_TRUE(invalid.SaveToStream(out));
  EXPECT_EQ(out.GetSize(), 0);
}

// --- cache keys ------------------------------------------------------------------------

TEST(SourceCacheKeys, OverrideIgnoredSizeDigitsKeepSuffixes) {
  const std::string big = fixture_dir() + "/one_gib.bin";
  run_shell("truncate -s 1073741824 " + test::quoted(big));
  const std::string small = fixture_dir() + "/small.bin";
  run_shell("printf 0123456789 > " + test::quoted(small));
  for (const std::string& path : {big, small}) {
    SCOPED_TRACE(path);
    std::string plain, with_override, at_125, at_126, other_suffix;
    ASSERT_TRUE(MakeSourceCacheKey("file://" + path, plain, ""));
    EXPECT_EQ(plain.size(), 32u);
    EXPECT_EQ(plain.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    ASSERT_TRUE(MakeSourceCacheKey("file://" + path + "<STR_OVR>HDCS_NO</STR_OVR>", with_override, ""));
    EXPECT_EQ(plain, with_override);
    ASSERT_TRUE(MakeSourceCacheKey("file://" + path, at_125, "@12.5"));
    ASSERT_TRUE(MakeSourceCacheKey("file://" + path, at_126, "@12.6"));
    EXPECT_NE(at_125, at_126);
    EXPECT_NE(at_125, plain);
  }
  std::string key = "kept";
  EXPECT_FALSE(MakeSourceCacheKey("file://" + fixture_dir() + "/missing.bin", key, ""));
  EXPECT_FALSE(MakeSourceCacheKey("file://" + fixture_dir(), key, ""));  // a folder has no size
  run_shell(": > " + test::quoted(fixture_dir() + "/empty.bin"));
  EXPECT_FALSE(MakeSourceCacheKey("file://" + fixture_dir() + "/empty.bin", key, ""));
}

TEST(SourceCacheKeys, ThumbFileUnderTheCacheFolder) {
  const std::string cache = fixture_dir() + "/xdg_cache";
  const char* old = std::getenv("XDG_CACHE_HOME");
  const std::string saved_env = old ? old : "";
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  const std::string small = fixture_dir() + "/thumb_source.bin";
  run_shell("printf abc > " + test::quoted(small));
  std::string path, key;
  ASSERT_TRUE(GetStreamThumbCacheFile("file://" + small, path, false, 12.54));
  ASSERT_TRUE(MakeSourceCacheKey("file://" + small, key, "@12.5"));
  EXPECT_EQ(path, cache + "/Qel/qelthumbs/" + key + ".qelthumb");
  ASSERT_TRUE(GetStreamThumbCacheFile("file://" + small, path, false, 0));
  ASSERT_TRUE(MakeSourceCacheKey("file://" + small, key, ""));
  EXPECT_EQ(path, cache + "/Qel/qelthumbs/" + key + ".qelthumb");
  EXPECT_FALSE(GetStreamThumbCacheFile("file://" + small, path, true, 0));
  run_shell("mkdir -p " + test::quoted(cache + "/Qel/qelthumbs") + " && : > " +
            test::quoted(cache + "/Qel/qelthumbs/" + key + ".qelthumb"));
  EXPECT_TRUE(GetStreamThumbCacheFile("file://" + small, path, true, 0));
  if (old)
    setenv("XDG_CACHE_HOME", saved_env.c_str(), 1);
  else
    unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace qel
