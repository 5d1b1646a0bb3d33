#include "bd_disc_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "bd/ds_model_bdmv_index.h"
#include "bd/ds_model_bdmv_movieobject.h"
#include "bd_clip_from_facts.h"

namespace qel::test {

namespace fs = std::filesystem;

THdPlayList make_disc_playlist(const BdClipFacts& facts, uint32_t in, uint32_t out, bool with_sub_path) {
  THdPlayList playlist;
  const uint32_t middle = in + (out - in) / 2;
  for (auto [from, to] : {std::pair{in, middle}, std::pair{middle, out}}) {
    TPlayItem& item = playlist.blkPlayList.PlayItems.add();
    item.ClipinformationFileName = "00000";
    item.InTime = from;
    item.OutTime = to;
    TStreamInfoPair& video = item.blkSTNTable.PrimaryVideoStreamEntries.add();
    static_cast<TStreamEntryTypeOne&>(*video.StreamEntry.StreamEntryDefinition).RefToStreamPIDOfMainClip =
        stream_of_type(facts, "video").pid;
    video.StreamAttribute.SetCodingType(ETsStreamTag::tsstVideoH264);
    auto& v = static_cast<TStreamAttributeVideo&>(*video.StreamAttribute.StreamAttributeDefinition);
    v.VideoFormat = video_format_code(stream_of_type(facts, "video").height);
    v.FrameRate = frame_rate_code(stream_of_type(facts, "video").frame_rate);
    TStreamInfoPair& audio = item.blkSTNTable.PrimaryAudioStreamEntries.add();
    static_cast<TStreamEntryTypeOne&>(*audio.StreamEntry.StreamEntryDefinition).RefToStreamPIDOfMainClip =
        stream_of_type(facts, "audio").pid;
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

BdDiscTimes write_bd_disc(const std::string& root, const BdClipFacts& facts, bool copy_stream, bool with_backup) {
  const std::string bdmv = root + "/BDMV";
  fs::create_directories(bdmv + "/STREAM");
  if (copy_stream)
    fs::copy_file(facts.m2ts, bdmv + "/STREAM/00000.m2ts");
  else
    fs::create_symlink(facts.m2ts, bdmv + "/STREAM/00000.m2ts");

  BdDiscTimes times;
  THdClipInformationFile clip;
  fill_from_facts(facts, clip);
  EXPECT_EQ(clip.save(bdmv + "/CLIPINF/00000.clpi"), EHdError::hdOK);
  times.in = clip.blkSequenceInfo.GetItem(0)->PresentationStartTime;
  times.out = clip.blkSequenceInfo.GetItem(0)->PresentationEndTime;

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
  EXPECT_EQ(index.Save(bdmv + "/index.bdmv"), EHdError::hdOK);
  TMovieObjectBDMV objects;
  objects.blkMovieObjects.MovieObjects.Add()->NavigationCommand.PlayPlayList(1);
  EXPECT_EQ(objects.Save(bdmv + "/MovieObject.bdmv"), EHdError::hdOK);

  THdPlayList first_list = make_disc_playlist(facts, times.in, times.out, false);
  EXPECT_EQ(first_list.Save(bdmv + "/PLAYLIST/00001.mpls"), EHdErrors{EHdError::hdOK});
  THdPlayList second_list = make_disc_playlist(facts, times.in, times.out, true);
  EXPECT_EQ(second_list.Save(bdmv + "/PLAYLIST/00002.mpls"), EHdErrors{EHdError::hdOK});

  if (with_backup) {
    fs::create_directories(bdmv + "/BACKUP");
    for (const char* name : {"index.bdmv", "MovieObject.bdmv", "PLAYLIST", "CLIPINF"})
      fs::copy(bdmv + "/" + name, bdmv + "/BACKUP/" + name, fs::copy_options::recursive);
  }
  return times;
}

}  // namespace qel::test
