// Layout of the disc-image tree: every descriptor, path table, directory and
// file gets its sector, and the structure area, the cached files and the
// trailing area are written to the cache stream. Two layouts: ISO 9660 /
// Joliet / UDF 1.02-2.01 (also for a session after an earlier one), and UDF
// 2.50/2.60 with a metadata partition.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "core/rtl_exceptions.h"
#include "core/utf_convert.h"
#include "core/utils_text.h"
#include "dvd/FileSystem_Iso.h"
#include "dvd/dvdvideo_ifo.h"
#include "dvd/fileSystem_Udf.h"
#include "os/U_WinUtils.h"
#include "os/iostream_classes.h"
#include "os/path_utils.h"
#include "platform/module_path.h"
#include "platform/volumes.h"

namespace qel {

namespace {

constexpr uint32_t kSector = 2048;
// Largest part of a file one ISO 9660 directory record describes: a file of
// 4 GiB or more gets several records (multi-extent), each part sector-whole.
constexpr uint64_t kIsoMaxExtent = 0xFFFFF800;
constexpr uint8_t kIsoFlagHidden = 1, kIsoFlagDirectory = 2, kIsoFlagMultiExtent = 0x80;
constexpr uint32_t kWinHidden = 0x2;

uint64_t round_up(uint64_t v, uint64_t unit) { return (v + unit - 1) / unit * unit; }
uint32_t sectors32(uint64_t bytes) { return static_cast<uint32_t>((bytes + kSector - 1) / kSector); }

void put_le16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put_be16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put_be32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
void put_both16(uint8_t* p, uint16_t v) {
  put_le16(p, v);
  put_be16(p + 2, v);
}
void put_both32(uint8_t* p, uint32_t v) {
  put_le32(p, v);
  put_be32(p + 4, v);
}

std::string u16_to_be_bytes(const std::u16string& s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char16_t c : s) {
    out.push_back(char(uint8_t(c >> 8)));
    out.push_back(char(uint8_t(c)));
  }
  return out;
}

TDateTime to_local(TDateTime utc) { return utc == 0 ? 0 : utc + utc_offset_minutes(utc) / 1440.0; }

// The 7-byte recording time of a directory record: local time with its offset
// in 15-minute units.
void put_record_time(uint8_t* p, TDateTime utc) {
  if (utc <= 0) return;
  const int32_t offset = utc_offset_minutes(utc);
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(utc + offset / 1440.0, y, mo, d, h, mi, s, ms);
  if (y < 1900 || y > 2155) return;
  p[0] = uint8_t(y - 1900);
  p[1] = uint8_t(mo);
  p[2] = uint8_t(d);
  p[3] = uint8_t(h);
  p[4] = uint8_t(mi);
  p[5] = uint8_t(s);
  const int q = offset >= 0 ? (offset + 7) / 15 : -((-offset + 7) / 15);
  p[6] = uint8_t(int8_t(q));
}

// The name with "~n" before its extension, cut so that the base stays within
// base_limit and the whole within total_limit characters.
template <class S>
S numbered_name(const S& name, int n, size_t base_limit, size_t total_limit) {
  const size_t dot = name.rfind(typename S::value_type('.'));
  S base = dot == S::npos ? name : name.substr(0, dot);
  S ext = dot == S::npos ? S() : name.substr(dot);
  S suffix;
  for (char c : "~" + std::to_string(n))
    if (c != '\0') suffix.push_back(typename S::value_type(c));
  if (ext.size() + suffix.size() > total_limit) ext.clear();
  const size_t room = std::min(base_limit, total_limit - ext.size());
  const size_t keep = room > suffix.size() ? std::min(base.size(), room - suffix.size()) : 0;
  return base.substr(0, keep) + suffix + ext;
}

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// The identifier of the running program that UDF 2.50 and later record:
// its file name and built version, formed once.
const std::string& application_identifier() {
  static const std::string id = [] {
    std::string name = path_extract_name(executable_path());
    std::string version;
    if (get_version_string("", version) && !version.empty()) return name + " " + version;
    return name;
  }();
  return id;
}

// Writes whole sectors to the cache stream and counts them (absolute sectors).
class SectorWriter {
 public:
  SectorWriter(TStream& out, uint32_t start) : out_(out), sector_(start) {}
  uint32_t sector() const { return sector_; }
  void set_sector(uint32_t s) { sector_ = s; }
  void write(const void* data, uint64_t sectors) {
    const int64_t bytes = int64_t(sectors * kSector);
    if (bytes > 0 && out_.Write(data, bytes) != bytes)
      throw EWriteError(Format("Write error at position %d - Read size %d expected %d. Can't continue.",
                               {out_.GetPosition(), int64_t{0}, bytes}));
    sector_ += uint32_t(sectors);
  }
  void write(const std::vector<uint8_t>& data) { write(data.data(), data.size() / kSector); }
  void zeros(uint64_t n) {
    static const std::vector<uint8_t> block(64 * kSector, 0);
    while (n > 0) {
      const uint64_t k = std::min<uint64_t>(n, 64);
      write(block.data(), k);
      n -= k;
    }
  }
  // Zero sectors up to target; nothing when already there or beyond.
  void pad_to(uint32_t target) {
    if (target > sector_) zeros(target - sector_);
  }

 private:
  TStream& out_;
  uint32_t sector_;
};

}  // namespace

