// Published-property comparison, difference report and property text.
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/U_enhanced_collections.h"
#include "core/rtl_classes.h"
#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"
#include "core/utils_rtti.h"

namespace qel {

namespace {

// Deeper object graphs (or cyclic ones) are not followed further.
constexpr int kMaxDepth = 64;

bool ordinal_kind(uint8_t k) {
  return k == tkInteger || k == tkChar || k == tkWChar || k == tkEnumeration || k == tkSet || k == tkInt64;
}
bool string_kind(uint8_t k) { return k == tkString || k == tkLString || k == tkWString || k == tkUString; }

std::string string_of(const TTypeInfo& t, const void* p) {
  if (t.kind == tkString) {
    const auto* b = static_cast<const uint8_t*>(p);
    return std::string(reinterpret_cast<const char*>(b + 1), std::min<size_t>(b[0], static_cast<size_t>(t.capacity)));
  }
  return *static_cast<const std::string*>(p);
}

bool floats_close(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (std::isinf(a) || std::isinf(b)) return a == b;
  return std::fabs(a - b) <= 0.0001;
}

bool same_objects(TObject* a, TObject* b, int depth);

// Equality of one property by kind; true for kinds that are not compared.
bool same_prop(const TPropInfo& p, TObject& a, TObject& b, int depth) {
  const uint8_t k = p.type->kind;
  TValue va = p.read(a), vb = p.read(b);
  if (va.empty() || vb.empty()) return true;
  if (ordinal_kind(k)) return read_ordinal(*p.type, va.data()) == read_ordinal(*p.type, vb.data());
  if (k == tkFloat) return floats_close(read_float(*p.type, va.data()), read_float(*p.type, vb.data()));
  if (string_kind(k)) return string_of(*p.type, va.data()) == string_of(*p.type, vb.data());
  if (k == tkClass) return same_objects(object_in(*p.type, va.data()), object_in(*p.type, vb.data()), depth + 1);
  if (k == tkVariant) return va.as<TVariant>() == vb.as<TVariant>();
  return true;
}

bool same_objects(TObject* a, TObject* b, int depth) {
  if (a == nullptr && b == nullptr) return true;
  if (a == nullptr || b == nullptr) return false;
  if (a->ClassName() != b->ClassName()) return false;
  if (depth > kMaxDepth || a == b) return true;
  for (const TPropInfo& p : a->ClassInfo()->props())
    if (p.type != nullptr && !same_prop(p, *a, *b, depth)) return false;
  if (TCollection* ca = as_collection(a)) {
    TCollection* cb = as_collection(b);
    if (cb == nullptr || ca->Count() != cb->Count()) return false;
    for (int i = 0; i < ca->Count(); ++i)
      if (!same_objects(ca->Items(i), cb->Items(i), depth + 1)) return false;
  }
  return true;
}

// Values as the difference report writes them.
std::string report_value(const TTypeInfo& t, const void* p) {
  if (ordinal_kind(t.kind)) return std::to_string(read_ordinal(t, p));
  if (t.kind == tkFloat) return FloatToStr(read_float(t, p));
  if (string_kind(t.kind)) return string_of(t, p);
  return {};
}

bool exact_equal(const TTypeInfo& t, const void* a, const void* b) {
  if (ordinal_kind(t.kind)) return read_ordinal(t, a) == read_ordinal(t, b);
  if (t.kind == tkFloat) {
    const double x = read_float(t, a), y = read_float(t, b);
    return x == y || (std::isnan(x) && std::isnan(y));
  }
  if (string_kind(t.kind)) return string_of(t, a) == string_of(t, b);
  return true;
}

struct Reporter {
  TStringList& lines;
  const TStringList* exclude;
  bool stop_at_first;
  bool with_collections;
  bool stopped = false;

  void add(std::string line, TObject* obj) {
    lines.AddObject(std::move(line), obj);
    if (stop_at_first) stopped = true;
  }

