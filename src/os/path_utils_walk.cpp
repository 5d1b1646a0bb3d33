// Folder walkers, file-mask matchers, the visited-path list and the listing
// functions built on them.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cwctype>
#include <locale.h>
#include <wctype.h>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/utf_convert.h"
#include "core/utils_hash.h"
#include "os/path_utils.h"
#include "platform/file_system.h"
#include "platform/win_errors.h"

namespace qel {

namespace {

// Letter case beyond ASCII follows Unicode's simple mappings, whatever locale
// the process runs in.
locale_t unicode_ctype() {
  static const locale_t loc = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l ? l : ::newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  }();
  return loc;
}

char32_t fold(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), unicode_ctype()));
}

// UTF-8 to code points; a byte that starts no valid sequence stands for itself.
std::u32string code_points(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t c = b;
    if (len > 1 && i + static_cast<size_t>(len) <= s.size()) {
      c = b & (0x7F >> len);
      bool ok = true;
      for (int k = 1; k < len; ++k) {
        const auto cb = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        if ((cb & 0xC0) != 0x80) ok = false;
        c = (c << 6) | (cb & 0x3F);
      }
      if (!ok) {
        c = b;
        len = 1;
      }
    } else {
      len = 1;
    }
    out += c;
    i += static_cast<size_t>(len);
  }
  return out;
}

// Matches the bracket set starting at pattern[p] ('[') against c; sets end
// past the closing ']'. A "]" right after "[" or "[!" belongs to the set. An
// unclosed set matches a literal "[".
bool match_set(const std::u32string& pattern, size_t& p, char32_t c) {
  size_t q = p + 1;
  bool negate = false;
  if (q < pattern.size() && pattern[q] == U'!') {
    negate = true;
    ++q;
  }
  const size_t first = q;
  bool found = false;
  while (q < pattern.size() && (pattern[q] != U']' || q == first)) {
    char32_t lo = pattern[q];
    if (q + 2 < pattern.size() && pattern[q + 1] == U'-' && pattern[q + 2] != U']') {
      char32_t hi = pattern[q + 2];
      if (lo > hi) std::swap(lo, hi);
      if (c >= lo && c <= hi) found = true;
      q += 3;
    } else {
      if (c == lo) found = true;
      ++q;
    }
  }
  if (q >= pattern.size()) {  // no closing bracket: a plain "["
    p += 1;
    return c == U'[';
  }
  p = q + 1;
  return found != negate;
}

bool wildcard_match(const std::u32string& pattern, const std::u32string& name) {
  size_t p = 0, n = 0;
  size_t star_p = std::u32string::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == U'*') {
      star_p = ++p;
      star_n = n;
      continue;
    }
    if (p < pattern.size()) {
      size_t next = p;
      bool ok;
      if (pattern[p] == U'?') {
        ok = true;
        next = p + 1;
      } else if (pattern[p] == U'[') {
        ok = match_set(pattern, next, name[n]);
      } else {
        ok = pattern[p] == name[n];
        next = p + 1;
      }
      if (ok) {
        p = next;
        ++n;
        continue;
      }
    }
    if (star_p == std::u32string::npos) return false;
    p = star_p;
    n = ++star_n;
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

std::u32string folded(std::string_view s) {
  std::u32string cps = code_points(s);
  for (auto& c : cps) c = fold(c);
  return cps;
}

std::string upper_text(std::string_view s) {
  std::u16string w = utf8_to_utf16(s);
  for (auto& c : w) {
    if (c >= u'a' && c <= u'z')
      c = static_cast<char16_t>(c - 32);
    else if (c >= 0x80 && (c < 0xD800 || c > 0xDFFF))
      c = static_cast<char16_t>(::towupper_l(static_cast<wint_t>(c), unicode_ctype()));
  }
  return utf16_to_utf8(w);
}

}  // namespace

// ---------------------------------------------------------------- mask matchers

void TMaskFileMatcher::prepare(std::string_view mask) {
  if (!FPattern.empty() && mask == FMask) return;
  FMask = std::string(mask);
  FMatchAll = mask.empty() || mask == "*";
  FPattern = FMatchAll ? std::u32string() : folded(mask);
}

