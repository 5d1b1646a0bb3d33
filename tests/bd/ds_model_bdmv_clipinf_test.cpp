#include "bd/ds_model_bdmv_clipinf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/rtl_exceptions.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using enum ETsStreamTag;

uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t{b.at(at)} << 24 | uint32_t{b.at(at + 1)} << 16 | uint32_t{b.at(at + 2)} << 8 | b.at(at + 3);
}

void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A clip of 4 s with one H.264 and one AC-3 stream and three entry points.
void fill_clip(THdClipInformationFile& clip) {
  clip.ClipInfFileName = "00001";
  TblkClipInfo& info = clip.blkClipInfo;
  info.ClipstreamType = 1;
  info.ApplicationType = 1;
  info.TSRecordingRate = 6000000;
  info.NumberOfSourcePackets = 2272;
  info.TSTypeInfoBlock.ValidityFlag = 0x80;
  info.TSTypeInfoBlock.Formatidentifier = "HDMV";
  TSTCSequence& stc = *clip.blkSequenceInfo.add();
  stc.PCR_PID = 0x1011;
  stc.PresentationStartTime = 63000;
  stc.PresentationEndTime = 63000 + 4 * 45000;
  clip.blkProgramInfo.ProgramMapPID = 0x100;
  TblkStreamCodingInfo& video = *clip.blkProgramInfo.add();
  video.StreamPID = 0x1011;
  video.streamCodingType = tsstVideoH264;
  auto v = std::make_unique<TStreamAttributeVideo>();
  v->VideoFormat = 6;
  v->FrameRate = 3;
  v->AspectRatio = 3;
  video.blkStreamCodingType = std::move(v);
  TblkStreamCodingInfo& audio = *clip.blkProgramInfo.add();
  audio.StreamPID = 0x1100;
  audio.streamCodingType = tsstAudioAc3;
  auto a = std::make_unique<TStreamAttributeAudio>();
  a->AudioPresentationType = 3;
  a->SamplingFrequency = 1;
  a->AudioLanguageCode = "eng";
  audio.blkStreamCodingType = std::move(a);
  clip.blkCPI.CPIType = 1;
  TStreamPIDEntry& map = *clip.blkCPI.add();
  map.StreamPID = 0x1011;
  map.EPStreamType = 1;
  for (int i = 0; i < 3; ++i)
    map.EntryPointsCollection.addInit(126000 + i * 90000, static_cast<uint32_t>(3 + i * 700), false, int64_t{40000});
}

Bytes saved(THdClipInformationFile& clip) {
  TMemoryStream out;
  EXPECT_EQ(clip.save(out), EHdError::hdOK);
  return out.Bytes();
}

EHdError load(THdClipInformationFile& clip, const Bytes& bytes) {
  TMemoryStream in(bytes);
  return clip.Load(in, true);
}

TEST(BdClipInf, BlockLengthsAndAddresses) {
  THdClipInformationFile clip;
  fill_clip(clip);
  const Bytes bytes = saved(clip);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "HDMV0200");
  EXPECT_EQ(be32(bytes, 40), 176u) << "clip info";
  const uint32_t sequence = be32(bytes, 8);
  EXPECT_EQ(sequence, 40u + 4 + 176);
  EXPECT_EQ(be32(bytes, sequence), 22u) << "sequence info with one STC sequence";
  const uint32_t program = be32(bytes, 12);
  EXPECT_EQ(program, sequence + 26);
  EXPECT_EQ(be32(bytes, program), 58u) << "program info with two streams";
  EXPECT_EQ(bytes[program + 14 + 2], 21) << "length byte of a stream";
  EXPECT_EQ(bytes[program + 14 + 3], 0x1B);
  EXPECT_EQ(be32(bytes, 16), program + 62) << "CPI after the program info";
  EXPECT_EQ(be32(bytes, 24), 0u) << "no extension data";
  const uint32_t marks = be32(bytes, 20);
  EXPECT_EQ(be32(bytes, marks), 0u);
  EXPECT_EQ(bytes.size(), marks + 4u);

  clip.blkClipInfo.IsCC5 = 1;
  clip.blkClipInfo.FollowingClipStreamType = 1;
  clip.blkClipInfo.FollowingClipInformationFileName = "00002";
  clip.blkClipInfo.FollowingClipCodecIdentifier = "M2TS";
  const Bytes cc5 = saved(clip);
  EXPECT_EQ(be32(cc5, 40), 192u);
  EXPECT_EQ(cc5[40 + 8 + 3], 1) << "the IsCC5 bit";
  EXPECT_EQ(std::string(cc5.begin() + 40 + 186, cc5.begin() + 40 + 195), "00002M2TS");
}

