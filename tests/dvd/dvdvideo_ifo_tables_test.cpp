// The IFO tables on hand-made data: layouts, sizes, the readers' bounds and
// the builder's helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/rtl_exceptions.h"
#include "core/rtl_stream.h"
#include "dvd/dvdvideo_ifo.h"
#include "dvd_test_tools.h"

namespace qel {
namespace {

using Bytes = std::vector<uint8_t>;

using test::raised;

uint16_t be16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) << 8 | b.at(at + 1)); }
uint32_t be32(const Bytes& b, size_t at) { return uint32_t{be16(b, at)} << 16 | be16(b, at + 2); }
void put16(Bytes& b, size_t at, uint16_t v) {
  b.at(at) = static_cast<uint8_t>(v >> 8);
  b.at(at + 1) = static_cast<uint8_t>(v);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  put16(b, at, static_cast<uint16_t>(v >> 16));
  put16(b, at + 2, static_cast<uint16_t>(v));
}

// The table's bytes as its writer gives them; a guard byte after them must
// stay untouched.
template <class Table>
Bytes written(Table& table) {
  Bytes data(static_cast<size_t>(table.BinSize()) + 1, 0);
  data.back() = 0xEE;
  EXPECT_EQ(table.BinWrite(data.data()), table.BinSize());
  EXPECT_EQ(data.back(), 0xEE);
  data.pop_back();
  return data;
}

// ---------------------------------------------------------------------------
// Table of titles

TVMGTitle sample_title(uint8_t title_set, uint8_t number) {
  TVMGTitle title{};
  title.one_sequential_pgc = false;
  title.jump_link_call_commands = {EDVDJumpLinkCall::jump_link_call_in_button, EDVDJumpLinkCall::jump_link_call_in_cell};
  title.puop_time_play_or_search = true;
  title.number_of_angles = 1;
  title.number_of_chapters = 12;
  title.parental_management_mask = 0x0102;
  title.video_title_set_number = title_set;
  title.title_number_within_vts = number;
  title.video_title_set_starting_sector = 0x01020304;
  return title;
}

TEST(DvdIfoTables, TitleEntryBits) {
  uint8_t bytes[12] = {0x80};
  EXPECT_EQ(sample_title(2, 3).BinWrite(bytes), 12);
  // Bit 7 stays, bit 6 no single chain, bit 2 jumps, bit 3 button, bit 5 cell, bit 0 time search.
  EXPECT_EQ(bytes[0], 0x80 | 0x40 | 0x04 | 0x08 | 0x20 | 0x01);
  TVMGTitle back{};
  back.BinRead(bytes);
  EXPECT_FALSE(back.one_sequential_pgc);
  EXPECT_EQ(back.jump_link_call_commands, sample_title(2, 3).jump_link_call_commands);
  EXPECT_TRUE(back.puop_time_play_or_search);
  EXPECT_FALSE(back.puop_ptt_play_or_search);
  EXPECT_EQ(back.number_of_chapters, 12);
  EXPECT_EQ(back.video_title_set_starting_sector, 0x01020304u);
  // Members are taken only with bit 2.
  bytes[0] = 0x38;
  back.BinRead(bytes);
  EXPECT_TRUE(back.jump_link_call_commands.empty());
}

