// Structure sets over the disc folder of the BD tests and an ISO image of it
// (genisoimage): libbluray judges what a set loads and what it saves, cmp
// judges the copies, find the AVCHD layout.
#include "bd/ds_model_bdmv_structure.h"

#include <gtest/gtest.h>
#include <libbluray/bluray.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <latch>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bd_disc_fixture.h"
#include "bd_fixture.h"
#include "bd_test_files.h"
#include "core/progress_base.h"
#include "core/rtl_format.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using enum EHdError;
using enum EHdFileCheckResult;

std::string run(const std::string& command) {
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return output;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) output.append(buffer.data(), n);
  return output;
}

bool same_bytes(const std::string& a, const std::string& b) {
  return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

// The disc folder (a copied clip, BACKUP copies of every file) and an ISO
// image of it, made once per process.
struct DiscFixture {
  test::TempFolder folder;
  std::string disc, iso;
  test::BdDiscTimes times;

  DiscFixture() {
    const test::BdClipFacts& facts = test::bd_clip_fixture();
    if (facts.folder.empty()) return;
    disc = folder / "disc";
    times = test::write_bd_disc(disc, facts, true, true);
    iso = folder / "disc.iso";
    if (std::system(("genisoimage -quiet -l -J -udf -o '" + iso + "' '" + disc + "'").c_str()) != 0) iso.clear();
  }
};

const DiscFixture& disc_fixture() {
  static const DiscFixture fixture;
  return fixture;
}

// A copy of the disc folder that a test may change.
std::string copy_of_disc(const test::TempFolder& into, const std::string& name = "disc") {
  const std::string target = into / name;
  fs::copy(disc_fixture().disc, target, fs::copy_options::recursive);
  return target;
}

std::unique_ptr<THdStructure> loaded_set(const std::string& path, EClipInfLoadMode mode, EHdError expected = hdOK) {
  std::unique_ptr<THdStructure> set = THdStructure::CreateSpecializedStructureHD(path);
  EXPECT_NE(set, nullptr) << path;
  if (set) {
    EXPECT_EQ(set->Load(THdLoadMode::lmBruteForcePlaylist, mode), expected) << path;
  }
  return set;
}

// What libbluray lists of a title, for comparisons.
struct TitleView {
  uint32_t playlist = 0;
  uint64_t duration = 0;
  std::vector<uint64_t> chapters;
  std::vector<std::string> clips;
  std::vector<std::string> streams;  // "pid:coding type:language" of every clip's streams
  bool operator==(const TitleView&) const = default;
};

std::vector<TitleView> libbluray_titles(const std::string& root) {
  std::vector<TitleView> titles;
  BLURAY* bd = bd_open(root.c_str(), nullptr);
  EXPECT_NE(bd, nullptr) << root;
  if (bd == nullptr) return titles;
  const uint32_t count = bd_get_titles(bd, TITLES_ALL, 0);
  for (uint32_t t = 0; t < count; ++t) {
    BLURAY_TITLE_INFO* info = bd_get_title_info(bd, t, 0);
    if (info == nullptr) continue;
    TitleView view;
    view.playlist = info->playlist;
    view.duration = info->duration;
    for (uint32_t c = 0; c < info->chapter_count; ++c) view.chapters.push_back(info->chapters[c].start);
    for (uint32_t c = 0; c < info->clip_count; ++c) {
      const BLURAY_CLIP_INFO& clip = info->clips[c];
      view.clips.emplace_back(clip.clip_id);
      auto add = [&](const BLURAY_STREAM_INFO* streams, int n) {
        for (int s = 0; s < n; ++s)
          view.streams.push_back(Format("%d:%d:", {streams[s].pid, streams[s].coding_type}) +
                                 std::string(reinterpret_cast<const char*>(streams[s].lang), 3));
      };
      add(clip.video_streams, clip.video_stream_count);
      add(clip.audio_streams, clip.audio_stream_count);
      add(clip.pg_streams, clip.pg_stream_count);
    }
    titles.push_back(view);
    bd_free_title_info(info);
  }
  bd_close(bd);
  std::sort(titles.begin(), titles.end(), [](const TitleView& a, const TitleView& b) { return a.playlist < b.playlist; });
  return titles;
}

// The set lists the playlists, play items, chapters and clips libbluray
// lists for the disc folder.
void expect_set_matches(const THdStructure& set, const std::vector<TitleView>& titles) {
  ASSERT_EQ(set.PlayLists.Count(), static_cast<int32_t>(titles.size()));
  std::set<std::string> clip_names;
  for (const TitleView& title : titles) {
    const THdPlayList* playlist = set.PlayLists.FindByPlaylistName(Format("%.5d", {static_cast<int>(title.playlist)}));
    ASSERT_NE(playlist, nullptr) << title.playlist;
    ASSERT_EQ(playlist->blkPlayList.PlayItems.Count(), static_cast<int32_t>(title.clips.size()));
    for (size_t i = 0; i < title.clips.size(); ++i) {
      EXPECT_EQ(playlist->blkPlayList.PlayItems.GetItem(static_cast<int32_t>(i))->ClipinformationFileName,
                title.clips[i]);
      clip_names.insert(title.clips[i]);
    }
    EXPECT_EQ(playlist->blkPlayListMarks.Count(), static_cast<int32_t>(title.chapters.size()));
  }
  std::set<std::string> loaded;
  for (int i = 0; i < set.clipInf.Count(); ++i) loaded.insert(set.clipInf.GetItem(i)->ClipInfFileName);
  EXPECT_EQ(loaded, clip_names);
}

TEST(BdStructureSet, FolderAndImageLoadWhatLibblurayLists) {
  const DiscFixture& fixture = disc_fixture();
  ASSERT_FALSE(fixture.disc.empty());
  ASSERT_FALSE(fixture.iso.empty()) << "genisoimage";
  const std::vector<TitleView> titles = libbluray_titles(fixture.disc);
  ASSERT_EQ(titles.size(), 2u);

  for (const std::string& path : {fixture.disc, fixture.iso}) {
    SCOPED_TRACE(path);
    std::unique_ptr<THdStructure> set = loaded_set(path, EClipInfLoadMode::cilmFull);
    ASSERT_NE(set, nullptr);
    EXPECT_NE(dynamic_cast<TBDMV*>(set.get()), nullptr);
    EXPECT_FALSE(set->IsAVCHD());
    EXPECT_EQ(static_cast<TBDMV&>(*set).FSrcType, EVscSourceType::pstBDMV);
    expect_set_matches(*set, titles);
    ASSERT_EQ(set->clipInf.Count(), 1);
    THdClipInformationFile& clip = *set->clipInf.GetItem(0);
    EXPECT_EQ(clip.blkProgramInfo.Count(), 2);
    EXPECT_EQ(clip.FileSize(), test::bd_clip_fixture().size_bytes);
    EXPECT_EQ(set->IndexBDMV.blkIndexes.MovieTitle.Count(), 1);
    EXPECT_EQ(set->movieObject.blkMovieObjects.MovieObjects.Count(), 1);
    EXPECT_EQ(set->Is3D(), E3dState::tdNo);
    EXPECT_FALSE(set->IsProtected);
  }
  std::unique_ptr<THdStructure> image = loaded_set(fixture.iso, EClipInfLoadMode::cilmFull);
  EXPECT_EQ(image->SourceFileFormat(), ESourceFileFormat::sffISO);
  EXPECT_EQ(image->RootDir, "BDMV/");
  EXPECT_EQ(image->clipInf.GetItem(0)->SourceM2TSLocation, "iso<" + fixture.iso + ">BDMV/STREAM/00000.m2ts");
}

TEST(BdStructureSet, PathsInsideAStructureResolveToItsIndex) {
  const DiscFixture& fixture = disc_fixture();
  ASSERT_FALSE(fixture.disc.empty());
  const std::string index = fixture.disc + "/BDMV/index.bdmv";
  for (const std::string& path :
       {index, fixture.disc, fixture.disc + "/BDMV", fixture.disc + "/BDMV/PLAYLIST/00001.mpls",
        fixture.disc + "/BDMV/BACKUP/index.bdmv", fixture.disc + "/bdmv/backup/INDEX.BDMV"}) {
    std::string resolved = path;
    EXPECT_EQ(ResolveSourcePath(resolved, true), ESourceFileFormat::sffNormal) << path;
    EXPECT_EQ(resolved, index) << path;
    std::unique_ptr<THdStructure> set = THdStructure::CreateSpecializedStructureHD(path);
    ASSERT_NE(set, nullptr) << path;
    EXPECT_EQ(set->src, index);
  }
  // The index search runs before the image search: the folder holding both
  // the disc and its image gives the structure.
  std::string both = disc_fixture().folder.path();
  EXPECT_EQ(ResolveSourcePath(both, true), ESourceFileFormat::sffNormal);
  EXPECT_EQ(both, index);
  std::string image = fixture.iso;
  EXPECT_EQ(ResolveSourcePath(image, true), ESourceFileFormat::sffISO);
  EXPECT_EQ(image, fixture.iso);
  std::unique_ptr<THdStructure> from_image = THdStructure::CreateSpecializedStructureHD(fixture.iso);
  ASSERT_NE(from_image, nullptr);
  EXPECT_EQ(from_image->SourceFileFormat(), ESourceFileFormat::sffISO);

  // Structures in a trash folder are never taken; a BDMV folder without an
  // index gives nothing.
  test::TempFolder other;
  fs::create_directories(other / ".Trash-1000/files/BDMV");
  fs::copy_file(index, other / ".Trash-1000/files/BDMV/index.bdmv");
  fs::create_directories(other / "empty/BDMV/PLAYLIST");
  std::string trash = other.path();
  EXPECT_EQ(ResolveSourcePath(trash, false), ESourceFileFormat::sffUK);
  EXPECT_EQ(THdStructure::CreateSpecializedStructureHD(other / "empty/BDMV/PLAYLIST"), nullptr);
}

TEST(BdStructureSet, MissingStreamRemovesItsPlayItemsAndIsListed) {
  test::TempFolder folder;
  const std::string disc = copy_of_disc(folder);
  fs::remove(disc + "/BDMV/STREAM/00000.m2ts");
  std::unique_ptr<THdStructure> set = loaded_set(disc, EClipInfLoadMode::cilmSafe, hdClipInfFileError);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->PlayLists.Count(), 2);
  for (int32_t p = 0; p < 2; ++p) {
    EXPECT_EQ(set->PlayLists.GetItem(p)->blkPlayList.PlayItems.Count(), 0);
    for (int32_t s = 0; s < set->PlayLists.GetItem(p)->blkPlayList.SubPaths.Count(); ++s)
      EXPECT_EQ(set->PlayLists.GetItem(p)->blkPlayList.SubPaths.GetItem(s)->SubPlayItems.Count(), 0);
  }
  TStringList problems;
  problems.Add("stale line");
  using enum EHdStructureFileType;
  set->HdFileManager().FillStringList(
      problems, EHdFileCheckResults{fcrUnkn, fcrMissing, fcrMissingM2ts, fcrMissingSsif, fcrCorrupted, fcrEmpty},
      EHdStructureFileTypes{sftUnknown, sftIndex, sftMovieObject, sftPlaylist, sftClipInf, sftTransportStream, sftSsif},
      true);
  ASSERT_EQ(problems.Count(), 1);
  EXPECT_EQ(problems.Strings(0), disc + "/BDMV/CLIPINF/00000.clpi ... Missing or corrupted linked transport stream file");

  // Full loading fails the clip the same way and keeps the play items.
  std::unique_ptr<THdStructure> full = loaded_set(disc, EClipInfLoadMode::cilmFull, hdClipInfFileError);
  EXPECT_EQ(full->clipInf.Count(), 0);
  EXPECT_EQ(full->PlayLists.GetItem(0)->blkPlayList.PlayItems.Count(), 2);
}