TEST(BdClipInf, TextsAreCutAndPaddedToTheirWidths) {
  THdClipInformationFile clip;
  fill_clip(clip);
  clip.blkClipInfo.TSTypeInfoBlock.NetworkInformation = "abc";
  clip.blkClipInfo.TSTypeInfoBlock.StreamFormatName = "ABCDEFGHIJKLMNOPQRST";
  const Bytes bytes = saved(clip);
  EXPECT_EQ(Bytes(bytes.begin() + 40 + 155, bytes.begin() + 40 + 164), (Bytes{'a', 'b', 'c', 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(std::string(bytes.begin() + 40 + 164, bytes.begin() + 40 + 180), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(clip.blkClipInfo.TSTypeInfoBlock.StreamFormatName, "ABCDEFGHIJKLMNOP") << "cut in the object too";

  THdClipInformationFile back;
  ASSERT_EQ(load(back, bytes), EHdError::hdOK);
  EXPECT_EQ(back.blkClipInfo.TSTypeInfoBlock.NetworkInformation, "abc");
  EXPECT_EQ(back.blkClipInfo.TSTypeInfoBlock.Formatidentifier, "HDMV");
  EXPECT_EQ(back.blkClipInfo.TSTypeInfoBlock.ValidityFlag, 0x80);
}

TEST(BdClipInf, LoadReproducesEveryField) {
  THdClipInformationFile clip;
  fill_clip(clip);
  const Bytes bytes = saved(clip);
  THdClipInformationFile back;
  ASSERT_EQ(load(back, bytes), EHdError::hdOK);
  EXPECT_EQ(back.TypeIndicator2, "0200");
  EXPECT_EQ(back.blkClipInfo.TSRecordingRate, 6000000u);
  EXPECT_EQ(back.blkClipInfo.NumberOfSourcePackets, 2272u);
  EXPECT_EQ(back.blkClipInfo.ClipstreamType, 1);
  ASSERT_EQ(back.blkSequenceInfo.Count(), 1);
  EXPECT_EQ(back.blkSequenceInfo.GetItem(0)->PCR_PID, 0x1011);
  EXPECT_EQ(back.blkSequenceInfo.GetItem(0)->PresentationEndTime, 63000u + 180000);
  EXPECT_EQ(back.blkProgramInfo.ProgramMapPID, 0x100);
  ASSERT_EQ(back.blkProgramInfo.Count(), 2);
  const auto* video = dynamic_cast<TStreamAttributeVideo*>(back.blkProgramInfo.FindStreamByPID(0x1011));
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->VideoFormat, 6);
  EXPECT_EQ(video->AspectRatio, 3);
  const auto* audio = dynamic_cast<TStreamAttributeAudio*>(back.blkProgramInfo.FindStreamByPID(0x1100));
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->AudioLanguageCode, "eng");
  EXPECT_EQ(back.blkProgramInfo.FindStreamByPID(0x1200), nullptr);
  const TStreamPIDEntry* map = back.blkCPI.GetItemByPID(0x1011);
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->EntryPointsCollection.Count(), 3);
  EXPECT_EQ(map->EntryPointsCollection.GetItem(2)->SPNEPStart, 1403u);
  EXPECT_EQ(map->EntryPointsCollection.GetItem(2)->PTSEPStart, (126000 + 180000) & ~0x1FF);
  EXPECT_EQ(map->EntryPointsCollection.GetItem(2)->IEndPositionOffset, 1);

  THdClipInformationFile light;
  TMemoryStream in(bytes);
  ASSERT_EQ(light.Load(in, false), EHdError::hdOK);
  EXPECT_EQ(light.blkCPI.Count(), 1);
  EXPECT_EQ(light.blkCPI.GetItem(0)->EntryPointsCollection.Count(), 0);
}

// Save, Load, Save gives the same bytes, also for what the model keeps
// without interpreting it.
TEST(BdClipInf, SaveLoadSaveIsByteIdentical) {
  struct Case {
    const char* what;
    void (*shape)(THdClipInformationFile&);
  } cases[] = {
      {"plain", [](THdClipInformationFile&) {}},
      {"IsCC5",
       [](THdClipInformationFile& c) {
         c.blkClipInfo.IsCC5 = 1;
         c.blkClipInfo.FollowingClipStreamType = 1;
         c.blkClipInfo.FollowingClipInformationFileName = "00007";
         c.blkClipInfo.FollowingClipCodecIdentifier = "M2TS";
       }},
      {"unknown extension entry",
       [](THdClipInformationFile& c) {
         // ID1 2, ID2 4 (extent start points of a 3D clip): not interpreted.
         const Bytes block = {0, 0, 0, 28, 0, 0, 0, 24, 0, 0, 0, 1, 0, 2, 0, 4, 0, 0, 0, 24, 0, 0, 0, 8,
                              0, 0, 0, 4, 0, 0, 0, 1};
         TMemoryStream in(block);
         ASSERT_EQ(c.ClipInfoExtensionData.read(in), EHdErrors{EHdError::hdOK});
         ASSERT_EQ(c.ClipInfoExtensionData.Blob().Count(), 32);
       }},
      {"CLEX block",
       [](THdClipInformationFile& c) {
         c.ClipInfoExtensionData.ExtDataEntries.AddInit(0x1000, 0x0100, 0, 0);
         TblkClipInfoExtensionData& b = *c.ClipInfoExtensionData.blkClipInfoExtensionData.Add();
         b.blkClipInfoExt.Blob.fromByteArray(Bytes{1, 2, 3});
         TblkStreamCodingInfoExt& s = *b.blkProgramInfoExt.Add()->StreamCodingInfoExts.Add();
         s.StreamPID = 0x1011;
         s.streamCodingType = tsstVideoH264;
         s.ProfileIDC = 100;
       }},
      {"unknown coding type",
       [](THdClipInformationFile& c) {
         // A private stream whose code has no tag: kept with its own bytes.
         TblkStreamCodingInfo& s = *c.blkProgramInfo.add();
         s.StreamPID = 0x1800;
         s.FCodingType = 0x42;
         s.streamCodingType = stream_tag_of_coding_type(0x42);
         auto raw = std::make_unique<TStreamAttributeUK>();
         raw->Blob().fromByteArray(Bytes{9, 8, 7, 6, 5});
         s.blkStreamCodingType = std::move(raw);
       }},
      {"stream without attributes",
       [](THdClipInformationFile& c) { c.blkProgramInfo.add()->StreamPID = 0x1801; }},
      {"clip marks and text-subtitle fonts",
       [](THdClipInformationFile& c) {
         c.blkClipMark.Blob.fromByteArray(Bytes{0, 1, 2, 3, 4});
         c.blkClipInfo.ApplicationType = 6;
         c.blkClipInfo.TrailingBytes.fromByteArray(Bytes{0, 1, '0', '0', '0', '0', '1', 0});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    THdClipInformationFile clip;
    fill_clip(clip);
    c.shape(clip);
    const Bytes first = saved(clip);
    THdClipInformationFile back;
    ASSERT_EQ(load(back, first), EHdError::hdOK);
    EXPECT_EQ(saved(back), first);
    THdClipInformationFile copy;
    back.AssignTo(copy);
    EXPECT_EQ(saved(copy), first) << "a copy writes the same file";
  }
}

TEST(BdClipInf, HevcAttributesKeepTheirDynamicRangeBytes) {
  THdClipInformationFile clip;
  fill_clip(clip);
  Bytes bytes = saved(clip);
  const uint32_t program = be32(bytes, 12);
  // Video attributes of an HEVC stream: format 2160p, 23.976, 16:9 with the
  // dynamic range (HDR10) and colour space (BT.2020) behind them.
  bytes[program + 14 + 3] = 0x24;
  bytes[program + 14 + 4] = 0x81;
  bytes[program + 14 + 5] = 0x31;
  bytes[program + 14 + 6] = 0x22;
  THdClipInformationFile back;
  ASSERT_EQ(load(back, bytes), EHdError::hdOK);
  EXPECT_EQ(back.blkProgramInfo.GetItem(0)->streamCodingType, tsstVideoHevc);
  EXPECT_EQ(saved(back), bytes);
}

TEST(BdClipInf, DamagedFiles) {
  THdClipInformationFile clip;
  fill_clip(clip);
  const Bytes good = saved(clip);
  const auto result_of = [](const Bytes& bytes) {
    THdClipInformationFile f;
    return load(f, bytes);
  };
  EXPECT_EQ(result_of(Bytes(good.begin(), good.begin() + 23)), EHdError::hdClipInfFileError);
  Bytes other = good;
  other[0] = 'X';
  EXPECT_EQ(result_of(other), EHdError::hdClipInfFileTypeIndicatorError);

  Bytes far(1000, 0);
  std::copy(good.begin(), good.begin() + 8, far.begin());
  far[8] = far[9] = far[10] = far[11] = 0xFF;  // sequence info at 2^32 - 1
  EXPECT_EQ(result_of(far), EHdError::hdFileErrorRead);

  Bytes longer = good;
  longer[be32(good, 12) + 1] = 0x10;  // program info longer than the file
  EXPECT_EQ(result_of(longer), EHdError::hdFileErrorRead);

  // The second stream of the program info cut off by the end of the file.
  const uint32_t program = be32(good, 12);
  Bytes cut(good.begin(), good.begin() + program + 14 + 24 + 10);
  put32(cut, program, static_cast<uint32_t>(cut.size() - program - 4));  // a block length the file holds
  put32(cut, 16, 0);  // no CPI
  put32(cut, 20, 0);  // no clip marks
  EXPECT_EQ(result_of(cut), EHdError::hdFileErrorRead);

  Bytes header(good.begin(), good.begin() + 24);
  try {
    result_of(header);
    FAIL() << "the fifth start address lies beyond the file";
  } catch (const EReadError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Read error at position 24(0x00000018): extension data start address", 0),
              0u)
        << e.what();
  }
}

TEST(BdClipInf, Probe) {
  struct Row {
    const char* bytes;
    bool is_clip;
  } rows[] = {{"HDMV0200", true}, {"HDMV0100", true}, {"HDMV020A", false}, {"MPLS0200", false}, {"HDMV02", false}};
  for (const Row& r : rows) {
    const std::string text = r.bytes;
    TMemoryStream s(Bytes(text.begin(), text.end()));
    EXPECT_EQ(THdClipInformationFile::probe(s), r.is_clip) << r.bytes;
  }
  EXPECT_FALSE(THdClipInformationFile::probe("/nonexistent/00000.clpi"));
}

// A structure on disk whose folders are not in the usual letter case.
class BdClipInfFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qel_bd_clpi_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ + "/BDMV/stream");
    std::ofstream(root_ + "/BDMV/stream/00001.M2TS") << std::string(6144, 'x');
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string root_;
};

