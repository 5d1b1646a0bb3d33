// The settings store in place of the Windows registry: a tree of keys holding
// named integer and text values, kept as one JSON file per root. The user root
// lives in $XDG_CONFIG_HOME/Qel/registry.json (~/.config when unset), the
// machine root in /etc/xdg/Qel/registry.json and is read-only. Every change is
// made under an advisory lock on a companion file and lands by writing a
// temporary file and renaming it over the store, so a crash leaves the previous
// file whole and concurrent writers never lose each other's changes.
// Key paths use "\" (or "/") between key names; key and value names are matched
// without regard to ASCII case, as the registry does. Names and texts are byte
// strings: bytes that are not UTF-8 are stored as the escapes \udc80..\udcff
// and read back unchanged.
// A damaged store (cut short, edited by hand) still gives the values before the
// damage; the first writer to meet a damaged version keeps a copy of it as
// "<store>.bad" (then ".bad.2", ".bad.3" ...) before writing, and the damage is
// reported once per damaged version.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel {

enum class RegistryRoot { current_user, local_machine };

using RegistryValue = std::variant<int32_t, std::string>;

// Where the stores report damage; until one is set, the text goes to standard
// error. Returns the previous sink.
using RegistryReportSink = std::function<void(std::string_view text)>;
RegistryReportSink set_registry_report_sink(RegistryReportSink sink);

// The store file of a root on this machine.
std::string registry_file_path(RegistryRoot root);

class RegistryStore {
 public:
  RegistryStore(std::string file_path, bool read_only);
  static RegistryStore for_root(RegistryRoot root);

  const std::string& file_path() const { return file_path_; }
  bool read_only() const { return read_only_; }

  bool key_exists(std::string_view key_path) const;
  bool read_value(std::string_view key_path, std::string_view name, RegistryValue& value) const;
  std::vector<std::string> value_names(std::string_view key_path) const;
  std::vector<std::string> subkey_names(std::string_view key_path) const;

  // Changes; false with the last error set when the store is read-only or the
  // file cannot be written.
  bool create_key(std::string_view key_path);
  bool write_value(std::string_view key_path, std::string_view name, const RegistryValue& value);
  bool delete_value(std::string_view key_path, std::string_view name);
  bool delete_key(std::string_view key_path);

 private:
  std::string file_path_;
  bool read_only_;
};

}  // namespace qel
