#include "core/utils_rtti.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>

#include "core/utf_convert.h"
#include "platform/ascii_case.h"

namespace qel {

namespace {

template <class T>
bool parse_int(std::string_view text, T& out) {
  if (text.empty()) return false;
  const char* b = text.data();
  const char* e = b + text.size();
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, out);
  return ec == std::errc() && p == e;
}

// A number with "." as the decimal separator, whatever the user's locale.
bool parse_float(std::string_view text, double& out) {
  if (text.empty()) return false;
  const char* b = text.data();
  const char* e = b + text.size();
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, out);
  return ec == std::errc() && p == e;
}

bool parse_bool(std::string_view text, bool& out) {
  if (ascii_equal_ci(text, "true")) {
    out = true;
    return true;
  }
  if (ascii_equal_ci(text, "false")) {
    out = false;
    return true;
  }
  return false;
}

bool is_set_type(const TTypeInfo* t) {
  return t != nullptr && t->kind == tkSet && t->element != nullptr &&
         (t->size == 1 || t->size == 2 || t->size == 4 || t->size == 8);
}

uint64_t set_bits(const TTypeInfo& t, const void* set) {
  uint64_t bits = 0;
  std::memcpy(&bits, set, static_cast<size_t>(t.size));
  return bits;
}

void store_bits(const TTypeInfo& t, void* set, uint64_t bits) { std::memcpy(set, &bits, static_cast<size_t>(t.size)); }

// Splits at the first "-" or "." from the second character on.
bool split_path(std::string_view path, std::string_view& first, std::string_view& rest) {
  const size_t pos = path.find_first_of("-.");
  if (pos == std::string_view::npos || pos == 0) return false;
  first = path.substr(0, pos);
  rest = path.substr(pos + 1);
  return true;
}

const TFieldInfo* field_named(const TTypeInfo& rec, std::string_view name, bool ignore_case) {
  for (const auto& f : rec.fields)
    if (ignore_case ? ascii_equal_ci(f.name, name) : f.name == name) return &f;
  return nullptr;
}

// What a path operation does once the final member is reached.
struct FinalOp {
  std::function<bool(void* record, const TTypeInfo& rec, std::string_view name)> on_record;
  std::function<bool(TObject& obj, std::string_view name)> on_object;
  bool writes = false;
};

bool walk_object(TObject* obj, std::string_view path, const FinalOp& op, int depth);

bool walk_record(void* record, const TTypeInfo* type, std::string_view path, const FinalOp& op, int depth) {
  if (record == nullptr || type == nullptr || type->kind != tkRecord || depth > 64) return false;
  std::string_view first, rest;
  if (!split_path(path, first, rest)) return op.on_record(record, *type, path);
  const TFieldInfo* f = field_named(*type, first, false);
  if (f == nullptr || f->type == nullptr) return false;
  void* p = static_cast<uint8_t*>(record) + f->offset;
  if (f->type->kind == tkRecord) return walk_record(p, f->type, rest, op, depth + 1);
  if (TObject* inner = object_in(*f->type, p)) return walk_object(inner, rest, op, depth + 1);
  return false;
}

bool walk_object(TObject* obj, std::string_view path, const FinalOp& op, int depth) {
  if (obj == nullptr || depth > 64) return false;
  std::string_view first, rest;
  if (!split_path(path, first, rest)) return op.on_object(*obj, path);
  const TPropInfo* p = obj->ClassInfo()->find(first);
  if (p == nullptr || p->type == nullptr) return false;
  TValue v = p->read(*obj);
  if (v.empty()) return false;
  if (p->type->kind == tkRecord) {
    if (!walk_record(v.data(), p->type, rest, op, depth + 1)) return false;
    if (op.writes) {
      if (!p->writable()) return false;
      p->write(*obj, v);
    }
    return true;
  }
  if (TObject* inner = object_in(*p->type, v.data())) return walk_object(inner, rest, op, depth + 1);
  return false;
}

// "name:element" at the second character or later.
void split_element(std::string_view name, std::string& field, std::string& element) {
  const size_t colon = name.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    field.clear();
    for (char c : name.substr(0, colon)) field += ascii_to_lower(c);
    element = std::string(name.substr(colon + 1));
  } else {
    field = std::string(name);
    element.clear();
  }
}

