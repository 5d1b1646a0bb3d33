// A fake /sys/class/drm below a temporary root, for the video-adapter layer's
// injectable root: each card's "device" links to a PCI device folder with its
// id files, a driver link and, when asked, a render node below it.
#pragma once

#include <filesystem>
#include <string>

namespace qel::test {

class FakeDrmTree {
 public:
  // Makes the root with an empty sys/class/drm; removes it all at the end.
  FakeDrmTree();
  ~FakeDrmTree();
  FakeDrmTree(const FakeDrmTree&) = delete;
  FakeDrmTree& operator=(const FakeDrmTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // A text file below the root, its folders made.
  void put(const std::string& rel, const std::string& text);
  // cardN on the PCI device pci, bound to driver, with its ids ("0x8086") and
  // renderD<render_minor> (none for a negative minor).
  void card(int n, const std::string& pci, const std::string& driver, const std::string& vendor,
            const std::string& device, int render_minor);
  // cardN-<name> with its state and its modes, one "WxH" per line.
  void connector(int n, const std::string& name, bool connected, bool enabled, const std::string& modes);

 protected:
  std::filesystem::path root_;
};

}  // namespace qel::test
