#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <memory>

#include "log_test_fakes.h"
#include "platform/win_errors.h"
#include "support/ffmpeg_tool_runner.h"

namespace qel {
namespace {

std::vector<std::string> texts_of(const ILogEventRef& e) {
  std::vector<std::string> out;
  for (const auto& t : e->text_list()) out.push_back(t->text());
  return out;
}

TEST(LogSysInfo, CommandLineMasksHiddenAndCredentialArguments) {
  auto e = TLogEvent::CreateOrphan(LK_INFO);
  e->add_commandline_args({"/opt/app/zevazevodidi", "/user=x", "/file=y", "--Password=hunter2"}, "User");
  EXPECT_EQ(texts_of(e), (std::vector<std::string>{"Command line: 3 parameter(s)",
                                                   "Arg #00: \"/opt/app/zevazevodidi\"", "Arg #01: ********",
                                                   "Arg #02: \"/file=y\"", "Arg #03: ********"}));
  auto bare = TLogEvent::CreateOrphan(LK_INFO);
  bare->add_commandline_args({"/opt/app/zevazevodidi"}, "");
  EXPECT_EQ(texts_of(bare), (std::vector<std::string>{"Command line: 0 parameter(s)",
                                                      "Arg #00: \"/opt/app/zevazevodidi\""}));
  auto own = TLogEvent::CreateOrphan(LK_INFO);
  own->add_commandline("");
  EXPECT_GE(own->text_list_count(), 2u) << "this test program's own command line";
}

TEST(LogSysInfo, CpuLineNamesTheModelLscpuReports) {
  auto e = TLogEvent::CreateOrphan(LK_INFO);
  e->add_cpu();
  ASSERT_EQ(e->text_list_count(), 2u);
  EXPECT_EQ(e->text_list()[1]->text().rfind("Supported instruction set: ", 0), 0u);
  const std::string lscpu = test::run_shell("LC_ALL=C lscpu 2>/dev/null | sed -n 's/^Model name: *//p'");
  if (lscpu.empty()) GTEST_SKIP() << "lscpu not available";
  std::string model = lscpu.substr(0, lscpu.find('\n'));
  EXPECT_NE(e->text_list()[0]->text().find("Processor " + model + " with "), std::string::npos)
      << e->text_list()[0]->text() << " / " << model;
}

TEST(LogSysInfo, MemoryLinesAndMarks) {
  const struct {
    uint64_t total;
    ECheckValue mark;
  } table[] = {{uint64_t{3} << 29, cv_thumb_down}, {uint64_t{16} << 30, cv_thumb_up}, {uint64_t{4} << 30, cv_nothing}};
  for (const auto& row : table) {
    TSystemMemoryStatus m;
    m.total_physical = row.total;
    m.available_physical = row.total / 2;
    m.memory_load_percent = 50;
    auto e = TLogEvent::CreateOrphan(LK_INFO);
    e->add_memory_status(m);
    ASSERT_EQ(e->text_list_count(), 7u);
    EXPECT_EQ(e->text_list()[0]->checked(), row.mark) << row.total;
    EXPECT_EQ(e->text_list()[2]->text(), "Memory Load  : 50%");
  }
  TSystemMemoryStatus parsed;
  ASSERT_TRUE(parse_system_memory_status(
      "MemTotal:        8000 kB\nMemFree:   100 kB\nMemAvailable:    2000 kB\nCommitLimit: 5000 kB\n"
      "Committed_AS: 1000 kB\n",
      "Name: x\nVmSize:     1024 kB\n", parsed));
  EXPECT_EQ(parsed.total_physical, 8000u * 1024);
  EXPECT_EQ(parsed.available_physical, 2000u * 1024);
  EXPECT_EQ(parsed.memory_load_percent, 75u);
  EXPECT_EQ(parsed.available_commit, 4000u * 1024);
  EXPECT_EQ(parsed.total_virtual - parsed.available_virtual, 1024u * 1024);
  EXPECT_FALSE(parse_system_memory_status("garbage", "", parsed));
}

TEST(LogSysInfo, MemoryAgreesWithFree) {
  const std::string free_out = test::run_shell("LC_ALL=C free -b 2>/dev/null | sed -n 's/^Mem: *//p'");
  if (free_out.empty()) GTEST_SKIP() << "free not available";
  unsigned long long total = 0, used = 0, free_b = 0, shared = 0, cache = 0, available = 0;
  ASSERT_EQ(std::sscanf(free_out.c_str(), "%llu %llu %llu %llu %llu %llu", &total, &used, &free_b, &shared, &cache,
                        &available),
            6);
  TSystemMemoryStatus m;
  ASSERT_TRUE(system_memory_status(m));
  const double mib = 1048576.0;
  EXPECT_NEAR(m.total_physical / mib, total / mib, 1.0);
  // Available memory moves while other programs run; the two readings are a moment apart.
  EXPECT_NEAR(m.available_physical / mib, available / mib, 256.0);
  auto e = TLogEvent::CreateOrphan(LK_INFO);
  e->add_memory();
  ASSERT_EQ(e->text_list_count(), 7u);
  EXPECT_EQ(e->text_list()[0]->text().rfind("Total Physical Memory : ", 0), 0u);
}

TEST(LogSysInfo, ExceptionRecords) {
  TExceptionRecord av;
  av.ExceptionCode = 0xC0000005;
  av.ExceptionAddress = 0x1000;
  av.NumberParameters = 2;
  av.ExceptionInformation[0] = 1;
  av.ExceptionInformation[1] = 0xDEAD;
  const TExceptionPointers pointers{&av, nullptr};
  auto e = TLogEvent::CreateOrphan(LK_ERROR);
  e->add_exception(&pointers);
  EXPECT_EQ(e->log_type(), LK_EXCEPTION);
  EXPECT_EQ(texts_of(e), (std::vector<std::string>{"Access violation at address 0000000000001000 with 2 parameters: ",
                                                   "Param 0: $00000001", "Param 1: $0000DEAD"}));
  const auto extra = e->extra_data();
  ASSERT_EQ(extra.size(), 1384u);
  EXPECT_EQ(std::memcmp(extra.data(), &av, 152), 0);

  TExceptionRecord unknown;
  unknown.ExceptionCode = 0xE0000001;
  const TExceptionPointers p2{&unknown, nullptr};
  auto u = TLogEvent::CreateOrphan(LK_ERROR);
  u->add_exception(&p2);
  EXPECT_EQ(u->text_list()[0]->text(), "Code 0xE0000001h at address 0000000000000000 with 0 parameters: ");

  const TExceptionRecord fpe = exception_record_from_signal(SIGFPE, FPE_INTDIV, reinterpret_cast<void*>(0x401000));
  auto f = TLogEvent::CreateOrphan(LK_ERROR);
  f->add_exception(EExternalException(fpe), "while scaling");
  EXPECT_EQ(texts_of(f), (std::vector<std::string>{"Integer division by zero at address 0000000000401000 with 0 parameters: ",
                                                   "while scaling"}));
  auto none = TLogEvent::CreateOrphan(LK_ERROR);
  none->add_exception(nullptr);
  EXPECT_TRUE(none->no_text());
  EXPECT_EQ(none->extra_data().size(), 1384u);
}

TEST(LogSysInfo, SignalsMapOntoExceptionCodes) {
  const struct {
    int signo, code;
    uint32_t expected;
  } table[] = {{SIGSEGV, SEGV_MAPERR, 0xC0000005}, {SIGBUS, BUS_ADRALN, 0x80000002}, {SIGBUS, BUS_ADRERR, 0xC0000006},
               {SIGILL, ILL_ILLOPC, 0xC000001D}, {SIGILL, ILL_PRVOPC, 0xC0000096}, {SIGFPE, FPE_FLTDIV, 0xC000008E},
               {SIGFPE, FPE_INTOVF, 0xC0000095}, {SIGTRAP, TRAP_BRKPT, 0x80000003}, {SIGINT, 0, 0xC000013A}};
  for (const auto& row : table) {
    EXPECT_EQ(exception_record_from_signal(row.signo, row.code, nullptr).ExceptionCode, row.expected)
        << row.signo << "/" << row.code;
  }
  const TExceptionRecord segv = exception_record_from_signal(SIGSEGV, SEGV_MAPERR, reinterpret_cast<void*>(0x10));
  EXPECT_EQ(segv.NumberParameters, 2u);
  EXPECT_EQ(segv.ExceptionInformation[1], 0x10u);
}

TEST(LogSysInfo, PlainExceptionsOsErrorsAndStartupInfo) {
  auto e = TLogEvent::CreateOrphan(LK_EXCEPTION);
  e->add_exception(EConvertError("bad number"), "reading the project");
  EXPECT_EQ(texts_of(e), (std::vector<std::string>{"Class name: EConvertError", "Message: bad number",
                                                   "reading the project"}));
  set_last_error(0);
  auto o = TLogEvent::CreateOrphan(LK_ERROR);
  EXPECT_EQ(o->add_oserror(), nullptr);
  EXPECT_TRUE(o->no_text());

  auto s = TLogEvent::CreateOrphan(LK_INFO);
  s->add_startup_info();
  const auto lines = texts_of(s);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("Kernel version: ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("OS version: ", 0), 0u);
  EXPECT_EQ(lines[2].rfind("file name : ", 0), 0u);
  EXPECT_EQ(lines.back(), "System language : unknown");
}

TEST(LogSysInfo, GroupAddersRespectTheDiscardSet) {
  test::ScopedDispatcher sd;
  auto root = test::quiet_root();
  root->set_discard({LK_INFO});
  const ILogEventRef refused = root->AddCpuLog(true);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->parent(), nullptr);
  EXPECT_FALSE(root->started());
  root->set_discard({});
  const ILogEventRef cpu = root->AddCpuLog(true);
  EXPECT_EQ(cpu->parent(), root);
  EXPECT_EQ(sd.d->events.size(), 1u);
  const ILogEventRef mem = root->AddmemoryLog(false);
  EXPECT_EQ(sd.d->events.size(), 1u);
  set_last_error(5);
  const ILogEventRef os = root->AddOsErrorLog(true);
  EXPECT_EQ(os->log_type(), LK_ERROR);
  EXPECT_EQ(os->text_list_count(), 1u);
  set_last_error(0);
  EXPECT_EQ(root->AddExceptionLog(std::runtime_error("x"), "", true)->log_type(), LK_EXCEPTION);
  root->clear();
}

}  // namespace
}  // namespace qel
