// Text substitution: replace_keys (one scan, values from a callback, over a
// sorted key dictionary) and multi_replace (several searched strings, all at
// once or one after another, through a replacer callback).
//
// Texts are UTF-8; positions and lengths count bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

struct Tkeyval {
  int32_t index = 0;  // number of entries the dictionary held when the key was added
  std::string key;
  std::string value;
  bool value_established = false;  // the value was given with the key
};

// Keys sorted under the dictionary's comparison, with a table of the bytes
// that begin a key, so that a text can be matched against all keys at once.
class TKvDictionnary {
 public:
  TKvDictionnary();

  // Add a key (with or without its value); an equal key already present is
  // kept and its position returned.
  int32_t add_key(std::string_view key);
  int32_t add_keyval(std::string_view key, std::string value);
  // Binary search over the first cmp_len bytes: the first equal entry, or the
  // insertion point.
  bool find_key(std::string_view key, size_t cmp_len, int32_t& index) const;
  // The key that begins `text` (the longest, when several do).
  bool find_repl(std::string_view text, int32_t& index) const;

  bool case_sensitive() const { return Fcase_sensitive; }
  void set_case_sensitive(bool value);
  void clear();

  size_t size() const { return entries_.size(); }
  const Tkeyval& operator[](size_t i) const { return entries_[i]; }

 private:
  int cmp(std::string_view a, std::string_view b, size_t len) const;
  int32_t insert(std::string_view key, std::string value, bool established);

  bool Fmap[256] = {};
  bool Fcase_sensitive = true;
  std::vector<Tkeyval> entries_;
};

// Fills `value` for the key of entry `index`.
using TValueGetter = std::function<void(int32_t index, std::string_view key, std::string& value)>;

// Replaces every occurrence of any key by the getter's value for it (called
// at each occurrence).
std::string replace_keys(std::string_view text, std::span<const std::string_view> keys, const TValueGetter& getter);
std::string replace_keys(std::string_view text, std::initializer_list<std::string_view> keys,
                         const TValueGetter& getter);

struct TStrReplaceRecW {
  int32_t index = 0;     // ordinal of the searched string; -1: a dropped occurrence
  int32_t nb_found = 0;  // 1-based number of this occurrence of its searched string
  int32_t position = 0;  // 0-based byte position in the text
  std::string searched;
  std::string replacement;
  // True on entry to the replacer; left true, the replacement serves every
  // further occurrence of the same searched string.
  bool forall = false;
};

struct TStrReplaceCompW {
  bool operator()(const TStrReplaceRecW& a, const TStrReplaceRecW& b) const {
    return a.position != b.position ? a.position < b.position : a.index < b.index;
  }
};

// Fills rec.replacement. An exception ends the replacing as each mode says.
using TStrReplacer = std::function<void(TStrReplaceRecW& rec)>;

// simultaneous: all searched strings are found in the input, overlaps are
// dropped (the earlier occurrence wins) and the result is built once.
// Otherwise each searched string in turn is replaced in the text produced by
// the previous ones.
std::string multi_replace(std::string_view text, std::span<const std::string> searched, const TStrReplacer& replacer,
                          bool ignore_case, bool simultaneous);
std::string multi_replace_list(std::string_view text, const std::string* searched, size_t count,
                               const TStrReplacer& replacer, bool ignore_case, bool simultaneous);

}  // namespace qel
