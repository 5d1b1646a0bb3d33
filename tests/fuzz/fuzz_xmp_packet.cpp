// Feeds arbitrary bytes to the XMP packet parser and to the metadata summary
// XML reader; a parsed packet is written again, parsed back and its ratings
// changed. Never a crash, a hang or a huge allocation.
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdint>
#include <string_view>

#include "core/rtl_stream.h"
#include "media/U_QELMetaData.h"
#include "media/U_XmpData.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TQELMetaData meta;
  TMemoryStream summary(std::span<const uint8_t>(data, size));
  meta.ReadFromStream(summary);
  TXmpData& xmp = meta.XmpData();
  if (!xmp.ParsePacket(text)) return 0;
  const std::string packet = xmp.BuildPacket(kXmpTargetLength);
  TXmpData back(nullptr);
  back.ParsePacket(packet);
  xmp.SetXmpRating(4);
  xmp.DeleteSchema(kXmpBasicNs);
  return 0;
}
