// Run-time type descriptions for records and classes with stored properties.
// Every record type is registered once with its fields (name, offset, type),
// every class once with its published properties (name, type, getter, setter);
// enumerations and sets carry their element names. The record streams, the
// object store, the field paths and the property texts all work from these
// descriptions, so a type needs no code of its own to be saved or compared.
//
// Kind codes and sizes are those of the stored forms and are stated by the
// tables here, not taken from the C++ layout; memory access uses the C++
// layout (offsets from the member pointers, strides from sizeof).
//
// Use (at namespace qel scope):
//   QEL_ENUM(ELogKind, LK_DEBUG, LK_VERBOSE, LK_INFO);
//   struct TPoint3 { int32_t x, y, z; };
//   QEL_RECORD(TPoint3, 12) { return {QEL_F(x), QEL_F(y), QEL_F(z)}; }
//   class TBox : public TObject { QEL_CLASS(TBox, TObject) public: int32_t Width = 0; ... };
//   QEL_CLASS_PROPS(TBox) { return {QEL_P(Width), QEL_PGS(Caption, GetCaption, SetCaption)}; }
// (QEL_CLASS_PROPS goes in a .cpp file; the store keeps only writable properties.)
// Every class derived from TObject states QEL_CLASS and QEL_CLASS_PROPS, even
// with no properties of its own: a class that forgets it would report its
// parent's description (and lose its name and properties in every stored
// form), so in debug builds ClassInfo() raises std::logic_error for it.
//
// C++ type                         kind            stated size
// int8/uint8, int16/uint16, int32  tkInteger       1, 2, 4
// int64_t / uint64_t               tkInt64         8
// float / double                   tkFloat         4 / 8
// bool, enums named by QEL_ENUM     tkEnumeration   1 / sizeof the enum
// TSet<E, Bits>                     tkSet           sizeof(Bits)
// char / char16_t                   tkChar / tkWChar 1 / 2
// TShortString<N>                   tkString        N + 1
// std::string                       tkUString (QEL_F_AS with ansi_string_type() / wide_string_type()
//                                   for tkLString / tkWString)
// TVariant                          tkVariant
// std::array<T, N>, T[N]            tkArray         N x element size
// std::vector<T>                    tkDynArray
// records named by QEL_RECORD       tkRecord        as stated
// T* with T derived from TObject    tkClass (not owned)
// std::shared_ptr<T>                tkInterface (the object behind it found by cast)
// void*                             tkPointer       8
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <variant>
#include <vector>