// The names, orders and writers of one build of a tree.
class TImageLayout {
 public:
  explicit TImageLayout(TImageTree& tree) : t_(tree) {}

  struct RecordNames {
    std::string iso;      // 8-bit, without version
    std::u16string joliet;  // without version
  };

  // --- names and orders
  void prepare(TDirEntry& dir) {
    // ISO and Joliet names per child, made unique inside the folder: the
    // level-1 rule and the length cuts can give two files one identifier,
    // which would hide one of them.
    const bool cgms = t_.IncludeCGMSInISO, version = t_.IncludeIsoFileVersion;
    const size_t iso_cut = cgms ? 214 : 220, joliet_cut = cgms ? 107 : 110;
    std::vector<TBaseEntry*> children;
    for (auto& d : dir.FDirList) children.push_back(d.get());
    for (auto& f : dir.FFileList) children.push_back(f.get());
    // A stable order for numbering: folders then files, each by name.
    std::unordered_set<std::string> iso_taken;
    std::unordered_set<std::u16string> joliet_taken;
    for (TBaseEntry* c : children) {
      const bool file = !c->IsDirectory();
      const size_t iso_limit = file ? std::min<size_t>(iso_cut - (version ? 2 : 0), t_.IsoLevel1 ? 12 : 31)
                                    : std::min<size_t>(iso_cut, t_.IsoLevel1 ? 8 : 31);
      const size_t iso_base_limit = t_.IsoLevel1 ? 8 : iso_limit;
      const size_t joliet_limit = file && version ? joliet_cut - 2 : joliet_cut;
      std::string iso = c->CompIsoName();
      if (iso.empty()) iso = "_";
      iso = file ? udf_truncate_name(std::string_view(iso), int(iso_limit)) : iso.substr(0, iso_limit);
      std::u16string joliet = utf8_to_utf16(c->JolietName());
      joliet = file ? udf_truncate_name(std::u16string_view(joliet), int(joliet_limit)) : joliet.substr(0, joliet_limit);
      for (int n = 1; iso_taken.count(upper_ascii(iso)) != 0; ++n)
        iso = upper_ascii(numbered_name(c->CompIsoName().empty() ? std::string("_") : c->CompIsoName(), n,
                                        iso_base_limit, iso_limit));
      for (int n = 1; joliet_taken.count(joliet) != 0; ++n)
        joliet = numbered_name(utf8_to_utf16(c->JolietName()), n, joliet_limit, joliet_limit);
      iso_taken.insert(upper_ascii(iso));
      joliet_taken.insert(joliet);
      names_[c] = RecordNames{iso, joliet};
    }
    std::vector<TBaseEntry*> iso_order = children, joliet_order = children;
    std::stable_sort(iso_order.begin(), iso_order.end(), [this](TBaseEntry* a, TBaseEntry* b) {
      return CompareIsoNames(names_[a].iso, names_[b].iso) < 0;
    });
    std::stable_sort(joliet_order.begin(), joliet_order.end(), [this](TBaseEntry* a, TBaseEntry* b) {
      return names_[a].joliet < names_[b].joliet;
    });
    sorted_[0][&dir] = std::move(iso_order);
    sorted_[1][&dir] = std::move(joliet_order);
    for (auto& d : dir.FDirList) prepare(*d);
  }

  const std::vector<TBaseEntry*>& sorted(const TDirEntry& dir, bool joliet) { return sorted_[joliet ? 1 : 0][&dir]; }

  // The record identifier bytes of a child.
  std::string identifier(const TBaseEntry& e, bool joliet) {
    const RecordNames& n = names_[&e];
    const bool with_version = !e.IsDirectory() && t_.IncludeIsoFileVersion;
    if (joliet) return u16_to_be_bytes(with_version ? n.joliet + u";1" : n.joliet);
    return with_version ? n.iso + ";1" : n.iso;
  }

  // --- ISO 9660 / Joliet directory records
  uint32_t record_length(size_t name_bytes) const {
    uint32_t len = uint32_t(33 + name_bytes);
    len += len & 1;
    return len + (t_.IncludeCGMSInISO ? 6 : 0);
  }

  static uint32_t record_count(const TBaseEntry& e) {
    if (e.IsDirectory()) return 1;
    const uint64_t size = uint64_t(std::max<int64_t>(static_cast<const TFileEntry&>(e).Size(), 0));
    return size <= kIsoMaxExtent ? 1 : uint32_t((size + kIsoMaxExtent - 1) / kIsoMaxExtent);
  }

  uint32_t table_size(const TDirEntry& dir, bool joliet) {
    uint64_t size = t_.IncludeCGMSInISO ? 80 : 68;
    for (TBaseEntry* c : sorted(dir, joliet)) {
      const uint32_t len = record_length(identifier(*c, joliet).size());
      for (uint32_t k = record_count(*c); k > 0; --k) {
        if (size % kSector + len > kSector) size = round_up(size, kSector);
        size += len;
      }
    }
    return uint32_t(size);
  }

