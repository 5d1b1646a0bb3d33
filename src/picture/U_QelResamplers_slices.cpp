// The slice procedures of the resampler context: each scales (or copies) the
// destination rows of one slice and writes them straight or blended by the
// source's blend mode and opacity. A slice touches only its own buffers, its
// own destination rows and its own rows of the scaled alpha plane.
#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "picture/U_QelResamplers.h"

namespace qel {

namespace {

// Deep samples by a constant opacity, with the arithmetic of the byte blend.
template <bool BE>
void blend16_const(const uint8_t* src, uint8_t* dst, int32_t count, int32_t opacity) {
  const int64_t t = std::clamp(opacity, 0, 255);
  if (t == 0) return;
  for (int32_t i = 0; i < count; ++i, src += 2, dst += 2) {
    if (t >= 255) {
      dst[0] = src[0];
      dst[1] = src[1];
      continue;
    }
    const int64_t s = BE ? (src[0] << 8) | src[1] : (src[1] << 8) | src[0];
    const int64_t d = BE ? (dst[0] << 8) | dst[1] : (dst[1] << 8) | dst[0];
    const auto v = static_cast<uint32_t>((256 * d + (t + 1) * (s - d)) >> 8);
    dst[BE ? 0 : 1] = static_cast<uint8_t>(v >> 8);
    dst[BE ? 1 : 0] = static_cast<uint8_t>(v);
  }
}

void blend16_const_any(bool be, const uint8_t* src, uint8_t* dst, int32_t count, int32_t opacity) {
  if (be) {
    blend16_const<true>(src, dst, count, opacity);
  } else {
    blend16_const<false>(src, dst, count, opacity);
  }
}

// 15-bit pixels by a constant opacity: each 5-bit field blends on its own
// (a byte blend would mix the fields); bit 15 is set as the scaler sets it.
void blend555_const(const uint8_t* src, uint8_t* dst, int32_t count, int32_t opacity) {
  const int32_t t = std::clamp(opacity, 0, 255);
  if (t == 0) return;
  for (int32_t i = 0; i < count; ++i, src += 2, dst += 2) {
    const uint32_t s = src[0] | (uint32_t{src[1]} << 8);
    const uint32_t d = dst[0] | (uint32_t{dst[1]} << 8);
    uint32_t out = 0x8000;
    for (int shift : {10, 5, 0}) {
      const int32_t fs = static_cast<int32_t>((s >> shift) & 31), fd = static_cast<int32_t>((d >> shift) & 31);
      const int32_t v = t >= 255 ? fs : (256 * fd + (t + 1) * (fs - fd)) >> 8;
      out |= static_cast<uint32_t>(v) << shift;
    }
    dst[0] = static_cast<uint8_t>(out);
    dst[1] = static_cast<uint8_t>(out >> 8);
  }
}

inline uint8_t* row_at(const TQelPictureBase& p, int plane, int32_t x_bytes, int32_t y) {
  return p.data[plane] + static_cast<ptrdiff_t>(y) * p.linesize[plane] + x_bytes;
}

bool all_byte_components(const AVPixFmtDescriptor* d) {
  for (int i = 0; i < d->nb_components; ++i)
    if (d->comp[i].depth != 8 || d->comp[i].shift != 0) return false;
  return d->nb_components > 0;
}

}  // namespace

void TResampler_Context::scale_row(const uint8_t* src_origin, int32_t src_width, const TFilterBank& hbank,
                                   const TFilterBank& wbank, int32_t row, const TBufferContext& s, uint8_t* target,
                                   int32_t dst_width, int32_t clip_lo, int32_t clip_hi) const {
  ScalerFuncs.HProc(src_origin, s.VLine_Buffer, src_width, &hbank.filters[row]);
  if (wbank.filters != nullptr) {
    ScalerFuncs.VProc(s.VLine_Buffer, target, dst_width, wbank.filters, clip_lo, clip_hi);
  } else {
    ScalerFuncs.PackProc(s.VLine_Buffer, target, dst_width, nullptr, clip_lo, clip_hi);
  }
}

void TResampler_Context::scale_planar_slice(const TQelPictureBase& Src, TQelPictureBase& Dst, int32_t mp_index,
                                            int32_t) {
  const TBufferContext& s = buffers_[static_cast<size_t>(mp_index)];
  const AVPixFmtDescriptor* desc = Src.pix_fmt_desc();
  const bool deep = family_ == EFamily::planar16;
  const bool be = (desc->flags & AV_PIX_FMT_FLAG_BE) != 0;
  const int32_t sb = deep ? 2 : 1;
  // The fourth plane was prepared only for 8-bit pictures that had one.
  const bool src_alpha = Sca_Plane != nullptr && Src.has_alpha_plane();
  const bool both_alpha = src_alpha && Dst.has_alpha_plane();
  const int32_t opacity = Src.main_alpha;
  EBlendingMode mode = Src.blend_mode;
  if (mode == BM_ALPHAMASTER && opacity >= 255) mode = BM_ALPHAIGNORE;
  if (mode == BM_ALPHAOVER && !src_alpha) mode = opacity < 255 ? BM_ALPHAMASTER : BM_ALPHAIGNORE;
  if (mode != BM_ALPHAIGNORE && mode != BM_ALPHAMASTER && mode != BM_ALPHAOVER) return;

  const uint8_t* y_origin = Src.data[0] + source_rect_.left * sb;
  const uint8_t* a_origin = src_alpha ? Src.data[3] + source_rect_.left : nullptr;
  auto luma_row = [&](int32_t r) { return row_at(Dst, 0, dest_rect_.left * sb, dest_rect_.top + r); };
  auto alpha_row = [&](int32_t r) { return row_at(Dst, 3, dest_rect_.left, dest_rect_.top + r); };
  auto chroma_row = [&](int plane, int32_t r) {
    return row_at(Dst, plane, dest_ssrect_.left * sb, dest_ssrect_.top + r);
  };
  auto scale_luma = [&](int32_t r, uint8_t* target) {
    scale_row(y_origin, source_width_, Bank_Hy_, Bank_Wy_, r, s, target, dest_width_, y_clip_lo_, y_clip_hi_);
  };
  auto scale_alpha = [&](int32_t r, uint8_t* target) {
    scale_row(a_origin, source_width_, Bank_Ha_, Bank_Wy_, r, s, target, dest_width_, 0, 255);
  };
  const TFilterBank* hbank[3] = {nullptr, &Bank_Hu_, &Bank_Hv_};
  const TFilterBank* wbank[3] = {nullptr, &Bank_Wu_, &Bank_Wv_};
  auto scale_chroma = [&](int plane, int32_t r, uint8_t* target) {
    scale_row(Src.data[plane] + source_ssrect_.left * sb, source_sswidth_, *hbank[plane], *wbank[plane], r, s, target,
              dest_sswidth_, uv_clip_lo_, uv_clip_hi_);
  };
  const int32_t chroma_rows =
      Bank_Hu_.filters == nullptr ? 0 : std::clamp(dest_ssheight_ - s.ss_start_line, 0, s.ss_line_count);
  auto blend_const = [&](uint8_t* dst, int32_t samples) {
    if (deep) {
      blend16_const_any(be, s.Blend_Buffer, dst, samples, opacity);
    } else {
      row_procs.blend8_const(s.Blend_Buffer, dst, samples, opacity);
    }
  };

  if (mode == BM_ALPHAIGNORE) {
    for (int32_t k = 0; k < s.line_count; ++k) scale_luma(s.start_line + k, luma_row(s.start_line + k));
    if (both_alpha)
      for (int32_t k = 0; k < s.line_count; ++k) scale_alpha(s.start_line + k, alpha_row(s.start_line + k));
    for (int32_t k = 0; k < chroma_rows; ++k)
      for (int plane = 1; plane <= 2; ++plane)
        scale_chroma(plane, s.ss_start_line + k, chroma_row(plane, s.ss_start_line + k));
    return;
  }
  if (mode == BM_ALPHAMASTER) {
    for (int32_t k = 0; k < s.line_count; ++k) {
      scale_luma(s.start_line + k, s.Blend_Buffer);
      blend_const(luma_row(s.start_line + k), dest_width_);
    }
    if (both_alpha) {
      for (int32_t k = 0; k < s.line_count; ++k) {
        scale_alpha(s.start_line + k, s.Blend_Buffer);
        blend_const(alpha_row(s.start_line + k), dest_width_);
      }
    }
    for (int32_t k = 0; k < chroma_rows; ++k) {
      for (int plane = 1; plane <= 2; ++plane) {
        scale_chroma(plane, s.ss_start_line + k, s.Blend_Buffer);
        blend_const(chroma_row(plane, s.ss_start_line + k), dest_sswidth_);
      }
    }
    return;
  }
  // BM_ALPHAOVER with the source's own alpha (8-bit pictures only).
  auto blend_alpha = [&](const uint8_t* src, uint8_t* dst, int32_t count, const uint8_t* alpha) {
    if (opacity < 255) {
      blend8_opacity(src, dst, count, alpha, opacity);
    } else {
      Blend8(src, dst, count, alpha);
    }
  };
  for (int32_t k = 0; k < s.line_count; ++k)
    scale_alpha(s.start_line + k, Sca_Plane + static_cast<ptrdiff_t>(s.start_line + k) * Sca_LineSize);
  const bool dst_alpha = Dst.has_alpha_plane();
  for (int32_t k = 0; k < s.line_count; ++k) {
    const int32_t r = s.start_line + k;
    const uint8_t* sca = Sca_Plane + static_cast<ptrdiff_t>(r) * Sca_LineSize;
    scale_luma(r, s.Blend_Buffer);
    blend_alpha(s.Blend_Buffer, luma_row(r), dest_width_, sca);
    // The scaled source alpha is already in its Sca_Plane row.
    if (dst_alpha) blend_alpha(sca, alpha_row(r), dest_width_, sca);
  }
  const uint8_t* sca = Sca_Plane + static_cast<ptrdiff_t>(s.start_line) * Sca_LineSize;
  for (int32_t k = 0; k < chroma_rows; ++k) {
    const uint8_t* alpha = sca;
    if (s.SSAlpha_Buffer != nullptr && SSProc != nullptr) {
      SSProc(sca, s.SSAlpha_Buffer, dest_sswidth_, Sca_LineSize, desc->log2_chroma_w, desc->log2_chroma_h);
      alpha = s.SSAlpha_Buffer;
    }
    for (int plane = 1; plane <= 2; ++plane) {
      scale_chroma(plane, s.ss_start_line + k, s.Blend_Buffer);
      blend_alpha(s.Blend_Buffer, chroma_row(plane, s.ss_start_line + k), dest_sswidth_, alpha);
    }
    sca += static_cast<ptrdiff_t>(Sca_LineSize) << desc->log2_chroma_h;
  }
}

void TResampler_Context::scale_rgb32_slice(const TQelPictureBase& Src, TQelPictureBase& Dst, int32_t mp_index,
                                           int32_t) {
  const TBufferContext& s = buffers_[static_cast<size_t>(mp_index)];
  const int32_t opacity = Src.main_alpha;
  EBlendingMode mode = Src.blend_mode;
  // YUYV and UYVY carry no alpha byte: over blends by the opacity alone.
  if (mode == BM_ALPHAOVER && (Src.pixel_format == AV_PIX_FMT_YUYV422 || Src.pixel_format == AV_PIX_FMT_UYVY422))
    mode = BM_ALPHAMASTER;
  if (mode != BM_ALPHAIGNORE && mode != BM_ALPHAMASTER && mode != BM_ALPHAOVER) return;
  if (mode == BM_ALPHAOVER && opacity < 1) return;
  const uint8_t* origin = Src.data[0] + src_unit_left_ * 4;
  const bool direct = mode == BM_ALPHAIGNORE || (mode == BM_ALPHAMASTER && opacity >= 255);
  for (int32_t k = 0; k < s.line_count; ++k) {
    const int32_t r = s.start_line + k;
    uint8_t* dst = row_at(Dst, 0, dst_unit_left_ * 4, dest_rect_.top + r);
    if (direct) {
      scale_row(origin, src_units_, Bank_Hy_, Bank_Wy_, r, s, dst, dst_units_, 0, 255);
      continue;
    }
    scale_row(origin, src_units_, Bank_Hy_, Bank_Wy_, r, s, s.Blend_Buffer, dst_units_, 0, 255);
    if (mode == BM_ALPHAMASTER) {
      row_procs.blend32_opacity(s.Blend_Buffer, dst, dst_units_, opacity);
    } else if (opacity < 255) {
      (Falpha_lsb ? row_procs.blend32_alpha_first_opacity : row_procs.blend32_alpha_last_opacity)(
          s.Blend_Buffer, dst, dst_units_, opacity);
    } else {
      (Falpha_lsb ? row_procs.blend32_alpha_first : row_procs.blend32_alpha_last)(s.Blend_Buffer, dst, dst_units_);
    }
  }
}

void TResampler_Context::scale_rgb24_slice(const TQelPictureBase& Src, TQelPictureBase& Dst, int32_t mp_index,
                                           int32_t) {
  const TBufferContext& s = buffers_[static_cast<size_t>(mp_index)];
  const int32_t opacity = Src.main_alpha;
  const EBlendingMode mode = Src.blend_mode;
  if (mode != BM_ALPHAIGNORE && mode != BM_ALPHAMASTER && mode != BM_ALPHAOVER) return;
  const bool direct = mode == BM_ALPHAIGNORE || opacity > 254;
  const uint8_t* origin = Src.data[0] + source_rect_.left * 3;
  for (int32_t k = 0; k < s.line_count; ++k) {
    const int32_t r = s.start_line + k;
    uint8_t* dst = row_at(Dst, 0, dest_rect_.left * 3, dest_rect_.top + r);
    if (direct) {
      scale_row(origin, source_width_, Bank_Hy_, Bank_Wy_, r, s, dst, dest_width_, 0, 255);
    } else {
      scale_row(origin, source_width_, Bank_Hy_, Bank_Wy_, r, s, s.Blend_Buffer, dest_width_, 0, 255);
      row_procs.blend8_const(s.Blend_Buffer, dst, 3 * dest_width_, opacity);
    }
  }
}

void TResampler_Context::scale_rgb555_slice(const TQelPictureBase& Src, TQelPictureBase& Dst, int32_t mp_index,
                                            int32_t) {
  const TBufferContext& s = buffers_[static_cast<size_t>(mp_index)];
  const int32_t opacity = Src.main_alpha;
  const EBlendingMode mode = Src.blend_mode;
  if (mode != BM_ALPHAIGNORE && mode != BM_ALPHAMASTER && mode != BM_ALPHAOVER) return;
  const bool direct = mode == BM_ALPHAIGNORE || opacity > 254;
  const uint8_t* origin = Src.data[0] + source_rect_.left * 2;
  for (int32_t k = 0; k < s.line_count; ++k) {
    const int32_t r = s.start_line + k;
    uint8_t* dst = row_at(Dst, 0, dest_rect_.left * 2, dest_rect_.top + r);
    if (direct) {
      scale_row(origin, source_width_, Bank_Hy_, Bank_Wy_, r, s, dst, dest_width_, 0, 255);
    } else {
      scale_row(origin, source_width_, Bank_Hy_, Bank_Wy_, r, s, s.Blend_Buffer, dest_width_, 0, 255);
      blend555_const(s.Blend_Buffer, dst, dest_width_, opacity);
    }
  }
}

void TResampler_Context::copy_slice(const TQelPictureBase& Src, TQelPictureBase& Dst, int32_t mp_index, int32_t) {
  const TBufferContext& s = buffers_[static_cast<size_t>(mp_index)];
  const AVPixFmtDescriptor* desc = Src.pix_fmt_desc();
  const int32_t opacity = Src.main_alpha;
  const EBlendingMode mode = Src.blend_mode;
  const AVPixelFormat fmt = Src.pixel_format;

  if (!(desc->flags & AV_PIX_FMT_FLAG_PLANAR)) {
    const int32_t bpp = av_get_padded_bits_per_pixel(desc) / 8;
    const int32_t row_bytes = dest_width_ * bpp;
    const bool bytes = all_byte_components(desc);
    const bool pixel32 = bpp == 4 && bytes;
    const bool rgb555 = fmt == AV_PIX_FMT_RGB555LE || fmt == AV_PIX_FMT_BGR555LE;
    const bool has_alpha = pixel32 && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
    const bool alpha_first = fmt == AV_PIX_FMT_ARGB || fmt == AV_PIX_FMT_ABGR;
    // What a row gets: 0 nothing, 1 copy, 2 constant opacity, 3 per-pixel alpha.
    int action = 0;
    if (mode == BM_ALPHAIGNORE) {
      action = 1;
    } else if (mode == BM_ALPHAMASTER || (mode == BM_ALPHAOVER && !has_alpha)) {
      action = opacity >= 255 ? 1 : (mode == BM_ALPHAOVER && opacity <= 0 ? 0 : 2);
    } else if (mode == BM_ALPHAOVER) {
      action = opacity >= 1 ? 3 : 0;
    }
    // Layouts without a blend of their own (samples wider than a byte, packed
    // fields other than 5-5-5) are copied.
    if (action == 2 && !pixel32 && !rgb555 && !bytes) action = 1;
    if (action == 0) return;
    for (int32_t k = 0; k < s.line_count; ++k) {
      const int32_t r = s.start_line + k;
      const uint8_t* src = row_at(Src, 0, source_rect_.left * bpp, source_rect_.top + r);
      uint8_t* dst = row_at(Dst, 0, dest_rect_.left * bpp, dest_rect_.top + r);
      if (action == 1) {
        std::memmove(dst, src, static_cast<size_t>(row_bytes));
      } else if (action == 2) {
        if (pixel32) {
          row_procs.blend32_opacity(src, dst, dest_width_, opacity);
        } else if (rgb555) {
          blend555_const(src, dst, dest_width_, opacity);
        } else {
          row_procs.blend8_const(src, dst, row_bytes, opacity);
        }
      } else if (opacity >= 255) {
        (alpha_first ? row_procs.blend32_alpha_first : row_procs.blend32_alpha_last)(src, dst, dest_width_);
      } else {
        (alpha_first ? row_procs.blend32_alpha_first_opacity : row_procs.blend32_alpha_last_opacity)(
            src, dst, dest_width_, opacity);
      }
    }
    return;
  }

  // Planar formats: the bytes per sample of each plane, the fourth plane
  // being a format's own alpha plane or an extra 8-bit plane of the picture.
  const int format_planes = av_pix_fmt_count_planes(fmt);
  int32_t step[4] = {0, 0, 0, 0};
  int32_t depth[4] = {0, 0, 0, 0};
  for (int i = 0; i < desc->nb_components; ++i) {
    step[desc->comp[i].plane] = std::max(step[desc->comp[i].plane], static_cast<int32_t>(desc->comp[i].step));
    depth[desc->comp[i].plane] = std::max(depth[desc->comp[i].plane], static_cast<int32_t>(desc->comp[i].depth));
  }
  const bool both_alpha = Src.has_alpha_plane() && Dst.has_alpha_plane();
  if (format_planes < 4 && both_alpha && depth[0] <= 8) {
    step[3] = 1;
    depth[3] = 8;
  }
  const bool be = (desc->flags & AV_PIX_FMT_FLAG_BE) != 0;
  // Per-pixel alpha needs one byte per sample in every plane and an 8-bit alpha plane.
  bool byte_planes = true;
  for (int p = 0; p < 3; ++p)
    if (step[p] > 1 || (step[p] == 1 && depth[p] > 8)) byte_planes = false;
  const bool src_alpha = Src.has_alpha_plane() && byte_planes && (format_planes == 4 || depth[0] <= 8);

  enum { kNothing, kCopy, kConstant, kPerPixel } state = kCopy;
  if (mode == BM_ALPHAMASTER) {
    state = opacity <= 0 ? kNothing : (opacity < 255 ? kConstant : kCopy);
  } else if (mode == BM_ALPHAOVER) {
    state = opacity <= 0 ? kNothing : (src_alpha ? kPerPixel : (opacity < 255 ? kConstant : kCopy));
  }
  if (state == kNothing) return;

  auto put = [&](int plane, const uint8_t* src, uint8_t* dst, int32_t samples, const uint8_t* alpha) {
    const int32_t bytes = samples * step[plane];
    const int st = state;
    // Samples neither 8- nor 16-bit (or 16-bit under per-pixel alpha) are copied.
    if (st == kCopy || (st == kConstant && step[plane] > 2) || (step[plane] != 1 && st == kPerPixel)) {
      std::memmove(dst, src, static_cast<size_t>(bytes));
    } else if (st == kConstant && step[plane] == 2 && depth[plane] > 8) {
      blend16_const_any(be, src, dst, samples, opacity);
    } else if (st == kConstant) {
      row_procs.blend8_const(src, dst, bytes, opacity);
    } else if (opacity < 255) {
      blend8_opacity(src, dst, samples, alpha, opacity);
    } else {
      Blend8(src, dst, samples, alpha);
    }
  };

  const int32_t shw = desc->log2_chroma_w, shh = desc->log2_chroma_h;
  const int32_t ls3 = Src.linesize[3];
  for (int plane : {0, 3}) {
    if (step[plane] == 0 || Src.data[plane] == nullptr || Dst.data[plane] == nullptr) continue;
    if (plane == 3 && !both_alpha) continue;
    for (int32_t k = 0; k < s.line_count; ++k) {
      const int32_t r = s.start_line + k;
      const uint8_t* src = row_at(Src, plane, source_rect_.left * step[plane], source_rect_.top + r);
      uint8_t* dst = row_at(Dst, plane, dest_rect_.left * step[plane], dest_rect_.top + r);
      const uint8_t* alpha =
          state == kPerPixel ? row_at(Src, 3, source_rect_.left, source_rect_.top + r) : nullptr;
      put(plane, src, dst, dest_width_, alpha);
    }
  }
  // Chroma rows of the slice, counted from the chroma rows of the two areas' tops.
  const int32_t src_ctop = (source_rect_.top + s.start_line) >> shh;
  const int32_t dst_ctop = (dest_rect_.top + s.start_line) >> shh;
  const int32_t src_crows = Src.height >> shh, dst_crows = Dst.height >> shh;
  const int32_t samples = ((dest_rect_.left + dest_width_) >> shw) - (dest_rect_.left >> shw);
  const int32_t src_samples = ((source_rect_.left + source_width_) >> shw) - (source_rect_.left >> shw);
  const int32_t csamples = std::min(samples, src_samples);
  const uint8_t* alpha_row =
      state == kPerPixel ? row_at(Src, 3, (source_rect_.left >> shw) << shw, source_rect_.top + s.start_line) : nullptr;
  const int32_t crows = std::min({s.ss_line_count, src_crows - src_ctop, dst_crows - dst_ctop});
  for (int32_t k = 0; k < crows; ++k) {
    const uint8_t* alpha = alpha_row;
    if (state == kPerPixel && (shw != 0 || shh != 0) && SSProc != nullptr && s.SSAlpha_Buffer != nullptr) {
      SSProc(alpha_row, s.SSAlpha_Buffer, csamples, ls3, shw, shh);
      alpha = s.SSAlpha_Buffer;
    }
    for (int plane = 1; plane <= 2; ++plane) {
      if (step[plane] == 0 || Src.data[plane] == nullptr || Dst.data[plane] == nullptr) continue;
      const uint8_t* src = row_at(Src, plane, (source_rect_.left >> shw) * step[plane], src_ctop + k);
      uint8_t* dst = row_at(Dst, plane, (dest_rect_.left >> shw) * step[plane], dst_ctop + k);
      put(plane, src, dst, csamples, alpha);
    }
    if (alpha_row != nullptr) alpha_row += static_cast<ptrdiff_t>(ls3) << shh;
  }
}

}  // namespace qel
