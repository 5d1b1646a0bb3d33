// The IFO model: program chains (header, stream controls, colour table,
// command table, program map and cells) read and written exactly as they stand
// inside an IFO file, the attribute group of a menu or title domain bound to
// the domain's frame rate, the other tables of an IFO file, the model of one
// IFO/BUP file (TIFO) and the set of IFO files of a VIDEO_TS folder
// (TDVDVideoIfoSet).
//
// Every chain of a domain shares the domain's frame-rate holder, so the rate
// code of all its playback times follows one rate; a domain's attribute group
// keeps its video standard in step with the same holder.
//
// The readers take the byte image of a whole IFO file: each table is read from
// (image, offset of the table, size of the image) and checks every count,
// offset and end address it reads against its own table and the image before
// it reads a byte there; a fault raises through dvd_check with a message that
// names the table. All numbers in the tables are big-endian; offsets stored in
// a table are relative to the table's start.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/rtl_enum_set.h"
#include "core/rtl_stream.h"
#include "dvd/dvdvideo_ifo_base.h"
#include "dvd/dvdvideo_ifo_commands.h"
#include "os/iostream_interfaces.h"

namespace qel {

// ---------------------------------------------------------------------------
// Program chain parts

enum class EPGCMenuType : uint8_t {
  menu_type_entry_only = 0,
  menu_type_vts = 1,
  menu_type_title = 2,
  menu_type_root = 3,
  menu_type_subpicture = 4,
  menu_type_audio = 5,
  menu_type_angle = 6,
  menu_type_chapter = 7
};
using EPGCMenuSet = TEnumSet<EPGCMenuType, uint8_t>;

// Audio stream control (2 bytes): byte 0 bit 7 available, bits 2-0 the stream.
struct TPGCAudioStreamControlEntry {
  bool stream_available;
  uint8_t stream_number;

  void clear();
  void BinRead(const uint8_t* data);
  int BinWrite(uint8_t* data) const;  // returns 2
  uint8_t Value() const;              // available * 128 + (number and 7)
  // n below 8: available with number n; anything else clears the entry.
  void SetStream(int n);
};

// Subpicture stream control (4 bytes): byte 0 bit 7 available, bits 4-0 of
// bytes 0..3 the streams for narrow (4:3), wide, letterbox and pan-scan display.
struct TPGCSubpictureStreamControlEntry {
  bool stream_available;
  uint8_t stream_number_for_narrow;
  uint8_t stream_number_for_wide;
  uint8_t stream_number_for_letterbox;
  uint8_t stream_number_for_pan_scan;

  void clear();
  void BinRead(const uint8_t* data);
  int BinWrite(uint8_t* data) const;  // an unavailable entry writes zeros; returns 4
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  void SetMap(const TPGCSubpictureStreamControlEntry& source);
  // Makes the entry available; each number keeps its low 5 bits.
  void SetValue(uint8_t narrow, uint8_t wide, uint8_t letterbox, uint8_t pan_scan);
};

// One colour of a chain's lookup table as stored: 0, Y, Cr, Cb.
struct TPGCColorEntry {
  uint8_t bytes[4];
};
void clut_entry_read(TPGCColorEntry& entry, const uint8_t* data);
int clut_entry_write(const TPGCColorEntry& entry, uint8_t* data);  // byte 0 written as 0; returns 4
// The colour as a 32-bit BGRA value: bytes B, G, R, 0 in memory (little-endian).
uint32_t clut_entry_to_bgra(const TPGCColorEntry& entry);

// The first 236 bytes of a chain. Offsets are from the chain's first byte.
struct TPGCHeader {
  uint8_t number_of_programs;
  uint8_t number_of_cells;
  TDVDTime playback_time;
  TDVDProhibitedUserOps prohibited_user_ops;
  TPGCAudioStreamControlEntry audio_stream_control[8];
  TPGCSubpictureStreamControlEntry subtitle_stream_control[32];
  uint16_t next_pgc_number;
  uint16_t previous_pgc_number;
  uint16_t group_pgc_number;
  uint8_t pg_playback_mode;
  uint8_t pgc_still_time;
  TPGCColorEntry color_lookup_table[16];
  uint16_t offset_to_commands;
  uint16_t offset_to_program_map;
  uint16_t offset_to_cell_playback_information_table;
  uint16_t offset_to_cell_position_information_table;

  static constexpr int kSize = 236;

  void clear();
  void BinRead(const uint8_t* data);
  // Writes bytes 2..235; bytes 0-1 of the destination stay as they are.
  int BinWrite(uint8_t* data) const;
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  void SetDefaultCLUT();
  void ReadCLUT(const uint8_t* source);    // 64 bytes
  void WriteRAWCLUT(uint8_t* destination) const;  // 64 bytes
  void WriteCLUTAsBGRA(uint32_t* destination) const;  // 16 colours
};

struct TPGCProgramEntry {
  uint8_t entry_cell_number;
};

enum class EPGCPlaybackInformationCellType : uint8_t {
  cell_type_normal = 0,
  cell_type_first_of_angle_block = 1,
  cell_type_middle_of_angle_block = 2,
  cell_type_last_of_angle_bloc = 3
};

enum class EPGCPlaybackInformationBlockType : uint8_t { normal_block = 0, angle_block = 1 };

// A cell: its 24-byte playback entry and its 4-byte position entry.
struct TPGCCellInformationEntry {
  EPGCPlaybackInformationCellType cell_type;    // byte 0 bits 7-6
  EPGCPlaybackInformationBlockType block_type;  // byte 0 bits 5-4
  bool seamless_playback_linked_in_pci;         // byte 0 bit 3
  bool interleaved;                             // byte 0 bit 2
  bool scr_discontinuity;                       // byte 0 bit 1
  bool seamless_angle_linked_in_dsi;            // byte 0 bit 0
  bool restricted;                              // byte 1 bit 6
  // The other bits of byte 1 (7 and 5-0: still mode, karaoke cell types),
  // kept so that a re-written disc keeps them.
  uint8_t byte1_other_bits;
  uint8_t still_time;
  uint8_t command_number;
  TDVDTime playback_time;
  uint32_t first_vobu_start_sector;
  uint32_t first_ilvu_end_sector;
  uint32_t last_vobu_start_sector;
  uint32_t last_vobu_end_sector;
  uint16_t vob_id;
  uint8_t cell_id;

