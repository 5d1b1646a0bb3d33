#include "bd/ds_vsc_controller.h"

namespace qel {

QEL_CLASS_PROPS(TVscHdPlaylist) { return {QEL_P(PlaylistName)}; }
QEL_CLASS_PROPS(TVscHdPlaylistsCollection) { return {}; }
QEL_CLASS_PROPS(THdVsController) { return {QEL_P(MuxerMode)}; }

using enum EHDCheckState;

TVscHdPlaylist::TVscHdPlaylist(THDProjectOwnedCollection& collection)
    : THDProjectCollectionItem(collection), FProject(dynamic_cast<THdVsController*>(collection.Owner())) {
  if (FProject != nullptr) FProject->IsSizeChanged = true;
}

EHDCheckState TVscHdPlaylist::Enabled() const {
  int disabled = 0;
  for (int i = 0; i < PlayItems.Count(); ++i)
    if (PlayItems.Items(i)->Enabled() == hdcsNo) ++disabled;
  if (PlayItems.Count() == 0 || disabled == PlayItems.Count()) return hdcsNo;
  return disabled == 0 ? hdcsYes : hdcsChilds;
}

void TVscHdPlaylist::updateEnabledState() { FEnabled = Enabled(); }

}  // namespace qel
