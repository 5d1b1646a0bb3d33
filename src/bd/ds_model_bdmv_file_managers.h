// How a BDMV or AVCHD structure set finds and checks its source files. The
// holder (THdFileManagersHolder) turns whatever path a user gives (a folder
// above BDMV, the index file, a file inside the structure, an ISO image) into
// the structure's index file or image, reads the structure's files into an
// image tree and remembers its folders; it keeps one manager
// (THdFileManager) per file the set asked for, which finds the file in the
// tree, falls back to the BACKUP copy, checks it once and keeps the result.
//
// Paths on disk are "/" separated; inside an image they are media paths
// ("BDMV/PLAYLIST/00001.mpls"). Structure folder and file names are matched
// without regard to case, as the image tree's own lookups do.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bd/ds_base.h"
#include "core/rtl_classes.h"
#include "core/rtl_stream.h"

namespace qel {

class TImageTree;
class TDirEntry;
class TFileEntry;
class THdStructure;
class THdFileManagersHolder;

// The index file or image that a path leads to. path is rewritten to the
// index file (sffNormal) or the image (sffISO); sffError when the upward search
// reached the top of the path without finding an index; sffUK when nothing
// was found. Index files in recycle-bin and trash folders are never taken;
// the searches below a folder enter at most 100 folders.
ESourceFileFormat ResolveSourcePath(std::string& path, bool upward_search);

class THdFileManager {
 public:
  // A manager for a file given by its path: the kind follows the extension.
  THdFileManager(THdFileManagersHolder& owner, const std::string& file_name);
  // A manager for a file of a kind; an empty short name is the kind's default
  // ("index", "MovieObject" or "MOVIEOBJ").
  THdFileManager(THdFileManagersHolder& owner, const std::string& short_file_name, EHdStructureFileType file_type);

  // The cached check result; the first call runs the check.
  EHdFileCheckResult Check();
  EHdFileCheckResult State() { return Check(); }
  // Finds the file in the tree, switching to the BACKUP copy when the main
  // file is missing (LongName then names the backup file): fcrOk or fcrMissing.
  EHdFileCheckResult GetFileEntry(TFileEntry*& entry);
  // The transport stream (fcrMissingM2ts) or SSIF file (fcrMissingSsif) of
  // the clip the manager names.
  EHdFileCheckResult GetLinkedM2tsFileEntry(TFileEntry*& entry);
  EHdFileCheckResult GetLinkedSsifFileEntry(TFileEntry*& entry);
  // Main kinds become their backup kinds; false for every other kind.
  bool SwitchToBackup();

  const std::string& ShortName() const { return FShortName; }
  const std::string& LongName() const { return FLongName; }
  EHdStructureFileType Kind() const { return FKind; }
  // The kind the manager was asked for (before any switch to the backup).
  EHdStructureFileType RequestedKind() const { return FRequestedKind; }

 private:
  std::string file_name_of_kind(EHdStructureFileType kind) const;
  std::string long_name_of_kind(EHdStructureFileType kind) const;

  THdFileManagersHolder& FOwner;
  std::string FShortName;
  std::string FLongName;
  EHdStructureFileType FKind = EHdStructureFileType::sftUnknown;
  EHdStructureFileType FRequestedKind = EHdStructureFileType::sftUnknown;
  EHdFileCheckResult FState = EHdFileCheckResult::fcrUnkn;
};

class THdFileManagersHolder {
 public:
  explicit THdFileManagersHolder(THdStructure& owner);
  ~THdFileManagersHolder();
  THdFileManagersHolder(const THdFileManagersHolder&) = delete;
  THdFileManagersHolder& operator=(const THdFileManagersHolder&) = delete;

  // Resolves the structure's source (new_source when not empty) and reads its
  // files into a new image tree: a folder structure is scanned, an image's file
  // system is read. hdOK when PLAYLIST, CLIPINF and STREAM (and STREAM/SSIF for
  // a 3D structure) exist, else hdFileError. Errors of reading a file or an
  // image propagate as their exceptions.
  EHdError BuildImageTree(const std::string& new_source);
  // Looks the structure's folders up in the tree.
  void SetDirEntries();
  bool CheckDirEntry() const;

  THdFileManager& FindOrAdd(const std::string& short_file_name, EHdStructureFileType file_type, bool& added);
  THdFileManager& FindOrAdd(const std::string& file_name, bool& added);
  EHdFileCheckResult Check(const std::string& short_file_name, EHdStructureFileType file_type);
  EHdFileCheckResult Check(const std::string& short_file_name, EHdStructureFileType file_type, bool& added);
  EHdFileCheckResult Check(const std::string& file_name);
  EHdFileCheckResult Check(const std::string& file_name, bool& added);

