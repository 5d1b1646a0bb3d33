// Reads arbitrary disc images into the disc-image tree (ReadFileSystem over a
// memory image), then looks up, enumerates and reads every file it imported.
// Every input must end in a result: never a crash, a hang, a read outside the
// image or an imported name that could leave a folder.
//
// Input: a mode byte, then sectors as records (sector number, 16 bits; byte
// count, 16 bits, at most 2048; the bytes; the rest of the sector is zero), so
// that images of a few hundred sectors stay small. With the low bit of the
// mode set, the tags of UDF descriptors and of the file identifiers at the
// start of a sector are made valid first, so the fuzzer gets past checksums
// and CRCs to the lengths, names and links behind them.
// How to run it: tests/fuzz/CMakeLists.txt.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "dvd/U_FileSystemWrapper.h"
#include "dvd/fileSystem_Udf.h"
#include "fuzz_sparse_image.h"
#include "os/iostream_classes.h"

using namespace qel;
using qel::fuzz::le16;
using qel::fuzz::le32;

namespace {

bool is_udf_tag(uint16_t tag) { return (tag >= 1 && tag <= 9) || (tag >= 256 && tag <= 266); }

void fix_tags(std::vector<uint8_t>& s) {
  uint8_t* d = s.data();
  const uint16_t tag = le16(d);
  if (tag == UDF_TAG_FID) {
    for (size_t pos = 0; pos + 38 <= 2048;) {
      uint8_t* f = d + pos;
      if (le16(f) != UDF_TAG_FID) break;
      const size_t body = 38 + size_t(le16(f + 36)) + f[19];
      if (pos + body > 2048) break;
      udf_write_tag(f, UDF_102, UDF_TAG_FID, le32(f + 12), static_cast<uint32_t>(body));
      pos += (body + 3) & ~size_t{3};
    }
  } else if (is_udf_tag(tag)) {
    const uint32_t crc_length = std::min<uint32_t>(le16(d + 10), 2032);
    udf_write_tag(d, UDF_102, tag, le32(d + 12), crc_length + 16);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  auto image = fuzz::sparse_image_from_records(data + 1, size - 1, [mode](std::vector<uint8_t>& s) {
    if (mode & 1) fix_tags(s);
  });

  auto tree = std::make_shared<TImageTree>();
  tree->rfs_OnlyVideoDvdFiles = (mode & 2) != 0;
  tree->OnLog = [](TImageTree&, Tlog_kind, std::string_view, TFormatArgs) {};
  tree->IntfReadFileSystem(std::make_shared<TQelIStream>(std::unique_ptr<TStream>(std::move(image))), 0);

  TFileEntryList files;
  tree->rootdir().GetAllFiles(files, true);
  std::vector<uint8_t> buffer(4096);
  int64_t total = 0;
  for (TFileEntry* f : files) {
    if (!is_safe_media_name(f->JolietName())) __builtin_trap();
    total += f->Size();
    if (std::unique_ptr<TStream> s = f->GetMediaReadStream()) s->Read(buffer.data(), int64_t(buffer.size()));
    if (tree->FindMediaFile(f->MediaFilePath()) == nullptr) __builtin_trap();
  }
  if (total != tree->ScannedFilestotalSize()) __builtin_trap();
  const auto fsys = file_system_wrapper(tree);
  auto e = fsys->EnumerateFolder("/VIDEO_TS/*.VOB");
  for (auto f = e->First(); f; f = e->Next()) f->GetMediaReadStream(nullptr);
  return 0;
}
