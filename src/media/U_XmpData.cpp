#include "media/U_XmpData.h"

#include <algorithm>
#include <cstring>

#include "media/U_QELMetaData.h"
#include "os/file_copy.h"
#include "os/iostream_classes.h"
#include "os/path_utils.h"
#include "platform/file_system.h"

namespace qel {

namespace {

// The XMP APP1 identifier: the XMP basic namespace and one NUL.
const std::string kXmpSignature = std::string(kXmpBasicNs) + std::string(1, '\0');
const std::string kExifSignature = std::string("Exif\0\0", 6);
const std::string kIptcSignature = std::string("Photoshop 3.0\0", 14);
const std::string kIptcResourceSignature = kIptcSignature + "8BIM\x04\x04";
const std::string kIccSignature = "ICC_PROFILE";
constexpr int64_t kCopyBufferBytes = 1048576;

bool read_byte(TStream& s, uint8_t& b) { return s.Read(&b, 1) == 1; }

bool read_be16(TStream& s, uint32_t& v) {
  uint8_t b[2];
  if (s.Read(b, 2) != 2) return false;
  v = (uint32_t{b[0]} << 8) | b[1];
  return true;
}

void put_be16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}

void put_be32(std::string& out, uint32_t v) {
  put_be16(out, v >> 16);
  put_be16(out, v & 0xFFFF);
}

// Copies count bytes (or up to the end, count < 0) from src's position into dst;
// returns the bytes moved.
int64_t copy_through_buffer(TStream& src, TStream& dst, int64_t count) {
  // 1 MiB at a time; a smaller copy needs no more than its own size.
  const int64_t left = std::max<int64_t>(src.GetSize() - src.GetPosition(), 0);
  const int64_t wanted = count < 0 ? left : std::min(count, left);
  std::vector<uint8_t> buffer(static_cast<size_t>(std::clamp<int64_t>(wanted, 1, kCopyBufferBytes)));
  int64_t moved = 0;
  while (count < 0 || moved < count) {
    const int64_t chunk = static_cast<int64_t>(buffer.size());
    const int64_t want = count < 0 ? chunk : std::min(chunk, count - moved);
    const int64_t got = src.Read(buffer.data(), want);
    if (got <= 0) break;
    dst.WriteBuffer(buffer.data(), got);
    moved += got;
  }
  return moved;
}

std::string read_text(TStream& s, int64_t count) {
  std::string out;
  if (count <= 0) return out;
  out.resize(static_cast<size_t>(count));
  const int64_t got = s.Read(out.data(), count);
  out.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  return out;
}

std::string upper_ext(const std::string& file_name) {
  std::string ext = path_extract_ext(file_name);
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext;
}

bool is_jpeg_name(const std::string& file_name) {
  const std::string ext = upper_ext(file_name);
  return ext == ".JPG" || ext == ".JPEG";
}

// Removes every "<?" + name instruction up to its ">"; the first one removed is
// returned in first (when given).
std::string strip_instructions(std::string text, std::string_view name, std::string* first) {
  const std::string open = "<?" + std::string(name);
  size_t at = 0;
  while ((at = text.find(open, at)) != std::string::npos) {
    const size_t close = text.find('>', at);
    const size_t end = close == std::string::npos ? text.size() : close + 1;
    if (first && first->empty()) *first = text.substr(at, end - at);
    text.erase(at, end - at);
  }
  return text;
}

std::string trim_controls(std::string_view text) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(b, e - b));
}

std::string local_name(std::string_view qualified) {
  const size_t colon = qualified.find(':');
  return std::string(colon == std::string_view::npos ? qualified : qualified.substr(colon + 1));
}

// The prefix a node declares for ns on itself, or nothing.
bool declared_prefix(const pugi::xml_node& node, std::string_view ns, std::string& prefix) {
  for (const pugi::xml_attribute a : node.attributes()) {
    const std::string_view name = a.name();
    if (name.starts_with("xmlns:") && ns == a.value()) {
      prefix = std::string(name.substr(6));
      return true;
    }
  }
  return false;
}

struct StringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

