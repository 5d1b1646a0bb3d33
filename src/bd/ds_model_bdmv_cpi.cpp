#include "bd/ds_model_bdmv_cpi.h"

#include <algorithm>
#include <array>

#include "bd/ds_base_bytes.h"
#include "bd/ds_model_bdmv_extension_data.h"
#include "core/rtl_datetime.h"
#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"
#include "core/utils_streams.h"

namespace qel {

namespace {

constexpr EHdErrors kOk{EHdError::hdOK};

// Frame-size bounds of the I-end position offsets 1 to 7.
struct TSizeRange {
  int64_t lowest, highest;
};
constexpr std::array<TSizeRange, 7> kIEndSizes = {{{0, 0x1FFFF},
                                                    {0x20000, 0x3FFFF},
                                                    {0x40000, 0x5FFFF},
                                                    {0x60000, 0x8FFFF},
                                                    {0x90000, 0xDFFFF},
                                                    {0xE0000, 0x13FFFF},
                                                    {0x140000, TEntryPoint::kNoSize}}};

// The largest counts the stream table's bit fields hold.
constexpr uint32_t kMaxCoarse = 0xFFFF;
constexpr uint32_t kMaxFine = 0x3FFFF;

// "hh:nn:ss.zzz" of a time in seconds.
std::string clock_text(double seconds) { return FormatDateTime("hh:nn:ss.zzz", seconds / 86400.0); }

void add_header(TStringList& lines, const char* title, int count) {
  lines.Add(Format("______________%s________________", {title}));
  lines.Add(Format("Number of entry points : %d", {count}));
}

}  // namespace

// ---------------------------------------------------------------- entry point

uint8_t TEntryPoint::SizeToIEndPosition(int64_t frame_size) {
  if (frame_size < 0) return 7;
  for (size_t i = 0; i + 1 < kIEndSizes.size(); ++i)
    if (frame_size <= kIEndSizes[i].highest) return static_cast<uint8_t>(i + 1);
  return 7;
}

bool TEntryPoint::SizeToIEndPosition(int64_t frame_size, uint8_t& i_end_position) {
  i_end_position = SizeToIEndPosition(frame_size);
  return true;
}

bool TEntryPoint::IEndPositionToSize(uint8_t i_end_position, int64_t& lowest, int64_t& highest) {
  if (i_end_position == 0) {
    lowest = highest = kNoSize;
    return false;
  }
  const TSizeRange& range = kIEndSizes[std::min<size_t>(i_end_position, 7) - 1];
  lowest = range.lowest;
  highest = range.highest;
  return true;
}

bool TEntryPoint::CheckEndPositionOffset(int64_t frame_size, uint8_t& expected) const {
  expected = SizeToIEndPosition(frame_size);
  return expected == IEndPositionOffset;
}

void TEntryPoint::AssignTo(TCollectionItem& target) const {
  auto* point = dynamic_cast<TEntryPoint*>(&target);
  if (point == nullptr || point == this) return;
  point->isAngleChangePoint = isAngleChangePoint;
  point->IEndPositionOffset = IEndPositionOffset;
  point->PTSEPStart = PTSEPStart;
  point->SPNEPStart = SPNEPStart;
}

void TEPCoarseTable::AssignTo(TCollectionItem& target) const {
  auto* entry = dynamic_cast<TEPCoarseTable*>(&target);
  if (entry == nullptr || entry == this) return;
  entry->PTSEPCoarse = PTSEPCoarse;
  entry->RefToEPFineID = RefToEPFineID;
  entry->SPNEPCoarse = SPNEPCoarse;
}

void TEPFineTable::AssignTo(TCollectionItem& target) const {
  auto* entry = dynamic_cast<TEPFineTable*>(&target);
  if (entry == nullptr || entry == this) return;
  entry->IEndPositionOffset = IEndPositionOffset;
  entry->PTSEPFine = PTSEPFine;
  entry->isAngleChangePoint = isAngleChangePoint;
  entry->SPNEPFine = SPNEPFine;
}

// ---------------------------------------------------------------- collections

TEntryPoint* THDEntryPointsCollection::addInit(int64_t pts, uint32_t spn, uint8_t is_angle_change_point,
                                               uint8_t i_end_position_offset) {
  TEntryPoint* point = Add();
  point->PTSEPStart = pts;
  point->SPNEPStart = spn;
  point->isAngleChangePoint = is_angle_change_point;
  point->IEndPositionOffset = i_end_position_offset;
  return point;
}

TEntryPoint* THDEntryPointsCollection::addInit(int64_t pts, uint32_t spn, bool is_angle_change_point,
                                               int64_t frame_size) {
  return addInit(pts, spn, uint8_t{is_angle_change_point ? uint8_t{1} : uint8_t{0}},
                 TEntryPoint::SizeToIEndPosition(frame_size));
}

namespace {

// The last entry point whose key is not above the one asked for; the first
// when every key is above it.
template <class Key>
TEntryPoint* find_not_above(const THDEntryPointsCollection& points, Key wanted, Key (*key_of)(const TEntryPoint&)) {
  if (points.Count() == 0) throw EListError(Format("List index out of bounds (%d)", {0}));
  int low = 0, high = points.Count() - 1;
  if (wanted <= key_of(*points.GetItem(0))) return points.GetItem(0);
  // Invariant: key(low) <= wanted; the answer lies in low .. high.
  while (low < high) {
    const int middle = low + (high - low + 1) / 2;
    if (key_of(*points.GetItem(middle)) <= wanted)
      low = middle;
    else
      high = middle - 1;
  }
  return points.GetItem(low);
}

}  // namespace

TEntryPoint* THDEntryPointsCollection::GetByPTS(int64_t pts) const {
  return find_not_above<int64_t>(*this, pts, [](const TEntryPoint& p) { return p.PTSEPStart; });
}

TEntryPoint* THDEntryPointsCollection::GetBySPN(uint32_t spn) const {
  return find_not_above<uint32_t>(*this, spn, [](const TEntryPoint& p) { return p.SPNEPStart; });
}

void THDEntryPointsCollection::ToStringList(TStringList& lines) const {
  add_header(lines, "Entry points collection", Count());
  const int64_t first_pts = Count() > 0 ? GetItem(0)->PTSEPStart : 0;
  for (int i = 0; i < Count(); ++i) {
    const TEntryPoint& p = *GetItem(i);
    lines.Add(Format("Entry point : %d/%d", {i + 1, Count()}));
    lines.Add(Format("isAngleChangePoint : 0x%x(%d)", {int{p.isAngleChangePoint}, int{p.isAngleChangePoint}}));
    lines.Add(Format("IEndPositionOffset : 0x%x(%d)", {int{p.IEndPositionOffset}, int{p.IEndPositionOffset}}));
    lines.Add(Format("PTSEPStart -- 0x%x(%d)", {p.PTSEPStart, p.PTSEPStart}));
    lines.Add(Format("SPNEPStart --  0x%x(%d)", {p.SPNEPStart, p.SPNEPStart}));
    const double relative = static_cast<double>(p.PTSEPStart - first_pts) / 90000.0;
    const double absolute = static_cast<double>(p.PTSEPStart) / 90000.0;
    lines.Add(Format("Time (absolute)-- $%s (%s) Seconds: %.4f(%.4f)",
                     {clock_text(relative), clock_text(absolute), relative, absolute}));
  }
}

TEPCoarseTable* THDEPCoarseTableCollection::addInit(uint32_t ref_to_ep_fine_id, uint16_t pts_ep_coarse,
                                                    uint32_t spn_ep_coarse) {
  TEPCoarseTable* entry = Add();
  entry->RefToEPFineID = ref_to_ep_fine_id;
  entry->PTSEPCoarse = pts_ep_coarse;
  entry->SPNEPCoarse = spn_ep_coarse;
  return entry;
}

bool THDEPCoarseTableCollection::addCheck(uint32_t ref_to_ep_fine_id, uint16_t pts_ep_coarse, uint32_t spn_ep_coarse) {
  if (const TEPCoarseTable* last = Last(); last != nullptr && (pts_ep_coarse >> 1) == (last->PTSEPCoarse >> 1) &&
                                           (spn_ep_coarse >> 17) == (last->SPNEPCoarse >> 17))
    return false;
  addInit(ref_to_ep_fine_id, pts_ep_coarse, spn_ep_coarse);
  return true;
}

void THDEPCoarseTableCollection::ToStringList(TStringList& lines) const {
  add_header(lines, "Coarse entry points collection", Count());
  for (int i = 0; i < Count(); ++i) {
    const TEPCoarseTable& e = *GetItem(i);
    lines.Add(Format("  Entry point (Coarse): %d/%d", {i + 1, Count()}));
    lines.Add(Format("RefToEPFineID : %d", {e.RefToEPFineID}));
    lines.Add(Format("PTSEPCoarse   : $%s(%d)", {IntToHex(e.PTSEPCoarse, 4), int{e.PTSEPCoarse}}));
    lines.Add(Format("SPNEPCoarse   : $%s(%d)", {IntToHex(e.SPNEPCoarse, 8), e.SPNEPCoarse}));
  }
}

TEPFineTable* THDEPFineTableCollection::addInit(uint8_t is_angle_change_point, uint8_t i_end_position_offset,
                                                uint16_t pts_ep_fine, uint32_t spn_ep_fine) {
  TEPFineTable* entry = Add();
  entry->isAngleChangePoint = is_angle_change_point;
  entry->IEndPositionOffset = i_end_position_offset;
  entry->PTSEPFine = pts_ep_fine;
  entry->SPNEPFine = spn_ep_fine;
  return entry;
}

void THDEPFineTableCollection::ToStringList(TStringList& lines) const {
  add_header(lines, "Fine entry points collection", Count());
  for (int i = 0; i < Count(); ++i) {
    const TEPFineTable& e = *GetItem(i);
    lines.Add(Format("  Entry point (Fine): %d/%d", {i + 1, Count()}));
    lines.Add(Format("isAngleChangePoint : %d", {int{e.isAngleChangePoint}}));
    lines.Add(Format("IEndPositionOffset : %d", {int{e.IEndPositionOffset}}));
    lines.Add(Format("PTSEPFine          : $%s(%d)", {IntToHex(e.PTSEPFine, 4), int{e.PTSEPFine}}));
    lines.Add(Format("SPNEPFine          : $%s(%d)", {IntToHex(e.SPNEPFine, 8), e.SPNEPFine}));
  }
}

// ---------------------------------------------------------------- stream entry

void TStreamPIDEntry::read(TStream& source) {
  StreamPID = bd_read_u16(source, "EP map stream PID");
  const uint16_t w = bd_read_u16(source, "EP map stream type");
  const uint32_t d = bd_read_u32(source, "EP map entry counts");
  EPStreamType = static_cast<uint8_t>((w >> 2) & 0x0F);
  FNumberOfEPCoarseEntries = static_cast<uint16_t>(((w & 3u) << 14) | (d >> 18));
  FNumberOfEPFineEntries = d & kMaxFine;
  FEPMapForOneStreamPIDStartAddress = bd_read_u32(source, "EP map start address");
}

void TStreamPIDEntry::BuildEPTables() {
  EPCoarseTableCollection.Clear();
  EPFineTableCollection.Clear();
  for (int i = 0; i < EntryPointsCollection.Count(); ++i) {
    const TEntryPoint& p = *EntryPointsCollection.GetItem(i);
    const auto pts = static_cast<uint64_t>(p.PTSEPStart);
    EPCoarseTableCollection.addCheck(static_cast<uint32_t>(i), static_cast<uint16_t>(pts >> 19), p.SPNEPStart);
    EPFineTableCollection.addInit(p.isAngleChangePoint, p.IEndPositionOffset, static_cast<uint16_t>((pts >> 9) & 0x7FF),
                                  p.SPNEPStart & 0x1FFFF);
  }
}

bool TStreamPIDEntry::BuildEntryPoints() {
  EntryPointsCollection.Clear();
  const uint32_t fine_count = static_cast<uint32_t>(EPFineTableCollection.Count());
  const int coarse_count = EPCoarseTableCollection.Count();
  for (int k = 0; k < coarse_count; ++k) {
    const TEPCoarseTable& coarse = *EPCoarseTableCollection.GetItem(k);
    if (coarse.RefToEPFineID >= fine_count) {
      EntryPointsCollection.Clear();
      return false;
    }
    const uint32_t next = k + 1 < coarse_count ? EPCoarseTableCollection.GetItem(k + 1)->RefToEPFineID : fine_count;
    for (uint32_t j = coarse.RefToEPFineID; j < std::min(next, fine_count); ++j) {
      const TEPFineTable& fine = *EPFineTableCollection.GetItem(static_cast<int>(j));
      const uint64_t pts = (uint64_t{coarse.PTSEPCoarse} << 19) | (uint64_t{fine.PTSEPFine} << 9);
      EntryPointsCollection.addInit(static_cast<int64_t>(pts), (coarse.SPNEPCoarse & 0xFFFE0000u) | fine.SPNEPFine,
                                    fine.isAngleChangePoint, fine.IEndPositionOffset);
    }
  }
  return true;
}

void TStreamPIDEntry::ToStringList(TStringList& lines, EHdLogDetailLevel, bool with_entry_points, bool with_fine_table,
                                   bool with_coarse_table) const {
  lines.Add(std::string(60, '_'));
  lines.Add(Format("Stream entry number              : %d", {Index()}));
  lines.Add(Format("StreamPID                        : 0x%x(%d)", {int{StreamPID}, int{StreamPID}}));
  lines.Add(Format("EPStreamType                     : 0x%x(%d)", {int{EPStreamType}, int{EPStreamType}}));
  lines.Add(Format("NumberOfEPCoarseEntries          : %d", {int{FNumberOfEPCoarseEntries}}));
  lines.Add(Format("NumberOfEPFineEntries            : %d", {FNumberOfEPFineEntries}));
  lines.Add(Format("EPMapForOneStreamPIDStartAddress : 0x%x(%d)",
                   {FEPMapForOneStreamPIDStartAddress, FEPMapForOneStreamPIDStartAddress}));
  if (with_entry_points) EntryPointsCollection.ToStringList(lines);
  if (with_coarse_table) EPCoarseTableCollection.ToStringList(lines);
  if (with_fine_table) {
    lines.Add("__________________Start of Fine entries_____________________");
    lines.Add(Format("EPFineTableStartAddress : %d", {FEPFineTableStartAddress}));
    EPFineTableCollection.ToStringList(lines);
  }
}

void TStreamPIDEntry::AssignTo(TCollectionItem& target) const {
  auto* entry = dynamic_cast<TStreamPIDEntry*>(&target);
  if (entry == nullptr || entry == this) return;
  entry->EPStreamType = EPStreamType;
  entry->StreamPID = StreamPID;
  entry->EntryPointsCollection.Assign(EntryPointsCollection);
  entry->EPCoarseTableCollection.Assign(EPCoarseTableCollection);
  entry->EPFineTableCollection.Assign(EPFineTableCollection);
}

// ---------------------------------------------------------------- CPI block

TStreamPIDEntry* TblkCPI::GetItemByPID(uint16_t pid) const {
  for (int i = 0; i < Count(); ++i)
    if (GetItem(i)->StreamPID == pid) return GetItem(i);
  return nullptr;
}

EHdErrors TblkCPI::read(TStream& source, bool full_read) {
  Clear();
  const int64_t start = source.GetPosition();
  FLength = bd_read_u32(source, "CPI length");
  if (bd_bytes_left(source) < int64_t{FLength}) return EHdErrors{EHdError::hdFileErrorRead};
  if (FLength == 0) return kOk;
  CPIType = bd_read_u16(source, "CPI type");
  bd_skip(source, 1, "EP map reserved byte");
  FNumberOfStreamPIDEntries = bd_read_u8(source, "number of EP map streams");
  for (int i = 0; i < FNumberOfStreamPIDEntries; ++i) Add()->read(source);

  EHdErrors result = kOk;
  const int64_t size = source.GetSize();
  const int64_t ep_map = start + 6;
  for (int i = 0; i < Count(); ++i) {
    TStreamPIDEntry& entry = *GetItem(i);
    const int64_t map_start = ep_map + entry.FEPMapForOneStreamPIDStartAddress;
    if (map_start + 4 > size) {
      result.include(EHdError::hdFileErrorRead);
      continue;
    }
    source.SetPosition(map_start);
    entry.FEPFineTableStartAddress = bd_read_u32(source, "EP fine table start address");
    if (!full_read) {
      source.SetPosition(map_start + entry.FEPFineTableStartAddress + 4 * int64_t{entry.FNumberOfEPFineEntries});
      break;
    }
    bd_need(source, 8 * int64_t{entry.FNumberOfEPCoarseEntries}, "EP coarse table");
    for (uint32_t k = 0; k < entry.FNumberOfEPCoarseEntries; ++k) {
      const uint32_t word = bd_read_u32(source, "EP coarse entry");
      entry.EPCoarseTableCollection.addInit(word >> 14, static_cast<uint16_t>(word & 0x3FFF),
                                            bd_read_u32(source, "EP coarse SPN"));
    }
    source.SetPosition(map_start + entry.FEPFineTableStartAddress);
    bd_need(source, 4 * int64_t{entry.FNumberOfEPFineEntries}, "EP fine table");
    for (uint32_t k = 0; k < entry.FNumberOfEPFineEntries; ++k) {
      const uint32_t word = bd_read_u32(source, "EP fine entry");
      entry.EPFineTableCollection.addInit(static_cast<uint8_t>(word >> 31), static_cast<uint8_t>((word >> 28) & 7),
                                          static_cast<uint16_t>((word >> 17) & 0x7FF), word & 0x1FFFF);
    }
    if (!entry.BuildEntryPoints()) result.include(EHdError::hdFileErrorRead);
  }
  return result;
}

uint32_t TblkCPI::DataLength() const {
  if (Count() == 0) return 0;
  uint64_t length = 4 + 12 * uint64_t(Count());
  for (int i = 0; i < Count(); ++i) {
    const TStreamPIDEntry& entry = *GetItem(i);
    length += 4 + 8 * uint64_t(entry.EPCoarseTableCollection.Count()) + 4 * uint64_t(entry.EPFineTableCollection.Count());
  }
  return static_cast<uint32_t>(length);
}

void TblkCPI::write(TStream& destination) {
  const int64_t start = destination.GetPosition();
  if (Count() == 0) {
    bd_write_u32(destination, 0);
    return;
  }
  if (Count() > 255) throw EWriteError(Format("EP map with %d streams: at most 255 fit", {Count()}));
  for (int i = 0; i < Count(); ++i) {
    TStreamPIDEntry& entry = *GetItem(i);
    entry.BuildEPTables();
    if (static_cast<uint32_t>(entry.EPCoarseTableCollection.Count()) > kMaxCoarse ||
        static_cast<uint32_t>(entry.EPFineTableCollection.Count()) > kMaxFine)
      throw EWriteError(Format("EP map of PID 0x%x: %d entry points do not fit its tables",
                               {int{entry.StreamPID}, entry.EntryPointsCollection.Count()}));
  }
  bd_write_u32(destination, DataLength());
  bd_write_u16(destination, CPIType);
  bd_write_u8(destination, 0);
  bd_write_u8(destination, static_cast<uint8_t>(Count()));
  for (int i = 0; i < Count(); ++i) {
    TStreamPIDEntry& entry = *GetItem(i);
    const auto coarse = static_cast<uint32_t>(entry.EPCoarseTableCollection.Count());
    const auto fine = static_cast<uint32_t>(entry.EPFineTableCollection.Count());
    bd_write_u16(destination, entry.StreamPID);
    bd_write_u16(destination, static_cast<uint16_t>(((entry.EPStreamType & 0x0Fu) << 2) | (coarse >> 14)));
    bd_write_u32(destination, ((coarse & 0x3FFFu) << 18) | fine);
    entry.FEPMapOffset = destination.GetPosition();
    bd_write_u32(destination, 0);
  }
  for (int i = 0; i < Count(); ++i) {
    TStreamPIDEntry& entry = *GetItem(i);
    entry.FEPMapForOneStreamPIDStartAddress = static_cast<uint32_t>(destination.GetPosition() - start - 6);
    entry.FEPFineOffset = destination.GetPosition();
    bd_write_u32(destination, 0);
    for (int k = 0; k < entry.EPCoarseTableCollection.Count(); ++k) {
      const TEPCoarseTable& c = *entry.EPCoarseTableCollection.GetItem(k);
      bd_write_u32(destination, ((c.RefToEPFineID & kMaxFine) << 14) | (c.PTSEPCoarse & 0x3FFFu));
      bd_write_u32(destination, c.SPNEPCoarse);
    }
    entry.FEPFineTableStartAddress = static_cast<uint32_t>(destination.GetPosition() - start - 6 -
                                                           entry.FEPMapForOneStreamPIDStartAddress);
    for (int k = 0; k < entry.EPFineTableCollection.Count(); ++k) {
      const TEPFineTable& f = *entry.EPFineTableCollection.GetItem(k);
      bd_write_u32(destination, (uint32_t{f.isAngleChangePoint & 1u} << 31) | (uint32_t{f.IEndPositionOffset & 7u} << 28) |
                                    (uint32_t{f.PTSEPFine & 0x7FFu} << 17) | (f.SPNEPFine & 0x1FFFFu));
    }
  }
}

void TblkCPI::PatchAddresses(TStream& destination) const {
  for (int i = 0; i < Count(); ++i) {
    const TStreamPIDEntry& entry = *GetItem(i);
    if (entry.FEPMapOffset >= 0) bd_patch_u32(destination, entry.FEPMapOffset, entry.FEPMapForOneStreamPIDStartAddress);
    if (entry.FEPFineOffset >= 0) bd_patch_u32(destination, entry.FEPFineOffset, entry.FEPFineTableStartAddress);
  }
}

void TblkCPI::Assign(const TCollection& source) {
  if (&source == this) return;
  if (const auto* cpi = dynamic_cast<const TblkCPI*>(&source)) CPIType = cpi->CPIType;
  TGenericCollection<TStreamPIDEntry>::Assign(source);
}

}  // namespace qel
