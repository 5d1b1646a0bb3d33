#include "media/QELGDIPLoader.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>

#include <jpeglib.h>
#include <png.h>

#include "ffmpeg/ffmpeg_packets.h"
#include "ffmpeg/ffmpeg_stream_io.h"
#include "log/log_interfaces.h"
#include "media/QELMetaStream.h"
#include "media/U_XmpData.h"
#include "media/exif_ifd.h"
#include "os/file_copy.h"
#include "os/iostream_classes.h"
#include "os/path_utils.h"
#include "platform/win_errors.h"
#include "text/color_quantizer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qel {

namespace {

// The largest picture decoded: 2^27 pixels (512 MiB of BGRA, more than a
// 100-megapixel photo); a header that announces more is refused before
// anything is allocated.
constexpr int64_t kMaxPixels = int64_t{1} << 27;
constexpr float kNoDpi = -1.0f;

uint32_t le32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

bool size_acceptable(int64_t w, int64_t h) { return w > 0 && h > 0 && w * h <= kMaxPixels && w < 65536 * 4; }

std::vector<uint8_t> read_stream(TStream& stream) {
  stream.SetPosition(0);
  const int64_t size = stream.GetSize();
  std::vector<uint8_t> bytes;
  if (size <= 0) return bytes;
  bytes.resize(static_cast<size_t>(size));
  const int64_t got = stream.Read(bytes.data(), size);
  bytes.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  return bytes;
}

bool read_file(const std::string& file_name, std::vector<uint8_t>& bytes) {
  std::unique_ptr<TQelFileStream> stream;
  if (!open_file_stream(file_name, stream, 1, false)) return false;
  bytes = read_stream(*stream);
  return !bytes.empty();
}

// --- JPEG (libjpeg-turbo) ---------------------------------------------------

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void jpeg_fail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
void jpeg_quiet(j_common_ptr) {}

// Decodes into bitmap (BGRA, alpha 255); only the size with size_only. No C++
// object with a destructor lives in this frame across the jump.
bool decode_jpeg(const std::vector<uint8_t>& bytes, TBitmap32* bitmap, int32_t& width, int32_t& height,
                 bool size_only) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.output_message = jpeg_quiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  width = static_cast<int32_t>(cinfo.image_width);
  height = static_cast<int32_t>(cinfo.image_height);
  if (size_only || !size_acceptable(width, height)) {
    jpeg_destroy_decompress(&cinfo);
    return size_only && width > 0 && height > 0;
  }
  cinfo.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&cinfo);
  bitmap->set_size(static_cast<int32_t>(cinfo.output_width), static_cast<int32_t>(cinfo.output_height));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = bitmap->scan_line(static_cast<int32_t>(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// --- PNG (libpng's simplified interface) ------------------------------------

bool decode_png(const std::vector<uint8_t>& bytes, TBitmap32* bitmap, int32_t& width, int32_t& height,
                bool size_only) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
  width = static_cast<int32_t>(image.width);
  height = static_cast<int32_t>(image.height);
  if (size_only || !size_acceptable(width, height)) {
    png_image_free(&image);
    return size_only;
  }
  image.format = PNG_FORMAT_BGRA;
  TBitmap32 decoded;
  decoded.set_size(width, height);
  if (!png_image_finish_read(&image, nullptr, decoded.bits.data(), width * 4, nullptr)) {
    png_image_free(&image);
    return false;
  }
  *bitmap = std::move(decoded);
  return true;
}

// --- BMP, GIF and ICO (FFmpeg) ----------------------------------------------

struct FormatCloser {
  void operator()(AVFormatContext* c) const { ffmpeg_close_input(c); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// An icon directory whose images all lie inside the file. FFmpeg's icon
// reader allocates each image at the size its entry states before reading it,
// so a lying entry would cost gigabytes.
bool icon_directory_sound(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 6 || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1 || bytes[3] != 0) return true;
  const size_t count = size_t{bytes[4]} | size_t{bytes[5]} << 8;
  if (6 + 16 * count > bytes.size()) return false;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = bytes.data() + 6 + 16 * i;
    const uint64_t size = le32(e + 8);
    const uint64_t offset = le32(e + 12);
    if (offset > bytes.size() || size > bytes.size() - offset) return false;
  }
  return true;
}

bool decode_ffmpeg(const std::vector<uint8_t>& bytes, TBitmap32* bitmap, int32_t& width, int32_t& height,
                   bool size_only) {
  if (!icon_directory_sound(bytes)) return false;
  AVFormatContext* raw = nullptr;
  auto source = std::make_unique<TMemoryStream>(bytes);
  if (ffmpeg_open_input(raw, "", nullptr, std::move(source), false, nullptr, nullptr, nullptr) < 0) return false;
  std::unique_ptr<AVFormatContext, FormatCloser> input(raw);
  // Only the still-picture demuxers this loader stands for.
  const std::string_view name = input->iformat ? input->iformat->name : "";
  if (name != "bmp_pipe" && name != "gif" && name != "ico") return false;
  const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return false;
  const AVCodecParameters* par = input->streams[index]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return false;
  std::unique_ptr<AVCodecContext, CodecCloser> decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), par) < 0) return false;
  decoder->thread_count = 1;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return false;
  TAVPacketOwner packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  bool got = false;
  while (!got && av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == index && avcodec_send_packet(decoder.get(), packet.get()) >= 0)
      got = avcodec_receive_frame(decoder.get(), frame.get()) >= 0;
    av_packet_unref(packet.get());
  }
  if (!got && avcodec_send_packet(decoder.get(), nullptr) >= 0)
    got = avcodec_receive_frame(decoder.get(), frame.get()) >= 0;
  if (!got || !size_acceptable(frame->width, frame->height)) return false;
  width = frame->width;
  height = frame->height;
  if (size_only) return true;
  TQelPictureBase view;
  view.init();
  const bool ok = view.MapFromAVFrame(frame.get()) && AssignToBitmap32(view, *bitmap);
  view.free_data(true);
  if (ok) {
    bitmap->master_alpha = 255;
    bitmap->draw_mode = EDrawMode::opaque;
  }
  return ok;
}

