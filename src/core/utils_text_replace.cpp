#include "core/utils_text_replace.h"

#include <algorithm>

namespace qel {

namespace {

unsigned char fold_ascii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

unsigned char other_case(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  return c;
}

size_t find_from(std::string_view hay, std::string_view needle, size_t from, bool ignore_case) {
  if (needle.empty() || from > hay.size() || needle.size() > hay.size() - from) return std::string_view::npos;
  if (!ignore_case) return hay.find(needle, from);
  const size_t last = hay.size() - needle.size();
  for (size_t i = from; i <= last; ++i) {
    size_t k = 0;
    while (k < needle.size() && fold_ascii(static_cast<unsigned char>(hay[i + k])) ==
                                    fold_ascii(static_cast<unsigned char>(needle[k])))
      ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

std::vector<size_t> find_all(std::string_view hay, std::string_view needle, bool ignore_case) {
  std::vector<size_t> found;
  for (size_t pos = find_from(hay, needle, 0, ignore_case); pos != std::string_view::npos;
       pos = find_from(hay, needle, pos + needle.size(), ignore_case))
    found.push_back(pos);
  return found;
}

}  // namespace

// ---------------------------------------------------------------------------
// TKvDictionnary

TKvDictionnary::TKvDictionnary() = default;

// Compares at most len bytes; a text that ends sorts before any byte.
int TKvDictionnary::cmp(std::string_view a, std::string_view b, size_t len) const {
  for (size_t i = 0; i < len; ++i) {
    const int ca = i < a.size() ? (Fcase_sensitive ? static_cast<unsigned char>(a[i])
                                                   : fold_ascii(static_cast<unsigned char>(a[i])))
                                : -1;
    const int cb = i < b.size() ? (Fcase_sensitive ? static_cast<unsigned char>(b[i])
                                                   : fold_ascii(static_cast<unsigned char>(b[i])))
                                : -1;
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca < 0) return 0;
  }
  return 0;
}

bool TKvDictionnary::find_key(std::string_view key, size_t cmp_len, int32_t& index) const {
  int32_t lo = 0;
  int32_t hi = static_cast<int32_t>(entries_.size()) - 1;
  bool found = false;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int c = cmp(entries_[static_cast<size_t>(mid)].key, key, cmp_len);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) found = true;
    }
  }
  index = lo;
  return found;
}

int32_t TKvDictionnary::insert(std::string_view key, std::string value, bool established) {
  // The whole key decides equality: a key that is a prefix of another is a
  // key of its own.
  int32_t pos = 0;
  if (find_key(key, key.size() + 1, pos)) return pos;
  if (!key.empty()) Fmap[static_cast<unsigned char>(key[0])] = true;
  Tkeyval kv;
  kv.index = static_cast<int32_t>(entries_.size());
  kv.key.assign(key);
  kv.value = std::move(value);
  kv.value_established = established;
  entries_.insert(entries_.begin() + pos, std::move(kv));
  return pos;
}

int32_t TKvDictionnary::add_key(std::string_view key) { return insert(key, {}, false); }

int32_t TKvDictionnary::add_keyval(std::string_view key, std::string value) {
  return insert(key, std::move(value), true);
}

bool TKvDictionnary::find_repl(std::string_view text, int32_t& index) const {
  if (text.empty() || entries_.empty()) return false;
  const unsigned char first = static_cast<unsigned char>(text[0]);
  if (!Fmap[first] && (Fcase_sensitive || !Fmap[other_case(first)])) return false;
  // Entries that begin with this byte lie together in the sorted list.
  int32_t lo = 0;
  find_key(text.substr(0, 1), 1, lo);
  bool found = false;
  size_t best_len = 0;
  for (size_t i = static_cast<size_t>(lo); i < entries_.size(); ++i) {
    const std::string& key = entries_[i].key;
    if (key.empty()) continue;
    if (cmp(key, text, 1) != 0) break;
    if (key.size() <= text.size() && cmp(key, text, key.size()) == 0 && (!found || key.size() > best_len)) {
      found = true;
      best_len = key.size();
      index = static_cast<int32_t>(i);
    }
  }
  return found;
}

void TKvDictionnary::set_case_sensitive(bool value) {
  if (value == Fcase_sensitive) return;
  Fcase_sensitive = value;
  // Keep the entries in the order of the new comparison.
  std::stable_sort(entries_.begin(), entries_.end(), [this](const Tkeyval& a, const Tkeyval& b) {
    return cmp(a.key, b.key, std::max(a.key.size(), b.key.size()) + 1) < 0;
  });
}

void TKvDictionnary::clear() {
  entries_.clear();
  std::fill(std::begin(Fmap), std::end(Fmap), false);
}

// ---------------------------------------------------------------------------
// replace_keys