bool TMaskFileMatcher::match(std::string_view name) { return FMatchAll || wildcard_match(FPattern, folded(name)); }

std::string TMaskPcreFileMatcher::mask_to_expression(std::string_view mask) {
  std::string out = "^";
  for (char c : mask) {
    switch (c) {
      case '*': out += ".*"; break;
      case '?': out += '.'; break;
      case '$': case '%': case '(': case ')': case '+': case '-': case '.': case '<': case '>':
      case '[': case ']': case '^': case '{': case '|': case '}': case '~': case '@':
        out += '\\';
        out += c;
        break;
      default: out += c;
    }
  }
  out += '$';
  return out;
}

TMaskPcreFileMatcher::~TMaskPcreFileMatcher() { release(); }

void TMaskPcreFileMatcher::release() {
  if (FMatchData) pcre2_match_data_free(static_cast<pcre2_match_data*>(FMatchData));
  if (FRegEx) pcre2_code_free(static_cast<pcre2_code*>(FRegEx));
  FMatchData = nullptr;
  FRegEx = nullptr;
}

void TMaskPcreFileMatcher::prepare(std::string_view mask) {
  if ((FRegEx || FMatchAll) && !Fmask.empty() && mask == Fmask) return;
  release();
  Fmask = std::string(mask);
  FMatchAll = mask.empty() || mask == "*";
  FExpression = mask_to_expression(mask);
  if (FMatchAll) return;
  int error = 0;
  PCRE2_SIZE offset = 0;
  // "$" must mean the end of the name, not a final line break before it.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(FExpression.data()), FExpression.size(),
                                   PCRE2_CASELESS | PCRE2_ANCHORED | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF |
                                       PCRE2_DOLLAR_ENDONLY,
                                   &error, &offset, nullptr);
  if (!code) return;  // a mask that makes no expression matches nothing
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  FRegEx = code;
  FMatchData = pcre2_match_data_create_from_pattern(code, nullptr);
}

bool TMaskPcreFileMatcher::match(std::string_view name) {
  if (FMatchAll) return true;
  if (!FRegEx || !FMatchData) return false;
  const int rc = pcre2_match(static_cast<pcre2_code*>(FRegEx), reinterpret_cast<PCRE2_SPTR>(name.data()),
                             name.size(), 0, 0, static_cast<pcre2_match_data*>(FMatchData), nullptr);
  return rc >= 0;
}

std::shared_ptr<IMaskMatcher> new_mask_matcher(std::string_view mask, bool regular) {
  if (regular) return std::make_shared<TMaskPcreFileMatcher>(mask);
  return std::make_shared<TMaskFileMatcher>(mask);
}

// ---------------------------------------------------------------- visited paths

TDupeCheckList::TDupeCheckList(uint32_t size) : FBucketCount(std::max<uint32_t>(size, 256)) {
  FBuckets.resize(FBucketCount);
}

void TDupeCheckList::Clear() {
  for (auto& b : FBuckets) b.clear();
  FCount = 0;
}

bool TDupeCheckList::add(std::string_view key) {
  std::string path = upper_text(key);
  const uint32_t hash = text_hash32(path, 0);
  auto& bucket = FBuckets[hash % FBucketCount];
  auto it = std::lower_bound(bucket.begin(), bucket.end(), hash,
                             [](const TPathStorage& s, uint32_t h) { return s.hash < h; });
  for (auto same = it; same != bucket.end() && same->hash == hash; ++same)
    if (same->path == path) return false;
  bucket.insert(it, TPathStorage{FCount, hash, std::move(path)});
  ++FCount;
  return true;
}

bool TDupeCheckList::find_or_add(std::string_view path) { return !add(path); }

std::vector<std::string> TDupeCheckList::getlist() const {
  std::vector<std::string> out;
  out.reserve(FCount);
  for (const auto& bucket : FBuckets)
    for (const auto& s : bucket) out.push_back(s.path);
  return out;
}

// ---------------------------------------------------------------- one folder