TEST(BdStructureSet, FileChecksFallBackToBackupAndKnowBadFiles) {
  test::TempFolder folder;
  const std::string disc = copy_of_disc(folder);
  const std::string bdmv = disc + "/BDMV";
  fs::remove(bdmv + "/CLIPINF/00000.clpi");
  test::write_file_bytes(bdmv + "/PLAYLIST/00003.mpls", {});
  test::write_file_bytes(bdmv + "/PLAYLIST/00004.mpls", {'M', 'P', 'L', 'X', '0', '2', '0', '0', 0, 0, 0, 0});

  TBDMV set(bdmv + "/index.bdmv");
  ASSERT_EQ(set.BuildImageTree({}), hdOK);
  THdFileManagersHolder& holder = set.HdFileManager();
  using enum EHdStructureFileType;
  struct Case {
    std::string name;
    EHdStructureFileType kind;
    EHdFileCheckResult state;
    std::string long_name;
    EHdStructureFileType kind_after;
  };
  const std::vector<Case> cases = {
      {"00000", sftClipInf, fcrOk, bdmv + "/BACKUP/CLIPINF/00000.clpi", sftBckClipInf},
      {"00001", sftPlaylist, fcrOk, bdmv + "/PLAYLIST/00001.mpls", sftPlaylist},
      {"00003", sftPlaylist, fcrEmpty, bdmv + "/PLAYLIST/00003.mpls", sftPlaylist},
      {"00004", sftPlaylist, fcrCorrupted, bdmv + "/PLAYLIST/00004.mpls", sftPlaylist},
      {"00009", sftPlaylist, fcrMissing, bdmv + "/PLAYLIST/00009.mpls", sftPlaylist},
      {"00009", sftClipInf, fcrMissingM2ts, bdmv + "/CLIPINF/00009.clpi", sftClipInf},
      {"", sftIndex, fcrOk, bdmv + "/index.bdmv", sftIndex},
      {"", sftMovieObject, fcrOk, bdmv + "/MovieObject.bdmv", sftMovieObject},
  };
  for (const Case& c : cases) {
    bool added = false;
    EXPECT_EQ(holder.Check(c.name, c.kind, added), c.state) << c.name;
    EXPECT_TRUE(added);
    const THdFileManager& manager = holder.FindOrAdd(c.name, c.kind, added);
    EXPECT_FALSE(added) << "the manager is kept";
    EXPECT_EQ(manager.LongName(), c.long_name);
    EXPECT_EQ(manager.Kind(), c.kind_after);
  }
  // By file name: the kind follows the extension.
  THdFileManager by_name(holder, bdmv + "/CLIPINF/00000.CPI");
  EXPECT_EQ(by_name.Kind(), sftClipInf);
  EXPECT_EQ(THdFileManager(holder, "/x/INDEX.BDM").Kind(), sftIndex);
  EXPECT_EQ(THdFileManager(holder, "/x/MOVIEOBJ.BDM").Kind(), sftMovieObject);
  EXPECT_EQ(THdFileManager(holder, "/x/1.ssif").Kind(), sftSsif);

  // A clip whose information lies only in BACKUP/CLIPINF loads from there.
  fs::remove(bdmv + "/PLAYLIST/00003.mpls");
  fs::remove(bdmv + "/PLAYLIST/00004.mpls");
  std::unique_ptr<THdStructure> loaded = loaded_set(disc, EClipInfLoadMode::cilmFull, hdOK);
  EXPECT_EQ(loaded->clipInf.Count(), 1);
}

