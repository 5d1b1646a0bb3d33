// The container-format dictionaries: every format the system can read
// (demuxers) or write (muxers), FFmpeg's and the system's own, one entry per
// short name, found by name (letter case ignored), by file extension, or, for
// input, by probing a file's first bytes and its extension. A format of the
// system's own replaces FFmpeg's of the same name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/rtl_stream.h"
#include "ffmpeg/ffmpeg_compat.h"

namespace qel {

// A content probe: a score from 1 to 100 when the data looks like the format
// (100: certain), 0 or less when it does not.
using TReadProbe = int (*)(const AVProbeData*);

// A container format of the system's own. The dictionaries read its names,
// extensions and content probe; the unit that defines a format derives from
// it and adds how the format is read or written. Registered formats live as
// long as the process.
class TQelInputFormat {
 public:
  // names and extensions are comma-separated lists; read_probe may be null.
  TQelInputFormat(std::string names, std::string extensions, TReadProbe read_probe)
      : names_(std::move(names)), extensions_(std::move(extensions)), read_probe_(read_probe) {}
  virtual ~TQelInputFormat() = default;

  const std::string& names() const { return names_; }
  const std::string& extensions() const { return extensions_; }
  TReadProbe read_probe() const { return read_probe_; }

 private:
  std::string names_;
  std::string extensions_;
  TReadProbe read_probe_;
};

class TQelOutputFormat {
 public:
  TQelOutputFormat(std::string names, std::string extensions)
      : names_(std::move(names)), extensions_(std::move(extensions)) {}
  virtual ~TQelOutputFormat() = default;

  const std::string& names() const { return names_; }
  const std::string& extensions() const { return extensions_; }

 private:
  std::string names_;
  std::string extensions_;
};

// One short name of an input format.
struct TAVInputFormatEntry {
  std::string name;                            // one short name, trimmed
  bool internal = false;                       // registered by the system itself
  bool disabled = false;                       // probing skips it
  const AVInputFormat* av_format = nullptr;    // FFmpeg's demuxer, or
  const TQelInputFormat* own_format = nullptr; // the system's own
  int32_t probe_score = 0;                     // in a probe result: the score of the match

  bool empty() const { return !av_format && !own_format; }
  // The format's whole comma-separated name list and extension list (empty when none).
  std::string format_names() const;
  std::string extensions() const;
  TReadProbe read_probe() const;
};

struct TAVOutputFormatEntry {
  std::string name;
  bool internal = false;
  bool disabled = false;
  const AVOutputFormat* av_format = nullptr;
  const TQelOutputFormat* own_format = nullptr;
  int32_t probe_score = 0;

  bool empty() const { return !av_format && !own_format; }
  std::string format_names() const;
  std::string extensions() const;
};

class IAVInputFormatDict {
 public:
  virtual ~IAVInputFormatDict() = default;
  // Empties the list and enters every demuxer of FFmpeg.
  virtual void init() = 0;
  // One entry per comma-separated name, replacing an entry of the same name;
  // true when at least one name was entered.
  virtual bool register_input_format(const AVInputFormat* format, bool internal) = 0;
  virtual bool register_input_format(const TQelInputFormat* format, bool internal) = 0;
  // The best format for a file: its first probe_size bytes (read from the
  // stream's start; the position is put back) run through each format's
  // content probe, and its extension, worth 50 on its own. A probe of 100 or
  // more ends the search; a probe that rejects the data cancels the
  // extension. Without a stream, or with an empty one, the extension alone
  // decides. True when some format scored above 0; entry then holds it with
  // its score. Out of memory: false with score -12.
  virtual bool find_input_format(TAVInputFormatEntry& entry, TStream* stream, std::string_view file_name,
                                 int32_t probe_size) = 0;
  // By name, letter case ignored; false for an empty or blank name.
  virtual bool find_demuxer(std::string_view name, TAVInputFormatEntry& entry) = 0;
};
using IAVInputFormatDictRef = std::shared_ptr<IAVInputFormatDict>;

class IAVOutputFormatDict {
 public:
  virtual ~IAVOutputFormatDict() = default;
  virtual void init() = 0;
  virtual bool register_output_format(const AVOutputFormat* format, bool internal) = 0;
  virtual bool register_output_format(const TQelOutputFormat* format, bool internal) = 0;
  // By name (letter case ignored), or, for ".ext", the first format in name
  // order whose extension list holds ext in lower case.
  virtual bool find_muxer(std::string_view name, TAVOutputFormatEntry& entry) = 0;
};
using IAVOutputFormatDictRef = std::shared_ptr<IAVOutputFormatDict>;

// New dictionaries filled with FFmpeg's formats.
IAVInputFormatDictRef new_ffmpeg_input_format_dict();
IAVOutputFormatDictRef new_ffmpeg_output_format_dict();
// The process-wide dictionaries, made on the first call. Registrations belong
// to start-up, on the main thread; afterwards they are only read.
IAVInputFormatDictRef ffmpeg_input_format_dict();
IAVOutputFormatDictRef ffmpeg_output_format_dict();

}  // namespace qel
