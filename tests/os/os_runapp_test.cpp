#include "os/os_runapp.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "os/remote_operation.h"
#include "platform/process.h"
#include "platform/win_errors.h"

namespace qel {
namespace {

using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::string joined(const std::vector<std::string>& entries) {
  std::string all;
  for (const auto& e : entries) all += e;
  return all;
}

TEST(RunAppProgress, ScansTheNumberBeforeTheFirstPercent) {
  struct Case {
    std::string chunk;
    bool found;
    float value;
  };
  const Case cases[] = {
      {"x45.5%", true, 45.5f},
      {"100%", true, 100.0f},
      {"frame 12 done: 7.25 % of 2%", true, 7.25f},
      {".5%", true, 0.5f},
      {"3.%", true, 3.0f},
      {"10  45.5%", false, 0},  // two numbers, not one
      {"abc%", false, 0},
      {"%", false, 0},
      {" . %", false, 0},
      {"1.2.3%", false, 0},
      {"no sign at all 45", false, 0},
  };
  for (const auto& c : cases) {
    float value = -1;
    EXPECT_EQ(runapp_scan_progress(c.chunk, value), c.found) << c.chunk;
    if (c.found) {
      EXPECT_FLOAT_EQ(value, c.value) << c.chunk;
    }
  }
}

TEST(RunAppLines, CutsAtEveryKindOfTerminator) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    std::string pending;
  };
  using V = std::vector<std::string>;
  const Case cases[] = {
      {V{"a\r\nb\n\rc"}, V{"a\r\n", "b\n\r"}, "c"},
      {V{"a\n\nb\r\rc\n"}, V{"a\n", "\n", "b\r", "\r", "c\n"}, ""},
      {V{"par", "tial\nrest"}, V{"partial\n"}, "rest"},
      // A pair cut by the chunk boundary makes no empty line.
      {V{"a\r", "\nb\n", "\rc"}, V{"a\r", "b\n"}, "c"},
      // ...but a second terminator of the same kind does.
      {V{"a\r", "\rb"}, V{"a\r", "\r"}, "b"},
      // A NUL byte is data like any other.
      {V{std::string("a\0b\nc\0", 6)}, V{std::string("a\0b\n", 4)}, std::string("c\0", 2)},
  };
  for (const auto& c : cases) {
    std::string pending;
    char held = 0;
    std::vector<std::string> lines;
    for (const auto& chunk : c.chunks) runapp_split_lines(chunk, pending, held, lines);
    EXPECT_EQ(lines, c.lines) << c.chunks.front();
    EXPECT_EQ(pending, c.pending) << c.chunks.front();
  }
}

// Records what the runner reports, on whichever thread it reports it.
class RecordingSink final : public IAppStdHandleSink, public IAppSink {
 public:
  void on_stdout_lines(const IRunAppPtr&, const std::vector<std::string>& entries) override {
    std::lock_guard<std::mutex> guard(m);
    out.insert(out.end(), entries.begin(), entries.end());
    cv.notify_all();
  }
  void on_stderr_lines(const IRunAppPtr&, const std::vector<std::string>& entries) override {
    std::lock_guard<std::mutex> guard(m);
    err.insert(err.end(), entries.begin(), entries.end());
  }
  void on_app_started(const IRunAppPtr&) override {
    std::lock_guard<std::mutex> guard(m);
    ++started;
  }
  void on_app_finished(const IRunAppPtr& runner) override {
    std::lock_guard<std::mutex> guard(m);
    ++finished;
    finished_state = runner->getstate();
    cv.notify_all();
  }
  bool wait_finished() {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, 5s, [&] { return finished > 0; });
  }
  std::string first_line() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, 5s, [&] { return !out.empty(); });
    return out.empty() ? std::string() : out.front();
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> out, err;
  int started = 0, finished = 0;
  ERunAppState finished_state = ERunAppState::runapp_ready;
};

TEST(RunApp, ExitCodeDecidesTheSynchronousAnswer) {
  auto ok = new_run_app("sh -c \"exit 0\"");
  EXPECT_TRUE(ok->run(false));
  auto r = new_run_app("sh -c \"exit 3\"");
  EXPECT_FALSE(r->run(false));
  EXPECT_EQ(r->getexit_code(), 3u);
  EXPECT_FALSE(r->getkilled());
  EXPECT_EQ(r->getstate(), ERunAppState::runapp_terminated);
  EXPECT_TRUE(r->getis_finished());
  // A finished runner runs again only after reset.
  EXPECT_FALSE(r->run(false));
  EXPECT_TRUE(r->reset());
  EXPECT_EQ(r->getexit_code(), 0u);
  EXPECT_FALSE(r->run(false));
  EXPECT_EQ(r->getexit_code(), 3u);
}

