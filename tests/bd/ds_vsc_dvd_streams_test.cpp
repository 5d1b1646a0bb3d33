// The DVD controller's nodes built by hand: stream PIDs by coding mode and
// PID range, sorting, consolidation, moves and copies between stream lists,
// cell removal, still-time durations and chapter marks, the cell metadata
// and the texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bd/ds_vsc_dvd_controller.h"
#include "core/rtl_exceptions.h"

namespace qel {
namespace {

using enum EHDCheckState;

template <class F>
std::string raised(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

TEST(DvdStreams, AudioPidByCodingModeAndStreamNumber) {
  struct Case {
    uint8_t coding_mode, stream_number;
    uint16_t pid;
  };
  const Case cases[] = {
      {0, 3, 0x83},    // AC-3
      {4, 0, 0xA0},    // linear PCM
      {3, 1, 0x1C1},   // MPEG-2 extension
      {2, 2, 0xC2},    // MPEG-1
      {6, 1, 0x89},    // DTS
      {5, 0, 0xFFFF},  // reserved: no LPCM id
      {5, 1, 0xFFFF},
      {1, 0, 0xFFFF},
      {7, 4, 0xFFFF},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dvd_audio_stream_pid(c.coding_mode, c.stream_number), c.pid)
        << int{c.coding_mode} << " " << int{c.stream_number};
}

TEST(DvdStreams, AddByPidTakesTheCodingModeOfItsRange) {
  struct Case {
    uint16_t pid;
    uint8_t coding_mode, quantization;
  };
  const Case cases[] = {
      {0x8A, 6, 3}, {0xA3, 4, 0}, {0x90, 1, 3}, {0x80, 0, 3}, {0x87, 0, 3},
      {0xAF, 4, 0}, {0xC1, 2, 3}, {0x1C5, 3, 3}, {0xFFFF, 1, 3},
  };
  TVscDvdVtst playlist;
  for (const Case& c : cases) {
    TVscDvdAudioStream& stream = *playlist.AudioStreams.Add(c.pid);
    EXPECT_EQ(stream.PID, c.pid);
    EXPECT_EQ(stream.attribs.audio_coding_mode(), c.coding_mode) << std::hex << c.pid;
    EXPECT_EQ(stream.attribs.audio_quantization(), c.quantization) << std::hex << c.pid;
    EXPECT_FALSE(stream.ManuallyAdded);  // source analysis marks it
    EXPECT_TRUE(stream.Selected);
  }
  EXPECT_TRUE(playlist.AudioStreams.HasPID(0x1C5));
  EXPECT_FALSE(playlist.AudioStreams.HasPID(0x81));
  EXPECT_EQ(playlist.AudioStreams.GetItemByPid(0xA3), playlist.AudioStreams.Items(1));
  EXPECT_EQ(playlist.AudioStreams.GetItemByPid(0x81), nullptr);
  EXPECT_FALSE(playlist.AudioStreams.HasManuallyAddedStreams());
  playlist.AudioStreams.Items(4)->ManuallyAdded = true;
  EXPECT_TRUE(playlist.AudioStreams.HasManuallyAddedStreams());
}

TEST(DvdStreams, SortIsStableByPid) {
  TVscDvdVtst playlist;
  const std::vector<std::pair<uint16_t, const char*>> streams = {
      {0xA0, "a"}, {0x80, "b"}, {0xA0, "c"}, {0x81, "d"}, {0x80, "e"}};
  for (const auto& [pid, language] : streams) {
    TVscDvdAudioStream& stream = *playlist.AudioStreams.Add();
    stream.PID = pid;
    stream.Language = language;
  }
  playlist.AudioStreams.Sort(false, {});
  std::string order;
  for (int i = 0; i < playlist.AudioStreams.Count(); ++i) order += playlist.AudioStreams.Items(i)->Language;
  EXPECT_EQ(order, "bedac");

  // Logged: each move between two short lists and "--".
  TVscDvdPgStreamsCollection& pgs = playlist.PGStreams;
  pgs.Add()->PID = 0x21;
  pgs.Add()->PID = 0x20;
  TMultiLogger& logger = multi_logger();
  const SLogOutputs outputs = logger.SelectedOutputs();
  logger.SetSelectedOutputs(SLogOutputs{ELogOutput::loStringList});
  const size_t start = logger.OutputStringList().size();
  const TLoggerKeys keys{"dvd_streams_test", "sort"};
  pgs.Sort(true, keys);
  const std::vector<std::string> all = logger.OutputStringList();
  logger.SetSelectedOutputs(outputs);
  logger.Finalize(keys);
  const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(start), all.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"Subtitle streams: [0, unk] [1, unk]", "Subtitle streams: [0, unk] [1, unk]",
                                             "--"}));
  EXPECT_EQ(pgs.Items(0)->PID, 0x20);
}

