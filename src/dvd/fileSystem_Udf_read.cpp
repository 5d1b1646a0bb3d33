// Reading the file system of an existing image, disc or earlier session into
// the disc-image tree (UDF first, else Joliet, else ISO 9660), and copying,
// comparing and checking the files of a tree read that way.
//
// The medium is untrusted. Every UDF descriptor's tag (checksum, CRC and
// location) is verified; lengths and sector counts are capped and checked
// against the stream before anything is allocated; a folder's file entry and
// a folder's data are each taken once, so loops and shared folder data end
// the read with false; names that could leave a folder are refused.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "core/utf_convert.h"
#include "core/utils_text.h"
#include "dvd/FileSystem_Iso.h"
#include "dvd/fileSystem_Udf.h"
#include "os/iostream_classes.h"
#include "os/path_utils.h"

namespace qel {

namespace {

constexpr uint32_t kMaxSectorsPerRead = 65536;     // 128 MiB in one read
constexpr uint64_t kMaxFolderBytes = 64ull << 20;  // identifiers or records of one folder
constexpr uint64_t kMaxPathTableBytes = 16ull << 20;
constexpr uint64_t kMaxMetadataBytes = 256ull << 20;
constexpr uint32_t kMaxSequenceSectors = 64;  // a volume descriptor sequence holds a handful
constexpr int kMaxFolderDepth = 255;
constexpr int kLatin1CodePage = 28591;
constexpr int64_t kCopyBlock = 65536;
constexpr int64_t kCompareBlock = 4096;
constexpr int64_t kSampledCompareFrom = 0xA00000;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return le16(p) | (uint32_t{le16(p + 2)} << 16); }
uint64_t le64(const uint8_t* p) { return le32(p) | (uint64_t{le32(p + 4)} << 32); }

std::string rtrim_spaces(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// A dstring: CS0 bytes with their count in the field's last byte.
std::string dstring(const uint8_t* field, size_t size) {
  const size_t length = std::min<size_t>(field[size - 1], size - 1);
  return udf_cs0_decode(std::span<const uint8_t>(field, length));
}

std::string utf16be(const uint8_t* p, size_t bytes) {
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes; i += 2) units.push_back(static_cast<char16_t>((p[i] << 8) | p[i + 1]));
  return utf16_to_utf8(units);
}

// The 7-byte recording time of a directory record; false (times untouched)
// for an invalid date.
bool record_time(const uint8_t* d, TOn_Media_File_Time& t) {
  const int month = d[1], day = d[2], hour = d[3], minute = d[4], second = d[5];
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return false;
  TDateTime date, time;
  if (!TryEncodeDate(1900 + d[0], month, day, date) || !TryEncodeTime(hour, minute, second, 0, time)) return false;
  const int32_t bias = static_cast<int8_t>(d[6]) * 15;
  t.Biais = bias;
  t.All(date + time - bias / kMinsPerDay);
  return true;
}

void fill_iso(TIsoParameters& p, TIsoVD& vd, uint32_t lba) {
  p.SystemID = rtrim_spaces(vd.SystemIdentifier());
  p.VolumeId = rtrim_spaces(vd.VolumeIdentifier());
  p.VolumeSetId = rtrim_spaces(vd.VolumeSetId());
  p.PublisherId = rtrim_spaces(vd.PublisherId());
  p.DataPreparerId = rtrim_spaces(vd.DataPreparerId());
  p.ApplicationId = rtrim_spaces(vd.ApplicationId());
  p.CreationDateTime = vd.VolCreationDateTime();
  p.ModificationDateTime = vd.VolModificationDateTime();
  p.ExpirationDateTime = vd.VolExpirationDateTime();
  p.EffectiveDateTime = vd.VolEffectiveDateTime();
  p.TimeBiais = vd.TimeBiais();
  if (lba != 0) {
    p.VDLba = lba;
    p.LPathTableLba = vd.LPathTableLocation();
    p.MPathTableLba = vd.MPathTableLocation();
    p.PathTablesSize = vd.PathTableSize();
  }
}

TUDF_Revision revision_of(uint16_t r) {
  switch (r) {
    case 0x0150: return UDF_150;
    case 0x0200: return UDF_200;
    case 0x0201: return UDF_201;
    case 0x0250: return UDF_250;
    case 0x0260: return UDF_260;
    default: return UDF_102;
  }
}

bool same_ascii(std::string_view a, std::string_view b) { return ansi_compare_text(a, b) == 0; }

int64_t read_full(TStream& s, void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t got = s.Read(out + done, count - done);
    if (got <= 0) break;
    done += got;
  }
  return done;
}

}  // namespace

bool TImageTree::ReadSectors(TStream& stream, uint32_t lba, void* buffer, uint32_t count) {
  if (count > kMaxSectorsPerRead) return false;
  const int64_t position = int64_t(lba) * kSectorSize;
  if (stream.Seek(position, TSeekOrigin::soBeginning) != position) return false;
  const int64_t bytes = int64_t(count) * kSectorSize;
  return read_full(stream, buffer, bytes) == bytes;
}

// ---------------------------------------------------------------- the reader

// One read of a file system into a tree.
class TImageReader {
 public:
  TImageReader(TImageTree& tree, TStream& stream) : tree_(tree), stream_(stream) {
    const int64_t size = stream.GetSize();
    sectors_ = size > 0 ? uint64_t(size) / kSectorSize : 0;
  }

  bool read_udf();
  bool read_iso(bool joliet);

