#include "dvd/ds_mux_dvd_vob.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "core/utils_bitstream.h"
#include "core/utils_streams.h"
#include "core/utils_text.h"
#include "os/iostream_classes.h"

namespace qel {

namespace {

constexpr uint32_t kPackStart = 0x1BA;
constexpr uint32_t kSystemHeaderStart = 0x1BB;
constexpr uint32_t kPrivateStream1 = 0x1BD;
constexpr uint32_t kPaddingStart = 0x1BE;
constexpr uint32_t kPrivateStream2 = 0x1BF;
constexpr uint32_t kFirstMpegAudio = 0x1C0;
constexpr uint32_t kLastMpegAudio = 0x1C7;
constexpr uint32_t kFirstVideo = 0x1E0;
constexpr uint16_t kScramblingBits = 0x3000;

constexpr uint8_t kPciHeader[7] = {0x00, 0x00, 0x01, 0xBF, 0x03, 0xD4, 0x00};
constexpr uint8_t kDsiHeader[7] = {0x00, 0x00, 0x01, 0xBF, 0x03, 0xFA, 0x01};

constexpr uint8_t kSystemHeader[kSystemHeaderSize] = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x12, 0x80, 0xC4,
                                                      0xE1, 0x00, 0xE1, 0x7F, 0xB9, 0xE0, 0xE8, 0xB8,
                                                      0xC0, 0x20, 0xBD, 0xE0, 0x3A, 0xBF, 0xE0, 0x02};

// ---------------------------------------------------------------------------
// Pack scanner

class PackScan {
 public:
  PackScan(TStream& stream, const std::vector<std::string>* expected, std::vector<std::string>& found, bool stop)
      : stream_(stream), expected_(expected), found_(found), stop_(stop) {}

  bool read(void* buffer, int64_t count) { return TStreamHelper::try_read(stream_, buffer, count); }
  bool read_u8(uint8_t& value) { return read(&value, 1); }
  bool read_u16(uint16_t& value) {
    uint8_t b[2];
    if (!read(b, 2)) return false;
    value = get_u16_be(b);
    return true;
  }
  bool read_u32(uint32_t& value) {
    uint8_t b[4];
    if (!read(b, 4)) return false;
    value = get_u32_be(b);
    return true;
  }
  // Moves by count bytes (a private-stream-1 packet whose header claims more
  // than its length steps back; the packet's end is never before its start).
  void skip(int64_t count) {
    if (count != 0) stream_.Seek(count, TSeekOrigin::soCurrent);
  }

  // Adds the id unless an entry already has its number; true when that
  // completed the expected set.
  bool register_id(int id) {
    for (const std::string& entry : found_) {
      int32_t number = 0;
      if (!entry.empty() && str_to_int_a(entry, number) && number == id) return false;
    }
    found_.push_back(std::to_string(id));
    if (!stop_ || expected_ == nullptr) return false;
    return std::all_of(expected_->begin(), expected_->end(), [this](const std::string& wanted) {
      return std::any_of(found_.begin(), found_.end(),
                         [&wanted](const std::string& entry) { return ansi_compare_text(wanted, entry) == 0; });
    });
  }

