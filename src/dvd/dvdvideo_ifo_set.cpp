// TDVDVideoIfoSet: the IFO files of a VIDEO_TS folder, their sector
// bookkeeping, the video manager's title table, saving and the layer-break
// candidates of a dual-layer disc.
#include <algorithm>
#include <set>

#include "dvd/dvdvideo_ifo.h"
#include "os/iostream_classes.h"
#include "os/path_utils.h"

namespace qel {

namespace {

constexpr uint32_t kNoSector = 0xFFFFFFFF;

}  // namespace

TDVDVideoIfoSet::TDVDVideoIfoSet() = default;

TDVDVideoIfoSet::~TDVDVideoIfoSet() { TDVDVideoIfoSet::Clear(); }

bool TDVDVideoIfoSet::GetReadStream(const std::string& file_name, std::shared_ptr<IStreamWrapper>& stream) {
  std::unique_ptr<TQelFileStream> file = TQelFileStream::CreateToRead(dvd_find_file(file_name));
  if (!file->opened()) {
    stream.reset();
    return false;
  }
  stream = std::make_shared<TQelIStream>(std::unique_ptr<TStream>(std::move(file)));
  return true;
}

// By the file's status, not by a search pattern: a folder name may hold "?" or "*".
int64_t TDVDVideoIfoSet::GetByteSize(const std::string& file_name) {
  return static_cast<int64_t>(path_file_size(dvd_find_file(file_name)));
}

void TDVDVideoIfoSet::PathChanged(std::string&) {}

void TDVDVideoIfoSet::SetPath(const std::string& path) {
  if (path == Fpath) return;
  std::string changed = path_include_trailing_delimiter(path);
  PathChanged(changed);
  Fpath = changed;
}

void TDVDVideoIfoSet::Clear() {
  for (auto& slot : FList) slot.reset();
}

bool TDVDVideoIfoSet::LoadDVD() {
  Clear();
  // A count left from an earlier folder would ask for title sets this one lacks.
  FTitleset_count = 0;
  TIFO* vmg = ClaimIFO(0, true);
  vmg->LoadFromFile();
  vmg->collect_infos();
  return !broken();
}

TIFO* TDVDVideoIfoSet::ClaimIFO(int index, bool create_if_empty) {
  dvd_check(index >= 0 && index < kSlots, "IFO range is [0..99].");
  std::unique_ptr<TIFO>& slot = FList[static_cast<size_t>(index)];
  if (!slot && create_if_empty) {
    slot = std::make_unique<TIFO>(this);
    slot->init();
    FTitleset_count = std::max(FTitleset_count, index);
  }
  return slot.get();
}

TIFO* TDVDVideoIfoSet::IFO(int index) const {
  dvd_check(index >= 0 && index < kSlots, "IFO range is [0..99].");
  return FList[static_cast<size_t>(index)].get();
}

int TDVDVideoIfoSet::IndexOf(const TIFO* ifo) const {
  for (int i = 0; i < kSlots; ++i)
    if (ifo != nullptr && FList[static_cast<size_t>(i)].get() == ifo) return i;
  return -1;
}

namespace {

const TIFO* slot_of(const std::array<std::unique_ptr<TIFO>, TDVDVideoIfoSet::kSlots>& list, int index) {
  if (index < 0 || index >= TDVDVideoIfoSet::kSlots) return nullptr;
  return list[static_cast<size_t>(index)].get();
}

}  // namespace

uint32_t TDVDVideoIfoSet::IfoSize(int index) const {
  const TIFO* ifo = slot_of(FList, index);
  return ifo != nullptr ? ifo->Finfos.IfoSectorCount : kNoSector;
}

uint32_t TDVDVideoIfoSet::MenuVobSize(int index) const {
  const TIFO* ifo = slot_of(FList, index);
  return ifo != nullptr ? ifo->Finfos.MenuVobSectorCount : 0;
}

void TDVDVideoIfoSet::SetMenuVobSize(int index, uint32_t sectors) {
  TIFO* ifo = IFO(index);
  dvd_check_fmt(ifo != nullptr, "IFO %d does not exist", {index});
  ifo->Finfos.MenuVobSectorCount = sectors;
}

uint32_t TDVDVideoIfoSet::TitleVobSize(int index) const {
  const TIFO* ifo = slot_of(FList, index);
  return ifo != nullptr ? ifo->Finfos.TitleVobsSectorCount : 0;
}

void TDVDVideoIfoSet::SetTitleVobSize(int index, uint32_t sectors) {
  TIFO* ifo = IFO(index);
  dvd_check_fmt(ifo != nullptr, "IFO %d does not exist", {index});
  ifo->Finfos.TitleVobsSectorCount = sectors;
}

uint32_t TDVDVideoIfoSet::FirstSectorOfVTS(int index) const {
  const TIFO* ifo = slot_of(FList, index);
  return ifo != nullptr ? ifo->Finfos.FirstSectorFromVMG : kNoSector;
}

uint32_t TDVDVideoIfoSet::LastSectorOfVTS(int index) const {
  const TIFO* ifo = slot_of(FList, index);
  if (ifo == nullptr) return 0;
  return ifo->Finfos.FirstSectorFromVMG + ifo->Finfos.total_sectors() - 1;
}

uint64_t TDVDVideoIfoSet::total_sector_size() const {
  uint64_t total = 0;
  for (int i = 0; i <= FTitleset_count && i < kSlots; ++i)
    if (const TIFO* ifo = FList[static_cast<size_t>(i)].get()) total += ifo->Finfos.total_sectors();
  return total;
}

bool TDVDVideoIfoSet::Loaded() const {
  if (FTitleset_count <= 0) return false;
  for (int i = 0; i <= FTitleset_count && i < kSlots; ++i) {
    const TIFO* ifo = FList[static_cast<size_t>(i)].get();
    if (ifo == nullptr || !ifo->IsValid()) return false;
  }
  return true;
}

bool TDVDVideoIfoSet::broken() const {
  for (int i = 0; i <= FTitleset_count && i < kSlots; ++i) {
    const TIFO* ifo = FList[static_cast<size_t>(i)].get();
    if (ifo == nullptr) return true;
    const TIFoInfos& infos = ifo->Finfos;
    if (infos.Problems.contains(EIFOProblem::IFO_INVALID) && infos.Problems.contains(EIFOProblem::BUP_INVALID))
      return true;
    if (i > 0 && infos.MenuVobSectorCount + infos.TitleVobsSectorCount == 0) return true;
  }
  return false;
}

bool TDVDVideoIfoSet::need_fix() const {
  for (int i = 0; i <= FTitleset_count && i < kSlots; ++i) {
    const TIFO* ifo = FList[static_cast<size_t>(i)].get();
    if (ifo == nullptr || !ifo->Finfos.Problems.empty()) return true;
  }
  return false;
}

void TDVDVideoIfoSet::BuildPTT() {
  TIFO* vmg = IFO(0);
  dvd_check(vmg != nullptr, "The VIDEO_TS set has no video manager");
  TVMGTitlesTable& titles = vmg->VMG_PTT_SRPT();
  TVMGVtsAttributesTable& attributes = vmg->vts_attributes_table();
  titles.Clear();
  attributes.Clear();
  for (int s = 1; s <= FTitleset_count && s < kSlots; ++s) {
    TIFO* title_set = IFO(s);
    dvd_check_fmt(title_set != nullptr, "Titleset %d does not exist", {s});
    attributes.AddFromIFO(*title_set);
    TPGCList& chains = title_set->title_program_chain();
    TVTSTitleAndChapterTable& chapters = title_set->title_and_chapter_table();
    for (int j = 0; j < chains.Count(); ++j) {
      const TPGC& pgc = chains[j];
      TVMGTitle title{};
      title.one_sequential_pgc = true;
      const EPGCCommandTypes links = pgc.commands().jumps_links_in();
      if (links.contains(EPGCCommandType::ctPre) || links.contains(EPGCCommandType::ctPost))
        title.jump_link_call_commands.include(EDVDJumpLinkCall::jump_link_call_in_prepost);
      if (links.contains(EPGCCommandType::ctCell))
        title.jump_link_call_commands.include(EDVDJumpLinkCall::jump_link_call_in_cell);
      const PROHIBITED_USER_OPERATIONS puops = pgc.header.prohibited_user_ops.puops();
      title.puop_ptt_play_or_search = puops.contains(PROHIBITED_USER_OPERATION::PUO_PTT_PLAY_ON_SEARCH);
      title.puop_time_play_or_search = puops.contains(PROHIBITED_USER_OPERATION::PUO_TIME_PLAY_ON_SEARCH);
      title.number_of_angles = 1;
      title.number_of_chapters =
          static_cast<uint16_t>(j < chapters.Count() ? chapters[j].Count() : pgc.NumberOfPrograms());
      title.parental_management_mask = pgc.parental_management_mask();
      title.video_title_set_number = static_cast<uint8_t>(s);
      title.title_number_within_vts = static_cast<uint8_t>(j + 1);
      title.video_title_set_starting_sector = title_set->Finfos.FirstSectorFromVMG;
      titles.Add(title);
    }
  }
}

bool TDVDVideoIfoSet::Save() {
  TIFO* vmg = FList[0].get();
  if (vmg == nullptr) return false;
  BuildPTT();
  uint32_t next_sector = 0;
  dvd_check(vmg->BuildSaveInfos(next_sector), "VMG doesn't have the required menu VOB size set");
  for (int s = 1; s <= FTitleset_count && s < kSlots; ++s) {
    for (TVMGTitle& title : vmg->VMG_PTT_SRPT())
      if (title.video_title_set_number == s) title.video_title_set_starting_sector = next_sector;
    dvd_check_fmt(IFO(s)->BuildSaveInfos(next_sector), "Titleset %d doesn't have the required VOB size set", {s});
  }
  for (int i = 0; i <= FTitleset_count && i < kSlots; ++i)
    if (!FList[static_cast<size_t>(i)]->SaveToFile()) return false;
  return true;
}

bool TDVDVideoIfoSet::GetLayerBreakCandidate(std::vector<TLayerBreakEntry>& candidates, uint32_t media_size) {
  candidates.clear();
  const int64_t lower = int64_t{video_ts_start()} + static_cast<int64_t>(total_sector_size() / 2);
  const int64_t upper = media_size / 2;
  if (lower >= upper) return false;
  std::set<int64_t> taken;

  // Calls visit(s, ifo, base, p, c, cell, t) for every cell of every title chain
  // of the title sets that the bounds touch, t being the chain's time before
  // the cell in 90 kHz ticks.
  auto for_each_cell = [&](auto&& visit) {
    for (int s = 1; s < kSlots && FList[static_cast<size_t>(s)]; ++s) {
      TIFO& ifo = *FList[static_cast<size_t>(s)];
      const int64_t first = int64_t{video_ts_start()} + FirstSectorOfVTS(s);
      const int64_t last = int64_t{video_ts_start()} + LastSectorOfVTS(s);
      if (!(lower >= first && lower <= last) && !(upper >= first && upper <= last)) continue;
      const int64_t base = first + ifo.header().title_vob;
      TPGCList& chains = ifo.title_program_chain();
      for (int p = 1; p <= chains.Count(); ++p) {
        int64_t time = 0;
        struct {
          int32_t index = 0, prev = 0, size = 0;
        } vobu;
        const std::vector<TPGCCellInformationEntry>& cells = chains[p - 1].cells();
        for (int c = 1; c <= static_cast<int>(cells.size()); ++c) {
          const TPGCCellInformationEntry& cell = cells[static_cast<size_t>(c) - 1];
          if (!visit(s, ifo, base, p, c, cell, time, vobu.index, vobu.prev, vobu.size)) break;
          time += dvd_time_to_ticks(cell.playback_time);
        }
      }
    }
  };
  auto add = [&](bool boundary, int64_t sector, int s, int p, int c, int64_t time, int32_t index, int32_t prev,
                 int32_t size) {
    if (!taken.insert(sector).second) return;
    candidates.push_back({boundary, static_cast<int32_t>(sector), s, p, c, time, index, prev, size});
  };

  // First pass: cell boundaries.
  for_each_cell([&](int s, TIFO& ifo, int64_t base, int p, int c, const TPGCCellInformationEntry& cell, int64_t time,
                    int32_t& index, int32_t& prev, int32_t& size) {
    const int64_t sector = base + cell.first_vobu_start_sector;
    if (sector > upper) return false;  // the chain's later cells lie further still
    if (sector >= lower && !taken.contains(sector)) {
      const TDVDVobuAddressMap& map = ifo.title_vobu_address_map();
      const auto found = std::find(map.begin(), map.end(), cell.first_vobu_start_sector);
      if (found != map.end()) {
        index = static_cast<int32_t>(found - map.begin());
        prev = map.getvobu_size(index - 1);
        size = map.getvobu_size(index);
      }
      add(true, sector, s, p, c, time, index, prev, size);
    }
    return true;
  });

  // Second pass, when no cell boundary fits: VOBU boundaries.
  if (candidates.empty()) {
    for_each_cell([&](int s, TIFO& ifo, int64_t base, int p, int c, const TPGCCellInformationEntry& cell,
                      int64_t time, int32_t&, int32_t&, int32_t&) {
      if (base + cell.last_vobu_end_sector < lower) return true;
      const TDVDVobuAddressMap& map = ifo.title_vobu_address_map();
      const int count = map.Count();
      int k = 0;
      while (k < count && map[k] < cell.first_vobu_start_sector) ++k;
      int64_t at_time = time;
      const int64_t step = dvd_time_is_25_family(cell.playback_time) ? 43200 : 45045;
      while (k < count && base + map[k] <= upper) {
        const int64_t sector = base + map[k];
        if (sector >= lower) add(false, sector, s, p, c, at_time, k, map.getvobu_size(k - 1), map.getvobu_size(k));
        at_time += step;
        ++k;
        if (k >= count - 2) break;
      }
      return true;
    });
  }

  // Smallest VOBU pairs first; equal keys keep the order they were found in.
  std::stable_sort(candidates.begin(), candidates.end(), [](const TLayerBreakEntry& a, const TLayerBreakEntry& b) {
    return a.vobu_pair_size() < b.vobu_pair_size();
  });
  return !candidates.empty();
}

}  // namespace qel
