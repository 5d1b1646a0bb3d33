// A small Blu-ray disc folder of our own files around the BD test clip: index
// (first play and one HDMV title), movie objects (the first plays playlist 1),
// the clip's clip-information file and two playlists of two play items on the
// clip (the second with a sub path), each with three chapter marks, video,
// audio ("eng") and PG ("deu") entries. libbluray judges it in
// bd_playlist_libbluray_test; the structure-set tests load and save it.
#pragma once

#include <cstdint>
#include <string>

#include "bd/ds_model_bdmv_playlist.h"
#include "bd_fixture.h"

namespace qel::test {

struct BdDiscTimes {
  uint32_t in = 0, out = 0;  // 45 kHz, the clip's presentation start and end
};

// The playlist of the disc; with_sub_path adds a sub path on the clip.
THdPlayList make_disc_playlist(const BdClipFacts& facts, uint32_t in, uint32_t out, bool with_sub_path);

// Writes root/BDMV. The clip is linked to the shared fixture's file, or
// copied when copy_stream is set (a copy is what an image or a move needs);
// with_backup also writes BDMV/BACKUP with copies of index, movie objects,
// playlists and clip information.
BdDiscTimes write_bd_disc(const std::string& root, const BdClipFacts& facts, bool copy_stream, bool with_backup);

}  // namespace qel::test