// An SSIF folder with files makes the structure 3D: its play items are 3D
// and their clips need their SSIF files. An AACS folder marks it protected.
TEST(BdStructureSet, SsifFilesMake3DAndAacsProtects) {
  test::TempFolder folder;
  const std::string disc = copy_of_disc(folder);
  fs::create_directories(disc + "/BDMV/STREAM/SSIF");
  test::write_file_bytes(disc + "/BDMV/STREAM/SSIF/00000.ssif", std::vector<uint8_t>(192, 0x47));
  fs::create_directories(disc + "/aacs");
  std::unique_ptr<THdStructure> set = loaded_set(disc, EClipInfLoadMode::cilmSafe);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->Is3D(), E3dState::tdYes);
  EXPECT_EQ(set->ThreeDFileList().IndexOf("00000"), 0);
  EXPECT_TRUE(set->IsProtected);
  ASSERT_EQ(set->PlayLists.Count(), 2);
  EXPECT_EQ(set->PlayLists.GetItem(0)->Is3D, E3dState::tdYes);
  ASSERT_EQ(set->PlayLists.GetItem(0)->blkPlayList.PlayItems.Count(), 2);
  EXPECT_TRUE(set->PlayLists.GetItem(0)->blkPlayList.PlayItems.GetItem(0)->Is3D);

  fs::remove(disc + "/BDMV/STREAM/SSIF/00000.ssif");
  fs::create_directories(disc + "/BDMV/STREAM/SSIF/empty");
  test::write_file_bytes(disc + "/BDMV/STREAM/SSIF/00001.ssif", std::vector<uint8_t>(192, 0x47));
  // Only clips with an SSIF file are 3D; a playlist without one is not.
  std::unique_ptr<THdStructure> other = loaded_set(disc, EClipInfLoadMode::cilmSafe);
  EXPECT_EQ(other->Is3D(), E3dState::tdYes);
  EXPECT_EQ(other->PlayLists.GetItem(0)->Is3D, E3dState::tdNo);
  EXPECT_FALSE(other->PlayLists.GetItem(0)->blkPlayList.PlayItems.GetItem(0)->Is3D);
}

