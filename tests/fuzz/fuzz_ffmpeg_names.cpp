// Feeds arbitrary bytes to the FFmpeg layer's readers of outside data: the
// readers of stored value names and quantisation matrices, the codec-id
// look-up by name, and the format probe over a file's first bytes. Every
// input must end in a result: never a crash, a hang, a leak or a huge
// allocation.
//
// How to run it: tests/fuzz/CMakeLists.txt.
#include <string_view>

#include "core/rtl_stream.h"
#include "ffmpeg/ffmpeg_codec_ids.h"
#include "ffmpeg/ffmpeg_formats.h"
#include "ffmpeg/ffmpeg_names.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (mode % 4) {
    case 0: {  // stored enumeration texts
      field_order_from_name(text);
      color_range_from_name(text);
      color_primaries_from_name(text);
      color_trc_from_name(text);
      color_space_from_name(text);
      chroma_location_from_name(text);
      side_data_type_from_name(text);
      channel_order_from_name(text);
      ac3_truehd_mode_from_name(text);
      ffmpeg_color_trc_from_name(text, AVCOL_TRC_UNSPECIFIED);
      break;
    }
    case 1: {  // a stored quantisation matrix
      uint16_t* matrix = matrix_from_text(text);
      if (matrix) {
        matrix_to_text(matrix);
        av_free(matrix);
      }
      break;
    }
    case 2: {  // a codec name from a project or settings file
      TAVCodecDescriptor descriptor;
      ffmpeg_codec_id_dict()->find(text, descriptor);
      break;
    }
    case 3: {  // a file's first bytes, named by its last bytes' text
      TMemoryStream stream(std::span<const uint8_t>(data + 1, size - 1));
      TAVInputFormatEntry entry;
      ffmpeg_input_format_dict()->find_input_format(entry, &stream, "input.bin", 4096);
      ffmpeg_input_format_dict()->find_demuxer(text, entry);
      TAVOutputFormatEntry muxer;
      ffmpeg_output_format_dict()->find_muxer(text, muxer);
      break;
    }
  }
  return 0;
}
