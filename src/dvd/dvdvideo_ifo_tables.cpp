// The IFO tables other than the program chain itself: the VMG table of titles,
// parental management table, copies of the title sets' attributes and text
// data; the menu program chain unit table with its language units and the
// title program chain list; cell address tables, VOBU address maps, time maps
// and the title-and-chapter table.
#include <algorithm>
#include <climits>
#include <cstring>
#include <set>
#include <unordered_set>

#include "core/rtl_exceptions.h"
#include "core/utils_bitstream.h"
#include "core/utils_streams.h"
#include "dvd/dvdvideo_ifo.h"

namespace qel {

namespace {

// The bytes of one table inside the image, from its first byte to the end of
// the image (or, after end_at, to the end of the table). Every read is checked
// against that extent; a fault raises the table's own message.
class TableBytes {
 public:
  TableBytes(const uint8_t* data, int64_t offset, int64_t limit, const char* message) : message_(message) {
    dvd_check(offset >= 0 && offset <= limit, message_);
    p_ = data + offset;
    size_ = limit - offset;
  }

  const uint8_t* p() const { return p_; }
  int64_t size() const { return size_; }
  void need(int64_t at, int64_t count) const {
    dvd_check(at >= 0 && count >= 0 && at <= size_ - count, message_);
  }
  // Narrows the extent to the table's own size (its end address + 1), which
  // must lie inside the current extent.
  void end_at(int64_t table_size) {
    need(0, table_size);
    size_ = table_size;
  }
  uint8_t u8(int64_t at) const {
    need(at, 1);
    return p_[at];
  }
  uint16_t u16(int64_t at) const {
    need(at, 2);
    return get_u16_be(p_ + at);
  }
  uint32_t u32(int64_t at) const {
    need(at, 4);
    return get_u32_be(p_ + at);
  }

