#include "ffmpeg/ffmpeg_hw_accel.h"

#include <algorithm>

#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"
#include "ffmpeg/ffmpeg_names.h"
#include "os/path_utils.h"

namespace qel {

namespace {

constexpr std::string_view kAccelClassName = "TFFmpegHWAccel";
constexpr std::string_view kDeviceClassName = "TFFmpegHWDevice";

std::string json_text(const THwJson& json, const char* key) {
  auto it = json.find(key);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_device_object(const THwJson& value) {
  return value.is_object() && json_text(value, "ClassName") == kDeviceClassName;
}

// The Direct3D 12 device type's number (FFmpeg 6.1 and later).
constexpr auto kD3D12VA = static_cast<AVHWDeviceType>(12);

// Whether the type drives the adapter, and whether it starts enabled. The
// Windows device types drive nothing here.
bool type_drives(AVHWDeviceType type, const IVideoAdapter& adapter) {
  const uint32_t vendor = adapter.VendorId();
  switch (type) {
    case AV_HWDEVICE_TYPE_VAAPI: return !adapter.is_software() && !adapter.render_node().empty();
    case AV_HWDEVICE_TYPE_VDPAU: return vendor == VENDOR_NVIDIA || vendor == VENDOR_AMD || vendor == VENDOR_AMD_2;
    case AV_HWDEVICE_TYPE_CUDA: return vendor == VENDOR_NVIDIA;
    case AV_HWDEVICE_TYPE_QSV: return vendor == VENDOR_INTEL;
    case AV_HWDEVICE_TYPE_VULKAN:
    case AV_HWDEVICE_TYPE_OPENCL: return !adapter.is_software();
    default: return false;
  }
}

bool enabled_at_creation(AVHWDeviceType type, const IFFmpegDecDictInternalPtr& dict) {
  switch (type) {
    case AV_HWDEVICE_TYPE_VAAPI:
    case AV_HWDEVICE_TYPE_VDPAU:
    case AV_HWDEVICE_TYPE_CUDA:
    case AV_HWDEVICE_TYPE_QSV:
    case AV_HWDEVICE_TYPE_VULKAN: return true;
    // The older Windows interfaces give way to a newer one that has a device.
    case AV_HWDEVICE_TYPE_DXVA2:
      return !dict || !dict->decoding_api_available({AV_HWDEVICE_TYPE_D3D11VA, kD3D12VA}, false);
    case AV_HWDEVICE_TYPE_D3D11VA: return !dict || !dict->decoding_api_available({kD3D12VA}, false);
    default:
#if QEL_FF_HAVE_HWDEVICE_D3D12VA
      if (type == AV_HWDEVICE_TYPE_D3D12VA) return true;
#endif
#if QEL_FF_HAVE_HWDEVICE_AMF
      if (type == AV_HWDEVICE_TYPE_AMF) return true;
#endif
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The acceleration

TFFmpegHWAccel::TFFmpegHWAccel(const IFFmpegDecDictInternalPtr& aParent, AVHWDeviceType aApi, bool aIsDecoder)
    : NMdict(aParent), NMhw_api(aApi), NMis_decoder(aIsDecoder), Fenabled(enabled_at_creation(aApi, aParent)) {}

std::shared_ptr<TFFmpegHWAccel> TFFmpegHWAccel::Create(const IFFmpegDecDictInternalPtr& aParent,
                                                       AVHWDeviceType aApi, bool aIsDecoder) {
  auto accel = std::make_shared<TFFmpegHWAccel>(aParent, aApi, aIsDecoder);
  if (IVideoCardsPtr cards = aParent ? aParent->video_cards() : nullptr) {
    std::vector<IFFmpegHWDevicePtr> made;
    for (const IVideoAdapterPtr& adapter : cards->adapters()) {
      if (!adapter || !type_drives(aApi, *adapter)) continue;
      made.push_back(std::make_shared<TFFmpegHWDevice>(accel, adapter, static_cast<int32_t>(made.size())));
    }
    std::lock_guard lock(accel->Fsync);
    accel->FDevices = std::move(made);
  }
  return accel;
}

std::vector<IFFmpegHWDevicePtr> TFFmpegHWAccel::devices_copy() const {
  std::lock_guard lock(Fsync);
  return FDevices;
}

EHWSupport TFFmpegHWAccel::support() const {
  std::lock_guard lock(Fsync);
  bool seen[4] = {};
  for (const IFFmpegHWDevicePtr& d : FDevices) seen[static_cast<size_t>(d->support())] = true;
  for (EHWSupport s : {EHWSupport::testing, EHWSupport::supported, EHWSupport::unsupported})
    if (seen[static_cast<size_t>(s)]) return s;
  return EHWSupport::untested;
}

std::string TFFmpegHWAccel::description() const {
  return Format("%s, %d device(s)", {hw_device_type_name(NMhw_api), device_count()});
}

bool TFFmpegHWAccel::is_valid() const { return device_count() > 0; }

void* TFFmpegHWAccel::tag_pointer() const {
  std::lock_guard lock(Fsync);
  return Ftag_pointer;
}

void TFFmpegHWAccel::set_tag_pointer(void* value) {
  std::lock_guard lock(Fsync);
  Ftag_pointer = value;
}

std::vector<IFFmpegHWDevicePtr> TFFmpegHWAccel::devices() const { return devices_copy(); }

int32_t TFFmpegHWAccel::device_count() const {
  std::lock_guard lock(Fsync);
  return static_cast<int32_t>(FDevices.size());
}

bool TFFmpegHWAccel::enabled() const {
  std::lock_guard lock(Fsync);
  return Fenabled;
}

void TFFmpegHWAccel::set_enabled(bool value) {
  {
    std::lock_guard lock(Fsync);
    if (Fenabled == value) return;
    Fenabled = value;
    Fmodified = true;
    ++Fchange_count;
  }
  // A user's switch is written at once, on the caller's thread.
  IFFmpegDecDictInternalPtr parent = NMdict.lock();
  if (parent && parent->autosave()) save();
}

bool TFFmpegHWAccel::modified() const {
  std::lock_guard lock(Fsync);
  return Fmodified;
}

int32_t TFFmpegHWAccel::add_from_ffmpeg(const AVCodec* codec, const AVCodecHWConfig* config) {
  if (!codec || !config || config->device_type != NMhw_api) return AVERROR(EINVAL);
  std::lock_guard lock(Fsync);
  int32_t total = 0;
  for (const IFFmpegHWDevicePtr& d : FDevices)
    if (auto internal = std::dynamic_pointer_cast<IFFmpegHWDeviceInternal>(d))
      total += internal->add_from_ffmpeg(codec, config);
  return total;
}

bool TFFmpegHWAccel::find_AVcodec(AVCodecID codec_id, const AVCodec*& codec) const {
  bool found = false;
  for (const IFFmpegHWDevicePtr& d : devices_copy()) found = d->find_AVcodec(codec_id, codec);
  return found;
}

std::string TFFmpegHWAccel::storage_name() const {
  return Format("hwsettings_%s_%s", {std::string(NMis_decoder ? "decoder" : "encoder"), hw_device_type_name(NMhw_api)});
}

std::string TFFmpegHWAccel::file_path() const {
  IFFmpegDecDictInternalPtr parent = NMdict.lock();
  return parent ? path_combine(parent->base_path(), storage_name() + ".json") : std::string();
}

std::string TFFmpegHWAccel::test_base_path() const {
  IFFmpegDecDictInternalPtr parent = NMdict.lock();
  return parent ? parent->base_path() : std::string();
}

ILogGroupRef TFFmpegHWAccel::test_log_group() const {
  IFFmpegDecDictInternalPtr parent = NMdict.lock();
  ILogGroupRef group;
  if (parent) parent->have_log(group);
  return group;
}

bool TFFmpegHWAccel::save_to_json(THwJson& json) {
  if (json.is_null()) json = THwJson::object();
  if (!json.is_object()) return false;
  json["ClassName"] = kAccelClassName;
  json["hw_api"] = hw_device_type_name(NMhw_api);
  json["is_decoder"] = NMis_decoder;
  std::lock_guard lock(Fsync);
  json["enabled"] = Fenabled;
  auto list = json.find("devices");
  if (list != json.end() && list->is_array()) {
    list->clear();
  } else {
    // The older layout kept one member per adapter, named by its uid.
    for (auto it = json.begin(); it != json.end();) {
      if (is_device_object(*it)) it = json.erase(it);
      else ++it;
    }
    json["devices"] = THwJson::array();
  }
  THwJson& devices = json["devices"];
  for (const IFFmpegHWDevicePtr& d : FDevices) {
    THwJson item = THwJson::object();
    if (d->save_to_json(item)) devices.push_back(std::move(item));
  }
  return true;
}

bool TFFmpegHWAccel::load_from_json(const THwJson& json) {
  if (!json.is_object() || json_text(json, "ClassName") != kAccelClassName) return false;
  std::lock_guard lock(Fsync);
  auto enabled = json.find("enabled");
  Fenabled = enabled != json.end() && enabled->is_boolean() && enabled->get<bool>();
  auto list = json.find("devices");
  if (list != json.end() && list->is_array()) {
    for (size_t i = 0; i < list->size() && i < FDevices.size(); ++i) FDevices[i]->load_from_json((*list)[i]);
    return true;
  }
  bool missing = false;
  for (const IFFmpegHWDevicePtr& d : FDevices) {
    const IVideoAdapterPtr adapter = d->adapter();
    const std::string key = std::to_string(static_cast<int64_t>(adapter ? adapter->uid() : 0));
    auto entry = json.find(key);
    if (entry == json.end()) {
      missing = true;
      break;
    }
    d->load_from_json(*entry);
  }
  // A single device takes whatever device entry there is.
  if (missing && FDevices.size() == 1) {
    for (const auto& value : json) {
      if (!is_device_object(value)) continue;
      FDevices.front()->load_from_json(value);
      break;
    }
  }
  return true;
}

bool TFFmpegHWAccel::load(bool force_refresh) {
  {
    std::lock_guard lock(Fsync);
    if (!force_refresh && !FCache.is_null()) return true;
  }
  const std::string path = file_path();
  THwJson json;
  if (path.empty() || !read_hw_json_file(path, json)) return false;
  std::lock_guard lock(Fsync);
  if (json.is_discarded()) json = THwJson();
  FCache = std::move(json);
  const bool result = load_from_json(FCache);
  if (!result) {
    FCache = THwJson();
  } else if (force_refresh) {
    // A test still marked as running when the file was written never ended.
    for (const IFFmpegHWDevicePtr& d : FDevices) d->update_test_result(kHwTestUnderWay, AVERROR_BUG);
  }
  // The state read from the file wins.
  Fmodified = false;
  ++Fchange_count;
  return result;
}

bool TFFmpegHWAccel::save() {
  std::lock_guard file_lock(Ffile_sync);
  const std::string path = file_path();
  if (path.empty()) return false;
  bool have_cache = false;
  bool changed = false;
  {
    std::lock_guard lock(Fsync);
    have_cache = !FCache.is_null();
    changed = Fmodified;
  }
  if (!have_cache) {
    // The file's own members are kept. It is applied first only when nothing
    // here changed: a change not yet saved is never overwritten by the file.
    THwJson json;
    bool taken = false;
    if (read_hw_json_file(path, json) && json.is_object() && json_text(json, "ClassName") == kAccelClassName) {
      if (changed) {
        std::lock_guard lock(Fsync);
        if (FCache.is_null()) FCache = std::move(json);
        taken = true;
      } else {
        taken = load(false);
      }
    }
    if (!taken) {
      std::lock_guard lock(Fsync);
      if (FCache.is_null()) FCache = THwJson::object();
    }
  }
  uint64_t saved_change = 0;
  THwJson copy;
  {
    std::lock_guard lock(Fsync);
    save_to_json(FCache);
    copy = FCache;
    saved_change = Fchange_count;
  }
  // Written outside the lock; the mark is cleared only once the file holds
  // this state, and only when nothing changed meanwhile.
  if (!write_hw_json_file(path, copy)) return false;
  std::lock_guard lock(Fsync);
  if (Fchange_count == saved_change) Fmodified = false;
  return true;
}

EHWSupport TFFmpegHWAccel::support_for_codec(AVCodecID codec_id) const {
  bool unsupported = false;
  for (const IFFmpegHWDevicePtr& d : devices_copy()) {
    for (const TFFmpegHWTestVector& v : d->test_vectors()) {
      if (v.codec_id != codec_id) continue;
      switch (v.support()) {
        case EHWSupport::testing: return EHWSupport::testing;
        case EHWSupport::supported: return EHWSupport::supported;
        case EHWSupport::unsupported: unsupported = true; break;
        case EHWSupport::untested: break;
      }
    }
  }
  return unsupported ? EHWSupport::unsupported : EHWSupport::untested;
}

std::vector<TFFmpegHWTestVector> TFFmpegHWAccel::test_vectors_for_codec(AVCodecID codec_id) const {
  std::vector<TFFmpegHWTestVector> list;
  for (const IFFmpegHWDevicePtr& d : devices_copy())
    for (TFFmpegHWTestVector& v : d->test_vectors())
      if (v.codec_id == codec_id) list.push_back(std::move(v));
  return list;
}

int32_t TFFmpegHWAccel::load_test_vectors(const IVideoTestsuitePtr& suite) {
  int32_t total = 0;
  for (const IFFmpegHWDevicePtr& d : devices_copy()) total += d->load_test_vectors(suite);
  return total;
}

int32_t TFFmpegHWAccel::request_use(IFFmpegHWUseTokenPtr& token, const AVCodecParameters* param,
                                    std::string_view test_source) {
  token.reset();
  int32_t result = AVERROR_DECODER_NOT_FOUND;
  for (const IFFmpegHWDevicePtr& d : devices_copy()) {
    if (!d->enabled()) continue;
    result = d->request_use(token, param, test_source);
    if (result >= 0) return result;
    token.reset();
  }
  return result;
}

int32_t TFFmpegHWAccel::get_support_stats(THwSupportStats& stats) const {
  std::lock_guard lock(Fsync);
  int32_t total = 0;
  for (const IFFmpegHWDevicePtr& d : FDevices) total += d->get_support_stats(stats);
  return total;
}

void TFFmpegHWAccel::notify_modified() {
  {
    std::lock_guard lock(Fsync);
    Fmodified = true;
    ++Fchange_count;
  }
  // Called from whatever thread changed a device or codec (test threads
  // included), possibly while the dictionary's lock is held elsewhere: the
  // save goes to the dictionary's saver thread.
  IFFmpegDecDictInternalPtr parent = NMdict.lock();
  if (parent && parent->autosave()) parent->queue_save(shared_from_this());
}

}  // namespace qel
