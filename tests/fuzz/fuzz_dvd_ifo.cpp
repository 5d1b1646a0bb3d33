// Feeds arbitrary bytes to the IFO file reader (LoadFromStream): every input
// must end in a loaded model, read failures given as comments, or one of the
// readers' exceptions; never a crash, a hang or a read outside the input.
// A valid model (IsValid: its mandatory tables are there) must write, what it
// writes must load again (unless chains shared by several pointers made it
// larger than an IFO may be), and writing that must give the same bytes.
//
// How to run it: tests/fuzz/CMakeLists.txt. Seeds: the IFO files of the
// dvdauthor fixture (tests/dvd/make_dvd_fixture.sh).
#include <cstdlib>
#include <span>
#include <vector>

#include "core/rtl_exceptions.h"
#include "core/rtl_stream.h"
#include "dvd/dvdvideo_ifo.h"

using namespace qel;

namespace {

std::vector<uint8_t> written(TIFO& ifo) {
  TMemoryStream out;
  ifo.SaveToStream(out);
  return out.Bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream stream(std::span<const uint8_t>(data, size));
  TIFO ifo;
  std::vector<uint8_t> first;
  try {
    if (!ifo.LoadFromStream(stream) || !ifo.IsValid()) return 0;
    // Writers refuse what they cannot store (a chain of another frame rate,
    // a parental table beyond its 16-bit offsets).
    first = written(ifo);
  } catch (const Exception&) {
    return 0;
  }
  if (static_cast<int64_t>(first.size()) > kIfoMaxBytes) return 0;
  TIFO back;
  TMemoryStream again(first);
  try {
    if (!back.LoadFromStream(again)) std::abort();
  } catch (const Exception&) {
    std::abort();
  }
  if (written(back) != first) std::abort();
  return 0;
}
