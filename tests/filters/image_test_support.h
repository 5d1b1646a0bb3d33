// Pictures for the picture-filter tests: made from raw frames the fixture
// script wrote, read back as raw bytes, compared by PSNR.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "filters/image_plane_geometry.h"
#include "picture/qelpicture_base.h"
#include "support/cached_fixture.h"

namespace qel::test {

inline const std::string& image_fixture() {
  static const std::string folder =
      cached_fixture("image_filter_frames", std::string(QEL_FILTERS_TEST_DIR) + "/make_image_fixture.sh");
  return folder;
}

inline std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// An owned picture of the size and format; null planes when it fails.
inline TQelPictureBase make_picture(int32_t w, int32_t h, AVPixelFormat fmt = AV_PIX_FMT_YUV420P) {
  TQelPictureBase p;
  p.init();
  p.alloc(w, h, fmt);
  return p;
}

// Planes packed one after another without padding (FFmpeg's rawvideo).
inline std::vector<uint8_t> raw_of(const TQelPictureBase& p) {
  std::vector<uint8_t> out;
  for (int32_t n = 0; n < picture_plane_count(p); ++n) {
    const int32_t bytes = picture_plane_bytes(p, n);
    for (int32_t r = 0; r < picture_plane_rows(p, n); ++r) {
      const uint8_t* row = picture_row(p, n, r);
      out.insert(out.end(), row, row + bytes);
    }
  }
  return out;
}

// Fills an allocated picture from packed planes; false when the size differs.
inline bool fill_from_raw(TQelPictureBase& p, const std::vector<uint8_t>& raw) {
  size_t at = 0;
  for (int32_t n = 0; n < picture_plane_count(p); ++n) {
    const int32_t bytes = picture_plane_bytes(p, n);
    for (int32_t r = 0; r < picture_plane_rows(p, n); ++r) {
      if (at + static_cast<size_t>(bytes) > raw.size()) return false;
      std::memcpy(picture_row(p, n, r), raw.data() + at, static_cast<size_t>(bytes));
      at += static_cast<size_t>(bytes);
    }
  }
  return at == raw.size();
}

inline TQelPictureBase picture_from_file(const std::string& path, int32_t w, int32_t h) {
  TQelPictureBase p = make_picture(w, h);
  p.color_range = AVCOL_RANGE_MPEG;
  p.colorspace = AVCOL_SPC_BT709;
  p.pixel_aspect_ratio = 1;
  fill_from_raw(p, read_bytes(path));
  return p;
}

inline double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  if (sum == 0) return 1000;
  return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(a.size())));
}

}  // namespace qel::test
