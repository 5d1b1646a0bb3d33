// The disc-image tree: every file and folder that goes into an ISO 9660 /
// Joliet / UDF image, or that was read from one. Folders and files are nodes
// (TDirEntry, TFileEntry) owned by their parent folder; the tree (TImageTree)
// owns the root, gathers sources (folders, single files, lists of source lines,
// files inside other images), keeps the running totals of what it holds, and
// reads the file systems of existing images and discs (a stream of 2048-byte
// sectors) into imported entries whose extents point into that stream.
//
// Texts are UTF-8. Paths inside the image ("media paths") use "/" between
// folders and also accept "\". Times are UTC with the local offset beside them.
// A medium is untrusted: every descriptor tag is verified, every length and
// count is capped before anything is allocated, folder loops and names that
// could leave a folder ("", ".", "..", "/" or NUL inside) make a read fail.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/rtl_datetime.h"
#include "core/rtl_enum_set.h"
#include "core/rtl_format.h"
#include "core/rtl_stream.h"
#include "dvd/fileSystem_Udf_Base.h"
#include "log/log_interfaces.h"
#include "os/iostream_interfaces.h"
#include "os/path_types.h"

namespace qel {

class TImageTree;
class TDirEntry;
class TFileEntry;
class TDVDVideoIfoSet;
class TImageLayout;

// ---------------------------------------------------------------- unit-level helpers

// Windows file times (100 ns since 1601-01-01 UTC) to a UTC TDateTime: 0 gives
// 0, a year above 2100 becomes the current year, a value the calendar cannot
// hold gives the current time.
TDateTime FileTimeToDateTime(uint64_t file_time);
// A UTC TDateTime to a file time; 0 gives 0.
uint64_t DateTimeToFileTime(TDateTime t);
// True when the two times are less than 2 seconds apart.
bool SameFileTime(TDateTime a, TDateTime b);
// Names split at their last "."; the parts before it compared first (ordinal,
// case-sensitive), the extensions only on a tie.
int CompareJolietNames(std::string_view a, std::string_view b);
int CompareIsoNames(std::string_view a, std::string_view b);
// "iso<image>inner path": true with both parts trimmed when the text has at
// least 5 characters, begins with "iso<" and has its ">" after position 5.
bool ParseIsoSourcePath(std::string_view text, std::string& image, std::string& path);
// A name that can stand inside a folder of ours: not empty, not "." or "..",
// no "/" and no NUL.
bool is_safe_media_name(std::string_view name);

// ---------------------------------------------------------------- volume parameters

struct TIsoParameters {
  uint8_t Level = 0;
  std::string ApplicationId, DataPreparerId, SystemID, PublisherId, VolumeId, VolumeSetId;
  int32_t TimeBiais = 0;  // minutes
  TDateTime CreationDateTime = 0, ModificationDateTime = 0, ExpirationDateTime = 0, EffectiveDateTime = 0;  // UTC
  uint32_t VDLba = 0;           // sector of the volume descriptor
  uint32_t LPathTableLba = 0;
  uint32_t MPathTableLba = 0;
  uint32_t PathTablesSize = 0;  // bytes
  uint32_t DRTLba = 0;          // first sector of the directory records
  uint32_t DRTAllocation = 0;   // sectors

  // Everything zero or empty, TimeBiais the current UTC offset.
  void Clear();
  // Level, the texts, the dates and TimeBiais; never the sector fields.
  void CopyVolumeDescription(const TIsoParameters& src);
};

struct TUdfParameters {
  TUDF_Revision Revision = UDF_NONE;
  std::string VolumeId, VolumeSetId;
  int32_t TimeBiais = 0;
  TDateTime RecordingDateTime = 0;  // UTC
  uint32_t AnchorLba = 0, BVRSLba = 0, MVDSLba = 0, RVDSLba = 0, LVISLba = 0;
  uint32_t PartitionStart = 0, PartitionSize = 0;
  uint32_t RootDirectoryLba = 0, FileSystemAllocation = 0;
  uint32_t MetaDataFileSize = 0, MetaDataFileStart = 0, MirrorMetaDataFileStart = 0;
  uint32_t FileCount = 0, DirCount = 0;
  int64_t MaxUniqueId = 0;

