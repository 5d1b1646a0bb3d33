#include "ffmpeg/ffmpeg_formats.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/utils_text.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace qel {

namespace {

std::string text_or_empty(const char* text) { return text ? std::string(text) : std::string(); }

// Non-empty parts of a list cut at any of the separators.
std::vector<std::string_view> list_parts(std::string_view list, std::string_view separators) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find_first_of(separators, start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) parts.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool name_less(std::string_view a, std::string_view b) { return ansi_compare_text(a, b) < 0; }

// An entry that init made from FFmpeg's own list.
template <class Entry>
bool from_ffmpeg_list(const Entry& entry) {
  return entry.av_format && !entry.internal;
}

// The entries of one dictionary, sorted by name without regard to ASCII
// letter case, at most one per name.
template <class Entry>
class TFormatEntries {
 public:
  void clear() { entries_.clear(); }
  const std::vector<Entry>& entries() const { return entries_; }

  // Enters proto under each trimmed, non-empty name of the comma-separated list.
  bool enter(const Entry& proto, std::string_view names) {
    bool entered = false;
    for (std::string_view part : list_parts(names, ",")) {
      Entry entry = proto;
      entry.name = ansi_trim(part);
      if (entry.name.empty()) continue;
      auto it = lower_bound(entry.name);
      if (it != entries_.end() && ansi_compare_text(it->name, entry.name) == 0) {
        // FFmpeg lists the preferred format of a name first (its own look-up
        // by name takes the first): a later one of FFmpeg's list does not
        // replace it. FFmpeg 5.1 names its Matroska audio muxer "matroska"
        // too, after the video one.
        if (from_ffmpeg_list(*it) && from_ffmpeg_list(entry)) continue;
        *it = std::move(entry);
      } else {
        entries_.insert(it, std::move(entry));
      }
      entered = true;
    }
    return entered;
  }

  const Entry* find(std::string_view name) const {
    const std::string key = ansi_trim(name);
    if (key.empty()) return nullptr;
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                     [](const Entry& e, const std::string& k) { return name_less(e.name, k); });
    return it != entries_.end() && ansi_compare_text(it->name, key) == 0 ? &*it : nullptr;
  }

 private:
  typename std::vector<Entry>::iterator lower_bound(const std::string& name) {
    return std::lower_bound(entries_.begin(), entries_.end(), name,
                            [](const Entry& e, const std::string& k) { return name_less(e.name, k); });
  }

  std::vector<Entry> entries_;
};

// --- input --------------------------------------------------------------------------

// Frees what the probe data owns however the probe ends.
struct TProbeData {
  AVProbeData data{};
  ~TProbeData() {
    av_freep(&data.filename);
    av_freep(&data.buf);
  }
};

