// Shared pieces of the picture tests: the start-up of the picture library,
// the media fixture folder, FFmpeg frames held by unique_ptr, a decoder of a
// file's first video frame, and a deterministic filler for planes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "picture/qelpicture_base.h"

namespace qel::test {

struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
inline FramePtr new_frame() { return FramePtr(av_frame_alloc()); }

// hdr10.hevc and testsrc.bgra (see make_picture_fixture.sh); made once per build tree.
const std::string& picture_fixture_folder();

// The first decoded video frame of a file; null (with a test failure) when
// it cannot be decoded.
FramePtr decode_first_frame(const std::string& path);

// Row bytes and row counts of the planes of a w x h picture of that format
// (the palette of a palette format as one row of 1024 bytes).
struct PlaneShape {
  int row_bytes = 0;
  int rows = 0;
};
std::vector<PlaneShape> plane_shapes(AVPixelFormat fmt, int w, int h);

// Fills every row of every plane with bytes from a generator seeded with seed.
void fill_planes(TQelPictureBase& p, uint32_t seed);
// True when both pictures hold the same bytes in every row of every plane;
// the first difference goes to the failure text.
bool same_pixels(const TQelPictureBase& a, const TQelPictureBase& b, std::string& difference);

std::vector<uint8_t> read_file(const std::string& path);

}  // namespace qel::test