TEST(DvdStreams, ConsolidationDropsStreamsNeverFound) {
  TVscDvdVtst playlist;
  for (uint16_t pid : {0x80, 0x81, 0xA0}) playlist.AudioStreams.Add(pid)->FoundOne();
  bool changed = true;
  playlist.ConsolidateAudioStreams({}, changed);
  EXPECT_FALSE(changed);
  EXPECT_EQ(playlist.AudioStreams.Count(), 3);

  playlist.AudioStreams.Add(0x82);
  playlist.AudioStreams.Add(0x83);
  playlist.AudioStreams.Items(1)->OccurenceCount = 0;
  TMultiLogger& logger = multi_logger();
  const SLogOutputs outputs = logger.SelectedOutputs();
  logger.SetSelectedOutputs(SLogOutputs{ELogOutput::loStringList});
  const size_t start = logger.OutputStringList().size();
  const TLoggerKeys keys{"dvd_streams_test", "consolidation"};
  playlist.ConsolidateAudioStreams(keys, changed);
  const std::vector<std::string> all = logger.OutputStringList();
  logger.SetSelectedOutputs(outputs);
  logger.Finalize(keys);
  EXPECT_TRUE(changed);
  ASSERT_EQ(playlist.AudioStreams.Count(), 2);
  EXPECT_EQ(playlist.AudioStreams.Items(0)->PID, 0x80);
  EXPECT_EQ(playlist.AudioStreams.Items(1)->PID, 0xA0);
  const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(start), all.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "AudioStreams before consolidation",
                       "Audio streams: [$80, ac-3, 1, unk] [$81, ac-3, 1, unk] [$A0, linear pcm, 1, unk] "
                       "[$82, ac-3, 1, unk] [$83, ac-3, 1, unk]",
                       "",
                       "AudioStreams after consolidation",
                       "Audio streams: [$80, ac-3, 1, unk] [$A0, linear pcm, 1, unk]",
                       std::string(38, '_'),
                   }));
}

TEST(DvdStreams, CopiesLeaveOccurrencesAndManualFlagsBehind) {
  TVscDvdVtst playlist;
  TVscDvdAudioStream& audio = *playlist.AudioStreams.Add(0x81);
  audio.Language = "fr";
  audio.Enabled = hdcsNo;
  audio.AudioStreamControl = 0x81;
  audio.ManuallyAdded = true;
  audio.FoundOne();
  audio.FoundOne();
  audio.Selected = false;
  audio.Expanded = true;
  TVscDvdAudioStream& copy = *playlist.AudioStreams.Add();
  audio.AssignTo(copy);
  EXPECT_EQ(copy.PID, 0x81);
  EXPECT_EQ(copy.Language, "fr");
  EXPECT_EQ(copy.Enabled, hdcsNo);
  EXPECT_EQ(copy.AudioStreamControl, 0x81);
  EXPECT_EQ(copy.attribs.audio_coding_mode(), 0);
  EXPECT_FALSE(copy.Selected);
  EXPECT_TRUE(copy.Expanded);
  EXPECT_EQ(copy.OccurenceCount, 0);
  EXPECT_FALSE(copy.ManuallyAdded);

  TVscDvdPgStream& pg = *playlist.PGStreams.Add();
  pg.WideStream = 2;
  pg.ModelStreamIndex = 5;
  pg.FoundOne();
  TVscDvdPgStream& pg_copy = *playlist.PGStreams.Add();
  pg.AssignTo(pg_copy);
  EXPECT_EQ(pg_copy.WideStream, 2);
  EXPECT_EQ(pg_copy.ModelStreamIndex, 5);
  EXPECT_EQ(pg_copy.OccurenceCount, 0);

  EXPECT_EQ(raised([&] { audio.AssignTo(pg); }), "Unable to assign TVscDvdAudioStream to TVscDvdPgStream !");
  EXPECT_EQ(raised([&] { pg.AssignTo(audio); }), "Unable to assign TVscDvdPgStream to TVscDvdAudioStream !");
  EXPECT_EQ(raised([&] { playlist.Cells.Add()->AssignTo(pg); }), "Cannot assign a TVscDvdCell to a TVscDvdPgStream");

  playlist.VideoStream.FoundOne();
  playlist.VideoStream.AspectRatio = 3;
  TVscDvdVideoStream video;
  playlist.VideoStream.AssignTo(video);
  EXPECT_EQ(video.AspectRatio, 3);
  EXPECT_EQ(video.OccurenceCount, 0);
}

