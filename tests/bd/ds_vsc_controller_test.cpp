// The BD structure controller: editing, queries, trim, copies and cancel, and
// discs generated from it (libbluray judges them: bd_info and its API).
#include <gtest/gtest.h>
#include <libbluray/bluray.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "bd/ds_model_bdmv_structure.h"
#include "bd/ds_vsc_controller.h"
#include "bd_clip_from_facts.h"
#include "bd_fixture.h"
#include "bd_test_files.h"
#include "core/progress_base.h"
#include "dvd/fileSystem_Udf.h"
#include "support/cached_fixture.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using enum EHdError;
using enum EHDCheckState;
using test::BdClipFacts;

struct BlurayCloser {
  void operator()(BLURAY* bd) const { bd_close(bd); }
};
using Bluray = std::unique_ptr<BLURAY, BlurayCloser>;

const std::string& clips_fixture() {
  static const std::string folder =
      test::cached_fixture("bd_controller_clips", std::string(QEL_BD_TEST_DIR) + "/make_bd_controller_clips.sh");
  return folder;
}

// Writes clip number (five digits) into root/BDMV: the stream cut to whole
// 6144-byte aligned units and its clip information. Returns the
// clip-information path.
std::string write_clip(const std::string& root, const std::string& fixture_clip, const std::string& number) {
  BdClipFacts facts = test::read_bd_clip_facts(clips_fixture() + "/" + fixture_clip);
  fs::create_directories(root + "/BDMV/STREAM");
  const std::string stream = root + "/BDMV/STREAM/" + number + ".m2ts";
  fs::copy_file(facts.m2ts, stream, fs::copy_options::overwrite_existing);
  facts.size_bytes -= facts.size_bytes % 6144;
  fs::resize_file(stream, static_cast<uintmax_t>(facts.size_bytes));
  THdClipInformationFile clip;
  test::fill_from_facts(facts, clip);
  clip.ClipInfFileName = number;
  const std::string path = root + "/BDMV/CLIPINF/" + number + ".clpi";
  EXPECT_EQ(clip.save(path), hdOK);
  return path;
}

std::unique_ptr<THdVsController> authoring_controller() {
  auto controller = std::make_unique<THdVsController>("Disc", 1, 0, "provider", 7, 8, "private", 0, 30, false);
  controller->MuxerMode = true;
  return controller;
}

// The playlists libbluray reports, in order, while the HDMV machine runs
// from first play (at most max_playlists, at most a few thousand reads).
std::vector<uint32_t> played_playlists(BLURAY* bd, size_t max_playlists) {
  std::vector<uint32_t> played;
  if (!bd_play(bd)) return played;
  unsigned char buffer[6144];
  BD_EVENT event;
  // Once the programs stop, reads give nothing for a while: the end.
  for (int i = 0, idle = 0; i < 5000 && idle < 50 && played.size() < max_playlists; ++i) {
    const int read = bd_read_ext(bd, buffer, sizeof buffer, &event);
    if (read < 0) break;
    idle = read == 0 && event.event == BD_EVENT_NONE ? idle + 1 : 0;
    while (event.event != BD_EVENT_NONE) {
      if (event.event == BD_EVENT_PLAYLIST) played.push_back(event.param);
      if (event.event == BD_EVENT_ERROR) return played;
      if (!bd_get_event(bd, &event)) break;
    }
  }
  return played;
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    pclose(pipe);
  }
  return out;
}

// --- editing and queries ---------------------------------------------------------------

TEST(VscController, ConstructionMakesTheFourMenus) {
  const auto authoring = authoring_controller();
  THdVsController analysis;
  for (const THdVsController* c : {authoring.get(), &analysis}) {
    ASSERT_EQ(c->Menus.Count(), 4);
    EXPECT_EQ(c->Menus.Items(0)->MenuName, "Main menu");
    EXPECT_EQ(c->Menus.Items(1)->MenuName, "Chapters menu");
    EXPECT_EQ(c->Menus.Items(3)->MenuName, "Extras");
    EXPECT_TRUE(c->IsAddIntro);
    EXPECT_FALSE(c->MuxerMode && c == &analysis);
    EXPECT_EQ(c->ToString(), "AVCHD main node");
  }
  EXPECT_EQ(authoring->MakerID, 7);
  EXPECT_EQ(authoring->TimeZone, 30);
  EXPECT_NE(authoring->RecordTimeAndDate, 0);
  EXPECT_EQ(analysis.RecordTimeAndDate, 0);
}

TEST(VscController, AddPlayItemChecksFilesAndExtension) {
  test::TempFolder folder;
  const std::string clpi = write_clip(folder.path(), "a", "00000");
  // A clip information without its stream, and a stream given as the clip.
  fs::copy_file(clpi, folder / "BDMV/CLIPINF/00009.clpi");
  THdVsController c;
  EXPECT_EQ(c.AddPlayItem(0, 0, folder / "BDMV/CLIPINF/00005.clpi", hdcsYes, 0, 0, 1, 0, 0), hdFileErrorNotFound);
  EXPECT_EQ(c.AddPlayItem(0, 0, folder / "BDMV/CLIPINF/00009.clpi", hdcsYes, 0, 0, 1, 0, 0), hdFileErrorNotFound);
  EXPECT_EQ(c.Playlists.Count(), 0);
  // A path in other letters finds the file; past the last playlist a
  // playlist with the defaults is appended.
  EXPECT_EQ(c.AddPlayItem(0, 0, folder / "bdmv/clipinf/00000.CLPI", hdcsYes, 0, 0, 1, 0, 0), hdOK);
  ASSERT_EQ(c.Playlists.Count(), 1);
  const TVscHdPlaylist& playlist = *c.Playlists.First();
  EXPECT_TRUE(playlist.isChapterForEachPlayItem);
  EXPECT_EQ(playlist.PlaybackType, 1);
  EXPECT_EQ(playlist.PlaylistMeta.PlayListCharacterSet, 144);
  EXPECT_EQ(playlist.PlaylistMeta.TimeZoneValue, 1);
  ASSERT_EQ(playlist.PlayItems.Count(), 1);
  ASSERT_EQ(playlist.PlayItems.First()->Chapters.Count(), 1);
  EXPECT_EQ(playlist.PlayItems.First()->Chapters.First()->MarkTimeStamp, playlist.PlayItems.First()->inTime);
  // A second item put first; a stream path is refused after its playlist is made.
  EXPECT_EQ(c.AddPlayItem(0, 0, clpi, hdcsYes, 0, 0, 1, 0, 0), hdOK);
  EXPECT_EQ(playlist.PlayItems.Count(), 2);
  EXPECT_EQ(c.AddPlayItem(1, 0, folder / "BDMV/STREAM/00000.m2ts", hdcsYes, 0, 0, 1, 0, 0), hdClipInfFileError);
  EXPECT_EQ(c.Playlists.Count(), 2);
  EXPECT_EQ(c.Playlists.Items(1)->PlayItems.Count(), 0);
  EXPECT_TRUE(c.IsEmptyPlaylist());
  EXPECT_FALSE(c.IsEmpty());

  TVscHdPlayItem* found = nullptr;
  EXPECT_TRUE(c.FindPlayItem("00000", found));
  EXPECT_EQ(found, playlist.PlayItems.First());
  EXPECT_FALSE(c.FindPlayItem("00001", found));
  EXPECT_EQ(c.NextPlaylistName(), "Playlist 3");
}

