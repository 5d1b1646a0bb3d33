// Streams over file clusters (read-write, read-only with a read cache, void)
// and the stream over sector extents of a disc image.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/rtl_exceptions.h"
#include "os/iostream_classes.h"

namespace qel {

namespace {

constexpr uint16_t kAnyNumberOfErrors = 0xFFFF;

int64_t clamp_position(int64_t pos, int64_t size) { return std::clamp<int64_t>(pos, 0, std::max<int64_t>(size, 0)); }

// base + offset, held at the ends of the 64-bit range instead of wrapping.
int64_t add_saturated(int64_t base, int64_t offset) {
  int64_t r = 0;
  if (__builtin_add_overflow(base, offset, &r)) return offset > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

}  // namespace

// ---------------------------------------------------------------- base

TFileClusterStream::TFileClusterStream(TFileCluster* borrowed, std::unique_ptr<TFileCluster> owned, NoSetup)
    : cluster_(owned ? owned.get() : borrowed), owned_(std::move(owned)) {}

TFileClusterStream::TFileClusterStream(TFileCluster& cluster)
    : TFileClusterStream(&cluster, nullptr, NoSetup{}) {
  start_read_write();
  FErrosTolerated = 0xFFF7;
  cluster_->SetStream(this);
}

TFileClusterStream::TFileClusterStream(std::unique_ptr<TFileCluster> cluster)
    : TFileClusterStream(nullptr, std::move(cluster), NoSetup{}) {
  start_read_write();
  FErrosTolerated = 0xFFF7;
  cluster_->SetStream(this);
}

TFileClusterStream::~TFileClusterStream() {
  for (int i = 0; i < cluster_->Count(); ++i) cluster_->GetFiles(i)->close_stream();
  if (cluster_->Stream() == this) cluster_->SetStream(nullptr);
  // owned_ frees the cluster (deleting its files when it is asked to).
}

void TFileClusterStream::start_read_write() {
  FSize = cluster_->size();
  FCurrentFileIndex = 0;
  if (cluster_->Count() > 0) open_atom(*cluster_->GetFiles(0));
  FPosition = 0;
  Seek(FSize, TSeekOrigin::soBeginning);
}

void TFileClusterStream::open_atom(TFileAtom& atom) { atom.open_rw(); }

TFileAtom* TFileClusterStream::CurrentFile() const { return cluster_->GetFiles(FCurrentFileIndex); }

void TFileClusterStream::SetCorrupted(bool v) {
  FCorrupted = v;
  if (v && OnUntoleratedError) OnUntoleratedError(*this);
}

int64_t TFileClusterStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t pos = FPosition;
  switch (origin) {
    case TSeekOrigin::soBeginning: pos = offset; break;
    case TSeekOrigin::soCurrent:
      if (offset == 0) return FPosition;
      pos = add_saturated(FPosition, offset);
      break;
    case TSeekOrigin::soEnd: pos = add_saturated(FSize, offset); break;
  }
  pos = clamp_position(pos, FSize);
  const int count = cluster_->Count();
  if (count == 0) return FPosition = pos;