TEST(DvdIfoTables, TitleTableReadsWhatItsEndAddressHolds) {
  TVMGTitlesTable table;
  EXPECT_EQ(table.BinSize(), 0);
  EXPECT_EQ(table.BinWrite(nullptr), 0);
  table.Add(sample_title(1, 1));
  table.Add(sample_title(1, 2));
  Bytes data = written(table);
  ASSERT_EQ(data.size(), 32u);
  EXPECT_EQ(be16(data, 0), 2);
  EXPECT_EQ(be32(data, 4), 31u);

  struct Case {
    uint16_t count;
    uint32_t end;
    int titles;
  };
  // More room than the count: the count; less: the entries that fit.
  for (const Case c : {Case{1, 31, 1}, Case{2, 31, 2}, Case{2, 25, 1}, Case{2, 7, 0}}) {
    Bytes image = data;
    put16(image, 0, c.count);
    put32(image, 4, c.end);
    TVMGTitlesTable back;
    EXPECT_EQ(back.BinRead(image.data(), 0, static_cast<int>(image.size())), static_cast<int>(c.end) + 1);
    EXPECT_EQ(back.Count(), c.titles) << c.count << " " << c.end;
  }
  put32(data, 4, 32);
  TVMGTitlesTable back;
  EXPECT_EQ(raised([&] { back.BinRead(data.data(), 0, 32); }), "Table of titles is incomplete");
  EXPECT_EQ(raised([&] { back.BinRead(data.data(), 28, 32); }), "Table of titles is incomplete");
}

TEST(DvdIfoTables, TitleTableThroughAStreamTakesWholeSectors) {
  TVMGTitlesTable table;
  table.Add(sample_title(1, 1));
  TMemoryStream stream;
  table.SaveToStream(stream);
  EXPECT_EQ(stream.GetSize(), 2048);
  stream.WriteBuffer("next", 4);
  stream.SetPosition(0);
  TVMGTitlesTable back;
  back.LoadFromStream(stream);
  EXPECT_EQ(back.Count(), 1);
  EXPECT_EQ(stream.GetPosition(), 2048);
  // An end address beyond the stream is refused before anything is allocated.
  Bytes huge(8, 0);
  put32(huge, 4, 0x7FFFFFFF);
  TMemoryStream short_stream(huge);
  EXPECT_EQ(raised([&] { back.LoadFromStream(short_stream); }), "Table of titles is incomplete");
}

// ---------------------------------------------------------------------------
// Program chain lists

TEST(DvdIfoTables, TitleChainListNumbersItsChains) {
  TPGCList list(new_dvd_frame_rate());
  EXPECT_TRUE(list.FromTitle());
  EXPECT_TRUE(list.is_virtual());
  EXPECT_EQ(list.BinSize(), 8);
  Bytes empty = written(list);
  EXPECT_EQ(empty, (Bytes{0, 0, 0, 0, 0, 0, 0, 7}));
  TPGC& first = list.new_PGC();
  TPGC& second = list.new_PGC();
  EXPECT_EQ(second.title_number(), 2);
  EXPECT_TRUE(second.Entry());
  EXPECT_EQ(first.number(), 1);
  EXPECT_EQ(second.number(), 2);
  EXPECT_EQ(second.parent(), &list);
  EXPECT_EQ(second.FrameRate(), list.FrameRate());
  std::unique_ptr<TPGC> clone = second.Clone();
  EXPECT_EQ(clone->parent(), &list);
  EXPECT_EQ(clone->title_number(), 2);
  EXPECT_EQ(clone->number(), 0);  // not in the list
  TPGC alone(nullptr);
  EXPECT_EQ(alone.number(), 0);

  second.set_parental_management_mask(0x00FF);
  second.SetNumberOfCells(1);
  EXPECT_FALSE(list.is_virtual());
  Bytes data = written(list);
  EXPECT_EQ(data.size(), 8u + 16 + 236 + 236 + 28);
  EXPECT_EQ(data[8], 0x81);
  EXPECT_EQ(data[16], 0x82);
  EXPECT_EQ(be16(data, 18), 0x00FF);
  EXPECT_EQ(be32(data, 12), 24u);
  EXPECT_EQ(be32(data, 20), 24u + 236);
  EXPECT_EQ(be32(data, 4), data.size() - 1);

  TPGCList back(new_dvd_frame_rate());
  EXPECT_EQ(back.BinRead(data.data(), 0, static_cast<int>(data.size())), static_cast<int>(data.size()));
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back[1].title_number(), 2);
  EXPECT_EQ(back[1].menu_type(), EPGCMenuType::menu_type_vts);
  EXPECT_EQ(back[1].parental_management_mask(), 0x00FF);
  EXPECT_EQ(back[1].NumberOfCells(), 1);
  EXPECT_EQ(written(back), data);
  // A chain that would start inside the search pointers or run past the table.
  put32(data, 12, 4);
  EXPECT_EQ(raised([&] { back.BinRead(data.data(), 0, static_cast<int>(data.size())); }), "PGC position (4) is invalid");
}