// Decodes by content: JPEG and PNG by their signatures, the rest by FFmpeg.
bool decode_picture(const std::vector<uint8_t>& bytes, TBitmap32* bitmap, int32_t& width, int32_t& height,
                    bool size_only) {
  width = 0;
  height = 0;
  if (bytes.size() < 8) return false;
  if (bytes[0] == 0xFF && bytes[1] == 0xD8) return decode_jpeg(bytes, bitmap, width, height, size_only);
  if (std::memcmp(bytes.data(), "\x89PNG\r\n\x1A\n", 8) == 0)
    return decode_png(bytes, bitmap, width, height, size_only);
  return decode_ffmpeg(bytes, bitmap, width, height, size_only);
}

// --- EXIF properties <-> tags ------------------------------------------------

// A property of a mapped type as a tag (false for other types).
bool tag_from_property(const TExifProperty& p, TExifTag& tag) {
  tag.TagId = p.id;
  tag.Length = static_cast<int32_t>(p.value.size());
  const uint8_t* v = p.value.data();
  switch (p.type) {
    case kTiffByte:
      tag.TagType = TExifTagType::ettByte;
      tag.Value = TDynByteArray(p.value);
      return true;
    case kTiffUndefined:
      tag.TagType = TExifTagType::ettUndefined;
      tag.Value = TDynByteArray(p.value);
      return true;
    case kTiffAscii: {
      tag.TagType = TExifTagType::ettASCII;
      std::string text(p.value.begin(), p.value.end());
      tag.Value = text.substr(0, text.find('\0'));
      return true;
    }
    case kTiffShort:
      tag.TagType = TExifTagType::ettShort;
      tag.Value = int64_t{p.value.size() >= 2 ? (v[0] | v[1] << 8) : 0};
      return true;
    case kTiffLong:
      tag.TagType = TExifTagType::ettLong;
      tag.Value = int64_t{p.value.size() >= 4 ? le32(v) : 0};
      return true;
    case kTiffSLong:
      tag.TagType = TExifTagType::ettSLong;
      tag.Value = int64_t{p.value.size() >= 4 ? static_cast<int32_t>(le32(v)) : 0};
      return true;
    case kTiffRational:
    case kTiffSRational: {
      tag.TagType = p.type == kTiffRational ? TExifTagType::ettRational : TExifTagType::ettSRational;
      TRational r;
      for (size_t i = 0; i + 4 <= p.value.size(); i += 4)
        r.push_back(p.type == kTiffRational ? int64_t{le32(v + i)} : int64_t{static_cast<int32_t>(le32(v + i))});
      tag.Value = std::move(r);
      return true;
    }
    default: return false;
  }
}