TEST(VscController, PlaylistsMoveAndAreFoundByKind) {
  THdVsController c;
  EXPECT_TRUE(c.IsEmpty());
  EXPECT_FALSE(c.IsEmptyPlaylist());
  c.AddDefaultPlayList("one");
  c.AddDefaultPlayList("two");
  EXPECT_EQ(c.AddPlayList(0, "first", hdcsYes, false, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 144, {}, 0, 0, 1), hdOK);
  EXPECT_EQ(c.Playlists.Items(0)->PlaylistName(), "first");
  EXPECT_EQ(c.Playlists.Items(1)->PlayListFileName(), "00001");
  EXPECT_EQ(c.Playlists.Items(1)->PlaylistName(), "one");
  c.AddPlayList(-1, "last", hdcsYes, false, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 144, {}, 0, 0, 1);
  EXPECT_EQ(c.Playlists.Last()->PlaylistName(), "last");
  c.Playlists.Items(1)->SetBuilderKind(EVsPlaylistKind::vpkBonus);
  EXPECT_EQ(c.GetPlaylistsByTypeCount(EVsPlaylistKind::vpkTitle), 3);
  EXPECT_EQ(c.GetPlaylistsByType(EVsPlaylistKind::vpkTitle, 1), c.Playlists.Items(2));
  EXPECT_EQ(c.GetPlaylistsByType(EVsPlaylistKind::vpkBonus, 1), nullptr);
}

TEST(VscController, TrimAndCopy) {
  test::TempFolder folder;
  const std::string clpi = write_clip(folder.path(), "a", "00000");
  THdVsController c;
  c.AddPlayItem(0, 0, clpi, hdcsYes, 0, 0, 1, 0, 0);
  c.AddPlayItem(1, 0, clpi, hdcsYes, 0, 0, 1, 0, 0);
  c.AddMenuAction(c.Playlists.Items(0)->GUIDText(), 1, -1, hdcsYes);
  c.AddMenuAction(c.Playlists.Items(1)->GUIDText(), 1, 0, hdcsYes);
  EXPECT_EQ(c.Menus.Items(1)->Actions.Items(0)->gotoGUIDText(), c.Playlists.Items(1)->GUIDText());
  c.AssignIntro(c.Playlists.Items(0)->GUIDText());
  c.AssignTopMenu(c.Playlists.Items(1)->GUIDText());
  c.LoopPlayBack = true;
  c.SequentialPlay = true;
  c.MakerPrivateArea = "area";

  THdVsController copy;
  c.AssignTo(copy);
  EXPECT_EQ(copy.Playlists.Count(), 2);
  EXPECT_EQ(copy.Playlists.Items(1)->GUIDText(), c.Playlists.Items(1)->GUIDText());
  EXPECT_EQ(copy.ClipFilesCollection.Count(), c.ClipFilesCollection.Count());
  // The copied play items name the copied clips (their file numbers).
  EXPECT_EQ(copy.Playlists.Items(1)->PlayItems.Items(0)->FileName(), "00000");
  EXPECT_TRUE(copy.Intro.isValid());
  EXPECT_TRUE(copy.LoopPlayBack);
  EXPECT_FALSE(copy.SequentialPlay) << "navigation options are not copied";
  EXPECT_EQ(copy.MakerPrivateArea, "area");
  EXPECT_TRUE(copy.IsSizeChanged);

  // Playlist 0 disabled: trimmed away with its action and the intro.
  copy.Playlists.Items(0)->SetEnabled(hdcsNo);
  EXPECT_EQ(copy.TrimProject(), hdOK);
  EXPECT_EQ(copy.Playlists.Count(), 1);
  EXPECT_EQ(copy.Menus.Items(1)->Actions.Count(), 1);
  EXPECT_FALSE(copy.Intro.isValid());
  EXPECT_TRUE(copy.TopMenu.isValid());
  copy.Playlists.Items(0)->SetEnabled(hdcsNo);
  EXPECT_EQ(copy.TrimProject(), hdPrjEmptyProjectError);
  EXPECT_FALSE(copy.TopMenu.isValid());
  EXPECT_EQ(copy.TopMenu.gotoGUIDText(), kNullGuidText);
}

// --- the plain disc -------------------------------------------------------------------

struct PlainDisc {
  test::TempFolder folder;
  std::unique_ptr<THdVsController> controller = authoring_controller();
  std::string root = folder / "disc";

  PlainDisc() {
    const std::string clip0 = write_clip(root, "a", "00000");
    const std::string clip1 = write_clip(root, "b", "00001");
    EXPECT_EQ(controller->AddPlayItem(0, 0, clip0, hdcsYes, 0, 0, 1, 0, 0), hdOK);
    EXPECT_EQ(controller->AddPlayItem(1, 0, clip1, hdcsYes, 0, 0, 1, 0, 0), hdOK);
    controller->OutputPath = root;
  }
  EHdError generate_and_save() {
    TBDMV set;
    controller->AssignTo(set);
    if (set.ErrorStatus != hdOK) return set.ErrorStatus;
    return set.Save(root);
  }
};