  void compare(TObject* a, TObject* b, int depth) {
    if (stopped) return;
    if (a == nullptr) {
      if (b != nullptr) add("added", b);
      return;
    }
    if (b == nullptr) {
      add("removed", a);
      return;
    }
    if (a->ClassName() != b->ClassName()) {
      add("lost", nullptr);
      return;
    }
    if (depth > kMaxDepth || a == b) return;
    for (const TPropInfo& p : a->ClassInfo()->props()) {
      if (stopped) return;
      if (p.type == nullptr || (exclude != nullptr && exclude->IndexOf(p.name) >= 0)) continue;
      const uint8_t k = p.type->kind;
      TValue va = p.read(*a), vb = p.read(*b);
      if (va.empty() || vb.empty()) continue;
      if (k == tkClass) {
        compare(object_in(*p.type, va.data()), object_in(*p.type, vb.data()), depth + 1);
      } else if (k == tkVariant) {
        if (!(va.as<TVariant>() == vb.as<TVariant>())) add("changed " + p.name, b);
      } else if (ordinal_kind(k) || string_kind(k) || k == tkFloat) {
        if (!exact_equal(*p.type, va.data(), vb.data()))
          add("changed " + p.name + " \"" + report_value(*p.type, va.data()) + "\" -> \"" +
                  report_value(*p.type, vb.data()) + "\"",
              b);
      }
    }
    TCollection* c1 = as_collection(a);
    TCollection* c2 = as_collection(b);
    if (c1 == nullptr || c2 == nullptr || !with_collections || stopped) return;
    auto same = [&](TCollectionItem* x, TCollectionItem* y) { return same_objects(x, y, depth + 1); };
    if (c2->Count() < c1->Count() || c1->Count() < c2->Count()) {
      const bool second_shorter = c2->Count() < c1->Count();
      TCollection* from = second_shorter ? c1 : c2;
      TCollection* other = second_shorter ? c2 : c1;
      add(second_shorter ? "remItems" : "addItems", c2);
      if (stopped) return;
      for (int i = 0; i < from->Count(); ++i) {
        if (i < other->Count() && same(from->Items(i), other->Items(i))) continue;
        bool found = false;
        for (int j = 0; j < other->Count() && !found; ++j) found = same(from->Items(i), other->Items(j));
        if (!found) lines.AddObject(second_shorter ? "removed" : "added", from->Items(i));
      }
      return;
    }
    for (int i = 0; i < c1->Count() && !stopped; ++i) {
      if (same(c1->Items(i), c2->Items(i))) continue;
      int j = -1;
      for (int k = 0; k < c2->Count() && j < 0; ++k)
        if (same(c1->Items(i), c2->Items(k))) j = k;
      if (j >= 0) {
        add((j < i ? "moved up from " : "moved down from ") + std::to_string(i) + " to " + std::to_string(j),
            c2->Items(i));
      } else {
        compare(c1->Items(i), c2->Items(i), depth + 1);
      }
    }
  }
};

// Shortest text that reads back to the same double, "." as separator.
std::string float_text(double v) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, p) : std::string("0");
}

