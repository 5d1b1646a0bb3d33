// The movie-object file (BDMV/MovieObject.bdmv, AVCHD MOVIEOBJ.BDM): the
// programs of HDMV navigation commands that the index's first play, top menu
// and titles run, with its loader, its writer and its dump; and the
// user-operation mask that playlists and play items carry.
//
// File (big-endian): "MOBJ", the version (four characters), the extension
// data start address (0 when there is none), 28 zero bytes, then at offset 40
// the movie objects block: its length (the bytes after the length field), 4
// zero bytes, the number of movie objects and per object the terminal info
// word (bit 15 resume intention, 14 menu call mask, 13 title search mask), the
// number of commands and 12 bytes per command. The extension data (a length
// and that many bytes) is kept raw.
#pragma once

#include <cstdint>
#include <string>

#include "bd/ds_base.h"
#include "bd/ds_base_bytes.h"
#include "bd/ds_model_bdmv_navcommands.h"
#include "core/U_enhanced_collections.h"
#include "core/rtl_classes.h"
#include "core/rtl_stream.h"

namespace qel {

// What a player keeps or forbids while a movie object runs; each flag 0 or 1.
class TTerminalInfo {
 public:
  // The 16-bit word of the file.
  uint16_t Word() const;
  void SetWord(uint16_t word);

  uint8_t MenuCallMask = 0;
  uint8_t ResumeIntentionFlag = 0;
  uint8_t TitleSearchMask = 0;
};

class TMovieObject : public TCollectionItem {
 public:
  // Copies the navigation commands and the terminal info.
  void AssignTo(TCollectionItem& target) const override;

  TBdmvNavigationCommands NavigationCommand;
  uint16_t FNumberOfNavigationCommands = 0;  // as read
  TTerminalInfo TerminalInfo;
};

class THDMovieObjectsCollection : public TGenericCollection<TMovieObject> {};

class TblkMovieObjects {
 public:
  // The bytes the writer puts after the block's length field.
  uint32_t DataLength() const;
  void Assign(const TblkMovieObjects& source) { MovieObjects.Assign(source.MovieObjects); }

  uint32_t FLength = 0;  // as read
  THDMovieObjectsCollection MovieObjects;
  uint16_t FNumberOfMObjs = 0;  // as read
};

// The extension data, kept as the bytes that follow its length field.
class TMovieObjectExtensionData {
 public:
  void Clear() { Blob.Clear(); }

  THDByteCollection Blob;
  uint32_t FLength = 0;  // as read
};

class TMovieObjectBDMV : public THDPersisHexFileReader {
 public:
  // hdOK; hdMovieObjectFileError when the file is missing or cannot be opened
  // (its name is found without regard to case); otherwise as Load(stream).
  EHdError Load(const std::string& path);
  // Reads the file from the stream's first byte: hdOK; hdMovieObjectFileError
  // when the type indicator is not "MOBJ"; hdFileErrorRead when the movie
  // objects block, the commands of a movie object or the extension data claim
  // more bytes than the stream holds, or the extension data starts inside the
  // block. A stream that ends inside a fixed field raises EReadError naming
  // the file and the field. Movie objects read before a failure stay.
  EHdError Load(TStream& source);
  // Writes the file (an existing one is replaced, a missing folder made):
  // hdOK, or hdMovieObjectFileError when it cannot be created. A write that
  // fails half-way raises EWriteError.
  EHdError Save(const std::string& path);
  // Builds the file in memory and writes it in one call; hdOK.
  EHdError Save(TStream& destination);
  void ToStringList(TStringList& lines) const;
  // Copies the movie objects, the extension data, the type indicators and the
  // file name.
  void Assign(const TMovieObjectBDMV& source);

  TblkMovieObjects blkMovieObjects;
  uint32_t ExtensionDataStartAddress = 0;  // from the start of the file; 0 when there is none
  TMovieObjectExtensionData MovieObjectExtensionData;
  std::string TypeIndicator = "MOBJ";
  std::string TypeIndicator2 = "0200";
  std::string FileName;
};

// The user operations a playlist or play item forbids: 32 flags, each 0 or 1,
// 8 bytes in the files.
class TBdmvUoMask {
 public:
  static constexpr int DataLength = 8;

  void Reset();
  // 8 bytes; a stream that ends inside them raises EReadError.
  void read(TStream& source);
  void write(TStream& destination) const;
  void ToStringList(TStringList& lines) const;
  bool operator==(const TBdmvUoMask&) const = default;

  uint8_t uoActivate = 0;
  uint8_t uoAngleChange = 0;
  uint8_t uoBackward = 0;
  uint8_t uoChapterSearch = 0;
  uint8_t uoForward = 0;
  uint8_t uoMenuCall = 0;
  uint8_t uoMoveDown = 0;
  uint8_t uoMoveLeft = 0;
  uint8_t uoMoveRight = 0;
  uint8_t uoMoveUp = 0;
  uint8_t uoPauseOff = 0;
  uint8_t uoPauseOn = 0;
  uint8_t uoPGChange = 0;
  uint8_t uoPGEnableDisable = 0;
  uint8_t uoPipPGChange = 0;
  uint8_t uoPlayFirstPlay = 0;
  uint8_t uoPopupOff = 0;
  uint8_t uoPopupOn = 0;
  uint8_t uoPrimaryAudioChange = 0;
  uint8_t uoResume = 0;
  uint8_t uoSecondaryAudioChange = 0;
  uint8_t uoSecondaryAudioEnableDisable = 0;
  uint8_t uoSecondaryVideoChange = 0;
  uint8_t uoSecondaryVideoEnableDisable = 0;
  uint8_t uoSelect = 0;
  uint8_t uoSelectAndActivate = 0;
  uint8_t uoSkipToNextPoint = 0;
  uint8_t uoSkipToPrevPoint = 0;
  uint8_t uoStill = 0;
  uint8_t uoStop = 0;
  uint8_t uoTimeSearch = 0;
  uint8_t uoTitleSearch = 0;
};

}  // namespace qel
