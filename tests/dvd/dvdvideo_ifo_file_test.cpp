// The IFO file model: reading with its size checks and the IFO/BUP fallback,
// damaged table pointers, counts and end addresses, writing, saving and repair.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/rtl_exceptions.h"
#include "core/rtl_stream.h"
#include "dvd/dvdvideo_ifo.h"
#include "dvd_fixture.h"
#include "dvd_temp_folder.h"
#include "os/path_utils.h"
#include "dvd_test_tools.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using test::raised;

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

Bytes fixture_file(const std::string& name) {
  return test::read_file_bytes(test::dvd_fixture_folder() + "/VIDEO_TS/" + name);
}

void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t{b.at(at)} << 24 | uint32_t{b.at(at + 1)} << 16 | uint32_t{b.at(at + 2)} << 8 | b.at(at + 3);
}
void put16(Bytes& b, size_t at, uint16_t v) {
  b.at(at) = static_cast<uint8_t>(v >> 8);
  b.at(at + 1) = static_cast<uint8_t>(v);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  put16(b, at, static_cast<uint16_t>(v >> 16));
  put16(b, at + 2, static_cast<uint16_t>(v));
}

// A title-set file of the given sectors without tables; its header names
// last_sector as its last sector.
Bytes bare_vts(size_t bytes, uint32_t last_sector) {
  Bytes data(bytes, 0);
  const std::string id = "DVDVIDEO-VTS";
  std::copy(id.begin(), id.end(), data.begin());
  put32(data, 28, last_sector);
  return data;
}

// ---------------------------------------------------------------------------
// Sizes

struct LoadedFile {
  test::TempFolder folder;
  std::string path;
  TIFO ifo;
  bool loaded = false;

  LoadedFile(const std::string& name, const Bytes& bytes) : path(folder.path() + "/" + name) {
    write_bytes(path, bytes);
    loaded = ifo.LoadFromFile(path);
  }
  EIFOProblems problems() const { return ifo.current_infos().Problems; }
};

TEST(DvdIfoFile, FileOfTheSizeItsHeaderGivesLoadsWithoutComment) {
  LoadedFile file("VTS_01_0.IFO", bare_vts(10 * 2048, 9));
  EXPECT_TRUE(file.loaded);
  EXPECT_EQ(joined(file.ifo.comments()), "");
  EXPECT_TRUE(file.problems().empty());
  EXPECT_EQ(file.ifo.current_infos().IfoSectorCount, 10u);
  EXPECT_EQ(file.ifo.current_infos().LoadedFilePath, file.path);
  EXPECT_EQ(file.ifo.ts_index(), 1);
}

TEST(DvdIfoFile, LongerFileLoadsWithSizeComments) {
  LoadedFile file("VTS_01_0.IFO", bare_vts(10 * 2048 + 100, 9));
  EXPECT_TRUE(file.loaded);
  EXPECT_EQ(joined(file.ifo.comments()), file.path + ": File Size 20580 is not in a sector boundary\n" + file.path +
                                             ": file is larger than needed (100 bytes)\n");
  EXPECT_EQ(file.problems(), EIFOProblems{EIFOProblem::BAD_IFO_SIZE});
}

