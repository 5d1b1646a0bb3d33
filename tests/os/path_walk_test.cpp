#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "os/path_utils.h"
#include "platform/win_errors.h"
#include "support/ffmpeg_tool_runner.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using R = EWalkThroughRecurseOption;
using P = EWalkThroughParsingOption;
using N = ENodeInfo;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A tree with a link back to an ancestor, a dangling link, a hidden file, a
// hidden folder and a link to a folder outside the tree.
class WalkTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qel_walk_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    top_ = tmpl;
    root_ = top_ + "/root";
    outside_ = top_ + "/outside";
    fs::create_directories(root_ + "/sub/deep");
    fs::create_directories(root_ + "/.hid");
    fs::create_directories(outside_);
    put("a.mp4", 10);
    put("b.txt", 3);
    put(".hidden.mp4", 5);
    put("sub/c.MP4", 7);
    put("sub/deep/d.mp4", 1);
    put(".hid/e.mp4", 2);
    std::ofstream(outside_ + "/keep.mp4") << "outside";
    fs::create_directory_symlink("..", root_ + "/sub/loop");
    fs::create_symlink("nowhere", root_ + "/sub/dangling");
    fs::create_directory_symlink("../outside", root_ + "/outlink");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(top_, ec);
  }
  void put(const std::string& rel, size_t size) { std::ofstream(root_ + "/" + rel) << std::string(size, 'x'); }
  std::string top_, root_, outside_;
};

TEST_F(WalkTree, ListingEndsAndEqualsFind) {
  std::vector<std::string> listed;
  list_directory(listed, root_, "*", {}, {P::include_normal, P::include_hidden},
                 {R::recurse_dir, R::recurse_hidden, R::recurse_symlinks_safe});
  // The outside folder is reached through its link, which find does not follow.
  std::vector<std::string> expected = lines(test::run_shell("find " + root_ + " -type f"));
  expected.push_back(root_ + "/outlink/keep.mp4");
  EXPECT_EQ(sorted(listed), sorted(expected));
}

TEST_F(WalkTree, RecursiveWalkerEntersEveryFolderOnce) {
  for (auto link_option : {R::recurse_symlinks_safe, R::recurse_symlinks_unsafe}) {
    TDirWalkthroughRecursive walker(root_, {R::recurse_dir, R::recurse_hidden, link_option}, "*",
                                    ENodeInfos{N::ninf_path}, 0);
    std::vector<std::string> files;
    TPathInformation entry;
    int guard = 0;
    while (walker.next(entry) && ++guard < 1000)
      if (!is_symlink(entry.Attributes)) files.push_back(entry.Path);
    std::vector<std::string> expected = lines(test::run_shell("find -L " + root_ + " -type f 2>/dev/null | sort -u"));
    // find -L reports the files of root again below sub/loop; the walker does not.
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                  [](const std::string& p) { return p.find("/loop/") != std::string::npos; }),
                   expected.end());
    for (auto& p : expected)  // the outside folder is entered by its target
      if (p.find("/outlink/") != std::string::npos) p = outside_ + "/keep.mp4";
    EXPECT_EQ(sorted(files), sorted(expected));
  }
}

TEST_F(WalkTree, SizeEqualsFindSum) {
  TFolderSizeStats stats;
  TDirectory::Size(stats, root_, "*", {P::include_normal}, {R::recurse_dir, R::recurse_hidden});
  uint64_t sum = 0;
  int count = 0;
  for (const auto& s : lines(test::run_shell("find " + root_ + " -type f -printf '%s\\n'"))) {
    sum += std::stoull(s);
    ++count;
  }
  EXPECT_EQ(stats.bytes, sum);
  EXPECT_EQ(stats.files, static_cast<uint32_t>(count));
  EXPECT_EQ(stats.links_skipped, 3u);  // loop and outlink not followed, the dangling link not included
  EXPECT_TRUE(stats.times_set);

  // With the safe link option the loop is refused and the outside folder counted once.
  TDirectory::Size(stats, root_, "*", {P::include_normal}, {R::recurse_dir, R::recurse_hidden, R::recurse_symlinks_safe});
  EXPECT_EQ(stats.bytes, sum + 7);
  EXPECT_EQ(stats.links, 1u);
}