  uint32_t compute_table_allocation(TDirEntry& dir, bool joliet, uint32_t& lba) {
    const uint32_t sectors = sectors32(table_size(dir, joliet));
    if (joliet) {
      dir.JolietDirectoryRecordTableLba = lba;
      dir.JolietDirectoryRecordTableLength = sectors * kSector;
    } else {
      dir.IsoDirectoryRecordTableLba = lba;
      dir.IsoDirectoryRecordTableLength = sectors * kSector;
    }
    lba += sectors;
    uint32_t total = sectors;
    for (TBaseEntry* c : sorted(dir, joliet))
      if (c->IsDirectory()) total += compute_table_allocation(static_cast<TDirEntry&>(*c), joliet, lba);
    return total;
  }

  static uint32_t table_lba(const TDirEntry& d, bool joliet) {
    return joliet ? d.JolietDirectoryRecordTableLba : d.IsoDirectoryRecordTableLba;
  }
  static uint32_t table_length(const TDirEntry& d, bool joliet) {
    return joliet ? d.JolietDirectoryRecordTableLength : d.IsoDirectoryRecordTableLength;
  }

  // One record into out; returns its length.
  uint32_t put_record(std::vector<uint8_t>& out, std::string_view id, uint32_t extent, uint32_t length,
                      TDateTime utc, uint8_t flags, bool cgms) {
    uint32_t len = uint32_t(33 + id.size());
    len += len & 1;
    if (cgms) len += 6;
    const size_t at = out.size();
    out.resize(at + len, 0);
    uint8_t* p = out.data() + at;
    p[0] = uint8_t(len);
    put_both32(p + 2, extent);
    put_both32(p + 10, length);
    put_record_time(p + 18, utc);
    p[25] = flags;
    put_both16(p + 28, 1);
    p[32] = uint8_t(id.size());
    std::memcpy(p + 33, id.data(), id.size());
    return len;
  }

  std::vector<uint8_t> dot_record(const TDirEntry& dir, bool joliet, bool parent, bool cgms) {
    const TDirEntry& target = parent && dir.ParentDir() != nullptr ? *dir.ParentDir() : dir;
    std::vector<uint8_t> r;
    put_record(r, std::string(1, parent ? '\1' : '\0'), table_lba(target, joliet), table_length(target, joliet),
               target.UTCModificationTime(), kIsoFlagDirectory, cgms);
    return r;
  }

  void write_table(TDirEntry& dir, bool joliet, SectorWriter& w) {
    const bool cgms = t_.IncludeCGMSInISO;
    std::vector<uint8_t> buf = dot_record(dir, joliet, false, cgms);
    const std::vector<uint8_t> dotdot = dot_record(dir, joliet, true, cgms);
    buf.insert(buf.end(), dotdot.begin(), dotdot.end());
    for (TBaseEntry* c : sorted(dir, joliet)) {
      const std::string id = identifier(*c, joliet);
      const uint32_t len = record_length(id.size());
      auto place = [&] {
        if (buf.size() % kSector + len > kSector) buf.resize(round_up(buf.size(), kSector), 0);
      };
      if (c->IsDirectory()) {
        const auto& d = static_cast<const TDirEntry&>(*c);
        place();
        put_record(buf, id, table_lba(d, joliet), table_length(d, joliet), d.UTCModificationTime(),
                   uint8_t(kIsoFlagDirectory | ((d.Attributes & kWinHidden) ? kIsoFlagHidden : 0)), cgms);
        continue;
      }
      const auto& f = static_cast<const TFileEntry&>(*c);
      const uint8_t flags = (f.Attributes & kWinHidden) ? kIsoFlagHidden : 0;
      uint64_t left = uint64_t(std::max<int64_t>(f.Size(), 0));
      uint32_t extent = f.MediaStartLba() == 0xFFFFFFFF ? 0 : f.MediaStartLba();
      for (uint32_t k = record_count(f); k > 0; --k) {
        const uint64_t part = std::min(left, kIsoMaxExtent);
        place();
        put_record(buf, id, extent, uint32_t(part), f.UTCModificationTime(),
                   uint8_t(flags | (k > 1 ? kIsoFlagMultiExtent : 0)), cgms);
        left -= part;
        extent += uint32_t(part / kSector);
      }
    }
    buf.resize(round_up(buf.size(), kSector), 0);
    w.pad_to(table_lba(dir, joliet));
    w.write(buf);
    for (TBaseEntry* c : sorted(dir, joliet))
      if (c->IsDirectory()) write_table(static_cast<TDirEntry&>(*c), joliet, w);
  }

  // --- path tables
  // Folders level by level; in each level by their parent's number, then by
  // name (the order readers of the path table rely on).
  std::vector<TDirEntry*> path_order(bool joliet) {
    std::vector<TDirEntry*> order{&t_.rootdir()};
    for (size_t i = 0; i < order.size(); ++i)
      for (TBaseEntry* c : sorted(*order[i], joliet))
        if (c->IsDirectory()) order.push_back(static_cast<TDirEntry*>(c));
    for (size_t i = 0; i < order.size(); ++i) {
      if (joliet)
        order[i]->joliet_dir_index = uint16_t(i + 1);
      else
        order[i]->iso_dir_index = uint16_t(i + 1);
    }
    t_.CurrentDirIndex = int32_t(order.size());
    return order;
  }

  std::string path_name(const TDirEntry& d, bool joliet) {
    if (d.Root()) return std::string(1, '\0');
    std::string id = identifier(d, joliet);
    if (id.size() > (joliet ? 254u : 255u)) id.resize(joliet ? 254 : 255);
    return id;
  }

