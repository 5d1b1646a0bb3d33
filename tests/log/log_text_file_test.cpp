#include "log/log_text_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/rtl_stream.h"
#include "log/log_engine.h"
#include "log/log_group.h"
#include "log/log_objects.h"
#include "log_test_fakes.h"

extern char** environ;

namespace qel {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TMemoryStream stream_of(const std::string& bytes) {
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s.SetPosition(0);
  return s;
}

class LogTextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qel_textlog_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    root_ = test::quiet_root();
  }
  void TearDown() override {
    root_->clear();
    fs::remove_all(dir_);
  }
  // A dispatcher on "main.log" in the test folder, events of root_ only.
  std::shared_ptr<TLogDispatcherLegacyLogFile> dispatcher(std::string_view tpl = "{time} {type}", bool utf8 = true) {
    return TLogDispatcherLegacyLogFile::Create((dir_ / "main.log").string(), tpl, false, utf8, nullptr);
  }
  // Delivers the event and waits for it to be written.
  static void deliver(const std::shared_ptr<TLogDispatcherLegacyLogFile>& d, const ILogEventRef& e) {
    ASSERT_TRUE(d->push_event(e));
    d->flush();
  }

  fs::path dir_;
  std::shared_ptr<TLogRoot> root_;
};

TEST_F(LogTextFileTest, ANewFileStartsWithTheMarkAndTheHeaderBlock) {
  auto d = dispatcher();
  ILogEventRef e;
  root_->AddLog(e, LK_INFO, "hello", "");
  deliver(d, e);
  d->shutdown(true, false);
  const std::string text = read_file(dir_ / "main.log");
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  std::vector<std::string> lines;
  std::istringstream in(text.substr(3));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::vector<std::string> keys = {":qellog_version=3", ":std_log=", ":library=false", ":app_name=",
                                         ":app_version=", ":app_platform=linux", ":app_architecture=",
                                         ":most_recent=last", ":event_header={time} {type}",
                                         ":LongDateFormat=yyyy-mm-dd", ":ShortDateFormat=dd mmm",
                                         ":LongTimeFormat=hh:nn:ss.zzz", ":ShortTimeFormat=hh:nn:ss",
                                         ":status=started", ":group_indent=4", ""};
  ASSERT_GE(lines.size(), keys.size() + 1);
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(lines[i].rfind(keys[i], 0), 0u) << lines[i];
  EXPECT_EQ(lines[1], ":std_log=" + (dir_ / "main.log").string());
  // The event: twelve-character time, space, kind padded to twelve, one level of indentation.
  // Events of the root are one level deep: four spaces.
  EXPECT_EQ(lines[keys.size()].substr(12), " Info            hello");
  EXPECT_TRUE(d->used_filelist(lines));
  EXPECT_EQ(lines.back(), (dir_ / "main.log").string());
  if (std::system("command -v iconv >/dev/null 2>&1") == 0) {
    const std::string cmd = "iconv -f UTF-8 -t UTF-8 '" + (dir_ / "main.log").string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
}

TEST_F(LogTextFileTest, BlocksAreRewrittenInPlaceByUid) {
  auto d = dispatcher();
  ILogEventRef first, second, third;
  root_->AddLog(first, LK_INFO, "first", "");
  root_->AddLog(second, LK_WARNING, "second", "");
  root_->AddLog(third, LK_ERROR, "third", "");
  deliver(d, first);
  deliver(d, second);
  deliver(d, third);
  const std::string before = read_file(dir_ / "main.log");

  deliver(d, second);  // unchanged: not a byte moves
  EXPECT_EQ(read_file(dir_ / "main.log"), before);

  second->AddLogText("second, more");
  deliver(d, second);
  const std::string grown = read_file(dir_ / "main.log");
  const std::string added = std::string(12 + 1 + 12 + 4, ' ') + "second, more\n";
  EXPECT_EQ(grown.size(), before.size() + added.size());
  EXPECT_NE(grown.find("second\n" + added), std::string::npos);

  // The block after it moved and can still be rewritten.
  third->AddLogText("third, more");
  deliver(d, third);
  first->AddLogText("first, more");
  deliver(d, first);
  d->shutdown(true, false);

  auto loaded = TLogGroup::Create("x");
  auto s = stream_of(read_file(dir_ / "main.log"));
  ASSERT_TRUE(loaded->LoadFromText(s, "main"));
  const auto children = loaded->child_list();
  ASSERT_EQ(children.size(), 3u);
  const std::vector<Tlog_kind> kinds = {LK_INFO, LK_WARNING, LK_ERROR};
  const std::vector<std::string> texts = {"first\nfirst, more", "second\nsecond, more", "third\nthird, more"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(children[i]->log_type(), kinds[i]);
    EXPECT_EQ(children[i]->text(), texts[i]);
  }
  EXPECT_EQ(loaded->group_id(), "main");
  loaded->clear();
}

TEST_F(LogTextFileTest, LayoutOfEmptyMultiLineAndNestedEvents) {
  auto d = dispatcher("{type}");
  auto bare = TLogEvent::CreateOrphan(LK_INFO);
  deliver(d, bare);
  auto group = root_->new_group("sub");
  ILogEventRef multi;
  group->AddLog(multi, LK_HINT, "one", "");
  multi->AddLogText("two");
  deliver(d, multi);
  d->shutdown(true, false);
  const std::string text = read_file(dir_ / "main.log");
  const size_t body = text.find("\n\n") + 2;
  // "Info" padded to twelve; the event two levels deep (root, group) indented
  // by eight; its second line starts under its first.
  EXPECT_EQ(text.substr(body), "Info        \nHint                one\n                    two\n");
}

TEST_F(LogTextFileTest, AnExistingFileGetsBlocksAtItsEndAndNoSecondHeader) {
  {
    std::ofstream out(dir_ / "main.log", std::ios::binary);
    out << "older content\n";
  }
  auto d = dispatcher("{type}");
  ILogEventRef e;
  root_->AddLog(e, LK_INFO, "new", "");
  deliver(d, e);
  d->shutdown(true, false);
  EXPECT_EQ(read_file(dir_ / "main.log"), "older content\nInfo            new\n");
}

TEST_F(LogTextFileTest, AFileChangedFromOutsideIsNeverWrittenPastItsEnd) {
  auto d = dispatcher("{type}");
  ILogEventRef a, b;
  root_->AddLog(a, LK_INFO, "a", "");
  root_->AddLog(b, LK_INFO, "b", "");
  deliver(d, a);
  deliver(d, b);
  fs::resize_file(dir_ / "main.log", 10);  // truncated by someone else
  b->AddLogText("b2");
  deliver(d, b);
  d->shutdown(true, false);
  const std::string text = read_file(dir_ / "main.log");
  const std::string block = "Info            b\n                b2\n";
  EXPECT_EQ(text.size(), 10u + block.size());
  EXPECT_EQ(text.substr(10), block);
}

TEST_F(LogTextFileTest, Utf16FilesCarryTheirMarkAndLoadBack) {
  auto d = dispatcher("{type}", false);
  ILogEventRef e;
  root_->AddLog(e, LK_ERROR, "caf\xC3\xA9", "");
  deliver(d, e);
  d->shutdown(true, false);
  const std::string bytes = read_file(dir_ / "main.log");
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFE:\0", 4));
  auto loaded = TLogGroup::Create("x");
  auto s = stream_of(bytes);
  ASSERT_TRUE(loaded->LoadFromText(s, "u16"));
  ASSERT_EQ(loaded->child_count(), 1);
  EXPECT_EQ(loaded->getchild(0)->text(), "caf\xC3\xA9");
  EXPECT_EQ(loaded->getchild(0)->log_type(), LK_ERROR);
  loaded->clear();
}

// --- re-delivery cost and layout ----------------------------------------------------

// The events of a test, each delivered once, with their texts.
std::vector<ILogEventRef> fill_log(const std::shared_ptr<TLogDispatcherLegacyLogFile>& d, const ILogGroupRef& root,
                                   int count) {
  std::vector<ILogEventRef> events;
  for (int i = 0; i < count; ++i) {
    ILogEventRef e;
    root->AddLog(e, i % 4 == 0 ? LK_WARNING : LK_INFO, "event " + std::to_string(i), "");
    if (i % 7 == 0) e->AddLogText("detail of " + std::to_string(i));
    EXPECT_TRUE(d->push_event(e));
    events.push_back(e);
  }
  d->flush();
  return events;
}

void deliver_and_wait(const std::shared_ptr<TLogDispatcherLegacyLogFile>& d, const ILogEventRef& e) {
  ASSERT_TRUE(d->push_event(e));
  d->flush();
}

// Loads the file and answers each first line with the lines under it; fails
// when an event is there twice.
std::map<std::string, std::vector<std::string>> events_in_file(const std::string& bytes) {
  std::map<std::string, std::vector<std::string>> out;
  auto loaded = TLogGroup::Create("x");
  auto s = stream_of(bytes);
  EXPECT_TRUE(loaded->LoadFromText(s, "main"));
  for (const auto& e : loaded->child_list()) {
    std::vector<std::string> lines;
    for (const auto& t : e->text_list()) lines.push_back(t->text());
    if (lines.empty()) continue;
    EXPECT_EQ(out.count(lines.front()), 0u) << "twice: " << lines.front();
    out[lines.front()] = lines;
  }
  loaded->clear();
  return out;
}

// Every page of the file ends with a line end: no block that fits in a page
// is cut by a page boundary.
void expect_pages_end_lines(const std::string& bytes) {
  for (size_t end = 4096; end < bytes.size(); end += 4096) EXPECT_EQ(bytes[end - 1], '\n') << "page ending at " << end;
}

TEST_F(LogTextFileTest, ARedeliveredEventRewritesOnlyItsOwnPage) {
  auto d = dispatcher();
  const std::vector<ILogEventRef> events = fill_log(d, root_, 2000);
  const fs::path file = dir_ / "main.log";
  const std::string before = read_file(file);
  ASSERT_GT(before.size(), 80000u);
  expect_pages_end_lines(before);
  struct stat st_before {};
  ASSERT_EQ(::stat(file.c_str(), &st_before), 0);

  // An early event gains a line, a repeat count and loses its text: each time
  // only the page that holds it changes, and the file is the same file.
  const ILogEventRef& early = events[10];
  const size_t page = before.find("event 10\n") / 4096;
  early->AddLogText("a result line");
  deliver(d, early);
  early->set_repeat_duration(12, 3.0 / 86400.0);
  deliver(d, early);
  const std::string after = read_file(file);
  ASSERT_EQ(after.size(), before.size());
  for (size_t p = 0; p * 4096 < before.size(); ++p) {
    if (p == page) continue;
    EXPECT_EQ(after.compare(p * 4096, 4096, before, p * 4096, 4096), 0) << "page " << p << " changed";
  }
  struct stat st_after {};
  ASSERT_EQ(::stat(file.c_str(), &st_after), 0);
  EXPECT_EQ(st_after.st_ino, st_before.st_ino);
  expect_pages_end_lines(after);

  auto in_file = events_in_file(after);
  EXPECT_EQ(in_file.size(), events.size());
  EXPECT_EQ(in_file["event 10"], (std::vector<std::string>{"event 10", "a result line"}));
  EXPECT_EQ(in_file["event 11"], (std::vector<std::string>{"event 11"}));
  EXPECT_EQ(in_file["event 14"], (std::vector<std::string>{"event 14", "detail of 14"}));
  d->shutdown(true, false);
}

TEST_F(LogTextFileTest, ABlockThatOutgrowsItsPageStillLandsOnceAndInOrder) {
  for (const bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "UTF-16");
    fs::remove(dir_ / "main.log");
    auto d = dispatcher("{time} {type}", utf8);
    const std::vector<ILogEventRef> events = fill_log(d, root_, 600);
    // Grows far past what its page can take (the file is rewritten once and
    // the block gets room of its own), then shrinks back to one line.
    const ILogEventRef& early = events[3];
    for (int line = 0; line < 60; ++line) {
      early->AddLogText("growing line " + std::to_string(line) + std::string(40, '.'));
      deliver(d, early);
    }
    const std::string grown = read_file(dir_ / "main.log");
    auto in_file = events_in_file(grown);
    EXPECT_EQ(in_file.size(), events.size());
    EXPECT_EQ(in_file["event 3"].size(), 61u);
    std::dynamic_pointer_cast<TLogEvent>(early)->set_text("short");
    deliver(d, early);
    in_file = events_in_file(read_file(dir_ / "main.log"));
    EXPECT_EQ(in_file.size(), events.size());
    EXPECT_EQ(in_file["short"], std::vector<std::string>{"short"});
    // Still in delivery order.
    auto loaded = TLogGroup::Create("x");
    auto s = stream_of(read_file(dir_ / "main.log"));
    ASSERT_TRUE(loaded->LoadFromText(s, "main"));
    const auto children = loaded->child_list();
    ASSERT_EQ(children.size(), events.size());
    EXPECT_EQ(children[2]->text(), "event 2");
    EXPECT_EQ(children[3]->text(), "short");
    EXPECT_EQ(children[4]->text(), "event 4");
    loaded->clear();
    // Once no block is larger than a page, no page boundary cuts one.
    if (utf8) expect_pages_end_lines(read_file(dir_ / "main.log"));
    d->shutdown(true, false);
  }
}