namespace qel {

// One byte kind code per type, as stored in the record streams and the store.
enum TTypeKind : uint8_t {
  tkUnknown = 0, tkInteger = 1, tkChar = 2, tkEnumeration = 3, tkFloat = 4, tkString = 5,
  tkSet = 6, tkClass = 7, tkMethod = 8, tkWChar = 9, tkLString = 10, tkWString = 11,
  tkVariant = 12, tkArray = 13, tkRecord = 14, tkInterface = 15, tkInt64 = 16,
  tkDynArray = 17, tkUString = 18, tkClassRef = 19, tkPointer = 20, tkProcedure = 21,
  tkMRecord = 22,
};
// "tkInteger" ...; "" for codes above 22.
std::string_view type_kind_name(uint8_t kind);

struct TTypeInfo;
class TObject;
class TClassInfo;

// A variant value: held as one of these; text is UTF-8.
using TVariant = std::variant<std::monostate, bool, int64_t, double, std::string>;
std::string variant_to_text(const TVariant& value);

// A short string of at most N characters (a length byte then the characters).
template <size_t N>
struct TShortString {
  static_assert(N >= 1 && N <= 255);
  uint8_t length = 0;
  char chars[N] = {};
  // The length byte may come from stored bytes: never read beyond N.
  std::string str() const { return std::string(chars, length < N ? length : N); }
  void assign(std::string_view text) {
    length = static_cast<uint8_t>(text.size() < N ? text.size() : N);
    std::memcpy(chars, text.data(), length);
  }
  bool operator==(const TShortString& o) const { return str() == o.str(); }
};

// A set of enumeration elements: bit n stands for the element of ordinal n.
template <class E, class Bits = uint32_t>
struct TSet {
  static_assert(std::is_unsigned_v<Bits>);
  Bits bits = 0;
  bool has(E e) const { return (bits >> static_cast<unsigned>(e)) & 1u; }
  TSet& add(E e) { bits = static_cast<Bits>(bits | (Bits{1} << static_cast<unsigned>(e))); return *this; }
  TSet& remove(E e) { bits = static_cast<Bits>(bits & ~(Bits{1} << static_cast<unsigned>(e))); return *this; }
  bool operator==(const TSet&) const = default;
};

// One declared field of a record: type is null for a field without description
// (an inline byte block), which the streams treat as raw bytes up to the next field.
struct TFieldInfo {
  std::string name;
  uint32_t offset = 0;            // byte offset in the C++ record
  const TTypeInfo* type = nullptr;
};

// Copies, creates and destroys values of one C++ type through untyped pointers.
struct TTypeOps {
  void* (*create)() = nullptr;
  void (*destroy)(void*) = nullptr;
  void (*copy)(void* dst, const void* src) = nullptr;
};

// Operations of a dynamic array (std::vector) value.
struct TDynArrayOps {
  size_t (*length)(const void*) = nullptr;
  void (*set_length)(void*, size_t) = nullptr;
  void* (*data)(void*) = nullptr;
};

struct TTypeInfo {
  TTypeKind kind = tkUnknown;
  std::string name;
  int32_t size = 0;              // stated size in bytes (what streams and signatures use)
  size_t mem_size = 0;           // C++ size of the value
  bool managed = false;          // by the stored forms' rule (strings, arrays, interfaces ...)
  bool is_signed = false;        // integers and enumerations read as signed
  bool is_boolean = false;       // bool: only 0 and 1 are values
  TTypeOps ops;
  // Enumerations: element names and their ordinal values, in order.
  std::vector<std::string> enum_names;
  std::vector<int64_t> enum_values;
  // Sets: the element enumeration. Arrays: the element type.
  const TTypeInfo* element = nullptr;
  int64_t count = 0;             // static arrays: element count
  int32_t dims = 1;              // arrays: number of dimensions
  int32_t elem_size = 0;         // arrays: stated element size
  size_t mem_stride = 0;         // arrays: C++ element stride
  TDynArrayOps dyn;
  // Records: declared fields in order.
  std::vector<TFieldInfo> fields;
  // Short strings: capacity in characters.
  int32_t capacity = 0;
  // Class and interface values: the object a value refers to (may be null).
  TObject* (*object_of)(const void* storage) = nullptr;
  const TClassInfo* (*class_of)() = nullptr;  // class values: the declared class

  int ordinal_bytes() const { return size; }
  // The enumeration name of an ordinal value; empty when none.
  std::string enum_name(int64_t ordinal) const;
  // The ordinal of a name (case-insensitive); false when none.
  bool enum_value(std::string_view name, int64_t& ordinal) const;
};

// After raw bytes were copied into a value: sets every bool inside it (also in
// nested records and static arrays) to 0 or 1, as other bytes are no bool.
void normalize_value(const TTypeInfo& type, void* storage);

// Reads and writes an ordinal (integer, char, enumeration, set, int64) of the
// type's stated size at storage; signed types sign-extend.
int64_t read_ordinal(const TTypeInfo& type, const void* storage);
void write_ordinal(const TTypeInfo& type, void* storage, int64_t value);
// A float field (4 or 8 bytes) as a double.
double read_float(const TTypeInfo& type, const void* storage);
void write_float(const TTypeInfo& type, void* storage, double value);

// A value of any described type, owned, with its type.
class TValue {
 public:
  TValue() = default;
  // A default value of the type (or a copy of src).
  explicit TValue(const TTypeInfo* type, const void* src = nullptr);
  template <class T>
  static TValue From(const T& v);

