#include "filters/imagery_deinterlace.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "core/core_interfaces.h"
#include "filters/image_plane_geometry.h"
#include "picture/blender_lowlevel.h"
#include "picture/qelpicture_lowlevel.h"

namespace qel {

namespace {

// One plane as both pictures hold it: the smaller row width and row count,
// rows addressed through each picture's own line size.
struct TPlanePair {
  const uint8_t* src = nullptr;
  int32_t src_stride = 0;
  uint8_t* dst = nullptr;
  int32_t dst_stride = 0;
  int32_t bytes = 0;
  int32_t rows = 0;

  const uint8_t* s(int32_t row) const { return src + static_cast<intptr_t>(row) * src_stride; }
  uint8_t* d(int32_t row) const { return dst + static_cast<intptr_t>(row) * dst_stride; }
  void copy_row(int32_t to, int32_t from) const { std::memcpy(d(to), s(from), static_cast<size_t>(bytes)); }
};

template <class F>
bool for_each_plane(const TQelPictureBase& src, TQelPictureBase& dst, F&& method) {
  const int32_t planes = std::min(picture_plane_count(src), picture_plane_count(dst));
  for (int32_t n = 0; n < planes; ++n) {
    TPlanePair p{src.data[n], src.linesize[n], dst.data[n], dst.linesize[n],
                 std::min(picture_plane_bytes(src, n), picture_plane_bytes(dst, n)),
                 std::min(picture_plane_rows(src, n), picture_plane_rows(dst, n))};
    if (p.src == nullptr || p.dst == nullptr || p.bytes <= 0 || p.rows <= 0) continue;
    method(p);
  }
  return true;
}

void merge_fields(const TPlanePair& p) {
  for (int32_t k = 0; k < p.rows; ++k) {
    p.copy_row(k, k);
    if (k + 1 < p.rows) Blend8Half(p.s(k + 1), p.d(k), p.bytes);
  }
}

// One field kept: pairs of rows from the kept row (row 1 for a top-field-
// first source, else row 0); linear bobbing blends the kept row into the kept
// row below it for the pair's second row. Rows the pairing leaves (the first
// for top field first, the last ones) are copied, so every row of the plane
// is written and none outside it is touched.
void bob(const TPlanePair& p, bool top_field_first, bool linear) {
  int32_t i = 0;
  if (top_field_first) {
    p.copy_row(0, 0);
    i = 1;
  }
  for (; top_field_first ? i + 1 < p.rows : i <= p.rows - 3; i += 2) {
    p.copy_row(i, i);
    if (linear && i + 2 < p.rows) {
      p.copy_row(i + 1, i + 2);
      Blend8Half(p.s(i), p.d(i + 1), p.bytes);
    } else {
      p.copy_row(i + 1, i);
    }
  }
  for (; i < p.rows; ++i) p.copy_row(i, i);
}

// --- the block-adaptive method ---

// A plane of bytes, rows clamped into it when read.
struct TAdaptive {
  const TPlanePair& p;
  int32_t W, H;

  int32_t at(int32_t row, int32_t col) const { return p.s(std::min(row, H - 1))[col]; }

  bool block_is_combed(int32_t top, int32_t left) const {
    for (int32_t g = 0; g < 8; g += 2) {
      int64_t cross = 0, same = 0;
      for (int32_t x = left; x < left + 8; ++x) {
        const int32_t r0 = at(top + g, x), r1 = at(top + g + 1, x), r2 = at(top + g + 2, x),
                      r3 = at(top + g + 3, x);
        cross += (r0 - r1) * (r0 - r1) + (r1 - r2) * (r1 - r2);
        same += (r0 - r2) * (r0 - r2) + (r1 - r3) * (r1 - r3);
      }
      if (6 * cross > 8 * same && cross > 32) return true;
    }
    return false;
  }

  void copy_even_rows(int32_t top, int32_t left, int32_t width, int32_t rows) const {
    for (int32_t r = top; r < top + rows; r += 2) std::memcpy(p.d(r) + left, p.s(r) + left, static_cast<size_t>(width));
  }

  // A full block of 8 x 8 whose rows below exist.
  void soften_block(int32_t top, int32_t left) const {
    copy_even_rows(top, left, 8, 8);
    for (int32_t r = top + 1; r < top + 8; r += 2) {
      const uint8_t *u = p.s(r - 1), *c = p.s(r), *b = p.s(r + 1);
      uint8_t* d = p.d(r);
      for (int32_t x = left; x < left + 8; ++x) d[x] = static_cast<uint8_t>((u[x] + 6 * c[x] + b[x] + 4) >> 3);
    }
  }

  void average_block(int32_t top, int32_t left) const {
    copy_even_rows(top, left, 8, 8);
    for (int32_t r = top + 1; r < top + 8; r += 2) {
      const uint8_t *u = p.s(r - 1), *b = p.s(r + 1);
      uint8_t* d = p.d(r);
      for (int32_t x = left; x < left + 8; ++x) d[x] = static_cast<uint8_t>((u[x] + b[x]) >> 1);
    }
  }

