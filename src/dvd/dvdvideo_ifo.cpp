#include "dvd/dvdvideo_ifo.h"

#include <algorithm>
#include <cstring>

#include "core/utils_bitstream.h"
#include "core/utils_streams.h"

namespace qel {

namespace {

int round_up_even(int n) { return (n + 1) & ~1; }

uint8_t clamp_byte(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

}  // namespace

// ---------------------------------------------------------------------------
// Stream controls

void TPGCAudioStreamControlEntry::clear() {
  stream_available = false;
  stream_number = 0;
}

void TPGCAudioStreamControlEntry::BinRead(const uint8_t* data) {
  stream_available = (data[0] & 0x80) != 0;
  stream_number = data[0] & 7;
}

int TPGCAudioStreamControlEntry::BinWrite(uint8_t* data) const {
  data[0] = stream_available ? static_cast<uint8_t>(0x80 + (stream_number & 7)) : 0;
  data[1] = 0;
  return 2;
}

uint8_t TPGCAudioStreamControlEntry::Value() const {
  return static_cast<uint8_t>((stream_available ? 128 : 0) + (stream_number & 7));
}

void TPGCAudioStreamControlEntry::SetStream(int n) {
  if (n >= 0 && n < 8) {
    stream_available = true;
    stream_number = static_cast<uint8_t>(n);
  } else {
    clear();
  }
}

void TPGCSubpictureStreamControlEntry::clear() { *this = TPGCSubpictureStreamControlEntry{}; }

void TPGCSubpictureStreamControlEntry::BinRead(const uint8_t* data) {
  stream_available = (data[0] & 0x80) != 0;
  stream_number_for_narrow = data[0] & 31;
  stream_number_for_wide = data[1] & 31;
  stream_number_for_letterbox = data[2] & 31;
  stream_number_for_pan_scan = data[3] & 31;
}

int TPGCSubpictureStreamControlEntry::BinWrite(uint8_t* data) const {
  if (!stream_available) {
    std::memset(data, 0, 4);
    return 4;
  }
  data[0] = static_cast<uint8_t>(0x80 | (stream_number_for_narrow & 31));
  data[1] = stream_number_for_wide & 31;
  data[2] = stream_number_for_letterbox & 31;
  data[3] = stream_number_for_pan_scan & 31;
  return 4;
}

void TPGCSubpictureStreamControlEntry::LoadFromStream(TStream& stream) {
  uint8_t data[4];
  TStreamHelper::read_buffer(stream, data, sizeof data);
  BinRead(data);
}

void TPGCSubpictureStreamControlEntry::SaveToStream(TStream& stream) const {
  uint8_t data[4];
  BinWrite(data);
  TStreamHelper::write_buffer(stream, data, sizeof data);
}

void TPGCSubpictureStreamControlEntry::SetMap(const TPGCSubpictureStreamControlEntry& source) { *this = source; }

void TPGCSubpictureStreamControlEntry::SetValue(uint8_t narrow, uint8_t wide, uint8_t letterbox, uint8_t pan_scan) {
  stream_available = true;
  stream_number_for_narrow = narrow & 31;
  stream_number_for_wide = wide & 31;
  stream_number_for_letterbox = letterbox & 31;
  stream_number_for_pan_scan = pan_scan & 31;
}

// ---------------------------------------------------------------------------
// Colours

void clut_entry_read(TPGCColorEntry& entry, const uint8_t* data) { std::memcpy(entry.bytes, data, 4); }

int clut_entry_write(const TPGCColorEntry& entry, uint8_t* data) {
  data[0] = 0;
  std::memcpy(data + 1, entry.bytes + 1, 3);
  return 4;
}

uint32_t clut_entry_to_bgra(const TPGCColorEntry& entry) {
  const int y = entry.bytes[1];
  const int cr = entry.bytes[2] - 128;
  const int cb = entry.bytes[3] - 128;
  const int c = 298 * std::clamp(y - 16, 0, 239);
  // >> on negative ints is an arithmetic shift (C++20).
  const uint8_t r = clamp_byte((c + 410 * cr + 128) >> 8);
  const uint8_t g = clamp_byte((c - 101 * cb - 211 * cr + 128) >> 8);
  const uint8_t b = clamp_byte((c + 520 * cb + 128) >> 8);
  return uint32_t{b} | uint32_t{g} << 8 | uint32_t{r} << 16;
}

// ---------------------------------------------------------------------------
// Header

void TPGCHeader::clear() { *this = TPGCHeader{}; }

void TPGCHeader::BinRead(const uint8_t* data) {
  number_of_programs = data[2];
  number_of_cells = data[3];
  playback_time.BinRead(data + 4);
  prohibited_user_ops.BinRead(data + 8);
  for (int i = 0; i < 8; ++i) audio_stream_control[i].BinRead(data + 12 + 2 * i);
  for (int i = 0; i < 32; ++i) subtitle_stream_control[i].BinRead(data + 28 + 4 * i);
  next_pgc_number = get_u16_be(data + 156);
  previous_pgc_number = get_u16_be(data + 158);
  group_pgc_number = get_u16_be(data + 160);
  pg_playback_mode = data[162];
  pgc_still_time = data[163];
  ReadCLUT(data + 164);
  offset_to_commands = get_u16_be(data + 228);
  offset_to_program_map = get_u16_be(data + 230);
  offset_to_cell_playback_information_table = get_u16_be(data + 232);
  offset_to_cell_position_information_table = get_u16_be(data + 234);
}

int TPGCHeader::BinWrite(uint8_t* data) const {
  data[2] = number_of_programs;
  data[3] = number_of_cells;
  playback_time.BinWrite(data + 4);
  prohibited_user_ops.BinWrite(data + 8);
  for (int i = 0; i < 8; ++i) audio_stream_control[i].BinWrite(data + 12 + 2 * i);
  for (int i = 0; i < 32; ++i) subtitle_stream_control[i].BinWrite(data + 28 + 4 * i);
  put_u16_be(data + 156, next_pgc_number);
  put_u16_be(data + 158, previous_pgc_number);
  put_u16_be(data + 160, group_pgc_number);
  data[162] = pg_playback_mode;
  data[163] = pgc_still_time;
  WriteRAWCLUT(data + 164);
  put_u16_be(data + 228, offset_to_commands);
  put_u16_be(data + 230, offset_to_program_map);
  put_u16_be(data + 232, offset_to_cell_playback_information_table);
  put_u16_be(data + 234, offset_to_cell_position_information_table);
  return kSize;
}

void TPGCHeader::LoadFromStream(TStream& stream) {
  uint8_t data[kSize];
  TStreamHelper::read_buffer(stream, data, kSize);
  BinRead(data);
}

void TPGCHeader::SaveToStream(TStream& stream) const {
  uint8_t data[kSize] = {};
  BinWrite(data);
  TStreamHelper::write_buffer(stream, data, kSize);
}

void TPGCHeader::SetDefaultCLUT() {
  static constexpr uint8_t kDefault[16][3] = {
      {0x4C, 0x80, 0x80}, {0xE1, 0x80, 0x80}, {0x2B, 0x80, 0x80}, {0x10, 0x80, 0x80},
      {0x10, 0x80, 0x80}, {0x10, 0x80, 0x80}, {0x10, 0x80, 0x80}, {0x10, 0x80, 0x80},
      {0xBC, 0x98, 0x1C}, {0xB2, 0x9F, 0x22}, {0x91, 0x98, 0x35}, {0x10, 0x80, 0x80},
      {0x66, 0x98, 0x4E}, {0x52, 0x8E, 0x59}, {0xEA, 0x80, 0x80}, {0xA3, 0x9B, 0x2A}};
  for (int i = 0; i < 16; ++i) {
    color_lookup_table[i].bytes[0] = 0;
    std::memcpy(color_lookup_table[i].bytes + 1, kDefault[i], 3);
  }
}

void TPGCHeader::ReadCLUT(const uint8_t* source) {
  for (int i = 0; i < 16; ++i) clut_entry_read(color_lookup_table[i], source + 4 * i);
}

void TPGCHeader::WriteRAWCLUT(uint8_t* destination) const {
  for (int i = 0; i < 16; ++i) clut_entry_write(color_lookup_table[i], destination + 4 * i);
}

void TPGCHeader::WriteCLUTAsBGRA(uint32_t* destination) const {
  for (int i = 0; i < 16; ++i) destination[i] = clut_entry_to_bgra(color_lookup_table[i]);
}

// ---------------------------------------------------------------------------
// Cells

void TPGCCellInformationEntry::Clear() { *this = TPGCCellInformationEntry{}; }

void TPGCCellInformationEntry::BinRead(const uint8_t* data, int playback_offset, int position_offset) {
  const uint8_t* p = data + playback_offset;
  cell_type = static_cast<EPGCPlaybackInformationCellType>(p[0] >> 6);
  block_type = static_cast<EPGCPlaybackInformationBlockType>((p[0] >> 4) & 3);
  seamless_playback_linked_in_pci = (p[0] & 0x08) != 0;
  interleaved = (p[0] & 0x04) != 0;
  scr_discontinuity = (p[0] & 0x02) != 0;
  seamless_angle_linked_in_dsi = (p[0] & 0x01) != 0;
  restricted = (p[1] & 0x40) != 0;
  byte1_other_bits = p[1] & 0xBF;
  still_time = p[2];
  command_number = p[3];
  playback_time.BinRead(p + 4);
  first_vobu_start_sector = get_u32_be(p + 8);
  first_ilvu_end_sector = get_u32_be(p + 12);
  last_vobu_start_sector = get_u32_be(p + 16);
  last_vobu_end_sector = get_u32_be(p + 20);
  const uint8_t* q = data + position_offset;
  vob_id = get_u16_be(q);
  cell_id = q[3];
}

int TPGCCellInformationEntry::BinWrite(uint8_t* data, int playback_offset, int position_offset) const {
  uint8_t* p = data + playback_offset;
  p[0] = static_cast<uint8_t>((static_cast<int>(cell_type) & 3) << 6 | (static_cast<int>(block_type) & 3) << 4 |
                              (seamless_playback_linked_in_pci ? 0x08 : 0) | (interleaved ? 0x04 : 0) |
                              (scr_discontinuity ? 0x02 : 0) | (seamless_angle_linked_in_dsi ? 0x01 : 0));
  p[1] = static_cast<uint8_t>((restricted ? 0x40 : 0) | (byte1_other_bits & 0xBF));
  p[2] = still_time;
  p[3] = command_number;
  playback_time.BinWrite(p + 4);
  put_u32_be(p + 8, first_vobu_start_sector);
  put_u32_be(p + 12, first_ilvu_end_sector);
  put_u32_be(p + 16, last_vobu_start_sector);
  put_u32_be(p + 20, last_vobu_end_sector);
  uint8_t* q = data + position_offset;
  put_u16_be(q, vob_id);
  q[2] = 0;
  q[3] = cell_id;
  return 24;
}

// ---------------------------------------------------------------------------
// Program chain

TPGC::TPGC(IDVDFrameRateRef frame_rate) : header{}, FFrameRate(frame_rate ? std::move(frame_rate) : new_dvd_frame_rate()) {
  attach_rate_handler();
}

TPGC::TPGC(TPGCList& parent)
    : header{}, FParent(&parent), FFrameRate(parent.FrameRate() ? parent.FrameRate() : new_dvd_frame_rate()) {
  attach_rate_handler();
}

void TPGC::attach_rate_handler() {
  // Set before registering: a holder with an unusable rate raises here, and
  // no handler may outlive a chain whose construction failed.
  dvd_time_set_frame_rate(header.playback_time, FFrameRate->FrameRate());
  FFrameRate->RegisterOnChangeHandler(this, [this](IDVDFrameRate&, uint8_t rate) { set_time_rates(rate, false); });
}

TPGC::~TPGC() { FFrameRate->UnregisterOnChangeHandler(this); }

uint16_t TPGC::number() const {
  if (FParent == nullptr) return 0;
  return static_cast<uint16_t>(FParent->IndexOf(this) + 1);
}

std::unique_ptr<TPGC> TPGC::Clone() const {
  auto copy = FParent != nullptr ? std::make_unique<TPGC>(*FParent) : std::make_unique<TPGC>(nullptr);
  CopyInto(*copy);
  return copy;
}

uint32_t TPGC::Category() const {
  return (FEntry ? 0x80000000u : 0u) | uint32_t{FTitle_number & 0x7Fu} << 24 | Fparental_Management_Mask;
}

void TPGC::SetNumberOfPrograms(int count) { Fprograms.resize(static_cast<size_t>(std::max(count, 0)), TPGCProgramEntry{}); }

void TPGC::SetNumberOfCells(int count) {
  Fcells.resize(static_cast<size_t>(std::max(count, 0)), TPGCCellInformationEntry{});
  const uint8_t rate = FFrameRate->FrameRate();
  for (TPGCCellInformationEntry& cell : Fcells) dvd_time_set_frame_rate(cell.playback_time, rate);
}

void TPGC::set_time_rates(uint8_t rate, bool only_without_rate) {
  auto apply = [&](TDVDTime& time) {
    if (!only_without_rate || dvd_time_frame_rate(time) == 0) dvd_time_set_frame_rate(time, rate);
  };
  apply(header.playback_time);
  for (TPGCCellInformationEntry& cell : Fcells) apply(cell.playback_time);
}

bool TPGC::is_FrameRate_inconsistent(uint8_t& rate) const {
  if (dvd_time_is_zero(header.playback_time)) return false;
  if (rate == 0) rate = dvd_time_frame_rate(header.playback_time);
  if (rate == 0 || dvd_time_frame_rate(header.playback_time) != rate) return true;
  return std::any_of(Fcells.begin(), Fcells.end(), [rate](const TPGCCellInformationEntry& cell) {
    return dvd_time_frame_rate(cell.playback_time) != rate;
  });
}

void TPGC::clear() {
  header.clear();
  Fcommands.Clear();
  Fprograms.clear();
  Fcells.clear();
  FSizeMatch = 0;
}

void TPGC::CopyInto(TPGC& destination) const {
  if (&destination == this) return;
  destination.header = header;
  destination.FEntry = FEntry;
  destination.Fmenu_Type = Fmenu_Type;
  destination.Fparental_Management_Mask = Fparental_Management_Mask;
  destination.FTitle_number = FTitle_number;
  destination.Fcommands.Assign(&Fcommands);
  destination.Fprograms = Fprograms;
  destination.Fcells = Fcells;
}

int TPGC::BinRead(const uint8_t* data, int offset, int bound) {
  clear();
  const int64_t available = int64_t{bound} - offset;
  dvd_check(offset >= 0 && available >= TPGCHeader::kSize, "PGC Header is incomplete");
  const uint8_t* p = data + offset;
  header.BinRead(p);

  // Every table must lie inside the available bytes; sizes are what the counts
  // (or the command table's end address) say.
  auto fits = [available](int64_t table_offset, int64_t size) { return table_offset <= available - size; };
  std::vector<TSizeCheckRec> tables;
  int command_size = 0;
  if (header.offset_to_commands != 0) {
    const int at = header.offset_to_commands;
    dvd_check(fits(at, 8), "PGC command table is misplaced");
    command_size = get_u16_be(p + at + 6) + 1;
    dvd_check(fits(at, command_size), "PGC command table is misplaced");
    tables.push_back({at, command_size});
  }
  if (header.number_of_programs != 0) {
    const int size = round_up_even(header.number_of_programs);
    dvd_check(fits(header.offset_to_program_map, size), "PGC program map is misplaced");
    tables.push_back({header.offset_to_program_map, size});
  }
  if (header.number_of_cells != 0) {
    const int playback_size = 24 * header.number_of_cells;
    const int position_size = 4 * header.number_of_cells;
    dvd_check(fits(header.offset_to_cell_playback_information_table, playback_size),
              "PGC cell information table is misplaced");
    dvd_check(fits(header.offset_to_cell_position_information_table, position_size),
              "PGC cell position table is misplaced");
    tables.push_back({header.offset_to_cell_playback_information_table, playback_size});
    tables.push_back({header.offset_to_cell_position_information_table, position_size});
  }

  std::stable_sort(tables.begin(), tables.end(),
                   [](const TSizeCheckRec& a, const TSizeCheckRec& b) { return a.offset < b.offset; });
  int expected = TPGCHeader::kSize;
  for (const TSizeCheckRec& table : tables) {
    if (table.offset > expected) FSizeMatch = 1;
    if (table.offset < expected) FSizeMatch = -1;
    expected = table.offset + table.size;
  }

  // The table's 8-byte header lies inside the data even when its end address
  // points into it; such a table then reads as an overflow.
  if (header.offset_to_commands != 0)
    Fcommands.BinRead(p + header.offset_to_commands, std::max(command_size, 8));
  Fprograms.resize(header.number_of_programs);
  for (size_t i = 0; i < Fprograms.size(); ++i)
    Fprograms[i].entry_cell_number = p[header.offset_to_program_map + i];
  Fcells.resize(header.number_of_cells);
  for (size_t i = 0; i < Fcells.size(); ++i)
    Fcells[i].BinRead(p, header.offset_to_cell_playback_information_table + 24 * static_cast<int>(i),
                      header.offset_to_cell_position_information_table + 4 * static_cast<int>(i));
  return expected;
}

int TPGC::BinWrite(uint8_t* data) {
  // The counts are single bytes: a larger chain cannot be stored.
  dvd_check_fmt(NumberOfPrograms() <= kMaxPrograms, "PGC holds %d programs, at most %d are allowed",
                {NumberOfPrograms(), kMaxPrograms});
  dvd_check_fmt(NumberOfCells() <= kMaxCells, "PGC holds %d cells, at most %d are allowed",
                {NumberOfCells(), kMaxCells});
  set_time_rates(FFrameRate->FrameRate(), true);

  int position = TPGCHeader::kSize;
  if (Fcommands.Count() > 0) {
    header.offset_to_commands = static_cast<uint16_t>(position);
    position += Fcommands.BinWrite(data + position);
  } else {
    header.offset_to_commands = 0;
  }

  const int programs = NumberOfPrograms();
  header.number_of_programs = static_cast<uint8_t>(programs);
  header.offset_to_program_map = programs > 0 ? static_cast<uint16_t>(position) : 0;
  for (const TPGCProgramEntry& program : Fprograms) data[position++] = program.entry_cell_number;
  if (position % 2 != 0) data[position++] = 0;

  const int cells = NumberOfCells();
  header.number_of_cells = static_cast<uint8_t>(cells);
  if (cells > 0) {
    header.offset_to_cell_playback_information_table = static_cast<uint16_t>(position);
    header.offset_to_cell_position_information_table = static_cast<uint16_t>(position + 24 * cells);
    for (int i = 0; i < cells; ++i)
      Fcells[static_cast<size_t>(i)].BinWrite(data, position + 24 * i, position + 24 * cells + 4 * i);
    position += 28 * cells;
  } else {
    header.offset_to_cell_playback_information_table = 0;
    header.offset_to_cell_position_information_table = 0;
  }

  header.BinWrite(data);
  return position;
}

int TPGC::BinSize() const {
  return TPGCHeader::kSize + Fcommands.BinSize() + round_up_even(NumberOfPrograms()) + 28 * NumberOfCells();
}

}  // namespace qel