 private:
  bool available(uint32_t block, uint64_t count) const;
  bool read_blocks(uint32_t block, uint32_t count, uint8_t* out);
  // The bytes udf_read_file_entry gets for the entry in block.
  bool entry_span(uint32_t block, std::vector<uint8_t>& scratch, std::span<const uint8_t>& span, uint32_t& first,
                  uint32_t& index);
  bool claim(uint64_t first, uint64_t count);
  bool load_metadata();
  bool read_udf_dir(TDirEntry& dir, uint32_t block, int depth);
  bool read_identifiers(TDirEntry& dir, const std::vector<uint8_t>& data,
                        const std::vector<std::pair<size_t, uint32_t>>& map, int depth);
  bool read_udf_file(TDirEntry& dir, const std::string& name, uint32_t block);
  bool read_records(TDirEntry& dir, bool joliet);
  bool refuse(std::string_view what, const std::string& where) {
    tree_.Log(LK_WARNING, "Unreadable file system: %s (%s)", {std::string(what), where});
    return false;
  }

  TImageTree& tree_;
  TStream& stream_;
  uint64_t sectors_ = 0;
  uint32_t origin_ = 0;         // first sector of the partition
  bool in_memory_ = false;      // folders live in the metadata file read into meta_
  std::vector<uint8_t> meta_;
  std::set<uint32_t> visited_;  // file entries of folders
  std::map<uint64_t, uint64_t> claimed_;  // folder data: first block -> end
};

bool TImageReader::available(uint32_t block, uint64_t count) const {
  if (in_memory_) return (uint64_t(block) + count) * kSectorSize <= meta_.size();
  return uint64_t(origin_) + block + count <= sectors_;
}

bool TImageReader::read_blocks(uint32_t block, uint32_t count, uint8_t* out) {
  if (!available(block, count)) return false;
  if (in_memory_) {
    std::memcpy(out, meta_.data() + size_t(block) * kSectorSize, size_t(count) * kSectorSize);
    return true;
  }
  return TImageTree::ReadSectors(stream_, origin_ + block, out, count);
}

bool TImageReader::entry_span(uint32_t block, std::vector<uint8_t>& scratch, std::span<const uint8_t>& span,
                              uint32_t& first, uint32_t& index) {
  if (in_memory_) {
    if (!available(block, 1)) return false;
    span = meta_;
    first = 0;
    index = block;
    return true;
  }
  scratch.assign(kSectorSize, 0);
  if (!read_blocks(block, 1, scratch.data())) return false;
  span = scratch;
  first = block;
  index = 0;
  return true;
}

bool TImageReader::claim(uint64_t first, uint64_t count) {
  const uint64_t end = first + std::max<uint64_t>(count, 1);
  auto next = claimed_.lower_bound(first);
  if (next != claimed_.end() && next->first < end) return false;
  if (next != claimed_.begin() && std::prev(next)->second > first) return false;
  claimed_.emplace(first, end);
  return true;
}

bool TImageReader::load_metadata() {
  const TUdfParameters& u = tree_.PrecedentSessionVolume.Udf;
  std::vector<uint8_t> scratch;
  std::span<const uint8_t> span;
  uint32_t first = 0, index = 0;
  if (!entry_span(u.MetaDataFileStart, scratch, span, first, index)) return refuse("metadata file", "entry");
  TFragment_Array extents;
  int64_t total = 0;
  TOn_Media_File_Time times;
  bool is_directory = false;
  uint16_t links = 0;
  uint32_t unique_id = 0;
  if (!udf_read_file_entry(extents, span, index, total, times, is_directory, links, unique_id, first))
    return refuse("metadata file", "entry");
  const uint64_t length = le64(span.data() + size_t(index) * kSectorSize + 56);
  uint64_t sum = 0;
  for (const Tfile_fragment& f : extents) {
    if (!available(f.LBA, f.alloc_len)) return refuse("metadata file", "extent outside the image");
    sum += uint64_t(f.alloc_len) * kSectorSize;
  }
  if (length > kMaxMetadataBytes || sum < length) return refuse("metadata file", "length");
  std::vector<uint8_t> data;
  data.reserve(size_t(sum));
  for (const Tfile_fragment& f : extents) {
    const size_t at = data.size();
    data.resize(at + size_t(f.alloc_len) * kSectorSize);
    if (!read_blocks(f.LBA, f.alloc_len, data.data() + at)) return refuse("metadata file", "read");
  }
  meta_ = std::move(data);
  in_memory_ = true;
  return true;
}

bool TImageReader::read_udf() {
  const TUdfParameters& u = tree_.PrecedentSessionVolume.Udf;
  origin_ = u.PartitionStart;
  tree_.FileOp_Global_Pos = 0;
  tree_.FileOp_Global_Max = u.FileCount;
  if (tree_.FUdfMetadataPartition && !load_metadata()) return false;

  std::vector<uint8_t> fsd(kSectorSize);
  const uint32_t at = tree_.FUdfFileSetLocation;
  if (!read_blocks(at, 1, fsd.data()) || le16(fsd.data()) != UDF_TAG_FSD || !udf_check_tag(fsd, at))
    return refuse("file set descriptor", std::to_string(at));
  return read_udf_dir(tree_.rootdir(), le32(fsd.data() + 404), 0);
}

