// Style lists and the named lists of overrides.
#include <cmath>

#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"
#include "os/path_utils.h"
#include "platform/ascii_case.h"
#include "text/text_typesettings.h"

namespace qel {

QEL_CLASS_PROPS(TTypeSettingList) { return {QEL_PGS(list_type, list_type, set_list_type)}; }

TTypeSettingList::TTypeSettingList() : TCollection([] { return std::make_unique<TTypeSettingEntry>(); }) {}

// A style is made before it joins the list; its default name depends on the
// styles beside it, so it is given once the style has joined.
void TTypeSettingList::Notify(TCollectionItem& item, ECollectionNotification action) {
  TCollection::Notify(item, action);
  if (action == ECollectionNotification::cnAdded)
    if (auto* style = dynamic_cast<TTypeSettingEntry*>(&item)) style->FName = style->default_name();
}

TTypeSettingEntry* TTypeSettingList::Add() { return static_cast<TTypeSettingEntry*>(TCollection::Add()); }

TTypeSettingEntry* TTypeSettingList::GetSettings(int Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(Format("List index out of bounds (%d)", {Index}));
  return at(Index);
}

TTypeSettingEntry* TTypeSettingList::GetSettingOf(std::string_view Name) const {
  int i = -1;
  return FindSettingIndex(Name, i) ? at(i) : nullptr;
}

bool TTypeSettingList::FindSettingIndex(std::string_view Name, int& I) const {
  for (I = Count() - 1; I >= 0; --I)
    if (ascii_equal_ci(at(I)->Name(), Name)) return true;
  return false;
}

bool TTypeSettingList::FindByName(std::string_view aName, TTypeSettingEntry*& TypeSetting) const {
  for (int i = 0; i < Count(); ++i)
    if (ascii_equal_ci(at(i)->Name(), aName)) {
      TypeSetting = at(i);
      return true;
    }
  TypeSetting = nullptr;
  return false;
}

bool TTypeSettingList::FindByAss(std::string_view AssStyleName, TTypeSettingEntry*& TypeSetting) const {
  for (int i = 0; i < Count(); ++i)
    if (ascii_equal_ci(at(i)->AssStyleName(), AssStyleName)) {
      TypeSetting = at(i);
      return true;
    }
  return false;
}

bool TTypeSettingList::FindOrAddByName(std::string_view aName, TTypeSettingEntry*& TypeSetting) {
  if (FindByName(aName, TypeSetting)) return true;
  TypeSetting = Add();
  TypeSetting->SetAssStyleName(std::string(aName));
  TypeSetting->SetName(std::string(aName));
  return true;
}

bool TTypeSettingList::FindOrAddByAss(std::string_view AssStyleName, TTypeSettingEntry*& TypeSetting) {
  if (FindByAss(AssStyleName, TypeSetting)) return true;
  TypeSetting = Add();
  TypeSetting->SetAssStyleName(std::string(AssStyleName));
  TypeSetting->SetName(std::string(AssStyleName));
  return true;
}

TTypeSettingEntry* TTypeSettingList::GetUsedSetting(std::string_view Name, bool aCreateIfNotExists) {
  TTypeSettingEntry* found = nullptr;
  if (!FindByName(Name, found) && aCreateIfNotExists) FindOrAddByName(Name, found);
  return found;
}

bool TTypeSettingList::StyleExists(std::string_view aName) const {
  TTypeSettingEntry* found = nullptr;
  return FindByName(aName, found);
}

TTypeSettingEntry* TTypeSettingList::default_style() {
  for (int i = 0; i < Count(); ++i)
    if (at(i)->Default_style()) return at(i);
  if (Count() == 0) {
    TTypeSettingEntry* created = nullptr;
    FindOrAddByName("Default", created);
    return created;
  }
  return at(0);
}

void TTypeSettingList::set_default_style(TTypeSettingEntry* Value) {
  for (int i = 0; i < Count(); ++i) at(i)->FDefault_style = at(i) == Value;
}

std::string TTypeSettingList::default_style_name() { return default_style()->Name(); }

void TTypeSettingList::set_default_style_name(std::string_view Name) {
  int i = -1;
  set_default_style(FindSettingIndex(Name, i) ? at(i) : nullptr);
}

void TTypeSettingList::Merge(TTypeSettingList* Source) {
  if (Source == nullptr || Source == this) return;
  if (Source->Count() == 1) {
    TTypeSettingEntry* target = default_style();
    TTypeSettingEntry* only = Source->at(0);
    only->SetDefault_style(true);
    target->merge(only);
    return;
  }
  for (int i = 0; i < Source->Count(); ++i) {
    TTypeSettingEntry* from = Source->at(i);
    TTypeSettingEntry* target = nullptr;
    FindOrAddByAss(from->AssStyleName(), target);
    target->merge(from);
    target->SetDefault_style(from->Default_style());
  }
}

void TTypeSettingList::Merge(const TTypeSettingEntry* Source) {
  if (Source == nullptr) return;
  TTypeSettingEntry* target = nullptr;
  if (FindByAss(Source->AssStyleName(), target)) target->merge(Source);
}

void TTypeSettingList::override_duplicates(const TTypeSettingList* Source) {
  if (Source == nullptr || Source == this) return;
  for (int i = 0; i < Source->Count(); ++i) {
    const TTypeSettingEntry* from = Source->at(i);
    if (TTypeSettingEntry* target = GetSettingOf(from->Name())) from->AssignTo(*target);
  }
}

void TTypeSettingList::adjust_size(double factor) {
  for (int i = 0; i < Count(); ++i) {
    TQELFont* font = at(i)->Font();
    font->Setsize(std::nearbyint(font->size() * factor));
  }
}

void TTypeSettingList::make_path_absolute(std::string_view load_path) {
  for (int i = 0; i < Count(); ++i) {
    TQELFont* font = at(i)->Font();
    if (!font->Ffile_name.empty()) font->Ffile_name = path_combine(load_path, font->Ffile_name);
  }
}

void TTypeSettingList::make_path_relative(std::string_view load_path) {
  for (int i = 0; i < Count(); ++i) {
    TQELFont* font = at(i)->Font();
    font->Ffile_name = path_relative_to(load_path, font->Ffile_name);
  }
}

int TTypeSettingList::Build_File_List(TStringList* Fl) const {
  int count = 0;
  for (int i = 0; i < Count(); ++i) {
    const std::string& file = at(i)->Font()->file_name();
    if (file.empty()) continue;
    ++count;
    if (Fl != nullptr) Fl->Add(file);
  }
  return count;
}

void TTypeSettingList::Assign(const TCollection& Source) {
  const auto* source = dynamic_cast<const TTypeSettingList*>(&Source);
  if (source == nullptr) throw EConvertError("Cannot assign a " + Source.ClassName() + " to a " + ClassName());
  if (source == this) return;
  Flist_type = source->Flist_type;
  TCollection::Assign(Source);
}

void TTypeSettingList::ClearModified() {
  FModified = false;
  for (int i = 0; i < Count(); ++i) at(i)->ClearModified();
}

bool TTypeSettingList::Modified() const {
  for (int i = 0; i < Count(); ++i)
    if (at(i)->Modified()) return true;
  return false;
}

std::vector<TTypeSettingEntry*> TTypeSettingList::ToArray() const {
  std::vector<TTypeSettingEntry*> out;
  out.reserve(static_cast<size_t>(Count()));
  for (int i = 0; i < Count(); ++i) out.push_back(at(i));
  return out;
}

void TTypeSettingList::entry_changed(TTypeSettingEntry* sender, const std::string& props) {
  FModified = true;
  if (OnChanged) OnChanged(sender, props);
}

// ---------------------------------------------------------------------------

QEL_CLASS_PROPS(TTypeSettingLisOverride) {
  return {QEL_PGS(Name, Name, SetName), QEL_PGS(TypeSettingList, TypeSettingList, SetTypeSettingList)};
}

TTypeSettingLisOverride::TTypeSettingLisOverride() : FTypeSettingList(std::make_unique<TTypeSettingList>()) {}

TTypeSettingLisOverride::~TTypeSettingLisOverride() = default;

void TTypeSettingLisOverride::SetTypeSettingList(TTypeSettingList* value) {
  if (value != nullptr && value != FTypeSettingList.get()) FTypeSettingList->Assign(*value);
}

void TTypeSettingLisOverride::AssignTo(TCollectionItem& Dest) const {
  auto* d = dynamic_cast<TTypeSettingLisOverride*>(&Dest);
  if (d == nullptr) throw EConvertError("Cannot assign a " + ClassName() + " to a " + Dest.ClassName());
  if (d == this) return;
  d->FName = FName;
  d->FTypeSettingList->Assign(*FTypeSettingList);
}

QEL_CLASS_PROPS(TTypeSettingsOverrides) { return {}; }

TTypeSettingsOverrides::TTypeSettingsOverrides(TObject* AOwner)
    : TCollection([] { return std::make_unique<TTypeSettingLisOverride>(); }), FOwner(AOwner) {}

TTypeSettingLisOverride* TTypeSettingsOverrides::Add() {
  return static_cast<TTypeSettingLisOverride*>(TCollection::Add());
}

bool TTypeSettingsOverrides::GetTypeSettingListOverride(std::string_view Name,
                                                        TTypeSettingLisOverride*& tsOverrides) const {
  for (int i = 0; i < Count(); ++i) {
    auto* item = static_cast<TTypeSettingLisOverride*>(Items(i));
    if (ascii_equal_ci(item->Name(), Name)) {
      tsOverrides = item;
      return true;
    }
  }
  tsOverrides = nullptr;
  return false;
}

bool TTypeSettingsOverrides::GetTypeSettingList(std::string_view Name, TTypeSettingList*& vTsList) const {
  TTypeSettingLisOverride* item = nullptr;
  const bool found = GetTypeSettingListOverride(Name, item);
  vTsList = found ? item->TypeSettingList() : nullptr;
  return found;
}

}  // namespace qel
