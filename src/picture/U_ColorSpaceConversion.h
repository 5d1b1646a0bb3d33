// Colour conversion between pixel formats without a scaler: the colour
// matrices and single-colour conversions, the range tables, the converter
// base class and the registry that finds a converter for a pair of formats,
// and the six converter classes (YUV to RGB, palette to YUV, RGB to YUV, RGB
// to RGB, YUV re-layout to 4:2:0, hardware-frame read-back).
//
// A converter is made for one (source, destination) pair, builds its tables
// in the constructor and is read-only afterwards, so one converter may convert
// disjoint row stripes of one picture on several threads at once (except the
// palette and quantiser paths, which only take whole pictures).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "picture/qelpicture_base.h"

namespace qel {

// ---------------------------------------------------------------------------
// Colour matrices

// Row-major 3x3: rows Y, Cb, Cr; columns R, G, B (or the inverse: rows R, G,
// B; columns Y, Cb, Cr).
using TColorMatrix = std::array<float, 9>;

// Full-range RGB-to-YCbCr matrices: 0 BT.601, 1 BT.709, 2 FCC, 3 BT.601 with
// three-decimal chroma, 4 SMPTE 240M, 5 analogue YUV.
extern const std::array<TColorMatrix, 6> ColorMatrices;
// Filled by BuildColorMatrices: the limited-range forms (Y row x 219/255,
// chroma rows x 224/255), the full-range inverses and the limited inverses.
extern std::array<TColorMatrix, 6> ColorMatricesLimited;
extern std::array<TColorMatrix, 6> InverseMatricesFull;
extern std::array<TColorMatrix, 6> InverseMatricesLimited;
// Limited-range BT.709-to-BT.601 YCbCr matrix times 2^20.
extern std::array<int32_t, 9> YUVMatrixFixed;

void BuildColorMatrices();
// The inverse; every element within Epsilon of 1 becomes 1, else within
// Epsilon of 0 becomes 0. A singular matrix gives nine zeros.
TColorMatrix InvertMatrix3x3(const TColorMatrix& m, float Epsilon);

// Single colours through matrix 0 (BT.601). Each product is rounded on its
// own, so limited white gives (235, 130, 130).
void RGBToYUVPixel(uint8_t R, uint8_t G, uint8_t B, uint8_t& Y, uint8_t& U, uint8_t& V, bool FullRange);
void YUVToRGBPixel(uint8_t Y, uint8_t U, uint8_t V, uint8_t& R, uint8_t& G, uint8_t& B, bool FullRange);
// A colour value in the 0x00BBGGRR layout (red in the lowest byte).
void ColorToYUV(uint32_t Color, uint8_t& Y, uint8_t& U, uint8_t& V, bool FullRange);

// ---------------------------------------------------------------------------
// Range tables (filled once at start-up, read-only afterwards)

extern std::array<uint8_t, 256> YFullToLimited;   // full-range luma to 16..235
extern std::array<uint8_t, 256> UVFullToLimited;  // full-range chroma to 16..240 around 128
extern std::array<uint8_t, 1025> Y10ToLimited;    // 10-bit luma to 8-bit (indices 0..1024)
void BuildRangeTables();

// ---------------------------------------------------------------------------
// Converters

class TColorConverterBase;

// Converts the rows StartLine .. StartLine + StripeSize - 1 of src into the
// same rows of dst (whose planes it writes); true when it wrote them.
using TColorSpaceConversionProc = std::function<bool(const TQelPictureBase& src, const TQelPictureBase& dst,
                                                     int32_t StartLine, int32_t StripeSize)>;

// What the registry keeps of a converter class: its name, whether it takes a
// pair, and its constructor.
struct TColorConverterClass {
  std::string_view name;
  bool (*CanConvert)(AVPixelFormat src, AVPixelFormat dst) = nullptr;
  std::unique_ptr<TColorConverterBase> (*Create)(AVPixelFormat src, AVPixelFormat dst, float Brightness,
                                                 float Contrast, float Saturation, bool UseBT709) = nullptr;
};

class TColorConverterBase {
 public:
  virtual ~TColorConverterBase() = default;
  TColorConverterBase(const TColorConverterBase&) = delete;
  TColorConverterBase& operator=(const TColorConverterBase&) = delete;

  const AVPixelFormat src_pix;
  const AVPixelFormat dst_pix;
  const bool use_bt709;  // the matrix asked for at construction
  int32_t Fsrc_bytes_per_pixel = 0;
  int32_t SrcXShift = 0, SrcYShift = 0;
  int32_t DstXShift = 0, DstYShift = 0;

  // True when the pair has a row procedure.
  bool Ready() const { return static_cast<bool>(FConvert); }
  // False when a stripe may only be the whole picture (palette and quantiser
  // paths keep per-picture work).
  bool accepts_stripes() const { return FStripes; }
  // src.width columns; dst allocated in dst_pix with at least that width and
  // the rows addressed. A StripeSize below 1 writes nothing. False when
  // nothing was written.
  bool Convert(const TQelPictureBase& src, const TQelPictureBase& dst, int32_t StartLine, int32_t StripeSize) const;
  const TColorConverterClass& converter_class() const { return FClass; }

 protected:
  TColorConverterBase(const TColorConverterClass& klass, AVPixelFormat src, AVPixelFormat dst, bool bt709);
  TColorSpaceConversionProc FConvert;
  bool FStripes = true;

