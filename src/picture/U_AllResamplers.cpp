// Scaler selection and the bitmap scaling helpers.
#include "picture/U_AllResamplers.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>

#include <charconv>
#include "os/U_QelMP.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace qel {

namespace {

using F = EScalerFamily;

const std::array<TScalerInfo, kScalerCount> kScalers = {{
    {"Box (QEL)", "Box (QEL)", 0, F::own, SCALER_QEL_BOX},
    {"Fast Box (QEL)", "Fast Box (QEL)", 1, F::own, SCALER_QEL_FASTBOX},
    {"Linear (QEL)", "Linear (QEL)", 2, F::own, SCALER_QEL_LINEAR},
    {"Fast linear (QEL)", "Fast linear (QEL)", 3, F::own, SCALER_QEL_FASTLINEAR},
    {"Cosine (QEL)", "Cosine (QEL)", 4, F::own, SCALER_QEL_COSINE},
    {"Spline (QEL)", "Spline (QEL)", 5, F::own, SCALER_QEL_SPLINE},
    {"Mitchell (QEL)", "Mitchell (QEL)", 6, F::own, SCALER_QEL_MITCHELL},
    {"Cubic (QEL)", "Cubic (QEL)", 7, F::own, SCALER_QEL_CUBIC},
    {"Hermite (QEL)", "Hermite (QEL)", 8, F::own, SCALER_QEL_HERMITE},
    {"Lanczos (QEL)", "Windowed sinc Lanczos (QEL)", 9, F::own, SCALER_QEL_LANCZOS},
    {"Gaussian (QEL)", "Windowed sinc Gaussian (QEL)", 10, F::own, SCALER_QEL_GAUSSIAN},
    {"Blackman (QEL)", "Windowed sinc Blackman (QEL)", 11, F::own, SCALER_QEL_BLACKMAN},
    {"Hann (QEL)", "Windowed sinc Hann (QEL)", 12, F::own, SCALER_QEL_HANN},
    {"Hamming (QEL)", "Windowed sinc Hamming (QEL)", 13, F::own, SCALER_QEL_HAMMING},
    {"SinSh (QEL)", "Hyperbolic sine (QEL)", 14, F::own, SCALER_QEL_SINSH},
    {"Nearest Neighbour (IPP)", "Nearest Neighbour (Intel Performance Primitives)", 1, F::intel, SCALER_QEL_FASTBOX},
    {"Linear (IPP)", "Linear (Intel Performance Primitives)", 2, F::intel, SCALER_QEL_FASTLINEAR},
    {"Cubic (IPP)", "Cubic (Intel Performance Primitives)", 4, F::intel, SCALER_QEL_CUBIC},
    {"Cubic (IPP)", "Cubic 2 parameters (B=1, C=0) (Intel Performance Primitives)", 5, F::intel, SCALER_QEL_SPLINE},
    {"Catmullrom (IPP)", "Catmullrom (cubic) 2 parameters (B=0, C=1/2) (Intel Performance Primitives)", 6, F::intel,
     SCALER_QEL_MITCHELL},
    {"Cubic B05 C03 (IPP)", "Cubic 2 parameters (B=1/2, C=3/10) (Intel Performance Primitives)", 7, F::intel,
     SCALER_QEL_HERMITE},
    {"Super (IPP)", "Super downsampler (Intel Performance Primitives)", 8, F::intel, SCALER_QEL_LANCZOS},
    {"Lanczos (IPP)", "Lanczos (Intel Performance Primitives)", 16, F::intel, SCALER_QEL_LANCZOS},
    {"Fast bilinear (SWS)", "Fast bilinear (GNU Libswscale)", 0x1, F::library, SCALER_QEL_FASTLINEAR},
    {"Bilinear (SWS)", "Bilinear (GNU Libswscale)", 0x2, F::library, SCALER_QEL_LINEAR},
    {"Bicubic (SWS)", "Bicubic (GNU Libswscale)", 0x4, F::library, SCALER_QEL_CUBIC},
    {"Experimental (SWS)", "Experimental (GNU Libswscale)", 0x8, F::library, SCALER_QEL_COSINE},
    {"Point (SWS)", "Point (GNU Libswscale)", 0x10, F::library, SCALER_QEL_FASTBOX},
    {"Area (SWS)", "Area (GNU Libswscale)", 0x20, F::library, SCALER_QEL_BOX},
    {"Bicublin (SWS)", "Bicubic Y, Bilinear UV (GNU Libswscale)", 0x40, F::library, SCALER_QEL_LINEAR},
    {"Gaussian (SWS)", "Gaussian (GNU Libswscale)", 0x80, F::library, SCALER_QEL_GAUSSIAN},
    {"Sinc (SWS)", "Sinc (GNU Libswscale)", 0x100, F::library, SCALER_QEL_BLACKMAN},
    {"Lanczos (SWS)", "Lanczos (GNU Libswscale)", 0x200, F::library, SCALER_QEL_LANCZOS},
    {"Spline (SWS)", "Spline (GNU Libswscale)", 0x400, F::library, SCALER_QEL_SPLINE},
}};

// Written by start-up and by tests that mark the library absent.
std::atomic<bool> g_sws_loaded{false};

std::mutex g_trace_lock;
TDebugTraceHook g_trace_hook;

std::unique_ptr<TStringList> copy_params(const TStringList* params) {
  if (!params) return nullptr;
  auto list = std::make_unique<TStringList>();
  for (int i = 0; i < params->Count(); ++i) list->Add(params->Strings(i));
  return list;
}

std::string params_text(const TStringList& list) {
  std::string text;
  for (int i = 0; i < list.Count(); ++i) text += list.Strings(i) + "\n";
  return text;
}

std::unique_ptr<TQelKernelBase> make_kernel(EScaler scaler, const TStringList* params) {
  const int32_t index = scaler_info(scaler).param;
  if (index < 0 || index >= kQelKernelClassCount) return nullptr;
  auto kernel = qel_kernel_classes()[static_cast<size_t>(index)]();
  if (kernel && params) kernel->SetParameters(params);
  return kernel;
}

std::string rect_trace(const TRect32& r) {
  char text[160];
  std::snprintf(text, sizeof text, "(left:%d, top:%d, right:%d, bottom:%d, width:%d, height:%d)", r.left, r.top,
                r.right, r.bottom, rect_width(r), rect_height(r));
  return text;
}

}  // namespace

