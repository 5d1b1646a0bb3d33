#include "bd/ds_model_bdmv_index.h"

#include <algorithm>

#include "bd/ds_base_paths.h"
#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"
#include "core/utf_convert.h"
#include "core/utils_streams.h"
#include "os/iostream_classes.h"
#include "os/path_utils.h"

namespace qel {

namespace {

constexpr EHdErrors kOk{EHdError::hdOK};
constexpr EHdErrors kReadError{EHdError::hdFileErrorRead};

constexpr uint32_t kHdmvTypeWord = 0x40000000;
constexpr uint32_t kBdjTypeWord = 0x80000000;
constexpr int kUserDataSize = 32;
constexpr int kMakerAreaSize = 32;
constexpr int kNameSize = 255;
constexpr int kObjectNameSize = 5;
// The application information of an "IDEX" block without RFFU.
constexpr uint32_t kUIAppInfoLength = 310;

const std::string kSeparator(53, '_');

// The word INDEX for the head of the dump.
constexpr const char* kBanner[] = {
    R"( ___  _   _  ___   ___ __  __)",
    R"(|_ _|| \ | ||   \ | __|\ \/ /)",
    R"( | | | .` || |) || _|  >  < )",
    R"(|___||_|\_||___/ |___|/_/\_\)",
};

// Exactly count bytes of a byte collection, cut or padded with zero bytes.
void write_fixed_bytes(TStream& destination, const THDByteCollection& bytes, int count) {
  const int n = std::min(bytes.Count(), count);
  if (n > 0) TStreamHelper::write_buffer(destination, bytes.Bytes().data(), n);
  TStreamHelper::write_zeros(destination, count - n);
}

uint16_t playback_word(uint8_t playback_type) { return static_cast<uint16_t>((playback_type & 3u) << 14); }

}  // namespace

// ------------------------------------------------------------ application information

EHdErrors TblkAppInfoBDMV::read(TStream& source) {
  FLength = bd_read_u32(source, "index application information length");
  if (FLength == 0) return kOk;
  if (bd_bytes_left(source) < int64_t{FLength}) return kReadError;
  FReservedByte1 = bd_read_u8(source, "index application information flags");
  FInitialOutputModePreference = (FReservedByte1 >> 6) & 1u;
  FContentExistsFlag = (FReservedByte1 >> 5) & 1u;
  if (FLength < 2) return kOk;
  FReservedByte2 = bd_read_u8(source, "index video format and frame rate");
  FVideoFormat = FReservedByte2 >> 4;
  FFrameRate = FReservedByte2 & 0x0F;
  ContentProviderUserData.fromByteArray(
      bd_read_bytes(source, int64_t{FLength} - 2, "index content provider user data"));
  return kOk;
}

void TblkAppInfoBDMV::write(TStream& destination) const {
  bd_write_u32(destination, 2 + kUserDataSize);
  bd_write_u8(destination, static_cast<uint8_t>((FInitialOutputModePreference & 1u) << 6 | (FContentExistsFlag & 1u) << 5));
  bd_write_u8(destination, static_cast<uint8_t>(FVideoFormat << 4 | (FFrameRate & 15u)));
  write_fixed_bytes(destination, ContentProviderUserData, kUserDataSize);
}

void TblkAppInfoBDMV::ToStrings(TStringList& lines) const {
  lines.Add(kSeparator);
  lines.Add("blkAppInfoBDMV");
  lines.Add(Format("Length                   : %d", {FLength}));
  lines.Add(Format("InitialOutputModePref    : %d", {int{FInitialOutputModePreference}}));
  lines.Add(Format("ContentExistsFlag        : %d", {int{FContentExistsFlag}}));
  lines.Add(Format("VideoFormat              : %s (%d)", {video_format_to_str(FVideoFormat), int{FVideoFormat}}));
  lines.Add(Format("FrameRate                : %s (%d)", {frame_rate_to_str(FFrameRate), int{FFrameRate}}));
  lines.Add("ContentProviderUserData  :");
  ContentProviderUserData.toHexaNumericStringList(lines, 16);
}

// ------------------------------------------------------------ first-play and top-menu objects

void TFirstPlayBackTitleType1::read(TStream& source) {
  ReservedWord = bd_read_u16(source, "first playback HDMV playback type");
  HDMVTitlePlaybackType = ReservedWord >> 14;
  FirstPlayBackMObjIDRef = bd_read_u16(source, "first playback movie object id");
  ReservedLongWord = bd_read_u32(source, "first playback reserved bytes");
}

void TFirstPlayBackTitleType1::write(TStream& destination) const {
  bd_write_u32(destination, kHdmvTypeWord);
  bd_write_u16(destination, playback_word(HDMVTitlePlaybackType));
  bd_write_u16(destination, FirstPlayBackMObjIDRef);
  bd_write_u32(destination, 0);
}

void TFirstPlayBackTitleType1::ToStrings(TStringList& lines) const {
  lines.Add("FirstPlayBackTitle (HDMV)");
  lines.Add(Format("HDMVTitlePlaybackType    : %d", {int{HDMVTitlePlaybackType}}));
  lines.Add(Format("FirstPlayBackMObjIDRef   : %d", {int{FirstPlayBackMObjIDRef}}));
}

void TFirstPlayBackTitleType2::read(TStream& source) {
  ReservedWord = bd_read_u16(source, "first playback BD-J playback type");
  BDJTitlePlaybackType = ReservedWord >> 14;
  FirstPlayBackBDJOFileName = bd_read_chars(source, kObjectNameSize, "first playback BD-J object name");
  ReservedByte = bd_read_u8(source, "first playback reserved byte");
}

void TFirstPlayBackTitleType2::write(TStream& destination) const {
  bd_write_u32(destination, kBdjTypeWord);
  bd_write_u16(destination, playback_word(BDJTitlePlaybackType));
  bd_write_fixed_chars(destination, FirstPlayBackBDJOFileName, kObjectNameSize);
  bd_write_u8(destination, 0);
}

void TFirstPlayBackTitleType2::ToStrings(TStringList& lines) const {
  lines.Add("FirstPlayBackTitle (BD-J)");
  lines.Add(Format("BDJTitlePlaybackType     : %d", {int{BDJTitlePlaybackType}}));
  lines.Add(Format("FirstPlayBackBDJOFileName: %s", {FirstPlayBackBDJOFileName}));
}

void TTopMenuObjectType1::read(TStream& source) {
  ReservedWord = bd_read_u16(source, "top menu HDMV playback type");
  ZeroOne = ReservedWord >> 14;
  TopMenuMObjIdRef = bd_read_u16(source, "top menu movie object id");
  ReservedLongWord = bd_read_u32(source, "top menu reserved bytes");
}

void TTopMenuObjectType1::write(TStream& destination) const {
  bd_write_u32(destination, kHdmvTypeWord);
  bd_write_u16(destination, playback_word(ZeroOne));
  bd_write_u16(destination, TopMenuMObjIdRef);
  bd_write_u32(destination, 0);
}

void TTopMenuObjectType1::ToStrings(TStringList& lines) const {
  lines.Add("TopMenuObject (HDMV)");
  lines.Add(Format("PlaybackType             : %d", {int{ZeroOne}}));
  lines.Add(Format("TopMenuMObjIdRef         : %d", {int{TopMenuMObjIdRef}}));
}

void TTopMenuObjectType2::read(TStream& source) {
  ReservedWord = bd_read_u16(source, "top menu BD-J playback type");
  OneOne = ReservedWord >> 14;
  TopMenuBDJOFileName = bd_read_chars(source, kObjectNameSize, "top menu BD-J object name");
  ReservedByte = bd_read_u8(source, "top menu reserved byte");
}

void TTopMenuObjectType2::write(TStream& destination) const {
  bd_write_u32(destination, kBdjTypeWord);
  bd_write_u16(destination, playback_word(OneOne));
  bd_write_fixed_chars(destination, TopMenuBDJOFileName, kObjectNameSize);
  bd_write_u8(destination, 0);
}

void TTopMenuObjectType2::ToStrings(TStringList& lines) const {
  lines.Add("TopMenuObject (BD-J)");
  lines.Add(Format("PlaybackType             : %d", {int{OneOne}}));
  lines.Add(Format("TopMenuBDJOFileName      : %s", {TopMenuBDJOFileName}));
}

void TIndexesObjectRaw::read(TStream& source) {
  const std::vector<uint8_t> bytes = bd_read_bytes(source, Data.size(), "index object");
  std::copy(bytes.begin(), bytes.end(), Data.begin());
}

void TIndexesObjectRaw::write(TStream& destination) const {
  bd_write_u32(destination, TypeWord);
  TStreamHelper::write_buffer(destination, Data.data(), Data.size());
}

void TIndexesObjectRaw::ToStrings(TStringList& lines) const {
  lines.Add(Format("Object of unknown type %d (kept as read)", {TypeWord >> 30}));
  lines.Add(Format("TypeWord                 : %x", {TypeWord}));
}

// ------------------------------------------------------------ title objects

void TTItleObjectType1::read(TStream& source) {
  HDMVTitlePlaybackType = bd_read_u16(source, "title HDMV playback type") >> 14;
  TitleMObjIDRef = bd_read_u16(source, "title movie object id");
  bd_skip(source, 4, "title reserved bytes");
}

void TTItleObjectType1::write(TStream& destination) const {
  bd_write_u16(destination, playback_word(HDMVTitlePlaybackType));
  bd_write_u16(destination, TitleMObjIDRef);
  bd_write_u32(destination, 0);
}

void TTItleObjectType1::ToStrings(TStringList& lines) const {
  lines.Add(Format("HDMVTitlePlaybackType    : %d", {int{HDMVTitlePlaybackType}}));
  lines.Add(Format("TitleMObjIDRef           : %d", {int{TitleMObjIDRef}}));
}

void TTItleObjectType2::read(TStream& source) {
  BDJTitlePlaybackType = bd_read_u16(source, "title BD-J playback type") >> 14;
  TitleBDJOFileName = bd_read_chars(source, kObjectNameSize, "title BD-J object name");
  bd_skip(source, 1, "title reserved byte");
}

void TTItleObjectType2::write(TStream& destination) const {
  bd_write_u16(destination, playback_word(BDJTitlePlaybackType));
  bd_write_fixed_chars(destination, TitleBDJOFileName, kObjectNameSize);
  bd_write_u8(destination, 0);
}

void TTItleObjectType2::ToStrings(TStringList& lines) const {
  lines.Add(Format("BDJTitlePlaybackType     : %d", {int{BDJTitlePlaybackType}}));
  lines.Add(Format("TitleBDJOFileName        : %s", {TitleBDJOFileName}));
}

void TTitleObjectRaw::read(TStream& source) {
  const std::vector<uint8_t> bytes = bd_read_bytes(source, Data.size(), "title object");
  std::copy(bytes.begin(), bytes.end(), Data.begin());
}

void TTitleObjectRaw::write(TStream& destination) const {
  TStreamHelper::write_buffer(destination, Data.data(), Data.size());
}

void TTitleObjectRaw::ToStrings(TStringList& lines) const {
  lines.Add(Format("Title object of unknown type %d (kept as read)", {int{FObjectType}}));
}

void TMovieTitle::AssignTo(TCollectionItem& target) const {
  auto* title = dynamic_cast<TMovieTitle*>(&target);
  if (title == nullptr || title == this) return;
  title->MovieTitleMObjIDRef = MovieTitleMObjIDRef;
  title->TitleAccessType = TitleAccessType;
  title->TitleObjectType = TitleObjectType;
  title->ReservedWord = ReservedWord;
  title->TitleObject = TitleObject ? TitleObject->Clone() : nullptr;
}

void TblkIndexes::Assign(const TblkIndexes& source) {
  if (&source == this) return;
  FLength = source.FLength;
  FirstPlayBackObjectType = source.FirstPlayBackObjectType;
  TopMenuObjectType = source.TopMenuObjectType;
  FirstPlayBackTitle = source.FirstPlayBackTitle ? source.FirstPlayBackTitle->Clone() : nullptr;
  TopMenuObject = source.TopMenuObject ? source.TopMenuObject->Clone() : nullptr;
  ReservedLongWord1 = source.ReservedLongWord1;
  ReservedLongWord2 = source.ReservedLongWord2;
  FNumberOfTitles = source.FNumberOfTitles;
  MovieTitle.Assign(source.MovieTitle);
}

// ------------------------------------------------------------ "IDEX" user-interface information

uint32_t TblkUIAppInfoAVCHD::DataLength() const {
  return kUIAppInfoLength + static_cast<uint32_t>(low_bytes_of_chars(RFFU).size());
}

EHdErrors TblkUIAppInfoAVCHD::read(TStream& source) {
  FLength = bd_read_u32(source, "AVCHD application information length");
  if (bd_bytes_left(source) < int64_t{FLength}) return kReadError;
  if (FLength == 0) return kOk;
  MakerID = bd_read_u16(source, "AVCHD maker id");
  MakerModelCode = bd_read_u16(source, "AVCHD maker model code");
  MakerPrivateArea.fromByteArray(bd_read_bytes(source, kMakerAreaSize, "AVCHD maker private area"));
  AVCHDWriteProtectFlag = bd_read_u16(source, "AVCHD write protect flag");
  RefToMenuThumbnailIndex = bd_read_u16(source, "AVCHD menu thumbnail index");
  TimeZone = bd_read_u8(source, "AVCHD time zone");
  RecordTimeAndDate.fromByteArray(bd_read_bytes(source, 7, "AVCHD recording time"));
  bd_skip(source, 1, "AVCHD reserved byte");
  AVCHDCharacterSet = bd_read_u8(source, "AVCHD character set");
  FAVCHDNameLength = bd_read_u8(source, "AVCHD name length");
  AVCHDName = bd_read_chars(source, FAVCHDNameLength, "AVCHD name");
  bd_skip(source, kNameSize - FAVCHDNameLength, "AVCHD name");
  FLength2 = bd_read_u32(source, "AVCHD RFFU length");
  if (bd_bytes_left(source) < int64_t{FLength2}) return kReadError;
  RFFU = bd_read_chars(source, static_cast<int32_t>(std::min<uint32_t>(FLength2, INT32_MAX)), "AVCHD RFFU");
  return kOk;
}

void TblkUIAppInfoAVCHD::write(TStream& destination) const {
  const std::string rffu = low_bytes_of_chars(RFFU);
  bd_write_u32(destination, DataLength());
  bd_write_u16(destination, MakerID);
  bd_write_u16(destination, MakerModelCode);
  write_fixed_bytes(destination, MakerPrivateArea, kMakerAreaSize);
  bd_write_u16(destination, AVCHDWriteProtectFlag);
  bd_write_u16(destination, RefToMenuThumbnailIndex);
  bd_write_u8(destination, TimeZone);
  write_fixed_bytes(destination, RecordTimeAndDate, 7);
  bd_write_u8(destination, 0);
  bd_write_u8(destination, AVCHDCharacterSet);
  bd_write_u8(destination, static_cast<uint8_t>(std::min<size_t>(low_bytes_of_chars(AVCHDName).size(), kNameSize)));
  bd_write_fixed_chars(destination, AVCHDName, kNameSize);
  bd_write_u32(destination, static_cast<uint32_t>(rffu.size()));
  TStreamHelper::write_buffer(destination, rffu.data(), static_cast<int64_t>(rffu.size()));
}

// ------------------------------------------------------------ table of playlists

EHdErrors TFPAndMTPlayLists::read(TStream& source) {
  FLength = bd_read_u32(source, "playlist list length");
  if (bd_bytes_left(source) < int64_t{FLength}) return kReadError;
  FNumberOfPlayLists = bd_read_u16(source, "number of playlists");
  if (bd_bytes_left(source) < 6 * int64_t{FNumberOfPlayLists}) return kReadError;
  for (int i = 0; i < FNumberOfPlayLists; ++i) {
    PlayListsFileNames.Add(bd_read_chars(source, 5, "playlist name"));
    bd_skip(source, 1, "playlist name reserved byte");
  }
  return kOk;
}

void TFPAndMTPlayLists::write(TStream& destination) const {
  bd_write_u32(destination, DataLength());
  bd_write_u16(destination, static_cast<uint16_t>(PlayListsFileNames.Count()));
  for (int i = 0; i < PlayListsFileNames.Count(); ++i) {
    bd_write_fixed_chars(destination, PlayListsFileNames.Strings(i), 5);
    bd_write_u8(destination, 0);
  }
}

void TblkMovieTitlePlayListPair::AssignTo(TCollectionItem& target) const {
  auto* pair = dynamic_cast<TblkMovieTitlePlayListPair*>(&target);
  if (pair == nullptr || pair == this) return;
  pair->PlayListFileName = PlayListFileName;
  pair->PlayListAttribute = PlayListAttribute;
  pair->RefToTitleID = RefToTitleID;
}

TblkMovieTitlePlayListPair* THDMovieTitlePlayListPairCollection::AddInit(const std::string& name, uint8_t attribute,
                                                                         uint16_t ref) {
  TblkMovieTitlePlayListPair* pair = Add();
  pair->PlayListFileName = name;
  pair->PlayListAttribute = attribute;
  pair->RefToTitleID = ref;
  return pair;
}

TblkMovieTitlePlayListPair* THDMovieTitlePlayListPairCollection::getTPLPair(int index) const {
  if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", {index}));
  return GetItem(index);
}

uint32_t TblkTableOfPlayLists::DataLength() const {
  return 4 + blkFirstPlayBackTitlePlayLists.DataLength() + 4 + blkMenuTitlePlayLists.DataLength() + 2 +
         10 * static_cast<uint32_t>(blkMovieTitlePlayListPair.Count());
}

EHdErrors TblkTableOfPlayLists::read(TStream& source) {
  FLength = bd_read_u32(source, "table of playlists length");
  if (bd_bytes_left(source) < int64_t{FLength}) return kReadError;
  for (TFPAndMTPlayLists* list : {&blkFirstPlayBackTitlePlayLists, &blkMenuTitlePlayLists}) {
    const EHdErrors result = list->read(source);
    if (result.contains(EHdError::hdFileErrorRead)) return result;
  }
  FNumberOfTitlePlayListPair = bd_read_u16(source, "number of title playlist pairs");
  if (bd_bytes_left(source) < 10 * int64_t{FNumberOfTitlePlayListPair}) return kReadError;
  for (int i = 0; i < FNumberOfTitlePlayListPair; ++i) {
    TblkMovieTitlePlayListPair& pair = *blkMovieTitlePlayListPair.Add();
    pair.PlayListFileName = bd_read_chars(source, 5, "title playlist name");
    pair.PlayListAttribute = bd_read_u8(source, "title playlist attribute");
    bd_skip(source, 2, "title playlist reserved bytes");
    pair.RefToTitleID = bd_read_u16(source, "title playlist title id");
  }
  return kOk;
}

void TblkTableOfPlayLists::write(TStream& destination) const {
  bd_write_u32(destination, DataLength());
  blkFirstPlayBackTitlePlayLists.write(destination);
  blkMenuTitlePlayLists.write(destination);
  bd_write_u16(destination, static_cast<uint16_t>(blkMovieTitlePlayListPair.Count()));
  for (int i = 0; i < blkMovieTitlePlayListPair.Count(); ++i) {
    const TblkMovieTitlePlayListPair& pair = *blkMovieTitlePlayListPair.GetItem(i);
    bd_write_fixed_chars(destination, pair.PlayListFileName, 5);
    bd_write_u8(destination, pair.PlayListAttribute);
    bd_write_u16(destination, 0);
    bd_write_u16(destination, pair.RefToTitleID);
  }
}

void TblkTableOfPlayLists::Assign(const TblkTableOfPlayLists& source) {
  if (&source == this) return;
  FLength = source.FLength;
  FNumberOfTitlePlayListPair = source.FNumberOfTitlePlayListPair;
  for (auto [to, from] : {std::pair{&blkFirstPlayBackTitlePlayLists, &source.blkFirstPlayBackTitlePlayLists},
                          std::pair{&blkMenuTitlePlayLists, &source.blkMenuTitlePlayLists}}) {
    to->FLength = from->FLength;
    to->FNumberOfPlayLists = from->FNumberOfPlayLists;
    to->PlayListsFileNames.Clear();
    for (int i = 0; i < from->PlayListsFileNames.Count(); ++i) to->PlayListsFileNames.Add(from->PlayListsFileNames.Strings(i));
  }
  blkMovieTitlePlayListPair.Assign(source.blkMovieTitlePlayListPair);
}

// ------------------------------------------------------------ "IDEX" block

bool TblkIndexExtensionData::read(TStream& source, EHdErrors& result) {
  const int64_t start = source.GetPosition();
  ExtTypeIndicator = bd_read_chars(source, 4, "index extension type indicator");
  if (ExtTypeIndicator != "IDEX") return false;
  bd_skip(source, 4, "index extension reserved bytes");
  FTableOfPlayListStartAddress = bd_read_u32(source, "table of playlists start address");
  FMakersPrivateDataStartAddress = bd_read_u32(source, "index maker private data start address");
  bd_skip(source, 24, "index extension reserved bytes");
  result = result | blkUIAppInfoAVCHD.read(source);
  if (result.contains(EHdError::hdFileErrorRead)) return true;
  source.SetPosition(start + FTableOfPlayListStartAddress);
  result = result | blkTableOfPlayLists.read(source);
  if (result.contains(EHdError::hdFileErrorRead)) return true;
  if (FMakersPrivateDataStartAddress != 0) {
    source.SetPosition(start + FMakersPrivateDataStartAddress);
    result = result | blkIndexMakersPrivateData.read(source);
  }
  return true;
}

bool TblkIndexExtensionData::HasMakersPrivateData() const {
  return FMakersPrivateDataStartAddress != 0 || blkIndexMakersPrivateData.Blob.Count() > 0;
}

uint32_t TblkIndexExtensionData::DataLength() const {
  uint32_t length = 40 + 4 + blkUIAppInfoAVCHD.DataLength() + 4 + blkTableOfPlayLists.DataLength();
  if (HasMakersPrivateData()) length += 4 + blkIndexMakersPrivateData.DataLength();
  return length;
}

void TblkIndexExtensionData::write(TStream& destination) {
  const int64_t start = destination.GetPosition();
  const bool with_maker_data = HasMakersPrivateData();
  bd_write_fixed_chars(destination, ExtTypeIndicator, 4);
  bd_write_u32(destination, 0);
  FTOPSAOffset = destination.GetPosition();
  bd_write_u32(destination, 0);
  FMPDSAOffset = destination.GetPosition();
  bd_write_u32(destination, 0);
  TStreamHelper::write_zeros(destination, 24);
  blkUIAppInfoAVCHD.write(destination);
  FTableOfPlayListStartAddress = static_cast<uint32_t>(destination.GetPosition() - start);
  blkTableOfPlayLists.write(destination);
  FMakersPrivateDataStartAddress = 0;
  if (with_maker_data) {
    FMakersPrivateDataStartAddress = static_cast<uint32_t>(destination.GetPosition() - start);
    blkIndexMakersPrivateData.write(destination);
  }
}

void TblkIndexExtensionData::PatchAddresses(TStream& destination) const {
  if (FTOPSAOffset >= 0) bd_patch_u32(destination, FTOPSAOffset, FTableOfPlayListStartAddress);
  if (FMPDSAOffset >= 0) bd_patch_u32(destination, FMPDSAOffset, FMakersPrivateDataStartAddress);
  if (FMakersPrivateDataStartAddress != 0) blkIndexMakersPrivateData.PatchAddress(destination);
}

void TblkIndexExtensionData::AssignTo(TCollectionItem& target) const {
  auto* block = dynamic_cast<TblkIndexExtensionData*>(&target);
  if (block == nullptr || block == this) return;
  block->ExtTypeIndicator = ExtTypeIndicator;
  block->FTableOfPlayListStartAddress = FTableOfPlayListStartAddress;
  block->FMakersPrivateDataStartAddress = FMakersPrivateDataStartAddress;
  block->blkUIAppInfoAVCHD = blkUIAppInfoAVCHD;
  block->blkTableOfPlayLists.Assign(blkTableOfPlayLists);
  block->blkIndexMakersPrivateData.Assign(blkIndexMakersPrivateData);
}

// ------------------------------------------------------------ index extension data

void TIndexExtensionData::AssignTo(TExtensionData& target) const {
  TExtensionData::AssignTo(target);
  auto* index = dynamic_cast<TIndexExtensionData*>(&target);
  if (index == nullptr || index == this) return;
  index->ExtDataEntries.Assign(ExtDataEntries);
  index->blkindexExtensionData.Assign(blkindexExtensionData);
}

std::unique_ptr<TExtensionData> TIndexExtensionData::NewEmpty() const { return std::make_unique<TIndexExtensionData>(); }

bool TIndexExtensionData::ReadDataBlock(TStream& source, const TExtDataEntry&, EHdErrors& result) {
  TblkIndexExtensionData* block = blkindexExtensionData.Add();
  if (block->read(source, result)) return true;
  blkindexExtensionData.Delete(block->Index());
  return false;
}

uint32_t TIndexExtensionData::DataBlockLength(int index) const {
  return blkindexExtensionData.GetItem(index)->DataLength();
}

void TIndexExtensionData::WriteDataBlock(TStream& destination, int index) {
  blkindexExtensionData.GetItem(index)->write(destination);
}

void TIndexExtensionData::PatchDataBlock(TStream& destination, int index) const {
  blkindexExtensionData.GetItem(index)->PatchAddresses(destination);
}

// ------------------------------------------------------------ the index file

EHdError THdIndex::Load(const std::string& file_name) {
  const std::string real = resolve_existing_path(file_name);
  if (real.empty() || !file_exists(real)) return EHdError::hdIndexFileError;
  const std::unique_ptr<TQelFileStream> file = TQelFileStream::CreateToRead(real);
  if (!file->opened()) return EHdError::hdIndexFileError;
  FileName = real;
  return Load(*file);
}

namespace {

// The first-play or top-menu object of the type that the word names.
std::unique_ptr<TIndexesObject> new_indexes_object(uint32_t type_word, bool top_menu) {
  switch (type_word >> 30) {
    case 1:
      if (top_menu) return std::make_unique<TTopMenuObjectType1>();
      return std::make_unique<TFirstPlayBackTitleType1>();
    case 2:
      if (top_menu) return std::make_unique<TTopMenuObjectType2>();
      return std::make_unique<TFirstPlayBackTitleType2>();
    default:
      return std::make_unique<TIndexesObjectRaw>(type_word);
  }
}

std::unique_ptr<TTitleObjectType> new_title_object(uint8_t object_type) {
  switch (object_type) {
    case 1:
      return std::make_unique<TTItleObjectType1>();
    case 2:
      return std::make_unique<TTItleObjectType2>();
    default:
      return std::make_unique<TTitleObjectRaw>(object_type);
  }
}

}  // namespace

EHdError THdIndex::Load(TStream& source) {
  source.SetPosition(0);
  TypeIndicator = bd_read_chars(source, 4, "index type indicator");
  if (TypeIndicator != "INDX") return EHdError::hdIndexFileError;
  TypeIndicator2 = bd_read_chars(source, 4, "index version");
  FIndexesStartAddress = bd_read_u32(source, "indexes start address");
  FExtensionDataStartAddress = bd_read_u32(source, "index extension data start address");
  bd_skip(source, 24, "index reserved bytes");
  if (blkAppInfoBDMV.read(source).contains(EHdError::hdFileErrorRead)) return EHdError::hdFileErrorRead;

  if (FIndexesStartAddress < source.GetPosition() || FIndexesStartAddress > source.GetSize())
    return EHdError::hdFileErrorRead;
  source.SetPosition(FIndexesStartAddress);
  TblkIndexes& indexes = blkIndexes;
  indexes.FLength = bd_read_u32(source, "indexes length");
  const int64_t block_end = source.GetPosition() + indexes.FLength;
  if (bd_bytes_left(source) < int64_t{indexes.FLength}) return EHdError::hdFileErrorRead;
  if (FExtensionDataStartAddress != 0 && block_end > FExtensionDataStartAddress) return EHdError::hdFileErrorRead;

  if (indexes.FLength != 0) {
    indexes.ReservedLongWord1 = bd_read_u32(source, "first playback object type");
    indexes.FirstPlayBackObjectType = indexes.ReservedLongWord1 >> 30;
    indexes.FirstPlayBackTitle = new_indexes_object(indexes.ReservedLongWord1, false);
    indexes.FirstPlayBackTitle->read(source);
    indexes.ReservedLongWord2 = bd_read_u32(source, "top menu object type");
    indexes.TopMenuObjectType = indexes.ReservedLongWord2 >> 30;
    indexes.TopMenuObject = new_indexes_object(indexes.ReservedLongWord2, true);
    indexes.TopMenuObject->read(source);
    indexes.FNumberOfTitles = bd_read_u16(source, "number of titles");
    for (int i = 0; i < indexes.FNumberOfTitles; ++i) {
      if (source.GetPosition() + 12 > block_end) return EHdError::hdIndexBlkIndexError;
      TMovieTitle& title = *indexes.MovieTitle.Add();
      title.ReservedWord = bd_read_u32(source, "title object type");
      title.TitleObjectType = title.ReservedWord >> 30;
      title.TitleAccessType = (title.ReservedWord >> 28) & 3u;
      title.TitleObject = new_title_object(title.TitleObjectType);
      title.TitleObject->read(source);
    }
  }

  IsKnownExtensionData = false;
  if (FExtensionDataStartAddress == 0) return EHdError::hdOK;
  source.SetPosition(FExtensionDataStartAddress);
  const EHdErrors extension = IndexExtensionData.read(source);
  IsKnownExtensionData = IndexExtensionData.ExtDataEntries.Count() > 0 &&
                         IndexExtensionData.blkindexExtensionData.Count() == IndexExtensionData.ExtDataEntries.Count();
  if (extension.contains(EHdError::hdFileErrorRead)) {
    IsKnownExtensionData = false;
    return EHdError::hdFileErrorRead;
  }
  return EHdError::hdOK;
}

EHdError THdIndex::Save(const std::string& file_name) {
  TMemoryStream image;
  const EHdError result = Save(image);
  if (result != EHdError::hdOK) return result;
  const std::unique_ptr<TQelFileStream> file = TQelFileStream::CreateToWrite(file_name, false, true);
  if (!file->opened()) return EHdError::hdIndexFileError;
  file->WriteBuffer(image.Memory(), image.GetSize());
  return EHdError::hdOK;
}

EHdError THdIndex::Save(TStream& destination) {
  const TblkIndexes& indexes = blkIndexes;
  // Each object fills 12 bytes that the block's length counts: a missing one
  // would leave a file whose length and contents disagree.
  if (!indexes.FirstPlayBackTitle || !indexes.TopMenuObject) return EHdError::hdIndexFileError;
  for (int i = 0; i < indexes.MovieTitle.Count(); ++i)
    if (!indexes.MovieTitle.GetItem(i)->TitleObject) return EHdError::hdIndexFileError;

  TMemoryStream image;
  bd_write_fixed_chars(image, TypeIndicator, 4);
  bd_write_fixed_chars(image, TypeIndicator2, 4);
  const int64_t indexes_address_at = image.GetPosition();
  bd_write_u32(image, 0);
  const int64_t extension_address_at = image.GetPosition();
  bd_write_u32(image, 0);
  TStreamHelper::write_zeros(image, 24);
  blkAppInfoBDMV.write(image);

  FIndexesStartAddress = static_cast<uint32_t>(image.GetPosition());
  bd_write_u32(image, indexes.DataLength());
  indexes.FirstPlayBackTitle->write(image);
  indexes.TopMenuObject->write(image);
  bd_write_u16(image, static_cast<uint16_t>(indexes.MovieTitle.Count()));
  for (int i = 0; i < indexes.MovieTitle.Count(); ++i) {
    const TMovieTitle& title = *indexes.MovieTitle.GetItem(i);
    const uint8_t object_type = title.TitleObject->ObjectType();
    if (object_type == 1 || object_type == 2)
      bd_write_u32(image, uint32_t{object_type} << 30 | (title.TitleAccessType & 3u) << 28);
    else
      bd_write_u32(image, title.ReservedWord);
    title.TitleObject->write(image);
  }

  FExtensionDataStartAddress = 0;
  if (IndexExtensionData.HasData()) {
    FExtensionDataStartAddress = static_cast<uint32_t>(image.GetPosition());
    // Every address inside the extension data counts from its own first
    // byte, so it is laid out on its own and then appended.
    TMemoryStream extension;
    IndexExtensionData.write(extension);
    IndexExtensionData.PatchAddresses(extension);
    TStreamHelper::write_buffer(image, extension.Memory(), extension.GetSize());
  }
  bd_patch_u32(image, indexes_address_at, FIndexesStartAddress);
  bd_patch_u32(image, extension_address_at, FExtensionDataStartAddress);
  destination.WriteBuffer(image.Memory(), image.GetSize());
  return EHdError::hdOK;
}

void THdIndex::Assign(const THdIndex& source) {
  if (&source == this) return;
  blkAppInfoBDMV = source.blkAppInfoBDMV;
  blkIndexes.Assign(source.blkIndexes);
  IndexExtensionData.Clear();
  source.IndexExtensionData.AssignTo(IndexExtensionData);
  TypeIndicator = source.TypeIndicator;
  TypeIndicator2 = source.TypeIndicator2;
  FileName = source.FileName;
}

void THdIndex::ToStringList(TStringList& lines) const {
  lines.Add(kSeparator);
  for (const char* line : kBanner) lines.Add(line);
  lines.Add(kSeparator);
  lines.Add(Format("File                     : %s", {FileName}));
  lines.Add(Format("TypeIndicator            : %s", {TypeIndicator}));
  lines.Add(Format("TypeIndicator2           : %s", {TypeIndicator2}));
  lines.Add(Format("IndexesStartAddress      : %x", {FIndexesStartAddress}));
  lines.Add(Format("ExtensionDataStartAddress: %x", {FExtensionDataStartAddress}));
  blkAppInfoBDMV.ToStrings(lines);

  const TblkIndexes& indexes = blkIndexes;
  lines.Add(kSeparator);
  lines.Add("blkIndexes");
  lines.Add(Format("Length                   : %d", {indexes.FLength}));
  if (indexes.FirstPlayBackTitle) indexes.FirstPlayBackTitle->ToStrings(lines);
  if (indexes.TopMenuObject) indexes.TopMenuObject->ToStrings(lines);
  lines.Add(Format("NumberOfTitles           : %d", {indexes.MovieTitle.Count()}));
  for (int i = 0; i < indexes.MovieTitle.Count(); ++i) {
    const TMovieTitle& title = *indexes.MovieTitle.GetItem(i);
    lines.Add(Format("Movititle n° %d", {i}));
    lines.Add(Format("TitleObjectType          : %d", {int{title.TitleObjectType}}));
    lines.Add(Format("TitleAccessType          : %d", {int{title.TitleAccessType}}));
    if (title.TitleObject) title.TitleObject->ToStrings(lines);
  }

  const TIndexExtensionData& extension = IndexExtensionData;
  for (int i = 0; i < extension.ExtDataEntries.Count(); ++i) {
    const TExtDataEntry& entry = *extension.ExtDataEntries.GetItem(i);
    lines.Add(kSeparator);
    lines.Add(Format("ExtDataEntry n° %d", {i}));
    lines.Add(Format("ExtDataType              : %x", {int{entry.FExtDataType}}));
    lines.Add(Format("ExtDataVersion           : %x", {int{entry.FExtDataVersion}}));
    lines.Add(Format("ExtDataStartAddress      : %x", {entry.FExtDataStartAddress}));
    lines.Add(Format("ExtDataLength            : %d", {entry.FExtDataLength}));
  }
  for (int i = 0; i < extension.blkindexExtensionData.Count(); ++i) {
    const TblkIndexExtensionData& block = *extension.blkindexExtensionData.GetItem(i);
    const TblkUIAppInfoAVCHD& info = block.blkUIAppInfoAVCHD;
    lines.Add(kSeparator);
    lines.Add("blkAppInfoAVCHD");
    lines.Add(Format("ExtTypeIndicator         : %s", {block.ExtTypeIndicator}));
    lines.Add(Format("MakerID                  : %x", {int{info.MakerID}}));
    lines.Add(Format("MakerModelCode           : %x", {int{info.MakerModelCode}}));
    lines.Add("MakerPrivateArea         :");
    info.MakerPrivateArea.toHexaNumericStringList(lines, 16);
    lines.Add(Format("AVCHDWriteProtectFlag    : %d", {int{info.AVCHDWriteProtectFlag}}));
    lines.Add(Format("RefToMenuThumbnailIndex  : %d", {int{info.RefToMenuThumbnailIndex}}));
    lines.Add(Format("TimeZone                 : %d", {int{info.TimeZone}}));
    lines.Add(Format("RecordTimeAndDate        : %s", {info.RecordTimeAndDate.toHexaNumericString(0)}));
    lines.Add(Format("AVCHDCharacterSet        : %d", {int{info.AVCHDCharacterSet}}));
    lines.Add(Format("AVCHDName                : %s", {info.AVCHDName}));
    lines.Add(Format("RFFU                     : %s", {info.RFFU}));

    const TblkTableOfPlayLists& table = block.blkTableOfPlayLists;
    lines.Add(kSeparator);
    lines.Add("blkTableOfPlayList");
    for (const TFPAndMTPlayLists* list : {&table.blkFirstPlayBackTitlePlayLists, &table.blkMenuTitlePlayLists})
      for (int n = 0; n < list->PlayListsFileNames.Count(); ++n)
        lines.Add(Format("PlayListsFileNames n° %d : %s", {n, list->PlayListsFileNames.Strings(n)}));
    lines.Add("blkMovieTitlePlayListPair");
    for (int n = 0; n < table.blkMovieTitlePlayListPair.Count(); ++n) {
      const TblkMovieTitlePlayListPair& pair = *table.blkMovieTitlePlayListPair.GetItem(n);
      lines.Add(Format("PlayListFileName n° %d    : %s", {n, pair.PlayListFileName}));
      lines.Add(Format("PlayListAttribute        : %d", {int{pair.PlayListAttribute}}));
      lines.Add(Format("RefToTitleID             : %d", {int{pair.RefToTitleID}}));
    }
    lines.Add(kSeparator);
    lines.Add("FblkIndexMakersPrivateData");
    lines.Add(Format("Length                   : %d", {block.blkIndexMakersPrivateData.FLength}));
    lines.Add(Format("NumberOfMakerEntries     : %d", {int{block.blkIndexMakersPrivateData.FNumberOfMakerEntries}}));
    block.blkIndexMakersPrivateData.Blob.toHexaNumericStringList(lines, 16);
  }
  if (extension.Blob().Count() > 0) {
    lines.Add(kSeparator);
    lines.Add("Extension data kept as read");
    extension.Blob().toHexaNumericStringList(lines, 16);
  }
}

}  // namespace qel
