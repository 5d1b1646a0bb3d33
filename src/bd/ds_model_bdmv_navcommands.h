// HDMV navigation commands, the register-machine program of a Blu-ray disc
// carried by movie objects and interactive-graphics buttons. A command is an
// operation word and two operand words (12 bytes in the files, each word
// big-endian); this unit decodes them into operation and operand kinds, gives
// their text form for dumps, and offers the command list with the builders
// from which the structure controller and the menu builders compose programs.
//
// Operation word bits (31 most significant): 31-29 operand count, 28-27 group
// (0 branch, 1 compare, 2 set), 26-24 sub-group, 23/22 operand one/two is an
// immediate value, 19-16 branch option, 11-8 compare option, 3-0 set option.
#pragma once

#include <cstdint>
#include <string>

#include "core/U_enhanced_collections.h"

namespace qel {

enum class EBdmvOperatorKind : uint8_t {
  ncUkOperator,
  ncNop,
  ncGoTo,
  ncBreak,
  ncJumpObject,
  ncJumpTitle,
  ncCallObject,
  ncCallTitle,
  ncResume,
  ncPlayPlaylist,
  ncPlayPlaylistAtPlayItem,
  ncPlayPlaylistAtMark,
  ncTerminatePL,
  ncLinkPI,
  ncLinkMK,
  ncBitwiseCompare,
  ncEqual,
  ncNotEqual,
  ncGreaterThanOrEqual,
  ncGreaterThan,
  ncLessThanOrEqual,
  ncLessThan,
  ncMove,
  ncSwap,
  ncAdd,
  ncSub,
  ncMul,
  ncDiv,
  ncMod,
  ncRnd,
  ncAnd,
  ncOr,
  ncXor,
  ncBitSet,
  ncBitClear,
  ncShiftLeft,
  ncShiftRight,
  ncSetStream,
  ncSetNVTimer,
  ncSetButtonPage,
  ncEnableButton,
  ncDisableButton,
  ncSetSecondaryStream,
  ncPopUpMenuOff,
  ncStillOn,
  ncStillOff,
  ncSetOutputMode,
  ncSetStreamSS
};
inline constexpr int kBdmvOperatorKindCount = 48;

// Members 1..7 are immediate kinds, 8 a player-status register, 9..15
// general-purpose-register kinds.
enum class EBdmvOperandKind : uint8_t {
  bokUkOperand,
  bokImmediateValue,
  bokImVSetAudioPg,
  bokImVSetAngleIg,
  bokImVSetButton,
  bokImVSetPage,
  bokImVSetSecVideo,
  bokImVSetSecAudioPiP,
  bokPsr,
  bokGpr,
  bokGprSetAudioPg,
  bokGprSetAngleIg,
  bokGprSetButton,
  bokGprSetPage,
  bokGprSetSecVideo,
  bokGprSetSecAudioPiP
};

// The general-purpose registers that generated programs reserve; the value is
// the register number.
enum class EBdmvReservedGPR : uint8_t {
  gprMenu_CurrentId,
  gprMenu_MainTilteMenuBckId,
  gprMenu_CurrentTitlePageId,
  gprMenu_DefaultButton,
  gprMenu_DefaultPage,
  gprMenu_PlayMenuOutroFlag,
  gprMenu_OutroId,
  gprMark_CurrentId,
  gprTitle_ToCallId,
  gprTitle_PlayingFlag,
  gprTitle_LastPlayedId,
  gprTitle_StoredToCallID,
  gprPlayAll_Flag,
  gprPlayAll_LoopFlag,
  gprPlayAll_StateFlag,
  gprStream_SlectedAudioId,
  gprStream_SlectedPgId,
  gprNextHighlightItemIndex,
  gprNextHighlightPageIndex,
  gprTempVar_1,
  gprTempVar_2
};

inline uint32_t reserved_gpr_number(EBdmvReservedGPR reg) { return static_cast<uint32_t>(reg); }
// "gprTempVar_1(19)"; numbers without a reserved name give "unkn(n)".
std::string reserved_gpr_to_str(uint32_t number);

// The operation code (bits 28-0), operand count and mnemonic of a kind.
uint32_t operator_kind_code(EBdmvOperatorKind kind);
uint8_t operator_kind_operand_count(EBdmvOperatorKind kind);
std::string operator_kind_mnemonic(EBdmvOperatorKind kind);

// A 32-bit word of a command.
class TBdmvNavComOp {
 public:
  uint32_t FLgValue = 0;
};

// The operation word.
class TBdmvNavComOperator : public TBdmvNavComOp {
 public:
  TBdmvNavComOperator() = default;
  explicit TBdmvNavComOperator(EBdmvOperatorKind kind) { SetKind(kind); }