const TScalerInfo& scaler_info(EScaler scaler) {
  return kScalers[static_cast<size_t>(std::min<int>(scaler, kScalerCount - 1))];
}

bool scaler_from_name(std::string_view name, EScaler& scaler) {
  for (int i = 0; i < kScalerCount; ++i)
    if (kScalers[static_cast<size_t>(i)].name == name) {
      scaler = static_cast<EScaler>(i);
      return true;
    }
  return false;
}

int32_t load_scaler_libraries() { return load_sws_library() ? 4 : 0; }
void unload_scaler_libraries() { unload_sws_library(); }
bool load_sws_library() {
  g_sws_loaded = true;
  return true;
}
void unload_sws_library() { g_sws_loaded = false; }
bool sws_library_loaded() { return g_sws_loaded; }

bool scaler_available(EScaler scaler) {
  switch (scaler_info(scaler).family) {
    case F::own: return true;
    case F::intel: return false;
    case F::library: return g_sws_loaded;
  }
  return false;
}

int32_t fill_scaler_names(TStringList& list, EScaler selected) {
  int32_t result = -1;
  list.BeginUpdate();
  list.Clear();
  for (int i = 0; i < kScalerCount; ++i) {
    const auto kind = static_cast<EScaler>(i);
    if (!scaler_available(kind)) continue;
    // The kind rides in the object slot, as a number rather than an object.
    const int index = list.AddObject(std::string(kScalers[static_cast<size_t>(i)].name),
                                     reinterpret_cast<TObject*>(static_cast<uintptr_t>(i)));
    if (kind == selected) result = index;
  }
  list.EndUpdate();
  return result;
}

