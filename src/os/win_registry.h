// The registry object over the settings store (platform/registry.h): a root,
// one open key at a time, typed reads and writes, and the one-call helpers that
// read or write a single value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/rtl_exceptions.h"
#include "platform/registry.h"

namespace qel {

// Raised by the typed reads when the stored value has another type.
QEL_DECLARE_EXCEPTION(ERegistryException, Exception);

enum class HKEY { HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE };

class TRegistry {
 public:
  explicit TRegistry(HKEY root = HKEY::HKEY_CURRENT_USER);
  void set_root_key(HKEY root);
  // Uses the given store file for the root (tests and tools).
  void set_store(RegistryStore store);

  bool OpenKey(std::string_view key_path, bool can_create);
  bool OpenKeyReadOnly(std::string_view key_path);
  void CloseKey();
  bool KeyExists(std::string_view key_path) const;
  bool ValueExists(std::string_view name) const;

  int32_t ReadInteger(std::string_view name) const;
  bool ReadBool(std::string_view name) const;
  std::string ReadString(std::string_view name) const;
  void WriteInteger(std::string_view name, int32_t value);
  void WriteBool(std::string_view name, bool value);
  void WriteString(std::string_view name, const std::string& value);

  static bool read_bool_value(HKEY root, std::string_view key, std::string_view name, bool& value);
  static bool read_integer_value(HKEY root, std::string_view key, std::string_view name, int32_t& value);
  static bool read_string_value(HKEY root, std::string_view key, std::string_view name, std::string& value);
  static bool write_integer_value(HKEY root, std::string_view key, std::string_view name, int32_t value);

 private:
  RegistryValue read_raw(std::string_view name) const;

  std::optional<RegistryStore> store_;
  std::string current_key_;
  bool open_ = false;
  bool read_only_key_ = false;
};

}  // namespace qel
