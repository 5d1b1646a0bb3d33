// DVD virtual-machine navigation commands: the 8-byte command record, the
// encoders of every command the authoring side writes (with their range checks
// and messages), and the command table of a program chain (pre, post and cell
// commands) with its stored form.
//
// Encoder parameters: r1/r2 are the registers of a condition (GPRM 0..15; a
// second register above 15 names a system register), op the 3-bit compare
// operation (0: no condition), v/w a 16-bit constant, operation a set operation
// (1 mov, 2 swap, 3 add, 4 sub, 5 mul, 6 div, 7 mod, 8 rnd, 9 and, 10 or,
// 11 xor), kind a link kind (0 program chain, 1 part of title, 2 program,
// 3 cell). A failed check raises Exception with its message and builds nothing.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/rtl_enum_set.h"
#include "core/rtl_stream.h"

namespace qel {

// One command: bytes b0..b7 as stored; q() is the 64-bit value whose
// little-endian bytes they are.
struct TDVDCommand {
  uint8_t b[8];

  uint64_t q() const;
  void set_q(uint64_t value);
  friend bool operator==(const TDVDCommand&, const TDVDCommand&) = default;
};

// --- checks (raise through dvd_check) ---------------------------------------
void cmd_check_gprm(int reg);
void cmd_check_button(int button, bool zero_allowed);

// --- building blocks: complete a command in place ---------------------------
void cmd_set_link(TDVDCommand& cmd, int kind, int target, int button);
void cmd_set_jump_condition(TDVDCommand& cmd, int reg, int op, int reg2);
void cmd_set_set_condition(TDVDCommand& cmd, int reg, int op, uint16_t value);
void cmd_set_link_condition_reg(TDVDCommand& cmd, int reg, int op, int reg2);
void cmd_set_link_condition(TDVDCommand& cmd, int reg, int op, uint16_t value);

// --- encoders ----------------------------------------------------------------
// Calls and jumps between domains (rsm: resume cell).
TDVDCommand cmd_call_title_menu(uint8_t rsm);
TDVDCommand cmd_call_title_menu_if(int r1, int op, int r2, uint8_t rsm);
TDVDCommand cmd_call_vtsm(uint8_t menu, uint8_t rsm);
TDVDCommand cmd_call_vmgm_pgc(uint16_t pgc, uint8_t rsm);
TDVDCommand cmd_call_vmgm_pgc_if(int r1, int op, int r2, uint16_t pgc, uint8_t rsm);
TDVDCommand cmd_jump_title_menu_if(int r1, int op, int r2);
TDVDCommand cmd_jump_vtsm(uint8_t vts, uint8_t title, uint8_t menu);
TDVDCommand cmd_jump_vmgm_pgc(uint16_t pgc);
TDVDCommand cmd_jump_tt(uint8_t title);
TDVDCommand cmd_jump_tt_if(int r1, int op, int r2, uint8_t title);
TDVDCommand cmd_jump_vts_tt(uint8_t title);
TDVDCommand cmd_jump_vts_tt_if(int r1, int op, int r2, uint8_t title);
TDVDCommand cmd_jump_vts_ptt(uint16_t ptt, uint8_t title);
TDVDCommand cmd_exit_if(int r1, int op, int r2);
// Links inside a domain.
TDVDCommand cmd_resume_if(int r1, int op, int r2, int button);
TDVDCommand cmd_link_pgcn(int pgc);
TDVDCommand cmd_link_pgcn_if_reg(int r1, int op, int r2, int pgc);
TDVDCommand cmd_link_pgcn_if(int r1, int op, uint16_t v, int pgc);
TDVDCommand cmd_link_cn(uint8_t cell, int button);
TDVDCommand cmd_link_cn_if(int r1, int op, uint16_t v, uint8_t cell, int button);
// Flow inside a command list (lines count from 1).
TDVDCommand cmd_nop();
TDVDCommand cmd_goto_if_reg(int r1, int op, int r2, uint8_t line);
TDVDCommand cmd_goto_if(int r1, int op, uint16_t v, uint8_t line);
// A goto relative to its own line, resolved when TPGCCommandTable::Add appends it.
TDVDCommand cmd_goto_label_if(int r1, int op, uint16_t v, uint8_t offset);
TDVDCommand cmd_break_if(int r1, int op, int r2);
TDVDCommand cmd_break_if_value(int r1, int op, uint16_t v);
// Register sets, optionally followed by LinkTopC with a button.
TDVDCommand cmd_set_register(int dst, int operation, int src, bool with_button, int button);
TDVDCommand cmd_set_register_value(int dst, int operation, uint16_t v, bool with_button, int button);
TDVDCommand cmd_set_register_value_and_link(int dst, int operation, uint16_t v, int kind, int target, int button);
TDVDCommand cmd_set_register_value_if(int r1, int op, uint16_t w, int dst, int operation, uint16_t v);
// Button highlight.
TDVDCommand cmd_set_button(int button);
TDVDCommand cmd_set_button_if(int r1, int op, int r2, int button);
TDVDCommand cmd_set_button_from_register(uint8_t reg);
TDVDCommand cmd_set_button_from_register_and_link(uint8_t reg, int kind, int target);
TDVDCommand cmd_set_button_and_link(int button, int kind, int target);
// Stream selection. Subpicture modes: 0 no change, 1 stream with display off,
// 2 stream with display on, 3 no subpicture, 4 forced subpictures only.
TDVDCommand cmd_set_stream(bool with_audio, int audio, int subpicture_mode, int subpicture, bool with_angle, int angle,
                           bool with_button, int button);
TDVDCommand cmd_set_stream_and_link(bool with_audio, int audio, int subpicture_mode, int subpicture, bool with_angle,
                                    int angle, int kind, int target, int button);

// True for an absolute Goto; line receives its target.
bool cmd_is_goto(const TDVDCommand& cmd, uint8_t& line);

// ---------------------------------------------------------------------------
// Command table of a program chain. Stored form: counts of pre, post and cell
// commands and the end address (offset of the last byte), 16-bit big-endian
// each, then the commands in that order.

enum class EPGCCommandType : uint8_t { ctPre = 0, ctPost = 1, ctCell = 2 };
using EPGCCommandTypes = TEnumSet<EPGCCommandType, uint8_t>;

class TPGCCommandTable {
 public:
  static constexpr int kMaxCommands = 128;
  static constexpr int kMaxEndAddress = 8 + 8 * kMaxCommands - 1;  // 1031