  const TTypeInfo* type() const { return type_; }
  TTypeKind kind() const { return type_ ? type_->kind : tkUnknown; }
  bool empty() const { return type_ == nullptr; }
  void* data() { return data_.get(); }
  const void* data() const { return data_.get(); }
  template <class T>
  T& as() { return *static_cast<T*>(data_.get()); }
  template <class T>
  const T& as() const { return *static_cast<const T*>(data_.get()); }

 private:
  const TTypeInfo* type_ = nullptr;
  std::shared_ptr<void> data_;
};

// One published property: reads into / writes from a value of its type.
struct TPropInfo {
  std::string name;
  const TTypeInfo* type = nullptr;
  void (*get)(const TObject&, void* out, const void* ctx) = nullptr;
  void (*set)(TObject&, const void* in, const void* ctx) = nullptr;  // null: read-only
  const void* ctx = nullptr;

  bool writable() const { return set != nullptr; }
  TValue read(const TObject& obj) const;
  void write(TObject& obj, const TValue& value) const;
};

// The description of one class: its name, the C++ class it describes, its
// parent and its own published properties; all_props lists the parent's
// properties first. Each description registers itself (registered_classes).
class TClassInfo {
 public:
  // create makes a default instance; null for a class without one (abstract,
  // or no default constructor).
  TClassInfo(std::string name, const std::type_info& type, const TClassInfo* parent, std::vector<TPropInfo> own,
             std::unique_ptr<TObject> (*create)() = nullptr);
  TClassInfo(const TClassInfo&) = delete;
  TClassInfo& operator=(const TClassInfo&) = delete;
  const std::string& name() const { return name_; }
  const std::type_info& type() const { return *type_; }
  const TClassInfo* parent() const { return parent_; }
  // A new instance in its default state; null when the class has none.
  std::unique_ptr<TObject> create() const { return create_ ? create_() : nullptr; }
  const std::vector<TPropInfo>& props() const { return all_; }
  // The first property of that name (exact, or ignoring ASCII case); null when none.
  const TPropInfo* find(std::string_view name, bool ignore_case = false) const;
  bool inherits_from(const TClassInfo* other) const;

 private:
  std::string name_;
  const std::type_info* type_;
  const TClassInfo* parent_;
  std::vector<TPropInfo> all_;
  std::unique_ptr<TObject> (*create_)();
};

// Every class description made so far, in the order they were made. Classes
// named by QEL_CLASS_PROPS are made during static initialisation, so from
// main on the list holds all of them (and each template instance once used).
std::vector<const TClassInfo*> registered_classes();

// True when the object's class registered itself: its ClassInfo() describes
// the object's own C++ class, not an ancestor's.
bool class_registered(const TObject& obj);

namespace rtti_detail {
// info when it describes obj's own class; otherwise raises std::logic_error
// naming both classes.
const TClassInfo* checked_class_info(const TObject& obj, const TClassInfo* info);

template <class C>
std::unique_ptr<TObject> (*factory_of())() {
  if constexpr (std::is_default_constructible_v<C> && !std::is_abstract_v<C>) {
    return [] { return std::unique_ptr<TObject>(std::make_unique<C>()); };
  } else {
    return nullptr;
  }
}
}  // namespace rtti_detail

// Debug builds check every ClassInfo() answer against the object's own class.
#ifdef NDEBUG
#define QEL_CHECKED_CLASS_INFO(info) (info)
#else
#define QEL_CHECKED_CLASS_INFO(info) ::qel::rtti_detail::checked_class_info(*this, info)
#endif

// The root of every class that is described at run time.
class TObject {
 public:
  virtual ~TObject() = default;
  static const TClassInfo* StaticClassInfo();
  virtual const TClassInfo* ClassInfo() const { return QEL_CHECKED_CLASS_INFO(StaticClassInfo()); }
  const std::string& ClassName() const { return ClassInfo()->name(); }
};

// ---------------------------------------------------------------------------
// Describing C++ types. TTypeOf<T>::get() gives the description of T.

template <class T, class = void>
struct TTypeOf;  // undefined: the type is not described

namespace rtti_detail {

template <class T>
TTypeOps ops_for() {
  TTypeOps o;
  o.create = [] { return static_cast<void*>(new T()); };
  o.destroy = [](void* p) { delete static_cast<T*>(p); };
  o.copy = [](void* d, const void* s) { *static_cast<T*>(d) = *static_cast<const T*>(s); };
  return o;
}

template <class T>
const TTypeInfo* simple(TTypeKind kind, const char* name, int32_t size, bool managed, bool is_signed = false) {
  static const TTypeInfo* info = [&] {
    auto* t = new TTypeInfo;
    t->kind = kind;
    t->name = name;
    t->size = size;
    t->mem_size = sizeof(T);
    t->managed = managed;
    t->is_signed = is_signed;
    t->ops = ops_for<T>();
    return t;
  }();
  return info;
}

TTypeInfo* new_enum_info(const char* name, int32_t size, bool is_signed, std::string_view names_text,
                         std::vector<int64_t> values);
TTypeInfo* new_record_info(const char* name, int32_t stated_size, size_t mem_size, bool trivially_copyable,
                           std::vector<TFieldInfo> fields);
// Splits "A, B, C" into names.
std::vector<std::string> split_names(std::string_view text);

template <class T>
inline constexpr bool is_tobject_ptr = std::is_pointer_v<T> && std::is_base_of_v<TObject, std::remove_pointer_t<T>>;

template <class T>
struct is_shared_ptr : std::false_type {};
template <class T>
struct is_shared_ptr<std::shared_ptr<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

template <class T>
struct is_std_array : std::false_type {};
template <class T, size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};

template <class T>
struct member_types;
template <class C, class M>
struct member_types<M C::*> {
  using cls = C;
  using type = M;
};

// Offset of a data member, from a suitably aligned block that is never constructed.
template <auto M>
uint32_t member_offset() {
  using C = typename member_types<decltype(M)>::cls;
  alignas(C) static unsigned char block[sizeof(C)];
  const C* probe = reinterpret_cast<const C*>(block);
  return static_cast<uint32_t>(reinterpret_cast<const unsigned char*>(&(probe->*M)) - block);
}

}  // namespace rtti_detail

