#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "os/path_types.h"
#include "os/path_utils.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using K = Tknown_folder;

// Runs each test in a temporary home with every XDG variable cleared, and puts
// the process's environment back afterwards.
class KnownFolderHome : public ::testing::Test {
 protected:
  static constexpr const char* kVariables[] = {
      "HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR", "XDG_MUSIC_DIR",
      "XDG_PICTURES_DIR", "XDG_VIDEOS_DIR", "XDG_DOWNLOAD_DIR", "XDG_DESKTOP_DIR", "XDG_PUBLICSHARE_DIR"};
  void SetUp() override {
    for (const char* v : kVariables) {
      const char* value = getenv(v);
      saved_[v] = value ? std::optional<std::string>(value) : std::nullopt;
      unsetenv(v);
    }
    char tmpl[] = "/tmp/qel_home_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  void write_user_dirs(const std::string& config_dir, const std::string& text) {
    fs::create_directories(config_dir);
    std::ofstream(config_dir + "/user-dirs.dirs") << text;
  }
  std::string home_;
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(KnownFolderHome, DefaultsBelowTheHomeFolder) {
  const std::pair<K, std::string> cases[] = {
      {K::KF_USER_ROOT, home_},
      {K::KF_USER_DOCUMENTS, home_ + "/Documents"},
      {K::KF_USER_VIDEOS, home_ + "/Videos"},
      {K::KF_USER_DOWNLOADS, home_ + "/Downloads"},
      {K::KF_USER_PODCASTS, home_ + "/Music/Podcasts"},
      {K::KF_USER_RINGTONES, home_ + "/Music/Ringtones"},
      {K::KF_DCIM, home_ + "/Pictures/DCIM"},
      {K::KF_USER_APPDATA, home_ + "/.config"},
      {K::KF_USER_LOCAL_APPDATA, home_ + "/.local/share"},
      {K::KF_COMMON_ROOT, home_ + "/Public"},
      {K::KF_COMMON_DOCUMENTS, home_ + "/Public/Documents"},
      {K::KF_COMMON_DOWNLOADS, home_ + "/Public/Documents"},
      {K::KF_COMMON_RINGTONES, home_ + "/Public/Music/Ringtones"},
      {K::KF_COMMON_APPDATA, home_ + "/.local/share/common"},
  };
  for (const auto& [kind, expected] : cases) EXPECT_EQ(get_known_location(kind), expected) << static_cast<int>(kind);
}

TEST_F(KnownFolderHome, XdgVariablesWin) {
  setenv("XDG_CONFIG_HOME", "/srv/cfg", 1);
  setenv("XDG_DATA_HOME", "/srv/data/", 1);
  setenv("XDG_MUSIC_DIR", "/srv/music", 1);
  setenv("XDG_DOCUMENTS_DIR", "/srv/docs", 1);
  setenv("XDG_PUBLICSHARE_DIR", "/srv/pub", 1);
  EXPECT_EQ(get_known_location(K::KF_USER_APPDATA), "/srv/cfg");
  EXPECT_EQ(get_known_location(K::KF_USER_LOCAL_APPDATA), "/srv/data");
  EXPECT_EQ(get_known_location(K::KF_USER_START_MENU), "/srv/data/applications");
  EXPECT_EQ(get_known_location(K::KF_USER_MUSIC), "/srv/music");
  EXPECT_EQ(get_known_location(K::KF_USER_ALARMS), "/srv/music/Alarms");
  EXPECT_EQ(get_known_location(K::KF_USER_DOCUMENTS), "/srv/docs");
  EXPECT_EQ(get_known_location(K::KF_COMMON_VIDEOS), "/srv/pub/Videos");
  // Relative values are not allowed: the usual folder stands.
  setenv("XDG_CONFIG_HOME", "cfg", 1);
  EXPECT_EQ(get_known_location(K::KF_USER_APPDATA), home_ + "/.config");
}

TEST_F(KnownFolderHome, UserDirsFileIsRead) {
  const std::string config = home_ + "/cfg";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  write_user_dirs(config,
                  "# written by xdg-user-dirs-update\n"
                  "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
                  "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n"
                  "  XDG_VIDEOS_DIR=\"/media/films\"\n"
                  "XDG_MUSIC_DIR=\"relative/music\"\n");
  EXPECT_EQ(get_known_location(K::KF_USER_DESKTOP), home_ + "/Bureau");
  EXPECT_EQ(get_known_location(K::KF_USER_DOWNLOADS), home_ + "/Téléchargements");
  EXPECT_EQ(get_known_location(K::KF_USER_VIDEOS), "/media/films");
  EXPECT_EQ(get_known_location(K::KF_USER_MUSIC), home_ + "/Music");  // relative line ignored
  // A variable set for the process overrides the file.
  setenv("XDG_VIDEOS_DIR", "/other", 1);
  EXPECT_EQ(get_known_location(K::KF_USER_VIDEOS), "/other");
}

TEST_F(KnownFolderHome, FolderIdentifiers) {
  const char* documents = "{FDD39AD0-238F-46AF-ADB4-6C85480369C7}";
  EXPECT_EQ(known_folder_path(documents, false), home_ + "/Documents");
  EXPECT_EQ(known_folder_path(documents, true), "");  // not made yet
  fs::create_directory(home_ + "/Documents");
  EXPECT_EQ(known_folder_path(documents, true), home_ + "/Documents");
  EXPECT_EQ(known_folder_path("{C870044B-F49E-4126-A9C3-B52A1FF411E8}", false), "");  // ringtones: none here
  EXPECT_EQ(known_folder_path("not an identifier", false), "");
}

TEST_F(KnownFolderHome, ComputedKinds) {
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(get_known_location(K::KF_TEMP), "/var/tmp/");
  setenv("TMPDIR", "relative", 1);
  EXPECT_EQ(get_known_location(K::KF_TEMP), "/tmp/");
  const std::string exe = get_known_location(K::KF_EXECUTABLE);
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.back(), '/');
  EXPECT_TRUE(dir_exists(exe));
  EXPECT_EQ(get_known_location(K::KF_CURRENT), fs::current_path().string());
  EXPECT_EQ(get_known_location(K::KF_SEARCH_PATH), getenv("PATH") ? getenv("PATH") : "");
  EXPECT_EQ(get_known_location(K::KF_LAST_ENUM), "");
}

