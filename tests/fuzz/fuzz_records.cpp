// Feeds arbitrary bytes to the readers of record blocks, object stores and
// property texts. Every input must end in a result or one of the readers'
// exceptions: never a crash, a hang, a leak or a huge allocation.
//
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstring>
#include <exception>

#include "core/U_enhanced_collections.h"
#include "core/loadsave_base.h"
#include "core/utils_rtti_storage.h"
#include "crypto/crypto_hashes.h"
#include "rtti_test_types.h"

using namespace qel;

namespace {

void install_md5_once() {
  static const bool done = [] {
    set_record_md5_function([](std::span<const uint8_t> data) {
      std::array<uint8_t, 16> out{};
      const auto d = TMD5::Create()->hash(data);
      std::memcpy(out.data(), d.data(), 16);
      return out;
    });
    return true;
  }();
  (void)done;
}

TMemoryStream stream_of(const uint8_t* data, size_t size) {
  TMemoryStream s;
  if (size > 0) s.WriteBuffer(data, static_cast<int64_t>(size));
  s.SetPosition(0);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  install_md5_once();
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  try {
    switch (mode % 5) {
      case 0: {  // one record, flags from the selector
        TMemoryStream s = stream_of(data, size);
        TSampleRec r;
        load_record_from_stream(r, s, static_cast<uint8_t>(mode & 0x1C));
        break;
      }
      case 1: {  // an array of records
        TMemoryStream s = stream_of(data, size);
        std::vector<TInnerRec> v;
        load_record_from_stream(v, s, static_cast<uint8_t>(mode & 0x1C));
        break;
      }
      case 2: {  // a store, then restore and save it again
        TMemoryStream s = stream_of(data, size);
        TLoadSave store;
        store.LoadFromStream(s);
        THolder h;
        store.write_class("THolder", 3, &h);
        TFancyShape f;
        TShape child;
        f.Child = &child;
        store.write_class("TFancyShape", 0, &f);
        TSampleRec rec;
        store.write_record("TSampleRec", -2, &rec, type_of<TSampleRec>());
        TMemoryStream out;
        store.SaveToStream(out, sst_text);
        break;
      }
      case 3: {  // the zlib form with its magic in front
        TMemoryStream s;
        s.WriteBuffer("qel_savefile_zip", 16);
        if (size > 0) s.WriteBuffer(data, static_cast<int64_t>(size));
        s.SetPosition(0);
        TLoadSave store;
        store.LoadFromStream(s);
        break;
      }
      case 4: {  // property texts
        const char* pos = reinterpret_cast<const char*>(data);
        THolder h;
        published_properties_from_text(&h, pos, pos + size);
        pos = reinterpret_cast<const char*>(data);
        TFancyShape f;
        TShape child;
        f.Child = &child;
        published_properties_from_text(&f, pos, pos + size);
        break;
      }
    }
  } catch (const std::exception&) {
  }
  return 0;
}