// Integers, floats, characters, booleans, strings, pointers.
#define QEL_RTTI_SIMPLE(T, kind, name, size, managed, sgn)                                          \
  template <>                                                                                      \
  struct TTypeOf<T> {                                                                              \
    static_assert(sizeof(T) == size || (managed));                                                 \
    static const TTypeInfo* get() { return rtti_detail::simple<T>(kind, name, size, managed, sgn); } \
  }
QEL_RTTI_SIMPLE(int8_t, tkInteger, "ShortInt", 1, false, true);
QEL_RTTI_SIMPLE(uint8_t, tkInteger, "Byte", 1, false, false);
QEL_RTTI_SIMPLE(int16_t, tkInteger, "SmallInt", 2, false, true);
QEL_RTTI_SIMPLE(uint16_t, tkInteger, "Word", 2, false, false);
QEL_RTTI_SIMPLE(int32_t, tkInteger, "Integer", 4, false, true);
QEL_RTTI_SIMPLE(uint32_t, tkInteger, "Cardinal", 4, false, false);
QEL_RTTI_SIMPLE(int64_t, tkInt64, "Int64", 8, false, true);
QEL_RTTI_SIMPLE(uint64_t, tkInt64, "UInt64", 8, false, false);
QEL_RTTI_SIMPLE(float, tkFloat, "Single", 4, false, true);
QEL_RTTI_SIMPLE(double, tkFloat, "Double", 8, false, true);
QEL_RTTI_SIMPLE(char, tkChar, "AnsiChar", 1, false, false);
QEL_RTTI_SIMPLE(char16_t, tkWChar, "Char", 2, false, false);
QEL_RTTI_SIMPLE(std::string, tkUString, "string", 8, true, false);
QEL_RTTI_SIMPLE(TVariant, tkVariant, "Variant", 16, true, false);
QEL_RTTI_SIMPLE(void*, tkPointer, "Pointer", 8, false, false);