  void Clear();
  // Revision, both identifiers, TimeBiais and RecordingDateTime.
  void CopyVolumeDescription(const TUdfParameters& src);
};

struct TVolumeParameters {
  uint32_t EltoritoLba = 0;  // boot record sector of an imported medium
  TIsoParameters Iso, Joliet;
  TUdfParameters Udf;
  uint32_t DataLba = 0;            // first sector of file data
  int64_t DataAllocationSize = 0;  // sectors of this session's file data
  int64_t VolumeSize = 0;          // sectors

  void Clear();
  bool have_iso() const { return Iso.VDLba != 0 && Iso.PathTablesSize != 0; }
  bool have_joliet() const { return Joliet.VDLba != 0 && Joliet.PathTablesSize != 0; }
  bool have_UDF() const { return Udf.Revision != UDF_NONE; }
  // The first non-empty of the UDF, Joliet and ISO identifiers.
  std::string VolumeName() const;
  std::string VolumeSetName() const;
  // Write all three.
  void SetVolumeName(std::string_view name);
  void SetVolumeSetName(std::string_view name);
  // The first non-zero creation (UDF recording, Joliet, ISO) or modification
  // (Joliet, ISO) date, in local time; 0 stays 0.
  TDateTime CreationDate() const;
  TDateTime ModificationDate() const;
  void SetCreationDates(TDateTime local_time);
  void SetModificationDates(TDateTime local_time);
  // Empty identifiers and zero dates take the values found in the others.
  void Fill_Missing_Parameters();
};

// ---------------------------------------------------------------- nodes

// What a file or folder of the tree has in common.
class TBaseEntry : public std::enable_shared_from_this<TBaseEntry> {
 public:
  virtual ~TBaseEntry() = default;
  TBaseEntry(const TBaseEntry&) = delete;
  TBaseEntry& operator=(const TBaseEntry&) = delete;

  virtual bool IsDirectory() const = 0;
  // The long name: the Joliet and UDF name and the name of every lookup.
  const std::string& JolietName() const { return FJolietName; }
  void SetJolietName(std::string_view name) { FJolietName = name; }
  // The ISO 9660 name (8-bit).
  const std::string& CompIsoName() const { return FIsoName; }

  int64_t Unique_ID = 0;  // UDF unique identifier
  TOn_Media_File_Time Time;
  TDateTime UTCCreationTime() const { return Time.Creation_time; }
  TDateTime UTCAccessTime() const { return Time.Access_time; }
  TDateTime UTCModificationTime() const { return Time.modification_time; }
  TDateTime UTCAttributesTime() const { return Time.attributes_time; }
  int32_t TimeBiais() const { return Time.Biais; }

 protected:
  TBaseEntry() = default;
  std::string FJolietName;
  std::string FIsoName;
};

// Where a file's bytes come from and where they lie on the medium.
class TFileEntry final : public TBaseEntry {
 public:
  ~TFileEntry() override;
  bool IsDirectory() const override { return false; }

  int32_t Weight() const { return FWeight; }
  TDirEntry* ParentDir() const { return FParentDir; }
  TImageTree* Tree() const;
  uint32_t Attributes = 0;  // Windows attribute word
  int64_t Size() const { return FSize; }
  // Growing lengthens the last extent; shrinking takes bytes from the last
  // extents, dropping those that reach 0. The tree's totals follow.
  void SetSize(int64_t size);
  int32_t FileIndex() const { return FFileIndex; }
  bool Imported = false;  // lies on the medium of an earlier session or image
  bool InCache = false;
  uint32_t CacheLba = 0;  // cache-stream sector of the file's data (relative to the session start)
  uint32_t udf_file_entry_sector = 0;
  bool IsFromNetwork = false;
  bool IsFromRemovableMedia = false;
  bool DeleteSourceFileWhenDestroy = false;
  bool IsAvStream = false;  // ".VOB" or ".M2TS"
  bool IsEncrypted = false;
  bool Selected = false;
  const TFragment_Array& Fragments() const { return FFragments; }
  const std::string& OriginalFilePath() const { return FOriginalFilePath; }
  // Only where the bytes are read from; a file handed over by
  // ChangeSourceFile for deletion stays the one deleted.
  void SetOriginalFilePath(std::string_view path) { FOriginalFilePath = path; }
  // The following file of the same folder, or null.
  TFileEntry* Next() const;
  // The entry of another tree whose bytes this one reuses; null when none (or
  // when that tree has gone).
  std::shared_ptr<TFileEntry> Source_FileEntry() const { return FSource_FileEntry.lock(); }

