#include "os/path_utils.h"

#include <algorithm>
#include <cctype>
#include <random>

#include "core/utf_convert.h"
#include "os/os_utils.h"
#include "platform/ascii_case.h"
#include "platform/file_system.h"
#include "platform/win_errors.h"

namespace qel {

namespace {

constexpr size_t npos = std::string_view::npos;

struct Form {
  EPathKind kind = EPathKind::pk_relative;
  size_t prefix = 0;
  bool win = false;
};

Form form_of(std::string_view p) {
  Form f;
  f.prefix = path_parse_prefix(p, f.kind);
  f.win = path_kind_is_windows_form(f.kind);
  return f;
}

bool is_sep(char c, bool win) { return c == '/' || (win && c == '\\'); }
char sep_char(bool win) { return win ? '\\' : '/'; }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool same_text(std::string_view a, std::string_view b, bool ignore_case) {
  if (a.size() != b.size()) return false;
  return ignore_case ? ascii_equal_ci(a, b) : a == b;
}

std::string_view trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Index of the last separator at or after the prefix, or npos.
size_t last_sep(std::string_view p, const Form& f) {
  for (size_t i = p.size(); i > f.prefix; --i)
    if (is_sep(p[i - 1], f.win)) return i - 1;
  return npos;
}

// Start of the last component (0 when there is no separator).
size_t name_start(std::string_view p, const Form& f) {
  size_t i = last_sep(p, f);
  return i == npos ? 0 : i + 1;
}

// Dot index (in p) of the extension of the last component, or npos.
size_t ext_dot(std::string_view p, bool last_dot) {
  Form f = form_of(p);
  size_t start = name_start(p, f);
  std::string_view name = p.substr(start);
  size_t d = last_dot ? name.rfind('.') : name.find('.');
  return d == npos ? npos : start + d;
}

std::vector<std::string> split_alternatives(std::string_view text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == npos) end = text.size();
    std::string_view item = trim(text.substr(start, end - start));
    if (!item.empty()) items.emplace_back(item);
    start = end + 1;
  }
  return items;
}

void check_not_empty(std::string_view path) {
  if (path.empty()) throw EPathException("Path \"\" is invalid or incorrectly formed", ERROR_INVALID_NAME);
}

std::mt19937_64& random_engine() {
  thread_local std::mt19937_64 engine{[] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }()};
  return engine;
}

}  // namespace

// ---------------------------------------------------------------- classification

EPathKind path_get_kind(std::string_view path) {
  EPathKind kind;
  path_parse_prefix(path, kind);
  return kind;
}

size_t path_parse_prefix(std::string_view p, EPathKind& kind) {
  if (p.starts_with("\\\\?\\UNC\\")) {
    kind = EPathKind::pk_long_unc;
    return 8;
  }
  if (p.starts_with("\\\\?\\")) {
    kind = EPathKind::pk_long;
    return 4;
  }
  if (p.starts_with("\\\\")) {
    kind = EPathKind::pk_unc;
    return 2;
  }
  if (!p.empty() && p[0] == '/') {
    kind = EPathKind::pk_rooted;
    return 0;
  }
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
    kind = (p.size() >= 3 && (p[2] == '\\' || p[2] == '/')) ? EPathKind::pk_drive_absolute
                                                            : EPathKind::pk_drive_relative;
    return 0;
  }
  kind = EPathKind::pk_relative;
  return 0;
}

bool is_path_delimiter(char c, bool windows_form) { return is_sep(c, windows_form); }

bool path_kind_is_windows_form(EPathKind kind) {
  return kind != EPathKind::pk_relative && kind != EPathKind::pk_rooted;
}

bool path_is_absolute(std::string_view path) {
  EPathKind k = path_get_kind(path);
  return k != EPathKind::pk_relative && k != EPathKind::pk_drive_relative;
}

bool path_is_relative(std::string_view path) { return path_get_kind(path) == EPathKind::pk_relative; }

bool path_has_wildcards(std::string_view text) { return text.find_first_of("*?") != npos; }