  int chosen = -1;
  int64_t target = 0;
  for (int i = 0; i < count; ++i) {
    const TFileAtom* a = cluster_->GetFiles(i);
    const int64_t within = pos - a->Cluster_offset();
    if (within >= 0 && within <= a->MaxFileSize()) {
      chosen = i;
      target = within;
      break;
    }
  }
  if (chosen < 0) {
    chosen = count - 1;
    const TFileAtom* a = cluster_->GetFiles(chosen);
    target = pos - a->Cluster_offset();
    if (a->MaxFileSize() >= 1) target = std::min(target, a->MaxFileSize());
    target = std::max<int64_t>(target, 0);
  }
  FCurrentFileIndex = chosen;
  TFileAtom* atom = cluster_->GetFiles(chosen);
  if (TStream* s = atom->stream()) {
    try {
      if (s->GetSize() < target) s->SetSize(target);
      const int64_t r = s->Seek(target, TSeekOrigin::soBeginning);
      if (r >= 0) pos = r + atom->Cluster_offset();
    } catch (const Exception&) {
      // A seek reports by its result only; the next transfer raises.
    }
  }
  FPosition = pos;
  return FPosition;
}

int64_t TFileClusterStream::Read(void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t total = 0;
  // Nothing lies past the logical end, nor between a part that is not full and
  // the reserved start of the next one: reading there is the end, not an error.
  count = std::min(count, FSize - FPosition);
  while (count > 0 && cluster_->Count() > 0) {
    TFileAtom* atom = cluster_->GetFiles(FCurrentFileIndex);
    if (FPosition < atom->Cluster_offset()) break;
    const int64_t amount = std::min(count, atom->FileSize() + atom->Cluster_offset() - FPosition);
    if (amount > 0) {
      if (!atom->stream()) {
        open_atom(*atom);
        atom->stream()->Seek(FPosition - atom->Cluster_offset(), TSeekOrigin::soBeginning);
      }
      const int64_t got = atom->stream()->Read(out + total, amount);
      if (got <= 0) {
        if (FErrorsReported < 0xFFFF) ++FErrorsReported;
        if (FErrosTolerated != kAnyNumberOfErrors && FErrorsReported > FErrosTolerated) SetCorrupted(true);
        return -1;
      }
      // The position follows the bytes that came, so that it stays in step
      // with the part's own file position; a short read ends the transfer.
      FPosition += got;
      count -= got;
      total += got;
      if (got < amount) break;
    }
    if (count > 0) {
      if (FCurrentFileIndex + 1 >= cluster_->Count()) break;
      ++FCurrentFileIndex;
      if (TStream* next = cluster_->GetFiles(FCurrentFileIndex)->stream()) next->Seek(0, TSeekOrigin::soBeginning);
    }
  }
  return total;
}

int64_t TFileClusterStream::Write(const void* buffer, int64_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t total = 0;
  while (count > 0 && cluster_->Count() > 0) {
    TFileAtom* atom = cluster_->GetFiles(FCurrentFileIndex);
    int64_t amount = count;
    if (atom->MaxFileSize() != 0) amount = std::min(amount, atom->MaxFileSize() + atom->Cluster_offset() - FPosition);
    if (amount > 0) {
      if (!atom->stream()) {
        open_atom(*atom);
        atom->stream()->Seek(FPosition - atom->Cluster_offset(), TSeekOrigin::soBeginning);
      }
      atom->stream()->WriteBuffer(in + total, amount);
      FPosition += amount;
      const int64_t end_in_atom = FPosition - atom->Cluster_offset();
      if (atom->FileSize() < end_in_atom) {
        atom->FFileSize = end_in_atom;
      }
      FSize = std::max(FSize, atom->FileSize() + atom->Cluster_offset());
      count -= amount;
      total += amount;
    }
    if (count > 0) {
      if (FCurrentFileIndex + 1 >= cluster_->Count()) {
        char message[160];
        std::snprintf(message, sizeof message,
                      "Write error at position %" PRId64 ": the last part of the file set is full, %" PRId64
                      " more bytes do not fit",
                      FPosition, count);
        throw EWriteError(message);
      }
      ++FCurrentFileIndex;
      if (TStream* next = cluster_->GetFiles(FCurrentFileIndex)->stream()) next->Seek(0, TSeekOrigin::soBeginning);
    }
  }
  return total;
}

bool TFileClusterStream::SetSize(int64_t new_size) {
  const int count = cluster_->Count();
  if (count == 0) return false;
  new_size = std::max<int64_t>(new_size, 0);
  int64_t last_end = new_size;
  for (int i = 0; i < count; ++i) {
    TFileAtom* atom = cluster_->GetFiles(i);
    int64_t share = new_size - atom->Cluster_offset();
    if (atom->MaxFileSize() != 0) share = std::min(share, atom->MaxFileSize());
    if (share <= 0) {
      if (atom->stream()) atom->stream()->SetSize(0);
      atom->FFileSize = 0;
    } else {
      if (!atom->stream()) open_atom(*atom);
      atom->stream()->SetSize(share);
      atom->FFileSize = share;
    }
    if (i == count - 1 && share > 0) last_end = share + atom->Cluster_offset();
  }
  FSize = last_end;
  FPosition = last_end;
  Seek(FPosition, TSeekOrigin::soBeginning);
  return true;
}

// ---------------------------------------------------------------- read-write

TFileClusterRWStream::TFileClusterRWStream(TFileCluster& cluster)
    : TFileClusterStream(&cluster, nullptr, NoSetup{}) {
  start_read_write();
  FileCluster().SetStream(this);
}

TFileClusterRWStream::TFileClusterRWStream(std::unique_ptr<TFileCluster> cluster)
    : TFileClusterStream(nullptr, std::move(cluster), NoSetup{}) {
  start_read_write();
  FileCluster().SetStream(this);
}

// ---------------------------------------------------------------- read-only

TFileClusterReadOnlyStream::TFileClusterReadOnlyStream(TFileCluster& cluster, bool use_cache)
    : TFileClusterStream(&cluster, nullptr, NoSetup{}), use_cache_(use_cache) {
  open_all();
}

TFileClusterReadOnlyStream::TFileClusterReadOnlyStream(std::unique_ptr<TFileCluster> cluster, bool use_cache)
    : TFileClusterStream(nullptr, std::move(cluster), NoSetup{}), use_cache_(use_cache) {
  open_all();
}

void TFileClusterReadOnlyStream::open_all() {
  TFileCluster& cluster = FileCluster();
  for (int i = 0; i < cluster.Count(); ++i) {
    TFileAtom* atom = cluster.GetFiles(i);
    if (!atom->open_read(cluster.NoSizeCheck())) {
      for (int j = 0; j < cluster.Count(); ++j) cluster.GetFiles(j)->close_stream();
      throw EStreamError("File \"" + atom->FileNameOnly() +
                         "\" has been modified or deleted, or you do not have sufficient rights to read it.");
    }
  }
  // Sizes may have been taken from the files (no size check): lay the parts
  // end to end again.
  int64_t offset = 0;
  for (int i = 0; i < cluster.Count(); ++i) {
    TFileAtom* atom = cluster.GetFiles(i);
    atom->SetCluster_offset(offset);
    offset += atom->FileSize();
  }
  FSize = cluster.size();
  FCurrentFileIndex = 0;
  FPosition = 0;
  if (cluster.Count() > 0) cluster.GetFiles(0)->stream()->Seek(0, TSeekOrigin::soBeginning);
  if (use_cache_) buffer_.resize(kCacheCapacity);
  cluster.SetStream(this);
}

void TFileClusterReadOnlyStream::open_atom(TFileAtom& atom) {
  if (!atom.open_read(FileCluster().NoSizeCheck()))
    throw EStreamError("File \"" + atom.FileNameOnly() +
                       "\" has been modified or deleted, or you do not have sufficient rights to read it.");
}

int64_t TFileClusterReadOnlyStream::Read(void* buffer, int64_t count) {
  if (!use_cache_) return TFileClusterStream::Read(buffer, count);
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t total = 0;
  while (count > 0) {
    if (cache_ptr_ == cache_size_) {
      if (count >= kCacheCapacity) {
        TFileClusterStream::Seek(Fposition, TSeekOrigin::soBeginning);
        const int64_t got = TFileClusterStream::Read(out + total, count);
        if (got < 0) return total > 0 ? total : -1;
        Fposition += got;
        return total + got;
      }
      cache_streampos_ = Fposition;
      TFileClusterStream::Seek(Fposition, TSeekOrigin::soBeginning);
      const int64_t got = TFileClusterStream::Read(buffer_.data(), kCacheCapacity);
      if (got >= 0) {
        cache_size_ = static_cast<uint32_t>(got);
        cache_ptr_ = 0;
      }
      if (got == 0) return total;
      if (got < 0) return total > 0 ? total : -1;
    }
    const int64_t n = std::min<int64_t>(count, cache_size_ - cache_ptr_);
    std::memcpy(out + total, buffer_.data() + cache_ptr_, static_cast<size_t>(n));
    cache_ptr_ += static_cast<uint32_t>(n);
    Fposition += n;
    total += n;
    count -= n;
  }
  return total;
}

int64_t TFileClusterReadOnlyStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (!use_cache_) return TFileClusterStream::Seek(offset, origin);
  int64_t target = 0;
  switch (origin) {
    case TSeekOrigin::soBeginning: target = offset; break;
    case TSeekOrigin::soCurrent:
      if (offset == 0) return clamp_position(Fposition, FSize);
      target = add_saturated(Fposition, offset);
      break;
    case TSeekOrigin::soEnd: target = add_saturated(FSize, offset); break;
    default: return -1;
  }
  target = clamp_position(target, FSize);
  if (target >= cache_streampos_ && target <= cache_streampos_ + cache_size_) {
    cache_ptr_ = static_cast<uint32_t>(target - cache_streampos_);
  } else {
    cache_ptr_ = cache_size_;
  }
  Fposition = target;
  return Fposition;
}

