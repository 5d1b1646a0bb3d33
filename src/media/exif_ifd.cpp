#include "media/exif_ifd.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/utils_bitstream.h"
#include "media/U_XmpData.h"

namespace qel {

namespace {

constexpr uint16_t kExifIfdPointer = 0x8769;
constexpr uint16_t kGpsIfdPointer = 0x8825;
constexpr uint16_t kInteropIfdPointer = 0xA005;
// A file holds far fewer; this bounds the work on a damaged directory.
constexpr uint32_t kMaxEntriesPerIfd = 4096;

struct Reader {
  std::span<const uint8_t> b;
  bool big = false;
  uint32_t u16(size_t at) const {
    return big ? uint32_t{b[at]} << 8 | b[at + 1] : uint32_t{b[at + 1]} << 8 | b[at];
  }
  uint32_t u32(size_t at) const {
    return big ? (uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3])
               : (uint32_t{b[at + 3]} << 24 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 1]} << 8 | b[at]);
  }
};

// The value bytes turned little-endian, unit by unit.
std::vector<uint8_t> to_little_endian(const uint8_t* p, uint16_t type, uint32_t count, bool big) {
  const uint32_t size = tiff_type_size(type);
  std::vector<uint8_t> v(p, p + size_t{size} * count);
  if (!big) return v;
  // Rationals are two 32-bit units, doubles one 64-bit unit.
  const uint32_t unit = (type == kTiffRational || type == kTiffSRational) ? 4 : size;
  if (unit > 1)
    for (size_t i = 0; i + unit <= v.size(); i += unit) std::reverse(v.begin() + i, v.begin() + i + unit);
  return v;
}

bool in_exif_ifd(uint16_t id) {
  switch (id) {
    case 0x829A: case 0x829D: case 0x8822: case 0x8824: case 0x8827: case 0x8828:
    case 0x8830: case 0x8831: case 0x8832: case 0x8833: case 0x8834: case 0x8835:
      return true;
    default:
      return (id >= 0x9000 && id < 0xA000) || (id >= 0xA000 && id < 0xB000 && id != kInteropIfdPointer);
  }
}

bool is_layout_tag(uint16_t id) {
  switch (id) {
    case 254: case 255: case 256: case 257: case 258: case 259: case 262: case 273: case 277: case 278:
    case 279: case 284: case 338: case 513: case 514: case kExifIfdPointer: case kGpsIfdPointer:
    case kInteropIfdPointer:
      return true;
    default:
      return false;
  }
}

void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TExifProperty make_prop(uint16_t id, uint16_t type, std::vector<uint32_t> values) {
  TExifProperty p;
  p.id = id;
  p.type = type;
  p.count = static_cast<uint32_t>(type == kTiffRational ? values.size() / 2 : values.size());
  for (uint32_t v : values) {
    if (type == kTiffShort)
      append_u16_le(p.value, static_cast<uint16_t>(v));
    else
      append_u32_le(p.value, v);
  }
  return p;
}

// Directory size in bytes: count, entries, next offset, then the values that
// do not fit in an entry (each kept at an even offset).
size_t ifd_size(const std::vector<TExifProperty>& props) {
  size_t size = 2 + 12 * props.size() + 4;
  for (const auto& p : props)
    if (p.value.size() > 4) size += (p.value.size() + 1) & ~size_t{1};
  return size;
}

// Writes a directory at out.size(); returns the offsets (in out) of each
// entry's value field, by index.
std::vector<size_t> write_ifd(std::vector<uint8_t>& out, const std::vector<TExifProperty>& props) {
  const size_t start = out.size();
  std::vector<size_t> value_fields;
  append_u16_le(out, static_cast<uint32_t>(props.size()));
  size_t data_at = start + 2 + 12 * props.size() + 4;
  for (const auto& p : props) {
    append_u16_le(out, p.id);
    append_u16_le(out, p.type);
    append_u32_le(out, p.count);
    value_fields.push_back(out.size());
    if (p.value.size() <= 4) {
      std::vector<uint8_t> v = p.value;
      v.resize(4, 0);
      out.insert(out.end(), v.begin(), v.end());
    } else {
      append_u32_le(out, static_cast<uint32_t>(data_at));
      data_at += (p.value.size() + 1) & ~size_t{1};
    }
  }
  append_u32_le(out, 0);
  for (const auto& p : props) {
    if (p.value.size() <= 4) continue;
    out.insert(out.end(), p.value.begin(), p.value.end());
    if (p.value.size() & 1) out.push_back(0);
  }
  return value_fields;
}

}  // namespace

uint32_t tiff_type_size(uint16_t type) {
  switch (type) {
    case kTiffByte: case kTiffAscii: case kTiffSByte: case kTiffUndefined: return 1;
    case kTiffShort: case kTiffSShort: return 2;
    case kTiffLong: case kTiffSLong: case kTiffFloat: return 4;
    case kTiffRational: case kTiffSRational: case kTiffDouble: return 8;
    default: return 0;
  }
}

