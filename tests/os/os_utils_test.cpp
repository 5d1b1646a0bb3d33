#include "os/os_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "os/main_dispatcher.h"
#include "os/worker_threads.h"
#include "platform/process.h"
#include "platform/win_errors.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

TEST(Environment, LiveReadsAndDictionary) {
  setenv("QEL_ENV_SET", "v1", 1);
  setenv("QEL_ENV_EMPTY", "", 1);
  unsetenv("QEL_ENV_MISSING");
  auto env = get_environment(false);
  std::string value = "junk";
  EXPECT_FALSE(env->find_var("QEL_ENV_MISSING", value));
  EXPECT_EQ(value, "");
  EXPECT_TRUE(env->find_var("QEL_ENV_EMPTY", value));
  EXPECT_EQ(value, "");
  EXPECT_TRUE(env->find_var("QEL_ENV_SET", value));
  EXPECT_EQ(value, "v1");
  // find_var reads the live environment, the dictionary only changes on Refresh.
  setenv("QEL_ENV_SET", "v2", 1);
  EXPECT_TRUE(env->find_var("QEL_ENV_SET", value));
  EXPECT_EQ(value, "v2");

  EXPECT_TRUE(env->add_var("QEL_ENV_ADDED", "a"));
  EXPECT_FALSE(env->add_var("QEL_ENV_ADDED", "b"));
  EXPECT_EQ(getenv("QEL_ENV_ADDED"), nullptr);
  auto pairs = env->GetEnumerator();
  auto find = [&](const std::string& name) -> std::string {
    for (auto& [n, v] : pairs)
      if (n == name) return v;
    return "<none>";
  };
  EXPECT_EQ(find("QEL_ENV_ADDED"), "a");
  EXPECT_EQ(find("QEL_ENV_SET"), "v2");
  EXPECT_EQ(find("QEL_ENV_EMPTY"), "");

  EXPECT_EQ(get_environment(true), get_environment(true));
  EXPECT_NE(get_environment(false), get_environment(false));
}

TEST(CommandLine, SplitsLikeAWindowsCommandLine) {
  struct Case {
    const char* text;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"", {}},
      {"  a  b ", {"a", "b"}},
      {"-c \"exit 3\"", {"-c", "exit 3"}},
      {"\"a b\"c d", {"a bc", "d"}},
      {"a\\\"b", {"a\"b"}},
      {"\"C:\\dir\\\\\" x", {"C:\\dir\\", "x"}},
      {"a\\\\b", {"a\\\\b"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"; rm -rf $HOME", {";", "rm", "-rf", "$HOME"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_command_line(c.text), c.args) << c.text;
}

// Counts terminations and the thread they arrive on.
struct Recorder : IRunTerminationEvent {
  std::atomic<int> calls{0};
  std::atomic<uint32_t> code{0};
  std::atomic<bool> was_running{true};
  void OnRunTerminated(const std::shared_ptr<IRunWait>& run) override {
    ++calls;
    code = run->exit_code();
    was_running = run->running();
  }
};

bool gone_or_not_zombie(int pid) {
  // Reaped children disappear from /proc (or the id was taken by someone new).
  std::string state = process_state(pid);
  return state != "Z";
}

// Children of this process that have ended but were never reaped.
int zombie_children() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (sscanf(text.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && ppid == getpid() && state == 'Z') ++count;
  }
  return count;
}

// A watcher thread ends on its own once it has reported the end of its child,
// and is joined by the next worker start or the program's final wait. Each test
// joins the ones it started, so that no later test (nor the end of the run)
// finds a thread of its own left behind.
class ChildProcess : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(join_workers(std::chrono::seconds(10))); }
};

TEST_F(ChildProcess, ExitCodeReportedExactlyOnceOnTheMainThreadRunner) {
  std::atomic<int> runner_calls{0};
  set_main_thread_runner([&](const std::function<void()>& call) {
    ++runner_calls;
    call();
  });
  auto rec = std::make_shared<Recorder>();
  std::shared_ptr<IRunWait> run;
  ASSERT_TRUE(shell_run(run, "sh", "-c \"exit 3\"", false, rec));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->wait(10000), TWaitResult::wrSignaled);
  EXPECT_EQ(run->exit_code(), 3u);
  EXPECT_FALSE(run->running());
  EXPECT_FALSE(run->killed());
  EXPECT_EQ(run->command(), "sh");
  EXPECT_EQ(run->parameters(), "-c \"exit 3\"");
  for (int i = 0; i < 500 && rec->calls == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a second report would arrive now
  EXPECT_EQ(rec->calls.load(), 1);
  EXPECT_EQ(rec->code.load(), 3u);
  EXPECT_FALSE(rec->was_running.load());
  EXPECT_EQ(runner_calls.load(), 1);
  EXPECT_EQ(run->wait(0), TWaitResult::wrSignaled);
  EXPECT_TRUE(gone_or_not_zombie(run->process_id()));
  EXPECT_EQ(zombie_children(), 0);
  set_main_thread_runner(nullptr);
}

