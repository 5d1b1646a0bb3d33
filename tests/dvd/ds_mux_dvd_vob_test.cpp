// VOB names, pack scanner, NAV packs and pack/PES builders: byte vectors of
// ISO/IEC 13818-1 fields, the dvdauthor fixture's VOB as outside input, and
// ffprobe as the judge of a VOB assembled from the builders.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/rtl_exceptions.h"
#include "core/utils_bitstream.h"
#include "dvd/ds_mux_dvd_vob.h"
#include "dvd_fixture.h"
#include "os/iostream_classes.h"
#include "support/ffmpeg_tool_runner.h"

namespace qel {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes hex_bytes(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Reads a 33-bit time stamp and its marker bits from the 5-byte PES form.
struct PesStamp {
  int prefix;
  int64_t value;
  bool markers;
};
PesStamp decode_pes_stamp(const uint8_t* b) {
  TBitStream bits;
  bitstream_init(bits, b, 40);
  PesStamp s{};
  s.prefix = static_cast<int>(bitstream_read_bits(bits, 4));
  int64_t v = bitstream_read_bits(bits, 3);
  bool m = bitstream_read_bit(bits) == 1;
  v = v << 15 | bitstream_read_bits(bits, 15);
  m = m && bitstream_read_bit(bits) == 1;
  v = v << 15 | bitstream_read_bits(bits, 15);
  m = m && bitstream_read_bit(bits) == 1;
  s.value = v;
  s.markers = m;
  return s;
}

// The SCR field of a pack header as ISO/IEC 13818-1 lays it out.
struct Scr {
  int64_t base;
  int extension;
  bool well_formed;  // '01' and the four marker bits
};
Scr decode_scr(const uint8_t* b) {
  TBitStream bits;
  bitstream_init(bits, b, 48);
  Scr s{};
  bool ok = bitstream_read_bits(bits, 2) == 1;
  int64_t v = bitstream_read_bits(bits, 3);
  ok = ok && bitstream_read_bit(bits) == 1;
  v = v << 15 | bitstream_read_bits(bits, 15);
  ok = ok && bitstream_read_bit(bits) == 1;
  v = v << 15 | bitstream_read_bits(bits, 15);
  ok = ok && bitstream_read_bit(bits) == 1;
  s.extension = static_cast<int>(bitstream_read_bits(bits, 9));
  ok = ok && bitstream_read_bit(bits) == 1;
  s.base = v;
  s.well_formed = ok;
  return s;
}

// ---------------------------------------------------------------------------
// Names

TEST(VobFileName, TitleSetAndPart) {
  struct Case {
    const char* path;
    bool ok;
    int title_set, part;
  } const cases[] = {
      {"/d/VIDEO_TS/VTS_03_1.VOB", true, 3, 1}, {"vts_03_1.vob", true, 3, 1},  {"VIDEO_TS.VOB", true, 0, 0},
      {"/x/video_ts.vob", true, 0, 0},          {"VTS_99_9.VOB", true, 99, 9}, {"VTS_12_0.VOB", true, 12, 0},
      {"VTS_00_1.VOB", false, 0, 0},            {"VTS_03_1.IFO", false, 0, 0}, {"VTS_3_1.VOB", false, 0, 0},
      {"VTS_03_1.VOBX", false, 0, 0},           {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    int ts = -1, part = -1;
    EXPECT_EQ(dvd_parse_vob_file_name(c.path, ts, part), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(ts, c.title_set) << c.path;
      EXPECT_EQ(part, c.part) << c.path;
    }
  }
}

// ---------------------------------------------------------------------------
// Time stamps, pack headers, padding

TEST(PackBuilders, PesTimestamps) {
  std::array<uint8_t, 5> out{};
  write_pes_timestamp(out, 0, 2);
  EXPECT_EQ(Bytes(out.begin(), out.end()), hex_bytes("21 00 01 00 01"));

  for (const int64_t value : {int64_t{1}, int64_t{90000}, int64_t{0x1FFFFFFFF}, int64_t{0x123456789}}) {
    for (const uint8_t prefix : {1, 2, 3}) {
      write_pes_timestamp(out, value, prefix);
      const PesStamp s = decode_pes_stamp(out.data());
      EXPECT_EQ(s.prefix, prefix);
      EXPECT_EQ(s.value, value);
      EXPECT_TRUE(s.markers);
    }
  }
}

TEST(PackBuilders, PackScr) {
  struct Case {
    int64_t scr;
    const char* bytes;
    int64_t base;
    int extension;
  } const cases[] = {
      // One second: base 90000 (0x15F90), extension 0.
      {27000000, "44 00 16 FC 84 01", 90000, 0},
      {299, "44 00 04 00 06 57", 0, 299},
      {0, "44 00 04 00 04 01", 0, 0},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, 6> out{};
    write_pack_scr(out, c.scr);
    EXPECT_EQ(Bytes(out.begin(), out.end()), hex_bytes(c.bytes)) << c.scr;
    const Scr s = decode_scr(out.data());
    EXPECT_TRUE(s.well_formed);
    EXPECT_EQ(s.base, c.base);
    EXPECT_EQ(s.extension, c.extension);
  }
  // The top of the 33-bit base.
  std::array<uint8_t, 6> out{};
  const int64_t big = (int64_t{1} << 33) - 1;
  write_pack_scr(out, big * 300 + 7);
  EXPECT_EQ(decode_scr(out.data()).base, big);
  EXPECT_EQ(decode_scr(out.data()).extension, 7);
}

TEST(PackBuilders, PackHeaderAndNextScr) {
  std::array<uint8_t, kPackHeaderSize> header{};
  const double next = make_pack_header(header, 27000000.4, 25200);
  // One 2048-byte pack at 25200 x 50 bytes a second.
  EXPECT_NEAR(next - 27000000.4, 43885.714285714, 1e-6);
  EXPECT_EQ(Bytes(header.begin(), header.begin() + 4), hex_bytes("00 00 01 BA"));
  EXPECT_EQ(decode_scr(&header[4]).base, 90000);
  EXPECT_EQ(Bytes(header.begin() + 10, header.end()), hex_bytes("01 89 C3 F8"));
  EXPECT_EQ(pack_header_length(header), 14);
  EXPECT_EQ(pack_header_bytes(header), Bytes(header.begin(), header.end()));

  // Stuffing counts only in the low three bits.
  header[13] = 0xFB;
  EXPECT_EQ(pack_header_length(header), 17);
  Bytes expected(header.begin(), header.end());
  expected.insert(expected.end(), 3, 0xFF);
  EXPECT_EQ(pack_header_bytes(header), expected);

  // The SCR is rounded to the nearest 27 MHz tick.
  make_pack_header(header, 299.6, 25200);
  EXPECT_EQ(decode_scr(&header[4]).extension, 0);
  EXPECT_EQ(decode_scr(&header[4]).base, 1);
}

TEST(PackBuilders, SystemHeader) {
  const Bytes expected = hex_bytes("00 00 01 BB 00 12 80 C4 E1 00 E1 7F B9 E0 E8 B8 C0 20 BD E0 3A BF E0 02");
  std::array<uint8_t, kSystemHeaderSize> copy{};
  copy_system_header(copy);
  EXPECT_EQ(Bytes(copy.begin(), copy.end()), expected);
  const auto view = system_header_bytes();
  EXPECT_EQ(Bytes(view.begin(), view.end()), expected);
  // Rate bound: 22 bits between marker bits.
  EXPECT_EQ(((copy[6] & 0x7F) << 15 | copy[7] << 7 | copy[8] >> 1), 25200);
}

TEST(PackBuilders, PaddingPackets) {
  Bytes p20 = hex_bytes("00 00 01 BE 00 0E");
  p20.insert(p20.end(), 14, 0xFF);
  EXPECT_EQ(make_padding_packet(20, 0), p20);
  EXPECT_EQ(make_padding_packet(6, 0), Bytes(6, 0));
  EXPECT_EQ(make_padding_packet(7, 0), hex_bytes("00 00 01 BE 00 01 FF"));
  EXPECT_EQ(make_padding_packet(7, 8), Bytes(7, 0));
  EXPECT_TRUE(make_padding_packet(0, 0).empty());
  const Bytes big = make_padding_packet(65541, 0);
  EXPECT_EQ(big.size(), 65541u);
  EXPECT_EQ(big[4], 0xFF);
  EXPECT_EQ(big[5], 0xFF);
  EXPECT_THROW(make_padding_packet(65542, 0), Exception);
}

// ---------------------------------------------------------------------------
// PES headers

TEST(PesHeader, Builders) {
  std::array<uint8_t, 64> buf{};
  EXPECT_EQ(make_pes_header_pts_dts(buf, 0xE0, 45000, 41400), 19);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 9), hex_bytes("00 00 01 E0 07 EC 80 C0 0A"));
  EXPECT_EQ(decode_pes_stamp(&buf[9]).prefix, 3);
  EXPECT_EQ(decode_pes_stamp(&buf[9]).value, 45000);
  EXPECT_EQ(decode_pes_stamp(&buf[14]).prefix, 1);
  EXPECT_EQ(decode_pes_stamp(&buf[14]).value, 41400);
  EXPECT_EQ(pes_header_length(buf), 19);

  buf.fill(0);
  EXPECT_EQ(make_pes_header_pts_dts(buf, 0xBD, 3600, 3600), 14);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 14), hex_bytes("00 00 01 BD 07 EC 80 80 05 21 00 01 1C 21"));
  EXPECT_TRUE(pes_flag(buf, kPesFlagPTS));
  EXPECT_FALSE(pes_flag(buf, kPesFlagDTS));

  EXPECT_EQ(make_pes_header_plain(buf, 0xE0), 9);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 9), hex_bytes("00 00 01 E0 07 EC 80 00 00"));
  EXPECT_EQ(pes_header_length(buf), 9);

  std::array<uint8_t, 12> small{};
  EXPECT_THROW(make_pes_header_pts(small, 0xE0, 0), Exception);
}

