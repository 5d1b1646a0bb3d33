#include "os/win_registry.h"

#include "platform/win_errors.h"

namespace qel {

namespace {
RegistryRoot to_root(HKEY root) {
  return root == HKEY::HKEY_LOCAL_MACHINE ? RegistryRoot::local_machine : RegistryRoot::current_user;
}
}  // namespace

TRegistry::TRegistry(HKEY root) { set_root_key(root); }

void TRegistry::set_root_key(HKEY root) {
  CloseKey();
  store_.emplace(RegistryStore::for_root(to_root(root)));
}

void TRegistry::set_store(RegistryStore store) {
  CloseKey();
  store_.emplace(std::move(store));
}

bool TRegistry::OpenKey(std::string_view key_path, bool can_create) {
  CloseKey();
  if (!store_->key_exists(key_path)) {
    if (!can_create || !store_->create_key(key_path)) return false;
  }
  current_key_ = std::string(key_path);
  open_ = true;
  read_only_key_ = store_->read_only();
  return true;
}

bool TRegistry::OpenKeyReadOnly(std::string_view key_path) {
  CloseKey();
  if (!store_->key_exists(key_path)) return false;
  current_key_ = std::string(key_path);
  open_ = true;
  read_only_key_ = true;
  return true;
}

void TRegistry::CloseKey() {
  current_key_.clear();
  open_ = false;
  read_only_key_ = false;
}

bool TRegistry::KeyExists(std::string_view key_path) const { return store_->key_exists(key_path); }

bool TRegistry::ValueExists(std::string_view name) const {
  RegistryValue v;
  return open_ && store_->read_value(current_key_, name, v);
}

RegistryValue TRegistry::read_raw(std::string_view name) const {
  RegistryValue v;
  if (!open_ || !store_->read_value(current_key_, name, v))
    throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
  return v;
}

int32_t TRegistry::ReadInteger(std::string_view name) const {
  RegistryValue v = read_raw(name);
  if (!std::holds_alternative<int32_t>(v)) throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
  return std::get<int32_t>(v);
}

bool TRegistry::ReadBool(std::string_view name) const { return ReadInteger(name) != 0; }

std::string TRegistry::ReadString(std::string_view name) const {
  RegistryValue v = read_raw(name);
  if (!std::holds_alternative<std::string>(v))
    throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
  return std::get<std::string>(v);
}

void TRegistry::WriteInteger(std::string_view name, int32_t value) {
  if (!open_ || read_only_key_ || !store_->write_value(current_key_, name, value))
    throw ERegistryException("Failed to set data for '" + std::string(name) + "'");
}

void TRegistry::WriteBool(std::string_view name, bool value) { WriteInteger(name, value ? 1 : 0); }

void TRegistry::WriteString(std::string_view name, const std::string& value) {
  if (!open_ || read_only_key_ || !store_->write_value(current_key_, name, value))
    throw ERegistryException("Failed to set data for '" + std::string(name) + "'");
}

bool TRegistry::read_bool_value(HKEY root, std::string_view key, std::string_view name, bool& value) {
  TRegistry reg(root);
  if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists(name)) return false;
  value = reg.ReadBool(name);
  return true;
}

bool TRegistry::read_integer_value(HKEY root, std::string_view key, std::string_view name, int32_t& value) {
  TRegistry reg(root);
  if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists(name)) return false;
  value = reg.ReadInteger(name);
  return true;
}

bool TRegistry::read_string_value(HKEY root, std::string_view key, std::string_view name, std::string& value) {
  TRegistry reg(root);
  if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists(name)) return false;
  value = reg.ReadString(name);
  return true;
}

bool TRegistry::write_integer_value(HKEY root, std::string_view key, std::string_view name, int32_t value) {
  TRegistry reg(root);
  if (!reg.OpenKey(key, true)) return false;
  reg.WriteInteger(name, value);
  return true;
}

}  // namespace qel
