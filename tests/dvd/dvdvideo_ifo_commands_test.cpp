#include "dvd/dvdvideo_ifo_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/rtl_exceptions.h"
#include "core/rtl_stream.h"

namespace qel {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const TDVDCommand& cmd) { return Bytes(cmd.b, cmd.b + 8); }

TDVDCommand command(const Bytes& b) {
  TDVDCommand cmd{};
  for (size_t i = 0; i < 8; ++i) cmd.b[i] = b[i];
  return cmd;
}

// One encoder call and what it must give: the 8 bytes, or the message it raises.
struct EncoderRow {
  std::string name;
  std::function<TDVDCommand()> encode;
  Bytes bytes;
  std::string message;
};

void check_rows(const std::vector<EncoderRow>& rows) {
  for (const EncoderRow& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      const TDVDCommand cmd = row.encode();
      EXPECT_EQ(row.message, "") << "no exception raised";
      EXPECT_EQ(bytes_of(cmd), row.bytes);
    } catch (const Exception& e) {
      EXPECT_EQ(e.what(), row.message);
    }
  }
}

const std::string kPgcRange = "PGC is out of range [1..32767]";
const std::string kButton0 = "Button out of range [0..36]";
const std::string kButton1 = "Button out of range [1..36]";
const std::string kCondition = "First register in condition must be in [GPRM00..GPRM15] range";
const std::string kGprm = "Invalid register, GPRM[00..15] allowed.";
const std::string kDestination = "Invalid destination register for SET. Only GPRM[00..15] are allowed.";
const std::string kSource =
    "Invalid source register for SET. SPRM are allowed as source only for [MOV, AND, OR, XOR] set operation";
const std::string kSwap = "SWAP operation are not allower for SET with a constant form";
const std::string kAudio = "Audio is out of range [0..7,15(no audio set)]";
const std::string kAngle = "Angle is out of range [1..9]";

TEST(DvdCommandEncoders, CallsAndJumps) {
  check_rows({
      {"call title menu", [] { return cmd_call_title_menu(3); }, {0x30, 0x08, 0, 0, 3, 0x42, 0, 0}, ""},
      {"call title menu if", [] { return cmd_call_title_menu_if(2, 1, 0x81, 1); },
       {0x30, 0x18, 0, 0, 1, 0x42, 2, 0x81}, ""},
      {"call title menu if, no condition", [] { return cmd_call_title_menu_if(40, 0, 3, 1); },
       {0x30, 0x08, 0, 0, 1, 0x42, 0, 0}, ""},
      {"call title menu if, bad register", [] { return cmd_call_title_menu_if(16, 1, 0, 1); }, {}, kCondition},
      {"call vtsm", [] { return cmd_call_vtsm(3, 1); }, {0x30, 0x08, 0, 0, 1, 0x83, 0, 0}, ""},
      {"call vmgm pgc", [] { return cmd_call_vmgm_pgc(0x0102, 1); }, {0x30, 0x08, 0x01, 0x02, 1, 0xC0, 0, 0}, ""},
      {"call vmgm pgc if", [] { return cmd_call_vmgm_pgc_if(5, 7, 6, 9, 2); },
       {0x30, 0x78, 0, 9, 2, 0xC0, 5, 6}, ""},
      {"jump title menu if", [] { return cmd_jump_title_menu_if(1, 2, 3); }, {0x30, 0x26, 0, 0, 0, 0x42, 1, 3}, ""},
      {"jump vtsm", [] { return cmd_jump_vtsm(2, 1, 3); }, {0x30, 0x06, 0, 1, 2, 0x83, 0, 0}, ""},
      {"jump vmgm pgc", [] { return cmd_jump_vmgm_pgc(1); }, {0x30, 0x06, 0, 1, 0, 0xC0, 0, 0}, ""},
      {"jump tt", [] { return cmd_jump_tt(2); }, {0x30, 0x02, 0, 0, 0, 2, 0, 0}, ""},
      {"jump tt if", [] { return cmd_jump_tt_if(4, 3, 0x90, 2); }, {0x30, 0x32, 0, 0, 0, 2, 4, 0x90}, ""},
      {"jump vts tt", [] { return cmd_jump_vts_tt(2); }, {0x30, 0x03, 0, 0, 0, 2, 0, 0}, ""},
      {"jump vts tt if", [] { return cmd_jump_vts_tt_if(0, 1, 1, 7); }, {0x30, 0x13, 0, 0, 0, 7, 0, 1}, ""},
      {"jump vts ptt (300, 2)", [] { return cmd_jump_vts_ptt(300, 2); }, {0x30, 0x05, 0x01, 0x2C, 0, 2, 0, 0}, ""},
      {"jump vts ptt keeps 2 high bits", [] { return cmd_jump_vts_ptt(0xFF05, 1); },
       {0x30, 0x05, 0x03, 0x05, 0, 1, 0, 0}, ""},
      {"exit if", [] { return cmd_exit_if(1, 2, 3); }, {0x30, 0x21, 0, 0, 0, 0, 1, 3}, ""},
      {"exit", [] { return cmd_exit_if(0, 0, 0); }, {0x30, 0x01, 0, 0, 0, 0, 0, 0}, ""},
  });
}