TEST(PesHeader, SetTimestampsFollowTheFlags) {
  std::array<uint8_t, 32> buf{};
  make_pes_header_plain(buf, 0xE0);
  pes_set_pts(buf, 1234);  // no PTS flag: nothing written
  EXPECT_EQ(buf[9], 0);
  pes_set_flag(buf, kPesFlagPTS, true);
  pes_set_pts(buf, 1234);
  EXPECT_EQ(decode_pes_stamp(&buf[9]).prefix, 2);
  EXPECT_EQ(decode_pes_stamp(&buf[9]).value, 1234);
  pes_set_dts(buf, 1000);  // no DTS flag
  EXPECT_EQ(buf[14], 0);
  pes_set_flag(buf, kPesFlagDTS, true);
  pes_set_pts(buf, 1234);
  pes_set_dts(buf, 1000);
  EXPECT_EQ(decode_pes_stamp(&buf[9]).prefix, 3);
  EXPECT_EQ(decode_pes_stamp(&buf[14]).prefix, 1);
  EXPECT_EQ(decode_pes_stamp(&buf[14]).value, 1000);
  EXPECT_EQ(buf[7], 0xC0);
  pes_set_flag(buf, kPesFlagDTS, false);
  EXPECT_EQ(buf[7], 0x80);
  // Flags 5-4 are the scrambling bits of byte 6.
  pes_set_flag(buf, 4, true);
  EXPECT_EQ(buf[6], 0x90);
  EXPECT_THROW(pes_set_flag(buf, 16, true), Exception);
}

TEST(PesHeader, PstdExtensionAndStuffing) {
  std::array<uint8_t, 64> buf{};
  make_pes_header_pts_dts(buf, 0xE0, 45000, 41400);
  pes_add_pstd_buffer(buf, 0x6000 + 232);
  EXPECT_TRUE(pes_flag(buf, kPesFlagExtension));
  EXPECT_EQ(Bytes(buf.begin() + 19, buf.begin() + 22), hex_bytes("1E 60 E8"));
  EXPECT_TRUE(pes_extension_flag(buf, 4));
  EXPECT_FALSE(pes_extension_flag(buf, 7));
  EXPECT_EQ(pes_computed_header_data_length(buf), 13);
  EXPECT_EQ(buf[8], 0x0A);  // byte 8 is brought up to date by pes_header_bytes
  EXPECT_EQ(pes_header_data_length(buf), 13);

  Bytes header = pes_header_bytes(buf);
  EXPECT_EQ(buf[8], 13);
  ASSERT_EQ(header.size(), 22u);
  EXPECT_EQ(Bytes(header.begin(), header.end()), Bytes(buf.begin(), buf.begin() + 22));

  // Stuffing: 0xFF bytes after the fields up to 9 + byte 8.
  pes_set_header_data_length(buf, 16);
  header = pes_header_bytes(buf);
  ASSERT_EQ(header.size(), 25u);
  EXPECT_EQ(Bytes(header.begin() + 22, header.end()), Bytes(3, 0xFF));
  EXPECT_EQ(pes_header_length(buf), 25);
  // Never below the fields the flags announce.
  pes_set_header_data_length(buf, 2);
  EXPECT_EQ(buf[8], 13);

  pes_set_packet_length(buf, 0x1234);
  EXPECT_EQ(buf[4], 0x12);
  EXPECT_EQ(buf[5], 0x34);

  // The PTS-only header with the extension: 5 + 3.
  make_pes_header_pts(buf, 0xE0, 0);
  pes_add_pstd_buffer(buf, 0x6000 + 58);
  EXPECT_EQ(pes_computed_header_data_length(buf), 8);
  EXPECT_EQ(buf[14], 0x1E);
  make_pes_header_plain(buf, 0xE0);
  pes_add_pstd_buffer(buf, 0x6000 + 58);
  EXPECT_EQ(pes_computed_header_data_length(buf), 3);
  EXPECT_EQ(buf[9], 0x1E);
}

