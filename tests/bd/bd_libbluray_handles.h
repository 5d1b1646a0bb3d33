// Owners of what libbluray hands out to the tests that let it judge our
// discs: an opened disc and a title's information.
#pragma once

#include <libbluray/bluray.h>

namespace qel::test {

struct BlurayCloser {
  void operator()(BLURAY* bd) const { bd_close(bd); }
};
struct TitleInfoFree {
  void operator()(BLURAY_TITLE_INFO* info) const { bd_free_title_info(info); }
};

}  // namespace qel::test
