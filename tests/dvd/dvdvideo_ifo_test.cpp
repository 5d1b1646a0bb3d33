// Program chains and attribute groups on hand-made data.
#include "dvd/dvdvideo_ifo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/rtl_exceptions.h"
#include "core/rtl_stream.h"
#include "dvd_test_tools.h"

namespace qel {
namespace {

using Bytes = std::vector<uint8_t>;

using test::raised;

Bytes time_bytes(const TDVDTime& t) { return Bytes(t.BinData, t.BinData + 4); }

// The chain of the layout table: 3 programs, 2 cells, 1 pre-command.
void fill_sample(TPGC& pgc) {
  pgc.commands().AddPre(cmd_set_register_value(0, 1, 7, false, 0));
  pgc.SetNumberOfPrograms(3);
  for (int i = 0; i < 3; ++i) pgc.programs()[static_cast<size_t>(i)].entry_cell_number = static_cast<uint8_t>(i + 1);
  pgc.SetNumberOfCells(2);
  for (int i = 0; i < 2; ++i) {
    TPGCCellInformationEntry& cell = pgc.cells()[static_cast<size_t>(i)];
    cell.cell_type = EPGCPlaybackInformationCellType::cell_type_first_of_angle_block;
    cell.block_type = EPGCPlaybackInformationBlockType::angle_block;
    cell.seamless_playback_linked_in_pci = true;
    cell.scr_discontinuity = i == 1;
    cell.restricted = true;
    cell.still_time = 0xFF;
    cell.command_number = 1;
    EXPECT_TRUE(cell.playback_time.encode(0, 0, 2 + i, 5));
    cell.first_vobu_start_sector = 0x100 * static_cast<uint32_t>(i);
    cell.last_vobu_start_sector = 0x80 + 0x100 * static_cast<uint32_t>(i);
    cell.last_vobu_end_sector = 0xFF + 0x100 * static_cast<uint32_t>(i);
    cell.vob_id = 1;
    cell.cell_id = static_cast<uint8_t>(i + 1);
  }
  EXPECT_TRUE(pgc.header.playback_time.encode(0, 0, 5, 10));
  pgc.header.audio_stream_control[0].SetStream(0);
  pgc.header.audio_stream_control[1].SetStream(3);
  pgc.header.subtitle_stream_control[0].SetValue(0, 1, 2, 3);
  pgc.header.next_pgc_number = 2;
  pgc.header.pg_playback_mode = 0x81;
  pgc.header.SetDefaultCLUT();
}

Bytes written(TPGC& pgc) {
  Bytes data(static_cast<size_t>(pgc.BinSize()) + 16, 0xEE);
  data[0] = data[1] = 0;
  const int size = pgc.BinWrite(data.data());
  EXPECT_EQ(size, pgc.BinSize());
  EXPECT_EQ(data[static_cast<size_t>(size)], 0xEE) << "wrote past its size";
  data.resize(static_cast<size_t>(size));
  return data;
}

uint16_t be16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

TEST(DvdPgc, EmptyChainIsVirtualAndHeaderOnly) {
  TPGC pgc(nullptr);
  EXPECT_TRUE(pgc.is_virtual());
  EXPECT_EQ(pgc.BinSize(), 236);
  EXPECT_EQ(pgc.FrameRate()->FrameRate(), 30);
  EXPECT_EQ(dvd_time_frame_rate(pgc.header.playback_time), 30);
  const Bytes data = written(pgc);
  ASSERT_EQ(data.size(), 236u);
  EXPECT_EQ(data[2], 0);
  EXPECT_EQ(data[3], 0);
  for (size_t at : {228u, 230u, 232u, 234u}) EXPECT_EQ(be16(data, at), 0) << at;
  EXPECT_EQ(Bytes(data.begin() + 4, data.begin() + 8), (Bytes{0, 0, 0, 0xC0}));
}

TEST(DvdPgc, LayoutOfAChainWithCommandsProgramsAndCells) {
  auto rate = new_dvd_frame_rate();
  rate->SetFrameRate(25);
  TPGC pgc(rate);
  fill_sample(pgc);
  EXPECT_EQ(pgc.BinSize(), 312);
  const Bytes data = written(pgc);
  ASSERT_EQ(data.size(), 312u);
  EXPECT_EQ(data[2], 3);
  EXPECT_EQ(data[3], 2);
  EXPECT_EQ(be16(data, 228), 236);
  EXPECT_EQ(be16(data, 230), 252);
  EXPECT_EQ(be16(data, 232), 256);
  EXPECT_EQ(be16(data, 234), 304);
  EXPECT_EQ(Bytes(data.begin() + 236, data.begin() + 244), (Bytes{0, 1, 0, 0, 0, 0, 0, 15}));
  EXPECT_EQ(Bytes(data.begin() + 252, data.begin() + 256), (Bytes{1, 2, 3, 0}));
  // Header fields.
  EXPECT_EQ(Bytes(data.begin() + 4, data.begin() + 8), (Bytes{0, 0, 5, 0x50}));
  EXPECT_EQ(Bytes(data.begin() + 12, data.begin() + 16), (Bytes{0x80, 0, 0x83, 0}));
  EXPECT_EQ(Bytes(data.begin() + 28, data.begin() + 32), (Bytes{0x80, 1, 2, 3}));
  EXPECT_EQ(be16(data, 156), 2);
  EXPECT_EQ(data[162], 0x81);
  EXPECT_EQ(Bytes(data.begin() + 164, data.begin() + 168), (Bytes{0, 0x4C, 0x80, 0x80}));
  // Second cell's playback and position entries.
  EXPECT_EQ(Bytes(data.begin() + 280, data.begin() + 288), (Bytes{0x5A, 0x40, 0xFF, 1, 0, 0, 3, 0x45}));
  EXPECT_EQ(Bytes(data.begin() + 308, data.begin() + 312), (Bytes{0, 1, 0, 2}));

  TPGC back(rate);
  EXPECT_EQ(back.BinRead(data.data(), 0, 312), 312);
  EXPECT_EQ(back.SizeMatch(), 0);
  EXPECT_EQ(written(back), data);
  EXPECT_EQ(back.GetCell(1).cell_id, 2);
  EXPECT_TRUE(back.GetCell(1).restricted);
}

TEST(DvdPgc, SizeMatchAndMisplacedTables) {
  auto rate = new_dvd_frame_rate();
  TPGC pgc(rate);
  fill_sample(pgc);
  Bytes data = written(pgc);
  data.resize(400, 0);
  struct Row {
    int position_table;
    int8_t verdict;
  };
  for (const Row& r : {Row{304, 0}, Row{308, 1}, Row{300, -1}}) {
    data[234] = static_cast<uint8_t>(r.position_table >> 8);
    data[235] = static_cast<uint8_t>(r.position_table);
    TPGC back(rate);
    EXPECT_EQ(back.BinRead(data.data(), 0, 400), r.position_table + 8);
    EXPECT_EQ(back.SizeMatch(), r.verdict) << r.position_table;
  }
  data[235] = 304 & 0xFF;

  // The chain placed at an offset inside a larger buffer, with the bound cut.
  Bytes shifted(100 + 312, 0xAA);
  std::copy(data.begin(), data.begin() + 312, shifted.begin() + 100);
  struct Cut {
    int available;
    std::string message;
  };
  const Cut cuts[] = {
      {312, ""},
      {311, "PGC cell position table is misplaced"},
      {235, "PGC Header is incomplete"},
      {0, "PGC Header is incomplete"},
      {-50, "PGC Header is incomplete"},
  };
  for (const Cut& c : cuts) {
    TPGC back(rate);
    EXPECT_EQ(raised([&] { back.BinRead(shifted.data(), 100, 100 + c.available); }), c.message) << c.available;
  }
  TPGC negative(rate);
  EXPECT_EQ(raised([&] { negative.BinRead(shifted.data(), -1, 400); }), "PGC Header is incomplete");

  // Each offset moved just far enough that its table would end beyond byte 312.
  struct Misplaced {
    size_t at;
    int offset;
    std::string message;
  };
  const Misplaced misplaced[] = {
      {228, 305, "PGC command table is misplaced"},  // its 8-byte header already
      {230, 309, "PGC program map is misplaced"},
      {232, 265, "PGC cell information table is misplaced"},
      {234, 305, "PGC cell position table is misplaced"},
  };
  for (const Misplaced& m : misplaced) {
    Bytes bad(data.begin(), data.begin() + 312);
    bad[m.at] = static_cast<uint8_t>(m.offset >> 8);
    bad[m.at + 1] = static_cast<uint8_t>(m.offset);
    TPGC back(rate);
    EXPECT_EQ(raised([&] { back.BinRead(bad.data(), 0, 312); }), m.message);
    EXPECT_TRUE(back.is_virtual()) << "lists cleared";
    bad[m.at + 1] = static_cast<uint8_t>(m.offset - 1);
    EXPECT_EQ(raised([&] { TPGC(rate).BinRead(bad.data(), 0, 312); }).find("misplaced"), std::string::npos);
  }
  // A command table whose header is in range but whose end address is not.
  Bytes bad(data.begin(), data.begin() + 312);
  bad[236 + 6] = 0x01;
  EXPECT_EQ(raised([&] { TPGC(rate).BinRead(bad.data(), 0, 312); }), "PGC command table is misplaced");
  // The command table's own messages come through.
  bad = Bytes(data.begin(), data.begin() + 312);
  bad[236 + 1] = 3;  // three commands announced in room for one
  EXPECT_EQ(raised([&] { TPGC(rate).BinRead(bad.data(), 0, 312); }), "IFO: Data overflow in PGC command");
}

TEST(DvdPgc, CategoryNumbersAndCopies) {
  TPGC pgc;
  pgc.SetEntry(true);
  pgc.set_title_number(0x83);  // keeps 7 bits: 3
  pgc.set_parental_management_mask(0x00FF);
  EXPECT_EQ(pgc.title_number(), 3);
  EXPECT_EQ(pgc.Category(), 0x830000FFu);
  pgc.SetEntry(false);
  EXPECT_EQ(pgc.Category(), 0x030000FFu);

  fill_sample(pgc);
  pgc.set_menu_type(EPGCMenuType::menu_type_root);
  auto other_rate = new_dvd_frame_rate();
  other_rate->SetFrameRate(25);
  TPGC copy(other_rate);
  pgc.CopyInto(copy);
  EXPECT_EQ(copy.FrameRate(), other_rate);
  EXPECT_EQ(copy.menu_type(), EPGCMenuType::menu_type_root);
  EXPECT_EQ(copy.Category(), pgc.Category());
  EXPECT_EQ(copy.commands().pre_commands(), pgc.commands().pre_commands());
  EXPECT_EQ(copy.NumberOfPrograms(), 3);
  EXPECT_EQ(copy.NumberOfCells(), 2);
  EXPECT_EQ(written(copy), written(pgc));

  pgc.clear();
  EXPECT_TRUE(pgc.is_virtual());
  EXPECT_EQ(pgc.commands().Count(), 0);
  EXPECT_EQ(time_bytes(pgc.header.playback_time), (Bytes{0, 0, 0, 0}));  // rate code too
  EXPECT_EQ(pgc.menu_type(), EPGCMenuType::menu_type_root);
  // BinWrite gives the cleared time the holder's rate code again.
  written(pgc);
  EXPECT_EQ(time_bytes(pgc.header.playback_time), (Bytes{0, 0, 0, 0xC0}));
}

TEST(DvdPgc, RateChangesKeepEveryTimeDigit) {
  auto rate = new_dvd_frame_rate();
  rate->SetFrameRate(25);
  TPGC pgc(rate);
  pgc.SetNumberOfCells(2);
  ASSERT_TRUE(pgc.header.playback_time.encode(1, 23, 45, 10));
  ASSERT_TRUE(pgc.cells()[0].playback_time.encode(1, 23, 45, 10));
  ASSERT_TRUE(pgc.cells()[1].playback_time.encode(0, 59, 0, 24));
  rate->SetFrameRate(30);
  EXPECT_EQ(time_bytes(pgc.header.playback_time), (Bytes{0x01, 0x23, 0x45, 0xD0}));
  EXPECT_EQ(time_bytes(pgc.cells()[0].playback_time), (Bytes{0x01, 0x23, 0x45, 0xD0}));
  EXPECT_EQ(time_bytes(pgc.cells()[1].playback_time), (Bytes{0x00, 0x59, 0x00, 0xE4}));
  rate->SetFrameRate(24);
  EXPECT_EQ(time_bytes(pgc.header.playback_time), (Bytes{0x01, 0x23, 0x45, 0x50}));
  // Growing the cell list keeps the old cells' minutes as well.
  pgc.SetNumberOfCells(3);
  EXPECT_EQ(time_bytes(pgc.cells()[0].playback_time), (Bytes{0x01, 0x23, 0x45, 0x50}));
  EXPECT_EQ(time_bytes(pgc.cells()[2].playback_time), (Bytes{0, 0, 0, 0x40}));

  // A chain that is gone no longer listens.
  {
    TPGC transient(rate);
  }
  rate->SetFrameRate(25);
  EXPECT_EQ(time_bytes(pgc.cells()[2].playback_time), (Bytes{0, 0, 0, 0x40}));
}

TEST(DvdPgc, BinWriteNeedsAUsableRateOnlyForTimesWithoutOne) {
  auto rate = new_dvd_frame_rate();
  TPGC pgc(rate);
  pgc.SetNumberOfCells(1);
  ASSERT_TRUE(pgc.header.playback_time.encode(0, 0, 1, 0));
  ASSERT_TRUE(pgc.cells()[0].playback_time.encode(0, 0, 1, 0));
  // A rate the holder cannot give to a time: times that have a code are left.
  EXPECT_THROW(rate->SetFrameRate(0), Exception);
  EXPECT_NO_THROW(written(pgc));
  pgc.cells()[0].playback_time.BinData[3] = 0x00;
  EXPECT_EQ(raised([&] { written(pgc); }), "Invalid video frame rate. allowed values: [24, 25,30]");
  // A time with code 10 gets the holder's code, its frame digits stay.
  rate->SetFrameRate(30);
  pgc.cells()[0].playback_time.BinData[3] = 0x87;
  written(pgc);
  EXPECT_EQ(time_bytes(pgc.cells()[0].playback_time), (Bytes{0, 0, 1, 0xC7}));
}

TEST(DvdPgc, FrameRateConsistency) {
  auto rate = new_dvd_frame_rate();
  rate->SetFrameRate(25);
  TPGC zero(rate);
  zero.SetNumberOfCells(1);
  ASSERT_TRUE(zero.cells()[0].playback_time.encode(0, 0, 1, 0));
  uint8_t known = 30;
  EXPECT_FALSE(zero.is_FrameRate_inconsistent(known));  // header 00:00:00.00
  EXPECT_EQ(known, 30);

  TPGC pgc(rate);
  pgc.SetNumberOfCells(2);
  ASSERT_TRUE(pgc.header.playback_time.encode(0, 0, 2, 0));
  uint8_t unknown = 0;
  EXPECT_FALSE(pgc.is_FrameRate_inconsistent(unknown));
  EXPECT_EQ(unknown, 25);
  uint8_t other = 30;
  EXPECT_TRUE(pgc.is_FrameRate_inconsistent(other));
  pgc.cells()[1].playback_time.BinData[3] = 0xC0;  // one 30-frame cell
  unknown = 0;
  EXPECT_TRUE(pgc.is_FrameRate_inconsistent(unknown));
  pgc.header.playback_time.BinData[3] = 0x01;  // no rate code
  unknown = 0;
  EXPECT_TRUE(pgc.is_FrameRate_inconsistent(unknown));
}

TEST(DvdPgc, CellKeepsTheByteOneBitsItDoesNotModel) {
  Bytes data(28, 0);
  data[0] = 0xAF;
  data[1] = 0xFF;  // restricted plus bits 7 and 5-0
  data[4] = 0x01;
  data[7] = 0x40;
  data[24] = 0x00;
  data[25] = 0x07;
  data[26] = 0x99;  // written back as 0
  data[27] = 0x03;
  TPGCCellInformationEntry cell{};
  cell.BinRead(data.data(), 0, 24);
  EXPECT_EQ(cell.cell_type, EPGCPlaybackInformationCellType::cell_type_middle_of_angle_block);
  EXPECT_EQ(static_cast<int>(cell.block_type), 2);
  EXPECT_TRUE(cell.seamless_playback_linked_in_pci && cell.interleaved && cell.scr_discontinuity &&
              cell.seamless_angle_linked_in_dsi && cell.restricted);
  EXPECT_EQ(cell.vob_id, 7);
  Bytes out(28, 0xEE);
  EXPECT_EQ(cell.BinWrite(out.data(), 0, 24), 24);
  data[26] = 0;
  EXPECT_EQ(out, data);
  cell.restricted = false;
  cell.BinWrite(out.data(), 0, 24);
  EXPECT_EQ(out[1], 0xBF);
  cell.Clear();
  EXPECT_EQ(cell.byte1_other_bits, 0);
}

TEST(DvdPgc, StreamControlsAndHeaderStream) {
  TPGCAudioStreamControlEntry audio{};
  audio.SetStream(7);
  EXPECT_EQ(audio.Value(), 0x87);
  audio.SetStream(8);
  EXPECT_FALSE(audio.stream_available);
  EXPECT_EQ(audio.stream_number, 0);
  EXPECT_EQ(audio.Value(), 0);
  const uint8_t stored_audio[2] = {0x85, 0x33};
  audio.BinRead(stored_audio);
  uint8_t out_audio[2] = {0xEE, 0xEE};
  EXPECT_EQ(audio.BinWrite(out_audio), 2);
  EXPECT_EQ(Bytes(out_audio, out_audio + 2), (Bytes{0x85, 0}));

  TPGCSubpictureStreamControlEntry sub{};
  sub.SetValue(33, 1, 2, 0xFF);
  uint8_t out_sub[4];
  EXPECT_EQ(sub.BinWrite(out_sub), 4);
  EXPECT_EQ(Bytes(out_sub, out_sub + 4), (Bytes{0x81, 1, 2, 31}));
  TPGCSubpictureStreamControlEntry map{};
  map.SetMap(sub);
  EXPECT_EQ(map.stream_number_for_pan_scan, 31);
  map.clear();
  map.stream_number_for_wide = 4;  // unavailable: written as zeros
  map.BinWrite(out_sub);
  EXPECT_EQ(Bytes(out_sub, out_sub + 4), (Bytes{0, 0, 0, 0}));
  TMemoryStream sub_stream;
  sub.SaveToStream(sub_stream);
  sub_stream.SetPosition(0);
  map.LoadFromStream(sub_stream);
  EXPECT_TRUE(map.stream_available);
  EXPECT_EQ(map.stream_number_for_narrow, 1);
  EXPECT_THROW(map.LoadFromStream(sub_stream), EReadError);

  TPGC pgc;
  fill_sample(pgc);
  TMemoryStream stream;
  pgc.header.SaveToStream(stream);
  EXPECT_EQ(stream.GetSize(), 236);
  stream.SetPosition(0);
  TPGCHeader header{};
  header.LoadFromStream(stream);
  uint8_t a[236] = {}, b[236] = {};
  header.BinWrite(a);
  pgc.header.BinWrite(b);
  EXPECT_EQ(Bytes(a, a + 236), Bytes(b, b + 236));
  stream.SetPosition(100);
  EXPECT_THROW(header.LoadFromStream(stream), EReadError);
}

TEST(DvdPgc, ColourTableAsBgra) {
  TPGCHeader header{};
  header.SetDefaultCLUT();
  uint32_t bgra[16];
  header.WriteCLUTAsBGRA(bgra);
  auto grey = [](uint32_t v) { return v * 0x010101u; };
  EXPECT_EQ(bgra[0], grey(70));
  EXPECT_EQ(bgra[1], grey(243));
  for (int i = 3; i <= 7; ++i) EXPECT_EQ(bgra[i], 0u) << i;
  EXPECT_EQ(bgra[8], 239u << 16 | 220u << 8 | 0u);  // R 239, G 220, B 0
  // Bytes in memory: B, G, R, 0.
  uint8_t as_bytes[4];
  std::memcpy(as_bytes, &bgra[8], 4);
  EXPECT_EQ(Bytes(as_bytes, as_bytes + 4), (Bytes{0, 220, 239, 0}));
  // Y above 255 - 16 and far-off chroma clamp.
  const TPGCColorEntry white{{0, 0xFF, 0xFF, 0xFF}};
  EXPECT_EQ(clut_entry_to_bgra(white), 255u << 16 | 123u << 8 | 255u);

  uint8_t raw[64];
  header.color_lookup_table[2].bytes[0] = 0x55;  // byte 0 is always written as 0
  header.WriteRAWCLUT(raw);
  EXPECT_EQ(Bytes(raw + 8, raw + 12), (Bytes{0, 0x2B, 0x80, 0x80}));
  EXPECT_EQ(Bytes(raw + 60, raw + 64), (Bytes{0, 0xA3, 0x9B, 0x2A}));
  TPGCHeader other{};
  other.ReadCLUT(raw);
  EXPECT_EQ(other.color_lookup_table[15].bytes[1], 0xA3);
}

TEST(DvdPgc, CountsAboveOneByteAreRefused) {
  TPGC pgc;
  pgc.SetNumberOfCells(256);
  Bytes data(static_cast<size_t>(pgc.BinSize()));
  EXPECT_EQ(raised([&] { pgc.BinWrite(data.data()); }), "PGC holds 256 cells, at most 255 are allowed");
  pgc.SetNumberOfCells(255);
  pgc.SetNumberOfPrograms(256);
  data.resize(static_cast<size_t>(pgc.BinSize()));
  EXPECT_EQ(raised([&] { pgc.BinWrite(data.data()); }), "PGC holds 256 programs, at most 255 are allowed");
}

// --- attribute groups -----------------------------------------------------------------

TEST(DvdIfoAttributes, StandardFollowsTheFrameRate) {
  TIFoAttributes attributes(false);
  EXPECT_EQ(attributes.VideoFrameRate()->FrameRate(), 30);
  EXPECT_EQ(attributes.Standard(), EDVDVideoAttributeStandard::dva_standard_ntsc);
  TPGC chain(attributes.VideoFrameRate());
  attributes.VideoFrameRate()->SetFrameRate(25);
  EXPECT_EQ(attributes.Standard(), EDVDVideoAttributeStandard::dva_standard_pal);
  EXPECT_EQ(dvd_time_frame_rate(chain.header.playback_time), 25);
  attributes.VideoFrameRate()->SetFrameRate(24);
  EXPECT_EQ(attributes.Standard(), EDVDVideoAttributeStandard::dva_standard_pal);
  attributes.VideoFrameRate()->SetFrameRate(30);
  EXPECT_EQ(attributes.Standard(), EDVDVideoAttributeStandard::dva_standard_ntsc);
  EXPECT_EQ(raised([&] { attributes.VideoFrameRate()->SetFrameRate(50); }),
            "Invalid video frame rate. Possible values are 25 (Pal) or 30 (Ntsc)");
}

TEST(DvdIfoAttributes, BinReadSetsTheRateFromTheStandard) {
  Bytes block(512, 0);
  block[0] = 0x50;  // MPEG-2 PAL
  TIFoAttributes title(false);
  EXPECT_EQ(title.BinRead(block.data()), 512);
  EXPECT_EQ(title.VideoFrameRate()->FrameRate(), 25);
  block[0] = 0x60;  // standard 2
  EXPECT_EQ(raised([&] { title.BinRead(block.data()); }),
            "Invalid video frame rate. Possible values are 25 (Pal) or 30 (Ntsc)");
  block[0] = 0x40;  // NTSC
  TIFoAttributes menu(true);
  menu.VideoFrameRate()->SetFrameRate(25);
  EXPECT_EQ(menu.BinRead(block.data()), 256);
  EXPECT_EQ(menu.VideoFrameRate()->FrameRate(), 30);
}

TEST(DvdIfoAttributes, BinWriteMarksNonPcmAudioAsDrc) {
  TIFoAttributes attributes(false);
  attributes.SetNumberOfAudioStreams(3);
  attributes.AudioAttributesPtr(0)->set_audio_coding_mode(4);
  attributes.AudioAttributesPtr(0)->set_audio_quantization(1);
  attributes.AudioAttributesPtr(1)->BinData[0] = 0x00;  // AC-3 with 16 bits stored
  attributes.AudioAttributesPtr(2)->BinData[0] = 0xC0;  // DTS
  attributes.AudioAttributesPtr(3)->BinData[0] = 0x00;  // beyond the count: left
  Bytes out(512, 0xEE);
  EXPECT_EQ(attributes.BinWrite(out.data()), 512);
  EXPECT_EQ(out[4 + 1] >> 6, 1);
  EXPECT_EQ(out[12 + 1] >> 6, 3);
  EXPECT_EQ(out[20 + 1] >> 6, 3);
  EXPECT_EQ(out[28 + 1] >> 6, 0);
  EXPECT_EQ(be16(out, 2), 3);

  TIFoAttributes menu(true);
  menu.SetNumberOfAudioStreams(0xFFFF);  // a damaged count reaches no further than 8 entries
  Bytes menu_out(256 + 16, 0xEE);
  EXPECT_EQ(menu.BinWrite(menu_out.data()), 256);
  EXPECT_EQ(menu_out[256], 0xEE);
  EXPECT_EQ(menu_out[4 + 8 * 7 + 1] >> 6, 3);
}

TEST(DvdIfoAttributes, PropertiesAndPointers) {
  TIFoAttributes attributes(false);
  attributes.SetCodingMode(1);
  attributes.SetStandard(EDVDVideoAttributeStandard::dva_standard_pal);
  attributes.SetAspectRatio(3);
  attributes.SetDisableAutomaticPanScan(true);
  attributes.SetLetterBoxed(true);
  attributes.SetResolution(EDVDVideoAttributeResolution::dva_resolution_broadcast_d1);
  attributes.SetNumberOfsubpicStreams(2);
  Bytes out(512);
  attributes.BinWrite(out.data());
  EXPECT_EQ(out[0], 0x5E);
  EXPECT_EQ(out[1], 0x0C);
  EXPECT_EQ(be16(out, 84), 2);
  EXPECT_EQ(attributes.ResolutionAsString(), "704x576 (PAL)");
  EXPECT_EQ(attributes.AspectRatioAsString(), "16:9");
  EXPECT_EQ(attributes.Width(), 704);
  EXPECT_EQ(attributes.Height(), 576);
  EXPECT_EQ(attributes.CodingModeAsString(), "Mpeg-2");
  EXPECT_EQ(attributes.LetterBoxedAsString(), "Top and bottom cropped");

  EXPECT_EQ(reinterpret_cast<uint8_t*>(attributes.SubTAttributesPtr(31)) -
                reinterpret_cast<uint8_t*>(attributes.AudioAttributesPtr(0)),
            86 + 6 * 31 - 4);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(attributes.MultiChannelExtensionPtr(7)) -
                reinterpret_cast<uint8_t*>(attributes.AudioAttributesPtr(0)),
            280 + 24 * 7 - 4);
  EXPECT_EQ(raised([&] { attributes.AudioAttributesPtr(8); }), "Audio index out of bound");
  EXPECT_EQ(raised([&] { attributes.AudioAttributesPtr(-1); }), "Audio index out of bound");
  EXPECT_EQ(raised([&] { attributes.SubTAttributesPtr(32); }), "Subtitle attribute index out of bound");
  EXPECT_EQ(raised([&] { attributes.MultiChannelExtensionPtr(8); }), "Multichannel extension index out of bound");

  TIFoAttributes menu(true);
  EXPECT_EQ(menu.MultiChannelExtensionPtr(0), nullptr);
  EXPECT_NE(menu.SubTAttributesPtr(27), nullptr);
  EXPECT_EQ(raised([&] { menu.SubTAttributesPtr(28); }), "Subtitle attribute index out of bound");
  menu.SetCBR(true);
  menu.Clear();
  EXPECT_FALSE(menu.CBR());
}

}  // namespace
}  // namespace qel