TEST(PesHeader, ComputedLengthOfEveryField) {
  struct Case {
    uint8_t flags;      // byte 7
    uint8_t ext_flags;  // extension flags byte, when flag 8 is set
    uint8_t length_byte;  // value of the pack-header-field or extension-2 length byte
    int expected;
  } const cases[] = {
      {0x00, 0, 0, 0},   {0x80, 0, 0, 5},   {0x40, 0, 0, 5},   {0xC0, 0, 0, 10}, {0x20, 0, 0, 6},
      {0x10, 0, 0, 3},   {0x08, 0, 0, 1},   {0x04, 0, 0, 1},   {0x02, 0, 0, 2},  {0xFE, 0, 0, 23},
      {0x01, 0x80, 0, 17},            // private data
      {0x01, 0x40, 12, 14},           // pack header field: 1 + 12
      {0x01, 0x20, 0, 3},             // sequence counter
      {0x01, 0x10, 0, 3},             // P-STD buffer
      {0x01, 0x01, 0x85, 1 + 1 + 5},  // extension 2: 1 + (length and 0x7F)
      {0x81, 0x30, 0, 5 + 1 + 2 + 2},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, 300> buf{};
    make_pes_header_plain(buf, 0xE0);
    buf[7] = c.flags;
    // The fields before the extension flags byte.
    int plain = 0;
    if ((c.flags & 0xC0) == 0xC0) plain += 10;
    else if (c.flags & 0xC0) plain += 5;
    plain += (c.flags & 0x20 ? 6 : 0) + (c.flags & 0x10 ? 3 : 0) + (c.flags & 0x08 ? 1 : 0) +
             (c.flags & 0x04 ? 1 : 0) + (c.flags & 0x02 ? 2 : 0);
    const size_t ext = 9 + static_cast<size_t>(plain);
    buf[ext] = c.ext_flags;
    size_t length_at = ext + 1 + (c.ext_flags & 0x80 ? 16 : 0);
    if (c.ext_flags & 0x40) buf[length_at] = c.length_byte;
    if (c.ext_flags & 0x01) buf[length_at] = c.length_byte;
    EXPECT_EQ(pes_computed_header_data_length(buf), c.expected) << std::hex << int{c.flags} << " " << int{c.ext_flags};
    EXPECT_EQ(pes_extension_flag(buf, 4), (c.flags & 1) != 0 && (c.ext_flags & 0x10) != 0);
  }
}

// ---------------------------------------------------------------------------
// Picture headers

TEST(PictureHeader, Probes) {
  // temporal reference 5 (0b0000000101), type B (3): bytes 01 58.
  const Bytes b_frame = hex_bytes("FF 00 00 01 B3 00 00 01 00 01 58 FF FF");
  EXPECT_EQ(find_temporal_reference(b_frame), 5);
  EXPECT_EQ(find_picture_coding_type(b_frame), 3);
  // 1023, I (1): FF C8.
  const Bytes i_frame = hex_bytes("00 00 01 00 FF C8");
  EXPECT_EQ(find_temporal_reference(i_frame), 1023);
  EXPECT_EQ(find_picture_coding_type(i_frame), 1);
  // The header's six bytes must lie within the data.
  const Bytes cut = hex_bytes("00 00 01 00 FF");
  EXPECT_EQ(find_temporal_reference(cut), -1);
  EXPECT_EQ(find_picture_coding_type(cut), 0);
  EXPECT_EQ(find_temporal_reference(Bytes{}), -1);
  EXPECT_EQ(find_picture_coding_type(hex_bytes("00 00 01 B3 00 00")), 0);
}

// ---------------------------------------------------------------------------
// Button entries

TEST(ButtonEntry, Writers) {
  Tbutton_information e{};
  button_set_rect(e, TRect32{0x3AB, 0x155, 0x2CD, 0x1FF});
  EXPECT_EQ(Bytes(e.bf, e.bf + 6), hex_bytes("3A B2 CD 15 51 FF"));
  button_set_color(e, 2);
  button_set_auto_action(e, true);
  EXPECT_EQ(Bytes(e.bf, e.bf + 6), hex_bytes("BA B2 CD 55 51 FF"));
  button_set_auto_action(e, false);
  EXPECT_EQ(e.bf[3], 0x15);
  // Start writers clear bits 3-2 of the shared byte and keep the end's bits.
  e.bf[1] |= 0x0C;
  button_set_x_start(e, 0);
  EXPECT_EQ(e.bf[0], 0x80);
  EXPECT_EQ(e.bf[1], 0x02);
  button_set_x_end(e, 0x3FF);
  EXPECT_EQ(e.bf[1], 0x03);
  EXPECT_EQ(e.bf[2], 0xFF);
  e.bf[4] |= 0x0C;
  button_set_y_start(e, 0x3FF);
  EXPECT_EQ(e.bf[3], 0x3F);
  EXPECT_EQ(e.bf[4], 0xF1);

  button_set_up(e, 0xC1);
  button_set_down(e, 2);
  button_set_left(e, 63);
  button_set_right(e, 64);
  EXPECT_EQ(e.ajbtn_posi_up, 1);
  EXPECT_EQ(e.ajbtn_posi_down, 2);
  EXPECT_EQ(e.ajbtn_posi_left, 63);
  EXPECT_EQ(e.ajbtn_posi_right, 0);
  const TDVDCommand jump = cmd_jump_tt(3);
  button_set_command(e, jump);
  EXPECT_EQ(e.vm_command, jump);
}

// ---------------------------------------------------------------------------
// NAV pack

constexpr size_t kPci = 7;               // PCI bytes within ToBytes
constexpr size_t kDsi = 7 + 979 + 7;     // DSI bytes within ToBytes

uint32_t be32_at(const Bytes& b, size_t at) { return get_u32_be(&b.at(at)); }

TEST(NavPack, ClearedPackBytes) {
  TMPEG2_Nav_Pack nav;
  nav.SetLba(77);
  nav.Clear();
  const Bytes bytes = nav.ToBytes();
  ASSERT_EQ(bytes.size(), 2010u);
  Bytes expected(2010, 0);
  const Bytes pci = hex_bytes("00 00 01 BF 03 D4 00");
  const Bytes dsi = hex_bytes("00 00 01 BF 03 FA 01");
  std::copy(pci.begin(), pci.end(), expected.begin());
  std::copy(dsi.begin(), dsi.end(), expected.begin() + 7 + 979);
  EXPECT_EQ(bytes, expected);

  TMemoryStream stream;
  EXPECT_EQ(nav.SaveToStream(stream), 2010);
  EXPECT_EQ(stream.Bytes(), expected);
  Bytes mem(2020, 0xAA);
  uint8_t* p = mem.data();
  EXPECT_EQ(nav.SaveToMem(p), 2010);
  EXPECT_EQ(p, mem.data() + 2010);
  EXPECT_EQ(Bytes(mem.begin(), mem.begin() + 2010), expected);
  EXPECT_EQ(mem[2010], 0xAA);
}

