#include "core/debug_multiLogger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "../platform/scoped_env.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class MultiLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qel_multilog_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string root() const { return (dir_ / "sub").string(); }
  fs::path dir_;
};

TEST_F(MultiLoggerTest, KeySetsIgnoreCaseAndOrder) {
  TMultiLogger log(root(), "");
  log.SetLogTimmings(false);
  log.Log({"A", "B"}, "one");
  log.Log({"b", "a"}, "two");
  log.Log({"A"}, "three");
  EXPECT_EQ(log.logger_count(), 2u);
  std::vector<std::string> lines;
  ASSERT_TRUE(log.RetrieveStrings({"a", "B"}, lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(log.GetFileName({"A", "B"}), root() + "/_A_B.txt");  // keys of the first call, no date part
  EXPECT_EQ(log.GetFileName({"A", "B", "C"}), "");

  // Finalize with A writes and drops both loggers that include A.
  log.Finalize({"a"});
  EXPECT_EQ(log.logger_count(), 0u);
  EXPECT_EQ(read_all(root() + "/_A_B.txt"), "one\ntwo\n");
  EXPECT_EQ(read_all(root() + "/_A.txt"), "three\n");
}

TEST_F(MultiLoggerTest, LineIdsTimingsPrefixesAndFormats) {
  TMultiLogger log(root(), "");
  log.Log({"K"}, "plain");
  log.LogWithId({"K"}, "X", "value %d", {42});
  log.Log({"K"}, "n=%d", {7}, "<", ">");
  log.Log({"K"}, std::vector<std::string>{"l1", "l2"}, "[", "]");
  std::vector<std::string> lines;
  log.RetrieveStrings({"K"}, lines);
  ASSERT_EQ(lines.size(), 5u);
  const std::regex timed(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] -- plain)");
  EXPECT_TRUE(std::regex_match(lines[0], timed)) << lines[0];
  EXPECT_EQ(lines[1].rfind("X(LOG_ID_TAG)[", 0), 0u) << lines[1];
  EXPECT_NE(lines[2].find("] -- <n=7>"), std::string::npos) << lines[2];
  EXPECT_NE(lines[4].find("] -- [l2]"), std::string::npos) << lines[4];

  log.Finalize();
  const std::string text = read_all(root() + "/_K.txt");
  EXPECT_EQ(text.find("X"), std::string::npos);  // id and tag are left out
  EXPECT_EQ(text.find("LOG_ID_TAG"), std::string::npos);
  EXPECT_NE(text.find("] -- value 42\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\] -- plain\n)")));
}

TEST_F(MultiLoggerTest, FileNamePattern) {
  TMultiLogger dated(root() + "/", "yyyymmdd\"-\"hhnnss");
  EXPECT_TRUE(std::regex_match(dated.FileName({"K1", "K2"}), std::regex(root() + R"(/_K1_K2_\(\d{8}-\d{6}\)\.txt)")))
      << dated.FileName({"K1", "K2"});
  // Separators in keys stay inside the logger's folder.
  TMultiLogger plain(root(), "");
  EXPECT_EQ(plain.FileName({"../..", "a/b"}), root() + "/_.._.._a_b.txt");
}

TEST_F(MultiLoggerTest, StringListOutputAndNoOutputs) {
  TMultiLogger log(root(), "");
  log.SetSelectedOutputs({ELogOutput::loStringList});
  log.LogWithId({"K"}, "id", "text %s", {"x"});
  EXPECT_EQ(log.OutputStringList(), std::vector<std::string>{"text x"});
  std::vector<std::string> lines;
  log.RetrieveStrings({"K"}, lines);
  EXPECT_TRUE(lines.empty());
  log.Finalize();
  EXPECT_FALSE(fs::exists(root()));  // no file without loFile
}

