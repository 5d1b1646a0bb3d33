// Controller playlists, their collection, menus, intro and top menu, and the
// conversions between playlist files and controller playlists, on play items
// made from clip-information objects in memory.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bd/ds_base_texts.h"
#include "bd/ds_model_bdmv_playlist.h"
#include "bd/ds_vsc_controller.h"
#include "bd_vsc_tree.h"
#include "core/debug_multiLogger.h"
#include "core/progress_base.h"
#include "core/rtl_exceptions.h"

namespace qel {
namespace {

using enum EHDCheckState;
using test::add_item;
using test::make_clip;

// A controller with playlists of play items on clips (45 kHz spans).
struct Controller {
  THdVsController controller;
  TVscHdPlaylist* add_playlist() { return controller.Playlists.Add(); }
  static TVscHdPlayItem* add(TVscHdPlaylist& playlist, const std::string& path, uint32_t in = 45000,
                             uint32_t out = 90000) {
    auto clip = make_clip(path, in, out,
                          {{ETsStreamTag::tsstVideoH264, 0x1011, 6}, {ETsStreamTag::tsstAudioAc3, 0x1100}});
    return playlist.PlayItems.AddPlayItem(clip.get(), 0, 0, 0, 0, 0);
  }
};

// --- state, menus, intro and top menu ------------------------------------------------

TEST(VscPlaylistState, PushedToActionsIntroAndTopMenu) {
  struct Case {
    EHDCheckState first, second;  // the two play items
    EHDCheckState playlist, pushed;
  };
  const Case cases[] = {
      {hdcsYes, hdcsYes, hdcsYes, hdcsYes},
      {hdcsYes, hdcsNo, hdcsChilds, hdcsYes},
      {hdcsNo, hdcsNo, hdcsNo, hdcsNo},
  };
  for (const Case& c : cases) {
    Controller tree;
    TVscHdPlaylist& playlist = *tree.add_playlist();
    TVscHdPlayItem* a = Controller::add(playlist, "/d/BDMV/STREAM/00000.m2ts");
    TVscHdPlayItem* b = Controller::add(playlist, "/d/BDMV/STREAM/00001.m2ts");
    a->SetEnabled(c.first);
    b->SetEnabled(c.second);
    // The push writes the stored states directly, whatever they were.
    const EHDCheckState before = c.pushed == hdcsYes ? hdcsNo : hdcsYes;
    TVscHdMenu& menu = *tree.controller.Menus.AddMenu("", hdcsYes);
    TVscHdAction& action = *menu.AddAction(playlist.GUIDText(), before);
    TVscHdAction& other = *menu.AddAction(guid_to_text(new_random_guid()), hdcsYes);
    tree.controller.Intro.SetGotoGUIDText(playlist.GUIDText());
    tree.controller.Intro.SetStoredState(before);
    tree.controller.TopMenu.SetGotoGUIDText(playlist.GUIDText());
    tree.controller.TopMenu.SetStoredState(before);
    playlist.updateEnabledState();
    EXPECT_EQ(playlist.Enabled(), c.playlist);
    EXPECT_EQ(action.StoredState(), c.pushed);
    EXPECT_EQ(tree.controller.Intro.StoredState(), c.pushed);
    EXPECT_EQ(tree.controller.TopMenu.StoredState(), c.pushed);
    EXPECT_EQ(other.StoredState(), hdcsYes);
  }
}

TEST(VscPlaylistState, WritingThePlaylistSetsItsPlayItemsAndPushes) {
  Controller tree;
  TVscHdPlaylist& playlist = *tree.add_playlist();
  EXPECT_EQ(playlist.Enabled(), hdcsNo);  // no play items
  TVscHdAction& action = *tree.controller.Menus.AddMenu("", hdcsYes)->AddAction(playlist.GUIDText(), hdcsYes);
  playlist.SetEnabled(hdcsYes);  // nothing to push without play items
  EXPECT_EQ(action.StoredState(), hdcsYes);
  Controller::add(playlist, "/d/a.m2ts");
  Controller::add(playlist, "/d/b.m2ts");
  playlist.SetEnabled(hdcsNo);
  EXPECT_EQ(playlist.EnabledPlayItemsCount(), 0);
  EXPECT_EQ(action.StoredState(), hdcsNo);
  playlist.SetEnabled(hdcsChilds);  // changes no play item
  EXPECT_EQ(playlist.Enabled(), hdcsNo);
  playlist.SetEnabled(hdcsYes);
  EXPECT_EQ(playlist.EnabledPlayItemsCount(), 2);
  EXPECT_EQ(action.StoredState(), hdcsYes);
}

TEST(VscMenus, ActionRulesAndReenabling) {
  Controller tree;
  // Without the four standard menus of construction, so the menus below are 0 and 1.
  tree.controller.Menus.Clear();
  TVscHdPlaylist& full = *tree.add_playlist();
  TVscHdPlaylist& empty = *tree.add_playlist();
  Controller::add(full, "/d/a.m2ts");
  TVscHdMenu& target_menu = *tree.controller.Menus.AddMenu("Target", hdcsYes);
  target_menu.SetGUIDText(guid_to_text(new_random_guid()));
  TVscHdMenu& menu = *tree.controller.Menus.AddMenu("", hdcsYes);
  EXPECT_EQ(menu.MenuName, "Menu 3");  // the count after the append, plus one

  TVscHdAction& to_full = *menu.AddAction(full.GUIDText(), hdcsYes);
  TVscHdAction& to_empty = *menu.AddAction(empty.GUIDText(), hdcsYes);
  TVscHdAction& to_menu = *menu.AddAction(target_menu.GUIDText(), hdcsNo);
  TVscHdAction& dangling = *menu.AddAction(guid_to_text(new_random_guid()), hdcsYes);
  EXPECT_EQ(to_full.GotoItem(), &full);
  EXPECT_EQ(to_menu.GotoItem(), &target_menu);
  EXPECT_EQ(dangling.GotoItem(), nullptr);
  EXPECT_TRUE(to_full.isValid());
  EXPECT_TRUE(to_menu.isValid());
  EXPECT_FALSE(dangling.isValid());

  // A playlist without play items reads hdcsNo and cannot be enabled.
  EXPECT_EQ(to_empty.Enabled(), hdcsNo);
  to_empty.SetEnabled(hdcsYes);
  EXPECT_EQ(to_empty.Enabled(), hdcsNo);
  // A menu target keeps its stored state whatever is written.
  to_menu.SetEnabled(hdcsYes);
  EXPECT_EQ(to_menu.Enabled(), hdcsNo);
  // Enabling the action re-enables its wholly disabled playlist.
  full.SetEnabled(hdcsNo);
  EXPECT_EQ(to_full.Enabled(), hdcsNo);
  to_full.SetEnabled(hdcsYes);
  EXPECT_EQ(full.Enabled(), hdcsYes);
  EXPECT_EQ(to_full.Enabled(), hdcsYes);
  // Mixed actions make a mixed menu; writing hdcsChilds changes nothing.
  EXPECT_EQ(menu.Enabled(), hdcsChilds);
  menu.SetEnabled(hdcsChilds);
  EXPECT_EQ(to_full.Enabled(), hdcsYes);
  EXPECT_EQ(tree.controller.Menus.AddMenu("", hdcsYes)->Enabled(), hdcsNo);  // no actions
  // A menu made without a GUID has the null one: an action naming it is not valid.
  TVscHdMenu& plain = *tree.controller.Menus.Items(2);
  EXPECT_EQ(plain.GUIDText(), std::string(kNullGuidText));
  EXPECT_EQ(tree.controller.Menus.Items(1)->ToString(), "Playlist management");
  EXPECT_THROW(menu.AddAction("not a guid", hdcsYes), EConvertError);

  TVscHdMenusCollection copy(nullptr);
  tree.controller.Menus.AssignTo(copy);
  ASSERT_EQ(copy.Count(), tree.controller.Menus.Count());
  EXPECT_EQ(copy.Items(1)->Actions.Count(), 4);
  EXPECT_EQ(copy.Items(1)->Actions.Items(2)->gotoGUIDText(), target_menu.GUIDText());
  EXPECT_EQ(copy.Items(0)->MenuName, "Target");
}

TEST(VscMenus, IntroAndTopMenuRules) {
  Controller tree;
  TVscHdPlaylist& playlist = *tree.add_playlist();
  TVscHdPlayItem* item = Controller::add(playlist, "/d/a.m2ts");
  TVscHdIntro& intro = tree.controller.Intro;
  EXPECT_EQ(intro.StoredState(), hdcsNo);  // the controller's own start disabled
  intro.SetGotoGUIDText(playlist.GUIDText());
  intro.SetStoredState(hdcsYes);  // what assigning the intro does
  EXPECT_TRUE(intro.isValid());
  EXPECT_EQ(intro.GotoItem(), &playlist);
  EXPECT_EQ(intro.Enabled(), hdcsYes);
  playlist.SetEnabled(hdcsNo);
  intro.SetStoredState(hdcsYes);
  intro.SetEnabled(hdcsYes);  // re-enables the playlist
  EXPECT_EQ(playlist.Enabled(), hdcsYes);

  intro.Reset();
  EXPECT_EQ(intro.Enabled(), hdcsNo);
  EXPECT_FALSE(intro.isValid());
  EXPECT_EQ(intro.GotoItem(), nullptr);
  EXPECT_EQ(intro.gotoGUIDText(), std::string(kNullGuidText));
  intro.SetEnabled(hdcsYes);
  EXPECT_EQ(intro.Enabled(), hdcsNo);

  // Disabling the only play item of the top menu's playlist disables it.
  TVscHdTopMenu& top = tree.controller.TopMenu;
  top.SetGotoGUIDText(playlist.GUIDText());
  top.SetStoredState(hdcsYes);
  item->SetEnabled(hdcsNo);
  EXPECT_EQ(top.Enabled(), hdcsNo);

  TVscHdTopMenu_Intro alone;  // no controller
  EXPECT_EQ(alone.StoredState(), hdcsYes);
  top.AssignTo(alone);
  EXPECT_EQ(alone.gotoGUIDText(), playlist.GUIDText());
  EXPECT_EQ(alone.Apa, nullptr);
}

TEST(VscPlaylistLife, DestroyedPlaylistFreesActionsAndReferences) {
  Controller tree;
  TVscHdPlaylist& doomed = *tree.add_playlist();
  TVscHdPlaylist& kept = *tree.add_playlist();
  TVscHdPlaylist& menu_page = *tree.add_playlist();
  Controller::add(doomed, "/d/a.m2ts");
  TVscHdMenu& first = *tree.controller.Menus.AddMenu("", hdcsYes);
  TVscHdMenu& second = *tree.controller.Menus.AddMenu("", hdcsYes);
  first.AddAction(doomed.GUIDText(), hdcsYes);
  first.AddAction(kept.GUIDText(), hdcsYes);
  second.AddAction(doomed.GUIDText(), hdcsYes);
  tree.controller.Intro.SetGotoGUIDText(doomed.GUIDText());
  tree.controller.Intro.SetStoredState(hdcsYes);
  tree.controller.TopMenu.SetGotoGUIDText(kept.GUIDText());
  tree.controller.TopMenu.SetStoredState(hdcsYes);
  kept.SetLinkedPlaylist(EVsPlaylistKind::vpkChaptersMenu, 0, &doomed);
  kept.SetLinkedPlaylist(EVsPlaylistKind::vpkChaptersMenu, 1, &menu_page);
  ASSERT_EQ(kept.GetLinkedPlaylistsCount(EVsPlaylistKind::vpkChaptersMenu), 2);
  const std::string kept_guid = kept.GUIDText();
  tree.controller.IsSizeChanged = false;

  tree.controller.Playlists.Delete(doomed.Index());
  ASSERT_EQ(first.Actions.Count(), 1);
  EXPECT_EQ(first.Actions.Items(0)->gotoGUIDText(), kept_guid);
  EXPECT_EQ(second.Actions.Count(), 0);
  EXPECT_EQ(tree.controller.Intro.gotoGUIDText(), std::string(kNullGuidText));
  EXPECT_EQ(tree.controller.Intro.StoredState(), hdcsNo);
  EXPECT_EQ(tree.controller.TopMenu.gotoGUIDText(), kept_guid);
  EXPECT_TRUE(tree.controller.IsSizeChanged);
  // The freed playlist left the link list; the next one moved up.
  EXPECT_EQ(kept.GetLinkedPlaylistsCount(EVsPlaylistKind::vpkChaptersMenu), 1);
  EXPECT_EQ(kept.GetLinkedPlaylist(EVsPlaylistKind::vpkChaptersMenu, 0), &menu_page);
}

TEST(VscPlaylistLinks, IntroOutroAndKinds) {
  Controller tree;
  TVscHdPlaylist& main = *tree.add_playlist();
  TVscHdPlaylist& intro = *tree.add_playlist();
  TVscHdPlaylist& outro = *tree.add_playlist();
  main.SetBuilderKind(EVsPlaylistKind::vpkRootMenu);
  main.MenuPagePart = EMenuPart::MNUP_MAIN;
  intro.MenuPagePart = EMenuPart::MNUP_INTRO;
  outro.MenuPagePart = EMenuPart::MNUP_OUTRO;
  EXPECT_FALSE(main.HasIntro());
  main.SetLinkedPlaylist(EVsPlaylistKind::vpkRootMenu, 0, &intro);
  EXPECT_EQ(intro.BuilderKind(), EVsPlaylistKind::vpkRootMenu);
  EXPECT_EQ(intro.MenuPageIndex, 0);
  EXPECT_TRUE(main.HasIntro());
  EXPECT_FALSE(main.HasOutro());
  main.SetLinkedPlaylist(EVsPlaylistKind::vpkRootMenu, 1, &outro);
  EXPECT_TRUE(main.HasOutro());
  EXPECT_EQ(main.GetLinkedPlaylist(EVsPlaylistKind::vpkRootMenu, 2), nullptr);
  EXPECT_EQ(main.GetLinkedPlaylist(EVsPlaylistKind::vpkTitle, 0), nullptr);

  TVscHdPlaylistsCollection& all = tree.controller.Playlists;
  EXPECT_EQ(all.GetCountByStyle(EVsPlaylistKind::vpkRootMenu), 3);
  EXPECT_EQ(all.GetCountByStyles({EVsPlaylistKind::vpkRootMenu, EVsPlaylistKind::vpkTitle}), 3);
  TVscHdPlaylist* found = nullptr;
  EXPECT_TRUE(all.FirstInKind(outro, found));
  EXPECT_EQ(found, &main);
  EXPECT_TRUE(all.NextInKind(main, found));
  EXPECT_EQ(found, &intro);
  EXPECT_FALSE(all.NextInKind(outro, found));
  TVscHdPlaylist& title = *tree.add_playlist();
  EXPECT_TRUE(all.FirstInKind(title, found));
  EXPECT_EQ(found, &title);
}

// --- collection ----------------------------------------------------------------------

TEST(VscPlaylistsCollection, AddFindAndExclusiveFlags) {
  Controller tree;
  TVscHdPlaylistsCollection& all = tree.controller.Playlists;
  TVscHdPlaylist& named = *all.AddPlayList("Feature", hdcsYes, true, 0, 1, 0, 0, 0x101, 0, 0, 0, 1, 1, 0x90, "ignored",
                                           0, 0, 1);
  all.AddPlayList("", hdcsYes, false, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0x90, "", 0, 0, 1);
  TVscHdPlaylist& third = *all.AddPlayList("", hdcsNo, false, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0x90, "", 0, 0, 1);
  EXPECT_EQ(named.PlaylistName(), "Feature");
  EXPECT_EQ(third.PlaylistName(), "Playlist 3");
  EXPECT_EQ(third.ToString(), "Playlist \"Playlist 3\"");
  EXPECT_EQ(named.RandomAccessFlag, 1);  // the low byte
  EXPECT_TRUE(named.isChapterForEachPlayItem);
  EXPECT_EQ(named.PlaylistMeta.TimeZoneValue, 1);
  EXPECT_GT(named.PlaylistMeta.RecordTimeAndDate, 40000.0);
  EXPECT_EQ(third.PlayListFileName(), "00002");
  EXPECT_EQ(third.RefToTitleID(), 2);

  EXPECT_EQ(all.FindByGUID(third.GUIDText()), &third);
  std::string lower = third.GUIDText();
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(all.FindByGUID(lower), nullptr);
  EXPECT_NE(named.GUIDText(), third.GUIDText());

  named.SetIsPlayAllPlaylist(true);
  third.SetIsPlayAllPlaylist(true);
  EXPECT_FALSE(named.IsPlayAllPlaylist());
  EXPECT_TRUE(third.IsPlayAllPlaylist());
  named.SetIsPlayAllBonusesPlaylist(true);
  EXPECT_TRUE(named.IsPlayAllBonusesPlaylist());
  EXPECT_TRUE(third.IsPlayAllPlaylist());
  EXPECT_EQ(all.KindSetToText(), disc_analysis_flags_text({EV2DiscriminatorTypeResult::v2dtrUK}));
}

TEST(VscPlaylistsCollection, TrimTables) {
  {  // every playlist disabled: nothing stays
    Controller tree;
    for (int p = 0; p < 2; ++p) Controller::add(*tree.add_playlist(), "/d/a.m2ts")->SetEnabled(hdcsNo);
    tree.add_playlist();  // no play items: hdcsNo too
    EXPECT_EQ(tree.controller.Playlists.Trim(), EHdError::hdOK);
    EXPECT_EQ(tree.controller.Playlists.Count(), 0);
  }
  {  // a mixed playlist keeps its enabled items; mixed items lose disabled streams
    Controller tree;
    TVscHdPlaylist& mixed = *tree.add_playlist();
    TVscHdPlayItem* off = Controller::add(mixed, "/d/a.m2ts");
    TVscHdPlayItem* partial = Controller::add(mixed, "/d/b.m2ts");
    Controller::add(mixed, "/d/c.m2ts");
    TVscHdPlaylist& whole = *tree.add_playlist();
    Controller::add(whole, "/d/a.m2ts");
    off->SetEnabled(hdcsNo);
    partial->PrimaryAudioStreams.Stream(0)->SetEnabled(hdcsNo);
    ASSERT_EQ(partial->Enabled(), hdcsChilds);
    ASSERT_EQ(mixed.Enabled(), hdcsChilds);
    tree.controller.Playlists.Trim();
    ASSERT_EQ(tree.controller.Playlists.Count(), 2);
    ASSERT_EQ(mixed.PlayItems.Count(), 2);
    EXPECT_EQ(mixed.PlayItems.Items(0)->SourceLocationPath, "/d/b.m2ts");
    EXPECT_EQ(mixed.PlayItems.Items(0)->PrimaryAudioStreams.Count(), 0);
    EXPECT_EQ(mixed.PlayItems.Items(0)->PrimaryVideoStreams.Count(), 1);
    EXPECT_EQ(mixed.PlayItems.Items(0)->Enabled(), hdcsYes);
    EXPECT_EQ(mixed.Enabled(), hdcsYes);
    EXPECT_EQ(whole.PlayItems.Count(), 1);
  }
}

TEST(VscPlaylistsCollection, FileSizeCountsAClipOnce) {
  Controller tree;
  TVscHdPlaylist& first = *tree.add_playlist();
  TVscHdPlaylist& second = *tree.add_playlist();
  TVscHdPlaylist& off = *tree.add_playlist();
  Controller::add(first, "/d/BDMV/STREAM/00000.m2ts");
  Controller::add(first, "/d/BDMV/STREAM/00000.m2ts", 60000, 90000);
  Controller::add(second, "/D/bdmv/stream/00000.M2TS");  // the same clip in other letters
  Controller::add(second, "/d/BDMV/STREAM/00001.m2ts");
  Controller::add(off, "/d/BDMV/STREAM/00002.m2ts")->SetEnabled(hdcsNo);
  EXPECT_EQ(first.FileSize(), 1000);  // make_clip's size
  EXPECT_EQ(second.FileSize(), 2000);
  EXPECT_EQ(off.FileSize(), 0);
  EXPECT_EQ(tree.controller.Playlists.FileSize(), 2000);
  EXPECT_EQ(tree.controller.Playlists.strFileSize(), file_size_to_str(2000));

  // One notification per playlist (the last names the last playlist); none when silent.
  IProgressInstancePtr progress = new_progress("size", {}, 0);
  tree.controller.Playlists.FileSize();
  std::shared_ptr<IHDMessageBag> bag;
  ASSERT_TRUE(progress->have_message(kProgressMessageBagId, bag, true));
  EXPECT_EQ(bag->kind(), EHDMessageType::hdMsgPrjSizeCalc);
  EXPECT_EQ(bag->value_int(), 2);
  EXPECT_EQ(bag->value_int64(), 3);
  tree.controller.SilentMode = true;
  tree.controller.Playlists.FileSize();
  EXPECT_FALSE(progress->have_message(kProgressMessageBagId, bag, true));
  tree.controller.SilentMode = false;
  progress->cancel_progress(true);
  EXPECT_EQ(tree.controller.NotifyProgress("", EHDMessageType::hdMsgText, EHdError::hdOK, 0, 0),
            EHdError::hdUserAbort);
  progress->terminate_progress();
}

// --- durations, chapters, overviews --------------------------------------------------

TEST(VscPlaylistDurations, StrippedDurationCountsOverlapsOnce) {
  Controller tree;
  TVscHdPlaylist& playlist = *tree.add_playlist();
  EXPECT_TRUE(playlist.isContinuousPlay());
  EXPECT_TRUE(playlist.allHaveMenuItems());
  EXPECT_TRUE(playlist.areStreamsSupported());
  EXPECT_EQ(playlist.AddChapter(1.0, false), nullptr);
  // 0..20 s and 10..30 s of one clip, 0..20 s of another, one disabled item.
  Controller::add(playlist, "/d/a.m2ts", 0, 900000);
  Controller::add(playlist, "/d/a.m2ts", 450000, 1350000);
  Controller::add(playlist, "/d/b.m2ts", 0, 900000);
  Controller::add(playlist, "/d/c.m2ts", 0, 900000)->SetEnabled(hdcsNo);
  EXPECT_EQ(playlist.Duration(), 80'000'000);
  EXPECT_EQ(playlist.StrippedDuration(), 50'000'000);
  EXPECT_EQ(playlist.strDuration(), "0:00:50");
  EXPECT_FALSE(playlist.IsDurationChanged);
  playlist.PlayItems.Delete(2);  // the play items raise the flag
  EXPECT_TRUE(playlist.IsDurationChanged);
  EXPECT_EQ(playlist.StrippedDuration(), 30'000'000);
}

TEST(VscPlaylistChapters, AddChapterAtInOutAndBetween) {
  Controller tree;
  TVscHdPlaylist& playlist = *tree.add_playlist();
  TVscHdPlayItem* first = Controller::add(playlist, "/d/a.m2ts", 45000, 90000);
  TVscHdPlayItem* second = Controller::add(playlist, "/d/b.m2ts", 135000, 180000);
  struct Case {
    double seconds;
    bool offset;
    TVscHdPlayItem* item;
    int64_t mark;
  };
  const Case cases[] = {
      {1.0, false, first, 45000},    // at the first in time
      {2.0, false, first, 90000},    // at its out time
      {3.0, false, second, 135000},  // at the second in time
      {2.5, false, second, 180000},  // between the two: the last item's end
      {1.5, true, second, 180000},  // 67500 + 45000: between the items
      {0.5, true, first, 67500},  // from the first in time
  };
  for (const Case& c : cases) {
    TVscChapter* chapter = playlist.AddChapter(c.seconds, c.offset);
    ASSERT_NE(chapter, nullptr) << c.seconds;
    EXPECT_EQ(chapter->CollectionOwner(), c.item) << c.seconds;
    EXPECT_EQ(chapter->MarkTimeStamp, c.mark) << c.seconds;
    EXPECT_EQ(chapter->MarkType, 1);
    EXPECT_EQ(chapter->EntryESPID, 0xFFFF);
  }
  // By PTS (90 kHz, halved).
  TVscChapter* by_pts = playlist.AddChapter(int64_t{160001}, false);
  EXPECT_EQ(by_pts->MarkTimeStamp, 80000);
  EXPECT_EQ(by_pts->CollectionOwner(), first);

  playlist.UpdateChaptersOverview();
  // First item: 45000, 67500, 80000, 90000 -> 0, 22500, 35000, 45000; the
  // second follows 45000 later: 135000 -> 45000, 180000 -> 90000.
  std::vector<int64_t> marks;
  for (int i = 0; i < playlist.ChaptersOverview.Count(); ++i)
    marks.push_back(playlist.ChaptersOverview.Items(i)->MarkTimeStamp);
  EXPECT_EQ(marks, (std::vector<int64_t>{0, 22500, 35000, 45000, 45000, 90000}));
}

TEST(VscPlaylistOverviews, HardAndSoftMerge) {
  Controller tree;
  TVscHdPlaylist& playlist = *tree.add_playlist();
  TVscHdPlayItem* a = Controller::add(playlist, "/d/BDMV/STREAM/00000.m2ts");
  TVscHdPlayItem* b = Controller::add(playlist, "/d/BDMV/STREAM/00001.m2ts");
  b->PrimaryAudioStreams.Items(0)->StreamAttribute.AudioLanguageCode = "fra";
  auto extra = make_clip("/d/BDMV/STREAM/00002.m2ts", 45000, 90000, {{ETsStreamTag::tsstAudioAc3, 0x1101}});
  b->SecondaryAudioStreams.Add()->AssignFromCodingInfo(*extra->blkProgramInfo.GetItem(0));

  // Same PID, other language: one entry with a hard merge.
  playlist.UpDateAudioStreamsCollection(true, false, true);
  ASSERT_EQ(playlist.AudioStreamsOverview.Count(), 1);
  const TVscOverviewAudioStream& merged = *playlist.AudioStreamsOverview.Items(0);
  EXPECT_EQ(merged.ClipOwner, "00000.m2ts, 00001.m2ts");
  EXPECT_EQ(merged.Streams.Count(), 2);
  EXPECT_EQ(merged.StnType(), EStnType::stPrimaryAudio);
  // Without a hard merge the languages keep them apart; the secondary list joins.
  playlist.UpDateAudioStreamsCollection(false, false, false);
  ASSERT_EQ(playlist.AudioStreamsOverview.Count(), 3);
  EXPECT_EQ(playlist.AudioStreamsOverview.Items(1)->AudioLanguageCode, "fra");
  EXPECT_EQ(playlist.AudioStreamsOverview.Items(2)->StnType(), EStnType::stSecondaryAudio);
  // Equal video streams are one entry even without a hard merge.
  playlist.UpDateVideoStreamsCollection(false);
  ASSERT_EQ(playlist.VideoStreamsOverview.Count(), 1);
  EXPECT_EQ(playlist.VideoStreamsOverview.Items(0)->Streams.Count(), 2);
  // Only selected play items.
  a->Selected = true;
  playlist.UpDateAudioStreamsCollection(true, true, true);
  ASSERT_EQ(playlist.AudioStreamsOverview.Count(), 1);
  EXPECT_EQ(playlist.AudioStreamsOverview.Items(0)->ClipOwner, "00000.m2ts");
  EXPECT_EQ(playlist.UpDateSubtitleStreamCollection(true, false, false), EHdError::hdOK);
  EXPECT_EQ(playlist.PgStreamsOverview.Count(), 0);
  EXPECT_NE(playlist.ShortLog().find("[V:1, A:2, S:0]"), std::string::npos);
}

TEST(VscPlaylistTexts, DetailedLogWritesUnderItsKeysOnly) {
  Controller tree;
  TVscHdPlaylist& playlist = *tree.add_playlist();
  playlist.PlaylistPath = "/d/BDMV/PLAYLIST/00003.mpls";
  Controller::add(playlist, "/d/BDMV/STREAM/00000.m2ts", 0, 900000)->Chapters.AddChapter(0, 0, 0, 1, 0xFFFF);
  playlist.DetailedLog(false, {});
  EXPECT_EQ(playlist.AudioStreamsOverview.Count(), 1);  // rebuilt even without keys
  EXPECT_EQ(playlist.ChaptersOverview.Count(), 1);
  const std::vector<std::string> keys = {"VscPlaylistTexts", playlist.GUIDText()};
  TMultiLogger& logger = multi_logger();
  const SLogOutputs outputs = logger.SelectedOutputs();
  logger.SetSelectedOutputs({ELogOutput::loStringList});
  const size_t before = logger.OutputStringList().size();
  playlist.DetailedLog(false, keys);
  const std::vector<std::string> all = logger.OutputStringList();
  logger.SetSelectedOutputs(outputs);
  logger.Finalize(keys);
  const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  EXPECT_EQ(lines.size(), 8u);
  const auto has = [&](const std::string& text) {
    for (const std::string& line : lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("Path:            00003.mpls"));
  EXPECT_TRUE(has("Duration:        0:00:20"));
  EXPECT_TRUE(has("Video streams (1): [1011, 1080p]"));
  EXPECT_TRUE(has("Audio streams (1): "));
  EXPECT_TRUE(has("PG streams (0): "));
  EXPECT_TRUE(has("Chapters (1): "));
}

// --- copies -------------------------------------------------------------------------

TEST(VscPlaylistCopies, IntoAnotherControllerAndIntoMpls) {
  Controller tree;
  TVscHdPlaylist& playlist = *tree.add_playlist();
  TVscHdPlayItem* off = Controller::add(playlist, "/d/BDMV/STREAM/00000.m2ts", 45000, 90000);
  TVscHdPlayItem* on = Controller::add(playlist, "/d/BDMV/STREAM/00001.m2ts", 45000, 135000);
  off->Chapters.AddChapter(0, 45000, 0, 1, 0xFFFF);
  on->Chapters.AddChapter(1, 45000, 0, 1, 0xFFFF);
  on->Chapters.AddChapter(1, 90000, 0, 1, 0xFFFF);
  off->SetEnabled(hdcsNo);
  playlist.SetPlaylistName("Feature");
  playlist.PlaybackType = 1;
  playlist.AudioMixFlag = 1;
  playlist.PlaylistMeta.MakerID = 7;
  playlist.PlaylistMeta.PlayListCharacterSet = 1;
  playlist.SetBuilderKind(EVsPlaylistKind::vpkBonus);

  Controller other;
  TVscHdPlaylist& copy = *other.add_playlist();
  playlist.AssignTo(static_cast<TCollectionItem&>(copy));
  EXPECT_EQ(copy.GUIDText(), playlist.GUIDText());
  EXPECT_EQ(copy.PlayItems.Count(), 2);
  EXPECT_EQ(copy.PlaylistName(), "Feature");
  EXPECT_EQ(copy.BuilderKind(), EVsPlaylistKind::vpkBonus);
  EXPECT_EQ(other.controller.ClipFilesCollection.Count(), 2);
  EXPECT_THROW(playlist.AssignTo(static_cast<TCollectionItem&>(*other.controller.Menus.Add())), EConvertError);

  THdPlayList mpls;
  playlist.AssignTo(mpls);
  EXPECT_EQ(mpls.PlaylistFileName, "00000");
  EXPECT_EQ(mpls.blkAppInfoPlayList.PlaybackType, 1);
  EXPECT_TRUE(mpls.blkAppInfoPlayList.AudioMixFlag());
  ASSERT_EQ(mpls.blkPlayList.PlayItems.Count(), 1);
  EXPECT_EQ(mpls.blkPlayList.PlayItems.GetItem(0)->ClipinformationFileName, "00001");
  // The chapters of the written play item point at it, not at its controller index.
  ASSERT_EQ(mpls.blkPlayListMarks.Count(), 2);
  for (int m = 0; m < 2; ++m) EXPECT_EQ(mpls.blkPlayListMarks.GetItem(m)->RefToPlayItemId, 0);
  EXPECT_EQ(mpls.blkPlayListMarks.GetItem(1)->MarkTimeStamp, 90000u);
  ASSERT_EQ(mpls.PlayListExtensionData.blkPlayListExtensionData.Count(), 1);
  const TblkPlayListMeta& meta = mpls.PlayListExtensionData.blkPlayListExtensionData.GetItem(0)->blkPlayListMeta;
  EXPECT_EQ(meta.MakerID, 7);
  EXPECT_EQ(meta.PlayListCharacterSet, 144);  // whatever the meta holds
  EXPECT_EQ(meta.PlayListName, "Feature");

  // The collection into a structure set's playlists: a disabled playlist
  // leaves a gap in the numbering.
  TVscHdPlaylist& second = *tree.add_playlist();
  Controller::add(second, "/d/BDMV/STREAM/00002.m2ts")->SetEnabled(hdcsNo);
  Controller::add(*tree.add_playlist(), "/d/BDMV/STREAM/00002.m2ts");
  THDPlayListCollection files;
  tree.controller.Playlists.AssignTo(files);
  ASSERT_EQ(files.Count(), 2);
  EXPECT_EQ(files.GetItem(1)->PlaylistFileName, "00002");
  TVscHdPlaylistsCollection collection_copy(nullptr);
  tree.controller.Playlists.AssignTo(collection_copy);
  EXPECT_EQ(collection_copy.Count(), 3);
}

// --- playlist file into controller -----------------------------------------------------

// A playlist file of two play items on clips 00000 and 00001 with the given
// marks; the first item's primary video has the format given and aspect 0.
THdPlayList file_playlist(uint8_t video_format) {
  THdPlayList file;
  file.PlaylistPath = "/nowhere/BDMV/PLAYLIST/00003.mpls";
  for (const char* clip : {"00000", "00001"}) {
    TPlayItem& item = file.blkPlayList.PlayItems.add();
    item.ClipinformationFileName = clip;
    item.InTime = 0;
    item.OutTime = 900000;
    TStreamInfoPair& video = item.blkSTNTable.PrimaryVideoStreamEntries.add();
    static_cast<TStreamEntryTypeOne&>(*video.StreamEntry.StreamEntryDefinition).RefToStreamPIDOfMainClip = 0x1011;
    video.StreamAttribute.SetCodingType(ETsStreamTag::tsstVideoH264);
    static_cast<TStreamAttributeVideo&>(*video.StreamAttribute.StreamAttributeDefinition).VideoFormat = video_format;
  }
  return file;
}

TEST(MplsIntoController, TimesAspectDefaultsAndMetaWithoutExtension) {
  struct Case {
    uint8_t format, aspect;
  };
  for (const Case c : {Case{6, 3}, Case{2, 2}, Case{1, 2}, Case{7, 3}, Case{8, 0}}) {
    THdPlayList file = file_playlist(c.format);
    Controller tree;
    TVscHdPlaylist& playlist = *tree.add_playlist();
    std::vector<std::string> checked;
    file.AssignTo(playlist, &checked);
    ASSERT_EQ(playlist.PlayItems.Count(), 2);
    EXPECT_EQ(playlist.PlayItems.Items(0)->PrimaryVideoStreams.Items(0)->StreamAttribute.AspectRatio, c.aspect)
        << int{c.format};
    if (c.format != 6) continue;
    const TVscHdPlayItem& item = *playlist.PlayItems.Items(0);
    EXPECT_EQ(item.Duration, 20'000'000);
    EXPECT_FLOAT_EQ(item.DurationInSeconds, 20.0f);
    EXPECT_EQ(item.strDuration, "0:00:20");
    EXPECT_EQ(item.SourceLocationPath, "/nowhere/BDMV/CLIPINF/00000.clpi");
    EXPECT_EQ(checked, (std::vector<std::string>{"/nowhere/BDMV/CLIPINF/00000.clpi",
                                                 "/nowhere/BDMV/CLIPINF/00001.clpi"}));
    const TVscPlaylistMeta& meta = playlist.PlaylistMeta;
    EXPECT_EQ(meta.MakerID, 1);
    EXPECT_EQ(meta.MakerModelCode, 1);
    EXPECT_EQ(meta.PlayListCharacterSet, 0x90);
    EXPECT_EQ(meta.TimeZoneValue, 1);
    EXPECT_EQ(meta.PlaylistName, "00003.mpls");
    EXPECT_GT(meta.RecordTimeAndDate, 40000.0);  // now, the file being missing
    EXPECT_EQ(playlist.PlaylistPath, file.PlaylistPath);
  }
}

TEST(MplsIntoController, MarksSubPathsAndExternalStreams) {
  THdPlayList file = file_playlist(6);
  for (auto [item, time] : {std::pair{0, 100}, std::pair{0, 200}, std::pair{1, 300}, std::pair{5, 400}}) {
    TPlayListMark& mark = file.blkPlayListMarks.add();
    mark.RefToPlayItemId = static_cast<uint16_t>(item);
    mark.MarkTimeStamp = static_cast<uint32_t>(time);
  }
  TSubPath& path = file.blkPlayList.SubPaths.add();
  path.SubPathType = 5;
  TSubPlayItem& sub = path.SubPlayItems.add();
  sub.ClipinformationFileName = "00001";
  sub.InTime = 10;
  sub.OutTime = 20;
  TStreamInfoPairList<TStreamInfoPair>& audio = file.blkPlayList.PlayItems.GetItem(0)->blkSTNTable.PrimaryAudioStreamEntries;
  for (uint8_t clip_entry : {0, 3}) {  // the second names a sub clip that is not there
    TStreamInfoPair& pair = audio.add();
    pair.StreamEntry.SetType(2);
    auto& two = static_cast<TStreamEntryTypeTwo&>(*pair.StreamEntry.StreamEntryDefinition);
    two.RefToStreamPIDOfSubClip = 0x1100;
    two.RefToSubPathId = 0;
    two.RefToSubClipEntryId = clip_entry;
    pair.StreamAttribute.SetCodingType(ETsStreamTag::tsstAudioAc3);
  }
  Controller tree;
  TVscHdPlaylist& playlist = *tree.add_playlist();
  file.AssignTo(playlist);
  // Two marks of item 0, one of item 1; the mark of item 5 is dropped.
  ASSERT_EQ(playlist.PlayItems.Items(0)->Chapters.Count(), 2);
  EXPECT_EQ(playlist.PlayItems.Items(0)->Chapters.Items(1)->MarkTimeStamp, 200);
  EXPECT_EQ(playlist.PlayItems.Items(1)->Chapters.Count(), 1);
  ASSERT_EQ(playlist.SubPaths.Count(), 1);
  const TVscSubPlayItem& sub_item = *playlist.SubPaths.Items(0)->SubPlayItems.Items(0);
  EXPECT_EQ(sub_item.TimeOut, 20);
  EXPECT_EQ(sub_item.SourceClpiPath, file.PlaylistPath);
  EXPECT_EQ(sub_item.ClipinformationFileName(), "00001");
  const TVscAudioStreamsCollection& streams = playlist.PlayItems.Items(0)->PrimaryAudioStreams;
  ASSERT_EQ(streams.Count(), 2);
  EXPECT_TRUE(streams.Items(0)->IsExternal());
  EXPECT_EQ(streams.Items(0)->SubPlayItem(), &sub_item);
  EXPECT_TRUE(streams.Items(1)->IsExternal());
  EXPECT_EQ(streams.Items(1)->SubPlayItem(), nullptr);
  EXPECT_TRUE(playlist.hasExternalStreams());

  // Back into a file play item through the builder: external audio is left out.
  THDPlayItemCollection items;
  TPlayItem& built = items.add(nullptr, *playlist.PlayItems.Items(0));
  EXPECT_EQ(built.blkSTNTable.PrimaryAudioStreamEntries.Count(), 0);
  EXPECT_EQ(built.blkSTNTable.PrimaryVideoStreamEntries.Count(), 1);
  EXPECT_EQ(built.InTime, 0u);
  EXPECT_EQ(built.OutTime, 900000u);
  // The playlist's own conversion keeps the linked external audio.
  THdPlayList back;
  playlist.AssignTo(back);
  EXPECT_EQ(back.blkPlayList.PlayItems.GetItem(0)->blkSTNTable.PrimaryAudioStreamEntries.Count(), 1);
  THDPlayListCollection files;
  THdPlayList& header = files.addProjectPlaylist(playlist);
  EXPECT_EQ(header.PlaylistFileName, "00000");
  EXPECT_EQ(header.blkPlayList.SubPaths.Count(), 1);
  EXPECT_EQ(header.blkPlayList.PlayItems.Count(), 0);
}

TEST(VscPlaylistScheme, GoesThroughTheInstalledBuilder) {
  Controller tree;
  TVscHdPlaylist& playlist = *tree.add_playlist();
  Controller::add(playlist, "/d/a.m2ts");
  EXPECT_EQ(playlist.Scheme(), "");
  const TBdSchemeBuilder previous = set_bd_scheme_builder(
      [](std::string_view mode, const std::string& path, std::string_view stream_override, int32_t index) {
        return std::string(mode) + "|" + path + "|" + std::string(stream_override) + "|" + std::to_string(index);
      });
  EXPECT_EQ(playlist.Scheme(), "UNKNOWN|/discs/one/BDMV/index.bdmv|None|0");
  set_bd_scheme_builder(previous);
  EXPECT_EQ(playlist.Scheme(), "");
}

}  // namespace
}  // namespace qel
