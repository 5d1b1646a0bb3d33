#include "core/rtl_reflection.h"

#include <stdexcept>

#include "core/U_enhanced_collections.h"
#include "core/rtl_classes.h"
#include "core/rtl_format.h"
#include "platform/ascii_case.h"

namespace qel {

namespace {

constexpr std::string_view kKindNames[] = {
    "tkUnknown", "tkInteger", "tkChar", "tkEnumeration", "tkFloat", "tkString", "tkSet", "tkClass",
    "tkMethod", "tkWChar", "tkLString", "tkWString", "tkVariant", "tkArray", "tkRecord", "tkInterface",
    "tkInt64", "tkDynArray", "tkUString", "tkClassRef", "tkPointer", "tkProcedure", "tkMRecord"};

bool kind_is_managed(const TTypeInfo* t) { return t != nullptr && t->managed; }

}  // namespace

std::string_view type_kind_name(uint8_t kind) {
  return kind < std::size(kKindNames) ? kKindNames[kind] : std::string_view{};
}

std::string variant_to_text(const TVariant& value) {
  struct V {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return FloatToStr(v, TFormatSettings::Invariant()); }
    std::string operator()(const std::string& s) const { return s; }
  };
  return std::visit(V{}, value);
}

std::string TTypeInfo::enum_name(int64_t ordinal) const {
  for (size_t i = 0; i < enum_values.size(); ++i)
    if (enum_values[i] == ordinal) return enum_names[i];
  return {};
}

bool TTypeInfo::enum_value(std::string_view text, int64_t& ordinal) const {
  for (size_t i = 0; i < enum_names.size(); ++i) {
    if (ascii_equal_ci(enum_names[i], text)) {
      ordinal = enum_values[i];
      return true;
    }
  }
  return false;
}

int64_t read_ordinal(const TTypeInfo& type, const void* storage) {
  switch (type.size) {
    case 1: {
      uint8_t v;
      std::memcpy(&v, storage, 1);
      return type.is_signed ? static_cast<int8_t>(v) : v;
    }
    case 2: {
      uint16_t v;
      std::memcpy(&v, storage, 2);
      return type.is_signed ? static_cast<int16_t>(v) : v;
    }
    case 4: {
      uint32_t v;
      std::memcpy(&v, storage, 4);
      return type.is_signed ? static_cast<int32_t>(v) : static_cast<int64_t>(v);
    }
    case 8: {
      int64_t v;
      std::memcpy(&v, storage, 8);
      return v;
    }
    default:
      return 0;
  }
}

void write_ordinal(const TTypeInfo& type, void* storage, int64_t value) {
  switch (type.size) {
    case 1: {
      auto v = static_cast<uint8_t>(value);
      std::memcpy(storage, &v, 1);
      break;
    }
    case 2: {
      auto v = static_cast<uint16_t>(value);
      std::memcpy(storage, &v, 2);
      break;
    }
    case 4: {
      auto v = static_cast<uint32_t>(value);
      std::memcpy(storage, &v, 4);
      break;
    }
    case 8:
      std::memcpy(storage, &value, 8);
      break;
    default:
      break;
  }
}

void normalize_value(const TTypeInfo& type, void* storage) {
  auto* p = static_cast<uint8_t*>(storage);
  if (type.is_boolean) {
    p[0] = p[0] != 0 ? 1 : 0;
  } else if (type.kind == tkRecord) {
    for (const auto& f : type.fields)
      if (f.type != nullptr) normalize_value(*f.type, p + f.offset);
  } else if (type.kind == tkArray && type.element != nullptr &&
             (type.element->is_boolean || type.element->kind == tkRecord || type.element->kind == tkArray)) {
    for (int64_t i = 0; i < type.count; ++i) normalize_value(*type.element, p + static_cast<size_t>(i) * type.mem_stride);
  }
}

double read_float(const TTypeInfo& type, const void* storage) {
  if (type.size == 4) {
    float f;
    std::memcpy(&f, storage, 4);
    return f;
  }
  double d = 0;
  if (type.size == 8) std::memcpy(&d, storage, 8);
  return d;
}

void write_float(const TTypeInfo& type, void* storage, double value) {
  if (type.size == 4) {
    auto f = static_cast<float>(value);
    std::memcpy(storage, &f, 4);
  } else if (type.size == 8) {
    std::memcpy(storage, &value, 8);
  }
}

TValue::TValue(const TTypeInfo* type, const void* src) : type_(type) {
  if (type_ == nullptr || type_->ops.create == nullptr) {
    type_ = nullptr;
    return;
  }
  auto destroy = type_->ops.destroy;
  data_ = std::shared_ptr<void>(type_->ops.create(), destroy);
  if (src != nullptr) type_->ops.copy(data_.get(), src);
}

