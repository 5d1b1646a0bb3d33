// The image byte stream: the new session of a laid-out tree as sectors, the
// structures and cached files from the cache stream, the other files from
// their sources; and the zero stream standing in for a source that is gone.
#include <algorithm>
#include <cstring>

#include "core/rtl_exceptions.h"
#include "dvd/fileSystem_Udf.h"
#include "os/iostream_classes.h"

namespace qel {

namespace {

constexpr int64_t kSector = 2048;

bool covers(const TFileEntry& f, int64_t lba) {
  const uint64_t sectors = f.AllocationSize();
  if (sectors == 0) return false;
  const int64_t start = f.MediaStartLba();
  return lba >= start && lba < start + int64_t(sectors);
}

}  // namespace

// ---------------------------------------------------------------- TEmptyStream

int64_t TEmptyStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  std::memset(buffer, 0, size_t(count));
  return count;
}

int64_t TEmptyStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning: FPosition = offset; break;
    case TSeekOrigin::soCurrent: FPosition += offset; break;
    case TSeekOrigin::soEnd: FPosition = FSize + offset; break;
  }
  return FPosition;
}

// ---------------------------------------------------------------- TImageStream

TImageStream::TImageStream(TImageTree& tree, std::unique_ptr<TStream> cache_stream)
    : FTree(&tree), Fcache_stream(std::move(cache_stream)) {
  init();
}

TImageStream::TImageStream(TImageTree& tree, const std::string& cache_file_name) : FTree(&tree) {
  std::unique_ptr<TFileClusterReadOnlyStream> cache = TFileCluster::CreateSpannedReaderStream(cache_file_name, false);
  cache->FileCluster().SetDeleteOnDestroy(true);
  Fcache_stream = std::move(cache);
  init();
}

TImageStream::~TImageStream() {
  CloseLastfile();
  owned_data_.reset();
  Fcache_stream.reset();
}

void TImageStream::init() {
  FTree->rootdir().PopulateFileList(FFileList);
  FLba = FTree->NewSessionStartLba;
  FFileIndex = -1;
}

int64_t TImageStream::end_lba() const {
  return int64_t(FTree->InCacheTrailingDataStartLba) + FTree->InCacheTrailingDataSize;
}

int64_t TImageStream::GetSize() { return FTree != nullptr ? FTree->ImageSize * kSector : 0; }

void TImageStream::cache_seek_sector(int64_t sector) {
  if (Fcache_stream->Seek(sector * kSector, TSeekOrigin::soBeginning) != sector * kSector)
    throw EReadError(Format("Read error at position %d (cache)", {sector * kSector}));
}

void TImageStream::cache_read(uint8_t* buffer, int64_t sectors) {
  // A short read of the cache is an error, never sectors counted as delivered.
  Fcache_stream->ReadBuffer(buffer, sectors * kSector);
}

void TImageStream::release_data_stream() {
  Fdata_stream = nullptr;
  owned_data_.reset();
}

bool TImageStream::CloseLastfile() {
  FCurrentFilePosition = 0;
  const bool open = FCurrentFile != nullptr && Fdata_stream != nullptr;
  if (open && !FCurrentFile->InCache) release_data_stream();
  return open;
}

void TImageStream::check_data_size() {
  const int64_t found = Fdata_stream->GetSize();
  const int64_t expected = FCurrentFile->Size();
  data_size_ = expected;
  if (found == expected) return;
  const std::string& path = FCurrentFile->OriginalFilePath();
  const bool bigger = found > expected;
  if (!FTree->FileError(bigger ? fpk_bigger : fpk_smaller, path)) {
    release_data_stream();
    const char* text = bigger ? "File \"%s\" BIGGER (%d) than expected (%d)" : "File \"%s\" SMALLER (%d) than expected (%d)";
    FTree->Log(LK_WARNING, text, {path, found, expected});
    throw EFOpenError(Format(text, {path, found, expected}));
  }
  // Allowed: a bigger file is read up to its expected size, a smaller one is
  // completed with zeros.
  if (!bigger) data_size_ = std::max<int64_t>(found, 0);
}

