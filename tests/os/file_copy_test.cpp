#include "os/file_copy.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "core/rtl_exceptions.h"
#include "platform/file_system.h"
#include "platform/file_transfer.h"
#include "platform/win_errors.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

// An operation record as a window would hold it: parameters, progress, a pause
// gate and a cancel request, with hooks to steer the copy from inside it.
class TFakeOperation : public IRemoteOperationPerformer {
 public:
  std::map<std::string, std::string> params;
  std::string src, dst;
  std::atomic<int32_t> cancel{0};
  int starts = 0;
  int64_t start_lower = -1, start_upper = -1;
  int64_t cur = -1;
  int64_t prog_pos = -1, prog_lower = -1, prog_upper = -1;
  int progress_calls = 0;
  int stops = 0;
  uint32_t stop_code = 0xFFFFFFFF;
  int pause_waits = 0;
  std::function<void(int64_t)> on_progress;  // called with each position reported

  void pause() {
    std::lock_guard<std::mutex> lock(m_);
    paused_ = true;
  }
  void resume() {
    {
      std::lock_guard<std::mutex> lock(m_);
      paused_ = false;
    }
    cv_.notify_all();
  }
  void user_cancel() { cancelled_ = true; }

  std::string source() const override { return src; }
  void set_source(const std::string& v) override { src = v; }
  std::string target() const override { return dst; }
  void set_target(const std::string& v) override { dst = v; }
  void set_pausable(bool) override {}
  void set_cancelable(bool) override {}
  std::string Getparams(const std::string& name) const override {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
  }
  std::atomic<int32_t>* cancel_ptr() override { return &cancel; }
  bool start_op(int64_t lower, int64_t upper) override {
    ++starts;
    start_lower = lower;
    start_upper = upper;
    return starts == 1;
  }
  void set_cur_value(int64_t v) override {
    cur = v;
    if (on_progress) on_progress(v);
  }
  void set_progress(int64_t pos, int64_t lower, int64_t upper) override {
    ++progress_calls;
    prog_pos = pos;
    prog_lower = lower;
    prog_upper = upper;
    if (on_progress) on_progress(pos);
  }
  bool wait_paused(uint32_t timeout_ms) override {
    std::unique_lock<std::mutex> lock(m_);
    if (!paused_) return false;
    ++pause_waits;
    return !cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !paused_; });
  }
  bool user_cancelled() const override { return cancelled_; }
  bool stop_op(uint32_t code) override {
    ++stops;
    stop_code = code;
    return stops == 1;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool paused_ = false;
  std::atomic<bool> cancelled_{false};
};

std::string make_bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

struct stat stat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

