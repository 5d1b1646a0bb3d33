// TDXVA2ToAnyConverter: reads a hardware frame back into memory and copies or
// converts it into the destination. The read-back is FFmpeg's frame transfer
// (any hardware format FFmpeg decodes to, DXVA2 among them); the picture of a
// hardware frame reaches its frame through the record's hw_frame. The
// Direct3D 9 surface table stays as pure functions: it maps locked surface
// memory onto a picture of the same layout.
#include <algorithm>
#include <atomic>

#include "ffmpeg/ffmpeg_records.h"
#include "ffmpeg/ffmpeg_stream_io.h"
#include "picture/U_ColorSpaceConversion.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
}

namespace qel {

namespace {

constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// FFmpeg's transfer reads the frames context without looking: a frame
// without one (a hardware format on a frame nobody decoded) is refused here.
int ffmpeg_transfer(AVFrame* dst, const AVFrame* src, int flags) {
  if (!src || !src->hw_frames_ctx) return AVERROR(EINVAL);
  return av_hwframe_transfer_data(dst, src, flags);
}

std::atomic<THwTransferProc> g_transfer{ffmpeg_transfer};

struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

bool is_table_format(AVPixelFormat f) {
  for (const TD3DSurfaceFormat& row : D3DSurfaceFormatMap)
    if (row.pixel_format == f) return true;
  return false;
}

// The picture's planes into a destination of the same format and size.
void copy_picture(const TQelPictureBase& src, const TQelPictureBase& dst, int32_t w, int32_t h) {
  uint8_t* dst_data[4];
  int dst_lines[4];
  const uint8_t* src_data[4];
  int src_lines[4];
  for (int i = 0; i < 4; ++i) {
    dst_data[i] = dst.data[i];
    dst_lines[i] = dst.linesize[i];
    src_data[i] = src.data[i];
    src_lines[i] = src.linesize[i];
  }
  av_image_copy(dst_data, dst_lines, src_data, src_lines, src.pixel_format, w, h);
}

class TDXVA2ToAnyConverter final : public TColorConverterBase {
 public:
  TDXVA2ToAnyConverter(AVPixelFormat src, AVPixelFormat dst)
      : TColorConverterBase(TDXVA2ToAnyConverter_class(), src, dst, false) {
    if (!pixdesc_is_hwaccel(pix_fmt_descriptor(src)) || !is_table_format(dst)) return;
    // One read-back serves the whole picture; stripes of one hardware frame
    // are not read in parallel.
    FStripes = false;
    FConvert = [this](const TQelPictureBase& s, const TQelPictureBase& d, int32_t, int32_t) { return read_back(s, d); };
  }