  uint32_t path_table_size(bool joliet) {
    uint32_t size = 0;
    for (TDirEntry* d : path_order(joliet)) {
      const uint32_t entry = uint32_t(8 + path_name(*d, joliet).size());
      size += entry + (entry & 1);
    }
    return size;
  }

  void write_path_tables(bool joliet, uint32_t l_lba, uint32_t m_lba, SectorWriter& w) {
    const std::vector<TDirEntry*> order = path_order(joliet);
    for (const bool big_endian : {false, true}) {
      std::vector<uint8_t> buf;
      for (TDirEntry* d : order) {
        const std::string name = path_name(*d, joliet);
        const size_t at = buf.size();
        buf.resize(at + 8 + name.size() + (name.size() & 1), 0);
        uint8_t* p = buf.data() + at;
        p[0] = uint8_t(name.size());
        const uint32_t lba = table_lba(*d, joliet);
        const TDirEntry* parent = d->ParentDir() != nullptr ? d->ParentDir() : d;
        const uint16_t parent_number = joliet ? parent->joliet_dir_index : parent->iso_dir_index;
        if (big_endian) {
          put_be32(p + 2, lba);
          put_be16(p + 6, parent_number);
        } else {
          put_le32(p + 2, lba);
          put_le16(p + 6, parent_number);
        }
        std::memcpy(p + 8, name.data(), name.size());
      }
      buf.resize(round_up(std::max<size_t>(buf.size(), 1), kSector), 0);
      w.pad_to(big_endian ? m_lba : l_lba);
      w.write(buf);
    }
  }

  // --- UDF
  static uint32_t udf_directory_size(const TDirEntry& dir) {
    uint32_t size = 40;
    for (const auto& d : dir.DirList()) size += udf_file_identifier_size(d->JolietName());
    for (const auto& f : dir.FileList()) size += udf_file_identifier_size(f->JolietName());
    return size;
  }

  uint32_t compute_udf_allocation(TDirEntry& dir, uint32_t& lba) {
    const uint32_t start = lba;
    dir.udf_file_entry_sector = lba++;
    lba += sectors32(udf_directory_size(dir));
    for (auto& f : dir.FFileList) f->udf_file_entry_sector = lba++;
    for (auto& d : dir.FDirList) compute_udf_allocation(*d, lba);
    return lba - start;
  }

  // Locations in the file-set partition are relative to fs_base (the root
  // directory's partition block 0); file data to data_base.
  void write_udf_filesystem(TDirEntry& dir, SectorWriter& w, uint32_t fs_base, uint32_t data_base) {
    const TUDF_Revision rev = t_.UDF_Rev;
    const uint32_t size = udf_directory_size(dir);
    const uint32_t id_sectors = sectors32(size);
    std::vector<uint8_t> fe(kSector, 0);
    w.pad_to(dir.udf_file_entry_sector);
    udf_build_file_entry(fe, rev, dir.udf_file_entry_sector - fs_base, dir.udf_file_entry_sector + 1 - fs_base, size,
                         dir.Time, UDF_FT_DIRECTORY, uint16_t(dir.DirCount() + 1), uint64_t(dir.Unique_ID), false);
    w.write(fe);
    std::vector<uint8_t> ids(size_t(id_sectors) * kSector + 512, 0);
    const uint32_t ids_start = dir.udf_file_entry_sector + 1 - fs_base;
    uint32_t at = 0;
    auto location = [&] { return ids_start + at / kSector; };
    const TDirEntry& parent = dir.ParentDir() != nullptr ? *dir.ParentDir() : dir;
    at += udf_build_file_identifier(std::span<uint8_t>(ids).subspan(at), rev, location(), "", true,
                                    parent.udf_file_entry_sector - fs_base, uint64_t(parent.Unique_ID));
    for (auto& f : dir.FFileList)
      at += udf_build_file_identifier(std::span<uint8_t>(ids).subspan(at), rev, location(), f->JolietName(), false,
                                      f->udf_file_entry_sector - fs_base, uint64_t(f->Unique_ID));
    for (auto& d : dir.FDirList)
      at += udf_build_file_identifier(std::span<uint8_t>(ids).subspan(at), rev, location(), d->JolietName(), true,
                                      d->udf_file_entry_sector - fs_base, uint64_t(d->Unique_ID));
    w.write(ids.data(), id_sectors);
    for (auto& f : dir.FFileList) {
      std::fill(fe.begin(), fe.end(), 0);
      const uint32_t start = f->MediaStartLba() == 0xFFFFFFFF ? data_base : f->MediaStartLba();
      udf_build_file_entry(fe, rev, f->udf_file_entry_sector - fs_base, start - data_base,
                           uint64_t(std::max<int64_t>(f->Size(), 0)), f->Time,
                           f->IsAvStream ? UDF_FT_REALTIME : UDF_FT_FILE, 1, uint64_t(f->Unique_ID), rev == UDF_102);
      w.write(fe);
    }
    for (auto& d : dir.FDirList) write_udf_filesystem(*d, w, fs_base, data_base);
  }

