#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "core/rtl_stream.h"
#include "os/iostream_classes.h"
#include "os/path_types.h"
#include "os/path_utils.h"
#include "platform/win_errors.h"
#include "support/ffmpeg_tool_runner.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using A = TFileAttribute;
using N = ENodeInfo;

// The command's standard output without its final line breaks.
std::string run(const std::string& command) {
  std::string out = test::run_shell(command);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class PathInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qel_info_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::chmod(root_.c_str(), 0755);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root_, fs::perms::all, ec);
    for (auto& e : fs::recursive_directory_iterator(root_, ec)) fs::permissions(e.path(), fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }
  std::string at(const std::string& rel) const { return root_ + "/" + rel; }
  void put(const std::string& rel, const std::string& content) {
    std::ofstream(at(rel), std::ios::binary) << content;
  }
  std::string contents(const std::string& rel) const {
    std::ifstream in(at(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string root_;
};

// The record against stat(1): size, links, inode, device, write, change and
// birth time (0 when the file system keeps none).
TEST_F(PathInfo, MatchesStatAndReadlink) {
  put("file.bin", std::string(1234, 'z'));
  fs::create_directory(at("folder"));
  fs::create_directory(at("sub"));
  fs::create_hard_link(at("file.bin"), at("hard"));
  fs::create_symlink("../file.bin", at("sub/rel_link"));
  const ENodeInfos all{N::ninf_path,        N::ninf_name,          N::ninf_size,          N::ninf_attribs,
                       N::ninf_fileid,      N::ninf_volumeid,      N::ninf_nblink,        N::ninf_target,
                       N::ninf_shortname,   N::ninf_creationtime,  N::ninf_lastwritetime, N::ninf_lastchangetime,
                       N::ninf_lastaccesstime};
  for (const char* rel : {"file.bin", "folder", "sub/rel_link"}) {
    const std::string path = at(rel);
    TPathInformation info;
    ASSERT_TRUE(info.init(path, all, true)) << rel << " " << info.error_code;
    std::istringstream st(run("stat -L -c '%s %h %i %d %Y %Z %W' " + path));
    uint64_t size, links, inode, device;
    int64_t mtime, ctime, btime;
    st >> size >> links >> inode >> device >> mtime >> ctime >> btime;
    if (!fs::is_directory(path)) {
      EXPECT_EQ(info.Size, size) << rel;
    }
    EXPECT_EQ(info.NbLinks, links) << rel;
    EXPECT_EQ(info.FileID.Q[0], inode) << rel;
    EXPECT_EQ(info.FileID.Q[1], device) << rel;
    EXPECT_EQ(info.VolumeID, device) << rel;
    // stat prints whole seconds: the record's time lies within that second.
    auto in_second = [](TDateTime utc, int64_t seconds) {
      const double offset = (utc - UnixToDateTime(seconds, true)) * 86400.0;
      return offset >= -0.001 && offset < 1.001;
    };
    EXPECT_TRUE(in_second(info.LastWriteTimeUTC(), mtime)) << rel;
    EXPECT_TRUE(in_second(info.LastChangeTimeUTC(), ctime)) << rel;
    if (btime != 0) {
      EXPECT_TRUE(in_second(info.CreationTimeUTC(), btime)) << rel;
    }
    EXPECT_EQ(info.Path, path);
    EXPECT_TRUE(info.Available.has(N::ninf_shortname));
    EXPECT_EQ(info.ShortName, "");
    // Followed, an entry is its own target.
    EXPECT_EQ(info.Target, path) << rel;
  }
  // Not followed, the link's target is resolved from the link's folder.
  TPathInformation link;
  ASSERT_TRUE(link.init(at("sub/rel_link"), ENodeInfos{N::ninf_target, N::ninf_size}, false));
  EXPECT_TRUE(is_symlink(link.Attributes));
  EXPECT_EQ(link.Target, run("readlink -f " + at("sub/rel_link")));
  EXPECT_EQ(link.Size, std::string("../file.bin").size());
  TPathInformation hard;
  ASSERT_TRUE(hard.init(at("hard"), ENodeInfos{N::ninf_nblink, N::ninf_fileid}, true));
  EXPECT_EQ(hard.NbLinks, 2u);
}

TEST_F(PathInfo, CompleteOnlyFetchesWhatIsMissing) {
  TPathInformation info;
  info.Available = ENodeInfos{N::ninf_size};
  info.Size = 77;
  EXPECT_TRUE(info.complete(at("missing"), ENodeInfos{N::ninf_size}, true));
  EXPECT_EQ(info.Size, 77u);
  // Rights and ids are never fetched: asked alone, nothing is opened.
  info.clear();
  EXPECT_TRUE(info.init(at("missing"), ENodeInfos{N::ninf_access, N::ninf_userid, N::ninf_groupid}, true));
  EXPECT_EQ(info.UserID, 0u);
  info.clear();
  EXPECT_FALSE(info.init(at("missing"), ENodeInfos{N::ninf_size}, true));
  EXPECT_EQ(info.error_code, static_cast<int32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_THROW(info.init("", ENodeInfos{N::ninf_size}, true), EPathException);
  // A name is completed from the base folder.
  put("named", "abc");
  info.clear();
  info.Name = "named";
  info.Available = ENodeInfos{N::ninf_name};
  EXPECT_TRUE(info.complete(root_, ENodeInfos{N::ninf_size, N::ninf_path}, true));
  EXPECT_EQ(info.Size, 3u);
  EXPECT_EQ(info.Path, at("named"));
}

TEST_F(PathInfo, FileInformationsRaiseWithTheMessage) {
  put("f", "12345");
  auto fi = new_file_informations(at("f"), true);
  EXPECT_EQ(fi->Size(), 5u);
  EXPECT_TRUE(is_file(fi->Attributes()));
  EXPECT_EQ(fi->Name(), "f");
  EXPECT_GT(fi->LastWriteTime(), 40000.0);
  auto missing = new_file_informations(at("gone"), false);
  try {
    missing->Size();
    FAIL() << "no exception";
  } catch (const EPathException& e) {
    EXPECT_EQ(std::string(e.what()), "Can't get size for \"" + at("gone") + "\" (" +
                                         system_error_text(ERROR_FILE_NOT_FOUND) + ")");
    EXPECT_EQ(e.ErrorCode(), static_cast<int>(ERROR_FILE_NOT_FOUND));
  }
  EXPECT_EQ(missing->error_code(), static_cast<int32_t>(ERROR_FILE_NOT_FOUND));
}

TEST(FileAttributeSets, PlatformWordAndText) {
  TFileAttributes a;
  attributes_from_platform(a, 0xFFFFFFFFu);
  EXPECT_EQ(a, (TFileAttributes{A::faInvalid}));
  EXPECT_EQ(attributes_to_platform({A::faInvalid, A::faHidden}), 0xFFFFFFFFu);
  attributes_from_platform(a, 0x400 | 0x10);
  EXPECT_EQ(a, (TFileAttributes{A::faSymLink, A::faDirectory}));
  EXPECT_EQ(attributes_to_platform({A::faSymLink, A::faReparsePoint, A::faOwnerRead}), 0x400u);
  struct Case {
    TFileAttributes set;
    const char* text;
  };
  const Case cases[] = {
      {{A::faDirectory, A::faSymLink}, "directory,symlink"},
      {{A::faArchive}, "file,archive"},
      {{}, ""},
      {{A::faNormal, A::faOwnerRead, A::faNotContentIndexed}, "file,normal,no_index"},
      {{A::faDevice}, "device"},
      {{A::faInvalid}, "invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(attributes_text(c.set), c.text);
}

TEST_F(PathInfo, AttributesFromTheNode) {
  put(".dotfile", "x");
  put("plain", "x");
  {
    std::ofstream sparse(at("sparse"));
  }
  fs::resize_file(at("sparse"), 64 << 20);  // all hole
  const std::pair<const char*, TFileAttributes> cases[] = {
      {".dotfile", {A::faHidden}},
      {"plain", {A::faNormal}},
      {"sparse", {A::faSparseFile}},
  };
  for (const auto& [name, expected] : cases) {
    TPathInformation info;
    ASSERT_TRUE(info.init(at(name), ENodeInfos{N::ninf_attribs}, true));
    EXPECT_EQ(info.Attributes, expected) << name;
  }
  ::chmod(at("plain").c_str(), 0400);
  TFileAttributes a;
  ASSERT_TRUE(path_get_attributes(at("plain"), true, true, a));
  EXPECT_TRUE(a.has(A::faOwnerRead));
  EXPECT_TRUE(is_readonly(a));
  EXPECT_FALSE(a.has(A::faGroupRead) || a.has(A::faOthersRead) || a.has(A::faOthersWrite));
}

TEST(PlatformMarshall, BuildPathLimits) {
  TPlatformMarshall m;
  EXPECT_EQ(m.Build_Path("relative/x"), "relative/x");
  EXPECT_EQ(m.Build_Path("/tmp/été"), "/tmp/été");
  EXPECT_NO_THROW(m.Build_Path("/" + std::string(32765, 'a')));
  EXPECT_THROW(m.Build_Path("/" + std::string(32766, 'a')), EPathTooLongException);
  // The limit counts UTF-16 units: a character outside the BMP counts twice.
  EXPECT_THROW(m.Build_Path("/" + std::string(32764, 'a') + "\xF0\x9F\x8E\xAC"), EPathTooLongException);
  // A long path relative to a drive has no form here.
  const std::string drive_relative = "C:" + std::string(300, 'x');
  try {
    m.Build_Path(drive_relative);
    FAIL() << "no exception";
  } catch (const EPathException& e) {
    EXPECT_EQ(std::string(e.what()), "Path \"" + drive_relative + "\" is invalid or incorrectly formed");
  }
}

// --------------------------------------------------------------- file operations

TEST_F(PathInfo, WholeFileWritesAndReads) {
  put("long.bin", std::string(5000, 'L'));
  const std::vector<uint8_t> shorter = {'n', 'e', 'w'};
  ASSERT_TRUE(write_bytes_to_file(at("long.bin"), shorter));
  put("expected.bin", "new");
  EXPECT_EQ(run("cmp " + at("long.bin") + " " + at("expected.bin") + " && echo same"), "same");

  TMemoryStream source;
  source.Write("0123456789", 10);
  source.Seek(4, TSeekOrigin::soBeginning);
  ASSERT_TRUE(write_stream_to_file(at("made/in/new/folders.txt"), source, false));
  EXPECT_EQ(contents("made/in/new/folders.txt"), "456789");
  ASSERT_TRUE(write_stream_to_file(at("made/in/new/folders.txt"), source, true));
  EXPECT_EQ(contents("made/in/new/folders.txt"), "0123456789");

  std::vector<uint8_t> bytes{1};
  EXPECT_FALSE(read_file_bytes(at("long.bin"), bytes, 0));
  EXPECT_FALSE(read_file_bytes(at("long.bin"), bytes, 2));  // one byte too large
  EXPECT_EQ(bytes, std::vector<uint8_t>{1});
  ASSERT_TRUE(read_file_bytes(at("long.bin"), bytes, 3));
  EXPECT_EQ(bytes, shorter);
  EXPECT_FALSE(read_file_bytes(at("none"), bytes, 100));

  EXPECT_EQ(file_size_by_find(at("long.bin"), false), 3);
  EXPECT_EQ(file_size_by_find(at("none"), false), -1);
  EXPECT_EQ(file_size_by_find(at("none"), true), 0);
}

TEST_F(PathInfo, TextFilesByByteOrderMark) {
  struct Case {
    const char* name;
    std::string bytes;
    ETextEncoding encoding;
  };
  const Case cases[] = {
      {"utf8bom", "\xEF\xBB\xBFh\xC3\xA9", ETextEncoding::te_utf8},
      {"utf16le", std::string("\xFF\xFEh\0\xE9\0", 6), ETextEncoding::te_utf16le},
      {"utf16be", std::string("\xFE\xFF\0h\0\xE9", 6), ETextEncoding::te_utf16be},
      {"plain", "h\xC3\xA9", ETextEncoding::te_utf8},
  };
  for (const auto& c : cases) {
    put(c.name, c.bytes);
    std::string text;
    ETextEncoding found = ETextEncoding::te_binary;
    ASSERT_TRUE(read_text_file(at(c.name), text, &found)) << c.name;
    EXPECT_EQ(text, "h\xC3\xA9") << c.name;
    EXPECT_EQ(found, c.encoding) << c.name;
  }
  // A given encoding skips its own mark only.
  ETextEncoding given = ETextEncoding::te_utf8;
  EXPECT_EQ(read_text_file(at("utf8bom"), &given), "h\xC3\xA9");
  put("empty", "");
  std::string text = "old";
  EXPECT_TRUE(read_text_file(at("empty"), text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(read_text_file(at("none"), text));
  EXPECT_EQ(read_text_file(at("plain"), nullptr, 1), "h");
}

TEST_F(PathInfo, DeleteRules) {
  std::string path = at("ro");
  put("ro", "x");
  ::chmod(path.c_str(), 0444);
  EXPECT_TRUE(delete_file_retry(path, 0));
  EXPECT_TRUE(delete_file_retry(std::string(), 0));
  EXPECT_TRUE(delete_file_retry(at("none"), 50));
  EXPECT_FALSE(delete_file_retry(at("none"), 0));
  EXPECT_EQ(delete_file_once(""), 0xFFFFFFFFu);

  // A deletion the folder refuses leaves the file's permissions as they were.
  fs::create_directory(at("locked"));
  put("locked/f", "x");
  ::chmod(at("locked/f").c_str(), 0444);
  const std::string locked_file = at("locked/f");
  const uid_t nobody = 65534;
  if (geteuid() == 0) {
    ASSERT_EQ(::chown(at("locked").c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chown(locked_file.c_str(), nobody, nobody), 0);
  }
  ::chmod(at("locked").c_str(), 0555);
  auto attempt = [&] { return delete_file_once(locked_file) == ERROR_ACCESS_DENIED ? 0 : 1; };
  int result;
  if (geteuid() == 0) {
    pid_t pid = fork();
    if (pid == 0) {
      if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(100);
      _exit(attempt());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result = WIFEXITED(status) ? WEXITSTATUS(status) : 101;
  } else {
    result = attempt();
  }
  EXPECT_EQ(result, 0);
  struct stat st {};
  ASSERT_EQ(stat(locked_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}

}  // namespace
}  // namespace qel