int32_t rating_value(const std::string& text) {
  const std::string t = trim_controls(text);
  if (t.empty()) return -1;
  char* end = nullptr;
  const long v = std::strtol(t.c_str(), &end, 10);
  if (end != t.c_str() + t.size() || v < INT32_MIN || v > INT32_MAX) return -1;
  return static_cast<int32_t>(v);
}

// The JPEG file's head, read through a stream that lets others read only.
std::unique_ptr<TQelFileStream> open_for_reading(const std::string& file_name) {
  std::unique_ptr<TQelFileStream> stream;
  if (!open_file_stream(file_name, stream, 1, true)) return nullptr;
  return stream;
}

}  // namespace

bool find_jpeg_segment(TStream& stream, uint8_t marker, std::string_view signature, int64_t& position,
                       int64_t& length) {
  stream.SetPosition(0);
  uint8_t soi[2];
  if (stream.Read(soi, 2) != 2 || soi[0] != 0xFF || soi[1] != 0xD8) return false;
  for (;;) {
    uint8_t b = 0;
    if (!read_byte(stream, b) || b != 0xFF) return false;
    do {
      if (!read_byte(stream, b)) return false;
    } while (b == 0xFF);
    const uint8_t m = b;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
    if (m == kJpegSOS && m != marker) return false;
    uint32_t len = 0;
    if (!read_be16(stream, len) || len < 2) return false;
    const int64_t length_at = stream.GetPosition() - 2;
    if (m == marker) {
      if (signature.empty()) {
        position = length_at;
        length = len;
        return true;
      }
      const std::string head = read_text(stream, std::min<int64_t>(signature.size(), len - 2));
      if (head == signature) {
        position = length_at;
        length = len;
        return true;
      }
    }
    if (m == kJpegSOS) return false;
    stream.SetPosition(length_at + len);
  }
}

bool jpeg_insert_segment(TStream& stream, int64_t insert_at, int64_t resume_at, uint8_t marker,
                         std::string_view payload) {
  // A length that does not fit the 16-bit field is refused, never cut.
  if (static_cast<int64_t>(payload.size()) > kJpegMaxSegmentPayload) return false;
  const int64_t size = stream.GetSize();
  if (insert_at < 0 || insert_at > size || resume_at < insert_at || resume_at > size) return false;
  TMemoryStream rebuilt;
  stream.SetPosition(0);
  if (copy_through_buffer(stream, rebuilt, insert_at) != insert_at) return false;
  std::string head;
  head.push_back(static_cast<char>(0xFF));
  head.push_back(static_cast<char>(marker));
  put_be16(head, static_cast<uint32_t>(payload.size() + 2));
  rebuilt.WriteBuffer(head.data(), static_cast<int64_t>(head.size()));
  rebuilt.WriteBuffer(payload.data(), static_cast<int64_t>(payload.size()));
  stream.SetPosition(resume_at);
  const bool complete = copy_through_buffer(stream, rebuilt, -1) == size - resume_at;
  stream.SetSize(0);
  stream.SetPosition(0);
  stream.WriteBuffer(rebuilt.Memory(), rebuilt.GetSize());
  return complete;
}

std::string exif_rating_block(int32_t rating, int32_t percent) {
  const auto low = [](int32_t v) { return static_cast<char>(v >= 0 && v < 255 ? v : 0); };
  std::string b;
  b.reserve(4210);
  b += "\xFF\xE1";
  put_be16(b, 4208);
  b += kExifSignature;
  b += "MM";
  put_be16(b, 42);
  put_be32(b, 8);
  put_be16(b, 4);
  const auto entry = [&](uint32_t tag, uint32_t type, uint32_t count, std::string value) {
    put_be16(b, tag);
    put_be16(b, type);
    put_be32(b, count);
    b += value;
  };
  entry(0x4746, 3, 1, std::string{'\0', low(rating), '\0', '\0'});
  entry(0x4749, 3, 1, std::string{'\0', low(percent), '\0', '\0'});
  std::string ptr;
  put_be32(ptr, 2122);
  entry(0x8769, 4, 1, ptr);
  std::string pad_at;
  put_be32(pad_at, 62);
  entry(0xEA1C, 7, 2060, pad_at);
  put_be32(b, 0);
  const std::string padding = std::string("\x1C\xEA\x00\x00\x00\x08", 6) + std::string(2054, '\0');
  b += padding;
  put_be16(b, 1);
  std::string pad_at2;
  put_be32(pad_at2, 2140);
  entry(0xEA1C, 7, 2060, pad_at2);
  put_be32(b, 0);
  b += padding;
  return b;
}

