// The machine's graphics adapters and their display outputs as the kernel's DRM
// layer lists them under /sys/class/drm. The root is injectable so a test can
// lay out a fake tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel {

struct TDrmConnectorInfo {
  std::string name;         // "HDMI-A-1", "eDP-1" ...
  bool connected = false;   // a monitor is plugged in
  bool enabled = false;     // the output is driven (part of the desktop)
  int32_t width = 0;        // the first (preferred) mode, 0 when none
  int32_t height = 0;
};

struct TDrmAdapterInfo {
  std::string card;          // "card0"
  std::string render_node;   // "/dev/dri/renderD128", empty when the driver has none
  std::string driver;        // kernel driver name ("i915", "amdgpu" ...)
  std::string bus_address;   // "0000:01:00.0" for a PCI device, else the device's name
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  uint32_t subsys_id = 0;    // subsystem device id << 16 | subsystem vendor id
  uint32_t revision = 0;
  uint64_t vram_bytes = 0;   // dedicated video memory when the driver tells it, else 0
  std::vector<TDrmConnectorInfo> connectors;  // in name order
};

// The adapters in card number order; empty when there is no DRM device.
std::vector<TDrmAdapterInfo> enumerate_drm_adapters(const std::string& root = "/");

}  // namespace qel
