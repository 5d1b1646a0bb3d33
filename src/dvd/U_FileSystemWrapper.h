// The disc-image tree offered through the file-system interfaces of the
// stream layer (IFileSystem, IFolderEntry, IFileEntry, IFolderEnumerator,
// IFileList), and the mask-filtered walk over the files of one folder.
//
// Wrappers refer to the tree's nodes weakly: a node removed from its tree (or
// a tree that has gone) answers as "no entry" (empty texts, zeros, false,
// null), never as freed memory. A new wrapper is made for every entry handed
// out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dvd/fileSystem_Udf.h"
#include "os/iostream_interfaces.h"
#include "os/path_utils.h"

namespace qel {

// One file of a folder in the form of a directory listing's record.
struct TImageFindData {
  uint32_t dwFileAttributes = 0;
  uint64_t ftCreationTime = 0;  // Windows file times (100 ns since 1601, UTC)
  uint64_t ftLastAccessTime = 0;
  uint64_t ftLastWriteTime = 0;
  uint32_t nFileSizeHigh = 0;
  uint32_t nFileSizeLow = 0;
  std::string cFileName;           // the long name, at most 259 UTF-16 units
  std::string cAlternateFileName;  // the ISO 9660 name, at most 13 characters
};

// The files of one folder, in list order, filtered by a name mask.
class TFolderEnumeration {
 public:
  // path: [access prefix] folder "/" mask; the last element is the mask ("" or
  // "*.*": every file). A missing folder gives an empty enumeration.
  TFolderEnumeration(TImageTree& image, std::string_view path);
  explicit TFolderEnumeration(TDirEntry* folder);

  TFileEntry* first();
  TFileEntry* next();
  // From the current file; all zero without one.
  void FillFindData(TImageFindData& data) const;

 private:
  std::weak_ptr<TDirEntry> FFolder;
  std::unique_ptr<TMaskFileMatcher> FFileMask;  // none: every file
  std::weak_ptr<TFileEntry> FCurrent;
  int32_t FCurrentIndex = -1;
};

class TFileEntryWrapper : public IFileEntry {
 public:
  explicit TFileEntryWrapper(std::weak_ptr<TFileEntry> entry) : FFileEntry(std::move(entry)) {}

  TFileEntry* GetFileEntry() override { return FFileEntry.lock().get(); }
  TDateTime GetUTCAccessTime() override;
  TDateTime GetUTCAttributesTime() override;
  int32_t GetTimeBiais() override;
  TDateTime GetUTCCreationTime() override;
  bool GetIsDirectory() override { return false; }
  TDateTime GetUTCModificationTime() override;
  int64_t GetUniqueId() override;
  void SetUniqueId(int64_t value) override;
  std::string GetJolietName() override;
  std::string GetIsoName() override;
  void SetJolietName(const std::string& value) override;
  uint32_t GetAttributes() override;
  bool GetContiguous() override;
  int64_t GetSize() override;
  void SetSize(int64_t value) override;
  bool GetIsAvStream() override;
  std::string GetOriginalFilePath() override;
  void SetOriginalFilePath(const std::string& value) override;
  std::string GetMediaFilePath() override;
  std::string GetOriginalFileDrive() override;
  int32_t GetFileIndex() override;
  bool GetImported() override;
  uint32_t GetMediaStartLba() override;
  uint32_t GetMediaEndLba() override;
  uint64_t GetAllocationSize() override;
  bool GetOutOfBound() override;
  bool GetOverlap() override;
  int32_t GetOverlapCount() override;
  bool GetFragmented() override;
  bool GetIsEncrypted() override;
  bool IsHugeFile() override;
  bool Remove() override;
  std::shared_ptr<IStreamWrapper> GetMediaReadStream(const std::shared_ptr<IStreamWrapper>& raw_stream) override;
  bool GetIsNameDuplicated() override;
  void SetMediaStartLba(uint32_t value) override;
  bool GetSelected() override;
  void SetSelected(bool value) override;
  std::shared_ptr<IFileList> GetOverlapList() override;

 private:
  std::weak_ptr<TFileEntry> FFileEntry;
};

class TFolderEntryWrapper : public IFolderEntry {
 public:
  explicit TFolderEntryWrapper(std::weak_ptr<TDirEntry> folder) : FFolder(std::move(folder)) {}