TEST(DvdIfoFile, SizeFaultsFailTheReadAndTryTheBackup) {
  struct Case {
    size_t bytes;
    uint32_t last_sector;
    std::string comment;
  };
  const Case cases[] = {
      {16384, 9, "file is truncated (4096 bytes missing)"},
      // 0xFFFFFFFF + 1 sectors: counted in 64 bits, never wrapped to nothing.
      {16384, 0xFFFFFFFF, "file is truncated (8796093005824 bytes missing)"},
      {16385 * 2048, 16384, "file is too big (33556480 bytes)"},
      {20, 0, "Unable to read data stream (SysError: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    test::TempFolder folder;
    const std::string path = folder.path() + "/VTS_01_0.IFO";
    write_bytes(path, bare_vts(64, c.last_sector));
    fs::resize_file(path, c.bytes);
    TIFO ifo;
    EXPECT_FALSE(ifo.LoadFromFile(path));
    ASSERT_EQ(ifo.comments().size(), 1u);  // the missing BUP gives no comment
    EXPECT_EQ(ifo.comments()[0].rfind(path + ": " + c.comment, 0), 0u) << ifo.comments()[0];
    EXPECT_TRUE(ifo.current_infos().Problems.contains(EIFOProblem::IFO_INVALID));
    EXPECT_TRUE(ifo.current_infos().Problems.contains(EIFOProblem::BUP_INVALID));
  }
}

TEST(DvdIfoFile, BackupIsReadWhenTheIfoFails) {
  test::TempFolder folder;
  write_bytes(folder.path() + "/VTS_03_0.IFO", bare_vts(2048, 1));
  write_bytes(folder.path() + "/VTS_03_0.BUP", bare_vts(2048, 0));
  TIFO ifo;
  EXPECT_TRUE(ifo.LoadFromFile(folder.path() + "/VTS_03_0.IFO"));
  EXPECT_EQ(ifo.current_infos().Problems, EIFOProblems{EIFOProblem::IFO_INVALID});
  EXPECT_EQ(ifo.current_infos().loaded_file_kind(), 3);
  EXPECT_EQ(ifo.FileName(), folder.path() + "/VTS_03_0.BUP");
  // A name that is neither .IFO nor .BUP has no backup.
  write_bytes(folder.path() + "/disc.dat", bare_vts(2048, 1));
  TIFO other;
  EXPECT_FALSE(other.LoadFromFile(folder.path() + "/disc.dat"));
  EXPECT_TRUE(other.current_infos().Problems.contains(EIFOProblem::BUP_INVALID));
}

// ---------------------------------------------------------------------------
// Header faults

TEST(DvdIfoFile, VideoManagerInATitleSetSlotIsRefused) {
  TDVDVideoIfoSet set;
  set.SetPath(test::dvd_fixture_folder() + "/VIDEO_TS");
  TIFO* ifo = set.ClaimIFO(2, true);
  EXPECT_FALSE(ifo->LoadFromFile("VIDEO_TS.IFO"));
  EXPECT_EQ(joined(ifo->comments()),
            "VIDEO_TS.IFO: Reading VMG header while expecting to read VTS Header\n"
            "VIDEO_TS.BUP: Reading VMG header while expecting to read VTS Header\n");
  TIFO* manager = set.ClaimIFO(0, true);
  EXPECT_FALSE(manager->LoadFromFile("VTS_01_0.IFO"));
  EXPECT_EQ(manager->comments()[0], "VTS_01_0.IFO: Reading VTS header while expecting to read VMG Header");
}

TEST(DvdIfoFile, UnknownIdentifierIsNotAnIfoFile) {
  Bytes data = bare_vts(2048, 0);
  data[11] = 'T';  // DVDVIDEO-VTT
  LoadedFile file("VTS_01_0.IFO", data);
  EXPECT_FALSE(file.loaded);
  EXPECT_EQ(file.ifo.comments()[0], file.path + ": IFO: " + file.path + " is not an IFO file");
  TIFO ifo;
  TMemoryStream stream(data);
  EXPECT_EQ(raised([&] { ifo.LoadFromStream(stream); }), "IFO: ??? is not an IFO file");
}

TEST(DvdIfoFile, VideoManagerNeedsItsTableOfTitlesInsideTheData) {
  Bytes vmg = fixture_file("VIDEO_TS.IFO");
  put32(vmg, 196, 0);
  TIFO ifo;
  TMemoryStream stream(vmg);
  EXPECT_EQ(raised([&] { ifo.LoadFromStream(stream); }), "Missing mandatory table of titles");
}

// Every damaged pointer, count or end address of the fixture's files raises
// a message that names its table; loading a file turns it into a comment.
struct Damage {
  const char* file;
  const char* what;
  std::function<void(Bytes&)> apply;
  std::string message;
};

size_t table(const Bytes& ifo, size_t pointer) { return 2048 * size_t{be32(ifo, pointer)}; }
// The first language unit of a menu program chain table.
size_t first_unit(const Bytes& ifo, size_t pointer) { return table(ifo, pointer) + be32(ifo, table(ifo, pointer) + 12); }

std::vector<Damage> damages() {
  std::vector<Damage> list;
  auto beyond = [](size_t pointer) { return [pointer](Bytes& b) { put32(b, pointer, static_cast<uint32_t>(b.size() / 2048 + 1)); }; };
  auto at_end = [](size_t pointer) { return [pointer](Bytes& b) { put32(b, pointer, static_cast<uint32_t>(b.size() / 2048)); }; };
  const char* vmg = "VIDEO_TS.IFO";
  const char* vts = "VTS_01_0.IFO";
  const std::string truncated = " data is not available (truncated IFO ?)";
  // Table starts beyond the data.
  list.push_back({vmg, "titles beyond", beyond(196), "Table of titles" + truncated});
  list.push_back({vmg, "menu chains beyond", beyond(200), "Menu program chain table" + truncated});
  list.push_back({vmg, "parental beyond", beyond(204), "Parental management table" + truncated});
  list.push_back({vmg, "attributes beyond", beyond(208), "Copy of VTS attributes table" + truncated});
  list.push_back({vmg, "text beyond", beyond(212), "Text data table" + truncated});
  list.push_back({vmg, "menu cells beyond", beyond(216), "Menu cell address table" + truncated});
  list.push_back({vmg, "menu vobus beyond", beyond(220), "Menu VOBU address map table" + truncated});
  list.push_back({vts, "chapters beyond", beyond(200), "Title and chapters table" + truncated});
  list.push_back({vts, "title chains beyond", beyond(204), "Title program chain table" + truncated});
  list.push_back({vts, "menu chains beyond", beyond(208), "Menu program chain table" + truncated});
  list.push_back({vts, "time map beyond", beyond(212), "Time map table" + truncated});
  list.push_back({vts, "menu cells beyond", beyond(216), "Menu cell address table" + truncated});
  list.push_back({vts, "menu vobus beyond", beyond(220), "Menu Vobu address map table" + truncated});
  list.push_back({vts, "title cells beyond", beyond(224), "Title cell address table" + truncated});
  list.push_back({vts, "title vobus beyond", beyond(228), "title Vobu address map table" + truncated});
  // Table starts at the end of the data: the table's own reader refuses.
  list.push_back({vmg, "titles at end", at_end(196), "Table of titles is incomplete"});
  list.push_back({vmg, "menu chains at end", at_end(200), "Menu program chain table is incomplete"});
  list.push_back({vmg, "parental at end", at_end(204), "Parental Management Table is incomplete"});
  list.push_back({vmg, "attributes at end", at_end(208), "Copy of VTS attributes incomplete"});
  list.push_back({vmg, "text at end", at_end(212), "VMG Text data manager table is incomplete"});
  list.push_back({vts, "chapters at end", at_end(200), "Title and chapter table: Some data is missing"});
  list.push_back({vts, "title chains at end", at_end(204), "PGC List: Some data is missing"});
  list.push_back({vts, "time map at end", at_end(212), "Time map: Some data is missing"});
  list.push_back({vts, "title cells at end", at_end(224), "Cell address table is incomplete"});
  list.push_back({vts, "title vobus at end", at_end(228), "VOBU address map is incomplete"});
  // End addresses past the data.
  auto end_address = [](size_t pointer, size_t field) {
    return [pointer, field](Bytes& b) { put32(b, table(b, pointer) + field, 0xFFFFFF); };
  };
  list.push_back({vmg, "titles end", end_address(196, 4), "Table of titles is incomplete"});
  list.push_back({vmg, "menu chains end", end_address(200, 4), "Menu program chain table is incomplete"});
  list.push_back({vmg, "attributes end", end_address(208, 4), "Copy of VTS attributes incomplete"});
  list.push_back({vmg, "menu cells end", end_address(216, 4), "Cell address table is incomplete"});
  list.push_back({vmg, "menu vobus end", end_address(220, 0), "VOBU address map is incomplete"});
  list.push_back({vts, "chapters end", end_address(200, 4), "Title and chapter table: Some data is missing"});
  list.push_back({vts, "title chains end", end_address(204, 4), "PGC List: Some data is missing"});
  list.push_back({vts, "time map end", end_address(212, 4), "Time map: Some data is missing"});
  list.push_back({vts, "title cells end", end_address(224, 4), "Cell address table is incomplete"});
  list.push_back({vts, "title vobus end", end_address(228, 0), "VOBU address map is incomplete"});
  list.push_back({vts, "unit end", [](Bytes& b) { put32(b, first_unit(b, 208) + 4, 0xFFFFFF); },
                  "IFO MENU Program chain error: End address of current LU is > End address of whole table"});
  // Counts past their tables.
  auto count = [](size_t pointer) { return [pointer](Bytes& b) { put16(b, table(b, pointer), 0xFFFF); }; };
  list.push_back({vmg, "menu chains count", count(200), "Menu program chain table is incomplete"});
  list.push_back({vmg, "attributes count", count(208), "Copy of VTS attributes: 65535 title sets, at most 99 are allowed"});
  list.push_back({vmg, "attributes pointers", [](Bytes& b) { put16(b, table(b, 208), 90); }, "Copy of VTS attributes incomplete"});
  list.push_back({vts, "chapters count", count(200), "Title and chapter table: Some data is missing"});
  list.push_back({vts, "title chains count", count(204), "PGC List: Some data is missing"});
  list.push_back({vts, "time map count", count(212), "Time map: Some data is missing"});
  list.push_back({vts, "unit count", [](Bytes& b) { put16(b, first_unit(b, 208), 0xFFFF); },
                  "IFO MENU Program chain error: End address of current LU is > End address of whole table"});
  list.push_back({vts, "time map entries", [](Bytes& b) { put16(b, table(b, 212) + be32(b, table(b, 212) + 8) + 2, 0xFFFF); },
                  "Time map: invalid number of entries"});
  // Offsets past their tables.
  list.push_back({vmg, "attribute entry", [](Bytes& b) { put32(b, table(b, 208) + 8, 0xFFFF); }, "Copy of VTS attributes incomplete"});
  list.push_back({vmg, "unit offset", [](Bytes& b) { put32(b, table(b, 200) + 12, 0xFFFF); }, "Invalid start address for Language Unit"});
  list.push_back({vmg, "unit offset in pointers", [](Bytes& b) { put32(b, table(b, 200) + 12, 4); },
                  "Invalid start address for Language Unit"});
  list.push_back({vmg, "menu chain offset", [](Bytes& b) { put32(b, first_unit(b, 200) + 12, 0xFFFFFF); },
                  "PGC position (16777215) is invalid"});
  list.push_back({vts, "title chain offset", [](Bytes& b) { put32(b, table(b, 204) + 12, 0xFFFFFF); },
                  "PGC position (16777215) is invalid"});
  list.push_back({vts, "chapter offset", [](Bytes& b) { put32(b, table(b, 200) + 8, 0xFFFF); },
                  "Title and chapter table: Some data is missing"});
  list.push_back({vts, "time map offset", [](Bytes& b) { put32(b, table(b, 212) + 8, 0xFFFFFF); }, "Time map: Some data is missing"});
  // The first-play chain ends with the data, whatever the header's last byte says.
  list.push_back({vmg, "first play", [](Bytes& b) {
                    put32(b, 128, 0xFFFFFFFF);
                    put32(b, 132, static_cast<uint32_t>(b.size() - 100));
                  },
                  "PGC Header is incomplete"});
  return list;
}

TEST(DvdIfoFile, DamagedPointersCountsAndEndAddressesNameTheirTable) {
  for (const Damage& damage : damages()) {
    SCOPED_TRACE(std::string(damage.file) + ": " + damage.what);
    Bytes bytes = fixture_file(damage.file);
    damage.apply(bytes);
    TIFO ifo;
    TMemoryStream stream(bytes);
    EXPECT_EQ(raised([&] { ifo.LoadFromStream(stream); }), damage.message);
  }
}

TEST(DvdIfoFile, DamageBecomesACommentWhenLoadingAFile) {
  test::TempFolder folder;
  const std::string video_ts = test::copy_fixture_video_ts(folder);
  for (const Damage& damage : damages()) {
    SCOPED_TRACE(std::string(damage.file) + ": " + damage.what);
    Bytes bytes = fixture_file(damage.file);
    damage.apply(bytes);
    write_bytes(video_ts + damage.file, bytes);
    TDVDVideoIfoSet set;
    set.SetPath(video_ts);
    TIFO* ifo = set.ClaimIFO(std::string(damage.file) == "VIDEO_TS.IFO" ? 0 : 1, true);
    EXPECT_TRUE(ifo->LoadFromFile());  // from the backup
    ASSERT_FALSE(ifo->comments().empty());
    EXPECT_EQ(ifo->comments()[0], std::string(damage.file) + ": " + damage.message);
    EXPECT_EQ(ifo->current_infos().Problems, EIFOProblems{EIFOProblem::IFO_INVALID});
    write_bytes(video_ts + damage.file, fixture_file(damage.file));
  }
}

TEST(DvdIfoFile, TitleTableWithTooLargeACountReadsWhatItsEndAddressHolds) {
  Bytes vmg = fixture_file("VIDEO_TS.IFO");
  put16(vmg, table(vmg, 196), 0xFFFF);
  TIFO ifo;
  TMemoryStream stream(vmg);
  ASSERT_TRUE(ifo.LoadFromStream(stream));
  EXPECT_EQ(ifo.VMG_PTT_SRPT().Count(), 3);
}

// ---------------------------------------------------------------------------
// The fixture's files

TEST(DvdIfoFile, FixtureFilesRewriteToTheSameBytes) {
  struct Case {
    const char* name;
    std::vector<size_t> changed;  // bytes that may differ
  };
  // dvdauthor leaves the rate code off one menu cell time of VTS 1 (offset
  // 6481, the menu chain table at sector 3); the writer gives it the domain's.
  const Case cases[] = {{"VIDEO_TS.IFO", {}}, {"VTS_01_0.IFO", {6481}}, {"VTS_02_0.IFO", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes original = fixture_file(c.name);
    TIFO ifo;
    TMemoryStream in(original);
    ASSERT_TRUE(ifo.LoadFromStream(in));
    EXPECT_TRUE(ifo.IsValid());
    TMemoryStream out;
    ifo.SaveToStream(out);
    const Bytes& written = out.Bytes();
    ASSERT_EQ(written.size(), original.size());
    std::vector<size_t> changed;
    for (size_t i = 0; i < written.size(); ++i)
      if (written[i] != original[i]) changed.push_back(i);
    EXPECT_EQ(changed, c.changed);
    for (size_t at : changed) EXPECT_EQ(written[at], original[at] | 0x40);
    TMemoryStream again(written);
    EXPECT_TRUE(ifo.CompareToStream(again));
  }
}

TEST(DvdIfoFile, FixtureTables) {
  TDVDVideoIfoSet set;
  set.SetPath(test::dvd_fixture_folder() + "/VIDEO_TS");
  ASSERT_TRUE(set.LoadDVD());
  TIFO& manager = *set.IFO(0);
  EXPECT_EQ(manager.menu_program_chain().Count(), 1);
  EXPECT_EQ(manager.menu_program_chain()[0].lang_code(), "en");
  EXPECT_EQ(manager.menu_program_chain()[0].Count(), 2);
  EXPECT_EQ(manager.menu_program_chain().GetPGCFlatList().size(), 2u);
  EXPECT_EQ(manager.menu_program_chain()[0][0].menu_type(), EPGCMenuType::menu_type_title);
  EXPECT_EQ(manager.vts_attributes_table().Count(), 2);
  EXPECT_EQ(manager.vts_attributes_table()[1].data_len, 768);
  EXPECT_EQ(manager.vts_attributes_table()[1].title.audios[0].audio_language_code(), "de");
  const TVMGTitlesTable& titles = manager.VMG_PTT_SRPT();
  ASSERT_EQ(titles.Count(), 3);
  EXPECT_EQ(titles[0].number_of_chapters, 3);
  EXPECT_EQ(titles[2].video_title_set_number, 2);
  EXPECT_EQ(titles[2].title_number_within_vts, 2);

  TIFO& first = *set.IFO(1);
  EXPECT_EQ(first.title_and_chapter_table().Count(), 1);
  EXPECT_EQ(first.title_and_chapter_table()[0].Count(), 3);
  EXPECT_EQ(first.title_and_chapter_table()[0][2].program_number, 3);
  EXPECT_EQ(first.title_program_chain().Count(), 1);
  EXPECT_EQ(first.title_program_chain()[0].number(), 1);
  EXPECT_EQ(first.title_program_chain()[0].title_number(), 1);
  EXPECT_TRUE(first.title_program_chain()[0].Entry());
  EXPECT_EQ(first.title_time_map().Count(), 1);
  EXPECT_EQ(first.title_cell_address_table().number_of_vobs(), 1);
  EXPECT_EQ(first.title_cell_address_table().Count(), 3);
  EXPECT_GT(first.title_vobu_address_map().Count(), 3);
  EXPECT_EQ(first.menu_program_chain()[0][0].menu_type(), EPGCMenuType::menu_type_root);
  EXPECT_EQ(first.title_attributes().NumberOfAudioStreams(), 2);
}

TEST(DvdIfoFile, CopiesAreIndependent) {
  TIFO ifo;
  TMemoryStream in(fixture_file("VTS_01_0.IFO"));
  ASSERT_TRUE(ifo.LoadFromStream(in));
  std::unique_ptr<TIFO> copy = ifo.Clone();
  copy->title_program_chain()[0].SetNumberOfCells(1);
  copy->title_vobu_address_map().Clear();
  copy->title_and_chapter_table()[0].AddChapter(1, 4);
  copy->menu_program_chain()[0].FIso639_Code[0] = 'x';
  EXPECT_EQ(ifo.title_program_chain()[0].NumberOfCells(), 3);
  EXPECT_GT(ifo.title_vobu_address_map().Count(), 0);
  EXPECT_EQ(ifo.title_and_chapter_table()[0].Count(), 3);
  EXPECT_EQ(ifo.menu_program_chain()[0].lang_code(), "en");
  EXPECT_EQ(copy->bin_data(), ifo.bin_data());
  EXPECT_EQ(copy->header().title_vob, ifo.header().title_vob);
  EXPECT_EQ(copy->title_program_chain()[0].parent(), &copy->title_program_chain());
}

// ---------------------------------------------------------------------------
// Writing

TEST(DvdIfoFile, WrittenVideoManagerPlacesTheFirstPlayChainAndTitles) {
  TDVDVideoIfoSet set;
  TIFO& manager = *set.ClaimIFO(0, true);
  TVMGTitle title{};
  title.one_sequential_pgc = true;
  title.number_of_angles = 1;
  manager.VMG_PTT_SRPT().Add(title);
  TMemoryStream out;
  manager.SaveToStream(out);
  const Bytes written = out.Bytes();
  ASSERT_EQ(written.size(), 3u * 2048);  // header with the chain, titles, empty attribute copies
  EXPECT_EQ(std::string(written.begin(), written.begin() + 12), "DVDVIDEO-VMG");
  EXPECT_EQ(be32(written, 132), 1024u);  // first_play_pgc
  EXPECT_EQ(be32(written, 128), 1259u);  // end_byte: a 236-byte chain
  EXPECT_EQ(be32(written, 196), 1u);     // table of titles
  EXPECT_EQ(be32(written, 28), 2u);      // last sector of the written file
  EXPECT_EQ(std::string(written.begin() + 64, written.begin() + 67), "Qel");
}

TEST(DvdIfoFile, WrittenTitleSetLeavesOutEmptyTables) {
  TDVDVideoIfoSet set;
  TIFO& title_set = *set.ClaimIFO(1, true);
  TPGC& pgc = title_set.title_program_chain().new_PGC();
  pgc.SetNumberOfCells(1);
  title_set.title_and_chapter_table().new_ptt().AddChapter(1, 1);
  title_set.title_time_map().new_TimeMap().Add({false, 0});
  title_set.title_cell_address_table().Add({1, 1, 0, 9});
  title_set.title_vobu_address_map().Add(0);
  TMemoryStream out;
  title_set.SaveToStream(out);
  const Bytes written = out.Bytes();
  EXPECT_EQ(written.size(), 6u * 2048);
  EXPECT_EQ(be32(written, 128), 2047u);  // end_byte
  EXPECT_EQ(be32(written, 200), 1u);     // titles and chapters
  EXPECT_EQ(be32(written, 204), 2u);     // title chains
  EXPECT_EQ(be32(written, 208), 0u);     // no menu chains
  EXPECT_EQ(be32(written, 212), 3u);     // time map, right behind the title chains
  EXPECT_EQ(be32(written, 216), 0u);
  EXPECT_EQ(be32(written, 220), 0u);
  EXPECT_EQ(be32(written, 224), 4u);
  EXPECT_EQ(be32(written, 228), 5u);
  TIFO back;
  TMemoryStream in(written);
  ASSERT_TRUE(back.LoadFromStream(in));
  EXPECT_TRUE(back.IsValid());
  EXPECT_EQ(back.title_cell_address_table()[0].Ending_sector, 9u);
}

TEST(DvdIfoFile, SaveInformationOfATitleSet) {
  TDVDVideoIfoSet set;
  TIFO& title_set = *set.ClaimIFO(1, true);
  title_set.title_program_chain().new_PGC().SetNumberOfCells(1);
  title_set.title_and_chapter_table().new_ptt().AddChapter(1, 1);
  title_set.SetVOBSize(100, 5000);
  uint32_t next = 7;
  ASSERT_TRUE(title_set.BuildSaveInfos(next));
  const TIFOHeader& header = title_set.header();
  EXPECT_EQ(title_set.current_infos().IfoSectorCount, 3u);
  EXPECT_EQ(header.menu_vob, 3u);
  EXPECT_EQ(header.title_vob, 103u);
  EXPECT_EQ(header.last_sector_of_title, 5105u);
  EXPECT_EQ(header.last_sector_of_ifo, 2u);
  EXPECT_EQ(header.version_number, 17);
  EXPECT_EQ(title_set.current_infos().FirstSectorFromVMG, 7u);
  EXPECT_EQ(next, 7u + 5106);

  TIFO& manager = *set.ClaimIFO(0, true);
  manager.menu_program_chain().new_LU().new_PGC().SetNumberOfCells(1);
  uint32_t start = 0;
  EXPECT_FALSE(manager.BuildSaveInfos(start));
  EXPECT_EQ(manager.comments().back(), "Mandatory MENU VOB referenced in PGCs is missing");
  EXPECT_EQ(manager.header().regional_code_mask, 0x40);
}

TEST(DvdIfoFile, SavingWithoutASetNeedsAnAbsoluteName) {
  test::TempFolder folder;
  TIFO ifo;
  TMemoryStream in(fixture_file("VTS_02_0.IFO"));
  ASSERT_TRUE(ifo.LoadFromStream(in));
  EXPECT_FALSE(ifo.SaveToFile());
  EXPECT_FALSE(ifo.SaveToFile("VTS_02_0.IFO", false));
  EXPECT_EQ(ifo.comments().back(), "VTS_02_0.IFO: a file name without a VIDEO_TS folder cannot be saved");
  EXPECT_FALSE(fs::exists("VTS_02_0.IFO"));
  const std::string path = folder.path() + "/VTS_02_0.IFO";
  ASSERT_TRUE(ifo.SaveToFile(path, false));
  EXPECT_EQ(test::read_file_bytes(path), fixture_file("VTS_02_0.IFO"));
  EXPECT_TRUE(ifo.CompareToFile(path));
  EXPECT_FALSE(ifo.CompareToFile(folder.path() + "/missing.IFO"));
  EXPECT_FALSE(ifo.SaveToFile("", false));
}

// A file longer than its tables: the repaired size is what is written, and
// the written header names the written file's own last sector.
TEST(DvdIfoFile, RegeneratedFileCarriesItsOwnLastSector) {
  test::TempFolder folder;
  Bytes longer = fixture_file("VTS_02_0.IFO");
  longer.resize(longer.size() + 2 * 2048, 0);
  put32(longer, 28, static_cast<uint32_t>(longer.size() / 2048 - 1));
  const std::string path = folder.path() + "/VTS_02_0.IFO";
  write_bytes(path, longer);
  TIFO ifo;
  ASSERT_TRUE(ifo.LoadFromFile(path));
  ifo.collect_infos();
  EXPECT_TRUE(ifo.current_infos().Problems.contains(EIFOProblem::BAD_IFO_SIZE));
  EXPECT_EQ(ifo.current_infos().IfoSectorCount, 6u);
  ASSERT_TRUE(ifo.repair());
  EXPECT_NE(joined(ifo.comments()).find("IFO size changed to 6 sectors (12288 bytes), old value 6 sectors (16384 bytes)"),
            std::string::npos)
      << joined(ifo.comments());
  ASSERT_TRUE(ifo.SaveToFile(path, false));
  const Bytes written = test::read_file_bytes(path);
  EXPECT_EQ(written.size(), 6u * 2048);
  EXPECT_EQ(be32(written, 28), 5u);
  TIFO again;
  ASSERT_TRUE(again.LoadFromFile(path));
  EXPECT_EQ(joined(again.comments()), "");
}

TEST(DvdIfoFile, HeaderGapsBetweenIfoAndVobs) {
  TIFOHeader header{};
  header.last_sector_of_ifo = 2;
  EXPECT_FALSE(header.MenuVobStartHasGap());
  header.menu_vob = 3;
  EXPECT_FALSE(header.MenuVobStartHasGap());
  header.menu_vob = 4;
  EXPECT_TRUE(header.MenuVobStartHasGap());
  header.title_vob = 104;
  EXPECT_FALSE(header.TitleVobStartHasGap(100));
  EXPECT_TRUE(header.TitleVobStartHasGap(99));
  header.menu_vob = 0;
  EXPECT_TRUE(header.TitleVobStartHasGap(0));
  header.title_vob = 3;
  EXPECT_FALSE(header.TitleVobStartHasGap(0));
  header.title_vob = 0;
  EXPECT_FALSE(header.TitleVobStartHasGap(7));

  header.ifo_type = EIfoType::ifotype_invalid;
  uint8_t block[1024] = {};
  EXPECT_EQ(raised([&] { header.BinWrite(block); }), "ifo type must be determined before writing binary");
  header.ifo_type = EIfoType::ifotype_vts;
  header.number_of_volumes = 3;  // a VMG field: not written for a title set
  TMemoryStream stream;
  header.SaveToStream(stream);
  ASSERT_EQ(stream.GetSize(), 1024);
  stream.SetPosition(0);
  TIFOHeader back{};
  back.LoadFromStream(stream);
  EXPECT_EQ(back.ifo_type, EIfoType::ifotype_vts);
  EXPECT_EQ(back.number_of_volumes, 0);
  EXPECT_EQ(back.end_byte, 2047u);
  EXPECT_EQ(back.last_sector_of_ifo, 2u);
}

// ---------------------------------------------------------------------------
// Repair

TEST(DvdIfoFile, RepairWithoutProblemsSaysNothing) {
  TIFO ifo;
  EXPECT_TRUE(ifo.repair());
  EXPECT_TRUE(ifo.comments().empty());
}

// The first menu chain's first cell says 30 frames a second where the chain
// and the menu attributes say 25. For the video manager the rate found first
// (the chain's 25) is the holder's already: it is announced again all the same,
// so that the cell follows.
TEST(DvdIfoFile, MenuCellOfAnotherRateIsGivenTheDomainRate) {
  for (const char* name : {"VIDEO_TS.IFO", "VTS_01_0.IFO"}) {
    SCOPED_TRACE(name);
    test::TempFolder folder;
    const std::string video_ts = test::copy_fixture_video_ts(folder);
    Bytes bytes = fixture_file(name);
    const size_t unit = first_unit(bytes, std::string(name) == "VIDEO_TS.IFO" ? 200 : 208);
    const size_t chain = unit + be32(bytes, unit + 12);
    const size_t cell_time = chain + (size_t{bytes.at(chain + 232)} << 8 | bytes.at(chain + 233)) + 4;
    bytes.at(cell_time + 3) = static_cast<uint8_t>(bytes.at(cell_time + 3) | 0xC0);
    write_bytes(video_ts + name, bytes);
    write_bytes(video_ts + path_change_ext(name, ".BUP"), bytes);
    TDVDVideoIfoSet set;
    set.SetPath(video_ts);
    ASSERT_TRUE(set.LoadDVD());
    TIFO& ifo = *set.IFO(std::string(name) == "VIDEO_TS.IFO" ? 0 : 1);
    ASSERT_TRUE(ifo.current_infos().Problems.contains(EIFOProblem::INC_MENU_VIDEO_STD));
    ASSERT_TRUE(ifo.repair());
    EXPECT_EQ(ifo.comments().back(), "video framerate for menu consistently set to 25 fps");
    uint8_t rate = 0;
    EXPECT_FALSE(ifo.menu_program_chain().is_FrameRate_inconsistent(rate));
    EXPECT_EQ(rate, 25);
    EXPECT_EQ(ifo.menu_attributes().Standard(), EDVDVideoAttributeStandard::dva_standard_pal);
  }
}

}  // namespace
}  // namespace qel