  // --- placement and caching
  void allocate_file_locations(TDirEntry& dir, uint32_t& lba, int64_t& unique_id) {
    const int64_t v = unique_id;
    dir.Unique_ID = v;
    unique_id = (v >= 15 && v <= INT64_MAX - 1) ? v + 1 : 16;
    for (auto& f : dir.FFileList) {
      f->Unique_ID = unique_id++;
      if (f->Imported) {
        f->InCache = false;
        continue;
      }
      f->PlaceAt(lba);
      lba += uint32_t(f->AllocationSize());
      f->InCache = t_.MustCacheFile(*f);
      if (f->InCache) t_.CacheSize += f->Size();
    }
    for (auto& d : dir.FDirList) allocate_file_locations(*d, lba, unique_id);
  }

  // False when stopped by Abort_Query.
  bool send_to_cache(TDirEntry& dir, TStream& stream, uint32_t& lba) {
    for (auto& f : dir.FFileList) {
      if (t_.Abort_Query) return false;
      if (f->Imported || !f->InCache) continue;
      f->CacheLba = lba - t_.NewSessionStartLba;
      lba += uint32_t(f->AllocationSize());
      f->CopyToStream(stream);
    }
    for (auto& d : dir.FDirList)
      if (!send_to_cache(*d, stream, lba)) return false;
    return !t_.Abort_Query;
  }

  bool write_cached_files(TStream& stream, SectorWriter& w) {
    t_.NotifyBuildProgress(0, bio_cache_started);
    t_.CacheProgress = 0;
    uint32_t lba = w.sector();
    const bool done = send_to_cache(t_.rootdir(), stream, lba);
    t_.InCacheTrailingDataOffset = uint32_t(stream.GetPosition() / kSector);
    // From here on the counter numbers the trailing area's sectors.
    w.set_sector(t_.InCacheTrailingDataStartLba);
    return done;
  }

  // --- UDF descriptor groups
  void write_recognition(SectorWriter& w) {
    std::vector<uint8_t> s(3 * kSector, 0);
    const char* ids[] = {"BEA01", t_.UDF_Rev >= UDF_200 ? "NSR03" : "NSR02", "TEA01"};
    for (int i = 0; i < 3; ++i) {
      std::memcpy(s.data() + i * kSector + 1, ids[i], 5);
      s[size_t(i) * kSector + 6] = 1;
    }
    w.write(s);
  }

  void write_descriptor_sequence(SectorWriter& w, uint32_t at, uint32_t fs_location, uint32_t fs_sectors) {
    const TUdfParameters& u = t_.Volume.Udf;
    const TUDF_Revision rev = t_.UDF_Rev;
    std::vector<uint8_t> s(6 * kSector, 0);
    auto sec = [&](uint32_t i) { return std::span<uint8_t>(s).subspan(size_t(i) * kSector, kSector); };
    udf_build_primary_volume_descriptor(sec(0), rev, 0, at, u.VolumeId, u.VolumeSetId, u.RecordingDateTime,
                                        application_identifier());
    udf_build_implementation_use_descriptor(sec(1), rev, 1, at + 1, u.VolumeId);
    udf_build_partition_descriptor(sec(2), rev, 2, at + 2, u.PartitionStart, u.PartitionSize);
    udf_build_logical_volume_descriptor(sec(3), rev, 3, at + 3, u.VolumeId, u.LVISLba, fs_location, fs_sectors,
                                        u.MetaDataFileStart, u.MirrorMetaDataFileStart);
    udf_build_unallocated_space_descriptor(sec(4), rev, 4, at + 4);
    udf_build_terminating_descriptor(sec(5), rev, at + 5);
    w.pad_to(at);
    w.write(s);
  }

  void write_integrity(SectorWriter& w) {
    const TUdfParameters& u = t_.Volume.Udf;
    std::vector<uint8_t> s(2 * kSector, 0);
    const uint32_t sizes[] = {u.PartitionSize};
    udf_build_integrity_descriptor(std::span<uint8_t>(s).first(kSector), t_.UDF_Rev, u.LVISLba,
                                   uint64_t(u.MaxUniqueId), u.FileCount, u.DirCount, sizes, u.RecordingDateTime);
    udf_build_terminating_descriptor(std::span<uint8_t>(s).subspan(kSector), t_.UDF_Rev, u.LVISLba + 1);
    w.pad_to(u.LVISLba);
    w.write(s);
  }

  void write_anchor(SectorWriter& w, uint32_t at) {
    const TUdfParameters& u = t_.Volume.Udf;
    std::vector<uint8_t> s(kSector, 0);
    udf_build_anchor_volume_descriptor_pointer(s, t_.UDF_Rev, at, u.MVDSLba, 32768, u.RVDSLba, 32768);
    w.pad_to(at);
    w.write(s);
  }

  void write_file_set(SectorWriter& w, bool with_terminator) {
    const TUdfParameters& u = t_.Volume.Udf;
    std::vector<uint8_t> s(2 * kSector, 0);
    udf_build_file_set_descriptor(std::span<uint8_t>(s).first(kSector), t_.UDF_Rev, 0, u.VolumeId,
                                  t_.rootdir().udf_file_entry_sector - u.RootDirectoryLba, u.RecordingDateTime);
    if (with_terminator) udf_build_terminating_descriptor(std::span<uint8_t>(s).subspan(kSector), t_.UDF_Rev, 1);
    w.pad_to(u.RootDirectoryLba);
    w.write(s.data(), with_terminator ? 2 : 1);
  }