std::string replace_keys(std::string_view text, std::span<const std::string_view> keys, const TValueGetter& getter) {
  TKvDictionnary dict;
  // An empty key would match everywhere without moving the scan on.
  for (std::string_view k : keys)
    if (!k.empty()) dict.add_key(k);
  std::string out;
  out.reserve(text.size() + 128);
  size_t i = 0;
  int32_t idx = 0;
  while (i < text.size()) {
    if (dict.find_repl(text.substr(i), idx)) {
      const Tkeyval& kv = dict[static_cast<size_t>(idx)];
      if (kv.value_established) {
        out += kv.value;
      } else {
        std::string value;
        if (getter) getter(kv.index, kv.key, value);
        out += value;
      }
      i += kv.key.size();
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

std::string replace_keys(std::string_view text, std::initializer_list<std::string_view> keys,
                         const TValueGetter& getter) {
  return replace_keys(text, std::span<const std::string_view>(keys.begin(), keys.size()), getter);
}

// ---------------------------------------------------------------------------
// multi_replace

namespace {

std::string multi_replace_simultaneous(std::string_view text, std::span<const std::string> searched,
                                       const TStrReplacer& replacer, bool ignore_case) {
  std::vector<TStrReplaceRecW> recs;
  recs.reserve(32);
  for (size_t i = 0; i < searched.size(); ++i) {
    int32_t nb = 0;
    for (size_t pos : find_all(text, searched[i], ignore_case)) {
      TStrReplaceRecW r;
      r.index = static_cast<int32_t>(i);
      r.nb_found = ++nb;
      r.position = static_cast<int32_t>(pos);
      r.searched = searched[i];
      recs.push_back(std::move(r));
    }
  }
  if (recs.empty()) return std::string(text);
  std::sort(recs.begin(), recs.end(), TStrReplaceCompW{});

  // Overlaps: the earlier occurrence wins; one that starts exactly where the
  // current one ends does not overlap it.
  for (size_t cur = 0; cur < recs.size();) {
    const size_t end = static_cast<size_t>(recs[cur].position) + recs[cur].searched.size();
    size_t next = cur + 1;
    while (next < recs.size() && static_cast<size_t>(recs[next].position) < end) recs[next++].index = -1;
    cur = next;
  }

  std::vector<bool> resolved(recs.size(), false);
  for (size_t k = 0; k < recs.size(); ++k) {
    if (recs[k].index < 0 || resolved[k]) continue;
    recs[k].forall = true;
    try {
      if (replacer) replacer(recs[k]);
    } catch (...) {
      break;  // this and every later unresolved occurrence stay as they are
    }
    resolved[k] = true;
    if (recs[k].forall) {
      for (size_t j = k + 1; j < recs.size(); ++j) {
        if (recs[j].index == recs[k].index && !resolved[j]) {
          recs[j].replacement = recs[k].replacement;
          resolved[j] = true;
        }
      }
    }
  }

  size_t out_len = text.size();
  for (size_t k = 0; k < recs.size(); ++k)
    if (resolved[k]) out_len = out_len - recs[k].searched.size() + recs[k].replacement.size();
  std::string out;
  out.reserve(out_len);
  size_t at = 0;
  for (size_t k = 0; k < recs.size(); ++k) {
    if (!resolved[k]) continue;
    out.append(text.substr(at, static_cast<size_t>(recs[k].position) - at));
    out += recs[k].replacement;
    at = static_cast<size_t>(recs[k].position) + recs[k].searched.size();
  }
  out.append(text.substr(at));
  return out;
}

std::string multi_replace_sequential(std::string_view text, std::span<const std::string> searched,
                                     const TStrReplacer& replacer, bool ignore_case) {
  std::string working(text);
  for (size_t i = 0; i < searched.size(); ++i) {
    std::vector<TStrReplaceRecW> recs;
    bool call = true;
    std::string last;
    int32_t nb = 0;
    for (size_t pos : find_all(working, searched[i], ignore_case)) {
      TStrReplaceRecW r;
      r.index = static_cast<int32_t>(i);
      r.nb_found = ++nb;
      r.position = static_cast<int32_t>(pos);
      r.searched = searched[i];
      r.forall = true;
      if (call) {
        try {
          if (replacer) replacer(r);
        } catch (...) {
          break;  // the occurrences recorded so far are still replaced
        }
        last = r.replacement;
        call = !r.forall;
      } else {
        r.replacement = last;
      }
      recs.push_back(std::move(r));
    }
    if (recs.empty()) continue;
    std::string next;
    size_t at = 0;
    for (const TStrReplaceRecW& r : recs) {
      next.append(working, at, static_cast<size_t>(r.position) - at);
      next += r.replacement;
      at = static_cast<size_t>(r.position) + r.searched.size();
    }
    next.append(working, at, std::string::npos);
    working = std::move(next);
  }
  return working;
}

}  // namespace

std::string multi_replace(std::string_view text, std::span<const std::string> searched, const TStrReplacer& replacer,
                          bool ignore_case, bool simultaneous) {
  return simultaneous ? multi_replace_simultaneous(text, searched, replacer, ignore_case)
                      : multi_replace_sequential(text, searched, replacer, ignore_case);
}

std::string multi_replace_list(std::string_view text, const std::string* searched, size_t count,
                               const TStrReplacer& replacer, bool ignore_case, bool simultaneous) {
  if (!searched) count = 0;
  return multi_replace(text, std::span<const std::string>(searched, count), replacer, ignore_case, simultaneous);
}

}  // namespace qel