TEST_F(MultiLoggerTest, DestroyWritesNothing) {
  {
    TMultiLogger log(root(), "");
    log.Log({"K"}, "kept in memory only");
  }
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(MultiLoggerTest, UnwritableFolderIsSwallowed) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "file") << "x";
  TMultiLogger log((dir_ / "file").string(), "");  // a file where the folder should be
  log.Log({"K"}, "line");
  EXPECT_NO_THROW(log.Finalize());
}

// Records what the logger hands to the logging engine.
class TFakeGroup final : public ILogGroupLink, public std::enable_shared_from_this<TFakeGroup> {
 public:
  std::shared_ptr<ILogGroupLink> new_group() override {
    children.push_back(std::make_shared<TFakeGroup>());
    return children.back();
  }
  void AddLogText(std::string_view text) override { texts.emplace_back(text); }
  void AddLog(uint8_t kind, std::string_view text) override { events.emplace_back(kind, std::string(text)); }
  void stop() override { ++stops; }
  std::vector<std::shared_ptr<TFakeGroup>> children;
  std::vector<std::string> texts;
  std::vector<std::pair<uint8_t, std::string>> events;
  int stops = 0;
};

TEST_F(MultiLoggerTest, LogOutputGoesToOneChildGroupOfTheRoot) {
  auto root_group = std::make_shared<TFakeGroup>();
  set_log_link_root([root_group] { return root_group; });
  TMultiLogger log(root(), "");
  log.SetSelectedOutputs({ELogOutput::loLogOutput});
  log.Log({"T1"}, "first");
  log.Log({"t1"}, "second");
  log.Finalize();
  set_log_link_root({});
  ASSERT_EQ(root_group->children.size(), 1u);
  const auto& g = *root_group->children[0];
  EXPECT_EQ(g.texts, std::vector<std::string>{"Single Logger: _T1.txt"});
  ASSERT_EQ(g.events.size(), 2u);
  EXPECT_EQ(g.events[1], (std::pair<uint8_t, std::string>{kLogLinkInfoKind, "second"}));
  EXPECT_EQ(g.stops, 1);
}

TEST_F(MultiLoggerTest, LogOutputWithoutEngineIsSilent) {
  TMultiLogger log(root(), "");
  log.SetSelectedOutputs({ELogOutput::loLogOutput, ELogOutput::loStringList});
  log.Log({"K"}, "line");
  EXPECT_EQ(log.OutputStringList().size(), 1u);
}

TEST_F(MultiLoggerTest, ConcurrentLoggingKeepsEveryLine) {
  TMultiLogger log(root(), "");
  log.SetLogTimmings(false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) log.Log({"S", t % 2 ? "odd" : "even"}, "x");
    });
  for (auto& th : threads) th.join();
  std::vector<std::string> lines;
  log.RetrieveStrings({"S", "odd"}, lines);
  EXPECT_EQ(lines.size(), 400u);
  EXPECT_EQ(log.logger_count(), 2u);
}

TEST(MultiLoggerGlobal, StartsDisabledUnderTheLogFolder) {
  TMultiLogger& log = multi_logger();
  EXPECT_TRUE(log.SelectedOutputs().empty());
  EXPECT_NE(log.Root().find("/Qel/logs/multi_logger"), std::string::npos);
  EXPECT_EQ(log.Root().find("C:"), std::string::npos);
}

// The default root follows the XDG state folder; a relative HOME never makes
// it relative (logs would land in the working folder).
TEST(MultiLoggerGlobal, DefaultRootFollowsTheStateFolder) {
  ScopedEnv state("XDG_STATE_HOME", "/srv/state");
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(multi_logger_default_root(), "/srv/state/Qel/logs/multi_logger");
  state.set(nullptr);
  EXPECT_EQ(multi_logger_default_root(), "/home/someone/.local/state/Qel/logs/multi_logger");
  home.set("relative");
  EXPECT_EQ(multi_logger_default_root()[0], '/');
}

}  // namespace
}  // namespace qel