  // --- ISO volume descriptors
  std::vector<uint8_t> iso_descriptor(bool joliet) {
    const TIsoParameters& p = joliet ? t_.Volume.Joliet : t_.Volume.Iso;
    TIsoVD vd;
    vd.SetCharsetCompliance(ICC_CORRECT_ERRORS);
    if (joliet) {
      vd.SetVolumeDescriptorType(2);
      vd.SetJolietLevel(3);
    } else {
      vd.SetVolumeDescriptorType(1);
    }
    vd.SetVolumeDescriptorVersion(1);
    vd.SetSystemIdentifier(p.SystemID);
    vd.SetVolumeIdentifier(p.VolumeId);
    vd.SetVolumeSetId(p.VolumeId);
    vd.SetPublisherId(p.PublisherId);
    vd.SetDataPreparerId(p.DataPreparerId);
    vd.SetApplicationId(p.ApplicationId);
    vd.SetTimeBiais(p.TimeBiais);
    vd.SetVolCreationDateTime(to_local(p.CreationDateTime));
    vd.SetVolModificationDateTime(to_local(p.ModificationDateTime));
    vd.SetVolExpirationDateTime(to_local(p.ExpirationDateTime));
    vd.SetVolEffectiveDateTime(to_local(p.EffectiveDateTime));
    vd.SetVolumeSetSize(1);
    vd.SetVolumeSequenceNumber(1);
    vd.SetLogicalBlockSize(2048);
    vd.SetPathTableSize(p.PathTablesSize);
    vd.SetLPathTableLocation(p.LPathTableLba);
    vd.SetMPathTableLocation(p.MPathTableLba);
    vd.SetVolumeSpaceSize(uint32_t(t_.Volume.VolumeSize));
    vd.SetFileStructureVersion(1);
    const std::vector<uint8_t> root = dot_record(t_.rootdir(), joliet, false, false);
    TRootDirRecord record{};
    std::memcpy(record.data(), root.data(), record.size());
    vd.SetDirRecordForRootDirectory(record);
    return std::vector<uint8_t>(vd.pVd(), vd.pVd() + kIsoVDSize);
  }

 private:
  TImageTree& t_;
  std::unordered_map<const TBaseEntry*, RecordNames> names_;
  std::unordered_map<const TDirEntry*, std::vector<TBaseEntry*>> sorted_[2];
};

// ---------------------------------------------------------------- nodes

void TFileEntry::PlaceAt(uint32_t lba) {
  add_totals(-1);
  const int64_t size = std::max<int64_t>(FSize, 0);
  FFragments.assign(1, Tfile_fragment{lba, sectors32(uint64_t(size)), size});
  add_totals(+1);
}

void TDirEntry::PopulateFileList(TFileEntryList& list) const {
  for (const auto& f : FFileList)
    if (!f->Imported) list.push_back(f.get());
  for (const auto& d : FDirList) d->PopulateFileList(list);
}

void TDirEntry::PopulateDirList(std::vector<TDirEntry*>& list) {
  list.push_back(this);
  for (auto& d : FDirList) d->PopulateDirList(list);
}

// ---------------------------------------------------------------- the builds

bool TImageTree::BuildStructures(const std::string& fn, bool dont_span) {
  NotifyBuildProgress(0, bio_build_started);
  std::string folder = path_extract_dir(fn);
  if (folder.empty()) folder = ".";
  uint64_t free_bytes = 0;
  if (volume_free_bytes(folder, free_bytes) && free_bytes > 0 &&
      free_bytes < uint64_t(std::max<int64_t>(EstimatedCacheSize(), 0)))
    throw EStreamError("Not enough free space for temp. files. Free up some space or change temp. folder");
  bool result;
  if (dont_span) {
    std::unique_ptr<TQelFileStream> out = TQelFileStream::CreateToWrite(fn, false, true);
    if (!out || !out->opened()) throw EFOpenError(Format("Cannot create file \"%s\"", {fn}));
    result = BuildStructures(*out);
  } else {
    std::unique_ptr<TFileClusterRWStream> out =
        TFileCluster::CreateSpannedWriterStream(fn, ScannedFilestotalSizeWithGranularity() + 0x1F400000);
    result = BuildStructures(*out);
  }
  NotifyBuildProgress(0, bio_build_finished);
  return result;
}

namespace {

// Volume set identifier of a new volume: the build time in MS-DOS form, a
// separator, the volume name.
std::string new_volume_set_id(TDateTime now_utc, const std::string& volume_name) {
  return udf_dos_time_hex(now_utc) + "________" + volume_name;
}

}  // namespace

