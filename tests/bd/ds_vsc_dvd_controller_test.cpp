// The DVD structure controller over a real VIDEO_TS folder and its ISO image,
// made by dvdauthor and genisoimage over ffmpeg clips (make_dvd_controller_
// fixture.sh), with lsdvd as the judge of every title's chapters, cells,
// length and streams and the VOB data (ffprobe) as the judge of the stream
// ids; then the outcomes on damaged and incomplete copies, the
// standalone copy for the demuxer and the playlist dump.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bd/ds_vsc_dvd_controller.h"
#include "bd_test_files.h"
#include "core/debug_multiLogger.h"
#include "core/rtl_stream.h"
#include "support/cached_fixture.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using enum EHDCheckState;

const std::string& fixture() {
  static const std::string folder =
      test::cached_fixture("dvd_controller_fixture", std::string(QEL_BD_TEST_DIR) + "/make_dvd_controller_fixture.sh");
  return folder;
}
std::string fixture_vmg() { return fixture() + "/disc/VIDEO_TS/VIDEO_TS.IFO"; }
std::string fixture_iso() { return fixture() + "/disc.iso"; }

// What lsdvd -x -Ox reports of one title.
struct LsdvdTitle {
  int vts = 0, ttn = 0;
  double length = 0;
  struct Chapter {
    double length;
    int start_cell;
  };
  std::vector<Chapter> chapters;
  std::vector<double> cells;
  struct Audio {
    std::string language, format;
    int channels;
    int stream_id;
  };
  std::vector<Audio> audio;
  struct Subpicture {
    std::string language;
    int stream_id;
  };
  std::vector<Subpicture> subpictures;
};

std::string trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::vector<LsdvdTitle> lsdvd_titles() {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_file((fixture() + "/lsdvd.xml").c_str());
  EXPECT_TRUE(parsed) << parsed.description();
  std::vector<LsdvdTitle> titles;
  for (const pugi::xml_node track : doc.child("lsdvd").children("track")) {
    LsdvdTitle title;
    title.vts = track.child("vts").text().as_int();
    title.ttn = track.child("ttn").text().as_int();
    title.length = track.child("length").text().as_double();
    for (const pugi::xml_node chapter : track.children("chapter"))
      title.chapters.push_back({chapter.child("length").text().as_double(), chapter.child("startcell").text().as_int()});
    for (const pugi::xml_node cell : track.children("cell")) title.cells.push_back(cell.child("length").text().as_double());
    for (const pugi::xml_node audio : track.children("audio"))
      title.audio.push_back({audio.child("langcode").text().as_string(), trimmed(audio.child("format").text().as_string()),
                             audio.child("channels").text().as_int(),
                             static_cast<int>(std::stoi(audio.child("streamid").text().as_string(), nullptr, 16))});
    for (const pugi::xml_node subp : track.children("subp"))
      title.subpictures.push_back({subp.child("langcode").text().as_string(),
                                   static_cast<int>(std::stoi(subp.child("streamid").text().as_string(), nullptr, 16))});
    titles.push_back(title);
  }
  return titles;
}

// The stream ids ffprobe found in the packets of the title set's VOB.
std::vector<int> vob_stream_ids(int title_set) {
  std::vector<int> ids;
  std::istringstream lines(test::read_file_text(fixture() + (title_set == 1 ? "/vts_01_ids.txt" : "/vts_02_ids.txt")));
  for (std::string line; std::getline(lines, line);) ids.push_back(std::stoi(line, nullptr, 16));
  return ids;
}

const TVscDvdVtst* playlist_of(const TDvdVsController& controller, int big, int little) {
  for (int i = 0; i < controller.Playlists.Count(); ++i) {
    const TVscDvdVtst* playlist = controller.Playlists.Items(i);
    if (playlist->BigIndex == big && playlist->LittleIndex == little) return playlist;
  }
  return nullptr;
}

std::vector<int> big_indexes(const TDvdVsController& controller) {
  std::vector<int> indexes;
  for (int i = 0; i < controller.Playlists.Count(); ++i) indexes.push_back(controller.Playlists.Items(i)->BigIndex);
  return indexes;
}

// lsdvd's names of the coding modes the fixture uses.
uint8_t coding_mode_of_lsdvd_format(const std::string& format) {
  if (format == "ac3") return 0;
  if (format == "lpcm") return 4;
  ADD_FAILURE() << "unexpected lsdvd audio format " << format;
  return 0xFF;
}

