// Feeds arbitrary bytes to the movie-object file reader and the user-operation
// mask. Every input must end in a result or a read error: never a crash, a
// hang or a huge allocation. A file that loads is written, loaded and written
// again: the two writes must be the same bytes.
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdlib>
#include <exception>

#include "bd/ds_model_bdmv_movieobject.h"
#include "core/rtl_exceptions.h"

using namespace qel;

namespace {

std::vector<uint8_t> written(TMovieObjectBDMV& file) {
  TMemoryStream out;
  file.Save(out);
  return out.Bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream source(std::span<const uint8_t>(data, size));
  try {
    TMovieObjectBDMV file;
    if (file.Load(source) == EHdError::hdOK) {
      TStringList lines;
      file.ToStringList(lines);
      const std::vector<uint8_t> first = written(file);
      TMemoryStream again(first);
      TMovieObjectBDMV reloaded;
      if (reloaded.Load(again) != EHdError::hdOK || written(reloaded) != first) std::abort();
    }
  } catch (const EReadError&) {
  }
  source.SetPosition(0);
  try {
    TBdmvUoMask mask;
    mask.read(source);
    TStringList lines;
    mask.ToStringList(lines);
  } catch (const EReadError&) {
  }
  return 0;
}