  uint64_t AllocationSize() const;  // sectors
  uint32_t MediaStartLba() const;   // 0xFFFFFFFF without extents
  uint32_t MediaEndLba() const;     // 0 without extents
  void SetMediaStartLba(uint32_t lba);
  bool Contiguous() const;
  bool Fragmented() const;
  bool Defragment();
  bool OutOfBound() const;
  bool Overlap() const;
  int OverlapCount() const;
  void GetOverlapList(std::vector<TFileEntry*>& list) const;
  bool IsNameDuplicated() const;
  bool IsHugeFile() const;
  std::string MediaFilePath() const;
  // The mount point of the volume holding OriginalFilePath; "-" when the path
  // is not an absolute path of this system (files inside images).
  std::string OriginalFileDrive() const;
  // A reader of the file's bytes, or null: the source entry's, else over the
  // raw stream, else over the tree's open image, else the source file. A
  // stream over an image keeps the image open while it lives.
  std::unique_ptr<TStream> GetMediaReadStream(const std::shared_ptr<IStreamWrapper>& raw_stream = nullptr) const;
  // Takes another source file (refused for imported files); the size follows
  // the new file. With delete_on_close that file is deleted with the entry.
  bool ChangeSourceFile(std::string_view file_name, bool delete_on_close);
  bool FileEquivalent(const TFileEntry* other) const;
  // Removes the entry from its folder; false without folder.
  bool Remove();
  // Writes Size bytes of the file to dst, padded to a whole sector (see the
  // source for the file-problem handling); advances the tree's cache progress.
  void CopyToStream(TStream& dst);

 private:
  friend class TDirEntry;
  friend class TImageTree;
  friend class TImageLayout;
  struct Token {};

 public:
  TFileEntry(Token, TDirEntry& parent);
  // The file's data as one extent of its sectors from lba (the layout's placement).
  void PlaceAt(uint32_t lba);
  // Hands the entry a share of a file that is deleted when its last holder
  // goes (a rebuilt IFO serves the IFO and the BUP entry).
  void ShareSourceFile(std::shared_ptr<const std::string> file) { FSharedSource = std::move(file); }

 private:
  void compute_weight();
  void attach();
  void detach();
  void add_totals(int sign) const;

  int32_t FWeight = 0;
  TDirEntry* FParentDir = nullptr;
  TImageTree* FTree = nullptr;  // while the entry belongs to the tree (or is being made for it)
  bool FAttached = false;
  int64_t FSize = 0;
  int32_t FFileIndex = 0;
  TFragment_Array FFragments;
  std::string FOriginalFilePath;
  std::string FDeleteOnDestroy;  // the file ChangeSourceFile handed over for deletion
  std::weak_ptr<TFileEntry> FSource_FileEntry;
  bool FHasSource = false;  // made from an entry of another tree
  std::shared_ptr<const std::string> FSharedSource;
};

using TFileEntryList = std::vector<TFileEntry*>;
// (path, entry) items of BuildFileList.
using TFileEntryPathList = std::vector<std::pair<std::string, TFileEntry*>>;
// Callbacks of EnumDir and EnumFile; set go_on false to stop.
using TEnumEntryProc = std::function<void(TImageTree& tree, TDirEntry& dir, TFileEntry* file, bool& go_on)>;

class TDirEntry final : public TBaseEntry {
 public:
  ~TDirEntry() override;
  bool IsDirectory() const override { return true; }

  bool Root() const { return FRoot; }
  TDirEntry* ParentDir() const { return FParentDir; }
  TImageTree* Tree() const { return FTree; }
  uint32_t Attributes = 0x10;
  // Number in the path table of an imported medium: 1 for the root, 0xFFFF for
  // scanned folders.
  uint16_t OnMediaDirIndex = 0xFFFF;
  uint32_t IsoDirectoryRecordTableLba = 0;
  uint32_t IsoDirectoryRecordTableLength = 0;  // bytes
  uint32_t JolietDirectoryRecordTableLba = 0;
  uint32_t JolietDirectoryRecordTableLength = 0;  // bytes
  uint32_t udf_file_entry_sector = 0;
  uint16_t iso_dir_index = 0;     // number in the ISO path table
  uint16_t joliet_dir_index = 0;  // number in the Joliet path table
  int32_t Dir_Index() const { return FDir_Index; }
  const std::vector<std::shared_ptr<TDirEntry>>& DirList() const { return FDirList; }
  const std::vector<std::shared_ptr<TFileEntry>>& FileList() const { return FFileList; }
  int DirCount() const { return static_cast<int>(FDirList.size()); }
  int FileCount() const { return static_cast<int>(FFileList.size()); }
  bool Empty() const { return FDirList.empty() && FFileList.empty(); }
  TDirEntry* Next() const;  // the following sibling folder
  std::string MediaPath() const;
  std::string AccessPath() const;