// The child side of the full-disk test: the log lives on a tmpfs of 192 KiB
// mounted in a mount namespace of the child's own, filled until a copy of the
// log no longer fits beside it.
TEST(LogTextFileFullDiskChild, KeepsTakingEvents) {
  const char* dir = std::getenv("QEL_LOG_FULL_DISK_DIR");
  if (!dir) GTEST_SKIP() << "runs only as the child of the full-disk test";
  if (::unshare(CLONE_NEWNS) != 0) {
    // Without the right to mount here, a user namespace of our own gives it;
    // the user stays who it is (mapped to root inside).
    const std::string uid_map = "0 " + std::to_string(::getuid()) + " 1";
    const std::string gid_map = "0 " + std::to_string(::getgid()) + " 1";
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(77);
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << uid_map;
    std::ofstream("/proc/self/gid_map") << gid_map;
  }
  ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  if (::mount("tmpfs", dir, "tmpfs", 0, "size=192k") != 0) _exit(77);
  const std::string file = std::string(dir) + "/main.log";
  auto root = test::quiet_root();
  auto d = TLogDispatcherLegacyLogFile::Create(file, "{time} {type}", false, true, nullptr);
  std::vector<ILogEventRef> events = fill_log(d, root, 2600);
  const auto log_size = static_cast<uint64_t>(fs::file_size(file));
  const fs::space_info space = fs::space(dir);
  ASSERT_LT(space.available, log_size) << "a copy of the log must not fit";
  // Re-deliveries that grow inside their page, and one that outgrows it (its
  // page's room is not enough; no copy fits, so the rest moves in place).
  for (int i : {5, 400, 900, 2500}) {
    events[static_cast<size_t>(i)]->AddLogText("result of " + std::to_string(i));
    deliver_and_wait(d, events[static_cast<size_t>(i)]);
  }
  for (int line = 0; line < 30; ++line) events[20]->AddLogText("more of 20, line " + std::to_string(line));
  deliver_and_wait(d, events[20]);
  // New events while they fit.
  const uint64_t room = fs::space(dir).available;
  int added = 0;
  for (uint64_t used = 0; used + 8192 < room; used += 40, ++added) {
    ILogEventRef e;
    root->AddLog(e, LK_INFO, "late " + std::to_string(added), "");
    ASSERT_TRUE(d->push_event(e));
    events.push_back(e);
  }
  d->flush();
  EXPECT_FALSE(fs::exists(file + ".rewrite"));
  auto in_file = events_in_file(read_file(file));
  EXPECT_EQ(in_file.size(), events.size());
  EXPECT_EQ(in_file["event 5"], (std::vector<std::string>{"event 5", "result of 5"}));
  EXPECT_EQ(in_file["event 2500"], (std::vector<std::string>{"event 2500", "result of 2500"}));
  EXPECT_EQ(in_file["event 20"].size(), 31u);
  EXPECT_EQ(in_file.count("late " + std::to_string(added - 1)), 1u);
  d->shutdown(true, false);
  root->clear();
}

