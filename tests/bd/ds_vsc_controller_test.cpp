// The BD structure controller: editing, queries, trim, copies and cancel, and
// discs generated from it (libbluray judges them: bd_info and its API).
#include <gtest/gtest.h>
#include <libbluray/bluray.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bd/ds_model_bdmv_structure.h"
#include "bd/ds_vsc_controller.h"
#include "bd_clip_from_facts.h"
#include "bd_fixture.h"
#include "bd_test_files.h"
#include "core/progress_base.h"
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

}  // namespace
}  // namespace qel