// ---------------------------------------------------------------------------

TXmpData::TXmpData(TQELMetaData* owner) : FOwner(owner) {}
TXmpData::~TXmpData() = default;

void TXmpData::Clear() {
  FXml.reset();
  FExternal = false;
  FRdfNode = pugi::xml_node();
  FRdfTag.clear();
  FMsPhotoRating = -1;
  FXmpRating = -1;
}

void TXmpData::Assign(const TXmpData& source) {
  if (&source == this) return;
  FOwner = source.FOwner;
  FXml.reset(source.FXml);
  FRdfTag = source.FRdfTag;
  FMsPhotoRating = source.FMsPhotoRating;
  FXmpRating = source.FXmpRating;
  find_rdf();
}

void TXmpData::find_rdf() {
  FRdfNode = pugi::xml_node();
  for (pugi::xml_node child : FXml.document_element().children()) {
    if (child.type() == pugi::node_element && local_name(child.name()) == "RDF") {
      FRdfNode = child;
      const std::string name = child.name();
      const size_t colon = name.find(':');
      FRdfTag = colon == std::string::npos ? std::string() : name.substr(0, colon);
      return;
    }
  }
}

pugi::xml_node TXmpData::find_description(std::string_view ns, std::string_view name, std::string* prefix) const {
  if (!FRdfNode) return {};
  for (pugi::xml_node d : FRdfNode.children()) {
    if (d.type() != pugi::node_element) continue;
    std::string p;
    if (!declared_prefix(d, ns, p)) continue;
    const std::string qualified = p + ":" + std::string(name);
    if (d.child(qualified.c_str())) {
      if (prefix) *prefix = p;
      return d;
    }
  }
  return {};
}

std::string TXmpData::GetProperty(std::string_view ns, std::string_view name) const {
  std::string p;
  const pugi::xml_node d = find_description(ns, name, &p);
  if (!d) return {};
  return d.child((p + ":" + std::string(name)).c_str()).text().get();
}

bool TXmpData::SetProperty(std::string_view ns, std::string_view prefix, std::string_view name,
                           std::string_view value, bool create) {
  const std::string v(value);
  if (!HasXmp()) {
    const std::string skeleton = "<xmp:xmpmeta xmlns:xmp=\"adobe:ns:meta/\">\n\t<rdf:RDF xmlns:rdf=\"" +
                                 std::string(kRdfNs) + "\">\n\t</rdf:RDF>\n</xmp:xmpmeta>";
    FXml.load_string(skeleton.c_str());
    find_rdf();
  }
  std::string p;
  if (pugi::xml_node d = find_description(ns, name, &p)) {
    d.child((p + ":" + std::string(name)).c_str()).text().set(v.c_str());
    return true;
  }
  if (!create || !FRdfNode) return false;
  pugi::xml_node d = FRdfNode.append_child((FRdfTag.empty() ? std::string("Description")
                                                             : FRdfTag + ":Description")
                                               .c_str());
  d.append_attribute((FRdfTag.empty() ? std::string("about") : FRdfTag + ":about").c_str()) = "";
  d.append_attribute(("xmlns:" + std::string(prefix)).c_str()) = std::string(ns).c_str();
  d.append_child((std::string(prefix) + ":" + std::string(name)).c_str()).text().set(v.c_str());
  return true;
}

bool TXmpData::DeleteProperty(std::string_view ns, std::string_view name) {
  std::string p;
  pugi::xml_node d = find_description(ns, name, &p);
  if (!d) return false;
  return d.remove_child((p + ":" + std::string(name)).c_str());
}