  void Clear();
  void BinRead(const uint8_t* data, int playback_offset, int position_offset);
  int BinWrite(uint8_t* data, int playback_offset, int position_offset) const;  // returns 24
};

// One table of a chain being read, for the layout check.
struct TSizeCheckRec {
  int32_t offset;
  int32_t size;
};

// ---------------------------------------------------------------------------
// Program chain

class TPGCList;

class TPGC {
 public:
  static constexpr int kMaxPrograms = 255;
  static constexpr int kMaxCells = 255;

  // Shares the given frame-rate holder (a new one when null) and sets the
  // header time's rate code to its rate.
  explicit TPGC(IDVDFrameRateRef frame_rate = nullptr);
  // A chain of the list: shares the list's holder (a new one when the list
  // has none) and remembers the list. The list does not take the chain.
  explicit TPGC(TPGCList& parent);
  ~TPGC();
  TPGC(const TPGC&) = delete;
  TPGC& operator=(const TPGC&) = delete;

  TPGCList* parent() const { return FParent; }
  // 1-based position in the parent list; 0 without a parent or when the list
  // does not hold the chain.
  uint16_t number() const;
  // A new chain on the same parent list (not added to it) with this chain's
  // contents.
  std::unique_ptr<TPGC> Clone() const;

  bool Entry() const { return FEntry; }
  void SetEntry(bool value) { FEntry = value; }
  EPGCMenuType menu_type() const { return Fmenu_Type; }
  void set_menu_type(EPGCMenuType value) { Fmenu_Type = value; }
  uint16_t parental_management_mask() const { return Fparental_Management_Mask; }
  void set_parental_management_mask(uint16_t value) { Fparental_Management_Mask = value; }
  uint8_t title_number() const { return FTitle_number; }
  void set_title_number(uint8_t value) { FTitle_number = value & 0x7F; }
  // Bit 31 entry, bits 30-24 title number, bits 15-0 parental mask.
  uint32_t Category() const;

  TPGCCommandTable& commands() { return Fcommands; }
  const TPGCCommandTable& commands() const { return Fcommands; }
  void set_commands(const TPGCCommandTable& table) { Fcommands.Assign(&table); }
  std::vector<TPGCProgramEntry>& programs() { return Fprograms; }
  const std::vector<TPGCProgramEntry>& programs() const { return Fprograms; }
  std::vector<TPGCCellInformationEntry>& cells() { return Fcells; }
  const std::vector<TPGCCellInformationEntry>& cells() const { return Fcells; }

  int NumberOfPrograms() const { return static_cast<int>(Fprograms.size()); }
  void SetNumberOfPrograms(int count);  // new entries zero
  int NumberOfCells() const { return static_cast<int>(Fcells.size()); }
  // New cells are zero; every cell's time then takes the holder's rate code.
  void SetNumberOfCells(int count);
  TPGCCellInformationEntry GetCell(int index) const { return Fcells[static_cast<size_t>(index)]; }
  void SetCell(int index, const TPGCCellInformationEntry& cell) { Fcells[static_cast<size_t>(index)] = cell; }

  const IDVDFrameRateRef& FrameRate() const { return FFrameRate; }
  // Layout verdict of the last BinRead: 0 tables back to back, 1 a gap, -1 an
  // overlap (the last found in offset order).
  int8_t SizeMatch() const { return FSizeMatch; }

  bool is_virtual() const { return Fprograms.empty() && Fcells.empty(); }
  // rate: in/out, 0 when not yet known. A chain with a zero header time is
  // consistent; otherwise the header and every cell must carry that rate.
  bool is_FrameRate_inconsistent(uint8_t& rate) const;

  void clear();
  // Copies header, flags, commands, programs and cells; the destination keeps
  // its rate holder and its size verdict.
  void CopyInto(TPGC& destination) const;

  // Reads the chain at data + offset; bound is the end of the usable data
  // counted from data. Returns the chain's size as laid out.
  int BinRead(const uint8_t* data, int offset, int bound);
  // Writes the chain at data (BinSize bytes; bytes 0-1 are left as they are)
  // and returns its size. Sets a rate code on times that carry none.
  int BinWrite(uint8_t* data);
  int BinSize() const;

  TPGCHeader header;

 private:
  void set_time_rates(uint8_t rate, bool only_without_rate);
  void attach_rate_handler();

