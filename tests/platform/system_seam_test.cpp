// The platform headers that stand between the libraries and Linux: XDG folders,
// the running code's files, the kernel's identity, node kinds and rights, and
// the locale's code page.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <systemd/sd-id128.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <filesystem>
#include <string>

#include "platform/file_system.h"
#include "platform/locale_source.h"
#include "platform/module_path.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/system_info.h"
#include "platform/xdg_folders.h"
#include "scoped_env.h"

namespace qel {
namespace {

// Runs a test with HOME in a made-up folder (with a trailing "/") and the
// base-folder variables cleared.
class XdgHome : public ::testing::Test {
 protected:
  const std::string home_ = "/tmp/qel_xdg_home_" + std::to_string(::getpid());
  ScopedEnv home_env_{"HOME", (home_ + "/").c_str()};
  ScopedEnv config_{"XDG_CONFIG_HOME", nullptr};
  ScopedEnv data_{"XDG_DATA_HOME", nullptr};
  ScopedEnv state_{"XDG_STATE_HOME", nullptr};
  ScopedEnv cache_{"XDG_CACHE_HOME", nullptr};
};

TEST_F(XdgHome, BaseFoldersTakeAbsoluteVariablesElseDefaultsBelowHome) {
  EXPECT_EQ(home_folder(), home_);
  const struct {
    XdgBase which;
    const char* variable;
    const char* below_home;
  } rows[] = {{XdgBase::config, "XDG_CONFIG_HOME", "/.config"},
              {XdgBase::data, "XDG_DATA_HOME", "/.local/share"},
              {XdgBase::state, "XDG_STATE_HOME", "/.local/state"},
              {XdgBase::cache, "XDG_CACHE_HOME", "/.cache"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.variable);
    EXPECT_EQ(xdg_base_folder(r.which), home_ + r.below_home);
    setenv(r.variable, "/srv/base//", 1);
    EXPECT_EQ(xdg_base_folder(r.which), "/srv/base");
    setenv(r.variable, "relative/base", 1);
    EXPECT_EQ(xdg_base_folder(r.which), home_ + r.below_home);
  }
  // The user store lives in the configuration folder.
  setenv("XDG_CONFIG_HOME", "/srv/cfg", 1);
  EXPECT_EQ(registry_file_path(RegistryRoot::current_user), "/srv/cfg/Qel/registry.json");
}

TEST_F(XdgHome, RelativeHomeFallsBackToTheUserDatabase) {
  setenv("HOME", "relative/home", 1);
  const std::string home = home_folder();
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(home[0], '/');
  EXPECT_EQ(xdg_base_folder(XdgBase::state), home + "/.local/state");
}

TEST(ModulePath, ProgramAndSharedObjects) {
  const std::string exe = executable_path();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(std::filesystem::equivalent(exe, "/proc/self/exe"));
  // A routine of a shared library (the systemd library the platform layer links)
  // lives in that library's file.
  const std::string library = shared_object_path(reinterpret_cast<const void*>(&sd_id128_get_machine));
  EXPECT_NE(library.find("libsystemd"), std::string::npos) << library;
  EXPECT_EQ(library[0], '/');
  EXPECT_EQ(shared_object_path(nullptr), "");
  EXPECT_TRUE(std::filesystem::equivalent(executable_restart_path(), exe));
}

TEST(ProcessExit, SignalOfAReapedCodeAndItsName) {
  struct Row {
    int code, signal;
  };
  for (const Row& r : {Row{0, 0}, Row{1, 0}, Row{128, 0}, Row{128 + SIGSEGV, SIGSEGV}, Row{128 + SIGKILL, SIGKILL},
                       Row{-1, 0}, Row{255, 0}})
    EXPECT_EQ(process_exit_signal(r.code), r.signal) << r.code;
  EXPECT_EQ(process_signal_name(SIGSEGV), "SIGSEGV");
  EXPECT_EQ(process_signal_name(SIGKILL), "SIGKILL");
  EXPECT_EQ(process_signal_name(0), "signal 0");
  EXPECT_EQ(process_signal_name(1000), "signal 1000");

  // A child that a signal ends gives that signal back through its code.
  SpawnedProcess child;
  ASSERT_TRUE(process_spawn("/bin/sh", {"-c", "kill -TERM $$"}, SpawnOptions{}, child));
  EXPECT_EQ(process_exit_signal(process_reap(child.pid)), SIGTERM);
}

TEST(KernelIdentity, MatchesUname) {
  struct utsname u {};
  ASSERT_EQ(uname(&u), 0);
  TKernelIdentity k;
  ASSERT_TRUE(kernel_identity(k));
  EXPECT_EQ(k.name, u.sysname);
  EXPECT_EQ(k.release, u.release);
  EXPECT_EQ(k.version, u.version);
  EXPECT_EQ(k.machine, u.machine);
  std::string release;
  ASSERT_TRUE(kernel_release(release));
  EXPECT_EQ(release, k.release);
}

TEST(NodeModes, KindsAndRights) {
  const struct {
    uint32_t mode;
    FsNodeKind kind;
    FsModeRights rights;
  } rows[] = {
      {S_IFREG | 0644, FsNodeKind::regular, {6, 4, 4}},
      {S_IFDIR | 0750, FsNodeKind::directory, {7, 5, 0}},
      {S_IFLNK | 0777, FsNodeKind::symlink, {7, 7, 7}},
      {S_IFCHR | 0620, FsNodeKind::device, {6, 2, 0}},
      {S_IFBLK | 0660, FsNodeKind::device, {6, 6, 0}},
      {S_IFIFO | 0600, FsNodeKind::device, {6, 0, 0}},
      {S_IFSOCK | 0755, FsNodeKind::device, {7, 5, 5}},
      {0, FsNodeKind::other, {0, 0, 0}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.mode);
    EXPECT_EQ(fs_node_kind(r.mode), r.kind);
    const FsModeRights rights = fs_mode_rights(r.mode);
    EXPECT_EQ(rights.owner, r.rights.owner);
    EXPECT_EQ(rights.group, r.rights.group);
    EXPECT_EQ(rights.others, r.rights.others);
  }
}

TEST(LocaleCodePage, FollowsTheCLibraryLocale) {
  const std::string old = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
  EXPECT_EQ(locale_code_page(), 0);
  if (std::setlocale(LC_CTYPE, "C.UTF-8")) {
    EXPECT_EQ(locale_code_page(), 0);
  }
  // Latin-1 locales exist only where they were generated.
  if (std::setlocale(LC_CTYPE, "en_US.ISO-8859-1")) {
    EXPECT_EQ(locale_code_page(), 28591);
  }
  std::setlocale(LC_CTYPE, old.c_str());
}

}  // namespace
}  // namespace qel
