// The stream model of controller play items: check states of lists and
// overview entries, the support rule, sorting, copies and texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bd/ds_vsc_streams.h"
#include "bd_vsc_tree.h"
#include "core/rtl_exceptions.h"

namespace qel {
namespace {

using enum EHDCheckState;
using test::VscTree;

TEST(VscStreams, ListStateFollowsItsStreams) {
  struct Case {
    std::vector<EHDCheckState> streams;
    EHDCheckState list;
    int enabled_count;
  };
  const Case cases[] = {
      {{}, hdcsNo, 0},
      {{hdcsNo, hdcsNo}, hdcsNo, 0},
      {{hdcsYes, hdcsUnknown}, hdcsYes, 1},
      {{hdcsYes, hdcsNo}, hdcsChilds, 1},
      {{hdcsChilds, hdcsYes}, hdcsYes, 1},
  };
  for (const Case& c : cases) {
    TVscAudioStreamsCollection list(nullptr);
    for (EHDCheckState s : c.streams) list.Add()->SetEnabled(s);
    EXPECT_EQ(list.Enabled(), c.list) << c.streams.size();
    EXPECT_EQ(list.EnabledStreamsCount(), c.enabled_count);
  }
}

TEST(VscStreams, WritingAListStateSetsEveryStreamExceptChilds) {
  TVscVideoStreamsCollection list(nullptr);
  list.Add()->SetEnabled(hdcsYes);
  list.Add()->SetEnabled(hdcsNo);
  list.SetEnabled(hdcsChilds);
  EXPECT_EQ(list.Stream(0)->Enabled(), hdcsYes);
  EXPECT_EQ(list.Stream(1)->Enabled(), hdcsNo);
  list.SetEnabled(hdcsNo);
  EXPECT_EQ(list.Enabled(), hdcsNo);
  EXPECT_EQ(list.Stream(0)->Enabled(), hdcsNo);
}

TEST(VscStreams, SupportRule) {
  const std::pair<ETsStreamTag, bool> cases[] = {
      {ETsStreamTag::tsstVideoH264, true},       {ETsStreamTag::tsstVideoHevc, true},
      {ETsStreamTag::tsstAudioPcmBluray, true},  {ETsStreamTag::tsstAudioAc3, true},
      {ETsStreamTag::tsstImagePgs, true},        {ETsStreamTag::tsstImageIgs, true},
      {ETsStreamTag::tsstVideoMpeg2, false},     {ETsStreamTag::tsstVideoVc1, false},
      {ETsStreamTag::tsstAudioDts, false},       {ETsStreamTag::tsstAudioDtsHd, false},
      {ETsStreamTag::tsstAudioAc3TrueHd, false}, {ETsStreamTag::tsstAudioAc3Plus, false},
      {ETsStreamTag::tsstImageTextSubtitle, false}, {ETsStreamTag::tsstAudioSecondaryEac3, false},
  };
  for (auto [tag, supported] : cases) {
    EXPECT_EQ(is_stream_coding_supported(tag), supported) << int(tag);
    TVscAudioStreamsCollection list(nullptr);
    list.Add()->streamCodingType = tag;
    EXPECT_EQ(list.areStreamsSupported(), supported);
  }
  EXPECT_TRUE(TVscAudioStreamsCollection(nullptr).areStreamsSupported());
}

TEST(VscStreams, SortIsStableByPid) {
  TVscPgStreamsCollection list(nullptr);
  for (uint16_t pid : {300, 17, 300, 16}) list.Add()->PID = pid;
  TVscStreamBase* first300 = list.Stream(0);
  TVscStreamBase* second300 = list.Stream(2);
  list.SortStreams();
  std::vector<uint16_t> pids;
  for (int i = 0; i < list.Count(); ++i) pids.push_back(list.Stream(i)->PID);
  EXPECT_EQ(pids, (std::vector<uint16_t>{16, 17, 300, 300}));
  EXPECT_EQ(list.Stream(2), first300);
  EXPECT_EQ(list.Stream(3), second300);
}

TEST(VscStreams, SameStateAgainLeavesThePlayItemAlone) {
  VscTree tree;
  TVscHdPlayItem* item = test::add_item(tree, "/clips/a.m2ts");
  TVscStreamBase* video = item->PrimaryVideoStreams.Stream(0);
  (void)item->Enabled();  // recomputed and cached
  tree.playlist->IsSizeChanged = false;
  video->SetEnabled(hdcsYes);
  EXPECT_FALSE(item->IsCheckStateChanged());
  EXPECT_FALSE(tree.playlist->IsSizeChanged);
  video->SetEnabled(hdcsNo);
  EXPECT_TRUE(tree.playlist->IsSizeChanged);
  EXPECT_EQ(item->Enabled(), hdcsChilds);
}

TEST(VscStreams, OverviewEntryStateAndWrites) {
  TVscAudioStreamsCollection list(nullptr);
  TVscStreamBase* a = list.Add();
  TVscStreamBase* b = list.Add();
  TVscAudioStreamsOverviewCollection overview(nullptr);
  TVscOverviewAudioStream* entry = overview.Add();
  EXPECT_EQ(entry->Enabled(), hdcsNo);  // no accessor
  entry->Streams.AddStream(a);
  entry->Streams.AddStream(b);
  b->SetEnabled(hdcsChilds);
  EXPECT_EQ(entry->Enabled(), hdcsChilds);
  entry->SetEnabled(hdcsChilds);
  EXPECT_EQ(a->Enabled(), hdcsYes);
  EXPECT_EQ(b->Enabled(), hdcsChilds);
  entry->SetEnabled(hdcsNo);
  EXPECT_EQ(a->Enabled(), hdcsNo);
  EXPECT_EQ(b->Enabled(), hdcsNo);
  EXPECT_EQ(entry->Enabled(), hdcsNo);
  entry->SetEnabled(hdcsYes);
  EXPECT_EQ(entry->Enabled(), hdcsYes);
}

TEST(VscStreams, AccessorOfAFreedStreamReadsNone) {
  TVscVideoStreamsCollection list(nullptr);
  TVscStreamBase* a = list.Add();
  TVscStreamBase* b = list.Add();
  b->SetEnabled(hdcsNo);
  TVscVideoStreamsOverviewCollection overview(nullptr);
  TVscOverviewVideoStream* entry = overview.Add();
  TVscStreamsAccessors* to_a = entry->Streams.AddStream(a);
  entry->Streams.AddStream(b);
  EXPECT_EQ(entry->Enabled(), hdcsChilds);
  list.Delete(0);
  EXPECT_EQ(to_a->Ori(), nullptr);
  EXPECT_EQ(entry->Enabled(), hdcsNo);  // only b is left
  entry->SetEnabled(hdcsYes);            // passes over the freed stream
  EXPECT_EQ(b->Enabled(), hdcsYes);
  TVscVideoStreamsOverviewCollection copy(nullptr);
  TVscStreamsAccessorsCollection accessors(nullptr);
  entry->Streams.AssignTo(accessors);
  EXPECT_EQ(accessors.Items(0)->Ori(), nullptr);
  EXPECT_EQ(accessors.Items(1)->Ori(), b);
}

TEST(VscStreams, DefaultIsExclusive) {
  TVscPgStreamsOverviewCollection overview(nullptr);
  TVscOverviewStreamBase* found = nullptr;
  overview.Add()->SetIsDefault(true);
  TVscOverviewPgStream* second = overview.Add();
  EXPECT_EQ(overview.DefaultStream(), overview.Items(0));
  second->SetIsDefault(true);
  EXPECT_FALSE(overview.Items(0)->IsDefault());
  EXPECT_EQ(overview.DefaultStream(), second);
  EXPECT_TRUE(overview.GetDefaultButton(found));
  EXPECT_EQ(found, second);
  second->SetIsDefault(false);
  EXPECT_FALSE(overview.GetDefaultButton(found));
  EXPECT_EQ(found, nullptr);
}

TEST(VscStreams, CopyRules) {
  TVscVideoStreamsCollection videos(nullptr);
  TVscAudioStreamsCollection audios(nullptr);
  TVscVideoStream* video = videos.Add();
  video->PID = 0x1011;
  video->SetEnabled(hdcsNo);
  video->SetIsExternal(true);  // without a sub play item
  video->StreamAttribute.VideoFormat = 6;
  video->Focused = true;
  video->Expanded = true;
  TVscVideoStream* copy = videos.Add();
  video->AssignTo(*copy);
  EXPECT_EQ(copy->PID, 0x1011);
  EXPECT_EQ(copy->Enabled(), hdcsNo);
  EXPECT_FALSE(copy->IsExternal());
  EXPECT_EQ(copy->StreamAttribute.VideoFormat, 6);
  EXPECT_TRUE(copy->Focused);
  EXPECT_FALSE(copy->Expanded);

  TVscAudioStream* audio = audios.Add();
  try {
    video->AssignTo(*audio);
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Unable to assign TVscVideoStream to TVscAudioStream !");
  }
  EXPECT_EQ(audio->PID, 0x1011);  // the base part went first

  TVscPgStreamsCollection pgs(nullptr);
  TvscPgStream* pg = pgs.Add();
  pg->StreamAttribute.OBLanguageCode = "deu";
  pg->TextSubStreamAttribute.TSLanguageCode = "fra";
  TvscPgStream* pg_copy = pgs.Add();
  pg_copy->TextSubStreamAttribute.TSLanguageCode = "ita";
  pg->AssignTo(*pg_copy);
  EXPECT_EQ(pg_copy->StreamAttribute.OBLanguageCode, "deu");
  EXPECT_EQ(pg_copy->TextSubStreamAttribute.TSLanguageCode, "ita");

  TVscIgStreamsCollection igs(nullptr);
  TVscIgStream* ig = igs.Add();
  ig->PID = 0x1400;
  TVscAudioStream* untouched = audios.Add();
  EXPECT_THROW(ig->AssignTo(*untouched), EConvertError);
  EXPECT_EQ(untouched->PID, 0);  // nothing copied before the error

  TVscVideoStreamsOverviewCollection overview(nullptr);
  TVscOverviewVideoStream* entry = overview.Add();
  video->AssignTo(*entry);
  EXPECT_EQ(entry->PID, 0x1011);
  EXPECT_EQ(entry->VideoFormat, 6);
  TVscAudioStreamsOverviewCollection audio_overview(nullptr);
  EXPECT_THROW(video->AssignTo(*audio_overview.Add()), EConvertError);
  EXPECT_THROW(entry->AssignTo(*audio_overview.Add()), EConvertError);
}

TEST(VscStreams, CollectionCopyTakesFlagsAndStreams) {
  TVscAudioStreamsCollection from(nullptr), to(nullptr);
  from.Expanded = true;
  from.Add()->PID = 5;
  from.Add()->PID = 6;
  to.Add()->PID = 99;
  from.AssignTo(to);
  ASSERT_EQ(to.Count(), 2);
  EXPECT_EQ(to.Stream(1)->PID, 6);
  EXPECT_TRUE(to.Expanded);
  EXPECT_THROW((void)to.Items(2), EListError);
  EXPECT_THROW((void)TVscAudioStreamsCollection(nullptr).Last(), EListError);
}

TEST(VscStreams, PgAttributeByClass) {
  TVscPgStreamsCollection pgs(nullptr);
  TvscPgStream* pg = pgs.Add();
  TStreamAttributeOverlayBitmap bitmap;
  bitmap.OBLanguageCode = "jpn";
  pg->AssignStreamAttribute(bitmap);
  TStreamAttributeTextSub text;
  text.TSLanguageCode = "kor";
  pg->AssignStreamAttribute(text);
  EXPECT_EQ(pg->StreamAttribute.OBLanguageCode, "jpn");
  EXPECT_EQ(pg->TextSubStreamAttribute.TSLanguageCode, "kor");
  EXPECT_THROW(pg->AssignStreamAttribute(TStreamAttributeAudio()), EConvertError);
}

TEST(VscStreams, Texts) {
  VscTree tree;
  tree.playlist->SetPlaylistName("Main");
  TVscVideoStreamsOverviewCollection videos(tree.playlist);
  TVscOverviewVideoStream* video = videos.Add();
  video->PID = 0x1011;
  video->AspectRatio = 3;
  video->VideoFormat = 6;
  EXPECT_EQ(video->AspectRatioToString(), "16:9 (1.77)");
  EXPECT_EQ(video->ToShortString(), "[1011, 1080p]");
  EXPECT_EQ(video->ToString(), "Video stream 4113 in Playlist \"Main\"");
  EXPECT_EQ(videos.ToString(), "Video streams in Playlist \"Main\"");
  const std::pair<EStnType, const char*> stn[] = {
      {EStnType::stPrimaryVideo, "Primary"},      {EStnType::stPrimaryAudio, "Primary"},
      {EStnType::stPresentationGraphics, "Subtitle"}, {EStnType::stInteractiveGraphics, "Menu"},
      {EStnType::stSecondaryVideo, "Secondary"},  {EStnType::stSecondaryAudio, "Secondary"},
      {EStnType::stPiP, "Picture in picture"},
  };
  for (auto [type, text] : stn) {
    video->SetStnType(type);
    EXPECT_EQ(video->StnTypeToString(), text);
  }
  TVscAudioStreamsOverviewCollection audios(tree.playlist);
  TVscOverviewAudioStream* audio = audios.Add();
  audio->PID = 0x1100;
  audio->AudioLanguageCode = "eng";
  audio->streamCodingType = ETsStreamTag::tsstAudioAc3;
  EXPECT_EQ(audio->ToShortString(), "[1100 eng AC3]");
  TVscPgStreamsOverviewCollection pgs(tree.playlist);
  TVscOverviewPgStream* pg = pgs.Add();
  pg->PID = 0x1200;
  pg->OBLanguageCode = "deu";
  pg->streamCodingType = ETsStreamTag::tsstImagePgs;
  EXPECT_EQ(pg->ToShortString(), "[1200 deu 90]");
  EXPECT_EQ(pgs.ToString(), "Subtitle streams in Playlist \"Main\"");

  TVscHdPlayItem* item = test::add_item(tree, "/clips/feature.m2ts");
  EXPECT_EQ(item->PrimaryAudioStreams.Stream(0)->ToString(), "Audio stream 4352 in [0: feature: 00:00:01]");
}

}  // namespace
}  // namespace qel