TEST(DvdIfoTables, MenuTableWithTwoLanguageUnits) {
  TMenuProgramChain table(nullptr, new_dvd_frame_rate());
  EXPECT_EQ(table.BinSize(), 0);
  TMenuLanguageUnit& english = table.new_LU();
  english.set_lang_code("eng");
  english.Alloc(2);
  english[0].set_menu_type(EPGCMenuType::menu_type_root);
  english[0].SetEntry(true);
  english[1].set_menu_type(EPGCMenuType::menu_type_audio);
  TMenuLanguageUnit& french = table.new_LU();
  french.set_lang_code("fr");
  french.Alloc(1);
  french[0].set_menu_type(EPGCMenuType::menu_type_chapter);
  EXPECT_EQ(english.lang_code(), "en");
  EXPECT_EQ(english[1].title_number(), 0);
  EXPECT_FALSE(english[1].Entry());
  EXPECT_EQ(english.FrameRate(), table.FrameRate());
  EXPECT_EQ(table.GetPGCFlatList().size(), 3u);
  EXPECT_EQ(english.menu_existence(), (EPGCMenuSet{EPGCMenuType::menu_type_root, EPGCMenuType::menu_type_audio}));

  Bytes data = written(table);
  const uint32_t english_at = be32(data, 12);
  const uint32_t french_at = be32(data, 20);
  EXPECT_EQ(english_at, 24u);
  EXPECT_EQ(french_at, 24u + static_cast<uint32_t>(english.BinSize()));
  EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 10), "en");
  EXPECT_EQ(data[11], 0x80 | 0x20);  // root and audio menus
  EXPECT_EQ(std::string(data.begin() + 16, data.begin() + 18), "fr");
  EXPECT_EQ(data[19], 0x08);
  EXPECT_EQ(be16(data, english_at), 2);  // each pointer leads to its own unit
  EXPECT_EQ(be16(data, french_at), 1);
  EXPECT_EQ(data[english_at + 8], 0x83);

  TMenuProgramChain back(nullptr, new_dvd_frame_rate());
  back.BinRead(data.data(), 0, static_cast<int>(data.size()));
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back[1].lang_code(), "fr");
  EXPECT_EQ(back[0][0].menu_type(), EPGCMenuType::menu_type_root);
  EXPECT_TRUE(back[0][0].Entry());
  EXPECT_EQ(written(back), data);

  TMenuProgramChain copy(nullptr, new_dvd_frame_rate());
  table.CopyInto(copy);
  EXPECT_EQ(written(copy), data);
  copy[0].Clear();
  EXPECT_EQ(copy[0].lang_code(), "");
  EXPECT_EQ(table[0].Count(), 2);

  english.set_lang_code("not a language");
  EXPECT_EQ(english.lang_code(), "");
}

// A unit without chains keeps its header, so the table's pointer to it leads
// to a unit that reads back (and the unit's language survives).
TEST(DvdIfoTables, EmptyLanguageUnitIsWrittenAsItsHeader) {
  TMenuProgramChain table(nullptr, new_dvd_frame_rate());
  table.new_LU().set_lang_code("de");
  EXPECT_TRUE(table.is_virtual());
  const Bytes data = written(table);
  EXPECT_EQ(data, (Bytes{0, 1, 0, 0, 0, 0, 0, 23, 'd', 'e', 0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 7}));
  TMenuProgramChain back(nullptr, new_dvd_frame_rate());
  EXPECT_EQ(back.BinRead(data.data(), 0, static_cast<int>(data.size())), 24);
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back[0].lang_code(), "de");
  EXPECT_EQ(back[0].Count(), 0);
}