 private:
  TStream& stream_;
  const std::vector<std::string>* expected_;
  std::vector<std::string>& found_;
  bool stop_;
};

int fail_scan(TStream& stream, std::vector<std::string>& found) {
  if (auto* cluster = dynamic_cast<TFileClusterStream*>(&stream); cluster != nullptr && !cluster->Corrupted())
    cluster->SetCorrupted(true);
  found.clear();
  return -1;
}

bool stream_corrupted(TStream& stream) {
  const auto* cluster = dynamic_cast<const TFileClusterStream*>(&stream);
  return cluster != nullptr && cluster->Corrupted();
}

// ---------------------------------------------------------------------------
// NAV pack helpers

uint8_t* bytes_of(TPCI_Packet& packet) { return reinterpret_cast<uint8_t*>(&packet); }
uint8_t* bytes_of(TDSI_Packet& packet) { return reinterpret_cast<uint8_t*>(&packet); }
const uint8_t* bytes_of(const TPCI_Packet& packet) { return reinterpret_cast<const uint8_t*>(&packet); }
const uint8_t* bytes_of(const TDSI_Packet& packet) { return reinterpret_cast<const uint8_t*>(&packet); }

// Reads one private-stream-2 packet's payload after its length field: the
// sub-stream byte and up to size bytes of the body (the rest of the body stays
// zero), leaving the stream after the packet.
void read_nav_packet(TStream& stream, uint16_t length, uint8_t& sub_stream, uint8_t* body, size_t size) {
  const int64_t start = stream.GetPosition();
  TStreamHelper::check_read(stream, start >= 0 && stream.GetSize() - start >= length);
  TStreamHelper::read_byte_to(stream, sub_stream);
  const size_t take = std::min<size_t>(size, length - 1u);
  TStreamHelper::read_buffer(stream, body, static_cast<int64_t>(take));
  stream.Seek(start + length, TSeekOrigin::soBeginning);
}

// ---------------------------------------------------------------------------
// PES header helpers

// Byte at index, 0 outside the buffer: the computed length reads length
// bytes whose place depends on the flags.
uint8_t byte_at(std::span<const uint8_t> buffer, size_t index) { return index < buffer.size() ? buffer[index] : 0; }

void need_room(std::span<const uint8_t> buffer, size_t size) {
  dvd_check_fmt(buffer.size() >= size, "PES header buffer of %d bytes, %d needed",
                {static_cast<int64_t>(buffer.size()), static_cast<int64_t>(size)});
}

// Size of the optional fields before the extension flags byte.
int pes_plain_fields_length(std::span<const uint8_t> buffer) {
  int length = 0;
  const bool pts = pes_flag(buffer, kPesFlagPTS);
  const bool dts = pes_flag(buffer, kPesFlagDTS);
  if (pts && dts) length += 10;
  else if (pts || dts) length += 5;
  if (pes_flag(buffer, 13)) length += 6;  // ESCR
  if (pes_flag(buffer, 12)) length += 3;  // ES rate
  if (pes_flag(buffer, 11)) length += 1;  // DSM trick mode
  if (pes_flag(buffer, 10)) length += 1;  // additional copy info
  if (pes_flag(buffer, 9)) length += 2;   // CRC
  return length;
}

}  // namespace

// ---------------------------------------------------------------------------
// VOB file names

bool dvd_parse_vob_file_name(std::string_view path, int& title_set, int& part) {
  return parse_vob_name(path, title_set, part);
}

// ---------------------------------------------------------------------------
// Pack scanner

int scan_vob_packs(TStream& stream, const std::vector<std::string>* expected_ids,
                   std::vector<std::string>& found_ids, bool& scrambled, int nav_pack_count, int64_t sector_count,
                   bool stop_when_complete) {
  scrambled = false;
  int64_t position = stream.GetPosition();
  position = std::max<int64_t>(position, 0);
  position -= position % kDVDSectorSize;
  stream.SetPosition(position);
  const int64_t left = std::max<int64_t>(stream.GetSize() - position, 0);
  const int64_t wanted = sector_count <= 0 ? 0
                         : sector_count > left / kDVDSectorSize ? left
                                                                : sector_count * kDVDSectorSize;
  const int64_t end = position + std::min(wanted, left);
  int nav_countdown = std::max(nav_pack_count, 1);
  int dsi_count = 0;

  PackScan scan(stream, expected_ids, found_ids, stop_when_complete);
  while (stream.GetPosition() < end) {
    uint32_t code = 0;
    if (!scan.read_u32(code) || stream_corrupted(stream)) return fail_scan(stream, found_ids);
    switch (code) {
      case 0: return dsi_count;
      case kPackStart: {
        scan.skip(9);
        uint8_t stuffing = 0;
        if (!scan.read_u8(stuffing)) return fail_scan(stream, found_ids);
        scan.skip(stuffing & 7);
        break;
      }
      case kSystemHeaderStart:
      case kPaddingStart: {
        uint16_t length = 0;
        if (!scan.read_u16(length)) return fail_scan(stream, found_ids);
        scan.skip(length);
        break;
      }
      case kPrivateStream1: {
        uint16_t length = 0, flags = 0;
        uint8_t header_length = 0, sub_stream = 0;
        if (!scan.read_u16(length) || !scan.read_u16(flags)) return fail_scan(stream, found_ids);
        if ((flags & kScramblingBits) != 0) {
          scrambled = true;
          return dsi_count;
        }
        if (!scan.read_u8(header_length)) return fail_scan(stream, found_ids);
        scan.skip(header_length);
        if (!scan.read_u8(sub_stream)) return fail_scan(stream, found_ids);
        if (scan.register_id(sub_stream)) return dsi_count;
        scan.skip(int64_t{length} - header_length - 4);
        break;
      }
      case kPrivateStream2: {
        uint16_t length = 0;
        uint8_t kind = 0;
        if (!scan.read_u16(length) || !scan.read_u8(kind)) return fail_scan(stream, found_ids);
        scan.skip(int64_t{length} - 1);
        if (kind == 1) {
          ++dsi_count;
          if (--nav_countdown < 0) return dsi_count;
        }
        break;
      }
      case kFirstVideo: {
        uint16_t length = 0, flags = 0;
        if (!scan.read_u16(length) || !scan.read_u16(flags)) return fail_scan(stream, found_ids);
        if ((flags & kScramblingBits) != 0) {
          scrambled = true;
          return dsi_count;
        }
        if (scan.register_id(224)) return dsi_count;
        scan.skip(int64_t{length} - 2);
        break;
      }
      default:
        if (code >= kFirstMpegAudio && code <= kLastMpegAudio) {
          uint16_t length = 0;
          if (!scan.read_u16(length)) return fail_scan(stream, found_ids);
          scan.skip(length);
          if (scan.register_id(static_cast<int>(code))) return dsi_count;
        } else {
          scan.skip(-3);  // not a packet start here: look again one byte on
        }
        break;
    }
  }
  return dsi_count;
}

