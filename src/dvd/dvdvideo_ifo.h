// The IFO model: program chains (header, stream controls, colour table,
// command table, program map and cells) read and written exactly as they stand
// inside an IFO file, and the attribute group of a menu or title domain bound
// to the domain's frame rate.
//
// Every chain of a domain shares the domain's frame-rate holder, so the rate
// code of all its playback times follows one rate; a domain's attribute group
// keeps its video standard in step with the same holder.
#pragma once

#include <cstdint>
#include <vector>

#include "core/rtl_enum_set.h"
#include "core/rtl_stream.h"
#include "dvd/dvdvideo_ifo_base.h"
#include "dvd/dvdvideo_ifo_commands.h"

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

class TPGC {
 public:
  static constexpr int kMaxPrograms = 255;
  static constexpr int kMaxCells = 255;

  // Shares the given frame-rate holder (a new one when null) and sets the
  // header time's rate code to its rate.
  explicit TPGC(IDVDFrameRateRef frame_rate = nullptr);
  ~TPGC();
  TPGC(const TPGC&) = delete;
  TPGC& operator=(const TPGC&) = delete;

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

}  // namespace qel
