// The picture stream: one picture's properties and its whole pixel block, raw
// or deflated with zlib, after a 21-byte header naming the form. Integers and
// doubles are little-endian; the body starts with "QPB3", a 120-byte fixed
// part, the optional HDR blocks and the pixel bytes.
#include <zlib.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "ffmpeg/ffmpeg_compat.h"
#include "os/iostream_classes.h"
#include "os/path_utils.h"
#include "picture/qelpicture_base.h"
#include "platform/file_system.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

namespace qel {

static_assert(std::endian::native == std::endian::little, "the picture stream is read and written as it lies");

namespace {

constexpr size_t kHeaderSize = 21;
constexpr char kRawHeader[] = "QELGRAPHICRAWHEADERV2";
constexpr char kZipHeader[] = "QELGRAPHICZIPHEADERV2";
constexpr char kMagic[] = "QPB3";
constexpr size_t kFixedSize = 120;
constexpr size_t kPrimariesSize = 48;
constexpr size_t kLuminanceSize = 16;
constexpr size_t kLightLevelSize = 8;
// Stored flags: bit 17 announces both the luminance and the light-level block.
constexpr int32_t kStoredHdrLevels = kPictFlagMasteringLuminance;
// Deflate never expands data by more than this factor: a compressed body
// announcing more pixel bytes than its remaining bytes can hold is refused
// before anything is allocated.
constexpr int64_t kMaxDeflateRatio = 1032;
constexpr size_t kChunk = 64 * 1024;

struct TAvFree {
  void operator()(uint8_t* p) const { av_free(p); }
};
using TAvBlock = std::unique_ptr<uint8_t, TAvFree>;

bool read_full(TStream& stream, void* buffer, size_t count) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const int64_t got = stream.Read(bytes + done, static_cast<int64_t>(count - done));
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

bool write_full(TStream& stream, const void* buffer, size_t count) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const int64_t put = stream.Write(bytes + done, static_cast<int64_t>(count - done));
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

// Where the body's bytes go: straight to the stream, or through deflate.
class TBodyWriter {
 public:
  TBodyWriter(TStream& out, bool compressed) : out_(out), compressed_(compressed) {
    if (compressed_) {
      out_buffer_.resize(kChunk);
      ok_ = started_ = deflateInit(&z_, Z_BEST_COMPRESSION) == Z_OK;
    }
  }
  ~TBodyWriter() {
    if (started_) deflateEnd(&z_);
  }
  TBodyWriter(const TBodyWriter&) = delete;
  TBodyWriter& operator=(const TBodyWriter&) = delete;

  bool ready() const { return ok_; }

  bool write(const void* bytes, size_t count) {
    if (!ok_) return false;
    if (!compressed_) return write_full(out_, bytes, count);
    z_.next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
    while (count > 0) {
      const uInt part = static_cast<uInt>(std::min<size_t>(count, 1u << 30));
      z_.avail_in = part;
      count -= part;
      while (z_.avail_in > 0)
        if (!pump()) return false;
    }
    return true;
  }

  // Ends the zlib stream and hands its last bytes to the stream.
  bool finish() {
    if (!ok_ || !compressed_) return ok_;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      z_.next_out = out_buffer_.data();
      z_.avail_out = static_cast<uInt>(out_buffer_.size());
      rc = deflate(&z_, Z_FINISH);
      if (rc != Z_OK && rc != Z_STREAM_END) return ok_ = false;
      if (!write_full(out_, out_buffer_.data(), out_buffer_.size() - z_.avail_out)) return ok_ = false;
    }
    return true;
  }

 private:
  bool pump() {
    z_.next_out = out_buffer_.data();
    z_.avail_out = static_cast<uInt>(out_buffer_.size());
    if (deflate(&z_, Z_NO_FLUSH) == Z_STREAM_ERROR) return ok_ = false;
    if (!write_full(out_, out_buffer_.data(), out_buffer_.size() - z_.avail_out)) return ok_ = false;
    return true;
  }

  TStream& out_;
  bool compressed_;
  bool ok_ = true;
  bool started_ = false;  // the zlib stream exists and must be ended
  z_stream z_{};
  std::vector<uint8_t> out_buffer_;
};

// Where the body's bytes come from: the stream itself, or inflate over it
// (which reads ahead of what it hands out).
class TBodyReader {
 public:
  TBodyReader(TStream& in, bool compressed) : in_(in), compressed_(compressed) {
    if (compressed_) {
      in_buffer_.resize(kChunk);
      ok_ = started_ = inflateInit(&z_) == Z_OK;
    }
  }
  ~TBodyReader() {
    if (started_) inflateEnd(&z_);
  }
  TBodyReader(const TBodyReader&) = delete;
  TBodyReader& operator=(const TBodyReader&) = delete;