// Other kinds over std::string: an 8-bit string (bytes, no code page) and a
// wide string (held as UTF-8 like every text).
const TTypeInfo* ansi_string_type();
const TTypeInfo* wide_string_type();

template <>
struct TTypeOf<bool> {
  static const TTypeInfo* get();
};

// Enumerations: QEL_ENUM(E, names...) lists the elements in ordinal order.
// Give the enum a fixed underlying type (enum E : uint8_t, or enum class), so
// that every stored ordinal is a value of it.
template <class E>
struct TEnumTraits;

template <class E>
struct TTypeOf<E, std::enable_if_t<std::is_enum_v<E>>> {
  static const TTypeInfo* get() { return TEnumTraits<E>::info(); }
};

#define QEL_ENUM(E, ...)                                                                             \
  template <>                                                                                        \
  struct TEnumTraits<E> {                                                                            \
    static const TTypeInfo* info() {                                                                 \
      static const TTypeInfo* t = [] {                                                               \
        using enum E;                                                                                \
        const E values[] = {__VA_ARGS__};                                                            \
        std::vector<int64_t> ordinals;                                                               \
        for (E v : values) ordinals.push_back(static_cast<int64_t>(v));                              \
        auto* i = rtti_detail::new_enum_info(#E, sizeof(E), std::is_signed_v<std::underlying_type_t<E>>, \
                                             #__VA_ARGS__, std::move(ordinals));                     \
        i->ops = rtti_detail::ops_for<E>();                                                          \
        return i;                                                                                    \
      }();                                                                                           \
      return t;                                                                                      \
    }                                                                                                \
  }

template <class E, class Bits>
struct TTypeOf<TSet<E, Bits>> {
  static const TTypeInfo* get() {
    static const TTypeInfo* t = [] {
      auto* i = new TTypeInfo(*rtti_detail::simple<TSet<E, Bits>>(tkSet, "", sizeof(Bits), false));
      i->element = TTypeOf<E>::get();
      i->name = "set of " + i->element->name;
      return i;
    }();
    return t;
  }
};

template <size_t N>
struct TTypeOf<TShortString<N>> {
  static const TTypeInfo* get() {
    static const TTypeInfo* t = [] {
      auto* i = new TTypeInfo(*rtti_detail::simple<TShortString<N>>(tkString, "ShortString", N + 1, false));
      i->capacity = static_cast<int32_t>(N);
      return i;
    }();
    return t;
  }
};

// Static arrays: std::array<T, N> or T[N].
template <class T>
struct TTypeOf<T, std::enable_if_t<rtti_detail::is_std_array<T>::value || std::is_array_v<T>>> {
  static const TTypeInfo* get() {
    using Elem = std::remove_cvref_t<decltype(std::declval<T&>()[0])>;
    static const TTypeInfo* t = [] {
      const TTypeInfo* e = TTypeOf<Elem>::get();
      auto* i = new TTypeInfo;
      i->kind = tkArray;
      i->count = static_cast<int64_t>(sizeof(T) / sizeof(Elem));
      i->element = e;
      i->elem_size = e->size;
      i->size = static_cast<int32_t>(e->size * i->count);
      i->mem_size = sizeof(T);
      i->mem_stride = sizeof(Elem);
      i->managed = e->managed;
      i->name = "array of " + e->name;
      if constexpr (std::is_array_v<T>) {
        i->ops.create = [] { return static_cast<void*>(new std::array<Elem, sizeof(T) / sizeof(Elem)>()); };
        i->ops.destroy = [](void* p) { delete static_cast<std::array<Elem, sizeof(T) / sizeof(Elem)>*>(p); };
        i->ops.copy = [](void* d, const void* s) {
          for (size_t k = 0; k < sizeof(T) / sizeof(Elem); ++k)
            static_cast<Elem*>(d)[k] = static_cast<const Elem*>(s)[k];
        };
      } else {
        i->ops = rtti_detail::ops_for<T>();
      }
      return i;
    }();
    return t;
  }
};

// Dynamic arrays: std::vector<T>.
template <class T>
struct TTypeOf<T, std::enable_if_t<rtti_detail::is_vector<T>::value && !std::is_same_v<T, std::vector<bool>>>> {
  static const TTypeInfo* get() {
    using Elem = typename T::value_type;
    static const TTypeInfo* t = [] {
      const TTypeInfo* e = TTypeOf<Elem>::get();
      auto* i = new TTypeInfo(*rtti_detail::simple<T>(tkDynArray, "", 8, true));
      i->element = e;
      i->elem_size = e->size;
      i->mem_stride = sizeof(Elem);
      i->name = "array of " + e->name;
      i->dyn.length = [](const void* p) { return static_cast<const T*>(p)->size(); };
      i->dyn.set_length = [](void* p, size_t n) { static_cast<T*>(p)->resize(n); };
      i->dyn.data = [](void* p) { return static_cast<void*>(static_cast<T*>(p)->data()); };
      return i;
    }();
    return t;
  }
};

// Objects: a raw pointer to a described class is a class value (not owned);
// a shared_ptr is an interface value (the object behind it found by cast).
template <class T>
struct TTypeOf<T, std::enable_if_t<rtti_detail::is_tobject_ptr<T>>> {
  static const TTypeInfo* get() {
    using C = std::remove_pointer_t<T>;
    static const TTypeInfo* t = [] {
      auto* i = new TTypeInfo(*rtti_detail::simple<T>(tkClass, "", 8, false));
      i->object_of = [](const void* p) -> TObject* { return *static_cast<C* const*>(p); };
      i->class_of = [] { return C::StaticClassInfo(); };
      i->name = C::StaticClassInfo()->name();
      return i;
    }();
    return t;
  }
};

template <class T>
struct TTypeOf<std::shared_ptr<T>> {
  static const TTypeInfo* get() {
    static const TTypeInfo* t = [] {
      auto* i = new TTypeInfo(*rtti_detail::simple<std::shared_ptr<T>>(tkInterface, "IInterface", 8, true));
      i->object_of = [](const void* p) -> TObject* {
        const auto& sp = *static_cast<const std::shared_ptr<T>*>(p);
        if constexpr (std::is_base_of_v<TObject, T>) {
          return sp.get();
        } else if constexpr (std::is_polymorphic_v<T>) {
          return dynamic_cast<TObject*>(sp.get());
        } else {
          return nullptr;
        }
      };
      return i;
    }();
    return t;
  }
};

// Records: QEL_RECORD(R, stated size) { return {QEL_F(a), QEL_RAW(b), ...}; }
// The stated size must equal sizeof(R) for a record without managed fields
// (its bytes are copied whole); registration fails loudly otherwise.
#define QEL_RECORD(R, stated_size) QEL_RECORD_NAMED(R, #R, stated_size)
// The same under a stored type name other than the C++ name.
#define QEL_RECORD_NAMED(R, type_name, stated_size)                                              \
  template <>                                                                                    \
  struct TTypeOf<R> {                                                                            \
    using Rec = R;                                                                               \
    static std::vector<TFieldInfo> fields();                                                     \
    static const TTypeInfo* get() {                                                              \
      static const TTypeInfo* t = [] {                                                           \
        auto* i = rtti_detail::new_record_info(type_name, stated_size, sizeof(R),                \
                                               std::is_trivially_copyable_v<R>, fields());       \
        i->ops = rtti_detail::ops_for<R>();                                                      \
        return i;                                                                                \
      }();                                                                                       \
      return t;                                                                                  \
    }                                                                                            \
  };                                                                                             \
  inline std::vector<TFieldInfo> TTypeOf<R>::fields()

// A described field, and a field without description (raw bytes).
#define QEL_F(member) \
  TFieldInfo { #member, rtti_detail::member_offset<&Rec::member>(), TTypeOf<std::remove_cvref_t<decltype(std::declval<Rec&>().member)>>::get() }
#define QEL_F_AS(member, type_info) \
  TFieldInfo { #member, rtti_detail::member_offset<&Rec::member>(), type_info }
#define QEL_RAW(member) \
  TFieldInfo { #member, rtti_detail::member_offset<&Rec::member>(), nullptr }

template <class T>
const TTypeInfo* type_of() {
  return TTypeOf<std::remove_cvref_t<T>>::get();
}

template <class T>
TValue TValue::From(const T& v) {
  return TValue(type_of<T>(), &v);
}

// ---------------------------------------------------------------------------
// Describing classes.

#define QEL_CLASS(Cls, Parent)                                                   \
 public:                                                                         \
  using inherited = Parent;                                                      \
  static const ::qel::TClassInfo* StaticClassInfo();                             \
  const ::qel::TClassInfo* ClassInfo() const override { return QEL_CHECKED_CLASS_INFO(StaticClassInfo()); }

// The description is made (and registered) during static initialisation.
#define QEL_CLASS_PROPS(Cls)                                                                   \
  struct qel_props_of_##Cls {                                                                  \
    using QelSelf = Cls;                                                                       \
    static std::vector<::qel::TPropInfo> get();                                                \
  };                                                                                           \
  const ::qel::TClassInfo* Cls::StaticClassInfo() {                                            \
    static const ::qel::TClassInfo info(#Cls, typeid(Cls), Cls::inherited::StaticClassInfo(),  \
                                        qel_props_of_##Cls::get(), ::qel::rtti_detail::factory_of<Cls>()); \
    return &info;                                                                              \
  }                                                                                            \
  [[maybe_unused]] static const ::qel::TClassInfo* const qel_registered_##Cls = Cls::StaticClassInfo(); \
  std::vector<::qel::TPropInfo> qel_props_of_##Cls::get()

namespace rtti_detail {

// A property backed by a data member.
template <auto M>
TPropInfo member_prop(std::string name, bool writable = true) {
  using C = typename member_types<decltype(M)>::cls;
  using T = typename member_types<decltype(M)>::type;
  TPropInfo p;
  p.name = std::move(name);
  p.type = type_of<T>();
  p.get = [](const TObject& o, void* out, const void*) { *static_cast<T*>(out) = static_cast<const C&>(o).*M; };
  if (writable) p.set = [](TObject& o, const void* in, const void*) { static_cast<C&>(o).*M = *static_cast<const T*>(in); };
  return p;
}

template <class G>
struct getter_traits;
template <class C, class R>
struct getter_traits<R (C::*)() const> {
  using cls = C;
  using type = std::remove_cvref_t<R>;
};

// A property read by a getter and (optionally) written by a setter.
template <auto G, auto S = nullptr>
TPropInfo method_prop(std::string name) {
  using C = typename getter_traits<decltype(G)>::cls;
  using T = typename getter_traits<decltype(G)>::type;
  TPropInfo p;
  p.name = std::move(name);
  p.type = type_of<T>();
  p.get = [](const TObject& o, void* out, const void*) { *static_cast<T*>(out) = (static_cast<const C&>(o).*G)(); };
  if constexpr (!std::is_same_v<decltype(S), std::nullptr_t>) {
    p.set = [](TObject& o, const void* in, const void*) { (static_cast<C&>(o).*S)(*static_cast<const T*>(in)); };
  }
  return p;
}

}  // namespace rtti_detail

// Inside QEL_CLASS_PROPS(Cls): a member, a read-only member, a getter/setter pair, a getter.
#define QEL_P(member) ::qel::rtti_detail::member_prop<&QelSelf::member>(#member)
#define QEL_P_RO(member) ::qel::rtti_detail::member_prop<&QelSelf::member>(#member, false)
#define QEL_PGS(name, getter, setter) ::qel::rtti_detail::method_prop<&QelSelf::getter, &QelSelf::setter>(#name)
#define QEL_PG(name, getter) ::qel::rtti_detail::method_prop<&QelSelf::getter>(#name)

// ---------------------------------------------------------------------------
// Reading the descriptions.

// The object a class or interface value refers to; null for other kinds.
TObject* object_in(const TTypeInfo& type, const void* storage);
// True when the class (or an ancestor) is a TCollection / TStringList.
class TCollection;
class TStringList;
TCollection* as_collection(TObject* obj);
TStringList* as_string_list(TObject* obj);

}  // namespace qel