void TImageStream::open_current(int64_t sector_in_file) {
  TFileEntry& file = *FCurrentFile;
  if (file.InCache) {
    Fdata_stream = Fcache_stream.get();
    data_size_ = file.Size();
    FcurrentFileName = "Cache";
    return;
  }
  FcurrentFileName = file.OriginalFilePath();
  std::unique_ptr<TStream> source;
  std::exception_ptr failure;
  try {
    source = file.GetMediaReadStream();
  } catch (const Exception&) {
    failure = std::current_exception();
  }
  if (!source) {
    FTree->Log(LK_WARNING, "Can't open file \"%s\" - file will be zeroed on media.", {FcurrentFileName});
    if (!FTree->FileError(fpk_cannot_open, file.OriginalFilePath())) {
      if (failure) std::rethrow_exception(failure);
      throw EFOpenError(Format("Cannot open file \"%s\"", {file.OriginalFilePath()}));
    }
    FcurrentFileName = "Zeroed file";
    source = std::make_unique<TEmptyStream>(file.Size());
  }
  owned_data_ = std::move(source);
  Fdata_stream = owned_data_.get();
  check_data_size();
  if (sector_in_file > 0) Fdata_stream->Seek(sector_in_file * kSector, TSeekOrigin::soBeginning);
}

bool TImageStream::NextFile() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  FCurrentFilePosition = 0;
  if (FCurrentFile != nullptr && !FCurrentFile->InCache) release_data_stream();
  Fdata_stream = nullptr;
  FcurrentFileName = "none";
  ++FFileIndex;
  while (FFileIndex < int32_t(FFileList.size()) && FFileList[size_t(FFileIndex)]->Imported &&
         FFileList[size_t(FFileIndex)]->Size() > 0)
    ++FFileIndex;
  if (FFileIndex >= int32_t(FFileList.size())) {
    FFileIndex = int32_t(FFileList.size());
    FCurrentFile = nullptr;
    FcurrentFileName = "Outside filesystem";
    return false;
  }
  FCurrentFile = FFileList[size_t(FFileIndex)];
  open_current(0);
  return true;
}

bool TImageStream::SelectFile(int64_t lba) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (FCurrentFile != nullptr && covers(*FCurrentFile, lba) && Fdata_stream != nullptr) {
    const int64_t in_file = lba - FCurrentFile->MediaStartLba();
    if (!FCurrentFile->InCache) Fdata_stream->Seek(in_file * kSector, TSeekOrigin::soBeginning);
    FCurrentFilePosition = uint32_t(in_file);
    return true;
  }
  if (FCurrentFile != nullptr && !FCurrentFile->InCache) release_data_stream();
  Fdata_stream = nullptr;
  FCurrentFilePosition = 0;
  FcurrentFileName = "none";
  // The files lie in list order: the first one that ends after lba.
  const auto it = std::partition_point(FFileList.begin(), FFileList.end(), [lba](const TFileEntry* f) {
    return f->AllocationSize() == 0 || int64_t(f->MediaStartLba()) + int64_t(f->AllocationSize()) <= lba;
  });
  auto found = FFileList.end();
  for (auto i = it; i != FFileList.end(); ++i) {
    if (covers(**i, lba)) {
      found = i;
      break;
    }
    if ((*i)->AllocationSize() != 0) break;
  }
  if (found == FFileList.end()) {
    // The list need not be sorted when the tree changed: look at every file.
    found = std::find_if(FFileList.begin(), FFileList.end(), [lba](const TFileEntry* f) { return covers(*f, lba); });
  }
  if (found == FFileList.end()) {
    FCurrentFile = nullptr;
    FcurrentFileName = "Outside filesystem";
    return false;
  }
  FFileIndex = int32_t(found - FFileList.begin());
  FCurrentFile = *found;
  const int64_t in_file = lba - FCurrentFile->MediaStartLba();
  open_current(in_file);
  FCurrentFilePosition = uint32_t(in_file);
  return true;
}