  TPGCList* FParent = nullptr;
  bool FEntry = false;
  EPGCMenuType Fmenu_Type = EPGCMenuType::menu_type_entry_only;
  uint16_t Fparental_Management_Mask = 0;
  uint8_t FTitle_number = 0;
  TPGCCommandTable Fcommands;
  std::vector<TPGCProgramEntry> Fprograms;
  std::vector<TPGCCellInformationEntry> Fcells;
  int8_t FSizeMatch = 0;
  IDVDFrameRateRef FFrameRate;
};

// ---------------------------------------------------------------------------
// Attribute group of one domain of an IFO file: the stored 256-byte (menu) or
// 512-byte (title) block with typed access, coupled to the domain's frame-rate
// holder (rates 24 and 25 mean PAL, 30 NTSC).

class TIFoAttributes {
 public:
  explicit TIFoAttributes(bool menu);
  ~TIFoAttributes();
  TIFoAttributes(const TIFoAttributes&) = delete;
  TIFoAttributes& operator=(const TIFoAttributes&) = delete;

  bool menu() const { return Fmenu; }
  // Handed to every program chain of the domain.
  const IDVDFrameRateRef& VideoFrameRate() const { return FVideoFrameRate; }
  // The stored block as it stands (a menu domain uses its first 256 bytes).
  const TTitleAttributes& Block() const { return Fattributes; }

  void Clear();  // all 512 bytes
  int BinSize() const { return Fmenu ? TMenuAttributes::BinSize() : TTitleAttributes::BinSize(); }
  // Copies the block in and sets the holder's rate from the standard (NTSC 30,
  // PAL 25, else 0, which raises). Returns BinSize.
  int BinRead(const uint8_t* bytes);
  // Marks every listed non-PCM audio stream as DRC, then copies the block out.
  int BinWrite(uint8_t* destination);

  bool DisableAutomaticLetterBox() const { return video().DisableAutomaticLetterBox(); }
  void SetDisableAutomaticLetterBox(bool value) { video().SetDisableAutomaticLetterBox(value); }
  bool DisableAutomaticPanScan() const { return video().DisableAutomaticPanScan(); }
  void SetDisableAutomaticPanScan(bool value) { video().SetDisableAutomaticPanScan(value); }
  bool LetterBoxed() const { return video().LetterBoxed(); }
  void SetLetterBoxed(bool value) { video().SetLetterBoxed(value); }
  uint8_t AspectRatio() const { return video().AspectRatio(); }
  void SetAspectRatio(uint8_t value) { video().SetAspectRatio(value); }
  EDVDVideoAttributeStandard Standard() const { return video().Standard(); }
  void SetStandard(EDVDVideoAttributeStandard value) { video().SetStandard(value); }
  uint8_t CodingMode() const { return video().CodingMode(); }
  void SetCodingMode(uint8_t value) { video().SetCodingMode(value); }
  bool Film() const { return video().Film(); }
  void SetFilm(bool value) { video().SetFilm(value); }
  EDVDVideoAttributeResolution Resolution() const { return video().Resolution(); }
  void SetResolution(EDVDVideoAttributeResolution value) { video().SetResolution(value); }
  int32_t Width() const { return video().Width(); }
  int32_t Height() const { return video().Height(); }
  bool CBR() const { return video().CBR(); }
  void SetCBR(bool value) { video().SetCBR(value); }
  bool CCForLine21_1() const { return video().CCForLine21_1(); }
  void SetCCForLine21_1(bool value) { video().SetCCForLine21_1(value); }
  bool CCForLine21_2() const { return video().CCForLine21_2(); }
  void SetCCForLine21_2(bool value) { video().SetCCForLine21_2(value); }
  std::string AspectRatioAsString() const { return video().AspectRatioAsString(); }
  std::string StandardAsString() const { return video().StandardAsString(); }
  std::string CodingModeAsString() const { return video().CodingModeAsString(); }
  std::string FilmAsString() const { return video().FilmAsString(); }
  std::string LetterBoxedAsString() const { return video().LetterBoxedAsString(); }
  std::string ResolutionAsString() const { return video().ResolutionAsString(); }
  std::string CBRAsString() const { return video().CBRAsString(); }

  uint16_t NumberOfAudioStreams() const;
  void SetNumberOfAudioStreams(uint16_t value);
  uint16_t NumberOfsubpicStreams() const;
  void SetNumberOfsubpicStreams(uint16_t value);

  // Pointers into the stored block; an index out of range raises. The menu
  // block holds 28 subpicture entries and no multichannel extensions (null).
  TDVDAudioAttributes* AudioAttributesPtr(int index);
  TDVDSubtitleAttributes* SubTAttributesPtr(int index);
  TDVDMultichannelExtension* MultiChannelExtensionPtr(int index);

 private:
  TDVDVideoAttributes& video() { return Fattributes.video; }
  const TDVDVideoAttributes& video() const { return Fattributes.video; }

