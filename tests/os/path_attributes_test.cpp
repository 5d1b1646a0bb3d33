#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/rtl_exceptions.h"
#include "os/path_utils.h"
#include "platform/file_system.h"
#include "platform/win_errors.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using A = TFileAttribute;
using T = ETouchResult;

class FileChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qel_attr_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::chmod(root_.c_str(), 0755);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root_, fs::perms::all, ec);
    fs::remove_all(root_, ec);
  }
  std::string at(const std::string& rel) const { return root_ + "/" + rel; }
  void put(const std::string& rel, const std::string& content = "x") { std::ofstream(at(rel)) << content; }
  size_t entries_in(const std::string& folder) const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }
  std::string root_;
};

// Runs the check in a child process under an unprivileged user when the
// tests run as root (root may write anywhere); returns the check's result.
int as_unprivileged(const std::function<int()>& check) {
  if (geteuid() != 0) return check();
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    _exit(check());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST_F(FileChecks, AttributesOfLinksAndFiles) {
  put("file.txt");
  put(".hidden");
  fs::create_directory(at("dir"));
  fs::create_symlink("missing", at("dangling"));
  fs::create_directory_symlink("dir", at("dirlink"));
  struct Case {
    const char* name;
    bool follow;
    const char* text;
  };
  const Case cases[] = {
      {"file.txt", true, "file,normal"},
      {".hidden", false, "file,hidden"},
      {"dir", true, "directory,pure"},
      {"dangling", true, "invalid"},
      {"dangling", false, "file,symlink"},
      {"dirlink", false, "file,symlink"},
      {"dirlink", true, "directory,pure"},
  };
  for (const auto& c : cases) {
    TFileAttributes a;
    ASSERT_TRUE(path_get_attributes(at(c.name), c.follow, false, a)) << c.name;
    EXPECT_EQ(attributes_text(a), c.text) << c.name << " follow " << c.follow;
  }
  TFileAttributes a;
  EXPECT_FALSE(path_get_attributes(at("nothing"), true, false, a));
  EXPECT_EQ(find_data_attributes(at("dir")), 0x10u);
  EXPECT_EQ(find_data_attributes(at("dangling")), 0x400u);
  EXPECT_EQ(find_data_attributes(at(".hidden")), 0x2u);
  EXPECT_EQ(find_data_attributes(at("nothing")), 0xFFFFFFFFu);
  // The dangling link is neither a file nor a folder for the existence tests.
  EXPECT_FALSE(file_exists(at("dangling")));
  EXPECT_FALSE(dir_exists(at("dangling")));
}

TEST_F(FileChecks, ReadOnlyAndRights) {
  put("f");
  ::chmod(at("f").c_str(), 0640);
  TFileAttributes a;
  ASSERT_TRUE(path_get_attributes(at("f"), true, true, a));
  EXPECT_TRUE(a.has(A::faOwnerRead) && a.has(A::faOwnerWrite));
  EXPECT_FALSE(a.has(A::faOwnerExecute) || a.has(A::faOthersRead));
  EXPECT_FALSE(is_readonly(a));
  ASSERT_TRUE(path_set_attributes(at("f"), {A::faReadOnly}, false));
  struct stat st {};
  ASSERT_EQ(stat(at("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0440u);
  ASSERT_TRUE(path_get_attributes(at("f"), true, false, a));
  EXPECT_TRUE(is_readonly(a));
  ASSERT_TRUE(path_set_attributes(at("f"), {A::faNormal}, false));
  ASSERT_EQ(stat(at("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_FALSE(path_set_attributes(at("f"), {A::faInvalid}, false));
}

TEST_F(FileChecks, LinksResolve) {
  put("target.txt");
  fs::create_directory(at("d"));
  fs::create_symlink("../target.txt", at("d/rel"));
  fs::create_symlink(at("target.txt"), at("abs"));
  EXPECT_EQ(get_reparse_target(at("d/rel")), "../target.txt");
  EXPECT_EQ(get_reparse_target(at("target.txt")), "");
  EXPECT_EQ(path_resolve_link(at("d/rel")), at("target.txt"));
  EXPECT_EQ(path_resolve_link(at("abs")), at("target.txt"));
  EXPECT_EQ(path_resolve_link(at("target.txt")), at("target.txt"));
}

TEST(FileTimes, Conversions) {
  // Day 0 of file times is 1601-01-01: a negative date-time.
  EXPECT_DOUBLE_EQ(file_time_to_datetime(0, false), EncodeDate(1601, 1, 1));
  EXPECT_LT(file_time_to_datetime(0, false), 0);
  EXPECT_THROW(file_time_to_datetime(0x8000000000000000ull, false), EConvertError);
  // 1970-01-01 12:00 UTC and back, to the millisecond.
  const uint64_t noon = (11644473600ull + 12 * 3600) * 10000000ull + 1230000;
  const TDateTime dt = file_time_to_datetime(noon, false);
  EXPECT_NEAR(dt, 25569.5 + 123.0 / 86400000, 1e-9);
  EXPECT_EQ(datetime_to_file_time(dt, false), noon);
  EXPECT_EQ(datetime_to_file_time(file_time_to_datetime(noon, true), true), noon);
  EXPECT_EQ(unix_ns_to_file_time(file_time_to_unix_ns(noon)), noon);
  // Beyond 2262 the nanosecond count is held at its end instead of wrapping.
  EXPECT_EQ(file_time_to_unix_ns(datetime_to_file_time(EncodeDate(9999, 12, 31), false)), INT64_MAX);
}

TEST_F(FileChecks, TimesReadAndSet) {
  put("t");
  std::string full;
  THandle h = open_file_handle(at("t"), full, EFileAccess::rw_access, EFileShareMode::share_allow_all,
                               EFileOpenMode::fom_open_existing, {});
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const TDateTime when = EncodeDateTime(2020, 2, 29, 13, 14, 15, 500);
  EXPECT_TRUE(file_set_times(h, nullptr, &when, &when, nullptr, true));
  EXPECT_FALSE(file_set_times(h, &when, nullptr, nullptr, &when, true));  // cannot be set here
  close_file_handle(h);
  EXPECT_FALSE(file_set_times(INVALID_HANDLE_VALUE, nullptr, &when, nullptr, nullptr, true));
  TDateTime c, a, w, ch;
  ASSERT_TRUE(path_get_times(at("t"), c, a, w, ch, true, true));
  EXPECT_NEAR(w, when, 1e-8);
  EXPECT_NEAR(a, when, 1e-8);
  EXPECT_FALSE(path_get_times(at("none"), c, a, w, ch, true, true));
}

TEST_F(FileChecks, TouchFolder) {
  std::string folder = root_;
  EXPECT_EQ(touch_folder(folder, nullptr, 0, nullptr), T::TOUCH_OK);
  EXPECT_EQ(touch_folder(folder, nullptr, 100000, nullptr), T::TOUCH_OK);
  EXPECT_EQ(entries_in(root_), 0u);  // nothing left behind

  fs::create_directory(at("obstacle"));
  const std::string name = "obstacle";
  EXPECT_EQ(touch_folder(folder, &name, 0, nullptr), T::TOUCH_DIR_OBSTRUCTION);

  put("existing.bin", "abc");
  const std::string existing = "existing.bin";
  EXPECT_EQ(touch_folder(folder, &existing, 0, nullptr), T::TOUCH_OK);
  std::ifstream in(at("existing.bin"));
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "abc");

  struct statvfs vfs {};
  ASSERT_EQ(statvfs(root_.c_str(), &vfs), 0);
  const uint64_t free_bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  EXPECT_EQ(touch_folder(folder, nullptr, free_bytes * 4 + (1ull << 40), nullptr), T::TOUCH_INSUFFICIENT_SPACE);

  // A notifier that points to another folder gets the check run there.
  struct Redirect : ITouchResultNotify {
    std::string to;
    int calls = 0;
    void ask_retry(std::string& path, ETouchResult, bool& retry) override {
      ++calls;
      retry = calls == 1;
      path = to + "/whatever";
    }
  } redirect;
  fs::create_directory(at("elsewhere"));
  redirect.to = at("elsewhere");
  EXPECT_EQ(touch_folder(folder, &name, 0, &redirect), T::TOUCH_OK);
  EXPECT_EQ(redirect.calls, 1);
  EXPECT_EQ(folder, at("elsewhere") + "/");
}

TEST_F(FileChecks, TouchDeniedInReadOnlyFolder) {
  fs::create_directory(at("ro"));
  ::chmod(at("ro").c_str(), 0555);
  ::chmod(root_.c_str(), 0755);
  const std::string ro = at("ro");
  const int result = as_unprivileged([&] {
    std::string f = ro;
    return static_cast<int>(touch_folder(f, nullptr, 0, nullptr));
  });
  EXPECT_EQ(result, static_cast<int>(T::TOUCH_ACCESS_DENIED));
  const int file_result =
      as_unprivileged([&] { return static_cast<int>(touch_file(ro + "/new.bin", 10, nullptr)); });
  EXPECT_EQ(file_result, static_cast<int>(T::TOUCH_ACCESS_DENIED));
  EXPECT_EQ(entries_in(ro), 0u);
}

TEST_F(FileChecks, TouchFile) {
  EXPECT_EQ(touch_file(at("new.bin"), 5000, nullptr), T::TOUCH_OK);
  EXPECT_EQ(entries_in(root_), 0u);  // neither the file nor its probe remains
  put("keep.bin", "keep");
  EXPECT_EQ(touch_file(at("keep.bin"), 0, nullptr), T::TOUCH_OK);
  EXPECT_TRUE(fs::exists(at("keep.bin")));
  fs::create_directory(at("dir"));
  EXPECT_EQ(touch_file(at("dir"), 0, nullptr), T::TOUCH_DIR_OBSTRUCTION);
  EXPECT_EQ(check_free_space(at("missing/deeper"), 1), T::TOUCH_DIR_NOT_FOUND);
  EXPECT_EQ(check_free_space(root_, 1), T::TOUCH_OK);
}

TEST_F(FileChecks, DeleteTreeNeverLeavesTheTree) {
  fs::create_directories(at("outside/inner"));
  put("outside/precious.txt", "keep me");
  put("outside/inner/also.txt", "keep");
  fs::create_directories(at("tree/sub/deeper"));
  put("tree/a.bin", "12345");
  put("tree/sub/b.bin", "123");
  put("tree/sub/deeper/c.bin", "1");
  ::chmod(at("tree/sub/b.bin").c_str(), 0444);  // read-only files go too
  fs::create_directory_symlink(at("outside"), at("tree/sub/link_out"));
  fs::create_symlink(at("outside/precious.txt"), at("tree/file_link"));
  fs::create_directory_symlink("..", at("tree/sub/loop"));

  TDeleteCounters c;
  delete_tree_ex(c, at("tree"), true, true, false);
  EXPECT_TRUE(c.no_failures()) << c.last_error;
  EXPECT_EQ(c.files, 3u);
  EXPECT_EQ(c.bytes, 9u);
  EXPECT_EQ(c.links, 3u);
  EXPECT_EQ(c.folders, 3u);
  EXPECT_FALSE(fs::exists(at("tree")));
  EXPECT_TRUE(fs::exists(at("outside/precious.txt")));
  EXPECT_TRUE(fs::exists(at("outside/inner/also.txt")));
}

TEST_F(FileChecks, DeleteTreeCases) {
  // A folder that is itself a link loses the link only.
  fs::create_directory(at("real"));
  put("real/f");
  fs::create_directory_symlink(at("real"), at("alias"));
  TDeleteCounters c;
  delete_tree_ex(c, at("alias"), true, true, false);
  EXPECT_EQ(c.links, 1u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("alias"))));
  EXPECT_TRUE(fs::exists(at("real/f")));

  // A file or nothing: error 267.
  delete_tree_ex(c, at("real/f"), true, true, false);
  EXPECT_EQ(c.last_error, ERROR_DIRECTORY);
  EXPECT_FALSE(delete_tree(at("missing")));

  // Without deleting files, only empty folders and links go.
  fs::create_directories(at("keep/empty"));
  fs::create_directories(at("keep/full"));
  put("keep/full/data");
  fs::create_symlink("full/data", at("keep/link"));
  delete_tree_ex(c, at("keep"), false, true, false);
  EXPECT_EQ(c.links, 1u);
  EXPECT_EQ(c.folders, 1u);
  EXPECT_EQ(c.folders_failed, 2u);  // keep/full and keep itself
  EXPECT_EQ(c.last_error, ERROR_DIR_NOT_EMPTY);
  EXPECT_TRUE(fs::exists(at("keep/full/data")));

  // Emptied parents go up to the first one that still holds something.
  fs::create_directories(at("p1/p2/p3/leaf"));
  put("p1/other");
  delete_tree_ex(c, at("p1/p2/p3/leaf"), true, true, true);
  EXPECT_TRUE(c.no_failures());
  EXPECT_EQ(c.folders, 3u);
  EXPECT_FALSE(fs::exists(at("p1/p2")));
  EXPECT_TRUE(fs::exists(at("p1/other")));
}

TEST_F(FileChecks, DiskSpaceAndVolumes) {
  uint64_t total = 0, free_bytes = 0;
  ASSERT_TRUE(get_disk_space(root_, total, free_bytes));
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(root_.c_str(), &vfs), 0);
  EXPECT_EQ(total, static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize);
  EXPECT_GT(total, 0u);
  // A missing folder deep down answers for its nearest existing parent.
  uint64_t total2 = 0, free2 = 0;
  ASSERT_TRUE(get_disk_space(at("no/such/folder"), total2, free2));
  EXPECT_EQ(total2, total);
  EXPECT_TRUE(get_disk_space("", total2, free2));
  for (const char* windows_form : {"C:\\x", "Q:", "\\\\server\\share\\x"}) {
    EXPECT_FALSE(get_disk_space(windows_form, total2, free2)) << windows_form;
    EXPECT_EQ(total2, 0u);
    EXPECT_EQ(free2, 0u);
  }
  EXPECT_EQ(volume_label(root_), "");  // not the root of a volume
  const uint8_t flags = volume_kind_flags(root_);
  EXPECT_TRUE(flags & vf_case_sensitive);
  EXPECT_TRUE(flags & (vf_fixed | vf_removable | vf_remote));
  EXPECT_EQ(volume_class_flags(4), vf_removable | vf_case_preserved);
  EXPECT_EQ(volume_class_flags(9), 0);

  std::string path = "\\\\server\\share\\x";
  EXPECT_FALSE(path_to_universal_name(path));
  EXPECT_EQ(device_path_to_drive_path("\\Device\\HarddiskVolume3\\x"), "\\Device\\HarddiskVolume3\\x");
}

TEST_F(FileChecks, HandlePaths) {
  put("h.bin");
  std::string full;
  THandle h = open_file_handle(at("h.bin"), full, EFileAccess::read_access, EFileShareMode::share_allow_all,
                               EFileOpenMode::fom_open_existing, {});
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(handle_path(h), fs::canonical(at("h.bin")).string());
  close_file_handle(h);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_EQ(handle_path(p[0]), "");
  EXPECT_FALSE(handle_object_name(p[0]).empty());
  close(p[0]);
  close(p[1]);
  EXPECT_EQ(handle_path(INVALID_HANDLE_VALUE), "");
}

}  // namespace
}  // namespace qel