// The lower-case extension of the file name: after the last "." that follows
// the last "/" or "\"; empty without one.
std::string file_extension(std::string_view file_name) {
  const size_t separator = file_name.find_last_of("/\\");
  const std::string_view name = separator == std::string_view::npos ? file_name : file_name.substr(separator + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : ansi_lower(name.substr(dot + 1));
}

bool extension_listed(std::string_view extensions, std::string_view extension) {
  if (extension.empty()) return false;
  for (std::string_view part : list_parts(extensions, ",")) {
    if (ansi_lower(ansi_trim(part)) == extension) return true;
  }
  return false;
}

class TAVInputFormatDict final : public IAVInputFormatDict {
 public:
  void init() override {
    FInputs.clear();
    void* opaque = nullptr;
    while (const AVInputFormat* format = av_demuxer_iterate(&opaque)) register_input_format(format, false);
  }

  bool register_input_format(const AVInputFormat* format, bool internal) override {
    if (!format) return false;
    TAVInputFormatEntry proto;
    proto.internal = internal;
    proto.av_format = format;
    return FInputs.enter(proto, text_or_empty(format->name));
  }

  bool register_input_format(const TQelInputFormat* format, bool internal) override {
    if (!format) return false;
    TAVInputFormatEntry proto;
    proto.internal = internal;
    proto.own_format = format;
    return FInputs.enter(proto, format->names());
  }

  bool find_input_format(TAVInputFormatEntry& entry, TStream* stream, std::string_view file_name,
                         int32_t probe_size) override {
    entry = {};
    const std::string extension = file_extension(file_name);
    TProbeData probe;
    if (stream) {
      const int64_t position = stream->GetPosition();
      const int64_t wanted = std::max<int32_t>(probe_size, 0);
      probe.data.buf = static_cast<unsigned char*>(av_malloc(static_cast<size_t>(wanted) + AVPROBE_PADDING_SIZE));
      if (!probe.data.buf) {
        entry.probe_score = AVERROR(ENOMEM);
        return false;
      }
      int64_t got = 0;
      if (stream->Seek(0, TSeekOrigin::soBeginning) == 0) {
        while (got < wanted) {
          const int64_t n = stream->Read(probe.data.buf + got, wanted - got);
          if (n <= 0) break;
          got += n;
        }
      }
      stream->Seek(position, TSeekOrigin::soBeginning);
      std::fill(probe.data.buf + got, probe.data.buf + got + AVPROBE_PADDING_SIZE, 0);
      probe.data.buf_size = static_cast<int>(got);
    }
    probe.data.filename = av_strdup(std::string(file_name).c_str());

    const TAVInputFormatEntry* best = nullptr;
    int best_score = 0;
    for (const auto& candidate : FInputs.entries()) {
      if (candidate.disabled) continue;
      bool extension_match = extension_listed(candidate.extensions(), extension);
      const TReadProbe read_probe = candidate.read_probe();
      if (probe.data.buf_size > 0 && read_probe) {
        const int score = read_probe(&probe.data);
        if (score <= 0) extension_match = false;
        if (score > best_score) {
          best = &candidate;
          best_score = score;
          if (best_score >= AVPROBE_SCORE_MAX) break;
        }
      }
      if (extension_match && best_score < AVPROBE_SCORE_EXTENSION) {
        best = &candidate;
        best_score = AVPROBE_SCORE_EXTENSION;
      }
    }
    if (!best) return false;
    entry = *best;
    entry.probe_score = best_score;
    return true;
  }

  bool find_demuxer(std::string_view name, TAVInputFormatEntry& entry) override {
    const TAVInputFormatEntry* found = FInputs.find(name);
    if (!found) return false;
    entry = *found;
    return true;
  }

 private:
  TFormatEntries<TAVInputFormatEntry> FInputs;
};

// --- output -------------------------------------------------------------------------

class TAVOutputFormatDict final : public IAVOutputFormatDict {
 public:
  void init() override {
    FOutputs.clear();
    void* opaque = nullptr;
    while (const AVOutputFormat* format = av_muxer_iterate(&opaque)) register_output_format(format, false);
  }

  bool register_output_format(const AVOutputFormat* format, bool internal) override {
    if (!format) return false;
    TAVOutputFormatEntry proto;
    proto.internal = internal;
    proto.av_format = format;
    return FOutputs.enter(proto, text_or_empty(format->name));
  }

  bool register_output_format(const TQelOutputFormat* format, bool internal) override {
    if (!format) return false;
    TAVOutputFormatEntry proto;
    proto.internal = internal;
    proto.own_format = format;
    return FOutputs.enter(proto, format->names());
  }

  bool find_muxer(std::string_view name, TAVOutputFormatEntry& entry) override {
    const std::string key = ansi_trim(name);
    if (key.starts_with('.')) {
      const std::string extension = ansi_lower(key.substr(1));
      if (extension.empty()) return false;
      for (const auto& candidate : FOutputs.entries()) {
        const std::string extensions = candidate.extensions();
        for (std::string_view part : list_parts(extensions, ", ")) {
          if (part == extension) {
            entry = candidate;
            return true;
          }
        }
      }
      return false;
    }
    const TAVOutputFormatEntry* found = FOutputs.find(key);
    if (!found) return false;
    entry = *found;
    return true;
  }

 private:
  TFormatEntries<TAVOutputFormatEntry> FOutputs;
};

}  // namespace

std::string TAVInputFormatEntry::format_names() const {
  if (av_format) return text_or_empty(av_format->name);
  return own_format ? own_format->names() : std::string();
}

std::string TAVInputFormatEntry::extensions() const {
  if (av_format) return text_or_empty(av_format->extensions);
  return own_format ? own_format->extensions() : std::string();
}

TReadProbe TAVInputFormatEntry::read_probe() const {
  if (av_format) return ffcompat::input_format_read_probe(av_format);
  return own_format ? own_format->read_probe() : nullptr;
}

std::string TAVOutputFormatEntry::format_names() const {
  if (av_format) return text_or_empty(av_format->name);
  return own_format ? own_format->names() : std::string();
}

std::string TAVOutputFormatEntry::extensions() const {
  if (av_format) return text_or_empty(av_format->extensions);
  return own_format ? own_format->extensions() : std::string();
}

IAVInputFormatDictRef new_ffmpeg_input_format_dict() {
  auto dict = std::make_shared<TAVInputFormatDict>();
  dict->init();
  return dict;
}

IAVOutputFormatDictRef new_ffmpeg_output_format_dict() {
  auto dict = std::make_shared<TAVOutputFormatDict>();
  dict->init();
  return dict;
}

IAVInputFormatDictRef ffmpeg_input_format_dict() {
  static const IAVInputFormatDictRef dict = new_ffmpeg_input_format_dict();
  return dict;
}

IAVOutputFormatDictRef ffmpeg_output_format_dict() {
  static const IAVOutputFormatDictRef dict = new_ffmpeg_output_format_dict();
  return dict;
}

}  // namespace qel
