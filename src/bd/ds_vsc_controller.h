// The BD/AVCHD structure controller, as far as its playlists, play items,
// menus and progress reach it: it owns the registry of clip files, the
// playlists, the menus with the intro and top-menu references, keeps the
// flag that tells it its size must be counted again, says whether it builds
// a structure from multiplexed streams (muxer mode), and posts the progress
// of its tree. The rest of the controller (maker and AVCHD data, editing
// operations, trim, generation) is not here yet.
#pragma once

#include <string>

#include "bd/ds_base.h"
#include "bd/ds_vsc_base.h"
#include "bd/ds_vsc_menus.h"
#include "bd/ds_vsc_playlists.h"

namespace qel {

class THdVsController : public THDProjectPersistent {
  QEL_CLASS(THdVsController, THDProjectPersistent)

 public:
  THdVsController() = default;
  // Marks the controller as going first, so that its playlists leave the
  // menus, intro and top menu alone while they are freed.
  ~THdVsController() override { Destroying = true; }
  THdVsController(const THdVsController&) = delete;
  THdVsController& operator=(const THdVsController&) = delete;

  // Posts a message bag to the calling thread's current progress instance
  // (nothing in silent mode or without one): hdOK, hdUserAbort after a user
  // cancel, hdUnknownError after an error cancel. Never raises.
  EHdError NotifyProgress(const std::string& name, EHDMessageType kind, EHdError state, int32_t val_int,
                          int64_t val_int64) const;

  bool Destroying = false;
  bool IsSizeChanged = false;
  // Play items name their clips after their streams instead of numbering them.
  bool MuxerMode = false;
  // Suppresses progress notifications.
  bool SilentMode = false;
  // Before the playlists: play items give their clips back while they go.
  TVscClipFilesCollection ClipFilesCollection{this};
  TVscHdIntro Intro{this};
  TVscHdTopMenu TopMenu{this};
  TVscHdMenusCollection Menus{this};
  // Last, so freed first: destroyed playlists still find the menus.
  TVscHdPlaylistsCollection Playlists{this};
};

}  // namespace qel