void put_le(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A tag as a property; false when it is not written (SLONG 0, no value).
bool property_from_tag(const TExifTag& tag, TExifProperty& p) {
  p.id = static_cast<uint16_t>(tag.TagId);
  p.value.clear();
  switch (tag.TagType) {
    case TExifTagType::ettByte:
    case TExifTagType::ettUndefined: {
      p.type = tag.TagType == TExifTagType::ettByte ? kTiffByte : kTiffUndefined;
      const auto* b = std::get_if<TDynByteArray>(&tag.Value);
      if (!b) return false;
      p.value.assign(b->begin(), b->begin() + std::min<size_t>(b->size(), static_cast<size_t>(std::max(tag.Length, 0))));
      break;
    }
    case TExifTagType::ettASCII: {
      p.type = kTiffAscii;
      const std::string text = tag.AsText();
      p.value.assign(text.begin(), text.end());
      p.value.push_back(0);
      break;
    }
    case TExifTagType::ettShort:
      p.type = kTiffShort;
      put_le(p.value, static_cast<uint32_t>(tag.AsInteger()) & 0xFFFF, 2);
      break;
    case TExifTagType::ettLong:
      p.type = kTiffLong;
      put_le(p.value, static_cast<uint32_t>(tag.AsInteger()), 4);
      break;
    case TExifTagType::ettSLong:
      if (tag.AsInteger() == 0) return false;
      p.type = kTiffSLong;
      put_le(p.value, static_cast<uint32_t>(tag.AsInteger()), 4);
      break;
    case TExifTagType::ettRational:
    case TExifTagType::ettSRational: {
      p.type = tag.TagType == TExifTagType::ettRational ? kTiffRational : kTiffSRational;
      const auto* r = std::get_if<TRational>(&tag.Value);
      if (!r || r->size() < 2) return false;
      for (size_t i = 0; i + 1 < r->size(); i += 2) {
        put_le(p.value, static_cast<uint32_t>((*r)[i]), 4);
        put_le(p.value, static_cast<uint32_t>((*r)[i + 1]), 4);
      }
      break;
    }
  }
  const uint32_t unit = tiff_type_size(p.type);
  p.count = static_cast<uint32_t>(p.value.size() / unit);
  return p.count > 0;
}

// A fraction with 32-bit terms close to x (continued fractions).
void to_fraction(double x, int64_t& num, int64_t& den) {
  if (!(x >= 0) || x > 4294967295.0) {
    num = 0;
    den = 1;
    return;
  }
  int64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;
  double v = x;
  for (int i = 0; i < 32; ++i) {
    const double a = std::floor(v);
    const int64_t ai = static_cast<int64_t>(a);
    const int64_t h2 = ai * h1 + h0;
    const int64_t k2 = ai * k1 + k0;
    if (h2 > 4294967295LL || k2 > 4294967295LL) break;
    h0 = h1;
    h1 = h2;
    k0 = k1;
    k1 = k2;
    if (std::fabs(static_cast<double>(h1) / static_cast<double>(k1) - x) < 1e-12 || v - a < 1e-12) break;
    v = 1.0 / (v - a);
  }
  num = h1;
  den = k1 ? k1 : 1;
}

TExifProperty short_property(uint16_t id, int32_t value) {
  TExifProperty p;
  p.id = id;
  p.type = kTiffShort;
  p.count = 1;
  put_le(p.value, static_cast<uint32_t>(value) & 0xFFFF, 2);
  return p;
}

void set_gps(TQELMetaData& m, int32_t ref_id, const std::string& ref, int32_t value_id,
             const std::array<double, 3>& value, std::map<uint16_t, TExifProperty>& items) {
  if (ref.size() == 1) {
    if (TExifTag* t = m.ExifList.GetTagById(ref_id)) {
      t->TagType = TExifTagType::ettASCII;
      t->Value = ref;
      t->Length = 2;
    } else {
      TExifTag tag;
      tag.TagId = ref_id;
      tag.TagType = TExifTagType::ettASCII;
      tag.Value = ref;
      TExifProperty p;
      if (property_from_tag(tag, p)) items[p.id] = p;
    }
  }
  if (value[0] == 0 && value[1] == 0 && value[2] == 0) return;
  TRational r;
  for (double d : value) {
    int64_t num = 0, den = 1;
    to_fraction(d, num, den);
    r.push_back(num);
    r.push_back(den);
  }
  if (TExifTag* t = m.ExifList.GetTagById(value_id)) {
    t->TagType = TExifTagType::ettRational;
    t->Length = 24;
    t->Value = r;
  } else {
    TExifTag tag;
    tag.TagId = value_id;
    tag.TagType = TExifTagType::ettRational;
    tag.Length = 24;
    tag.Value = r;
    TExifProperty p;
    if (property_from_tag(tag, p)) items[p.id] = p;
  }
}

void set_rating_tag(TQELMetaData& m, int32_t id, int32_t value, std::map<uint16_t, TExifProperty>& items) {
  TExifTag* t = m.ExifList.GetTagById(id);
  if (!t) {
    if (value >= 0) items[static_cast<uint16_t>(id)] = short_property(static_cast<uint16_t>(id), value);
  } else if (value < 0) {
    t->Remove();
  } else {
    t->TagType = TExifTagType::ettShort;
    t->Value = int64_t{value};
    t->Length = 2;
  }
}

// The properties a save writes for the metadata (updating its tag list as
// the saved file will show it); empty without EXIF.
std::vector<TExifProperty> exif_properties(TQELMetaData* m) {
  std::vector<TExifProperty> out;
  if (!m || !m->HasEXIF) return out;
  std::map<uint16_t, TExifProperty> items;
  TExifData& e = m->ExifData();
  if (TExifTag* t = m->ExifList.GetTagById(274)) t->Value = int64_t{e.Orientation};
  set_rating_tag(*m, 18246, e.Rating, items);
  set_rating_tag(*m, 18249, e.MsRating, items);
  if (m->GpsModified()) {
    set_gps(*m, 1, e.GpsLatitudeRef(), 2, e.GpsLatitude, items);
    set_gps(*m, 3, e.GpsLongitudeRef(), 4, e.GpsLongitude, items);
  }
  for (int32_t i = 0; i < m->ExifList.Count(); ++i) {
    const TExifTag& t = m->ExifList.Tags(i);
    if (t.TagId == 34675 || t.TagId == 20507) continue;
    TExifProperty p;
    if (property_from_tag(t, p)) items[p.id] = p;
  }
  for (auto& [id, p] : items) out.push_back(std::move(p));
  return out;
}

void write_result(TStream& stream, const std::vector<uint8_t>& bytes) {
  stream.SetPosition(0);
  stream.SetSize(0);
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

int32_t rounded_dpi(float dpi) { return static_cast<int32_t>(std::nearbyint(dpi)); }

bool bitmap_usable(const TBitmap32& b) {
  return !b.empty() && b.bits.size() >= static_cast<size_t>(b.width) * static_cast<size_t>(b.height);
}

// GIF through FFmpeg's encoder and muxer, the colours reduced by the octree
// quantiser.
bool encode_gif(const TBitmap32& bitmap, std::vector<uint8_t>& out) {
  TQelPictureBase view;
  view.init();
  if (!MapFromBitmap32(view, bitmap)) return false;
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_PAL8;
  frame->width = bitmap.width;
  frame->height = bitmap.height;
  frame->pts = 0;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
  TOctreeColorQuantizer quantizer;
  const bool quantized = quantizer.quantize(view, frame->data[1], frame->data[0], frame->linesize[0], 256);
  view.free_data(true);
  if (!quantized) return false;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_GIF);
  if (!codec) return false;
  std::unique_ptr<AVCodecContext, CodecCloser> encoder(avcodec_alloc_context3(codec));
  encoder->width = bitmap.width;
  encoder->height = bitmap.height;
  encoder->pix_fmt = AV_PIX_FMT_PAL8;
  encoder->time_base = AVRational{1, 25};
  if (avcodec_open2(encoder.get(), codec, nullptr) < 0) return false;
  TAVPacketOwner packet(av_packet_alloc());
  if (avcodec_send_frame(encoder.get(), frame.get()) < 0 || avcodec_send_frame(encoder.get(), nullptr) < 0 ||
      avcodec_receive_packet(encoder.get(), packet.get()) < 0)
    return false;
  AVFormatContext* raw = nullptr;
  if (avformat_alloc_output_context2(&raw, nullptr, "gif", nullptr) < 0 || !raw) return false;
  auto* target = new TMemoryStream();
  std::unique_ptr<TStream> owned(target);
  AVIOContext* io = avio_open_stream(owned, true, 4096);
  if (!io) {
    avformat_free_context(raw);
    return false;
  }
  raw->pb = io;
  bool ok = false;
  AVStream* st = avformat_new_stream(raw, nullptr);
  if (st && avcodec_parameters_from_context(st->codecpar, encoder.get()) >= 0) {
    st->time_base = encoder->time_base;
    packet->stream_index = 0;
    packet->pts = packet->dts = 0;
    packet->duration = 1;
    ok = avformat_write_header(raw, nullptr) >= 0 && av_write_frame(raw, packet.get()) >= 0 &&
         av_write_trailer(raw) >= 0;
    avio_flush(io);
  }
  if (ok) out = target->Bytes();
  avio_stream_close(raw->pb);
  avformat_free_context(raw);
  return ok;
}

bool encode_png(const TBitmap32& bitmap, std::vector<uint8_t>& out) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(bitmap.width);
  image.height = static_cast<png_uint_32>(bitmap.height);
  image.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(image, size, 0, bitmap.bits.data(), bitmap.width * 4, nullptr)) return false;
  out.resize(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, bitmap.bits.data(), bitmap.width * 4, nullptr))
    return false;
  out.resize(size);
  return true;
}

