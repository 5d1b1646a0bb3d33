#include "ffmpeg/ffmpeg_stream_io.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

#include "core/rtl_exceptions.h"
#include "ffmpeg/ffmpeg_records.h"
#include "platform/win_errors.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace qel {

// ---------------------------------------------------------------------------
// I/O over a stream

namespace {

const AVClass qel_file_class = [] {
  AVClass c;
  std::memset(&c, 0, sizeof c);
  c.class_name = "qel_file";
  c.item_name = av_default_item_name;
  c.option = nullptr;
  c.version = ffcompat::kOwnClassVersion;
  return c;
}();

// Minus the errno of the stream's last failure; EIO when it left none.
int stream_error() {
  const int e = errno_from_win_error(get_last_error());
  return AVERROR(e != 0 ? e : EIO);
}

bool is_stream_context(const AVIOContext* context) {
  return context && context->av_class == &qel_file_class && context->opaque;
}

}  // namespace

const AVClass* avio_stream_class() { return &qel_file_class; }

AVIOContext* avio_open_stream(std::unique_ptr<TStream>& stream, bool writable, int buffer_size) {
  if (!stream || buffer_size <= 0) return nullptr;
  auto* buffer = static_cast<unsigned char*>(av_malloc(static_cast<size_t>(buffer_size)));
  if (!buffer) return nullptr;
  AVIOContext* context = avio_alloc_context(buffer, buffer_size, writable ? 2 : 0, stream.get(), avio_stream_read,
                                            avio_stream_write, avio_stream_seek);
  if (!context) {
    av_free(buffer);
    return nullptr;
  }
  context->av_class = &qel_file_class;
  stream.release();
  return context;
}

int avio_stream_read(void* opaque, uint8_t* buffer, int size) {
  if (!opaque) return AVERROR(EINVAL);
  auto* stream = static_cast<TStream*>(opaque);
  try {
    set_last_error(ERROR_SUCCESS);
    const int64_t n = stream->Read(buffer, size);
    if (n < 0) return stream_error();
    if (n == 0 && size > 0) return AVERROR_EOF;
    return static_cast<int>(n);
  } catch (const std::bad_alloc&) {
    return AVERROR(ENOMEM);
  } catch (...) {
    return stream_error();
  }
}

int avio_stream_write(void* opaque, ffcompat::avio_write_buffer buffer, int size) {
  if (!opaque) return AVERROR(EINVAL);
  auto* stream = static_cast<TStream*>(opaque);
  try {
    set_last_error(ERROR_SUCCESS);
    const int64_t n = stream->Write(buffer, size);
    if (n < 0 || (n == 0 && size > 0)) return stream_error();
    return static_cast<int>(n);
  } catch (const std::bad_alloc&) {
    return AVERROR(ENOMEM);
  } catch (...) {
    return stream_error();
  }
}

int64_t avio_stream_seek(void* opaque, int64_t offset, int whence) {
  if (!opaque) return AVERROR(EINVAL);
  auto* stream = static_cast<TStream*>(opaque);
  try {
    set_last_error(ERROR_SUCCESS);
    if (whence & AVSEEK_SIZE) {
      const int64_t size = stream->GetSize();
      return size < 0 ? stream_error() : size;
    }
    // FFmpeg may add AVSEEK_FORCE to ask for a seek even when it is costly.
    whence &= ~AVSEEK_FORCE;
    if (whence < 0 || whence > 2) return AVERROR(EINVAL);
    const int64_t pos = stream->Seek(offset, static_cast<TSeekOrigin>(whence));
    return pos < 0 ? stream_error() : pos;
  } catch (const std::bad_alloc&) {
    return AVERROR(ENOMEM);
  } catch (...) {
    return stream_error();
  }
}

void avio_stream_free(AVIOContext* context) {
  if (!is_stream_context(context)) return;
  std::unique_ptr<TStream> stream(static_cast<TStream*>(context->opaque));
  context->opaque = nullptr;
  stream.reset();
  context->buf_ptr = nullptr;
  context->buf_end = nullptr;
}

