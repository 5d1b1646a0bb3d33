// The object store's vocabulary: where a stored value came from, the storage
// forms, and the hooks a captured object may implement to take part in a
// capture or a restore beyond its published properties.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qel {

class TObject;
class TsavedClass;

enum EValueSource : uint8_t {
  vsrc_unknown = 0,
  vsrc_root = 1,        // roots of a store
  vsrc_class_enum = 2,  // items of a class enumerator ("item", id = index)
  vsrc_value_enum = 3,  // values of a value enumerator ("value", id = index)
  vsrc_intf_enum = 4,   // items of an interface enumerator ("intf", id = index)
  vsrc_props = 5,       // published properties (id = position in the property list)
  vsrc_fields = 6,      // record fields (id = field index; "blob" with id -1 for a whole record)
  vsrc_collection = 7,  // collection items ("col", id = index)
  vsrc_stringlist = 8,  // lines of a string list ("str", id = index)
};
constexpr int kValueSourceCount = 9;

enum ESaveFormat : uint8_t { sst_binary = 0, sst_bzip = 1, sst_ebml = 2, sst_text = 3 };

// Around a capture.
class ILoadSave_Save {
 public:
  virtual ~ILoadSave_Save() = default;
  virtual void before_save(TsavedClass& node) = 0;
  virtual void after_save(TsavedClass& node) = 0;
};

// Around a restore.
class ILoadSave_Load {
 public:
  virtual ~ILoadSave_Load() = default;
  virtual void before_load(TsavedClass& node) = 0;
  virtual void after_load(TsavedClass& node) = 0;
};

// An object that lists items (objects it owns) beyond its properties.
class ILoadSave_class_enum {
 public:
  virtual ~ILoadSave_class_enum() = default;
  virtual int enum_count() = 0;
  virtual void enum_clear() = 0;
  // Creates and appends an item for restoring.
  virtual void enum_add(TsavedClass& node, const std::string& name, int32_t id, TObject*& item) = 0;
  // Hands out item index for capturing; may rename it and change its id.
  virtual void enum_get(TsavedClass& node, int index, std::string& name, int32_t& id, TObject*& item) = 0;
  virtual void enum_set(TsavedClass&, int, TObject*) {}
};

// The same with items held by shared pointers.
class ILoadSave_intf_enum {
 public:
  virtual ~ILoadSave_intf_enum() = default;
  virtual int enum_count() = 0;
  virtual void enum_clear() = 0;
  virtual void enum_add(TsavedClass& node, const std::string& name, int32_t id, std::shared_ptr<TObject>& item) = 0;
  virtual void enum_get(TsavedClass& node, int index, std::string& name, int32_t& id,
                        std::shared_ptr<TObject>& item) = 0;
  virtual void enum_set(TsavedClass&, int, std::shared_ptr<TObject>) {}
};

// An object that describes values of its own; the store records only their range.
class ILoadSave_value_enum {
 public:
  virtual ~ILoadSave_value_enum() = default;
  virtual int enum_count() = 0;
  virtual void enum_describe(TsavedClass& node, int index, std::string& value1, std::string& value2,
                             std::string& value3, std::string& name, int32_t& id) = 0;
};

}  // namespace qel