 private:
  const TColorConverterClass& FClass;
};

// The process-wide registry: converter classes in registration order, and
// the ready converters handed out by get_cached (owned by the registry).
class TColorConverters {
 public:
  static TColorConverters& instance();

  // Registration happens at start-up, before any thread asks for converters.
  static bool RegisterConverter(const TColorConverterClass& AConverter);
  static bool UnRegisterConverter(const TColorConverterClass& AConverter);
  static std::vector<const TColorConverterClass*> registered();
  static bool CanConvert(AVPixelFormat src, AVPixelFormat dst);
  // A new ready converter owned by the caller, or null: the accepting classes
  // are tried in registration order until one makes a ready converter.
  static std::unique_ptr<TColorConverterBase> Converter(AVPixelFormat src, AVPixelFormat dst, bool UseBT709 = false);
  // A ready converter owned by the registry (one per pair and matrix, made
  // once under the lock); false and null when the pair cannot be converted.
  bool get_cached(AVPixelFormat src, AVPixelFormat dst, TColorConverterBase*& converter, bool UseBT709 = false);
  // Frees the cached converters (program end).
  void clear_cache();

 private:
  TColorConverters() = default;
  std::vector<const TColorConverterClass*> FConverterList;
  std::mutex FRun_lock;
  std::vector<std::unique_ptr<TColorConverterBase>> FRun_list;
};

// The six classes, in the order start-up registers them.
const TColorConverterClass& TYUVToRGBTable_class();
const TColorConverterClass& TPaletteToYUVConverter_class();
const TColorConverterClass& TRGBToYUVTable_class();
const TColorConverterClass& TRGBtoRGBConverter_class();
const TColorConverterClass& TYUVtoYUVConverter_class();
const TColorConverterClass& TDXVA2ToAnyConverter_class();

// Table geometry of a YUV-to-RGB converter (for tests): entries per channel
// table and the entry of index 0, and whether its numbers have the integer
// form of the vector rows; zeros for another class.
struct TYUVToRGBTableGeometry {
  int32_t length = 0;
  int32_t origin = 0;
  bool vector_form = false;
};
TYUVToRGBTableGeometry yuv_to_rgb_table_geometry(const TColorConverterBase& converter);

// The 8 x 8 ordered-dither matrices of 32 and 73 levels, row by row.
extern const std::array<uint8_t, 64> kDither32;
extern const std::array<uint8_t, 64> kDither73;

// The conversion unit's start-up: matrices, the six classes in their order,
// range tables. Runs once; later calls do nothing.
void color_space_conversion_startup();

// ---------------------------------------------------------------------------
// Hardware frames

// Reads a hardware frame back into a software frame (FFmpeg's
// av_hwframe_transfer_data by default): 0 or an AVERROR.
using THwTransferProc = int (*)(AVFrame* dst, const AVFrame* src, int flags);
// Replaces the transfer (null restores FFmpeg's); returns the previous one.
// For tests without a hardware device.
THwTransferProc set_hw_transfer_proc(THwTransferProc proc);

// Direct3D 9 surface formats and the FFmpeg layout of the same memory.
enum class ED3DSurfaceMapping : uint8_t { Packed, NV12, YV12, I420, YVU9 };
struct TD3DSurfaceFormat {
  uint32_t d3d_format;  // D3DFORMAT: a number or a little-endian four-character code
  AVPixelFormat pixel_format;
  ED3DSurfaceMapping mapping;
};
extern const std::array<TD3DSurfaceFormat, 16> D3DSurfaceFormatMap;
// The first row for a surface format; null when there is none.
const TD3DSurfaceFormat* find_d3d_surface_format(uint32_t d3d_format);
// Sets the picture's planes and line sizes over locked surface memory (pitch
// bytes per line, surface_height lines) and its pixel format to the row's.
void map_d3d_surface(const TD3DSurfaceFormat& row, int32_t pitch, uint8_t* bits, int32_t surface_height,
                     TQelPictureBase& picture);

// ---------------------------------------------------------------------------
// Colour quantisers (the registry is filled by the text library)

// Reduces a picture's colours to a palette of at most nb_colors entries and
// writes the index bitmap.
class IColorQuantizer {
 public:
  virtual ~IColorQuantizer() = default;
  virtual bool quantize(const TQelPictureBase& src, uint8_t* palette_ptr, uint8_t* bitmap_ptr, int32_t bitmap_stride,
                        int32_t nb_colors) = 0;
  // The number of palette entries the last quantize gave.
  virtual int32_t color_redux() const = 0;
};
using IColorQuantizerPtr = std::shared_ptr<IColorQuantizer>;

class IColorQuantizerFactory {
 public:
  virtual ~IColorQuantizerFactory() = default;
  virtual std::string_view getname() const = 0;
  virtual bool new_quantizer(IColorQuantizerPtr& quant) = 0;
};
using IColorQuantizerFactoryPtr = std::shared_ptr<IColorQuantizerFactory>;

// Stores the factory under its name (replacing one of that name); asDefault
// makes it the answer for names nobody registered.
bool register_quantizer_factory(const IColorQuantizerFactoryPtr& factory, bool asDefault);
// Removes every factory (program end, tests).
void clear_quantizer_factories();
// A new quantiser of the named factory, or of the default one; false when
// neither exists.
bool find_color_quantizer(IColorQuantizerPtr& quantizer, std::string_view name);

}  // namespace qel
