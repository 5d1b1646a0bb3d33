// FFmpeg I/O over the system's own streams, opening an FFmpeg input on such a
// stream, and small facts about FFmpeg records that every user of FFmpeg
// needs: codec parameters kept in side data or shared between media types,
// pixel-format descriptors, channel layouts, codec capabilities, chapters,
// and copies of texts in FFmpeg-owned memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/rtl_classes.h"
#include "core/rtl_stream.h"
#include "ffmpeg/ffmpeg_compat.h"
#include "ffmpeg/ffmpeg_log_manager.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
}

namespace qel {

// ---------------------------------------------------------------------------
// I/O over a stream. The context owns the stream: avio_stream_free (or
// avio_stream_close) frees it when the context is taken apart; the callbacks
// never do.

// The AVClass "qel_file" that every such context carries; FFmpeg's log lines
// about the context show that name.
const AVClass* avio_stream_class();

// A context reading (and, when writable, writing) the stream through a buffer
// of buffer_size bytes. On success the context takes the stream (stream is
// left empty); null when FFmpeg cannot allocate, the stream then stays with
// the caller.
AVIOContext* avio_open_stream(std::unique_ptr<TStream>& stream, bool writable, int buffer_size);

// The callbacks: the bytes read, AVERROR_EOF at the end, minus the errno of
// the stream's failure; -22 without a stream.
int avio_stream_read(void* opaque, uint8_t* buffer, int size);
int avio_stream_write(void* opaque, ffcompat::avio_write_buffer buffer, int size);
// whence 0, 1, 2 from the start, the position, the end; AVSEEK_SIZE gives the
// size without moving.
int64_t avio_stream_seek(void* opaque, int64_t offset, int whence);

// Frees the stream of a context made by avio_open_stream (nothing for any
// other context) and empties its buffer pointers; the context and its buffer
// stay for the caller to free.
void avio_stream_free(AVIOContext* context);
// Frees the stream, the buffer and the context of such a context; context
// becomes null.
void avio_stream_close(AVIOContext*& context);

// Opens an input as avformat_open_input does, from the file name or, when a
// stream is given, through a read-only context on it (not seekable when asked).
// The options are the list's name=value lines; unused_options, when given,
// receives those FFmpeg did not take. With a log session the format context
// and the I/O context are registered in it. Returns FFmpeg's status; on
// failure the format context, the I/O context and the stream are all freed.
int ffmpeg_open_input(AVFormatContext*& context, std::string_view file_name, const AVInputFormat* format,
                      std::unique_ptr<TStream> stream, bool not_seekable, const TStringList* options,
                      const IFFmpegLogSessionPtr& log_session, TStringList* unused_options);
// Closes an input opened by ffmpeg_open_input, with its I/O context and stream.
void ffmpeg_close_input(AVFormatContext*& context);

// ---------------------------------------------------------------------------
// Codec parameters. The audio service type is coded side data of the stream
// (of its codec parameters in newer FFmpeg), so these take the stream.

int32_t codecpar_audio_service_type(const AVStream* stream);
// Raises EOutOfMemory "av_malloc failure." when no block can be had.
void codecpar_set_audio_service_type(AVStream* stream, int32_t value);
// width x SAR.num / height x SAR.den with terms up to 1,048,576.
AVRational codecpar_display_aspect(const AVCodecParameters* par);
// The format field for codec types that have a pixel format; -1 for audio and subtitles.
int32_t codecpar_pix_fmt(const AVCodecParameters* par);
// The format field for codec types that have a sample format; -1 for video and subtitles.
int32_t codecpar_sample_fmt(const AVCodecParameters* par);
void codecpar_set_pix_fmt(AVCodecParameters* par, int32_t format);
void codecpar_set_sample_fmt(AVCodecParameters* par, int32_t format);

// ---------------------------------------------------------------------------
// Pixel-format descriptors

int32_t pixdesc_bits_per_pixel(const AVPixFmtDescriptor* desc);
int32_t pixdesc_bytes_per_pixel(const AVPixFmtDescriptor* desc);
// 0 RGB (and paletted), 1 gray, 2 YUV, 3 full-range YUV (yuvj), 4 XYZ, 255 none.
uint8_t pixdesc_color_model(const AVPixFmtDescriptor* desc);
bool pixdesc_is_big_endian(const AVPixFmtDescriptor* desc);
bool pixdesc_is_paletted(const AVPixFmtDescriptor* desc);
bool pixdesc_is_hwaccel(const AVPixFmtDescriptor* desc);
bool pixdesc_is_planar(const AVPixFmtDescriptor* desc);
bool pixdesc_is_packed(const AVPixFmtDescriptor* desc);
bool pixdesc_is_rgb(const AVPixFmtDescriptor* desc);
bool pixdesc_has_alpha(const AVPixFmtDescriptor* desc);

// ---------------------------------------------------------------------------
// Channel layouts

// Same channel count and, when both are in native order, the same mask.
bool channel_layout_equal(const AVChannelLayout& a, const AVChannelLayout& b);
// FFmpeg's description ("5.1(side)"); empty when it has none.
std::string channel_layout_text(const AVChannelLayout& layout);
// The native mask; for a custom order the channels below 64; otherwise the
// usual mask for the channel count (0 for a count without one).
uint64_t channel_layout_mask(const AVChannelLayout& layout);

// ---------------------------------------------------------------------------
// Codecs

bool codec_is_text_subtitle(AVCodecID id);
// The index-th pixel format the codec lists; -1 when it lists none or the
// index is outside the list.
int32_t codec_supported_pix_fmt(const AVCodec* codec, int index);
// True when the codec lists the format or lists no formats.
bool codec_supports_pix_fmt(const AVCodec* codec, AVPixelFormat format);
bool codec_supports_frame_rate(const AVCodec* codec, AVRational rate);

// ---------------------------------------------------------------------------
// Other helpers

// The text in a new av_malloc block, with a zero byte after it when asked;
// null for an empty text without terminator or when allocation fails.
char* ffmpeg_utf8_dup(std::string_view text, bool with_terminator);
// NaN when a term of the chapter's time base is 0.
double chapter_start_seconds(const AVChapter* chapter);
double chapter_end_seconds(const AVChapter* chapter);

// Orders packets by decoding time: the sign of left.dts - right.dts.
struct TAVPacketDtsComparer {
  int Compare(const AVPacket* left, const AVPacket* right) const;
};

// The class of the context's log parent (the context stored at the class's
// parent offset), when it has one.
bool class_parent_context(const AVClass* cls, void* object, const AVClass*& parent_class);

}  // namespace qel