TEST(LogTextFileFullDisk, ALogOnANearlyFullFileSystemKeepsTakingEvents) {
  if (std::getenv("QEL_LOG_FULL_DISK_DIR")) GTEST_SKIP() << "already the child run";
  const fs::path dir = fs::temp_directory_path() / ("qel_fulldisk_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=LogTextFileFullDiskChild.KeepsTakingEvents";
  std::vector<char*> argv = {exe.data(), filter.data(), nullptr};
  std::vector<std::string> env_text = {"QEL_LOG_FULL_DISK_DIR=" + dir.string()};
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  fs::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace with a small tmpfs here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child run failed; run it alone to see why";
}

TEST(LogTextFileName, TheTimeStampGoesBeforeTheExtension) {
  const TDateTime when = EncodeDateTime(2026, 12, 16, 14, 30, 5, 42);
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"/var/log/main.log", "/var/log/main.20261216.143005.042.log"},
      {"/var/log/main", "/var/log/main.20261216.143005.042"},
      {"/var/log.d/main", "/var/log.d/main.20261216.143005.042"},
      {"/a/ZevazevodIDI 7_mainlog.log", "/a/ZevazevodIDI 7_mainlog.20261216.143005.042.log"},
  };
  for (const auto& c : cases) EXPECT_EQ(TLogDispatcherLegacyLogFile::timestamped_name(c.in, when), c.out);
}

