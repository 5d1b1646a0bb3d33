// The VIDEO_TS set: loading, saving and repairing the dvdauthor fixture with
// lsdvd as the judge, the sector bookkeeping of a set built by hand, and the
// layer-break candidates.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <string>
#include <vector>

#include "core/rtl_exceptions.h"
#include "core/rtl_stream.h"
#include "os/iostream_classes.h"
#include "dvd/dvdvideo_ifo.h"
#include "dvd_fixture.h"
#include "dvd_temp_folder.h"
#include "dvd_test_tools.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using test::raised;

std::string fixture_video_ts() { return test::dvd_fixture_folder() + "/VIDEO_TS/"; }

const std::string& fixture_report() {
  static const std::string report = test::lsdvd_report(test::dvd_fixture_folder());
  return report;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

bool files_equal(const std::string& a, const std::string& b) {
  return test::read_file_bytes(a) == test::read_file_bytes(b);
}

void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t{b.at(at)} << 24 | uint32_t{b.at(at + 1)} << 16 | uint32_t{b.at(at + 2)} << 8 | b.at(at + 3);
}

// ---------------------------------------------------------------------------
// The fixture

TEST(DvdIfoSet, FixtureLoadsWithoutProblems) {
  TDVDVideoIfoSet set;
  set.SetPath(fixture_video_ts());
  ASSERT_TRUE(set.LoadDVD());
  EXPECT_EQ(set.titleset_count(), 2);
  EXPECT_TRUE(set.Loaded());
  EXPECT_FALSE(set.broken());
  EXPECT_FALSE(set.need_fix());
  // Sizes in sectors as dvdauthor laid them out (ls -l of the fixture / 2048).
  struct Expected {
    uint32_t ifo, menu_vob, title_vobs, first;
  };
  const Expected expected[] = {{6, 141, 0, 0}, {9, 70, 289, 153}, {6, 0, 139, 530}};
  for (int i = 0; i <= 2; ++i) {
    SCOPED_TRACE(i);
    TIFO* ifo = set.IFO(i);
    ASSERT_NE(ifo, nullptr);
    EXPECT_TRUE(ifo->IsValid());
    EXPECT_EQ(joined(ifo->comments()), "");
    EXPECT_EQ(set.IfoSize(i), expected[i].ifo);
    EXPECT_EQ(set.MenuVobSize(i), expected[i].menu_vob);
    EXPECT_EQ(set.TitleVobSize(i), expected[i].title_vobs);
    EXPECT_EQ(set.FirstSectorOfVTS(i), expected[i].first);
  }
  EXPECT_EQ(set.IFO(2)->VMG(), set.IFO(0));
  EXPECT_EQ(set.IFO(2)->FQPath(), fixture_video_ts() + "VTS_02_0.IFO");
  EXPECT_EQ(set.IFO(2)->infos().FirstSectorFromVMG, 530u);
  EXPECT_EQ(set.IFO(1)->current_infos().VMGRefCount, 1u);
  EXPECT_EQ(set.IFO(2)->current_infos().VMGRefCount, 2u);
  EXPECT_EQ(set.total_sector_size(), 2u * 6 + 141 + 2 * 9 + 70 + 289 + 2 * 6 + 139);
  EXPECT_EQ(set.LastSectorOfVTS(2), 530u + 12 + 139 - 1);
}

TEST(DvdIfoSet, NamesAreFoundIgnoringLetterCase) {
  test::TempFolder folder;
  const std::string video_ts = test::copy_fixture_video_ts(folder);
  for (const auto& entry : fs::directory_iterator(video_ts)) {
    std::string name = entry.path().filename().string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    fs::rename(entry.path(), entry.path().parent_path() / name);
  }
  TDVDVideoIfoSet set;
  set.SetPath(video_ts);
  ASSERT_TRUE(set.LoadDVD());
  EXPECT_FALSE(set.need_fix());
  EXPECT_EQ(set.MenuVobSize(1), 70u);
  EXPECT_EQ(set.TitleVobSize(2), 139u);
  // Saving replaces the lower-case files instead of adding upper-case ones.
  ASSERT_TRUE(set.Save());
  EXPECT_FALSE(fs::exists(video_ts + "VTS_01_0.IFO"));
  EXPECT_TRUE(files_equal(video_ts + "vts_01_0.ifo", video_ts + "vts_01_0.bup"));
  EXPECT_EQ(test::lsdvd_report(folder.path()), fixture_report());
}

