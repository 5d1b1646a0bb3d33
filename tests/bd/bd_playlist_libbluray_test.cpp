// libbluray judges a disc folder of our index, movie objects, two playlists
// and the clip-information file of the BD test clip: the titles' durations,
// chapters, clips, stream PIDs, coding types and languages are what we wrote,
// and its HDMV machine runs the first-play object's PlayPlayList command.
#include <gtest/gtest.h>
#include <libbluray/bluray.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bd/ds_model_bdmv_index.h"
#include "bd/ds_model_bdmv_movieobject.h"
#include "bd/ds_model_bdmv_playlist.h"
#include "bd_clip_from_facts.h"
#include "bd_fixture.h"
#include "bd_test_files.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::BdClipFacts;

struct BlurayCloser {
  void operator()(BLURAY* bd) const { bd_close(bd); }
};
struct TitleInfoFree {
  void operator()(BLURAY_TITLE_INFO* info) const { bd_free_title_info(info); }
};

// Two play items on the clip (its first and second half), three entry
// marks, video, audio ("eng") and PG ("deu") entries; with_sub_path adds a
// sub path on the same clip.
THdPlayList make_playlist(const BdClipFacts& facts, uint32_t in, uint32_t out, bool with_sub_path) {
  THdPlayList playlist;
  const uint32_t middle = in + (out - in) / 2;
  for (auto [from, to] : {std::pair{in, middle}, std::pair{middle, out}}) {
    TPlayItem& item = playlist.blkPlayList.PlayItems.add();
    item.ClipinformationFileName = "00000";
    item.InTime = from;
    item.OutTime = to;
    TStreamInfoPair& video = item.blkSTNTable.PrimaryVideoStreamEntries.add();
    static_cast<TStreamEntryTypeOne&>(*video.StreamEntry.StreamEntryDefinition).RefToStreamPIDOfMainClip =
        test::stream_of_type(facts, "video").pid;
    video.StreamAttribute.SetCodingType(ETsStreamTag::tsstVideoH264);
    auto& v = static_cast<TStreamAttributeVideo&>(*video.StreamAttribute.StreamAttributeDefinition);
    v.VideoFormat = test::video_format_code(test::stream_of_type(facts, "video").height);
    v.FrameRate = test::frame_rate_code(test::stream_of_type(facts, "video").frame_rate);
    TStreamInfoPair& audio = item.blkSTNTable.PrimaryAudioStreamEntries.add();
    static_cast<TStreamEntryTypeOne&>(*audio.StreamEntry.StreamEntryDefinition).RefToStreamPIDOfMainClip =
        test::stream_of_type(facts, "audio").pid;
    audio.StreamAttribute.SetCodingType(ETsStreamTag::tsstAudioAc3);
    auto& a = static_cast<TStreamAttributeAudio&>(*audio.StreamAttribute.StreamAttributeDefinition);
    a.AudioPresentationType = 3;
    a.SamplingFrequency = 1;
    a.AudioLanguageCode = "eng";
    TStreamInfoPair& pg = item.blkSTNTable.PGStreamEntries.add();
    static_cast<TStreamEntryTypeOne&>(*pg.StreamEntry.StreamEntryDefinition).RefToStreamPIDOfMainClip = 0x1200;
    pg.StreamAttribute.SetCodingType(ETsStreamTag::tsstImagePgs);
    static_cast<TStreamAttributeOverlayBitmap&>(*pg.StreamAttribute.StreamAttributeDefinition).OBLanguageCode = "deu";
  }
  for (auto [item, time] : {std::pair{0, in}, std::pair{0, in + (middle - in) / 2}, std::pair{1, middle}}) {
    TPlayListMark& mark = playlist.blkPlayListMarks.add();
    mark.RefToPlayItemId = static_cast<uint16_t>(item);
    mark.MarkTimeStamp = time;
  }
  if (with_sub_path) {
    TSubPath& path = playlist.blkPlayList.SubPaths.add();
    path.SubPathType = 5;
    TSubPlayItem& sub = path.SubPlayItems.add();
    sub.ClipinformationFileName = "00000";
    sub.InTime = in;
    sub.OutTime = out;
  }
  return playlist;
}