TEST(DvdStreams, MoveToAnotherListOfTheSameKind) {
  TVscDvdVtst source, target;
  source.AudioStreams.Add(0x80);
  TVscDvdAudioStream& moving = *source.AudioStreams.Add(0x81);
  moving.FoundOne();
  moving.ManuallyAdded = true;
  source.AudioStreams.MoveTo(1, target.AudioStreams);
  ASSERT_EQ(source.AudioStreams.Count(), 1);
  ASSERT_EQ(target.AudioStreams.Count(), 1);
  EXPECT_EQ(target.AudioStreams.Items(0)->PID, 0x81);
  EXPECT_EQ(target.AudioStreams.Items(0)->OccurenceCount, 0);
  EXPECT_FALSE(target.AudioStreams.Items(0)->ManuallyAdded);

  // Within one list the item goes to the end.
  source.AudioStreams.Add(0x82);
  source.AudioStreams.MoveTo(0, source.AudioStreams);
  ASSERT_EQ(source.AudioStreams.Count(), 2);
  EXPECT_EQ(source.AudioStreams.Items(1)->PID, 0x80);

  EXPECT_EQ(raised([&] { source.AudioStreams.MoveTo(0, target.PGStreams); }),
            "Unable to move object between different kinds of collections");
  EXPECT_EQ(source.AudioStreams.Count(), 2);
  EXPECT_EQ(raised([&] { source.AudioStreams.MoveTo(5, target.AudioStreams); }), "List index out of bounds (5)");
}

TEST(DvdStreams, SubpictureStreamForEachDisplayMode) {
  TVscDvdVtst playlist;
  TVscDvdPgStream& pg = *playlist.PGStreams.Add();
  pg.ForThirdsStream = 1;
  pg.WideStream = 2;
  pg.LetterBoxStream = 3;
  pg.PanScanStream = 4;
  EXPECT_EQ(pg.GetStreamUsed(static_cast<uint8_t>(EPgFor::pgf43)), 1);
  EXPECT_EQ(pg.GetStreamUsed(static_cast<uint8_t>(EPgFor::pgfWide)), 2);
  EXPECT_EQ(pg.GetStreamUsed(static_cast<uint8_t>(EPgFor::pgfLetterBox)), 3);
  EXPECT_EQ(pg.GetStreamUsed(static_cast<uint8_t>(EPgFor::pgfPanScan)), 4);
  EXPECT_EQ(pg.GetStreamUsed(4), 0);
  EXPECT_EQ(pg.ToShortString(), "0, unk");
  EXPECT_EQ(pg.ToString(), "Sutitle stream 0: Unknown");
  pg.Language = "nl";
  EXPECT_EQ(pg.ToString(), "Sutitle stream 0: nl");
}

// A playlist with cells 1..3 of 50 frames each and one chapter per cell.
void three_cells(TVscDvdVtst& playlist) {
  for (int c = 1; c <= 3; ++c) {
    TVscDvdCell& cell = *playlist.Cells.Add();
    cell.CellNumber = c;
    cell.PlayBackTime = 50;
    cell.VobId = 1;
    cell.CellId = static_cast<uint8_t>(c);
    cell.EntryVobuSector = 100 * (c - 1);
    cell.LastVobuEnd = 100 * c - 1;
    playlist.ChaptersOverview.Add(c, c);
  }
}

