// The system's file stream: a byte stream over one file opened with explicit
// access, sharing and open settings, tolerant of short-lived refusals (opening,
// reading and writing are retried up to an I/O time-out), and its buffered form
// for many small transfers; the wrapper that offers any stream by shared
// reference with a hook; file clusters (one logical file made of several files
// laid end to end: VOB sets, numbered parts, spanned sets) and the streams over
// them; a stream over sector extents of a disc image.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/U_enhanced_collections.h"
#include "core/rtl_stream.h"
#include "os/iostream_interfaces.h"
#include "os/path_types.h"

namespace qel {

class TQelFileStream : public TStream, public IFileName, public IStreamClone, public IChMod {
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
  // IStreamClone: the clone when it opens, else null.
  std::unique_ptr<TStream> CloneStream() override;
  // IChMod: permissions stay as they are.
  int32_t chmod(uint32_t) override { return 0; }

  THandle Handle() const { return handle_; }
  bool opened() const { return handle_ != INVALID_HANDLE_VALUE; }
  virtual int32_t last_error() const { return last_error_; }
  bool delete_on_close() const { return flags_.has(EFileFlags::flag_delete_on_close); }
  bool ignore_error() const { return ignore_error_; }
  void set_ignore_error(bool v) { ignore_error_ = v; }
  uint32_t io_timeout() const { return io_timeout_; }
  void set_io_timeout(uint32_t ms) { io_timeout_ = ms; }
  std::string GetPath() override;
  std::string GetBaseDir() override;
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
  // The file's length, or the end of bytes still waiting in the window when
  // that lies further.
  int64_t GetSize() override;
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


// ---------------------------------------------------------------- wrappers

class TQelIStream;

// The stream a hooked wrapper hands out, so that users of a plain TStream go
// through the wrapper's hook too. Owned by its wrapper.
class THookedStream : public TStream {
 public:
  explicit THookedStream(IStreamWrapper& source) : source_(source) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override;
  bool SetSize(int64_t new_size) override;

 private:
  IStreamWrapper& source_;
};

// Offers any stream as an IStreamWrapper held by shared reference; a hook, when
// registered, is told of every read (after it) and every write (before it).
class TQelIStream : public IStreamWrapper, public IFileName {
 public:
  // Borrows the stream; it must outlive the wrapper.
  explicit TQelIStream(TStream& stream);
  // Owns the stream and frees it with the last reference.
  explicit TQelIStream(std::unique_ptr<TStream> stream);
  ~TQelIStream() override;

  std::string GetBaseDir() override;
  std::string GetPath() override;
  int32_t RegisterHook(std::shared_ptr<IStreamHook> hook) override;
  const std::shared_ptr<IStreamHook>& Hook() const { return hook_; }
  int32_t read(void* buffer, int32_t count) override;
  int32_t write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void ReadBuffer(void* buffer, int64_t count) override;
  void WriteBuffer(const void* buffer, int64_t count) override;
  // Between native streams a 1 MiB copy (count 0: the whole source from its
  // start); else 32 KiB chunks until count, an empty read or a refused write
  // (count 0: until the source ends). Returns the bytes written.
  int64_t CopyFrom(IStreamWrapper* source, int64_t count) override;
  int64_t GetPosition() override { return stream_->GetPosition(); }
  void SetPosition(int64_t position) override { stream_->SetPosition(position); }
  int64_t GetSize() override { return stream_->GetSize(); }
  void SetSize64(int64_t size) override { stream_->SetSize(size); }
  // Without a hook the wrapped stream; with one a THookedStream over this
  // wrapper, valid until the next call.
  TStream* GetNativeStream() override;
  IZones* Zones();

 private:
  TStream* stream_;
  std::unique_ptr<TStream> owned_;
  std::shared_ptr<IStreamHook> hook_;
  std::unique_ptr<THookedStream> hooked_;
};

// ---------------------------------------------------------------- file clusters

class TFileCluster;

// The largest VOB part of a DVD title set (524,272 sectors of 2048 bytes).
constexpr int64_t kVobPartMaxSize = 0x3FFF8000;

// One file of a cluster: its offset in the logical file, its size and the most
// it may hold, and its open stream while a cluster stream uses it.
class TFileAtom : public TCollectionItem, public IFileAtom {
 public:
  TFileAtom() = default;
  ~TFileAtom() override;

  TFileCluster* Cluster() const;
  // The disc-image entry when the atom is one, else null.
  std::shared_ptr<IFileEntry> IFile;

