// The machine's identity for online requests: a 64-bit machine hash, the system
// board's UUID when it is usable, and the computer's name. The machine hash is
// built from this program's own derivation of the machine id, never from the id
// itself, so what a request carries cannot be matched with other programs' ids.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

// The hash rule: h = 0; for each UTF-16 unit of the text but the last,
// h = rotl(h, 5) xor unit. 0 for an empty text.
uint64_t machine_text_hash(std::string_view text);

// The sources of the machine hash, in the order they are tried.
struct TMachineIdSources {
  std::string machine_id;    // the program's derivation of the machine id (hex)
  std::string board_serial;  // the system board's serial number
  std::string mac_address;   // the first active network adapter's address ("aa:bb:...")
};
// "{" + machine_id + "}" hashed; when that is missing or hashes to 0 the board
// serial, when that is empty the adapter address without its ":".
uint64_t machine_id_hash_from(const TMachineIdSources& sources);
uint64_t machine_id_hash();

// The system board's UUID as 32 upper-case hexadecimal digits: the 16 bytes of the
// SMBIOS system-information structure as stored, else the DMI product UUID text
// with everything but its digits removed; empty when neither can be read (both
// need root rights). root is the file-system root read below.
std::string hw_uuid(const std::string& root = "/");
// Whether a UUID text can identify a board: at least 24 digits, no byte value
// repeated in all but at most three places, more than two different byte values.
bool hw_uuid_text_usable(std::string_view uuid);
// hw_uuid into uuid, and whether it is usable.
bool hw_uuid_usable(std::string& uuid, const std::string& root = "/");

// The host's name, else the COMPUTERNAME variable of the environment.
std::string computer_name();

}  // namespace qel