bool write_field_text(const TTypeInfo& t, void* p, std::string_view text, std::string_view element) {
  switch (t.kind) {
    case tkInteger: {
      int32_t v;
      if (!parse_int(text, v)) return false;
      write_ordinal(t, p, v);
      return true;
    }
    case tkInt64: {
      int64_t v;
      if (!parse_int(text, v)) return false;
      write_ordinal(t, p, v);
      return true;
    }
    case tkEnumeration: {
      int64_t v;
      bool b;
      if (parse_int(text, v)) {
        write_ordinal(t, p, v);
        return true;
      }
      if (parse_bool(text, b)) {
        write_ordinal(t, p, b ? 1 : 0);
        return true;
      }
      return false;
    }
    case tkFloat: {
      double d;
      if (!parse_float(text, d)) return false;
      write_float(t, p, d);
      return true;
    }
    case tkSet: {
      bool b;
      if (element.empty() || !parse_bool(text, b)) return false;
      return set_change_elements(p, &t, {std::string(element)}, !b);
    }
    case tkChar: case tkString: case tkWChar: case tkLString: case tkWString: case tkUString:
      return rtti_text_to_value(t, text, p);
    default:
      return false;
  }
}

}  // namespace

bool rtti_text_to_value(const TTypeInfo& t, std::string_view text, void* p) {
  switch (t.kind) {
    case tkInteger: case tkInt64: {
      int64_t v;
      if (!parse_int(text, v)) return false;
      if (t.kind == tkInteger && (v < INT32_MIN || v > UINT32_MAX)) return false;
      write_ordinal(t, p, v);
      return true;
    }
    case tkEnumeration: {
      int64_t v;
      if (!t.enum_value(text, v) && !parse_int(text, v)) return false;
      write_ordinal(t, p, v);
      return true;
    }
    case tkFloat: {
      double d;
      if (!parse_float(text, d)) return false;
      write_float(t, p, d);
      return true;
    }
    case tkSet: {
      if (!is_set_type(&t)) return false;
      const uint64_t before = set_bits(t, p);
      store_bits(t, p, 0);
      if (text_to_set(p, &t, text, false)) return true;
      store_bits(t, p, before);
      return false;
    }
    case tkChar:
      if (text.size() != 1) return false;
      *static_cast<char*>(p) = text[0];
      return true;
    case tkWChar: {
      const std::u16string w = utf8_to_utf16(text);
      if (w.size() != 1) return false;
      *static_cast<char16_t*>(p) = w[0];
      return true;
    }
    case tkString: {
      auto* b = static_cast<uint8_t*>(p);
      const size_t n = std::min(text.size(), static_cast<size_t>(t.capacity));
      b[0] = static_cast<uint8_t>(n);
      if (n > 0) std::memcpy(b + 1, text.data(), n);
      return true;
    }
    case tkLString: case tkWString: case tkUString:
      static_cast<std::string*>(p)->assign(text);
      return true;
    case tkVariant:
      *static_cast<TVariant*>(p) = std::string(text);
      return true;
    default:
      return false;
  }
}

bool rtti_get_field_value(const void* record, const TTypeInfo* type, std::string_view path, TValue& value) {
  FinalOp op;
  op.on_record = [&](void* rec, const TTypeInfo& t, std::string_view name) {
    const TFieldInfo* f = field_named(t, name, false);
    if (f == nullptr || f->type == nullptr) return false;
    value = TValue(f->type, static_cast<uint8_t*>(rec) + f->offset);
    return !value.empty();
  };
  op.on_object = [&](TObject& obj, std::string_view name) {
    const TPropInfo* p = obj.ClassInfo()->find(name);
    if (p == nullptr) return false;
    value = p->read(obj);
    return !value.empty();
  };
  return walk_record(const_cast<void*>(record), type, path, op, 0);
}

bool rtti_get_property_value(TObject* obj, std::string_view path, TValue& value) {
  FinalOp op;
  op.on_record = [&](void* rec, const TTypeInfo& t, std::string_view name) {
    const TFieldInfo* f = field_named(t, name, false);
    if (f == nullptr || f->type == nullptr) return false;
    value = TValue(f->type, static_cast<uint8_t*>(rec) + f->offset);
    return !value.empty();
  };
  op.on_object = [&](TObject& o, std::string_view name) {
    const TPropInfo* p = o.ClassInfo()->find(name);
    if (p == nullptr) return false;
    value = p->read(o);
    return !value.empty();
  };
  return walk_object(obj, path, op, 0);
}

