// Feeds arbitrary bytes to the playlist reader: the whole file, and the STN
// table on its own. Every input must end in a result or one of the readers'
// exceptions: never a crash, a hang or a huge allocation. A file that loads
// is saved, and what we save must load again and come out of a second round
// unchanged.
//
// The first byte selects the reader; the rest is its input.
// How to run it: tests/fuzz/CMakeLists.txt.
#include <exception>
#include <vector>

#include "bd/ds_model_bdmv_playlist.h"
#include "core/utils_streams.h"

using namespace qel;

namespace {

std::vector<uint8_t> saved(THdPlayList& playlist) {
  TMemoryStream out;
  playlist.Save(out);
  return out.Bytes();
}

void whole_file(const uint8_t* data, size_t size) {
  TMemoryStream s(std::vector<uint8_t>(data, data + size));
  THdPlayList playlist;
  if (playlist.Load(s) != EHdErrors{EHdError::hdOK}) return;
  std::vector<uint8_t> first;
  try {
    first = saved(playlist);
  } catch (const std::exception&) {
    return;  // a model that does not fit the file's fields (over-long lists)
  }
  // Our own output always loads, and a second round changes nothing more.
  try {
    TMemoryStream again(first);
    THdPlayList second;
    if (second.Load(again) != EHdErrors{EHdError::hdOK}) __builtin_trap();
    const std::vector<uint8_t> round_two = saved(second);
    TMemoryStream third_in(round_two);
    THdPlayList third;
    if (third.Load(third_in) != EHdErrors{EHdError::hdOK}) __builtin_trap();
    if (saved(third) != round_two) __builtin_trap();
  } catch (const std::exception&) {
    __builtin_trap();
  }
}

void stn_table(const uint8_t* data, size_t size) {
  TMemoryStream s(std::vector<uint8_t>(data, data + size));
  TblkSTNTable table;
  table.read(s);
  TStringList lines;
  table.ToStringList(lines, 2);
  TMemoryStream out;
  table.write(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  try {
    if (mode % 2 == 0)
      whole_file(data, size);
    else
      stn_table(data, size);
  } catch (const std::exception&) {
  }
  return 0;
}
