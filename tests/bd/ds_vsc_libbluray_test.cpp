// libbluray judges a disc made through the controller: play items added from
// the clip-information files of two ffmpeg-made clips, one stream disabled and
// one audio stream linked from the other clip, converted into a playlist file
// and saved as a BDMV folder with index and movie objects.
#include <gtest/gtest.h>
#include <libbluray/bluray.h>

#include <algorithm>
#include <cstdio>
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

// --- playlists round trip -------------------------------------------------------

// A video entry, then audio entries (PID, coding type, language) of clip's
// streams into item's STN table.
void add_entries(TPlayItem& item, const BdClipFacts& facts, std::initializer_list<std::pair<int, const char*>> audio) {
  TStreamInfoPair& video = item.blkSTNTable.PrimaryVideoStreamEntries.add();
  static_cast<TStreamEntryTypeOne&>(*video.StreamEntry.StreamEntryDefinition).RefToStreamPIDOfMainClip =
      test::stream_of_type(facts, "video").pid;
  video.StreamAttribute.SetCodingType(ETsStreamTag::tsstVideoH264);
  auto& v = static_cast<TStreamAttributeVideo&>(*video.StreamAttribute.StreamAttributeDefinition);
  v.VideoFormat = test::video_format_code(test::stream_of_type(facts, "video").height);
  v.FrameRate = test::frame_rate_code(test::stream_of_type(facts, "video").frame_rate);
  v.AspectRatio = 3;
  int nth = 0;
  for (const BdClipFacts::Stream& s : facts.streams) {
    if (s.codec_type != "audio") continue;
    for (auto [index, language] : audio) {
      if (index != nth) continue;
      TStreamInfoPair& pair = item.blkSTNTable.PrimaryAudioStreamEntries.add();
      static_cast<TStreamEntryTypeOne&>(*pair.StreamEntry.StreamEntryDefinition).RefToStreamPIDOfMainClip = s.pid;
      pair.StreamAttribute.SetCodingType(s.codec_name == "ac3" ? ETsStreamTag::tsstAudioAc3
                                                               : ETsStreamTag::tsstAudioPcmBluray);
      auto& a = static_cast<TStreamAttributeAudio&>(*pair.StreamAttribute.StreamAttributeDefinition);
      a.AudioPresentationType = 3;
      a.SamplingFrequency = 1;
      a.AudioLanguageCode = language;
    }
    ++nth;
  }
}

TPlayItem& add_file_item(THdPlayList& playlist, const char* clip, uint32_t in, uint32_t out) {
  TPlayItem& item = playlist.blkPlayList.PlayItems.add();
  item.ClipinformationFileName = clip;
  item.InTime = in;
  item.OutTime = out;
  return item;
}

void add_mark(THdPlayList& playlist, uint16_t item, uint32_t time) {
  TPlayListMark& mark = playlist.blkPlayListMarks.add();
  mark.RefToPlayItemId = item;
  mark.MarkTimeStamp = time;
}

// The source disc, written through a structure set: clips a (00000) and b
// (00001); playlist 00000 plays two halves of a with three chapters, 00001
// all of a with its AC-3 ("eng") and LPCM ("fra"), 00002 all of b with a's
// AC-3 on a sub path.
struct SourceDisc {
  std::string root;
  BdClipFacts a, b;
};