bool TImageReader::read_udf_dir(TDirEntry& dir, uint32_t block, int depth) {
  const std::string where = dir.MediaPath() + "/";
  if (depth > kMaxFolderDepth) return refuse("folders nested too deep", where);
  if (!visited_.insert(block).second) return refuse("folder loop", where);
  std::vector<uint8_t> scratch;
  std::span<const uint8_t> span;
  uint32_t first = 0, index = 0;
  TFragment_Array extents;
  int64_t total = 0;
  TOn_Media_File_Time times;
  bool is_directory = false;
  uint16_t links = 0;
  uint32_t unique_id = 0;
  if (!entry_span(block, scratch, span, first, index) ||
      !udf_read_file_entry(extents, span, index, total, times, is_directory, links, unique_id, first))
    return refuse("folder entry", where);
  if (!is_directory) return refuse("folder entry of a file", where);
  times.Biais = dir.Time.Biais;
  dir.Time = times;

  const uint8_t* fe = span.data() + size_t(index) * kSectorSize;
  const bool extended = le16(fe) == UDF_TAG_EFE;
  const uint64_t length = le64(fe + 56);
  if (length > kMaxFolderBytes) return refuse("folder too large", where);
  std::vector<uint8_t> data;
  std::vector<std::pair<size_t, uint32_t>> map;  // offset in data -> block holding it
  if ((le16(fe + 34) & 7) == 3) {
    // The identifiers stand inside the entry itself.
    const uint32_t base = extended ? 216 : 176;
    const uint32_t ea = le32(fe + (extended ? 208 : 168)), ad = le32(fe + (extended ? 212 : 172));
    if (ea > kSectorSize - base || ad > kSectorSize - base - ea || ad < length) return refuse("folder entry", where);
    data.assign(fe + base + ea, fe + base + ea + length);
    map.emplace_back(0, block);
  } else {
    for (const Tfile_fragment& f : extents) {
      const uint64_t need = std::min<uint64_t>(uint64_t(f.Len), length - data.size());
      if (need == 0) break;
      const uint32_t count = static_cast<uint32_t>(udf_sectors(need));
      if (!available(f.LBA, count)) return refuse("folder data outside the image", where);
      if (!claim(f.LBA, count)) return refuse("folder data shared with another folder", where);
      std::vector<uint8_t> blocks(size_t(count) * kSectorSize);
      if (!read_blocks(f.LBA, count, blocks.data())) return refuse("folder data", where);
      map.emplace_back(data.size(), f.LBA);
      data.insert(data.end(), blocks.begin(), blocks.begin() + std::ptrdiff_t(need));
    }
    if (data.size() < length) return refuse("folder data shorter than its length", where);
  }
  return read_identifiers(dir, data, map, depth);
}

bool TImageReader::read_identifiers(TDirEntry& dir, const std::vector<uint8_t>& data,
                                    const std::vector<std::pair<size_t, uint32_t>>& map, int depth) {
  const std::string where = dir.MediaPath() + "/";
  const TOn_Media_File_Time dir_time = dir.Time;
  auto location_of = [&map](size_t offset) {
    uint32_t location = 0;
    for (const auto& [start, block] : map)
      if (start <= offset) location = block + static_cast<uint32_t>((offset - start) / kSectorSize);
    return location;
  };
  bool ok = true;
  for (size_t pos = 0; pos < data.size();) {
    const uint8_t* f = data.data() + pos;
    const size_t left = data.size() - pos;
    if (left < 38) {
      if (std::any_of(f, f + left, [](uint8_t b) { return b != 0; })) return refuse("identifier cut short", where);
      break;
    }
    if (le16(f) != UDF_TAG_FID) return refuse("not an identifier", where);
    const size_t body = 38 + size_t(le16(f + 36)) + f[19];
    if (body > left) return refuse("identifier cut short", where);
    const size_t size = std::min(left, (body + 3) & ~size_t{3});
    if (!udf_check_tag(std::span<const uint8_t>(f, size), location_of(pos))) return refuse("identifier tag", where);
    pos += size;
    const uint8_t characteristics = f[18];
    if (characteristics & 0x0C) continue;  // deleted, or the parent entry
    const std::string name = udf_cs0_decode(std::span<const uint8_t>(f + 38 + le16(f + 36), f[19]));
    if (!is_safe_media_name(name)) {
      ok = refuse("unusable name", where + name);
      continue;
    }
    const uint32_t entry = le32(f + 24);
    if (characteristics & 0x02) {
      if (tree_.rfs_OnlyVideoDvdFiles && !same_ascii(name, "VIDEO_TS") && !same_ascii(name, "AUDIO_TS")) continue;
      const int i = dir.FindSubDirIndex(name);
      TDirEntry* sub = i >= 0 ? dir.DirList()[size_t(i)].get()
                              : dir.AddDir(name, dir_time, static_cast<uint16_t>(tree_.CurrentDirIndex));
      if (!read_udf_dir(*sub, entry, depth + 1)) ok = false;
    } else {
      if (tree_.rfs_OnlyVideoDvdFiles && !is_dvd_video_file_name(name)) continue;
      if (!read_udf_file(dir, name, entry)) ok = false;
    }
  }
  return ok;
}

bool TImageReader::read_udf_file(TDirEntry& dir, const std::string& name, uint32_t block) {
  const std::string where = dir.MediaPath() + "/" + name;
  std::vector<uint8_t> scratch;
  std::span<const uint8_t> span;
  uint32_t first = 0, index = 0;
  TFragment_Array extents;
  int64_t total = 0;
  TOn_Media_File_Time times;
  bool is_directory = false;
  uint16_t links = 0;
  uint32_t unique_id = 0;
  if (!entry_span(block, scratch, span, first, index) ||
      !udf_read_file_entry(extents, span, index, total, times, is_directory, links, unique_id, first))
    return refuse("file entry", where);
  if (is_directory) return refuse("file entry of a folder", where);
  const uint8_t* fe = span.data() + size_t(index) * kSectorSize;
  if ((le16(fe + 34) & 7) == 3) return refuse("file data inside its entry", where);
  const uint64_t length = le64(fe + 56);
  if (length > uint64_t(INT64_MAX)) return refuse("file length", where);

  // File data always lies in the partition itself, also when the folders are
  // kept in a metadata file.
  TFragment_Array fragments;
  uint64_t left = length;
  for (const Tfile_fragment& f : extents) {
    if (left == 0) break;
    const uint64_t lba = uint64_t(origin_) + f.LBA;
    if (lba > 0xFFFFFFFFull) return refuse("file extent", where);
    const uint64_t take = std::min<uint64_t>(left, uint64_t(f.Len));
    if (take == 0) continue;
    fragments.push_back(Tfile_fragment{static_cast<uint32_t>(lba), static_cast<uint32_t>(udf_sectors(take)),
                                       static_cast<int64_t>(take)});
    left -= take;
  }
  if (left != 0) return refuse("file extents shorter than its length", where);
  if (same_ascii(name, "VIDEO_TS.IFO") && !fragments.empty())
    tree_.VideoDVDStartSector = static_cast<int32_t>(fragments.front().LBA);
  times.Biais = 0;
  tree_.AddImportedFile(dir, name, dir.AccessPath() + "/" + name, 0, fragments, static_cast<int64_t>(length), times,
                        true);
  return true;
}

