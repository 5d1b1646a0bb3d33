// The resampler context: rectangles, preparation (filter banks, function set,
// per-slice buffers) and the sliced Scale on the task pool; the rectangle
// clipping routines.
#include <algorithm>
#include <cmath>
#include <limits>

extern "C" {
#include <libavutil/mem.h>
}

#include "os/U_QelMP.h"
#include "picture/U_QelResamplers.h"

namespace qel {

bool rect_sizes_differ(const TRect32& a, const TRect32& b) {
  return rect_width(a) != rect_width(b) || rect_height(a) != rect_height(b);
}

bool clip_scaled_rects(const TRect32& A, const TRect32& B, TRect32& SC, TRect32& DC, float& sx, float& sy) {
  sx = rect_width(A) <= 0 ? 0.0f : static_cast<float>(rect_width(B)) / static_cast<float>(rect_width(A));
  sy = rect_height(A) <= 0 ? 0.0f : static_cast<float>(rect_height(B)) / static_cast<float>(rect_height(A));
  if (sx == 0 || sy == 0) {
    SC.right = SC.left;
    SC.bottom = SC.top;
    DC.right = DC.left;
    DC.bottom = DC.top;
    return false;
  }
  TRect32 a = A, b = B;
  auto trunc_add = [](int32_t& v, double d) { v += static_cast<int32_t>(std::trunc(d)); };
  SC = rect_intersect(a, SC);
  if (SC != a) {
    trunc_add(b.left, double(SC.left - a.left) * sx);
    trunc_add(b.top, double(SC.top - a.top) * sy);
    trunc_add(b.right, double(SC.right - a.right) * sx);
    trunc_add(b.bottom, double(SC.bottom - a.bottom) * sy);
  }
  DC = rect_intersect(b, DC);
  if (DC != b) {
    trunc_add(a.left, double(DC.left - b.left) / sx);
    trunc_add(a.top, double(DC.top - b.top) / sy);
    trunc_add(a.right, double(DC.right - b.right) / sx);
    trunc_add(a.bottom, double(DC.bottom - b.bottom) / sy);
    SC = rect_intersect(a, SC);
  }
  return !rect_is_empty(SC) && !rect_is_empty(DC);
}

bool clip_rect_pair(TRect32& A, TRect32& B, const TRect32& SC, const TRect32& DC) {
  const TRect32 a = A, b = B;
  A = SC;
  B = DC;
  float sx = 0, sy = 0;
  return clip_scaled_rects(a, b, A, B, sx, sy);
}

// ---------------------------------------------------------------------------

namespace {

// The area in chroma-plane coordinates.
TRect32 chroma_rect(const TRect32& r, const AVPixFmtDescriptor* d) {
  return TRect32{r.left >> d->log2_chroma_w, r.top >> d->log2_chroma_h, r.right >> d->log2_chroma_w,
                 r.bottom >> d->log2_chroma_h};
}

bool is_packed_yuv422(AVPixelFormat f) { return f == AV_PIX_FMT_YUYV422 || f == AV_PIX_FMT_UYVY422; }

}  // namespace

TResampler_Context::TResampler_Context(const TRect32& Src_Rect, const TRect32& Dst_Rect) {
  set_rects(Src_Rect, Dst_Rect);
  own_fast_linear_kernel();
}

TResampler_Context::TResampler_Context(const TRect32& Src_Rect, const TRect32& Dst_Rect, TQelKernelBase* Kernel)
    : YAKernel_(Kernel), UVKernel_(Kernel) {
  set_rects(Src_Rect, Dst_Rect);
}

TResampler_Context::TResampler_Context(const TRect32& Src_Rect, const TRect32& Dst_Rect, TQelKernelBase* L_Kernel,
                                       TQelKernelBase* C_Kernel)
    : YAKernel_(L_Kernel), UVKernel_(C_Kernel) {
  set_rects(Src_Rect, Dst_Rect);
}

TResampler_Context::TResampler_Context(const TRect32& Src_Rect, const TRect32& Src_Clip, const TRect32& Dst_Rect,
                                       const TRect32& Dst_Clip) {
  set_clipped_rects(Src_Rect, Src_Clip, Dst_Rect, Dst_Clip);
  own_fast_linear_kernel();
}

TResampler_Context::TResampler_Context(const TRect32& Src_Rect, const TRect32& Src_Clip, const TRect32& Dst_Rect,
                                       const TRect32& Dst_Clip, TQelKernelBase* Kernel)
    : YAKernel_(Kernel), UVKernel_(Kernel) {
  set_clipped_rects(Src_Rect, Src_Clip, Dst_Rect, Dst_Clip);
}

TResampler_Context::TResampler_Context(const TRect32& Src_Rect, const TRect32& Src_Clip, const TRect32& Dst_Rect,
                                       const TRect32& Dst_Clip, TQelKernelBase* L_Kernel, TQelKernelBase* C_Kernel)
    : YAKernel_(L_Kernel), UVKernel_(C_Kernel) {
  set_clipped_rects(Src_Rect, Src_Clip, Dst_Rect, Dst_Clip);
}

TResampler_Context::~TResampler_Context() { release_prepared(); }

void TResampler_Context::own_fast_linear_kernel() {
  if (no_scaling_) return;
  own_kernel_ = std::make_unique<TQelFastLinearKernel>();
  YAKernel_ = UVKernel_ = own_kernel_.get();
}

void TResampler_Context::set_rects(const TRect32& Src_Rect, const TRect32& Dst_Rect) {
  source_rect_ = Src_Rect;
  dest_rect_ = Dst_Rect;
  source_width_ = rect_width(Src_Rect);
  source_height_ = rect_height(Src_Rect);
  dest_width_ = rect_width(Dst_Rect);
  dest_height_ = rect_height(Dst_Rect);
  if (source_width_ < 1 || source_height_ < 1 || dest_width_ < 1 || dest_height_ < 1) {
    FEmpty = true;
    return;
  }
  scale_x_ = static_cast<float>(dest_width_) / static_cast<float>(source_width_);
  scale_y_ = static_cast<float>(dest_height_) / static_cast<float>(source_height_);
  no_scaling_ = scale_x_ == 1 && scale_y_ == 1;
  scaler_proc = no_scaling_ ? &TResampler_Context::copy_slice : nullptr;
}

void TResampler_Context::set_clipped_rects(const TRect32& Src_Rect, const TRect32& Src_Clip, const TRect32& Dst_Rect,
                                           const TRect32& Dst_Clip) {
  source_rect_ = Src_Clip;
  dest_rect_ = Dst_Clip;
  if (!clip_scaled_rects(Src_Rect, Dst_Rect, source_rect_, dest_rect_, scale_x_, scale_y_)) {
    FEmpty = true;
    return;
  }
  source_width_ = rect_width(source_rect_);
  source_height_ = rect_height(source_rect_);
  dest_width_ = rect_width(dest_rect_);
  dest_height_ = rect_height(dest_rect_);
  no_scaling_ = scale_x_ == 1 && scale_y_ == 1;
  scaler_proc = no_scaling_ ? &TResampler_Context::copy_slice : nullptr;
}

void TResampler_Context::release_prepared() {
  Bank_Hy_.free();
  if (ha_shared_) Bank_Ha_ = TFilterBank{}; else Bank_Ha_.free();
  if (hv_shared_) Bank_Hv_ = TFilterBank{}; else Bank_Hv_.free();
  Bank_Hu_.free();
  Bank_Wy_.free();
  if (wv_shared_) Bank_Wv_ = TFilterBank{}; else Bank_Wv_.free();
  Bank_Wu_.free();
  hv_shared_ = wv_shared_ = ha_shared_ = false;
  buffers_.clear();
  av_freep(&FBuffer_mem);
  av_freep(&Sca_Plane);
  Sca_LineSize = 0;
  SSProc = nullptr;
  nb_slice_ = 0;
  family_ = EFamily::none;
  if (!no_scaling_) scaler_proc = nullptr;
  FInitialized = false;
}

bool TResampler_Context::alloc_slices(int32_t s1, int32_t s2, int32_t s3, int32_t shift, int32_t s4) {
  if (s1 % 32 || s2 % 32 || s3 % 32 || s4 % 32) {
    s1 = align_up(s1, 32);
    s2 = align_up(s2, 32);
    s3 = align_up(s3, 32);
    s4 = align_up(s4, 32);
  }
  nb_slice_ = std::max(nb_slice_, get_task_pool()->nb_thread());
  while (nb_slice_ > 1 && dest_height_ / nb_slice_ < 120) nb_slice_ /= 2;
  nb_slice_ = std::max(nb_slice_, 1);
  const int64_t per_slice = int64_t{s1} + s2 + s3 + s4;
  const int64_t total = per_slice * nb_slice_;
  if (total > 0) {
    if (total > std::numeric_limits<int32_t>::max()) return false;
    FBuffer_mem = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(total)));
    if (FBuffer_mem == nullptr) return false;
  }
  buffers_.assign(static_cast<size_t>(nb_slice_), TBufferContext{});
  const int32_t L = align_up(dest_height_ / nb_slice_, 1 << shift);
  auto carve = [&](TBufferContext& b, int32_t i) {
    uint8_t* p = FBuffer_mem + per_slice * i;
    if (s1 > 0) b.VLine_Buffer = reinterpret_cast<int16_t*>(p);
    p += s1;
    if (s2 > 0) b.Blend_Buffer = p;
    p += s2;
    if (s3 > 0) b.SSAlpha_Buffer = p;
    p += s3;
    if (s4 > 0) b.xmm_buffer = p;
  };
  const int32_t n = nb_slice_;
  for (int32_t i = 0; i < n; ++i) {
    TBufferContext& b = buffers_[static_cast<size_t>(i)];
    b.start_line = L * i;
    b.bb_len = s2;
    if (i < n - 1) {
      b.line_count = L;
    } else {
      b.line_count = dest_height_ - b.start_line;
      if (b.line_count <= 0) {
        b.line_count = 0;
        --nb_slice_;
        break;
      }
    }
    b.ss_start_line = b.start_line >> shift;
    b.ss_line_count = b.line_count >> shift;
    carve(b, i);
  }
  return true;
}