TEST(VscControllerDisc, PlainDiscPlaysItsTitlesInTurn) {
  for (bool loop : {false, true}) {
    SCOPED_TRACE(loop ? "loop" : "no loop");
    PlainDisc disc;
    disc.controller->LoopPlayBack = loop;
    ASSERT_EQ(disc.generate_and_save(), hdOK);

    const std::string info = run("bd_info '" + disc.root + "' 2>&1");
    EXPECT_NE(info.find("First Play supported: yes"), std::string::npos) << info;
    EXPECT_NE(info.find("Top menu supported  : yes"), std::string::npos) << info;
    EXPECT_NE(info.find("HDMV titles         : 2"), std::string::npos) << info;

    Bluray bd(bd_open(disc.root.c_str(), nullptr));
    ASSERT_NE(bd, nullptr);
    const BLURAY_DISC_INFO* disc_info = bd_get_disc_info(bd.get());
    ASSERT_NE(disc_info, nullptr);
    EXPECT_EQ(disc_info->num_hdmv_titles, 2u);
    EXPECT_EQ(disc_info->titles[1]->id_ref, 1u);
    EXPECT_EQ(disc_info->titles[2]->id_ref, 2u);
    EXPECT_EQ(disc_info->first_play->id_ref, 0u);
    const std::vector<uint32_t> expected = loop ? std::vector<uint32_t>{0, 1, 0} : std::vector<uint32_t>{0, 1};
    EXPECT_EQ(played_playlists(bd.get(), 3), expected);
  }
}

TEST(VscControllerDisc, PlainDiscTitlesOnlyWrittenPlaylists) {
  PlainDisc disc;
  disc.controller->Playlists.Items(0)->SetEnabled(hdcsNo);
  ASSERT_EQ(disc.generate_and_save(), hdOK);
  Bluray bd(bd_open(disc.root.c_str(), nullptr));
  ASSERT_NE(bd, nullptr);
  EXPECT_EQ(bd_get_disc_info(bd.get())->num_hdmv_titles, 1u);
  EXPECT_EQ(played_playlists(bd.get(), 2), std::vector<uint32_t>{1});

  PlainDisc none;
  none.controller->Playlists.Items(0)->SetEnabled(hdcsNo);
  none.controller->Playlists.Items(1)->SetEnabled(hdcsNo);
  EXPECT_EQ(none.generate_and_save(), hdPrjEmptyProjectError);
}

TEST(VscControllerDisc, CancelStopsTheGeneration) {
  PlainDisc disc;
  IProgressInstancePtr progress = new_progress("generation", {}, 0);
  progress->cancel_progress(true);
  TBDMV set;
  disc.controller->AssignTo(set);
  EXPECT_EQ(set.ErrorStatus, hdUserAbort);
  EXPECT_EQ(set.PlayLists.Count(), 0);
  // The size sum stops there too.
  EXPECT_EQ(disc.controller->Playlists.FileSize(), 0);
  disc.controller->SilentMode = true;
  TBDMV silent;
  disc.controller->AssignTo(silent);
  EXPECT_EQ(silent.ErrorStatus, hdOK);
  progress->terminate_progress();
}

TEST(VscControllerDisc, TwoGenerationsGiveTheSameSet) {
  PlainDisc disc;
  disc.controller->HasPlayAllCommand = true;
  TBDMV first, second;
  disc.controller->AssignTo(first);
  disc.controller->AssignTo(second);
  EXPECT_EQ(first.ErrorStatus, hdOK);
  EXPECT_EQ(second.ErrorStatus, hdOK);
  EXPECT_EQ(disc.controller->Playlists.Count(), 3);
  EXPECT_EQ(first.PlayLists.Count(), 3);
  EXPECT_EQ(second.PlayLists.Count(), 3);
  EXPECT_EQ(second.IndexBDMV.blkIndexes.MovieTitle.Count(), first.IndexBDMV.blkIndexes.MovieTitle.Count());
}

// The content-provider data fill the index's 32-byte field from its start,
// zeros after them, where libbluray reads them (bd_info prints the field
// right-aligned in 32 columns, hence the blanks before "provider").
TEST(VscControllerDisc, ContentProviderDataStartTheirField) {
  PlainDisc disc;
  ASSERT_EQ(disc.generate_and_save(), hdOK);
  const std::vector<uint8_t> index = test::read_file_bytes(disc.root + "/BDMV/index.bdmv");
  ASSERT_GE(index.size(), 78u);
  // Application info at 40: its length (34), two bytes of flags and formats, the field.
  EXPECT_EQ(std::vector<uint8_t>(index.begin() + 40, index.begin() + 44), (std::vector<uint8_t>{0, 0, 0, 34}));
  std::string field(index.begin() + 46, index.begin() + 78);
  EXPECT_EQ(field, std::string("provider") + std::string(24, '\0'));

  Bluray bd(bd_open(disc.root.c_str(), nullptr));
  ASSERT_NE(bd, nullptr);
  const BLURAY_DISC_INFO* info = bd_get_disc_info(bd.get());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->provider_data), 32), field);
  const std::string printed = run("bd_info '" + disc.root + "' 2>&1");
  EXPECT_NE(printed.find("provider data           : '" + std::string(24, ' ') + "provider'"), std::string::npos)
      << printed;
}

// --- generation from analysed sources -------------------------------------------------------

// A controller that plays the two playlists of a saved plain disc, as source
// analysis sees them: play items from the disc's clip-information files.
struct SourcesDisc {
  PlainDisc source;
  test::TempFolder out;
  THdVsController controller;

  SourcesDisc() {
    EXPECT_EQ(source.generate_and_save(), hdOK);
    for (int p = 0; p < 2; ++p) {
      const std::string clip = source.root + "/BDMV/CLIPINF/0000" + std::to_string(p) + ".clpi";
      EXPECT_EQ(controller.AddPlayItem(p, 0, clip, hdcsYes, 0, 0, 1, 0, 0), hdOK);
    }
    controller.OutputPath = out.path();
  }
  ~SourcesDisc() { THdVsController::SetDataFolder({}); }
  EHdError generate(const std::string& data_folder, TBDMV& set) {
    THdVsController::SetDataFolder(data_folder);
    controller.AssignTo(set);
    return set.ErrorStatus;
  }
};