TEST(DvdIfoSet, SavedCopyGivesTheSameDiscToLsdvd) {
  test::TempFolder folder;
  const std::string video_ts = test::copy_fixture_video_ts(folder);
  TDVDVideoIfoSet set;
  set.SetPath(video_ts);
  ASSERT_TRUE(set.LoadDVD());
  ASSERT_TRUE(set.Save());
  for (int i = 0; i <= 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(joined(set.IFO(i)->comments()), "");
    EXPECT_TRUE(files_equal(video_ts + dvd_ifo_file_name(i), video_ts + dvd_bup_file_name(i)));
    test::run_command("cmp '" + video_ts + dvd_ifo_file_name(i) + "' '" + video_ts + dvd_bup_file_name(i) + "'");
  }
  EXPECT_EQ(test::lsdvd_report(folder.path()), fixture_report());
  EXPECT_NE(test::run_command("lsdvd -x -Ox '" + folder.path() + "' 2>/dev/null").find("<provider_id>Qel</provider_id>"),
            std::string::npos);
  // No temporary file is left behind.
  for (const auto& entry : fs::directory_iterator(video_ts))
    EXPECT_EQ(entry.path().extension().string().find(".part"), std::string::npos) << entry.path();

  // What was saved loads again as a sound set with the same layout.
  TDVDVideoIfoSet again;
  again.SetPath(video_ts);
  ASSERT_TRUE(again.LoadDVD());
  EXPECT_FALSE(again.need_fix());
  for (int i = 0; i <= 2; ++i) {
    EXPECT_EQ(again.IfoSize(i), set.IfoSize(i));
    EXPECT_EQ(again.FirstSectorOfVTS(i), set.FirstSectorOfVTS(i));
  }
}

TEST(DvdIfoSet, TruncatedIfoFallsBackToTheBupAndIsRegenerated) {
  test::TempFolder folder;
  const std::string video_ts = test::copy_fixture_video_ts(folder);
  fs::resize_file(video_ts + "VTS_01_0.IFO", 4096);
  TDVDVideoIfoSet set;
  set.SetPath(video_ts);
  ASSERT_TRUE(set.LoadDVD());
  TIFO* vts = set.IFO(1);
  EXPECT_TRUE(vts->current_infos().Problems.contains(EIFOProblem::IFO_INVALID));
  EXPECT_FALSE(vts->current_infos().Problems.contains(EIFOProblem::BUP_INVALID));
  EXPECT_EQ(vts->current_infos().loaded_file_kind(), 3);
  EXPECT_EQ(joined(vts->comments()), video_ts + "VTS_01_0.IFO: file is truncated (14336 bytes missing)\n");
  EXPECT_TRUE(set.need_fix());
  EXPECT_FALSE(set.broken());

  ASSERT_TRUE(vts->repair());
  EXPECT_EQ(vts->comments().back(), "IFO file regenerated");
  EXPECT_TRUE(vts->current_infos().Problems.empty());
  ASSERT_TRUE(vts->SaveToFile("VTS_01_0.IFO", false));
  EXPECT_EQ(fs::file_size(video_ts + "VTS_01_0.IFO"), fs::file_size(video_ts + "VTS_01_0.BUP"));
  EXPECT_EQ(test::lsdvd_report(folder.path()), fixture_report());
}