TEST(DvdCommandEncoders, Links) {
  check_rows({
      {"resume if", [] { return cmd_resume_if(1, 1, 2, 3); }, {0x20, 0x11, 0, 1, 0, 2, 12, 0x10}, ""},
      {"link pgcn 1", [] { return cmd_link_pgcn(1); }, {0x20, 0x04, 0, 0, 0, 0, 0, 1}, ""},
      {"link pgcn 32767", [] { return cmd_link_pgcn(32767); }, {0x20, 0x04, 0, 0, 0, 0, 0x7F, 0xFF}, ""},
      {"link pgcn 0", [] { return cmd_link_pgcn(0); }, {}, kPgcRange},
      {"link pgcn 32768", [] { return cmd_link_pgcn(32768); }, {}, kPgcRange},
      {"link pgcn if reg", [] { return cmd_link_pgcn_if_reg(3, 1, 0x88, 2); }, {0x20, 0x14, 0, 3, 0, 0x88, 0, 2}, ""},
      {"link pgcn if reg, no condition", [] { return cmd_link_pgcn_if_reg(3, 0, 4, 2); },
       {0x20, 0x04, 0, 0, 0, 0, 0, 2}, ""},
      {"link pgcn if reg, SPRM always refused", [] { return cmd_link_pgcn_if_reg(16, 0, 4, 2); }, {}, kGprm},
      {"link pgcn if reg, range first", [] { return cmd_link_pgcn_if_reg(16, 0, 4, 0); }, {}, kPgcRange},
      {"link pgcn if", [] { return cmd_link_pgcn_if(2, 4, 0x1234, 5); }, {0x20, 0xC4, 0, 2, 0x12, 0x34, 0, 5}, ""},
      {"link pgcn if, no condition", [] { return cmd_link_pgcn_if(2, 0, 0x1234, 5); },
       {0x20, 0x04, 0, 0, 0, 0, 0, 5}, ""},
      {"link cn", [] { return cmd_link_cn(4, 2); }, {0x20, 0x07, 0, 0, 0, 0, 8, 4}, ""},
      {"link cn, button 0", [] { return cmd_link_cn(4, 0); }, {0x20, 0x07, 0, 0, 0, 0, 0, 4}, ""},
      {"link cn, button 37", [] { return cmd_link_cn(4, 37); }, {}, kButton0},
      {"link cn if", [] { return cmd_link_cn_if(1, 1, 7, 3, 36); }, {0x20, 0x97, 0, 1, 0, 7, 144, 3}, ""},
  });
}

