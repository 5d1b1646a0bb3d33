#include "fake_drm.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace qel::test {

namespace fs = std::filesystem;

FakeDrmTree::FakeDrmTree() {
  std::string pattern = (fs::temp_directory_path() / "qel_drm_XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    ADD_FAILURE() << "cannot make a folder for the fake DRM tree";
    return;
  }
  root_ = pattern;
  fs::create_directories(root_ / "sys/class/drm");
  put("sys/class/drm/version", "drm 1.1.0 20060810\n");
}

FakeDrmTree::~FakeDrmTree() {
  std::error_code ec;
  if (!root_.empty()) fs::remove_all(root_, ec);
}

void FakeDrmTree::put(const std::string& rel, const std::string& text) {
  const fs::path p = root_ / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

void FakeDrmTree::card(int n, const std::string& pci, const std::string& driver, const std::string& vendor,
                       const std::string& device, int render_minor) {
  const std::string dev = "sys/devices/pci0000:00/" + pci;
  put(dev + "/vendor", vendor + "\n");
  put(dev + "/device", device + "\n");
  put(dev + "/subsystem_vendor", "0x1028\n");
  put(dev + "/subsystem_device", "0x0a2b\n");
  put(dev + "/revision", "0x02\n");
  fs::create_directories(root_ / "sys/bus/pci/drivers" / driver);
  fs::create_directory_symlink(root_ / "sys/bus/pci/drivers" / driver, root_ / dev / "driver");
  fs::create_directories(root_ / dev / "drm" / ("card" + std::to_string(n)));
  if (render_minor >= 0) fs::create_directories(root_ / dev / "drm" / ("renderD" + std::to_string(render_minor)));
  fs::create_directories(root_ / "sys/class/drm" / ("card" + std::to_string(n)));
  fs::create_directory_symlink(root_ / dev, root_ / "sys/class/drm" / ("card" + std::to_string(n)) / "device");
}

void FakeDrmTree::connector(int n, const std::string& name, bool connected, bool enabled, const std::string& modes) {
  const std::string base = "sys/class/drm/card" + std::to_string(n) + "-" + name + "/";
  put(base + "status", connected ? "connected\n" : "disconnected\n");
  put(base + "enabled", enabled ? "enabled\n" : "disabled\n");
  put(base + "modes", modes);
}

}  // namespace qel::test