  // After the last byte of a compressed body: the zlib stream must end there,
  // its checksum confirming what was read.
  bool at_end() {
    if (!compressed_) return true;
    uint8_t spare = 0;
    while (ok_ && !ended_) {
      if (z_.avail_in == 0) {
        const int64_t got = in_.Read(in_buffer_.data(), static_cast<int64_t>(in_buffer_.size()));
        if (got <= 0) return false;
        z_.next_in = in_buffer_.data();
        z_.avail_in = static_cast<uInt>(got);
      }
      z_.next_out = &spare;
      z_.avail_out = 1;
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (z_.avail_out == 0) return false;  // more data than the body holds
      if (rc == Z_STREAM_END) ended_ = true;
      else if (rc != Z_OK && rc != Z_BUF_ERROR) return ok_ = false;
    }
    return ok_;
  }

  bool read(void* bytes, size_t count) {
    if (!ok_) return false;
    if (!compressed_) return read_full(in_, bytes, count);
    z_.next_out = static_cast<Bytef*>(bytes);
    while (count > 0) {
      const uInt part = static_cast<uInt>(std::min<size_t>(count, 1u << 30));
      z_.avail_out = part;
      count -= part;
      while (z_.avail_out > 0) {
        if (ended_) return false;
        if (z_.avail_in == 0) {
          const int64_t got = in_.Read(in_buffer_.data(), static_cast<int64_t>(in_buffer_.size()));
          if (got <= 0) return false;
          z_.next_in = in_buffer_.data();
          z_.avail_in = static_cast<uInt>(got);
        }
        const int rc = inflate(&z_, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) ended_ = true;
        else if (rc != Z_OK) return ok_ = false;
      }
    }
    return true;
  }

