#include "bd/ds_vsc_dvd_controller.h"

#include <algorithm>

#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"
#include "core/utils_text.h"
#include "core/various_utils.h"
#include "os/iostream_classes.h"
#include "os/path_utils.h"

namespace qel {

QEL_CLASS_PROPS(TVscDvdVtst) {
  return {QEL_P(Angle), QEL_P(BigIndex), QEL_P(LittleIndex), QEL_P(PgcCategory), QEL_P(PhysicalSourcePath),
          QEL_P(RootPath)};
}
QEL_CLASS_PROPS(TVscDvdVtstsCollection) { return {}; }
QEL_CLASS_PROPS(TDvdVsController) { return {QEL_P(IsIso), QEL_P(SourcePath)}; }

using enum EHDCheckState;

namespace {

const char* bool_text(bool value) { return value ? "True" : "False"; }

const char* angle_position_text(EPGCPlaybackInformationCellType type) {
  switch (type) {
    case EPGCPlaybackInformationCellType::cell_type_normal: return "none";
    case EPGCPlaybackInformationCellType::cell_type_first_of_angle_block: return "first";
    case EPGCPlaybackInformationCellType::cell_type_middle_of_angle_block: return "middle";
    case EPGCPlaybackInformationCellType::cell_type_last_of_angle_bloc: return "last";
  }
  return "";
}

void log_line(const TLoggerKeys& keys, std::string_view text) {
  if (!keys.empty()) multi_logger().Log(keys, text);
}

// Whether ifo holds a usable file of the wanted kind after load ran. A damaged
// file raises while it is parsed; that is the same as an invalid one here.
template <class Load>
bool load_ifo(TIFO& ifo, EIfoType kind, Load&& load) {
  try {
    if (!load()) return false;
  } catch (const Exception&) {
    return false;
  }
  return ifo.header().ifo_type == kind && ifo.IsValid();
}

// An IFO file of the folder source; falls back to its backup copy.
bool load_ifo_file(TIFO& ifo, EIfoType kind, const std::string& path) {
  return load_ifo(ifo, kind, [&] { return ifo.LoadFromFile(path); });
}

// An IFO file inside an image.
bool load_ifo_entry(TIFO& ifo, EIfoType kind, const TFileEntry& entry) {
  return load_ifo(ifo, kind, [&] {
    const std::unique_ptr<TStream> stream = entry.GetMediaReadStream();
    return stream != nullptr && ifo.LoadFromStream(*stream);
  });
}

}  // namespace

std::shared_ptr<TImageTree> dvd_read_image_tree(const std::string& image_path) {
  auto tree = std::make_shared<TImageTree>();
  std::unique_ptr<TQelFileStream> file = TQelFileStream::CreateToRead(image_path);
  if (!file || !file->opened()) return tree;
  tree->FileAccessPrefix = "iso<" + image_path + ">";
  try {
    tree->IntfReadFileSystem(std::make_shared<TQelIStream>(std::unique_ptr<TStream>(std::move(file))), 0);
  } catch (const Exception&) {
    // A damaged image gives what could be read, as a failed read does.
  }
  return tree;
}

// --- playlists --------------------------------------------------------------------

TVscDvdVtst::TVscDvdVtst(THDProjectOwnedCollection& collection) : THDProjectCollectionItem(collection) {}

TVscDvdVtst::TVscDvdVtst() = default;

std::unique_ptr<TVscDvdVtst> TVscDvdVtst::CreateVtstForDemuxer(const TVscDvdVtst& playlist,
                                                               bool isFreeStructureOnDMuxerClose,
                                                               EHDCheckState iOutputCheckState) {
  auto copy = std::make_unique<TVscDvdVtst>();
  playlist.AssignTo(*copy);
  copy->FIsIso = playlist.IsIso();
  if (copy->FIsIso) {
    copy->FProjectSourcePath = playlist.ProjectSourcePath();
    copy->FLocalImageTree = dvd_read_image_tree(copy->FProjectSourcePath);
  }
  copy->FreeOnDemuxerClose = isFreeStructureOnDMuxerClose;
  if (iOutputCheckState == hdcsYes || iOutputCheckState == hdcsNo) {
    copy->Enabled = iOutputCheckState;
    copy->VideoStream.Enabled = iOutputCheckState;
    for (int i = 0; i < copy->AudioStreams.Count(); ++i) copy->AudioStreams.Items(i)->Enabled = iOutputCheckState;
    for (int i = 0; i < copy->PGStreams.Count(); ++i) copy->PGStreams.Items(i)->Enabled = iOutputCheckState;
  }
  copy->FDemuxerPath = playlist.DemuxerPath();
  return copy;
}

void TVscDvdVtst::AssignTo(TCollectionItem& target) const {
  auto* dest = dynamic_cast<TVscDvdVtst*>(&target);
  if (dest == nullptr) raise_assign_error(*this, target);
  if (dest == this) return;
  dest->Angle = Angle;
  dest->BigIndex = BigIndex;
  dest->FDemuxerPath = FDemuxerPath;
  dest->Enabled = Enabled;
  dest->ExpectedDuration = ExpectedDuration;
  dest->LittleIndex = LittleIndex;
  dest->FLocalErrorStatus = FLocalErrorStatus;
  dest->PgcCategory = PgcCategory;
  dest->Fps = Fps;
  dest->FIsIso = IsIso();
  dest->FreeOnDemuxerClose = FreeOnDemuxerClose;
  dest->PhysicalSourcePath = PhysicalSourcePath;
  dest->FProjectSourcePath = FProjectSourcePath;
  dest->RootPath = RootPath;
  dest->strDuration = strDuration;
  dest->Expanded = Expanded;
  dest->Focused = Focused;
  dest->Selected = Selected;
  VideoStream.AssignTo(dest->VideoStream);
  AudioStreams.AssignTo(dest->AudioStreams);
  PGStreams.AssignTo(dest->PGStreams);
  Cells.AssignTo(dest->Cells);
  ChaptersOverview.AssignTo(dest->ChaptersOverview);
}

TDvdVsController* TVscDvdVtst::Project() const { return dynamic_cast<TDvdVsController*>(CollectionOwner()); }

std::string TVscDvdVtst::Id() const { return Format("[Id:%2d,%2d]", {BigIndex, LittleIndex}); }

bool TVscDvdVtst::IsIso() const {
  const TDvdVsController* project = Project();
  return project != nullptr ? project->IsIso : FIsIso;
}

EHdError TVscDvdVtst::LocalErrorStatus() const {
  const TDvdVsController* project = Project();
  return project != nullptr ? project->ErrorStatus : FLocalErrorStatus;
}

std::string TVscDvdVtst::ProjectSourcePath() const {
  const TDvdVsController* project = Project();
  return project != nullptr ? project->SourcePath : FProjectSourcePath;
}

TImageTree* TVscDvdVtst::LocalImageTree() const {
  if (FLocalImageTree) return FLocalImageTree.get();
  const TDvdVsController* project = Project();
  return project != nullptr ? project->ImageTree.get() : nullptr;
}

std::string TVscDvdVtst::DemuxerPath() const {
  if (!IsIso()) return PhysicalSourcePath;
  if (FLocalImageTree) return FDemuxerPath;
  return ProjectSourcePath();
}

int64_t TVscDvdVtst::Duration() const {
  int64_t frames = 0;
  for (int i = 0; i < Cells.Count(); ++i) frames += Cells.Items(i)->FullPlaybackTime();
  return frames;
}

float TVscDvdVtst::DurationInSeconds() const { return static_cast<float>(dvd_frames_to_seconds(Duration(), Fps)); }

std::string TVscDvdVtst::DurationInString() const { return seconds_to_text(DurationInSeconds(), "h:nn:ss"); }

float TVscDvdVtst::ExpectedDurationInSeconds() const {
  return static_cast<float>(dvd_frames_to_seconds(ExpectedDuration, Fps));
}

std::string TVscDvdVtst::ExpectedDurationInString() const {
  return seconds_to_text(ExpectedDurationInSeconds(), "h:nn:ss");
}

int64_t TVscDvdVtst::FileSize() const {
  int64_t sectors = 0;
  for (int i = 0; i < Cells.Count(); ++i) sectors += Cells.Items(i)->Size();
  return sectors;
}

void TVscDvdVtst::ConsolidateAudioStreams(const TLoggerKeys& keys, bool& changed) {
  changed = false;
  int i = 0;
  while (i < AudioStreams.Count()) {
    if (AudioStreams.Items(i)->OccurenceCount != 0) {
      ++i;
      continue;
    }
    if (!changed && !keys.empty()) {
      log_line(keys, "AudioStreams before consolidation");
      AudioStreams.LogStreams(keys, true);
      log_line(keys, "");
    }
    AudioStreams.Delete(i);
    changed = true;
  }
  if (changed && !keys.empty()) {
    log_line(keys, "AudioStreams after consolidation");
    AudioStreams.LogStreams(keys, true);
    log_line(keys, std::string(38, '_'));
  }
}

void TVscDvdVtst::RemoveCell(int cell_index) {
  const int32_t cell_number = Cells.Items(cell_index)->CellNumber;
  for (int i = ChaptersOverview.Count() - 1; i >= 0; --i)
    if (ChaptersOverview.Items(i)->CellNumber == cell_number) ChaptersOverview.Delete(i);
  Cells.Delete(cell_index);
}

void TVscDvdVtst::SetMuxMetaData(std::vector<std::string>& meta_data) const {
  meta_data.clear();
  for (int i = 0; i < Cells.Count(); ++i) meta_data.push_back(Cells.Items(i)->MuxMetaData());
}

void TVscDvdVtst::LogPlaylist(const TLoggerKeys& keys, bool full_detail) const {
  if (keys.empty()) return;
  log_line(keys, "Global data______");
  log_line(keys, Format("Source: %s; %s", {PhysicalSourcePath, Id()}));
  log_line(keys, Format("Entry PGC? %s", {bool_text(EntryPgc())}));
  log_line(keys, Format("Title number: %d", {TitleNumber()}));
  log_line(keys, Format("Size: %d", {FileSize()}));
  log_line(keys, Format("FPS: %d/%d", {Fps.numerator, Fps.denominator}));
  log_line(keys, Format("Read     playlist duration: %d(%f, %s)",
                        {Duration(), static_cast<double>(DurationInSeconds()), DurationInString()}));
  log_line(keys, Format("Expected playlist duration: %d(%f, %s)",
                        {ExpectedDuration, static_cast<double>(ExpectedDurationInSeconds()), ExpectedDurationInString()}));
  log_line(keys, "");
  log_line(keys, "Streams______");
  VideoStream.LogStream(keys);
  AudioStreams.LogStreams(keys, !full_detail);
  PGStreams.LogStreams(keys, !full_detail);
  log_line(keys, "");
  log_line(keys, Format("Cells______: %d -> %s", {Cells.Count(), Cells.ToString()}));
  if (full_detail) {
    for (int i = 0; i < Cells.Count(); ++i) {
      const TVscDvdCell& cell = *Cells.Items(i);
      log_line(keys, Format("Cell %d: %s", {i, cell.MuxMetaData()}));
      log_line(keys, Format("Flags - SeamlessAngleChange: %s; StcDiscontinuity: %s; InterleavedAllocation: %s; "
                            "SeamlessPlaybackJoint: %s; AnglePosition: %s;",
                            {bool_text(cell.SeamlessAngleChange), bool_text(cell.StcDiscontinuity),
                             bool_text(cell.InterleavedAllocation), bool_text(cell.SeamlessPlaybackJoint),
                             angle_position_text(cell.CellAngleType)}));
    }
  }
  log_line(keys, "");
  log_line(keys, Format("Chapters______: %d", {ChaptersOverview.Count()}));
  if (full_detail) ChaptersOverview.LogChapters(keys);
  log_line(keys, std::string(59, '_'));
  log_line(keys, "");
  log_line(keys, "");
}

void TVscDvdVtstsCollection::AssignTo(TVscDvdVtstsCollection& dest) const {
  if (&dest == this) return;
  dest.Clear();
  for (int i = 0; i < Count(); ++i) Items(i)->AssignTo(*dest.Add());
}

// --- controller -------------------------------------------------------------------

TDvdVsController::TDvdVsController() = default;

TDvdVsController::TDvdVsController(const std::string& source_path) {
  ErrorStatus = LoadFromFile(source_path) > 0 ? EHdError::hdOK : EHdError::hdUnknownError;
}

int TDvdVsController::LoadFromFile(const std::string& source_path) {
  SourcePath = source_path;
  Playlists.Clear();
  ImageTree.reset();
  std::vector<std::string> listed;
  const auto list_once = [&listed](const std::string& name) {
    if (std::find(listed.begin(), listed.end(), name) == listed.end()) listed.push_back(name);
  };
  int loaded = 0;

  if (ansi_compare_text(path_extract_ext(source_path), ".ISO") != 0) {
    IsIso = false;
    const std::string folder = path_extract_dir(source_path, true);
    // A VIDEO_TS folder copied from a disc may carry any letter case.
    const auto find = [&folder](const std::string& name) { return path_find_case_insensitive(folder, name); };
    TIFO vmg;
    if (load_ifo_file(vmg, EIfoType::ifotype_vmg, source_path)) {
      for (const TVMGTitle& title : vmg.VMG_PTT_SRPT()) {
        const int nn = title.video_title_set_number;
        if (nn < 1 || nn > kDvdMaxTitleSets) continue;
        std::string path = find(dvd_ifo_file_name(nn));
        if (path.empty()) path = find(dvd_bup_file_name(nn));
        if (!path.empty()) list_once(path);
      }
    } else {
      for (int nn = 1; nn <= kDvdMaxTitleSets; ++nn)
        if (std::string path = find(dvd_ifo_file_name(nn)); !path.empty()) list_once(path);
    }
    for (const std::string& path : listed) {
      TIFO ifo;
      if (!load_ifo_file(ifo, EIfoType::ifotype_vts, path)) continue;
      add_title_set(ifo, path);
      ++loaded;
    }
    return loaded;
  }

  IsIso = true;
  ImageTree = dvd_read_image_tree(source_path);
  const TFileEntry* vmg_entry = ImageTree->FindAnyFileEntry("VIDEO_TS.IFO");
  const TDirEntry* folder = vmg_entry != nullptr ? vmg_entry->ParentDir() : nullptr;
  if (folder == nullptr) return -1;
  TIFO vmg;
  if (load_ifo_entry(vmg, EIfoType::ifotype_vmg, *vmg_entry)) {
    for (const TVMGTitle& title : vmg.VMG_PTT_SRPT()) {
      const int nn = title.video_title_set_number;
      if (nn < 1 || nn > kDvdMaxTitleSets) continue;
      const std::string name = dvd_ifo_file_name(nn);
      if (folder->FindAnyFileEntry(name, true) != nullptr) list_once(name);
    }
  }
  for (const std::string& name : listed) {
    const TFileEntry* entry = folder->FindAnyFileEntry(name, true);
    TIFO ifo;
    if (entry == nullptr || !load_ifo_entry(ifo, EIfoType::ifotype_vts, *entry)) continue;
    add_title_set(ifo, name);
    ++loaded;
  }
  return loaded;
}

void TDvdVsController::add_title_set(TIFO& ifo, const std::string& listed_name) {
  int title_set = 0;
  dvd_parse_ifo_file_name(listed_name, title_set);
  TIFoAttributes& attributes = ifo.title_attributes();
  const TPGCList& chains = ifo.title_program_chain();
  for (int j = 0; j < chains.Count(); ++j) {
    const TPGC& pgc = chains[j];
    TVscDvdVtst& playlist = *Playlists.Add();
    playlist.RootPath = SourcePath;
    playlist.BigIndex = title_set;
    playlist.LittleIndex = j + 1;
    playlist.Angle = 255;
    playlist.PhysicalSourcePath = listed_name;
    const TDVDTime& time = pgc.header.playback_time;
    playlist.Fps = dvd_time_is_25_family(time) ? TVscDvdFps{1, 25} : TVscDvdFps{1001, 30000};
    playlist.ExpectedDuration = dvd_time_to_frames(time);
    playlist.PgcCategory = pgc.Category();
    playlist.VideoStream.AssignFromAttributes(attributes);

    for (int k = 0; k < 8; ++k) {
      const TPGCAudioStreamControlEntry& control = pgc.header.audio_stream_control[k];
      if (!control.stream_available) continue;
      TVscDvdAudioStream& audio = *playlist.AudioStreams.Add();
      audio.attribs = *attributes.AudioAttributesPtr(k);
      audio.Language = audio.attribs.audio_language_code();
      audio.AudioStreamControl = control.Value();
      // The stream number, not the entry's position, names the packets: an
      // authoring tool that numbers each coding type from 0 puts the first
      // LPCM stream after an AC-3 one at 0xA0.
      audio.PID = dvd_audio_stream_pid(audio.attribs.audio_coding_mode(), control.stream_number);
    }

    const auto display = playlist.VideoStream.AspectRatio == 0 ? EPgFor::pgf43 : EPgFor::pgfWide;
    for (int k = 0; k < 32; ++k) {
      const TPGCSubpictureStreamControlEntry& control = pgc.header.subtitle_stream_control[k];
      if (!control.stream_available) continue;
      TVscDvdPgStream& pg = *playlist.PGStreams.Add();
      pg.ForThirdsStream = control.stream_number_for_narrow;
      pg.WideStream = control.stream_number_for_wide;
      pg.LetterBoxStream = control.stream_number_for_letterbox;
      pg.PanScanStream = control.stream_number_for_pan_scan;
      pg.Language = attributes.SubTAttributesPtr(k)->subpicture_language_code();
      pg.ModelStreamIndex = static_cast<uint8_t>(k);
      pg.PID = static_cast<uint16_t>(0x20 + pg.GetStreamUsed(static_cast<uint8_t>(display)));
    }

    for (int c = 0; c < pgc.NumberOfCells(); ++c) playlist.Cells.Add()->AssignFromEntry(pgc.GetCell(c), c + 1);
    for (int p = 0; p < pgc.NumberOfPrograms(); ++p)
      playlist.ChaptersOverview.Add(p + 1, pgc.programs()[static_cast<size_t>(p)].entry_cell_number);
  }
}

void TDvdVsController::AssignTo(TObject& target) const {
  auto* dest = dynamic_cast<TDvdVsController*>(&target);
  if (dest == nullptr) raise_assign_error(*this, target);
  if (dest == this) return;
  Playlists.AssignTo(dest->Playlists);
  dest->SourcePath = SourcePath;
  dest->IsIso = IsIso;
  dest->ErrorStatus = ErrorStatus;
}

}  // namespace qel
