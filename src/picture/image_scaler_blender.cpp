// TBlender and its three families of per-line blend procedures. Every
// formula is exact integer arithmetic: the stored byte is bits n .. n + 7 of
// v (floor division by 2^n, modulo 256), or a floor division by 65025.
#include <algorithm>
#include <cstring>
#include <new>

#include "ffmpeg/ffmpeg_records.h"
#include "picture/image_scaler.h"

extern "C" {
#include <libavutil/common.h>
}

namespace qel {

namespace {

inline uint8_t bits(int64_t v, int n) { return static_cast<uint8_t>((v >> n) & 0xFF); }

// Destination alpha as 0..256, so an opaque destination weighs exactly 1.
inline int64_t alpha256(int64_t a) { return a + (a >> 7); }

// --- four-byte pixels onto the same format ---------------------------------

template <EBlendingMode mode>
void packed4(const uint8_t* src, uint8_t* dst, int32_t a_off, int32_t nb_pix, int32_t master_alpha,
             int32_t a_component) {
  if constexpr (mode == BM_ALPHAIGNORE) {
    if (nb_pix > 0) std::memcpy(dst, src, 4 * static_cast<size_t>(nb_pix));
    return;
  } else {
    if (a_off < 0 || a_off > 3) return;
    const bool blend_alpha = a_component < 0;
    const int dpos = blend_alpha ? a_off : (a_component & 3);
    const bool overwrite = !blend_alpha && (a_component & 4) != 0;
    if (mode != BM_ALPHAOVER && (dpos == 1 || dpos == 2)) return;
    const int64_t M = master_alpha;
    for (int32_t i = 0; i < nb_pix; ++i, src += 4, dst += 4) {
      const int64_t sA = src[a_off];
      const int64_t dA_first = dst[dpos];  // for the modes that read it before any write
      if (overwrite && dpos == 0) dst[0] = static_cast<uint8_t>(sA);
      for (int b = 0; b < 4; ++b) {
        if (b == a_off && !blend_alpha) continue;
        const int64_t s = src[b], d = dst[b];
        uint8_t out;
        if constexpr (mode == BM_ALPHAMASTER) {
          out = bits(256 * d + (M + 1) * (s - d), 8);
        } else if constexpr (mode == BM_ALPHAOVER) {
          const int64_t e = M * sA;
          out = static_cast<uint8_t>((e * s + (65025 - e) * d) / 65025);
        } else if constexpr (mode == BM_ALPHAIN) {
          out = bits((M + 1) * (dA_first + 1) * (sA + 1) * s, 24);
        } else if constexpr (mode == BM_ALPHAOUT) {
          out = bits((M + 2) * (255 - dA_first) * (sA + 1) * s, 24);
        } else if constexpr (mode == BM_ALPHATOP) {
          const int64_t w = (M + 1) * sA;
          out = bits((w * (s - d) + 65536 * d) * dst[dpos], 24);
        } else if constexpr (mode == BM_ALPHAXOR) {
          // Source where the destination is clear, destination where the
          // source is: s·αs·(1 - αd) + d·αd·(1 - αs).
          const int64_t w = (M + 1) * sA, D = alpha256(dst[dpos]);
          out = bits(w * s * (256 - D) + (65536 - w) * d * D, 24);
        } else {  // BM_ALPHAPLUS
          out = bits((M + 2) * sA * s + 256 * dst[dpos] * d, 16);
        }
        dst[b] = out;
      }
      if (overwrite && dpos != 0) dst[dpos] = static_cast<uint8_t>(sA);
    }
  }
}

// --- four-byte pixels onto three-byte pixels ---------------------------------

template <EBlendingMode mode>
void packed43(const uint8_t* src, uint8_t* dst, int32_t a_off, int32_t nb_pix, int32_t master_alpha) {
  if (a_off != 0 && a_off != 3) return;
  if constexpr (mode == BM_ALPHAOUT) return;
  const int first = a_off == 0 ? 1 : 0;
  const int64_t M = master_alpha;
  for (int32_t i = 0; i < nb_pix; ++i, src += 4, dst += 3) {
    const int64_t sA = src[a_off];
    for (int b = 0; b < 3; ++b) {
      const int64_t s = src[first + b], d = dst[b];
      uint8_t out;
      if constexpr (mode == BM_ALPHAIGNORE) {
        out = static_cast<uint8_t>(s);
      } else if constexpr (mode == BM_ALPHAMASTER) {
        out = bits(256 * d + (M + 1) * (s - d), 8);
      } else if constexpr (mode == BM_ALPHAOVER || mode == BM_ALPHATOP) {
        const int64_t k = mode == BM_ALPHAOVER ? M + 2 : M + 1;
        out = bits(65536 * d + k * sA * (s - d), 16);
      } else if constexpr (mode == BM_ALPHAIN) {
        // A destination without alpha is opaque (dA = 255).
        out = bits((M + 1) * 256 * (sA + 1) * s, 24);
      } else if constexpr (mode == BM_ALPHAXOR) {
        out = bits(65536 * d - (M + 1) * sA * d, 16);
      } else {  // BM_ALPHAPLUS
        out = static_cast<uint8_t>((d + (((M + 2) * sA * s) >> 16)) & 0xFF);
      }
      dst[b] = out;
    }
  }
}

// --- planar 8-bit rows ----------------------------------------------------------

template <EBlendingMode mode>
void plane8(const uint8_t* src, uint8_t* dst, const uint8_t* src_alpha, const uint8_t* dst_alpha, int32_t nb_pix,
            int32_t master_alpha, int32_t) {
  if constexpr (mode == BM_ALPHAIGNORE) {
    if (nb_pix > 0) std::memmove(dst, src, static_cast<size_t>(nb_pix));
    return;
  } else {
    const int64_t M = master_alpha;
    if (mode == BM_ALPHAOUT && !dst_alpha) return;
    for (int32_t i = 0; i < nb_pix; ++i) {
      const int64_t s = src[i], d = dst[i];
      uint8_t out;
      if constexpr (mode == BM_ALPHAMASTER) {
        out = bits(256 * d + (M + 1) * (s - d), 8);
      } else {
        const int64_t sA = src_alpha[i];
        if (dst_alpha) {
          const int64_t dA = dst_alpha[i];
          if constexpr (mode == BM_ALPHAOVER) {
            out = bits(256 * (dA + 1) * d + (M + 1) * sA * (s - d), 16);
          } else if constexpr (mode == BM_ALPHAIN) {
            out = bits((M + 4) * sA * s * dA, 24);
          } else if constexpr (mode == BM_ALPHAOUT) {
            out = bits((M + 4) * sA * s * (255 - dA), 24);
          } else if constexpr (mode == BM_ALPHATOP) {
            out = bits(((M + 4) * sA * (s - d) + 65536 * d) * dA, 24);
          } else if constexpr (mode == BM_ALPHAXOR) {
            // As the four-byte form; an opaque destination gives the result
            // of the form without destination alpha.
            const int64_t w = (M + 2) * sA, D = alpha256(dA);
            out = bits(w * s * (256 - D) + (65536 - w) * d * D, 24);
          } else {  // BM_ALPHAPLUS
            out = bits((M + 4) * sA * s + 256 * dA * d, 16);
          }
        } else {
          if constexpr (mode == BM_ALPHAOVER || mode == BM_ALPHATOP) {
            out = bits(65536 * d + (M + 2) * sA * (s - d), 16);
          } else if constexpr (mode == BM_ALPHAIN) {
            out = bits((M + 3) * sA * s, 16);
          } else if constexpr (mode == BM_ALPHAXOR) {
            out = bits(65536 * d - (M + 2) * sA * d, 16);
          } else if constexpr (mode == BM_ALPHAPLUS) {
            out = static_cast<uint8_t>((d + (((M + 2) * sA * s) >> 16)) & 0xFF);
          } else {  // BM_ALPHAOUT without destination alpha returned above
            out = static_cast<uint8_t>(d);
          }
        }
      }
      dst[i] = out;
    }
  }
}

constexpr Tblend_packed_proc kPacked4[8] = {
    packed4<BM_ALPHAIGNORE>, packed4<BM_ALPHAMASTER>, packed4<BM_ALPHAOVER>, packed4<BM_ALPHAIN>,
    packed4<BM_ALPHAOUT>,    packed4<BM_ALPHATOP>,    packed4<BM_ALPHAXOR>,  packed4<BM_ALPHAPLUS>,
};
constexpr Tblend_packed43_proc kPacked43[8] = {
    packed43<BM_ALPHAIGNORE>, packed43<BM_ALPHAMASTER>, packed43<BM_ALPHAOVER>, packed43<BM_ALPHAIN>,
    packed43<BM_ALPHAOUT>,    packed43<BM_ALPHATOP>,    packed43<BM_ALPHAXOR>,  packed43<BM_ALPHAPLUS>,
};
constexpr Tblend_plane_proc kPlane8[8] = {
    plane8<BM_ALPHAIGNORE>, plane8<BM_ALPHAMASTER>, plane8<BM_ALPHAOVER>, plane8<BM_ALPHAIN>,
    plane8<BM_ALPHAOUT>,    plane8<BM_ALPHATOP>,    plane8<BM_ALPHAXOR>,  plane8<BM_ALPHAPLUS>,
};

bool valid_mode(EBlendingMode mode) { return mode >= BM_ALPHAIGNORE && mode <= BM_ALPHAPLUS; }

// The pixel step of a packed format (bytes from one pixel to the next).
int packed_step(const AVPixFmtDescriptor* d) { return d->nb_components > 0 ? d->comp[0].step : 0; }

bool mode_reads_source_alpha(EBlendingMode mode) { return mode != BM_ALPHAIGNORE && mode != BM_ALPHAMASTER; }

}  // namespace

Tblend_packed_proc blend_packed_proc(EBlendingMode mode) { return valid_mode(mode) ? kPacked4[mode] : nullptr; }
Tblend_packed43_proc blend_packed43_proc(EBlendingMode mode) {
  return valid_mode(mode) ? kPacked43[mode] : nullptr;
}
Tblend_plane_proc blend_plane_proc(EBlendingMode mode) { return valid_mode(mode) ? kPlane8[mode] : nullptr; }

void TBlender::clear() {
  Fwidth = Fheight = 0;
  Fblend_mode = BM_ALPHAIGNORE;
  Falpha_mode = ABM_PRESERVE;
  FMaster_alpha = 255;
  Fsrc_pix_fmt = Fdst_pix_fmt = AV_PIX_FMT_NONE;
  for (int i = 0; i < 4; ++i) {
    Fsrc_data[i] = nullptr;
    Fdst_data[i] = nullptr;
    Fsrc_linesize[i] = Fdst_linesize[i] = 0;
  }
  Fready = false;
  Fssa_proc = nullptr;
  Fssa_src.reset();
  Fssa_dst.reset();
  FPacked_blend = nullptr;
  FPacked43_blend = nullptr;
  FPlane_blend = nullptr;
}

bool TBlender::init(int32_t width, int32_t height, AVPixelFormat src_format, const uint8_t* const src_planes[4],
                    const int32_t src_line_sizes[4], AVPixelFormat dst_format, uint8_t* const dst_planes[4],
                    const int32_t dst_line_sizes[4], int32_t master_alpha, EBlendingMode blend_mode,
                    EAlphaBlendingMode alpha_mode) {
  clear();
  Fwidth = width;
  Fheight = height;
  Fblend_mode = blend_mode;
  Falpha_mode = alpha_mode;
  FMaster_alpha = std::clamp(master_alpha, 0, 255);
  Fsrc_pix_fmt = src_format;
  Fdst_pix_fmt = dst_format;
  for (int i = 0; i < 4; ++i) {
    Fsrc_data[i] = src_planes ? src_planes[i] : nullptr;
    Fsrc_linesize[i] = src_line_sizes ? src_line_sizes[i] : 0;
    Fdst_data[i] = dst_planes ? dst_planes[i] : nullptr;
    Fdst_linesize[i] = dst_line_sizes ? dst_line_sizes[i] : 0;
  }
  if (width < 1 || height < 1 || !valid_mode(blend_mode) || !Fsrc_data[0] || !Fdst_data[0]) return false;
  const AVPixFmtDescriptor* sd = pix_fmt_descriptor(src_format);
  const AVPixFmtDescriptor* dd = pix_fmt_descriptor(dst_format);
  if (!(sd->flags & AV_PIX_FMT_FLAG_PLANAR)) {
    // Packed: four bytes with an alpha byte, onto the same format or onto
    // three-byte pixels (the step counts, so 32-bit formats with a padding
    // byte are not taken for three-byte ones).
    if (packed_step(sd) != 4 || !(sd->flags & AV_PIX_FMT_FLAG_ALPHA) || sd->comp[0].depth != 8) return false;
    if (dst_format == src_format) {
      FPacked_blend = kPacked4[blend_mode];
    } else if (!(dd->flags & (AV_PIX_FMT_FLAG_PLANAR | AV_PIX_FMT_FLAG_PAL)) && packed_step(dd) == 3 &&
               dd->nb_components == 3) {
      FPacked43_blend = kPacked43[blend_mode];
    }
  } else {
    // Planar: both sides 8-bit with planes of the same sizes, so every row
    // procedure stays inside both rows.
    const bool same_layout = (dd->flags & AV_PIX_FMT_FLAG_PLANAR) && dd->comp[0].depth == 8 &&
                             sd->log2_chroma_w == dd->log2_chroma_w && sd->log2_chroma_h == dd->log2_chroma_h &&
                             sd->nb_components >= 3 && dd->nb_components >= 3 && Fsrc_data[1] && Fsrc_data[2] &&
                             Fdst_data[1] && Fdst_data[2];
    const bool src_alpha = (sd->flags & AV_PIX_FMT_FLAG_ALPHA) && Fsrc_data[3];
    if (sd->comp[0].depth != 8 || !same_layout) return false;
    if (mode_reads_source_alpha(blend_mode) && !src_alpha) return false;
    Fssa_proc = SubSample;
    FPlane_blend = kPlane8[blend_mode];
    const bool dst_alpha = (dd->flags & AV_PIX_FMT_FLAG_ALPHA) && Fdst_data[3];
    const int32_t chroma_w = AV_CEIL_RSHIFT(width, sd->log2_chroma_w);
    if (sd->log2_chroma_w + sd->log2_chroma_h > 0) {
      if (src_alpha) {
        Fssa_src.reset(new (std::nothrow) uint8_t[static_cast<size_t>(chroma_w)]);
        if (!Fssa_src) return false;
      }
      if (dst_alpha) {
        Fssa_dst.reset(new (std::nothrow) uint8_t[static_cast<size_t>(chroma_w)]);
        if (!Fssa_dst) return false;
      }
    }
  }
  Fready = FPacked_blend || FPacked43_blend || FPlane_blend;
  return Fready;
}

bool TBlender::blend(int32_t first_line, int32_t line_count) {
  if (!Fready) return false;
  const int32_t first = std::max(first_line, 0);
  const int32_t last = std::min(static_cast<int64_t>(first_line) + line_count, static_cast<int64_t>(Fheight));
  if (last <= first) return true;
  return FPlane_blend ? blend_planar(first, last) : blend_packed(first, last);
}

bool TBlender::blend_packed(int32_t first, int32_t last) {
  const AVPixFmtDescriptor* sd = pix_fmt_descriptor(Fsrc_pix_fmt);
  const AVPixFmtDescriptor* dd = pix_fmt_descriptor(Fdst_pix_fmt);
  const int32_t a_off = sd->comp[3].offset;
  int32_t a_component = -1;
  if (Falpha_mode == ABM_PRESERVE) a_component = dd->comp[3].offset;
  if (Falpha_mode == ABM_OVERWRITE) a_component = dd->comp[3].offset + 4;
  for (int32_t y = first; y < last; ++y) {
    const uint8_t* s = Fsrc_data[0] + static_cast<intptr_t>(y) * Fsrc_linesize[0];
    uint8_t* d = Fdst_data[0] + static_cast<intptr_t>(y) * Fdst_linesize[0];
    if (FPacked_blend) {
      FPacked_blend(s, d, a_off, Fwidth, FMaster_alpha, a_component);
    } else {
      FPacked43_blend(s, d, a_off, Fwidth, FMaster_alpha);
    }
  }
  return true;
}

bool TBlender::blend_planar(int32_t first, int32_t last) {
  const AVPixFmtDescriptor* sd = pix_fmt_descriptor(Fsrc_pix_fmt);
  const uint8_t* src_alpha = (sd->flags & AV_PIX_FMT_FLAG_ALPHA) ? Fsrc_data[3] : nullptr;
  uint8_t* dst_alpha = (pix_fmt_descriptor(Fdst_pix_fmt)->flags & AV_PIX_FMT_FLAG_ALPHA) ? Fdst_data[3] : nullptr;
  auto row = [](auto* plane, int32_t stride, int32_t y) {
    return plane ? plane + static_cast<intptr_t>(y) * stride : nullptr;
  };

  // Luma.
  for (int32_t y = first; y < last; ++y)
    FPlane_blend(row(Fsrc_data[0], Fsrc_linesize[0], y), row(Fdst_data[0], Fdst_linesize[0], y),
                 row(src_alpha, Fsrc_linesize[3], y), row(dst_alpha, Fdst_linesize[3], y), Fwidth, FMaster_alpha, 0);

  // Chroma, with the alpha of each chroma row's group of luma rows reduced to
  // chroma resolution. The row count is rounded down: a last luma row of an
  // odd 4:2:0 range has no chroma row of its own.
  const int cw = sd->log2_chroma_w, ch = sd->log2_chroma_h;
  const bool subsampled = cw + ch > 0;
  const int32_t chroma_w = Fwidth >> cw;
  const int32_t c_first = first >> ch, c_count = (last - first) >> ch;
  for (int32_t c = c_first; c < c_first + c_count; ++c) {
    const uint8_t* sa = nullptr;
    const uint8_t* da = nullptr;
    if (subsampled) {
      const int32_t group = c << ch;
      // Rows of the group below the block are not read: the first row then stands alone.
      const bool whole_group = group + (1 << ch) - 1 < Fheight;
      if (src_alpha) {
        if (Fssa_proc(row(src_alpha, Fsrc_linesize[3], group), Fssa_src.get(), chroma_w,
                      whole_group ? Fsrc_linesize[3] : 0, cw, ch) < 0)
          return true;
        sa = Fssa_src.get();
      }
      if (dst_alpha) {
        if (Fssa_proc(row(dst_alpha, Fdst_linesize[3], group), Fssa_dst.get(), chroma_w,
                      whole_group ? Fdst_linesize[3] : 0, cw, ch) < 0)
          return true;
        da = Fssa_dst.get();
      }
    } else {
      sa = row(src_alpha, Fsrc_linesize[3], c);
      da = row(dst_alpha, Fdst_linesize[3], c);
    }
    for (int p = 1; p <= 2; ++p)
      FPlane_blend(row(Fsrc_data[p], Fsrc_linesize[p], c), row(Fdst_data[p], Fdst_linesize[p], c), sa, da, chroma_w,
                   FMaster_alpha, p);
  }

  // Alpha plane.
  if (dst_alpha && src_alpha) {
    for (int32_t y = first; y < last; ++y) {
      const uint8_t* s = row(src_alpha, Fsrc_linesize[3], y);
      uint8_t* d = row(dst_alpha, Fdst_linesize[3], y);
      if (Falpha_mode == ABM_BLEND) {
        FPlane_blend(s, d, s, d, Fwidth, FMaster_alpha, 3);
      } else if (Falpha_mode == ABM_OVERWRITE) {
        std::memcpy(d, s, static_cast<size_t>(Fwidth));
      }
    }
  }
  return true;
}

}  // namespace qel