TEST(DvdIfoSet, IfoAndBupBothDamagedMakeABrokenSet) {
  test::TempFolder folder;
  const std::string video_ts = test::copy_fixture_video_ts(folder);
  fs::resize_file(video_ts + "VTS_02_0.IFO", 100);
  fs::remove(video_ts + "VTS_02_0.BUP");
  TDVDVideoIfoSet set;
  set.SetPath(video_ts);
  EXPECT_FALSE(set.LoadDVD());
  EXPECT_TRUE(set.broken());
  TIFO* vts = set.IFO(2);
  ASSERT_NE(vts, nullptr);
  EXPECT_TRUE(vts->current_infos().Problems.contains(EIFOProblem::IFO_INVALID));
  EXPECT_TRUE(vts->current_infos().Problems.contains(EIFOProblem::BUP_INVALID));
  EXPECT_FALSE(vts->repair());
  EXPECT_EQ(vts->comments().back(), "IFO and BUP files are invalid, they cannot be regenerated.");
  // The title set's VOB is still counted, so the next one starts after it.
  EXPECT_EQ(set.TitleVobSize(2), 139u);
}

TEST(DvdIfoSet, TitleOfAMissingTitleSetIsABadReferenceThatRepairRemoves) {
  struct Case {
    uint8_t title_set;
  };
  for (const Case c : {Case{3}, Case{150}, Case{0}}) {
    SCOPED_TRACE(static_cast<int>(c.title_set));
    test::TempFolder folder;
    const std::string video_ts = test::copy_fixture_video_ts(folder);
    // The third title (the last one) names another title set.
    Bytes vmg = test::read_file_bytes(video_ts + "VIDEO_TS.IFO");
    const size_t titles = 2048 * size_t{be32(vmg, 196)};
    vmg.at(titles + 8 + 2 * 12 + 6) = c.title_set;
    write_bytes(video_ts + "VIDEO_TS.IFO", vmg);
    write_bytes(video_ts + "VIDEO_TS.BUP", vmg);

    TDVDVideoIfoSet set;
    set.SetPath(video_ts);
    ASSERT_TRUE(set.LoadDVD());
    EXPECT_EQ(set.titleset_count(), 2);
    TIFO* manager = set.IFO(0);
    EXPECT_TRUE(manager->current_infos().Problems.contains(EIFOProblem::BAD_TITLESET_REF));
    EXPECT_EQ(set.IFO(2)->current_infos().VMGRefCount, 1u);
    ASSERT_TRUE(manager->repair());
    EXPECT_EQ(manager->comments().back(), "1 references of invalid titleset removed");
    EXPECT_EQ(manager->VMG_PTT_SRPT().Count(), 2);
    EXPECT_TRUE(manager->current_infos().Problems.empty());
  }
}

TEST(DvdIfoSet, WrongTitleSetStartIsFixedByRepair) {
  test::TempFolder folder;
  const std::string video_ts = test::copy_fixture_video_ts(folder);
  Bytes vmg = test::read_file_bytes(video_ts + "VIDEO_TS.IFO");
  const size_t titles = 2048 * size_t{be32(vmg, 196)};
  vmg.at(titles + 8 + 12 + 11) = 99;  // title 2: VTS 2 at sector 99
  write_bytes(video_ts + "VIDEO_TS.IFO", vmg);
  write_bytes(video_ts + "VIDEO_TS.BUP", vmg);
  TDVDVideoIfoSet set;
  set.SetPath(video_ts);
  ASSERT_TRUE(set.LoadDVD());
  TIFO* manager = set.IFO(0);
  EXPECT_TRUE(manager->current_infos().Problems.contains(EIFOProblem::BAD_TITLESET_POS));
  ASSERT_TRUE(manager->repair());
  EXPECT_EQ(manager->comments().back(), "1/3 start of titleset pointer(s) fixed");
  EXPECT_EQ(manager->VMG_PTT_SRPT()[1].video_title_set_starting_sector, 530u);
}

