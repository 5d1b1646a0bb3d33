// Loads a VIDEO_TS folder into the DVD structure controller whose only title
// set, VTS_01_0.IFO, comes from the fuzzer (without VIDEO_TS.IFO the
// controller takes every VTS_nn_0.IFO present), then walks what it built:
// durations, chapter marks, the cell metadata, sorting, consolidation and a
// standalone copy. Every input must end in a loaded controller or an empty
// one with hdUnknownError; never a crash, a hang or a read outside the file.
//
// How to run it: tests/fuzz/CMakeLists.txt. Seeds: the title-set IFO files of
// the controller fixture (tests/bd/make_dvd_controller_fixture.sh) and of the
// DVD fixture with a menu (tests/dvd/make_dvd_fixture.sh).
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bd/ds_vsc_dvd_controller.h"

using namespace qel;

namespace {

// A folder of this process, made once and removed at exit.
struct Folder {
  std::string path;
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qel_fuzz_dvd_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

const std::string& folder() {
  static const Folder made;
  return made.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string ifo = folder() + "/VTS_01_0.IFO";
  FILE* out = std::fopen(ifo.c_str(), "wb");
  if (out == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, out) != size) std::abort();
  std::fclose(out);

  TDvdVsController controller(folder() + "/VIDEO_TS.IFO");
  if (controller.ErrorStatus != EHdError::hdOK && controller.Playlists.Count() != 0) std::abort();
  for (int i = 0; i < controller.Playlists.Count(); ++i) {
    TVscDvdVtst& playlist = *controller.Playlists.Items(i);
    if (playlist.BigIndex != 1 || playlist.LittleIndex != i + 1) std::abort();
    (void)playlist.Duration();
    (void)playlist.DurationInString();
    (void)playlist.ExpectedDurationInString();
    (void)playlist.FileSize();
    for (int c = 0; c < playlist.ChaptersOverview.Count(); ++c) {
      (void)playlist.ChaptersOverview.Items(c)->MarkAsStrTime();
      (void)playlist.ChaptersOverview.Items(c)->Cell();
    }
    std::vector<std::string> meta_data;
    playlist.SetMuxMetaData(meta_data);
    (void)playlist.VideoStream.ToString();
    for (int a = 0; a < playlist.AudioStreams.Count(); ++a) (void)playlist.AudioStreams.Items(a)->ToString();
    for (int s = 0; s < playlist.PGStreams.Count(); ++s) (void)playlist.PGStreams.Items(s)->ToString();
    playlist.AudioStreams.Sort(false, {});
    playlist.PGStreams.Sort(false, {});
    const auto copy = TVscDvdVtst::CreateVtstForDemuxer(playlist, true, EHDCheckState::hdcsNo);
    if (copy->Cells.Count() != playlist.Cells.Count()) std::abort();
    bool changed = false;
    playlist.ConsolidateAudioStreams({}, changed);
    if (playlist.AudioStreams.Count() != 0) std::abort();
    if (playlist.Cells.Count() > 0) playlist.RemoveCell(0);
  }
  return 0;
}