 private:
  const uint8_t* p_;
  int64_t size_;
  const char* message_;
};

// Reads the 8-byte header of a table (a 16-bit count at 0, the end address at
// 4), narrows the extent to the table and returns the count.
int read_table_header(TableBytes& table) {
  const int count = table.u16(0);
  table.end_at(int64_t{table.u32(4)} + 1);
  return count;
}

// A sub-table's decoded bytes against the budget of its table.
void spend(int64_t& budget, int64_t bytes, const char* table) {
  budget -= bytes;
  dvd_check_fmt(budget >= 0, "%s: the entries take more than %d bytes", {table, static_cast<int>(kIfoMaxBytes)});
}

void put_chars(uint8_t* data, const char* chars, int count) { std::memcpy(data, chars, static_cast<size_t>(count)); }

}  // namespace

// ---------------------------------------------------------------------------
// Table of titles

void TVMGTitle::clear() { *this = TVMGTitle{}; }

void TVMGTitle::BinRead(const uint8_t* bytes) {
  const uint8_t b = bytes[0];
  one_sequential_pgc = (b & 0x40) == 0;
  jump_link_call_commands = {};
  if ((b & 0x04) != 0) {
    if ((b & 0x08) != 0) jump_link_call_commands.include(EDVDJumpLinkCall::jump_link_call_in_button);
    if ((b & 0x10) != 0) jump_link_call_commands.include(EDVDJumpLinkCall::jump_link_call_in_prepost);
    if ((b & 0x20) != 0) jump_link_call_commands.include(EDVDJumpLinkCall::jump_link_call_in_cell);
  }
  puop_ptt_play_or_search = (b & 0x02) != 0;
  puop_time_play_or_search = (b & 0x01) != 0;
  number_of_angles = bytes[1];
  number_of_chapters = get_u16_be(bytes + 2);
  parental_management_mask = get_u16_be(bytes + 4);
  video_title_set_number = bytes[6];
  title_number_within_vts = bytes[7];
  video_title_set_starting_sector = get_u32_be(bytes + 8);
}

int TVMGTitle::BinWrite(uint8_t* bytes) const {
  uint8_t b = one_sequential_pgc ? 0 : 0x40;
  if (!jump_link_call_commands.empty()) {
    b |= 0x04;
    if (jump_link_call_commands.contains(EDVDJumpLinkCall::jump_link_call_in_button)) b |= 0x08;
    if (jump_link_call_commands.contains(EDVDJumpLinkCall::jump_link_call_in_prepost)) b |= 0x10;
    if (jump_link_call_commands.contains(EDVDJumpLinkCall::jump_link_call_in_cell)) b |= 0x20;
  }
  if (puop_ptt_play_or_search) b |= 0x02;
  if (puop_time_play_or_search) b |= 0x01;
  bytes[0] = static_cast<uint8_t>((bytes[0] & 0x80) | b);
  bytes[1] = number_of_angles;
  put_u16_be(bytes + 2, number_of_chapters);
  put_u16_be(bytes + 4, parental_management_mask);
  bytes[6] = video_title_set_number;
  bytes[7] = title_number_within_vts;
  put_u32_be(bytes + 8, video_title_set_starting_sector);
  return kSize;
}

void TVMGTitle::LoadFromStream(TStream& stream) {
  uint8_t bytes[kSize];
  TStreamHelper::read_buffer(stream, bytes, kSize);
  BinRead(bytes);
}

void TVMGTitle::SaveToStream(TStream& stream) const {
  uint8_t bytes[kSize] = {};
  BinWrite(bytes);
  TStreamHelper::write_buffer(stream, bytes, kSize);
}

int TVMGTitlesTable::BinRead(const uint8_t* data, int offset, int limit) {
  Clear();
  TableBytes table(data, offset, limit, "Table of titles is incomplete");
  const int count = read_table_header(table);
  for (int i = 0; i < count && 8 + int64_t{TVMGTitle::kSize} * (i + 1) <= table.size(); ++i) {
    TVMGTitle title{};
    title.BinRead(table.p() + 8 + TVMGTitle::kSize * i);
    FItems.push_back(title);
  }
  return static_cast<int>(table.size());
}

int TVMGTitlesTable::BinSize() const { return empty() ? 0 : 8 + TVMGTitle::kSize * Count(); }

int TVMGTitlesTable::BinWrite(uint8_t* data) const {
  const int size = BinSize();
  if (size == 0) return 0;
  put_u16_be(data, static_cast<uint16_t>(Count()));
  put_u32_be(data + 4, static_cast<uint32_t>(size - 1));
  for (int i = 0; i < Count(); ++i) FItems[static_cast<size_t>(i)].BinWrite(data + 8 + TVMGTitle::kSize * i);
  return size;
}

void TVMGTitlesTable::CopyInto(TVMGTitlesTable& destination) const { destination.FItems = FItems; }

void TVMGTitlesTable::LoadFromStream(TStream& stream) {
  const int64_t start = stream.GetPosition();
  uint8_t header[8];
  TStreamHelper::read_buffer(stream, header, sizeof header);
  const int64_t size = int64_t{get_u32_be(header + 4)} + 1;
  // The rest of the table must be in the stream before it is allocated.
  dvd_check(size >= 8 && size - 8 <= stream.GetSize() - stream.GetPosition(), "Table of titles is incomplete");
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  std::memcpy(bytes.data(), header, sizeof header);
  TStreamHelper::read_buffer(stream, bytes.data() + 8, size - 8);
  BinRead(bytes.data(), 0, static_cast<int>(size));
  stream.SetPosition(start + static_cast<int64_t>(align_up64(static_cast<uint64_t>(size), kDvdSectorSize)));
}

void TVMGTitlesTable::SaveToStream(TStream& stream) const {
  std::vector<uint8_t> bytes(align_up64(static_cast<uint64_t>(BinSize()), kDvdSectorSize), 0);
  BinWrite(bytes.data());
  TStreamHelper::write_buffer(stream, bytes.data(), static_cast<int64_t>(bytes.size()));
}

// ---------------------------------------------------------------------------
// Parental management table

void TVMGParentalManagementMasks::CopyFrom(const TVMGParentalManagementMasks& source) { *this = source; }

void TVMGParentalManagementTable::Clear() {
  FItems.clear();
  FNumberOfTitleSet = 0;
}

int TVMGParentalManagementTable::BinRead(const uint8_t* data, int offset, int limit) {
  Clear();
  TableBytes table(data, offset, limit, "Parental Management Table is incomplete");
  const int countries = read_table_header(table);
  const int title_sets = table.u16(2);
  const int64_t block_size = 16 * (int64_t{title_sets} + 1);
  dvd_check(8 * int64_t{countries} + block_size + 8 <= table.size(), "Parental Management Table: Invalid size");
  FNumberOfTitleSet = static_cast<uint16_t>(title_sets);
  int64_t budget = kIfoMaxBytes;
  for (int i = 0; i < countries; ++i) {
    const int64_t block = table.u16(12 + 8 * i);
    if (block + block_size > table.size()) break;  // the list ends with the last block inside the table
    spend(budget, block_size, "Parental Management Table");
    TVMGParentalManagementMasks masks{};
    masks.country_code[0] = static_cast<char>(table.u8(8 + 8 * i));
    masks.country_code[1] = static_cast<char>(table.u8(9 + 8 * i));
    // Level 8 first, down to level 1.
    for (int level = 7; level >= 0; --level) {
      std::vector<uint16_t>& level_masks = masks.Masks[static_cast<size_t>(level)];
      level_masks.resize(static_cast<size_t>(title_sets) + 1);
      const int64_t at = block + (7 - level) * 2 * (int64_t{title_sets} + 1);
      for (int j = 0; j <= title_sets; ++j) level_masks[static_cast<size_t>(j)] = table.u16(at + 2 * j);
    }
    FItems.push_back(std::move(masks));
  }
  return static_cast<int>(table.size());
}

int TVMGParentalManagementTable::BinSize() const {
  if (empty()) return 0;
  const int64_t size = 8 + 8 * int64_t{Count()} + Count() * 16 * (int64_t{FNumberOfTitleSet} + 1);
  return static_cast<int>(std::min<int64_t>(size, INT_MAX));
}

int TVMGParentalManagementTable::BinWrite(uint8_t* data) const {
  const int size = BinSize();
  if (size == 0) return 0;
  const int title_sets = FNumberOfTitleSet;
  const int block_size = 16 * (title_sets + 1);
  const int64_t last_block = 8 + 8 * int64_t{Count()} + int64_t{block_size} * (Count() - 1);
  // The blocks are addressed by 16-bit offsets: a larger table cannot be stored.
  dvd_check_fmt(last_block <= 0xFFFF, "Parental Management Table: %d countries of %d title sets do not fit",
                {Count(), title_sets});
  put_u16_be(data, static_cast<uint16_t>(Count()));
  put_u16_be(data + 2, static_cast<uint16_t>(title_sets));
  put_u32_be(data + 4, static_cast<uint32_t>(size - 1));
  int position = 8 + 8 * Count();
  for (int i = 0; i < Count(); ++i) {
    const TVMGParentalManagementMasks& masks = FItems[static_cast<size_t>(i)];
    put_chars(data + 8 + 8 * i, masks.country_code, 2);
    put_u16_be(data + 12 + 8 * i, static_cast<uint16_t>(position));
    for (int level = 7; level >= 0; --level) {
      const std::vector<uint16_t>& level_masks = masks.Masks[static_cast<size_t>(level)];
      for (int j = 0; j <= title_sets; ++j) {
        const uint16_t mask = static_cast<size_t>(j) < level_masks.size() ? level_masks[static_cast<size_t>(j)] : 128;
        put_u16_be(data + position, mask);
        position += 2;
      }
    }
  }
  return size;
}

void TVMGParentalManagementTable::CopyInto(TVMGParentalManagementTable& destination) const {
  destination.Clear();
  destination.FNumberOfTitleSet = FNumberOfTitleSet;
  for (const TVMGParentalManagementMasks& masks : FItems) {
    TVMGParentalManagementMasks copy{};
    copy.CopyFrom(masks);
    destination.FItems.push_back(std::move(copy));
  }
}

// ---------------------------------------------------------------------------
// Copies of the title sets' attributes

int TVMGVtsAttributesTable::BinRead(const uint8_t* data, int offset, int limit) {
  Clear();
  static constexpr const char* kIncomplete = "Copy of VTS attributes incomplete";
  TableBytes table(data, offset, limit, kIncomplete);
  const int count = read_table_header(table);
  dvd_check_fmt(count <= kDvdMaxTitleSets, "Copy of VTS attributes: %d title sets, at most %d are allowed",
                {count, kDvdMaxTitleSets});
  table.need(8, 4 * int64_t{count});
  for (int i = 0; i < count; ++i) {
    const int64_t entry = table.u32(8 + 4 * i);
    TVMGCopyOfVTSAttributes copy{};
    const int64_t entry_end = table.u32(entry);
    copy.category = table.u8(entry + 4);
    copy.regional_code_mask = table.u8(entry + 5);
    copy.vts_category_word = table.u16(entry + 6);
    copy.data_len = static_cast<int32_t>(std::clamp<int64_t>(entry_end - 7, 0, 768));
    table.need(entry + 8, copy.data_len);
    uint8_t attributes[768] = {};
    std::memcpy(attributes, table.p() + entry + 8, static_cast<size_t>(copy.data_len));
    copy.menu.BinRead(attributes);
    copy.title.BinRead(attributes + TMenuAttributes::BinSize());
    FItems.push_back(copy);
  }
  return static_cast<int>(table.size());
}

int TVMGVtsAttributesTable::BinSize() const { return 8 + (4 + TVMGCopyOfVTSAttributes::kSize) * Count(); }

int TVMGVtsAttributesTable::BinWrite(uint8_t* data) const {
  if (empty()) return 0;
  const int size = BinSize();
  put_u16_be(data, static_cast<uint16_t>(Count()));
  put_u32_be(data + 4, static_cast<uint32_t>(size - 1));
  int position = 8 + 4 * Count();
  for (int i = 0; i < Count(); ++i) {
    const TVMGCopyOfVTSAttributes& copy = FItems[static_cast<size_t>(i)];
    put_u32_be(data + 8 + 4 * i, static_cast<uint32_t>(position));
    uint8_t* entry = data + position;
    put_u32_be(entry, TVMGCopyOfVTSAttributes::kSize - 1);
    entry[4] = copy.category;
    entry[5] = copy.regional_code_mask;
    put_u16_be(entry + 6, copy.vts_category_word);
    copy.menu.BinWrite(entry + 8);
    copy.title.BinWrite(entry + 8 + TMenuAttributes::BinSize());
    position += TVMGCopyOfVTSAttributes::kSize;
  }
  return size;
}

void TVMGVtsAttributesTable::CopyInto(TVMGVtsAttributesTable& destination) const { destination.FItems = FItems; }

void TVMGVtsAttributesTable::AddFromIFO(const TIFO& title_set) {
  TVMGCopyOfVTSAttributes copy{};
  copy.category = title_set.header().category;
  copy.regional_code_mask = title_set.header().regional_code_mask;
  copy.vts_category_word = title_set.header().category_word;
  copy.data_len = 768;
  uint8_t block[512];
  title_set.menu_attributes().Block().BinWrite(block);
  copy.menu.BinRead(block);
  copy.title = title_set.title_attributes().Block();
  FItems.push_back(copy);
}

// ---------------------------------------------------------------------------
// Text data

void TVMGTextDataUnit::Clear() {
  strings.clear();
  entries.clear();
  std::fill(std::begin(title_offsets), std::end(title_offsets), uint16_t{0});
}

void TVMGTextDataUnit::CopyInto(TVMGTextDataUnit& destination) const {
  std::memcpy(destination.FIso639_Code, FIso639_Code, 2);
  destination.FUnknown = FUnknown;
  std::copy(std::begin(title_offsets), std::end(title_offsets), std::begin(destination.title_offsets));
  destination.strings = strings;
  destination.entries = entries;
}

void TVMGTextDataTable::Clear() {
  FItems.clear();
  FCompany_id.clear();
  FBlob.clear();
}

int TVMGTextDataTable::BinRead(const uint8_t* data, int offset, int limit) {
  Clear();
  static constexpr const char* kIncomplete = "VMG Text data manager table is incomplete";
  static constexpr const char* kUnitIncomplete = "Text data unit is incomplete";
  TableBytes table(data, offset, limit, kIncomplete);
  table.need(0, kDvdSectorSize);
  table.end_at(int64_t{table.u32(16)} + 1);
  FBlob.assign(table.p(), table.p() + table.size());
  table.need(0, 20);
  FCompany_id.assign(reinterpret_cast<const char*>(table.p()), 15);
  const int count = table.u8(15);
  table.need(20, 8 * int64_t{count});
  int64_t budget = kIfoMaxBytes;
  for (int i = 0; i < count; ++i) {
    TVMGTextDataUnit& unit = new_TextDU();
    unit.FIso639_Code[0] = static_cast<char>(table.u8(20 + 8 * i));
    unit.FIso639_Code[1] = static_cast<char>(table.u8(21 + 8 * i));
    unit.FUnknown = table.u16(22 + 8 * i);
    TableBytes bytes(table.p(), table.u32(24 + 8 * i), table.size(), kUnitIncomplete);
    bytes.end_at(int64_t{bytes.u32(0)} + 1);
    for (int t = 0; t < 100; ++t) {
      const int pointer = bytes.u16(4 + 2 * t);
      unit.title_offsets[t] = pointer >= 208 ? static_cast<uint16_t>((pointer - 208) / 4) : 0;
    }
    const int entries = bytes.u16(204);
    bytes.need(208, 4 * int64_t{entries});
    std::unordered_set<std::string> known;
    for (int e = 0; e < entries; ++e) {
      TVMGTextDataEntry entry{};
      entry.code_byte = bytes.u8(208 + 4 * e);
      entry.bin_offset = bytes.u16(210 + 4 * e);
      const int64_t start = int64_t{entry.bin_offset} + 204;
      if (entry.bin_offset != 0 && start < bytes.size()) {
        int64_t end = start;
        while (end < bytes.size() && bytes.p()[end] >= 32) ++end;
        spend(budget, end - start, "Text data unit");
        entry.UTF8text.assign(reinterpret_cast<const char*>(bytes.p() + start), static_cast<size_t>(end - start));
        if (!entry.UTF8text.empty() && known.insert(entry.UTF8text).second)
          unit.strings.push_back({entry.UTF8text, static_cast<int32_t>(start)});
      }
      unit.entries.push_back(std::move(entry));
    }
  }
  return static_cast<int>(table.size());
}

int TVMGTextDataTable::BinWrite(uint8_t* data) const {
  if (!FBlob.empty()) std::memcpy(data, FBlob.data(), FBlob.size());
  return BinSize();
}

void TVMGTextDataTable::CopyInto(TVMGTextDataTable& destination) const {
  destination.Clear();
  destination.FCompany_id = FCompany_id;
  destination.FBlob = FBlob;
  for (const auto& unit : FItems) unit->CopyInto(destination.new_TextDU());
}

// ---------------------------------------------------------------------------
// Program chain lists

TPGCList::TPGCList(IDVDFrameRateRef frame_rate) : TPGCList(std::move(frame_rate), true) {}

TPGCList::TPGCList(IDVDFrameRateRef frame_rate, bool from_title)
    : FFrameRate(std::move(frame_rate)), FFromTitle(from_title) {}

TPGC& TPGCList::new_PGC() {
  TPGC& pgc = append(std::make_unique<TPGC>(*this));
  if (FFromTitle) {
    pgc.set_title_number(static_cast<uint8_t>(Count()));
    pgc.SetEntry(true);
  }
  return pgc;
}

EPGCMenuSet TPGCList::menu_existence() const {
  EPGCMenuSet types;
  for (const auto& pgc : FItems)
    if (static_cast<int>(pgc->menu_type()) < 8) types.include(pgc->menu_type());
  return types;
}

bool TPGCList::is_FrameRate_inconsistent(uint8_t& rate) const {
  return std::any_of(FItems.begin(), FItems.end(), [&rate](const auto& pgc) { return pgc->is_FrameRate_inconsistent(rate); });
}

bool TPGCList::is_virtual() const {
  return std::all_of(FItems.begin(), FItems.end(), [](const auto& pgc) { return pgc->is_virtual(); });
}

int TPGCList::BinRead(const uint8_t* data, int offset, int limit) {
  int64_t budget = kIfoMaxBytes;
  return read_list(data, offset, limit, budget);
}

int TPGCList::read_list(const uint8_t* data, int offset, int limit, int64_t& budget) {
  FItems.clear();  // the chains only: a unit keeps the language code read before
  const char* incomplete = FFromTitle ? "PGC List: Some data is missing"
                                      : "IFO MENU Program chain error: End address of current LU is > End address of whole table";
  TableBytes table(data, offset, limit, incomplete);
  // A title chain may reach to the end of the image; a menu chain stays in its unit.
  const int64_t image_left = table.size();
  const int count = read_table_header(table);
  table.need(8, 8 * int64_t{count});
  const int chain_bound = static_cast<int>(FFromTitle ? image_left : table.size());
  for (int i = 0; i < count; ++i) {
    const uint8_t flags = table.u8(8 + 8 * i);
    const uint16_t mask = table.u16(10 + 8 * i);
    const uint32_t at = table.u32(12 + 8 * i);
    TPGC& pgc = new_PGC();
    pgc.SetEntry((flags & 0x80) != 0);
    if (FFromTitle) {
      pgc.set_title_number(flags & 0x7F);
      pgc.set_menu_type(EPGCMenuType::menu_type_vts);
    } else {
      pgc.set_menu_type(static_cast<EPGCMenuType>(flags & 0x0F));
    }
    pgc.set_parental_management_mask(mask);
    dvd_check_fmt(at > 7 && int64_t{at} <= table.size() - 1 - 235, "PGC position (%d) is invalid",
                  {static_cast<int64_t>(at)});
    spend(budget, pgc.BinRead(table.p(), static_cast<int>(at), chain_bound), "PGC List");
  }
  return static_cast<int>(table.size());
}

// An empty list still writes its 8-byte header: the title list because the
// format wants one, a language unit because the menu table's pointer to it
// must lead to a unit that reads back.
int TPGCList::BinSize() const {
  if (FItems.empty()) return 8;
  int size = 8 + 8 * Count();
  for (const auto& pgc : FItems) size += pgc->BinSize();
  return size;
}

int TPGCList::BinWrite(uint8_t* data) {
  int position = 8 + 8 * Count();
  for (int i = 0; i < Count(); ++i) {
    TPGC& pgc = *FItems[static_cast<size_t>(i)];
    uint8_t* pointer = data + 8 + 8 * i;
    pointer[0] = static_cast<uint8_t>((pgc.Entry() ? 0x80 : 0) |
                                      (FFromTitle ? pgc.title_number() & 0x7F : static_cast<int>(pgc.menu_type()) & 0x0F));
    put_u16_be(pointer + 2, pgc.parental_management_mask());
    put_u32_be(pointer + 4, static_cast<uint32_t>(position));
    position += pgc.BinWrite(data + position);
  }
  put_u16_be(data, static_cast<uint16_t>(Count()));
  put_u32_be(data + 4, static_cast<uint32_t>(position - 1));
  return position;
}

void TPGCList::CopyInto(TPGCList& destination) const {
  if (&destination == this) return;
  destination.Clear();
  for (const auto& pgc : FItems) pgc->CopyInto(destination.new_PGC());
}

std::string TMenuLanguageUnit::lang_code() const {
  if (FIso639_Code[0] == 0) return {};
  return std::string(FIso639_Code, 2);
}

void TMenuLanguageUnit::set_lang_code(std::string_view code) {
  uint8_t bytes[2];
  dvd_language_bytes(code, bytes);
  FIso639_Code[0] = static_cast<char>(bytes[0]);
  FIso639_Code[1] = static_cast<char>(bytes[1]);
}

void TMenuLanguageUnit::Alloc(int count) {
  TPGCList::Clear();
  for (int i = 0; i < count; ++i) new_PGC();
}

void TMenuLanguageUnit::Clear() {
  TPGCList::Clear();
  FIso639_Code[0] = FIso639_Code[1] = 0;
  Fcode_Extension = 0;
}

void TMenuLanguageUnit::CopyInto(TPGCList& destination) const {
  if (&destination == this) return;
  TPGCList::CopyInto(destination);
  if (auto* unit = dynamic_cast<TMenuLanguageUnit*>(&destination)) {
    std::memcpy(unit->FIso639_Code, FIso639_Code, 2);
    unit->Fcode_Extension = Fcode_Extension;
  }
}

// ---------------------------------------------------------------------------
// Menu program chain unit table

TMenuProgramChain::TMenuProgramChain(TIFO* parent, IDVDFrameRateRef frame_rate)
    : FFrameRate(std::move(frame_rate)), FParent(parent) {}

TMenuLanguageUnit& TMenuProgramChain::new_LU() { return append(std::make_unique<TMenuLanguageUnit>(FFrameRate)); }

std::vector<TPGC*> TMenuProgramChain::GetPGCFlatList() const {
  std::vector<TPGC*> chains;
  for (const auto& unit : FItems)
    for (int i = 0; i < unit->Count(); ++i) chains.push_back(&(*unit)[i]);
  return chains;
}

bool TMenuProgramChain::is_FrameRate_inconsistent(uint8_t& rate) const {
  return std::any_of(FItems.begin(), FItems.end(), [&rate](const auto& unit) { return unit->is_FrameRate_inconsistent(rate); });
}

bool TMenuProgramChain::is_virtual() const {
  return std::all_of(FItems.begin(), FItems.end(), [](const auto& unit) { return unit->is_virtual(); });
}

int TMenuProgramChain::BinRead(const uint8_t* data, int offset, int limit) {
  Clear();
  TableBytes table(data, offset, limit, "Menu program chain table is incomplete");
  const int count = read_table_header(table);
  table.need(8, 8 * int64_t{count});
  // The units may share chains; together they decode no more than one IFO holds.
  int64_t budget = kIfoMaxBytes;
  for (int i = 0; i < count; ++i) {
    TMenuLanguageUnit& unit = new_LU();
    unit.FIso639_Code[0] = static_cast<char>(table.u8(8 + 8 * i));
    unit.FIso639_Code[1] = static_cast<char>(table.u8(9 + 8 * i));
    const uint32_t at = table.u32(12 + 8 * i);
    dvd_check(int64_t{at} >= 8 * int64_t{count} + 8 && int64_t{at} <= table.size(),
              "Invalid start address for Language Unit");
    unit.read_list(table.p(), static_cast<int>(at), static_cast<int>(table.size()), budget);
  }
  return static_cast<int>(table.size());
}

int TMenuProgramChain::BinSize() const {
  if (FItems.empty()) return 0;
  int size = 8 + 8 * Count();
  for (const auto& unit : FItems) size += unit->BinSize();
  return size;
}

int TMenuProgramChain::BinWrite(uint8_t* data) {
  if (FItems.empty()) return 0;
  int position = 8 + 8 * Count();
  for (int i = 0; i < Count(); ++i) {
    TMenuLanguageUnit& unit = *FItems[static_cast<size_t>(i)];
    uint8_t* pointer = data + 8 + 8 * i;
    put_chars(pointer, unit.FIso639_Code, 2);
    const EPGCMenuSet types = unit.menu_existence();
    uint8_t existence = 0;
    if (types.contains(EPGCMenuType::menu_type_title) || types.contains(EPGCMenuType::menu_type_root)) existence |= 0x80;
    if (types.contains(EPGCMenuType::menu_type_subpicture)) existence |= 0x40;
    if (types.contains(EPGCMenuType::menu_type_audio)) existence |= 0x20;
    if (types.contains(EPGCMenuType::menu_type_angle)) existence |= 0x10;
    if (types.contains(EPGCMenuType::menu_type_chapter)) existence |= 0x08;
    pointer[3] = existence;
    put_u32_be(pointer + 4, static_cast<uint32_t>(position));
    position += unit.BinWrite(data + position);
  }
  put_u16_be(data, static_cast<uint16_t>(Count()));
  put_u32_be(data + 4, static_cast<uint32_t>(position - 1));
  return position;
}

void TMenuProgramChain::CopyInto(TMenuProgramChain& destination) const {
  if (&destination == this) return;
  destination.Clear();
  for (const auto& unit : FItems) unit->CopyInto(destination.new_LU());
}

// ---------------------------------------------------------------------------
// Cell address table

uint16_t TDVDCellAddressTable::number_of_vobs() {
  if (Fnumber_of_vobs == 0) {
    std::set<uint16_t> ids;
    for (const TDVDCellAddress& cell : FItems) ids.insert(cell.VobID);
    Fnumber_of_vobs = static_cast<uint16_t>(ids.size());
  }
  return Fnumber_of_vobs;
}

void TDVDCellAddressTable::Clear() {
  FItems.clear();
  Fnumber_of_vobs = 0;
}

int TDVDCellAddressTable::BinRead(const uint8_t* data, int offset, int limit) {
  Clear();
  TableBytes table(data, offset, limit, "Cell address table is incomplete");
  Fnumber_of_vobs = static_cast<uint16_t>(read_table_header(table));
  const int64_t count = table.size() >= 8 ? (table.size() - 8) / 12 : 0;
  FItems.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const int64_t at = 8 + 12 * i;
    FItems.push_back({table.u16(at), table.u8(at + 2), table.u32(at + 4), table.u32(at + 8)});
  }
  return static_cast<int>(table.size());
}

