#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/ascii_case.h"
#include "platform/file_transfer.h"
#include "platform/utf8_codec.h"
#include "platform/win_errors.h"
#include "platform/xdg_folders.h"

namespace qel {

namespace {

using json = nlohmann::json;

// Layout of one key: {"keys": {name: key, ...}, "values": {name: 5 or "text"}}.
constexpr const char* kKeys = "keys";
constexpr const char* kValues = "values";

std::vector<std::string> split_key_path(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The member of obj whose name matches, or nullptr.
json* find_member(json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (ascii_equal_ci(it.key(), name)) return &it.value();
  return nullptr;
}
const json* find_member(const json& obj, std::string_view name) {
  return find_member(const_cast<json&>(obj), name);
}

const json* find_key(const json& root, std::string_view key_path) {
  const json* node = &root;
  for (const auto& part : split_key_path(key_path)) {
    const json* keys = find_member(*node, kKeys);
    node = keys ? find_member(*keys, part) : nullptr;
    if (!node) return nullptr;
  }
  return node;
}

json* make_key(json& root, std::string_view key_path) {
  json* node = &root;
  for (const auto& part : split_key_path(key_path)) {
    if (!node->is_object()) *node = json::object();
    json& keys = (*node)[kKeys];
    if (!keys.is_object()) keys = json::object();
    json* child = find_member(keys, part);
    if (!child) child = &(keys[part] = json::object());
    node = child;
  }
  if (!node->is_object()) *node = json::object();
  return node;
}

// ---- byte strings in the JSON text
//
// Names and texts are byte strings (a Latin-1 file name is not UTF-8). The bytes
// that do not form valid UTF-8 are written as the escapes \udc80..\udcff
// (U+DC00 + byte), the mapping the core's UTF-16 conversion uses for them, and
// read back as those bytes. The JSON library checks UTF-8 and refuses lone
// surrogates, so such strings pass through it as placeholders: "\x01<n>\x01",
// n indexing a side table. Every string holding "\x01" becomes a placeholder
// too, so a placeholder never meets a genuine string of the same spelling.

constexpr char kMark = '\x01';

// Length of the valid UTF-8 sequence at s[i], 0 when the byte there starts none.
size_t utf8_sequence_length(std::string_view s, size_t i) {
  char32_t unused = 0;
  return utf8_decode_one(s, i, unused);
}

bool needs_placeholder(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (s[i] == kMark) return true;
    const size_t len = utf8_sequence_length(s, i);
    if (len == 0) return true;
    i += len;
  }
  return false;
}

// The JSON string literal of a byte string, quotes included.
std::string quote_bytes(std::string_view s) {
  static const char* const kHex = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<uint8_t>(s[i]);
    const size_t len = utf8_sequence_length(s, i);
    if (len == 0) {
      out += "\\udc";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
      ++i;
      continue;
    }
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool read_hex4(std::string_view s, size_t at, uint32_t& unit) {
  if (at + 4 > s.size()) return false;
  unit = 0;
  for (size_t k = 0; k < 4; ++k) {
    const int v = hex_value(s[at + k]);
    if (v < 0) return false;
    unit = (unit << 4) | static_cast<uint32_t>(v);
  }
  return true;
}

// Decodes the inside of a string literal; false on a malformed escape. The
// escapes \udc80..\udcff give their byte, other lone surrogates U+FFFD.
bool unquote_bytes(std::string_view s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '\\') {
      out += s[i++];
      continue;
    }
    if (i + 1 >= s.size()) return false;
    const char e = s[i + 1];
    i += 2;
    switch (e) {
      case '"': out += '"'; continue;
      case '\\': out += '\\'; continue;
      case '/': out += '/'; continue;
      case 'b': out += '\b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'u': break;
      default: return false;
    }
    uint32_t unit = 0;
    if (!read_hex4(s, i, unit)) return false;
    i += 4;
    uint32_t low = 0;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u' &&
        read_hex4(s, i + 2, low) && low >= 0xDC00 && low <= 0xDFFF) {
      utf8_append(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      i += 6;
    } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
      out += static_cast<char>(unit - 0xDC00);
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      utf8_append(out, 0xFFFD);
    } else {
      utf8_append(out, unit);
    }
  }
  return true;
}

