// The four storage forms of the object store: plain binary, ebml-like with
// vints, the ebml form compressed with zlib, and a write-only text form.
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/loadsave_base.h"
#include "core/rtl_format.h"
#include "core/utils_bytes.h"
#include "core/utils_codecs.h"
#include "core/utils_streams.h"
#include "platform/file_transfer.h"

namespace qel {

namespace {

constexpr char kMagicBin[] = "qel_savefile_bin";
constexpr char kMagicZip[] = "qel_savefile_zip";
constexpr char kMagicEbm[] = "qel_savefile_ebm";
constexpr uint8_t kMagicText[16] = {0xEF, 0xBB, 0xBF, '[', 'q', 'e', 'l', '_', 's', 'a', 'v', 'e', 't', ']', '\r', '\n'};
// A compressed store never inflates beyond this, whatever its count field says.
constexpr uint32_t kMaxInflatedBytes = 256u << 20;
// Deeper node trees are refused as damaged.
constexpr int kMaxLoadDepth = 256;

bool has_sub_fields(uint8_t vt) { return vt == tkClass || vt == tkRecord || vt == tkInterface; }

void put_le32(TStream& s, int32_t v) {
  uint8_t b[4];
  std::memcpy(b, &v, 4);
  TStreamHelper::write_buffer(s, b, 4);
}

class TStoreWriter {
 public:
  TStoreWriter(TStream& s, bool ebml) : s_(s), ebml_(ebml) {}

  void int_field(int64_t v) {
    if (ebml_) {
      TStreamHelper::write_vint_signed(s_, v);
    } else {
      put_le32(s_, static_cast<int32_t>(v));
    }
  }
  int64_t int_size(int64_t v) const { return ebml_ ? svint_size(v) : 4; }

  void text(const std::string& t) {
    int_field(static_cast<int64_t>(t.size()));
    if (!t.empty()) TStreamHelper::write_buffer(s_, t.data(), static_cast<int64_t>(t.size()));
  }

  // Bytes after the name: the value and every sub-value in full.
  int64_t block_size(const TSavedValue& v) const {
    int64_t n = v.value_size();
    if (v.is_class()) {
      const auto& c = static_cast<const TsavedClass&>(v);
      for (int i = 0; i < c.SubCount(); ++i) n += stored_size(*c.SubValue(i));
    }
    return n;
  }

  int64_t record_size(const TSavedValue& v, int64_t block) const {
    const bool extra = has_sub_fields(v.value_type());
    if (!ebml_) return extra ? 24 : 16;
    int64_t n = 2 + int_size(v.Id()) + int_size(static_cast<int64_t>(v.Name().size())) + int_size(v.value_size());
    if (extra) n += int_size(sub_count(v)) + int_size(block);
    return n;
  }

  static int64_t sub_count(const TSavedValue& v) {
    return v.is_class() ? static_cast<const TsavedClass&>(v).SubCount() : 0;
  }

  int64_t stored_size(const TSavedValue& v) const {
    const bool extra = has_sub_fields(v.value_type());
    const int64_t block = extra ? block_size(v) : v.value_size();
    return record_size(v, block) + static_cast<int64_t>(v.Name().size()) + block;
  }

  void node(const TSavedValue& v) {
    const bool extra = has_sub_fields(v.value_type());
    TStreamHelper::write_byte_value(s_, v.value_type());
    TStreamHelper::write_byte_value(s_, v.source());
    if (!ebml_) TStreamHelper::write_zeros(s_, 2);
    int_field(v.Id());
    int_field(static_cast<int64_t>(v.Name().size()));
    int_field(v.value_size());
    if (extra) {
      int_field(sub_count(v));
      int_field(block_size(v));
    }
    if (!v.Name().empty()) TStreamHelper::write_buffer(s_, v.Name().data(), static_cast<int64_t>(v.Name().size()));
    if (v.value_size() > 0) TStreamHelper::write_buffer(s_, v.value().data(), v.value_size());
    // Sub-values follow only where the record announced them.
    if (extra && v.is_class()) {
      const auto& c = static_cast<const TsavedClass&>(v);
      for (int i = 0; i < c.SubCount(); ++i) node(*c.SubValue(i));
    }
  }

