// Feeds arbitrary images to the ISO 9660 volume-descriptor search and reader,
// reads every field of what was found, and runs the name rules over the bytes.
// Every input must end in a result or a stream read error: never a crash or a
// hang.
//
// Input: mode byte (sector size, volume index, scan start), then the image.
// How to run it: tests/fuzz/CMakeLists.txt.
#include <algorithm>
#include <string>

#include "core/rtl_exceptions.h"
#include "core/rtl_stream.h"
#include "dvd/FileSystem_Iso.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static constexpr int32_t kSectorSizes[] = {2048, 2352, 2336, 2056};
  const uint8_t mode = data[0];
  TMemoryStream stream(std::span<const uint8_t>(data + 1, size - 1));
  TIsoVD vd;
  vd.SetPhysicalSectorSize(kSectorSizes[mode & 3]);
  vd.SetScanFromOffset((mode & 0x40) ? 16 * vd.PhysicalSectorSize() : 0);
  try {
    if (vd.SearchIsoVolume(stream, (mode >> 2) & 7) && vd.ReadFromStream(stream)) {
      vd.SystemIdentifier();
      vd.VolumeIdentifier();
      vd.VolumeSetId();
      vd.PublisherId();
      vd.DataPreparerId();
      vd.ApplicationId();
      vd.CopyrightFileId();
      vd.AbstractFileId();
      vd.BibliographicFileId();
      vd.VolCreationDateTime();
      vd.VolModificationDateTime();
      vd.VolExpirationDateTime();
      vd.VolEffectiveDateTime();
      vd.TimeBiais();
      vd.JolietLevel();
      vd.VolumeSpaceSize();
      vd.PathTableSize();
      vd.LPathTableLocation();
      vd.MPathTableLocation();
      vd.DirRecordForRootDirectory();
    }
  } catch (const EReadError&) {
  }
  const std::string name(reinterpret_cast<const char*>(data + 1), std::min<size_t>(size - 1, 300));
  iso_file_identifier_at_level(name, mode % 5);
  iso_directory_identifier_at_level(name, mode % 5);
  return 0;
}
