// The machine's graphics adapters with their monitors, for choosing the adapter a
// hardware encoder or decoder runs on, counting its uses, and recognising an
// adapter stored as JSON in settings records. Lists, adapters and monitors are
// built completely before they are shared and are read-only afterwards; only the
// use counters change concurrently.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/rtl_geometry.h"
#include "core/rtl_interface.h"

namespace qel {

using TJsonObject = nlohmann::json;

enum class EMonitorflag : uint8_t { primary = 0, attached_to_desktop = 1 };
// Set of EMonitorflag, bit n for ordinal n.
using EMonitorFlags = uint8_t;
constexpr EMonitorFlags monitor_flag(EMonitorflag f) { return static_cast<EMonitorFlags>(1u << static_cast<unsigned>(f)); }

enum class EMonitorRotation : uint8_t {
  monitor_rotation_unspecified = 0, monitor_rotation_none = 1, monitor_rotation_90deg = 2,
  monitor_rotation_180deg = 3, monitor_rotation_270deg = 4,
};

struct TVideoMonitorInfo {
  std::string device_name;
  TRect32 dimensions;   // the monitor's size in pixels at 0,0 (its first mode)
  TRect32 coordinates;  // its place on the desktop, when the system tells it
  EMonitorFlags flags = 0;
  EMonitorRotation rotation = EMonitorRotation::monitor_rotation_unspecified;
};

enum class EHwVideoCodec : uint8_t { HWC_MPEG1, HWC_MPEG2, HWC_VC1, HWC_H264, HWC_HEVC, HWC_VP8, HWC_VP9, HWC_AV1 };
using EHwVideoCodecs = uint8_t;
enum class EHwVideoFlavor : uint8_t { HWF_YUV420, HWF_YUV444, HWF_LOSSLESS, HWF_4K, HWF_8K, HWF_BFRAME, HWF_10BITS, HWF_12BITS };
using EHwVideoFlavors = uint8_t;

struct TVideoHardwareCapabilities {
  EHwVideoCodecs decoder_codecs = 0;
  EHwVideoFlavors decoder_flavors = 0;
  EHwVideoCodecs encoder_codecs = 0;
  EHwVideoFlavors encoder_flavors = 0;
  uint16_t max_decoder_sessions = 0;
  uint16_t max_encoder_sessions = 0;
};

struct TNvidiaGpuMemInfo {
  std::string gpu_name;
  uint32_t dedicatedVideoMemory = 0;
  uint32_t availableDedicatedVideoMemory = 0;
  uint32_t systemVideoMemory = 0;
  uint32_t sharedSystemMemory = 0;
  uint32_t curAvailableDedicatedVideoMemory = 0;
  uint32_t dedicatedVideoMemoryEvictionsSize = 0;
  uint32_t dedicatedVideoMemoryEvictionCount = 0;
};

constexpr uint32_t VENDOR_NVIDIA = 0x10DE;
constexpr uint32_t VENDOR_INTEL = 0x8086;
constexpr uint32_t VENDOR_AMD = 0x1002;
constexpr uint32_t VENDOR_AMD_2 = 0x1022;
constexpr uint32_t VENDOR_MICROSOFT = 0x1414;

class IVideoAdapter;

class IVideoMonitor : public IInterface {
 public:
  virtual std::string DeviceName() const = 0;
  virtual TRect32 Coordinates() const = 0;
  virtual TRect32 Dimensions() const = 0;
  virtual EMonitorFlags Flags() const = 0;
  virtual EMonitorRotation Rotation() const = 0;
  virtual TJsonObject Build_JSON() const = 0;
  virtual bool Read_JSON(const TJsonObject& o) = 0;
  virtual bool Same_JSON(const TJsonObject& o) const = 0;
};
using IVideoMonitorPtr = std::shared_ptr<IVideoMonitor>;

class IVideoAdapter : public IInterface {
 public:
  virtual int32_t index() const = 0;
  virtual const std::vector<IVideoMonitorPtr>& monitors() const = 0;
  virtual std::string description() const = 0;
  virtual uint32_t DeviceId() const = 0;
  virtual int64_t Ram() const = 0;
  virtual uint32_t Revision() const = 0;
  virtual uint32_t SubSysId() const = 0;
  virtual uint64_t uid() const = 0;
  // The uid as 16 upper-case hexadecimal digits.
  virtual std::string uid_str() const = 0;
  virtual uint32_t VendorId() const = 0;
  virtual TVideoHardwareCapabilities HwCaps() const = 0;
  virtual int32_t decoder_use() const = 0;
  virtual int32_t encoder_use() const = 0;
  virtual bool is_software() const = 0;
  // The device node a hardware decoder or encoder opens ("/dev/dri/renderD128");
  // empty for software adapters and adapters read from JSON.
  virtual std::string render_node() const = 0;
  virtual bool same_adapter(uint64_t uid) const = 0;
  virtual int32_t inc_usage(bool encoding) = 0;
  virtual int32_t dec_usage(bool encoding) = 0;
  virtual TJsonObject Build_JSON() const = 0;
  virtual bool Read_JSON(const TJsonObject& o) = 0;
  // Whether the stored object names this adapter: description, ids, memory size
  // and kind (and the uid unless skip_luid; the monitors in order with
  // check_monitors). The list position is no part of an adapter's identity.
  virtual bool Same_JSON(const TJsonObject& o, bool skip_luid, bool check_monitors) const = 0;
};
using IVideoAdapterPtr = std::shared_ptr<IVideoAdapter>;

class IVideoCards : public IInterface {
 public:
  virtual const std::vector<IVideoAdapterPtr>& adapters() const = 0;
  virtual bool nvidia_available() const = 0;
  virtual std::string nvidia_desc() const = 0;
  virtual const std::vector<TNvidiaGpuMemInfo>& nvidia_gpus() const = 0;
  virtual int32_t adapter_count() const = 0;
  virtual int32_t monitor_count() const = 0;
  virtual int32_t nvidia_count() const = 0;
  virtual bool find_adapter(uint64_t uid, IVideoAdapterPtr& adapter) const = 0;
  // The list as compact JSON text in UTF-16 little-endian bytes, no byte-order mark.
  virtual std::vector<uint8_t> Build_JSON() const = 0;
  virtual bool Read_JSON(std::span<const uint8_t> bytes) = 0;
  virtual bool select_adapter(uint32_t vendor_id, IVideoAdapterPtr& adapter) const = 0;
  virtual std::vector<IVideoAdapterPtr> list_adapters(std::span<const uint32_t> vendor_ids, bool exclude) const = 0;
  // Adds the machine's adapters (call on a new or cleared list).
  virtual void init() = 0;
  virtual void clear() = 0;
};
using IVideoCardsPtr = std::shared_ptr<IVideoCards>;

class TVideoAdapter;

class TVideoMonitor final : public IVideoMonitor {
 public:
  TVideoMonitor(TVideoAdapter* adapter, TVideoMonitorInfo device) : FAdapter(adapter), FDevice(std::move(device)) {}
  std::string DeviceName() const override { return FDevice.device_name; }
  TRect32 Coordinates() const override { return FDevice.coordinates; }
  TRect32 Dimensions() const override { return FDevice.dimensions; }
  EMonitorFlags Flags() const override { return FDevice.flags; }
  EMonitorRotation Rotation() const override { return FDevice.rotation; }
  TJsonObject Build_JSON() const override;
  bool Read_JSON(const TJsonObject& o) override;
  bool Same_JSON(const TJsonObject& o) const override;
  // The owning adapter; none for monitors read from JSON or whose adapter is gone.
  TVideoAdapter* Adapter() const { return FAdapter; }
  void clear_adapter() { FAdapter = nullptr; }