  bool Fmenu;
  TTitleAttributes Fattributes;  // a menu domain uses the first 256 bytes
  IDVDFrameRateRef FVideoFrameRate;
};

// ---------------------------------------------------------------------------
// IFO tables

// Every table reader keeps within this many decoded bytes: sub-tables (program
// chains, language units, time maps, mask blocks, texts) may be shared by
// several pointers of their table, so the bytes a table decodes are bounded by
// the largest IFO file rather than by the table's own size.
constexpr int64_t kIfoMaxBytes = 33554432;  // 32 MiB
constexpr int kDvdSectorSize = 2048;
// A disc holds at most 99 title sets.
constexpr int kDvdMaxTitleSets = 99;

// A list of records, the base of the tables whose entries are plain values.
template <class T>
class TIfoRecordList {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  bool empty() const { return FItems.empty(); }
  T& operator[](int index) { return FItems.at(static_cast<size_t>(index)); }
  const T& operator[](int index) const { return FItems.at(static_cast<size_t>(index)); }
  // Appends and returns the new entry's index.
  int Add(const T& item) {
    FItems.push_back(item);
    return Count() - 1;
  }
  void Delete(int index) { FItems.erase(FItems.begin() + index); }
  std::vector<T>& items() { return FItems; }
  const std::vector<T>& items() const { return FItems; }
  auto begin() { return FItems.begin(); }
  auto end() { return FItems.end(); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 protected:
  std::vector<T> FItems;
};

// A list that owns its objects; freeing the list frees them.
template <class T>
class TIfoObjectList {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  bool empty() const { return FItems.empty(); }
  T& operator[](int index) { return *FItems.at(static_cast<size_t>(index)); }
  const T& operator[](int index) const { return *FItems.at(static_cast<size_t>(index)); }
  int IndexOf(const T* item) const {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i].get() == item) return static_cast<int>(i);
    return -1;
  }
  void Delete(int index) { FItems.erase(FItems.begin() + index); }

 protected:
  T& append(std::unique_ptr<T> item) {
    FItems.push_back(std::move(item));
    return *FItems.back();
  }
  std::vector<std::unique_ptr<T>> FItems;
};

// -- VMG table of titles

enum class EDVDJumpLinkCall : uint8_t {
  jump_link_call_in_button = 0,
  jump_link_call_in_prepost = 1,
  jump_link_call_in_cell = 2
};
using EDVDJumpLinkCallSet = TEnumSet<EDVDJumpLinkCall, uint8_t>;

// One title of the VMG (12 bytes).
struct TVMGTitle {
  bool one_sequential_pgc;                      // byte 0 bit 6 clear
  EDVDJumpLinkCallSet jump_link_call_commands;  // byte 0 bit 2 (any), bits 3-5 (members)
  bool puop_ptt_play_or_search;                 // byte 0 bit 1
  bool puop_time_play_or_search;                // byte 0 bit 0
  uint8_t number_of_angles;
  uint16_t number_of_chapters;
  uint16_t parental_management_mask;
  uint8_t video_title_set_number;
  uint8_t title_number_within_vts;
  uint32_t video_title_set_starting_sector;  // from the first sector of the VMG

  static constexpr int kSize = 12;

  void clear();
  void BinRead(const uint8_t* bytes);
  int BinWrite(uint8_t* bytes) const;  // returns 12
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
};

class TVMGTitlesTable : public TIfoRecordList<TVMGTitle> {
 public:
  // Reads count titles, stopping early at the table's end address; returns
  // the table's size (end address + 1).
  int BinRead(const uint8_t* data, int offset, int limit);
  int BinWrite(uint8_t* data) const;
  int BinSize() const;  // 0 when empty, else 8 + 12n
  void CopyInto(TVMGTitlesTable& destination) const;
  void Clear() { FItems.clear(); }
  // The table through a stream positioned at it; the reader then skips to the
  // next sector boundary, the writer pads with zeros to one.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
};

// -- VMG parental management

struct TVMGParentalManagementMasks {
  char country_code[2];
  // Array L-1 belongs to parental level L: the VMG's mask at index 0, title
  // set n's at index n.
  std::array<std::vector<uint16_t>, 8> Masks;

  void CopyFrom(const TVMGParentalManagementMasks& source);
};

class TVMGParentalManagementTable : public TIfoRecordList<TVMGParentalManagementMasks> {
 public:
  uint16_t NumberOfTitleSet() const { return FNumberOfTitleSet; }
  void SetNumberOfTitleSet(uint16_t value) { FNumberOfTitleSet = value; }

  // A country whose mask block does not lie inside the table ends the list.
  int BinRead(const uint8_t* data, int offset, int limit);
  // A mask missing from a level's array is written as 128.
  int BinWrite(uint8_t* data) const;
  int BinSize() const;  // 0 when empty, else 8 + 8c + c * 16 * (v + 1)
  void CopyInto(TVMGParentalManagementTable& destination) const;
  void Clear();

 private:
  uint16_t FNumberOfTitleSet = 0;
};

// -- VMG copies of the title sets' attributes

struct TVMGCopyOfVTSAttributes {
  uint8_t category;
  uint8_t regional_code_mask;
  uint16_t vts_category_word;
  int32_t data_len;  // valid attribute bytes as read (at most 768)
  TMenuAttributes menu;
  TTitleAttributes title;

  static constexpr int kSize = 776;  // end address 775
};

class TIFO;

class TVMGVtsAttributesTable : public TIfoRecordList<TVMGCopyOfVTSAttributes> {
 public:
  int BinRead(const uint8_t* data, int offset, int limit);
  // Always 768 attribute bytes per entry; an empty table writes nothing.
  int BinWrite(uint8_t* data) const;
  int BinSize() const;  // 8 + 780n
  void CopyInto(TVMGVtsAttributesTable& destination) const;
  void Clear() { FItems.clear(); }
  // Appends the header fields and both attribute groups of a title set.
  void AddFromIFO(const TIFO& title_set);
};

// -- VMG text data (kept as read; the units are parsed for reading only)

struct TVMGTextDataEntry {
  uint8_t code_byte;
  uint16_t bin_offset;  // the text starts at unit offset bin_offset + 204
  std::string UTF8text;
};

// A distinct text of a unit and its position in the unit.
struct TVMGTextDataString {
  std::string text;
  int32_t position;
};