bool TResampler_Context::prepare(const TQelPictureBase& Src) {
  if (scaler_proc != nullptr) return true;
  const AVPixelFormat fmt = Src.pixel_format;
  const AVPixFmtDescriptor* desc = Src.pix_fmt_desc();
  switch (fmt) {
    case AV_PIX_FMT_YUV420P: case AV_PIX_FMT_YUV422P: case AV_PIX_FMT_YUV444P: case AV_PIX_FMT_YUV410P:
    case AV_PIX_FMT_YUV411P: case AV_PIX_FMT_YUVJ420P: case AV_PIX_FMT_YUVJ422P: case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUV440P: case AV_PIX_FMT_YUVJ440P: case AV_PIX_FMT_YUVJ411P:
      family_ = EFamily::planar8;
      ScalerFuncs = FuncsPlanar8;
      break;
    case AV_PIX_FMT_YUV420P9BE: case AV_PIX_FMT_YUV420P9LE: case AV_PIX_FMT_YUV420P10BE:
    case AV_PIX_FMT_YUV420P10LE: case AV_PIX_FMT_YUV420P12BE: case AV_PIX_FMT_YUV420P12LE:
    case AV_PIX_FMT_YUV420P14BE: case AV_PIX_FMT_YUV420P14LE: case AV_PIX_FMT_YUV420P16LE:
    case AV_PIX_FMT_YUV420P16BE:
      family_ = EFamily::planar16;
      ScalerFuncs = (desc->flags & AV_PIX_FMT_FLAG_BE) ? FuncsPlanar16BE : FuncsPlanar16;
      break;
    case AV_PIX_FMT_ARGB: case AV_PIX_FMT_RGBA: case AV_PIX_FMT_ABGR: case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_YUYV422: case AV_PIX_FMT_UYVY422:
      family_ = EFamily::rgb32;
      ScalerFuncs = FuncsRGB32;
      break;
    case AV_PIX_FMT_RGB24: case AV_PIX_FMT_BGR24:
      family_ = EFamily::rgb24;
      ScalerFuncs = FuncsRGB24;
      break;
    case AV_PIX_FMT_RGB555LE: case AV_PIX_FMT_BGR555LE:
      family_ = EFamily::rgb555;
      ScalerFuncs = FuncsRGB555;
      break;
    default:
      family_ = EFamily::none;
      return false;
  }
  const bool planar = family_ == EFamily::planar8 || family_ == EFamily::planar16;
  const bool deep = family_ == EFamily::planar16;
  Falpha_lsb = fmt == AV_PIX_FMT_ARGB || fmt == AV_PIX_FMT_ABGR;
  const uint8_t bits = deep ? 8 : 6;
  const int32_t wstride = family_ == EFamily::rgb32 ? 4 : (family_ == EFamily::rgb24 || family_ == EFamily::rgb555) ? 3 : 1;
  unit_bytes_ = family_ == EFamily::rgb32 ? 4 : family_ == EFamily::rgb24 ? 3 : (family_ == EFamily::rgb555 || deep) ? 2 : 1;
  // YUYV and UYVY rows hold 2 bytes a pixel: they scale as 4-byte units of
  // two pixels over half the width, which keeps every access inside the rows.
  if (is_packed_yuv422(fmt)) {
    src_unit_left_ = source_rect_.left >> 1;
    dst_unit_left_ = dest_rect_.left >> 1;
    src_units_ = ((source_rect_.right + 1) >> 1) - src_unit_left_;
    dst_units_ = ((dest_rect_.right + 1) >> 1) - dst_unit_left_;
  } else {
    src_unit_left_ = source_rect_.left;
    dst_unit_left_ = dest_rect_.left;
    src_units_ = source_width_;
    dst_units_ = dest_width_;
  }
  const float unit_scale = is_packed_yuv422(fmt) ? static_cast<float>(dst_units_) / static_cast<float>(src_units_)
                                                 : scale_x_;
  if (planar) {
    source_ssrect_ = chroma_rect(source_rect_, desc);
    dest_ssrect_ = chroma_rect(dest_rect_, desc);
    source_sswidth_ = rect_width(source_ssrect_);
    source_ssheight_ = rect_height(source_ssrect_);
    dest_sswidth_ = rect_width(dest_ssrect_);
    dest_ssheight_ = rect_height(dest_ssrect_);
  }
  // Chroma is scaled when both chroma areas hold samples (a one-row or
  // one-column area of sub-sampled chroma holds none).
  const bool chroma = planar && source_sswidth_ > 0 && source_ssheight_ > 0 && dest_sswidth_ > 0 && dest_ssheight_ > 0;
  const int32_t nb_fields = ScalerFuncs.nb_fields;
  bool ok = true;
  // Width banks; with the width unchanged the second pass only packs.
  if (unit_scale != 1 || src_units_ != dst_units_)
    ok = ok && build_filter_bank(0, src_units_ - 1, dst_units_, unit_scale, *YAKernel_, wstride, nb_fields, Bank_Wy_, bits);
  if (chroma && (scale_x_ != 1 || source_sswidth_ != dest_sswidth_)) {
    ok = ok && build_filter_bank(0, source_sswidth_ - 1, dest_sswidth_, scale_x_, *UVKernel_, 1, nb_fields, Bank_Wu_, bits);
    Bank_Wv_ = Bank_Wu_;
    wv_shared_ = true;
  }
  const int32_t div = deep ? 2 : 1;
  if (deep && (Src.linesize[0] % 2 || Src.linesize[1] % 2 || Src.linesize[2] % 2)) ok = false;
  ok = ok && build_filter_bank(source_rect_.top, source_rect_.bottom - 1, dest_height_, scale_y_, *YAKernel_,
                               Src.linesize[0] / div, 1, Bank_Hy_, bits);
  if (chroma) {
    ok = ok && build_filter_bank(source_ssrect_.top, source_ssrect_.bottom - 1, dest_ssheight_, scale_y_, *UVKernel_,
                                 Src.linesize[1] / div, 1, Bank_Hu_, bits);
    if (Src.linesize[2] == Src.linesize[1]) {
      Bank_Hv_ = Bank_Hu_;
      hv_shared_ = true;
    } else {
      ok = ok && build_filter_bank(source_ssrect_.top, source_ssrect_.bottom - 1, dest_ssheight_, scale_y_,
                                   *UVKernel_, Src.linesize[2] / div, 1, Bank_Hv_, bits);
    }
  }
  // The fourth plane of an 8-bit planar picture scales with the luma
  // filters; its own line size may differ from the luma one.
  int32_t ss_alpha = 0;
  if (ok && family_ == EFamily::planar8 && Src.has_alpha_plane()) {
    if (Src.linesize[3] == Src.linesize[0]) {
      Bank_Ha_ = Bank_Hy_;
      ha_shared_ = true;
    } else {
      ok = build_filter_bank(source_rect_.top, source_rect_.bottom - 1, dest_height_, scale_y_, *YAKernel_,
                             Src.linesize[3], 1, Bank_Ha_, bits);
    }
    // One spare column and whole chroma blocks of rows: the sub-sampler
    // reads complete blocks.
    Sca_LineSize = align_up(dest_width_ + 1, 32);
    const int32_t rows = align_up(dest_height_, 1 << desc->log2_chroma_h) + (1 << desc->log2_chroma_h);
    Sca_Plane = ok ? static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(Sca_LineSize) * rows)) : nullptr;
    ok = ok && Sca_Plane != nullptr;
    if (desc->log2_chroma_w != 0 || desc->log2_chroma_h != 0) {
      SSProc = SubSample;
      ss_alpha = align_up(dest_sswidth_, 32);
    }
  }
  if (!ok) {
    release_prepared();
    return false;
  }
  if (family_ == EFamily::planar8) {
    const bool limited = resampler_limited_range(desc);
    y_clip_lo_ = uv_clip_lo_ = limited ? 16 : 0;
    y_clip_hi_ = limited ? 235 : 255;
    uv_clip_hi_ = limited ? 239 : 255;
  } else if (deep) {
    y_clip_lo_ = uv_clip_lo_ = 0;
    y_clip_hi_ = uv_clip_hi_ = (1 << desc->comp[0].depth) - 1;
  } else {
    y_clip_lo_ = uv_clip_lo_ = 0;
    y_clip_hi_ = uv_clip_hi_ = 255;
  }
  switch (family_) {
    case EFamily::planar8: case EFamily::planar16: scaler_proc = &TResampler_Context::scale_planar_slice; break;
    case EFamily::rgb32: scaler_proc = &TResampler_Context::scale_rgb32_slice; break;
    case EFamily::rgb24: scaler_proc = &TResampler_Context::scale_rgb24_slice; break;
    default: scaler_proc = &TResampler_Context::scale_rgb555_slice; break;
  }
  int32_t vline = 0, blend = 0;
  if (family_ == EFamily::planar8) {
    vline = align_up(2 * source_width_, 32);
    blend = align_up(dest_width_, 32);
  } else if (deep) {
    // 32-bit intermediate samples, 16-bit destination samples.
    vline = align_up(4 * source_width_, 32);
    blend = align_up(2 * dest_width_, 32);
  } else {
    vline = align_up(8 * source_width_, 32);
    blend = align_up(4 * dest_width_, 32);
  }
  // The vector-register save area serves only the Windows calling convention.
  const bool sliced = alloc_slices(vline, blend, planar ? ss_alpha : 0, planar ? desc->log2_chroma_h : 0, 0);
  if (!sliced) release_prepared();
  return sliced;
}

