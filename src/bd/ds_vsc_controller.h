// The BD/AVCHD structure controller and its playlists, as far as play items,
// streams, chapters and sub paths use them: a playlist owns its play items
// and sub paths, knows its controller and keeps the flags that tell it its
// size and duration must be counted again; the controller owns its playlists
// and the registry of clip files, and says whether it builds a structure
// from multiplexed streams (muxer mode). The rest of both classes (overviews
// and their rebuild, durations, sizes, menus, generation) is not here yet.
#pragma once

#include <string>

#include "bd/ds_base.h"
#include "bd/ds_vsc_base.h"
#include "bd/ds_vsc_chapters.h"
#include "bd/ds_vsc_playitems.h"

namespace qel {

class THdVsController;

class TVscHdPlaylist : public THDProjectCollectionItem {
  QEL_CLASS(TVscHdPlaylist, THDProjectCollectionItem)

 public:
  explicit TVscHdPlaylist(THDProjectOwnedCollection& collection);

  // The controller whose playlist collection holds the playlist; none for
  // a playlist outside a controller.
  THdVsController* Project() const { return FProject; }
  // hdcsNo without play items or when every play item is hdcsNo, hdcsYes
  // when none is, else hdcsChilds.
  EHDCheckState Enabled() const;
  // Play items call it when their state changed. The controller has no
  // menus yet that follow the playlist's state, so it only recomputes it.
  void updateEnabledState();
  // "Playlist \"<name>\"".
  std::string ToString() const { return "Playlist \"" + PlaylistName + "\""; }

  bool IsSizeChanged = true;
  bool IsDurationChanged = true;
  std::string PlaylistName;

 private:
  THdVsController* FProject;
  EHDCheckState FEnabled = EHDCheckState::hdcsNo;

 public:
  // After the flags and the controller: play items reach both while they
  // are made and freed.
  TVscHdPlayItemsCollection PlayItems{this};
  TVscSubPathCollection SubPaths{this};
};

class TVscHdPlaylistsCollection : public THDCollectionOf<TVscHdPlaylist> {
  QEL_CLASS(TVscHdPlaylistsCollection, THDProjectOwnedCollection)

 public:
  using THDCollectionOf::THDCollectionOf;
};

class THdVsController : public THDProjectPersistent {
  QEL_CLASS(THdVsController, THDProjectPersistent)

 public:
  THdVsController() = default;
  THdVsController(const THdVsController&) = delete;
  THdVsController& operator=(const THdVsController&) = delete;

  bool IsSizeChanged = false;
  // Play items name their clips after their streams instead of numbering them.
  bool MuxerMode = false;
  // Before the playlists: play items give their clips back while they go.
  TVscClipFilesCollection ClipFilesCollection{this};
  TVscHdPlaylistsCollection Playlists{this};
};

}  // namespace qel