bool TImageTree::BuildStructures(TStream& stream) {
  if (IncludeUdf && (UDF_Rev == UDF_250 || UDF_Rev == UDF_260)) return BuildUDF250Structures(stream);
  const TDateTime now = BuildNow();
  const int32_t offset = utc_offset_minutes(now);
  const uint32_t nss = NewSessionStartLba;
  FProposedLayerBreakSector = 0;
  VideoDVDStartSector = 0;
  LayerBreakGap = 0;

  // Volume description.
  if (HasPrecedentSession && CopyPsVolumeDescription) {
    Volume.Iso.CopyVolumeDescription(PrecedentSessionVolume.Iso);
    Volume.Joliet.CopyVolumeDescription(PrecedentSessionVolume.Joliet);
    Volume.Udf.CopyVolumeDescription(PrecedentSessionVolume.Udf);
    Volume.Fill_Missing_Parameters();
  } else {
    Volume.SetVolumeSetName(new_volume_set_id(now, Volume.VolumeName()));
    Volume.SetCreationDates(to_local(now));
    Volume.SetModificationDates(Volume.CreationDate());
  }
  Volume.Udf.Revision = IncludeUdf ? UDF_Rev : UDF_NONE;
  Volume.Udf.MaxUniqueId = HasPrecedentSession ? PrecedentSessionVolume.Udf.MaxUniqueId : 0;

  // DVD-Video repair.
  FVideoDVDFixer.reset();
  if (IncludeUdf && IncludeIso && !IncludeJoliet && UDF_Rev == UDF_102 && LastSession) {
    const TDirEntry* video_ts = rootdir().FindAnyDirEntry("VIDEO_TS", false);
    if (video_ts != nullptr &&
        (video_ts->FindSubFileIndex("VIDEO_TS.IFO") >= 0 || video_ts->FindSubFileIndex("VIDEO_TS.BUP") >= 0) &&
        !repair_dvd_video())
      return false;
  }

  rootdir().Sort();
  Volume.DataAllocationSize = int64_t(rootdir().ThisSessionDataAllocationSize());
  TImageLayout layout(*this);
  layout.prepare(rootdir());

  // Sectors.
  uint32_t r = nss + 16;
  Volume.Iso.VDLba = Volume.Joliet.VDLba = 0;
  if (IncludeIso) Volume.Iso.VDLba = r++;
  if (IncludeJoliet) Volume.Joliet.VDLba = r++;
  const uint32_t terminator = r++;
  TUdfParameters& u = Volume.Udf;
  if (IncludeUdf) {
    u.RecordingDateTime = now;
    u.TimeBiais = offset;
    u.FileCount = uint32_t(TotalFilecount());
    u.DirCount = uint32_t(TotalDirCount() + 1);
    u.BVRSLba = r;
    u.MVDSLba = nss + 32;
    u.RVDSLba = nss + 48;
    u.LVISLba = nss + 64;
    u.AnchorLba = nss + 256;
    u.MetaDataFileStart = u.MirrorMetaDataFileStart = u.MetaDataFileSize = 0;
    r = nss + 257;
  }
  for (const bool joliet : {false, true}) {
    if (!(joliet ? IncludeJoliet : IncludeIso)) continue;
    TIsoParameters& p = joliet ? Volume.Joliet : Volume.Iso;
    p.PathTablesSize = layout.path_table_size(joliet);
    const uint32_t table_sectors = sectors32(p.PathTablesSize);
    p.LPathTableLba = r;
    p.MPathTableLba = r + table_sectors;
    r += 2 * table_sectors;
  }
  for (const bool joliet : {false, true}) {
    if (!(joliet ? IncludeJoliet : IncludeIso)) continue;
    TIsoParameters& p = joliet ? Volume.Joliet : Volume.Iso;
    p.DRTLba = r;
    p.DRTAllocation = layout.compute_table_allocation(rootdir(), joliet, r);
  }
  if (IncludeUdf) {
    u.RootDirectoryLba = u.PartitionStart = r;
    r += LastSession ? 2 : 1;
    u.FileSystemAllocation = layout.compute_udf_allocation(rootdir(), r);
  }
  if (FVideoDVDFixer) {
    propose_layer_break(r);
    r += uint32_t(LayerBreakGap);
  }

  // Files.
  Volume.DataLba = r;
  CacheSize = 0;
  int64_t unique_id = u.MaxUniqueId;
  layout.allocate_file_locations(rootdir(), r, unique_id);
  u.MaxUniqueId = unique_id;
  Volume.DataAllocationSize = int64_t(r) - Volume.DataLba;
  Volume.VolumeSize = r;
  InCacheTrailingDataStartLba = r;
  if (IncludeUdf) u.PartitionSize = r - u.PartitionStart;
  ImageSize = int64_t(round_up(uint64_t(r - nss) + (IncludeUdf ? 256 : 166), 16));
  InCacheTrailingDataSize = uint32_t(ImageSize + nss - Volume.VolumeSize);
  NotifyBuildProgress(0, bio_layout_computed);

  // Writing.
  SectorWriter w(stream, nss);
  w.zeros(16);
  rootdir().Time.All(now);
  rootdir().Time.Biais = offset;
  if (IncludeIso) w.write(layout.iso_descriptor(false));
  if (IncludeJoliet) w.write(layout.iso_descriptor(true));
  {
    TIsoVD term;
    term.Clear();
    term.SetVolumeDescriptorType(255);
    term.SetVolumeDescriptorVersion(1);
    w.pad_to(terminator);
    w.write(term.pVd(), 1);
  }
  if (IncludeUdf) {
    w.pad_to(u.BVRSLba);
    layout.write_recognition(w);
    const uint32_t fs_sectors = LastSession ? 2 : 1;
    layout.write_descriptor_sequence(w, u.MVDSLba, 0, fs_sectors);
    layout.write_descriptor_sequence(w, u.RVDSLba, 0, fs_sectors);
    layout.write_integrity(w);
    layout.write_anchor(w, u.AnchorLba);
  }
  for (const bool joliet : {false, true}) {
    if (!(joliet ? IncludeJoliet : IncludeIso)) continue;
    const TIsoParameters& p = joliet ? Volume.Joliet : Volume.Iso;
    layout.write_path_tables(joliet, p.LPathTableLba, p.MPathTableLba, w);
  }
  for (const bool joliet : {false, true})
    if (joliet ? IncludeJoliet : IncludeIso) layout.write_table(rootdir(), joliet, w);
  if (IncludeUdf) {
    layout.write_file_set(w, LastSession);
    layout.write_udf_filesystem(rootdir(), w, u.RootDirectoryLba, u.PartitionStart);
  }
  if (uint32_t(Volume.DataLba - w.sector()) > 1024) {
    Log(LK_ERROR, "Logical error (Determination of DataLba)");
    return false;
  }
  w.pad_to(Volume.DataLba);
  if (!layout.write_cached_files(stream, w)) return false;
  if (IncludeUdf) {
    for (uint32_t i = 0; i < InCacheTrailingDataSize; ++i)
      layout.write_anchor(w, InCacheTrailingDataStartLba + i);
  } else {
    w.zeros(InCacheTrailingDataSize);
  }
  return true;
}