TEST(NavPack, FieldsLandAtTheirOffsets) {
  TMPEG2_Nav_Pack nav;
  nav.SetLba(0x01020304);
  nav.SetVobu_Start_Presentation_time(0x11111111);
  nav.SetVobu_End_Presentation_time(0x22222222);
  nav.SetVobu_End_PTM_seq_end(0x33333333);
  nav.SetSCR(0x44444444);
  nav.SetPUops(0x80000001);
  nav.Setvobu_end_address(0x55);
  nav.Setvobu_first_ref_frame_end_block(0x66);
  nav.Setvobu_second_ref_frame_end_block(0x77);
  nav.Setvobu_third_ref_frame_end_block(0x88);
  nav.Setvobu_vob_id(0x0102);
  nav.Setvobu_cell_id(9);
  nav.SetPTM_of_First_Gop_In_Vob(0xAAAA);
  nav.SetPTM_of_Last_Gop_In_Vob(0xBBBB);
  nav.SetHighlight_status(0xFFFF);
  nav.SetHighlight_start_time(0xC1);
  nav.SetHighlight_end_time(0xC2);
  nav.SetButton_selection_end_time(0xC3);
  nav.Setstarting_button_number(1);
  nav.Setnumber_of_buttons(2);
  nav.Setnumber_of_numerically_selected_buttons(3);
  nav.Setforce_select_button_number(4);
  nav.Setforce_action_button_number(5);
  const Bytes b = nav.ToBytes();

  struct Field {
    size_t at;
    uint32_t value;
  } const words[] = {
      {kPci + 0, 0x01020304},  {kDsi + 4, 0x01020304}, {kPci + 12, 0x11111111}, {kPci + 16, 0x22222222},
      {kPci + 20, 0x33333333}, {kDsi + 0, 0x44444444}, {kPci + 8, 0x80000001},  {kDsi + 8, 0x55},
      {kDsi + 12, 0x66},       {kDsi + 16, 0x77},       {kDsi + 20, 0x88},       {kDsi + 44, 0xAAAA},
      {kDsi + 48, 0xBBBB},     {kPci + 98, 0xC1},       {kPci + 102, 0xC2},      {kPci + 106, 0xC3},
  };
  for (const Field& f : words) EXPECT_EQ(be32_at(b, f.at), f.value) << f.at;
  EXPECT_EQ(b[kDsi + 24], 0x01);
  EXPECT_EQ(b[kDsi + 25], 0x02);
  EXPECT_EQ(b[kDsi + 27], 9);
  EXPECT_EQ(b[kPci + 96], 0);
  EXPECT_EQ(b[kPci + 97], 3);  // highlight status keeps two bits
  EXPECT_EQ(Bytes(b.begin() + kPci + 112, b.begin() + kPci + 118), hex_bytes("01 02 03 00 04 05"));

  EXPECT_EQ(nav.Lba(), 0x01020304u);
  EXPECT_EQ(nav.SCR(), 0x44444444u);
  EXPECT_EQ(nav.PUops(), 0x80000001u);
  EXPECT_EQ(nav.vobu_vob_id(), 0x0102);
  EXPECT_EQ(nav.vobu_cell_id(), 9);
  EXPECT_EQ(nav.Highlight_status(), 3);
  EXPECT_EQ(nav.Vobu_End_PTM_seq_end(), 0x33333333u);
  EXPECT_EQ(nav.PTM_of_Last_Gop_In_Vob(), 0xBBBBu);
}

TEST(NavPack, ButtonModeBits) {
  TMPEG2_Nav_Pack nav;
  nav.SetNumber_of_button_group(3);
  nav.Setbutton_group_1_type(5);
  nav.Setbutton_group_2_type(6);
  nav.Setbutton_group_3_type(7);
  Bytes b = nav.ToBytes();
  // 0011 0101 0110 0111: bits 13-12, 10-8, 6-4, 2-0.
  EXPECT_EQ(b[kPci + 110], 0x35);
  EXPECT_EQ(b[kPci + 111], 0x67);
  nav.Setbutton_group_2_type(0xFF);  // three bits only
  nav.SetNumber_of_button_group(1);
  b = nav.ToBytes();
  EXPECT_EQ(b[kPci + 110], 0x15);
  EXPECT_EQ(b[kPci + 111], 0x77);
  EXPECT_EQ(nav.Number_of_button_group(), 1);
  EXPECT_EQ(nav.button_group_1_type(), 5);
  EXPECT_EQ(nav.button_group_2_type(), 7);
  EXPECT_EQ(nav.button_group_3_type(), 7);
}

TEST(NavPack, ColourTableNibbles) {
  TMPEG2_Nav_Pack nav;
  nav.setbutton_color_information_table(1, 0, 0xA);
  EXPECT_EQ(nav.Sl_Coli_ptr()[8], 0xA0);
  EXPECT_EQ(nav.getbutton_color_information_table(1, 0), 0xA);
  nav.setbutton_color_information_table(1, 1, 0x5);
  nav.setbutton_color_information_table(2, 15, 0xFC);  // low nibble of the value
  EXPECT_EQ(nav.Sl_Coli_ptr()[8], 0xA5);
  EXPECT_EQ(nav.Sl_Coli_ptr()[23], 0x0C);
  EXPECT_EQ(nav.getbutton_color_information_table(2, 15), 0xC);
  const Bytes b = nav.ToBytes();
  EXPECT_EQ(b[kPci + 118 + 8], 0xA5);
  EXPECT_EQ(b[kPci + 118 + 23], 0x0C);
  EXPECT_THROW(nav.setbutton_color_information_table(3, 0, 1), Exception);
  EXPECT_THROW((void)nav.getbutton_color_information_table(0, 16), Exception);
}

TEST(NavPack, ButtonEntriesAndSyncOffsets) {
  TMPEG2_Nav_Pack nav;
  button_set_up(*nav.getbutton_info(35), 7);
  button_set_command(*nav.getbutton_info(0), cmd_jump_tt(2));
  EXPECT_THROW(nav.getbutton_info(36), Exception);
  EXPECT_THROW(nav.getbutton_info(-1), Exception);

  nav.SetOffsetToAudio(9, 0x1234);  // entry 9 and 7 = 1
  nav.SetOffsetToSubT(33, 0xDEADBEEF);  // entry 1
  EXPECT_EQ(nav.GetOffsetToAudio(1), 0x1234);
  EXPECT_EQ(nav.GetOffsetToSubT(1), 0xDEADBEEFu);

  auto forward = nav.sri_nvwv_ptr();
  auto backward = nav.sri_pv_ptr();
  put_u32_be(&forward[0], 0x80000001);    // sri_nvwv
  put_u32_be(&forward[80], 0x80000002);   // sri_nv
  put_u32_be(&backward[0], 0x80000003);   // sri_pv
  put_u32_be(&backward[80], 0x80000004);  // sri_pvwv

  nav.SetPUop_bit(0, true);
  nav.SetPUop_bit(33, true);  // bit 1
  nav.SetPUop_bit(31, true);
  EXPECT_TRUE(nav.GetPUop_bit(1));
  EXPECT_FALSE(nav.GetPUop_bit(2));

  const Bytes b = nav.ToBytes();
  EXPECT_EQ(b[kPci + 142 + 35 * 18 + 6], 7);
  const TDVDCommand jump = cmd_jump_tt(2);
  EXPECT_EQ(Bytes(b.begin() + kPci + 142 + 10, b.begin() + kPci + 142 + 18), Bytes(jump.b, jump.b + 8));
  EXPECT_EQ(b[kDsi + 402 + 2], 0x12);
  EXPECT_EQ(b[kDsi + 403 + 2], 0x34);
  EXPECT_EQ(be32_at(b, kDsi + 418 + 4), 0xDEADBEEFu);
  EXPECT_EQ(be32_at(b, kDsi + 234), 0x80000001u);
  EXPECT_EQ(be32_at(b, kDsi + 314), 0x80000002u);
  EXPECT_EQ(be32_at(b, kDsi + 318), 0x80000003u);
  EXPECT_EQ(be32_at(b, kDsi + 398), 0x80000004u);
  // PUop bits: bit i mod 8 of stored byte i / 8.
  EXPECT_EQ(Bytes(b.begin() + kPci + 8, b.begin() + kPci + 12), hex_bytes("03 00 00 80"));
}