std::string placeholder(size_t index) { return kMark + std::to_string(index) + kMark; }

// The index a placeholder string stands for, or -1.
long placeholder_index(const std::string& s, size_t count) {
  if (s.size() < 3 || s.front() != kMark || s.back() != kMark) return -1;
  long index = 0;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9' || index > 1000000000) return -1;
    index = index * 10 + (s[i] - '0');
  }
  return static_cast<size_t>(index) < count ? index : -1;
}

// Replaces the string literals the JSON library would refuse or could confuse
// with placeholders; a literal that does not decode is left for the parser to
// report. A literal cut off by the end of the text ends the scan.
std::string hide_byte_strings(std::string_view text, std::vector<std::string>& table) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      out += text[i++];
      continue;
    }
    size_t j = i + 1;
    while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
    if (j >= text.size()) break;
    const std::string_view literal = text.substr(i + 1, j - i - 1);
    std::string bytes;
    if (unquote_bytes(literal, bytes) && needs_placeholder(bytes)) {
      out += quote_bytes(placeholder(table.size()));
      table.push_back(std::move(bytes));
    } else {
      out.append(text.substr(i, j + 1 - i));
    }
    i = j + 1;
  }
  out.append(text.substr(i));
  return out;
}

// Puts the bytes back in place of the placeholders, in names and texts.
void restore_byte_strings(json& node, const std::vector<std::string>& table) {
  if (table.empty()) return;
  std::vector<json*> pending{&node};
  while (!pending.empty()) {
    json* n = pending.back();
    pending.pop_back();
    if (n->is_string()) {
      const long index = placeholder_index(n->get_ref<const std::string&>(), table.size());
      if (index >= 0) *n = table[static_cast<size_t>(index)];
    } else if (n->is_array()) {
      for (auto& child : *n) pending.push_back(&child);
    } else if (n->is_object()) {
      json renamed = json::object();
      for (auto it = n->begin(); it != n->end(); ++it) {
        const long index = placeholder_index(it.key(), table.size());
        renamed[index >= 0 ? table[static_cast<size_t>(index)] : it.key()] = std::move(it.value());
      }
      *n = std::move(renamed);
      for (auto& child : *n) pending.push_back(&child);
    }
  }
}

// The tree as JSON text, two-space indented, byte strings written losslessly.
std::string dump_tree(const json& tree) {
  std::vector<std::string> table;
  json copy = tree;
  std::vector<json*> pending{&copy};
  while (!pending.empty()) {
    json* n = pending.back();
    pending.pop_back();
    if (n->is_string()) {
      if (needs_placeholder(n->get_ref<const std::string&>())) {
        table.push_back(n->get<std::string>());
        *n = placeholder(table.size() - 1);
      }
    } else if (n->is_array()) {
      for (auto& child : *n) pending.push_back(&child);
    } else if (n->is_object()) {
      json renamed = json::object();
      for (auto it = n->begin(); it != n->end(); ++it) {
        std::string key = it.key();
        if (needs_placeholder(key)) {
          table.push_back(key);
          key = placeholder(table.size() - 1);
        }
        renamed[key] = std::move(it.value());
      }
      *n = std::move(renamed);
      for (auto& child : *n) pending.push_back(&child);
    }
  }
  std::string text = copy.dump(2, ' ', false, json::error_handler_t::replace);
  if (table.empty()) return text;
  // Every "\u0001" in the text belongs to a placeholder.
  std::string out;
  out.reserve(text.size());
  const std::string open = "\"\\u0001";
  const std::string close = "\\u0001\"";
  size_t at = 0;
  for (size_t found; (found = text.find(open, at)) != std::string::npos;) {
    const size_t end = text.find(close, found + open.size());
    if (end == std::string::npos) break;
    const size_t index = std::stoul(text.substr(found + open.size(), end - found - open.size()));
    out.append(text, at, found - at);
    out += quote_bytes(table[index]);
    at = end + close.size();
  }
  out.append(text, at, std::string::npos);
  return out;
}