namespace {

std::string base_of(std::string_view path) {
  if (path.empty()) return path_include_trailing_delimiter(fs_current_dir());
  return path_include_trailing_delimiter(path);
}

std::string last_component(const std::string& base) { return path_extract_name(path_exclude_trailing_delimiters(base)); }

TDateTime to_local(int64_t ns) {
  try {
    return file_time_to_datetime(unix_ns_to_file_time(ns), true);
  } catch (const Exception&) {
    return 0;  // odd times never stop a walk
  }
}

}  // namespace

TDirWalkthrough::TDirWalkthrough(std::string_view path, std::string_view mask, bool all_dir, ENodeInfos info_level,
                                 uint32_t /*buffer_length*/)
    : Fbase_path(base_of(path)),
      FMask(mask.empty() ? std::string("*") : std::string(mask)),
      Finfos_req(info_level),
      Fhave_mask(FMask != "*"),
      Fall_dir(all_dir) {
  FsDirReader reader;
  if (!reader.open(Fbase_path)) {
    Flast_error = static_cast<int32_t>(get_last_error());
  } else {
    FsDirEntry de;
    while (reader.next(de)) FNames.push_back(std::move(de.name));
    Fend_error = static_cast<int32_t>(get_last_error());
    std::sort(FNames.begin(), FNames.end());
  }
  if (Fhave_mask) FMatcher = std::make_unique<TMaskFileMatcher>(FMask);
}

TDirWalkthrough::~TDirWalkthrough() = default;

std::string TDirWalkthrough::last_dir() const { return last_component(Fbase_path); }

bool TDirWalkthrough::next(TPathInformation& entry) {
  using N = ENodeInfo;
  entry.Available = {};
  while (FNext < FNames.size()) {
    const std::string& name = FNames[FNext++];
    const std::string path = Fbase_path + name;
    FsNodeInfo node;
    if (!fs_node_info(path, false, node)) continue;  // gone since it was listed
    TFileAttributes attrs = attributes_from_mode(node.mode, name, node.size_bytes, node.allocated_bytes);
    if (is_symlink(attrs)) {
      // A link to a folder is a folder that is a link.
      FsNodeInfo target;
      if (fs_node_info(path, true, target) && fs_node_kind(target.mode) == FsNodeKind::directory) attrs.include(TFileAttribute::faDirectory);
    }
    if (Fhave_mask && !(Fall_dir && is_dir(attrs)) && !FMatcher->match(name)) continue;

    entry.Name = name;
    entry.Attributes = attrs;
    entry.Size = node.size_bytes;
    entry.AllocationSize = node.allocated_bytes;
    entry.CreationTime = to_local(node.has_btime ? node.btime_ns : std::min(node.mtime_ns, node.ctime_ns));
    entry.LastAccessTime = to_local(node.atime_ns);
    entry.LastWriteTime = to_local(node.mtime_ns);
    entry.LastChangeTime = to_local(node.ctime_ns);
    entry.FileID = TFileID{};
    entry.FileID.Q[0] = node.inode;
    entry.FileID.Q[1] = node.device;
    entry.VolumeID = node.device;
    entry.NbLinks = node.nlink;
    entry.Available = ENodeInfos{N::ninf_name,         N::ninf_size,           N::ninf_attribs,
                                 N::ninf_allocsize,    N::ninf_creationtime,   N::ninf_lastaccesstime,
                                 N::ninf_lastwritetime, N::ninf_lastchangetime, N::ninf_fileid,
                                 N::ninf_volumeid,     N::ninf_nblink};
    if (Finfos_req.has(N::ninf_path)) {
      entry.Path = path;
      entry.Available.include(N::ninf_path);
    }
    entry.error_code = 0;
    try {
      entry.complete(Fbase_path, Finfos_req, false);
    } catch (const Exception&) {
      // A name the path layer refuses still comes out with what is known.
    }
    return true;
  }
  if (Fend_error != 0) Flast_error = Fend_error;
  entry.error_code = Flast_error;
  return false;
}

// ---------------------------------------------------------------- a tree

struct TDirWalkthroughRecursive::Visited {
  std::set<std::pair<uint64_t, uint64_t>> nodes;
  // True when the folder was not entered before (it is now marked).
  bool enter(const std::string& folder) {
    FsNodeInfo node;
    if (!fs_node_info(folder, true, node)) return false;
    return nodes.emplace(node.device, node.inode).second;
  }
};

