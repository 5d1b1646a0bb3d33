#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/utf_convert.h"
#include "log/log_group.h"
#include "log/log_group_persistence.h"
#include "log/log_objects.h"
#include "log_test_fakes.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LogPersistenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qel_logsave_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    root_ = test::quiet_root();
  }
  void TearDown() override {
    root_->clear();
    fs::remove_all(dir_);
  }
  // root: info "one", group "sub" with warning "two" (checked line) and
  // group "inner" with error "three".
  void fill() {
    root_->AddLog(LK_INFO, "one", "");
    sub_ = root_->new_group("sub");
    ILogEventRef two;
    sub_->AddLog(two, LK_WARNING, "two", "");
    two->AddLogText("checked", true);
    inner_ = sub_->new_group("inner");
    inner_->AddLog(LK_ERROR, "three", "");
  }

  fs::path dir_;
  std::shared_ptr<TLogRoot> root_;
  ILogGroupRef sub_, inner_;
};

TEST_F(LogPersistenceTest, ABinaryLogRebuildsTheTree) {
  fill();
  root_->set_group_indent(6);
  root_->set_check_string(cv_checkbox_with_check, "[Y]");
  const fs::path file = dir_ / "tree.qbl";
  ASSERT_TRUE(root_->SaveToFile(file.string(), true));
  EXPECT_EQ(read_file(file).substr(0, 16), "QEL BINLOG FMT01");

  auto loaded = test::quiet_root();
  ASSERT_TRUE(loaded->LoadFromFile(file.string()));
  EXPECT_EQ(loaded->text(), file.string());
  EXPECT_EQ(loaded->group_indent(), 6);
  EXPECT_EQ(loaded->check_string(cv_checkbox_with_check), "[Y]");
  // Same children, uids, kinds, texts and nesting.
  const auto expect_same = [](const ILogGroupRef& a, const ILogGroupRef& b, auto& self) -> void {
    const auto ca = a->child_list();
    const auto cb = b->child_list();
    ASSERT_EQ(ca.size(), cb.size());
    for (size_t i = 0; i < ca.size(); ++i) {
      EXPECT_EQ(ca[i]->uid(), cb[i]->uid());
      EXPECT_EQ(ca[i]->log_type(), cb[i]->log_type());
      EXPECT_EQ(ca[i]->text(), cb[i]->text());
      auto ga = std::dynamic_pointer_cast<ILogGroup>(ca[i]);
      auto gb = std::dynamic_pointer_cast<ILogGroup>(cb[i]);
      ASSERT_EQ(ga == nullptr, gb == nullptr);
      if (ga) self(ga, gb, self);
    }
  };
  expect_same(root_, loaded, expect_same);
  ILogGroupRef found;
  ASSERT_TRUE(loaded->find_group(inner_->uid(), found));
  EXPECT_EQ(found->getchild(0)->text(), "three");
  // The check mark prints with the saved check string.
  EXPECT_NE(loaded->getgroup(0)->getchild(0)->text().find("[Y] checked"), std::string::npos);
  loaded->clear();
}

TEST_F(LogPersistenceTest, SavingOverALongerFileLeavesNothingOfIt) {
  root_->AddLog(LK_INFO, "small", "");
  const fs::path file = dir_ / "over.qbl";
  {
    std::ofstream out(file, std::ios::binary);
    out << std::string(100000, 'Z');
  }
  ASSERT_TRUE(root_->SaveToFile(file.string(), true));
  const std::string bytes = read_file(file);
  EXPECT_LT(bytes.size(), 100000u);
  EXPECT_EQ(bytes.find("ZZZZZZZZ"), std::string::npos);
  ILogRootRef loaded;
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s.SetPosition(0);
  ASSERT_TRUE(load_binary_log(s, loaded));
  EXPECT_EQ(s.GetPosition(), s.GetSize());
  loaded->clear();
}

