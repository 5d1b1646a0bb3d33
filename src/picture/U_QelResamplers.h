// The system's own picture scaler: the fifteen resampling kernels and their
// class table, the line procedures (a vertical pass through a height bank into
// an intermediate line, a horizontal pass through a width bank into an output
// row) in five pixel-layout families, and TResampler_Context, which scales a
// rectangle of one picture into a rectangle of another of the same format in
// horizontal slices on the task pool, copying or blending by the source's
// blend mode and opacity.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/rtl_geometry.h"
#include "picture/U_QelResampleBase.h"
#include "picture/blender_lowlevel.h"
#include "picture/qelpicture_base.h"

namespace qel {

class ITask;
using ITaskPtr = std::shared_ptr<ITask>;

// ---------------------------------------------------------------------------
// Kernels. x is the argument of Filter, a = |x|.

// 1 for -0.5 <= x <= 0.5, else 0.
class TQelBoxKernel : public TQelKernelBase {
  QEL_CLASS(TQelBoxKernel, TQelKernelBase)
 public:
  float GetWidth() const override { return 1; }
  std::string GetName() const override { return "Box"; }
  float Filter(float value) const override;
};

// Box with one tap per output when reducing.
class TQelFastBoxKernel : public TQelBoxKernel {
  QEL_CLASS(TQelFastBoxKernel, TQelBoxKernel)
 public:
  TQelFastBoxKernel() { FWidth_Clip = 1; }
  std::string GetName() const override { return "Point"; }
};

class TQelLinearKernel : public TQelKernelBase {
  QEL_CLASS(TQelLinearKernel, TQelKernelBase)
 public:
  float GetWidth() const override { return 1; }
  std::string GetName() const override { return "Bilinear"; }
  float Filter(float value) const override;
};

// Bilinear with at most two taps per output.
class TQelFastLinearKernel : public TQelLinearKernel {
  QEL_CLASS(TQelFastLinearKernel, TQelLinearKernel)
 public:
  TQelFastLinearKernel() { FWidth_Clip = 2; }
  std::string GetName() const override { return "Fast bilinear"; }
};

class TQelCosineKernel : public TQelKernelBase {
  QEL_CLASS(TQelCosineKernel, TQelKernelBase)
 public:
  float GetWidth() const override { return 1; }
  std::string GetName() const override { return "Cosine"; }
  float Filter(float value) const override;
};

class TQelSplineKernel : public TQelKernelBase {
  QEL_CLASS(TQelSplineKernel, TQelKernelBase)
 public:
  float GetWidth() const override { return 2; }
  std::string GetName() const override { return "B Spline"; }
  bool Range_Check() const override { return true; }
  float Filter(float value) const override;
};

class TQelMitchellKernel : public TQelKernelBase {
  QEL_CLASS(TQelMitchellKernel, TQelKernelBase)
 public:
  float GetWidth() const override { return 2; }
  std::string GetName() const override { return "Mitchell"; }
  bool Range_Check() const override { return true; }
  float Filter(float value) const override;
};

class TQelCubicKernel : public TQelKernelBase {
  QEL_CLASS(TQelCubicKernel, TQelKernelBase)
 public:
  float GetWidth() const override { return 2; }
  // "Bicubic Coeff = -0.5" (decimal separator of the user's locale).
  std::string GetName() const override;
  bool Range_Check() const override { return true; }
  float Filter(float value) const override;
  float Coeff() const { return FCoeff; }
  void SetCoeff(float value) { FCoeff = value; }

 private:
  float FCoeff = -0.5f;
};

class TQelHermiteKernel : public TQelKernelBase {
  QEL_CLASS(TQelHermiteKernel, TQelKernelBase)
 public:
  float GetWidth() const override { return 2; }
  // "Hermite, Biais 0.0, Tension 0.0".
  std::string GetName() const override;
  bool Range_Check() const override { return true; }
  float Filter(float value) const override;
  float Bias() const { return FBias; }
  void SetBias(float value) { FBias = value; }
  float Tension() const { return FTension; }
  void SetTension(float value) { FTension = value; }