// ---- reading, damage

// Builds the tree event by event, so that a damaged text still gives every
// value read before the damage.
class SalvagingReader : public nlohmann::json_sax<json> {
 public:
  static constexpr size_t kMaxDepth = 256;

  json root;
  std::string error;

  bool null() override { return add(json(nullptr)); }
  bool boolean(bool v) override { return add(json(v)); }
  bool number_integer(number_integer_t v) override { return add(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return add(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return add(json(v)); }
  bool string(string_t& v) override { return add(json(v)); }
  bool binary(binary_t&) override { return fail("binary value"); }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool key(string_t& k) override {
    key_ = k;
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return fail(ex.what());
  }

 private:
  bool fail(const std::string& why) {
    error = why;
    return false;
  }
  json* place(json&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    json& parent = *stack_.back();
    if (parent.is_object()) return &(parent[key_] = std::move(v));
    parent.push_back(std::move(v));
    return &parent.back();
  }
  bool add(json&& v) {
    place(std::move(v));
    return true;
  }
  bool open(json&& container) {
    if (stack_.size() >= kMaxDepth) return fail("nesting deeper than " + std::to_string(kMaxDepth));
    stack_.push_back(place(std::move(container)));
    return true;
  }

  std::vector<json*> stack_;
  std::string key_;
};

// A store file as read: its text, and what identifies this version of it.
struct StoreFile {
  std::string text;
  std::string identity;  // device, inode, size, modification time
};

bool read_file(const std::string& path, StoreFile& file) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    set_last_error_from_errno();
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    file.identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) +
                    ":" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  }
  file.text.clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      set_last_error_from_errno();
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    file.text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// Parses a store; damage (a parse error, or a top level that is no object)
// leaves the values read before it and says what is wrong in `damage`.
json parse_store(const std::string& text, std::string& damage) {
  std::vector<std::string> table;
  const std::string hidden = hide_byte_strings(text, table);
  SalvagingReader reader;
  json::sax_parse(hidden, &reader);
  damage = reader.error;
  json tree = std::move(reader.root);
  if (!tree.is_object()) {
    if (damage.empty()) damage = "the top level is no object";
    return json::object();
  }
  restore_byte_strings(tree, table);
  return tree;
}

std::mutex& report_lock() {
  static std::mutex m;
  return m;
}

RegistryReportSink& report_sink() {
  static RegistryReportSink sink;
  return sink;
}