template <class Fn>
E_LOAD_RESULT guarded(const char* label, Fn fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    log_exception(e, label);
    return E_LOAD_RESULT::LOAD_ERROR;
  }
}

}  // namespace

bool TQELGDIPLoader::IsValidFormat(const std::string& file_name) {
  std::string ext = path_extract_ext(file_name);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".emf" || ext == ".gif" || ext == ".ico" || ext == ".jpg" || ext == ".jpe" || ext == ".jpeg" ||
         ext == ".bmp" || ext == ".png" || ext == ".wmf";
}

E_LOAD_RESULT TQELGDIPLoader::LoadFromValidFile(TBitmap32& bitmap, const std::string& file_name, E_LOAD_MODE mode) {
  return guarded("TQELGDIPLoader.LoadFromValidFile", [&] {
    std::unique_ptr<TQelFileStream> stream;
    if (!open_file_stream(file_name, stream, 1, false)) return E_LOAD_RESULT::LOAD_ERROR;
    TMemoryStream memory(read_stream(*stream));
    return LoadFromValidStream(bitmap, memory, mode);
  });
}

E_LOAD_RESULT TQELGDIPLoader::LoadFromValidStream(TBitmap32& bitmap, TStream& stream, E_LOAD_MODE) {
  return guarded("TQELGDIPLoader.LoadFromValidStream", [&] {
    const std::vector<uint8_t> bytes = read_stream(stream);
    TBitmap32 decoded;
    int32_t w = 0;
    int32_t h = 0;
    if (!decode_picture(bytes, &decoded, w, h, false) || decoded.empty()) return E_LOAD_RESULT::LOAD_ERROR;
    bitmap = std::move(decoded);
    return E_LOAD_RESULT::LOAD_SUCCESS;
  });
}

