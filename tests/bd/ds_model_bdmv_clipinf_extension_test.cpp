#include "bd/ds_model_bdmv_clipinf_extension.h"

#include <gtest/gtest.h>

#include <vector>

namespace qel {
namespace {

using Bytes = std::vector<uint8_t>;

uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t{b.at(at)} << 24 | uint32_t{b.at(at + 1)} << 16 | uint32_t{b.at(at + 2)} << 8 | b.at(at + 3);
}

Bytes write_patched(TClipInfoExtensionData& data) {
  TMemoryStream out;
  data.write(out);
  data.PatchAddresses(out);
  return out.Bytes();
}

TblkClipInfoExtensionData& add_block(TClipInfoExtensionData& data, const Bytes& clip_info_ext) {
  data.ExtDataEntries.AddInit(0x1000, 0x0100, 0, 0);
  TblkClipInfoExtensionData& block = *data.blkClipInfoExtensionData.Add();
  block.blkClipInfoExt.Blob.fromByteArray(clip_info_ext);
  return block;
}

TblkStreamCodingInfoExt& add_h264(TblkClipInfoExtensionData& block) {
  TblkStreamCodingInfoExt& s = *block.blkProgramInfoExt.Add()->StreamCodingInfoExts.Add();
  s.StreamPID = 0x1011;
  s.streamCodingType = ETsStreamTag::tsstVideoH264;
  s.HorizontalSize = 0x20;
  s.ProfileIDC = 100;
  s.LevelIDC = 40;
  s.ConstraintSet1Flag = 1;
  s.ConstraintSet3Flag = 1;
  return s;
}

TEST(BdClipInfoExtension, ABlockWithoutProgramInfoOrMakerData) {
  TClipInfoExtensionData data;
  add_block(data, {1, 2, 3, 4, 5});
  const Bytes bytes = write_patched(data);
  const uint32_t block_length = 44 + 5;
  EXPECT_EQ(be32(bytes, 20), block_length);
  EXPECT_EQ(be32(bytes, 0), 20 + block_length);
  EXPECT_EQ(std::string(bytes.begin() + 24, bytes.begin() + 28), "CLEX");
  EXPECT_EQ(be32(bytes, 24 + 8), 0u) << "no program info extension";
  EXPECT_EQ(be32(bytes, 24 + 12), 0u) << "no maker private data";
  EXPECT_EQ(be32(bytes, 24 + 40), 5u);
  EXPECT_EQ(bytes.size(), 24u + block_length);
}

TEST(BdClipInfoExtension, H264ProgramInfoExtensionReadsBack) {
  TClipInfoExtensionData data;
  TblkClipInfoExtensionData& block = add_block(data, {});
  add_h264(block);
  block.ClipInfoMakerPrivateData.Blob.fromByteArray(Bytes{0xAA, 0xBB});
  EXPECT_EQ(block.blkProgramInfoExt.DataLength() + 4, 4u + 2 + 2 + 3 + 11);
  const Bytes bytes = write_patched(data);
  const size_t clex = 24;
  EXPECT_EQ(be32(bytes, clex + 8), 44u) << "program info extension right after the empty clip info extension";
  EXPECT_EQ(be32(bytes, clex + 44), 18u) << "its length: the 22 bytes less the length field";
  EXPECT_EQ(be32(bytes, clex + 12), 44u + 22) << "maker data after it";
  EXPECT_EQ(bytes[clex + 44 + 4 + 2 + 2 + 2], 11) << "length of the H.264 stream";
  EXPECT_EQ(bytes[clex + 44 + 4 + 2 + 2 + 3], 0x1B);
  EXPECT_EQ(bytes[clex + 44 + 4 + 2 + 2 + 6], 0x50) << "constraint sets 1 and 3";

  TMemoryStream in(bytes);
  TClipInfoExtensionData back;
  ASSERT_EQ(back.read(in), EHdErrors{EHdError::hdOK});
  EXPECT_EQ(back.Blob().Count(), 0);
  ASSERT_EQ(back.blkClipInfoExtensionData.Count(), 1);
  const TblkClipInfoExtensionData& b = *back.blkClipInfoExtensionData.GetItem(0);
  ASSERT_EQ(b.blkProgramInfoExt.Count(), 1);
  const TblkStreamCodingInfoExt& s = *b.blkProgramInfoExt.GetItem(0)->StreamCodingInfoExts.GetItem(0);
  EXPECT_EQ(s.StreamPID, 0x1011);
  EXPECT_EQ(s.streamCodingType, ETsStreamTag::tsstVideoH264);
  EXPECT_EQ(s.HorizontalSize, 0x20);
  EXPECT_EQ(s.ProfileIDC, 100);
  EXPECT_EQ(s.LevelIDC, 40);
  EXPECT_EQ(s.ConstraintSet0Flag, 0);
  EXPECT_EQ(s.ConstraintSet1Flag, 1);
  EXPECT_EQ(s.ConstraintSet2Flag, 0);
  EXPECT_EQ(s.ConstraintSet3Flag, 1);
  EXPECT_EQ(b.ClipInfoMakerPrivateData.Blob.Bytes(), (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(write_patched(back), bytes);

  TClipInfoExtensionData copy;
  back.AssignTo(copy);
  EXPECT_EQ(write_patched(copy), bytes);
}

TEST(BdClipInfoExtension, OddBlocksArePaddedAndOtherCodesKept) {
  TClipInfoExtensionData data;
  add_block(data, {1, 2, 3});
  TblkClipInfoExtensionData& second = add_block(data, {});
  TblkStreamCodingInfoExt& audio = *second.blkProgramInfoExt.Add()->StreamCodingInfoExts.Add();
  audio.StreamPID = 0x1100;
  audio.FCodingType = 0x42;  // a code without a tag of its own
  audio.streamCodingType = stream_tag_of_coding_type(0x42);
  const Bytes bytes = write_patched(data);
  // Header 12 + 2 entries: the first block at 36, 47 bytes long; one zero byte.
  EXPECT_EQ(be32(bytes, 16), 36u);
  EXPECT_EQ(be32(bytes, 20), 47u);
  EXPECT_EQ(bytes[36 + 47], 0);
  EXPECT_EQ(be32(bytes, 28), 36u + 48);

  TMemoryStream in(bytes);
  TClipInfoExtensionData back;
  ASSERT_EQ(back.read(in), EHdErrors{EHdError::hdOK});
  const TblkStreamCodingInfoExt& s =
      *back.blkClipInfoExtensionData.GetItem(1)->blkProgramInfoExt.GetItem(0)->StreamCodingInfoExts.GetItem(0);
  EXPECT_EQ(s.streamCodingType, ETsStreamTag::tsstUnknown);
  EXPECT_EQ(s.CodingTypeByte(), 0x42);
  EXPECT_EQ(write_patched(back), bytes);
}

TEST(BdClipInfoExtension, OtherKindsStayRawAndPaired) {
  TClipInfoExtensionData data;
  add_block(data, {1, 2, 3, 4});
  const Bytes good = write_patched(data);
  for (const auto& [at, value] : {std::pair{size_t{12}, uint8_t{0x20}}, std::pair{size_t{24}, uint8_t{'X'}}}) {
    Bytes bytes = good;
    bytes[at] = value;
    TMemoryStream in(bytes);
    TClipInfoExtensionData back;
    ASSERT_EQ(back.read(in), EHdErrors{EHdError::hdOK});
    EXPECT_EQ(back.ExtDataEntries.Count(), 0);
    EXPECT_EQ(back.blkClipInfoExtensionData.Count(), 0);
    EXPECT_EQ(back.Blob().Bytes(), bytes);
    EXPECT_EQ(write_patched(back), bytes) << "never rewritten as an empty CLEX block";
  }
}

TEST(BdClipInfoExtension, LengthsBeyondTheStream) {
  TClipInfoExtensionData data;
  TblkClipInfoExtensionData& block = add_block(data, {1, 2, 3, 4});
  add_h264(block);
  const Bytes good = write_patched(data);
  {  // the clip info extension claims more than the file holds
    Bytes bytes = good;
    bytes[24 + 40] = 0x7F;
    TMemoryStream in(bytes);
    TClipInfoExtensionData back;
    EXPECT_TRUE(back.read(in).contains(EHdError::hdFileErrorRead));
  }
  {  // a stream length the file cannot hold
    Bytes bytes = good;
    bytes[24 + 48 + 4 + 2 + 2 + 2] = 0xF0;
    TMemoryStream in(bytes);
    TClipInfoExtensionData back;
    EXPECT_TRUE(back.read(in).contains(EHdError::hdFileErrorRead));
  }
}

}  // namespace
}  // namespace qel