TEST_F(BdClipInfFiles, SaveThenLoadFindsTheStream) {
  THdClipInformationFile clip;
  fill_clip(clip);
  const std::string path = root_ + "/BDMV/CLIPINF/00001.clpi";
  ASSERT_EQ(clip.save(path), EHdError::hdOK);
  THdClipInformationFile back;
  ASSERT_TRUE(THdClipInformationFile::probe(path));
  ASSERT_EQ(back.Load(path, true), EHdError::hdOK);
  EXPECT_EQ(back.ClipInfFileName, "00001");
  EXPECT_EQ(back.SourceM2TSLocation, root_ + "/BDMV/stream/00001.M2TS");
  EXPECT_EQ(back.OriginalStructurePath, root_ + "/BDMV/index.bdmv");
  EXPECT_EQ(back.FileSize(), 6144);
  EXPECT_EQ(back.strFileSize(), "6 KB");
  THdClipInformationFile later;
  later.SourceM2TSLocation = back.SourceM2TSLocation;
  EXPECT_EQ(later.FileSize(), 6144) << "from the folder entry on first use";

  std::ifstream in(path, std::ios::binary);
  const Bytes on_disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(on_disk, saved(back));

  // A cut file: the read error names the file and the field.
  const std::string cut = root_ + "/BDMV/CLIPINF/00001.clpi";
  std::ofstream(cut, std::ios::binary | std::ios::trunc) << "HDMV0200" << std::string(33, '\0');
  try {
    THdClipInformationFile().Load(cut, true);
    FAIL() << "a file cut inside the clip info raises";
  } catch (const EReadError& e) {
    EXPECT_EQ(std::string(e.what()), "Read error at position 40(0x00000028): " + cut +
                                         ": clip info length needs 4 bytes, only 1 left");
  }

  EXPECT_EQ(THdClipInformationFile().Load(root_ + "/BDMV/CLIPINF/00009.clpi", true), EHdError::hdClipInfFileError);
  ASSERT_EQ(clip.save(root_ + "/BDMV/CLIPINF/00002.clpi"), EHdError::hdOK);
  EXPECT_EQ(THdClipInformationFile().Load(root_ + "/BDMV/CLIPINF/00002.clpi", true), EHdError::hdM2TSFileError);
}

