#include "ffmpeg/ffmpeg_codec_ids.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ffmpeg_test_media.h"

namespace qel {
namespace {

// What `ffprobe -codecs` lists: name -> (media-type letter, long name).
struct TListedCodec {
  char type;
  std::string long_name;
};
const std::map<std::string, TListedCodec>& ffprobe_codecs() {
  static const std::map<std::string, TListedCodec> codecs = [] {
    std::map<std::string, TListedCodec> out;
    bool body = false;
    for (const auto& line : test::split_lines(test::run_tool("ffprobe -hide_banner -codecs"))) {
      if (!body) {
        body = line.find("-------") != std::string::npos;
        continue;
      }
      // " D.VI.S 012v                 Uncompressed 4:2:2 10-bit", or
      // " DEV.L. flv1  FLV / Sorenson Spark (decoders: flv ) (encoders: flv )"
      std::istringstream in(line);
      std::string flags, name, long_name;
      in >> flags >> name;
      std::getline(in, long_name);
      long_name.erase(0, long_name.find_first_not_of(' '));
      // ffprobe appends the codec implementations when their names differ.
      for (const char* tail : {" (decoders: ", " (encoders: "}) {
        const size_t at = long_name.find(tail);
        if (at != std::string::npos) long_name.erase(at);
      }
      if (flags.size() == 6) out[name] = {flags[2], long_name};
    }
    return out;
  }();
  return codecs;
}

char type_letter(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO: return 'V';
    case AVMEDIA_TYPE_AUDIO: return 'A';
    case AVMEDIA_TYPE_SUBTITLE: return 'S';
    case AVMEDIA_TYPE_DATA: return 'D';
    case AVMEDIA_TYPE_ATTACHMENT: return 'T';
    default: return '?';
  }
}

TEST(CodecIdDict, HoldsEveryCodecFfprobeListsPlusNone) {
  const auto& listed = ffprobe_codecs();
  ASSERT_GT(listed.size(), 400u);
  const auto dict = ffmpeg_codec_id_dict();
  EXPECT_EQ(dict->count(), static_cast<int32_t>(listed.size()) + 1);
  const auto codecs = dict->codecs();
  ASSERT_FALSE(codecs.empty());
  EXPECT_EQ(codecs[0].name, "none");
  EXPECT_EQ(codecs[0].id, AV_CODEC_ID_NONE);
  EXPECT_EQ(codecs[0].type, AVMEDIA_TYPE_UNKNOWN);
  EXPECT_EQ(codecs[0].long_name, "invalid or not a known codec");
  for (size_t i = 1; i < codecs.size(); ++i) {
    const auto& e = codecs[i];
    const auto it = listed.find(e.name);
    ASSERT_NE(it, listed.end()) << e.name;
    EXPECT_EQ(it->second.long_name, e.long_name) << e.name;
    EXPECT_EQ(it->second.type, type_letter(e.type)) << e.name;
    EXPECT_EQ(e.id_ordinal, static_cast<int32_t>(e.id));
  }
}

TEST(CodecIdDict, EntriesCarryFfmpegsProfilesMimeTypesAndAliases) {
  const auto dict = ffmpeg_codec_id_dict();
  TAVCodecDescriptor d;
  ASSERT_TRUE(dict->find(AV_CODEC_ID_H264, d));
  bool high = false;
  for (const auto& p : d.profiles) high = high || (p.profile == 100 && p.name == "High");
  EXPECT_TRUE(high);
  EXPECT_NE(d.props & AV_CODEC_PROP_LOSSY, 0);

  ASSERT_TRUE(dict->find(AV_CODEC_ID_MJPEG, d));
  EXPECT_NE(std::find(d.mime_types.begin(), d.mime_types.end(), "image/jpeg"), d.mime_types.end());

  ASSERT_TRUE(dict->find(AV_CODEC_ID_DVD_SUBTITLE, d));
  EXPECT_EQ(d.name_aliases, (std::vector<std::string>{"first_subtitle", "dvdsubtitle"}));
  ASSERT_TRUE(dict->find(AV_CODEC_ID_HEVC, d));
  EXPECT_EQ(d.name_aliases, (std::vector<std::string>{"h265"}));
}

TEST(CodecIdDict, FindByName) {
  const struct {
    const char* key;
    const char* name;  // nullptr: not found
  } cases[] = {
      {"AV_CODEC_ID_HEVC", "hevc"},
      {"h265", "hevc"},
      {"H266", "vvc"},
      {"AV_CODEC_ID_H264", "h264"},
      {"  h264 \t", "h264"},
      {"H264", "h264"},
      {"first_audio", "pcm_s16le"},
      {"FIRST_UNKNOWN", "ttf"},
      {"iff_byterun1", "iff_ilbm"},
      {"dvdsubtitle", "dvd_subtitle"},
      {"first_subtitle", "dvd_subtitle"},
      {"pcms16le", "pcm_s16le"},
      {"acelp.kelvin", "acelp.kelvin"},
      {"mpegts", "mpegts"},
      {"none", "none"},
      {"AV_CODEC_ID_NONE", "none"},
      {"av_codec_id_", nullptr},
      {"", nullptr},
      {"no_such_codec", nullptr},
      {"mpeg2ts", nullptr},  // the enumerator's spelling is not a name
  };
  const auto dict = ffmpeg_codec_id_dict();
  for (const auto& c : cases) {
    TAVCodecDescriptor d;
    d.name = "stale";
    const bool found = dict->find(c.key, d);
    EXPECT_EQ(found, c.name != nullptr) << c.key;
    EXPECT_EQ(d.name, c.name ? c.name : "") << c.key;
  }
  TAVCodecDescriptor none;
  ASSERT_TRUE(dict->find("none", none));
  EXPECT_EQ(none.id, AV_CODEC_ID_NONE);
  EXPECT_EQ(none.type, AVMEDIA_TYPE_UNKNOWN);
}

TEST(CodecIdDict, FindById) {
  const auto dict = ffmpeg_codec_id_dict();
  TAVCodecDescriptor d;
  ASSERT_TRUE(dict->find(AV_CODEC_ID_NONE, d));
  EXPECT_EQ(d.name, "none");
  ASSERT_TRUE(dict->find(AV_CODEC_ID_SUBRIP, d));
  EXPECT_EQ(d.name, "subrip");
  EXPECT_EQ(d.type, AVMEDIA_TYPE_SUBTITLE);
  // An id without a descriptor: false and a cleared descriptor.
  d.name = "stale";
  EXPECT_FALSE(dict->find(AV_CODEC_ID_PROBE, d));
  EXPECT_EQ(d.id, AV_CODEC_ID_NONE);
  EXPECT_TRUE(d.name.empty());
  EXPECT_TRUE(d.long_name.empty());
}

TEST(CodecIdTable, FollowsTheHeaderInAscendingOrder) {
  const auto table = compiled_codec_id_table();
  ASSERT_GT(table.size(), 400u);
  EXPECT_EQ(table.front().id, 0);
  EXPECT_STREQ(table.front().name, "NONE");
  std::set<std::string> names;
  for (size_t i = 1; i < table.size(); ++i) {
    EXPECT_LE(table[i - 1].id, table[i].id) << table[i].name;
    EXPECT_TRUE(names.insert(table[i].name).second) << table[i].name;
  }
  // Values come from the compiler: FFmpeg 5.1 numbers AV1 226, the 8 series 225.
  std::map<std::string, int64_t> by_name;
  for (const auto& row : table) by_name[row.name] = row.id;
  EXPECT_EQ(by_name["H264"], AV_CODEC_ID_H264);
  EXPECT_EQ(by_name["AV1"], AV_CODEC_ID_AV1);
  EXPECT_EQ(by_name["H265"], AV_CODEC_ID_HEVC);
  EXPECT_EQ(by_name["FIRST_AUDIO"], 0x10000);
  EXPECT_EQ(by_name["MPEGTS"], AV_CODEC_ID_MPEG2TS);
  EXPECT_EQ(by_name["ACELP.KELVIN"], AV_CODEC_ID_ACELP_KELVIN);
  EXPECT_EQ(by_name["KLV"], AV_CODEC_ID_SMPTE_KLV);
  EXPECT_EQ(by_name["DVD_NAV_PACKET"], AV_CODEC_ID_DVD_NAV);
  EXPECT_EQ(by_name.count("MPEG2TS"), 0u);
}

TEST(CodecIdSync, PassesOnTheInstalledLibrary) {
  const auto dict = ffmpeg_codec_id_dict();
  std::vector<TAVCodecDescriptor> wrong;
  wrong.resize(3);
  ASSERT_TRUE(dict->AVCodecID_check_sync(wrong));
  // Only ids the library has no descriptor for, which ffprobe does not list either.
  ASSERT_FALSE(wrong.empty());
  const auto& listed = ffprobe_codecs();
  for (const auto& w : wrong) {
    EXPECT_TRUE(w.name.empty()) << w.long_name;
    EXPECT_FALSE(w.long_name.empty());
    TAVCodecDescriptor d;
    EXPECT_FALSE(dict->find(w.id, d)) << w.long_name;
    EXPECT_EQ(listed.count(w.long_name), 0u) << w.long_name;
  }
  std::set<std::string> names;
  for (const auto& w : wrong) names.insert(w.long_name);
  EXPECT_EQ(names, (std::set<std::string>{"pcm_zork", "probe", "mpeg4systems", "ffmetadata"}));
}

TEST(CodecIdSync, RenamedRowFailsWithBothNames) {
  const auto dict = ffmpeg_codec_id_dict();
  std::vector<TAVCodecIDRow> table(compiled_codec_id_table().begin(), compiled_codec_id_table().end());
  for (auto& row : table) {
    if (row.id == AV_CODEC_ID_H264) row.name = "H263";
  }
  std::vector<TAVCodecDescriptor> wrong;
  EXPECT_FALSE(dict->AVCodecID_check_sync(table, wrong));
  int mismatches = 0;
  for (const auto& w : wrong) {
    if (w.name.empty()) continue;  // unknown ids, as on the real table
    ++mismatches;
    EXPECT_EQ(w.id, AV_CODEC_ID_H264);
    EXPECT_EQ(w.name, "h264");       // what the library calls it
    EXPECT_EQ(w.long_name, "h263");  // what the table expected
  }
  EXPECT_EQ(mismatches, 1);
}

TEST(CodecIdSync, IdsUnknownToTheLibraryAreListedButDoNotFail) {
  const auto dict = ffmpeg_codec_id_dict();
  // A table newer than the library: rows past the library's last ids
  // (values the library's enumeration can hold but does not describe).
  const TAVCodecIDRow table[] = {{AV_CODEC_ID_H264, "H264"},
                                 {AV_CODEC_ID_H264, "H_264"},  // underscores removed agree
                                 {0x19001, "FUTURE_ONE"},
                                 {0x19002, "FUTURE_TWO"}};
  std::vector<TAVCodecDescriptor> wrong;
  EXPECT_TRUE(dict->AVCodecID_check_sync(table, wrong));
  ASSERT_EQ(wrong.size(), 2u);
  EXPECT_EQ(wrong[0].id_ordinal, 0x19001);
  EXPECT_EQ(wrong[0].long_name, "future_one");
  EXPECT_TRUE(wrong[0].name.empty());
  EXPECT_EQ(wrong[1].long_name, "future_two");
  EXPECT_TRUE(dict->AVCodecID_check_sync(std::span<const TAVCodecIDRow>(), wrong));
  EXPECT_TRUE(wrong.empty());
}

}  // namespace
}  // namespace qel