 private:
  float FBias = 0;
  float FTension = 0;
};

// sinc(a) x WindowValue(a) for a < Width, else 0.
class TQelWindowedSincKernel : public TQelKernelBase {
  QEL_CLASS(TQelWindowedSincKernel, TQelKernelBase)
 public:
  float GetWidth() const override { return FWidth; }
  bool Range_Check() const override { return true; }
  float Filter(float value) const override;
  virtual float WindowValue(float value) const = 0;
  float WidthParam() const { return FWidth; }
  // Stores the smaller of 4 and the value.
  void SetWidth(float value) { FWidth = value < 4 ? value : 4; }

 protected:
  float FWidth = 3;
};

class TQelLanczosKernel : public TQelWindowedSincKernel {
  QEL_CLASS(TQelLanczosKernel, TQelWindowedSincKernel)
 public:
  std::string GetName() const override { return "Lanczos"; }
  float WindowValue(float value) const override;
};

class TQelGaussianKernel : public TQelWindowedSincKernel {
  QEL_CLASS(TQelGaussianKernel, TQelWindowedSincKernel)
 public:
  std::string GetName() const override { return "Gaussian"; }
  float WindowValue(float value) const override;
  float Sigma() const { return FSigma; }
  void SetSigma(float value) { FSigma = value; }

 private:
  float FSigma = 1.33f;
};

class TQelBlackmanKernel : public TQelWindowedSincKernel {
  QEL_CLASS(TQelBlackmanKernel, TQelWindowedSincKernel)
 public:
  std::string GetName() const override { return "Blackman"; }
  float WindowValue(float value) const override;
};

class TQelHannKernel : public TQelWindowedSincKernel {
  QEL_CLASS(TQelHannKernel, TQelWindowedSincKernel)
 public:
  std::string GetName() const override { return "Hann"; }
  float WindowValue(float value) const override;
};

class TQelHammingKernel : public TQelWindowedSincKernel {
  QEL_CLASS(TQelHammingKernel, TQelWindowedSincKernel)
 public:
  std::string GetName() const override { return "Hamming"; }
  float WindowValue(float value) const override;
};

// c sin(pi x) / sinh(c pi x); not cut off at its width.
class TQELSinshKernel : public TQelKernelBase {
  QEL_CLASS(TQELSinshKernel, TQelKernelBase)
 public:
  float GetWidth() const override { return FWidth; }
  std::string GetName() const override { return "Sinh"; }
  bool Range_Check() const override { return true; }
  bool Bounded_Support() const override { return false; }
  float Filter(float value) const override;
  float Coeff() const { return FCoeff; }
  void SetCoeff(float value) { FCoeff = value; }
  float WidthParam() const { return FWidth; }
  void SetWidth(float value) { FWidth = value; }