// A set whose files come from memory, as the burning engine's set reads them
// out of a disc image: every read goes through the two virtual accesses.
class MemorySet : public TDVDVideoIfoSet {
 public:
  std::map<std::string, Bytes> files;  // by full path
  std::vector<std::string> opened;

  bool GetReadStream(const std::string& file_name, std::shared_ptr<IStreamWrapper>& stream) override {
    opened.push_back(file_name);
    const auto found = files.find(file_name);
    if (found == files.end()) return false;
    stream = std::make_shared<TQelIStream>(std::make_unique<TMemoryStream>(found->second));
    return true;
  }
  int64_t GetByteSize(const std::string& file_name) override {
    const auto found = files.find(file_name);
    return found == files.end() ? 0 : static_cast<int64_t>(found->second.size());
  }
  // The image's folder keeps its own spelling.
  void PathChanged(std::string& path) override { path = "/image" + path; }
};

TEST(DvdIfoSet, FilesAreReadThroughTheSetsOwnAccess) {
  MemorySet set;
  set.SetPath("/VIDEO_TS");
  EXPECT_EQ(set.Path(), "/image/VIDEO_TS/");
  for (const auto& entry : fs::directory_iterator(fixture_video_ts())) {
    const std::string name = entry.path().filename().string();
    // VOBs only need their size here.
    set.files[set.Path() + name] =
        name.ends_with(".VOB") ? Bytes(fs::file_size(entry.path())) : test::read_file_bytes(entry.path().string());
  }
  ASSERT_TRUE(set.LoadDVD());
  EXPECT_FALSE(set.need_fix());
  EXPECT_EQ(set.TitleVobSize(1), 289u);
  EXPECT_EQ(set.FirstSectorOfVTS(2), 530u);
  EXPECT_EQ(set.IFO(2)->current_infos().LoadedFilePath, "/image/VIDEO_TS/VTS_02_0.IFO");
  for (const std::string& name : set.opened) EXPECT_EQ(name.rfind("/image/VIDEO_TS/", 0), 0u) << name;
  // The backup copies were compared through the same access.
  EXPECT_NE(std::find(set.opened.begin(), set.opened.end(), "/image/VIDEO_TS/VTS_01_0.BUP"), set.opened.end());
}

// ---------------------------------------------------------------------------
// Sets built by hand

// A title set with one title chain of one program and one cell.
void add_title(TIFO& title_set) {
  TPGC& pgc = title_set.title_program_chain().new_PGC();
  pgc.SetNumberOfPrograms(1);
  pgc.programs()[0].entry_cell_number = 1;
  pgc.SetNumberOfCells(1);
  pgc.cells()[0].vob_id = 1;
  pgc.cells()[0].cell_id = 1;
  title_set.title_and_chapter_table().new_ptt().AddChapter(1, 1);
}

TEST(DvdIfoSet, SaveLaysTheTitleSetsOutBehindTheVideoManager) {
  test::TempFolder folder;
  TDVDVideoIfoSet set;
  set.SetPath(folder.path() + "/VIDEO_TS");
  EXPECT_EQ(set.Path(), folder.path() + "/VIDEO_TS/");
  set.ClaimIFO(0, true);
  for (int s = 1; s <= 2; ++s) add_title(*set.ClaimIFO(s, true));
  // Title sets of 10 000 and 20 000 sectors: IFO and BUP of 3 sectors each
  // (header, titles and chapters, title chains), the rest title VOBs.
  set.SetTitleVobSize(1, 10000 - 6);
  set.SetTitleVobSize(2, 20000 - 6);
  ASSERT_TRUE(set.Save());
  const uint32_t manager = 2 * set.IfoSize(0);
  EXPECT_EQ(set.IfoSize(1), 3u);
  EXPECT_EQ(set.FirstSectorOfVTS(1), manager);
  EXPECT_EQ(set.FirstSectorOfVTS(2), manager + 10000);
  EXPECT_EQ(set.total_sector_size(), manager + 30000);

  TIFO reread;
  ASSERT_TRUE(reread.LoadFromFile(folder.path() + "/VIDEO_TS/VIDEO_TS.IFO")) << joined(reread.comments());
  const TVMGTitlesTable& titles = reread.VMG_PTT_SRPT();
  ASSERT_EQ(titles.Count(), 2);
  EXPECT_EQ(titles[0].video_title_set_starting_sector, manager);
  EXPECT_EQ(titles[1].video_title_set_starting_sector, manager + 10000);
  EXPECT_EQ(titles[1].video_title_set_number, 2);
  EXPECT_EQ(titles[1].title_number_within_vts, 1);
  EXPECT_EQ(titles[1].number_of_chapters, 1);
  EXPECT_EQ(reread.vts_attributes_table().Count(), 2);
  EXPECT_EQ(reread.header().number_of_title_set, 2);
  EXPECT_TRUE(files_equal(folder.path() + "/VIDEO_TS/VTS_02_0.IFO", folder.path() + "/VIDEO_TS/VTS_02_0.BUP"));
}