TValue TPropInfo::read(const TObject& obj) const {
  TValue v(type);
  if (!v.empty() && get != nullptr) get(obj, v.data(), ctx);
  return v;
}

void TPropInfo::write(TObject& obj, const TValue& value) const {
  if (set != nullptr && value.type() == type && !value.empty()) set(obj, value.data(), ctx);
}

TClassInfo::TClassInfo(std::string name, const TClassInfo* parent, std::vector<TPropInfo> own)
    : name_(std::move(name)), parent_(parent) {
  if (parent_ != nullptr) all_ = parent_->props();
  for (auto& p : own) all_.push_back(std::move(p));
}

const TPropInfo* TClassInfo::find(std::string_view name, bool ignore_case) const {
  for (const auto& p : all_)
    if (ignore_case ? ascii_equal_ci(p.name, name) : p.name == name) return &p;
  return nullptr;
}

bool TClassInfo::inherits_from(const TClassInfo* other) const {
  for (const TClassInfo* c = this; c != nullptr; c = c->parent_)
    if (c == other) return true;
  return false;
}

const TClassInfo* TObject::StaticClassInfo() {
  static const TClassInfo info("TObject", nullptr, {});
  return &info;
}

const TTypeInfo* ansi_string_type() {
  static const TTypeInfo* t = [] {
    auto* i = new TTypeInfo(*TTypeOf<std::string>::get());
    i->kind = tkLString;
    i->name = "AnsiString";
    return i;
  }();
  return t;
}

const TTypeInfo* wide_string_type() {
  static const TTypeInfo* t = [] {
    auto* i = new TTypeInfo(*TTypeOf<std::string>::get());
    i->kind = tkWString;
    i->name = "WideString";
    return i;
  }();
  return t;
}

const TTypeInfo* TTypeOf<bool>::get() {
  static const TTypeInfo* t = [] {
    auto* i = new TTypeInfo(*rtti_detail::simple<bool>(tkEnumeration, "Boolean", 1, false));
    i->enum_names = {"False", "True"};
    i->is_boolean = true;
    i->enum_values = {0, 1};
    return i;
  }();
  return t;
}

TObject* object_in(const TTypeInfo& type, const void* storage) {
  if ((type.kind == tkClass || type.kind == tkInterface) && type.object_of != nullptr && storage != nullptr)
    return type.object_of(storage);
  return nullptr;
}

TCollection* as_collection(TObject* obj) { return dynamic_cast<TCollection*>(obj); }
TStringList* as_string_list(TObject* obj) { return dynamic_cast<TStringList*>(obj); }

namespace rtti_detail {

std::vector<std::string> split_names(std::string_view text) {
  std::vector<std::string> names;
  std::string cur;
  for (char c : text) {
    if (c == ',') {
      names.push_back(cur);
      cur.clear();
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      cur += c;
    }
  }
  if (!cur.empty()) names.push_back(cur);
  return names;
}

TTypeInfo* new_enum_info(const char* name, int32_t size, bool is_signed, std::string_view names_text,
                         std::vector<int64_t> values) {
  auto* t = new TTypeInfo;
  t->kind = tkEnumeration;
  t->name = name;
  t->size = size;
  t->mem_size = static_cast<size_t>(size);
  t->is_signed = is_signed;
  t->enum_names = split_names(names_text);
  t->enum_values = std::move(values);
  if (t->enum_names.size() != t->enum_values.size())
    throw std::logic_error(std::string("enumeration names of ") + name + " do not match its values");
  return t;
}

TTypeInfo* new_record_info(const char* name, int32_t stated_size, size_t mem_size, bool trivially_copyable,
                           std::vector<TFieldInfo> fields) {
  auto* t = new TTypeInfo;
  t->kind = tkRecord;
  t->name = name;
  t->size = stated_size;
  t->mem_size = mem_size;
  t->fields = std::move(fields);
  for (const auto& f : t->fields)
    if (kind_is_managed(f.type)) t->managed = true;
  // A record without managed fields is copied as raw bytes: the stated size
  // must be the real one, and the C++ type must allow byte copies.
  if (!t->managed && (static_cast<size_t>(stated_size) != mem_size || !trivially_copyable))
    throw std::logic_error(std::string("record ") + name +
                           ": a record without managed fields must be trivially copyable and state its real size");
  uint32_t prev = 0;
  for (const auto& f : t->fields) {
    if (f.offset < prev || f.offset > mem_size)
      throw std::logic_error(std::string("record ") + name + ": fields must be declared in memory order");
    prev = f.offset;
  }
  return t;
}

}  // namespace rtti_detail

}  // namespace qel
