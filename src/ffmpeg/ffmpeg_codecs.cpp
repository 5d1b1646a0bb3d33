#include "ffmpeg/ffmpeg_codecs.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "ffmpeg/ffmpeg_names.h"

namespace qel {

// --- one codec ---------------------------------------------------------------------

const void* TFFCodecEntry::codec_ptr() const {
  return av_codec ? static_cast<const void*>(av_codec) : static_cast<const void*>(own_codec);
}

AVCodecID TFFCodecEntry::codec_id() const {
  if (av_codec) return av_codec->id;
  if (own_codec) return own_codec->id();
  return AV_CODEC_ID_NONE;
}

std::string TFFCodecEntry::codec_name() const {
  if (av_codec) return av_codec->name ? av_codec->name : "";
  if (own_codec) return own_codec->name();
  return {};
}

std::string TFFCodecEntry::codec_description() const {
  if (av_codec) return av_codec->long_name ? av_codec->long_name : codec_name();
  if (own_codec) return own_codec->long_name().empty() ? own_codec->name() : own_codec->long_name();
  return {};
}

bool TFFCodecEntry::is_decoder() const {
  if (av_codec) return av_codec_is_decoder(av_codec) != 0;
  return own_codec && own_codec->is_decoder();
}

bool TFFCodecEntry::is_encoder() const {
  if (av_codec) return av_codec_is_encoder(av_codec) != 0;
  return own_codec && own_codec->is_encoder();
}

bool TFFCodecEntry::has_hw_config() const {
  if (av_codec) return avcodec_get_hw_config(av_codec, 0) != nullptr;
  return own_codec && !own_codec->hw_configs().empty();
}

std::vector<AVCodecHWConfig> TFFCodecEntry::hw_configs() const {
  std::vector<AVCodecHWConfig> configs;
  if (av_codec) {
    for (int i = 0;; ++i) {
      const AVCodecHWConfig* config = avcodec_get_hw_config(av_codec, i);
      if (!config) break;
      configs.push_back(*config);
    }
  } else if (own_codec) {
    configs = own_codec->hw_configs();
  }
  return configs;
}

AVHWDeviceTypeSet TFFCodecEntry::hw_device_types() const {
  AVHWDeviceTypeSet types;
  for (const auto& config : hw_configs()) {
    if (config.device_type >= 0 && config.device_type <= 15) types.include(config.device_type);
  }
  if (types.empty()) types.include(AV_HWDEVICE_TYPE_NONE);
  return types;
}

std::vector<std::string> TFFCodecEntry::hw_device_type_names() const {
  const AVHWDeviceTypeSet types = hw_device_types();
  std::vector<std::string> names;
  for (int t = 0; t <= 13; ++t) {
    if (types.contains(static_cast<AVHWDeviceType>(t))) names.push_back(hw_device_type_name(static_cast<AVHWDeviceType>(t)));
  }
  return names;
}

int32_t TFFCodecEntry::hw_vendor() const {
  const AVHWDeviceTypeSet types = hw_device_types();
  if (types.contains(AV_HWDEVICE_TYPE_CUDA)) return 1;
#if QEL_FF_HAVE_HWDEVICE_AMF
  if (types.contains(AV_HWDEVICE_TYPE_AMF)) return 2;
#endif
  if (types.contains(AV_HWDEVICE_TYPE_QSV)) return 3;
  if (types.contains(AV_HWDEVICE_TYPE_NONE) || types.empty()) return 0;
  return 4;
}

namespace {

bool find_in(const TFFCodecList& list, const void* codec, int& index) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].codec_ptr() == codec) {
      index = static_cast<int>(i);
      return true;
    }
  }
  index = -1;
  return false;
}

}  // namespace

bool TFFEncDecEntry::decoder_find(const void* codec, int& index) const { return find_in(decoders, codec, index); }

bool TFFEncDecEntry::encoder_find(const void* codec, int& index) const { return find_in(encoders, codec, index); }

// --- the dictionary ------------------------------------------------------------------

