#include "os/path_types.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "os/path_utils.h"
#include "platform/file_system.h"
#include "platform/win_errors.h"
#include "os_temp_folder_test.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class OpenFiles : public test::TempFolderTest {};

// A child process that opens the file without sharing, tells the parent, and
// keeps it until the parent closes the release pipe (or hold_ms passes).
struct LockHolder {
  pid_t pid = -1;
  int release_fd = -1;

  void start(const std::string& path, int hold_ms) {
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      close(release[1]);
      FsOpenRequest req;
      req.read_data = req.write_data = true;
      req.share_read = req.share_write = req.share_delete = false;
      req.disposition = FsDisposition::open_always;
      int fd = fs_open(path, req);
      char c = fd >= 0 ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1) _exit(2);
      if (hold_ms > 0) {
        usleep(static_cast<useconds_t>(hold_ms) * 1000);
      } else {
        char r;
        if (read(release[0], &r, 1) < 0) _exit(3);
      }
      _exit(0);  // the lock goes with the process
    }
    close(ready[1]);
    close(release[0]);
    release_fd = release[1];
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    ASSERT_EQ(c, 'y');
  }
  void finish() {
    if (release_fd >= 0) {
      close(release_fd);  // the child's read returns: it lets go
      release_fd = -1;
    }
    if (pid > 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      pid = -1;
    }
  }
  ~LockHolder() { finish(); }
};

