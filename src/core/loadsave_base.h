// The object store: a tree of named values that holds a copy of the published
// state of objects and of the fields of records. It captures an object into the
// tree, writes the tree back into the same or another object, compares the tree
// with an object, and persists the tree in four storage forms. Used for cloning
// (capture one object, restore into a fresh one) and change detection.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/loadsave_interfaces.h"
#include "core/rtl_datetime.h"
#include "core/rtl_exceptions.h"
#include "core/rtl_reflection.h"
#include "core/rtl_stream.h"

namespace qel {

QEL_DECLARE_EXCEPTION(ELoadSaveError, Exception);

// One stored value: a name, an id, the kind of what it holds and its bytes.
class TSavedValue {
 public:
  TSavedValue(TsavedClass* parent, std::string name, int32_t id, EValueSource source);
  virtual ~TSavedValue() = default;
  TSavedValue(const TSavedValue&) = delete;
  TSavedValue& operator=(const TSavedValue&) = delete;

  virtual bool is_class() const { return false; }
  TsavedClass* parent() const { return Fparent; }
  const std::string& Name() const { return FName; }
  int32_t Id() const { return FId; }
  EValueSource source() const { return FSource; }
  uint8_t value_type() const { return Fvalue_type; }
  int32_t value_size() const { return static_cast<int32_t>(FValue.size()); }
  const std::vector<uint8_t>& value() const { return FValue; }

  virtual void clear();
  // Ancestors' names and this one joined with ".".
  std::string getname_path() const;
  // Names equal ignoring ASCII case; for enumerated sources the ids must match too.
  bool match(std::string_view name, int32_t id) const;

  // Stores a value of a described type by the kind table.
  void set_value(const TTypeInfo& type, const void* storage);
  void set_value(const TValue& v) {
    if (!v.empty()) set_value(*v.type(), v.data());
  }
  // Converts the stored value into storage of that type; false when the kinds
  // or sizes do not fit (storage unchanged).
  bool get_value(const TTypeInfo& type, void* storage) const;
  bool same_value(const TTypeInfo& type, const void* storage) const;
  // Sets a writable property from the stored value.
  bool set_prop(TObject& obj, const TPropInfo& prop) const;

  void set_byte(uint8_t v);
  void set_word(uint16_t v);
  void set_ord32(uint32_t v);
  void set_ord64(uint64_t v);
  void set_double(double v);
  void set_string(std::string_view utf8);
  void set_binary(const void* data, int32_t size);
  bool get_byte(uint8_t& v) const;
  bool get_word(uint16_t& v) const;
  bool get_ord32(uint32_t& v) const;
  bool get_ord64(uint64_t& v) const;
  bool get_double(double& v) const;
  bool get_string(std::string& v) const;
  // Fails when the buffer is smaller than the value; returns the stored size in size.
  bool get_binary(void* buffer, int32_t& size) const;

 protected:
  friend class TsavedClass;
  friend class TStoreReader;
  void set_raw(uint8_t kind, const void* data, size_t size);

  TsavedClass* Fparent;
  std::string FName;  // UTF-8
  int32_t FId;
  uint8_t Fvalue_type = 0;
  EValueSource FSource;
  std::vector<uint8_t> FValue;
};

using TSavedValuePtr = std::shared_ptr<TSavedValue>;

// A node holding sub-values: a captured object (value type 7, its class name)
// or record (value type 14, the record type's name), or 0 for a missing object.
class TsavedClass : public TSavedValue {
 public:
  using TSavedValue::TSavedValue;
  ~TsavedClass() override;

  bool is_class() const override { return true; }
  int SubCount() const { return static_cast<int>(FSubValues.size()); }
  TSavedValue* SubValue(int index) const { return FSubValues.at(static_cast<size_t>(index)).get(); }
  // The object or record last captured or written (not owned: the caller
  // keeps it alive, or removes the root, while the store may look at it).
  const void* instance() const { return FInstance; }
  TObject* instance_object() const { return FInstanceObject; }
  // Captures obj (when it is another object than the current one).
  void set_instance(TObject* obj);
  // First and last sub-value index of a source; an empty range is -1, -2.
  std::pair<int, int> range(EValueSource source) const { return FRanges[source]; }
  int range_count(EValueSource source) const { return FRanges[source].second - FRanges[source].first + 1; }

  void clear() override;
  TSavedValue* find_value(std::string_view name, int32_t id);
  TsavedClass* find_class(std::string_view name, int32_t id);
  bool find_instance(const void* obj, TsavedClass*& node, bool recursive);
  TSavedValue* Add_subvalue(TSavedValuePtr value);
  void delete_value(int index);

  TSavedValue* add_byte(std::string_view name, int32_t id, EValueSource src, uint8_t v);
  TSavedValue* add_word(std::string_view name, int32_t id, EValueSource src, uint16_t v);
  TSavedValue* add_ord32(std::string_view name, int32_t id, EValueSource src, uint32_t v);
  TSavedValue* add_ord64(std::string_view name, int32_t id, EValueSource src, uint64_t v);
  TSavedValue* add_double(std::string_view name, int32_t id, EValueSource src, double v);
  TSavedValue* add_string(std::string_view name, int32_t id, EValueSource src, std::string_view v);
  TSavedValue* add_binary(std::string_view name, int32_t id, EValueSource src, const void* data, int32_t size);
  TSavedValue* add_value(std::string_view name, int32_t id, EValueSource src, const TTypeInfo& type,
                         const void* storage);
  TsavedClass* add_object(std::string_view name, int32_t id, EValueSource src, TObject* obj);
  TsavedClass* add_record(std::string_view name, int32_t id, EValueSource src, const void* record,
                          const TTypeInfo& type, bool whole_if_unmanaged);

