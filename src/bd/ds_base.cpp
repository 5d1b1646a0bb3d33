#include "bd/ds_base.h"

#include <array>
#include <string_view>

#include "core/rtl_format.h"

namespace qel {

namespace {

template <class E>
constexpr size_t ord(E value) {
  return static_cast<size_t>(value);
}

constexpr std::array<std::string_view, ord(EBdmvStructureFolders::bsfRoot) + 1> kFolderTexts = {
    "/AVCHDTN",       "/CERTIFICATE/BACKUP", "/CERTIFICATE",    "/BDMV/BACKUP/BDJO",
    "/BDMV/BACKUP/CLIPINF", "/BDMV/BACKUP/JAR", "/BDMV/BACKUP/PLAYLIST", "/BDMV/BACKUP",
    "/BDMV/AUXDATA",  "/BDMV/BDJO",          "/BDMV/CLIPINF",   "/BDMV/JAR",
    "/BDMV/META",     "/BDMV/META/DL",       "/BDMV/PLAYLIST",  "/BDMV/STREAM",
    "/BDMV",          ""};

constexpr std::array<std::string_view, 5> kOutputTypeTexts = {"Legacy83", "LongFormat", "BdmvCompliant", "BDMV",
                                                               "Unknown"};

// One row per tag: coding type, short and long text (empty: no text).
struct TTagRow {
  uint8_t code;
  std::string_view short_name;
  std::string_view long_name;
};
constexpr std::array<TTagRow, ord(ETsStreamTag::tsstUnknown) + 1> kTags = {{
    {0x01, "MP1V", "MPEG1 video stream"},
    {0x02, "MP2V", "MPEG2 video stream"},
    {0x10, "MP4", "MPEG4"},
    {0x1B, "H.264", "H.264"},
    {0x24, "HEVC", "HEVC"},
    {0xD1, "DIRAC", "DIRAC"},
    {0xEA, "VC1", "VC1"},
    {0x03, "MP1A", "MPEG1 audio stream"},
    {0x04, "MP2A", "MPEG2 audio stream"},
    {0x80, "LPCM", "LPCM"},
    {0x81, "AC3", "AC-3"},
    {0x82, "DTS", "DTS"},
    {0x83, "AC3HD", "AC-3 True HD"},
    {0x84, "AC3+", "AC-3 plus"},
    {0x85, "DTSHD", "DTS HD"},
    {0x86, "DTSHDMA", "DTS HD master audio"},
    {0x87, "EAC3", "EAC-3"},
    {0x8A, "DTS", "DTS"},
    {0xA1, "SecEAC-3", "Secondary EAC-3"},
    {0xA2, "SecDTSHD", "Secondary DTS HD"},
    {0x90, "PG", "Presentation graphic stream"},
    {0x92, "TXTSub", "Text Subtitle stream"},
    {0x91, "IG", "Interactive graphic stream"},
    {0x05, "", ""},
    {0x06, "", ""},
    {0xF7, "", ""},
}};

constexpr std::array<std::string_view, ord(EV2PlaylistKind::v2pkError) + 1> kPlaylistKindNames = {
    "v2pkUK",
    "v2pkMultiVersions",
    "v2pkMultiAngles",
    "v2pkMultiParts",
    "v2pkMainFeature",
    "v2pkEpisode",
    "v2pkAvchdClip",
    "v2pkSlideShow",
    "v2pkDefault",
    "v2pkExtended",
    "v2pk3D",
    "v2pkAngle",
    "v2pkVersion",
    "v2pkPart",
    "v2pkBonus",
    "v2pkExtracted",
    "v2pkCommentedVersion",
    "v2pkMatroska",
    "v2pkTrashNoAV",
    "v2pkTrashToShort",
    "v2pkTrashIncludedElsewhere",
    "v2pkTrashPartsBetter",
    "v2pkTrashPartsWorse",
    "v2pkTrashCopy",
    "v2pkTrashMerged",
    "v2pkTrashMenu",
    "v2pkTrashSlideshow",
    "v2pkTrashDiscontinu",
    "v2pkTrashTrim",
    "v2pkTrashWrongDuration",
    "v2pkTrashStreamError",
    "v2pkTrashTaglessSub",
    "v2pkTrashEmpty",
    "v2pkTitleSet",
    "v2pkNoNumber",
    "v2pkError",
};

struct TCodeText {
  uint8_t code;
  std::string_view text;
};

template <size_t N>
std::string code_text(const std::array<TCodeText, N>& table, uint8_t code, std::string_view unknown) {
  for (const TCodeText& row : table)
    if (row.code == code) return std::string(row.text);
  return Format(unknown, {static_cast<int>(code)});
}

constexpr std::array<TCodeText, 8> kVideoFormats = {
    {{1, "480i"}, {2, "576i"}, {3, "480p"}, {4, "1080i"}, {5, "720p"}, {6, "1080p"}, {7, "576p"}, {8, "2160p"}}};
constexpr std::array<TCodeText, 6> kFrameRates = {
    {{1, "24000/1001 (23.98)"}, {2, "24"}, {3, "25"}, {4, "30000/1001 (29.97)"}, {6, "50"}, {7, "60000/1001 (59.94)"}}};
constexpr std::array<TCodeText, 2> kAspectRatios = {{{2, "4:3 (1.33)"}, {3, "16:9 (1.77)"}}};
constexpr std::array<TCodeText, 5> kPresentationTypes = {
    {{1, "Mono"}, {3, "Stereo"}, {6, "Multi"}, {8, "Multi"}, {12, "Combo"}}};
constexpr std::array<TCodeText, 5> kSamplingFrequencies = {
    {{1, "48 kHz"}, {4, "96 kHz"}, {5, "192 kHz"}, {12, "Variable 48-192 kHz"}, {14, "Variable 48-96 kHz"}}};

std::string coding_name(ETsStreamTag tag, bool long_name) {
  if (ord(tag) < kTags.size()) {
    const TTagRow& row = kTags[ord(tag)];
    const std::string_view text = long_name ? row.long_name : row.short_name;
    if (!text.empty()) return std::string(text);
  }
  return Format("Unknown stream coding type: %s !", {stream_coding_type_to_hex(tag)});
}

// A number with at most two decimals and no trailing zeros, as "#.##" shows it.
std::string two_decimals(double value, const TFormatSettings& settings) {
  std::string text = Format("%.2f", {value}, settings);
  const size_t separator = text.rfind(settings.DecimalSeparator);
  if (separator == std::string::npos || settings.DecimalSeparator.empty()) return text;
  size_t end = text.size();
  while (end > separator + settings.DecimalSeparator.size() && text[end - 1] == '0') --end;
  if (end == separator + settings.DecimalSeparator.size()) end = separator;
  text.resize(end);
  return text;
}

}  // namespace

std::string bdmv_folder_to_str(EBdmvStructureFolders folder) {
  return ord(folder) < kFolderTexts.size() ? std::string(kFolderTexts[ord(folder)]) : std::string();
}

int bdmv_folder_text_length(EBdmvStructureFolders folder) {
  return static_cast<int>(bdmv_folder_to_str(folder).size());
}

std::string output_type_to_str(EHdOutputType output_type) {
  return ord(output_type) < kOutputTypeTexts.size() ? std::string(kOutputTypeTexts[ord(output_type)])
                                                    : std::string();
}

namespace {

std::string ext_by_style(EHdOutputType output_type, std::string_view legacy, std::string_view long_form,
                         std::string_view unknown) {
  switch (output_type) {
    case EHdOutputType::otLegacy83:
      return std::string(legacy);
    case EHdOutputType::otLongFormat:
    case EHdOutputType::otBDMVCompliant:
    case EHdOutputType::otBDMV:
      return std::string(long_form);
    default:
      return std::string(unknown);
  }
}

}  // namespace

std::string bdmv_ext(EHdOutputType t) { return ext_by_style(t, "BDM", "bdmv", ""); }
std::string playlist_ext(EHdOutputType t) { return ext_by_style(t, "MPL", "mpls", ""); }
std::string clip_info_ext(EHdOutputType t) { return ext_by_style(t, "CPI", "clpi", "clpi"); }
std::string stream_ext(EHdOutputType t) { return ext_by_style(t, "MTS", "m2ts", ""); }
std::string ssif_ext(EHdOutputType t) { return ext_by_style(t, "", "ssif", ""); }

void file_ext_of_kind(EHdOutputType output_type, EHdStructureFileType file_kind, std::string& result) {
  using enum EHdStructureFileType;
  switch (file_kind) {
    case sftIndex:
    case sftMovieObject:
    case sftBckIndex:
    case sftBckMovieObject:
      result = bdmv_ext(output_type);
      break;
    case sftPlaylist:
    case sftBckPlaylist:
      result = playlist_ext(output_type);
      break;
    case sftClipInf:
    case sftBckClipInf:
      result = clip_info_ext(output_type);
      break;
    case sftTransportStream:
      result = stream_ext(output_type);
      break;
    case sftSsif:
      result = ssif_ext(output_type);
      break;
    default:
      break;
  }
}

std::string video_format_to_str(uint8_t code) { return code_text(kVideoFormats, code, "Unknown video format: %x !"); }

std::string frame_rate_to_str(uint8_t code) { return code_text(kFrameRates, code, "Unknown video frame rate: %x !"); }

std::string aspect_ratio_to_str(uint8_t code) {
  return code_text(kAspectRatios, code, "Unknown video aspect ration: %x !");
}

std::string audio_presentation_type_to_str(uint8_t code) {
  return code_text(kPresentationTypes, code, "Unknown audio presentation type: %x !");
}

std::string sampling_frequency_to_str(uint8_t code) {
  return code_text(kSamplingFrequencies, code, "Unknown audio sampling frequency: %x !");
}

uint8_t stream_coding_type_of_tag(ETsStreamTag tag) {
  return ord(tag) < kTags.size() ? kTags[ord(tag)].code : uint8_t{0xF7};
}

ETsStreamTag stream_tag_of_coding_type(uint8_t code) {
  for (size_t i = 0; i < ord(ETsStreamTag::tsstUnknown); ++i)
    if (kTags[i].code == code) return static_cast<ETsStreamTag>(i);
  return ETsStreamTag::tsstUnknown;
}

std::string stream_coding_type_to_hex(ETsStreamTag tag) { return IntToHex(stream_coding_type_of_tag(tag), 2); }

std::string stream_coding_short_name(ETsStreamTag tag) { return coding_name(tag, false); }

std::string stream_coding_long_name(ETsStreamTag tag) { return coding_name(tag, true); }

int stream_kind_of_type(ETsStreamTag tag) {
  using enum ETsStreamTag;
  if (tag <= tsstVideoVc1) return 0;
  if (tag <= tsstAudioSecondaryDtsHd) return 1;
  if (tag == tsstImageIgs) return 2;
  if (tag == tsstImagePgs || tag == tsstImageTextSubtitle) return 3;
  return -1;
}

std::string playlist_kind_to_str(EV2PlaylistKind kind) {
  return std::string(kPlaylistKindNames[std::min(ord(kind), ord(EV2PlaylistKind::v2pkError))]);
}

std::string playlist_kinds_to_str(EV2PlaylistKindSet kinds) {
  std::string out;
  for (size_t i = 0; i <= ord(EV2PlaylistKind::v2pkError); ++i) {
    if (!kinds.contains(static_cast<EV2PlaylistKind>(i))) continue;
    if (!out.empty()) out += ", ";
    out += kPlaylistKindNames[i];
  }
  return out;
}

std::string check_state_to_str(EHDCheckState state) {
  static constexpr std::array<std::string_view, 4> kTexts = {"HDCS_YES", "HDCS_NO", "HDCS_CHILDS", "HDCS_UNKNOWN"};
  return std::string(kTexts[std::min(ord(state), kTexts.size() - 1)]);
}

std::string file_size_to_str(int64_t size) {
  if (size == 0) return "0 bytes";
  const std::shared_ptr<const TFormatSettings> settings = default_format_settings();
  constexpr int64_t kGB = 1073741824, kMB = 1048576, kKB = 1024;
  if (size > kGB) return two_decimals(static_cast<double>(size) / kGB, *settings) + " GB";
  if (size > kMB) return two_decimals(static_cast<double>(size) / kMB, *settings) + " MB";
  if (size > kKB) return two_decimals(static_cast<double>(size) / kKB, *settings) + " KB";
  return two_decimals(static_cast<double>(size), *settings) + " bytes";
}

void rAudioQuality::Init(ETsStreamTag codec_tag, uint8_t sampling_frequency, uint8_t presentation_type) {
  using enum ETsStreamTag;
  switch (codec_tag) {
    case tsstAudioPcmBluray: codec = 13; break;
    case tsstAudioDtsHdMasterAudio: codec = 12; break;
    case tsstAudioAc3TrueHd: codec = 11; break;
    case tsstAudioDtsHd: codec = 10; break;
    case tsstAudioAc3Plus: codec = 9; break;
    case tsstAudioDts:
    case tsstAudioDts2: codec = 8; break;
    case tsstAudioEac3: codec = 7; break;
    case tsstAudioAc3: codec = 6; break;
    case tsstAudioSecondaryEac3: codec = 5; break;
    case tsstAudioSecondaryDtsHd: codec = 4; break;
    case tsstAudioMpeg2: codec = 3; break;
    // The tag of value 0 ranks 2; MPEG-1 audio (tag 7) is not ranked.
    case tsstVideoMpeg1: codec = 2; break;
    default: codec = 0; break;
  }
  switch (sampling_frequency) {
    case 1: samplingFrequency = 1; break;
    case 14: samplingFrequency = 2; break;
    case 12: samplingFrequency = 3; break;
    case 4: samplingFrequency = 4; break;
    case 5: samplingFrequency = 5; break;
    default: samplingFrequency = 0; break;
  }
  switch (presentation_type) {
    case 1: Channels = 1; break;
    case 3: Channels = 2; break;
    case 12: Channels = 3; break;
    case 6: Channels = 4; break;
    default: Channels = 0; break;
  }
}

IHDMessageBagPtr new_hd_message_bag(EHDMessageType a_kind, const std::string& a_name, EHdError a_state,
                                    int32_t a_val_int, int64_t a_val_int64, double a_tic) {
  return std::make_shared<THDMessageBag>(a_kind, a_name, a_state, a_val_int, a_val_int64, a_tic);
}

}  // namespace qel