TEST_F(WalkTree, SizeOfOneFileFolder) {
  const std::string one = top_ + "/one";
  fs::create_directory(one);
  std::ofstream(one + "/f.bin") << "0123456789";
  TFolderSizeStats stats;
  TDirectory::Size(stats, one, "*", {P::include_normal}, {});
  EXPECT_EQ(stats.files, 1u);
  EXPECT_EQ(stats.bytes, 10u);
  TPathInformation info;
  ASSERT_TRUE(info.init(one + "/f.bin", ENodeInfos{N::ninf_lastwritetime}, true));
  EXPECT_EQ(stats.earliest[2], info.LastWriteTime);
  EXPECT_EQ(stats.latest[2], info.LastWriteTime);
}

TEST_F(WalkTree, DepthLimitAndHiddenFolders) {
  auto walk = [&](EWalkThroughRecurseOptions opt, int depth) {
    TDirWalkthroughRecursive walker(root_, opt, "*.mp4", ENodeInfos{N::ninf_path}, depth);
    std::vector<std::string> names;
    TPathInformation entry;
    while (walker.next(entry)) names.push_back(entry.Name);
    return sorted(names);
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(walk({R::recurse_dir}, 1), (V{".hidden.mp4", "a.mp4", "c.MP4"}));
  EXPECT_EQ(walk({R::recurse_dir}, 0), (V{".hidden.mp4", "a.mp4", "c.MP4", "d.mp4"}));
  EXPECT_EQ(walk({R::recurse_dir, R::recurse_hidden}, 0), (V{".hidden.mp4", "a.mp4", "c.MP4", "d.mp4", "e.mp4"}));
}

TEST_F(WalkTree, OneFolderWalker) {
  auto names = [&](std::string_view mask, bool all_dir) {
    TDirWalkthrough walker(root_, mask, all_dir, {});
    std::vector<std::string> out;
    TPathInformation entry;
    while (walker.next(entry)) out.push_back(entry.Name);
    EXPECT_EQ(entry.error_code, static_cast<int32_t>(ERROR_NO_MORE_FILES));
    return sorted(out);
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names("*.mp4", false), (V{".hidden.mp4", "a.mp4"}));
  EXPECT_EQ(names("*.mp4", true), (V{".hid", ".hidden.mp4", "a.mp4", "outlink", "sub"}));

  TDirWalkthrough walker(root_ + "/", "*", false, {});
  EXPECT_EQ(walker.base_path(), root_ + "/");
  EXPECT_EQ(walker.last_dir(), "root");
  TPathInformation entry;
  TDirWalkthrough missing(top_ + "/none", "*", false, {});
  EXPECT_FALSE(missing.next(entry));
  EXPECT_EQ(entry.error_code, static_cast<int32_t>(ERROR_PATH_NOT_FOUND));
  TDirWalkthrough missing_deep(top_ + "/none/deeper", "*", false, {});
  EXPECT_FALSE(missing_deep.next(entry));
  EXPECT_EQ(entry.error_code, static_cast<int32_t>(ERROR_PATH_NOT_FOUND));
  fs::create_directory(top_ + "/empty");
  EXPECT_TRUE(dir_is_empty(top_ + "/empty"));
  EXPECT_FALSE(dir_is_empty(root_));
  EXPECT_TRUE(dir_is_empty(top_ + "/none"));
}

// Folders list in name order (bytes compared), whatever order the file
// system keeps: files are made in reverse order here.
TEST_F(WalkTree, ListingsComeInNameOrder) {
  const std::string folder = top_ + "/order";
  fs::create_directories(folder + "/m/z");
  for (const char* n : {"m/z/9.mkv", "m/b.mkv", "m/a.mkv", "Z.mkv", "b.mkv", "B.mkv", "a b.mkv", "a.mkv"})
    std::ofstream(folder + "/" + n);
  TDirWalkthrough one(folder, "*", false, {});
  std::vector<std::string> names;
  TPathInformation entry;
  while (one.next(entry)) names.push_back(entry.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"B.mkv", "Z.mkv", "a b.mkv", "a.mkv", "b.mkv", "m"}));

  // The recursive walker enters a folder where its name stands.
  TDirWalkthroughRecursive tree(folder, {R::recurse_dir}, "*", ENodeInfos{N::ninf_path}, 0);
  std::vector<std::string> walked;
  while (tree.next(entry)) walked.push_back(entry.Path.substr(folder.size() + 1));
  EXPECT_EQ(walked, (std::vector<std::string>{"B.mkv", "Z.mkv", "a b.mkv", "a.mkv", "b.mkv", "m/a.mkv", "m/b.mkv",
                                              "m/z/9.mkv"}));

  // The classic search lists a folder's files before its sub-folders.
  std::vector<std::string> found;
  fs::create_directories(folder + "/A");
  std::ofstream(folder + "/A/x.mkv");
  list_files_in_tree(found, folder, "*");
  for (auto& p : found) p = p.substr(folder.size() + 1);
  EXPECT_EQ(found, (std::vector<std::string>{"B.mkv", "Z.mkv", "a b.mkv", "a.mkv", "b.mkv", "A/x.mkv", "m/a.mkv",
                                             "m/b.mkv", "m/z/9.mkv"}));
}