E_LOAD_RESULT TQELGDIPLoader::LoadThumbDBFile(TBitmap32& bitmap, const std::string& file_name) {
  return LoadFromValidFile(bitmap, file_name, E_LOAD_MODE::LM_EXCLUSIVE_THUMBNAIL);
}

bool TQELGDIPLoader::GetResolution(const std::string& file_name, int32_t& width, int32_t& height) {
  width = 0;
  height = 0;
  if (!IsValidFormat(file_name)) return false;
  std::vector<uint8_t> bytes;
  if (!read_file(file_name, bytes)) return false;
  if (!decode_picture(bytes, nullptr, width, height, true)) {
    width = 0;
    height = 0;
  }
  return width > 0 && height > 0;
}

E_LOAD_RESULT TQELGDIPLoader::LoadMetaData(TQELMetaData& meta_data, const std::string& file_name,
                                           TMetaDataType& pending) {
  TQELImageLoader::LoadMetaData(meta_data, file_name, pending);
  using K = TMetaDataKind;
  const bool want_exif = pending.has(K::mtExif) || pending.has(K::mtOrientation);
  if (!want_exif && !pending.has(K::mtImage)) return E_LOAD_RESULT::LOAD_ERROR;
  std::vector<uint8_t> bytes;
  if (!read_file(file_name, bytes)) return E_LOAD_RESULT::LOAD_ERROR;
  int32_t w = 0;
  int32_t h = 0;
  if (!decode_picture(bytes, nullptr, w, h, true)) return E_LOAD_RESULT::LOAD_ERROR;
  if (pending.has(K::mtImage)) {
    meta_data.ImageData().Width = w;
    meta_data.ImageData().Height = h;
    pending.exclude(K::mtImage);
  }
  if (!want_exif) return E_LOAD_RESULT::LOAD_ERROR;
  std::vector<TExifProperty> props;
  TMemoryStream memory(bytes);
  if (!exif_read_jpeg(memory, props) || props.empty()) return E_LOAD_RESULT::LOAD_ERROR;
  meta_data.HasEXIF = true;
  for (const auto& p : props) {
    TExifTag tag;
    if (!tag_from_property(p, tag)) continue;
    TExifTag& added = meta_data.ExifList.Add();
    added.Assign(tag);
    meta_data.FillExifData(added);
  }
  pending.exclude(K::mtExif);
  pending.exclude(K::mtOrientation);
  return E_LOAD_RESULT::LOAD_INCOMPLETE;
}

