// EXIF and TIFF tag blocks (image file directories): reading the tags of a
// TIFF block (IFD0, the EXIF and the GPS directory) and building one, with an
// uncompressed RGBA picture for TIFF files when asked. Values travel as
// properties: the tag id, the TIFF type, the count of values and the value
// bytes in little-endian order, whatever order the file used.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/rtl_stream.h"

namespace qel {

// TIFF field types.
enum : uint16_t {
  kTiffByte = 1,
  kTiffAscii = 2,
  kTiffShort = 3,
  kTiffLong = 4,
  kTiffRational = 5,
  kTiffSByte = 6,
  kTiffUndefined = 7,
  kTiffSShort = 8,
  kTiffSLong = 9,
  kTiffSRational = 10,
  kTiffFloat = 11,
  kTiffDouble = 12,
};

struct TExifProperty {
  uint16_t id = 0;
  uint16_t type = 0;
  uint32_t count = 0;          // values (bytes for BYTE, ASCII and UNDEFINED)
  std::vector<uint8_t> value;  // count x the type's size, little-endian
};

// Bytes of one value of a TIFF type; 0 for an unknown type.
uint32_t tiff_type_size(uint16_t type);

// The tags of IFD0 and of the EXIF and GPS directories it points to, in file
// order (the pointer tags themselves are followed, not listed). Every offset
// and count is checked against the block; an entry that does not fit is
// skipped, a directory that does not fit ends the reading. False when the
// block has no TIFF header.
bool exif_read_properties(std::span<const uint8_t> tiff, std::vector<TExifProperty>& out);
// The same for the APP1 "Exif" segment of a JPEG stream; false without one.
bool exif_read_jpeg(TStream& stream, std::vector<TExifProperty>& out);

// An uncompressed picture for a TIFF file: rows of width x 4 bytes R, G, B,
// A (alpha not premultiplied); the caller keeps it below 4 GiB (TIFF offsets
// are 32-bit).
struct TTiffImage {
  int32_t width = 0;
  int32_t height = 0;
  const uint8_t* rgba = nullptr;
};

// A little-endian TIFF block: the properties sorted into IFD0, the EXIF and
// the GPS directory by their ids. Properties that describe the layout of an
// image (sizes, strips, compression, directory pointers) are left out; with an
// image they are written for it (a property of the same id in props gives way).
std::vector<uint8_t> exif_build_tiff(const std::vector<TExifProperty>& props, const TTiffImage* image);

}  // namespace qel