class TVMGTextDataUnit {
 public:
  char FIso639_Code[2] = {0, 0};
  uint16_t FUnknown = 0;
  uint16_t title_offsets[100] = {};  // entry index of each title's text
  std::vector<TVMGTextDataString> strings;
  std::vector<TVMGTextDataEntry> entries;

  void Clear();
  void CopyInto(TVMGTextDataUnit& destination) const;
};

class TVMGTextDataTable : public TIfoObjectList<TVMGTextDataUnit> {
 public:
  std::string FCompany_id;    // 15 characters
  std::vector<uint8_t> FBlob;  // the table's bytes as read

  int BinRead(const uint8_t* data, int offset, int limit);
  int BinWrite(uint8_t* data) const;  // FBlob unchanged
  int BinSize() const { return static_cast<int>(FBlob.size()); }
  void CopyInto(TVMGTextDataTable& destination) const;
  void Clear();
  TVMGTextDataUnit& new_TextDU() { return append(std::make_unique<TVMGTextDataUnit>()); }
};

// -- Program chain lists

// The program chains of one title domain (FFromTitle) or of one menu
// language unit, sharing the domain's frame-rate holder.
class TPGCList : public TIfoObjectList<TPGC> {
 public:
  explicit TPGCList(IDVDFrameRateRef frame_rate);
  virtual ~TPGCList() = default;
  TPGCList(const TPGCList&) = delete;
  TPGCList& operator=(const TPGCList&) = delete;

  const IDVDFrameRateRef& FrameRate() const { return FFrameRate; }
  bool FromTitle() const { return FFromTitle; }

  // A new chain whose parent is the list, appended; in a title list it gets
  // the new count as its title number and the entry flag.
  TPGC& new_PGC();
  virtual void Clear() { FItems.clear(); }
  // The menu types (0..7) of the chains.
  EPGCMenuSet menu_existence() const;
  // rate: in/out through every chain (0 when not yet known).
  bool is_FrameRate_inconsistent(uint8_t& rate) const;
  bool is_virtual() const;  // every chain virtual; an empty list is

  int BinRead(const uint8_t* data, int offset, int limit);
  // Writes the search pointers and the chains (which update their headers).
  int BinWrite(uint8_t* data);
  // 8 + 8n + the chains; 8 when empty.
  int BinSize() const;
  virtual void CopyInto(TPGCList& destination) const;

 protected:
  TPGCList(IDVDFrameRateRef frame_rate, bool from_title);
  friend class TMenuProgramChain;
  // budget: decoded chain bytes still allowed, shared by the units of a menu table.
  int read_list(const uint8_t* data, int offset, int limit, int64_t& budget);

  IDVDFrameRateRef FFrameRate;
  bool FFromTitle;
};

class TMenuLanguageUnit : public TPGCList {
 public:
  explicit TMenuLanguageUnit(IDVDFrameRateRef frame_rate) : TPGCList(std::move(frame_rate), false) {}

  char FIso639_Code[2] = {0, 0};
  uint8_t Fcode_Extension = 0;

  // The two stored characters, or "" when the first is 0.
  std::string lang_code() const;
  // Looks the code up in the locale tables (ISO 639-1 or 639-2); an unknown
  // language stores two zeros.
  void set_lang_code(std::string_view code);
  // Replaces the chains by n new ones (no title numbers, no entry flags).
  void Alloc(int count);
  void Clear() override;
  void CopyInto(TPGCList& destination) const override;
};

// The menu program chain unit table of a VMG or a VTS.
class TMenuProgramChain : public TIfoObjectList<TMenuLanguageUnit> {
 public:
  TMenuProgramChain(TIFO* parent, IDVDFrameRateRef frame_rate);
  TMenuProgramChain(const TMenuProgramChain&) = delete;
  TMenuProgramChain& operator=(const TMenuProgramChain&) = delete;

  TIFO* parent() const { return FParent; }
  const IDVDFrameRateRef& FrameRate() const { return FFrameRate; }
  TMenuLanguageUnit& new_LU();
  void Clear() { FItems.clear(); }
  // Every chain of every unit, unit by unit.
  std::vector<TPGC*> GetPGCFlatList() const;
  bool is_FrameRate_inconsistent(uint8_t& rate) const;
  bool is_virtual() const;

  int BinRead(const uint8_t* data, int offset, int limit);
  int BinWrite(uint8_t* data);
  int BinSize() const;  // 0 when empty
  void CopyInto(TMenuProgramChain& destination) const;

 private:
  IDVDFrameRateRef FFrameRate;
  TIFO* FParent;
};

// -- Cell address table and VOBU address map

struct TDVDCellAddress {
  uint16_t VobID;
  uint8_t CellID;
  uint32_t Starting_sector;
  uint32_t Ending_sector;
};

class TDVDCellAddressTable : public TIfoRecordList<TDVDCellAddress> {
 public:
  // The stored number of VOB ids; when 0, the number of distinct VobID values
  // of the entries, which is then stored.
  uint16_t number_of_vobs();
  int BinRead(const uint8_t* data, int offset, int limit);
  // Writes (and stores) the number of distinct VOB ids.
  int BinWrite(uint8_t* data);
  int BinSize() const;  // 0 when empty, else 8 + 12n
  void CopyInto(TDVDCellAddressTable& destination) const;
  void Clear();

 private:
  uint16_t Fnumber_of_vobs = 0;
};