TEST(DvdIfoTables, LanguageUnitsMaySharePointersButNotDecodeBeyondAnIfo) {
  // A unit with one chain, and a menu table whose units all point to it.
  TPGCList unit_source(new_dvd_frame_rate());
  TMenuLanguageUnit unit(new_dvd_frame_rate());
  unit.Alloc(1);
  const Bytes unit_bytes = written(unit);
  auto table_with = [&](int units) {
    Bytes data(8 + 8 * size_t(units) + unit_bytes.size(), 0);
    put16(data, 0, static_cast<uint16_t>(units));
    put32(data, 4, static_cast<uint32_t>(data.size() - 1));
    for (int i = 0; i < units; ++i) put32(data, 12 + 8 * size_t(i), static_cast<uint32_t>(8 + 8 * units));
    std::copy(unit_bytes.begin(), unit_bytes.end(), data.end() - static_cast<long>(unit_bytes.size()));
    return data;
  };
  TMenuProgramChain table(nullptr, new_dvd_frame_rate());
  Bytes two = table_with(2);
  table.BinRead(two.data(), 0, static_cast<int>(two.size()));
  EXPECT_EQ(table.GetPGCFlatList().size(), 2u);
  // 65535 units of one 236-byte chain each would decode 15 MB: allowed; the
  // limit is one IFO's worth of chain bytes.
  Bytes many = table_with(0xFFFF);
  table.BinRead(many.data(), 0, static_cast<int>(many.size()));
  EXPECT_EQ(table.Count(), 0xFFFF);
}

// ---------------------------------------------------------------------------
// Parental management

TEST(DvdIfoTables, ParentalTableBlocksFollowTheirPointers) {
  TVMGParentalManagementTable table;
  EXPECT_EQ(table.BinSize(), 0);
  table.SetNumberOfTitleSet(2);
  TVMGParentalManagementMasks us{};
  us.country_code[0] = 'U';
  us.country_code[1] = 'S';
  for (int level = 0; level < 8; ++level) us.Masks[size_t(level)] = {uint16_t(level), uint16_t(0x100 + level), 7};
  TVMGParentalManagementMasks fr{};
  fr.country_code[0] = 'F';
  fr.country_code[1] = 'R';
  fr.Masks[7] = {1};  // shorter than v + 1 = 3: padded with 128
  table.Add(us);
  table.Add(fr);
  const Bytes data = written(table);
  ASSERT_EQ(data.size(), 8u + 16 + 2 * 16 * 3);
  EXPECT_EQ(be16(data, 0), 2);
  EXPECT_EQ(be16(data, 2), 2);
  EXPECT_EQ(be16(data, 12), 24);
  EXPECT_EQ(be16(data, 20), 24 + 48);
  EXPECT_EQ(be16(data, 24), 7);       // level 8 first: VMG mask of level 8
  EXPECT_EQ(be16(data, 26), 0x107);
  EXPECT_EQ(be16(data, 24 + 42), 0);  // level 1, VMG
  EXPECT_EQ(be16(data, 72), 1);       // FR level 8, VMG
  EXPECT_EQ(be16(data, 74), 128);
  EXPECT_EQ(be16(data, 78), 128);     // FR level 7, VMG

  TVMGParentalManagementTable back;
  back.BinRead(data.data(), 0, static_cast<int>(data.size()));
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.NumberOfTitleSet(), 2);
  EXPECT_EQ(back[0].Masks[3], us.Masks[3]);
  EXPECT_EQ(back[1].Masks[6], (std::vector<uint16_t>{128, 128, 128}));
  EXPECT_EQ(written(back), data);

  // A block outside the table ends the list there.
  Bytes cut = data;
  put16(cut, 20, 0xFF00);
  back.BinRead(cut.data(), 0, static_cast<int>(cut.size()));
  EXPECT_EQ(back.Count(), 1);
  Bytes small = data;
  put32(small, 4, 8 + 16 + 48 - 2);  // one byte short of one block
  EXPECT_EQ(raised([&] { back.BinRead(small.data(), 0, static_cast<int>(small.size())); }),
            "Parental Management Table: Invalid size");
  EXPECT_EQ(raised([&] { back.BinRead(data.data(), 0, 100); }), "Parental Management Table is incomplete");
}

