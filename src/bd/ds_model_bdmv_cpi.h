// The characteristic point information (CPI) of a clip-information file: the
// entry-point map, per elementary stream (PID) the points where decoding can
// start, each a presentation time stamp (PTS, 90 kHz, 33 bits) and the source
// packet number (SPN, index of the 192-byte packet in the transport stream).
// In memory the plain list of entry points is the master form; in the file it
// is compressed into a coarse table (PTS bits 32..19, the full SPN, the index
// of the first fine entry it covers) and a fine table (PTS bits 19..9, SPN bits
// 16..0, the angle-change flag and the I-end position offset) per stream.
//
// Block layout (offsets from its length field): length (4), CPI type (2), a
// zero byte, the number of streams (1), one 12-byte entry per stream (PID 16
// bits; zero 10; EP stream type 4; coarse count 16; fine count 18; EP map start
// 32, from offset 6), then per stream at 6 + its EP map start: the fine table
// start (4, from the stream's EP map start), the 8-byte coarse entries and the
// 4-byte fine entries.
#pragma once

#include <cstdint>

#include "bd/ds_base.h"
#include "core/U_enhanced_collections.h"
#include "core/rtl_classes.h"
#include "core/rtl_stream.h"

namespace qel {

// One point where decoding can start.
class TEntryPoint : public TCollectionItem {
 public:
  // The smallest signed 64-bit value: a size bound that does not exist.
  static constexpr int64_t kNoSize = INT64_MIN;

  // The I-end position offset (1 to 7) of a key frame of that many bytes;
  // any negative size gives 7.
  static uint8_t SizeToIEndPosition(int64_t frame_size);
  static bool SizeToIEndPosition(int64_t frame_size, uint8_t& i_end_position);
  // The frame sizes an offset stands for. Offset 0 answers false with both
  // bounds kNoSize; offset 7 (and any higher value) has no highest size.
  static bool IEndPositionToSize(uint8_t i_end_position, int64_t& lowest, int64_t& highest);
  // Whether this entry point's offset is the one of the frame size.
  bool CheckEndPositionOffset(int64_t frame_size, uint8_t& expected) const;

  void AssignTo(TCollectionItem& target) const override;

  uint8_t isAngleChangePoint = 0;  // 0 or 1
  uint8_t IEndPositionOffset = 0;  // 0 to 7
  int64_t PTSEPStart = 0;          // 90 kHz, 33 significant bits
  uint32_t SPNEPStart = 0;
};

class TEPCoarseTable : public TCollectionItem {
 public:
  void AssignTo(TCollectionItem& target) const override;

  uint16_t PTSEPCoarse = 0;    // PTS bits 32..19 (14 bits in the file)
  uint32_t RefToEPFineID = 0;  // index of the first fine entry it covers (18 bits)
  uint32_t SPNEPCoarse = 0;
};

class TEPFineTable : public TCollectionItem {
 public:
  void AssignTo(TCollectionItem& target) const override;

  uint8_t IEndPositionOffset = 0;  // 3 bits
  uint16_t PTSEPFine = 0;          // PTS bits 19..9 (11 bits)
  uint8_t isAngleChangePoint = 0;  // 1 bit
  uint32_t SPNEPFine = 0;          // SPN bits 16..0 (17 bits)
};

class THDEntryPointsCollection : public TGenericCollection<TEntryPoint> {
 public:
  TEntryPoint* addInit(int64_t pts, uint32_t spn, uint8_t is_angle_change_point, uint8_t i_end_position_offset);
  // The offset from the size of the key frame.
  TEntryPoint* addInit(int64_t pts, uint32_t spn, bool is_angle_change_point, int64_t frame_size);
  // The entry point with the greatest PTS (SPN) not above the one asked for;
  // the first below it, the last above it. The entry points are in
  // increasing order. An empty collection raises EListError.
  TEntryPoint* GetByPTS(int64_t pts) const;
  TEntryPoint* GetBySPN(uint32_t spn) const;
  void ToStringList(TStringList& lines) const;
};

class THDEPCoarseTableCollection : public TGenericCollection<TEPCoarseTable> {
 public:
  TEPCoarseTable* addInit(uint32_t ref_to_ep_fine_id, uint16_t pts_ep_coarse, uint32_t spn_ep_coarse);
  // Adds the entry when the table is empty or when bits 13..1 of the PTS or
  // bits 31..17 of the SPN differ from the last entry's; true when it did.
  bool addCheck(uint32_t ref_to_ep_fine_id, uint16_t pts_ep_coarse, uint32_t spn_ep_coarse);
  void ToStringList(TStringList& lines) const;
};

class THDEPFineTableCollection : public TGenericCollection<TEPFineTable> {
 public:
  TEPFineTable* addInit(uint8_t is_angle_change_point, uint8_t i_end_position_offset, uint16_t pts_ep_fine,
                        uint32_t spn_ep_fine);
  void ToStringList(TStringList& lines) const;
};

// The EP map of one stream.
class TStreamPIDEntry : public TCollectionItem {
 public:
  // Reads the 12-byte entry of the stream table.
  void read(TStream& source);
  // Fills both tables from the entry points.
  void BuildEPTables();
  // Fills the entry points from both tables. A coarse entry that refers
  // beyond the fine table gives false and leaves the entry points empty.
  bool BuildEntryPoints();
  void ToStringList(TStringList& lines, EHdLogDetailLevel detail, bool with_entry_points, bool with_fine_table,
                    bool with_coarse_table) const;
  // Copies EPStreamType, StreamPID and the three collections.
  void AssignTo(TCollectionItem& target) const override;

  THDEntryPointsCollection EntryPointsCollection;
  THDEPCoarseTableCollection EPCoarseTableCollection;
  THDEPFineTableCollection EPFineTableCollection;
  int64_t FEPFineOffset = -1;                      // while writing: position of the fine table start field
  uint32_t FEPFineTableStartAddress = 0;           // from the start of this stream's EP map
  uint32_t FEPMapForOneStreamPIDStartAddress = 0;  // from the start of the EP map (offset 6)
  int64_t FEPMapOffset = -1;                       // while writing: position of the EP map start field
  uint8_t EPStreamType = 0;                        // 4 bits in the file
  uint16_t FNumberOfEPCoarseEntries = 0;           // as read
  uint32_t FNumberOfEPFineEntries = 0;             // as read (18 bits)
  uint16_t StreamPID = 0;
};

class TblkCPI : public TGenericCollection<TStreamPIDEntry> {
 public:
  TStreamPIDEntry* add() { return Add(); }
  // The first stream whose PID is pid; nullptr when none.
  TStreamPIDEntry* GetItemByPID(uint16_t pid) const;

  // Reads the block at the stream's position. With full_read the tables are
  // read and the entry points rebuilt; without it only the stream entries.
  // The set holds hdFileErrorRead when the block is longer than the stream,
  // for each EP map that lies beyond it, and for tables that do not fit the
  // stream or refer outside themselves.
  EHdErrors read(TStream& source, bool full_read);
  // Builds the tables of every stream and writes the block with placeholders
  // for the EP map and fine table start addresses.
  void write(TStream& destination);
  // Once the whole file is written: fills those placeholders.
  void PatchAddresses(TStream& destination) const;
  // The bytes after the length field, with the tables as they stand.
  uint32_t DataLength() const;
  // From another TblkCPI: CPIType and a copy of every stream.
  void Assign(const TCollection& source) override;

  uint16_t CPIType = 0;
  uint32_t FLength = 0;                   // as read
  uint8_t FNumberOfStreamPIDEntries = 0;  // as read
};

}  // namespace qel