std::string path_extract_dir(std::string_view p, bool trailing_delimiter) {
  Form f = form_of(p);
  size_t i = last_sep(p, f);
  std::string dir;
  if (i != npos) {
    std::string_view body = p.substr(f.prefix, i - f.prefix);
    if (f.kind == EPathKind::pk_unc || f.kind == EPathKind::pk_long_unc) dir = "\\\\";
    if (!f.win) {
      // A run of separators before the name belongs to none of the parts, and
      // the folder of "/x" is the root itself.
      while (!body.empty() && body.back() == '/') body.remove_suffix(1);
      if (body.empty() && f.kind == EPathKind::pk_rooted) body = "/";
    }
    dir += body;
  }
  if (trailing_delimiter && (dir.empty() || !is_sep(dir.back(), f.win))) dir += sep_char(f.win);
  return dir;
}

std::string path_extract_name(std::string_view p) { return std::string(p.substr(name_start(p, form_of(p)))); }

std::string path_extract_ext(std::string_view p, bool without_dot, bool last_dot) {
  size_t d = ext_dot(p, last_dot);
  if (d == npos) return {};
  return std::string(p.substr(without_dot ? d + 1 : d));
}

std::string path_change_ext(std::string_view p, std::string_view new_ext, bool last_dot) {
  if (p.empty()) return std::string(new_ext);
  size_t d = ext_dot(p, last_dot);
  std::string out(d == npos ? p : p.substr(0, d));
  out += new_ext;
  return out;
}

std::string path_extract_name_no_ext(std::string_view p, bool last_dot_only) {
  std::string name = path_extract_name(p);
  size_t d = last_dot_only ? name.rfind('.') : name.find('.');
  return d == npos ? name : name.substr(0, d);
}

void path_split_dir_name(std::string_view p, bool keep_delimiter, std::string& dir, std::string& name) {
  Form f = form_of(p);
  size_t i = last_sep(p, f);
  if (i == npos) {
    dir.clear();
    name = std::string(p);
    return;
  }
  dir = path_extract_dir(p, false);
  if (keep_delimiter && (dir.empty() || !is_sep(dir.back(), f.win))) dir += p[i];
  name = std::string(p.substr(i + 1));
}

EPathKind TPath::split(std::string_view p, bool keep_delimiter, std::string& dir, std::string& name) {
  Form f = form_of(p);
  size_t i = last_sep(p, f);
  size_t semicolon = p.rfind(';');
  if (semicolon != npos && (i == npos || semicolon > i))
    throw EPathException("Tpath.split don't support multiple path list");
  if (i == npos || (i == 0 && f.win)) {
    dir.clear();
    name = std::string(p);
    return f.kind;
  }
  dir = std::string(p.substr(0, keep_delimiter ? i + 1 : i));
  name = std::string(p.substr(i + 1));
  return f.kind;
}

EPathKind TPath::split(std::string_view p, bool keep_delimiter, bool last_dot, std::string& dir, std::string& base,
                       std::string& ext) {
  std::string name;
  EPathKind kind = split(p, keep_delimiter, dir, name);
  size_t d = last_dot ? name.rfind('.') : name.find('.');
  if (d == npos) {
    base = name;
    ext.clear();
  } else {
    base = name.substr(0, d);
    ext = name.substr(d);
  }
  return kind;
}

std::string path_exclude_trailing_delimiters(std::string_view p) {
  Form f = form_of(p);
  std::string_view s = p;
  while (!s.empty() && is_sep(s.back(), f.win)) s.remove_suffix(1);
  if (s.empty() && f.kind == EPathKind::pk_rooted) return "/";  // the root stays the root
  return std::string(s);
}

std::string path_include_trailing_delimiter(std::string_view p) {
  Form f = form_of(p);
  std::string out(p);
  if (out.empty() || !is_sep(out.back(), f.win)) out += sep_char(f.win);
  return out;
}

bool path_same_text(std::string_view a, std::string_view b) {
  bool win = form_of(a).win || form_of(b).win;
  return same_text(a, b, win);
}

bool is_dvd_video_file_name(std::string_view p) {
  std::string name = path_extract_name(p);
  if (name.size() != 12) return false;
  for (auto& c : name) c = ascii_upper(c);
  std::string_view n = name;
  std::string_view ext = n.substr(9);
  if (ext != "VOB" && ext != "IFO" && ext != "BUP") return false;
  if (n.starts_with("VIDEO_TS.")) return true;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return n.starts_with("VTS_") && digit(n[4]) && digit(n[5]) && n[6] == '_' && digit(n[7]) && n[8] == '.';
}

// ---------------------------------------------------------------- joining

