// The bases of every node of the in-memory disc-structure controllers
// (playlists, play items, streams, chapters, sub paths, clip files): a
// persistent object, a collection item and an owned collection, each with the
// three flags a tree display keeps (Expanded, Focused, Selected). An owned
// collection knows the object that owns it, so an item reaches the node above
// it through its collection. Nodes refer to nodes they do not own through
// THDWeakRef, which reads as none once the node is freed.
//
// Also here: the controller's GUIDs (random version 4, braced upper-case text)
// and the conversion errors of copies between classes that do not copy.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/U_enhanced_collections.h"
#include "core/rtl_interface.h"
#include "core/rtl_reflection.h"

namespace qel {

// The null GUID's text: "no reference" between controller nodes.
inline constexpr std::string_view kNullGuidText = "{00000000-0000-0000-0000-000000000000}";

// A random version-4 GUID from the system's random source.
TGUID new_random_guid();
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
std::string guid_to_text(const TGUID& guid);
// The braced text form (either case); EConvertError for any other text.
TGUID guid_from_text(std::string_view text);

// "Cannot assign a <source class> to a <target class>" (EConvertError).
[[noreturn]] void raise_assign_error(const TObject& source, const TObject& target);
// "Unable to assign <source class> to <target class> !" (EConvertError), the
// stream classes' own message.
[[noreturn]] void raise_unable_to_assign(const TObject& source, const TObject& target);

class THDProjectPersistent : public TObject {
  QEL_CLASS(THDProjectPersistent, TObject)

 public:
  bool Expanded = false;
  bool Focused = false;
  bool Selected = false;
};

class THDProjectOwnedCollection;

class THDProjectCollectionItem : public TCollectionItem {
  QEL_CLASS(THDProjectCollectionItem, TCollectionItem)

 public:
  // Items are made by their collection (Add), which passes itself.
  explicit THDProjectCollectionItem(THDProjectOwnedCollection& collection);

  // The object that owns the item's collection; none outside a collection or
  // for a collection without owner.
  TObject* CollectionOwner() const;

  // What a THDWeakRef holds: alive until the item leaves its collection.
  std::weak_ptr<THDProjectCollectionItem*> LifeToken() const { return FLife; }

  bool Expanded = false;
  bool Focused = false;
  bool Selected = false;

 protected:
  // An item made outside any collection (a standalone copy that a reader
  // owns by itself).
  THDProjectCollectionItem() = default;

 private:
  friend class THDProjectOwnedCollection;
  std::shared_ptr<THDProjectCollectionItem*> FLife = std::make_shared<THDProjectCollectionItem*>(this);
};

// A reference to a node that is not owned: none once the node is freed.
template <class T>
class THDWeakRef {
 public:
  THDWeakRef() = default;
  explicit THDWeakRef(T* item) { set(item); }
  T* get() const {
    const auto life = FLife.lock();
    return life ? static_cast<T*>(*life) : nullptr;
  }
  void set(T* item) {
    if (item != nullptr)
      FLife = item->LifeToken();
    else
      FLife.reset();
  }

 private:
  std::weak_ptr<THDProjectCollectionItem*> FLife;
};

class THDProjectOwnedCollection : public TCollection {
  QEL_CLASS(THDProjectOwnedCollection, TCollection)

 public:
  // owner may be none.
  THDProjectOwnedCollection(TObject* owner, ItemFactory item_factory);
  // Frees the items while the collection still answers them (their
  // destructors reach the tree through it).
  ~THDProjectOwnedCollection() override;

  TObject* Owner() const { return FOwner; }

  bool Expanded = false;
  bool Focused = false;
  bool Selected = false;

 protected:
  // An item leaving the collection is no longer reachable through weak references.
  void Notify(TCollectionItem& item, ECollectionNotification action) override;
  // EListError "List index out of bounds (%d)".
  [[noreturn]] static void index_error(int index);

 private:
  TObject* FOwner;
};

// Typed access to an owned collection of T. T is made with the collection
// (T(THDProjectOwnedCollection&)); Base is the collection class T lives in.
template <class T, class Base = THDProjectOwnedCollection>
class THDCollectionOf : public Base {
 public:
  explicit THDCollectionOf(TObject* owner)
      : Base(owner, [this] { return std::unique_ptr<TCollectionItem>(std::make_unique<T>(*this)); }) {}

  T* Add() { return static_cast<T*>(TCollection::Add()); }
  // EListError outside 0 .. Count - 1.
  T* Items(int index) const {
    if (index < 0 || index >= this->Count()) THDProjectOwnedCollection::index_error(index);
    return static_cast<T*>(TCollection::Items(index));
  }
  // Copies value into the existing item index.
  void SetItems(int index, const T& value) { value.AssignTo(*Items(index)); }
  T* First() const { return Items(0); }
  T* Last() const { return Items(this->Count() - 1); }
};

}  // namespace qel
