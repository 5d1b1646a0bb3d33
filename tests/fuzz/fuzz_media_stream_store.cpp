// Feeds arbitrary bytes to the object store and restores its "MMStream" item
// into a logical stream, as loading a project does: every container comes
// back offline through its binary form, the options, styles and flags through
// their properties. Never a crash, a hang or an allocation beyond the bytes
// given; a stream that loads captures again into an equal tree; a value a
// property refuses ends the load with its error.
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/loadsave_base.h"
#include "core/rtl_exceptions.h"
#include "core/rtl_stream.h"
#include "media/mm_streams.h"
#include "fuzz_require.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream in(std::span<const uint8_t>(data, size));
  TLoadSave store;
  try {
    if (store.LoadFromStream(in) <= 0) return 0;
  } catch (const Exception&) {
    return 0;  // a damaged store is refused with its read error
  }
  TMultimediaStream stream;
  try {
    if (!store.write_class("MMStream", 0, &stream)) return 0;
  } catch (const Exception&) {
    return 0;  // a stored value its property refuses (a style colour ...) ends the load with that error
  }
  for (Tavstream_container* c : stream.GetEnumerator()) require(c != nullptr && !c->online());
  TLoadSave again;
  again.read_class("MMStream", 0, &stream);
  require(again.same_class("MMStream", 0, &stream));
  return 0;
}