bool TImageReader::read_iso(bool joliet) {
  const TIsoParameters& p = joliet ? tree_.PrecedentSessionVolume.Joliet : tree_.PrecedentSessionVolume.Iso;
  const uint64_t size = p.PathTablesSize;
  if (size == 0 || size > kMaxPathTableBytes) return refuse("path table size", std::to_string(size));
  const uint32_t count = static_cast<uint32_t>(udf_sectors(size));
  if (!available(p.LPathTableLba, count)) return refuse("path table outside the image", std::to_string(p.LPathTableLba));
  std::vector<uint8_t> table(size_t(count) * kSectorSize);
  if (!read_blocks(p.LPathTableLba, count, table.data())) return refuse("path table", std::to_string(p.LPathTableLba));

  std::vector<TDirEntry*> by_number{nullptr};
  bool ok = true;
  for (size_t pos = 0; pos + 8 <= size;) {
    const uint8_t* e = table.data() + pos;
    const size_t length = e[0];
    if (pos + 8 + length > size) return refuse("path table entry cut short", std::to_string(pos));
    const uint32_t extent = le32(e + 2);
    const uint16_t parent = le16(e + 6);
    const size_t number = by_number.size();
    if (number > 0xFFFF) return refuse("too many folders", std::to_string(number));
    std::string name;
    if (joliet) {
      if (length >= 2 && !(length == 2 && e[8] == 0 && e[9] == 0)) name = utf16be(e + 8, length);
    } else if (length >= 1 && e[8] > 31) {
      name = codepage_to_utf8(std::string_view(reinterpret_cast<const char*>(e + 8), length), kLatin1CodePage);
    }
    TDirEntry* dir = nullptr;
    if (number == 1) {
      if (!name.empty()) return refuse("path table without root", name);
      dir = &tree_.rootdir();
    } else {
      if (parent == 0 || parent >= number) return refuse("path table parent", std::to_string(number));
      TDirEntry* owner = by_number[parent];
      if (!is_safe_media_name(name)) return refuse("unusable name", owner->MediaPath() + "/" + name);
      const int i = owner->FindSubDirIndex(name);
      if (i >= 0) {
        dir = owner->DirList()[size_t(i)].get();
        dir->OnMediaDirIndex = static_cast<uint16_t>(number);
      } else {
        TOn_Media_File_Time zero;
        zero.Biais = utc_offset_minutes(NowUTC());
        dir = owner->AddDir(name, zero, static_cast<uint16_t>(number));
      }
    }
    dir->IsoDirectoryRecordTableLba = extent;
    if (!read_records(*dir, joliet)) ok = false;
    by_number.push_back(dir);
    pos += 8 + length + (length & 1);
  }
  return ok && by_number.size() > 1;
}

bool TImageReader::read_records(TDirEntry& dir, bool joliet) {
  const std::string where = dir.MediaPath() + "/";
  const uint32_t lba = dir.IsoDirectoryRecordTableLba;
  std::vector<uint8_t> data(kSectorSize);
  if (!read_blocks(lba, 1, data.data())) return refuse("folder records", where);
  const uint64_t length = le32(data.data() + 10);
  if (data[0] < 34 || length < 34 || length > kMaxFolderBytes) return refuse("folder records", where);
  const uint32_t count = static_cast<uint32_t>(udf_sectors(length));
  if (!available(lba, count)) return refuse("folder records outside the image", where);
  if (!claim(lba, count)) return refuse("folder records shared with another folder", where);
  if (count > 1) {
    data.resize(size_t(count) * kSectorSize);
    if (!read_blocks(lba + 1, count - 1, data.data() + kSectorSize)) return refuse("folder records", where);
  }

  // Parts of a file recorded in several extents (flag 0x80 on all but the last).
  std::string pending_name;
  TFragment_Array pending;
  int64_t pending_size = 0;
  for (size_t pos = 0; pos < length;) {
    const uint8_t* r = data.data() + pos;
    const size_t record = r[0];
    if (record == 0) {
      if (pos % kSectorSize == 0) break;
      pos += size_t(udf_padding(int64_t(pos), kSectorSize));
      continue;
    }
    if (record < 34 || pos + record > length || 33 + size_t(r[32]) > record) return refuse("folder record", where);
    const uint8_t flags = r[25];
    if (pos == 0) record_time(r + 18, dir.Time);
    pos += record;
    if (flags & 0x02) continue;  // folders come from the path table

    const size_t n = r[32];
    std::string name;
    if (joliet) {
      if (n >= 2) {
        std::u16string units;
        for (size_t i = 0; i + 1 < n; i += 2) units.push_back(static_cast<char16_t>((r[33 + i] << 8) | r[34 + i]));
        if (units.size() >= 2 && units[units.size() - 2] == u';') units.resize(units.size() - 2);
        name = utf16_to_utf8(units);
      }
    } else if (n >= 1) {
      size_t used = n;
      if (n >= 2 && r[33 + n - 2] == ';') used = n - 2;
      name = codepage_to_utf8(std::string_view(reinterpret_cast<const char*>(r + 33), used), kLatin1CodePage);
    }
    if (!is_safe_media_name(name)) return refuse("unusable name", where + name);
    if (!pending.empty() && name != pending_name) return refuse("file parts without their end", where + pending_name);
    const uint32_t extent = le32(r + 2), size = le32(r + 10);
    if (size > 0) pending.push_back(Tfile_fragment{extent, static_cast<uint32_t>(udf_sectors(size)), int64_t(size)});
    pending_size += size;
    pending_name = name;
    if (flags & 0x80) continue;

    TOn_Media_File_Time time;
    record_time(r + 18, time);
    tree_.AddImportedFile(dir, name, dir.AccessPath() + "/" + name, flags, pending, pending_size, time, joliet);
    pending.clear();
    pending_size = 0;
    pending_name.clear();
  }
  if (!pending.empty()) return refuse("file parts without their end", where + pending_name);
  return true;
}