SourceDisc write_source_disc(const std::string& folder) {
  const std::string fixture =
      test::cached_fixture("bd_controller_clips", std::string(QEL_BD_TEST_DIR) + "/make_bd_controller_clips.sh");
  EXPECT_FALSE(fixture.empty());
  SourceDisc disc{folder + "/source", test::read_bd_clip_facts(fixture + "/a"),
                  test::read_bd_clip_facts(fixture + "/b")};
  TBDMV set;
  fill_navigation(set);
  const BdClipFacts* facts[2] = {&disc.a, &disc.b};
  uint32_t in[2], out[2];
  for (int c = 0; c < 2; ++c) {
    THdClipInformationFile& clip = *set.clipInf.add();
    const std::string clpi = write_source(folder + "/clip" + std::to_string(c), *facts[c]);
    EXPECT_EQ(clip.Load(clpi, true), EHdError::hdOK);
    clip.ClipInfFileName = c == 0 ? "00000" : "00001";
    in[c] = clip.blkSequenceInfo.GetItem(0)->PresentationStartTime;
    out[c] = clip.blkSequenceInfo.GetItem(0)->PresentationEndTime;
  }
  const uint32_t middle = in[0] + (out[0] - in[0]) / 2;

  THdPlayList& halves = set.PlayLists.add();
  halves.PlaylistFileName = "00000";
  add_entries(add_file_item(halves, "00000", in[0], middle), disc.a, {{0, "eng"}});
  add_entries(add_file_item(halves, "00000", middle, out[0]), disc.a, {{0, "eng"}});
  add_mark(halves, 0, in[0]);
  add_mark(halves, 0, in[0] + (middle - in[0]) / 2);
  add_mark(halves, 1, middle);

  THdPlayList& languages = set.PlayLists.add();
  languages.PlaylistFileName = "00001";
  add_entries(add_file_item(languages, "00000", in[0], out[0]), disc.a, {{0, "eng"}, {1, "fra"}});
  add_mark(languages, 0, in[0]);

  THdPlayList& with_sub_path = set.PlayLists.add();
  with_sub_path.PlaylistFileName = "00002";
  TPlayItem& item = add_file_item(with_sub_path, "00001", in[1], out[1]);
  TStreamInfoPair& linked = item.blkSTNTable.PrimaryAudioStreamEntries.add();
  linked.StreamEntry.SetType(2);
  auto& two = static_cast<TStreamEntryTypeTwo&>(*linked.StreamEntry.StreamEntryDefinition);
  two.RefToStreamPIDOfSubClip = test::stream_of_type(disc.a, "audio").pid;
  linked.StreamAttribute.SetCodingType(ETsStreamTag::tsstAudioAc3);
  auto& attribute = static_cast<TStreamAttributeAudio&>(*linked.StreamAttribute.StreamAttributeDefinition);
  attribute.AudioPresentationType = 3;
  attribute.SamplingFrequency = 1;
  attribute.AudioLanguageCode = "deu";
  add_entries(item, disc.b, {{0, "eng"}});
  TSubPath& path = with_sub_path.blkPlayList.SubPaths.add();
  path.SubPathType = 5;
  TSubPlayItem& sub = path.SubPlayItems.add();
  sub.ClipinformationFileName = "00000";
  sub.InTime = in[0];
  sub.OutTime = out[0];
  add_mark(with_sub_path, 0, in[1]);
  EXPECT_EQ(set.Save(disc.root), EHdError::hdOK);
  return disc;
}

// The source disc loaded and each playlist assigned into a controller playlist.
void load_into(const std::string& root, THdVsController& controller) {
  std::unique_ptr<THdStructure> loaded = THdStructure::CreateSpecializedStructureHD(root);
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->Load(THdLoadMode::lmBruteForcePlaylist, EClipInfLoadMode::cilmFull), EHdError::hdOK);
  std::vector<THdPlayList*> playlists;
  for (int i = 0; i < loaded->PlayLists.Count(); ++i) playlists.push_back(loaded->PlayLists.GetItem(i));
  std::sort(playlists.begin(), playlists.end(),
            [](const THdPlayList* x, const THdPlayList* y) { return x->PlaylistFileName < y->PlaylistFileName; });
  for (THdPlayList* playlist : playlists)
    playlist->AssignTo(*controller.Playlists.Add(), &loaded->PlayLists.CheckedCLPIList);
}

// The controller saved as a disc: its playlists and the clips of its clip files.
void save_copy(const THdVsController& controller, const std::string& root) {
  TBDMV set;
  fill_navigation(set);
  controller.Playlists.AssignTo(set.PlayLists);
  for (int i = 0; i < controller.ClipFilesCollection.Count(); ++i) {
    const TVscClipFile& file = *controller.ClipFilesCollection.Items(i);
    THdClipInformationFile& clip = *set.clipInf.add();
    ASSERT_EQ(clip.Load(file.SourceLocationPath, true), EHdError::hdOK) << file.SourceLocationPath;
    clip.ClipInfFileName = file.FileName();
  }
  ASSERT_EQ(set.Save(root), EHdError::hdOK);
}

std::string command_output(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    pclose(pipe);
  }
  return text;
}