class TDVDVobuAddressMap : public TIfoRecordList<uint32_t> {
 public:
  // Entry i + 1 minus entry i for 0 <= i <= n - 2; 0 for any other i.
  int32_t getvobu_size(int index) const;
  int BinRead(const uint8_t* data, int offset, int limit);
  int BinWrite(uint8_t* data) const;
  int BinSize() const;  // 0 when empty, else 4 + 4n
  void CopyInto(TDVDVobuAddressMap& destination) const { destination.FItems = FItems; }
  void Clear() { FItems.clear(); }
};

// -- VTS time maps

struct TVTSTimeEntry {
  bool discontinuous;      // bit 31
  uint32_t sector_offset;  // bits 30-0
};

class TVTSTimeMap : public TIfoRecordList<TVTSTimeEntry> {
 public:
  uint8_t time_unit() const { return Ftime_unit; }  // seconds per entry
  void set_time_unit(uint8_t value) { Ftime_unit = value; }
  int BinSize() const { return 4 + 4 * Count(); }

 private:
  friend class TVTSTimeMapTable;
  uint8_t Ftime_unit = 0;
};

class TVTSTimeMapTable : public TIfoObjectList<TVTSTimeMap> {
 public:
  TVTSTimeMap& new_TimeMap() { return append(std::make_unique<TVTSTimeMap>()); }
  int BinRead(const uint8_t* data, int offset, int limit);
  int BinWrite(uint8_t* data) const;
  int BinSize() const;  // 0 when empty, else 8 + 4n + the maps
  void CopyInto(TVTSTimeMapTable& destination) const;
  void Clear() { FItems.clear(); }
};

// -- VTS titles and chapters

struct TVTSChapter {
  uint16_t program_chain_number;
  uint16_t program_number;
};

class TVTSPartOfTitle : public TIfoRecordList<TVTSChapter> {
 public:
  // Appends a chapter and returns its index.
  int AddChapter(uint16_t program_chain_number, uint16_t program_number) {
    return Add(TVTSChapter{program_chain_number, program_number});
  }
};

class TVTSTitleAndChapterTable : public TIfoObjectList<TVTSPartOfTitle> {
 public:
  // An empty chapter list for one more title.
  TVTSPartOfTitle& new_ptt() { return append(std::make_unique<TVTSPartOfTitle>()); }
  int BinRead(const uint8_t* data, int offset, int limit);
  int BinWrite(uint8_t* data) const;
  int BinSize() const;  // 0 when empty, else 8 + 4n + 4 * all chapters
  void CopyInto(TVTSTitleAndChapterTable& destination) const;
  void Clear() { FItems.clear(); }
};

// ---------------------------------------------------------------------------
// IFO file: the video manager (VIDEO_TS.IFO) or a title set (VTS_xx_0.IFO),
// and its backup copy (.BUP, byte for byte the same). Table starts in the
// header are sector numbers from the start of the file.

enum class EIfoType : uint8_t { ifotype_invalid = 0, ifotype_vmg = 1, ifotype_vts = 2 };

struct TIFOHeader {
  EIfoType ifo_type;
  uint32_t last_sector_of_title;  // of the whole title set (or VMG): IFO, VOBs and BUP
  uint32_t last_sector_of_ifo;
  uint16_t version_number;
  uint8_t category;
  uint8_t regional_code_mask;
  uint16_t category_word;
  uint16_t number_of_volumes;  // VMG only, from here to vmg_pos_code
  uint16_t volume_number;
  uint8_t disc_side;
  uint16_t number_of_title_set;
  uint8_t provider_id[32];
  uint8_t vmg_pos_code[8];
  uint32_t end_byte;        // last byte of the header (and the VMG's first-play chain)
  uint32_t first_play_pgc;  // byte offset, VMG only
  uint32_t menu_vob;        // sectors from here on
  uint32_t title_vob;       // VTS only
  uint32_t table_of_titles;
  uint32_t parental_management_table;
  uint32_t copy_of_vts_attributes;
  uint32_t text_data;
  uint32_t table_of_titles_and_chapter;
  uint32_t time_map;
  uint32_t menu_program_chain_table;
  uint32_t menu_cell_address_table;
  uint32_t menu_vobu_address_map;
  uint32_t title_program_chain_table;
  uint32_t title_cell_address_table;
  uint32_t title_vobu_address_map;

  static constexpr int kBinSize = 256;
  static constexpr int kStreamSize = 1024;

  void clear();
  // Reads the fields of the header's type; returns 256, or 0 (type invalid,
  // nothing else read) for an unknown identifier.
  int BinRead(const uint8_t* data);
  // Writes the fields of the header's type into a zero-filled block; returns
  // 256. Raises for an undetermined type.
  int BinWrite(uint8_t* data) const;
  void LoadFromStream(TStream& stream);  // 1024 bytes
  void SaveToStream(TStream& stream) const;
  bool MenuVobStartHasGap() const;
  bool TitleVobStartHasGap(uint32_t menu_vob_sectors) const;
};

enum class EIFOProblem : uint8_t {
  BAD_IFO_SIZE = 0,
  BAD_MENU_VOB_START = 1,
  BAD_TITLE_VOB_START = 2,
  BAD_TITLE_SIZE = 3,
  BAD_TITLESET_POS = 4,
  BAD_TITLESET_REF = 5,
  MISSING_MENU_VOB_START = 6,
  INC_MENU_VIDEO_STD = 7,
  INC_TITLE_VIDEO_STD = 8,
  IFO_INVALID = 9,
  BUP_INVALID = 10,
  BUP_DIFFERENT = 11
};
using EIFOProblems = TEnumSet<EIFOProblem, uint16_t>;

