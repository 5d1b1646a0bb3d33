#include "bd/ds_model_bdmv_navcommands.h"

#include <array>
#include <memory>
#include <string_view>

#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"

namespace qel {

namespace {

struct TOperatorRow {
  uint32_t code;          // bits 28-0 of the operation word
  uint8_t operand_count;  // 255 for the unknown kind: 7 in the word
  std::string_view mnemonic;
};

constexpr std::array<TOperatorRow, kBdmvOperatorKindCount> kOperators = {{
    {0x00000000, 255, "unknown"},
    // branch group, sub-group 0
    {0x00000000, 0, "nop"},
    {0x00010000, 1, "goto"},
    {0x00020000, 0, "break"},
    // branch group, sub-group 1 (jumps)
    {0x01000000, 1, "jump object"},
    {0x01010000, 1, "jump title"},
    {0x01020000, 1, "call object"},
    {0x01030000, 1, "call title"},
    {0x01040000, 0, "resume"},
    // branch group, sub-group 2 (play)
    {0x02000000, 1, "play pl"},
    {0x02010000, 2, "play pl@pi"},
    {0x02020000, 2, "play pl@mk"},
    {0x02030000, 0, "terminate pl"},
    {0x02040000, 1, "lk pi"},
    {0x02050000, 1, "lk mk"},
    // compare group
    {0x08000100, 2, "BC"},
    {0x08000200, 2, "equal"},
    {0x08000300, 2, "not equal"},
    {0x08000400, 2, ">="},
    {0x08000500, 2, ">"},
    {0x08000600, 2, "<="},
    {0x08000700, 2, "<"},
    // set group, sub-group 0 (registers)
    {0x10000001, 2, "move"},
    {0x10000002, 2, "swap"},
    {0x10000003, 2, "add"},
    {0x10000004, 2, "sub"},
    {0x10000005, 2, "mul"},
    {0x10000006, 2, "div"},
    {0x10000007, 2, "mod"},
    {0x10000008, 2, "random"},
    {0x10000009, 2, "and"},
    {0x1000000A, 2, "or"},
    {0x1000000B, 2, "xor"},
    {0x1000000C, 2, "bit set"},
    {0x1000000D, 2, "bit clear"},
    {0x1000000E, 2, "shift left"},
    {0x1000000F, 2, "shift right"},
    // set group, sub-group 1 (system)
    {0x11000001, 2, "set stream"},
    {0x11000002, 2, "set NV timer"},
    {0x11000003, 2, "set btn&page"},
    {0x11000004, 1, "enable button"},
    {0x11000005, 1, "disable button"},
    {0x11000006, 2, "set sec stream"},
    {0x11000007, 1, "popup menu off"},
    {0x11000008, 0, "still on"},
    {0x11000009, 0, "still off"},
    {0x1100000A, 1, "set output mode"},
    {0x1100000B, 2, "set stream SS"},
}};

constexpr std::array<std::string_view, 21> kRegisterNames = {
    "gprMenu_CurrentId",      "gprMenu_TilteBck",          "gprMenu_CurrentTitlePageId", "gprMenu_DefaultButton",
    "gprMenu_DefaultPage",    "gprMenu_PlayMenuOutroFlag", "gprMenu_OutroId",            "gprMark_CurrentId",
    "gprTitle_ToCallId",      "gprTitle_PlayingFlag",      "gprTitle_LastPlayedId",      "gprTitle_StoredToCallID",
    "gprPlayAll_Flag",        "gprPlayAll_LoopFlag",       "gprPlayAll_StateFlag",       "gprStream_SlectedAudioId",
    "gprStream_SlectedPgId",  "gprNextHighlightIndex",     "gprNextHighlightPageIndex",  "gprTempVar_1",
    "gprTempVar_2",
};

constexpr uint32_t kPsrFlag = 0x80000000u;

const TOperatorRow& row_of(EBdmvOperatorKind kind) {
  const auto index = static_cast<size_t>(kind);
  return kOperators[index < kOperators.size() ? index : 0];
}

bool is_immediate_kind(EBdmvOperandKind kind) {
  return kind >= EBdmvOperandKind::bokImmediateValue && kind <= EBdmvOperandKind::bokImVSetSecAudioPiP;
}

bool is_register_kind(EBdmvOperandKind kind) { return kind >= EBdmvOperandKind::bokGprSetAudioPg; }

// The number of a "set" field: the low 15 bits for an immediate value, the
// register name of the low 8 bits for a register.
std::string set_value(EBdmvOperandKind kind, uint32_t value, uint32_t immediate_mask, std::string_view im_format,
                      std::string_view gpr_format) {
  if (is_register_kind(kind)) return Format(gpr_format, {reserved_gpr_to_str(value & 0xFF)});
  return Format(im_format, {static_cast<int>(value & immediate_mask)});
}

std::string operand_text(EBdmvOperandKind kind, uint32_t word, bool destination) {
  using enum EBdmvOperandKind;
  const uint32_t high = word >> 16, low = word & 0xFFFF;
  std::string text;
  switch (kind) {
    case bokImmediateValue:
      return Format("%d", {static_cast<int>(word)});
    case bokPsr:
      // The register number, without the flag that marks a player-status register.
      return Format("PSR(%d)", {static_cast<int>(word & ~kPsrFlag)});
    case bokGpr:
      return reserved_gpr_to_str(word & 0xFF);
    default:
      break;
  }
  if (destination) {
    switch (kind) {
      case bokImVSetAudioPg:
      case bokGprSetAudioPg:
        if (high & 0x8000) text += set_value(kind, high, 0x7FFF, "Set audio %d, ", "Set audio %s, ");
        if (low & 0x8000) {
          text += (low & 0x4000) ? "Enable " : "Disable ";
          // Bit 14 is the display flag, not part of the stream number.
          text += set_value(kind, low, 0x3FFF, "Pg %d", "Pg %s");
        }
        return text;
      case bokImVSetButton:
      case bokGprSetButton:
        if (word & kPsrFlag) text += set_value(kind, word, 0x7FFF, "Set button %d", "Set button %s");
        return text;
      case bokImVSetSecVideo:
      case bokGprSetSecVideo:
        if (word & kPsrFlag) text += set_value(kind, word, 0x7FFF, "Set sec video %d", "Set sec video %s");
        return text;
      default:
        return "Forbidden operand";
    }
  }
  switch (kind) {
    case bokImVSetAngleIg:
    case bokGprSetAngleIg:
      if (high & 0x8000) text += set_value(kind, high, 0x7FFF, "Set ig %d, ", "Set ig %s, ");
      if (low & 0x8000) text += set_value(kind, low, 0x7FFF, "Set angle %9d, ", "Set angle %s, ");
      return text;
    case bokImVSetPage:
    case bokGprSetPage:
      if (word & kPsrFlag) {
        if (word & 0x40000000u) text += "Disable off effect ";
        text += set_value(kind, word, 0x7FFF, "Set page %d, ", "Set page %s, ");
      }
      return text;
    case bokImVSetSecAudioPiP:
    case bokGprSetSecAudioPiP:
      if (high & 0x8000) text += set_value(kind, high, 0x7FFF, "Set sec audio %d, ", "Set sec audio %s, ");
      if (low & 0x8000) {
        text += (low & 0x4000) ? "Enable " : "Disable ";
        text += set_value(kind, low, 0x3FFF, "PiP %d, ", "PiP %s, ");
      }
      return text;
    default:
      return "Forbidden operand";
  }
}

}  // namespace

std::string reserved_gpr_to_str(uint32_t number) {
  const std::string_view name = number < kRegisterNames.size() ? kRegisterNames[number] : std::string_view("unkn");
  return std::string(name) + "(" + std::to_string(number) + ")";
}

uint32_t operator_kind_code(EBdmvOperatorKind kind) { return row_of(kind).code; }

uint8_t operator_kind_operand_count(EBdmvOperatorKind kind) { return row_of(kind).operand_count; }

std::string operator_kind_mnemonic(EBdmvOperatorKind kind) { return std::string(row_of(kind).mnemonic); }

// ------------------------------------------------------------------ operator

EBdmvOperatorKind TBdmvNavComOperator::Kind() const {
  // No command has seven operands: that count is what the unknown kind stores.
  if (OperandCount() == 7) return EBdmvOperatorKind::ncUkOperator;
  const uint32_t code = FLgValue & 0x1F0F0F0Fu;
  for (size_t i = 1; i < kOperators.size(); ++i)
    if (kOperators[i].code == code) return static_cast<EBdmvOperatorKind>(i);
  return EBdmvOperatorKind::ncUkOperator;
}

void TBdmvNavComOperator::SetKind(EBdmvOperatorKind kind) {
  const TOperatorRow& row = row_of(kind);
  FLgValue = (FLgValue & 0xE0F0F0F0u) | row.code;
  SetOperandCount(row.operand_count);
}

void TBdmvNavComOperator::SetOperandOneFlag(uint8_t value) {
  FLgValue = (FLgValue & ~(1u << 23)) | (uint32_t{value & 1u} << 23);
}

void TBdmvNavComOperator::SetOperandTwoFlag(uint8_t value) {
  FLgValue = (FLgValue & ~(1u << 22)) | (uint32_t{value & 1u} << 22);
}

// ------------------------------------------------------------------- operands

EBdmvOperandKind TBdmvOperand::kind_with(uint8_t immediate_flag, EBdmvOperandKind im_stream,
                                         EBdmvOperandKind im_button, EBdmvOperandKind im_secondary,
                                         EBdmvOperandKind gpr_stream, EBdmvOperandKind gpr_button,
                                         EBdmvOperandKind gpr_secondary) const {
  if (FOperator == nullptr) return EBdmvOperandKind::bokUkOperand;
  const EBdmvOperatorKind op = FOperator->Kind();
  const bool immediate = immediate_flag == 1;
  switch (op) {
    case EBdmvOperatorKind::ncSetStream:
      return immediate ? im_stream : gpr_stream;
    case EBdmvOperatorKind::ncSetButtonPage:
      return immediate ? im_button : gpr_button;
    case EBdmvOperatorKind::ncSetSecondaryStream:
      return immediate ? im_secondary : gpr_secondary;
    default:
      if (immediate) return EBdmvOperandKind::bokImmediateValue;
      return (FLgValue & kPsrFlag) ? EBdmvOperandKind::bokPsr : EBdmvOperandKind::bokGpr;
  }
}

EBdmvOperandKind TBdmvDstOperand::Kind() const {
  using enum EBdmvOperandKind;
  return kind_with(FOperator ? FOperator->OperandOneFlag() : 0, bokImVSetAudioPg, bokImVSetButton, bokImVSetSecVideo,
                   bokGprSetAudioPg, bokGprSetButton, bokGprSetSecVideo);
}

EBdmvOperandKind TBdmvSrcOperand::Kind() const {
  using enum EBdmvOperandKind;
  return kind_with(FOperator ? FOperator->OperandTwoFlag() : 0, bokImVSetAngleIg, bokImVSetPage,
                   bokImVSetSecAudioPiP, bokGprSetAngleIg, bokGprSetPage, bokGprSetSecAudioPiP);
}

// -------------------------------------------------------------------- command

void TBdmvNavigationCommand::AssignTo(TCollectionItem& target) const {
  auto* command = dynamic_cast<TBdmvNavigationCommand*>(&target);
  if (command == nullptr || command == this) return;
  command->Command.FLgValue = Command.FLgValue;
  command->Dst.FLgValue = Dst.FLgValue;
  command->Src.FLgValue = Src.FLgValue;
}

std::string TBdmvNavigationCommand::ToString() const {
  std::string text = operator_kind_mnemonic(Command.Kind()) + " ";
  const uint8_t count = Command.OperandCount();
  if (count == 0) return text;
  const EBdmvOperandKind dst_kind = Dst.Kind();
  if (dst_kind == EBdmvOperandKind::bokUkOperand) return "Error";
  text += operand_text(dst_kind, Dst.FLgValue, true);
  if (count <= 1) return text;
  const EBdmvOperandKind src_kind = Src.Kind();
  if (src_kind == EBdmvOperandKind::bokUkOperand) return "Error";
  text += ", " + operand_text(src_kind, Src.FLgValue, false);
  return text;
}

// ---------------------------------------------------------------- command list

TBdmvNavigationCommands::TBdmvNavigationCommands()
    : TCollection([] { return std::make_unique<TBdmvNavigationCommand>(); }) {}

TBdmvNavigationCommand* TBdmvNavigationCommands::GetItem(int index) const {
  if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", {index}));
  return static_cast<TBdmvNavigationCommand*>(Items(index));
}

TBdmvNavigationCommand* TBdmvNavigationCommands::Last() const {
  return Count() > 0 ? static_cast<TBdmvNavigationCommand*>(Items(Count() - 1)) : nullptr;
}

void TBdmvNavigationCommands::SetItem(int index, const TBdmvNavigationCommand* value) {
  if (value == nullptr) return;
  TBdmvNavigationCommand* target = (index >= 0 && index < Count()) ? GetItem(index) : Add();
  value->AssignTo(*target);
}

TBdmvNavigationCommand* TBdmvNavigationCommands::Add() {
  return static_cast<TBdmvNavigationCommand*>(TCollection::Add());
}

TBdmvNavigationCommand* TBdmvNavigationCommands::Add(uint32_t op_word, uint32_t dst, uint32_t src) {
  TBdmvNavigationCommand* command = Add();
  command->Command.FLgValue = op_word;
  command->Dst.FLgValue = dst;
  command->Src.FLgValue = src;
  return command;
}

TBdmvNavigationCommand* TBdmvNavigationCommands::Add(EBdmvOperatorKind kind, EBdmvOperandKind dst_kind, uint32_t dst,
                                                     EBdmvOperandKind src_kind, uint32_t src) {
  TBdmvNavigationCommand* command = Add();
  command->Command.SetKind(kind);
  command->Command.SetOperandOneFlag(is_immediate_kind(dst_kind) ? 1 : 0);
  command->Command.SetOperandTwoFlag(is_immediate_kind(src_kind) ? 1 : 0);
  command->Dst.FLgValue = dst_kind == EBdmvOperandKind::bokPsr ? (dst | kPsrFlag) : dst;
  command->Src.FLgValue = src_kind == EBdmvOperandKind::bokPsr ? (src | kPsrFlag) : src;
  return command;
}

TBdmvNavigationCommand* TBdmvNavigationCommands::Add(EBdmvOperatorKind kind, EBdmvOperandKind dst_kind,
                                                     uint16_t high_dst, uint16_t low_dst, EBdmvOperandKind src_kind,
                                                     uint16_t high_src, uint16_t low_src) {
  return Add(kind, dst_kind, (uint32_t{high_dst} << 16) | low_dst, src_kind, (uint32_t{high_src} << 16) | low_src);
}

TBdmvNavigationCommand* TBdmvNavigationCommands::Add(EBdmvOperatorKind kind) {
  TBdmvNavigationCommand* command = Add();
  command->Command.SetKind(kind);
  return command;
}

TBdmvNavigationCommand* TBdmvNavigationCommands::Add(EBdmvOperatorKind kind, EBdmvReservedGPR dst) {
  return Add(kind, EBdmvOperandKind::bokGpr, reserved_gpr_number(dst), EBdmvOperandKind::bokGpr, 0);
}

TBdmvNavigationCommand* TBdmvNavigationCommands::Add(EBdmvOperatorKind kind, uint32_t dst) {
  return Add(kind, EBdmvOperandKind::bokImmediateValue, dst, EBdmvOperandKind::bokGpr, 0);
}

TBdmvNavigationCommand* TBdmvNavigationCommands::Add(EBdmvOperatorKind kind, EBdmvReservedGPR dst, uint32_t src) {
  return Add(kind, EBdmvOperandKind::bokGpr, reserved_gpr_number(dst), EBdmvOperandKind::bokImmediateValue, src);
}

TBdmvNavigationCommand* TBdmvNavigationCommands::Add(EBdmvOperatorKind kind, uint32_t dst, EBdmvReservedGPR src) {
  return Add(kind, EBdmvOperandKind::bokImmediateValue, dst, EBdmvOperandKind::bokGpr, reserved_gpr_number(src));
}

TBdmvNavigationCommand* TBdmvNavigationCommands::Add(EBdmvOperatorKind kind, EBdmvReservedGPR dst,
                                                     EBdmvReservedGPR src) {
  return Add(kind, EBdmvOperandKind::bokGpr, reserved_gpr_number(dst), EBdmvOperandKind::bokGpr,
             reserved_gpr_number(src));
}

TBdmvNavigationCommand* TBdmvNavigationCommands::Nop() { return Add(EBdmvOperatorKind::ncNop); }

TBdmvNavigationCommand* TBdmvNavigationCommands::BreakCmd() { return Add(EBdmvOperatorKind::ncBreak); }

TBdmvNavigationCommand* TBdmvNavigationCommands::GoToCmd(EBdmvReservedGPR dst) {
  return Add(EBdmvOperatorKind::ncGoTo, dst);
}

TBdmvNavigationCommand* TBdmvNavigationCommands::GoToCmd(uint32_t dst) { return Add(EBdmvOperatorKind::ncGoTo, dst); }

TBdmvNavigationCommand* TBdmvNavigationCommands::Skip(uint32_t command_count) {
  return GoToCmd(static_cast<uint32_t>(Count()) + command_count + 1);
}

TBdmvNavigationCommand* TBdmvNavigationCommands::JumpTitle(EBdmvReservedGPR dst) {
  return Add(EBdmvOperatorKind::ncJumpTitle, dst);
}

TBdmvNavigationCommand* TBdmvNavigationCommands::JumpTitle(uint32_t dst) {
  return Add(EBdmvOperatorKind::ncJumpTitle, dst);
}

TBdmvNavigationCommand* TBdmvNavigationCommands::PlayPlayList(EBdmvReservedGPR dst) {
  return Add(EBdmvOperatorKind::ncPlayPlaylist, dst);
}

TBdmvNavigationCommand* TBdmvNavigationCommands::PlayPlayList(uint32_t dst) {
  return Add(EBdmvOperatorKind::ncPlayPlaylist, dst);
}

TBdmvNavigationCommand* TBdmvNavigationCommands::Move(EBdmvReservedGPR dst, EBdmvOperandKind src_kind, uint32_t src) {
  return Add(EBdmvOperatorKind::ncMove, EBdmvOperandKind::bokGpr, reserved_gpr_number(dst), src_kind, src);
}

TBdmvNavigationCommand* TBdmvNavigationCommands::Move(EBdmvReservedGPR dst, uint32_t src) {
  return Add(EBdmvOperatorKind::ncMove, dst, src);
}

TBdmvNavigationCommand* TBdmvNavigationCommands::Move(EBdmvReservedGPR dst, EBdmvReservedGPR src) {
  return Add(EBdmvOperatorKind::ncMove, dst, src);
}

TBdmvNavigationCommand* TBdmvNavigationCommands::Move(EBdmvOperandKind dst_kind, uint32_t dst,
                                                      EBdmvOperandKind src_kind, uint32_t src) {
  return Add(EBdmvOperatorKind::ncMove, dst_kind, dst, src_kind, src);
}

TBdmvNavigationCommand* TBdmvNavigationCommands::Equal(EBdmvReservedGPR dst, uint32_t src) {
  return Add(EBdmvOperatorKind::ncEqual, dst, src);
}

TBdmvNavigationCommand* TBdmvNavigationCommands::Equal(uint32_t dst, EBdmvReservedGPR src) {
  return Add(EBdmvOperatorKind::ncEqual, dst, src);
}

TBdmvNavigationCommand* TBdmvNavigationCommands::Equal(EBdmvReservedGPR dst, EBdmvReservedGPR src) {
  return Add(EBdmvOperatorKind::ncEqual, dst, src);
}

TBdmvNavigationCommand* TBdmvNavigationCommands::Equal(EBdmvOperandKind dst_kind, uint32_t dst,
                                                       EBdmvOperandKind src_kind, uint32_t src) {
  return Add(EBdmvOperatorKind::ncEqual, dst_kind, dst, src_kind, src);
}

// A comparison that holds lets the next command run, one that fails skips it:
// with the register at 0 the first Skip jumps to the plain play at the end.
TBdmvNavigationCommand* TBdmvNavigationCommands::SafePlaylistPlay(uint32_t playlist_index,
                                                                  EBdmvReservedGPR mark_index) {
  Equal(mark_index, 0);
  Skip(2);
  Add(EBdmvOperatorKind::ncPlayPlaylistAtMark, playlist_index, mark_index);
  Skip(1);
  return PlayPlayList(playlist_index);
}

TBdmvNavigationCommand* TBdmvNavigationCommands::SafePlayItemPlay(uint32_t playlist_index,
                                                                  EBdmvReservedGPR play_item_index) {
  Equal(play_item_index, 0);
  Skip(2);
  Add(EBdmvOperatorKind::ncPlayPlaylistAtPlayItem, playlist_index, play_item_index);
  Skip(1);
  return PlayPlayList(playlist_index);
}

TBdmvNavigationCommand* TBdmvNavigationCommands::SetStream(EBdmvOperandKind dst_kind, bool set_audio,
                                                           uint16_t audio_stream_idx, bool set_pg, bool enable_pg,
                                                           uint16_t pg_stream_idx, EBdmvOperandKind src_kind,
                                                           bool set_ig, uint16_t ig_stream_idx, bool set_angle,
                                                           uint16_t angle_idx) {
  const auto flagged = [](uint16_t value, bool flag, uint16_t bit) {
    return static_cast<uint16_t>(flag ? (value | bit) : value);
  };
  const uint16_t pg = flagged(flagged(pg_stream_idx, set_pg, 0x8000), enable_pg, 0x4000);
  return Add(EBdmvOperatorKind::ncSetStream, dst_kind, flagged(audio_stream_idx, set_audio, 0x8000), pg, src_kind,
             flagged(ig_stream_idx, set_ig, 0x8000), flagged(angle_idx, set_angle, 0x8000));
}

TBdmvNavigationCommand* TBdmvNavigationCommands::SetAudio(EBdmvOperandKind dst_kind, uint16_t audio_stream_idx) {
  return SetStream(dst_kind, true, audio_stream_idx, false, false, 0, EBdmvOperandKind::bokGpr, false, 0, false, 0);
}

TBdmvNavigationCommand* TBdmvNavigationCommands::SetPg(EBdmvOperandKind dst_kind, bool enable_pg,
                                                       uint16_t pg_stream_idx) {
  return SetStream(dst_kind, false, 0, true, enable_pg, pg_stream_idx, EBdmvOperandKind::bokGpr, false, 0, false, 0);
}

TBdmvNavigationCommand* TBdmvNavigationCommands::SetIg(EBdmvOperandKind src_kind, uint16_t ig_stream_idx) {
  return SetStream(EBdmvOperandKind::bokGpr, false, 0, false, false, 0, src_kind, true, ig_stream_idx, false, 0);
}

TBdmvNavigationCommand* TBdmvNavigationCommands::SetAngle(EBdmvOperandKind src_kind, uint16_t angle_idx) {
  return SetStream(EBdmvOperandKind::bokGpr, false, 0, false, false, 0, src_kind, false, 0, true, angle_idx);
}

TBdmvNavigationCommand* TBdmvNavigationCommands::SetButtonPage(EBdmvOperandKind dst_kind, bool set_button,
                                                               uint32_t button_idx, EBdmvOperandKind src_kind,
                                                               bool set_page, bool page_out_effect_off,
                                                               uint32_t page_index) {
  const uint32_t dst = set_button ? (button_idx | 0x80000000u) : button_idx;
  uint32_t src = page_index;
  if (set_page) src |= 0x80000000u;
  if (page_out_effect_off) src |= 0x40000000u;
  return Add(EBdmvOperatorKind::ncSetButtonPage, dst_kind, dst, src_kind, src);
}

}  // namespace qel