// No kind of the table ever resolves to a relative path (files would land in
// the working folder); every kind but the end marker has a folder.
TEST_F(KnownFolderHome, EveryKindIsAbsolute) {
  for (int i = 0; i < static_cast<int>(K::KF_LAST_ENUM); ++i) {
    const auto kind = static_cast<K>(i);
    if (kind == K::KF_SEARCH_PATH) continue;
    const std::string folder = get_known_location(kind);
    ASSERT_FALSE(folder.empty()) << i;
    EXPECT_EQ(folder[0], '/') << i;
  }
}

// A kind without a folder resolves no name: a bare name would be a file in the
// working folder. A home that is not absolute is not taken.
TEST_F(KnownFolderHome, NoFolderMeansNoPath) {
  EXPECT_EQ(path_resolve(K::KF_LAST_ENUM, "settings.json"), "");
  EXPECT_EQ(path_resolve_in(K::KF_LAST_ENUM, "Qel", "settings.json"), "");
  EXPECT_EQ(path_resolve(K::KF_USER_APPDATA, "settings.json"), home_ + "/.config/settings.json");
  setenv("HOME", "relative/home", 1);
  const std::string root = get_known_location(K::KF_USER_ROOT);
  EXPECT_TRUE(root.empty() || root[0] == '/') << root;
}

TEST(KnownFolderTable, RowsAndNames) {
  TWinOSFolderRec rec{};
  ASSERT_TRUE(find_folder_rec(K::KF_USER_DOWNLOADS, rec));
  EXPECT_EQ(rec.code, native_code::folderid);
  EXPECT_STREQ(rec.pfx, "Downloads");
  EXPECT_EQ(rec.CSIDL, 5);
  ASSERT_TRUE(find_folder_rec(K::KF_COMMON_PODCASTS, rec));
  EXPECT_EQ(rec.code, native_code::emulated);
  for (K kind : {K::KF_SEARCH_PATH, K::KF_CURRENT, K::KF_EXECUTABLE, K::KF_TEMP, K::KF_LAST_ENUM})
    EXPECT_FALSE(find_folder_rec(kind, rec)) << static_cast<int>(kind);
  int rows = 0;
  for (int i = 0; i <= static_cast<int>(K::KF_LAST_ENUM); ++i) rows += find_folder_rec(static_cast<K>(i), rec);
  EXPECT_EQ(rows, 35);

  const std::pair<const char*, K> names[] = {{"KF_USER_DOCUMENTS", K::KF_USER_DOCUMENTS},
                                              {"kf_user_documents", K::KF_USER_DOCUMENTS},
                                              {"Kf_Documents", K::KF_USER_DOCUMENTS},
                                              {"KF_PUBLIC", K::KF_COMMON_ROOT},
                                              {"KF_WINDOWS", K::KF_ROOT}};
  for (const auto& [name, kind] : names) {
    K found = K::KF_LAST_ENUM;
    EXPECT_TRUE(known_folder_lookup(name, &found)) << name;
    EXPECT_EQ(found, kind) << name;
  }
  EXPECT_FALSE(known_folder_lookup("KF_LAST_ENUM"));
  EXPECT_FALSE(known_folder_lookup("DOCUMENTS"));
}

}  // namespace
}  // namespace qel