  bool same_byte(std::string_view name, int32_t id, uint8_t v);
  bool same_word(std::string_view name, int32_t id, uint16_t v);
  bool same_ord32(std::string_view name, int32_t id, uint32_t v);
  bool same_ord64(std::string_view name, int32_t id, uint64_t v);
  bool same_double(std::string_view name, int32_t id, double v);
  bool same_string(std::string_view name, int32_t id, std::string_view v);
  bool same_binary(std::string_view name, int32_t id, const void* data, int32_t size);

  // Capture, restore and compare.
  bool read_object(TObject* obj);
  bool read_record(const void* record, const TTypeInfo& type, bool whole_if_unmanaged = false);
  void restore_object(TObject* obj);
  void restore_record(void* record, const TTypeInfo& type);
  bool same_object(TObject* obj);
  bool same_record(const void* record, const TTypeInfo& type);
  bool same_properties(TObject& obj);

 private:
  friend class TStoreReader;
  friend class TLoadSave;
  void write_properties(TObject& obj);
  void reset_search();

  std::vector<TSavedValuePtr> FSubValues;
  const void* FInstance = nullptr;
  TObject* FInstanceObject = nullptr;
  const TTypeInfo* FInstanceType = nullptr;  // record roots
  int FLastFoundIndex = -1;
  std::array<std::pair<int, int>, kValueSourceCount> FRanges;
  int depth_ = 0;  // nesting below the root, to stop runaway captures of cyclic graphs
};

using TsavedClassPtr = std::shared_ptr<TsavedClass>;

// The store: an ordered list of roots, each a captured object or record
// under a caller-chosen name and id.
class TLoadSave {
 public:
  TLoadSave();
  ~TLoadSave();
  TLoadSave(const TLoadSave&) = delete;
  TLoadSave& operator=(const TLoadSave&) = delete;

  const std::string& app_name() const { return Fapp_name; }
  void set_app_name(std::string v) { Fapp_name = std::move(v); }
  const std::string& app_version() const { return Fapp_version; }
  void set_app_version(std::string v) { Fapp_version = std::move(v); }
  TDateTime save_date() const { return Fsave_date; }
  ESaveFormat save_format() const { return Fsave_format; }
  void set_save_format(ESaveFormat f) { Fsave_format = f; }
  const std::string& error_msg() const { return Ferror_msg; }
  int RootCount() const { return static_cast<int>(Flist.size()); }
  TsavedClass* Root(int index) const { return Flist.at(static_cast<size_t>(index)).get(); }

  int read_class(std::string_view name, int32_t id, TObject* obj);
  int read_intf(std::string_view name, int32_t id, const std::shared_ptr<TObject>& obj);
  int read_record(std::string_view name, int32_t id, const void* record, const TTypeInfo* type);
  bool write_class(std::string_view name, int32_t id, TObject* obj);
  bool write_intf(std::string_view name, int32_t id, const std::shared_ptr<TObject>& obj);
  bool write_record(std::string_view name, int32_t id, void* record, const TTypeInfo* type);
  bool same_class(std::string_view name, int32_t id, TObject* obj);
  bool same_intf(std::string_view name, int32_t id, const std::shared_ptr<TObject>& obj);
  bool same_record(std::string_view name, int32_t id, const void* record, const TTypeInfo* type);
  int remove_class(const TObject* obj);
  int remove_intf(const std::shared_ptr<TObject>& obj) { return remove_class(obj.get()); }
  bool is_modified();

  // The storage forms. SaveToStream returns the bytes written (for the zlib
  // form, the uncompressed count); LoadFromStream returns the bytes consumed,
  // or 0 for a stream in no known form (its position is left where it was).
  int64_t SaveToStream(TStream& stream, ESaveFormat form);
  int64_t LoadFromStream(TStream& stream);
  // The file forms never raise: a failure gives false and its message in error_msg.
  bool SaveToFile(const std::string& file_name);
  bool LoadFromFile(const std::string& file_name);
  // The store in the ebml form, as Base64 text; setting it loads such text.
  std::string AsString();
  void SetAsString(std::string_view text);

  // The root with exactly that name and id; null when none.
  TsavedClass* find_root(std::string_view name, int32_t id) const;
  // Appends a new empty root, or gives the existing one of that name and id.
  TsavedClass* root_for(std::string_view name, int32_t id);

 private:
  friend class TStoreReader;
  std::vector<TsavedClassPtr> Flist;
  std::string Fapp_name;
  std::string Fapp_version;
  TDateTime Fsave_date = 0;
  ESaveFormat Fsave_format = sst_binary;
  std::string Ferror_msg;
};

}  // namespace qel
