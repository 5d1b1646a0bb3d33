// TIFO: one IFO file of a VIDEO_TS folder with its backup copy: loading with
// the IFO/BUP fallback, the checks against the VOB files and the rest of the
// set, repair, and writing with every table at a sector boundary.
#include <algorithm>
#include <cstring>
#include <new>

#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"
#include "core/utils_bitstream.h"
#include "core/utils_streams.h"
#include "dvd/dvdvideo_ifo.h"
#include "os/iostream_classes.h"
#include "os/path_types.h"
#include "os/path_utils.h"
#include "platform/win_errors.h"

namespace qel {

namespace {

constexpr char kVmgIdentifier[] = "DVDVIDEO-VMG";
constexpr char kVtsIdentifier[] = "DVDVIDEO-VTS";
constexpr int kIdentifierSize = 12;
constexpr uint16_t kVersionNumber = 17;

uint32_t sector_align(int size) { return align_up(static_cast<uint32_t>(size), kDvdSectorSize); }

uint32_t sectors_of(int64_t bytes) {
  return static_cast<uint32_t>(std::min<int64_t>(bytes / kDvdSectorSize, UINT32_MAX));
}

// Replaces the file in one step: the bytes go to a temporary file beside it,
// which is renamed onto the target only once it is complete, so a failed
// write never leaves a truncated IFO or BUP behind. An existing file whose
// name differs only in letter case is the one replaced.
bool replace_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  return replace_file_contents(dvd_find_file(path), ".part", bytes.data(), bytes.size());
}

void put_provider_id(uint8_t* provider_id) {
  std::memset(provider_id, 0, 32);
  std::memcpy(provider_id, "Qel", 3);
}

}  // namespace

// ---------------------------------------------------------------------------
// Header

void TIFOHeader::clear() { *this = TIFOHeader{}; }

int TIFOHeader::BinRead(const uint8_t* data) {
  clear();
  if (std::memcmp(data, kVmgIdentifier, kIdentifierSize) == 0) {
    ifo_type = EIfoType::ifotype_vmg;
  } else if (std::memcmp(data, kVtsIdentifier, kIdentifierSize) == 0) {
    ifo_type = EIfoType::ifotype_vts;
  } else {
    return 0;
  }
  last_sector_of_title = get_u32_be(data + 12);
  last_sector_of_ifo = get_u32_be(data + 28);
  version_number = get_u16_be(data + 32);
  category = data[34];
  regional_code_mask = data[35];
  category_word = get_u16_be(data + 36);
  number_of_volumes = get_u16_be(data + 38);
  volume_number = get_u16_be(data + 40);
  disc_side = data[42];
  number_of_title_set = get_u16_be(data + 62);
  std::memcpy(provider_id, data + 64, sizeof provider_id);
  std::memcpy(vmg_pos_code, data + 96, sizeof vmg_pos_code);
  end_byte = get_u32_be(data + 128);
  menu_vob = get_u32_be(data + 192);
  menu_cell_address_table = get_u32_be(data + 216);
  menu_vobu_address_map = get_u32_be(data + 220);
  if (ifo_type == EIfoType::ifotype_vmg) {
    first_play_pgc = get_u32_be(data + 132);
    table_of_titles = get_u32_be(data + 196);
    menu_program_chain_table = get_u32_be(data + 200);
    parental_management_table = get_u32_be(data + 204);
    copy_of_vts_attributes = get_u32_be(data + 208);
    text_data = get_u32_be(data + 212);
  } else {
    title_vob = get_u32_be(data + 196);
    table_of_titles_and_chapter = get_u32_be(data + 200);
    title_program_chain_table = get_u32_be(data + 204);
    menu_program_chain_table = get_u32_be(data + 208);
    time_map = get_u32_be(data + 212);
    title_cell_address_table = get_u32_be(data + 224);
    title_vobu_address_map = get_u32_be(data + 228);
  }
  return kBinSize;
}

int TIFOHeader::BinWrite(uint8_t* data) const {
  dvd_check(ifo_type != EIfoType::ifotype_invalid, "ifo type must be determined before writing binary");
  const bool vmg = ifo_type == EIfoType::ifotype_vmg;
  std::memcpy(data, vmg ? kVmgIdentifier : kVtsIdentifier, kIdentifierSize);
  put_u32_be(data + 12, last_sector_of_title);
  put_u32_be(data + 28, last_sector_of_ifo);
  put_u16_be(data + 32, version_number);
  data[34] = category;
  data[35] = regional_code_mask;
  put_u16_be(data + 36, category_word);
  put_u32_be(data + 192, menu_vob);
  put_u32_be(data + 216, menu_cell_address_table);
  put_u32_be(data + 220, menu_vobu_address_map);
  if (vmg) {
    put_u16_be(data + 38, number_of_volumes);
    put_u16_be(data + 40, volume_number);
    data[42] = disc_side;
    put_u16_be(data + 62, number_of_title_set);
    std::memcpy(data + 64, provider_id, sizeof provider_id);
    std::memcpy(data + 96, vmg_pos_code, sizeof vmg_pos_code);
    put_u32_be(data + 128, end_byte);
    put_u32_be(data + 132, first_play_pgc);
    put_u32_be(data + 196, table_of_titles);
    put_u32_be(data + 200, menu_program_chain_table);
    put_u32_be(data + 204, parental_management_table);
    put_u32_be(data + 208, copy_of_vts_attributes);
    put_u32_be(data + 212, text_data);
  } else {
    put_u32_be(data + 128, kDvdSectorSize - 1);
    put_u32_be(data + 196, title_vob);
    put_u32_be(data + 200, table_of_titles_and_chapter);
    put_u32_be(data + 204, title_program_chain_table);
    put_u32_be(data + 208, menu_program_chain_table);
    put_u32_be(data + 212, time_map);
    put_u32_be(data + 224, title_cell_address_table);
    put_u32_be(data + 228, title_vobu_address_map);
  }
  return kBinSize;
}

