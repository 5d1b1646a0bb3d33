// The small interfaces that the system's streams offer beside TStream (file
// name, cloning, hooks, wrappers), the disc-image file-system entries the
// file clusters read from, and the position arithmetic of byte ranges and
// 2048-byte sector extents used for files laid out inside disc images.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/rtl_datetime.h"
#include "core/rtl_stream.h"

namespace qel {

// ---------------------------------------------------------------- ranges and extents

// An inclusive range of byte positions; End_Pos < Start_Pos is empty.
struct TRange {
  int64_t Start_Pos = 0;
  int64_t End_Pos = -1;

  bool After(int64_t pos) const { return pos > End_Pos; }
  bool Before(int64_t pos) const { return pos < Start_Pos; }
  bool Empty() const { return End_Pos < Start_Pos; }
  bool Inside(int64_t pos) const { return Start_Pos <= pos && pos <= End_Pos; }
  // Joins other into this range when they overlap or lie at most gap positions
  // apart (a gap below 1 joins only overlapping ranges); true when this range
  // now covers both.
  bool Merge(const TRange& other, int64_t gap);
  friend bool operator==(const TRange&, const TRange&) = default;
};

// The same bytes in a source (Org) and in a stream derived from it (Dst).
struct TRange_Shift {
  TRange Org;
  TRange Dst;
};

using TRange_Array = std::vector<TRange>;
using TRange_Shift_Array = std::vector<TRange_Shift>;

constexpr int64_t kSectorSize = 2048;

// An extent of a disc image: alloc_len sectors from LBA, of which Len bytes
// belong to the file (the last sector may be partly used).
struct Tfile_fragment {
  uint32_t LBA = 0;
  uint32_t alloc_len = 0;
  int64_t Len = 0;