EScaler scaler_of_item(const TStringList& list, int32_t index) {
  return static_cast<EScaler>(reinterpret_cast<uintptr_t>(list.Objects(index)));
}

TDebugTraceHook set_debug_trace_hook(TDebugTraceHook hook) {
  std::lock_guard<std::mutex> lock(g_trace_lock);
  std::swap(g_trace_hook, hook);
  return hook;
}

void debug_trace(const std::string& text) {
  TDebugTraceHook hook;
  {
    std::lock_guard<std::mutex> lock(g_trace_lock);
    hook = g_trace_hook;
  }
  if (hook) hook(text);
}

std::vector<TLineStripe> conversion_stripes(int32_t dst_height, int32_t workers) {
  std::vector<TLineStripe> stripes;
  if (dst_height <= 0) return stripes;
  const int32_t n = std::min(dst_height / 128, workers);
  if (n < 2) {
    stripes.push_back({0, dst_height});
    return stripes;
  }
  const int32_t per = ((dst_height + n - 1) / n + 3) & ~3;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t count = std::min(per, dst_height - i * per);
    if (count > 0) stripes.push_back({i * per, count});
  }
  return stripes;
}

// ---------------------------------------------------------------------------
// TQelScaler

TQelScaler::TQelScaler(const TQelPictureBase& src, const TRect32& src_rect, const TQelPictureBase& dst,
                       const TRect32& dst_rect, EScaler scaler, const TStringList* params)
    : FSrc(src), FDst(dst), FSrcRect(src_rect), FDstRect(dst_rect), FScaler(scaler), FParams(copy_params(params)),
      FCheck_Clipping(true) {
  FSrc.extra_alpha = FDst.extra_alpha = nullptr;  // copies never own
  FTempScaled.init();
  Init();
}

TQelScaler::TQelScaler(const TQelPictureBase& src, const TQelPictureBase& dst, EScaler scaler,
                       const TStringList* params)
    : FSrc(src), FDst(dst), FSrcRect(src.Rect()), FDstRect(dst.Rect()), FScaler(scaler),
      FParams(copy_params(params)) {
  FSrc.extra_alpha = FDst.extra_alpha = nullptr;
  FTempScaled.init();
  Init();
}

TQelScaler::TQelScaler(int32_t src_width, int32_t src_height, AVPixelFormat src_format, int32_t dst_width,
                       int32_t dst_height, AVPixelFormat dst_format, EScaler scaler, const TStringList* params)
    : FScaler(scaler), FParams(copy_params(params)) {
  FSrc.init();
  FSrc.width = src_width;
  FSrc.height = src_height;
  FSrc.pixel_format = src_format;
  FDst.init();
  FDst.width = dst_width;
  FDst.height = dst_height;
  FDst.pixel_format = dst_format;
  FSrcRect = FSrc.Rect();
  FDstRect = FDst.Rect();
  FTempScaled.init();
  Init();
}

TQelScaler::~TQelScaler() {
  release();
  FTempScaled.free_data(true);
}

void TQelScaler::release() {
  if (Fsws_context) sws_freeContext(Fsws_context);
  Fsws_context = nullptr;
  FCSC.reset();
  FQelCtx.reset();
  FKernel.reset();
}

void TQelScaler::set_pictures(const TQelPictureBase& src, const TQelPictureBase& dst) {
  FSrc = src;
  FDst = dst;
  FSrc.extra_alpha = FDst.extra_alpha = nullptr;
}

void TQelScaler::SetDstRect(const TRect32& value) {
  if (value == FDstRect) return;
  FDstRect = value;
  Init();
}

