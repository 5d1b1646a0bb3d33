// The generated inputs of the media tests (make_media_fixture.sh), made once
// per build tree.
#pragma once

#include <string>

#include "support/cached_fixture.h"

namespace qel::test {

inline std::string media_fixture_folder() {
  return cached_fixture("media_inputs", std::string(QEL_MEDIA_TEST_DIR) + "/make_media_fixture.sh");
}

}  // namespace qel::test
