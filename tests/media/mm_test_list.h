// A stream list that answers a given main video size, whatever streams it
// holds.
#pragma once

#include <cstdint>

#include "media/mm_streams_list.h"

namespace qel::test {

class TFakeStreamList : public TMultimediaStreamList {
 public:
  explicit TFakeStreamList(int32_t width = 0, int32_t height = 0) : width_(width), height_(height) {}
  // False (no video) when the size is 0 x 0.
  bool main_video_resolution(int32_t& width, int32_t& height, bool) override {
    width = width_;
    height = height_;
    return width_ > 0 && height_ > 0;
  }

 private:
  int32_t width_, height_;
};

}  // namespace qel::test