// ---------------------------------------------------------------- volume recognition

bool TImageTree::ReadVolumeDescriptor(TStream& stream, uint32_t at_sector, bool joliet) {
  std::array<uint8_t, kIsoVDSize> sector{};
  if (!ReadSectors(stream, at_sector, sector.data(), 1)) return false;
  TIsoVD vd(sector);
  fill_iso(joliet ? PrecedentSessionVolume.Joliet : PrecedentSessionVolume.Iso, vd, 0);
  return true;
}

bool TImageTree::CheckFsInPrecedentSession(TStream& stream) {
  TVolumeParameters& v = PrecedentSessionVolume;
  v.Clear();
  FUdfMetadataPartition = false;
  FUdfFileSetLocation = 0;
  if (PrecedentSessionStartLba < 0) return false;
  const uint32_t s = static_cast<uint32_t>(PrecedentSessionStartLba);
  std::vector<uint8_t> head(32 * kSectorSize);
  if (!ReadSectors(stream, s, head.data(), 32)) return false;

  static const uint8_t kNsr02[8] = {0, 'N', 'S', 'R', '0', '2', 1, 0};
  static const uint8_t kNsr03[8] = {0, 'N', 'S', 'R', '0', '3', 1, 0};
  bool found = false, udf = false;
  for (uint32_t i = 0; i < 32; ++i) {
    const uint8_t* p = head.data() + size_t(i) * kSectorSize;
    const bool cd001 = std::memcmp(p + 1, "CD001", 5) == 0;
    if (p[0] == 0 && cd001 && std::memcmp(p + 7, "EL TORITO SPECIFICATION", 23) == 0) v.EltoritoLba = s + i;
    if (i > 0 && (std::memcmp(p, kNsr02, 8) == 0 || std::memcmp(p, kNsr03, 8) == 0)) {
      udf = true;
      v.Udf.BVRSLba = s + i - 1;
    }
    if ((p[0] == 1 || p[0] == 2) && cd001) {
      TIsoVD vd(std::span<const uint8_t, kIsoVDSize>(p, kIsoVDSize));
      const bool joliet = p[0] == 2 && vd.JolietLevel() > 0;
      fill_iso(joliet ? v.Joliet : v.Iso, vd, s + i);
      v.VolumeSize = std::max<int64_t>(v.VolumeSize, vd.VolumeSpaceSize());
      found = true;
    }
  }
  if (!udf) return found;

  // The anchor: at 256, at the last sector, at the start.
  const int64_t stream_size = stream.GetSize();
  const uint64_t sectors = stream_size > 0 ? uint64_t(stream_size) / kSectorSize : 0;
  std::vector<uint8_t> sector(kSectorSize);
  uint32_t anchor = 0;
  for (uint64_t lba : {uint64_t(s) + 256, sectors > 0 ? sectors - 1 : 0, uint64_t(s)}) {
    if (lba >= sectors || lba > 0xFFFFFFFFull) continue;
    if (ReadSectors(stream, static_cast<uint32_t>(lba), sector.data(), 1) && le16(sector.data()) == UDF_TAG_AVDP &&
        udf_check_tag(std::span<const uint8_t>(sector.data(), 512), static_cast<uint32_t>(lba))) {
      anchor = static_cast<uint32_t>(lba);
      break;
    }
  }
  if (anchor == 0) return found;
  v.Udf.AnchorLba = anchor;
  const uint32_t main_length = le32(sector.data() + 16), main_at = le32(sector.data() + 20);
  const uint32_t reserve_length = le32(sector.data() + 24), reserve_at = le32(sector.data() + 28);
  v.Udf.MVDSLba = main_at;
  v.Udf.RVDSLba = reserve_at;

  // The volume descriptor sequence, walked until its terminating descriptor.
  bool lvd = false;
  uint32_t file_set = 0;
  auto read_sequence = [&](uint32_t at, uint32_t length) {
    const uint32_t count = std::min<uint32_t>(length / kUdfSectorSize, kMaxSequenceSectors);
    if (count == 0 || uint64_t(at) + count > sectors) return false;
    std::vector<uint8_t> seq(size_t(count) * kSectorSize);
    if (!ReadSectors(stream, at, seq.data(), count)) return false;
    TUdfParameters u = v.Udf;
    int64_t volume_size = v.VolumeSize;
    bool got_lvd = false, meta = false;
    uint32_t fsd = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* d = seq.data() + size_t(i) * kSectorSize;
      if (!udf_check_tag(std::span<const uint8_t>(d, kSectorSize), at + i)) return false;
      const uint16_t tag = le16(d);
      if (tag == UDF_TAG_TD) break;
      if (tag == UDF_TAG_PVD) {
        u.VolumeSetId = dstring(d + 72, 128);
        std::replace(u.VolumeSetId.begin(), u.VolumeSetId.end(), '\0', '_');
        int16_t offset = -2047;
        udf_read_timestamp(d + 376, u.RecordingDateTime, &offset);
        if (offset != -2047) u.TimeBiais = offset;
      } else if (tag == UDF_TAG_IUVD) {
        u.VolumeId = dstring(d + 116, 128);
      } else if (tag == UDF_TAG_PD) {
        u.PartitionStart = le32(d + 188);
        u.PartitionSize = le32(d + 192);
        volume_size = std::max<int64_t>(volume_size, int64_t(u.PartitionStart) + u.PartitionSize);
      } else if (tag == UDF_TAG_LVD) {
        got_lvd = true;
        u.VolumeId = dstring(d + 84, 128);
        u.LVISLba = le32(d + 436);
        fsd = le32(d + 252);
        const uint32_t table = le32(d + 264), maps = le32(d + 268);
        if (table > kSectorSize - 440) return false;
        size_t off = 440;
        const size_t end = 440 + table;
        for (uint32_t k = 0; k < maps && off + 2 <= end; ++k) {
          const uint8_t type = d[off], len = d[off + 1];
          if (len < 2 || off + len > end) break;
          if (type == 2 && len >= 64 && std::memcmp(d + off + 5, "*UDF Metadata Partition", 23) == 0) {
            meta = true;
            u.MetaDataFileStart = le32(d + off + 40);
            u.MirrorMetaDataFileStart = le32(d + off + 44);
          }
          off += len;
        }
        // The integrity sequence: its first logical volume integrity descriptor.
        const uint32_t lvis_count = std::min<uint32_t>(le32(d + 432) / kUdfSectorSize, kMaxSequenceSectors);
        std::vector<uint8_t> lvis(kSectorSize);
        for (uint32_t k = 0; k < lvis_count; ++k) {
          if (uint64_t(u.LVISLba) + k >= sectors || !ReadSectors(stream, u.LVISLba + k, lvis.data(), 1)) break;
          if (le16(lvis.data()) != UDF_TAG_LVID || !udf_check_tag(lvis, u.LVISLba + k)) continue;
          const uint32_t partitions = le32(lvis.data() + 72);
          if (partitions > (kSectorSize - 80 - 46) / 8) break;
          const uint8_t* iu = lvis.data() + 80 + 8 * size_t(partitions);
          u.MaxUniqueId = static_cast<int64_t>(le64(lvis.data() + 40) & 0x7FFFFFFFFFFFFFFFull);
          u.FileCount = le32(iu + 32);
          u.DirCount = le32(iu + 36);
          u.Revision = revision_of(le16(iu + 40));
          break;
        }
      }
    }
    v.Udf = u;
    v.VolumeSize = volume_size;
    lvd = got_lvd;
    FUdfMetadataPartition = meta;
    file_set = fsd;
    return true;
  };
  if (!read_sequence(main_at, main_length)) read_sequence(reserve_at, reserve_length);

  if (!lvd) {
    v.Udf.PartitionStart = 0;
    return found;
  }
  TUdfParameters& u = v.Udf;
  FUdfFileSetLocation = file_set;
  const uint64_t first = uint64_t(u.PartitionStart) + (FUdfMetadataPartition ? u.MetaDataFileStart : file_set);
  const uint32_t expected = FUdfMetadataPartition ? u.MetaDataFileStart : file_set;
  if (first >= sectors || !ReadSectors(stream, static_cast<uint32_t>(first), sector.data(), 1) ||
      !udf_check_tag(sector, expected)) {
    u.PartitionStart = 0;
    return found;
  }
  const uint16_t tag = le16(sector.data());
  if (!FUdfMetadataPartition && tag == UDF_TAG_FSD) {
    u.RootDirectoryLba = u.PartitionStart + le32(sector.data() + 404);
    udf_read_timestamp(sector.data() + 16, u.RecordingDateTime);
    if (u.VolumeId.empty()) u.VolumeId = dstring(sector.data() + 112, 128);
    return true;
  }
  if (FUdfMetadataPartition && (tag == UDF_TAG_FE || tag == UDF_TAG_EFE)) {
    TFragment_Array extents;
    int64_t total = 0;
    TOn_Media_File_Time times;
    bool is_directory = false;
    uint16_t links = 0;
    uint32_t unique_id = 0;
    if (!udf_read_file_entry(extents, sector, 0, total, times, is_directory, links, unique_id, expected) ||
        extents.empty()) {
      u.PartitionStart = 0;
      return found;
    }
    const uint64_t recorded = le64(sector.data() + (tag == UDF_TAG_EFE ? 72 : 64));
    u.RootDirectoryLba = u.PartitionStart + extents.front().LBA;
    u.MetaDataFileSize = static_cast<uint32_t>(std::min<uint64_t>(recorded, 0xFFFFFFFF));
    u.FileSystemAllocation = static_cast<uint32_t>(std::min<uint64_t>(recorded + extents.front().LBA, 0xFFFFFFFF));
    if (v.VolumeName().empty()) v.SetVolumeName(v.VolumeSetName());
    return true;
  }
  u.PartitionStart = 0;
  return found;
}

