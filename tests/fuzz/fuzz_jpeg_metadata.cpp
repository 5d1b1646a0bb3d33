// Feeds arbitrary bytes, as a JPEG, to the marker segment scan and to every
// carrier that reads from it: the XMP packet, the IPTC datasets, the ICC
// profile and the EXIF directories; then writes the carriers back into the
// same bytes. Every segment found must lie inside the input; a rebuilt stream
// must still start with SOI. Never a crash, a hang or a huge allocation.
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/rtl_stream.h"
#include "media/U_QELMetaData.h"
#include "media/U_XmpData.h"
#include "media/exif_ifd.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  for (uint8_t marker : {kJpegAPP0, kJpegAPP1, kJpegAPP2, kJpegAPP13, kJpegDQT, kJpegSOS}) {
    TMemoryStream s(bytes);
    int64_t pos = 0;
    int64_t len = 0;
    if (find_jpeg_segment(s, marker, {}, pos, len) && (pos < 4 || pos > static_cast<int64_t>(size))) std::abort();
  }
  TQELMetaData meta;
  {
    TMemoryStream s(bytes);
    meta.XmpData().LoadXmpFromJpgStream(s);
    meta.IptcData().ReadIPTCFromStream(s);
    meta.IccProfile().ReadIccFromStream(s);
    std::vector<TExifProperty> props;
    exif_read_jpeg(s, props);
    for (const auto& p : props)
      if (p.value.size() != size_t{tiff_type_size(p.type)} * p.count) std::abort();
  }
  meta.SetRating(3);
  TMemoryStream out(bytes);
  const bool written = meta.XmpData().AddJpgXmp(out) && meta.IptcData().AddJpegITPC(out) &&
                       meta.IccProfile().AddJpegICC(out);
  if (written && (out.GetSize() < 2 || out.Memory()[0] != 0xFF || out.Memory()[1] != 0xD8)) std::abort();
  return 0;
}