TEST(NavPack, FpsAndCellElapsedTime) {
  TMPEG2_Nav_Pack nav;
  EXPECT_THROW(nav.SetCell_elapsed_time(10), Exception);  // no rate yet
  const std::pair<int, int> rates[] = {{0, 24}, {23, 24}, {24, 24}, {25, 25}, {26, 30}, {30, 30}, {60, 30}};
  for (const auto& [in, out] : rates) {
    nav.SetFps(static_cast<uint8_t>(in));
    EXPECT_EQ(nav.Fps(), out) << in;
  }

  nav.SetFps(25);
  nav.SetCell_elapsed_time(3 * 3600 * 25 + 61 * 25 + 7);  // 03:01:01 and 7 frames
  Bytes b = nav.ToBytes();
  EXPECT_EQ(Bytes(b.begin() + kPci + 24, b.begin() + kPci + 28), hex_bytes("03 01 01 47"));
  EXPECT_EQ(Bytes(b.begin() + kDsi + 28, b.begin() + kDsi + 32), hex_bytes("03 01 01 47"));

  nav.SetFps(30);
  nav.SetCell_elapsed_time(95);
  b = nav.ToBytes();
  EXPECT_EQ(Bytes(b.begin() + kPci + 24, b.begin() + kPci + 28), hex_bytes("00 00 03 C5"));
  nav.SetFps(25);
  EXPECT_EQ(nav.Cell_elapsed_time(), 95);  // read at the stored rate ...
  EXPECT_EQ(nav.Fps(), 30);                // ... which becomes the pack's rate

  nav.Clear();  // a time without rate reads as 0 frames at rate 0
  EXPECT_EQ(nav.Fps(), 30);
  EXPECT_EQ(nav.Cell_elapsed_time(), 0);
  EXPECT_EQ(nav.Fps(), 0);
  EXPECT_THROW(nav.SetCell_elapsed_time(1), Exception);
}

Bytes pack_with_lengths(uint16_t pci_length, uint16_t dsi_length) {
  TMPEG2_Nav_Pack nav;
  nav.SetFps(25);
  nav.SetLba(1234);
  nav.SetCell_elapsed_time(100);
  nav.SetSCR(999);
  Bytes b = nav.ToBytes();
  put_u16_be(&b[4], pci_length);
  put_u16_be(&b[7 + 979 + 4], dsi_length);
  return b;
}

TEST(NavPack, LoadFromStream) {
  // A full pack read back gives the same bytes.
  const Bytes full = pack_with_lengths(0x3D4, 0x3FA);
  {
    TMemoryStream stream(full);
    stream.SetPosition(4);
    TMPEG2_Nav_Pack nav;
    EXPECT_EQ(nav.LoadFromStream(stream), 2004);
    EXPECT_EQ(stream.GetPosition(), 2010);
    EXPECT_EQ(nav.ToBytes(), full);
    EXPECT_EQ(nav.PCISize(), 0x3D4);
    EXPECT_EQ(nav.DSISize(), 0x3FA);
    EXPECT_EQ(nav.SubStreamID(), 1);
    EXPECT_EQ(nav.Lba(), 1234u);
    EXPECT_EQ(nav.SCR(), 999u);
    EXPECT_EQ(nav.Cell_elapsed_time(), 100);
    EXPECT_EQ(nav.Fps(), 25);
  }
  // Zero lengths.
  for (const auto& [pci, dsi] : {std::pair<uint16_t, uint16_t>{0, 0x3FA}, {0x3D4, 0}}) {
    const Bytes b = pack_with_lengths(pci, dsi);
    TMemoryStream stream(b);
    stream.SetPosition(4);
    TMPEG2_Nav_Pack nav;
    EXPECT_EQ(nav.LoadFromStream(stream), 2);
  }
  // A PCI packet without a DSI packet after it: the stream stands after the PCI.
  {
    Bytes b = pack_with_lengths(0x3D4, 0x3FA);
    b[7 + 979 + 3] = 0xE0;
    TMemoryStream stream(b);
    stream.SetPosition(4);
    TMPEG2_Nav_Pack nav;
    EXPECT_EQ(nav.LoadFromStream(stream), 980);
    EXPECT_EQ(stream.GetPosition(), 4 + 2 + 980);
    EXPECT_EQ(nav.Lba(), 1234u);
    EXPECT_EQ(nav.SCR(), 0u);
  }
  // Short packets: only the bytes inside each packet are taken, and the
  // stream is left after each packet, not inside the next one.
  {
    Bytes b = hex_bytes("00 00 01 BF 00 05 00 0A 0B 0C 0D 00 00 01 BF 00 03 01 EE FF 00 00 01 BA");
    TMemoryStream stream(b);
    stream.SetPosition(4);
    TMPEG2_Nav_Pack nav;
    EXPECT_EQ(nav.LoadFromStream(stream), 5 + 6 + 3);
    EXPECT_EQ(stream.GetPosition(), 20);
    EXPECT_EQ(nav.Lba(), 0x0A0B0C0Du);
    EXPECT_EQ(nav.SCR(), 0xEEFF0000u);
    const Bytes out = nav.ToBytes();
    EXPECT_EQ(std::count(out.begin() + kPci + 4, out.begin() + kPci + 979, 0), 975);
  }
  // A packet running past the end of the data.
  for (const size_t cut : {size_t{5}, size_t{500}, size_t{1500}, size_t{2009}}) {
    const Bytes b(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    TMemoryStream stream(b);
    stream.SetPosition(4);
    TMPEG2_Nav_Pack nav;
    EXPECT_THROW(nav.LoadFromStream(stream), EReadError) << cut;
  }
  // The pack reloaded into an object that held another one forgets it.
  {
    Bytes b = pack_with_lengths(0x3D4, 0x3FA);
    b[7 + 979 + 3] = 0xE0;
    TMemoryStream stream(b);
    stream.SetPosition(4);
    TMPEG2_Nav_Pack nav;
    nav.SetSCR(5);
    nav.LoadFromStream(stream);
    EXPECT_EQ(nav.SCR(), 0u);
    EXPECT_EQ(nav.DSISize(), 0);
  }
}

// ---------------------------------------------------------------------------
// Pack scanner over hand-made streams

// A 2048-byte pack: header, then the given packets, then padding.
Bytes make_pack(const std::vector<Bytes>& packets) {
  std::array<uint8_t, kPackHeaderSize> header{};
  make_pack_header(header, 0, 25200);
  Bytes pack(header.begin(), header.end());
  for (const Bytes& p : packets) pack.insert(pack.end(), p.begin(), p.end());
  const Bytes pad = make_padding_packet(kDVDSectorSize - static_cast<int>(pack.size()), 0);
  pack.insert(pack.end(), pad.begin(), pad.end());
  EXPECT_EQ(pack.size(), size_t{kDVDSectorSize});
  return pack;
}

Bytes nav_pack() {
  TMPEG2_Nav_Pack nav;
  std::array<uint8_t, kPackHeaderSize> header{};
  make_pack_header(header, 0, 25200);
  Bytes pack(header.begin(), header.end());
  const auto system = system_header_bytes();
  pack.insert(pack.end(), system.begin(), system.end());
  const Bytes bytes = nav.ToBytes();
  pack.insert(pack.end(), bytes.begin(), bytes.end());
  return pack;
}

// A PES packet of 100 payload bytes after a PTS header.
Bytes pes_packet(uint8_t stream_id, int sub_stream = -1, bool scrambled = false) {
  std::array<uint8_t, 32> buf{};
  const int header = make_pes_header_pts(buf, stream_id, 9000);
  if (scrambled) pes_set_flag(buf, 4, true);
  Bytes p(buf.begin(), buf.begin() + header);
  if (sub_stream >= 0) p.push_back(static_cast<uint8_t>(sub_stream));
  p.resize(p.size() + 100, 0x00);  // zeros: the scanner must skip them by the length
  put_u16_be(&p[4], static_cast<uint16_t>(p.size() - 6));
  return p;
}

Bytes join(const std::vector<Bytes>& packs) {
  Bytes out;
  for (const Bytes& p : packs) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct ScanResult {
  int result;
  std::set<std::string> found;
  bool scrambled;
};

ScanResult scan(const Bytes& data, const std::vector<std::string>* expected = nullptr, int nav_count = 100,
                int64_t sectors = 1000, bool stop = false, int64_t start = 0) {
  TMemoryStream stream(data);
  stream.SetPosition(start);
  std::vector<std::string> found;
  bool scrambled = true;
  const int r = scan_vob_packs(stream, expected, found, scrambled, nav_count, sectors, stop);
  EXPECT_EQ(std::set<std::string>(found.begin(), found.end()).size(), found.size()) << "duplicates";
  return {r, std::set<std::string>(found.begin(), found.end()), scrambled};
}

TEST(PackScanner, FindsEveryKindOfStream) {
  const Bytes vob = join({nav_pack(), make_pack({pes_packet(0xE0)}), make_pack({pes_packet(0xBD, 0x80)}),
                          make_pack({pes_packet(0xC2), pes_packet(0xBD, 0x21)}), make_pack({pes_packet(0xE0)}),
                          nav_pack(), make_pack({pes_packet(0xBD, 0x81)})});
  const ScanResult all = scan(vob);
  EXPECT_EQ(all.result, 2);
  EXPECT_FALSE(all.scrambled);
  EXPECT_EQ(all.found, (std::set<std::string>{"224", "128", "450", "33", "129"}));

  // Sector limits: the first two packs only; a start inside a sector counts
  // from that sector's start.
  EXPECT_EQ(scan(vob, nullptr, 100, 2).found, (std::set<std::string>{"224"}));
  EXPECT_EQ(scan(vob, nullptr, 100, 1, false, 2048 + 700).found, (std::set<std::string>{"224"}));
  EXPECT_EQ(scan(vob, nullptr, 100, 0).result, 0);
  EXPECT_EQ(scan(vob, nullptr, 100, INT64_MAX).found.size(), 5u);

  // Asked for one NAV pack, it stops at the second DSI.
  const ScanResult one = scan(vob, nullptr, 1);
  EXPECT_EQ(one.result, 2);
  EXPECT_EQ(one.found, (std::set<std::string>{"224", "128", "450", "33"}));

  // Stops once the expected set is complete (case and form of the texts as given).
  const std::vector<std::string> expected = {"128", "224"};
  const ScanResult complete = scan(vob, &expected, 100, 1000, true);
  EXPECT_EQ(complete.result, 1);
  EXPECT_EQ(complete.found, (std::set<std::string>{"224", "128"}));
  // Without the stop flag the whole stream is read.
  EXPECT_EQ(scan(vob, &expected, 100, 1000, false).found.size(), 5u);
}

TEST(PackScanner, ScramblingStopsTheScan) {
  for (const uint8_t id : {uint8_t{0xBD}, uint8_t{0xE0}}) {
    const Bytes vob = join({nav_pack(), make_pack({pes_packet(0xBD, 0x80)}),
                            make_pack({pes_packet(id, id == 0xBD ? 0x81 : -1, true)}), nav_pack()});
    const ScanResult r = scan(vob);
    EXPECT_TRUE(r.scrambled);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.found, (std::set<std::string>{"128"}));
  }
}

TEST(PackScanner, EndsAtZeroBytesAndResynchronises) {
  // Four zero bytes end the scan.
  Bytes vob = join({nav_pack(), make_pack({pes_packet(0xE0)})});
  vob.insert(vob.end(), 2048, 0);
  vob = join({vob, make_pack({pes_packet(0xBD, 0x80)})});
  EXPECT_EQ(scan(vob).found, (std::set<std::string>{"224"}));

  // Bytes that are no start code are stepped over one at a time.
  Bytes junk = make_pack({});
  std::fill(junk.begin() + 14, junk.end(), 0x5A);
  junk[100] = 0;
  junk[101] = 0;
  junk[102] = 1;  // 00 00 01 5A: no stream we know
  const ScanResult r = scan(join({junk, make_pack({pes_packet(0xE0)})}));
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.found, (std::set<std::string>{"224"}));
}

