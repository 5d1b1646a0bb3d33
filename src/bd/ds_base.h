// The shared vocabulary of the Blu-ray model: result states, message kinds,
// file kinds, folders, naming styles, playlist kinds and transport-stream
// stream tags; the texts under which their codes appear in dumps, logs and
// the user interface; file extensions per naming style; the audio quality rank
// by which analysis picks the best audio track; and the message bag that
// loaders, controllers and analysers post to the current progress instance.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/rtl_enum_set.h"
#include "core/rtl_interface.h"
#include "core/rtl_reflection.h"

namespace qel {

// Result of every load, save and check of the BD model; 0 is success.
enum class EHdError : uint8_t {
  hdOK,
  hdUserAbort,
  hdFileError,
  hdFileErrorNotFound,
  hdFileErrorRead,
  hdFileErrorCriticalFileNotFound,
  hdFileErrorProtected,
  hdIndexFileError,
  hdIndexBlkIndexError,
  hdMovieObjectFileError,
  hdMovieObjectNoAction,
  hdMovieObjectParseError,
  hdMovieObjectCommandError,
  hdPlayListFileError,
  hdPlaylistChapterError,
  hdClipInfFileError,
  hdClipInfFileTypeIndicatorError,
  hdClipInfWrongStreamEntry,
  hdClipInfWrongStreamAttribute,
  hdClipInfUnsuportedStreamCodingType,
  hdM2TSFileError,
  hdM2TSPacketDiscarded,
  hdM2TSHeaderError,
  hdM2TSHeaderSyncByteError,
  hdM2TSHeaderAdaptationFieldControlSetTo00,
  hdM2TSPayloadError,
  hdM2TSPayloadPATError,
  hdM2TSPayloadPATIDError,
  hdM2TSPayloadPATIDNotImplementedError,
  hdM2TSPayloadDescriptorError,
  hdM2TSPayloadDescriptorBadCA,
  hdM2TSPayloadPMSError,
  hdM2TSPayloadPMSIDError,
  hdM2TSNoPATFound,
  hdM2TSPidNotInPAT,
  hdSSIFFileError,
  hdPrjError,
  hdPrjFileNotSupportedError,
  hdPrjEmptyProjectError,
  hdPrjNoClipInProjectError,
  hdDiscriminatorError,
  hdDiscrReadError,
  hdDiscrNoFeatures,
  hdEncodingError,
  hdMethodNotImplementedYet,
  hdUnknownError,
  hdMaxErrorValue
};
using EHdErrors = TEnumSet<EHdError, uint64_t>;

// Kind of a posted message.
enum class EHDMessageType : uint8_t {
  hdMsgDummy,
  hdMsgText,
  hdMsgPlayListLoaded,
  hdMshPlaylistPlayItemLoaded,
  hdMsgPlayListAssigned,
  hdMsgPlayListSaved,
  hdMsgPlaylistStart,
  hdMsgPlaylistEnd,
  hdMsgClipInfLoaded,
  hdMsgClipInfSaved,
  hdMsgClipInfGen,
  hdMsgClipChecked,
  hdMsgM2tsStart,
  hdMsgM2tsProgress,
  hdMsgM2tsEnd,
  hdMsgConvAbort,
  hdMsgChptGen,
  hdMsgIndexGen,
  hdMsgMObjectGen,
  hdMsgPrjSizeCalc,
  hdMsgDiscInit,
  hdMsgDiscContinuityCheck,
  hdMsgReadError,
  hdMsgReadProtected,
  hdMsgV2Discriminator,
  sdMsgLoadedVts
};

enum class EHdStructureFileType : uint8_t {
  sftUnknown,
  sftIndex,
  sftMovieObject,
  sftPlaylist,
  sftClipInf,
  sftTransportStream,
  sftSsif,
  sftBckIndex,
  sftBckMovieObject,
  sftBckPlaylist,
  sftBckClipInf
};
using EHdStructureFileTypes = TEnumSet<EHdStructureFileType, uint16_t>;

// The folders of a structure; AVCHDTN and CERTIFICATE lie beside BDMV.
enum class EBdmvStructureFolders : uint8_t {
  bsfAvchdDtn,
  bsfCertificateBackup,
  bsfCertificate,
  bsfBckBdjo,
  bsfBckClipinf,
  bsfBckJar,
  bsfBckPlaylist,
  bsfBackup,
  bsfAuxdata,
  bsfBdjo,
  bsfClipinf,
  bsfJar,
  bsfMeta,
  bsfDl,
  bsfPlaylist,
  bsfStream,
  bsfBdmv,
  bsfRoot,
  bsfNone
};
using EBdmvStructureFoldersSet = TEnumSet<EBdmvStructureFolders, uint32_t>;

// Naming style of a structure: otLegacy83 is the AVCHD 8.3 style (INDEX.BDM,
// nnnnn.MPL, nnnnn.CPI, nnnnn.MTS), the others the long BDMV names.
enum class EHdOutputType : uint8_t { otLegacy83, otLongFormat, otBDMVCompliant, otBDMV, otUnknown };

enum class EHdFileCheckResult : uint8_t {
  fcrUnkn,
  fcrOk,
  fcrOkBackup,
  fcrMissing,
  fcrMissingM2ts,
  fcrMissingSsif,
  fcrCorrupted,
  fcrEmpty
};
using EHdFileCheckResults = TEnumSet<EHdFileCheckResult, uint8_t>;

enum class THdLoadMode : uint8_t { lmNormal, lmSmartMode, lmBruteForcePlaylist, lmBruteForceClipInf };
enum class EClipInfLoadMode : uint8_t { cilmNone, cilmRemoveMissing, cilmSafe, cilmFull };
enum class ESourceFileFormat : uint8_t {
  sffUK,
  sffNormal,
  sffNormalNormal,
  sffStream,
  sffImageTree,
  sffISO,
  sffSingleFile,
  sffError
};
enum class ESmartCopyMode : uint8_t { SCM_DISABLED, SCM_STRUCTURE_ONLY, SCM_ALLOW_ALL };
enum class EVscSourceType : uint8_t { pstUK, pstAVCHD, pstBDMV };
enum class E3dState : uint8_t { tdUK, tdYes, tdNo };
enum class EMovieType : uint8_t { m2tsClipInf, mtM2ts, mtMmCluster };
enum class EPgFor : uint8_t { pgf43, pgfWide, pgfLetterBox, pgfPanScan };
enum class EStnType : uint8_t {
  stPrimaryVideo,
  stPrimaryAudio,
  stPresentationGraphics,
  stInteractiveGraphics,
  stSecondaryVideo,
  stSecondaryAudio,
  stPiP
};
enum class EStreamKind : uint8_t { skMain, skBonus };
enum class EHdLogDetailLevel : uint8_t { ldlLow, ldlNormal, ldlHigh };
enum class EHDCheckState : uint8_t { hdcsYes, hdcsNo, hdcsChilds, hdcsUnknown };

enum class EBdmvBuilderState : uint8_t {
  bbsUnknown,
  bbsError,
  bbsLocked,
  bbsInitializing,
  bbsInitialized,
  bbsIddle,
  bbsConversionsOk,
  bbsBuildingMainMenu,
  bbsControllerReady,
  bbsModelReady,
  bbsModelWriten
};
using EBdmvBuilderStates = TEnumSet<EBdmvBuilderState, uint16_t>;

enum class EVsPlaylistKind : uint8_t {
  vpkUnknown,
  vpkTitle,
  vpkEpisode,
  vpkBonus,
  vpkIntro,
  vpkPlaySelection,
  vpkTitleMenu,
  vpkRootMenu,
  vpkSettingsMenu,
  vpkChaptersMenu,
  vpkBonusMenu,
  vpkSeriesMenu
};
using EVsPlaylistKinds = TEnumSet<EVsPlaylistKind, uint16_t>;

enum class EV2DiscriminatorTypeResult : uint8_t {
  v2dtrUK,
  v2dtrMainTitle,
  v2dtrSeries,
  v2dtrAvchd,
  v2dtrMultiAngle,
  v2dtrMultiVerion,
  v2dtrParts,
  v2dtrBonus,
  v2dtrFilter,
  v2dtrDiscError,
  v2dtrError
};
using EV2DiscriminatorTypeResultSet = TEnumSet<EV2DiscriminatorTypeResult, uint16_t>;

// The kind a title analyser gives a playlist.
enum class EV2PlaylistKind : uint8_t {
  v2pkUK,
  v2pkMultiVersions,
  v2pkMultiAngles,
  v2pkMultiParts,
  v2pkMainFeature,
  v2pkEpisode,
  v2pkAvchdClip,
  v2pkSlideShow,
  v2pkDefault,
  v2pkExtended,
  v2pk3D,
  v2pkAngle,
  v2pkVersion,
  v2pkPart,
  v2pkBonus,
  v2pkExtracted,
  v2pkCommentedVersion,
  v2pkMatroska,
  v2pkTrashNoAV,
  v2pkTrashToShort,
  v2pkTrashIncludedElsewhere,
  v2pkTrashPartsBetter,
  v2pkTrashPartsWorse,
  v2pkTrashCopy,
  v2pkTrashMerged,
  v2pkTrashMenu,
  v2pkTrashSlideshow,
  v2pkTrashDiscontinu,
  v2pkTrashTrim,
  v2pkTrashWrongDuration,
  v2pkTrashStreamError,
  v2pkTrashTaglessSub,
  v2pkTrashEmpty,
  v2pkTitleSet,
  v2pkNoNumber,
  v2pkError
};
using EV2PlaylistKindSet = TEnumSet<EV2PlaylistKind, uint64_t>;

// The elementary-stream types of a BD transport stream, each with the coding
// type code stored in playlist and clip-information stream attributes.
enum class ETsStreamTag : uint8_t {
  tsstVideoMpeg1,
  tsstVideoMpeg2,
  tsstVideoMpeg4,
  tsstVideoH264,
  tsstVideoHevc,
  tsstVideoDirac,
  tsstVideoVc1,
  tsstAudioMpeg1,
  tsstAudioMpeg2,
  tsstAudioPcmBluray,
  tsstAudioAc3,
  tsstAudioDts,
  tsstAudioAc3TrueHd,
  tsstAudioAc3Plus,
  tsstAudioDtsHd,
  tsstAudioDtsHdMasterAudio,
  tsstAudioEac3,
  tsstAudioDts2,
  tsstAudioSecondaryEac3,
  tsstAudioSecondaryDtsHd,
  tsstImagePgs,
  tsstImageTextSubtitle,
  tsstImageIgs,
  tsstPrivateSection,
  tsstPrivateData,
  tsstUnknown
};

// Described for the reflection layer: controller nodes publish properties of these types.
QEL_ENUM(EStnType, stPrimaryVideo, stPrimaryAudio, stPresentationGraphics, stInteractiveGraphics, stSecondaryVideo,
         stSecondaryAudio, stPiP);
QEL_ENUM(EStreamKind, skMain, skBonus);
QEL_ENUM(EHDCheckState, hdcsYes, hdcsNo, hdcsChilds, hdcsUnknown);
QEL_ENUM(EVsPlaylistKind, vpkUnknown, vpkTitle, vpkEpisode, vpkBonus, vpkIntro, vpkPlaySelection, vpkTitleMenu,
         vpkRootMenu, vpkSettingsMenu, vpkChaptersMenu, vpkBonusMenu, vpkSeriesMenu);
QEL_ENUM(ETsStreamTag, tsstVideoMpeg1, tsstVideoMpeg2, tsstVideoMpeg4, tsstVideoH264, tsstVideoHevc, tsstVideoDirac,
         tsstVideoVc1, tsstAudioMpeg1, tsstAudioMpeg2, tsstAudioPcmBluray, tsstAudioAc3, tsstAudioDts,
         tsstAudioAc3TrueHd, tsstAudioAc3Plus, tsstAudioDtsHd, tsstAudioDtsHdMasterAudio, tsstAudioEac3, tsstAudioDts2,
         tsstAudioSecondaryEac3, tsstAudioSecondaryDtsHd, tsstImagePgs, tsstImageTextSubtitle, tsstImageIgs,
         tsstPrivateSection, tsstPrivateData, tsstUnknown);

// --- folders, naming styles and extensions ------------------------------------

// The folder relative to the structure's root, "/" separated ("/BDMV/CLIPINF");
// empty for bsfRoot and beyond.
std::string bdmv_folder_to_str(EBdmvStructureFolders folder);
int bdmv_folder_text_length(EBdmvStructureFolders folder);
// "Legacy83", "LongFormat", "BdmvCompliant", "BDMV", "Unknown".
std::string output_type_to_str(EHdOutputType output_type);

// Extensions without the dot.
std::string bdmv_ext(EHdOutputType output_type);       // index and movie object
std::string playlist_ext(EHdOutputType output_type);
std::string clip_info_ext(EHdOutputType output_type);
std::string stream_ext(EHdOutputType output_type);
std::string ssif_ext(EHdOutputType output_type);
// The extension of a file kind; result is left unchanged for sftUnknown.
void file_ext_of_kind(EHdOutputType output_type, EHdStructureFileType file_kind, std::string& result);

// --- value texts of stream attributes ---------------------------------------------
// Unknown codes give "Unknown ...: %x !" with the code in hexadecimal.

std::string video_format_to_str(uint8_t code);
std::string frame_rate_to_str(uint8_t code);
std::string aspect_ratio_to_str(uint8_t code);
std::string audio_presentation_type_to_str(uint8_t code);
std::string sampling_frequency_to_str(uint8_t code);

// --- stream tags and coding types -------------------------------------------------

// tsstUnknown and any value beyond it give 0xF7.
uint8_t stream_coding_type_of_tag(ETsStreamTag tag);
// Any code not in the table gives tsstUnknown.
ETsStreamTag stream_tag_of_coding_type(uint8_t code);
// The coding type as two upper-case hexadecimal digits.
std::string stream_coding_type_to_hex(ETsStreamTag tag);
// "H.264" / "H.264" ...; tags without a text give "Unknown stream coding type: XX !".
std::string stream_coding_short_name(ETsStreamTag tag);
std::string stream_coding_long_name(ETsStreamTag tag);
// The media type of the tag as FFmpeg numbers it: 0 video, 1 audio, 2 data
// (interactive graphics), 3 subtitle (presentation graphics, text); -1 otherwise.
int stream_kind_of_type(ETsStreamTag tag);

// --- playlist kinds and sizes -----------------------------------------------------

// The member's own name ("v2pkMainFeature"); v2pkError and beyond give "v2pkError".
std::string playlist_kind_to_str(EV2PlaylistKind kind);
// The names of the members in ascending order, joined by ", ".
std::string playlist_kinds_to_str(EV2PlaylistKindSet kinds);
// The constant text of a check state: "HDCS_YES", "HDCS_NO", "HDCS_CHILDS",
// "HDCS_UNKNOWN" (source URIs carry it as the stream override).
std::string check_state_to_str(EHDCheckState state);
// "0 bytes", else the size in GB, MB, KB or bytes with at most two decimals,
// without trailing zeros, with the decimal separator of the process's format
// settings ("1.5 KB").
std::string file_size_to_str(int64_t size);

// --- audio quality ----------------------------------------------------------------

// Ranks of an audio track (higher is better), compared codec first, then
// sampling frequency, then channels.
struct rAudioQuality {
  uint8_t codec = 0;
  uint8_t samplingFrequency = 0;
  uint8_t Channels = 0;