void avio_stream_close(AVIOContext*& context) {
  if (!context) return;
  avio_stream_free(context);
  // FFmpeg may have replaced the buffer (when it grows one for probing): free
  // the one the context holds now.
  av_freep(&context->buffer);
  avio_context_free(&context);
}

// ---------------------------------------------------------------------------
// Opening an input

int ffmpeg_open_input(AVFormatContext*& context, std::string_view file_name, const AVInputFormat* format,
                      std::unique_ptr<TStream> stream, bool not_seekable, const TStringList* options,
                      const IFFmpegLogSessionPtr& log_session, TStringList* unused_options) {
  if (!context) {
    context = avformat_alloc_context();
    if (!context) return AVERROR(ENOMEM);
    if (log_session) log_session->register_context(context);
  }
  AVIOContext* io = nullptr;
  if (stream) {
    io = avio_open_stream(stream, false, 32768);
    if (!io) {
      avformat_free_context(context);
      context = nullptr;
      return AVERROR(ENOMEM);
    }
    if (not_seekable) io->seekable = 0;
    context->pb = io;
    if (log_session) log_session->register_context(io);
  }
  AVDictionary* dict = strings_to_dict(options, false);
  char* name = ffmpeg_utf8_dup(file_name, true);
  const int ret = avformat_open_input(&context, name, format, &dict);
  av_free(name);
  // avformat_open_input frees the format context on failure, but not an I/O
  // context the caller made: that one and its stream go here.
  if (ret < 0 && io) avio_stream_close(io);
  if (unused_options) {
    unused_options->Clear();
    dict_to_strings(dict, *unused_options);
  }
  av_dict_free(&dict);
  return ret;
}

void ffmpeg_close_input(AVFormatContext*& context) {
  if (!context) return;
  AVIOContext* io = (context->flags & AVFMT_FLAG_CUSTOM_IO) && context->pb && context->pb->av_class == &qel_file_class
                        ? context->pb
                        : nullptr;
  avformat_close_input(&context);
  avio_stream_close(io);
}

// ---------------------------------------------------------------------------
// Codec parameters

int32_t codecpar_audio_service_type(const AVStream* stream) {
  size_t size = 0;
  const uint8_t* data = ffcompat::stream_side_data(stream, AV_PKT_DATA_AUDIO_SERVICE_TYPE, &size);
  if (!data || size < 4) return 0;
  int32_t value = 0;
  std::memcpy(&value, data, 4);
  return value;
}

void codecpar_set_audio_service_type(AVStream* stream, int32_t value) {
  size_t size = 0;
  uint8_t* data = ffcompat::stream_side_data_mutable(stream, AV_PKT_DATA_AUDIO_SERVICE_TYPE, &size);
  if (data && size >= 4) {
    std::memcpy(data, &value, 4);
    return;
  }
  auto* block = static_cast<uint8_t*>(av_malloc(4));
  if (!block) throw EOutOfMemory("av_malloc failure.");
  std::memcpy(block, &value, 4);
  // Adding replaces a shorter entry of the same type, so one entry is kept.
  if (ffcompat::stream_add_side_data(stream, AV_PKT_DATA_AUDIO_SERVICE_TYPE, block, 4) < 0) {
    av_free(block);
    throw EOutOfMemory("av_malloc failure.");
  }
}

AVRational codecpar_display_aspect(const AVCodecParameters* par) {
  AVRational r{0, 1};
  av_reduce(&r.num, &r.den, int64_t{par->width} * par->sample_aspect_ratio.num,
            int64_t{par->height} * par->sample_aspect_ratio.den, 1048576);
  return r;
}

int32_t codecpar_pix_fmt(const AVCodecParameters* par) {
  return par->codec_type == AVMEDIA_TYPE_AUDIO || par->codec_type == AVMEDIA_TYPE_SUBTITLE ? -1 : par->format;
}

int32_t codecpar_sample_fmt(const AVCodecParameters* par) {
  return par->codec_type == AVMEDIA_TYPE_VIDEO || par->codec_type == AVMEDIA_TYPE_SUBTITLE ? -1 : par->format;
}