TEST(PackScanner, ShortReadMarksTheClusterCorrupted) {
  // A VOB cut inside a pack: the scan fails with -1 and no ids.
  const Bytes vob = join({nav_pack(), make_pack({pes_packet(0xE0)}), make_pack({pes_packet(0xBD, 0x80)})});
  const Bytes cut(vob.begin(), vob.begin() + 2 * 2048 + 14 + 8);
  const ScanResult r = scan(cut);
  EXPECT_EQ(r.result, -1);
  EXPECT_TRUE(r.found.empty());

  const std::string dir = test::fixture_dir();
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + "/VTS_02_1.VOB";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(cut.data()), static_cast<std::streamsize>(cut.size()));
  }
  TFileCluster cluster;
  cluster.BuildCluster(path);
  ASSERT_EQ(cluster.Count(), 1);
  auto stream = cluster.GetReadStream(true, 0);
  std::vector<std::string> found = {"7"};
  bool scrambled = true;
  EXPECT_FALSE(stream->Corrupted());
  EXPECT_EQ(scan_vob_packs(*stream, nullptr, found, scrambled, 10, 100, false), -1);
  EXPECT_TRUE(stream->Corrupted());
  EXPECT_TRUE(found.empty());
  EXPECT_FALSE(scrambled);

  // A stream already marked corrupted is refused at once.
  stream->SetPosition(0);
  found = {"7"};
  EXPECT_EQ(scan_vob_packs(*stream, nullptr, found, scrambled, 10, 1, false), -1);
  EXPECT_TRUE(found.empty());
}

TEST(PackScanner, KeepsTheCallersEntries) {
  const Bytes vob = join({nav_pack(), make_pack({pes_packet(0xE0)}), make_pack({pes_packet(0xBD, 0x80)})});
  TMemoryStream stream(vob);
  std::vector<std::string> found = {"224", "x"};
  bool scrambled = false;
  EXPECT_EQ(scan_vob_packs(stream, nullptr, found, scrambled, 10, 100, false), 1);
  EXPECT_EQ(found, (std::vector<std::string>{"224", "x", "128"}));
}

// ---------------------------------------------------------------------------
// The dvdauthor fixture

std::string fixture_path(const std::string& name) { return test::dvd_fixture_folder() + "/VIDEO_TS/" + name; }

// The sectors of the title VOBUs from the IFO's VOBU address map (sector
// pointer at 0xE4; end address, then one 4-byte sector per VOBU).
std::vector<uint32_t> vobu_sectors(const Bytes& ifo) {
  const size_t map = size_t{be32_at(ifo, 0xE4)} * 2048;
  const uint32_t end = be32_at(ifo, map);
  std::vector<uint32_t> sectors;
  for (size_t at = map + 4; at + 3 <= map + end; at += 4) sectors.push_back(be32_at(ifo, at));
  return sectors;
}

