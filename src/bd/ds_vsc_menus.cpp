#include "bd/ds_vsc_menus.h"

#include "bd/ds_vsc_controller.h"

namespace qel {

QEL_CLASS_PROPS(TVscHdAction) {
  return {QEL_PGS(Enabled, Enabled, SetEnabled), QEL_PGS(gotoGUID, gotoGUIDText, SetGotoGUIDText)};
}
QEL_CLASS_PROPS(TVscHdActionCollection) { return {}; }
QEL_CLASS_PROPS(TVscHdMenu) { return {QEL_PGS(GUID, GUIDText, SetGUIDText), QEL_P(MenuName)}; }
QEL_CLASS_PROPS(TVscHdMenusCollection) { return {}; }
QEL_CLASS_PROPS(TVscHdTopMenu_Intro) {
  return {QEL_PGS(Enabled, Enabled, SetEnabled), QEL_PGS(gotoGUID, gotoGUIDText, SetGotoGUIDText)};
}
QEL_CLASS_PROPS(TVscHdIntro) { return {}; }
QEL_CLASS_PROPS(TVscHdTopMenu) { return {}; }

using enum EHDCheckState;

namespace {

TVscHdPlaylist* playlist_with_guid(const THdVsController* controller, const TGUID& guid) {
  if (controller == nullptr) return nullptr;
  for (int i = 0; i < controller->Playlists.Count(); ++i)
    if (controller->Playlists.Items(i)->GUID() == guid) return controller->Playlists.Items(i);
  return nullptr;
}

TVscHdMenu* menu_with_guid(const THdVsController* controller, const TGUID& guid) {
  if (controller == nullptr) return nullptr;
  for (int i = 0; i < controller->Menus.Count(); ++i)
    if (controller->Menus.Items(i)->GUID() == guid) return controller->Menus.Items(i);
  return nullptr;
}

// Enabling a reference brings back its playlist when every play item was off.
void reenable(TVscHdPlaylist& playlist, EHDCheckState value) {
  if (value == hdcsYes && playlist.Enabled() == hdcsNo) playlist.SetEnabled(hdcsYes);
}

}  // namespace

// --- actions ----------------------------------------------------------------------

THdVsController* TVscHdAction::Project() const {
  const auto* menu = dynamic_cast<const TVscHdMenu*>(CollectionOwner());
  return menu != nullptr ? dynamic_cast<THdVsController*>(menu->CollectionOwner()) : nullptr;
}

TVscHdPlaylist* TVscHdAction::goto_playlist() const { return playlist_with_guid(Project(), FGotoGUID); }

THDProjectCollectionItem* TVscHdAction::GotoItem() const {
  if (TVscHdPlaylist* playlist = goto_playlist()) return playlist;
  return menu_with_guid(Project(), FGotoGUID);
}

bool TVscHdAction::isValid() const { return FGotoGUID != TGUID{} && GotoItem() != nullptr; }

EHDCheckState TVscHdAction::Enabled() const {
  if (const TVscHdPlaylist* playlist = goto_playlist(); playlist != nullptr && playlist->PlayItems.Count() == 0)
    FEnabled = hdcsNo;
  return FEnabled;
}

void TVscHdAction::SetEnabled(EHDCheckState value) {
  TVscHdPlaylist* playlist = goto_playlist();
  if (playlist == nullptr) return;
  if (playlist->PlayItems.Count() == 0) {
    FEnabled = hdcsNo;
    return;
  }
  FEnabled = value;
  reenable(*playlist, value);
}

void TVscHdAction::AssignTo(TCollectionItem& target) const {
  auto* action = dynamic_cast<TVscHdAction*>(&target);
  if (action == nullptr) raise_unable_to_assign(*this, target);
  action->Focused = Focused;
  action->Selected = Selected;
  action->FEnabled = FEnabled;
  action->FGotoGUID = FGotoGUID;
}

void TVscHdActionCollection::AssignTo(TVscHdActionCollection& dest) const {
  if (&dest == this) return;
  dest.Clear();
  for (int i = 0; i < Count(); ++i) Items(i)->AssignTo(*dest.Add());
}

std::string TVscHdActionCollection::ToString() const {
  const auto* menu = dynamic_cast<const TVscHdMenu*>(Owner());
  return "Actions in" + (menu != nullptr ? menu->ToString() : std::string());
}

// --- menus ------------------------------------------------------------------------

TVscHdAction* TVscHdMenu::AddAction(std::string_view guid_text, EHDCheckState enabled) {
  const TGUID guid = guid_from_text(guid_text);
  TVscHdAction* action = Actions.Add();
  action->SetGotoGUIDText(guid_to_text(guid));
  action->SetStoredState(enabled);
  return action;
}

EHDCheckState TVscHdMenu::Enabled() const {
  if (Actions.Count() == 0) return hdcsNo;
  bool all_yes = true, all_no = true;
  for (int i = 0; i < Actions.Count(); ++i) {
    const EHDCheckState state = Actions.Items(i)->Enabled();
    all_yes = all_yes && state == hdcsYes;
    all_no = all_no && state == hdcsNo;
  }
  if (all_yes) return hdcsYes;
  return all_no ? hdcsNo : hdcsChilds;
}

void TVscHdMenu::SetEnabled(EHDCheckState value) {
  if (value == hdcsChilds) return;
  for (int i = 0; i < Actions.Count(); ++i) Actions.Items(i)->SetEnabled(value);
}

void TVscHdMenu::AssignTo(TCollectionItem& target) const {
  auto* menu = dynamic_cast<TVscHdMenu*>(&target);
  if (menu == nullptr) raise_unable_to_assign(*this, target);
  if (menu == this) return;
  menu->Expanded = Expanded;
  menu->Focused = Focused;
  menu->Selected = Selected;
  Actions.AssignTo(menu->Actions);
  menu->FGUID = FGUID;
  menu->MenuName = MenuName;
}

TVscHdMenu* TVscHdMenusCollection::AddMenu(const std::string& name, EHDCheckState check_state) {
  TVscHdMenu* menu = Add();
  menu->SetEnabled(check_state);
  menu->MenuName = !name.empty() ? name : "Menu " + std::to_string(Count() + 1);
  return menu;
}

void TVscHdMenusCollection::AssignTo(TVscHdMenusCollection& dest) const {
  if (&dest == this) return;
  dest.Expanded = Expanded;
  dest.Focused = Focused;
  dest.Selected = Selected;
  dest.Clear();
  for (int i = 0; i < Count(); ++i) Items(i)->AssignTo(*dest.Add());
}

// --- intro and top menu -------------------------------------------------------------

TVscHdPlaylist* TVscHdTopMenu_Intro::GotoItem() const { return playlist_with_guid(Apa, FGotoGUID); }

bool TVscHdTopMenu_Intro::isValid() const {
  return FGotoGUID != TGUID{} && FEnabled != hdcsNo && GotoItem() != nullptr;
}

TVscHdPlaylist* TVscHdTopMenu_Intro::usable_playlist() const {
  if (!isValid()) return nullptr;
  TVscHdPlaylist* playlist = GotoItem();
  return playlist->PlayItems.Count() > 0 ? playlist : nullptr;
}

EHDCheckState TVscHdTopMenu_Intro::Enabled() const {
  if (usable_playlist() == nullptr) FEnabled = hdcsNo;
  return FEnabled;
}

void TVscHdTopMenu_Intro::SetEnabled(EHDCheckState value) {
  TVscHdPlaylist* playlist = usable_playlist();
  if (playlist == nullptr) {
    FEnabled = hdcsNo;
    return;
  }
  FEnabled = value;
  reenable(*playlist, value);
}

void TVscHdTopMenu_Intro::Reset() {
  FGotoGUID = TGUID{};
  FEnabled = hdcsNo;
}

void TVscHdTopMenu_Intro::AssignTo(TVscHdTopMenu_Intro& dest) const {
  if (&dest == this) return;
  dest.FGotoGUID = FGotoGUID;
  dest.FEnabled = FEnabled;
  dest.Focused = Focused;
  dest.Selected = Selected;
}

}  // namespace qel