  uint32_t OpCode() const { return FLgValue; }
  void SetOpCode(uint32_t value) { FLgValue = value; }

  // The kind whose code the word holds (0 reads as ncNop); a word with an
  // unknown code, or with the operand count 7 that ncUkOperator stores, reads
  // as ncUkOperator.
  EBdmvOperatorKind Kind() const;
  // Stores the kind's code and operand count, keeping the operand flags.
  void SetKind(EBdmvOperatorKind kind);
  uint8_t OperandOneFlag() const { return (FLgValue >> 23) & 1u; }
  uint8_t OperandTwoFlag() const { return (FLgValue >> 22) & 1u; }
  void SetOperandOneFlag(uint8_t value);
  void SetOperandTwoFlag(uint8_t value);
  uint8_t OperandCount() const { return static_cast<uint8_t>(FLgValue >> 29); }
  // Only the low three bits of the count fit.
  void SetOperandCount(uint32_t count) { FLgValue = (FLgValue & 0x1FFFFFFFu) | (count << 29); }
};

// An operand word, linked to the operator of its command (not owned).
class TBdmvOperand : public TBdmvNavComOp {
 public:
  explicit TBdmvOperand(const TBdmvNavComOperator* op = nullptr) : FOperator(op) {}
  virtual ~TBdmvOperand() = default;

  uint32_t lwValue() const { return FLgValue; }
  void SetlwValue(uint32_t value) { FLgValue = value; }
  uint16_t HiWordValue() const { return static_cast<uint16_t>(FLgValue >> 16); }
  uint16_t LoWordValue() const { return static_cast<uint16_t>(FLgValue); }
  void SetHiWordValue(uint16_t value) { FLgValue = (FLgValue & 0x0000FFFFu) | (uint32_t{value} << 16); }
  void SetLoWordValue(uint16_t value) { FLgValue = (FLgValue & 0xFFFF0000u) | value; }

  virtual EBdmvOperandKind Kind() const = 0;

 protected:
  // The kind of an operand whose immediate flag is given; the three set-kinds
  // per operation for the stream and button operations.
  EBdmvOperandKind kind_with(uint8_t immediate_flag, EBdmvOperandKind im_stream, EBdmvOperandKind im_button,
                             EBdmvOperandKind im_secondary, EBdmvOperandKind gpr_stream, EBdmvOperandKind gpr_button,
                             EBdmvOperandKind gpr_secondary) const;

  const TBdmvNavComOperator* FOperator;
};

class TBdmvDstOperand : public TBdmvOperand {
 public:
  using TBdmvOperand::TBdmvOperand;
  EBdmvOperandKind Kind() const override;
};

class TBdmvSrcOperand : public TBdmvOperand {
 public:
  using TBdmvOperand::TBdmvOperand;
  EBdmvOperandKind Kind() const override;
};

// One command: the operation word and its destination and source words.
class TBdmvNavigationCommand : public TCollectionItem {
 public:
  static constexpr int CommandLength = 12;

  TBdmvNavigationCommand() = default;

  // Copies the three words into another command.
  void AssignTo(TCollectionItem& target) const override;
  // The text form of dumps: "move gprTempVar_1(19), 7".
  std::string ToString() const;

  TBdmvNavComOperator Command;
  TBdmvDstOperand Dst{&Command};
  TBdmvSrcOperand Src{&Command};
};

// A command program with the builders that compose it. Each builder appends
// at the end and returns the (last) command appended. Register parameters
// are general-purpose registers; number parameters are immediate values.
class TBdmvNavigationCommands : public TCollection {
 public:
  TBdmvNavigationCommands();

  // Raises EListError outside 0 .. Count - 1.
  TBdmvNavigationCommand* GetItem(int index) const;
  TBdmvNavigationCommand* Last() const;
  // Copies value into the command at index, or appends a copy when index is
  // not below the count; nullptr does nothing.
  void SetItem(int index, const TBdmvNavigationCommand* value);

