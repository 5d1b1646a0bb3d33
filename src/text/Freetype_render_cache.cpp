// "font.cache": a 36-byte head (magic, format version 80, FreeType version,
// body size) and the body as one zlib stream. All integers little-endian;
// texts are a 32-bit count of UTF-16 units and the units.
#include <cstring>

#include <zlib.h>

#include "core/utf_convert.h"
#include "os/path_utils.h"
#include "text/Freetype_render.h"

namespace qel {
namespace {

constexpr char kMagic[16] = {'*', 'Q', 'E', 'L', ' ', 'F', 'O', 'N', 'T', ' ', 'C', 'A', 'C', 'H', 'E', '*'};
constexpr uint32_t kFormatVersion = 80;
constexpr uint32_t kHeadSize = 36;
constexpr uint32_t kFileTag = 64, kFaceTag = 48, kGlyphTag = 32, kNameTag = 16;
// Smallest records, for checking counts against the bytes left.
constexpr size_t kMinFileRecord = 4 + 4 + 4;
constexpr size_t kMinFaceRecord = 4 + 4 + 4 + 5 * 4 + 4;
constexpr size_t kMinNameRecord = 4 + 4 + 4 + 4;

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_text(std::vector<uint8_t>& out, const std::string& text) {
  const std::u16string units = utf8_to_utf16(text);
  put_u32(out, static_cast<uint32_t>(units.size()));
  for (char16_t u : units) {
    out.push_back(static_cast<uint8_t>(u));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
}

// A bounded little-endian reader over the body.
class BodyReader {
 public:
  explicit BodyReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t left() const { return bytes_.size() - pos_; }
  bool u32(uint32_t& v) {
    if (left() < 4) return false;
    v = static_cast<uint32_t>(bytes_[pos_]) | static_cast<uint32_t>(bytes_[pos_ + 1]) << 8 |
        static_cast<uint32_t>(bytes_[pos_ + 2]) << 16 | static_cast<uint32_t>(bytes_[pos_ + 3]) << 24;
    pos_ += 4;
    return true;
  }
  bool i32(int32_t& v) {
    uint32_t u = 0;
    if (!u32(u)) return false;
    v = static_cast<int32_t>(u);
    return true;
  }
  bool tag(uint32_t expected) {
    uint32_t v = 0;
    return u32(v) && v == expected;
  }
  // A count of records each at least min_size bytes long.
  bool count(uint32_t& n, size_t min_size) { return u32(n) && n <= left() / min_size; }
  bool text(std::string& out) {
    uint32_t n = 0;
    if (!count(n, 2)) return false;
    std::u16string units(n, u'\0');
    for (uint32_t i = 0; i < n; ++i) units[i] = static_cast<char16_t>(bytes_[pos_ + 2 * i] | bytes_[pos_ + 2 * i + 1] << 8);
    pos_ += size_t{n} * 2;
    out = utf16_to_utf8(units);
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

bool read_face(BodyReader& r, TFace_MetaInfo& face) {
  uint32_t ranges = 0, names = 0;
  if (!r.tag(kFaceTag) || !r.i32(face.index) || !r.u32(face.style_flags)) return false;
  TGlyph_map& map = face.glyph_map;
  if (!r.tag(kGlyphTag) || !r.i32(map.Fnum_Glyphs) || !r.u32(map.Fmin_Code) || !r.u32(map.Fmax_code) ||
      !r.count(ranges, 8))
    return false;
  map.ranges.resize(ranges);
  for (auto& range : map.ranges)
    if (!r.u32(range.first) || !r.u32(range.last)) return false;
  if (!r.count(names, kMinNameRecord)) return false;
  face.names.reserve(names);
  for (uint32_t i = 0; i < names; ++i) {
    auto name = std::make_unique<TFont_MetaInfo>();
    name->owner = &face;
    if (!r.tag(kNameTag) || !r.i32(name->name_id) || !r.i32(name->lcid) || !r.text(name->value)) return false;
    face.names.push_back(std::move(name));
  }
  return true;
}

std::unique_ptr<TFontFile_MetaInfo> read_file_record(BodyReader& r) {
  std::string font_file;
  uint32_t faces = 0;
  if (!r.tag(kFileTag) || !r.text(font_file) || !r.count(faces, kMinFaceRecord)) return nullptr;
  auto file = std::make_unique<TFontFile_MetaInfo>(std::move(font_file));
  for (uint32_t i = 0; i < faces; ++i) {
    auto face = std::make_unique<TFace_MetaInfo>(file.get());
    if (!read_face(r, *face)) return nullptr;
    file->adopt_face(std::move(face));
  }
  return file;
}

// Inflates the whole stream, refusing output beyond limit; the output grows
// with what the stream really holds, not with what the head claims.
bool inflate_body(std::span<const uint8_t> in, size_t limit, std::vector<uint8_t>& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    const size_t have = out.size();
    const size_t room = std::min<size_t>(64 * 1024, limit + 1 - have);
    if (room == 0) break;
    out.resize(have + room);
    z.next_out = out.data() + have;
    z.avail_out = static_cast<uInt>(room);
    rc = inflate(&z, Z_NO_FLUSH);
    out.resize(have + room - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // truncated stream
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END && out.size() <= limit;
}

}  // namespace

bool TFont_Cache::write_stream(std::vector<uint8_t>& bytes) const {
  std::vector<uint8_t> body;
  {
    std::shared_lock guard(FLock);
    put_u32(body, static_cast<uint32_t>(FEntries.size()));
    for (const auto& file : FEntries) {
      put_u32(body, kFileTag);
      put_text(body, file->font_file());
      put_u32(body, static_cast<uint32_t>(file->faces().size()));
      for (const auto& face : file->faces()) {
        put_u32(body, kFaceTag);
        put_u32(body, static_cast<uint32_t>(face->index));
        put_u32(body, face->style_flags);
        const TGlyph_map& map = face->glyph_map;
        put_u32(body, kGlyphTag);
        put_u32(body, static_cast<uint32_t>(map.Fnum_Glyphs));
        put_u32(body, map.Fmin_Code);
        put_u32(body, map.Fmax_code);
        put_u32(body, static_cast<uint32_t>(map.ranges.size()));
        for (const auto& range : map.ranges) {
          put_u32(body, range.first);
          put_u32(body, range.last);
        }
        put_u32(body, static_cast<uint32_t>(face->names.size()));
        for (const auto& name : face->names) {
          put_u32(body, kNameTag);
          put_u32(body, static_cast<uint32_t>(name->name_id));
          put_u32(body, static_cast<uint32_t>(name->lcid));
          put_text(body, name->value);
        }
      }
    }
  }
  if (body.size() > kFontCacheMaxBody) return false;
  uLongf packed_size = compressBound(static_cast<uLong>(body.size()));
  std::vector<uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, body.data(), static_cast<uLong>(body.size()), Z_DEFAULT_COMPRESSION) !=
      Z_OK)
    return false;
  bytes.assign(kMagic, kMagic + sizeof kMagic);
  put_u32(bytes, kFormatVersion);
  put_u32(bytes, static_cast<uint32_t>(Fftlib_version_major));
  put_u32(bytes, static_cast<uint32_t>(Fftlib_version_minor));
  put_u32(bytes, static_cast<uint32_t>(Fftlib_version_patch));
  put_u32(bytes, static_cast<uint32_t>(body.size()));
  bytes.insert(bytes.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed_size));
  return true;
}

bool TFont_Cache::read_stream(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeadSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
  BodyReader head(bytes.subspan(sizeof kMagic, kHeadSize - sizeof kMagic));
  uint32_t version = 0, major = 0, minor = 0, patch = 0, body_size = 0;
  head.u32(version);
  head.u32(major);
  head.u32(minor);
  head.u32(patch);
  head.u32(body_size);
  if (static_cast<int32_t>(major) != Fftlib_version_major || static_cast<int32_t>(minor) != Fftlib_version_minor ||
      static_cast<int32_t>(patch) != Fftlib_version_patch || version != kFormatVersion)
    return false;
  if (body_size > kFontCacheMaxBody) return false;
  std::vector<uint8_t> body;
  if (!inflate_body(bytes.subspan(kHeadSize), body_size, body) || body.size() != body_size) return false;

  BodyReader r(body);
  uint32_t files = 0;
  if (!r.count(files, kMinFileRecord)) return false;
  for (uint32_t i = 0; i < files; ++i) {
    std::unique_ptr<TFontFile_MetaInfo> file = read_file_record(r);
    if (!file) return false;
    if (!file_exists(file->font_file())) continue;
    std::unique_lock guard(FLock);
    insert_locked(std::move(file));
  }
  return true;
}

}  // namespace qel