 private:
  TStream& s_;
  bool ebml_;
};

// ---- text form --------------------------------------------------------------

std::string quoted(const std::vector<uint8_t>& bytes) {
  std::string out = "\"";
  for (size_t i = 0; i < bytes.size() && bytes[i] != 0; ++i) {
    const char c = static_cast<char>(bytes[i]);
    if (c == '"') {
      out += "\"\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\r' || c == '\n') {
      // CR LF, LF CR, a lone CR or a lone LF: one line break
      if (i + 1 < bytes.size() && (bytes[i + 1] == '\r' || bytes[i + 1] == '\n') && bytes[i + 1] != bytes[i]) ++i;
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool enumerated_source(uint8_t src) {
  return src == vsrc_class_enum || src == vsrc_value_enum || src == vsrc_intf_enum || src == vsrc_collection ||
         src == vsrc_stringlist;
}

std::string text_name(const TSavedValue& v) {
  std::string n = v.Name();
  if (enumerated_source(v.source())) n += "<" + std::to_string(v.Id()) + ">";
  return n;
}

std::string text_path(const TSavedValue& v) {
  std::string path = text_name(v);
  for (const TsavedClass* p = v.parent(); p != nullptr; p = p->parent()) path = text_name(*p) + "." + path;
  return path;
}

void text_value_line(const TSavedValue& v, std::string& out) {
  const uint8_t k = v.value_type();
  const auto& b = v.value();
  switch (k) {
    case tkUnknown: case tkMethod: case tkProcedure: case tkMRecord:
      return;
    case tkInteger: case tkChar: case tkEnumeration: case tkSet: case tkWChar: case tkInt64: {
      out += text_name(v) + "=";
      uint64_t u = 0;
      if (!b.empty()) std::memcpy(&u, b.data(), std::min<size_t>(b.size(), 8));
      if (b.size() == 1 || b.size() == 2 || b.size() == 4) {
        out += std::to_string(u);
      } else if (b.size() == 8) {
        out += std::to_string(static_cast<int64_t>(u));
      }
      break;
    }
    case tkFloat: {
      out += text_name(v) + "=";
      double d;
      if (v.get_double(d)) out += FloatToStr(d, TFormatSettings::Invariant());
      break;
    }
    case tkArray: case tkDynArray: case tkPointer:
      out += "{bin}" + text_name(v) + "=" + hex_encode(b, true);
      break;
    default:
      out += text_name(v) + "=" + quoted(b);
      break;
  }
  out += "\r\n";
}

void text_node(const TSavedValue& v, std::string& out) {
  if (!v.is_class()) {
    text_value_line(v, out);
    return;
  }
  const std::string stored(v.value().begin(), v.value().end());
  if (v.value_type() == tkClass) {
    out += "[" + text_path(v) + "]\r\nClassName=" + stored + "\r\n";
  } else if (v.value_type() == tkRecord) {
    out += "[" + text_path(v) + "]\r\nRecordName=" + stored + "\r\n";
  } else if (v.value_type() == tkUnknown) {
    out += "[" + v.Name() + "]\r\n";
  }
  const auto& c = static_cast<const TsavedClass&>(v);
  for (int i = 0; i < c.SubCount(); ++i) text_node(*c.SubValue(i), out);
}

std::string invalid_data() { return "Read error: Invalid data found"; }

}  // namespace

// Reads the binary and ebml forms, never beyond the bytes it was given.
class TStoreReader {
 public:
  TStoreReader(TStream& s, bool ebml) : s_(s), ebml_(ebml) {}

  int64_t int_field(int64_t& budget) {
    if (ebml_) {
      if (budget < 1) throw EReadError(invalid_data());
      uint8_t buf[kVintMaxBytes];
      buf[0] = TStreamHelper::read_byte(s_);
      const int len = vint_length(buf);
      if (len > budget) throw EReadError(invalid_data());
      if (len > 1) TStreamHelper::read_buffer(s_, buf + 1, len - 1);
      int used = 0;
      budget -= len;
      return static_cast<int32_t>(svint_decode(buf, used));
    }
    if (budget < 4) throw EReadError(invalid_data());
    int32_t v;
    TStreamHelper::read_buffer(s_, &v, 4);
    budget -= 4;
    return v;
  }

  std::string bytes(int64_t n, int64_t& budget) {
    if (n < 0 || n > budget) throw EReadError(invalid_data());
    std::string out(static_cast<size_t>(n), '\0');
    if (n > 0) TStreamHelper::read_buffer(s_, out.data(), n);
    budget -= n;
    return out;
  }

  struct Record {
    uint8_t vt = 0, src = 0;
    int32_t id = 0;
    int64_t name_size = 0, value_size = 0, sub_count = 0, block_size = 0;
  };

  Record record(int64_t& budget) {
    Record r;
    if (budget < 2) throw EReadError(invalid_data());
    r.vt = TStreamHelper::read_byte(s_);
    r.src = TStreamHelper::read_byte(s_);
    budget -= 2;
    if (!ebml_) bytes(2, budget);
    r.id = static_cast<int32_t>(int_field(budget));
    r.name_size = int_field(budget);
    r.value_size = int_field(budget);
    if (has_sub_fields(r.vt)) {
      r.sub_count = int_field(budget);
      r.block_size = int_field(budget);
    }
    if (r.name_size < 0 || r.value_size < 0 || r.sub_count < 0 || r.block_size < 0) throw EReadError(invalid_data());
    return r;
  }

  // The content of a node: its value and, for class nodes, its sub-values.
  void content(TSavedValue& node, const Record& r, int64_t& budget, int depth) {
    if (depth > kMaxLoadDepth) throw EReadError(invalid_data());
    node.clear();
    node.Fvalue_type = r.vt;
    node.FSource = static_cast<EValueSource>(r.src);
    const std::string value = bytes(r.value_size, budget);
    node.FValue.assign(value.begin(), value.end());
    if (!has_sub_fields(r.vt)) return;
    if (!node.is_class()) throw EReadError(invalid_data());
    auto& cls = static_cast<TsavedClass&>(node);
    // Everything after the name lies inside block_size.
    if (r.block_size < r.value_size || r.block_size - r.value_size > budget) throw EReadError(invalid_data());
    int64_t inner = r.block_size - r.value_size;
    for (int64_t i = 0; i < r.sub_count; ++i) {
      const Record sr = record(inner);
      const std::string name = bytes(sr.name_size, inner);
      TSavedValuePtr sub;
      if (has_sub_fields(sr.vt)) {
        sub = std::make_shared<TsavedClass>(&cls, name, sr.id, static_cast<EValueSource>(sr.src));
      } else {
        sub = std::make_shared<TSavedValue>(&cls, name, sr.id, static_cast<EValueSource>(sr.src));
      }
      TSavedValue* raw = cls.Add_subvalue(std::move(sub));
      content(*raw, sr, inner, depth + 1);
    }
    if (inner != 0) throw EReadError(invalid_data());
    budget -= r.block_size - r.value_size;
  }

  void load(TLoadSave& store, int64_t remaining) {
    int64_t budget = remaining;
    double date;
    if (budget < 8) throw EReadError(invalid_data());
    TStreamHelper::read_buffer(s_, &date, 8);
    budget -= 8;
    const std::string app = bytes(int_field(budget), budget);
    const std::string version = bytes(int_field(budget), budget);
    const int64_t roots = int_field(budget);
    store.Fsave_date = date;
    store.Fapp_name = app;
    store.Fapp_version = version;
    for (int64_t i = 0; i < roots && budget > 0; ++i) {
      const Record r = record(budget);
      const std::string name = bytes(r.name_size, budget);
      TsavedClass* root = store.find_root(name, r.id);
      if (root == nullptr) {
        store.Flist.push_back(std::make_shared<TsavedClass>(nullptr, name, r.id, static_cast<EValueSource>(r.src)));
        root = store.Flist.back().get();
      }
      content(*root, r, budget, 0);
    }
    if (budget > 0) throw ELoadSaveError(Format("Error reading save. %d bytes left.", {budget}));
  }

 private:
  TStream& s_;
  bool ebml_;
};

namespace {

void write_body(TLoadSave& store, TStream& s, bool ebml) {
  TStoreWriter w(s, ebml);
  const double date = store.save_date();
  TStreamHelper::write_buffer(s, &date, 8);
  w.text(store.app_name());
  w.text(store.app_version());
  w.int_field(store.RootCount());
  for (int i = 0; i < store.RootCount(); ++i) w.node(*store.Root(i));
}

std::vector<uint8_t> memory_bytes(TMemoryStream& m) {
  std::vector<uint8_t> out(static_cast<size_t>(m.GetSize()));
  m.SetPosition(0);
  if (!out.empty()) m.ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
  return out;
}

// Inflates exactly the announced count of bytes from the rest of the stream.
// The output grows with what actually inflates, so a damaged count cannot
// make it allocate more than the data gives.
std::vector<uint8_t> inflate_store(TStream& s, uint32_t count) {
  if (count > kMaxInflatedBytes) throw EReadError(invalid_data());
  std::vector<uint8_t> out;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw EReadError(invalid_data());
  uint8_t in[16384];
  uint8_t chunk[65536];
  int rc = Z_OK;
  bool damaged = false;
  while (rc != Z_STREAM_END && !damaged) {
    if (z.avail_in == 0) {
      const int64_t got = s.Read(in, sizeof in);
      if (got <= 0) break;
      z.next_in = in;
      z.avail_in = static_cast<uInt>(got);
    }
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      damaged = true;
      break;
    }
    const size_t produced = sizeof chunk - z.avail_out;
    if (out.size() + produced > count) {
      damaged = true;
      break;
    }
    out.insert(out.end(), chunk, chunk + produced);
    if (rc == Z_BUF_ERROR && z.avail_in > 0) damaged = true;  // no progress possible
  }
  // Leave the stream just behind the compressed data.
  if (z.avail_in > 0) s.Seek(-static_cast<int64_t>(z.avail_in), TSeekOrigin::soCurrent);
  inflateEnd(&z);
  if (damaged || rc != Z_STREAM_END || out.size() != count) throw EReadError(invalid_data());
  return out;
}

}  // namespace

int64_t TLoadSave::SaveToStream(TStream& stream, ESaveFormat form) {
  if (form > sst_text) return 0;
  Fsave_format = form;
  Fsave_date = Now();
  const int64_t start = stream.GetPosition();
  switch (form) {
    case sst_binary:
      TStreamHelper::write_buffer(stream, kMagicBin, 16);
      write_body(*this, stream, false);
      return stream.GetPosition() - start;
    case sst_ebml:
      TStreamHelper::write_buffer(stream, kMagicEbm, 16);
      write_body(*this, stream, true);
      return stream.GetPosition() - start;
    case sst_bzip: {
      TStreamHelper::write_buffer(stream, kMagicZip, 16);
      put_le32(stream, -1);
      TMemoryStream plain;
      write_body(*this, plain, true);
      const std::vector<uint8_t> raw = memory_bytes(plain);
      uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
      std::vector<uint8_t> packed(packed_size);
      if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw EWriteError("Write error: compression failed");
      TStreamHelper::write_buffer(stream, packed.data(), static_cast<int64_t>(packed_size));
      const int64_t end = stream.GetPosition();
      stream.Seek(start + 16, TSeekOrigin::soBeginning);
      put_le32(stream, static_cast<int32_t>(raw.size()));
      stream.Seek(end, TSeekOrigin::soBeginning);
      return 20 + static_cast<int64_t>(raw.size());
    }
    case sst_text: {
      std::string out(reinterpret_cast<const char*>(kMagicText), 16);
      auto quote = [](const std::string& t) { return quoted(std::vector<uint8_t>(t.begin(), t.end())); };
      out += "app_name=" + quote(Fapp_name) + "\r\n";
      out += "app_version=" + quote(Fapp_version) + "\r\n";
      out += "save_date=" + FormatDateTime("yyyy/mm/dd hh:nn:ss.zzz", Fsave_date, TFormatSettings::Invariant()) + "\r\n";
      for (const auto& r : Flist) text_node(*r, out);
      TStreamHelper::write_buffer(stream, out.data(), static_cast<int64_t>(out.size()));
      return static_cast<int64_t>(out.size());
    }
  }
  return 0;
}

int64_t TLoadSave::LoadFromStream(TStream& stream) {
  const int64_t start = stream.GetPosition();
  uint8_t magic[16];
  if (!TStreamHelper::try_read(stream, magic, 16)) {
    stream.Seek(start, TSeekOrigin::soBeginning);
    return 0;
  }
  if (std::memcmp(magic, kMagicText, 16) == 0) {
    Fsave_format = sst_text;
    return 16;
  }
  if (std::memcmp(magic, kMagicBin, 16) == 0 || std::memcmp(magic, kMagicEbm, 16) == 0) {
    const bool ebml = magic[15] == 'm';
    Fsave_format = ebml ? sst_ebml : sst_binary;
    TStoreReader reader(stream, ebml);
    reader.load(*this, stream.GetSize() - stream.GetPosition());
    return stream.GetPosition() - start;
  }
  if (std::memcmp(magic, kMagicZip, 16) == 0) {
    Fsave_format = sst_bzip;
    uint32_t count = 0;
    TStreamHelper::read_u32(stream, count);
    TMemoryStream plain;
    const std::vector<uint8_t> raw = inflate_store(stream, count);
    if (!raw.empty()) plain.WriteBuffer(raw.data(), static_cast<int64_t>(raw.size()));
    plain.SetPosition(0);
    TStoreReader reader(plain, true);
    reader.load(*this, static_cast<int64_t>(raw.size()));
    return stream.GetPosition() - start;
  }
  stream.Seek(start, TSeekOrigin::soBeginning);
  return 0;
}

bool TLoadSave::SaveToFile(const std::string& file_name) {
  // Written beside the target and renamed over it: a failed save leaves the
  // old file whole.
  constexpr std::string_view kTempSuffix = ".tmp";
  const std::string temp = file_name + std::string(kTempSuffix);
  try {
    TMemoryStream m;
    SaveToStream(m, Fsave_format);
    const std::vector<uint8_t> bytes = memory_bytes(m);
    FsReplaceFailure failure;
    if (fs_replace_file_contents(file_name, kTempSuffix, 0666, bytes.data(), bytes.size(), &failure)) return true;
    switch (failure.step) {
      case FsReplaceStep::create: throw EWriteError("Cannot create file \"" + temp + "\"");
      case FsReplaceStep::rename:
        throw EWriteError("Cannot replace \"" + file_name + "\": " + std::generic_category().message(failure.error));
      default: throw EWriteError("Write error on \"" + temp + "\"");
    }
  } catch (const std::exception& e) {
    Ferror_msg = e.what();
    return false;
  }
}

bool TLoadSave::LoadFromFile(const std::string& file_name) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file_name, ec)) return false;
  try {
    std::ifstream in(file_name, std::ios::binary);
    if (!in) throw EReadError("Cannot open file \"" + file_name + "\"");
    TMemoryStream m;
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) m.WriteBuffer(buf, in.gcount());
    m.SetPosition(0);
    LoadFromStream(m);
    return true;
  } catch (const std::exception& e) {
    Ferror_msg = e.what();
    return false;
  }
}

std::string TLoadSave::AsString() {
  TMemoryStream m;
  SaveToStream(m, sst_ebml);
  return base64_encode(memory_bytes(m));
}

void TLoadSave::SetAsString(std::string_view text) {
  std::vector<uint8_t> bytes;
  if (!base64_decode(text, bytes)) return;
  TMemoryStream m;
  if (!bytes.empty()) m.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  m.SetPosition(0);
  LoadFromStream(m);
}

}  // namespace qel