  // The manager's check result; when usable, the file is found again and a
  // read stream opened on it (owned by the caller). The entry and stream stay
  // empty when the result is not fcrOk.
  EHdFileCheckResult RetrieveFileEntryAndStream(const std::string& short_file_name, EHdStructureFileType file_type,
                                                TFileEntry*& entry, std::unique_ptr<TStream>& stream);
  EHdFileCheckResult RetrieveFileEntryAndStream(const std::string& file_name, TFileEntry*& entry,
                                                std::unique_ptr<TStream>& stream);
  EHdFileCheckResult RetrieveStream(const std::string& short_file_name, EHdStructureFileType file_type,
                                    std::unique_ptr<TStream>& stream);
  EHdFileCheckResult RetrieveStream(const std::string& file_name, std::unique_ptr<TStream>& stream);
  EHdFileCheckResult RetrieveFileEntry(const std::string& short_file_name, EHdStructureFileType file_type,
                                       TFileEntry*& entry);
  EHdFileCheckResult RetrieveFileEntry(const std::string& file_name, TFileEntry*& entry);

  // A read stream over a file of the tree: the file on disk for a folder
  // source, the file's extents in the image for an image; null otherwise or
  // when it cannot be opened.
  std::unique_ptr<TStream> GetStream(const TFileEntry* entry) const;
  // One line per manager whose state (checked here) and kind are in the sets:
  // the long name, " ... " and the state's text.
  void FillStringList(TStringList& list, EHdFileCheckResults states, EHdStructureFileTypes file_kinds,
                      bool clear_before);

  // The path of a file of the tree as the set records it: the file on disk,
  // or "iso<image>" and the media path for a file inside an image.
  static std::string EntryPath(const TFileEntry& entry);

  THdStructure& Owner() const { return FOwner; }
  const std::shared_ptr<TImageTree>& ImageTree() const { return FImageTree; }
  void SetImageTree(std::shared_ptr<TImageTree> tree);
  TDirEntry* DeRoot() const { return FDeRoot; }
  TDirEntry* BckDeRoot() const { return FBckDeRoot; }
  TDirEntry* DeMetaData() const { return FDeMetaData; }
  TDirEntry* DePlaylist() const { return FDePlaylist; }
  TDirEntry* BckDePlaylist() const { return FBckDePlaylist; }
  TDirEntry* DeStream() const { return FDeStream; }
  TDirEntry* DeClipInf() const { return FDeClipInf; }
  TDirEntry* BckDeClipInf() const { return FBckDeClipInf; }
  TDirEntry* DeSsif() const { return FDeSsif; }
  EHdOutputType InExtSize() const { return FInExtSize; }
  void SetInExtSize(EHdOutputType value) { FInExtSize = value; }
  ESourceFileFormat SourceFileFormat() const { return FSourceFileFormat; }
  void SetSourceFileFormat(ESourceFileFormat value) { FSourceFileFormat = value; }
  int Count() const { return static_cast<int>(FManagers.size()); }
  THdFileManager& Item(int index) const { return *FManagers.at(static_cast<size_t>(index)); }

  // The folder a file kind lives in (none for a folder the tree lacks).
  TDirEntry* FolderOfKind(EHdStructureFileType kind) const;
  // Where the files of the structure lie: the index file's folder with a
  // trailing "/" for a folder source, RootDir for an image, else empty.
  std::string BaseFolder() const;

 private:
  void clear_dir_entries();

  THdStructure& FOwner;
  std::vector<std::unique_ptr<THdFileManager>> FManagers;
  std::shared_ptr<TImageTree> FImageTree;
  TDirEntry* FDeRoot = nullptr;
  TDirEntry* FBckDeRoot = nullptr;
  TDirEntry* FDeMetaData = nullptr;
  TDirEntry* FDePlaylist = nullptr;
  TDirEntry* FBckDePlaylist = nullptr;
  TDirEntry* FDeStream = nullptr;
  TDirEntry* FDeClipInf = nullptr;
  TDirEntry* FBckDeClipInf = nullptr;
  TDirEntry* FDeSsif = nullptr;
  EHdOutputType FInExtSize = EHdOutputType::otBDMVCompliant;
  ESourceFileFormat FSourceFileFormat = ESourceFileFormat::sffUK;
};

}  // namespace qel