TEST(BdPlaylistLibbluray, TitlesShowWhatWeWrote) {
  const BdClipFacts& facts = test::bd_clip_fixture();
  ASSERT_FALSE(facts.folder.empty());
  test::TempFolder folder;
  const std::string bdmv = folder / "BDMV";
  fs::create_directories(bdmv + "/STREAM");
  fs::create_symlink(facts.m2ts, bdmv + "/STREAM/00000.m2ts");

  THdClipInformationFile clip;
  test::fill_from_facts(facts, clip);
  ASSERT_EQ(clip.save(bdmv + "/CLIPINF/00000.clpi"), EHdError::hdOK);
  const uint32_t in = clip.blkSequenceInfo.GetItem(0)->PresentationStartTime;
  const uint32_t out = clip.blkSequenceInfo.GetItem(0)->PresentationEndTime;

  THdIndex index;
  auto first = std::make_unique<TFirstPlayBackTitleType1>();
  first->FirstPlayBackMObjIDRef = 0;
  index.blkIndexes.FirstPlayBackTitle = std::move(first);
  auto top = std::make_unique<TTopMenuObjectType1>();
  top->TopMenuMObjIdRef = 0;
  index.blkIndexes.TopMenuObject = std::move(top);
  TMovieTitle& title = *index.blkIndexes.MovieTitle.Add();
  auto object = std::make_unique<TTItleObjectType1>();
  object->TitleMObjIDRef = 0;
  title.TitleObject = std::move(object);
  ASSERT_EQ(index.Save(bdmv + "/index.bdmv"), EHdError::hdOK);
  TMovieObjectBDMV objects;
  objects.blkMovieObjects.MovieObjects.Add()->NavigationCommand.PlayPlayList(1);
  ASSERT_EQ(objects.Save(bdmv + "/MovieObject.bdmv"), EHdError::hdOK);

  THdPlayList first_list = make_playlist(facts, in, out, false);
  ASSERT_EQ(first_list.Save(bdmv + "/PLAYLIST/00001.mpls"), EHdErrors{EHdError::hdOK});
  THdPlayList second_list = make_playlist(facts, in, out, true);
  ASSERT_EQ(second_list.Save(bdmv + "/PLAYLIST/00002.mpls"), EHdErrors{EHdError::hdOK});

  std::unique_ptr<BLURAY, BlurayCloser> bd(bd_open(folder.path().c_str(), nullptr));
  ASSERT_NE(bd, nullptr);
  ASSERT_EQ(bd_get_titles(bd.get(), TITLES_ALL, 0), 2u);
  for (uint32_t t = 0; t < 2; ++t) {
    std::unique_ptr<BLURAY_TITLE_INFO, TitleInfoFree> info(bd_get_title_info(bd.get(), t, 0));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->playlist, t + 1);
    EXPECT_EQ(info->duration, uint64_t{out - in} * 2);  // 90 kHz
    ASSERT_EQ(info->chapter_count, 3u);
    EXPECT_EQ(info->chapters[2].start, uint64_t{(out - in) / 2} * 2);
    ASSERT_EQ(info->clip_count, 2u);
    EXPECT_STREQ(info->clips[0].clip_id, "00000");
    ASSERT_EQ(info->clips[0].video_stream_count, 1);
    EXPECT_EQ(info->clips[0].video_streams[0].pid, test::stream_of_type(facts, "video").pid);
    EXPECT_EQ(info->clips[0].video_streams[0].coding_type, 0x1B);
    ASSERT_EQ(info->clips[0].audio_stream_count, 1);
    EXPECT_EQ(info->clips[0].audio_streams[0].coding_type, 0x81);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->clips[0].audio_streams[0].lang), 3), "eng");
    ASSERT_EQ(info->clips[0].pg_stream_count, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->clips[0].pg_streams[0].lang), 3), "deu");
  }
  // The HDMV machine runs the first-play object: PlayPlayList(1).
  ASSERT_TRUE(bd_play(bd.get()));
  BD_EVENT event;
  bool played = false;
  for (int i = 0; i < 100 && !played; ++i) {
    unsigned char buffer[6144];
    bd_read_ext(bd.get(), buffer, sizeof buffer, &event);
    while (event.event != BD_EVENT_NONE) {
      if (event.event == BD_EVENT_PLAYLIST && event.param == 1) played = true;
      if (!bd_get_event(bd.get(), &event)) break;
    }
  }
  EXPECT_TRUE(played);
}

}  // namespace
}  // namespace qel