E_LOAD_RESULT TQELGDIPLoader::SaveToStream(const TBitmap32& bitmap, TQELMetaData* meta_data, TStream& stream) {
  return SaveToJpgStream(bitmap, meta_data, stream, 92, kNoDpi);
}

E_LOAD_RESULT TQELGDIPLoader::SaveToJpgStream(const TBitmap32& bitmap, TQELMetaData* meta_data, TStream& stream,
                                              int32_t quality, float dpi) {
  return guarded("TQELGDIPLoader.SaveToJpgStream", [&] {
    if (!bitmap_usable(bitmap)) return E_LOAD_RESULT::LOAD_ERROR;
    const bool with_dpi = dpi > kNoDpi;
    if (with_dpi && meta_data) {
      for (int32_t id : {282, 283}) {
        TExifTag* t = meta_data->ExifList.GetTagById(id);
        if (t && t->TagType == TExifTagType::ettRational) {
          t->Value = TRational{rounded_dpi(dpi), 1};
          t->Length = 8;
        }
      }
    }
    std::vector<uint8_t> jpeg;
    if (!EncodeJpegBGRA(bitmap.scan_line(0), bitmap.width * 4, bitmap.width, bitmap.height, quality,
                        with_dpi ? rounded_dpi(dpi) : 0, jpeg))
      return E_LOAD_RESULT::LOAD_ERROR;
    write_result(stream, jpeg);
    const std::vector<TExifProperty> props = exif_properties(meta_data);
    if (!props.empty()) {
      const std::vector<uint8_t> tiff = exif_build_tiff(props, nullptr);
      const std::string payload = std::string("Exif\0\0", 6) + std::string(tiff.begin(), tiff.end());
      int64_t pos = 0;
      int64_t len = 0;
      const int64_t at = find_jpeg_segment(stream, kJpegAPP0, {}, pos, len) ? pos + len : 2;
      if (!jpeg_insert_segment(stream, at, at, kJpegAPP1, payload)) return E_LOAD_RESULT::LOAD_ERROR;
    }
    if (meta_data) {
      if (meta_data->XmpData().HasXmp() && !meta_data->XmpData().AddJpgXmp(stream)) return E_LOAD_RESULT::LOAD_ERROR;
      if (meta_data->IptcData().HasIptc() && !meta_data->IptcData().AddJpegITPC(stream))
        return E_LOAD_RESULT::LOAD_ERROR;
      if (meta_data->IccProfile().HasIcc() && !meta_data->IccProfile().AddJpegICC(stream))
        return E_LOAD_RESULT::LOAD_ERROR;
    }
    return E_LOAD_RESULT::LOAD_SUCCESS;
  });
}