void set_times(const fs::path& p, time_t atime_s, time_t mtime_s) {
  const timespec t[2] = {{atime_s, 123456789}, {mtime_s, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

// A fresh folder below base (a temp folder by default), removed afterwards.
class TempDir {
 public:
  explicit TempDir(const fs::path& base = fs::temp_directory_path()) {
    std::string pattern = (base / "qel_copy_XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) {
      fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
      fs::remove_all(path_, ec);
    }
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  // Every entry of the folder, for checking that no temporary file stayed.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  fs::path path_;
};

class CopyKinds : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(FileCopy, CopyKinds, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SystemCopy" : "OwnCopy"; });

TEST_P(CopyKinds, KeepsBytesTimesAndModes) {
  struct Case {
    size_t size;
    mode_t mode;
    bool with_op;
  };
  const Case cases[] = {
      {0, 0644, false}, {1, 0600, true}, {61440, 0640, true}, {61441, 0444, true}, {(1 << 20) + 3, 0755, false},
      {200000, 0444, false},
  };
  TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + " mode " + std::to_string(c.mode));
    const fs::path src = dir / ("src" + std::to_string(n));
    const fs::path dst = dir / ("dst" + std::to_string(n++));
    const std::string bytes = make_bytes(c.size, n);
    write_file(src, bytes);
    set_times(src, 1000000000, 1200000000);
    ASSERT_EQ(::chmod(src.c_str(), c.mode), 0);
    TFakeOperation op;
    EXPECT_EQ(copy_file(src, dst, GetParam(), c.with_op ? &op : nullptr), ERROR_SUCCESS);
    const auto st = stat_of(dst);  // before reading it, which moves its access time
    EXPECT_EQ(read_file(dst), bytes);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    if (c.with_op) {
      EXPECT_EQ(op.stops, 1);
      EXPECT_EQ(op.stop_code, ERROR_SUCCESS);
      EXPECT_EQ(op.start_lower, 0);
      EXPECT_EQ(op.start_upper, static_cast<int64_t>(c.size));
      if (GetParam()) {
        EXPECT_EQ(op.prog_pos, static_cast<int64_t>(c.size));
        EXPECT_EQ(op.prog_upper, static_cast<int64_t>(c.size));
      } else if (c.size > 0) {
        EXPECT_EQ(op.cur, static_cast<int64_t>(c.size));
      }
    }
  }
  // Only the sources and targets: no temporary file left behind.
  EXPECT_EQ(dir.names().size(), 2 * std::size(cases));
}

TEST_P(CopyKinds, WithoutPreserveOptionsTheTargetGetsFreshTimesAndModes) {
  TempDir dir;
  write_file(dir / "a", "abc");
  set_times(dir / "a", 1000000000, 1000000000);
  ::chmod((dir / "a").c_str(), 0400);
  TFakeOperation op;
  op.params = {{"preserve_time", "FALSE"}, {"preserve_attr", "0"}};
  ASSERT_EQ(copy_file(dir / "a", dir / "b", GetParam(), &op), ERROR_SUCCESS);
  const auto st = stat_of(dir / "b");
  EXPECT_GT(st.st_mtim.tv_sec, 1000000000);
  EXPECT_TRUE(st.st_mode & S_IWUSR);
}

TEST_P(CopyKinds, CopyOntoItselfIsRefusedAndTheFileStaysWhole) {
  TempDir dir;
  const std::string bytes = make_bytes(100000, 7);
  write_file(dir / "f", bytes);
  ASSERT_EQ(::link((dir / "f").c_str(), (dir / "hard").c_str()), 0);
  fs::create_symlink(dir / "f", dir / "soft");
  fs::create_directory(dir / "sub");
  for (const fs::path& target : {dir / "f", dir / "hard", dir / "sub" / ".." / "f"}) {
    SCOPED_TRACE(target.string());
    TFakeOperation op;
    EXPECT_EQ(copy_file(dir / "f", target, GetParam(), &op), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(op.stop_code, ERROR_SHARING_VIOLATION);
    EXPECT_EQ(read_file(dir / "f"), bytes);
  }
  // Through a link to it (the link itself is the target; its content is the source).
  EXPECT_EQ(copy_file(dir / "f", dir / "soft", GetParam(), nullptr), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(read_file(dir / "f"), bytes);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"f", "hard", "soft", "sub"}));
}

TEST_P(CopyKinds, CancelledCopyLeavesTheTargetAsItWas) {
  TempDir dir;
  const std::string bytes = make_bytes(3 << 20, 3);
  write_file(dir / "src", bytes);
  write_file(dir / "dst", "old contents");
  set_times(dir / "dst", 1100000000, 1100000000);
  TFakeOperation op;
  op.on_progress = [&](int64_t pos) {
    if (pos > 0) op.user_cancel();
  };
  EXPECT_EQ(copy_file(dir / "src", dir / "dst", GetParam(), &op), ERROR_REQUEST_ABORTED);
  EXPECT_EQ(op.stop_code, ERROR_REQUEST_ABORTED);
  EXPECT_EQ(read_file(dir / "dst"), "old contents");
  EXPECT_EQ(stat_of(dir / "dst").st_mtim.tv_sec, 1100000000);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"dst", "src"}));

  // A cancel requested before the copy starts is cleared: the copy runs.
  TFakeOperation fresh;
  fresh.cancel = 1;
  EXPECT_EQ(copy_file(dir / "src", dir / "dst", GetParam(), &fresh), ERROR_SUCCESS);
  EXPECT_EQ(fresh.cancel.load(), 0);
  EXPECT_EQ(read_file(dir / "dst"), bytes);
}