  // --- adding
  TDirEntry* AddDir(const TPathInformation& find_data);
  // A sibling holding on_media_dir_index moves to the next number (and so on).
  TDirEntry* AddDir(std::string_view name, const TOn_Media_File_Time& dir_time, uint16_t on_media_dir_index);
  TDirEntry* AddDir(std::string_view name, uint16_t on_media_dir_index);
  TFileEntry* AddFile(std::string_view fq_file_name, const TPathInformation& find_data);
  TFileEntry* AddFile(std::string_view fq_file_name, std::string_view dst_file_name,
                      const TPathInformation& find_data);
  // A file whose attributes, times and size are asked of the file system
  // (raising its error when it cannot answer); named after the file unless a
  // name is given.
  TFileEntry* AddSourceFile(std::string_view fq_file_name, std::string_view dst_file_name = {});
  // An imported file; kept only when the tree's file-operation check accepts
  // it (null otherwise).
  TFileEntry* AddFile(std::string_view fq_file_name, uint32_t attributes, const TOn_Media_File_Time& file_time,
                      std::string_view name, const TFragment_Array& fragments, int64_t size);

  // --- removing
  void Clear();
  bool RemoveFile(const TFileEntry* entry);
  bool RemoveFile(int index);
  bool RemoveDir(const TDirEntry* entry);
  bool RemoveDir(int index);
  int RemoveDuplicate(const TFileEntry* src);
  bool Isduplicated(const TFileEntry* src) const;
  int ClearSelection();
  void SelectAll();
  int RemoveSelected();

  // --- lookups
  int FindSubDirIndex(std::string_view name) const;   // JolietName, any case
  int FindSubFileIndex(std::string_view name) const;  // JolietName, any case
  int FindIsoSubDirIndex(std::string_view name) const;
  int FindIsoSubFileIndex(std::string_view name) const;
  TDirEntry* FindAnyDirEntry(std::string_view name, bool recurse) const;
  // "*.*" gives the first file of this folder.
  TFileEntry* FindAnyFileEntry(std::string_view name, bool recurse, bool check_full_path = false) const;
  // Components separated by "/" or "\" from this folder; null when one is missing.
  TDirEntry* FindPath(std::string_view path) const;
  TFileEntry* FirstFile() const;
  int GetAllFiles(TFileEntryList& list, bool recurse) const;
  bool EnumDir(const TEnumEntryProc& proc, bool recurse);
  bool EnumFile(const TEnumEntryProc& proc, bool recurse);
  // This folder's files whose extension contains file_mask (any case).
  void BuildFileList(std::string_view file_mask, TFileEntryPathList& list, bool original_path_in_list) const;
  // Files matching a wildcard mask, recursively.
  void BuildFileListByMask(std::string_view mask, TFileEntryPathList& list, bool original_path_in_list) const;
  int64_t TotalSizeOfFileKind(std::string_view file_mask, int& count) const;
  int64_t TotalSizeOfFileKindByMask(std::string_view mask, int& count) const;

  // --- counts and sums (recursive)
  int RecurseDirCount() const;
  int RecurseFileCount() const;
  uint64_t DataAllocationSize() const;             // sectors of all files
  uint64_t ThisSessionDataAllocationSize() const;  // sectors of files not imported
  int64_t ContainedFileSize(bool recursive) const;
  int64_t NewFileSize() const;
  int64_t ImportedFileSize() const;
  bool HasHugeFile() const;
  // Some file's OriginalFileDrive is the mount point holding path.
  bool HasSourceFileInDrive(std::string_view path) const;

  // Files by weight (descending) then name, folders by name; recursively.
  void Sort();
  // Files not imported, pre-order: each folder's files in list order, then its folders.
  void PopulateFileList(TFileEntryList& list) const;
  // Folders, pre-order, this one first.
  void PopulateDirList(std::vector<TDirEntry*>& list);

 private:
  friend class TImageTree;
  friend class TFileEntry;
  friend class TImageLayout;
  struct Token {};

 public:
  TDirEntry(Token, TImageTree& tree, TDirEntry* parent);

