#include "bd/ds_model_bdmv_movieobject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bd_test_files.h"
#include "core/rtl_exceptions.h"
#include "os/iostream_classes.h"

namespace qel {
namespace {

using test::be16;
using test::be32;
using test::put_be32;

std::vector<uint8_t> saved(TMovieObjectBDMV& file) {
  TMemoryStream out;
  EXPECT_EQ(file.Save(out), EHdError::hdOK);
  return out.Bytes();
}

// One movie object with two commands ("move gpr 19, 7" and "jump title 1").
void fill_one_object(TMovieObjectBDMV& file) {
  TMovieObject& object = *file.blkMovieObjects.MovieObjects.Add();
  object.TerminalInfo.ResumeIntentionFlag = 1;
  object.NavigationCommand.Move(EBdmvReservedGPR::gprTempVar_1, 7);
  object.NavigationCommand.JumpTitle(1);
}

TEST(BdMovieObjectFile, LayoutOfOneObjectWithTwoCommands) {
  TMovieObjectBDMV file;
  fill_one_object(file);
  const std::vector<uint8_t> bytes = saved(file);
  ASSERT_EQ(bytes.size(), 78u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "MOBJ0200");
  EXPECT_EQ(be32(bytes, 8), 0u);  // no extension data
  EXPECT_EQ(be32(bytes, 40), 34u);
  EXPECT_EQ(be32(bytes, 44), 0u);
  EXPECT_EQ(be16(bytes, 48), 1u);
  EXPECT_EQ(be16(bytes, 50), 0x8000u);  // resume intention only
  EXPECT_EQ(be16(bytes, 52), 2u);
  const TBdmvNavigationCommand& jump = *file.blkMovieObjects.MovieObjects.GetItem(0)->NavigationCommand.GetItem(1);
  EXPECT_EQ(be32(bytes, 66), jump.Command.OpCode());
  EXPECT_EQ(be32(bytes, 70), jump.Dst.lwValue());
  EXPECT_EQ(be32(bytes, 74), jump.Src.lwValue());
}

TEST(BdMovieObjectFile, TerminalInfoWordBothWays) {
  TTerminalInfo info;
  info.ResumeIntentionFlag = 1;
  EXPECT_EQ(info.Word(), 0x8000u);
  info.SetWord(0x6000);
  EXPECT_EQ(info.ResumeIntentionFlag, 0u);
  EXPECT_EQ(info.MenuCallMask, 1u);
  EXPECT_EQ(info.TitleSearchMask, 1u);
  EXPECT_EQ(info.Word(), 0x6000u);
}

TEST(BdMovieObjectFile, SaveLoadSaveKeepsEveryByteAndTheExtensionData) {
  TMovieObjectBDMV file;
  fill_one_object(file);
  TMovieObject& second = *file.blkMovieObjects.MovieObjects.Add();
  second.TerminalInfo.SetWord(0x6000);
  second.NavigationCommand.Add(0x50400001, 0x80000010, 0x00000002);
  file.MovieObjectExtensionData.Blob.fromByteArray(std::vector<uint8_t>{1, 2, 3, 4, 5});
  const std::vector<uint8_t> first = saved(file);
  EXPECT_EQ(file.ExtensionDataStartAddress, first.size() - 9);
  EXPECT_EQ(be32(first, 8), first.size() - 9);
  EXPECT_EQ(be32(first, first.size() - 9), 5u);

  TMemoryStream source(first);
  TMovieObjectBDMV loaded;
  ASSERT_EQ(loaded.Load(source), EHdError::hdOK);
  ASSERT_EQ(loaded.blkMovieObjects.MovieObjects.Count(), 2);
  EXPECT_EQ(loaded.blkMovieObjects.MovieObjects.GetItem(1)->TerminalInfo.MenuCallMask, 1u);
  EXPECT_EQ(loaded.MovieObjectExtensionData.Blob.Count(), 5);
  EXPECT_EQ(saved(loaded), first);

  TMovieObjectBDMV copy;
  copy.Assign(loaded);
  EXPECT_EQ(saved(copy), first);

  // A cleared extension is no longer addressed.
  loaded.MovieObjectExtensionData.Clear();
  const std::vector<uint8_t> without = saved(loaded);
  EXPECT_EQ(be32(without, 8), 0u);
  EXPECT_EQ(without.size(), first.size() - 9);
}

TEST(BdMovieObjectFile, DamagedFilesGiveTheirResult) {
  TMovieObjectBDMV good;
  fill_one_object(good);
  const std::vector<uint8_t> bytes = saved(good);

  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&);
    EHdError expected;
  } cases[] = {
      {"type indicator", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, EHdError::hdMovieObjectFileError},
      {"block longer than the file", [](std::vector<uint8_t>& b) { put_be32(b, 40, 100); }, EHdError::hdFileErrorRead},
      {"extension inside the block",
       [](std::vector<uint8_t>& b) {
         put_be32(b, 8, 44);
         b.resize(44 + 100, 0);
         put_be32(b, 40, 100);
       },
       EHdError::hdFileErrorRead},
      {"commands beyond the file", [](std::vector<uint8_t>& b) { b[53] = 200; }, EHdError::hdFileErrorRead},
      {"extension longer than the file",
       [](std::vector<uint8_t>& b) {
         put_be32(b, 8, 78);
         b.insert(b.end(), {0, 0, 1, 0});
       },
       EHdError::hdFileErrorRead},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> damaged = bytes;
    c.damage(damaged);
    TMemoryStream source(damaged);
    TMovieObjectBDMV file;
    EXPECT_EQ(file.Load(source), c.expected) << c.what;
  }
}