TDirWalkthroughRecursive::TDirWalkthroughRecursive(std::string_view path, EWalkThroughRecurseOptions recurse_opt,
                                                   std::string_view mask, ENodeInfos info_level, int depth_limit)
    : Fbase_path(base_of(path)),
      FMask(mask.empty() ? std::string("*") : std::string(mask)),
      Finfos_req(info_level),
      FRecurseOpt(recurse_opt),
      FDepthLimit(depth_limit),
      Fall_dir(!recurse_opt.empty()),
      FParsed(std::make_unique<Visited>()) {
  FWtCurrent = std::make_unique<TDirWalkthrough>(Fbase_path, FMask, Fall_dir, Finfos_req, 65536);
  FParsed->enter(Fbase_path);
}

TDirWalkthroughRecursive::~TDirWalkthroughRecursive() = default;

int32_t TDirWalkthroughRecursive::last_error() const { return FWtCurrent ? FWtCurrent->last_error() : 0; }

std::string TDirWalkthroughRecursive::last_dir() const { return last_component(Fbase_path); }

bool TDirWalkthroughRecursive::next(TPathInformation& entry) {
  using N = ENodeInfo;
  using R = EWalkThroughRecurseOption;
  for (;;) {
    entry.clear();
    if (!FWtCurrent->next(entry)) {
      if (FWtStack.empty()) return false;
      FWtCurrent = std::move(FWtStack.back());
      FWtStack.pop_back();
      continue;
    }
    if (!is_dir(entry.Attributes)) return true;
    if (FDepthLimit > 0 && static_cast<int>(FWtStack.size()) >= FDepthLimit) continue;
    if (is_hidden(entry.Attributes) && !FRecurseOpt.has(R::recurse_hidden)) continue;
    const bool linked = is_symlink(entry.Attributes);
    if (linked ? !(FRecurseOpt.has(R::recurse_symlinks_safe) || FRecurseOpt.has(R::recurse_symlinks_unsafe))
               : !FRecurseOpt.has(R::recurse_dir))
      continue;
    std::string folder;
    try {
      if (!entry.complete(FWtCurrent->base_path(), linked ? ENodeInfos{N::ninf_path, N::ninf_target}
                                                          : ENodeInfos{N::ninf_path},
                          false))
        continue;
    } catch (const Exception&) {
      continue;
    }
    folder = path_include_trailing_delimiter(linked ? entry.Target : entry.Path);
    if (folder.size() < 2 || !FParsed->enter(folder)) continue;
    FWtStack.push_back(std::move(FWtCurrent));
    FWtCurrent = std::make_unique<TDirWalkthrough>(folder, FMask, Fall_dir, Finfos_req, 65536);
  }
}

std::shared_ptr<IDirWalkthrough> new_recursive_walker(std::string_view path, std::string_view mask,
                                                      EWalkThroughRecurseOptions recurse_opt, ENodeInfos info_level,
                                                      int depth_limit) {
  return std::make_shared<TDirWalkthroughRecursive>(path, recurse_opt, mask, info_level, depth_limit);
}

// ---------------------------------------------------------------- listings

