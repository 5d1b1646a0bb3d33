#include "os/os_video_adapters.h"

#include <cstdio>
#include <cstdlib>

#include "core/utf_convert.h"
#include "core/utils_hash.h"
#include "os/os_utils.h"
#include "platform/video_adapters.h"

namespace qel {

namespace {

std::string text_of(const TJsonObject& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The integer under key; false when it is missing or no integer.
template <class T>
bool int_of(const TJsonObject& o, const char* key, T& value) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_integer()) return false;
  if (it->is_number_unsigned())
    value = static_cast<T>(it->get<uint64_t>());
  else
    value = static_cast<T>(it->get<int64_t>());
  return true;
}

template <class T>
T int_or_zero(const TJsonObject& o, const char* key) {
  T v{};
  return int_of(o, key, v) ? v : T{};
}

bool bool_of(const TJsonObject& o, const char* key, bool& value) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_boolean()) return false;
  value = it->get<bool>();
  return true;
}

std::string rect_text(const TRect32& r) { return rect_to_text(r.left, r.top, r.right, r.bottom, ','); }

TRect32 rect_from(const std::string& text) {
  TRect32 r;
  text_to_rect(r.left, r.top, r.right, r.bottom, text, ',');
  return r;
}

std::string vendor_name(uint32_t vendor) {
  switch (vendor) {
    case VENDOR_NVIDIA: return "NVIDIA";
    case VENDOR_INTEL: return "Intel";
    case VENDOR_AMD:
    case VENDOR_AMD_2: return "AMD";
    case VENDOR_MICROSOFT: return "Microsoft";
    case 0x1AF4: return "Red Hat";
    case 0x15AD: return "VMware";
    case 0x1234: return "QEMU";
    default: return {};
  }
}

// A stable identifier of the adapter: its PCI address packed into 64 bits
// (domain, bus, device, function), else a hash of its device name.
uint64_t adapter_uid(const TDrmAdapterInfo& info) {
  unsigned domain = 0, bus = 0, dev = 0, fn = 0;
  char tail = 0;
  if (std::sscanf(info.bus_address.c_str(), "%x:%x:%x.%x%c", &domain, &bus, &dev, &fn, &tail) == 4)
    return uint64_t(domain) << 32 | uint64_t(bus & 0xFF) << 16 | uint64_t(dev & 0x1F) << 8 | (fn & 0x7);
  const std::string& key = info.bus_address.empty() ? info.card : info.bus_address;
  return fnv1a64(key.data(), key.size());
}

std::string adapter_description(const TDrmAdapterInfo& info) {
  char ids[32];
  std::snprintf(ids, sizeof(ids), "[%04X:%04X]", info.vendor_id & 0xFFFF, info.device_id & 0xFFFF);
  std::string text = vendor_name(info.vendor_id);
  if (!text.empty()) text += ' ';
  text += ids;
  if (!info.driver.empty()) text += " (" + info.driver + ")";
  return text;
}

}  // namespace

// ---------------------------------------------------------------- monitor

TJsonObject TVideoMonitor::Build_JSON() const {
  TJsonObject o = TJsonObject::object();
  o["device_name"] = FDevice.device_name;
  o["dimensions"] = rect_text(FDevice.dimensions);
  o["coordinates"] = rect_text(FDevice.coordinates);
  o["primary"] = (FDevice.flags & monitor_flag(EMonitorflag::primary)) != 0;
  o["attached_to_desktop"] = (FDevice.flags & monitor_flag(EMonitorflag::attached_to_desktop)) != 0;
  o["rotation"] = static_cast<int>(FDevice.rotation);
  return o;
}

bool TVideoMonitor::Read_JSON(const TJsonObject& o) {
  if (!o.is_object()) return false;
  FDevice.device_name = text_of(o, "device_name");
  if (FDevice.device_name.empty()) return false;
  FDevice.dimensions = rect_from(text_of(o, "dimensions"));
  FDevice.coordinates = rect_from(text_of(o, "coordinates"));
  FDevice.flags = 0;
  bool b = false;
  if (bool_of(o, "primary", b) && b) FDevice.flags |= monitor_flag(EMonitorflag::primary);
  if (bool_of(o, "attached_to_desktop", b) && b) FDevice.flags |= monitor_flag(EMonitorflag::attached_to_desktop);
  const int rotation = int_or_zero<int>(o, "rotation");
  FDevice.rotation = rotation >= 0 && rotation <= 4 ? static_cast<EMonitorRotation>(rotation)
                                                     : EMonitorRotation::monitor_rotation_unspecified;
  return true;
}