TEST(DvdCommandEncoders, FlowInsideAList) {
  check_rows({
      {"nop", [] { return cmd_nop(); }, {0, 0, 0, 0, 0, 0, 0, 0}, ""},
      {"goto if reg", [] { return cmd_goto_if_reg(1, 3, 2, 5); }, {0x00, 0x31, 0, 1, 0, 2, 0, 5}, ""},
      {"goto if reg, no condition", [] { return cmd_goto_if_reg(1, 0, 2, 5); }, {0x00, 0x01, 0, 0, 0, 0, 0, 5}, ""},
      {"goto if", [] { return cmd_goto_if(4, 2, 0x0100, 9); }, {0x00, 0xA1, 0, 4, 0x01, 0x00, 0, 9}, ""},
      {"plain goto", [] { return cmd_goto_if(4, 0, 0x0100, 9); }, {0x00, 0x01, 0, 0, 0, 0, 0, 9}, ""},
      {"goto if, bad register", [] { return cmd_goto_if(20, 1, 0, 9); }, {}, kCondition},
      {"goto label", [] { return cmd_goto_label_if(0, 0, 0, 2); }, {0x00, 0x01, 0, 0, 0, 0, 2, 0xFF}, ""},
      {"break if", [] { return cmd_break_if(1, 1, 2); }, {0x00, 0x12, 0, 1, 0, 2, 0, 0}, ""},
      {"break if value", [] { return cmd_break_if_value(1, 1, 0x0203); }, {0x00, 0x92, 0, 1, 2, 3, 0, 0}, ""},
  });
}

TEST(DvdCommandEncoders, RegisterSets) {
  check_rows({
      {"mov register", [] { return cmd_set_register(2, 1, 1, false, 0); }, {0x61, 0, 0, 2, 0, 1, 0, 0}, ""},
      {"mov SPRM", [] { return cmd_set_register(2, 1, 0x81, false, 0); }, {0x61, 0, 0, 2, 0, 0x81, 0, 0}, ""},
      {"add SPRM", [] { return cmd_set_register(2, 3, 0x81, false, 0); }, {}, kSource},
      {"xor SPRM", [] { return cmd_set_register(2, 11, 0x81, false, 0); }, {0x6B, 0, 0, 2, 0, 0x81, 0, 0}, ""},
      {"destination SPRM", [] { return cmd_set_register(16, 1, 1, false, 0); }, {}, kDestination},
      {"no operation: no checks", [] { return cmd_set_register(16, 0, 0x81, false, 0); },
       {0x60, 0, 0, 16, 0, 0x81, 0, 0}, ""},
      {"with button", [] { return cmd_set_register(2, 1, 1, true, 3); }, {0x61, 1, 0, 2, 0, 1, 12, 1}, ""},
      {"with button 37", [] { return cmd_set_register(2, 1, 1, true, 37); }, {}, kButton0},
      {"value", [] { return cmd_set_register_value(0, 1, 7, false, 0); }, {0x71, 0, 0, 0, 0, 7, 0, 0}, ""},
      {"value swap", [] { return cmd_set_register_value(0, 2, 7, false, 0); }, {}, kSwap},
      {"value add with button", [] { return cmd_set_register_value(15, 3, 0xABCD, true, 1); },
       {0x73, 1, 0, 15, 0xAB, 0xCD, 4, 1}, ""},
      {"value and link pgc", [] { return cmd_set_register_value_and_link(1, 1, 5, 0, 0x0203, 0); },
       {0x71, 0x04, 0, 1, 0, 5, 0x02, 0x03}, ""},
      {"value and link ptt", [] { return cmd_set_register_value_and_link(1, 1, 5, 1, 300, 2); },
       {0x71, 0x05, 0, 1, 0, 5, 0x09, 0x2C}, ""},
      {"value and link program", [] { return cmd_set_register_value_and_link(1, 1, 5, 2, 99, 1); },
       {0x71, 0x06, 0, 1, 0, 5, 4, 99}, ""},
      {"value and link cell", [] { return cmd_set_register_value_and_link(1, 1, 5, 3, 255, 0); },
       {0x71, 0x07, 0, 1, 0, 5, 0, 255}, ""},
      {"value and link, ptt 1000", [] { return cmd_set_register_value_and_link(1, 1, 5, 1, 1000, 0); }, {},
       "PTT is out of range [1..999]"},
      {"value and link, program 100", [] { return cmd_set_register_value_and_link(1, 1, 5, 2, 100, 0); }, {},
       "PGN is out of range [1..99]"},
      {"value and link, cell 0", [] { return cmd_set_register_value_and_link(1, 1, 5, 3, 0, 0); }, {},
       "CN is out of range [1..255]"},
      {"value and link, button before target", [] { return cmd_set_register_value_and_link(1, 1, 5, 3, 0, 40); }, {},
       kButton0},
      {"value and link, unknown kind", [] { return cmd_set_register_value_and_link(1, 1, 5, 5, 0, 0); },
       {0x71, 0x09, 0, 1, 0, 5, 0, 0}, ""},
      {"value if", [] { return cmd_set_register_value_if(3, 1, 0x0010, 4, 1, 0x0020); },
       {0x71, 0x90, 3, 4, 0x00, 0x20, 0x00, 0x10}, ""},
      {"value if, no condition", [] { return cmd_set_register_value_if(3, 0, 0x0010, 4, 1, 0x0020); },
       {0x71, 0, 0, 4, 0x00, 0x20, 0, 0}, ""},
      {"value if, swap first", [] { return cmd_set_register_value_if(20, 1, 0, 4, 2, 0); }, {}, kSwap},
      {"value if, bad condition register", [] { return cmd_set_register_value_if(20, 1, 0, 4, 1, 0); }, {},
       kCondition},
  });
}

