#include "ffmpeg/ffmpeg_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "ffmpeg/ffmpeg_compat.h"
#include "ffmpeg/ffmpeg_log_manager.h"
#include "ffmpeg/ffmpeg_startup.h"
#include "ffmpeg_test_media.h"
#include "log/log_engine_start.h"
#include "platform/shared_library.h"

namespace qel {
namespace {

// "libavcodec     59. 37.100 / 59. 37.100" lines of `ffprobe -version`: library -> "59.37.100".
std::map<std::string, std::string> ffprobe_library_versions() {
  std::map<std::string, std::string> out;
  const std::regex line(R"(^(lib\w+)\s+(\d+)\.\s*(\d+)\.\s*(\d+) / +(\d+)\.\s*(\d+)\.\s*(\d+))");
  for (const auto& l : test::split_lines(test::run_tool("ffprobe -version"))) {
    std::smatch m;
    if (std::regex_search(l, m, line)) out[m[1]] = m[5].str() + "." + m[6].str() + "." + m[7].str();
  }
  return out;
}

// A log root for one test; cleared at the end, which breaks the tree's cycles.
class LogRootTest : public ::testing::Test {
 protected:
  void TearDown() override { root->clear(); }
  std::vector<ILogEventRef> events(const ILogGroupRef& group) {
    std::vector<ILogEventRef> out;
    for (const auto& e : group->child_list()) {
      if (!std::dynamic_pointer_cast<ILogGroup>(e)) out.push_back(e);
    }
    return out;
  }
  ILogGroupRef root = new_log_root();
};

TEST(FFmpegAllocator, BlocksFollowTheRules) {
  void* one = ffmpeg_alloc(0);
  ASSERT_NE(one, nullptr);
  static_cast<char*>(one)[0] = 'x';
  EXPECT_EQ(reinterpret_cast<uintptr_t>(one) % 16, 0u);

  void* grown = ffmpeg_realloc(nullptr, 100);
  ASSERT_NE(grown, nullptr);
  std::memset(grown, 0x5A, 100);
  grown = ffmpeg_realloc(grown, 100000);
  ASSERT_NE(grown, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(static_cast<unsigned char*>(grown)[i], 0x5A) << i;
  grown = ffmpeg_realloc(grown, 10);
  ASSERT_NE(grown, nullptr);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(static_cast<unsigned char*>(grown)[i], 0x5A) << i;

  // Resizing a block to 0 frees it and hands back a fresh 1-byte block.
  void* fresh = ffmpeg_realloc(one, 0);
  ASSERT_NE(fresh, nullptr);
  static_cast<char*>(fresh)[0] = 'y';

  // Out of memory: null, and the old block is still there.
  EXPECT_EQ(ffmpeg_alloc(UINT64_MAX), nullptr);
  EXPECT_EQ(ffmpeg_realloc(grown, UINT64_MAX - 8), nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(grown)[9], 0x5A);

  ffmpeg_free(grown);
  ffmpeg_free(fresh);
  ffmpeg_free(nullptr);
}

TEST(FFmpegVersionText, PackedVersions) {
  const struct {
    int32_t version;
    const char* text;
  } cases[] = {{0x3E0167, "62.1.103"}, {0x090064, "9.0.100"}, {0x3B2564, "59.37.100"}, {0, "0.0.0"},
               {static_cast<int32_t>(0xFF3C0764), "60.7.100"}};
  for (const auto& c : cases) EXPECT_EQ(ffmpeg_version_text(c.version), c.text) << c.version;
}

// Debian's FFmpeg has none of the extension entry points.
TEST(FFmpegExtensions, PlainBuildHasNone) {
  EXPECT_FALSE(load_ffmpeg_extensions());
  EXPECT_EQ(install_ffmpeg_memory_manager(false), kFFmpegInstallNoExtensions);
  EXPECT_EQ(install_ffmpeg_memory_manager(false), kFFmpegInstallNoExtensions);
  EXPECT_EQ(ffmpeg_extensions().install_status(), kFFmpegInstallNoExtensions);
}

// The stand-in library's controls.
struct StubControls {
  explicit StubControls(const char* path) : library(shared_library_open(path, false)) {
    if (!library) return;
    set_min_align = reinterpret_cast<void (*)(int32_t)>(shared_library_symbol(library, "stub_set_min_align"));
    set_install_answer =
        reinterpret_cast<void (*)(int32_t)>(shared_library_symbol(library, "stub_set_install_answer"));
    install_calls = reinterpret_cast<int (*)()>(shared_library_symbol(library, "stub_install_calls"));
    default_calls = reinterpret_cast<int (*)()>(shared_library_symbol(library, "stub_default_calls"));
    installed =
        reinterpret_cast<const TFFmpegMemoryManager* (*)()>(shared_library_symbol(library, "stub_installed"));
  }
  TSharedLibraryHandle library;
  void (*set_min_align)(int32_t) = nullptr;
  void (*set_install_answer)(int32_t) = nullptr;
  int (*install_calls)() = nullptr;
  int (*default_calls)() = nullptr;
  const TFFmpegMemoryManager* (*installed)() = nullptr;
};

TEST(FFmpegExtensions, StubLibraryDrivesTheInstaller) {
  // Not loaded yet: the installer never loads a library itself.
  TFFmpegExtensions ext(QEL_FFMPEG_EXT_STUB);
  EXPECT_FALSE(ext.load());
  EXPECT_EQ(ext.install_memory_manager(false), kFFmpegInstallNoExtensions);

  StubControls stub(QEL_FFMPEG_EXT_STUB);
  ASSERT_NE(stub.library, nullptr);
  ASSERT_NE(stub.installed, nullptr);
  // After a failed look-up the next call looks again.
  EXPECT_TRUE(ext.load());

  // Below an alignment of 4: -22, nothing installed, nothing remembered.
  stub.set_min_align(2);
  EXPECT_EQ(ext.install_memory_manager(false), kFFmpegInstallBadAlignment);
  EXPECT_EQ(ext.install_status(), kFFmpegInstallNoExtensions);
  EXPECT_EQ(stub.install_calls(), 0);

  stub.set_min_align(64);
  ASSERT_EQ(ext.install_memory_manager(false), 0);
  EXPECT_EQ(stub.install_calls(), 1);
  const TFFmpegMemoryManager installed = *stub.installed();
  EXPECT_EQ(installed.min_align, 64);
  EXPECT_EQ(installed.alloc, &ffmpeg_alloc);
  EXPECT_EQ(installed.realloc, &ffmpeg_realloc);
  EXPECT_EQ(installed.free, &ffmpeg_free);
  // The program's blocks now honour the alignment FFmpeg asked for.
  for (uint64_t size : {1u, 7u, 64u, 1000u}) {
    void* block = installed.alloc(size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u) << size;
    block = installed.realloc(block, size * 3);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u) << size;
    installed.free(block);
  }

  // Installed once: a second call answers the cached status without FFmpeg.
  stub.set_install_answer(-1);
  EXPECT_EQ(ext.install_memory_manager(false), 0);
  EXPECT_EQ(ext.install_memory_manager(true), 0);
  EXPECT_EQ(stub.install_calls(), 1);
}

TEST(FFmpegExtensions, PassThroughForwardsToFfmpegsOwnAllocator) {
  StubControls stub(QEL_FFMPEG_EXT_STUB);
  ASSERT_NE(stub.library, nullptr);
  stub.set_min_align(32);
  stub.set_install_answer(5);
  TFFmpegExtensions ext(QEL_FFMPEG_EXT_STUB);
  EXPECT_EQ(ext.install_memory_manager(true), 5);
  const TFFmpegMemoryManager installed = *stub.installed();
  EXPECT_EQ(installed.min_align, 32);
  EXPECT_EQ(installed.alloc, &ffmpeg_default_alloc);
  const int before = stub.default_calls();
  void* block = installed.alloc(10);
  ASSERT_NE(block, nullptr);
  block = installed.realloc(block, 20);
  installed.free(block);
  EXPECT_EQ(stub.default_calls(), before + 3);
  stub.set_install_answer(0);
}

TEST(FFmpegExtensions, AllSixExportsAreNeeded) {
  StubControls stub(QEL_FFMPEG_EXT_STUB_PARTIAL);
  ASSERT_NE(stub.library, nullptr);
  TFFmpegExtensions ext(QEL_FFMPEG_EXT_STUB_PARTIAL);
  EXPECT_FALSE(ext.load());
  EXPECT_FALSE(ext.load());
  EXPECT_EQ(ext.install_memory_manager(false), kFFmpegInstallNoExtensions);
  EXPECT_EQ(stub.install_calls(), 0);
}

using FFmpegLibraryReport = LogRootTest;

TEST_F(FFmpegLibraryReport, VersionComparison) {
  const int32_t expected = LIBAVCODEC_VERSION_INT;
  const std::string expected_number = std::to_string(expected);
  const std::string expected_text = ffmpeg_version_text(expected);
  const std::string soname = QEL_FF_AVCODEC_SONAME;
  const std::string wanted = soname + " !!! wanted version " + expected_number + " (" + expected_text + ") ";
  const std::string inexact = wanted + "doesn't match exactly. Use at your own risk.";
  const struct {
    int32_t version;
    bool result;
    Tlog_kind kind;
    std::string first_line;
  } cases[] = {
      {expected, true, LK_INFO, soname + " Library version matched"},
      {AV_VERSION_INT(59, 38, 0), true, LK_WARNING, inexact},
      {AV_VERSION_INT(59, 37, 101), true, LK_WARNING, inexact},
      {AV_VERSION_INT(60, 0, 0), true, LK_WARNING, inexact},
      {AV_VERSION_INT(58, 134, 100), false, LK_ERROR, wanted + "doesn't match, this library is obsolete. Can't continue."},
  };
  for (const auto& c : cases) {
    ILogGroupRef group = root->new_group("");
    EXPECT_EQ(report_ffmpeg_library(group, QEL_FF_AVCODEC_SONAME, c.version, expected, "--cfg", "LGPL"), c.result);
    const auto list = events(group);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->log_type(), c.kind);
    const auto lines = test::split_lines(list[0]->text());
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], c.first_line);
    EXPECT_EQ(lines[3], "version: " + std::to_string(c.version) + " (" + ffmpeg_version_text(c.version) + ")");
    EXPECT_EQ(lines[4], "license: LGPL");
    EXPECT_EQ(lines[5], "configuration: --cfg");
  }
  // Without a group only the verdict.
  EXPECT_FALSE(report_ffmpeg_library(nullptr, QEL_FF_AVCODEC_SONAME, AV_VERSION_INT(58, 0, 0), expected, "", ""));
}

