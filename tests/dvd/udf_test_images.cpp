#include "udf_test_images.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "core/rtl_datetime.h"

namespace qel::test {

std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

// A small UDF image of the given revision: recognition sequence at 16, main
// and reserve volume descriptor sequences at 32 and 48, integrity sequence at
// 64, anchors at 256 and in the last sector, partition from 257. The file set
// (block 0), its terminator (block 1) and the tree's entries and identifiers
// come first; from 2.50 on they lie in a metadata partition, the data of the
// metadata file (partition block 0, data at 32) and of its mirror (block 1,
// data at 64), and the files' data starts at partition block 96.
std::vector<uint8_t> build_udf_image(TUDF_Revision rev, const ImageFile& root) {
  struct Node {
    const ImageFile* file;
    int parent;
    uint32_t entry_block = 0, data_block = 0;
    uint64_t unique_id = 0;
  };
  std::vector<Node> nodes;
  uint32_t fs_blocks = 2;
  uint64_t next_id = 16;
  uint32_t files = 0, directories = 0;
  auto assign = [&](auto&& self, const ImageFile& f, int parent) -> void {
    nodes.push_back(Node{&f, parent});
    const size_t index = nodes.size() - 1;
    nodes[index].entry_block = fs_blocks++;
    nodes[index].unique_id = parent < 0 ? 0 : next_id++;
    if (!f.directory) {
      ++files;
      return;
    }
    ++directories;
    nodes[index].data_block = fs_blocks++;  // the identifiers fit one block
    for (const ImageFile& child : f.children) self(self, child, static_cast<int>(index));
  };
  assign(assign, root, -1);

  const bool metadata = rev >= UDF_250;
  const uint32_t meta_blocks = 32;
  EXPECT_LE(fs_blocks, meta_blocks);
  uint32_t data_next = metadata ? 96 : fs_blocks;
  for (Node& n : nodes)
    if (!n.file->directory) {
      n.data_block = data_next;
      data_next += static_cast<uint32_t>(udf_sectors(uint64_t{n.file->data.size()}));
    }
  const uint32_t partition_length = data_next;
  const uint32_t total = 257 + partition_length + 1;
  std::vector<uint8_t> image(size_t{total} * 2048, 0);
  auto sec = [&](uint32_t s) { return std::span<uint8_t>(image).subspan(size_t{s} * 2048); };

  TOn_Media_File_Time times;
  times.All(EncodeDateTime(2023, 6, 7, 8, 9, 10, 0));
  const TDateTime when = times.Creation_time;

  // The file set area, then copied where it belongs.
  std::vector<uint8_t> fs(size_t{meta_blocks} * 2048, 0);
  auto block = [&](uint32_t b) { return std::span<uint8_t>(fs).subspan(size_t{b} * 2048); };
  udf_build_file_set_descriptor(block(0), rev, 0, "QEL TEST", nodes[0].entry_block, when);
  udf_build_terminating_descriptor(block(1), rev, 1);
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Node& n = nodes[i];
    if (!n.file->directory) {
      const uint8_t type = n.file->name.ends_with(".vob") ? UDF_FT_REALTIME : UDF_FT_FILE;
      udf_build_file_entry(block(n.entry_block), rev, n.entry_block, n.data_block, n.file->data.size(), times, type, 1,
                           n.unique_id, rev == UDF_102);
      continue;
    }
    std::span<uint8_t> ids = block(n.data_block);
    const Node& parent = n.parent < 0 ? n : nodes[static_cast<size_t>(n.parent)];
    uint32_t size = udf_build_file_identifier(ids, rev, n.data_block, "", true, parent.entry_block, parent.unique_id);
    uint16_t sub_directories = 0;
    for (size_t j = i + 1; j < nodes.size(); ++j) {
      if (nodes[j].parent != static_cast<int>(i)) continue;
      const ImageFile& child = *nodes[j].file;
      sub_directories = static_cast<uint16_t>(sub_directories + (child.directory ? 1 : 0));
      size += udf_build_file_identifier(ids.subspan(size), rev, n.data_block, child.name, child.directory,
                                        nodes[j].entry_block, nodes[j].unique_id);
    }
    udf_build_file_entry(block(n.entry_block), rev, n.entry_block, n.data_block, size, times, UDF_FT_DIRECTORY,
                         static_cast<uint16_t>(sub_directories + 1), n.unique_id, false);
  }
  if (metadata) {
    udf_build_file_entry(sec(257), rev, 0, 32, meta_blocks * 2048, times, UDF_FT_METADATA, 1, 0, false);
    udf_build_file_entry(sec(258), rev, 1, 64, meta_blocks * 2048, times, UDF_FT_METADATA_MIRROR, 1, 0, false);
    std::memcpy(sec(257 + 32).data(), fs.data(), fs.size());
    std::memcpy(sec(257 + 64).data(), fs.data(), fs.size());
  } else {
    std::memcpy(sec(257).data(), fs.data(), size_t{fs_blocks} * 2048);
  }
  for (const Node& n : nodes)
    if (!n.file->directory && !n.file->data.empty())
      std::memcpy(sec(257 + n.data_block).data(), n.file->data.data(), n.file->data.size());

  const char* nsr = rev >= UDF_200 ? "NSR03" : "NSR02";
  for (auto [s, id] : {std::pair<uint32_t, const char*>{16, "BEA01"}, {17, nsr}, {18, "TEA01"}}) {
    std::memcpy(sec(s).data() + 1, id, 5);
    sec(s)[6] = 1;
  }
  for (uint32_t start : {32u, 48u}) {
    udf_build_primary_volume_descriptor(sec(start), rev, 0, start, "QEL TEST", "QEL SET", when, "qel tests");
    udf_build_implementation_use_descriptor(sec(start + 1), rev, 1, start + 1, "QEL TEST");
    udf_build_partition_descriptor(sec(start + 2), rev, 2, start + 2, 257, partition_length);
    udf_build_logical_volume_descriptor(sec(start + 3), rev, 3, start + 3, "QEL TEST", 64, 0, 2, 0, 1);
    udf_build_unallocated_space_descriptor(sec(start + 4), rev, 4, start + 4);
    udf_build_terminating_descriptor(sec(start + 5), rev, start + 5);
  }
  const uint32_t sizes[] = {partition_length};
  udf_build_integrity_descriptor(sec(64), rev, 64, next_id, files, directories, sizes, when);
  udf_build_terminating_descriptor(sec(65), rev, 65);
  udf_build_anchor_volume_descriptor_pointer(sec(256), rev, 256, 32, 16 * 2048, 48, 16 * 2048);
  udf_build_anchor_volume_descriptor_pointer(sec(total - 1), rev, total - 1, 32, 16 * 2048, 48, 16 * 2048);
  return image;
}

ImageFile sample_tree() {
  ImageFile root{"", true, {}, {}};
  root.children.push_back({"hello.txt", false, {'H', 'e', 'l', 'l', 'o', '\n'}, {}});
  root.children.push_back({"empty", false, {}, {}});
  root.children.push_back({"\xE2\x9C\x93 caf\xC3\xA9.bin", false, pattern(3000, 1), {}});
  ImageFile sub{"VIDEO_TS", true, {}, {}};
  sub.children.push_back({"VTS_01_1.VOB", false, pattern(2 * 2048, 2), {}});
  root.children.push_back(sub);
  return root;
}

}  // namespace qel::test