void codecpar_set_pix_fmt(AVCodecParameters* par, int32_t format) {
  if (par->codec_type != AVMEDIA_TYPE_AUDIO) par->format = format;
}

void codecpar_set_sample_fmt(AVCodecParameters* par, int32_t format) {
  if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_SUBTITLE) par->format = format;
}

// ---------------------------------------------------------------------------
// Pixel-format descriptors

int32_t pixdesc_bits_per_pixel(const AVPixFmtDescriptor* desc) {
  const AVComponentDescriptor* c = desc->comp;
  if (desc->flags & AV_PIX_FMT_FLAG_PLANAR) {
    const int chroma_shift = desc->log2_chroma_w + desc->log2_chroma_h;
    switch (desc->nb_components) {
      case 1: return c[0].depth;
      case 2: return c[0].depth + c[1].depth;
      case 3: return c[0].depth + ((c[1].depth + c[2].depth) >> chroma_shift);
      case 4: return c[0].depth + ((c[1].depth + c[2].depth) >> chroma_shift) + c[3].depth;
      default: return 0;
    }
  }
  int32_t bits = 0;
  for (int i = 0; i < desc->nb_components && i < 4; ++i) bits += c[i].depth;
  return bits;
}

int32_t pixdesc_bytes_per_pixel(const AVPixFmtDescriptor* desc) { return (pixdesc_bits_per_pixel(desc) + 7) / 8; }

uint8_t pixdesc_color_model(const AVPixFmtDescriptor* desc) {
  if (desc->flags & AV_PIX_FMT_FLAG_PAL) return 0;
  if (desc->nb_components == 1 || desc->nb_components == 2) return 1;
  if (desc->name && std::strncmp(desc->name, "yuvj", 4) == 0) return 3;
  if (desc->flags & AV_PIX_FMT_FLAG_RGB) return 0;
  if (ffcompat::pixdesc_is_xyz(desc)) return 4;
  if (desc->nb_components >= 1) return 2;
  return 255;
}

bool pixdesc_is_big_endian(const AVPixFmtDescriptor* desc) { return desc->flags & AV_PIX_FMT_FLAG_BE; }
bool pixdesc_is_paletted(const AVPixFmtDescriptor* desc) { return desc->flags & AV_PIX_FMT_FLAG_PAL; }
bool pixdesc_is_hwaccel(const AVPixFmtDescriptor* desc) { return desc->flags & AV_PIX_FMT_FLAG_HWACCEL; }
bool pixdesc_is_planar(const AVPixFmtDescriptor* desc) { return desc->flags & AV_PIX_FMT_FLAG_PLANAR; }
bool pixdesc_is_packed(const AVPixFmtDescriptor* desc) { return !(desc->flags & AV_PIX_FMT_FLAG_PLANAR); }
bool pixdesc_is_rgb(const AVPixFmtDescriptor* desc) { return desc->flags & AV_PIX_FMT_FLAG_RGB; }
bool pixdesc_has_alpha(const AVPixFmtDescriptor* desc) { return desc->flags & AV_PIX_FMT_FLAG_ALPHA; }

// ---------------------------------------------------------------------------
// Channel layouts

bool channel_layout_equal(const AVChannelLayout& a, const AVChannelLayout& b) {
  if (a.nb_channels != b.nb_channels) return false;
  if (a.order == AV_CHANNEL_ORDER_NATIVE && b.order == AV_CHANNEL_ORDER_NATIVE) return a.u.mask == b.u.mask;
  return true;
}

std::string channel_layout_text(const AVChannelLayout& layout) {
  char buffer[513];
  buffer[0] = 0;
  if (av_channel_layout_describe(&layout, buffer, sizeof buffer) <= 0) return std::string();
  return std::string(buffer);
}

