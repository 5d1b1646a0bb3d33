// What a loaded source is: the kind the source loader gives every source it
// takes, and the sets of kinds that expansion and loading answer with.
#pragma once

#include <cstdint>
#include <string>

#include "core/rtl_enum_set.h"

namespace qel {

enum class ELoadedFilesKind : uint8_t {
  lfkNothing,
  lfkFiles,
  lfkHdStructure,
  lfkDvd,
  lfkFileError,
  lfkDvdError,
  lfkHdStructureError,
  lfkProject,
  lfkPlaylist,
  lfkPlaylistItem,
  lfkUserAbort
};
// Held in 16 bits: {lfkNothing} is 1, {lfkFiles} 2, {lfkUserAbort} 1024.
using ELoadedFilesKinds = TEnumSet<ELoadedFilesKind, uint16_t>;

// "nothing", "File", "BD", "DVD", "File Error", "DVD Error", "BD Error",
// "User Abort"; empty for projects, playlists and playlist items.
std::string LoadedFilesKindCaption(ELoadedFilesKind kind);

}  // namespace qel