int TDVDCellAddressTable::BinSize() const { return empty() ? 0 : 8 + 12 * Count(); }

int TDVDCellAddressTable::BinWrite(uint8_t* data) {
  const int size = BinSize();
  if (size == 0) return 0;
  Fnumber_of_vobs = 0;
  put_u16_be(data, number_of_vobs());
  put_u32_be(data + 4, static_cast<uint32_t>(size - 1));
  for (int i = 0; i < Count(); ++i) {
    const TDVDCellAddress& cell = FItems[static_cast<size_t>(i)];
    uint8_t* entry = data + 8 + 12 * i;
    put_u16_be(entry, cell.VobID);
    entry[2] = cell.CellID;
    put_u32_be(entry + 4, cell.Starting_sector);
    put_u32_be(entry + 8, cell.Ending_sector);
  }
  return size;
}

void TDVDCellAddressTable::CopyInto(TDVDCellAddressTable& destination) const {
  destination.FItems = FItems;
  destination.Fnumber_of_vobs = Fnumber_of_vobs;
}

// ---------------------------------------------------------------------------
// VOBU address map

int32_t TDVDVobuAddressMap::getvobu_size(int index) const {
  if (index < 0 || index > Count() - 2) return 0;
  return static_cast<int32_t>(FItems[static_cast<size_t>(index) + 1] - FItems[static_cast<size_t>(index)]);
}

