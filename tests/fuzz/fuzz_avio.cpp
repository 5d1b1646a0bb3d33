// Feeds arbitrary bytes to FFmpeg's demuxers through the system's I/O context
// over a stream (what every source file goes through): opening, probing the
// streams and reading packets must end in a result or an FFmpeg error, never
// a crash, a hang or a leak of the contexts or the stream.
//
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdint>
#include <memory>

#include "core/rtl_classes.h"
#include "core/rtl_stream.h"
#include "ffmpeg/ffmpeg_stream_io.h"

extern "C" {
#include <libavutil/mem.h>
}

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    // Some of FFmpeg's demuxers allocate what a header declares (the WAV
    // reader takes a RIFF INFO chunk's size as it stands: ffprobe itself
    // spends 1.4 GB on the 200-byte reproducer kept here). That is FFmpeg's
    // own reading, the same through its file protocol; a cap on one
    // allocation turns it into FFmpeg's out-of-memory error so the fuzzer
    // goes on exploring the reading through our I/O context.
    av_max_alloc(256 << 20);
    return true;
  }();
  (void)quiet;
  if (size < 1) return 0;
  // The first byte chooses a seekable or a piped input.
  const bool not_seekable = data[0] & 1;
  auto stream = std::make_unique<TMemoryStream>(std::span<const uint8_t>(data + 1, size - 1));
  TStringList options;
  options.Add("probesize=65536");
  options.Add("analyzeduration=1000000");
  AVFormatContext* ctx = nullptr;
  if (ffmpeg_open_input(ctx, "fuzz", nullptr, std::move(stream), not_seekable, &options, nullptr, nullptr) < 0)
    return 0;
  if (avformat_find_stream_info(ctx, nullptr) >= 0) {
    AVPacket* pkt = av_packet_alloc();
    for (int i = 0; i < 256 && av_read_frame(ctx, pkt) >= 0; ++i) av_packet_unref(pkt);
    av_packet_free(&pkt);
    if (!not_seekable) avformat_seek_file(ctx, -1, INT64_MIN, 0, INT64_MAX, 0);
  }
  ffmpeg_close_input(ctx);
  return 0;
}