TEST(VscControllerSources, BuiltInIntroPlaysFromTheDataFolder) {
  SourcesDisc disc;
  TBDMV set;
  ASSERT_EQ(disc.generate(QEL_DATA_FOLDER, set), hdOK);
  ASSERT_EQ(disc.controller.Playlists.Count(), 3);
  const TVscHdPlaylist& intro = *disc.controller.Playlists.Last();
  EXPECT_EQ(intro.PlaylistName(), "Intro");
  EXPECT_TRUE(intro.Hidden);
  ASSERT_TRUE(disc.controller.Intro.isValid());
  EXPECT_EQ(disc.controller.Intro.GotoItem(), &intro);
  ASSERT_EQ(set.PlayLists.Count(), 3);
  EXPECT_EQ(set.clipInf.Count(), 3);
  // The index extension names the intro's playlist as the first to play.
  const TblkTableOfPlayLists& table = set.IndexBDMV.IndexExtensionData.blkindexExtensionData.GetItem(0)->blkTableOfPlayLists;
  ASSERT_EQ(table.blkFirstPlayBackTitlePlayLists.PlayListsFileNames.Count(), 1);
  EXPECT_EQ(table.blkFirstPlayBackTitlePlayLists.PlayListsFileNames.Strings(0), "00002");
  ASSERT_EQ(set.Save(disc.out.path()), hdOK);

  // libbluray plays the intro clip: one second of video with its audio.
  Bluray bd(bd_open(disc.out.path().c_str(), nullptr));
  ASSERT_NE(bd, nullptr);
  ASSERT_EQ(bd_get_disc_info(bd.get())->num_hdmv_titles, 3u);
  BLURAY_TITLE_INFO* info = bd_get_playlist_info(bd.get(), 2, 0);
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->clip_count, 1u);
  EXPECT_NEAR(static_cast<double>(info->duration), 90000.0, 4000.0);
  EXPECT_EQ(info->clips[0].video_stream_count, 1);
  EXPECT_EQ(info->clips[0].audio_stream_count, 1);
  bd_free_title_info(info);
  EXPECT_EQ(played_playlists(bd.get(), 3), (std::vector<uint32_t>{0, 1, 2}));
}

TEST(VscControllerSources, MissingIntroIsACriticalFileError) {
  SourcesDisc disc;
  test::TempFolder data;
  TBDMV empty;
  EXPECT_EQ(disc.generate(data.path(), empty), hdFileErrorCriticalFileNotFound);
  EXPECT_EQ(empty.PlayLists.Count(), 0);
  // The clip information without its stream: no intro either, and the
  // controller keeps no empty intro playlist.
  fs::create_directories(data / "Data/BDMV/CLIPINF");
  fs::copy_file(std::string(QEL_DATA_FOLDER) + "/Data/BDMV/CLIPINF/99997.CPI", data / "Data/BDMV/CLIPINF/99997.CPI");
  TBDMV half;
  EXPECT_EQ(disc.generate(data.path(), half), hdFileErrorCriticalFileNotFound);
  EXPECT_EQ(half.PlayLists.Count(), 0);
  EXPECT_EQ(disc.controller.Playlists.Count(), 2);
  EXPECT_FALSE(disc.controller.Intro.isValid());
  // Without the intro asked for, the data folder is not needed.
  disc.controller.IsAddIntro = false;
  TBDMV plain;
  EXPECT_EQ(disc.generate(data.path(), plain), hdOK);
  EXPECT_EQ(plain.PlayLists.Count(), 2);
}

// --- the menu disc ------------------------------------------------------------------------

TEST(VscControllerDisc, MenuDiscMapsTitlesTopMenuAndFirstPlay) {
  PlainDisc disc;
  const std::string clip0 = disc.root + "/BDMV/CLIPINF/00000.clpi";
  ASSERT_EQ(disc.controller->AddPlayItem(2, 0, clip0, hdcsYes, 0, 0, 1, 0, 0), hdOK);
  ASSERT_EQ(disc.controller->AddPlayItem(3, 0, clip0, hdcsYes, 0, 0, 1, 0, 0), hdOK);
  disc.controller->Playlists.Items(3)->SetBuilderKind(EVsPlaylistKind::vpkTitleMenu);
  disc.controller->AssignTopMenu(disc.controller->Playlists.Items(3)->GUIDText());
  ASSERT_EQ(disc.generate_and_save(), hdOK);

  Bluray bd(bd_open(disc.root.c_str(), nullptr));
  ASSERT_NE(bd, nullptr);
  const BLURAY_DISC_INFO* info = bd_get_disc_info(bd.get());
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->num_hdmv_titles, 4u);
  for (uint32_t t = 1; t <= 3; ++t) EXPECT_EQ(info->titles[t]->id_ref, t - 1);
  EXPECT_EQ(info->titles[4]->id_ref, 3u);
  EXPECT_EQ(info->top_menu->id_ref, 3u);
  EXPECT_EQ(info->first_play->id_ref, 4u);
}

// --- structure sets and the controller ------------------------------------------------------

// A saved disc of three playlists (the third plays clip a then clip b),
// loaded as source analysis loads it.
struct AnalysedDisc {
  PlainDisc disc;
  std::unique_ptr<THdStructure> set;

  explicit AnalysedDisc(bool as_avchd = false) {
    const std::string clip0 = disc.root + "/BDMV/CLIPINF/00000.clpi";
    const std::string clip1 = disc.root + "/BDMV/CLIPINF/00001.clpi";
    EXPECT_EQ(disc.controller->AddPlayItem(2, 0, clip0, hdcsYes, 0, 0, 1, 0, 0), hdOK);
    EXPECT_EQ(disc.controller->AddPlayItem(2, 1, clip1, hdcsYes, 0, 0, 1, 0, 0), hdOK);
    if (as_avchd) {
      // An AVCHD set keeps the index's AVCHD extension.
      TAVCHD out;
      disc.controller->AssignTo(out);
      EXPECT_EQ(out.ErrorStatus, hdOK);
      EXPECT_EQ(out.Save(disc.root), hdOK);
    } else {
      EXPECT_EQ(disc.generate_and_save(), hdOK);
    }
    set = THdStructure::CreateSpecializedStructureHD(disc.root);
    EXPECT_NE(set, nullptr);
    if (set != nullptr) {
      EXPECT_EQ(set->Load(THdLoadMode::lmBruteForcePlaylist, EClipInfLoadMode::cilmSafe), hdOK);
    }
  }
};