bool TVideoMonitor::Same_JSON(const TJsonObject& o) const {
  if (!o.is_object()) return false;
  bool primary = false, attached = false;
  int rotation = -1;
  return text_of(o, "device_name") == FDevice.device_name && text_of(o, "dimensions") == rect_text(FDevice.dimensions) &&
         text_of(o, "coordinates") == rect_text(FDevice.coordinates) && bool_of(o, "primary", primary) &&
         primary == ((FDevice.flags & monitor_flag(EMonitorflag::primary)) != 0) &&
         bool_of(o, "attached_to_desktop", attached) &&
         attached == ((FDevice.flags & monitor_flag(EMonitorflag::attached_to_desktop)) != 0) &&
         int_of(o, "rotation", rotation) && rotation == static_cast<int>(FDevice.rotation);
}

// ---------------------------------------------------------------- adapter

TVideoAdapter::~TVideoAdapter() {
  for (auto& m : FMonitors)
    if (auto* vm = dynamic_cast<TVideoMonitor*>(m.get())) vm->clear_adapter();
}

std::string TVideoAdapter::uid_str() const {
  char text[17];
  std::snprintf(text, sizeof(text), "%016llX", static_cast<unsigned long long>(FLUID));
  return text;
}

int32_t TVideoAdapter::inc_usage(bool encoding) { return (encoding ? Fencoder_use : Fdecoder_use).fetch_add(1) + 1; }
int32_t TVideoAdapter::dec_usage(bool encoding) { return (encoding ? Fencoder_use : Fdecoder_use).fetch_sub(1) - 1; }

void TVideoAdapter::add_monitor(const TVideoMonitorInfo& info) {
  FMonitors.push_back(std::make_shared<TVideoMonitor>(this, info));
}

TJsonObject TVideoAdapter::Build_JSON() const {
  TJsonObject o = TJsonObject::object();
  o["index"] = Findex;
  o["description"] = FDescription;
  o["VendorID"] = FVendorId;
  o["DeviceID"] = FDeviceId;
  o["SubSysID"] = FSubSysId;
  o["Revision"] = FRevision;
  o["RAM"] = FRam;
  o["LUID"] = FLUID;
  o["is_software"] = Fis_software;
  TJsonObject list = TJsonObject::array();
  for (const auto& m : FMonitors) list.push_back(m->Build_JSON());
  o["monitors"] = std::move(list);
  return o;
}

bool TVideoAdapter::Read_JSON(const TJsonObject& o) {
  FMonitors.clear();
  if (!o.is_object()) return false;
  int_of(o, "index", Findex);
  FDescription = text_of(o, "description");
  FVendorId = int_or_zero<uint32_t>(o, "VendorID");
  FDeviceId = int_or_zero<uint32_t>(o, "DeviceID");
  FSubSysId = int_or_zero<uint32_t>(o, "SubSysID");
  FRevision = int_or_zero<uint32_t>(o, "Revision");
  FRam = int_or_zero<int64_t>(o, "RAM");
  FLUID = int_or_zero<uint64_t>(o, "LUID");
  Fis_software = false;
  bool_of(o, "is_software", Fis_software);
  Frender_node.clear();
  auto it = o.find("monitors");
  if (it != o.end() && it->is_array()) {
    for (const auto& entry : *it) {
      auto m = std::make_shared<TVideoMonitor>(nullptr, TVideoMonitorInfo{});
      m->Read_JSON(entry);
      FMonitors.push_back(std::move(m));
    }
  }
  return true;
}