bool TQelScaler::Init() {
  release();
  Fneed_pix_conversion = FSrc.pixel_format != FDst.pixel_format;
  Fneed_rescale = rect_sizes_differ(FSrcRect, FDstRect);
  Fsimple_move = !Fneed_pix_conversion && !Fneed_rescale;
  const auto family = scaler_info(FScaler).family;
  if (family != F::own && !scaler_available(FScaler)) FScaler = scaler_info(FScaler).fallback;
  FInitialized = scaler_info(FScaler).family == F::own ? init_own() : init_library();
  return FInitialized;
}

std::unique_ptr<TResampler_Context> TQelScaler::make_context(TQelKernelBase* kernel) const {
  if (FCheck_Clipping)
    return kernel ? std::make_unique<TResampler_Context>(FSrcRect, FSrc.Rect(), FDstRect, FDst.Rect(), kernel)
                  : std::make_unique<TResampler_Context>(FSrcRect, FSrc.Rect(), FDstRect, FDst.Rect());
  return kernel ? std::make_unique<TResampler_Context>(FSrcRect, FDstRect, kernel)
                : std::make_unique<TResampler_Context>(FSrcRect, FDstRect);
}

bool TQelScaler::init_own() {
  if (Fneed_pix_conversion) {
    // The source's colour space chooses the matrix.
    FCSC = TColorConverters::Converter(FSrc.pixel_format, FDst.pixel_format, FSrc.colorspace == AVCOL_SPC_BT709);
    if (!FCSC || !FCSC->Ready()) {
      FCSC.reset();
      return false;
    }
    if (Fneed_rescale &&
        (FTempScaled.is_empty() || FTempScaled.width != FDst.width || FTempScaled.height != FDst.height ||
         FTempScaled.pixel_format != FSrc.pixel_format) &&
        !FTempScaled.alloc(FDst.width, FDst.height, FSrc.pixel_format))
      return false;
  }
  if (Fsimple_move) {
    FQelCtx = make_context(nullptr);
  } else if (Fneed_rescale) {
    FKernel = make_kernel(FScaler, FParams.get());
    if (!FKernel) return false;
    FQelCtx = make_context(FKernel.get());
  }
  return true;
}

bool TQelScaler::init_library() {
  // The context is built for the rectangles (clipped against the pictures
  // when asked), so the rows sws_scale writes are the destination
  // rectangle's and no more.
  Fsws_src_rect = FSrcRect;
  Fsws_dst_rect = FDstRect;
  if (FCheck_Clipping) {
    TRect32 sc = FSrc.Rect(), dc = FDst.Rect();
    if (!clip_rect_pair(Fsws_src_rect, Fsws_dst_rect, sc, dc)) return false;
  }
  if (rect_is_empty(Fsws_src_rect) || rect_is_empty(Fsws_dst_rect)) return false;
  Fsws_context = sws_getContext(rect_width(Fsws_src_rect), rect_height(Fsws_src_rect), FSrc.pixel_format,
                                rect_width(Fsws_dst_rect), rect_height(Fsws_dst_rect), FDst.pixel_format,
                                scaler_info(FScaler).param, nullptr, nullptr, nullptr);
  return Fsws_context != nullptr;
}

void TQelScaler::scale(const TQelPictureBase* src, TQelPictureBase* dst) {
  if (!FInitialized) return;
  try {
    if (Fsws_context)
      scale_library(src, dst);
    else
      scale_own(src, dst);
  } catch (const std::exception&) {
    debug_trace("SCALER CRASH: Scale " + rect_trace(FSrcRect) + " -> " + rect_trace(FDstRect) + " ");
  }
}

