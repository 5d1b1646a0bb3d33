// TRGBtoRGBConverter (copies between packed RGB layouts, 24 to 32 bits,
// ordered dither to 3:3:2, palette look-up, colour quantisation to a palette)
// and TPaletteToYUVConverter (palettised pictures to planar YUV 4:2:0 with or
// without alpha, or 4:4:4). The palette and quantiser paths work on whole
// pictures only; their palettes are converted per call, so one converter can
// still serve several callers at once.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ffmpeg/ffmpeg_records.h"
#include "ffmpeg/ffmpeg_stream_io.h"
#include "picture/U_ColorSpaceConversion.h"

namespace qel {

namespace {

inline bool model0(AVPixelFormat f) { return pixdesc_color_model(pix_fmt_descriptor(f)) == 0; }

bool is_packed_rgb_source(AVPixelFormat f) {
  switch (f) {
    case AV_PIX_FMT_RGB24:
    case AV_PIX_FMT_BGR24:
    case AV_PIX_FMT_ARGB:
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_ABGR:
    case AV_PIX_FMT_BGRA: return true;
    default: return false;
  }
}

// One row: src and dst are the first bytes of the lines, y the picture row.
using TRowProc = void (*)(const uint8_t* src, uint8_t* dst, int32_t width, int32_t y, int32_t bytes_per_pixel);

void row_copy(const uint8_t* src, uint8_t* dst, int32_t width, int32_t, int32_t bpp) {
  std::memcpy(dst, src, static_cast<size_t>(width) * bpp);
}

// Three bytes to four, the colour bytes reversed or kept; the fourth byte is
// an opaque alpha either way.
template <bool Reverse>
void row_24_to_32(const uint8_t* src, uint8_t* dst, int32_t width, int32_t, int32_t) {
  for (int32_t x = 0; x < width; ++x, src += 3, dst += 4) {
    dst[0] = Reverse ? src[2] : src[0];
    dst[1] = src[1];
    dst[2] = Reverse ? src[0] : src[2];
    dst[3] = 255;
  }
}

// ARGB to 3:3:2 with the ordered-dither matrices, indexed by picture row and
// column so that stripes give the same bytes as one whole call.
template <bool RedHigh>
void row_dither_332(const uint8_t* src, uint8_t* dst, int32_t width, int32_t y, int32_t) {
  const int32_t r8 = 8 * (y & 7);
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t* p = src + 4 * x + 1;
    const int32_t t3 = kDither32[r8 + (x & 7)], t2 = kDither73[r8 + (x & 7)];
    const int32_t R = std::min(p[0] + t3, 255), G = std::min(p[1] + t3, 255), B = std::min(p[2] + t2, 255);
    dst[x] = RedHigh ? static_cast<uint8_t>((R & 0xE0) | ((G & 0xE0) >> 3) | (B >> 6))
                     : static_cast<uint8_t>((B & 0xC0) | ((G & 0xE0) >> 2) | (R >> 5));
  }
}

class TRGBtoRGBConverter final : public TColorConverterBase {
 public:
  TRGBtoRGBConverter(AVPixelFormat src, AVPixelFormat dst);

 private:
  bool lines(const TQelPictureBase& s, const TQelPictureBase& d, int32_t start, int32_t count) const;
  bool palette_lookup(const TQelPictureBase& s, const TQelPictureBase& d) const;
  bool octree(const TQelPictureBase& s, const TQelPictureBase& d) const;

