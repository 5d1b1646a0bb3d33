// One catalogue of the test fonts and one libass library object over it per
// test program, shared by the libass wrapper and track rendering tests.
#pragma once

#include <filesystem>
#include <string>

#include "font_fixture.h"
#include "support/ffmpeg_tool_runner.h"
#include "text/ass_base.h"

namespace qel::test {

struct AssWorld {
  TFont_Cache cache;
  Tass_lib lib{&cache};
  AssWorld() {
    const std::string folder = fixture_dir() + "/ass_world";
    std::filesystem::remove_all(folder);
    cache.set_cache_path(folder + "/Qel/font.cache");
    cache.parse_folder(font_folder());
    lib.init();
  }
};

inline AssWorld& world() {
  static AssWorld w;
  return w;
}

}  // namespace qel::test