TEST_F(LogPersistenceTest, AFlippedByteEndsTheReadingAtThatRecord) {
  fill();
  const fs::path file = dir_ / "flip.qbl";
  ASSERT_TRUE(root_->SaveToFile(file.string(), true));
  std::string bytes = read_file(file);
  // Find the record of "three" (the last event saved before the inner group's
  // own children end) by its text and damage one byte of it.
  const size_t at = bytes.find("three");
  ASSERT_NE(at, std::string::npos);
  bytes[at] ^= 0x01;
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s.SetPosition(0);
  ILogRootRef loaded;
  ASSERT_TRUE(load_binary_log(s, loaded));
  // Everything before the damaged record is there; it and what follows are not.
  ILogGroupRef inner;
  ASSERT_TRUE(loaded->find_group(inner_->uid(), inner));
  EXPECT_EQ(inner->child_count(), 0);
  EXPECT_EQ(loaded->getchild(0)->text(), "one");
  loaded->clear();

  TMemoryStream not_binary;
  not_binary.WriteBuffer("QEL BINLOG FMT02", 16);
  not_binary.SetPosition(3);
  EXPECT_FALSE(load_binary_log(not_binary, loaded));
  EXPECT_EQ(not_binary.GetPosition(), 3);
}

TEST_F(LogPersistenceTest, TheJsonLogIsUtf16ObjectsInSaverOrder) {
  auto group = TLogGroup::Create("g");
  group->AddLog(LK_INFO, "caf\xC3\xA9 \xE2\x82\xAC", "");
  const fs::path file = dir_ / "tree.json";
  ASSERT_TRUE(group->SaveToFile(file.string(), false));
  const std::string bytes = read_file(file);
  ASSERT_EQ(bytes.size() % 2, 0u);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), std::string("{\0", 2));  // no byte-order mark
  std::u16string units;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    units += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
  }
  const std::string text = utf16_to_utf8(units);
  if (std::system("command -v iconv >/dev/null 2>&1") == 0) {
    const fs::path out = dir_ / "tree.utf8";
    const std::string cmd = "iconv -f UTF-16LE -t UTF-8 '" + file.string() + "' > '" + out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(read_file(out), text);
  }
  // Two objects back to back: the group, then its event.
  const size_t split = text.find("}{\"TLogEvent\"");
  ASSERT_NE(split, std::string::npos);
  const auto first = nlohmann::ordered_json::parse(text.substr(0, split + 1));
  const auto second = nlohmann::ordered_json::parse(text.substr(split + 1));
  EXPECT_EQ(first.begin().key(), "TLogGroup");
  EXPECT_EQ(first["TLogGroup"]["group_id"], "g");
  EXPECT_EQ(second.begin().key(), "TLogEvent");
  EXPECT_NE(second.dump().find("caf\xC3\xA9 \xE2\x82\xAC"), std::string::npos);
  group->clear();
}

TEST_F(LogPersistenceTest, LoadFromFileReadsTextLogsAndRefusesTheRest) {
  const fs::path text_log = dir_ / "a.log";
  {
    std::ofstream out(text_log, std::ios::binary);
    out << "\xEF\xBB\xBF:std_log=a.log\n:event_header={type}\n\nInfo        hello\n";
  }
  auto g = TLogGroup::Create("x");
  ASSERT_TRUE(g->LoadFromFile(text_log.string()));
  ASSERT_EQ(g->child_count(), 1);
  EXPECT_EQ(g->getchild(0)->text(), "hello");
  EXPECT_EQ(g->group_id(), text_log.string());
  g->clear();

  const fs::path other = dir_ / "b.txt";
  {
    std::ofstream out(other, std::ios::binary);
    out << "just text\n";
  }
  EXPECT_FALSE(g->LoadFromFile(other.string()));
  EXPECT_FALSE(g->LoadFromFile((dir_ / "missing").string()));
  EXPECT_FALSE(root_->SaveToFile((dir_ / "b.txt" / "under_a_file").string(), true));
}