// --- reading text logs -----------------------------------------------------------------

std::string text_log(std::string_view extra_header, std::string_view body) {
  return std::string("\xEF\xBB\xBF") + ":qellog_version=3\n" + std::string(extra_header) + "\n" + std::string(body);
}

TEST(LogTextLoad, KindsAndOrderFromTheColumns) {
  struct Case {
    std::string header, body;
    std::vector<Tlog_kind> kinds;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {":std_log=x.log\n:event_header={type}\n", "Info        a\n            b\nError       c\n",
       {LK_INFO, LK_ERROR}, {"a\nb", "c"}},
      {":std_log=x.log\n:event_header={type}\n", "            a\n", {LK_DECORATION}, {"a"}},
      {":std_log=x.log\n:event_header=\n", "a\nb\n", {LK_DEBUG, LK_DEBUG}, {"a", "b"}},
      {":STD_LOG='it''s.log'\n:most_recent=first\n:event_header={type}\n",
       "Info        newest\nWarning     older\n            line\nError       oldest\n",
       {LK_ERROR, LK_WARNING, LK_INFO}, {"oldest", "older\nline", "newest"}},
  };
  for (const auto& c : cases) {
    auto g = TLogGroup::Create("x");
    auto s = stream_of(text_log(c.header, c.body));
    ASSERT_TRUE(g->LoadFromText(s, "n")) << c.body;
    const auto children = g->child_list();
    ASSERT_EQ(children.size(), c.kinds.size()) << c.body;
    for (size_t i = 0; i < children.size(); ++i) {
      EXPECT_EQ(children[i]->log_type(), c.kinds[i]) << c.body;
      EXPECT_EQ(children[i]->text(), c.texts[i]) << c.body;
    }
    g->clear();
  }
}