TEST(DvdIfoSet, SaveRefusesATitleSetWithoutItsVobSize) {
  test::TempFolder folder;
  TDVDVideoIfoSet set;
  set.SetPath(folder.path());
  set.ClaimIFO(0, true);
  add_title(*set.ClaimIFO(1, true));
  EXPECT_EQ(raised([&] { set.Save(); }), "Titleset 1 doesn't have the required VOB size set");
  EXPECT_EQ(set.IFO(1)->comments().back(), "Mandatory TITLE VOB(s) referenced in PGCs are missing");
  EXPECT_FALSE(fs::exists(folder.path() + "/VIDEO_TS.IFO"));

  TDVDVideoIfoSet empty;
  EXPECT_FALSE(empty.Save());
}

TEST(DvdIfoSet, ChapterCountsComeFromTheTitleTableOrThePrograms) {
  TDVDVideoIfoSet set;
  set.ClaimIFO(0, true);
  TIFO& title_set = *set.ClaimIFO(1, true);
  add_title(title_set);
  title_set.title_and_chapter_table()[0].AddChapter(1, 2);
  // A second chain without an entry in the title-and-chapter table.
  TPGC& extra = title_set.title_program_chain().new_PGC();
  extra.SetNumberOfPrograms(4);
  extra.commands().AddPost(cmd_jump_tt(1));
  set.BuildPTT();
  const TVMGTitlesTable& titles = set.IFO(0)->VMG_PTT_SRPT();
  ASSERT_EQ(titles.Count(), 2);
  EXPECT_EQ(titles[0].number_of_chapters, 2);
  EXPECT_TRUE(titles[0].jump_link_call_commands.empty());
  EXPECT_EQ(titles[1].number_of_chapters, 4);
  EXPECT_EQ(titles[1].title_number_within_vts, 2);
  EXPECT_TRUE(titles[1].jump_link_call_commands.contains(EDVDJumpLinkCall::jump_link_call_in_prepost));
}

TEST(DvdIfoSet, SlotsAndNeutralValues) {
  TDVDVideoIfoSet set;
  EXPECT_EQ(set.IfoSize(150), 0xFFFFFFFFu);
  EXPECT_EQ(set.IfoSize(3), 0xFFFFFFFFu);
  EXPECT_EQ(set.LastSectorOfVTS(3), 0u);
  EXPECT_EQ(set.FirstSectorOfVTS(3), 0xFFFFFFFFu);
  EXPECT_EQ(set.MenuVobSize(150), 0u);
  EXPECT_EQ(raised([&] { set.ClaimIFO(100, true); }), "IFO range is [0..99].");
  EXPECT_EQ(raised([&] { set.IFO(100); }), "IFO range is [0..99].");
  EXPECT_EQ(set.ClaimIFO(5, false), nullptr);
  TIFO* vts = set.ClaimIFO(5, true);
  EXPECT_EQ(set.titleset_count(), 5);
  EXPECT_EQ(set.IndexOf(vts), 5);
  EXPECT_EQ(vts->ts_index(), 5);
  EXPECT_EQ(vts->header().ifo_type, EIfoType::ifotype_vts);
  EXPECT_EQ(vts->FileName(), "VTS_05_0.IFO");
  EXPECT_TRUE(set.broken());  // slots 0 to 4 are empty
  set.Clear();
  EXPECT_EQ(set.IFO(5), nullptr);
  EXPECT_EQ(set.titleset_count(), 5);
}