TEST_F(LogPersistenceTest, ExternalFileListCountsAllButListsOnlyTheSevereOnes) {
  const fs::path present = dir_ / "present.bin";
  {
    std::ofstream out(present, std::ios::binary);
    out << "12345";
  }
  const std::vector<std::pair<Tlog_kind, std::string>> refs = {
      {LK_ERROR, present.string()}, {LK_INFO, "/nonexistent/a"}, {LK_WARNING, "/nonexistent/b"}};
  for (const auto& [kind, uri] : refs) {
    ILogEventRef e;
    root_->AddLog(e, kind, "with file", "");
    e->set_file_uri(uri);
  }
  root_->AddLog(LK_ERROR, "without file", "");
  const fs::path list = dir_ / "files.json";
  EXPECT_EQ(root_->write_external_filelist(list.string(), LK_ERROR), 3);
  const auto doc = nlohmann::json::parse(read_file(list));
  EXPECT_EQ(doc["fileset_size"], 3);
  ASSERT_EQ(doc["fileset"].size(), 1u);
  EXPECT_EQ(doc["fileset"][0]["uri"], present.string());
  EXPECT_EQ(doc["fileset"][0]["available"], true);
  EXPECT_EQ(doc["fileset"][0]["size"], 5);
  EXPECT_EQ(doc["fileset"][0]["path"], present.string());
  EXPECT_FALSE(doc["fileset"][0]["attr"].get<std::string>().empty());
  EXPECT_GT(doc["fileset"][0]["last_write_time"].get<double>(), 40000.0);  // a date after 2009

  EXPECT_EQ(root_->write_external_filelist(list.string(), LK_DEBUG), 3);
  const auto all = nlohmann::json::parse(read_file(list));
  ASSERT_EQ(all["fileset"].size(), 3u);
  EXPECT_EQ(all["fileset"][1]["available"], false);
  EXPECT_FALSE(all["fileset"][1].contains("size"));

  auto empty = test::quiet_root();
  EXPECT_EQ(empty->write_external_filelist((dir_ / "none.json").string(), LK_DEBUG), 0);
  EXPECT_FALSE(fs::exists(dir_ / "none.json"));
  EXPECT_EQ(root_->write_external_filelist((present / "x.json").string(), LK_DEBUG), -1);
}

// Sixteen thousand groups side by side: every record finds its parent, and
// the tree reads back whole.
TEST_F(LogPersistenceTest, ManySiblingGroupsLoadWhole) {
  constexpr int kGroups = 16000;
  for (int i = 0; i < kGroups; ++i) {
    auto group = root_->new_group("g" + std::to_string(i));
    group->AddLog(LK_INFO, "in " + std::to_string(i), "");
  }
  const fs::path file = dir_ / "wide.qbl";
  ASSERT_TRUE(root_->SaveToFile(file.string(), true));
  auto loaded = test::quiet_root();
  ASSERT_TRUE(loaded->LoadFromFile(file.string()));
  ASSERT_EQ(loaded->group_count(), kGroups);
  for (int i : {0, kGroups / 2, kGroups - 1}) {
    const ILogGroupRef group = loaded->getgroup(i);
    ASSERT_EQ(group->child_count(), 1);
    EXPECT_EQ(group->getchild(0)->text(), "in " + std::to_string(i));
  }
  loaded->clear();
}

// A chain nested deeper than a log may be: the reading ends at the group that
// goes too deep, keeping everything before it.
TEST_F(LogPersistenceTest, NestingDeeperThanAnyLogEndsTheReadingThere) {
  ILogGroupRef tip = root_;
  for (int i = 0; i < kLogMaxLoadedDepth + 20; ++i) {
    tip = tip->new_group("level " + std::to_string(i + 1));
    tip->AddLog(LK_INFO, "at " + std::to_string(i + 1), "");
  }
  tip.reset();
  root_->AddLog(LK_INFO, "after", "");
  const fs::path file = dir_ / "deep.qbl";
  ASSERT_TRUE(root_->SaveToFile(file.string(), true));
  auto loaded = test::quiet_root();
  ASSERT_TRUE(loaded->LoadFromFile(file.string()));
  tip = loaded;
  int depth = 0;
  while (tip->group_count() > 0) {
    tip = tip->getgroup(0);
    ++depth;
    EXPECT_EQ(tip->getchild(0)->text(), "at " + std::to_string(depth));
  }
  EXPECT_EQ(depth, kLogMaxLoadedDepth);
  tip.reset();
  loaded->clear();
}