  int64_t Cluster_offset() const override { return FCluster_offset; }
  void SetCluster_offset(int64_t offset) override { FCluster_offset = offset; }
  // Folder of an absolute stored name, else the cluster's base folder.
  std::string GetBaseDir() const override;
  // The stored name, joined to the cluster's base folder when relative.
  std::string GetPath() const override;
  // An absolute path inside an existing base folder is stored relative to it.
  void SetPath(std::string_view path) override;
  const std::string& FileNameOnly() const { return FFileName; }
  int64_t FileSize() const override { return FFileSize; }
  // Also raises the maximum to the size and resizes an open stream.
  void SetFileSize(int64_t size) override;
  int64_t OriginalSizeLimit() const { return FOriginalSizeLimit; }
  int64_t MaxFileSize() const { return FMaxFileSize; }
  int64_t check_size() const { return Fcheck_size; }
  // True when the size on disk (or of the image entry) equals the recorded one.
  bool Check_file() override;
  bool Delete_File() override;
  void AssignTo(TCollectionItem& target) const override;

  // Opens for reading; without no_size_check the file must still have its
  // recorded size, with it the size found is taken.
  bool open_read(bool no_size_check);
  // Opens for reading and writing, creating the file and its folders; raises
  // the file stream's error with the context "open RW" when it cannot.
  void open_rw();
  void close_stream();
  TStream* stream() const { return stream_; }

 private:
  friend class TFileCluster;
  friend class TFileClusterStream;
  std::string FFileName;
  int64_t FCluster_offset = 0;
  int64_t FOriginalSizeLimit = 0;
  int64_t FMaxFileSize = 0;  // 0: no limit for writing
  int64_t FFileSize = 0;
  int64_t Fcheck_size = 0;
  TStream* stream_ = nullptr;
  std::unique_ptr<TStream> owned_stream_;
  std::shared_ptr<IStreamWrapper> entry_stream_;  // keeps an image entry's stream alive
};

class TFileClusterStream;
class TFileClusterRWStream;
class TFileClusterReadOnlyStream;
class TFileClusterVoidStream;

// One logical file made of atoms laid end to end. Builders never raise for
// missing files: they skip them or stop at the first missing part.
class TFileCluster : public TCollection, public IFileName {
 public:
  TFileCluster();
  ~TFileCluster() override;

  // --- new clusters
  static std::unique_ptr<TFileCluster> CreateCluster(std::string_view first_file);
  static std::unique_ptr<TFileCluster> CreateVobCluster(std::string_view first_file);
  static std::unique_ptr<TFileCluster> CreateVobCluster(const std::shared_ptr<IFileSystem>& file_system,
                                                        std::string_view first_file);
  static std::unique_ptr<TFileCluster> CreateVobCluster(std::string_view folder, int ts_num, bool menu_vob);
  static std::unique_ptr<TFileCluster> CreateVobCluster(const std::shared_ptr<IFileSystem>& file_system, int ts_num,
                                                        bool menu_vob);
  static std::unique_ptr<TFileCluster> CreateVobSetReaderCluster(std::string_view one_file, bool menu);
  static std::unique_ptr<TFileCluster> CreateTsCluster(std::string_view first_file);
  static std::unique_ptr<TFileCluster> CreateVobWriterCluster(std::string_view directory, int title_set, bool menu);
  // Items separated by ";".
  static std::unique_ptr<TFileCluster> CreateMultifileCluster(std::string_view file_list);
  static std::unique_ptr<TFileCluster> CreateMultifileCluster(const std::vector<std::string>& file_list);
  // The set base_file, then the numbered parts named by spanned_part_name.
  static std::unique_ptr<TFileClusterReadOnlyStream> CreateSpannedReaderStream(std::string_view base_file,
                                                                               bool cached);
  // A fresh set of total_size / 2^30 + 1 parts of 2^30 bytes: parts left by an
  // earlier set of the same name are deleted first.
  static std::unique_ptr<TFileClusterRWStream> CreateSpannedWriterStream(std::string_view base_file,
                                                                         int64_t total_size);

  // --- atoms
  TFileAtom* AddFileAtom(std::string_view path, int64_t max_size);
  TFileAtom* AddInterfacedFileAtom(const std::shared_ptr<IFileEntry>& entry, int64_t max_size);
  TFileAtom* InsertFileAtom(int index, std::string_view file_name, int64_t max_size);
  bool RemoveFileAtom(int index);
  TFileAtom* GetFiles(int index) const { return static_cast<TFileAtom*>(Items(index)); }
  void SetFiles(int index, const TFileAtom& source);
  TFileAtom* LastFile() const { return Count() ? GetFiles(Count() - 1) : nullptr; }
  int64_t size() const;

