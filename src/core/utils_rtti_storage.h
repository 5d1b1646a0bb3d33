// Record streams: one record value, or a std::vector of records, stored as a
// self-describing "RECH" block driven by the record's type description. The
// reader checks the block against the type the caller expects (signature or
// type name, field count, optional MD5, each field's kind, name and size) and
// adapts to small size differences.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/rtl_exceptions.h"
#include "core/rtl_reflection.h"
#include "core/rtl_stream.h"

namespace qel {

QEL_DECLARE_EXCEPTION(ERecordSaverError, Exception);
QEL_DECLARE_EXCEPTION(ERecordLoaderError, Exception);

// Save flags.
constexpr uint8_t rsf_utf8 = 1;   // strings as UTF-8 (else UTF-16)
constexpr uint8_t rsf_names = 2;  // the type name instead of the signature, and every field's name
constexpr uint8_t rsf_md5 = 8;    // an MD5 of the data part
// Load flags.
constexpr uint8_t rlf_field_count = 4;  // the stored field count must equal the type's
constexpr uint8_t rlf_strict = 16;      // sizes, counts and names of nested values must match exactly

// Takes over the storage of chosen fields.
class ICustomTypeStorage {
 public:
  virtual ~ICustomTypeStorage() = default;
  virtual bool AcceptsField(const TFieldInfo& field) = 0;
  virtual void SaveField(TStream& stream, const TValue& value, const void* record, const TTypeInfo& record_type,
                         const TFieldInfo& field, bool utf8) = 0;
  virtual void LoadField(TStream& stream, TValue& value, void* record, const TTypeInfo& record_type,
                         const TFieldInfo& field) = 0;
};
using TCustomTypeStorages = std::vector<std::shared_ptr<ICustomTypeStorage>>;

// The MD5 (RFC 1321) the blocks carry. Core computes no MD5 itself: the
// digest subsystem's function is installed here at start-up. Without one,
// writing or checking a hashed block raises.
using TRecordDigestFunction = std::function<std::array<uint8_t, 16>(std::span<const uint8_t>)>;
void set_record_md5_function(TRecordDigestFunction digest);
bool has_record_md5_function();

// The 32-bit signature of a record type (lookup3 chained over its fields).
uint32_t record_signature(const TTypeInfo& record_type);

// Writes one block at the stream's position. type is a record type or a
// std::vector of records; a null value writes nothing.
void save_record_to_stream(const void* value, const TTypeInfo* type, TStream& stream, uint8_t save_flags,
                           const TCustomTypeStorages& storages = {});
// Reads one block at the stream's position into value (a vector is resized).
void load_record_from_stream(void* value, const TTypeInfo* type, TStream& stream, uint8_t load_flags,
                             const TCustomTypeStorages& storages = {});

template <class T>
void save_record_to_stream(const T& value, TStream& stream, uint8_t save_flags) {
  save_record_to_stream(&value, type_of<T>(), stream, save_flags);
}
template <class T>
void load_record_from_stream(T& value, TStream& stream, uint8_t load_flags) {
  load_record_from_stream(&value, type_of<T>(), stream, load_flags);
}

}  // namespace qel