namespace {

using NodeKey = std::pair<uint64_t, uint64_t>;

bool node_key(const std::string& path, NodeKey& key) {
  FsNodeInfo node;
  if (!fs_node_info(path, true, node)) return false;
  key = {node.device, node.inode};
  return true;
}

// The entries of one folder as the classic search gives them: name, whether it
// is a folder (a link to a folder counts as one) and whether it is a link.
struct SearchEntry {
  std::string name;
  bool folder = false;
  bool link = false;
};

std::vector<SearchEntry> search_folder(const std::string& folder) {
  std::vector<SearchEntry> out;
  FsDirReader reader;
  if (!reader.open(folder)) return out;
  FsDirEntry e;
  while (reader.next(e)) {
    SearchEntry s{e.name, e.is_directory, e.is_symlink};
    if (e.is_symlink) {
      FsStatus st;
      s.folder = fs_stat(path_combine(folder, e.name), true, st) && st.is_directory;
    }
    out.push_back(std::move(s));
  }
  // Name order, as NTFS lists a folder; readdir's order is arbitrary.
  std::sort(out.begin(), out.end(), [](const SearchEntry& a, const SearchEntry& b) { return a.name < b.name; });
  return out;
}

bool filter_accepts(const std::string& folder, std::string_view filter, int mode) {
  if (filter.empty()) return true;
  const size_t at = folder.find(filter);
  if (at == std::string::npos) return false;
  if (mode == 0) return at == 0;
  if (mode == 1) return at + filter.size() == folder.size();
  return true;
}

void find_files_rec(std::vector<std::string>& list, const std::string& folder_in, TMaskFileMatcher& matcher,
                    int& counter, std::string_view filter, int mode, bool recurse, int limit,
                    std::set<NodeKey>& visited) {
  ++counter;
  if (limit > 0 && counter >= limit) return;
  const std::string folder = path_include_trailing_delimiter(folder_in);
  const auto entries = search_folder(folder);
  if (filter_accepts(folder, filter, mode))
    for (const auto& e : entries)
      if (!e.folder && matcher.match(e.name)) list.push_back(folder + e.name);
  if (!recurse) return;
  for (const auto& e : entries) {
    if (!e.folder || e.name.empty() || e.name[0] == '.') continue;
    if (limit > 0 && counter >= limit) break;
    const std::string sub = folder + e.name;
    NodeKey key;
    if (!node_key(sub, key) || !visited.insert(key).second) continue;  // linked folders: once
    find_files_rec(list, sub, matcher, counter, filter, mode, recurse, limit, visited);
  }
}

}  // namespace

void find_files_recursive(std::vector<std::string>& list, std::string_view folder, std::string_view mask,
                          int& counter, std::string_view folder_filter, int filter_mode, bool recurse, int limit) {
  TMaskFileMatcher matcher(mask);
  std::set<NodeKey> visited;
  NodeKey key;
  if (node_key(std::string(folder), key)) visited.insert(key);
  find_files_rec(list, std::string(folder), matcher, counter, folder_filter, filter_mode, recurse, limit, visited);
}

void list_files_in_tree(std::vector<std::string>& list, std::string_view folder, std::string_view mask) {
  int counter = 0;
  find_files_recursive(list, folder, mask, counter, {}, 2, true, 0);
}

void list_folder_entries(std::vector<std::string>* files, std::vector<std::string>* folders, std::string_view folder_in,
                         const std::vector<std::string>& file_masks, const std::vector<std::string>& folder_masks) {
  const std::string folder = path_include_trailing_delimiter(folder_in);
  const auto entries = search_folder(folder);
  if (files)
    for (const auto& m : file_masks) {
      TMaskFileMatcher matcher(m);
      for (const auto& e : entries)
        if (!e.folder && matcher.match(e.name)) files->push_back(folder + e.name);
    }
  if (folders)
    for (const auto& m : folder_masks) {
      TMaskFileMatcher matcher(m);
      for (const auto& e : entries)
        if (e.folder && !e.name.empty() && e.name[0] != '.' && matcher.match(e.name)) folders->push_back(folder + e.name);
    }
}

void list_files_single_mask(std::vector<std::string>* files, std::vector<std::string>* folders,
                            std::string_view folder, std::string_view mask, std::string_view folder_mask) {
  auto blank = [](std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; };
  std::vector<std::string> masks, folder_masks;
  if (!blank(mask)) masks.emplace_back(mask);
  if (!blank(folder_mask)) folder_masks.emplace_back(folder_mask);
  list_folder_entries(files, folders, folder, masks, folder_masks);
}

void list_files_matching(std::vector<std::string>& list, std::string_view folder, const std::vector<std::string>& masks) {
  list_folder_entries(&list, nullptr, folder, masks, {});
}

void list_files_excluding(std::vector<std::string>& list, std::string_view folder, const std::vector<std::string>& masks,
                          const std::vector<std::string>& excluded_words) {
  list_files_matching(list, folder, masks);
  std::vector<std::string> words;
  for (const auto& w : excluded_words)
    if (!w.empty()) words.push_back(upper_text(w));
  if (words.empty()) return;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const std::string& path) {
                              const std::string name = upper_text(path_extract_name(path));
                              return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
                                return name.find(w) != std::string::npos;
                              });
                            }),
             list.end());
}

