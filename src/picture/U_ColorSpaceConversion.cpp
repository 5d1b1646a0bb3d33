#include "picture/U_ColorSpaceConversion.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "ffmpeg/ffmpeg_records.h"
#include "ffmpeg/ffmpeg_stream_io.h"

namespace qel {

// ---------------------------------------------------------------------------
// Colour matrices

const std::array<TColorMatrix, 6> ColorMatrices = {{
    {0.299f, 0.587f, 0.114f, -0.16873589f, -0.3312641f, 0.5f, 0.5f, -0.41868758f, -0.08131241f},
    {0.2126f, 0.7152f, 0.0722f, -0.11457211f, -0.3854279f, 0.5f, 0.5f, -0.4541529f, -0.04584709f},
    {0.3f, 0.59f, 0.11f, -0.169f, -0.331f, 0.5f, 0.5f, -0.421f, -0.079f},
    {0.299f, 0.587f, 0.114f, -0.169f, -0.331f, 0.5f, 0.5f, -0.419f, -0.0813f},
    {0.212f, 0.701f, 0.087f, -0.116f, -0.384f, 0.5f, 0.5f, -0.445f, -0.055f},
    {0.299f, 0.587f, 0.114f, -0.14713f, -0.28886f, 0.436f, 0.615f, -0.51499f, -0.10001f},
}};

std::array<TColorMatrix, 6> ColorMatricesLimited{};
std::array<TColorMatrix, 6> InverseMatricesFull{};
std::array<TColorMatrix, 6> InverseMatricesLimited{};
std::array<int32_t, 9> YUVMatrixFixed{};

namespace {

// Limited-range BT.709 YCbCr to BT.601 YCbCr, applied to Y, Cb - 128, Cr - 128.
constexpr double kBT709ToBT601[9] = {1, 0.09931166, 0.19169955, 0, 0.9898538, -0.11065251,
                                     0, -0.07245296, 0.98339784};

// x + 0.5 with the fraction dropped toward zero.
inline int32_t trunc_half(double x) { return static_cast<int32_t>(std::trunc(x + 0.5)); }

inline uint8_t clamp_byte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

TColorMatrix InvertMatrix3x3(const TColorMatrix& m, float Epsilon) {
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
  const float det = static_cast<float>(a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g));
  TColorMatrix r{};
  if (det == 0.0f) return r;
  const double adj[9] = {e * i - f * h, c * h - b * i, b * f - c * e,  //
                         f * g - d * i, a * i - c * g, c * d - a * f,  //
                         d * h - e * g, b * g - a * h, a * e - b * d};
  for (int k = 0; k < 9; ++k) {
    float v = static_cast<float>(adj[k] / det);
    if (std::fabs(v - 1.0f) <= Epsilon)
      v = 1.0f;
    else if (std::fabs(v) <= Epsilon)
      v = 0.0f;
    r[k] = v;
  }
  return r;
}

void BuildColorMatrices() {
  for (size_t n = 0; n < ColorMatrices.size(); ++n) {
    const TColorMatrix& full = ColorMatrices[n];
    for (int k = 0; k < 9; ++k)
      ColorMatricesLimited[n][k] = static_cast<float>(full[k] * (k < 3 ? 219.0 / 255.0 : 224.0 / 255.0));
    InverseMatricesFull[n] = InvertMatrix3x3(full, 1e-6f);
    for (int k = 0; k < 9; ++k) {
      const bool luma_column = k % 3 == 0;
      InverseMatricesLimited[n][k] =
          static_cast<float>(InverseMatricesFull[n][k] * (luma_column ? 255.0 / 219.0 : 255.0 / 224.0));
    }
  }
  for (int k = 0; k < 9; ++k)
    YUVMatrixFixed[k] = static_cast<int32_t>(std::nearbyint(static_cast<float>(kBT709ToBT601[k]) * 1048576.0));
}

void RGBToYUVPixel(uint8_t R, uint8_t G, uint8_t B, uint8_t& Y, uint8_t& U, uint8_t& V, bool FullRange) {
  const TColorMatrix& m = FullRange ? ColorMatrices[0] : ColorMatricesLimited[0];
  auto row = [&](int k) {
    return trunc_half(double{m[k]} * R) + trunc_half(double{m[k + 1]} * G) + trunc_half(double{m[k + 2]} * B);
  };
  Y = clamp_byte(row(0) + (FullRange ? 0 : 16));
  U = clamp_byte(row(3) + 128);
  V = clamp_byte(row(6) + 128);
}

void YUVToRGBPixel(uint8_t Y, uint8_t U, uint8_t V, uint8_t& R, uint8_t& G, uint8_t& B, bool FullRange) {
  const TColorMatrix& n = FullRange ? InverseMatricesFull[0] : InverseMatricesLimited[0];
  const double y = FullRange ? Y : std::clamp(Y - 16, 0, 255);
  const double cb = U - 128.0, cr = V - 128.0;
  auto out = [](double v) { return clamp_byte(static_cast<int32_t>(std::nearbyint(v))); };
  R = out(n[0] * y + n[2] * cr);
  G = out(n[3] * y + n[4] * cb + n[5] * cr);
  B = out(n[6] * y + n[7] * cb);
}

void ColorToYUV(uint32_t Color, uint8_t& Y, uint8_t& U, uint8_t& V, bool FullRange) {
  RGBToYUVPixel(static_cast<uint8_t>(Color), static_cast<uint8_t>(Color >> 8), static_cast<uint8_t>(Color >> 16), Y,
                U, V, FullRange);
}

// ---------------------------------------------------------------------------
// Range tables

std::array<uint8_t, 256> YFullToLimited{};
std::array<uint8_t, 256> UVFullToLimited{};
std::array<uint8_t, 1025> Y10ToLimited{};

void BuildRangeTables() {
  for (int i = 0; i < 256; ++i) {
    YFullToLimited[i] = static_cast<uint8_t>(static_cast<int32_t>(std::trunc(i * 219.0 / 255.0 + 0.5)) + 16);
    UVFullToLimited[i] = static_cast<uint8_t>(128 + static_cast<int32_t>(std::trunc((i - 128) * 224.0 / 255.0)));
  }
  const double factor = 219.0 / 918.0;
  for (int i = 0; i <= 1024; ++i) {
    if (i <= 64)
      Y10ToLimited[i] = 16;
    else if (i >= 983)
      Y10ToLimited[i] = 235;
    else
      Y10ToLimited[i] = static_cast<uint8_t>(std::nearbyint(i * factor));
  }
}

const std::array<uint8_t, 64> kDither32 = {17, 9,  23, 15, 16, 8,  22, 14, 5,  29, 3,  27, 4,  28, 2,  26,
                                           21, 13, 19, 11, 20, 12, 18, 10, 0,  24, 6,  30, 1,  25, 7,  31,
                                           16, 8,  22, 14, 17, 9,  23, 15, 4,  28, 2,  26, 5,  29, 3,  27,
                                           20, 12, 18, 10, 21, 13, 19, 11, 1,  25, 7,  31, 0,  24, 6,  30};
const std::array<uint8_t, 64> kDither73 = {0,  55, 14, 68, 3,  58, 17, 72, 37, 18, 50, 32, 40, 22, 54, 35,
                                           9,  64, 5,  59, 13, 67, 8,  63, 46, 27, 41, 23, 49, 31, 44, 26,
                                           2,  57, 16, 71, 1,  56, 15, 70, 39, 21, 52, 34, 38, 19, 51, 33,
                                           11, 66, 7,  62, 10, 65, 6,  60, 48, 30, 43, 25, 47, 29, 42, 24};

// ---------------------------------------------------------------------------
// Converter base

TColorConverterBase::TColorConverterBase(const TColorConverterClass& klass, AVPixelFormat src, AVPixelFormat dst,
                                         bool bt709)
    : src_pix(src), dst_pix(dst), use_bt709(bt709), FClass(klass) {
  const AVPixFmtDescriptor* s = pix_fmt_descriptor(src);
  const AVPixFmtDescriptor* d = pix_fmt_descriptor(dst);
  Fsrc_bytes_per_pixel = pixdesc_bytes_per_pixel(s);
  SrcXShift = s->log2_chroma_w;
  SrcYShift = s->log2_chroma_h;
  DstXShift = d->log2_chroma_w;
  DstYShift = d->log2_chroma_h;
}

bool TColorConverterBase::Convert(const TQelPictureBase& src, const TQelPictureBase& dst, int32_t StartLine,
                                  int32_t StripeSize) const {
  if (StripeSize <= 0 || !FConvert || src.width <= 0 || StartLine < 0) return false;
  // Rows past the picture's end would be clamped onto its last row by the
  // pixel addressing; they are left out instead.
  StripeSize = std::min(StripeSize, std::min(src.height, dst.height) - StartLine);
  if (StripeSize <= 0) return false;
  if (!FStripes && (StartLine != 0 || StripeSize < src.height)) return false;
  return FConvert(src, dst, StartLine, StripeSize);
}

// ---------------------------------------------------------------------------
// Registry

TColorConverters& TColorConverters::instance() {
  static TColorConverters registry;
  return registry;
}

bool TColorConverters::RegisterConverter(const TColorConverterClass& AConverter) {
  auto& list = instance().FConverterList;
  if (std::find(list.begin(), list.end(), &AConverter) != list.end()) return false;
  list.push_back(&AConverter);
  return true;
}

bool TColorConverters::UnRegisterConverter(const TColorConverterClass& AConverter) {
  auto& list = instance().FConverterList;
  const auto it = std::find(list.begin(), list.end(), &AConverter);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

std::vector<const TColorConverterClass*> TColorConverters::registered() { return instance().FConverterList; }

bool TColorConverters::CanConvert(AVPixelFormat src, AVPixelFormat dst) {
  for (const TColorConverterClass* c : instance().FConverterList)
    if (c->CanConvert(src, dst)) return true;
  return false;
}

std::unique_ptr<TColorConverterBase> TColorConverters::Converter(AVPixelFormat src, AVPixelFormat dst,
                                                                 bool UseBT709) {
  // A class that accepts a pair by its flags may still have no procedure for
  // it (the YUV-to-RGB class takes palette and hardware sources); the next
  // accepting class gets its turn then.
  for (const TColorConverterClass* c : instance().FConverterList) {
    if (!c->CanConvert(src, dst)) continue;
    std::unique_ptr<TColorConverterBase> conv = c->Create(src, dst, 0.0f, 1.0f, 1.0f, UseBT709);
    if (conv && conv->Ready()) return conv;
  }
  return nullptr;
}

bool TColorConverters::get_cached(AVPixelFormat src, AVPixelFormat dst, TColorConverterBase*& converter,
                                  bool UseBT709) {
  std::lock_guard<std::mutex> lock(FRun_lock);
  for (const auto& c : FRun_list) {
    if (c->src_pix == src && c->dst_pix == dst && c->use_bt709 == UseBT709) {
      converter = c.get();
      return true;
    }
  }
  std::unique_ptr<TColorConverterBase> made = Converter(src, dst, UseBT709);
  if (!made) {
    converter = nullptr;
    return false;
  }
  converter = made.get();
  FRun_list.push_back(std::move(made));
  return true;
}

void TColorConverters::clear_cache() {
  std::lock_guard<std::mutex> lock(FRun_lock);
  FRun_list.clear();
}

void color_space_conversion_startup() {
  static std::once_flag once;
  std::call_once(once, [] {
    BuildColorMatrices();
    TColorConverters::RegisterConverter(TYUVToRGBTable_class());
    TColorConverters::RegisterConverter(TPaletteToYUVConverter_class());
    TColorConverters::RegisterConverter(TRGBToYUVTable_class());
    TColorConverters::RegisterConverter(TRGBtoRGBConverter_class());
    TColorConverters::RegisterConverter(TYUVtoYUVConverter_class());
    TColorConverters::RegisterConverter(TDXVA2ToAnyConverter_class());
    BuildRangeTables();
  });
}

// ---------------------------------------------------------------------------
// Colour quantiser registry

namespace {

struct TQuantizerCollection {
  std::mutex lock;
  std::map<std::string, IColorQuantizerFactoryPtr, std::less<>> factories;
  IColorQuantizerFactoryPtr default_factory;
};

TQuantizerCollection& quantizers() {
  static TQuantizerCollection collection;
  return collection;
}

}  // namespace

bool register_quantizer_factory(const IColorQuantizerFactoryPtr& factory, bool asDefault) {
  if (!factory) return false;
  TQuantizerCollection& q = quantizers();
  std::lock_guard<std::mutex> lock(q.lock);
  q.factories[std::string(factory->getname())] = factory;
  if (asDefault) q.default_factory = factory;
  return true;
}

void clear_quantizer_factories() {
  TQuantizerCollection& q = quantizers();
  std::lock_guard<std::mutex> lock(q.lock);
  q.factories.clear();
  q.default_factory.reset();
}

bool find_color_quantizer(IColorQuantizerPtr& quantizer, std::string_view name) {
  quantizer.reset();
  TQuantizerCollection& q = quantizers();
  IColorQuantizerFactoryPtr factory;
  {
    std::lock_guard<std::mutex> lock(q.lock);
    const auto it = q.factories.find(name);
    factory = it != q.factories.end() ? it->second : q.default_factory;
  }
  return factory && factory->new_quantizer(quantizer) && quantizer;
}

}  // namespace qel