TEST_F(FFmpegLibraryReport, PathFileVersionAndMissingTexts) {
  ILogGroupRef group = root->new_group("");
  ASSERT_TRUE(report_ffmpeg_library(group, QEL_FF_SWSCALE_SONAME, LIBSWSCALE_VERSION_INT, LIBSWSCALE_VERSION_INT,
                                    nullptr, nullptr));
  const auto lines = test::split_lines(events(group).at(0)->text());
  ASSERT_EQ(lines.size(), 6u);
  // The path the loader found the library under, and the version of its real file.
  EXPECT_TRUE(lines[1].starts_with("binary path: /")) << lines[1];
  EXPECT_NE(lines[1].find("/" QEL_FF_SWSCALE_SONAME), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "binary version: " + ffprobe_library_versions()["libswscale"]);
  EXPECT_EQ(lines[4], "license: - [no license information found]");
  EXPECT_EQ(lines[5], "configuration: - [no configuration information found]");
}

TEST_F(FFmpegLibraryReport, LibraryNotLoaded) {
  ILogGroupRef group = root->new_group("");
  EXPECT_FALSE(report_ffmpeg_library(group, "libavdevice.so.0", 1, 1, nullptr, nullptr));
  const auto list = events(group);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->log_type(), LK_ERROR);
  EXPECT_EQ(list[0]->text(), "Library libavdevice.so.0 can't be loaded.");
}

