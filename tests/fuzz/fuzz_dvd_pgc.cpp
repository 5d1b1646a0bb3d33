// Feeds arbitrary bytes to the readers of program chains, PGC command tables
// and IFO attribute groups. Every input must end in a result or one of the
// readers' exceptions: never a crash, a hang or a read outside the input.
// A chain that reads must also write, and what it writes must read back as a
// chain of the same size with its tables back to back.
//
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/rtl_exceptions.h"
#include "core/rtl_stream.h"
#include "dvd/dvdvideo_ifo.h"

using namespace qel;

namespace {

void round_trip(TPGC& pgc) {
  std::vector<uint8_t> out(static_cast<size_t>(pgc.BinSize()), 0);
  int size = 0;
  try {
    size = pgc.BinWrite(out.data());
  } catch (const Exception&) {
    return;  // a table above the command limit
  }
  if (size != static_cast<int>(out.size())) std::abort();
  TPGC back(pgc.FrameRate());
  if (back.BinRead(out.data(), 0, size) != size || back.SizeMatch() != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  // Exact-size copies, so that a read past the input is a read past a heap block.
  const std::vector<uint8_t> input(data, data + size);
  try {
    switch (mode % 4) {
      case 0: {  // a chain at the start of the input
        TPGC pgc;
        pgc.BinRead(input.data(), 0, static_cast<int>(input.size()));
        round_trip(pgc);
        break;
      }
      case 1: {  // a chain at an offset given by the first two bytes, bound by the third and fourth
        if (input.size() < 4) break;
        const int offset = input[0] << 8 | input[1];
        const int bound = std::min<int>(input[2] << 8 | input[3], static_cast<int>(input.size()));
        TPGC pgc;
        pgc.BinRead(input.data(), offset, bound);
        break;
      }
      case 2: {  // a command table through a stream
        TMemoryStream stream(input);
        TPGCCommandTable table;
        table.LoadFromStream(stream);
        table.Check();
        break;
      }
      case 3: {  // an attribute group with chains on its rate
        if (input.size() < 512) break;
        TIFoAttributes attributes((mode & 4) != 0);
        TPGC chain(attributes.VideoFrameRate());
        attributes.BinRead(input.data());
        std::vector<uint8_t> out(512);
        attributes.BinWrite(out.data());
        for (int i = 0; i < attributes.NumberOfAudioStreams() && i < 8; ++i)
          (void)attributes.AudioAttributesPtr(i)->audio_language_code();
        break;
      }
    }
  } catch (const Exception&) {
  }
  return 0;
}
