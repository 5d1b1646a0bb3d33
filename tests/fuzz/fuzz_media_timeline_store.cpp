// Feeds arbitrary bytes to the object store and restores its
// "TTimelineCluster" item into a time-line source, as loading a project or
// copying a source does: the groups ("TimelineGroup") come back with at most
// one closed file ("MMSingleton") each, owned by its group, with play
// positions, lengths, the title, options, sections and streams through their
// properties. Never a crash, a hang or an allocation beyond the bytes given;
// what a loaded source captures loads into a copy that captures the same.
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdint>
#include <memory>

#include "media/mm_timeline.h"
#include "fuzz_store.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TLoadSave store;
  if (!fuzz::load_store(data, size, store)) return 0;
  auto cluster = TTimelineCluster::Create();
  cluster->set_allow_progress(false);
  if (!fuzz::restore_item(store, "TTimelineCluster", cluster.get())) return 0;
  require(!cluster->opened());
  int32_t groups = 0;
  auto walk = cluster->GetEnumerator();
  while (walk->MoveNext()) {
    const IMMGroupPtr group = walk->GetCurrent();
    require(group != nullptr);
    int32_t files = 0;
    auto in_group = group->GetEnumerator();
    while (in_group->MoveNext()) {
      const IMMSingletonPtr file = in_group->GetCurrent();
      require(file != nullptr && !file->opened());
      require(file->OwnerGroup() == group);
      ++files;
    }
    require(files <= 1);
    ++groups;
  }
  require(groups == cluster->group_count());
  // The length of a line of closed files comes from what its groups and
  // sections stored (a damaged store may hold crossed sections).
  cluster->duration();
  auto copy = TTimelineCluster::Create();
  fuzz::require_round_trip("TTimelineCluster", cluster.get(), copy.get());
  return 0;
}