void TQelScaler::scale_own(const TQelPictureBase* src, TQelPictureBase* dst) {
  TQelPictureBase s = src ? *src : FSrc;
  TQelPictureBase d = dst ? *dst : FDst;
  s.width = FSrc.width;
  s.height = FSrc.height;
  d.width = FDst.width;
  d.height = FDst.height;
  if (!s.data[0] || !d.data[0]) return;

  if (Fneed_rescale && Fneed_pix_conversion) {
    TQelPictureBase temp_view, dst_view;
    temp_view.init();
    dst_view.init();
    const TRect32 columns{FDstRect.left, 0, FDstRect.right, FDst.height};
    if (!temp_view.MapIntersect(columns, FTempScaled) || !dst_view.MapIntersect(columns, d)) return;
    const int32_t top = std::max(FDstRect.top, 0);
    const TColorConverterBase* conv = FCSC.get();
    FQelCtx->Scale(s, FTempScaled, [&](int32_t, int32_t, int32_t start_line, int32_t line_count) {
      try {
        const int32_t first = start_line + top;
        const int32_t count = std::min(line_count, dst_view.height - first);
        if (count > 0) conv->Convert(temp_view, dst_view, first, count);
      } catch (const std::exception&) {
        debug_trace(std::string("crash on color space conversion ") + std::string(conv->converter_class().name) +
                    ", ready:" + std::to_string(conv->Ready() ? 1 : 0));
      }
    });
    return;
  }
  if (Fneed_rescale || Fsimple_move) {
    FQelCtx->Scale(s, d);
    return;
  }

  // A pure conversion: both pictures narrowed to their rectangles.
  TQelPictureBase sv, dv;
  sv.init();
  dv.init();
  if (!sv.MapIntersect(FSrcRect, s) || !dv.MapIntersect(FDstRect, d)) return;
  const int32_t lines = std::min(sv.height, dv.height);
  sv.height = dv.height = lines;
  sv.width = dv.width = std::min(sv.width, dv.width);
  const TColorConverterBase* conv = FCSC.get();
  Flast_stripes = FCSC->accepts_stripes() ? conversion_stripes(lines, get_task_pool()->nb_thread())
                                          : std::vector<TLineStripe>{{0, lines}};
  if (Flast_stripes.size() < 2) {
    conv->Convert(sv, dv, 0, lines);
    return;
  }
  const auto& stripes = Flast_stripes;
  get_task_pool()->exec_sliced(
      Ftask_group,
      [&](const ITaskPtr&, int32_t i, int32_t) {
        if (i >= 0 && static_cast<size_t>(i) < stripes.size())
          conv->Convert(sv, dv, stripes[static_cast<size_t>(i)].first_line, stripes[static_cast<size_t>(i)].line_count);
      },
      static_cast<int32_t>(stripes.size()), false);
}

void TQelScaler::scale_library(const TQelPictureBase* src, TQelPictureBase* dst) {
  TQelPictureBase sv, dv;
  sv.init();
  dv.init();
  if (!sv.MapIntersect(Fsws_src_rect, src ? *src : FSrc) || !dv.MapIntersect(Fsws_dst_rect, dst ? *dst : FDst)) return;
  // A picture smaller than the rectangles the context was made for would be
  // written past its end.
  if (sv.width != rect_width(Fsws_src_rect) || sv.height != rect_height(Fsws_src_rect) ||
      dv.width != rect_width(Fsws_dst_rect) || dv.height != rect_height(Fsws_dst_rect))
    return;
  if (!sv.data[0] || !dv.data[0]) return;
  sws_scale(Fsws_context, sv.data, sv.linesize, 0, sv.height, dv.data, dv.linesize);
}

bool TQelScaler::Equal(const TQelScaler& other) const {
  if (FSrc.pixel_format != other.FSrc.pixel_format || FDst.pixel_format != other.FDst.pixel_format ||
      !(FSrcRect == other.FSrcRect) || !(FDstRect == other.FDstRect) || FScaler != other.FScaler)
    return false;
  if (FParams && other.FParams) return params_text(*FParams) == params_text(*other.FParams);
  return true;
}

bool TQelScaler::SrcOrDstChanged(const TQelPictureBase& src, const TQelPictureBase& dst) const {
  if (src.is_empty() || dst.is_empty() || FSrc.is_empty() || FDst.is_empty()) return true;
  return !src.same_linesize(FSrc) || !dst.same_linesize(FDst);
}