  // Inner blocks only: the costs read 5 columns either side of the block.
  void interpolate_edge_block(int32_t top, int32_t left) const {
    copy_even_rows(top, left, 8, 8);
    for (int32_t r = top + 1; r < top + 8; r += 2) {
      const uint8_t *u = p.s(r - 1), *b = p.s(r + 1);
      uint8_t* d = p.d(r);
      for (int32_t j = left; j < left + 8; ++j) {
        int32_t c1 = 0, c2 = 0, c3 = 0;
        for (int32_t i = -4; i <= 3; ++i) c1 += std::abs(u[j + i] - b[j + i + 2]);
        for (int32_t i = -3; i <= 4; ++i) c2 += std::abs(u[j + i] - b[j + i]);
        for (int32_t i = -2; i <= 5; ++i) c3 += std::abs(u[j + i] - b[j + i - 2]);
        int32_t v;
        if (c1 < c2 && c2 <= c3)
          v = (u[j - 1] + b[j + 1]) >> 1;
        else if (c3 < c2 && c2 <= c1)
          v = (u[j + 1] + b[j - 1]) >> 1;
        else
          v = (u[j] + b[j]) >> 1;
        d[j] = static_cast<uint8_t>(v);
      }
    }
  }

  bool rows_are_combed(int32_t top, int32_t left, int32_t width, int32_t rows) const {
    int64_t same = 0, cross = 0;
    int32_t counted = 0;
    for (int32_t i = 0; i < rows - 2; i += 2) {
      const uint8_t *r0 = p.s(top + i), *r1 = p.s(top + i + 1), *r2 = p.s(top + i + 2);
      for (int32_t x = left; x < left + width; ++x) {
        same += (r0[x] - r2[x]) * (r0[x] - r2[x]);
        cross += (r0[x] - r1[x]) * (r0[x] - r1[x]);
      }
      if (same < cross && cross > width / 2) ++counted;
    }
    return counted >= 2;
  }

  // A block of any size inside the plane; it reads no row below itself.
  void partial_block(int32_t top, int32_t left, int32_t width, int32_t rows) const {
    if (width <= 0 || rows <= 0) return;
    const bool combed = rows_are_combed(top, left, width, rows);
    copy_even_rows(top, left, width, rows);
    for (int32_t i = 1; i < rows; i += 2) {
      const uint8_t *u = p.s(top + i - 1), *c = p.s(top + i);
      uint8_t* d = p.d(top + i);
      if (i + 1 >= rows) {
        for (int32_t x = left; x < left + width; ++x) d[x] = static_cast<uint8_t>((u[x] + c[x]) >> 1);
        continue;
      }
      const uint8_t* b = p.s(top + i + 1);
      for (int32_t x = left; x < left + width; ++x)
        d[x] = combed ? static_cast<uint8_t>((u[x] + b[x]) >> 1)
                      : static_cast<uint8_t>((u[x] + 2 * c[x] + b[x] + 2) >> 2);
    }
  }

  void run() const {
    const int32_t m = (H + 7) / 8 - 1, n = W / 8, w = W - 8 * n;
    for (int32_t b = 0; b < m; ++b) {
      const int32_t top = 8 * b;
      for (int32_t k = 0; k < n; ++k) {
        const int32_t left = 8 * k;
        if (!block_is_combed(top, left))
          soften_block(top, left);
        else if (k > 0 && k < n - 1)
          interpolate_edge_block(top, left);
        else
          average_block(top, left);
      }
      partial_block(top, 8 * n, w, 8);
    }
    const int32_t top = 8 * m, rows = H - 8 * m;
    for (int32_t k = 0; k < n; ++k) partial_block(top, 8 * k, 8, rows);
    partial_block(top, 8 * n, w, rows);
  }
};

void deinterlace_adaptive(const TPlanePair& p) { TAdaptive{p, p.bytes, p.rows}.run(); }

bool copy_picture(const TQelPictureBase& src, TQelPictureBase& dst) {
  if (src.is_empty() || src.width != dst.width || src.height != dst.height || src.pixel_format != dst.pixel_format)
    return false;
  return for_each_plane(src, dst, [](const TPlanePair& p) {
    for (int32_t r = 0; r < p.rows; ++r) p.copy_row(r, r);
  });
}

constexpr std::array<std::string_view, 6> kModeNames = {"Never deinterlace", "Qel",        "Merge fields",
                                                          "Bob simple",        "Bob linear", "X"};

}  // namespace

bool deinterlace_format_supported(AVPixelFormat fmt) {
  switch (fmt) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUV410P:
    case AV_PIX_FMT_YUV411P:
    case AV_PIX_FMT_GRAY8:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_YUV440P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
      return true;
    default:
      return false;
  }
}

bool deinterlace_picture(const TQelPictureBase& src, TQelPictureBase& dst, E_Deinterlace mode) {
  try {
    switch (mode) {
      case DEINTERLACE_FFMEG:
        return deinterlace_picture(src, dst);
      case DEINTERLACE_MERGE_FIELDS:
        return for_each_plane(src, dst, merge_fields);
      case DEINTERLACE_BOB_SIMPLE:
      case DEINTERLACE_BOB_LINEAR: {
        const bool tff = src.is_interlaced() && src.is_top_field_first();
        const bool linear = mode == DEINTERLACE_BOB_LINEAR;
        return for_each_plane(src, dst, [&](const TPlanePair& p) { bob(p, tff, linear); });
      }
      case DEINTERLACE_X:
        return for_each_plane(src, dst, deinterlace_adaptive);
      case DEINTERLACE_NONE:
        return copy_picture(src, dst);
      default:
        return !src.is_empty() && src.width == dst.width && src.height == dst.height &&
               src.pixel_format == dst.pixel_format;
    }
  } catch (...) {
    return false;
  }
}

std::string deinterlace_mode_name(E_Deinterlace mode) {
  return mode < kModeNames.size() ? std::string(kModeNames[mode]) : std::string();
}

std::string deinterlace_mode_display_name(E_Deinterlace mode) { return translate(deinterlace_mode_name(mode)); }

}  // namespace qel