TEST(LogTextLoad, TimesComeFromTheFileNameAndTheTimeColumn) {
  auto g = TLogGroup::Create("x");
  auto s = stream_of(text_log(":std_log=/l/main.20261216.143005.042.log\n:event_header={type}\n",
                              "Info        a\nInfo        b\n"));
  ASSERT_TRUE(g->LoadFromText(s, "n"));
  ASSERT_EQ(g->child_count(), 2);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", g->getchild(0)->when()), "2026-12-16 14:30:05.043");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", g->getchild(1)->when()), "2026-12-16 14:30:05.044");
  g->clear();

  auto h = TLogGroup::Create("y");
  auto t = stream_of(text_log(
      ":std_log=/l/main.20261216.235959.000.log\n:LongTimeFormat=hh:nn:ss.zzz\n:event_header={time} {type}\n",
      "00:00:01.250 Info        after midnight\n"));
  ASSERT_TRUE(h->LoadFromText(t, "n"));
  ASSERT_EQ(h->child_count(), 1);
  // The time column replaces the time of day only.
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", h->getchild(0)->when()), "2026-12-16 00:00:01.250");
  h->clear();
}

TEST(LogTextLoad, GroupsNestByIndentationAndRepeatsAreRead) {
  auto g = TLogGroup::Create("x");
  auto s = stream_of(text_log(":std_log=x.log\n:event_header={type}\n:group_indent=2\n",
                              "Group         batch\n"
                              "Info            inside\n"
                              "                ^^^Repeated 5 time(s) in 2 second(s)\n"
                              "Info          outside\n"));
  ASSERT_TRUE(g->LoadFromText(s, "n"));
  ASSERT_EQ(g->child_count(), 2);
  auto batch = std::dynamic_pointer_cast<ILogGroup>(g->getchild(0));
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->text(), "batch");
  ASSERT_EQ(batch->child_count(), 1);
  EXPECT_EQ(batch->getchild(0)->text(), "inside");
  EXPECT_EQ(batch->getchild(0)->repeat_count(), 5u);
  EXPECT_EQ(g->getchild(1)->text(), "outside");
  g->clear();
}