bool TVideoAdapter::Same_JSON(const TJsonObject& o, bool skip_luid, bool check_monitors) const {
  if (!o.is_object()) return false;
  uint32_t vendor = 0, device = 0, subsys = 0, revision = 0;
  int64_t ram = 0;
  uint64_t luid = 0;
  bool software = false;
  const bool same = text_of(o, "description") == FDescription && int_of(o, "VendorID", vendor) &&
                    vendor == FVendorId && int_of(o, "DeviceID", device) && device == FDeviceId &&
                    int_of(o, "SubSysID", subsys) && subsys == FSubSysId && int_of(o, "Revision", revision) &&
                    revision == FRevision && int_of(o, "RAM", ram) && ram == FRam &&
                    bool_of(o, "is_software", software) && software == Fis_software &&
                    (skip_luid || (int_of(o, "LUID", luid) && luid == FLUID));
  if (!same || !check_monitors) return same;
  auto it = o.find("monitors");
  for (size_t i = 0; i < FMonitors.size(); ++i) {
    if (it == o.end() || !it->is_array() || i >= it->size()) return false;
    if (!FMonitors[i]->Same_JSON((*it)[i])) return false;
  }
  return true;
}

TSoftwareVideoAdapter::TSoftwareVideoAdapter(const std::string& description, int32_t index) : TVideoAdapter(index) {
  FDescription = description;
  Fis_software = true;
  const std::u16string units = utf8_to_utf16(description);
  std::vector<uint8_t> bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    bytes.push_back(static_cast<uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<uint8_t>(u >> 8));
  }
  FLUID = fnv1a64(bytes.data(), bytes.size());
}

// ---------------------------------------------------------------- list

int32_t TVideoCards::monitor_count() const {
  int32_t n = 0;
  for (const auto& a : FAdapters) n += static_cast<int32_t>(a->monitors().size());
  return n;
}

bool TVideoCards::find_adapter(uint64_t uid, IVideoAdapterPtr& adapter) const {
  for (const auto& a : FAdapters)
    if (a->same_adapter(uid)) {
      adapter = a;
      return true;
    }
  return false;
}

bool TVideoCards::select_adapter(uint32_t vendor_id, IVideoAdapterPtr& adapter) const {
  for (const auto& a : FAdapters)
    if (a->VendorId() == vendor_id) {
      adapter = a;
      return true;
    }
  return false;
}

std::vector<IVideoAdapterPtr> TVideoCards::list_adapters(std::span<const uint32_t> vendor_ids, bool exclude) const {
  std::vector<IVideoAdapterPtr> out;
  for (const auto& a : FAdapters) {
    bool listed = false;
    for (uint32_t v : vendor_ids) listed = listed || a->VendorId() == v;
    if (listed != exclude) out.push_back(a);
  }
  return out;
}

void TVideoCards::clear() {
  FAdapters.clear();
  Fnvidia_desc.clear();
  Fnvidia_gpus.clear();
  Fnvidia_available = false;
  Fnvidia_count = 0;
}

void TVideoCards::init() {
  Fnvidia_count = 0;
  for (const TDrmAdapterInfo& info : enumerate_drm_adapters(root_)) {
    auto a = std::make_shared<TVideoAdapter>(static_cast<int32_t>(FAdapters.size()));
    a->FDescription = adapter_description(info);
    a->FVendorId = info.vendor_id;
    a->FDeviceId = info.device_id;
    a->FSubSysId = info.subsys_id;
    a->FRevision = info.revision;
    a->FRam = static_cast<int64_t>(info.vram_bytes);
    a->FLUID = adapter_uid(info);
    // Kernel drivers that only emulate a display.
    a->Fis_software = info.driver == "vkms" || info.driver == "vgem";
    a->Frender_node = info.render_node;
    for (const auto& c : info.connectors) {
      if (!c.connected) continue;
      TVideoMonitorInfo m;
      m.device_name = c.name;
      m.dimensions = TRect32{0, 0, c.width, c.height};
      if (c.enabled) m.flags |= monitor_flag(EMonitorflag::attached_to_desktop);
      a->add_monitor(m);
    }
    if (a->FVendorId == VENDOR_NVIDIA) ++Fnvidia_count;
    FAdapters.push_back(std::move(a));
  }
  Fnvidia_available = Fnvidia_count > 0;
}