std::string path_combine(std::string_view folder, std::string_view name, bool must_exist, bool alternatives) {
  // A name that starts with ";" is one name, not a list of alternatives.
  const size_t semicolon = name.find(';');
  if (alternatives && semicolon != npos && semicolon > 0) {
    for (const auto& item : split_alternatives(name)) {
      std::string r = path_combine(folder, item, must_exist, false);
      if (!r.empty()) return r;
    }
    return {};
  }
  std::string result;
  if (folder.empty()) {
    result = std::string(name);
  } else if (name.empty()) {
    result = std::string(folder);
  } else if (path_is_absolute(name)) {
    result = std::string(name);
  } else {
    Form f = form_of(folder);
    result = std::string(folder);
    if (!is_sep(result.back(), f.win)) result += sep_char(f.win);
    result += name;
  }
  if (must_exist && !path_exists(result, true)) result.clear();
  return result;
}

std::string path_combine_sub(std::string_view folder, std::string_view subfolder, std::string_view name,
                             bool must_exist, bool alternatives) {
  auto one = [&](std::string_view sub) {
    std::string joined = path_combine(folder, sub, false, false);
    std::string r = joined;
    if (!name.empty()) {
      Form f = form_of(joined);
      if (!r.empty() && !is_sep(r.back(), f.win)) r += sep_char(f.win);
      r += name;
    }
    if (must_exist && !file_exists(r, true)) r.clear();
    return r;
  };
  if (alternatives && subfolder.find(';') != npos) {
    for (const auto& item : split_alternatives(subfolder)) {
      std::string r = one(item);
      if (!r.empty()) return r;
    }
    return {};
  }
  return one(subfolder);
}

std::string path_resolve(Tknown_folder kind, std::string_view name, bool must_exist, bool alternatives) {
  if (kind != Tknown_folder::KF_SEARCH_PATH) {
    // A kind without a folder gives no path: a bare name would land in the
    // working folder.
    const std::string folder = get_known_location(kind);
    return folder.empty() ? std::string() : path_combine(folder, name, must_exist, alternatives);
  }
  auto one = [&](std::string_view n) {
    std::string r = path_find_on_search_path(n);
    if (must_exist && !r.empty() && !file_exists(r, true)) r.clear();
    return r;
  };
  if (!alternatives || name.find(';') == npos) return one(name);
  for (const auto& item : split_alternatives(name)) {
    std::string r = one(item);
    if (!r.empty()) return r;
  }
  return {};
}

std::string path_resolve_in(Tknown_folder kind, std::string_view subfolder, std::string_view name,
                            bool must_exist, bool alternatives) {
  if (kind != Tknown_folder::KF_SEARCH_PATH) {
    const std::string folder = get_known_location(kind);
    return folder.empty() ? std::string() : path_combine_sub(folder, subfolder, name, must_exist, alternatives);
  }
  auto one = [&](std::string_view sub) {
    std::string r = path_find_on_search_path(name);
    if (r.empty()) r = path_find_in_folders(path_include_trailing_delimiter(sub) + std::string(name), {});
    if (must_exist && !r.empty() && !file_exists(r, true)) r.clear();
    return r;
  };
  if (!alternatives || subfolder.find(';') == npos) return one(subfolder);
  for (const auto& item : split_alternatives(subfolder)) {
    std::string r = one(item);
    if (!r.empty()) return r;
  }
  return {};
}

bool path_search_in_folders(const std::vector<std::string>& folders, std::string_view name, std::string& found) {
  for (const auto& folder : folders) {
    std::string r = path_combine(folder, name, true, false);
    if (!r.empty()) {
      found = r;
      return true;
    }
  }
  return false;
}

bool path_locate_file(std::string& path, const std::vector<std::string>& folders, bool search_by_name) {
  switch (path_get_kind(path)) {
    case EPathKind::pk_relative: {
      if (file_exists(path)) {
        path = path_full(path);
        return true;
      }
      std::string found;
      if (!folders.empty() && path_search_in_folders(folders, path, found)) {
        path = found;
        return true;
      }
      return false;
    }
    case EPathKind::pk_drive_relative: {
      std::string found;
      if (path_search_in_folders(folders, path_extract_name(path), found)) {
        path = found;
        return true;
      }
      return false;
    }
    default: {
      if (file_exists(path)) return true;
      std::string found;
      if (search_by_name && !folders.empty() && path_search_in_folders(folders, path_extract_name(path), found)) {
        path = found;
        return true;
      }
      return false;
    }
  }
}

