// Feeds arbitrary bytes to the text log reader (a user may open any file as a
// log). Every input must end in a tree or a refusal: never a crash, a hang,
// undefined behaviour or a huge allocation.
//
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdint>
#include <exception>

#include "fuzz_log_loaders.inc"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream s;
  if (size > 0) s.WriteBuffer(data, static_cast<int64_t>(size));
  s.SetPosition(0);
  auto group = TLogGroup::Create("fuzz");
  try {
    if (group->LoadFromText(s, "main.20261216.143005.042.log")) fuzz::exercise_tree(group);
  } catch (const std::exception&) {
  }
  group->clear();
  return 0;
}
