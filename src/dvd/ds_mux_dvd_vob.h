// The MPEG-2 program-stream toolbox of DVD-Video VOB files: the VOB file-name
// parser, a scanner that walks the packs of a VOB to learn which elementary
// streams it carries (and whether it is scrambled), the NAV pack (PCI and DSI
// packets held exactly as on disc, big-endian, with named fields), and the
// small builders with which the DVD multiplexer assembles each 2048-byte pack:
// pack header, system header, PES headers with time stamps and stuffing,
// padding packets, the button entries of a menu's highlight information, and
// the picture-header probes.
//
// Time stamps are 90 kHz ticks, SCR values 27 MHz ticks. Bit numbers count 7
// (most significant) to 0 within a byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/rtl_geometry.h"
#include "core/rtl_stream.h"
#include "dvd/dvdvideo_ifo_base.h"
#include "dvd/dvdvideo_ifo_commands.h"

namespace qel {

constexpr int kDVDSectorSize = 2048;

// ---------------------------------------------------------------------------
// VOB file names: "VIDEO_TS.VOB" gives title set 0, part 0; VTS_nn_p.VOB gives
// nn (1..99) and p (0..9). Any case; false for every other name.

bool dvd_parse_vob_file_name(std::string_view path, int& title_set, int& part);

// ---------------------------------------------------------------------------
// Pack scanner. Walks the packs from the stream's position rounded down to a
// sector, over at most sector_count sectors (and never past the stream's end),
// and adds to found_ids (decimal text, no duplicates) every stream id it meets:
// 224 for the first video stream, 448..455 for MPEG audio, the sub-stream id of
// private stream 1 (128.. AC-3, 32.. subpictures ...). Returns the number of
// DSI packets seen. It stops early:
//  - after nav_pack_count + 1 DSI packets (nav_pack_count taken as at least 1);
//  - when stop_when_complete is set, expected_ids is given and every expected
//    id (compared as text, ignoring case) has been found;
//  - at four zero bytes, or at a scrambled video or private-stream-1 packet
//    (scrambled is then true).
// A short read, or a file-cluster stream already marked Corrupted, returns -1:
// the cluster stream is marked Corrupted and found_ids is emptied.
int scan_vob_packs(TStream& stream, const std::vector<std::string>* expected_ids,
                   std::vector<std::string>& found_ids, bool& scrambled, int nav_pack_count, int64_t sector_count,
                   bool stop_when_complete);

// ---------------------------------------------------------------------------
// One button of a menu's highlight information (18 bytes).
//   bf byte 0: bits 7-6 colour group, 5-0 the high six bits of the 10-bit x start;
//   bf byte 1: bits 7-4 the low four bits of x start, 3-2 zero, 1-0 the high two
//              bits of the 10-bit x end; bf byte 2: the low eight bits of x end;
//   bf bytes 3-5: the same for y start and y end, byte 3 bits 7-6 being the
//              auto-action mode (01 auto action, 00 not).
struct Tbutton_information {
  uint8_t bf[6];
  uint8_t ajbtn_posi_up;     // 6-bit button numbers of the neighbours
  uint8_t ajbtn_posi_down;
  uint8_t ajbtn_posi_left;
  uint8_t ajbtn_posi_right;
  TDVDCommand vm_command;    // run when the button is activated
};
using Pbutton_information = Tbutton_information*;
static_assert(sizeof(Tbutton_information) == 18);

// The payload of the PCI packet (presentation control) after its sub-stream
// byte: 979 bytes, every number big-endian.
struct TPCI_Packet {
  uint8_t LBN[4];         // logical block number of the NAV pack
  uint8_t Flags[2];       // VOBU category
  uint8_t Reserved[2];
  uint8_t PUops[4];       // prohibited user operations
  uint8_t vobu_s_ptm[4];  // VOBU start presentation time
  uint8_t vobu_e_ptm[4];  // VOBU end presentation time
  uint8_t vobu_se_e_ptm[4];  // end presentation time of a sequence end
  TDVDTime c_eltm;        // cell elapsed time
  uint8_t vobu_isrc[32];
  uint8_t nsml_agl_c1_dsta[36];  // 9 non-seamless angle destinations
  uint8_t hli_ss[2];      // highlight status (2 low bits)
  uint8_t hli_s_ptm[4];   // highlight start time
  uint8_t hli_e_ptm[4];   // highlight end time
  uint8_t btn_sl_e_ptm[4];  // button selection end time
  // Button mode: bits 13-12 number of button groups, 10-8 group 1 display
  // type, 6-4 group 2, 2-0 group 3.
  uint8_t btn_md[2];
  uint8_t btn_sn;         // starting button number
  uint8_t btn_ns;         // number of buttons
  uint8_t nsl_btn_ns;     // number of numerically selectable buttons
  uint8_t reserved2;
  uint8_t fosl_btnn;      // forced selected button
  uint8_t foac_btnn;      // forced activated button
  uint8_t SL_COLL_1[8];   // button colour table: three groups of 8 bytes
  uint8_t SL_COLL_2[8];
  uint8_t SL_COLL_3[8];
  Tbutton_information btn_it[36];
  uint8_t RECI[145];
  uint8_t reserved3[44];
};
static_assert(sizeof(TPCI_Packet) == 979);

// The payload of the DSI packet (data search information) after its
// sub-stream byte: 1017 bytes, every number big-endian.
struct TDSI_Packet {
  uint8_t nv_pck_scr[4];  // SCR base of the NAV pack
  uint8_t nv_pck_lbn[4];  // logical block number
  uint8_t vobu_ea[4];     // VOBU end address
  uint8_t vobu_1stref_ea[4];  // end of the first, second, third reference picture
  uint8_t vobu_2ndref_ea[4];
  uint8_t vobu_3rdref_ea[4];
  uint8_t vobu_vob_idn[2];  // VOB id
  uint8_t Reserved;
  uint8_t vobu_c_idn;     // cell id
  TDVDTime c_eltm;        // cell elapsed time
  uint8_t ilvu[2];        // interleaved-unit category
  uint8_t ilvu_ea[4];
  uint8_t nxt_ilvu_sa[4];
  uint8_t nxt_ilvu_sz[2];
  uint8_t vob_v_s_ptm[4];  // first video presentation time of the VOB
  uint8_t vob_v_e_ptm[4];  // last video presentation time of the VOB
  uint8_t vob_a[128];     // audio gap information
  uint8_t sml_agl[54];    // 9 seamless angle entries of 6 bytes
  uint8_t sri_nvwv[4];    // next VOBU with video
  uint8_t sri_fwda[19][4];  // forward search pointers: 240, 120, 60, 20, 15, 14 ... 1
  uint8_t sri_nv[4];      // next VOBU
  uint8_t sri_pv[4];      // previous VOBU
  uint8_t sri_bwda[19][4];  // backward search pointers: 1 ... 14, 15, 20, 60, 120, 240
  uint8_t sri_pvwv[4];    // previous VOBU with video
  uint8_t a_synca[8][2];  // audio synchronisation offsets
  uint8_t sp_synca[32][4];  // subpicture synchronisation offsets
  uint8_t reserved2[471];
};
static_assert(sizeof(TDSI_Packet) == 1017);

// A NAV pack's two private-stream-2 packets. Every property converts between
// host order and the stored big-endian form.
class TMPEG2_Nav_Pack {
 public:
  static constexpr int kBytesSize = 2010;  // both packets with their headers