// ---------------------------------------------------------------- reading

bool TImageTree::ReadFileSystem(TStream* stream, int32_t session_start_lba) {
  HasPrecedentSession = false;
  PrecedentSessionStartLba = session_start_lba;
  NewSessionStartLba = 0;
  NewSessionFreeBlocks = 0;
  VideoDVDStartSector = 0;
  PrecedentSessionVolume.Clear();
  FGlobalStream.reset();
  if (stream == nullptr) return false;
  if (!CheckFsInPrecedentSession(*stream)) return false;
  HasPrecedentSession = true;
  TImageReader reader(*this, *stream);
  const TVolumeParameters& v = PrecedentSessionVolume;
  if (v.Udf.PartitionStart != 0) return reader.read_udf();
  if (rfs_OnlyVideoDvdFiles) return true;
  if (v.Joliet.VDLba != 0 && v.Joliet.LPathTableLba != 0) return reader.read_iso(true);
  if (v.Iso.VDLba != 0 && v.Iso.LPathTableLba != 0) return reader.read_iso(false);
  return false;
}

bool TImageTree::IntfReadFileSystem(const std::shared_ptr<IStreamWrapper>& src_media_stream,
                                    int32_t session_start_lba) {
  HasPrecedentSession = false;
  PrecedentSessionStartLba = 0;
  PrecedentSessionLastLba = 0;
  NewSessionStartLba = 0;
  NewSessionFreeBlocks = 0;
  PrecedentSessionVolume.Clear();
  if (!src_media_stream) return false;
  TStream* native = src_media_stream->GetNativeStream();
  const bool ok = ReadFileSystem(native, session_start_lba);
  FGlobalStream = src_media_stream;
  return ok;
}

