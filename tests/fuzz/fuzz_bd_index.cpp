// Feeds arbitrary bytes to the index file reader (indexes, objects of every
// type, the extension data with its "IDEX" blocks). Every input must end in a
// result or a read error: never a crash, a hang or a huge allocation. An index
// that loads and can be written is loaded and written again: the two writes
// must be the same bytes.
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdlib>
#include <exception>

#include "bd/ds_model_bdmv_index.h"
#include "core/rtl_exceptions.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream source(std::span<const uint8_t>(data, size));
  try {
    THdIndex index;
    if (index.Load(source) != EHdError::hdOK) return 0;
    TStringList lines;
    index.ToStringList(lines);
    TMemoryStream first;
    if (index.Save(first) != EHdError::hdOK) return 0;
    THdIndex reloaded;
    TMemoryStream again(first.Bytes());
    TMemoryStream second;
    if (reloaded.Load(again) != EHdError::hdOK || reloaded.Save(second) != EHdError::hdOK ||
        second.Bytes() != first.Bytes())
      std::abort();
  } catch (const EReadError&) {
  }
  return 0;
}