// 100,000 nested "Group" lines (an indent of 0 nests every one in the one
// before): the reading ends at the deepest nesting a log may have, keeping
// what came before, and the tree comes apart again.
TEST(LogTextLoad, NestingDeeperThanAnyLogEndsTheReadingThere) {
  std::string body;
  for (int i = 0; i < 100000; ++i) body += "Group       g" + std::to_string(i) + "\n";
  auto g = TLogGroup::Create("x");
  auto s = stream_of(text_log(":std_log=x.log\n:event_header={type}\n:group_indent=0\n", body));
  ASSERT_TRUE(g->LoadFromText(s, "deep"));
  int depth = 0;
  ILogGroupRef tip = g;
  while (tip->group_count() > 0) {
    ASSERT_EQ(tip->group_count(), 1);
    tip = tip->getgroup(0);
    ++depth;
  }
  EXPECT_EQ(depth, kLogMaxLoadedDepth);
  EXPECT_EQ(tip->text(), "g" + std::to_string(kLogMaxLoadedDepth - 1));
  tip.reset();
  g->clear();

  // Up to that nesting, with indentation, everything is read.
  std::string nested;
  for (int i = 0; i < kLogMaxLoadedDepth; ++i) nested += "Group       " + std::string(i + 1, ' ') + "n\n";
  nested += "Info        " + std::string(kLogMaxLoadedDepth + 1, ' ') + "inside\n";
  auto h = TLogGroup::Create("y");
  auto t = stream_of(text_log(":std_log=x.log\n:event_header={type}\n:group_indent=1\n", nested));
  ASSERT_TRUE(h->LoadFromText(t, "nested"));
  tip = h;
  for (int i = 0; i < kLogMaxLoadedDepth; ++i) {
    ASSERT_EQ(tip->group_count(), 1) << i;
    tip = tip->getgroup(0);
  }
  ASSERT_EQ(tip->child_count(), 1);
  EXPECT_EQ(tip->getchild(0)->text(), "inside");
  tip.reset();
  h->clear();
}

TEST(LogTextLoad, AStreamWithoutLogNameIsNotATextLog) {
  auto g = TLogGroup::Create("x");
  auto s = stream_of(text_log(":event_header={type}\n", "Info        a\n"));
  EXPECT_FALSE(g->LoadFromText(s, "n"));
  EXPECT_EQ(g->child_count(), 0);
  EXPECT_EQ(g->group_id(), "x");
}

// --- crash safety ------------------------------------------------------------------------

// The child side of the crash test: logs into a file and reports on fd 3 the
// first line and line count of each event as soon as its delivery returned.
class ReportingDispatcher : public TLogDispatcherLegacyLogFile {
 public:
  ReportingDispatcher(const std::string& file, int fd)
      : TLogDispatcherLegacyLogFile(file, "{time} {type}", false, true, nullptr), fd_(fd) {}

 protected:
  void do_dispatch(const ILogEventRef& evt) override {
    // Counted before the write: the logging thread may add lines while the
    // writer works, and those are only promised once their own commit is written.
    const auto texts = evt->text_list();
    TLogDispatcherLegacyLogFile::do_dispatch(evt);
    if (texts.empty()) return;
    const std::string line = texts.front()->text() + "\t" + std::to_string(texts.size()) + "\n";
    if (::write(fd_, line.data(), line.size()) < 0) std::abort();
  }

 private:
  int fd_;
};

