#include "core/loadsave_base.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/U_enhanced_collections.h"
#include "core/rtl_classes.h"
#include "platform/ascii_case.h"
#include "platform/module_path.h"

namespace qel {

namespace {

// Captures below this depth are not descended into: a cyclic object graph
// must not recurse without end.
constexpr int kMaxCaptureDepth = 64;

bool skipped_kind(uint8_t k) { return k == tkUnknown || k == tkMethod || (k >= tkPointer && k <= tkMRecord); }

// Byte span of a field: up to the next declared field, the last one up to the record's end.
size_t field_span(const TTypeInfo& rec, size_t index) {
  const size_t end = index + 1 < rec.fields.size() ? rec.fields[index + 1].offset : rec.mem_size;
  const size_t off = rec.fields[index].offset;
  return end > off ? end - off : 0;
}

void append(std::vector<uint8_t>& out, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}

// The bytes a plain value of this type stores; false when it stores nothing
// that could be restored (the kind alone is kept then).
bool encode_value(const TTypeInfo& t, const void* storage, std::vector<uint8_t>& out) {
  out.clear();
  const auto* p = static_cast<const uint8_t*>(storage);
  switch (t.kind) {
    case tkInteger: case tkChar: case tkEnumeration: case tkFloat: case tkSet: case tkWChar: case tkInt64:
      append(out, p, static_cast<size_t>(t.size));
      return true;
    case tkString:
      append(out, p + 1, std::min<size_t>(p[0], static_cast<size_t>(t.capacity)));
      return true;
    case tkLString: {
      const auto& s = *static_cast<const std::string*>(storage);
      append(out, s.data(), s.size());
      return true;
    }
    case tkWString: case tkUString: {
      std::string_view s = *static_cast<const std::string*>(storage);
      while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
      append(out, s.data(), s.size());
      return true;
    }
    case tkVariant: {
      const std::string s = variant_to_text(*static_cast<const TVariant*>(storage));
      append(out, s.data(), s.size());
      return true;
    }
    case tkArray:
      if (t.managed) return false;  // the objects behind managed elements are not bytes
      append(out, p, t.mem_size);
      return true;
    case tkDynArray: {
      if (t.element == nullptr || t.element->managed) return false;
      const size_t n = t.dyn.length(storage);
      if (n == 0) return true;  // an empty array stores nothing
      out.push_back(1);
      const auto len = static_cast<int32_t>(n);
      append(out, &len, 4);
      append(out, t.dyn.data(const_cast<void*>(storage)), n * t.mem_stride);
      return true;
    }
    case tkClass: case tkInterface: {
      if (TObject* obj = object_in(t, storage)) append(out, obj->ClassName().data(), obj->ClassName().size());
      return true;
    }
    case tkRecord:
      append(out, t.name.data(), t.name.size());
      return true;
    default:
      return true;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TSavedValue

TSavedValue::TSavedValue(TsavedClass* parent, std::string name, int32_t id, EValueSource source)
    : Fparent(parent), FName(std::move(name)), FId(id), FSource(source) {}

void TSavedValue::clear() {
  FValue.clear();
  Fvalue_type = 0;
}

std::string TSavedValue::getname_path() const {
  std::string path = FName;
  for (const TsavedClass* p = Fparent; p != nullptr; p = p->parent()) path = p->Name() + "." + path;
  return path;
}

bool TSavedValue::match(std::string_view name, int32_t id) const {
  if (!ascii_equal_ci(FName, name)) return false;
  switch (FSource) {
    case vsrc_class_enum: case vsrc_value_enum: case vsrc_intf_enum: case vsrc_collection: case vsrc_stringlist:
      return FId == id;
    default:
      return true;
  }
}

void TSavedValue::set_raw(uint8_t kind, const void* data, size_t size) {
  Fvalue_type = kind;
  FValue.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
}

void TSavedValue::set_value(const TTypeInfo& type, const void* storage) {
  std::vector<uint8_t> bytes;
  encode_value(type, storage, bytes);
  Fvalue_type = type.kind;
  FValue = std::move(bytes);
}

bool TSavedValue::get_value(const TTypeInfo& t, void* storage) const {
  if (Fvalue_type != t.kind) return false;
  auto* p = static_cast<uint8_t*>(storage);
  const size_t n = FValue.size();
  switch (t.kind) {
    case tkInteger: case tkChar: case tkEnumeration: case tkFloat: case tkSet: case tkWChar: case tkInt64:
      if (n != static_cast<size_t>(t.size)) return false;
      std::memcpy(p, FValue.data(), n);
      normalize_value(t, p);
      return true;
    case tkArray:
      if (t.managed || n != t.mem_size) return false;
      std::memcpy(p, FValue.data(), n);
      normalize_value(t, p);
      return true;
    case tkString: {
      const size_t len = std::min(n, static_cast<size_t>(t.capacity));
      p[0] = static_cast<uint8_t>(len);
      if (len > 0) std::memcpy(p + 1, FValue.data(), len);
      return true;
    }
    case tkLString: case tkWString: case tkUString:
      static_cast<std::string*>(storage)->assign(FValue.begin(), FValue.end());
      return true;
    case tkVariant:
      *static_cast<TVariant*>(storage) = std::string(FValue.begin(), FValue.end());
      return true;
    case tkDynArray: {
      if (t.element == nullptr || t.element->managed) return false;
      if (n == 0) {
        t.dyn.set_length(storage, 0);
        return true;
      }
      if (n < 5 || FValue[0] != 1) return false;
      int32_t len;
      std::memcpy(&len, FValue.data() + 1, 4);
      if (len < 0 || static_cast<uint64_t>(len) * t.mem_stride != n - 5) return false;
      t.dyn.set_length(storage, static_cast<size_t>(len));
      if (len > 0) {
        auto* data = static_cast<uint8_t*>(t.dyn.data(storage));
        std::memcpy(data, FValue.data() + 5, n - 5);
        for (int32_t i = 0; i < len; ++i) normalize_value(*t.element, data + static_cast<size_t>(i) * t.mem_stride);
      }
      return true;
    }
    default:
      return true;
  }
}

bool TSavedValue::same_value(const TTypeInfo& t, const void* storage) const {
  if (Fvalue_type != t.kind) return false;
  if (skipped_kind(t.kind)) return true;
  std::vector<uint8_t> bytes;
  const bool stores = encode_value(t, storage, bytes);
  if ((t.kind == tkString || t.kind == tkLString || t.kind == tkArray) && FValue.empty()) return true;
  if (!stores) return true;  // nothing comparable was kept
  return bytes == FValue;
}

bool TSavedValue::set_prop(TObject& obj, const TPropInfo& prop) const {
  if (!prop.writable()) return false;
  TValue v = prop.read(obj);
  if (v.empty() || !get_value(*prop.type, v.data())) return false;
  prop.write(obj, v);
  return true;
}

void TSavedValue::set_byte(uint8_t v) { set_raw(tkInteger, &v, 1); }
void TSavedValue::set_word(uint16_t v) { set_raw(tkInteger, &v, 2); }
void TSavedValue::set_ord32(uint32_t v) { set_raw(tkInteger, &v, 4); }
void TSavedValue::set_ord64(uint64_t v) { set_raw(tkInt64, &v, 8); }
void TSavedValue::set_double(double v) { set_raw(tkFloat, &v, 8); }
void TSavedValue::set_string(std::string_view utf8) {
  while (!utf8.empty() && utf8.back() == '\0') utf8.remove_suffix(1);
  set_raw(tkUString, utf8.data(), utf8.size());
}
void TSavedValue::set_binary(const void* data, int32_t size) {
  if (size < 0) {
    set_raw(tkArray, nullptr, 0);
    return;
  }
  set_raw(tkArray, data, static_cast<size_t>(size));
}

namespace {
bool ordinal_kind(uint8_t k) {
  return k == tkInteger || k == tkChar || k == tkEnumeration || k == tkSet || k == tkWChar || k == tkInt64;
}
uint64_t zero_extended(const std::vector<uint8_t>& v) {
  uint64_t out = 0;
  std::memcpy(&out, v.data(), std::min<size_t>(v.size(), 8));
  return out;
}
}  // namespace

bool TSavedValue::get_byte(uint8_t& v) const {
  if (!ordinal_kind(Fvalue_type) || FValue.empty()) return false;
  v = FValue[0];
  return true;
}

bool TSavedValue::get_word(uint16_t& v) const {
  const size_t n = FValue.size();
  if (!ordinal_kind(Fvalue_type) || (n != 1 && n != 2 && n != 4 && n != 8)) return false;
  v = static_cast<uint16_t>(zero_extended(FValue));
  return true;
}

bool TSavedValue::get_ord32(uint32_t& v) const {
  const size_t n = FValue.size();
  if (!ordinal_kind(Fvalue_type) || (n != 1 && n != 2 && n != 4 && n != 8)) return false;
  v = static_cast<uint32_t>(zero_extended(FValue));
  return true;
}

bool TSavedValue::get_ord64(uint64_t& v) const {
  const size_t n = FValue.size();
  if (!ordinal_kind(Fvalue_type) || (n != 1 && n != 2 && n != 4 && n != 8)) return false;
  v = zero_extended(FValue);
  return true;
}

bool TSavedValue::get_double(double& v) const {
  if (Fvalue_type != tkFloat) return false;
  if (FValue.size() == 4) {
    float f;
    std::memcpy(&f, FValue.data(), 4);
    v = f;
    return true;
  }
  if (FValue.size() == 8) {
    std::memcpy(&v, FValue.data(), 8);
    return true;
  }
  return false;
}

bool TSavedValue::get_string(std::string& v) const {
  switch (Fvalue_type) {
    case tkString: case tkClass: case tkLString: case tkWString: case tkVariant: case tkRecord:
    case tkInterface: case tkUString: case tkClassRef:
      v.assign(FValue.begin(), FValue.end());
      return true;
    default:
      return false;
  }
}

bool TSavedValue::get_binary(void* buffer, int32_t& size) const {
  const auto stored = static_cast<int32_t>(FValue.size());
  const bool ok = !FValue.empty() && buffer != nullptr && size >= stored;
  if (ok) std::memcpy(buffer, FValue.data(), FValue.size());
  size = stored;
  return ok;
}

// ---------------------------------------------------------------------------
// TsavedClass

TsavedClass::~TsavedClass() { TsavedClass::clear(); }

void TsavedClass::reset_search() {
  FLastFoundIndex = -1;
  FRanges.fill({-1, -2});
}

void TsavedClass::clear() {
  TSavedValue::clear();
  for (auto& v : FSubValues) {
    v->clear();
    v->Fparent = nullptr;
  }
  FSubValues.clear();
  FInstance = nullptr;
  FInstanceObject = nullptr;
  FInstanceType = nullptr;
  reset_search();
}

TSavedValue* TsavedClass::find_value(std::string_view name, int32_t id) {
  const int n = SubCount();
  for (int k = 1; k <= n; ++k) {
    const int i = ((FLastFoundIndex < 0 ? -1 : FLastFoundIndex) + k) % n;
    if (FSubValues[static_cast<size_t>(i)]->match(name, id)) {
      FLastFoundIndex = i;
      return FSubValues[static_cast<size_t>(i)].get();
    }
  }
  return nullptr;
}

TsavedClass* TsavedClass::find_class(std::string_view name, int32_t id) {
  const int n = SubCount();
  for (int k = 1; k <= n; ++k) {
    const int i = ((FLastFoundIndex < 0 ? -1 : FLastFoundIndex) + k) % n;
    TSavedValue* v = FSubValues[static_cast<size_t>(i)].get();
    if (v->is_class() && v->match(name, id)) {
      FLastFoundIndex = i;
      return static_cast<TsavedClass*>(v);
    }
  }
  return nullptr;
}

bool TsavedClass::find_instance(const void* obj, TsavedClass*& node, bool recursive) {
  for (auto& v : FSubValues) {
    if (!v->is_class()) continue;
    auto* c = static_cast<TsavedClass*>(v.get());
    if (c->FInstance == obj) {
      node = c;
      return true;
    }
    if (recursive && c->find_instance(obj, node, true)) return true;
  }
  return false;
}

TSavedValue* TsavedClass::Add_subvalue(TSavedValuePtr value) {
  value->Fparent = this;
  FSubValues.push_back(std::move(value));
  const int index = SubCount() - 1;
  // A source byte outside the known ones (from a damaged store) has no range.
  if (const uint8_t src = FSubValues.back()->FSource; src < kValueSourceCount) {
    auto& r = FRanges[src];
    if (r.first < 0) r.first = index;
    r.second = index;
  }
  FLastFoundIndex = index;
  return FSubValues.back().get();
}

void TsavedClass::delete_value(int index) {
  if (index < 0 || index >= SubCount()) return;
  FSubValues[static_cast<size_t>(index)]->Fparent = nullptr;
  FSubValues.erase(FSubValues.begin() + index);
  FLastFoundIndex = -1;
}

namespace {
TSavedValue* add_plain(TsavedClass& node, std::string_view name, int32_t id, EValueSource src) {
  return node.Add_subvalue(std::make_shared<TSavedValue>(&node, std::string(name), id, src));
}
}  // namespace

TSavedValue* TsavedClass::add_byte(std::string_view name, int32_t id, EValueSource src, uint8_t v) {
  TSavedValue* e = add_plain(*this, name, id, src);
  e->set_byte(v);
  return e;
}
TSavedValue* TsavedClass::add_word(std::string_view name, int32_t id, EValueSource src, uint16_t v) {
  TSavedValue* e = add_plain(*this, name, id, src);
  e->set_word(v);
  return e;
}
TSavedValue* TsavedClass::add_ord32(std::string_view name, int32_t id, EValueSource src, uint32_t v) {
  TSavedValue* e = add_plain(*this, name, id, src);
  e->set_ord32(v);
  return e;
}
TSavedValue* TsavedClass::add_ord64(std::string_view name, int32_t id, EValueSource src, uint64_t v) {
  TSavedValue* e = add_plain(*this, name, id, src);
  e->set_ord64(v);
  return e;
}
TSavedValue* TsavedClass::add_double(std::string_view name, int32_t id, EValueSource src, double v) {
  TSavedValue* e = add_plain(*this, name, id, src);
  e->set_double(v);
  return e;
}
TSavedValue* TsavedClass::add_string(std::string_view name, int32_t id, EValueSource src, std::string_view v) {
  TSavedValue* e = add_plain(*this, name, id, src);
  e->set_string(v);
  return e;
}
TSavedValue* TsavedClass::add_binary(std::string_view name, int32_t id, EValueSource src, const void* data,
                                     int32_t size) {
  TSavedValue* e = add_plain(*this, name, id, src);
  e->set_binary(data, size);
  return e;
}
TSavedValue* TsavedClass::add_value(std::string_view name, int32_t id, EValueSource src, const TTypeInfo& type,
                                    const void* storage) {
  TSavedValue* e = add_plain(*this, name, id, src);
  e->set_value(type, storage);
  return e;
}

TsavedClass* TsavedClass::add_object(std::string_view name, int32_t id, EValueSource src, TObject* obj) {
  auto node = std::make_shared<TsavedClass>(this, std::string(name), id, src);
  node->depth_ = depth_ + 1;
  auto* raw = static_cast<TsavedClass*>(Add_subvalue(node));
  raw->read_object(obj);
  FLastFoundIndex = SubCount() - 1;
  return raw;
}

TsavedClass* TsavedClass::add_record(std::string_view name, int32_t id, EValueSource src, const void* record,
                                     const TTypeInfo& type, bool whole_if_unmanaged) {
  auto node = std::make_shared<TsavedClass>(this, std::string(name), id, src);
  node->depth_ = depth_ + 1;
  auto* raw = static_cast<TsavedClass*>(Add_subvalue(node));
  raw->read_record(record, type, whole_if_unmanaged);
  FLastFoundIndex = SubCount() - 1;
  return raw;
}

namespace {
bool same_entry(TsavedClass& node, std::string_view name, int32_t id, uint8_t kind, const void* data, size_t size) {
  TSavedValue* v = node.find_value(name, id);
  return v != nullptr && v->value_type() == kind && v->value().size() == size &&
         (size == 0 || std::memcmp(v->value().data(), data, size) == 0);
}
}  // namespace

bool TsavedClass::same_byte(std::string_view name, int32_t id, uint8_t v) {
  return same_entry(*this, name, id, tkInteger, &v, 1);
}
bool TsavedClass::same_word(std::string_view name, int32_t id, uint16_t v) {
  return same_entry(*this, name, id, tkInteger, &v, 2);
}
bool TsavedClass::same_ord32(std::string_view name, int32_t id, uint32_t v) {
  return same_entry(*this, name, id, tkInteger, &v, 4);
}
bool TsavedClass::same_ord64(std::string_view name, int32_t id, uint64_t v) {
  TSavedValue* e = find_value(name, id);
  return e != nullptr && e->value().size() == 8 && std::memcmp(e->value().data(), &v, 8) == 0;
}
bool TsavedClass::same_double(std::string_view name, int32_t id, double v) {
  TSavedValue* e = find_value(name, id);
  if (e == nullptr || e->value().size() != 8) return false;
  double a;
  std::memcpy(&a, e->value().data(), 8);
  const double tolerance = std::max(std::min(std::fabs(a), std::fabs(v)) * 1e-12, 1e-12);
  return std::fabs(a - v) <= tolerance;
}
bool TsavedClass::same_string(std::string_view name, int32_t id, std::string_view v) {
  // As set_string keeps it: without trailing zero characters.
  while (!v.empty() && v.back() == '\0') v.remove_suffix(1);
  TSavedValue* e = find_value(name, id);
  return e != nullptr && std::string_view(reinterpret_cast<const char*>(e->value().data()), e->value().size()) == v;
}
bool TsavedClass::same_binary(std::string_view name, int32_t id, const void* data, int32_t size) {
  TSavedValue* e = find_value(name, id);
  return e != nullptr && size >= 0 && e->value().size() == static_cast<size_t>(size) &&
         (size == 0 || std::memcmp(e->value().data(), data, static_cast<size_t>(size)) == 0);
}

void TsavedClass::set_instance(TObject* obj) {
  if (obj != FInstanceObject) read_object(obj);
}

bool TsavedClass::read_object(TObject* obj) {
  const int depth = depth_;
  clear();
  depth_ = depth;
  if (obj == nullptr) return false;
  const std::string& cls = obj->ClassName();
  set_raw(tkClass, cls.data(), cls.size());
  FInstance = obj;
  FInstanceObject = obj;
  if (depth_ > kMaxCaptureDepth) return false;
  auto* saver = dynamic_cast<ILoadSave_Save*>(obj);
  if (saver) saver->before_save(*this);

  const auto& props = obj->ClassInfo()->props();
  for (size_t i = 0; i < props.size(); ++i) {
    const TPropInfo& p = props[i];
    if (!p.writable() || p.type == nullptr) continue;
    const auto id = static_cast<int32_t>(i);
    const uint8_t k = p.type->kind;
    if (k == tkUnknown || k == tkMethod || k >= tkPointer) continue;
    TValue v = p.read(*obj);
    if (v.empty()) continue;
    if (k == tkClass || k == tkInterface) {
      add_object(p.name, id, vsrc_props, object_in(*p.type, v.data()));
    } else if (k == tkRecord) {
      add_record(p.name, id, vsrc_props, v.data(), *p.type, false);
    } else {
      add_value(p.name, id, vsrc_props, *p.type, v.data());
    }
  }

  bool took_part = false;
  if (auto* ve = dynamic_cast<ILoadSave_value_enum*>(obj)) {
    took_part = true;
    const int n = ve->enum_count();
    FRanges[vsrc_value_enum] = {SubCount(), SubCount() + n - 1};
    for (int i = 0; i < n; ++i) {
      std::string v1, v2, v3, name = "value";
      int32_t id = i;
      ve->enum_describe(*this, i, v1, v2, v3, name, id);
    }
  }
  if (auto* ce = dynamic_cast<ILoadSave_class_enum*>(obj)) {
    took_part = true;
    const int n = ce->enum_count();
    for (int i = 0; i < n; ++i) {
      std::string name = "item";
      int32_t id = i;
      TObject* item = nullptr;
      ce->enum_get(*this, i, name, id, item);
      add_object(name, id, vsrc_class_enum, item);
    }
  }
  if (auto* ie = dynamic_cast<ILoadSave_intf_enum*>(obj)) {
    took_part = true;
    const int n = ie->enum_count();
    for (int i = 0; i < n; ++i) {
      std::string name = "intf";
      int32_t id = i;
      std::shared_ptr<TObject> item;
      ie->enum_get(*this, i, name, id, item);
      add_object(name, id, vsrc_intf_enum, item.get());
    }
  }
  if (TCollection* col = as_collection(obj)) {
    took_part = true;
    for (int i = 0; i < col->Count(); ++i) add_object("col", i, vsrc_collection, col->Items(i));
  } else if (TStringList* list = as_string_list(obj)) {
    took_part = true;
    for (int i = 0; i < list->Count(); ++i) add_string("str", i, vsrc_stringlist, list->Strings(i));
  }
  if (saver) saver->after_save(*this);
  return took_part || SubCount() > 0;
}

bool TsavedClass::read_record(const void* record, const TTypeInfo& type, bool whole_if_unmanaged) {
  const int depth = depth_;
  clear();
  depth_ = depth;
  if (record == nullptr || type.kind != tkRecord) return false;
  set_raw(tkRecord, type.name.data(), type.name.size());
  FInstance = record;
  FInstanceType = &type;
  if (depth_ > kMaxCaptureDepth) return false;
  const auto* base = static_cast<const uint8_t*>(record);
  if (whole_if_unmanaged && !type.managed) {
    add_binary("blob", -1, vsrc_fields, base, static_cast<int32_t>(type.mem_size));
    return true;
  }
  for (size_t i = 0; i < type.fields.size(); ++i) {
    const TFieldInfo& f = type.fields[i];
    const auto id = static_cast<int32_t>(i);
    const uint8_t* p = base + f.offset;
    if (f.type == nullptr) {
      add_binary(f.name, id, vsrc_fields, p, static_cast<int32_t>(field_span(type, i)));
      continue;
    }
    const uint8_t k = f.type->kind;
    if (k == tkClass || k == tkInterface) {
      if (TObject* obj = object_in(*f.type, p)) add_object(f.name, id, vsrc_fields, obj);
    } else if (k == tkRecord) {
      add_record(f.name, id, vsrc_fields, p, *f.type, false);
    } else if (k != tkMethod && !(k >= tkPointer && k <= tkMRecord)) {
      add_value(f.name, id, vsrc_fields, *f.type, p);
    }
  }
  return true;
}

void TsavedClass::write_properties(TObject& obj) {
  const auto& props = obj.ClassInfo()->props();
  for (size_t i = 0; i < props.size(); ++i) {
    const TPropInfo& p = props[i];
    if (!p.writable() || p.type == nullptr) continue;
    const auto id = static_cast<int32_t>(i);
    const uint8_t k = p.type->kind;
    if (k == tkUnknown || k == tkMethod || k >= tkClassRef) continue;
    if (k == tkClass || k == tkInterface) {
      TValue v = p.read(obj);
      TObject* held = object_in(*p.type, v.data());
      TsavedClass* sub = find_class(p.name, id);
      if (held != nullptr && sub != nullptr) sub->restore_object(held);
    } else if (k == tkRecord) {
      TsavedClass* sub = find_class(p.name, id);
      if (sub == nullptr) continue;
      TValue v = p.read(obj);
      sub->restore_record(v.data(), *p.type);
      p.write(obj, v);
    } else if (TSavedValue* sv = find_value(p.name, id)) {
      sv->set_prop(obj, p);
    }
  }
}

void TsavedClass::restore_object(TObject* obj) {
  if (obj == nullptr) return;
  FInstance = obj;
  FInstanceObject = obj;
  if (Fvalue_type != tkClass && Fvalue_type != tkInterface) return;
  auto* loader = dynamic_cast<ILoadSave_Load*>(obj);
  if (loader) loader->before_load(*this);
  auto* ce = dynamic_cast<ILoadSave_class_enum*>(obj);
  auto* ie = dynamic_cast<ILoadSave_intf_enum*>(obj);
  if (ce) ce->enum_clear();
  if (ie) ie->enum_clear();
  write_properties(*obj);
  if (ce) {
    for (int i = FRanges[vsrc_class_enum].first; i >= 0 && i <= FRanges[vsrc_class_enum].second; ++i) {
      TSavedValue* e = SubValue(i);
      if (!e->is_class() || e->source() != vsrc_class_enum) continue;
      TObject* item = nullptr;
      ce->enum_add(*this, e->Name(), e->Id(), item);
      if (item) static_cast<TsavedClass*>(e)->restore_object(item);
    }
  }
  if (ie) {
    for (int i = FRanges[vsrc_intf_enum].first; i >= 0 && i <= FRanges[vsrc_intf_enum].second; ++i) {
      TSavedValue* e = SubValue(i);
      if (!e->is_class() || e->source() != vsrc_intf_enum) continue;
      std::shared_ptr<TObject> item;
      ie->enum_add(*this, e->Name(), e->Id(), item);
      if (item) static_cast<TsavedClass*>(e)->restore_object(item.get());
    }
  }
  if (TCollection* col = as_collection(obj)) {
    col->Clear();
    for (int i = FRanges[vsrc_collection].first; i >= 0 && i <= FRanges[vsrc_collection].second; ++i) {
      TSavedValue* e = SubValue(i);
      if (!e->is_class() || e->source() != vsrc_collection) continue;
      static_cast<TsavedClass*>(e)->restore_object(col->Add());
    }
  } else if (TStringList* list = as_string_list(obj)) {
    list->BeginUpdate();
    list->Clear();
    for (int i = FRanges[vsrc_stringlist].first; i >= 0 && i <= FRanges[vsrc_stringlist].second; ++i) {
      TSavedValue* e = SubValue(i);
      std::string line;
      if (e->source() == vsrc_stringlist && e->get_string(line)) list->Add(line);
    }
    list->EndUpdate();
  }
  if (loader) loader->after_load(*this);
}

void TsavedClass::restore_record(void* record, const TTypeInfo& type) {
  if (Fvalue_type != tkRecord || record == nullptr || type.kind != tkRecord) return;
  FInstance = record;
  FInstanceType = &type;
  auto* base = static_cast<uint8_t*>(record);
  if (!type.managed) {
    if (TSavedValue* blob = find_value("blob", -1); blob != nullptr && blob->Id() == -1) {
      if (const size_t n = std::min(blob->value().size(), type.mem_size); n > 0) std::memcpy(base, blob->value().data(), n);
      normalize_value(type, base);
      return;
    }
  }
  for (size_t i = 0; i < type.fields.size(); ++i) {
    const TFieldInfo& f = type.fields[i];
    const auto id = static_cast<int32_t>(i);
    uint8_t* p = base + f.offset;
    if (f.type == nullptr) {
      if (TSavedValue* sv = find_value(f.name, id))
        if (const size_t n = std::min(sv->value().size(), field_span(type, i)); n > 0)
          std::memcpy(p, sv->value().data(), n);
      continue;
    }
    const uint8_t k = f.type->kind;
    if (k == tkClass || k == tkInterface) {
      TObject* obj = object_in(*f.type, p);
      TsavedClass* sub = find_class(f.name, id);
      if (obj != nullptr && sub != nullptr) sub->restore_object(obj);
    } else if (k == tkRecord) {
      if (TsavedClass* sub = find_class(f.name, id)) {
        TValue copy(f.type, p);
        sub->restore_record(copy.data(), *f.type);
        f.type->ops.copy(p, copy.data());
      }
    } else if (k != tkUnknown && k != tkMethod && k < tkClassRef) {
      if (TSavedValue* sv = find_value(f.name, id)) sv->get_value(*f.type, p);
    }
  }
}

bool TsavedClass::same_properties(TObject& obj) {
  const auto& props = obj.ClassInfo()->props();
  for (const TPropInfo& p : props) {
    if (!p.writable() || p.type == nullptr) continue;
    const uint8_t k = p.type->kind;
    if (k == tkUnknown || k == tkMethod || k >= tkPointer) continue;
    TValue v = p.read(obj);
    if (k == tkClass || k == tkInterface) {
      // A property that was empty at capture is stored as an empty node (a
      // plain value once loaded) and still equals an empty property.
      TObject* held = object_in(*p.type, v.data());
      TSavedValue* sub = held == nullptr ? find_value(p.name, -1) : find_class(p.name, -1);
      if (sub == nullptr) return false;
      if (held == nullptr ? sub->value_type() != tkUnknown : !static_cast<TsavedClass*>(sub)->same_object(held))
        return false;
    } else if (k == tkRecord) {
      TsavedClass* sub = find_class(p.name, -1);
      if (sub == nullptr || !sub->same_record(v.data(), *p.type)) return false;
    } else {
      TSavedValue* sv = find_value(p.name, -1);
      if (sv == nullptr || !sv->same_value(*p.type, v.data())) return false;
    }
  }
  return true;
}

bool TsavedClass::same_object(TObject* obj) {
  if (obj == nullptr) return false;
  const std::string& cls = obj->ClassName();
  if (FValue.size() != cls.size() || std::memcmp(FValue.data(), cls.data(), cls.size()) != 0) return false;
  if (!same_properties(*obj)) return false;
  if (auto* ce = dynamic_cast<ILoadSave_class_enum*>(obj)) {
    const int n = ce->enum_count();
    if (n != std::max(range_count(vsrc_class_enum), 0)) return false;
    for (int i = 0; i < n; ++i) {
      std::string name = "item";
      int32_t id = i;
      TObject* item = nullptr;
      ce->enum_get(*this, i, name, id, item);
      TsavedClass* e = find_class(name, id);
      if (e == nullptr || (item == nullptr ? e->value_type() != tkUnknown : !e->same_object(item))) return false;
    }
  }
  if (auto* ie = dynamic_cast<ILoadSave_intf_enum*>(obj)) {
    const int n = ie->enum_count();
    if (n != std::max(range_count(vsrc_intf_enum), 0)) return false;
    for (int i = 0; i < n; ++i) {
      std::string name = "intf";
      int32_t id = i;
      std::shared_ptr<TObject> item;
      ie->enum_get(*this, i, name, id, item);
      TsavedClass* e = find_class(name, id);
      if (e == nullptr || (item == nullptr ? e->value_type() != tkUnknown : !e->same_object(item.get()))) return false;
    }
  }
  if (auto* ve = dynamic_cast<ILoadSave_value_enum*>(obj)) {
    const int n = ve->enum_count();
    for (int i = 0; i < n; ++i) {
      std::string v1, v2, v3, name = "value";
      int32_t id = i;
      ve->enum_describe(*this, i, v1, v2, v3, name, id);
      if (find_value(name, id) == nullptr) return false;
    }
  }
  if (TCollection* col = as_collection(obj)) {
    if (col->Count() != std::max(range_count(vsrc_collection), 0)) return false;
    for (int i = 0; i < col->Count(); ++i) {
      TsavedClass* e = find_class("col", i);
      if (e == nullptr || !e->same_object(col->Items(i))) return false;
    }
  } else if (TStringList* list = as_string_list(obj)) {
    if (list->Count() != std::max(range_count(vsrc_stringlist), 0)) return false;
    for (int i = 0; i < list->Count(); ++i)
      if (!same_string("str", i, list->Strings(i))) return false;
  }
  return true;
}

bool TsavedClass::same_record(const void* record, const TTypeInfo& type) {
  if (record == nullptr || type.kind != tkRecord) return false;
  const auto* base = static_cast<const uint8_t*>(record);
  if (TSavedValue* blob = find_value("blob", -1); blob != nullptr && blob->Id() == -1 && !type.managed) {
    return blob->value().size() == type.mem_size && std::memcmp(blob->value().data(), base, type.mem_size) == 0;
  }
  for (size_t i = 0; i < type.fields.size(); ++i) {
    const TFieldInfo& f = type.fields[i];
    const auto id = static_cast<int32_t>(i);
    const uint8_t* p = base + f.offset;
    if (f.type == nullptr) {
      const size_t span = field_span(type, i);
      TSavedValue* sv = find_value(f.name, id);
      if (sv == nullptr || sv->value().size() != span || (span > 0 && std::memcmp(sv->value().data(), p, span) != 0))
        return false;
      continue;
    }
    const uint8_t k = f.type->kind;
    if (k == tkClass || k == tkInterface) {
      TObject* obj = object_in(*f.type, p);
      if (obj == nullptr) continue;
      TsavedClass* sub = find_class(f.name, id);
      if (sub == nullptr || !sub->same_object(obj)) return false;
    } else if (k == tkRecord) {
      TsavedClass* sub = find_class(f.name, id);
      if (sub == nullptr || !sub->same_record(p, *f.type)) return false;
    } else if (k != tkMethod && !(k >= tkPointer && k <= tkMRecord)) {
      TSavedValue* sv = find_value(f.name, id);
      if (sv == nullptr || !sv->same_value(*f.type, p)) return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// TLoadSave

namespace {
std::string program_name() { return std::filesystem::path(executable_path()).stem().string(); }
#define QEL_STR2(x) #x
#define QEL_STR(x) QEL_STR2(x)
}  // namespace

TLoadSave::TLoadSave()
    : Fapp_name(program_name()),
      Fapp_version(QEL_STR(QEL_VERSION_MAJOR) "." QEL_STR(QEL_VERSION_MINOR) "." QEL_STR(QEL_VERSION_PATCH)) {}

TLoadSave::~TLoadSave() {
  for (auto& r : Flist) r->clear();
}

TsavedClass* TLoadSave::find_root(std::string_view name, int32_t id) const {
  for (const auto& r : Flist)
    if (r->Name() == name && r->Id() == id) return r.get();
  return nullptr;
}

TsavedClass* TLoadSave::root_for(std::string_view name, int32_t id) {
  if (TsavedClass* r = find_root(name, id)) return r;
  Flist.push_back(std::make_shared<TsavedClass>(nullptr, std::string(name), id, vsrc_root));
  return Flist.back().get();
}

namespace {
int index_of(const std::vector<TsavedClassPtr>& list, const TsavedClass* node) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].get() == node) return static_cast<int>(i);
  return -1;
}
}  // namespace

int TLoadSave::read_class(std::string_view name, int32_t id, TObject* obj) {
  TsavedClass* r = root_for(name, id);
  r->read_object(obj);
  return index_of(Flist, r);
}

int TLoadSave::read_intf(std::string_view name, int32_t id, const std::shared_ptr<TObject>& obj) {
  return read_class(name, id, obj.get());
}

int TLoadSave::read_record(std::string_view name, int32_t id, const void* record, const TTypeInfo* type) {
  if (type == nullptr || type->kind != tkRecord) return -1;
  TsavedClass* r = root_for(name, id);
  r->read_record(record, *type);
  return index_of(Flist, r);
}

bool TLoadSave::write_class(std::string_view name, int32_t id, TObject* obj) {
  TsavedClass* r = find_root(name, id);
  if (r == nullptr) return false;
  r->restore_object(obj);
  return true;
}

bool TLoadSave::write_intf(std::string_view name, int32_t id, const std::shared_ptr<TObject>& obj) {
  return write_class(name, id, obj.get());
}

bool TLoadSave::write_record(std::string_view name, int32_t id, void* record, const TTypeInfo* type) {
  TsavedClass* r = find_root(name, id);
  if (r == nullptr || type == nullptr || type->kind != tkRecord) return false;
  r->restore_record(record, *type);
  return true;
}

bool TLoadSave::same_class(std::string_view name, int32_t id, TObject* obj) {
  TsavedClass* r = find_root(name, id);
  return r != nullptr && r->same_object(obj);
}

bool TLoadSave::same_intf(std::string_view name, int32_t id, const std::shared_ptr<TObject>& obj) {
  return same_class(name, id, obj.get());
}

bool TLoadSave::same_record(std::string_view name, int32_t id, const void* record, const TTypeInfo* type) {
  TsavedClass* r = find_root(name, id);
  return r != nullptr && type != nullptr && r->same_record(record, *type);
}

int TLoadSave::remove_class(const TObject* obj) {
  for (size_t i = 0; i < Flist.size(); ++i) {
    if (Flist[i]->instance() == obj && obj != nullptr) {
      Flist[i]->clear();
      Flist.erase(Flist.begin() + static_cast<long>(i));
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool TLoadSave::is_modified() {
  for (const auto& r : Flist) {
    if (r->value_type() == tkRecord) {
      if (r->FInstanceType && !r->same_record(r->instance(), *r->FInstanceType)) return true;
    } else if (r->instance_object() != nullptr && !r->same_object(r->instance_object())) {
      return true;
    }
  }
  return false;
}

}  // namespace qel