 private:
  std::shared_ptr<TDirEntry> new_dir(std::string_view name);
  TFileEntry* add_file_entry(std::shared_ptr<TFileEntry> entry);
  TFileEntry* new_scanned_file(std::string_view fq_file_name, std::string_view dst_file_name,
                               const TPathInformation& find_data);
  void detach_all();
  bool drive_match(const std::string& mount_point, std::vector<std::pair<std::string, std::string>>& cache) const;

  bool FRoot = false;
  TImageTree* FTree;
  TDirEntry* FParentDir;
  int32_t FDir_Index = 0;
  std::vector<std::shared_ptr<TDirEntry>> FDirList;
  std::vector<std::shared_ptr<TFileEntry>> FFileList;
};

// ---------------------------------------------------------------- the tree

enum TBUILD_IMAGE_OP : uint8_t {
  bio_scan_started = 1,
  bio_dir_entered = 2,
  bio_file_added = 3,
  bio_scan_finished = 4,
  bio_build_started = 5,
  bio_layout_computed = 6,
  bio_cache_started = 7,
  bio_cache_progress = 8,
  bio_build_finished = 255,
};

enum TFILE_PROBLEM_KIND : uint8_t {
  fpk_cannot_open = 1,  // the source file cannot be opened
  fpk_bigger = 2,       // the source file is bigger than expected
  fpk_smaller = 3,      // the source file is smaller than expected
};

// Whether a file scanned from disk replaces the same file of an earlier session.
enum TFILE_UPDATE_POLICY : uint8_t {
  FUP_OLDERORSIZEDIFFER = 0,
  FUP_ALWAYS = 1,
  FUP_NEVER = 2,
  FUP_SIZEDIFFER = 3,
  FUP_OLDER = 4,
  FUP_DATEDIFFER = 5,
  FUP_SIZEORDATEDIFFER = 6,
  FUP_SIZEANDDATEDIFFER = 7,
  FUP_ASK = 8,
};

enum ECacheStrategy : uint8_t { cache_none = 0, cache_cond = 1, cache_all = 2 };

enum class ECompareSetting : uint8_t {
  COMPSETTING_LOG_ALL_DIFF = 0,
  COMPSETTING_ABORT_IF_DIFF = 1,
  COMPSETTING_FULL_COMPARE = 2,
  COMPSETTING_IGNORE_SIZE = 3,
};
using ECompareSettings = TEnumSet<ECompareSetting>;

using TImageBuildProgressEvent = std::function<void(TImageTree& sender, uint16_t current_value, uint8_t op_code)>;
using TFileErrorEvent =
    std::function<void(TImageTree& sender, TFILE_PROBLEM_KIND kind, const std::string& file, bool& correct_and_continue)>;
using TFileOperationProgress = std::function<void(TImageTree& sender, TFileEntry* cur_file, int64_t local_pos,
                                                  int64_t local_max, int64_t global_pos, int64_t global_max,
                                                  bool& op_ok)>;
using TLogAddFormatedEvent =
    std::function<void(TImageTree& sender, Tlog_kind kind, std::string_view format, TFormatArgs args)>;

class TImageTree : public std::enable_shared_from_this<TImageTree> {
 public:
  TImageTree();
  ~TImageTree();
  TImageTree(const TImageTree&) = delete;
  TImageTree& operator=(const TImageTree&) = delete;

  TDirEntry& rootdir() const { return *FRootDir; }
  TVolumeParameters Volume;
  TVolumeParameters PrecedentSessionVolume;

  // --- scan configuration (the setters do nothing while a scan runs)
  bool Scanning() const { return FScanning; }
  const std::string& SourceRoot() const { return FSourceRoot; }
  void SetSourceRoot(std::string_view path);
  const std::string& DestinationRoot() const { return FDestinationRoot; }
  void SetDestinationRoot(std::string_view path);
  bool IncludeHidden() const { return FIncludeHidden; }
  void SetIncludeHidden(bool value);
  bool IncludeSystem() const { return FIncludeSystem; }
  void SetIncludeSystem(bool value);
  int32_t CurrentDirIndex = 1;
  int32_t CurrentFileIndex = 1;
  TFileEntry* CurrentFile() const { return FCurrentFile.lock().get(); }

  // Layout options.
  bool IncludeIso = false, IncludeUdf = false, IncludeJoliet = false, IncludeCGMSInISO = false;
  bool IncludeIsoFileVersion = false, IsoLevel1 = false, LastSession = true;
  TUDF_Revision UDF_Rev = UDF_102;

