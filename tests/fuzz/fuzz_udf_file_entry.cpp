// Feeds arbitrary sectors to the UDF file-entry reader (and the CS0 and
// timestamp decoders). With the low bit of the first byte set, the tags of
// file entries and allocation extent descriptors are made valid first, so the
// fuzzer gets past the checksum and CRC to the lengths and continuation chains.
// Every input must end in a result: never a crash, a hang or a read outside it.
//
// Input: mode byte, sector index byte, then the partition image.
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstring>
#include <vector>

#include "dvd/fileSystem_Udf_Base.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const uint32_t sector_index = data[1];
  std::vector<uint8_t> image(data + 2, data + size);
  if (mode & 1) {
    for (size_t s = 0; (s + 1) * 2048 <= image.size(); ++s) {
      uint8_t* p = image.data() + s * 2048;
      const uint16_t tag = static_cast<uint16_t>(p[0] | (p[1] << 8));
      if (tag != UDF_TAG_FE && tag != UDF_TAG_EFE && tag != UDF_TAG_AED) continue;
      const uint32_t crc_length = static_cast<uint32_t>(p[10] | (p[11] << 8)) % 2033;
      udf_write_tag(p, static_cast<TUDF_Revision>(1 + (mode >> 1) % 6), tag, static_cast<uint32_t>(s),
                    crc_length + 16);
    }
  }
  TFragment_Array extents;
  int64_t total = 0;
  TOn_Media_File_Time times;
  bool directory = false;
  uint16_t links = 0;
  uint32_t unique_id = 0;
  udf_read_file_entry(extents, image, sector_index, total, times, directory, links, unique_id, (mode >> 4) & 1);
  for (const Tfile_fragment& f : extents) {
    if (f.Len < 0 || f.alloc_len > (1u << 19)) __builtin_trap();  // an extent is at most 2^30 bytes
  }

  udf_cs0_decode(std::span<const uint8_t>(data + 2, size - 2));
  if (size >= 14) {
    TDateTime t = 0;
    udf_read_timestamp(data + 2, t);
  }
  return 0;
}