void TIFOHeader::LoadFromStream(TStream& stream) {
  uint8_t data[kStreamSize];
  TStreamHelper::read_buffer(stream, data, kStreamSize);
  BinRead(data);
}

void TIFOHeader::SaveToStream(TStream& stream) const {
  uint8_t data[kStreamSize] = {};
  BinWrite(data);
  TStreamHelper::write_buffer(stream, data, kStreamSize);
}

bool TIFOHeader::MenuVobStartHasGap() const { return menu_vob != 0 && menu_vob != last_sector_of_ifo + 1; }

bool TIFOHeader::TitleVobStartHasGap(uint32_t menu_vob_sectors) const {
  if (title_vob == 0) return false;
  return menu_vob != 0 ? title_vob != menu_vob + menu_vob_sectors : title_vob != last_sector_of_ifo + 1;
}

// ---------------------------------------------------------------------------
// Infos

void TIFoInfos::reset() {
  const int32_t index = vts_index;
  *this = TIFoInfos{};
  vts_index = index;
}

uint32_t TIFoInfos::total_sectors() const { return IfoSectorCount * 2 + MenuVobSectorCount + TitleVobsSectorCount; }

int TIFoInfos::loaded_file_kind() const {
  if (LoadedFilePath.empty()) return 0;
  if (LoadedFilePath == TIFO::kStreamPath) return 1;
  std::string extension = path_extract_ext(LoadedFilePath);
  for (char& c : extension) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (extension == ".IFO") return 2;
  if (extension == ".BUP") return 3;
  return 4;
}

// ---------------------------------------------------------------------------
// Model

TIFO::TIFO(TDVDVideoIfoSet* parent)
    : FParent(parent),
      FMenu_attributes(std::make_unique<TIFoAttributes>(true)),
      FTitle_attributes(std::make_unique<TIFoAttributes>(false)),
      FVMGFirstPlayPGC(std::make_unique<TPGC>(FMenu_attributes->VideoFrameRate())),
      FTitleProgamChain(std::make_unique<TPGCList>(FTitle_attributes->VideoFrameRate())),
      FMenuProgramChain(std::make_unique<TMenuProgramChain>(this, FMenu_attributes->VideoFrameRate())) {}

TIFO::~TIFO() = default;

void TIFO::clear() {
  FMenu_attributes->Clear();
  FTitle_attributes->Clear();
  FHeader.clear();
  FVMGFirstPlayPGC->clear();
  FVMGTitlePlayMapTable.Clear();
  FVMGParentalManagementTable.Clear();
  FVMGCopyOfVTSAttributes.Clear();
  FVMGTextDataTable.Clear();
  FVTSTitlesAndChaptersTable.Clear();
  FVTSTimeMap.Clear();
  FTitleProgamChain->Clear();
  FTitleCellAddressTable.Clear();
  FTitleVobuAddressMap.Clear();
  FMenuProgramChain->Clear();
  FMenuCellAddressTable.Clear();
  FMenuVobuAddressMap.Clear();
}

void TIFO::init() {
  FHeader.clear();
  const int index = ts_index();
  if (index == 0) {
    FHeader.ifo_type = EIfoType::ifotype_vmg;
    FHeader.version_number = kVersionNumber;
    FHeader.number_of_volumes = 1;
    FHeader.volume_number = 1;
    FHeader.disc_side = 1;
    put_provider_id(FHeader.provider_id);
  } else if (index > 0) {
    FHeader.ifo_type = EIfoType::ifotype_vts;
    FHeader.version_number = kVersionNumber;
  }
}

int TIFO::ts_index() {
  if (Finfos.vts_index >= 0) return Finfos.vts_index;
  if (FParent != nullptr) {
    const int index = FParent->IndexOf(this);
    if (index >= 0) {
      Finfos.vts_index = index;
      return index;
    }
  }
  int index = -1;
  if (dvd_parse_ifo_file_name(Finfos.LoadedFilePath, index)) return index;
  return -1;
}

std::string TIFO::FileName() { return FFilename.empty() ? dvd_ifo_file_name(ts_index()) : FFilename; }

std::string TIFO::FQPath() { return FParent != nullptr ? path_combine(FParent->Path(), FileName()) : FileName(); }

TIFO* TIFO::VMG() {
  if (FParent == nullptr) return nullptr;
  TIFO* vmg = FParent->IFO(0);
  if (vmg == nullptr) {
    vmg = FParent->ClaimIFO(0, true);
    vmg->LoadFromFile();
  }
  return vmg;
}

TIFoInfos TIFO::infos() {
  if (Finfos.LoadedFilePath.empty()) LoadFromFile();
  if (!Finfos.Available) collect_infos();
  return Finfos;
}

void TIFO::SetVOBSize(uint32_t menu_sectors, uint32_t title_sectors) {
  Finfos.MenuVobSectorCount = menu_sectors;
  Finfos.TitleVobsSectorCount = title_sectors;
  Finfos.TitleVobCount = 0;
}