TEST(DvdCells, RemoveCellKeepsTheOtherChapters) {
  TVscDvdVtst playlist;
  three_cells(playlist);
  playlist.ChaptersOverview.Add(4, 2);  // a second program starting at cell 2
  playlist.RemoveCell(1);
  ASSERT_EQ(playlist.Cells.Count(), 2);
  EXPECT_EQ(playlist.Cells.Items(0)->CellNumber, 1);
  EXPECT_EQ(playlist.Cells.Items(1)->CellNumber, 3);
  ASSERT_EQ(playlist.ChaptersOverview.Count(), 2);
  EXPECT_EQ(playlist.ChaptersOverview.Items(0)->ProgramNumber, 1);
  EXPECT_EQ(playlist.ChaptersOverview.Items(1)->ProgramNumber, 3);
  EXPECT_EQ(playlist.ChaptersOverview.Items(1)->CellNumber, 3);
  EXPECT_EQ(playlist.ChaptersOverview.Items(1)->MarkTime(), 50);
  EXPECT_EQ(playlist.Cells.ToString(), "[Cell count  2 - V,C[1,1][1,3]]");
  EXPECT_EQ(raised([&] { playlist.RemoveCell(2); }), "List index out of bounds (2)");
}

TEST(DvdCells, StillTimeAddsFramesRoundedHalfToEven) {
  TVscDvdVtst playlist;
  three_cells(playlist);
  playlist.Cells.Items(1)->StillTime = 10;
  EXPECT_EQ(playlist.Cells.Items(1)->FullPlaybackTime(), 300);
  EXPECT_EQ(playlist.Duration(), 400);  // 150 + 250 frames of still
  EXPECT_FLOAT_EQ(playlist.DurationInSeconds(), 16.0f);
  EXPECT_EQ(playlist.DurationInString(), "0:00:16");
  EXPECT_EQ(playlist.ChaptersOverview.Items(2)->MarkTime(), 350);
  EXPECT_DOUBLE_EQ(playlist.ChaptersOverview.Items(2)->MarkTimeAsSeconds(), 14.0);
  EXPECT_EQ(playlist.ChaptersOverview.Items(2)->ToString(), "Program number: 3; Cell number: 3; MarkTimeAsSeconds: 0:00:14");
  EXPECT_EQ(playlist.FileSize(), 297);

  playlist.Fps = TVscDvdFps{1001, 30000};
  EXPECT_EQ(playlist.Cells.Items(1)->FullPlaybackTime(), 50 + 300);  // 299.7 frames
  EXPECT_EQ(dvd_still_frames(1, TVscDvdFps{2, 1}), 0);             // 0.5
  EXPECT_EQ(dvd_still_frames(3, TVscDvdFps{2, 1}), 2);             // 1.5
  EXPECT_EQ(dvd_still_frames(5, TVscDvdFps{2, 1}), 2);             // 2.5
}

TEST(DvdCells, MuxMetaDataListsThePublishedPropertiesInOrder) {
  TVscDvdVtst playlist;
  three_cells(playlist);
  TVscDvdCell& cell = *playlist.Cells.Items(0);
  cell.CellAngleType = EPGCPlaybackInformationCellType::cell_type_last_of_angle_bloc;
  cell.StcDiscontinuity = true;
  cell.StillTime = 255;
  std::vector<std::string> meta_data{"stale"};
  playlist.SetMuxMetaData(meta_data);
  ASSERT_EQ(meta_data.size(), 3u);
  EXPECT_EQ(meta_data[0],
            "Expanded=0, Focused=0, Selected=0, BlockType=0, CellId=1, CommandNumber=0, StillTime=255, CellNumber=1, "
            "EndTime=0, EntryVobuSector=0, FirstIlvuEnd=0, LastVobuStart=0, LastVobuEnd=99, PlayBackTime=50, "
            "Restricted=0, VobId=1, CellAngleType=3, InterleavedAllocation=0, SeamlessAngleChange=0, "
            "SeamlessPlaybackJoint=0, StcDiscontinuity=1");
  EXPECT_TRUE(cell.AngleBlock());
  EXPECT_NE(meta_data[2].find(", CellNumber=3, "), std::string::npos) << meta_data[2];
}