TEST(BdStructureSet, SavedSetReadsInLibblurayAsTheSource) {
  const DiscFixture& fixture = disc_fixture();
  ASSERT_FALSE(fixture.disc.empty());
  test::TempFolder folder;
  // The source with a disc-library entry, which the set reads and writes.
  const std::string source = copy_of_disc(folder, "source");
  THdBdmT meta;
  meta.SetLanguage("eng");
  meta.SetTitle("Structure set");
  fs::create_directories(source + "/BDMV/META/DL");
  ASSERT_TRUE(meta.Save(source + "/BDMV/META/DL"));
  const std::string target = folder / "saved";
  // An older clip-information file of the same number is replaced.
  fs::create_directories(target + "/BDMV/CLIPINF");
  test::write_file_bytes(target + "/BDMV/CLIPINF/00000.clpi", std::vector<uint8_t>(64, 0x55));

  std::unique_ptr<THdStructure> set = loaded_set(source, EClipInfLoadMode::cilmFull);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->HdInfo.Count(), 1);
  EXPECT_EQ(set->HdInfo.GetItem(0)->Title(), "Structure set");
  ASSERT_EQ(set->Save(target), hdOK);

  EXPECT_EQ(libbluray_titles(target), libbluray_titles(source));
  const std::string info_source = run("bd_info '" + source + "' 2>/dev/null");
  const std::string info_saved = run("bd_info '" + target + "' 2>/dev/null");
  ASSERT_NE(info_saved.find("BluRay detected     : yes"), std::string::npos) << info_saved;
  auto without_path = [](std::string text, const std::string& path) {
    for (size_t at; (at = text.find(path)) != std::string::npos;) text.erase(at, path.size());
    return text;
  };
  EXPECT_EQ(without_path(info_saved, target), without_path(info_source, source));
  EXPECT_NE(info_saved.find("Disc name           : Structure set"), std::string::npos) << info_saved;

  const std::string bdmv = target + "/BDMV";
  for (const char* name : {"index.bdmv", "MovieObject.bdmv", "PLAYLIST/00001.mpls", "PLAYLIST/00002.mpls",
                           "CLIPINF/00000.clpi"}) {
    EXPECT_TRUE(same_bytes(bdmv + "/" + name, bdmv + "/BACKUP/" + name)) << name;
    EXPECT_TRUE(same_bytes(bdmv + "/" + name, source + "/BDMV/" + name)) << name;
  }
  EXPECT_TRUE(same_bytes(bdmv + "/STREAM/00000.m2ts", fixture.disc + "/BDMV/STREAM/00000.m2ts"));
  EXPECT_TRUE(same_bytes(bdmv + "/META/DL/bdmt_eng.xml", source + "/BDMV/META/DL/bdmt_eng.xml"));
  for (const char* empty : {"CERTIFICATE/BACKUP", "BDMV/AUXDATA", "BDMV/BDJO", "BDMV/JAR",
                            "BDMV/BACKUP/BDJO", "BDMV/BACKUP/JAR"})
    EXPECT_TRUE(fs::is_directory(target + "/" + empty)) << empty;

  // The image's set saves the same files.
  std::unique_ptr<THdStructure> image = loaded_set(fixture.iso, EClipInfLoadMode::cilmFull);
  const std::string from_image = folder / "from_image";
  ASSERT_EQ(image->Save(from_image), hdOK);
  EXPECT_TRUE(same_bytes(from_image + "/BDMV/STREAM/00000.m2ts", fixture.disc + "/BDMV/STREAM/00000.m2ts"));
  EXPECT_EQ(libbluray_titles(from_image), libbluray_titles(fixture.disc));
}