 private:
  float FCoeff = 0.5f;
  float FWidth = 3;
};

// A kernel class: makes a kernel in its default state.
using TQelKernelClass = std::unique_ptr<TQelKernelBase> (*)();
// Indexed by the own scaler kinds: Box, Point, Bilinear, Fast bilinear,
// Cosine, B Spline, Mitchell, Bicubic, Hermite, Lanczos, Gaussian, Blackman,
// Hann, Hamming, Sinh.
inline constexpr int32_t kQelKernelClassCount = 15;
const std::array<TQelKernelClass, kQelKernelClassCount>& qel_kernel_classes();

// ---------------------------------------------------------------------------
// Line procedures.

// First pass: filters vertically through one descriptor (one filter) of a
// height bank. Src is the top-left sample of the source area in row 0 of the
// plane (filter positions are row offsets); Width the source width in pixels.
using THLineProc = void (*)(const uint8_t* Src, int16_t* Dst, int32_t Width, const TFilterDescriptor* ClusterH);
// Second pass: filters horizontally through the width bank starting at
// ClusterW into Width output pixels, clamped to ClipL..ClipH. A packing
// procedure only clamps and stores (ClusterW unused). The deep family passes
// 16-bit samples through the byte pointer and a 32-bit intermediate through
// the 16-bit one.
using TVLineProc = void (*)(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor* ClusterW,
                            int32_t ClipL, int32_t ClipH);

struct TScalerFunctionSet {
  THLineProc HProc = nullptr;
  TVLineProc VProc = nullptr;
  TVLineProc PackProc = nullptr;
  // Vector registers the procedures use. Only the Windows calling
  // convention needs the caller's registers saved: no save area here.
  int32_t xmm_used = 0;
  int32_t nb_fields = 1;  // filters per descriptor of the width banks
};

// The process-wide sets, plain forms until SelectLineProcs puts the vector
// forms of this processor in. The deep family has a second set for
// big-endian samples.
extern TScalerFunctionSet FuncsPlanar8;
extern TScalerFunctionSet FuncsPlanar16;
extern TScalerFunctionSet FuncsPlanar16BE;
extern TScalerFunctionSet FuncsRGB32;
extern TScalerFunctionSet FuncsRGB24;
extern TScalerFunctionSet FuncsRGB555;
// Once at start-up (later calls do nothing); sanitizer builds keep the
// plain forms.
void SelectLineProcs();

// Every form of each family, for tests and benchmarks: the plain form first,
// then those this processor can run.
struct TNamedFunctionSet {
  std::string name;
  TScalerFunctionSet set;
};
std::vector<TNamedFunctionSet> planar8_function_sets();
std::vector<TNamedFunctionSet> rgb32_function_sets();
std::vector<TNamedFunctionSet> rgb24_function_sets();

// The plain members (U_QelResamplers_lines.cpp).
namespace line_plain {
void HLine8(const uint8_t* Src, int16_t* Dst, int32_t Width, const TFilterDescriptor* ClusterH);
void VLine8(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor* ClusterW, int32_t ClipL,
            int32_t ClipH);
void Pack8(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor* ClusterW, int32_t ClipL,
           int32_t ClipH);
void HLine32(const uint8_t* Src, int16_t* Dst, int32_t Width, const TFilterDescriptor* ClusterH);
void VLine32(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor* ClusterW, int32_t ClipL,
             int32_t ClipH);
void Pack32(const int16_t* Src, uint8_t* Dst, int32_t Width, const TFilterDescriptor* ClusterW, int32_t ClipL,
            int32_t ClipH);
}  // namespace line_plain

// The vector forms (U_QelResamplers_lines_simd.cpp); null where the build has none.
namespace line_simd {
extern const THLineProc HLine8_SSE2, HLine8_SSE41, HLine8_AVX2;
extern const TVLineProc VLine8_SSE2, VLine8_SSE41, VLine8_AVX2;
extern const TVLineProc Pack8_SSE2, Pack8_AVX2;
extern const THLineProc HLine32_SSE2;
extern const TVLineProc VLine32_SSE2, Pack32_SSE2;
extern const THLineProc HLine24_SSE2, HLine24_AVX2;
}  // namespace line_simd

// True for the limited-range YUV formats (luma 16..235, chroma 16..239
// after scaling); false for full-range (yuvj), RGB and gray.
bool resampler_limited_range(const AVPixFmtDescriptor* desc);

// ---------------------------------------------------------------------------
// Rectangles.

// True when the widths or the heights differ.
bool rect_sizes_differ(const TRect32& a, const TRect32& b);
// Clips source rectangle a and destination rectangle b (b is a scaled a) by
// the clips sc and dc so that the clipped areas still map onto each other;
// sx, sy are the scales. False (sc, dc made empty) when a scale is 0 or a
// clipped area is empty.
bool clip_scaled_rects(const TRect32& a, const TRect32& b, TRect32& sc, TRect32& dc, float& sx, float& sy);
// a and b become the pair clipped by sc and dc.
bool clip_rect_pair(TRect32& a, TRect32& b, const TRect32& sc, const TRect32& dc);

// ---------------------------------------------------------------------------
// The resampler context.

// One slice of the destination; rows counted from the destination area's top.
struct TBufferContext {
  int32_t start_line = 0;
  int32_t line_count = 0;
  int32_t ss_start_line = 0;   // the same in chroma rows
  int32_t ss_line_count = 0;
  int32_t bb_len = 0;          // bytes of Blend_Buffer
  int16_t* VLine_Buffer = nullptr;   // the intermediate line
  uint8_t* Blend_Buffer = nullptr;   // one destination row
  uint8_t* SSAlpha_Buffer = nullptr; // one sub-sampled alpha row
  uint8_t* xmm_buffer = nullptr;     // vector-register save area (never needed here)
};

// Called after each slice on the thread that scaled it.
using TThreadSlotProc = std::function<void(int32_t slice, int32_t count, int32_t start_line, int32_t line_count)>;

class TResampler_Context {
 public:
  TResampler_Context(const TRect32& Src_Rect, const TRect32& Dst_Rect);
  TResampler_Context(const TRect32& Src_Rect, const TRect32& Dst_Rect, TQelKernelBase* Kernel);
  TResampler_Context(const TRect32& Src_Rect, const TRect32& Dst_Rect, TQelKernelBase* L_Kernel,
                     TQelKernelBase* C_Kernel);
  TResampler_Context(const TRect32& Src_Rect, const TRect32& Src_Clip, const TRect32& Dst_Rect,
                     const TRect32& Dst_Clip);
  TResampler_Context(const TRect32& Src_Rect, const TRect32& Src_Clip, const TRect32& Dst_Rect,
                     const TRect32& Dst_Clip, TQelKernelBase* Kernel);
  TResampler_Context(const TRect32& Src_Rect, const TRect32& Src_Clip, const TRect32& Dst_Rect,
                     const TRect32& Dst_Clip, TQelKernelBase* L_Kernel, TQelKernelBase* C_Kernel);
  ~TResampler_Context();
  TResampler_Context(const TResampler_Context&) = delete;
  TResampler_Context& operator=(const TResampler_Context&) = delete;