TEST(FileCopy, CancelFlagStopsTheSystemCopy) {
  TempDir dir;
  write_file(dir / "src", make_bytes(3 << 20, 4));
  TFakeOperation op;
  op.on_progress = [&](int64_t pos) {
    if (pos > 0) op.cancel = 1;  // set by the party watching the record, without its lock
  };
  EXPECT_EQ(copy_file(dir / "src", dir / "dst", true, &op), ERROR_REQUEST_ABORTED);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"src"}));
}

TEST_P(CopyKinds, FailIfExistLeavesTheTargetUntouched) {
  TempDir dir;
  write_file(dir / "src", "new");
  write_file(dir / "dst", "old");
  TFakeOperation op;
  op.params["fail_if_exist"] = "True";
  EXPECT_EQ(copy_file(dir / "src", dir / "dst", GetParam(), &op), ERROR_FILE_EXISTS);
  EXPECT_EQ(read_file(dir / "dst"), "old");
  EXPECT_EQ(op.stops, 1);  // the watcher learns the operation ended
  EXPECT_EQ(op.stop_code, ERROR_FILE_EXISTS);
  // A missing target is created as usual.
  EXPECT_EQ(copy_file(dir / "src", dir / "dst2", GetParam(), &op), ERROR_SUCCESS);
  EXPECT_EQ(read_file(dir / "dst2"), "new");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"dst", "dst2", "src"}));
}

TEST_P(CopyKinds, MissingSourceOrFolderGivesTheSystemError) {
  TempDir dir;
  write_file(dir / "dst", "old");
  EXPECT_EQ(copy_file(dir / "nothing", dir / "dst", GetParam(), nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(read_file(dir / "dst"), "old");
  write_file(dir / "src", "x");
  EXPECT_EQ(copy_file(dir / "src", dir / "no" / "dst", GetParam(), nullptr), ERROR_PATH_NOT_FOUND);
  EXPECT_THROW(copy_file("", dir / "dst", GetParam(), nullptr), Exception);
}

TEST_P(CopyKinds, PausedCopyWaitsUntilResumed) {
  TempDir dir;
  const std::string bytes = make_bytes(200000, 9);
  write_file(dir / "src", bytes);
  TFakeOperation op;
  op.pause();
  std::thread resumer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    op.resume();
  });
  EXPECT_EQ(copy_file(dir / "src", dir / "dst", GetParam(), &op), ERROR_SUCCESS);
  resumer.join();
  EXPECT_GE(op.pause_waits, 1);
  EXPECT_EQ(read_file(dir / "dst"), bytes);
}

TEST(FileCopy, SystemCopyCopiesALinkAsALinkUnlessTold) {
  TempDir dir;
  write_file(dir / "data", "payload");
  fs::create_symlink("data", dir / "link");
  EXPECT_EQ(copy_file(dir / "link", dir / "copy", true, nullptr), ERROR_SUCCESS);
  ASSERT_TRUE(fs::is_symlink(dir / "copy"));
  EXPECT_EQ(fs::read_symlink(dir / "copy"), "data");

  TFakeOperation op;
  op.params["copy_symlink"] = "false";
  EXPECT_EQ(copy_file(dir / "link", dir / "copy2", true, &op), ERROR_SUCCESS);
  EXPECT_FALSE(fs::is_symlink(dir / "copy2"));
  EXPECT_EQ(read_file(dir / "copy2"), "payload");
  // The own copy always copies the content.
  EXPECT_EQ(copy_file(dir / "link", dir / "copy3", false, nullptr), ERROR_SUCCESS);
  EXPECT_FALSE(fs::is_symlink(dir / "copy3"));
}