TEST(VscStructureToController, PlaylistsDiscDataAndChapterActions) {
  AnalysedDisc bdmv;
  ASSERT_NE(bdmv.set, nullptr);
  ASSERT_NE(dynamic_cast<TBDMV*>(bdmv.set.get()), nullptr);
  dynamic_cast<TBDMV&>(*bdmv.set).FSrcType = EVscSourceType::pstBDMV;
  THdVsController analysed;
  dynamic_cast<TBDMV&>(*bdmv.set).AssignTo(analysed);
  EXPECT_EQ(analysed.ErrorStatus, hdOK);
  EXPECT_EQ(analysed.sourceMediaType, EVscSourceType::pstBDMV);
  ASSERT_EQ(analysed.Playlists.Count(), 3);
  EXPECT_EQ(analysed.Playlists.Items(2)->PlayItems.Count(), 2);
  const TVscHdMenu& chapters = *analysed.Menus.Items(1);
  ASSERT_EQ(chapters.Actions.Count(), 3);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(chapters.Actions.Items(p)->gotoGUIDText(), analysed.Playlists.Items(p)->GUIDText());
  // The index's 32 bytes as text: the data and the zeros that fill the field.
  EXPECT_EQ(analysed.ContentProviderUserData, std::string("provider") + std::string(24, '\0'));
  // A Blu-ray index has no AVCHD extension: the defaults.
  EXPECT_EQ(analysed.AVCHDName.rfind("VAE_", 0), 0u);
  EXPECT_EQ(analysed.AVCHDName.size(), 18u);
  EXPECT_EQ(analysed.AVCHDCharacterSet, 144);
  EXPECT_EQ(analysed.AVCHDWriteProtectFlag, 4);
  EXPECT_EQ(analysed.MakerPrivateArea, "Maker private area");
  EXPECT_EQ(analysed.TimeZone, 30);
  EXPECT_NE(analysed.RecordTimeAndDate, 0);

  // An AVCHD index: its extension's data; a name already set stays.
  AnalysedDisc avchd(true);
  ASSERT_NE(avchd.set, nullptr);
  THdVsController from_avchd;
  avchd.set->AssignTo(from_avchd);
  EXPECT_EQ(from_avchd.sourceMediaType, EVscSourceType::pstAVCHD);
  EXPECT_EQ(from_avchd.AVCHDName, "Disc");
  EXPECT_EQ(from_avchd.MakerID, 7);
  EXPECT_EQ(from_avchd.MakerModelCode, 8);
  EXPECT_EQ(from_avchd.TimeZone, 30);
  EXPECT_EQ(from_avchd.AVCHDCharacterSet, 1);
  EXPECT_EQ(std::string(from_avchd.MakerPrivateArea.c_str()), "private");
  EXPECT_NEAR(from_avchd.RecordTimeAndDate, avchd.disc.controller->RecordTimeAndDate, 1.0 / 86400 + 1e-9);
  THdVsController named;
  named.AVCHDName = "Mine";
  avchd.set->AssignTo(named);
  EXPECT_EQ(named.AVCHDName, "Mine");
}

TEST(VscStructureToController, AbortStopsAfterThePlaylistInHand) {
  AnalysedDisc bdmv;
  ASSERT_NE(bdmv.set, nullptr);
  bdmv.set->Abort();
  THdVsController analysed;
  bdmv.set->AssignTo(analysed);
  EXPECT_EQ(analysed.ErrorStatus, hdUserAbort);
  EXPECT_EQ(analysed.Playlists.Count(), 1);

  AnalysedDisc cancelled;
  IProgressInstancePtr progress = new_progress("analysis", {}, 0);
  progress->cancel_progress(true);
  THdVsController second;
  cancelled.set->AssignTo(second);
  EXPECT_EQ(second.ErrorStatus, hdUserAbort);
  EXPECT_EQ(second.Playlists.Count(), 1);
  progress->terminate_progress();
}

