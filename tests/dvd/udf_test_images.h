// Small UDF images assembled from the descriptor builders, at any revision,
// for the tests that read UDF volumes: a deterministic byte pattern, a tree
// description and the image itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dvd/fileSystem_Udf_Base.h"

namespace qel::test {

// size pseudo-random bytes, the same for the same seed.
std::vector<uint8_t> pattern(size_t size, uint32_t seed);

struct ImageFile {
  std::string name;
  bool directory = false;
  std::vector<uint8_t> data;
  std::vector<ImageFile> children;
};

// A small UDF image of the given revision: recognition sequence at 16, main
// and reserve volume descriptor sequences at 32 and 48, integrity sequence at
// 64, anchors at 256 and in the last sector, partition from 257. The file set
// (block 0), its terminator (block 1) and the tree's entries and identifiers
// come first; from 2.50 on they lie in a metadata partition, the data of the
// metadata file (partition block 0, data at 32) and of its mirror (block 1,
// data at 64), and the files' data starts at partition block 96.
std::vector<uint8_t> build_udf_image(TUDF_Revision rev, const ImageFile& root);

// Root: hello.txt, empty, "✓ café.bin" (3000 bytes) and VIDEO_TS/VTS_01_1.VOB (4096 bytes).
ImageFile sample_tree();

}  // namespace qel::test
