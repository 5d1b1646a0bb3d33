// What the file collections of a disc structure (clip information, playlists)
// need of the structure that owns them: its 3D state, the decision of that
// state from one of its files, and the names of its stereoscopic clips. The
// structure set implements it; a collection without an owner stands alone
// (its files are never 3D).
#pragma once

#include <string>

#include "bd/ds_base.h"
#include "core/rtl_classes.h"

namespace qel {

class IHdStructureOwner {
 public:
  virtual ~IHdStructureOwner() = default;

  virtual E3dState Is3D() const = 0;
  // Decides the structure's 3D state from one of its files (a clip-information
  // or playlist path), keeps it and returns it.
  virtual E3dState Set3DState(const std::string& path) = 0;
  // Base names, without extension, of the clips of a 3D structure.
  virtual const TStringList& ThreeDFileList() const = 0;
};

}  // namespace qel
