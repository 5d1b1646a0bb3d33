// Fix-ups of the disc-image tree: the DVD-Video IFO repair and layer-break
// proposal that run inside a build, the Blu-ray long names of 8.3-named
// files, and the extents of stereoscopic interleaved (SSIF) files.
#include <algorithm>
#include <cstdio>

#include "core/rtl_exceptions.h"
#include "core/utils_text.h"
#include "dvd/dvdvideo_ifo.h"
#include "dvd/fileSystem_Udf.h"
#include "os/os_utils.h"
#include "os/path_types.h"
#include "os/path_utils.h"
#include "platform/file_system.h"

namespace qel {

namespace {

std::string two_digits(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

// A file removed when its last holder lets it go.
std::shared_ptr<const std::string> shared_file(const std::string& path) {
  return std::shared_ptr<const std::string>(new std::string(path), [](const std::string* p) {
    fs_remove_file(*p);
    delete p;
  });
}

// Writes bytes to a new file; false when the name exists or the write fails.
bool write_new_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = fs_create_exclusive(path);
  if (fd < 0) return false;
  const bool written = fs_write(fd, bytes.data(), int64_t(bytes.size())) == int64_t(bytes.size());
  fs_close(fd);
  if (!written) fs_remove_file(path);
  return written;
}

std::string time_text(int64_t ticks_90k) {
  const int64_t seconds = std::max<int64_t>(ticks_90k, 0) / 90000;
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

}  // namespace

void TImageTree::SetProposedLayerBreakSector(int32_t value) {
  if (value < 0) {
    Log(LK_WARNING, "Proposed Layer break sector is outside the bounds: %d - Value ignored", {value});
    return;
  }
  FProposedLayerBreakSector = value;
}

void TImageTree::ProposeLayerBreakAt(int32_t sector) {
  LayerBreakGap = 0;
  SetProposedLayerBreakSector(sector);
  if (FProposedLayerBreakSector > 0) {
    LayerBreakGap = (16 - FProposedLayerBreakSector % 16) % 16;
    FProposedLayerBreakSector += LayerBreakGap;
  }
}

std::string TImageTree::RebuiltIfoPath(int n) {
  // A folder of our own (mode 0700): in a shared folder another user could
  // plant a file or link under the name before we write it.
  if (FRebuiltIfoFolder.empty()) {
    FRebuiltIfoFolder = fs_make_private_dir(get_known_location(Tknown_folder::KF_TEMP), "qel-rebuilt_ifos-");
    if (FRebuiltIfoFolder.empty()) throw EFOpenError("Cannot create the folder of rebuilt IFO files");
  }
  return path_combine(FRebuiltIfoFolder, Format("%.8X_VTS_%d.IFO", {current_process_id(), n}));
}

bool TImageTree::repair_dvd_video() {
  TDirEntry* folder = rootdir().FindAnyDirEntry("VIDEO_TS", false);
  if (folder == nullptr) return true;
  TFileEntry* vmg = folder->FindAnyFileEntry("VIDEO_TS.IFO", false);
  if (vmg == nullptr) vmg = folder->FindAnyFileEntry("VIDEO_TS.BUP", false);
  if (vmg == nullptr) return true;
  FVideoDVDFixer = std::make_unique<TDVDVideoIfoSet>();
  FVideoDVDFixer->SetPath(path_extract_dir(vmg->OriginalFilePath()));
  FVideoDVDFixer->LoadDVD();
  if (FixDVDStructures && FVideoDVDFixer->broken()) {
    Log(LK_ERROR, "The DVD structure is invalid or too damaged to be repaired.");
    return false;
  }
  for (int n = 1; n <= FVideoDVDFixer->titleset_count() && n < TDVDVideoIfoSet::kSlots; ++n) {
    TIFO* ifo = FVideoDVDFixer->IFO(n);
    if (ifo == nullptr || ifo->infos().Problems.empty()) continue;
    Log(LK_WARNING, "%s has been modified to keep DVD VIDEO compatibility", {ifo->FileName()});
    if (!ifo->repair()) continue;  // neither the IFO nor the BUP can be read: nothing to write
    TMemoryStream bytes;
    ifo->SaveToStream(bytes);
    const std::string path = RebuiltIfoPath(n);
    fs_remove_file(path);  // left by an earlier build of this tree, in our own folder
    if (!write_new_file(path, bytes.Bytes()))
      throw EFOpenError(Format("Cannot create file \"%s\"", {path}));
    // The IFO and the BUP entry share the file; it goes with the last of them.
    const std::shared_ptr<const std::string> file = shared_file(path);
    for (const char* ext : {".IFO", ".BUP"}) {
      const std::string name = "VTS_" + two_digits(n) + "_0" + ext;
      const int index = folder->FindSubFileIndex(name);
      TFileEntry* entry = nullptr;
      if (index >= 0) {
        entry = folder->FileList()[size_t(index)].get();
        if (!entry->ChangeSourceFile(path, false)) continue;
      } else {
        entry = folder->AddSourceFile(path, name);
        Log(LK_WARNING, "regenerating missing file: %s", {name});
      }
      entry->ShareSourceFile(file);
    }
  }
  return true;
}

void TImageTree::propose_layer_break(uint32_t first_free_sector) {
  LayerBreakGap = 0;
  if (!FVideoDVDFixer || DiscSize < 2300000 || DiscSize > 4500000) return;
  if (int64_t(2086912 - int64_t(first_free_sector)) * 2048 >= ScannedFilestotalSize()) return;
  // Place the files on trial to learn where VIDEO_TS.IFO starts.
  CacheSize = 0;
  uint32_t lba = first_free_sector;
  TFileEntryList files;
  rootdir().PopulateFileList(files);
  for (TFileEntry* f : files) {
    f->PlaceAt(lba);
    lba += uint32_t(f->AllocationSize());
  }
  const TDirEntry* folder = rootdir().FindAnyDirEntry("VIDEO_TS", false);
  const TFileEntry* vmg = folder != nullptr ? folder->FindAnyFileEntry("VIDEO_TS.IFO", false) : nullptr;
  VideoDVDStartSector = vmg != nullptr ? int32_t(vmg->MediaStartLba()) : 0;
  FVideoDVDFixer->set_video_ts_start(uint32_t(VideoDVDStartSector));
  std::vector<TLayerBreakEntry> entries;
  if (!FVideoDVDFixer->GetLayerBreakCandidate(entries, uint32_t(DiscSize - 256)) || entries.empty()) return;
  const TLayerBreakEntry& best = entries.front();
  ProposeLayerBreakAt(best.sector_index);
  Log(LK_INFO,
      best.cell_boundary
          ? "Layer break is proposed in cell boundary at Titleset #%d, PGC #%d, Cell #%d, vobu #%d, sector #%d, at time %s"
          : "Layer break is proposed at Titleset #%d, PGC #%d, Cell #%d, vobu #%d, sector #%d, at time %s",
      {best.Ts_Number, best.PGC_Number, best.Cell_number, best.vobu_index, FProposedLayerBreakSector,
       time_text(best.playback_time)});
}

int TImageTree::fix_bdmv_file_names() {
  int count = 0;
  TDirEntry* bdmv = rootdir().FindAnyDirEntry("BDMV", false);
  if (bdmv == nullptr) {
    bdmv = rootdir().FindAnyDirEntry("BDM", false);
    if (bdmv == nullptr) return 0;
    bdmv->SetJolietName("BDMV");
    ++count;
  }
  for (auto [old_name, new_name] : {std::pair<const char*, const char*>{"INDEX.BDM", "index.bdmv"},
                                    {"MOVIEOBJ.BDM", "MovieObject.bdmv"}}) {
    const int i = bdmv->FindSubFileIndex(old_name);
    if (i < 0) continue;
    bdmv->FileList()[size_t(i)]->SetJolietName(new_name);
    ++count;
  }
  struct Rename {
    const char* folder;
    const char* old_ext;
    const char* new_ext;
  };
  for (const Rename& r : {Rename{"CLIPINF", ".CPI", ".clpi"}, Rename{"PLAYLIST", ".MPL", ".mpls"},
                          Rename{"STREAM", ".MTS", ".m2ts"}}) {
    TDirEntry* sub = bdmv->FindAnyDirEntry(r.folder, false);
    if (sub == nullptr) continue;
    for (const auto& f : sub->FileList()) {
      const std::string& name = f->JolietName();
      const std::string ext = path_extract_ext(name);
      if (ext != r.old_ext) continue;
      f->SetJolietName(name.substr(0, name.size() - ext.size()) + r.new_ext);
      ++count;
    }
  }
  return count;
}

int TImageTree::fix_ssif() {
  int count = 0;
  const TUDF_Revision rev = PrecedentSessionVolume.Udf.Revision;
  if (rev == UDF_201 || rev == UDF_250 || rev == UDF_260) {
    TDirEntry* stream = FindMediaPath("BDMV/STREAM");
    TDirEntry* ssif = FindMediaPath("BDMV/STREAM/SSIF");
    if (stream != nullptr && ssif != nullptr) {
      for (const auto& f : ssif->FileList()) {
        const int i = stream->FindSubFileIndex(path_change_ext(f->JolietName(), ".m2ts"));
        if (i < 0) continue;
        const TFileEntry& ts = *stream->FileList()[size_t(i)];
        // Its own extents and those of the transport stream not already among them.
        TFragment_Array merged = f->Fragments();
        const TFragment_Array others = fragments_subtract(ts.Fragments(), merged);
        merged.insert(merged.end(), others.begin(), others.end());
        std::sort(merged.begin(), merged.end(),
                  [](const Tfile_fragment& a, const Tfile_fragment& b) { return a.LBA < b.LBA; });
        int64_t size = 0;
        for (const Tfile_fragment& fragment : merged) size += fragment.Len;
        f->add_totals(-1);
        f->FFragments = std::move(merged);
        f->FSize = size;
        f->add_totals(+1);
        ++count;
      }
    }
  }
  FVideoDVDFixer.reset();
  return count;
}

}  // namespace qel
