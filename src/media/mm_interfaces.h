// The interfaces of the media source model that its parts reach each other
// through. IMMSingleton is one media file opened through FFmpeg; here it
// offers what a stream container reads of the file it belongs to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct AVFormatContext;

namespace qel {

class IMMSingleton {
 public:
  virtual ~IMMSingleton() = default;
  // The file's place in its source: play block (X) and place inside it (Y).
  virtual int32_t play_position_X() const = 0;
  virtual int32_t play_position_Y() const = 0;
  // The file's source URI.
  virtual std::string control() const = 0;
  // The opened input; null while the file is closed.
  virtual AVFormatContext* AVcontext() const = 0;
};
using IMMSingletonPtr = std::shared_ptr<IMMSingleton>;

}  // namespace qel
