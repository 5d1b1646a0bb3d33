#include "platform/memory_status.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>

namespace qel {
namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool to_u64(std::string_view s, uint64_t& value) {
  s = trim(s);
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

// "MemAvailable:   123456 kB" -> bytes.
bool meminfo_available(const std::string& meminfo, uint64_t& bytes) {
  std::istringstream lines(meminfo);
  std::string line;
  while (std::getline(lines, line)) {
    std::string_view l(line);
    constexpr std::string_view key = "MemAvailable:";
    if (l.substr(0, key.size()) != key) continue;
    l.remove_prefix(key.size());
    l = trim(l);
    const size_t space = l.find(' ');
    const std::string_view unit = space == std::string_view::npos ? std::string_view{} : trim(l.substr(space));
    uint64_t value = 0;
    if (!to_u64(l.substr(0, space), value)) return false;
    if (unit == "kB")
      bytes = value * 1024;
    else if (unit.empty())
      bytes = value;
    else
      return false;
    return true;
  }
  return false;
}

// The process's control-group directory under the v2 hierarchy ("" when unknown).
std::string cgroup_dir() {
  const std::string text = read_text("/proc/self/cgroup");
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("0::", 0) == 0) return "/sys/fs/cgroup" + line.substr(3);
  }
  return {};
}

}  // namespace

bool parse_memory_status(const std::string& meminfo, const std::string& cgroup_max,
                         const std::string& cgroup_current, const std::string& statm, uint64_t page_size,
                         TMemoryStatus& status) {
  status = {};
  uint64_t available = 0;
  if (!meminfo_available(meminfo, available)) return false;
  uint64_t limit = 0;
  uint64_t current = 0;
  // "max" (or nothing) means no limit.
  if (to_u64(cgroup_max, limit) && to_u64(cgroup_current, current)) {
    const uint64_t left = limit > current ? limit - current : 0;
    if (left < available) available = left;
  }
  // statm: size resident shared ... in pages.
  std::istringstream fields(statm);
  uint64_t size_pages = 0;
  uint64_t resident_pages = 0;
  if (!(fields >> size_pages >> resident_pages)) return false;
  status.available_bytes = available;
  status.working_set_bytes = resident_pages * page_size;
  return true;
}

bool get_memory_status(TMemoryStatus& status) {
  std::string cg_max;
  std::string cg_current;
  const std::string dir = cgroup_dir();
  if (!dir.empty()) {
    cg_max = read_text(dir + "/memory.max");
    cg_current = read_text(dir + "/memory.current");
  }
  const long page = ::sysconf(_SC_PAGESIZE);
  return parse_memory_status(read_text("/proc/meminfo"), cg_max, cg_current, read_text("/proc/self/statm"),
                             page > 0 ? static_cast<uint64_t>(page) : 4096, status);
}

}  // namespace qel