  // Scales Src's source area into Dst's destination area, blocking until
  // every slice is done. Prepares on the first call, and again when the
  // source's format or line sizes differ from that call. False (Dst left as
  // it was) when there was nothing to do, the format is not one the context
  // scales, the two formats differ, an area does not lie inside its picture,
  // or preparing failed (tried again next time).
  bool Scale(const TQelPictureBase& Src, TQelPictureBase& Dst, const TThreadSlotProc& ThreadSlot = nullptr);

  // State, for callers and tests.
  bool empty() const { return FEmpty; }
  bool no_scaling() const { return no_scaling_; }
  bool initialized() const { return FInitialized; }
  float scale_x() const { return scale_x_; }
  float scale_y() const { return scale_y_; }
  const TRect32& source_rect() const { return source_rect_; }
  const TRect32& dest_rect() const { return dest_rect_; }
  TQelKernelBase* YAKernel() const { return YAKernel_; }
  TQelKernelBase* UVKernel() const { return UVKernel_; }
  int32_t nb_slice() const { return nb_slice_; }
  const std::vector<TBufferContext>& buffers() const { return buffers_; }
  const TFilterBank& Bank_Hy() const { return Bank_Hy_; }
  const TFilterBank& Bank_Wy() const { return Bank_Wy_; }
  int32_t y_clip_lo() const { return y_clip_lo_; }
  int32_t y_clip_hi() const { return y_clip_hi_; }
  int32_t uv_clip_lo() const { return uv_clip_lo_; }
  int32_t uv_clip_hi() const { return uv_clip_hi_; }

 private:
  enum class EFamily { none, planar8, planar16, rgb32, rgb24, rgb555 };
  using TScaleProc = void (TResampler_Context::*)(const TQelPictureBase& Src, TQelPictureBase& Dst,
                                                  int32_t mp_index, int32_t mp_count);