TEST(FileCopy, ShellCopyParameterOverridesTheArgument) {
  TempDir dir;
  fs::create_symlink("data", dir / "link");  // dangling: only a link copy succeeds
  TFakeOperation op;
  op.params["shell_copy"] = "1";
  EXPECT_EQ(copy_file(dir / "link", dir / "copy", false, &op), ERROR_SUCCESS);
  EXPECT_TRUE(fs::is_symlink(dir / "copy"));
  op.params["shell_copy"] = "0";
  EXPECT_EQ(copy_file(dir / "link", dir / "copy2", true, &op), ERROR_FILE_NOT_FOUND);
}

TEST(FileCopy, ProgressRoutineFillsEmptyNamesFromTheOpenFiles) {
  TempDir dir;
  write_file(dir / "s", "1");
  write_file(dir / "t", "2");
  const int s = ::open((dir / "s").c_str(), O_RDONLY);
  const int t = ::open((dir / "t").c_str(), O_RDONLY);
  TFakeOperation op;
  op.set_target("kept");
  EXPECT_EQ(copy_progress_routine(10, 0, true, s, t, &op), 0u);
  EXPECT_EQ(op.source(), (dir / "s").string());
  EXPECT_EQ(op.target(), "kept");
  EXPECT_EQ(copy_progress_routine(10, 4, false, s, t, &op), 0u);
  EXPECT_EQ(op.prog_pos, 4);
  EXPECT_EQ(op.prog_lower, 0);
  EXPECT_EQ(op.prog_upper, 10);
  op.user_cancel();
  EXPECT_EQ(copy_progress_routine(10, 5, false, s, t, &op), 1u);
  EXPECT_EQ(copy_progress_routine(10, 5, false, s, t, nullptr), 0u);
  ::close(s);
  ::close(t);
}

TEST(FileCopy, BooleanParameterTexts) {
  struct Case {
    const char* text;
    bool def;
    bool expected;
  };
  const Case cases[] = {{"true", false, true}, {"TRUE", false, true},  {"False", true, false}, {"0", true, false},
                        {"-1", false, true},   {"12", false, true},    {"", true, true},       {"", false, false},
                        {"yes", false, false}, {"yes", true, true},    {"1x", false, false},   {" true ", false, true}};
  for (const auto& c : cases) EXPECT_EQ(remote_param_bool(c.text, c.def), c.expected) << '"' << c.text << '"';
}

// --- moves ---

TEST(FileMove, SameFileSystemRenamesAndReplaces) {
  TempDir dir;
  write_file(dir / "a", "A");
  write_file(dir / "b", "B");
  const ino_t ino = stat_of(dir / "a").st_ino;
  EXPECT_EQ(move_file(dir / "a", dir / "b", nullptr), ERROR_SUCCESS);
  EXPECT_EQ(read_file(dir / "b"), "A");
  EXPECT_EQ(stat_of(dir / "b").st_ino, ino);  // renamed, not copied
  EXPECT_FALSE(fs::exists(dir / "a"));

  // Even when asked for a system copy.
  EXPECT_TRUE(move_file_any_volume(dir / "b", dir / "c", true, nullptr));
  EXPECT_EQ(stat_of(dir / "c").st_ino, ino);
}