TEST_F(OpenFiles, CreateInMissingFoldersWithForceFlag) {
  std::string full;
  const std::string path = at("a/b/VTS_01_1.VOB");
  THandle h = open_file_handle(path, full, EFileAccess::rw_access, EFileShareMode::share_allow_read,
                               EFileOpenMode::fom_open_always, {EFileFlags::flag_force_directories}, 2000);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << get_last_error();
  EXPECT_EQ(full, path);
  EXPECT_TRUE(close_file_handle(h));
  struct stat st {};
  ASSERT_EQ(stat(at("a/b").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // Without the flag, or with read access only, no folder is made.
  h = open_file_handle(at("c/d/f"), full, EFileAccess::rw_access, EFileShareMode::share_allow_read,
                       EFileOpenMode::fom_open_always, {}, 0);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(get_last_error(), ERROR_PATH_NOT_FOUND);
  h = open_file_handle(at("c/d/f"), full, EFileAccess::read_access, EFileShareMode::share_allow_read,
                       EFileOpenMode::fom_open_always, {EFileFlags::flag_force_directories}, 0);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(dir_exists(at("c")));
}

TEST_F(OpenFiles, RelativeNameIsMadeFull) {
  std::string full;
  const auto cwd = fs::current_path();
  fs::current_path(root_);
  THandle h = open_file_handle("./x/../f.bin", full, EFileAccess::write_access, EFileShareMode::share_allow_all,
                               EFileOpenMode::fom_create_new, {}, 0);
  fs::current_path(cwd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(full, at("f.bin"));
  close_file_handle(h);
}

TEST_F(OpenFiles, OpenModes) {
  const std::string path = at("m.bin");
  std::string full;
  auto open = [&](EFileOpenMode mode) {
    return open_file_handle(path, full, EFileAccess::rw_access, EFileShareMode::share_allow_all, mode, {}, 0);
  };
  EXPECT_EQ(open(EFileOpenMode::fom_open_existing), INVALID_HANDLE_VALUE);
  EXPECT_EQ(get_last_error(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(open(EFileOpenMode::fom_truncate_existing), INVALID_HANDLE_VALUE);
  THandle h = open(EFileOpenMode::fom_create_new);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_EQ(write(h, "abcdef", 6), 6);
  close_file_handle(h);
  EXPECT_EQ(open(EFileOpenMode::fom_create_new), INVALID_HANDLE_VALUE);
  EXPECT_EQ(get_last_error(), ERROR_FILE_EXISTS);
  h = open(EFileOpenMode::fom_open_always);
  EXPECT_EQ(get_last_error(), ERROR_ALREADY_EXISTS);
  close_file_handle(h);
  EXPECT_EQ(fs::file_size(path), 6u);
  h = open(EFileOpenMode::fom_create_always);
  EXPECT_EQ(get_last_error(), ERROR_ALREADY_EXISTS);
  close_file_handle(h);
  EXPECT_EQ(fs::file_size(path), 0u);

  EXPECT_THROW(open_file_handle(path, full, static_cast<EFileAccess>(8), EFileShareMode::share_deny,
                                EFileOpenMode::fom_open_existing, {}, 0),
               EArgumentException);
  EXPECT_THROW(open_file_handle(path, full, EFileAccess::read_access, static_cast<EFileShareMode>(5),
                                EFileOpenMode::fom_open_existing, {}, 0),
               EArgumentException);
  EXPECT_THROW(open_file_handle(path, full, EFileAccess::read_access, EFileShareMode::share_deny,
                                static_cast<EFileOpenMode>(5), {}, 0),
               EArgumentException);
}

TEST_F(OpenFiles, SharingRulesWithinOneProcess) {
  const std::string path = at("s.bin");
  std::ofstream(path) << "data";
  std::string full;
  struct Case {
    EFileAccess first_access;
    EFileShareMode first_share;
    EFileAccess second_access;
    EFileShareMode second_share;
    bool second_opens;
  };
  using A = EFileAccess;
  using S = EFileShareMode;
  const Case cases[] = {
      {A::read_access, S::share_allow_read, A::read_access, S::share_allow_read, true},
      {A::read_access, S::share_allow_read, A::write_access, S::share_allow_all, false},
      {A::read_access, S::share_allow_all, A::rw_access, S::share_allow_all, true},
      {A::rw_access, S::share_deny, A::read_access, S::share_allow_all, false},
      {A::write_access, S::share_allow_read, A::read_access, S::share_allow_all, true},
      {A::write_access, S::share_allow_read, A::read_access, S::share_allow_read, false},  // second denies write
      {A::write_access, S::share_allow_read, A::read_access, S::share_allow_write, true},
      {A::read_access, S::share_allow_all, A::read_access, S::share_allow_read, true},
      {A::read_access, S::share_allow_write, A::read_access, S::share_allow_all, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.first_access) << "/" << int(c.first_share) << " then "
                                    << int(c.second_access) << "/" << int(c.second_share));
    THandle a = open_file_handle(path, full, c.first_access, c.first_share, EFileOpenMode::fom_open_existing, {}, 0);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    THandle b = open_file_handle(path, full, c.second_access, c.second_share, EFileOpenMode::fom_open_existing, {}, 0);
    EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.second_opens);
    if (b == INVALID_HANDLE_VALUE) EXPECT_EQ(get_last_error(), ERROR_SHARING_VIOLATION);
    else close_file_handle(b);
    close_file_handle(a);
  }
}

TEST_F(OpenFiles, SizeOfAFileHeldWithoutSharing) {
  const std::string path = at("excl.bin");
  std::ofstream(path) << "123456789";
  std::string full;
  THandle a = open_file_handle(path, full, EFileAccess::rw_access, EFileShareMode::share_deny,
                               EFileOpenMode::fom_open_existing, {}, 0);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  EXPECT_EQ(path_file_size(path), 9u);
  EXPECT_TRUE(file_exists(path));
  close_file_handle(a);
}

TEST_F(OpenFiles, CreateAlwaysDoesNotTruncateAFileHeldElsewhere) {
  const std::string path = at("held.bin");
  std::ofstream(path) << "precious";
  std::string full;
  THandle a = open_file_handle(path, full, EFileAccess::read_access, EFileShareMode::share_allow_read,
                               EFileOpenMode::fom_open_existing, {}, 0);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  THandle b = open_file_handle(path, full, EFileAccess::rw_access, EFileShareMode::share_allow_all,
                               EFileOpenMode::fom_create_always, {}, 0);
  EXPECT_EQ(b, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fs::file_size(path), 8u);
  close_file_handle(a);
}

TEST_F(OpenFiles, LockHeldByAnotherProcessIsWaitedFor) {
  const std::string path = at("locked.vob");
  std::ofstream(path) << "x";
  LockHolder holder;
  holder.start(path, 150);  // releases by itself after 150 ms
  std::string full;
  auto t0 = Clock::now();
  THandle h = open_file_handle(path, full, EFileAccess::read_access, EFileShareMode::share_allow_read,
                               EFileOpenMode::fom_open_existing, {}, 2000);
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << get_last_error();
  EXPECT_GE(waited, 50);
  EXPECT_LT(waited, 1900);
  close_file_handle(h);
}

TEST_F(OpenFiles, LockHeldPastTheTimeoutGivesSharingViolation) {
  const std::string path = at("locked2.vob");
  std::ofstream(path) << "x";
  LockHolder holder;
  holder.start(path, 0);  // holds until released
  std::string full;
  auto t0 = Clock::now();
  THandle h = open_file_handle(path, full, EFileAccess::read_access, EFileShareMode::share_allow_read,
                               EFileOpenMode::fom_open_existing, {}, 200);
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(get_last_error(), ERROR_SHARING_VIOLATION);
  EXPECT_GE(waited, 200);
  EXPECT_LT(waited, 1500);
  // A time-out of 0 is one attempt.
  t0 = Clock::now();
  h = open_file_handle(path, full, EFileAccess::read_access, EFileShareMode::share_allow_all,
                       EFileOpenMode::fom_open_existing, {}, 0);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 100);
  // Deleting waits the same way, then gives up.
  EXPECT_FALSE(delete_file_retry(path, 100));
  EXPECT_TRUE(file_exists(path));
  holder.finish();
  EXPECT_TRUE(delete_file_retry(path, 100));
  EXPECT_FALSE(file_exists(path));
}

TEST_F(OpenFiles, DeleteFileRetryRules) {
  EXPECT_TRUE(delete_file_retry(nullptr, 0));
  EXPECT_TRUE(delete_file_retry(at("missing"), 100));    // gone counts as deleted
  EXPECT_FALSE(delete_file_retry(at("missing"), 0));     // one attempt must succeed
  const std::string ro = at("readonly.bin");
  std::ofstream(ro) << "x";
  chmod(ro.c_str(), 0444);
  EXPECT_TRUE(delete_file_retry(ro, 0));
  EXPECT_FALSE(file_exists(ro));
  fs::create_directory(at("dir"));
  auto t0 = Clock::now();
  EXPECT_FALSE(delete_file_retry(at("dir"), 80));
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 1000);
  EXPECT_EQ(delete_file(nullptr), 0xFFFFFFFFu);
}

TEST_F(OpenFiles, DeleteOnCloseAndMove) {
  const std::string path = at("tmp.bin");
  std::string full;
  THandle h = open_file_handle(path, full, EFileAccess::rw_access, EFileShareMode::share_allow_all,
                               EFileOpenMode::fom_create_always, {EFileFlags::flag_delete_on_close}, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(file_exists(path));
  close_file_handle(h);
  EXPECT_FALSE(file_exists(path));

  std::ofstream(at("from")) << "abc";
  std::ofstream(at("to")) << "old";
  EXPECT_EQ(move_file(at("from"), at("to")), ERROR_SUCCESS);
  EXPECT_FALSE(file_exists(at("from")));
  EXPECT_EQ(fs::file_size(at("to")), 3u);
  EXPECT_EQ(move_file(at("from"), at("to")), ERROR_FILE_NOT_FOUND);
}

TEST(KnownFolders, NamesAndLocations) {
  struct Case {
    const char* name;
    Tknown_folder kind;
  };
  const Case cases[] = {{"KF_TEMP", Tknown_folder::KF_TEMP},
                        {"kf_user_videos", Tknown_folder::KF_USER_VIDEOS},
                        {"KF_PROGRAMDATA", Tknown_folder::KF_COMMON_APPDATA},
                        {"KF_COMMON_PROGRAMS", Tknown_folder::KF_COMMON_APPS},
                        {"KF_SEARCH_PATH", Tknown_folder::KF_SEARCH_PATH}};
  for (const auto& c : cases) {
    Tknown_folder k = Tknown_folder::KF_LAST_ENUM;
    EXPECT_TRUE(known_folder_by_name(c.name, k)) << c.name;
    EXPECT_EQ(k, c.kind) << c.name;
  }
  Tknown_folder k;
  EXPECT_FALSE(known_folder_by_name("KF_LAST_ENUM", k));
  EXPECT_FALSE(known_folder_by_name("TEMP", k));

  setenv("TMPDIR", "/var/tmp/", 1);
  EXPECT_EQ(get_known_location(Tknown_folder::KF_TEMP), "/var/tmp/");
  unsetenv("TMPDIR");
  EXPECT_EQ(get_known_location(Tknown_folder::KF_TEMP), "/tmp/");
  EXPECT_EQ(get_known_location(Tknown_folder::KF_USER_ROOT), getenv("HOME"));
  EXPECT_TRUE(dir_exists(get_known_location(Tknown_folder::KF_EXECUTABLE)));
}

}  // namespace
}  // namespace qel
