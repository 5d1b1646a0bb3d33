#include "os/path_utils.h"
#include "os_temp_folder_test.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <set>
#include <thread>

namespace qel {
namespace {

namespace fs = std::filesystem;

TEST(PathKind, ClassifiesPosixAndStoredWindowsForms) {
  struct Case {
    const char* path;
    EPathKind kind;
    size_t prefix;
    bool absolute;
  };
  const Case cases[] = {
      {"", EPathKind::pk_relative, 0, false},
      {"a/b", EPathKind::pk_relative, 0, false},
      {"/", EPathKind::pk_rooted, 0, true},
      {"/home/u/a.mkv", EPathKind::pk_rooted, 0, true},
      {"//server/x", EPathKind::pk_rooted, 0, true},  // only backslashes make a UNC path
      {"\\x", EPathKind::pk_relative, 0, false},      // "\" is a name character here
      {"C:\\x", EPathKind::pk_drive_absolute, 0, true},
      {"C:/x", EPathKind::pk_drive_absolute, 0, true},
      {"C:", EPathKind::pk_drive_relative, 0, false},
      {"c:x", EPathKind::pk_drive_relative, 0, false},
      {"1:x", EPathKind::pk_relative, 0, false},
      {"\\\\srv\\sh", EPathKind::pk_unc, 2, true},
      {"\\\\?\\C:\\x", EPathKind::pk_long, 4, true},
      {"\\\\?\\UNC\\srv\\sh", EPathKind::pk_long_unc, 8, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EPathKind kind;
    EXPECT_EQ(path_parse_prefix(c.path, kind), c.prefix);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(path_is_absolute(c.path), c.absolute);
    EXPECT_EQ(path_is_relative(c.path), c.kind == EPathKind::pk_relative);
  }
}

TEST(PathParts, ExtractDirAndName) {
  struct Case {
    const char* path;
    const char* dir;
    const char* dir_trailing;
    const char* name;
  };
  // The POSIX rows agree with posixpath.dirname / basename.
  const Case cases[] = {
      {"f.txt", "", "/", "f.txt"},
      {"/f", "/", "/", "f"},
      {"/a/b", "/a", "/a/", "b"},
      {"/a/b/", "/a/b", "/a/b/", ""},
      {"a/b", "a", "a/", "b"},
      {"/a//b", "/a", "/a/", "b"},
      {"a\\b", "", "/", "a\\b"},
      {"C:\\f", "C:", "C:\\", "f"},
      {"C:\\d\\", "C:\\d", "C:\\d\\", ""},
      {"C:/d/f", "C:/d", "C:/d\\", "f"},
      {"\\\\srv\\sh", "\\\\srv", "\\\\srv\\", "sh"},
      {"\\\\?\\UNC\\srv\\sh\\d\\f", "\\\\srv\\sh\\d", "\\\\srv\\sh\\d\\", "f"},
      {"\\\\?\\C:\\d\\f", "C:\\d", "C:\\d\\", "f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_extract_dir(c.path), c.dir);
    EXPECT_EQ(path_extract_dir(c.path, true), c.dir_trailing);
    EXPECT_EQ(path_extract_name(c.path), c.name);
  }
}

TEST(PathParts, Extensions) {
  struct Case {
    const char* path;
    bool last_dot;
    const char* ext;
    const char* ext_no_dot;
    const char* name_no_ext;
  };
  const Case cases[] = {
      {"a.tar.gz", true, ".gz", "gz", "a.tar"},
      {"a.tar.gz", false, ".tar.gz", "tar.gz", "a"},
      {"/d.x/file", true, "", "", "file"},
      {"C:\\d.x\\file", true, "", "", "file"},
      {".profile", true, ".profile", "profile", ""},
      {"/v/VTS_01_1.VOB", true, ".VOB", "VOB", "VTS_01_1"},
      {"noext", false, "", "", "noext"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_extract_ext(c.path, false, c.last_dot), c.ext);
    EXPECT_EQ(path_extract_ext(c.path, true, c.last_dot), c.ext_no_dot);
    EXPECT_EQ(path_extract_name_no_ext(c.path, c.last_dot), c.name_no_ext);
  }
  EXPECT_EQ(path_change_ext("C:\\d\\a.tar.gz", ".mkv", true), "C:\\d\\a.tar.mkv");
  EXPECT_EQ(path_change_ext("/d/a.tar.gz", ".mkv", false), "/d/a.mkv");
  EXPECT_EQ(path_change_ext("/d.x/a", ".mkv", true), "/d.x/a.mkv");
  EXPECT_EQ(path_change_ext("", ".mkv", true), ".mkv");
}

TEST(PathParts, SplitAndDelimiters) {
  std::string dir, name, base, ext;
  EXPECT_EQ(TPath::split("/a/b.c", false, dir, name), EPathKind::pk_rooted);
  EXPECT_EQ(dir, "/a");
  EXPECT_EQ(name, "b.c");
  TPath::split("/a/b.c", true, dir, name);
  EXPECT_EQ(dir, "/a/");
  TPath::split("f", true, dir, name);
  EXPECT_EQ(dir, "");
  EXPECT_EQ(name, "f");
  TPath::split("/d/a.tar.gz", false, true, dir, base, ext);
  EXPECT_EQ(base, "a.tar");
  EXPECT_EQ(ext, ".gz");
  TPath::split("/d/a.tar.gz", false, false, dir, base, ext);
  EXPECT_EQ(base, "a");
  EXPECT_EQ(ext, ".tar.gz");
  EXPECT_THROW(TPath::split("/a/b;c", false, dir, name), EPathException);
  EXPECT_NO_THROW(TPath::split("/a;b/c", false, dir, name));

  path_split_dir_name("/a/b", true, dir, name);
  EXPECT_EQ(dir, "/a/");
  EXPECT_EQ(name, "b");

  struct Case {
    const char* path;
    const char* excluded;
    const char* included;
  };
  const Case cases[] = {
      {"", "", "/"},
      {"/", "/", "/"},
      {"/a///", "/a", "/a///"},
      {"a", "a", "a/"},
      {"C:\\\\\\", "C:", "C:\\\\\\"},
      {"C:\\d", "C:\\d", "C:\\d\\"},
      {"\\\\", "", "\\\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_exclude_trailing_delimiters(c.path), c.excluded);
    EXPECT_EQ(path_include_trailing_delimiter(c.path), c.included);
  }
}

TEST(PathParts, SmallPredicates) {
  EXPECT_TRUE(is_path_delimiter('/'));
  EXPECT_FALSE(is_path_delimiter('\\'));
  EXPECT_TRUE(is_path_delimiter('\\', true));
  EXPECT_FALSE(is_path_delimiter(':', true));
  EXPECT_TRUE(path_has_wildcards("/m/*.vob"));
  EXPECT_TRUE(path_has_wildcards("VTS_0?_1.VOB"));
  EXPECT_FALSE(path_has_wildcards("/m/[a].vob"));
  EXPECT_EQ(path_short_name("/m/Video_ts"), "/M/VIDEO_TS");
  EXPECT_FALSE(is_valid_file_name_char(u':'));
  EXPECT_FALSE(is_valid_file_name_char(u'\x1f'));
  EXPECT_TRUE(is_valid_file_name_char(u'\u00e9'));
}

TEST(PathParts, CaseRulesFollowTheForm) {
  EXPECT_TRUE(path_same_text("C:\\Video", "c:\\VIDEO"));
  EXPECT_FALSE(path_same_text("/home/Video", "/home/video"));
  EXPECT_TRUE(path_same_text("/home/video", "/home/video"));
  struct Case {
    const char* name;
    bool dvd;
  };
  const Case cases[] = {{"VIDEO_TS.IFO", true},       {"/m/VIDEO_TS/vts_01_1.vob", true}, {"VTS_99_9.BUP", true},
                        {"VTS_1_1.VOB", false},       {"VTS_01_1.MKV", false},            {"VIDEO_TS.VOBX", false},
                        {"C:\\d\\VIDEO_TS.VOB", true}, {"VTS_0A_1.VOB", false}};
  for (const auto& c : cases) EXPECT_EQ(is_dvd_video_file_name(c.name), c.dvd) << c.name;
}

TEST(PathJoin, Combine) {
  struct Case {
    const char* folder;
    const char* name;
    const char* result;
  };
  // Rows 1-5 agree with posixpath.join.
  const Case cases[] = {
      {"", "x", "x"},
      {"/d", "x", "/d/x"},
      {"/d/", "x", "/d/x"},
      {"/d", "/y", "/y"},
      {"a", "b/c", "a/b/c"},
      {"/d", "", "/d"},
      {"C:\\d\\", "x", "C:\\d\\x"},
      {"C:\\d", "x", "C:\\d\\x"},
      {"C:\\d", "D:\\y", "D:\\y"},
      {"C:\\d", "\\\\srv\\y", "\\\\srv\\y"},
      {"/d", "C:\\y", "C:\\y"},
      {"/d", ";a;b", "/d/;a;b"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_combine(c.folder, c.name), c.result) << c.folder << " + " << c.name;
  // With alternatives: a ";" after the first character makes a list (the first
  // non-blank item wins when nothing must exist); a leading ";" does not.
  const Case alternatives[] = {
      {"/d", "a;b", "/d/a"},
      {"/d", " ;b", "/d/b"},
      {"/d", "a;", "/d/a"},
      {"/d", ";a;b", "/d/;a;b"},
      {"/d", ";", "/d/;"},
  };
  for (const auto& c : alternatives)
    EXPECT_EQ(path_combine(c.folder, c.name, false, true), c.result) << c.folder << " + " << c.name;
  EXPECT_EQ(path_combine_sub("/d", "s", "n"), "/d/s/n");
  EXPECT_EQ(path_combine_sub("/d", "s/", "n"), "/d/s/n");
}

class TempDir : public test::TempFolderTest {
 protected:
  void touch(const std::string& rel, const std::string& content = "x") const {
    fs::create_directories(fs::path(at(rel)).parent_path());
    std::ofstream(at(rel)) << content;
  }
};

using PathFiles = TempDir;

TEST_F(PathFiles, CombineWithAlternativesAndMustExist) {
  touch("b");
  EXPECT_EQ(path_combine(root_, "a; b", true, true), at("b"));
  EXPECT_EQ(path_combine(root_, "a;c", true, true), "");
  EXPECT_EQ(path_combine(root_, "a", true, false), "");
  EXPECT_EQ(path_combine(root_, "b", true, false), at("b"));
  EXPECT_THROW(path_combine("", "", true, false), EPathException);
}

TEST_F(PathFiles, ExistenceQueries) {
  touch("f", "12345");
  fs::create_directory(at("d"));
  symlink(at("f").c_str(), at("link").c_str());
  symlink(at("missing").c_str(), at("dangling").c_str());
  EXPECT_TRUE(file_exists(at("f")));
  EXPECT_FALSE(file_exists(at("d")));
  EXPECT_FALSE(file_exists(""));
  EXPECT_FALSE(file_exists("/dev/null"));  // a device is no file
  EXPECT_TRUE(file_exists(at("link"), true));
  EXPECT_FALSE(file_exists(at("dangling"), true));
  EXPECT_TRUE(file_exists(at("dangling"), false));
  EXPECT_TRUE(dir_exists(at("d")));
  EXPECT_FALSE(dir_exists("  "));
  EXPECT_TRUE(path_exists(at("d")));
  EXPECT_THROW(path_exists(""), EPathException);
  EXPECT_EQ(path_file_size(at("f")), 5u);
  EXPECT_EQ(path_file_size(at("d")), 0u);
  EXPECT_EQ(path_file_size(at("nothing")), 0u);
  EXPECT_EQ(path_file_size(""), 0u);
}

TEST(PathComponents, SplitAndJoin) {
  struct Case {
    const char* path;
    EPathKind kind;
    std::vector<std::string> components;
    const char* joined;
  };
  const Case cases[] = {
      {"C:\\a\\.\\b\\..\\c", EPathKind::pk_drive_absolute, {"C:", "a", "c"}, "C:\\a\\c"},
      {"\\\\srv\\sh\\x", EPathKind::pk_unc, {"srv", "sh", "x"}, "\\\\srv\\sh\\x"},
      {"\\\\?\\UNC\\srv\\sh", EPathKind::pk_long_unc, {"srv", "sh"}, "\\\\?\\UNC\\srv\\sh"},
      {"/a/./b/../c/", EPathKind::pk_rooted, {"a", "c"}, "/a/c"},
      {"/../a", EPathKind::pk_rooted, {"a"}, "/a"},
      {"a/../../b", EPathKind::pk_relative, {"..", "b"}, "../b"},
      {"/", EPathKind::pk_rooted, {}, "/"},
      {"", EPathKind::pk_relative, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> comps{"stale"};
    comps.clear();
    EXPECT_EQ(path_split_components(c.path, comps), c.kind);
    EXPECT_EQ(comps, c.components);
    EXPECT_EQ(path_join_components(comps, c.kind), c.joined);
  }
  // Components are appended after what the list already holds.
  std::vector<std::string> comps{"x"};
  path_split_components("a/b", comps);
  EXPECT_EQ(comps, (std::vector<std::string>{"x", "a", "b"}));
  EXPECT_EQ(path_join_components({"C:", "x"}, EPathKind::pk_drive_relative), "C:x");
  EXPECT_EQ(path_join_components({"a"}, static_cast<EPathKind>(9)), "");
}

TEST(PathComponents, Normalize) {
  struct Case {
    const char* path;
    const char* result;
  };
  const Case cases[] = {
      {"C:\\a\\\\b\\.\\..\\c", "C:\\a\\c"},
      {"a\\..\\..\\b\\", "a\\..\\..\\b\\"},  // "\" is no separator in a POSIX path
      {"a/../../b/", "../b/"},
      {"C:\\a\\..", "C:\\"},
      {"/a//b/./../c", "/a/c"},           // posixpath.normpath agrees
      {"/../x", "/x"},                    // posixpath.normpath agrees
      {"a/./b", "a/b"},                   // posixpath.normpath agrees
      // A final "." or ".." folds as path_full does (posixpath.normpath agrees).
      {"/a/.", "/a"},
      {"/a/b/..", "/a"},
      {"/a/..", "/"},
      {"/..", "/"},
      {"/.", "/"},
      {"a/..", "."},
      {".", "."},
      {"..", ".."},
      {"../..", "../.."},
      {"a/../..", ".."},
      {"../.", ".."},
      {"a/b/../", "a/"},
      {"\\\\srv\\sh\\..\\x", "\\\\srv\\x"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_normalize(c.path), c.result) << c.path;
    EXPECT_LE(path_normalize(c.path).size(), std::string(c.path).size());
    // On absolute POSIX paths both forms agree.
    if (c.path[0] == '/') {
      EXPECT_EQ(path_full(c.path), c.result) << c.path;
    }
  }
}

TEST(PathComponents, RelativeTo) {
  struct Case {
    const char* base;
    const char* target;
    const char* result;
  };
  const Case cases[] = {
      {"C:\\a\\b", "C:\\a\\c\\f.txt", "..\\c\\f.txt"},
      {"C:\\a", "C:\\A\\b\\f", ".\\b\\f"},
      {"C:\\a", "D:\\x", "D:\\x"},
      {"C:\\a\\b", "c\\f", "c\\f"},
      {"C:\\a", "C:\\a", ""},
      {"/a/b", "/a/c/f.txt", "../c/f.txt"},  // posixpath.relpath agrees
      {"/a", "/a/b/f", "./b/f"},
      {"/a", "/A/b", "../A/b"},              // letter case counts here
      {"/a/b", "/x", "../../x"},             // posixpath.relpath agrees
      {"/a", "/a/", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(path_relative_to(c.base, c.target), c.result) << c.base << " -> " << c.target;
}

TEST(PathComponents, ListSplit) {
  EXPECT_EQ(path_list_split(""), (std::vector<std::string>{""}));
  EXPECT_EQ(path_list_split(" a ;; b;  ;c"), (std::vector<std::string>{"a", "b", "", "c"}));
}

TEST(PathForms, LongFormRootAndFull) {
  const std::string long_name(300, 'x');
  EXPECT_EQ(path_to_long_form("C:\\x", false), "\\\\?\\C:\\x");
  EXPECT_EQ(path_to_long_form("C:\\x", true), "C:\\x");
  EXPECT_EQ(path_to_long_form("\\\\srv\\sh", false), "\\\\?\\UNC\\srv\\sh");
  EXPECT_EQ(path_to_long_form("\\\\?\\C:\\x", false), "\\\\?\\C:\\x");
  EXPECT_EQ(path_to_long_form("C:x", false), "");
  EXPECT_EQ(path_to_long_form("/" + long_name, false), "/" + long_name);

  EXPECT_EQ(path_root("C:\\a\\b"), "C:\\");
  EXPECT_EQ(path_root("\\\\?\\D:\\a"), "D:\\");
  EXPECT_EQ(path_root("\\\\srv\\sh\\x"), "\\\\srv\\sh\\");
  EXPECT_EQ(path_root("\\\\srv"), "");
  EXPECT_EQ(path_root("/a/b"), "/");
  EXPECT_EQ(path_root("a"), "/");

  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(path_full("a/./b/../c"), cwd + "/a/c");
  EXPECT_EQ(path_full("/x/../y/"), "/y/");
  EXPECT_EQ(path_full("/a/b/.."), "/a");
  EXPECT_EQ(path_full("C:\\a\\.\\b"), "C:\\a\\b");

  TPlatformMarshall m;
  EXPECT_THROW(m.Build_Path(""), EPathException);
  EXPECT_THROW(m.Build_Path("/" + std::string(32766, 'a')), EPathTooLongException);
  EXPECT_EQ(m.Build_Path("/a"), "/a");
  EXPECT_STREQ(m.text(), "/a");
  m.release();
  EXPECT_EQ(m.text(), nullptr);
}

TEST(PathExpand, VariablesKnownFoldersAndStrayPercent) {
  setenv("QEL_TEST_VAR", "value", 1);
  setenv("QEL_EMPTY_VAR", "", 1);
  unsetenv("NO_SUCH_VAR");
  const std::string home = getenv("HOME") ? getenv("HOME") : "/";
  struct Case {
    const char* in;
    std::string out;
  };
  const Case cases[] = {
      {"%NO_SUCH_VAR%x", "x"},
      {"%QEL_TEST_VAR%/x", "value/x"},
      {"a%QEL_EMPTY_VAR%b", "ab"},
      {"%%", ""},
      {"50%off", "50%off"},
      {"100% live.mkv", "100% live.mkv"},
      {"%QEL_TEST_VAR%/100% live", "value/100% live"},
      {"~", home},
      {"~/Music", home + "/Music"},
      {"a~", "a~"},
      {"%kf_user_root%/x", home + "/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_expand(c.in), c.out) << c.in;
  // Without known-folder names the name is read as a variable.
  EXPECT_EQ(path_expand("%KF_USER_ROOT%", false), "");
}

TEST(PathNames, ContainsComparesComponents) {
  EXPECT_TRUE(path_contains("/media/disc", "/media/disc/VIDEO_TS"));
  EXPECT_TRUE(path_contains("/media/disc/", "/media/disc"));
  EXPECT_FALSE(path_contains("/media/disc", "/media/disc2/VIDEO_TS"));
  EXPECT_FALSE(path_contains("/media/disc/VIDEO_TS", "/media/disc"));
  EXPECT_FALSE(path_contains("/media/Disc", "/media/disc/x"));
}

TEST(PathNames, RandomNameAppendsAndDiffers) {
  std::string a = "p_", b;
  random_name(a, 16);
  random_name(b, 16);
  EXPECT_EQ(a.size(), 18u);
  EXPECT_TRUE(a.starts_with("p_"));
  for (char c : a.substr(2)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
  // Two quick calls must not repeat (a per-call reseed from a coarse clock would).
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string n;
    random_name(n, 12);
    seen.insert(n);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(PathNames, Sanitize) {
  struct Case {
    const char* name;
    bool folder;
    ESanitizeMode mode;
    char16_t replacement;
    int max;
    std::string out;
    bool changed;
  };
  const std::string long_valid(300, 'v');
  const Case cases[] = {
      {"a:b?.txt", false, ESanitizeMode::sm_plain, u'_', 250, "a_b_.txt", true},
      {"a:b?.txt", false, ESanitizeMode::sm_plain, 0, 250, "ab.txt", true},
      {"name. ", false, ESanitizeMode::sm_plain, u'_', 250, "name", true},
      {"  lead", false, ESanitizeMode::sm_plain, u'_', 250, "lead", true},
      {"ok.mkv", false, ESanitizeMode::sm_plain, u'_', 250, "ok.mkv", false},
      {long_valid.c_str(), false, ESanitizeMode::sm_plain, u'_', 250, std::string(250, 'v'), true},
      {"..", false, ESanitizeMode::sm_plain, u'_', 250, "_", true},
      {".", false, ESanitizeMode::sm_plain, 0, 250, "_", true},
      {"../../etc", false, ESanitizeMode::sm_plain, 0, 250, "....etc", true},
      {"readme.txt", false, ESanitizeMode::sm_dos83, 0, 0, "README.TXT", true},
      {"a.b.c", false, ESanitizeMode::sm_dos83, 0, 0, "A_B.C", true},
      {"my dir", true, ESanitizeMode::sm_dos83, 0, 0, "MY_DIR", true},
      {"a.b", true, ESanitizeMode::sm_dos83, 0, 0, "A_B", true},
      {"VIDEO_TS", true, ESanitizeMode::sm_iso_level2, 0, 0, "VIDEO_TS", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool changed = !c.changed;
    EXPECT_EQ(file_name_sanitize(c.name, c.folder, c.mode, c.replacement, c.max, changed), c.out);
    EXPECT_EQ(changed, c.changed);
  }
  bool changed;
  const std::string hashed = file_name_sanitize("longfilename.txt", false, ESanitizeMode::sm_dos83, 0, 0, changed);
  EXPECT_EQ(hashed, "LONG" + name_hash16("longfilename.txt") + ".TXT");
  EXPECT_EQ(file_name_sanitize("averyverylongfolder", true, ESanitizeMode::sm_dos83, 0, 0, changed),
            "AVER" + name_hash16("averyverylongfolder"));
  // The hash: h = rol(h, 5) xor unit; written as (h & 0xFFFF) xor (h >> 16).
  EXPECT_EQ(name_hash16("A"), "0041");
  EXPECT_EQ(name_hash16("AB"), "0862");  // (0x41 << 5) ^ 0x42
  const std::string iso_long(40, 'f');
  EXPECT_EQ(file_name_sanitize(iso_long + ".mpls", false, ESanitizeMode::sm_iso_level2, 0, 0, changed).size(), 31u);
  EXPECT_TRUE(file_name_sanitize(iso_long + ".mpls", false, ESanitizeMode::sm_iso_level2, 0, 0, changed)
                  .ends_with(".MPLS"));
  const std::string long_name = std::string(200, 'n') + ".mkv";
  EXPECT_EQ(file_name_sanitize(long_name, false, ESanitizeMode::sm_long, 0, 0, changed),
            std::string(106, 'n') + ".mkv");
}

TEST(PathNames, SanitizedPathStaysInsideItsFolder) {
  bool changed = false;
  EXPECT_EQ(path_sanitize("/out/a:b/c?.mkv", ESanitizeMode::sm_plain, changed), "/out/ab/c.mkv");
  EXPECT_TRUE(changed);
  EXPECT_EQ(path_sanitize("\\\\?\\C:\\d\\f", ESanitizeMode::sm_plain, changed), "C:\\d\\f");
  EXPECT_TRUE(changed);
  EXPECT_EQ(path_sanitize("/out/ok.mkv", ESanitizeMode::sm_plain, changed), "/out/ok.mkv");
  EXPECT_FALSE(changed);
  EXPECT_EQ(path_sanitize("", ESanitizeMode::sm_plain, changed), "");
  // A name that would climb out of its folder never survives sanitising.
  for (const char* hostile : {"..", "../..", "a/../../..", "./..", "... ", "..\\.."}) {
    std::string name = file_name_sanitize(hostile, false, ESanitizeMode::sm_plain, 0, 250, changed);
    EXPECT_FALSE(name.empty()) << hostile;
    EXPECT_EQ(name.find('/'), std::string::npos) << hostile;
    EXPECT_NE(name, "..") << hostile;
    EXPECT_NE(name, ".") << hostile;
    EXPECT_EQ(path_extract_dir(path_full("/out/" + name)), "/out") << hostile;
  }
}

TEST(PathNames, SanitizedNamesFitInLinuxLimits) {
  std::string cjk;  // 90 x U+6F22: 90 UTF-16 units, 270 bytes
  for (int i = 0; i < 90; ++i) cjk += "\xE6\xBC\xA2";
  std::string emoji;  // 70 x U+1F600: 140 units (pairs), 280 bytes
  for (int i = 0; i < 70; ++i) emoji += "\xF0\x9F\x98\x80";
  const auto repeat = [](const char* piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Case {
    std::string name;
    ESanitizeMode mode;
    int max_units;
    std::string out;
  };
  const Case cases[] = {
      // Under the unit limit but over 255 bytes: cut on a character boundary.
      {cjk + ".mkv", ESanitizeMode::sm_plain, 250, repeat("\xE6\xBC\xA2", 85)},
      {emoji, ESanitizeMode::sm_plain, 250, repeat("\xF0\x9F\x98\x80", 63)},
      // The long form keeps its extension.
      {cjk + ".mkv", ESanitizeMode::sm_long, 0, repeat("\xE6\xBC\xA2", 83) + ".mkv"},
      {cjk, ESanitizeMode::sm_short_name, 0, repeat("\xE6\xBC\xA2", 85)},
      // The unit limit never splits a surrogate pair.
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", ESanitizeMode::sm_plain, 3, "\xF0\x9F\x98\x80"},
      // At the limit exactly: unchanged.
      {repeat("\xE6\xBC\xA2", 85), ESanitizeMode::sm_plain, 250, repeat("\xE6\xBC\xA2", 85)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool changed = false;
    const std::string out = file_name_sanitize(c.name, false, c.mode, 0, c.max_units, changed);
    EXPECT_EQ(out, c.out);
    EXPECT_LE(out.size(), 255u);
    EXPECT_EQ(changed, out != c.name);
  }
}

// Whatever the mode and the replacement asked for, a sanitised name is one
// entry of its folder: no separator, no NUL, never "." or "..".
TEST(PathNames, NoModeLetsANameLeaveItsFolder) {
  const std::string hostile[] = {"../x", "..", ".", "/", "../../etc/passwd", std::string("a\0/b", 4),
                                 std::string("\0", 1), "x/..", "./.."};
  const ESanitizeMode modes[] = {ESanitizeMode::sm_plain, ESanitizeMode::sm_short_name, ESanitizeMode::sm_dos83,
                                 ESanitizeMode::sm_iso_level2, ESanitizeMode::sm_long};
  for (const auto& name : hostile) {
    for (const auto mode : modes) {
      for (const bool folder : {false, true}) {
        for (const char16_t replacement : {u'\0', u'_', u'/'}) {
          SCOPED_TRACE(testing::Message() << "name " << testing::PrintToString(name) << " mode "
                                          << static_cast<int>(mode) << " folder " << folder << " replacement "
                                          << static_cast<int>(replacement));
          bool changed = false;
          const std::string out = file_name_sanitize(name, folder, mode, replacement, 250, changed);
          EXPECT_FALSE(out.empty());
          EXPECT_EQ(out.find('/'), std::string::npos) << out;
          EXPECT_EQ(out.find('\0'), std::string::npos);
          EXPECT_NE(out, ".");
          EXPECT_NE(out, "..");
          EXPECT_EQ(path_extract_dir(path_full("/out/" + out)), "/out") << out;
          EXPECT_TRUE(changed);
        }
      }
    }
  }
  bool changed = false;
  EXPECT_EQ(file_name_sanitize("../x", false, ESanitizeMode::sm_short_name, 0, 0, changed), "..X");
  EXPECT_EQ(file_name_sanitize("../x", false, ESanitizeMode::sm_short_name, u'_', 0, changed), ".._X");
}

TEST_F(PathFiles, ForceDirectories) {
  const std::string deep = at("x/y/z");
  EXPECT_TRUE(force_directories(deep));
  struct stat st {};
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(force_directories(deep + "/"));  // existing, trailing separator
  EXPECT_TRUE(force_file_directory(at("p/q/file.vob")));
  EXPECT_TRUE(dir_exists(at("p/q")));
  EXPECT_FALSE(file_exists(at("p/q/file.vob")));
  // A file where a folder is wanted makes it fail.
  touch("blocker");
  EXPECT_FALSE(force_directories(at("blocker/sub")));
  // A relative top folder that does not exist is not created.
  EXPECT_FALSE(force_directories("qel_no_such_relative_dir_for_test"));
  EXPECT_FALSE(dir_exists("qel_no_such_relative_dir_for_test"));
}

TEST_F(PathFiles, ForceDirectoriesRacingCreatorsAllSucceed) {
  // Several threads create the same tree at once: a folder made by another
  // one between the test and the creation is no failure.
  for (int round = 0; round < 20; ++round) {
    const std::string target = at("r" + std::to_string(round) + "/a/b/c/d");
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        if (force_directories(target)) ++ok;
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 4);
  }
}

TEST_F(PathFiles, TempFileNames) {
  const std::string kept = temp_file_name("qel", false, root_);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(path_extract_dir(kept), root_);
  EXPECT_TRUE(path_extract_name(kept).starts_with("qel"));
  EXPECT_EQ(path_extract_name(kept).size(), 3u + 16u);
  EXPECT_TRUE(file_exists(kept));
  const std::string gone = temp_file_name("qel", true, root_);
  ASSERT_FALSE(gone.empty());
  EXPECT_FALSE(file_exists(gone));
  EXPECT_NE(kept, gone);
  EXPECT_EQ(temp_file_name("qel", false, at("missing_folder")), "");
}

TEST_F(PathFiles, ResolveInKnownFoldersAndAlongThePath) {
  const char* old_home = getenv("HOME");
  const std::string saved = old_home ? old_home : "";
  setenv("HOME", root_.c_str(), 1);
  touch("Videos/clip.mkv");
  touch("Videos/sub/menu.png");
  EXPECT_EQ(path_resolve(Tknown_folder::KF_USER_VIDEOS, "clip.mkv", true, false), at("Videos/clip.mkv"));
  EXPECT_EQ(path_resolve(Tknown_folder::KF_USER_VIDEOS, "gone.mkv; clip.mkv", true, true), at("Videos/clip.mkv"));
  EXPECT_EQ(path_resolve(Tknown_folder::KF_USER_VIDEOS, "gone.mkv", true, false), "");
  EXPECT_EQ(path_resolve_in(Tknown_folder::KF_USER_VIDEOS, "x;sub", "menu.png", true, true),
            at("Videos/sub/menu.png"));
  EXPECT_EQ(path_resolve_in(Tknown_folder::KF_USER_VIDEOS, "sub", "none.png", true, false), "");
  EXPECT_EQ(path_combine_sub(at("Videos"), "x; sub", "menu.png", true, true), at("Videos/sub/menu.png"));
  EXPECT_FALSE(path_resolve(Tknown_folder::KF_SEARCH_PATH, "sh", true, false).empty());
  EXPECT_EQ(path_resolve(Tknown_folder::KF_SEARCH_PATH, "qel-none;sh", true, true),
            path_find_on_search_path("sh"));
  if (old_home) setenv("HOME", saved.c_str(), 1);
  else unsetenv("HOME");
}

TEST_F(PathFiles, CaseInsensitiveDiscNames) {
  touch("disc/video_ts/vts_01_0.ifo");
  touch("disc/BDMV/STREAM/00000.m2ts");
  EXPECT_EQ(path_find_case_insensitive(at("disc"), "VIDEO_TS/VTS_01_0.IFO"), at("disc/video_ts/vts_01_0.ifo"));
  EXPECT_EQ(path_find_case_insensitive(at("disc"), "bdmv/stream/00000.M2TS"), at("disc/BDMV/STREAM/00000.m2ts"));
  EXPECT_EQ(path_find_case_insensitive(at("disc"), "VIDEO_TS/VTS_02_0.IFO"), "");
}

TEST_F(PathFiles, LocateAndSearch) {
  touch("lib/tool.bin");
  touch("other/x.txt");
  std::string found;
  EXPECT_TRUE(path_search_in_folders({at("other"), at("lib")}, "tool.bin", found));
  EXPECT_EQ(found, at("lib/tool.bin"));
  EXPECT_FALSE(path_search_in_folders({at("other")}, "tool.bin", found));

  std::string p = "/nowhere/tool.bin";
  EXPECT_FALSE(path_locate_file(p, {at("lib")}, false));
  EXPECT_TRUE(path_locate_file(p, {at("lib")}, true));
  EXPECT_EQ(p, at("lib/tool.bin"));
  p = "tool.bin";
  EXPECT_TRUE(path_locate_file(p, {at("lib")}, false));
  EXPECT_EQ(p, at("lib/tool.bin"));

  EXPECT_EQ(path_find_in_folders("tool.bin", {at("lib")}), at("lib/tool.bin"));
  EXPECT_EQ(path_find_on_search_path(at("lib/tool.bin")), at("lib/tool.bin"));
  EXPECT_EQ(path_find_on_search_path("sh"), path_full(path_find_on_search_path("sh")));
  EXPECT_FALSE(path_find_on_search_path("sh").empty());
  EXPECT_EQ(path_find_on_search_path("qel-no-such-program"), "");
}

}  // namespace
}  // namespace qel