  void set_rects(const TRect32& Src_Rect, const TRect32& Dst_Rect);
  void set_clipped_rects(const TRect32& Src_Rect, const TRect32& Src_Clip, const TRect32& Dst_Rect,
                         const TRect32& Dst_Clip);
  void own_fast_linear_kernel();
  bool prepare(const TQelPictureBase& Src);
  bool alloc_slices(int32_t s1, int32_t s2, int32_t s3, int32_t shift, int32_t s4);
  // Frees banks, buffers and the alpha plane; back to the state after construction.
  void release_prepared();
  bool pictures_fit(const TQelPictureBase& Src, const TQelPictureBase& Dst) const;

  // Slice procedures (U_QelResamplers_slices.cpp).
  void copy_slice(const TQelPictureBase& Src, TQelPictureBase& Dst, int32_t mp_index, int32_t mp_count);
  void scale_planar_slice(const TQelPictureBase& Src, TQelPictureBase& Dst, int32_t mp_index, int32_t mp_count);
  void scale_rgb32_slice(const TQelPictureBase& Src, TQelPictureBase& Dst, int32_t mp_index, int32_t mp_count);
  void scale_rgb24_slice(const TQelPictureBase& Src, TQelPictureBase& Dst, int32_t mp_index, int32_t mp_count);
  void scale_rgb555_slice(const TQelPictureBase& Src, TQelPictureBase& Dst, int32_t mp_index, int32_t mp_count);
  // One scaled row k of a slice of a plane into target.
  void scale_row(const uint8_t* src_origin, int32_t src_width, const TFilterBank& hbank, const TFilterBank& wbank,
                 int32_t row, const TBufferContext& s, uint8_t* target, int32_t dst_width, int32_t clip_lo,
                 int32_t clip_hi) const;

  TRect32 source_rect_{}, dest_rect_{};
  int32_t source_width_ = 0, source_height_ = 0, dest_width_ = 0, dest_height_ = 0;
  TRect32 source_ssrect_{}, dest_ssrect_{};
  int32_t source_sswidth_ = 0, source_ssheight_ = 0, dest_sswidth_ = 0, dest_ssheight_ = 0;
  float scale_x_ = 0, scale_y_ = 0;
  bool no_scaling_ = false;
  std::unique_ptr<TQelKernelBase> own_kernel_;
  TQelKernelBase* YAKernel_ = nullptr;
  TQelKernelBase* UVKernel_ = nullptr;
  uint8_t* Sca_Plane = nullptr;
  int32_t Sca_LineSize = 0;
  TFilterBank Bank_Hy_, Bank_Hu_, Bank_Hv_;
  TFilterBank Bank_Wy_, Bank_Wu_, Bank_Wv_;
  TFilterBank Bank_Ha_;  // the alpha plane's height bank (Bank_Hy's block when the line sizes match)
  bool hv_shared_ = false, wv_shared_ = false, ha_shared_ = false;
  uint8_t* FBuffer_mem = nullptr;
  std::vector<TBufferContext> buffers_;
  bool FEmpty = false;
  bool FInitialized = false;
  bool Falpha_lsb = false;
  TScalerFunctionSet ScalerFuncs;
  TSubSampleProc SSProc = nullptr;
  TScaleProc scaler_proc = nullptr;
  int32_t nb_slice_ = 0;
  ITaskPtr task_group;
  int32_t y_clip_lo_ = 0, y_clip_hi_ = 255, uv_clip_lo_ = 0, uv_clip_hi_ = 255;
  // What the preparation was made for: a source of another format or other
  // line sizes prepares again (the height banks embed the line sizes).
  AVPixelFormat prepared_format_ = AV_PIX_FMT_NONE;
  int32_t prepared_linesize_[4] = {};
  bool prepared_alpha_ = false;
  EFamily family_ = EFamily::none;
  // Bytes per unit of plane 0 (a pixel, or two pixels of YUYV/UYVY), and the
  // areas of plane 0 in those units.
  int32_t unit_bytes_ = 1;
  int32_t src_unit_left_ = 0, dst_unit_left_ = 0, src_units_ = 0, dst_units_ = 0;
};

}  // namespace qel