  TDateTime GetUTCAccessTime() override;
  TDateTime GetUTCAttributesTime() override;
  int32_t GetTimeBiais() override;
  TDateTime GetUTCCreationTime() override;
  bool GetIsDirectory() override { return true; }
  TDateTime GetUTCModificationTime() override;
  int64_t GetUniqueId() override;
  void SetUniqueId(int64_t value) override;
  std::string GetJolietName() override;
  std::string GetIsoName() override;
  void SetJolietName(const std::string& value) override;
  int32_t GetDirCount() override;
  int32_t GetFileCount() override;
  std::shared_ptr<IFileEntry> FindFile(const std::string& name) override;
  std::shared_ptr<IFileEntry> FindFileRecursive(const std::string& name) override;
  int32_t ForEachFile(const TFileEntryCallback& callback, bool recursive) override;
  int32_t RemoveFiles(const TFileEntryPredicate& predicate, bool recursive) override;
  int32_t ForEachFolder(const TFolderEntryCallback& callback, bool recursive) override;
  int32_t RemoveFolders(const TFolderEntryPredicate& predicate, bool recursive) override;
  std::shared_ptr<IFolderEnumerator> GetEnumerator() override;
  int32_t RemoveDuplicate(const std::shared_ptr<IFileEntry>& file) override;
  int32_t ClearSelection() override;
  void SelectAll() override;
  int32_t RemoveSelected() override;
  bool GetEmpty() override;
  std::shared_ptr<IFileList> GetAllFiles() override;

 private:
  std::weak_ptr<TDirEntry> FFolder;
};

class TFileSystemWrapper : public IFileSystem, public std::enable_shared_from_this<TFileSystemWrapper> {
 public:
  // Over an existing tree (not owned; its events are left alone), or, without
  // one, over a new tree of its own whose file operations go to the notifier.
  // Made through std::make_shared only.
  explicit TFileSystemWrapper(const std::shared_ptr<TImageTree>& source);
  ~TFileSystemWrapper() override;

  int32_t SetNotifier(const std::shared_ptr<IFileSystemNotifier>& notifier) override;
  bool ReadFileSystem(const std::shared_ptr<IStreamWrapper>& src_media_stream, int32_t session_start_lba) override;
  void Clear() override;
  std::shared_ptr<IFolderEntry> GetRootFolder() override;
  std::shared_ptr<IFileEntry> FindMediaFile(const std::string& path) override;
  std::shared_ptr<IFileEntry> FindAnyFileEntry(const std::string& name) override;
  std::shared_ptr<IFolderEntry> FindMediaPath(const std::string& path) override;
  std::shared_ptr<IFolderEntry> FindAnyDirEntry(const std::string& name) override;
  bool RipToFolder(const std::shared_ptr<IStreamWrapper>& media_stream, const std::string& folder) override;
  int32_t GetNotifyTimeSlice() override;
  void SetNotifyTimeSlice(int32_t value) override;
  int32_t ForEachFile(const TFileEntryCallback& callback) override;
  int32_t RemoveFiles(const TFileEntryPredicate& predicate) override;
  int32_t ForEachFolder(const TFolderEntryCallback& callback) override;
  int32_t RemoveFolders(const TFolderEntryPredicate& predicate) override;
  std::string GetVolumeId() override;
  std::string GetFileAccessPrefix() override;
  void SetFileAccessPrefix(const std::string& value) override;
  std::shared_ptr<IFolderEnumerator> EnumerateFolder(const std::string& path_and_mask) override;
  std::shared_ptr<IFileList> GetAllFiles() override;
  int64_t GetScannedFilestotalSize() override;

  bool Owned() const { return FOwned; }

 private:
  std::shared_ptr<TImageTree> tree() const { return FFileSystem.lock(); }

  bool FOwned = false;
  std::shared_ptr<TImageTree> FOwnedTree;
  std::weak_ptr<TImageTree> FFileSystem;
  std::shared_ptr<IFileSystemNotifier> FNotifier;
};

class TFolderEnumerationWrapper : public IFolderEnumerator {
 public:
  TFolderEnumerationWrapper(TImageTree& image, std::string_view path)
      : FEnumerator(std::make_unique<TFolderEnumeration>(image, path)) {}
  explicit TFolderEnumerationWrapper(TDirEntry* folder) : FEnumerator(std::make_unique<TFolderEnumeration>(folder)) {}

  std::shared_ptr<IFileEntry> First() override;
  std::shared_ptr<IFileEntry> Next() override;
  void FillFindData(TImageFindData& data) const { FEnumerator->FillFindData(data); }

 private:
  std::unique_ptr<TFolderEnumeration> FEnumerator;
};

class TFileListWrapper : public IFileList {
 public:
  TFileListWrapper() = default;
  explicit TFileListWrapper(const TFileEntryList& files);

  int32_t GetCount() override { return static_cast<int32_t>(FList.size()); }
  std::shared_ptr<IFileEntry> GetItem(int32_t index) override;
  std::vector<std::weak_ptr<TFileEntry>>& List() { return FList; }

 private:
  std::vector<std::weak_ptr<TFileEntry>> FList;
};

// An IFileSystem over an existing tree (not owned); null without a tree.
std::shared_ptr<IFileSystem> file_system_wrapper(const std::shared_ptr<TImageTree>& tree);
// An IFileEntry over an existing file entry; null without one.
std::shared_ptr<IFileEntry> file_entry_wrapper(TFileEntry* entry);

}  // namespace qel