TEST(DvdIfoSet, LoadingAnotherFolderForgetsTheEarlierTitleSetCount) {
  TDVDVideoIfoSet set;
  set.ClaimIFO(7, true);
  set.SetPath(fixture_video_ts());
  ASSERT_TRUE(set.LoadDVD());
  EXPECT_EQ(set.titleset_count(), 2);
  EXPECT_EQ(set.IFO(7), nullptr);
}

// A write that fails half way (the file-size limit of the process) leaves the
// files of the set as they were: the bytes go to a temporary file first.
TEST(DvdIfoSet, FailedWriteLeavesTheOldFilesIntact) {
  test::TempFolder folder;
  const std::string video_ts = test::copy_fixture_video_ts(folder);
  TDVDVideoIfoSet set;
  set.SetPath(video_ts);
  ASSERT_TRUE(set.LoadDVD());
  const Bytes before = test::read_file_bytes(video_ts + "VTS_01_0.IFO");

  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit limit = old_limit;
  limit.rlim_cur = 14000;  // VIDEO_TS.IFO (12 288 bytes) fits, VTS_01_0.IFO (18 432) does not
  setrlimit(RLIMIT_FSIZE, &limit);
  const bool saved = set.Save();
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_FALSE(saved);
  EXPECT_EQ(test::read_file_bytes(video_ts + "VTS_01_0.IFO"), before);
  EXPECT_FALSE(fs::exists(video_ts + "VTS_01_0.IFO.part"));
  EXPECT_EQ(test::lsdvd_report(folder.path()), fixture_report());
}

// ---------------------------------------------------------------------------
// Layer-break candidates

// A video manager and one PAL title set of 1000 title VOB sectors whose title
// chains have cells starting at the given VOBU sectors (relative to the title
// VOB), each cell one second long, with the given VOBU address map.
struct LayerBreakSet {
  TDVDVideoIfoSet set;
  int64_t base = 0;  // absolute sector of the title VOB's sector 0

  LayerBreakSet(const std::vector<std::vector<uint32_t>>& chains, const std::vector<uint32_t>& vobus) {
    set.ClaimIFO(0, true);
    TIFO& title_set = *set.ClaimIFO(1, true);
    title_set.title_attributes().VideoFrameRate()->SetFrameRate(25);
    for (const std::vector<uint32_t>& starts : chains) {
      TPGC& pgc = title_set.title_program_chain().new_PGC();
      pgc.SetNumberOfPrograms(1);
      pgc.programs()[0].entry_cell_number = 1;
      pgc.SetNumberOfCells(static_cast<int>(starts.size()));
      for (size_t i = 0; i < starts.size(); ++i) {
        TPGCCellInformationEntry& cell = pgc.cells()[i];
        cell.first_vobu_start_sector = starts[i];
        cell.last_vobu_end_sector = i + 1 < starts.size() ? starts[i + 1] - 1 : 999;
        EXPECT_TRUE(cell.playback_time.encode(0, 0, 1, 0));
      }
    }
    title_set.title_and_chapter_table().new_ptt().AddChapter(1, 1);
    for (uint32_t vobu : vobus) title_set.title_vobu_address_map().Add(vobu);
    title_set.SetVOBSize(0, 1000);
    uint32_t next = 0;
    EXPECT_TRUE(set.IFO(0)->BuildSaveInfos(next));
    EXPECT_TRUE(title_set.BuildSaveInfos(next));
    base = set.FirstSectorOfVTS(1) + title_set.header().title_vob;
  }
};