TEST(DvdIfoTables, ParentalTableBeyondItsOffsetsIsNotWritten) {
  // 200 countries of 99 title sets: blocks past the 16-bit offsets.
  TVMGParentalManagementTable table;
  table.SetNumberOfTitleSet(99);
  for (int i = 0; i < 200; ++i) table.Add(TVMGParentalManagementMasks{});
  Bytes data(static_cast<size_t>(table.BinSize()), 0);
  EXPECT_EQ(raised([&] { table.BinWrite(data.data()); }),
            "Parental Management Table: 200 countries of 99 title sets do not fit");
}

// ---------------------------------------------------------------------------
// Attribute copies

TEST(DvdIfoTables, AttributeCopiesOfTheTitleSets) {
  TDVDVideoIfoSet set;
  TIFO& title_set = *set.ClaimIFO(1, true);
  title_set.header().category = 3;
  title_set.header().category_word = 0x1234;
  title_set.menu_attributes().SetNumberOfAudioStreams(1);
  title_set.title_attributes().SetNumberOfsubpicStreams(2);
  TVMGVtsAttributesTable table;
  EXPECT_EQ(table.BinSize(), 8);
  EXPECT_EQ(table.BinWrite(nullptr), 0);
  table.AddFromIFO(title_set);
  table.AddFromIFO(title_set);
  EXPECT_EQ(table[0].data_len, 768);
  const Bytes data = written(table);
  ASSERT_EQ(data.size(), 8u + 2 * 780);
  EXPECT_EQ(be32(data, 8), 16u);
  EXPECT_EQ(be32(data, 12), 16u + 776);
  EXPECT_EQ(be32(data, 16), 775u);
  EXPECT_EQ(data[20], 3);
  EXPECT_EQ(be16(data, 22), 0x1234);
  EXPECT_EQ(be16(data, 24 + 2), 1);        // menu audio streams
  EXPECT_EQ(be16(data, 24 + 256 + 84), 2);  // title subpicture streams

  TVMGVtsAttributesTable back;
  back.BinRead(data.data(), 0, static_cast<int>(data.size()));
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(written(back), data);
  // An entry whose end address gives fewer attribute bytes copies only those.
  Bytes shorter = data;
  put32(shorter, 16, 7 + 10);
  back.BinRead(shorter.data(), 0, static_cast<int>(shorter.size()));
  EXPECT_EQ(back[0].data_len, 10);
  EXPECT_EQ(be16(Bytes(back[0].title.nb_subtitles_le, back[0].title.nb_subtitles_le + 2), 0), 0);
}

// ---------------------------------------------------------------------------
// Text data

