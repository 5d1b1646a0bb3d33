#include "os/iostream_classes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/rtl_exceptions.h"
#include "core/utils_highres_time.h"
#include "os/path_utils.h"
#include "platform/file_system.h"
#include "platform/win_errors.h"

namespace qel {

TQelFileStream::TQelFileStream(std::string_view file_name, EFileAccess access, EFileShareMode share,
                               EFileOpenMode mode, EFileFlagSet flags, uint32_t io_timeout_ms)
    : access_(access), share_(share), mode_(mode), flags_(flags), io_timeout_(io_timeout_ms) {
  open_file(file_name);
}

TQelFileStream::~TQelFileStream() {
  if (opened()) close_file_handle(handle_);
}

void TQelFileStream::open_file(std::string_view file_name) {
  fq_path_.clear();
  handle_ = open_file_handle(file_name, fq_path_, access_, share_, mode_, flags_, io_timeout_);
  last_error_ = opened() ? 0 : static_cast<int32_t>(get_last_error());
}

std::unique_ptr<TQelFileStream> TQelFileStream::CreateToRead(std::string_view file_name) {
  return std::make_unique<TQelFileStream>(file_name, EFileAccess::read_access, EFileShareMode::share_allow_all,
                                          EFileOpenMode::fom_open_existing, EFileFlagSet{}, 2000);
}

std::unique_ptr<TQelFileStream> TQelFileStream::CreateToWrite(std::string_view file_name, bool allow_sharing,
                                                              bool no_retry) {
  return std::make_unique<TQelFileStream>(
      file_name, EFileAccess::all_access,
      allow_sharing ? EFileShareMode::share_allow_readwrite : EFileShareMode::share_deny,
      EFileOpenMode::fom_create_always, EFileFlagSet{EFileFlags::flag_force_directories}, no_retry ? 0 : 2000);
}

std::unique_ptr<TQelFileStream> TQelFileStream::CreateTemporary(std::string_view file_name, bool delete_on_close) {
  EFileFlagSet flags{EFileFlags::attr_temporary, EFileFlags::flag_force_directories};
  if (delete_on_close) flags.include(EFileFlags::flag_delete_on_close);
  return std::make_unique<TQelFileStream>(file_name, EFileAccess::all_access, EFileShareMode::share_deny,
                                          EFileOpenMode::fom_create_always, flags, 2000);
}

int64_t TQelFileStream::Read(void* buffer, int64_t count) {
  THRTimeout timeout;
  timeout.Start(io_timeout_);
  for (;;) {
    int64_t n = opened() ? fs_read(handle_, buffer, count) : (set_last_error(ERROR_INVALID_HANDLE), -1);
    if (n >= 0) return n;
    last_error_ = static_cast<int32_t>(get_last_error());
    if (last_error_ == static_cast<int32_t>(ERROR_ACCESS_DENIED) && !timeout.Expired()) {
      timeout.WaitNextTry();
      continue;
    }
    check_io_error("Read failure");
    return -1;
  }
}

int64_t TQelFileStream::Write(const void* buffer, int64_t count) {
  THRTimeout timeout;
  timeout.Start(io_timeout_);
  for (;;) {
    int64_t n = opened() ? fs_write(handle_, buffer, count) : (set_last_error(ERROR_INVALID_HANDLE), -1);
    if (n >= 0) return n;
    last_error_ = static_cast<int32_t>(get_last_error());
    if (last_error_ == static_cast<int32_t>(ERROR_ACCESS_DENIED) && !timeout.Expired()) {
      timeout.WaitNextTry();
      continue;
    }
    check_io_error("write failure");
    return -1;
  }
}

int64_t TQelFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (!opened()) return -1;
  return fs_seek(handle_, offset, static_cast<int>(origin));
}