TEST(RunApp, MissingProgramIsAFailedStart) {
  auto sink = std::make_shared<RecordingSink>();
  auto r = new_run_app("/nonexistent/qel-no-such-program arg");
  r->register_sink(sink);
  EXPECT_FALSE(r->run(false));
  EXPECT_EQ(r->getstate(), ERunAppState::runapp_error);
  EXPECT_EQ(r->getexit_code(), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(sink->wait_finished());
  EXPECT_EQ(sink->started, 1);
  EXPECT_EQ(sink->finished_state, ERunAppState::runapp_error);
  EXPECT_TRUE(r->reset());
  EXPECT_EQ(r->getstate(), ERunAppState::runapp_ready);
  // The application name wins over the command line's first word.
  r->Setapplication_name("true");
  EXPECT_TRUE(r->run(false));
}

TEST(RunApp, LineSplitAndChunks) {
  auto r = new_run_app("printf \"a\\r\\nb\\n\\rc\"");
  r->Setline_split(true);
  EXPECT_TRUE(r->run(false));
  EXPECT_EQ(r->getstdout_rec(), (std::vector<std::string>{"a\r\n", "b\n\r", "c"}));

  // Without splitting every chunk is one entry; together they are the output.
  auto chunks = new_run_app("printf \"a\\r\\nb\\n\\rc\"");
  EXPECT_TRUE(chunks->run(false));
  EXPECT_EQ(joined(chunks->getstdout_rec()), "a\r\nb\n\rc");

  auto nul = new_run_app("printf \"x\\0y\\nz\"");
  nul->Setline_split(true);
  EXPECT_TRUE(nul->run(false));
  EXPECT_EQ(nul->getstdout_rec_utf8(), (std::vector<std::string>{std::string("x\0y\n", 4), "z"}));
}

TEST(RunApp, StandardErrorRouting) {
  const std::string cmd = "sh -c \"echo out; echo err 1>&2\"";
  {
    // Defaults: merged into standard output, recorded in both.
    auto sink = std::make_shared<RecordingSink>();
    auto r = new_run_app(cmd);
    r->Setline_split(true);
    r->register_sink(sink);
    EXPECT_TRUE(r->run(false));
    ASSERT_TRUE(sink->wait_finished());
    EXPECT_EQ(r->getstderr_rec(), (std::vector<std::string>{"err\n"}));
    auto out = r->getstdout_rec();
    EXPECT_EQ(out.size(), 2u);
    EXPECT_NE(std::find(out.begin(), out.end(), "err\n"), out.end());
    EXPECT_EQ(sink->out.size(), 2u);
    EXPECT_TRUE(sink->err.empty());
  }
  {
    auto sink = std::make_shared<RecordingSink>();
    auto r = new_run_app(cmd);
    r->Setline_split(true);
    r->Setstderr_to_stdout(false);
    r->Setrecord_stdout(false);
    r->register_sink(sink);
    EXPECT_TRUE(r->run(false));
    ASSERT_TRUE(sink->wait_finished());
    EXPECT_TRUE(r->getstdout_rec().empty());
    EXPECT_EQ(r->getstderr_rec(), (std::vector<std::string>{"err\n"}));
    EXPECT_EQ(sink->out, (std::vector<std::string>{"out\n"}));
    EXPECT_EQ(sink->err, (std::vector<std::string>{"err\n"}));
  }
}

TEST(RunApp, EnvironmentIsExactlyTheBlockGiven) {
  auto r = new_run_app("env");
  r->Setline_split(true);
  r->setenvironment({{"QEL_A", "1"}, {"QEL_B", "two words=x"}});
  EXPECT_TRUE(r->run(false));
  EXPECT_EQ(r->getstdout_rec(), (std::vector<std::string>{"QEL_A=1\n", "QEL_B=two words=x\n"}));

  // An empty block inherits the runner's own environment.
  setenv("QEL_RUNAPP_INHERITED", "yes", 1);
  auto inherit = new_run_app("sh -c \"echo $QEL_RUNAPP_INHERITED\"");
  EXPECT_TRUE(inherit->run(false));
  EXPECT_EQ(joined(inherit->getstdout_rec()), "yes\n");
  unsetenv("QEL_RUNAPP_INHERITED");
}

TEST(RunApp, EnvironmentKeysAreChecked) {
  const std::string forbidden =
      "Invalid Environment variable definition: key contains fordidden characters (\" \", \"=\", tab)";
  struct Case {
    std::string key;
    std::string message;
  };
  const Case cases[] = {
      {"", "Invalid Environment variable definition: Empty key"},
      {"A B", forbidden},
      {"A=B", forbidden},
      {"A\tB", forbidden},
  };
  auto r = new_run_app("true");
  r->setenvironment({{"KEPT", "1"}});
  for (const auto& c : cases) {
    try {
      r->setenvironment({{"GOOD", "x"}, {c.key, "v"}});
      ADD_FAILURE() << "accepted key '" << c.key << "'";
    } catch (const ERunAppException& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(r->getenvironment(), (TRunAppEnvironment{{"KEPT", "1"}}));
  }
}

TEST(RunApp, KillEndsTheChildWithTheCodeAndReapsIt) {
  auto sink = std::make_shared<RecordingSink>();
  auto r = new_run_app("sh -c \"echo $$; exec sleep 60\"");
  r->Setline_split(true);
  r->register_sink(sink);
  EXPECT_FALSE(r->kill(7));  // not running yet
  ASSERT_TRUE(r->run(true));
  std::string pid_text = sink->first_line();
  ASSERT_FALSE(pid_text.empty());
  int pid = std::stoi(pid_text);
  EXPECT_TRUE(r->run(true));  // already running: accepted, nothing new
  // Configuration is fixed while it runs.
  r->Setcommand_line("other");
  r->Setline_split(false);
  EXPECT_EQ(r->Getcommand_line(), "sh -c \"echo $$; exec sleep 60\"");
  EXPECT_TRUE(r->Getline_split());

  ASSERT_TRUE(r->kill(7));
  ASSERT_TRUE(sink->wait_finished());
  EXPECT_TRUE(r->getkilled());
  EXPECT_EQ(r->getexit_code(), 7u);
  EXPECT_EQ(r->getstate(), ERunAppState::runapp_terminated);
  EXPECT_EQ(process_state(pid), "");  // reaped, no zombie left
  EXPECT_FALSE(r->kill(7));
}

TEST(RunApp, DeadlineKillsASynchronousRun) {
  auto r = new_run_app("sleep 60");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(r->run(false, 50));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(r->getkilled());
  EXPECT_EQ(r->getexit_code(), ERROR_TIMEOUT);
}

// True once a process whose parent is parent_pid runs the named program.
bool has_child_named(int parent_pid, const std::string& name) {
  for (const auto& [pid, exe] : process_list()) {
    if (exe != name) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent_pid) return true;
  }
  return false;
}

TEST(RunApp, InterruptReachesTheProcessGroup) {
  // The shell's child sleeps in the same group; both end on the interrupt
  // (once the shell has started its child, so that the shell reacts to it).
  auto sink = std::make_shared<RecordingSink>();
  auto r = new_run_app("sh -c \"echo $$; sleep 60; exit 0\"");
  r->Setline_split(true);
  r->register_sink(sink);
  EXPECT_FALSE(r->GenerateCtrlC());
  ASSERT_TRUE(r->run(true));
  std::string pid_text = sink->first_line();
  ASSERT_FALSE(pid_text.empty());
  int shell = std::stoi(pid_text);
  ASSERT_TRUE(wait_until([&] { return has_child_named(shell, "sleep"); }));
  EXPECT_TRUE(r->GenerateCtrlC());
  ASSERT_TRUE(wait_until([&] { return r->getis_finished(); }));
  EXPECT_FALSE(r->getkilled());
  EXPECT_NE(r->getexit_code(), 0u);

  auto b = new_run_app("sleep 60");
  ASSERT_TRUE(b->run(true));
  ASSERT_TRUE(wait_until([&] { return b->getis_running(); }));
  EXPECT_TRUE(b->GenerateCtrlBreak());
  ASSERT_TRUE(wait_until([&] { return b->getis_finished(); }));
  EXPECT_NE(b->getexit_code(), 0u);
}

TEST(RunApp, StandardInputReachesTheChild) {
  auto r = new_run_app("head -n 1");
  EXPECT_FALSE(r->write_stdin("early\n"));
  ASSERT_TRUE(r->run(true));
  ASSERT_TRUE(wait_until([&] { return r->getis_running(); }));
  EXPECT_TRUE(r->write_stdin("hello\n"));
  ASSERT_TRUE(wait_until([&] { return r->getis_finished(); }));
  EXPECT_EQ(joined(r->getstdout_rec()), "hello\n");
  EXPECT_FALSE(r->write_stdin("late\n"));
}

TEST(RunApp, AFinalLineWithoutTerminatorSurvivesAGrandchildHoldingTheOutput) {
  // The background sleep keeps the output open after the shell has ended; the
  // run still ends with the shell and delivers its last partial line.
  auto r = new_run_app("sh -c \"sleep 5 & printf tail\"");
  r->Setline_split(true);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(r->run(false));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(r->getstdout_rec(), (std::vector<std::string>{"tail"}));
}

class FakeOperation final : public IRemoteOperationPerformer {
 public:
  std::string source() const override { return src; }
  void set_source(const std::string& v) override { src = v; }
  std::string target() const override { return tgt; }
  void set_target(const std::string& v) override { tgt = v; }
  void set_pausable(bool v) override { pausable = v; }
  void set_cancelable(bool v) override { cancelable = v; }
  std::string Getparams(const std::string& name) const override {
    return name == "current_directory" ? dir : std::string();
  }
  std::atomic<int32_t>* cancel_ptr() override { return &cancel; }
  bool start_op(int64_t, int64_t) override {
    std::lock_guard<std::mutex> guard(m);
    return !started++;
  }
  void set_cur_value(int64_t) override {}
  void set_progress(int64_t p, int64_t lo, int64_t hi) override {
    std::lock_guard<std::mutex> guard(m);
    progress.push_back({p, lo, hi});
  }
  bool wait_paused(uint32_t) override { return false; }
  bool user_cancelled() const override { return cancel.load() != 0; }
  bool stop_op(uint32_t code) override {
    std::lock_guard<std::mutex> guard(m);
    stopped_with = static_cast<int64_t>(code);
    return true;
  }
  std::mutex m;
  std::string src, tgt, dir;
  bool pausable = true, cancelable = false;
  std::atomic<int32_t> cancel{0};
  int started = 0;
  int64_t stopped_with = -1;
  std::vector<std::array<int64_t, 3>> progress;
};

TEST(RunApp, RemoteOperationGetsCommandProgressAndEnd) {
  auto op = std::make_shared<FakeOperation>();
  op->src = "sh -c \"printf 'x45.5%%'; sleep 0.1; printf ' 100%%'; pwd\"";
  op->dir = "/";
  auto r = new_run_app("");
  r->register_sink(op);
  EXPECT_FALSE(op->pausable);
  EXPECT_TRUE(op->cancelable);
  EXPECT_EQ(r->Getcommand_line(), op->src);
  EXPECT_EQ(r->Getdefault_dir(), "/");
  EXPECT_TRUE(r->run(false));
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> guard(op->m);
    return op->stopped_with >= 0;
  }));
  EXPECT_EQ(op->started, 1);
  EXPECT_EQ(op->stopped_with, 0);
  ASSERT_GE(op->progress.size(), 2u);
  EXPECT_EQ(op->progress[0], (std::array<int64_t, 3>{4550, 0, 10000}));
  EXPECT_EQ(op->progress[1], (std::array<int64_t, 3>{10000, 0, 10000}));
  EXPECT_NE(joined(r->getstdout_rec()).find("/\n"), std::string::npos);
}

TEST(RunApp, RemoteCancelKillsTheChild) {
  auto op = std::make_shared<FakeOperation>();
  auto r = new_run_app("sleep 60");
  r->register_sink(op);
  ASSERT_TRUE(r->run(true));
  ASSERT_TRUE(wait_until([&] { return r->getis_running(); }));
  op->cancel = 1;
  ASSERT_TRUE(wait_until([&] { return r->getis_finished(); }));
  EXPECT_TRUE(r->getkilled());
}

}  // namespace
}  // namespace qel
