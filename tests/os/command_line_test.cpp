#include "os/U_CommandLine.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

using V = std::vector<std::string>;

TEST(CmdLine, ParsesArgumentsIntoEntries) {
  struct Case {
    V args;
    std::string chars;
    V entries;
  };
  const Case cases[] = {
      {{"-working_folder=/out", "movie.mkv"}, "-", {"-working_folder", "/out", "movie.mkv"}},
      {{"-auto=TRUE"}, "-", {"-auto", "TRUE"}},
      {{"-auto", "TRUE"}, "-", {"-auto", "TRUE"}},
      {{"--auto= yes "}, "-", {"--auto", "yes"}},
      {{"-file="}, "-", {"-file", ""}},
      {{"=x", "a=b"}, "-", {"=x", "a=b"}},
      {{"   ", "\t-x\n", ""}, "-", {"-x"}},
      // "/" starts paths here, so it only splits when asked for.
      {{"/auto=1", "/home/u/a=b.mkv"}, "-", {"/auto=1", "/home/u/a=b.mkv"}},
      {{"/working_folder=D:\\out", "movie.mkv"}, "/", {"/working_folder", "D:\\out", "movie.mkv"}},
      // After "--" nothing is a switch, so nothing is split either.
      {{"-a=1", "--", "-b=2"}, "-", {"-a", "1", "--", "-b=2"}},
  };
  for (const auto& c : cases) {
    TCmdLine cmd(c.args, c.chars);
    EXPECT_EQ(cmd.Strings(), c.entries) << c.args.front();
  }
}

TEST(CmdLine, SwitchLookups) {
  TCmdLine cmd({"-NOSKIN", "--auto", "-o", "/home/u/a.mkv", "-next", "-x", "-file=", "--", "-late", "tail"});
  EXPECT_TRUE(cmd.FindSwitch("noskin"));
  EXPECT_TRUE(cmd.FindSwitch("AUTO"));  // "--" form
  EXPECT_EQ(cmd.FindSwitchIndex("auto"), 1);
  EXPECT_FALSE(cmd.FindSwitch("late"));  // after "--"
  EXPECT_FALSE(cmd.FindSwitch("missing"));
  EXPECT_EQ(cmd.FindSwitchIndex("missing"), -1);

  EXPECT_EQ(cmd.GetSwitchParam("o"), "/home/u/a.mkv");
  EXPECT_FALSE(cmd.IsSwitch(3));
  EXPECT_EQ(cmd.GetSwitchParam("next"), "");  // followed by a switch
  EXPECT_EQ(cmd.GetSwitchParam("file"), "");   // empty value
  EXPECT_FALSE(cmd.IsSwitch(cmd.FindSwitchIndex("file") + 1));
  EXPECT_EQ(cmd.GetSwitchParam("missing"), "");
  EXPECT_TRUE(cmd.IsSwitch(cmd.IndexOf("--")));
  EXPECT_FALSE(cmd.IsSwitch(cmd.IndexOf("-late")));
  EXPECT_FALSE(cmd.IsSwitch(-1));
  EXPECT_FALSE(cmd.IsSwitch(cmd.Count()));

  TCmdLine last({"a.mkv", "-out"});
  EXPECT_EQ(last.GetSwitchParam("out"), "");
}

TEST(CmdLine, SwitchCharactersReparse) {
  TCmdLine cmd({"/auto=TRUE", "-x=1", "movie.mkv"});
  EXPECT_FALSE(cmd.FindSwitch("auto"));
  EXPECT_EQ(cmd.GetSwitchParam("x"), "1");
  cmd.SetSwitchChars("/");
  EXPECT_EQ(cmd.Strings(), (V{"/auto", "TRUE", "-x=1", "movie.mkv"}));
  EXPECT_EQ(cmd.GetSwitchParam("auto"), "TRUE");
  EXPECT_FALSE(cmd.FindSwitch("x"));
  // With both characters, "-" (the lower code) is looked up first.
  TCmdLine both({"/v", "a", "-v", "b"}, "-/");
  EXPECT_EQ(both.GetSwitchParam("v"), "b");
}

}  // namespace
}  // namespace qel