TEST(BdMovieObjectFile, CutFileRaisesAReadErrorNamingTheFile) {
  test::TempFolder folder;
  TMovieObjectBDMV good;
  fill_one_object(good);
  std::vector<uint8_t> bytes = saved(good);
  bytes.resize(20);
  const std::string path = folder / "MovieObject.bdmv";
  test::write_file_bytes(path, bytes);
  TMovieObjectBDMV file;
  try {
    file.Load(path);
    FAIL() << "a file cut inside its header must raise";
  } catch (const EReadError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("movie object reserved bytes"), std::string::npos) << e.what();
  }
  EXPECT_EQ(file.Load(folder / "missing.bdmv"), EHdError::hdMovieObjectFileError);
  // A regular file where the folder should be.
  EXPECT_EQ(good.Save(path + "/MovieObject.bdmv"), EHdError::hdMovieObjectFileError);
}

TEST(BdMovieObjectFile, DumpShowsObjectsAndCommands) {
  TMovieObjectBDMV file;
  fill_one_object(file);
  file.FileName = "/d/BDMV/MovieObject.bdmv";
  TStringList lines;
  file.ToStringList(lines);
  const std::vector<std::string> text = lines.Lines();
  const auto has = [&text](const std::string& line) {
    for (const std::string& l : text)
      if (l == line) return true;
    return false;
  };
  EXPECT_TRUE(has("File                     : /d/BDMV/MovieObject.bdmv"));
  EXPECT_TRUE(has("MovieObject n°0/0"));
  EXPECT_TRUE(has("ResumeIntentionFlag : 1"));
  EXPECT_TRUE(has("NumberOfNavigationCommands : 2"));
  EXPECT_TRUE(has(" NavCom:   1/  1 - " + file.blkMovieObjects.MovieObjects.GetItem(0)->NavigationCommand.GetItem(1)->ToString()));
}

// ------------------------------------------------------------ user-operation mask

std::vector<uint8_t> mask_bytes(const TBdmvUoMask& mask) {
  TMemoryStream out;
  mask.write(out);
  return out.Bytes();
}

TEST(BdUoMask, FlagsAtTheirBits) {
  struct Case {
    uint8_t TBdmvUoMask::*flag;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {&TBdmvUoMask::uoPlayFirstPlay, {0x02, 0, 0, 0, 0, 0, 0, 0}},
      {&TBdmvUoMask::uoPipPGChange, {0, 0, 0, 0, 0x40, 0, 0, 0}},
      {&TBdmvUoMask::uoMenuCall, {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {&TBdmvUoMask::uoAngleChange, {0, 0, 0x01, 0, 0, 0, 0, 0}},
      {&TBdmvUoMask::uoSecondaryAudioChange, {0, 0, 0, 0x01, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    TBdmvUoMask mask;
    mask.*c.flag = 1;
    EXPECT_EQ(mask_bytes(mask), c.bytes);
    TMemoryStream source(c.bytes);
    TBdmvUoMask read;
    read.read(source);
    EXPECT_EQ(read, mask);
  }
  EXPECT_EQ(TBdmvUoMask::DataLength, 8);
}

TEST(BdUoMask, AllOnesSetsEveryFlagAndWritesOnlyTheDefinedBits) {
  const std::vector<uint8_t> ones = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0};
  TMemoryStream source(ones);
  TBdmvUoMask mask;
  mask.read(source);
  EXPECT_EQ(source.GetPosition(), 8);
  TStringList lines;
  mask.ToStringList(lines);
  EXPECT_EQ(lines.Count(), 33);  // the heading and every one of the 32 flags
  EXPECT_EQ(lines.Strings(1), "  uoActivate");
  // Bit 22 and bits 32, 34-63 have no flag.
  EXPECT_EQ(mask_bytes(mask), (std::vector<uint8_t>{0xFF, 0xFF, 0xFD, 0xFF, 0x40, 0, 0, 0}));
  mask.Reset();
  EXPECT_EQ(mask_bytes(mask), std::vector<uint8_t>(8, 0));

  TMemoryStream cut(std::vector<uint8_t>{0xFF, 0xFF});
  EXPECT_THROW(mask.read(cut), EReadError);
}

}  // namespace
}  // namespace qel