constexpr double kFrame = 1.0 / 25 + 1e-6;

class DvdControllerSource : public testing::TestWithParam<bool> {};

TEST_P(DvdControllerSource, EveryTitleMatchesLsdvd) {
  const bool iso = GetParam();
  const std::string source = iso ? fixture_iso() : fixture_vmg();
  const TDvdVsController controller(source);
  ASSERT_EQ(controller.ErrorStatus, EHdError::hdOK);
  EXPECT_EQ(controller.IsIso, iso);
  EXPECT_EQ(controller.SourcePath, source);
  EXPECT_EQ(controller.ImageTree != nullptr, iso);

  const std::vector<LsdvdTitle> titles = lsdvd_titles();
  ASSERT_EQ(titles.size(), 3u);
  // Every title of the fixture is one chain: one playlist per lsdvd title.
  ASSERT_EQ(controller.Playlists.Count(), 3);
  for (const LsdvdTitle& title : titles) {
    SCOPED_TRACE("VTS " + std::to_string(title.vts) + " TTN " + std::to_string(title.ttn));
    const TVscDvdVtst* playlist = playlist_of(controller, title.vts, title.ttn);
    ASSERT_NE(playlist, nullptr);
    EXPECT_EQ(playlist->Project(), &controller);
    EXPECT_EQ(playlist->Angle, 255);
    EXPECT_EQ(playlist->RootPath, source);
    EXPECT_EQ(playlist->IsIso(), iso);
    const std::string ifo_name = title.vts == 1 ? "VTS_01_0.IFO" : "VTS_02_0.IFO";
    EXPECT_EQ(playlist->PhysicalSourcePath, iso ? ifo_name : fixture() + "/disc/VIDEO_TS/" + ifo_name);
    EXPECT_EQ(playlist->DemuxerPath(), iso ? source : playlist->PhysicalSourcePath);
    EXPECT_EQ(playlist->LocalImageTree(), controller.ImageTree.get());
    EXPECT_EQ(playlist->Fps.numerator, 1);
    EXPECT_EQ(playlist->Fps.denominator, 25);
    EXPECT_EQ(playlist->TitleNumber(), title.ttn);
    EXPECT_TRUE(playlist->EntryPgc());

    EXPECT_NEAR(playlist->ExpectedDurationInSeconds(), title.length, kFrame);
    EXPECT_NEAR(playlist->DurationInSeconds(), title.length, kFrame);

    ASSERT_EQ(playlist->Cells.Count(), static_cast<int>(title.cells.size()));
    for (int c = 0; c < playlist->Cells.Count(); ++c) {
      const TVscDvdCell& cell = *playlist->Cells.Items(c);
      EXPECT_EQ(cell.CellNumber, c + 1);
      EXPECT_EQ(cell.Playlist(), playlist);
      EXPECT_NEAR(cell.FullPlaybackTime() / 25.0, title.cells[static_cast<size_t>(c)], kFrame);
      EXPECT_GT(cell.Size(), 0);
    }
    EXPECT_GT(playlist->FileSize(), 0);

    ASSERT_EQ(playlist->ChaptersOverview.Count(), static_cast<int>(title.chapters.size()));
    for (int p = 0; p < playlist->ChaptersOverview.Count(); ++p) {
      const TVscDvdChapter& chapter = *playlist->ChaptersOverview.Items(p);
      EXPECT_EQ(chapter.ProgramNumber, p + 1);
      EXPECT_EQ(chapter.CellNumber, title.chapters[static_cast<size_t>(p)].start_cell);
      ASSERT_NE(chapter.Cell(), nullptr);
      EXPECT_EQ(chapter.Cell()->CellNumber, chapter.CellNumber);
      const double end = p + 1 < playlist->ChaptersOverview.Count()
                             ? playlist->ChaptersOverview.Items(p + 1)->MarkTimeAsSeconds()
                             : playlist->DurationInSeconds();
      EXPECT_NEAR(end - chapter.MarkTimeAsSeconds(), title.chapters[static_cast<size_t>(p)].length, kFrame);
    }

    const TVscDvdVideoStream& video = playlist->VideoStream;
    EXPECT_EQ(video.Width, 720);
    EXPECT_EQ(video.Height, 576);
    EXPECT_EQ(video.StandardToString(), "PAL");
    EXPECT_EQ(video.AspectRatioToString(), title.vts == 1 ? "4:3" : "16:9");

    const std::vector<int> vob_ids = vob_stream_ids(title.vts);
    ASSERT_EQ(playlist->AudioStreams.Count(), static_cast<int>(title.audio.size()));
    for (int a = 0; a < playlist->AudioStreams.Count(); ++a) {
      const TVscDvdAudioStream& audio = *playlist->AudioStreams.Items(a);
      const LsdvdTitle::Audio& judge = title.audio[static_cast<size_t>(a)];
      EXPECT_EQ(audio.Language, judge.language);
      EXPECT_EQ(audio.attribs.audio_coding_mode(), coding_mode_of_lsdvd_format(judge.format));
      EXPECT_EQ(audio.attribs.audio_channel_count(), judge.channels);
      // lsdvd numbers the ids by the position of the stream (the LPCM track
      // in entry 1 as 0xA1); dvdauthor numbers each coding type from 0 and
      // the packets carry 0xA0, as the entry's stream number says.
      EXPECT_EQ(audio.AudioStreamControl, 0x80);
      EXPECT_EQ(audio.PID, (judge.stream_id & ~7) + (audio.AudioStreamControl & 7));
      EXPECT_EQ(std::count(vob_ids.begin(), vob_ids.end(), audio.PID), 1) << std::hex << audio.PID;
      EXPECT_EQ(audio.Enabled, hdcsYes);
      EXPECT_TRUE(audio.Selected);
    }
    ASSERT_EQ(playlist->PGStreams.Count(), static_cast<int>(title.subpictures.size()));
    for (int s = 0; s < playlist->PGStreams.Count(); ++s) {
      const TVscDvdPgStream& pg = *playlist->PGStreams.Items(s);
      EXPECT_EQ(pg.Language, title.subpictures[static_cast<size_t>(s)].language);
      EXPECT_EQ(pg.PID, title.subpictures[static_cast<size_t>(s)].stream_id);
      EXPECT_EQ(std::count(vob_ids.begin(), vob_ids.end(), pg.PID), 1) << std::hex << pg.PID;
      EXPECT_EQ(pg.ModelStreamIndex, s);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FolderAndImage, DvdControllerSource, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Iso" : "Folder"; });

// A copy of the fixture's VIDEO_TS folder in a temporary folder.
struct FolderCopy {
  test::TempFolder temp;
  std::string video_ts = temp / "VIDEO_TS";
  FolderCopy() { fs::copy(fixture() + "/disc/VIDEO_TS", video_ts, fs::copy_options::recursive); }
  std::string at(const std::string& name) const { return video_ts + "/" + name; }
};

// Overwrites the first sector of a file: no IFO header is left.
void damage(const std::string& path) {
  std::vector<uint8_t> bytes = test::read_file_bytes(path);
  ASSERT_GE(bytes.size(), 2048u) << path;
  std::fill_n(bytes.begin(), 2048, uint8_t{0xA5});
  test::write_file_bytes(path, bytes);
}

TEST(DvdController, FolderNamesInAnyLetterCase) {
  FolderCopy copy;
  const std::string lower = copy.temp / "video_ts";
  fs::rename(copy.video_ts, lower);
  for (const auto& entry : fs::directory_iterator(lower)) {
    std::string name = entry.path().filename().string();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    fs::rename(entry.path(), lower + "/" + name);
  }
  const TDvdVsController controller(lower + "/video_ts.ifo");
  ASSERT_EQ(controller.ErrorStatus, EHdError::hdOK);
  EXPECT_EQ(big_indexes(controller), (std::vector<int>{1, 1, 2}));
  EXPECT_EQ(controller.Playlists.Items(2)->PhysicalSourcePath, lower + "/vts_02_0.ifo");
}

TEST(DvdController, TitleSetWithOnlyItsBackupLoadsFromTheFolderNotFromTheImage) {
  FolderCopy copy;
  fs::remove(copy.at("VTS_02_0.IFO"));
  TDvdVsController folder;
  EXPECT_EQ(folder.LoadFromFile(copy.at("VIDEO_TS.IFO")), 2);
  EXPECT_EQ(big_indexes(folder), (std::vector<int>{1, 1, 2}));
  EXPECT_EQ(folder.Playlists.Items(2)->PhysicalSourcePath, copy.at("VTS_02_0.BUP"));
  EXPECT_EQ(folder.Playlists.Items(2)->AudioStreams.Count(), 2);

  TDvdVsController image;
  EXPECT_EQ(image.LoadFromFile(fixture() + "/no_vts2.iso"), 1);
  EXPECT_EQ(big_indexes(image), (std::vector<int>{1, 1}));
}

TEST(DvdController, DamagedVideoManagerStillLoadsEveryTitleSet) {
  FolderCopy copy;
  damage(copy.at("VIDEO_TS.IFO"));
  TDvdVsController from_backup;
  EXPECT_EQ(from_backup.LoadFromFile(copy.at("VIDEO_TS.IFO")), 2);
  EXPECT_EQ(big_indexes(from_backup), (std::vector<int>{1, 1, 2}));

  // With its backup damaged too, every VTS_nn_0.IFO of the folder is taken.
  damage(copy.at("VIDEO_TS.BUP"));
  TDvdVsController scanned;
  EXPECT_EQ(scanned.LoadFromFile(copy.at("VIDEO_TS.IFO")), 2);
  EXPECT_EQ(big_indexes(scanned), (std::vector<int>{1, 1, 2}));
}

TEST(DvdController, NothingLoadableGivesAnError) {
  FolderCopy copy;
  for (const char* name :
       {"VIDEO_TS.IFO", "VIDEO_TS.BUP", "VTS_01_0.IFO", "VTS_01_0.BUP", "VTS_02_0.IFO", "VTS_02_0.BUP"})
    damage(copy.at(name));
  const TDvdVsController damaged(copy.at("VIDEO_TS.IFO"));
  EXPECT_EQ(damaged.ErrorStatus, EHdError::hdUnknownError);
  EXPECT_EQ(damaged.Playlists.Count(), 0);

  const TDvdVsController missing(copy.temp / "nowhere/VIDEO_TS.IFO");
  EXPECT_EQ(missing.ErrorStatus, EHdError::hdUnknownError);

  // A truncated title set is left out, the others load.
  FolderCopy truncated;
  fs::resize_file(truncated.at("VTS_01_0.IFO"), 3000);
  fs::resize_file(truncated.at("VTS_01_0.BUP"), 100);
  TDvdVsController partial;
  EXPECT_EQ(partial.LoadFromFile(truncated.at("VIDEO_TS.IFO")), 1);
  EXPECT_EQ(big_indexes(partial), (std::vector<int>{2}));
}

TEST(DvdController, ImageWithoutVideoManager) {
  TDvdVsController controller;
  EXPECT_EQ(controller.LoadFromFile(fixture() + "/no_vmg.iso"), -1);
  EXPECT_TRUE(controller.IsIso);
  EXPECT_EQ(controller.Playlists.Count(), 0);
  EXPECT_EQ(TDvdVsController(fixture() + "/no_vmg.iso").ErrorStatus, EHdError::hdUnknownError);
  // A file that is no image at all, and one that does not exist.
  EXPECT_EQ(controller.LoadFromFile(fixture() + "/lsdvd.xml.iso"), -1);
  test::TempFolder temp;
  test::write_file_bytes(temp / "junk.iso", std::vector<uint8_t>(70000, 0x5A));
  EXPECT_EQ(controller.LoadFromFile(temp / "junk.iso"), -1);
}

TEST(DvdController, ReservedAudioCodingModeIsNotTakenForLinearPcm) {
  // Entry 1 of VTS 1 is LPCM stream 0 (0xA0); entry 0 is turned into the
  // reserved coding mode 5, which must claim no LPCM stream's id.
  FolderCopy copy;
  std::vector<uint8_t> ifo = test::read_file_bytes(copy.at("VTS_01_0.IFO"));
  ifo[0x204] = static_cast<uint8_t>((ifo[0x204] & 0x1F) | 5 << 5);
  test::write_file_bytes(copy.at("VTS_01_0.IFO"), ifo);
  const TDvdVsController controller(copy.at("VIDEO_TS.IFO"));
  const TVscDvdVtst* playlist = playlist_of(controller, 1, 1);
  ASSERT_NE(playlist, nullptr);
  ASSERT_EQ(playlist->AudioStreams.Count(), 2);
  EXPECT_EQ(playlist->AudioStreams.Items(0)->PID, 0xFFFF);
  EXPECT_EQ(playlist->AudioStreams.Items(1)->PID, 0xA0);
  EXPECT_EQ(playlist->AudioStreams.GetItemByPid(0xA0), playlist->AudioStreams.Items(1));
}

// The first title chain of a VTS IFO: its byte offset in the file.
size_t first_title_chain(const std::vector<uint8_t>& ifo) {
  const size_t table = size_t{test::be32(ifo, 0xCC)} * 2048;
  return table + test::be32(ifo, table + 12);
}

TEST(DvdController, SubpicturePidFollowsTheDisplayModeOfTheTitleSet) {
  // Entry 0 of the first chain's subpicture control of both title sets
  // becomes: 4:3 stream 2, wide 3, letterbox 4, pan-scan 5.
  FolderCopy copy;
  for (const char* name : {"VTS_01_0.IFO", "VTS_02_0.IFO"}) {
    std::vector<uint8_t> ifo = test::read_file_bytes(copy.at(name));
    const size_t control = first_title_chain(ifo) + 0x1C;
    ifo.at(control) = 0x82;
    ifo.at(control + 1) = 3;
    ifo.at(control + 2) = 4;
    ifo.at(control + 3) = 5;
    test::write_file_bytes(copy.at(name), ifo);
  }
  const TDvdVsController controller(copy.at("VIDEO_TS.IFO"));
  const TVscDvdPgStream& narrow = *playlist_of(controller, 1, 1)->PGStreams.Items(0);
  const TVscDvdPgStream& wide = *playlist_of(controller, 2, 1)->PGStreams.Items(0);
  EXPECT_EQ(narrow.PID, 0x22);  // a 4:3 title set
  EXPECT_EQ(wide.PID, 0x23);    // a 16:9 title set
  for (const TVscDvdPgStream* pg : {&narrow, &wide}) {
    EXPECT_EQ(pg->ForThirdsStream, 2);
    EXPECT_EQ(pg->WideStream, 3);
    EXPECT_EQ(pg->LetterBoxStream, 4);
    EXPECT_EQ(pg->PanScanStream, 5);
  }
  // The second chain of VTS 1 keeps dvdauthor's numbers.
  EXPECT_EQ(playlist_of(controller, 1, 2)->PGStreams.Items(0)->PID, 0x20);
}

TEST(DvdController, DemuxerCopyOfAnImageTitleReadsItsOwnImage) {
  std::unique_ptr<TVscDvdVtst> copy;
  {
    const TDvdVsController controller(fixture_iso());
    const TVscDvdVtst& playlist = *playlist_of(controller, 2, 1);
    EXPECT_EQ(playlist.DemuxerPath(), fixture_iso());
    copy = TVscDvdVtst::CreateVtstForDemuxer(playlist, true, hdcsNo);
    EXPECT_NE(copy->LocalImageTree(), controller.ImageTree.get());
  }
  EXPECT_EQ(copy->Project(), nullptr);
  EXPECT_TRUE(copy->IsIso());
  EXPECT_TRUE(copy->FreeOnDemuxerClose);
  EXPECT_EQ(copy->ProjectSourcePath(), fixture_iso());
  EXPECT_EQ(copy->DemuxerPath(), fixture_iso());
  EXPECT_EQ(copy->LocalErrorStatus(), EHdError::hdOK);
  EXPECT_EQ(copy->BigIndex, 2);
  EXPECT_EQ(copy->Enabled, hdcsNo);
  EXPECT_EQ(copy->VideoStream.Enabled, hdcsNo);
  ASSERT_EQ(copy->AudioStreams.Count(), 2);
  EXPECT_EQ(copy->AudioStreams.Items(1)->Enabled, hdcsNo);
  EXPECT_EQ(copy->PGStreams.Items(0)->Enabled, hdcsNo);
  EXPECT_EQ(copy->Cells.Count(), 2);
  EXPECT_EQ(copy->ChaptersOverview.Items(1)->Cell(), copy->Cells.Items(1));

  // The copy's tree still reads the title set's VOB after the controller is gone.
  ASSERT_NE(copy->LocalImageTree(), nullptr);
  const TFileEntry* vob = copy->LocalImageTree()->FindAnyFileEntry("VTS_02_1.VOB");
  ASSERT_NE(vob, nullptr);
  const std::unique_ptr<TStream> stream = vob->GetMediaReadStream();
  ASSERT_NE(stream, nullptr);
  uint8_t pack[4] = {};
  ASSERT_EQ(stream->Read(pack, 4), 4);
  EXPECT_EQ(std::vector<uint8_t>(pack, pack + 4), (std::vector<uint8_t>{0x00, 0x00, 0x01, 0xBA}));
}

TEST(DvdController, DemuxerCopyOfAFolderTitle) {
  const TDvdVsController controller(fixture_vmg());
  TVscDvdVtst& playlist = *controller.Playlists.Items(0);
  playlist.AudioStreams.Items(1)->Enabled = hdcsNo;
  const auto kept = TVscDvdVtst::CreateVtstForDemuxer(playlist, false, hdcsChilds);
  EXPECT_FALSE(kept->IsIso());
  EXPECT_EQ(kept->LocalImageTree(), nullptr);
  EXPECT_EQ(kept->DemuxerPath(), playlist.PhysicalSourcePath);
  EXPECT_EQ(kept->ProjectSourcePath(), "");
  EXPECT_EQ(kept->AudioStreams.Items(0)->Enabled, hdcsYes);
  EXPECT_EQ(kept->AudioStreams.Items(1)->Enabled, hdcsNo);
  const auto forced = TVscDvdVtst::CreateVtstForDemuxer(playlist, false, hdcsYes);
  EXPECT_EQ(forced->AudioStreams.Items(1)->Enabled, hdcsYes);

  // A controller copy takes the playlists, not the image tree.
  const TDvdVsController image(fixture_iso());
  TDvdVsController copy;
  image.AssignTo(copy);
  EXPECT_TRUE(copy.IsIso);
  EXPECT_EQ(copy.SourcePath, fixture_iso());
  EXPECT_EQ(copy.ImageTree, nullptr);
  ASSERT_EQ(copy.Playlists.Count(), 3);
  EXPECT_EQ(copy.Playlists.Items(1)->Cells.Count(), 2);
  EXPECT_EQ(copy.Playlists.Items(1)->Project(), &copy);
  EXPECT_EQ(copy.Playlists.Items(1)->LocalImageTree(), nullptr);
}

TEST(DvdController, PlaylistDumpGoesToTheMultiLogger) {
  const TDvdVsController controller(fixture_vmg());
  const TVscDvdVtst& playlist = *playlist_of(controller, 1, 2);
  const TLoggerKeys keys{"dvd_controller_test", "dump"};
  TMultiLogger& logger = multi_logger();
  const SLogOutputs outputs = logger.SelectedOutputs();
  logger.SetSelectedOutputs(SLogOutputs{ELogOutput::loStringList});
  const size_t start = logger.OutputStringList().size();
  playlist.LogPlaylist({}, true);
  EXPECT_EQ(logger.OutputStringList().size(), start);
  playlist.LogPlaylist(keys, true);
  const std::vector<std::string> all = logger.OutputStringList();
  const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(start), all.end());
  logger.SetSelectedOutputs(outputs);
  logger.Finalize(keys);
  ASSERT_GE(lines.size(), 20u);
  EXPECT_EQ(lines[0], "Global data______");
  EXPECT_EQ(lines[1], "Source: " + playlist.PhysicalSourcePath + "; [Id: 1, 2]");
  EXPECT_EQ(lines[2], "Entry PGC? True");
  EXPECT_EQ(lines[3], "Title number: 2");
  EXPECT_EQ(lines[5], "FPS: 1/25");
  EXPECT_EQ(lines[6], "Read     playlist duration: 100(4.00, 0:00:04)");
  EXPECT_EQ(lines[7], "Expected playlist duration: 101(4.04, 0:00:04)");
  EXPECT_EQ(lines[10], "Video stream: Mpeg-2, PAL channels, 720x576 (PAL) , 4:3, Letterboxe: False, "
                       "Disable automatic letterbox: True, Disable automatic PanScan: True");
  EXPECT_EQ(lines[11], "Audio stream $80: ac-3, en, 2 channels, 48000 kHz , Mode unspecified, DRC");
  EXPECT_EQ(lines[12], "Audio stream $A0: linear pcm, de, 1 channels, 48000 kHz , Mode unspecified, 16 bits");
  EXPECT_EQ(lines[13], "Sutitle stream 0: en");
  EXPECT_EQ(lines[15], "Cells______: 2 -> [Cell count  2 - V,C[2,1][2,1]]");
  EXPECT_EQ(lines[16].rfind("Cell 0: Expanded=0, Focused=0, Selected=0, BlockType=0, CellId=1, ", 0), 0u) << lines[16];
  EXPECT_EQ(lines[17], "Flags - SeamlessAngleChange: False; StcDiscontinuity: True; InterleavedAllocation: False; "
                       "SeamlessPlaybackJoint: False; AnglePosition: none;");
  EXPECT_EQ(lines[lines.size() - 3], std::string(59, '_'));
}

}  // namespace
}  // namespace qel