// A clip is left alone only when source and target are one file; a folder
// whose name differs only in case is another folder.
TEST(BdStructureSet, StreamCopySkipsOnlyTheSameFile) {
  test::TempFolder folder;
  const std::string disc = copy_of_disc(folder);
  const std::string m2ts = disc + "/BDMV/STREAM/00000.m2ts";
  std::unique_ptr<THdStructure> set = loaded_set(disc, EClipInfLoadMode::cilmSafe);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->clipInf.Count(), 0) << "safe mode checks, it loads no clip";

  std::unique_ptr<THdStructure> full = loaded_set(disc, EClipInfLoadMode::cilmFull);
  ASSERT_EQ(full->Save(disc), hdOK);
  EXPECT_TRUE(same_bytes(m2ts, disc_fixture().disc + "/BDMV/STREAM/00000.m2ts")) << "saving over the source";

  const std::string upper = folder / "DISC";
  ASSERT_EQ(full->Save(upper), hdOK);
  EXPECT_TRUE(same_bytes(upper + "/BDMV/STREAM/00000.m2ts", m2ts));

  // A clip whose stream is gone fails the save instead of leaving a hole.
  THdClipInformationFile* clip = nullptr;
  full->RequestClipInf(clip);
  clip->OriginalStructurePath = disc + "/BDMV/index.bdmv";
  clip->SourceM2TSLocation = disc + "/BDMV/STREAM/00042.m2ts";
  EXPECT_EQ(full->Save(folder / "third"), hdM2TSFileError);
}