void report(const std::string& text) {
  RegistryReportSink sink;
  {
    std::lock_guard<std::mutex> lock(report_lock());
    sink = report_sink();
  }
  if (sink) {
    sink(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

// The damaged versions already reported (by identity), with the name each one
// was kept under once a writer set it aside.
std::map<std::string, std::string>& damage_seen() {
  static std::map<std::string, std::string> seen;
  return seen;
}

// Reports a damaged version the first time a reader meets it.
void report_damage_once(const std::string& path, const StoreFile& file, const std::string& damage) {
  {
    std::lock_guard<std::mutex> lock(report_lock());
    if (!damage_seen().emplace(file.identity, std::string()).second) return;
  }
  report("The settings store \"" + path + "\" is damaged (" + damage + "); the values before the damage are used.");
}

// Keeps a copy of the damaged store under the first free name of
// "<store>.bad", "<store>.bad.2", "<store>.bad.3" ...; empty when none could be made.
std::string keep_damaged_copy(const std::string& path) {
  for (int n = 1; n < 10000; ++n) {
    const std::string name = path + ".bad" + (n == 1 ? std::string() : "." + std::to_string(n));
    if (::link(path.c_str(), name.c_str()) == 0) return name;
    if (errno == EEXIST) continue;
    // No hard links here: a copy of the text does as well.
    StoreFile file;
    if (!read_file(path, file)) return {};
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return {};
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < file.text.size()) {
      const ssize_t w = ::write(fd, file.text.data() + done, file.text.size() - done);
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += static_cast<size_t>(w);
    }
    ok = ::close(fd) == 0 && ok;
    if (ok) return name;
    ::unlink(name.c_str());
    return {};
  }
  return {};
}

// The stored tree; an absent or unreadable store reads as empty, a damaged one
// as what could be read of it.
json load(const std::string& path) {
  StoreFile file;
  if (!read_file(path, file)) return json::object();
  std::string damage;
  json tree = parse_store(file.text, damage);
  if (!damage.empty()) report_damage_once(path, file, damage);
  return tree;
}

bool make_parents(const std::string& file_path) {
  for (size_t pos = 1; (pos = file_path.find('/', pos)) != std::string::npos; ++pos) {
    std::string dir = file_path.substr(0, pos);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      set_last_error_from_errno();
      return false;
    }
  }
  return true;
}

// Runs change on the current tree under the store's lock and puts the result
// in place atomically. change returns false to leave the file untouched.
bool modify(const std::string& path, bool read_only, const std::function<bool(json&)>& change) {
  if (read_only) {
    set_last_error(ERROR_ACCESS_DENIED);
    return false;
  }
  if (!make_parents(path)) return false;
  const std::string lock_path = path + ".lock";
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) {
    set_last_error_from_errno();
    return false;
  }
  while (::flock(lock_fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      set_last_error_from_errno();
      ::close(lock_fd);
      return false;
    }
  }
  bool ok = false;
  json tree = json::object();
  StoreFile file;
  if (read_file(path, file)) {
    std::string damage;
    tree = parse_store(file.text, damage);
    if (!damage.empty()) {
      // Damaged by hand or by another program: a copy is kept aside and the
      // values that could be read go on. Every damaged version keeps its own copy.
      std::string kept;
      {
        std::lock_guard<std::mutex> lock(report_lock());
        kept = damage_seen()[file.identity];
      }
      if (kept.empty()) {
        kept = keep_damaged_copy(path);
        {
          std::lock_guard<std::mutex> lock(report_lock());
          damage_seen()[file.identity] = kept;
        }
        report("The settings store \"" + path + "\" is damaged (" + damage + "); " +
               (kept.empty() ? std::string("no copy of it could be kept")
                             : "the damaged file is kept as \"" + kept + "\"") +
               " and the values before the damage are kept.");
      }
    }
  }
  if (change(tree)) {
    // A temporary left by a writer that died is simply overwritten: only the
    // lock holder ever writes it.
    const std::string text = dump_tree(tree) + "\n";
    ok = fs_replace_file_contents(path, ".tmp", 0600, text.data(), text.size());
  }
  ::flock(lock_fd, LOCK_UN);
  ::close(lock_fd);
  return ok;
}

}  // namespace

RegistryReportSink set_registry_report_sink(RegistryReportSink sink) {
  std::lock_guard<std::mutex> lock(report_lock());
  RegistryReportSink previous = std::move(report_sink());
  report_sink() = std::move(sink);
  return previous;
}

std::string registry_file_path(RegistryRoot root) {
  if (root == RegistryRoot::local_machine) return "/etc/xdg/Qel/registry.json";
  return xdg_base_folder(XdgBase::config) + "/Qel/registry.json";
}

RegistryStore::RegistryStore(std::string file_path, bool read_only)
    : file_path_(std::move(file_path)), read_only_(read_only) {}

RegistryStore RegistryStore::for_root(RegistryRoot root) {
  return RegistryStore(registry_file_path(root), root == RegistryRoot::local_machine);
}

