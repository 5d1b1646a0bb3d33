// The font folder shared by the catalogue and libass tests: copies of the
// fonts-dejavu-core fonts and a two-face collection, made once per build tree
// by make_font_fixture.sh.
#pragma once

#include <string>

#include "support/cached_fixture.h"

namespace qel::test {

inline const std::string& font_folder() {
  static const std::string folder =
      cached_fixture("text_fonts", std::string(QEL_TEXT_TEST_DIR) + "/make_font_fixture.sh") + "/fonts";
  return folder;
}

}  // namespace qel::test