int64_t TImageStream::ReadData(uint8_t*& buffer, int64_t& count) {
  if (FCurrentFile == nullptr || Fdata_stream == nullptr) return 0;
  const int64_t a = std::min<int64_t>(count, int64_t(FCurrentFile->AllocationSize()) - FCurrentFilePosition);
  if (a <= 0) return 0;
  const int64_t bytes = a * kSector;
  const int64_t offset = int64_t(FCurrentFilePosition) * kSector;
  // Bytes the source still owes; past the file's size the allocation is zeros.
  const int64_t from_source = std::clamp<int64_t>(std::min(FCurrentFile->Size(), data_size_) - offset, 0, bytes);
  if (from_source > 0) {
    if (FCurrentFile->InCache) cache_seek_sector(FCurrentFile->CacheLba + FCurrentFilePosition);
    int64_t got = 0;
    while (got < from_source) {
      const int64_t n = Fdata_stream->Read(buffer + got, from_source - got);
      if (n <= 0) break;
      got += n;
    }
    if (got != from_source)
      throw EReadError(Format("Read error on File \"%s\" at position %d - Read size %d expected %d. Can't continue.",
                              {FcurrentFileName, offset + got, got, from_source}));
  }
  std::memset(buffer + from_source, 0, size_t(bytes - from_source));
  buffer += bytes;
  FCurrentFilePosition += uint32_t(a);
  count -= a;
  return a;
}

int64_t TImageStream::Read(void* buffer, int64_t count) {
  int64_t wanted = count / kSector;
  if (wanted <= 0 || FTree == nullptr) return 0;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  const int64_t data_lba = FTree->DataLba();
  const int64_t trailing = FTree->InCacheTrailingDataStartLba;
  const int64_t end = end_lba();
  const int64_t nss = FTree->NewSessionStartLba;
  int64_t delivered = 0;
  while (wanted > 0) {
    if (FLba < data_lba) {
      const int64_t b = std::min(wanted, data_lba - FLba);
      cache_seek_sector(FLba - nss);
      cache_read(p, b);
      p += b * kSector;
      FLba += b;
      delivered += b;
      wanted -= b;
    } else if (FLba < trailing) {
      // A file whose source failed to open stays current: try it again.
      if (FCurrentFile != nullptr && Fdata_stream == nullptr && covers(*FCurrentFile, FLba)) SelectFile(FLba);
      const int64_t n = ReadData(p, wanted);
      FLba += n;
      delivered += n;
      if (wanted > 0 && FLba < trailing) {
        if (!NextFile())
          throw EReadError(Format("Read error at position %d: no file of the image at sector %d",
                                  {FLba * kSector, FLba}));
        if (FCurrentFile->AllocationSize() != 0 && int64_t(FCurrentFile->MediaStartLba()) != FLba &&
            !SelectFile(FLba))
          throw EReadError(Format("Read error at position %d: no file of the image at sector %d",
                                  {FLba * kSector, FLba}));
      }
    } else if (FLba >= end) {
      break;
    } else {
      CloseLastfile();
      const int64_t b = std::min(wanted, end - FLba);
      cache_seek_sector(FTree->InCacheTrailingDataOffset + (FLba - trailing));
      cache_read(p, b);
      p += b * kSector;
      FLba += b;
      delivered += b;
      wanted -= b;
    }
  }
  return delivered * kSector;
}

int64_t TImageStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (FTree == nullptr) return -1;
  const int64_t d = offset / kSector;
  const int64_t end = end_lba();
  int64_t target = FLba;
  switch (origin) {
    case TSeekOrigin::soBeginning: target = d; break;
    case TSeekOrigin::soCurrent: target = FLba + d; break;
    case TSeekOrigin::soEnd: target = end + d; break;
  }
  // Below the session's first sector there is nothing of ours to read.
  target = std::clamp<int64_t>(target, FTree->NewSessionStartLba, std::max<int64_t>(end, FTree->NewSessionStartLba));
  if (target == FLba) return FLba * kSector;
  FLba = target;
  if (target < int64_t(FTree->DataLba())) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    CloseLastfile();
    Fdata_stream = nullptr;
    FCurrentFile = nullptr;
    FFileIndex = -1;
    FcurrentFileName = "none";
  } else if (target < int64_t(FTree->InCacheTrailingDataStartLba)) {
    SelectFile(target);
  } else if (target < end) {
    CloseLastfile();
  }
  return FLba * kSector;
}

}  // namespace qel
