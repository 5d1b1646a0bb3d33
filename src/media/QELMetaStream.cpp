#include "media/QELMetaStream.h"

#include "platform/extended_attributes.h"

namespace qel {

namespace {
// The summary is a few dozen bytes; anything far larger is not ours.
constexpr size_t kMaxSummaryBytes = 65536;
}  // namespace

bool TQELMetaStream::update(TQELMetaData& meta_data) {
  meta_data.WriteExifToFile(FFileName);
  TMemoryStream xml;
  meta_data.WriteToStream(xml);
  return xattr_write(FFileName, meta_data.NTFSStreamName(), xml.Memory(), xml.Bytes().size());
}

bool TQELMetaStream::load(TQELMetaData& meta_data) {
  std::vector<uint8_t> bytes;
  if (!xattr_read(FFileName, meta_data.NTFSStreamName(), bytes, kMaxSummaryBytes)) return false;
  TMemoryStream xml(bytes);
  const bool read = meta_data.ReadFromStream(xml);
  meta_data.ReadExifFromFile(FFileName);
  return read;
}

}  // namespace qel