TEST(DvdCommandEncoders, Buttons) {
  check_rows({
      {"set button", [] { return cmd_set_button(1); }, {0x56, 0, 0, 0, 4, 0, 0, 0}, ""},
      {"set button 36", [] { return cmd_set_button(36); }, {0x56, 0, 0, 0, 144, 0, 0, 0}, ""},
      {"set button 0", [] { return cmd_set_button(0); }, {}, kButton1},
      {"set button if", [] { return cmd_set_button_if(1, 2, 3, 2); }, {0x56, 0x20, 0, 0, 8, 0, 1, 3}, ""},
      {"set button from register", [] { return cmd_set_button_from_register(5); }, {0x46, 0, 0, 0, 0, 5, 0, 0}, ""},
      {"from register and link", [] { return cmd_set_button_from_register_and_link(5, 3, 2); },
       {0x46, 0x07, 0, 0, 0, 5, 0, 2}, ""},
      {"set button and link", [] { return cmd_set_button_and_link(2, 0, 3); }, {0x56, 0x04, 0, 0, 8, 0, 0, 3}, ""},
      {"set button and link, button 0", [] { return cmd_set_button_and_link(0, 0, 3); }, {}, kButton1},
      {"set button and link, pgc 0", [] { return cmd_set_button_and_link(1, 0, 0); }, {}, kPgcRange},
  });
}

TEST(DvdCommandEncoders, Streams) {
  const std::string sub127 = "Subitle is out of range [0..127]";
  const std::string sub31 = "Subitle is out of range [0..31,62(no subs),63(only forced subs)]";
  check_rows({
      {"audio 1, subpicture 0 on", [] { return cmd_set_stream(true, 1, 2, 0, false, 0, false, 0); },
       {0x51, 0, 0, 0x81, 0xC0, 0, 0, 0}, ""},
      {"audio 15", [] { return cmd_set_stream(true, 15, 0, 0, false, 0, false, 0); }, {0x51, 0, 0, 0x8F, 0, 0, 0, 0}, ""},
      {"audio 8", [] { return cmd_set_stream(true, 8, 0, 0, false, 0, false, 0); }, {}, kAudio},
      {"audio 8 not given", [] { return cmd_set_stream(false, 8, 0, 0, false, 0, false, 0); },
       {0x51, 0, 0, 0, 0, 0, 0, 0}, ""},
      {"subpicture 40, mode 1", [] { return cmd_set_stream(false, 0, 1, 40, false, 0, false, 0); },
       {0x51, 0, 0, 0, 0x88, 0, 0, 0}, ""},
      {"subpicture 128, mode 2", [] { return cmd_set_stream(false, 0, 2, 128, false, 0, false, 0); }, {}, sub127},
      {"subpicture 128, mode 0", [] { return cmd_set_stream(false, 0, 0, 128, false, 0, false, 0); },
       {0x51, 0, 0, 0, 0, 0, 0, 0}, ""},
      {"no subpicture", [] { return cmd_set_stream(false, 0, 3, 200, false, 0, false, 0); },
       {0x51, 0, 0, 0, 0xBE, 0, 0, 0}, ""},
      {"forced only", [] { return cmd_set_stream(false, 0, 4, 0, false, 0, false, 0); },
       {0x51, 0, 0, 0, 0xFF, 0, 0, 0}, ""},
      {"mode 5 stores the value", [] { return cmd_set_stream(false, 0, 5, 0x42, false, 0, false, 0); },
       {0x51, 0, 0, 0, 0x42, 0, 0, 0}, ""},
      {"angle 9 and button", [] { return cmd_set_stream(false, 0, 0, 0, true, 9, true, 2); },
       {0x51, 1, 0, 0, 0, 0x89, 8, 1}, ""},
      {"angle 0", [] { return cmd_set_stream(false, 0, 0, 0, true, 0, false, 0); }, {}, kAngle},
      {"angle 10", [] { return cmd_set_stream(false, 0, 0, 0, true, 10, false, 0); }, {}, kAngle},
      {"and link", [] { return cmd_set_stream_and_link(true, 2, 1, 63, true, 1, 3, 4, 1); },
       {0x51, 0x07, 0, 0x82, 0x9F, 0x81, 4, 4}, ""},
      {"and link, subpicture 62", [] { return cmd_set_stream_and_link(false, 0, 2, 62, false, 0, 0, 1, 0); },
       {0x51, 0x04, 0, 0, 0xDE, 0, 0, 1}, ""},
      {"and link, subpicture 40", [] { return cmd_set_stream_and_link(false, 0, 1, 40, false, 0, 0, 1, 0); }, {},
       sub31},
      {"and link, audio first", [] { return cmd_set_stream_and_link(true, 9, 1, 40, false, 0, 0, 1, 0); }, {}, kAudio},
  });
}