bool TImageTree::ReadIso(std::string_view src_iso) {
  if (!path_exists(src_iso) || dir_exists(src_iso)) return false;
  std::unique_ptr<TQelFileStream> file = TQelFileStream::CreateToRead(src_iso);
  if (!file || !file->opened()) return false;
  take_root_kind(path_extract_dir(src_iso, true));
  FileAccessPrefix = "iso<" + std::string(src_iso) + ">";
  if (!ReadFileSystem(file.get(), 0)) return false;
  FGlobalStream = std::make_shared<TQelIStream>(std::unique_ptr<TStream>(std::move(file)));
  return true;
}

bool TImageTree::AddImportedFile(TDirEntry& dir, std::string_view name, std::string_view access_name,
                                 uint32_t attributes, const TFragment_Array& fragments, int64_t size,
                                 const TOn_Media_File_Time& time, bool joliet) {
  int clash = -1;
  if (HasHDFiles) clash = joliet ? dir.FindSubFileIndex(name) : dir.FindIsoSubFileIndex(name);
  if (clash < 0) {
    dir.AddFile(access_name, attributes, time, name, fragments, size);
    return false;
  }
  TFileEntry& scanned = *dir.FileList()[size_t(clash)];
  const bool sizes_differ = scanned.Size() != size;
  const TDateTime old_time = time.modification_time, new_time = scanned.UTCModificationTime();
  bool replace = true;
  switch (DupeFilePolicy) {
    case FUP_OLDERORSIZEDIFFER: replace = sizes_differ || old_time < new_time; break;
    case FUP_ALWAYS: replace = true; break;
    case FUP_NEVER: replace = false; break;
    case FUP_SIZEDIFFER: replace = sizes_differ; break;
    case FUP_OLDER: replace = old_time < new_time; break;
    case FUP_DATEDIFFER: replace = old_time != new_time; break;
    case FUP_SIZEORDATEDIFFER: replace = sizes_differ || !SameFileTime(old_time, new_time); break;
    case FUP_SIZEANDDATEDIFFER: replace = sizes_differ && old_time != new_time; break;
    case FUP_ASK: replace = true; break;
  }
  if (replace) return false;
  // The file of the earlier session stays: the entry now stands for it.
  scanned.add_totals(-1);
  scanned.FOriginalFilePath = access_name;
  scanned.Attributes = attributes;
  scanned.Imported = true;
  scanned.FSize = size;
  scanned.FFragments = fragments;
  scanned.add_totals(+1);
  return true;
}

// ---------------------------------------------------------------- rip, compare, check

bool TImageTree::RipToFolder(const std::shared_ptr<IStreamWrapper>& media_stream, std::string_view dest_folder) {
  FileOp_Global_Pos = 0;
  FileOp_Global_Max = FTotalSize;
  return rip_dir(*FRootDir, media_stream, path_include_trailing_delimiter(dest_folder));
}

bool TImageTree::rip_dir(TDirEntry& dir, const std::shared_ptr<IStreamWrapper>& media_stream,
                         const std::string& folder) {
  // Folders are made also when they hold no file: an empty folder of the
  // medium is part of what it holds.
  if (!force_directories(folder)) {
    Log(LK_ERROR, "Can't create \"%s\"", {folder});
    return false;
  }
  const auto files = dir.FileList();
  for (const auto& f : files) {
    if (!is_safe_media_name(f->JolietName())) {
      Log(LK_ERROR, "Unusable file name \"%s\" in \"%s\"", {f->JolietName(), folder});
      return false;
    }
    if (!rip_file(*f, media_stream, folder + f->JolietName())) return false;
  }
  const auto dirs = dir.DirList();
  for (const auto& d : dirs) {
    if (!is_safe_media_name(d->JolietName())) {
      Log(LK_ERROR, "Unusable file name \"%s\" in \"%s\"", {d->JolietName(), folder});
      return false;
    }
    if (!rip_dir(*d, media_stream, folder + d->JolietName() + "/")) return false;
  }
  return true;
}

bool TImageTree::rip_file(TFileEntry& file, const std::shared_ptr<IStreamWrapper>& media_stream,
                          const std::string& target) {
  delete_file(&target);
  force_file_directory(target);
  std::unique_ptr<TQelFileStream> out = TQelFileStream::CreateToWrite(target, false, true);
  if (!out || !out->opened()) {
    Log(LK_ERROR, "Can't create \"%s\"", {target});
    return false;
  }
  std::unique_ptr<TStream> in = file.GetMediaReadStream(media_stream);
  bool ok = in != nullptr;
  std::vector<uint8_t> buffer(static_cast<size_t>(kCopyBlock));
  const int64_t size = file.Size();
  for (int64_t copied = 0; ok && copied < size;) {
    const int64_t n = std::min(kCopyBlock, size - copied);
    // A medium that gives fewer bytes than the file has fails the file: a
    // copy padded with zeros would look complete and be wrong.
    if (read_full(*in, buffer.data(), n) != n || out->Write(buffer.data(), n) != n) {
      ok = false;
      break;
    }
    copied += n;
    FileOp_Global_Pos += n;
    ok = NotifyFileOp(&file, copied, size);
  }
  if (ok) {
    const TDateTime access = file.UTCAccessTime(), modified = file.UTCModificationTime();
    file_set_times(out->Handle(), nullptr, access != 0 ? &access : nullptr, modified != 0 ? &modified : nullptr,
                   nullptr, false);
  }
  out.reset();
  if (!ok) {
    Log(LK_ERROR, "Can't copy \"%s\" to \"%s\"", {file.MediaFilePath(), target});
    delete_file(&target);
  }
  return ok;
}