  std::string BaseDir() const;
  void SetBaseDir(std::string_view folder);
  std::string GetBaseDir() override { return BaseDir(); }
  std::string GetPath() override { return BaseDir(); }
  std::string file_names() const;
  void set_file_names(std::string_view text);
  bool DeleteOnDestroy() const { return FDeleteOnDestroy; }
  void SetDeleteOnDestroy(bool v) { FDeleteOnDestroy = v; }
  bool NoSizeCheck() const { return FNoSizeCheck; }
  void SetNoSizeCheck(bool v) { FNoSizeCheck = v; }
  // The cluster stream now open over the cluster, if any.
  TStream* Stream() const { return Fstream; }
  void SetStream(TStream* s) { Fstream = s; }

  // False with mf the path of the first atom whose size changed.
  bool Check(std::string& mf);
  // Takes the sizes found on disk, moving later offsets; describes each change
  // in report when given. Returns the number of atoms corrected.
  int Check_and_fix(std::string* report);
  bool Exists() const;
  bool Delete();
  bool Equals(const TFileCluster* other) const;
  void Assign(const TCollection& source) override;
  int Get_FileList(std::vector<std::string>& list, bool with_size) const;
  int IndexAtPos(int64_t pos) const;

  // --- builders
  void BuildCluster(std::string_view first_file);
  void BuildVobReaderCluster(std::string_view first_file, const std::shared_ptr<IFileSystem>& file_system);
  void BuildVobSetReaderCluster(std::string_view file_set, bool menu);
  void BuildTsReaderCluster(std::string_view first_file);
  void BuildMultiFileCluster(const std::vector<std::string>& files);
  void BuildSingleFileCluster(std::string_view file);
  void BuildVobWriterCluster(std::string_view vob_name);
  void BuildVobWriterCluster(int title_set, bool menu);
  void BuildSpannedWriterFileCluster(std::string_view base_name, int file_count, int64_t base_size);
  void BuildSpannedReaderFileCluster(std::string_view base_name);

  // --- streams (borrowing the cluster, or owning it when handed over)
  std::unique_ptr<TFileClusterReadOnlyStream> GetReadStream(bool use_cache, uint16_t errors_tolerated);
  static std::unique_ptr<TFileClusterReadOnlyStream> GetReadStream(std::unique_ptr<TFileCluster> cluster,
                                                                   bool use_cache, uint16_t errors_tolerated);
  std::unique_ptr<TFileClusterRWStream> GetRWStream();
  static std::unique_ptr<TFileClusterRWStream> GetRWStream(std::unique_ptr<TFileCluster> cluster);
  std::unique_ptr<TFileClusterVoidStream> GetVoidStream();
  static std::unique_ptr<TFileClusterVoidStream> GetVoidStream(std::unique_ptr<TFileCluster> cluster);

 private:
  TFileAtom* new_atom(int64_t offset, std::string_view path, int64_t max_size, int64_t size);

  std::string FBaseDir;
  TStream* Fstream = nullptr;
  bool FDeleteOnDestroy = false;
  bool FNoSizeCheck = false;
};

// "VIDEO_TS.VOB" for title set 0, else VTS_nn_0.VOB (menu) or VTS_nn_1.VOB.
std::string vob_file_name(int title_set, bool menu);
// True for VIDEO_TS.VOB (0, 0) and VTS_nn_p.VOB with nn 1..99 and p 0..9, any case.
bool parse_vob_name(std::string_view path, int& title_set, int& part);
// Five digits and ".CPI" or ".clpi".
bool is_clip_info_name(std::string_view path);
// Name of part k (from 0) of a spanned set after its first file:
// "cache.img" gives "cache00.img", "cache" gives "cache00." (a name without
// extension takes "." as its extension). Writer and reader both name parts so.
std::string spanned_part_name(std::string_view base_name, int k);

// ---------------------------------------------------------------- cluster streams

// A file cluster as one byte stream: transfers cross from one atom's file to the
// next at the atom's bounds.
class TFileClusterStream : public TStream {
 public:
  using TUntoleratedReadErrorEvent = std::function<void(TFileClusterStream& sender)>;

  // Opens the first atom for reading and writing and stands at the end;
  // tolerates 65,527 read errors.
  explicit TFileClusterStream(TFileCluster& cluster);
  explicit TFileClusterStream(std::unique_ptr<TFileCluster> cluster);
  ~TFileClusterStream() override;
  TFileClusterStream(const TFileClusterStream&) = delete;
  TFileClusterStream& operator=(const TFileClusterStream&) = delete;

  // -1 when an atom's read failed (counted against the tolerance).
  int64_t Read(void* buffer, int64_t count) override;
  // Fills each atom to its maximum and goes on in the next; raises EWriteError
  // when the data does not fit before the last atom's maximum.
  int64_t Write(const void* buffer, int64_t count) override;
  // Never raises; positions are clamped to [0, size].
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }
  bool SetSize(int64_t new_size) override;