int TDVDVobuAddressMap::BinRead(const uint8_t* data, int offset, int limit) {
  Clear();
  TableBytes table(data, offset, limit, "VOBU address map is incomplete");
  table.end_at(int64_t{table.u32(0)} + 1);
  const int64_t count = table.size() >= 4 ? (table.size() - 4) / 4 : 0;
  FItems.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) FItems.push_back(table.u32(4 + 4 * i));
  return static_cast<int>(table.size());
}

int TDVDVobuAddressMap::BinSize() const { return empty() ? 0 : 4 + 4 * Count(); }

int TDVDVobuAddressMap::BinWrite(uint8_t* data) const {
  const int size = BinSize();
  if (size == 0) return 0;
  put_u32_be(data, static_cast<uint32_t>(size - 1));
  for (int i = 0; i < Count(); ++i) put_u32_be(data + 4 + 4 * i, FItems[static_cast<size_t>(i)]);
  return size;
}

// ---------------------------------------------------------------------------
// Time maps

int TVTSTimeMapTable::BinRead(const uint8_t* data, int offset, int limit) {
  Clear();
  TableBytes table(data, offset, limit, "Time map: Some data is missing");
  const int count = read_table_header(table);
  table.need(8, 4 * int64_t{count});
  int64_t budget = kIfoMaxBytes;
  for (int i = 0; i < count; ++i) {
    const int64_t at = table.u32(8 + 4 * i);
    TVTSTimeMap& map = new_TimeMap();
    map.Ftime_unit = table.u8(at);
    const int entries = table.u16(at + 2);
    dvd_check(at + 4 + 4 * int64_t{entries} <= table.size(), "Time map: invalid number of entries");
    spend(budget, 4 + 4 * int64_t{entries}, "Time map");
    map.items().reserve(static_cast<size_t>(entries));
    for (int e = 0; e < entries; ++e) {
      const uint32_t value = table.u32(at + 4 + 4 * e);
      map.Add({(value & 0x80000000u) != 0, value & 0x7FFFFFFFu});
    }
  }
  return static_cast<int>(table.size());
}

