// The file-type registry: every file extension the system accepts, with a
// description, a set of kinds and a display group. Import asks it what a file
// is; the file dialogs take their titles and name filters from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_interfaces.h"

namespace qel {

enum class TExtensionType : uint8_t {
  etAll,
  etImage,
  etVideo,
  etAudio,
  etText,
  etSubtitle,
  etdvd,
  etBluray,
  etIso,
  etChapter,
  etPlaylist,
  etProject,
  etTemplate,
  etPrivate,
  etNoExtension
};
using TExtensionTypes = TEnumSet<TExtensionType, uint16_t>;

enum class TFilterSortType : uint8_t { fstNone, fstBoth, fstDescription, fstExtension };

enum class TFilterOption : uint8_t { foIncludeAll, foIncludeAnyFiles, foCompactByGroup, foIncludeExtension };
using TFilterOptions = TEnumSet<TFilterOption, uint8_t>;

struct TExtensiongroup {
  std::string Description;
  int32_t Count = 0;              // entries registered in the group
  const void* Opaque = nullptr;   // key chosen by whoever registers the group
};

struct TExtensionEntry {
  std::string Extension;  // without the dot; "?" is one character, "*" any rest
  std::string Description;
  TExtensionTypes ExtensionTypes;
  TExtensiongroup* Extensiongroup = nullptr;  // owned by the registry; null when none
  bool Included = true;
  bool Enabled = true;  // only enabled entries take part in matching
};

// One line of a file dialog's type list.
struct TFileTypeItem {
  std::string DisplayName;
  std::string FileMask;  // masks joined by "; "
  bool operator==(const TFileTypeItem&) const = default;
};
using TFileTypeItems = std::vector<TFileTypeItem>;

class TExtensionFilter {
 public:
  TExtensionFilter();
  virtual ~TExtensionFilter() = default;
  TExtensionFilter(const TExtensionFilter&) = delete;
  TExtensionFilter& operator=(const TExtensionFilter&) = delete;

  void Clear();

  TExtensiongroup* RegisterExtensiongroup(std::string_view Description, const void* Opaque);
  void RegisterExtension(std::string_view Extension, std::string_view Description, TExtensionTypes ExtTypes,
                         TExtensiongroup* Extgroup, bool ReplaceExisting);
  void UnregisterExtension(std::string_view Extension);
  // The removed groups' entries stay registered without a group.
  void UnregisterExtensiongroup(const void* Opaque);
  void UnregisterExtensiongroup(const TExtensiongroup* group);
  void UnregisterExtensiongroupByDescription(std::string_view Description);

  TExtensionEntry* FindExtensionEntry(std::string_view Extension) const;
  TExtensiongroup* FindExtensiongroup(const void* Opaque) const;
  TExtensiongroup* FindExtensiongroup(std::string_view Description) const;
  // A text literal must find by description, never by its address as a key.
  TExtensiongroup* FindExtensiongroup(const char* Description) const {
    return FindExtensiongroup(std::string_view(Description ? Description : ""));
  }
  TExtensiongroup* FindExtensiongroup(std::nullptr_t) const { return nullptr; }
  TExtensionEntry* GetExtensionEntry(size_t index) const;
  TExtensiongroup* GetExtentiongroup(size_t index) const;
  // The entries of the group at index; every entry when the index is out of range.
  std::vector<TExtensionEntry*> GetGroupList(size_t index) const;
  size_t group_count() const { return FExtensiongroup.size(); }
  size_t ext_count() const { return FExtensionList.size(); }

  // Kinds of the first enabled entry matching the file's extension.
  TExtensionTypes GetExtensionTypes(std::string_view aFileName) const;
  bool Matches(std::string_view aFileName) const;
  bool Matches(std::string_view aFileName, const void* ExtgroupOpaque) const;
  bool Matches(std::string_view aFileName, TExtensionTypes ExtTypes, const void* ExtgroupOpaque) const;
  bool Matches(std::string_view aFileName, TExtensionTypes ExtTypes, TExtensionTypes& MatchingExtTypes) const;
  bool MatchesExtension(std::string_view aFileName, std::string_view aExtension) const;

  // The file dialog's name filters in the Qt form, one per line, joined by ";;":
  // "ISO image files (*.iso *.img)". Qt needs the masks in every line, so
  // foIncludeExtension only decides whether the dialog should show them
  // (QFileDialog::HideNameFilterDetails when it is absent).
  std::string BuildExtFilter(TExtensionTypes ExtTypes, TFilterSortType SortType, TFilterOptions Options,
                             const void* ExtgroupOpaque) const;
  // The same lines as type items (display text, masks joined by "; ").
  void BuildExtFilterforVistaDlg(TExtensionTypes ExtTypes, TFilterSortType SortType, TFilterOptions Options,
                                 const void* ExtgroupOpaque, TFileTypeItems& FileTypes) const;

  // Title of an open or save dialog for a set of kinds.
  std::string BuildDialogTitle(TExtensionTypes kinds, bool save) const;

  // Items from "name|mask;name|mask"; an "All supported files" item with every
  // mask comes first. True when at least one item was made.
  bool FilterToFileTypes(std::string_view filter, TFileTypeItems& FileTypes) const;

  const std::string& AllFilesString() const { return FAllFilesString; }
  const std::string& AnyFilesString() const { return FAnyFilesString; }
  void SetAllFilesString(std::string_view s) { FAllFilesString = s; }
  void SetAnyFilesString(std::string_view s) { FAnyFilesString = s; }

  // Case-insensitive ordinal comparison (negative, zero, positive).
  virtual int CompareStrings(std::string_view a, std::string_view b) const;

  // The extension of a file name: the text after its last "."; false without one.
  static bool file_extension(std::string_view aFileName, std::string_view& ext);
  // "?" matches one character, "*" any rest; other characters ignore ASCII case.
  static bool extension_matches(std::string_view ext, std::string_view pattern);

 private:
  struct TLine {
    std::string name;                // description without masks
    std::vector<std::string> exts;   // extensions behind the masks
  };
  struct TLines {
    bool has_all = false;
    std::vector<std::string> all_exts;
    std::vector<TLine> lines;
    bool has_any = false;
  };
  TLines build_lines(TExtensionTypes ExtTypes, TFilterSortType SortType, TFilterOptions Options,
                     const void* ExtgroupOpaque) const;
  // Adds ext to a list that is sorted and free of duplicates when `sorted`.
  void add_ext(std::vector<std::string>& list, const std::string& ext, bool sorted) const;
  void remove_group_at(size_t index);

  std::vector<std::unique_ptr<TExtensiongroup>> FExtensiongroup;
  std::vector<std::unique_ptr<TExtensionEntry>> FExtensionList;
  std::string FAllFilesString;
  std::string FAnyFilesString;
};

// The process-wide registry, created and filled on first use. Its first use and
// any registration must not overlap any other use; afterwards it is read-only
// and may be read from any thread.
TExtensionFilter& get_extension_filter();
// Fills a registry with the system's groups and extensions (texts translated now).
void fill_extension_filter(TExtensionFilter& filter);

}  // namespace qel