  // Caching.
  int64_t CacheFileBelowSize = 4096;
  bool CacheSmallFiles = false, CacheNetworkFiles = false, CacheRemovableMediaFiles = false;
  ECacheStrategy CacheStrategy = cache_none;
  int64_t CacheSize = 0;
  int64_t CacheProgress = 0;

  // --- layout (BuildStructures)
  bool CopyPsVolumeDescription = false;  // a new session keeps the earlier session's volume description
  bool FixDVDStructures = false;         // a VIDEO_TS set that reports itself broken stops the build
  int32_t DiscSize = 0;                  // sectors of the medium; 0 when writing an image file
  // The current time of a build (UTC); NowUTC unless a caller fixes it, so
  // that two builds of one tree give the same bytes.
  std::function<TDateTime()> Clock;
  int64_t ImageSize = 0;                     // sectors from NewSessionStartLba to the end of the image
  uint32_t InCacheTrailingDataStartLba = 0;  // first sector of the trailing area
  uint32_t InCacheTrailingDataOffset = 0;    // cache-stream sector where the trailing area begins
  uint32_t InCacheTrailingDataSize = 0;      // sectors
  int32_t LayerBreakGap = 0;                 // zero sectors put before the file data (0 to 15)
  int32_t ProposedLayerBreakSector() const { return FProposedLayerBreakSector; }
  // A negative value is logged and ignored.
  void SetProposedLayerBreakSector(int32_t value);
  // Stores a proposed break moved on to the next 16-sector boundary; the
  // distance becomes LayerBreakGap.
  void ProposeLayerBreakAt(int32_t sector);
  uint32_t DataLba() const { return Volume.DataLba; }
  int64_t DataAllocationSize() const { return Volume.DataAllocationSize; }
  int64_t TotalVolumeSize() const { return Volume.VolumeSize; }
  // The IFO set of the last DVD-Video repair, or null.
  TDVDVideoIfoSet* VideoDVDFixer() const { return FVideoDVDFixer.get(); }

  // Running totals over the whole tree, kept by the nodes.
  int64_t ScannedFilestotalSize() const { return FTotalSize; }
  int64_t ScannedFilestotalSectors() const { return FTotalSectors; }

  bool RemovableRoot = false, RemoteRoot = false;  // kind of the root being scanned
  TFILE_UPDATE_POLICY DupeFilePolicy = FUP_OLDERORSIZEDIFFER;
  bool Abort_Query = false;
  int32_t ScanIndex = 0;
  bool HasHDFiles = false;
  std::vector<std::shared_ptr<TImageTree>> Iso_Sources;
  std::string FileAccessPrefix;
  int32_t NotifyTimeSlice = 0;  // ms
  int64_t FileOp_Global_Pos = 0, FileOp_Global_Max = 0;

  // --- reading
  bool rfs_StoreOutOfBound = false;
  bool rfs_OnlyVideoDvdFiles = false;
  uint32_t MediaMaxLba = 0;  // 0: no limit
  int32_t VideoDVDStartSector = 0;
  int32_t PrecedentSessionStartLba = 0;
  int32_t PrecedentSessionLastLba = 0;
  bool HasPrecedentSession = false;
  uint32_t NewSessionStartLba = 0;
  int32_t NewSessionFreeBlocks = 0;
  const std::shared_ptr<IStreamWrapper>& GlobalStream() const { return FGlobalStream; }

  // Events.
  TImageBuildProgressEvent OnBuildProgress;
  TFileErrorEvent OnFileError;
  TFileOperationProgress OnFileOp;
  TLogAddFormatedEvent OnLog;

  // --- operations
  void Clear();
  bool ScanSingle();
  bool ScanList(const std::vector<std::string>& list, bool preserve_source_path, bool always_use_path_name,
                bool clear_first);
  bool ScanSource();
  bool ScanFile(std::string_view file_name, std::string_view dst_file_name);
  bool ScanIsoSource(std::string_view line, std::string_view image, std::string_view inner_path,
                     std::string_view dest_folder, std::string_view dst_file_name);
  // The folder of a media path; missing folders are made when create is set.
  TDirEntry* ForceMediaPath(std::string_view path, bool create);
  bool SetSessionLimit(uint32_t start, int32_t size);