namespace {
std::string search_along(std::string_view name, const std::vector<std::string>& first_folders) {
  std::string last = path_extract_name(name);
  if (last.empty()) return {};
  std::vector<std::string> folders = first_folders;
  std::string path_var;
  if (get_environment(true)->find_var("PATH", path_var)) {
    size_t start = 0;
    while (start <= path_var.size()) {
      size_t end = path_var.find(':', start);
      if (end == npos) end = path_var.size();
      if (end > start) folders.push_back(path_var.substr(start, end - start));
      start = end + 1;
    }
  }
  for (const auto& folder : folders) {
    std::string candidate = path_combine(folder, last);
    if (file_exists(candidate, true)) return path_full(candidate);
  }
  return {};
}
}  // namespace

std::string path_find_on_search_path(std::string_view name) {
  std::vector<std::string> first;
  std::string dir = path_extract_dir(name, false);
  if (!dir.empty()) first.push_back(dir);
  first.push_back(fs_current_dir());
  return search_along(name, first);
}

std::string path_find_in_folders(std::string_view name, const std::vector<std::string>& folders) {
  std::vector<std::string> first;
  for (const auto& f : folders) first.push_back(path_full(f));
  return search_along(name, first);
}

std::string path_find_case_insensitive(std::string_view folder, std::string_view relative) {
  std::vector<std::string> wanted;
  path_split_components(relative, wanted);
  std::string current(folder.empty() ? "." : folder);
  for (const auto& component : wanted) {
    std::string exact = path_combine(current, component);
    FsStatus st;
    if (fs_stat(exact, true, st)) {
      current = exact;
      continue;
    }
    std::vector<std::string> names;
    if (!fs_list_names(current, names)) return {};
    std::string match;
    for (const auto& n : names)
      if (same_text(n, component, true)) {
        match = n;
        break;
      }
    if (match.empty()) return {};
    current = path_combine(current, match);
  }
  return folder.empty() && current.starts_with("./") ? current.substr(2) : current;
}

// ---------------------------------------------------------------- components

EPathKind path_split_components(std::string_view p, std::vector<std::string>& components) {
  Form f = form_of(p);
  size_t count = components.size();
  const size_t base = count;
  size_t pos = f.prefix;
  while (pos <= p.size()) {
    size_t end = pos;
    while (end < p.size() && !is_sep(p[end], f.win)) ++end;
    std::string_view piece = p.substr(pos, end - pos);
    if (!piece.empty() && piece != ".") {
      if (piece == "..") {
        if (count > base && components[count - 1] != "..") {
          --count;
        } else if (f.kind != EPathKind::pk_rooted) {
          // ".." above the root of an absolute POSIX path stays at the root.
          if (components.size() <= count) components.emplace_back();
          components[count++] = "..";
        }
      } else {
        if (components.size() <= count) components.emplace_back();
        components[count++] = std::string(piece);
      }
    }
    pos = end + 1;
  }
  components.resize(count);
  return f.kind;
}

std::string path_join_components(const std::vector<std::string>& components, EPathKind kind) {
  std::string out;
  switch (kind) {
    case EPathKind::pk_rooted: out = "/"; break;
    case EPathKind::pk_unc: out = "\\\\"; break;
    case EPathKind::pk_long: out = "\\\\?\\"; break;
    case EPathKind::pk_long_unc: out = "\\\\?\\UNC\\"; break;
    case EPathKind::pk_relative:
    case EPathKind::pk_drive_absolute:
    case EPathKind::pk_drive_relative: break;
    default: return {};
  }
  if (components.empty()) return kind == EPathKind::pk_rooted ? out : std::string();
  const char sep = sep_char(path_kind_is_windows_form(kind));
  for (size_t i = 0; i < components.size(); ++i) {
    if (i > 0 && !(kind == EPathKind::pk_drive_relative && i == 1)) out += sep;
    out += components[i];
  }
  return out;
}