namespace {

bool chosen_by(EWalkThroughParsingOptions opts, bool hidden, bool linked) {
  using P = EWalkThroughParsingOption;
  if (hidden && linked) return opts.has(P::include_hidden) && opts.has(P::include_symlink);
  if (hidden) return opts.has(P::include_hidden);
  if (linked) return opts.has(P::include_symlink);
  return opts.has(P::include_normal);
}

void list_directory_rec(std::vector<std::string>& out, const std::string& folder, IMaskMatcher& matcher,
                        std::string_view mask, EWalkThroughParsingOptions folder_options,
                        EWalkThroughParsingOptions file_options, EWalkThroughRecurseOptions recurse,
                        std::set<NodeKey>& visited) {
  using N = ENodeInfo;
  using R = EWalkThroughRecurseOption;
  TDirWalkthrough walker(folder, mask, true, ENodeInfos{N::ninf_path, N::ninf_attribs}, 65536);
  TPathInformation entry;
  while (walker.next(entry)) {
    const bool hidden = is_hidden(entry.Attributes);
    const bool linked = is_symlink(entry.Attributes);
    if (!is_dir(entry.Attributes)) {
      if (chosen_by(file_options, hidden, linked) && matcher.match(entry.Name)) out.push_back(entry.Path);
      continue;
    }
    if (chosen_by(folder_options, hidden, linked) && matcher.match(entry.Path)) out.push_back(entry.Path);
    bool descend = linked ? (recurse.has(R::recurse_symlinks_safe) || recurse.has(R::recurse_symlinks_unsafe))
                          : hidden ? recurse.has(R::recurse_hidden) : recurse.has(R::recurse_dir);
    if (!descend) continue;
    // Every folder is entered once, whatever the link options say, so a
    // link back to an ancestor cannot make the listing endless.
    NodeKey key;
    if (!node_key(entry.Path, key) || !visited.insert(key).second) continue;
    list_directory_rec(out, entry.Path, matcher, mask, folder_options, file_options, recurse, visited);
  }
}

}  // namespace

void list_directory(std::vector<std::string>& out, std::string_view folder, std::string_view mask,
                    EWalkThroughParsingOptions folder_options, EWalkThroughParsingOptions file_options,
                    EWalkThroughRecurseOptions recurse_options) {
  out.clear();
  auto matcher = new_mask_matcher(mask, false);
  std::set<NodeKey> visited;
  const std::string start = base_of(folder);
  NodeKey key;
  if (node_key(start, key)) visited.insert(key);
  // Files are filtered here by name; folders pass the walker whatever their name.
  list_directory_rec(out, start, *matcher, "*", folder_options, file_options, recurse_options, visited);
}

void list_directory_ex(std::vector<std::string>& out, std::string_view folder, std::string_view mask, bool recurse) {
  EWalkThroughRecurseOptions r;
  if (recurse) r.include(EWalkThroughRecurseOption::recurse_dir);
  list_directory(out, folder, mask, {}, {EWalkThroughParsingOption::include_normal}, r);
}

void list_directory_ex(std::vector<std::string>& out, std::string_view folder, std::string_view mask) {
  list_directory_ex(out, folder, mask, false);
}

// ---------------------------------------------------------------- walk_tree

namespace {

struct WalkState {
  const TWalkThroughCb* visitor;
  const TWalkThroughCb* post_visitor;
  std::string mask;
  ENodeInfos info_level;
  int64_t counter = 0;
  uint8_t flags = wt_take;
  std::set<NodeKey> visited;
};

void walk_folder(WalkState& st, const std::string& folder, int depth) {
  TDirWalkthrough walker(folder, st.mask, false, st.info_level, 65536);
  TPathInformation entry;
  while (!(st.flags & wt_cancel) && walker.next(entry)) {
    const std::string sub = walker.base_path() + entry.Name;
    if (*st.visitor) {
      (*st.visitor)(walker.base_path(), depth, entry, st.flags);
      if (st.flags & wt_take) {
        ++st.counter;
        if (is_dir(entry.Attributes)) {
          NodeKey key;
          if (node_key(sub, key) && st.visited.insert(key).second) walk_folder(st, sub, depth + 1);
          if (*st.post_visitor) (*st.post_visitor)(walker.base_path(), depth, entry, st.flags);
        }
      }
    } else {
      ++st.counter;
      if (is_pure_dir(entry.Attributes)) walk_folder(st, sub, depth + 1);
      if (*st.post_visitor) (*st.post_visitor)(walker.base_path(), depth, entry, st.flags);
    }
    if (st.flags & wt_stop_folder) break;
  }
}

}  // namespace