uint64_t channel_layout_mask(const AVChannelLayout& layout) {
  if (layout.order == AV_CHANNEL_ORDER_NATIVE) return layout.u.mask;
  if (layout.order == AV_CHANNEL_ORDER_CUSTOM) {
    uint64_t mask = 0;
    if (layout.u.map)
      for (int i = 0; i < layout.nb_channels; ++i) {
        const int id = layout.u.map[i].id;
        if (id >= 0 && id < 64) mask |= uint64_t{1} << id;
      }
    return mask;
  }
  switch (layout.nb_channels) {
    case 1: return 0x4;
    case 2: return 0x3;
    case 3: return 0xB;
    case 4: return 0xF;
    case 5: return 0x10F;
    case 6: return 0x60F;
    case 7: return 0x70F;
    case 8: return 0x63F;
    case 9: return 0x563F;
    case 10: return 0x80001563FULL;
    case 16: return 0x18003F737ULL;
    case 24: return 0x1F80003FFFFULL;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Codecs

bool codec_is_text_subtitle(AVCodecID id) {
  const AVCodecDescriptor* d = avcodec_descriptor_get(id);
  return d && (d->props & AV_CODEC_PROP_TEXT_SUB);
}

int32_t codec_supported_pix_fmt(const AVCodec* codec, int index) {
  const AVPixelFormat* list = nullptr;
  int count = 0;
  if (ffcompat::codec_pix_fmt_list(codec, &list, &count) < 0 || !list) return -1;
  return index >= 0 && index < count ? list[index] : -1;
}

namespace {

// True when the codec's list of T (read by get_list) holds a value the match
// accepts, or when the codec gives no list; false when the list cannot be read.
template <typename T, typename Match>
bool codec_list_allows(const AVCodec* codec, int (*get_list)(const AVCodec*, const T**, int*), Match match) {
  const T* list = nullptr;
  int count = 0;
  if (get_list(codec, &list, &count) < 0) return false;
  if (!list) return true;
  for (int i = 0; i < count; ++i)
    if (match(list[i])) return true;
  return false;
}

}  // namespace

bool codec_supports_pix_fmt(const AVCodec* codec, AVPixelFormat format) {
  return codec_list_allows(codec, ffcompat::codec_pix_fmt_list, [format](AVPixelFormat f) { return f == format; });
}

bool codec_supports_frame_rate(const AVCodec* codec, AVRational rate) {
  return codec_list_allows(codec, ffcompat::codec_frame_rate_list,
                           [rate](AVRational r) { return rational_equal(r, rate); });
}

// ---------------------------------------------------------------------------
// Other helpers

char* ffmpeg_utf8_dup(std::string_view text, bool with_terminator) {
  if (text.empty() && !with_terminator) return nullptr;
  const size_t size = text.size() + (with_terminator ? 1 : 0);
  auto* block = static_cast<char*>(av_malloc(size));
  if (!block) return nullptr;
  if (!text.empty()) std::memcpy(block, text.data(), text.size());
  if (with_terminator) block[text.size()] = 0;
  return block;
}

namespace {

double chapter_seconds(int64_t t, AVRational tb) {
  if (tb.num == 0 || tb.den == 0) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(t) * tb.num / tb.den;
}

}  // namespace

double chapter_start_seconds(const AVChapter* chapter) { return chapter_seconds(chapter->start, chapter->time_base); }
double chapter_end_seconds(const AVChapter* chapter) { return chapter_seconds(chapter->end, chapter->time_base); }

int TAVPacketDtsComparer::Compare(const AVPacket* left, const AVPacket* right) const {
  return left->dts < right->dts ? -1 : (left->dts > right->dts ? 1 : 0);
}

bool class_parent_context(const AVClass* cls, void* object, const AVClass*& parent_class) {
  if (!cls || !object || cls->parent_log_context_offset == 0) return false;
  void* parent = *reinterpret_cast<void**>(static_cast<uint8_t*>(object) + cls->parent_log_context_offset);
  if (!parent) return false;
  const AVClass* pc = *static_cast<const AVClass* const*>(parent);
  if (!pc) return false;
  parent_class = pc;
  return true;
}

}  // namespace qel