 private:
  TStream& in_;
  bool compressed_;
  bool ok_ = true;
  bool started_ = false;  // the zlib stream exists and must be ended
  bool ended_ = false;
  z_stream z_{};
  std::vector<uint8_t> in_buffer_;
};

// Little-endian field packing of the fixed part and the HDR blocks.
class TFieldWriter {
 public:
  template <typename T>
  void put(T value) {
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes_.insert(bytes_.end(), raw, raw + sizeof(T));
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

class TFieldReader {
 public:
  explicit TFieldReader(const uint8_t* bytes) : at_(bytes) {}
  template <typename T>
  T get() {
    T value;
    std::memcpy(&value, at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }

 private:
  const uint8_t* at_;
};

// True when the planes of a w x h picture of that format lie inside a block of
// size bytes at those offsets (negative: absent) with those line sizes, and no
// plane the format lacks is there. Known software formats only: the reader
// checks a body with it before allocating, the writer refuses what the reader
// would refuse.
bool planes_inside(AVPixelFormat fmt, int32_t w, int32_t h, const int64_t offsets[4], const int32_t lines[4],
                   int64_t size) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
  if (!desc || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) return false;
  if (size <= 0 || size > kMaxPictureBufferSize) return false;
  if (av_image_check_size(static_cast<unsigned>(w), static_cast<unsigned>(h), 0, nullptr) < 0) return false;
  int row_bytes[4];
  if (av_image_fill_linesizes(row_bytes, fmt, w) < 0) return false;
  const int image_planes = av_pix_fmt_count_planes(fmt);
  const bool palette = (desc->flags & AV_PIX_FMT_FLAG_PAL) != 0;
  for (int i = 0; i < 4; ++i) {
    const int64_t offset = offsets[i];
    const int64_t line = lines[i];
    if (i < image_planes) {
      const int64_t rows = (i == 1 || i == 2) ? AV_CEIL_RSHIFT(h, desc->log2_chroma_h) : h;
      if (offset < 0 || line < row_bytes[i] || row_bytes[i] <= 0) return false;
      if (offset + (rows - 1) * line + row_bytes[i] > size) return false;
    } else if (palette && i == 1) {
      if (offset < 0 || line < 0 || offset + 1024 > size) return false;
      if (line > 0 && offset + (h - 1) * line + 4 > size) return false;
    } else if (offset >= 0 || line != 0) {
      return false;
    }
  }
  return true;
}

bool all_zero(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

}  // namespace

bool TQelPictureBase::SaveToStream(TStream* Stream, E_QelPictureBaseFormat aStorageFormat) const {
  if (!Stream || is_empty() || !buffer_base || buffer_size <= 0) return false;
  if (aStorageFormat != VGF_RAW && aStorageFormat != VGF_BZIP) return false;
  int64_t offsets[4];
  for (int i = 0; i < 4; ++i) offsets[i] = data[i] ? data[i] - buffer_base : -1;
  if (!planes_inside(pixel_format, width, height, offsets, linesize, buffer_size)) return false;

  // In memory the light level has a bit of its own; stored, bit 17 stands for
  // both blocks, written whole (zeros for an absent part).
  const bool hdr_levels = (flags & (kPictFlagMasteringLuminance | kPictFlagContentLightLevel)) != 0;
  int32_t stored_flags = flags & ~(kPictFlagMasteringLuminance | kPictFlagContentLightLevel);
  if (hdr_levels) stored_flags |= kStoredHdrLevels;

  TFieldWriter f;
  for (int i = 0; i < 4; ++i) f.put(static_cast<uint8_t>(kMagic[i]));
  f.put<int32_t>(width);
  f.put<int32_t>(height);
  f.put<int32_t>(main_alpha);
  f.put<int32_t>(blend_mode);
  f.put<int32_t>(alpha_blend_mode);
  f.put<int32_t>(ffcompat::pix_fmt_to_stored(pixel_format));
  f.put<double>(pixel_aspect_ratio);
  f.put<double>(timestamp);
  f.put<double>(duration);
  f.put<int32_t>(stored_flags);
  f.put<int32_t>(color_range);
  f.put<int32_t>(color_primaries);
  f.put<int32_t>(color_trc);
  f.put<int32_t>(colorspace);
  f.put<int32_t>(chroma_location);
  f.put<int32_t>(buffer_size);
  f.put<int32_t>(buffer_align);
  f.put<int32_t>(av_error);
  for (int64_t offset : offsets) f.put<int32_t>(static_cast<int32_t>(offset));
  for (int32_t line : linesize) f.put<int32_t>(line);
  if (f.bytes().size() != kFixedSize) return false;
  if (stored_flags & kPictFlagMasteringPrimaries) {
    for (double v : {primary_red_x, primary_red_y, primary_green_x, primary_green_y, primary_blue_x, primary_blue_y})
      f.put<double>(v);
  }
  if (hdr_levels) {
    const bool lum = has_mastering_luminance(), cll = has_content_light_level();
    f.put<double>(lum ? max_luminance : 0.0);
    f.put<double>(lum ? min_luminance : 0.0);
    f.put<uint32_t>(cll ? max_cll : 0);
    f.put<uint32_t>(cll ? max_fall : 0);
  }

  if (!write_full(*Stream, aStorageFormat == VGF_RAW ? kRawHeader : kZipHeader, kHeaderSize)) return false;
  TBodyWriter body(*Stream, aStorageFormat == VGF_BZIP);
  if (!body.ready()) return false;
  const bool written =
      body.write(f.bytes().data(), f.bytes().size()) && body.write(buffer_base, static_cast<size_t>(buffer_size));
  const bool finished = body.finish();
  return written && finished;
}

bool TQelPictureBase::LoadFromStream(TStream* Stream, E_QelPictureBaseFormat& aStorageFormat) {
  if (!Stream) return false;
  char header[kHeaderSize];
  if (!read_full(*Stream, header, kHeaderSize)) return false;
  free_data(true);

  E_QelPictureBaseFormat form;
  if (std::memcmp(header, kRawHeader, kHeaderSize) == 0) form = VGF_RAW;
  else if (std::memcmp(header, kZipHeader, kHeaderSize) == 0) form = VGF_BZIP;
  else return false;

  TBodyReader body(*Stream, form == VGF_BZIP);
  uint8_t fixed[kFixedSize];
  if (!body.read(fixed, kFixedSize) || std::memcmp(fixed, kMagic, 4) != 0) return false;
  TFieldReader r(fixed + 4);
  TQelPictureBase p = *this;
  p.width = r.get<int32_t>();
  p.height = r.get<int32_t>();
  p.main_alpha = r.get<int32_t>();
  p.blend_mode = static_cast<EBlendingMode>(r.get<int32_t>());
  p.alpha_blend_mode = static_cast<EAlphaBlendingMode>(r.get<int32_t>());
  p.pixel_format = ffcompat::pix_fmt_from_stored(r.get<int32_t>());
  p.pixel_aspect_ratio = r.get<double>();
  p.timestamp = r.get<double>();
  p.duration = r.get<double>();
  const int32_t stored_flags = r.get<int32_t>();
  p.color_range = r.get<int32_t>();
  p.color_primaries = r.get<int32_t>();
  p.color_trc = r.get<int32_t>();
  p.colorspace = r.get<int32_t>();
  p.chroma_location = r.get<int32_t>();
  p.buffer_size = r.get<int32_t>();
  p.buffer_align = r.get<int32_t>();
  p.av_error = r.get<int32_t>();
  int64_t offsets[4];
  for (int64_t& offset : offsets) offset = r.get<int32_t>();
  for (int32_t& line : p.linesize) line = r.get<int32_t>();

  p.flags = stored_flags & ~(kPictFlagMasteringLuminance | kPictFlagContentLightLevel);
  if (stored_flags & kPictFlagMasteringPrimaries) {
    uint8_t block[kPrimariesSize];
    if (!body.read(block, sizeof block)) return false;
    TFieldReader b(block);
    for (double* v : {&p.primary_red_x, &p.primary_red_y, &p.primary_green_x, &p.primary_green_y, &p.primary_blue_x,
                      &p.primary_blue_y})
      *v = b.get<double>();
  }
  if (stored_flags & kStoredHdrLevels) {
    // Both blocks are there; an all-zero one stands for an absent part.
    uint8_t block[kLuminanceSize + kLightLevelSize];
    if (!body.read(block, sizeof block)) return false;
    TFieldReader b(block);
    p.max_luminance = b.get<double>();
    p.min_luminance = b.get<double>();
    p.max_cll = b.get<uint32_t>();
    p.max_fall = b.get<uint32_t>();
    p.set_has_mastering_luminance(!all_zero(block, kLuminanceSize));
    p.set_has_content_light_level(!all_zero(block + kLuminanceSize, kLightLevelSize));
  }

  // Everything the pixel bytes will be trusted for is checked before the
  // block is allocated: the format, the size, every plane inside the block,
  // and enough bytes left in the stream to fill it.
  if (!planes_inside(p.pixel_format, p.width, p.height, offsets, p.linesize, p.buffer_size)) return false;
  const int64_t stream_size = Stream->GetSize();
  const int64_t position = Stream->GetPosition();
  if (stream_size >= 0 && position >= 0) {
    const int64_t left = stream_size - position;
    const int64_t most = form == VGF_RAW ? left : left * kMaxDeflateRatio + kChunk;
    if (p.buffer_size > most) return false;
  }

  TAvBlock block(static_cast<uint8_t*>(av_malloc(static_cast<size_t>(p.buffer_size))));
  if (!block || !body.read(block.get(), static_cast<size_t>(p.buffer_size)) || !body.at_end()) return false;
  p.buffer_base = block.release();
  p.own_buffer = true;
  for (int i = 0; i < 4; ++i) p.data[i] = offsets[i] >= 0 ? p.buffer_base + offsets[i] : nullptr;
  p.init_proxy = qelpicture_process_marker();
  *this = p;
  aStorageFormat = form;
  return true;
}

bool TQelPictureBase::IsQelPictureStream(TStream* Stream, E_QelPictureBaseFormat& aStorageFormat) {
  if (!Stream) return false;
  struct TPositionKeeper {
    TStream& stream;
    int64_t position;
    ~TPositionKeeper() { stream.Seek(position, TSeekOrigin::soBeginning); }
  } keeper{*Stream, Stream->GetPosition()};
  char header[kHeaderSize];
  if (!read_full(*Stream, header, kHeaderSize)) return false;
  if (std::memcmp(header, kRawHeader, kHeaderSize) == 0) {
    aStorageFormat = VGF_RAW;
    return true;
  }
  if (std::memcmp(header, kZipHeader, kHeaderSize) == 0) {
    aStorageFormat = VGF_BZIP;
    return true;
  }
  return false;
}

bool TQelPictureBase::SaveToFile(std::string_view file_path, E_QelPictureBaseFormat aStorageFormat) const {
  // A new file beside the target, renamed onto it only once it is complete:
  // the old file stays intact when the save fails, and no bytes of a longer
  // old file remain behind the new picture.
  const std::string target(file_path);
  std::string folder = path_extract_dir(target);
  if (folder.empty()) folder = ".";
  std::string temp;
  std::unique_ptr<TQELCachedFileStream> stream;
  for (int attempt = 0; attempt < 16 && !stream; ++attempt) {
    std::string suffix;
    random_name(suffix, 8);
    temp = path_combine(folder, "." + path_extract_name(target) + "." + suffix + ".part");
    stream = std::make_unique<TQELCachedFileStream>(temp, EFileAccess::rw_access, EFileShareMode::share_deny,
                                                    EFileOpenMode::fom_create_new,
                                                    EFileFlagSet{EFileFlags::flag_force_directories}, 32678);
    if (!stream->opened()) stream.reset();
  }
  if (!stream) return false;
  bool saved = false;
  try {
    saved = SaveToStream(stream.get(), aStorageFormat);
    stream->FlushBuffer();
  } catch (...) {
    stream.reset();
    fs_remove_file(temp);
    throw;
  }
  stream.reset();
  if (saved && fs_rename(temp, target, true)) return true;
  fs_remove_file(temp);
  return false;
}

bool TQelPictureBase::LoadFromFile(std::string_view file_path) {
  std::unique_ptr<TQelFileStream> stream;
  if (!open_file_stream(file_path, stream, 1, true)) return false;
  E_QelPictureBaseFormat form = VGF_RAW;
  return LoadFromStream(stream.get(), form);
}

}  // namespace qel