TEST(VscStructureForDemuxer, OnePlaylistOrOnePlayItemAlone) {
  AnalysedDisc source;
  ASSERT_NE(source.set, nullptr);
  THdVsController analysed;
  source.set->AssignTo(analysed);
  ASSERT_EQ(analysed.Playlists.Count(), 3);
  struct Case {
    const char* name;
    const THDProjectCollectionItem* item;
    int play_items;
    // What bd_list_titles -a says of the only title: the playlist's or the
    // play item's clips, chapters (one per play item and the end chapter the
    // source disc's plain navigation added) and streams (clip a has two audio
    // streams, clip b one).
    const char* listing;
  };
  const TVscHdPlaylist& third = *analysed.Playlists.Items(2);
  const std::vector<Case> cases = {
      {"playlist 1 of 3", analysed.Playlists.Items(1), 1,
       "index:   1 duration: 00:00:02 chapters:   2 angles:  1 clips:   1 (playlist: 00000.mpls) V:1 A:1"},
      {"playlist 2 of 3", &third, 2,
       "index:   1 duration: 00:00:04 chapters:   3 angles:  1 clips:   2 (playlist: 00000.mpls) V:1 A:2"},
      {"play item 1 of playlist 2", third.PlayItems.Items(1), 1,
       "index:   1 duration: 00:00:02 chapters:   2 angles:  1 clips:   1 (playlist: 00000.mpls) V:1 A:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TAVCHD> set = THdStructure::CreateHdStructForDemuxer(*c.item, true, hdcsUnknown);
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(set->IsFreeStructureOnDemuxerClose);
    EXPECT_EQ(set->DemuxName, source.disc.root + "/BDMV/index.bdmv");
    ASSERT_EQ(set->PlayLists.Count(), 1);
    EXPECT_EQ(set->PlayLists.GetItem(0)->blkPlayList.PlayItems.Count(), c.play_items);
    EXPECT_EQ(set->IndexBDMV.blkIndexes.MovieTitle.Count(), 1);
    test::TempFolder out;
    ASSERT_EQ(set->Save(out.path()), hdOK);
    const std::string listing = run("bd_list_titles -a '" + out.path() + "' 2>&1");
    EXPECT_NE(listing.find(c.listing), std::string::npos) << listing;
    EXPECT_EQ(listing.find("index:"), listing.rfind("index:")) << "one title\n" << listing;
  }
  // The analysed controller is left as it was.
  EXPECT_EQ(analysed.Playlists.Count(), 3);
  EXPECT_EQ(third.PlayItems.Count(), 2);
  // A disabled playlist leaves nothing to generate.
  EXPECT_EQ(THdStructure::CreateHdStructForDemuxer(*analysed.Playlists.Items(0), false, hdcsNo), nullptr);
  EXPECT_EQ(analysed.Playlists.Items(0)->Enabled(), hdcsYes);
}

// --- the menu programs ----------------------------------------------------------------------

// A menu disc in muxer mode: three title playlists (0 to 2) and the title
// menu (3) as top menu; `kinds` changes the kinds of the first three.
struct MenuDisc : PlainDisc {
  explicit MenuDisc(std::vector<EVsPlaylistKind> kinds = {}) {
    const std::string clip0 = root + "/BDMV/CLIPINF/00000.clpi";
    EXPECT_EQ(controller->AddPlayItem(2, 0, clip0, hdcsYes, 0, 0, 1, 0, 0), hdOK);
    EXPECT_EQ(controller->AddPlayItem(3, 0, clip0, hdcsYes, 0, 0, 1, 0, 0), hdOK);
    for (size_t p = 0; p < kinds.size(); ++p) controller->Playlists.Items(static_cast<int>(p))->SetBuilderKind(kinds[p]);
    controller->Playlists.Items(3)->SetBuilderKind(EVsPlaylistKind::vpkTitleMenu);
    controller->AssignTopMenu(controller->Playlists.Items(3)->GUIDText());
  }
  // The command dump of every movie object of the generated set.
  std::vector<std::string> programs() {
    TBDMV set;
    controller->AssignTo(set);
    EXPECT_EQ(set.ErrorStatus, hdOK);
    std::vector<std::string> dumps;
    const THDMovieObjectsCollection& objects = set.movieObject.blkMovieObjects.MovieObjects;
    for (int o = 0; o < objects.Count(); ++o) {
      const TBdmvNavigationCommands& commands = objects.GetItem(o)->NavigationCommand;
      std::string dump;
      for (int c = 0; c < commands.Count(); ++c) dump += commands.GetItem(c)->ToString() + "\n";
      dumps.push_back(dump);
    }
    return dumps;
  }
};

// The start of a title program for playlist f (with pg not-shown PG
// selections first): audio and PG from R15 and R16 unless 0x7FFF, the mark
// taken from R7, R9 set, then the play from the mark in R19 or from the start.
std::string title_start(int f, int pg = 0) {
  std::string text;
  for (int k = 1; k <= pg; ++k) text += "set stream Disable Pg " + std::to_string(k) + ", \n";
  const auto at = [pg](int i) { return std::to_string(pg + i); };
  const std::string file = std::to_string(f);
  return text + "equal gprStream_SlectedAudioId(15), 32767\ngoto " + at(3) +
         "\nset stream Set audio gprStream_SlectedAudioId(15), , \n"
         "equal gprStream_SlectedPgId(16), 32767\ngoto " + at(6) +
         "\nset stream Enable Pg gprStream_SlectedPgId(16), \n"
         "move gprTempVar_1(19), gprMark_CurrentId(7)\nmove gprMark_CurrentId(7), 0\n"
         "move gprTitle_PlayingFlag(9), 1\nequal gprTempVar_1(19), 0\ngoto " + at(13) +
         "\nplay pl@mk " + file + ", gprTempVar_1(19)\ngoto " + at(14) + "\nplay pl " + file + "\n";
}
const std::string kBackToMenu = "move gprTitle_PlayingFlag(9), 0\njump title 0\n";
const std::string kBackToTitleMenu =
    "move gprMenu_CurrentId(0), gprNextHighlightPageIndex(18)\nmove gprMenu_DefaultButton(3), gprNextHighlightIndex(17)\n"
    "move gprTitle_ToCallId(8), 0\n" + kBackToMenu;
// The end of the top menu: the title asked for in R8, the button in R3, the
// menu playlist in R0 played on and on; `at` is the index of its first command.
std::string top_menu_end(int at) {
  const auto i = [at](int k) { return std::to_string(at + k); };
  return "move gprTempVar_1(19), gprTitle_ToCallId(8)\nmove gprTitle_ToCallId(8), 0\nequal gprTempVar_1(19), 0\ngoto " +
         i(6) + "\nmove gprTitle_LastPlayedId(10), gprTempVar_1(19)\njump title gprTitle_LastPlayedId(10)\n";
}
std::string button_and_menu(int at) {
  const auto i = [at](int k) { return std::to_string(at + k); };
  return "equal gprMenu_DefaultButton(3), 0\ngoto " + i(4) +
         "\nset btn&page Set button gprMenu_DefaultButton(3), \nmove gprMenu_DefaultButton(3), 0\n"
         "play pl gprMenu_CurrentId(0)\ngoto " + i(4) + "\n";
}
// The play-all block of the top menu for title t.
std::string play_all_block(int t) {
  return "move gprTempVar_1(19), gprPlayAll_Flag(12)\nmove gprPlayAll_Flag(12), 0\nequal gprTempVar_1(19), 2\n"
         "move gprPlayAll_LoopFlag(13), 1\n>= gprTempVar_1(19), 1\njump title " + std::to_string(t) + "\nnop \n";
}
const std::string kLoopFlagOff = "move gprPlayAll_LoopFlag(13), 0\n";

TEST(VscControllerPrograms, TitleProgramsFollowTheOptions) {
  using enum EVsPlaylistKind;
  struct Case {
    const char* name;
    bool loop, sequential, return_to_menu;
    // Movie objects 0 to 2 (the titles of playlists 0 to 2).
    std::vector<std::string> titles;
  };
  const std::vector<Case> cases = {
      {"plain", false, false, false,
       {title_start(0) + kBackToMenu, title_start(1) + kBackToMenu, title_start(2) + kBackToMenu}},
      {"loop: each title plays again", true, false, false,
       {title_start(0) + "goto 13\n", title_start(1) + "goto 13\n", title_start(2) + "goto 13\n"}},
      {"sequential: the last one back to the menu", false, true, false,
       {title_start(0) + "move gprTitle_ToCallId(8), 2\njump title 0\n",
        title_start(1) + "move gprTitle_ToCallId(8), 3\njump title 0\n", title_start(2) + kBackToMenu}},
      {"sequential and loop: the last one on to the first", true, true, false,
       {title_start(0) + "move gprTitle_ToCallId(8), 2\njump title 0\n",
        title_start(1) + "move gprTitle_ToCallId(8), 3\njump title 0\n",
        title_start(2) + "move gprTitle_ToCallId(8), 1\njump title 0\n"}},
      {"return to the title menu", false, false, true,
       {title_start(0) + kBackToTitleMenu, title_start(1) + kBackToTitleMenu, title_start(2) + kBackToTitleMenu}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuDisc disc;
    disc.controller->LoopPlayBack = c.loop;
    disc.controller->SequentialPlay = c.sequential;
    disc.controller->ReturnToTitleMenu = c.return_to_menu;
    const std::vector<std::string> programs = disc.programs();
    ASSERT_EQ(programs.size(), 5u);
    for (size_t t = 0; t < 3; ++t) EXPECT_EQ(programs[t], c.titles[t]) << "movie object " << t;
    EXPECT_EQ(programs[3], kLoopFlagOff + kLoopFlagOff + top_menu_end(2) + button_and_menu(8));
  }
}

TEST(VscControllerPrograms, PgSelectionsComeFirst) {
  MenuDisc disc;
  TVscPgStreamsOverviewCollection& pg = disc.controller->Playlists.Items(0)->PgStreamsOverview;
  for (int k = 0; k < 3; ++k) pg.Add();
  EXPECT_EQ(disc.programs()[0], title_start(0, 3) + kBackToMenu);
}

TEST(VscControllerPrograms, TopMenuPlayAllBlocks) {
  using enum EVsPlaylistKind;
  {
    SCOPED_TRACE("play all only: its title is the fourth");
    MenuDisc disc;
    disc.controller->HasPlayAllCommand = true;
    const std::vector<std::string> programs = disc.programs();
    ASSERT_EQ(programs.size(), 6u);
    // The play-all title plays the appended playlist 4, again while R13 is 1.
    EXPECT_EQ(programs[3],
              "move gprPlayAll_Flag(12), 0\nmove gprPlayAll_StateFlag(14), 1\nmove gprTitle_PlayingFlag(9), 1\n"
              "move gprTempVar_1(19), gprMark_CurrentId(7)\nmove gprMark_CurrentId(7), 0\n"
              "equal gprTempVar_1(19), 0\ngoto 9\nplay pl@mk 4, gprTempVar_1(19)\ngoto 10\nplay pl 4\n"
              "equal gprPlayAll_LoopFlag(13), 1\ngoto 1\nmove gprPlayAll_StateFlag(14), 0\n" + kBackToMenu);
    EXPECT_EQ(programs[4], kLoopFlagOff + kLoopFlagOff +
                               "equal gprPlayAll_Flag(12), 0\ngoto 13\n>= gprPlayAll_Flag(12), 3\ngoto 13\n" +
                               play_all_block(4) + top_menu_end(13) + button_and_menu(19));
  }
  {
    SCOPED_TRACE("play all and play all bonuses: skip 18");
    MenuDisc disc({vpkTitle, vpkTitle, vpkBonus});
    disc.controller->HasPlayAllCommand = true;
    disc.controller->HasPlayAllBonusesCommand = true;
    const std::vector<std::string> programs = disc.programs();
    // Titles 1 to 3 for playlists 0 to 2, 4 and 5 for the two play-all
    // playlists (4 and 5, after the menu playlist 3).
    ASSERT_EQ(programs.size(), 7u);
    EXPECT_EQ(programs[5], kLoopFlagOff + kLoopFlagOff +
                               "equal gprPlayAll_Flag(12), 0\ngoto 22\n>= gprPlayAll_Flag(12), 3\ngoto 13\n" +
                               play_all_block(4) + "equal gprPlayAll_Flag(12), 0\ngoto 22\n" + play_all_block(5) +
                               top_menu_end(22) + button_and_menu(28));
  }
}

TEST(VscControllerPrograms, MenuIntroOutroAndFirstPlay) {
  using enum EVsPlaylistKind;
  MenuDisc disc;
  disc.controller->MenuIntroOutro = true;
  disc.controller->AutoPlay = true;
  disc.controller->DefaultTitleMenuButtonIndex = 2;
  // An intro playlist (4) after the menu: its title program only returns.
  ASSERT_EQ(disc.controller->AddPlayItem(4, 0, disc.root + "/BDMV/CLIPINF/00001.clpi", hdcsYes, 0, 0, 1, 0, 0), hdOK);
  disc.controller->Playlists.Items(4)->SetBuilderKind(vpkIntro);
  disc.controller->AssignIntro(disc.controller->Playlists.Items(4)->GUIDText());
  const std::vector<std::string> programs = disc.programs();
  ASSERT_EQ(programs.size(), 6u);
  EXPECT_EQ(programs[3], "nop \njump title 0\n");
  // The outro in R6 when R5 asks for it; the playlist after the menu's before it.
  EXPECT_EQ(programs[4], kLoopFlagOff +
                             "equal gprMenu_PlayMenuOutroFlag(5), 0\ngoto 5\nmove gprMenu_PlayMenuOutroFlag(5), 0\n"
                             "play pl gprMenu_OutroId(6)\n" + kLoopFlagOff + top_menu_end(6) +
                             "add gprMenu_CurrentId(0), 1\nplay pl gprMenu_CurrentId(0)\nsub gprMenu_CurrentId(0), 1\n" +
                             button_and_menu(15));
  // First play: the intro, title 1 asked for (AutoPlay), the top menu's
  // playlist 3 as menu, button 2, every other register cleared.
  EXPECT_EQ(programs[5],
            "set stream Enable Pg gprMenu_TilteBck(1), \nplay pl 4\nmove gprTitle_ToCallId(8), 1\n"
            "move gprMenu_TilteBck(1), 3\nmove gprTitle_StoredToCallID(11), 0\n"
            "move gprMenu_CurrentId(0), gprMenu_TilteBck(1)\nmove gprMenu_CurrentTitlePageId(2), gprMenu_CurrentId(0)\n"
            "move gprMenu_DefaultButton(3), 2\nmove gprMenu_DefaultPage(4), 0\nmove gprMenu_PlayMenuOutroFlag(5), 0\n"
            "move gprMenu_OutroId(6), 0\nmove gprNextHighlightPageIndex(18), gprMenu_TilteBck(1)\n"
            "move gprNextHighlightIndex(17), 2\nmove gprMark_CurrentId(7), 0\nmove gprTitle_PlayingFlag(9), 0\n"
            "move gprTitle_LastPlayedId(10), 0\nmove gprPlayAll_Flag(12), 0\nmove gprPlayAll_LoopFlag(13), 0\n"
            "move gprPlayAll_StateFlag(14), 0\nmove gprStream_SlectedAudioId(15), 32767\n"
            "move gprStream_SlectedPgId(16), 32767\nmove gprTempVar_1(19), 0\nmove gprTempVar_2(20), 0\n"
            "jump title 0\n");
}

// A root-menu playlist before the titles: no title for it, so title 1 is
// playlist 1; AutoPlay starts title 1 and SequentialPlay goes on to title 2.
TEST(VscControllerPrograms, RootMenuFirstAutoPlaysTheTitlesInTurn) {
  using enum EVsPlaylistKind;
  PlainDisc disc;
  const std::string clip0 = disc.root + "/BDMV/CLIPINF/00000.clpi";
  ASSERT_EQ(disc.controller->AddPlayList(0, "Root", hdcsYes, true, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 144, {}, 0, 0, 1),
            hdOK);
  ASSERT_EQ(disc.controller->AddPlayItem(0, 0, clip0, hdcsYes, 0, 0, 1, 0, 0), hdOK);
  disc.controller->Playlists.Items(0)->SetBuilderKind(vpkRootMenu);
  disc.controller->AutoPlay = true;
  disc.controller->SequentialPlay = true;
  ASSERT_EQ(disc.generate_and_save(), hdOK);

  Bluray bd(bd_open(disc.root.c_str(), nullptr));
  ASSERT_NE(bd, nullptr);
  const BLURAY_DISC_INFO* info = bd_get_disc_info(bd.get());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->num_hdmv_titles, 3u);  // two titles and the top menu's
  EXPECT_EQ(played_playlists(bd.get(), 2), (std::vector<uint32_t>{1, 2}));
}
// bd_list_titles' lines keyed by playlist ("00001.mpls: duration ..."), with
// "main: <playlist>" for the main title, in playlist order.
std::vector<std::string> titles_by_playlist(const std::string& listing) {
  std::map<int, std::string> playlist_of;
  std::vector<std::string> lines;
  int main_title = 0;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    int index = 0;
    if (std::sscanf(line.c_str(), "Main title: %d", &main_title) == 1) continue;
    const size_t name = line.find("(playlist: ");
    if (std::sscanf(line.c_str(), "index: %d", &index) != 1 || name == std::string::npos) continue;
    const std::string playlist = line.substr(name + 11, line.find(')', name) - name - 11);
    playlist_of[index] = playlist;
    lines.push_back(playlist + ":" + line.substr(line.find(" duration:")));
  }
  lines.push_back("main: " + playlist_of[main_title]);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The menu disc of the title-map test written as a UDF 2.50 image through the
// image stream: libbluray reads the same disc from the image as from the folder.
TEST(VscControllerDisc, MenuDiscAsUdf250ImageReadsAsTheFolder) {
  MenuDisc disc;
  disc.controller->HasPlayAllCommand = true;
  ASSERT_EQ(disc.generate_and_save(), hdOK);

  TImageTree tree;
  tree.IncludeUdf = true;
  tree.UDF_Rev = UDF_250;
  ASSERT_TRUE(tree.ScanList({disc.root}, false, false, true));
  tree.Volume.SetVolumeName("MENUDISC");
  auto cache = std::make_unique<TMemoryStream>();
  ASSERT_TRUE(tree.BuildStructures(*cache));
  cache->SetPosition(0);
  const std::string image = disc.folder / "disc.iso";
  {
    TImageStream stream(tree, std::move(cache));
    std::vector<char> bytes(static_cast<size_t>(stream.GetSize()));
    ASSERT_EQ(stream.Read(bytes.data(), static_cast<int64_t>(bytes.size())), static_cast<int64_t>(bytes.size()));
    std::ofstream(image, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // bd_info: the image adds its volume name, nothing else differs.
  const std::string info_folder = run("bd_info '" + disc.root + "' 2>&1");
  std::string info_image = run("bd_info '" + image + "' 2>&1");
  const std::string volume = "Volume Identifier   : MENUDISC\n";
  const size_t at = info_image.find(volume);
  ASSERT_NE(at, std::string::npos) << info_image;
  info_image.erase(at, volume.size());
  EXPECT_NE(info_folder.find("HDMV titles         : 5"), std::string::npos) << info_folder;
  EXPECT_EQ(info_image, info_folder);
  // bd_list_titles numbers the playlists in the order the file system lists
  // them (the folder's is the order of its directory entries), so compare
  // what it says per playlist and which playlist is the main title.
  EXPECT_EQ(titles_by_playlist(run("bd_list_titles -a '" + image + "' 2>&1")),
            titles_by_playlist(run("bd_list_titles -a '" + disc.root + "' 2>&1")));
  EXPECT_EQ(titles_by_playlist(run("bd_list_titles -a '" + image + "' 2>&1")).size(), 6u);
  // The API: the same titles and the same playlists played from first play.
  std::vector<std::vector<uint32_t>> seen;
  for (const std::string& source : {disc.root, image}) {
    Bluray bd(bd_open(source.c_str(), nullptr));
    ASSERT_NE(bd, nullptr) << source;
    const BLURAY_DISC_INFO* info = bd_get_disc_info(bd.get());
    std::vector<uint32_t> facts = {info->num_hdmv_titles, info->top_menu->id_ref, info->first_play->id_ref};
    for (uint32_t t = 1; t <= info->num_hdmv_titles; ++t) facts.push_back(info->titles[t]->id_ref);
    for (uint32_t p : played_playlists(bd.get(), 2)) facts.push_back(p);
    seen.push_back(facts);
  }
  EXPECT_EQ(seen[0], seen[1]);
}

}  // namespace
}  // namespace qel