TEST_F(FFmpegLibraryReport, ExtensionStatusLine) {
  ILogGroupRef group = root->new_group("");
  report_ffmpeg_extension_status(group, kFFmpegInstallNeverTried);
  EXPECT_TRUE(events(group).empty());
  report_ffmpeg_extension_status(group, 0);
  report_ffmpeg_extension_status(group, kFFmpegInstallNoExtensions);
  const auto list = events(group);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->log_type(), LK_INFO);
  EXPECT_EQ(list[0]->text(), "Using recommended FFmpeg libraries with Qel extensions");
  EXPECT_EQ(list[1]->log_type(), LK_WARNING);
  EXPECT_EQ(list[1]->text(),
            "Using custom FFmpeg libraries without Qel extensions. Limited technical support will be provided.");
}

using FFmpegBringUp = LogRootTest;

TEST_F(FFmpegBringUp, FillsTheFFmpegLibsGroup) {
  EXPECT_FALSE(ffmpeg_bring_up_result().done);
  EXPECT_FALSE(ffmpeg_bring_up_result().refused());

  const TFFmpegBringUp result = ffmpeg_bring_up(root);
  ILogGroupRef group;
  ASSERT_TRUE(root->find_group("root.FFmpegLibs", group, false));
  EXPECT_EQ(group->text(), "FFmpeg Libraries");

  const auto list = events(group);
  ASSERT_EQ(list.size(), 6u);
  // One report per library, with the versions ffprobe prints, in this order.
  const auto versions = ffprobe_library_versions();
  const char* const libraries[][2] = {{QEL_FF_AVUTIL_SONAME, "libavutil"},
                                      {QEL_FF_AVCODEC_SONAME, "libavcodec"},
                                      {QEL_FF_AVFORMAT_SONAME, "libavformat"},
                                      {QEL_FF_SWSCALE_SONAME, "libswscale"}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(list[i]->log_type(), LK_INFO);
    const auto lines = test::split_lines(list[i]->text());
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], std::string(libraries[i][0]) + " Library version matched");
    EXPECT_EQ(lines[2], "binary version: " + versions.at(libraries[i][1]));
    EXPECT_TRUE(lines[3].ends_with("(" + versions.at(libraries[i][1]) + ")")) << lines[3];
  }
  EXPECT_EQ(list[4]->log_type(), LK_WARNING);
  EXPECT_EQ(list[4]->text(),
            "Using custom FFmpeg libraries without Qel extensions. Limited technical support will be provided.");
  EXPECT_EQ(list[5]->log_type(), LK_INFO);
  // One more than the codecs ffprobe lists (the "none" entry); four ids
  // without a descriptor in this library.
  const auto codec_lines = test::split_lines(test::run_tool("ffprobe -hide_banner -codecs"));
  size_t listed = 0;
  bool body = false;
  for (const auto& l : codec_lines) {
    if (body) ++listed;
    body = body || l.find("-------") != std::string::npos;
  }
  EXPECT_EQ(list[5]->text(), "Found " + std::to_string(listed + 1) + " codecs available, 4 unavailable");

  EXPECT_TRUE(result.done);
  EXPECT_EQ(result.memory_manager_status, kFFmpegInstallNoExtensions);
  EXPECT_TRUE(result.libraries_ok);
  EXPECT_TRUE(result.codec_ids_in_sync);
  EXPECT_EQ(result.codecs_available, static_cast<int32_t>(listed + 1));
  EXPECT_EQ(result.codecs_unavailable, 4);
  EXPECT_FALSE(result.refused());
  EXPECT_TRUE(ffmpeg_bring_up_result().done);

  // A second run finds the group instead of making another.
  ffmpeg_bring_up(root);
  EXPECT_EQ(root->group_count(), 1);
  EXPECT_EQ(group->text(), "FFmpeg Libraries");

  // Without a root nothing is logged, the outcome is the same.
  EXPECT_FALSE(ffmpeg_bring_up(nullptr).refused());

  // Bring-up ends by starting the capture into the main thread's own session.
  EXPECT_EQ(ffmpeg_log_manager()->get_session(false)->id(), "ffmpeg_main_thread");
  EXPECT_FALSE(ffmpeg_log_manager()->start_ffmpeg_logging()) << "capture is on";
  ffmpeg_log_manager()->stop_ffmpeg_logging();
}

TEST(FFmpegBringUpResult, RefusedOnlyAfterAFailedBringUp) {
  TFFmpegBringUp r;
  EXPECT_FALSE(r.refused());
  r.done = true;
  EXPECT_TRUE(r.refused());
  r.libraries_ok = true;
  EXPECT_TRUE(r.refused());
  r.codec_ids_in_sync = true;
  EXPECT_FALSE(r.refused());
  r.libraries_ok = false;
  EXPECT_TRUE(r.refused());
}

}  // namespace
}  // namespace qel