int TVTSTimeMapTable::BinSize() const {
  if (empty()) return 0;
  int size = 8 + 4 * Count();
  for (const auto& map : FItems) size += map->BinSize();
  return size;
}

int TVTSTimeMapTable::BinWrite(uint8_t* data) const {
  const int size = BinSize();
  if (size == 0) return 0;
  put_u16_be(data, static_cast<uint16_t>(Count()));
  put_u32_be(data + 4, static_cast<uint32_t>(size - 1));
  int position = 8 + 4 * Count();
  for (int i = 0; i < Count(); ++i) {
    const TVTSTimeMap& map = *FItems[static_cast<size_t>(i)];
    put_u32_be(data + 8 + 4 * i, static_cast<uint32_t>(position));
    data[position] = map.time_unit();
    put_u16_be(data + position + 2, static_cast<uint16_t>(map.Count()));
    for (int e = 0; e < map.Count(); ++e) {
      const TVTSTimeEntry& entry = map[e];
      put_u32_be(data + position + 4 + 4 * e, (entry.discontinuous ? 0x80000000u : 0u) | (entry.sector_offset & 0x7FFFFFFFu));
    }
    position += map.BinSize();
  }
  return size;
}

void TVTSTimeMapTable::CopyInto(TVTSTimeMapTable& destination) const {
  destination.Clear();
  for (const auto& map : FItems) {
    TVTSTimeMap& copy = destination.new_TimeMap();
    copy.Ftime_unit = map->Ftime_unit;
    copy.items() = map->items();
  }
}

