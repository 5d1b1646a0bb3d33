#include "bd/ds_model_bdmv_movieobject.h"

#include <array>
#include <memory>

#include "bd/ds_base_paths.h"
#include "core/rtl_format.h"
#include "os/iostream_classes.h"
#include "os/path_utils.h"

namespace qel {

namespace {

const std::string kSeparator(53, '_');
constexpr const char* kDashes = "-----------------------------------------------------";

// The words MOVIEOBJECT for the head of the dump.
constexpr std::array<const char*, 8> kBanner = {
    R"(  __  __  ___  __   __ ___  ___    ___   ___    _ ___  ___  _____ )",
    R"( |  \/  |/ _ \ \ \ / /|_ _|| __|  / _ \ | _ )  | || __|/ __||_   _|)",
    R"( | |\/| | (_) | \ V /  | | | _|  | (_) || _ \ _| || _|| (__   | |  )",
    R"( |_|  |_|\___/   \_/  |___||___|  \___/ |___/\__/ |___|\___|  |_|  )",
    R"(                                                                   )",
    R"(  movie objects: HDMV navigation programs                          )",
    R"(  of the index's first play, top menu and titles                   )",
    R"(                                                                   )",
};

}  // namespace

// ------------------------------------------------------------ terminal info

uint16_t TTerminalInfo::Word() const {
  return static_cast<uint16_t>((ResumeIntentionFlag & 1u) << 15 | (MenuCallMask & 1u) << 14 |
                               (TitleSearchMask & 1u) << 13);
}

void TTerminalInfo::SetWord(uint16_t word) {
  ResumeIntentionFlag = (word >> 15) & 1u;
  MenuCallMask = (word >> 14) & 1u;
  TitleSearchMask = (word >> 13) & 1u;
}

// ------------------------------------------------------------ movie objects

void TMovieObject::AssignTo(TCollectionItem& target) const {
  auto* object = dynamic_cast<TMovieObject*>(&target);
  if (object == nullptr || object == this) return;
  object->NavigationCommand.Assign(NavigationCommand);
  object->FNumberOfNavigationCommands = FNumberOfNavigationCommands;
  object->TerminalInfo = TerminalInfo;
}

uint32_t TblkMovieObjects::DataLength() const {
  uint32_t length = 6;
  for (int i = 0; i < MovieObjects.Count(); ++i)
    length += 4 + TBdmvNavigationCommand::CommandLength * static_cast<uint32_t>(MovieObjects.GetItem(i)->NavigationCommand.Count());
  return length;
}

// ------------------------------------------------------------ the file

EHdError TMovieObjectBDMV::Load(const std::string& path) {
  const std::string real = resolve_existing_path(path);
  if (real.empty() || !file_exists(real)) return EHdError::hdMovieObjectFileError;
  const std::unique_ptr<TQelFileStream> file = TQelFileStream::CreateToRead(real);
  if (!file->opened()) return EHdError::hdMovieObjectFileError;
  FileName = real;
  return Load(*file);
}

EHdError TMovieObjectBDMV::Load(TStream& source) {
  source.SetPosition(0);
  TypeIndicator = bd_read_chars(source, 4, "movie object type indicator");
  if (TypeIndicator != "MOBJ") return EHdError::hdMovieObjectFileError;
  TypeIndicator2 = bd_read_chars(source, 4, "movie object version");
  ExtensionDataStartAddress = bd_read_u32(source, "movie object extension data start address");
  bd_skip(source, 28, "movie object reserved bytes");

  blkMovieObjects.FLength = bd_read_u32(source, "movie objects length");
  if (bd_bytes_left(source) < int64_t{blkMovieObjects.FLength}) return EHdError::hdFileErrorRead;
  const int64_t block_end = source.GetPosition() + blkMovieObjects.FLength;
  if (ExtensionDataStartAddress != 0 && ExtensionDataStartAddress < block_end) return EHdError::hdFileErrorRead;

  bd_skip(source, 4, "movie objects reserved bytes");
  blkMovieObjects.FNumberOfMObjs = bd_read_u16(source, "number of movie objects");
  for (int i = 0; i < blkMovieObjects.FNumberOfMObjs; ++i) {
    TMovieObject& object = *blkMovieObjects.MovieObjects.Add();
    object.TerminalInfo.SetWord(bd_read_u16(source, "movie object terminal info"));
    object.FNumberOfNavigationCommands = bd_read_u16(source, "number of navigation commands");
    if (bd_bytes_left(source) < int64_t{TBdmvNavigationCommand::CommandLength} * object.FNumberOfNavigationCommands)
      return EHdError::hdFileErrorRead;
    for (int c = 0; c < object.FNumberOfNavigationCommands; ++c) {
      const uint32_t op_word = bd_read_u32(source, "navigation command");
      const uint32_t dst = bd_read_u32(source, "navigation command destination");
      const uint32_t src = bd_read_u32(source, "navigation command source");
      object.NavigationCommand.Add(op_word, dst, src);
    }
  }

  if (ExtensionDataStartAddress == 0) return EHdError::hdOK;
  source.SetPosition(ExtensionDataStartAddress);
  MovieObjectExtensionData.FLength = bd_read_u32(source, "movie object extension data length");
  if (bd_bytes_left(source) < int64_t{MovieObjectExtensionData.FLength}) return EHdError::hdFileErrorRead;
  MovieObjectExtensionData.Blob.fromByteArray(
      bd_read_bytes(source, MovieObjectExtensionData.FLength, "movie object extension data"));
  return EHdError::hdOK;
}

EHdError TMovieObjectBDMV::Save(const std::string& path) {
  const std::unique_ptr<TQelFileStream> file = TQelFileStream::CreateToWrite(path, false, true);
  if (!file->opened()) return EHdError::hdMovieObjectFileError;
  return Save(*file);
}

EHdError TMovieObjectBDMV::Save(TStream& destination) {
  ClearImage();
  uint32_t pos = 0;
  AddFixedString(TypeIndicator, 4, pos);
  AddFixedString(TypeIndicator2, 4, pos);
  const uint32_t address_at = pos;
  AddLongWord(0, pos);
  AddZeroBits(224, pos);
  AddLongWord(blkMovieObjects.DataLength(), pos);
  SkipBits(pos, 32);
  const THDMovieObjectsCollection& objects = blkMovieObjects.MovieObjects;
  AddWord(static_cast<uint16_t>(objects.Count()), pos);
  for (int i = 0; i < objects.Count(); ++i) {
    const TMovieObject& object = *objects.GetItem(i);
    AddWord(object.TerminalInfo.Word(), pos);
    AddWord(static_cast<uint16_t>(object.NavigationCommand.Count()), pos);
    for (int c = 0; c < object.NavigationCommand.Count(); ++c) {
      const TBdmvNavigationCommand& command = *object.NavigationCommand.GetItem(c);
      AddLongWord(command.Command.OpCode(), pos);
      AddLongWord(command.Dst.lwValue(), pos);
      AddLongWord(command.Src.lwValue(), pos);
    }
  }
  const THDByteCollection& blob = MovieObjectExtensionData.Blob;
  ExtensionDataStartAddress = 0;
  if (blob.Count() > 0) {
    ExtensionDataStartAddress = pos;
    AddLongWord(static_cast<uint32_t>(blob.Count()), pos);
    AddBytes(blob, pos, -1);
  }
  PatchLongWord(address_at, ExtensionDataStartAddress);
  WriteImage(destination, pos);
  return EHdError::hdOK;
}

void TMovieObjectBDMV::Assign(const TMovieObjectBDMV& source) {
  if (&source == this) return;
  blkMovieObjects.Assign(source.blkMovieObjects);
  MovieObjectExtensionData.Blob = source.MovieObjectExtensionData.Blob;
  TypeIndicator = source.TypeIndicator;
  TypeIndicator2 = source.TypeIndicator2;
  FileName = source.FileName;
}

void TMovieObjectBDMV::ToStringList(TStringList& lines) const {
  lines.Add(kSeparator);
  for (const char* line : kBanner) lines.Add(line);
  lines.Add(kSeparator);
  lines.Add(Format("File                     : %s", {FileName}));
  lines.Add(Format("TypeIndicator : %s", {TypeIndicator}));
  lines.Add(Format("TypeIndicator2 : %s", {TypeIndicator2}));
  lines.Add(Format("ExtensionDataStartAddress : %d", {ExtensionDataStartAddress}));
  lines.Add(kDashes);
  lines.Add("FblkMovieObjects");
  const uint32_t length = blkMovieObjects.FLength != 0 ? blkMovieObjects.FLength : blkMovieObjects.DataLength();
  lines.Add(Format("Length : %d(%x)", {length, length}));
  const THDMovieObjectsCollection& objects = blkMovieObjects.MovieObjects;
  lines.Add(Format("NumberOfMObjs : %d", {objects.Count()}));
  for (int i = 0; i < objects.Count(); ++i) {
    const TMovieObject& object = *objects.GetItem(i);
    lines.Add(kDashes);
    lines.Add(Format("MovieObject n°%d/%d", {i, objects.Count() - 1}));
    lines.Add(kDashes);
    lines.Add("  Terminal Info");
    lines.Add(Format("ResumeIntentionFlag : %d", {int{object.TerminalInfo.ResumeIntentionFlag}}));
    lines.Add(Format("MenuCallMask : %d", {int{object.TerminalInfo.MenuCallMask}}));
    lines.Add(Format("TitleSearchMask : %d", {int{object.TerminalInfo.TitleSearchMask}}));
    const int count = object.NavigationCommand.Count();
    lines.Add(Format("NumberOfNavigationCommands : %d", {count}));
    for (int c = 0; c < count; ++c)
      lines.Add(Format(" NavCom: %3d/%3d - %s", {c, count - 1, object.NavigationCommand.GetItem(c)->ToString()}));
  }
  if (ExtensionDataStartAddress != 0) {
    lines.Add(kDashes);
    lines.Add("FMovieObjectExtensionData");
    lines.Add(Format("FBlob : %s", {MovieObjectExtensionData.Blob.toNumericString()}));
  }
}

// ------------------------------------------------------------ user-operation mask

namespace {

// Each flag with its bit in the 64-bit mask (bit 0 the most significant).
struct TUoBit {
  uint8_t TBdmvUoMask::*flag;
  int bit;
  const char* name;
};

// In the order of the dump.
constexpr std::array<TUoBit, 32> kUoBits = {{
    {&TBdmvUoMask::uoActivate, 19, "uoActivate"},
    {&TBdmvUoMask::uoAngleChange, 23, "uoAngleChange"},
    {&TBdmvUoMask::uoBackward, 12, "uoBackward"},
    {&TBdmvUoMask::uoChapterSearch, 2, "uoChapterSearch"},
    {&TBdmvUoMask::uoForward, 11, "uoForward"},
    {&TBdmvUoMask::uoMenuCall, 0, "uoMenuCall"},
    {&TBdmvUoMask::uoMoveDown, 15, "uoMoveDown"},
    {&TBdmvUoMask::uoMoveLeft, 16, "uoMoveLeft"},
    {&TBdmvUoMask::uoMoveRight, 17, "uoMoveRight"},
    {&TBdmvUoMask::uoMoveUp, 14, "uoMoveUp"},
    {&TBdmvUoMask::uoPauseOff, 9, "uoPauseOff"},
    {&TBdmvUoMask::uoPauseOn, 8, "uoPauseOn"},
    {&TBdmvUoMask::uoPGChange, 27, "uoPGChange"},
    {&TBdmvUoMask::uoPGEnableDisable, 26, "uoPGEnableDisable"},
    {&TBdmvUoMask::uoPipPGChange, 33, "uoPipPGChange"},
    {&TBdmvUoMask::uoPlayFirstPlay, 6, "uoPlayFirstPlay"},
    {&TBdmvUoMask::uoPopupOff, 25, "uoPopupOff"},
    {&TBdmvUoMask::uoPopupOn, 24, "uoPopupOn"},
    {&TBdmvUoMask::uoPrimaryAudioChange, 21, "uoPrimaryAudioChange"},
    {&TBdmvUoMask::uoResume, 13, "uoResume"},
    {&TBdmvUoMask::uoSecondaryAudioChange, 31, "uoSecondaryAudioChange"},
    {&TBdmvUoMask::uoSecondaryAudioEnableDisable, 30, "uoSecondaryAudioEnableDisable"},
    {&TBdmvUoMask::uoSecondaryVideoChange, 29, "uoSecondaryVideoChange"},
    {&TBdmvUoMask::uoSecondaryVideoEnableDisable, 28, "uoSecondaryVideoEnableDisable"},
    {&TBdmvUoMask::uoSelect, 18, "uoSelect"},
    {&TBdmvUoMask::uoSelectAndActivate, 20, "uoSelectAndActivate"},
    {&TBdmvUoMask::uoSkipToNextPoint, 4, "uoSkipToNextPoint"},
    {&TBdmvUoMask::uoSkipToPrevPoint, 5, "uoSkipToPrevPoint"},
    {&TBdmvUoMask::uoStill, 10, "uoStill"},
    {&TBdmvUoMask::uoStop, 7, "uoStop"},
    {&TBdmvUoMask::uoTimeSearch, 3, "uoTimeSearch"},
    {&TBdmvUoMask::uoTitleSearch, 1, "uoTitleSearch"},
}};

}  // namespace

void TBdmvUoMask::Reset() { *this = TBdmvUoMask(); }

void TBdmvUoMask::read(TStream& source) {
  const uint32_t high = bd_read_u32(source, "user operation mask");
  const uint8_t low = bd_read_u8(source, "user operation mask");
  bd_skip(source, 3, "user operation mask");
  for (const TUoBit& uo : kUoBits) {
    const uint32_t value = uo.bit < 32 ? high >> (31 - uo.bit) : low >> (39 - uo.bit);
    this->*uo.flag = value & 1u;
  }
}

void TBdmvUoMask::write(TStream& destination) const {
  TBinaryNumber bits;
  bits.SetBinArrayBitAsBoolean(63, false);  // the mask is 64 bits wide whatever is set
  for (const TUoBit& uo : kUoBits) bits.SetBinArrayBitAsBoolean(uo.bit, (this->*uo.flag & 1u) != 0);
  bd_write_u32(destination, bits.GetNumber(0, 31));
  bd_write_u32(destination, bits.GetNumber(32, 63));
}

void TBdmvUoMask::ToStringList(TStringList& lines) const {
  lines.Add("User Operations mask->");
  for (const TUoBit& uo : kUoBits)
    if (this->*uo.flag != 0) lines.Add(Format("  %s", {uo.name}));
}

}  // namespace qel
