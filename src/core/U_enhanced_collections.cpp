#include "core/U_enhanced_collections.h"

#include <algorithm>

namespace qel {

void TCollectionItem::SetIndex(int index) {
  if (collection_ != nullptr) collection_->Move(index_, index);
}

void TCollectionItem::AssignTo(TCollectionItem& /*target*/) const {}

QEL_CLASS_PROPS(TCollectionItem) { return {}; }
QEL_CLASS_PROPS(TCollection) { return {}; }
QEL_CLASS_PROPS(TSelectableCollection) { return {}; }
QEL_CLASS_PROPS(TSelectableCollectionItem) { return {}; }

const TClassInfo* TCollection::ItemClass() const {
  if (!items_.empty()) return items_.front()->ClassInfo();
  std::unique_ptr<TCollectionItem> probe = item_factory_ ? item_factory_() : nullptr;
  return probe ? probe->ClassInfo() : TCollectionItem::StaticClassInfo();
}

TCollection::TCollection(ItemFactory item_factory) : item_factory_(std::move(item_factory)) {}

TCollection::~TCollection() {
  // Items are destroyed without notifications: a derived collection is gone already.
  for (auto& item : items_) item->collection_ = nullptr;
}

TCollectionItem* TCollection::Items(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

TCollectionItem* TCollection::Add() { return Insert(Count()); }

TCollectionItem* TCollection::Insert(int index) {
  index = std::clamp(index, 0, Count());
  std::unique_ptr<TCollectionItem> owned = item_factory_();
  TCollectionItem* item = owned.get();
  item->collection_ = this;
  items_.insert(items_.begin() + index, std::move(owned));
  Renumber(index);
  Notify(*item, ECollectionNotification::cnAdded);
  return item;
}

void TCollection::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  TCollectionItem* doomed = items_[static_cast<size_t>(index)].get();
  Notify(*doomed, ECollectionNotification::cnDeleting);
  // A notification handler may have moved items; find the item again by
  // identity (where it was, first: emptying a large collection stays linear).
  auto it = index < Count() && items_[static_cast<size_t>(index)].get() == doomed
                ? items_.begin() + index
                : std::find_if(items_.begin(), items_.end(), [&](const auto& p) { return p.get() == doomed; });
  if (it == items_.end()) return;
  index = static_cast<int>(it - items_.begin());
  std::unique_ptr<TCollectionItem> owned = std::move(*it);
  items_.erase(items_.begin() + index);
  owned->collection_ = nullptr;
  Renumber(index);
}

void TCollection::Clear() {
  while (!items_.empty()) Delete(Count() - 1);
}

void TCollection::Move(int from_index, int to_index) {
  if (from_index < 0 || from_index >= Count()) return;
  to_index = std::clamp(to_index, 0, Count() - 1);
  if (from_index == to_index) return;
  std::unique_ptr<TCollectionItem> owned = std::move(items_[static_cast<size_t>(from_index)]);
  items_.erase(items_.begin() + from_index);
  items_.insert(items_.begin() + to_index, std::move(owned));
  Renumber(std::min(from_index, to_index));
}

void TCollection::Assign(const TCollection& source) {
  if (&source == this) return;
  Clear();
  for (const auto& item : source.items_) item->AssignTo(*Add());
}

void TCollection::Notify(TCollectionItem& /*item*/, ECollectionNotification /*action*/) {}

void TCollection::Renumber(int from_index) {
  for (int i = from_index; i < Count(); ++i) items_[static_cast<size_t>(i)]->index_ = i;
}

void TSelectableCollection::Clear() {
  TCollection::Clear();
  selected_ = nullptr;
}

void TSelectableCollection::Notify(TCollectionItem& item, ECollectionNotification action) {
  TCollection::Notify(item, action);
  if (action == ECollectionNotification::cnDeleting && &item == selected_) selected_ = nullptr;
}

bool TSelectableCollectionItem::Selected() const {
  const auto* owner = dynamic_cast<const TSelectableCollection*>(Collection());
  return owner != nullptr && owner->Selected() == this;
}

void TSelectableCollectionItem::SetSelected(bool value) {
  auto* owner = dynamic_cast<TSelectableCollection*>(Collection());
  if (owner == nullptr) return;
  if (value)
    owner->SetSelected(this);
  else if (owner->Selected() == this)
    owner->SetSelected(nullptr);
}

bool TSelectableCollectionItem::Next(TCollectionItem*& item) const {
  if (Collection() == nullptr || Index() + 1 >= Collection()->Count()) return false;
  item = Collection()->Items(Index() + 1);
  return true;
}

bool TSelectableCollectionItem::Prev(TCollectionItem*& item) const {
  if (Collection() == nullptr || Index() <= 0) return false;
  item = Collection()->Items(Index() - 1);
  return true;
}

}  // namespace qel
