#include "core/U_ExtensionFilter.h"

#include <algorithm>

#include "platform/ascii_case.h"

namespace qel {
namespace {

bool shares_kind(TExtensionTypes a, TExtensionTypes b) { return !(a & b).empty(); }

std::string join_masks(const std::vector<std::string>& exts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < exts.size(); ++i) {
    if (i) out += separator;
    out += "*.";
    out += exts[i];
  }
  return out;
}

// An entry's own line: its description, else its group's, else "<ext> files"
// (a line is never left without a name).
std::string entry_line_name(const TExtensionEntry& e) {
  if (!e.Description.empty()) return e.Description;
  if (e.Extensiongroup && !e.Extensiongroup->Description.empty()) return e.Extensiongroup->Description;
  return e.Extension + " files";
}

// Files without an extension have no "*.*" match on Linux, so "every file" is "*".
constexpr std::string_view kAnyFileMask = "*";

}  // namespace

TExtensionFilter::TExtensionFilter() : FAllFilesString("All supported files"), FAnyFilesString("Any files") {}

int TExtensionFilter::CompareStrings(std::string_view a, std::string_view b) const {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(ascii_to_lower(a[i]));
    const auto cb = static_cast<unsigned char>(ascii_to_lower(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

void TExtensionFilter::Clear() {
  for (auto& e : FExtensionList) e->Extensiongroup = nullptr;
  FExtensiongroup.clear();
  FExtensionList.clear();
}

TExtensiongroup* TExtensionFilter::RegisterExtensiongroup(std::string_view Description, const void* Opaque) {
  TExtensiongroup* group = Opaque ? FindExtensiongroup(Opaque) : nullptr;
  if (!group) group = FindExtensiongroup(Description);
  if (!group) {
    FExtensiongroup.push_back(std::make_unique<TExtensiongroup>());
    group = FExtensiongroup.back().get();
  }
  group->Description = Description;
  group->Opaque = Opaque;
  return group;
}

void TExtensionFilter::RegisterExtension(std::string_view Extension, std::string_view Description,
                                         TExtensionTypes ExtTypes, TExtensiongroup* Extgroup, bool ReplaceExisting) {
  if (Extension.empty()) return;
  TExtensionEntry* entry = FindExtensionEntry(Extension);
  if (entry && entry->Extensiongroup == Extgroup) {
    if (!ReplaceExisting) return;
    if (entry->Extensiongroup) --entry->Extensiongroup->Count;
  } else {
    FExtensionList.push_back(std::make_unique<TExtensionEntry>());
    entry = FExtensionList.back().get();
  }
  entry->Extension = Extension;
  entry->Description = Description;
  entry->ExtensionTypes = ExtTypes;
  entry->Extensiongroup = Extgroup;
  if (Extgroup) ++Extgroup->Count;
}

void TExtensionFilter::UnregisterExtension(std::string_view Extension) {
  auto it = std::find_if(FExtensionList.begin(), FExtensionList.end(),
                         [&](const auto& e) { return CompareStrings(e->Extension, Extension) == 0; });
  if (it == FExtensionList.end()) return;
  if ((*it)->Extensiongroup) --(*it)->Extensiongroup->Count;
  FExtensionList.erase(it);
}

void TExtensionFilter::remove_group_at(size_t index) {
  TExtensiongroup* group = FExtensiongroup[index].get();
  for (auto& e : FExtensionList)
    if (e->Extensiongroup == group) e->Extensiongroup = nullptr;
  FExtensiongroup.erase(FExtensiongroup.begin() + static_cast<std::ptrdiff_t>(index));
}

void TExtensionFilter::UnregisterExtensiongroup(const void* Opaque) {
  for (size_t i = FExtensiongroup.size(); i-- > 0;)
    if (FExtensiongroup[i]->Opaque == Opaque) remove_group_at(i);
}

void TExtensionFilter::UnregisterExtensiongroup(const TExtensiongroup* group) {
  for (size_t i = FExtensiongroup.size(); i-- > 0;)
    if (FExtensiongroup[i].get() == group) remove_group_at(i);
}

void TExtensionFilter::UnregisterExtensiongroupByDescription(std::string_view Description) {
  for (size_t i = FExtensiongroup.size(); i-- > 0;)
    if (CompareStrings(FExtensiongroup[i]->Description, Description) == 0) remove_group_at(i);
}

TExtensionEntry* TExtensionFilter::FindExtensionEntry(std::string_view Extension) const {
  for (const auto& e : FExtensionList)
    if (CompareStrings(e->Extension, Extension) == 0) return e.get();
  return nullptr;
}

TExtensiongroup* TExtensionFilter::FindExtensiongroup(const void* Opaque) const {
  if (!Opaque) return nullptr;
  for (const auto& g : FExtensiongroup)
    if (g->Opaque == Opaque) return g.get();
  return nullptr;
}

TExtensiongroup* TExtensionFilter::FindExtensiongroup(std::string_view Description) const {
  for (const auto& g : FExtensiongroup)
    if (CompareStrings(g->Description, Description) == 0) return g.get();
  return nullptr;
}

TExtensionEntry* TExtensionFilter::GetExtensionEntry(size_t index) const {
  return index < FExtensionList.size() ? FExtensionList[index].get() : nullptr;
}

TExtensiongroup* TExtensionFilter::GetExtentiongroup(size_t index) const {
  return index < FExtensiongroup.size() ? FExtensiongroup[index].get() : nullptr;
}

std::vector<TExtensionEntry*> TExtensionFilter::GetGroupList(size_t index) const {
  const TExtensiongroup* group = GetExtentiongroup(index);
  std::vector<TExtensionEntry*> out;
  for (const auto& e : FExtensionList)
    if (!group || e->Extensiongroup == group) out.push_back(e.get());
  return out;
}

bool TExtensionFilter::file_extension(std::string_view aFileName, std::string_view& ext) {
  const size_t dot = aFileName.rfind('.');
  if (dot == std::string_view::npos) return false;
  ext = aFileName.substr(dot + 1);
  return true;
}

bool TExtensionFilter::extension_matches(std::string_view ext, std::string_view pattern) {
  size_t i = 0;
  for (; i < ext.size() && i < pattern.size(); ++i) {
    if (pattern[i] == '*') return true;
    if (pattern[i] == '?') continue;
    if (ascii_to_lower(pattern[i]) != ascii_to_lower(ext[i])) return false;
  }
  return i == ext.size() && i == pattern.size();
}

TExtensionTypes TExtensionFilter::GetExtensionTypes(std::string_view aFileName) const {
  std::string_view ext;
  if (!file_extension(aFileName, ext)) return {};
  for (const auto& e : FExtensionList)
    if (e->Enabled && extension_matches(ext, e->Extension)) return e->ExtensionTypes;
  return {};
}

bool TExtensionFilter::Matches(std::string_view aFileName) const { return Matches(aFileName, nullptr); }

bool TExtensionFilter::Matches(std::string_view aFileName, const void* ExtgroupOpaque) const {
  std::string_view ext;
  if (!file_extension(aFileName, ext)) return false;
  for (const auto& e : FExtensionList) {
    if (!e->Enabled || !extension_matches(ext, e->Extension)) continue;
    if (!ExtgroupOpaque || (e->Extensiongroup && e->Extensiongroup->Opaque == ExtgroupOpaque)) return true;
  }
  return false;
}

bool TExtensionFilter::Matches(std::string_view aFileName, TExtensionTypes ExtTypes,
                               const void* ExtgroupOpaque) const {
  std::string_view ext;
  if (!file_extension(aFileName, ext)) return false;
  for (const auto& e : FExtensionList) {
    if (!e->Enabled || !shares_kind(e->ExtensionTypes, ExtTypes)) continue;
    if (ExtgroupOpaque && !(e->Extensiongroup && e->Extensiongroup->Opaque == ExtgroupOpaque)) continue;
    if (extension_matches(ext, e->Extension)) return true;
  }
  return false;
}

bool TExtensionFilter::Matches(std::string_view aFileName, TExtensionTypes ExtTypes,
                               TExtensionTypes& MatchingExtTypes) const {
  MatchingExtTypes = {};
  for (uint8_t k = 0; k <= static_cast<uint8_t>(TExtensionType::etNoExtension); ++k) {
    const auto kind = static_cast<TExtensionType>(k);
    if (ExtTypes.contains(kind) && Matches(aFileName, TExtensionTypes{kind}, nullptr)) MatchingExtTypes.include(kind);
  }
  return !MatchingExtTypes.empty();
}

bool TExtensionFilter::MatchesExtension(std::string_view aFileName, std::string_view aExtension) const {
  std::string_view ext;
  return file_extension(aFileName, ext) && extension_matches(ext, aExtension);
}

void TExtensionFilter::add_ext(std::vector<std::string>& list, const std::string& ext, bool sorted) const {
  if (!sorted) {
    list.push_back(ext);
    return;
  }
  auto it = std::lower_bound(list.begin(), list.end(), ext,
                             [this](const std::string& a, const std::string& b) { return CompareStrings(a, b) < 0; });
  if (it != list.end() && CompareStrings(*it, ext) == 0) return;
  list.insert(it, ext);
}

TExtensionFilter::TLines TExtensionFilter::build_lines(TExtensionTypes ExtTypes, TFilterSortType SortType,
                                                       TFilterOptions Options, const void* ExtgroupOpaque) const {
  using K = TExtensionType;
  if (ExtTypes.empty()) ExtTypes = {K::etImage, K::etVideo, K::etAudio, K::etText};
  const bool sort_lines = SortType == TFilterSortType::fstBoth || SortType == TFilterSortType::fstDescription;
  const bool sort_exts = SortType == TFilterSortType::fstBoth || SortType == TFilterSortType::fstExtension;
  const bool include_all = Options.contains(TFilterOption::foIncludeAll);
  auto selected = [&](const TExtensionEntry& e) {
    return e.ExtensionTypes.empty() || shares_kind(e.ExtensionTypes, ExtTypes);
  };

  TLines out;
  auto take_line = [&](std::string name, std::vector<std::string> exts) {
    if (include_all)
      for (const std::string& x : exts) add_ext(out.all_exts, x, sort_exts);
    out.lines.push_back(TLine{std::move(name), std::move(exts)});
  };

  if (Options.contains(TFilterOption::foCompactByGroup)) {
    for (const auto& g : FExtensiongroup) {
      if (ExtgroupOpaque && g->Opaque != ExtgroupOpaque) continue;
      std::vector<std::string> exts;
      for (const auto& e : FExtensionList)
        if (e->Extensiongroup == g.get() && selected(*e)) add_ext(exts, e->Extension, sort_exts);
      if (!exts.empty()) take_line(g->Description, std::move(exts));
    }
    if (!ExtgroupOpaque)
      for (const auto& e : FExtensionList)
        if (!e->Extensiongroup && selected(*e)) take_line(entry_line_name(*e), {e->Extension});
  } else {
    for (const auto& e : FExtensionList)
      if (selected(*e)) take_line(entry_line_name(*e), {e->Extension});
  }

  if (sort_lines)
    std::stable_sort(out.lines.begin(), out.lines.end(),
                     [this](const TLine& a, const TLine& b) { return CompareStrings(a.name, b.name) < 0; });
  out.has_all = include_all && !out.all_exts.empty();
  out.has_any = Options.contains(TFilterOption::foIncludeAnyFiles);
  return out;
}

std::string TExtensionFilter::BuildExtFilter(TExtensionTypes ExtTypes, TFilterSortType SortType,
                                             TFilterOptions Options, const void* ExtgroupOpaque) const {
  const TLines l = build_lines(ExtTypes, SortType, Options, ExtgroupOpaque);
  std::vector<std::string> parts;
  auto qt_line = [](const std::string& name, const std::string& masks) { return name + " (" + masks + ")"; };
  if (l.has_all) parts.push_back(qt_line(FAllFilesString, join_masks(l.all_exts, " ")));
  for (const TLine& line : l.lines) parts.push_back(qt_line(line.name, join_masks(line.exts, " ")));
  if (l.has_any) parts.push_back(qt_line(FAnyFilesString, std::string(kAnyFileMask)));
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ";;";
    out += parts[i];
  }
  return out;
}

void TExtensionFilter::BuildExtFilterforVistaDlg(TExtensionTypes ExtTypes, TFilterSortType SortType,
                                                 TFilterOptions Options, const void* ExtgroupOpaque,
                                                 TFileTypeItems& FileTypes) const {
  FileTypes.clear();
  const TLines l = build_lines(ExtTypes, SortType, Options, ExtgroupOpaque);
  const bool show_masks = Options.contains(TFilterOption::foIncludeExtension);
  auto text = [&](const std::string& name, const std::string& masks) {
    return show_masks ? name + " (" + masks + ")" : name;
  };
  if (l.has_all) FileTypes.push_back({FAllFilesString, join_masks(l.all_exts, "; ")});
  for (const TLine& line : l.lines) {
    const std::string masks = join_masks(line.exts, "; ");
    FileTypes.push_back({text(line.name, masks), masks});
  }
  if (l.has_any) FileTypes.push_back({text(FAnyFilesString, std::string(kAnyFileMask)), std::string(kAnyFileMask)});
}

std::string TExtensionFilter::BuildDialogTitle(TExtensionTypes kinds, bool save) const {
  using K = TExtensionType;
  if (kinds.contains(K::etChapter)) return translate("Please enter the name of the chapter file");
  static constexpr std::pair<K, std::string_view> kWords[] = {
      {K::etVideo, "video"},         {K::etAudio, "audio"},         {K::etSubtitle, "subtitle"},
      {K::etdvd, "DVD video"},       {K::etBluray, "Blu-ray video"}, {K::etIso, "ISO image"},
  };
  std::vector<std::string> words;
  for (const auto& [kind, word] : kWords)
    if (kinds.contains(kind)) words.push_back(translate(word));
  if (words.empty())
    return translate(save ? "Please enter the filename for save" : "Please select the file(s) you want to open");
  std::string joined = words[0];
  for (size_t i = 1; i < words.size(); ++i)
    joined += (i + 1 == words.size() ? " " + translate("or") + " " : std::string(", ")) + words[i];
  return translate_fmt(save ? "Please enter the %s filename you want to save"
                            : "Please select the %s file(s) you want to open",
                       {joined});
}

bool TExtensionFilter::FilterToFileTypes(std::string_view filter, TFileTypeItems& FileTypes) const {
  if (filter.empty()) return false;
  FileTypes.clear();
  std::string all_masks;
  size_t start = 0;
  while (start <= filter.size()) {
    size_t end = filter.find(';', start);
    if (end == std::string_view::npos) end = filter.size();
    const std::string_view piece = filter.substr(start, end - start);
    const size_t bar = piece.find('|');
    if (bar != std::string_view::npos) {
      FileTypes.push_back({std::string(piece.substr(0, bar)), std::string(piece.substr(bar + 1))});
      all_masks += FileTypes.back().FileMask;
      all_masks += ';';
    }
    start = end + 1;
  }
  if (FileTypes.empty()) return false;
  FileTypes.insert(FileTypes.begin(), TFileTypeItem{translate("All supported files"), all_masks});
  return true;
}

// ---------------------------------------------------------------------------
// The system's registry.

namespace {

struct TRegEntry {
  std::string_view ext;
  std::string_view description;
  TExtensionTypes kinds;  // empty: the group's kinds
  bool translate_description = true;
};

struct TRegGroup {
  std::string_view name;
  TExtensionTypes kinds;
  std::vector<TRegEntry> entries;
};

std::vector<TRegGroup> system_extension_table() {
  using K = TExtensionType;
  const TExtensionTypes V{K::etVideo}, A{K::etAudio}, VA{K::etVideo, K::etAudio}, VB{K::etVideo, K::etBluray},
      VD{K::etVideo, K::etdvd};
  return {
      {"Blu-ray/AVCHD", VB, {{"bdmv", "BDMV (Blu-Ray index file)", {}}, {"BDM", "BDM (AVCHD index file)", {}}}},
      {"High definition video",
       V,
       {{"m2ts", "M2TS (Blu-Ray stream file)", VB},
        {"mts", "MTS (AVCHD stream file)", VB},
        {"m2t", "M2T (HDV transport stream)", {}},
        {"evo", "EVO (HD DVD enhanced video object)", {}},
        {"hevc", "HEVC (H.265 elementary stream)", {}}}},
      {"ISO image files", {K::etIso}, {{"iso", "ISO image file", {}}, {"img", "IMG image file", {}}}},
      {"AVI (Audio Video Interleave)", V, {{"avi", "AVI (Audio Video Interleave)", {}}}},
      {"DVD Video", VD, {{"ifo", "IFO (DVD titleset)", {}}, {"bup", "IFO backup (DVD titleset)", {}}}},
      {"MPEG (Motion Picture Expert Group)",
       V,
       {{"vob", "VOB (DVD raw MPEG)", VD},
        {"vro", "VRO (DVD video recording)", {}},
        {"ps", "PS (MPEG program stream)", {}},
        {"ts", "TS (MPEG transport stream) - dvb-S, dvb-T", {}},
        {"mod", "TS (MPEG transport stream) - SD video camera", {}},
        {"tod", "TS (MPEG transport stream) - HD video camera", {}},
        {"mpeg", "MPEG", {}},
        {"mpg", "MPG (MPEG video)", {}},
        {"m4v", "M4V (MPEG-4 video)", {}},
        {"mp7", "MPEG-7", {}},
        {"dat", "DAT (Video CD MPEG)", {}},
        {"m2p", "M2P (MPEG 2 program stream)", {}},
        {"m2v", "M2P (MPEG 2 video)", {}},
        {"ts4", "TS4 (MPEG transport stream)", {}},
        {"trp", "TRP (MPEG transport stream)", {}}}},
      {"Matroska", V, {{"mkv", "MKV (Matroska video)", {}}, {"WebM", "WebM", {}}, {"WebA", "WebA", A}}},
      {"mpeg-4, quicktime",
       V,
       {{"mov", "MOV (QuickTime movie)", {}},
        {"mp4", "MP4 (MPEG-4 video)", {}},
        {"3gp", "3GP (3GPP mobile video)", {}}}},
      {"Windows media",
       V,
       {{"wm", "WM (Windows media)", {}},
        {"wmv", "WMV (Windows media video)", {}},
        {"asf", "ASF (Advanced Systems Format)", {}},
        {"wtv", "WTV (Windows recorded TV)", {}}}},
      {"Digital Video Recorder",
       V,
       {{"wmr", "WMR (Windows media recording)", {}},
        {"dvr-ms", "DVR-MS (Microsoft digital video recording)", {}},
        {"tivo", "TIVO (TiVo recording)", {}}}},
      {"X-Video", V, {{"xvid", "XVID", {}}, {"Divx", "DIVX", {}}}},
      {"AviSynth script", V, {{"avs", "AVS (AviSynth script)", {}}}},
      {"Ogg vorbis & theora",
       V,
       {{"ogg", "OGG (Ogg vorbis audio)", A}, {"ogm", "OGM (Ogg media)", {}}, {"ogv", "OGV (Ogg theora video)", {}}}},
      {"Macromedia Flash",
       V,
       {{"flv", "FLV (Flash video)", {}}, {"f4v", "F4V (Flash MP4 video)", {}}, {"swf", "SWF (Shockwave Flash)", {}}}},
      {"Nullsoft Video", V, {{"nsv", "NSV (Nullsoft streaming video)", {}}}},
      {"Real media [with support DLL]",
       V,
       {{"rm", "RM (Real media)", VA},
        {"ram", "RAM (Real audio metadata)", VA},
        {"rv", "RV (Real video)", {}},
        {"rmv", "RMV (Real media video)", {}},
        {"rmvb", "RMVB (Real media variable bitrate)", {}}}},
      {"Society of Motion Picture and Television Engineers", VA, {{"mxf", "Material Exchange Format File", {}}}},
      {"Karaoke formats", V, {{"cdg", "CD+Graphics format", {}}}},
      {"IEC International Electronics Commission", V, {{"dv", "Digital Video", {}}}},
      {"QEL Video Pattern Generator", V, {{"vpg", "Video Pattern Generator", {}}}},
      {"Audio files",
       A,
       {{"m4a", "M4A (MPEG-4 audio)", {}},
        {"mp1", "MP1 (MPEG audio layer 1)", {}},
        {"mp2", "MP2 (MPEG audio layer 2)", {}},
        {"mp3", "MP3 (MPEG audio layer 3)", {}},
        {"mpga", "MPGA (MPEG audio)", {}},
        {"mpu", "MPU (MPEG audio)", {}},
        {"mpa", "MPA (MPEG audio)", {}},
        {"aac", "AAC (Advanced Audio Coding)", {}},
        {"ma4", "MA4 (MPEG-4 audio)", {}},
        {"flac", "FLAC (Free Lossless Audio Codec)", {}},
        {"mpc", "MPC (Musepack audio)", {}},
        {"wav", "WAV (Riff Wave)", {}},
        {"wave", "WAVE (Riff Wave)", {}},
        {"waw", "WAVE (Riff Wave)", {}},
        {"wma", "WMA (Windows media audio)", {}},
        {"ac3", "AC3 (Dolby Digital audio)", {}},
        {"dts", "DTS (DTS audio)", {}},
        {"ape", "APE (Monkey's Audio)", {}},
        {"aif", "AIF (Audio Interchange File Format)", {}},
        {"au", "AU (Sun audio)", {}},
        {"mka", "MKA (Matroska audio)", {}},
        {"ra", "RA (Real audio)", {}}}},
      {"Text-based subtitles",
       {K::etSubtitle},
       {{"srt", "SRT (SubRip subtitles)", {}},
        {"ssa", "SSA (SubStation Alpha subtitles)", {}},
        {"ass", "ASS (Advanced SubStation Alpha subtitles)", {}},
        {"smi", "SAMI (Microsoft Synchronized Accessible Media Interchange 1.0)", {}},
        {"txt", "Text file", {}, false}}},
      {"Image-based subtitles",
       {K::etSubtitle},
       {{"idx", "IDX (VobSub index file)", {}},
        {"sub", "SUB (VobSub subtitles)", {}},
        {"sup", "SUP (Blu-ray PGS subtitles)", {}}}},
      {"Text file", {K::etText}, {{"txt", "Text file", {}, false}}},
      {"Playlist files",
       {K::etPlaylist},
       {{"QmpPlaylist", "QMPPLAYLIST (QMP playlist file)", {}},
        {"m3u", "M3U (MP3 URL playlist)", {}},
        {"wpl", "WPL (Windows media playlist)", {}},
        {"wlmp", "WLMP (Windows Live Movie Maker project)", {}},
        {"pls", "PLS (Shoutcast playlist)", {}},
        {"asx", "ASX (Advanced Stream Redirector playlist)", {}}}},
      {"Still Image files",
       {K::etImage},
       {{"jpg", "JPG (JPEG image)", {}},
        {"jpeg", "JPEG (JPEG image)", {}},
        {"png", "PNG (Portable Network Graphics)", {}},
        {"bmp", "BMP (Windows bitmap)", {}},
        {"gif", "GIF (Graphics Interchange Format)", {}},
        {"tiff", "TIFF (Tagged Image File Format)", {}},
        {"tif", "TIF (Tagged Image File Format)", {}},
        {"pcx", "PCX (PC Paintbrush image)", {}},
        {"cr2", "CR2 (Canon raw image)", {}}}},
      {"Chapter file",
       {K::etChapter},
       {{"chpt", "CHPT (Chapter definition file)", {}}, {"txt", "TXT (Chapter definition file)", {}}}},
  };
}

}  // namespace

void fill_extension_filter(TExtensionFilter& filter) {
  filter.SetAllFilesString(translate("All supported files"));
  filter.SetAnyFilesString(translate("Any file"));
  for (const TRegGroup& g : system_extension_table()) {
    TExtensiongroup* group = filter.RegisterExtensiongroup(translate(g.name), nullptr);
    for (const TRegEntry& e : g.entries)
      filter.RegisterExtension(e.ext, e.translate_description ? translate(e.description) : std::string(e.description),
                               e.kinds.empty() ? g.kinds : e.kinds, group, false);
  }
}

TExtensionFilter& get_extension_filter() {
  static TExtensionFilter* const instance = [] {
    static TExtensionFilter filter;
    fill_extension_filter(filter);
    return &filter;
  }();
  return *instance;
}

}  // namespace qel