  TFileEntry* FindAnyFileEntry(std::string_view name) const;
  TDirEntry* FindMediaPath(std::string_view path) const;
  TFileEntry* FindMediaFile(std::string_view file_name) const;
  TFileEntry* FirstFile() const;
  int TotalDirCount() const;
  int TotalFilecount() const;
  bool HasSourceFileInDrive(std::string_view path) const;
  int64_t TotalSizeOfFileKind(std::string_view file_mask, int& count) const;
  void BuildFileList(std::string_view file_mask, TFileEntryPathList& list, bool original_path_in_list) const;
  int64_t ImportedFileSize() const;
  int64_t NewFileSize() const;
  int64_t ScannedFilestotalSizeWithGranularity() const;
  int64_t EstimatedCacheSize() const;
  bool MustCacheFile(const TFileEntry& file) const;

  void NotifyBuildProgress(uint16_t value, uint8_t op_code);
  void NotifyCacheProgress();
  // True when the caller may go on after a problem with a source file: only
  // when an OnFileError handler on the main thread allows it.
  bool FileError(TFILE_PROBLEM_KIND kind, const std::string& path);
  bool FileOpAccept(TFileEntry* file);
  bool NotifyFileOp(TFileEntry* file, int64_t local_pos, int64_t local_max);
  // To OnLog, or to the process's log when no handler is set.
  void Log(Tlog_kind kind, std::string_view format, TFormatArgs args = {});

  // --- images and sessions
  bool ReadIso(std::string_view src_iso);
  bool IntfReadFileSystem(const std::shared_ptr<IStreamWrapper>& src_media_stream, int32_t session_start_lba);
  // The stream must stay open while the tree is read; it is not kept.
  bool ReadFileSystem(TStream* stream, int32_t session_start_lba);
  bool CheckFsInPrecedentSession(TStream& stream);
  bool ReadVolumeDescriptor(TStream& stream, uint32_t at_sector, bool joliet);
  // count sectors from lba; false on a short read or a count above 65536.
  static bool ReadSectors(TStream& stream, uint32_t lba, void* buffer, uint32_t count);
  // Each file of source's root folder found here by its media path takes
  // source's OriginalFilePath; returns how many.
  int MapOriginalFiles(const TImageTree& source);

  bool RipToFolder(const std::shared_ptr<IStreamWrapper>& media_stream, std::string_view dest_folder);
  int CompareToFolder(const std::shared_ptr<IStreamWrapper>& media_stream, std::string_view compare_folder,
                      ECompareSettings settings, std::vector<std::string>* report);
  bool CheckOnMedia(const std::shared_ptr<IStreamWrapper>& raw_stream, bool& finish_now, bool fast_mode);

  // --- layout and fix-ups
  // Writes the structures to a new file (dont_span) or a spanned set of files
  // named after fn; raises when the volume holding fn has too little space.
  bool BuildStructures(const std::string& fn, bool dont_span);
  // Lays the tree out and writes the cache stream: the structure area, the
  // data of the cached files, then the trailing area. False when the DVD
  // repair refuses the structure, the layout does not add up, or the copy of
  // the cached files was stopped by Abort_Query.
  bool BuildStructures(TStream& stream);
  bool BuildUDF250Structures(TStream& stream);
  // Where the corrected IFO of title set n is kept: a private folder of this
  // tree (made on first use, mode 0700).
  std::string RebuiltIfoPath(int n);
  // Gives 8.3-named Blu-ray files their long names; returns how many.
  int fix_bdmv_file_names();
  // Joins the extents of each SSIF file with those of its transport stream;
  // returns how many.
  int fix_ssif();
  TDateTime BuildNow() const { return Clock ? Clock() : NowUTC(); }

  // Adds an imported file to dir (see the source for name clashes).
  bool AddImportedFile(TDirEntry& dir, std::string_view name, std::string_view access_name, uint32_t attributes,
                       const TFragment_Array& fragments, int64_t size, const TOn_Media_File_Time& time, bool joliet);

 private:
  friend class TFileEntry;
  friend class TDirEntry;
  friend class TImageReader;