TEST(FixtureVob, ScannerFindsTheStreamsDvdauthorWrote) {
  const std::string vob = fixture_path("VTS_01_1.VOB");
  const std::vector<uint32_t> vobus = vobu_sectors(test::read_file_bytes(fixture_path("VTS_01_0.IFO")));
  ASSERT_GE(vobus.size(), 3u);

  auto cluster = TFileCluster::CreateVobCluster(vob);
  auto stream = TFileCluster::GetReadStream(std::move(cluster), true, 0);
  std::vector<std::string> found;
  bool scrambled = true;
  // MPEG-2 video, the AC-3 tracks "en" and "fr", the "en" subpictures.
  EXPECT_EQ(scan_vob_packs(*stream, nullptr, found, scrambled, 1000, 1 << 20, false),
            static_cast<int>(vobus.size()));
  EXPECT_FALSE(scrambled);
  EXPECT_FALSE(stream->Corrupted());
  EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), (std::set<std::string>{"224", "128", "129", "32"}));

  // Stopping when all four are found, or after the first NAV pack.
  const std::vector<std::string> expected = {"224", "128", "129", "32"};
  stream->SetPosition(0);
  found.clear();
  const int dsi = scan_vob_packs(*stream, &expected, found, scrambled, 1000, 1 << 20, true);
  EXPECT_GE(dsi, 1);
  EXPECT_LT(dsi, static_cast<int>(vobus.size()));
  EXPECT_EQ(found.size(), 4u);
  stream->SetPosition(0);
  found.clear();
  EXPECT_EQ(scan_vob_packs(*stream, nullptr, found, scrambled, 1, 1 << 20, false), 2);
  EXPECT_LT(stream->GetPosition(), int64_t{vobus[2]} * 2048);

  // A file stream serves as well.
  auto file = TQelFileStream::CreateToRead(vob);
  ASSERT_TRUE(file->opened());
  found.clear();
  EXPECT_EQ(scan_vob_packs(*file, nullptr, found, scrambled, 1000, 1 << 20, false), static_cast<int>(vobus.size()));
  EXPECT_EQ(found.size(), 4u);
}

TEST(FixtureVob, NavPacksReadAndWriteBackUnchanged) {
  const Bytes vob = test::read_file_bytes(fixture_path("VTS_01_1.VOB"));
  const std::vector<uint32_t> vobus = vobu_sectors(test::read_file_bytes(fixture_path("VTS_01_0.IFO")));
  TMemoryStream stream(vob);
  uint8_t cell = 1;
  uint32_t previous_end = 0;
  for (size_t i = 0; i < vobus.size(); ++i) {
    const size_t sector = vobus[i];
    SCOPED_TRACE(sector);
    const size_t at = sector * 2048;
    ASSERT_LE(at + 2048, vob.size());
    // Pack header (dvdauthor sets the reserved bits: 0xF8), system header, NAV.
    EXPECT_EQ(pack_header_length(std::span<const uint8_t, 14>(&vob[at], 14)), 14);
    const Scr scr = decode_scr(&vob[at + 4]);
    EXPECT_EQ(Bytes(vob.begin() + at + 38, vob.begin() + at + 42), hex_bytes("00 00 01 BF"));

    stream.SetPosition(static_cast<int64_t>(at + 42));
    TMPEG2_Nav_Pack nav;
    EXPECT_EQ(nav.LoadFromStream(stream), 2004);
    EXPECT_EQ(nav.ToBytes(), Bytes(vob.begin() + at + 38, vob.begin() + at + 2048));
    EXPECT_EQ(nav.Lba(), sector);
    EXPECT_EQ(get_u32_be(nav.DSI().nv_pck_lbn), sector);
    EXPECT_EQ(nav.SCR(), scr.base);
    // One VOB, three cells (chapters at 0, 1 and 2 s), the VOBUs back to back in time.
    EXPECT_EQ(nav.vobu_vob_id(), 1);
    EXPECT_GE(nav.vobu_cell_id(), cell);
    EXPECT_LE(nav.vobu_cell_id(), 3);
    cell = nav.vobu_cell_id();
    if (i > 0) {
      EXPECT_EQ(nav.Vobu_Start_Presentation_time(), previous_end);
    }
    previous_end = nav.Vobu_End_Presentation_time();
    // The VOBU ends right before the next one.
    const uint32_t next = i + 1 < vobus.size() ? vobus[i + 1] : static_cast<uint32_t>(vob.size() / 2048);
    EXPECT_EQ(nav.Lba() + nav.vobu_end_address() + 1, next);
    EXPECT_LE(nav.Vobu_Start_Presentation_time(), nav.Vobu_End_Presentation_time());
    nav.Cell_elapsed_time();
    EXPECT_EQ(nav.Fps(), 25);  // a PAL title

    // The scanner counts this pack's DSI when it starts here.
    TMemoryStream from(vob);
    from.SetPosition(static_cast<int64_t>(at + 100));
    std::vector<std::string> found;
    bool scrambled = false;
    EXPECT_EQ(scan_vob_packs(from, nullptr, found, scrambled, 5, 1, false), 1);
  }
}

// ---------------------------------------------------------------------------
// A VOB assembled from the builders, judged by ffprobe

// The access units of an MPEG-2 video elementary stream: each begins at its
// picture start code or at the sequence/GOP header before it.
struct AccessUnit {
  Bytes bytes;
  bool starts_gop;
};

std::vector<AccessUnit> split_access_units(const Bytes& es) {
  std::vector<AccessUnit> units;
  size_t unit_start = 0;
  bool have_picture = false;
  bool gop = false;
  std::ptrdiff_t header_at = -1;  // first sequence/GOP header after the last picture
  for (size_t i = 0; i + 4 <= es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    const uint8_t code = es[i + 3];
    if ((code == 0xB3 || code == 0xB8) && header_at < 0) header_at = static_cast<std::ptrdiff_t>(i);
    if (code != 0x00) continue;
    if (have_picture) {
      const size_t cut = header_at >= 0 ? static_cast<size_t>(header_at) : i;
      units.push_back({Bytes(es.begin() + unit_start, es.begin() + cut), gop});
      unit_start = cut;
    }
    gop = header_at >= 0 || units.empty();
    header_at = -1;
    have_picture = true;
  }
  units.push_back({Bytes(es.begin() + unit_start, es.end()), gop});
  return units;
}

struct BuiltVob {
  Bytes bytes;
  std::vector<int64_t> pts;  // per access unit, in file order
  std::vector<int64_t> dts;
  std::vector<Bytes> navs;   // ToBytes of each NAV pack
};