std::string quote_single(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

void object_text(TObject* obj, std::string& out, int depth);

// Appends name=value for the kinds that yield one.
void prop_text(const TPropInfo& p, TObject& obj, std::string& out, int depth) {
  const uint8_t k = p.type->kind;
  TValue v = p.read(obj);
  if (v.empty()) return;
  const TTypeInfo& t = *p.type;
  switch (k) {
    case tkInteger: case tkChar: case tkWChar: case tkInt64:
      out += p.name + "=" + std::to_string(read_ordinal(t, v.data()));
      break;
    case tkEnumeration:
      out += p.name + "=" + t.enum_name(read_ordinal(t, v.data()));
      break;
    case tkSet: {
      // Several elements are quoted: the reader ends an entry at each bare ",".
      const std::string names = set_to_text(v.data(), &t, true);
      out += p.name + "=" + (names.find(',') != std::string::npos ? quote_single(names) : names);
      break;
    }
    case tkFloat:
      out += p.name + "=" + float_text(read_float(t, v.data()));
      break;
    case tkString: case tkLString: case tkWString: case tkUString:
      out += p.name + "=" + quote_single(string_of(t, v.data()));
      break;
    case tkClass:
      if (TObject* inner = object_in(t, v.data())) {
        out += p.name;
        object_text(inner, out, depth + 1);
      }
      break;
    default:
      break;
  }
}

void object_text(TObject* obj, std::string& out, int depth) {
  const size_t start = out.size();
  out += "(";
  if (depth <= kMaxDepth) {
    for (const TPropInfo& p : obj->ClassInfo()->props()) {
      if (p.type == nullptr) continue;
      if (out.size() > start + 1) out += ", ";
      prop_text(p, *obj, out, depth);
    }
    if (TCollection* col = as_collection(obj)) {
      if (out.size() > start + 1) out += ", ";
      out += col->ItemClass()->name() + "#" + std::to_string(col->Count()) + "[ ";
      for (int i = 0; i < col->Count(); ++i) {
        if (i > 0) out += ", ";
        object_text(col->Items(i), out, depth + 1);
      }
      out += " ]";
    }
  }
  out += ")";
}

void assign_prop(TObject& obj, const TPropInfo& p, const std::string& value) {
  if (!p.writable() || p.type == nullptr) return;  // read-only entries are skipped
  const TTypeInfo& t = *p.type;
  TValue v = p.read(obj);
  if (v.empty()) return;
  switch (t.kind) {
    case tkInteger: case tkChar: case tkWChar: case tkInt64: {
      int64_t n;
      auto [q, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || q != value.data() + value.size()) return;  // keeps its value
      write_ordinal(t, v.data(), n);
      break;
    }
    case tkEnumeration: {
      int64_t n;
      if (!t.enum_value(value, n)) throw EConvertError("Invalid property value");
      write_ordinal(t, v.data(), n);
      break;
    }
    case tkSet:
      write_ordinal(t, v.data(), 0);
      if (!text_to_set(v.data(), &t, value, false)) throw EConvertError("Invalid property value");
      break;
    case tkFloat: {
      std::string s = value;
      for (char& c : s)
        if (c == ',') c = '.';
      double d;
      auto [q, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
      if (ec != std::errc() || q != s.data() + s.size()) return;
      write_float(t, v.data(), d);
      break;
    }
    case tkString: case tkLString: case tkWString: case tkUString:
      rtti_text_to_value(t, value, v.data());
      break;
    default:
      return;
  }
  p.write(obj, v);
}

bool from_text(TObject* obj, const char*& pos, const char* end, int depth) {
  if (obj == nullptr || depth > kMaxDepth) return false;
  const TClassInfo* cls = obj->ClassInfo();
  TCollection* own_collection = as_collection(obj);
  if (cls->props().empty() && own_collection == nullptr) return false;
  bool result = true;
  TCollection* in_progress = nullptr;
  std::string name, value;
  auto assign = [&] {
    if (const TPropInfo* p = cls->find(name, true)) assign_prop(*obj, *p, value);
  };
  for (;;) {
    if (!read_property_token(pos, end, name, value)) return result;
    if (pos >= end) return result;
    const char c = *pos;
    if (c == ',') {
      ++pos;
      assign();
    } else if (c == ')') {
      ++pos;
      assign();
      return true;
    } else if (c == '[') {
      if (own_collection == nullptr) return false;
      in_progress = own_collection;
      in_progress->Clear();
      ++pos;
    } else if (c == ']') {
      in_progress = nullptr;
      ++pos;
    } else if (c == '(') {
      ++pos;
      if (in_progress != nullptr && name.empty() && value.empty()) {
        if (!from_text(in_progress->Add(), pos, end, depth + 1)) return false;
        while (pos < end && (*pos == ' ' || *pos == '\t' || *pos == '\r' || *pos == '\n')) ++pos;
        if (pos < end && *pos == ',') {
          ++pos;
        } else if (pos < end && *pos == ']') {
          ++pos;
          in_progress = nullptr;
        }
      } else if (!name.empty() && cls->name().find(name) == std::string::npos) {
        const TPropInfo* p = cls->find(name, true);
        if (p != nullptr && p->type != nullptr && p->type->kind == tkClass) {
          TValue v = p->read(*obj);
          if (TObject* inner = object_in(*p->type, v.data())) {
            // An object without properties of its own writes an empty group
            // that it could not read: pass over it.
            if (inner->ClassInfo()->props().empty() && as_collection(inner) == nullptr) {
              skip_property_group(pos, end);
            } else if (!from_text(inner, pos, end, depth + 1)) {
              return false;
            }
          }
        }
      }
      // otherwise the group's entries are read into this object
    } else {
      return false;
    }
  }
}

}  // namespace

bool same_published_properties(TObject* a, TObject* b) { return same_objects(a, b, 0); }

bool compare_objects_report(TObject* a, TObject* b, TStringList& lines, const TStringList* exclude, bool stop_at_first,
                            bool with_collections) {
  if (a == nullptr && b == nullptr) return false;
  Reporter r{lines, exclude, stop_at_first, with_collections};
  r.compare(a, b, 0);
  return lines.Count() > 0;
}

namespace {
void changed_props(TObject* a, TObject* b, TStringList& names, std::vector<const TPropInfo*>* infos, int depth) {
  if (a == nullptr || b == nullptr || depth > kMaxDepth) return;
  const TClassInfo* cb = b->ClassInfo();
  for (const TPropInfo& p : a->ClassInfo()->props()) {
    if (p.type == nullptr) continue;
    const TPropInfo* q = nullptr;
    for (const TPropInfo& c : cb->props())
      if (c.name == p.name && c.type != nullptr && c.type->name == p.type->name) q = &c;
    if (q == nullptr) continue;
    const uint8_t k = p.type->kind;
    TValue va = p.read(*a), vb = q->read(*b);
    if (va.empty() || vb.empty()) continue;
    auto add = [&] {
      names.Add(p.name);
      if (infos != nullptr) infos->push_back(q);
    };
    if (ordinal_kind(k) || string_kind(k) || k == tkFloat) {
      if (!exact_equal(*p.type, va.data(), vb.data())) add();
    } else if (k == tkDynArray) {
      if (p.type->dyn.length(va.data()) != q->type->dyn.length(vb.data())) {
        add();
      } else if (!p.type->element->managed) {
        const size_t n = p.type->dyn.length(va.data()) * p.type->mem_stride;
        if (n > 0 && std::memcmp(p.type->dyn.data(va.data()), q->type->dyn.data(vb.data()), n) != 0)
          add();
      }
    } else if (k == tkClass) {
      TObject* oa = object_in(*p.type, va.data());
      TObject* ob = object_in(*q->type, vb.data());
      TCollection* ca = as_collection(oa);
      TCollection* col_b = as_collection(ob);
      if (ca != nullptr && col_b != nullptr) {
        if (ca->Count() != col_b->Count() || !same_objects(ca, col_b, depth + 1)) add();
      } else {
        changed_props(oa, ob, names, infos, depth + 1);
      }
    }
  }
}
}  // namespace

bool changed_published_properties(TObject* a, TObject* b, TStringList* names,
                                  std::vector<const TPropInfo*>* infos) {
  if (a == nullptr || b == nullptr || names == nullptr) return false;
  changed_props(a, b, *names, infos, 0);
  return true;
}

std::string published_properties_to_text(TObject* obj) {
  std::string out;
  if (obj != nullptr) object_text(obj, out, 0);
  return out;
}

bool published_properties_from_text(TObject* obj, const char*& pos, const char* end) {
  return from_text(obj, pos, end, 0);
}

bool published_properties_from_text(TObject* obj, std::string_view text) {
  const char* pos = text.data();
  return from_text(obj, pos, text.data() + text.size(), 0);
}

bool read_property_token(const char*& pos, const char* end, std::string& name, std::string& value) {
  name.clear();
  value.clear();
  while (pos < end && (*pos == '\t' || *pos == '\n' || *pos == '\r' || *pos == ' ')) ++pos;
  const char* token = nullptr;
  auto token_text = [&] { return token ? std::string(token, pos) : std::string(); };
  while (pos < end) {
    const char c = *pos;
    const auto uc = static_cast<unsigned char>(c);
    if (c == '\'' || c == '"') {
      ++pos;
      while (pos < end) {
        if (*pos == c) {
          if (pos + 1 < end && pos[1] == c) {
            value += c;
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        value += *pos++;
      }
      return true;
    }
    if (c == '#' || c == '-' || c == '.' || c == '@' || c == '_' || (c >= '0' && c <= '9') ||
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || uc >= 0x80) {
      if (token == nullptr) token = pos;
      ++pos;
    } else if (c == ' ') {
      ++pos;
    } else if (c == '(' || c == '[') {
      if (token) name = token_text();
      return true;
    } else if (c == ')' || c == ',' || c == ';' || c == ']') {
      if (token) value = token_text();
      return true;
    } else if (c == ':' || c == '=') {
      if (!name.empty()) {
        name = "Syntax error";
        value = "Expected value after = or :";
        return false;
      }
      if (token) name = token_text();
      token = nullptr;
      ++pos;
    } else {
      name = "Syntax error";
      value = std::string("Invalid character \"") + c + "\"";
      return false;
    }
  }
  return false;
}

void skip_property_group(const char*& pos, const char* end) {
  int level = 1;
  char quote = 0;  // the quote of the run the scan is in, 0 outside one
  for (const char* p = pos; p < end; ++p) {
    if (quote != 0) {
      if (*p == quote) quote = 0;  // a doubled quote leaves and re-enters the run
    } else if (*p == '"' || *p == '\'') {
      quote = *p;
    } else if (*p == '(') {
      ++level;
    } else if (*p == ')' && --level == 0) {
      pos = p + 1;
      return;
    }
  }
}

}  // namespace qel