  using TCommandList = std::vector<TDVDCommand>;

  // Appends to the list of that type and returns its new length. A relative
  // goto (cmd_goto_label_if) becomes a goto to its own line plus its offset.
  int Add(EPGCCommandType type, TDVDCommand cmd);
  int AddPre(const TDVDCommand& cmd) { return Add(EPGCCommandType::ctPre, cmd); }
  int AddPost(const TDVDCommand& cmd) { return Add(EPGCCommandType::ctPost, cmd); }
  int AddCell(const TDVDCommand& cmd) { return Add(EPGCCommandType::ctCell, cmd); }
  // 0-based index inside the list; the caller keeps to it.
  TDVDCommand GetCmd(int index, EPGCCommandType type) const;
  void SetCmd(int index, EPGCCommandType type, const TDVDCommand& cmd);

  // Copies the three lists of source; a null source clears.
  void Assign(const TPGCCommandTable* source);
  void Clear();

  int Count() const;
  int Pre_Count() const { return static_cast<int>(FCmds[0].size()); }
  int Post_Count() const { return static_cast<int>(FCmds[1].size()); }
  int Cell_Count() const { return static_cast<int>(FCmds[2].size()); }
  const TCommandList& pre_commands() const { return FCmds[0]; }
  const TCommandList& post_commands() const { return FCmds[1]; }
  const TCommandList& cell_commands() const { return FCmds[2]; }
  void set_pre_commands(TCommandList list) { FCmds[0] = std::move(list); }
  void set_post_commands(TCommandList list) { FCmds[1] = std::move(list); }
  void set_cell_commands(TCommandList list) { FCmds[2] = std::move(list); }

  // 0 for an empty table, else 8 + 8 * Count.
  int BinSize() const;
  // Writes the stored table and returns its size.
  int BinWrite(uint8_t* data) const;
  // Reads a stored table from data, which holds `available` bytes; returns the
  // stored size (end address + 1). Raises on a size mismatch or an overflow;
  // the lists keep their contents then.
  int BinRead(const uint8_t* data, int available);
  // Raises at the first fault: more than 128 commands, a goto beyond its list.
  void Check() const;
  // A link or jump command in the lists of the given types (all when empty).
  bool have_jump_link(EPGCCommandTypes types) const;
  EPGCCommandTypes jumps_links_in() const;

  // Stored form through a stream; an empty table writes nothing.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;

  // Outcome of the last BinRead: 0 exact fit, 1 room left, -1 overflow.
  int8_t FSizeMatch = 0;

 private:
  std::array<TCommandList, 3> FCmds;
};

}  // namespace qel