  // Zero both packets, their sizes and the sub-stream byte; Fps stays.
  void Clear();
  void SetDefaults() { Clear(); }

  // 00 00 01 BF 03 D4 00, the PCI bytes, 00 00 01 BF 03 FA 01, the DSI bytes.
  std::vector<uint8_t> ToBytes() const;
  // Writes the same 2010 bytes; returns the count the stream took.
  int64_t SaveToStream(TStream& stream) const;
  // Writes the same 2010 bytes at p and advances p; returns 2010.
  int SaveToMem(uint8_t*& p) const;
  // Reads a NAV pack from a stream standing just after the PCI packet's start
  // code 00 00 01 BF: the PCI packet, then the DSI packet when its start code
  // follows. Each packet's bytes are taken up to its stated length (bytes of a
  // short packet beyond it stay zero) and the stream is left after the packet.
  // Returns the bytes consumed after the first length field, or 2 when a length
  // is 0. A packet running past the stream's end raises EReadError.
  int LoadFromStream(TStream& stream);

  // The PES lengths and the last sub-stream byte seen by LoadFromStream.
  uint16_t PCISize() const { return FPCISize; }
  uint16_t DSISize() const { return FDSISize; }
  uint8_t SubStreamID() const { return FSubStreamID; }
  const TPCI_Packet& PCI() const { return FPCI; }
  const TDSI_Packet& DSI() const { return FDSI; }

