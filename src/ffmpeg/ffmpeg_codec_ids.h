// The codec-id dictionary: FFmpeg's codec descriptors as the loaded library
// reports them, with a few alias names, found by name or by id; and the check
// that the loaded library still gives each codec id the meaning that the
// codec-id table compiled into the program names for it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/ffmpeg_compat.h"

namespace qel {

// One profile of a codec.
struct TAVProfile {
  int32_t profile = 0;  // FFmpeg's profile number
  std::string name;
};

// One entry of the codec-id dictionary.
struct TAVCodecDescriptor {
  AVCodecID id = AV_CODEC_ID_NONE;
  int32_t id_ordinal = 0;                   // the id as a plain integer
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;  // unknown for the "none" entry
  std::string name;                         // FFmpeg's short name, as FFmpeg spells it
  std::vector<std::string> name_aliases;    // further names the entry is found under
  std::string long_name;                    // empty when FFmpeg has none
  int32_t props = 0;                        // FFmpeg's AV_CODEC_PROP_* bits
  std::vector<std::string> mime_types;
  std::vector<TAVProfile> profiles;         // in FFmpeg's order
};

// One row of a codec-id table: an id and the upper-case name of its
// enumerator without the AV_CODEC_ID_ prefix (FFmpeg's spelling where the
// codec's name differs from the enumerator by more than underscores).
struct TAVCodecIDRow {
  int64_t id;
  const char* name;
};

// The table compiled into the program, generated from the codec_id.h the
// build used: one row per enumerator and alias, in ascending order of value.
std::span<const TAVCodecIDRow> compiled_codec_id_table();

class IFFmpegAVCodecIDDict {
 public:
  virtual ~IFFmpegAVCodecIDDict() = default;
  // FFmpeg's descriptors plus the dictionary's own "none" entry.
  virtual int32_t count() = 0;
  // The entries in dictionary order ("none" first, then FFmpeg's order).
  virtual std::vector<TAVCodecDescriptor> codecs() = 0;
  // Rebuilds the entries from the loaded library.
  virtual void init() = 0;
  // By name or alias, letter case and blanks ignored, with or without the
  // "AV_CODEC_ID_" prefix; the first entry that matches. False and a cleared
  // descriptor when none does.
  virtual bool find(std::string_view name, TAVCodecDescriptor& descriptor) = 0;
  virtual bool find(AVCodecID id, TAVCodecDescriptor& descriptor) = 0;
  // Compares the compiled-in table with the entries. False when an id the
  // library knows carries another name; wrong then holds that entry with its
  // long_name replaced by the expected name. Ids the library does not know are
  // listed in wrong too (id and expected name as long_name) but do not fail.
  virtual bool AVCodecID_check_sync(std::vector<TAVCodecDescriptor>& wrong) = 0;
  // The same check against another table.
  virtual bool AVCodecID_check_sync(std::span<const TAVCodecIDRow> table, std::vector<TAVCodecDescriptor>& wrong) = 0;
};
using IFFmpegAVCodecIDDictRef = std::shared_ptr<IFFmpegAVCodecIDDict>;

// The process-wide dictionary, built on the first call. The first call must
// come from one thread (start-up); afterwards it is only read.
IFFmpegAVCodecIDDictRef ffmpeg_codec_id_dict();

}  // namespace qel
