// What the fuzz targets over the object store share: the store read from the
// bytes given, an item restored into an object, and the round trip a loaded
// object must pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/loadsave_base.h"
#include "core/rtl_exceptions.h"
#include "core/rtl_stream.h"
#include "fuzz_require.h"

namespace qel::fuzz {

// False when the bytes are no store (a damaged one is refused with its read
// error).
inline bool load_store(const uint8_t* data, size_t size, TLoadSave& store) {
  TMemoryStream in(std::span<const uint8_t>(data, size));
  try {
    return store.LoadFromStream(in) > 0;
  } catch (const Exception&) {
    return false;
  }
}

// The store's item restored into the object; false when it has none or a
// stored value its property refuses ended the load with that error.
inline bool restore_item(TLoadSave& store, std::string_view name, TObject* object) {
  try {
    return store.write_class(name, 0, object);
  } catch (const Exception&) {
    return false;
  }
}

// Item names and ids are the object's own once loaded: what it captures
// loads into the copy, which captures the same.
inline void require_round_trip(std::string_view name, TObject* object, TObject* copy) {
  TLoadSave again;
  again.read_class(name, 0, object);
  require(again.write_class(name, 0, copy));
  require(again.same_class(name, 0, copy));
}

}  // namespace qel::fuzz