  // Button entry n (0 to 35); any other n raises.
  Pbutton_information getbutton_info(int n);
  // Nibble i (0 to 15) of colour group `group` (0 to 2): byte 8 * group + i / 2
  // of the colour table, the high nibble for even i. Other indexes raise.
  uint8_t getbutton_color_information_table(int group, int i) const;
  void setbutton_color_information_table(int group, int i, uint8_t value);
  // The 24-byte colour table (SL_COLL_1 to SL_COLL_3).
  std::span<uint8_t, 24> Sl_Coli_ptr();
  // Audio offset i and 7; subpicture offset i and 31.
  uint16_t GetOffsetToAudio(int i) const;
  void SetOffsetToAudio(int i, uint16_t value);
  uint32_t GetOffsetToSubT(int i) const;
  void SetOffsetToSubT(int i, uint32_t value);
  // Bit i and 31 of the stored PUops bytes: bit i mod 8 of stored byte i / 8.
  bool GetPUop_bit(int i) const;
  void SetPUop_bit(int i, bool value);
  // The 21 big-endian words sri_nvwv, sri_fwda240 ... sri_fwda1, sri_nv.
  std::span<uint8_t, 84> sri_nvwv_ptr();
  // The 21 big-endian words sri_pv, sri_bwda1 ... sri_bwda240, sri_pvwv.
  std::span<uint8_t, 84> sri_pv_ptr();

  // --- properties -------------------------------------------------------
  // Frame rate of the cell elapsed times: writing up to 24 gives 24, 25 gives
  // 25, 26 and more give 30.
  uint8_t Fps() const { return FFps; }
  void SetFps(uint8_t value);

  uint32_t Vobu_Start_Presentation_time() const;
  void SetVobu_Start_Presentation_time(uint32_t value);
  uint32_t Vobu_End_Presentation_time() const;
  void SetVobu_End_Presentation_time(uint32_t value);
  uint32_t Vobu_End_PTM_seq_end() const;
  void SetVobu_End_PTM_seq_end(uint32_t value);
  uint32_t SCR() const;  // DSI nv_pck_scr
  void SetSCR(uint32_t value);
  // Reading: the PCI time as a frame count; Fps becomes the time's rate (25,
  // 30, or 0 for a time without rate). Writing: a time at rate Fps, stored in
  // both packets; raises when Fps is not 24, 25 or 30.
  int64_t Cell_elapsed_time();
  void SetCell_elapsed_time(int64_t frames);
  uint32_t Lba() const;  // PCI LBN
  void SetLba(uint32_t value);  // PCI LBN and DSI nv_pck_lbn
  uint32_t PUops() const;
  void SetPUops(uint32_t value);
  uint32_t vobu_end_address() const;
  void Setvobu_end_address(uint32_t value);
  uint32_t vobu_first_ref_frame_end_block() const;
  void Setvobu_first_ref_frame_end_block(uint32_t value);
  uint32_t vobu_second_ref_frame_end_block() const;
  void Setvobu_second_ref_frame_end_block(uint32_t value);
  uint32_t vobu_third_ref_frame_end_block() const;
  void Setvobu_third_ref_frame_end_block(uint32_t value);
  uint16_t vobu_vob_id() const;
  void Setvobu_vob_id(uint16_t value);
  uint8_t vobu_cell_id() const;
  void Setvobu_cell_id(uint8_t value);
  uint32_t PTM_of_First_Gop_In_Vob() const;
  void SetPTM_of_First_Gop_In_Vob(uint32_t value);
  uint32_t PTM_of_Last_Gop_In_Vob() const;
  void SetPTM_of_Last_Gop_In_Vob(uint32_t value);
  uint16_t Highlight_status() const;
  void SetHighlight_status(uint16_t value);  // keeps the two low bits
  uint32_t Highlight_start_time() const;
  void SetHighlight_start_time(uint32_t value);
  uint32_t Highlight_end_time() const;
  void SetHighlight_end_time(uint32_t value);
  uint32_t Button_selection_end_time() const;
  void SetButton_selection_end_time(uint32_t value);
  uint8_t Number_of_button_group() const;  // 2 bits
  void SetNumber_of_button_group(uint8_t value);
  uint8_t button_group_1_type() const;  // 3 bits each
  void Setbutton_group_1_type(uint8_t value);
  uint8_t button_group_2_type() const;
  void Setbutton_group_2_type(uint8_t value);
  uint8_t button_group_3_type() const;
  void Setbutton_group_3_type(uint8_t value);
  uint8_t starting_button_number() const { return FPCI.btn_sn; }
  void Setstarting_button_number(uint8_t value) { FPCI.btn_sn = value; }
  uint8_t number_of_buttons() const { return FPCI.btn_ns; }
  void Setnumber_of_buttons(uint8_t value) { FPCI.btn_ns = value; }
  uint8_t number_of_numerically_selected_buttons() const { return FPCI.nsl_btn_ns; }
  void Setnumber_of_numerically_selected_buttons(uint8_t value) { FPCI.nsl_btn_ns = value; }
  uint8_t force_select_button_number() const { return FPCI.fosl_btnn; }
  void Setforce_select_button_number(uint8_t value) { FPCI.fosl_btnn = value; }
  uint8_t force_action_button_number() const { return FPCI.foac_btnn; }
  void Setforce_action_button_number(uint8_t value) { FPCI.foac_btnn = value; }