TEST(DvdPlaylist, ComputedPropertiesOutsideAController) {
  TVscDvdVtst playlist;
  playlist.BigIndex = 3;
  playlist.LittleIndex = 12;
  playlist.PgcCategory = 0x85000000u | 0x00FF;
  playlist.PhysicalSourcePath = "/media/VIDEO_TS/VTS_03_0.IFO";
  EXPECT_EQ(playlist.Id(), "[Id: 3,12]");
  EXPECT_TRUE(playlist.EntryPgc());
  EXPECT_EQ(playlist.TitleNumber(), 5);
  EXPECT_EQ(playlist.Project(), nullptr);
  EXPECT_EQ(playlist.LocalImageTree(), nullptr);
  EXPECT_EQ(playlist.DemuxerPath(), playlist.PhysicalSourcePath);
  playlist.SetIsIso(true);
  playlist.SetProjectSourcePath("/tmp/disc.iso");
  playlist.SetLocalErrorStatus(EHdError::hdUnknownError);
  EXPECT_TRUE(playlist.IsIso());
  EXPECT_EQ(playlist.DemuxerPath(), "/tmp/disc.iso");
  EXPECT_EQ(playlist.LocalErrorStatus(), EHdError::hdUnknownError);

  // In a controller the controller's values count.
  TDvdVsController controller;
  controller.SourcePath = "/mnt/VIDEO_TS/VIDEO_TS.IFO";
  TVscDvdVtst& owned = *controller.Playlists.Add();
  playlist.ExpectedDuration = 75;
  playlist.strDuration = "kept";
  three_cells(playlist);
  playlist.AssignTo(owned);
  EXPECT_EQ(owned.Project(), &controller);
  EXPECT_FALSE(owned.IsIso());
  EXPECT_EQ(owned.LocalErrorStatus(), EHdError::hdOK);
  EXPECT_EQ(owned.ProjectSourcePath(), controller.SourcePath);
  EXPECT_EQ(owned.Id(), "[Id: 3,12]");
  EXPECT_EQ(owned.ExpectedDuration, 75);
  EXPECT_FLOAT_EQ(owned.ExpectedDurationInSeconds(), 3.0f);
  EXPECT_EQ(owned.strDuration, "kept");
  EXPECT_EQ(owned.Cells.Count(), 3);
  EXPECT_EQ(owned.ChaptersOverview.Items(2)->Cell(), owned.Cells.Items(2));
  EXPECT_EQ(raised([&] { owned.AssignTo(*owned.Cells.Items(0)); }), "Cannot assign a TVscDvdVtst to a TVscDvdCell");
}

TEST(DvdStreams, Texts) {
  TVscDvdVideoStream video;
  video.Width = 720;
  video.Height = 480;
  video.Standard = 0;
  video.AspectRatio = 1;
  video.CodingMode = 2;
  video.LetterBoxed = true;
  EXPECT_EQ(video.Resolution(), "720x480 (NTSC)");
  EXPECT_EQ(video.ToString(), "Video stream: , NTSC channels, 720x480 (NTSC) , not specified, Letterboxe: True, "
                              "Disable automatic letterbox: False, Disable automatic PanScan: False");
  video.AspectRatio = 2;
  video.Standard = 3;
  EXPECT_EQ(video.AspectRatioToString(), "reserved");
  EXPECT_EQ(video.StandardToString(), "");

  TVscDvdVtst playlist;
  TVscDvdAudioStream& audio = *playlist.AudioStreams.Add(0x1C2);
  audio.attribs.set_audio_channel_count(6);
  audio.Language = "  ";
  EXPECT_EQ(audio.ToShortString(), "$1C2, mpeg 2 extension, 6, unk");
  EXPECT_EQ(audio.ToString(), "Audio stream $1C2: mpeg 2 extension, unk, 6 channels, 48000 kHz , Mode unspecified, DRC");
  EXPECT_EQ(playlist.PGStreams.StreamsCaption(), "Subtitle streams: ");
}

}  // namespace
}  // namespace qel