std::string path_normalize(std::string_view p) {
  Form f = form_of(p);
  const char sep = sep_char(f.win);
  std::string out(p.substr(0, f.prefix));
  size_t pos = f.prefix;
  // A drive ("C:") belongs to the fixed beginning, as does the root separator.
  if (f.kind == EPathKind::pk_drive_absolute || f.kind == EPathKind::pk_drive_relative) {
    out += p.substr(0, 2);
    pos = 2;
  }
  if (pos < p.size() && is_sep(p[pos], f.win)) {
    out += sep;
    while (pos < p.size() && is_sep(p[pos], f.win)) ++pos;
  }
  const size_t root = out.size();
  size_t fixed = root;
  std::vector<size_t> starts;  // where each removable component begins in out
  bool folded_last = false;    // the path ended in a "." or ".." that was folded
  while (pos < p.size()) {
    size_t end = pos;
    while (end < p.size() && !is_sep(p[end], f.win)) ++end;
    std::string_view piece = p.substr(pos, end - pos);
    const bool followed = end < p.size();
    size_t next = end;
    while (next < p.size() && is_sep(p[next], f.win)) ++next;
    // A final "." or ".." folds like one followed by a separator, as path_full does.
    folded_last = !followed && (piece == "." || piece == "..");
    if (piece == ".") {
      // dropped with its separator
    } else if (piece == "..") {
      if (!starts.empty()) {
        out.resize(starts.back());
        starts.pop_back();
      } else if (!(f.kind == EPathKind::pk_rooted && fixed == 1)) {
        out += "..";
        out += sep;
        fixed = out.size();
      }
    } else {
      starts.push_back(out.size());
      out += piece;
      if (followed) out += sep;
    }
    pos = next;
  }
  // The path did not end in a separator: the one the fold left goes, unless it
  // is the root's.
  if (folded_last && out.size() > root && is_sep(out.back(), f.win)) out.pop_back();
  if (out.empty() && !p.empty()) out = ".";
  return out;
}

std::string path_relative_to(std::string_view base_folder, std::string_view target) {
  if (!path_is_absolute(target)) return std::string(target);
  std::string base(base_folder);
  if (!path_is_absolute(base)) base = path_combine(fs_current_dir(), base);
  std::vector<std::string> bc, tc;
  EPathKind bk = path_split_components(base, bc);
  EPathKind tk = path_split_components(target, tc);
  const bool win = path_kind_is_windows_form(tk);
  size_t common = 0;
  while (common < bc.size() && common < tc.size() && same_text(bc[common], tc[common], win)) ++common;
  // Two POSIX absolute paths always share their root; Windows forms share
  // nothing across drives or shares.
  const bool shared_root = bk == EPathKind::pk_rooted && tk == EPathKind::pk_rooted;
  if (common == 0 && !shared_root) return std::string(target);
  const char sep = sep_char(win);
  std::string out;
  for (size_t i = common; i < bc.size(); ++i) {
    if (!out.empty()) out += sep;
    out += "..";
  }
  for (size_t i = common; i < tc.size(); ++i) {
    if (out.empty()) {
      out = ".";
    }
    out += sep;
    out += tc[i];
  }
  return out;
}

std::vector<std::string> path_list_split(std::string_view text) {
  if (text.empty()) return {std::string()};
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == npos) end = text.size();
    if (end > start) items.emplace_back(trim(text.substr(start, end - start)));
    start = end + 1;
  }
  return items;
}

std::string path_to_long_form(std::string_view p, bool only_when_long) {
  if (only_when_long && utf16_length(p) < 260) return std::string(p);
  switch (path_get_kind(p)) {
    case EPathKind::pk_drive_absolute: return "\\\\?\\" + std::string(p);
    case EPathKind::pk_drive_relative: return {};  // no drives here
    case EPathKind::pk_unc: return "\\\\?\\UNC\\" + std::string(p.substr(2));
    default: return std::string(p);  // POSIX paths need no long form
  }
}

std::string path_full(std::string_view p) {
  Form f = form_of(p);
  if (f.win) return path_normalize(p);
  std::string absolute = f.kind == EPathKind::pk_rooted ? std::string(p) : path_combine(fs_current_dir(), p);
  std::vector<std::string> components;
  path_split_components(absolute, components);
  std::string out = path_join_components(components, EPathKind::pk_rooted);
  if (!p.empty() && p.back() == '/' && out.back() != '/') out += '/';
  return out;
}

std::string path_root(std::string_view p) {
  Form f = form_of(p);
  switch (f.kind) {
    case EPathKind::pk_drive_absolute: return std::string(p.substr(0, 2)) + "\\";
    case EPathKind::pk_long:
      if (p.size() >= 6 && p[5] == ':') return std::string(p.substr(4, 2)) + "\\";
      return {};
    case EPathKind::pk_unc:
    case EPathKind::pk_long_unc: {
      std::vector<std::string> c;
      path_split_components(p, c);
      if (c.size() < 2) return {};
      return "\\\\" + c[0] + "\\" + c[1] + "\\";
    }
    case EPathKind::pk_drive_relative: return {};
    default: return "/";
  }
}

