#include "os/win_registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

#include "platform/registry.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qel_reg_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    const char* old = getenv("XDG_CONFIG_HOME");
    had_old_ = old != nullptr;
    if (old) old_ = old;
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    if (had_old_) setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string store_path() const { return root_ + "/Qel/registry.json"; }
  std::string root_, old_;
  bool had_old_ = false;
};

TEST_F(Registry, UserStoreLivesUnderXdgConfigHome) {
  EXPECT_EQ(registry_file_path(RegistryRoot::current_user), store_path());
  EXPECT_EQ(registry_file_path(RegistryRoot::local_machine), "/etc/xdg/Qel/registry.json");
  EXPECT_TRUE(RegistryStore::for_root(RegistryRoot::local_machine).read_only());
}

TEST_F(Registry, HelpersReadAndWriteOneValue) {
  const auto HKCU = HKEY::HKEY_CURRENT_USER;
  int32_t n = -7;
  std::string s = "unchanged";
  bool b = false;
  EXPECT_FALSE(TRegistry::read_integer_value(HKCU, "Software\\Qel", "Count", n));
  EXPECT_EQ(n, -7);
  EXPECT_TRUE(TRegistry::write_integer_value(HKCU, "Software\\Qel\\Burn", "Count", 42));  // keys made on the way
  EXPECT_TRUE(fs::exists(store_path()));
  EXPECT_TRUE(TRegistry::read_integer_value(HKCU, "software/qel/BURN", "count", n));  // case and "/" do not matter
  EXPECT_EQ(n, 42);
  EXPECT_TRUE(TRegistry::read_bool_value(HKCU, "Software\\Qel\\Burn", "Count", b));
  EXPECT_TRUE(b);
  EXPECT_FALSE(TRegistry::read_string_value(HKCU, "Software\\Qel\\Burn", "Missing", s));
  EXPECT_EQ(s, "unchanged");
  // A value of another type raises, as the typed reads do.
  EXPECT_THROW(TRegistry::read_string_value(HKCU, "Software\\Qel\\Burn", "Count", s), ERegistryException);
  // Rewriting keeps one value under its first spelling.
  EXPECT_TRUE(TRegistry::write_integer_value(HKCU, "Software\\Qel\\Burn", "COUNT", 0));
  EXPECT_TRUE(TRegistry::read_bool_value(HKCU, "Software\\Qel\\Burn", "Count", b));
  EXPECT_FALSE(b);
  RegistryStore store = RegistryStore::for_root(RegistryRoot::current_user);
  EXPECT_EQ(store.value_names("Software\\Qel\\Burn"), std::vector<std::string>{"Count"});
}

TEST_F(Registry, ObjectOpensKeysAndWritesTypes) {
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKeyReadOnly("Software\\Qel"));
  EXPECT_FALSE(reg.OpenKey("Software\\Qel", false));
  ASSERT_TRUE(reg.OpenKey("Software\\Qel", true));
  reg.WriteString("Name", "zevazevodidi");
  reg.WriteBool("Flag", true);
  EXPECT_TRUE(reg.ValueExists("name"));
  EXPECT_EQ(reg.ReadString("Name"), "zevazevodidi");
  EXPECT_TRUE(reg.ReadBool("Flag"));
  EXPECT_THROW(reg.ReadInteger("Name"), ERegistryException);
  EXPECT_THROW(reg.ReadInteger("Nothing"), ERegistryException);
  reg.CloseKey();
  ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Qel"));
  EXPECT_THROW(reg.WriteInteger("X", 1), ERegistryException);
}

TEST_F(Registry, MachineStoreIsReadOnly) {
  const std::string machine = root_ + "/machine.json";
  std::ofstream(machine) << R"({"keys":{"SOFTWARE":{"keys":{"Tool":{"values":{"State":3}}}}}})";
  RegistryStore store(machine, true);
  RegistryValue v;
  ASSERT_TRUE(store.read_value("SOFTWARE\\Tool", "State", v));
  EXPECT_EQ(std::get<int32_t>(v), 3);
  EXPECT_FALSE(store.write_value("SOFTWARE\\Tool", "State", 4));
  EXPECT_FALSE(store.create_key("SOFTWARE\\Other"));
  ASSERT_TRUE(store.read_value("SOFTWARE\\Tool", "State", v));
  EXPECT_EQ(std::get<int32_t>(v), 3);
}

