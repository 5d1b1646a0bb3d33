#include "bd/ds_vsc_dvd_cells.h"

#include <cmath>

#include "bd/ds_vsc_dvd_controller.h"
#include "core/rtl_format.h"
#include "core/various_utils.h"

namespace qel {

QEL_CLASS_PROPS(TVscDvdCell) {
  return {QEL_P(BlockType),
          QEL_P(CellId),
          QEL_P(CommandNumber),
          QEL_P(StillTime),
          QEL_P(CellNumber),
          QEL_P(EndTime),
          QEL_P(EntryVobuSector),
          QEL_P(FirstIlvuEnd),
          QEL_P(LastVobuStart),
          QEL_P(LastVobuEnd),
          QEL_P(PlayBackTime),
          QEL_P(Restricted),
          QEL_P(VobId),
          QEL_P(CellAngleType),
          QEL_P(InterleavedAllocation),
          QEL_P(SeamlessAngleChange),
          QEL_P(SeamlessPlaybackJoint),
          QEL_P(StcDiscontinuity)};
}
QEL_CLASS_PROPS(TVscDvdChapter) { return {QEL_P(ProgramNumber), QEL_P(CellNumber)}; }
QEL_CLASS_PROPS(TVscDvdCellsCollection) { return {}; }
QEL_CLASS_PROPS(TVscDvdChaptersOverview) { return {}; }

namespace {

// A property value as the muxer's metadata writes it: ordinals (integers,
// enumerations, Booleans, sets) as decimal numbers, floating values by the
// float text, strings as they are.
std::string metadata_value_text(const TValue& value) {
  const TTypeInfo& type = *value.type();
  switch (value.kind()) {
    case tkInteger:
    case tkInt64:
    case tkEnumeration:
    case tkSet:
    case tkChar:
      return std::to_string(read_ordinal(type, value.data()));
    case tkFloat:
      return FloatToStr(read_float(type, value.data()));
    case tkUString:
    case tkLString:
    case tkWString:
      return value.as<std::string>();
    default:
      return {};
  }
}

}  // namespace

int64_t dvd_still_frames(uint8_t still_seconds, const TVscDvdFps& fps) {
  if (fps.numerator == 0) return 0;
  // nearbyint rounds half to even in the default rounding mode.
  return static_cast<int64_t>(
      std::nearbyint(static_cast<double>(still_seconds) * fps.denominator / static_cast<double>(fps.numerator)));
}

double dvd_frames_to_seconds(int64_t frames, const TVscDvdFps& fps) {
  if (fps.denominator == 0) return 0;
  return static_cast<double>(frames) * fps.numerator / static_cast<double>(fps.denominator);
}

// --- cells ------------------------------------------------------------------------

TVscDvdCell::TVscDvdCell(THDProjectOwnedCollection& collection) : THDProjectCollectionItem(collection) {}

void TVscDvdCell::AssignFromEntry(const TPGCCellInformationEntry& entry, int32_t cell_number) {
  CellNumber = cell_number;
  BlockType = static_cast<uint8_t>(entry.block_type);
  CellId = entry.cell_id;
  CellAngleType = entry.cell_type;
  InterleavedAllocation = entry.interleaved;
  SeamlessAngleChange = entry.seamless_angle_linked_in_dsi;
  SeamlessPlaybackJoint = entry.seamless_playback_linked_in_pci;
  StcDiscontinuity = entry.scr_discontinuity;
  CommandNumber = entry.command_number;
  EntryVobuSector = static_cast<int32_t>(entry.first_vobu_start_sector);
  FirstIlvuEnd = static_cast<int32_t>(entry.first_ilvu_end_sector);
  LastVobuEnd = static_cast<int32_t>(entry.last_vobu_end_sector);
  LastVobuStart = static_cast<int32_t>(entry.last_vobu_start_sector);
  PlayBackTime = static_cast<int32_t>(dvd_time_to_frames(entry.playback_time));
  Restricted = entry.restricted;
  StillTime = entry.still_time;
  VobId = entry.vob_id;
}

void TVscDvdCell::AssignTo(TCollectionItem& target) const {
  auto* cell = dynamic_cast<TVscDvdCell*>(&target);
  if (cell == nullptr) raise_assign_error(*this, target);
  cell->BlockType = BlockType;
  cell->CellId = CellId;
  cell->CommandNumber = CommandNumber;
  cell->StillTime = StillTime;
  cell->CellNumber = CellNumber;
  cell->EndTime = EndTime;
  cell->EntryVobuSector = EntryVobuSector;
  cell->FirstIlvuEnd = FirstIlvuEnd;
  cell->LastVobuStart = LastVobuStart;
  cell->LastVobuEnd = LastVobuEnd;
  cell->PlayBackTime = PlayBackTime;
  cell->Restricted = Restricted;
  cell->VobId = VobId;
  cell->CellAngleType = CellAngleType;
  cell->InterleavedAllocation = InterleavedAllocation;
  cell->SeamlessAngleChange = SeamlessAngleChange;
  cell->SeamlessPlaybackJoint = SeamlessPlaybackJoint;
  cell->StcDiscontinuity = StcDiscontinuity;
}

TVscDvdVtst* TVscDvdCell::Playlist() const { return dynamic_cast<TVscDvdVtst*>(CollectionOwner()); }

int64_t TVscDvdCell::FullPlaybackTime() const {
  const TVscDvdVtst* playlist = Playlist();
  return PlayBackTime + dvd_still_frames(StillTime, playlist != nullptr ? playlist->Fps : TVscDvdFps{});
}

std::string TVscDvdCell::MuxMetaData() const {
  std::string text;
  for (const TPropInfo& prop : ClassInfo()->props()) {
    if (!text.empty()) text += ", ";
    text += prop.name + "=" + metadata_value_text(prop.read(*this));
  }
  return text;
}

// --- chapters ---------------------------------------------------------------------

TVscDvdChapter::TVscDvdChapter(THDProjectOwnedCollection& collection) : THDProjectCollectionItem(collection) {}

void TVscDvdChapter::AssignTo(TCollectionItem& target) const {
  auto* chapter = dynamic_cast<TVscDvdChapter*>(&target);
  if (chapter == nullptr) raise_assign_error(*this, target);
  chapter->CellNumber = CellNumber;
  chapter->ProgramNumber = ProgramNumber;
}

TVscDvdVtst* TVscDvdChapter::Playlist() const { return dynamic_cast<TVscDvdVtst*>(CollectionOwner()); }

TVscDvdCell* TVscDvdChapter::Cell() const {
  const TVscDvdVtst* playlist = Playlist();
  if (playlist == nullptr) return nullptr;
  for (int i = 0; i < playlist->Cells.Count(); ++i)
    if (playlist->Cells.Items(i)->CellNumber == CellNumber) return playlist->Cells.Items(i);
  return nullptr;
}

int64_t TVscDvdChapter::MarkTime() const {
  const TVscDvdVtst* playlist = Playlist();
  if (playlist == nullptr) return 0;
  int64_t frames = 0;
  for (int i = 0; i < playlist->Cells.Count(); ++i) {
    const TVscDvdCell* cell = playlist->Cells.Items(i);
    if (cell->CellNumber >= CellNumber) break;
    frames += cell->FullPlaybackTime();
  }
  return frames;
}

double TVscDvdChapter::MarkTimeAsSeconds() const {
  const TVscDvdVtst* playlist = Playlist();
  return dvd_frames_to_seconds(MarkTime(), playlist != nullptr ? playlist->Fps : TVscDvdFps{});
}

std::string TVscDvdChapter::MarkAsStrTime() const { return seconds_to_text(MarkTimeAsSeconds(), "h:nn:ss"); }

std::string TVscDvdChapter::ToString() const {
  return Format("Program number: %d; Cell number: %d; MarkTimeAsSeconds: %s",
                {ProgramNumber, CellNumber, MarkAsStrTime()});
}

// --- collections ------------------------------------------------------------------

TVscDvdCell* TVscDvdCellsCollection::Add(const TVscDvdCell& source) {
  TVscDvdCell* cell = Add();
  source.AssignTo(*cell);
  return cell;
}

void TVscDvdCellsCollection::AssignTo(TVscDvdCellsCollection& dest) const {
  if (&dest == this) return;
  dest.Clear();
  for (int i = 0; i < Count(); ++i) dest.Add(*Items(i));
}

std::string TVscDvdCellsCollection::ToString() const {
  std::string text = Format("[Cell count %2d - V,C", {Count()});
  for (int i = 0; i < Count(); ++i) text += Format("[%d,%d]", {Items(i)->VobId, Items(i)->CellId});
  return text + "]";
}

TVscDvdChapter* TVscDvdChaptersOverview::Add(int32_t program_number, int32_t cell_number) {
  TVscDvdChapter* chapter = Add();
  chapter->ProgramNumber = program_number;
  chapter->CellNumber = cell_number;
  return chapter;
}

void TVscDvdChaptersOverview::AssignTo(TVscDvdChaptersOverview& dest) const {
  if (&dest == this) return;
  dest.Clear();
  for (int i = 0; i < Count(); ++i) Items(i)->AssignTo(*dest.Add());
}

void TVscDvdChaptersOverview::LogChapters(const TLoggerKeys& keys) const {
  if (keys.empty()) return;
  for (int i = 0; i < Count(); ++i) multi_logger().Log(keys, Items(i)->ToString());
}

}  // namespace qel
