// Feeds arbitrary bytes to the object store and restores its "TMMCluster"
// item into a source of play blocks, as loading a project or copying a source
// does: the blocks ("MMGroup") and their files ("MMSingleton") come back
// closed, each file placed in its block, with the options, sections and
// streams through their properties. Never a crash, a hang or an allocation
// beyond the bytes given; what a loaded source captures loads into a copy
// that captures the same.
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdint>
#include <memory>

#include "media/mm_cluster.h"
#include "fuzz_store.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TLoadSave store;
  if (!fuzz::load_store(data, size, store)) return 0;
  auto cluster = TMMCluster::Create();
  cluster->set_allow_progress(false);
  if (!fuzz::restore_item(store, "TMMCluster", cluster.get())) return 0;
  require(!cluster->opened());
  int32_t x = 0;
  auto blocks = cluster->GetEnumerator();
  while (blocks->MoveNext()) {
    const IMMGroupPtr block = blocks->GetCurrent();
    require(block != nullptr);
    int32_t y = 0;
    auto files = block->GetEnumerator();
    while (files->MoveNext()) {
      const IMMSingletonPtr file = files->GetCurrent();
      require(file != nullptr && !file->opened());
      require(file->play_position_X() == x && file->play_position_Y() == y);
      require(file->OwnerGroup() == block);
      ++y;
    }
    ++x;
  }
  require(x == cluster->group_count());
  auto copy = TMMCluster::Create();
  fuzz::require_round_trip("TMMCluster", cluster.get(), copy.get());
  return 0;
}