TEST_F(Registry, ValuesSurviveAProcessRestart) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    RegistryStore store(store_path(), false);
    bool ok = store.write_value("Software\\Qel", "Left", 1200) &&
              store.write_value("Software\\Qel", "Folder", std::string("/home/u/Videos"));
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  RegistryStore store(store_path(), false);
  RegistryValue v;
  ASSERT_TRUE(store.read_value("Software\\Qel", "Left", v));
  EXPECT_EQ(std::get<int32_t>(v), 1200);
  ASSERT_TRUE(store.read_value("Software\\Qel", "Folder", v));
  EXPECT_EQ(std::get<std::string>(v), "/home/u/Videos");
}

TEST_F(Registry, CrashMidWriteLeavesTheOldStoreWhole) {
  RegistryStore store(store_path(), false);
  ASSERT_TRUE(store.write_value("Software\\Qel", "Kept", 1));
  // A writer died after writing part of its temporary file, before the rename.
  std::ofstream(store_path() + ".tmp") << R"({"keys":{"Software":{"ke)";
  RegistryValue v;
  ASSERT_TRUE(store.read_value("Software\\Qel", "Kept", v));
  EXPECT_EQ(std::get<int32_t>(v), 1);
  // The next writer is not disturbed by the leftover.
  ASSERT_TRUE(store.write_value("Software\\Qel", "Next", 2));
  ASSERT_TRUE(store.read_value("Software\\Qel", "Kept", v));
  EXPECT_EQ(std::get<int32_t>(v), 1);
  ASSERT_TRUE(store.read_value("Software\\Qel", "Next", v));
  EXPECT_EQ(std::get<int32_t>(v), 2);
  EXPECT_FALSE(fs::exists(store_path() + ".tmp"));
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Collects the store's damage reports while it lives.
class ReportCollector {
 public:
  ReportCollector() {
    previous_ = set_registry_report_sink([this](std::string_view text) { texts.emplace_back(text); });
  }
  ~ReportCollector() { set_registry_report_sink(std::move(previous_)); }
  std::vector<std::string> texts;

 private:
  RegistryReportSink previous_;
};

TEST_F(Registry, ADamagedStoreServesWhatPrecedesTheDamageAndKeepsEveryDamagedCopy) {
  ReportCollector reports;
  RegistryStore store(store_path(), false);
  ASSERT_TRUE(store.write_value("Software\\Qel", "Early", 1));
  ASSERT_TRUE(store.write_value("Software\\Qel", "Late", std::string("last")));
  const std::string whole = file_text(store_path());
  // Each damage: the stored text, and the values still read from it.
  struct Damage {
    std::string text;
    bool early_read;
  };
  const Damage damages[] = {
      {whole.substr(0, whole.find("\"Late\"") + 5), true},  // cut inside the last name
      {"{ not json", false},
      {whole + "trailing", true},
  };
  for (size_t i = 0; i < std::size(damages); ++i) {
    SCOPED_TRACE("damage " + std::to_string(i));
    std::ofstream(store_path(), std::ios::binary | std::ios::trunc) << damages[i].text;
    RegistryValue v;
    EXPECT_EQ(store.read_value("Software\\Qel", "Early", v), damages[i].early_read);
    EXPECT_EQ(store.read_value("Software\\Qel", "Early", v), damages[i].early_read);
    // Reported once, naming the file, however often it is read.
    ASSERT_EQ(reports.texts.size(), 2 * i + 1);
    EXPECT_NE(reports.texts.back().find("\"" + store_path() + "\" is damaged"), std::string::npos)
        << reports.texts.back();
    // The next write keeps a copy under a name of its own and goes on from what was read.
    ASSERT_TRUE(store.write_value("Software\\Qel", "After", static_cast<int32_t>(i)));
    const std::string kept = store_path() + ".bad" + (i == 0 ? std::string() : "." + std::to_string(i + 1));
    EXPECT_EQ(file_text(kept), damages[i].text);
    ASSERT_EQ(reports.texts.size(), 2 * i + 2);
    EXPECT_NE(reports.texts.back().find("kept as \"" + kept + "\""), std::string::npos) << reports.texts.back();
    EXPECT_EQ(store.read_value("Software\\Qel", "Early", v), damages[i].early_read);
    ASSERT_TRUE(store.read_value("Software\\Qel", "After", v));
    EXPECT_EQ(std::get<int32_t>(v), static_cast<int32_t>(i));
  }
  EXPECT_EQ(reports.texts.size(), 2 * std::size(damages));  // the repaired store reads quietly
  // Every copy is still there.
  EXPECT_EQ(file_text(store_path() + ".bad"), damages[0].text);
  EXPECT_EQ(file_text(store_path() + ".bad.2"), damages[1].text);
  EXPECT_EQ(file_text(store_path() + ".bad.3"), damages[2].text);
}