E_LOAD_RESULT TQELGDIPLoader::SaveToBmpStream(const TBitmap32& bitmap, TQELMetaData*, TStream& stream, float dpi) {
  return guarded("TQELGDIPLoader.SaveToBmpStream", [&] {
    // The BMP header holds the sizes in 32 bits.
    if (!bitmap_usable(bitmap) || bitmap.bits.size() > (uint64_t{1} << 30) - (uint64_t{1} << 20))
      return E_LOAD_RESULT::LOAD_ERROR;
    const int32_t ppm = dpi > kNoDpi ? static_cast<int32_t>(std::nearbyint(dpi / 0.0254)) : 0;
    std::vector<uint8_t> bmp;
    EncodeBmpBGRA(bitmap.scan_line(0), bitmap.width * 4, bitmap.width, bitmap.height, ppm, bmp);
    write_result(stream, bmp);
    return E_LOAD_RESULT::LOAD_SUCCESS;
  });
}

E_LOAD_RESULT TQELGDIPLoader::SaveToGifStream(const TBitmap32& bitmap, TQELMetaData*, TStream& stream) {
  return guarded("TQELGDIPLoader.SaveToGifStream", [&] {
    std::vector<uint8_t> gif;
    if (!bitmap_usable(bitmap) || !encode_gif(bitmap, gif)) return E_LOAD_RESULT::LOAD_ERROR;
    write_result(stream, gif);
    return E_LOAD_RESULT::LOAD_SUCCESS;
  });
}

E_LOAD_RESULT TQELGDIPLoader::SaveToPngStream(const TBitmap32& bitmap, TQELMetaData*, TStream& stream) {
  return guarded("TQELGDIPLoader.SaveToPngStream", [&] {
    std::vector<uint8_t> png;
    if (!bitmap_usable(bitmap) || !encode_png(bitmap, png)) return E_LOAD_RESULT::LOAD_ERROR;
    write_result(stream, png);
    return E_LOAD_RESULT::LOAD_SUCCESS;
  });
}

E_LOAD_RESULT TQELGDIPLoader::SaveToTiffStream(const TBitmap32& bitmap, TQELMetaData* meta_data, TStream& stream,
                                               float dpi) {
  return guarded("TQELGDIPLoader.SaveToTiffStream", [&] {
    // A classic TIFF addresses its data with 32-bit offsets.
    if (!bitmap_usable(bitmap) || bitmap.bits.size() > (uint64_t{1} << 30) - (uint64_t{1} << 20))
      return E_LOAD_RESULT::LOAD_ERROR;
    std::vector<TExifProperty> props = exif_properties(meta_data);
    if (dpi > kNoDpi) {
      int64_t num = 0, den = 1;
      to_fraction(dpi, num, den);
      for (uint16_t id : {uint16_t{282}, uint16_t{283}}) {
        std::erase_if(props, [id](const TExifProperty& p) { return p.id == id; });
        TExifProperty p;
        p.id = id;
        p.type = kTiffRational;
        p.count = 1;
        put_le(p.value, static_cast<uint32_t>(num), 4);
        put_le(p.value, static_cast<uint32_t>(den), 4);
        props.push_back(p);
      }
      std::erase_if(props, [](const TExifProperty& p) { return p.id == 296; });
      props.push_back(short_property(296, 2));  // inches
    }
    std::vector<uint8_t> rgba(bitmap.bits.size() * 4);
    const uint8_t* src = bitmap.scan_line(0);
    for (size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = src[i + 2];
      rgba[i + 1] = src[i + 1];
      rgba[i + 2] = src[i];
      rgba[i + 3] = src[i + 3];
    }
    const TTiffImage image{bitmap.width, bitmap.height, rgba.data()};
    write_result(stream, exif_build_tiff(props, &image));
    return E_LOAD_RESULT::LOAD_SUCCESS;
  });
}