// --- saves cut short ---------------------------------------------------------------

// The number of "save N" events in a saved file, read back as a whole; -1 when
// the file does not read whole.
int saves_in_binary_log(const std::string& bytes, size_t base_events) {
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s.SetPosition(0);
  ILogRootRef loaded;
  if (!load_binary_log(s, loaded) || s.GetPosition() != s.GetSize()) return -1;
  const auto children = loaded->child_list();
  loaded->clear();
  if (children.size() < base_events) return -1;
  return static_cast<int>(children.size() - base_events);
}

int saves_in_json_log(const std::string& bytes, size_t base_events) {
  if (bytes.size() % 2 != 0) return -1;
  std::u16string units;
  for (size_t i = 0; i < bytes.size(); i += 2)
    units += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
  std::istringstream in(utf16_to_utf8(units));
  size_t objects = 0;
  try {
    while ((in >> std::ws).peek() != std::char_traits<char>::eof()) {
      nlohmann::ordered_json object;
      in >> object;
      ++objects;
    }
  } catch (const std::exception&) {
    return -1;
  }
  // The root, its own savers (contexts and categories) come besides the events:
  // the count of events is what grows by one per save.
  return static_cast<int>(objects) - static_cast<int>(base_events);
}

// A child saves the tree again and again, one more event each time, and reports
// each completed save on a pipe; it is killed at a random moment. The file must
// always read whole and hold the last reported save or the one after it.
void kill_mid_save(const fs::path& dir, bool binary) {
  constexpr int kRuns = 50;
  std::mt19937 rng(std::random_device{}());
  const fs::path file = dir / (binary ? "killed.qbl" : "killed.json");
  for (int run = 0; run < kRuns; ++run) {
    fs::remove(file);
    auto root = test::quiet_root();
    for (int g = 0; g < 4; ++g) {
      auto group = root->new_group("group " + std::to_string(g));
      for (int i = 0; i < 100; ++i) group->AddLog(LK_INFO, "event " + std::to_string(i) + std::string(60, 'x'), "");
    }
    // Saved once in the parent: how many objects a save holds besides the "save N" events.
    ASSERT_TRUE(root->SaveToFile(file.string(), binary));
    const std::string first = read_file(file);
    const int base_count = binary ? saves_in_binary_log(first, 0) : saves_in_json_log(first, 0);
    ASSERT_GT(base_count, 0);
    const auto base = static_cast<size_t>(base_count);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      for (int32_t i = 1;; ++i) {
        root->AddLog(LK_INFO, "save " + std::to_string(i), "");
        if (!root->SaveToFile(file.string(), binary)) _exit(1);
        if (::write(fds[1], &i, sizeof i) != sizeof i) _exit(1);
      }
    }
    ::close(fds[1]);
    // Kill after the first completed save, at a random point of a later one.
    const int pause_us = std::uniform_int_distribution<int>(0, 4000)(rng);
    int32_t reported = 0;
    bool killed = false;
    for (;;) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;  // a child that hangs fails below
      int32_t n = 0;
      if (::read(fds[0], &n, sizeof n) != sizeof n) break;
      reported = n;
      if (!killed) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(pause_us);
        while (std::chrono::steady_clock::now() < until) {
        }
        ::kill(pid, SIGKILL);
        killed = true;
      }
    }
    ::close(fds[0]);
    if (!killed) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "run " << run;
    ASSERT_GE(reported, 1) << "run " << run;
    const std::string bytes = read_file(file);
    const int saves = binary ? saves_in_binary_log(bytes, base) : saves_in_json_log(bytes, base);
    EXPECT_GE(saves, reported) << "run " << run << ": " << bytes.size() << " bytes";
    EXPECT_LE(saves, reported + 1) << "run " << run;
    root->clear();
  }
}

TEST_F(LogPersistenceTest, ABinarySaveKilledMidwayLeavesThePreviousSaveWhole) { kill_mid_save(dir_, true); }

TEST_F(LogPersistenceTest, AJsonSaveKilledMidwayLeavesThePreviousSaveWhole) { kill_mid_save(dir_, false); }

}  // namespace
}  // namespace qel