std::string path_expand(std::string_view p, bool known_folder_names) {
  std::string out;
  size_t pos = 0;
  if (!p.empty() && p[0] == '~') {
    out = get_known_location(Tknown_folder::KF_USER_ROOT);
    pos = 1;
  }
  for (;;) {
    size_t open = p.find('%', pos);
    if (open == npos) break;
    size_t close = p.find('%', open + 1);
    if (close == npos) break;  // an unmatched "%" is ordinary text ("100% live.mkv")
    out += p.substr(pos, open - pos);
    std::string name(p.substr(open + 1, close - open - 1));
    Tknown_folder kind;
    if (known_folder_names && known_folder_by_name(name, kind)) {
      out += get_known_location(kind);
    } else {
      std::string value;
      if (!name.empty() && get_environment(true)->find_var(name, value)) out += value.substr(0, value.find('\0'));
    }
    pos = close + 1;
  }
  out += p.substr(pos);
  return out;
}

std::string path_short_name(std::string_view p) {
  // No short names exist here: the fallback form is the name in upper case.
  std::string out(p);
  for (auto& c : out) c = ascii_upper(c);
  return out;
}

bool path_contains(std::string_view first, std::string_view second) {
  auto resolved = [](std::string_view p) {
    std::string full = path_full(p);
    std::string target = fs_read_link(path_exclude_trailing_delimiters(full));
    if (!target.empty()) full = path_full(path_combine(path_extract_dir(full), target));
    return full;
  };
  std::vector<std::string> a, b;
  std::string fa = resolved(first), fb = resolved(second);
  EPathKind ka = path_split_components(fa, a);
  EPathKind kb = path_split_components(fb, b);
  if (ka != kb || a.size() > b.size()) return false;
  const bool win = path_kind_is_windows_form(ka);
  for (size_t i = 0; i < a.size(); ++i)
    if (!same_text(a[i], b[i], win)) return false;
  return true;
}

// ---------------------------------------------------------------- names

void random_name(std::string& out, int count) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz";
  std::uniform_int_distribution<int> pick(0, 61);
  auto& engine = random_engine();
  for (int i = 0; i < count; ++i) out += kChars[pick(engine)];
}

std::string temp_file_name(std::string_view prefix, bool delete_afterwards, std::string_view folder) {
  std::string dir = folder.empty() ? get_known_location(Tknown_folder::KF_TEMP) : std::string(folder);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint64_t v = random_engine()();
    std::string name(prefix);
    for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(v >> shift) & 0xF];
    std::string full = path_combine(dir, name);
    FsOpenRequest req;
    req.read_data = req.write_data = true;
    req.share_write = false;
    req.disposition = FsDisposition::create_new;
    int fd = fs_open(full, req);
    if (fd < 0) {
      if (get_last_error() == ERROR_FILE_EXISTS) continue;
      return {};
    }
    fs_close(fd);
    if (delete_afterwards) fs_remove_file(full);
    return full;
  }
  return {};
}

std::string name_hash16(std::string_view name) {
  uint32_t h = 0;
  for (char16_t u : utf8_to_utf16(name)) h = ((h << 5) | (h >> 27)) ^ u;
  uint32_t v = (h & 0xFFFF) ^ (h >> 16);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(4, '0');
  for (int i = 3; i >= 0; --i, v >>= 4) out[static_cast<size_t>(i)] = kHex[v & 0xF];
  return out;
}

bool is_valid_file_name_char(char16_t c) {
  if (c < 32) return false;
  switch (c) {
    case u'"': case u'*': case u'<': case u'>': case u'?': case u'|': case u'/': case u':': case u';': case u'\\':
      return false;
    default: return true;
  }
}

namespace {

// Cuts text to n units keeping the extension after its last dot.
std::u16string shorten_keep_ext(const std::u16string& s, size_t n) {
  if (s.size() <= n) return s;
  size_t dot = s.rfind(u'.');
  if (dot == std::u16string::npos || n == 0) return s.substr(0, n);
  size_t d = s.size() - dot - 1;
  while (d > n / 2) d /= 2;
  size_t head = n - 1 - d;
  return s.substr(0, std::min(head, dot)) + u'.' + s.substr(dot + 1, d);
}

// The 8.3 / ISO character set: A-Z, 0-9 and "_"; dots as the modes say.
std::u16string dos_chars(const std::u16string& s, bool folder_component, size_t& kept_dot) {
  std::u16string out;
  kept_dot = std::u16string::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_') {
      out += c;
    } else if (c >= u'a' && c <= u'z') {
      out += static_cast<char16_t>(c - 32);
    } else if (c == u'.' && !folder_component && i != 0 && i + 1 != s.size()) {
      if (kept_dot != std::u16string::npos) out[kept_dot] = u'_';
      kept_dot = out.size();
      out += u'.';
    } else {
      out += u'_';
    }
  }
  return out;
}