namespace {

template <class Encode>
E_LOAD_RESULT save_file(const char* label, TQELMetaData* meta_data, const std::string& file_name, Encode encode) {
  try {
    set_last_error(ERROR_SUCCESS);
    TMemoryStream memory;
    const E_LOAD_RESULT result = encode(memory);
    if (result != E_LOAD_RESULT::LOAD_SUCCESS) return result;
    // Written whole under a temporary name: a failed save never leaves a
    // cut-off picture where a good one was.
    if (replace_file_exclusively(file_name, memory.Bytes()) != ERROR_SUCCESS) return E_LOAD_RESULT::LOAD_ERROR;
    if (meta_data) TQELMetaStream(file_name).update(*meta_data);
    return result;
  } catch (const std::exception& e) {
    log_exception(e, label);
    return E_LOAD_RESULT::LOAD_ERROR;
  }
}

}  // namespace

E_LOAD_RESULT TQELGDIPLoader::SaveToJpgFile(const TBitmap32& bitmap, TQELMetaData* meta_data,
                                            const std::string& file_name, int32_t quality, float dpi) {
  return save_file("TQELGDIPLoader.SaveToJpgFile", meta_data, file_name,
                   [&](TStream& s) { return SaveToJpgStream(bitmap, meta_data, s, quality, dpi); });
}

E_LOAD_RESULT TQELGDIPLoader::SaveToBmpFile(const TBitmap32& bitmap, TQELMetaData* meta_data,
                                            const std::string& file_name, float dpi) {
  return save_file("TQELGDIPLoader.SaveToBmpFile", meta_data, file_name,
                   [&](TStream& s) { return SaveToBmpStream(bitmap, meta_data, s, dpi); });
}

E_LOAD_RESULT TQELGDIPLoader::SaveToGifFile(const TBitmap32& bitmap, TQELMetaData* meta_data,
                                            const std::string& file_name) {
  return save_file("TQELGDIPLoader.SaveToGifFile", meta_data, file_name,
                   [&](TStream& s) { return SaveToGifStream(bitmap, meta_data, s); });
}

E_LOAD_RESULT TQELGDIPLoader::SaveToPngFile(const TBitmap32& bitmap, TQELMetaData* meta_data,
                                            const std::string& file_name) {
  return save_file("TQELGDIPLoader.SaveToPngFile", meta_data, file_name,
                   [&](TStream& s) { return SaveToPngStream(bitmap, meta_data, s); });
}

E_LOAD_RESULT TQELGDIPLoader::SaveToTiffFile(const TBitmap32& bitmap, TQELMetaData* meta_data,
                                             const std::string& file_name, float dpi) {
  return save_file("TQELGDIPLoader.SaveToTiffFile", meta_data, file_name,
                   [&](TStream& s) { return SaveToTiffStream(bitmap, meta_data, s, dpi); });
}

E_LOAD_RESULT TQELGDIPLoader::SaveThumbFile(const TBitmap32& bitmap, const std::string& file_name, int32_t quality) {
  if (!create_directory_path(path_extract_dir(file_name))) return E_LOAD_RESULT::LOAD_ERROR;
  TMemoryStream memory;
  const E_LOAD_RESULT result = SaveToJpgStream(bitmap, nullptr, memory, quality, kNoDpi);
  if (result == E_LOAD_RESULT::LOAD_SUCCESS) {
    const int64_t lock = LockFileByName(file_name);
    // An exclusive temporary name renamed into place: two writers of the same
    // thumbnail never leave a torn file, whichever rename comes last.
    replace_file_exclusively(file_name, memory.Bytes());
    UnlockFileByName(lock, file_name);
  }
  return result;
}

}  // namespace qel