namespace {

FinalOp text_writer(std::string_view text) {
  FinalOp op;
  op.writes = true;
  op.on_record = [text](void* rec, const TTypeInfo& t, std::string_view name) {
    std::string field, element;
    split_element(name, field, element);
    const TFieldInfo* f = field_named(t, field, true);
    if (f == nullptr || f->type == nullptr) return false;
    return write_field_text(*f->type, static_cast<uint8_t*>(rec) + f->offset, text, element);
  };
  op.on_object = [text](TObject& obj, std::string_view name) {
    const TPropInfo* p = obj.ClassInfo()->find(name);
    if (p == nullptr || !p->writable()) return false;
    TValue v = p->read(obj);
    if (v.empty() || !rtti_text_to_value(*p->type, text, v.data())) return false;
    p->write(obj, v);
    return true;
  };
  return op;
}

FinalOp value_writer(const TValue& value) {
  FinalOp op;
  op.writes = true;
  op.on_record = [&value](void* rec, const TTypeInfo& t, std::string_view name) {
    std::string field, element;
    split_element(name, field, element);
    const TFieldInfo* f = field_named(t, field, true);
    if (f == nullptr || f->type == nullptr || value.empty() || value.kind() != f->type->kind) return false;
    // Same kind is not enough to copy: the C++ types must be the same too.
    if (value.type()->mem_size != f->type->mem_size || value.type()->ops.copy != f->type->ops.copy) return false;
    f->type->ops.copy(static_cast<uint8_t*>(rec) + f->offset, value.data());
    return true;
  };
  op.on_object = [&value](TObject& obj, std::string_view name) {
    const TPropInfo* p = obj.ClassInfo()->find(name);
    if (p == nullptr || !p->writable() || value.empty() || value.kind() != p->type->kind) return false;
    if (value.type()->ops.copy != p->type->ops.copy) return false;
    p->set(obj, value.data(), p->ctx);
    return true;
  };
  return op;
}

}  // namespace

bool rtti_set_field_text(void* record, const TTypeInfo* type, std::string_view path, std::string_view text) {
  return walk_record(record, type, path, text_writer(text), 0);
}

bool rtti_set_property_text(TObject* obj, std::string_view path, std::string_view text) {
  return walk_object(obj, path, text_writer(text), 0);
}

bool rtti_set_field_value(void* record, const TTypeInfo* type, std::string_view path, const TValue& value) {
  return walk_record(record, type, path, value_writer(value), 0);
}

bool rtti_set_property_value(TObject* obj, std::string_view path, const TValue& value) {
  return walk_object(obj, path, value_writer(value), 0);
}

bool set_to_names(const void* set, const TTypeInfo* type, std::vector<std::string>& names) {
  names.clear();
  if (set == nullptr || !is_set_type(type)) return false;
  const uint64_t bits = set_bits(*type, set);
  const TTypeInfo& e = *type->element;
  for (size_t i = 0; i < e.enum_names.size(); ++i) {
    const int64_t ord = e.enum_values[i];
    if (ord >= 0 && ord < type->size * 8 && ((bits >> ord) & 1)) names.push_back(e.enum_names[i]);
  }
  return true;
}

std::string set_to_text(const void* set, const TTypeInfo* type, bool no_brackets) {
  std::vector<std::string> names;
  if (!set_to_names(set, type, names)) return {};
  std::string out = no_brackets ? "" : "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ',';
    out += names[i];
  }
  if (!no_brackets) out += ']';
  return out;
}

bool text_to_set(void* set, const TTypeInfo* type, std::string_view text, bool remove) {
  constexpr std::string_view kTrim = "[] ,\t\n\r";
  const size_t b = text.find_first_not_of(kTrim);
  text = b == std::string_view::npos ? std::string_view{} : text.substr(b, text.find_last_not_of(kTrim) - b + 1);
  std::vector<std::string> names;
  std::string cur;
  for (char c : text) {
    if (c == ',' || c == ' ' || c == '\r' || c == '\n' || c == '\t') {
      if (!cur.empty()) names.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) names.push_back(cur);
  return set_change_elements(set, type, names, remove);
}

bool set_change_elements(void* set, const TTypeInfo* type, const std::vector<std::string>& names, bool remove) {
  if (set == nullptr || !is_set_type(type)) return false;
  const TTypeInfo& e = *type->element;
  uint64_t bits = set_bits(*type, set);
  bool all = true;
  for (const std::string& name : names) {
    int found = -1;
    for (size_t i = 0; i < e.enum_names.size() && found < 0; ++i)
      if (ascii_equal_ci(e.enum_names[i], name)) found = static_cast<int>(i);
    if (found < 0 && !name.empty()) {
      for (size_t i = 0; i < e.enum_names.size(); ++i) {
        if (!ascii_starts_with_ci(e.enum_names[i], name)) continue;
        if (found >= 0) {  // several elements start with it: not a choice
          found = -2;
          break;
        }
        found = static_cast<int>(i);
      }
    }
    const int64_t ord = found >= 0 ? e.enum_values[static_cast<size_t>(found)] : -1;
    if (ord < 0 || ord >= type->size * 8) {
      all = false;
      continue;
    }
    if (remove) {
      bits &= ~(uint64_t{1} << ord);
    } else {
      bits |= uint64_t{1} << ord;
    }
  }
  store_bits(*type, set, bits);
  return all;
}

}  // namespace qel