TEST(FileMove, OptionsRefuseReplacingAndBootTimeMoves) {
  TempDir dir;
  write_file(dir / "a", "A");
  write_file(dir / "b", "B");
  TFakeOperation op;
  op.params["replace_existing"] = "false";
  EXPECT_EQ(move_file(dir / "a", dir / "b", &op), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(op.stop_code, ERROR_ALREADY_EXISTS);
  EXPECT_EQ(read_file(dir / "a"), "A");
  EXPECT_EQ(read_file(dir / "b"), "B");

  TFakeOperation reboot;
  reboot.params["delay_until_reboot"] = "true";
  EXPECT_EQ(move_file(dir / "a", dir / "c", &reboot), ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(fs::exists(dir / "a"));
  EXPECT_FALSE(fs::exists(dir / "c"));
  EXPECT_EQ(move_file(dir / "missing", dir / "c", nullptr), ERROR_FILE_NOT_FOUND);
}

TEST(FileMove, OntoAnotherLinkOfTheSameFileIsRefused) {
  TempDir dir;
  write_file(dir / "a", "A");
  ASSERT_EQ(::link((dir / "a").c_str(), (dir / "hard").c_str()), 0);
  fs::create_directory(dir / "sub");
  ASSERT_EQ(::link((dir / "a").c_str(), (dir / "sub" / "a").c_str()), 0);
  for (const fs::path& target : {dir / "hard", dir / "sub" / "a"}) {
    SCOPED_TRACE(target.string());
    TFakeOperation op;
    EXPECT_EQ(move_file(dir / "a", target, &op), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(op.stop_code, ERROR_SHARING_VIOLATION);
    EXPECT_EQ(read_file(dir / "a"), "A");
    EXPECT_EQ(read_file(target), "A");
  }
  // The same entry spelt another way is where it was asked to be.
  EXPECT_EQ(move_file(dir / "a", dir / "sub" / ".." / "a", nullptr), ERROR_SUCCESS);
  EXPECT_EQ(read_file(dir / "a"), "A");
  // A symbolic link to the file is a file of its own: the move replaces it.
  fs::create_symlink(dir / "hard", dir / "soft");
  EXPECT_EQ(move_file(dir / "hard", dir / "soft", nullptr), ERROR_SUCCESS);
  EXPECT_FALSE(fs::is_symlink(dir / "soft"));
  EXPECT_EQ(read_file(dir / "soft"), "A");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a", "soft", "sub"}));
}

// The copy's source is a pipe the test feeds: once more bytes went in than the
// pipe holds, the copy is between its first and its last byte when it is killed.
TEST(FileCopy, ACopyKilledMidwayLeavesNoPartFile) {
  TempDir dir;
  const fs::path fifo = dir / "source";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int probe = fs_create_unnamed(dir.path().string(), 0600);
  const bool unnamed_files = probe >= 0;
  if (probe >= 0) ::close(probe);
  for (const bool system_copy : {false, true}) {
    SCOPED_TRACE(system_copy ? "system copy" : "own copy");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      copy_file(fifo.string(), (dir / "target").string(), system_copy, nullptr);
      _exit(0);
    }
    const int w = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    const std::string chunk(65536, 'x');
    for (int i = 0; i < 8; ++i) ASSERT_EQ(::write(w, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(w);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Unnamed while written, nothing is left at all.
    if (unnamed_files) {
      EXPECT_EQ(dir.names(), (std::vector<std::string>{"source"}));
    }
  }
  // Either way the next copy to the target leaves only the target.
  write_file(dir / "new", "new");
  EXPECT_EQ(copy_file(dir / "new", dir / "target", false, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"new", "source", "target"}));
}

TEST(FileCopy, StalePartFilesOfTheTargetGoButOneBeingWrittenStays) {
  TempDir dir;
  write_file(dir / "src", "bytes");
  const std::vector<std::string> stale = {".target.abcdEF12.part", ".target.00000000.part"};
  for (const auto& name : stale) write_file(dir / name, "left by a copy that died");
  // Not parts of this target: another target's, a name of another form, and a
  // part whose copy still runs (its writer lets no one read it).
  const std::vector<std::string> others = {".other.abcdefgh.part", ".target.part", ".target.abcdefghi.part",
                                           ".target.live1234.part"};
  for (const auto& name : others) write_file(dir / name, "x");
  FsOpenRequest writer;
  writer.write_data = true;
  writer.share_read = false;
  writer.share_write = false;
  writer.disposition = FsDisposition::open_existing;
  const int live = fs_open((dir / ".target.live1234.part").string(), writer);
  ASSERT_GE(live, 0);
  EXPECT_EQ(copy_file(dir / "src", dir / "target", false, nullptr), ERROR_SUCCESS);
  fs_close(live);
  std::vector<std::string> expected = others;
  expected.push_back("src");
  expected.push_back("target");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.names(), expected);
}

// A folder in shared memory and one on the disk of the working folder, when they
// are different file systems.
bool cross_fs_dirs(std::unique_ptr<TempDir>& shm, std::unique_ptr<TempDir>& disk) {
  if (!fs::is_directory("/dev/shm")) return false;
  shm = std::make_unique<TempDir>("/dev/shm");
  disk = std::make_unique<TempDir>(fs::current_path());
  if (shm->path().empty() || disk->path().empty()) return false;
  return stat_of(shm->path()).st_dev != stat_of(disk->path()).st_dev;
}

TEST(FileMove, AcrossFileSystemsKeepsBytesTimesModeAndRemovesTheSource) {
  std::unique_ptr<TempDir> shm, disk;
  if (!cross_fs_dirs(shm, disk)) GTEST_SKIP() << "/dev/shm and the working folder share a file system";
  const std::string bytes = make_bytes((2 << 20) + 17, 5);
  struct Case {
    const char* name;
    std::function<bool(const fs::path&, const fs::path&)> move;
  };
  const Case cases[] = {
      {"move_file", [](const fs::path& a, const fs::path& b) { return move_file(a, b, nullptr) == 0; }},
      {"any_volume_own", [](const fs::path& a, const fs::path& b) { return move_file_any_volume(a, b, false, nullptr); }},
      {"any_volume_system",
       [](const fs::path& a, const fs::path& b) { return move_file_any_volume(a, b, true, nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path src = *shm / c.name;
    const fs::path dst = *disk / c.name;
    write_file(src, bytes);
    set_times(src, 1000000000, 1300000000);
    ::chmod(src.c_str(), 0640);
    write_file(dst, "old");
    ASSERT_TRUE(c.move(src, dst));
    EXPECT_FALSE(fs::exists(src));
    EXPECT_EQ(read_file(dst), bytes);
    EXPECT_EQ(stat_of(dst).st_mtim.tv_sec, 1300000000);
    EXPECT_EQ(stat_of(dst).st_mode & 07777, 0640u);
  }
  EXPECT_EQ(disk->names().size(), std::size(cases));
}

TEST(FileMove, AcrossFileSystemsWithoutCopyAllowedFails) {
  std::unique_ptr<TempDir> shm, disk;
  if (!cross_fs_dirs(shm, disk)) GTEST_SKIP() << "/dev/shm and the working folder share a file system";
  write_file(*shm / "a", "A");
  TFakeOperation op;
  op.params["copy_allowed"] = "0";
  EXPECT_EQ(move_file(*shm / "a", *disk / "a", &op), ERROR_NOT_SAME_DEVICE);
  EXPECT_TRUE(fs::exists(*shm / "a"));
  EXPECT_FALSE(fs::exists(*disk / "a"));
}

TEST(FileMove, CancelledCrossFileSystemMoveKeepsTheSource) {
  std::unique_ptr<TempDir> shm, disk;
  if (!cross_fs_dirs(shm, disk)) GTEST_SKIP() << "/dev/shm and the working folder share a file system";
  const std::string bytes = make_bytes(1 << 20, 11);
  write_file(*shm / "a", bytes);
  TFakeOperation op;
  op.on_progress = [&](int64_t pos) {
    if (pos > 0) op.user_cancel();
  };
  EXPECT_EQ(move_file(*shm / "a", *disk / "a", &op), ERROR_REQUEST_ABORTED);
  EXPECT_EQ(read_file(*shm / "a"), bytes);
  EXPECT_TRUE(disk->names().empty());
}

}  // namespace
}  // namespace qel