bool TImageTree::BuildUDF250Structures(TStream& stream) {
  const TDateTime now = BuildNow();
  const uint32_t nss = NewSessionStartLba;
  FProposedLayerBreakSector = 0;
  VideoDVDStartSector = 0;
  LayerBreakGap = 0;
  LastSession = true;
  FVideoDVDFixer.reset();
  TUdfParameters& u = Volume.Udf;
  u.Revision = UDF_Rev;
  u.VolumeSetId = new_volume_set_id(now, Volume.VolumeName());
  if (u.VolumeId.empty()) u.VolumeId = Volume.VolumeName();
  u.RecordingDateTime = now;
  u.TimeBiais = utc_offset_minutes(now);
  u.MaxUniqueId = 0;
  rootdir().Sort();
  rootdir().Time.All(now);
  rootdir().Time.Biais = u.TimeBiais;

  // Sectors: the metadata file's data (the file set, folders and file
  // entries) from 320, the file data after it, the mirror after that.
  u.BVRSLba = 16;
  u.MVDSLba = 32;
  u.LVISLba = 64;
  u.AnchorLba = 256;
  u.PartitionStart = 288;
  u.RootDirectoryLba = 320;
  TImageLayout layout(*this);
  uint32_t end = 322;
  layout.compute_udf_allocation(rootdir(), end);
  const uint32_t f = uint32_t(round_up(end - 288, 32));
  u.FileSystemAllocation = f;
  Volume.DataLba = 288 + f;
  const uint64_t s = rootdir().ThisSessionDataAllocationSize();
  const uint32_t d = uint32_t(round_up(s, 32));
  Volume.DataAllocationSize = d;
  u.MetaDataFileStart = 0;
  u.MirrorMetaDataFileStart = f + d;
  u.MetaDataFileSize = f - 32;
  u.PartitionSize = 2 * f + d;

  CacheSize = 0;
  uint32_t r = Volume.DataLba;
  int64_t unique_id = 0;
  layout.allocate_file_locations(rootdir(), r, unique_id);
  u.MaxUniqueId = unique_id;
  u.FileCount = uint32_t(TotalFilecount());
  u.DirCount = uint32_t(TotalDirCount() + 1);
  Volume.VolumeSize = 288 + u.PartitionSize;
  u.RVDSLba = uint32_t(Volume.VolumeSize) + 32;
  ImageSize = Volume.VolumeSize - nss + 288;
  InCacheTrailingDataStartLba = r;
  InCacheTrailingDataSize = uint32_t(d + f - s + 288);
  NotifyBuildProgress(0, bio_layout_computed);

  SectorWriter w(stream, nss);
  w.pad_to(16);
  layout.write_recognition(w);
  layout.write_descriptor_sequence(w, u.MVDSLba, 0, 1);
  layout.write_integrity(w);
  layout.write_anchor(w, u.AnchorLba);
  auto metadata_entry = [&](bool mirror) {
    std::vector<uint8_t> fe(kSector, 0);
    const uint32_t at = mirror ? u.MirrorMetaDataFileStart : u.MetaDataFileStart;
    TOn_Media_File_Time times;
    times.All(now);
    udf_build_file_entry(fe, UDF_Rev, at, at + 32, uint64_t(u.MetaDataFileSize) * kSector, times,
                         mirror ? UDF_FT_METADATA_MIRROR : UDF_FT_METADATA, 1, 0, false);
    w.pad_to(u.PartitionStart + at);
    w.write(fe);
  };
  auto metadata_content = [&] {
    w.pad_to(u.RootDirectoryLba);
    layout.write_file_set(w, true);
    layout.write_udf_filesystem(rootdir(), w, u.RootDirectoryLba, u.PartitionStart);
    w.pad_to(Volume.DataLba);
  };
  metadata_entry(false);
  metadata_content();
  if (!layout.write_cached_files(stream, w)) return false;
  // The trailing area: the mirror, the reserve sequence, the closing anchor.
  metadata_entry(true);
  const uint32_t after_mirror_entry = w.sector();
  w.set_sector(289);
  metadata_content();
  w.set_sector(after_mirror_entry + (Volume.DataLba - 289));
  const uint32_t e = InCacheTrailingDataStartLba + InCacheTrailingDataSize;
  layout.write_descriptor_sequence(w, u.RVDSLba, 0, 1);
  layout.write_anchor(w, e - 1);
  return true;
}

}  // namespace qel