TEST(BdStructureSet, AbortFromAnotherThreadStopsALargeCopy) {
  test::TempFolder folder;
  const std::string disc = copy_of_disc(folder);
  // A sparse 2 GiB clip: reading it costs little, copying it takes a while.
  const std::string m2ts = disc + "/BDMV/STREAM/00000.m2ts";
  fs::resize_file(m2ts, int64_t{2} << 30);
  std::unique_ptr<THdStructure> set = loaded_set(disc, EClipInfLoadMode::cilmFull);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->clipInf.Count(), 1);

  const std::string target = folder / "target";
  const std::string copy = target + "/BDMV/STREAM/00000.m2ts";
  std::atomic<EHdError> result{hdUnknownError};
  std::thread saver([&] { result = set->Save(target); });
  std::error_code ignored;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto copied = [&] {
    const uintmax_t size = fs::file_size(copy, ignored);
    return !ignored && size > 0;
  };
  while (!copied() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool started = copied();
  set->Abort();
  saver.join();
  EXPECT_TRUE(started) << "the copy had begun";
  EXPECT_EQ(result.load(), hdUserAbort);
  EXPECT_FALSE(fs::exists(copy)) << "a partial clip is removed";
  EXPECT_TRUE(set->isAborted());
  EXPECT_EQ(set->Save(folder / "again"), hdUserAbort) << "the flag stays";
}

