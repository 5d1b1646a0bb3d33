// Scaler selection: the 34 scaler kinds of EScaler (the system's own kernels,
// Intel kinds that always fall back to own kernels, and swscale kinds that
// fall back while the library is marked absent), TQelScaler, which scales a
// rectangle of one picture into a rectangle of another and converts the
// pixel format on the way, and the two bitmap helpers over TBitmap32.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/rtl_classes.h"
#include "core/rtl_geometry.h"
#include "picture/U_ColorSpaceConversion.h"
#include "picture/U_QelResamplers.h"
#include "picture/qelpicture_base.h"
#include "picture/qelpicture_helpers.h"

struct SwsContext;

namespace qel {

enum EScaler : uint8_t {
  SCALER_QEL_BOX = 0,
  SCALER_QEL_FASTBOX,
  SCALER_QEL_LINEAR,
  SCALER_QEL_FASTLINEAR,
  SCALER_QEL_COSINE,
  SCALER_QEL_SPLINE,
  SCALER_QEL_MITCHELL,
  SCALER_QEL_CUBIC,
  SCALER_QEL_HERMITE,
  SCALER_QEL_LANCZOS,
  SCALER_QEL_GAUSSIAN,
  SCALER_QEL_BLACKMAN,
  SCALER_QEL_HANN,
  SCALER_QEL_HAMMING,
  SCALER_QEL_SINSH,
  SCALER_IPP_NN,
  SCALER_IPP_LINEAR,
  SCALER_IPP_CUBIC,
  SCALER_IPP_BSPLINE,
  SCALER_IPP_CATMULLROM,
  SCALER_IPP_B05C03,
  SCALER_IPP_SUPER,
  SCALER_IPP_LANCZOS,
  SCALER_SWS_FAST_BILINEAR,
  SCALER_SWS_BILINEAR,
  SCALER_SWS_BICUBIC,
  SCALER_SWS_X,
  SCALER_SWS_POINT,
  SCALER_SWS_AREA,
  SCALER_SWS_BICUBLIN,
  SCALER_SWS_GAUSS,
  SCALER_SWS_SINC,
  SCALER_SWS_LANCZOS,
  SCALER_SWS_SPLINE,
};
inline constexpr int kScalerCount = 34;

enum class EScalerFamily : uint8_t { own = 0, intel = 1, library = 2 };

// One row of the scaler table. param: the kernel class index (own kinds),
// the Intel interpolation constant, or swscale's algorithm flag bit.
struct TScalerInfo {
  std::string_view name;
  std::string_view display_name;
  int32_t param;
  EScalerFamily family;
  EScaler fallback;
};
const TScalerInfo& scaler_info(EScaler scaler);
// The first row of that name (rows 17 and 18 share one); false when none.
bool scaler_from_name(std::string_view name, EScaler& scaler);

// swscale is linked, so it is always loaded at start-up: 4 (the Intel bit 2
// is never set). unload_sws_library marks the library kinds absent (they then
// take their fallbacks) until load_sws_library runs again.
int32_t load_scaler_libraries();
void unload_scaler_libraries();
bool load_sws_library();
void unload_sws_library();
bool sws_library_loaded();
bool scaler_available(EScaler scaler);
// The names of the available kinds in table order, each with its EScaler
// value as the item's object; the index of selected, or -1.
int32_t fill_scaler_names(TStringList& list, EScaler selected);
// The EScaler value stored as a list item's object by fill_scaler_names.
EScaler scaler_of_item(const TStringList& list, int32_t index);

// Where diagnostics of scaling go (nowhere until a hook is installed).
using TDebugTraceHook = std::function<void(const std::string&)>;
TDebugTraceHook set_debug_trace_hook(TDebugTraceHook hook);
void debug_trace(const std::string& text);

// One stripe of a pure conversion.
struct TLineStripe {
  int32_t first_line = 0;
  int32_t line_count = 0;
  friend bool operator==(const TLineStripe&, const TLineStripe&) = default;
};
// How a conversion of dst_height lines is split over workers: one stripe
// below 256 lines or 2 workers, else min(dst_height / 128, workers) stripes
// of a multiple of 4 lines (the last one shorter).
std::vector<TLineStripe> conversion_stripes(int32_t dst_height, int32_t workers);

class TQelScaler {
 public:
  // With clipping: the rectangles are clipped against the pictures.
  TQelScaler(const TQelPictureBase& src, const TRect32& src_rect, const TQelPictureBase& dst, const TRect32& dst_rect,
             EScaler scaler, const TStringList* params);
  TQelScaler(const TQelPictureBase& src, const TQelPictureBase& dst, EScaler scaler, const TStringList* params);
  // Records without planes; the pictures are given to scale.
  TQelScaler(int32_t src_width, int32_t src_height, AVPixelFormat src_format, int32_t dst_width, int32_t dst_height,
             AVPixelFormat dst_format, EScaler scaler, const TStringList* params);
  ~TQelScaler();
  TQelScaler(const TQelScaler&) = delete;
  TQelScaler& operator=(const TQelScaler&) = delete;