std::vector<uint8_t> TVideoCards::Build_JSON() const {
  TJsonObject o = TJsonObject::object();
  TJsonObject list = TJsonObject::array();
  for (const auto& a : FAdapters) list.push_back(a->Build_JSON());
  o["adapters"] = std::move(list);
  if (Fnvidia_count > 0) {
    o["nvidia_desc"] = Fnvidia_desc;
    TJsonObject gpus = TJsonObject::array();
    for (const auto& g : Fnvidia_gpus)
      gpus.push_back({{"gpu_name", g.gpu_name},
                      {"dedicatedVideoMemory", g.dedicatedVideoMemory},
                      {"availableDedicatedVideoMemory", g.availableDedicatedVideoMemory},
                      {"systemVideoMemory", g.systemVideoMemory},
                      {"sharedSystemMemory", g.sharedSystemMemory},
                      {"curAvailableDedicatedVideoMemory", g.curAvailableDedicatedVideoMemory},
                      {"dedicatedVideoMemoryEvictionsSize", g.dedicatedVideoMemoryEvictionsSize},
                      {"dedicatedVideoMemoryEvictionCount", g.dedicatedVideoMemoryEvictionCount}});
    o["nvidia_gpus"] = std::move(gpus);
  }
  const std::u16string units =
      utf8_to_utf16(o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  std::vector<uint8_t> bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    bytes.push_back(static_cast<uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<uint8_t>(u >> 8));
  }
  return bytes;
}

bool TVideoCards::Read_JSON(std::span<const uint8_t> bytes) {
  FAdapters.clear();
  Fnvidia_gpus.clear();
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  TJsonObject o = TJsonObject::parse(utf16_to_utf8(units), nullptr, false);
  if (bytes.size() % 2 != 0 || o.is_discarded() || !o.is_object()) return false;
  Fnvidia_count = 0;
  auto it = o.find("adapters");
  if (it != o.end() && it->is_array()) {
    for (const auto& entry : *it) {
      if (entry.is_null()) continue;
      auto a = std::make_shared<TVideoAdapter>(static_cast<int32_t>(FAdapters.size()));
      a->Read_JSON(entry);
      if (a->VendorId() == VENDOR_NVIDIA) ++Fnvidia_count;
      FAdapters.push_back(std::move(a));
    }
  }
  auto gpus = o.find("nvidia_gpus");
  Fnvidia_available = gpus != o.end();
  if (Fnvidia_available) {
    Fnvidia_desc = text_of(o, "nvidia_desc");
    if (gpus->is_array()) {
      for (const auto& g : *gpus) {
        if (!g.is_object()) continue;
        TNvidiaGpuMemInfo info;
        info.gpu_name = text_of(g, "gpu_name");
        info.dedicatedVideoMemory = int_or_zero<uint32_t>(g, "dedicatedVideoMemory");
        info.availableDedicatedVideoMemory = int_or_zero<uint32_t>(g, "availableDedicatedVideoMemory");
        info.systemVideoMemory = int_or_zero<uint32_t>(g, "systemVideoMemory");
        info.sharedSystemMemory = int_or_zero<uint32_t>(g, "sharedSystemMemory");
        info.curAvailableDedicatedVideoMemory = int_or_zero<uint32_t>(g, "curAvailableDedicatedVideoMemory");
        info.dedicatedVideoMemoryEvictionsSize = int_or_zero<uint32_t>(g, "dedicatedVideoMemoryEvictionsSize");
        info.dedicatedVideoMemoryEvictionCount = int_or_zero<uint32_t>(g, "dedicatedVideoMemoryEvictionCount");
        Fnvidia_gpus.push_back(std::move(info));
      }
    }
  }
  return true;
}

IVideoCardsPtr new_video_cards(bool enumerate, const std::string& root) {
  auto cards = std::make_shared<TVideoCards>(root);
  if (enumerate) cards->init();
  return cards;
}

IVideoAdapterPtr new_software_adapter(const std::string& description, int32_t index) {
  return std::make_shared<TSoftwareVideoAdapter>(description, index);
}

}  // namespace qel