int64_t TQelFileStream::GetSize() {
  if (!opened()) return -1;
  int64_t size = fs_size(handle_);
  if (size >= 0) return size;
  int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  size = Seek(0, TSeekOrigin::soEnd);
  if (pos >= 0) Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

bool TQelFileStream::SetSize(int64_t new_size) {
  if (opened() && fs_truncate(handle_, new_size)) return true;
  last_error_ = static_cast<int32_t>(opened() ? get_last_error() : ERROR_INVALID_HANDLE);
  check_io_error("Set file size failure");
  return false;
}

bool TQelFileStream::Preallocate(int64_t alloc_bytes) {
  last_error_ = 0;
  if (GetSize() >= alloc_bytes) return true;
  if (opened() && fs_allocate(handle_, alloc_bytes) && GetSize() >= alloc_bytes) return true;
  SetSize(alloc_bytes);
  return GetSize() == alloc_bytes;
}

std::unique_ptr<TQelFileStream> TQelFileStream::Clone() {
  EFileOpenMode mode = mode_;
  if (mode == EFileOpenMode::fom_create_always || mode == EFileOpenMode::fom_truncate_existing)
    mode = EFileOpenMode::fom_open_existing;
  return std::make_unique<TQelFileStream>(GetPath(), access_, share_, mode, flags_, io_timeout_);
}

std::unique_ptr<TStream> TQelFileStream::CloneStream() {
  std::unique_ptr<TQelFileStream> clone = Clone();
  if (!clone->opened()) return nullptr;
  return clone;
}

std::string TQelFileStream::GetPath() {
  if (fq_path_.empty() && opened()) fq_path_ = fs_handle_path(handle_);
  return fq_path_;
}

std::string TQelFileStream::GetBaseDir() { return path_extract_dir(GetPath(), true); }

void TQelFileStream::check_io_error(std::string_view context) {
  if (last_error_ == 0 || ignore_error_) return;
  const uint32_t code = static_cast<uint32_t>(last_error_);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%.8X", code);
  std::string message = "File \"" + GetPath() + "\" encountered an error 0x" + hex + "h - \"" +
                        system_error_text(code) + "\"";
  if (!context.empty()) message += "\r\nApp. info: " + std::string(context);
  throw EStreamError(message);
}

// ---------------------------------------------------------------- buffered form

TQELCachedFileStream::TQELCachedFileStream(std::string_view file_name, EFileAccess access, EFileShareMode share,
                                           EFileOpenMode mode, EFileFlagSet flags, uint32_t cache_size)
    : TQelFileStream(file_name, access, share, mode, flags, 2000) {
  if (opened()) {
    buffer_size_ = std::max<uint32_t>(cache_size, 1);
    buffer_.resize(buffer_size_);
    buffered_ = true;
  }
}

TQELCachedFileStream::~TQELCachedFileStream() {
  try {
    if (buffered_) flush_at(file_pos_);
  } catch (...) {
    // A destructor cannot report; the bytes are lost as with any failed write.
  }
}

void TQELCachedFileStream::flush_at(int64_t pos) {
  if (modified_) {
    if (TQelFileStream::Seek(buf_start_, TSeekOrigin::soBeginning) != buf_start_)
      throw EWriteError("Stream write error");
    const int64_t length = buf_end_ - buf_start_;
    if (TQelFileStream::Write(buffer_.data(), length) != length) throw EWriteError("Stream write error");
    modified_ = false;
  }
  buf_start_ = buf_end_ = pos;
  TQelFileStream::Seek(pos, TSeekOrigin::soBeginning);
}

void TQELCachedFileStream::refill_at(int64_t pos) {
  flush_at(pos);
  int64_t n = TQelFileStream::Read(buffer_.data(), buffer_size_);
  buf_end_ = pos + std::max<int64_t>(n, 0);
}

void TQELCachedFileStream::FlushBuffer() {
  if (buffered_) flush_at(file_pos_);
}

void TQELCachedFileStream::SetBufferSize(uint32_t size) {
  if (!buffered_) {
    buffer_size_ = size;
    return;
  }
  flush_at(file_pos_);
  buffer_size_ = std::max<uint32_t>(size, 1);
  buffer_.assign(buffer_size_, 0);
  refill_at(file_pos_);
}

int64_t TQELCachedFileStream::Read(void* buffer, int64_t count) {
  if (!buffered_) return TQelFileStream::Read(buffer, count);
  if (count <= 0) return 0;
  if (count >= buffer_size_) {
    flush_at(file_pos_);
    int64_t n = TQelFileStream::Read(buffer, count);
    if (n > 0) file_pos_ += n;
    buf_start_ = buf_end_ = file_pos_;
    return n;
  }
  if (!(file_pos_ >= buf_start_ && file_pos_ + count <= buf_end_)) refill_at(file_pos_);
  const int64_t n = std::max<int64_t>(0, std::min(count, buf_end_ - file_pos_));
  std::memcpy(buffer, buffer_.data() + (file_pos_ - buf_start_), static_cast<size_t>(n));
  file_pos_ += n;
  return n;
}

int64_t TQELCachedFileStream::Write(const void* buffer, int64_t count) {
  if (!buffered_) return TQelFileStream::Write(buffer, count);
  if (count <= 0) return 0;
  if (count >= buffer_size_) {
    flush_at(file_pos_);
    int64_t n = TQelFileStream::Write(buffer, count);
    if (n > 0) file_pos_ += n;
    buf_start_ = buf_end_ = file_pos_;
    return n;
  }
  if (!(file_pos_ >= buf_start_ && file_pos_ + count <= buf_start_ + buffer_size_)) refill_at(file_pos_);
  std::memcpy(buffer_.data() + (file_pos_ - buf_start_), buffer, static_cast<size_t>(count));
  modified_ = true;
  file_pos_ += count;
  buf_end_ = std::max(buf_end_, file_pos_);
  return count;
}

int64_t TQELCachedFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (!buffered_) return TQelFileStream::Seek(offset, origin);
  if (origin == TSeekOrigin::soEnd) {
    flush_at(file_pos_);
    int64_t r = TQelFileStream::Seek(offset, origin);
    if (r >= 0) file_pos_ = r;
    buf_start_ = buf_end_ = file_pos_;
    return r;
  }
  const int64_t target = origin == TSeekOrigin::soBeginning ? offset : file_pos_ + offset;
  if (target < 0) return -1;
  if (target >= buf_start_ && target <= buf_end_) {
    file_pos_ = target;
  } else {
    flush_at(target);
    file_pos_ = target;
  }
  return file_pos_;
}