bool exif_read_properties(std::span<const uint8_t> tiff, std::vector<TExifProperty>& out) {
  if (tiff.size() < 8) return false;
  Reader r{tiff};
  if (tiff[0] == 'M' && tiff[1] == 'M')
    r.big = true;
  else if (!(tiff[0] == 'I' && tiff[1] == 'I'))
    return false;
  if (r.u16(2) != 42) return false;
  std::vector<uint32_t> pending{r.u32(4)};
  std::set<uint32_t> visited;
  while (!pending.empty()) {
    const uint32_t at = pending.front();
    pending.erase(pending.begin());
    // Each directory is read once, so a loop of pointers ends.
    if (!visited.insert(at).second) continue;
    if (size_t{at} + 2 > tiff.size()) continue;
    const uint32_t count = r.u16(at);
    if (count > kMaxEntriesPerIfd || size_t{at} + 2 + size_t{count} * 12 > tiff.size()) continue;
    for (uint32_t i = 0; i < count; ++i) {
      const size_t e = size_t{at} + 2 + size_t{i} * 12;
      const uint16_t id = static_cast<uint16_t>(r.u16(e));
      const uint16_t type = static_cast<uint16_t>(r.u16(e + 2));
      const uint32_t n = r.u32(e + 4);
      const uint32_t size = tiff_type_size(type);
      if (size == 0) continue;
      const uint64_t bytes = uint64_t{size} * n;
      size_t value_at = e + 8;
      if (bytes > 4) {
        value_at = r.u32(e + 8);
        if (value_at > tiff.size() || bytes > tiff.size() - value_at) continue;
      }
      if (id == kExifIfdPointer || id == kGpsIfdPointer) {
        if ((type == kTiffLong || type == 13) && n == 1) pending.push_back(r.u32(e + 8));
        continue;
      }
      if (id == kInteropIfdPointer) continue;
      TExifProperty p;
      p.id = id;
      p.type = type;
      p.count = n;
      p.value = to_little_endian(tiff.data() + value_at, type, n, r.big);
      out.push_back(std::move(p));
    }
  }
  return true;
}

bool exif_read_jpeg(TStream& stream, std::vector<TExifProperty>& out) {
  int64_t pos = 0;
  int64_t len = 0;
  if (!find_jpeg_segment(stream, kJpegAPP1, std::string_view("Exif\0\0", 6), pos, len) || len < 8) return false;
  std::vector<uint8_t> tiff(static_cast<size_t>(len - 8));
  stream.SetPosition(pos + 8);
  if (stream.Read(tiff.data(), static_cast<int64_t>(tiff.size())) != static_cast<int64_t>(tiff.size())) return false;
  return exif_read_properties(tiff, out);
}

std::vector<uint8_t> exif_build_tiff(const std::vector<TExifProperty>& props, const TTiffImage* image) {
  std::map<uint16_t, TExifProperty> ifd0;
  std::map<uint16_t, TExifProperty> exif;
  std::map<uint16_t, TExifProperty> gps;
  for (const auto& p : props) {
    if (is_layout_tag(p.id) || tiff_type_size(p.type) == 0) continue;
    if (p.value.size() != size_t{tiff_type_size(p.type)} * p.count) continue;
    auto& target = p.id < 32 ? gps : in_exif_ifd(p.id) ? exif : ifd0;
    target[p.id] = p;
  }
  const uint32_t image_bytes =
      image ? static_cast<uint32_t>(uint64_t{static_cast<uint32_t>(image->width)} * static_cast<uint32_t>(image->height) * 4)
            : 0;
  if (image) {
    ifd0[256] = make_prop(256, kTiffLong, {static_cast<uint32_t>(image->width)});
    ifd0[257] = make_prop(257, kTiffLong, {static_cast<uint32_t>(image->height)});
    ifd0[258] = make_prop(258, kTiffShort, {8, 8, 8, 8});
    ifd0[259] = make_prop(259, kTiffShort, {1});
    ifd0[262] = make_prop(262, kTiffShort, {2});
    ifd0[273] = make_prop(273, kTiffLong, {0});  // patched below
    ifd0[277] = make_prop(277, kTiffShort, {4});
    ifd0[278] = make_prop(278, kTiffLong, {static_cast<uint32_t>(image->height)});
    ifd0[279] = make_prop(279, kTiffLong, {image_bytes});
    ifd0[284] = make_prop(284, kTiffShort, {1});
    ifd0[338] = make_prop(338, kTiffShort, {2});  // unassociated alpha
  }
  if (!exif.empty()) ifd0[kExifIfdPointer] = make_prop(kExifIfdPointer, kTiffLong, {0});
  if (!gps.empty()) ifd0[kGpsIfdPointer] = make_prop(kGpsIfdPointer, kTiffLong, {0});
  const auto as_list = [](const std::map<uint16_t, TExifProperty>& m) {
    std::vector<TExifProperty> v;
    for (const auto& [id, p] : m) v.push_back(p);
    return v;
  };
  const auto l0 = as_list(ifd0);
  const auto le = as_list(exif);
  const auto lg = as_list(gps);
  const size_t exif_at = 8 + ifd_size(l0);
  const size_t gps_at = exif_at + (le.empty() ? 0 : ifd_size(le));
  const size_t image_at = gps_at + (lg.empty() ? 0 : ifd_size(lg));
  std::vector<uint8_t> out{'I', 'I'};
  append_u16_le(out, 42);
  append_u32_le(out, 8);
  const auto fields = write_ifd(out, l0);
  for (size_t i = 0; i < l0.size(); ++i) {
    if (l0[i].id == kExifIfdPointer) set32(out, fields[i], static_cast<uint32_t>(exif_at));
    if (l0[i].id == kGpsIfdPointer) set32(out, fields[i], static_cast<uint32_t>(gps_at));
    if (l0[i].id == 273) set32(out, fields[i], static_cast<uint32_t>(image_at));
  }
  if (!le.empty()) write_ifd(out, le);
  if (!lg.empty()) write_ifd(out, lg);
  if (image) out.insert(out.end(), image->rgba, image->rgba + image_bytes);
  return out;
}

}  // namespace qel
