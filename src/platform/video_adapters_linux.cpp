#include "platform/video_adapters.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace qel {

namespace {

std::string join(const std::string& root, const std::string& path) {
  if (root.empty() || root == "/") return path;
  return (root.back() == '/' ? root.substr(0, root.size() - 1) : root) + path;
}

std::string read_line(const std::string& path) {
  std::ifstream f(path);
  std::string line;
  if (!f || !std::getline(f, line)) return {};
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

uint64_t read_number(const std::string& path) {
  const std::string text = read_line(path);
  if (text.empty()) return 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);  // "0x10de" or decimal
  return end && *end == '\0' ? v : 0;
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

// The last component of the path a link points to.
std::string link_name(const std::string& path) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  std::string target(buf, static_cast<size_t>(n));
  while (!target.empty() && target.back() == '/') target.pop_back();
  const size_t slash = target.rfind('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

// "cardN" with N all digits; -1 otherwise.
long card_number(const std::string& name) {
  if (name.size() < 5 || name.compare(0, 4, "card") != 0) return -1;
  long n = 0;
  for (size_t i = 4; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9' || n > 1000000) return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

}  // namespace

std::vector<TDrmAdapterInfo> enumerate_drm_adapters(const std::string& root) {
  const std::string drm = join(root, "/sys/class/drm");
  const std::vector<std::string> entries = list_dir(drm);
  std::vector<std::pair<long, std::string>> cards;
  for (const auto& e : entries)
    if (long n = card_number(e); n >= 0) cards.emplace_back(n, e);
  std::sort(cards.begin(), cards.end());

  std::vector<TDrmAdapterInfo> out;
  for (const auto& [number, card] : cards) {
    TDrmAdapterInfo a;
    a.card = card;
    const std::string dev = drm + "/" + card + "/device/";
    a.vendor_id = static_cast<uint32_t>(read_number(dev + "vendor"));
    a.device_id = static_cast<uint32_t>(read_number(dev + "device"));
    a.subsys_id = static_cast<uint32_t>(read_number(dev + "subsystem_device") << 16 |
                                        read_number(dev + "subsystem_vendor"));
    a.revision = static_cast<uint32_t>(read_number(dev + "revision"));
    a.vram_bytes = read_number(dev + "mem_info_vram_total");
    a.driver = link_name(dev + "driver");
    a.bus_address = link_name(drm + "/" + card + "/device");
    std::vector<std::string> minors = list_dir(dev + "drm");
    std::sort(minors.begin(), minors.end());
    for (const auto& m : minors)
      if (m.compare(0, 7, "renderD") == 0) {
        a.render_node = "/dev/dri/" + m;
        break;
      }
    const std::string prefix = card + "-";
    for (const auto& e : entries) {
      if (e.compare(0, prefix.size(), prefix) != 0) continue;
      TDrmConnectorInfo c;
      c.name = e.substr(prefix.size());
      const std::string base = drm + "/" + e + "/";
      c.connected = read_line(base + "status") == "connected";
      c.enabled = read_line(base + "enabled") == "enabled";
      const std::string mode = read_line(base + "modes");
      const size_t x = mode.find('x');
      if (x != std::string::npos) {
        c.width = std::atoi(mode.c_str());
        c.height = std::atoi(mode.c_str() + x + 1);
      }
      a.connectors.push_back(std::move(c));
    }
    std::sort(a.connectors.begin(), a.connectors.end(),
              [](const TDrmConnectorInfo& l, const TDrmConnectorInfo& r) { return l.name < r.name; });
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace qel
