// Loads arbitrary disc images as Blu-ray structure sets: the set chosen for
// the image, a brute-force load with every clip-information file, a load that
// checks the clips and the problem list of its file managers. Loaders may
// raise the stream errors of a file cut inside a field; anything else (a
// crash, a hang, a read outside a file) is a fault.
//
// Input: the sparse sector records of fuzz_sparse_image.h (no mode byte),
// written out as an ".iso" file, since a set opens its source by path.
// How to run it: tests/fuzz/CMakeLists.txt.
#include <stdlib.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "bd/ds_model_bdmv_structure.h"
#include "fuzz_sparse_image.h"

using namespace qel;

namespace {

// One image file per process, rewritten for every input and removed at the end.
struct TImageFile {
  std::string path = "/tmp/qel_fuzz_bd_structure_XXXXXX.iso";
  TImageFile() {
    const int fd = mkstemps(path.data(), 4);
    if (fd < 0) abort();
    close(fd);
  }
  ~TImageFile() { unlink(path.c_str()); }
};

const std::string& image_path() {
  static const TImageFile file;
  return file.path;
}

void write_image(fuzz::SparseImage& image, const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> out(fopen(path.c_str(), "wb"), fclose);
  if (!out) abort();
  std::vector<uint8_t> sector(2048);
  image.SetPosition(0);
  for (int64_t n; (n = image.Read(sector.data(), 2048)) > 0;) fwrite(sector.data(), 1, static_cast<size_t>(n), out.get());
}

void load(const std::string& path, EClipInfLoadMode mode) {
  std::unique_ptr<THdStructure> set = THdStructure::CreateSpecializedStructureHD(path);
  if (!set) return;
  try {
    set->Load(THdLoadMode::lmBruteForcePlaylist, mode);
  } catch (const std::exception&) {
    return;
  }
  TStringList problems;
  set->HdFileManager().FillStringList(problems, EHdFileCheckResults::from_bits(0xFF),
                                      EHdStructureFileTypes::from_bits(0x7FF), true);
  set->FileSize();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<fuzz::SparseImage> image = fuzz::sparse_image_from_records(data, size);
  // Images beyond 64 MiB add nothing but time.
  if (image->size > (int64_t{64} << 20)) return 0;
  write_image(*image, image_path());
  load(image_path(), EClipInfLoadMode::cilmFull);
  load(image_path(), EClipInfLoadMode::cilmSafe);
  return 0;
}