  // First sector after the extent.
  uint64_t end_sector() const { return uint64_t(LBA) + alloc_len; }
  // Moves the end to sector e (sector-whole length).
  void set_end_sector(uint64_t e);
  // The same record never counts as overlapping itself.
  bool IsOverlaping(const Tfile_fragment& other) const;
  bool GetOverlaping(const Tfile_fragment& other, Tfile_fragment& overlap) const;
  // Sectors shared with other, 0 when none.
  uint32_t GetOverlapSize(const Tfile_fragment& other) const;
  // False (list empty) without overlap; else true with the parts of this extent
  // that lie outside other (none, one or two) in list.
  bool exclude(const Tfile_fragment& other, std::vector<Tfile_fragment>& list) const;
  friend bool operator==(const Tfile_fragment&, const Tfile_fragment&) = default;
};

using TFragment_Array = std::vector<Tfile_fragment>;

// The extents of a with every extent of b taken out.
TFragment_Array fragments_subtract(const TFragment_Array& a, const TFragment_Array& b);
uint64_t fragments_overlap_size(const TFragment_Array& a, const TFragment_Array& b);
bool fragments_overlap(const TFragment_Array& a, const TFragment_Array& b);

// ---------------------------------------------------------------- stream interfaces

// Found on a stream with dynamic_cast; the stream keeps its one owner.
class IFileName {
 public:
  virtual ~IFileName() = default;
  virtual std::string GetBaseDir() = 0;
  virtual std::string GetPath() = 0;
};

// A stream that can open a second, independent stream on the same data.
class IStreamClone {
 public:
  virtual ~IStreamClone() = default;
  // Null when the data cannot be opened again.
  virtual std::unique_ptr<TStream> CloneStream() = 0;
};

// Permission change on a stream's file; the file streams accept and ignore it.
class IChMod {
 public:
  virtual ~IChMod() = default;
  virtual int32_t chmod(uint32_t mode) = 0;
};

// Zone descriptions that some streams carry; this layer only passes them on.
class IZones {
 public:
  virtual ~IZones() = default;
};

class IStreamWrapper;

// Told of the data that goes through a wrapper.
class IStreamHook {
 public:
  virtual ~IStreamHook() = default;
  virtual void after_read(IStreamWrapper& sender, int64_t offset, const void* buffer, int32_t count) = 0;
  virtual void before_write(IStreamWrapper& sender, int64_t offset, const void* buffer, int32_t count) = 0;
};

// Any stream offered through a shared reference, with an optional hook.
class IStreamWrapper {
 public:
  virtual ~IStreamWrapper() = default;
  virtual int32_t RegisterHook(std::shared_ptr<IStreamHook> hook) = 0;
  virtual int32_t read(void* buffer, int32_t count) = 0;
  virtual int32_t write(const void* buffer, int32_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual void ReadBuffer(void* buffer, int64_t count) = 0;
  virtual void WriteBuffer(const void* buffer, int64_t count) = 0;
  virtual int64_t CopyFrom(IStreamWrapper* source, int64_t count) = 0;
  virtual int64_t GetPosition() = 0;
  virtual void SetPosition(int64_t position) = 0;
  virtual int64_t GetSize() = 0;
  virtual void SetSize64(int64_t size) = 0;
  // A TStream view of the wrapped data, owned by the wrapper; null when none.
  virtual TStream* GetNativeStream() = 0;
};

// ---------------------------------------------------------------- disc-image file systems
// A disc image's file system offered to code that does not know the image
// tree (file clusters, source analysis): the whole file system, its folders
// and files, the files of one folder, snapshot lists of files, and a notifier
// the file system calls back while it copies files. Entries handed out refer
// to the tree's nodes without owning them: an entry removed from its tree
// answers as "no entry" (empty texts, zeros, false, null).

class TFileEntry;  // the disc-image tree's node behind an IFileEntry
class IFileEntry;
class IFolderEntry;
class IFileSystem;

using TFileEntryCallback = std::function<void(const std::shared_ptr<IFileEntry>& file)>;
using TFileEntryPredicate = std::function<bool(const std::shared_ptr<IFileEntry>& file)>;
using TFolderEntryCallback = std::function<void(const std::shared_ptr<IFolderEntry>& folder)>;
using TFolderEntryPredicate = std::function<bool(const std::shared_ptr<IFolderEntry>& folder)>;

// A snapshot list of files.
class IFileList {
 public:
  virtual ~IFileList() = default;
  virtual int32_t GetCount() = 0;
  // Null for an index outside 0 ... count - 1.
  virtual std::shared_ptr<IFileEntry> GetItem(int32_t index) = 0;
};

// The files of one folder, optionally filtered by a name mask.
class IFolderEnumerator {
 public:
  virtual ~IFolderEnumerator() = default;
  virtual std::shared_ptr<IFileEntry> First() = 0;  // null when there is none
  virtual std::shared_ptr<IFileEntry> Next() = 0;   // null past the last
};

// Told of each file a file system copies (positions in bytes); may set op_ok
// false to stop.
class IFileSystemNotifier {
 public:
  virtual ~IFileSystemNotifier() = default;
  virtual void NotifyFileOperation(const std::shared_ptr<IFileSystem>& sender,
                                   const std::shared_ptr<IFileEntry>& cur_file, int64_t local_pos, int64_t local_max,
                                   int64_t global_pos, int64_t global_max, bool& op_ok) = 0;
};

// A file inside a disc image's file system. Times are UTC; texts UTF-8.
class IFileEntry {
 public:
  virtual ~IFileEntry() = default;
  // The node itself; null when the entry has gone.
  virtual TFileEntry* GetFileEntry() = 0;
  virtual TDateTime GetUTCAccessTime() = 0;
  virtual TDateTime GetUTCAttributesTime() = 0;
  virtual int32_t GetTimeBiais() = 0;  // minutes
  virtual TDateTime GetUTCCreationTime() = 0;
  virtual bool GetIsDirectory() = 0;
  virtual TDateTime GetUTCModificationTime() = 0;
  virtual int64_t GetUniqueId() = 0;
  virtual void SetUniqueId(int64_t value) = 0;
  virtual std::string GetJolietName() = 0;
  virtual std::string GetIsoName() = 0;
  virtual void SetJolietName(const std::string& value) = 0;
  virtual uint32_t GetAttributes() = 0;
  virtual bool GetContiguous() = 0;
  virtual int64_t GetSize() = 0;
  virtual void SetSize(int64_t value) = 0;
  virtual bool GetIsAvStream() = 0;
  virtual std::string GetOriginalFilePath() = 0;
  virtual void SetOriginalFilePath(const std::string& value) = 0;
  virtual std::string GetMediaFilePath() = 0;
  virtual std::string GetOriginalFileDrive() = 0;
  virtual int32_t GetFileIndex() = 0;
  virtual bool GetImported() = 0;
  virtual uint32_t GetMediaStartLba() = 0;
  virtual uint32_t GetMediaEndLba() = 0;
  virtual uint64_t GetAllocationSize() = 0;  // sectors
  virtual bool GetOutOfBound() = 0;
  virtual bool GetOverlap() = 0;
  virtual int32_t GetOverlapCount() = 0;
  virtual bool GetFragmented() = 0;
  virtual bool GetIsEncrypted() = 0;
  virtual bool IsHugeFile() = 0;
  // Takes the entry out of its folder; the entry is gone afterwards. False
  // when it had no folder.
  virtual bool Remove() = 0;
  // A reader of the file's bytes (over raw_stream, the image's own stream,
  // when given); null when there is none.
  virtual std::shared_ptr<IStreamWrapper> GetMediaReadStream(const std::shared_ptr<IStreamWrapper>& raw_stream) = 0;
  virtual bool GetIsNameDuplicated() = 0;
  virtual void SetMediaStartLba(uint32_t value) = 0;
  virtual bool GetSelected() = 0;
  virtual void SetSelected(bool value) = 0;
  virtual std::shared_ptr<IFileList> GetOverlapList() = 0;
};

class IFolderEntry {
 public:
  virtual ~IFolderEntry() = default;
  virtual TDateTime GetUTCAccessTime() = 0;
  virtual TDateTime GetUTCAttributesTime() = 0;
  virtual int32_t GetTimeBiais() = 0;
  virtual TDateTime GetUTCCreationTime() = 0;
  virtual bool GetIsDirectory() = 0;
  virtual TDateTime GetUTCModificationTime() = 0;
  virtual int64_t GetUniqueId() = 0;
  virtual void SetUniqueId(int64_t value) = 0;
  virtual std::string GetJolietName() = 0;
  virtual std::string GetIsoName() = 0;
  virtual void SetJolietName(const std::string& value) = 0;
  virtual int32_t GetDirCount() = 0;
  virtual int32_t GetFileCount() = 0;
  // The entry of a name in this folder (any case; "*.*": the first file); null when absent.
  virtual std::shared_ptr<IFileEntry> FindFile(const std::string& name) = 0;
  virtual std::shared_ptr<IFileEntry> FindFileRecursive(const std::string& name) = 0;
  // Return how many entries were visited or removed.
  virtual int32_t ForEachFile(const TFileEntryCallback& callback, bool recursive) = 0;
  virtual int32_t RemoveFiles(const TFileEntryPredicate& predicate, bool recursive) = 0;
  virtual int32_t ForEachFolder(const TFolderEntryCallback& callback, bool recursive) = 0;
  virtual int32_t RemoveFolders(const TFolderEntryPredicate& predicate, bool recursive) = 0;
  virtual std::shared_ptr<IFolderEnumerator> GetEnumerator() = 0;
  // Removes the folder's other files of exactly file's name; returns how many.
  virtual int32_t RemoveDuplicate(const std::shared_ptr<IFileEntry>& file) = 0;
  virtual int32_t ClearSelection() = 0;
  virtual void SelectAll() = 0;
  virtual int32_t RemoveSelected() = 0;
  virtual bool GetEmpty() = 0;
  virtual std::shared_ptr<IFileList> GetAllFiles() = 0;
};

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;
  virtual int32_t SetNotifier(const std::shared_ptr<IFileSystemNotifier>& notifier) = 0;
  virtual bool ReadFileSystem(const std::shared_ptr<IStreamWrapper>& src_media_stream, int32_t session_start_lba) = 0;
  virtual void Clear() = 0;
  virtual std::shared_ptr<IFolderEntry> GetRootFolder() = 0;
  // Paths may begin with the access prefix (in any case).
  virtual std::shared_ptr<IFileEntry> FindMediaFile(const std::string& path) = 0;
  virtual std::shared_ptr<IFileEntry> FindAnyFileEntry(const std::string& name) = 0;
  // The folder of a path; null when absent.
  virtual std::shared_ptr<IFolderEntry> FindMediaPath(const std::string& path) = 0;
  virtual std::shared_ptr<IFolderEntry> FindAnyDirEntry(const std::string& name) = 0;
  virtual bool RipToFolder(const std::shared_ptr<IStreamWrapper>& media_stream, const std::string& folder) = 0;
  virtual int32_t GetNotifyTimeSlice() = 0;
  virtual void SetNotifyTimeSlice(int32_t value) = 0;
  virtual int32_t ForEachFile(const TFileEntryCallback& callback) = 0;
  virtual int32_t RemoveFiles(const TFileEntryPredicate& predicate) = 0;
  virtual int32_t ForEachFolder(const TFolderEntryCallback& callback) = 0;
  virtual int32_t RemoveFolders(const TFolderEntryPredicate& predicate) = 0;
  virtual std::string GetVolumeId() = 0;
  virtual std::string GetFileAccessPrefix() = 0;
  virtual void SetFileAccessPrefix(const std::string& value) = 0;
  // "folder/mask": the folder's files matching the mask ("" or "*.*": all).
  virtual std::shared_ptr<IFolderEnumerator> EnumerateFolder(const std::string& path_and_mask) = 0;
  virtual std::shared_ptr<IFileList> GetAllFiles() = 0;
  virtual int64_t GetScannedFilestotalSize() = 0;
};

// One file of a multi-file logical file.
class IFileAtom {
 public:
  virtual ~IFileAtom() = default;
  virtual int64_t Cluster_offset() const = 0;
  virtual std::string GetBaseDir() const = 0;
  virtual std::string GetPath() const = 0;
  virtual int64_t FileSize() const = 0;
  virtual void SetCluster_offset(int64_t offset) = 0;
  virtual void SetPath(std::string_view path) = 0;
  virtual void SetFileSize(int64_t size) = 0;
  virtual bool Check_file() = 0;
  virtual bool Delete_File() = 0;
};

}  // namespace qel