// ---------------------------------------------------------------- void

TFileClusterVoidStream::TFileClusterVoidStream(TFileCluster& cluster) : cluster_(&cluster) {
  cluster_->SetStream(this);
}

TFileClusterVoidStream::TFileClusterVoidStream(std::unique_ptr<TFileCluster> cluster)
    : cluster_(cluster.get()), owned_(std::move(cluster)) {
  cluster_->SetStream(this);
}

TFileClusterVoidStream::~TFileClusterVoidStream() {
  if (cluster_->Stream() == this) cluster_->SetStream(nullptr);
}

int64_t TFileClusterVoidStream::Read(void*, int64_t count) {
  const __int128 left = static_cast<__int128>(FSize) - FPosition;
  const int64_t n = static_cast<int64_t>(std::max<__int128>(0, std::min<__int128>(count, left)));
  FPosition += n;
  return n;
}

int64_t TFileClusterVoidStream::Write(const void*, int64_t count) {
  if (count <= 0) return 0;
  FPosition = add_saturated(FPosition, count);
  FSize = std::max(FSize, FPosition);
  return count;
}

int64_t TFileClusterVoidStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning: FPosition = offset; break;
    case TSeekOrigin::soCurrent: FPosition = add_saturated(FPosition, offset); break;
    case TSeekOrigin::soEnd: FPosition = add_saturated(FSize, offset); break;
  }
  FPosition = std::min(FPosition, FSize);
  return FPosition;
}

