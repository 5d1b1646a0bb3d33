// The common root of the system's interfaces: an object handed around by shared
// reference whose concrete kind the receiver finds with dynamic_pointer_cast.
#pragma once

#include <memory>

namespace qel {

class IInterface {
 public:
  virtual ~IInterface() = default;
};

using IInterfacePtr = std::shared_ptr<IInterface>;

}  // namespace qel

#include <cstdint>

namespace qel {

// A 128-bit identity (device classes, event kinds, interface identities).
struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};
  friend bool operator==(const TGUID&, const TGUID&) = default;
};

}  // namespace qel