int64_t walk_tree(const TWalkThroughCb& visitor, const TWalkThroughCb& post_visitor, std::string_view folder,
                  std::string_view mask, ENodeInfos info_level) {
  if (!visitor && !post_visitor) return 0;
  WalkState st;
  st.visitor = &visitor;
  st.post_visitor = &post_visitor;
  st.mask = mask.empty() ? std::string("*") : std::string(mask);
  st.info_level = info_level;
  st.info_level.include(ENodeInfo::ninf_name);
  const std::string start = base_of(folder);
  NodeKey key;
  if (node_key(start, key)) st.visited.insert(key);
  walk_folder(st, start, 0);
  return (st.flags & wt_cancel) ? -1 : st.counter;
}

void TDirectory::Size(TFolderSizeStats& stats, std::string_view folder, std::string_view mask,
                      EWalkThroughParsingOptions file_options, EWalkThroughRecurseOptions recurse_options) {
  using N = ENodeInfo;
  using P = EWalkThroughParsingOption;
  using R = EWalkThroughRecurseOption;
  stats = TFolderSizeStats{};
  const bool safe = recurse_options.has(R::recurse_symlinks_safe);
  const bool follow_links = safe || recurse_options.has(R::recurse_symlinks_unsafe);
  std::set<NodeKey> targets;
  NodeKey start_key;
  if (node_key(base_of(folder), start_key)) targets.insert(start_key);
  TWalkThroughCb visitor = [&](const std::string& base, int, TPathInformation& e, uint8_t& flags) {
    const TDateTime times[4] = {e.CreationTime, e.LastAccessTime, e.LastWriteTime, e.LastChangeTime};
    if (!stats.times_set) {
      for (int i = 0; i < 4; ++i) stats.earliest[i] = stats.latest[i] = times[i];
      stats.times_set = true;
    } else {
      for (int i = 0; i < 4; ++i) {
        if (times[i] <= 0) continue;
        if (times[i] > stats.latest[i]) stats.latest[i] = times[i];
        if (stats.earliest[i] <= 0 || times[i] < stats.earliest[i]) stats.earliest[i] = times[i];
      }
    }
    flags = static_cast<uint8_t>(flags & ~wt_take);
    const bool hidden = is_hidden(e.Attributes);
    if (is_dir(e.Attributes)) {
      ++stats.folders;
      if (is_symlink(e.Attributes)) {
        NodeKey key;
        const bool fresh = !safe || (node_key(base + e.Name, key) && targets.insert(key).second);
        if (follow_links && fresh) {
          flags |= wt_take;
          ++stats.links;
        } else {
          ++stats.links_skipped;
        }
      } else if (hidden ? recurse_options.has(R::recurse_hidden) : recurse_options.has(R::recurse_dir)) {
        flags |= wt_take;
      } else {
        ++stats.folders_not_entered;
      }
      return;
    }
    flags |= wt_take;
    if (is_symlink(e.Attributes)) {
      if (file_options.has(P::include_symlink)) {
        stats.bytes += e.Size;
        ++stats.links;
      } else {
        ++stats.skipped;
        ++stats.links_skipped;
      }
    } else if (file_options.has(P::include_normal)) {
      stats.bytes += e.Size;
      ++stats.files;
    } else {
      ++stats.skipped;
      ++stats.files_skipped;
    }
  };
  walk_tree(visitor, nullptr, folder, mask,
            ENodeInfos{N::ninf_name, N::ninf_size, N::ninf_creationtime, N::ninf_lastaccesstime,
                       N::ninf_lastwritetime, N::ninf_lastchangetime});
}

bool dir_is_empty(std::string_view folder) {
  TDirWalkthrough walker(folder, "*", false, {}, 65536);
  TPathInformation entry;
  return !walker.next(entry);
}

}  // namespace qel
