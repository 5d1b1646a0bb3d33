#include "platform/machine_identity.h"

#include <systemd/sd-id128.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>
#include <dirent.h>

namespace qel {

namespace {

// This program's application id for the machine-id derivation. Changing it changes
// every machine's identity as this program reports it.
constexpr sd_id128_t kAppId = SD_ID128_MAKE(19, 5d, af, 33, fe, 4c, 49, 83, ae, e9, 07, 85, fe, 5f, c9, 67);

std::string join(const std::string& root, const std::string& path) {
  if (root.empty() || root == "/") return path;
  return (root.back() == '/' ? root.substr(0, root.size() - 1) : root) + path;
}

// A small file's contents (at most max_bytes), empty when it cannot be read.
std::string read_small(const std::string& path, size_t max_bytes = 4096) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  std::string s(max_bytes, '\0');
  f.read(s.data(), static_cast<std::streamsize>(max_bytes));
  s.resize(static_cast<size_t>(f.gcount()));
  return s;
}

std::string trimmed(std::string s) {
  auto blank = [](unsigned char c) { return c == 0 || c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && blank(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

}  // namespace

std::string machine_app_specific_id() {
  sd_id128_t id{};
  if (sd_id128_get_machine_app_specific(kAppId, &id) < 0) return {};
  char text[SD_ID128_STRING_MAX];
  return sd_id128_to_string(id, text);
}

std::string read_board_serial(const std::string& root) {
  return trimmed(read_small(join(root, "/sys/class/dmi/id/board_serial")));
}

std::string read_first_mac_address(const std::string& root) {
  const std::string dir = join(root, "/sys/class/net");
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string base = dir + "/" + name + "/";
    if (trimmed(read_small(base + "type")) == "772") continue;  // loopback
    if (trimmed(read_small(base + "operstate")) != "up") continue;
    const std::string address = trimmed(read_small(base + "address"));
    if (address.empty() || address.find_first_not_of("0:") == std::string::npos) continue;
    return address;
  }
  return {};
}

std::string read_smbios_table(const std::string& root) {
  return read_small(join(root, "/sys/firmware/dmi/tables/DMI"), 1 << 20);
}

std::string read_product_uuid(const std::string& root) {
  return trimmed(read_small(join(root, "/sys/class/dmi/id/product_uuid")));
}

std::string read_host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0) return {};
  return name;
}

bool smbios_system_uuid(std::span<const uint8_t> table, uint8_t uuid[16]) {
  constexpr size_t kUuidOffset = 8;
  size_t pos = 0;
  while (table.size() - pos >= 4) {
    const uint8_t type = table[pos];
    const size_t length = table[pos + 1];
    if (length < 4 || length > table.size() - pos) return false;  // damaged
    if (type == 1) {
      if (length < kUuidOffset + 16) return false;
      std::copy_n(table.begin() + static_cast<std::ptrdiff_t>(pos + kUuidOffset), 16, uuid);
      return true;
    }
    if (type == 127) return false;  // end of table
    // Skip the formatted part, then the strings up to and including the two zeros.
    size_t p = pos + length;
    while (p + 1 < table.size() && !(table[p] == 0 && table[p + 1] == 0)) ++p;
    if (p + 1 >= table.size()) return false;
    pos = p + 2;
  }
  return false;
}

}  // namespace qel