// What loading and checking found out about one IFO; all counts in sectors
// unless named bytes.
struct TIFoInfos {
  bool Available = false;      // infos collected
  std::string LoadedFilePath;  // the path actually read, or "<STREAM>"
  int32_t vts_index = -1;      // cached title-set index
  uint32_t IfoByteSize = 0;
  uint32_t IfoSectorCount = 0;  // as the header or the writer gives it
  uint32_t IfoSectorMax = 0;    // as far as the tables reach
  uint32_t VMGRefCount = 0;     // VMG titles pointing to this title set
  uint32_t FirstSectorFromVMG = 0;
  uint32_t MenuVobSectorCount = 0;
  uint32_t TitleVobCount = 0;  // title VOB files found
  uint32_t TitleVobsSectorCount = 0;
  EIFOProblems Problems;

  // Clears everything but vts_index.
  void reset();
  uint32_t total_sectors() const;  // IFO, BUP and VOBs
  uint32_t last_sector() const { return total_sectors() - 1; }
  uint32_t absolute_last_sector() const { return last_sector() + FirstSectorFromVMG; }
  // 0 no path, 1 "<STREAM>", 2 ".IFO", 3 ".BUP", 4 any other.
  int loaded_file_kind() const;
};

class TDVDVideoIfoSet;

class TIFO {
 public:
  static constexpr const char* kStreamPath = "<STREAM>";

  explicit TIFO(TDVDVideoIfoSet* parent = nullptr);
  ~TIFO();
  TIFO(const TIFO&) = delete;
  TIFO& operator=(const TIFO&) = delete;

  TDVDVideoIfoSet* parent() const { return FParent; }

  // Clears both attribute groups, the header, the first-play chain and every table.
  void clear();
  // A fresh header for the model's title-set index (0: VMG, else VTS).
  void init();

  // Loads the named file (joined to the set's folder), or this model's own
  // file without a name, falling back from IFO to BUP or back. Every failure
  // becomes a comment and a problem; returns success.
  bool LoadFromFile(const std::string& name = {});
  // Reads and parses a stream; a read failure gives comments and false, a
  // parse failure raises.
  bool LoadFromStream(TStream& stream);

  bool IsValid() const;
  // The cached index; else the set's slot (then cached); else parsed from the
  // loaded file's name; -1 when unknown.
  int ts_index();
  std::string FileName();
  std::string FQPath();
  // The set's video manager (created and loaded when missing); null without a set.
  TIFO* VMG();
  // Loads and collects when not done yet; returns a copy.
  TIFoInfos infos();
  // The bookkeeping as it stands, without loading or collecting.
  const TIFoInfos& current_infos() const { return Finfos; }
  void SetVOBSize(uint32_t menu_sectors, uint32_t title_sectors);

  // Checks the loaded file against its VOB files and the rest of the set and
  // records the problems.
  void collect_infos();
  // Repairs what can be repaired; true when the file may be written.
  bool repair();
  uint32_t computed_size() const;
  // Writes the file into a zero-filled buffer of computed_size bytes, placing
  // every table at a sector boundary and setting the header's pointers.
  void write_data(uint8_t* buffer);
  // Prepares the header for saving in a set from next_sector on, which it
  // advances; false when a VOB that the chains need has no size.
  bool BuildSaveInfos(uint32_t& next_sector);
  // Writes the IFO, then the BUP, into the set's folder.
  bool SaveToFile();
  // Writes the one named file (joined to the set's folder), repairing first
  // when asked.
  bool SaveToFile(const std::string& name, bool repair_first);
  void SaveToStream(TStream& stream);
  // True when the named file holds exactly the bytes last read or written.
  bool CompareToFile(const std::string& name);
  bool CompareToStream(TStream& stream);
  // Copies the infos, the bytes, the header, the first-play chain and every
  // table (not the attribute groups, the file name or the comments).
  void CopyInto(TIFO& destination) const;
  std::unique_ptr<TIFO> Clone() const;

  const std::vector<std::string>& comments() const { return FComments; }
  const std::vector<uint8_t>& bin_data() const { return FBinData; }
  TIFOHeader& header() { return FHeader; }
  const TIFOHeader& header() const { return FHeader; }

  TIFoAttributes& menu_attributes() { return *FMenu_attributes; }
  TIFoAttributes& title_attributes() { return *FTitle_attributes; }
  const TIFoAttributes& menu_attributes() const { return *FMenu_attributes; }
  const TIFoAttributes& title_attributes() const { return *FTitle_attributes; }
  TPGC& first_play_pgc() { return *FVMGFirstPlayPGC; }
  TVMGTitlesTable& VMG_PTT_SRPT() { return FVMGTitlePlayMapTable; }
  TVMGParentalManagementTable& parental_management_table() { return FVMGParentalManagementTable; }
  TVMGVtsAttributesTable& vts_attributes_table() { return FVMGCopyOfVTSAttributes; }
  TVMGTextDataTable& text_data_table() { return FVMGTextDataTable; }
  TVTSTitleAndChapterTable& title_and_chapter_table() { return FVTSTitlesAndChaptersTable; }
  TVTSTimeMapTable& title_time_map() { return FVTSTimeMap; }
  TPGCList& title_program_chain() { return *FTitleProgamChain; }
  TDVDCellAddressTable& title_cell_address_table() { return FTitleCellAddressTable; }
  TDVDVobuAddressMap& title_vobu_address_map() { return FTitleVobuAddressMap; }
  TMenuProgramChain& menu_program_chain() { return *FMenuProgramChain; }
  TDVDCellAddressTable& menu_cell_address_table() { return FMenuCellAddressTable; }
  TDVDVobuAddressMap& menu_vobu_address_map() { return FMenuVobuAddressMap; }