bool TResampler_Context::pictures_fit(const TQelPictureBase& Src, const TQelPictureBase& Dst) const {
  if (Src.pixel_format != Dst.pixel_format || Src.data[0] == nullptr || Dst.data[0] == nullptr) return false;
  const AVPixFmtDescriptor* d = Src.pix_fmt_desc();
  if (d->nb_components == 0 || (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM))) return false;
  auto inside = [](const TRect32& r, const TQelPictureBase& p) {
    return r.left >= 0 && r.top >= 0 && r.right <= p.width && r.bottom <= p.height;
  };
  if (!inside(source_rect_, Src) || !inside(dest_rect_, Dst)) return false;
  // Every plane the format has must be there in both pictures.
  for (int i = 0; i < d->nb_components; ++i) {
    const int p = d->comp[i].plane;
    if (Src.data[p] == nullptr || Dst.data[p] == nullptr) return false;
  }
  return true;
}

bool TResampler_Context::Scale(const TQelPictureBase& Src, TQelPictureBase& Dst, const TThreadSlotProc& ThreadSlot) {
  if (FEmpty || !pictures_fit(Src, Dst)) return false;
  // The banks embed the source line sizes and the buffers suit one format:
  // another source layout prepares again.
  if (FInitialized && (Src.pixel_format != prepared_format_ || Src.has_alpha_plane() != prepared_alpha_ ||
                       !std::equal(std::begin(prepared_linesize_), std::end(prepared_linesize_), Src.linesize)))
    release_prepared();
  if (!FInitialized) {
    if (no_scaling_) {
      const AVPixFmtDescriptor* d = Src.pix_fmt_desc();
      int32_t s3 = 0;
      if ((d->flags & AV_PIX_FMT_FLAG_PLANAR) && (d->log2_chroma_w != 0 || d->log2_chroma_h != 0)) {
        s3 = align_up((dest_width_ >> d->log2_chroma_w) + 1, 32);
        SSProc = SubSample;
      }
      FInitialized = alloc_slices(0, 0, s3, (d->flags & AV_PIX_FMT_FLAG_PLANAR) ? d->log2_chroma_h : 0, 0);
    } else {
      FInitialized = prepare(Src);
    }
    if (!FInitialized) {
      release_prepared();
      return false;
    }
    prepared_format_ = Src.pixel_format;
    prepared_alpha_ = Src.has_alpha_plane();
    std::copy(std::begin(Src.linesize), std::end(Src.linesize), prepared_linesize_);
  }
  auto run = [this, &Src, &Dst, &ThreadSlot](int32_t i, int32_t n) {
    (this->*scaler_proc)(Src, Dst, i, n);
    if (ThreadSlot) {
      const TBufferContext& b = buffers_[static_cast<size_t>(i)];
      ThreadSlot(i, n, b.start_line, b.line_count);
    }
  };
  if (nb_slice_ <= 1) {
    run(0, 1);
    return true;
  }
  const int32_t n = nb_slice_;
  const bool pooled =
      get_task_pool()->exec_sliced(task_group, [&run](const ITaskPtr&, int32_t i, int32_t count) { run(i, count); },
                                   n, false);
  if (!pooled) {
    for (int32_t i = 0; i < n; ++i) run(i, n);
  }
  return true;
}

}  // namespace qel
