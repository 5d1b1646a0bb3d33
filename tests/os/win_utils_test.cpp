#include "os/U_WinUtils.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "os/os_utils.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

class WinUtilsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qel_winutils_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  void write(const fs::path& p, size_t size) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
  }
  fs::path dir;
};

TEST_F(WinUtilsFiles, SizesByHandleAndByDirectoryEntry) {
  write(dir / "b.bin", 1234);
  write(dir / "a.txt", 7);
  const std::string b = (dir / "b.bin").string();
  EXPECT_EQ(get_file_size(b), 1234u);
  EXPECT_EQ(find_file_size(b), 1234u);
  EXPECT_EQ(find_file_size((dir / "*.bin").string()), 1234u);
  EXPECT_EQ(find_file_size((dir / "?.txt").string()), 7u);
  EXPECT_EQ(find_file_size((dir / "*.none").string()), 0u);
  EXPECT_EQ(get_file_size((dir / "missing").string()), 0u);
  EXPECT_EQ(find_file_size((dir / "missing").string()), 0u);
  EXPECT_EQ(find_file_size(dir.string()), 0u);  // a folder has no file size
  EXPECT_EQ(get_file_size(""), 0u);

  if (geteuid() != 0) {  // root reads every file, so nothing is locked for it
    chmod(b.c_str(), 0);
    EXPECT_EQ(get_file_size(b), 0u);
    EXPECT_EQ(find_file_size(b), 1234u);
  }
}

TEST_F(WinUtilsFiles, FolderTotalCountsNestedFilesOnly) {
  write(dir / "a" / "one", 10);
  write(dir / "a" / "b" / "two.bin", 20);
  write(dir / "three", 5);
  write(dir / ".hidden" / "skipped", 1000);
  EXPECT_EQ(folder_files_size(dir.string()), 35u);
  EXPECT_EQ(folder_files_size((dir / "missing").string()), 0u);
}

TEST_F(WinUtilsFiles, OpticalDrivesFromSysfs) {
  for (const char* n : {"sr10", "sr0", "sr2", "sda", "srx", "loop0"}) fs::create_directories(dir / "block" / n);
  EXPECT_EQ(optical_drives(dir.string()), (std::vector<std::string>{"/dev/sr0", "/dev/sr2", "/dev/sr10"}));
  EXPECT_TRUE(optical_drives((dir / "nowhere").string()).empty());
}

TEST(WinUtils, SmallHelpers) {
  EXPECT_EQ(make_int64(5, 1), 4294967301ull);
  EXPECT_EQ(make_int64(0xFFFFFFFFu, 0), 0xFFFFFFFFull);
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  My: Movie? <2>  ", "My Movie 2"},
      {"a.b,c/d\\e*f\"g", "abcdefg"},
      {" .,?/*\\:\"<> ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_name_chars(c.in), c.out) << c.in;
  EXPECT_EQ(get_dep_policy(), -1);
  EXPECT_GT(available_memory_mb(), 0u);
}

TEST(WinUtils, SpecialFolders) {
  const char* old = getenv("XDG_CONFIG_HOME");
  std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", "/tmp/qel-config-home", 1);
  EXPECT_EQ(get_appdata_folder(), "/tmp/qel-config-home");
  EXPECT_EQ(special_folder_path(26), "/tmp/qel-config-home");
  EXPECT_EQ(get_maker_appdata_folder(), "/tmp/qel-config-home/Qel");
  EXPECT_EQ(special_folder_path(7), "");
  if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}

TEST(WinUtils, VersionOfTheRunningProgramOnly) {
  TVSFixedFileInfo info;
  ASSERT_TRUE(get_fixed_file_version(get_module_file_name(nullptr), info));
  EXPECT_EQ(info.dwSignature, VS_FFI_SIGNATURE);
  EXPECT_EQ(info.dwFileVersionMS >> 16, uint32_t(QEL_VERSION_MAJOR));
  EXPECT_EQ(info.dwFileVersionMS & 0xFFFF, uint32_t(QEL_VERSION_MINOR));
  EXPECT_TRUE(get_fixed_file_version("", info));
  EXPECT_FALSE(get_fixed_file_version("/bin/sh", info));
  std::string v;
  EXPECT_TRUE(get_version_string("", v));
  EXPECT_EQ(v.substr(0, v.find('.')), std::to_string(QEL_VERSION_MAJOR));
  EXPECT_FALSE(get_version_string("/bin/sh", v));
  EXPECT_EQ(v, "");
  EXPECT_NE(os_kernel_version_text(), "");
  EXPECT_NE(os_version_text(), "");
}

TEST(OsRelease, NameFromTheFileText) {
  struct Case {
    std::string text, name;
  };
  const Case cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"# comment\nNAME=Fedora\nVERSION=\"40 (Forty)\"\n", "Fedora 40 (Forty)"},
      {"PRETTY_NAME='It\\'s'\n", "It\\s"},  // no escapes inside single quotes
      {"PRETTY_NAME=\"say \\\"hi\\\" \\\\ \\$x\"\r\n", "say \"hi\" \\ $x"},
      {"NAME=Alpine\n", "Alpine"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(os_release_name(c.text), c.name) << c.text;
}

TEST(CommandLineQuote, RoundTripsThroughTheSplitter) {
  const std::string args[] = {"plain", "two words", "", "quote\"inside", "trail\\", "back\\\\slash\\\"q",
                              "/home/u/My \"Disc\"/ZevazevodIdi", "tab\there"};
  for (const auto& a : args) {
    auto parts = split_command_line(quote_command_line_argument(a) + " next");
    ASSERT_EQ(parts.size(), 2u) << a;
    EXPECT_EQ(parts[0], a);
    EXPECT_EQ(parts[1], "next");
  }
}

}  // namespace
}  // namespace qel
