#include "dvd/dvdvideo_ifo_commands.h"

#include <algorithm>
#include <cstring>

#include "core/utils_bitstream.h"
#include "core/utils_streams.h"
#include "dvd/dvdvideo_ifo_base.h"

namespace qel {

namespace {

constexpr std::string_view kSizeMismatch = "PGC command table: Size mismatch. Need %d, got %d bytes";

bool is_gprm(int reg) { return reg >= 0 && reg <= 15; }

void check_condition_register(int reg) {
  dvd_check(is_gprm(reg), "First register in condition must be in [GPRM00..GPRM15] range");
}

void check_pgc(int pgc) { dvd_check(pgc >= 1 && pgc <= 32767, "PGC is out of range [1..32767]"); }

void check_audio(bool with_audio, int audio) {
  if (with_audio)
    dvd_check((audio >= 0 && audio <= 7) || audio == 15, "Audio is out of range [0..7,15(no audio set)]");
}

void check_angle(bool with_angle, int angle) {
  if (with_angle) dvd_check(angle >= 1 && angle <= 9, "Angle is out of range [1..9]");
}

// Destination, then source (register form) or operation (constant form) of a
// set; nothing is checked without an operation.
void check_set(int dst, int operation, bool constant_form, int src) {
  if (operation == 0) return;
  dvd_check(is_gprm(dst), "Invalid destination register for SET. Only GPRM[00..15] are allowed.");
  if (constant_form) {
    dvd_check(operation != 2, "SWAP operation are not allower for SET with a constant form");
  } else {
    const bool sprm_allowed = operation == 1 || operation == 9 || operation == 10 || operation == 11;
    dvd_check(is_gprm(src) || sprm_allowed,
              "Invalid source register for SET. SPRM are allowed as source only for [MOV, AND, OR, XOR] set "
              "operation");
  }
}

uint8_t u8(int value) { return static_cast<uint8_t>(value); }

TDVDCommand make(std::initializer_list<int> bytes) {
  TDVDCommand cmd{};
  int i = 0;
  for (int b : bytes) cmd.b[i++] = u8(b);
  return cmd;
}

void put16(TDVDCommand& cmd, int at, int value) {
  cmd.b[at] = u8(value >> 8);
  cmd.b[at + 1] = u8(value);
}

// The byte-1/6/7 tail of a command that may end in LinkTopC with a button.
void set_link_top_cell(TDVDCommand& cmd, bool with_button, int button) {
  if (!with_button) return;
  cmd_check_button(button, true);
  cmd.b[1] = 1;
  cmd.b[6] = u8(button * 4);
  cmd.b[7] = 1;
}

uint8_t stream_byte(bool with_value, int value) { return with_value ? u8(0x80 + (value & 15)) : 0; }

uint8_t subpicture_byte(int mode, int subpicture) {
  switch (mode) {
    case 0: return 0;
    case 1: return u8(0x80 + (subpicture & 31));
    case 2: return u8(0xC0 + (subpicture & 31));
    case 3: return 0xBE;
    case 4: return 0xFF;
    default: return u8(subpicture);
  }
}

bool is_jump_or_link(const TDVDCommand& cmd) { return cmd.b[0] == 0x20 || cmd.b[0] == 0x30; }

}  // namespace

uint64_t TDVDCommand::q() const {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | b[i];
  return value;
}

void TDVDCommand::set_q(uint64_t value) {
  for (int i = 0; i < 8; ++i) b[i] = u8(static_cast<int>((value >> (8 * i)) & 0xFF));
}

// ---------------------------------------------------------------------------
// Checks and building blocks

void cmd_check_gprm(int reg) { dvd_check(is_gprm(reg), "Invalid register, GPRM[00..15] allowed."); }

void cmd_check_button(int button, bool zero_allowed) {
  if (zero_allowed)
    dvd_check(button >= 0 && button <= 36, "Button out of range [0..36]");
  else
    dvd_check(button >= 1 && button <= 36, "Button out of range [1..36]");
}

void cmd_set_link(TDVDCommand& cmd, int kind, int target, int button) {
  cmd_check_button(button, true);
  switch (kind) {
    case 0:
      check_pgc(target);
      put16(cmd, 6, target);
      break;
    case 1:
      dvd_check(target >= 1 && target <= 999, "PTT is out of range [1..999]");
      cmd.b[6] = u8(button * 4 + (target >> 8));
      cmd.b[7] = u8(target);
      break;
    case 2:
    case 3:
      if (kind == 2)
        dvd_check(target >= 1 && target <= 99, "PGN is out of range [1..99]");
      else
        dvd_check(target >= 1 && target <= 255, "CN is out of range [1..255]");
      cmd.b[6] = u8(button * 4);
      cmd.b[7] = u8(target);
      break;
    default:
      break;
  }
}

void cmd_set_jump_condition(TDVDCommand& cmd, int reg, int op, int reg2) {
  cmd.b[1] = u8(cmd.b[1] | (op * 16));
  if (op != 0) {
    check_condition_register(reg);
    cmd.b[6] = u8(reg);
    cmd.b[7] = u8(reg2);
  } else {
    cmd.b[6] = cmd.b[7] = 0;
  }
}

void cmd_set_set_condition(TDVDCommand& cmd, int reg, int op, uint16_t value) {
  if (op != 0) {
    check_condition_register(reg);
    cmd.b[1] = u8(0x80 + op * 16);
    cmd.b[2] = u8(reg);
    put16(cmd, 6, value);
  } else {
    cmd.b[1] = cmd.b[2] = cmd.b[6] = cmd.b[7] = 0;
  }
}

void cmd_set_link_condition_reg(TDVDCommand& cmd, int reg, int op, int reg2) {
  cmd.b[1] = u8(cmd.b[1] | (op * 16));
  cmd.b[4] = 0;
  if (op != 0) {
    check_condition_register(reg);
    cmd.b[3] = u8(reg);
    cmd.b[5] = u8(reg2);
  } else {
    cmd.b[3] = cmd.b[5] = 0;
  }
}

void cmd_set_link_condition(TDVDCommand& cmd, int reg, int op, uint16_t value) {
  if (op != 0) {
    check_condition_register(reg);
    cmd.b[1] = u8(cmd.b[1] | (0x80 + op * 16));
    cmd.b[3] = u8(reg);
    put16(cmd, 4, value);
  } else {
    cmd.b[3] = cmd.b[4] = cmd.b[5] = 0;
  }
}

// ---------------------------------------------------------------------------
// Calls and jumps

TDVDCommand cmd_call_title_menu(uint8_t rsm) { return make({0x30, 0x08, 0, 0, rsm, 0x42, 0, 0}); }

TDVDCommand cmd_call_title_menu_if(int r1, int op, int r2, uint8_t rsm) {
  TDVDCommand cmd = cmd_call_title_menu(rsm);
  cmd_set_jump_condition(cmd, r1, op, r2);
  return cmd;
}

TDVDCommand cmd_call_vtsm(uint8_t menu, uint8_t rsm) { return make({0x30, 0x08, 0, 0, rsm, 0x80 | (menu & 15), 0, 0}); }

TDVDCommand cmd_call_vmgm_pgc(uint16_t pgc, uint8_t rsm) {
  return make({0x30, 0x08, pgc >> 8, pgc & 0xFF, rsm, 0xC0, 0, 0});
}

TDVDCommand cmd_call_vmgm_pgc_if(int r1, int op, int r2, uint16_t pgc, uint8_t rsm) {
  TDVDCommand cmd = cmd_call_vmgm_pgc(pgc, rsm);
  cmd_set_jump_condition(cmd, r1, op, r2);
  return cmd;
}

TDVDCommand cmd_jump_title_menu_if(int r1, int op, int r2) {
  TDVDCommand cmd = make({0x30, 0x06, 0, 0, 0, 0x42, 0, 0});
  cmd_set_jump_condition(cmd, r1, op, r2);
  return cmd;
}

TDVDCommand cmd_jump_vtsm(uint8_t vts, uint8_t title, uint8_t menu) {
  return make({0x30, 0x06, 0, title, vts, 0x80 | (menu & 15), 0, 0});
}

TDVDCommand cmd_jump_vmgm_pgc(uint16_t pgc) { return make({0x30, 0x06, pgc >> 8, pgc & 0xFF, 0, 0xC0, 0, 0}); }

TDVDCommand cmd_jump_tt(uint8_t title) { return make({0x30, 0x02, 0, 0, 0, title, 0, 0}); }

TDVDCommand cmd_jump_tt_if(int r1, int op, int r2, uint8_t title) {
  TDVDCommand cmd = cmd_jump_tt(title);
  cmd_set_jump_condition(cmd, r1, op, r2);
  return cmd;
}

TDVDCommand cmd_jump_vts_tt(uint8_t title) { return make({0x30, 0x03, 0, 0, 0, title, 0, 0}); }

TDVDCommand cmd_jump_vts_tt_if(int r1, int op, int r2, uint8_t title) {
  TDVDCommand cmd = cmd_jump_vts_tt(title);
  cmd_set_jump_condition(cmd, r1, op, r2);
  return cmd;
}

TDVDCommand cmd_jump_vts_ptt(uint16_t ptt, uint8_t title) {
  return make({0x30, 0x05, (ptt >> 8) & 3, ptt & 0xFF, 0, title, 0, 0});
}

TDVDCommand cmd_exit_if(int r1, int op, int r2) { return make({0x30, 0x01 + op * 16, 0, 0, 0, 0, r1, r2}); }

// ---------------------------------------------------------------------------
// Links

TDVDCommand cmd_resume_if(int r1, int op, int r2, int button) {
  return make({0x20, 0x01 + op * 16, 0, r1, 0, r2, button * 4, 0x10});
}

TDVDCommand cmd_link_pgcn(int pgc) {
  check_pgc(pgc);
  return make({0x20, 0x04, 0, 0, 0, 0, pgc >> 8, pgc & 0xFF});
}

TDVDCommand cmd_link_pgcn_if_reg(int r1, int op, int r2, int pgc) {
  check_pgc(pgc);
  cmd_check_gprm(r1);
  TDVDCommand cmd = make({0x20, 0x04, 0, 0, 0, 0, pgc >> 8, pgc & 0xFF});
  cmd_set_link_condition_reg(cmd, r1, op, r2);
  return cmd;
}

TDVDCommand cmd_link_pgcn_if(int r1, int op, uint16_t v, int pgc) {
  check_pgc(pgc);
  cmd_check_gprm(r1);
  TDVDCommand cmd = make({0x20, 0x04, 0, 0, 0, 0, pgc >> 8, pgc & 0xFF});
  cmd_set_link_condition(cmd, r1, op, v);
  return cmd;
}

TDVDCommand cmd_link_cn(uint8_t cell, int button) {
  cmd_check_button(button, true);
  return make({0x20, 0x07, 0, 0, 0, 0, button * 4, cell});
}

TDVDCommand cmd_link_cn_if(int r1, int op, uint16_t v, uint8_t cell, int button) {
  cmd_check_button(button, true);
  return make({0x20, 0x87 + op * 16, 0, r1, v >> 8, v & 0xFF, button * 4, cell});
}

// ---------------------------------------------------------------------------
// Flow inside a list

TDVDCommand cmd_nop() { return TDVDCommand{}; }

TDVDCommand cmd_goto_if_reg(int r1, int op, int r2, uint8_t line) {
  TDVDCommand cmd = make({0x00, 0x01, 0, 0, 0, 0, 0, line});
  cmd_set_link_condition_reg(cmd, r1, op, r2);
  return cmd;
}

TDVDCommand cmd_goto_if(int r1, int op, uint16_t v, uint8_t line) {
  TDVDCommand cmd = make({0x00, 0x01, 0, 0, 0, 0, 0, line});
  cmd_set_link_condition(cmd, r1, op, v);
  return cmd;
}

TDVDCommand cmd_goto_label_if(int r1, int op, uint16_t v, uint8_t offset) {
  TDVDCommand cmd = cmd_goto_if(r1, op, v, 0xFF);
  cmd.b[6] = offset;
  return cmd;
}

TDVDCommand cmd_break_if(int r1, int op, int r2) { return make({0x00, 0x02 + op * 16, 0, r1, 0, r2, 0, 0}); }

TDVDCommand cmd_break_if_value(int r1, int op, uint16_t v) {
  return make({0x00, 0x82 + op * 16, 0, r1, v >> 8, v & 0xFF, 0, 0});
}

// ---------------------------------------------------------------------------
// Register sets

TDVDCommand cmd_set_register(int dst, int operation, int src, bool with_button, int button) {
  check_set(dst, operation, false, src);
  TDVDCommand cmd = make({0x60 + operation, 0, 0, dst, 0, src, 0, 0});
  set_link_top_cell(cmd, with_button, button);
  return cmd;
}

TDVDCommand cmd_set_register_value(int dst, int operation, uint16_t v, bool with_button, int button) {
  check_set(dst, operation, true, 0);
  TDVDCommand cmd = make({0x70 + operation, 0, 0, dst, v >> 8, v & 0xFF, 0, 0});
  set_link_top_cell(cmd, with_button, button);
  return cmd;
}

TDVDCommand cmd_set_register_value_and_link(int dst, int operation, uint16_t v, int kind, int target, int button) {
  check_set(dst, operation, true, 0);
  TDVDCommand cmd = make({0x70 + operation, kind + 4, 0, dst, v >> 8, v & 0xFF, 0, 0});
  cmd_set_link(cmd, kind, target, button);
  return cmd;
}

TDVDCommand cmd_set_register_value_if(int r1, int op, uint16_t w, int dst, int operation, uint16_t v) {
  check_set(dst, operation, true, 0);
  TDVDCommand cmd = make({0x70 + operation, 0, 0, dst, v >> 8, v & 0xFF, 0, 0});
  cmd_set_set_condition(cmd, r1, op, w);
  return cmd;
}

// ---------------------------------------------------------------------------
// Buttons

TDVDCommand cmd_set_button(int button) {
  cmd_check_button(button, false);
  return make({0x56, 0, 0, 0, button * 4, 0, 0, 0});
}

TDVDCommand cmd_set_button_if(int r1, int op, int r2, int button) {
  cmd_check_button(button, false);
  return make({0x56, op * 16, 0, 0, button * 4, 0, r1, r2});
}

TDVDCommand cmd_set_button_from_register(uint8_t reg) { return make({0x46, 0, 0, 0, 0, reg, 0, 0}); }

TDVDCommand cmd_set_button_from_register_and_link(uint8_t reg, int kind, int target) {
  TDVDCommand cmd = make({0x46, kind + 4, 0, 0, 0, reg, 0, 0});
  cmd_set_link(cmd, kind, target, 0);
  return cmd;
}

TDVDCommand cmd_set_button_and_link(int button, int kind, int target) {
  cmd_check_button(button, false);
  TDVDCommand cmd = make({0x56, kind + 4, 0, 0, button * 4, 0, 0, 0});
  cmd_set_link(cmd, kind, target, 0);
  return cmd;
}

// ---------------------------------------------------------------------------
// Streams

TDVDCommand cmd_set_stream(bool with_audio, int audio, int subpicture_mode, int subpicture, bool with_angle, int angle,
                           bool with_button, int button) {
  check_audio(with_audio, audio);
  if (subpicture_mode == 1 || subpicture_mode == 2)
    dvd_check(subpicture >= 0 && subpicture <= 127, "Subitle is out of range [0..127]");
  check_angle(with_angle, angle);
  TDVDCommand cmd = make({0x51, 0, 0, stream_byte(with_audio, audio), subpicture_byte(subpicture_mode, subpicture),
                          stream_byte(with_angle, angle), 0, 0});
  set_link_top_cell(cmd, with_button, button);
  return cmd;
}

TDVDCommand cmd_set_stream_and_link(bool with_audio, int audio, int subpicture_mode, int subpicture, bool with_angle,
                                    int angle, int kind, int target, int button) {
  check_audio(with_audio, audio);
  if (subpicture_mode == 1 || subpicture_mode == 2)
    dvd_check((subpicture >= 0 && subpicture <= 31) || subpicture == 62 || subpicture == 63,
              "Subitle is out of range [0..31,62(no subs),63(only forced subs)]");
  check_angle(with_angle, angle);
  TDVDCommand cmd = make({0x51, kind + 4, 0, stream_byte(with_audio, audio),
                          subpicture_byte(subpicture_mode, subpicture), stream_byte(with_angle, angle), 0, 0});
  cmd_set_link(cmd, kind, target, button);
  return cmd;
}

bool cmd_is_goto(const TDVDCommand& cmd, uint8_t& line) {
  if (cmd.b[0] != 0 || (cmd.b[1] & 0x0F) != 1 || cmd.b[2] != 0 || cmd.b[6] != 0) return false;
  line = cmd.b[7];
  return true;
}

// ---------------------------------------------------------------------------
// Command table

int TPGCCommandTable::Add(EPGCCommandType type, TDVDCommand cmd) {
  TCommandList& list = FCmds[static_cast<size_t>(type)];
  const bool relative_goto = cmd.b[0] == 0 && (cmd.b[1] & 0x0F) == 1 && cmd.b[2] == 0 && cmd.b[7] == 0xFF;
  if (relative_goto) {
    const int offset = cmd.b[6];
    cmd.b[6] = 0;
    cmd.b[7] = u8((static_cast<int>(list.size()) + 1 + offset) % 256);
  }
  list.push_back(cmd);
  return static_cast<int>(list.size());
}

TDVDCommand TPGCCommandTable::GetCmd(int index, EPGCCommandType type) const {
  return FCmds[static_cast<size_t>(type)][static_cast<size_t>(index)];
}

void TPGCCommandTable::SetCmd(int index, EPGCCommandType type, const TDVDCommand& cmd) {
  FCmds[static_cast<size_t>(type)][static_cast<size_t>(index)] = cmd;
}

void TPGCCommandTable::Assign(const TPGCCommandTable* source) {
  if (source == nullptr) {
    Clear();
    return;
  }
  FCmds = source->FCmds;
}

void TPGCCommandTable::Clear() {
  for (TCommandList& list : FCmds) list.clear();
}

int TPGCCommandTable::Count() const { return Pre_Count() + Post_Count() + Cell_Count(); }

int TPGCCommandTable::BinSize() const { return Count() == 0 ? 0 : 8 + 8 * Count(); }

int TPGCCommandTable::BinWrite(uint8_t* data) const {
  // The stored counts and end address are 16-bit; a table above the limit
  // would be cut short there (and no reader takes it back).
  dvd_check_fmt(Count() <= kMaxCommands, "Total number of PGC command (%d) is above the limit (128)", {Count()});
  const int total = Count();
  put_u16_be(data, static_cast<uint16_t>(Pre_Count()));
  put_u16_be(data + 2, static_cast<uint16_t>(Post_Count()));
  put_u16_be(data + 4, static_cast<uint16_t>(Cell_Count()));
  put_u16_be(data + 6, static_cast<uint16_t>(8 + 8 * total - 1));
  uint8_t* out = data + 8;
  for (const TCommandList& list : FCmds)
    for (const TDVDCommand& cmd : list) {
      std::memcpy(out, cmd.b, 8);
      out += 8;
    }
  return 8 + 8 * total;
}

int TPGCCommandTable::BinRead(const uint8_t* data, int available) {
  dvd_check_fmt(available >= 8, kSizeMismatch, {8, available});
  const int counts[3] = {get_u16_be(data), get_u16_be(data + 2), get_u16_be(data + 4)};
  const int end_address = get_u16_be(data + 6);
  dvd_check_fmt(available >= end_address + 1, kSizeMismatch, {end_address + 1, available});
  const int total = counts[0] + counts[1] + counts[2];
  const int room = (end_address + 1) / 8 - 1;
  if (total < room)
    FSizeMatch = 1;
  else if (total == room)
    FSizeMatch = 0;
  else
    FSizeMatch = -1;
  dvd_check(FSizeMatch >= 0, "IFO: Data overflow in PGC command");
  const uint8_t* in = data + 8;
  for (size_t t = 0; t < 3; ++t) {
    TCommandList list(static_cast<size_t>(counts[t]));
    for (TDVDCommand& cmd : list) {
      std::memcpy(cmd.b, in, 8);
      in += 8;
    }
    FCmds[t] = std::move(list);
  }
  return end_address + 1;
}

void TPGCCommandTable::Check() const {
  dvd_check_fmt(Count() <= kMaxCommands, "Total number of PGC command (%d) is above the limit (128)", {Count()});
  static constexpr std::string_view kNames[3] = {"pre commands", "post commands", "cell commands"};
  for (size_t t = 0; t < 3; ++t) {
    const int length = static_cast<int>(FCmds[t].size());
    for (int i = 0; i < length; ++i) {
      uint8_t target = 0;
      if (cmd_is_goto(FCmds[t][static_cast<size_t>(i)], target))
        dvd_check_fmt(target <= length,
                      "%s: GOTO instruction in line #%d target line #%d which is out of range (max. %d)",
                      {kNames[t], i + 1, int{target}, length});
    }
  }
}

bool TPGCCommandTable::have_jump_link(EPGCCommandTypes types) const {
  const EPGCCommandTypes found = jumps_links_in();
  return types.empty() ? !found.empty() : found.intersects(types);
}

EPGCCommandTypes TPGCCommandTable::jumps_links_in() const {
  EPGCCommandTypes found;
  for (size_t t = 0; t < 3; ++t)
    if (std::any_of(FCmds[t].begin(), FCmds[t].end(), is_jump_or_link))
      found.include(static_cast<EPGCCommandType>(t));
  return found;
}

void TPGCCommandTable::LoadFromStream(TStream& stream) {
  uint8_t header[8];
  TStreamHelper::read_buffer(stream, header, sizeof header);
  const int end_address = get_u16_be(header + 6);
  dvd_check_fmt(end_address <= kMaxEndAddress, "PGC command table: end address %d is above the limit (%d)",
                {end_address, kMaxEndAddress});
  // Room for the header even when the end address lies inside it.
  std::vector<uint8_t> data(static_cast<size_t>(std::max(end_address + 1, 8)), 0);
  std::memcpy(data.data(), header, sizeof header);
  if (end_address > 14) TStreamHelper::read_buffer(stream, data.data() + 8, end_address - 7);
  BinRead(data.data(), static_cast<int>(data.size()));
}

void TPGCCommandTable::SaveToStream(TStream& stream) const {
  if (Count() == 0) return;
  std::vector<uint8_t> data(static_cast<size_t>(BinSize()));
  BinWrite(data.data());
  TStreamHelper::write_buffer(stream, data.data(), static_cast<int64_t>(data.size()));
}

}  // namespace qel
