// Feeds arbitrary bytes to the readers of the BD byte layer: the file-kind
// probes, the naming-style reader of index files, the stream attribute blocks
// of both file families, raw fields and byte collections, and navigation
// commands made from raw words. Every input must end in a result or one of
// the readers' exceptions: never a crash, a hang or a huge allocation.
//
// The first byte selects the reader; the rest is its input.
// How to run it: tests/fuzz/CMakeLists.txt.
#include <exception>

#include "bd/ds_base_bytes.h"
#include "bd/ds_base_paths.h"
#include "bd/ds_model_bdmv_navcommands.h"
#include "bd/ds_model_bdmv_stream_attributes.h"
#include "core/utils_streams.h"

using namespace qel;

namespace {

TMemoryStream stream_of(const uint8_t* data, size_t size) {
  TMemoryStream s;
  if (size > 0) s.WriteBuffer(data, static_cast<int64_t>(size));
  s.SetPosition(0);
  return s;
}

void probes(const uint8_t* data, size_t size) {
  for (bool (*probe)(TStream&) : {is_clip_info_stream, is_playlist_stream, is_index_stream, is_movie_object_stream}) {
    TMemoryStream s = stream_of(data, size);
    try {
      probe(s);
    } catch (const std::exception&) {
    }
  }
}

// A run of attribute blocks as the STN table and the program info hold them:
// length byte, coding type, attributes; each read is written back and dumped.
void attribute_blocks(const uint8_t* data, size_t size, EHdStructureFileType family) {
  TMemoryStream s = stream_of(data, size);
  while (s.GetPosition() + 2 <= s.GetSize()) {
    const int64_t start = s.GetPosition();
    const uint8_t length = stream_read_byte(s);
    const ETsStreamTag tag = stream_tag_of_coding_type(stream_read_byte(s));
    TStreamAttributePtr attribute;
    TStreamAttributeFactory::Read(attribute, s, tag, family, length);
    TMemoryStream out;
    TStreamAttributeFactory::Write(*attribute, out, family);
    TStringList lines;
    attribute->ToStringList(lines, family);
    s.SetPosition(start + 1 + length);
  }
}

void raw_fields(const uint8_t* data, size_t size) {
  if (size < 2) return;
  TMemoryStream s = stream_of(data + 2, size - 2);
  TBdmvUnknownIO field(data[0] % 8);
  field.read(s);
  TStringList lines;
  field.write(lines, 16);
  if (field.Size() >= 1 && field.Size() <= 4) (void)field.NumValue();
  TBdmvByteIO io;
  io.ReadBytes(s, data[1], data[1] & 1);
  THDByteCollection bytes;
  bytes.fromStream(s, 64, false);
  (void)bytes.toHexaNumericString(2);
  bytes.toHexaNumericStringList(lines, 16);
  (void)bytes.ToString();
  (void)bytes.toDate();
}

void commands(const uint8_t* data, size_t size) {
  TBdmvNavigationCommands list;
  for (size_t at = 0; at + TBdmvNavigationCommand::CommandLength <= size; at += TBdmvNavigationCommand::CommandLength) {
    const auto word = [&](size_t offset) {
      const uint8_t* p = data + at + offset;
      return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    };
    const TBdmvNavigationCommand* c = list.Add(word(0), word(4), word(8));
    (void)c->ToString();
    (void)c->Dst.Kind();
    (void)c->Src.Kind();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  try {
    switch (mode % 6) {
      case 0:
        probes(data, size);
        break;
      case 1: {
        TMemoryStream s = stream_of(data, size);
        output_type_of_index_stream(s);
        break;
      }
      case 2:
        attribute_blocks(data, size, EHdStructureFileType::sftPlaylist);
        break;
      case 3:
        attribute_blocks(data, size, EHdStructureFileType::sftClipInf);
        break;
      case 4:
        raw_fields(data, size);
        break;
      case 5:
        commands(data, size);
        break;
    }
  } catch (const std::exception&) {
  }
  return 0;
}
