// A controller with one playlist for the controller-node tests, and
// clip-information objects made in memory.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "bd/ds_model_bdmv_clipinf.h"
#include "bd/ds_vsc_controller.h"

namespace qel::test {

struct VscTree {
  THdVsController controller;
  TVscHdPlaylist* playlist = controller.Playlists.Add();
  TVscHdPlayItemsCollection& items() { return playlist->PlayItems; }
};

struct ClipStream {
  ETsStreamTag tag;
  uint16_t pid;
  uint8_t video_format = 0;  // video streams
};

// A clip-information object of a clip at source_path whose first STC
// sequence runs from start to end (45 kHz), with the given streams.
inline std::unique_ptr<THdClipInformationFile> make_clip(const std::string& source_path, uint32_t start,
                                                         uint32_t end, std::initializer_list<ClipStream> streams) {
  auto clip = std::make_unique<THdClipInformationFile>();
  clip->SourceM2TSLocation = source_path;
  clip->OriginalStructurePath = "/discs/one/BDMV/index.bdmv";
  clip->SetFileSize(1000);
  clip->blkClipInfo.TSRecordingRate = 4'000'000;
  clip->blkClipInfo.ClipstreamType = 1;
  TSTCSequence& stc = *clip->blkSequenceInfo.add();
  stc.PresentationStartTime = start;
  stc.PresentationEndTime = end;
  for (const ClipStream& s : streams) {
    TblkStreamCodingInfo& info = *clip->blkProgramInfo.add();
    info.StreamPID = s.pid;
    info.streamCodingType = s.tag;
    TStreamAttributeFactory::CreateStreamAttribute(info.blkStreamCodingType, s.tag);
    if (auto* video = dynamic_cast<TStreamAttributeVideo*>(info.blkStreamCodingType.get()))
      video->VideoFormat = s.video_format;
    if (auto* audio = dynamic_cast<TStreamAttributeAudio*>(info.blkStreamCodingType.get()))
      audio->AudioLanguageCode = "eng";
  }
  return clip;
}

// A play item of tree's playlist on a clip of source_path (H.264 at 0x1011,
// AC-3 at 0x1100), start..end.
inline TVscHdPlayItem* add_item(VscTree& tree, const std::string& source_path, uint32_t start = 45000,
                                uint32_t end = 90000) {
  auto clip = make_clip(source_path, start, end,
                        {{ETsStreamTag::tsstVideoH264, 0x1011, 6}, {ETsStreamTag::tsstAudioAc3, 0x1100}});
  return tree.items().AddPlayItem(clip.get(), 0, 0, 0, 0, 0);
}

}  // namespace qel::test
