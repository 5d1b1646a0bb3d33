#include "core/utils_text_replace.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qel {
namespace {

TEST(ReplaceKeys, GetterCalledAtEveryOccurrenceWithTheKeyIndex) {
  int calls = 0;
  std::string out = replace_keys("{a}-{b}-{a}", {"{a}", "{b}"}, [&](int32_t index, std::string_view, std::string& v) {
    ++calls;
    v = std::to_string(index);
  });
  EXPECT_EQ(out, "0-1-0");
  EXPECT_EQ(calls, 3);
}

TEST(ReplaceKeys, KeysThatArePrefixesOfOthersBothWork) {
  auto getter = [](int32_t, std::string_view key, std::string& v) { v = "<" + std::string(key) + ">"; };
  // Either order of adding: the longer key wins where it matches, the shorter
  // one is still found elsewhere.
  EXPECT_EQ(replace_keys("{ab} {a", {"{ab}", "{a"}, getter), "<{ab}> <{a>");
  EXPECT_EQ(replace_keys("{ab} {a", {"{a", "{ab}"}, getter), "<{ab}> <{a>");
  // Several keys sharing a first byte, where a plain binary search misses.
  EXPECT_EQ(replace_keys("ab", {"a", "aa", "aaa"}, getter), "<a>b");
}

TEST(ReplaceKeys, NoKeysOrEmptyKeysLeaveTheText) {
  auto getter = [](int32_t, std::string_view, std::string& v) { v = "X"; };
  EXPECT_EQ(replace_keys("abc", {}, getter), "abc");
  EXPECT_EQ(replace_keys("abc", {""}, getter), "abc");
  EXPECT_EQ(replace_keys("", {"a"}, getter), "");
  EXPECT_EQ(replace_keys("aaa", {"a"}, getter), "XXX");
}

TEST(KvDictionnary, SortedEntriesAndCaseModes) {
  TKvDictionnary d;
  EXPECT_EQ(d.add_key("b"), 0);
  EXPECT_EQ(d.add_key("a"), 0);
  EXPECT_EQ(d.add_keyval("c", "C"), 2);
  EXPECT_EQ(d.add_key("b"), 1);  // already there
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].key, "a");
  EXPECT_EQ(d[0].index, 1);
  EXPECT_EQ(d[1].index, 0);
  EXPECT_TRUE(d[2].value_established);
  int32_t idx = -1;
  EXPECT_TRUE(d.find_repl("cat", idx));
  EXPECT_EQ(idx, 2);
  EXPECT_FALSE(d.find_repl("Cat", idx));
  d.set_case_sensitive(false);
  EXPECT_TRUE(d.find_repl("Cat", idx));
  EXPECT_EQ(d[static_cast<size_t>(idx)].key, "c");
  EXPECT_FALSE(d.find_repl("x", idx));
  d.clear();
  EXPECT_FALSE(d.find_repl("cat", idx));
}

struct Recorder {
  std::vector<TStrReplaceRecW> calls;
  std::vector<std::string> answers;
  bool keep_forall = true;
  int throw_at = -1;
  TStrReplacer fn() {
    return [this](TStrReplaceRecW& r) {
      if (static_cast<int>(calls.size()) == throw_at) throw std::runtime_error("replacer failed");
      calls.push_back(r);
      r.replacement = answers[(calls.size() - 1) % answers.size()];
      r.forall = keep_forall;
    };
  }
};

TEST(MultiReplace, SimultaneousPlaceholders) {
  Recorder rec{{}, {"A", "B"}};
  const std::vector<std::string> searched = {"%1", "%2"};
  EXPECT_EQ(multi_replace("x=%1, y=%2", searched, rec.fn(), false, true), "x=A, y=B");
  ASSERT_EQ(rec.calls.size(), 2u);
  EXPECT_EQ(rec.calls[1].position, 8);
  EXPECT_TRUE(rec.calls[0].forall);  // set on entry
}

TEST(MultiReplace, SimultaneousDropsOverlapsButKeepsAdjacentOccurrences) {
  Recorder rec{{}, {"X", "Y"}};
  const std::vector<std::string> searched = {"ab", "b"};
  EXPECT_EQ(multi_replace("ab", searched, rec.fn(), false, true), "X");
  EXPECT_EQ(rec.calls.size(), 1u);
  Recorder adj{{}, {"A", "B"}};
  const std::vector<std::string> marks = {"%1", "%2"};
  EXPECT_EQ(multi_replace("%1%2", marks, adj.fn(), false, true), "AB");
}

TEST(MultiReplace, SequentialSeesEarlierReplacements) {
  const std::vector<std::string> searched = {"a", "b"};
  auto chain = [](TStrReplaceRecW& r) { r.replacement = r.searched == "a" ? "b" : "c"; };
  EXPECT_EQ(multi_replace("a", searched, chain, false, false), "c");
  EXPECT_EQ(multi_replace("a", searched, chain, false, true), "b");
}

TEST(MultiReplace, ForallDecidesHowOftenTheReplacerIsCalled) {
  const std::vector<std::string> searched = {"x", "y"};
  for (bool simultaneous : {true, false}) {
    Recorder once{{}, {"1", "2"}, true};
    EXPECT_EQ(multi_replace("x y x y x", searched, once.fn(), false, simultaneous),
              simultaneous ? "1 2 1 2 1" : "1 2 1 2 1");
    EXPECT_EQ(once.calls.size(), 2u);
    Recorder each{{}, {"1", "2", "3", "4", "5"}, false};
    multi_replace("x y x y x", searched, each.fn(), false, simultaneous);
    ASSERT_EQ(each.calls.size(), 5u);
    if (!simultaneous) {
      // one string after the other: all x first, numbered per string
      EXPECT_EQ(each.calls[2].nb_found, 3);
      EXPECT_EQ(each.calls[3].searched, "y");
    }
  }
}

TEST(MultiReplace, FailingReplacerLeavesTheRestUntouched) {
  const std::vector<std::string> searched = {"a", "b"};
  Recorder sim{{}, {"1"}, false, 2};
  EXPECT_EQ(multi_replace("a b a b", searched, sim.fn(), false, true), "1 1 a b");
  Recorder seq{{}, {"1"}, false, 1};
  // the first "a" is replaced, the second fails; "b" is still handled
  EXPECT_EQ(multi_replace("a b a b", searched, seq.fn(), false, false), "1 b a b");
}

TEST(MultiReplace, IgnoreCaseAndEmptyInputs) {
  const std::vector<std::string> searched = {"NAME", ""};
  auto r = [](TStrReplaceRecW& rec) { rec.replacement = "bob"; };
  EXPECT_EQ(multi_replace("hi name, Name", searched, r, true, true), "hi bob, bob");
  EXPECT_EQ(multi_replace("hi name", searched, r, false, false), "hi name");
  EXPECT_EQ(multi_replace("", searched, r, true, true), "");
  EXPECT_EQ(multi_replace_list("hi NAME", searched.data(), 1, r, false, false), "hi bob");
}

}  // namespace
}  // namespace qel
