// Feeds arbitrary bytes to the clip-information reader: the whole file (with
// and without the entry-point tables), and the CPI block and the extension
// data on their own. Every input must end in a result or one of the readers'
// exceptions: never a crash, a hang or a huge allocation. A file that loads
// is saved, and what we save must load again and come out of a second
// round unchanged.
//
// The first byte selects the reader; the rest is its input.
// How to run it: tests/fuzz/CMakeLists.txt.
#include <exception>
#include <vector>

#include "bd/ds_model_bdmv_clipinf.h"
#include "core/utils_streams.h"

using namespace qel;

namespace {

TMemoryStream stream_of(const uint8_t* data, size_t size) {
  TMemoryStream s;
  if (size > 0) s.WriteBuffer(data, static_cast<int64_t>(size));
  s.SetPosition(0);
  return s;
}

std::vector<uint8_t> saved(THdClipInformationFile& clip) {
  TMemoryStream out;
  clip.save(out);
  return out.Bytes();
}

void whole_file(const uint8_t* data, size_t size, bool full_read) {
  TMemoryStream s = stream_of(data, size);
  THdClipInformationFile clip;
  if (clip.Load(s, full_read) != EHdError::hdOK) return;
  TStringList lines;
  clip.ToStringList(lines);
  const std::vector<uint8_t> first = saved(clip);

  // Our own output always loads, and a second round changes nothing more.
  try {
    TMemoryStream again(first);
    THdClipInformationFile second;
    if (second.Load(again, true) != EHdError::hdOK) __builtin_trap();
    const std::vector<uint8_t> round_two = saved(second);
    TMemoryStream third_in(round_two);
    THdClipInformationFile third;
    if (third.Load(third_in, true) != EHdError::hdOK) __builtin_trap();
    if (saved(third) != round_two) __builtin_trap();
  } catch (const std::exception&) {
    __builtin_trap();
  }
}

void cpi_block(const uint8_t* data, size_t size) {
  TMemoryStream s = stream_of(data, size);
  TblkCPI cpi;
  cpi.read(s, true);
  for (int i = 0; i < cpi.Count(); ++i) {
    THDEntryPointsCollection& points = cpi.GetItem(i)->EntryPointsCollection;
    if (points.Count() == 0) continue;
    (void)points.GetByPTS(points.GetItem(0)->PTSEPStart + 1000);
    (void)points.GetBySPN(points.Last()->SPNEPStart);
  }
  TMemoryStream out;
  cpi.write(out);
  cpi.PatchAddresses(out);
}

void extension_data(const uint8_t* data, size_t size) {
  TMemoryStream s = stream_of(data, size);
  TClipInfoExtensionData ext;
  ext.read(s);
  TStringList lines;
  ext.ToStringList(lines);
  TMemoryStream out;
  ext.write(out);
  ext.PatchAddresses(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  try {
    switch (mode % 4) {
      case 0:
        whole_file(data, size, true);
        break;
      case 1:
        whole_file(data, size, false);
        break;
      case 2:
        cpi_block(data, size);
        break;
      case 3:
        extension_data(data, size);
        break;
    }
  } catch (const std::exception&) {
  }
  return 0;
}