  bool scan_folder(const std::string& path, TDirEntry& dir, std::vector<std::pair<uint64_t, uint64_t>>& visited);
  void take_root_kind(const std::string& path);
  bool scan_list_line(const std::string& raw, size_t line_count, bool preserve_source_path,
                      bool always_use_path_name, bool& aborted);
  bool rip_dir(TDirEntry& dir, const std::shared_ptr<IStreamWrapper>& media_stream, const std::string& folder);
  bool rip_file(TFileEntry& file, const std::shared_ptr<IStreamWrapper>& media_stream, const std::string& target);
  bool compare_dir(TDirEntry& dir, const std::shared_ptr<IStreamWrapper>& media_stream, const std::string& folder,
                   ECompareSettings settings, std::vector<std::string>* report, int& differences);
  bool compare_file(TFileEntry& file, const std::shared_ptr<IStreamWrapper>& media_stream, const std::string& path,
                    ECompareSettings settings, std::vector<std::string>* report);
  bool check_dir(TDirEntry& dir, const std::shared_ptr<IStreamWrapper>& raw_stream, bool& finish_now,
                 bool fast_mode);
  bool check_file(TFileEntry& file, const std::shared_ptr<IStreamWrapper>& raw_stream, bool& finish_now,
                  bool fast_mode);

  friend class TImageLayout;
  bool repair_dvd_video();
  void propose_layer_break(uint32_t first_free_sector);

  std::shared_ptr<TDirEntry> FRootDir;
  std::unique_ptr<TDVDVideoIfoSet> FVideoDVDFixer;
  int32_t FProposedLayerBreakSector = 0;
  std::string FRebuiltIfoFolder;  // made by mkdtemp, removed with the tree
  bool FScanning = false;
  std::string FSourceRoot, FDestinationRoot;
  bool FIncludeHidden = true, FIncludeSystem = true;
  std::weak_ptr<TFileEntry> FCurrentFile;
  int64_t FTotalSize = 0, FTotalSectors = 0;
  int64_t FLastNotifyTime = 0;  // ms, monotonic
  std::shared_ptr<IStreamWrapper> FGlobalStream;
  bool FUdfMetadataPartition = false;  // the volume read keeps its folders in a metadata partition
  uint32_t FUdfFileSetLocation = 0;    // partition block of the file set descriptor
};

// ---------------------------------------------------------------- the image stream

// A stream of zeros of a given size: stands in for a source that cannot be opened.
class TEmptyStream : public TStream {
 public:
  explicit TEmptyStream(int64_t size) : FSize(size) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }

 private:
  int64_t FSize;
  int64_t FPosition = 0;
};

// The new session of a laid-out tree as one read-only stream of 2048-byte
// sectors: the structures and cached files from the cache stream, every other
// file from its source when its sectors are due. Positions are absolute
// (sector x 2048); the size is the session's length. Reads and seeks come
// from one thread (the burner's reader); a source that is missing, or whose
// size changed since the scan, raises unless the tree's FileError allows
// going on (only a person on the main thread can).
class TImageStream : public TStream {
 public:
  // Takes the cache stream, which stands at its start.
  TImageStream(TImageTree& tree, std::unique_ptr<TStream> cache_stream);
  // Opens the spanned cache that BuildStructures wrote under that name; the
  // cache files are deleted with the stream.
  TImageStream(TImageTree& tree, const std::string& cache_file_name);
  ~TImageStream() override;
  TImageStream(const TImageStream&) = delete;
  TImageStream& operator=(const TImageStream&) = delete;

  // Whole sectors only; returns the bytes delivered (a multiple of 2048).
  // Raises EReadError when the cache stream comes up short.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override;

  int64_t Lba() const { return FLba; }
  // Name of the current data source, for messages.
  const std::string& CurrentFileName() const { return FcurrentFileName; }

  bool NextFile();
  bool SelectFile(int64_t lba);
  // Reads up to count sectors of the current file; advances buffer and count.
  int64_t ReadData(uint8_t*& buffer, int64_t& count);
  bool CloseLastfile();

 private:
  void init();
  void open_current(int64_t sector_in_file);
  void check_data_size();
  void release_data_stream();
  void cache_seek_sector(int64_t sector);
  void cache_read(uint8_t* buffer, int64_t sectors);
  int64_t end_lba() const;

  TImageTree* FTree;
  TFileEntryList FFileList;
  int64_t FLba = 0;
  int32_t FFileIndex = -1;
  std::string FcurrentFileName = "none";
  TFileEntry* FCurrentFile = nullptr;
  uint32_t FCurrentFilePosition = 0;
  std::unique_ptr<TStream> Fcache_stream;
  TStream* Fdata_stream = nullptr;            // the cache stream or owned_data_
  std::unique_ptr<TStream> owned_data_;
  int64_t data_size_ = 0;                     // bytes the current source holds
  int64_t data_pos_ = 0;                      // bytes of the current file passed
  std::recursive_mutex lock_;
};

}  // namespace qel