bool TXmpData::DeleteSchema(std::string_view ns) {
  if (!FRdfNode) return false;
  for (pugi::xml_node d : FRdfNode.children()) {
    std::string p;
    if (d.type() == pugi::node_element && declared_prefix(d, ns, p)) return FRdfNode.remove_child(d);
  }
  return false;
}

void TXmpData::SetXmpRating(int32_t value) {
  FXmpRating = value;
  if (value < 0)
    DeleteProperty(kXmpBasicNs, "Rating");
  else
    SetProperty(kXmpBasicNs, "xmp", "Rating", std::to_string(value), true);
}

void TXmpData::SetMSPhotoRating(int32_t value) {
  FMsPhotoRating = value;
  if (value < 0)
    DeleteProperty(kMsPhotoNs, "Rating");
  else
    SetProperty(kMsPhotoNs, "MicrosoftPhoto", "Rating", std::to_string(value), true);
}

bool TXmpData::ParsePacket(std::string_view packet) {
  try {
    std::string text = strip_instructions(std::string(packet), "xpacket", nullptr);
    FOptionalHeader.clear();
    text = strip_instructions(text, "adobe-xap", &FOptionalHeader);
    text = trim_controls(text);
    FBOM.clear();
    const size_t begin = packet.find("<?xpacket begin=");
    if (begin != std::string_view::npos && begin + 16 < packet.size()) {
      const char quote = packet[begin + 16];
      if (quote == '"' || quote == '\'') {
        const size_t close = packet.find(quote, begin + 17);
        if (close != std::string_view::npos) FBOM = std::string(packet.substr(begin + 17, close - begin - 17));
      }
    }
    const std::string source = FBOM + text;
    if (!FXml.load_buffer(source.data(), source.size(), pugi::parse_default, pugi::encoding_auto)) {
      FXml.reset();
      FRdfNode = pugi::xml_node();
      return false;
    }
    find_rdf();
    if (FRdfNode) {
      FXmpRating = rating_value(GetProperty(kXmpBasicNs, "Rating"));
      FMsPhotoRating = rating_value(GetProperty(kMsPhotoNs, "Rating"));
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TXmpData::LoadXmpFromJpgStream(TStream& stream) {
  int64_t pos = 0;
  int64_t len = 0;
  if (!find_jpeg_segment(stream, kJpegAPP1, kXmpSignature, pos, len)) return false;
  stream.SetPosition(pos + 2 + static_cast<int64_t>(kXmpSignature.size()));
  const std::string packet = read_text(stream, len - 2 - static_cast<int64_t>(kXmpSignature.size()));
  if (packet.empty()) return false;
  return ParsePacket(packet);
}

bool TXmpData::LoadXmpFromJpgFile(const std::string& file_name) {
  auto stream = open_for_reading(file_name);
  return stream && LoadXmpFromJpgStream(*stream);
}

bool TXmpData::LoadXmpFile(const std::string& file_name) {
  Clear();
  std::vector<uint8_t> bytes;
  // An XMP sidecar is a few KiB; a far larger file is not one.
  if (!fs_read_small_file(file_name, bytes, 16u << 20)) return false;
  ParsePacket(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  FExternal = true;
  return HasXmp();
}

bool TXmpData::LoadXmpForFile(const std::string& file_name) {
  Clear();
  if (is_jpeg_name(file_name) && LoadXmpFromJpgFile(file_name)) return true;
  const std::string sidecar = path_change_ext(file_name, ".xmp");
  if (file_exists(sidecar)) return LoadXmpFile(sidecar);
  return false;
}

std::string TXmpData::BuildPacket(int32_t target_length) const {
  try {
    StringWriter w;
    FXml.save(w, "\t", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
    std::string xml = w.text;
    const std::string bom = FBOM.empty() ? std::string("\xEF\xBB\xBF") : FBOM;
    if (xml.starts_with(bom)) xml.erase(0, bom.size());
    const std::string untrimmed = FOptionalHeader + "\r\n" + xml;
    const std::string text = trim_controls(untrimmed);
    std::string packet;
    if (text.find("<?xpacket begin=") == std::string::npos)
      packet += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\r\n";
    packet += text;
    int64_t n = static_cast<int64_t>(target_length) - static_cast<int64_t>(untrimmed.size());
    n = std::min<int64_t>(n, 2048);
    if (n > 0) {
      for (int64_t i = 0; i < n / 101; ++i) packet += std::string(100, ' ') + "\n";
      packet += std::string(static_cast<size_t>(n % 101), ' ');
    }
    if (text.find("<?xpacket end=") == std::string::npos) packet += "\r\n<?xpacket end=\"w\"?>";
    return packet;
  } catch (const std::exception&) {
    return {};
  }
}

bool TXmpData::AddJpgXmp(TStream& stream) {
  if (FOwner) {
    SetProperty(kXmpTiffNs, "tiff", "Orientation", std::to_string(FOwner->ExifData().Orientation), false);
    SetProperty(kXmpExifNs, "exif", "PixelXDimension", std::to_string(FOwner->ImageData().Width), false);
    SetProperty(kXmpExifNs, "exif", "PixelYDimension", std::to_string(FOwner->ImageData().Height), false);
  }
  const std::string packet = BuildPacket(kXmpTargetLength);
  if (packet.empty() || static_cast<int64_t>(packet.size()) >= kXmpTargetLength) return false;
  const std::string payload = kXmpSignature + packet;
  int64_t pos = 0;
  int64_t len = 0;
  if (find_jpeg_segment(stream, kJpegAPP1, kXmpSignature, pos, len))
    return jpeg_insert_segment(stream, pos - 2, pos + len, kJpegAPP1, payload);
  if (find_jpeg_segment(stream, kJpegAPP1, kExifSignature, pos, len))
    return jpeg_insert_segment(stream, pos + len, pos + len, kJpegAPP1, payload);
  if (find_jpeg_segment(stream, kJpegDQT, {}, pos, len))
    return jpeg_insert_segment(stream, pos - 2, pos - 2, kJpegAPP1, payload);
  // Without any of those the packet goes right after SOI, which keeps the
  // stream a valid JPEG.
  stream.SetPosition(0);
  uint8_t soi[2];
  if (stream.Read(soi, 2) != 2 || soi[0] != 0xFF || soi[1] != 0xD8) return false;
  return jpeg_insert_segment(stream, 2, 2, kJpegAPP1, payload);
}

bool TXmpData::update_exif_ratings(TStream& stream) {
  if (!FOwner) return false;
  const TExifData& exif = FOwner->ExifData();
  int64_t pos = 0;
  int64_t len = 0;
  if (!find_jpeg_segment(stream, kJpegAPP1, kExifSignature, pos, len)) {
    const std::string block = exif_rating_block(FXmpRating, FMsPhotoRating);
    const std::string payload = block.substr(4);
    if (find_jpeg_segment(stream, kJpegAPP0, {}, pos, len))
      return jpeg_insert_segment(stream, pos + len, pos + len, kJpegAPP1, payload);
    if (find_jpeg_segment(stream, kJpegDQT, {}, pos, len))
      return jpeg_insert_segment(stream, pos - 2, pos - 2, kJpegAPP1, payload);
    return false;
  }
  const int64_t seg_end = pos + len;
  const int64_t tiff = pos + 2 + 6;
  if (tiff + 8 > seg_end) return false;
  stream.SetPosition(tiff);
  uint8_t h[8];
  if (stream.Read(h, 8) != 8) return false;
  bool big = false;
  if (h[0] == 'M' && h[1] == 'M')
    big = true;
  else if (!(h[0] == 'I' && h[1] == 'I'))
    return false;
  const auto u16 = [big](const uint8_t* p) {
    return big ? static_cast<uint32_t>(p[0] << 8 | p[1]) : static_cast<uint32_t>(p[1] << 8 | p[0]);
  };
  const auto u32 = [big](const uint8_t* p) {
    return big ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
               : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
  };
  if (u16(h + 2) != 42 || u32(h + 4) != 8) return false;
  uint8_t cnt[2];
  if (stream.Read(cnt, 2) != 2) return false;
  // Only the entries the count announces are examined: bytes past the entry
  // table are values of other tags and must not be taken for entries.
  const uint32_t count = u16(cnt);
  bool rating_done = false;
  bool percent_done = false;
  for (uint32_t i = 0; i < count && !(rating_done && percent_done); ++i) {
    const int64_t at = tiff + 10 + int64_t{i} * 12;
    if (at + 12 > seg_end) break;
    stream.SetPosition(at);
    uint8_t e[12];
    if (stream.Read(e, 12) != 12) break;
    const uint32_t tag = u16(e);
    if (tag != 0x4746 && tag != 0x4749) continue;
    if (u16(e + 2) != 3 || u32(e + 4) != 1) return false;
    const int32_t v = tag == 0x4746 ? exif.Rating : exif.MsRating;
    const uint16_t s = static_cast<uint16_t>(v);
    uint8_t value[4] = {0, 0, 0, 0};
    value[0] = big ? static_cast<uint8_t>(s >> 8) : static_cast<uint8_t>(s & 0xFF);
    value[1] = big ? static_cast<uint8_t>(s & 0xFF) : static_cast<uint8_t>(s >> 8);
    stream.SetPosition(at + 8);
    stream.WriteBuffer(value, 4);
    (tag == 0x4746 ? rating_done : percent_done) = true;
  }
  return true;
}

bool TXmpData::UpdateRatings(const std::string& file_name) {
  if (FExternal) {
    try {
      StringWriter w;
      FXml.save(w, "\t", pugi::format_default, pugi::encoding_utf8);
      const auto* bytes = reinterpret_cast<const uint8_t*>(w.text.data());
      return replace_file_exclusively(path_change_ext(file_name, ".xmp"), {bytes, w.text.size()}) == 0;
    } catch (const std::exception&) {
      return false;
    }
  }
  if (!is_jpeg_name(file_name)) return false;
  auto file = open_for_reading(file_name);
  if (!file) return false;
  TMemoryStream photo;
  const int64_t size = file->GetSize();
  if (size <= 0 || copy_through_buffer(*file, photo, size) != size) return false;
  file.reset();
  if (!update_exif_ratings(photo) || !AddJpgXmp(photo)) return false;
  return replace_file_exclusively(file_name, photo.Bytes()) == 0;
}

// ---------------------------------------------------------------------------

TIptcSegment& TIptcList::Add() { return items_.emplace_back(); }

TIptcSegment* TIptcList::GetSegmentByType(uint8_t type) {
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if (it->IptcType == type) return &*it;
  return nullptr;
}

std::string TIptcList::GetTypeValue(uint8_t type) const {
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if (it->IptcType == type) return it->Value;
  return {};
}

void TIptcList::SetTypeValue(uint8_t type, const std::string& value) {
  if (TIptcSegment* s = GetSegmentByType(type)) {
    s->Value = value;
    return;
  }
  TIptcSegment& s = Add();
  s.IptcType = type;
  s.Value = value;
}

void TIptcData::Assign(const TIptcData& source) {
  FOwner = source.FOwner;
  FIptcSegments = source.FIptcSegments;
}

bool TIptcData::ReadIPTC(const std::string& file_name) {
  auto stream = open_for_reading(file_name);
  return stream && ReadIPTCFromStream(*stream);
}

bool TIptcData::ReadIPTCFromStream(TStream& stream) {
  int64_t pos = 0;
  int64_t len = 0;
  if (!find_jpeg_segment(stream, kJpegAPP13, kIptcSignature, pos, len)) return false;
  const int64_t seg_end = pos + len;
  int64_t at = pos + 2 + static_cast<int64_t>(kIptcSignature.size());
  while (at + 12 <= seg_end) {
    stream.SetPosition(at);
    uint8_t h[10];
    if (stream.Read(h, 10) != 10) return true;
    if (std::memcmp(h, "8BIM", 4) != 0) return false;
    const uint32_t id = uint32_t{h[4]} << 8 | h[5];
    // The resource name: a Pascal string padded to an even length (two NUL
    // bytes when empty).
    const int64_t name_bytes = (int64_t{h[6]} + 2) & ~int64_t{1};
    stream.SetPosition(at + 6 + name_bytes);
    uint8_t sz[4];
    if (stream.Read(sz, 4) != 4) return true;
    const int64_t size = int64_t{sz[2]} << 8 | sz[3];
    const int64_t data_at = at + 6 + name_bytes + 4;
    const int64_t data_end = std::min(data_at + size, seg_end);
    if (id != 0x0404) {
      at = data_at + size + (size & 1);
      continue;
    }
    int64_t p = data_at;
    while (p + 5 <= data_end) {
      stream.SetPosition(p);
      uint8_t d[5];
      if (stream.Read(d, 5) != 5 || d[0] != 0x1C || d[1] != 0x02) break;
      const int64_t vlen = int64_t{d[3]} << 8 | d[4];
      if (p + 5 + vlen > data_end) break;
      std::string value = read_text(stream, vlen);
      if (static_cast<int64_t>(value.size()) != vlen) break;
      if (d[2] != 0) {
        TIptcSegment& s = FIptcSegments.Add();
        s.IptcType = d[2];
        s.Value = std::move(value);
      }
      p += 5 + vlen;
    }
    return true;
  }
  return true;
}

bool TIptcData::AddJpegITPC(TStream& stream) {
  if (!HasIptc()) return true;
  std::string datasets;
  for (int32_t i = 0; i < FIptcSegments.Count(); ++i) {
    const TIptcSegment& s = FIptcSegments.Tags(i);
    if (s.Value.size() > 0x7FFF) return false;  // the 16-bit length form holds no more
    datasets += '\x1C';
    datasets += '\x02';
    datasets += static_cast<char>(s.IptcType);
    put_be16(datasets, static_cast<uint32_t>(s.Value.size()));
    datasets += s.Value;
  }
  std::string payload = kIptcSignature + "8BIM";
  put_be16(payload, 0x0404);
  put_be16(payload, 0);
  put_be32(payload, static_cast<uint32_t>(datasets.size()));
  payload += datasets;
  // Photoshop resources are padded to an even size.
  if (datasets.size() & 1) payload += '\0';
  if (static_cast<int64_t>(payload.size()) > kJpegMaxSegmentPayload) return false;
  int64_t pos = 0;
  int64_t len = 0;
  if (find_jpeg_segment(stream, kJpegAPP13, kIptcResourceSignature, pos, len))
    return jpeg_insert_segment(stream, pos + len, pos + len, kJpegAPP13, payload);
  if (find_jpeg_segment(stream, kJpegDQT, {}, pos, len))
    return jpeg_insert_segment(stream, pos - 2, pos - 2, kJpegAPP13, payload);
  return false;
}

bool TIccProfile::ReadIcc(const std::string& file_name) {
  auto stream = open_for_reading(file_name);
  return stream && ReadIccFromStream(*stream);
}

bool TIccProfile::ReadIccFromStream(TStream& stream) {
  int64_t pos = 0;
  int64_t len = 0;
  if (!find_jpeg_segment(stream, kJpegAPP2, kIccSignature, pos, len)) return false;
  if (len < 16) return false;
  stream.SetPosition(pos + 2 + 11);
  uint8_t h[3];
  if (stream.Read(h, 3) != 3 || h[0] != 0 || h[1] != 1 || h[2] != 1) return false;
  std::string profile = read_text(stream, len - 16);
  if (static_cast<int64_t>(profile.size()) != len - 16) return false;
  FIccData = std::move(profile);
  return true;
}

bool TIccProfile::AddJpegICC(TStream& stream) {
  if (!HasIcc()) return true;
  std::string payload = kIccSignature;
  payload += '\0';
  payload += '\x01';
  payload += '\x01';
  payload += FIccData;
  if (static_cast<int64_t>(payload.size()) > kJpegMaxSegmentPayload) return false;
  int64_t pos = 0;
  int64_t len = 0;
  if (find_jpeg_segment(stream, kJpegAPP2, kIccSignature, pos, len))
    return jpeg_insert_segment(stream, pos + len, pos + len, kJpegAPP2, payload);
  if (find_jpeg_segment(stream, kJpegDQT, {}, pos, len))
    return jpeg_insert_segment(stream, pos - 2, pos - 2, kJpegAPP2, payload);
  return false;
}

}  // namespace qel