  TBdmvNavigationCommand* Add();
  // The three raw words (what the readers of movie objects and buttons use).
  TBdmvNavigationCommand* Add(uint32_t op_word, uint32_t dst, uint32_t src);
  // The general form: kind, immediate flags from the operand kinds, the words,
  // bit 31 set for a player-status register operand.
  TBdmvNavigationCommand* Add(EBdmvOperatorKind kind, EBdmvOperandKind dst_kind, uint32_t dst,
                              EBdmvOperandKind src_kind, uint32_t src);
  TBdmvNavigationCommand* Add(EBdmvOperatorKind kind, EBdmvOperandKind dst_kind, uint16_t high_dst, uint16_t low_dst,
                              EBdmvOperandKind src_kind, uint16_t high_src, uint16_t low_src);
  TBdmvNavigationCommand* Add(EBdmvOperatorKind kind);
  TBdmvNavigationCommand* Add(EBdmvOperatorKind kind, EBdmvReservedGPR dst);
  TBdmvNavigationCommand* Add(EBdmvOperatorKind kind, uint32_t dst);
  TBdmvNavigationCommand* Add(EBdmvOperatorKind kind, EBdmvReservedGPR dst, uint32_t src);
  TBdmvNavigationCommand* Add(EBdmvOperatorKind kind, uint32_t dst, EBdmvReservedGPR src);
  TBdmvNavigationCommand* Add(EBdmvOperatorKind kind, EBdmvReservedGPR dst, EBdmvReservedGPR src);

  TBdmvNavigationCommand* Nop();
  TBdmvNavigationCommand* BreakCmd();
  TBdmvNavigationCommand* GoToCmd(EBdmvReservedGPR dst);
  TBdmvNavigationCommand* GoToCmd(uint32_t dst);
  // A goto over the next command_count commands.
  TBdmvNavigationCommand* Skip(uint32_t command_count);
  TBdmvNavigationCommand* JumpTitle(EBdmvReservedGPR dst);
  TBdmvNavigationCommand* JumpTitle(uint32_t dst);
  TBdmvNavigationCommand* PlayPlayList(EBdmvReservedGPR dst);
  TBdmvNavigationCommand* PlayPlayList(uint32_t dst);
  TBdmvNavigationCommand* Move(EBdmvReservedGPR dst, EBdmvOperandKind src_kind, uint32_t src);
  TBdmvNavigationCommand* Move(EBdmvReservedGPR dst, uint32_t src);
  TBdmvNavigationCommand* Move(EBdmvReservedGPR dst, EBdmvReservedGPR src);
  TBdmvNavigationCommand* Move(EBdmvOperandKind dst_kind, uint32_t dst, EBdmvOperandKind src_kind, uint32_t src);
  TBdmvNavigationCommand* Equal(EBdmvReservedGPR dst, uint32_t src);
  TBdmvNavigationCommand* Equal(uint32_t dst, EBdmvReservedGPR src);
  TBdmvNavigationCommand* Equal(EBdmvReservedGPR dst, EBdmvReservedGPR src);
  TBdmvNavigationCommand* Equal(EBdmvOperandKind dst_kind, uint32_t dst, EBdmvOperandKind src_kind, uint32_t src);
  // Plays the playlist from the mark in the register, or from its start when
  // the register holds 0 (five commands).
  TBdmvNavigationCommand* SafePlaylistPlay(uint32_t playlist_index, EBdmvReservedGPR mark_index);
  // The same from the play item in the register.
  TBdmvNavigationCommand* SafePlayItemPlay(uint32_t playlist_index, EBdmvReservedGPR play_item_index);
  TBdmvNavigationCommand* SetStream(EBdmvOperandKind dst_kind, bool set_audio, uint16_t audio_stream_idx, bool set_pg,
                                    bool enable_pg, uint16_t pg_stream_idx, EBdmvOperandKind src_kind, bool set_ig,
                                    uint16_t ig_stream_idx, bool set_angle, uint16_t angle_idx);
  TBdmvNavigationCommand* SetAudio(EBdmvOperandKind dst_kind, uint16_t audio_stream_idx);
  TBdmvNavigationCommand* SetPg(EBdmvOperandKind dst_kind, bool enable_pg, uint16_t pg_stream_idx);
  TBdmvNavigationCommand* SetIg(EBdmvOperandKind src_kind, uint16_t ig_stream_idx);
  TBdmvNavigationCommand* SetAngle(EBdmvOperandKind src_kind, uint16_t angle_idx);
  TBdmvNavigationCommand* SetButtonPage(EBdmvOperandKind dst_kind, bool set_button, uint32_t button_idx,
                                        EBdmvOperandKind src_kind, bool set_page, bool page_out_effect_off,
                                        uint32_t page_index);
};

}  // namespace qel
