// Where this machine's identity is read: the machine id (never handed out
// as is, only as an application-specific derivation), the firmware's SMBIOS table
// and DMI texts, network adapter addresses and the host name. Every reader takes
// the file-system root it reads below ("/" on a running system), so a test can
// lay out a fake tree.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qel {

// This program's derivation of the machine id (/etc/machine-id keyed with the
// program's own application id): 32 lower-case hexadecimal digits, empty when the
// machine has no id. Stable for the machine, useless for linking it to other
// programs' identifiers.
std::string machine_app_specific_id();

// The system board's serial number (root only readable), trimmed; empty when unknown.
std::string read_board_serial(const std::string& root = "/");
// The address of the first network adapter (by name) that is up, not the loopback
// and has a non-zero address, as "aa:bb:cc:dd:ee:ff"; empty when none.
std::string read_first_mac_address(const std::string& root = "/");
// The raw SMBIOS structure table (root only readable); empty when unavailable.
std::string read_smbios_table(const std::string& root = "/");
// The DMI product UUID text ("4c4c4544-..."), trimmed; empty when unavailable.
std::string read_product_uuid(const std::string& root = "/");

// The host's name; empty when the system gives none.
std::string read_host_name();

// Walks SMBIOS structures (starting at the first structure, each a formatted part
// whose length is in its second byte and a string area ending with two zero bytes)
// to the system-information structure (type 1) and hands out its 16 UUID bytes as
// stored. False when the walk finds none or the table is damaged.
bool smbios_system_uuid(std::span<const uint8_t> table, uint8_t uuid[16]);

}  // namespace qel
