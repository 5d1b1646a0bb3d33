// The test picture the picture benchmarks share: allocated at its size and
// filled with a fixed byte pattern, freed at the end of its scope.
#pragma once

#include <cstdint>

#include "picture/qelpicture_base.h"

namespace qel::bench {

struct TBenchPicture {
  TQelPictureBase p;
  // `pattern` gives the byte at index i of plane n.
  TBenchPicture(int w, int h, AVPixelFormat fmt,
                uint8_t (*pattern)(int i, int n) = [](int i, int n) { return static_cast<uint8_t>(i * 7 + n); }) {
    p.init();
    p.alloc(w, h, fmt);
    for (int n = 0; n < 4; ++n)
      if (p.data[n])
        for (int i = 0; i < p.linesize[n] * p.plane_height(n); ++i) p.data[n][i] = pattern(i, n);
  }
  ~TBenchPicture() { p.free_data(false); }
  TBenchPicture(const TBenchPicture&) = delete;
  TBenchPicture& operator=(const TBenchPicture&) = delete;
};

}  // namespace qel::bench