 private:
  bool read_back(const TQelPictureBase& src, const TQelPictureBase& dst) const;
};

bool TDXVA2ToAnyConverter::read_back(const TQelPictureBase& src, const TQelPictureBase& dst) const {
  if (!src.hw_frame) return false;
  std::unique_ptr<AVFrame, FrameFree> sw(av_frame_alloc());
  if (!sw) return false;
  if (g_transfer.load()(sw.get(), src.hw_frame, 0) < 0) return false;
  TQelPictureBase view;
  view.init();
  if (!view.MapFromAVFrame(sw.get()) || view.hw_frame) return false;
  // The surface may be larger than the picture; never more than it holds.
  view.width = std::min(src.width, sw->width);
  view.height = std::min(src.height, sw->height);
  const int32_t w = std::min(view.width, dst.width), h = std::min(view.height, dst.height);
  if (w <= 0 || h <= 0) return false;
  if (view.pixel_format == dst_pix) {
    copy_picture(view, dst, w, h);
    return true;
  }
  if (auto conv = TColorConverters::Converter(view.pixel_format, dst_pix, use_bt709))
    return conv->Convert(view, dst, 0, h);
  // No converter takes the transferred layout straight to the destination:
  // through planar 4:2:0.
  auto to420 = TColorConverters::Converter(view.pixel_format, AV_PIX_FMT_YUV420P, use_bt709);
  auto from420 = TColorConverters::Converter(AV_PIX_FMT_YUV420P, dst_pix, use_bt709);
  if (!to420 || !from420) return false;
  TQelPictureBase mid;
  mid.init();
  if (!mid.alloc(view.width, view.height, AV_PIX_FMT_YUV420P)) return false;
  const bool ok = to420->Convert(view, mid, 0, view.height) && from420->Convert(mid, dst, 0, h);
  mid.free_data(false);
  return ok;
}

bool hw_can_convert(AVPixelFormat src, AVPixelFormat dst) {
  return pixdesc_is_hwaccel(pix_fmt_descriptor(src)) && is_table_format(dst);
}

std::unique_ptr<TColorConverterBase> hw_create(AVPixelFormat src, AVPixelFormat dst, float, float, float, bool) {
  return std::make_unique<TDXVA2ToAnyConverter>(src, dst);
}

}  // namespace

const TColorConverterClass& TDXVA2ToAnyConverter_class() {
  static const TColorConverterClass klass{"TDXVA2ToAnyConverter", hw_can_convert, hw_create};
  return klass;
}

THwTransferProc set_hw_transfer_proc(THwTransferProc proc) {
  return g_transfer.exchange(proc ? proc : ffmpeg_transfer);
}

const std::array<TD3DSurfaceFormat, 16> D3DSurfaceFormatMap = {{
    {fourcc('N', 'V', '1', '2'), AV_PIX_FMT_NV12, ED3DSurfaceMapping::NV12},
    {21, AV_PIX_FMT_BGRA, ED3DSurfaceMapping::Packed},  // D3DFMT_A8R8G8B8
    {22, AV_PIX_FMT_BGRA, ED3DSurfaceMapping::Packed},  // D3DFMT_X8R8G8B8
    {25, AV_PIX_FMT_RGB555LE, ED3DSurfaceMapping::Packed},  // D3DFMT_A1R5G5B5
    {24, AV_PIX_FMT_RGB555LE, ED3DSurfaceMapping::Packed},  // D3DFMT_X1R5G5B5
    {23, AV_PIX_FMT_RGB565LE, ED3DSurfaceMapping::Packed},  // D3DFMT_R5G6B5
    {fourcc('U', 'Y', 'V', 'Y'), AV_PIX_FMT_UYVY422, ED3DSurfaceMapping::Packed},
    {fourcc('Y', 'U', 'Y', '2'), AV_PIX_FMT_YUYV422, ED3DSurfaceMapping::Packed},
    {20, AV_PIX_FMT_BGR24, ED3DSurfaceMapping::Packed},  // D3DFMT_R8G8B8
    {27, AV_PIX_FMT_RGB8, ED3DSurfaceMapping::Packed},   // D3DFMT_R3G3B2
    {32, AV_PIX_FMT_RGBA, ED3DSurfaceMapping::Packed},   // D3DFMT_A8B8G8R8
    {33, AV_PIX_FMT_RGBA, ED3DSurfaceMapping::Packed},   // D3DFMT_X8B8G8R8
    {fourcc('Y', 'V', '1', '2'), AV_PIX_FMT_YUV420P, ED3DSurfaceMapping::YV12},
    {fourcc('I', '4', '2', '0'), AV_PIX_FMT_YUV420P, ED3DSurfaceMapping::I420},
    {fourcc('I', 'Y', 'U', 'V'), AV_PIX_FMT_YUV420P, ED3DSurfaceMapping::I420},
    {fourcc('Y', 'V', 'U', '9'), AV_PIX_FMT_YUV410P, ED3DSurfaceMapping::YVU9},
}};

const TD3DSurfaceFormat* find_d3d_surface_format(uint32_t d3d_format) {
  for (const TD3DSurfaceFormat& row : D3DSurfaceFormatMap)
    if (row.d3d_format == d3d_format) return &row;
  return nullptr;
}

void map_d3d_surface(const TD3DSurfaceFormat& row, int32_t pitch, uint8_t* bits, int32_t surface_height,
                     TQelPictureBase& picture) {
  for (int i = 0; i < 4; ++i) {
    picture.data[i] = nullptr;
    picture.linesize[i] = 0;
  }
  picture.pixel_format = row.pixel_format;
  const ptrdiff_t P = pitch, H = surface_height;
  picture.data[0] = bits;
  picture.linesize[0] = pitch;
  switch (row.mapping) {
    case ED3DSurfaceMapping::Packed: break;
    case ED3DSurfaceMapping::NV12:
      picture.data[1] = bits + P * H;
      picture.linesize[1] = pitch;
      break;
    case ED3DSurfaceMapping::YV12:
      picture.data[2] = bits + P * H;
      picture.data[1] = picture.data[2] + (P / 2) * (H / 2);
      picture.linesize[1] = picture.linesize[2] = pitch / 2;
      break;
    case ED3DSurfaceMapping::I420:
      picture.data[1] = bits + P * H;
      picture.data[2] = picture.data[1] + (P / 2) * (H / 2);
      picture.linesize[1] = picture.linesize[2] = pitch / 2;
      break;
    case ED3DSurfaceMapping::YVU9:
      picture.data[2] = bits + P * H;
      picture.data[1] = picture.data[2] + (P / 4) * (H / 4);
      picture.linesize[1] = picture.linesize[2] = pitch / 4;
      break;
  }
  picture.buffer_base = bits;
}

}  // namespace qel
