// Feeds arbitrary bytes to the stream container's binary form
// (LoadFromStream): a record that loads must save again and load back to the
// same bytes; one that does not must leave the container invalid. Never a
// crash, a hang or an allocation beyond the bytes given.
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/rtl_stream.h"
#include "media/mm_streams.h"
#include "fuzz_require.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream in(std::span<const uint8_t>(data, size));
  Tavstream_container container;
  const bool loaded = container.LoadFromStream(in);
  require(loaded == container.valid);
  if (!loaded) return 0;
  require(container.extra().size() <= size);
  TMemoryStream out;
  require(container.SaveToStream(out));
  TMemoryStream again(out.Bytes());
  Tavstream_container copy;
  require(copy.LoadFromStream(again));
  TMemoryStream out2;
  require(copy.SaveToStream(out2));
  require(out2.Bytes() == out.Bytes());
  return 0;
}