TEST_F(ChildProcess, EndIsReportedThroughTheMainThreadDispatcher) {
  bind_main_thread();
  route_run_events_to_main_dispatcher();
  struct OnMain : IRunTerminationEvent {
    std::atomic<int> calls{0};
    std::atomic<bool> on_main{false};
    void OnRunTerminated(const std::shared_ptr<IRunWait>&) override {
      ++calls;
      on_main = is_main_thread();
    }
  };
  auto rec = std::make_shared<OnMain>();
  std::shared_ptr<IRunWait> run;
  ASSERT_TRUE(run_process(run, "sh", {"-c", "exit 7"}, rec));
  ASSERT_EQ(run->wait(10000), TWaitResult::wrSignaled);
  // The watcher now waits for the main thread: nothing has run the event yet.
  for (int i = 0; i < 1000 && rec->calls == 0; ++i) {
    main_dispatcher().wait(10);
    main_dispatcher().pump();
  }
  EXPECT_EQ(rec->calls.load(), 1);
  EXPECT_TRUE(rec->on_main.load());
  EXPECT_EQ(run->exit_code(), 7u);
  set_main_thread_runner(nullptr);
}

TEST_F(ChildProcess, OutputArrivesLineByLine) {
  std::mutex m;
  std::vector<std::string> lines;
  std::shared_ptr<IRunWait> run;
  ASSERT_TRUE(run_process(run, "sh", {"-c", "printf 'first\\nsecond line\\r\\n\\n'; echo err >&2; printf 'tail'"},
                          nullptr, [&](const std::string& line) {
                            std::lock_guard<std::mutex> g(m);
                            lines.push_back(line);
                          }));
  ASSERT_EQ(run->wait(10000), TWaitResult::wrSignaled);
  std::lock_guard<std::mutex> g(m);
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second line", "", "err", "tail"}));
  EXPECT_EQ(run->exit_code(), 0u);
}

TEST_F(ChildProcess, ArgumentsReachTheProgramUnchanged) {
  // No shell sits between: metacharacters and variables arrive as written.
  std::vector<std::string> lines;
  std::shared_ptr<IRunWait> run;
  ASSERT_TRUE(run_process(run, "printf", {"%s|", "a b", "$HOME", ";", "*"}, nullptr,
                          [&](const std::string& l) { lines.push_back(l); }));
  ASSERT_EQ(run->wait(10000), TWaitResult::wrSignaled);
  EXPECT_EQ(lines, (std::vector<std::string>{"a b|$HOME|;|*|"}));
}

TEST_F(ChildProcess, KillSetsTheGivenCode) {
  std::shared_ptr<IRunWait> run;
  ASSERT_TRUE(run_process(run, "sleep", {"30"}, nullptr));
  EXPECT_TRUE(run->running());
  EXPECT_EQ(run->exit_code(), STILL_ACTIVE);
  EXPECT_EQ(run->wait(0), TWaitResult::wrTimeout);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(run->kill_process(1));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_TRUE(run->killed());
  EXPECT_EQ(run->exit_code(), 1u);
  EXPECT_FALSE(run->running());
  EXPECT_FALSE(run->kill_process(2));  // already ended
  EXPECT_TRUE(gone_or_not_zombie(run->process_id()));
}

