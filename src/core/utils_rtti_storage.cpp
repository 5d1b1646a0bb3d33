#include "core/utils_rtti_storage.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "core/hash_lookup3.h"
#include "core/utf_convert.h"
#include "core/utils_bytes.h"
#include "core/utils_streams.h"
#include "platform/ascii_case.h"

namespace qel {

namespace {

std::mutex g_md5_lock;
TRecordDigestFunction g_md5;

TRecordDigestFunction md5_function() {
  std::lock_guard lock(g_md5_lock);
  return g_md5;
}

// Element counts of arrays whose elements may take no bytes at all are held
// below this, so that a damaged count cannot ask for a huge allocation.
constexpr uint64_t kMaxEmptyElements = 1u << 16;

bool is_string_kind(uint8_t k) { return k == tkLString || k == tkWString || k == tkUString; }

// Byte span of a field: up to the next declared field, the last one up to the record's end.
size_t field_span(const TTypeInfo& rec, size_t index) {
  const size_t end = index + 1 < rec.fields.size() ? rec.fields[index + 1].offset : rec.mem_size;
  const size_t off = rec.fields[index].offset;
  return end > off ? end - off : 0;
}

// ---------------------------------------------------------------------------
// Writing

struct Writer {
  TStream& s;
  uint8_t flags;
  const TCustomTypeStorages& storages;

  bool utf8() const { return flags & rsf_utf8; }
  bool names() const { return flags & rsf_names; }

  void byte(uint8_t b) { TStreamHelper::write_byte_value(s, b); }
  void bytes(const void* p, size_t n) {
    if (n > 0) TStreamHelper::write_buffer(s, p, static_cast<int64_t>(n));
  }
  void svint(int64_t v) { TStreamHelper::write_vint_signed(s, v); }
  void uvint(int64_t v) { TStreamHelper::write_vint(s, v); }

  // Format byte, length in code units, the units.
  void stored_string(std::string_view text) {
    if (utf8()) {
      byte(1);
      svint(static_cast<int64_t>(text.size()));
      bytes(text.data(), text.size());
    } else {
      byte(2);
      list_unit_string(text);
    }
  }
  // One string of a list: length and units in the list's format.
  void list_unit_string(std::string_view text) {
    if (utf8()) {
      svint(static_cast<int64_t>(text.size()));
      bytes(text.data(), text.size());
      return;
    }
    const std::string le = utf8_to_utf16le(text);
    svint(static_cast<int64_t>(le.size() / 2));
    bytes(le.data(), le.size());
  }

  void raw_sized(const void* p, size_t n) {
    svint(static_cast<int64_t>(n));
    bytes(p, n);
  }

  void descriptor(const TTypeInfo& elem, int32_t dims, int64_t elem_size, int64_t count) {
    byte(static_cast<uint8_t>(elem.kind | (elem.managed ? 0x80 : 0)));
    byte(static_cast<uint8_t>(dims));
    svint(elem_size);
    uvint(count);
  }

  void managed_body(const TTypeInfo& rec, const uint8_t* base) {
    for (size_t i = 0; i < rec.fields.size(); ++i) {
      const TFieldInfo& f = rec.fields[i];
      const uint8_t* p = base + f.offset;
      if (f.type != nullptr) {
        bool custom = false;
        for (const auto& st : storages) {
          if (st && st->AcceptsField(f)) {
            byte(static_cast<uint8_t>(f.type->kind | 0x80));
            if (names()) stored_string(f.name);
            TValue v(f.type, p);
            st->SaveField(s, v, base, rec, f, utf8());
            custom = true;
            break;
          }
        }
        if (custom) continue;
        byte(f.type->kind);
        if (names()) stored_string(f.name);
        value(*f.type, p);
      } else {
        byte(tkUnknown);
        if (names()) stored_string(f.name);
        raw_sized(p, field_span(rec, i));
      }
    }
  }

  void record_body(const TTypeInfo& rec, const uint8_t* base) {
    if (rec.managed) {
      managed_body(rec, base);
    } else {
      raw_sized(base, rec.mem_size);
    }
  }

