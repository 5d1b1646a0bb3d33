#include "bd/ds_model_bdmv_playlist.h"

#include <algorithm>

#include "bd/ds_base_paths.h"
#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"
#include "core/utils_streams.h"
#include "os/U_WinUtils.h"
#include "os/iostream_classes.h"
#include "os/path_utils.h"

namespace qel {

namespace {

constexpr EHdErrors kOk{EHdError::hdOK};

// The fixed bytes of a play item and a sub play item after their length field.
constexpr uint16_t kPlayItemFixed = 32;
constexpr uint16_t kSubPlayItemFixed = 28;

// A text read from a fixed-width field, without the zero bytes that pad it.
std::string read_text(TStream& source, int32_t width, std::string_view field) {
  std::string text = bd_read_chars(source, width, field);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// Raises the read error of a block whose fields ran past its length.
void check_block_end(TStream& source, int64_t end, std::string_view block) {
  if (source.GetPosition() > end)
    throw EReadError(Format("%s%s: its fields end at position %d, behind its end %d",
                            {bd_file_prefix(source), std::string(block), source.GetPosition(), end}));
}

}  // namespace

// ---------------------------------------------------------- AppInfoPlayList

void TblkAppInfoPlayList::set_flag(uint16_t bit, uint8_t value) {
  const uint16_t word = ReservedWord.GetAsWord(0);
  ReservedWord.SetAsWord(0, value == 1 ? (word | bit) : (word & ~bit));
}

void TblkAppInfoPlayList::read(TStream& source) {
  FLength = bd_read_u32(source, "AppInfoPlayList length");
  if (bd_bytes_left(source) < int64_t{FLength}) return;
  const int64_t end = source.GetPosition() + FLength;
  ReservedByte.read(source);
  PlaybackType = bd_read_u8(source, "playback type");
  const uint16_t count = bd_read_u16(source, "playback count");
  PlaybackCount = PlaybackType == 2 || PlaybackType == 3 ? count : 0;
  blkUOMaskTable.read(source);
  ReservedWord.read(source);
  check_block_end(source, end, "AppInfoPlayList");
  source.SetPosition(end);
}

void TblkAppInfoPlayList::write(TStream& destination) const {
  bd_write_u32(destination, DataLength());
  ReservedByte.WriteBytes(destination, 0, -1);
  bd_write_u8(destination, PlaybackType);
  bd_write_u16(destination, PlaybackType == 2 || PlaybackType == 3 ? PlaybackCount : 0);
  blkUOMaskTable.write(destination);
  ReservedWord.WriteBytes(destination, 0, -1);
}

// ---------------------------------------------------------- angles

THDAngle& THDAngleCollection::AddAngle(const std::string& clip_name, const std::string& codec_identifier,
                                       uint8_t ref_to_stc_id) {
  THDAngle& angle = add();
  angle.ClipinformationFileName = clip_name;
  angle.ClipCodecIdentifier = codec_identifier;
  angle.RefToSTCID = ref_to_stc_id;
  return angle;
}

// ---------------------------------------------------------- play item

void TPlayItem::read(TStream& source) {
  FLength = bd_read_u16(source, "play item length");
  bd_need(source, FLength, "play item");
  const int64_t end = source.GetPosition() + FLength;
  ClipinformationFileName = read_text(source, 5, "clip information file name");
  ClipCodecIdentifier = read_text(source, 4, "clip codec identifier");
  const uint16_t flags = bd_read_u16(source, "play item flags");
  FIsMultiAngle = (flags >> 4) & 1;
  ConnectionCondition = flags & 0x0F;
  RefToSTCID = bd_read_u8(source, "ref to STC id");
  InTime = bd_read_u32(source, "IN time");
  OutTime = bd_read_u32(source, "OUT time");
  blkUOMaskTable.read(source);
  PlayItemRandomAccesFlag = bd_read_u8(source, "random access flag");
  StillMode = bd_read_u8(source, "still mode");
  StillTime = bd_read_u16(source, "still time");
  AngleCollection.Clear();
  if (FIsMultiAngle == 1) {
    AngleCollection.FNumberOfAngles = bd_read_u8(source, "number of angles");
    AngleCollection.ReservedByte.read(source);
    const uint8_t angle_flags = AngleCollection.ReservedByte.GetAsByte(0);
    AngleCollection.isDifferentAudios = (angle_flags >> 1) & 1;
    AngleCollection.isSeamlessAngleChange = angle_flags & 1;
    for (int i = 1; i < AngleCollection.FNumberOfAngles; ++i) {
      THDAngle& angle = AngleCollection.add();
      angle.ClipinformationFileName = read_text(source, 5, "angle clip information file name");
      angle.ClipCodecIdentifier = read_text(source, 4, "angle clip codec identifier");
      angle.RefToSTCID = bd_read_u8(source, "angle ref to STC id");
    }
  }
  blkSTNTable.read(source);
  check_block_end(source, end, "play item");
  source.SetPosition(end);
}

uint16_t TPlayItem::DataLength() const {
  const int32_t length = kPlayItemFixed + AngleCollection.Size() + 2 + blkSTNTable.DataLength();
  if (length > 0xFFFF) throw EWriteError(Format("Play item of %d bytes: at most 65535 fit", {length}));
  return static_cast<uint16_t>(length);
}

void TPlayItem::write(TStream& destination) const {
  if (AngleCollection.Count() > 254)
    throw EWriteError(Format("Play item with %d angles: at most 255 in all fit", {AngleCollection.Count() + 1}));
  bd_write_u16(destination, DataLength());
  bd_write_fixed_chars(destination, ClipinformationFileName, 5);
  bd_write_fixed_chars(destination, ClipCodecIdentifier, 4);
  bd_write_u16(destination, static_cast<uint16_t>((AngleCollection.Count() > 0 ? 0x10 : 0) | (ConnectionCondition & 0x0F)));
  bd_write_u8(destination, RefToSTCID);
  bd_write_u32(destination, InTime);
  bd_write_u32(destination, OutTime);
  blkUOMaskTable.write(destination);
  bd_write_u8(destination, PlayItemRandomAccesFlag);
  bd_write_u8(destination, StillMode);
  bd_write_u16(destination, StillTime);
  if (AngleCollection.Count() > 0) {
    bd_write_u8(destination, static_cast<uint8_t>(AngleCollection.Count() + 1));
    bd_write_u8(destination, static_cast<uint8_t>((AngleCollection.isDifferentAudios & 1) << 1 |
                                                  (AngleCollection.isSeamlessAngleChange & 1)));
    for (int i = 0; i < AngleCollection.Count(); ++i) {
      const THDAngle& angle = *AngleCollection.GetItem(i);
      bd_write_fixed_chars(destination, angle.ClipinformationFileName, 5);
      bd_write_fixed_chars(destination, angle.ClipCodecIdentifier, 4);
      bd_write_u8(destination, angle.RefToSTCID);
    }
  }
  blkSTNTable.write(destination);
}

int64_t TPlayItem::FileSize() {
  if (FCachedFileSize < 0) {
    const std::string path = stream_path_of_clip(OriginalStructurePath, ClipinformationFileName);
    if (!OriginalStructurePath.empty() && file_exists(path)) FCachedFileSize = static_cast<int64_t>(get_file_size(path));
  }
  return FCachedFileSize;
}

std::string TPlayItem::SourceClipInfPath() const {
  std::string extension = path_extract_ext(FSourceClipInfPath);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".mts" || extension == ".m2ts") return stream_to_clip_info_path(FSourceClipInfPath);
  return FSourceClipInfPath;
}

int64_t THDPlayItemCollection::OffsetedInTime(int32_t index) const {
  int64_t offset = 0;
  for (int32_t i = 0; i < index && i < Count(); ++i)
    offset += int64_t{GetItem(i)->OutTime} - int64_t{GetItem(i)->InTime};
  return offset;
}

// ---------------------------------------------------------- sub paths

void TSubPlayItem::read(TStream& source) {
  FLength = bd_read_u16(source, "sub play item length");
  bd_need(source, FLength, "sub play item");
  const int64_t end = source.GetPosition() + FLength;
  ClipinformationFileName = read_text(source, 5, "sub play item clip information file name");
  ClipCodecIdentifier = read_text(source, 4, "sub play item clip codec identifier");
  ReservedLongWord.read(source);
  const uint32_t word = ReservedLongWord.GetAsLongWord(0);
  ConnectionCondition = (word >> 1) & 0x0F;
  IsMulti = word & 1;
  RefToSTCID = bd_read_u8(source, "sub play item ref to STC id");
  InTime = bd_read_u32(source, "sub play item IN time");
  OutTime = bd_read_u32(source, "sub play item OUT time");
  SyncPlayItemId = bd_read_u16(source, "sync play item id");
  SyncPts = bd_read_u32(source, "sync start PTS");
  check_block_end(source, end, "sub play item");
  MultiClipEntries.Clear();
  if (source.GetPosition() < end)
    MultiClipEntries.fromByteArray(bd_read_bytes(source, end - source.GetPosition(), "multi-clip entries"));
  if (IsMulti == 1 && MultiClipEntries.Count() == 0)
    throw EReadError(Format("%ssub play item at position %d: multi-clip flag without its clip entries",
                            {bd_file_prefix(source), end - FLength - 2}));
}

void TSubPlayItem::write(TStream& destination) const {
  bd_write_u16(destination, DataLength());
  bd_write_fixed_chars(destination, ClipinformationFileName, 5);
  bd_write_fixed_chars(destination, ClipCodecIdentifier, 4);
  // The reserved bits of the word go back as read.
  const uint32_t word = (ReservedLongWord.GetAsLongWord(0) & ~uint32_t{0x1F}) |
                        uint32_t{(ConnectionCondition & 0x0Fu) << 1} | (IsMulti & 1u);
  bd_write_u32(destination, word);
  bd_write_u8(destination, RefToSTCID);
  bd_write_u32(destination, InTime);
  bd_write_u32(destination, OutTime);
  bd_write_u16(destination, SyncPlayItemId);
  bd_write_u32(destination, SyncPts);
  MultiClipEntries.ToStream(destination);
}

void TSubPath::read(TStream& source) {
  FLength = bd_read_u32(source, "sub path length");
  bd_need(source, FLength, "sub path");
  const int64_t end = source.GetPosition() + FLength;
  ReservedByte1.read(source);
  SubPathType = bd_read_u8(source, "sub path type");
  IsRepeat = bd_read_u16(source, "sub path repeat");
  ReservedByte2.read(source);
  FNumberOfSubPlayItems = bd_read_u8(source, "number of sub play items");
  SubPlayItems.Clear();
  for (int i = 0; i < FNumberOfSubPlayItems; ++i) SubPlayItems.add().read(source);
  check_block_end(source, end, "sub path");
  source.SetPosition(end);
}

uint32_t TSubPath::DataLength() const {
  uint32_t length = 6;
  for (int i = 0; i < SubPlayItems.Count(); ++i) length += 2u + SubPlayItems.GetItem(i)->DataLength();
  return length;
}

void TSubPath::write(TStream& destination) const {
  if (SubPlayItems.Count() > 255)
    throw EWriteError(Format("Sub path with %d sub play items: at most 255 fit", {SubPlayItems.Count()}));
  bd_write_u32(destination, DataLength());
  ReservedByte1.WriteBytes(destination, 0, -1);
  bd_write_u8(destination, SubPathType);
  bd_write_u16(destination, IsRepeat);
  ReservedByte2.WriteBytes(destination, 0, -1);
  bd_write_u8(destination, static_cast<uint8_t>(SubPlayItems.Count()));
  for (int i = 0; i < SubPlayItems.Count(); ++i) SubPlayItems.GetItem(i)->write(destination);
}

// ---------------------------------------------------------- PlayList

void TblkPlayList::read(TStream& source, uint32_t limit) {
  FLength = bd_read_u32(source, "PlayList length");
  const int64_t end = source.GetPosition() + FLength;
  if ((limit != 0 && end > int64_t{limit}) || bd_bytes_left(source) < int64_t{FLength}) return;
  Reserved1 = bd_read_u16(source, "PlayList reserved");
  FNumberOfPlayItems = bd_read_u16(source, "number of play items");
  FNumberOfSubPaths = bd_read_u16(source, "number of sub paths");
  for (int i = 0; i < FNumberOfPlayItems; ++i) PlayItems.add().read(source);
  for (int i = 0; i < FNumberOfSubPaths; ++i) SubPaths.add().read(source);
  check_block_end(source, end, "PlayList");
  source.SetPosition(end);
  check_sub_path_references();
}

void TblkPlayList::check_sub_path_references() {
  const auto sound = [this](const TStreamEntry& entry) {
    const auto* two = dynamic_cast<const TStreamEntryTypeTwo*>(entry.StreamEntryDefinition.get());
    if (two == nullptr) return true;
    const TSubPath* path = SubPaths.GetItem(two->RefToSubPathId);
    return path != nullptr && two->RefToSubClipEntryId < path->SubPlayItems.Count();
  };
  const auto prune = [&](auto& list) {
    for (int32_t i = list.Count() - 1; i >= 0; --i)
      if (!sound(list.GetItem(i)->StreamEntry)) list.Delete(i);
  };
  for (int i = 0; i < PlayItems.Count(); ++i) {
    TblkSTNTable& table = PlayItems.GetItem(i)->blkSTNTable;
    prune(table.PrimaryVideoStreamEntries);
    prune(table.PrimaryAudioStreamEntries);
    prune(table.PGStreamEntries);
    prune(table.IGStreamEntries);
    prune(table.PiPPGTextSTStreamEntry);
    prune(table.SecondaryVideoStreamEntry);
    prune(table.SecondaryAudioStreamEntry);
  }
}

uint32_t TblkPlayList::DataLength() const {
  uint32_t length = 6;
  for (int i = 0; i < PlayItems.Count(); ++i) length += 2u + PlayItems.GetItem(i)->DataLength();
  for (int i = 0; i < SubPaths.Count(); ++i) length += 4u + SubPaths.GetItem(i)->DataLength();
  return length;
}

void TblkPlayList::write(TStream& destination) const {
  if (PlayItems.Count() > 0xFFFF || SubPaths.Count() > 0xFFFF)
    throw EWriteError("PlayList with more than 65535 play items or sub paths");
  bd_write_u32(destination, DataLength());
  bd_write_u16(destination, 0);
  bd_write_u16(destination, static_cast<uint16_t>(PlayItems.Count()));
  bd_write_u16(destination, static_cast<uint16_t>(SubPaths.Count()));
  for (int i = 0; i < PlayItems.Count(); ++i) PlayItems.GetItem(i)->write(destination);
  for (int i = 0; i < SubPaths.Count(); ++i) SubPaths.GetItem(i)->write(destination);
}

// ---------------------------------------------------------- marks

void TblkPlayListMarkCollection::read(TStream& source, uint32_t limit) {
  FLength = bd_read_u32(source, "PlayListMark length");
  const int64_t end = source.GetPosition() + FLength;
  if ((limit != 0 && end > int64_t{limit}) || bd_bytes_left(source) < int64_t{FLength}) return;
  FNumberOfPlayListMarks = bd_read_u16(source, "number of marks");
  bd_need(source, int64_t{FNumberOfPlayListMarks} * 14, "marks");
  for (int i = 0; i < FNumberOfPlayListMarks; ++i) {
    TPlayListMark& mark = add();
    mark.Reserved1 = bd_read_u8(source, "mark reserved");
    mark.MarkType = bd_read_u8(source, "mark type");
    mark.RefToPlayItemId = bd_read_u16(source, "mark ref to play item id");
    mark.MarkTimeStamp = bd_read_u32(source, "mark time stamp");
    mark.EntryESPID = bd_read_u16(source, "mark entry ES PID");
    mark.Duration = bd_read_u32(source, "mark duration");
  }
  check_block_end(source, end, "PlayListMark");
}

void TblkPlayListMarkCollection::write(TStream& destination) const {
  if (Count() > 0xFFFF) throw EWriteError(Format("%d marks: at most 65535 fit", {Count()}));
  bd_write_u32(destination, DataLength());
  bd_write_u16(destination, static_cast<uint16_t>(Count()));
  for (int i = 0; i < Count(); ++i) {
    const TPlayListMark& mark = *GetItem(i);
    bd_write_u8(destination, 0);
    bd_write_u8(destination, mark.MarkType);
    bd_write_u16(destination, mark.RefToPlayItemId);
    bd_write_u32(destination, mark.MarkTimeStamp);
    bd_write_u16(destination, mark.EntryESPID);
    bd_write_u32(destination, mark.Duration);
  }
}

// ---------------------------------------------------------- playlist

EHdErrors THdPlayList::Load(const std::string& path) {
  const std::string real = resolve_existing_path(path);
  if (real.empty() || !file_exists(real)) return EHdErrors{EHdError::hdIndexFileError};
  PlaylistPath = real;
  const std::unique_ptr<TQelFileStream> file = TQelFileStream::CreateToRead(real);
  if (!file->opened()) return EHdErrors{EHdError::hdIndexFileError};
  return Load(*file);
}

EHdErrors THdPlayList::Load(TStream& source) {
  source.SetPosition(0);
  TypeIndicator = bd_read_chars(source, 4, "type indicator");
  if (TypeIndicator != "MPLS") return EHdErrors{EHdError::hdPlayListFileError};
  TypeIndicator2 = bd_read_chars(source, 4, "version");
  FPlayListStartAddress = bd_read_u32(source, "PlayList start address");
  FPlayListMarkStartAddress = bd_read_u32(source, "PlayListMark start address");
  FExtensionDataStartAddress = bd_read_u32(source, "ExtensionData start address");
  Blob.fromByteArray(bd_read_bytes(source, 20, "reserved header bytes"));
  blkAppInfoPlayList.read(source);
  if (FPlayListStartAddress < source.GetPosition()) return EHdErrors{EHdError::hdFileErrorRead};
  source.SetPosition(FPlayListStartAddress);
  blkPlayList.read(source, FPlayListMarkStartAddress);
  if (FPlayListMarkStartAddress != 0) {
    source.SetPosition(FPlayListMarkStartAddress);
    blkPlayListMarks.read(source, FExtensionDataStartAddress);
  }
  PlayListExtensionData.Clear();
  if (FExtensionDataStartAddress != 0) {
    source.SetPosition(FExtensionDataStartAddress);
    return PlayListExtensionData.read(source);
  }
  return kOk;
}

EHdErrors THdPlayList::Save(const std::string& path) {
  force_directories(path_extract_dir(path));
  // Built in memory first: the file gets one write, not one per field.
  TMemoryStream image;
  const EHdErrors result = Save(image);
  const std::unique_ptr<TQelFileStream> file = TQelFileStream::CreateToWrite(path, false, true);
  file->WriteBuffer(image.Memory(), image.GetSize());
  return result;
}

EHdErrors THdPlayList::Save(TStream& destination) {
  const int64_t start = destination.GetPosition();
  bd_write_fixed_chars(destination, TypeIndicator, 4);
  bd_write_fixed_chars(destination, TypeIndicator2, 4);
  FPlayListStartAddress = FPlayListMarkStartAddress = FExtensionDataStartAddress = 0;
  TStreamHelper::write_zeros(destination, 12 + 20);
  blkAppInfoPlayList.write(destination);
  // An empty playlist still gets its PlayList block (no items, no sub paths),
  // so that its start address points at something the reader accepts.
  FPlayListStartAddress = static_cast<uint32_t>(destination.GetPosition() - start);
  blkPlayList.write(destination);
  // Marks or not, the mark block is written (empty when there are none):
  // readers such as libbluray refuse a playlist whose mark address is 0.
  FPlayListMarkStartAddress = static_cast<uint32_t>(destination.GetPosition() - start);
  blkPlayListMarks.write(destination);
  if (PlayListExtensionData.HasData()) {
    FExtensionDataStartAddress = static_cast<uint32_t>(destination.GetPosition() - start);
    PlayListExtensionData.write(destination);
  }
  const int64_t end = destination.GetPosition();
  destination.SetPosition(start + 8);
  bd_write_u32(destination, FPlayListStartAddress);
  bd_write_u32(destination, FPlayListMarkStartAddress);
  bd_write_u32(destination, FExtensionDataStartAddress);
  if (FExtensionDataStartAddress != 0) PlayListExtensionData.PatchAddresses(destination);
  destination.SetPosition(end);
  return kOk;
}

void THdPlayList::Assign(const THdPlayList& source) {
  if (&source == this) return;
  TypeIndicator = source.TypeIndicator;
  TypeIndicator2 = source.TypeIndicator2;
  blkAppInfoPlayList = source.blkAppInfoPlayList;
  blkPlayList = source.blkPlayList;
  blkPlayListMarks = source.blkPlayListMarks;
  source.PlayListExtensionData.AssignTo(PlayListExtensionData);
  PlaylistFileName = source.PlaylistFileName;
  PlaylistPath = source.PlaylistPath;
}

THdPlayList* THDPlayListCollection::FindByPlaylistName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (GetItem(i)->PlaylistFileName == name) return GetItem(i);
  return nullptr;
}

}  // namespace qel
