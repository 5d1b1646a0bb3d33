// libbluray judges a disc made through the controller: play items added from
// the clip-information files of two ffmpeg-made clips, one stream disabled and
// one audio stream linked from the other clip, converted into a playlist file
// and saved as a BDMV folder with index and movie objects.
#include <gtest/gtest.h>
#include <libbluray/bluray.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bd/ds_base_paths.h"
#include "bd/ds_model_bdmv_index.h"
#include "bd/ds_model_bdmv_movieobject.h"
#include "bd/ds_model_bdmv_structure.h"
#include "bd_clip_from_facts.h"
#include "bd_fixture.h"
#include "bd_libbluray_handles.h"
#include "bd_test_files.h"
#include "bd_vsc_tree.h"
#include "support/cached_fixture.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::BdClipFacts;
using test::BlurayCloser;
using test::TitleInfoFree;

// The index and movie objects of a disc whose first play and one title play playlist 0.
void fill_navigation(THdStructure& set) {
  auto first = std::make_unique<TFirstPlayBackTitleType1>();
  first->FirstPlayBackMObjIDRef = 0;
  set.IndexBDMV.blkIndexes.FirstPlayBackTitle = std::move(first);
  auto top = std::make_unique<TTopMenuObjectType1>();
  top->TopMenuMObjIdRef = 0;
  set.IndexBDMV.blkIndexes.TopMenuObject = std::move(top);
  auto title = std::make_unique<TTItleObjectType1>();
  title->TitleMObjIDRef = 0;
  set.IndexBDMV.blkIndexes.MovieTitle.Add()->TitleObject = std::move(title);
  set.movieObject.blkMovieObjects.MovieObjects.Add()->NavigationCommand.PlayPlayList(0);
}

// A source structure around a fixture clip: its stream, its clip information
// (made from ffprobe's facts) and an index. Returns the clip-information path.
std::string write_source(const std::string& root, const BdClipFacts& facts) {
  fs::create_directories(root + "/BDMV/STREAM");
  fs::copy_file(facts.m2ts, root + "/BDMV/STREAM/00000.m2ts");
  THdClipInformationFile clip;
  test::fill_from_facts(facts, clip);
  EXPECT_EQ(clip.save(root + "/BDMV/CLIPINF/00000.clpi"), EHdError::hdOK);
  TBDMV set;
  fill_navigation(set);
  EXPECT_EQ(set.IndexBDMV.Save(root + "/BDMV/index.bdmv"), EHdError::hdOK);
  return root + "/BDMV/CLIPINF/00000.clpi";
}