// ---------------------------------------------------------------------------
// Titles and chapters

int TVTSTitleAndChapterTable::BinRead(const uint8_t* data, int offset, int limit) {
  Clear();
  static constexpr const char* kMissing = "Title and chapter table: Some data is missing";
  TableBytes table(data, offset, limit, kMissing);
  const int count = read_table_header(table);
  table.need(8, 4 * int64_t{count});
  std::vector<int64_t> starts(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    new_ptt();
    starts[static_cast<size_t>(i)] = table.u32(8 + 4 * i);
    dvd_check(starts[static_cast<size_t>(i)] >= 8 + 4 * int64_t{count} && starts[static_cast<size_t>(i)] <= table.size(),
              kMissing);
  }
  // The chapters of a title run up to the start of the next title, the last
  // title's up to the end of the table.
  for (int i = count - 1; i >= 0; --i) {
    const int64_t start = starts[static_cast<size_t>(i)];
    const int64_t next = i == count - 1 ? table.size() : starts[static_cast<size_t>(i) + 1];
    dvd_check_fmt(next >= start, "Title and chapter table: title %d starts after the next one", {i + 1});
    TVTSPartOfTitle& title = (*this)[i];
    for (int64_t at = start; at + 4 <= next; at += 4) title.AddChapter(table.u16(at), table.u16(at + 2));
  }
  return static_cast<int>(table.size());
}

int TVTSTitleAndChapterTable::BinSize() const {
  if (empty()) return 0;
  int size = 8 + 4 * Count();
  for (const auto& title : FItems) size += 4 * title->Count();
  return size;
}

int TVTSTitleAndChapterTable::BinWrite(uint8_t* data) const {
  const int size = BinSize();
  if (size == 0) return 0;
  put_u16_be(data, static_cast<uint16_t>(Count()));
  put_u32_be(data + 4, static_cast<uint32_t>(size - 1));
  int position = 8 + 4 * Count();
  for (int i = 0; i < Count(); ++i) {
    put_u32_be(data + 8 + 4 * i, static_cast<uint32_t>(position));
    for (const TVTSChapter& chapter : *FItems[static_cast<size_t>(i)]) {
      put_u16_be(data + position, chapter.program_chain_number);
      put_u16_be(data + position + 2, chapter.program_number);
      position += 4;
    }
  }
  return size;
}

void TVTSTitleAndChapterTable::CopyInto(TVTSTitleAndChapterTable& destination) const {
  destination.Clear();
  for (const auto& title : FItems) destination.new_ptt().items() = title->items();
}

}  // namespace qel