TEST_F(WalkTree, EntriesCarryTheirKinds) {
  TDirWalkthrough walker(root_ + "/sub", "*", false, ENodeInfos{N::ninf_path, N::ninf_target});
  TPathInformation entry;
  int seen = 0;
  while (walker.next(entry)) {
    ++seen;
    if (entry.Name == "loop") {
      EXPECT_TRUE(is_dir(entry.Attributes) && is_symlink(entry.Attributes));
      EXPECT_FALSE(is_pure_dir(entry.Attributes));
      EXPECT_EQ(fs::canonical(entry.Target), fs::canonical(root_));
    } else if (entry.Name == "dangling") {
      EXPECT_TRUE(is_symlink(entry.Attributes));
      EXPECT_FALSE(is_dir(entry.Attributes));
      EXPECT_EQ(entry.Target, root_ + "/sub/nowhere");
    } else if (entry.Name == "c.MP4") {
      EXPECT_TRUE(is_file(entry.Attributes));
      EXPECT_EQ(entry.Size, 7u);
      EXPECT_EQ(entry.Target, entry.Path);
    }
  }
  EXPECT_EQ(seen, 4);
}

TEST_F(WalkTree, ListingFunctions) {
  int counter = 0;
  std::vector<std::string> list;
  find_files_recursive(list, root_, "*.mp4", counter, {}, 2, true, 2);
  EXPECT_EQ(sorted(list), sorted({root_ + "/.hidden.mp4", root_ + "/a.mp4"}));

  list.clear();
  counter = 0;
  find_files_recursive(list, root_, "*", counter, "/deep/", 1, true, 0);
  EXPECT_EQ(list, (std::vector<std::string>{root_ + "/sub/deep/d.mp4"}));

  list.clear();
  list_files_in_tree(list, root_, "*.mp4");  // ".hid" is skipped, the loop entered once
  EXPECT_EQ(sorted(list), sorted({root_ + "/.hidden.mp4", root_ + "/a.mp4", root_ + "/outlink/keep.mp4",
                                  root_ + "/sub/c.MP4", root_ + "/sub/deep/d.mp4"}));

  std::vector<std::string> files, folders;
  list_files_single_mask(&files, &folders, root_, "*.txt", "*");
  EXPECT_EQ(files, (std::vector<std::string>{root_ + "/b.txt"}));
  EXPECT_EQ(sorted(folders), sorted({root_ + "/outlink", root_ + "/sub"}));

  const std::string media = top_ + "/media";
  fs::create_directory(media);
  for (const char* n : {"Sample.mkv", "my_SAMPLE_1.avi", "movie.mkv", "notes.txt"}) std::ofstream(media + "/" + n);
  list.clear();
  list_files_excluding(list, media, {"*.mkv", "*.avi"}, {"sample"});
  EXPECT_EQ(list, (std::vector<std::string>{media + "/movie.mkv"}));

  list.clear();
  list_directory_ex(list, root_, "*.mp4", true);  // plain files only: no hidden ones, no links
  EXPECT_EQ(sorted(list), sorted({root_ + "/a.mp4", root_ + "/sub/c.MP4", root_ + "/sub/deep/d.mp4"}));
}

TEST_F(WalkTree, WalkTreeVisitors) {
  // Pre-order with a visitor that takes everything: the loop is entered once.
  int visits = 0;
  TWalkThroughCb take_all = [&](const std::string&, int, TPathInformation&, uint8_t& flags) {
    ++visits;
    flags |= wt_take;
  };
  const int64_t taken = walk_tree(take_all, nullptr, root_, "*", {});
  EXPECT_EQ(taken, visits);
  EXPECT_GT(taken, 8);
  EXPECT_LT(taken, 40);

  TWalkThroughCb cancel = [&](const std::string&, int, TPathInformation&, uint8_t& flags) { flags |= wt_cancel; };
  EXPECT_EQ(walk_tree(cancel, nullptr, root_, "*", {}), -1);

  // Post-order: children before their folder, linked folders not entered.
  std::vector<std::string> order;
  TWalkThroughCb post = [&](const std::string& folder, int, TPathInformation& e, uint8_t&) {
    order.push_back(folder + e.Name);
  };
  walk_tree(nullptr, post, root_, "*", {});
  auto pos = [&](const std::string& p) { return std::find(order.begin(), order.end(), p) - order.begin(); };
  EXPECT_LT(pos(root_ + "/sub/deep/d.mp4"), pos(root_ + "/sub/deep"));
  EXPECT_LT(pos(root_ + "/sub/deep"), pos(root_ + "/sub"));
  EXPECT_EQ(std::count_if(order.begin(), order.end(),
                          [](const std::string& p) { return p.find("/loop/") != std::string::npos; }),
            0);
}