TEST(DvdCommand, QuadWordAndGotoRecognition) {
  TDVDCommand cmd = command({1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(cmd.q(), 0x0807060504030201ULL);
  cmd.set_q(0x1122334455667788ULL);
  EXPECT_EQ(bytes_of(cmd), (Bytes{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));

  uint8_t line = 0;
  EXPECT_TRUE(cmd_is_goto(cmd_goto_if(1, 2, 3, 7), line));
  EXPECT_EQ(line, 7);
  EXPECT_TRUE(cmd_is_goto(cmd_goto_if_reg(1, 2, 3, 9), line));
  EXPECT_EQ(line, 9);
  EXPECT_FALSE(cmd_is_goto(cmd_goto_label_if(0, 0, 0, 2), line));  // b6 holds the offset
  EXPECT_FALSE(cmd_is_goto(cmd_break_if(1, 1, 1), line));
  EXPECT_FALSE(cmd_is_goto(cmd_link_pgcn(1), line));
}

// --- command table -----------------------------------------------------------------

TEST(DvdCommandTable, AddResolvesRelativeGotos) {
  TPGCCommandTable table;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(table.AddPre(cmd_nop()), i + 1);
  EXPECT_EQ(table.AddPre(cmd_goto_label_if(0, 0, 0, 2)), 4);
  EXPECT_EQ(bytes_of(table.GetCmd(3, EPGCCommandType::ctPre)), (Bytes{0, 0x01, 0, 0, 0, 0, 0, 6}));
  // Conditional form, in another list; lines wrap at 256 (1 + 255 gives 0).
  table.AddCell(cmd_goto_label_if(1, 1, 5, 255));
  EXPECT_EQ(bytes_of(table.GetCmd(0, EPGCCommandType::ctCell)), (Bytes{0, 0x91, 0, 1, 0, 5, 0, 0}));
  // Only Add resolves.
  table.SetCmd(0, EPGCCommandType::ctCell, cmd_goto_label_if(0, 0, 0, 2));
  EXPECT_EQ(table.GetCmd(0, EPGCCommandType::ctCell).b[7], 0xFF);
  EXPECT_EQ(table.Count(), 5);
  EXPECT_EQ(table.Pre_Count(), 4);
  EXPECT_EQ(table.Post_Count(), 0);
  EXPECT_EQ(table.Cell_Count(), 1);
}

TEST(DvdCommandTable, CheckLimitsAndGotoTargets) {
  TPGCCommandTable table;
  for (int i = 0; i < 128; ++i) table.Add(static_cast<EPGCCommandType>(i % 3), cmd_nop());
  EXPECT_NO_THROW(table.Check());
  table.AddPost(cmd_nop());
  try {
    table.Check();
    ADD_FAILURE() << "129 commands passed";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Total number of PGC command (129) is above the limit (128)");
  }

  struct Row {
    EPGCCommandType type;
    int length;
    int goto_line;  // the goto sits in the last line
    std::string message;
  };
  const Row rows[] = {
      {EPGCCommandType::ctPre, 4, 4, ""},
      {EPGCCommandType::ctPre, 4, 0, ""},  // target 0 is not refused
      {EPGCCommandType::ctPre, 4, 5,
       "pre commands: GOTO instruction in line #4 target line #5 which is out of range (max. 4)"},
      {EPGCCommandType::ctPost, 2, 3,
       "post commands: GOTO instruction in line #2 target line #3 which is out of range (max. 2)"},
      {EPGCCommandType::ctCell, 1, 200,
       "cell commands: GOTO instruction in line #1 target line #200 which is out of range (max. 1)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.message);
    TPGCCommandTable t;
    for (int i = 1; i < r.length; ++i) t.Add(r.type, cmd_nop());
    t.Add(r.type, cmd_goto_if(0, 0, 0, static_cast<uint8_t>(r.goto_line)));
    std::string message;
    try {
      t.Check();
    } catch (const Exception& e) {
      message = e.what();
    }
    EXPECT_EQ(message, r.message);
  }
}

TEST(DvdCommandTable, StoredFormRoundTrip) {
  TPGCCommandTable table;
  EXPECT_EQ(table.BinSize(), 0);
  table.AddCell(cmd_link_cn(1, 0));
  EXPECT_EQ(table.BinSize(), 16);
  table.AddPre(cmd_set_register_value(0, 1, 7, false, 0));
  table.AddPost(cmd_jump_tt(1));
  table.AddPre(cmd_set_button(1));
  Bytes stored(static_cast<size_t>(table.BinSize()));
  EXPECT_EQ(table.BinWrite(stored.data()), 40);
  const Bytes header{0, 2, 0, 1, 0, 1, 0, 39};
  EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 8), header);
  EXPECT_EQ(Bytes(stored.begin() + 8, stored.begin() + 16), bytes_of(cmd_set_register_value(0, 1, 7, false, 0)));
  EXPECT_EQ(Bytes(stored.begin() + 24, stored.begin() + 32), bytes_of(cmd_jump_tt(1)));

  TPGCCommandTable back;
  EXPECT_EQ(back.BinRead(stored.data(), static_cast<int>(stored.size())), 40);
  EXPECT_EQ(back.FSizeMatch, 0);
  EXPECT_EQ(back.pre_commands(), table.pre_commands());
  EXPECT_EQ(back.post_commands(), table.post_commands());
  EXPECT_EQ(back.cell_commands(), table.cell_commands());

  TPGCCommandTable copy;
  copy.Assign(&back);
  EXPECT_EQ(copy.Count(), 4);
  copy.Assign(nullptr);
  EXPECT_EQ(copy.Count(), 0);
}

TEST(DvdCommandTable, BinReadSizeVerdicts) {
  const TDVDCommand one = cmd_jump_tt(3);
  struct Row {
    int end_address;
    int available;
    int8_t verdict;
    std::string message;
  };
  const Row rows[] = {
      {23, 24, 1, ""},
      {15, 16, 0, ""},
      {15, 40, 0, ""},
      {7, 16, -1, "IFO: Data overflow in PGC command"},
      {23, 23, 0, "PGC command table: Size mismatch. Need 24, got 23 bytes"},
      {0xFFFF, 24, 0, "PGC command table: Size mismatch. Need 65536, got 24 bytes"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.end_address);
    Bytes stored(static_cast<size_t>(std::max(r.available, 16)), 0);
    stored[1] = 1;  // counts 1, 0, 0
    stored[6] = static_cast<uint8_t>(r.end_address >> 8);
    stored[7] = static_cast<uint8_t>(r.end_address);
    std::copy(one.b, one.b + 8, stored.begin() + 8);
    TPGCCommandTable table;
    table.AddPost(cmd_nop());  // kept when the read fails
    std::string message;
    try {
      EXPECT_EQ(table.BinRead(stored.data(), r.available), r.end_address + 1);
      EXPECT_EQ(table.pre_commands(), std::vector<TDVDCommand>{one});
      EXPECT_EQ(table.Post_Count(), 0);
    } catch (const Exception& e) {
      message = e.what();
      EXPECT_EQ(table.Post_Count(), 1);
      EXPECT_EQ(table.Pre_Count(), 0);
    }
    EXPECT_EQ(message, r.message);
    if (r.message.empty() || r.verdict < 0) {
      EXPECT_EQ(table.FSizeMatch, r.verdict);
    }
  }
  TPGCCommandTable table;
  Bytes short_header(7, 0);
  EXPECT_THROW(table.BinRead(short_header.data(), 7), Exception);
}

TEST(DvdCommandTable, LinkAndJumpQueries) {
  TPGCCommandTable table;
  EXPECT_FALSE(table.have_jump_link({}));
  table.AddPre(cmd_set_button(1));
  table.AddPost(cmd_jump_tt(1));  // 0x30
  EXPECT_EQ(table.jumps_links_in(), EPGCCommandTypes{EPGCCommandType::ctPost});
  table.AddCell(cmd_link_pgcn(2));  // 0x20
  EXPECT_EQ(table.jumps_links_in(), (EPGCCommandTypes{EPGCCommandType::ctPost, EPGCCommandType::ctCell}));
  EXPECT_TRUE(table.have_jump_link({}));
  EXPECT_FALSE(table.have_jump_link({EPGCCommandType::ctPre}));
  EXPECT_TRUE(table.have_jump_link({EPGCCommandType::ctPre, EPGCCommandType::ctCell}));
}

TEST(DvdCommandTable, StreamForm) {
  TPGCCommandTable table;
  table.AddPre(cmd_set_register_value(1, 1, 5, false, 0));
  table.AddPost(cmd_jump_tt(2));
  TMemoryStream stream;
  table.SaveToStream(stream);
  EXPECT_EQ(stream.GetSize(), 24);
  stream.WriteBuffer("tail", 4);
  stream.SetPosition(0);
  TPGCCommandTable back;
  back.LoadFromStream(stream);
  EXPECT_EQ(stream.GetPosition(), 24);  // the tail stays unread
  EXPECT_EQ(back.pre_commands(), table.pre_commands());
  EXPECT_EQ(back.post_commands(), table.post_commands());

  TMemoryStream empty_out;
  TPGCCommandTable().SaveToStream(empty_out);
  EXPECT_EQ(empty_out.GetSize(), 0);

  // An end address inside the header: no command fits, one is announced.
  const uint8_t tiny[8] = {0, 1, 0, 0, 0, 0, 0, 5};
  TMemoryStream tiny_stream(tiny);
  EXPECT_THROW(back.LoadFromStream(tiny_stream), Exception);

  // A table above 128 commands is refused before anything is read.
  const uint8_t large[8] = {0, 129, 0, 0, 0, 0, 0x04, 0x0F};  // end address 1039
  TMemoryStream large_stream(large);
  try {
    back.LoadFromStream(large_stream);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "PGC command table: end address 1039 is above the limit (1031)");
  }
  EXPECT_EQ(large_stream.GetPosition(), 8);

  // Short header and short body give the stream's read error.
  const uint8_t cut[12] = {0, 1, 0, 0, 0, 0, 0, 15, 0x30, 2, 0, 0};
  TMemoryStream cut_stream(cut);
  EXPECT_THROW(back.LoadFromStream(cut_stream), EReadError);
  TMemoryStream short_stream(std::span<const uint8_t>(cut, 5));
  EXPECT_THROW(back.LoadFromStream(short_stream), EReadError);
}

TEST(DvdCommandTable, WritingMoreThan128CommandsIsRefused) {
  TPGCCommandTable table;
  for (int i = 0; i < 129; ++i) table.AddPre(cmd_nop());
  Bytes stored(static_cast<size_t>(table.BinSize()));
  EXPECT_THROW(table.BinWrite(stored.data()), Exception);
}

}  // namespace
}  // namespace qel