// The bytes a UTF-16 unit sequence takes in UTF-8, per code point starting at
// i (units[i] and, for a pair, units[i + 1]).
size_t utf8_bytes_at(const std::u16string& units, size_t i, size_t& step) {
  const char16_t u = units[i];
  step = 1;
  if (u < 0x80) return 1;
  if (u < 0x800) return 2;
  if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
    step = 2;
    return 4;
  }
  if (u >= 0xDC80 && u <= 0xDCFF) return 1;  // a byte carried through the lossless mapping
  return 3;
}

// The longest beginning of units that takes at most max_bytes in UTF-8.
std::u16string utf8_prefix(const std::u16string& units, size_t max_bytes) {
  size_t bytes = 0;
  size_t i = 0;
  while (i < units.size()) {
    size_t step = 1;
    const size_t n = utf8_bytes_at(units, i, step);
    if (bytes + n > max_bytes) break;
    bytes += n;
    i += step;
  }
  return units.substr(0, i);
}

size_t utf8_size(const std::u16string& units) {
  size_t bytes = 0;
  for (size_t i = 0, step = 1; i < units.size(); i += step) bytes += utf8_bytes_at(units, i, step);
  return bytes;
}

// Linux refuses a name of more than 255 bytes: a longer one is cut on a
// character boundary, keeping the extension when the mode keeps it.
void fit_name_bytes(std::u16string& name, bool keep_extension) {
  constexpr size_t kMaxNameBytes = 255;
  if (utf8_size(name) <= kMaxNameBytes) return;
  const size_t dot = name.rfind(u'.');
  if (!keep_extension || dot == std::u16string::npos || dot == 0) {
    name = utf8_prefix(name, kMaxNameBytes);
    return;
  }
  const std::u16string extension = utf8_prefix(name.substr(dot), kMaxNameBytes / 2);
  name = utf8_prefix(name.substr(0, dot), kMaxNameBytes - utf8_size(extension)) + extension;
}

}  // namespace

std::string file_name_sanitize(std::string_view name, bool folder_component, ESanitizeMode mode,
                               char16_t replacement, int max_length, bool& changed) {
  const std::u16string in = utf8_to_utf16(name);
  // A replacement that is itself no valid name character ("/", NUL) would let
  // the name leave its folder.
  if (replacement != 0 && !is_valid_file_name_char(replacement)) replacement = u'_';
  std::u16string out;
  auto plain = [&](size_t limit) {
    std::u16string r;
    for (char16_t c : in) {
      if (limit > 0 && r.size() >= limit) break;
      if (is_valid_file_name_char(c)) r += c;
      else if (replacement != 0) r += replacement;
    }
    return r;
  };
  bool keep_extension = false;
  switch (mode) {
    case ESanitizeMode::sm_plain: out = plain(max_length > 0 ? static_cast<size_t>(max_length) : 0); break;
    case ESanitizeMode::sm_short_name: {
      // The short form keeps any character; the separator and NUL still go, so
      // the name stays inside its folder.
      for (char16_t c : utf8_to_utf16(path_short_name(name))) {
        if (c != u'/' && c != 0) out += c;
        else if (replacement != 0) out += replacement;
      }
      break;
    }
    case ESanitizeMode::sm_dos83: {
      size_t dot;
      std::u16string conv = dos_chars(in, folder_component, dot);
      std::u16string hash = utf8_to_utf16(name_hash16(name));
      if (folder_component) {
        out = conv.size() < 9 ? conv : conv.substr(0, 4) + hash;
      } else if (dot == std::u16string::npos) {
        out = conv.size() >= 9 ? conv.substr(0, 4) + hash : conv;
      } else if (dot > 8 || conv.size() - dot - 1 > 3) {
        out = conv.substr(0, std::min<size_t>(dot, 4)) + hash + u'.' + conv.substr(dot + 1, 3);
      } else {
        out = conv;
      }
      break;
    }
    case ESanitizeMode::sm_iso_level2: {
      size_t dot;
      std::u16string conv = dos_chars(in, folder_component, dot);
      if (folder_component)
        out = conv.size() < 32 ? conv : conv.substr(0, 27) + utf8_to_utf16(name_hash16(name));
      else
        out = shorten_keep_ext(conv, 31);
      break;
    }
    case ESanitizeMode::sm_long:
      out = shorten_keep_ext(plain(0), 110);
      keep_extension = true;
      break;
  }
  // A cut never leaves half a character.
  if (!out.empty() && out.back() >= 0xD800 && out.back() <= 0xDBFF) out.pop_back();
  fit_name_bytes(out, keep_extension);
  size_t b = 0;
  while (b < out.size() && (out[b] == u' ' || out[b] == u'\t' || out[b] == u'\r' || out[b] == u'\n')) ++b;
  out.erase(0, b);
  while (!out.empty() && (out.back() == u'.' || out.back() == u' ')) out.pop_back();
  // A name made only of dots and blanks ("..", ".") would name the folder
  // itself or its parent: it becomes a plain default name instead.
  if (out.empty() && !in.empty()) out = std::u16string(1, replacement != 0 ? replacement : u'_');
  std::string result = utf16_to_utf8(out);
  changed = result != name;
  return result;
}