namespace {

class TFFmpegCodecDict final : public IFFmpegCodecDict {
 public:
  TFFCodecList encoders() override {
    std::shared_lock lock(Fmrew);
    TFFCodecList out;
    for (const auto& e : FCodecs) out.insert(out.end(), e.encoders.begin(), e.encoders.end());
    return out;
  }

  TFFCodecList decoders() override {
    std::shared_lock lock(Fmrew);
    TFFCodecList out;
    for (const auto& e : FCodecs) out.insert(out.end(), e.decoders.begin(), e.decoders.end());
    return out;
  }

  void init() override {
    std::unique_lock lock(Fmrew);
    void* opaque = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&opaque)) add({0, false, codec, nullptr});
  }

  bool find_named_decoder(std::string_view name, TFFCodecEntry& decoder) override {
    return find_named(name, decoder, &TFFEncDecEntry::decoders);
  }

  bool find_named_encoder(std::string_view name, TFFCodecEntry& encoder) override {
    return find_named(name, encoder, &TFFEncDecEntry::encoders);
  }

  bool find_decoders(const AVCodecParameters& codecpar, TFFCodecList& decoders, AVHWDeviceTypeSet accels) override {
    return find_decoders(codecpar.codec_id, decoders, accels);
  }

  bool find_decoders(AVCodecID codec_id, TFFCodecList& decoders, AVHWDeviceTypeSet accels) override {
    std::shared_lock lock(Fmrew);
    const TFFEncDecEntry* entry = entry_of(codec_id);
    if (!entry) {
      decoders.clear();
      return false;
    }
    if (!accels.empty()) {
      TFFCodecList matching;
      for (const auto& d : entry->decoders) {
        if (d.hw_device_types().intersects(accels)) matching.push_back(d);
      }
      if (!matching.empty()) {
        decoders = std::move(matching);
        return true;
      }
      decoders = entry->decoders;
      return false;
    }
    decoders = entry->decoders;
    return !decoders.empty();
  }

  bool find_encoders(const AVCodecParameters& codecpar, TFFCodecList& encoders, AVHWDeviceTypeSet) override {
    return find_encoders(codecpar.codec_id, encoders);
  }

  bool find_encoders(AVCodecID codec_id, TFFCodecList& encoders) override {
    std::shared_lock lock(Fmrew);
    const TFFEncDecEntry* entry = entry_of(codec_id);
    if (!entry) return false;
    encoders = entry->encoders;
    return !encoders.empty();
  }

  bool have_decoder(const AVCodecParameters& codecpar) override {
    std::shared_lock lock(Fmrew);
    const TFFEncDecEntry* entry = entry_of(codecpar.codec_id);
    return entry && !entry->decoders.empty();
  }

  bool have_encoder(const AVCodecParameters& codecpar) override {
    std::shared_lock lock(Fmrew);
    const TFFEncDecEntry* entry = entry_of(codecpar.codec_id);
    return entry && !entry->encoders.empty();
  }

  bool register_decoder(const AVCodec* codec, bool external) override { return register_codec({0, external, codec, nullptr}); }
  bool register_decoder(const TQelCodec* codec, bool external) override {
    return register_codec({0, external, nullptr, codec});
  }
  bool register_encoder(const AVCodec* codec, bool external) override { return register_codec({0, external, codec, nullptr}); }
  bool register_encoder(const TQelCodec* codec, bool external) override {
    return register_codec({0, external, nullptr, codec});
  }

  int32_t list_hw_decoders(TFFCodecList& decoders) override {
    return list(decoders, [](const TFFEncDecEntry& e, TFFCodecList& out) {
      for (const auto& d : e.decoders) {
        if (d.is_decoder() && d.has_hw_config()) out.push_back(d);
      }
    });
  }

  int32_t list_hw_encoders(TFFCodecList& encoders) override {
    return list(encoders, [](const TFFEncDecEntry& e, TFFCodecList& out) {
      for (const auto& c : e.encoders) {
        if (c.is_encoder() && c.has_hw_config()) out.push_back(c);
      }
    });
  }

  int32_t list_encoders(AVCodecID codec_id, TFFCodecList& encoders) override {
    return list_encoders(std::span<const AVCodecID>(&codec_id, 1), encoders);
  }

  int32_t list_encoders(std::span<const AVCodecID> codec_ids, TFFCodecList& encoders) override {
    return list(encoders, [codec_ids](const TFFEncDecEntry& e, TFFCodecList& out) {
      for (const auto& c : e.encoders) {
        if (c.is_encoder() && std::find(codec_ids.begin(), codec_ids.end(), c.codec_id()) != codec_ids.end()) {
          out.push_back(c);
        }
      }
    });
  }

 private:
  // The entry of the id by binary search; null when there is none.
  const TFFEncDecEntry* entry_of(AVCodecID codec_id) const {
    const auto it = std::lower_bound(FCodecs.begin(), FCodecs.end(), codec_id,
                                     [](const TFFEncDecEntry& e, AVCodecID id) { return e.codec_id < id; });
    return it != FCodecs.end() && it->codec_id == codec_id ? &*it : nullptr;
  }

  bool register_codec(TFFCodecEntry codec) {
    if (!codec.codec_ptr()) return false;
    std::unique_lock lock(Fmrew);
    return add(codec);
  }

  // Files the codec among the encoders and/or decoders of its id. Caller holds the write lock.
  bool add(TFFCodecEntry codec) {
    const AVCodecID id = codec.codec_id();
    auto it = std::lower_bound(FCodecs.begin(), FCodecs.end(), id,
                               [](const TFFEncDecEntry& e, AVCodecID v) { return e.codec_id < v; });
    if (it == FCodecs.end() || it->codec_id != id) it = FCodecs.insert(it, TFFEncDecEntry{id, {}, {}});
    bool added = false;
    auto file = [&](TFFCodecList& list) {
      int index;
      if (find_in(list, codec.codec_ptr(), index)) return;
      TFFCodecEntry entry = codec;
      entry.priority = (entry.is_external ? 0 : 1000) + static_cast<int32_t>(list.size());
      list.push_back(entry);
      std::stable_sort(list.begin(), list.end(),
                       [](const TFFCodecEntry& a, const TFFCodecEntry& b) { return a.priority < b.priority; });
      added = true;
    };
    if (codec.is_encoder()) file(it->encoders);
    if (codec.is_decoder()) file(it->decoders);
    // A codec that is neither leaves no empty entry behind.
    if (it->encoders.empty() && it->decoders.empty()) FCodecs.erase(it);
    return added;
  }

  bool find_named(std::string_view name, TFFCodecEntry& found, TFFCodecList TFFEncDecEntry::*list) {
    std::shared_lock lock(Fmrew);
    for (const auto& e : FCodecs) {
      for (const auto& c : e.*list) {
        if (c.codec_name() == name) {
          found = c;
          return true;
        }
      }
    }
    return false;
  }

  template <class Pick>
  int32_t list(TFFCodecList& out, Pick pick) {
    std::vector<TFFEncDecEntry> snapshot;
    {
      std::shared_lock lock(Fmrew);
      snapshot = FCodecs;
    }
    out.clear();
    for (const auto& e : snapshot) pick(e, out);
    return 0;
  }

  std::shared_mutex Fmrew;
  std::vector<TFFEncDecEntry> FCodecs;  // by ascending codec id, one per id that has a codec
};

}  // namespace

IFFmpegCodecDictRef new_ffmpeg_codec_dict() {
  auto dict = std::make_shared<TFFmpegCodecDict>();
  dict->init();
  return dict;
}

IFFmpegCodecDictRef ffmpeg_codec_dict() {
  static const IFFmpegCodecDictRef dict = new_ffmpeg_codec_dict();
  return dict;
}

bool find_first_decoder(const AVCodecParameters& codecpar, AVHWDeviceTypeSet accels, TFFCodecEntry& decoder) {
  TFFCodecList decoders;
  if (!ffmpeg_codec_dict()->find_decoders(codecpar, decoders, accels) || decoders.empty()) return false;
  decoder = decoders.front();
  return true;
}

bool can_decode(const AVCodecParameters& codecpar) {
  TFFCodecList decoders;
  return ffmpeg_codec_dict()->find_decoders(codecpar, decoders, {}) && !decoders.empty();
}

}  // namespace qel