TEST(VscLibbluray, PlayItemsMakeAPlaylistLibblurayReads) {
  const std::string fixture =
      test::cached_fixture("bd_controller_clips", std::string(QEL_BD_TEST_DIR) + "/make_bd_controller_clips.sh");
  ASSERT_FALSE(fixture.empty());
  const BdClipFacts a = test::read_bd_clip_facts(fixture + "/a");
  const BdClipFacts b = test::read_bd_clip_facts(fixture + "/b");
  test::TempFolder folder;
  const std::string clpi_a = write_source(folder / "source_a", a);
  const std::string clpi_b = write_source(folder / "source_b", b);

  test::VscTree tree;
  TVscHdPlayItem* item_a = tree.items().AddPlayItem(clpi_a, 0, 0, 0, 0, 0);
  TVscHdPlayItem* item_b = tree.items().AddPlayItem(clpi_b, 0, 0, 0, 0, 0);
  ASSERT_EQ(item_a->ErrorStatus, EHdError::hdOK);
  ASSERT_EQ(item_b->ErrorStatus, EHdError::hdOK);
  ASSERT_EQ(item_a->PrimaryAudioStreams.Count(), 2);
  TVscStreamBase* lpcm = item_a->PrimaryAudioStreams.Stream(1);
  ASSERT_EQ(lpcm->streamCodingType, ETsStreamTag::tsstAudioPcmBluray);
  lpcm->SetEnabled(EHDCheckState::hdcsNo);
  const uint16_t linked_pid = item_b->PrimaryAudioStreams.Stream(0)->PID;
  ASSERT_EQ(linked_pid, 0x1110);
  item_a->LinkExternalStream(*item_b->PrimaryAudioStreams.Stream(0));
  // The linked track first: libbluray reports the sub path of a list's
  // first entry for every entry of the list.
  item_a->PrimaryAudioStreams.Stream(2)->SetIndex(0);
  // A chapter at the start of each play item; the playlist file gets them as
  // its entry marks (libbluray reads no playlist without a mark block).
  for (TVscHdPlayItem* item : {item_a, item_b}) item->Chapters.AddChapter(0, item->inTime, 0, 1, 0xFFFF);

  TBDMV set;
  fill_navigation(set);
  THdPlayList& playlist = set.PlayLists.add();
  playlist.PlaylistFileName = "00000";
  for (int i = 0; i < tree.items().Count(); ++i)
    if (tree.items().Items(i)->Enabled() != EHDCheckState::hdcsNo)
      tree.items().Items(i)->AssignTo(playlist.blkPlayList.PlayItems.add());
  tree.playlist->SubPaths.AssignTo(playlist.blkPlayList.SubPaths);
  for (TVscHdPlayItem* item : {item_a, item_b}) {
    TPlayListMark& mark = playlist.blkPlayListMarks.add();
    mark.RefToPlayItemId = item->Chapters.Items(0)->RefToPlayItemId();
    mark.MarkTimeStamp = static_cast<uint32_t>(item->Chapters.Items(0)->MarkTimeStamp);
  }
  for (int i = 0; i < tree.controller.ClipFilesCollection.Count(); ++i) {
    const TVscClipFile& file = *tree.controller.ClipFilesCollection.Items(i);
    THdClipInformationFile& clip = *set.clipInf.add();
    ASSERT_EQ(clip.Load(stream_to_clip_info_path(file.SourceLocationPath), true), EHdError::hdOK);
    clip.ClipInfFileName = file.FileName();
  }
  const std::string disc = folder / "disc";
  ASSERT_EQ(set.Save(disc), EHdError::hdOK);

  std::system(("cp " + disc + "/BDMV/PLAYLIST/00000.mpls /tmp/bdcn/ >&2").c_str());
  std::unique_ptr<BLURAY, BlurayCloser> bd(bd_open(disc.c_str(), nullptr));
  ASSERT_NE(bd, nullptr);
  std::unique_ptr<BLURAY_TITLE_INFO, TitleInfoFree> info(bd_get_playlist_info(bd.get(), 0, 0));
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->clip_count, 2u);
  ASSERT_EQ(info->chapter_count, 2u);
  EXPECT_EQ(info->chapters[1].start, uint64_t{item_a->outTime - item_a->inTime} * 2);
  const uint32_t times[2][2] = {{item_a->inTime, item_a->outTime}, {item_b->inTime, item_b->outTime}};
  const BdClipFacts* facts[2] = {&a, &b};
  for (uint32_t c = 0; c < 2; ++c) {
    const BLURAY_CLIP_INFO& clip = info->clips[c];
    EXPECT_EQ(std::string(clip.clip_id), c == 0 ? "00000" : "00001");
    EXPECT_EQ(clip.in_time, uint64_t{times[c][0]} * 2);
    EXPECT_EQ(clip.out_time, uint64_t{times[c][1]} * 2);
    ASSERT_EQ(clip.video_stream_count, 1);
    EXPECT_EQ(clip.video_streams[0].pid, test::stream_of_type(*facts[c], "video").pid);
    EXPECT_EQ(clip.video_streams[0].coding_type, 0x1B);
    EXPECT_EQ(clip.video_streams[0].subpath_id, 0xFF);  // the main path
  }
  // Clip a: the AC-3 of clip b on sub path 0, then its own AC-3; not the disabled LPCM.
  const BLURAY_CLIP_INFO& clip_a = info->clips[0];
  ASSERT_EQ(clip_a.audio_stream_count, 2);
  EXPECT_EQ(clip_a.audio_streams[0].pid, linked_pid);
  EXPECT_EQ(clip_a.audio_streams[0].coding_type, 0x81);
  EXPECT_EQ(clip_a.audio_streams[0].subpath_id, 0);
  EXPECT_EQ(clip_a.audio_streams[1].pid, test::stream_of_type(a, "audio").pid);
  EXPECT_EQ(clip_a.audio_streams[1].coding_type, 0x81);
  for (int i = 0; i < clip_a.audio_stream_count; ++i) EXPECT_NE(clip_a.audio_streams[i].coding_type, 0x80);
  ASSERT_EQ(info->clips[1].audio_stream_count, 1);
  EXPECT_EQ(info->clips[1].audio_streams[0].pid, linked_pid);
  // The sub path names clip b's file.
  ASSERT_EQ(playlist.blkPlayList.SubPaths.Count(), 1);
  EXPECT_EQ(playlist.blkPlayList.SubPaths.GetItem(0)->SubPlayItems.GetItem(0)->ClipinformationFileName, "00001");
  EXPECT_TRUE(fs::exists(disc + "/BDMV/STREAM/00001.m2ts"));
}

}  // namespace
}  // namespace qel
