#include "bd/ds_model_bdmv_stream_attributes.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/rtl_exceptions.h"

namespace qel {
namespace {

using enum ETsStreamTag;
using enum EHdStructureFileType;

std::vector<uint8_t> padded(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size, 0);
  return bytes;
}

// Reads the attribute bytes of a tag in one family and writes them back.
struct RoundTrip {
  TStreamAttributePtr attribute;
  EHdErrors read_result, write_result;
  std::vector<uint8_t> written;
  int64_t consumed = 0;
};

RoundTrip round_trip(ETsStreamTag tag, EHdStructureFileType family, const std::vector<uint8_t>& bytes,
                     uint8_t block_length) {
  RoundTrip r;
  TMemoryStream source(bytes);
  r.read_result = TStreamAttributeFactory::Read(r.attribute, source, tag, family, block_length);
  r.consumed = source.GetPosition();
  TMemoryStream out;
  r.write_result = TStreamAttributeFactory::Write(*r.attribute, out, family);
  r.written = out.Bytes();
  return r;
}

TEST(BdStreamAttributes, FactoryPicksTheClassOfTheTag) {
  struct Row {
    ETsStreamTag tag;
    bool (*is)(const TStreamAttributeType*);
  } rows[] = {
      {tsstVideoH264, [](const TStreamAttributeType* a) { return dynamic_cast<const TStreamAttributeVideo*>(a) != nullptr; }},
      {tsstVideoVc1, [](const TStreamAttributeType* a) { return dynamic_cast<const TStreamAttributeVideo*>(a) != nullptr; }},
      {tsstAudioMpeg1, [](const TStreamAttributeType* a) { return dynamic_cast<const TStreamAttributeAudio*>(a) != nullptr; }},
      {tsstAudioSecondaryDtsHd,
       [](const TStreamAttributeType* a) { return dynamic_cast<const TStreamAttributeAudio*>(a) != nullptr; }},
      {tsstImagePgs,
       [](const TStreamAttributeType* a) { return dynamic_cast<const TStreamAttributeOverlayBitmap*>(a) != nullptr; }},
      {tsstImageTextSubtitle,
       [](const TStreamAttributeType* a) { return dynamic_cast<const TStreamAttributeTextSub*>(a) != nullptr; }},
      {tsstImageIgs, [](const TStreamAttributeType* a) { return dynamic_cast<const TStreamAttributeMenu*>(a) != nullptr; }},
      {tsstPrivateSection, [](const TStreamAttributeType* a) { return dynamic_cast<const TStreamAttributeUK*>(a) != nullptr; }},
      {tsstPrivateData, [](const TStreamAttributeType* a) { return dynamic_cast<const TStreamAttributeUK*>(a) != nullptr; }},
      {tsstUnknown, [](const TStreamAttributeType* a) { return dynamic_cast<const TStreamAttributeUK*>(a) != nullptr; }},
  };
  for (const Row& r : rows) {
    TStreamAttributePtr a;
    EXPECT_TRUE(TStreamAttributeFactory::CreateStreamAttribute(a, r.tag));
    EXPECT_TRUE(r.is(a.get())) << static_cast<int>(r.tag);
  }
  TStreamAttributePtr text;
  TStreamAttributeFactory::CreateStreamAttribute(text, tsstImageTextSubtitle);
  EXPECT_EQ(static_cast<TStreamAttributeTextSub&>(*text).UnKn, 1);
  EXPECT_TRUE(TStreamAttributeUK::CanHandle(tsstUnknown));
  EXPECT_FALSE(TStreamAttributeUK::CanHandle(tsstPrivateData));
}

TEST(BdStreamAttributes, EveryClassRoundTripsInBothLayouts) {
  struct Row {
    ETsStreamTag tag;
    std::vector<uint8_t> first_bytes;  // the rest of the block is zero
  } rows[] = {
      {tsstVideoH264, {0x61}},
      {tsstVideoHevc, {0x86}},
      {tsstAudioAc3, {0x61, 'e', 'n', 'g'}},
      {tsstAudioPcmBluray, {0x31, 'f', 'r', 'a'}},
      {tsstImagePgs, {'d', 'e', 'u'}},
      {tsstImageIgs, {'j', 'p', 'n'}},
      {tsstImageTextSubtitle, {0x05, 's', 'p', 'a'}},
  };
  for (const Row& r : rows) {
    for (const auto& [family, size] : {std::pair{sftPlaylist, size_t{4}}, std::pair{sftClipInf, size_t{20}}}) {
      SCOPED_TRACE(static_cast<int>(r.tag) * 100 + static_cast<int>(family));
      const std::vector<uint8_t> block = padded(r.first_bytes, size);
      std::vector<uint8_t> with_next = block;
      with_next.push_back(0xEE);  // the next block's first byte
      const RoundTrip t = round_trip(r.tag, family, with_next, static_cast<uint8_t>(size + 1));
      EXPECT_EQ(t.read_result, EHdErrors{EHdError::hdOK});
      EXPECT_EQ(t.write_result, EHdErrors{EHdError::hdOK});
      EXPECT_EQ(t.consumed, static_cast<int64_t>(size));
      EXPECT_EQ(t.written, block);
      EXPECT_EQ(t.attribute->DataLength(family), size + 1);
    }
  }
}

TEST(BdStreamAttributes, FieldsOfTheLayouts) {
  const RoundTrip video = round_trip(tsstVideoH264, sftPlaylist, {0x61, 0, 0, 0}, 5);
  const auto& v = static_cast<const TStreamAttributeVideo&>(*video.attribute);
  EXPECT_EQ(v.VideoFormat, 6);
  EXPECT_EQ(v.FrameRate, 1);
  EXPECT_EQ(v.VideoQuality(), 6);

  const RoundTrip clip_video = round_trip(tsstVideoMpeg2, sftBckClipInf, padded({0x43, 0x32}, 20), 21);
  const auto& cv = static_cast<const TStreamAttributeVideo&>(*clip_video.attribute);
  EXPECT_EQ(cv.VideoFormat, 4);
  EXPECT_EQ(cv.FrameRate, 3);
  EXPECT_EQ(cv.AspectRatio, 3);
  EXPECT_EQ(cv.CCFlag, 1);
  EXPECT_EQ(clip_video.written, padded({0x43, 0x32}, 20));

  TStreamAttributeAudio audio;
  audio.AudioPresentationType = 6;
  audio.SamplingFrequency = 1;
  audio.AudioLanguageCode = "eng";
  TMemoryStream out;
  audio.write(out, sftClipInf);
  EXPECT_EQ(out.Bytes(), padded({0x61, 'e', 'n', 'g'}, 20));

  // A code that is not three characters still gives three bytes.
  TStreamAttributeOverlayBitmap pg;
  pg.OBLanguageCode = "en";
  TMemoryStream short_code;
  pg.write(short_code, sftPlaylist);
  EXPECT_EQ(short_code.Bytes(), (std::vector<uint8_t>{'e', 'n', 0, 0}));
  pg.OBLanguageCode = "fr-CA";
  TMemoryStream long_code;
  pg.write(long_code, sftPlaylist);
  EXPECT_EQ(long_code.Bytes(), (std::vector<uint8_t>{'f', 'r', '-', 0}));

  struct Quality {
    uint8_t format, rank;
  } ranks[] = {{1, 0}, {2, 1}, {3, 2}, {7, 3}, {4, 4}, {5, 5}, {6, 6}, {0, 255}, {8, 255}};
  for (const Quality& q : ranks) {
    TStreamAttributeVideo rank;
    rank.VideoFormat = q.format;
    EXPECT_EQ(rank.VideoQuality(), q.rank) << int(q.format);
  }
}

// HEVC streams keep their dynamic range and colour space behind the fields
// the model interprets; a rewrite must not drop them.
TEST(BdStreamAttributes, BitsTheModelDoesNotInterpretGoBackAsRead) {
  const std::vector<uint8_t> playlist_hevc = {0x81, 0x12, 0x40, 0x00};
  const RoundTrip playlist = round_trip(tsstVideoHevc, sftPlaylist, playlist_hevc, 5);
  EXPECT_EQ(playlist.written, playlist_hevc);

  std::vector<uint8_t> clip_hevc = padded({0x81, 0x33, 0x12, 0x40}, 20);
  clip_hevc[19] = 0x5A;
  RoundTrip clip = round_trip(tsstVideoHevc, sftClipInf, clip_hevc, 21);
  EXPECT_EQ(clip.written, clip_hevc);
  auto& video = static_cast<TStreamAttributeVideo&>(*clip.attribute);
  EXPECT_EQ(video.CCFlag, 1);
  video.VideoFormat = 6;
  video.CCFlag = 0;
  TMemoryStream changed;
  video.write(changed, sftClipInf);
  std::vector<uint8_t> expected = clip_hevc;
  expected[0] = 0x61;
  expected[1] = 0x31;  // the interpreted bits change, bit 0 stays
  EXPECT_EQ(changed.Bytes(), expected);

  TStreamAttributePtr copy;
  TStreamAttributeFactory::Copy(video, tsstVideoHevc, copy);
  TMemoryStream copied;
  copy->write(copied, sftClipInf);
  EXPECT_EQ(copied.Bytes(), expected);
  // In the other layout the fields go over zeros.
  TMemoryStream other_layout;
  copy->write(other_layout, sftPlaylist);
  EXPECT_EQ(other_layout.Bytes(), (std::vector<uint8_t>{0x61, 0, 0, 0}));

  std::vector<uint8_t> audio = padded({0x61, 'e', 'n', 'g', 0x07}, 20);
  EXPECT_EQ(round_trip(tsstAudioAc3, sftClipInf, audio, 21).written, audio);
}

TEST(BdStreamAttributes, UnknownKindKeepsTheBytesItsBlockAnnounces) {
  std::vector<uint8_t> block;
  for (uint8_t i = 1; i <= 20; ++i) block.push_back(i);
  std::vector<uint8_t> with_next = block;
  with_next.push_back(0xEE);
  const RoundTrip clip = round_trip(tsstUnknown, sftClipInf, with_next, 21);
  EXPECT_EQ(clip.read_result, EHdErrors{EHdError::hdClipInfWrongStreamAttribute});
  EXPECT_EQ(clip.write_result, EHdErrors{EHdError::hdClipInfWrongStreamAttribute});
  EXPECT_EQ(clip.consumed, 20) << "the whole block, so the next one starts in step";
  EXPECT_EQ(clip.written, block);
  EXPECT_EQ(clip.attribute->DataLength(sftClipInf), 21);
  EXPECT_EQ(clip.attribute->Blob().Bytes(), block);

  const RoundTrip playlist = round_trip(tsstPrivateData, sftPlaylist, {9, 8, 7, 6, 5, 4}, 7);
  EXPECT_EQ(playlist.consumed, 6);
  EXPECT_EQ(playlist.written, (std::vector<uint8_t>{9, 8, 7, 6, 5, 4}));

  const RoundTrip empty = round_trip(tsstUnknown, sftPlaylist, {1, 2}, 0);
  EXPECT_EQ(empty.consumed, 0);
  EXPECT_TRUE(empty.written.empty());

  TStringList lines;
  clip.attribute->ToStringList(lines, sftClipInf);
  ASSERT_EQ(lines.Count(), 3);
  EXPECT_EQ(lines.Strings(0), "Unknown data:");
  EXPECT_EQ(lines.Strings(2), " 11 12 13 14");
}

TEST(BdStreamAttributes, ShortDataIsAReadError) {
  TStreamAttributePtr a;
  TMemoryStream three(std::vector<uint8_t>{0x61, 0, 0});
  try {
    TStreamAttributeFactory::Read(a, three, tsstVideoH264, sftPlaylist, 5);
    FAIL() << "a block the stream cannot hold must raise";
  } catch (const EReadError& e) {
    EXPECT_NE(std::string(e.what()).find("video stream attributes needs 4 bytes"), std::string::npos) << e.what();
  }
  TMemoryStream clip(std::vector<uint8_t>(19, 0));
  EXPECT_THROW(TStreamAttributeFactory::Read(a, clip, tsstAudioAc3, sftClipInf, 21), EReadError);
  TMemoryStream unknown(std::vector<uint8_t>(10, 0));
  EXPECT_THROW(TStreamAttributeFactory::Read(a, unknown, tsstUnknown, sftClipInf, 200), EReadError);
}

TEST(BdStreamAttributes, DumpsAndCopies) {
  TStreamAttributeVideo video;
  video.VideoFormat = 6;
  video.FrameRate = 4;
  video.AspectRatio = 3;
  video.CCFlag = 1;
  TStringList lines;
  video.ToStringList(lines, sftClipInf);
  ASSERT_EQ(lines.Count(), 4);
  EXPECT_EQ(lines.Strings(0), "VideoFormat              : 1080p (6)");
  EXPECT_EQ(lines.Strings(1), "FrameRate                : 30000/1001 (29.97) (4)");
  EXPECT_EQ(lines.Strings(2), "AspectRatio              : 16:9 (1.77) (3)");
  EXPECT_EQ(lines.Strings(3), "CCFlag                   : 1");
  TStringList playlist_lines;
  video.ToStringList(playlist_lines, sftPlaylist);
  EXPECT_EQ(playlist_lines.Count(), 2);

  TStreamAttributeAudio audio;
  audio.AudioPresentationType = 3;
  audio.SamplingFrequency = 1;
  audio.AudioLanguageCode = "deu";
  TStringList audio_lines;
  audio.ToStringList(audio_lines, sftPlaylist);
  EXPECT_EQ(audio_lines.Strings(0), "AudioPresentationType    : Stereo (3)");
  EXPECT_EQ(audio_lines.Strings(1), "SamplingFrequency        : 48 kHz (1)");
  EXPECT_EQ(audio_lines.Strings(2), "AudioLanguageCode        : deu");

  TStreamAttributeTextSub text;
  text.TSLanguageCode = "ita";
  TStringList text_lines;
  text.ToStringList(text_lines, sftPlaylist);
  EXPECT_EQ(text_lines.Strings(0), "UnKn                     : 1");
  EXPECT_EQ(text_lines.Strings(1), "TSLanguageCode           : ita");

  TStreamAttributePtr copy;
  TStreamAttributeFactory::Copy(audio, tsstAudioDts, copy);
  EXPECT_EQ(static_cast<TStreamAttributeAudio&>(*copy).AudioLanguageCode, "deu");
  EXPECT_EQ(static_cast<TStreamAttributeAudio&>(*copy).AudioPresentationType, 3);
  // Into another class only the raw bytes go.
  audio.Blob().addInit(0x42);
  TStreamAttributePtr other;
  TStreamAttributeFactory::Copy(audio, tsstVideoH264, other);
  EXPECT_EQ(other->Blob().Bytes(), (std::vector<uint8_t>{0x42}));
  EXPECT_EQ(static_cast<TStreamAttributeVideo&>(*other).VideoFormat, 0);
}

}  // namespace
}  // namespace qel