TEST(VscPlaylistsLibbluray, PlaylistsAssignedIntoTheControllerAndBackListTheSame) {
  test::TempFolder folder;
  const SourceDisc source = write_source_disc(folder.path());
  THdVsController controller;
  load_into(source.root, controller);
  ASSERT_EQ(controller.Playlists.Count(), 3);
  EXPECT_EQ(controller.Playlists.Items(0)->PlayItems.Items(0)->Chapters.Count(), 2);
  EXPECT_EQ(controller.Playlists.Items(1)->PlayItems.Items(0)->PrimaryAudioStreams.Count(), 2);
  EXPECT_TRUE(controller.Playlists.Items(2)->hasExternalStreams());
  EXPECT_EQ(controller.ClipFilesCollection.Count(), 2);
  const std::string copy = folder / "copy";
  save_copy(controller, copy);

  const std::string listed = command_output("cd '" + source.root + "' && bd_list_titles -a -l . 2>/dev/null");
  // Three titles: the halves with their three chapters, two languages, the
  // linked track of the sub path first.
  ASSERT_NE(listed.find("chapters:   3 angles:  1 clips:   2 (playlist: 00000.mpls)"), std::string::npos) << listed;
  EXPECT_NE(listed.find("AUD: eng fra"), std::string::npos) << listed;
  EXPECT_NE(listed.find("(playlist: 00002.mpls) V:1 A:2"), std::string::npos) << listed;
  EXPECT_NE(listed.find("AUD: deu eng"), std::string::npos) << listed;
  EXPECT_EQ(command_output("cd '" + copy + "' && bd_list_titles -a -l . 2>/dev/null"), listed);
}

TEST(VscPlaylistsLibbluray, DisabledFirstPlayItemLeavesOneClipWithItsChapters) {
  test::TempFolder folder;
  const SourceDisc source = write_source_disc(folder.path());
  THdVsController controller;
  load_into(source.root, controller);
  TVscHdPlaylist& halves = *controller.Playlists.Items(0);
  ASSERT_EQ(halves.PlayItems.Count(), 2);
  halves.PlayItems.Items(0)->SetEnabled(EHDCheckState::hdcsNo);
  // A second chapter inside the remaining play item, half a second in.
  const TVscHdPlayItem& kept = *halves.PlayItems.Items(1);
  ASSERT_NE(halves.AddChapter(int64_t{kept.inTime} * 2 + 45000, false), nullptr);
  ASSERT_EQ(kept.Chapters.Count(), 2);
  const std::string copy = folder / "copy";
  save_copy(controller, copy);

  std::unique_ptr<BLURAY, BlurayCloser> bd(bd_open(copy.c_str(), nullptr));
  ASSERT_NE(bd, nullptr);
  std::unique_ptr<BLURAY_TITLE_INFO, TitleInfoFree> info(bd_get_playlist_info(bd.get(), 0, 0));
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->clip_count, 1u);
  EXPECT_EQ(info->clips[0].in_time, uint64_t{kept.inTime} * 2);
  ASSERT_EQ(info->chapter_count, 2u);
  for (uint32_t c = 0; c < info->chapter_count; ++c) EXPECT_EQ(info->chapters[c].clip_ref, 0u) << c;
  EXPECT_EQ(info->chapters[1].start, 45000u);
}

TEST(VscPlaylistsLibbluray, PlaylistWithoutMarksIsRead) {
  test::TempFolder folder;
  const SourceDisc source = write_source_disc(folder.path());
  THdPlayList playlist;
  ASSERT_EQ(playlist.Load(source.root + "/BDMV/PLAYLIST/00001.mpls"), EHdErrors{EHdError::hdOK});
  playlist.blkPlayListMarks.Clear();
  const std::string path = source.root + "/BDMV/PLAYLIST/00003.mpls";
  ASSERT_EQ(playlist.Save(path), EHdErrors{EHdError::hdOK});
  // The mark block is there, empty, at the address the header names.
  const std::vector<uint8_t> bytes = test::read_file_bytes(path);
  const uint32_t marks = test::be32(bytes, 12);
  ASSERT_NE(marks, 0u);
  EXPECT_EQ(test::be32(bytes, marks), 2u);
  EXPECT_EQ(test::be16(bytes, marks + 4), 0u);

  std::unique_ptr<BLURAY, BlurayCloser> bd(bd_open(source.root.c_str(), nullptr));
  ASSERT_NE(bd, nullptr);
  std::unique_ptr<BLURAY_TITLE_INFO, TitleInfoFree> info(bd_get_playlist_info(bd.get(), 3, 0));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->clip_count, 1u);
  EXPECT_EQ(info->clips[0].audio_stream_count, 2);
}

}  // namespace
}  // namespace qel
