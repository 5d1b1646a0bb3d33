// Feeds arbitrary bytes to the playlist reader: the whole file, the STN
// table on its own, and a loaded file run into a controller playlist and back
// (with its sub-path, sub-clip and play-item references pushed out of range
// by a skew taken from the first byte). Every input must end in a result or one of the readers'
// exceptions: never a crash, a hang or a huge allocation. A file that loads
// is saved, and what we save must load again and come out of a second round
// unchanged.
//
// The first byte selects the reader (modulo 3) and the skew (divided by 3);
// the rest is its input.
// How to run it: tests/fuzz/CMakeLists.txt.
#include <exception>
#include <vector>

#include "bd/ds_model_bdmv_playlist.h"
#include "bd/ds_vsc_controller.h"
#include "core/utils_streams.h"

using namespace qel;

namespace {

std::vector<uint8_t> saved(THdPlayList& playlist) {
  TMemoryStream out;
  playlist.Save(out);
  return out.Bytes();
}

void whole_file(const uint8_t* data, size_t size) {
  TMemoryStream s(std::vector<uint8_t>(data, data + size));
  THdPlayList playlist;
  if (playlist.Load(s) != EHdErrors{EHdError::hdOK}) return;
  std::vector<uint8_t> first;
  try {
    first = saved(playlist);
  } catch (const std::exception&) {
    return;  // a model that does not fit the file's fields (over-long lists)
  }
  // Our own output always loads, and a second round changes nothing more.
  try {
    TMemoryStream again(first);
    THdPlayList second;
    if (second.Load(again) != EHdErrors{EHdError::hdOK}) __builtin_trap();
    const std::vector<uint8_t> round_two = saved(second);
    TMemoryStream third_in(round_two);
    THdPlayList third;
    if (third.Load(third_in) != EHdErrors{EHdError::hdOK}) __builtin_trap();
    if (saved(third) != round_two) __builtin_trap();
  } catch (const std::exception&) {
    __builtin_trap();
  }
}

void stn_table(const uint8_t* data, size_t size) {
  TMemoryStream s(std::vector<uint8_t>(data, data + size));
  TblkSTNTable table;
  table.read(s);
  TStringList lines;
  table.ToStringList(lines, 2);
  TMemoryStream out;
  table.write(out);
}

// Adds skew to every sub-path reference of a list and returns the list.
template <class List>
void skew_entries(List& list, uint8_t skew) {
  for (int i = 0; i < list.Count(); ++i)
    if (auto* two = dynamic_cast<TStreamEntryTypeTwo*>(list.GetItem(i)->StreamEntry.StreamEntryDefinition.get())) {
      two->RefToSubPathId = static_cast<uint8_t>(two->RefToSubPathId + skew);
      two->RefToSubClipEntryId = static_cast<uint8_t>(two->RefToSubClipEntryId + skew);
    }
}

void controller_round_trip(const uint8_t* data, size_t size, uint8_t skew) {
  TMemoryStream s(std::vector<uint8_t>(data, data + size));
  THdPlayList playlist;
  if (playlist.Load(s) != EHdErrors{EHdError::hdOK}) return;
  playlist.PlaylistPath = "/fuzz/BDMV/PLAYLIST/00000.mpls";
  for (int i = 0; i < playlist.blkPlayList.PlayItems.Count(); ++i) {
    TblkSTNTable& stn = playlist.blkPlayList.PlayItems.GetItem(i)->blkSTNTable;
    skew_entries(stn.PrimaryVideoStreamEntries, skew);
    skew_entries(stn.PrimaryAudioStreamEntries, skew);
    skew_entries(stn.PGStreamEntries, skew);
    skew_entries(stn.IGStreamEntries, skew);
    skew_entries(stn.PiPPGTextSTStreamEntry, skew);
    skew_entries(stn.SecondaryAudioStreamEntry, skew);
    skew_entries(stn.SecondaryVideoStreamEntry, skew);
  }
  for (int i = 0; i < playlist.blkPlayListMarks.Count(); ++i) {
    TPlayListMark& mark = *playlist.blkPlayListMarks.GetItem(i);
    mark.RefToPlayItemId = static_cast<uint16_t>(mark.RefToPlayItemId + skew);
  }
  THdVsController controller;
  controller.SilentMode = true;
  TVscHdPlaylist& node = *controller.Playlists.Add();
  playlist.AssignTo(node);
  node.UpDateVideoStreamsCollection(skew % 2 == 0);
  node.UpDateAudioStreamsCollection(skew % 2 == 0, false, false);
  node.UpDateSubtitleStreamCollection(skew % 2 == 0, false, false);
  node.UpdateChaptersOverview();
  node.StrippedDuration();
  node.FileSize();
  node.ShortLog();
  if (node.PlayItems.Count() > 0) node.AddChapter(int64_t{skew} * 90000, skew % 2 == 1);
  THdPlayList back;
  node.AssignTo(back);
  std::vector<uint8_t> bytes;
  try {
    bytes = saved(back);
  } catch (const std::exception&) {
    return;  // more entries than the file's fields hold
  }
  // What the controller writes always loads again.
  try {
    TMemoryStream again(bytes);
    THdPlayList reloaded;
    if (reloaded.Load(again) != EHdErrors{EHdError::hdOK}) __builtin_trap();
  } catch (const std::exception&) {
    __builtin_trap();
  }
  controller.Playlists.Trim();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  try {
    if (mode % 3 == 0)
      whole_file(data, size);
    else if (mode % 3 == 1)
      stn_table(data, size);
    else
      controller_round_trip(data, size, static_cast<uint8_t>(mode / 3));
  } catch (const std::exception&) {
  }
  return 0;
}