bool RegistryStore::key_exists(std::string_view key_path) const {
  json tree = load(file_path_);
  return find_key(tree, key_path) != nullptr;
}

bool RegistryStore::read_value(std::string_view key_path, std::string_view name, RegistryValue& value) const {
  json tree = load(file_path_);
  const json* key = find_key(tree, key_path);
  const json* values = key ? find_member(*key, kValues) : nullptr;
  const json* v = values ? find_member(*values, name) : nullptr;
  if (!v) {
    set_last_error(ERROR_FILE_NOT_FOUND);
    return false;
  }
  if (v->is_number_integer()) {
    value = static_cast<int32_t>(v->get<int64_t>());
    return true;
  }
  if (v->is_string()) {
    value = v->get<std::string>();
    return true;
  }
  set_last_error(ERROR_INVALID_DATA);
  return false;
}

std::vector<std::string> RegistryStore::value_names(std::string_view key_path) const {
  std::vector<std::string> names;
  json tree = load(file_path_);
  const json* key = find_key(tree, key_path);
  const json* values = key ? find_member(*key, kValues) : nullptr;
  if (values && values->is_object())
    for (auto it = values->begin(); it != values->end(); ++it) names.push_back(it.key());
  return names;
}

std::vector<std::string> RegistryStore::subkey_names(std::string_view key_path) const {
  std::vector<std::string> names;
  json tree = load(file_path_);
  const json* key = find_key(tree, key_path);
  const json* keys = key ? find_member(*key, kKeys) : nullptr;
  if (keys && keys->is_object())
    for (auto it = keys->begin(); it != keys->end(); ++it) names.push_back(it.key());
  return names;
}

bool RegistryStore::create_key(std::string_view key_path) {
  return modify(file_path_, read_only_, [&](json& tree) {
    make_key(tree, key_path);
    return true;
  });
}

bool RegistryStore::write_value(std::string_view key_path, std::string_view name, const RegistryValue& value) {
  return modify(file_path_, read_only_, [&](json& tree) {
    json& values = (*make_key(tree, key_path))[kValues];
    if (!values.is_object()) values = json::object();
    json* existing = find_member(values, name);
    json& slot = existing ? *existing : values[std::string(name)];
    if (std::holds_alternative<int32_t>(value)) slot = std::get<int32_t>(value);
    else slot = std::get<std::string>(value);
    return true;
  });
}

bool RegistryStore::delete_value(std::string_view key_path, std::string_view name) {
  bool found = false;
  bool ok = modify(file_path_, read_only_, [&](json& tree) {
    json* key = const_cast<json*>(find_key(tree, key_path));
    json* values = key ? find_member(*key, kValues) : nullptr;
    if (!values || !values->is_object()) return false;
    for (auto it = values->begin(); it != values->end(); ++it)
      if (ascii_equal_ci(it.key(), name)) {
        values->erase(it);
        found = true;
        return true;
      }
    return false;
  });
  if (!found) set_last_error(ERROR_FILE_NOT_FOUND);
  return ok && found;
}

bool RegistryStore::delete_key(std::string_view key_path) {
  auto parts = split_key_path(key_path);
  if (parts.empty()) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  bool found = false;
  bool ok = modify(file_path_, read_only_, [&](json& tree) {
    std::string parent_path;
    for (size_t i = 0; i + 1 < parts.size(); ++i) parent_path += parts[i] + "\\";
    json* parent = const_cast<json*>(find_key(tree, parent_path));
    json* keys = parent ? find_member(*parent, kKeys) : nullptr;
    if (!keys || !keys->is_object()) return false;
    for (auto it = keys->begin(); it != keys->end(); ++it)
      if (ascii_equal_ci(it.key(), parts.back())) {
        keys->erase(it);
        found = true;
        return true;
      }
    return false;
  });
  if (!found) set_last_error(ERROR_FILE_NOT_FOUND);
  return ok && found;
}

}  // namespace qel