TEST_F(ChildProcess, StartFailuresAndBlockingRuns) {
  std::shared_ptr<IRunWait> run;
  EXPECT_FALSE(run_process(run, "qel-no-such-program", {}, nullptr));
  EXPECT_FALSE(run);
  EXPECT_FALSE(shell_execute("/nonexistent/qel-prog", "", false, nullptr));
  EXPECT_EQ(run_and_wait("sh", "-c \"exit 4\"", 2, false), 4);
  EXPECT_EQ(run_and_wait("sh", "-c \"exit 6\"", 0, true), 6);
  EXPECT_EQ(run_and_wait("qel-no-such-program", "", 2, false), int64_t(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(run_and_wait("qel-no-such-program", "", 0, false), -1);
  EXPECT_EQ(run_and_wait("test", "\"a b\" = \"a b\"", 2, false), 0);
  EXPECT_FALSE(relaunch_elevated("/tmp/setup.exe", "/S", ""));
  EXPECT_EQ(get_last_error(), ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(shell_open(""));
  EXPECT_EQ(zombie_children(), 0);
}

TEST_F(ChildProcess, FindProcessByExecutableName) {
  std::shared_ptr<IRunWait> run;
  ASSERT_TRUE(run_process(run, "sleep", {"30"}, nullptr));
  // Wait until the child has become "sleep" (it is a copy of us until exec).
  int found = -1;
  for (int i = 0; i < 500 && found == -1; ++i) {
    for (auto& [pid, name] : process_list())
      if (pid == run->process_id() && name == "sleep") found = pid;
    if (found == -1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(found, run->process_id());
  EXPECT_NE(find_process_id("SLEEP", true), -1);
  EXPECT_NE(find_process_id("slee", false), -1);
  EXPECT_EQ(find_process_id("qel-no-such-process-name", false), -1);
  EXPECT_EQ(current_process_id(), getpid());
  EXPECT_FALSE(bring_process_to_front(run->process_id()));
  run->kill_process(0);
}

TEST(SystemQueries, Rectangles) {
  EXPECT_EQ(rect_to_text(0, -5, 1920, 1080, ','), "0,-5,1920,1080");
  struct Case {
    const char* text;
    int32_t out[4];
  };
  const Case cases[] = {
      {"0, 0 ,1920,1080", {0, 0, 1920, 1080}},
      {"1920,1080", {9, 9, 9, 9}},          // one separator: nothing
      {",1,2,3", {9, 9, 9, 9}},             // separator at the start: nothing
      {"1,x,3,4", {1, 9, 9, 9}},            // stops at the first non-number
      {"-1,+2,3,4,5", {-1, 2, 3, 9}},       // the last part is "4,5"
  };
  for (const auto& c : cases) {
    int32_t a = 9, b = 9, cc = 9, d = 9;
    text_to_rect(a, b, cc, d, c.text, ',');
    EXPECT_EQ(a, c.out[0]) << c.text;
    EXPECT_EQ(b, c.out[1]) << c.text;
    EXPECT_EQ(cc, c.out[2]) << c.text;
    EXPECT_EQ(d, c.out[3]) << c.text;
  }
}

TEST(SystemQueries, SharedObjectFileVersion) {
  const struct {
    const char* path;
    const char* version;
  } cases[] = {
      {"/usr/lib/x86_64-linux-gnu/libavcodec.so.59.37.100", "59.37.100"},
      {"libswscale.so.6.7.100", "6.7.100"},
      {"/lib/libz.so.1", "1"},
      {"/lib/libz.so", ""},
      {"/lib/libz.so.", ""},
      {"/lib/libz.so.1..2", ""},
      {"/lib/libz.so.1.2.", ""},
      {"/lib/libz.so.1a", ""},
      {"/lib/.so.1", ""},
      {"/lib.so.1/libz", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shared_object_file_version(c.path), c.version) << c.path;
}

TEST(SystemQueries, VersionsAndDescription) {
  const std::string own = std::to_string(QEL_VERSION_MAJOR) + "." + std::to_string(QEL_VERSION_MINOR) + "." +
                          std::to_string(QEL_VERSION_PATCH) + ".0";
  std::string v;
  EXPECT_TRUE(get_file_version("", v, false));
  EXPECT_EQ(v, own);
  EXPECT_EQ(get_own_version("?"), own);

  char tmpl[] = "/tmp/qel_ver_XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  // 7 March 2024, 10:15 UTC.
  struct timeval times[2] = {{1709806500, 0}, {1709806500, 0}};
  ASSERT_EQ(utimes(tmpl, times), 0);
  EXPECT_FALSE(get_file_version(tmpl, v, false));
  ASSERT_TRUE(get_file_version(tmpl, v, true));
  EXPECT_EQ(v, "2024.03.07.615");
  EXPECT_EQ(get_version_text(tmpl, "none"), "none");
  unlink(tmpl);
  EXPECT_FALSE(get_file_version("/nonexistent/file", v, true));

  // A shared library's version comes from its real file, behind its soname link.
  char dir_tmpl[] = "/tmp/qel_so_XXXXXX";
  ASSERT_NE(mkdtemp(dir_tmpl), nullptr);
  const std::string dir = dir_tmpl;
  const std::string real = dir + "/libqel_probe.so.59.37.100";
  { std::ofstream(real) << "x"; }
  ASSERT_EQ(symlink("libqel_probe.so.59.37.100", (dir + "/libqel_probe.so.59").c_str()), 0);
  ASSERT_TRUE(get_file_version(dir + "/libqel_probe.so.59", v, false));
  EXPECT_EQ(v, "59.37.100");
  unlink((dir + "/libqel_probe.so.59").c_str());
  unlink(real.c_str());
  rmdir(dir.c_str());

  std::string d1, d2;
  EXPECT_TRUE(get_os_description(d1));
  EXPECT_TRUE(get_os_description(d2));
  EXPECT_EQ(d1, d2);
  EXPECT_NE(d1.find("Linux"), std::string::npos);

  bool is_library = true;
  EXPECT_EQ(get_own_module_file_name(is_library), get_module_file_name(nullptr));
  EXPECT_FALSE(is_library);
  EXPECT_TRUE(fs::exists(get_module_file_name(nullptr)));
}

}  // namespace
}  // namespace qel
