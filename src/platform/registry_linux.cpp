#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/ascii_case.h"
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

bool read_file(const std::string& path, std::string& text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    set_last_error_from_errno();
    return false;
  }
  text.clear();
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
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// The stored tree; an absent or unreadable store reads as empty.
json load(const std::string& path) {
  std::string text;
  if (!read_file(path, text)) return json::object();
  json tree = json::parse(text, nullptr, false);
  return tree.is_object() ? tree : json::object();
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

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    done += static_cast<size_t>(n);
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
  std::string text;
  if (read_file(path, text)) {
    tree = json::parse(text, nullptr, false);
    if (!tree.is_object()) {
      // Damaged by hand or by another program: keep it aside rather than lose it.
      ::rename(path.c_str(), (path + ".bad").c_str());
      tree = json::object();
    }
  }
  if (change(tree)) {
    // A temporary left by a writer that died is simply overwritten: only the
    // lock holder ever writes it.
    const std::string temp_path = path + ".tmp";
    int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ok = write_all(fd, tree.dump(2, ' ', false, json::error_handler_t::replace) + "\n") && ::fsync(fd) == 0;
      int err = errno;
      ok = (::close(fd) == 0) && ok;
      if (ok) ok = ::rename(temp_path.c_str(), path.c_str()) == 0;
      else errno = err;
      if (!ok) {
        set_last_error_from_errno();
        ::unlink(temp_path.c_str());
      } else {
        std::string dir = path.substr(0, path.find_last_of('/'));
        int dir_fd = ::open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd >= 0) {
          ::fsync(dir_fd);
          ::close(dir_fd);
        }
      }
    } else {
      set_last_error_from_errno();
    }
  }
  ::flock(lock_fd, LOCK_UN);
  ::close(lock_fd);
  return ok;
}

}  // namespace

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