  void value(const TTypeInfo& t, const uint8_t* p) {
    switch (t.kind) {
      case tkInteger: case tkChar: case tkEnumeration: case tkFloat: case tkSet: case tkWChar: case tkInt64:
        raw_sized(p, static_cast<size_t>(t.size));
        break;
      case tkString: {
        uint8_t n = std::min<uint8_t>(p[0], static_cast<uint8_t>(t.capacity));
        byte(n);
        bytes(p + 1, n);
        break;
      }
      case tkLString: {
        const auto& str = *reinterpret_cast<const std::string*>(p);
        raw_sized(str.data(), str.size());
        break;
      }
      case tkWString: case tkUString:
        stored_string(*reinterpret_cast<const std::string*>(p));
        break;
      case tkVariant:
        stored_string(variant_to_text(*reinterpret_cast<const TVariant*>(p)));
        break;
      case tkRecord:
        byte(t.managed ? 1 : 0);
        if (t.managed) {
          int64_t slot;
          TStreamHelper::reserve_length32(s, slot);
          if (names()) stored_string(t.name);
          svint(static_cast<int64_t>(t.fields.size()));
          managed_body(t, p);
          TStreamHelper::patch_length32(s, slot);
        } else {
          raw_sized(p, t.mem_size);
        }
        break;
      case tkArray: {
        if (t.dims > 1) throw ERecordSaverError("Static array with dimensions > 1 are not supported");
        int64_t slot;
        TStreamHelper::reserve_length32(s, slot);
        const int64_t elem_size = t.count > 0 ? t.size / t.count : 0;
        descriptor(*t.element, 1, elem_size, t.count);
        elements(*t.element, p, static_cast<size_t>(t.count), t.mem_stride, false);
        TStreamHelper::patch_length32(s, slot);
        break;
      }
      case tkDynArray: {
        if (t.dims > 1) throw ERecordSaverError("Dynamic array with dimensions > 1 are not supported");
        int64_t slot;
        TStreamHelper::reserve_length32(s, slot);
        const size_t n = t.dyn.length(p);
        descriptor(*t.element, 1, t.elem_size, static_cast<int64_t>(n));
        const uint8_t* data = n > 0 ? static_cast<const uint8_t*>(t.dyn.data(const_cast<uint8_t*>(p))) : nullptr;
        elements(*t.element, data, n, t.mem_stride, true);
        TStreamHelper::patch_length32(s, slot);
        break;
      }
      default:
        break;  // class, method, interface, class reference, pointer, procedure: tag and name only
    }
  }

  void elements(const TTypeInfo& e, const uint8_t* data, size_t n, size_t stride, bool dynamic) {
    if (!e.managed) {
      bytes(data, n * stride);
      return;
    }
    if (e.kind == tkLString) {
      if (n == 0) return;
      byte(1);
      for (size_t i = 0; i < n; ++i) {
        const auto& str = *reinterpret_cast<const std::string*>(data + i * stride);
        raw_sized(str.data(), str.size());
      }
    } else if (e.kind == tkWString || e.kind == tkUString) {
      if (n == 0) return;
      byte(utf8() ? 1 : 2);
      for (size_t i = 0; i < n; ++i) list_unit_string(*reinterpret_cast<const std::string*>(data + i * stride));
    } else if (e.kind == tkRecord) {
      if (names()) stored_string(e.name);
      svint(static_cast<int64_t>(e.fields.size()));
      for (size_t i = 0; i < n; ++i) managed_body(e, data + i * stride);
    } else {
      throw ERecordSaverError(std::string(type_kind_name(e.kind)) +
                              (dynamic ? ": Dynamic array with this managed type is not supported "
                                       : ": Static array with this managed type is not supported"));
    }
  }
};

// ---------------------------------------------------------------------------
// Reading

struct Reader {
  TStream& s;
  uint8_t flags;
  const TCustomTypeStorages& storages;
  int64_t limit = 0;  // end of the data part: nothing is read beyond it