TEST(BdStructureSet, AvchdLegacyLayoutAndLoadBack) {
  const DiscFixture& fixture = disc_fixture();
  ASSERT_FALSE(fixture.disc.empty());
  std::unique_ptr<THdStructure> source = loaded_set(fixture.disc, EClipInfLoadMode::cilmFull);
  ASSERT_NE(source, nullptr);

  TAVCHD avchd;
  source->AssignTo(avchd);
  ASSERT_EQ(avchd.PlayLists.Count(), 2);
  ASSERT_EQ(avchd.clipInf.Count(), 1);
  EXPECT_EQ(avchd.src, source->src);
  avchd.PlayLists.Delete(1);
  avchd.PlayLists.GetItem(0)->PlaylistFileName = "00000";
  avchd.IndexBDMV.IndexExtensionData.ExtDataEntries.AddInit(0x1000, 0x0100, 0, 0);
  TblkIndexExtensionData& block = *avchd.IndexBDMV.IndexExtensionData.blkindexExtensionData.Add();
  block.blkUIAppInfoAVCHD.RecordTimeAndDate.fromByteArray(std::vector<uint8_t>{0x20, 0x24, 0x05, 0x17, 0x12, 0x30, 0});
  block.blkTableOfPlayLists.blkMovieTitlePlayListPair.AddInit("00000", 1, 0);
  block.blkTableOfPlayLists.blkMenuTitlePlayLists.PlayListsFileNames.Add("00000");  // loaded once
  avchd.OutExtSize = EHdOutputType::otLegacy83;

  test::TempFolder folder;
  const std::string unknown = folder / "unknown";
  avchd.OutExtSize = EHdOutputType::otUnknown;
  EXPECT_EQ(avchd.Save(unknown), hdFileError);
  EXPECT_FALSE(fs::exists(unknown));
  avchd.OutExtSize = EHdOutputType::otLegacy83;

  const std::string d = folder / "D";
  ASSERT_EQ(avchd.Save(d), hdOK);
  const std::string listing = run("cd '" + d + "' && find . | LC_ALL=C sort");
  EXPECT_EQ(listing,
            ".\n./AVCHD\n./AVCHD/BDMV\n./AVCHD/BDMV/BACKUP\n./AVCHD/BDMV/BACKUP/CLIPINF\n"
            "./AVCHD/BDMV/BACKUP/CLIPINF/00000.CPI\n./AVCHD/BDMV/BACKUP/INDEX.BDM\n./AVCHD/BDMV/BACKUP/MOVIEOBJ.BDM\n"
            "./AVCHD/BDMV/BACKUP/PLAYLIST\n./AVCHD/BDMV/BACKUP/PLAYLIST/00000.MPL\n./AVCHD/BDMV/CLIPINF\n"
            "./AVCHD/BDMV/CLIPINF/00000.CPI\n./AVCHD/BDMV/INDEX.BDM\n./AVCHD/BDMV/MOVIEOBJ.BDM\n"
            "./AVCHD/BDMV/PLAYLIST\n./AVCHD/BDMV/PLAYLIST/00000.MPL\n./AVCHD/BDMV/STREAM\n"
            "./AVCHD/BDMV/STREAM/00000.MTS\n");
  EXPECT_TRUE(same_bytes(d + "/AVCHD/BDMV/STREAM/00000.MTS", fixture.disc + "/BDMV/STREAM/00000.m2ts"));

  std::unique_ptr<THdStructure> back = loaded_set(d, EClipInfLoadMode::cilmFull);
  ASSERT_NE(back, nullptr);
  EXPECT_NE(dynamic_cast<TAVCHD*>(back.get()), nullptr);
  EXPECT_TRUE(back->AllowIncompleteStructures);
  EXPECT_EQ(back->HdFileManager().InExtSize(), EHdOutputType::otLegacy83);
  ASSERT_EQ(back->PlayLists.Count(), 1);
  EXPECT_EQ(back->PlayLists.GetItem(0)->PlaylistFileName, "00000");
  EXPECT_EQ(back->PlayLists.GetItem(0)->blkPlayList.PlayItems.Count(), 2);
  ASSERT_EQ(back->clipInf.Count(), 1);
  EXPECT_EQ(back->clipInf.GetItem(0)->SourceM2TSLocation, d + "/AVCHD/BDMV/STREAM/00000.MTS");

  // A missing clip does not fail an AVCHD set.
  fs::remove(d + "/AVCHD/BDMV/STREAM/00000.MTS");
  std::unique_ptr<THdStructure> incomplete = loaded_set(d, EClipInfLoadMode::cilmSafe, hdOK);
  EXPECT_EQ(incomplete->PlayLists.GetItem(0)->blkPlayList.PlayItems.Count(), 0);
}