  TRowProc RGBToY = nullptr;
};

TRGBtoRGBConverter::TRGBtoRGBConverter(AVPixelFormat src, AVPixelFormat dst)
    : TColorConverterBase(TRGBtoRGBConverter_class(), src, dst, false) {
  if (src == dst) {
    RGBToY = row_copy;
  } else if ((src == AV_PIX_FMT_RGB24 && dst == AV_PIX_FMT_BGRA) || (src == AV_PIX_FMT_BGR24 && dst == AV_PIX_FMT_RGBA)) {
    RGBToY = row_24_to_32<true>;
  } else if ((src == AV_PIX_FMT_RGB24 && dst == AV_PIX_FMT_RGBA) || (src == AV_PIX_FMT_BGR24 && dst == AV_PIX_FMT_BGRA)) {
    RGBToY = row_24_to_32<false>;
  } else if (src == AV_PIX_FMT_ARGB && dst == AV_PIX_FMT_RGB8) {
    RGBToY = row_dither_332<true>;
  } else if (src == AV_PIX_FMT_ARGB && dst == AV_PIX_FMT_BGR8) {
    RGBToY = row_dither_332<false>;
  } else if (src == AV_PIX_FMT_PAL8 && dst == AV_PIX_FMT_BGRA) {
    FStripes = false;
    FConvert = [this](const TQelPictureBase& s, const TQelPictureBase& d, int32_t, int32_t) {
      return palette_lookup(s, d);
    };
    return;
  } else if (is_packed_rgb_source(src) && dst == AV_PIX_FMT_PAL8) {
    FStripes = false;
    FConvert = [this](const TQelPictureBase& s, const TQelPictureBase& d, int32_t, int32_t) { return octree(s, d); };
    return;
  }
  if (RGBToY)
    FConvert = [this](const TQelPictureBase& s, const TQelPictureBase& d, int32_t start, int32_t count) {
      return lines(s, d, start, count);
    };
}

bool TRGBtoRGBConverter::lines(const TQelPictureBase& s, const TQelPictureBase& d, int32_t start,
                               int32_t count) const {
  for (int32_t y = start; y < start + count; ++y)
    RGBToY(s.pixel_address(0, 0, y), d.pixel_address(0, 0, y), s.width, y, Fsrc_bytes_per_pixel);
  return true;
}

bool TRGBtoRGBConverter::palette_lookup(const TQelPictureBase& s, const TQelPictureBase& d) const {
  if (!s.data[1]) return false;
  // The palette in the destination's layout, for this call only.
  uint8_t pal[1024];
  std::memcpy(pal, s.data[1], sizeof(pal));
  for (int32_t y = 0; y < s.height; ++y) {
    const uint8_t* in = s.pixel_address(0, 0, y);
    uint8_t* out = d.pixel_address(0, 0, y);
    for (int32_t x = 0; x < s.width; ++x) std::memcpy(out + 4 * x, pal + 4 * (in[x] & 255), 4);
  }
  return true;
}

bool TRGBtoRGBConverter::octree(const TQelPictureBase& s, const TQelPictureBase& d) const {
  uint8_t* palette = d.data[1];
  if (!palette || !d.data[0]) return false;
  if (palette[0] == 0xF7 && palette[1] == 0xF6 && palette[2] == 0xF5) std::memset(palette, 0, 4);
  IColorQuantizerPtr quantizer;
  if (!find_color_quantizer(quantizer, "octree")) return false;
  return quantizer->quantize(s, palette, d.data[0], d.linesize[0], 255);
}

// ---------------------------------------------------------------------------

class TPaletteToYUVConverter final : public TColorConverterBase {
 public:
  TPaletteToYUVConverter(AVPixelFormat src, AVPixelFormat dst, bool UseBT709);

 private:
  // The source palette as Y, U, V, A entries.
  void convert_palette(const uint8_t* bgra, uint8_t (*yuva)[4]) const;
  bool to420(const TQelPictureBase& s, const TQelPictureBase& d) const;
  bool to444(const TQelPictureBase& s, const TQelPictureBase& d) const;

  bool FFullScale = false;
  int32_t FNColors = 256;
  const TColorMatrix* FTable = nullptr;
};

TPaletteToYUVConverter::TPaletteToYUVConverter(AVPixelFormat src, AVPixelFormat dst, bool UseBT709)
    : TColorConverterBase(TPaletteToYUVConverter_class(), src, dst, UseBT709) {
  FFullScale = pixdesc_color_model(pix_fmt_descriptor(dst)) == 3;
  FTable = &(FFullScale ? ColorMatrices : ColorMatricesLimited)[UseBT709 ? 1 : 0];
  if (src != AV_PIX_FMT_PAL8) return;
  FStripes = false;
  switch (dst) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVA420P:
      FConvert = [this](const TQelPictureBase& s, const TQelPictureBase& d, int32_t, int32_t) { return to420(s, d); };
      break;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
      FConvert = [this](const TQelPictureBase& s, const TQelPictureBase& d, int32_t, int32_t) { return to444(s, d); };
      break;
    default: break;
  }
}

void TPaletteToYUVConverter::convert_palette(const uint8_t* bgra, uint8_t (*yuva)[4]) const {
  const TColorMatrix& m = *FTable;
  auto byte = [](double v) { return static_cast<uint8_t>(std::clamp(static_cast<int32_t>(v), 0, 255)); };
  for (int32_t i = 0; i < FNColors; ++i) {
    const double B = bgra[4 * i], G = bgra[4 * i + 1], R = bgra[4 * i + 2];
    // Rounded to nearest like the table converters (cut toward zero, a
    // negative chroma sum came out one too high).
    yuva[i][0] = byte(std::floor(m[0] * R + m[1] * G + m[2] * B + 0.5) + (FFullScale ? 0 : 16));
    yuva[i][1] = byte(std::floor(m[3] * R + m[4] * G + m[5] * B + 0.5) + 128);
    yuva[i][2] = byte(std::floor(m[6] * R + m[7] * G + m[8] * B + 0.5) + 128);
    yuva[i][3] = bgra[4 * i + 3];
  }
}