int64_t TQELCachedFileStream::GetSize() {
  const int64_t on_disk = TQelFileStream::GetSize();
  if (buffered_ && modified_ && on_disk >= 0) return std::max(on_disk, buf_end_);
  return on_disk;
}

bool TQELCachedFileStream::SetSize(int64_t new_size) {
  if (!buffered_) return TQelFileStream::SetSize(new_size);
  if (new_size < buf_end_) flush_at(file_pos_);
  buffered_ = false;
  bool ok = TQelFileStream::SetSize(new_size);
  buffered_ = true;
  return ok;
}

// ---------------------------------------------------------------- wrappers

namespace {

int32_t clamp32(int64_t count) {
  return static_cast<int32_t>(std::clamp<int64_t>(count, 0, INT32_MAX));
}

}  // namespace

int64_t THookedStream::Read(void* buffer, int64_t count) { return source_.read(buffer, clamp32(count)); }
int64_t THookedStream::Write(const void* buffer, int64_t count) { return source_.write(buffer, clamp32(count)); }
int64_t THookedStream::Seek(int64_t offset, TSeekOrigin origin) { return source_.Seek(offset, origin); }
int64_t THookedStream::GetSize() { return source_.GetSize(); }
bool THookedStream::SetSize(int64_t new_size) {
  source_.SetSize64(new_size);
  return true;
}

TQelIStream::TQelIStream(TStream& stream) : stream_(&stream) {}
TQelIStream::TQelIStream(std::unique_ptr<TStream> stream) : stream_(stream.get()), owned_(std::move(stream)) {}
TQelIStream::~TQelIStream() = default;

std::string TQelIStream::GetBaseDir() {
  auto* named = dynamic_cast<IFileName*>(stream_);
  return named ? named->GetBaseDir() : std::string();
}

std::string TQelIStream::GetPath() {
  auto* named = dynamic_cast<IFileName*>(stream_);
  return named ? named->GetPath() : std::string();
}