  bool names() const { return flags & rsf_names; }
  bool strict() const { return flags & rlf_strict; }

  int64_t remaining() { return limit - s.GetPosition(); }
  void need(uint64_t n) {
    const int64_t r = remaining();
    if (r < 0 || n > static_cast<uint64_t>(r)) throw ERecordLoaderError("Incomplete save data");
  }
  uint8_t byte() {
    need(1);
    return TStreamHelper::read_byte(s);
  }
  void bytes(void* p, size_t n) {
    need(n);
    if (n > 0) TStreamHelper::read_buffer(s, p, static_cast<int64_t>(n));
  }
  void skip(uint64_t n) {
    need(n);
    if (n > 0) s.Seek(static_cast<int64_t>(n), TSeekOrigin::soCurrent);
  }
  // A vint that must lie wholly inside the data part.
  uint64_t vint() {
    uint8_t buffer[kVintMaxBytes];
    buffer[0] = byte();
    const int length = vint_length(buffer);
    if (length > 1) bytes(buffer + 1, static_cast<size_t>(length - 1));
    int used = 0;
    return vint_decode(buffer, used);
  }
  uint32_t size_vint() { return static_cast<uint32_t>(vint()); }
  uint64_t count_vint() { return vint(); }

  std::string units(uint8_t format, uint32_t n) {
    if (format == 1) {
      need(n);
      std::string out(n, '\0');
      bytes(out.data(), n);
      return out;
    }
    need(uint64_t{n} * 2);
    std::string raw(size_t{n} * 2, '\0');
    bytes(raw.data(), raw.size());
    std::u16string wide(n, u'\0');
    for (size_t i = 0; i < n; ++i)
      wide[i] = static_cast<char16_t>(static_cast<uint8_t>(raw[2 * i]) | (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
    return utf16_to_utf8(wide);
  }

  std::string stored_string() {
    const uint8_t format = byte();
    if (format != 1 && format != 2) throw ERecordLoaderError("Unknown string character format");
    return units(format, size_vint());
  }

  // Stored size s against field size f.
  void adapt(uint8_t* p, size_t f) {
    const uint32_t stored = size_vint();
    if (strict() && stored != f) throw ERecordLoaderError("Record size doesn't match");
    need(stored);
    if (stored >= f) {
      bytes(p, f);
      skip(stored - f);
    } else {
      bytes(p, stored);
      std::memset(p + stored, 0, f - stored);
    }
  }

  void managed_body(const TTypeInfo& rec, uint8_t* base, uint64_t entries) {
    const size_t nf = rec.fields.size();
    std::vector<bool> done(nf, false);
    size_t last = nf;  // none yet
    size_t next = 0;
    for (uint64_t e = 0; e < entries; ++e) {
      const uint8_t tag = byte();
      const uint8_t kind = tag & 0x7F;
      const bool custom = tag & 0x80;
      size_t idx = nf;
      if (names()) {
        const std::string name = stored_string();
        for (size_t k = 0; k < nf; ++k) {
          const size_t i = (last == nf ? k : (last + 1 + k) % nf);
          if (!done[i] && ascii_equal_ci(rec.fields[i].name, name)) {
            idx = i;
            break;
          }
        }
      } else if (next < nf) {
        idx = next++;
      }
      if (idx == nf) {
        if (strict() || custom) throw ERecordLoaderError("A Field is missing");
        skip_value(kind);
        continue;
      }
      const TFieldInfo& f = rec.fields[idx];
      const uint8_t field_kind = f.type ? f.type->kind : tkUnknown;
      if (kind != field_kind || (kind == tkUnknown && f.type != nullptr))
        throw ERecordLoaderError("field type kind doesn't match");
      done[idx] = true;
      last = idx;
      uint8_t* p = base + f.offset;
      if (custom) {
        for (const auto& st : storages) {
          if (st && st->AcceptsField(f)) {
            TValue v(f.type, p);
            st->LoadField(s, v, base, rec, f);
            if (!v.empty()) f.type->ops.copy(p, v.data());
            break;
          }
        }
        continue;
      }
      if (f.type == nullptr) {
        adapt(p, field_span(rec, idx));
      } else {
        value(*f.type, p);
      }
    }
  }

  void skip_value(uint8_t kind) {
    switch (kind) {
      case tkUnknown: case tkInteger: case tkChar: case tkEnumeration: case tkFloat: case tkSet: case tkWChar:
      case tkInt64: case tkLString:
        skip(size_vint());
        break;
      case tkString:
        skip(byte());
        break;
      case tkWString: case tkUString: case tkVariant:
        stored_string();
        break;
      case tkArray: case tkDynArray:
        skip_slot();
        break;
      case tkRecord:
        if (byte() != 0) {
          skip_slot();
        } else {
          skip(size_vint());
        }
        break;
      default:
        break;
    }
  }

  int64_t read_slot() {
    need(4);
    int64_t end;
    TStreamHelper::read_length32_end(s, end);
    if (end > limit) throw ERecordLoaderError("Incomplete save data");
    return end;
  }
  void skip_slot() { s.Seek(read_slot(), TSeekOrigin::soBeginning); }

  void value(const TTypeInfo& t, uint8_t* p) {
    switch (t.kind) {
      case tkInteger: case tkChar: case tkEnumeration: case tkFloat: case tkSet: case tkWChar: case tkInt64:
        adapt(p, static_cast<size_t>(t.size));
        normalize_value(t, p);
        break;
      case tkString: {
        const uint8_t n = byte();
        const uint8_t keep = std::min<uint8_t>(n, static_cast<uint8_t>(t.capacity));
        bytes(p + 1, keep);
        skip(n - keep);
        p[0] = keep;
        break;
      }
      case tkLString: {
        const uint32_t n = size_vint();
        need(n);
        auto& str = *reinterpret_cast<std::string*>(p);
        str.assign(n, '\0');
        bytes(str.data(), n);
        break;
      }
      case tkWString: case tkUString:
        *reinterpret_cast<std::string*>(p) = stored_string();
        break;
      case tkVariant:
        *reinterpret_cast<TVariant*>(p) = stored_string();
        break;
      case tkRecord:
        nested_record(t, p);
        break;
      case tkArray:
        array(t, p, false);
        break;
      case tkDynArray:
        array(t, p, true);
        break;
      default:
        break;
    }
  }

  void nested_record(const TTypeInfo& t, uint8_t* p) {
    const bool managed = byte() != 0;
    if (managed != t.managed) throw ERecordLoaderError("Record management mismatch");
    if (!managed) {
      adapt(p, t.mem_size);
      normalize_value(t, p);
      return;
    }
    const int64_t end = read_slot();
    const int64_t outer = limit;
    limit = end;
    if (names()) {
      const std::string name = stored_string();
      if (strict() && !ascii_equal_ci(name, t.name)) throw ERecordLoaderError("Record name mismatch");
    }
    const uint32_t count = size_vint();
    if (strict() && count != t.fields.size()) throw ERecordLoaderError("Number of subfields mismatch");
    managed_body(t, p, count);
    limit = outer;
    if (TStreamHelper::seek_if_needed(s, end) && strict()) throw ERecordLoaderError("Record data size mismatch");
  }

  void array(const TTypeInfo& t, uint8_t* p, bool dynamic) {
    const int64_t end = read_slot();
    const int64_t outer = limit;
    limit = end;
    const TTypeInfo& e = *t.element;
    const uint8_t ek = byte();
    const uint8_t dims = byte();
    const uint32_t stored_elem_size = size_vint();
    const uint64_t stored_count = count_vint();
    const char* which = dynamic ? "Dynamic array" : "Static array";
    if ((ek & 0x7F) != e.kind) throw ERecordSaverError(std::string(which) + " item type mismatch");
    if (((ek & 0x80) != 0) != e.managed) throw ERecordSaverError(std::string(which) + " item management mismatch");
    if (dims != t.dims) throw ERecordSaverError(std::string(which) + " number of dimensions mismatch");
    if (strict()) {
      if (!dynamic && (stored_count != static_cast<uint64_t>(t.count) ||
                       stored_elem_size != static_cast<uint32_t>(t.elem_size)))
        throw ERecordSaverError("Static array item size mismatch");
      if (dynamic && stored_elem_size != static_cast<uint32_t>(t.elem_size))
        throw ERecordSaverError("Dynamic array item size mismatch");
    }
    check_count(e, stored_count, stored_elem_size);
    size_t n;
    uint8_t* data;
    if (dynamic) {
      t.dyn.set_length(p, static_cast<size_t>(stored_count));
      n = static_cast<size_t>(stored_count);
      data = n > 0 ? static_cast<uint8_t*>(t.dyn.data(p)) : nullptr;
    } else {
      n = static_cast<size_t>(std::min<uint64_t>(stored_count, static_cast<uint64_t>(t.count)));
      data = p;
    }
    elements(t, e, data, n, stored_count, stored_elem_size);
    limit = outer;
    if (TStreamHelper::seek_if_needed(s, end) && strict()) throw ERecordSaverError("data read size mismatch");
  }

  // A count can never exceed the bytes left, unless its elements may take none.
  void check_count(const TTypeInfo& e, uint64_t count, uint32_t stored_elem_size) {
    const bool may_be_empty = e.kind == tkRecord && e.managed;
    const int64_t r = std::max<int64_t>(remaining(), 0);
    if (!e.managed && stored_elem_size > 0) {
      if (count > static_cast<uint64_t>(r) / stored_elem_size) throw ERecordLoaderError("Incomplete save data");
    } else if (count > static_cast<uint64_t>(r) &&
               !(may_be_empty && count <= kMaxEmptyElements)) {
      throw ERecordLoaderError("Incomplete save data");
    }
  }

  void elements(const TTypeInfo& t, const TTypeInfo& e, uint8_t* data, size_t n, uint64_t stored_count,
                uint32_t stored_elem_size) {
    if (!e.managed) {
      const uint64_t stored_bytes = stored_count * stored_elem_size;
      const uint64_t room = uint64_t{n} * t.mem_stride;
      bytes(data, static_cast<size_t>(std::min(stored_bytes, room)));
      for (size_t i = 0; i < n; ++i) normalize_value(e, data + i * t.mem_stride);
      return;
    }
    if (stored_count == 0) return;
    if (is_string_kind(e.kind)) {
      const uint8_t format = byte();
      if ((e.kind == tkLString && format != 1) || (format != 1 && format != 2))
        throw ERecordLoaderError("Invalid character type in stored string");
      for (size_t i = 0; i < n; ++i) *reinterpret_cast<std::string*>(data + i * t.mem_stride) = units(format, size_vint());
    } else if (e.kind == tkRecord) {
      if (names()) {
        const std::string name = stored_string();
        if (strict() && !ascii_equal_ci(name, e.name)) throw ERecordSaverError("Name of record item mismatch");
      }
      const uint32_t count = size_vint();
      for (size_t i = 0; i < n; ++i) managed_body(e, data + i * t.mem_stride, count);
    }
  }
};

std::array<uint8_t, 16> md5_of(std::span<const uint8_t> data, bool saving) {
  TRecordDigestFunction f = md5_function();
  if (!f) {
    if (saving) throw ERecordSaverError("No MD5 function installed");
    throw ERecordLoaderError("No MD5 function installed");
  }
  return f(data);
}

const TTypeInfo* block_record_type(const TTypeInfo* type) {
  if (type == nullptr) return nullptr;
  if (type->kind == tkRecord) return type;
  if (type->kind == tkDynArray && type->element != nullptr && type->element->kind == tkRecord) return type->element;
  return nullptr;
}

}  // namespace

void set_record_md5_function(TRecordDigestFunction digest) {
  std::lock_guard lock(g_md5_lock);
  g_md5 = std::move(digest);
}

bool has_record_md5_function() { return static_cast<bool>(md5_function()); }

uint32_t record_signature(const TTypeInfo& rec) {
  uint8_t entry[10] = {};
  auto put = [&](uint8_t kind, uint8_t elem_kind, int32_t size, int32_t count) {
    entry[0] = kind;
    entry[1] = elem_kind;
    for (int i = 0; i < 4; ++i) entry[2 + i] = static_cast<uint8_t>(static_cast<uint32_t>(size) >> (8 * i));
    for (int i = 0; i < 4; ++i) entry[6 + i] = static_cast<uint8_t>(static_cast<uint32_t>(count) >> (8 * i));
  };
  put(tkRecord, 0, 0, static_cast<int32_t>(rec.fields.size()));
  uint32_t h = hashlittle(entry, 10, 0);
  for (const TFieldInfo& f : rec.fields) {
    if (f.type == nullptr) {
      // Only the size changes: kind, element kind and count stay those of the previous entry.
      const int32_t size = -static_cast<int32_t>(f.offset);
      for (int i = 0; i < 4; ++i) entry[2 + i] = static_cast<uint8_t>(static_cast<uint32_t>(size) >> (8 * i));
    } else {
      const TTypeInfo& t = *f.type;
      uint8_t ek = 0;
      int32_t count = 0;
      if (t.kind == tkArray) {
        ek = t.element->kind;
        count = static_cast<int32_t>(t.count);
      } else if (t.kind == tkDynArray) {
        ek = t.element->kind;
      }
      put(t.kind, ek, t.managed ? 0 : t.size, count);
    }
    h = hashlittle(entry, 10, h);
  }
  return h;
}

void save_record_to_stream(const void* value, const TTypeInfo* type, TStream& stream, uint8_t save_flags,
                           const TCustomTypeStorages& storages) {
  if (value == nullptr) return;
  if (type == nullptr) throw ERecordSaverError("No RTTI type");
  if (type->kind == tkDynArray && type->element != nullptr && type->element->kind != tkRecord) return;
  const TTypeInfo* rec = block_record_type(type);
  if (rec == nullptr) throw ERecordSaverError("Unsupported type");
  const bool md5 = save_flags & rsf_md5;
  if (md5 && !has_record_md5_function()) throw ERecordSaverError("No MD5 function installed");

  Writer w{stream, save_flags, storages};
  const uint8_t header[8] = {'R', 'E', 'C', 'H', static_cast<uint8_t>(rec->fields.size() & 0xFF),
                             static_cast<uint8_t>(rec->fields.size() >> 8),
                             static_cast<uint8_t>((save_flags & rsf_names) ? 2 : 1), static_cast<uint8_t>(md5 ? 1 : 0)};
  w.bytes(header, 8);
  if (save_flags & rsf_names) {
    w.stored_string(rec->name);
  } else {
    const uint32_t sig = record_signature(*rec);
    const uint8_t be[4] = {static_cast<uint8_t>(sig >> 24), static_cast<uint8_t>(sig >> 16),
                           static_cast<uint8_t>(sig >> 8), static_cast<uint8_t>(sig)};
    w.bytes(be, 4);
  }
  int64_t digest_at = 0;
  if (md5) {
    digest_at = stream.GetPosition();
    TStreamHelper::write_zeros(stream, 16);
  }
  int64_t slot;
  TStreamHelper::reserve_length32(stream, slot);
  const auto* base = static_cast<const uint8_t*>(value);
  if (type->kind == tkRecord) {
    w.record_body(*rec, base);
  } else {
    const size_t n = type->dyn.length(value);
    w.descriptor(*rec, 1, type->elem_size, static_cast<int64_t>(n));
    const auto* data = n > 0 ? static_cast<const uint8_t*>(type->dyn.data(const_cast<void*>(value))) : nullptr;
    for (size_t i = 0; i < n; ++i) w.record_body(*rec, data + i * type->mem_stride);
  }
  TStreamHelper::patch_length32(stream, slot);
  if (md5) {
    const int64_t end = stream.GetPosition();
    std::vector<uint8_t> data(static_cast<size_t>(end - slot));
    stream.Seek(slot, TSeekOrigin::soBeginning);
    TStreamHelper::read_buffer(stream, data.data(), static_cast<int64_t>(data.size()));
    const auto digest = md5_of(data, true);
    stream.Seek(digest_at, TSeekOrigin::soBeginning);
    w.bytes(digest.data(), 16);
    stream.Seek(end, TSeekOrigin::soBeginning);
  }
}

void load_record_from_stream(void* value, const TTypeInfo* type, TStream& stream, uint8_t load_flags,
                             const TCustomTypeStorages& storages) {
  const TTypeInfo* rec = block_record_type(type);
  if (value == nullptr || rec == nullptr) return;

  Reader r{stream, load_flags, storages};
  r.limit = stream.GetSize();
  uint8_t header[8];
  r.bytes(header, 8);
  if (std::memcmp(header, "RECH", 4) != 0) throw ERecordLoaderError("signature doesn't match");
  if (header[6] == 1) {
    r.flags &= static_cast<uint8_t>(~rsf_names);
  } else if (header[6] == 2) {
    r.flags |= rsf_names;
  } else {
    throw ERecordLoaderError("Unhandled storage type");
  }
  const uint16_t stored_fields = static_cast<uint16_t>(header[4] | (header[5] << 8));
  if (r.names()) {
    if (!ascii_equal_ci(r.stored_string(), rec->name)) throw ERecordLoaderError("record type name doesn't match");
  } else {
    const uint32_t sig = record_signature(*rec);
    const uint8_t be[4] = {static_cast<uint8_t>(sig >> 24), static_cast<uint8_t>(sig >> 16),
                           static_cast<uint8_t>(sig >> 8), static_cast<uint8_t>(sig)};
    if (r.remaining() < 4 || !stream_compare_bytes(stream, be, false))
      throw ERecordLoaderError("record signature doesn't match");
  }
  if ((load_flags & rlf_field_count) && stored_fields != rec->fields.size())
    throw ERecordLoaderError("Number of fields doesnn't match");

  int64_t data_end = 0;
  if (header[7] == 1) {
    uint8_t digest[16];
    r.bytes(digest, 16);
    data_end = r.read_slot();
    const int64_t start = stream.GetPosition();
    std::vector<uint8_t> data(static_cast<size_t>(data_end - start));
    r.bytes(data.data(), data.size());
    stream.Seek(start, TSeekOrigin::soBeginning);
    const auto computed = md5_of(data, false);
    if (std::memcmp(computed.data(), digest, 16) != 0) throw ERecordLoaderError("Hash of data doesn't match");
  } else if (header[7] == 0) {
    data_end = r.read_slot();
  } else {
    throw ERecordLoaderError("Unknown has type");
  }
  r.limit = data_end;

  auto* base = static_cast<uint8_t*>(value);
  if (type->kind == tkRecord) {
    if (rec->managed) {
      r.managed_body(*rec, base, stored_fields);
    } else {
      r.adapt(base, rec->mem_size);
      normalize_value(*rec, base);
    }
    stream.Seek(data_end, TSeekOrigin::soBeginning);
    return;
  }
  r.byte();  // element kind, dimensions and element size are not compared at this level
  r.byte();
  const uint32_t stored_elem_size = r.size_vint();
  const uint64_t count = r.count_vint();
  r.check_count(*rec, count, stored_elem_size);
  type->dyn.set_length(value, static_cast<size_t>(count));
  auto* data = count > 0 ? static_cast<uint8_t*>(type->dyn.data(value)) : nullptr;
  for (uint64_t i = 0; i < count; ++i) {
    if (rec->managed) {
      r.managed_body(*rec, data + i * type->mem_stride, stored_fields);
    } else {
      r.adapt(data + i * type->mem_stride, rec->mem_size);
      normalize_value(*rec, data + i * type->mem_stride);
    }
  }
}

}  // namespace qel