  // Chooses and builds the machinery; false when the formats cannot be
  // converted or no context could be made (scale then does nothing).
  bool Init();
  // Null stands for the picture given at creation. Exceptions are caught and
  // handed to debug_trace.
  void scale(const TQelPictureBase* src = nullptr, TQelPictureBase* dst = nullptr);
  bool Equal(const TQelScaler& other) const;
  bool SrcOrDstChanged(const TQelPictureBase& src, const TQelPictureBase& dst) const;

  bool Initialized() const { return FInitialized; }
  const TRect32& SrcRect() const { return FSrcRect; }
  const TRect32& DstRect() const { return FDstRect; }
  void SetDstRect(const TRect32& value);
  // The kind in use (the fallback when the chosen one is not available).
  EScaler Scaler() const { return FScaler; }
  const TQelPictureBase& Src() const { return FSrc; }
  const TQelPictureBase& Dst() const { return FDst; }
  void set_pictures(const TQelPictureBase& src, const TQelPictureBase& dst);
  // The kernel of own kinds (null for a plain move, a pure conversion or a
  // library kind), the converter, and the stripes of the last pure conversion.
  const TQelKernelBase* kernel() const { return FKernel.get(); }
  const TColorConverterBase* converter() const { return FCSC.get(); }
  bool uses_library() const { return Fsws_context != nullptr; }
  const std::vector<TLineStripe>& last_stripes() const { return Flast_stripes; }

 private:
  void release();
  bool init_own();
  bool init_library();
  void scale_own(const TQelPictureBase* src, TQelPictureBase* dst);
  void scale_library(const TQelPictureBase* src, TQelPictureBase* dst);
  std::unique_ptr<TResampler_Context> make_context(TQelKernelBase* kernel) const;

  TQelPictureBase FSrc;
  TQelPictureBase FDst;
  TRect32 FSrcRect, FDstRect;
  EScaler FScaler = SCALER_QEL_LINEAR;
  std::unique_ptr<TStringList> FParams;
  bool FCheck_Clipping = false;
  bool Fneed_pix_conversion = false;
  bool Fneed_rescale = false;
  bool Fsimple_move = false;
  bool FInitialized = false;
  std::unique_ptr<TColorConverterBase> FCSC;
  TQelPictureBase FTempScaled;
  std::unique_ptr<TQelKernelBase> FKernel;
  std::unique_ptr<TResampler_Context> FQelCtx;
  SwsContext* Fsws_context = nullptr;
  TRect32 Fsws_src_rect, Fsws_dst_rect;  // the rectangles the library context was built for
  ITaskPtr Ftask_group;
  std::vector<TLineStripe> Flast_stripes;
};

// Keeps one scaler across calls: replaced when the rectangles, the kind (after
// fallback) or the pictures' size, format or line sizes differ, made with
// clipping when missing; the pictures then become the scaler's. True when a
// scaler exists.
bool update_scaler(std::unique_ptr<TQelScaler>& scaler, const TQelPictureBase& src, const TRect32& src_rect,
                   const TQelPictureBase& dst, const TRect32& dst_rect, EScaler kind, const TStringList* params);

// The whole src bitmap into the whole dst bitmap. Own kinds through a kernel
// and a resampler context; library kinds through sws_scale_bitmap32 while the
// library is loaded; Intel kinds never. True when the scaling ran.
bool scale_bitmap32(const TBitmap32& src, TBitmap32& dst, EScaler scaler, const TStringList* params);
// A rectangle of src into a rectangle of dst as RGBA through swscale with the
// flags; params' lines are read as numbers (0 when not one). False when no
// context could be made or a rectangle lies outside its bitmap.
bool sws_scale_bitmap32(const TBitmap32& src, TBitmap32& dst, const TRect32& src_rect, const TRect32& dst_rect,
                        int32_t flags, const TStringList* params);

}  // namespace qel