bool TFileClusterVoidStream::SetSize(int64_t new_size) {
  FSize = std::max<int64_t>(new_size, 0);
  return true;
}

// ---------------------------------------------------------------- fragmented

TFragmented_stream::TFragmented_stream(TStream& source, const TFragment_Array& fragments, uint32_t src_lba)
    : source_(&source) {
  if (auto* cloneable = dynamic_cast<IStreamClone*>(&source)) {
    owned_source_ = cloneable->CloneStream();
    if (owned_source_) source_ = owned_source_.get();
  }
  for (const Tfile_fragment& f : fragments) {
    TRange_Shift shift;
    shift.Org.Start_Pos = (int64_t(f.LBA) - int64_t(src_lba)) * kSectorSize;
    shift.Org.End_Pos = shift.Org.Start_Pos + f.Len - 1;
    shift.Dst.Start_Pos = FSize;
    shift.Dst.End_Pos = FSize + f.Len - 1;
    FSize += std::max<int64_t>(f.Len, 0);
    FFragments.push_back(shift);
  }
}

void TFragmented_stream::locate() {
  current_ = nullptr;
  for (const TRange_Shift& f : FFragments) {
    if (f.Dst.Inside(FPos)) {
      current_ = &f;
      source_->Seek(f.Org.Start_Pos + FPos - f.Dst.Start_Pos, TSeekOrigin::soBeginning);
      return;
    }
  }
}

int64_t TFragmented_stream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t pos = FPos;
  switch (origin) {
    case TSeekOrigin::soBeginning: pos = offset; break;
    case TSeekOrigin::soCurrent: pos = add_saturated(FPos, offset); break;
    case TSeekOrigin::soEnd: pos = add_saturated(FSize, offset); break;
  }
  FPos = clamp_position(pos, FSize);
  locate();
  return FPos;
}

int64_t TFragmented_stream::Read(void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t total = 0;
  while (count > 0) {
    if (!current_ || !current_->Dst.Inside(FPos)) locate();
    if (!current_) break;
    const int64_t piece = std::min(count, current_->Dst.End_Pos - FPos + 1);
    const int64_t got = source_->Read(out + total, piece);
    if (got <= 0) break;
    FPos += got;
    total += got;
    count -= got;
    if (got < piece) break;
  }
  return total;
}

int64_t TFragmented_stream::Write(const void* buffer, int64_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t total = 0;
  while (count > 0) {
    if (!current_ || !current_->Dst.Inside(FPos)) locate();
    if (!current_) break;
    const int64_t piece = std::min(count, current_->Dst.End_Pos - FPos + 1);
    const int64_t put = source_->Write(in + total, piece);
    if (put <= 0) break;
    FPos += put;
    total += put;
    count -= put;
    if (put < piece) break;
  }
  return total;
}

bool TFragmented_stream::SetSize(int64_t new_size) {
  if (FFragments.size() != 1 || new_size < 0) return false;
  const int64_t delta = new_size - FSize;
  FFragments[0].Org.End_Pos += delta;
  FFragments[0].Dst.End_Pos += delta;
  FSize = new_size;
  FPos = std::min(FPos, FSize);
  current_ = nullptr;
  return true;
}

}  // namespace qel
