// The file-system interface wrappers over the disc-image tree.
#include "dvd/U_FileSystemWrapper.h"

#include "core/utf_convert.h"
#include "core/utils_text.h"
#include "os/iostream_classes.h"

namespace qel {

namespace {

std::weak_ptr<TFileEntry> weak_file(TFileEntry* entry) {
  if (entry == nullptr) return {};
  return std::static_pointer_cast<TFileEntry>(entry->shared_from_this());
}

std::weak_ptr<TDirEntry> weak_dir(TDirEntry* dir) {
  if (dir == nullptr) return {};
  return std::static_pointer_cast<TDirEntry>(dir->shared_from_this());
}

std::shared_ptr<IFolderEntry> folder_wrapper(TDirEntry* dir) {
  if (dir == nullptr) return nullptr;
  return std::make_shared<TFolderEntryWrapper>(weak_dir(dir));
}

// The path without the tree's access prefix (compared without regard to case).
std::string without_prefix(const TImageTree& tree, std::string_view path) {
  const std::string& prefix = tree.FileAccessPrefix;
  if (!prefix.empty() && path.size() >= prefix.size() &&
      utf8_lower(path.substr(0, prefix.size())) == utf8_lower(prefix))
    path.remove_prefix(prefix.size());
  return std::string(path);
}

// The text cut to at most max_units UTF-16 units, never inside a pair.
std::string cut_utf16(std::string_view text, size_t max_units) {
  std::u16string units = utf8_to_utf16(text);
  if (units.size() <= max_units) return std::string(text);
  size_t n = max_units;
  if (n > 0 && units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF) --n;
  units.resize(n);
  return utf16_to_utf8(units);
}

}  // namespace

// ---------------------------------------------------------------- TFolderEnumeration

TFolderEnumeration::TFolderEnumeration(TImageTree& image, std::string_view path) {
  const std::string rest = without_prefix(image, path);
  const size_t slash = rest.find_last_of("/\\");
  const std::string mask = slash == std::string::npos ? rest : rest.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? std::string() : rest.substr(0, slash);
  if (!mask.empty() && mask != "*.*") FFileMask = std::make_unique<TMaskFileMatcher>(mask);
  FFolder = weak_dir(image.ForceMediaPath(folder, false));
}

TFolderEnumeration::TFolderEnumeration(TDirEntry* folder) : FFolder(weak_dir(folder)) {}

TFileEntry* TFolderEnumeration::first() {
  FCurrentIndex = -1;
  return next();
}

TFileEntry* TFolderEnumeration::next() {
  FCurrent.reset();
  const std::shared_ptr<TDirEntry> folder = FFolder.lock();
  if (!folder) return nullptr;
  const auto& files = folder->FileList();
  while (++FCurrentIndex < static_cast<int32_t>(files.size())) {
    const std::shared_ptr<TFileEntry>& f = files[size_t(FCurrentIndex)];
    if (FFileMask && !FFileMask->match(f->JolietName())) continue;
    FCurrent = f;
    return f.get();
  }
  FCurrentIndex = static_cast<int32_t>(files.size());
  return nullptr;
}

void TFolderEnumeration::FillFindData(TImageFindData& data) const {
  data = TImageFindData{};
  const std::shared_ptr<TFileEntry> f = FCurrent.lock();
  if (!f) return;
  data.dwFileAttributes = f->Attributes;
  data.ftCreationTime = DateTimeToFileTime(f->UTCCreationTime());
  data.ftLastAccessTime = DateTimeToFileTime(f->UTCAccessTime());
  data.ftLastWriteTime = DateTimeToFileTime(f->UTCModificationTime());
  data.nFileSizeHigh = static_cast<uint32_t>(uint64_t(f->Size()) >> 32);
  data.nFileSizeLow = static_cast<uint32_t>(uint64_t(f->Size()));
  data.cFileName = cut_utf16(f->JolietName(), 259);
  data.cAlternateFileName = cut_utf16(f->CompIsoName(), 13);
}

// ---------------------------------------------------------------- TFileEntryWrapper

#define QEL_WITH_FILE(fallback) \
  const std::shared_ptr<TFileEntry> f = FFileEntry.lock(); \
  if (!f) return fallback

TDateTime TFileEntryWrapper::GetUTCAccessTime() { QEL_WITH_FILE(0); return f->UTCAccessTime(); }
TDateTime TFileEntryWrapper::GetUTCAttributesTime() { QEL_WITH_FILE(0); return f->UTCAttributesTime(); }
int32_t TFileEntryWrapper::GetTimeBiais() { QEL_WITH_FILE(0); return f->TimeBiais(); }
TDateTime TFileEntryWrapper::GetUTCCreationTime() { QEL_WITH_FILE(0); return f->UTCCreationTime(); }
TDateTime TFileEntryWrapper::GetUTCModificationTime() { QEL_WITH_FILE(0); return f->UTCModificationTime(); }
int64_t TFileEntryWrapper::GetUniqueId() { QEL_WITH_FILE(0); return f->Unique_ID; }
void TFileEntryWrapper::SetUniqueId(int64_t value) { QEL_WITH_FILE(); f->Unique_ID = value; }
std::string TFileEntryWrapper::GetJolietName() { QEL_WITH_FILE({}); return f->JolietName(); }
std::string TFileEntryWrapper::GetIsoName() { QEL_WITH_FILE({}); return f->CompIsoName(); }
void TFileEntryWrapper::SetJolietName(const std::string& value) { QEL_WITH_FILE(); f->SetJolietName(value); }
uint32_t TFileEntryWrapper::GetAttributes() { QEL_WITH_FILE(0); return f->Attributes; }
bool TFileEntryWrapper::GetContiguous() { QEL_WITH_FILE(false); return f->Contiguous(); }
int64_t TFileEntryWrapper::GetSize() { QEL_WITH_FILE(0); return f->Size(); }
void TFileEntryWrapper::SetSize(int64_t value) { QEL_WITH_FILE(); f->SetSize(value); }
bool TFileEntryWrapper::GetIsAvStream() { QEL_WITH_FILE(false); return f->IsAvStream; }
std::string TFileEntryWrapper::GetOriginalFilePath() { QEL_WITH_FILE({}); return f->OriginalFilePath(); }
void TFileEntryWrapper::SetOriginalFilePath(const std::string& value) { QEL_WITH_FILE(); f->SetOriginalFilePath(value); }
std::string TFileEntryWrapper::GetMediaFilePath() { QEL_WITH_FILE({}); return f->MediaFilePath(); }
std::string TFileEntryWrapper::GetOriginalFileDrive() { QEL_WITH_FILE({}); return f->OriginalFileDrive(); }
int32_t TFileEntryWrapper::GetFileIndex() { QEL_WITH_FILE(0); return f->FileIndex(); }
bool TFileEntryWrapper::GetImported() { QEL_WITH_FILE(false); return f->Imported; }
uint32_t TFileEntryWrapper::GetMediaStartLba() { QEL_WITH_FILE(0); return f->MediaStartLba(); }
uint32_t TFileEntryWrapper::GetMediaEndLba() { QEL_WITH_FILE(0); return f->MediaEndLba(); }
uint64_t TFileEntryWrapper::GetAllocationSize() { QEL_WITH_FILE(0); return f->AllocationSize(); }
bool TFileEntryWrapper::GetOutOfBound() { QEL_WITH_FILE(false); return f->OutOfBound(); }
bool TFileEntryWrapper::GetOverlap() { QEL_WITH_FILE(false); return f->Overlap(); }
int32_t TFileEntryWrapper::GetOverlapCount() { QEL_WITH_FILE(0); return f->OverlapCount(); }
bool TFileEntryWrapper::GetFragmented() { QEL_WITH_FILE(false); return f->Fragmented(); }
bool TFileEntryWrapper::GetIsEncrypted() { QEL_WITH_FILE(false); return f->IsEncrypted; }
bool TFileEntryWrapper::IsHugeFile() { QEL_WITH_FILE(false); return f->IsHugeFile(); }
bool TFileEntryWrapper::GetIsNameDuplicated() { QEL_WITH_FILE(false); return f->IsNameDuplicated(); }
void TFileEntryWrapper::SetMediaStartLba(uint32_t value) { QEL_WITH_FILE(); f->SetMediaStartLba(value); }
bool TFileEntryWrapper::GetSelected() { QEL_WITH_FILE(false); return f->Selected; }
void TFileEntryWrapper::SetSelected(bool value) { QEL_WITH_FILE(); f->Selected = value; }

bool TFileEntryWrapper::Remove() {
  QEL_WITH_FILE(false);
  FFileEntry.reset();
  return f->Remove();
}

std::shared_ptr<IStreamWrapper> TFileEntryWrapper::GetMediaReadStream(const std::shared_ptr<IStreamWrapper>& raw_stream) {
  QEL_WITH_FILE(nullptr);
  std::unique_ptr<TStream> stream = f->GetMediaReadStream(raw_stream);
  if (!stream) return nullptr;
  return std::make_shared<TQelIStream>(std::move(stream));
}

std::shared_ptr<IFileList> TFileEntryWrapper::GetOverlapList() {
  QEL_WITH_FILE(std::make_shared<TFileListWrapper>());
  TFileEntryList list;
  f->GetOverlapList(list);
  return std::make_shared<TFileListWrapper>(list);
}

#undef QEL_WITH_FILE

// ---------------------------------------------------------------- TFolderEntryWrapper

#define QEL_WITH_DIR(fallback) \
  const std::shared_ptr<TDirEntry> d = FFolder.lock(); \
  if (!d) return fallback

TDateTime TFolderEntryWrapper::GetUTCAccessTime() { QEL_WITH_DIR(0); return d->UTCAccessTime(); }
TDateTime TFolderEntryWrapper::GetUTCAttributesTime() { QEL_WITH_DIR(0); return d->UTCAttributesTime(); }
int32_t TFolderEntryWrapper::GetTimeBiais() { QEL_WITH_DIR(0); return d->TimeBiais(); }
TDateTime TFolderEntryWrapper::GetUTCCreationTime() { QEL_WITH_DIR(0); return d->UTCCreationTime(); }
TDateTime TFolderEntryWrapper::GetUTCModificationTime() { QEL_WITH_DIR(0); return d->UTCModificationTime(); }
int64_t TFolderEntryWrapper::GetUniqueId() { QEL_WITH_DIR(0); return d->Unique_ID; }
void TFolderEntryWrapper::SetUniqueId(int64_t value) { QEL_WITH_DIR(); d->Unique_ID = value; }
std::string TFolderEntryWrapper::GetJolietName() { QEL_WITH_DIR({}); return d->JolietName(); }
std::string TFolderEntryWrapper::GetIsoName() { QEL_WITH_DIR({}); return d->CompIsoName(); }
void TFolderEntryWrapper::SetJolietName(const std::string& value) { QEL_WITH_DIR(); d->SetJolietName(value); }
int32_t TFolderEntryWrapper::GetDirCount() { QEL_WITH_DIR(0); return d->DirCount(); }
int32_t TFolderEntryWrapper::GetFileCount() { QEL_WITH_DIR(0); return d->FileCount(); }
bool TFolderEntryWrapper::GetEmpty() { QEL_WITH_DIR(true); return d->Empty(); }

std::shared_ptr<IFileEntry> TFolderEntryWrapper::FindFile(const std::string& name) {
  QEL_WITH_DIR(nullptr);
  return file_entry_wrapper(d->FindAnyFileEntry(name, false));
}

std::shared_ptr<IFileEntry> TFolderEntryWrapper::FindFileRecursive(const std::string& name) {
  QEL_WITH_DIR(nullptr);
  return file_entry_wrapper(d->FindAnyFileEntry(name, true));
}

int32_t TFolderEntryWrapper::ForEachFile(const TFileEntryCallback& callback, bool recursive) {
  QEL_WITH_DIR(0);
  const auto files = d->FileList();  // the callback may change the folder
  int32_t count = static_cast<int32_t>(files.size());
  for (const auto& f : files) callback(file_entry_wrapper(f.get()));
  if (recursive) {
    const auto dirs = d->DirList();
    for (const auto& sub : dirs) count += TFolderEntryWrapper(sub).ForEachFile(callback, true);
  }
  return count;
}

int32_t TFolderEntryWrapper::RemoveFiles(const TFileEntryPredicate& predicate, bool recursive) {
  QEL_WITH_DIR(0);
  int32_t count = 0;
  for (int i = 0; i < d->FileCount();) {
    const std::shared_ptr<TFileEntry> f = d->FileList()[size_t(i)];
    if (predicate(file_entry_wrapper(f.get())) && d->RemoveFile(f.get()))
      ++count;
    else
      ++i;
  }
  if (recursive) {
    const auto dirs = d->DirList();
    for (const auto& sub : dirs) count += TFolderEntryWrapper(sub).RemoveFiles(predicate, true);
  }
  return count;
}

int32_t TFolderEntryWrapper::ForEachFolder(const TFolderEntryCallback& callback, bool recursive) {
  QEL_WITH_DIR(0);
  const auto dirs = d->DirList();
  int32_t count = static_cast<int32_t>(dirs.size());
  for (const auto& sub : dirs) {
    callback(folder_wrapper(sub.get()));
    if (recursive) count += TFolderEntryWrapper(sub).ForEachFolder(callback, true);
  }
  return count;
}

int32_t TFolderEntryWrapper::RemoveFolders(const TFolderEntryPredicate& predicate, bool recursive) {
  QEL_WITH_DIR(0);
  int32_t count = 0;
  for (int i = 0; i < d->DirCount();) {
    const std::shared_ptr<TDirEntry> sub = d->DirList()[size_t(i)];
    if (predicate(folder_wrapper(sub.get())) && d->RemoveDir(sub.get()))
      ++count;
    else
      ++i;
  }
  if (recursive) {
    const auto dirs = d->DirList();
    for (const auto& sub : dirs) count += TFolderEntryWrapper(sub).RemoveFolders(predicate, true);
  }
  return count;
}

std::shared_ptr<IFolderEnumerator> TFolderEntryWrapper::GetEnumerator() {
  return std::make_shared<TFolderEnumerationWrapper>(FFolder.lock().get());
}

int32_t TFolderEntryWrapper::RemoveDuplicate(const std::shared_ptr<IFileEntry>& file) {
  QEL_WITH_DIR(0);
  TFileEntry* entry = file ? file->GetFileEntry() : nullptr;
  return entry == nullptr ? 0 : d->RemoveDuplicate(entry);
}

int32_t TFolderEntryWrapper::ClearSelection() { QEL_WITH_DIR(0); return d->ClearSelection(); }
void TFolderEntryWrapper::SelectAll() { QEL_WITH_DIR(); d->SelectAll(); }
int32_t TFolderEntryWrapper::RemoveSelected() { QEL_WITH_DIR(0); return d->RemoveSelected(); }

std::shared_ptr<IFileList> TFolderEntryWrapper::GetAllFiles() {
  QEL_WITH_DIR(std::make_shared<TFileListWrapper>());
  TFileEntryList list;
  d->GetAllFiles(list, true);
  return std::make_shared<TFileListWrapper>(list);
}

#undef QEL_WITH_DIR

// ---------------------------------------------------------------- TFileSystemWrapper

TFileSystemWrapper::TFileSystemWrapper(const std::shared_ptr<TImageTree>& source) {
  if (source) {
    FFileSystem = source;
    return;
  }
  FOwned = true;
  FOwnedTree = std::make_shared<TImageTree>();
  FFileSystem = FOwnedTree;
  // The tree lives no longer than this wrapper, so the handler may hold it.
  FOwnedTree->OnFileOp = [this](TImageTree&, TFileEntry* cur_file, int64_t local_pos, int64_t local_max,
                                int64_t global_pos, int64_t global_max, bool& op_ok) {
    if (!FNotifier) return;
    FNotifier->NotifyFileOperation(shared_from_this(), file_entry_wrapper(cur_file), local_pos, local_max, global_pos,
                                   global_max, op_ok);
  };
}

TFileSystemWrapper::~TFileSystemWrapper() {
  FNotifier.reset();
  if (FOwnedTree) FOwnedTree->OnFileOp = nullptr;
}

int32_t TFileSystemWrapper::SetNotifier(const std::shared_ptr<IFileSystemNotifier>& notifier) {
  FNotifier = notifier;
  return 0;
}

bool TFileSystemWrapper::ReadFileSystem(const std::shared_ptr<IStreamWrapper>& src_media_stream,
                                        int32_t session_start_lba) {
  const auto t = tree();
  return t && t->IntfReadFileSystem(src_media_stream, session_start_lba);
}

void TFileSystemWrapper::Clear() {
  if (const auto t = tree()) t->Clear();
}

std::shared_ptr<IFolderEntry> TFileSystemWrapper::GetRootFolder() {
  const auto t = tree();
  return t ? folder_wrapper(&t->rootdir()) : nullptr;
}

std::shared_ptr<IFileEntry> TFileSystemWrapper::FindMediaFile(const std::string& path) {
  const auto t = tree();
  return t ? file_entry_wrapper(t->FindMediaFile(without_prefix(*t, path))) : nullptr;
}

std::shared_ptr<IFileEntry> TFileSystemWrapper::FindAnyFileEntry(const std::string& name) {
  const auto t = tree();
  return t ? file_entry_wrapper(t->FindAnyFileEntry(name)) : nullptr;
}

std::shared_ptr<IFolderEntry> TFileSystemWrapper::FindMediaPath(const std::string& path) {
  const auto t = tree();
  return t ? folder_wrapper(t->FindMediaPath(without_prefix(*t, path))) : nullptr;
}

std::shared_ptr<IFolderEntry> TFileSystemWrapper::FindAnyDirEntry(const std::string& name) {
  const auto t = tree();
  return t ? folder_wrapper(t->rootdir().FindAnyDirEntry(name, true)) : nullptr;
}

bool TFileSystemWrapper::RipToFolder(const std::shared_ptr<IStreamWrapper>& media_stream, const std::string& folder) {
  const auto t = tree();
  return t && t->RipToFolder(media_stream, folder);
}

int32_t TFileSystemWrapper::GetNotifyTimeSlice() {
  const auto t = tree();
  return t ? t->NotifyTimeSlice : 0;
}

void TFileSystemWrapper::SetNotifyTimeSlice(int32_t value) {
  if (const auto t = tree()) t->NotifyTimeSlice = value;
}

int32_t TFileSystemWrapper::ForEachFile(const TFileEntryCallback& callback) {
  const auto root = GetRootFolder();
  return root ? root->ForEachFile(callback, true) : 0;
}

int32_t TFileSystemWrapper::RemoveFiles(const TFileEntryPredicate& predicate) {
  const auto root = GetRootFolder();
  return root ? root->RemoveFiles(predicate, true) : 0;
}

int32_t TFileSystemWrapper::ForEachFolder(const TFolderEntryCallback& callback) {
  const auto root = GetRootFolder();
  return root ? root->ForEachFolder(callback, true) : 0;
}

int32_t TFileSystemWrapper::RemoveFolders(const TFolderEntryPredicate& predicate) {
  const auto root = GetRootFolder();
  return root ? root->RemoveFolders(predicate, true) : 0;
}

std::string TFileSystemWrapper::GetVolumeId() {
  const auto t = tree();
  return t ? t->PrecedentSessionVolume.Udf.VolumeId : std::string();
}

std::string TFileSystemWrapper::GetFileAccessPrefix() {
  const auto t = tree();
  return t ? t->FileAccessPrefix : std::string();
}

void TFileSystemWrapper::SetFileAccessPrefix(const std::string& value) {
  if (const auto t = tree()) t->FileAccessPrefix = value;
}

std::shared_ptr<IFolderEnumerator> TFileSystemWrapper::EnumerateFolder(const std::string& path_and_mask) {
  const auto t = tree();
  if (!t) return std::make_shared<TFolderEnumerationWrapper>(nullptr);
  return std::make_shared<TFolderEnumerationWrapper>(*t, path_and_mask);
}

std::shared_ptr<IFileList> TFileSystemWrapper::GetAllFiles() {
  const auto root = GetRootFolder();
  return root ? root->GetAllFiles() : std::make_shared<TFileListWrapper>();
}

int64_t TFileSystemWrapper::GetScannedFilestotalSize() {
  const auto t = tree();
  return t ? t->ScannedFilestotalSize() : 0;
}

// ---------------------------------------------------------------- enumerator and list

std::shared_ptr<IFileEntry> TFolderEnumerationWrapper::First() { return file_entry_wrapper(FEnumerator->first()); }
std::shared_ptr<IFileEntry> TFolderEnumerationWrapper::Next() { return file_entry_wrapper(FEnumerator->next()); }

TFileListWrapper::TFileListWrapper(const TFileEntryList& files) {
  FList.reserve(files.size());
  for (TFileEntry* f : files) FList.push_back(weak_file(f));
}

std::shared_ptr<IFileEntry> TFileListWrapper::GetItem(int32_t index) {
  if (index < 0 || index >= GetCount()) return nullptr;
  return file_entry_wrapper(FList[size_t(index)].lock().get());
}

// ---------------------------------------------------------------- free functions

std::shared_ptr<IFileSystem> file_system_wrapper(const std::shared_ptr<TImageTree>& tree) {
  if (!tree) return nullptr;
  return std::make_shared<TFileSystemWrapper>(tree);
}

std::shared_ptr<IFileEntry> file_entry_wrapper(TFileEntry* entry) {
  if (entry == nullptr) return nullptr;
  return std::make_shared<TFileEntryWrapper>(weak_file(entry));
}

}  // namespace qel
