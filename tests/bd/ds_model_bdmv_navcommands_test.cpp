#include "bd/ds_model_bdmv_navcommands.h"

#include <gtest/gtest.h>

#include "core/rtl_exceptions.h"

namespace qel {
namespace {

using enum EBdmvOperatorKind;
using enum EBdmvOperandKind;
using enum EBdmvReservedGPR;

struct Words {
  uint32_t op, dst, src;
  bool operator==(const Words&) const = default;
};

Words words_of(const TBdmvNavigationCommand& c) { return {c.Command.OpCode(), c.Dst.lwValue(), c.Src.lwValue()}; }

TEST(BdNavCommands, BuildersGiveTheHdmvWords) {
  TBdmvNavigationCommands list;
  const TBdmvNavigationCommand* move = list.Move(gprTempVar_1, 7);
  EXPECT_EQ(words_of(*move), (Words{0x50400001, 19, 7}));
  EXPECT_EQ(move->ToString(), "move gprTempVar_1(19), 7");
  EXPECT_EQ(move->Command.Kind(), ncMove);
  EXPECT_EQ(move->Dst.Kind(), bokGpr);
  EXPECT_EQ(move->Src.Kind(), bokImmediateValue);

  const TBdmvNavigationCommand* jump = list.JumpTitle(0u);
  EXPECT_EQ(words_of(*jump), (Words{0x21810000, 0, 0}));
  EXPECT_EQ(jump->ToString(), "jump title 0");

  list.Nop();
  EXPECT_EQ(words_of(*list.Last()), (Words{0, 0, 0}));
  EXPECT_EQ(list.Last()->ToString(), "nop ");

  const TBdmvNavigationCommand* skip = list.Skip(2);  // the fourth command, index 3
  EXPECT_EQ(skip->Index(), 3);
  EXPECT_EQ(skip->Command.Kind(), ncGoTo);
  EXPECT_EQ(skip->Dst.lwValue(), 6u);
  EXPECT_EQ(skip->ToString(), "goto 6");

  const TBdmvNavigationCommand* audio = list.SetAudio(bokGpr, 15);
  EXPECT_EQ(audio->Dst.lwValue(), 0x800F0000u);
  EXPECT_EQ(audio->Src.lwValue(), 0u);
  EXPECT_EQ(audio->Dst.Kind(), bokGprSetAudioPg);

  const TBdmvNavigationCommand* button = list.SetButtonPage(bokGpr, true, 3, bokImmediateValue, false, false, 0);
  EXPECT_EQ(button->Dst.lwValue(), 0x80000003u);
  EXPECT_EQ(button->Src.lwValue(), 0u);
  EXPECT_EQ(button->Command.OperandOneFlag(), 0);
  EXPECT_EQ(button->Command.OperandTwoFlag(), 1);
  EXPECT_EQ(button->Dst.Kind(), bokGprSetButton);
  EXPECT_EQ(button->Src.Kind(), bokImVSetPage);
  EXPECT_EQ(button->ToString(), "set btn&page Set button gprMenu_DefaultButton(3), ");

  EXPECT_EQ(list.Add(ncShiftLeft, gprTempVar_2, 1u)->Command.OpCode() & 0x0F, 14u);
  EXPECT_EQ(list.Last()->Command.Kind(), ncShiftLeft);
  EXPECT_EQ(list.Add(ncShiftRight, gprTempVar_2, 1u)->Command.OpCode() & 0x0F, 15u);

  EXPECT_EQ(words_of(*list.Equal(gprMark_CurrentId, gprTitle_ToCallId)), (Words{0x48000200, 7, 8}));
  EXPECT_EQ(words_of(*list.PlayPlayList(gprTitle_ToCallId)), (Words{0x22000000, 8, 0}));
  EXPECT_EQ(words_of(*list.Move(bokPsr, 4, bokImmediateValue, 1)), (Words{0x50400001, 0x80000004, 1}));
  EXPECT_EQ(words_of(*list.Add(ncSetStream, bokImVSetAudioPg, 0x8001, 0xC002, bokImVSetAngleIg, 0, 0x8003)),
            (Words{0x51C00001, 0x8001C002, 0x00008003}));
  EXPECT_EQ(list.Last()->ToString(), "set stream Set audio 1, Enable Pg 2, Set angle         3, ");
  EXPECT_EQ(words_of(*list.SetPg(bokImVSetAudioPg, false, 4)), (Words{0x51800001, 0x00008004, 0}));
  EXPECT_EQ(words_of(*list.SetIg(bokImVSetAngleIg, 5)), (Words{0x51400001, 0, 0x80050000}));
  EXPECT_EQ(words_of(*list.SetAngle(bokGpr, 2)), (Words{0x51000001, 0, 0x00008002}));
}

TEST(BdNavCommands, SafePlaylistPlayJumpsByTheComparison) {
  TBdmvNavigationCommands list;
  list.Nop();
  const TBdmvNavigationCommand* last = list.SafePlaylistPlay(5, gprMark_CurrentId);
  ASSERT_EQ(list.Count(), 6);
  EXPECT_EQ(last, list.Last());
  EXPECT_EQ(list.GetItem(1)->ToString(), "equal gprMark_CurrentId(7), 0");
  EXPECT_EQ(list.GetItem(2)->ToString(), "goto 5");  // over the mark play and its skip
  EXPECT_EQ(list.GetItem(3)->ToString(), "play pl@mk 5, gprMark_CurrentId(7)");
  EXPECT_EQ(list.GetItem(4)->ToString(), "goto 6");  // past the end: done
  EXPECT_EQ(list.GetItem(5)->ToString(), "play pl 5");

  TBdmvNavigationCommands items;
  items.SafePlayItemPlay(2, gprTempVar_1);
  EXPECT_EQ(items.GetItem(2)->Command.Kind(), ncPlayPlaylistAtPlayItem);
  EXPECT_EQ(words_of(*items.GetItem(2)), (Words{0x42810000, 2, 19}));
}

TEST(BdNavCommands, EveryKindKeepsItsWord) {
  for (int k = 0; k < kBdmvOperatorKindCount; ++k) {
    const auto kind = static_cast<EBdmvOperatorKind>(k);
    TBdmvNavComOperator op(kind);
    const uint32_t word = op.OpCode();
    TBdmvNavComOperator read;
    read.SetOpCode(word);
    EXPECT_EQ(read.Kind(), kind) << operator_kind_mnemonic(kind);
    read.SetKind(read.Kind());
    EXPECT_EQ(read.OpCode(), word) << operator_kind_mnemonic(kind);
    if (kind != ncUkOperator) {
      EXPECT_EQ(op.OperandCount(), operator_kind_operand_count(kind));
    }
  }
  TBdmvNavComOperator unknown(ncUkOperator);
  EXPECT_EQ(unknown.OperandCount(), 7);
  TBdmvNavComOperator odd;
  odd.SetOpCode(0x10000010);  // set option 16: no such operation
  EXPECT_EQ(odd.Kind(), ncUkOperator);
  TBdmvNavComOperator zero;
  EXPECT_EQ(zero.Kind(), ncNop);
}

TEST(BdNavCommands, RawWordsDecodeToOperandKindsAndTexts) {
  TBdmvNavigationCommands list;
  const TBdmvNavigationCommand* psr = list.Add(0x50000001u, 0x80000005u, 0x00000002u);
  EXPECT_EQ(psr->Dst.Kind(), bokPsr);
  EXPECT_EQ(psr->Src.Kind(), bokGpr);
  EXPECT_EQ(psr->ToString(), "move PSR(5), gprMenu_CurrentTitlePageId(2)");

  struct Row {
    Words w;
    const char* text;
  } rows[] = {
      {{0x51000001, 0x80050000, 0x80010000},
       "set stream Set audio gprMenu_PlayMenuOutroFlag(5), , Set ig gprMenu_TilteBck(1), "},
      {{0x51C00003, 0x80000002, 0xC0000001}, "set btn&page Set button 2, Disable off effect Set page 1, "},
      {{0x51C00006, 0x80000004, 0x8001C002}, "set sec stream Set sec video 4, Set sec audio 1, Enable PiP 2, "},
      {{0x51800001, 0x00008003, 0}, "set stream Disable Pg 3, "},
      {{0x50000001, 25, 0}, "move unkn(25), gprMenu_CurrentId(0)"},
      {{0x5000000F, 0x00000000, 0xFFFFFFFF}, "shift right gprMenu_CurrentId(0), PSR(2147483647)"},
      {{0x50400001, 1, 0xFFFFFFFF}, "move gprMenu_TilteBck(1), -1"},
      {{0x10000000, 0, 0}, "unknown "},  // set option 0: no such operation
      {{0xE0000000, 0, 0}, "unknown gprMenu_CurrentId(0), gprMenu_CurrentId(0)"},
  };
  for (const Row& r : rows) {
    const TBdmvNavigationCommand* c = list.Add(r.w.op, r.w.dst, r.w.src);
    EXPECT_EQ(c->ToString(), r.text) << std::hex << r.w.op;
  }
}

TEST(BdNavCommands, ListAccessAndCopies) {
  TBdmvNavigationCommands list;
  EXPECT_EQ(list.Last(), nullptr);
  list.Move(gprTempVar_1, 7);
  EXPECT_THROW(list.GetItem(1), EListError);
  EXPECT_THROW(list.GetItem(-1), EListError);

  TBdmvNavigationCommand value;
  value.Command.SetKind(ncBreak);
  list.SetItem(0, &value);
  EXPECT_EQ(list.GetItem(0)->Command.Kind(), ncBreak);
  EXPECT_EQ(list.GetItem(0)->Dst.lwValue(), 0u);
  list.SetItem(1, &value);
  EXPECT_EQ(list.Count(), 2) << "an index at the count appends a copy";
  list.SetItem(0, nullptr);
  EXPECT_EQ(list.Count(), 2);

  TBdmvNavigationCommands copy;
  copy.Assign(list);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_NE(copy.GetItem(1), &value);
  EXPECT_EQ(words_of(*copy.GetItem(1)), words_of(value));
  EXPECT_EQ(copy.GetItem(1)->Dst.Kind(), bokGpr) << "the copy's operands read their own operator";

  TBdmvDstOperand lone;
  EXPECT_EQ(lone.Kind(), bokUkOperand);
  lone.SetHiWordValue(0x1234);
  lone.SetLoWordValue(0xABCD);
  EXPECT_EQ(lone.lwValue(), 0x1234ABCDu);
  EXPECT_EQ(TBdmvNavigationCommand::CommandLength, 12);
}

}  // namespace
}  // namespace qel
