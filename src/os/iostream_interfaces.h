// The small interfaces that the system's streams offer beside TStream (file
// name, cloning, hooks, wrappers), the disc-image file-system entries the
// file clusters read from, and the position arithmetic of byte ranges and
// 2048-byte sector extents used for files laid out inside disc images.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

// A file inside a disc image's file system.
class IFileEntry {
 public:
  virtual ~IFileEntry() = default;
  virtual std::string GetJolietName() = 0;
  virtual int64_t GetSize() = 0;
  // A reader of the file's bytes; raw_stream asks for the image's own stream.
  virtual std::shared_ptr<IStreamWrapper> GetMediaReadStream(bool raw_stream) = 0;
};

class IFolderEntry {
 public:
  virtual ~IFolderEntry() = default;
  virtual bool GetEmpty() = 0;
  // The entry of a name in this folder; null when absent.
  virtual std::shared_ptr<IFileEntry> FindFile(const std::string& name) = 0;
};

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;
  virtual std::shared_ptr<IFolderEntry> GetRootFolder() = 0;
  // The folder of a path (a leading access prefix is removed, in any case);
  // null when absent.
  virtual std::shared_ptr<IFolderEntry> FindMediaPath(const std::string& path) = 0;
  virtual std::string GetFileAccessPrefix() = 0;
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
