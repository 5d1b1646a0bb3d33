#include "ffmpeg/ffmpeg_codec_ids.h"

#include <algorithm>
#include <utility>

#include "core/utils_text.h"

namespace qel {

namespace {

const TAVCodecIDRow kCompiledCodecIDs[] = {
#include "ffmpeg_codec_id_table.inc"
};

// Rows that share a value with another row name the same codec; the entry of
// that codec carries the second name as an alias.
struct TFixedAlias {
  std::string_view name;
  std::string_view alias;
};
constexpr TFixedAlias kFixedAliases[] = {
    {"vvc", "h266"},          {"hevc", "h265"},       {"iff_ilbm", "iff_byterun1"},
    {"pcm_s16le", "first_audio"}, {"ttf", "first_unknown"}, {"dvd_subtitle", "first_subtitle"},
};

std::string without_underscores(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '_') out += c;
  }
  return out;
}

std::string text_or_empty(const char* text) { return text ? std::string(text) : std::string(); }

TAVCodecDescriptor descriptor_entry(const AVCodecDescriptor& d) {
  TAVCodecDescriptor e;
  e.id = d.id;
  e.id_ordinal = static_cast<int32_t>(d.id);
  e.type = d.type;
  e.name = text_or_empty(d.name);
  e.long_name = text_or_empty(d.long_name);
  e.props = d.props;
  if (d.mime_types) {
    for (const char* const* m = d.mime_types; *m; ++m) e.mime_types.emplace_back(*m);
  }
  if (d.profiles) {
    for (const AVProfile* p = d.profiles; p->name; ++p) e.profiles.push_back({p->profile, p->name});
  }
  for (const auto& fixed : kFixedAliases) {
    if (e.name == fixed.name) e.name_aliases.emplace_back(fixed.alias);
  }
  if (e.name.find('_') != std::string::npos) e.name_aliases.push_back(without_underscores(e.name));
  return e;
}

class TFFmpegAVCodecIDDict final : public IFFmpegAVCodecIDDict {
 public:
  int32_t count() override { return static_cast<int32_t>(FCodecs.size()); }
  std::vector<TAVCodecDescriptor> codecs() override { return FCodecs; }

  void init() override {
    std::vector<TAVCodecDescriptor> list;
    TAVCodecDescriptor none;
    none.name = "none";
    none.long_name = "invalid or not a known codec";
    list.push_back(std::move(none));
    for (const AVCodecDescriptor* d = avcodec_descriptor_next(nullptr); d; d = avcodec_descriptor_next(d)) {
      list.push_back(descriptor_entry(*d));
    }
    FCodecs = std::move(list);
  }

  bool find(std::string_view name, TAVCodecDescriptor& descriptor) override {
    std::string key = ansi_lower(ansi_trim(name));
    constexpr std::string_view kPrefix = "av_codec_id_";
    if (key.starts_with(kPrefix)) key.erase(0, kPrefix.size());
    for (const auto& e : FCodecs) {
      if (e.name == key || std::find(e.name_aliases.begin(), e.name_aliases.end(), key) != e.name_aliases.end()) {
        descriptor = e;
        return true;
      }
    }
    descriptor = {};
    return false;
  }

  bool find(AVCodecID id, TAVCodecDescriptor& descriptor) override {
    if (const TAVCodecDescriptor* e = by_id(id)) {
      descriptor = *e;
      return true;
    }
    descriptor = {};
    return false;
  }

  bool AVCodecID_check_sync(std::vector<TAVCodecDescriptor>& wrong) override {
    return AVCodecID_check_sync(compiled_codec_id_table(), wrong);
  }

  bool AVCodecID_check_sync(std::span<const TAVCodecIDRow> table, std::vector<TAVCodecDescriptor>& wrong) override {
    wrong.clear();
    bool in_sync = true;
    for (const auto& row : table) {
      const std::string expected = ansi_lower(row.name ? row.name : "");
      const TAVCodecDescriptor* e = by_id(static_cast<AVCodecID>(row.id));
      if (!e) {
        TAVCodecDescriptor unknown;
        unknown.id = static_cast<AVCodecID>(row.id);
        unknown.id_ordinal = static_cast<int32_t>(row.id);
        unknown.long_name = expected;
        wrong.push_back(std::move(unknown));
        continue;
      }
      const bool agrees = e->name == expected ||
                          std::find(e->name_aliases.begin(), e->name_aliases.end(), expected) !=
                              e->name_aliases.end() ||
                          e->name == without_underscores(expected);
      if (!agrees) {
        TAVCodecDescriptor mismatch = *e;
        mismatch.long_name = expected;
        wrong.push_back(std::move(mismatch));
        in_sync = false;
      }
    }
    return in_sync;
  }

 private:
  const TAVCodecDescriptor* by_id(AVCodecID id) const {
    for (const auto& e : FCodecs) {
      if (e.id == id) return &e;
    }
    return nullptr;
  }

  std::vector<TAVCodecDescriptor> FCodecs;
};

}  // namespace

std::span<const TAVCodecIDRow> compiled_codec_id_table() { return kCompiledCodecIDs; }

IFFmpegAVCodecIDDictRef ffmpeg_codec_id_dict() {
  static const IFFmpegAVCodecIDDictRef dict = [] {
    auto d = std::make_shared<TFFmpegAVCodecIDDict>();
    d->init();
    return d;
  }();
  return dict;
}

}  // namespace qel
