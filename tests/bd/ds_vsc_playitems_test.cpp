// Controller play items: made from clip information, their check state, the
// clip-file registry, copies, linked external streams, the conversion into a
// playlist file's play item, micro play items and the texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <vector>

#include "bd/ds_model_bdmv_index.h"
#include "bd/ds_vsc_playitems.h"
#include "bd_test_files.h"
#include "bd_vsc_tree.h"
#include "core/rtl_exceptions.h"

namespace qel {
namespace {

using enum EHDCheckState;
using test::VscTree;

TEST(VscPlayItems, MadeFromClipInformation) {
  VscTree tree;
  auto clip = test::make_clip("/clips/a.m2ts", 45000, 90000,
                              {{ETsStreamTag::tsstVideoH264, 0x1011, 6},
                               {ETsStreamTag::tsstAudioAc3, 0x1100},
                               {ETsStreamTag::tsstAudioPcmBluray, 0x1101},
                               {ETsStreamTag::tsstAudioSecondaryEac3, 0x1A00},
                               {ETsStreamTag::tsstImagePgs, 0x1200},
                               {ETsStreamTag::tsstImageIgs, 0x1400},
                               {ETsStreamTag::tsstPrivateData, 0x1F00}});
  TVscHdPlayItem* item = tree.items().AddPlayItem(clip.get(), 0, 0, 7, 1, 3);
  EXPECT_EQ(item->ErrorStatus, EHdError::hdOK);
  EXPECT_EQ(item->Duration, 1'000'000);
  EXPECT_FLOAT_EQ(item->DurationInSeconds, 1.0f);
  EXPECT_EQ(item->strDuration, "00:00:01.000");
  EXPECT_EQ(item->inTime, 45000u);
  EXPECT_EQ(item->outTime, 90000u);
  EXPECT_EQ(item->ConnectionCondition, 1);  // the argument has no effect
  EXPECT_EQ(item->stillMode, 1);
  EXPECT_EQ(item->StillTime, 3);
  EXPECT_EQ(item->TSRecordingRate, 4'000'000u);
  EXPECT_EQ(item->PrimaryVideoStreams.Count(), 1);
  EXPECT_EQ(item->PrimaryAudioStreams.Count(), 2);
  EXPECT_EQ(item->SecondaryAudioStreams.Count(), 1);
  EXPECT_EQ(item->PGStreams.Count(), 1);
  EXPECT_EQ(item->IGStreams.Count(), 1);
  EXPECT_EQ(item->streamCount(), 6);
  EXPECT_EQ(item->PrimaryAudioStreams.Stream(1)->PID, 0x1101);
  EXPECT_EQ(item->PrimaryAudioStreams.Items(0)->StreamAttribute.AudioLanguageCode, "eng");
  EXPECT_FALSE(item->areStreamsSupported());  // the secondary E-AC-3
  EXPECT_EQ(item->FileName(), "00000");
  EXPECT_EQ(item->PlayItemName(), "a.m2ts");

  // Times given stay, even outside the clip; the duration follows them.
  TVscHdPlayItem* part = tree.items().AddPlayItem(clip.get(), 50000, 200000, 0, 0, 0);
  EXPECT_EQ(part->inTime, 50000u);
  EXPECT_EQ(part->outTime, 200000u);
  EXPECT_EQ(part->Duration, 150000 * 200 / 9);

  TVscHdPlayItem* seamless = tree.items().AddPlayItem(clip.get(), true);
  EXPECT_EQ(seamless->ConnectionCondition, 5);
  EXPECT_EQ(tree.items().AddPlayItem(clip.get(), false)->ConnectionCondition, 1);
  TVscHdPlayItem* none = tree.items().AddPlayItem(nullptr, false);
  EXPECT_EQ(none->ErrorStatus, EHdError::hdClipInfFileError);
  EXPECT_EQ(tree.items().Count(), 5);
}

TEST(VscPlayItems, QualitySplitKeepsTheBestPicture) {
  struct Case {
    std::vector<uint8_t> formats;  // primary video streams in clip order
    std::vector<uint8_t> primary, secondary;
  };
  const Case cases[] = {
      {{4, 5}, {5}, {4}},        // 1080i and 720p: 720p stays
      {{0xF, 6}, {6}, {0xF}},    // an unknown format never beats 1080p
      {{6, 8}, {8}, {6}},        // 2160p beats 1080p
      {{5, 5}, {5, 5}, {}},      // equal ranks both stay
  };
  for (const Case& c : cases) {
    VscTree tree;
    auto clip = test::make_clip("/clips/a.m2ts", 0, 45000, {});
    uint16_t pid = 0x1011;
    for (uint8_t f : c.formats) {
      TblkStreamCodingInfo& info = *clip->blkProgramInfo.add();
      info.StreamPID = pid++;
      info.streamCodingType = ETsStreamTag::tsstVideoH264;
      auto video = std::make_unique<TStreamAttributeVideo>();
      video->VideoFormat = f;
      info.blkStreamCodingType = std::move(video);
    }
    TVscHdPlayItem* item = tree.items().AddPlayItem(clip.get(), 0, 0, 0, 0, 0);
    std::vector<uint8_t> primary, secondary;
    for (int i = 0; i < item->PrimaryVideoStreams.Count(); ++i)
      primary.push_back(item->PrimaryVideoStreams.Items(i)->StreamAttribute.VideoFormat);
    for (int i = 0; i < item->SecondaryVideoStreams.Count(); ++i)
      secondary.push_back(item->SecondaryVideoStreams.Items(i)->StreamAttribute.VideoFormat);
    EXPECT_EQ(primary, c.primary) << int(c.formats[0]);
    EXPECT_EQ(secondary, c.secondary) << int(c.formats[0]);
    // The seamless form makes no split.
    EXPECT_EQ(tree.items().AddPlayItem(clip.get(), true)->PrimaryVideoStreams.Count(), int(c.formats.size()));
  }
}

TEST(VscPlayItems, CheckStates) {
  VscTree tree;
  auto empty = test::make_clip("/clips/e.m2ts", 0, 45000, {});
  TVscHdPlayItem* bare = tree.items().AddPlayItem(empty.get(), true);
  EXPECT_EQ(bare->Enabled(), hdcsYes);  // without streams

  TVscHdPlayItem* item = test::add_item(tree, "/clips/a.m2ts");
  EXPECT_EQ(item->Enabled(), hdcsYes);
  item->PrimaryAudioStreams.Stream(0)->SetEnabled(hdcsNo);
  EXPECT_EQ(item->Enabled(), hdcsChilds);
  EXPECT_EQ(tree.playlist->Enabled(), hdcsYes);  // no play item is hdcsNo
  item->PrimaryVideoStreams.Stream(0)->SetEnabled(hdcsNo);
  EXPECT_EQ(item->Enabled(), hdcsNo);
  EXPECT_EQ(item->EnabledStreamsCount(), 0);
  EXPECT_EQ(tree.playlist->Enabled(), hdcsChilds);

  item->SetEnabled(hdcsYes);
  EXPECT_EQ(item->PrimaryAudioStreams.Stream(0)->Enabled(), hdcsYes);
  EXPECT_EQ(item->Enabled(), hdcsYes);
  tree.controller.IsSizeChanged = false;
  item->SetEnabled(hdcsChilds);  // only the stored value
  EXPECT_EQ(item->PrimaryVideoStreams.Stream(0)->Enabled(), hdcsYes);
  EXPECT_TRUE(tree.controller.IsSizeChanged);
}

TEST(VscPlayItems, ClipsAreSharedCountedAndRenumbered) {
  VscTree tree;
  TVscClipFilesCollection& clips = tree.controller.ClipFilesCollection;
  TVscHdPlayItem* a1 = test::add_item(tree, "/clips/a.m2ts");
  test::add_item(tree, "/clips/b.m2ts");
  TVscHdPlayItem* a2 = test::add_item(tree, "/clips/a.m2ts");
  TVscHdPlayItem* c = test::add_item(tree, "/clips/c.m2ts");
  ASSERT_EQ(clips.Count(), 3);
  EXPECT_EQ(clips.Items(0)->RefCount, 2);
  EXPECT_EQ(a1->ClipGUID(), a2->ClipGUID());
  EXPECT_EQ(clips.Items(0)->LinkedPlayItems.Count(), 2);
  EXPECT_EQ(clips.Items(0)->LinkedPlayItems.Items(1)->GUIDText(), a2->GUIDText());
  EXPECT_EQ(c->FileName(), "00002");
  tree.items().Delete(a1->Index());
  EXPECT_EQ(clips.Items(0)->RefCount, 1);
  tree.items().Delete(a2->Index());
  ASSERT_EQ(clips.Count(), 2);
  EXPECT_EQ(c->FileName(), "00001");
  TVscClipFile* found = nullptr;
  EXPECT_TRUE(clips.GetClipInfoByPath("/discs/one/BDMV/index.bdmv", found));
  EXPECT_EQ(found, clips.Items(0));
  EXPECT_FALSE(clips.GetClipInfoByPath("/clips/c.m2ts", found));

  tree.controller.MuxerMode = true;
  EXPECT_EQ(c->FileName(), "c");
}

TEST(VscPlayItems, GuidsAreRandomVersionFourAndTextChecked) {
  VscTree tree;
  TVscHdPlayItem* item = test::add_item(tree, "/clips/a.m2ts");
  const std::string text = item->GUIDText();
  ASSERT_EQ(text.size(), 38u);
  EXPECT_EQ(text[15], '4');
  EXPECT_NE(text, test::add_item(tree, "/clips/a.m2ts")->GUIDText());
  EXPECT_EQ(text, guid_to_text(guid_from_text(text)));
  item->SetClipGUIDText("{0123abcd-0000-4000-8000-00000000FFFF}");
  EXPECT_EQ(item->ClipGUIDText(), "{0123ABCD-0000-4000-8000-00000000FFFF}");
  for (const char* bad : {"", "{0123abcd-0000-4000-8000-00000000FFF}", "0123abcd-0000-4000-8000-00000000FFFF00",
                          "{0123abcd+0000-4000-8000-00000000FFFF}", "{0123abcg-0000-4000-8000-00000000FFFF}"})
    EXPECT_THROW(item->SetGUIDText(bad), EConvertError) << bad;
  EXPECT_EQ(guid_to_text(TGUID{}), kNullGuidText);
}

TEST(VscPlayItems, CopiesRegisterAgain) {
  VscTree tree;
  TVscHdPlayItem* source = test::add_item(tree, "/clips/a.m2ts");
  source->Chapters.AddChapter(0, 50000, 0, 1, 0xFFFF);
  source->Angles.AddAngle("00007", "M2TS", 0);
  source->UOMask.uoMenuCall = 1;
  source->PrimaryAudioStreams.Stream(0)->SetEnabled(hdcsNo);
  TVscHdPlayItem* copy = tree.items().AddPlayItem(*source);
  EXPECT_NE(copy->GUIDText(), source->GUIDText());
  EXPECT_EQ(copy->ClipGUID(), source->ClipGUID());
  EXPECT_EQ(tree.controller.ClipFilesCollection.Items(0)->RefCount, 2);
  EXPECT_EQ(copy->Chapters.Count(), 1);
  EXPECT_EQ(copy->Angles.Items(0)->ClipinformationFileName, "00007");
  EXPECT_EQ(copy->UOMask.uoMenuCall, 1);
  EXPECT_EQ(copy->Enabled(), hdcsChilds);
  EXPECT_EQ(copy->Duration, source->Duration);

  // Copied over a play item of another clip, that clip is given back.
  TVscHdPlayItem* other = test::add_item(tree, "/clips/b.m2ts");
  ASSERT_EQ(tree.controller.ClipFilesCollection.Count(), 2);
  source->AssignTo(*other);
  EXPECT_EQ(tree.controller.ClipFilesCollection.Count(), 1);
  EXPECT_EQ(tree.controller.ClipFilesCollection.Items(0)->RefCount, 3);

  // Only play items of clip information copy.
  source->sourceType = EMovieType::mtM2ts;
  TVscHdPlayItem* empty = tree.items().AddPlayItem(*source);
  EXPECT_EQ(empty->streamCount(), 0);
  EXPECT_EQ(empty->SourceLocationPath, "");
  EXPECT_NE(empty->GUIDText(), source->GUIDText());
  TVscChaptersCollection chapters(nullptr);
  EXPECT_THROW(source->AssignTo(*chapters.Add()), EConvertError);
}

TEST(VscPlayItems, MissingStreamsAndSorting) {
  VscTree tree;
  TVscHdPlayItem* item = test::add_item(tree, "/clips/a.m2ts");
  auto clip = test::make_clip("/clips/b.m2ts", 0, 45000,
                              {{ETsStreamTag::tsstAudioAc3, 0x1100},
                               {ETsStreamTag::tsstAudioAc3, 0x1102},
                               {ETsStreamTag::tsstImagePgs, 0x1200}});
  TVscHdPlayItem* other = tree.items().AddPlayItem(clip.get(), true);
  other->PGStreams.Stream(0)->SetIsExternal(true);
  item->AddMissingStreamsFromPlayItem(*other, false);
  EXPECT_EQ(item->PrimaryAudioStreams.Count(), 2);
  EXPECT_EQ(item->PGStreams.Count(), 0);
  item->AddMissingStreamsFromPlayItem(*other, true);
  EXPECT_EQ(item->PGStreams.Count(), 1);
  item->PrimaryAudioStreams.Stream(0)->PID = 0x1300;
  item->SortStreams();
  EXPECT_EQ(item->PrimaryAudioStreams.Stream(0)->PID, 0x1102);
}

TEST(VscPlayItems, ConversionIntoThePlaylistFile) {
  VscTree tree;
  TVscHdPlayItem* donor = test::add_item(tree, "/clips/b.m2ts", 1000, 46000);
  auto clip = test::make_clip("/clips/a.m2ts", 45000, 90000,
                              {{ETsStreamTag::tsstVideoH264, 0x1011, 6},
                               {ETsStreamTag::tsstAudioAc3, 0x1100},
                               {ETsStreamTag::tsstAudioPcmBluray, 0x1101},
                               {ETsStreamTag::tsstImagePgs, 0x1200}});
  TVscHdPlayItem* item = tree.items().AddPlayItem(clip.get(), 0, 0, 0, 0, 0);
  item->PrimaryAudioStreams.Stream(1)->SetEnabled(hdcsNo);
  item->LinkExternalStream(*donor->PrimaryAudioStreams.Stream(0));
  item->LinkExternalStream(*donor->PrimaryVideoStreams.Stream(0));
  // An external secondary stream is never written.
  donor->PrimaryVideoStreams.Stream(0)->AssignTo(*item->SecondaryVideoStreams.Add());
  item->SecondaryVideoStreams.Stream(0)->SetSubPlayItem(tree.playlist->SubPaths.Items(0)->SubPlayItems.Items(0));
  EXPECT_EQ(item->ConnectionCondition, 1);
  ASSERT_EQ(tree.playlist->SubPaths.Count(), 2);
  EXPECT_EQ(tree.playlist->SubPaths.Items(0)->SubPathType, 5);
  const TVscStreamBase* linked = item->PrimaryAudioStreams.Stream(2);
  EXPECT_TRUE(linked->IsExternal());
  EXPECT_EQ(linked->RefToSubPathId(), 0);
  EXPECT_EQ(item->PrimaryVideoStreams.Stream(1)->RefToSubPathId(), 1);
  EXPECT_EQ(linked->ClipinformationFileName(), "00000");
  EXPECT_TRUE(item->hasExternalStreams());

  TPlayItem file;
  item->AssignTo(file);
  EXPECT_EQ(file.ClipinformationFileName, "00001");
  EXPECT_EQ(file.InTime, 45000u);
  EXPECT_EQ(file.OutTime, 90000u);
  EXPECT_EQ(file.SourceClipInfPath(), "/clips/a.clpi");  // the stream's clip information
  const TblkSTNTable& stn = file.blkSTNTable;
  ASSERT_EQ(stn.PrimaryAudioStreamEntries.Count(), 2);  // the disabled LPCM is left out
  EXPECT_EQ(stn.PrimaryAudioStreamEntries.GetItem(0)->StreamPID(), 0x1100);
  const TStreamInfoPair& external = *stn.PrimaryAudioStreamEntries.GetItem(1);
  EXPECT_EQ(external.StreamEntry.seType, 2);
  const auto& two = static_cast<const TStreamEntryTypeTwo&>(*external.StreamEntry.StreamEntryDefinition);
  EXPECT_EQ(two.RefToStreamPIDOfSubClip, 0x1100);
  EXPECT_EQ(two.RefToSubPathId, 0);
  EXPECT_EQ(two.RefToSubClipEntryId, 0);
  EXPECT_EQ(stn.PrimaryVideoStreamEntries.Count(), 2);
  EXPECT_EQ(stn.SecondaryVideoStreamEntry.Count(), 0);
  EXPECT_EQ(stn.PGStreamEntries.Count(), 1);
  EXPECT_EQ(stn.PGStreamEntries.GetItem(0)->StreamAttribute.streamCodingType, ETsStreamTag::tsstImagePgs);

  // A sub path that goes takes its external streams out of the file.
  tree.playlist->SubPaths.Delete(0);
  EXPECT_EQ(item->PrimaryVideoStreams.Stream(1)->RefToSubPathId(), 0);
  TPlayItem second;
  item->AssignTo(second);
  EXPECT_EQ(second.blkSTNTable.PrimaryAudioStreamEntries.Count(), 1);
  EXPECT_EQ(second.blkSTNTable.PrimaryVideoStreamEntries.Count(), 2);
}

TEST(VscPlayItems, LinkingASubtitle) {
  VscTree tree;
  auto clip = test::make_clip("/clips/s.m2ts", 0, 45000, {{ETsStreamTag::tsstImagePgs, 0x1200}});
  TVscHdPlayItem* donor = tree.items().AddPlayItem(clip.get(), true);
  TVscHdPlayItem* item = test::add_item(tree, "/clips/a.m2ts");
  item->ConnectionCondition = 5;
  item->LinkExternalStream(*donor->PGStreams.Stream(0));
  EXPECT_EQ(tree.playlist->SubPaths.Items(0)->SubPathType, 4);
  ASSERT_EQ(item->PGStreams.Count(), 1);
  EXPECT_TRUE(item->PGStreams.Stream(0)->IsExternal());
  EXPECT_EQ(item->ConnectionCondition, 1);
}

TEST(VscPlayItems, MicroPlayItems) {
  VscTree tree;
  const auto item = [&](const char* path, uint32_t in, uint32_t out) {
    return test::add_item(tree, path, in, out);
  };
  TVscMicroPlayItemsCollection micro(nullptr);
  micro.Add(*item("/f", 1000, 5000));
  TVscMicroPlayItem* merged = micro.Add(*item("/f", 4000, 9000));  // B overlaps A
  EXPECT_EQ(micro.Count(), 1);
  EXPECT_EQ(merged->inTime, 1000u);
  EXPECT_EQ(merged->outTime, 9000u);
  EXPECT_EQ(merged->Duration, 8000 * 200 / 9);
  micro.Add(*item("/f", 200, 800));  // D: a gap before the stretch, played on its own
  EXPECT_EQ(micro.Count(), 2);
  EXPECT_EQ(micro.Items(0)->inTime, 1000u);
  micro.Add(*item("/f", 9500, 9900));  // C: after a gap
  micro.Add(*item("/g", 1000, 5000));  // another file
  EXPECT_EQ(micro.Count(), 4);
  micro.Add(*item("/f", 9900, 9950));  // touches C
  EXPECT_EQ(micro.Count(), 4);
  EXPECT_EQ(micro.Items(2)->outTime, 9950u);
  EXPECT_TRUE(micro.Items(2)->Inside(*micro.Items(2)) == false);
}

TEST(VscPlayItems, CollectionText) {
  VscTree tree;
  EXPECT_EQ(tree.items().ToString(), "No playitems");
  for (const char* path : {"/c/a.m2ts", "/c/A.m2ts", "/c/a.m2ts", "/c/b.m2ts"}) test::add_item(tree, path);
  EXPECT_EQ(tree.items().ToString(), "Playitems (4): [0: a: 00:00:01]3x[3: b: 00:00:01]");
  EXPECT_THROW((void)TVscHdPlayItemsCollection(nullptr).First(), EListError);
}

TEST(VscPlayItems, AddingFromFilesReportsTheLoad) {
  test::TempFolder folder;
  const std::string clpi = folder / "BDMV/CLIPINF/00000.clpi";
  std::filesystem::create_directories(folder / "BDMV/CLIPINF");
  std::filesystem::create_directories(folder / "BDMV/STREAM");
  test::write_file_bytes(folder / "BDMV/STREAM/00000.m2ts", std::vector<uint8_t>(192 * 4));
  auto clip = test::make_clip("", 45000, 90000, {{ETsStreamTag::tsstVideoH264, 0x1011, 6}});
  ASSERT_EQ(clip->save(clpi), EHdError::hdOK);
  const std::vector<uint8_t> good = test::read_file_bytes(clpi);

  VscTree tree;
  TVscHdPlayItem* item = tree.items().AddPlayItem(clpi, 0, 0, 0, 0, 0);
  EXPECT_EQ(item->ErrorStatus, EHdError::hdOK);
  EXPECT_EQ(item->Duration, 1'000'000);
  EXPECT_EQ(item->FileSize, 192 * 4);
  EXPECT_EQ(item->SourceLocationPath, folder / "BDMV/STREAM/00000.m2ts");

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    EHdError code;
  };
  std::vector<uint8_t> damaged = good;
  damaged[0] = 'X';
  std::vector<uint8_t> far = good;
  test::put_be32(far, 8, 0x7FFFFFFF);  // sequence info beyond the file
  std::vector<uint8_t> cut(good.begin(), good.begin() + 60);
  const Case cases[] = {
      {"type indicator", damaged, EHdError::hdClipInfFileTypeIndicatorError},
      {"start address", far, EHdError::hdFileErrorRead},
      {"truncated", cut, EHdError::hdFileErrorRead},
      {"short", std::vector<uint8_t>(good.begin(), good.begin() + 10), EHdError::hdClipInfFileError},
  };
  for (const Case& c : cases) {
    test::write_file_bytes(clpi, c.bytes);
    TVscHdPlayItem* bad = tree.items().AddPlayItem(clpi, 0, 0, 0, 0, 0);
    EXPECT_EQ(bad->ErrorStatus, c.code) << c.name;
    EXPECT_EQ(bad->streamCount(), 0) << c.name;
  }
  const int before = tree.items().Count();
  EXPECT_EQ(tree.items().AddPlayItem(folder / "none.clpi", 0, 0, 0, 0, 0)->ErrorStatus, EHdError::hdClipInfFileError);
  EXPECT_EQ(tree.items().Count(), before + 1);

