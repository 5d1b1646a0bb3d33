#include "bd/ds_base.h"

#include <gtest/gtest.h>

#include <string>

#include "core/progress_base.h"
#include "core/rtl_format.h"

namespace qel {
namespace {

using enum ETsStreamTag;

// Every tag with its coding type, texts and media kind, as the BD stream
// attributes store and the dumps show them.
TEST(BdStreamTags, CodingTypesTextsAndKinds) {
  struct Row {
    ETsStreamTag tag;
    uint8_t code;
    const char* short_name;
    const char* long_name;
    int kind;
  } rows[] = {
      {tsstVideoMpeg1, 0x01, "MP1V", "MPEG1 video stream", 0},
      {tsstVideoMpeg2, 0x02, "MP2V", "MPEG2 video stream", 0},
      {tsstVideoMpeg4, 0x10, "MP4", "MPEG4", 0},
      {tsstVideoH264, 0x1B, "H.264", "H.264", 0},
      {tsstVideoHevc, 0x24, "HEVC", "HEVC", 0},
      {tsstVideoDirac, 0xD1, "DIRAC", "DIRAC", 0},
      {tsstVideoVc1, 0xEA, "VC1", "VC1", 0},
      {tsstAudioMpeg1, 0x03, "MP1A", "MPEG1 audio stream", 1},
      {tsstAudioMpeg2, 0x04, "MP2A", "MPEG2 audio stream", 1},
      {tsstAudioPcmBluray, 0x80, "LPCM", "LPCM", 1},
      {tsstAudioAc3, 0x81, "AC3", "AC-3", 1},
      {tsstAudioDts, 0x82, "DTS", "DTS", 1},
      {tsstAudioAc3TrueHd, 0x83, "AC3HD", "AC-3 True HD", 1},
      {tsstAudioAc3Plus, 0x84, "AC3+", "AC-3 plus", 1},
      {tsstAudioDtsHd, 0x85, "DTSHD", "DTS HD", 1},
      {tsstAudioDtsHdMasterAudio, 0x86, "DTSHDMA", "DTS HD master audio", 1},
      {tsstAudioEac3, 0x87, "EAC3", "EAC-3", 1},
      {tsstAudioDts2, 0x8A, "DTS", "DTS", 1},
      {tsstAudioSecondaryEac3, 0xA1, "SecEAC-3", "Secondary EAC-3", 1},
      {tsstAudioSecondaryDtsHd, 0xA2, "SecDTSHD", "Secondary DTS HD", 1},
      {tsstImagePgs, 0x90, "PG", "Presentation graphic stream", 3},
      {tsstImageTextSubtitle, 0x92, "TXTSub", "Text Subtitle stream", 3},
      {tsstImageIgs, 0x91, "IG", "Interactive graphic stream", 2},
      {tsstPrivateSection, 0x05, "Unknown stream coding type: 05 !", "Unknown stream coding type: 05 !", -1},
      {tsstPrivateData, 0x06, "Unknown stream coding type: 06 !", "Unknown stream coding type: 06 !", -1},
      {tsstUnknown, 0xF7, "Unknown stream coding type: F7 !", "Unknown stream coding type: F7 !", -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.long_name);
    EXPECT_EQ(stream_coding_type_of_tag(r.tag), r.code);
    EXPECT_EQ(stream_tag_of_coding_type(r.code), r.tag);
    EXPECT_EQ(stream_coding_short_name(r.tag), r.short_name);
    EXPECT_EQ(stream_coding_long_name(r.tag), r.long_name);
    EXPECT_EQ(stream_kind_of_type(r.tag), r.kind);
    EXPECT_EQ(stream_coding_type_to_hex(r.tag), IntToHex(r.code, 2));
  }
  // MVC video (0x20) and every other code the table lacks is unknown.
  EXPECT_EQ(stream_tag_of_coding_type(0x20), tsstUnknown);
  EXPECT_EQ(stream_tag_of_coding_type(0x00), tsstUnknown);
  EXPECT_EQ(stream_coding_type_of_tag(static_cast<ETsStreamTag>(40)), 0xF7);
}

TEST(BdNames, FoldersStylesAndExtensions) {
  using enum EBdmvStructureFolders;
  EXPECT_EQ(bdmv_folder_to_str(bsfBckClipinf), "/BDMV/BACKUP/CLIPINF");
  EXPECT_EQ(bdmv_folder_to_str(bsfAvchdDtn), "/AVCHDTN");
  EXPECT_EQ(bdmv_folder_to_str(bsfDl), "/BDMV/META/DL");
  EXPECT_EQ(bdmv_folder_to_str(bsfRoot), "");
  EXPECT_EQ(bdmv_folder_to_str(bsfNone), "");
  EXPECT_EQ(bdmv_folder_text_length(bsfCertificateBackup), 19);

  using enum EHdOutputType;
  EXPECT_EQ(output_type_to_str(otBDMVCompliant), "BdmvCompliant");
  EXPECT_EQ(output_type_to_str(otUnknown), "Unknown");

  using enum EHdStructureFileType;
  struct Row {
    EHdStructureFileType kind;
    const char* legacy;
    const char* long_form;
    const char* unknown;
  } rows[] = {
      {sftIndex, "BDM", "bdmv", ""},        {sftBckMovieObject, "BDM", "bdmv", ""}, {sftPlaylist, "MPL", "mpls", ""},
      {sftBckClipInf, "CPI", "clpi", "clpi"}, {sftTransportStream, "MTS", "m2ts", ""}, {sftSsif, "", "ssif", ""},
  };
  for (const Row& r : rows) {
    std::string ext = "x";
    file_ext_of_kind(otLegacy83, r.kind, ext);
    EXPECT_EQ(ext, r.legacy);
    for (EHdOutputType style : {otLongFormat, otBDMVCompliant, otBDMV}) {
      file_ext_of_kind(style, r.kind, ext);
      EXPECT_EQ(ext, r.long_form);
    }
    file_ext_of_kind(otUnknown, r.kind, ext);
    EXPECT_EQ(ext, r.unknown);
  }
  std::string untouched = "kept";
  file_ext_of_kind(otBDMV, sftUnknown, untouched);
  EXPECT_EQ(untouched, "kept");
}

TEST(BdNames, AttributeValueTexts) {
  EXPECT_EQ(video_format_to_str(6), "1080p");
  EXPECT_EQ(video_format_to_str(8), "2160p");
  EXPECT_EQ(video_format_to_str(0x0B), "Unknown video format: B !");
  EXPECT_EQ(frame_rate_to_str(4), "30000/1001 (29.97)");
  EXPECT_EQ(frame_rate_to_str(5), "Unknown video frame rate: 5 !");
  EXPECT_EQ(aspect_ratio_to_str(3), "16:9 (1.77)");
  EXPECT_EQ(aspect_ratio_to_str(1), "Unknown video aspect ration: 1 !");
  EXPECT_EQ(audio_presentation_type_to_str(8), "Multi");
  EXPECT_EQ(audio_presentation_type_to_str(15), "Unknown audio presentation type: F !");
  EXPECT_EQ(sampling_frequency_to_str(14), "Variable 48-96 kHz");
  EXPECT_EQ(sampling_frequency_to_str(2), "Unknown audio sampling frequency: 2 !");
}

TEST(BdNames, PlaylistKinds) {
  using enum EV2PlaylistKind;
  EXPECT_EQ(playlist_kind_to_str(v2pkMainFeature), "v2pkMainFeature");
  EXPECT_EQ(playlist_kind_to_str(v2pkTrashTaglessSub), "v2pkTrashTaglessSub");
  EXPECT_EQ(playlist_kind_to_str(v2pkError), "v2pkError");
  EXPECT_EQ(playlist_kind_to_str(static_cast<EV2PlaylistKind>(50)), "v2pkError");
  EXPECT_EQ(playlist_kinds_to_str({v2pk3D, v2pkMainFeature}), "v2pkMainFeature, v2pk3D");
  EXPECT_EQ(playlist_kinds_to_str({}), "");
  EXPECT_EQ(playlist_kinds_to_str({v2pkError, v2pkUK}), "v2pkUK, v2pkError");
}

// The size texts use the decimal separator of the process's format settings.
class BdFileSize : public ::testing::Test {
 protected:
  void TearDown() override { set_default_format_settings(original_); }
  const TFormatSettings original_ = *default_format_settings();
};

TEST_F(BdFileSize, UnitsDecimalsAndSeparator) {
  set_default_format_settings(TFormatSettings::Invariant());
  struct Row {
    int64_t size;
    const char* text;
  } rows[] = {
      {0, "0 bytes"},
      {1, "1 bytes"},
      {1024, "1024 bytes"},
      {1025, "1 KB"},
      {1536, "1.5 KB"},
      {1048576, "1024 KB"},
      {1048577 + 10 * 1048576, "11 MB"},
      {int64_t{3} * 1073741824 + 1073741824 / 4, "3.25 GB"},
      {int64_t{1073741824} * 1000 + 1073741824 / 3, "1000.33 GB"},
      {-5, "-5 bytes"},
  };
  for (const Row& r : rows) EXPECT_EQ(file_size_to_str(r.size), r.text) << r.size;

  TFormatSettings comma = TFormatSettings::Invariant();
  comma.DecimalSeparator = ",";
  comma.ThousandSeparator = ".";
  set_default_format_settings(comma);
  EXPECT_EQ(file_size_to_str(1536), "1,5 KB");
  EXPECT_EQ(file_size_to_str(int64_t{1073741824} * 1000 + 1073741824 / 3), "1000,33 GB");
  EXPECT_EQ(file_size_to_str(2048), "2 KB");
}

TEST(BdAudioQuality, RanksAndOrder) {
  rAudioQuality q;
  q.Init(tsstAudioAc3TrueHd, 1, 6);
  EXPECT_EQ(q.codec, 11);
  EXPECT_EQ(q.samplingFrequency, 1);
  EXPECT_EQ(q.Channels, 4);
  q.Init(tsstAudioDts2, 12, 12);
  EXPECT_EQ(q.codec, 8);
  EXPECT_EQ(q.samplingFrequency, 3);
  EXPECT_EQ(q.Channels, 3);
  q.Init(tsstAudioMpeg1, 2, 2);
  EXPECT_EQ(q.codec, 0);
  EXPECT_EQ(q.samplingFrequency, 0);
  EXPECT_EQ(q.Channels, 0);
  q.Init(tsstVideoMpeg1, 5, 3);
  EXPECT_EQ(q.codec, 2);
  EXPECT_EQ(q.samplingFrequency, 5);
  EXPECT_EQ(q.Channels, 2);

  const rAudioQuality a{11, 1, 4}, b{11, 4, 2}, best{12, 0, 0};
  EXPECT_TRUE(b > a);
  EXPECT_TRUE(best > a && best > b);
  EXPECT_TRUE(a <= b);
  EXPECT_FALSE(a >= b);
  EXPECT_TRUE(a != b);
  rAudioQuality copy;
  copy.Copy(b);
  EXPECT_TRUE(copy == b);
}

TEST(BdMessageBag, PostedToTheCurrentProgressAndReadBack) {
  IProgressInstancePtr progress = new_progress("Loading disc...", {}, 0);
  IProgressInstancePtr current;
  ASSERT_TRUE(get_current_progress(current));

  IHDMessageBagPtr bag = new_hd_message_bag(EHDMessageType::hdMsgClipInfSaved, "00001.clpi",
                                            EHdError::hdOK, 3, int64_t{1} << 40, 12.5);
  EXPECT_TRUE(current->post_message(kProgressMessageBagId, bag));

  IHDMessageBagPtr received;
  ASSERT_TRUE(progress->have_message(kProgressMessageBagId, received, true));
  EXPECT_EQ(received->kind(), EHDMessageType::hdMsgClipInfSaved);
  EXPECT_EQ(received->name(), "00001.clpi");
  EXPECT_EQ(received->state(), EHdError::hdOK);
  EXPECT_EQ(received->value_int(), 3);
  EXPECT_EQ(received->value_int64(), int64_t{1} << 40);
  EXPECT_DOUBLE_EQ(received->tic(), 12.5);
  received->set_state(EHdError::hdUserAbort);
  received->set_name("x");
  EXPECT_EQ(bag->state(), EHdError::hdUserAbort) << "one bag, shared by its references";
  EXPECT_EQ(bag->name(), "x");
  progress->terminate_progress();
}

}  // namespace
}  // namespace qel
