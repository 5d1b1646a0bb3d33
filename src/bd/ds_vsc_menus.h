// The navigation model of the BD structure controller: menus holding actions
// that point by GUID at a playlist or another menu, and the intro and top-menu
// references that name the playlist played first and the title menu's
// playlist. References are GUIDs resolved against the controller whenever they
// are read, so they survive reordering; a GUID that names nothing reads as no
// target. An action, the intro and the top menu keep a state of their own that
// follows their playlist (the playlist pushes its state to them) and, when
// enabled, re-enables a wholly disabled playlist.
#pragma once

#include <string>
#include <string_view>

#include "bd/ds_base.h"
#include "bd/ds_vsc_base.h"

namespace qel {

class THdVsController;
class TVscHdPlaylist;
class TVscHdMenu;

class TVscHdAction : public THDProjectCollectionItem {
  QEL_CLASS(TVscHdAction, THDProjectCollectionItem)

 public:
  using THDProjectCollectionItem::THDProjectCollectionItem;

  // The controller of the menu whose actions hold this one; none outside one.
  THdVsController* Project() const;
  // The first playlist of the controller with the goto GUID, else the first
  // menu with it, else none.
  THDProjectCollectionItem* GotoItem() const;
  // Not the null GUID, and a playlist or a menu of the controller has it.
  bool isValid() const;
  // A goto playlist without play items first turns the stored state to hdcsNo.
  EHDCheckState Enabled() const;
  // Only for a goto playlist: with play items the value is stored (hdcsYes
  // re-enables a wholly disabled playlist); without, hdcsNo is stored.
  void SetEnabled(EHDCheckState value);
  // What a playlist pushes: written directly, no rule applied.
  void SetStoredState(EHDCheckState value) { FEnabled = value; }
  EHDCheckState StoredState() const { return FEnabled; }
  const TGUID& gotoGUID() const { return FGotoGUID; }
  std::string gotoGUIDText() const { return guid_to_text(FGotoGUID); }
  // EConvertError for a text that is not a GUID (the stored GUID stays).
  void SetGotoGUIDText(std::string_view text) { FGotoGUID = guid_from_text(text); }
  // Into another action: the tree flags, the stored state and the goto GUID.
  void AssignTo(TCollectionItem& target) const override;
  std::string ToString() const { return "TprjAction"; }

 private:
  TVscHdPlaylist* goto_playlist() const;

  // Reading the state may correct it.
  mutable EHDCheckState FEnabled = EHDCheckState::hdcsYes;
  TGUID FGotoGUID{};
};

class TVscHdActionCollection : public THDCollectionOf<TVscHdAction> {
  QEL_CLASS(TVscHdActionCollection, THDProjectOwnedCollection)

 public:
  using THDCollectionOf::THDCollectionOf;
  // Always hdcsYes; the collection keeps no state of its own.
  EHDCheckState Enabled() const { return EHDCheckState::hdcsYes; }
  // Empties dest, then a copy of each action.
  void AssignTo(TVscHdActionCollection& dest) const;
  // "Actions in" followed by the owning menu's text.
  std::string ToString() const;
};

class TVscHdMenu : public THDProjectCollectionItem {
  QEL_CLASS(TVscHdMenu, THDProjectCollectionItem)

 public:
  using THDProjectCollectionItem::THDProjectCollectionItem;

  // Appends an action naming guid_text (EConvertError for a text that is not
  // a GUID) with its stored state set to enabled directly.
  TVscHdAction* AddAction(std::string_view guid_text, EHDCheckState enabled);
  // hdcsNo without actions; hdcsYes or hdcsNo when every action reads so;
  // else hdcsChilds. Each action is read through its own rule.
  EHDCheckState Enabled() const;
  // hdcsChilds changes nothing; any other value is written to every action.
  void SetEnabled(EHDCheckState value);
  const TGUID& GUID() const { return FGUID; }
  std::string GUIDText() const { return guid_to_text(FGUID); }
  void SetGUIDText(std::string_view text) { FGUID = guid_from_text(text); }
  // Into another menu: the tree flags, the actions, GUID and name.
  void AssignTo(TCollectionItem& target) const override;
  // "Playlist management" for the menu at index 1, else "".
  std::string ToString() const { return Index() == 1 ? "Playlist management" : std::string(); }

  std::string MenuName;

 private:
  TGUID FGUID{};  // no GUID is made for a menu

 public:
  TVscHdActionCollection Actions{this};
};

class TVscHdMenusCollection : public THDCollectionOf<TVscHdMenu> {
  QEL_CLASS(TVscHdMenusCollection, THDProjectOwnedCollection)

 public:
  using THDCollectionOf::THDCollectionOf;
  // Appends a menu, writes its state (no effect without actions) and names
  // it: name, or "Menu " and the count after the append plus one.
  TVscHdMenu* AddMenu(const std::string& name, EHDCheckState check_state);
  // The tree flags, then the menus (dest emptied first).
  void AssignTo(TVscHdMenusCollection& dest) const;
  std::string ToString() const { return "TprjMenusCollection"; }
};

// The intro or the top menu: a reference to one playlist of the controller.
class TVscHdTopMenu_Intro : public THDProjectPersistent {
  QEL_CLASS(TVscHdTopMenu_Intro, THDProjectPersistent)

 public:
  // Without a controller: stored state hdcsYes.
  TVscHdTopMenu_Intro() = default;
  // The controller's own: stored state hdcsNo.
  explicit TVscHdTopMenu_Intro(THdVsController* apa) : Apa(apa), FEnabled(EHDCheckState::hdcsNo) {}

  // The first playlist of the controller with the goto GUID (menus are not
  // searched); none without.
  TVscHdPlaylist* GotoItem() const;
  // False for the null GUID or a stored hdcsNo; else whether a playlist has the GUID.
  bool isValid() const;
  // Not valid, or a playlist without play items, first stores hdcsNo.
  EHDCheckState Enabled() const;
  // Under the same condition hdcsNo is stored; otherwise the value (hdcsYes
  // re-enables a wholly disabled playlist).
  void SetEnabled(EHDCheckState value);
  void SetStoredState(EHDCheckState value) { FEnabled = value; }
  EHDCheckState StoredState() const { return FEnabled; }
  const TGUID& gotoGUID() const { return FGotoGUID; }
  std::string gotoGUIDText() const { return guid_to_text(FGotoGUID); }
  void SetGotoGUIDText(std::string_view text) { FGotoGUID = guid_from_text(text); }
  // Null GUID, stored state hdcsNo.
  void Reset();
  // The goto GUID, the stored state and the tree flags; the destination
  // keeps its own controller.
  void AssignTo(TVscHdTopMenu_Intro& dest) const;
  std::string ToString() const { return "TprjTopMenu"; }

  THdVsController* const Apa = nullptr;

 private:
  // The goto playlist when the reference is usable, else none.
  TVscHdPlaylist* usable_playlist() const;

  // Reading the state may correct it.
  mutable EHDCheckState FEnabled = EHDCheckState::hdcsYes;
  TGUID FGotoGUID{};
};

class TVscHdIntro : public TVscHdTopMenu_Intro {
  QEL_CLASS(TVscHdIntro, TVscHdTopMenu_Intro)

 public:
  using TVscHdTopMenu_Intro::TVscHdTopMenu_Intro;
};

class TVscHdTopMenu : public TVscHdTopMenu_Intro {
  QEL_CLASS(TVscHdTopMenu, TVscHdTopMenu_Intro)

 public:
  using TVscHdTopMenu_Intro::TVscHdTopMenu_Intro;
};

}  // namespace qel