bool TIFO::IsValid() const {
  switch (FHeader.ifo_type) {
    case EIfoType::ifotype_vmg:
      return FVMGFirstPlayPGC->BinSize() != 0 && FVMGTitlePlayMapTable.BinSize() != 0;
    case EIfoType::ifotype_vts:
      return FTitleProgamChain->BinSize() != 0 && FTitleCellAddressTable.BinSize() != 0 &&
             FTitleVobuAddressMap.BinSize() != 0 && FVTSTitlesAndChaptersTable.BinSize() != 0;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Loading

bool TIFO::LoadFromFile(const std::string& name) {
  std::string path;
  if (!name.empty())
    path = FParent != nullptr ? path_combine(FParent->Path(), name) : name;
  else
    path = FQPath();
  // The name as the set knows it: relative to its folder.
  auto relative = [this](const std::string& p) {
    if (FParent != nullptr && !FParent->Path().empty() && p.starts_with(FParent->Path()))
      return p.substr(FParent->Path().size());
    return p;
  };
  FFilename = relative(path);
  Finfos.reset();
  bool tried_ifo = false;
  bool tried_bup = false;
  for (;;) {
    bool loaded = read_raw(path);
    const int kind = Finfos.loaded_file_kind();
    if (loaded) {
      try {
        parse();
      } catch (const Exception& e) {
        comment(FFilename + ": " + e.what());
        loaded = false;
      }
    }
    if (loaded) return true;
    if (kind == 2) {
      Finfos.Problems.include(EIFOProblem::IFO_INVALID);
      tried_ifo = true;
      path = path_change_ext(path, ".BUP");
    } else if (kind == 3) {
      Finfos.Problems.include(EIFOProblem::BUP_INVALID);
      tried_bup = true;
      path = path_change_ext(path, ".IFO");
    } else {
      Finfos.Problems.include(EIFOProblem::IFO_INVALID);
      Finfos.Problems.include(EIFOProblem::BUP_INVALID);
      return false;
    }
    FFilename = relative(path);
    if (tried_ifo && tried_bup) return false;
  }
}

bool TIFO::LoadFromStream(TStream& stream) {
  if (!read_raw_stream(stream)) return false;
  Finfos.LoadedFilePath = kStreamPath;
  parse();
  return true;
}

bool TIFO::read_raw(const std::string& path) {
  Finfos.LoadedFilePath = path;
  if (FParent != nullptr) {
    std::shared_ptr<IStreamWrapper> stream;
    if (!FParent->GetReadStream(path, stream) || !stream) return false;
    TStream* native = stream->GetNativeStream();
    return native != nullptr && read_raw_stream(*native);
  }
  std::unique_ptr<TQelFileStream> stream = TQelFileStream::CreateToRead(dvd_find_file(path));
  return stream->opened() && read_raw_stream(*stream);
}

bool TIFO::read_raw_stream(TStream& stream) {
  const std::string& name = Finfos.LoadedFilePath;
  auto sys_error = [&] {
    comment(Format("%s: Unable to read data stream (SysError: %s)", {name, system_error_text(get_last_error())}));
    return false;
  };
  const int64_t size = stream.GetSize();
  Finfos.IfoByteSize = static_cast<uint32_t>(std::clamp<int64_t>(size, 0, UINT32_MAX));
  uint8_t last_sector[4];
  const bool have_last_sector = stream.Seek(28, TSeekOrigin::soBeginning) == 28 &&
                                TStreamHelper::try_read(stream, last_sector, sizeof last_sector);
  stream.Seek(0, TSeekOrigin::soBeginning);
  if (!have_last_sector) return sys_error();
  const uint32_t last = get_u32_be(last_sector);
  Finfos.IfoSectorCount = last + 1;
  // In 64 bits: a last sector of 0xFFFFFFFF must not wrap to a need of nothing.
  const int64_t needed = (int64_t{last} + 1) * kDvdSectorSize;
  if (size < needed) {
    comment(Format("%s: file is truncated (%d bytes missing)", {name, static_cast<long long>(needed - size)}));
    return false;
  }
  if (needed > kIfoMaxBytes) {
    comment(Format("%s: file is too big (%d bytes)", {name, static_cast<long long>(needed)}));
    return false;
  }
  if (size % kDvdSectorSize != 0) {
    comment(Format("%s: File Size %d is not in a sector boundary", {name, static_cast<long long>(size)}));
    Finfos.Problems.include(EIFOProblem::BAD_IFO_SIZE);
  }
  if (size > needed) {
    comment(Format("%s: file is larger than needed (%d bytes)", {name, static_cast<long long>(size - needed)}));
    Finfos.Problems.include(EIFOProblem::BAD_IFO_SIZE);
  }
  try {
    FBinData.assign(static_cast<size_t>(needed), 0);
  } catch (const std::bad_alloc&) {
    comment(Format("%s: Out of memory error.", {name}));
    return false;
  }
  if (!TStreamHelper::try_read(stream, FBinData.data(), needed)) return sys_error();
  return true;
}

void TIFO::parse() {
  clear();
  const uint8_t* data = FBinData.data();
  const int size = static_cast<int>(FBinData.size());
  FHeader.BinRead(data);
  Finfos.IfoSectorMax = 0;
  if (FHeader.ifo_type == EIfoType::ifotype_invalid) {
    const std::string path = FQPath();
    dvd_check_fmt(false, "IFO: %s is not an IFO file", {path.empty() ? std::string("???") : path});
  }
  FMenu_attributes->BinRead(data + 256);

  // A table starts inside the data, or its reader is not called.
  auto table = [&](uint32_t sector, const char* missing, auto&& read) {
    if (sector == 0) return;
    dvd_check(int64_t{sector} * kDvdSectorSize <= size, missing);
    const int table_size = read(static_cast<int>(sector) * kDvdSectorSize);
    Finfos.IfoSectorMax = std::max(Finfos.IfoSectorMax, sector + sector_align(table_size) / kDvdSectorSize);
  };
  auto in = [&](auto& target) { return [&target, data, size](int at) { return target.BinRead(data, at, size); }; };

  if (FHeader.ifo_type == EIfoType::ifotype_vmg) {
    FHeader.title_vob = 0;
    dvd_check(ts_index() <= 0, "Reading VMG header while expecting to read VTS Header");
    // The chain ends with the header's last byte, and with the data.
    const int64_t bound = std::min<int64_t>(int64_t{FHeader.end_byte} + 1, size);
    FVMGFirstPlayPGC->BinRead(data, static_cast<int>(std::min<int64_t>(FHeader.first_play_pgc, bound)),
                              static_cast<int>(bound));
    dvd_check(FHeader.table_of_titles != 0, "Missing mandatory table of titles");
    table(FHeader.table_of_titles, "Table of titles data is not available (truncated IFO ?)", in(FVMGTitlePlayMapTable));
    table(FHeader.menu_program_chain_table, "Menu program chain table data is not available (truncated IFO ?)",
          in(*FMenuProgramChain));
    table(FHeader.parental_management_table, "Parental management table data is not available (truncated IFO ?)",
          in(FVMGParentalManagementTable));
    table(FHeader.copy_of_vts_attributes, "Copy of VTS attributes table data is not available (truncated IFO ?)",
          in(FVMGCopyOfVTSAttributes));
    table(FHeader.text_data, "Text data table data is not available (truncated IFO ?)", in(FVMGTextDataTable));
    table(FHeader.menu_cell_address_table, "Menu cell address table data is not available (truncated IFO ?)",
          in(FMenuCellAddressTable));
    table(FHeader.menu_vobu_address_map, "Menu VOBU address map table data is not available (truncated IFO ?)",
          in(FMenuVobuAddressMap));
  } else {
    dvd_check(ts_index() != 0, "Reading VTS header while expecting to read VMG Header");
    FTitle_attributes->BinRead(data + 512);
    table(FHeader.table_of_titles_and_chapter, "Title and chapters table data is not available (truncated IFO ?)",
          in(FVTSTitlesAndChaptersTable));
    table(FHeader.title_program_chain_table, "Title program chain table data is not available (truncated IFO ?)",
          in(*FTitleProgamChain));
    table(FHeader.menu_program_chain_table, "Menu program chain table data is not available (truncated IFO ?)",
          in(*FMenuProgramChain));
    table(FHeader.time_map, "Time map table data is not available (truncated IFO ?)", in(FVTSTimeMap));
    table(FHeader.menu_cell_address_table, "Menu cell address table data is not available (truncated IFO ?)",
          in(FMenuCellAddressTable));
    table(FHeader.menu_vobu_address_map, "Menu Vobu address map table data is not available (truncated IFO ?)",
          in(FMenuVobuAddressMap));
    table(FHeader.title_cell_address_table, "Title cell address table data is not available (truncated IFO ?)",
          in(FTitleCellAddressTable));
    table(FHeader.title_vobu_address_map, "title Vobu address map table data is not available (truncated IFO ?)",
          in(FTitleVobuAddressMap));
  }
}

// ---------------------------------------------------------------------------
// Checks

uint32_t TIFO::vob_sectors(const std::string& path) {
  const int64_t bytes = FParent != nullptr ? FParent->GetByteSize(path)
                                           : static_cast<int64_t>(path_file_size(dvd_find_file(path)));
  return sectors_of(bytes);
}

void TIFO::gather_vob_sizes(const std::string& folder, int index, bool with_titles) {
  const std::string menu_vob = dvd_menu_vob_file_name(index);
  Finfos.MenuVobSectorCount = menu_vob.empty() ? 0 : vob_sectors(path_combine(folder, menu_vob));
  Finfos.TitleVobCount = 0;
  Finfos.TitleVobsSectorCount = 0;
  if (!with_titles || index < 1) return;
  for (int part = 1; part <= 9; ++part) {
    const std::string vob = path_combine(folder, dvd_title_vob_file_name(index, part));
    const int64_t bytes = FParent != nullptr ? FParent->GetByteSize(vob)
                                             : static_cast<int64_t>(path_file_size(dvd_find_file(vob)));
    if (bytes <= 0) break;
    Finfos.TitleVobsSectorCount += sectors_of(bytes);
    ++Finfos.TitleVobCount;
  }
}

void TIFO::collect_infos() {
  const std::string path = Finfos.LoadedFilePath;
  if (path.empty() || path == kStreamPath) return;
  const std::string folder = path_extract_dir(path, true);
  const int index = ts_index();
  EIFOProblems& problems = Finfos.Problems;
  const bool both_invalid =
      problems.contains(EIFOProblem::IFO_INVALID) && problems.contains(EIFOProblem::BUP_INVALID);
  if (!both_invalid) {
    if (Finfos.IfoSectorMax < Finfos.IfoSectorCount) {
      Finfos.IfoSectorCount = Finfos.IfoSectorMax;
      problems.include(EIFOProblem::BAD_IFO_SIZE);
    }
    if (Finfos.loaded_file_kind() == 2 && !CompareToFile(path_change_ext(path, ".BUP")))
      problems.include(EIFOProblem::BUP_DIFFERENT);
    const uint8_t menu_rate = FMenu_attributes->VideoFrameRate()->FrameRate();
    if (FHeader.ifo_type == EIfoType::ifotype_vmg) {
      Finfos.FirstSectorFromVMG = 0;
      gather_vob_sizes(folder, 0, false);
      if (Finfos.IfoSectorCount < FHeader.menu_vob) problems.include(EIFOProblem::BAD_MENU_VOB_START);
      if (Finfos.last_sector() != FHeader.last_sector_of_title) problems.include(EIFOProblem::BAD_TITLE_SIZE);
      uint8_t rate = 0;
      if (FVMGFirstPlayPGC->is_FrameRate_inconsistent(rate) || FMenuProgramChain->is_FrameRate_inconsistent(rate) ||
          (rate != 0 && rate != menu_rate))
        problems.include(EIFOProblem::INC_MENU_VIDEO_STD);
      Finfos.Available = true;
      if (FParent != nullptr) {
        const int title_sets = FVMGCopyOfVTSAttributes.Count();
        for (TVMGTitle& title : FVMGTitlePlayMapTable) {
          const int t = title.video_title_set_number;
          // A set holds at most 99 title sets: a higher number is a bad reference too.
          if (t >= 1 && t <= title_sets && t <= kDvdMaxTitleSets) {
            FParent->FTitleset_count = std::max(FParent->FTitleset_count, t);
            TIFO* title_set = FParent->IFO(t);
            if (title_set == nullptr) {
              title_set = FParent->ClaimIFO(t, true);
              title_set->LoadFromFile();
            }
            ++title_set->Finfos.VMGRefCount;
          } else {
            problems.include(EIFOProblem::BAD_TITLESET_REF);
          }
        }
        for (int s = 1; s <= FParent->FTitleset_count; ++s)
          if (FParent->IFO(s) == nullptr) FParent->ClaimIFO(s, true)->LoadFromFile();
        for (const TVMGTitle& title : FVMGTitlePlayMapTable) {
          const int t = title.video_title_set_number;
          if (t < 1 || t > FParent->FTitleset_count) continue;
          if (title.video_title_set_starting_sector != FParent->IFO(t)->infos().FirstSectorFromVMG) {
            problems.include(EIFOProblem::BAD_TITLESET_POS);
            break;
          }
        }
      }
    } else {
      gather_vob_sizes(folder, index, true);
      uint8_t rate = 0;
      if (FMenuProgramChain->is_FrameRate_inconsistent(rate) || (rate != 0 && rate != menu_rate))
        problems.include(EIFOProblem::INC_MENU_VIDEO_STD);
      rate = 0;
      if (FTitleProgamChain->is_FrameRate_inconsistent(rate) ||
          (rate != 0 && rate != FTitle_attributes->VideoFrameRate()->FrameRate()))
        problems.include(EIFOProblem::INC_TITLE_VIDEO_STD);
      Finfos.Available = true;
      if (Finfos.IfoSectorCount < FHeader.menu_vob) problems.include(EIFOProblem::BAD_MENU_VOB_START);
      if (Finfos.last_sector() != FHeader.last_sector_of_title) problems.include(EIFOProblem::BAD_TITLE_SIZE);
      if (Finfos.MenuVobSectorCount != 0 && FHeader.menu_vob == 0)
        problems.include(EIFOProblem::MISSING_MENU_VOB_START);
      if (FHeader.TitleVobStartHasGap(Finfos.MenuVobSectorCount)) problems.include(EIFOProblem::BAD_TITLE_VOB_START);
    }
  } else {
    Finfos.IfoSectorCount = std::min(Finfos.IfoSectorCount, Finfos.IfoByteSize / kDvdSectorSize);
    gather_vob_sizes(folder, index, true);
    Finfos.Available = true;
  }
  if (FParent != nullptr && index >= 1 && FParent->IFO(index - 1) != nullptr)
    Finfos.FirstSectorFromVMG = FParent->IFO(index - 1)->infos().absolute_last_sector() + 1;
}

// ---------------------------------------------------------------------------
// Repair

namespace {

// Gives every chain of the domain the rate, also when the holder has it
// already (a chain that disagrees with its holder is what is being repaired).
void announce_rate(IDVDFrameRate& holder, uint8_t rate) {
  if (holder.FrameRate() == rate)
    holder.DoChange();
  else
    holder.SetFrameRate(rate);
}

// The found rate of consistent chains, else the holder's own (25 without one).
template <class Chains>
void repair_domain_rate(const Chains& chains, IDVDFrameRate& holder) {
  uint8_t rate = 0;
  if (!chains.is_FrameRate_inconsistent(rate) && rate != 0)
    announce_rate(holder, rate);
  else if (holder.FrameRate() != 0)
    holder.DoChange();
  else
    holder.SetFrameRate(25);
}

}  // namespace

bool TIFO::repair() {
  EIFOProblems& problems = Finfos.Problems;
  if (problems.empty()) return true;
  if (problems.contains(EIFOProblem::IFO_INVALID) && problems.contains(EIFOProblem::BUP_INVALID)) {
    comment("IFO and BUP files are invalid, they cannot be regenerated.");
    return false;
  }
  bool repaired = false;
  const bool vts = FHeader.ifo_type == EIfoType::ifotype_vts;

  if (problems.contains(EIFOProblem::INC_MENU_VIDEO_STD)) {
    IDVDFrameRate& holder = *FMenu_attributes->VideoFrameRate();
    if (vts) {
      repair_domain_rate(*FMenuProgramChain, holder);
    } else {
      uint8_t rate = 0;
      FVMGFirstPlayPGC->is_FrameRate_inconsistent(rate);
      FMenuProgramChain->is_FrameRate_inconsistent(rate);
      if (rate == 0) rate = std::max<uint8_t>(holder.FrameRate(), 25);
      announce_rate(holder, rate);
    }
    problems.exclude(EIFOProblem::INC_MENU_VIDEO_STD);
    comment(Format("video framerate for menu consistently set to %d fps", {static_cast<int>(holder.FrameRate())}));
    repaired = true;
  }
  if (problems.contains(EIFOProblem::INC_TITLE_VIDEO_STD)) {
    IDVDFrameRate& holder = *FTitle_attributes->VideoFrameRate();
    repair_domain_rate(*FTitleProgamChain, holder);
    problems.exclude(EIFOProblem::INC_TITLE_VIDEO_STD);
    comment(Format("video framerate for title consistently set to %d fps", {static_cast<int>(holder.FrameRate())}));
    repaired = true;
  }
  if (problems.contains(EIFOProblem::BAD_IFO_SIZE)) {
    const uint32_t old_sectors = Finfos.IfoSectorCount;
    const uint32_t old_bytes = Finfos.IfoByteSize;
    if (Finfos.IfoSectorMax != 0) Finfos.IfoSectorCount = Finfos.IfoSectorMax;
    Finfos.IfoByteSize = Finfos.IfoSectorCount * kDvdSectorSize;
    problems.exclude(EIFOProblem::BAD_IFO_SIZE);
    comment(Format("IFO size changed to %d sectors (%d bytes), old value %d sectors (%d bytes)",
                   {Finfos.IfoSectorCount, Finfos.IfoByteSize, old_sectors, old_bytes}));
    repaired = true;
  }
  if (problems.contains(EIFOProblem::MISSING_MENU_VOB_START)) {
    FHeader.menu_vob = Finfos.IfoSectorCount;
    if (Finfos.TitleVobsSectorCount != 0 && FHeader.title_vob != Finfos.IfoSectorCount + Finfos.MenuVobSectorCount)
      problems.include(EIFOProblem::BAD_TITLE_VOB_START);
    if (Finfos.last_sector() != FHeader.last_sector_of_title) problems.include(EIFOProblem::BAD_TITLE_SIZE);
    problems.exclude(EIFOProblem::MISSING_MENU_VOB_START);
    comment(Format("missing menu vob start set to %d", {FHeader.menu_vob}));
    repaired = true;
  }
  if (problems.contains(EIFOProblem::BAD_MENU_VOB_START)) {
    const uint32_t old = FHeader.menu_vob;
    FHeader.menu_vob = Finfos.IfoSectorCount;
    problems.exclude(EIFOProblem::BAD_MENU_VOB_START);
    comment(Format("menu vob start changed to %d, old value %d", {FHeader.menu_vob, old}));
    repaired = true;
  }
  if (problems.contains(EIFOProblem::BAD_TITLE_VOB_START)) {
    const uint32_t old = FHeader.title_vob;
    FHeader.title_vob = Finfos.IfoSectorCount + Finfos.MenuVobSectorCount;
    problems.exclude(EIFOProblem::BAD_TITLE_VOB_START);
    comment(Format("title vob start changed to %d, old value %d", {FHeader.title_vob, old}));
    repaired = true;
  }
  if (problems.contains(EIFOProblem::BAD_TITLE_SIZE)) {
    const uint32_t old = FHeader.last_sector_of_title;
    FHeader.last_sector_of_title = Finfos.last_sector();
    problems.exclude(EIFOProblem::BAD_TITLE_SIZE);
    comment(Format("Last sector of titleset changed to %d, old value %d", {FHeader.last_sector_of_title, old}));
    repaired = true;
  }
  if (problems.contains(EIFOProblem::BAD_TITLESET_REF) && FParent != nullptr) {
    const int title_sets = FVMGCopyOfVTSAttributes.Count();
    auto& titles = FVMGTitlePlayMapTable.items();
    const size_t before = titles.size();
    std::erase_if(titles, [title_sets](const TVMGTitle& title) {
      const int t = title.video_title_set_number;
      return t == 0 || t > title_sets || t > kDvdMaxTitleSets;
    });
    problems.exclude(EIFOProblem::BAD_TITLESET_REF);
    comment(Format("%d references of invalid titleset removed", {static_cast<int>(before - titles.size())}));
    repaired = true;
  }
  if (problems.contains(EIFOProblem::BAD_TITLESET_POS) && FParent != nullptr) {
    int fixed = 0;
    for (TVMGTitle& title : FVMGTitlePlayMapTable) {
      const int t = title.video_title_set_number;
      TIFO* title_set = t >= 1 && t < TDVDVideoIfoSet::kSlots ? FParent->IFO(t) : nullptr;
      if (title_set == nullptr) continue;
      const uint32_t start = title_set->infos().FirstSectorFromVMG;
      if (title.video_title_set_starting_sector != start) {
        title.video_title_set_starting_sector = start;
        ++fixed;
      }
    }
    problems.exclude(EIFOProblem::BAD_TITLESET_POS);
    comment(Format("%d/%d start of titleset pointer(s) fixed", {fixed, FVMGTitlePlayMapTable.Count()}));
    repaired = true;
  }
  if (problems.contains(EIFOProblem::IFO_INVALID) || problems.contains(EIFOProblem::BUP_INVALID) ||
      problems.contains(EIFOProblem::BUP_DIFFERENT)) {
    comment(problems.contains(EIFOProblem::IFO_INVALID) ? "IFO file regenerated" : "BUP file regenerated");
    problems.exclude(EIFOProblem::IFO_INVALID);
    problems.exclude(EIFOProblem::BUP_INVALID);
    problems.exclude(EIFOProblem::BUP_DIFFERENT);
    repaired = true;
  }
  return repaired;
}

// ---------------------------------------------------------------------------
// Writing

uint32_t TIFO::computed_size() const {
  if (FHeader.ifo_type == EIfoType::ifotype_vmg) {
    return sector_align(FVMGFirstPlayPGC->BinSize() + 1024) + sector_align(FVMGTitlePlayMapTable.BinSize()) +
           sector_align(FMenuProgramChain->BinSize()) + sector_align(FVMGParentalManagementTable.BinSize()) +
           sector_align(FVMGCopyOfVTSAttributes.BinSize()) + sector_align(FVMGTextDataTable.BinSize()) +
           sector_align(FMenuCellAddressTable.BinSize()) + sector_align(FMenuVobuAddressMap.BinSize());
  }
  return kDvdSectorSize + sector_align(FVTSTitlesAndChaptersTable.BinSize()) +
         sector_align(FTitleProgamChain->BinSize()) + sector_align(FMenuProgramChain->BinSize()) +
         sector_align(FVTSTimeMap.BinSize()) + sector_align(FMenuCellAddressTable.BinSize()) +
         sector_align(FMenuVobuAddressMap.BinSize()) + sector_align(FTitleCellAddressTable.BinSize()) +
         sector_align(FTitleVobuAddressMap.BinSize());
}

void TIFO::write_data(uint8_t* buffer) {
  FMenu_attributes->BinWrite(buffer + 256);
  uint32_t position = kDvdSectorSize;
  // Each table at the next sector; an empty one gets pointer 0 and no room.
  auto place = [&](auto& table, uint32_t& pointer) {
    const int size = table.BinWrite(buffer + position);
    if (size == 0) {
      pointer = 0;
      return;
    }
    pointer = position / kDvdSectorSize;
    position += sector_align(size);
  };
  if (FHeader.ifo_type == EIfoType::ifotype_vmg) {
    const int first_play = FVMGFirstPlayPGC->BinWrite(buffer + 1024);
    FHeader.first_play_pgc = 1024;
    FHeader.end_byte = static_cast<uint32_t>(1023 + first_play);
    position = sector_align(1024 + first_play);
    place(FVMGTitlePlayMapTable, FHeader.table_of_titles);
    place(*FMenuProgramChain, FHeader.menu_program_chain_table);
    place(FVMGParentalManagementTable, FHeader.parental_management_table);
    place(FVMGCopyOfVTSAttributes, FHeader.copy_of_vts_attributes);
    place(FVMGTextDataTable, FHeader.text_data);
    place(FMenuCellAddressTable, FHeader.menu_cell_address_table);
    place(FMenuVobuAddressMap, FHeader.menu_vobu_address_map);
    FHeader.BinWrite(buffer);
  } else {
    FHeader.end_byte = kDvdSectorSize - 1;
    place(FVTSTitlesAndChaptersTable, FHeader.table_of_titles_and_chapter);
    place(*FTitleProgamChain, FHeader.title_program_chain_table);
    place(*FMenuProgramChain, FHeader.menu_program_chain_table);
    place(FVTSTimeMap, FHeader.time_map);
    place(FMenuCellAddressTable, FHeader.menu_cell_address_table);
    place(FMenuVobuAddressMap, FHeader.menu_vobu_address_map);
    place(FTitleCellAddressTable, FHeader.title_cell_address_table);
    place(FTitleVobuAddressMap, FHeader.title_vobu_address_map);
    FHeader.BinWrite(buffer);
    FTitle_attributes->BinWrite(buffer + 512);
  }
}

void TIFO::build_data() {
  const uint32_t size = computed_size();
  Finfos.IfoByteSize = size;
  Finfos.IfoSectorCount = size / kDvdSectorSize;
  Finfos.IfoSectorMax = Finfos.IfoSectorCount;
  // The written file's own last sector, so that it passes its own size check.
  FHeader.last_sector_of_ifo = Finfos.IfoSectorCount - 1;
  FBinData.assign(size, 0);
  write_data(FBinData.data());
}

bool TIFO::BuildSaveInfos(uint32_t& next_sector) {
  const uint32_t size = computed_size();
  Finfos.IfoByteSize = size;
  Finfos.IfoSectorCount = size / kDvdSectorSize;
  Finfos.IfoSectorMax = Finfos.IfoSectorCount;
  Finfos.FirstSectorFromVMG = next_sector;
  next_sector += Finfos.total_sectors();
  bool complete = true;
  if (!FMenuProgramChain->is_virtual() && Finfos.MenuVobSectorCount == 0) {
    comment("Mandatory MENU VOB referenced in PGCs is missing");
    complete = false;
  }
  if (!FTitleProgamChain->is_virtual() && Finfos.TitleVobsSectorCount == 0) {
    comment("Mandatory TITLE VOB(s) referenced in PGCs are missing");
    complete = false;
  }
  FHeader.version_number = kVersionNumber;
  FHeader.last_sector_of_title = Finfos.last_sector();
  FHeader.last_sector_of_ifo = Finfos.IfoSectorCount - 1;
  FHeader.menu_vob = Finfos.MenuVobSectorCount != 0 ? Finfos.IfoSectorCount : 0;
  if (ts_index() == 0) {
    FHeader.ifo_type = EIfoType::ifotype_vmg;
    FHeader.category = 0;
    FHeader.regional_code_mask = 0x40;
    FHeader.category_word = 0;
    FHeader.number_of_volumes = 1;
    FHeader.volume_number = 1;
    FHeader.disc_side = 1;
    FHeader.number_of_title_set = static_cast<uint16_t>(FVMGCopyOfVTSAttributes.Count());
    put_provider_id(FHeader.provider_id);
    FHeader.title_vob = 0;
  } else {
    FHeader.ifo_type = EIfoType::ifotype_vts;
    FHeader.title_vob =
        Finfos.TitleVobsSectorCount != 0 ? Finfos.IfoSectorCount + Finfos.MenuVobSectorCount : 0;
  }
  return complete;
}

bool TIFO::save_to_path(const std::string& path, bool with_backup) {
  build_data();
  Finfos.LoadedFilePath = path;
  bool saved = replace_file(path, FBinData);
  if (saved && with_backup) {
    saved = replace_file(path_change_ext(dvd_find_file(path), ".BUP"), FBinData);
    Finfos.Available = saved;
  }
  return saved;
}

bool TIFO::SaveToFile() {
  FFilename = dvd_ifo_file_name(ts_index());
  if (FFilename.empty()) return false;
  if (FParent == nullptr) {
    // Without a set there is no folder: the name alone would land in
    // whatever folder the process happens to run in.
    comment(Format("%s: a file name without a VIDEO_TS folder cannot be saved", {FFilename}));
    return false;
  }
  return save_to_path(path_combine(FParent->Path(), FFilename), true);
}

bool TIFO::SaveToFile(const std::string& name, bool repair_first) {
  if (name.empty()) return false;
  if (repair_first && !repair()) return false;
  const std::string path = FParent != nullptr ? path_combine(FParent->Path(), name) : name;
  if (FParent == nullptr && !path_is_absolute(path)) {
    comment(Format("%s: a file name without a VIDEO_TS folder cannot be saved", {path}));
    return false;
  }
  const bool saved = save_to_path(path, false);
  Finfos.Available = saved;
  return saved;
}

void TIFO::SaveToStream(TStream& stream) {
  build_data();
  TStreamHelper::write_buffer(stream, FBinData.data(), static_cast<int64_t>(FBinData.size()));
}

bool TIFO::CompareToFile(const std::string& name) {
  if (FParent != nullptr) {
    std::shared_ptr<IStreamWrapper> stream;
    if (!FParent->GetReadStream(name, stream) || !stream) return false;
    TStream* native = stream->GetNativeStream();
    return native != nullptr && stream_compare_bytes(*native, FBinData, true);
  }
  std::unique_ptr<TQelFileStream> stream = TQelFileStream::CreateToRead(dvd_find_file(name));
  return stream->opened() && stream_compare_bytes(*stream, FBinData, true);
}

bool TIFO::CompareToStream(TStream& stream) {
  return stream.GetSize() == static_cast<int64_t>(FBinData.size()) && stream_compare_bytes(stream, FBinData, false);
}

void TIFO::CopyInto(TIFO& destination) const {
  if (&destination == this) return;
  destination.Finfos = Finfos;
  destination.FBinData = FBinData;
  destination.FHeader = FHeader;
  FVMGFirstPlayPGC->CopyInto(*destination.FVMGFirstPlayPGC);
  FVMGTitlePlayMapTable.CopyInto(destination.FVMGTitlePlayMapTable);
  FVMGParentalManagementTable.CopyInto(destination.FVMGParentalManagementTable);
  FVMGCopyOfVTSAttributes.CopyInto(destination.FVMGCopyOfVTSAttributes);
  FVMGTextDataTable.CopyInto(destination.FVMGTextDataTable);
  FVTSTitlesAndChaptersTable.CopyInto(destination.FVTSTitlesAndChaptersTable);
  FVTSTimeMap.CopyInto(destination.FVTSTimeMap);
  FTitleProgamChain->CopyInto(*destination.FTitleProgamChain);
  FTitleCellAddressTable.CopyInto(destination.FTitleCellAddressTable);
  FTitleVobuAddressMap.CopyInto(destination.FTitleVobuAddressMap);
  FMenuProgramChain->CopyInto(*destination.FMenuProgramChain);
  FMenuCellAddressTable.CopyInto(destination.FMenuCellAddressTable);
  FMenuVobuAddressMap.CopyInto(destination.FMenuVobuAddressMap);
}

std::unique_ptr<TIFO> TIFO::Clone() const {
  auto copy = std::make_unique<TIFO>(FParent);
  CopyInto(*copy);
  return copy;
}

}  // namespace qel