BuiltVob build_vob(const std::vector<AccessUnit>& units) {
  constexpr int64_t kFrame = 3600;  // 25 fps
  constexpr int64_t kFirstPts = 45000;
  constexpr uint32_t kMuxRate = 25200;
  BuiltVob out;
  double scr = 0;
  int pictures_before_gop = 0;
  int gop_base = 0;
  std::vector<Bytes> sectors;
  size_t vobu_start = 0;
  int nav_index = -1;

  auto pack_header = [&]() {
    std::array<uint8_t, kPackHeaderSize> header{};
    scr = make_pack_header(header, scr, kMuxRate);
    return pack_header_bytes(header);
  };
  auto finish_vobu = [&]() {
    if (nav_index < 0) return;
    TMPEG2_Nav_Pack nav;
    nav.SetFps(25);
    nav.SetLba(static_cast<uint32_t>(vobu_start));
    nav.Setvobu_end_address(static_cast<uint32_t>(sectors.size() - vobu_start - 1));
    nav.SetCell_elapsed_time(gop_base);
    nav.Setvobu_cell_id(1);
    nav.Setvobu_vob_id(1);
    nav.SetVobu_Start_Presentation_time(static_cast<uint32_t>(kFirstPts + gop_base * kFrame));
    // FFmpeg takes a private stream 2 for DVD NAV packets only when the VOBU
    // ends no earlier than it starts.
    nav.SetVobu_End_Presentation_time(static_cast<uint32_t>(kFirstPts + pictures_before_gop * kFrame));
    const Scr pack_scr = decode_scr(&sectors[vobu_start][4]);
    nav.SetSCR(static_cast<uint32_t>(pack_scr.base));
    uint8_t* p = sectors[vobu_start].data() + kPackHeaderSize + kSystemHeaderSize;
    nav.SaveToMem(p);
    out.navs.push_back(nav.ToBytes());
  };

  for (size_t u = 0; u < units.size(); ++u) {
    const AccessUnit& unit = units[u];
    if (unit.starts_gop) {
      finish_vobu();
      gop_base = pictures_before_gop;
      vobu_start = sectors.size();
      ++nav_index;
      Bytes nav = pack_header();
      const auto system = system_header_bytes();
      nav.insert(nav.end(), system.begin(), system.end());
      nav.resize(kDVDSectorSize, 0);  // the NAV bytes come when the VOBU is complete
      sectors.push_back(nav);
    }
    const int tr = find_temporal_reference(unit.bytes);
    const int type = find_picture_coding_type(unit.bytes);
    EXPECT_GE(tr, 0);
    EXPECT_GE(type, 1);
    EXPECT_LE(type, 3);
    const int64_t pts = kFirstPts + (gop_base + tr) * kFrame;
    const int64_t dts = kFirstPts + (static_cast<int64_t>(u) - 1) * kFrame;
    if (type == 3) {
      EXPECT_EQ(pts, dts);
    }
    out.pts.push_back(pts);
    out.dts.push_back(dts);

    size_t done = 0;
    while (done < unit.bytes.size()) {
      std::array<uint8_t, 64> buf{};
      if (done == 0) make_pes_header_pts_dts(buf, 0xE0, pts, dts);
      else make_pes_header_plain(buf, 0xE0);
      if (done == 0 && unit.starts_gop) pes_add_pstd_buffer(buf, 0x6000 + 232);
      Bytes pack = pack_header();
      const int header_size = pes_header_length(buf);
      const size_t room = kDVDSectorSize - pack.size() - static_cast<size_t>(header_size);
      const size_t payload = std::min(room, unit.bytes.size() - done);
      const size_t left_over = room - payload;
      // Up to 6 bytes go into the PES header as stuffing, more into a padding packet.
      if (left_over > 0 && left_over < 7)
        pes_set_header_data_length(buf, static_cast<uint8_t>(buf[8] + left_over));
      const int final_header = pes_header_length(buf);
      pes_set_packet_length(buf, static_cast<uint16_t>(final_header - 6 + static_cast<int>(payload)));
      const Bytes header = pes_header_bytes(buf);
      pack.insert(pack.end(), header.begin(), header.end());
      pack.insert(pack.end(), unit.bytes.begin() + static_cast<std::ptrdiff_t>(done),
                  unit.bytes.begin() + static_cast<std::ptrdiff_t>(done + payload));
      const Bytes pad = make_padding_packet(kDVDSectorSize - static_cast<int>(pack.size()), 0);
      pack.insert(pack.end(), pad.begin(), pad.end());
      EXPECT_EQ(pack.size(), size_t{kDVDSectorSize});
      sectors.push_back(pack);
      done += payload;
    }
    ++pictures_before_gop;
  }
  finish_vobu();
  out.bytes = join(sectors);
  return out;
}

std::vector<std::map<std::string, std::string>> ffprobe_sections(const std::string& command) {
  int status = -1;
  const std::string text = test::run_tool(command, &status);
  EXPECT_EQ(status, 0) << command;
  std::vector<std::map<std::string, std::string>> rows;
  for (const std::string& line : test::split_lines(text)) {
    std::map<std::string, std::string> row;
    size_t start = 0;
    while (start <= line.size()) {
      size_t end = line.find('|', start);
      if (end == std::string::npos) end = line.size();
      const std::string item = line.substr(start, end - start);
      const size_t eq = item.find('=');
      if (eq != std::string::npos) row[item.substr(0, eq)] = item.substr(eq + 1);
      else row["section"] = item;
      start = end + 1;
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(BuiltVob, FfprobeReadsOurPacksAndTimestamps) {
  const std::string dir = test::fixture_dir();
  ASSERT_FALSE(dir.empty());
  const std::string es_path = dir + "/video.m2v";
  int status = -1;
  test::run_tool("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=352x288:rate=25:duration=1 "
                 "-c:v mpeg2video -b:v 800k -g 12 -bf 2 -f mpeg2video " + es_path,
                 &status);
  ASSERT_EQ(status, 0);
  const std::vector<AccessUnit> units = split_access_units(test::read_file_bytes(es_path));
  ASSERT_EQ(units.size(), 25u);
  const BuiltVob vob = build_vob(units);
  ASSERT_GE(vob.navs.size(), 2u);

  const std::string vob_path = dir + "/built.vob";
  {
    std::ofstream out(vob_path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(vob.bytes.data()), static_cast<std::streamsize>(vob.bytes.size()));
  }

  // The streams: MPEG-2 video 0x1E0 and the NAV packets.
  std::map<std::string, std::string> codec_of_index;
  for (const auto& row : ffprobe_sections("ffprobe -v error -show_entries stream=index,codec_name,id -of compact " +
                                          vob_path))
    if (row.count("index")) codec_of_index[row.at("index")] = row.at("codec_name") + " " + row.at("id");
  std::multiset<std::string> codecs;
  for (const auto& [index, codec] : codec_of_index) codecs.insert(codec);
  EXPECT_EQ(codecs, (std::multiset<std::string>{"mpeg2video 0x1e0", "dvd_nav_packet 0x1bf"}));

  // The video packets carry the PTS and DTS we wrote, in our order.
  std::vector<int64_t> pts, dts;
  int nav_packets = 0;
  for (const auto& row : ffprobe_sections("ffprobe -v error -show_entries packet=stream_index,pts,dts -of compact " +
                                          vob_path)) {
    if (!row.count("stream_index")) continue;
    const std::string codec = codec_of_index[row.at("stream_index")];
    if (codec.starts_with("dvd_nav_packet")) ++nav_packets;
    if (!codec.starts_with("mpeg2video")) continue;
    pts.push_back(std::stoll(row.at("pts")));
    dts.push_back(std::stoll(row.at("dts")));
  }
  EXPECT_EQ(pts, vob.pts);
  EXPECT_EQ(dts, vob.dts);
  EXPECT_EQ(nav_packets, static_cast<int>(vob.navs.size()));
  // Displayed, the frames follow each other one frame apart.
  std::vector<int64_t> shown = vob.pts;
  std::sort(shown.begin(), shown.end());
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], 45000 + static_cast<int64_t>(i) * 3600);

  // Our scanner and NAV reader on our own VOB.
  TMemoryStream stream(vob.bytes);
  std::vector<std::string> found;
  bool scrambled = true;
  EXPECT_EQ(scan_vob_packs(stream, nullptr, found, scrambled, 100, 1 << 20, false),
            static_cast<int>(vob.navs.size()));
  EXPECT_EQ(found, (std::vector<std::string>{"224"}));
  int64_t lba = 0;
  for (const Bytes& bytes : vob.navs) {
    TMPEG2_Nav_Pack nav;
    stream.SetPosition(lba * 2048 + kPackHeaderSize + kSystemHeaderSize + 4);
    ASSERT_EQ(nav.LoadFromStream(stream), 2004);
    EXPECT_EQ(nav.ToBytes(), bytes);
    EXPECT_EQ(nav.Lba(), static_cast<uint32_t>(lba));
    lba += nav.vobu_end_address() + 1;
  }
  EXPECT_EQ(lba * 2048, static_cast<int64_t>(vob.bytes.size()));
}

}  // namespace
}  // namespace qel