  // The codes as stored in stream attributes.
  void Init(ETsStreamTag codec_tag, uint8_t sampling_frequency, uint8_t presentation_type);
  void Copy(const rAudioQuality& source) { *this = source; }
  friend auto operator<=>(const rAudioQuality&, const rAudioQuality&) = default;
};

// --- message bags -----------------------------------------------------------------

// {5D4543AB-36CD-4C4C-AB4A-41D55EC624A0}
inline constexpr TGUID IID_IHDMessageBag{0x5D4543AB, 0x36CD, 0x4C4C, {0xAB, 0x4A, 0x41, 0xD5, 0x5E, 0xC6, 0x24, 0xA0}};

// A progress event of a BD load, save or analysis, posted to the current
// progress instance under kProgressMessageBagId ("IHDMessageBag").
class IHDMessageBag : public IInterface {
 public:
  virtual EHDMessageType kind() const = 0;
  virtual void set_kind(EHDMessageType value) = 0;
  virtual std::string name() const = 0;
  virtual void set_name(const std::string& value) = 0;
  virtual EHdError state() const = 0;
  virtual void set_state(EHdError value) = 0;
  virtual int32_t value_int() const = 0;
  virtual void set_value_int(int32_t value) = 0;
  virtual int64_t value_int64() const = 0;
  virtual void set_value_int64(int64_t value) = 0;
  // Elapsed stopwatch ticks of the operation; 0 when not measured.
  virtual double tic() const = 0;
  virtual void set_tic(double value) = 0;
};
using IHDMessageBagPtr = std::shared_ptr<IHDMessageBag>;

class THDMessageBag final : public IHDMessageBag {
 public:
  THDMessageBag(EHDMessageType a_kind, std::string a_name, EHdError a_state, int32_t a_val_int,
                int64_t a_val_int64, double a_tic)
      : Fkind(a_kind), Fname(std::move(a_name)), Fstate(a_state), Fvalue_int(a_val_int),
        Fvalue_int64(a_val_int64), Ftic(a_tic) {}

  EHDMessageType kind() const override { return Fkind; }
  void set_kind(EHDMessageType value) override { Fkind = value; }
  std::string name() const override { return Fname; }
  void set_name(const std::string& value) override { Fname = value; }
  EHdError state() const override { return Fstate; }
  void set_state(EHdError value) override { Fstate = value; }
  int32_t value_int() const override { return Fvalue_int; }
  void set_value_int(int32_t value) override { Fvalue_int = value; }
  int64_t value_int64() const override { return Fvalue_int64; }
  void set_value_int64(int64_t value) override { Fvalue_int64 = value; }
  double tic() const override { return Ftic; }
  void set_tic(double value) override { Ftic = value; }

 private:
  EHDMessageType Fkind;
  std::string Fname;
  EHdError Fstate;
  int32_t Fvalue_int;
  int64_t Fvalue_int64;
  double Ftic;
};

IHDMessageBagPtr new_hd_message_bag(EHDMessageType a_kind, const std::string& a_name, EHdError a_state,
                                    int32_t a_val_int, int64_t a_val_int64, double a_tic);

}  // namespace qel
