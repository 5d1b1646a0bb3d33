// The system's file stream: a byte stream over one file opened with explicit
// access, sharing and open settings, tolerant of short-lived refusals (opening,
// reading and writing are retried up to an I/O time-out), and its buffered form
// for many small transfers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/rtl_stream.h"
#include "os/path_types.h"

namespace qel {

class TQelFileStream : public TStream {
 public:
  // Never raises for a file that cannot be opened: opened() is then false and
  // last_error() tells why. Ordinals out of range raise EArgumentException.
  TQelFileStream(std::string_view file_name, EFileAccess access, EFileShareMode share, EFileOpenMode mode,
                 EFileFlagSet flags, uint32_t io_timeout_ms = 2000);
  ~TQelFileStream() override;
  TQelFileStream(const TQelFileStream&) = delete;
  TQelFileStream& operator=(const TQelFileStream&) = delete;

  static std::unique_ptr<TQelFileStream> CreateToRead(std::string_view file_name);
  static std::unique_ptr<TQelFileStream> CreateToWrite(std::string_view file_name, bool allow_sharing,
                                                       bool no_retry);
  static std::unique_ptr<TQelFileStream> CreateTemporary(std::string_view file_name, bool delete_on_close);

  // Count read or written, or -1 on a failure that ignore_error kept from raising.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override;
  bool SetSize(int64_t new_size) override;
  bool Preallocate(int64_t alloc_bytes);
  // A new stream on the same file; creating or truncating open modes become
  // "open existing", so a clone never empties the file.
  std::unique_ptr<TQelFileStream> Clone();

  THandle Handle() const { return handle_; }
  bool opened() const { return handle_ != INVALID_HANDLE_VALUE; }
  virtual int32_t last_error() const { return last_error_; }
  bool delete_on_close() const { return flags_.has(EFileFlags::flag_delete_on_close); }
  bool ignore_error() const { return ignore_error_; }
  void set_ignore_error(bool v) { ignore_error_ = v; }
  uint32_t io_timeout() const { return io_timeout_; }
  void set_io_timeout(uint32_t ms) { io_timeout_ = ms; }
  std::string GetPath();
  std::string GetBaseDir();
  // Raises EStreamError for last_error() unless it is 0 or ignore_error is set.
  void check_io_error(std::string_view context);

 protected:
  virtual void open_file(std::string_view file_name);

 private:
  THandle handle_ = INVALID_HANDLE_VALUE;
  int32_t last_error_ = 0;
  std::string fq_path_;
  EFileAccess access_;
  EFileShareMode share_;
  EFileOpenMode mode_;
  EFileFlagSet flags_;
  bool ignore_error_ = false;
  uint32_t io_timeout_;
};

// The file stream with a write-back window: transfers smaller than the window
// stay in memory, larger ones go straight to the file.
class TQELCachedFileStream : public TQelFileStream {
 public:
  TQELCachedFileStream(std::string_view file_name, EFileAccess access, EFileShareMode share, EFileOpenMode mode,
                       EFileFlagSet flags, uint32_t cache_size);
  ~TQELCachedFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  bool SetSize(int64_t new_size) override;
  void FlushBuffer();
  uint32_t BufferSize() const { return buffer_size_; }
  void SetBufferSize(uint32_t size);

 private:
  void flush_at(int64_t pos);
  void refill_at(int64_t pos);

  int64_t file_pos_ = 0;
  int64_t buf_start_ = 0;
  int64_t buf_end_ = 0;
  std::vector<uint8_t> buffer_;
  uint32_t buffer_size_ = 0;
  bool modified_ = false;
  bool buffered_ = false;
};

// Opens a file for reading: share kind 0 denies others, 1 lets them read,
// 2 lets them do anything; any other kind fails. cached gives the buffered
// stream. False (stream empty) when the file does not open.
bool open_file_stream(std::string_view file_name, std::unique_ptr<TQelFileStream>& stream, int share_kind,
                      bool cached);
// The same for reading and writing, creating the file and its folders when
// missing; a failure leaves the stream's last error as the thread's last error.
bool open_rw_file_stream(std::string_view file_name, std::unique_ptr<TQelFileStream>& stream, int share_kind,
                         bool cached);

}  // namespace qel
