// Feeds arbitrary JSON to the readers of logged objects in JSON form (events,
// groups and roots, as a JSON log holds them back to back). Every input must
// end in objects or a refusal: never a crash, a hang, undefined behaviour or a
// huge allocation.
//
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdint>
#include <exception>
#include <string>

#include "fuzz_log_loaders.inc"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const TLogJson document = TLogJson::parse(text, nullptr, false);
  if (document.is_discarded()) return 0;
  // One object, or an array of them; each is read by an event, a group and a
  // root, with the class name around it (as a JSON log writes them) or without.
  std::vector<const TLogJson*> objects;
  if (document.is_array()) {
    for (const auto& item : document) objects.push_back(&item);
  } else {
    objects.push_back(&document);
  }
  auto root = TLogRoot::Create();
  for (const TLogJson* object : objects) {
    if (!object->is_object()) continue;
    const TLogJson* inner = object;
    if (object->size() == 1 && object->begin().value().is_object()) inner = &object->begin().value();
    try {
      auto event = TLogEvent::CreateEmpty();
      event->load_from_json(*inner);
      auto group = TLogGroup::CreateDefered(0);
      group->load_from_json(*inner);
      root->item_add(event, true);
      root->item_add(group, true);
      auto other_root = TLogRoot::Create();
      other_root->load_from_json(*inner);
      fuzz::exercise_tree(other_root);
      other_root->clear();
    } catch (const std::exception&) {
    }
  }
  try {
    fuzz::exercise_tree(root);
  } catch (const std::exception&) {
  }
  root->clear();
  return 0;
}