 private:
  TVideoAdapter* FAdapter;
  TVideoMonitorInfo FDevice;
};

class TVideoAdapter : public IVideoAdapter {
 public:
  // An empty adapter at a list position (-1 when it belongs to no list).
  explicit TVideoAdapter(int32_t index = -1) : Findex(index) {}
  ~TVideoAdapter() override;
  TVideoAdapter(const TVideoAdapter&) = delete;
  TVideoAdapter& operator=(const TVideoAdapter&) = delete;

  int32_t index() const override { return Findex; }
  const std::vector<IVideoMonitorPtr>& monitors() const override { return FMonitors; }
  std::string description() const override { return FDescription; }
  uint32_t DeviceId() const override { return FDeviceId; }
  int64_t Ram() const override { return FRam; }
  uint32_t Revision() const override { return FRevision; }
  uint32_t SubSysId() const override { return FSubSysId; }
  uint64_t uid() const override { return FLUID; }
  std::string uid_str() const override;
  uint32_t VendorId() const override { return FVendorId; }
  TVideoHardwareCapabilities HwCaps() const override { return FHwcaps; }
  int32_t decoder_use() const override { return Fdecoder_use.load(); }
  int32_t encoder_use() const override { return Fencoder_use.load(); }
  bool is_software() const override { return Fis_software; }
  std::string render_node() const override { return Frender_node; }
  bool same_adapter(uint64_t uid) const override { return FLUID == uid; }
  int32_t inc_usage(bool encoding) override;
  int32_t dec_usage(bool encoding) override;
  TJsonObject Build_JSON() const override;
  bool Read_JSON(const TJsonObject& o) override;
  bool Same_JSON(const TJsonObject& o, bool skip_luid, bool check_monitors) const override;

