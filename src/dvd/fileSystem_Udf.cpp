// Nodes of the disc-image tree (files and folders), the volume parameter
// records, and the tree's totals, lookups, events and estimates.
#include "dvd/fileSystem_Udf.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "core/rtl_exceptions.h"
#include "core/utf_convert.h"
#include "core/utils_text.h"
#include "dvd/FileSystem_Iso.h"
#include "dvd/dvdvideo_ifo.h"
#include "os/iostream_classes.h"
#include "os/main_dispatcher.h"
#include "os/path_utils.h"
#include "platform/file_system.h"
#include "platform/volumes.h"

namespace qel {

namespace {

constexpr int64_t kCopyBlock = 65536;

uint32_t sectors_of(int64_t bytes) { return bytes <= 0 ? 0 : static_cast<uint32_t>(udf_sectors(uint64_t(bytes))); }

bool is_delimiter(char c) { return c == '/' || c == '\\'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Components of a media path ("/" or "\" between them, empty ones ignored).
std::vector<std::string> media_components(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || is_delimiter(path[i])) {
      if (i > start) parts.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool same_name(const std::string& lowered, std::string_view other) { return lowered == utf8_lower(other); }

// Splits at the last "."; a name without one is all base.
void split_ext(std::string_view name, std::string_view& base, std::string_view& ext) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    base = name;
    ext = {};
  } else {
    base = name.substr(0, dot);
    ext = name.substr(dot + 1);
  }
}

int sign_of(int v) { return (v > 0) - (v < 0); }

// The mount point of the volume that holds an absolute path (its nearest
// existing folder); empty when none answers.
std::string mount_point_of(const std::string& path) {
  if (path.empty() || path[0] != '/') return {};
  std::string p = path;
  while (!p.empty() && !path_exists(p)) {
    const size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) return {};
    p.resize(slash == 0 ? 1 : slash);
    if (p == "/") break;
  }
  VolumeMount mount;
  if (p.empty() || !volume_mount_of(p, mount)) return {};
  return mount.mount_point;
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A stream over extents of an image that keeps the image open while it lives.
class TImageExtentStream : public TStream {
 public:
  TImageExtentStream(std::shared_ptr<IStreamWrapper> image, TStream& native, const TFragment_Array& fragments)
      : image_(std::move(image)), inner_(native, fragments, 0) {}
  int64_t Read(void* buffer, int64_t count) override { return inner_.Read(buffer, count); }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return inner_.Seek(offset, origin); }
  int64_t GetSize() override { return inner_.GetSize(); }
  bool SetSize(int64_t) override { return false; }

 private:
  std::shared_ptr<IStreamWrapper> image_;
  TFragmented_stream inner_;
};

void write_zeros(TStream& dst, int64_t count) {
  static const std::vector<uint8_t> zeros(kCopyBlock, 0);
  while (count > 0) {
    const int64_t n = std::min(count, kCopyBlock);
    if (dst.Write(zeros.data(), n) != n)
      throw EWriteError(Format("Write error at position %d - Read size %d expected %d. Can't continue.",
                               {dst.GetPosition(), int64_t{0}, n}));
    count -= n;
  }
}

void pad_to_sector(TStream& dst) {
  const int64_t pos = dst.GetPosition();
  if (pos > 0) write_zeros(dst, udf_padding(pos, kSectorSize));
}

}  // namespace

// ---------------------------------------------------------------- unit-level helpers

TDateTime FileTimeToDateTime(uint64_t file_time) {
  if (file_time == 0) return 0;
  TDateTime t;
  try {
    t = file_time_to_datetime(file_time, false);
  } catch (const Exception&) {
    return NowUTC();
  }
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(t, y, mo, d, h, mi, s, ms);
  if (y > 2100) {
    int ny, nmo, nd;
    DecodeDate(NowUTC(), ny, nmo, nd);
    TDateTime date, time;
    if (!TryEncodeDate(ny, mo, std::min(d, DaysInMonth(ny, mo)), date) || !TryEncodeTime(h, mi, s, ms, time))
      return NowUTC();
    return date + time;
  }
  return t;
}

uint64_t DateTimeToFileTime(TDateTime t) { return t == 0 ? 0 : datetime_to_file_time(t, false); }

bool SameFileTime(TDateTime a, TDateTime b) { return std::fabs(a - b) * kSecsPerDay < 2.0; }

int CompareJolietNames(std::string_view a, std::string_view b) {
  std::string_view ab, ae, bb, be;
  split_ext(a, ab, ae);
  split_ext(b, bb, be);
  const int c = utf8_to_utf16(ab).compare(utf8_to_utf16(bb));
  if (c != 0) return sign_of(c);
  return sign_of(utf8_to_utf16(ae).compare(utf8_to_utf16(be)));
}

int CompareIsoNames(std::string_view a, std::string_view b) {
  std::string_view ab, ae, bb, be;
  split_ext(a, ab, ae);
  split_ext(b, bb, be);
  const int c = ab.compare(bb);
  if (c != 0) return sign_of(c);
  return sign_of(ae.compare(be));
}

bool ParseIsoSourcePath(std::string_view text, std::string& image, std::string& path) {
  if (text.size() < 5 || text.substr(0, 4) != "iso<") return false;
  const size_t close = text.find('>');
  if (close == std::string_view::npos || close + 1 <= 5) return false;
  image = ansi_trim(text.substr(4, close - 4));
  path = ansi_trim(text.substr(close + 1));
  return true;
}

bool is_safe_media_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// ---------------------------------------------------------------- volume parameters

void TIsoParameters::Clear() {
  *this = TIsoParameters{};
  TimeBiais = utc_offset_minutes(NowUTC());
}

void TIsoParameters::CopyVolumeDescription(const TIsoParameters& src) {
  Level = src.Level;
  ApplicationId = src.ApplicationId;
  DataPreparerId = src.DataPreparerId;
  SystemID = src.SystemID;
  PublisherId = src.PublisherId;
  VolumeId = src.VolumeId;
  VolumeSetId = src.VolumeSetId;
  CreationDateTime = src.CreationDateTime;
  ModificationDateTime = src.ModificationDateTime;
  ExpirationDateTime = src.ExpirationDateTime;
  EffectiveDateTime = src.EffectiveDateTime;
  TimeBiais = src.TimeBiais;
}

void TUdfParameters::Clear() {
  *this = TUdfParameters{};
  TimeBiais = utc_offset_minutes(NowUTC());
}

void TUdfParameters::CopyVolumeDescription(const TUdfParameters& src) {
  Revision = src.Revision;
  VolumeId = src.VolumeId;
  VolumeSetId = src.VolumeSetId;
  TimeBiais = src.TimeBiais;
  RecordingDateTime = src.RecordingDateTime;
}

void TVolumeParameters::Clear() {
  Iso.Clear();
  Joliet.Clear();
  Udf.Clear();
  EltoritoLba = 0;
  VolumeSize = 0;
  DataLba = 0;
  DataAllocationSize = 0;
}

std::string TVolumeParameters::VolumeName() const {
  if (!Udf.VolumeId.empty()) return Udf.VolumeId;
  if (!Joliet.VolumeId.empty()) return Joliet.VolumeId;
  return Iso.VolumeId;
}

std::string TVolumeParameters::VolumeSetName() const {
  if (!Udf.VolumeSetId.empty()) return Udf.VolumeSetId;
  if (!Joliet.VolumeSetId.empty()) return Joliet.VolumeSetId;
  return Iso.VolumeSetId;
}

void TVolumeParameters::SetVolumeName(std::string_view name) {
  Udf.VolumeId = Joliet.VolumeId = Iso.VolumeId = std::string(name);
}

void TVolumeParameters::SetVolumeSetName(std::string_view name) {
  Udf.VolumeSetId = Joliet.VolumeSetId = Iso.VolumeSetId = std::string(name);
}

namespace {
// The system's conversions between local and UTC times (those of file times).
TDateTime utc_to_local(TDateTime t) { return t == 0 ? 0 : file_time_to_datetime(datetime_to_file_time(t, false), true); }
TDateTime local_to_utc(TDateTime t) { return t == 0 ? 0 : file_time_to_datetime(datetime_to_file_time(t, true), false); }
}  // namespace

TDateTime TVolumeParameters::CreationDate() const {
  if (Udf.RecordingDateTime != 0) return utc_to_local(Udf.RecordingDateTime);
  if (Joliet.CreationDateTime != 0) return utc_to_local(Joliet.CreationDateTime);
  return utc_to_local(Iso.CreationDateTime);
}

TDateTime TVolumeParameters::ModificationDate() const {
  if (Joliet.ModificationDateTime != 0) return utc_to_local(Joliet.ModificationDateTime);
  return utc_to_local(Iso.ModificationDateTime);
}

void TVolumeParameters::SetCreationDates(TDateTime local_time) {
  const TDateTime utc = local_to_utc(local_time);
  Udf.RecordingDateTime = Iso.CreationDateTime = Joliet.CreationDateTime = utc;
  Udf.TimeBiais = Iso.TimeBiais = Joliet.TimeBiais = utc_offset_minutes(NowUTC());
}

void TVolumeParameters::SetModificationDates(TDateTime local_time) {
  const TDateTime utc = local_to_utc(local_time);
  Iso.ModificationDateTime = Joliet.ModificationDateTime = utc;
  Udf.TimeBiais = Iso.TimeBiais = Joliet.TimeBiais = utc_offset_minutes(NowUTC());
}

void TVolumeParameters::Fill_Missing_Parameters() {
  const std::string name = VolumeName(), set_name = VolumeSetName();
  for (std::string* id : {&Iso.VolumeId, &Joliet.VolumeId, &Udf.VolumeId})
    if (id->empty()) *id = name;
  for (std::string* id : {&Iso.VolumeSetId, &Joliet.VolumeSetId, &Udf.VolumeSetId})
    if (id->empty()) *id = set_name;
  const TDateTime created = CreationDate(), modified = ModificationDate();
  for (TDateTime* d : {&Iso.CreationDateTime, &Joliet.CreationDateTime, &Udf.RecordingDateTime})
    if (*d == 0) *d = created;
  for (TDateTime* d : {&Iso.ModificationDateTime, &Joliet.ModificationDateTime})
    if (*d == 0) *d = modified;
}

// ---------------------------------------------------------------- TFileEntry

TFileEntry::TFileEntry(Token, TDirEntry& parent) : FParentDir(&parent), FTree(parent.Tree()) {
  FFileIndex = FTree->CurrentFileIndex++;
}

TFileEntry::~TFileEntry() {
  // An entry made for the tree but never kept gives its number back here; a
  // kept one did so when it left its folder.
  if (!FAttached && FTree != nullptr) --FTree->CurrentFileIndex;
  if (DeleteSourceFileWhenDestroy && !FDeleteOnDestroy.empty()) delete_file(&FDeleteOnDestroy);
}

TImageTree* TFileEntry::Tree() const { return FTree; }

void TFileEntry::add_totals(int sign) const {
  if (!FAttached || FTree == nullptr) return;
  FTree->FTotalSize += sign * FSize;
  FTree->FTotalSectors += sign * static_cast<int64_t>(AllocationSize());
}

void TFileEntry::attach() {
  FAttached = true;
  add_totals(+1);
}

void TFileEntry::detach() {
  if (!FAttached) return;
  add_totals(-1);
  --FTree->CurrentFileIndex;
  FAttached = false;
  FTree = nullptr;
  FParentDir = nullptr;
}

void TFileEntry::compute_weight() {
  FWeight = 0;
  const TDirEntry* parent = FParentDir;
  if (parent == nullptr || parent->Root()) return;
  if (parent->CompIsoName() != "VIDEO_TS" && parent->CompIsoName() != "AUDIO_TS") return;
  const std::string& n = FIsoName;
  if (n.empty() || (n[0] != 'A' && n[0] != 'V')) return;
  auto at = [&n](size_t pos, std::string_view text) { return n.compare(pos, text.size(), text) == 0; };
  bool video = true, titleset = false;
  if (at(0, "VIDEO_TS")) {
  } else if (at(0, "VTS_")) {
    titleset = true;
  } else if (at(0, "AUDIO_PP") || at(0, "AUDIO_TS")) {
    video = false;
  } else if (at(0, "ATS_")) {
    video = false;
    titleset = true;
  } else {
    return;
  }
  int t = 0, p = 0;
  if (titleset) {
    if (n.size() < 8 || !is_digit(n[4]) || !is_digit(n[5]) || n[6] != '_' || !is_digit(n[7])) return;
    t = (n[4] - '0') * 10 + (n[5] - '0');
    p = n[7] - '0';
  }
  if (n.size() < 9 || n[8] != '.') return;
  const std::string_view ext = std::string_view(n).substr(8);
  if (video) {
    if (ext == ".VOB") FWeight = 11198 - 12 * t - p;
    else if (ext == ".IFO") FWeight = 11199 - 12 * t;
    else if (ext == ".BUP") FWeight = 11188 - 12 * t;
  } else {
    if (ext == ".AOB") FWeight = 31198 - 12 * t - p;
    else if (ext == ".IFO") FWeight = n == "AUDIO_PP.IFO" ? 32000 : 31199 - 12 * t;
    else if (ext == ".BUP") FWeight = 31188 - 12 * t;
  }
}

void TFileEntry::SetSize(int64_t size) {
  if (size < 0) size = 0;
  if (size == FSize) return;
  add_totals(-1);
  if (FFragments.empty()) FFragments.push_back(Tfile_fragment{});
  if (size > FSize) {
    Tfile_fragment& last = FFragments.back();
    last.Len += size - FSize;
    last.alloc_len = sectors_of(last.Len);
  } else {
    int64_t cut = FSize - size;
    while (cut > 0 && !FFragments.empty()) {
      Tfile_fragment& last = FFragments.back();
      const int64_t take = std::min(cut, last.Len);
      last.Len -= take;
      last.alloc_len = sectors_of(last.Len);
      cut -= take;
      if (last.Len <= 0) FFragments.pop_back();
    }
  }
  FSize = size;
  add_totals(+1);
}

TFileEntry* TFileEntry::Next() const {
  if (FParentDir == nullptr) return nullptr;
  const auto& list = FParentDir->FileList();
  for (size_t i = 0; i + 1 < list.size(); ++i)
    if (list[i].get() == this) return list[i + 1].get();
  return nullptr;
}

uint64_t TFileEntry::AllocationSize() const {
  uint64_t total = 0;
  for (const Tfile_fragment& f : FFragments) total += f.alloc_len;
  return total;
}

uint32_t TFileEntry::MediaStartLba() const {
  uint32_t lowest = 0xFFFFFFFF;
  for (const Tfile_fragment& f : FFragments) lowest = std::min(lowest, f.LBA);
  return lowest;
}

uint32_t TFileEntry::MediaEndLba() const {
  if (FFragments.empty()) return 0;
  uint64_t highest = 0;
  for (const Tfile_fragment& f : FFragments) highest = std::max<uint64_t>(highest, uint64_t(f.LBA) + f.alloc_len);
  return highest == 0 ? 0 : static_cast<uint32_t>(highest - 1);
}

void TFileEntry::SetMediaStartLba(uint32_t lba) {
  if (FFragments.empty()) return;
  if (FFragments.size() == 1 && lba < FFragments[0].LBA) {
    FFragments[0].LBA = lba;
  } else if (FFragments.size() == 2 && FFragments[0].LBA == lba) {
    FFragments[1].LBA = lba;
  } else {
    const int64_t delta = int64_t(lba) - int64_t(FFragments[0].LBA);
    for (Tfile_fragment& f : FFragments) f.LBA = static_cast<uint32_t>(int64_t(f.LBA) + delta);
  }
}

bool TFileEntry::Contiguous() const {
  for (size_t i = 0; i < FFragments.size(); ++i) {
    const Tfile_fragment& f = FFragments[i];
    if (f.Len % kSectorSize != 0) return false;
    if (i > 0) {
      const Tfile_fragment& prev = FFragments[i - 1];
      if (uint64_t(f.LBA) != uint64_t(prev.LBA) + uint64_t(prev.Len / kSectorSize)) return false;
    }
  }
  return true;
}

bool TFileEntry::Fragmented() const {
  if (FFragments.size() < 2) return false;
  for (size_t i = 1; i < FFragments.size(); ++i) {
    const Tfile_fragment& prev = FFragments[i - 1];
    if (int64_t(FFragments[i].LBA) * kSectorSize != int64_t(prev.LBA) * kSectorSize + prev.Len) return true;
  }
  return false;
}

bool TFileEntry::Defragment() {
  if (FFragments.size() < 2) return true;
  const size_t before = FFragments.size();
  TFragment_Array merged;
  for (const Tfile_fragment& f : FFragments) {
    if (!merged.empty()) {
      Tfile_fragment& last = merged.back();
      if (last.Len % kSectorSize == 0 && uint64_t(last.LBA) + last.alloc_len == f.LBA) {
        last.Len += f.Len;
        last.alloc_len += f.alloc_len;
        continue;
      }
    }
    merged.push_back(f);
  }
  FFragments = std::move(merged);
  return FFragments.size() < before;
}

bool TFileEntry::OutOfBound() const {
  if (FTree == nullptr || FTree->MediaMaxLba == 0) return false;
  return std::any_of(FFragments.begin(), FFragments.end(), [this](const Tfile_fragment& f) {
    return uint64_t(f.LBA) + f.alloc_len > FTree->MediaMaxLba;
  });
}

void TFileEntry::GetOverlapList(std::vector<TFileEntry*>& list) const {
  list.clear();
  if (FTree == nullptr) return;
  TFileEntryList all;
  FTree->rootdir().GetAllFiles(all, true);
  for (TFileEntry* other : all)
    if (other != this && fragments_overlap(FFragments, other->FFragments)) list.push_back(other);
}

bool TFileEntry::Overlap() const { return OverlapCount() > 0; }

int TFileEntry::OverlapCount() const {
  std::vector<TFileEntry*> list;
  GetOverlapList(list);
  return static_cast<int>(list.size());
}

bool TFileEntry::IsNameDuplicated() const {
  if (FParentDir == nullptr) return false;
  for (const auto& other : FParentDir->FileList())
    if (other.get() != this && other->JolietName() == FJolietName) return true;
  return false;
}

bool TFileEntry::IsHugeFile() const { return (IsAvStream && FSize > 0x40000000) || FSize > 0x80000000LL; }

std::string TFileEntry::MediaFilePath() const {
  return (FParentDir != nullptr ? FParentDir->MediaPath() : std::string()) + "/" + FJolietName;
}

std::string TFileEntry::OriginalFileDrive() const {
  const std::string mount = mount_point_of(FOriginalFilePath);
  return mount.empty() ? "-" : mount;
}

std::unique_ptr<TStream> TFileEntry::GetMediaReadStream(const std::shared_ptr<IStreamWrapper>& raw_stream) const {
  if (FHasSource) {
    const std::shared_ptr<TFileEntry> source = FSource_FileEntry.lock();
    return source ? source->GetMediaReadStream(nullptr) : nullptr;
  }
  // Scanned files have no place on a medium until a layout gives them one, so
  // only imported files are read from the tree's own image.
  std::shared_ptr<IStreamWrapper> image = raw_stream;
  if (!image && Imported && FTree != nullptr) image = FTree->GlobalStream();
  if (image) {
    TStream* native = image->GetNativeStream();
    if (native == nullptr) return nullptr;
    return std::make_unique<TImageExtentStream>(image, *native, FFragments);
  }
  if (!file_exists(FOriginalFilePath)) return nullptr;
  std::unique_ptr<TQelFileStream> file = TQelFileStream::CreateToRead(FOriginalFilePath);
  if (!file || !file->opened()) return nullptr;
  return file;
}

bool TFileEntry::ChangeSourceFile(std::string_view file_name, bool delete_on_close) {
  if (Imported) return false;
  FOriginalFilePath = file_name;
  SetSize(file_size_by_find(file_name, true));
  if (!FDeleteOnDestroy.empty() && FDeleteOnDestroy != file_name && DeleteSourceFileWhenDestroy)
    delete_file(&FDeleteOnDestroy);  // the earlier hand-over is no longer anyone's source
  DeleteSourceFileWhenDestroy = delete_on_close;
  FDeleteOnDestroy = delete_on_close ? std::string(file_name) : std::string();
  return true;
}

bool TFileEntry::FileEquivalent(const TFileEntry* other) const {
  if (other == nullptr || other->FSize != FSize) return false;
  std::unique_ptr<TStream> a = GetMediaReadStream(), b = other->GetMediaReadStream();
  if (!a || !b) return false;
  std::vector<uint8_t> ba(kCopyBlock), bb(kCopyBlock);
  for (int64_t done = 0; done < FSize;) {
    const int64_t n = std::min(kCopyBlock, FSize - done);
    if (a->Read(ba.data(), n) != n || b->Read(bb.data(), n) != n) return false;
    if (std::memcmp(ba.data(), bb.data(), size_t(n)) != 0) return false;
    done += n;
  }
  return true;
}

bool TFileEntry::Remove() { return FParentDir != nullptr && FParentDir->RemoveFile(this); }

void TFileEntry::CopyToStream(TStream& dst) {
  TImageTree* tree = FTree;
  auto advance = [&](int64_t n) {
    if (tree == nullptr) return;
    tree->CacheProgress += n;
    tree->NotifyCacheProgress();
  };
  auto aborted = [&] { return tree != nullptr && tree->Abort_Query; };
  auto file_error = [&](TFILE_PROBLEM_KIND kind) { return tree != nullptr && tree->FileError(kind, FOriginalFilePath); };

  std::unique_ptr<TStream> src;
  try {
    src = GetMediaReadStream();
    if (!src) throw EFOpenError(Format("Cannot open file \"%s\"", {FOriginalFilePath}));
    src->Seek(0, TSeekOrigin::soBeginning);
  } catch (const Exception&) {
    if (!file_error(fpk_cannot_open)) throw;
    for (int64_t left = FSize; left > 0 && !aborted();) {
      const int64_t n = std::min(kCopyBlock, left);
      write_zeros(dst, n);
      left -= n;
      advance(n);
    }
    pad_to_sector(dst);
    return;
  }

  int64_t to_copy = FSize, zeros_after = 0;
  const int64_t source_size = src->GetSize();
  if (source_size > FSize) {
    if (!file_error(fpk_bigger))
      throw EFOpenError(Format("File \"%s\" BIGGER (%d) than expected (%d)", {FOriginalFilePath, source_size, FSize}));
  } else if (source_size < FSize) {
    if (!file_error(fpk_smaller))
      throw EFOpenError(
          Format("File \"%s\" SMALLER (%d) than expected (%d)", {FOriginalFilePath, source_size, FSize}));
    to_copy = source_size;
    zeros_after = FSize - source_size;
  }

  std::vector<uint8_t> buffer(size_t(std::min<int64_t>(std::max<int64_t>(FSize, 1), kCopyBlock)));
  for (int64_t done = 0; done < to_copy && !aborted();) {
    const int64_t n = std::min<int64_t>(int64_t(buffer.size()), to_copy - done);
    const int64_t got = src->Read(buffer.data(), n);
    if (got != n)
      throw EFOpenError(Format("Read error on File \"%s\" at position %d - Read size %d expected %d. Can't continue.",
                               {FOriginalFilePath, done, std::max<int64_t>(got, 0), n}));
    const int64_t put = dst.Write(buffer.data(), n);
    if (put != n)
      throw EFOpenError(Format("Write error at position %d - Read size %d expected %d. Can't continue.",
                               {done, std::max<int64_t>(put, 0), n}));
    done += n;
    advance(n);
  }
  if (zeros_after > 0 && !aborted()) {
    write_zeros(dst, zeros_after);
    advance(zeros_after);
  }
  pad_to_sector(dst);
}

// ---------------------------------------------------------------- TDirEntry

TDirEntry::TDirEntry(Token, TImageTree& tree, TDirEntry* parent) : FTree(&tree), FParentDir(parent) {
  if (parent == nullptr) {
    FRoot = true;
    FDir_Index = 0;
    OnMediaDirIndex = 1;
    Time.Biais = utc_offset_minutes(NowUTC());
    Time.fix_time();
  } else {
    FDir_Index = tree.CurrentDirIndex++;
  }
}

TDirEntry::~TDirEntry() { detach_all(); }

void TDirEntry::detach_all() {
  for (auto& f : FFileList) f->detach();
  for (auto& d : FDirList) d->detach_all();
}

TDirEntry* TDirEntry::Next() const {
  if (FParentDir == nullptr) return nullptr;
  const auto& list = FParentDir->FDirList;
  for (size_t i = 0; i + 1 < list.size(); ++i)
    if (list[i].get() == this) return list[i + 1].get();
  return nullptr;
}

std::string TDirEntry::MediaPath() const {
  if (FParentDir == nullptr) return FJolietName;
  return FParentDir->MediaPath() + "/" + FJolietName;
}

std::string TDirEntry::AccessPath() const {
  if (FParentDir == nullptr) {
    std::string prefix = FTree->FileAccessPrefix;
    while (!prefix.empty() && is_delimiter(prefix.back())) prefix.pop_back();
    return prefix + FJolietName;
  }
  return FParentDir->AccessPath() + "/" + FJolietName;
}

std::shared_ptr<TDirEntry> TDirEntry::new_dir(std::string_view name) {
  auto dir = std::make_shared<TDirEntry>(Token{}, *FTree, this);
  dir->FJolietName = name;
  dir->FIsoName = iso_directory_identifier(name, FTree->IsoLevel1, false);
  return dir;
}

TDirEntry* TDirEntry::AddDir(const TPathInformation& find_data) {
  std::shared_ptr<TDirEntry> dir = new_dir(find_data.Name);
  dir->Attributes = attributes_to_platform(find_data.Attributes);
  dir->Time.Creation_time = find_data.CreationTimeUTC();
  dir->Time.modification_time = find_data.LastWriteTimeUTC();
  dir->Time.Access_time = find_data.LastAccessTimeUTC();
  dir->Time.attributes_time = dir->Time.Creation_time;
  dir->Time.Biais = utc_offset_minutes(NowUTC());
  dir->Time.fix_time();
  FDirList.push_back(dir);
  return dir.get();
}

TDirEntry* TDirEntry::AddDir(std::string_view name, const TOn_Media_File_Time& dir_time,
                             uint16_t on_media_dir_index) {
  // The new folder takes the number; a sibling holding it moves on, and so on.
  const TDirEntry* moved = nullptr;
  uint16_t wanted = on_media_dir_index;
  for (size_t guard = 0; guard <= FDirList.size(); ++guard) {
    TDirEntry* holder = nullptr;
    for (const auto& d : FDirList)
      if (d.get() != moved && d->OnMediaDirIndex == wanted) holder = d.get();
    if (holder == nullptr) break;
    holder->OnMediaDirIndex = static_cast<uint16_t>(wanted + 1);
    moved = holder;
    wanted = holder->OnMediaDirIndex;
  }
  std::shared_ptr<TDirEntry> dir = new_dir(name);
  dir->Attributes = 0x10;
  dir->Time = dir_time;
  dir->OnMediaDirIndex = on_media_dir_index;
  FDirList.push_back(dir);
  return dir.get();
}

TDirEntry* TDirEntry::AddDir(std::string_view name, uint16_t on_media_dir_index) {
  TOn_Media_File_Time now;
  now.Now();
  return AddDir(name, now, on_media_dir_index);
}

TFileEntry* TDirEntry::add_file_entry(std::shared_ptr<TFileEntry> entry) {
  FFileList.push_back(entry);
  entry->attach();
  return entry.get();
}

TFileEntry* TDirEntry::new_scanned_file(std::string_view fq_file_name, std::string_view dst_file_name,
                                        const TPathInformation& find_data) {
  auto e = std::make_shared<TFileEntry>(TFileEntry::Token{}, *this);
  e->FOriginalFilePath = fq_file_name;
  e->Attributes = attributes_to_platform(find_data.Attributes);
  e->FSize = static_cast<int64_t>(find_data.Size);
  e->Time.Creation_time = find_data.CreationTimeUTC();
  e->Time.modification_time = find_data.LastWriteTimeUTC();
  e->Time.Access_time = find_data.LastAccessTimeUTC();
  e->Time.attributes_time = e->Time.Creation_time;
  e->Time.Biais = utc_offset_minutes(NowUTC());
  e->Time.fix_time();
  e->FJolietName = dst_file_name.empty() ? find_data.Name : std::string(dst_file_name);
  e->FIsoName = iso_file_identifier(e->FJolietName, FTree->IsoLevel1, false);
  e->FFragments.push_back(Tfile_fragment{0, sectors_of(e->FSize), e->FSize});
  e->IsFromNetwork = FTree->RemoteRoot;
  e->IsFromRemovableMedia = FTree->RemovableRoot;
  const std::string ext = path_extract_ext(e->FIsoName);
  e->IsAvStream = ext == ".VOB" || ext == ".M2TS";
  e->compute_weight();
  return add_file_entry(std::move(e));
}

TFileEntry* TDirEntry::AddFile(std::string_view fq_file_name, const TPathInformation& find_data) {
  return new_scanned_file(fq_file_name, {}, find_data);
}

TFileEntry* TDirEntry::AddFile(std::string_view fq_file_name, std::string_view dst_file_name,
                               const TPathInformation& find_data) {
  return new_scanned_file(fq_file_name, dst_file_name, find_data);
}

TFileEntry* TDirEntry::AddSourceFile(std::string_view fq_file_name, std::string_view dst_file_name) {
  const std::shared_ptr<IFileInformations> info = new_file_informations(fq_file_name, true);
  TPathInformation find_data;
  find_data.Name = path_extract_name(fq_file_name);
  find_data.Attributes = info->Attributes();
  find_data.Size = info->Size();
  find_data.CreationTime = info->CreationTime();
  find_data.LastAccessTime = info->LastAccessTime();
  find_data.LastWriteTime = info->LastWriteTime();
  return new_scanned_file(fq_file_name, dst_file_name, find_data);
}

TFileEntry* TDirEntry::AddFile(std::string_view fq_file_name, uint32_t attributes,
                               const TOn_Media_File_Time& file_time, std::string_view name,
                               const TFragment_Array& fragments, int64_t size) {
  auto e = std::make_shared<TFileEntry>(TFileEntry::Token{}, *this);
  e->FOriginalFilePath = fq_file_name;
  e->Attributes = attributes;
  e->Time = file_time;
  e->FSize = size;
  e->FJolietName = name;
  e->FIsoName = iso_file_identifier(name, FTree->IsoLevel1, false);
  e->FFragments = fragments;
  e->Imported = true;
  e->IsFromNetwork = false;
  e->IsFromRemovableMedia = true;
  const std::string ext = path_extract_ext(e->FIsoName);
  e->IsAvStream = ext == ".VOB" || ext == ".M2TS";
  e->compute_weight();
  ++FTree->FileOp_Global_Pos;
  if (!FTree->FileOpAccept(e.get())) return nullptr;
  return add_file_entry(std::move(e));
}

void TDirEntry::Clear() {
  detach_all();
  FFileList.clear();
  FDirList.clear();
}

bool TDirEntry::RemoveFile(const TFileEntry* entry) {
  for (size_t i = 0; i < FFileList.size(); ++i)
    if (FFileList[i].get() == entry) return RemoveFile(static_cast<int>(i));
  return false;
}

bool TDirEntry::RemoveFile(int index) {
  if (index < 0 || index >= FileCount()) return false;
  std::shared_ptr<TFileEntry> keep = FFileList[size_t(index)];
  FFileList.erase(FFileList.begin() + index);
  keep->detach();
  return true;
}

bool TDirEntry::RemoveDir(const TDirEntry* entry) {
  for (size_t i = 0; i < FDirList.size(); ++i)
    if (FDirList[i].get() == entry) return RemoveDir(static_cast<int>(i));
  return false;
}

bool TDirEntry::RemoveDir(int index) {
  if (index < 0 || index >= DirCount()) return false;
  std::shared_ptr<TDirEntry> keep = FDirList[size_t(index)];
  FDirList.erase(FDirList.begin() + index);
  keep->detach_all();
  keep->FParentDir = nullptr;
  return true;
}

int TDirEntry::RemoveDuplicate(const TFileEntry* src) {
  if (src == nullptr) return 0;
  const std::string name = src->JolietName();
  int removed = 0;
  for (int i = FileCount() - 1; i >= 0; --i) {
    if (FFileList[size_t(i)].get() != src && FFileList[size_t(i)]->JolietName() == name) {
      RemoveFile(i);
      ++removed;
    }
  }
  return removed;
}

bool TDirEntry::Isduplicated(const TFileEntry* src) const {
  if (src == nullptr) return false;
  return std::any_of(FFileList.begin(), FFileList.end(),
                     [src](const auto& f) { return f.get() != src && f->JolietName() == src->JolietName(); });
}

int TDirEntry::ClearSelection() {
  int n = 0;
  for (auto& f : FFileList) {
    if (f->Selected) ++n;
    f->Selected = false;
  }
  return n;
}

void TDirEntry::SelectAll() {
  for (auto& f : FFileList) f->Selected = true;
}

int TDirEntry::RemoveSelected() {
  int n = 0;
  for (int i = FileCount() - 1; i >= 0; --i) {
    if (FFileList[size_t(i)]->Selected) {
      RemoveFile(i);
      ++n;
    }
  }
  return n;
}

int TDirEntry::FindSubDirIndex(std::string_view name) const {
  const std::string lowered = utf8_lower(name);
  for (size_t i = 0; i < FDirList.size(); ++i)
    if (same_name(lowered, FDirList[i]->JolietName())) return static_cast<int>(i);
  return -1;
}

int TDirEntry::FindSubFileIndex(std::string_view name) const {
  const std::string lowered = utf8_lower(name);
  for (size_t i = 0; i < FFileList.size(); ++i)
    if (same_name(lowered, FFileList[i]->JolietName())) return static_cast<int>(i);
  return -1;
}

int TDirEntry::FindIsoSubDirIndex(std::string_view name) const {
  for (size_t i = 0; i < FDirList.size(); ++i)
    if (ansi_compare_text(FDirList[i]->CompIsoName(), name) == 0) return static_cast<int>(i);
  return -1;
}

int TDirEntry::FindIsoSubFileIndex(std::string_view name) const {
  std::string wanted(name);
  ansi_upper_in_place(wanted);
  for (size_t i = 0; i < FFileList.size(); ++i) {
    std::string iso = FFileList[i]->CompIsoName();
    ansi_upper_in_place(iso);
    if (iso == wanted) return static_cast<int>(i);
  }
  return -1;
}

TDirEntry* TDirEntry::FindAnyDirEntry(std::string_view name, bool recurse) const {
  const int i = FindSubDirIndex(name);
  if (i >= 0) return FDirList[size_t(i)].get();
  if (!recurse) return nullptr;
  for (const auto& d : FDirList)
    if (TDirEntry* found = d->FindAnyDirEntry(name, true)) return found;
  return nullptr;
}

TFileEntry* TDirEntry::FindAnyFileEntry(std::string_view name, bool recurse, bool check_full_path) const {
  if (name == "*.*") return FFileList.empty() ? nullptr : FFileList.front().get();
  const std::string lowered = utf8_lower(name);
  for (const auto& f : FFileList)
    if (same_name(lowered, f->JolietName()) || (check_full_path && same_name(lowered, f->OriginalFilePath())))
      return f.get();
  if (!recurse) return nullptr;
  for (const auto& d : FDirList)
    if (TFileEntry* found = d->FindAnyFileEntry(name, true, check_full_path)) return found;
  return nullptr;
}

TDirEntry* TDirEntry::FindPath(std::string_view path) const {
  const TDirEntry* dir = this;
  for (const std::string& part : media_components(path)) {
    const int i = dir->FindSubDirIndex(part);
    if (i < 0) return nullptr;
    dir = dir->FDirList[size_t(i)].get();
  }
  return const_cast<TDirEntry*>(dir);
}

TFileEntry* TDirEntry::FirstFile() const {
  if (!FFileList.empty()) return FFileList.front().get();
  for (const auto& d : FDirList)
    if (TFileEntry* f = d->FirstFile()) return f;
  return nullptr;
}

int TDirEntry::GetAllFiles(TFileEntryList& list, bool recurse) const {
  int n = 0;
  for (const auto& f : FFileList) {
    list.push_back(f.get());
    ++n;
  }
  if (recurse)
    for (const auto& d : FDirList) n += d->GetAllFiles(list, true);
  return n;
}

bool TDirEntry::EnumDir(const TEnumEntryProc& proc, bool recurse) {
  bool go_on = true;
  proc(*FTree, *this, nullptr, go_on);
  const auto dirs = FDirList;  // the callback may change the list
  for (const auto& d : dirs) {
    if (!go_on) break;
    if (recurse)
      go_on = d->EnumDir(proc, true);
    else
      proc(*FTree, *d, nullptr, go_on);
  }
  return go_on;
}

bool TDirEntry::EnumFile(const TEnumEntryProc& proc, bool recurse) {
  bool go_on = true;
  const auto files = FFileList;
  for (const auto& f : files) {
    proc(*FTree, *this, f.get(), go_on);
    if (!go_on) return false;
  }
  if (recurse) {
    const auto dirs = FDirList;
    for (const auto& d : dirs)
      if (!d->EnumFile(proc, true)) return false;
  }
  return go_on;
}

namespace {
bool extension_matches(const TFileEntry& f, std::string_view file_mask) {
  std::string ext = path_extract_ext(f.JolietName());
  std::string mask(file_mask);
  ansi_upper_in_place(ext);
  ansi_upper_in_place(mask);
  return ext.find(mask) != std::string::npos;
}
}  // namespace

void TDirEntry::BuildFileList(std::string_view file_mask, TFileEntryPathList& list, bool original_path_in_list) const {
  for (const auto& f : FFileList)
    if (extension_matches(*f, file_mask))
      list.emplace_back(original_path_in_list ? f->OriginalFilePath() : f->MediaFilePath(), f.get());
}

void TDirEntry::BuildFileListByMask(std::string_view mask, TFileEntryPathList& list, bool original_path_in_list) const {
  TMaskFileMatcher matcher(mask);
  TFileEntryList all;
  GetAllFiles(all, true);
  for (TFileEntry* f : all)
    if (matcher.match(f->JolietName()))
      list.emplace_back(original_path_in_list ? f->OriginalFilePath() : f->MediaFilePath(), f);
}

int64_t TDirEntry::TotalSizeOfFileKind(std::string_view file_mask, int& count) const {
  int64_t total = 0;
  for (const auto& f : FFileList) {
    if (!extension_matches(*f, file_mask)) continue;
    total += f->Size();
    ++count;
  }
  return total;
}

int64_t TDirEntry::TotalSizeOfFileKindByMask(std::string_view mask, int& count) const {
  TMaskFileMatcher matcher(mask);
  TFileEntryList all;
  GetAllFiles(all, true);
  int64_t total = 0;
  for (TFileEntry* f : all) {
    if (!matcher.match(f->JolietName())) continue;
    total += f->Size();
    ++count;
  }
  return total;
}

int TDirEntry::RecurseDirCount() const {
  int n = DirCount();
  for (const auto& d : FDirList) n += d->RecurseDirCount();
  return n;
}

int TDirEntry::RecurseFileCount() const {
  int n = FileCount();
  for (const auto& d : FDirList) n += d->RecurseFileCount();
  return n;
}

uint64_t TDirEntry::DataAllocationSize() const {
  uint64_t n = 0;
  for (const auto& f : FFileList) n += f->AllocationSize();
  for (const auto& d : FDirList) n += d->DataAllocationSize();
  return n;
}

uint64_t TDirEntry::ThisSessionDataAllocationSize() const {
  uint64_t n = 0;
  for (const auto& f : FFileList)
    if (!f->Imported) n += f->AllocationSize();
  for (const auto& d : FDirList) n += d->ThisSessionDataAllocationSize();
  return n;
}

int64_t TDirEntry::ContainedFileSize(bool recursive) const {
  int64_t n = 0;
  for (const auto& f : FFileList) n += f->Size();
  if (recursive)
    for (const auto& d : FDirList) n += d->ContainedFileSize(true);
  return n;
}

int64_t TDirEntry::NewFileSize() const {
  int64_t n = 0;
  for (const auto& f : FFileList)
    if (!f->Imported) n += f->Size();
  for (const auto& d : FDirList) n += d->NewFileSize();
  return n;
}

int64_t TDirEntry::ImportedFileSize() const {
  int64_t n = 0;
  for (const auto& f : FFileList)
    if (f->Imported) n += f->Size();
  for (const auto& d : FDirList) n += d->ImportedFileSize();
  return n;
}

bool TDirEntry::HasHugeFile() const {
  return std::any_of(FFileList.begin(), FFileList.end(), [](const auto& f) { return f->IsHugeFile(); }) ||
         std::any_of(FDirList.begin(), FDirList.end(), [](const auto& d) { return d->HasHugeFile(); });
}

bool TDirEntry::drive_match(const std::string& mount_point,
                            std::vector<std::pair<std::string, std::string>>& cache) const {
  for (const auto& f : FFileList) {
    const std::string& path = f->OriginalFilePath();
    if (path.empty() || path[0] != '/') continue;
    const std::string folder = path_extract_dir(path);
    auto it = std::find_if(cache.begin(), cache.end(), [&](const auto& c) { return c.first == folder; });
    if (it == cache.end()) {
      cache.emplace_back(folder, mount_point_of(path));
      it = cache.end() - 1;
    }
    if (it->second == mount_point) return true;
  }
  return std::any_of(FDirList.begin(), FDirList.end(),
                     [&](const auto& d) { return d->drive_match(mount_point, cache); });
}

bool TDirEntry::HasSourceFileInDrive(std::string_view path) const {
  const std::string mount = mount_point_of(std::string(path));
  if (mount.empty()) return false;
  std::vector<std::pair<std::string, std::string>> cache;
  return drive_match(mount, cache);
}

void TDirEntry::Sort() {
  std::stable_sort(FFileList.begin(), FFileList.end(), [](const auto& a, const auto& b) {
    if (a->Weight() != b->Weight()) return a->Weight() > b->Weight();
    return a->JolietName() < b->JolietName();
  });
  std::stable_sort(FDirList.begin(), FDirList.end(),
                   [](const auto& a, const auto& b) { return a->JolietName() < b->JolietName(); });
  for (auto& d : FDirList) d->Sort();
}

// ---------------------------------------------------------------- TImageTree

TImageTree::TImageTree() : FRootDir(std::make_shared<TDirEntry>(TDirEntry::Token{}, *this, nullptr)) {
  Volume.Clear();
  PrecedentSessionVolume.Clear();
}

TImageTree::~TImageTree() {
  FVideoDVDFixer.reset();
  FRootDir->detach_all();
  // The entries holding rebuilt IFO files delete them as they go; the
  // folder goes once it is empty.
  FRootDir->Clear();
  if (!FRebuiltIfoFolder.empty()) fs_remove_dir(FRebuiltIfoFolder);
}

void TImageTree::SetSourceRoot(std::string_view path) {
  if (FScanning) return;
  FSourceRoot = path;
  while (FSourceRoot.size() > 1 && is_delimiter(FSourceRoot.back())) FSourceRoot.pop_back();
}

void TImageTree::SetDestinationRoot(std::string_view path) {
  if (FScanning) return;
  FDestinationRoot = path;
  while (!FDestinationRoot.empty() && is_delimiter(FDestinationRoot.back())) FDestinationRoot.pop_back();
}

void TImageTree::SetIncludeHidden(bool value) {
  if (!FScanning) FIncludeHidden = value;
}

void TImageTree::SetIncludeSystem(bool value) {
  if (!FScanning) FIncludeSystem = value;
}

void TImageTree::Clear() {
  FileOp_Global_Pos = FileOp_Global_Max = 0;
  FRootDir->Clear();
  CurrentDirIndex = CurrentFileIndex = 1;
  Volume.Clear();
  PrecedentSessionVolume.Clear();
  CacheSize = CacheProgress = 0;
  PrecedentSessionStartLba = 0;
  NewSessionStartLba = 0;
  NewSessionFreeBlocks = 0;
  HasPrecedentSession = HasHDFiles = false;
  Iso_Sources.clear();
  FGlobalStream.reset();
  FVideoDVDFixer.reset();
}

bool TImageTree::SetSessionLimit(uint32_t start, int32_t size) {
  if (!HasPrecedentSession) {
    NewSessionStartLba = 0;
    NewSessionFreeBlocks = 0;
    return false;
  }
  NewSessionStartLba = start;
  NewSessionFreeBlocks = size;
  return true;
}

TDirEntry* TImageTree::ForceMediaPath(std::string_view path, bool create) {
  TDirEntry* dir = FRootDir.get();
  for (const std::string& part : media_components(path)) {
    const int i = dir->FindSubDirIndex(part);
    if (i >= 0) {
      dir = dir->DirList()[size_t(i)].get();
      continue;
    }
    if (!create || !is_safe_media_name(part)) return nullptr;
    TOn_Media_File_Time t;
    t.All(NowUTC());
    t.Biais = utc_offset_minutes(NowUTC());
    dir = dir->AddDir(part, t, static_cast<uint16_t>(CurrentDirIndex));
  }
  return dir;
}

TFileEntry* TImageTree::FindAnyFileEntry(std::string_view name) const {
  return FRootDir->FindAnyFileEntry(name, true);
}

TDirEntry* TImageTree::FindMediaPath(std::string_view path) const { return FRootDir->FindPath(path); }

TFileEntry* TImageTree::FindMediaFile(std::string_view file_name) const {
  std::vector<std::string> parts = media_components(file_name);
  if (parts.empty()) return nullptr;
  const TDirEntry* dir = FRootDir.get();
  for (size_t k = 0; k + 1 < parts.size(); ++k) {
    const int i = dir->FindSubDirIndex(parts[k]);
    if (i < 0) return nullptr;
    dir = dir->DirList()[size_t(i)].get();
  }
  return dir->FindAnyFileEntry(parts.back(), false);
}

TFileEntry* TImageTree::FirstFile() const { return FRootDir->FirstFile(); }
int TImageTree::TotalDirCount() const { return FRootDir->RecurseDirCount(); }
int TImageTree::TotalFilecount() const { return FRootDir->RecurseFileCount(); }
bool TImageTree::HasSourceFileInDrive(std::string_view path) const { return FRootDir->HasSourceFileInDrive(path); }

int64_t TImageTree::TotalSizeOfFileKind(std::string_view file_mask, int& count) const {
  count = 0;
  return FRootDir->TotalSizeOfFileKind(file_mask, count);
}

void TImageTree::BuildFileList(std::string_view file_mask, TFileEntryPathList& list, bool original_path_in_list) const {
  list.clear();
  FRootDir->BuildFileList(file_mask, list, original_path_in_list);
}

int64_t TImageTree::ImportedFileSize() const { return FRootDir->ImportedFileSize(); }
int64_t TImageTree::NewFileSize() const { return FRootDir->NewFileSize(); }

int64_t TImageTree::ScannedFilestotalSizeWithGranularity() const {
  int64_t bytes = FTotalSectors * kSectorSize;
  const int64_t files = TotalFilecount(), dirs = TotalDirCount();
  if (IncludeUdf) bytes += (2 * files + 512) * kSectorSize;
  if (IncludeIso || IncludeJoliet) {
    const int64_t records = (files + dirs) * 120;
    bytes += records + udf_padding(records, kSectorSize) + 40960;
  }
  return bytes;
}

bool TImageTree::MustCacheFile(const TFileEntry& file) const {
  switch (CacheStrategy) {
    case cache_none: return false;
    case cache_all: return file.Size() > 0;
    case cache_cond:
      return file.Size() > 0 && !file.Imported &&
             ((CacheSmallFiles && file.Size() <= CacheFileBelowSize) || (CacheNetworkFiles && file.IsFromNetwork) ||
              (CacheRemovableMediaFiles && file.IsFromRemovableMedia));
  }
  return false;
}

int64_t TImageTree::EstimatedCacheSize() const {
  int64_t sectors = IncludeUdf ? 2 * int64_t(CurrentDirIndex) + CurrentFileIndex + 300
                               : static_cast<int64_t>(std::trunc(1.2 * CurrentDirIndex)) + CurrentFileIndex / 40 + 20;
  TFileEntryList all;
  FRootDir->GetAllFiles(all, true);
  for (const TFileEntry* f : all)
    if (MustCacheFile(*f)) sectors += static_cast<int64_t>(f->AllocationSize());
  return sectors * kSectorSize;
}

void TImageTree::NotifyBuildProgress(uint16_t value, uint8_t op_code) {
  if (OnBuildProgress) OnBuildProgress(*this, value, op_code);
}

void TImageTree::NotifyCacheProgress() {
  if (!OnBuildProgress) return;
  const double ratio = CacheSize > 0 ? std::clamp(double(CacheProgress) / double(CacheSize), 0.0, 1.0) : 0.0;
  NotifyBuildProgress(static_cast<uint16_t>(std::lround(ratio * 0xFFFF)), bio_cache_progress);
}

bool TImageTree::FileError(TFILE_PROBLEM_KIND kind, const std::string& path) {
  // Going on means writing zeros (or a cut file) in place of the source's
  // bytes: only a person can decide that, and only the main thread asks one.
  if (!OnFileError || !is_main_thread()) return false;
  bool correct_and_continue = true;
  OnFileError(*this, kind, path, correct_and_continue);
  return correct_and_continue;
}

bool TImageTree::FileOpAccept(TFileEntry* file) {
  bool ok = rfs_StoreOutOfBound || file == nullptr || !file->OutOfBound();
  if (OnFileOp)
    OnFileOp(*this, file, FileOp_Global_Pos, FileOp_Global_Max, FileOp_Global_Pos, FileOp_Global_Max, ok);
  return ok;
}

bool TImageTree::NotifyFileOp(TFileEntry* file, int64_t local_pos, int64_t local_max) {
  if (!OnFileOp) return true;
  if (NotifyTimeSlice != 0) {
    const int64_t now = now_ms();
    if (now - FLastNotifyTime <= NotifyTimeSlice) return true;
    FLastNotifyTime = now;
  }
  bool ok = true;
  OnFileOp(*this, file, local_pos, local_max, FileOp_Global_Pos, FileOp_Global_Max, ok);
  return ok;
}

void TImageTree::Log(Tlog_kind kind, std::string_view format, TFormatArgs args) {
  if (OnLog)
    OnLog(*this, kind, format, args);
  else
    log_add_fmt(kind, format, args);
}

int TImageTree::MapOriginalFiles(const TImageTree& source) {
  int n = 0;
  for (const auto& f : source.rootdir().FileList()) {
    TFileEntry* mine = FindMediaFile(f->MediaFilePath());
    if (mine == nullptr) continue;
    mine->SetOriginalFilePath(f->OriginalFilePath());
    ++n;
  }
  return n;
}

}  // namespace qel