TEST(BdStructureSet, EightThreadsRequestDistinctClipNumbers) {
  TBDMV set;
  set.Dst = "/out";
  constexpr int kThreads = 8;
  std::array<std::string, kThreads> names, streams, indexes;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      THdClipInformationFile* clip = nullptr;
      EXPECT_TRUE(set.RequestClipInf(clip));
      names[t] = clip->ClipInfFileName;
      streams[t] = clip->SourceM2TSLocation;
      indexes[t] = clip->OriginalStructurePath;
    });
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> sorted(names.begin(), names.end());
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(sorted[static_cast<size_t>(i)], Format("%.5d", {i}));
    EXPECT_EQ(streams[static_cast<size_t>(i)], "/out/BDMV/STREAM/" + names[static_cast<size_t>(i)] + ".m2ts");
    EXPECT_EQ(indexes[static_cast<size_t>(i)], "/out/BDMV/index.bdmv");
  }
  EXPECT_EQ(set.clipInf.Count(), kThreads);

  TAVCHD avchd;
  avchd.Dst = "/out";
  avchd.OutExtSize = EHdOutputType::otLegacy83;
  THdClipInformationFile* clip = nullptr;
  avchd.RequestClipInf(clip);
  EXPECT_EQ(clip->SourceM2TSLocation, "/out/AVCHD/BDMV/STREAM/00000.MTS");
  EXPECT_EQ(clip->OriginalStructurePath, "/out/AVCHD/BDMV/INDEX.BDM");
  EXPECT_EQ(avchd.GetNextClipInfPath(), "/out/AVCHD/BDMV/CLIPINF/00001.CPI");
  EXPECT_EQ(avchd.TargetMovieObjectFilePath(), "/out/AVCHD/BDMV/MOVIEOBJ.BDM");
}

TEST(BdStructureSet, ProgressGetsMessagesAndItsCancelAborts) {
  const DiscFixture& fixture = disc_fixture();
  ASSERT_FALSE(fixture.disc.empty());
  {
    IProgressInstancePtr progress = new_progress("load", {}, 0);
    std::unique_ptr<THdStructure> set = loaded_set(fixture.disc, EClipInfLoadMode::cilmSafe);
    std::shared_ptr<IHDMessageBag> bag;
    ASSERT_TRUE(progress->have_message(kProgressMessageBagId, bag, true));
    // The last message: the one clip checked, among all play items and sub paths.
    EXPECT_EQ(bag->kind(), EHDMessageType::hdMsgClipChecked);
    EXPECT_EQ(bag->state(), hdOK);
    EXPECT_EQ(bag->value_int(), 1);
    EXPECT_EQ(bag->value_int64(), 5);
    progress->cancel_progress(true);
    std::unique_ptr<THdStructure> cancelled = THdStructure::CreateSpecializedStructureHD(fixture.disc);
    EXPECT_EQ(cancelled->Load(THdLoadMode::lmBruteForcePlaylist, EClipInfLoadMode::cilmSafe), hdUserAbort);
    progress->terminate_progress();
  }
  std::unique_ptr<THdStructure> set = THdStructure::CreateSpecializedStructureHD(fixture.disc);
  EXPECT_EQ(set->Load(THdLoadMode::lmNormal, EClipInfLoadMode::cilmNone), hdMethodNotImplementedYet);
  EXPECT_EQ(set->Load(THdLoadMode::lmSmartMode, EClipInfLoadMode::cilmNone), hdMethodNotImplementedYet);
}

}  // namespace
}  // namespace qel