// ---------------------------------------------------------------------------
// NAV pack

void TMPEG2_Nav_Pack::Clear() {
  FPCI = TPCI_Packet{};
  FDSI = TDSI_Packet{};
  FPCISize = 0;
  FDSISize = 0;
  FSubStreamID = 0;
}

std::vector<uint8_t> TMPEG2_Nav_Pack::ToBytes() const {
  std::vector<uint8_t> out(kBytesSize);
  uint8_t* p = out.data();
  SaveToMem(p);
  return out;
}

int64_t TMPEG2_Nav_Pack::SaveToStream(TStream& stream) const {
  const std::vector<uint8_t> bytes = ToBytes();
  return TStreamHelper::write_checked(stream, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

int TMPEG2_Nav_Pack::SaveToMem(uint8_t*& p) const {
  std::memcpy(p, kPciHeader, sizeof kPciHeader);
  std::memcpy(p + sizeof kPciHeader, bytes_of(FPCI), sizeof FPCI);
  uint8_t* dsi = p + sizeof kPciHeader + sizeof FPCI;
  std::memcpy(dsi, kDsiHeader, sizeof kDsiHeader);
  std::memcpy(dsi + sizeof kDsiHeader, bytes_of(FDSI), sizeof FDSI);
  p += kBytesSize;
  return kBytesSize;
}

int TMPEG2_Nav_Pack::LoadFromStream(TStream& stream) {
  Clear();
  const int64_t start = stream.GetPosition();
  TStreamHelper::read_u16_be(stream, FPCISize);
  if (FPCISize == 0) return 2;
  read_nav_packet(stream, FPCISize, FSubStreamID, bytes_of(FPCI), sizeof FPCI);

  uint8_t code[4];
  const int64_t got = std::max<int64_t>(stream.Read(code, 4), 0);
  if (got == 4 && code[0] == 0 && code[1] == 0 && code[2] == 1 && code[3] == 0xBF) {
    TStreamHelper::read_u16_be(stream, FDSISize);
    if (FDSISize == 0) return 2;
    read_nav_packet(stream, FDSISize, FSubStreamID, bytes_of(FDSI), sizeof FDSI);
  } else if (got > 0) {
    stream.Seek(-got, TSeekOrigin::soCurrent);
  }
  return static_cast<int>(stream.GetPosition() - start - 2);
}

Pbutton_information TMPEG2_Nav_Pack::getbutton_info(int n) {
  dvd_check_fmt(n >= 0 && n < 36, "Invalid button index %d (0 to 35)", {n});
  return &FPCI.btn_it[n];
}

namespace {

void check_colour_index(int group, int i) {
  dvd_check_fmt(group >= 0 && group <= 2 && i >= 0 && i <= 15, "Invalid button colour entry %d of group %d", {i, group});
}

}  // namespace

uint8_t TMPEG2_Nav_Pack::getbutton_color_information_table(int group, int i) const {
  check_colour_index(group, i);
  const uint8_t byte = bytes_of(FPCI)[offsetof(TPCI_Packet, SL_COLL_1) + 8 * group + i / 2];
  return (i % 2 == 0) ? byte >> 4 : byte & 0x0F;
}

void TMPEG2_Nav_Pack::setbutton_color_information_table(int group, int i, uint8_t value) {
  check_colour_index(group, i);
  uint8_t& byte = bytes_of(FPCI)[offsetof(TPCI_Packet, SL_COLL_1) + 8 * group + i / 2];
  if (i % 2 == 0) byte = static_cast<uint8_t>((byte & 0x0F) | (value & 0x0F) << 4);
  else byte = static_cast<uint8_t>((byte & 0xF0) | (value & 0x0F));
}

std::span<uint8_t, 24> TMPEG2_Nav_Pack::Sl_Coli_ptr() {
  return std::span<uint8_t, 24>(bytes_of(FPCI) + offsetof(TPCI_Packet, SL_COLL_1), 24);
}

uint16_t TMPEG2_Nav_Pack::GetOffsetToAudio(int i) const { return get_u16_be(FDSI.a_synca[i & 7]); }
void TMPEG2_Nav_Pack::SetOffsetToAudio(int i, uint16_t value) { put_u16_be(FDSI.a_synca[i & 7], value); }
uint32_t TMPEG2_Nav_Pack::GetOffsetToSubT(int i) const { return get_u32_be(FDSI.sp_synca[i & 31]); }
void TMPEG2_Nav_Pack::SetOffsetToSubT(int i, uint32_t value) { put_u32_be(FDSI.sp_synca[i & 31], value); }

bool TMPEG2_Nav_Pack::GetPUop_bit(int i) const { return bit_get(FPCI.PUops, static_cast<uint32_t>(i & 31)) != 0; }
void TMPEG2_Nav_Pack::SetPUop_bit(int i, bool value) { bit_put(FPCI.PUops, static_cast<uint32_t>(i & 31), value); }

std::span<uint8_t, 84> TMPEG2_Nav_Pack::sri_nvwv_ptr() {
  static_assert(offsetof(TDSI_Packet, sri_nv) + 4 - offsetof(TDSI_Packet, sri_nvwv) == 84);
  return std::span<uint8_t, 84>(bytes_of(FDSI) + offsetof(TDSI_Packet, sri_nvwv), 84);
}

std::span<uint8_t, 84> TMPEG2_Nav_Pack::sri_pv_ptr() {
  static_assert(offsetof(TDSI_Packet, sri_pvwv) + 4 - offsetof(TDSI_Packet, sri_pv) == 84);
  return std::span<uint8_t, 84>(bytes_of(FDSI) + offsetof(TDSI_Packet, sri_pv), 84);
}

void TMPEG2_Nav_Pack::SetFps(uint8_t value) { FFps = value <= 24 ? 24 : value == 25 ? 25 : 30; }

uint32_t TMPEG2_Nav_Pack::Vobu_Start_Presentation_time() const { return get_u32_be(FPCI.vobu_s_ptm); }
void TMPEG2_Nav_Pack::SetVobu_Start_Presentation_time(uint32_t value) { put_u32_be(FPCI.vobu_s_ptm, value); }
uint32_t TMPEG2_Nav_Pack::Vobu_End_Presentation_time() const { return get_u32_be(FPCI.vobu_e_ptm); }
void TMPEG2_Nav_Pack::SetVobu_End_Presentation_time(uint32_t value) { put_u32_be(FPCI.vobu_e_ptm, value); }
uint32_t TMPEG2_Nav_Pack::Vobu_End_PTM_seq_end() const { return get_u32_be(FPCI.vobu_se_e_ptm); }
void TMPEG2_Nav_Pack::SetVobu_End_PTM_seq_end(uint32_t value) { put_u32_be(FPCI.vobu_se_e_ptm, value); }
uint32_t TMPEG2_Nav_Pack::SCR() const { return get_u32_be(FDSI.nv_pck_scr); }
void TMPEG2_Nav_Pack::SetSCR(uint32_t value) { put_u32_be(FDSI.nv_pck_scr, value); }

int64_t TMPEG2_Nav_Pack::Cell_elapsed_time() {
  FFps = dvd_time_frame_rate(FPCI.c_eltm);
  return dvd_time_to_frames(FPCI.c_eltm);
}

void TMPEG2_Nav_Pack::SetCell_elapsed_time(int64_t frames) {
  TDVDTime time{};
  dvd_time_set_frame_rate(time, FFps);
  dvd_time_set_frames(time, frames);
  FPCI.c_eltm = time;
  FDSI.c_eltm = time;
}

uint32_t TMPEG2_Nav_Pack::Lba() const { return get_u32_be(FPCI.LBN); }
void TMPEG2_Nav_Pack::SetLba(uint32_t value) {
  put_u32_be(FPCI.LBN, value);
  put_u32_be(FDSI.nv_pck_lbn, value);
}
uint32_t TMPEG2_Nav_Pack::PUops() const { return get_u32_be(FPCI.PUops); }
void TMPEG2_Nav_Pack::SetPUops(uint32_t value) { put_u32_be(FPCI.PUops, value); }

uint32_t TMPEG2_Nav_Pack::vobu_end_address() const { return get_u32_be(FDSI.vobu_ea); }
void TMPEG2_Nav_Pack::Setvobu_end_address(uint32_t value) { put_u32_be(FDSI.vobu_ea, value); }
uint32_t TMPEG2_Nav_Pack::vobu_first_ref_frame_end_block() const { return get_u32_be(FDSI.vobu_1stref_ea); }
void TMPEG2_Nav_Pack::Setvobu_first_ref_frame_end_block(uint32_t value) { put_u32_be(FDSI.vobu_1stref_ea, value); }
uint32_t TMPEG2_Nav_Pack::vobu_second_ref_frame_end_block() const { return get_u32_be(FDSI.vobu_2ndref_ea); }
void TMPEG2_Nav_Pack::Setvobu_second_ref_frame_end_block(uint32_t value) { put_u32_be(FDSI.vobu_2ndref_ea, value); }
uint32_t TMPEG2_Nav_Pack::vobu_third_ref_frame_end_block() const { return get_u32_be(FDSI.vobu_3rdref_ea); }
void TMPEG2_Nav_Pack::Setvobu_third_ref_frame_end_block(uint32_t value) { put_u32_be(FDSI.vobu_3rdref_ea, value); }
uint16_t TMPEG2_Nav_Pack::vobu_vob_id() const { return get_u16_be(FDSI.vobu_vob_idn); }
void TMPEG2_Nav_Pack::Setvobu_vob_id(uint16_t value) { put_u16_be(FDSI.vobu_vob_idn, value); }
uint8_t TMPEG2_Nav_Pack::vobu_cell_id() const { return FDSI.vobu_c_idn; }
void TMPEG2_Nav_Pack::Setvobu_cell_id(uint8_t value) { FDSI.vobu_c_idn = value; }
uint32_t TMPEG2_Nav_Pack::PTM_of_First_Gop_In_Vob() const { return get_u32_be(FDSI.vob_v_s_ptm); }
void TMPEG2_Nav_Pack::SetPTM_of_First_Gop_In_Vob(uint32_t value) { put_u32_be(FDSI.vob_v_s_ptm, value); }
uint32_t TMPEG2_Nav_Pack::PTM_of_Last_Gop_In_Vob() const { return get_u32_be(FDSI.vob_v_e_ptm); }
void TMPEG2_Nav_Pack::SetPTM_of_Last_Gop_In_Vob(uint32_t value) { put_u32_be(FDSI.vob_v_e_ptm, value); }

uint16_t TMPEG2_Nav_Pack::Highlight_status() const { return get_u16_be(FPCI.hli_ss); }
void TMPEG2_Nav_Pack::SetHighlight_status(uint16_t value) { put_u16_be(FPCI.hli_ss, value & 3); }
uint32_t TMPEG2_Nav_Pack::Highlight_start_time() const { return get_u32_be(FPCI.hli_s_ptm); }
void TMPEG2_Nav_Pack::SetHighlight_start_time(uint32_t value) { put_u32_be(FPCI.hli_s_ptm, value); }
uint32_t TMPEG2_Nav_Pack::Highlight_end_time() const { return get_u32_be(FPCI.hli_e_ptm); }
void TMPEG2_Nav_Pack::SetHighlight_end_time(uint32_t value) { put_u32_be(FPCI.hli_e_ptm, value); }
uint32_t TMPEG2_Nav_Pack::Button_selection_end_time() const { return get_u32_be(FPCI.btn_sl_e_ptm); }
void TMPEG2_Nav_Pack::SetButton_selection_end_time(uint32_t value) { put_u32_be(FPCI.btn_sl_e_ptm, value); }

uint16_t TMPEG2_Nav_Pack::btn_md_field(int shift, int width) const {
  return static_cast<uint16_t>((get_u16_be(FPCI.btn_md) >> shift) & ((1u << width) - 1));
}

void TMPEG2_Nav_Pack::set_btn_md_field(int shift, int width, uint8_t value) {
  const uint16_t mask = static_cast<uint16_t>(((1u << width) - 1) << shift);
  const uint16_t word = get_u16_be(FPCI.btn_md);
  put_u16_be(FPCI.btn_md, static_cast<uint16_t>((word & ~mask) | ((uint32_t{value} << shift) & mask)));
}

uint8_t TMPEG2_Nav_Pack::Number_of_button_group() const { return static_cast<uint8_t>(btn_md_field(12, 2)); }
void TMPEG2_Nav_Pack::SetNumber_of_button_group(uint8_t value) { set_btn_md_field(12, 2, value); }
uint8_t TMPEG2_Nav_Pack::button_group_1_type() const { return static_cast<uint8_t>(btn_md_field(8, 3)); }
void TMPEG2_Nav_Pack::Setbutton_group_1_type(uint8_t value) { set_btn_md_field(8, 3, value); }
uint8_t TMPEG2_Nav_Pack::button_group_2_type() const { return static_cast<uint8_t>(btn_md_field(4, 3)); }
void TMPEG2_Nav_Pack::Setbutton_group_2_type(uint8_t value) { set_btn_md_field(4, 3, value); }
uint8_t TMPEG2_Nav_Pack::button_group_3_type() const { return static_cast<uint8_t>(btn_md_field(0, 3)); }
void TMPEG2_Nav_Pack::Setbutton_group_3_type(uint8_t value) { set_btn_md_field(0, 3, value); }

// ---------------------------------------------------------------------------
// Button entries. Each 10-bit start/end pair takes three bytes of bf: the
// start in the first byte's low six bits and the next byte's high four bits,
// the end in that byte's low two bits and the third byte.

namespace {

void set_start(uint8_t* field, uint16_t value) {
  field[0] = static_cast<uint8_t>((field[0] & 0xC0) | ((value >> 4) & 0x3F));
  field[1] = static_cast<uint8_t>((field[1] & 0x03) | ((value & 0x0F) << 4));
}

void set_end(uint8_t* field, uint16_t value) {
  field[1] = static_cast<uint8_t>((field[1] & 0xFC) | ((value >> 8) & 0x03));
  field[2] = static_cast<uint8_t>(value & 0xFF);
}

}  // namespace

void button_set_rect(Tbutton_information& entry, const TRect32& rect) {
  button_set_x_start(entry, static_cast<uint16_t>(rect.left));
  button_set_y_start(entry, static_cast<uint16_t>(rect.top));
  button_set_x_end(entry, static_cast<uint16_t>(rect.right));
  button_set_y_end(entry, static_cast<uint16_t>(rect.bottom));
}

void button_set_x_start(Tbutton_information& entry, uint16_t value) { set_start(entry.bf, value); }
void button_set_x_end(Tbutton_information& entry, uint16_t value) { set_end(entry.bf, value); }
void button_set_y_start(Tbutton_information& entry, uint16_t value) { set_start(entry.bf + 3, value); }
void button_set_y_end(Tbutton_information& entry, uint16_t value) { set_end(entry.bf + 3, value); }

void button_set_color(Tbutton_information& entry, uint8_t group) {
  entry.bf[0] = static_cast<uint8_t>((entry.bf[0] & 0x3F) | (group & 3) << 6);
}

void button_set_auto_action(Tbutton_information& entry, bool on) {
  entry.bf[3] = static_cast<uint8_t>((entry.bf[3] & 0x3F) | (on ? 0x40 : 0x00));
}

void button_set_up(Tbutton_information& entry, uint8_t number) { entry.ajbtn_posi_up = number & 0x3F; }
void button_set_down(Tbutton_information& entry, uint8_t number) { entry.ajbtn_posi_down = number & 0x3F; }
void button_set_left(Tbutton_information& entry, uint8_t number) { entry.ajbtn_posi_left = number & 0x3F; }
void button_set_right(Tbutton_information& entry, uint8_t number) { entry.ajbtn_posi_right = number & 0x3F; }
void button_set_command(Tbutton_information& entry, const TDVDCommand& command) { entry.vm_command = command; }

// ---------------------------------------------------------------------------
// Pack and system headers

void write_pes_timestamp(std::span<uint8_t, 5> out, int64_t value, uint8_t prefix) {
  const auto v = static_cast<uint64_t>(value);
  out[0] = static_cast<uint8_t>(prefix * 16 + ((v >> 30) & 7) * 2 + 1);
  out[1] = static_cast<uint8_t>(v >> 22);
  out[2] = static_cast<uint8_t>(((v >> 15) & 127) * 2 + 1);
  out[3] = static_cast<uint8_t>(v >> 7);
  out[4] = static_cast<uint8_t>(v * 2 + 1);
}

// '01', base 32-30, marker, base 29-15, marker, base 14-0, marker, extension
// 8-0, marker: 48 bits.
void write_pack_scr(std::span<uint8_t, 6> out, int64_t scr_27mhz) {
  const auto value = static_cast<uint64_t>(scr_27mhz);
  const uint64_t base = value / 300;
  const uint64_t extension = value % 300;
  out[0] = static_cast<uint8_t>(0x44 | ((base >> 27) & 0x38) | ((base >> 28) & 0x03));
  out[1] = static_cast<uint8_t>(base >> 20);
  out[2] = static_cast<uint8_t>(0x04 | ((base >> 12) & 0xF8) | ((base >> 13) & 0x03));
  out[3] = static_cast<uint8_t>(base >> 5);
  out[4] = static_cast<uint8_t>(0x04 | ((base << 3) & 0xF8) | ((extension >> 7) & 0x03));
  out[5] = static_cast<uint8_t>(0x01 | ((extension << 1) & 0xFE));
}

double make_pack_header(std::span<uint8_t, kPackHeaderSize> buffer, double scr_27mhz, uint32_t mux_rate) {
  buffer[0] = 0x00;
  buffer[1] = 0x00;
  buffer[2] = 0x01;
  buffer[3] = 0xBA;
  write_pack_scr(buffer.subspan<4, 6>(), std::llrint(scr_27mhz));
  buffer[10] = static_cast<uint8_t>(mux_rate >> 14);
  buffer[11] = static_cast<uint8_t>(mux_rate >> 6);
  buffer[12] = static_cast<uint8_t>(mux_rate * 4 + 3);
  // The five reserved bits are ones; no stuffing.
  buffer[13] = 0xF8;
  return scr_27mhz + 5.5296e10 / (50.0 * mux_rate);
}

int pack_header_length(std::span<const uint8_t, kPackHeaderSize> header) { return kPackHeaderSize + (header[13] & 7); }

std::vector<uint8_t> pack_header_bytes(std::span<const uint8_t, kPackHeaderSize> header) {
  std::vector<uint8_t> out(header.begin(), header.end());
  out.resize(static_cast<size_t>(pack_header_length(header)), 0xFF);
  return out;
}

std::span<const uint8_t, kSystemHeaderSize> system_header_bytes() {
  return std::span<const uint8_t, kSystemHeaderSize>(kSystemHeader);
}

void copy_system_header(std::span<uint8_t, kSystemHeaderSize> destination) {
  std::copy(std::begin(kSystemHeader), std::end(kSystemHeader), destination.begin());
}

// ---------------------------------------------------------------------------
// PES headers

namespace {

// 00 00 01 id 07 EC 80 flags length: a packet filling a 2048-byte pack after
// its 14-byte pack header.
void write_pes_start(std::span<uint8_t> buffer, uint8_t stream_id, uint8_t flags, uint8_t data_length) {
  const uint8_t start[9] = {0x00, 0x00, 0x01, stream_id, 0x07, 0xEC, 0x80, flags, data_length};
  std::copy(std::begin(start), std::end(start), buffer.begin());
}

}  // namespace

int make_pes_header_pts_dts(std::span<uint8_t> buffer, uint8_t stream_id, int64_t pts, int64_t dts) {
  if (pts == dts) return make_pes_header_pts(buffer, stream_id, pts);
  need_room(buffer, 19);
  write_pes_start(buffer, stream_id, 0xC0, 0x0A);
  write_pes_timestamp(buffer.subspan(9).first<5>(), pts, 3);
  write_pes_timestamp(buffer.subspan(14).first<5>(), dts, 1);
  return 19;
}

int make_pes_header_pts(std::span<uint8_t> buffer, uint8_t stream_id, int64_t pts) {
  need_room(buffer, 14);
  write_pes_start(buffer, stream_id, 0x80, 0x05);
  write_pes_timestamp(buffer.subspan(9).first<5>(), pts, 2);
  return 14;
}

int make_pes_header_plain(std::span<uint8_t> buffer, uint8_t stream_id) {
  need_room(buffer, 9);
  write_pes_start(buffer, stream_id, 0x00, 0x00);
  return 9;
}

bool pes_flag(std::span<const uint8_t> buffer, int n) {
  return n >= 0 && n < 16 && ((byte_at(buffer, 6 + static_cast<size_t>(n / 8)) >> (n % 8)) & 1) != 0;
}

void pes_set_flag(std::span<uint8_t> buffer, int n, bool on) {
  dvd_check_fmt(n >= 0 && n < 16, "Invalid PES flag %d", {n});
  need_room(buffer, 8);
  uint8_t& byte = buffer[6 + static_cast<size_t>(n / 8)];
  const auto bit = static_cast<uint8_t>(1u << (n % 8));
  byte = on ? (byte | bit) : (byte & ~bit);
}

void pes_set_pts(std::span<uint8_t> buffer, int64_t pts) {
  if (!pes_flag(buffer, kPesFlagPTS)) return;
  need_room(buffer, 14);
  write_pes_timestamp(buffer.subspan(9).first<5>(), pts, pes_flag(buffer, kPesFlagDTS) ? 3 : 2);
}

void pes_set_dts(std::span<uint8_t> buffer, int64_t dts) {
  if (!pes_flag(buffer, kPesFlagPTS) || !pes_flag(buffer, kPesFlagDTS)) return;
  need_room(buffer, 19);
  write_pes_timestamp(buffer.subspan(14).first<5>(), dts, 1);
}

void pes_add_pstd_buffer(std::span<uint8_t> buffer, uint16_t value) {
  pes_set_flag(buffer, kPesFlagExtension, true);
  const size_t at = 9 + static_cast<size_t>(pes_plain_fields_length(buffer));
  need_room(buffer, at + 3);
  buffer[at] = 0x1E;  // P-STD buffer flag and the three reserved bits
  put_u16_be(&buffer[at + 1], value);
}

bool pes_extension_flag(std::span<const uint8_t> buffer, int n) {
  if (!pes_flag(buffer, kPesFlagExtension) || n < 0 || n > 7) return false;
  return ((byte_at(buffer, 9 + static_cast<size_t>(pes_plain_fields_length(buffer))) >> n) & 1) != 0;
}

int pes_computed_header_data_length(std::span<const uint8_t> buffer) {
  const int plain = pes_plain_fields_length(buffer);
  if (!pes_flag(buffer, kPesFlagExtension)) return plain;
  const size_t flags_at = 9 + static_cast<size_t>(plain);
  const uint8_t flags = byte_at(buffer, flags_at);
  size_t at = flags_at + 1;
  if (flags & 0x80) at += 16;                                // private data
  if (flags & 0x40) at += 1 + size_t{byte_at(buffer, at)};   // pack header field
  if (flags & 0x20) at += 2;                                 // sequence counter
  if (flags & 0x10) at += 2;                                 // P-STD buffer
  if (flags & 0x01) at += 1 + size_t{byte_at(buffer, at) & 0x7Fu};  // extension 2
  return static_cast<int>(at - 9);
}

int pes_header_data_length(std::span<const uint8_t> buffer) {
  return std::max<int>(byte_at(buffer, 8), pes_computed_header_data_length(buffer));
}

int pes_header_length(std::span<const uint8_t> buffer) { return 9 + pes_header_data_length(buffer); }

void pes_set_header_data_length(std::span<uint8_t> buffer, uint8_t n) {
  const int length = std::max<int>(n, pes_computed_header_data_length(buffer));
  dvd_check_fmt(length <= 255, "PES header data of %d bytes (at most 255)", {length});
  need_room(buffer, 9);
  buffer[8] = static_cast<uint8_t>(length);
}

void pes_set_packet_length(std::span<uint8_t> buffer, uint16_t n) {
  need_room(buffer, 6);
  put_u16_be(&buffer[4], n);
}

std::vector<uint8_t> pes_header_bytes(std::span<uint8_t> buffer) {
  const int length = pes_header_data_length(buffer);
  const int computed = pes_computed_header_data_length(buffer);
  dvd_check_fmt(length <= 255, "PES header data of %d bytes (at most 255)", {length});
  need_room(buffer, 9 + static_cast<size_t>(computed));
  buffer[8] = static_cast<uint8_t>(length);
  std::vector<uint8_t> out(buffer.begin(), buffer.begin() + 9 + computed);
  out.resize(9 + static_cast<size_t>(length), 0xFF);
  return out;
}

std::vector<uint8_t> make_padding_packet(int size, int minimum) {
  dvd_check_fmt(size <= 65541, "Padding packet of %d bytes (at most 65541)", {size});
  if (size <= 0) return {};
  std::vector<uint8_t> out(static_cast<size_t>(size), 0);
  if (size < std::max(minimum, 7)) return out;
  out[2] = 0x01;
  out[3] = 0xBE;
  put_u16_be(&out[4], static_cast<uint16_t>(size - 6));
  std::fill(out.begin() + 6, out.end(), 0xFF);
  return out;
}

// ---------------------------------------------------------------------------
// Picture headers

namespace {

// Offset of the first picture start code whose six header bytes lie within
// bytes; -1 without one.
std::ptrdiff_t find_picture_header(std::span<const uint8_t> bytes) {
  for (size_t i = 0; i + 6 <= bytes.size(); ++i)
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0)
      return static_cast<std::ptrdiff_t>(i);
  return -1;
}

}  // namespace

int find_temporal_reference(std::span<const uint8_t> bytes) {
  const std::ptrdiff_t at = find_picture_header(bytes);
  if (at < 0) return -1;
  return ((bytes[at + 4] << 2) | (bytes[at + 5] >> 6)) & 0x3FF;
}

int find_picture_coding_type(std::span<const uint8_t> bytes) {
  const std::ptrdiff_t at = find_picture_header(bytes);
  if (at < 0) return 0;
  return (bytes[at + 5] >> 3) & 7;
}

}  // namespace qel