namespace {

// 0: same bytes; -2: the medium could not be read; -3: the source could not
// be read; -4: the bytes differ; 1: stopped by the progress callback.
int compare_streams(TStream& source, TStream& media, int64_t size, bool sampled,
                    const std::function<bool(int64_t)>& progress) {
  std::vector<uint8_t> a(static_cast<size_t>(kCompareBlock)), b(static_cast<size_t>(kCompareBlock));
  auto block_at = [&](int64_t at, int64_t n) {
    if (source.Seek(at, TSeekOrigin::soBeginning) != at || read_full(source, a.data(), n) != n) return -3;
    if (media.Seek(at, TSeekOrigin::soBeginning) != at || read_full(media, b.data(), n) != n) return -2;
    return std::memcmp(a.data(), b.data(), size_t(n)) == 0 ? 0 : -4;
  };
  if (sampled) {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int64_t> below(0, 999999);
    for (int c = 0; c < 20; ++c) {
      const int64_t span = size - kCompareBlock;
      const int64_t at = c < 10 ? (int64_t(c) * span / 9) & ~int64_t{2047}
                                : (span * below(random) / 999999) & ~int64_t{2047};
      if (!progress(size * c / 19)) return 1;
      const int code = block_at(at, kCompareBlock);
      if (code != 0) return code;
    }
    return 0;
  }
  for (int64_t at = 0; at < size; at += kCompareBlock) {
    if (!progress(at)) return 1;
    const int code = block_at(at, std::min(kCompareBlock, size - at));
    if (code != 0) return code;
  }
  return 0;
}

}  // namespace

int TImageTree::CompareToFolder(const std::shared_ptr<IStreamWrapper>& media_stream, std::string_view compare_folder,
                                ECompareSettings settings, std::vector<std::string>* report) {
  FileOp_Global_Pos = 0;
  FileOp_Global_Max = FTotalSize;
  int differences = 0;
  compare_dir(*FRootDir, media_stream, path_include_trailing_delimiter(compare_folder), settings, report,
              differences);
  return differences;
}

bool TImageTree::compare_dir(TDirEntry& dir, const std::shared_ptr<IStreamWrapper>& media_stream,
                             const std::string& folder, ECompareSettings settings, std::vector<std::string>* report,
                             int& differences) {
  const bool stop_at_first = settings.has(ECompareSetting::COMPSETTING_ABORT_IF_DIFF);
  for (const auto& f : dir.FileList()) {
    if (!compare_file(*f, media_stream, folder + f->JolietName(), settings, report)) {
      ++differences;
      if (stop_at_first) return false;
    }
  }
  for (const auto& d : dir.DirList())
    if (!compare_dir(*d, media_stream, folder + d->JolietName() + "/", settings, report, differences)) return false;
  return true;
}

bool TImageTree::compare_file(TFileEntry& file, const std::shared_ptr<IStreamWrapper>& media_stream,
                              const std::string& path, ECompareSettings settings, std::vector<std::string>* report) {
  const int64_t size = file.Size();
  if (!file_exists(path)) {
    FileOp_Global_Pos += size;
    if (report != nullptr) report->push_back("FILE MISSING: \"" + path + "\"");
    NotifyFileOp(&file, -1, size);
    return false;
  }
  if (int64_t(path_file_size(path)) != size) return false;
  bool same = true;
  if (size > 0) {
    std::unique_ptr<TQelFileStream> disk = TQelFileStream::CreateToRead(path);
    std::unique_ptr<TStream> media = file.GetMediaReadStream(media_stream);
    if (!disk || !disk->opened() || !media) {
      same = false;
    } else {
      const bool sampled = !settings.has(ECompareSetting::COMPSETTING_FULL_COMPARE) && size >= kSampledCompareFrom;
      same = compare_streams(*disk, *media, size, sampled, [](int64_t) { return true; }) == 0;
    }
  }
  FileOp_Global_Pos += size;
  return same;
}

bool TImageTree::CheckOnMedia(const std::shared_ptr<IStreamWrapper>& raw_stream, bool& finish_now, bool fast_mode) {
  finish_now = false;
  FileOp_Global_Pos = 0;
  FileOp_Global_Max = FTotalSize;
  return check_dir(*FRootDir, raw_stream, finish_now, fast_mode);
}

bool TImageTree::check_dir(TDirEntry& dir, const std::shared_ptr<IStreamWrapper>& raw_stream, bool& finish_now,
                           bool fast_mode) {
  bool ok = true;
  for (const auto& f : dir.FileList()) {
    if (finish_now) return ok;
    if (!check_file(*f, raw_stream, finish_now, fast_mode)) ok = false;
  }
  for (const auto& d : dir.DirList()) {
    if (finish_now) return ok;
    if (!check_dir(*d, raw_stream, finish_now, fast_mode)) ok = false;
  }
  return ok;
}

bool TImageTree::check_file(TFileEntry& file, const std::shared_ptr<IStreamWrapper>& raw_stream, bool& finish_now,
                            bool fast_mode) {
  const int64_t size = file.Size();
  auto problem = [&](int64_t code) {
    finish_now = !NotifyFileOp(&file, code, size);
    FileOp_Global_Pos += size;
    return false;
  };
  if (!file_exists(file.OriginalFilePath())) return problem(-1);
  std::unique_ptr<TQelFileStream> source = TQelFileStream::CreateToRead(file.OriginalFilePath());
  if (!source || !source->opened()) return problem(-3);
  if (source->GetSize() != size) return problem(-5);
  std::unique_ptr<TStream> media = file.GetMediaReadStream(raw_stream);
  if (!media) return problem(-2);
  const bool sampled = fast_mode && size > kSampledCompareFrom;
  const int code = compare_streams(*source, *media, size, sampled, [&](int64_t at) {
    finish_now = !NotifyFileOp(&file, at, size);
    return !finish_now;
  });
  if (code < 0) return problem(code);
  FileOp_Global_Pos += size;
  return code == 0;
}

}  // namespace qel