  TFileCluster& FileCluster() const { return *cluster_; }
  bool Owned() const { return owned_ != nullptr; }
  bool Corrupted() const { return FCorrupted; }
  // Setting it true tells OnUntoleratedError.
  void SetCorrupted(bool v);
  TFileAtom* CurrentFile() const;
  int CurrentFileIndex() const { return FCurrentFileIndex; }
  uint16_t ErrorsReported() const { return FErrorsReported; }
  // 0xFFFF: any number of read errors is accepted.
  uint16_t ErrosTolerated() const { return FErrosTolerated; }
  void SetErrosTolerated(uint16_t v) { FErrosTolerated = v; }
  TUntoleratedReadErrorEvent OnUntoleratedError;

 protected:
  struct NoSetup {};
  TFileClusterStream(TFileCluster* borrowed, std::unique_ptr<TFileCluster> owned, NoSetup);
  // Read-write start: the sizes summed, the first atom open, at the end.
  void start_read_write();
  // Opens an atom that a transfer needs; the read-only stream opens all at start.
  virtual void open_atom(TFileAtom& atom);

  int64_t FPosition = 0;
  int FCurrentFileIndex = 0;
  int64_t FSize = 0;
  bool FCorrupted = false;
  uint16_t FErrorsReported = 0;
  uint16_t FErrosTolerated = 0;

 private:
  TFileCluster* cluster_;
  std::unique_ptr<TFileCluster> owned_;
};

// The stream writers use; it starts at the end of the existing data (0 for a
// set of new files).
class TFileClusterRWStream : public TFileClusterStream {
 public:
  explicit TFileClusterRWStream(TFileCluster& cluster);
  explicit TFileClusterRWStream(std::unique_ptr<TFileCluster> cluster);
};

// The reading stream of multi-file sources: checks every file at creation and
// may keep a 128 KiB read cache; writes and size changes do nothing.
class TFileClusterReadOnlyStream : public TFileClusterStream {
 public:
  static constexpr uint32_t kCacheCapacity = 0x20000;

  // Raises EStreamError "File ... has been modified or deleted ..." when a file
  // cannot be opened or (without NoSizeCheck) no longer has its recorded size.
  TFileClusterReadOnlyStream(TFileCluster& cluster, bool use_cache);
  TFileClusterReadOnlyStream(std::unique_ptr<TFileCluster> cluster, bool use_cache);

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  bool SetSize(int64_t) override { return false; }
  bool UseCache() const { return use_cache_; }

 protected:
  void open_atom(TFileAtom& atom) override;

 private:
  void open_all();

  int64_t Fposition = 0;  // what the reader sees while the cache is on
  bool use_cache_ = false;
  std::vector<uint8_t> buffer_;
  int64_t cache_streampos_ = 0;
  uint32_t cache_size_ = 0;
  uint32_t cache_ptr_ = 0;
};

// Counts positions and sizes without storing anything.
class TFileClusterVoidStream : public TStream {
 public:
  explicit TFileClusterVoidStream(TFileCluster& cluster);
  explicit TFileClusterVoidStream(std::unique_ptr<TFileCluster> cluster);
  ~TFileClusterVoidStream() override;
  // Advances without touching the buffer.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }
  bool SetSize(int64_t new_size) override;
  TFileCluster& FileCluster() const { return *cluster_; }
  bool Owned() const { return owned_ != nullptr; }

 private:
  TFileCluster* cluster_;
  std::unique_ptr<TFileCluster> owned_;
  int64_t FSize = 0;
  int64_t FPosition = 0;
};

// The sector extents of a file inside a disc image, read from the image stream
// as one stream.
class TFragmented_stream : public TStream {
 public:
  // src_lba: the sector at which source byte 0 lies. A source offering
  // IStreamClone is cloned, so this stream keeps its own file position.
  TFragmented_stream(TStream& source, const TFragment_Array& fragments, uint32_t src_lba);
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }
  // Only a stream of one extent can change its size (its end moves).
  bool SetSize(int64_t new_size) override;
  TStream& Source_stream() const { return *source_; }
  const TRange_Shift_Array& Fragments() const { return FFragments; }

 private:
  // Finds the extent that holds FPos and positions the source there.
  void locate();

  TRange_Shift_Array FFragments;
  const TRange_Shift* current_ = nullptr;
  TStream* source_;
  std::unique_ptr<TStream> owned_source_;
  int64_t FPos = 0;
  int64_t FSize = 0;
};

}  // namespace qel
