// Feeds arbitrary bytes to the object store and restores its "TMMCluster"
// item into a source of play blocks, as loading a project or copying a source
// does: the blocks ("MMGroup") and their files ("MMSingleton") come back
// closed, each file placed in its block, with the options, sections and
// streams through their properties. Never a crash, a hang or an allocation
// beyond the bytes given; what a loaded source captures loads into a copy
// that captures the same.
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "core/loadsave_base.h"
#include "core/rtl_exceptions.h"
#include "core/rtl_stream.h"
#include "media/mm_cluster.h"
#include "fuzz_require.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream in(std::span<const uint8_t>(data, size));
  TLoadSave store;
  try {
    if (store.LoadFromStream(in) <= 0) return 0;
  } catch (const Exception&) {
    return 0;  // a damaged store is refused with its read error
  }
  auto cluster = TMMCluster::Create();
  cluster->set_allow_progress(false);
  try {
    if (!store.write_class("TMMCluster", 0, cluster.get())) return 0;
  } catch (const Exception&) {
    return 0;  // a stored value a property refuses ends the load with that error
  }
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
  // Item names and ids are the source's own once loaded: what it captures
  // loads into a copy that captures the same.
  TLoadSave again;
  again.read_class("TMMCluster", 0, cluster.get());
  auto copy = TMMCluster::Create();
  require(again.write_class("TMMCluster", 0, copy.get()));
  require(again.same_class("TMMCluster", 0, copy.get()));
  return 0;
}