std::vector<uint32_t> every_ten_sectors() {
  std::vector<uint32_t> vobus;
  for (uint32_t s = 0; s < 1000; s += 10) vobus.push_back(s);
  return vobus;
}

TEST(DvdIfoSet, LayerBreakAtCellBoundariesOrderedByVobuPairSize) {
  // A denser VOBU at 600: the pair around it is 15 sectors, the others 20.
  std::vector<uint32_t> vobus = every_ten_sectors();
  vobus.insert(vobus.begin() + 61, 605);
  // The second chain's cell starts where the first chain's second does.
  LayerBreakSet layout({{0, 500, 510, 600, 800}, {500}}, vobus);
  EXPECT_EQ(layout.set.total_sector_size(), 2u * 2 + 2 * 4 + 1000);
  EXPECT_EQ(layout.base, 8);
  std::vector<TLayerBreakEntry> candidates;
  // Data middle 506, first layer up to 700: the cells at 500, 510 and 600 fit.
  ASSERT_TRUE(layout.set.GetLayerBreakCandidate(candidates, 1400));
  ASSERT_EQ(candidates.size(), 3u);
  struct Expected {
    int32_t sector, cell, vobu, prev, size;
    int64_t time;
  };
  const Expected expected[] = {{608, 4, 60, 10, 5, 3 * 90000}, {508, 2, 50, 10, 10, 90000}, {518, 3, 51, 10, 10, 2 * 90000}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(candidates[i].cell_boundary);
    EXPECT_EQ(candidates[i].sector_index, expected[i].sector);
    EXPECT_EQ(candidates[i].Ts_Number, 1);
    EXPECT_EQ(candidates[i].PGC_Number, 1);
    EXPECT_EQ(candidates[i].Cell_number, expected[i].cell);
    EXPECT_EQ(candidates[i].vobu_index, expected[i].vobu);
    EXPECT_EQ(candidates[i].prev_vobu_size, expected[i].prev);
    EXPECT_EQ(candidates[i].this_vobu_size, expected[i].size);
    EXPECT_EQ(candidates[i].playback_time, expected[i].time);
  }
}

TEST(DvdIfoSet, LayerBreakAtVobuBoundariesWhenNoCellFits) {
  LayerBreakSet layout({{0, 800}}, every_ten_sectors());
  std::vector<TLayerBreakEntry> candidates;
  ASSERT_TRUE(layout.set.GetLayerBreakCandidate(candidates, 1400));
  // VOBUs 50 (sector 508) to 69 (sector 698), all pairs of 20 sectors, in order.
  ASSERT_EQ(candidates.size(), 20u);
  for (size_t i = 0; i < candidates.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(candidates[i].cell_boundary);
    EXPECT_EQ(candidates[i].sector_index, 508 + 10 * static_cast<int32_t>(i));
    EXPECT_EQ(candidates[i].Cell_number, 1);
    EXPECT_EQ(candidates[i].vobu_index, 50 + static_cast<int32_t>(i));
    EXPECT_EQ(candidates[i].vobu_pair_size(), 20);
    // PAL VOBUs are counted as 0.48 s each.
    EXPECT_EQ(candidates[i].playback_time, (50 + static_cast<int64_t>(i)) * 43200);
  }
}

TEST(DvdIfoSet, NoLayerBreakWhenTheFirstLayerEndsBeforeTheMiddle) {
  LayerBreakSet layout({{0, 500}}, every_ten_sectors());
  std::vector<TLayerBreakEntry> candidates{TLayerBreakEntry{}};
  EXPECT_FALSE(layout.set.GetLayerBreakCandidate(candidates, 1012));  // half 506 = the middle
  EXPECT_TRUE(candidates.empty());
}

}  // namespace
}  // namespace qel
