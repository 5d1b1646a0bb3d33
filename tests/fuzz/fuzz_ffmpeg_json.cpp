// Feeds arbitrary text to the readers of the system's JSON forms of FFmpeg
// records (stored hardware-test parameters, encoder settings): codec
// parameters with their channel layout, extradata and coded side data, and one
// packet side-data entry read into a small buffer. Every input must end in a
// result: never a write outside a buffer, a crash, a leak or a huge
// allocation. What was read is written again, to walk the writer over it.
//
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ffmpeg/ffmpeg_codecpar_json.h"
#include "ffmpeg/ffmpeg_packets.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nlohmann::ordered_json o = nlohmann::ordered_json::parse(text, nullptr, false);
  if (o.is_discarded()) return 0;

  AVFormatContext* fmt = avformat_alloc_context();
  AVStream* st = fmt ? avformat_new_stream(fmt, nullptr) : nullptr;
  if (st && codecpar_from_json(st->codecpar, st, o)) {
    nlohmann::ordered_json again;
    codecpar_to_json(st->codecpar, st, again);
    (void)again.dump();
  }
  avformat_free_context(fmt);

  // One entry with a buffer of 8 bytes, as a caller allocates it.
  AVPacketSideData entry{};
  entry.size = 8;
  entry.data = static_cast<uint8_t*>(av_mallocz(entry.size));
  side_data_from_json(entry, o);
  if (o.is_object() && o.contains("coded_side_data") && o["coded_side_data"].is_array())
    for (const auto& element : o["coded_side_data"]) side_data_from_json(entry, element);
  nlohmann::ordered_json written;
  side_data_to_json(entry, written);
  av_freep(&entry.data);
  return 0;
}
