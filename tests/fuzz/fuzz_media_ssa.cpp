// Feeds arbitrary bytes to the SSA/ASS script parser as its raw text, then
// asks for everything the demuxer asks: the header, each event's packet, the
// first and last times and a seek index. The header must be a prefix of the
// text and the packet's times consistent; never a crash, a hang or an
// allocation out of proportion to the input.
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "media/subtitle_ssa.h"
#include "fuzz_require.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Tssa ssa;
  require(ssa.set_raw_buffer(std::span<const uint8_t>(data, size), 0) == static_cast<int64_t>(size));
  const std::string header = ssa.header();
  require(ssa.raw_text().compare(0, header.size(), header) == 0);
  for (int32_t i = 0; i < ssa.event_count(); ++i) {
    TSSAPacket packet;
    require(ssa.build_avpacket(i, packet));
    require(packet.duration_ms >= 0);
    require(packet.pts_ms == TSSAPacket::kNoTime || packet.pts_ms >= 0);
    double start = 0, end = 0;
    (void)ssa.build_avpacket_data(i, start, end);
  }
  const double last = ssa.last_end_time();
  require(last >= 0 && std::isfinite(last));
  (void)ssa.first_start_time();
  const int32_t index = ssa.index_of(last / 2);
  require(index >= 0 && index <= ssa.event_count());
  for (const char* text : {"0:00:01.50", "1:02:03.04"}) (void)ssa_parse_time(text);
  return 0;
}
