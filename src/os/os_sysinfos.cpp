#include "os/os_sysinfos.h"

#include <array>
#include <bit>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "core/utf_convert.h"
#include "core/utils_codecs.h"
#include "platform/machine_identity.h"

namespace qel {

uint64_t machine_text_hash(std::string_view text) {
  const std::u16string units = utf8_to_utf16(text);
  uint64_t h = 0;
  for (size_t i = 0; i + 1 < units.size(); ++i) h = std::rotl(h, 5) ^ static_cast<uint64_t>(units[i]);
  return h;
}

uint64_t machine_id_hash_from(const TMachineIdSources& sources) {
  if (!sources.machine_id.empty()) {
    const uint64_t h = machine_text_hash("{" + sources.machine_id + "}");
    if (h != 0) return h;
  }
  std::string text = sources.board_serial;
  if (text.empty()) {
    for (char c : sources.mac_address)
      if (c != ':') text += c;
  }
  return machine_text_hash(text);
}

uint64_t machine_id_hash() {
  TMachineIdSources sources;
  sources.machine_id = machine_app_specific_id();
  sources.board_serial = read_board_serial();
  sources.mac_address = read_first_mac_address();
  return machine_id_hash_from(sources);
}

std::string hw_uuid(const std::string& root) {
  const std::string table = read_smbios_table(root);
  uint8_t uuid[16];
  if (!table.empty() &&
      smbios_system_uuid({reinterpret_cast<const uint8_t*>(table.data()), table.size()}, uuid))
    return hex_encode({uuid, 16}, true);
  std::string digits;
  for (char c : read_product_uuid(root)) {
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'F')) digits += u;
  }
  return digits;
}

bool hw_uuid_text_usable(std::string_view uuid) {
  if (uuid.size() < 24) return false;
  std::vector<uint8_t> bytes;
  hex_decode(uuid, bytes);
  const size_t n = bytes.size();
  std::array<unsigned, 256> counts{};
  for (uint8_t b : bytes) ++counts[b];
  size_t distinct = 0;
  for (unsigned c : counts) {
    if (c > 0 && static_cast<int64_t>(c) > static_cast<int64_t>(n) - 4) return false;
    if (c > 0) ++distinct;
  }
  return distinct > 2;
}

bool hw_uuid_usable(std::string& uuid, const std::string& root) {
  uuid = hw_uuid(root);
  return hw_uuid_text_usable(uuid);
}

std::string computer_name() {
  std::string name = read_host_name();
  if (!name.empty()) return name;
  const char* env = std::getenv("COMPUTERNAME");
  return env ? env : "";
}

}  // namespace qel
