// Feeds arbitrary bytes to the object store and restores its "MMStream" item
// into a logical stream and its "MMStreamList" item into a stream list, as
// loading a project does: every container comes back offline through its
// binary form, the options, styles and flags through their properties, the
// list's streams as "MMStream" items linked to the list. Never a crash, a
// hang or an allocation beyond the bytes given; what loads captures again
// into an equal tree; a value a property refuses ends the load with its error.
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "media/mm_streams.h"
#include "media/mm_streams_list.h"
#include "fuzz_store.h"

using namespace qel;

namespace {

void require_offline(IMultimediaStream& stream) {
  for (Tavstream_container* c : stream.GetEnumerator()) require(c != nullptr && !c->online());
}

void restore_stream(TLoadSave& store) {
  TMultimediaStream stream;
  // A stored value its property refuses (a style colour ...) ends the load.
  if (!fuzz::restore_item(store, "MMStream", &stream)) return;
  require_offline(stream);
  TLoadSave again;
  again.read_class("MMStream", 0, &stream);
  require(again.same_class("MMStream", 0, &stream));
}

void restore_list(TLoadSave& store) {
  auto list = std::make_shared<TMultimediaStreamList>();
  if (!fuzz::restore_item(store, "MMStreamList", list.get())) return;
  for (const IMultimediaStreamPtr& s : list->ToArray()) {
    require(s != nullptr);
    require_offline(*s);
    IMultimediaStreamListPtr linked;
    require(s->Cluster_list(linked) && linked == list);
  }
  TLoadSave again;
  again.read_class("MMStreamList", 0, list.get());
  require(again.same_class("MMStreamList", 0, list.get()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TLoadSave store;
  if (!fuzz::load_store(data, size, store)) return 0;
  restore_stream(store);
  restore_list(store);
  return 0;
}
