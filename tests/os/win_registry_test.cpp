#include "os/win_registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

TEST_F(Registry, DamagedStoreIsSetAsideNotLost) {
  fs::create_directories(root_ + "/Qel");
  std::ofstream(store_path()) << "{ not json";
  RegistryStore store(store_path(), false);
  RegistryValue v;
  EXPECT_FALSE(store.read_value("A", "B", v));
  ASSERT_TRUE(store.write_value("A", "B", 5));
  EXPECT_TRUE(fs::exists(store_path() + ".bad"));
  ASSERT_TRUE(store.read_value("A", "B", v));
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
