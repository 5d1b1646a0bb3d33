#include "bd/ds_model_bdmv_stn_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/rtl_exceptions.h"

namespace qel {
namespace {

using enum ETsStreamTag;

std::vector<uint8_t> written(const TblkSTNTable& table) {
  TMemoryStream out;
  table.write(out);
  return out.Bytes();
}

TblkSTNTable read_table(const std::vector<uint8_t>& bytes) {
  TblkSTNTable table;
  TMemoryStream source(bytes);
  table.read(source);
  EXPECT_EQ(source.GetPosition(), static_cast<int64_t>(bytes.size()));
  return table;
}

void fill(TStreamInfoPair& pair, uint16_t pid, ETsStreamTag tag) {
  static_cast<TStreamEntryTypeOne&>(*pair.StreamEntry.StreamEntryDefinition).RefToStreamPIDOfMainClip = pid;
  pair.StreamAttribute.SetCodingType(tag);
}

// One H.264 video and one AC-3 audio in English, one PG in German.
TblkSTNTable sample_table() {
  TblkSTNTable table;
  TStreamInfoPair& video = table.PrimaryVideoStreamEntries.add();
  fill(video, 0x1011, tsstVideoH264);
  auto& video_attributes = static_cast<TStreamAttributeVideo&>(*video.StreamAttribute.StreamAttributeDefinition);
  video_attributes.VideoFormat = 6;
  video_attributes.FrameRate = 4;
  TStreamInfoPair& audio = table.PrimaryAudioStreamEntries.add();
  fill(audio, 0x1100, tsstAudioAc3);
  auto& audio_attributes = static_cast<TStreamAttributeAudio&>(*audio.StreamAttribute.StreamAttributeDefinition);
  audio_attributes.AudioPresentationType = 3;
  audio_attributes.SamplingFrequency = 1;
  audio_attributes.AudioLanguageCode = "eng";
  return table;
}

TEST(BdStnTable, LayoutOfPrimaryPairs) {
  const TblkSTNTable table = sample_table();
  EXPECT_EQ(table.DataLength(), 46);
  const std::vector<uint8_t> bytes = written(table);
  ASSERT_EQ(bytes.size(), 48u);
  // Length, reserved word, counts (video, audio, PG, IG, sec. audio, sec. video, PiP PG), reserved.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 16),
            (std::vector<uint8_t>{0, 46, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Video entry: length 9, type 1, PID, zeros; attributes: length 5, H.264 (0x1B), format/rate, zeros.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 16, bytes.begin() + 32),
            (std::vector<uint8_t>{9, 1, 0x10, 0x11, 0, 0, 0, 0, 0, 0, 5, 0x1B, 0x64, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 32, bytes.begin() + 48),
            (std::vector<uint8_t>{9, 1, 0x11, 0x00, 0, 0, 0, 0, 0, 0, 5, 0x81, 0x31, 'e', 'n', 'g'}));
}

TEST(BdStnTable, EntryTypesTwoAndThreeLayout) {
  TblkSTNTable table;
  TStreamInfoPair& two = table.PGStreamEntries.add();
  two.StreamEntry.SetType(2);
  auto& def2 = static_cast<TStreamEntryTypeTwo&>(*two.StreamEntry.StreamEntryDefinition);
  def2.RefToSubPathId = 1;
  def2.RefToSubClipEntryId = 2;
  def2.RefToStreamPIDOfSubClip = 0x1200;
  two.StreamAttribute.SetCodingType(tsstImagePgs);
  TStreamInfoPair& three = table.IGStreamEntries.add();
  three.StreamEntry.SetType(3);
  auto& def3 = static_cast<TStreamEntryTypeThree&>(*three.StreamEntry.StreamEntryDefinition);
  def3.RefToSubPathId = 4;
  def3.RefToStreamPIDOfMainClip = 0x1400;
  three.StreamAttribute.SetCodingType(tsstImageIgs);
  const std::vector<uint8_t> bytes = written(table);
  ASSERT_EQ(bytes.size(), 48u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 16, bytes.begin() + 26),
            (std::vector<uint8_t>{9, 2, 1, 2, 0x12, 0x00, 0, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 32, bytes.begin() + 42),
            (std::vector<uint8_t>{9, 3, 4, 0x14, 0x00, 0, 0, 0, 0, 0}));
  const TblkSTNTable back = read_table(bytes);
  EXPECT_EQ(back.PGStreamEntries.GetItem(0)->StreamPID(), 0x1200);
  EXPECT_EQ(back.IGStreamEntries.GetItem(0)->StreamPID(), 0x1400);
  EXPECT_EQ(written(back), bytes);
}

TEST(BdStnTable, SecondaryPairSizesAndPadding) {
  TblkSTNTable table;
  TSecondaryAudioStreamInfoPair& audio = table.SecondaryAudioStreamEntry.add();
  fill(audio, 0x1A00, tsstAudioSecondaryEac3);
  for (uint8_t ref : {0, 1, 2}) audio.PrimaryAudioStreamIDRef.addInit(ref);
  EXPECT_EQ(audio.Size(), 22);
  TSecondaryVideoStreamInfoPair& video = table.SecondaryVideoStreamEntry.add();
  fill(video, 0x1B00, tsstVideoH264);
  EXPECT_EQ(video.Size(), 20);
  EXPECT_EQ(table.DataLength(), 14 + 22 + 20);

  const std::vector<uint8_t> bytes = written(table);
  ASSERT_EQ(bytes.size(), 2u + 14 + 22 + 20);
  // Secondary audio: the references follow count and reserved byte, a zero pad after the odd count.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 32, bytes.begin() + 38), (std::vector<uint8_t>{3, 0, 0, 1, 2, 0}));
  const TblkSTNTable back = read_table(bytes);
  ASSERT_EQ(back.SecondaryAudioStreamEntry.Count(), 1);
  EXPECT_EQ(back.SecondaryAudioStreamEntry.GetItem(0)->PrimaryAudioStreamIDRef.Bytes(),
            (std::vector<uint8_t>{0, 1, 2}));
  EXPECT_EQ(back.SecondaryVideoStreamEntry.GetItem(0)->StreamPID(), 0x1B00);
  EXPECT_EQ(written(back), bytes);
}

TEST(BdStnTable, PiPGraphicsGoBetweenPGAndIG) {
  TblkSTNTable table;
  fill(table.PGStreamEntries.add(), 0x1200, tsstImagePgs);
  fill(table.PiPPGTextSTStreamEntry.add(), 0x1A20, tsstImagePgs);
  fill(table.IGStreamEntries.add(), 0x1400, tsstImageIgs);
  const std::vector<uint8_t> bytes = written(table);
  EXPECT_EQ(bytes[10], 1);  // PiP count last of the counts
  EXPECT_EQ(bytes[16 + 2], 0x12);
  EXPECT_EQ(bytes[32 + 2], 0x1A);
  EXPECT_EQ(bytes[48 + 2], 0x14);
  const TblkSTNTable back = read_table(bytes);
  EXPECT_EQ(back.PiPPGTextSTStreamEntry.GetItem(0)->StreamPID(), 0x1A20);
  EXPECT_EQ(back.IGStreamEntries.GetItem(0)->StreamPID(), 0x1400);
}

TEST(BdStnTable, StreamIdIsTheIndexAfterReading) {
  TblkSTNTable table = sample_table();
  fill(table.PrimaryAudioStreamEntries.add(), 0x1101, tsstAudioAc3);
  EXPECT_EQ(table.PrimaryAudioStreamEntries.GetItem(1)->StreamID(), TStreamInfoPair::kNewStreamID);
  const TblkSTNTable back = read_table(written(table));
  EXPECT_EQ(back.PrimaryAudioStreamEntries.GetItem(0)->StreamID(), 0);
  EXPECT_EQ(back.PrimaryAudioStreamEntries.GetItem(1)->StreamID(), 1);
  const auto& audio = static_cast<const TStreamAttributeAudio&>(
      *back.PrimaryAudioStreamEntries.GetItem(0)->StreamAttribute.StreamAttributeDefinition);
  EXPECT_EQ(audio.AudioLanguageCode, "eng");
}

// An entry of an unknown type with a length other than 9 keeps its bytes and
// the entries after it are read from their own place.
TEST(BdStnTable, UnknownEntryTypeIsKeptWhole) {
  std::vector<uint8_t> bytes = {0, 0, 0xAA, 0xBB, 0, 2, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5};
  const std::vector<uint8_t> unknown = {12, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 5, 0x81, 0x31, 'f', 'r', 'a'};
  const std::vector<uint8_t> known = {9, 1, 0x11, 0x01, 0, 0, 0, 0, 0, 0, 5, 0x81, 0x31, 'd', 'e', 'u'};
  bytes.insert(bytes.end(), unknown.begin(), unknown.end());
  bytes.insert(bytes.end(), known.begin(), known.end());
  bytes[1] = static_cast<uint8_t>(bytes.size() - 2);
  const TblkSTNTable table = read_table(bytes);
  ASSERT_EQ(table.PrimaryAudioStreamEntries.Count(), 2);
  EXPECT_EQ(table.PrimaryAudioStreamEntries.GetItem(0)->StreamPID(), 0);
  EXPECT_EQ(table.PrimaryAudioStreamEntries.GetItem(1)->StreamPID(), 0x1101);
  EXPECT_EQ(written(table), bytes);
  // A copy writes the same bytes.
  TblkSTNTable copy;
  copy = table;
  EXPECT_EQ(written(copy), bytes);
}

TEST(BdStnTable, CountsBeyondTheLengthStopAtTheLimit) {
  std::vector<uint8_t> bytes = written(sample_table());
  bytes[4] = 5;  // five video entries claimed, two pairs present
  bytes[5] = 0;
  const TblkSTNTable table = read_table(bytes);
  EXPECT_EQ(table.PrimaryVideoStreamEntries.Count(), 2);
  EXPECT_EQ(table.FNumberOfPrimaryVideoStreamEntries, 5);
  EXPECT_EQ(written(table)[4], 2);
  EXPECT_EQ(written(table).size(), bytes.size());
}

TEST(BdStnTable, DamagedTablesRaiseReadErrors) {
  const std::vector<uint8_t> good = written(sample_table());
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"cut inside the table", std::vector<uint8_t>(good.begin(), good.end() - 3)});
  std::vector<uint8_t> long_entry = good;
  long_entry[16] = 200;  // entry length beyond the data
  cases.push_back({"entry longer than the data", long_entry});
  std::vector<uint8_t> overrun = good;
  overrun[1] = 20;  // the table ends inside the first pair, which is still read
  cases.push_back({"entries past the table's length", overrun});
  std::vector<uint8_t> zero_entry = good;
  zero_entry[16] = 0;
  cases.push_back({"entry of length 0", zero_entry});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TblkSTNTable table;
    TMemoryStream source(c.bytes);
    EXPECT_THROW(table.read(source), EReadError);
  }
}

TEST(BdStnTable, DumpNamesTheLists) {
  TStringList lines;
  sample_table().ToStringList(lines, 1);
  std::string text;
  for (const std::string& line : lines.Lines()) text += line + "\n";
  EXPECT_NE(text.find("    blkSTNTable"), std::string::npos);
  EXPECT_NE(text.find("      Primary Video streams, Count 1"), std::string::npos);
  EXPECT_NE(text.find("      Primary Audio streams, Count 1"), std::string::npos);
  EXPECT_NE(text.find("RefToStreamPIDOfMainClip : 0x1011"), std::string::npos);
  EXPECT_EQ(text.find("IG streams"), std::string::npos);
}

}  // namespace
}  // namespace qel