std::string path_sanitize(std::string_view p, ESanitizeMode mode, bool& changed) {
  changed = false;
  if (p.empty()) return {};
  std::vector<std::string> components;
  EPathKind kind = path_split_components(p, components);
  if (kind == EPathKind::pk_long) {
    kind = EPathKind::pk_drive_absolute;
    changed = true;
  } else if (kind == EPathKind::pk_long_unc) {
    kind = EPathKind::pk_unc;
    changed = true;
  }
  const bool has_drive = kind == EPathKind::pk_drive_absolute || kind == EPathKind::pk_drive_relative;
  for (size_t i = 0; i < components.size(); ++i) {
    std::string& c = components[i];
    std::string drive;
    std::string_view piece = c;
    if (i == 0 && has_drive) {
      // "C:" stays as it is; in "C:x" only the name after the drive is checked.
      if (kind != EPathKind::pk_drive_relative || c.size() <= 2) continue;
      drive = c.substr(0, 2);
      piece = std::string_view(c).substr(2);
    }
    bool one_changed = false;
    c = drive + file_name_sanitize(piece, i + 1 < components.size(), mode, 0, 250, one_changed);
    changed = changed || one_changed;
  }
  std::string out = path_join_components(components, kind);
  if (out != p) changed = true;
  return out;
}

// ---------------------------------------------------------------- existence

bool file_exists(std::string_view path, bool follow_links) {
  if (path.empty()) return false;
  FsStatus st;
  if (!fs_stat(std::string(path), follow_links, st)) return false;
  return !st.is_directory && !st.is_device;
}

bool dir_exists(std::string_view path, bool follow_links) {
  if (trim(path).empty()) return false;
  FsStatus st;
  return fs_stat(std::string(path), follow_links, st) && st.is_directory;
}

bool path_exists(std::string_view path, bool follow_links) {
  check_not_empty(path);
  FsStatus st;
  return fs_stat(std::string(path), follow_links, st);
}

bool force_directories(std::string_view folder) {
  if (dir_exists(folder, true)) return true;
  Form f = form_of(folder);
  std::string_view s = folder;
  while (!s.empty() && is_sep(s.back(), f.win)) s.remove_suffix(1);
  size_t i = npos;
  for (size_t k = s.size(); k > 0; --k)
    if (is_sep(s[k - 1], f.win)) {
      i = k - 1;
      break;
    }
  if (i == npos) return false;
  if (i == 0 && !(f.kind == EPathKind::pk_rooted)) return false;
  if (i > 0) {
    std::string_view parent = s.substr(0, i);
    while (!parent.empty() && is_sep(parent.back(), f.win)) parent.remove_suffix(1);
    if (!parent.empty() && !force_directories(parent)) return false;
  }
  return fs_make_dir(std::string(s));
}

bool force_file_directory(std::string_view file_path) { return force_directories(path_extract_dir(file_path, false)); }

uint64_t path_file_size(std::string_view path) {
  if (path.empty()) return 0;
  FsStatus st;
  if (!fs_stat(std::string(path), true, st) || st.is_directory) return 0;
  return st.size_bytes;
}

}  // namespace qel