bool TPaletteToYUVConverter::to420(const TQelPictureBase& s, const TQelPictureBase& d) const {
  if (!s.data[1]) return false;
  uint8_t pal[256][4];
  convert_palette(s.data[1], pal);
  const uint8_t black = FFullScale ? 0 : 16;
  const bool alpha = d.data[3] != nullptr && d.linesize[3] > 0;
  const int32_t c = FNColors - 1;
  // The destination may be rounded up to even sizes: its extra samples are
  // black and transparent; chroma averages the pixels the source has.
  const int32_t w = std::min(d.width, s.width + (s.width & 1)), h = std::min(d.height, s.height + (s.height & 1));
  for (int32_t y0 = 0; y0 < h; y0 += 2) {
    uint8_t* pu = d.data[1] + static_cast<ptrdiff_t>(y0 >> 1) * d.linesize[1];
    uint8_t* pv = d.data[2] + static_cast<ptrdiff_t>(y0 >> 1) * d.linesize[2];
    for (int32_t x0 = 0; x0 < w; x0 += 2) {
      int32_t su = 0, sv = 0, n = 0;
      for (int32_t y = y0; y < std::min(y0 + 2, h); ++y) {
        uint8_t* dy = d.data[0] + static_cast<ptrdiff_t>(y) * d.linesize[0];
        uint8_t* da = alpha ? d.data[3] + static_cast<ptrdiff_t>(y) * d.linesize[3] : nullptr;
        for (int32_t x = x0; x < std::min(x0 + 2, w); ++x) {
          if (x < s.width && y < s.height) {
            const uint8_t* e = pal[s.data[0][static_cast<ptrdiff_t>(y) * s.linesize[0] + x] & c];
            dy[x] = e[0];
            if (da) da[x] = e[3];
            su += e[1];
            sv += e[2];
            ++n;
          } else {
            dy[x] = black;
            if (da) da[x] = 0;
          }
        }
      }
      pu[x0 >> 1] = static_cast<uint8_t>(n ? su / n : 128);
      pv[x0 >> 1] = static_cast<uint8_t>(n ? sv / n : 128);
    }
  }
  return true;
}

bool TPaletteToYUVConverter::to444(const TQelPictureBase& s, const TQelPictureBase& d) const {
  if (!s.data[1]) return false;
  uint8_t pal[256][4];
  convert_palette(s.data[1], pal);
  const bool alpha = d.data[3] != nullptr && d.linesize[3] > 0;
  const int32_t c = FNColors - 1;
  for (int32_t y = 0; y < s.height; ++y) {
    const uint8_t* in = s.pixel_address(0, 0, y);
    for (int32_t x = 0; x < s.width; ++x) {
      const uint8_t* e = pal[in[x] & c];
      for (int p = 0; p < 3; ++p) d.data[p][static_cast<ptrdiff_t>(y) * d.linesize[p] + x] = e[p];
      if (alpha) d.data[3][static_cast<ptrdiff_t>(y) * d.linesize[3] + x] = e[3];
    }
  }
  return true;
}

bool rgb_to_rgb_can_convert(AVPixelFormat src, AVPixelFormat dst) { return model0(src) && model0(dst); }

std::unique_ptr<TColorConverterBase> rgb_to_rgb_create(AVPixelFormat src, AVPixelFormat dst, float, float, float,
                                                       bool) {
  return std::make_unique<TRGBtoRGBConverter>(src, dst);
}

bool palette_to_yuv_can_convert(AVPixelFormat src, AVPixelFormat dst) {
  const uint8_t model = pixdesc_color_model(pix_fmt_descriptor(dst));
  return pixdesc_is_paletted(pix_fmt_descriptor(src)) && (model == 2 || model == 3);
}

std::unique_ptr<TColorConverterBase> palette_to_yuv_create(AVPixelFormat src, AVPixelFormat dst, float, float,
                                                           float, bool UseBT709) {
  return std::make_unique<TPaletteToYUVConverter>(src, dst, UseBT709);
}

}  // namespace

const TColorConverterClass& TRGBtoRGBConverter_class() {
  static const TColorConverterClass klass{"TRGBtoRGBConverter", rgb_to_rgb_can_convert, rgb_to_rgb_create};
  return klass;
}

const TColorConverterClass& TPaletteToYUVConverter_class() {
  static const TColorConverterClass klass{"TPaletteToYUVConverter", palette_to_yuv_can_convert,
                                          palette_to_yuv_create};
  return klass;
}

}  // namespace qel