// A structure stand-in: 3D with one stereoscopic clip.
class TFakeStructure : public IHdStructureOwner {
 public:
  E3dState Is3D() const override { return state; }
  E3dState Set3DState(const std::string& path) override {
    asked = path;
    state = E3dState::tdYes;
    list.Add("00001");
    return state;
  }
  const TStringList& ThreeDFileList() const override { return list; }

  E3dState state = E3dState::tdUK;
  TStringList list;
  std::string asked;
};

TEST(BdClipInfCollection, OwnerDecidesTheThreeDState) {
  TFakeStructure structure;
  THDClipInfCollection clips(&structure);
  EXPECT_EQ(clips.Is3D(), E3dState::tdUK);
  THdClipInformationFile& first = *clips.add();
  fill_clip(first);
  first.SourceM2TSLocation = "/disc/BDMV/STREAM/00001.m2ts";
  const Bytes bytes = saved(first);
  ASSERT_EQ(load(first, bytes), EHdError::hdOK);
  EXPECT_EQ(structure.asked, "/disc/BDMV/CLIPINF/00001.clpi");
  EXPECT_TRUE(first.Is3D);
  EXPECT_EQ(clips.Is3D(), E3dState::tdYes);
  THdClipInformationFile& second = *clips.add();
  second.ClipInfFileName = "00002";
  ASSERT_EQ(load(second, bytes), EHdError::hdOK);
  EXPECT_FALSE(second.Is3D) << "not in the structure's list";

  EXPECT_EQ(clips.FindByClipInfFileName("00002"), &second);
  EXPECT_EQ(clips.FindByClipInfFileName("0000"), nullptr);
  EXPECT_EQ(clips.FindByLocation("/disc/BDMV/STREAM/00001.m2ts"), &first);
  EXPECT_EQ(clips.FindByLocation("/disc/bdmv/stream/00001.m2ts"), nullptr);

  THDClipInfCollection copy;
  copy.Assign(clips);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.GetItem(0)->SourceM2TSLocation, first.SourceM2TSLocation);
  EXPECT_EQ(saved(*copy.GetItem(1)), saved(second));

  THdClipInformationFile standalone;
  ASSERT_EQ(load(standalone, bytes), EHdError::hdOK);
  EXPECT_FALSE(standalone.Is3D);
  TSTCSequence other;
  EXPECT_THROW(first.AssignTo(other), EConvertError);
}

TEST(BdClipInf, Dump) {
  THdClipInformationFile clip;
  fill_clip(clip);
  TStringList lines;
  clip.ToStringList(lines);
  const std::vector<std::string> text = lines.Lines();
  for (const char* expected :
       {"File : 00001", "TypeIndicator : HDMV", "TypeIndicator2 : 0200", "blkClipInf", "TSRecordingRate : 0x5B8D80(6000000)",
        "blkSequenceInfo", "PresentationStartTime : 63000 1.4000s (00:00:01.400)", "Duration : 180000 4.0000s (00:00:04.000)",
        "StreamPID : 0x1011(4113)", "StreamCodingType : H.264(1B)", "AudioLanguageCode        : eng", "blkCPI",
        "Entry point : 3/3", "blkClipMark", "ClipInfoExtensionData"})
    EXPECT_NE(std::find(text.begin(), text.end(), expected), text.end()) << expected;
}

}  // namespace
}  // namespace qel