 private:
  friend class TDVDVideoIfoSet;

  void comment(std::string text) { FComments.push_back(std::move(text)); }
  bool read_raw(const std::string& path);
  bool read_raw_stream(TStream& stream);
  void parse();
  uint32_t vob_sectors(const std::string& path);
  void gather_vob_sizes(const std::string& folder, int index, bool with_titles);
  // Builds the file's bytes into FBinData and sizes the infos after them.
  void build_data();
  bool save_to_path(const std::string& path, bool with_backup);

  TDVDVideoIfoSet* FParent;
  std::string FFilename;
  TIFoInfos Finfos;
  std::vector<std::string> FComments;
  std::vector<uint8_t> FBinData;
  TIFOHeader FHeader{};
  std::unique_ptr<TIFoAttributes> FMenu_attributes;
  std::unique_ptr<TIFoAttributes> FTitle_attributes;
  std::unique_ptr<TPGC> FVMGFirstPlayPGC;
  TVMGTitlesTable FVMGTitlePlayMapTable;
  TVMGParentalManagementTable FVMGParentalManagementTable;
  TVMGVtsAttributesTable FVMGCopyOfVTSAttributes;
  TVMGTextDataTable FVMGTextDataTable;
  TVTSTitleAndChapterTable FVTSTitlesAndChaptersTable;
  TVTSTimeMapTable FVTSTimeMap;
  std::unique_ptr<TPGCList> FTitleProgamChain;
  TDVDCellAddressTable FTitleCellAddressTable;
  TDVDVobuAddressMap FTitleVobuAddressMap;
  std::unique_ptr<TMenuProgramChain> FMenuProgramChain;
  TDVDCellAddressTable FMenuCellAddressTable;
  TDVDVobuAddressMap FMenuVobuAddressMap;
};

// ---------------------------------------------------------------------------
// The IFO files of a VIDEO_TS folder: the video manager in slot 0 and up to 99
// title sets, with the size bookkeeping of every title set in sectors. A title
// set occupies 2 * IfoSectorCount + MenuVobSectorCount + TitleVobsSectorCount
// sectors from its FirstSectorFromVMG on.
//
// The models reach the files through GetReadStream and GetByteSize, which a
// subclass may override to read the files out of a disc image; names are
// matched ignoring letter case.

class TDVDVideoIfoSet {
 public:
  static constexpr int kSlots = 100;

  TDVDVideoIfoSet();
  virtual ~TDVDVideoIfoSet();
  TDVDVideoIfoSet(const TDVDVideoIfoSet&) = delete;
  TDVDVideoIfoSet& operator=(const TDVDVideoIfoSet&) = delete;

  // Opens a file of the set for reading; false (stream null) when it does not open.
  virtual bool GetReadStream(const std::string& file_name, std::shared_ptr<IStreamWrapper>& stream);
  // The size of a file of the set in bytes; 0 when it is missing.
  virtual int64_t GetByteSize(const std::string& file_name);
  // Called after the path changed, with the new path, which it may replace.
  virtual void PathChanged(std::string& path);
  virtual uint32_t video_ts_start() const { return Fvideo_ts_start; }
  virtual void set_video_ts_start(uint32_t sector) { Fvideo_ts_start = sector; }
  // Frees every IFO; titleset_count stays.
  virtual void Clear();
  // Loads the folder's video manager and every title set it refers to;
  // true when the set is not broken.
  virtual bool LoadDVD();
  // The IFO at the index (below 100, else raises); an empty slot gets a new,
  // initialised IFO when asked.
  virtual TIFO* ClaimIFO(int index, bool create_if_empty);

  // The folder, always ending with a path delimiter.
  const std::string& Path() const { return Fpath; }
  void SetPath(const std::string& path);
  int titleset_count() const { return FTitleset_count; }

  TIFO* IFO(int index) const;  // raises for an index of 100 or more
  int IndexOf(const TIFO* ifo) const;
  uint32_t IfoSize(int index) const;  // 0xFFFFFFFF when absent
  uint32_t MenuVobSize(int index) const;
  void SetMenuVobSize(int index, uint32_t sectors);
  uint32_t TitleVobSize(int index) const;
  void SetTitleVobSize(int index, uint32_t sectors);
  uint32_t FirstSectorOfVTS(int index) const;  // 0xFFFFFFFF when absent
  uint32_t LastSectorOfVTS(int index) const;   // 0 when absent

  bool Loaded() const;
  uint64_t total_sector_size() const;
  bool broken() const;
  bool need_fix() const;

  // Fills the video manager's title table and attribute copies from the title sets.
  void BuildPTT();
  // Writes every IFO and BUP with consistent sector addresses.
  bool Save();
  // Sectors where a dual-layer disc of media_size sectors may switch layers,
  // ordered by the sizes of the VOBUs around them.
  bool GetLayerBreakCandidate(std::vector<TLayerBreakEntry>& candidates, uint32_t media_size);

 private:
  friend class TIFO;

  uint32_t Fvideo_ts_start = 0;
  std::string Fpath;
  int32_t FTitleset_count = 0;
  std::array<std::unique_ptr<TIFO>, kSlots> FList;
};

}  // namespace qel
