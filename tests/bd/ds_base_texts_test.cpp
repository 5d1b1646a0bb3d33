#include "bd/ds_base_texts.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/core_interfaces.h"

namespace qel {
namespace {

using enum EV2PlaylistKind;
using enum EV2DiscriminatorTypeResult;

TEST(BdStatusTexts, LoadResults) {
  EXPECT_EQ(structure_load_result_text(EHdError::hdOK), "OK");
  EXPECT_EQ(structure_load_result_text(EHdError::hdIndexFileError), "Error in index file. Code (7)");
  EXPECT_EQ(structure_load_result_text(EHdError::hdPlaylistChapterError), "Error in MPLS file. Code (14)");
  EXPECT_EQ(structure_load_result_text(EHdError::hdDiscriminatorError), "Discriminator error (40)");
  EXPECT_EQ(structure_load_result_text(EHdError::hdDiscrReadError),
            "Read error, please check your media integrity. Code (41)");
  EXPECT_EQ(structure_load_result_text(EHdError::hdM2TSPidNotInPAT), "PID no in PMT");
  EXPECT_EQ(structure_load_result_text(EHdError::hdUnknownError), "unknown error");
  EXPECT_EQ(structure_load_result_text(EHdError::hdMaxErrorValue), "unknown error");

  EXPECT_EQ(file_check_result_text(EHdFileCheckResult::fcrOkBackup), "Using backup file");
  EXPECT_EQ(file_check_result_text(EHdFileCheckResult::fcrMissingSsif), "Missing or corrupted linked ssif file");
  EXPECT_EQ(file_check_result_text(EHdFileCheckResult::fcrEmpty), "Empty");
}

TEST(BdStatusTexts, PlaylistKinds) {
  struct Row {
    EV2PlaylistKindSet kinds;
    bool no_number;
    int number, sub_number;
    const char* text;
  } rows[] = {
      {{v2pkMainFeature, v2pkVersion, v2pkDefault}, false, 1, 2, "Main feature default version 2"},
      {{v2pkMainFeature, v2pkDefault}, false, 1, 2, "Main feature"},  // default needs a version or an angle
      {{v2pkEpisode}, false, 3, 0, "Episode 3"},
      {{v2pkEpisode}, true, 3, -1, "Episode"},
      {{v2pkMainFeature, v2pkAvchdClip}, false, 4, 0, "Title 4"},
      {{v2pkBonus, v2pkTrashToShort, v2pkTrashCopy}, false, 1, 0, "Bonus 1 [too short][copy]"},
      {{v2pkBonus}, true, 5, -1, "Bonus 5"},
      {{v2pkMultiAngles, v2pkMainFeature, v2pkAngle}, false, 1, 3, "Angles of main feature angle 3"},
      {{v2pkMultiParts, v2pkMainFeature, v2pkPart}, true, 1, 3, "Parts of main feature part"},
      {{v2pkMainFeature, v2pkExtended, v2pk3D, v2pkCommentedVersion}, false, 1, 0,
       "Main feature extended 3D (commented version)"},
      {{v2pkMatroska}, false, 1, 0, "Matroska"},
      {{v2pkTitleSet, v2pkMatroska}, false, 2, 0, "Titleset 2 matroska"},
      {{v2pkError, v2pkUK}, false, 1, 0, "Unknown"},
      {{v2pkSlideShow, v2pkTrashSlideshow, v2pkNoNumber}, true, 1, 0, "Slideshow [slideshow]"},
      {{v2pkTrashEmpty}, false, 1, 0, " [empty]"},
      {{}, false, 1, 0, ""},
  };
  for (const Row& r : rows) EXPECT_EQ(playlist_kind_set_text(r.kinds, r.no_number, r.number, r.sub_number), r.text);
}

TEST(BdStatusTexts, DiscAnalysisFlags) {
  struct Row {
    EV2DiscriminatorTypeResultSet flags;
    const char* text;
  } rows[] = {
      {{v2dtrMainTitle, v2dtrMultiAngle, v2dtrBonus}, "Main title with multiple angles and bonuses"},
      {{v2dtrSeries, v2dtrMultiAngle, v2dtrMultiVerion, v2dtrParts},
       "Series episodes with parts with multiple versions and angles"},
      {{v2dtrAvchd, v2dtrMultiVerion}, "AVCHD structure with multiple versions"},
      {{v2dtrBonus}, "Bonuses"},
      {{v2dtrError, v2dtrUK}, "Unknown media / Media not yet analysed"},
      {{v2dtrDiscError}, ""},
      {{v2dtrFilter}, "Filtering result"},
  };
  for (const Row& r : rows) EXPECT_EQ(disc_analysis_flags_text(r.flags), r.text);
}

// A translator that knows a few words: every visible word goes through it, the
// numbers and the bracketed tags do not.
class TWordTranslator : public Tbypass_translator {
 public:
  bool have_translation(std::string& src) override {
    static const std::map<std::string, std::string> words = {
        {"Bonus", "Bonus-DE"}, {" default", " standard"}, {" version", " Fassung"}, {"Main feature", "Hauptfilm"},
        {"Empty", "Leer"},     {"Main title", "Haupttitel"}, {" and bonuses", " und Extras"}};
    const auto it = words.find(src);
    if (it == words.end()) return false;
    src = it->second;
    return true;
  }
  bool have_formated_translation(std::string& src, TFormatArgs params) override {
    if (src == "Error in index file. Code (%d)") src = "Fehler in der Indexdatei (%d)";
    return Tbypass_translator::have_formated_translation(src, params);
  }
};

TEST(BdStatusTexts, WordsGoThroughTheTranslator) {
  install_translator(std::make_shared<TWordTranslator>());
  EXPECT_EQ(structure_load_result_text(EHdError::hdIndexBlkIndexError), "Fehler in der Indexdatei (8)");
  EXPECT_EQ(file_check_result_text(EHdFileCheckResult::fcrEmpty), "Leer");
  EXPECT_EQ(playlist_kind_set_text({v2pkMainFeature, v2pkVersion, v2pkDefault}, false, 1, 2),
            "Hauptfilm standard Fassung 2");
  EXPECT_EQ(playlist_kind_set_text({v2pkBonus, v2pkTrashMerged}, false, 7, 0), "Bonus-DE 7 [merged]");
  EXPECT_EQ(disc_analysis_flags_text({v2dtrMainTitle, v2dtrBonus}), "Haupttitel und Extras");
  install_translator(new_bypass_translator());
}

}  // namespace
}  // namespace qel