// Times far outside the calendar (before 1601, after 9999) never stop a walk.
TEST_F(WalkTree, OddTimesDoNotRaise) {
  const std::string odd = top_ + "/odd";
  fs::create_directory(odd);
  std::ofstream(odd + "/old") << "o";
  std::ofstream(odd + "/future") << "f";
  ASSERT_EQ(test::run_shell("touch -h -d @-20000000000 " + odd + "/old && touch -h -d @400000000000 " + odd + "/future && echo ok"),
            "ok\n");
  std::vector<std::string> names;
  EXPECT_NO_THROW({
    TDirWalkthrough walker(odd, "*", false, ENodeInfos{N::ninf_path, N::ninf_lastwritetime});
    TPathInformation entry;
    while (walker.next(entry)) names.push_back(entry.Name);
  });
  EXPECT_EQ(sorted(names), (std::vector<std::string>{"future", "old"}));
  TFolderSizeStats stats;
  EXPECT_NO_THROW(TDirectory::Size(stats, odd, "*", {P::include_normal}, {}));
  EXPECT_EQ(stats.files, 2u);
}

TEST(MaskMatchers, Wildcards) {
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.MP4", "clip.mp4", true},  {"*.mp4", "clip.mp4.part", false}, {"", "anything", true},
      {"*", "x", true},             {"a?c", "abc", true},               {"a?c", "abbc", false},
      {"[a-c]x", "Bx", true},       {"[!a-c]x", "bx", false},           {"[!a-c]x", "dx", true},
      {"VTS_??_?.VOB", "vts_01_1.vob", true}, {"*_1.*", "VTS_01_1.VOB", true}, {"é?", "Éa", true},
      {"?", "é", true},             {"[]]", "]", true},                 {"[abc", "[abc", true},
      {"a*b*c", "aXbYbZc", true},   {"a*b*c", "aXbYbZ", false},
  };
  for (const auto& c : cases) {
    TMaskFileMatcher m(c.mask);
    EXPECT_EQ(m.match(c.name), c.match) << c.mask << " / " << c.name;
  }
}

TEST(MaskMatchers, RegularExpressions) {
  EXPECT_EQ(TMaskPcreFileMatcher::mask_to_expression("*.mp4"), "^.*\\.mp4$");
  EXPECT_EQ(TMaskPcreFileMatcher::mask_to_expression("a(1)+[x]?"), "^a\\(1\\)\\+\\[x\\].$");
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.mp4", "x.MP4", true}, {"*.mp4", "x.mp4\n", false}, {"*.mp4", "xmp4", false}, {"a(1).*", "A(1).txt", true},
      {"*", "", true},          {"é*", "Éclair", true},      {"x\\", "x", false},
  };
  for (const auto& c : cases) {
    auto m = new_mask_matcher(c.mask, true);
    EXPECT_EQ(m->match(c.name), c.match) << c.mask << " / " << c.name;
    EXPECT_EQ(m->mask(), c.mask);
  }
}

TEST(DupeCheckList, IgnoresCaseAndCounts) {
  TDupeCheckList list(16);
  EXPECT_FALSE(list.find_or_add("c:\\a"));
  EXPECT_TRUE(list.find_or_add("C:\\A"));
  EXPECT_FALSE(list.find_or_add("/home/été"));
  EXPECT_TRUE(list.find_or_add("/HOME/ÉTÉ"));
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(list.find_or_add("/p/" + std::to_string(i)));
  EXPECT_EQ(list.count(), 1002u);
  const auto all = list.getlist();
  EXPECT_EQ(all.size(), 1002u);
  EXPECT_NE(std::find(all.begin(), all.end(), "C:\\A"), all.end());
  list.Clear();
  EXPECT_EQ(list.count(), 0u);
  EXPECT_FALSE(list.find_or_add("c:\\a"));
}

}  // namespace
}  // namespace qel