  // A clip named inside a structure: "<structure><><clip>".
  test::write_file_bytes(clpi, good);
  THdIndex index;
  auto first = std::make_unique<TFirstPlayBackTitleType1>();
  index.blkIndexes.FirstPlayBackTitle = std::move(first);
  index.blkIndexes.TopMenuObject = std::make_unique<TTopMenuObjectType1>();
  ASSERT_EQ(index.Save(folder / "BDMV/index.bdmv"), EHdError::hdOK);
  EXPECT_EQ(tree.items().AddPlayItem(folder.path() + "<>00009", 0, 0, 0, 0, 0)->ErrorStatus,
            EHdError::hdClipInfFileError);
  std::filesystem::create_directories(folder / "BDMV/PLAYLIST");
  TVscHdPlayItem* named = tree.items().AddPlayItem(folder.path() + "<>00000", 0, 50000, 0, 0, 0);
  EXPECT_EQ(named->ErrorStatus, EHdError::hdOK);
  EXPECT_EQ(named->OriginalStructurePath, folder.path());
  EXPECT_EQ(named->outTime, 50000u);
  EXPECT_EQ(named->PrimaryVideoStreams.Count(), 1);
}

// Adds, copies, links and frees at random; every play item's clip stays
// registered and each clip file counts exactly its living play items.
TEST(VscPlayItems, RandomEditsKeepTheRegistryTrue) {
  std::mt19937 random(20240611);
  VscTree tree;
  TVscHdPlayItemsCollection& items = tree.items();
  const char* paths[] = {"/r/a.m2ts", "/r/b.m2ts", "/r/c.m2ts", "/r/d.m2ts"};
  for (int step = 0; step < 600; ++step) {
    const int action = static_cast<int>(random() % 5);
    if (action <= 1 || items.Count() == 0) {
      test::add_item(tree, paths[random() % 4], 45000, 45000 + 900 * (1 + random() % 50));
    } else if (action == 2) {
      items.AddPlayItem(*items.Items(static_cast<int>(random() % items.Count())));
    } else if (action == 3 && items.Count() >= 2) {
      TVscHdPlayItem* to = items.Items(static_cast<int>(random() % items.Count()));
      TVscHdPlayItem* from = items.Items(static_cast<int>(random() % items.Count()));
      if (from != to) to->LinkExternalStream(*from->PrimaryAudioStreams.Stream(0));
    } else {
      items.Delete(static_cast<int>(random() % items.Count()));
    }
    std::map<const TVscClipFile*, int> living;
    for (int i = 0; i < items.Count(); ++i) {
      const TVscClipFile* clip = tree.controller.ClipFilesCollection.FindByGUID(items.Items(i)->ClipGUID());
      ASSERT_NE(clip, nullptr) << "step " << step;
      ++living[clip];
      EXPECT_EQ(items.Items(i)->FileName(), clip->FileName());
    }
    const TVscClipFilesCollection& clips = tree.controller.ClipFilesCollection;
    ASSERT_EQ(clips.Count(), static_cast<int>(living.size())) << "step " << step;
    for (int i = 0; i < clips.Count(); ++i) EXPECT_EQ(clips.Items(i)->RefCount, living[clips.Items(i)]);
    // External streams name their clip's current number, or the last one
    // they had when it is gone.
    for (int p = 0; p < tree.playlist->SubPaths.Count(); ++p) {
      const TVscSubPlayItem* sub = tree.playlist->SubPaths.Items(p)->SubPlayItems.Items(0);
      const TVscClipFile* clip = clips.FindBySourceLocation(sub->SourceClpiPath);
      if (clip != nullptr) {
        EXPECT_EQ(sub->ClipinformationFileName(), clip->FileName());
      }
    }
  }
}

}  // namespace
}  // namespace qel