TEST_F(Registry, NamesAndTextsThatAreNotUtf8ReadBackByteForByte) {
  RegistryStore store(store_path(), false);
  // Latin-1 bytes, a control character, the placeholder mark, an escape-looking
  // text and ordinary UTF-8: each written as name and as text.
  const std::string cases[] = {
      "caf\xE9",  "/home/u/Vid\xE9os/\xC9t\xE9", std::string("a\x01" "0\x01", 4), "\\udce9",
      "caf\xC3\xA9", std::string("nul\0in", 6), "\xFF\xFE", "\xED\xB2\x80",
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    ASSERT_TRUE(store.write_value("Software\\" + c, c, c));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    RegistryValue v;
    ASSERT_TRUE(store.read_value("Software\\" + c, c, v));
    EXPECT_EQ(std::get<std::string>(v), c);
    EXPECT_EQ(store.value_names("Software\\" + c), std::vector<std::string>{c});
  }
  // Still JSON for other readers: Python reads the bytes as the lone surrogates
  // of the same code units.
  if (std::system("command -v python3 >/dev/null 2>&1") == 0) {
    const std::string cmd = "python3 -c \"import json,sys; t=json.load(open(sys.argv[1])); "
                            "sys.exit(0 if 'caf\\udce9' in t['keys']['Software']['keys'] else 1)\" '" +
                            store_path() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  // A valid store is written as before: UTF-8 text as it is.
  EXPECT_NE(file_text(store_path()).find("\"caf\xC3\xA9\""), std::string::npos);
}

// A writer killed at a random moment, 50 times: the store always reads whole
// with the last value it reported written, or the one after.
TEST_F(Registry, AWriterKilledMidwayLeavesTheStoreWhole) {
  ReportCollector reports;
  {
    RegistryStore store(store_path(), false);
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(store.write_value("Fill", "v" + std::to_string(i), std::string(100, 'x')));
  }
  std::mt19937 rng(std::random_device{}());
  for (int run = 0; run < 50; ++run) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      RegistryStore store(store_path(), false);
      for (int32_t i = 1;; ++i) {
        if (!store.write_value("Count", "n", i)) _exit(1);
        if (::write(fds[1], &i, sizeof i) != sizeof i) _exit(1);
      }
    }
    ::close(fds[1]);
    const int pause_us = std::uniform_int_distribution<int>(0, 3000)(rng);
    int32_t reported = 0;
    bool killed = false;
    int32_t n = 0;
    while (::read(fds[0], &n, sizeof n) == sizeof n) {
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
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "run " << run;
    RegistryStore store(store_path(), false);
    RegistryValue v;
    ASSERT_TRUE(store.read_value("Count", "n", v)) << "run " << run;
    EXPECT_GE(std::get<int32_t>(v), reported) << "run " << run;
    EXPECT_LE(std::get<int32_t>(v), reported + 1) << "run " << run;
    EXPECT_EQ(store.value_names("Fill").size(), 200u) << "run " << run;
  }
  EXPECT_TRUE(reports.texts.empty());
  EXPECT_FALSE(fs::exists(store_path() + ".bad"));
}

TEST_F(Registry, ConcurrentWritersLoseNothing) {
  constexpr int kChildren = 4, kValues = 10;
  std::vector<pid_t> pids;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      RegistryStore store(store_path(), false);
      for (int i = 0; i < kValues; ++i)
        if (!store.write_value("Jobs", "c" + std::to_string(c) + "_" + std::to_string(i), i)) _exit(1);
      _exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  RegistryStore store(store_path(), false);
  EXPECT_EQ(store.value_names("Jobs").size(), size_t(kChildren * kValues));
}

TEST_F(Registry, DeleteValueAndKey) {
  RegistryStore store(store_path(), false);
  ASSERT_TRUE(store.write_value("A\\B", "v", 1));
  ASSERT_TRUE(store.create_key("A\\C"));
  EXPECT_EQ(store.subkey_names("A").size(), 2u);
  EXPECT_TRUE(store.delete_value("A\\B", "V"));
  EXPECT_FALSE(store.delete_value("A\\B", "v"));
  EXPECT_TRUE(store.delete_key("a\\b"));
  EXPECT_FALSE(store.key_exists("A\\B"));
  EXPECT_TRUE(store.key_exists("A\\C"));
}

}  // namespace
}  // namespace qel