// A text data table of one unit: entries 1 and 3 share a text, entry 2 has
// its own, entry 4 has none.
Bytes text_table() {
  Bytes data(2048, 0);
  const std::string company = "Qel Software   ";
  std::copy(company.begin(), company.end(), data.begin());
  data[15] = 1;
  const size_t unit = 28;
  data[20] = 'e';
  data[21] = 'n';
  put32(data, 24, unit);
  const std::string texts = std::string("First\0Second\0", 13);
  const size_t unit_size = 208 + 4 * 4 + texts.size();
  put32(data, 16, static_cast<uint32_t>(unit + unit_size - 1));
  put32(data, unit, static_cast<uint32_t>(unit_size - 1));
  put16(data, unit + 4, 208 + 4);  // title 1: entry 1
  put16(data, unit + 204, 4);
  const uint16_t first = 208 + 16 - 204;
  const uint16_t second = first + 6;
  const uint16_t offsets[] = {first, second, first, 0};
  for (size_t e = 0; e < 4; ++e) {
    data[unit + 208 + 4 * e] = static_cast<uint8_t>(0x30 + e);
    put16(data, unit + 210 + 4 * e, offsets[e]);
  }
  std::copy(texts.begin(), texts.end(), data.begin() + static_cast<long>(unit + 208 + 16));
  return data;
}

TEST(DvdIfoTables, TextDataKeepsItsBytesAndSharesTexts) {
  const Bytes data = text_table();
  TVMGTextDataTable table;
  const int size = table.BinRead(data.data(), 0, static_cast<int>(data.size()));
  EXPECT_EQ(size, static_cast<int>(be32(data, 16)) + 1);
  EXPECT_EQ(table.FCompany_id, "Qel Software   ");
  ASSERT_EQ(table.Count(), 1);
  const TVMGTextDataUnit& unit = table[0];
  EXPECT_EQ(std::string(unit.FIso639_Code, 2), "en");
  EXPECT_EQ(unit.title_offsets[0], 1);
  ASSERT_EQ(unit.entries.size(), 4u);
  EXPECT_EQ(unit.entries[0].UTF8text, "First");
  EXPECT_EQ(unit.entries[1].UTF8text, "Second");
  EXPECT_EQ(unit.entries[2].UTF8text, "First");
  EXPECT_EQ(unit.entries[3].UTF8text, "");
  EXPECT_EQ(unit.entries[1].code_byte, 0x31);
  ASSERT_EQ(unit.strings.size(), 2u);
  EXPECT_EQ(unit.strings[0].text, "First");
  EXPECT_EQ(unit.strings[0].position, 208 + 16);
  EXPECT_EQ(written(table), Bytes(data.begin(), data.begin() + size));
  TVMGTextDataTable copy;
  table.CopyInto(copy);
  EXPECT_EQ(copy[0].strings.size(), 2u);
  EXPECT_EQ(copy.FBlob, table.FBlob);

  // Less than a sector to the end of the image, an entry list past its unit,
  // a unit past the table.
  EXPECT_EQ(raised([&] { table.BinRead(data.data(), 0, 2047); }), "VMG Text data manager table is incomplete");
  Bytes entries = data;
  put16(entries, 28 + 204, 200);
  EXPECT_EQ(raised([&] { table.BinRead(entries.data(), 0, 2048); }), "Text data unit is incomplete");
  Bytes unit_offset = data;
  put32(unit_offset, 24, 0x7FFF);
  EXPECT_EQ(raised([&] { table.BinRead(unit_offset.data(), 0, 2048); }), "Text data unit is incomplete");
}

// ---------------------------------------------------------------------------
// Cells, VOBUs, time maps, chapters

TEST(DvdIfoTables, CellAddressTableCountsItsVobs) {
  TDVDCellAddressTable table;
  EXPECT_EQ(table.BinSize(), 0);
  table.Add({1, 1, 0, 9});
  table.Add({1, 2, 10, 19});
  table.Add({2, 1, 20, 29});
  const Bytes data = written(table);
  ASSERT_EQ(data.size(), 8u + 36);
  EXPECT_EQ(be16(data, 0), 2);
  EXPECT_EQ(be32(data, 4), 43u);
  EXPECT_EQ(table.number_of_vobs(), 2);
  EXPECT_EQ(data[8 + 12 + 2], 2);
  EXPECT_EQ(be32(data, 8 + 24 + 8), 29u);
  TDVDCellAddressTable back;
  back.BinRead(data.data(), 0, static_cast<int>(data.size()));
  ASSERT_EQ(back.Count(), 3);
  EXPECT_EQ(back[2].VobID, 2);
  EXPECT_EQ(written(back), data);
}