bool update_scaler(std::unique_ptr<TQelScaler>& scaler, const TQelPictureBase& src, const TRect32& src_rect,
                   const TQelPictureBase& dst, const TRect32& dst_rect, EScaler kind, const TStringList* params) {
  if (scaler) {
    EScaler effective = kind;
    if (scaler_info(kind).family != F::own && !scaler_available(kind)) effective = scaler_info(kind).fallback;
    auto same_geometry = [](const TQelPictureBase& a, const TQelPictureBase& b) {
      return a.width == b.width && a.height == b.height && a.pixel_format == b.pixel_format &&
             a.linesize[0] == b.linesize[0] && a.linesize[1] == b.linesize[1] && a.linesize[2] == b.linesize[2];
    };
    if (!(scaler->SrcRect() == src_rect) || !(scaler->DstRect() == dst_rect) || scaler->Scaler() != effective ||
        !same_geometry(scaler->Src(), src) || !same_geometry(scaler->Dst(), dst))
      scaler.reset();
  }
  if (!scaler) scaler = std::make_unique<TQelScaler>(src, src_rect, dst, dst_rect, kind, params);
  scaler->set_pictures(src, dst);
  return scaler != nullptr;
}

// ---------------------------------------------------------------------------
// Bitmaps

bool scale_bitmap32(const TBitmap32& src, TBitmap32& dst, EScaler scaler, const TStringList* params) {
  const TScalerInfo& info = scaler_info(scaler);
  if (info.family == F::intel) return false;
  const TRect32 src_rect{0, 0, src.width, src.height}, dst_rect{0, 0, dst.width, dst.height};
  if (info.family == F::library)
    return scaler_available(scaler) && sws_scale_bitmap32(src, dst, src_rect, dst_rect, info.param, params);
  TQelPictureBase s, d;
  s.init();
  d.init();
  if (!MapFromBitmap32(s, src) || !MapFromBitmap32(d, dst)) return false;
  auto kernel = make_kernel(scaler, params);
  if (!kernel) return false;
  TResampler_Context ctx(src_rect, dst_rect, kernel.get());
  return ctx.Scale(s, d);
}

bool sws_scale_bitmap32(const TBitmap32& src, TBitmap32& dst, const TRect32& src_rect, const TRect32& dst_rect,
                        int32_t flags, const TStringList* params) {
  if (src.empty() || dst.empty() || rect_is_empty(src_rect) || rect_is_empty(dst_rect)) return false;
  auto inside = [](const TRect32& r, const TBitmap32& b) {
    return r.left >= 0 && r.top >= 0 && r.right <= b.width && r.bottom <= b.height;
  };
  if (!inside(src_rect, src) || !inside(dst_rect, dst)) return false;
  std::vector<double> numbers;
  if (params)
    for (int i = 0; i < params->Count(); ++i) {
      // Read with "." whatever the locale.
      const std::string& text = params->Strings(i);
      double v = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      numbers.push_back(ec == std::errc() && end == text.data() + text.size() ? v : 0);
    }
  // swscale reads two parameters whenever it is given any.
  if (!numbers.empty() && numbers.size() < 2) numbers.push_back(SWS_PARAM_DEFAULT);
  SwsContext* ctx = sws_getContext(rect_width(src_rect), rect_height(src_rect), AV_PIX_FMT_RGBA, rect_width(dst_rect),
                                   rect_height(dst_rect), AV_PIX_FMT_RGBA, flags, nullptr, nullptr,
                                   numbers.empty() ? nullptr : numbers.data());
  if (!ctx) return false;
  const uint8_t* sp[4] = {src.scan_line(src_rect.top) + 4 * src_rect.left, nullptr, nullptr, nullptr};
  uint8_t* dp[4] = {dst.scan_line(dst_rect.top) + 4 * dst_rect.left, nullptr, nullptr, nullptr};
  const int ss[4] = {src.width * 4, 0, 0, 0}, ds[4] = {dst.width * 4, 0, 0, 0};
  sws_scale(ctx, sp, ss, 0, rect_height(src_rect), dp, ds);
  sws_freeContext(ctx);
  return true;
}

}  // namespace qel