  void add_monitor(const TVideoMonitorInfo& info);

 protected:
  friend class TVideoCards;
  std::vector<IVideoMonitorPtr> FMonitors;
  int32_t Findex;
  std::string FDescription;
  uint32_t FVendorId = 0, FDeviceId = 0, FSubSysId = 0, FRevision = 0;
  int64_t FRam = 0;
  uint64_t FLUID = 0;
  bool Fis_software = false;
  TVideoHardwareCapabilities FHwcaps;
  std::atomic<int32_t> Fdecoder_use{0}, Fencoder_use{0};
  std::string Frender_node;
};

// An adapter that stands for coding in software.
class TSoftwareVideoAdapter final : public TVideoAdapter {
 public:
  TSoftwareVideoAdapter(const std::string& description, int32_t index);
};

class TVideoCards final : public IVideoCards {
 public:
  // root: the file-system root whose /sys/class/drm is read by init.
  explicit TVideoCards(std::string root = "/") : root_(std::move(root)) {}

  const std::vector<IVideoAdapterPtr>& adapters() const override { return FAdapters; }
  bool nvidia_available() const override { return Fnvidia_available && Fnvidia_count > 0; }
  std::string nvidia_desc() const override { return Fnvidia_desc; }
  const std::vector<TNvidiaGpuMemInfo>& nvidia_gpus() const override { return Fnvidia_gpus; }
  int32_t adapter_count() const override { return static_cast<int32_t>(FAdapters.size()); }
  int32_t monitor_count() const override;
  int32_t nvidia_count() const override { return Fnvidia_count; }
  bool find_adapter(uint64_t uid, IVideoAdapterPtr& adapter) const override;
  std::vector<uint8_t> Build_JSON() const override;
  bool Read_JSON(std::span<const uint8_t> bytes) override;
  bool select_adapter(uint32_t vendor_id, IVideoAdapterPtr& adapter) const override;
  std::vector<IVideoAdapterPtr> list_adapters(std::span<const uint32_t> vendor_ids, bool exclude) const override;
  void init() override;
  void clear() override;

 private:
  std::string root_;
  std::vector<IVideoAdapterPtr> FAdapters;
  int32_t Fnvidia_count = 0;
  bool Fnvidia_available = false;
  std::string Fnvidia_desc;
  std::vector<TNvidiaGpuMemInfo> Fnvidia_gpus;
};

// A new list; with enumerate the machine's adapters (below root) are added at once.
IVideoCardsPtr new_video_cards(bool enumerate, const std::string& root = "/");
// A software adapter: no ids, no memory, no monitors; its uid is the 64-bit FNV-1a
// hash of the description's UTF-16 little-endian bytes, so it is the same every time.
IVideoAdapterPtr new_software_adapter(const std::string& description, int32_t index);

}  // namespace qel