TEST(DvdIfoTables, VobuAddressMap) {
  TDVDVobuAddressMap map;
  EXPECT_EQ(map.BinSize(), 0);
  for (uint32_t sector : {0u, 12u, 30u}) map.Add(sector);
  EXPECT_EQ(map.getvobu_size(0), 12);
  EXPECT_EQ(map.getvobu_size(1), 18);
  EXPECT_EQ(map.getvobu_size(2), 0);  // the last entry
  EXPECT_EQ(map.getvobu_size(-1), 0);
  const Bytes data = written(map);
  EXPECT_EQ(data, (Bytes{0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 30}));
  TDVDVobuAddressMap back;
  EXPECT_EQ(back.BinRead(data.data(), 0, 16), 16);
  EXPECT_EQ(back.items(), map.items());
  const Bytes header_only{0, 0, 0, 2, 9, 9, 9};
  EXPECT_EQ(back.BinRead(header_only.data(), 0, 7), 3);
  EXPECT_EQ(back.Count(), 0);
}

TEST(DvdIfoTables, TimeMaps) {
  TVTSTimeMapTable table;
  EXPECT_EQ(table.BinSize(), 0);
  TVTSTimeMap& first = table.new_TimeMap();
  first.set_time_unit(4);
  first.Add({false, 10});
  first.Add({true, 0x7FFFFFFF});
  table.new_TimeMap().set_time_unit(8);
  const Bytes data = written(table);
  ASSERT_EQ(data.size(), 8u + 8 + 12 + 4);
  EXPECT_EQ(be32(data, 8), 16u);
  EXPECT_EQ(be32(data, 12), 28u);
  EXPECT_EQ(data[16], 4);
  EXPECT_EQ(be16(data, 18), 2);
  EXPECT_EQ(be32(data, 24), 0xFFFFFFFFu);
  TVTSTimeMapTable back;
  back.BinRead(data.data(), 0, static_cast<int>(data.size()));
  ASSERT_EQ(back.Count(), 2);
  EXPECT_TRUE(back[0][1].discontinuous);
  EXPECT_EQ(back[0][1].sector_offset, 0x7FFFFFFFu);
  EXPECT_EQ(back[1].time_unit(), 8);
  EXPECT_EQ(written(back), data);
  TVTSTimeMapTable copy;
  table.CopyInto(copy);
  EXPECT_EQ(written(copy), data);
}

TEST(DvdIfoTables, ChaptersOfTheLastTitleRunToTheEndOfTheTable) {
  TVTSTitleAndChapterTable table;
  EXPECT_EQ(table.BinSize(), 0);
  TVTSPartOfTitle& first = table.new_ptt();
  EXPECT_EQ(first.AddChapter(1, 1), 0);
  EXPECT_EQ(first.AddChapter(1, 2), 1);
  table.new_ptt().AddChapter(2, 1);
  const Bytes data = written(table);
  ASSERT_EQ(data.size(), 8u + 8 + 12);
  EXPECT_EQ(be32(data, 8), 16u);
  EXPECT_EQ(be32(data, 12), 24u);
  TVTSTitleAndChapterTable back;
  back.BinRead(data.data(), 0, static_cast<int>(data.size()));
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back[0].Count(), 2);
  EXPECT_EQ(back[1][0].program_chain_number, 2);
  EXPECT_EQ(written(back), data);
  // A title that starts after the next one has no chapter count.
  Bytes swapped = data;
  put32(swapped, 8, 24);
  put32(swapped, 12, 16);
  EXPECT_EQ(raised([&] { back.BinRead(swapped.data(), 0, static_cast<int>(swapped.size())); }),
            "Title and chapter table: title 1 starts after the next one");
}

}  // namespace
}  // namespace qel
