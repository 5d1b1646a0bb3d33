#include "platform/xdg_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace qel {
namespace {

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string absolute_variable(const char* name) {
  const char* v = std::getenv(name);
  return (v && v[0] == '/') ? without_trailing_slashes(v) : std::string();
}

std::string below(const std::string& folder, std::string_view name) {
  if (folder.empty()) return {};
  return folder.back() == '/' ? folder + std::string(name) : folder + "/" + std::string(name);
}

std::string user_database_home() {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found || !pw.pw_dir)
    return {};
  return pw.pw_dir;
}

// The value of "KEY=..." in user-dirs.dirs: "$HOME/..." or an absolute path,
// quoted or not; relative values do not count.
std::string user_dirs_line(std::string_view text, std::string_view key, const std::string& home) {
  const std::string prefix = std::string(key) + "=";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.substr(0, prefix.size()) != prefix) continue;
    std::string_view value = line.substr(prefix.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.substr(0, 5) == "$HOME") return without_trailing_slashes(home + std::string(value.substr(5)));
    if (!value.empty() && value.front() == '/') return without_trailing_slashes(std::string(value));
  }
  return {};
}

}  // namespace

std::string home_folder() {
  std::string home = absolute_variable("HOME");
  return home.empty() ? without_trailing_slashes(user_database_home()) : home;
}

std::string xdg_base_folder(XdgBase which) {
  struct Rule {
    const char* variable;
    const char* below_home;
  };
  static constexpr Rule kRules[] = {
      {"XDG_CONFIG_HOME", ".config"}, {"XDG_DATA_HOME", ".local/share"}, {"XDG_STATE_HOME", ".local/state"},
      {"XDG_CACHE_HOME", ".cache"}};
  const Rule& rule = kRules[static_cast<int>(which)];
  std::string folder = absolute_variable(rule.variable);
  return folder.empty() ? below(home_folder(), rule.below_home) : folder;
}

std::string xdg_user_folder(XdgUserFolder which) {
  struct Rule {
    const char* key;
    const char* fallback_name;
  };
  static constexpr Rule kRules[] = {
      {"XDG_DESKTOP_DIR", "Desktop"}, {"XDG_DOCUMENTS_DIR", "Documents"},  {"XDG_DOWNLOAD_DIR", "Downloads"},
      {"XDG_MUSIC_DIR", "Music"},     {"XDG_PICTURES_DIR", "Pictures"},    {"XDG_PUBLICSHARE_DIR", "Public"},
      {"XDG_VIDEOS_DIR", "Videos"}};
  const Rule& rule = kRules[static_cast<int>(which)];
  const std::string home = home_folder();
  if (home.empty()) return {};
  std::string folder = absolute_variable(rule.key);
  if (!folder.empty()) return folder;
  std::vector<uint8_t> bytes;
  const std::string config = xdg_base_folder(XdgBase::config);
  if (!config.empty() && fs_read_small_file(below(config, "user-dirs.dirs"), bytes, 1 << 16)) {
    folder = user_dirs_line(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), rule.key,
                            home);
    if (!folder.empty()) return folder;
  }
  return below(home, rule.fallback_name);
}

}  // namespace qel
