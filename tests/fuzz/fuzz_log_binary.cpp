// Feeds arbitrary bytes to the binary log reader (a user may open any file as
// a log). Every input must end in a tree or a refusal: never a crash, a hang,
// undefined behaviour or a huge allocation.
//
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdint>
#include <exception>

#include "fuzz_log_loaders.inc"
#include "log/log_group_persistence.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream s;
  if (size > 0) s.WriteBuffer(data, static_cast<int64_t>(size));
  s.SetPosition(0);
  ILogRootRef root;
  try {
    if (load_binary_log(s, root)) {
      fuzz::exercise_tree(root);
      root->clear();
    }
  } catch (const std::exception&) {
    if (root) root->clear();
  }
  return 0;
}