int32_t TQelIStream::RegisterHook(std::shared_ptr<IStreamHook> hook) {
  hook_ = std::move(hook);
  return 0;
}

int32_t TQelIStream::read(void* buffer, int32_t count) {
  const int64_t n = stream_->Read(buffer, count);
  if (hook_ && n >= 0) hook_->after_read(*this, stream_->GetPosition() - n, buffer, static_cast<int32_t>(n));
  return static_cast<int32_t>(n);
}

int32_t TQelIStream::write(const void* buffer, int32_t count) {
  if (hook_) hook_->before_write(*this, stream_->GetPosition(), buffer, count);
  return static_cast<int32_t>(stream_->Write(buffer, count));
}

int64_t TQelIStream::Seek(int64_t offset, TSeekOrigin origin) { return stream_->Seek(offset, origin); }

void TQelIStream::ReadBuffer(void* buffer, int64_t count) {
  stream_->ReadBuffer(buffer, count);
  if (hook_) hook_->after_read(*this, stream_->GetPosition() - count, buffer, clamp32(count));
}

void TQelIStream::WriteBuffer(const void* buffer, int64_t count) {
  if (hook_) hook_->before_write(*this, stream_->GetPosition(), buffer, clamp32(count));
  stream_->WriteBuffer(buffer, count);
}

int64_t TQelIStream::CopyFrom(IStreamWrapper* source, int64_t count) {
  if (!source) return 0;
  if (TStream* native = source->GetNativeStream()) return GetNativeStream()->CopyFrom(*native, count);
  constexpr int32_t kChunk = 0x8000;
  std::vector<uint8_t> chunk(kChunk);
  int64_t total = 0;
  for (;;) {
    int32_t want = kChunk;
    if (count > 0) {
      if (total >= count) break;
      want = static_cast<int32_t>(std::min<int64_t>(kChunk, count - total));
    }
    const int32_t got = source->read(chunk.data(), want);
    if (got <= 0) break;
    const int32_t put = write(chunk.data(), got);
    if (put <= 0) break;
    total += put;
  }
  return total;
}

TStream* TQelIStream::GetNativeStream() {
  if (!hook_) return stream_;
  hooked_ = std::make_unique<THookedStream>(*this);
  return hooked_.get();
}

IZones* TQelIStream::Zones() { return dynamic_cast<IZones*>(stream_); }

// ---------------------------------------------------------------- opening routines

namespace {

bool open_stream(std::string_view file_name, std::unique_ptr<TQelFileStream>& stream, int share_kind, bool cached,
                 EFileAccess access, EFileOpenMode mode, EFileFlagSet flags) {
  stream.reset();
  EFileShareMode share;
  switch (share_kind) {
    case 0: share = EFileShareMode::share_deny; break;
    case 1: share = EFileShareMode::share_allow_read; break;
    case 2: share = EFileShareMode::share_allow_all; break;
    default: set_last_error(ERROR_INVALID_PARAMETER); return false;
  }
  // The buffered window is 32,678 bytes, the size the callers were tuned with.
  if (cached) stream = std::make_unique<TQELCachedFileStream>(file_name, access, share, mode, flags, 32678);
  else stream = std::make_unique<TQelFileStream>(file_name, access, share, mode, flags, 2000);
  if (stream->opened()) return true;
  set_last_error(static_cast<uint32_t>(stream->last_error()));
  stream.reset();
  return false;
}

}  // namespace

bool open_file_stream(std::string_view file_name, std::unique_ptr<TQelFileStream>& stream, int share_kind,
                      bool cached) {
  return open_stream(file_name, stream, share_kind, cached, EFileAccess::read_access,
                     EFileOpenMode::fom_open_existing, {});
}

bool open_rw_file_stream(std::string_view file_name, std::unique_ptr<TQelFileStream>& stream, int share_kind,
                         bool cached) {
  return open_stream(file_name, stream, share_kind, cached, EFileAccess::rw_access, EFileOpenMode::fom_open_always,
                     {EFileFlags::flag_force_directories});
}

}  // namespace qel