TEST(LogTextFileCrashChild, LogsUntilKilled) {
  const char* file = std::getenv("QEL_LOG_CRASH_FILE");
  if (!file) GTEST_SKIP() << "runs only as the child of the crash test";
  auto root = test::quiet_root();
  auto d = std::make_shared<ReportingDispatcher>(file, 3);
  log_register_dispatcher(d);
  root->start();
  ILogGroupRef batch;
  std::vector<ILogEventRef> recent;
  for (int i = 0; i < 10000; ++i) {
    if (i % 500 == 0) {
      if (batch) batch->stop();
      batch = root->new_group("");
      batch->AddLogText("batch " + std::to_string(i / 500));
      batch->start();
    }
    ILogEventRef e;
    batch->AddLog(e, i % 3 == 0 ? LK_WARNING : LK_INFO, "event #" + std::to_string(i), "");
    e->commit();
    recent.push_back(e);
    if (i == 20) {
      // A large event early in the file: every rewrite in front of it has to
      // move at least this much, which makes a rewrite a long stretch of the
      // child's time and a likely place for the kill to land.
      ILogEventRef filler;
      batch->AddLog(filler, LK_INFO, "filler", "");
      for (int line = 0; line < 4000; ++line) filler->AddLogText(std::string(100, 'f'));
      filler->commit();
    }
    // Every tenth step an earlier event anywhere in the file grows by a line
    // and is rewritten; every fortieth one of those in front of the filler.
    if (i % 10 == 9) {
      const size_t pick = i % 40 == 39 ? static_cast<size_t>(i) % 20 : (static_cast<size_t>(i) * 7919u) % recent.size();
      const ILogEventRef& older = recent[pick];
      older->AddLogText("result of " + older->text_list().front()->text());
      older->commit();
    }
    if (i % 200 == 0) d->flush();  // keep the writer close behind
  }
  d->flush();
  if (::write(3, "done\n", 5) < 0) std::abort();
  ::pause();
}

TEST(LogTextFileCrash, EveryDeliveredEventSurvivesAKillAtARandomMoment) {
  const fs::path dir = fs::temp_directory_path() / ("qel_crashlog_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string file = (dir / "crash.log").string();

  std::random_device rd;
  const unsigned seed = rd();
  std::mt19937 rng(seed);
  const int kill_after = std::uniform_int_distribution<int>(1, 12000)(rng);
  const int pause_us = std::uniform_int_distribution<int>(0, 1000)(rng);
  SCOPED_TRACE("seed " + std::to_string(seed) + ", kill " + std::to_string(pause_us) + " us after " +
               std::to_string(kill_after) + " reports");

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);  // before the dup: the read end may be fd 3
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=LogTextFileCrashChild.LogsUntilKilled";
  std::vector<char*> argv = {exe.data(), filter.data(), nullptr};
  std::vector<std::string> env_text = {"QEL_LOG_CRASH_FILE=" + file};
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);

  std::map<std::string, size_t> delivered;  // first line -> most lines seen delivered
  std::string pending;
  int reports = 0;
  bool killed = false;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      const size_t tab = line.find('\t');
      if (tab != std::string::npos) {
        auto& count = delivered[line.substr(0, tab)];
        count = std::max<size_t>(count, std::stoul(line.substr(tab + 1)));
      }
      ++reports;
      if (!killed && (reports >= kill_after || line == "done")) {
        // A random pause first, so the kill lands anywhere in the child's
        // work rather than right after a report.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(pause_us);
        while (std::chrono::steady_clock::now() < until) {
        }
        ::kill(pid, SIGKILL);
        killed = true;
      }
    }
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_FALSE(delivered.empty());

  const std::string bytes = read_file(file);
  ASSERT_EQ(bytes.rfind("\xEF\xBB\xBF:qellog_version=3\n", 0), 0u);
  auto loaded = TLogGroup::Create("x");
  auto s = stream_of(bytes);
  ASSERT_TRUE(loaded->LoadFromText(s, "crash"));
  std::map<std::string, size_t> in_file;
  std::vector<ILogEventRef> pending_events = loaded->child_list();
  while (!pending_events.empty()) {
    const ILogEventRef e = pending_events.back();
    pending_events.pop_back();
    const auto texts = e->text_list();
    if (!texts.empty()) {
      const std::string first = texts.front()->text();
      EXPECT_EQ(in_file.count(first), 0u) << "twice in the file: " << first;
      in_file[first] = texts.size();
    }
    if (auto g = std::dynamic_pointer_cast<ILogGroup>(e)) {
      for (const auto& c : g->child_list()) pending_events.push_back(c);
    }
  }
  for (const auto& [first, lines] : delivered) {
    auto it = in_file.find(first);
    ASSERT_NE(it, in_file.end()) << "delivered but missing: " << first;
    EXPECT_GE(it->second, lines) << first;
  }
  loaded->clear();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qel