 private:
  uint16_t btn_md_field(int shift, int width) const;
  void set_btn_md_field(int shift, int width, uint8_t value);

  TPCI_Packet FPCI{};
  TDSI_Packet FDSI{};
  uint16_t FPCISize = 0;
  uint16_t FDSISize = 0;
  uint8_t FSubStreamID = 0;
  uint8_t FFps = 0;  // no rate until the owner sets one
};

// ---------------------------------------------------------------------------
// Button entry writers; bits outside the written field stay.

void button_set_rect(Tbutton_information& entry, const TRect32& rect);  // left, top, right, bottom
void button_set_x_start(Tbutton_information& entry, uint16_t value);  // also clears bf byte 1 bits 3-2
void button_set_x_end(Tbutton_information& entry, uint16_t value);
void button_set_y_start(Tbutton_information& entry, uint16_t value);  // also clears bf byte 4 bits 3-2
void button_set_y_end(Tbutton_information& entry, uint16_t value);
void button_set_color(Tbutton_information& entry, uint8_t group);
void button_set_auto_action(Tbutton_information& entry, bool on);
void button_set_up(Tbutton_information& entry, uint8_t number);  // the byte := number and 0x3F
void button_set_down(Tbutton_information& entry, uint8_t number);
void button_set_left(Tbutton_information& entry, uint8_t number);
void button_set_right(Tbutton_information& entry, uint8_t number);
void button_set_command(Tbutton_information& entry, const TDVDCommand& command);

// ---------------------------------------------------------------------------
// Pack header: 00 00 01 BA, the SCR (6 bytes), the mux rate (3 bytes, units of
// 50 bytes a second), a byte whose low 3 bits count the stuffing bytes that
// follow.

constexpr int kPackHeaderSize = 14;
constexpr int kSystemHeaderSize = 24;

// The 33-bit base and 9-bit extension of a 90 kHz/27 MHz time stamp in the
// 5-byte PES form: prefix in the top nibble, marker bits set.
void write_pes_timestamp(std::span<uint8_t, 5> out, int64_t value, uint8_t prefix);
// The SCR field of a pack header: base = value / 300, extension = value mod 300.
void write_pack_scr(std::span<uint8_t, 6> out, int64_t scr_27mhz);
// Writes a pack header without stuffing at the rounded SCR; returns the SCR of
// the next pack (one 2048-byte pack later at that mux rate).
double make_pack_header(std::span<uint8_t, kPackHeaderSize> buffer, double scr_27mhz, uint32_t mux_rate);
// 14 plus the stuffing length in the low 3 bits of byte 13.
int pack_header_length(std::span<const uint8_t, kPackHeaderSize> header);
// The 14 bytes followed by the stuffing bytes 0xFF.
std::vector<uint8_t> pack_header_bytes(std::span<const uint8_t, kPackHeaderSize> header);

// The constant system header of a DVD VOB (rate bound 25200, one video stream,
// buffer bounds for the streams 0xB9, 0xB8, 0xBD and 0xBF).
std::span<const uint8_t, kSystemHeaderSize> system_header_bytes();
void copy_system_header(std::span<uint8_t, kSystemHeaderSize> destination);

// ---------------------------------------------------------------------------
// PES headers. The buffer holds a PES header as ISO/IEC 13818-1 lays it out:
// 00 00 01, stream id, packet length (2), flags (2), header data length, the
// optional fields. Flag n is bit n mod 8 of byte 6 + n / 8: 15 PTS, 14 DTS,
// 13 ESCR, 12 ES rate, 11 DSM trick mode, 10 additional copy info, 9 CRC,
// 8 extension, 5-4 scrambling control. Extension flags (the byte after the
// other optional fields): 7 private data, 6 pack header field, 5 sequence
// counter, 4 P-STD buffer, 0 extension 2.
// A buffer too small for what a builder writes raises.

constexpr uint8_t kPesFlagPTS = 15;
constexpr uint8_t kPesFlagDTS = 14;
constexpr uint8_t kPesFlagExtension = 8;

// PTS == DTS gives the PTS-only header. Otherwise 00 00 01 id 07 EC 80 C0 0A,
// PTS and DTS; returns 19.
int make_pes_header_pts_dts(std::span<uint8_t> buffer, uint8_t stream_id, int64_t pts, int64_t dts);
// 00 00 01 id 07 EC 80 80 05 and the PTS; returns 14.
int make_pes_header_pts(std::span<uint8_t> buffer, uint8_t stream_id, int64_t pts);
// 00 00 01 id 07 EC 80 00 00; returns 9.
int make_pes_header_plain(std::span<uint8_t> buffer, uint8_t stream_id);
bool pes_flag(std::span<const uint8_t> buffer, int n);
void pes_set_flag(std::span<uint8_t> buffer, int n, bool on);
// Written only when the PTS flag is set (prefix 3 with a DTS, else 2).
void pes_set_pts(std::span<uint8_t> buffer, int64_t pts);
// Written only when both the PTS and DTS flags are set.
void pes_set_dts(std::span<uint8_t> buffer, int64_t dts);
// Sets the extension flag and writes the extension with only the P-STD buffer
// field (0x1E, then the 16-bit value: 0x6000 + size in KiB for marker 01, scale 1).
void pes_add_pstd_buffer(std::span<uint8_t> buffer, uint16_t value);
// Bit n of the extension flags byte; false without the extension flag.
bool pes_extension_flag(std::span<const uint8_t> buffer, int n);
// The size of the optional fields the flags announce (no stuffing).
int pes_computed_header_data_length(std::span<const uint8_t> buffer);
// The larger of byte 8 and the computed length.
int pes_header_data_length(std::span<const uint8_t> buffer);
int pes_header_length(std::span<const uint8_t> buffer);  // 9 + pes_header_data_length
// Byte 8 := the larger of n and the computed length (stuffing makes up the rest).
void pes_set_header_data_length(std::span<uint8_t> buffer, uint8_t n);
void pes_set_packet_length(std::span<uint8_t> buffer, uint16_t n);
// Sets byte 8 to pes_header_data_length and returns the header: 9 + the
// computed length bytes of the buffer, then stuffing 0xFF up to 9 + byte 8.
std::vector<uint8_t> pes_header_bytes(std::span<uint8_t> buffer);

// size bytes: zeroes when size is below the larger of minimum and 7, otherwise
// a padding packet 00 00 01 BE, size - 6 (16 bits), size - 6 bytes 0xFF. A size
// above 65541 (no 16-bit length holds it) raises.
std::vector<uint8_t> make_padding_packet(int size, int minimum);

// The first picture header (00 00 01 00) whose six bytes lie within bytes:
// its 10-bit temporal reference (-1 without one) and its coding type (1 I,
// 2 P, 3 B; 0 without one).
int find_temporal_reference(std::span<const uint8_t> bytes);
int find_picture_coding_type(std::span<const uint8_t> bytes);

}  // namespace qel
